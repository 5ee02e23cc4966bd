// Observation epochs for the RINEX writer tests: a few satellites of five
// systems whose phases move with their Doppler, written to the "obs" folder
// of a temporary working folder.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "Observations/Rnxobs.h"
#include "obs_fixture.h"

namespace wrfx {

constexpr int kMjd = 58853;  // 2020-01-05: day 005, files "....0050.20o"
constexpr const char* kFreq = "GPS:L1_L2_L5 GLS:G1_G2 GAL:E1_E5a BD2:B1_B3 BD3:B1_B3";

inline std::vector<obsfx::Sat> sats() {
    return {{"G05", "GPS"}, {"G12", "GPS"}, {"G20", "GPS"}, {"R03", "GLS"},
            {"E11", "GAL"}, {"C20", "BD3"}, {"C06", "BD2"}};
}

struct Slot {
    const char* phase;  // label such as "L1C"
    const char* code;
    double P, L0, D, S;
};

inline void set_slot(felmar::Rnxobs& r, int i, int j, const Slot& s, double t) {
    std::snprintf(r.m_obsLabel[i][j], 4, "%s", s.phase);
    std::snprintf(r.m_obsLabel[i][4 + j], 4, "%s", s.code);
    r.m_obs[i][4 + j] = s.P;
    r.m_obs[i][j] = s.L0 == 0.0 ? 0.0 : s.L0 - s.D * t;  // D = -dL/dt
    r.m_dop[i][j] = s.D;
    r.m_snr[i][j] = s.S;
}

// Fills the epoch t seconds after the first of a station.
inline void fill_epoch(felmar::Rnxobs& r, const obsfx::Config& fx, double t) {
    r.m_clearValues();
    std::memset(r.m_obsLabel, 0, sizeof(r.m_obsLabel));
    std::memset(r.m_slipFlag, 0, sizeof(r.m_slipFlag));
    int g05 = fx.index("G05"), g12 = fx.index("G12"), g20 = fx.index("G20"), r03 = fx.index("R03"),
        e11 = fx.index("E11"), c20 = fx.index("C20"), c06 = fx.index("C06");
    set_slot(r, g05, 0, {"L1C", "C1W", 22000000.125, 115610000.5, -1234.5, 45.0}, t);
    set_slot(r, g05, 1, {"L2W", "C2W", 22000003.25, 90085000.25, -961.9, 38.0}, t);
    set_slot(r, g05, 2, {"L5Q", "C5Q", 22000001.5, 86330000.75, -921.9, 47.0}, t);
    set_slot(r, g12, 0, {"L1C", "C1C", 23100000.5, 121390000.25, 2500.25, 41.0}, t);
    set_slot(r, g12, 1, {"L2W", "C2W", 23100002.75, 94590000.5, 1948.2, 33.0}, t);
    // G20 has data only on its third frequency
    set_slot(r, g20, 2, {"L5Q", "C5Q", 24200000.5, 127170000.5, 100.5, 44.0}, t);
    set_slot(r, r03, 0, {"L1C", "C1C", 20500000.25, 109560000.5, 800.5, 44.0}, t);
    set_slot(r, r03, 1, {"L2C", "C2C", 20500001.0, 85210000.25, 622.6, 40.0}, t);
    set_slot(r, e11, 0, {"L1X", "C1X", 24000000.5, 126120000.25, -150.25, 46.0}, t);
    set_slot(r, e11, 1, {"L5Q", "C5Q", 24000001.5, 94180000.5, -112.2, 44.0}, t);
    set_slot(r, c20, 0, {"L2I", "C2I", 25000000.5, 130180000.5, 90.0, 42.0}, t);
    set_slot(r, c20, 1, {"L6I", "C6I", 25000002.5, 105850000.5, 72.3, 40.0}, t);
    set_slot(r, c06, 0, {"L2I", "C2I", 37000000.5, 192660000.5, 10.0, 39.0}, t);
    set_slot(r, c06, 1, {"L6I", "C6I", 37000002.5, 156650000.5, 8.0, 37.0}, t);
}

// A configuration of the satellites that writes into and reads from "obs".
struct WriterConfig {
    obsfx::Config fx{sats(), kFreq, kFreq};
    WriterConfig() {
        std::snprintf(fx.d->outdir, sizeof(fx.d->outdir), "obs");
        fx.d->interval = 30.0;
    }
};

inline int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

}  // namespace wrfx
