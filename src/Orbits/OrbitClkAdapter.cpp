/*
 * Fallback behaviour for sources that override just the calls they serve. An unserved read prints
 * an error line and returns 0, so its caller sees a satellite without data, while unserved inputs
 * are dropped silently and the ephemeris getters return empty maps.
 */
#include "Orbits/OrbitClkAdapter.h"

#include <cstdio>

namespace felmar {

namespace {
void not_implemented(const char* text) {
    std::printf("%s\n", text);
    // Flushed at once, so the message is not left in a buffer if the run ends abnormally.
    std::fflush(stdout);
}
}  // namespace

int ClkAdapter::v_readClk(const char*, int, double, double*) {
    not_implemented("***(ERROR):Base Class is not implement!");
    return 0;
}

int ClkAdapter::v_readClk(const char*, int, double, double*, int*) {
    not_implemented("***(ERROR):Base Class is not implement!");
    return 0;
}

int ClkAdapter::v_readClkDrift(const char*, int, double, double* drift) {
    // Unlike the clock and orbit reads, which leave their output untouched, this zeroes it, so a
    // caller ignoring the 0 applies no drift.
    if (drift) *drift = 0.0;
    not_implemented("***(ERROR):Base class is not implement");
    return 0;
}

int OrbitAdapter::v_readOrbit(const char*, int, double, double*) {
    not_implemented("***(ERROR):Base Class is not implement!");
    return 0;
}

int OrbitAdapter::v_readOrbit(const char*, int, double, double*, int*) {
    not_implemented("***(ERROR):Base Class is not implement!");
    return 0;
}

// Just the flag changes: both arguments are ignored and no file is created.
void OrbitClkAdapter::v_openOutFile(std::string, double) { m_outOpen = true; }
void OrbitClkAdapter::v_outFileEph() {}
void OrbitClkAdapter::v_closeOutFile() { m_outOpen = false; }
bool OrbitClkAdapter::v_isOutFileOpen() { return m_outOpen; }
std::map<std::string, GPSEPH> OrbitClkAdapter::v_getCurrentGpsEph(double) { return {}; }
std::map<std::string, GLSEPH> OrbitClkAdapter::v_getCurrentGlsEph(double) { return {}; }
void OrbitClkAdapter::v_inputEph(GPSEPH*, GLSEPH*) {}
void OrbitClkAdapter::v_inputSsr(SSRORB*, SSRCLK*) {}
void OrbitClkAdapter::v_inputSp3(SatPos_T*) {}
void OrbitClkAdapter::v_inputClk(SatClkSeries*) {}
void OrbitClkAdapter::v_inputSsr_reply(std::list<orbit>&, std::list<clk>&) {}

}  // namespace felmar
