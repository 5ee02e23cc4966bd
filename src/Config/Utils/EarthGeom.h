// ECEF, geodetic and local ENU coordinates on WGS84, satellite-receiver
// geometry and the celestial-to-terrestrial rotation. 3 x 3 matrices are
// column-major.
#pragma once

#include "Config/Utils/GnssTime.h"

constexpr double RE_WGS84 = 6378137.0;                 // semi-major axis (m)
constexpr double FE_WGS84 = 1.0 / 298.257223563;       // flattening
constexpr double E2_WGS84 = 0.0066943799901413165;     // first eccentricity squared
constexpr double OMGE = 7.2921151467E-5;               // earth rotation rate (rad/s)
constexpr double CLIGHT = 299792458.0;                 // speed of light (m/s)
constexpr double AS2R = 4.84813681109536E-6;           // one arc-second (rad)

void ecef2pos(const double* r, double* pos);
void pos2ecef(const double* pos, double* r);
void xyz2enu(const double* pos, double* E);
void ecef2enu(const double* pos, const double* r, double* e);
void enu2ecef(const double* pos, const double* e, double* r);
void covenu(const double* pos, const double* P, double* Q);
void covecef(const double* pos, const double* Q, double* P);

// Range with the Sagnac term; -1 when the satellite lies inside the Earth.
double geodist(const double* rs, const double* rr, double* e);
double satazel(const double* pos, const double* e, double* azel);
void dops(int ns, const double* azel, double elmin, double* dop);

// Delaunay arguments l, l', F, D, Omega (rad) at t Julian centuries of TT.
void ast_args(double t, double* f);

// erpv: x pole, y pole (rad), UT1-UTC (s). U turns ECI into ECEF.
void eci2ecef(felmar::gtime_t tutc, const double* erpv, double* U, double* gmst);
