// Geodetic and Cartesian coordinates on a caller-chosen ellipsoid, the
// east-north-up rotation, small row-major products and 3-vector helpers,
// orbit-plane angles and the carrier-phase wind-up. An ellipsoid is (a, b):
// b <= 6e6 is the inverse flattening, above that the semi-minor axis; a = 0
// or b = 0 selects WGS-84.
#pragma once

namespace felmar {

void blhxyz(const double* blh, double a, double b, double* xyz);
void xyzblh(const double* xyz, double scale, double a, double b, double dx, double dy, double dz, double* blh);
void rot_enu2xyz(double lat, double lon, double (*rot)[3]);
void matmpy(const double* A, const double* B, double* C, int m, int k, int n);  // row-major, C may alias
void transpose(const double* A, double* At, int m, int n);
void cross(const double* a, const double* b, double* c);
void unit_vector(int n, const double* v, double* u, double* length);
double dot(int n, const double* a, const double* b);
double distance(int n, const double* a, const double* b);
void xyz2rtn(const double* xv, double* r, double* t, double* n);
double betau(const double* xvsat, const double* xsun, double* beta, double* u);
void phase_windup_itrs(int& first, const double (*)[3], const double (*rot_l2f)[3], const double* xsat,
                       const double* ysat, const double* zsat, const double* los, double& previous, double& windup);
void phase_windup(int& first, const double (*rot2)[3], const double (*rot_l2f)[3], const double* xsat,
                  const double* ysat, const double* zsat, const double* los, double& previous, double& windup);

}  // namespace felmar
