// Geodetic conversions against PROJ's cs2cs, run as a child process.
#include "gis/Geo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "test_services.h"

using namespace gis;

namespace {

TEST(Geodesy, AgreesWithProj) {
  REQUIRE_TOOL(std::system("command -v cs2cs >/dev/null 2>&1") == 0, "cs2cs (proj-bin)");
  struct Case {
    double lng, lat, h;
  } cases[] = {{114.47, 30.42, 50}, {-70.5, -33.4, 2500}, {12.1, 78.9, 0}};
  for (auto& c : cases) {
    char cmd[256];
    // Longitude is printed first, the order +proj=latlong reads, while Pos2Ecef takes latitude
    // first. The doubled %% leaves a single %.6f for cs2cs.
    std::snprintf(cmd, sizeof cmd,
                  "echo '%.10f %.10f %.4f' | cs2cs -f %%.6f +proj=latlong +datum=WGS84 +to +proj=geocent "
                  "+datum=WGS84 2>/dev/null",
                  c.lng, c.lat, c.h);
    FILE* p = popen(cmd, "r");
    ASSERT_NE(p, nullptr);
    double x, y, z;
    int n = std::fscanf(p, "%lf %lf %lf", &x, &y, &z);
    pclose(p);
    // x, y and z start without a value, so the count is checked before they are compared.
    REQUIRE_TOOL(n == 3, "cs2cs's EPSG database");
    Xyz e = Pos2Ecef(c.lat, c.lng, c.h);
    EXPECT_NEAR(e.X, x, 1e-3);
    EXPECT_NEAR(e.Y, y, 1e-3);
    EXPECT_NEAR(e.Z, z, 1e-3);
    // The inverse starts from PROJ's coordinates, not from e, so matching errors in both
    // directions cannot cancel.
    Llh back = EcefXyz2PosiLatLngH(x, y, z);
    EXPECT_NEAR(back.H, c.h, 1e-3);
  }
}

}  // namespace
