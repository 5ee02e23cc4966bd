/*
 * Checks coordinate conversion, distance, polygon, grid and track code against values worked out
 * by hand. Conversions are run forward and then back, so each direction checks the other, and the
 * poles and the origin get cases of their own. Polygon, grid and track objects are stateful: a
 * polygon must be parsed before it is queried, a grid needs its cell length before Calculate, and
 * a track needs its timing callback before the first point. Argument order differs between
 * functions: Pos2Ecef takes latitude first, CalcuDis longitude first.
 */
#include "gis/Geo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>


using namespace gis;

namespace {

constexpr double kPi = 3.141592653589793;

TEST(Geodesy, RoundTripsAndSpecialPoints) {
  struct Case {
    double lat, lng, h;
  } cases[] = {{30.42, 114.47, 50.0},   {-33.9, 18.4, 1500.25}, {89.9999, -120, 10},
               {0.0001, 179.9, -30.5},  {45, -0.0001, 8848},    {-89.5, 0.5, 0}};
  for (auto& c : cases) {
    Xyz p = Pos2Ecef(c.lat, c.lng, c.h);
    Llh q = EcefXyz2PosiLatLngH(p.X, p.Y, p.Z);
    EXPECT_NEAR(q.H, c.h, 1e-3) << c.lat;
    // A difference of 1e-8 degrees of latitude is about 1 mm on the ground, in line with the
    // height tolerance.
    EXPECT_NEAR(q.Lat, c.lat, 1e-8);
    EXPECT_NEAR(q.Lng, c.lng, 1e-8);
  }
  // on the polar axis
  Llh n = Ecef2Pos(0, 0, 6356752.314245);
  // Ecef2Pos answers in radians, EcefXyz2PosiLatLngH in degrees. With X and Y both 0 the longitude
  // is undefined and comes back as 0.
  EXPECT_DOUBLE_EQ(n.Lat, kPi / 2);
  EXPECT_EQ(n.Lng, 0);
  EXPECT_NEAR(n.H, 0, 0.01);
  EXPECT_DOUBLE_EQ(Ecef2Pos(0, 0, -6356752.314245).Lat, -kPi / 2);
  // The degree version gives zeros for the same polar point that Ecef2Pos resolves to a latitude
  // of 90 degrees.
  Llh zero = EcefXyz2PosiLatLngH(0, 0, 6356752.314245);
  EXPECT_EQ(zero.Lat, 0);
  EXPECT_EQ(zero.H, 0);
  // Two zero angles give X = 0 instead of a point on the equator; moving one angle by 1e-9 is
  // enough for a normal conversion.
  Xyz z = PosiLatLngH2EcefXyz(0, 0, 100);
  EXPECT_EQ(z.X, 0);
  EXPECT_GT(PosiLatLngH2EcefXyz(0, 1e-9, 100).X, 6e6);
  // garbage from outside ends in bounded time
  Llh g = Ecef2Pos(1e300, 1e300, 1e300);
  (void)g;
  Llh nan = Ecef2Pos(NAN, 1, 1);
  (void)nan;
}

TEST(Geodesy, Distances) {
  EXPECT_EQ(CalcuDis(114.47, 30.42, 114.47, 30.42), 0);
  double d = CalcuDis(114, 30, 114, 31);
  // One degree along a meridian of a sphere of radius 6378137 m: 6378137 * pi / 180 = 111319.49 m.
  EXPECT_NEAR(d, 6378137 * kPi / 180, 1e-3);
  EXPECT_NEAR(d, 111319.5, 1);
  // near-equal points never give NaN
  EXPECT_FALSE(std::isnan(CalcuDis(114.47, 30.42, 114.47 + 1e-12, 30.42)));
  Xyz a = Pos2Ecef(30, 114, 10), b = Pos2Ecef(31, 114, 500);
  // The heights of 10 and 500 m do not enter the result, which matches the ground distance d.
  EXPECT_NEAR(CalcuDisXyz(a, b), d, 1e-3);
  EXPECT_EQ(Round64(2.345, 2), 2.35);
  // Halves round away from zero, so -2.5 becomes -3 and not -2.
  EXPECT_EQ(Round64(-2.5, 0), -3);
  EXPECT_EQ(Round64(1.23456789, 5), 1.23457);
}

TEST(Polygon, ParseContainAndWalk) {
  Polygon sq;
  EXPECT_FALSE(sq.ParseSimpleWKT_XY("0 0, 1 0"));
  ASSERT_TRUE(sq.ParseSimpleWKT_XY(" 0 0,\t1 0 , 1 1,\r\n0 1 ,"));
  EXPECT_TRUE(sq.IsValid());
  // The left and bottom edges count as inside, the right and top edges as outside.
  EXPECT_TRUE(sq.Contain(0, 0.5));
  EXPECT_FALSE(sq.Contain(1, 0.5));
  EXPECT_TRUE(sq.Contain(0.5, 0.5));
  EXPECT_FALSE(sq.Contain(1.5, 0.5));
  EXPECT_FALSE(sq.Contain(0.5, 1));
  EXPECT_TRUE(sq.Contain(0.5, 0));

  // a part without y is skipped; too few left refuses
  Polygon p2;
  EXPECT_FALSE(p2.ParseSimpleWKT_XY("0 0, 5, 1 1"));
  EXPECT_FALSE(p2.Contain(0.5, 0.5));

  // L shape: the notch is outside
  Polygon l;
  ASSERT_TRUE(l.ParseSimpleWKT_XY("0 0, 2 0, 2 1, 1 1, 1 2, 0 2"));
  EXPECT_TRUE(l.Contain(0.5, 1.5));
  // This point is inside the bounding rectangle but in the notch, so a rectangle test alone would
  // accept it.
  EXPECT_FALSE(l.Contain(1.5, 1.5));
  l.SearchBoundRect();
  EXPECT_EQ(l.LeftTop().Lng, 0);
  EXPECT_EQ(l.LeftTop().Lat, 2);
  EXPECT_EQ(l.RightBottom().Lng, 2);
  EXPECT_EQ(l.RightBottom().Lat, 0);
  int n = 0;
  l.Range(0, 0, 0.5, 0.5, [&](double x, double y) {
    EXPECT_TRUE(l.Contain(x, y));
    EXPECT_FALSE(x > 1 && y > 1);
    ++n;
    return true;
  });
  // rows y = 2, 1.5, 1, 0.5 by x = 0 .. 1.5: inside are x 0 and 0.5 at y 1.5 and 1, all four at 0.5
  EXPECT_EQ(n, 8);
  int stop = 0;
  // The callback returns false on its third call, which ends the walk at a count of 3.
  l.Range(0, 0, 0.5, 0.5, [&](double, double) { return ++stop < 3; });
  EXPECT_EQ(stop, 3);
  int none = 0;
  // This callback always returns true, so it is the zero step that yields no points, where a plain
  // loop would not advance.
  l.Range(0, 0, 0, 0.5, [&](double, double) { return ++none > 0; });
  EXPECT_EQ(none, 0);
  for (int i = 0; i < 20; ++i) {
    GisPoint r = l.Rand();
    EXPECT_TRUE(l.Contain(r.Lng, r.Lat));
  }
  Polygon empty;
  EXPECT_EQ(empty.Rand().Lng, 0);
}

TEST(GisGrid, CellsAndCentres) {
  GisGrid g;
  g.GridLengthKm = 1;
  g.Calculate(114.47, 30.42);
  // The longitude index sits above the low 32 bits and the latitude index is added: 114.47 /
  // 0.0095596713 = 11974.3 and 30.42 * 111 = 3376.6, both cut to whole numbers.
  EXPECT_EQ(g.Id, 11974LL * (1LL << 32) + 3376);
  double sx = 0.0095596713, sy = 0.009009009009009;
  EXPECT_NEAR(g.CenterLng, 11974 * sx + sx / 2, 1e-12);
  EXPECT_NEAR(g.CenterLat, 3376 * sy + sy / 2, 1e-12);
  EXPECT_EQ(g.LeftTop.Lat, g.RightTop.Lat);
  EXPECT_GT(g.LeftTop.Lat, g.LeftBottom.Lat);
  EXPECT_LT(g.LeftTop.Lng, g.RightTop.Lng);
  // both sides of 0 share index 0
  GisGrid a, b;
  a.GridLengthKm = b.GridLengthKm = 5;
  a.Calculate(-0.001, -0.001);
  b.Calculate(0.001, 0.001);
  EXPECT_EQ(a.Id, 0);
  EXPECT_EQ(b.Id, 0);
  GisGrid w;
  w.GridLengthKm = 1;
  w.Calculate(-0.02, 0.02);
  // Indices are cut toward zero: -0.02 / 0.0095596713 = -2.09 gives -2, where rounding down would
  // give -3.
  EXPECT_EQ(w.Id, -2LL * (1LL << 32) + 2);

  GisPoint c0 = CalcuBaseLngLatGisPoint(4, 114.47, 30.42, 0);
  EXPECT_DOUBLE_EQ(c0.Lng, Round64(11974 * sx + sx / 2, 4));
  EXPECT_DOUBLE_EQ(c0.Lat, Round64(3376 * sy + sy / 2, 4));
  GisPoint c1 = CalcuBaseLngLatGisPoint(4, 114.47, 30.42, 1);
  EXPECT_EQ(c0.Lng, c1.Lng);
}

TEST(GenPoint, TrackPositions) {
  GenPoint g;
  double x, y;
  EXPECT_EQ(g.AddFxiedPoint(1, 2).Msg(), "onCalcuTEvent is nil, 无法计算时间刻度");
  g.onCalcuTEvent = [](double, double, double, double) -> uint64_t { return 100; };
  ASSERT_FALSE(g.AddFxiedPoint(10, 20));
  EXPECT_FALSE(g.Gen(0, x, y));  // a single point gives no position
  ASSERT_FALSE(g.AddFxiedPoint(20, 40));
  EXPECT_EQ(g.MaxT(), 100u);
  // Time wraps at MaxT: 100 is the start again and 150 equals 50, halfway along the segment. The
  // times also run backwards, so Gen must not depend on rising input.
  struct Case {
    uint64_t t;
    double x, y;
  } cases[] = {{50, 15, 30}, {0, 10, 20}, {100, 10, 20}, {150, 15, 30}, {25, 12.5, 25}, {99, 19.9, 39.8}, {1, 10.1, 20.2}};
  for (auto& c : cases) {
    ASSERT_TRUE(g.Gen(c.t, x, y)) << c.t;
    EXPECT_NEAR(x, c.x, 1e-9) << c.t;
    EXPECT_NEAR(y, c.y, 1e-9) << c.t;
  }

  GenPoint t;
  t.onCalcuTEvent = [](double x1, double y1, double x2, double y2) -> uint64_t {
    return uint64_t(std::hypot(x2 - x1, y2 - y1));
  };
  std::vector<std::string> bad;
  // Points end at a semicolon or line break, and a comma, tab or spaces part x from y. Blank lines
  // are passed over without a callback, and bad ones reach it trimmed.
  int n = t.AddFxiedPointFromParseText("0,0;30\t40\r\n\n  x 1 \n60  80;zz", [&](const std::string& l) {
    bad.push_back(l);
    return true;
  });
  EXPECT_EQ(n, 3);
  EXPECT_EQ(bad, (std::vector<std::string>{"x 1", "zz"}));
  EXPECT_EQ(t.MaxT(), 100u);
  // Each segment lasts 50 (a 30-40-50 triangle), so 75 is halfway through the second: (45, 60).
  ASSERT_TRUE(t.Gen(75, x, y));
  EXPECT_NEAR(x, 45, 1e-9);
  EXPECT_NEAR(y, 60, 1e-9);
  ASSERT_TRUE(t.Gen(25, x, y));  // going back in time starts over
  EXPECT_NEAR(x, 15, 1e-9);
  // a false from the bad-line callback ends the reading
  GenPoint s;
  s.onCalcuTEvent = t.onCalcuTEvent;
  EXPECT_EQ(s.AddFxiedPointFromParseText("1 1;bad;2 2", [](const std::string&) { return false; }), 1);
}

}  // namespace
