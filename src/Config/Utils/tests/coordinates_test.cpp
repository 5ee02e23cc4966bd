#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Config/Utils/Coordinates.h"

using namespace felmar;

namespace {

constexpr double D2R = M_PI / 180.0;

TEST(Coordinates, GeodeticToCartesianAndBack) {
    struct Case {
        double lat, lon, h;  // degrees, metres
    } cases[] = {
        {0, 0, 0}, {45, 10, 100}, {-33.9, 151.2, 50}, {30.5, 114.3, 25.0}, {60, 200, 1500},
        {-75, 300, -20}, {0.001, 179.999, 0}, {10, 90, 0}, {10, 270, 8848},
    };
    for (auto c : cases) {
        double blh[3] = {c.lat * D2R, c.lon * D2R, c.h}, xyz[3], back[3];
        blhxyz(blh, 0.0, 0.0, xyz);
        xyzblh(xyz, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, back);
        double lon = std::fmod(c.lon * D2R, 2 * M_PI);
        EXPECT_NEAR(back[0], blh[0], 1e-10) << c.lat << " " << c.lon;
        EXPECT_NEAR(back[1], lon, 1e-10) << c.lat << " " << c.lon;
        EXPECT_NEAR(back[2], c.h, 1e-4) << c.lat << " " << c.lon;
        EXPECT_GE(back[1], 0.0);
        EXPECT_LT(back[1], 2 * M_PI);
    }
    double o[3] = {0, 0, 0}, x[3];
    blhxyz(o, 0.0, 0.0, x);
    EXPECT_NEAR(x[0], 6378137.0, 1e-9);
    EXPECT_NEAR(x[1], 0.0, 1e-9);
    EXPECT_NEAR(x[2], 0.0, 1e-9);
}

TEST(Coordinates, LongitudeQuadrantsAndTheNegativeXAxis) {
    struct Case {
        double x, y;
        double lo, hi;  // expected longitude range
    } cases[] = {
        {-4e6, 3e6, M_PI / 2, M_PI},           {4e6, -3e6, 3 * M_PI / 2, 2 * M_PI},
        {-4e6, -3e6, M_PI, 3 * M_PI / 2},      {4e6, 3e6, 0, M_PI / 2},
        {-6378137.0, 0.0, M_PI, M_PI},         {-6378137.0, -0.0, M_PI, M_PI},
        {6378137.0, 0.0, 0.0, 0.0},
    };
    for (auto c : cases) {
        double xyz[3] = {c.x, c.y, 1000.0}, blh[3];
        xyzblh(xyz, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, blh);
        EXPECT_GE(blh[1], c.lo - 1e-12) << c.x << " " << c.y;
        EXPECT_LE(blh[1], c.hi + 1e-12) << c.x << " " << c.y;
    }
}

TEST(Coordinates, EllipsoidGivenBySemiMinorAxisOrInverseFlattening) {
    double xyz[3] = {-2148744.0, 4426641.0, 4044656.0}, a[3], b[3], c[3];
    xyzblh(xyz, 1.0, 6378137.0, 6356752.314245179, 0, 0, 0, a);
    xyzblh(xyz, 1.0, 6378137.0, 298.257223563, 0, 0, 0, b);
    xyzblh(xyz, 1.0, 0.0, 0.0, 0, 0, 0, c);
    for (int i = 0; i < 2; i++) {
        EXPECT_NEAR(a[i], b[i], 1e-11);
        EXPECT_NEAR(b[i], c[i], 1e-15);
    }
    EXPECT_NEAR(a[2], b[2], 1e-4);
    // scale and shifts apply before the conversion
    double shifted[3];
    double half[3] = {xyz[0] / 2 - 1, xyz[1] / 2 + 2, xyz[2] / 2};
    xyzblh(half, 2.0, 0, 0, 2.0, -4.0, 0.0, shifted);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(shifted[i], c[i], 1e-6);
}

TEST(Coordinates, EnuRotationAndRowMajorProducts) {
    double R[3][3];
    rot_enu2xyz(0.0, 0.0, R);
    const double e[3] = {1, 0, 0}, n[3] = {0, 1, 0}, u[3] = {0, 0, 1};
    double out[3];
    matmpy(&R[0][0], u, out, 3, 3, 1);
    EXPECT_NEAR(out[0], 1, 1e-15);
    EXPECT_NEAR(out[1], 0, 1e-15);
    matmpy(&R[0][0], e, out, 3, 3, 1);
    EXPECT_NEAR(out[1], 1, 1e-15);
    matmpy(&R[0][0], n, out, 3, 3, 1);
    EXPECT_NEAR(out[2], 1, 1e-15);

    double A[6] = {1, 2, 3, 4, 5, 6};  // 2 x 3
    double B[6] = {1, 0, 0, 1, 1, 1};  // 3 x 2
    double C[4];
    matmpy(A, B, C, 2, 3, 2);
    EXPECT_DOUBLE_EQ(C[0], 4);
    EXPECT_DOUBLE_EQ(C[1], 5);
    EXPECT_DOUBLE_EQ(C[2], 10);
    EXPECT_DOUBLE_EQ(C[3], 11);
    double S[4] = {1, 2, 3, 4};
    matmpy(S, S, S, 2, 2, 2);  // output aliases the inputs
    EXPECT_DOUBLE_EQ(S[0], 7);
    EXPECT_DOUBLE_EQ(S[1], 10);
    EXPECT_DOUBLE_EQ(S[2], 15);
    EXPECT_DOUBLE_EQ(S[3], 22);
    double Z[4] = {9, 9, 9, 9};
    matmpy(A, B, Z, 2, 0, 2);
    EXPECT_DOUBLE_EQ(Z[3], 0.0);
    transpose(A, A, 2, 3);
    EXPECT_DOUBLE_EQ(A[1], 4);
    EXPECT_DOUBLE_EQ(A[2], 2);
    EXPECT_DOUBLE_EQ(A[5], 6);
}

TEST(Coordinates, VectorHelpers) {
    double a[3] = {1, 0, 0}, b[3] = {0, 1, 0}, c[3];
    cross(a, b, c);
    EXPECT_DOUBLE_EQ(c[2], 1);
    cross(a, b, a);  // aliasing
    EXPECT_DOUBLE_EQ(a[2], 1);
    double v[3] = {3, 4, 0}, uvec[3] = {7, 7, 7}, len = -1;
    unit_vector(3, v, uvec, &len);
    EXPECT_DOUBLE_EQ(len, 5);
    EXPECT_DOUBLE_EQ(uvec[0], 0.6);
    double keep[3] = {7, 7, 7};
    unit_vector(0, v, keep, &len);
    EXPECT_EQ(len, 0.0);
    EXPECT_EQ(keep[0], 7);
    EXPECT_DOUBLE_EQ(dot(3, v, v), 25);
    EXPECT_EQ(dot(0, v, v), 0.0);
    double w[3] = {0, 0, 0};
    EXPECT_DOUBLE_EQ(distance(3, v, w), 5);
    EXPECT_EQ(distance(0, v, w), 0.0);

    double xv[6] = {7000e3, 0, 0, 0, 7.5e3, 0}, r[3], t[3], n[3];
    xyz2rtn(xv, r, t, n);
    EXPECT_NEAR(r[0], 1, 1e-15);
    EXPECT_NEAR(t[1], 1, 1e-15);
    EXPECT_NEAR(n[2], 1, 1e-15);

    // sun in the orbit plane, ahead of the satellite by 90 degrees
    double sun[3] = {0, 1.5e11, 0}, beta, u;
    double ret = betau(xv, sun, &beta, &u);
    EXPECT_NEAR(beta, 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(ret, u);
    EXPECT_GE(u, 0.0);
    EXPECT_LE(u, 2 * M_PI);
    double sun_up[3] = {0, 0, 1.5e11};
    betau(xv, sun_up, &beta, &u);
    EXPECT_NEAR(beta, M_PI / 2, 1e-9);
}

TEST(Coordinates, PhaseWindUpKeepsContinuity) {
    double R[3][3];
    rot_enu2xyz(30 * D2R, 114 * D2R, R);
    double rr[3] = {-2148744.0, 4426641.0, 4044656.0};
    double rs[3] = {-12000e3, 18000e3, 15000e3};
    double los[3] = {rs[0] - rr[0], rs[1] - rr[1], rs[2] - rr[2]};
    // satellite body axes: z towards the earth, y along an orbit normal
    double z[3], y[3], x[3];
    unit_vector(3, rs, z, nullptr);
    for (double& e : z) e = -e;
    double tmp[3] = {0, 0, 1};
    cross(z, tmp, y);
    unit_vector(3, y, y, nullptr);
    cross(y, z, x);
    int first = 1;
    double prev = 0, wu = 0;
    phase_windup_itrs(first, nullptr, R, x, y, z, los, prev, wu);
    EXPECT_EQ(first, 0);
    EXPECT_GE(wu, -0.5);
    EXPECT_LE(wu, 0.5);
    EXPECT_DOUBLE_EQ(prev, wu);
    // a stored value 0.9 cycle away: the result stays within half a cycle of it
    double raw = wu;
    prev = raw + 0.9;
    phase_windup_itrs(first, nullptr, R, x, y, z, los, prev, wu);
    EXPECT_NEAR(wu, raw + 1.0, 1e-12);
    EXPECT_LE(std::fabs(wu - (raw + 0.9)), 0.5);
    prev = raw - 3.2;
    phase_windup_itrs(first, nullptr, R, x, y, z, los, prev, wu);
    EXPECT_NEAR(wu, raw - 3.0, 1e-12);
    // an identity second rotation gives the same as the plain form
    const double I[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    int f2 = 1;
    double p2 = 0, w2 = 0;
    phase_windup(f2, I, R, x, y, z, los, p2, w2);
    EXPECT_NEAR(w2, raw, 1e-12);
}

// The sign of the wind-up, on a geometry worked by hand: the satellite at the
// station's zenith, its x axis turned from north towards east by a. Then the
// receiver dipole is north, the satellite's is (cos a, sin a) in north and
// east, and k . (Ds x Dr) = -sin a, so the wind-up is -a / 2pi cycles.
TEST(Coordinates, PhaseWindUpSignOfASatelliteTurningAboutTheLineOfSight) {
    double R[3][3];
    rot_enu2xyz(41.0 * D2R, 2.0 * D2R, R);
    double E[3], N[3], U[3];
    for (int i = 0; i < 3; i++) {
        E[i] = R[i][0];
        N[i] = R[i][1];
        U[i] = R[i][2];
    }
    double los[3];
    for (int i = 0; i < 3; i++) los[i] = 2.02e7 * U[i];
    // satellite axes for a turn of a: x, y = z x x with z = -up
    auto axes = [&](double a, double* x, double* y) {
        for (int i = 0; i < 3; i++) {
            x[i] = std::cos(a) * N[i] + std::sin(a) * E[i];
            y[i] = std::cos(a) * E[i] - std::sin(a) * N[i];
        }
    };
    double x[3], y[3], z[3] = {-U[0], -U[1], -U[2]};
    for (double deg : {30.0, 100.0, -45.0, -170.0}) {
        axes(deg * D2R, x, y);
        int first = 1;
        double prev = 0, wu = 0;
        phase_windup_itrs(first, nullptr, R, x, y, z, los, prev, wu);
        EXPECT_NEAR(wu, -deg / 360.0, 1e-9) << deg;
    }
    // turning on by 40 degrees a step, over more than one turn: the wind-up
    // follows without a jump, -400/360 cycles after 400 degrees
    int first = 1;
    double prev = 0, wu = 0;
    for (int k = 0; k <= 10; k++) {
        axes(40.0 * k * D2R, x, y);
        phase_windup_itrs(first, nullptr, R, x, y, z, los, prev, wu);
        EXPECT_NEAR(wu, -40.0 * k / 360.0, 1e-9) << k;
    }
}

}  // namespace
