/*
 * Turns stored satellite position samples into position and velocity at a requested time.
 * v_inputSp3 replaces the series; v_readOrbit calls m_satpos2pos twice, 1 ms apart, under the same
 * mutex, so both points come from one set. m_satpos2pos picks 11 samples and interpolate3
 * evaluates their polynomial at the request. The static frame conversions use none of this state.
 */
#include "Orbits/Sp3OrbitAdapter.h"

#include <cmath>

#include "Config/Utils/Coordinates.h"
#include "Config/Utils/MatHelpers.h"
#include "Config/Utils/MjdTime.h"

namespace felmar {

Sp3OrbitAdapter::Sp3OrbitAdapter() {
    m_orbKind = 2;
    m_clkKind = 0;
}

void Sp3OrbitAdapter::v_inputSp3(SatPos_T* set) {
    std::lock_guard<std::mutex> lk(m_sp3mutex);
    if (!set) return;
    m_interval = set->m_interval;
    m_satval = set->m_satval;
    m_satpos = set->m_satpos;
}

int Sp3OrbitAdapter::v_readOrbit(const char* cprn, int mjd, double sod, double* posvel) {
    for (int i = 0; i < 6; i++) posvel[i] = 0.0;
    std::lock_guard<std::mutex> lk(m_sp3mutex);
    auto it = m_satpos.find(cprn);
    if (it == m_satpos.end()) return 0;
    double p0[3], p1[3];
    if (!m_satpos2pos(mjd, sod, it->second, m_interval, p0)) return 0;
    for (int i = 0; i < 3; i++) posvel[i] = p0[i];
    if (!m_satpos2pos(mjd, sod + 0.001, it->second, m_interval, p1)) return 0;
    for (int i = 0; i < 3; i++) posvel[3 + i] = (p1[i] - p0[i]) / 0.001;
    return 1;
}

int Sp3OrbitAdapter::v_readOrbit(const char* cprn, int mjd, double sod, double* posvel, int*) {
    return v_readOrbit(cprn, mjd, sod, posvel);
}

int Sp3OrbitAdapter::m_satpos2pos(int mjd, double sod, const std::vector<SatPos>& s, double interval, double* pos) {
    const int n = static_cast<int>(s.size());
    if (n <= 10) return 0;
    int week;
    double sow;
    mjd2wksow(mjd, sod, &week, &sow);
    // Seconds from the request to sample i, negative for earlier samples; the week term keeps it
    // right across a week change.
    auto d = [&](int i) { return (s[i].m_gpsweek - week) * 604800.0 + (s[i].m_gpssow - sow); };
    // The 1 s of slack also lets the velocity's point 1 ms later pass when the request is at the
    // last sample.
    if (d(0) > 1.0 || d(n - 1) < -1.0) return 0;
    int lo = 0, hi = n;  // first index with d >= -0.001
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (d(mid) >= -0.001)
            hi = mid;
        else
            lo = mid + 1;
    }
    int k = lo < n ? lo : n - 1;
    k = std::max(k, 1);
    // Six samples before k and four after it, pushed inside the series at its ends: with n = 96, k
    // = 20 takes samples 14 to 24 and k = 93 takes 85 to 95.
    int st = k < 6 ? 0 : (k + 4 >= n ? n - 11 : k - 6);
    const double gap = 3.0 * interval;
    auto head_gap = [&](int from) {
        for (int i = from; i < from + 6; i++)
            if (d(i + 1) - d(i) > gap) return true;
        return false;
    };
    int cand = k - 5;
    // A long gap among the window's first seven samples moves it forward, one sample at a time,
    // until it starts behind the gap, but no later than 1 s after the request.
    while (head_gap(st)) {
        st = std::max(cand, 0);
        cand++;
        if (st + 11 >= n || d(st) > 1.0) return 0;
    }
    double t[11], y[3][11];
    for (int i = 0; i < 11; i++) {
        const SatPos& p = s[st + i];
        if (p.m_pos[0] == 0.0 && p.m_pos[1] == 0.0 && p.m_pos[2] == 0.0) return 0;
        t[i] = d(st + i);
        for (int c = 0; c < 3; c++) y[c][i] = p.m_pos[c];
        // Covers the later steps, which head_gap does not look at: a gap there fails instead of
        // moving the window.
        if (i > 0 && std::fabs(t[i] - t[i - 1]) > gap) return 0;
    }
    interpolate3(t, y, pos);
    return 1;
}

void Sp3OrbitAdapter::interpolate3(const double* t, double (&y)[3][11], double* pos) {
    // m_interppol on each coordinate, x and y side by side in one register:
    // the same operations, in the same order, on each.
    typedef double pair __attribute__((vector_size(16)));
    pair xy[11];
    double z[11];
    for (int i = 0; i < 11; i++) {
        xy[i] = pair{y[0][i], y[1][i]};
        z[i] = y[2][i];
    }
    // Neville's scheme at time 0, which is the request. Samples 10 at t = -1 and 20 at t = 1 give
    // (10 * 1 - 20 * -1) / 2 = 15. Two equal times would divide by zero.
    for (int j = 1; j < 11; j++)
        for (int i = 0; i < 11 - j; i++) {
            const double a = t[i + j], b = t[i], den = a - b;
            xy[i] = (xy[i] * pair{a, a} - xy[i + 1] * pair{b, b}) / pair{den, den};
            z[i] = (z[i] * a - z[i + 1] * b) / den;
        }
    pos[0] = xy[0][0];
    pos[1] = xy[0][1];
    pos[2] = z[0];
}

double Sp3OrbitAdapter::m_interppol(const double* t, double* y, int n) {
    for (int j = 1; j < n; j++)
        for (int i = 0; i < n - j; i++) y[i] = (y[i] * t[i + j] - y[i + 1] * t[i]) / (t[i + j] - t[i]);
    return y[0];
}

namespace {
// Rows: radial (orthogonalised), along-track, cross-track.
void acr_frame(const double* pv, double m[9]) {
    double a[3], r[3], c[3], rr[3], tmp[3], len;
    unit_vector(3, pv + 3, a, &len);
    unit_vector(3, pv, r, &len);
    cross(r, a, tmp);
    unit_vector(3, tmp, c, &len);
    // This is the position direction less its along-track part, so the rows stay orthonormal even
    // when velocity and position are not perpendicular.
    cross(a, c, tmp);
    unit_vector(3, tmp, rr, &len);
    for (int i = 0; i < 3; i++) {
        m[i] = rr[i];
        m[3 + i] = a[i];
        m[6 + i] = c[i];
    }
}
}  // namespace

void Sp3OrbitAdapter::m_xyz2acr(const double* posvel, const double* in, double* out) {
    double m[9];
    acr_frame(posvel, m);
    double v[3];
    // Collected in v first, so in and out may be the same array.
    for (int i = 0; i < 3; i++) v[i] = m[3 * i] * in[0] + m[3 * i + 1] * in[1] + m[3 * i + 2] * in[2];
    for (int i = 0; i < 3; i++) out[i] = v[i];
}

void Sp3OrbitAdapter::m_acr2xyz(const double* posvel, const double* in, double* out) {
    double m[9];
    acr_frame(posvel, m);
    matinv(m, 3);
    double v[3];
    for (int i = 0; i < 3; i++) v[i] = m[3 * i] * in[0] + m[3 * i + 1] * in[1] + m[3 * i + 2] * in[2];
    for (int i = 0; i < 3; i++) out[i] = v[i];
}

}  // namespace felmar
