// Gauss-Krueger projection on WGS84: central meridian, symmetry and the
// height scaling.
#include <gtest/gtest.h>

#include <cmath>

#include "Config/Utils/GaussProjection.h"

using namespace felmar;

namespace {

constexpr double D2R = M_PI / 180.0, A = 6378137.0, E2 = 0.006694379990141316;

TEST(GaussProjection, CentralMeridianGivesTheArc) {
    struct Case {
        double lat, x;
    } cases[] = {{0.0, 0.0}, {30.0, 3320113.40}, {-30.0, -3320113.40}};
    // On the central meridian the longitude difference is exactly zero, so y must equal the 500000
    // m false easting to the last bit, while x carries the meridian arc and has to agree with
    // GetX.
    for (auto c : cases) {
        double x, y;
        EXPECT_EQ(bl2Gaussxy(c.lat * D2R, 117.0 * D2R, &x, &y, 117.0 * D2R, E2, A, 0.0), 1);
        EXPECT_NEAR(x, c.x, 0.01) << c.lat;
        EXPECT_EQ(y, 500000.0) << c.lat;
        EXPECT_NEAR(x, static_cast<double>(GetX(c.lat * D2R, E2, A)), 1e-6);
    }
}

TEST(GaussProjection, EastWestSymmetricAndHeightScales) {
    const double B = 36.5 * D2R, L0 = 114.0 * D2R;
    double xe, ye, xw, yw;
    bl2Gaussxy(B, L0 + 1.2 * D2R, &xe, &ye, L0, E2, A, 0.0);
    bl2Gaussxy(B, L0 - 1.2 * D2R, &xw, &yw, L0, E2, A, 0.0);
    EXPECT_GT(ye, 500000.0);
    EXPECT_LT(yw, 500000.0);
    EXPECT_NEAR(xe, xw, 1e-9);
    EXPECT_NEAR(ye - 500000.0, 500000.0 - yw, 1e-9);
    // a raised ellipsoid scales both by about 1 + h/N
    const double h = 2000.0, N = A / std::sqrt(1 - E2 * std::sin(B) * std::sin(B));
    double xh, yh;
    bl2Gaussxy(B, L0 + 1.2 * D2R, &xh, &yh, L0, E2, A, h);
    // At this latitude N is about 6385704 m and h/N about 3.13e-4, so a tolerance of 2e-5 is still
    // tight enough to notice a missing height term.
    EXPECT_NEAR(xh / xe, 1 + h / N, 2e-5);
    // The false easting does not scale with height, so it is taken off before the ratio.
    EXPECT_NEAR((yh - 500000.0) / (ye - 500000.0), 1 + h / N, 2e-5);
}

}  // namespace
