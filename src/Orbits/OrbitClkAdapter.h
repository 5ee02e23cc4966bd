// The orbit and clock source interface: every source answers a satellite's
// position, velocity and clock at (modified Julian day, seconds of day, GPS
// time). Read operations return 1 when they answered and 0 without data.
#pragma once

#include <cstdio>
#include <string>

namespace felmar {

class ClkAdapter {
public:
    virtual ~ClkAdapter() = default;
    virtual int v_readClk(const char*, int, double, double*) { return 0; }

    int m_clkKind = 0;  // 0 none, 1 broadcast, 2 precise, 3 SSR-corrected
};

class OrbitAdapter {
public:
    virtual ~OrbitAdapter() = default;
    virtual int v_readOrbit(const char*, int, double, double*) {
        std::printf("***(ERROR):Base Class is not implement!\n");
        std::fflush(stdout);
        return 0;
    }

    int m_orbKind = 0;  // same codes as m_clkKind
};

class OrbitClkAdapter : public ClkAdapter, public OrbitAdapter {
public:
    OrbitClkAdapter() = default;
    ~OrbitClkAdapter() override = default;

    virtual void v_openOutFile(std::string, double version) {
        m_outOpen = true;
        m_outVersion = version;
    }
    virtual void v_outFileEph() {}
    virtual void v_closeOutFile() { m_outOpen = false; }
    virtual bool v_isOutFileOpen() { return m_outOpen; }

    bool m_outOpen = false;
    double m_outVersion = 3.1;
};

}  // namespace felmar
