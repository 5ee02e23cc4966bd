// The collected-position texts of the 1005 table and the nearest-entry
// search both 1005 position correctors use.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ornis/qrv/vrs3/QrvVrs1005Bias.h"
#include "ornis/qrv/vrs3/QrvVrs1005Offset.h"

namespace {

using qrvcomm::Vrs1005XyzFromText;
using qrvcomm::Xyz3;

TEST(Vrs1005XyzText, ThreeNumbersOrZeros) {
  struct Case {
    const char* text;
    Xyz3 want;
  } cases[] = {
      {"-2148744.1234,4426641.5678,4044655.9012", {-2148744.1234, 4426641.5678, 4044655.9012}},
      {"-2148744.1 4426641.2   4044655.3", {-2148744.1, 4426641.2, 4044655.3}},  // blanks when no three commas
      {" 1.5 , 2.5 ,3.5 ", {1.5, 2.5, 3.5}},
      {"1,2,3,4", {1, 2, 3}},
      {"1,abc,3", {1, 0, 3}},  // one unreadable number
      {"1,,3", {1, 0, 3}},
      {"1,2", {0, 0, 0}},  // short
      {"1 2", {0, 0, 0}},
      {"1;2;3", {0, 0, 0}},
      {"", {0, 0, 0}},
      {"nan,inf,1e999", {0, 0, 0}},  // no number that is not finite
      {"1e3,-2E2,+3", {1000, -200, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(Vrs1005XyzFromText(c.text), c.want) << '"' << c.text << '"';
}

TEST(Vrs1005XyzText, PointDifferencesOfOneEntry) {
  qrvcomm::QrvVrs1005OffsetItem e;
  e.itrf2014_x = 100, e.itrf2014_y = 200, e.itrf2014_z = 300;
  e.itrf2008_x = 100.01, e.itrf2008_y = 200.02, e.itrf2008_z = 300.03;
  e.wgs84_x = 100.1, e.wgs84_y = 199.9, e.wgs84_z = 300.2;
  e.cgcs2000_x = 100.7, e.cgcs2000_y = 199.4, e.cgcs2000_z = 300.5;
  const Xyz3 o8 = e.OffsetItrf2008();
  EXPECT_NEAR(o8[0], 0.01, 1e-9);
  EXPECT_NEAR(o8[1], 0.02, 1e-9);
  EXPECT_NEAR(o8[2], 0.03, 1e-9);
  struct Case {
    int src;
    Xyz3 d;  // added to the point
  } cases[] = {{1, {-0.7, 0.6, -0.5}}, {2, {-0.1, 0.1, -0.2}}, {3, {-0.01, -0.02, -0.03}},
               {4, {0, 0, 0}},       {0, {0, 0, 0}},         {9, {0, 0, 0}}};
  for (const auto& c : cases) {
    const Xyz3 p = e.Offset2Itrf2014(c.src, 10, 20, 30);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i] - (10 + 10 * i), c.d[i], 1e-9) << "src " << c.src << " axis " << i;
  }
}

// Entries at one distance keep the one met first; only a strictly nearer
// entry replaces it, wherever it stands in the walk.
TEST(Vrs1005Nearest, EqualDistancesKeepTheFirstMet) {
  using Ptr = std::shared_ptr<const qrvcomm::QrvVrs1005OffsetItem>;
  utils::GSyncMapGroup<std::string, Ptr> m;
  EXPECT_FALSE(qrvcomm::FindNearestEntry(m, 24, 103));
  for (int i = 0; i < 12; ++i) {
    auto e = std::make_shared<qrvcomm::QrvVrs1005OffsetItem>();
    e->id = "same" + std::to_string(i);
    e->b = 24.5, e->l = 103.5;
    m.Store(e->id, Ptr(e));
  }
  std::string first;
  m.Range([&](const std::string& k, const Ptr&) {
    first = k;
    return false;
  });
  auto got = qrvcomm::FindNearestEntry(m, 24, 103);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->id, first);
  EXPECT_EQ(qrvcomm::FindNearestEntry(m, -60, -170)->id, first);  // no distance limit

  auto near = std::make_shared<qrvcomm::QrvVrs1005OffsetItem>();
  near->id = "near";
  near->b = 24.1, near->l = 103.1;
  m.Store(near->id, Ptr(near));
  EXPECT_EQ(qrvcomm::FindNearestEntry(m, 24, 103)->id, "near");
  EXPECT_EQ(qrvcomm::FindNearestEntry(m, 24.5, 103.5)->id, first);  // "near" is farther from there
}

}  // namespace
