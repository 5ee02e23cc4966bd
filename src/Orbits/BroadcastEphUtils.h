// The broadcast ephemeris store and its computation: satellite clock,
// position and velocity from orbital elements (GPS, Galileo, BDS with its
// geostationary satellites, QZSS) and from GLONASS state vectors integrated
// numerically, with the record choice by issue of data and age.
#pragma once

#include <list>
#include <map>
#include <string>

#include "Orbits/EphRecords.h"

namespace felmar {

class BroadcastEphUtils {
public:
    BroadcastEphUtils() = default;
    virtual ~BroadcastEphUtils() = default;

    // Flags "ynn" clock only, "yyn" clock and position, otherwise also the
    // velocity. BDS callers pass BDS time. iode: >= 0 that issue (age < 8 h),
    // -1 the nearest record within 8 h, -2 the newest issued within 2 h.
    // xsat, dtmin, tgd and iode may be null. Returns 1 when a record was used.
    virtual int m_brd2xyz(const char* flag, const char* cprn, int week, double sow, double* xsat, double* clk,
                          double* dtmin, double* tgd, int* iode);
    virtual int m_gls2xyz(const char* flag, const char* cprn, int week, double sow, double* xsat, double* clk,
                          double* dtmin, int* iode);

    void m_geph2xyz(const GPSEPH* eph, const char* flag, int week, double sow, double* xsat, double* clk);
    void m_reph2xyz(const GLSEPH* eph, const char* flag, int week, double sow, double* xsat, double* clk);

    // GLONASS equations of motion, km and km/s.
    static void glsinit(double* state, const GLSEPH& eph);
    static void glsfright(const double* state, double* deriv, const GLSEPH& eph);
    static void glsrkf4(double h, double* state, const GLSEPH& eph);
    // PZ-90 to WGS-84, positions in km; an unknown set name before the switch
    // epoch is fatal.
    static void pz902wgs84(int mjd, double sod, const double* in, double* out, const char* set);

    // Per configured satellite the stored record nearest in time.
    std::map<std::string, GPSEPH> m_getCurrentGpsEph(double mjd);
    std::map<std::string, GLSEPH> m_getCurrentGlsEph(double mjd);

    std::map<std::string, std::list<GPSEPH>> m_gpsEphs;
    std::map<std::string, std::list<GLSEPH>> m_glsEphs;
};

// Earth constants of the system of a satellite id.
void brd_constants(char sys, double& gm, double& omega);

}  // namespace felmar
