// The real-time precise source: broadcast orbits and clocks of the issue an
// SSR correction names, corrected by the SSR record nearest in time (within
// 120 s). The ephemeris store is the broadcast adapter's; the correction store
// has its own mutex, never held together with the broadcast one.
#pragma once

#include <list>
#include <mutex>

#include "Orbits/BrdOrbitClkAdapter.h"

namespace felmar {

constexpr int SSR_MAXSAT = 160;
constexpr int SSR_MAXEPOCHS = 120;    // records kept
constexpr double SSR_MAXAGE = 120.0;  // seconds a record may be from the request

// One epoch of orbit and clock corrections of every satellite.
struct SSREPOCH {
    int m_week = 0;
    double m_sow = 0.0;
    int m_orbIod[SSR_MAXSAT];          // -1: no orbit correction
    int m_clkIod[SSR_MAXSAT];          // -1: no clock correction
    double m_clk[SSR_MAXSAT][3] = {};  // c0 (m), c1 (m/s), c2 (m/s^2)
    double m_orb[SSR_MAXSAT][6] = {};  // radial, along, cross (m), their rates (m/s)
    SSREPOCH() {
        for (int i = 0; i < SSR_MAXSAT; i++) m_orbIod[i] = m_clkIod[i] = -1;
    }
};

class SsrOrbitClkAdapter : public BrdOrbitClkAdapter {
public:
    SsrOrbitClkAdapter();
    ~SsrOrbitClkAdapter() override = default;

    int v_readClk(const char* cprn, int mjd, double sod, double* clk) override;
    int v_readClk(const char* cprn, int mjd, double sod, double* clk, int* iode) override;
    int v_readClkDrift(const char* cprn, int mjd, double sod, double* drift) override;
    int v_readOrbit(const char* cprn, int mjd, double sod, double* posvel) override;
    int v_readOrbit(const char* cprn, int mjd, double sod, double* posvel, int* iode) override;

    void v_inputSsr(SSRORB* orb, SSRCLK* clk) override;

    void v_openOutFile(std::string daytime, double version) override;
    void v_outFileEph() override;
    void v_closeOutFile() override;

    // Copies of the store, oldest first (for checks and the file writer).
    std::list<SSREPOCH> m_storedEpochs();

    char m_ssrFileName[1024] = {0};

protected:
    // Chooses the record of the request's epoch and copies the satellite's
    // values out of it; false when none lies within 120 s or the satellite
    // is not configured.
    bool m_choose(const char* func, const char* cprn, int mjd, double sod, int& iorb, double orb[6], int& iclk,
                  double clk[3], double& age);

    double m_curSsrTime = 0.0;
    std::mutex m_ssrMutex;
    SSREPOCH m_curSsr;
    double m_curSsrAge = 0.0;
    std::list<SSREPOCH> m_ssrEpochs;
};

}  // namespace felmar
