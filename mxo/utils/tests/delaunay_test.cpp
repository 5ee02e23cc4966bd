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

#include "test_services.h"

using namespace utils;

namespace {

using Key = std::pair<std::pair<double, double>, std::pair<double, double>>;
Key EdgeKey(const VertexType& a, const VertexType& b) {
  auto p = std::make_pair(a.X, a.Y), q = std::make_pair(b.X, b.Y);
  return p < q ? Key{p, q} : Key{q, p};
}

std::set<Key> EdgeSet(const std::vector<EdgeType>& e) {
  std::set<Key> s;
  for (auto& x : e) s.insert(EdgeKey(x.V1, x.V2));
  return s;
}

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
    EXPECT_EQ(EdgeSet(edges).size(), edges.size()) << c.name;  // each edge once
  }
}

TEST(Delaunay, CircleAndEdgeOrientation) {
  Triangle t({0, 0}, {2, 0}, {0, 2});
  EXPECT_TRUE(t.CircumCircleContains(2, 2));  // exactly on the circle
  EXPECT_TRUE(t.CircumCircleContains(1, 1));
  EXPECT_FALSE(t.CircumCircleContains(2.01, 2.01));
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
      if (p == t.P1 || p == t.P2 || p == t.P3) continue;
      EXPECT_FALSE(t.CircumCircleContains(p.X, p.Y));
    }
}

TEST(Delaunay, AgreesWithQhull) {
  REQUIRE_TOOL(std::system("command -v qdelaunay >/dev/null 2>&1") == 0, "qdelaunay (qhull-bin)");
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-5000, 5000);
    std::vector<VertexType> pts;
    for (int i = 0; i < 40; ++i) pts.push_back({std::round(d(rng) * 100) / 100, std::round(d(rng) * 100) / 100});
    std::string in = "2\n" + std::to_string(pts.size()) + "\n";
    char line[64];
    for (auto& p : pts) {
      std::snprintf(line, sizeof line, "%.2f %.2f\n", p.X, p.Y);
      in += line;
    }
    char path[] = "/tmp/delaunay_in_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, in.data(), in.size()), ssize_t(in.size()));
    close(fd);
    std::string cmd = std::string("qdelaunay i Qt < ") + path + " 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    int n = 0;
    std::map<Key, int> ref;  // edge -> number of triangles holding it
    if (std::fscanf(f, "%d", &n) == 1)
      for (int i = 0; i < n; ++i) {
        int a, b, c;
        if (std::fscanf(f, "%d %d %d", &a, &b, &c) != 3) break;
        ++ref[EdgeKey(pts[size_t(a)], pts[size_t(b)])];
        ++ref[EdgeKey(pts[size_t(b)], pts[size_t(c)])];
        ++ref[EdgeKey(pts[size_t(c)], pts[size_t(a)])];
      }
    pclose(f);
    unlink(path);
    REQUIRE_TOOL(!ref.empty(), "an answer of qdelaunay");
    auto [tris, edges] = Triangulate(pts);
    // Every edge is a Delaunay edge. The finite enclosing triangle may cost a
    // thin triangle on the hull: what is missing then lies on the hull.
    std::set<Key> ours = EdgeSet(edges);
    for (auto& k : ours) EXPECT_TRUE(ref.count(k)) << seed;
    int missingInner = 0, missing = 0;
    for (auto& [k, cnt] : ref)
      if (!ours.count(k)) {
        ++missing;
        if (cnt != 1) ++missingInner;
      }
    EXPECT_EQ(missingInner, 0) << seed;
    EXPECT_LE(missing, 3) << seed;
    EXPECT_EQ(size_t(n) - tris.size(), size_t(missing)) << seed;
  }
}

}  // namespace
