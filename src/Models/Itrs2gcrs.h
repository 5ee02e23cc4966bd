// Rotation from the terrestrial frame (ITRS) to the celestial frame (GCRS) at
// a GPS-time epoch, with its derivatives by time and by the pole coordinates,
// following the IERS Conventions: precession-nutation, Earth rotation angle
// and sidereal time from ERFA, sub-daily ocean-tide and libration terms and
// the zonal-tide variations of UT1.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace felmar {

class Itrs2gcrs {
public:
    // interpolate: the precession-nutation matrix from nodes (see below);
    // false computes it at every call.
    explicit Itrs2gcrs(bool interpolate = true);
    virtual ~Itrs2gcrs();

    // conv: a text holding "IERS2010", "IERS2003" or "IERS1996" (tested in that
    // order). Pole in arcseconds. Matrices row-major; derivatives per second
    // and per arcsecond. gmst is left as given with IERS1996.
    void itrs2gcrs(const char* conv, int mjd, double sod, double ut1_utc, const double* pole,
                   double rot[3][3], double drot[3][3], double dxp[3][3], double dyp[3][3],
                   int* mjd_ut1, double* sod_ut1, double* gmst, double* xp_used, double* yp_used);

    // Zonal-tide variations of UT1 (s), LOD (s) and the rotation rate (rad/s)
    // at T Julian centuries of TT since J2000. Reads its table on the first call.
    void RG_ZONT2(const char* conv, double T, double* dut, double* dlod, double* domega);

    // The twelve orthotide arguments H at a Modified Julian Day.
    static void CNMTX(double dmjd, double* h);
    // Ocean-tide variations: x, y (microarcseconds) and UT1 (microseconds).
    static void ORTHO_EOP(double dmjd, double* eop);
    // Libration in polar motion: x, y (microarcseconds).
    static void PMSDNUT2(double rmjd, double* pm);
    // Libration in UT1 and in length of day (microseconds).
    static void UTLIBR(double rmjd, double* dut1, double* dlod);
    // Delaunay arguments l, l', F, D, Omega (radians) at T Julian centuries.
    static void FUNDARG(double T, double* l, double* lp, double* f, double* d, double* om);

    static Itrs2gcrs* s_Instance;
    // The process-wide instance, created once even when first asked for on several threads.
    static Itrs2gcrs* s_getInstance();

    static constexpr int kZonalRows = 62;
    static constexpr double kArcsec = 4.84813681109536e-6;
    static constexpr double kEarthRate = 7.2921151467e-5;

    // Spacing (s of TT) of the nodes of the precession-nutation matrix.
    static constexpr int kNodeStep = 900;

private:
    void readZonalTable(const char* conv);
    // The precession-nutation matrix of the conventions (0: 2010, 1: 2003,
    // 2: 1996) at TT. It changes slowly (its shortest periods are days): a
    // cubic through the four nodes around the epoch keeps it within 1e-16
    // of the direct value, at a fraction of the cost.
    void precessionNutation(int conv, int mjdTt, double sodTt, double npb[3][3]);

    struct NpbNode {
        int64_t index = INT64_MIN;
        int conv = -1;
        double m[3][3]{};
    };
    bool m_interpolate;
    NpbNode m_nodes[8];
    std::mutex m_nodeLock;

    int m_nfund[kZonalRows][5]{};
    double m_tide[kZonalRows][6]{};
    std::atomic<bool> m_notRead{true};
    std::mutex m_readLock;
};

}  // namespace felmar
