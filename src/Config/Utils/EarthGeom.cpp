/*
 * Moves positions, vectors and covariances between ECEF, geodetic and local east-north-up axes,
 * and derives range, azimuth, elevation and dilution of precision from them. The local conversions
 * share the one rotation built by xyz2enu, used as it is or transposed. Angles are in radians and
 * lengths in metres. The inertial-to-terrestrial matrix is a chain of precession, nutation,
 * sidereal rotation and polar motion, and its last result is kept per thread.
 */
#include "Config/Utils/EarthGeom.h"

#include <erfa.h>
#include <erfam.h>

#include <cmath>
#include <cstring>

#include "Config/Utils/MatHelpers.h"
#include "Config/Utils/SatCodes.h"

using felmar::gtime_t;

// Iterates on z measured from the point where the ellipsoid normal meets the polar axis, until it
// moves by less than 0.1 mm. Latitude then follows from a plain arctangent, and height is the
// distance to that point less v. On the equator the loop is not entered and v stays the semi-major
// axis: (6378237, 0, 0) gives height 100.
void ecef2pos(const double* r, double* pos) {
    const double e2 = E2_WGS84;
    const double r2 = r[0] * r[0] + r[1] * r[1];
    double z, zk, v = RE_WGS84, sinp;
    for (z = r[2], zk = 0.0; std::fabs(z - zk) >= 1E-4;) {
        zk = z;
        sinp = z / std::sqrt(r2 + z * z);
        v = RE_WGS84 / std::sqrt(1.0 - e2 * sinp * sinp);
        z = r[2] + v * e2 * sinp;
    }
    // On the polar axis longitude is undefined and is set to 0, with latitude taken from the sign
    // of z. The origin comes out at height -RE_WGS84, which satazel tests for.
    pos[0] = r2 > 1E-12 ? std::atan(z / std::sqrt(r2)) : (r[2] > 0.0 ? M_PI / 2.0 : -M_PI / 2.0);
    pos[1] = r2 > 1E-12 ? std::atan2(r[1], r[0]) : 0.0;
    pos[2] = std::sqrt(r2 + z * z) - v;
}

void pos2ecef(const double* pos, double* r) {
    const double sinp = std::sin(pos[0]), cosp = std::cos(pos[0]);
    const double sinl = std::sin(pos[1]), cosl = std::cos(pos[1]);
    // v is the length of the ellipsoid normal down to the polar axis; the factor 1 - e2 cuts it at
    // the equatorial plane for the z component.
    const double e2 = E2_WGS84, v = RE_WGS84 / std::sqrt(1.0 - e2 * sinp * sinp);
    r[0] = (v + pos[2]) * cosp * cosl;
    r[1] = (v + pos[2]) * cosp * sinl;
    r[2] = (v * (1.0 - e2) + pos[2]) * sinp;
}

// The rows are the east, north and up unit vectors, so east sits in elements 0, 3 and 6. The
// matrix is orthonormal, hence its transpose is its inverse, on which enu2ecef and covecef rely.
void xyz2enu(const double* pos, double* E) {
    const double sinp = std::sin(pos[0]), cosp = std::cos(pos[0]);
    const double sinl = std::sin(pos[1]), cosl = std::cos(pos[1]);
    E[0] = -sinl;        E[3] = cosl;         E[6] = 0.0;
    E[1] = -sinp * cosl; E[4] = -sinp * sinl; E[7] = cosp;
    E[2] = cosp * cosl;  E[5] = cosp * sinl;  E[8] = sinp;
}

void ecef2enu(const double* pos, const double* r, double* e) {
    double E[9];
    xyz2enu(pos, E);
    matmul("NN", 3, 1, 3, 1.0, E, r, 0.0, e);
}

void enu2ecef(const double* pos, const double* e, double* r) {
    double E[9];
    xyz2enu(pos, E);
    matmul("TN", 3, 1, 3, 1.0, E, e, 0.0, r);
}

void covenu(const double* pos, const double* P, double* Q) {
    double E[9], EP[9];
    xyz2enu(pos, E);
    // Propagates the covariance as E P E'; covecef undoes it with E' Q E.
    matmul("NN", 3, 3, 3, 1.0, E, P, 0.0, EP);
    matmul("NT", 3, 3, 3, 1.0, EP, E, 0.0, Q);
}

void covecef(const double* pos, const double* Q, double* P) {
    double E[9], EQ[9];
    xyz2enu(pos, E);
    matmul("TN", 3, 3, 3, 1.0, E, Q, 0.0, EQ);
    matmul("NN", 3, 3, 3, 1.0, EQ, E, 0.0, P);
}

// e is the unit vector from receiver to satellite and is left untouched when -1 is returned. The
// last term allows for the Earth turning during the signal's flight: with rs = (2e7, 0, 0) and rr
// = (0, 6e6, 0) it adds about 29.2 m. It goes into the range but not into e.
double geodist(const double* rs, const double* rr, double* e) {
    if (norm(rs, 3) < RE_WGS84) return -1.0;
    double d[3];
    for (int i = 0; i < 3; i++) d[i] = rs[i] - rr[i];
    const double r = norm(d, 3);
    for (int i = 0; i < 3; i++) e[i] = d[i] / r;
    return r + OMGE * (rs[0] * rr[1] - rs[1] * rr[0]) / CLIGHT;
}

double satazel(const double* pos, const double* e, double* azel) {
    // These defaults, straight up, stand when the receiver position is the Earth's centre, where
    // no local horizon exists.
    double az = 0.0, el = M_PI / 2.0, enu[3];
    if (pos[2] > -RE_WGS84) {
        ecef2enu(pos, e, enu);
        // Azimuth runs clockwise from north, in 0 to 2 pi; close to the zenith it is set to 0. e
        // must be a unit vector, since its up component goes straight into asin.
        az = dot(enu, enu, 2) < 1E-12 ? 0.0 : std::atan2(enu[0], enu[1]);
        if (az < 0.0) az += 2.0 * M_PI;
        el = std::asin(enu[2]);
    }
    if (azel) {
        azel[0] = az;
        azel[1] = el;
    }
    return el;
}

// Fills dop with GDOP, PDOP, HDOP and VDOP, in that order. All four stay 0 when fewer than four
// satellites pass the mask or the matrix inversion reports failure.
void dops(int ns, const double* azel, double elmin, double* dop) {
    double H[4 * MAXSAT], Q[16];
    int n = 0;
    for (int i = 0; i < 4; i++) dop[i] = 0.0;
    for (int i = 0; i < ns && i < MAXSAT; i++) {
        const double az = azel[i * 2], el = azel[1 + i * 2];
        if (el < elmin || el <= 0.0) continue;
        const double cosel = std::cos(el), sinel = std::sin(el);
        // One column per accepted satellite: its direction in east, north and up, then 1 for the
        // receiver clock. The diagonal of the inverse, elements 0, 5, 10 and 15, follows the same
        // order.
        H[4 * n] = cosel * std::sin(az);
        H[1 + 4 * n] = cosel * std::cos(az);
        H[2 + 4 * n] = sinel;
        H[3 + 4 * n] = 1.0;
        n++;
    }
    if (n < 4) return;
    matmul("NT", 4, 4, n, 1.0, H, H, 0.0, Q);
    if (matinv(Q, 4)) return;
    auto root = [](double s) { return s >= 0.0 ? std::sqrt(s) : 0.0; };  // NaN fails the test too
    dop[0] = root(Q[0] + Q[5] + Q[10] + Q[15]);
    dop[1] = root(Q[0] + Q[5] + Q[10]);
    dop[2] = root(Q[0] + Q[5]);
    dop[3] = root(Q[10]);
}

namespace {

// Elementary rotations of the frame, column-major.
void Rx(double t, double* X) {
    const double c = std::cos(t), s = std::sin(t);
    // Listed column by column, so the second row reads 0, c, s: a positive angle turns the axes,
    // not the vector.
    const double m[9] = {1, 0, 0, 0, c, -s, 0, s, c};
    std::memcpy(X, m, sizeof m);
}
void Ry(double t, double* Y) {
    const double c = std::cos(t), s = std::sin(t);
    const double m[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    std::memcpy(Y, m, sizeof m);
}
void Rz(double t, double* Z) {
    const double c = std::cos(t), s = std::sin(t);
    const double m[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    std::memcpy(Z, m, sizeof m);
}

}  // namespace

// Delaunay arguments l, l', F, D, Omega (rad) at t Julian centuries of TT.
void ast_args(double t, double* f) {
    static const double fc[5][5] = {
        {134.96340251, 1717915923.2178, 31.8792, 0.051635, -0.00024470},
        {357.52910918, 129596581.0481, -0.5532, 0.000136, -0.00001149},
        {93.27209062, 1739527262.8478, -12.7512, -0.001037, 0.00000417},
        {297.85019547, 1602961601.2090, -6.3706, 0.006593, -0.00003169},
        {125.04455501, -6962890.2665, 7.4722, 0.007702, -0.00005939}};
    double tt[4] = {t, t * t, t * t * t, t * t * t * t};
    for (int i = 0; i < 5; i++) {
        // The constant is in degrees and the rates in arc-seconds, so it is scaled before summing.
        // fmod keeps the sign, so results lie between -2 pi and 2 pi.
        f[i] = fc[i][0] * 3600.0;
        for (int j = 0; j < 4; j++) f[i] += fc[i][j + 1] * tt[j];
        f[i] = std::fmod(f[i] * AS2R, 2.0 * M_PI);
    }
}

void eci2ecef(gtime_t tutc, const double* erpv, double* U, double* gmst) {
    static const double ep2000[] = {2000, 1, 1, 12, 0, 0};
    // one entry per thread: the filters of several stations run in parallel
    thread_local bool cached = false;
    thread_local gtime_t tutc_;
    thread_local double U_[9], gmst_;

    // Only the time is compared, to 0.01 s; erpv plays no part in a hit.
    if (cached && std::fabs(felmar::timediff(tutc, tutc_)) < 0.01) {
        std::memcpy(U, U_, sizeof U_);
        if (gmst) *gmst = gmst_;
        return;
    }
    const gtime_t tgps = felmar::utc2gpst(tutc);
    // GPS time plus 19 s is TAI, and 32.184 s more is TT; the result is in Julian centuries from
    // noon on 1 January 2000.
    const double t = (felmar::timediff(tgps, felmar::epoch2time(ep2000)) + 19.0 + 32.184) / 86400.0 / 36525.0;
    const double t2 = t * t, t3 = t2 * t;

    double f[5];
    ast_args(t, f);

    // IAU 1976 precession
    const double ze = (2306.2181 * t + 0.30188 * t2 + 0.017998 * t3) * AS2R;
    const double th = (2004.3109 * t - 0.42665 * t2 - 0.041833 * t3) * AS2R;
    const double z = (2306.2181 * t + 1.09468 * t2 + 0.018203 * t3) * AS2R;
    const double eps = (84381.448 - 46.8150 * t - 0.00059 * t2 + 0.001813 * t3) * AS2R;
    double R1[9], R2[9], R3[9], R[9], P[9];
    // Precession is Rz(-z) Ry(th) Rz(-ze); the rightmost factor acts first on a vector, so the
    // order of the products matters.
    Rz(-z, R1);
    Ry(th, R2);
    Rz(-ze, R3);
    matmul("NN", 3, 3, 3, 1.0, R1, R2, 0.0, R);
    matmul("NN", 3, 3, 3, 1.0, R, R3, 0.0, P);

    // IAU 1980 nutation: the 106-term series of the standard library
    double dpsi = 0.0, deps = 0.0;
    // The date goes in as two parts, J2000 and the days since, which keeps precision.
    eraNut80(ERFA_DJ00, t * ERFA_DJC, &dpsi, &deps);
    double N[9];
    // Goes from the mean equator to the ecliptic, shifts by the nutation in longitude, and returns
    // with the true obliquity eps + deps.
    Rx(-eps - deps, R1);
    Rz(-dpsi, R2);
    Rx(eps, R3);
    matmul("NN", 3, 3, 3, 1.0, R1, R2, 0.0, R);
    matmul("NN", 3, 3, 3, 1.0, R, R3, 0.0, N);

    // apparent sidereal time
    const double gmst_now = felmar::utc2gmst(tutc, erpv[2]);
    // Adds the equation of the equinoxes, with two small terms in the node f[4]; the gmst handed
    // back is the mean time, without it.
    double gast = gmst_now + dpsi * std::cos(eps);
    gast += (0.00264 * std::sin(f[4]) + 0.000063 * std::sin(2.0 * f[4])) * AS2R;

    // polar motion, then U = W * Rz(gast) * N * P
    double W[9], NP[9], Rg[9];
    Ry(-erpv[0], R1);
    Rx(-erpv[1], R2);
    matmul("NN", 3, 3, 3, 1.0, R1, R2, 0.0, W);
    Rz(gast, Rg);
    matmul("NN", 3, 3, 3, 1.0, N, P, 0.0, NP);
    matmul("NN", 3, 3, 3, 1.0, Rg, NP, 0.0, R);
    matmul("NN", 3, 3, 3, 1.0, W, R, 0.0, U_);
    std::memcpy(U, U_, sizeof U_);
    gmst_ = gmst_now;
    tutc_ = tutc;
    cached = true;
    if (gmst) *gmst = gmst_;
}
