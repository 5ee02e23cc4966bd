// Geodetic to Cartesian coordinates against PROJ's cs2cs, run as a child
// process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Config/Utils/Coordinates.h"
#include "test_services.h"

using namespace felmar;

namespace {

constexpr double D2R = M_PI / 180.0;

TEST(Coordinates, AgreesWithProjWhenInstalled) {
    // Skipped when the program is missing; a second check below covers a cs2cs that runs but gives
    // no three numbers.
    REQUIRE_TOOL(std::system("command -v cs2cs >/dev/null 2>&1") == 0, "cs2cs (proj-bin)");
    struct Case {
        double lat, lon, h;
    } cases[] = {{30.5, 114.3, 25.0}, {-33.9, 151.2, 50.0}, {52.0, -1.5, 120.0}, {0.5, -179.5, 3000.0}};
    for (auto c : cases) {
        char cmd[256];
        // %%.6f reaches cs2cs as %.6f. The input is latitude, longitude and height, with angles in
        // degrees, while blhxyz takes radians.
        std::snprintf(cmd, sizeof(cmd), "echo '%.10f %.10f %.4f' | cs2cs -f %%.6f EPSG:4979 EPSG:4978 2>/dev/null",
                      c.lat, c.lon, c.h);
        FILE* p = popen(cmd, "r");
        ASSERT_NE(p, nullptr);
        double X, Y, Z;
        int n = std::fscanf(p, "%lf %lf %lf", &X, &Y, &Z);
        pclose(p);
        REQUIRE_TOOL(n == 3, "cs2cs's EPSG database");
        double blh[3] = {c.lat * D2R, c.lon * D2R, c.h}, xyz[3];
        blhxyz(blh, 0, 0, xyz);
        EXPECT_NEAR(xyz[0], X, 1e-3);
        EXPECT_NEAR(xyz[1], Y, 1e-3);
        EXPECT_NEAR(xyz[2], Z, 1e-3);
        double ref[3] = {X, Y, Z}, back[3];
        xyzblh(ref, 1.0, 0, 0, 0, 0, 0, back);
        // One millimetre on a radius of about 6.4e6 m is an angle of some 1.6e-10 rad.
        EXPECT_NEAR(back[0], blh[0], 1e-3 / 6.4e6);
        // The longitudes may differ by a full turn, such as -1.5 against 358.5 degrees; remainder
        // folds that to zero.
        EXPECT_NEAR(std::remainder(back[1] - blh[1], 2 * M_PI), 0.0, 1e-3 / 6.4e6);
        EXPECT_NEAR(back[2], c.h, 1e-3);
    }
}

}  // namespace
