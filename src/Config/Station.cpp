/*
 * Fills a new station's mode words and empties its file names, then gives seven clock, code and
 * phase slots identical starting sigmas.
 */
#include "Config/Station.h"

#include <cstring>

namespace felmar {

Station::Station(const std::string& n) : name(n) {
    std::strcpy(posmode, "K");
    word2[0] = '\0';
    std::strcpy(clkmode, "CLK");
    word4[0] = '\0';
    obsfile[0] = '\0';
    qclogfile[0] = '\0';
    for (int i = 0; i < 7; i++) {
        clk_sigma[i] = 9000.0;
        clk_noise[i] = 900.0;
        code_sigma[i] = 2.0;
        phase_sigma[i] = 0.02;
    }
}

}  // namespace felmar
