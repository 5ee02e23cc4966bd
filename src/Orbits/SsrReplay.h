// Post-processing with SSR corrections: the correction records of an SSR text
// file, the reader that loads "ssr.conv" once, and the broadcast source that
// replays them (the most complete record within 96 s, the nearest of those).
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "Orbits/BrdOrbitClkAdapter.h"
#include "Orbits/OrbitClkReader.h"

namespace felmar {

struct sat_orb {
    char m_sat[8] = {0};
    int32_t m_iod = 0;
    double m_corr[6] = {0, 0, 0, 0, 0, 0};  // radial, along, cross (m), their rates (m/s)
};

struct sat_clk {
    char m_sat[8] = {0};
    int32_t m_iod = 0;
    double m_corr[3] = {0, 0, 0};  // c0 (m), c1 (m/s), c2 (m/s^2)
};

struct orbit {
    int32_t m_mjd = 0;  // GPS time
    double m_sod = 0.0;
    std::map<std::string, sat_orb> m_sats;
};

struct clk {
    int32_t m_mjd = 0;
    double m_sod = 0.0;
    std::map<std::string, sat_clk> m_sats;
};

// Counts of one load, for messages and checks.
struct SsrLoadCounts {
    long orbitBlocks = 0, clockBlocks = 0, badLines = 0;
};

class SsrReader : public OrbitClkReader {
public:
    SsrReader() = default;
    ~SsrReader() override = default;
    bool v_isOpen() override { return m_open; }
    void v_openRnxEph(std::string daytime) override;  // loads "ssr.conv" once
    void v_closeRnxEph() override {}

    // Appends the blocks of one file; a missing file is fatal.
    void m_load(const std::string& path);
    // The reading of an open file (also the fuzz target's entry).
    SsrLoadCounts m_loadFile(std::FILE* fp);

    bool m_open = false;
    bool m_bdsTime = true;  // the file's epochs are BDS time: 14 s are added
    std::list<orbit> m_orbits;
    std::list<clk> m_clks;
};

class SsrOrbitClkAdapter_reply : public BrdOrbitClkAdapter {
public:
    SsrOrbitClkAdapter_reply();
    ~SsrOrbitClkAdapter_reply() override = default;

    int v_readClk(const char* cprn, int mjd, double sod, double* clk) override;
    int v_readClk(const char* cprn, int mjd, double sod, double* clk, int* iode) override;
    int v_readOrbit(const char* cprn, int mjd, double sod, double* posvel) override;
    int v_readOrbit(const char* cprn, int mjd, double sod, double* posvel, int* iode) override;
    void v_inputSsr_reply(std::list<orbit>& orbs, std::list<clk>& clks) override;

    std::list<orbit> m_orbits;
    std::list<clk> m_clks;
    int64_t m_orbEpochKey = -1;
    int64_t m_clkEpochKey = -1;
    std::list<orbit> m_candOrbits;
    std::list<clk> m_candClks;
    std::mutex m_replayMutex;
};

}  // namespace felmar
