// Triangulation: small configurations and the empty-circle property.
#include "Delaunay.h"
#include "delaunay_support.h"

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

using namespace deltest;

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

}  // namespace
}  // namespace felmar
