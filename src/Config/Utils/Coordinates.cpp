/*
 * Converts between geodetic and Cartesian coordinates, supplies small vector and row-major matrix
 * helpers, and derives satellite geometry and carrier phase wind-up from them. Angles are in
 * radians and wind-up is in cycles. The two public wind-up functions share one implementation,
 * whose state (first and previous) the caller keeps between epochs.
 */
#include "Config/Utils/Coordinates.h"

#include <cmath>
#include <vector>

namespace felmar {

namespace {

constexpr double kA = 6378137.0;
constexpr double kInvF = 298.257223563;

// If either value is zero both are replaced by the WGS84 pair, so a custom ellipsoid needs both.
void ellipsoid(double& a, double& b) {
    if (a == 0.0 || b == 0.0) {
        a = kA;
        b = kInvF;
    }
}

// b may be an inverse flattening or a semi-minor axis in metres, told apart by size: 298.257 gives
// about 6356752.3, while 6356752.3 is returned as it is.
double semi_minor(double a, double b) { return b <= 6000000.0 ? a - a / b : b; }

void mat3vec(const double (*R)[3], const double* v, double* out) {
    for (int i = 0; i < 3; i++) out[i] = R[i][0] * v[0] + R[i][1] * v[1] + R[i][2] * v[2];
}

void windup(int& first, const double (*rot2)[3], const double (*R)[3], const double* xs, const double* ys,
            const double* los, double& previous, double& out) {
    const double north[3] = {0, 1, 0}, west[3] = {-1, 0, 0};
    double xr[3], yr[3];
    mat3vec(R, north, xr);
    mat3vec(R, west, yr);
    // The receiver axes are first turned by R; rot2, when given, takes them on into the frame of
    // xs and ys.
    if (rot2) {
        double t[3];
        mat3vec(rot2, xr, t);
        for (int i = 0; i < 3; i++) xr[i] = t[i];
        mat3vec(rot2, yr, t);
        for (int i = 0; i < 3; i++) yr[i] = t[i];
    }
    double len = std::sqrt(dot(3, los, los)), k[3];
    for (int i = 0; i < 3; i++) k[i] = -los[i] / len;
    double kxy_r[3], kxy_s[3], Dr[3], Ds[3];
    cross(k, yr, kxy_r);
    cross(k, ys, kxy_s);
    double kxr = dot(3, k, xr), kxs = dot(3, k, xs);
    for (int i = 0; i < 3; i++) {
        // Each effective dipole is the x axis without its part along k, combined with the cross
        // term of the y axis, whose sign is opposite at the two ends.
        Dr[i] = xr[i] - k[i] * kxr + kxy_r[i];
        Ds[i] = xs[i] - k[i] * kxs - kxy_s[i];
    }
    double nr = std::sqrt(dot(3, Dr, Dr)), ns = std::sqrt(dot(3, Ds, Ds));
    for (int i = 0; i < 3; i++) {
        Dr[i] /= nr;
        Ds[i] /= ns;
    }
    double c = dot(3, Ds, Dr);
    // Rounding can push the cosine slightly past 1, for which acos returns NaN.
    if (c > 1.0) c = 1.0;
    if (c < -1.0) c = -1.0;
    double phi = std::acos(c) / (2.0 * M_PI), dsxr[3];
    cross(Ds, Dr, dsxr);
    if (!(dot(3, k, dsxr) > 0.0)) phi = -phi;
    double N = 0.0;
    if (first) {
        first = 0;
    } else {
        // Adds the whole cycles that bring the result closest to the previous one. With previous =
        // 0.9 and phi = -0.2, N = round(1.1) = 1 and the output is 0.8. On the first call previous
        // is ignored.
        N = std::round(previous - phi);  // halves away from zero
    }
    out = phi + N;
    previous = out;
}

}  // namespace

void blhxyz(const double* blh, double a, double b, double* xyz) {
    ellipsoid(a, b);
    double c = semi_minor(a, b);
    double e2 = (a * a - c * c) / (a * a);
    double s = std::sin(blh[0]);
    double N = a / std::sqrt(1.0 - e2 * s * s);
    xyz[0] = (N + blh[2]) * std::cos(blh[0]) * std::cos(blh[1]);
    xyz[1] = (N + blh[2]) * std::cos(blh[0]) * std::sin(blh[1]);
    xyz[2] = ((1.0 - e2) * N + blh[2]) * s;
}

// Applies the scale and shift first, then iterates latitude and height together, as each depends
// on the other.
void xyzblh(const double* xyz, double scale, double a, double b, double dx, double dy, double dz, double* blh) {
    blh[0] = blh[1] = blh[2] = 0.0;
    ellipsoid(a, b);
    double x = xyz[0] * scale + dx, y = xyz[1] * scale + dy, z = xyz[2] * scale + dz;
    double c = semi_minor(a, b);
    long double e2 = (static_cast<long double>(a) * a - static_cast<long double>(c) * c) / (static_cast<long double>(a) * a);
    // atan2 folded into [0, 2pi): x < 0 on the y = 0 line gives pi
    double lon = std::atan2(y, x);
    if (lon < 0.0) lon += 2.0 * M_PI;
    // Adding 2pi to a tiny negative angle can round to 2pi itself, which has to become 0.
    if (lon >= 2.0 * M_PI) lon -= 2.0 * M_PI;
    long double r2 = static_cast<long double>(x) * x + static_cast<long double>(y) * y;
    long double r = sqrtl(r2);
    long double h0 = sqrtl(r2 + static_cast<long double>(z) * z) - a;
    long double t = z / r;
    long double phi = atanl(t / (1.0L - e2 * a / (a + h0)));
    long double h = h0;
    for (int it = 0; it < 100; it++) {
        long double s = sinl(phi);
        long double N = a / sqrtl(1.0L - e2 * s * s);
        long double hn = r / cosl(phi) - N;
        long double phin = atanl(t / (1.0L - e2 * N / (N + hn)));
        // N turns the latitude change into metres, so both limits are 0.1 mm; the loop ends after
        // 100 passes at the latest.
        bool done = N * fabsl(phi - phin) <= 1e-4L && fabsl(hn - h) <= 1e-4L;
        phi = phin;
        h = hn;
        if (done) break;
    }
    blh[0] = static_cast<double>(phi);
    blh[1] = lon;
    blh[2] = static_cast<double>(h);
}

// The columns are the east, north and up axes in Cartesian coordinates. At lat = lon = 0 they are
// (0, 1, 0), (0, 0, 1) and (1, 0, 0).
void rot_enu2xyz(double lat, double lon, double (*rot)[3]) {
    double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon), co = std::cos(lon);
    rot[0][0] = -so;
    rot[0][1] = -sl * co;
    rot[0][2] = cl * co;
    rot[1][0] = co;
    rot[1][1] = -sl * so;
    rot[1][2] = cl * so;
    rot[2][0] = 0.0;
    rot[2][1] = cl;
    rot[2][2] = sl;
}

// Arrays are row-major here, unlike in CMat. The product is gathered in t first, so C may be A or
// B.
void matmpy(const double* A, const double* B, double* C, int m, int k, int n) {
    if (m <= 0 || n <= 0) return;
    std::vector<double> t(static_cast<size_t>(m) * n, 0.0);
    for (int i = 0; i < m; i++)
        for (int j = 0; j < n; j++) {
            double s = 0.0;
            for (int l = 0; l < k; l++) s += A[i * k + l] * B[l * n + j];
            t[i * n + j] = s;
        }
    for (size_t i = 0; i < t.size(); i++) C[i] = t[i];
}

void transpose(const double* A, double* At, int m, int n) {
    if (m <= 0 || n <= 0) return;
    std::vector<double> t(static_cast<size_t>(m) * n);
    for (int i = 0; i < m; i++)
        for (int j = 0; j < n; j++) t[j * m + i] = A[i * n + j];
    for (size_t i = 0; i < t.size(); i++) At[i] = t[i];
}

void cross(const double* a, const double* b, double* c) {
    double t[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    c[0] = t[0];
    c[1] = t[1];
    c[2] = t[2];
}

// v must not have zero length, since it is the divisor; u may be v itself.
void unit_vector(int n, const double* v, double* u, double* length) {
    double s = 0.0;
    for (int i = 0; i < n; i++) s += v[i] * v[i];
    double len = n < 1 ? 0.0 : std::sqrt(s);
    if (length) *length = len;
    if (n < 1) return;
    for (int i = 0; i < n; i++) u[i] = v[i] / len;
}

double dot(int n, const double* a, const double* b) {
    double s = 0.0;
    for (int i = 0; i < n; i++) s += a[i] * b[i];
    return s;
}

double distance(int n, const double* a, const double* b) {
    double s = 0.0;
    for (int i = 0; i < n; i++) s += (a[i] - b[i]) * (a[i] - b[i]);
    return n < 1 ? 0.0 : std::sqrt(s);
}

// xv holds the position followed by the velocity. t completes the triad from n and r, so it
// matches the direction of the velocity only where that is perpendicular to r.
void xyz2rtn(const double* xv, double* r, double* t, double* n) {
    double vu[3], tmp[3];
    unit_vector(3, xv, r, nullptr);
    unit_vector(3, xv + 3, vu, nullptr);
    cross(r, vu, tmp);
    unit_vector(3, tmp, n, nullptr);
    cross(n, r, tmp);
    unit_vector(3, tmp, t, nullptr);
}

// beta is the elevation of the sun above the orbital plane. u is the angle along the orbit in the
// direction of motion, counted from the point farthest from the sun.
double betau(const double* xv, const double* xsun, double* beta, double* u) {
    double r[3], v[3], s[3], h[3], nh[3];
    unit_vector(3, xv, r, nullptr);
    unit_vector(3, xv + 3, v, nullptr);
    unit_vector(3, xsun, s, nullptr);
    cross(xv, xv + 3, h);
    unit_vector(3, h, nh, nullptr);
    *beta = M_PI / 2.0 - std::acos(dot(3, nh, s));
    double w = dot(3, r, s);
    double mu = std::acos(w / std::cos(*beta));
    // Compares the sun's direction with the part of the velocity perpendicular to r: when the sun
    // lies ahead, the satellite has yet to reach the point nearest to it and mu is negative.
    if (dot(3, v, s) > dot(3, v, r) * w) mu = -mu;
    // mu = 0 (nearest the sun) gives u = pi, and mu = -pi / 2 gives -3pi / 2, which wraps to pi /
    // 2.
    double uu = mu - M_PI;
    while (uu < 0.0) uu += 2.0 * M_PI;
    while (uu > 2.0 * M_PI) uu -= 2.0 * M_PI;
    *u = uu;
    return uu;
}

void phase_windup_itrs(int& first, const double (*)[3], const double (*rot_l2f)[3], const double* xsat,
                       const double* ysat, const double*, const double* los, double& previous, double& out) {
    // The null second rotation leaves the receiver axes in the frame rot_l2f produces, so xsat and
    // ysat must be given in that frame.
    windup(first, nullptr, rot_l2f, xsat, ysat, los, previous, out);
}

void phase_windup(int& first, const double (*rot2)[3], const double (*rot_l2f)[3], const double* xsat,
                  const double* ysat, const double*, const double* los, double& previous, double& out) {
    windup(first, rot2, rot_l2f, xsat, ysat, los, previous, out);
}

}  // namespace felmar
