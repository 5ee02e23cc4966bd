// The undifferenced and baseline models on synthetic orbits: small geophysical
// fixtures (a constant troposphere grid, a planetary file with fixed sun and
// moon, the leap seconds) and a test orbit source. The O-C values are checked
// against an independent link computation in an inertial frame, and the rules
// of the epoch (exclusions, weights, passes, clocks) one by one.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Config/Settings.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/Logtrace.h"
#include "GnssAlgo/Model.h"
#include "GnssAlgo/SrifFilter.h"
#include "Models/CelestialEnv.h"
#include "Models/De405.h"
#include "Models/Itrs2gcrs.h"
#include "Models/TideDisplace.h"
#include "Orbits/OrbitClkAdapter.h"
#include "algo_test_support.h"

using namespace felmar;
using algotest::slurp;

namespace {

constexpr double C = 299792458.0;
constexpr double WE = 7.2921151467e-5;
constexpr double GM = 3.986004415e14;
constexpr double F1 = 1575.42e6, F2 = 1227.60e6;
constexpr double DEG = 57.29577951308232;
constexpr int MJD = 59000;
constexpr double SOD = 7200.0;

// A planetary file in the engine's layout whose earth-moon barycentre, moon
// and sun are constant over one 32-day record around the test epoch.
void write_planets(const std::string& path) {
    constexpr long stride = De405::kRecordStride;
    std::vector<unsigned char> file(static_cast<size_t>(stride) * 3, 0);
    unsigned char* r0 = file.data();
    const double ss[3] = {2458990.5, 2458990.5 + 32.0, 32.0};
    std::memcpy(r0 + 2652, ss, sizeof ss);
    const double au = 149597870.691, emrat = 81.30056;
    std::memcpy(r0 + 2680, &au, 8);
    std::memcpy(r0 + 2688, &emrat, 8);
    // first coefficient, coefficients, sub-intervals: bodies 2 (EMB), 9 (moon), 10 (sun)
    int32_t ipt[13][3] = {};
    ipt[2][0] = 3;
    ipt[9][0] = 9;
    ipt[10][0] = 15;
    for (int b : {2, 9, 10}) {
        ipt[b][1] = 2;
        ipt[b][2] = 1;
    }
    for (int b = 0; b < 12; b++) std::memcpy(r0 + 2696 + 12 * b, ipt[b], 12);
    std::memcpy(r0 + 2844, ipt[12], 12);
    std::vector<double> rec(1018, 0.0);
    rec[0] = ss[0];
    rec[1] = ss[1];
    const double emb[3] = {-2.7e7, 1.33e8, 5.8e7}, moon[3] = {2.1e5, -2.9e5, -1.2e5}, sun[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < 3; i++) {
        rec[2 + 2 * i] = emb[i];
        rec[8 + 2 * i] = moon[i];
        rec[14 + 2 * i] = sun[i];
    }
    std::memcpy(file.data() + 2 * stride, rec.data(), rec.size() * 8);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
}

// The fixtures, written once per process; the model's singletons keep them.
const std::string& fixtures() {
    static testsupport::TempDir dir;
    static const std::string path = [] {
        const std::string p = dir.str();
        std::FILE* g = std::fopen((p + "/gpt.grd").c_str(), "w");
        std::fputs("% constant grid for tests\n", g);
        for (int i = 0; i < 64800; i++)
            std::fprintf(g, "%.1f %.1f 101325 0 0 0 0 283 0 0 0 0 6.5 0 0 0 0 -6.0 0 0 0 0 0 0 1.2 0 0 0 0 "
                            "0.55 0 0 0 0 2.8 0 0 0 0 275 0 0 0 0\n",
                         89.5 - i / 360, 0.5 + i % 360);
        std::fclose(g);
        std::FILE* l = std::fopen((p + "/leap.sec").c_str(), "w");
        std::fputs("+leap sec\n 57754 37   2017-01-01\n 99999 37\n-leap sec\n", l);
        std::fclose(l);
        write_planets(p + "/planets.bin");
        return p;
    }();
    return path;
}

void use_fixtures(Deploy& d) {
    const std::string& p = fixtures();
    const std::map<std::string, std::string> files = {
        {"leapsc", p + "/leap.sec"},
        {"gptgrd_w", p + "/gpt.grd"},
        {"jpleph", p + "/planets.bin"},
        {"ut1t10", PROJECT_SOURCE_ROOT "/src/Models/tests/data/ut1zonal2010.txt"}};
    for (const auto& kv : files) {
        d.file_table[kv.first] = kv.second;
        cenv::setTableFile(kv.first, kv.second);
    }
}

// An eccentric orbit fixed in inertial space (so that the periodic
// relativity is not zero); the earth-fixed frame turns by WE about z from
// the day's start.
struct Circular {
    double a = 26560e3, ecc = 0.02, inc = 0.96, node = 0.7, u0 = 0.3;
    double n() const { return std::sqrt(GM / (a * a * a)); }
    void inertial(double t, double* r, double* v) const {
        const double M = n() * t + u0;
        double E = M;
        for (int k = 0; k < 30; k++) E -= (E - ecc * std::sin(E) - M) / (1.0 - ecc * std::cos(E));
        const double q = std::sqrt(1.0 - ecc * ecc), dE = n() / (1.0 - ecc * std::cos(E));
        // in the orbital plane, perigee rotated by u0 from the node
        const double px = a * (std::cos(E) - ecc), py = a * q * std::sin(E);
        const double pvx = -a * std::sin(E) * dE, pvy = a * q * std::cos(E) * dE;
        const double cw = std::cos(u0), sw = std::sin(u0);
        const double xo = cw * px - sw * py, yo = sw * px + cw * py;
        const double vx = cw * pvx - sw * pvy, vy = sw * pvx + cw * pvy;
        algotest::plane_to_inertial(inc, node, xo, yo, vx, vy, r, v);
    }
    void fixed(double t, double* pv) const {
        double r[3], v[3];
        inertial(t, r, v);
        algotest::inertial_to_fixed(t, r, v, pv);
    }
};

// The test's orbit source: circular orbits or fixed earth-fixed points, a
// per-satellite failure, and a step away from the station per pass (a pass queries a
// fixed point exactly twice) that keeps the clock alignment from settling.
class TestOrbits : public OrbitClkAdapter {
public:
    using OrbitAdapter::v_readOrbit;
    int v_readOrbit(const char* cprn, int mjd, double sod, double* pv) override {
        const std::string id(cprn);
        const int call = calls[id]++;
        firstSod.emplace(id, sod);
        if (fail.count(id)) return 0;
        for (int k = 0; k < 6; k++) pv[k] = 0.0;
        auto c = circ.find(id);
        if (c != circ.end()) {
            c->second.fixed((mjd - MJD) * 86400.0 + sod, pv);
            return 1;
        }
        auto f = point.find(id);
        if (f == point.end()) return 0;
        const double* r = f->second;
        const std::array<double, 3>& u = away[id];
        for (int k = 0; k < 3; k++) pv[k] = r[k] + radialStep * (call / 2) * u[k];
        return 1;
    }
    std::map<std::string, Circular> circ;
    std::map<std::string, double[3]> point;
    std::map<std::string, std::array<double, 3>> away;  // unit vector from the station
    std::set<std::string> fail;
    std::map<std::string, int> calls;
    std::map<std::string, double> firstSod;
    double radialStep = 0.0;
};

double norm(const double* a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// Shapiro delay by integrating 2GM/c² over the straight path.
double shapiro_integral(const double* r, const double* p) {
    const int n = 20000;
    const double d[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
    double sum = 0.0;
    for (int k = 0; k <= n; k++) {
        const double s = static_cast<double>(k) / n;
        const double x[3] = {p[0] + s * d[0], p[1] + s * d[1], p[2] + s * d[2]};
        sum += ((k == 0 || k == n) ? 1.0 : (k % 2 ? 4.0 : 2.0)) / norm(x);
    }
    return 2.0 * GM / (C * C) * sum * norm(d) / (3.0 * n);
}

// One link solved in the inertial frame: the light time by bisection, the
// satellite at transmission in the earth-fixed frame, range and relativity.
struct Link {
    double tau = 0.0, rho = 0.0, rel = 0.0;
    double r[3] = {};  // earth-fixed at transmission
};

Link solve_link(const Circular& o, double trcv, const double* p) {
    Link l;
    l.tau = algotest::inertial_tau([&o](double ts, double* r, double* v) { o.inertial(ts, r, v); }, trcv, p);
    l.rho = C * l.tau;
    double ri[3], vi[3], pv[6];
    o.inertial(trcv - l.tau, ri, vi);
    o.fixed(trcv - l.tau, pv);
    for (int k = 0; k < 3; k++) l.r[k] = pv[k];
    l.rel = 2.0 * (ri[0] * vi[0] + ri[1] * vi[1] + ri[2] * vi[2]) / C + shapiro_integral(l.r, p);
    return l;
}

// The receiver as the model places it: the station moved by the tides of the
// epoch (geophysical functions of their own, with their own tests).
void tidal_position(const Station& st, int mjd, double sod, double rclk, double* P) {
    int mu = mjd;
    double su = sod;
    cenv::timinc(mjd, sod, -rclk, mu, su);
    double R[3][3], drot[3][3], dxp[3][3], dyp[3][3], gmst = 0.0, xp = 0.0, yp = 0.0, sut1 = 0.0;
    int mut1 = 0;
    const double pole[2] = {0.0, 0.0};
    Itrs2gcrs::s_getInstance()->itrs2gcrs("IERS2010", mu, su, 0.0, pole, R, drot, dxp, dyp, &mut1, &sut1, &gmst,
                                          &xp, &yp);
    static De405 planets;
    const double jd = mu + 2400000.5 + (su - 0.075 + 51.184) / 86400.0;
    double sun[6], moon[6];
    planets.pleph(jd, 11, 3, sun);
    planets.pleph(jd, 10, 3, moon);
    for (int k = 0; k < 6; k++) {
        sun[k] *= 1000.0;
        moon[k] *= 1000.0;
    }
    double dx[3] = {};
    tide_displace_itrs(mu, su, st.xyz, sun, moon, R, st.enu2xyz, st.blh[0], st.blh[1], xp, yp, st.ocean, dx);
    for (int k = 0; k < 3; k++) P[k] = st.xyz[k] + dx[k];
}

// GPS L1/L2 (and Galileo E1/E5a when asked), one station near Brussels, the
// fixtures of the geophysical models, logs in a scratch folder.
class ModelSynth : public algotest::DeployTest {
protected:
    void SetUp() override {
        DeployTest::SetUp();
        Deploy& d = deploy();
        use_fixtures(d);
        trace = dir.str() + "/trace.log";
        std::snprintf(d.tracefile, sizeof(d.tracefile), "%s", trace.c_str());
        Logtrace::s_defaultlogger.m_openLog(d.tracefile);
        d.sw_trace = true;
        d.tracelevel = 0;
        algotest::undifferenced_model(d);
        d.sw_qclog = false;
        d.bdt_time = false;
        d.noise_scale.clear();
        d.antatx_table.clear();
        d.cur_mjd = MJD;
        d.cur_sod = SOD;
        satellites(0);
        sta = Station("BRUX");
        sta.xyz[0] = 4027893.7;
        sta.xyz[1] = 307045.6;
        sta.xyz[2] = 4919475.0;
        for (int u = 0; u < MAXSYS; u++) {
            sta.code_sigma[u] = 2.0;
            sta.phase_sigma[u] = 0.02;
        }
        sta.rclk[0] = 3000.0;  // m
        sta.epoch_mjd = MJD;
        sta.epoch_sod = SOD;
        cenv::xyzblh(sta.xyz, sta.blh);
        rot_enu2xyz(sta.blh[0], sta.blh[1], sta.enu2xyz);
    }
    void TearDown() override {
        Logtrace::s_defaultlogger.m_closeLog(trace.c_str());
        DeployTest::TearDown();
    }
    // n GPS satellites G01.. with L1/L2 and clocks of 10 µs steps; with
    // galileo, as many Galileo satellites E01.. after them.
    void satellites(int n, bool galileo = false) {
        Deploy& d = deploy();
        const int total = galileo ? 2 * n : n;
        d.nprn = total;
        d.satellites.assign(total, Satellite());
        for (int k = 0; k < total; k++) {
            const bool e = k >= n;
            char id[16];
            std::snprintf(id, sizeof(id), "%c%02d", e ? 'E' : 'G', (e ? k - n : k) + 1);
            d.cprn[k] = d.cprn_type[k] = id;
            Satellite& s = d.satellites[k];
            std::snprintf(s.cprn, sizeof(s.cprn), "%s", id);
            std::snprintf(s.cprn_type, sizeof(s.cprn_type), "%s", id);
            s.freq[0] = F1;
            s.freq[1] = e ? 1176.45e6 : F2;
            s.clk = 1e-5 * (k + 1);
        }
        if (galileo) algotest::add_galileo_e1e5a(d);
    }
    // A fixed point seen from the station at azimuth and elevation (deg).
    void place(const std::string& id, double az, double el, double dist = 20200e3) {
        const double a = az / DEG, e = el / DEG;
        const double enu[3] = {std::cos(e) * std::sin(a), std::cos(e) * std::cos(a), std::sin(e)};
        for (int k = 0; k < 3; k++) {
            orbits.away[id][k] = sta.enu2xyz[k][0] * enu[0] + sta.enu2xyz[k][1] * enu[1] + sta.enu2xyz[k][2] * enu[2];
            orbits.point[id][k] = sta.xyz[k] + dist * orbits.away[id][k];
        }
    }
    // Observations of satellite k consistent with a receiver clock of clk m at
    // the fixed point: code = clock terms + distance + offset, phase 0.1 m above.
    void observe_point(Station& st, int k, double offset = 0.0, double clk = 3000.0) {
        const Deploy& d = deploy();
        const double* r = orbits.point[d.cprn[k]];
        const double dd[3] = {r[0] - st.xyz[0], r[1] - st.xyz[1], r[2] - st.xyz[2]};
        const double code = clk - C * d.satellites[k].clk + norm(dd) + offset;
        for (int j = 0; j < 2; j++) {
            st.sat[k].obs[4 + j] = code;
            st.sat[k].obs[j] = (code + 0.1) / (C / d.satellites[k].freq[j]);
        }
    }
    SrifFilter& filter() {
        f = std::make_unique<SrifFilter>(std::vector<Station>{sta}, 30.0);
        f->m_orbAdapters.push_back(&orbits);
        return *f;
    }
    Station& model(bool rangeCheck = true) {
        Station& st = f->m_stations[0];
        orbits.calls.clear();
        orbits.firstSod.clear();
        st.model->gnssModel(rangeCheck);
        return st;
    }
    // The list's entries of satellite k as kind -> slot -> (value, weight).
    static std::map<int, std::map<int, std::pair<double, double>>> entries(const Station& st, int k) {
        std::map<int, std::map<int, std::pair<double, double>>> out;
        for (int n = 0; n < st.obs_count; n++)
            if (st.obs_index[3 * n] == k)
                out[st.obs_index[3 * n + 2]][st.obs_index[3 * n + 1]] = {st.obs_values[n], st.obs_aux[n]};
        return out;
    }
    std::string trace;
    Station sta;
    TestOrbits orbits;
    std::unique_ptr<SrifFilter> f;
};

TEST_F(ModelSynth, OcAgreesWithAnIndependentLinkComputation) {
    Deploy& d = deploy();
    // circular orbits of several planes and phases, those well above the horizon
    std::vector<Circular> pick;
    for (int p = 0; p < 6 && pick.size() < 7; p++)
        for (int q = 0; q < 8 && pick.size() < 7; q++) {
            Circular o;
            o.node = p * 1.047;
            o.u0 = q * 0.785 + 0.2 * p;
            double pv[6];
            o.fixed(SOD, pv);
            const double los[3] = {pv[0] - sta.xyz[0], pv[1] - sta.xyz[1], pv[2] - sta.xyz[2]};
            double up = 0.0;
            for (int k = 0; k < 3; k++) up += sta.enu2xyz[k][2] * los[k];
            const double el = std::asin(up / norm(los)) * DEG;
            if (el > 12.0 && el < 80.0) pick.push_back(o);
        }
    ASSERT_GE(pick.size(), 6u);
    const int n = static_cast<int>(pick.size());
    satellites(n);
    for (int k = 0; k < n; k++) orbits.circ[d.cprn[k]] = pick[k];
    d.noise_scale["GL2"] = 2.0;  // L1 has no entry: scale 1

    SrifFilter& flt = filter();
    Station& st0 = flt.m_stations[0];
    const double rclk = sta.rclk[0] / C;
    double P[3];
    tidal_position(st0, MJD, SOD, rclk, P);
    std::vector<Link> links;
    for (int k = 0; k < n; k++) {
        links.push_back(solve_link(pick[k], SOD - rclk, P));
        const double code = sta.rclk[0] - C * d.satellites[k].clk + links[k].rho + links[k].rel + 0.3 * k;
        for (int j = 0; j < 2; j++) {
            st0.sat[k].obs[4 + j] = code;
            st0.sat[k].obs[j] = (code + 0.1) / (C / d.satellites[k].freq[j]);
        }
    }
    Station& st = model();
    ASSERT_EQ(st.obs_count, 4 * n);
    int at = 0;
    for (int k = 0; k < n; k++) {
        SCOPED_TRACE(d.cprn[k]);
        const StationSat& s = st.sat[k];
        const Link& l = links[k];
        // geometry at transmission: partials (-e with "-itrs"), azimuth, elevation
        const double los[3] = {l.r[0] - P[0], l.r[1] - P[1], l.r[2] - P[2]};
        const double rho = norm(los) + 2.4323877909897254e-13 * (l.r[0] * P[1] - l.r[1] * P[0]);
        EXPECT_NEAR(rho, l.rho, 1e-3) << "Sagnac";
        double enu[3] = {};
        for (int c = 0; c < 3; c++) {
            EXPECT_NEAR(s.los[c], -los[c] / rho, 1e-9) << c;
            for (int m = 0; m < 3; m++) enu[c] += st.enu2xyz[m][c] * los[m];
        }
        const double el = std::atan(enu[2] / std::hypot(enu[0], enu[1]));
        EXPECT_NEAR(s.azel[0], std::atan2(enu[0], enu[1]), 1e-9);
        EXPECT_NEAR(s.azel[1], el, 1e-9);
        EXPECT_NE(s.iono[0], 0.0) << "pierce point";
        // O-C: the offset of the observations less the slant troposphere
        const double codeOc = 0.3 * k - s.trop[2];
        EXPECT_GT(s.trop[2], 2.0);
        const double we = el < 30.0 / DEG ? 2.0 * std::sin(el) : 1.0;
        for (int j = 0; j < 2; j++) {
            const double lam = C / d.satellites[k].freq[j];
            EXPECT_NEAR(s.omc[4 + j], codeOc, 1e-3) << j;
            EXPECT_NEAR(s.omc[j], codeOc + 0.1 - lam * s.windup[1], 1e-3) << j;
            // the list: per slot the phase, then the code
            ASSERT_LT(at + 1, st.obs_count);
            EXPECT_EQ(st.obs_index[3 * at], k);
            EXPECT_EQ(st.obs_index[3 * at + 1], j);
            EXPECT_EQ(st.obs_index[3 * at + 2], 2);
            EXPECT_EQ(st.obs_values[at], s.omc[j]);
            EXPECT_NEAR(st.obs_aux[at], we / 0.02, 1e-9);
            EXPECT_EQ(st.obs_index[3 * at + 5], 1);
            EXPECT_EQ(st.obs_values[at + 1], s.omc[4 + j]);
            EXPECT_NEAR(st.obs_aux[at + 1], we / (2.0 * (j == 1 ? 2.0 : 1.0)), 1e-9);
            at += 2;
        }
    }
    EXPECT_TRUE(slurp(stat).find("remove") == std::string::npos);
}

TEST_F(ModelSynth, SatellitesLeaveTheEpochForTheirOwnReasons) {
    Deploy& d = deploy();
    satellites(6);
    const double elev[6] = {60.0, 45.0, 35.0, 25.0, 20.0, 15.0};
    for (int k = 0; k < 6; k++) place(d.cprn[k], 60.0 * k, elev[k]);
    d.satellites[1].clk = 0.0;   // no clock: out although its orbit is there
    orbits.fail.insert("G03");   // no orbit
    SrifFilter& flt = filter();
    for (int k = 0; k < 6; k++) observe_point(flt.m_stations[0], k);
    Station& st = model();
    for (int k = 0; k < 6; k++) {
        SCOPED_TRACE(d.cprn[k]);
        const bool out = k == 1 || k == 2;
        EXPECT_EQ(entries(st, k).size(), out ? 0u : 2u);
        for (int j : {0, 1, 4, 5}) {
            EXPECT_EQ(st.sat[k].obs[j] == 0.0, out) << j;
            EXPECT_EQ(st.sat[k].omc[j] == 0.0, out) << j;
        }
    }
    EXPECT_EQ(orbits.calls.count("G02"), 0u) << "no clock: not even asked for";
    EXPECT_EQ(st.obs_count, 16);

    // elevation exactly at the cut-off stays; the next double above removes it
    const double el = st.sat[5].azel[1];
    ASSERT_NEAR(el, 15.0 / DEG, 1e-6);
    for (int k = 0; k < 6; k++) observe_point(st, k);
    st.cutoff = el;
    model();
    EXPECT_EQ(entries(st, 5).size(), 2u);
    EXPECT_EQ(st.sat[5].azel[1], el);
    for (int k = 0; k < 6; k++) observe_point(st, k);
    st.cutoff = std::nextafter(el, 1.0);
    model();
    EXPECT_EQ(entries(st, 5).size(), 0u);
    EXPECT_EQ(st.sat[5].obs[4], 0.0);
    EXPECT_EQ(entries(st, 4).size(), 2u);
    char msg[128];
    std::snprintf(msg, sizeof(msg), "[%d %8.1lf] [BRUX G06] remove the low elevation measurements %7.2lf", MJD, SOD,
                  el * DEG);
    EXPECT_NE(slurp(stat).find(msg), std::string::npos) << slurp(stat);
    EXPECT_NE(slurp(trace).find(std::string("]:") + msg), std::string::npos);
}

TEST_F(ModelSynth, ElevationWeightsAndNoiseScale) {
    Deploy& d = deploy();
    satellites(6);
    const double elev[6] = {20.0, 29.9, 30.1, 60.0, 75.0, 45.0};
    for (int k = 0; k < 6; k++) place(d.cprn[k], 50.0 * k + 10.0, elev[k]);
    d.noise_scale["GL2"] = 3.0;
    d.noise_scale["EL1"] = 7.0;  // another system's key
    SrifFilter& flt = filter();
    for (int k = 0; k < 6; k++) observe_point(flt.m_stations[0], k);
    Station& st = model();
    for (int k = 0; k < 6; k++) {
        SCOPED_TRACE(elev[k]);
        const double e = st.sat[k].azel[1], we = e < 30.0 / DEG ? 2.0 * std::sin(e) : 1.0;
        EXPECT_NEAR(e, elev[k] / DEG, 1e-6);
        EXPECT_EQ(e < 30.0 / DEG, elev[k] < 30.0);
        auto en = entries(st, k);
        for (int j = 0; j < 2; j++) {
            EXPECT_NEAR(en[2][j].second, we / 0.02, 1e-9);
            EXPECT_NEAR(en[1][j].second, we / (2.0 * (j == 1 ? 3.0 : 1.0)), 1e-9);
            EXPECT_EQ(st.sat[k].weight[j], en[2][j].second);
            EXPECT_EQ(st.sat[k].weight[4 + j], en[1][j].second);
        }
    }
}

TEST_F(ModelSynth, AttitudeAndSatelliteAntennaOffset) {
    Deploy& d = deploy();
    satellites(5);
    for (int k = 0; k < 5; k++) place(d.cprn[k], 70.0 * k, 20.0 + 12.0 * k);
    for (Satellite& s : d.satellites) {
        s.pco[0][2] = 1.0;  // 1 m along the body z axis, toward the earth
        s.pco[1][2] = 0.5;
        s.pco[0][0] = 0.2;
    }
    SrifFilter& flt = filter();
    auto run = [&] {
        for (int k = 0; k < 5; k++) observe_point(flt.m_stations[0], k);
        return &model();
    };
    // orbits of the centre of mass: without "CoM_ITRF" no offset is added
    std::vector<double> plain;
    Station* st = run();
    for (int k = 0; k < 5; k++)
        for (int j = 0; j < 2; j++) plain.push_back(st->sat[k].omc[4 + j]);
    std::snprintf(d.refpoint, sizeof(d.refpoint), "CoM_ITRF");
    st = run();
    for (int k = 0; k < 5; k++) {
        SCOPED_TRACE(k);
        const Satellite& s = d.satellites[k];
        // the nominal attitude: z to the earth's centre, unit axes at right angles
        const double* r = orbits.point[d.cprn[k]];
        for (int c = 0; c < 3; c++) EXPECT_NEAR(s.axes[2][c], -r[c] / norm(r), 1e-12);
        EXPECT_NEAR(s.axes[0][0] * s.axes[2][0] + s.axes[0][1] * s.axes[2][1] + s.axes[0][2] * s.axes[2][2], 0.0,
                    1e-12);
        for (int j = 0; j < 2; j++) {
            // the range shortens by the offset projected on the line of sight (-los)
            double proj = 0.0;
            for (int c = 0; c < 3; c++)
                proj += st->sat[k].los[c] * (s.axes[0][c] * s.pco[j][0] + s.axes[2][c] * s.pco[j][2]);
            EXPECT_NEAR(st->sat[k].omc[4 + j] - plain[2 * k + j], proj, 1e-4) << j;
            EXPECT_GT(std::fabs(proj), 0.3);
        }
    }

    // quaternions instead of the yaw model: there are none, every satellite goes
    std::snprintf(d.yawmodel, sizeof(d.yawmodel), "NONE");
    st = run();
    EXPECT_EQ(st->obs_count, 0);
    for (int k = 0; k < 5; k++) EXPECT_EQ(st->sat[k].obs[4], 0.0);
    EXPECT_NE(slurp(stat).find("cprn = G05, no attitude defined in the record file"), std::string::npos);
}

// The station's ocean-loading table moves the receiver by the loading
// displacement of the epoch: every O-C changes by that displacement along the
// line of sight. (The model once used an all-zero table whatever the station
// had.)
TEST_F(ModelSynth, StationsOceanLoadingTableMovesTheReceiver) {
    Deploy& d = deploy();
    satellites(5);
    for (int k = 0; k < 5; k++) place(d.cprn[k], 70.0 * k + 10.0, 20.0 + 12.0 * k);
    // ONSA's BLQ block (HARDISP example) ten times over: amplitudes (m) up,
    // west, south, then the phase lags, turned into radians
    const double blq[6][11] = {
        {.00352, .00123, .00080, .00032, .00187, .00112, .00063, .00003, .00082, .00044, .00037},
        {.00144, .00035, .00035, .00008, .00053, .00049, .00018, .00009, .00012, .00005, .00006},
        {.00086, .00023, .00023, .00006, .00029, .00028, .00010, .00007, .00004, .00002, .00001},
        {-64.7, -52.0, -96.2, -55.2, -58.8, -151.4, -65.6, -138.1, 8.4, 5.2, 2.1},
        {85.5, 114.5, 56.5, 113.6, 99.4, 19.1, 94.1, -10.4, -167.4, -170.0, -177.7},
        {109.5, 147.0, 92.7, 148.8, 50.5, -55.1, 36.4, -170.4, -15.0, 2.3, 5.2}};
    for (int r = 0; r < 6; r++)
        for (int c = 0; c < 11; c++) sta.ocean[r][c] = r < 3 ? 10.0 * blq[r][c] : blq[r][c] / DEG;
    SrifFilter& flt = filter();
    Station& st0 = flt.m_stations[0];
    double loaded[3], plain[3];
    tidal_position(st0, MJD, SOD, sta.rclk[0] / C, loaded);
    std::vector<double> with;
    for (int k = 0; k < 5; k++) observe_point(st0, k);
    Station& st = model();
    for (int k = 0; k < 5; k++)
        for (int j = 0; j < 2; j++) with.push_back(st.sat[k].omc[4 + j]);
    std::memset(st.ocean, 0, sizeof(st.ocean));
    tidal_position(st, MJD, SOD, sta.rclk[0] / C, plain);
    for (int k = 0; k < 5; k++) observe_point(st, k);
    model();
    double largest = 0.0;
    for (int k = 0; k < 5; k++) {
        double proj = 0.0;
        for (int c = 0; c < 3; c++) proj -= st.sat[k].los[c] * (loaded[c] - plain[c]);
        largest = std::max(largest, std::fabs(proj));
        for (int j = 0; j < 2; j++) EXPECT_NEAR(with[2 * k + j] - st.sat[k].omc[4 + j], proj, 1e-5) << k << " " << j;
    }
    EXPECT_GT(largest, 0.005) << "centimetre-level loading at this epoch";
}

// The model works in the terrestrial frame, so its position partials are the
// terrestrial -e whether or not "-itrs" is given; turning them by R^T (the
// celestial frame) left a static PPP position about 1 m off.
TEST_F(ModelSynth, PositionPartialsStayTerrestrialWithoutTheItrsSwitch) {
    Deploy& d = deploy();
    satellites(5);
    for (int k = 0; k < 5; k++) place(d.cprn[k], 70.0 * k, 25.0 + 10.0 * k);
    SrifFilter& flt = filter();
    for (int k = 0; k < 5; k++) observe_point(flt.m_stations[0], k);
    std::vector<std::array<double, 3>> e;
    Station& st = model();
    for (int k = 0; k < 5; k++) e.push_back({st.sat[k].los[0], st.sat[k].los[1], st.sat[k].los[2]});
    d.sw_itrs = false;
    for (int k = 0; k < 5; k++) observe_point(st, k);
    model();
    for (int k = 0; k < 5; k++)
        for (int c = 0; c < 3; c++) EXPECT_NEAR(st.sat[k].los[c], e[k][c], 1e-12) << k << " " << c;
}

TEST_F(ModelSynth, PassesOfScreeningAndClockAlignment) {
    Deploy& d = deploy();
    satellites(6);
    for (int k = 0; k < 6; k++) place(d.cprn[k], 60.0 * k + 5.0, 25.0 + 8.0 * k);
    struct Case {
        const char* name;
        bool rangeCheck;
        double rclk0;  // the station's clock before the epoch, m
        double step;   // every satellite's step away from the station per pass, m
        int passes;
        double rclk;   // the clock after the epoch, m
    } cases[] = {
        {"screening that flags nothing", true, 3000.0, 0.0, 1, 3000.0},
        {"alignment from a zero clock", false, 0.0, 0.0, 2, 3000.0},
        {"alignment within 1e-7 s", false, 3000.0 - 25.0, 0.0, 1, 3000.0 - 25.0},
        {"alignment that never settles", false, 0.0, 1000.0, 11, 3000.0 - 9 * 1000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sta.rclk[0] = c.rclk0;
        orbits.radialStep = c.step;
        SrifFilter& flt = filter();
        for (int k = 0; k < 6; k++) observe_point(flt.m_stations[0], k, 0.0, 3000.0);
        Station& st = model(c.rangeCheck);
        // a fixed point settles its light time in two queries per pass
        EXPECT_EQ(orbits.calls["G01"], 2 * c.passes);
        EXPECT_EQ(orbits.calls["G06"], 2 * c.passes);
        // the troposphere and the tides stay in the O-C: metres, not a clock
        EXPECT_NEAR(st.rclk[0], c.rclk, 40.0);
        if (c.passes == 1) {
            EXPECT_EQ(st.rclk[0], c.rclk0);
        }
        EXPECT_EQ(st.obs_count, 24);
    }
    // the last case exactly: nine alignments of -1000 m after the first, none
    // after the eleventh pass
    orbits.radialStep = 0.0;
    sta.rclk[0] = 0.0;
    SrifFilter& once = filter();
    for (int k = 0; k < 6; k++) observe_point(once.m_stations[0], k, 0.0, 3000.0);
    const double settled = model(false).rclk[0];
    orbits.radialStep = 1000.0;
    SrifFilter& never = filter();
    for (int k = 0; k < 6; k++) observe_point(never.m_stations[0], k, 0.0, 3000.0);
    EXPECT_NEAR(model(false).rclk[0], settled - 9000.0, 0.1);
}

TEST_F(ModelSynth, ReceiverClockThatIsNotANumberDropsItsSystem) {
    Deploy& d = deploy();
    satellites(5, true);
    for (int k = 0; k < 10; k++) place(d.cprn[k], 36.0 * k, 20.0 + 5.0 * (k % 5));
    sta.rclk[0] = 0.0;            // the screening moves it: a second pass follows
    sta.rclk[2] = std::nan("");   // Galileo's offset to it
    SrifFilter& flt = filter();
    for (int k = 0; k < 10; k++) observe_point(flt.m_stations[0], k, 0.0, 3000.0);
    Station& st = model(true);
    for (int k = 0; k < 10; k++) {
        SCOPED_TRACE(d.cprn[k]);
        EXPECT_EQ(entries(st, k).size(), k < 5 ? 2u : 0u);
        if (k >= 5) {
            EXPECT_EQ(st.sat[k].omc[4], 0.0);
        }
    }
    EXPECT_EQ(st.rclk[2], 0.0);
    EXPECT_NEAR(st.rclk[0], 3000.0, 40.0);
    char msg[128];
    std::snprintf(msg, sizeof(msg), "[%d %8.1lf] Nan rclock for Station BRUX Constellation E", MJD, SOD);
    EXPECT_NE(slurp(trace).find(msg), std::string::npos) << slurp(trace);
}

TEST_F(ModelSynth, BeiDouTimeTagsShiftTheModellingEpoch) {
    Deploy& d = deploy();
    satellites(5);
    for (int k = 0; k < 5; k++) place(d.cprn[k], 70.0 * k, 30.0 + 8.0 * k);
    for (bool bdt : {false, true}) {
        d.bdt_time = bdt;
        SrifFilter& flt = filter();
        for (int k = 0; k < 5; k++) observe_point(flt.m_stations[0], k);
        Station& st = model();
        EXPECT_EQ(st.obs_count, 20);
        // the first query: the epoch less the receiver clock and 0.075 s
        EXPECT_NEAR(orbits.firstSod["G01"], SOD + (bdt ? 14.0 : 0.0) - 3000.0 / C - 0.075, 1e-9) << bdt;
    }
}

TEST_F(ModelSynth, EntriesFollowTheObservationsPresent) {
    Deploy& d = deploy();
    std::snprintf(d.obscomb, sizeof(d.obscomb), "RAW");
    satellites(5);
    for (int k = 0; k < 5; k++) place(d.cprn[k], 70.0 * k, 30.0 + 9.0 * k);
    SrifFilter& flt = filter();
    for (int k = 0; k < 5; k++) observe_point(flt.m_stations[0], k);
    Station& st0 = flt.m_stations[0];
    st0.sat[1].obs[5] = 0.0;  // L2: phase only
    st0.sat[2].obs[1] = 0.0;  // L2: code only
    st0.sat[3].obs[0] = st0.sat[3].obs[4] = 0.0;  // nothing on L1
    Station& st = model();
    struct Case {
        int sat;
        std::vector<std::pair<int, int>> kindSlot;
    } cases[] = {
        {0, {{2, 0}, {1, 0}, {2, 1}, {1, 1}}},
        {1, {{2, 0}, {1, 0}, {2, 1}}},
        {2, {{2, 0}, {1, 0}, {1, 1}}},
        {3, {{2, 1}, {1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sat);
        std::vector<std::pair<int, int>> got;
        for (int n = 0; n < st.obs_count; n++)
            if (st.obs_index[3 * n] == c.sat) got.push_back({st.obs_index[3 * n + 2], st.obs_index[3 * n + 1]});
        EXPECT_EQ(got, c.kindSlot);
    }
    EXPECT_EQ(st.obs_count, 4 + 3 + 3 + 2 + 4);
}

// The baseline model: each receiver modelled without tides, antenna or
// attitude terms; the list holds rover minus base of what both observed.
TEST_F(ModelSynth, BaselineSingleDifferencesOfTwoModelledStations) {
    Deploy& d = deploy();
    std::vector<Circular> pick;
    for (int q = 0; q < 24 && pick.size() < 6; q++) {
        Circular o;
        o.node = (q % 6) * 1.047;
        o.u0 = q * 0.9;
        double pv[6];
        o.fixed(SOD, pv);
        const double los[3] = {pv[0] - sta.xyz[0], pv[1] - sta.xyz[1], pv[2] - sta.xyz[2]};
        double up = 0.0;
        for (int k = 0; k < 3; k++) up += sta.enu2xyz[k][2] * los[k];
        if (std::asin(up / norm(los)) * DEG > 15.0) pick.push_back(o);
    }
    ASSERT_EQ(pick.size(), 6u);
    satellites(6);
    for (int k = 0; k < 6; k++) orbits.circ[d.cprn[k]] = pick[k];
    d.noise_scale["GL2"] = 2.0;
    std::snprintf(d.obscomb, sizeof(d.obscomb), "RAW");  // slot by slot
    Station base = sta;
    base.name = "BASE";
    base.xyz[0] += 4000.0;
    base.xyz[1] -= 2500.0;
    base.rclk[0] = -1200.0;
    std::vector<Station> both = {sta, base};
    SrifFilter flt(both, 30.0);
    flt.m_orbAdapters.push_back(&orbits);
    Station& r = flt.m_stations[0];
    Station& b = flt.m_stations[1];
    cenv::xyzblh(b.xyz, b.blh);
    rot_enu2xyz(b.blh[0], b.blh[1], b.enu2xyz);
    std::vector<Link> links[2];
    Station* st[2] = {&r, &b};
    for (int q = 0; q < 2; q++)
        for (int k = 0; k < 6; k++) {
            links[q].push_back(solve_link(pick[k], SOD - st[q]->rclk[0] / C, st[q]->xyz));
            const double code = st[q]->rclk[0] - C * d.satellites[k].clk + links[q][k].rho + links[q][k].rel +
                                0.2 * k + q;
            for (int j = 0; j < 2; j++) {
                st[q]->sat[k].obs[4 + j] = code;
                st[q]->sat[k].obs[j] = (code + 0.05) / (C / d.satellites[k].freq[j]);
            }
        }
    b.sat[2].obs[5] = 0.0;  // L2 code at the rover only
    GnssModel_rtk rtk(&flt, &r, &b);
    rtk.gnssModel(true);
    // reduced model (no tides, no wind-up, no antenna terms): the base's
    // code O-C, and the rover's slots holding rover minus base
    auto difference = [&](int k) { return -1.0 - r.sat[k].trop[2] + b.sat[k].trop[2]; };
    for (int k = 0; k < 6; k++) {
        SCOPED_TRACE(k);
        for (int j = 0; j < 2; j++) {
            if (k == 2 && j == 1) continue;  // cleared at both by the difference
            EXPECT_NEAR(b.sat[k].omc[4 + j], 0.2 * k + 1 - b.sat[k].trop[2], 1e-3) << j;
            EXPECT_NEAR(r.sat[k].omc[4 + j], difference(k), 1e-3) << j;
        }
        // the phase 0.05 m above the code at both receivers: gone in the difference
        EXPECT_NEAR(r.sat[k].omc[0] - r.sat[k].omc[4], 0.0, 1e-6);
    }
    ASSERT_EQ(r.obs_count, 6 * 4 - 1);
    int n = 0;
    for (int k = 0; k < 6; k++)
        for (int j = 0; j < 2; j++)
            for (int kind : {2, 1}) {
                if (kind == 1 && k == 2 && j == 1) {
                    EXPECT_EQ(r.sat[k].omc[5], 0.0);
                    continue;
                }
                SCOPED_TRACE(k * 10 + j);
                EXPECT_EQ(r.obs_index[3 * n], k);
                EXPECT_EQ(r.obs_index[3 * n + 1], j);
                EXPECT_EQ(r.obs_index[3 * n + 2], kind);
                EXPECT_NEAR(r.obs_values[n], difference(k), 1e-3);
                EXPECT_EQ(r.obs_values[n], kind == 1 ? r.sat[k].omc[4 + j] : r.sat[k].omc[j]);
                n++;
            }
    for (int k = 0; k < 6; k++) EXPECT_EQ(b.sat[k].omc[0], 0.0) << "the base keeps no phase O-C";
}

// A source that has no orbit operation answers nothing: both receivers lose
// their observations and the baseline has no entry.
TEST_F(ModelSynth, BaselineWithASourceWithoutOrbits) {
    Deploy& d = deploy();
    satellites(5);
    for (int k = 0; k < 5; k++) place(d.cprn[k], 70.0 * k, 30.0 + 9.0 * k);
    Station base = sta;
    base.name = "BASE";
    SrifFilter flt({sta, base}, 30.0);
    OrbitClkAdapter none;
    flt.m_orbAdapters.push_back(&none);
    Station& r = flt.m_stations[0];
    Station& b = flt.m_stations[1];
    for (int k = 0; k < 5; k++) {
        observe_point(r, k);
        observe_point(b, k);
    }
    GnssModel_rtk rtk(&flt, &r, &b);
    testing::internal::CaptureStdout();
    rtk.gnssModel(true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("***(ERROR):Base Class is not implement!"), std::string::npos) << out;
    EXPECT_EQ(r.obs_count, 0);
    EXPECT_EQ(r.obs_values, nullptr);
    for (int k = 0; k < 5; k++) {
        EXPECT_EQ(r.sat[k].obs[0], 0.0);
        EXPECT_EQ(b.sat[k].obs[4], 0.0);
    }
}

}  // namespace
