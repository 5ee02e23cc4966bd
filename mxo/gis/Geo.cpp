#include "gis/Geo.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>

#include "utils/Logger.h"

namespace gis {

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kA = 6378137.0;
// a 1005 position from outside may be garbage: stop iterating at some point
constexpr int kMaxRounds = 50;

std::string_view Trim(std::string_view s) {
  const char* ws = " \r\n\t";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

bool ReadNum(std::string_view s, double& v) {
  std::string t(Trim(s));
  if (t.empty()) return false;
  char* end = nullptr;
  v = std::strtod(t.c_str(), &end);
  return end && *end == '\0';
}
}  // namespace

Xyz Pos2Ecef(double lat, double lng, double h) {
  double B = lat * kPi / 180, L = lng * kPi / 180;
  double sB = std::sin(B);
  double N = kA / std::sqrt(1 - 0.00669437999013 * sB * sB);
  return {(N + h) * std::cos(B) * std::cos(L), (N + h) * std::cos(B) * std::sin(L), (0.99330562000987 * N + h) * sB};
}

Xyz PosiLatLngH2EcefXyz(double lat, double lng, double h) {
  if (lat == 0 && lng == 0) return {};
  return Pos2Ecef(lat, lng, h);
}

Llh Ecef2Pos(double x, double y, double Z) {
  const double e2 = 0.006694379990141317;
  double r2 = x * x + y * y, z = Z, zk = 0, N = kA;
  for (int i = 0; i < kMaxRounds && std::fabs(z - zk) > 0.0001; ++i) {
    zk = z;
    double s = z / std::sqrt(r2 + z * z);
    N = kA / std::sqrt(1 - e2 * s * s);
    z = Z + N * e2 * s;
  }
  Llh r;
  r.H = std::sqrt(r2 + z * z) - N;
  if (r2 > 1e-12) {
    r.Lat = std::atan(z / std::sqrt(r2));
    r.Lng = std::atan2(y, x);
  } else {
    r.Lat = Z > 0 ? kPi / 2 : -kPi / 2;
    r.Lng = 0;
  }
  return r;
}

Llh EcefXyz2PosiLatLngH(double x, double y, double z) {
  if (x == 0 && y == 0) return {};
  Llh p = Ecef2Pos(x, y, z);
  return {p.Lat * 180 / kPi, p.Lng * 180 / kPi, Round64(p.H, 5)};
}

double CalcuDis(double lng1, double lat1, double lng2, double lat2) {
  if (lng1 == lng2 && lat1 == lat2) return 0;
  double f1 = lat1 * kPi / 180, f2 = lat2 * kPi / 180, dl = (lng1 - lng2) * kPi / 180;
  double c = std::cos(dl) * std::cos(f1) * std::cos(f2) + std::sin(f1) * std::sin(f2);
  if (c > 1) c = 1;  // rounding would make asin NaN for near-equal points
  if (c < -1) c = -1;
  return kA * (kPi / 2 - std::asin(c));
}

double CalcuDisXyz(const Xyz& a, const Xyz& b) {
  Llh p = EcefXyz2PosiLatLngH(a.X, a.Y, a.Z), q = EcefXyz2PosiLatLngH(b.X, b.Y, b.Z);
  return CalcuDis(p.Lng, p.Lat, q.Lng, q.Lat);
}

bool Polygon::ParseSimpleWKT_XY(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t p = text.find(',', start);
    parts.push_back(text.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  if (parts.size() < 3) return false;
  xlist.clear();
  ylist.clear();
  for (auto part : parts) {
    part = Trim(part);
    if (part.empty()) continue;
    size_t sp = part.find(' ');
    // a part without a y is skipped
    if (sp == std::string_view::npos) continue;
    double x = 0, y = 0;
    if (!ReadNum(part.substr(0, sp), x)) x = 0;
    if (!ReadNum(part.substr(sp + 1), y)) y = 0;
    xlist.push_back(x);
    ylist.push_back(y);
  }
  return xlist.size() > 2;
}

bool Polygon::Contain(double x, double y) const {
  size_t n = xlist.size();
  if (n < 3 || ylist.size() != n) return false;
  bool in = false;
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    if ((ylist[i] > y) != (ylist[j] > y) &&
        x < (xlist[j] - xlist[i]) * (y - ylist[i]) / (ylist[j] - ylist[i]) + xlist[i])
      in = !in;
  }
  return in;
}

void Polygon::SearchBoundRect() {
  if (xlist.empty() || ylist.empty()) return;
  leftTopX = rightBottomX = xlist[0];
  leftTopY = rightBottomY = ylist[0];
  for (double x : xlist) {
    leftTopX = std::min(leftTopX, x);
    rightBottomX = std::max(rightBottomX, x);
  }
  for (double y : ylist) {
    leftTopY = std::max(leftTopY, y);
    rightBottomY = std::min(rightBottomY, y);
  }
}

void Polygon::Range(double sx, double sy, double stepX, double stepY,
                    const std::function<bool(double, double)>& cb) const {
  if (stepX <= 0 || stepY <= 0) return;
  if (sx == 0) sx = leftTopX;
  if (sy == 0) sy = leftTopY;
  bool first = true;
  for (double y = sy; y > rightBottomY; y -= stepY) {
    for (double x = first ? sx : leftTopX; x < rightBottomX; x += stepX)
      if (Contain(x, y) && !cb(x, y)) return;
    first = false;
  }
}

GisPoint Polygon::Rand() const {
  if (leftTopX == 0 && leftTopY == 0 && rightBottomX == 0 && rightBottomY == 0) return {};
  static thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<int> d(0, 9998);
  for (int i = 0; i < 1000; ++i) {
    double x = leftTopX + d(rng) / 10000.0 * (rightBottomX - leftTopX);
    double y = leftTopY + d(rng) / 10000.0 * (rightBottomY - leftTopY);
    if (Contain(x, y)) return {x, y};
  }
  return {};
}

void GisGrid::Calculate(double lng, double lat) {
  Lng = lng;
  Lat = lat;
  double sx = 0.0095596713 * GridLengthKm, sy = 0.009009009009009 * GridLengthKm;
  int32_t xi = int32_t(lng / sx), yi = int32_t(lat / sy);
  Id = int64_t(xi) * (int64_t(1) << 32) + int64_t(yi);
  double west = xi * sx, east = west + sx, south = yi * sy, north = south + sy;
  CenterLng = west + sx / 2;
  CenterLat = south + sy / 2;
  LeftTop = {west, north};
  RightTop = {east, north};
  RightBottom = {east, south};
  LeftBottom = {west, south};
}

GisPoint CalcuBaseLngLatGisPoint(int decimals, double lng, double lat, double km) {
  if (km <= 0) {
    utils::Log().Warnf("%s", std::string("传入的grid_length_km为0, 置为1"));
    km = 1;
  }
  GisGrid g;
  g.GridLengthKm = km;
  g.Calculate(lng, lat);
  return {Round64(g.CenterLng, decimals), Round64(g.CenterLat, decimals)};
}

utils::Error GenPoint::AddFxiedPoint(double x, double y) {
  if (!onCalcuTEvent) return utils::NewError("onCalcuTEvent is nil, 无法计算时间刻度");
  uint64_t t = fixedT.empty() ? startT : fixedT.back() + onCalcuTEvent(fixedX.back(), fixedY.back(), x, y);
  fixedX.push_back(x);
  fixedY.push_back(y);
  fixedT.push_back(t);
  maxT = t;
  return {};
}

int GenPoint::AddFxiedPointFromParseText(std::string_view text, const std::function<bool(const std::string&)>& onBad) {
  std::string s(text);
  auto replaceAll = [&](const std::string& a, const std::string& b) {
    for (size_t p = 0; (p = s.find(a, p)) != std::string::npos; p += b.size()) s.replace(p, a.size(), b);
  };
  replaceAll(";", "\n");
  replaceAll("\r\n", "\n");
  replaceAll(",", " ");
  replaceAll("\t", " ");
  replaceAll("  ", " ");
  replaceAll("  ", " ");
  int added = 0;
  size_t start = 0;
  while (start <= s.size()) {
    size_t p = s.find('\n', start);
    std::string_view line = Trim(std::string_view(s).substr(start, p == std::string::npos ? std::string::npos : p - start));
    start = p == std::string::npos ? s.size() + 1 : p + 1;
    if (line.empty()) continue;
    size_t sp = line.find(' ');
    double x = 0, y = 0;
    bool ok = sp != std::string_view::npos && ReadNum(line.substr(0, sp), x) && ReadNum(line.substr(sp + 1), y) &&
              !AddFxiedPoint(x, y);
    if (ok) {
      ++added;
    } else if (onBad && !onBad(std::string(line))) {
      break;
    }
  }
  return added;
}

bool GenPoint::Gen(uint64_t t, double& x, double& y) {
  x = y = 0;
  if (maxT == 0 || fixedT.empty()) return false;
  t %= maxT;
  size_t n = fixedT.size();
  auto walk = [&](size_t from, size_t to, size_t& out) -> bool {
    for (size_t i = from; i < to; ++i) {
      if (fixedT[i] == t) {
        out = i;
        return true;
      }
      if (fixedT[i] < t) continue;
      // first point later than t
      if (i > 0 && fixedT[i - 1] <= t) {
        out = i - 1;
        return true;
      }
      return false;
    }
    return false;
  };
  size_t idx = 0;
  bool found = walk(lastIdx, n, idx);
  if (!found) found = walk(0, std::min(n, lastIdx + 1), idx);
  if (!found) {
    lastIdx = 0;
    return false;
  }
  lastIdx = idx;
  if (fixedT[idx] == t || idx + 1 >= n) {
    x = fixedX[idx];
    y = fixedY[idx];
    return true;
  }
  double share = double(t - fixedT[idx]) / double(fixedT[idx + 1] - fixedT[idx]);
  x = fixedX[idx] + (fixedX[idx + 1] - fixedX[idx]) * share;
  y = fixedY[idx] + (fixedY[idx + 1] - fixedY[idx]) * share;
  return true;
}

bool GenPoint::GenPointNowUnixSec(double& x, double& y) { return Gen(uint64_t(std::time(nullptr)), x, y); }

}  // namespace gis
