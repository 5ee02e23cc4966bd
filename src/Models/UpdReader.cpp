/*
 * Reads one day's phase-delay file in one of three layouts and hands its values to the store as
 * records. Opening a reader turns the day text into a path and reads the whole file at once, so
 * closing it later mostly just clears the open flag. The first two layouts give a record per
 * epoch, passed on when the epoch changes and once more at the end; the third gives one record for
 * its whole block. Damaged lines are skipped and counted, while a file cut short or a repeated
 * satellite ends the run. The adapter must be set before opening, or the records are dropped.
 */
#include "Models/UpdReader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

#include "Config/Settings.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/TextUtils.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/NumberText.h"
#include "Models/BiasRanges.h"
#include "Models/CodeBiasAdapter.h"
#include "Models/LeftOutLines.h"

namespace felmar {

namespace {

// Metres per second. File values in nanoseconds become metres as v / 1e9 * CLIGHT, so 10 ns is
// 2.99792458 m.
constexpr double CLIGHT = 299792458.0;

// Nothing but blanks and carriage returns (a tab is text).
bool blank_line(const std::string& line) { return line.find_first_not_of(" \r") == std::string::npos; }

// The row indexes the per-system frequency tables; -1 means that the satellite has no usable
// system and must not be used as an index.
int sys_row(const Deploy& d, int isat) {
    if (isat < 0 || isat >= MAXSAT || d.cprn_type[isat].empty()) return -1;
    return index_string(SYS, d.cprn_type[isat][0]);
}

// A line left out: said with its file and line (it once went to the trace
// file only, the biases of its satellite lost in silence).
void trace_short(const char* func, int line, const std::string& file, long lineNo, const std::string& text) {
    Logtrace::m_logTrace(4, "[%s,%d]: file = %s,line = %ld,%s,too few fields, line skipped\n", func, line,
                         file.c_str(), lineNo, text.c_str());
    Logtrace::m_logPrint("[%s,%d]:file = %s,line = %ld,too few fields or not numbers, line skipped: %s\n", func, line,
                         file.c_str(), lineNo, text.c_str());
}

// Slot of the first of the system's used frequencies that begins with name.
int used_slot(const Deploy& d, int row, const char* name) {
    size_t len = std::strlen(name);
    // Capped at 4 because the slot becomes the second index of sigval, which has four columns.
    int n = std::min(d.nfreq_used[row], 4);
    for (int k = 0; k < n; k++)
        if (std::strncmp(d.freq_used[row][k], name, len) == 0) return k;
    return -1;
}

// An unended last line that does not read: the file was cut inside it, and
// the records after it are lost. The run ends, naming it.
void cut_inside(const std::string& file, long lineNo, const std::string& text) {
    // Callers come here only when a line fails to parse and the stream is at its end. A complete
    // last line that merely lacks its newline parses and is kept.
    std::printf("***ERROR(m_readBiasUpd):file = %s,line = %ld,cut short: the file ends inside this line, its record "
                "unread: %s\n",
                file.c_str(), lineNo, text.c_str());
    // Flushed first, so that the message is out before the run ends.
    std::fflush(stdout);
    fatal_exit(1);
}

// A value no bias can be: the line is left out, and said.
void out_of_range(const std::string& file, long lineNo, const char* what, double v, double lo, double hi,
                  const char* unit, const std::string& text) {
    std::printf("***WARNING(m_readBiasUpd):file = %s,line = %ld,%s is %g, outside what it can be (%g to %g%s), line "
                "left out: %s\n",
                file.c_str(), lineNo, what, v, lo, hi, unit, text.c_str());
}

// A line's epoch: a day of the products' years and a second of it.
bool day_time(const std::string& file, long lineNo, int mjd, double sod, const std::string& text) {
    // The lower bound also keeps day 0 out of the records, which the readers rely on as the mark
    // of an empty record.
    if (mjd < 15000 || mjd > 99999) {
        out_of_range(file, lineNo, "its day (MJD)", mjd, 15000, 99999, "", text);
        return false;
    }
    if (!numtext::within(sod, 0.0, 86400.0)) {
        out_of_range(file, lineNo, "its second of day", sod, 0, 86400, " s", text);
        return false;
    }
    return true;
}

// The one line after a file about the lines it left out.
void said_left_out(const char* func, const std::string& file, const LeftOutLines& damaged) {
    if (damaged.count == 0) return;
    std::printf("***WARNING(%s):file = %s,%ld damaged lines left out (a field missing, not a number or outside what "
                "it can be), the first at line %ld\n",
                func, file.c_str(), damaged.count, damaged.first);
    std::fflush(stdout);
}

// A satellite comes once per epoch of a bias file: a twin is another
// satellite's line under its name, and neither can be told right.
class EpochTwins {
public:
    void check(const char* func, const std::string& file, long lineNo, const std::string& sat, int mjd, double sod) {
        // emplace leaves an existing entry alone, so on a repeat the iterator points at the
        // earlier line and its number can go into the message. The seconds are compared exactly,
        // which works because equal numbers in the text parse to equal doubles.
        auto [at, fresh] = m_seen.emplace(std::make_tuple(sat, mjd, sod), lineNo);
        if (fresh) return;
        std::printf("***ERROR(%s):file = %s,line = %ld,satellite %s twice in the epoch of MJD %d %.1f s (first at "
                    "line %ld): a record that comes once per epoch\n",
                    func, file.c_str(), lineNo, sat.c_str(), mjd, sod, at->second);
        std::fflush(stdout);
        fatal_exit(1);
    }

private:
    std::map<std::tuple<std::string, int, double>, long> m_seen;
};

bool open_failed(std::ifstream& in, const char* path) {
    if (!in.fail() && !in.bad()) return false;
    Logtrace::m_logTrace(4, "[%s,%d]: file = %s,can't open file to read!\n", "v_openUpd", __LINE__, path);
    Logtrace::m_logPrint("[%s,%d]:file = %s,can't open file to read!\n", "v_openUpd", __LINE__, path);
    return true;
}

void reopen(std::ifstream& in, const char* path) {
    if (in.is_open()) in.close();
    // Reading to the end leaves the end-of-file and fail bits set, and close does not clear them;
    // without this, the open test that follows could see the state of the previous file.
    in.clear();
    in.open(path);
}

}  // namespace

void upd_day_of_text(const std::string& text, int& year, int& doy) {
    // Takes the day number before the first colon, or the whole text when there is none. For a
    // text starting with 58849 this gives year 2020, day 1, and so a file name ending in 2020001.
    int mjd = std::atoi(text.substr(0, text.find(':')).c_str());
    mjd2doy(mjd, year, doy);
}

UpdBiasReader::~UpdBiasReader() {
    if (m_in.is_open()) m_in.close();
}

void UpdBiasReader::v_openUpd(std::string day) {
    int year = 0, doy = 0;
    upd_day_of_text(day, year, doy);
    char path[1024];
    std::snprintf(path, sizeof(path), "%s/bias_%04d%03d", settings().externaldir, year, doy);
    reopen(m_in, path);
    if (open_failed(m_in, path)) return;
    // Set before reading, because the messages about bad lines name the file through it.
    m_path = path;
    m_readBiasUpd();
    m_open = true;
}

void UpdBiasReader::v_closeUpd() {
    // Normally the file is closed already, since the read closes it when it is done.
    if (m_in.is_open()) m_in.close();
    m_open = false;
}

void UpdBiasReader::m_readBiasUpd() {
    const Deploy& d = settings();
    Upd_bias rec;
    rec.m_reset();
    // Stores the collected epoch and empties the record for the next one. The reset is part of the
    // step: without it, satellites absent from the next epoch would carry over their old values.
    auto flush = [&]() {
        if (m_adapter) m_adapter->v_inputBias(rec);
        rec.m_reset();
    };
    std::string line;
    long ln = 0;
    LeftOutLines damaged;
    EpochTwins twins;
    // The counter moves only after a successful read and before the blank-line test, so the
    // numbers in messages match the lines of the file.
    while (std::getline(m_in, line) && ++ln) {
        if (blank_line(line)) continue;
        int mjd = 0;
        double sod = 0.0, cb1 = 0.0, pd1 = 0.0, cb2 = 0.0, pd2 = 0.0;
        // MJD SOD SAT F1 (P+L): C1 CB1 PD1 F2 (P+L): C2 CB2 PD2, every
        // number whole ("1.2x" is none)
        numtext::Scanner w(line);
        std::string sat, f1, c1, f2, c2;
        // The chain takes the words strictly from left to right and stops at the first that fails.
        // The two words tested but not kept are the label columns, and the last test refuses a
        // line with anything after its final number.
        const bool read = w.integer_word(mjd) && w.real_word(sod) && !(sat = w.word()).empty() &&
                          !(f1 = w.word()).empty() && !w.word().empty() && !(c1 = w.word()).empty() &&
                          w.real_word(cb1) && w.real_word(pd1) && !(f2 = w.word()).empty() && !w.word().empty() &&
                          !(c2 = w.word()).empty() && w.real_word(cb2) && w.real_word(pd2) && w.word().empty();
        if (!read) {
            // the last line, unended: the file was cut inside it
            if (m_in.eof()) cut_inside(m_path, ln, line);
            trace_short("m_readBiasUpd", __LINE__, m_path, ln, line);
            damaged.add(ln);
            continue;
        }
        if (!day_time(m_path, ln, mjd, sod, line)) {
            damaged.add(ln);
            continue;
        }
        // The satellite name is not empty here, as the parse above requires it; its first letter
        // picks the limits for the system.
        const char sys = sat[0];
        const bias_range::Range code = bias_range::code_ns(sys), phase = bias_range::phase_ns(sys);
        // Each code bias is paired with its code name and each phase delay with its frequency
        // name, so that a message names the right signal. Limits and values are both still in
        // nanoseconds here.
        const struct {
            double v;
            const char* what;
            const std::string& sig;
            bias_range::Range r;
        } values[4] = {{cb1, "code bias", c1, code}, {pd1, "phase delay", f1, phase},
                       {cb2, "code bias", c2, code}, {pd2, "phase delay", f2, phase}};
        bool fits = true;
        // Once one value fails, the rest are not tested, so a line is reported and counted once.
        for (const auto& v : values)
            if (fits && !v.r.holds(v.v)) {
                out_of_range(m_path, ln, (v.what + std::string(" of ") + sat + " " + v.sig).c_str(), v.v, v.r.lo,
                             v.r.hi, " ns", line);
                fits = false;
            }
        if (!fits) {
            damaged.add(ln);
            continue;
        }
        // Comes after the range checks, so a line left out does not count as a first occurrence,
        // and before the satellite lookup, so satellites outside the configuration are held to the
        // rule as well.
        twins.check("m_readBiasUpd", m_path, ln, sat, mjd, sod);
        // A change of day or second closes the epoch being collected, so the lines of one epoch
        // must stand together: a file that returned to an earlier epoch would give a second record
        // for it.
        if (rec.mjd != 0 && (mjd != rec.mjd || sod != rec.sod)) flush();
        int isat = pointer_string(d.nprn, d.cprn, sat.c_str());
        int row = sys_row(d, isat);
        // Skipped before the epoch is set, so an epoch with no configured satellite leaves the day
        // at 0 and stores no record.
        if (isat < 0 || row < 0) continue;
        rec.mjd = mjd;
        rec.sod = sod;
        int k1 = used_slot(d, row, f1.c_str()), k2 = used_slot(d, row, f2.c_str());
        // A frequency that the system does not use has no slot, and its phase delay is dropped;
        // the code biases below are passed on either way. sigstd is not filled here and keeps its
        // no-value mark.
        if (k1 >= 0) rec.sigval[isat][k1] = pd1 / 1e9 * CLIGHT;
        if (k2 >= 0) rec.sigval[isat][k2] = pd2 / 1e9 * CLIGHT;
        CodeBiasAdapter* cb = CodeBiasAdapter::s_getInstance();
        // Code biases go straight to their own store line by line, without an epoch, and do not
        // wait for the flush.
        cb->m_inputCodeBias(sat.c_str(), c1.c_str(), cb1 / 1e9 * CLIGHT);
        cb->m_inputCodeBias(sat.c_str(), c2.c_str(), cb2 / 1e9 * CLIGHT);
    }
    // The last epoch has no following line to trigger its flush. The test keeps an empty record
    // out of the store when no line was taken.
    if (rec.mjd != 0) flush();
    said_left_out("m_readBiasUpd", m_path, damaged);
    m_in.close();
}

UpdCombReader::~UpdCombReader() {
    if (m_in.is_open()) m_in.close();
}

void UpdCombReader::v_openUpd(std::string day) {
    int year = 0, doy = 0;
    upd_day_of_text(day, year, doy);
    char path[1024];
    std::snprintf(path, sizeof(path), "%s/fcb_%04d%03d", settings().externaldir, year, doy);
    reopen(m_in, path);
    if (open_failed(m_in, path)) return;
    m_path = path;
    m_readBiasUpd();
    m_open = true;
}

void UpdCombReader::v_closeUpd() {
    if (m_in.is_open()) m_in.close();
    m_open = false;
}

void UpdCombReader::m_readBiasUpd() {
    const Deploy& d = settings();
    // The order is that of the value columns: index j links the name, the parsed value and the
    // record. The names are also the keys under which the store is asked, together with the source
    // "comb".
    static const char* kKinds[3] = {"ewl", "wl", "n1"};
    Upd_comb rec[3];
    auto flush = [&]() {
        // The three kinds always share one epoch and are stored and reset together, which is why
        // testing the first record alone is enough below.
        for (int j = 0; j < 3; j++) {
            if (m_adapter) m_adapter->v_inputComb("comb", kKinds[j], rec[j]);
            rec[j].m_reset();
        }
    };
    std::string line;
    long ln = 0;
    LeftOutLines damaged;
    EpochTwins twins;
    while (std::getline(m_in, line) && ++ln) {
        if (blank_line(line)) continue;
        int mjd = 0;
        double sod = 0.0, v[3] = {0.0, 0.0, 0.0};
        // MJD SOD SAT EWL: v WL: v NL: v, every number whole
        numtext::Scanner w(line);
        std::string sat;
        bool read = w.integer_word(mjd) && w.real_word(sod) && !(sat = w.word()).empty();
        // For each kind a label word is passed over and then its number read; after a failure the
        // loop stops and the line counts as unread.
        for (int j = 0; j < 3 && read; j++) read = !w.word().empty() && w.real_word(v[j]);
        read = read && w.word().empty();
        if (!read) {
            if (m_in.eof()) cut_inside(m_path, ln, line);
            trace_short("m_readBiasUpd", __LINE__, m_path, ln, line);
            damaged.add(ln);
            continue;
        }
        if (!day_time(m_path, ln, mjd, sod, line)) {
            damaged.add(ln);
            continue;
        }
        // a kind not estimated is written as the no-value mark
        bool fits = true;
        for (int j = 0; j < 3 && fits; j++)
            if (v[j] != UPD_NOVALUE && !bias_range::kFractionCycles.holds(v[j])) {
                out_of_range(m_path, ln, (std::string(kKinds[j]) + " fraction of " + sat).c_str(), v[j],
                             bias_range::kFractionCycles.lo, bias_range::kFractionCycles.hi, " cycles", line);
                fits = false;
            }
        if (!fits) {
            damaged.add(ln);
            continue;
        }
        twins.check("m_readBiasUpd", m_path, ln, sat, mjd, sod);
        if (rec[0].mjd != 0 && (mjd != rec[0].mjd || sod != rec[0].sod)) flush();
        int isat = pointer_string(d.nprn, d.cprn, sat.c_str());
        if (isat < 0) continue;
        for (int j = 0; j < 3; j++) {
            rec[j].mjd = mjd;
            rec[j].sod = sod;
            // The no-value mark is stored as it stands, so the store's satellite check reports
            // that kind as absent for this satellite.
            rec[j].combval[isat] = v[j];
        }
    }
    if (rec[0].mjd != 0) flush();
    said_left_out("m_readBiasUpd", m_path, damaged);
    m_in.close();
}

void UpdSnxwlReader::v_openUpd(std::string day) {
    int year = 0, doy = 0;
    upd_day_of_text(day, year, doy);
    char path[1024];
    std::snprintf(path, sizeof(path), "%s/snx_%04d%03d_%s", settings().externaldir, year, doy, m_name.c_str());
    // The file is read to its end before anything is stored, so a file cut short ends the run
    // without leaving part of its list in the store.
    Upd_comb rec = m_readUpd(path);
    if (m_adapter) m_adapter->v_inputComb("snx", m_name.c_str(), rec);
    m_open = true;
}

void UpdSnxwlReader::v_closeUpd() { m_open = false; }

// All accepted lines go into one record. A satellite listed with several validities keeps the
// value of the last such line, and the record's epoch is the start date of the last accepted line.
Upd_comb UpdSnxwlReader::m_readUpd(const char* path) {
    const Deploy& d = settings();
    Upd_comb rec;
    std::ifstream in(path);
    if (!in.is_open()) {
        Logtrace::m_logPrint("[%s,%d]:file = %s, can't open file for Upd Snxwl\n", "m_readUpd", __LINE__, path);
        return rec;
    }
    std::string line;
    bool found = false;
    long ln = 0;
    while (std::getline(in, line) && ++ln)
        if (line.find("+BIAS/SOLUTION") != std::string::npos) {
            found = true;
            break;
        }
    // The line after the block start is the column header.
    if (!found || !std::getline(in, line)) {
        std::printf("***ERROR(m_readUpd):file = %s,line = %ld,cut short: the file ends before its BIAS/SOLUTION "
                    "block%s\n",
                    path, ln, found ? " has its column header" : " (no +BIAS/SOLUTION line)");
        std::fflush(stdout);
        fatal_exit(1);
    }
    ++ln;
    // The end mark where the header should be means a block without entries; the record goes back
    // with no values.
    if (line.find("-BIAS/SOLUTION") != std::string::npos) return rec;
    bool ended = false;
    LeftOutLines damaged;
    std::map<std::string, long> seen;  // satellite and validity: its line
    const std::string file = path;
    while (std::getline(in, line) && ++ln) {
        if (line.find("-BIAS/SOLUTION") != std::string::npos) {
            ended = true;
            break;
        }
        // The satellite name is read from offset 11, so a line needs at least 12 characters to
        // have one.
        if (line.size() < 12) continue;
        char sat[64] = {0};
        if (std::sscanf(line.c_str() + 11, "%63s", sat) != 1) continue;
        int isat = pointer_string(d.nprn, d.cprn, sat);
        // Skipped before the rest is parsed, so a damaged line of a satellite outside the
        // configuration is neither reported nor counted.
        if (isat < 0) continue;
        int y0 = 0, d0 = 0, s0 = 0, y1 = 0, d1 = 0, s1 = 0, used = 0;
        double val = 0.0, sd = 0.0;
        // Reads start and end as year:day:second from offset 25, then passes over the next word,
        // and %n stores how many characters were used. Neither the skipped word nor %n counts in
        // the result, so a full match gives 6.
        int n = line.size() > 25 ? std::sscanf(line.c_str() + 25, "%d:%d:%d %d:%d:%d%*s%n", &y0, &d0, &s0, &y1, &d1,
                                                &s1, &used)
                                 : 0;
        // the value and its sigma whole ("0.1x" is none)
        numtext::Scanner w(n == 6 ? std::string_view(line).substr(25 + static_cast<size_t>(used)) : "");
        // The two numbers bring the count from 6 to 8, the only value accepted below; if either
        // fails, n stays 6 and the line is refused.
        if (n == 6 && w.real_word(val) && w.real_word(sd)) n = 8;
        // A start date that names no day would end the run in the calendar
        // functions: such a line is as unusable as a short one.
        bool leap = (y0 % 4 == 0 && y0 % 100 != 0) || y0 % 400 == 0;
        if (n != 8 || y0 < 1 || d0 < 1 || d0 > (leap ? 366 : 365)) {
            trace_short("m_readUpd", __LINE__, path, ln, line);
            damaged.add(ln);
            continue;
        }
        if (val != UPD_NOVALUE && !bias_range::kFractionCycles.holds(val)) {
            out_of_range(file, ln, (std::string("wide-lane fraction of ") + sat).c_str(), val,
                         bias_range::kFractionCycles.lo, bias_range::kFractionCycles.hi, " cycles", line);
            damaged.add(ln);
            continue;
        }
        // once per satellite and validity
        char key[128];
        // Built from the parsed numbers and not the text, so 2020:001:00000 and 2020:1:0 give the
        // same key. One satellite with two different validities is allowed.
        std::snprintf(key, sizeof key, "%s %d:%d:%d %d:%d:%d", sat, y0, d0, s0, y1, d1, s1);
        auto [at, fresh] = seen.emplace(key, ln);
        if (!fresh) {
            std::printf("***ERROR(m_readUpd):file = %s,line = %ld,satellite %s twice in the BIAS/SOLUTION block with "
                        "one validity (first at line %ld): a record that comes once\n",
                        path, ln, sat, at->second);
            std::fflush(stdout);
            fatal_exit(1);
        }
        rec.combval[isat] = val;
        rec.combstd[isat] = sd;
        int month = 0, dom = 0;
        // The day of the year goes through month and day to the day number: 2020, day 1 becomes 1
        // January and then 58849.
        yeardoy2monthday(y0, d0, month, dom);
        rec.mjd = md_julday(y0, month, dom);
        rec.sod = s0;
    }
    if (!ended) {
        // the satellites after the cut are lost: never a part of the list taken
        std::printf("***ERROR(m_readUpd):file = %s,line = %ld,cut short: the file ends inside its BIAS/SOLUTION "
                    "block (no -BIAS/SOLUTION line)\n",
                    path, ln);
        std::fflush(stdout);
        fatal_exit(1);
    }
    said_left_out("m_readUpd", file, damaged);
    return rec;
}

}  // namespace felmar
