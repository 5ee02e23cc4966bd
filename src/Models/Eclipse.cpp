/*
 * Builds the axes of a satellite's body frame from its position, its velocity and the Sun, and
 * replaces the nominal x and y while the satellite makes a noon or midnight turn. rot_scfix2j2000
 * sets the nominal axes and hands modelled blocks to yawatt, which looks up the block's parameters
 * and runs eclips or eclips2. Both models work alike: they record a time window when a turn comes
 * near, find the window holding the epoch, compute a yaw angle and let solve_axis turn it into an
 * x-axis. The windows outlive the call in per-satellite arrays guarded by a mutex, so epochs
 * should arrive in time order, and m_reset clears the arrays.
 */
#include "Models/Eclipse.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "Config/Settings.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/Logtrace.h"

namespace felmar {

namespace {

// Yaw, phi, beta and the orbit angles are in degrees in the models and are converted at each
// trigonometric call; beta90 alone comes in as radians.
constexpr double RAD = 0.017453292519943295;
constexpr double DEG = 57.29577951308232;

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
bool starts(const char* a, const char* b) { return std::strncmp(a, b, std::strlen(b)) == 0; }
double sq(double v) { return v * v; }

// Distance of the orbit angle from the noon or midnight point: the angle to
// the sun is never below |beta|, so a negative argument is rounding (at the
// point itself) and means 0; a window start of NaN would block every later
// window of the satellite.
double root0(double v) { return std::sqrt(std::max(0.0, v)); }

// fmod leaves a value between -360 and 360, so one correction is enough: 270 becomes -90 and -190
// becomes 170. Both 180 and -180 stay as they are.
double reduce180(double a) {
    a = std::fmod(a, 360.0);
    if (a > 180.0) a -= 360.0;
    if (a < -180.0) a += 360.0;
    return a;
}

bool geostationary(const char* blk) {
    return is(blk, "BEIDOU-2G") || is(blk, "BEIDOU-3G-SECM") || is(blk, "BEIDOU-3G-CAST");
}

// Block types whose turns the engine models (others keep nominal attitude).
bool passed_on(const char* blk) {
    // Names are compared whole. For a turn to be modelled through rot_scfix2j2000, a block needs
    // an entry here and a branch in block_params.
    static const char* const kBlocks[] = {
        "BLOCK IIIA",     "BLOCK IIA",      "BLOCK IIR-A",     "BLOCK IIR-B",     "BLOCK IIR-M",     "BLOCK IIF",
        "GLONASS-M",      "GALILEO-1",      "GALILEO-2",       "BEIDOU-3I-SECM",  "BEIDOU-3I-CAST",  "BEIDOU-3M-SECM",
        "BEIDOU-3M-CAST", "BEIDOU-3IS-SECM", "BEIDOU-3IS-CAST", "BEIDOU-3MS-SECM", "BEIDOU-3MS-CAST"};
    for (const char* b : kBlocks)
        if (is(blk, b)) return true;
    return false;
}

bool block_i_iia(const char* blk) { return is(blk, "BLOCK I") || is(blk, "BLOCK II") || is(blk, "BLOCK IIA"); }

// Maximum yaw rates in deg/s, indexed by PRN - 1. The third entry, 0.123, also serves when the PRN
// can't be read or lies outside 1..32.
const double kRateBlockIIA[32] = {0.1211, 0.1339, 0.123,  0.1233, 0.118,  0.1266, 0.1269, 0.1033,
                                  0.1278, 0.0978, 0.2,    0.199,  0.2,    0.0815, 0.1303, 0.0838,
                                  0.1401, 0.1069, 0.098,  0.103,  0.1366, 0.1025, 0.114,  0.1089,
                                  0.1001, 0.1227, 0.1194, 0.126,  0.1228, 0.1165, 0.0969, 0.114};

// Block parameters: x-axis sign, maximum yaw rate, shadow limit angle, model
// (1 eclips, 2 eclips2); false for a block outside the table.
bool block_params(const char* cprn, const char* blk, double& sign, double& rate, double& shadow, int& model) {
    sign = 1.0;
    model = 1;
    if (block_i_iia(blk)) {
        int prn = 3;
        // Skips the system letter and reads the number: "G07" gives 7 and so the rate 0.1269.
        if (std::sscanf(cprn, "%*c%d", &prn) != 1) prn = 3;
        rate = prn >= 1 && prn <= 32 ? kRateBlockIIA[prn - 1] : kRateBlockIIA[2];
        shadow = 193.25;
    } else if (is(blk, "BLOCK IIR-A") || is(blk, "BLOCK IIR-B") || is(blk, "BLOCK IIR-M") || is(blk, "BLOCK IIIA")) {
        // eclips reverses x for these blocks before it computes the yaw; the negative sign lets
        // yawatt turn the result back.
        sign = -1.0;
        rate = 0.2;
        shadow = 193.25;
    } else if (is(blk, "BLOCK IIF")) {
        rate = 0.11;
        shadow = 193.25;
    } else if (is(blk, "GLONASS-M") || is(blk, "GLONASS-K")) {
        rate = 0.25;
        shadow = 194.2;
    } else if (is(blk, "GALILEO-1")) {
        // eclips2 ignores both the rate and the shadow angle, so this zero is never used as a
        // divisor.
        rate = 0.0;
        shadow = 195.0;
        model = 2;
    } else if (is(blk, "GALILEO-2")) {
        rate = 0.0;
        shadow = 184.1;
        model = 2;
    } else if (starts(blk, "BEIDOU-2I") || starts(blk, "BEIDOU-2M") || starts(blk, "BEIDOU-3")) {
        static const char* const kBds[] = {"BEIDOU-2I",       "BEIDOU-2M",       "BEIDOU-3I-SECM",  "BEIDOU-3I-CAST",
                                           "BEIDOU-3M-SECM",  "BEIDOU-3M-CAST",  "BEIDOU-3IS-SECM", "BEIDOU-3IS-CAST",
                                           "BEIDOU-3MS-SECM", "BEIDOU-3MS-CAST"};
        bool known = false;
        // The prefix test above lets more names in than the table knows: "BEIDOU-3G-SECM" passes
        // it but isn't listed, and so gets false.
        for (const char* b : kBds) known = known || is(blk, b);
        if (!known) return false;
        rate = 0.0;
        shadow = 183.0;
        model = 2;
    } else {
        return false;
    }
    return true;
}

// The new x-axis: perpendicular to r, with X.v = cos Y and X.x0 = cos(Y - phi).
// The three conditions are solved in the plane perpendicular to r (x0 lies in
// it), which gives the same X as eliminating the z component through r_z but
// stays defined where the satellite crosses the equator (r_z = 0).
void solve_axis(double yaw, double phi, const double* r, const double* v, const double* x0, double* x) {
    // e1 is the velocity without its radial part and e2 completes the plane perpendicular to r. r
    // must be a unit vector, or the subtraction would not remove that part.
    const double cy = std::cos(yaw * RAD), cyp = std::cos((yaw - phi) * RAD);
    const double rv = dot(3, r, v);
    double e1[3] = {v[0] - rv * r[0], v[1] - rv * r[1], v[2] - rv * r[2]}, e2[3], len;
    unit_vector(3, e1, e1, &len);
    cross(r, e1, e2);
    // v has no component along e2, so X.v = cos(yaw) fixes a alone, and the condition on x0 then
    // fixes b. With v along e1, x0 along e2, phi = 90 and yaw = 60: a = 0.5, b = cos(-30) = 0.866,
    // a unit vector.
    const double a = cy / dot(3, v, e1);
    const double s = dot(3, x0, e2);
    double b;
    if (std::fabs(s) > 1e-12)
        b = (cyp - a * dot(3, x0, e1)) / s;
    else  // x0 along the velocity: the angle to it does not fix the side
        b = std::copysign(std::sqrt(std::max(0.0, 1.0 - a * a)), yaw);
    for (int k = 0; k < 3; k++) x[k] = a * e1[k] + b * e2[k];
}

// The last window holding t (up to margin seconds after its end), -1 if none.
int active_window(int n, const double* start, const double* end, double t, double margin) {
    // The search runs from the newest window back, so where two overlap the later one wins. A slot
    // whose end is -HUGE_VAL fails the test for every finite t.
    for (int j = n - 1; j >= 0; j--)
        if (t >= start[j] && t <= end[j] + margin) return j;
    return -1;
}

double orbit_rate(const double* pos, const double* vel) {
    // Speed over radius, so both must use the same length unit: 3.87 km/s at 26560 km gives about
    // 0.00835 deg/s.
    return std::sqrt(dot(3, vel, vel) / dot(3, pos, pos)) * DEG;  // deg/s
}

}  // namespace

Eclipse* Eclipse::s_Instance = nullptr;

Eclipse* Eclipse::s_getInstance() {
    // The local static makes the construction happen once even with several threads; s_Instance is
    // filled by the same first call.
    static Eclipse* one = s_Instance = new Eclipse();
    return one;
}

void Eclipse::m_reset() {
    // Zero marks the reference as unset: the next yawatt call takes its own epoch as the new
    // origin of the window times.
    m_refEpoch = 0.0;
    for (int i = 0; i < kSats; i++) {
        m_last[i] = 0.0;
        m_nwin[i] = 0;
        for (int k = 0; k < kWindows; k++) m_start[i][k] = m_end[i][k] = 0.0;
    }
}

// xsat holds position then velocity, six values, from the same origin as xsun. z points from the
// satellite to that origin, y lies along z cross the Sun direction, and x completes the frame on
// the Sun's side. x and y are also inputs: they must still hold the previous epoch's axes for the
// case where the Sun gives no direction.
void Eclipse::rot_scfix2j2000(int mjd, double sod, const char* cprn, const char* blk, const double* xsat,
                              const double* xsun, double* x, double* y, double* z) {
    double len;
    const double mr[3] = {-xsat[0], -xsat[1], -xsat[2]};
    unit_vector(3, mr, z, &len);
    const double es[3] = {xsun[0] - xsat[0], xsun[1] - xsat[1], xsun[2] - xsat[2]};
    double s[3], t[3];
    unit_vector(3, es, s, &len);
    if (geostationary(blk)) {
        // These blocks follow the velocity instead of the Sun. The velocity need not be
        // perpendicular to z, so it serves to get y first, and x is then rebuilt from y and z.
        unit_vector(3, xsat + 3, x, &len);
        cross(z, x, t);
        unit_vector(3, t, y, &len);
        cross(y, z, t);
        unit_vector(3, t, x, &len);
        return;
    }
    double c = dot(3, z, s);
    // Rounding can push the product of two unit vectors just past 1, where acos gives NaN; round
    // brings it back to exactly 1 or -1.
    if (std::fabs(c) > 1.0) c = std::round(c);
    const double a = std::acos(c) * DEG;
    // With the Sun almost on the z line the cross product is close to zero and its direction is
    // mostly rounding noise, so x and y keep the values passed in.
    if (a >= 1e-6 && a <= 179.999999) {
        cross(z, s, t);
        unit_vector(3, t, y, &len);
        cross(y, z, t);
        unit_vector(3, t, x, &len);
    } else {
        Logtrace::m_logTrace(TRACE_ERROR, "[%s,%d]: scx/y no definition,previous epoch used!\n", "rot_scfix2j2000", 919);
        std::cout << "WARNING(rot_scfix2j2000):scx/y no definition,previous epoch used\n" << mjd << sod << std::endl;
    }
    if (passed_on(blk)) yawatt(mjd + sod / 86400.0, cprn, blk, xsat, xsun, x, y, z);
}

void Eclipse::yawatt(double epoch, const char* cprn, const char* blk, const double* xsat, const double* xsun,
                     double* x, double* y, double* z) {
    // filters on several threads share the per-satellite turn state
    std::lock_guard<std::mutex> lock(m_mutex);
    // Window times are seconds from this first epoch, which all satellites share. Setting the last
    // epochs too makes a satellite's first call at this epoch or later count as a forward step.
    if (m_refEpoch == 0.0) {
        m_refEpoch = epoch;
        for (double& l : m_last) l = epoch;
    }
    const Deploy& d = settings();
    // The position in the configured list is also the index of the satellite's turn state, so that
    // order has to stay the same for as long as the windows are kept.
    int i = -1;
    for (int k = 0; k < d.nprn && k < kSats; k++)
        if (d.cprn[k] == cprn) {
            i = k;
            break;
        }
    if (i < 0) return;  // not configured: no turn state to keep
    // A repeated epoch counts as forward. On a backward step the models open no window and use
    // those recorded on the way forward.
    const int idir = m_last[i] <= epoch ? 1 : -1;
    m_last[i] = epoch;
    double sign, rate, shadow;
    int model;
    if (!block_params(cprn, blk, sign, rate, shadow, model)) return;
    double beta, u;
    betau(xsat, xsun, &beta, &u);
    // Cosine of the angle between satellite and Sun seen from the origin: near 1 at orbit noon,
    // near -1 at orbit midnight.
    const double svbcos = dot(3, xsat, xsun) / (std::sqrt(dot(3, xsat, xsat)) * std::sqrt(dot(3, xsun, xsun)));
    // a bounded ring: a long run drops the oldest windows (a call adds two at most)
    while (m_nwin[i] > kWindows - 2) {
        std::memmove(m_start[i], m_start[i] + 1, sizeof(double) * (kWindows - 1));
        std::memmove(m_end[i], m_end[i] + 1, sizeof(double) * (kWindows - 1));
        m_nwin[i]--;
    }
    // The models work on a copy, since eclips may reverse its x and still report no turn; the
    // caller's axes then stay nominal.
    double X[3] = {x[0], x[1], x[2]}, phi = 0.0, yaw = 0.0;
    int iecl = 0;
    const double t = (epoch - m_refEpoch) * 86400.0;
    // Both models share one signature and are called without an object, so the state they change
    // has to come in through the arguments.
    auto run = model == 1 ? &Eclipse::eclips : &Eclipse::eclips2;
    run(idir, cprn, blk, &iecl, &m_nwin[i], t, rate, svbcos, shadow, beta + M_PI / 2.0, m_start[i], m_end[i], xsat, X,
        xsat + 3, &phi, &yaw);
    if (iecl == 0) return;
    double tmp[3], len;
    for (int k = 0; k < 3; k++) tmp[k] = sign * X[k];
    // unit length also where the velocity is not quite perpendicular to r
    unit_vector(3, tmp, x, &len);
    // y is rebuilt after the sign is applied to x, which keeps the frame right-handed.
    cross(z, x, tmp);
    unit_vector(3, tmp, y, &len);
}

// Yaw model limited by the maximum yaw rate. iecl returns 0 for no turn (x is then not to be
// used), 1 for a midnight turn and 2 for a noon turn. ymax is in deg/s, anoon_shadow in degrees,
// beta90 is beta plus 90 degrees in radians, and start and end share the time origin of t.
void Eclipse::eclips(int idir, const char* cprn, const char* blk, int* iecl, int* nwin, double t, double ymax,
                     double svbcos, double anoon_shadow, double beta90, double* start, double* end,
                     const double* pos, double* x, const double* vel, double* phi, double* yaw) {
    const bool iir = starts(blk, "BLOCK IIR") || starts(blk, "BLOCK IIIA");
    const bool glom = starts(blk, "GLONASS-M");
    // Only the sign of b matters below: it gives the direction of the midnight turn for the oldest
    // blocks and can reverse a noon turn.
    double b = block_i_iia(blk) ? 0.5 : 0.0;
    if (starts(cprn, "G23"))
        b = -0.5;
    else if (starts(blk, "BLOCK IIF"))
        b = -0.5;

    *iecl = 0;
    const double w = orbit_rate(pos, vel);
    // At noon the nominal yaw rate is w / tan(beta), so it exceeds ymax when |beta| is below A.
    // With w = 0.00835 and ymax = 0.11, A is about 4.3 degrees.
    const double A = std::atan(w / ymax) * DEG;
    double cn = std::cos(A * RAD);
    const double beta = beta90 * DEG - 90.0;
    const double tb = std::tan(beta * RAD);
    double A2 = A;
    if (glom && A > std::fabs(beta)) {
        double e = 75.0;
        // Fixed-point iteration for half the yaw swing e. Turning e at ymax covers e * w / ymax
        // degrees of orbit, and the nominal yaw change across that arc gives the next e. With w =
        // 0.0089 and ymax = 0.25, the first pass uses 75 * 0.0089 / 0.25 = 2.67 degrees.
        for (int k = 0; k < 3; k++) {
            const double xa = e * w / ymax * RAD;
            e = std::fabs(std::atan2(-tb, std::sin(M_PI - xa)) - std::atan2(-tb, std::sin(M_PI + xa))) * DEG / 2.0;
        }
        A2 = e * w / ymax;
        cn = std::cos(A2 * RAD);
    }
    double cs;
    if (iir) {
        // The midnight zone mirrors the noon zone here, with the same half-width A2 around the
        // opposite point.
        cs = std::cos((A2 + 180.0) * RAD);
        for (int k = 0; k < 3; k++) x[k] = -x[k];
    } else {
        // A limit of 193.25 means within 13.25 degrees of the point opposite the Sun.
        cs = std::cos(anoon_shadow * RAD);
    }
    double x0[3] = {x[0], x[1], x[2]};

    const bool noon = svbcos > cn, night = svbcos < cs;
    double r[3], v[3], len;
    unit_vector(3, pos, r, &len);
    unit_vector(3, vel, v, &len);
    double cphi = dot(3, x, v);
    // Clamped because acos gives NaN for a product that rounding has pushed outside -1..1.
    cphi = std::max(-1.0, std::min(1.0, cphi));
    double ph = std::acos(cphi) * DEG;
    if ((iir && beta < 0) || (!iir && beta > 0)) ph = -ph;
    *phi = ph;

    double Y = 1.5707963267948966;
    if (night || noon) {
        double d = 0.0;
        if (night) {
            // Distance along the orbit to midnight, taking the small triangle as flat: 5 degrees
            // from the point with beta = 3 leaves 4. The sign tells whether midnight lies ahead
            // (positive) or behind, judged by whether the nominal x-axis leans along the velocity.
            d = root0(sq(180.0 - std::acos(svbcos) * DEG) - sq(beta));
            if (iir) {
                if (std::fabs(ph) > 90.0) d = -d;
                if (d != 0.0) Y = std::atan2(tb, std::sin(d * RAD)) * DEG;
            } else {
                if (std::fabs(ph) < 90.0) d = -d;
                if (d != 0.0) Y = std::atan2(-tb, std::sin(-d * RAD)) * DEG;
            }
        } else {
            d = root0(sq(std::acos(svbcos) * DEG) - sq(beta));
            if (iir) {
                if (std::fabs(ph) < 90.0) d = -d;
                if (d != 0.0) Y = std::atan2(tb, -std::sin((180.0 - d) * RAD)) * DEG;
            } else {
                if (std::fabs(ph) > 90.0) d = -d;
                if (d != 0.0) Y = std::atan2(-tb, std::sin((180.0 - d) * RAD)) * DEG;
            }
        }
        if (idir == 1) {
            // Estimated time of the noon or midnight point, the centre of the turn: 4 degrees
            // ahead at 0.008 deg/s is 500 s from now.
            const double t0 = t + d / w;
            const bool shadow_block = block_i_iia(blk) || is(blk, "BLOCK IIF") || is(blk, "GLONASS-M");
            // no turn fits (the sun too far from the orbit plane): a slot that
            // never matches, with a start that later windows can compare with
            auto never = [&](int k) {
                start[k] = t0;
                end[k] = -HUGE_VAL;
            };
            auto noon_window = [&](int k) {
                if (glom) {
                    start[k] = t0 - A2 / w;
                    end[k] = start[k] + 2.0 * A2 / w;
                } else {
                    // The half-width works out as sqrt(A2 * |beta| - beta^2): A2 = 4 and beta = 1
                    // give 1.73 degrees. Beyond |beta| = A2 the root has no real value and the
                    // slot is marked unusable; the negated test sends NaN there too.
                    const double q2 = A2 / std::fabs(beta) - 1.0;
                    if (!(q2 >= 0.0)) return never(k);
                    const double q = std::sqrt(q2);
                    start[k] = t0 - q * std::fabs(beta) / w;
                    end[k] = start[k] + 2.0 * q * std::fabs(beta) / w;
                }
            };
            auto shadow_window = [&](int k) {
                // Half the chord through a circle of shadow: a radius of 13.25 with beta = 5 gives
                // 12.27 degrees, about 1470 s each side of t0 at 0.00835 deg/s.
                const double q2 = sq(anoon_shadow - 180.0) - sq(beta);
                if (!(q2 >= 0.0)) return never(k);
                const double q = std::sqrt(q2);
                start[k] = t0 - q / w;
                end[k] = start[k] + 2.0 * q / w;
            };
            int n = *nwin;
            if (n == 0) {
                start[0] = t0;
                if (iir || noon) {
                    if (A > std::fabs(beta)) noon_window(0);
                } else if (shadow_block) {
                    shadow_window(0);
                }
                n = 1;
            }
            // A start within two hours of t belongs to the turn already recorded. Without this
            // test each epoch inside the zone would add another window.
            if (std::fabs(t - start[n - 1]) > 7200.0) {
                start[n] = t0;
                if (iir || noon)
                    noon_window(n);
                else if (shadow_block)
                    shadow_window(n);
                n++;
            }
            *nwin = n;
        }
    }

    // The 1800 s after the end are there for blocks that still turn back to nominal after the
    // shadow; the branches below leave once their own turn is over.
    const int k = active_window(*nwin, start, end, t, 1800.0);
    if (k < 0) return;
    // h is half the window in degrees of orbit and E the seconds since its start. Y1 is the
    // nominal yaw at the end of the window, Y2 the one at its start.
    const double h = (end[k] - start[k]) * w / 2.0;
    const double E = t - start[k];
    const double Y1 = std::atan2(-tb, std::sin(h * RAD)) * DEG;
    const double Y2 = std::atan2(-tb, std::sin(-h * RAD)) * DEG;
    const double rb = beta > 0 ? ymax : -ymax;
    int flag;
    if (svbcos < 0) {
        if (block_i_iia(blk)) {
            // In the shadow the yaw runs at full rate in the direction given by b, whatever the
            // nominal yaw does.
            const double rr = b > 0 ? ymax : -ymax;
            if (t <= end[k]) {
                Y = Y2 + E * rr;
            } else {
                const double Yx = Y2 + (end[k] - start[k]) * rr;
                // After the shadow the satellite takes the shorter way back: a nominal yaw of 170
                // against -170 differs by 340, reduced to -20, so it turns backwards.
                const double D = reduce180(ph - Yx);
                Y = Yx + (t - end[k]) * (D > 0 ? ymax : -ymax);
                const double D2 = reduce180(ph - Y);
                // The recovery is over once the remaining difference changes sign or grows;
                // returning with iecl still 0 restores the nominal axes.
                if (std::fabs(D2) > std::fabs(D) || (D != 0.0 && D2 / D < 0)) return;
                Y = reduce180(Y);
            }
        } else if (is(blk, "BLOCK IIF")) {
            if (t > end[k]) return;
            // Constant rate just sufficient to go from the entry yaw to the exit yaw in the length
            // of the window.
            Y = Y2 + (Y1 - Y2) * E / (end[k] - start[k]);
        } else if (glom) {
            if (t > end[k]) return;
            Y = Y2 + E * rb;
            // Turns at full rate and then holds the exit yaw: from -170 to -10 at 0.25 deg/s takes
            // 640 s, and -10 stands for the rest of the window.
            if (Y1 / Y >= 1 || Y / Y1 < 0) Y = Y1;
        } else if (iir) {
            Y = std::atan2(tb, std::sin(h * RAD)) * DEG + E * rb;
            // The yaw lags behind the nominal one; when it has caught up the turn is finished.
            if (Y / ph >= 1 || Y / ph < 0) return;
        }
        flag = 1;
    } else {
        Y = std::atan2(-tb, std::sin((180.0 - h) * RAD)) * DEG - E * rb;
        bool bias_turn = false;
        if (cprn[0] == 'G') {
            // When b and beta have the same sign and |beta| is at most 0.9, the noon turn goes the
            // opposite way round.
            const double bp = b > 0 ? beta : -beta;
            if (bp <= 0.9 && b * beta > 0) {
                Y = std::atan2(-tb, std::sin((180.0 - h) * RAD)) * DEG + E * (b > 0 ? ymax : -ymax);
                bias_turn = true;
            }
        }
        if (iir) {
            Y = std::atan2(tb, -std::sin((180.0 - h) * RAD)) * DEG - E * rb;
            // At noon the yaw of these blocks shrinks towards the nominal value, so the quotient
            // is the reverse of the midnight one.
            if (ph / Y >= 1 || Y / ph < 0) return;
        } else if (glom) {
            if (t > end[k]) return;
        } else if (cprn[0] == 'G') {
            if (bias_turn) {
                // A reversed turn meets the nominal yaw one revolution away. With ph = -170, a yaw
                // of 170 gives (170 - 360) / -170 = 1.12 and goes on; at 190 the quotient is 1 and
                // the turn ends.
                const double q = b > 0 ? (Y - 360.0) / ph : (Y + 360.0) / ph;
                if (q <= 1 || q < 0) return;
            } else {
                const double q = Y / ph;
                if (q >= 1 || q < 0) return;
            }
        }
        flag = 2;
    }
    *iecl = flag;
    *yaw = Y;
    solve_axis(Y, ph, r, v, x0, x);
}

// Yaw model for blocks that follow a prescribed curve through a window of fixed width, with no
// rate limit. The outputs have the same meaning as in eclips.
void Eclipse::eclips2(int idir, const char*, const char* blk, int* iecl, int* nwin, double t, double,
                      double svbcos, double, double beta90, double* start, double* end, const double* pos, double* x,
                      const double* vel, double* phi, double* yaw) {
    *iecl = 0;
    const double w = orbit_rate(pos, vel);
    const double beta = beta90 * DEG - 90.0;
    const double sb = std::sin(beta * RAD), cb = std::cos(beta * RAD), tb = std::tan(beta * RAD);
    // svbcos is cos(beta) times the cosine of the orbit angle from noon, so the division leaves
    // the angle within the orbit plane.
    const double c = svbcos / cb;

    const bool gal1 = is(blk, "GALILEO-1");
    double cthr, bmax, W, turn = 0.0;
    auto any_of = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (is(blk, n)) return true;
        return false;
    };
    if (gal1) {
        // cthr is the cosine of W (15 degrees here, 10 and 6 below), so the two have to change
        // together; W is half the window in degrees of orbit.
        cthr = 0.9659258262890683;
        bmax = 2.0;
        W = 15.0;
    } else if (is(blk, "GALILEO-2")) {
        cthr = 0.984807753012208;
        bmax = 4.1;
        W = 10.0;
        // Radians per second in the cosine law below: half a cosine takes pi / turn, here 2828 s.
        turn = 0.0011108884913683852;
    } else if (any_of({"BEIDOU-2I", "BEIDOU-3I-SECM", "BEIDOU-3I-CAST", "BEIDOU-3IS-SECM", "BEIDOU-3IS-CAST"})) {
        cthr = 0.9945218953682733;
        bmax = 3.0;
        W = 6.0;
        turn = 0.0010946315866166526;
    } else if (any_of({"BEIDOU-2M", "BEIDOU-3M-SECM", "BEIDOU-3M-CAST", "BEIDOU-3MS-SECM", "BEIDOU-3MS-CAST"})) {
        cthr = 0.9945218953682733;
        bmax = 3.0;
        W = 6.0;
        turn = 0.0020333933032943645;
    } else {
        return;
    }
    const bool noon = c > cthr && std::fabs(beta) <= bmax;
    const bool midnight = c < -cthr && std::fabs(beta) <= bmax;

    double r[3], v[3], len;
    unit_vector(3, pos, r, &len);
    unit_vector(3, vel, v, &len);
    const double x0[3] = {x[0], x[1], x[2]};
    double ph = std::acos(std::max(-1.0, std::min(1.0, dot(3, x, v)))) * DEG;
    if (beta > 0) ph = -ph;
    *phi = ph;

    if (noon || midnight) {
        double d;
        if (midnight) {
            d = root0(sq(180.0 - std::acos(svbcos) * DEG) - sq(beta));
            if (std::fabs(ph) < 90.0) d = -d;
        } else {
            d = root0(sq(std::acos(svbcos) * DEG) - sq(beta));
            if (std::fabs(ph) > 90.0) d = -d;
        }
        if (idir == 1) {
            int n = *nwin;
            auto open = [&](int k) {
                // The window is centred on the noon or midnight point and its width does not
                // depend on beta: W = 10 at 0.0071 deg/s gives about 1408 s each side.
                start[k] = t + d / w - W / w;
                end[k] = start[k] + 2.0 * W / w;
            };
            if (n == 0) {
                open(0);
                n = 1;
            }
            if (std::fabs(t - start[n - 1]) > 7200.0) {
                open(n);
                n++;
            }
            *nwin = n;
        }
    }

    // With no margin after the end, the nominal attitude returns as soon as the window closes.
    const int k = active_window(*nwin, start, end, t, 0.0);
    if (k < 0) return;
    const double h = (end[k] - start[k]) * w / 2.0;
    const double E = t - start[k];
    double Y;
    auto iov_law = [&](double a, double sa_sign, double u) {
        const double d0 = std::sqrt(1.0 - sq(cb * std::cos(a * RAD)));
        const double Y0 = std::atan2(-sb / d0, sa_sign * std::sin(a * RAD) * cb / d0) * DEG;
        const double Sx = -std::sin(u * RAD) * cb;
        const double by = Y0 > 0 ? 0.03489949670250097 : -0.03489949670250097;
        // Sy blends from -sin(beta) at the window's edge, where |Sx| is near sin(15 degrees), to
        // by at its centre. by is sin(2 degrees) with the sign of the entry yaw, which keeps the
        // yaw defined when beta is close to zero.
        const double Sy = (sb + by) * 0.5 * std::cos(M_PI * Sx / 0.25881904510252074) + (by - sb) * 0.5;
        double Sz = std::sqrt(1.0 - Sx * Sx - Sy * Sy);
        if (-std::cos(u * RAD) * cb <= 0) Sz = -Sz;
        const double dz = std::sqrt(1.0 - Sz * Sz);
        return std::atan2(Sy / dz, Sx / dz) * DEG;
    };
    if (svbcos < 0) {
        if (gal1) {
            // The last argument is the orbit angle from noon: it runs from 165 to 195 degrees
            // across the window, and from -15 to 15 in the noon case.
            Y = iov_law(180.0 - h, -1.0, E * w - 15.0 + 180.0);
        } else {
            const double Ys = std::atan2(-tb, std::sin(-h * RAD)) * DEG;
            const double S = Ys > 0 ? 90.0 : -90.0;
            // Starts at the entry yaw, passes S halfway and ends at its mirror image: Ys = -170
            // goes through -90 to -10.
            Y = (Ys - S) * std::cos(E * turn) + S;
            const double Ye = std::atan2(-tb, std::sin(h * RAD)) * DEG;
            // The curve need not end exactly with the window, so the exit yaw is held once it is
            // reached or passed.
            if (Ye / Y >= 1 || Y / Ye < 0) Y = Ye;
        }
        *iecl = 1;
    } else {
        if (gal1) {
            Y = iov_law(h, 1.0, E * w - 15.0);
        } else {
            const double Ys = std::atan2(-tb, std::sin((180.0 - h) * RAD)) * DEG;
            const double S = Ys > 0 ? 90.0 : -90.0;
            Y = (Ys - S) * std::cos(E * turn) + S;
            const double Ye = std::atan2(-tb, std::sin((h + 180.0) * RAD)) * DEG;
            // At noon the yaw grows in size towards the exit value, so the quotient is the reverse
            // of the midnight one.
            if (Y / Ye >= 1 || Y / Ye < 0) Y = Ye;
        }
        *iecl = 2;
    }
    *yaw = Y;
    solve_axis(Y, ph, r, v, x0, x);
}

}  // namespace felmar
