/*
 * Keeps a short store of SSR corrections and applies them to broadcast orbits and clocks.
 * v_inputSsr merges orbit and clock sets into records by epoch; the read methods have m_choose
 * pick a record, fetch the broadcast value for the issue that record names, and correct it. The
 * chosen record is held as a copy and serves all requests of the same whole second. For output,
 * v_openOutFile must come first, since it sets the file name that v_outFileEph and v_closeOutFile
 * test before they do anything with the SSR file.
 */
#include "Orbits/SsrOrbitClkAdapter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Codecs/StreamDecoder.h"
#include "Config/Settings.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/TextUtils.h"
#include "Orbits/OrbitClkReader.h"

namespace felmar {

namespace {

constexpr double kLight = 299792458.0;

// Halves away from zero, as everywhere in the orbit sources.
double round_half_away(double x) { return std::trunc(x > 0 ? x + 0.5 : x - 0.5); }

// First time minus second, positive when the first is later. Week 2300, 5 s against week 2299,
// 604795 s gives 604800 + 5 - 604795 = 10 s.
double seconds_between(int week1, double sow1, int week2, double sow2) {
    return static_cast<double>(week1 - week2) * 604800.0 + sow1 - sow2;
}

// Takes one set's issues and values into the store: the record of the same
// epoch (within 0.01 s) or a new one at the end.
template <typename Set, typename Take>
void merge_set(std::list<SSREPOCH>& store, const Set& set, Take take) {
    // The cap keeps i inside the record's arrays when more satellites are configured than
    // SSR_MAXSAT.
    const int nprn = std::min(settings().nprn, SSR_MAXSAT);
    for (SSREPOCH& rec : store) {
        if (std::fabs(seconds_between(rec.m_week, rec.m_sow, set.week, set.sow)) < 0.01) {
            rec.m_week = set.week;
            rec.m_sow = set.sow;
            // An issue of -1 means the set brings nothing for that satellite, so what an earlier
            // set stored in this record stays. This is how orbits and clocks of one epoch end up
            // together, whichever arrives first.
            for (int i = 0; i < nprn; i++)
                if (set.iod[i] != -1) take(rec, i);
            return;
        }
    }
    SSREPOCH rec;
    rec.m_week = set.week;
    rec.m_sow = set.sow;
    for (int i = 0; i < nprn; i++)
        if (set.iod[i] != -1) take(rec, i);
    // Records stand in order of arrival, not sorted by time; v_inputSsr drops them from the front
    // once there are more than SSR_MAXEPOCHS.
    store.push_back(rec);
}

void unit(double v[3]) {
    double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (n > 0)
        for (int i = 0; i < 3; i++) v[i] /= n;
}

void cross(const double a[3], const double b[3], double c[3]) {
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}

}  // namespace

SsrOrbitClkAdapter::SsrOrbitClkAdapter() {
    m_clkKind = 3;
    m_orbKind = 3;
}

void SsrOrbitClkAdapter::v_inputSsr(SSRORB* orb, SSRCLK* clk) {
    if (!orb && !clk) return;
    // One lock spans both merges, so a reader does not see the orbits of a call without the clocks
    // passed along with them.
    std::lock_guard<std::mutex> lk(m_ssrMutex);
    if (orb) {
        int mjd;
        double sod;
        wksow2mjd(orb->week, orb->sow, &mjd, &sod);
        Logtrace::m_logPrint("[%s,%d]:input ssr orb for %d %lf\n", __func__, __LINE__, mjd, sod);
        Logtrace::m_logStat(false, "input ssr orb for %d %lf\n", mjd, sod);
        merge_set(m_ssrEpochs, *orb, [orb](SSREPOCH& rec, int i) {
            rec.m_orbIod[i] = orb->iod[i];
            for (int k = 0; k < 6; k++) rec.m_orb[i][k] = orb->orb[i][k];
        });
    }
    if (clk) {
        int mjd;
        double sod;
        wksow2mjd(clk->week, clk->sow, &mjd, &sod);
        Logtrace::m_logPrint("[%s,%d]:input ssr clk for %d %lf\n", __func__, __LINE__, mjd, sod);
        merge_set(m_ssrEpochs, *clk, [clk](SSREPOCH& rec, int i) {
            rec.m_clkIod[i] = clk->iod[i];
            for (int k = 0; k < 3; k++) rec.m_clk[i][k] = clk->clk[i][k];
        });
    }
    while (m_ssrEpochs.size() > static_cast<size_t>(SSR_MAXEPOCHS)) m_ssrEpochs.pop_front();
}

std::list<SSREPOCH> SsrOrbitClkAdapter::m_storedEpochs() {
    std::lock_guard<std::mutex> lk(m_ssrMutex);
    return m_ssrEpochs;
}

bool SsrOrbitClkAdapter::m_choose(const char* func, const char* cprn, int mjd, double sod, int& iorb, double orb[6],
                                  int& iclk, double clk[3], double& age) {
    const Deploy& d = settings();
    std::lock_guard<std::mutex> lk(m_ssrMutex);
    const double rsod = round_half_away(sod);
    // True when the request falls in another whole second than the held choice. For a choice made
    // at 60000.5, a request at day 60000, 43200.3 s gives -43200 + 43200 = 0 and reuses it.
    // Rounding the product removes the noise of the day fraction. Records that arrive meanwhile do
    // not change the choice for that second.
    if (std::fabs(round_half_away((mjd - m_curSsrTime) * 86400.0) + rsod) > 0.01) {
        int week;
        double sow;
        mjd2wksow(mjd, rsod, &week, &sow);
        // Starting at the limit with a strict comparison leaves out a record exactly 120 s away;
        // of two equally near, the one stored first wins.
        double best = SSR_MAXAGE;
        const SSREPOCH* pick = nullptr;
        for (const SSREPOCH& rec : m_ssrEpochs) {
            double a = std::fabs(seconds_between(week, sow, rec.m_week, rec.m_sow));
            if (a < best) {
                best = a;
                pick = &rec;
            }
        }
        // The held record and its time stay as they were, so the next request searches again.
        if (!pick) return false;
        // A copy, so the choice outlives the record's removal from the store.
        m_curSsr = *pick;
        // signed: a record newer than the request runs its clock polynomial back
        m_curSsrAge = seconds_between(week, sow, pick->m_week, pick->m_sow);
        m_curSsrTime = mjd + rsod / 86400.0;
        int rm;
        double rs;
        wksow2mjd(pick->m_week, pick->m_sow, &rm, &rs);
        Logtrace::m_logtagTrace("DEBUG SSR", "[%d %9.1lf] acquire ssr for clock [%d %9.1lf]\n", mjd, sod, rm, rs);
        Logtrace::m_logPrint("[%s,%d]:[%d %9.1lf] acquire ssr for clock [%d %9.1lf]\n", func, __LINE__, mjd, sod, rm,
                             rs);
    }
    int n = pointer_string(std::min(d.nprn, SSR_MAXSAT), d.cprn, cprn);
    if (n < 0) return false;
    // Either issue may be -1 although the call succeeds; the caller has to test the one it needs.
    iorb = m_curSsr.m_orbIod[n];
    iclk = m_curSsr.m_clkIod[n];
    for (int k = 0; k < 6; k++) orb[k] = m_curSsr.m_orb[n][k];
    for (int k = 0; k < 3; k++) clk[k] = m_curSsr.m_clk[n][k];
    age = m_curSsrAge;
    return true;
}

int SsrOrbitClkAdapter::v_readOrbit(const char* cprn, int mjd, double sod, double* posvel) {
    for (int i = 0; i < 6; i++) posvel[i] = 0.0;
    int iorb, iclk;
    double dorb[6], dclk[3], age;
    if (!m_choose("v_readOrbit", cprn, mjd, sod, iorb, dorb, iclk, dclk, age) || iorb == -1) return 0;
    double xv[6];
    int iode = iorb;
    // The issue of the correction goes in through iode, because a correction only fits the
    // ephemeris it was computed against. m_choose has already released the SSR mutex here. posvel
    // is still all zero if this fails.
    if (!BrdOrbitClkAdapter::v_readOrbit(cprn, mjd, sod, xv, &iode)) return 0;
    // orbit frame: along the velocity, cross-track normal to the orbit plane
    double er[3], ea[3] = {xv[3], xv[4], xv[5]}, ec[3], ru[3] = {xv[0], xv[1], xv[2]};
    unit(ea);
    unit(ru);
    cross(ru, ea, ec);
    unit(ec);
    // Radial is rebuilt from the other two axes, so it is perpendicular to the velocity and only
    // roughly along the position when the orbit is not circular.
    cross(ea, ec, er);
    unit(er);
    for (int k = 0; k < 3; k++) {
        // Orbit corrections are subtracted, while v_readClk adds its own. With the position on x
        // and the velocity on y, a radial correction of 0.5 m lowers x by 0.5 m.
        posvel[k] = xv[k] - (dorb[0] * er[k] + dorb[1] * ea[k] + dorb[2] * ec[k]);
        posvel[k + 3] = xv[k + 3] - (dorb[3] * er[k] + dorb[4] * ea[k] + dorb[5] * ec[k]);
    }
    return 1;
}

// The caller's issue is ignored, since the correction decides which ephemeris is used.
int SsrOrbitClkAdapter::v_readOrbit(const char* cprn, int mjd, double sod, double* posvel, int* /*iode*/) {
    return SsrOrbitClkAdapter::v_readOrbit(cprn, mjd, sod, posvel);
}

int SsrOrbitClkAdapter::v_readClk(const char* cprn, int mjd, double sod, double* clk) {
    *clk = 0.0;
    int iorb, iclk;
    double dorb[6], dclk[3], t;
    if (!m_choose("v_readClk", cprn, mjd, sod, iorb, dorb, iclk, dclk, t) || iclk == -1) return 0;
    double brd;
    int iode = iclk;
    // The clock correction's own issue is used here, which is stored apart from the orbit's.
    if (!BrdOrbitClkAdapter::v_readClk(cprn, mjd, sod, &brd, &iode)) return 0;
    *clk = brd + (dclk[0] + dclk[1] * t + dclk[2] * t * t) / kLight;
    return 1;
}

int SsrOrbitClkAdapter::v_readClk(const char* cprn, int mjd, double sod, double* clk, int* /*iode*/) {
    return SsrOrbitClkAdapter::v_readClk(cprn, mjd, sod, clk);
}

// Pure broadcast drift: the SSR store is not consulted, so this can succeed where v_readClk finds
// no record.
int SsrOrbitClkAdapter::v_readClkDrift(const char* cprn, int mjd, double sod, double* drift) {
    return BrdOrbitClkAdapter::v_readClkDrift(cprn, mjd, sod, drift);
}

void SsrOrbitClkAdapter::v_openOutFile(std::string daytime, double version) {
    // Cleared first, so the name is empty until this method has built a new one.
    m_ssrFileName[0] = '\0';
    BrdOrbitClkAdapter::v_openOutFile(daytime, version);
    int mjd;
    double sod;
    split_daytime(daytime, mjd, sod);
    int y, mo, dd, h, mi, week, wday;
    double sec;
    mjd2date(mjd, sod, y, mo, dd, h, mi, sec);
    gpsweek(y, mo, dd, week, wday);
    // Week 2300 and day 3 give ssr23003.ssr in the output directory.
    std::snprintf(m_ssrFileName, sizeof(m_ssrFileName), "%s/ssr%04d%01d.ssr", settings().outdir, week, wday);
    Logtrace::s_logger().m_openLog(m_ssrFileName);
}

void SsrOrbitClkAdapter::v_outFileEph() {
    BrdOrbitClkAdapter::v_outFileEph();
    if (!m_ssrFileName[0]) return;
    const Deploy& d = settings();
    const int nprn = std::min(d.nprn, SSR_MAXSAT);
    Log& log = Logtrace::s_logger();
    const char* ch = m_ssrFileName;
    // Taken only after the broadcast part has been written, so the two stores' mutexes are not
    // held together. It then stays locked while the whole store is written.
    std::lock_guard<std::mutex> lk(m_ssrMutex);
    for (const SSREPOCH& rec : m_ssrEpochs) {
        int mjd, y, mo, dd, h, mi;
        double sod, sec;
        wksow2mjd(rec.m_week, rec.m_sow, &mjd, &sod);
        mjd2date(mjd, sod, y, mo, dd, h, mi, sec);
        int norb = 0, nclk = 0;
        // Counted ahead because each section's heading line carries its number of satellites; a
        // section without corrections still gets its heading, with 0.
        for (int i = 0; i < nprn; i++) {
            norb += rec.m_orbIod[i] != -1;
            nclk += rec.m_clkIod[i] != -1;
        }
        log.m_wtMsg("@%s > ORBIT %04d %02d %02d %02d %02d %4.1lf %d SSR\n", ch, y, mo, dd, h, mi, sec, norb);
        for (int i = 0; i < nprn; i++) {
            if (rec.m_orbIod[i] == -1) continue;
            const double* o = rec.m_orb[i];
            log.m_wtMsg("@%s %s  %10d%11.4lf%11.4lf%11.4lf%11.4lf%11.4lf%11.4lf\n", ch, d.cprn[i].c_str(),
                        rec.m_orbIod[i], o[0], o[1], o[2], o[3], o[4], o[5]);
        }
        log.m_wtMsg("@%s > CLOCK %04d %02d %02d %02d %02d %4.1lf %d SSR\n", ch, y, mo, dd, h, mi, sec, nclk);
        for (int i = 0; i < nprn; i++) {
            if (rec.m_clkIod[i] == -1) continue;
            const double* k = rec.m_clk[i];
            log.m_wtMsg("@%s %s  %10d%11.4lf%11.4lf%11.4lf\n", ch, d.cprn[i].c_str(), rec.m_clkIod[i], k[0], k[1],
                        k[2]);
        }
    }
}

void SsrOrbitClkAdapter::v_closeOutFile() {
    BrdOrbitClkAdapter::v_closeOutFile();
    // The name doubles as the key under which m_openLog opened the file; an empty one means there
    // is nothing to close.
    if (m_ssrFileName[0]) Logtrace::s_logger().m_closeLog(m_ssrFileName);
}

}  // namespace felmar
