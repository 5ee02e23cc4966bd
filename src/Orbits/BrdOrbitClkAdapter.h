// The orbit and clock source built on broadcast ephemeris: keeps what the
// feeders push (one day per satellite in post-processing, the two newest in
// real time), answers from it and writes the merged navigation file.
#pragma once

#include <mutex>

#include "Orbits/BroadcastEphUtils.h"
#include "Orbits/OrbitClkAdapter.h"

namespace felmar {

class BrdOrbitClkAdapter : public OrbitClkAdapter, public BroadcastEphUtils {
public:
    BrdOrbitClkAdapter();
    ~BrdOrbitClkAdapter() override = default;

    int v_readClk(const char* cprn, int mjd, double sod, double* clk) override;
    int v_readClk(const char* cprn, int mjd, double sod, double* clk, int* iode) override;
    int v_readClkDrift(const char* cprn, int mjd, double sod, double* drift) override;
    int v_readOrbit(const char* cprn, int mjd, double sod, double* posvel) override;
    int v_readOrbit(const char* cprn, int mjd, double sod, double* posvel, int* iode) override;

    std::map<std::string, GPSEPH> v_getCurrentGpsEph(double mjd) override;
    std::map<std::string, GLSEPH> v_getCurrentGlsEph(double mjd) override;
    void v_inputEph(GPSEPH* gps, GLSEPH* gls) override;

    void v_openOutFile(std::string daytime, double version) override;
    void v_outFileEph() override;
    void v_closeOutFile() override;
    void m_outFileHeader();

    // Guards both stores; the VRS engine takes it while copying them.
    std::mutex m_mutex;

protected:
    void m_inputPostGps(GPSEPH* eph);
    void m_inputPostGls(GLSEPH* eph);
    void m_inputRealGps(GPSEPH* eph);
    void m_inputRealGls(GLSEPH* eph);
};

}  // namespace felmar
