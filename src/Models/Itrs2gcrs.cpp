/*
 * Builds the matrix that turns Earth-fixed (ITRS) vectors into celestial (GCRS) ones, with its
 * derivatives in time and in the two pole coordinates. itrs2gcrs converts the epoch to TT, UTC and
 * UT1, adds tidal and libration corrections to the given pole and UT1, then multiplies
 * precession-nutation, Earth rotation and polar motion. The libration and zonal tide models take
 * their Delaunay arguments from FUNDARG. Two pieces of state outlive a call: the zonal tide table,
 * loaded on first use under m_readLock, and a small cache of precession-nutation matrices guarded
 * by m_nodeLock.
 */
#include "Models/Itrs2gcrs.h"

#include "Models/CelestialEnv.h"
#include "Config/Utils/FmodExact.h"
#include "Config/Utils/NumberText.h"

#include <erfa.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace felmar {

// Null until s_getInstance first runs, which fills it if it is still null.
Itrs2gcrs* Itrs2gcrs::s_Instance = nullptr;

namespace {

constexpr double kTwoPi = 6.283185307179586476925287;
constexpr double kPi = 3.141592653589793238462643;
constexpr double kDas2r = 4.848136811095359935899141e-6;
// Arcseconds in a full turn, 360 * 3600. FUNDARG reduces its polynomials by this before converting
// to radians.
constexpr double kTurnas = 1296000.0;

// Ocean-tide lines of the degree-2 potential: order m, amplitude, phase at
// MJD 37076.5 (rad), frequency (rad/day). Degree 2 for all.
struct TideLine {
    // Must be 1 or 2, because CNMTX uses m - 1 as the index into arrays of two orders.
    int m;
    double hs, phase, freq;
};
// CNMTX sizes its loop and its array of phases from this table, so a changed number of lines needs
// only the bound here to match.
constexpr TideLine kLines[71] = {
    {1, -1.94, 9.0899831, 5.18688050},    {1, -1.25, 8.8234208, 5.38346657},
    {1, -6.64, 12.1189598, 5.38439079},   {1, -1.51, 1.4425700, 5.41398343},
    {1, -8.02, 4.7381090, 5.41490765},    {1, -9.47, 4.4715466, 5.61149372},
    {1, -50.20, 7.7670857, 5.61241794},   {1, -1.80, -2.9093042, 5.64201057},
    {1, -9.54, 0.3862349, 5.64293479},    {1, 1.52, -3.1758666, 5.83859664},
    {1, -49.45, 0.1196725, 5.83952086},   {1, -262.21, 3.4152116, 5.84044508},
    {1, 1.70, 12.8946194, 5.84433381},    {1, 3.43, 5.5137686, 5.87485066},
    {1, 1.94, 6.4441883, 6.03795537},     {1, 1.37, -4.2322016, 6.06754801},
    {1, 7.41, -0.9366625, 6.06847223},    {1, 20.62, 8.5427453, 6.07236095},
    {1, 4.14, 11.8382843, 6.07328517},    {1, 3.94, 1.1618945, 6.10287781},
    {1, -7.14, 5.9693878, 6.24878055},    {1, 1.37, -1.2032249, 6.26505830},
    {1, -122.03, 2.0923141, 6.26598252},  {1, 1.02, -1.7847596, 6.28318449},
    {1, 2.89, 8.0679449, 6.28318613},     {1, -7.30, 0.8953321, 6.29946388},
    {1, 368.78, 4.1908712, 6.30038810},   {1, 50.01, 7.4864102, 6.30131232},
    {1, -1.08, 10.7819493, 6.30223654},   {1, 2.93, 0.3137975, 6.31759007},
    {1, 5.25, 6.2894282, 6.33479368},     {1, 3.95, 7.2198478, 6.49789839},
    {1, 20.62, -0.1610030, 6.52841524},   {1, 4.09, 3.1345361, 6.52933946},
    {1, 3.42, 2.8679737, 6.72592553},     {1, 1.69, -4.5128771, 6.75644239},
    {1, 11.29, 4.9665307, 6.76033111},    {1, 7.23, 8.2620698, 6.76125533},
    {1, 1.51, 11.5576089, 6.76217955},    {1, 2.16, 0.6146566, 6.98835826},
    {1, 1.38, 3.9101957, 6.98928248},     {2, 1.80, 20.6617051, 11.45675174},
    {2, 4.67, 13.2808543, 11.48726860},   {2, 16.01, 16.3098310, 11.68477889},
    {2, 19.32, 8.9289802, 11.71529575},   {2, 1.30, 5.0519065, 11.73249771},
    {2, -1.02, 15.8350306, 11.89560406},  {2, -4.51, 8.6624178, 11.91188181},
    {2, 120.99, 11.9579569, 11.91280603}, {2, 1.13, 8.0808832, 11.93000800},
    {2, 22.98, 4.5771061, 11.94332289},   {2, 1.06, 0.7000324, 11.96052486},
    {2, -1.90, 14.9869335, 12.11031632},  {2, -2.18, 11.4831564, 12.12363121},
    {2, -23.58, 4.3105437, 12.13990896},  {2, 631.92, 7.6060827, 12.14083318},
    {2, 1.92, 3.7290090, 12.15803515},    {2, -4.66, 10.6350594, 12.33834347},
    {2, -17.86, 3.2542086, 12.36886033},  {2, 4.47, 12.7336164, 12.37274905},
    {2, 1.97, 16.0291555, 12.37367327},   {2, 17.20, 10.1602590, 12.54916865},
    {2, 294.00, 6.2831853, 12.56637061},  {2, -2.46, 2.4061116, 12.58357258},
    {2, -1.02, 5.0862033, 12.59985198},   {2, 79.96, 8.3817423, 12.60077620},
    {2, 23.83, 11.6772814, 12.60170041},  {2, 2.59, 14.9728205, 12.60262463},
    {2, 4.47, 4.0298682, 12.82880334},    {2, 1.95, 7.3254073, 12.82972756},
    {2, 1.17, 9.1574019, 13.06071921},
};

// Orthotide weight factors, diurnal then semidiurnal.
constexpr double kSp[2][6] = {{0.0298, 0.1408, 0.0805, 0.6002, 0.3025, 0.1517},
                              {0.0200, 0.0905, 0.0638, 0.3476, 0.1645, 0.0923}};

// Orthoweights per H value: x (uas), y (uas), UT1 (us).
constexpr double kOrthow[12][3] = {
    {-6.77832, 14.86283, -1.76335}, {-14.86323, -6.77846, 1.03364}, {0.47884, 1.45234, -0.27553},
    {-1.45303, 0.47888, 0.34569},   {0.16406, -0.42056, -0.12343},  {0.42030, 0.16469, -0.10146},
    {0.09398, 15.30276, -0.47119},  {25.73054, -4.30615, 1.28997},  {-4.77974, 0.07564, -0.19336},
    {0.28080, 2.28321, 0.02724},    {1.94539, -0.45717, 0.08955},   {-0.73089, -1.62010, 0.04726},
};

// Quasi-diurnal libration in polar motion: multipliers of (GMST+pi, l, l', F,
// D, Omega) and x sin, x cos, y sin, y cos (uas).
struct PmTerm {
    // Same order as librationArgs fills its output, so the angle of a term is the plain dot
    // product of the two. The leading 1 in each row is what makes the terms quasi-diurnal.
    int arg[6];
    double xs, xc, ys, yc;
};
constexpr PmTerm kPm[10] = {
    {{1, -1, 0, -2, 0, -1}, -0.4, 0.3, -0.3, -0.4},  {{1, -1, 0, -2, 0, -2}, -2.3, 1.3, -1.3, -2.3},
    {{1, 1, 0, -2, -2, -2}, -0.4, 0.3, -0.3, -0.4},  {{1, 0, 0, -2, 0, -1}, -2.1, 1.2, -1.2, -2.1},
    {{1, 0, 0, -2, 0, -2}, -11.4, 6.5, -6.5, -11.4}, {{1, -1, 0, 0, 0, 0}, 0.8, -0.5, 0.5, 0.8},
    {{1, 0, 0, -2, 2, -2}, -4.8, 2.7, -2.7, -4.8},   {{1, 0, 0, 0, 0, 0}, 14.3, -8.2, 8.2, 14.3},
    {{1, 0, 0, 0, 0, -1}, 1.9, -1.1, 1.1, 1.9},      {{1, 1, 0, 0, 0, 0}, 0.8, -0.4, 0.4, 0.8},
};

// Semidiurnal libration in UT1 and LOD: multipliers, dUT1 sin, cos (us),
// dLOD sin, cos (us/day).
struct UtTerm {
    // Also in the order of librationArgs. The leading 2 in each row gives two cycles per sidereal
    // turn.
    int arg[6];
    double us, uc, ls, lc;
};
constexpr UtTerm kUt[11] = {
    {{2, -2, 0, -2, 0, -2}, 0.05, -0.03, -0.3, -0.6},  {{2, 0, 0, -2, -2, -2}, 0.06, -0.03, -0.4, -0.7},
    {{2, -1, 0, -2, 0, -2}, 0.35, -0.20, -2.4, -4.1},  {{2, 1, 0, -2, -2, -2}, 0.07, -0.04, -0.5, -0.8},
    {{2, 0, 0, -2, 0, -1}, -0.07, 0.04, 0.5, 0.8},     {{2, 0, 0, -2, 0, -2}, 1.75, -1.01, -12.2, -21.3},
    {{2, 1, 0, -2, 0, -2}, -0.05, 0.03, 0.3, 0.6},     {{2, 0, -1, -2, 2, -2}, 0.04, -0.03, -0.3, -0.6},
    {{2, 0, 0, -2, 2, -2}, 0.76, -0.44, -5.5, -9.6},   {{2, 0, 0, 0, 0, 0}, 0.21, -0.12, -1.5, -2.6},
    {{2, 0, 0, 0, 0, -1}, 0.06, -0.04, -0.4, -0.8},
};

// GMST + pi and the Delaunay arguments at a Modified Julian Day (libration models).
void librationArgs(double rmjd, double arg[6]) {
    // Julian centuries of 36525 days since J2000.0.
    const double t = (rmjd - 51544.5) / 36525.0;
    // Sidereal time in seconds, reduced to one day. 3155760000 is 36525 * 86400, the whole turns
    // in a century, written apart from the excess of 8640184.812866 s. At t = 0 the result is
    // 67310.54841 s, which is 4.89496 rad, so arg[0] becomes 8.03655 after pi is added.
    const double gmst =
        fmod_exact(67310.54841 + t * ((8640184.812866 + 3155760000.0) + t * (0.093104 + t * (-0.0000062))),
                  86400.0);
    arg[0] = gmst / (86400.0 / kTwoPi) + kPi;
    Itrs2gcrs::FUNDARG(t, &arg[1], &arg[2], &arg[3], &arg[4], &arg[5]);
}

// The product is built in a local array and copied at the end, so c may be the same array as a or
// b.
void matmul3(const double a[3][3], const double b[3][3], double c[3][3]) {
    double t[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    // The size has to come from t: c is a pointer here, and its sizeof would not cover the nine
    // values.
    std::memcpy(c, t, sizeof t);
}

}  // namespace

// With interpolate false, precessionNutation evaluates the full series at every call and leaves
// the node cache alone.
Itrs2gcrs::Itrs2gcrs(bool interpolate) : m_interpolate(interpolate) {}
Itrs2gcrs::~Itrs2gcrs() = default;

// call_once makes threads that arrive together wait for one construction and then get the same
// object. Nothing here deletes it, so its table and node cache stay for later callers.
Itrs2gcrs* Itrs2gcrs::s_getInstance() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (s_Instance == nullptr) s_Instance = new Itrs2gcrs();
    });
    return s_Instance;
}

// T is in Julian centuries since J2000.0. Each argument is a fourth-degree polynomial in
// arcseconds, evaluated in nested form, cut to one turn and then converted to radians. Cutting
// first matters because the linear terms reach billions of arcseconds per century.
void Itrs2gcrs::FUNDARG(double T, double* l, double* lp, double* f, double* d, double* om) {
    *l = fmod_exact(485868.249036 + T * (1717915923.2178 + T * (31.8792 + T * (0.051635 + T * (-0.00024470)))),
                   kTurnas) * kDas2r;
    *lp = fmod_exact(1287104.79305 + T * (129596581.0481 + T * (-0.5532 + T * (0.000136 + T * (-0.00001149)))),
                    kTurnas) * kDas2r;
    *f = fmod_exact(335779.526232 + T * (1739527262.8478 + T * (-12.7512 + T * (-0.001037 + T * (0.00000417)))),
                   kTurnas) * kDas2r;
    *d = fmod_exact(1072260.70369 + T * (1602961601.2090 + T * (-6.3706 + T * (0.006593 + T * (-0.00003169)))),
                   kTurnas) * kDas2r;
    *om = fmod_exact(450160.398036 + T * (-6962890.5431 + T * (7.4722 + T * (0.007702 + T * (-0.00005939)))),
                    kTurnas) * kDas2r;
}

// Fills h with 12 values, six diurnal then six semidiurnal, each six as three pairs p, q. The
// order must match the rows of kOrthow. The potential is sampled at three epochs two days apart,
// and the sums and differences of the outer samples let the response vary with frequency inside
// each tidal band.
void Itrs2gcrs::CNMTX(double dmjd, double* h) {
    // The phase part of each line's argument, reduced once.
    static const auto phases = [] {
        std::array<double, std::size(kLines)> r{};
        for (size_t i = 0; i < r.size(); ++i) {
            // A quarter turn for order 1 and zero for order 2, from the parity of degree plus
            // order. The first line has phase 9.0899831; less 1.5707963 and one turn, 1.2360015 is
            // stored.
            const double pinm = ((2 + kLines[i].m) % 2) * kTwoPi / 4.0;
            r[i] = fmod_exact(kLines[i].phase - pinm, kTwoPi);
        }
        return r;
    }();
    // Potential coefficients at t + 2 d, t, t - 2 d (k = -1, 0, 1), orders 1 and 2.
    double anm[2][3] = {}, bnm[2][3] = {};
    for (int k = -1; k <= 1; ++k) {
        // k = -1 gives the later epoch and goes to index 0; k = 1 gives the earlier one and goes
        // to index 2. The differences am and bm below are therefore earlier minus later.
        const double dt60 = (dmjd - k * 2.0) - 37076.5;
        for (size_t i = 0; i < std::size(kLines); ++i) {
            const TideLine& line = kLines[i];
            const double alpha = phases[i] + fmod_exact(line.freq * dt60, kTwoPi);
            anm[line.m - 1][k + 1] += line.hs * std::cos(alpha);
            bnm[line.m - 1][k + 1] -= line.hs * std::sin(alpha);
        }
    }
    // Orthogonalise the response terms of each order.
    int j = 0;
    for (int m = 0; m < 2; ++m) {
        // Sums and differences of the two outer samples; the middle sample, index 1, enters p and
        // q directly.
        const double ap = anm[m][2] + anm[m][0];
        const double am = anm[m][2] - anm[m][0];
        const double bp = bnm[m][2] + bnm[m][0];
        const double bm = bnm[m][2] - bnm[m][0];
        const double* sp = kSp[m];
        const double p[3] = {sp[0] * anm[m][1], sp[1] * anm[m][1] - sp[2] * ap,
                             sp[3] * anm[m][1] - sp[4] * ap + sp[5] * bm};
        const double q[3] = {sp[0] * bnm[m][1], sp[1] * bnm[m][1] - sp[2] * bp,
                             sp[3] * bnm[m][1] - sp[4] * bp - sp[5] * am};
        for (int i = 0; i < 3; ++i) {
            h[j++] = p[i];
            h[j++] = q[i];
        }
    }
}

// Ocean tide effect on x and y of the pole in microarcseconds and on UT1 in microseconds, as the
// product of the 12 values of CNMTX with the columns of kOrthow.
void Itrs2gcrs::ORTHO_EOP(double dmjd, double* eop) {
    double h[12];
    CNMTX(dmjd, h);
    for (int k = 0; k < 3; ++k) {
        eop[k] = 0;
        for (int j = 0; j < 12; ++j) eop[k] += h[j] * kOrthow[j][k];
    }
}

// pm receives the x and y corrections in microarcseconds, to be scaled by 1e-6 before they are
// added to a pole in arcseconds.
void Itrs2gcrs::PMSDNUT2(double rmjd, double* pm) {
    double arg[6];
    librationArgs(rmjd, arg);
    pm[0] = pm[1] = 0;
    for (const auto& t : kPm) {
        double angle = 0;
        for (int i = 0; i < 6; ++i) angle += t.arg[i] * arg[i];
        angle = fmod_exact(angle, kTwoPi);
        pm[0] += t.xs * std::sin(angle) + t.xc * std::cos(angle);
        pm[1] += t.ys * std::sin(angle) + t.yc * std::cos(angle);
    }
}

// Sums the series as PMSDNUT2 does, with the same six arguments, but yields microseconds for UT1
// and microseconds per day for the length of day.
void Itrs2gcrs::UTLIBR(double rmjd, double* dut1, double* dlod) {
    double arg[6];
    librationArgs(rmjd, arg);
    *dut1 = *dlod = 0;
    for (const auto& t : kUt) {
        double angle = 0;
        for (int i = 0; i < 6; ++i) angle += t.arg[i] * arg[i];
        angle = fmod_exact(angle, kTwoPi);
        *dut1 += t.us * std::sin(angle) + t.uc * std::cos(angle);
        *dlod += t.ls * std::sin(angle) + t.lc * std::cos(angle);
    }
}

// Picks the table by convention, skips the heading, and loads kZonalRows rows into m_nfund and
// m_tide. Runs with m_readLock held by RG_ZONT2. It relies on cenv::fatal not returning: after a
// failed open, for instance, the next read would get a null file pointer.
void Itrs2gcrs::readZonalTable(const char* conv) {
    const char* key = nullptr;
    if (std::strstr(conv, "IERS2010") != nullptr)
        key = "ut1t10";
    else if (std::strstr(conv, "IERS1996") != nullptr || std::strstr(conv, "IERS2003") != nullptr)
        key = "ut1t03";
    std::string path;
    if (key != nullptr && !cenv::tableFile(key, path)) {
        cenv::trace(4, "[%s,%d]: item = %s,file_table not exist key item\n", "RG_ZONT2", __LINE__, key);
        cenv::console("***ERROR(readCommFil):file_table not exist config item \n");
        cenv::fatal();
    }
    // path is still empty when conv names none of the three conventions, and that case ends in the
    // same error as a file that cannot be opened.
    std::FILE* fp = path.empty() ? nullptr : std::fopen(path.c_str(), "r");
    if (fp == nullptr) {
        cenv::trace(4, "[%s,%d]: file = %s,can't open file\n", "RG_ZONT2", __LINE__, path.c_str());
        cenv::console("ERROR(RG_ZONT2):no such file %s\n", path.c_str());
        cenv::fatal();
    }
    char line[1024];
    int ln = 0;
    // The rows start after the first dashed line. ++ln is part of the condition only to count the
    // line; it is never zero there. Without a dashed line the loop eats the whole file, and the
    // row count check below then reports 0 rows.
    while (std::fgets(line, sizeof line, fp) != nullptr && ++ln)
        if (std::strstr(line, "--------") != nullptr) break;
    // every row is one term of the series: a row damaged or missing would
    // leave its term out of UT1 and the length of day
    auto refuse = [&](const char* what) {
        std::fclose(fp);
        cenv::trace(4, "[%s,%d]: file = %s,line = %d,%s\n", "RG_ZONT2", __LINE__, path.c_str(), ln, what);
        cenv::console("***ERROR(RG_ZONT2):file = %s,line = %d,%s\n", path.c_str(), ln, what);
        cenv::fatal();
    };
    int row = 0, extra = 0;
    while (std::fgets(line, sizeof line, fp) != nullptr) {
        ++ln;
        if (numtext::Scanner(line).word().empty()) continue;  // a blank line
        numtext::Scanner words(line);
        int j = 0, n[5];
        double v[6];
        // After the first word that fails, whole stays false and the remaining words are not read.
        // Text after the twelfth number is ignored.
        bool whole = words.integer_word(j);
        for (int& k : n) whole = whole && words.integer_word(k);
        for (double& x : v) whole = whole && words.real_word(x);
        if (!whole) refuse("zonal tide row damaged: not its number, 5 multipliers and 6 coefficients as numbers");
        // The row has already been checked at this point, so a line of text below a full table is
        // refused, while surplus well-formed rows are only counted.
        if (row >= kZonalRows) {
            ++extra;
            continue;
        }
        // Byte copies, so a row of m_nfund must be five ints and a row of m_tide six doubles.
        std::memcpy(m_nfund[row], n, sizeof n);
        std::memcpy(m_tide[row], v, sizeof v);
        ++row;
    }
    if (row < kZonalRows) {
        char what[128];
        std::snprintf(what, sizeof what, "the zonal tide table is cut short: the file ends there, after %d of its %d "
                      "rows", row, kZonalRows);
        refuse(what);
    }
    std::fclose(fp);
    if (extra > 0)
        cenv::trace(4, "[%s,%d]: file = %s,%d rows beyond %d ignored\n", "RG_ZONT2", __LINE__, path.c_str(),
                    extra, kZonalRows);
}

// T is in centuries since J2000.0. conv only chooses the file at the first load; later calls on
// the same object use the table already in memory. The closing factors scale the table units to
// seconds, seconds per day and radians per second: a UT1 sum of 2.0 becomes 0.0002 s.
void Itrs2gcrs::RG_ZONT2(const char* conv, double T, double* dut, double* dlod, double* domega) {
    // The acquire load pairs with the release store below, so a thread that sees false also sees
    // the filled table and skips the lock.
    if (m_notRead.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lk(m_readLock);
        // Tested again under the lock, since another thread may have loaded the table while this
        // one waited.
        if (m_notRead.load(std::memory_order_relaxed)) {
            readZonalTable(conv);
            m_notRead.store(false, std::memory_order_release);
        }
    }
    double args[5];
    FUNDARG(T, &args[0], &args[1], &args[2], &args[3], &args[4]);
    *dut = *dlod = *domega = 0;
    for (int i = 0; i < kZonalRows; ++i) {
        double a = 0;
        for (int k = 0; k < 5; ++k) a += m_nfund[i][k] * args[k];
        a = fmod_exact(a, kTwoPi);
        if (a < 0) a += kTwoPi;
        const double s = std::sin(a), c = std::cos(a);
        *dut += m_tide[i][0] * s + m_tide[i][1] * c;
        *dlod += m_tide[i][2] * c + m_tide[i][3] * s;
        *domega += m_tide[i][4] * c + m_tide[i][5] * s;
    }
    *dut *= 1e-4;
    *dlod *= 1e-5;
    *domega *= 1e-14;
}

namespace {

// conv is 0 for IERS2010, 1 for IERS2003 and any other value for IERS1996. All three matrices lead
// from the celestial frame to the frame of date, but the first two refer to the CIO and the last
// to the equinox, so the rotation angle used with them has to match.
void npb_direct(int conv, double tt1, double tt2, double npb[3][3]) {
    if (conv == 0)
        eraC2i06a(tt1, tt2, npb);
    else if (conv == 1)
        eraC2i00a(tt1, tt2, npb);
    else
        eraPnm80(tt1, tt2, npb);
}

}  // namespace

// Interpolates each matrix element with a cubic through four nodes spaced kNodeStep seconds apart
// in TT. Neighbouring epochs share nodes, so the costly series runs only when a new node is
// needed.
void Itrs2gcrs::precessionNutation(int conv, int mjdTt, double sodTt, double npb[3][3]) {
    // a time that is not a number (a receiver clock gone bad) has no node:
    // it gets the direct value (not a number either), not a cast out of range
    if (!m_interpolate || !std::isfinite(sodTt)) {
        npb_direct(conv, mjdTt + 2400000.5, sodTt / 86400.0, npb);
        return;
    }
    // kNodeStep must divide 86400 evenly, or the node numbers would drift against the days.
    constexpr int perDay = 86400 / kNodeStep;
    // floor, not truncation, keeps u between 0 and 1 for negative seconds of day too. Halfway
    // between nodes, u = 0.5, the weights are -0.0625, 0.5625, 0.5625 and -0.0625, which add up to
    // 1.
    const double j = std::floor(sodTt / kNodeStep);
    const int64_t n0 = static_cast<int64_t>(mjdTt) * perDay + static_cast<int64_t>(j);
    const double u = (sodTt - j * kNodeStep) / kNodeStep;
    // Lagrange weights of the nodes n0 - 1 .. n0 + 2; at a node the node itself.
    const double w[4] = {-u * (u - 1.0) * (u - 2.0) / 6.0, (u + 1.0) * (u - 1.0) * (u - 2.0) / 2.0,
                         -(u + 1.0) * u * (u - 2.0) / 2.0, (u + 1.0) * u * (u - 1.0) / 6.0};
    // Held to the end of the function, because node[] points into the shared slots and another
    // thread could refill them during the sum.
    std::lock_guard<std::mutex> lk(m_nodeLock);
    const NpbNode* node[4];
    for (int k = 0; k < 4; ++k) {
        const int64_t n = n0 - 1 + k;
        // Four consecutive numbers fall into four different slots of the eight, so filling one
        // cannot overwrite another already in node[]. The unsigned cast keeps the slot in range
        // for negative n.
        NpbNode& c = m_nodes[static_cast<uint64_t>(n) % 8];
        if (c.index != n || c.conv != conv) {
            // Division rounded down, for days before MJD 0 as well: n = -1 gives day -1 and its
            // last node, not day 0 with negative seconds.
            const int64_t day = n >= 0 ? n / perDay : -((-n + perDay - 1) / perDay);
            const double sec = static_cast<double>((n - day * perDay) * kNodeStep);
            npb_direct(conv, static_cast<double>(day) + 2400000.5, sec / 86400.0, c.m);
            c.index = n;
            c.conv = conv;
        }
        node[k] = &c;
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            npb[r][c] = w[0] * node[0]->m[r][c] + w[1] * node[1]->m[r][c] + w[2] * node[2]->m[r][c] +
                        w[3] * node[3]->m[r][c];
}

// The epoch is in GPS time, pole in arcseconds and ut1_utc in seconds. The tidal and libration
// terms are added here, so the pole and UT1 passed in must not contain them already, or they count
// twice. rot is the product Q R W; drot is per second, dxp and dyp are per arcsecond.
void Itrs2gcrs::itrs2gcrs(const char* conv, int mjd, double sod, double ut1_utc, const double* pole,
                          double rot[3][3], double drot[3][3], double dxp[3][3], double dyp[3][3],
                          int* mjd_ut1, double* sod_ut1, double* gmst, double* xp_used, double* yp_used) {
    int mjdTai, mjdTt, mjdUtc, mjdUt1;
    double sodTai, sodTt, sodUtc, sodUt1;
    // GPS time is 19 s behind TAI and TT is 32.184 s ahead of it. With TAI-UTC at 37 s, second 100
    // becomes TAI 119, TT 151.184 and UTC 82.
    cenv::timinc(mjd, sod, 19.0, mjdTai, sodTai);
    cenv::timinc(mjdTai, sodTai, 32.184, mjdTt, sodTt);
    cenv::timinc(mjdTai, sodTai, -static_cast<double>(cenv::taiutc(mjdTai)), mjdUtc, sodUtc);

    const double mjdTtF = mjdTt + sodTt / 86400.0;
    double dutZonal, dlod, domega;
    RG_ZONT2(conv, (mjdTtF - 51544.5) / 36525.0, &dutZonal, &dlod, &domega);

    const bool c2010 = std::strstr(conv, "IERS2010") != nullptr;
    const bool c2003 = !c2010 && std::strstr(conv, "IERS2003") != nullptr;
    const bool c1996 = !c2010 && !c2003 && std::strstr(conv, "IERS1996") != nullptr;
    // Returns before any output is written, so the caller's arrays and values keep what they held.
    if (!c2010 && !c2003 && !c1996) {
        cenv::console("***ERROR(itrs2gcrs): conventions %s not known, no rotation computed\n", conv);
        return;
    }

    double eop[3], pm[2], dutLib, dlodLib;
    ORTHO_EOP(mjdTtF, eop);
    PMSDNUT2(mjdTtF, pm);
    UTLIBR(mjdTtF, &dutLib, &dlodLib);
    // Microarcseconds to arcseconds. These corrected values, not the input pole, enter the
    // matrices and are handed back in xp_used and yp_used.
    const double xp = pole[0] + eop[0] * 1e-6 + pm[0] * 1e-6;
    const double yp = pole[1] + eop[1] * 1e-6 + pm[1] * 1e-6;
    cenv::timinc(mjdUtc, sodUtc, ut1_utc + eop[2] * 1e-6 + dutZonal + dutLib * 1e-6, mjdUt1, sodUt1);

    // ERFA takes a Julian date in two parts; keeping the fraction of day apart preserves digits
    // that a single double would lose beside 2400000.5.
    const double tt1 = mjdTt + 2400000.5, tt2 = sodTt / 86400.0;
    const double ut1 = mjdUt1 + 2400000.5, ut2 = sodUt1 / 86400.0;
    double npb[3][3], theta, sp = 0;
    precessionNutation(c2010 ? 0 : c2003 ? 1 : 2, mjdTt, sodTt, npb);
    // The Earth rotation angle goes with the CIO-based matrices, together with the small angle sp
    // of the terrestrial origin. The equinox-based matrix needs apparent sidereal time instead,
    // and sp stays 0.
    if (c2010) {
        theta = eraEra00(ut1, ut2);
        *gmst = eraGmst06(ut1, ut2, tt1, tt2);
        sp = eraSp00(tt1, tt2);
    } else if (c2003) {
        theta = eraEra00(ut1, ut2);
        *gmst = eraGmst00(ut1, ut2, tt1, tt2);
        sp = eraSp00(tt1, tt2);
    } else {
        theta = eraGst94(ut1, ut2);
    }

    double q[3][3];
    // npb leads from celestial to intermediate axes; the transpose is the inverse of a rotation
    // and leads back.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) q[i][j] = npb[j][i];
    double r[3][3];
    eraIr(r);
    eraRz(-theta, r);
    const double xr = xp * kArcsec, yr = yp * kArcsec;
    double w[3][3];
    // Each ERFA call multiplies from the left, so the calls run in reverse of the written product
    // Rz(-sp) Ry(xr) Rx(yr).
    eraIr(w);
    eraRx(yr, w);
    eraRy(xr, w);
    eraRz(-sp, w);

    double qr[3][3];
    matmul3(q, r, qr);
    matmul3(qr, w, rot);

    // Derivative of the Earth rotation matrix by theta, times the rotation rate. Q and W change so
    // slowly that they are held constant in drot.
    const double st = std::sin(theta), ct = std::cos(theta);
    const double rdot[3][3] = {{-st * kEarthRate, -ct * kEarthRate, 0},
                               {ct * kEarthRate, -st * kEarthRate, 0},
                               {0, 0, 0}};
    double tmp[3][3];
    matmul3(q, rdot, tmp);
    matmul3(tmp, w, drot);

    // For the pole derivatives W is split into its three factors so that one can be replaced by
    // its derivative. qrz is the part on the left that both share.
    double rzs[3][3];
    eraIr(rzs);
    eraRz(-sp, rzs);
    double qrz[3][3];
    matmul3(qr, rzs, qrz);

    const double sx = std::sin(xr), cx = std::cos(xr);
    // Derivative of Ry(xr). The factor kArcsec comes from the chain rule, as xp is in arcseconds
    // and the angle in radians.
    const double ydot[3][3] = {{-sx * kArcsec, 0, -cx * kArcsec}, {0, 0, 0}, {cx * kArcsec, 0, -sx * kArcsec}};
    double rx[3][3];
    eraIr(rx);
    eraRx(yr, rx);
    matmul3(qrz, ydot, tmp);
    matmul3(tmp, rx, dxp);

    const double sy = std::sin(yr), cy = std::cos(yr);
    // Derivative of Rx(yr), the rightmost factor, so here Ry(xr) is multiplied in first and the
    // derivative last.
    const double xdot[3][3] = {{0, 0, 0}, {0, -sy * kArcsec, cy * kArcsec}, {0, -cy * kArcsec, -sy * kArcsec}};
    double ry[3][3];
    eraIr(ry);
    eraRy(xr, ry);
    matmul3(qrz, ry, tmp);
    matmul3(tmp, xdot, dyp);

    *mjd_ut1 = mjdUt1;
    *sod_ut1 = sodUt1;
    *xp_used = xp;
    *yp_used = yp;
}

}  // namespace felmar
