#include "GnssAlgo/ModelGeom.h"

#include <gtest/gtest.h>

#include <cmath>

#include "algo_test_support.h"

using namespace felmar;

namespace {

constexpr double C = 299792458.0;
constexpr double WE = 7.2921151467e-5;
constexpr double GM = 3.986004415e14;

// A circular inclined orbit, fixed in inertial space; the earth-fixed frame
// turns by WE about z. Time in seconds from the epoch (mjd 59000, sod 0).
struct Orbit {
    double a = 26560e3, inc = 0.96, node = 0.7, n = std::sqrt(GM / (26560e3 * 26560e3 * 26560e3));
    void inertial(double t, double* r, double* v) const {
        const double u = n * t + 0.3;
        const double xo = a * std::cos(u), yo = a * std::sin(u);
        const double vx = -a * n * std::sin(u), vy = a * n * std::cos(u);
        algotest::plane_to_inertial(inc, node, xo, yo, vx, vy, r, v);
    }
    void fixed(double t, double* pv) const {
        double r[3], v[3];
        inertial(t, r, v);
        algotest::inertial_to_fixed(t, r, v, pv);
    }
};

double norm(const double* a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// Inertial light time by bisection, with the station turned with the earth.
double inertial_tau(const Orbit& o, double t, const double* p) {
    return algotest::inertial_tau([&o](double ts, double* r, double* v) { o.inertial(ts, r, v); }, t, p);
}

// Shapiro delay by integrating 2GM/c² over the straight path.
double shapiro_integral(const double* r, const double* p) {
    const int n = 20000;
    const double d[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
    const double len = norm(d);
    double sum = 0.0;
    for (int k = 0; k <= n; k++) {
        const double s = static_cast<double>(k) / n;
        const double x[3] = {p[0] + s * d[0], p[1] + s * d[1], p[2] + s * d[2]};
        const double w = (k == 0 || k == n) ? 1.0 : (k % 2 ? 4.0 : 2.0);
        sum += w / norm(x);
    }
    return 2.0 * GM / (C * C) * sum * len / (3.0 * n);
}

TEST(ModelGeom, LightTimeRangeAndRelativityAgainstInertialSolution) {
    const Orbit o;
    const double stations[][3] = {{4027893.7, 307045.6, 4919475.0},
                                  {-2700000.0, -4300000.0, 3850000.0},
                                  {6378137.0, 0.0, 0.0}};
    const double epochs[] = {0.0, 3600.0, 20000.0};
    int checked = 0;
    for (const auto& p : stations) {
        for (double t : epochs) {
            double pv0[6];
            o.fixed(t, pv0);
            const double up = (pv0[0] - p[0]) * p[0] + (pv0[1] - p[1]) * p[1] + (pv0[2] - p[2]) * p[2];
            if (up <= 0.0) continue;  // below the horizon of this station
            SCOPED_TRACE(t);
            const double rclk = 1e-4;  // the reception epoch is less the receiver clock
            geom::LightTime lt;
            auto orbit = [&](int mjd, double sod, double* pv) {
                o.fixed((mjd - 59000) * 86400.0 + sod, pv);
                return 1;
            };
            ASSERT_TRUE(geom::light_time(orbit, nullptr, 59000, t, rclk, p, lt));
            EXPECT_LE(lt.iterations, 4);
            const double tau = inertial_tau(o, t - rclk, p);
            EXPECT_NEAR(lt.rho, C * tau, 1e-3);
            EXPECT_NEAR(lt.tau, tau, 1e-9);
            // the earth-rotation term is what turns the plain distance into the range
            const double d[3] = {lt.r0[0] - p[0], lt.r0[1] - p[1], lt.r0[2] - p[2]};
            EXPECT_GT(std::fabs(lt.rho - norm(d)), 1.0);

            double ri[3], vi[3];
            o.inertial(t - rclk - lt.tau, ri, vi);
            const double periodic = 2.0 * (ri[0] * vi[0] + ri[1] * vi[1] + ri[2] * vi[2]) / C;
            const double rel = geom::relativity(lt.r0, lt.posvel + 3, p, lt.rho);
            EXPECT_NEAR(rel, periodic + shapiro_integral(lt.r0, p), 1e-3);
            checked++;
        }
    }
    EXPECT_GE(checked, 3);
}

TEST(ModelGeom, PartialsAreTheRangeGradient) {
    const double r[3] = {15600e3, 7540e3, 20140e3};
    const double p[3] = {4027893.7, 307045.6, 4919475.0};
    const double rho = geom::range(r, p);
    double g[3];
    geom::partials(r, p, rho, nullptr, g);
    for (int k = 0; k < 3; k++) {
        double q[3] = {p[0], p[1], p[2]};
        q[k] += 0.5;
        double m[3] = {p[0], p[1], p[2]};
        m[k] -= 0.5;
        const double num = (std::hypot(r[0] - q[0], r[1] - q[1], r[2] - q[2]) -
                            std::hypot(r[0] - m[0], r[1] - m[1], r[2] - m[2]));
        EXPECT_NEAR(g[k], num, 1e-5) << k;
    }
    // with a frame rotation the partials are turned by its transpose:
    // a quarter turn about z maps (gx, gy, gz) to (gy, -gx, gz)
    const double R[3][3] = {{0.0, -1.0, 0.0}, {1.0, 0.0, 0.0}, {0.0, 0.0, 1.0}};
    double h[3];
    geom::partials(r, p, rho, R, h);
    EXPECT_NEAR(h[0], g[1], 1e-15);
    EXPECT_NEAR(h[1], -g[0], 1e-15);
    EXPECT_NEAR(h[2], g[2], 1e-15);
}

TEST(ModelGeom, LightTimeFailures) {
    const double p[3] = {4027893.7, 307045.6, 4919475.0};
    geom::LightTime lt;
    // no orbit
    EXPECT_FALSE(geom::light_time([](int, double, double*) { return 0; }, nullptr, 59000, 0.0, 0.0, p, lt));
    // a reference point that never settles (it moves with the guess)
    int calls = 0;
    auto jumpy = [&](int, double, double* pv) {
        calls++;
        pv[0] = 2.0e7 + calls * 1e4;
        pv[1] = pv[2] = 1e7;
        pv[3] = pv[4] = pv[5] = 0.0;
        return 1;
    };
    EXPECT_FALSE(geom::light_time(jumpy, nullptr, 59000, 0.0, 0.0, p, lt));
    EXPECT_EQ(calls, geom::TAU_MAXIT);
}

}  // namespace
