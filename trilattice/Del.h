// Station list to Gauss-Krueger plane, triangulation, baseline and triangle lists.
#pragma once

#include "Delaunay.h"

#include <string>
#include <vector>

namespace felmar {

// One station as read and projected.
struct PointPP {
    char name[20] = {};
    double B = 0;  // latitude, degrees
    double L = 0;  // longitude, degrees
    double X = 0;  // northing, m (rounded to 100 m once baselines are written)
    double Y = 0;  // easting incl. 500 km false easting, m (same)
};

struct Station {
    std::string name;
};

struct NrtkVertex {
    Vector2<double> vertexPoint;
    const Station* pSit = nullptr;
};

struct NrtkEdge {
    Edge<double> edgeLine;
    double length = 0;
    NrtkVertex p1;
    NrtkVertex p2;
};

struct NrtkTri {
    std::vector<NrtkVertex> verts;
};

// Nearest integer, halves away from zero. Values beyond the 32-bit range
// saturate and a NaN gives 0, so wild input cannot make the conversion undefined.
int sig(int a, double b);
int nin(double a);

// Parses one line of the station file (fixed columns).
PointPP ParseStationLine(const std::string& line);

// What makes a station line unusable: a field that does not stand in its
// columns (a blank name, a tab, no blank between the fields, a field holding
// more than one number), a latitude or longitude without a number, not
// finite or off the globe. Empty when the line is a station.
std::string StationLineFault(const std::string& line);
// A line of blanks only: no station, skipped.
bool BlankStationLine(const std::string& line);

// Central meridian (whole degrees, a multiple of 3) of the stations' mean longitude.
int CentralMeridian(const std::vector<PointPP>& stations);

// %g with six significant digits.
std::string FormatG(double v);

class DEL {
public:
    // Meridian arc length from the equator to RadLat (radians).
    long double GetX(double RadLat, double eSquare, double a) const;
    int bl2Gaussxy(double RadLat, double RadLon, double& x, double& y, double RadLon0,
                   double eSquare, double a, double heightchange) const;
    // Reads "xyzblhfile" in dir and writes the three result files there.
    // Returns the process status: 0, or 1 when the station file cannot be
    // read, holds a bad line or no station (nothing written), or when its
    // stations give no triangle (the files written, the message on stderr).
    int all_Cal(const std::string& dir = ".");

    std::vector<NrtkVertex> m_points;
    std::vector<NrtkEdge> m_edges;
    std::vector<NrtkTri> m_triangles;
};

// Constants of the projection.
inline constexpr double kSemiMajor = 6378137.0;
inline constexpr double kSemiMinor = 6356752.31414;
inline constexpr double kPi = 3.1415926;  // the value the station network was always computed with
inline constexpr double kGridLat = 29.7605;
inline constexpr double kGridLon = 106.62274;
double FirstEccentricitySquared();

}  // namespace felmar
