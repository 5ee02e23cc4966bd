/*
 * Checks coordinate conversion, satellite geometry and the celestial-to-terrestrial rotation. The
 * expected values come from closed forms, from round trips through a function and its inverse, and
 * from the ERFA astronomy library. Matrices are column-major throughout, so element (i, j) sits at
 * i + 3 * j. The rotation has a short-lived cache that ignores changed pole values, so the last
 * test controls both the times and the thread of its calls.
 */
#include "Config/Utils/EarthGeom.h"
#include "Config/Utils/MatHelpers.h"

#include <erfa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using felmar::epoch2time;
using felmar::gtime_t;
using felmar::timeadd;

namespace {

const double kB = RE_WGS84 * std::sqrt(1.0 - E2_WGS84);  // polar radius

}  // namespace

TEST(Coordinates, GeodeticRoundTrip) {
    const double cases[][3] = {
        {0.6, 2.0, 100.0},   {-1.2, -3.0, -50.0}, {0.0, 0.0, 0.0},     {1.5707, 1.0, 1000.0},
        {-1.5, 3.1, 2.0e7},  {0.3, -0.1, 8848.0}, {1e-9, 1e-9, -400.0},
    };
    for (const auto& c : cases) {
        double r[3], pos[3];
        pos2ecef(c, r);
        ecef2pos(r, pos);
        // An angle error of 1e-9 rad is about 6 mm on the ground; the height is allowed 0.1 mm.
        EXPECT_NEAR(pos[0], c[0], 1e-9) << c[0];
        EXPECT_NEAR(pos[1], c[1], 1e-9) << c[1];
        EXPECT_NEAR(pos[2], c[2], 1e-4) << c[2];
    }
}

TEST(Coordinates, ClosedFormPoints) {
    double r[3], pos[3];
    const double eq[] = {0.0, 0.0, 0.0};
    pos2ecef(eq, r);
    EXPECT_DOUBLE_EQ(r[0], RE_WGS84);
    EXPECT_EQ(r[1], 0.0);
    EXPECT_EQ(r[2], 0.0);
    const double np[] = {M_PI / 2, 0.0, 0.0};
    pos2ecef(np, r);
    EXPECT_NEAR(r[2], kB, 1e-6);
    EXPECT_NEAR(kB, 6356752.314245, 1e-6);

    const double pole[] = {0.0, 0.0, 6356752.314};
    // On the polar axis x and y are zero and longitude has no meaning; the function must return 0
    // for it, and a latitude of exactly plus or minus 90 degrees by the sign of z.
    ecef2pos(pole, pos);
    EXPECT_EQ(pos[0], M_PI / 2);
    EXPECT_EQ(pos[1], 0.0);
    EXPECT_NEAR(pos[2], 0.0, 1e-3);
    const double south[] = {0.0, 0.0, -7.0e6};
    ecef2pos(south, pos);
    EXPECT_EQ(pos[0], -M_PI / 2);
    EXPECT_NEAR(pos[2], 7.0e6 - kB, 1e-3);
    const double centre[] = {0.0, 0.0, 0.0};
    ecef2pos(centre, pos);  // the loop does not run: height -a
    EXPECT_EQ(pos[0], -M_PI / 2);
    EXPECT_EQ(pos[2], -RE_WGS84);
}

TEST(Coordinates, LocalFrameFollowsTheEllipsoid) {
    const double sites[][3] = {{0.6, 2.0, 100.0}, {-0.9, -2.5, 30.0}, {1.4, 0.2, 0.0}};
    for (const auto& s : sites) {
        double E[9], EEt[9];
        xyz2enu(s, E);
        // "NT" multiplies E by its own transpose; a rotation must give the identity.
        matmul("NT", 3, 3, 3, 1.0, E, E, 0.0, EEt);
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) EXPECT_NEAR(EEt[i + 3 * j], i == j ? 1.0 : 0.0, 1e-15);

        // one metre up the normal, and a small step east and north
        const double h = 1e-3, dl = 1e-7;
        // The steps are 1 mm in height and 1e-7 rad in angle, at most about 0.6 m along the
        // ground. They are short enough for the chord to follow the local axis, yet long enough to
        // stand clear of rounding in coordinates of several million metres.
        const double up[] = {s[0], s[1], s[2] + h}, east[] = {s[0], s[1] + dl, s[2]}, north[] = {s[0] + dl, s[1], s[2]};
        const double* moved[] = {east, north, up};
        double r0[3];
        pos2ecef(s, r0);
        // The order east, north, up matches the order of the local components, so moving along
        // axis k must give a unit vector with its 1 at index k.
        for (int axis = 0; axis < 3; axis++) {
            double r1[3], d[3], e[3], unit[3];
            pos2ecef(moved[axis], r1);
            for (int i = 0; i < 3; i++) d[i] = r1[i] - r0[i];
            normv3(d, unit);
            ecef2enu(s, unit, e);
            for (int i = 0; i < 3; i++) EXPECT_NEAR(e[i], i == axis ? 1.0 : 0.0, 1e-6) << axis;
            double back[3];
            enu2ecef(s, e, back);
            for (int i = 0; i < 3; i++) EXPECT_NEAR(back[i], unit[i], 1e-15);
        }

        // A symmetric covariance with unequal variances and nonzero cross terms, so that a swapped
        // axis or a missing transpose would show in the round trip.
        const double P[9] = {4.0, 0.5, -0.2, 0.5, 2.0, 0.3, -0.2, 0.3, 9.0};
        double Q[9], P2[9];
        covenu(s, P, Q);
        covecef(s, Q, P2);
        for (int i = 0; i < 9; i++) EXPECT_NEAR(P2[i], P[i], 1e-12);
        EXPECT_NEAR(Q[0] + Q[4] + Q[8], 15.0, 1e-12);  // trace is invariant
        const double iso[9] = {2, 0, 0, 0, 2, 0, 0, 0, 2};
        // Equal variances without correlation look the same from every direction, so the rotation
        // must leave this matrix as it was.
        covenu(s, iso, Q);
        for (int i = 0; i < 9; i++) EXPECT_NEAR(Q[i], iso[i], 1e-15);
    }
}

TEST(Geometry, RangeWithEarthRotation) {
    const double rs[] = {0.0, 26560e3, 0.0}, rr[] = {RE_WGS84, 0.0, 0.0};
    double e[3];
    const double r = geodist(rs, rr, e);
    const double g = std::hypot(RE_WGS84, 26560e3);
    // The rotation term is OMGE (xs yr - ys xr) / CLIGHT. Here xs and yr are zero, which leaves a
    // reduction of about 41 m. The direction vector is checked against the plain geometric
    // distance g, without that term.
    EXPECT_NEAR(r, g - OMGE * 26560e3 * RE_WGS84 / CLIGHT, 1e-8);
    EXPECT_NEAR(e[0], -RE_WGS84 / g, 1e-15);
    EXPECT_NEAR(e[1], 26560e3 / g, 1e-15);

    // This point lies about 2 km closer to the Earth's centre than the equatorial radius, so it
    // cannot be a satellite position. The call must return -1 and leave the direction vector
    // untouched, which the 7, 8, 9 fill makes visible.
    const double inside[] = {1000.0, RE_WGS84 - 2000.0, 0.0};
    double keep[3] = {7, 8, 9};
    EXPECT_EQ(geodist(inside, rr, keep), -1.0);
    EXPECT_EQ(keep[0], 7.0);
    EXPECT_EQ(keep[2], 9.0);
}

TEST(Geometry, AzimuthAndElevation) {
    const double origin[] = {0.0, 0.0, 0.0};
    struct Case {
        double e[3];
        double az, el;
    };
    // At latitude 0 and longitude 0 the Earth-fixed x axis points up, y east and z north, so the
    // angles can be read straight from the vectors.
    const Case cases[] = {
        {{1, 0, 0}, 0.0, M_PI / 2},          // straight up at lat 0, lon 0
        {{0, 1, 0}, M_PI / 2, 0.0},          // east
        {{0, 0, 1}, 0.0, 0.0},               // north
        {{0, -1, 0}, 3 * M_PI / 2, 0.0},     // west: azimuth wrapped into 0..2pi
        {{0, 0, -1}, M_PI, 0.0},             // south
        {{-1, 0, 0}, 0.0, -M_PI / 2},
        {{M_SQRT1_2, 0, M_SQRT1_2}, 0.0, M_PI / 4},
    };
    for (const auto& c : cases) {
        double azel[2] = {-1, -1};
        EXPECT_NEAR(satazel(origin, c.e, azel), c.el, 1e-15);
        EXPECT_NEAR(azel[0], c.az, 1e-15);
        EXPECT_NEAR(azel[1], c.el, 1e-15);
    }
    // At a height of minus the Earth radius the local frame is not used: the elevation comes back
    // as 90 degrees and the azimuth as 0, although e points along y.
    const double deep[] = {0.3, 0.3, -RE_WGS84};
    const double e[] = {0, 1, 0};
    double azel[2];
    EXPECT_EQ(satazel(deep, e, azel), M_PI / 2);
    EXPECT_EQ(azel[0], 0.0);
    // The output array is optional; with null the elevation is still returned.
    EXPECT_EQ(satazel(origin, e, nullptr), 0.0);
}

TEST(Geometry, DilutionOfPrecision) {
    // zenith plus three at elevation e0, 120 degrees apart: closed form
    const double e0 = 0.3, c = std::cos(e0), s = std::sin(e0);
    // The values are pairs of azimuth and elevation. The fifth pair has elevation -0.1, below the
    // 0.1 mask, so four satellites enter the solution.
    const double azel[] = {0.0, M_PI / 2, 0.0, e0, 2 * M_PI / 3, e0, 4 * M_PI / 3, e0, 1.0, -0.1};
    double dop[4];
    dops(5, azel, 0.1, dop);
    // Vertical and clock unknowns share a 2 by 2 normal matrix with entries 4, 1 + 3s and 1 +
    // 3s^2. Its determinant 4(1 + 3s^2) - (1 + 3s)^2 reduces to 3(1 - s)^2. By symmetry the
    // horizontal part separates, with 1.5 c^2 for each axis.
    const double det = 3.0 * (1 - s) * (1 - s);
    const double hdop = std::sqrt(2.0 / (1.5 * c * c)), vdop = std::sqrt(4.0 / det);
    const double pdop = std::hypot(hdop, vdop), gdop = std::sqrt(pdop * pdop + (1 + 3 * s * s) / det);
    EXPECT_NEAR(dop[0], gdop, 1e-10);
    EXPECT_NEAR(dop[1], pdop, 1e-10);
    EXPECT_NEAR(dop[2], hdop, 1e-10);
    EXPECT_NEAR(dop[3], vdop, 1e-10);

    double zero[4] = {9, 9, 9, 9};
    dops(5, azel, 0.31, zero);  // only the zenith satellite above the mask
    for (double d : zero) EXPECT_EQ(d, 0.0);
    double three[4] = {9, 9, 9, 9};
    // Three satellites cannot fix four unknowns; the output must be overwritten with zeros and not
    // left at 9.
    dops(3, azel, 0.0, three);
    for (double d : three) EXPECT_EQ(d, 0.0);
    const double same[] = {1.0, 0.5, 1.0, 0.5, 1.0, 0.5, 1.0, 0.5};  // one direction: singular
    double sing[4] = {9, 9, 9, 9};
    dops(4, same, 0.0, sing);
    for (double d : sing) EXPECT_EQ(d, 0.0);
}

namespace {

// The same rotation from the standard astronomy library, column-major.
void reference_c2t(const double* ep, double xp, double yp, double dut1, double* U) {
    double u1, u2, a1, a2, t1, t2, ut1, ut2;
    eraDtf2d("UTC", static_cast<int>(ep[0]), static_cast<int>(ep[1]), static_cast<int>(ep[2]),
             static_cast<int>(ep[3]), static_cast<int>(ep[4]), ep[5], &u1, &u2);
    // Two time scales are needed: TT, reached through TAI, drives precession and nutation, while
    // UT1 drives the Earth's spin.
    eraUtctai(u1, u2, &a1, &a2);
    eraTaitt(a1, a2, &t1, &t2);
    eraUtcut1(u1, u2, dut1, &ut1, &ut2);
    double rbpn[3][3], rpom[3][3], rc2t[3][3];
    // This is the older equinox-based model, and eraGst94 below is the sidereal time that goes
    // with it. Replacing one without the other would make the reference inconsistent.
    eraPnm80(t1, t2, rbpn);
    eraPom00(xp, yp, 0.0, rpom);
    eraC2teqx(rbpn, eraGst94(ut1, ut2), rpom, rc2t);
    // ERFA stores matrices by rows; the copy changes them to the column order used by eci2ecef.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) U[i + 3 * j] = rc2t[i][j];
}

}  // namespace

TEST(CelestialRotation, AgreesWithAstronomyLibrary) {
    struct Case {
        double ep[6];
        double xp, yp, dut1;
    };
    const Case cases[] = {
        {{2000, 1, 1, 12, 0, 0}, 0.0, 0.0, 0.0},
        {{2010, 6, 15, 3, 21, 7.5}, 1e-6, 2e-6, -0.1},
        {{2021, 2, 28, 23, 59, 58}, -0.5e-6, 1.6e-6, 0.35},
        {{2024, 3, 1, 12, 34, 56}, 0.8e-6, 1.1e-6, -0.02},
    };
    for (const auto& c : cases) {
        // The start value -1 lies outside 0 to 2 pi, so the range checks below also show that gmst
        // was written.
        double U[9], R[9], gmst = -1;
        const double erpv[] = {c.xp, c.yp, c.dut1};
        eci2ecef(epoch2time(c.ep), erpv, U, &gmst);
        reference_c2t(c.ep, c.xp, c.yp, c.dut1, R);
        // A difference of 2e-9 in one element moves a point on the Earth's surface by about 13 mm.
        for (int i = 0; i < 9; i++) EXPECT_NEAR(U[i], R[i], 2e-9) << c.ep[0] << " element " << i;
        double UUt[9];
        matmul("NT", 3, 3, 3, 1.0, U, U, 0.0, UUt);
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) EXPECT_NEAR(UUt[i + 3 * j], i == j ? 1.0 : 0.0, 1e-14);
        EXPECT_GE(gmst, 0.0);
        EXPECT_LT(gmst, 2 * M_PI);
    }
}

TEST(CelestialRotation, ShortCacheIsPerThread) {
    const double ep[] = {2019, 7, 4, 8, 0, 0};
    const gtime_t t0 = epoch2time(ep);
    // Pole offsets of 1e-3 rad are far larger than real ones, so their effect cannot be mistaken
    // for the Earth's turn between the calls.
    const double erp_a[] = {0.0, 0.0, 0.0}, erp_b[] = {1e-3, -1e-3, 0.0};
    double U0[9], U1[9], U2[9], Ufresh[9];
    eci2ecef(t0, erp_a, U0, nullptr);
    eci2ecef(timeadd(t0, 0.005), erp_b, U1, nullptr);  // within 10 ms: the cached matrix
    for (int i = 0; i < 9; i++) EXPECT_EQ(U1[i], U0[i]);
    eci2ecef(timeadd(t0, 0.02), erp_b, U2, nullptr);  // outside: pole values count
    double diff = 0;
    for (int i = 0; i < 9; i++) diff = std::fmax(diff, std::fabs(U2[i] - U0[i]));
    // In 0.02 s the Earth turns by about 1.5e-6 rad, so a change above 1e-4 must come from the new
    // pole values.
    EXPECT_GT(diff, 1e-4);

    // another thread has its own entry: the same time with other pole values
    eci2ecef(t0, erp_a, U0, nullptr);
    // The offset of 5 ms would hit the cache on the main thread. A cache shared between threads
    // would therefore return U0 and leave the difference at zero.
    std::thread th([&] { eci2ecef(timeadd(t0, 0.005), erp_b, Ufresh, nullptr); });
    th.join();
    diff = 0;
    for (int i = 0; i < 9; i++) diff = std::fmax(diff, std::fabs(Ufresh[i] - U0[i]));
    EXPECT_GT(diff, 1e-4);
}
