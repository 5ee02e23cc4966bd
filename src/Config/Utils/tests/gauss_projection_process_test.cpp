// Gauss-Krueger projection against PROJ's transverse Mercator (cs2cs, run
// as a child process): within 3 degrees of the central meridian.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Config/Utils/GaussProjection.h"
#include "test_services.h"

using namespace felmar;

namespace {

constexpr double D2R = M_PI / 180.0;

TEST(GaussProjection, AgreesWithProjWithinThreeDegrees) {
    // The shell's command -v returns 0 when cs2cs is on the path.
    REQUIRE_TOOL(std::system("command -v cs2cs >/dev/null 2>&1") == 0, "cs2cs (proj-bin)");
    const double lon0 = 117.0;
    int n = 0;
    double worst = 0.0;
    for (double lat : {-60.0, -23.4, 0.0, 12.5, 30.0, 45.7, 70.0})
        for (double dl : {-3.0, -1.7, -0.4, 0.0, 0.9, 2.2, 3.0}) {
            char cmd[320];
            // The doubled percent sign leaves %.6f for cs2cs itself. Input is longitude first,
            // then latitude, both in degrees.
            std::snprintf(cmd, sizeof(cmd),
                          "echo '%.10f %.10f' | cs2cs -f %%.6f +proj=longlat +ellps=WGS84 +to +proj=tmerc "
                          "+lon_0=%.1f +k=1 +x_0=500000 +y_0=0 +ellps=WGS84 2>/dev/null",
                          lon0 + dl, lat, lon0);
            FILE* p = popen(cmd, "r");
            ASSERT_NE(p, nullptr);
            double E, N;
            const int got = std::fscanf(p, "%lf %lf", &E, &N);
            // Closing the pipe before the assertion keeps a failed read from leaving the child
            // process behind; E and N are used only after both were read.
            pclose(p);
            ASSERT_EQ(got, 2) << cmd;
            double x, y;
            // This function takes latitude first, in radians, and returns northing in x and
            // easting in y, so x is compared with N. The easting includes the 500000 m offset
            // given to cs2cs.
            bl2Gaussxy(lat * D2R, (lon0 + dl) * D2R, &x, &y, lon0 * D2R, 0.006694379990141316, 6378137.0, 0.0);
            EXPECT_NEAR(x, N, 1e-3) << lat << " " << dl;
            EXPECT_NEAR(y, E, 1e-3) << lat << " " << dl;
            worst = std::fmax(worst, std::fmax(std::fabs(x - N), std::fabs(y - E)));
            n++;
        }
    std::printf("%d points, worst difference %.6f m\n", n, worst);
}

}  // namespace
