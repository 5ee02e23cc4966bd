// The issue number a broadcast ephemeris is filed under, shared by the
// stream decoders that produce ephemerides and the orbit sources that keep
// them.
#pragma once

namespace felmar {

struct GPSEPH;

// GPS, Galileo and QZSS keep the transmitted one, BDS counts half hours of the
// time of ephemeris, GLONASS the quarter hours of the reference time in Moscow
// time; other letters -1.
int genAode(char sys, int mjd, double sod, double toe, int iode, GPSEPH* eph);

}  // namespace felmar
