// Triangulation: small configurations, the empty-circle property, and an
// independent triangulator on random sets when one is installed.
#include "Delaunay.h"
#include "test_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace felmar {
namespace {

using V = Vector2<double>;
using Tri = std::array<int, 3>;

// Index triples (sorted, as a set) of a triangle list over distinct points.
std::set<Tri> IndexTriples(const std::vector<Triangle<double>>& tris, const std::vector<V>& pts) {
    std::map<std::pair<double, double>, int> idx;
    for (size_t i = 0; i < pts.size(); ++i) idx[{pts[i].x, pts[i].y}] = static_cast<int>(i);
    std::set<Tri> out;
    for (const auto& t : tris) {
        Tri r{idx.at({t.p1.x, t.p1.y}), idx.at({t.p2.x, t.p2.y}), idx.at({t.p3.x, t.p3.y})};
        std::sort(r.begin(), r.end());
        out.insert(r);
    }
    return out;
}

// Signed distance of p from the circumcircle of (a, b, c), negative inside,
// in extended precision relative to the centre.
long double CircleMargin(const V& a, const V& b, const V& c, const V& p) {
    const long double ax = a.x, ay = a.y;
    const long double bx = b.x - ax, by = b.y - ay, cx = c.x - ax, cy = c.y - ay;
    const long double d = 2 * (bx * cy - by * cx);
    const long double ux = (cy * (bx * bx + by * by) - by * (cx * cx + cy * cy)) / d;
    const long double uy = (bx * (cx * cx + cy * cy) - cx * (bx * bx + by * by)) / d;
    const long double r = std::sqrt(ux * ux + uy * uy);
    const long double px = p.x - ax - ux, py = p.y - ay - uy;
    return std::sqrt(px * px + py * py) - r;
}

V CircleCentre(const V& a, const V& b, const V& c) {
    const long double bx = b.x - a.x, by = b.y - a.y, cx = c.x - a.x, cy = c.y - a.y;
    const long double d = 2 * (bx * cy - by * cx);
    const long double ux = (cy * (bx * bx + by * by) - by * (cx * cx + cy * cy)) / d;
    const long double uy = (bx * (cx * cx + cy * cy) - cx * (bx * bx + by * by)) / d;
    return V(static_cast<double>(a.x + ux), static_cast<double>(a.y + uy));
}

std::vector<V> RandomDisk(std::mt19937_64& rng, int n, double cx, double cy, double radius) {
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<V> pts;
    while (static_cast<int>(pts.size()) < n) {
        double dx = u(rng), dy = u(rng);
        if (dx * dx + dy * dy > 1) continue;
        pts.emplace_back(std::round(cx + dx * radius), std::round(cy + dy * radius));
    }
    return pts;
}

TEST(DelaunayTest, SmallConfigurations) {
    struct Case {
        const char* name;
        std::vector<V> pts;
        size_t triangles;
        size_t edges;
    };
    const Case cases[] = {
        {"one vertex", {{3300000, 500000}}, 0, 0},
        {"two vertices", {{3300000, 500000}, {3301000, 502000}}, 0, 0},
        {"three vertices", {{3300000, 500000}, {3301000, 502000}, {3305000, 499000}}, 1, 3},
        {"square plus centre",
         {{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}, {500, 500}}, 4, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Delaunay<double> d;
        const auto& tris = d.triangulate(c.pts);
        EXPECT_EQ(tris.size(), c.triangles);
        EXPECT_EQ(d.getEdges().size(), c.edges);
        // Every corner is an input point: no super-triangle corner survives.
        for (const auto& t : tris)
            for (const V* p : {&t.p1, &t.p2, &t.p3})
                EXPECT_NE(std::find(c.pts.begin(), c.pts.end(), *p), c.pts.end());
    }
}

TEST(DelaunayTest, ThreeVerticesKeepInsertionOrderOfEdges) {
    const std::vector<V> pts{{0, 0}, {1000, 0}, {0, 1000}};
    Delaunay<double> d;
    const auto& tris = d.triangulate(pts);
    ASSERT_EQ(tris.size(), 1u);
    const auto& e = d.getEdges();
    ASSERT_EQ(e.size(), 3u);
    // The edges are the triangle's e1, e2, e3, all distinct and covering its sides.
    EXPECT_EQ(e[0], tris[0].e1);
    EXPECT_EQ(e[1], tris[0].e2);
    EXPECT_EQ(e[2], tris[0].e3);
    EXPECT_EQ(IndexTriples(tris, pts), (std::set<Tri>{{0, 1, 2}}));
}

TEST(DelaunayTest, DegenerateCircumcircle) {
    // Collinear corners: a zero denominator with a non-zero numerator puts the
    // centre at infinity and every point passes; 0/0 gives NaN and every point fails.
    const Triangle<double> line({0, 0}, {100, 100}, {200, 200});
    EXPECT_TRUE(line.circumCircleContains({5000, -7000}));
    EXPECT_TRUE(line.circumCircleContains({0, 0}));
    const Triangle<double> point({0, 0}, {0, 0}, {0, 0});
    EXPECT_FALSE(point.circumCircleContains({0, 0}));
    EXPECT_FALSE(point.circumCircleContains({1, 1}));

    const Triangle<double> right({0, 0}, {1000, 0}, {0, 1000});
    EXPECT_TRUE(right.circumCircleContains({500, 500}));
    EXPECT_TRUE(right.circumCircleContains({1000, 1000}));  // on the circle
    EXPECT_FALSE(right.circumCircleContains({1100, 1100}));
    EXPECT_FALSE(right.circumCircleContains({-300, -300}));
}

TEST(DelaunayTest, EdgeEqualityIgnoresDirectionAndCopiesStartUnmarked) {
    Edge<double> a({1, 2}, {3, 4});
    Edge<double> b({3, 4}, {1, 2});
    Edge<double> c({1, 2}, {3, 5});
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a == c);
    a.isBad = true;
    Edge<double> copy(a);
    EXPECT_FALSE(copy.isBad);
}

TEST(DelaunayTest, CollinearAndRepeatedVerticesDoNotBreakTheRun) {
    const std::vector<V> collinear{{0, 0}, {100, 100}, {200, 200}, {300, 300}};
    Delaunay<double> d1;
    const auto& t1 = d1.triangulate(collinear);
    for (const auto& t : t1)
        for (const V* p : {&t.p1, &t.p2, &t.p3})
            EXPECT_NE(std::find(collinear.begin(), collinear.end(), *p), collinear.end());

    // A repeated vertex is inserted again, not merged, and the rest still triangulates.
    const std::vector<V> repeated{{0, 0}, {1000, 0}, {0, 1000}, {1000, 0}, {900, 1200}};
    Delaunay<double> d2;
    const auto& t2 = d2.triangulate(repeated);
    EXPECT_FALSE(t2.empty());
    const auto& e2 = d2.getEdges();
    for (size_t i = 0; i < e2.size(); ++i)
        for (size_t j = i + 1; j < e2.size(); ++j) EXPECT_FALSE(e2[i] == e2[j]) << i << " " << j;
}

// Structure on random sets: edges are unique and are exactly the triangle
// sides, every triangle has a positive area and the count fits Euler's
// formula. In a local frame no input point lies clearly inside a triangle's
// circumcircle. At Gauss-plane size (3e6 m) the squared norms held in single
// precision move the circle centres by tens of metres, so there only the
// structure is checked.
TEST(DelaunayTest, RandomSetsAreTriangulationsAndLocallyDelaunay) {
    std::mt19937_64 rng(20240611);
    for (int set = 0; set < 20; ++set) {
        SCOPED_TRACE(set);
        const bool local = set % 2 == 0;
        const auto pts = local ? RandomDisk(rng, 40 + set * 3, 0, 0, 50000)
                               : RandomDisk(rng, 40 + set * 3, 3300000, 500000, 60000);
        Delaunay<double> d;
        const auto& tris = d.triangulate(pts);
        ASSERT_FALSE(tris.empty());
        std::set<std::pair<std::pair<double, double>, std::pair<double, double>>> sides;
        for (const auto& t : tris) {
            const long double area = (static_cast<long double>(t.p2.x) - t.p1.x) * (t.p3.y - t.p1.y) -
                                     (static_cast<long double>(t.p3.x) - t.p1.x) * (t.p2.y - t.p1.y);
            EXPECT_NE(area, 0);
            for (const Edge<double>* e : {&t.e1, &t.e2, &t.e3}) {
                auto a = std::make_pair(e->p1.x, e->p1.y), b = std::make_pair(e->p2.x, e->p2.y);
                if (b < a) std::swap(a, b);
                sides.insert({a, b});
            }
            if (!local) continue;
            for (const auto& p : pts) {
                if (t.containsVertex(p)) continue;
                EXPECT_GT(CircleMargin(t.p1, t.p2, t.p3, p), -2.0L);
            }
        }
        EXPECT_EQ(d.getEdges().size(), sides.size());
        // Euler: n points with h on the hull give 2n-2-h triangles.
        EXPECT_GE(tris.size(), pts.size() - 2);
        EXPECT_LE(tris.size(), 2 * pts.size() - 5);
    }
}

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
