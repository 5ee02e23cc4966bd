// One antenna's calibration from the ANTEX file: phase-centre offsets per
// system and frequency, with the satellite metadata and antenna-name look-ups.
#pragma once

namespace felmar {

class Antatx {
public:
    Antatx() = default;

    // Loads the calibration of anttype valid over [mjd0, mjd1] (MJD with day
    // fraction). owner "SITE" fills rec_pco, otherwise sat_pco. Non-zero when
    // loaded.
    int m_getAnt(const char* owner, const int nfreq[7], const char freq[7][4][4], double mjd0, double mjd1,
                 const char* anttype, const char* cprn, double (*sat_pco)[3], double (*rec_pco)[4][3]);
    // Name of the station's antenna in the antenna-name table; 1 when found.
    static int s_antnam(const char* staname, const char* anttype, char* out);
    // Satellite metadata valid at mjd; 1 when found.
    static int s_rdSvnav(const char* cprn, double mjd, char* block, double& info, int& glo_chan, double* slr,
                         char* cospar, char* svn);

    char m_type[21] = {0};
    bool m_loaded = false;
};

}  // namespace felmar
