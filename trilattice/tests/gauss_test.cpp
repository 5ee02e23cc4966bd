// Rounding helpers, station-line columns, central meridian, meridian arc and
// the Gauss-Krueger projection.
#include "Del.h"
#include "test_services.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

namespace felmar {
namespace {

TEST(GaussTest, NinRoundsHalvesAwayFromZero) {
    struct Case {
        double in;
        int out;
    };
    const Case cases[] = {
        {0.0, 0},        {-0.0, 0},     {0.5, 1},     {-0.5, -1},   {1.49, 1},
        {-1.49, -1},     {2.5, 3},      {-2.5, -3},   {35.5, 36},   {-35.5, -36},
        {33049.99, 33050}, {-0.4999, 0},
        // outside the 32-bit range: saturates instead of undefined conversion
        {1e300, std::numeric_limits<int>::max()},
        {-1e300, std::numeric_limits<int>::min()},
        {std::nan(""), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(nin(c.in), c.out) << c.in;
    EXPECT_EQ(sig(1, 0.0), -1);
    EXPECT_EQ(sig(1, 2.0), 1);
    EXPECT_EQ(sig(3, -2.0), -3);
}

TEST(GaussTest, StationLineColumns) {
    struct Case {
        const char* line;
        const char* name;
        double B;
        double L;
    };
    const Case cases[] = {
        {"AAAA 29.7605 106.6227", "AAAA", 29.7605, 106.6227},
        {"BBBB  29.760 106.6227 trailing text", "BBBB", 29.76, 106.6227},
        // B stops after seven characters, L after eight
        {"CCCC 29.76051106.62274999", "CCCC", 29.7605, 106.6227},
        {"DDDD 29.7605x106.6227x", "DDDD", 29.7605, 106.6227},
        {"", "", 0, 0},
        {"EE", "EE", 0, 0},
        {"FFFF 12.5", "FFFF", 12.5, 0},
        {"GGGG 12.5    106.5", "GGGG", 12.5, 106.5},
        // character 12 is not part of either field
        {"KKKK -12.25 -106.12", "KKKK", -12.25, 106.12},
        {"HHHH abcdefg nothing!", "HHHH", 0, 0},
        {"IIII -12.25  -106.12", "IIII", -12.25, -106.12},
        {"JJJJJJJ 1.0 2.0", "JJJJ", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const PointPP p = ParseStationLine(c.line);
        EXPECT_STREQ(p.name, c.name);
        EXPECT_DOUBLE_EQ(p.B, c.B);
        EXPECT_DOUBLE_EQ(p.L, c.L);
    }
}

TEST(GaussTest, CentralMeridianFollowsMeanLongitude) {
    auto at = [](std::initializer_list<double> lons) {
        std::vector<PointPP> v;
        for (double l : lons) {
            PointPP p;
            p.L = l;
            v.push_back(p);
        }
        return CentralMeridian(v);
    };
    EXPECT_EQ(at({106.4}), 105);
    EXPECT_EQ(at({106.6}), 108);
    EXPECT_EQ(at({106.4, 106.4}), 105);
    EXPECT_EQ(at({106.5}), 108);  // 35.5 itself
    EXPECT_EQ(at({105.0, 108.0}), 108);     // mean 35.5 over 3, halfway, away from zero
    EXPECT_EQ(at({-105.0, -108.0}), -108);  // and the mirror
    EXPECT_EQ(at({-1.0}), 0);
    EXPECT_EQ(at({120.0, 0.0}), 60);  // a blank line's 0 pulls toward 0
    EXPECT_EQ(at({}), 108);           // no station: the zone of the fixed Grid point
}

// GRS80 as published: e^2 = 0.00669438002290, and f = 1/298.257222101 gives
// the same through e^2 = f(2 - f). The code derives e^2 from the semi-minor
// axis rounded to 0.01 mm, which may move it by 2 b db / a^2.
TEST(GaussTest, EccentricityConstant) {
    const double published = 0.00669438002290, f = 1 / 298.257222101;
    const double tolerance = 2 * kSemiMinor * 0.5e-5 / (kSemiMajor * kSemiMajor);  // about 7.8e-13
    EXPECT_NEAR(f * (2 - f), published, 1e-14);
    EXPECT_NEAR(FirstEccentricitySquared(), published, tolerance);
    EXPECT_NEAR(kSemiMinor, kSemiMajor * (1 - f), 0.5e-5);
}

// The series must match the meridian arc integrated numerically.
TEST(GaussTest, MeridianArcMatchesIntegral) {
    DEL d;
    const double e2 = FirstEccentricitySquared(), a = kSemiMajor;
    EXPECT_EQ(d.GetX(0, e2, a), 0.0L);
    for (double deg : {5.0, 29.7605, 45.0, 60.0, 80.0}) {
        const long double phi = deg * M_PI / 180;
        const int n = 20000;  // Simpson
        long double sum = 0;
        for (int i = 0; i <= n; ++i) {
            const long double f = phi * i / n;
            const long double s = std::sin(f);
            const long double m = a * (1 - e2) / powl(1 - e2 * s * s, 1.5L);
            sum += m * (i == 0 || i == n ? 1 : (i % 2 ? 4 : 2));
        }
        const long double arc = sum * phi / n / 3;
        EXPECT_NEAR(static_cast<double>(d.GetX(static_cast<double>(phi), e2, a)),
                    static_cast<double>(arc), 1e-3)
            << deg;
    }
}

TEST(GaussTest, ProjectionShapeOnAndAroundTheCentralMeridian) {
    DEL d;
    const double e2 = FirstEccentricitySquared(), a = kSemiMajor;
    const double L0 = kPi * 108 / 180;
    double x = 0, y = 0;
    for (double B : {0.0, 20.0, 29.7605, 45.0}) {
        SCOPED_TRACE(B);
        const double phi = kPi * B / 180;
        EXPECT_EQ(d.bl2Gaussxy(phi, L0, x, y, L0, e2, a, 0), 1);
        EXPECT_NEAR(y, 500000.0, 1e-9);
        EXPECT_NEAR(x, static_cast<double>(d.GetX(phi, e2, a)), 1e-6);
        // mirror symmetry across the meridian
        double xe, ye, xw, yw;
        d.bl2Gaussxy(phi, L0 + 0.02, xe, ye, L0, e2, a, 0);
        d.bl2Gaussxy(phi, L0 - 0.02, xw, yw, L0, e2, a, 0);
        EXPECT_NEAR(xe, xw, 1e-6);
        EXPECT_NEAR(ye - 500000, 500000 - yw, 1e-6);
        EXPECT_GT(ye, 500000 + 0.02 * 6300000 * std::cos(phi) * 0.99);
        if (B > 0) {
            EXPECT_GT(xe, x);  // northing grows away from the meridian in the north
        } else {
            EXPECT_NEAR(xe, 0, 1e-6);  // the equator maps onto x = 0
        }
    }
    // A raised projection surface lengthens the easting offset.
    double yh, xh;
    d.bl2Gaussxy(kPi * 30 / 180, L0 + 0.02, xh, yh, L0, e2, a, 1000);
    d.bl2Gaussxy(kPi * 30 / 180, L0 + 0.02, x, y, L0, e2, a, 0);
    EXPECT_GT(yh - 500000, y - 500000);
}

}  // namespace
}  // namespace felmar
