// One configured satellite's configuration and per-epoch state.
#pragma once

#include <map>
#include <string>

#include "Config/Antatx.h"

namespace felmar {

class Satellite {
public:
    Antatx ant;
    char cprn[5] = {0};
    char type[20] = {0};
    char word3[5] = {0};
    char clkmode[5] = {0};
    char cospar[16] = {0};
    char svn[5] = {0};
    char cprn_type[5] = {0};
    double aux_val0 = 0.0;
    double clk_sigma = 0.0;
    double aux_val1 = 0.0;
    double slr[3] = {0.0, 0.0, 0.0};
    double pco[4][3] = {};
    double axes[3][3] = {};
    double wavelen[4] = {0};
    double freq[4] = {0};
    int glo_chan = 0;
    // Set by get_freq from e, the squared ratio of two frequencies, as e / (e - 1) and 1 / (e -
    // 1): e = 1.5 gives 3 and 2.
    double if_alpha = 0.0;
    double if_beta = 0.0;
    double info_value = 0.0;
    std::map<std::string, double> wavelen_map;
    // Zeroed, then read again at each epoch by m_initRequires, as is clk.
    double posvel[6] = {0};
    double clk = 0.0;
    double aux_vals[21] = {0};
};

}  // namespace felmar
