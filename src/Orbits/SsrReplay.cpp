/*
 * Parses SSR orbit and clock blocks from a text file and subtracts the matching corrections from
 * broadcast orbits and clocks. The reader fills two lists, one per kind, and hands both to the
 * registered adapters, which keep copies under a mutex. A read then selects one record by time and
 * size, copies the satellite's entry while the lock is held, and calls the broadcast base class
 * with the correction's issue number. A read returns 0 and leaves the output untouched when no
 * record, no satellite entry or no broadcast result is found, so the hand-over has to come before
 * the first useful read.
 */
#include "Orbits/SsrReplay.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "Config/Utils/Fatal.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/TextUtils.h"

namespace felmar {

namespace {

// Speed of light in m/s; it turns clock corrections in metres into seconds.
constexpr double kLight = 299792458.0;
constexpr double kWindow = 96.0;   // s a record may be from the request
constexpr size_t kMaxLine = 4096;  // longer lines are cut, never held whole

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// Epoch and line count of a block header; false when the date is unusable.
// Files of the real-time SSR writer carry one integer after the seconds (the
// count): with a single integer, that one is the count.
bool read_header(const std::string& line, bool bds, int& mjd, double& sod, int& count) {
    int y, mo, d, h, mi, a, b;
    double s;
    // The two starred words are skipped and do not count in n. A line "> ORBIT 2020 6 25 0 0 0.0
    // 60 32" therefore gives n = 8 with a = 60 and b = 32, and 32 becomes the line count.
    const int n = std::sscanf(line.c_str(), "%*s%*s%d%d%d%d%d%lf%d%d", &y, &mo, &d, &h, &mi, &s, &a, &b);
    if (n < 6) return false;
    // Hour 24, minute 60 and second 61 are let through, since the time addition below normalises
    // the sum. The seconds test is written as a negated range so that NaN is rejected too.
    if (y < 1980 || y > 2200 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 24 || mi < 0 || mi > 60 ||
        !(s >= 0.0 && s <= 61.0))
        return false;
    // A header without any integer gives a count of 0; its block is still stored, with no
    // satellites.
    count = n >= 8 ? b : (n == 7 ? a : 0);
    if (count < 0) count = 0;
    mjd = md_julday(y, mo, d);
    sod = h * 3600.0 + mi * 60.0 + s;
    // BDS time runs 14 s behind GPS time. An epoch of 23:59:50 has sod 86390, which becomes 86404
    // and so second 4 of the next day.
    if (bds) timinc(mjd, sod, 14.0, mjd, sod);
    else timinc(mjd, sod, 0.0, mjd, sod);  // carries 86400 s into the next day
    return true;
}

// Seconds since 1970 of the request, the fraction dropped.
int64_t whole_second(int mjd, double sod) {
    // 40587 is the MJD of 1970-01-01. MJD 59025 with sod 3600.7 gives 18438 * 86400 + 3600 =
    // 1593046800. The day is widened before the product, which would overflow 32 bits for later
    // dates.
    return (static_cast<int64_t>(mjd) - 40587) * 86400 + static_cast<int64_t>(std::floor(sod));
}

// Seconds from the request to the record, across midnight as well: request (59025, 86390) and
// record (59026, 5) give 86400 + 5 - 86390 = 15.
double offset(int mjd, double sod, int rmjd, double rsod) { return (rmjd - mjd) * 86400.0 + rsod - sod; }

// Candidates within the window, rebuilt at the first request of a new second;
// then the largest records, of those the nearest, the earliest on a tie.
template <typename Rec>
const Rec* choose(const std::list<Rec>& all, int64_t& key, std::list<Rec>& cand, int mjd, double sod) {
    const int64_t k = whole_second(mjd, sod);
    // Requests within the same second reuse the candidates, even if their fractions differ; only
    // the distances further down are computed anew for each request.
    if (k != key) {
        key = k;
        cand.clear();
        // The candidates are copies, so the returned pointer refers into cand and dies at the next
        // rebuild. Callers must hold the lock and copy what they need before releasing it.
        for (const Rec& r : all)
            if (std::fabs(offset(mjd, sod, r.m_mjd, r.m_sod)) < kWindow) cand.push_back(r);
    }
    size_t most = 0;
    // Size outranks distance: a record with 30 satellites 50 s away is chosen over one with 28
    // satellites 5 s away.
    for (const Rec& r : cand) most = std::max(most, r.m_sats.size());
    const Rec* best = nullptr;
    double near = 0.0;
    for (const Rec& r : cand) {
        if (r.m_sats.size() != most) continue;
        const double dt = std::fabs(offset(mjd, sod, r.m_mjd, r.m_sod));
        if (!best || dt < near) {
            best = &r;
            near = dt;
        }
    }
    // Null only when no record lies within the window; a record without satellites can still be
    // returned.
    return best;
}

// A zero vector stays as it is, which avoids dividing by zero.
void unit(double* v) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (n > 0.0)
        for (int k = 0; k < 3; k++) v[k] /= n;
}

// The result must not share storage with an input, because c[0] is written before a[0] and b[0]
// are read again.
void cross(const double* a, const double* b, double* c) {
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}

}  // namespace

void SsrReader::v_openRnxEph(std::string) {
    // The argument is ignored and the path is relative to the working directory. Loading comes
    // first because the adapters receive the lists as they stand at the hand-over.
    m_load("ssr.conv");
    for (OrbitClkAdapter* a : m_orbclkAdapters) a->v_inputSsr_reply(m_orbits, m_clks);
    m_open = true;
}

void SsrReader::m_load(const std::string& path) {
    std::FILE* fp = std::fopen(path.c_str(), "r");
    if (!fp) {
        std::printf("***ERROR(m_loadorbclk):can't open file %s\n", path.c_str());
        std::fflush(stdout);
        fatal_exit(1);
    }
    std::printf("start reading file...\n");
    std::fflush(stdout);
    const SsrLoadCounts n = m_loadFile(fp);
    std::fclose(fp);
    if (n.badLines)
        std::printf("WARNING(m_load):%ld unreadable lines of %s skipped\n", n.badLines, path.c_str());
}

// Leaves the stream open; closing it is up to the caller.
SsrLoadCounts SsrReader::m_loadFile(std::FILE* in) {
    SsrLoadCounts n;
    std::string line;
    while (read_capped_line(in, line, kMaxLine)) {
        if (blank(line)) continue;
        const bool isorb = line.find("> ORBIT") != std::string::npos;
        const bool isclk = !isorb && line.find("> CLOCK") != std::string::npos;
        // Lines outside an orbit or clock block are passed over without being counted as bad.
        if (!isorb && !isclk) continue;
        int mjd, count;
        double sod;
        if (!read_header(line, m_bdsTime, mjd, sod, count)) {
            // Only the header is counted here. The lines below it are then met by the outer loop,
            // which skips them because they are no headers.
            n.badLines++;
            continue;
        }
        orbit o;
        clk c;
        o.m_mjd = c.m_mjd = mjd;
        o.m_sod = c.m_sod = sod;
        // exactly the announced lines, unless the file ends first
        for (int i = 0; i < count && read_capped_line(in, line, kMaxLine); i++) {
            // The scan width of 7 leaves room for the terminator in these 8 bytes.
            char id[8] = {0};
            int iod;
            double v[6];
            if (isorb) {
                if (std::sscanf(line.c_str(), "%7s%d%lf%lf%lf%lf%lf%lf", id, &iod, &v[0], &v[1], &v[2], &v[3], &v[4],
                                &v[5]) != 8) {
                    // A bad line still uses up one of the announced lines, so the reading stays in
                    // step with the next header.
                    n.badLines++;
                    continue;
                }
                sat_orb s;
                std::memcpy(s.m_sat, id, sizeof(id));
                s.m_iod = iod;
                std::memcpy(s.m_corr, v, sizeof(s.m_corr));
                // A satellite repeated within a block overwrites its earlier entry, so the map
                // size used to rank records counts distinct satellites.
                o.m_sats[id] = s;
            } else {
                if (std::sscanf(line.c_str(), "%7s%d%lf%lf%lf", id, &iod, &v[0], &v[1], &v[2]) != 5) {
                    n.badLines++;
                    continue;
                }
                sat_clk s;
                std::memcpy(s.m_sat, id, sizeof(id));
                s.m_iod = iod;
                std::memcpy(s.m_corr, v, sizeof(s.m_corr));
                c.m_sats[id] = s;
            }
        }
        if (isorb) {
            m_orbits.push_back(std::move(o));
            n.orbitBlocks++;
        } else {
            m_clks.push_back(std::move(c));
            n.clockBlocks++;
        }
    }
    return n;
}

SsrOrbitClkAdapter_reply::SsrOrbitClkAdapter_reply() {
    m_clkKind = 3;
    m_orbKind = 3;
}

void SsrOrbitClkAdapter_reply::v_inputSsr_reply(std::list<orbit>& orbs, std::list<clk>& clks) {
    // Guards the lists and candidates against reads running on other threads while they are
    // replaced.
    std::lock_guard<std::mutex> lk(m_replayMutex);
    m_orbits = orbs;
    m_clks = clks;
    // a new hand-over must not answer from candidates of the old lists
    m_orbEpochKey = m_clkEpochKey = -1;
    m_candOrbits.clear();
    m_candClks.clear();
}

int SsrOrbitClkAdapter_reply::v_readOrbit(const char* cprn, int mjd, double sod, double* posvel) {
    sat_orb s;
    {
        // The lock covers only the choice and the copy of the entry; the broadcast computation
        // runs without it.
        std::lock_guard<std::mutex> lk(m_replayMutex);
        const orbit* r = choose(m_orbits, m_orbEpochKey, m_candOrbits, mjd, sod);
        if (!r) return 0;
        auto it = r->m_sats.find(cprn);
        if (it == r->m_sats.end()) return 0;
        s = it->second;
    }
    double xv[6];
    int iode = s.m_iod;
    // The qualified call reaches the base class directly; an unqualified one would come back to
    // this class's own override.
    if (!BrdOrbitClkAdapter::v_readOrbit(cprn, mjd, sod, xv, &iode)) return 0;
    // Builds the radial, along and cross axes from the broadcast state: er along the position, ec
    // along position x velocity, and ea = ec x er, which completes the right-handed set and points
    // roughly along the motion.
    double er[3] = {xv[0], xv[1], xv[2]}, ec[3], ea[3];
    unit(er);
    cross(xv, xv + 3, ec);
    unit(ec);
    cross(ec, er, ea);
    unit(ea);
    for (int k = 0; k < 3; k++) {
        posvel[k] = xv[k] - (s.m_corr[0] * er[k] + s.m_corr[1] * ea[k] + s.m_corr[2] * ec[k]);
        posvel[k + 3] = xv[k + 3] - (s.m_corr[3] * er[k] + s.m_corr[4] * ea[k] + s.m_corr[5] * ec[k]);
    }
    return 1;
}

// The caller's iode is neither read nor written; the issue number comes from the chosen
// correction.
int SsrOrbitClkAdapter_reply::v_readOrbit(const char* cprn, int mjd, double sod, double* posvel, int*) {
    return SsrOrbitClkAdapter_reply::v_readOrbit(cprn, mjd, sod, posvel);
}

int SsrOrbitClkAdapter_reply::v_readClk(const char* cprn, int mjd, double sod, double* out) {
    sat_clk s;
    int rmjd;
    double rsod;
    {
        std::lock_guard<std::mutex> lk(m_replayMutex);
        const clk* r = choose(m_clks, m_clkEpochKey, m_candClks, mjd, sod);
        if (!r) return 0;
        auto it = r->m_sats.find(cprn);
        if (it == r->m_sats.end()) return 0;
        s = it->second;
        // The epoch is copied out too, since r may dangle once the lock is released.
        rmjd = r->m_mjd;
        rsod = r->m_sod;
    }
    double brd;
    int iode = s.m_iod;
    if (!BrdOrbitClkAdapter::v_readClk(cprn, mjd, sod, &brd, &iode)) {
        std::cout << "ssr do not match ephemeris for " << cprn << " " << mjd << " " << sod << std::endl;
        return 0;
    }
    const double t = offset(mjd, sod, rmjd, rsod);
    *out = brd - (s.m_corr[0] + s.m_corr[1] * t + s.m_corr[2] * t * t) / kLight;
    return 1;
}

int SsrOrbitClkAdapter_reply::v_readClk(const char* cprn, int mjd, double sod, double* out, int*) {
    return SsrOrbitClkAdapter_reply::v_readClk(cprn, mjd, sod, out);
}

}  // namespace felmar
