/*
 * Converts wide-lane and narrow-lane phase delays and a code bias difference into a code and a
 * phase bias on each of two frequencies. m_if_dual2osb walks the configured span by moving cur_mjd
 * and cur_sod of the shared settings; m_init_inputs keeps the readers open for the current day,
 * both readers share one adapter that is asked for the epoch's values, and s_solve does the
 * algebra for one satellite.
 */
#include "Products/Upd2Osb.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "Config/Settings.h"
#include "Config/Utils/CMat.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Models/CorrDCB.h"
#include "Models/UpdAdapter.h"
#include "Models/UpdReader.h"

namespace felmar {

namespace {

constexpr double kLight = 299792458.0;
constexpr const char* kLog = "bias_2021354";

int sys_row(char letter) {
    // strchr also finds the terminating zero of SYS, so a zero letter is caught first; it would
    // otherwise yield a row past the last system.
    const char* p = letter ? std::strchr(SYS, letter) : nullptr;
    return p ? static_cast<int>(p - SYS) : -1;
}

}  // namespace

// On reopen every open reader is closed first, so the second loop opens all of them at the given
// time; without it only readers found closed are opened and the others keep their place.
void Upd2Osb::m_init_inputs(int mjd, double sod, std::list<UpdReader*>& readers, bool reopen) {
    if (reopen)
        for (UpdReader* r : readers)
            if (r->v_isOpen()) r->v_closeUpd();
    const std::string text = toString<int>(mjd) + ":" + toString<double>(sod);
    for (UpdReader* r : readers)
        if (!r->v_isOpen()) r->v_openUpd(text);
}

// Solves four equations in metres for B1, B2, b1 and b2 and returns them in nanoseconds; dcb is in
// nanoseconds, wl and nl in cycles, f1 and f2 in Hz. The first two rows alone fix the code biases
// as B1 = beta * dcb and B2 = alpha * dcb: for GPS L1 and L2, with alpha 2.546 and beta 1.546, a
// dcb of 1 ns gives 1.546 and 2.546 ns. On false, out is left untouched.
bool Upd2Osb::s_solve(double f1, double f2, double dcb, double wl, double nl, OsbSet& out, bool print) {
    const double alpha = f1 * f1 / (f1 * f1 - f2 * f2), beta = f2 * f2 / (f1 * f1 - f2 * f2);
    // rows: DCB, ionosphere-free code, Melbourne-Wuebbena, ionosphere-free
    // code plus phase; columns B1, B2, b1, b2 (stored by columns)
    const double rows[4][4] = {{1.0, -1.0, 0.0, 0.0},
                               {alpha, -beta, 0.0, 0.0},
                               {f1 / (f1 + f2), f2 / (f1 + f2), -f1 / (f1 - f2), f2 / (f1 - f2)},
                               {alpha, -beta, alpha, -beta}};
    double A[16];
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) A[r + 4 * c] = rows[r][c];
    const double rhs[4] = {-dcb / 1e9 * kLight, 0.0, kLight * wl / (f1 - f2), -nl * kLight / (f1 + f2)};
    // Printed before the inversion, which overwrites A with its inverse.
    if (print) CMat::CMat_PrintMatrix(A, 4, 4, 4, "obq");
    // Equal frequencies make alpha infinite or NaN, so they are refused before the inversion.
    if (!std::isfinite(alpha) || CMat::CMat_Inverse(A, 4, 4) == 0) return false;
    double x[4] = {0.0, 0.0, 0.0, 0.0};
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) x[r] += A[r + 4 * c] * rhs[c];
    out.B1 = x[0] / kLight * 1e9;
    out.B2 = x[1] / kLight * 1e9;
    out.b1 = x[2] / kLight * 1e9;
    out.b2 = x[3] / kLight * 1e9;
    return true;
}

std::string Upd2Osb::s_missingProducts() {
    const Deploy& d = settings();
    // An end at 0 h does not use its own day: a span from day 59000 to 59002 at 0 s needs the
    // files of 59000 and 59001. The loop bound still covers the start day when both ends fall on
    // it.
    const int last = d.end_sod > 0 ? d.end_mjd : d.end_mjd - 1;
    std::string missing;
    for (int mjd = d.start_mjd; mjd <= std::max(last, d.start_mjd); mjd++) {
        int year = 0, doy = 0;
        mjd2doy(mjd, year, doy);
        char wl[1024], nl[1024];
        std::snprintf(wl, sizeof(wl), "%s/snx_%04d%03d_wl", d.externaldir, year, doy);
        std::snprintf(nl, sizeof(nl), "%s/fcb_%04d%03d", d.externaldir, year, doy);
        // Being able to open the file is the test; the paths that fail are joined by blanks, and
        // an empty result means that all were found.
        for (const char* path : {wl, nl})
            if (!std::ifstream(path)) missing += (missing.empty() ? "" : " ") + std::string(path);
    }
    return missing;
}

// A file that does not exist is no error here, as the result of remove is ignored.
void Upd2Osb::s_removeOutputs() {
    const Deploy& d = settings();
    std::remove(kLog);
    std::remove(CorrDCB_cor::s_listingName(d.start_mjd).c_str());
}

long Upd2Osb::m_if_dual2osb() {
    Deploy& d = settings_rw();
    UpdSnxwlReader wlReader;
    UpdCombReader combReader;
    UpdAdapter adapter;
    wlReader.m_name = "wl";
    combReader.m_name = "COMB";
    // The adapter is a local shared by both readers, so the readers must not be used beyond this
    // call.
    wlReader.m_adapter = combReader.m_adapter = &adapter;
    std::list<UpdReader*> readers = {&wlReader, &combReader};
    const std::map<char, std::pair<const char*, const char*>> pairs = {
        {'G', {"C1W", "C2W"}}, {'E', {"C1C", "C5Q"}}, {'C', {"C2I", "C6I"}}};
    d.cur_mjd = d.start_mjd;
    d.cur_sod = d.start_sod;
    CorrDCB_cor* dcbs = CorrDCB_cor::s_instance();
    dcbs->m_updateCodeBias();
    Log& log = Logtrace::s_defaultlogger;
    if (!log.m_lexist(kLog)) log.m_openLog(kLog);
    long lines = 0;
    int lastday = -1;
    std::map<char, bool> told;  // systems reported as not convertible
    // The body runs at least once, the end epoch is excluded, and an interval of zero or less
    // stops after the first epoch. Since lastday starts at -1, the first pass counts as a new day.
    do {
        m_init_inputs(d.cur_mjd, d.cur_sod, readers, d.cur_mjd != lastday);
        lastday = d.cur_mjd;
        Upd_comb WL, NL;
        adapter.m_inquireComb(d.cur_mjd, d.cur_sod, "snx", "wl", WL);
        adapter.m_inquireComb(d.cur_mjd, d.cur_sod, "comb", "n1", NL);
        for (int i = 0; i < std::min(d.nprn, MAXSAT); i++) {
            const std::string& sat = d.cprn[i];
            if (sat.empty()) continue;
            auto pair = pairs.find(sat[0]);
            if (pair == pairs.end()) continue;
            // Both delays are needed, as s_solve has one equation for each; a satellite lacking
            // either gets no line for this epoch.
            if (!WL.v_checkSatellite(sat.c_str(), "") || !NL.v_checkSatellite(sat.c_str(), "")) continue;
            const int row = sys_row(sat[0]);
            if (row < 0 || d.nfreq_used[row] < 2) {
                // told limits the message to one per system, while the satellites are still
                // skipped at every epoch.
                if (!told[sat[0]])
                    Logtrace::m_logPrint("[%s,%d]:sys = %c, two used frequencies are needed for its biases\n",
                                         "m_if_dual2osb", __LINE__, sat[0]);
                told[sat[0]] = true;
                continue;
            }
            const char* code1 = pair->second.first;
            const char* code2 = pair->second.second;
            double dcb = 0.0;
            if (!dcbs->inquireDCB(d.cur_mjd, d.cur_sod, i, code1, code2, dcb)) continue;
            // The codes are fixed per system but the frequencies come from the settings, so the
            // first two used frequencies must be those the codes are observed on, such as L1 and
            // L2 for C1W and C2W.
            const char* n1 = d.freq_used[row][0];
            const char* n2 = d.freq_used[row][1];
            const double f1 = freqbytp(i, n1), f2 = freqbytp(i, n2);
            OsbSet b;
            if (!s_solve(f1, f2, dcb, WL.combval[i], NL.combval[i], b)) {
                Logtrace::m_logPrint("[%s,%d]:[%d %8.1lf] %s singular bias equations, skipped\n", "m_if_dual2osb",
                                     __LINE__, d.cur_mjd, d.cur_sod, sat.c_str());
                continue;
            }
            // code1 + 1 skips the leading letter, so C1W is printed as 1W.
            log.m_wtMsg("@%s %d %8.1lf %s   %s (P+L): %s %8.3lf %8.3lf  %s (P+L): %s %8.3lf %8.3lf\n", kLog,
                        d.cur_mjd, d.cur_sod, sat.c_str(), n1, code1 + 1, b.B1, b.b1, n2, code2 + 1, b.B2, b.b2);
            Logtrace::m_logPrint(
                "[%s,%d]:[%d %8.1lf] [%s B1(%s): %9.4lf B2(%s): %9.4lf b1(%s): %9.4lf b2(%s): %9.4lf\n",
                "m_if_dual2osb", 112, d.cur_mjd, d.cur_sod, sat.c_str(), n1, b.B1, n2, b.B2, n1, b.b1, n2, b.b2);
            lines++;
        }
        timinc(d.cur_mjd, d.cur_sod, d.interval, d.cur_mjd, d.cur_sod);
    } while ((d.cur_mjd - d.end_mjd) * 86400.0 + d.cur_sod - d.end_sod < 0 && d.interval > 0.0);
    log.m_closeLog(kLog);
    return lines;
}

void Upd2Osb::m_raw_dual2osb() {
    Logtrace::m_logPrint("[%s,%d]:conversion of uncombined (RAW) phase delays into biases is not supported\n",
                         "m_raw_dual2osb", __LINE__);
}

}  // namespace felmar
