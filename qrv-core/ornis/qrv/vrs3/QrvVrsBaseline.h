#pragma once
// The baseline network of one VRS region: station positions on a 3° Gauss-
// Krüger plane whose central meridian follows the stations, triangulated on
// a 100 m grid; the triangle edges are the station pairs the engine is to
// process.
#include <string>
#include <vector>

#include "MyProj/wrapper/SuperValue.h"

namespace qrvcomm {

inline constexpr double kGaussA = 6378137.0;
inline constexpr double kGaussE2 = 0.00669438002301188;
// the network's own value of pi: its plane coordinates were always made with it
inline constexpr double kGaussPi = 3.1415926;

// Station point of the baseline computation: degrees and plane metres.
struct DelaunayPointPP {
  std::string Name;
  double B = 0, L = 0;  // latitude, longitude
  double X = 0, Y = 0;  // Gauss-Krüger north, east
};

// Meridian arc length at latitude B (radians).
double GetX(double B, double e2, double a);
// Gauss-Krüger forward projection of B, L around L0 (radians), no zone number
// in y (false easting 500000 m only).
void bl2Gaussxy(double B, double L, double L0, double e2, double a, double& x, double& y);
// Earth-centred X, Y, Z (m) to latitude and longitude in degrees.
void XyzToBL(double X, double Y, double Z, double& Bdeg, double& Ldeg);
// Half away from zero to a whole number.
double RoundHalfAway(double v);
// The 3° central meridian (degrees) of a mean longitude (degrees).
double CentralMeridian3(double meanLdeg);

// Appends "%.4s-%.4s" for every triangulated pair of the station list
// ("name", "xyzenu" objects). Stations whose name is not four characters
// long, or whose position does not read, take no part.
void MakeStationLine(const wrapper::SuperValue& stalist, wrapper::SuperValue& out);
// The same from ready points (tests and the above).
std::vector<std::string> StationPairs(std::vector<DelaunayPointPP> pts);

// "A-B" with the smaller name (byte order) first; a text without "-" stays.
std::string OrderedPair(const std::string& pair);
// true when the pair (already ordered) occurs in the ignore text
bool BaselineIgnored(const std::string& ignore, const std::string& pair);
// a distance from the registry (-1: a site is unknown) within the limit
bool BaselineInReach(double distM, double maxM);

}  // namespace qrvcomm
