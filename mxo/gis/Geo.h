#pragma once
// WGS84 conversions and distances, service-area polygons, grid cells and
// generated tracks. x is longitude and y latitude, in decimal degrees.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/Error.h"
#include "utils/StrUtils.h"

namespace gis {

struct Xyz {
  double X = 0, Y = 0, Z = 0;
};
struct Llh {
  double Lat = 0, Lng = 0, H = 0;
};

Xyz Pos2Ecef(double latDeg, double lngDeg, double h);
Xyz PosiLatLngH2EcefXyz(double latDeg, double lngDeg, double h);
// latitude and longitude in radians
Llh Ecef2Pos(double x, double y, double z);
// latitude and longitude in degrees, height rounded to 5 decimals
Llh EcefXyz2PosiLatLngH(double x, double y, double z);

double CalcuDis(double lng1, double lat1, double lng2, double lat2);
double CalcuDisXyz(const Xyz& a, const Xyz& b);
using utils::Round64;

struct GisPoint {
  double Lng = 0, Lat = 0;
};

class Polygon {
 public:
  bool ParseSimpleWKT_XY(std::string_view text);
  bool IsValid() const { return xlist.size() >= 3 && ylist.size() == xlist.size(); }
  bool Contain(double x, double y) const;
  void SearchBoundRect();
  GisPoint LeftTop() const { return {leftTopX, leftTopY}; }
  GisPoint RightBottom() const { return {rightBottomX, rightBottomY}; }
  void Range(double startX, double startY, double stepX, double stepY,
             const std::function<bool(double x, double y)>& cb) const;
  GisPoint Rand() const;

  double leftTopX = 0, leftTopY = 0, rightBottomX = 0, rightBottomY = 0;
  std::vector<double> xlist, ylist;
};

struct GisGrid {
  int64_t Id = 0;
  double CenterLng = 0, CenterLat = 0;
  double GridLengthKm = 0;
  GisPoint LeftTop, RightTop, RightBottom, LeftBottom;
  double Lng = 0, Lat = 0;
  void Calculate(double lng, double lat);
};

GisPoint CalcuBaseLngLatGisPoint(int decimals, double lng, double lat, double gridKm);

class GenPoint {
 public:
  using CalcuT = std::function<uint64_t(double x1, double y1, double x2, double y2)>;
  CalcuT onCalcuTEvent;
  uint64_t startT = 0;

  utils::Error AddFxiedPoint(double x, double y);
  int AddFxiedPointFromParseText(std::string_view text, const std::function<bool(const std::string&)>& onBad = {});
  // position at t seconds (the track repeats every MaxT seconds)
  bool Gen(uint64_t t, double& x, double& y);
  bool GenPointNowUnixSec(double& x, double& y);
  uint64_t MaxT() const { return maxT; }

 private:
  uint64_t maxT = 0;
  std::vector<double> fixedX, fixedY;
  std::vector<uint64_t> fixedT;
  size_t lastIdx = 0;
};

}  // namespace gis
