// The orbit and clock source interface: every source answers a satellite's
// position, velocity and clock at (modified Julian day, seconds of day, GPS
// time) and takes the records its feeders push in. Read operations return 1
// when they answered and 0 without data; inputs a source does not take are
// ignored, so a feeder may push everything into every source.
#pragma once

#include <list>
#include <map>
#include <string>

#include "Orbits/EphRecords.h"
#include "Orbits/PreciseRecords.h"

namespace felmar {

struct SSRORB;
struct SSRCLK;
struct orbit;
struct clk;

class ClkAdapter {
public:
    virtual ~ClkAdapter() = default;
    virtual int v_readClk(const char* cprn, int mjd, double sod, double* clk);
    virtual int v_readClk(const char* cprn, int mjd, double sod, double* clk, int* iode);
    virtual int v_readClkDrift(const char* cprn, int mjd, double sod, double* drift);

    int m_clkKind = 0;  // 0 none, 1 broadcast, 2 precise, 3 SSR-corrected
};

class OrbitAdapter {
public:
    virtual ~OrbitAdapter() = default;
    virtual int v_readOrbit(const char* cprn, int mjd, double sod, double* posvel);
    virtual int v_readOrbit(const char* cprn, int mjd, double sod, double* posvel, int* iode);

    int m_orbKind = 0;  // same codes as m_clkKind
};

class OrbitClkAdapter : public ClkAdapter, public OrbitAdapter {
public:
    OrbitClkAdapter() = default;
    ~OrbitClkAdapter() override = default;

    using ClkAdapter::v_readClk;
    using OrbitAdapter::v_readOrbit;

    virtual void v_openOutFile(std::string daytime, double version);
    virtual void v_outFileEph();
    virtual void v_closeOutFile();
    virtual bool v_isOutFileOpen();
    virtual std::map<std::string, GPSEPH> v_getCurrentGpsEph(double mjd);
    virtual std::map<std::string, GLSEPH> v_getCurrentGlsEph(double mjd);
    virtual void v_inputEph(GPSEPH* gps, GLSEPH* gls);
    virtual void v_inputSsr(SSRORB* orb, SSRCLK* clk);
    virtual void v_inputSp3(SatPos_T* set);
    virtual void v_inputClk(SatClkSeries* series);
    virtual void v_inputSsr_reply(std::list<orbit>& orbs, std::list<clk>& clks);

    bool m_outOpen = false;
    // RINEX version of the navigation output: the record layouts written are
    // those of 3.04 (later versions give GLONASS a fourth orbit line).
    double m_outVersion = 3.04;
    char m_outName[1024] = {0};
};

}  // namespace felmar
