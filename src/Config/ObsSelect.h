// Predicates over a satellite's observation row (slots 0-3 carrier phase,
// 4-7 pseudorange; a value is present when it is not 0, NaN included) and
// look-ups of systems and stations in the configuration.
#pragma once

#include <string>
#include <vector>

namespace felmar {

class Station;

bool validSatObs(const char* kind, const char* comb, double (*obs)[8], int isat, int ifreq);
bool validSatObs(const char* kind, const char* comb, const double* row, int ifreq);
int getTwoIndexOfValidObs(const double* row, int& first, int& second);
int getNoZeroCount(const double* v, int n);
int fmr_hasobs(int isys, const double* v);
int fmr_sel_avaobs(int isys, const double* v);
char csys_bytype(const char* type);  // ' ' when no system word occurs
int index_sys(bool byId, int isat);
bool check_sys(int byId, int isat, int isys);
bool validConfig(const char* value);
int getIndexOfStation(const std::vector<Station>& stations, const std::string& name);
int pointer_station(const std::vector<Station>& stations, const std::string& name);

}  // namespace felmar
