// Small geometry helpers of the VRS generation.
#pragma once

#include <cmath>
#include <string>

namespace felmar {

// East, north, up of a line of sight in the frame of rot_enu2xyz (xyz = rot * enu).
inline void vrs_enu(const double (*rot)[3], const double* los, double* enu) {
    for (int k = 0; k < 3; k++) enu[k] = rot[0][k] * los[0] + rot[1][k] * los[1] + rot[2][k] * los[2];
}

// Elevation of the satellite seen from the point, in the given east-north-up frame.
inline double vrs_elevation(const double (*rot)[3], const double* from, const double* sat) {
    const double los[3] = {sat[0] - from[0], sat[1] - from[1], sat[2] - from[2]};
    double enu[3];
    vrs_enu(rot, los, enu);
    return std::atan(enu[2] / std::sqrt(enu[0] * enu[0] + enu[1] * enu[1]));
}

// Geometric range with the earth-rotation term.
inline double vrs_range(const double* sat, const double* rcv) {
    const double dx = sat[0] - rcv[0], dy = sat[1] - rcv[1], dz = sat[2] - rcv[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz) + 2.4323877909897254e-13 * (dx * sat[1] - dy * sat[0]);
}

// The relativistic path delay added to a range.
inline double vrs_shapiro(const double* sat, const double* rcv, double range) {
    const double rr = std::sqrt(rcv[0] * rcv[0] + rcv[1] * rcv[1] + rcv[2] * rcv[2]);
    const double rs = std::sqrt(sat[0] * sat[0] + sat[1] * sat[1] + sat[2] * sat[2]);
    return range + 0.008870056071559442 * std::log((rr + rs + range) / (rr + rs - range));
}

constexpr double kVrsC = 299792458.0;

// Ellipsoidal heights of a place on the ground (m): below the lowest land
// and above the highest, with the geoid's undulation.
constexpr double kVrsLowestHeight = -1000.0;
constexpr double kVrsHighestHeight = 10000.0;

// The farthest a station serves a virtual station (m, straight line): the
// chord at which a satellite in the station's zenith (26560 km from the
// earth's centre) sets at the request, 2 R sin(acos(R / r) / 2) with R the
// earth's radius.
constexpr double kVrsServeReach = 7.855e6;

// The reach rule of every request, from the request file or the request
// channel: why the station at d metres (its "which", e.g. "nearest station")
// cannot serve it, "its nearest station AAAA is 12742 km away, farther than a
// station serves (7855 km)"; empty when it can.
std::string vrs_out_of_reach(const char* which, const std::string& station, double d);

// A position (m, earth-fixed) that a receiver on the ground can have: the
// origin or a position written in km gives none. The height goes to *height.
bool vrs_on_earth(const double* xyz, double* height);
// What a position that is none is: "a height of H m" or "the earth's centre".
std::string vrs_place_text(double height);
// Why a request position is refused: "... is no place on the earth (-1000 to
// 10000 m)".
std::string vrs_off_earth_text(double height);

}  // namespace felmar
