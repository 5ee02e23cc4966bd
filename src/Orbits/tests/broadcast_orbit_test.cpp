// Broadcast orbits and clocks against an independent computation written from
// the public interface documents: the Keplerian user algorithm (GPS, Galileo,
// QZSS, BDS with its GEO rotation and the reference-axis form of the newer
// messages) and the GLONASS equations of motion integrated with a fine step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Config/Utils/Fatal.h"
#include "Config/Utils/MjdTime.h"
#include "Orbits/BrdOrbitClkAdapter.h"
#include "orbits_test_support.h"

using namespace felmar;

namespace {

constexpr int kMjd = 59025;          // 2020-06-25, GPS week 2111, day 4
constexpr double kSowDay = 345600.0;  // seconds of week at 00:00 of that day

// The sets below are filled by position, so the field order here must match their numbers. Angles
// are in radians, lengths in metres.
struct Kepler {
    double sqrtA, e, i0, idot, Om0, Omdot, w, M0, dn, cuc, cus, crc, crs, cic, cis;
};

// Semi-major axis 5153.71^2, about 26561 km.
const Kepler kMeo = {5153.71, 0.0121, 0.9587, 3.2e-10, -2.134, -8.14e-9, 0.912, 1.204, 4.51e-9,
                     1.1e-6,  8.2e-6, 231.5,  20.3,    1.2e-7, -5.4e-8};
// Semi-major axis 6493.45^2, about 42165 km, with a small inclination.
const Kepler kGeo = {6493.45, 0.00051, 0.0812, -1.1e-10, 2.91, -2.0e-10, -1.3, 0.55, 1.1e-9,
                     2.1e-6,  -9.3e-7, 480.2,  -62.5,   3.1e-8, -1.2e-8};
const Kepler kIgso = {6493.40, 0.0071, 0.962, -2.5e-10, -1.1, -1.9e-9, -2.7, 2.33, 1.4e-9,
                      -3.2e-6, 1.5e-5, -310.0, 150.0,  -4.0e-8, 9.0e-8};

// The epoch is stored in two forms: m_toe in seconds of week and m_tocSod in seconds of day. A
// toe_sod of 7200 gives m_toe = 352800.
GPSEPH make_eph(const char* sat, const Kepler& k, double toe_sod) {
    GPSEPH e;
    std::snprintf(e.m_sat, sizeof(e.m_sat), "%s", sat);
    e.m_sqrtA = k.sqrtA;
    e.m_ecc = k.e;
    e.m_i0 = k.i0;
    e.m_idot = k.idot;
    e.m_omega0 = k.Om0;
    e.m_omegaDot = k.Omdot;
    e.m_omega = k.w;
    e.m_m0 = k.M0;
    e.m_deltaN = k.dn;
    e.m_cuc = k.cuc;
    e.m_cus = k.cus;
    e.m_crc = k.crc;
    e.m_crs = k.crs;
    e.m_cic = k.cic;
    e.m_cis = k.cis;
    e.m_week = 2111;
    e.m_toe = kSowDay + toe_sod;
    e.m_tocMjd = kMjd;
    e.m_tocSod = toe_sod;
    e.m_af0 = 2.31e-4;
    e.m_af1 = -3.4e-12;
    e.m_af2 = 1.0e-18;
    e.m_iode = 55;
    e.m_codesL2 = 258;  // Galileo: F/NAV
    return e;
}

// ---- the independent computation ----

struct Case {
    const char* name;
    GPSEPH eph;
    // Gravitational constant and earth rotation rate are given per case, because the systems
    // define slightly different values.
    double gm, we;
    bool geo;      // BDS GEO: orbit in the inertial-like frame, then rotated
    bool refAxis;  // reference semi-major axis with rates
    double aref;
    bool bds;      // BDS time and the B1/B3 group delay
};

// Turns the axes, not the vector: with a = 90 degrees, (0, 1, 0) becomes (0, 0, -1). Both results
// are computed before v is overwritten, as each needs the old values.
void rot_x(double a, double* v) {
    double y = std::cos(a) * v[1] + std::sin(a) * v[2];
    double z = -std::sin(a) * v[1] + std::cos(a) * v[2];
    v[1] = y;
    v[2] = z;
}
void rot_z(double a, double* v) {
    double x = std::cos(a) * v[0] + std::sin(a) * v[1];
    double y = -std::sin(a) * v[0] + std::cos(a) * v[1];
    v[0] = x;
    v[1] = y;
}

// Position at tk seconds from the time of ephemeris.
void icd_position(const Case& c, double tk, double* p) {
    const GPSEPH& e = c.eph;
    double A, n;
    if (c.refAxis) {
        // The mean motion comes from the axis at the reference epoch, while A itself drifts with
        // tk. The factor 0.5 makes n * tk the integral of a linearly changing rate.
        double A0 = c.aref + e.m_deltaA;
        A = A0 + e.m_aDot * tk;
        n = std::sqrt(c.gm / std::pow(A0, 3)) + e.m_deltaN + 0.5 * e.m_deltaNDot * tk;
    } else {
        A = e.m_sqrtA * e.m_sqrtA;
        n = std::sqrt(c.gm / std::pow(A, 3)) + e.m_deltaN;
    }
    double M = e.m_m0 + n * tk;
    double E = M;
    // Starts from E = M; at these small eccentricities it ends long before the cap of 50.
    for (int it = 0; it < 50; it++) {  // Newton to convergence
        double dE = (E - e.m_ecc * std::sin(E) - M) / (1 - e.m_ecc * std::cos(E));
        E -= dE;
        if (std::fabs(dE) < 1e-15) break;
    }
    // The result may differ from the true anomaly by whole turns, which is harmless because only
    // sines and cosines of it are used.
    double nu = 2.0 * std::atan(std::sqrt((1 + e.m_ecc) / (1 - e.m_ecc)) * std::tan(E / 2));
    double phi = nu + e.m_omega;
    double du = e.m_cus * std::sin(2 * phi) + e.m_cuc * std::cos(2 * phi);
    double dr = e.m_crs * std::sin(2 * phi) + e.m_crc * std::cos(2 * phi);
    double di = e.m_cis * std::sin(2 * phi) + e.m_cic * std::cos(2 * phi);
    double u = phi + du, r = A * (1 - e.m_ecc * std::cos(E)) + dr, inc = e.m_i0 + di + e.m_idot * tk;
    // For a GEO the earth's rotation during tk is left out of the node, since the final rotation
    // about z applies it. Including it here would count it twice.
    double Om = c.geo ? e.m_omega0 + e.m_omegaDot * tk - c.we * e.m_toe
                      : e.m_omega0 + (e.m_omegaDot - c.we) * tk - c.we * e.m_toe;
    // R3(-Om) R1(-i) applied to the in-plane vector.
    double v[3] = {r * std::cos(u), r * std::sin(u), 0.0};
    rot_x(-inc, v);
    rot_z(-Om, v);
    if (c.geo) {
        // The order matters: the 5 degree tilt is undone first, then the frame is turned by the
        // earth's rotation since the time of ephemeris.
        rot_x(-5.0 * M_PI / 180.0, v);
        rot_z(c.we * tk, v);
    }
    for (int i = 0; i < 3; i++) p[i] = v[i];
}

double icd_clock(const Case& c, double t_sow) {
    // m_tocSod is in seconds of day, so the start of the day is subtracted as well. For sod 1786
    // in system time dt is 1786 - 7200 = -5414.
    double dt = t_sow - c.eph.m_tocSod - kSowDay;
    double clk = c.eph.m_af0 + c.eph.m_af1 * dt + c.eph.m_af2 * dt * dt;
    if (c.bds) {
        double f1 = 1561.098e6, f3 = 1268.52e6;
        // The factor is about 2.944; with the group delay of -5.8e-9 s used below, the clock rises
        // by about 1.71e-8 s.
        clk -= f1 * f1 / (f1 * f1 - f3 * f3) * c.eph.m_tgd;
    }
    return clk;
}

std::vector<Case> cases() {
    std::vector<Case> v;
    auto add = [&](const char* name, const char* sat, const Kepler& k, double gm, double we, bool geo, bool ref,
                   double aref, bool bds, int navType) {
        Case c{name, make_eph(sat, k, 7200.0), gm, we, geo, ref, aref, bds};
        c.eph.m_navType = navType;
        // Only BDS cases get a group delay, matching the branch in icd_clock that applies it.
        if (bds) c.eph.m_tgd = -5.8e-9;
        if (ref) {
            // The size of the reference axis tells the two orbit kinds apart: 42162200 m gets
            // +1234.5 m, 27906100 m gets -842.1 m.
            c.eph.m_deltaA = aref > 4e7 ? 1234.5 : -842.1;
            c.eph.m_aDot = 0.0021;
            c.eph.m_deltaNDot = 2.3e-14;
        }
        v.push_back(c);
    };
    add("GPS", "G05", kMeo, 3.986005e14, 7.2921151467e-5, false, false, 0, false, 0);
    add("Galileo", "E11", kMeo, 3.986004418e14, 7.2921151467e-5, false, false, 0, false, 0);
    add("QZSS", "J02", kIgso, 3.986005e14, 7.292115e-5, false, false, 0, false, 0);
    add("BDS MEO", "C11", kMeo, 3.986004418e14, 7.292115e-5, false, false, 0, true, 1);
    add("BDS IGSO", "C08", kIgso, 3.986004418e14, 7.292115e-5, false, false, 0, true, 1);
    // These five share one orbit and differ only in number, so each of them must be recognised as
    // a GEO.
    for (const char* g : {"C01", "C02", "C03", "C04", "C05"})
        add(g, g, kGeo, 3.986004418e14, 7.292115e-5, true, false, 0, true, 1);
    add("BDS-3 IGSO ref axis", "C38", kIgso, 3.986004418e14, 7.292115e-5, false, true, 42162200.0, true, 8);
    // Here geo is false: with the reference-axis message the expected position has no 5 degree
    // tilt, although the orbit set is the same as for C38.
    add("BDS-3 GEO number ref axis", "C60", kIgso, 3.986004418e14, 7.292115e-5, false, true, 42162200.0, true, 8);
    add("BDS-3 MEO ref axis", "C20", kMeo, 3.986004418e14, 7.292115e-5, false, true, 27906100.0, true, 7);
    // Same satellite as above with another message type: the expected axis now comes from sqrtA,
    // so the number alone must not select the form.
    add("C38 without ref axis", "C38", kIgso, 3.986004418e14, 7.292115e-5, false, false, 0, true, 6);
    return v;
}

}  // namespace

TEST(BroadcastKepler, AgreesWithTheInterfaceDocumentAlgorithm) {
    orbtest::prepare_engine();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        BrdOrbitClkAdapter brd;
        // The adapter gets a mutable copy, so the expected values always come from the untouched
        // case.
        GPSEPH e = c.eph;
        brd.v_inputEph(&e, nullptr);
        // Nine epochs from 1800 to 11676 s, on both sides of the ephemeris time at 7200 s, so
        // negative and positive tk are both covered.
        for (double sod = 1800.0; sod <= 12600.0; sod += 1234.5) {
            double out[6], clk;
            ASSERT_EQ(brd.v_readOrbit(c.eph.m_sat, kMjd, sod, out), 1);
            ASSERT_EQ(brd.v_readClk(c.eph.m_sat, kMjd, sod, &clk), 1);
            // Requests are in GPS time, while BDS ephemerides count in BDS time, 14 s less. At sod
            // 1800 a BDS case has tk = 1786 - 7200 = -5414 s, a GPS case -5400 s.
            double sys_sow = kSowDay + sod - (c.bds ? 14.0 : 0.0);
            double tk = sys_sow - c.eph.m_toe;
            double p[3], pa[3], pb[3];
            icd_position(c, tk, p);
            // Positions half a second either side give the velocity as a central difference over 1
            // s, hence the division by 1.0 below. This checks the rates without a second analytic
            // formula.
            icd_position(c, tk - 0.5, pa);
            icd_position(c, tk + 0.5, pb);
            for (int i = 0; i < 3; i++) {
                EXPECT_NEAR(out[i], p[i], 1e-3) << "axis " << i << " at " << sod;
                EXPECT_NEAR(out[3 + i], (pb[i] - pa[i]) / 1.0, 1e-4) << "rate " << i << " at " << sod;
            }
            EXPECT_NEAR(clk, icd_clock(c, sys_sow), 1e-15);
            double drift;
            ASSERT_EQ(brd.v_readClkDrift(c.eph.m_sat, kMjd, sod, &drift), 1);
            // A forward difference over 0.01 s. The tolerance lies well below the af1 of -3.4e-12,
            // so a missing drift term would fail.
            EXPECT_NEAR(drift, (icd_clock(c, sys_sow + 0.01) - icd_clock(c, sys_sow)) / 0.01, 1e-13);
        }
    }
}

TEST(BroadcastKepler, FlagsSelectWhatIsComputed) {
    orbtest::prepare_engine();
    BroadcastEphUtils u;
    GPSEPH e = make_eph("G05", kMeo, 7200.0);
    // The sevens are markers: a component that still holds exactly 7 was not written.
    double x[6] = {7, 7, 7, 7, 7, 7}, clk = 0;
    u.m_geph2xyz(&e, "ynn", 2111, kSowDay + 3600, x, &clk);
    for (double v : x) EXPECT_EQ(v, 7.0);
    EXPECT_NE(clk, 0.0);
    // A second 'y' adds the position and a third one the velocity; the marker in the untouched
    // half shows that each flag acts alone.
    u.m_geph2xyz(&e, "yyn", 2111, kSowDay + 3600, x, &clk);
    EXPECT_GT(std::fabs(x[0]), 1e6);
    for (int i = 3; i < 6; i++) EXPECT_EQ(x[i], 7.0);
    u.m_geph2xyz(&e, "yyy", 2111, kSowDay + 3600, x, &clk);
    // The upper bound and the changed marker together show that x[3] now holds a plausible
    // velocity in m/s.
    EXPECT_LT(std::fabs(x[3]), 5000.0);
    EXPECT_NE(x[3], 7.0);
}

// ---- GLONASS ----

namespace {

GLSEPH make_gls(const char* sat, double toe_sod) {
    GLSEPH g;
    std::snprintf(g.m_sat, sizeof(g.m_sat), "%s", sat);
    g.m_toeMjd = kMjd;
    g.m_toeSod = toe_sod;
    g.m_clkBias = -1.234e-5;
    g.m_freqBias = 9.1e-13;
    // Kilometres, km/s and, below, km/s^2, with a radius of about 25768 km. The engine answers in
    // metres, which is why the tests multiply by 1000.
    double pos[3] = {12000.0, -18000.0, 14000.0}, vel[3] = {2.2248, 2.7810, 1.6686};
    double acc[3] = {1.0e-9, -2.0e-9, 2.8e-9};
    for (int i = 0; i < 3; i++) {
        g.m_pos[i] = pos[i];
        g.m_vel[i] = vel[i];
        g.m_acc[i] = acc[i];
    }
    g.m_channel = -3;
    return g;
}

// The equations of motion in the earth-fixed frame of the GLONASS interface
// document, written with its own constants.
void icd_gls_deriv(const double* s, const double* acc, double* d) {
    // mu is in km^3/s^2 and ae in km, to match the units of the state.
    const double mu = 398600.4418, ae = 6378.136, J2 = 1082625.75e-9, w = 7.292115e-5;
    double r = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    double zr2 = s[2] * s[2] / (r * r);
    double k = 1.5 * J2 * mu * ae * ae / std::pow(r, 5);
    for (int i = 0; i < 3; i++) d[i] = s[3 + i];
    // The w * w and 2 * w terms are the centrifugal and Coriolis accelerations of the rotating
    // frame. They appear in x and y only, since the rotation is about z.
    d[3] = -mu / std::pow(r, 3) * s[0] - k * s[0] * (1 - 5 * zr2) + w * w * s[0] + 2 * w * s[4] + acc[0];
    d[4] = -mu / std::pow(r, 3) * s[1] - k * s[1] * (1 - 5 * zr2) + w * w * s[1] - 2 * w * s[3] + acc[1];
    d[5] = -mu / std::pow(r, 3) * s[2] - k * s[2] * (3 - 5 * zr2) + acc[2];
}

// Fine-step integration (Runge-Kutta-Fehlberg weights of order 5, 1 s steps).
void icd_gls_state(const GLSEPH& g, double dt, double* s) {
    for (int i = 0; i < 3; i++) {
        s[i] = g.m_pos[i];
        s[3 + i] = g.m_vel[i];
    }
    // Steps of at most 1 s that land exactly on dt: 17.25 s takes 18 steps of about 0.958 s. A
    // negative dt gives a negative h and integrates backwards.
    int n = static_cast<int>(std::ceil(std::fabs(dt)));
    // With dt = 0 the state stays the stored one; going on would divide by zero.
    if (n == 0) return;
    double h = dt / n;
    for (int step = 0; step < n; step++) {
        double k[6][6], t[6];
        // Stage j reads the slopes of the stages before it, so the six calls below must run in
        // order. Stage 0 reads no coefficient, and c1 merely fills the argument.
        auto stage = [&](int j, const double* coef) {
            for (int i = 0; i < 6; i++) {
                t[i] = s[i];
                for (int m = 0; m < j; m++) t[i] += h * coef[m] * k[m][i];
            }
            icd_gls_deriv(t, g.m_acc, k[j]);
        };
        const double c1[] = {0}, c2[] = {1.0 / 4}, c3[] = {3.0 / 32, 9.0 / 32},
                     c4[] = {1932.0 / 2197, -7200.0 / 2197, 7296.0 / 2197},
                     c5[] = {439.0 / 216, -8.0, 3680.0 / 513, -845.0 / 4104},
                     c6[] = {-8.0 / 27, 2.0, -3544.0 / 2565, 1859.0 / 4104, -11.0 / 40};
        stage(0, c1);
        stage(1, c2);
        stage(2, c3);
        stage(3, c4);
        stage(4, c5);
        stage(5, c6);
        // The second weight is 0: that slope counts only through the later stages.
        const double b[6] = {16.0 / 135, 0, 6656.0 / 12825, 28561.0 / 56430, -9.0 / 50, 2.0 / 55};
        for (int i = 0; i < 6; i++)
            for (int m = 0; m < 6; m++) s[i] += h * b[m] * k[m][i];
    }
}

}  // namespace

TEST(BroadcastGlonass, AgreesWithAFineIntegrationOfTheSameEquations) {
    orbtest::prepare_engine();
    BrdOrbitClkAdapter brd;
    GLSEPH g = make_gls("R07", 3600.0);
    // Expected values use this copy, so whatever happens to g through the pointer cannot affect
    // them.
    GLSEPH stored = g;
    brd.v_inputEph(nullptr, &g);
    // Covers both directions up to 15 minutes, the epoch itself, and spans that are no whole
    // multiple of 60 s.
    for (double dt : {-900.0, -451.5, -120.0, -35.0, 0.0, 17.25, 95.0, 600.0, 900.0}) {
        SCOPED_TRACE(dt);
        double out[6], clk;
        ASSERT_EQ(brd.v_readOrbit("R07", kMjd, 3600.0 + dt, out), 1);
        ASSERT_EQ(brd.v_readClk("R07", kMjd, 3600.0 + dt, &clk), 1);
        EXPECT_EQ(clk, stored.m_clkBias);  // no rate term
        double s[6];
        icd_gls_state(stored, dt, s);
        // The frame shift of the engine after the 2007 switch epoch, km.
        const double shift[3] = {8e-6, 1e-6, 1e-6};
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(out[i], (s[i] + shift[i]) * 1000.0, 1e-2) << "axis " << i;
            EXPECT_NEAR(out[3 + i], s[3 + i] * 1000.0, 1e-5) << "rate " << i;
        }
    }
}

TEST(BroadcastGlonass, StepSplitsMatchTheRule) {
    orbtest::prepare_engine();
    BroadcastEphUtils u;
    GLSEPH g = make_gls("R07", 3600.0);
    // The short remainder comes first and the full 60 s steps follow: 95 is 35 + 60, and -95 is
    // -35 - 60. An exact multiple such as -120 has no remainder step, and 30 is a single short
    // one.
    struct {
        double dt;
        std::vector<double> steps;
    } table[] = {{95.0, {35.0, 60.0}}, {-120.0, {-60.0, -60.0}}, {-95.0, {-35.0, -60.0}}, {30.0, {30.0}}};
    int week;
    double sow;
    for (const auto& t : table) {
        SCOPED_TRACE(t.dt);
        double s[6];
        BroadcastEphUtils::glsinit(s, g);
        // Repeats the engine's integration by hand with the listed steps; each call advances s in
        // place.
        for (double h : t.steps) BroadcastEphUtils::glsrkf4(h, s, g);
        double want[3];
        BroadcastEphUtils::pz902wgs84(kMjd, 3600.0 + t.dt, s, want, "MCC");
        // m_reph2xyz takes week and seconds of week, so the same instant is converted from MJD.
        mjd2wksow(kMjd, 3600.0 + t.dt, &week, &sow);
        double out[6], clk;
        u.m_reph2xyz(&g, "yyy", week, sow, out, &clk);
        for (int i = 0; i < 3; i++) {
            // Agreement to a few units in the last place is asked for, because another split or
            // order of steps would round differently.
            EXPECT_DOUBLE_EQ(out[i], want[i] * 1000.0);
            // The velocity is compared with the integrated state directly; the frame change
            // applies to the position only.
            EXPECT_DOUBLE_EQ(out[3 + i], s[3 + i] * 1000.0);
        }
    }
}

TEST(BroadcastGlonass, FrameSetsBeforeAndAfterTheSwitchEpoch) {
    orbtest::prepare_engine();
    const double p[3] = {12000.0, -18000.0, 14000.0};
    double out[3];
    // From the switch epoch on every name gives the one shift.
    BroadcastEphUtils::pz902wgs84(54362, 86367.0, p, out, "anything");
    EXPECT_DOUBLE_EQ(out[0], p[0] + 8e-6);
    EXPECT_DOUBLE_EQ(out[1], p[1] + 1e-6);
    EXPECT_DOUBLE_EQ(out[2], p[2] + 1e-6);
    // Before it the named set applies.
    BroadcastEphUtils::pz902wgs84(54362, 86366.0, p, out, "LMU");
    EXPECT_NEAR(out[0], p[0] - 1.6e-6 * p[1], 1e-12);
    EXPECT_NEAR(out[1], 1.6e-6 * p[0] + p[1], 1e-12);
    BroadcastEphUtils::pz902wgs84(50000, 0.0, p, out, "MCC");
    // This set combines a scale, small rotations and an offset in z: 14000 becomes about
    // 14000.00032 km.
    EXPECT_NEAR(out[2], 1.000000022 * (1.7e-8 * p[0] - 7.6e-8 * p[1] + p[2]) - 0.00156, 1e-12);
    // While the guard lives, a fatal exit throws FatalExit instead of ending the test process. An
    // unknown name is fatal only before the switch; after it "anything" was accepted above.
    ScopedFatalThrow guard;
    EXPECT_THROW(BroadcastEphUtils::pz902wgs84(50000, 0.0, p, out, "XYZ"), FatalExit);
}
