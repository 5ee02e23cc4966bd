// What the station and satellite tables ask of the antenna calibrations,
// behind one replaceable object so tests can answer without ANTEX files.
// The default answers from the calibration files of the tables file.
#pragma once

#include "Config/Antatx.h"

namespace felmar {

class AntennaTables {
public:
    virtual ~AntennaTables() = default;
    // The configured satellites so far tell a satellite antenna its system.
    virtual int getAnt(Antatx& ant, const char* owner, const int nfreq[7], const char freq[7][4][4], double mjd0,
                       double mjd1, const char* anttype, const char* cprn, double (*sat_pco)[3],
                       double (*rec_pco)[4][3], const AntSatellites& sats) {
        return ant.m_getAnt(owner, nfreq, freq, mjd0, mjd1, anttype, cprn, sat_pco, rec_pco, sats);
    }
    virtual int antnam(const char* staname, const char* anttype, char* out) {
        return Antatx::s_antnam(staname, anttype, out);
    }
    virtual int rdSvnav(const char* cprn, double mjd, char* block, double& info, int& glo_chan, double* slr,
                        char* cospar, char* svn) {
        return Antatx::s_rdSvnav(cprn, mjd, block, &info, &glo_chan, slr, cospar, svn);
    }
};

// nullptr restores the calibration files. Returns the previous tables.
AntennaTables* set_antenna_tables(AntennaTables* t);
AntennaTables& antenna_tables();

}  // namespace felmar
