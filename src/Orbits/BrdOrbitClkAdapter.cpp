/*
 * Answers orbit and clock queries from stored broadcast records and writes those records out as a
 * RINEX navigation file. Records enter through v_inputEph, which hands them to the post-processing
 * or real-time storage rule; queries convert MJD to week and seconds, then let the inherited
 * m_brd2xyz or m_gls2xyz pick a record and evaluate it. Entry points that touch the two stores
 * lock m_mutex, and the m_ helpers below them rely on that. The mutex is not recursive, so a
 * holder must not call those entry points. v_openOutFile has to precede v_outFileEph, because it
 * builds the name each message carries.
 */
#include "Orbits/BrdOrbitClkAdapter.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Config/Settings.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/Taiutc.h"

namespace felmar {

namespace {

// For Galileo the codes field holds data-source bits, and the bit of value 2 marks F/NAV. A value
// of 258 (256 + 2) has it and gives false; 517 (512 + 4 + 1) lacks it and gives true. Other
// systems give false whatever the field holds.
bool galileo_without_fnav(const GPSEPH& e) {
    return e.m_sat[0] == 'E' && (static_cast<long>(e.m_codesL2) & 2) == 0;
}

double day_of(int mjd, double sod) { return mjd + sod / 86400.0; }

// Real-time placement shared by both kinds: at most two records, newest first.
template <typename Rec, typename TimeOf>
void place_realtime(std::list<Rec>& list, const Rec& rec, TimeOf time_of) {
    int rm;
    double rs;
    time_of(rec, rm, rs);
    if (list.empty()) {
        list.push_back(rec);
        return;
    }
    int fm, lm;
    double fs, ls;
    time_of(list.front(), fm, fs);
    time_of(list.back(), lm, ls);
    double d1 = timdif(rm, rs, fm, fs), d2 = timdif(rm, rs, lm, ls);
    // With one record front and back are the same, so d1 alone decides the side. A time within
    // 0.01 s of the stored one counts as equal and changes nothing.
    if (list.size() == 1) {
        if (d1 > 0.01)
            list.push_front(rec);
        else if (d1 < -0.01)
            list.push_back(rec);
        return;
    }
    // Two records are stored: a newer one pushes out the back, and one lying between them replaces
    // the back. With 10:00 and 08:00 stored, 09:00 gives d1 = -3600 and d2 = 3600, leaving 10:00
    // and 09:00. Anything older than both is dropped.
    if (d1 > 0.01) {
        list.pop_back();
        list.push_front(rec);
    } else if (d1 < -0.01 && d2 > 0.01) {
        list.pop_back();
        list.push_back(rec);
    }
}

// Tells whether a real-time record must stay out of the store: more than three hours from the
// current time, refused by the caller, or within 0.01 s of a stored record. The duplicate test
// compares times and not issue numbers. The clock test comes first, so a record with a bad time is
// logged even when the caller refuses it anyway.
template <typename Rec, typename TimeOf>
bool realtime_refused(const std::list<Rec>& list, const Rec& rec, TimeOf time_of, bool refuse) {
    int rm, cm;
    double rs, cs;
    time_of(rec, rm, rs);
    cur_time(cm, cs);
    if (std::fabs(timdif(rm, rs, cm, cs)) > 10800.0) {
        Logtrace::m_logStat(false, "receving wrong time of ephemeris:%s eph:%d %8.1lf cur:%d %8.1lf\n", rec.m_sat, rm,
                            rs, cm, cs);
        return true;
    }
    if (refuse) return true;
    for (const Rec& r : list) {
        int m;
        double s;
        time_of(r, m, s);
        if (std::fabs(timdif(rm, rs, m, s)) < 0.01) return true;
    }
    return false;
}

void toc_of(const GPSEPH& e, int& m, double& s) {
    m = e.m_tocMjd;
    s = e.m_tocSod;
}
void toe_of(const GLSEPH& e, int& m, double& s) {
    m = e.m_toeMjd;
    s = e.m_toeSod;
}

}  // namespace

BrdOrbitClkAdapter::BrdOrbitClkAdapter() {
    m_clkKind = 1;
    m_orbKind = 1;
    m_outOpen = false;
    // Holds until v_openOutFile is given a version above 3.0.
    m_outVersion = 3.04;
}

int BrdOrbitClkAdapter::v_readClk(const char* cprn, int mjd, double sod, double* clk) {
    // An issue of -1 asks for the record nearest in time.
    int iode = -1;
    return BrdOrbitClkAdapter::v_readClk(cprn, mjd, sod, clk, &iode);
}

// On input iode selects the record (see m_brd2xyz), and on success it returns the issue used. The
// result is 0, with the clock left at zero, when no record fits.
int BrdOrbitClkAdapter::v_readClk(const char* cprn, int mjd, double sod, double* clk, int* iode) {
    *clk = 0.0;
    int week;
    double sow;
    mjd2wksow(mjd, sod, &week, &sow);
    double age, tgd;
    std::lock_guard<std::mutex> lk(m_mutex);
    if (cprn[0] == 'R') return m_gls2xyz("ynn", cprn, week, sow, nullptr, clk, &age, iode);
    // BeiDou time runs 14 s behind GPS time. The seconds may turn negative just after a week
    // starts (5 becomes -9) with the week unchanged; that is harmless because the evaluation uses
    // week and seconds together in one linear difference.
    if (cprn[0] == 'B' || cprn[0] == 'C') sow -= 14.0;
    return m_brd2xyz("ynn", cprn, week, sow, nullptr, clk, &age, &tgd, iode);
}

int BrdOrbitClkAdapter::v_readOrbit(const char* cprn, int mjd, double sod, double* posvel) {
    int iode = -1;
    return BrdOrbitClkAdapter::v_readOrbit(cprn, mjd, sod, posvel, &iode);
}

int BrdOrbitClkAdapter::v_readOrbit(const char* cprn, int mjd, double sod, double* posvel, int* iode) {
    // Cleared before the lookup, so a failed read leaves six zeros instead of old coordinates.
    for (int i = 0; i < 6; i++) posvel[i] = 0.0;
    int week;
    double sow, clk, age, tgd;
    mjd2wksow(mjd, sod, &week, &sow);
    std::lock_guard<std::mutex> lk(m_mutex);
    if (cprn[0] == 'R') return m_gls2xyz("yyy", cprn, week, sow, posvel, &clk, &age, iode);
    if (cprn[0] == 'B' || cprn[0] == 'C') sow -= 14.0;
    return m_brd2xyz("yyy", cprn, week, sow, posvel, &clk, &age, &tgd, iode);
}

int BrdOrbitClkAdapter::v_readClkDrift(const char* cprn, int mjd, double sod, double* drift) {
    int iode = -1;
    double c1, c2;
    if (!BrdOrbitClkAdapter::v_readClk(cprn, mjd, sod, &c1, &iode)) return 0;
    // The first read returned its issue number in iode, so this one asks for that issue. Letting
    // it choose afresh could switch records between the two epochs, and a clock step divided by
    // 0.01 s would pass for drift.
    if (!BrdOrbitClkAdapter::v_readClk(cprn, mjd, sod + 0.01, &c2, &iode)) return 0;
    *drift = (c2 - c1) / 0.01;
    return 1;
}

// Returns copies, so the caller can use them after the lock is released, while new records are
// coming in.
std::map<std::string, GPSEPH> BrdOrbitClkAdapter::v_getCurrentGpsEph(double mjd) {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_getCurrentGpsEph(mjd);
}

std::map<std::string, GLSEPH> BrdOrbitClkAdapter::v_getCurrentGlsEph(double mjd) {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_getCurrentGlsEph(mjd);
}

void BrdOrbitClkAdapter::v_inputEph(GPSEPH* gps, GLSEPH* gls) {
    bool post = settings().sw_post;
    std::lock_guard<std::mutex> lk(m_mutex);
    if (gps) {
        // The issue number is replaced in the caller's own record before storing, so the duplicate
        // test in m_inputPostGps and later lookups by issue both work on the genAode value.
        gps->m_iode = genAode(gps->m_sat[0], gps->m_tocMjd, gps->m_tocSod, gps->m_toe, gps->m_iode, gps);
        post ? m_inputPostGps(gps) : m_inputRealGps(gps);
    }
    if (gls) {
        gls->m_iode = genAode(gls->m_sat[0], gls->m_toeMjd, gls->m_toeSod, 0.0, gls->m_iode, nullptr);
        post ? m_inputPostGls(gls) : m_inputRealGls(gls);
    }
}

// Keeps about one day of records per satellite. The age limit is measured from the newest stored
// toc, not from the wall clock or the incoming record, so past data can be replayed at any time.
void BrdOrbitClkAdapter::m_inputPostGps(GPSEPH* eph) {
    auto& list = m_gpsEphs[eph->m_sat];
    double newest = 0.0;
    for (const GPSEPH& e : list) newest = std::max(newest, day_of(e.m_tocMjd, e.m_tocSod));
    for (auto it = list.begin(); it != list.end();) {
        // Exactly one day is still kept. With the newest at 59001.0, a record at 58999.9 is 95040
        // s old and goes, while one at 59000.0 stays.
        if ((newest - day_of(it->m_tocMjd, it->m_tocSod)) * 86400.0 > 86400.0) {
            it = list.erase(it);
            continue;
        }
        // The same toc with another issue number is a different record and is stored beside the
        // first.
        if (std::strncmp(it->m_sat, eph->m_sat, 3) == 0 &&
            std::fabs(timdif(it->m_tocMjd, it->m_tocSod, eph->m_tocMjd, eph->m_tocSod)) < 0.001 &&
            it->m_iode == eph->m_iode)
            return;
        ++it;
    }
    if (galileo_without_fnav(*eph)) return;
    list.push_front(*eph);
}

void BrdOrbitClkAdapter::m_inputPostGls(GLSEPH* eph) {
    auto& list = m_glsEphs[eph->m_sat];
    double newest = 0.0;
    for (const GLSEPH& e : list) newest = std::max(newest, day_of(e.m_toeMjd, e.m_toeSod));
    for (auto it = list.begin(); it != list.end();) {
        if ((newest - day_of(it->m_toeMjd, it->m_toeSod)) * 86400.0 > 86400.0) {
            it = list.erase(it);
            continue;
        }
        // Unlike the GPS-type store, a toe match alone makes a duplicate here, so the first
        // GLONASS record for a given toe wins.
        if (std::strncmp(it->m_sat, eph->m_sat, 3) == 0 &&
            std::fabs(timdif(it->m_toeMjd, it->m_toeSod, eph->m_toeMjd, eph->m_toeSod)) < 0.001)
            return;
        ++it;
    }
    list.push_back(*eph);
}

void BrdOrbitClkAdapter::m_inputRealGps(GPSEPH* eph) {
    auto& list = m_gpsEphs[eph->m_sat];
    // Age and order follow the clock reference time here, whereas m_inputRealGls uses toe, the one
    // reference time a GLONASS record is dated by.
    if (realtime_refused(list, *eph, toc_of, galileo_without_fnav(*eph))) return;
    place_realtime(list, *eph, toc_of);
}

void BrdOrbitClkAdapter::m_inputRealGls(GLSEPH* eph) {
    auto& list = m_glsEphs[eph->m_sat];
    if (realtime_refused(list, *eph, toe_of, false)) return;
    place_realtime(list, *eph, toe_of);
}

// ---- merged navigation file ----

void BrdOrbitClkAdapter::v_openOutFile(std::string daytime, double version) {
    Log& log = Logtrace::s_logger();
    if (m_outName[0]) log.m_closeLog(m_outName);
    // The string is "mjd" or "mjd:seconds"; atoi stops at the colon, and without one the time is
    // midnight.
    int mjd = std::atoi(daytime.c_str());
    double sod = 0.0;
    size_t c = daytime.find(':');
    if (c != std::string::npos) sod = std::atof(daytime.c_str() + c + 1);
    int y, mo, d, h, mi, yy, doy;
    double sec;
    mjd2date(mjd, sod, y, mo, d, h, mi, sec);
    mjd2doy(mjd, yy, doy);
    // The name carries day of year, an hour letter from 'a' and the quarter hour. "59000:45000" is
    // 12:30 on day 152 of 2020 and gives brdm152m30.20p.
    const char* quarter = mi < 15 ? "00" : mi < 30 ? "15" : mi < 45 ? "30" : "45";
    const Deploy& dep = settings();
    std::snprintf(m_outName, sizeof(m_outName), "%s/brdm%03d%c%2s.%02dp", dep.outdir, doy, 'a' + h, quarter,
                  y - 2000);
    // Tested before the file is opened, so that a file already there is continued without a second
    // header.
    bool existed = ::access(m_outName, F_OK) == 0;
    log.m_openLog(m_outName, true, 172800);
    m_outOpen = true;
    // Must be settled before the header is written, since the header prints it. A version of
    // exactly 3.0 is turned down too, and the current value stays.
    if (version > 3.0) {
        m_outVersion = version;
    } else {
        std::printf("***WARNING(RnxEphStreamAdapter):v_openOutFile version %s is not support,use default %s instead!\n",
                    toString(version).c_str(), toString(m_outVersion).c_str());
        std::fflush(stdout);
    }
    if (!existed) m_outFileHeader();
}

void BrdOrbitClkAdapter::m_outFileHeader() {
    Log& log = Logtrace::s_logger();
    // program, agency and the file's UTC date in their three 20-column fields
    char now[24];
    // After the blank that ends the name, each of the three fields fills 20 columns, which puts
    // the label in column 61 as RINEX requires.
    log.m_wtMsg("@%s      %4.2lf           NAVIGATION DATA     M (Mixed)           RINEX VERSION / TYPE\r\n", m_outName,
                m_outVersion);
    log.m_wtMsg("@%s %-20s%-20s%-20sPGM / RUN BY / DATE\r\n", m_outName, "FelmarHoursMerge", "TQZ-GRC",
                rinex_filedate(now));
    log.m_wtMsg("@%s Merged GPS/GLO/GAL/BDS/ navigation file                     COMMENT\r\n", m_outName);
    log.m_wtMsg("@%s                                                             END OF HEADER\r\n", m_outName);
}

// Writes the whole content of both stores on each call, holding the lock throughout, so input and
// queries wait until it is done.
void BrdOrbitClkAdapter::v_outFileEph() {
    Log& log = Logtrace::s_logger();
    const char* ch = m_outName;
    std::lock_guard<std::mutex> lk(m_mutex);
    for (const auto& [id, list] : m_gpsEphs) {
        for (const GPSEPH& e : list) {
            int y, mo, d, h, mi;
            double sec;
            mjd2date(e.m_tocMjd, e.m_tocSod, y, mo, d, h, mi, sec);
            bool bds = e.m_sat[0] == 'C';
            // A negative number fills all 19 characters of its field and a positive one gets a
            // leading blank, so the values need no separator.
            log.m_wtMsg("@%s %3s %04d %02d %02d %02d %02d %02d%19.12e%19.12e%19.12e\r\n", ch, e.m_sat, y, mo, d, h, mi,
                        static_cast<int>(sec), e.m_af0, e.m_af1, e.m_af2);
            log.m_wtMsg("@%s     %19.12e%19.12e%19.12e%19.12e\r\n", ch, static_cast<double>(e.m_iode), e.m_crs,
                        e.m_deltaN, e.m_m0);
            log.m_wtMsg("@%s     %19.12e%19.12e%19.12e%19.12e\r\n", ch, e.m_cuc, e.m_ecc, e.m_cus, e.m_sqrtA);
            log.m_wtMsg("@%s     %19.12e%19.12e%19.12e%19.12e\r\n", ch, e.m_toe, e.m_cic, e.m_omega0, e.m_cis);
            log.m_wtMsg("@%s     %19.12e%19.12e%19.12e%19.12e\r\n", ch, e.m_i0, e.m_crc, e.m_omega, e.m_omegaDot);
            // BeiDou week 0 is GPS week 1356, and the store counts GPS weeks; week 2100 is written
            // as 744.
            log.m_wtMsg("@%s     %19.12e%19.12e%19.12e%19.12e\r\n", ch, e.m_idot, e.m_codesL2,
                        bds ? e.m_week - 1356 : e.m_week, e.m_l2pFlag);
            log.m_wtMsg("@%s     %19.12e%19.12e%19.12e%19.12e\r\n", ch, e.m_accuracy, e.m_health, e.m_tgd,
                        bds ? e.m_tgd2 : e.m_iodc);
            // The Galileo record ends with a transmission time alone, and 0.9999e9 is the RINEX
            // value for an unknown one.
            if (e.m_sat[0] == 'E')
                log.m_wtMsg("@%s     %19.12e\r\n", ch, 999900000.0);
            else
                log.m_wtMsg("@%s     %19.12e%19.12e\r\n", ch, 0.0, 0.0);
        }
    }
    for (const auto& [id, list] : m_glsEphs) {
        for (const GLSEPH& e : list) {
            int m;
            double s;
            // GLONASS epochs are written in UTC but stored in GPS time. TAI is 19 s ahead of GPS
            // time, so with TAI-UTC = 37 the shift is -18 s and 00:15:18 becomes 00:15:00.
            timinc(e.m_toeMjd, e.m_toeSod, 19.0 - Taiutc::s_getInstance()->m_getTaiutc(e.m_toeMjd), m, s);
            int y, mo, d, h, mi;
            double sec;
            mjd2date(m, s, y, mo, d, h, mi, sec);
            log.m_wtMsg("@%s %3s %04d %02d %02d %02d %02d %02d%19.12e%19.12e%19.12e\r\n", ch, e.m_sat, y, mo, d, h, mi,
                        static_cast<int>(sec), e.m_clkBias, e.m_freqBias, e.m_frameTime);
            // Position, velocity and acceleration are stored in kilometre units, as RINEX wants
            // them, so no scaling is needed.
            log.m_wtMsg("@%s     %19.12e%19.12e%19.12e%19.12e\r\n", ch, e.m_pos[0], e.m_vel[0], e.m_acc[0], e.m_health);
            log.m_wtMsg("@%s     %19.12e%19.12e%19.12e%19.12e\r\n", ch, e.m_pos[1], e.m_vel[1], e.m_acc[1],
                        e.m_channel);
            log.m_wtMsg("@%s     %19.12e%19.12e%19.12e%19.12e\r\n", ch, e.m_pos[2], e.m_vel[2], e.m_acc[2],
                        e.m_ageInfo);
        }
    }
}

void BrdOrbitClkAdapter::v_closeOutFile() {
    m_outOpen = false;
    // The name is kept after closing, so the next v_openOutFile passes it to m_closeLog once more.
    Logtrace::s_logger().m_closeLog(m_outName);
}

}  // namespace felmar
