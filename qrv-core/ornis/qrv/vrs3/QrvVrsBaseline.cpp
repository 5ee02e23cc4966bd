/*
 * Turns a list of stations into the "A-B" pairs of their baseline network, and offers small tests
 * for filtering such pairs. MakeStationLine reads names and earth-centred positions, XyzToBL makes
 * them latitude and longitude, and StationPairs projects them with bl2Gaussxy onto one shared
 * plane, triangulates and names the edges. Angles are degrees in the station records but radians
 * inside the projection, so kRad and kDeg mark the crossings. Nothing is kept between calls.
 */
#include "ornis/qrv/vrs3/QrvVrsBaseline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

#include "utils/Delaunay.h"

namespace qrvcomm {

using wrapper::SuperValue;

namespace {
constexpr double kEcefA = 6378137.0;
constexpr double kEcefF = 0.003352810664747481;
constexpr double kDeg = 180.0 / kGaussPi;
constexpr double kRad = kGaussPi / 180.0;
constexpr double kGrid = 100.0;
}  // namespace

double GetX(double B, double e2, double a) {
  const double e4 = e2 * e2, e6 = e4 * e2, e8 = e6 * e2;
  const double A = 1 + 3.0 / 4 * e2 + 45.0 / 64 * e4 + 175.0 / 256 * e6 + 11025.0 / 16384 * e8;
  const double B2 = 3.0 / 4 * e2 + 15.0 / 16 * e4 + 525.0 / 512 * e6 + 2205.0 / 2048 * e8;
  const double C = 15.0 / 64 * e4 + 105.0 / 256 * e6 + 2205.0 / 4096 * e8;
  const double D = 35.0 / 512 * e6 + 315.0 / 2048 * e8;
  const double E = 315.0 / 16384 * e8;
  return a * (1 - e2) *
         (A * B - B2 / 2 * std::sin(2 * B) + C / 4 * std::sin(4 * B) - D / 6 * std::sin(6 * B) +
          E / 8 * std::sin(8 * B));
}

// m is the longitude offset from the central meridian, scaled by cos B, and the series is in
// powers of it. On the meridian itself m is 0, so x is just the arc length from GetX and y is
// 500000.
void bl2Gaussxy(double B, double L, double L0, double e2, double a, double& x, double& y) {
  const double sinB = std::sin(B), cosB = std::cos(B);
  const double N = a / std::sqrt(1 - e2 * sinB * sinB);
  const double t = std::tan(B), t2 = t * t, t4 = t2 * t2, t6 = t4 * t2;
  const double n2 = e2 / (1 - e2) * cosB * cosB, n4 = n2 * n2;
  const double m = (L - L0) * cosB, m2 = m * m, m3 = m2 * m, m4 = m2 * m2, m5 = m4 * m, m6 = m4 * m2,
               m7 = m6 * m, m8 = m4 * m4;
  x = GetX(B, e2, a) + N * t *
                           (m2 / 2 + (5 - t2 + 9 * n2 + 4 * n4) * m4 / 24 +
                            (61 - 58 * t2 + t4 + 270 * n2 - 330 * t2 * n2) * m6 / 720 +
                            (1385 - 3111 * t2 + 543 * t4 - t6) * m8 / 40320);
  y = 500000 + N * (m + (1 - t2 + n2) * m3 / 6 + (5 - 18 * t2 + t4 + 14 * n2 - 58 * t2 * n2) * m5 / 120 +
                    (61 - 479 * t2 + 179 * t4 - t6) * m7 / 5040);
}

void XyzToBL(double X, double Y, double Z, double& Bdeg, double& Ldeg) {
  const double e2 = (2 - kEcefF) * kEcefF;
  const double p = std::sqrt(X * X + Y * Y);
  double B = std::atan2(Z, p);
  // converges in a handful of steps; the cap only guards a pathological input
  for (int k = 0; k < 100; ++k) {
    // The latitude depends on N, which depends on the latitude, so each round feeds the last value
    // back in. Stopping at a change below 1e-7 rad, about 0.6 m on the ground, is fine against the
    // 100 m grid used later.
    const double s = std::sin(B);
    const double N = kEcefA / std::sqrt(1 - e2 * s * s);
    const double next = std::atan2(Z + e2 * N * s, p);
    const bool done = std::fabs(next - B) < 1e-7;
    B = next;
    if (done) break;
  }
  Bdeg = B * kDeg;
  Ldeg = std::atan2(Y, X) * kDeg;
}

double RoundHalfAway(double v) { return std::round(v); }

// A mean longitude of 116.4 gives 116.4 / 3 = 38.8, rounded to 39, so the meridian is 117.
double CentralMeridian3(double meanLdeg) { return 3 * RoundHalfAway(meanLdeg / 3); }

std::vector<std::string> StationPairs(std::vector<DelaunayPointPP> pts) {
  std::vector<std::string> out;
  if (pts.empty()) return out;
  double sumL = 0;
  for (auto& p : pts) sumL += p.L;
  const double L0 = CentralMeridian3(sumL / double(pts.size())) * kRad;
  // plane point -> the station standing there (the later one of a shared point)
  std::map<std::pair<double, double>, size_t> at;
  std::vector<utils::VertexType> vs;
  for (size_t i = 0; i < pts.size(); ++i) {
    auto& p = pts[i];
    bl2Gaussxy(p.B * kRad, p.L * kRad, L0, kGaussE2, kGaussA, p.X, p.Y);
    // A north value of 4429847 becomes 44298.47, then 44298, then 4429800. The rounded doubles are
    // also the keys of the map, so the edge ends are found again by exact comparison; an edge end
    // that is not in the map is skipped below.
    const utils::VertexType v{RoundHalfAway(p.X / kGrid) * kGrid, RoundHalfAway(p.Y / kGrid) * kGrid};
    // one vertex per plane point: a repeated one would give a pair of a station with itself
    if (at.insert_or_assign({v.X, v.Y}, i).second) vs.push_back(v);
  }
  auto [tris, edges] = utils::Triangulate(vs);
  if (edges.empty() && vs.size() >= 2) {
    // No triangle: two stations, or all on one line. Their network is the
    // chain of neighbours along that line (for two, their one baseline).
    size_t far = 1;
    auto d2 = [&](size_t i, size_t j) {
      return (vs[i].X - vs[j].X) * (vs[i].X - vs[j].X) + (vs[i].Y - vs[j].Y) * (vs[i].Y - vs[j].Y);
    };
    // The point farthest from the first one fixes the direction of the line, and sorting by
    // projection onto it orders the stations. With points at 0, 300 and -200 on one axis the
    // projections are 0, 90000 and -60000, so the chain runs -200, 0, 300 and has two edges.
    for (size_t i = 1; i < vs.size(); ++i)
      if (d2(0, i) > d2(0, far)) far = i;
    std::vector<utils::VertexType> line = vs;
    const double dx = vs[far].X - vs[0].X, dy = vs[far].Y - vs[0].Y;
    std::sort(line.begin(), line.end(), [&](const utils::VertexType& a, const utils::VertexType& b) {
      return a.X * dx + a.Y * dy < b.X * dx + b.Y * dy;
    });
    for (size_t i = 1; i < line.size(); ++i) edges.push_back(utils::EdgeType{line[i - 1], line[i], 0});
  }
  for (const auto& e : edges) {
    auto a = at.find({e.V1.X, e.V1.Y}), b = at.find({e.V2.X, e.V2.Y});
    if (a == at.end() || b == at.end()) continue;
    const std::string na = pts[a->second].Name.substr(0, 4), nb = pts[b->second].Name.substr(0, 4);
    // a station never pairs with itself, also not under a repeated name
    if (na == nb) continue;
    out.push_back(na + "-" + nb);
  }
  return out;
}

void MakeStationLine(const SuperValue& stalist, SuperValue& out) {
  std::vector<DelaunayPointPP> pts;
  stalist.Range([&](const std::string&, const SuperValue& st) {
    const std::string name = st.StringByName("name", "");
    double x, y, z;
    // an odd name is passed over only: the stations after it still take part
    if (name.size() != 4) return true;
    if (std::sscanf(st.StringByName("xyzenu", "").c_str(), "%lf %lf %lf", &x, &y, &z) != 3) return true;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return true;
    DelaunayPointPP p;
    p.Name = name;
    XyzToBL(x, y, z, p.B, p.L);
    pts.push_back(std::move(p));
    return true;
  });
  for (auto& s : StationPairs(std::move(pts))) out.ArrayAppendValue(s);
}

// "BJ02-BJ01" becomes "BJ01-BJ02", so both directions of a baseline compare equal. The split is at
// the first dash.
std::string OrderedPair(const std::string& pair) {
  const size_t dash = pair.find('-');
  if (dash == std::string::npos) return pair;
  const std::string a = pair.substr(0, dash), b = pair.substr(dash + 1);
  return b < a ? b + "-" + a : pair;
}

// This is a plain substring search, so a pair written in the ignore text with the larger name
// first is not found.
bool BaselineIgnored(const std::string& ignore, const std::string& pair) {
  return !ignore.empty() && ignore.find(pair) != std::string::npos;
}

// -1 needs its own test, as it would otherwise pass as a very short distance. The limit itself
// still counts as within reach.
bool BaselineInReach(double distM, double maxM) { return distM != -1 && distM <= maxM; }

}  // namespace qrvcomm
