/*
 * Turns broadcast records into Earth-fixed satellite positions, velocities and clocks. m_brd2xyz
 * and m_gls2xyz choose a record by age or issue number, then pass it to m_geph2xyz, which
 * evaluates Kepler elements, or to m_reph2xyz, which integrates the GLONASS equations of motion.
 * Results are in metres, metres per second and seconds. The m_getCurrent functions instead copy
 * out the nearest record per configured satellite. Nothing here locks the two shared stores, so
 * the caller must do so, even for lookups: the two selecting functions can add an empty list for
 * an unknown satellite.
 */
#include "Orbits/BroadcastEphUtils.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Config/Settings.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/MjdTime.h"

namespace felmar {

namespace {

// GLONASS work stays in kilometres until the end of m_reph2xyz, so these constants must not be
// mixed with the metre-based ones in brd_constants.
constexpr double kGlsGM = 398600.4418;                  // km^3/s^2
constexpr double kGlsJ2Term = 26332672512.753788;       // 3/2 J2 GM ae^2, km^5/s^2
// This is the square of the rotation rate 7.292115e-5 rad/s, and the next constant is twice that
// rate; change them together.
constexpr double kGlsOmega2 = 5.3174941173225e-9;       // s^-2
constexpr double kGlsTwoOmega = 1.458423e-4;            // s^-1
// Cosine and sine of the 5 degree tilt used for BeiDou geostationary orbits.
constexpr double kCos5 = 0.9961946980917455;
constexpr double kSin5 = 0.08715574274765817;
constexpr double kTwoPi = 6.283185307179586;

// These five satellites take the tilted-plane path in m_geph2xyz, for position and velocity alike.
bool is_geo(const char* sat) {
    for (const char* g : {"C01", "C02", "C03", "C04", "C05"})
        if (std::strstr(sat, g)) return true;
    return false;
}

// The flag's three letters stand for clock, position and velocity; a flag matching neither this
// test nor the next asks for all three.
bool clock_only(const char* flag) { return std::strstr(flag, "ynn") != nullptr; }
bool no_velocity(const char* flag) { return std::strstr(flag, "yyn") != nullptr; }

}  // namespace

// Broadcast elements are fitted with their own system's constants, so the pairs must not be
// unified. Using 3.986004418e14 in place of 3.986005e14 for a GPS orbit moves the satellite by
// about 2 m along track after two hours.
void brd_constants(char sys, double& gm, double& omega) {
    switch (sys) {
        case 'C': gm = 3.986004418e14; omega = 7.292115e-5; break;
        case 'E': gm = 3.986004418e14; omega = 7.2921151467e-5; break;
        case 'G': gm = 3.986005e14; omega = 7.2921151467e-5; break;
        case 'J': gm = 3.986005e14; omega = 7.292115e-5; break;
        default: gm = 3.986004415e14; omega = 7.2921151467e-5; break;
    }
}

// The value in iode picks the rule: zero or more asks for that issue, -1 (or a null pointer) for
// the nearest toe, -2 for the newest toc with a toe within two hours. Other negative values match
// nothing. On failure the clock is 0, dtmin is 8, and xsat, tgd and iode are left as they were.
int BroadcastEphUtils::m_brd2xyz(const char* flag, const char* cprn, int week, double sow, double* xsat,
                                 double* clk, double* dtmin, double* tgd, int* iode) {
    *clk = 0.0;
    if (dtmin) *dtmin = 8.0;
    int want = iode ? *iode : -1;
    auto& list = m_gpsEphs[cprn];
    const GPSEPH* used = nullptr;
    double best = 8.0, used_age = 8.0, newest = 0.0;
    for (const GPSEPH& e : list) {
        if (!std::strstr(e.m_sat, cprn)) continue;
        // Age in hours, with the week difference included so that a week change does no harm. One
        // week apart, sow 3600 and toe 601200 give 168 - 166 = 2 hours.
        double age = std::fabs((week - e.m_week) * 168.0 + (sow - e.m_toe) / 3600.0);
        if (want >= 0) {
            if (e.m_iode == want && age < best) {
                best = age;
                used = &e;
                used_age = age;
            }
        } else if (want == -1) {
            // Eight hours exactly still passes here, though not in the search by issue. On equal
            // ages the record later in the list wins.
            if (age <= best) {
                best = age;
                used = &e;
                used_age = age;
            }
        } else if (want == -2) {
            double toc = e.m_tocMjd * 86400.0 + e.m_tocSod;
            // Prefers the newest over the nearest. At 10:30, with records for 10:00 and 12:00
            // whose toc equals toe, rule -1 takes 10:00 and this one takes 12:00.
            if (toc > newest && age <= 2.0) {
                newest = toc;
                used = &e;
                used_age = age;
            }
        }
    }
    if (!used) return 0;
    if (iode) *iode = used->m_iode;
    if (tgd) *tgd = used->m_tgd;
    if (dtmin) *dtmin = used_age;
    m_geph2xyz(used, flag, week, sow, xsat, clk);
    return 1;
}

// Follows the same iode rules as m_brd2xyz, but with a 12 hour limit and with ages counted from
// MJD, because GLONASS records are dated that way.
int BroadcastEphUtils::m_gls2xyz(const char* flag, const char* cprn, int week, double sow, double* xsat,
                                 double* clk, double* dtmin, int* iode) {
    *clk = 0.0;
    if (dtmin) *dtmin = 12.0;
    int mjd;
    double sod;
    wksow2mjd(week, sow, &mjd, &sod);
    int want = iode ? *iode : -1;
    auto& list = m_glsEphs[cprn];
    const GLSEPH* used = nullptr;
    double best = 12.0, used_age = 12.0, newest = 0.0;
    for (const GLSEPH& e : list) {
        if (!std::strstr(e.m_sat, cprn)) continue;
        double age = std::fabs((mjd - e.m_toeMjd) * 24.0 + (sod - e.m_toeSod) / 3600.0);
        if (want >= 0) {
            // The first record with the wanted issue is taken whatever its age; the 12 hour limit
            // applies to rule -1.
            if (e.m_iode == want) {
                used = &e;
                used_age = age;
                break;
            }
        } else if (want == -1) {
            if (age <= best) {
                best = age;
                used = &e;
                used_age = age;
            }
        } else if (want == -2) {
            double toe = e.m_toeMjd * 86400.0 + e.m_toeSod;
            if (toe > newest && age <= 2.0) {
                newest = toe;
                used = &e;
                used_age = age;
            }
        }
    }
    if (!used) return 0;
    if (iode) *iode = used->m_iode;
    if (dtmin) *dtmin = used_age;
    m_reph2xyz(used, flag, week, sow, xsat, clk);
    return 1;
}

void BroadcastEphUtils::m_geph2xyz(const GPSEPH* e, const char* flag, int week, double sow, double* xsat,
                                   double* clk) {
    double gm, we;
    brd_constants(e->m_sat[0], gm, we);
    // Orbit time runs from toe and clock time from toc; the two references may differ, so neither
    // can stand in for the other.
    double tk = (week - e->m_week) * 604800.0 + sow - e->m_toe;
    // 44244 is the MJD on which GPS week 0 began. For week 2000 the week starts at 58244, so sow
    // 93600 with toc 58245 and 7200 s gives dt = 0.
    double dt = (44244.0 + 7.0 * week - e->m_tocMjd) * 86400.0 + sow - e->m_tocSod;
    *clk = e->m_af0 + dt * (e->m_af1 + dt * e->m_af2);
    // Done before the clock-only return below, so clock and orbit requests report the same clock.
    if (e->m_sat[0] == 'C') {
        // The broadcast clock refers to B3; bring it to the B1/B3 combination.
        // The band frequencies depend on the system only.
        double f2 = freqbysys(3, 0, "L2"), f6 = freqbysys(3, 0, "L6");
        *clk -= f2 * f2 / (f2 * f2 - f6 * f6) * e->m_tgd;
    }
    if (clock_only(flag) || !xsat) return;

    double a, n;
    double adot = 0.0, mdot_extra = 0.0;  // rates of the reference-axis form
    // Records of this form give the axis as an offset from a fixed reference that depends on the
    // satellite number, and add rates for the axis and the mean motion.
    if (e->m_sat[0] == 'C' && e->m_navType > 6) {
        int prn = std::atoi(e->m_sat + 1);
        double aref = ((prn >= 38 && prn <= 40) || (prn >= 59 && prn <= 63)) ? 42162200.0 : 27906100.0;
        double a0 = aref + e->m_deltaA;
        a = a0 + e->m_aDot * tk;
        // The mean motion comes from the axis at toe, a0, not from the drifting a. The half makes
        // n * tk contain the quadratic term 0.5 * deltaNDot * tk^2.
        n = std::sqrt(gm / (a0 * a0 * a0)) + e->m_deltaN + 0.5 * e->m_deltaNDot * tk;
        adot = e->m_aDot;
        // The derivative of that quadratic term is deltaNDot * tk. n holds half of it, and this
        // supplies the other half for the velocity.
        mdot_extra = 0.5 * e->m_deltaNDot * tk;
    } else {
        a = e->m_sqrtA * e->m_sqrtA;
        n = std::sqrt(gm / (a * a * a)) + e->m_deltaN;
    }
    double ecc = e->m_ecc;
    double m = e->m_m0 + n * tk;
    double ea = m;
    // Fixed-point solution of Kepler's equation. Each pass shrinks the error by at least the
    // factor ecc, so 12 passes reach double precision at 0.02 and leave at most about 5e-11 rad at
    // 0.16.
    for (int i = 0; i < 12; i++) ea = m + ecc * std::sin(ea);
    double v = std::atan2(std::sqrt(1.0 - ecc * ecc) * std::sin(ea), std::cos(ea) - ecc);
    if (v < 0) v += kTwoPi;
    double phi = v + e->m_omega;
    double s2 = std::sin(2.0 * phi), c2 = std::cos(2.0 * phi);
    double u = phi + e->m_cuc * c2 + e->m_cus * s2;
    double r = a * (1.0 - ecc * std::cos(ea)) + e->m_crc * c2 + e->m_crs * s2;
    double inc = e->m_i0 + e->m_idot * tk + e->m_cic * c2 + e->m_cis * s2;
    double x = r * std::cos(u), y = r * std::sin(u);
    bool geo = is_geo(e->m_sat);
    // For geostationary satellites the Earth's rotation since toe is left out of the node, because
    // the rotation by we * tk further down applies it after the tilt. Including it here as well
    // would count it twice.
    double om = geo ? e->m_omega0 + e->m_omegaDot * tk - we * e->m_toe
                    : e->m_omega0 + (e->m_omegaDot - we) * tk - we * e->m_toe;
    double co = std::cos(om), so = std::sin(om), ci = std::cos(inc), si = std::sin(inc);
    double X = x * co - y * ci * so;
    double Y = x * so + y * ci * co;
    double Z = y * si;
    double cw = std::cos(we * tk), sw = std::sin(we * tk);
    // Declared outside the branch because the velocity part needs the tilted Y again.
    double Y1 = 0.0;
    if (geo) {
        Y1 = kCos5 * Y - kSin5 * Z;
        double Z1 = kSin5 * Y + kCos5 * Z;
        xsat[0] = cw * X + sw * Y1;
        xsat[1] = -sw * X + cw * Y1;
        xsat[2] = Z1;
    } else {
        xsat[0] = X;
        xsat[1] = Y;
        xsat[2] = Z;
    }
    // The last three elements stay untouched, so with "yyn" an array of three is enough on this
    // path.
    if (no_velocity(flag)) return;

    // With the reference-axis form the axis and the mean motion change with
    // time; their rates belong in the velocity so that it stays the
    // derivative of the position.
    double edot = (n + mdot_extra) / (1.0 - ecc * std::cos(ea));
    double ce = std::cos(ea / 2.0), cv = std::cos(v / 2.0);
    // Follows from differentiating tan(v/2) = sqrt((1+e)/(1-e)) * tan(E/2).
    double vdot = std::sqrt((1.0 + ecc) / (1.0 - ecc)) * cv * cv / (ce * ce) * edot;
    // Term by term the derivative of r above: harmonic corrections, eccentric motion, then the
    // changing axis. A change to the position formula needs its counterpart here.
    double rdot = 2.0 * vdot * (e->m_crs * c2 - e->m_crc * s2) + a * ecc * edot * std::sin(ea) +
                  adot * (1.0 - ecc * std::cos(ea));
    double udot = vdot * (1.0 + 2.0 * e->m_cus * c2 - 2.0 * e->m_cuc * s2);
    double idot = e->m_idot + 2.0 * vdot * (e->m_cis * c2 - e->m_cic * s2);
    double xdot = rdot * std::cos(u) - y * udot;
    double ydot = rdot * std::sin(u) + x * udot;
    // Has to match the node expression used for the position, including the missing Earth rate in
    // the geostationary case.
    double omdot = geo ? e->m_omegaDot : e->m_omegaDot - we;
    double VX = xdot * co - ydot * ci * so + idot * y * si * so - omdot * Y;
    double VY = xdot * so + ydot * ci * co - idot * y * si * co + omdot * X;
    double VZ = ydot * si + idot * y * ci;
    if (geo) {
        double V1y = kCos5 * VY - kSin5 * VZ;
        // Product rule on the rotation by we * tk: the rotated velocity plus the turning of the
        // matrix itself. Z lies along the rotation axis and gets no such term.
        xsat[3] = cw * VX + sw * V1y + we * (-sw * X + cw * Y1);
        xsat[4] = -sw * VX + cw * V1y + we * (-cw * X - sw * Y1);
        xsat[5] = kSin5 * VY + kCos5 * VZ;
    } else {
        xsat[3] = VX;
        xsat[4] = VY;
        xsat[5] = VZ;
    }
}

void BroadcastEphUtils::glsinit(double* s, const GLSEPH& e) {
    for (int i = 0; i < 3; i++) {
        s[i] = e.m_pos[i];
        s[i + 3] = e.m_vel[i];
    }
}

// Gives the time derivative of the state (position, then velocity) in the rotating Earth-fixed
// frame. Centrifugal and Coriolis terms therefore appear in x and y but not in z. The broadcast
// acceleration is held constant over the whole integration.
void BroadcastEphUtils::glsfright(const double* s, double* d, const GLSEPH& e) {
    double r2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
    double r = std::sqrt(r2);
    double c = 5.0 * s[2] * s[2] / r2;
    double a = -kGlsGM / (r2 * r);
    double b = -kGlsJ2Term / (r2 * r2 * r);
    d[0] = s[3];
    d[1] = s[4];
    d[2] = s[5];
    d[3] = a * s[0] + b * s[0] * (1.0 - c) + kGlsOmega2 * s[0] + kGlsTwoOmega * s[4] + e.m_acc[0];
    d[4] = a * s[1] + b * s[1] * (1.0 - c) + kGlsOmega2 * s[1] - kGlsTwoOmega * s[3] + e.m_acc[1];
    d[5] = a * s[2] + b * s[2] * (3.0 - c) + e.m_acc[2];
}

// One classical fourth-order Runge-Kutta step; a negative h goes back in time. The trial states
// live in t because all four slopes must start from the unchanged s, which is updated last.
void BroadcastEphUtils::glsrkf4(double h, double* s, const GLSEPH& e) {
    double k1[6], k2[6], k3[6], k4[6], t[6];
    glsfright(s, k1, e);
    for (int i = 0; i < 6; i++) t[i] = s[i] + h / 2.0 * k1[i];
    glsfright(t, k2, e);
    for (int i = 0; i < 6; i++) t[i] = s[i] + h / 2.0 * k2[i];
    glsfright(t, k3, e);
    for (int i = 0; i < 6; i++) t[i] = s[i] + h * k3[i];
    glsfright(t, k4, e);
    for (int i = 0; i < 6; i++) s[i] += h / 6.0 * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]);
}

void BroadcastEphUtils::pz902wgs84(int mjd, double sod, const double* in, double* out, const char* set) {
    struct Set {
        const char* name;
        double t[3];
        double s;
        double m[3][3];
    };
    // Shifts are in kilometres like the input, so -0.00047 means -0.47 m. Scale and rotation have
    // no unit.
    static const Set kSets[] = {
        {"MCC", {-0.00047, -0.00051, -0.00156}, 1.000000022,
         {{1, -1.728e-6, -1.7e-8}, {1.728e-6, 1, 7.6e-8}, {1.7e-8, -7.6e-8, 1}}},
        {"RUS", {-0.0011, -0.0003, -0.0009}, 0.99999988, {{1, -8.2e-7, 0}, {8.2e-7, 1, 0}, {0, 0, 1}}},
        {"LMU", {0, 0, 0}, 1.0, {{1, -1.6e-6, 0}, {1.6e-6, 1, 0}, {0, 0, 1}}},
        {"MIT", {0, 0.0025, 0}, 1.0, {{1, -1.9e-6, 0}, {1.9e-6, 1, 0}, {0, 0, 1}}},
    };
    static const Set kSince2007 = {"", {8e-6, 1e-6, 1e-6}, 1.0, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    const Set* use = nullptr;
    // From this instant on the fixed set applies and the caller's name is ignored; the named sets
    // matter for earlier epochs only.
    if (timdif(mjd, sod, 54362, 86367.0) >= 0.0) {
        use = &kSince2007;
    } else {
        for (const Set& s : kSets)
            if (std::strstr(set, s.name)) {
                use = &s;
                break;
            }
    }
    // An unknown name for an early epoch ends in fatal_exit, which must not return, as use is
    // dereferenced right after.
    if (!use) {
        std::printf("***ERROR(pz902wgs84): unknown transformation type %s!\n", set);
        std::fflush(stdout);
        fatal_exit(1);
    }
    // The sum goes through a temporary, so in and out may be the same array.
    double p[3];
    for (int i = 0; i < 3; i++)
        p[i] = use->s * (use->m[i][0] * in[0] + use->m[i][1] * in[1] + use->m[i][2] * in[2]) + use->t[i];
    for (int i = 0; i < 3; i++) out[i] = p[i];
}

// Integrates from toe to the requested time, forward or backward. Unlike m_geph2xyz it has no
// "yyn" case: whenever a position is wanted, all six elements of xsat are written.
void BroadcastEphUtils::m_reph2xyz(const GLSEPH* e, const char* flag, int week, double sow, double* xsat,
                                   double* clk) {
    int mjd;
    double sod;
    wksow2mjd(week, sow, &mjd, &sod);
    *clk = e->m_clkBias;
    if (clock_only(flag) || !xsat) return;
    double s[6];
    glsinit(s, *e);
    double dt = (mjd - e->m_toeMjd) * 86400.0 + sod - e->m_toeSod;
    // The odd remainder, with the sign of dt, is stepped first and whole minutes follow. For dt =
    // -130 this gives h = -10, then two steps of -60 s.
    double h = dt - 60.0 * std::trunc(dt / 60.0);
    if (h != 0.0) glsrkf4(h, s, *e);
    double step = dt >= 0 ? 60.0 : -60.0;
    // Rounding instead of truncating keeps a quotient such as 1.9999999 from losing a step.
    long whole = std::lround((dt - h) / 60.0);
    for (long i = 0; i < std::labs(whole); i++) glsrkf4(step, s, *e);
    double pos[3];
    pz902wgs84(mjd, sod, s, pos, "MCC");
    for (int i = 0; i < 3; i++) {
        xsat[i] = pos[i] * 1000.0;
        xsat[i + 3] = s[i + 3] * 1000.0;
    }
}

// Collects the record with the nearest toe for each configured non-GLONASS satellite, without an
// age limit, so callers must judge for themselves whether a record is too old. Satellites without
// records are missing from the result.
std::map<std::string, GPSEPH> BroadcastEphUtils::m_getCurrentGpsEph(double date) {
    std::map<std::string, GPSEPH> out;
    int mjd = static_cast<int>(std::floor(date));
    double f = (date - mjd) * 86400.0;
    // A fractional MJD cannot hold seconds exactly, so the time is rounded to the nearest whole
    // second.
    double sod = static_cast<double>(static_cast<long>(f > 0 ? f + 0.5 : f - 0.5));
    int week;
    double sow;
    mjd2wksow(mjd, sod, &week, &sow);
    const Deploy& d = settings();
    for (const char* p = "GECBJS"; *p; ++p) {
        for (int i = 0; i < d.nprn && i < MAXSAT; i++) {
            const std::string& id = d.cprn[i];
            if (id.empty() || id[0] != *p) continue;
            // find, unlike the [] used by m_brd2xyz, adds no empty entry to the store.
            auto it = m_gpsEphs.find(id);
            if (it == m_gpsEphs.end()) continue;
            const GPSEPH* best = nullptr;
            double bage = 0.0;
            for (const GPSEPH& e : it->second) {
                if (id != e.m_sat) continue;
                double age = std::fabs((week - e.m_week) * 168.0 + (sow - e.m_toe) / 3600.0);
                // The strict comparison keeps the first of two equally old records, whereas rule
                // -1 of m_brd2xyz keeps the last.
                if (!best || age < bage) {
                    best = &e;
                    bage = age;
                }
            }
            if (best) out[id] = *best;
        }
    }
    return out;
}

std::map<std::string, GLSEPH> BroadcastEphUtils::m_getCurrentGlsEph(double date) {
    std::map<std::string, GLSEPH> out;
    int mjd = static_cast<int>(std::floor(date));
    double f = (date - mjd) * 86400.0;
    double sod = static_cast<double>(static_cast<long>(f > 0 ? f + 0.5 : f - 0.5));
    const Deploy& d = settings();
    for (int i = 0; i < d.nprn && i < MAXSAT; i++) {
        const std::string& id = d.cprn[i];
        if (id.empty() || id[0] != 'R') continue;
        auto it = m_glsEphs.find(id);
        if (it == m_glsEphs.end()) continue;
        const GLSEPH* best = nullptr;
        double bage = 0.0;
        for (const GLSEPH& e : it->second) {
            // Measured in seconds, and again without a limit: a lone record is returned however
            // far its toe lies from the date.
            double age = std::fabs((mjd - e.m_toeMjd) * 86400.0 + sod - e.m_toeSod);
            if (!best || age < bage) {
                best = &e;
                bage = age;
            }
        }
        if (best) out[id] = *best;
    }
    return out;
}

}  // namespace felmar
