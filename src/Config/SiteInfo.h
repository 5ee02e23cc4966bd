// Station coordinates and antenna data from the site coordinate file
// ("stacoo"), type-labelled satellite ids, satellite frequency settings and
// ocean-loading coefficients ("ocload").
#pragma once

#include <string>

namespace felmar {

class Station;
class Satellite;

bool read_siteinfo(Station* sta);
bool read_siteinfo(const char* staname, double* xyz);
// "file = F,line = N" of the station table's _POS line of a station, for a
// refusal of its position made after reading ("" when it is not found).
std::string site_pos_place(const std::string& name);
std::string getcprn_bytype(const std::string& cprn, char sys);
std::string toString(const char (&c)[2]);
void get_freq(Satellite* sat, const char* obscomb, int nfreq, const char (*names)[4]);
void oceanload_coef(const std::string& station, double lat, double lon, double (*coef)[11]);
// Puts the station at xyz with everything that follows from its place: the
// geodetic position, the local frame, the reference of its east/north/up
// output and, with an ocean-loading file (ocean), its coefficients.
void place_station(Station& st, const double xyz[3], bool ocean);

}  // namespace felmar
