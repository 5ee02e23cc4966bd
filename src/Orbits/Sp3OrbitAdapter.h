// The orbit source of precise samples (SP3): interpolates an 11-sample window
// around the request; the velocity is the difference over 1 ms.
#pragma once

#include <mutex>

#include "Orbits/OrbitClkAdapter.h"

namespace felmar {

class Sp3OrbitAdapter : public OrbitClkAdapter {
public:
    Sp3OrbitAdapter();
    ~Sp3OrbitAdapter() override = default;

    void v_inputSp3(SatPos_T* set) override;
    // Fails (0) without series, with 10 samples or fewer, more than 1 s outside
    // the series, across a gap longer than three intervals or at a zero
    // position. When only the 1 ms later point fails, the position stays written.
    int v_readOrbit(const char* cprn, int mjd, double sod, double* posvel) override;
    int v_readOrbit(const char* cprn, int mjd, double sod, double* posvel, int* iode) override;

    int m_satpos2pos(int mjd, double sod, const std::vector<SatPos>& series, double interval, double* pos);
    // Value at 0 of the polynomial through the n points; y is overwritten.
    static double m_interppol(const double* t, double* y, int n);
    // The same for the 11 samples of three coordinates at once (y is overwritten).
    static void interpolate3(const double* t, double (&y)[3][11], double* pos);
    // Vector into and out of the orbit frame (radial, along-track, cross-track)
    // of the given position and velocity.
    static void m_xyz2acr(const double* posvel, const double* in, double* out);
    static void m_acr2xyz(const double* posvel, const double* in, double* out);

    double m_interval = 0.0;
    std::map<std::string, double> m_satval;
    std::map<std::string, std::vector<SatPos>> m_satpos;
    std::mutex m_sp3mutex;
};

}  // namespace felmar
