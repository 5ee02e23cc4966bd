/*
 * Projects latitude and longitude in radians onto the Gauss-Krueger plane, with x north and y
 * east. bl2Gaussxy takes the meridian arc from GetX and adds series in the longitude difference
 * from the central meridian.
 */
#include "Config/Utils/GaussProjection.h"

#include <cmath>

namespace felmar {

// Meridian arc length from the equator to RadLat, as a series up to the fourth power of the
// squared eccentricity. Here e is already that square and e2 its square, unlike e2 in bl2Gaussxy.
long double GetX(double RadLat, double eSquare, double a) {
    const long double B = RadLat, e = eSquare;
    const long double e2 = e * e, e3 = e2 * e, e4 = e3 * e;
    const long double A = 1 + 3.0L / 4 * e + 45.0L / 64 * e2 + 175.0L / 256 * e3 + 11025.0L / 16384 * e4;
    const long double Bc = 3.0L / 4 * e + 15.0L / 16 * e2 + 525.0L / 512 * e3 + 2205.0L / 2048 * e4;
    const long double C = 15.0L / 64 * e2 + 105.0L / 256 * e3 + 2205.0L / 4096 * e4;
    const long double D = 35.0L / 512 * e3 + 315.0L / 2048 * e4;
    const long double E = 315.0L / 16384 * e4;
    return static_cast<long double>(a) * (1 - e) *
           (A * B - Bc / 2 * std::sin(2 * B) + C / 4 * std::sin(4 * B) - D / 6 * std::sin(6 * B) +
            E / 8 * std::sin(8 * B));
}

int bl2Gaussxy(double RadLat, double RadLon, double* x, double* y, double RadLon0, double eSquare, double a,
               double heightchange) {
    const long double B = RadLat, e2 = eSquare, h = heightchange;
    const long double sB = std::sin(B), cB = std::cos(B);
    const long double W = std::sqrt(1 - e2 * sB * sB);
    const long double N = a / W + h;
    // Equals a + W * h, the semi-major axis of the raised ellipsoid. With h = 0 it is a again, and
    // B1 equals B.
    const long double a1 = W * N;
    // the series latitude on the ellipsoid raised to the point's height
    const long double B1 = B + (a1 - a) * (1 - e2 * sB * cB) * e2 * sB * cB / ((1 - e2) * a);
    // The difference is not wrapped, so both longitudes must be counted in the same turn.
    const long double l = static_cast<long double>(RadLon) - RadLon0;
    const long double m = l * std::cos(B1), t = std::tan(B1);
    const long double c1 = std::cos(B1), eta2 = e2 / (1 - e2) * c1 * c1;
    const long double X = GetX(static_cast<double>(B1), eSquare, static_cast<double>(a1));
    const long double t2 = t * t, t4 = t2 * t2, t6 = t4 * t2, eta4 = eta2 * eta2;
    const long double m2 = m * m, m3 = m2 * m, m4 = m2 * m2, m5 = m4 * m, m6 = m4 * m2, m7 = m6 * m, m8 = m4 * m4;
    const long double xs = X + N * t * m2 / 2 + N * t * m4 * (5 - t2 + 9 * eta2 + 4 * eta4) / 24 +
                           N * t * m6 * (61 - 58 * t2 + t4 + 270 * eta2 - 330 * eta2 * t2) / 720 +
                           N * t * m8 * (1385 - 3111 * t2 + 543 * t4 - t6) / 40320;
    // The 500000 m offset keeps points west of the central meridian positive. On that meridian m
    // is 0, so y is 500000 and x is the arc X.
    const long double ys = N * m + N * m3 * (1 - t2 + eta2) / 6 +
                           N * m5 * (5 - 18 * t2 + t4 + 14 * eta2 - 58 * eta2 * t2) / 120 +
                           N * m7 * (61 - 479 * t2 + 179 * t4 - t6) / 5040 + 500000;
    *x = static_cast<double>(xs);
    *y = static_cast<double>(ys);
    return 1;
}

}  // namespace felmar
