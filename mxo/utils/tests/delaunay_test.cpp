/*
 * Checks triangulation on small hand-made inputs, then on 60 random points through properties that
 * hold for a correct result. Triangulate returns triangles and edges together, and the tests
 * compare the two lists with each other as well as with expected counts.
 */
#include "utils/Delaunay.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <map>
#include <set>

#include "delaunay_support.h"

using namespace utils;
using namespace deltest;

namespace {

TEST(Delaunay, SmallCases) {
  struct Case {
    const char* name;
    std::vector<VertexType> pts;
    size_t tris, edges;
  } cases[] = {
      {"empty", {}, 0, 0},
      {"one", {{1, 1}}, 0, 0},
      {"two", {{0, 0}, {3, 4}}, 0, 0},
      {"same", {{2, 2}, {2, 2}, {2, 2}}, 0, 0},
      {"collinear", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 0, 0},
      {"triangle", {{0, 0}, {4, 0}, {0, 3}}, 1, 3},
      {"square", {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, 2, 5},
      {"square+centre", {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5, 0.5}}, 4, 8},
  };
  for (auto& c : cases) {
    auto [tris, edges] = Triangulate(c.pts);
    EXPECT_EQ(tris.size(), c.tris) << c.name;
    EXPECT_EQ(edges.size(), c.edges) << c.name;
    // EdgeSet drops direction, so an edge listed twice, even reversed, would make the set smaller
    // than the list.
    EXPECT_EQ(EdgeSet(edges).size(), edges.size()) << c.name;  // each edge once
  }
}

TEST(Delaunay, CircleAndEdgeOrientation) {
  Triangle t({0, 0}, {2, 0}, {0, 2});
  // The centre is (1, 1) and the squared radius 2; (2, 2) is at squared distance 2, so the border
  // counts as inside.
  EXPECT_TRUE(t.CircumCircleContains(2, 2));  // exactly on the circle
  EXPECT_TRUE(t.CircumCircleContains(1, 1));
  EXPECT_FALSE(t.CircumCircleContains(2.01, 2.01));
  // Three points on a line have no circumcircle, so even a corner is reported as outside.
  Triangle flat({0, 0}, {1, 0}, {2, 0});
  EXPECT_FALSE(flat.CircumCircleContains(1, 0));

  // the shared diagonal of the square keeps the orientation of its later occurrence
  auto [tris, edges] = Triangulate({{0, 0}, {1, 0}, {0, 1}, {1, 1}});
  ASSERT_EQ(tris.size(), 2u);
  std::vector<EdgeType> all;
  for (auto& tr : tris)
    for (auto* e : {&tr.E1, &tr.E2, &tr.E3}) all.push_back(*e);
  for (auto& e : edges) {
    int last = -1;
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].SameAs(e)) last = int(i);
    ASSERT_GE(last, 0);
    EXPECT_TRUE(all[size_t(last)].V1 == e.V1 && all[size_t(last)].V2 == e.V2);
  }

  std::vector<Triangle> lst{Triangle({0, 0}, {1, 0}, {0, 1}), Triangle({5, 5}, {1, 0}, {0, 1}),
                            Triangle({1, 1}, {2, 1}, {1, 2})};
  // One matching corner is enough: the second triangle goes because of (5, 5), and the third moves
  // up to index 1.
  Remove_Tc(lst, 5, 5, 9, 9, 8, 8);
  ASSERT_EQ(lst.size(), 2u);
  EXPECT_EQ(lst[1].P1.X, 1);
}

TEST(Delaunay, EmptyCircumcircles) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> d(0, 1000);
  std::vector<VertexType> pts;
  for (int i = 0; i < 60; ++i) pts.push_back({d(rng), d(rng)});
  auto [tris, edges] = Triangulate(pts);
  // Euler for a triangulated point set: E = 3n - 3 - h, T = 2n - 2 - h
  // a triangulated region with every point as a vertex has E - T = n - 1
  EXPECT_EQ(edges.size() - tris.size(), pts.size() - 1);
  for (auto& t : tris)
    for (auto& p : pts) {
      // A triangle's corners lie on its own circle, which counts as contained, so they must be
      // left out.
      if (p == t.P1 || p == t.P2 || p == t.P3) continue;
      EXPECT_FALSE(t.CircumCircleContains(p.X, p.Y));
    }
}

}  // namespace
