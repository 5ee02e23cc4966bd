// Satellite body axes from yaw-attitude models: nominal yaw steering (or
// orbit normal for geostationary BDS) corrected by the yaw turns each block
// flies near orbit noon, orbit midnight and in the earth's shadow.
#pragma once

#include <mutex>

namespace felmar {

class Eclipse {
public:
    static constexpr int kSats = 160;
    static constexpr int kWindows = 120;

    // The one model of the run, made once even when the first calls come from
    // several filter threads.
    static Eclipse* s_getInstance();
    static Eclipse* s_Instance;

    Eclipse() { m_reset(); }

    // Body axes in the frame of the inputs (satellite position and velocity,
    // sun position). x and y hold the satellite's previous axes on entry: they
    // stay when the sun lies along the earth direction.
    void rot_scfix2j2000(int mjd, double sod, const char* cprn, const char* blk, const double* xsat,
                         const double* xsun, double* x, double* y, double* z);
    // Applies the block's turn model to the nominal axes in x, y, z.
    void yawatt(double epoch, const char* cprn, const char* blk, const double* xsat, const double* xsun, double* x,
                double* y, double* z);
    // GPS and GLONASS turns; Galileo and BDS turns. iecl: 0 untouched, 1 shadow
    // or midnight, 2 noon.
    static void eclips(int idir, const char* cprn, const char* blk, int* iecl, int* nwin, double t, double ymax,
                       double svbcos, double anoon_shadow, double beta90, double* start, double* end,
                       const double* pos, double* x, const double* vel, double* phi, double* yaw);
    static void eclips2(int idir, const char* cprn, const char* blk, int* iecl, int* nwin, double t, double ymax,
                        double svbcos, double anoon_shadow, double beta90, double* start, double* end,
                        const double* pos, double* x, const double* vel, double* phi, double* yaw);
    void m_reset();

    // State, readable by tests.
    double m_refEpoch = 0.0;  // days; 0: not set
    double m_last[kSats];
    int m_nwin[kSats];
    double m_start[kSats][kWindows];
    double m_end[kSats][kWindows];

private:
    std::mutex m_mutex;
};

}  // namespace felmar
