// Carrier frequencies by band tag ("L1" ... "L8") per system.
#pragma once

namespace felmar {

// Satellite by its place in the configured list; system and GLONASS channel
// come from the configuration.
double freqbytp(int isat, const char* freq);
// System index into "GRECBJS"; 0 (with a message) for a system without a table.
double freqbysys(int isys, int glo_chan, const char* freq);
void getfreq(char csys, const char* freq, int glo_chan, double* f);
int index_freq(const char names[][4], int count, const char* text);

}  // namespace felmar
