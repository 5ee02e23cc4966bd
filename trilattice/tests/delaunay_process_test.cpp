// Triangulation against an independent triangulator (qhull's qdelaunay), run
// as a child process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "Delaunay.h"
#include "delaunay_support.h"
#include "test_services.h"

namespace felmar {
namespace {

using namespace deltest;

// The independent triangulator, when installed, must give the same triangles
// on well-conditioned sets (no fourth point within a few metres of a circle).
TEST(DelaunayTest, AgreesWithIndependentTriangulator) {
    REQUIRE_TOOL(testsupport::Run("command -v qdelaunay >/dev/null").status == 0, "qdelaunay (qhull-bin)");
    testsupport::TempDir tmp;
    std::mt19937_64 rng(77);
    int compared = 0, dropped = 0;
    for (int set = 0; set < 25; ++set) {
        const auto pts = RandomDisk(rng, 30 + set * 4, 0, 0, 80000);
        const std::string in = tmp.str() + "/pts.txt";
        {
            std::ofstream f(in);
            f.precision(17);
            f << "2\n" << pts.size() << "\n";
            for (const auto& p : pts) f << p.x << " " << p.y << "\n";
        }
        auto r = testsupport::Run("qdelaunay Qt i < '" + in + "'");
        ASSERT_EQ(r.status, 0) << r.out;
        std::istringstream is(r.out);
        size_t n = 0;
        is >> n;
        std::set<Tri> ref;
        for (size_t i = 0; i < n; ++i) {
            Tri t{};
            is >> t[0] >> t[1] >> t[2];
            std::sort(t.begin(), t.end());
            ref.insert(t);
        }
        ASSERT_EQ(ref.size(), n);
        // Skip sets where a point lies near another triangle's circle: there
        // single precision may legitimately choose the other diagonal.
        bool wellConditioned = true;
        for (const auto& t : ref)
            for (size_t k = 0; k < pts.size() && wellConditioned; ++k)
                if (static_cast<int>(k) != t[0] && static_cast<int>(k) != t[1] &&
                    static_cast<int>(k) != t[2] &&
                    std::fabs(CircleMargin(pts[t[0]], pts[t[1]], pts[t[2]], pts[k])) < 5)
                    wellConditioned = false;
        if (!wellConditioned) continue;
        Delaunay<double> d;
        const auto mine = IndexTriples(d.triangulate(pts), pts);
        // Every triangle found is the reference's. The reference may have more:
        // thin triangles on the hull whose circumcircle is so large that it
        // reaches a corner of the finite super-triangle, which the method then
        // drops with that corner.
        std::ostringstream extra;
        for (const auto& t : mine)
            if (!ref.count(t)) extra << " " << t[0] << "," << t[1] << "," << t[2];
        EXPECT_EQ(extra.str(), "") << "set " << set;
        std::map<std::pair<int, int>, int> sideUse;
        for (const auto& t : ref) {
            ++sideUse[{t[0], t[1]}];
            ++sideUse[{t[1], t[2]}];
            ++sideUse[{t[0], t[2]}];
        }
        for (const auto& t : ref) {
            if (mine.count(t)) continue;
            const bool onHull = sideUse[{t[0], t[1]}] == 1 || sideUse[{t[1], t[2]}] == 1 ||
                                sideUse[{t[0], t[2]}] == 1;
            EXPECT_TRUE(onHull) << "set " << set << " interior triangle missing";
            const long double radius = -CircleMargin(pts[t[0]], pts[t[1]], pts[t[2]],
                                                     CircleCentre(pts[t[0]], pts[t[1]], pts[t[2]]));
            EXPECT_GT(radius, 4 * 80000.0L) << "set " << set;  // twice the set's width
            ++dropped;
        }
        ++compared;
    }
    EXPECT_GE(compared, 10);
    RecordProperty("hull_triangles_dropped", dropped);
}

}  // namespace
}  // namespace felmar
