// The Gauss-Krueger projection against PROJ's transverse Mercator, run as a
// child process.
#include "Del.h"
#include "test_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace felmar {
namespace {

// Transverse Mercator of the installed cartographic library, fed the same
// radians (degrees scaled by the short value of pi), within 3 degrees of the
// meridian.
TEST(GaussTest, AgreesWithCartographicLibrary) {
    REQUIRE_TOOL(testsupport::Run("command -v proj >/dev/null").status == 0, "proj (proj-bin)");
    DEL d;
    const double e2 = FirstEccentricitySquared(), a = kSemiMajor;
    const double k = kPi / M_PI;  // degrees the library must see to get our radians
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> lat(-60, 70), dl(-3, 3);
    testsupport::TempDir tmp;
    for (int L0 : {0, 108, -75}) {
        SCOPED_TRACE(L0);
        std::vector<std::array<double, 4>> pts;  // B, L, x, y
        std::ostringstream in;
        in.precision(17);
        for (int i = 0; i < 200; ++i) {
            const double B = lat(rng), L = L0 + dl(rng);
            double x, y;
            d.bl2Gaussxy(kPi * B / 180, kPi * L / 180, x, y, kPi * L0 / 180, e2, a, 0);
            pts.push_back({B, L, x, y});
            in << L * k << " " << B * k << "\n";
        }
        const std::string f = tmp.str() + "/in.txt";
        std::ofstream(f) << in.str();
        std::ostringstream cmd;
        cmd.precision(17);
        cmd << "proj -f %.6f +proj=tmerc +lon_0=" << L0 * k << " +lat_0=0 +k=1 +x_0=500000 +y_0=0"
            << " +a=6378137 +es=" << e2 << " '" << f << "'";
        auto r = testsupport::Run(cmd.str());
        ASSERT_EQ(r.status, 0) << r.out;
        std::istringstream os(r.out);
        double worst = 0;
        for (const auto& p : pts) {
            double east = 0, north = 0;
            ASSERT_TRUE(os >> east >> north);
            worst = std::max({worst, std::fabs(east - p[3]), std::fabs(north - p[2])});
        }
        EXPECT_LT(worst, 0.005);
        RecordProperty("worst_m_" + std::to_string(L0), std::to_string(worst));
    }
}

}  // namespace
}  // namespace felmar
