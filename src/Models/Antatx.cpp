// Until the ANTEX reader is in, every antenna loads as an all-zero
// calibration, names map to themselves and satellites carry no metadata.
#include "Models/Antatx.h"

#include <cstring>

namespace felmar {

int Antatx::m_getAnt(const char*, const int nfreq[7], const char[7][4][4], double, double, const char* anttype,
                     const char*, double (*sat_pco)[3], double (*rec_pco)[4][3]) {
    *this = Antatx();
    std::strncpy(m_type, anttype, sizeof(m_type) - 1);
    if (sat_pco)
        for (int k = 0; k < 4; k++) sat_pco[k][0] = sat_pco[k][1] = sat_pco[k][2] = 0.0;
    if (rec_pco)
        for (int s = 0; s < 7; s++)
            for (int k = 0; k < 4 && k < (nfreq[s] > 0 ? 4 : 0); k++) rec_pco[s][k][0] = rec_pco[s][k][1] = rec_pco[s][k][2] = 0.0;
    m_loaded = true;
    return 1;
}

int Antatx::s_antnam(const char*, const char* anttype, char* out) {
    std::strcpy(out, anttype);
    return 1;
}

int Antatx::s_rdSvnav(const char*, double, char* block, double& info, int& glo_chan, double* slr, char* cospar,
                      char* svn) {
    block[0] = '\0';
    info = 0.0;
    glo_chan = 0;
    slr[0] = slr[1] = slr[2] = 0.0;
    cospar[0] = '\0';
    svn[0] = '\0';
    return 1;
}

}  // namespace felmar
