// Triangulation against qhull's qdelaunay, run as a child process.
#include "utils/Delaunay.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "delaunay_support.h"
#include "test_services.h"

using namespace utils;
using namespace deltest;

namespace {

TEST(Delaunay, AgreesWithQhull) {
  REQUIRE_TOOL(std::system("command -v qdelaunay >/dev/null 2>&1") == 0, "qdelaunay (qhull-bin)");
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-5000, 5000);
    std::vector<VertexType> pts;
    // Coordinates are rounded to whole hundredths, so the "%.2f" text written below reads back as
    // the same double and both sides triangulate identical points.
    for (int i = 0; i < 40; ++i) pts.push_back({std::round(d(rng) * 100) / 100, std::round(d(rng) * 100) / 100});
    std::string in = "2\n" + std::to_string(pts.size()) + "\n";
    char line[64];
    for (auto& p : pts) {
      std::snprintf(line, sizeof line, "%.2f %.2f\n", p.X, p.Y);
      in += line;
    }
    std::string path = testsupport::TempPattern("delaunay_in_");
    // mkstemp fills in the pattern inside path's own buffer, so path then names the real file for
    // the command and for unlink.
    int fd = mkstemp(path.data());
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
        // The three numbers are positions in pts, because the points were written in that order.
        int a, b, c;
        if (std::fscanf(f, "%d %d %d", &a, &b, &c) != 3) break;
        ++ref[EdgeKey(pts[size_t(a)], pts[size_t(b)])];
        ++ref[EdgeKey(pts[size_t(b)], pts[size_t(c)])];
        ++ref[EdgeKey(pts[size_t(c)], pts[size_t(a)])];
      }
    pclose(f);
    // pclose has waited for the child, so nothing reads the input file any more.
    unlink(path.c_str());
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
        // An inner edge is held by two triangles and a hull edge by one, so a count other than 1
        // means a gap inside.
        if (cnt != 1) ++missingInner;
      }
    EXPECT_EQ(missingInner, 0) << seed;
    EXPECT_LE(missing, 3) << seed;
    // Each thin hull triangle left out costs one triangle and one hull edge: 70 against 68
    // triangles needs 2 missing edges. More triangles than the reference would wrap the unsigned
    // difference and fail too.
    EXPECT_EQ(size_t(n) - tris.size(), size_t(missing)) << seed;
  }
}

}  // namespace
