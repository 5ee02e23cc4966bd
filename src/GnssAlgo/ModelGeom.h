// Geometry of one satellite-receiver link in the terrestrial frame: light
// time, the earth-rotation term, relativity and the range partials. Kept free
// of configuration so that it can be checked on its own.
#pragma once

#include <functional>
#include <vector>

namespace felmar::geom {

constexpr double CLIGHT = 299792458.0;
constexpr double OMGE_C = 2.4323877909897254e-13;       // earth rotation rate / c, 1/m
constexpr double TWO_GM_C2 = 0.008870056071559442;      // 2 GM / c², m
constexpr double TAU0 = 0.075;                          // first light-time guess, s
constexpr double TAU_TOL = 1e-9;                        // light-time tolerance, s
constexpr int TAU_MAXIT = 10;                           // a loop that does not settle is a bad orbit

// Earth-fixed position and velocity (6 values) of the satellite at the given
// epoch; 0 without an orbit.
using OrbitFn = std::function<int(int mjd, double sod, double* posvel)>;
// The satellite reference point whose distance sets the light time (the
// antenna phase centre of slot 0), from the orbit's position and velocity.
using RefPointFn = std::function<void(const double* posvel, double* r0)>;

// Range with the earth-rotation term.
double range(const double r[3], const double p[3]);
// Periodic relativity plus the Shapiro delay, m.
double relativity(const double r[3], const double v[3], const double p[3], double rho);
// Range partials with respect to the receiver position: -e, or -R'e when R
// (row-major terrestrial to celestial) is given.
void partials(const double r[3], const double p[3], double rho, const double (*R)[3], double out[3]);

struct LightTime {
    double tau = 0.0;        // s
    double posvel[6] = {};   // at transmission, earth-fixed
    double r0[3] = {};       // reference point at transmission
    double rho = 0.0;        // range of the reference point, m
    int iterations = 0;
};

// Solves the light time from the receiver at p for the reception epoch
// (mjd, sod) less the receiver clock rclk (s). false when the orbit fails or
// the iteration does not settle.
bool light_time(const OrbitFn& orbit, const RefPointFn& ref, int mjd, double sod, double rclk, const double p[3],
                LightTime& out);

// One satellite's code range for a point solution.
struct CodeRange {
    int group = 0;        // receiver clock group (the satellite's system)
    double code = 0.0;    // ionosphere-free (or single) code, m
    double satclk = 0.0;  // s
    OrbitFn orbit;
};

struct CodeFix {
    double xyz[3] = {};
    double rms = 0.0;  // m, of the ranges used
    int used = 0;
};

// Least-squares receiver position and one clock per group from the ranges
// of one epoch, started at start (m). Ranges below cutoff (rad) once the
// position is near, those whose orbit fails and one by one the worst beyond
// 10 m and five robust deviations are left out. false without a settled
// solution with two ranges more than unknowns and an rms of 10 m at most.
bool code_solution(const std::vector<CodeRange>& ranges, int mjd, double sod, const double start[3], double cutoff,
                   CodeFix& out);

}  // namespace felmar::geom
