// The baseline network's plane and geodetic conversions against PROJ's
// cs2cs, run as a child process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ornis/qrv/vrs3/QrvVrsBaseline.h"
#include "test_services.h"

namespace {

// cs2cs on one input line; false when it gave no two numbers
bool Proj(const char* from, const char* to, const char* in, double& a, double& b) {
  // The command line is built in a fixed buffer, which the short literal projections and one
  // coordinate line fit into.
  char cmd[512];
  // The doubled percent sign leaves %.10f for cs2cs, so it prints ten decimals. The input is
  // quoted to stay one line, while the projections stay unquoted so that the shell splits them
  // into separate parameters.
  std::snprintf(cmd, sizeof cmd, "echo '%s' | cs2cs -f %%.10f %s +to %s 2>/dev/null", in, from, to);
  FILE* p = popen(cmd, "r");
  if (!p) return false;
  // The third number cs2cs prints, the height, stays unread. Output that doesn't start with two
  // numbers gives n below 2.
  int n = std::fscanf(p, "%lf %lf", &a, &b);
  pclose(p);
  return n == 2;
}

// The points lie on both sides of the central meridian, on it (114.0) and south of the equator, at
// most 1.4 degrees out.
TEST(RegionBaselinesProj, GaussKruegerSeriesAgreesWithTransverseMercator) {
  REQUIRE_TOOL(std::system("command -v cs2cs >/dev/null 2>&1") == 0, "cs2cs (proj-bin)");
  struct {
    double lat, lng, l0, tol;
  } cases[] = {{30.3, 115.4, 114, 1e-3}, {30.3, 112.6, 114, 1e-3}, {45.8, 127.1, 126, 1e-3},
               {-33.9, 18.4, 18, 1e-3},  {22.5, 114.0, 114, 1e-3}, {39.9, 118.4, 117, 1e-3}};
  for (auto c : cases) {
    char to[256], in[64];
    // x_0 puts the 500000 m false easting into PROJ's result, so y must carry it too. With y_0=0 a
    // southern northing is negative.
    std::snprintf(to, sizeof to, "+proj=tmerc +lon_0=%.1f +x_0=500000 +y_0=0 +k=1 +ellps=GRS80", c.l0);
    // PROJ takes longitude before latitude here, the reverse of bl2Gaussxy.
    std::snprintf(in, sizeof in, "%.10f %.10f", c.lng, c.lat);
    double east, north;
    REQUIRE_TOOL(Proj("+proj=latlong +ellps=GRS80", to, in, east, north), "cs2cs projections");
    double x, y;
    qrvcomm::bl2Gaussxy(c.lat * M_PI / 180, c.lng * M_PI / 180, c.l0 * M_PI / 180, qrvcomm::kGaussE2,
                        qrvcomm::kGaussA, x, y);
    // x is the northing and y the easting, crosswise to PROJ's output order.
    EXPECT_NEAR(x, north, c.tol) << c.lat << " " << c.lng;
    EXPECT_NEAR(y, east, c.tol) << c.lat << " " << c.lng;
  }
}

TEST(RegionBaselinesProj, EarthCentredPositionsGiveTheGeodeticLatitudeAndLongitude) {
  REQUIRE_TOOL(std::system("command -v cs2cs >/dev/null 2>&1") == 0, "cs2cs (proj-bin)");
  // The third point has a negative latitude; the last lies on the zero meridian.
  const char* inputs[] = {"-2248562.160 5050353.299 3170398.735", "-2604839.000 4444165.000 3750324.000",
                          "5043395.000 2045560.000 -3481700.000", "1113194.908 0.000 6259542.961"};
  for (const char* in : inputs) {
    double lng, lat;
    REQUIRE_TOOL(Proj("+proj=geocent +ellps=WGS84", "+proj=latlong +ellps=WGS84", in, lng, lat),
                 "cs2cs projections");
    double X, Y, Z, B, L;
    ASSERT_EQ(std::sscanf(in, "%lf %lf %lf", &X, &Y, &Z), 3);
    qrvcomm::XyzToBL(X, Y, Z, B, L);
    // the degrees are made with the network's pi: back to true degrees
    const double k = qrvcomm::kGaussPi / M_PI;
    EXPECT_NEAR(B * k, lat, 1e-7) << in;
    EXPECT_NEAR(L * k, lng, 1e-7) << in;
    // At latitude 30 the shortened pi adds about 5e-7 degrees, well over the limit. Longitude
    // isn't checked this way because the last point's is 0, where the factor changes nothing.
    EXPECT_GT(std::fabs(B - lat), 1e-7) << "the factor 180 / 3.1415926 is kept: " << in;
  }
}

}  // namespace
