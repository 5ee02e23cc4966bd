/*
 * Turns text logs of ambiguity arcs and deletions into marks on a Station: time windows for arcs,
 * and zeros in obs where data are struck out. Two log layouts are handled, one by readlogfile with
 * windows counted in epoch numbers, the other by amblog, to which the read_amblog and
 * read_amblog_new overloads hand over. What must survive between calls, the open file and the
 * header values, sits in the Station itself. Records once passed are not read again, so a
 * station's epochs have to be asked for in ascending time.
 */
#include "Observations/AmbLogReaders.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "Config/Settings.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/TextUtils.h"
#include "Observations/Rnxobs.h"

namespace felmar {

namespace {

constexpr size_t kMaxLine = 1024;
// Times closer than this count as the same epoch, so rounding in the seconds cannot push a record
// into the next one.
constexpr double kTol = 0.01;  // s

// One line without its end; longer lines keep their first 1024 characters.
bool read_line(std::FILE* fp, std::string& line) {
    line.clear();
    int c;
    // Tells a blank line, which returns true with an empty text, from the end of the file; a last
    // line without a newline still counts.
    bool any = false;
    while ((c = std::fgetc(fp)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (line.size() < kMaxLine) line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

// Positive when the first time is the later one. Day changes come out right: 10 s of day 55273
// against 86390 s of day 55272 gives 86400 + 10 - 86390 = 20 s.
double seconds_after(int mjd1, double sod1, int mjd2, double sod2) { return (mjd1 - mjd2) * 86400.0 + sod1 - sod2; }

// Callers read from logfp straight afterwards without a test, so this relies on fatal_exit not
// coming back.
void open_log(Station& sta, const char* func) {
    sta.logfp = std::fopen(sta.qclogfile, "r");
    if (sta.logfp) return;
    Logtrace::m_logPrint("[%s,%d]:logfile = %s,can't open log file\n", func, __LINE__, sta.qclogfile);
    Logtrace::m_logTrace(TRACE_ERROR, "[%s,%d]: logfile = %s,can't open log file\n", func, __LINE__, sta.qclogfile);
    fatal_exit(1);
}

[[noreturn]] void bad_interval(const Station& sta, const char* func, int line, double intv) {
    Logtrace::m_logPrint("[%s,%d]:intvlog = %lf,intv = %lf,logfile = %s,please check the interval of the logfile\n",
                         func, line, sta.log_intv, intv, sta.qclogfile);
    Logtrace::m_logTrace(TRACE_ERROR,
                         "[%s,%d]: intvlog = %lf,intv = %lf,logfile = %s,please check the interval of the logfile\n",
                         func, line, sta.log_intv, intv, sta.qclogfile);
    fatal_exit(1);
}

// The index found here addresses both the settings' satellite lists and Station::sat, hence the
// second bound.
int find_sat(const Deploy& d, const char* id) {
    for (int i = 0; i < d.nprn && i < MAXSAT_STA; i++)
        if (d.cprn[i] == id) return i;
    return -1;
}

int sys_row(const Deploy& d, int i) { return d.cprn_type[i].empty() ? -1 : index_string(SYS, d.cprn_type[i][0]); }

// Index among the system's first four observed frequencies, compared over the
// length of the given name; -1 when none matches.
int find_freq(const Deploy& d, int row, const char* name) {
    size_t n = std::strlen(name);
    // An empty name has to be refused, because strncmp over zero characters reports equality and
    // would pick the first entry.
    if (row < 0 || n == 0) return -1;
    for (int k = 0; k < 4; k++)
        if (std::strncmp(d.freq_obs[row][k], name, n) == 0) return k;
    return -1;
}

// The single-station readers pass no second station, so null is a normal argument here and in
// clear_freq.
void clear_row(Station* s, int i) {
    if (!s) return;
    for (double& v : s->sat[i].obs) v = 0.0;
}

// Phase and pseudorange of one frequency sit four places apart in obs and are dropped together.
void clear_freq(Station* s, int i, int k) {
    if (!s) return;
    s->sat[i].obs[k] = 0.0;
    s->sat[i].obs[4 + k] = 0.0;
}

void set_arc(StationSat& sat, int k, double begin, double end) {
    sat.arcflag[k] = 1;
    sat.arcwin[k][0] = begin;
    sat.arcwin[k][1] = end;
}

// "%d%d%d%d%d%lf" from the text: the time as MJD and seconds of day.
bool read_time(const char* text, int& mjd, double& sod) {
    int y, m, dd, h, mi;
    double s;
    if (std::sscanf(text, "%d%d%d%d%d%lf", &y, &m, &dd, &h, &mi, &s) != 6) return false;
    if (y < 0 || m < 1 || m > 12 || dd < 1 || dd > 31 || !std::isfinite(s)) return false;  // a corrupt record
    // Example: 2010 3 18 5 10 0 gives MJD 55273 and 5 * 3600 + 10 * 60 = 18600 s.
    mjd = md_julday(y, m, dd);
    sod = h * 3600.0 + mi * 60.0 + s;
    return true;
}

// Characters up to the end of the first word.
size_t after_word(const char* text) {
    size_t n = 0;
    while (text[n] == ' ' || text[n] == '\t') n++;
    while (text[n] && text[n] != ' ' && text[n] != '\t') n++;
    return n;
}

// The satellite id of an AMB/DEL line: its first word, or "G%02d" of the
// first number when the line begins with a blank.
bool line_sat(const std::string& line, char (&id)[64]) {
    if (line.empty()) return false;
    // A line starting with " 5 " yields G05; without the blank the word is taken as it stands, cut
    // at 63 characters to fit id.
    if (line[0] == ' ') {
        int prn;
        if (std::sscanf(line.c_str(), "%d", &prn) != 1) return false;
        std::snprintf(id, sizeof(id), "G%02d", prn);
        return true;
    }
    return std::sscanf(line.c_str(), "%63s", id) == 1;
}

// Shared body of the AMB/DEL readers; newfmt selects the layout with a frequency name. A TIM line
// opens a block, and its time tm, ts applies to the records below it. An AMB record sets an arc
// window on sta alone, a DEL record zeroes observations of both stations. Returns 0 on meeting a
// block later than the epoch.
int amblog(Station& sta, Station* other, int mjd, double sod, double intv, bool newfmt, const char* func) {
    std::string line;
    if (!sta.logfp) {
        open_log(sta, func);
        while (read_line(sta.logfp, line)) {
            if (line.find("INT AMB/DEL") != std::string::npos) std::sscanf(line.c_str(), "%lf", &sta.log_intv);
            if (line.find("END OF HEADER") != std::string::npos) break;
        }
        // The log may be finer than the run but not coarser: a 30 s log in a 1 s run stops here
        // (29 > 0.01), a 1 s log in a 30 s run passes. Zero means that no interval was found in
        // the header.
        if (sta.log_intv == 0.0 || sta.log_intv - intv > kTol) bad_interval(sta, func, __LINE__, intv);
    }
    const Deploy& d = settings();
    const bool iono_free = std::strstr(d.obscomb, "IF") != nullptr;
    // Block state need not outlive the call: one that stops early leaves the file in front of a
    // TIM line, which the next call reads first.
    bool in_block = false;
    int tm = 0;
    double ts = 0.0;
    for (;;) {
        long pos = std::ftell(sta.logfp);
        if (!read_line(sta.logfp, line)) return 1;
        if (line.compare(0, 3, "TIM") == 0) {
            int bm;
            double bs;
            if (!read_time(line.c_str() + after_word(line.c_str()), bm, bs)) {
                in_block = false;  // an unreadable time: its lines belong to no epoch
                continue;
            }
            if (seconds_after(bm, bs, mjd, sod) > kTol) {
                std::fseek(sta.logfp, pos, SEEK_SET);
                if (newfmt)
                    for (int i = 0; i < d.nprn && i < MAXSAT_STA; i++)
                        Rnxobs::s_checkObs(i, sta.sat[i].obs, sta.sat[i].obs_b, sta.sat[i].obs_c);
                return 0;
            }
            in_block = true;
            tm = bm;
            ts = bs;
            continue;
        }
        // The record kind stands in columns 60 to 62, counted from 0; the length test also keeps
        // substr from throwing on short lines.
        if (!in_block || line.size() < 63) continue;
        const std::string kind = line.substr(60, 3);
        if (kind != "AMB" && kind != "DEL") continue;
        char id[64];
        if (!line_sat(line, id)) continue;
        const int i = find_sat(d, id);
        if (i < 0) continue;
        const int row = sys_row(d, i);
        if (newfmt && row < 0) continue;
        if (kind == "DEL") {
            // A deletion concerns only the epoch of its own block: with TIM at 30 s and the run at
            // 60 s the difference is -30 s and the record is passed over.
            if (seconds_after(tm, ts, mjd, sod) < -kTol) continue;  // an older block
            if (!newfmt) {
                clear_row(&sta, i);
                clear_row(other, i);
                continue;
            }
            char w1[64], name[64];
            if (std::sscanf(line.c_str(), "%63s%63s", w1, name) != 2) continue;
            const int k = find_freq(d, row, name);
            if (k < 0) continue;
            clear_freq(&sta, i, k);
            clear_freq(other, i, k);
            continue;
        }
        int em;
        double es;
        char name[64] = {};
        // The old layout has the arc's end time from column 46 on; the new one has the frequency
        // name from column 35 on and the time behind it.
        const char* at = line.c_str() + (newfmt ? 35 : 46);
        if (newfmt) {
            if (std::sscanf(at, "%63s", name) != 1) continue;
            at += after_word(at);
        }
        if (!read_time(at, em, es)) continue;
        // The end of the arc decides, not the age of its block, so a run that starts in the middle
        // of the log picks up arcs already open.
        if (seconds_after(em, es, mjd, sod) < -kTol) continue;  // the arc has ended
        const double begin = tm + ts / 86400.0, end = em + es / 86400.0;
        // Without a frequency name, or with an ionosphere-free combination, the window goes to the
        // system's used frequencies, four at most; an unknown system gets none.
        if (!newfmt || iono_free) {
            const int n = row < 0 ? 0 : std::min(d.nfreq_used[row], 4);
            for (int k = 0; k < n; k++) set_arc(sta.sat[i], k, begin, end);
        } else {
            const int k = find_freq(d, row, name);
            if (k >= 0) set_arc(sta.sat[i], k, begin, end);
        }
    }
}

}  // namespace

int readlogfile(Station& sta, int mjd, double sod, double intv) {
    static const char* const func = "readlogfile";
    std::string line;
    if (!sta.logfp) {
        open_log(sta, func);
        while (read_line(sta.logfp, line)) {
            if (line.find("Start time,interval,count") != std::string::npos) {
                size_t colon = line.find(':');
                const char* p = line.c_str() + (colon == std::string::npos ? 0 : colon + 1);
                std::sscanf(p, "%d %lf %lf", &sta.log_mjd, &sta.log_sod, &sta.log_intv);
            }
            if (line.find("End of header") != std::string::npos) break;
        }
        // Stricter than amblog: an interval even slightly longer than the run's is refused, with
        // no tolerance.
        if (sta.log_intv == 0.0 || sta.log_intv > intv) bad_interval(sta, func, __LINE__, intv);
    }
    const Deploy& d = settings();
    int exhausted = 0;
    for (;;) {
        long pos = std::ftell(sta.logfp);
        if (!read_line(sta.logfp, line)) {
            exhausted = 1;
            break;
        }
        char word[64], id[64];
        int a, b, kind;
        if (std::sscanf(line.c_str(), "%63s%63s%d%d%d", word, id, &a, &b, &kind) != 5) continue;
        // Column a counts log intervals from the start time: with log_sod 0 and a 1 s log, a = 600
        // means 600 s of day.
        if (seconds_after(sta.log_mjd, sta.log_sod + a * sta.log_intv, mjd, sod) > kTol) {
            std::fseek(sta.logfp, pos, SEEK_SET);
            break;
        }
        const int i = find_sat(d, id);
        if (i < 0) continue;
        // Both ends are pulled inward onto the run's epoch grid. With a 1 s log from 0 s and a 30
        // s run, epochs 100 to 200 become ceil(3.33) * 30 = 120 s to floor(6.67) * 30 = 180 s.
        const double begin = std::ceil((a * sta.log_intv + sta.log_sod) / intv) * intv / 86400.0 + sta.log_mjd;
        const double end = std::floor((b * sta.log_intv + sta.log_sod) / intv) * intv / 86400.0 + sta.log_mjd;
        StationSat& s = sta.sat[i];
        for (int k = 0; k < 4; k++) {
            // Kinds 1 and 2 open an arc, other values mark a deletion. One window of each sort is
            // kept per frequency, so a later record replaces the earlier.
            if (kind == 1 || kind == 2) {
                s.newamb[k] = 1;
                s.arcwin[k][0] = begin;
                s.arcwin[k][1] = end;
            } else {
                s.delwin[k][0] = begin;
                s.delwin[k][1] = end;
            }
        }
    }
    // Deletion windows hold for their whole span, also once the log has
    // nothing more to read.
    const double t = mjd + sod / 86400.0, tol = kTol / 86400.0;
    for (int i = 0; i < d.nprn && i < MAXSAT_STA; i++) {
        StationSat& s = sta.sat[i];
        // Looking at the first window is enough, since the loop above writes the same one to all
        // four frequencies. The tolerance is in days here, like t.
        if (s.obs[0] != 0.0 && t > s.delwin[0][0] - tol && t < s.delwin[0][1] + tol) clear_row(&sta, i);
    }
    return exhausted;
}

int read_amblog(Station& sta, Station& other, int mjd, double sod, double intv) {
    return amblog(sta, &other, mjd, sod, intv, false, "read_amblog");
}
int read_amblog(Station& sta, int mjd, double sod, double intv) {
    return amblog(sta, nullptr, mjd, sod, intv, false, "read_amblog");
}
int read_amblog_new(Station& sta, Station& other, int mjd, double sod, double intv) {
    return amblog(sta, &other, mjd, sod, intv, true, "read_amblog_new");
}
int read_amblog_new(Station& sta, int mjd, double sod, double intv) {
    return amblog(sta, nullptr, mjd, sod, intv, true, "read_amblog_new");
}

}  // namespace felmar
