/*
 * Checks mean_pole, tide_displace_itrs and tide_displace against independent references. The
 * displacement tests rotate the terrestrial Sun and Moon into a made-up celestial frame, call the
 * code with a GPS epoch, and compare with dehanttideinel, a pole-tide table or hardisp at the
 * matching UTC epoch. One effect is isolated at a time: inputs are chosen so that the others
 * vanish, or two calls differing in one argument are subtracted. Displacements are in metres.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Config/Utils/Fatal.h"
#include "Models/OceanLoading.h"
#include "Models/SolidTide.h"
#include "Models/TideDisplace.h"
#include "models_test_support.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Terrestrial metres. Tests pass kSun and kMoon unrotated to dehanttideinel but rotated by c2t to
// the code under test, so agreement also proves that the rotation is undone.
const double kSta[3] = {4075578.385, 931852.890, 4801570.154};
const double kSun[3] = {137859926952.015, 54228127881.4350, 23509422341.6960};
const double kMoon[3] = {-179996231.920342, -312468450.131567, -169288918.592160};

// A terrestrial-to-celestial rotation (about z, then a small tilt about x).
void make_c2t(double m[3][3]) {
    double a = 0.7, b = 0.01;
    double rz[3][3] = {{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}};
    double rx[3][3] = {{1, 0, 0}, {0, std::cos(b), -std::sin(b)}, {0, std::sin(b), std::cos(b)}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // The product rx * rz applies the z rotation first; both angles are nonzero, so a
            // transposed matrix would not go unnoticed.
            m[i][j] = 0;
            for (int k = 0; k < 3; ++k) m[i][j] += rx[i][k] * rz[k][j];
        }
}

// The columns of m are the east, north and up unit vectors, so m times an ENU vector gives XYZ. At
// latitude 0, longitude 0 they are (0,1,0), (0,0,1) and (1,0,0).
void enu2xyz(double lat, double lon, double m[3][3]) {
    double sp = std::sin(lat), cp = std::cos(lat), sl = std::sin(lon), cl = std::cos(lon);
    double r[3][3] = {{-sl, -sp * cl, cp * cl}, {cl, -sp * sl, cp * sl}, {0, cp, sp}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = r[i][j];
}

// out must not be v itself: out[0] is written before the later rows read v[0].
void mul(const double m[3][3], const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
}

// Mean pole of 2010 (mas): cubic before MJD 55197, linear from it on.
struct PoleCase {
    const char* text;
    double mjd;
    double x, y;  // arcsec
};

double cubic(double t, double a0, double a1, double a2, double a3) { return a0 + a1 * t + a2 * t * t + a3 * t * t * t; }

TEST(TideDisplace, MeanPoleModels) {
    // Years since the reference day, which differs: 51544.0 for IERS2010, 51545.0 for IERS2003.
    // Mixing them up shifts the IERS2003 y by 0.00395 / 365.25, about 1e-5 arcsec, far above the
    // 1e-15 tolerance.
    double t1 = (55196.9 - 51544.0) / 365.25, t2 = (55197.0 - 51544.0) / 365.25;
    double t3 = (58849.0 - 51545.0) / 365.25;
    // At MJD 51544.0 t is 0, leaving the constant terms: 55.974 mas is 0.055974 arcsec. The name
    // may stand inside longer text, and IERS2003 wins when both names occur.
    const PoleCase cases[] = {
        {"IERS2010", 55196.9, cubic(t1, 55.974, 1.8243, 0.18413, 0.007024) / 1000,
         cubic(t1, 346.346, 1.7896, -0.10729, -0.000908) / 1000},
        {"IERS2010", 55197.0, (23.513 + 7.6141 * t2) / 1000, (358.891 - 0.6287 * t2) / 1000},
        {"conventions IERS2010", 51544.0, 0.055974, 0.346346},
        {"IERS2003", 58849.0, 0.054 + 0.00083 * t3, 0.357 + 0.00395 * t3},
        {"IERS2003 IERS2010", 58849.0, 0.054 + 0.00083 * t3, 0.357 + 0.00395 * t3},
    };
    for (const auto& c : cases) {
        double x = -1, y = -1;
        mean_pole(c.text, c.mjd, &x, &y);
        EXPECT_NEAR(x, c.x, 1e-15) << c.text << " " << c.mjd;
        EXPECT_NEAR(y, c.y, 1e-15) << c.text << " " << c.mjd;
    }
    // Both models give about 0.0997", 0.3585" at 2010.0 but are not the same.
    double xa, ya, xb, yb;
    mean_pole("IERS2010", 55197.0 - 1e-9, &xa, &ya);
    mean_pole("IERS2010", 55197.0, &xb, &yb);
    EXPECT_NE(xa, xb);
    EXPECT_NEAR(xa, xb, 1e-4);
}

TEST(TideDisplace, UnknownConventionsAreFatal) {
    // Turns the fatal exit into a FatalExit exception, so the test can go on to read the captured
    // message.
    felmar::ScopedFatalThrow guard;
    double x = 5, y = 5;
    testing::internal::CaptureStdout();
    EXPECT_THROW(mean_pole("IERS1996", 58849.0, &x, &y), felmar::FatalExit);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR(mean_pole):unknown conventions!"), std::string::npos) << out;
}

// GPS 00:00:10 of MJD 58849 with TAI-UTC 37 s is 23:59:52 UTC of 2019-12-31.
TEST(TideDisplace, SolidTideAtTheUtcEpoch) {
    ScopedTestTaiutc leap;
    double c2t[3][3], loc[3][3], sun[3], moon[3];
    make_c2t(c2t);
    mul(c2t, kSun, sun);
    mul(c2t, kMoon, moon);
    double lat = 49.1 * kPi / 180, lon = 12.9 * kPi / 180;
    enu2xyz(lat, lon, loc);
    double xm, ym;
    // The epoch is in TT, which is GPS time plus 51.184 s. Feeding the mean pole back as the
    // actual pole cancels the pole tide, and the zero table removes ocean loading, leaving the
    // solid tide.
    mean_pole("IERS2010", 58849.0 + (10.0 + 51.184) / 86400.0, &xm, &ym);
    double zero[6][11] = {};

    double dx[3], want[3];
    tide_displace_itrs(58849, 10.0, kSta, sun, moon, c2t, loc, lat, lon, xm, ym, zero, dx);
    // GPS is TAI - 19 s, so UTC is 10 + 19 - 37 = -8 s, which borrows a day and becomes 86392 s.
    dehanttideinel(kSta, 2019, 12, 31, 86392.0 / 3600.0, kSun, kMoon, want);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(dx[i], want[i], 1e-12) << i;

    // An hour off in the UTC epoch would show.
    double other[3];
    dehanttideinel(kSta, 2019, 12, 31, 86392.0 / 3600.0 - 1.0, kSun, kMoon, other);
    EXPECT_GT(std::fabs(other[0] - want[0]) + std::fabs(other[1] - want[1]), 1e-5);

    // The celestial form is the same vector rotated.
    double cel[3], rot[3];
    tide_displace(58849, 10.0, kSta, sun, moon, c2t, loc, lat, lon, xm, ym, zero, cel);
    mul(c2t, dx, rot);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(cel[i], rot[i], 1e-12) << i;
}

TEST(TideDisplace, PoleTideAboutTheMeanPole) {
    ScopedTestTaiutc leap;
    struct Case {
        double latDeg, lonDeg, dxp, dyp;  // pole offset from the mean pole, arcsec
        double e, n, u;                   // expected, mm
    };
    // In the first row colatitude is 45 degrees and longitude 0, so up is -33 * sin(90 deg) * 0.1
    // = -3.3 mm while east and north vanish. The last row has no offset and must give no
    // difference.
    const Case cases[] = {
        {45, 0, 0.1, 0, 0, 0, -3.3},
        {0, 90, 0, 0.1, 0, 0.9, 0},
        {30, 0, 0.2, 0, 0, -0.9, -33 * std::sin(120 * kPi / 180) * 0.2},
        {60, 90, 0.1, 0, 9 * std::cos(30 * kPi / 180) * 0.1, 0, 0},
        {-45, 180, 0, 0, 0, 0, 0},
    };
    double c2t[3][3], sun[3], moon[3];
    make_c2t(c2t);
    mul(c2t, kSun, sun);
    mul(c2t, kMoon, moon);
    double zero[6][11] = {};
    int mjd = 58849;
    double sec = 43200.0;
    double xm, ym;
    mean_pole("IERS2010", mjd + (sec + 51.184) / 86400.0, &xm, &ym);
    for (const auto& c : cases) {
        double lat = c.latDeg * kPi / 180, lon = c.lonDeg * kPi / 180, loc[3][3];
        enu2xyz(lat, lon, loc);
        double base[3], dx[3];
        // Between the two calls nothing but the pole changes, so the solid tide of kSta cancels
        // even though lat and lon describe another place.
        tide_displace_itrs(mjd, sec, kSta, sun, moon, c2t, loc, lat, lon, xm, ym, zero, base);
        tide_displace_itrs(mjd, sec, kSta, sun, moon, c2t, loc, lat, lon, xm + c.dxp, ym + c.dyp, zero, dx);
        double enu[3] = {c.e * 1e-3, c.n * 1e-3, c.u * 1e-3}, want[3];
        mul(loc, enu, want);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(dx[i] - base[i], want[i], 1e-12) << c.latDeg << "," << c.lonDeg << " " << i;
    }
}

TEST(TideDisplace, OceanLoadingAtTheUtcEpochInTheLocalFrame) {
    ScopedTestTaiutc leap;
    // A loading table with phases in radians.
    const double deg[6][11] = {
        {.00352, .00123, .00080, .00032, .00187, .00112, .00063, .00003, .00082, .00044, .00037},
        {.00144, .00035, .00035, .00008, .00053, .00049, .00018, .00009, .00012, .00005, .00006},
        {.00086, .00023, .00023, .00006, .00029, .00028, .00010, .00007, .00004, .00002, .00001},
        {-64.7, -52.0, -96.2, -55.2, -58.8, -151.4, -65.6, -138.1, 8.4, 5.2, 2.1},
        {85.5, 114.5, 56.5, 113.6, 99.4, 19.1, 94.1, -10.4, -167.4, -170.0, -177.7},
        {109.5, 147.0, 92.7, 148.8, 50.5, -55.1, 36.4, -170.4, -15.0, 2.3, 5.2},
    };
    double table[6][11], zero[6][11] = {};
    // Rows 0 to 2 are amplitudes and stay as they are; rows 3 to 5 are phases and go from degrees
    // to radians.
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 11; ++c) table[r][c] = r < 3 ? deg[r][c] : deg[r][c] * kPi / 180;
    double c2t[3][3], sun[3], moon[3], loc[3][3];
    make_c2t(c2t);
    mul(c2t, kSun, sun);
    mul(c2t, kMoon, moon);
    double lat = 57.3958 * kPi / 180, lon = 11.9264 * kPi / 180;
    enu2xyz(lat, lon, loc);
    double base[3], dx[3];
    // The pole need not be the mean pole here: its tide is the same in both calls and drops out of
    // the difference.
    tide_displace_itrs(58849, 10.0, kSta, sun, moon, c2t, loc, lat, lon, 0.1, 0.3, zero, base);
    tide_displace_itrs(58849, 10.0, kSta, sun, moon, c2t, loc, lat, lon, 0.1, 0.3, table, dx);
    double enu[3], want[3];
    hardisp(58848, 86392.0, table, 1, 0.0, enu);
    mul(loc, enu, want);
    double size = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(dx[i] - base[i], want[i], 1e-15) << i;
        size += std::fabs(want[i]);
    }
    // Keeps the comparison from passing merely because both sides are zero.
    EXPECT_GT(size, 1e-4);
}

}  // namespace
