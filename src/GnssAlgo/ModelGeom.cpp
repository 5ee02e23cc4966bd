/*
 * Computes the geometry of a satellite link and, on top of it, a receiver position from code
 * ranges alone. light_time finds the transmission epoch by repeated calls of the orbit function
 * and range; code_solution calls it for each range in each pass, adds relativity and a simple
 * troposphere, and solves weighted normal equations. No state is kept between calls: orbits come
 * in as functions and results go out through the caller's structures.
 */
#include "GnssAlgo/ModelGeom.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "Models/CelestialEnv.h"

namespace felmar::geom {

double range(const double r[3], const double p[3]) {
    const double d[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + OMGE_C * (r[0] * p[1] - r[1] * p[0]);
}

// Both terms are in metres and lengthen the modelled range. The logarithm is skipped when its
// denominator is not positive, as happens with a degenerate geometry.
double relativity(const double r[3], const double v[3], const double p[3], double rho) {
    const double rs = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    const double rr = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    const double periodic = 2.0 * (r[0] * v[0] + r[1] * v[1] + r[2] * v[2]) / CLIGHT;
    const double den = rs + rr - rho;
    const double shapiro = den > 0.0 ? TWO_GM_C2 * std::log((rs + rr + rho) / den) : 0.0;
    return periodic + shapiro;
}

void partials(const double r[3], const double p[3], double rho, const double (*R)[3], double out[3]) {
    double e[3];
    for (int k = 0; k < 3; k++) e[k] = rho != 0.0 ? (r[k] - p[k]) / rho : 0.0;
    for (int k = 0; k < 3; k++) {
        if (!R) {
            out[k] = -e[k];
            continue;
        }
        double s = 0.0;
        // R is indexed by its row here, which applies the transpose and takes the unit vector back
        // to the celestial frame. A zero range gives zero partials instead of a division by zero.
        for (int m = 0; m < 3; m++) s += R[m][k] * e[m];
        out[k] = -s;
    }
}

bool light_time(const OrbitFn& orbit, const RefPointFn& ref, int mjd, double sod, double rclk, const double p[3],
                LightTime& out) {
    // The first guess matches a range of about 22500 km. An orbit is asked for at reception time
    // less the receiver clock and tau, and each pass shrinks the error by roughly range rate over
    // c, so a few passes suffice.
    double tau = TAU0;
    for (int it = 1; it <= TAU_MAXIT; it++) {
        int m1 = mjd;
        double s1 = sod;
        cenv::timinc(mjd, sod, -rclk - tau, m1, s1);
        double pv[6] = {};
        if (!orbit(m1, s1, pv)) return false;
        double r0[3] = {pv[0], pv[1], pv[2]};
        if (ref) ref(pv, r0);
        const double rho = range(r0, p);
        for (int k = 0; k < 6; k++) out.posvel[k] = pv[k];
        for (int k = 0; k < 3; k++) out.r0[k] = r0[k];
        out.rho = rho;
        // tau is stored as used for the orbit call, so it belongs to posvel; out also holds the
        // last pass when the loop fails, and counts only if the result is true.
        out.tau = tau;
        out.iterations = it;
        if (!std::isfinite(rho)) return false;
        if (std::fabs(rho / CLIGHT - tau) <= TAU_TOL) return true;
        tau = rho / CLIGHT;
    }
    return false;
}

namespace {

// Solves the n x n system a x = b (row-major a) in place; false when singular.
bool solve(int n, std::vector<double>& a, std::vector<double>& b) {
    for (int c = 0; c < n; c++) {
        int p = c;
        for (int r = c + 1; r < n; r++)
            if (std::fabs(a[r * n + c]) > std::fabs(a[p * n + c])) p = r;
        // Written as a negated comparison so that a NaN pivot is also rejected. Both a and b are
        // overwritten, even on failure.
        if (!(std::fabs(a[p * n + c]) > 1e-12)) return false;
        if (p != c) {
            for (int k = 0; k < n; k++) std::swap(a[c * n + k], a[p * n + k]);
            std::swap(b[c], b[p]);
        }
        for (int r = c + 1; r < n; r++) {
            const double f = a[r * n + c] / a[c * n + c];
            for (int k = c; k < n; k++) a[r * n + k] -= f * a[c * n + k];
            b[r] -= f * b[c];
        }
    }
    for (int c = n - 1; c >= 0; c--) {
        for (int k = c + 1; k < n; k++) b[c] -= a[c * n + k] * b[k];
        b[c] /= a[c * n + c];
    }
    return true;
}

}  // namespace

bool code_solution(const std::vector<CodeRange>& ranges, int mjd, double sod, const double start[3], double cutoff,
                   CodeFix& out) {
    constexpr double kOutlier = 10.0, kMaxRms = 10.0;
    const size_t n = ranges.size();
    std::vector<char> left(n, 0);
    double x[3] = {start[0], start[1], start[2]};
    std::map<int, double> clk;  // m, by group
    // Each round solves to convergence and then drops at most one outlier, because a single bad
    // range distorts the residuals of the others. Position and clocks carry over to the next
    // round, and a range once left out does not return.
    for (size_t removals = 0; removals <= n; removals++) {
        std::vector<double> v(n, 0.0);
        bool settled = false;
        for (int it = 0; it < 15 && !settled; it++) {
            std::map<int, int> col;
            for (size_t i = 0; i < n; i++)
                if (!left[i] && !col.count(ranges[i].group)) col.emplace(ranges[i].group, 0);
            int m = 3;
            for (auto& [g, c] : col) c = m++;
            // The row a[16] below sets this limit: three coordinates and up to 13 clock groups.
            if (m > 16) return false;
            std::vector<double> N(static_cast<size_t>(m) * m, 0.0), b(m, 0.0);
            int used = 0;
            const double rx = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
            for (size_t i = 0; i < n; i++) {
                if (left[i]) continue;
                const CodeRange& r = ranges[i];
                LightTime lt;
                if (!r.orbit || !light_time(r.orbit, nullptr, mjd, sod, clk[r.group] / CLIGHT, x, lt)) {
                    left[i] = 1;
                    continue;
                }
                double e[3];
                for (int k = 0; k < 3; k++) e[k] = (lt.r0[k] - x[k]) / lt.rho;
                // geocentric elevation: near enough for a cutoff and weights
                const double el = rx > 6.0e6 ? std::asin((e[0] * x[0] + e[1] * x[1] + e[2] * x[2]) / rx) : M_PI / 2;
                // The first three passes ignore the cutoff, as elevations from a poor start
                // position could drop good satellites.
                if (it > 2 && el < cutoff) {
                    left[i] = 1;
                    continue;
                }
                const double trop = el > 0.05 ? 2.3 / std::sin(el) : 0.0;
                v[i] = r.code - (lt.rho + clk[r.group] - CLIGHT * r.satclk + trop +
                                 relativity(lt.r0, lt.posvel + 3, x, lt.rho));
                const double w = el > 30.0 / 57.29577951308232 ? 1.0 : std::pow(2.0 * std::sin(std::max(el, 0.05)), 2);
                double a[16] = {-e[0], -e[1], -e[2]};
                for (int k = 3; k < m; k++) a[k] = 0.0;
                a[col[r.group]] = 1.0;
                for (int p = 0; p < m; p++) {
                    b[p] += w * a[p] * v[i];
                    for (int q = 0; q < m; q++) N[p * m + q] += w * a[p] * a[q];
                }
                used++;
            }
            // Two spare ranges are needed for the outlier test: with two systems there are five
            // unknowns, so at least seven ranges must remain.
            if (used < m + 2 || !solve(m, N, b)) return false;
            for (int k = 0; k < 3; k++) x[k] += b[k];
            for (auto& [g, c] : col) clk[g] += b[c];
            settled = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]) < 1e-3;
        }
        if (!settled) return false;
        std::vector<double> a;
        size_t worst = n;
        double sum = 0.0;
        for (size_t i = 0; i < n; i++) {
            if (left[i]) continue;
            a.push_back(std::fabs(v[i]));
            sum += v[i] * v[i];
            if (worst == n || std::fabs(v[i]) > std::fabs(v[worst])) worst = i;
        }
        std::nth_element(a.begin(), a.begin() + a.size() / 2, a.end());
        // The factor 1.4826 turns a median absolute residual into a standard deviation for normal
        // errors. A median of 1 m gives 7.4 m, so the 10 m floor holds; 1.5 m gives a limit of
        // 11.1 m.
        const double limit = std::max(kOutlier, 5.0 * 1.4826 * a[a.size() / 2]);
        if (std::fabs(v[worst]) > limit) {
            left[worst] = 1;
            continue;
        }
        out.rms = std::sqrt(sum / a.size());
        out.used = static_cast<int>(a.size());
        for (int k = 0; k < 3; k++) out.xyz[k] = x[k];
        // out is filled before this test, so a false return can leave a rejected position in it.
        return out.rms <= kMaxRms;
    }
    return false;
}

}  // namespace felmar::geom
