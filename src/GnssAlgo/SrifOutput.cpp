// What a filter writes per epoch: the daily clock, position and residual
// files (and the optional troposphere, receiver-clock and slant-ionosphere
// channels), the SP3 and clock products with "-orbclksav", and the end of
// the filter's epoch.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "Config/Settings.h"
#include "Config/Utils/KvContainer.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/Patterns.h"
#include "Config/Utils/RecordFormat.h"
#include "Config/Utils/RunOutputs.h"
#include "GnssAlgo/ProductHeaders.h"
#include "GnssAlgo/SrifFilter.h"
#include "Orbits/OrbitClkAdapter.h"
#include "Orbits/Sp3OrbReader.h"

namespace felmar {

namespace {

constexpr double CLIGHT = 299792458.0;
constexpr double R2D = 57.29577951308232;
// The SP3 value of a clock that is not given.
constexpr double kSp3NoClock = 999999.999999;

// Index of the satellite's system letter in SYS, which also indexes the per-system tables such as
// nfreq_used and amb_wl.comb. The result is -1 for an index outside the table, an empty satellite
// name or a letter that SYS lacks, so callers test for a negative value before they index with it.
int sys_of(const Deploy& d, int k) {
    if (k < 0 || k >= MAXSAT || d.cprn[k].empty()) return -1;
    const char* p = std::strchr(SYS, d.cprn[k][0]);
    return p ? static_cast<int>(p - SYS) : -1;
}

bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// Closes the channel under key and opens name in its place; true when the
// file needs a header.
bool reopen(const char* key, const std::string& name) {
    const Deploy& d = settings();
    Log& log = Logtrace::s_defaultlogger;
    const std::string old = KvContainer::getv(key);
    if (!old.empty()) log.m_closeLog(old.c_str());
    // Existence has to be tested before the open below, which may itself create the file. In
    // post-processing a header is asked for even when the file exists; otherwise an existing file
    // is taken to have one already.
    const bool header = d.sw_post || !exists(name);
    run_output_opening(name, !d.sw_post);
    log.m_openLog(name.c_str(), !d.sw_post, 0);
    KvContainer::kvs[key] = name;
    return header;
}

// The open channel under key, or empty.
std::string channel(const char* key) {
    std::string name = KvContainer::getv(key);
    if (name.empty() || !Logtrace::s_defaultlogger.m_lexist(name.c_str())) return std::string();
    return name;
}

int round_half_away(double x) { return static_cast<int>(x > 0 ? x + 0.5 : x - 0.5); }

}  // namespace

void SrifFilter::v_onOutput() {
    if (!m_infs) return;
    const Deploy& d = settings();
    int y, mo, dd, h, mi, doy, yd;
    double sec;
    mjd2date(m_mjd, m_sod, y, mo, dd, h, mi, sec);
    mjd2doy(m_mjd, yd, doy);
    const std::string day = toString<int>(doy);
    // The day last opened is kept in KvContainer and not in the filter, so filters of one process
    // share the daily files and the first to reach a new day opens them for all.
    if (day != KvContainer::getv("SRIF_OUTPUT")) {
        // The table's pattern of the key, else "<key>_YYYYDDD".
        const bool table = d.file_table.count("qlbfln") != 0;
        // Builds the full path of a daily file. Without a pattern, key "res" on day 5 of 2024
        // gives "res_2024005" in the output folder; a smoothing run appends "_forward" to either
        // form.
        auto daily = [&](const char* key) {
            char name[2048] = {0};
            if (table && Patterns::s_getInstance()->m_hasPattern(key))
                Patterns::s_getInstance()->m_getPatternName(0, key, "", y, mo, dd, h, name);
            else
                std::snprintf(name, sizeof(name), "%s_%04d%03d", key, yd, doy);
            std::string path = std::string(d.outdir) + "/" + name;
            if (d.sw_smooth) path += "_forward";
            return path;
        };
        // Without an output folder nothing is written (never the root folder).
        const bool out = d.outdir[0] != '\0';
        if (out && nis > 0) {
            const std::string name = daily("clk");
            // The header is written only when reopen asks for one, so continuing an existing file
            // does not put a second header in the middle of its records.
            if (reopen("clk", name)) m_wtclkhd(name.c_str(), m_mjd, m_interval);
        }
        if (out && nip > 0) reopen("pos", daily("pos"));
        if (out) reopen("res", daily("res"));
        if (out && d.sw_orbclksav) {
            std::string name = daily_product_name(d.outdir, "fmr", m_mjd, ".sp3");
            if (reopen("sp3orb.out", name)) m_wtsp3hd(name.c_str(), m_mjd, d.orbclksav_intv);
            name = daily_product_name(d.outdir, "fmr", m_mjd, ".clk");
            if (reopen("sp3clk.out", name)) m_wtclkhd(name.c_str(), m_mjd, d.orbclksav_intv);
        }
        // Set even when there is no output folder, so the block above is entered once per day and
        // not at every epoch.
        KvContainer::kvs["SRIF_OUTPUT"] = day;
    }
    m_output();
}

// Has to run before v_onFinish, which releases the epoch's arrays and clears the new-arc flags
// that the residual records print. The product part at the end leaves the function early, so a
// further channel belongs above it.
void SrifFilter::m_output() {
    const Deploy& d = settings();
    Log& log = Logtrace::s_defaultlogger;
    // Capped at the size of the per-station satellite array, since k indexes st.sat below.
    const int nsat = std::min(d.nprn, MAXSAT_STA);
    const int S = static_cast<int>(m_stations.size());
    int y, mo, dd, h, mi;
    double sec;
    mjd2date(m_mjd, m_sod, y, mo, dd, h, mi, sec);

    std::string ch = channel("clk");
    if (!ch.empty())
        for (int i = 0; i < np; i++) {
            const SrifPamt& p = m_pamts[i];
            // A satellite clock is written only once its parameter has been used more than seven
            // times. The estimate is in metres, so dividing by CLIGHT gives seconds: 299.792458 m
            // becomes 1.0e-6 s.
            if (!std::strstr(p.name, "SATCLK") || p.nuse <= 7 || p.isat < 0) continue;
            log.m_wtMsg("@%s AS %3s%6d%3d%3d%3d%3d%10.6lf%3d%22.12e\r\n", ch.c_str(), d.cprn[p.isat].c_str(), y, mo, dd,
                        h, mi, sec, 1, p.xest / CLIGHT);
        }

    // Epochs without an estimate (no data, no products) get no position or
    // residual record: repeating the last solution would invent epochs.
    const bool estimated = m_soltype != 0;
    // The records of a file for this epoch go to it in one write.
    std::string block;
    ch = channel("pos");
    if (!ch.empty() && estimated)
        for (int s = 0; s < S; s++) {
            const int p = i_ip(s);
            if (p < 0) continue;
            const Station& st = m_stations[s];
            // The position record reads count[0] to count[5], so MAXSYS must not fall below six.
            int count[MAXSYS] = {};
            for (int k = 0; k < nsat; k++) {
                const int r = sys_of(d, k);
                if (r >= 0 && st.sat[k].omc[4] != 0.0) count[r]++;
            }
            double enu[3] = {0.0, 0.0, 0.0};
            // The three coordinates are consecutive parameters from p on, and the last one's use
            // count stands for all of them. While it is zero the record still carries the
            // coordinates, but its offsets stay 0.
            if (m_pamts[p + 2].nuse != 0) {
                double dx[3];
                // The offset from the reference position is in centimetres: 0.0123 m gives 1.23.
                for (int c = 0; c < 3; c++) dx[c] = (m_pamts[p + c].xest - st.xyz_ref[c]) * 100.0;
                for (int c = 0; c < 3; c++)
                    enu[c] = st.enu2xyz[0][c] * dx[0] + st.enu2xyz[1][c] * dx[1] + st.enu2xyz[2][c] * dx[2];
            }
            int all = 0;
            for (int r = 0; r < MAXSYS; r++) all += count[r];
            const double X = m_pamts[p].xest, Y = m_pamts[p + 1].xest, Z = m_pamts[p + 2].xest;
            // The file's record: coordinates to the millimetre and a leading blank. The console's
            // copy below has four decimals and no blank but takes the same arguments, so a column
            // changed in one must be changed in the other.
            append_format(block,
                          " %4d %2d %2d %2d %2d %4.1lf%2s%4s %12.3lf %12.3lf %12.3lf %8.3lf %8.3lf %8.3lf %12.3lf %12.3lf "
                          "%12.3lf %3d %2d %2d %2d %2d %2d %2d %5.2lf %5.3lf %02d %02d %9.3lf\n",
                          y, mo, dd, h, mi, sec, " ", st.name.c_str(), X, Y, Z, 0.0, 0.0, 0.0, enu[0], enu[1], enu[2],
                          2 * all, count[0], count[1], count[2], count[3], count[4], count[5], st.dop[1], m_sig0,
                          m_soltype, m_nfixed, m_ratio_n1);
            char line[512];
            format_record(line, sizeof line,
                          "%4d %2d %2d %2d %2d %4.1lf%2s%4s %12.4lf %12.4lf %12.4lf %8.3lf %8.3lf %8.3lf %12.3lf %12.3lf "
                          "%12.3lf %3d %2d %2d %2d %2d %2d %2d %5.2lf %5.3lf %02d %02d %9.3lf\n",
                          y, mo, dd, h, mi, sec, " ", st.name.c_str(), X, Y, Z, 0.0, 0.0, 0.0, enu[0], enu[1], enu[2],
                          2 * all, count[0], count[1], count[2], count[3], count[4], count[5], st.dop[1], m_sig0,
                          m_soltype, m_nfixed, m_ratio_n1);
            // the console's repeat of the record: never a non-finite number
            if (!holds_nonfinite(line, std::strlen(line))) std::fputs(line, stdout);
        }
    // The block stays empty when no station has position parameters, and then nothing is written.
    if (!block.empty()) log.m_wtText(ch.c_str(), block);

    ch = channel("ztd");
    if (!ch.empty())
        for (int s = 0; s < S; s++) {
            const int t = i_it(s);
            if (t < 0 || m_pamts[t].nuse == 0) continue;
            const Station& st = m_stations[s];
            const double x = m_pamts[t].xest;
            for (int k = 0; k < nsat; k++) {
                const StationSat& a = st.sat[k];
                // Satellites whose first O-C value is zero are left out.
                if (a.omc[0] == 0.0) continue;
                // The last two columns are the slant delay before and after the estimate. With
                // trop[0] 2.0, zhd 2.3, trop[1] 2.1, zwd 0.1 and x 0.02, they are 4.6 + 0.21 =
                // 4.81 and 4.6 + 2.1 * 0.12 = 4.852.
                log.m_wtMsg("@%s ZTD   %s %s %7d%10.2lf%11.6lf%11.6lf%11.6lf%11.6lf%11.6lf%11.6lf%11.6lf%11.6lf\n",
                            ch.c_str(), st.name.c_str(), d.cprn[k].c_str(), m_mjd, m_sod, a.azel[1] * R2D, a.trop[0],
                            st.zhd, a.trop[1], st.zwd, x, a.trop[0] * st.zhd + a.trop[1] * st.zwd,
                            a.trop[0] * st.zhd + a.trop[1] * (st.zwd + x));
            }
        }

    ch = channel("res");
    if (!ch.empty() && estimated) {
        // The block still holds the position records, which would otherwise be written again into
        // the residual file.
        block.clear();
        append_format(block, "TIM %04d %02d %02d %02d %02d %02d %6d %7.1lf %9.3lf\n", y, mo, dd, h, mi,
                      round_half_away(sec), m_mjd, m_sod, m_sig0);
        // Maps station, satellite, frequency slot and kind to the design row. The records then
        // come out in station, satellite and slot order whatever the order of the rows, and a code
        // and its phase can share a line. Kinds 3 and 4 are left out.
        std::map<std::tuple<int, int, int, int>, int> rows;
        for (int i = 0; i < nobs && m_obsidx; i++)
            if (m_obsidx[i][1] == 1 || m_obsidx[i][1] == 2)
                rows[{m_obsidx[i][3], m_obsidx[i][0], m_obsidx[i][2], m_obsidx[i][1]}] = i;
        // Without residuals or weights the loop is skipped and the epoch leaves only its TIM line.
        for (int s = 0; s < S && m_resi && m_sqw; s++) {
            const Station& st = m_stations[s];
            for (int k = 0; k < nsat; k++) {
                const int r = sys_of(d, k);
                if (r < 0) continue;
                for (int f = 0; f < std::min(d.nfreq_used[r], 4); f++) {
                    auto c = rows.find({s, k, f, 1}), p = rows.find({s, k, f, 2});
                    // One of code and phase is enough for a record. The missing one gets residual
                    // 0 and weight 0, so the weight column tells it from a residual that is really
                    // zero.
                    if (c == rows.end() && p == rows.end()) continue;
                    const double cr = c != rows.end() ? m_resi[c->second] : 0.0;
                    const double cw = c != rows.end() ? m_sqw[c->second] : 0.0;
                    const double pr = p != rows.end() ? m_resi[p->second] : 0.0;
                    const double pw = p != rows.end() ? m_sqw[p->second] : 0.0;
                    const int chan = k < static_cast<int>(d.satellites.size()) ? d.satellites[k].glo_chan : 0;
                    append_format(block, "%s %s %01d %16.8lf %15.9lf %15.8lf %15.8lf %2d %7.3lf %8.3lf %8.3lf %02d\n",
                                  st.name.c_str(), d.cprn[k].c_str(), f, cr, pr, cw, pw, st.sat[k].newamb[f],
                                  st.sat[k].azel[1] * R2D, st.sat[k].azel[0] * R2D, st.sat[k].obs_c[f], chan);
                }
            }
        }
        log.m_wtText(ch.c_str(), block);
    }

    ch = channel("rclk");
    if (!ch.empty())
        for (int i = 0; i < np; i++) {
            const SrifPamt& p = m_pamts[i];
            if (!std::strstr(p.name, "RECCLK")) continue;
            // The station index follows the second underscore of the parameter name: a name such
            // as "RECCLK_G_3" gives 3. A name with fewer underscores gives -1 and is skipped.
            const char* u = std::strchr(p.name, '_');
            u = u ? std::strchr(u + 1, '_') : nullptr;
            const int s = u ? std::atoi(u + 1) : -1;
            if (s < 0 || s >= S) continue;
            log.m_wtMsg("@%s %7.1lf %s %30s %12.3lf %12.3lf\n", ch.c_str(), m_sod, m_stations[s].name.c_str(), p.name,
                        p.xini, p.xest);
        }

    ch = channel("slantion");
    if (!ch.empty())
        for (const SrifPamt* p : m_ionpamts) {
            // The station and satellite indices are checked here because the next line uses both
            // to reach the satellite's record.
            if (!std::strstr(p->name, "ION_") || p->nuse <= 0 || p->ista < 0 || p->ista >= S || p->isat < 0) continue;
            const StationSat& a = m_stations[p->ista].sat[p->isat];
            log.m_wtMsg("@%s %5s %4s %3s  %5d %9.1lf %9.1lf %9.1lf %9.1lf %12.3lf\n", ch.c_str(), "ION",
                        m_stations[p->ista].name.c_str(), d.cprn[p->isat].c_str(), m_mjd, m_sod, a.azel[1] * R2D,
                        a.iono[0] * R2D, a.iono[1] * R2D, p->xest);
        }

    // The products are one file for the whole process: the first filter of
    // an epoch writes them, the others find the epoch done.
    const double intv = d.orbclksav_intv;
    // The remainder is compared exactly, so products are written only at epochs that fall on the
    // interval: with 30 s, second 90 passes and second 100 returns.
    if (!d.sw_orbclksav || intv <= 0 || std::fmod(m_sod, intv) != 0.0) return;
    const std::string epoch = toString<int>(m_mjd) + ":" + toString<double>(m_sod);
    if (KvContainer::getv("orbclk.epoch") == epoch) return;
    const std::string orb = channel("sp3orb.out"), clk = channel("sp3clk.out");
    if (orb.empty() && clk.empty()) return;
    // Marked only once a product channel is known to be open, so a call that finds none leaves the
    // epoch to a later one.
    KvContainer::kvs["orbclk.epoch"] = epoch;
    if (!orb.empty()) {
        log.m_wtMsg("@%s *   %4d%3d%3d%3d%3d%12.8lf\n", orb.c_str(), y, mo, dd, h, mi, sec);
        if (!m_orbAdapters.empty() && m_orbAdapters.front())
            for (int k = 0; k < std::min(d.nprn, MAXSAT); k++) {
                double pv[6] = {0.0};
                // Only the first orbit source is asked, and a satellite it has no orbit for gets
                // no line. Positions are divided by 1000 from metres to the kilometres of SP3.
                if (!m_orbAdapters.front()->v_readOrbit(d.cprn[k].c_str(), m_mjd, m_sod, pv)) continue;
                log.m_wtMsg("@%s P%s%14.6lf%14.6lf%14.6lf%14.6lf\n", orb.c_str(), d.cprn[k].c_str(), pv[0] / 1000.0,
                            pv[1] / 1000.0, pv[2] / 1000.0, kSp3NoClock);
            }
    }
    if (!clk.empty() && !m_orbAdapters.empty())
        for (int k = 0; k < std::min(d.nprn, static_cast<int>(d.satellites.size())); k++) {
            const double c = d.satellites[k].clk;
            // Zero means no clock. The value is written as it stands, without the division by
            // CLIGHT that the estimated clocks above need.
            if (c == 0.0) continue;
            log.m_wtMsg("@%s AS %3s%6d%3d%3d%3d%3d%10.6lf%3d%22.12e\r\n", clk.c_str(), d.cprn[k].c_str(), y, mo, dd, h,
                        mi, sec, 1, c);
        }
}

// Compares, for the first station, the wide lane formed from the filter's raw ambiguities with the
// smoothed mean of the wide-lane filter. Both are differenced against one reference satellite per
// system, which removes what the satellites of a system have in common.
void SrifFilter::v_onEpochFinish() {
    if (m_stations.empty()) return;
    const Deploy& d = settings();
    Log& log = Logtrace::s_defaultlogger;
    if (!log.m_lexist("xif_log")) log.m_openLog("xif_log");
    if (!std::strstr(d.obscomb, "RAW") || !m_pamtslot) return;
    // The wide-lane filter's means of the first station, read in place.
    const std::map<std::string, SrifSatAmbd>* wlAmbs = nullptr;
    auto wl = m_hmw.find("wl");
    if (wl != m_hmw.end()) {
        auto f = wl->second.find(m_stations.front().name);
        if (f != wl->second.end() && f->second) wlAmbs = &f->second->m_ambs;
    }
    const Station& st = m_stations.front();
    const int nsat = std::min(d.nprn, MAXSAT_STA);
    // A satellite has five consecutive slots; with no station offset added, these are the slots of
    // the first station.
    auto slot = [&](int k) { return m_pamtslot + static_cast<size_t>(k) * 5; };
    int ref[MAXSYS];
    for (int r = 0; r < MAXSYS; r++) {
        ref[r] = -1;
        const int a = d.amb_wl.comb[r][0], b = d.amb_wl.comb[r][1];
        // Systems without a valid frequency pair, or not among those in use, keep reference -1,
        // and their satellites are skipped below.
        if (a < 0 || b < 0 || a > 3 || b > 3 || !std::memchr(d.system, SYS[r], d.nsys)) continue;
        double best = 0.0;
        for (int k = 0; k < nsat; k++) {
            if (sys_of(d, k) != r || !slot(k)[a] || !slot(k)[b]) continue;
            // The highest satellite with both ambiguities becomes the reference. As the search
            // starts from 0, one at or below the horizon is never chosen, and of equal elevations
            // the first stays.
            if (st.sat[k].azel[1] > best) {
                best = st.sat[k].azel[1];
                ref[r] = k;
            }
        }
    }
    if (!wlAmbs || wlAmbs->empty()) return;
    const std::map<std::string, SrifSatAmbd>& ambs = *wlAmbs;
    static const SrifSatAmbd none;
    // A satellite unknown to the wide-lane filter yields the default record, so the lookup neither
    // fails nor inserts an entry.
    auto amb = [&](const std::string& prn) -> const SrifSatAmbd& {
        auto it = ambs.find(prn);
        return it == ambs.end() ? none : it->second;
    };
    for (int k = 0; k < nsat; k++) {
        const int r = sys_of(d, k);
        if (r < 0 || ref[r] < 0) continue;
        const int a = d.amb_wl.comb[r][0], b = d.amb_wl.comb[r][1], o = ref[r];
        SrifPamt *ka = slot(k)[a], *kb = slot(k)[b], *oa = slot(o)[a], *ob = slot(o)[b];
        if (!ka || !kb || !oa || !ob) continue;
        // Differenced between the two frequencies, then between the satellites: (12.3 - 7.1) -
        // (20.5 - 16.4) = 1.1. The reference satellite's own line shows 0.
        const double est = (ka->xest - kb->xest) - (oa->xest - ob->xest);
        const SrifSatAmbd& mk = amb(d.cprn[k]);
        const SrifSatAmbd& mo = amb(d.cprn[o]);
        // The weighted sum is taken relative to m_ref, which is added back: sum 1.0, weight 4.0
        // and reference 10.0 give 10.25. The test on the weight avoids a division by zero.
        auto mean = [](const SrifSatAmbd& m) { return m.m_sumW != 0.0 ? m.m_sumWd / m.m_sumW + m.m_ref : 0.0; };
        // Time in seconds that both ambiguities share, from the earlier end less the later start,
        // held in days: 0.25 day gives 21600. It is negative when they do not overlap.
        const double span = (std::min(ka->tspan1, kb->tspan1) - std::max(ka->tspan0, kb->tspan0)) * 86400.0;
        double pco[3] = {0.0, 0.0, 0.0};
        if (k < static_cast<int>(d.satellites.size()))
            for (int f = 0; f < 3; f++) pco[f] = d.satellites[k].pco[f][2];
        Logtrace::m_logPrint(
            "[%s,%d]:[%d %8.1lf] %s %9.4lf(est)  %9.4lf(mw smooth) %9.2lf(elev) %06d %8.4lf %8.4lf %8.4lf (pco)\n",
            "v_onEpochFinish", __LINE__, m_mjd, m_sod, d.cprn[k].c_str(), est, mean(mk) - mean(mo),
            st.sat[k].azel[1] * R2D, round_half_away(span), pco[0], pco[1], pco[2]);
    }
}

// Clears the epoch's flags, then raises those that the next epoch must see, and releases the
// arrays last. Without an information array it returns at once and m_tlast keeps its value.
void SrifFilter::v_onFinish() {
    if (!m_infs) return;
    const Deploy& d = settings();
    const int nsat = std::min(d.nprn, MAXSAT_STA);
    for (Station& st : m_stations) {
        for (int k = 0; k < nsat; k++) {
            const int r = sys_of(d, k);
            if (r < 0) continue;
            StationSat& a = st.sat[k];
            for (int f = 0; f < std::min(d.nfreq_used[r], 4); f++) {
                a.arcflag[f] = 0;
                // A new-arc flag is cleared only where "added" is set; elsewhere it stays raised
                // for the next epoch.
                if (a.added[f]) a.newamb[f] = 0;
            }
        }
        // The list's arrays belong to the station's model.
        st.obs_values = nullptr;
        st.obs_aux = nullptr;
        st.obs_index = nullptr;
        st.obs_count = 0;
    }
    // Runs after the clearing loop, which could otherwise wipe the flags raised here. The first
    // two entries of a set are the station and the satellite; every used frequency of that
    // satellite starts a new arc, not just one.
    for (const std::vector<int>& s : m_slipsets) {
        if (!std::strstr(d.dia_mode, "RESET") || s.size() < 3) continue;
        const int i = s[0], k = s[1];
        if (i < 0 || i >= static_cast<int>(m_stations.size()) || k < 0 || k >= nsat) continue;
        const int r = sys_of(d, k);
        for (int f = 0; r >= 0 && f < std::min(d.nfreq_used[r], 4); f++) m_stations[i].sat[k].newamb[f] = 1;
    }
    // Emptied in every DIA mode, so sets that were not acted on do not pile up or take effect
    // later.
    m_slipsets.clear();
    m_freeEpochArrays();
    // The epoch as a fractional day: day 60000 and second 43200 give 60000.5.
    m_tlast = m_mjd + m_sod / 86400.0;
}

}  // namespace felmar
