/*
 * Helpers that put a configuration into a known state for tests and compute orbit geometry for
 * them. The configuration helpers write only the fields they name and build on one another, so a
 * later call adjusts what an earlier one left. Satellite names have to be in the list before
 * records are made from it. The fixture copies the global configuration before a test and puts it
 * back afterwards, so changes do not leak into the next test.
 */
#include "algo_test_support.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "Config/Utils/Logtrace.h"

using namespace felmar;

namespace algotest {

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void gps_list(Deploy& d, int n) {
    d.nprn = n;
    for (int k = 0; k < n; k++) {
        char id[8];
        std::snprintf(id, sizeof(id), "G%02d", k + 1);
        d.cprn[k] = d.cprn_type[k] = id;
    }
}

void gps_l1l2_if(Deploy& d) {
    d.nsys = 1;
    std::snprintf(d.system, sizeof(d.system), "G");
    d.main_sys = 0;
    // Clears counts left by an earlier configuration before slot 0 gets its two.
    for (int r = 0; r < MAXSYS; r++) d.nfreq_used[r] = 0;
    d.nfreq_used[0] = 2;
    std::snprintf(d.freq_used[0][0], 4, "L1");
    std::snprintf(d.freq_used[0][1], 4, "L2");
    std::snprintf(d.obscomb, sizeof(d.obscomb), "IF");
    std::snprintf(d.obsused, sizeof(d.obsused), "PHASE+CODE");
}

void small_filter(Deploy& d, int n) {
    gps_l1l2_if(d);
    gps_list(d, n);
    std::snprintf(d.p1p2_dcb, sizeof(d.p1p2_dcb), "NONE");
    std::snprintf(d.icb_dcb, sizeof(d.icb_dcb), "NONE");
    d.sw_dia = false;
    d.noisecoef[0] = d.noisecoef[1] = 1.0;
    d.sw_post = true;
    d.duration = 86400.0;
}

void undifferenced_model(Deploy& d) {
    gps_l1l2_if(d);
    std::snprintf(d.refpoint, sizeof(d.refpoint), "NONE");
    std::snprintf(d.yawmodel, sizeof(d.yawmodel), "MODEL");
    d.sw_itrs = true;
}

// Call it after gps_l1l2_if, which zeroes the frequency count of slot 2 again.
void add_galileo_e1e5a(Deploy& d) {
    d.nsys = 2;
    std::snprintf(d.system, sizeof(d.system), "GE");
    d.nfreq_used[2] = 2;
    std::snprintf(d.freq_used[2][0], 4, "L1");
    std::snprintf(d.freq_used[2][1], 4, "L5");
}

void l1l2_satellites(Deploy& d, int n, double f1, double f2) {
    constexpr double C = 299792458.0;
    // Replaces all records, so clocks or other values set earlier are lost.
    d.satellites.assign(n, Satellite());
    for (int k = 0; k < n; k++) {
        Satellite& s = d.satellites[k];
        std::snprintf(s.cprn, sizeof(s.cprn), "%s", d.cprn[k].c_str());
        std::snprintf(s.cprn_type, sizeof(s.cprn_type), "%s", d.cprn[k].c_str());
        s.freq[0] = f1;
        s.freq[1] = f2;
        s.wavelen_map["L1"] = C / f1;
        s.wavelen_map["L2"] = C / f2;
    }
}

void mw_l1l2(Upd_ambconfig& c, double f1, double f2) {
    char text[256];
    // The code weights sum to 1: 1575.42 and 1227.60 MHz give about 0.562 and 0.438. 17 digits let
    // the doubles survive the trip through text.
    std::snprintf(text, sizeof(text), "LL1:1.0_LL2:-1.0_PL1:%.17g_PL2:%.17g", f1 / (f1 + f2), f2 / (f1 + f2));
    c.mw_freqs['G'] = text;
    c.cutoff = 10.0 / 57.29577951308232;
    c.minsec_analyse = 60.0;
    c.decision[0] = 0.2;
}

void plane_to_inertial(double inc, double node, double xo, double yo, double vx, double vy, double* r, double* v) {
    const double ci = std::cos(inc), si = std::sin(inc), cn = std::cos(node), sn = std::sin(node);
    r[0] = cn * xo - sn * ci * yo;
    r[1] = sn * xo + cn * ci * yo;
    r[2] = si * yo;
    v[0] = cn * vx - sn * ci * vy;
    v[1] = sn * vx + cn * ci * vy;
    v[2] = si * vy;
}

void inertial_to_fixed(double t, const double* r, const double* v, double* pv) {
    constexpr double WE = 7.2921151467e-5;
    const double c = std::cos(WE * t), s = std::sin(WE * t);
    pv[0] = c * r[0] + s * r[1];
    pv[1] = -s * r[0] + c * r[1];
    pv[2] = r[2];
    // The frame's rotation adds a term built from the already turned position, so pv[0] and pv[1]
    // must be set first.
    pv[3] = c * v[0] + s * v[1] + WE * pv[1];
    pv[4] = -s * v[0] + c * v[1] - WE * pv[0];
    pv[5] = v[2];
}

double inertial_tau(const std::function<void(double, double*, double*)>& inertial, double t, const double* p) {
    constexpr double C = 299792458.0, WE = 7.2921151467e-5;
    const double th = WE * t;
    const double pi[3] = {std::cos(th) * p[0] - std::sin(th) * p[1], std::sin(th) * p[0] + std::cos(th) * p[1], p[2]};
    // The bracket covers ranges of about 14990 to 29979 km; a light time outside it would converge
    // to the nearer end without notice.
    double lo = 0.05, hi = 0.1;
    for (int k = 0; k < 200; k++) {
        const double mid = 0.5 * (lo + hi);
        double r[3], v[3];
        inertial(t - mid, r, v);
        const double d[3] = {r[0] - pi[0], r[1] - pi[1], r[2] - pi[2]};
        (std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) - C * mid > 0.0 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

void DeployTest::SetUp() {
    Deploy& d = deploy();
    // Copied before statfile changes, so the restore brings back the old log path too.
    saved = d;
    stat = dir.str() + "/stat.log";
    std::snprintf(d.statfile, sizeof(d.statfile), "%s", stat.c_str());
    Logtrace::s_defaultlogger.m_openLog(d.statfile);
}

void DeployTest::TearDown() {
    Logtrace::s_defaultlogger.m_closeLog(stat.c_str());
    deploy() = saved;
}

}  // namespace algotest
