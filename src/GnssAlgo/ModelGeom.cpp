#include "GnssAlgo/ModelGeom.h"

#include <cmath>

#include "Models/CelestialEnv.h"

namespace felmar::geom {

double range(const double r[3], const double p[3]) {
    const double d[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + OMGE_C * (r[0] * p[1] - r[1] * p[0]);
}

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
        for (int m = 0; m < 3; m++) s += R[m][k] * e[m];
        out[k] = -s;
    }
}

bool light_time(const OrbitFn& orbit, const RefPointFn& ref, int mjd, double sod, double rclk, const double p[3],
                LightTime& out) {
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
        out.tau = tau;
        out.iterations = it;
        if (!std::isfinite(rho)) return false;
        if (std::fabs(rho / CLIGHT - tau) <= TAU_TOL) return true;
        tau = rho / CLIGHT;
    }
    return false;
}

}  // namespace felmar::geom
