/*
 * Reads differential code biases from three kinds of file and keeps them for look-up. CorrDCB_cor
 * sorts the lines of a bias file into validity windows per satellite and derives the pairs that
 * follow from others; m_updateCodeBias then splits these differences into one bias per signal and
 * puts them into the CodeBiasAdapter store. CorrC1P1 holds the table of one monthly block, and
 * CorrCodeDcb holds a value per satellite and column from daily files; neither writes to that
 * store. In all three readers a damaged line or value is left out and counted for one closing
 * warning, whereas a repeated record ends the run.
 */
#include "Models/CorrDCB.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "Config/Utils/Clock.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Log.h"
#include "Config/Utils/NumberText.h"
#include "Config/Utils/Patterns.h"
#include "Models/BiasRanges.h"
#include "Models/CodeBiasAdapter.h"
#include "Models/LeftOutLines.h"

namespace felmar {

CorrDCB_cor* CorrDCB_cor::m_Instance = nullptr;

CorrDCB_cor* CorrDCB_cor::s_instance() {
    if (!m_Instance) m_Instance = new CorrDCB_cor();
    return m_Instance;
}

namespace {

// The one warning after a file about its satellite lines that did not read.
void warn(const LeftOutLines& damaged, const char* file, const char* what) {
    if (damaged.count > 0)
        std::printf("***WARNING(m_readDcb):file = %s,%ld %s left out, the first at line %ld\n", file, damaged.count,
                    what, damaged.first);
}

// Position of the satellite in the configured list, or -1. The readers skip lines of satellites
// that are not configured, so damage in those lines is not counted.
int sat_slot(const Deploy& d, const std::string& id) {
    for (int i = 0; i < std::min(d.nprn, MAXSAT); i++)
        if (d.cprn[i] == id) return i;
    return -1;
}

// "2021:210:00000": the day of the year and day; 2147483647 for year 0 when open
bool epoch_day(const std::string& t, bool openEnd, int& mjd) {
    int y = 0, doy = 0, sec = 0, used = 0;
    // the whole field: "2021:2x0:00000" is no day 2
    if (std::sscanf(t.c_str(), "%d:%d:%d%n", &y, &doy, &sec, &used) != 3 || static_cast<size_t>(used) != t.size())
        return false;
    // Year 0 stands for an open end, so "0000:000:00000" gives the largest int. As a start it
    // falls through to the next test and is refused.
    if (y == 0 && openEnd) {
        mjd = INT_MAX;
        return true;
    }
    if (y < 1 || doy < 1 || doy > 366) return false;
    // The seconds field has to be present but is dropped: windows are kept in whole days.
    mjd = md_julday(y, 0, doy);
    return true;
}

// Adds one direction only, so callers link a to b and b to a in two calls. Without unique the list
// is not searched, which suits pairs already known to be new.
void add_link(std::map<std::string, std::vector<std::string>>& links, const std::string& a, const std::string& b,
              bool unique) {
    auto& l = links[a];
    if (!unique || std::find(l.begin(), l.end(), b) == l.end()) l.push_back(b);
}

}  // namespace

// A pair is stored one way round and read both ways: with "C1C-C1W" at 0.5, asking for C1W and C1C
// gives -0.5. out is not touched when neither key exists.
bool CorrDCB_cor::getDCBbyTag(std::map<std::string, double>& pairs, std::string a, std::string b, double& out) {
    auto it = pairs.find(a + "-" + b);
    if (it != pairs.end()) {
        out = it->second;
        return true;
    }
    it = pairs.find(b + "-" + a);
    if (it != pairs.end()) {
        out = -it->second;
        return true;
    }
    return false;
}

// Depth-first search for a chain of stored pairs from a to b, adding the signed steps. With
// C1C-C1W = 1.0 and C1W-C2W = 2.0, asking for C1C to C2W goes to the neighbour C1W, gets 2.0 from
// there and returns 3.0. The first chain found is taken, not the shortest.
bool CorrDCB_cor::iterate(std::map<std::string, double>& pairs, std::map<std::string, std::vector<std::string>> links,
                          std::vector<std::string>& visited, std::string a, std::string b, double& out) {
    if (getDCBbyTag(pairs, a, b, out)) return true;
    auto it = links.find(a);
    if (it == links.end()) return false;
    for (const std::string& n : it->second) {
        if (std::find(visited.begin(), visited.end(), n) != visited.end()) continue;
        // Marked before the descent and left marked after a failure, so each code is entered at
        // most once and a ring of pairs cannot recurse forever.
        visited.push_back(n);
        double x = 0.0;
        if (!iterate(pairs, links, visited, n, b, x)) continue;
        double an = 0.0;
        // The result needs no test: a link from a to n is made only together with a stored pair of
        // the two.
        getDCBbyTag(pairs, a, n, an);
        out = an + x;
        return true;
    }
    return false;
}

// Replaces the windows with those of the "corrDCB" file. A missing key ends the run, while a file
// that does not open is only reported.
void CorrDCB_cor::m_readDcb() {
    const Deploy& d = settings();
    auto key = d.file_table.find("corrDCB");
    if (key == d.file_table.end()) {
        std::printf("[%s,%d]:item = %s,,file_table not exist key item\n", "m_readDcb", __LINE__, "corrDCB");
        Logtrace::m_logTrace(1, "[%s,%d]: item = %s,,file_table not exist key item\n", "m_readDcb", __LINE__,
                             "corrDCB");
        fatal_exit(1);
    }
    const std::string path = key->second.substr(0, 1023);
    std::ifstream in(path);
    if (!in) {
        std::printf("***(ERROR):can't open file to read %s\n", path.c_str());
        return;
    }
    // Cleared only once the file is open, so a failed open leaves the pairs of the previous
    // reading in place.
    for (auto& w : windows) w.clear();
    std::string line;
    bool inBlock = false, ended = false;
    long ln = 0;  // lines read
    LeftOutLines damaged;
    // each satellite's pair of codes comes once per window: its first line
    std::map<std::string, long> seen;
    while (std::getline(in, line) && ++ln) {
        if (line.size() > 1023) line.resize(1023);
        if (!inBlock) {
            if (line.find("+BIAS/SOLUTION") == std::string::npos) continue;
            inBlock = true;
            if (std::getline(in, line)) ++ln;  // the column header
            continue;
        }
        if (line.find("-BIAS/SOLUTION") != std::string::npos) {
            ended = true;
            break;
        }
        // two-code lines of satellites only: OSB lines (one code) and
        // station lines do not describe a satellite's code difference
        if (line.size() < 15 || line.compare(1, 3, "DSB") != 0) continue;
        char prn[16] = {0};
        if (std::sscanf(line.c_str() + 11, "%15s", prn) != 1) continue;
        const int isat = sat_slot(d, prn);
        if (isat < 0) continue;
        if (line.size() > 24 && line.find_first_not_of(' ', 14) < 24) continue;  // a station field
        char c1[16], c2[16], t1[32], t2[32], unit[16], vs[32];
        double value = 0.0;
        // a line of the satellite's that does not read is left out, counted
        if (std::sscanf(line.c_str() + 14, "%15s %15s %31s %31s %15s %31s", c1, c2, t1, t2, unit, vs) != 6 ||
            !numtext::Scanner(vs).real_word(value)) {
            damaged.add(ln);
            continue;
        }
        int start = 0, end = 0;
        // Only the end may be open; a window needs a real start day because inquireDCB picks
        // windows by it.
        if (!epoch_day(t1, false, start) || !epoch_day(t2, true, end)) {
            damaged.add(ln);
            continue;
        }
        // a value no satellite's code difference can be
        const bias_range::Range range = bias_range::code_ns(prn[0]);
        // The unit is tested with the value because the range holds for nanoseconds only.
        if (!range.holds(value) || std::strcmp(unit, "ns") != 0) {
            std::printf("***WARNING(m_readDcb):file = %s,line = %ld,DSB %s-%s of %s is %s %s, outside what it can be "
                        "(%g to %g ns), line left out\n",
                        path.c_str(), ln, c1, c2, prn, vs, unit, range.lo, range.hi);
            damaged.add(ln);
            continue;
        }
        char wkey[32], pkey[40];
        // Days 210 to 211 of 2021 give the key "59424-59425". inquireDCB reads the start day back
        // out of this text, so the start must stay in front.
        std::snprintf(wkey, sizeof wkey, "%d-%d", start, end);
        std::snprintf(pkey, sizeof pkey, "%s-%s", c1, c2);
        // the pair written either way round is one record
        const std::string a = std::string(prn) + " " + wkey + " " + std::min<std::string>(c1, c2) + " " +
                              std::max<std::string>(c1, c2);
        // Lines left out above never get here, so a damaged line and a good one for the same pair
        // do not count as a repeat.
        auto [at, fresh] = seen.emplace(a, ln);
        if (!fresh) {
            std::printf("***ERROR(m_readDcb):file = %s,line = %ld,satellite %s's DSB %s-%s twice from %s to %s (first "
                        "at line %ld): a record that comes once per window\n",
                        path.c_str(), ln, prn, c1, c2, t1, t2, at->second);
            // Brings the message out of the buffer before the process ends.
            std::fflush(stdout);
            fatal_exit(1);
        }
        ShiftPairs& w = windows[isat][wkey];
        w.pairs.emplace(pkey, value);
        // Each code is listed once, in order of first appearance; the closure below runs over this
        // list.
        for (const char* c : {c1, c2})
            if (std::find(w.codes.begin(), w.codes.end(), c) == w.codes.end()) w.codes.push_back(c);
        add_link(w.links, c1, c2, false);
        add_link(w.links, c2, c1, false);
    }
    // Applies only once a block has begun. A file with no BIAS/SOLUTION block passes and leaves
    // every window list empty.
    if (inBlock && !ended) {
        // the satellites after the cut would go uncorrected
        std::printf("***ERROR(m_readDcb):file = %s,line = %ld,cut short: the file ends inside its BIAS/SOLUTION block "
                    "(no -BIAS/SOLUTION line)\n",
                    path.c_str(), ln);
        std::fflush(stdout);
        fatal_exit(1);
    }
    warn(damaged, path.c_str(), "satellite DSB lines damaged (a field missing, not a number or outside what it can be)");
    // closure: every two connected codes of a window get a direct entry
    for (int i = 0; i < std::min(d.nprn, MAXSAT); i++) {
        for (auto& [wk, w] : windows[i]) {
            // Takes each pair of codes once, x before y. Derived pairs go into pairs and links at
            // once, so later searches can use them as a single step. Codes with no chain between
            // them get no entry. After this inquireDCB needs only a direct look-up.
            for (size_t xi = 0; xi < w.codes.size(); xi++) {
                const std::string x = w.codes[xi];
                // Counts down from the last code to xi + 1: with three codes and xi = 0 it visits
                // 2, then 1.
                for (size_t yi = w.codes.size(); yi-- > xi + 1;) {
                    const std::string y = w.codes[yi];
                    double v = 0.0;
                    if (getDCBbyTag(w.pairs, x, y, v)) continue;
                    // Must start empty for each pair, or codes tried for the pair before would be
                    // closed to this one.
                    std::vector<std::string> visited;
                    if (!iterate(w.pairs, w.links, visited, x, y, v)) continue;
                    w.pairs[x + "-" + y] = v;
                    add_link(w.links, x, y, true);
                    add_link(w.links, y, x, true);
                }
            }
        }
    }
}

// Among the windows that hold the pair, takes the one whose start day is nearest to mjd; the end
// day plays no part. With starts 59424 and 59425 and mjd 59425 the distances are 1 and 0, so the
// second answers. At equal distance the window met first stays. out is 0 when nothing is found.
int CorrDCB_cor::inquireDCB(int mjd, double, int isat, const char* code1, const char* code2, double& out) {
    out = 0.0;
    // A code against itself differs by zero and counts as found, whatever the satellite.
    if (std::strstr(code1, code2)) return 1;
    if (isat < 0 || isat >= MAXSAT) return 0;
    int best = 900000;
    bool found = false;
    for (auto& [wk, w] : windows[isat]) {
        int start = 0, end = 0;
        if (std::sscanf(wk.c_str(), "%d-%d", &start, &end) < 1) continue;
        double v = 0.0;
        if (getDCBbyTag(w.pairs, code1, code2, v) && std::abs(mjd - start) < best) {
            out = v;
            best = std::abs(mjd - start);
            found = true;
        }
    }
    return found ? 1 : 0;
}

// The day comes from the settings, so the same call can give another value once cur_mjd moves on.
bool CorrDCB_cor::dcb(int isat, const std::string& a, const std::string& b, double& ns) {
    return inquireDCB(settings().cur_mjd, 0.0, isat, a.c_str(), b.c_str(), ns) == 1;
}

// Day 210 of 2021 gives "cbias_2021210.bia".
std::string CorrDCB_cor::s_listingName(int mjd) {
    int year = 0, doy = 0;
    mjd2doy(mjd, year, doy);
    char name[64];
    std::snprintf(name, sizeof name, "cbias_%04d%03d.bia", year, doy);
    return name;
}

void CorrDCB_cor::m_updateCodeBias() {
    using namespace dcb_detail;
    // the wall clock on the GPS scale
    const WallTime now = clock_now();
    const double gpsSec = double(now.sec) + 18.0;
    // 40587 is the Modified Julian Day of 1970-01-01, where the clock's seconds start. A clock of
    // 86390 s gives gpsSec 86408, so day 40588 and sod 8.
    const int day = static_cast<int>(std::floor(gpsSec / 86400.0)) + 40587;
    const double sod = gpsSec - (day - 40587) * 86400.0;
    // The left side is the time in seconds since the last reading; up to one day of it nothing is
    // done. It follows the wall clock, not the day being processed.
    if ((day - lastRead) * 86400.0 + sod <= 86400.0) return;
    // Set before the reading, so a file that does not open is also not tried again until more than
    // a day has gone by.
    lastRead = day + sod / 86400.0;
    const Deploy& d = settings();
    int year = 0, doy = 0;
    mjd2doy(d.cur_mjd, year, doy);
    m_readDcb();

    // One more signal hung on a known one: the bias of code is that of base plus the pair's
    // difference. base has to be one of the block's two main codes, or an entry placed before it,
    // because ns[base] would otherwise start as zero.
    struct Further {
        const char *pairA, *pairB, *code, *base;
    };
    // A main pair a-b, the frequency names fa and fb of its two signals, and the codes ca and cb
    // under which their biases are stored.
    struct Block {
        char letter;
        const char *a, *b, *fa, *fb, *ca, *cb;
        std::vector<Further> more;
    };
    // Galileo has two blocks, one for the X signals and one for the C and Q signals. Their codes
    // do not overlap, so when both main pairs exist neither block overwrites the other.
    static const std::vector<Block> kBlocks = {
        {'C', "C2I", "C6I", "L2", "L6", "2I", "6I",
         {{"C2I", "C7I", "7I", "2I"}, {"C2I", "C5X", "5X", "2I"}, {"C2I", "C5P", "5P", "2I"}}},
        {'E', "C1X", "C5X", "L1", "L5", "1X", "5X",
         {{"C1X", "C6X", "6X", "1X"}, {"C1X", "C7X", "7X", "1X"}, {"C1X", "C8X", "8X", "1X"}}},
        {'E', "C1C", "C5Q", "L1", "L5", "1C", "5Q",
         {{"C1C", "C6C", "6C", "1C"}, {"C1C", "C7Q", "7Q", "1C"}, {"C1C", "C8Q", "8Q", "1C"}}},
        {'G', "C1W", "C2W", "L1", "L2", "1W", "2W",
         {{"C1W", "C1C", "1C", "1W"}, {"C1W", "C1P", "1P", "1W"}, {"C2W", "C2L", "2L", "2W"},
          {"C2W", "C2S", "2S", "2W"}, {"C2W", "C2X", "2X", "2W"}, {"C2W", "C2P", "2P", "2W"},
          {"C1W", "C5X", "5X", "1W"}, {"C1W", "C5Q", "5Q", "1W"}}},
        {'J', "C1X", "C2X", "L1", "L2", "1X", "2X",
         {{"C1X", "C1C", "1C", "1X"}, {"C2X", "C2L", "2L", "2X"}, {"C1X", "C5X", "5X", "1X"},
          {"C1X", "C5Q", "5Q", "1X"}}},
        {'R', "C1P", "C2P", "L1", "L2", "1P", "2P", {{"C1P", "C1C", "1C", "1P"}, {"C2P", "C2C", "2C", "2P"}}},
    };
    CodeBiasAdapter* store = CodeBiasAdapter::s_getInstance();
    for (int i = 0; i < std::min(d.nprn, MAXSAT); i++) {
        if (d.cprn[i].empty()) continue;
        for (const Block& b : kBlocks) {
            if (b.letter != d.cprn[i][0]) continue;
            double D = 0.0;
            // Without the main pair nothing of the block can be separated, and values already in
            // the store for its codes stay as they are.
            if (!dcb(i, b.a, b.b, D)) continue;
            const double fa = freqbytp(i, b.fa), fb = freqbytp(i, b.fb);
            if (fa == 0.0 || fb == 0.0) continue;
            // One difference cannot give two biases, so a second condition is used: the
            // ionosphere-free combination of the two is zero, g * ca - cb = 0. With cb - ca = D
            // this gives the two values below. For GPS L1 and L2 g is about 1.647, so D = 1 ns
            // gives 1W about 1.546 ns and 2W about 2.546 ns.
            const double g = (fa / fb) * (fa / fb);
            std::map<std::string, double> ns = {{b.ca, D / (g - 1)}, {b.cb, g * D / (g - 1)}};
            for (const Further& f : b.more) {
                double x = 0.0;
                // Continues the example: with C1W-C5X at 0.5 ns, 5X becomes about 2.046 ns. A pair
                // that is missing just leaves its code out.
                if (dcb(i, f.pairA, f.pairB, x)) ns[f.code] = ns[f.base] + x;
            }
            // The store works in metres, so the nanoseconds are converted on the way in.
            for (auto& [code, v] : ns) store->m_inputCodeBias(d.cprn[i].c_str(), code.c_str(), ns2m(v));
        }
    }
    // the daily listing of the whole store
    const std::string listing = s_listingName(d.cur_mjd);
    const char* name = listing.c_str();
    Log& log = Logtrace::s_defaultlogger;
    // The heading is written only when the logger does not have the name yet.
    if (!log.m_lexist(name)) {
        log.m_openLog(name);
        auto key = d.file_table.find("corrDCB");
        log.m_wtMsg("@%s # UNIT : m\n", name);
        log.m_wtMsg("@%s # Observation Signal BIAS reading from %s generated by FELMAR PROGRAM\n", name,
                    key == d.file_table.end() ? "" : key->second.c_str());
    }
    // Lists a copy of the store, so the SSR thread is not held up while the lines are written.
    // Values that came from elsewhere than the bias file are listed too.
    for (auto& [sat, codes] : store->m_snapshot()) {
        std::string line = sat + " : ";
        char item[64];
        for (auto& [code, v] : codes) {
            std::snprintf(item, sizeof item, " [%s %8.3lf] ", code.c_str(), v);
            line += item;
        }
        log.m_wtMsg("@%s %s\n", name, line.c_str());
    }
    log.m_closeLog(name);
}

// ---- the monthly C1-P1 table ----

CorrC1P1::CorrC1P1() {
    // Marks a slot without a value. It lies far outside the range accepted in m_srch, so a value
    // read from the file cannot be mistaken for it.
    for (double& v : m_table) v = -990000000.0;
}

CorrC1P1* CorrC1P1::s_getInstance() {
    static CorrC1P1* one = new CorrC1P1();
    return one;
}

// Goes through the monthly blocks in file order, loading each dated one over the last, until one
// reaches mjd. If none does, the last dated block read stays. The search therefore counts on
// blocks in ascending order of date.
void CorrC1P1::m_srch(int mjd) {
    static const int kLen[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int y = 0, doy = 0, mo = 0, dom = 0;
    mjd2doy(mjd, y, doy);
    yeardoy2monthday(y, doy, mo, dom);
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // Length of the month that holds mjd, not of the block's month: 29 for February of a leap year
    // such as 2024, 28 in 2023.
    const int mlen = mo == 2 && leap ? 29 : kLen[(mo - 1 + 12) % 12];
    const Deploy& d = settings();
    auto key = d.file_table.find("corrp1c1");
    if (key == d.file_table.end()) {
        Logtrace::m_logTrace(4, "[%s,%d]: item = %s,,file_table not exist key item\n", "m_srch", __LINE__,
                             "corrp1c1");
        std::printf("***ERROR(readCommFil):file_table not exist corrp1c1 item \n");
        fatal_exit(1);
    }
    std::ifstream in(key->second);
    if (!in) {
        Logtrace::m_logTrace(4, "[%s,%d]: file = %s,cna't open corrc1p1 file\n", "m_srch", __LINE__,
                             key->second.c_str());
        std::printf("***ERROR(readCommFil):open corrc1p1 file%serror!\n", key->second.c_str());
        return;
    }
    const char* file = key->second.c_str();
    std::string line;
    long ln = 0;
    LeftOutLines damaged;
    std::map<int, long> months;  // each month's block: its line
    const bias_range::Range range = bias_range::code_ns('G');
    bool chosen = false;
    while (std::getline(in, line) && ++ln) {
        if (line.size() < 3 || line.compare(0, 3, " h ") != 0) continue;
        int by = 0, bm = 0, bd = 0;
        if (std::sscanf(line.c_str() + 2, "%d %d %d", &by, &bm, &bd) != 3) continue;
        // an impossible year would overflow the day arithmetic
        const bool dated = by >= 1900 && by <= 2200 && bm >= 1 && bm <= 12 && bd >= 1 && bd <= 31;
        const int at = dated ? md_julday(by, bm, bd) : 0;
        if (chosen) {
            // past the month taken: only its twin matters
            if (dated && at == m_loaded) {
                std::printf("***ERROR(m_srch):file = %s,line = %ld,the C1-P1 block of %d %d %d twice (first at line "
                            "%ld): a block that comes once per month\n",
                            file, ln, by, bm, bd, months[at]);
                std::fflush(stdout);
                fatal_exit(1);
            }
            continue;
        }
        const long head = ln;
        int l = 0;
        bool unended = false;  // the last line read ends the file without its line end
        // The count is tested before getline, so a full block does not swallow the line after it,
        // which may be the next block's head.
        for (; l < 8 && std::getline(in, line) && ++ln; l++) {
            // Set when the line stopped at the end of the file instead of at a line end, so it may
            // be incomplete. If the file stops inside the fourth line, l is 4 and the message
            // below reports 3 whole lines.
            unended = in.eof();
            if (line.size() > 1024) line.resize(1024);
            // Fortran writes exponents with D: "0.5D+00" becomes "0.5e+00", which the scanner can
            // read.
            for (char& c : line)
                if (c == 'D' || c == 'd') c = 'e';
            // five values, each a whole number a C1-P1 bias can be; one
            // that is not is no value, never the month before's
            bool whole = true;
            size_t p = 17;
            // Each value ends at a comma, the fifth one too. Value k of line l goes to slot l * 5
            // + k, so the fourth value of the third line is slot 13.
            for (int k = 0; k < 5; k++) {
                double& slot = m_table[l * 5 + k];
                slot = -990000000.0;
                const size_t comma = p < line.size() ? line.find(',', p) : std::string::npos;
                double v = 0.0;
                numtext::Scanner w(comma == std::string::npos ? std::string_view() :
                                                                std::string_view(line).substr(p, comma - p));
                // The second word test refuses a field with anything behind its number, such as
                // "1.2 3".
                if (comma == std::string::npos || !w.real_word(v) || !w.word().empty() || !range.holds(v)) {
                    whole = false;
                    if (comma == std::string::npos) break;
                } else {
                    slot = v;
                }
                p = comma + 1;
            }
            if (!whole) damaged.add(ln);
        }
        if (l < 8) {
            std::printf("***ERROR(m_srch):file = %s,line = %ld,cut short: the file ends inside the C1-P1 block of line "
                        "%ld, after %d of its 8 lines\n",
                        file, ln, head, l - (unended ? 1 : 0));
            std::fflush(stdout);
            fatal_exit(1);
        }
        if (!dated) continue;
        // Finds a repeat among the blocks up to the one taken; a later twin of that one is found
        // by the test at the top of the loop.
        auto [first, fresh] = months.emplace(at, head);
        if (!fresh) {
            std::printf("***ERROR(m_srch):file = %s,line = %ld,the C1-P1 block of %d %d %d twice (first at line %ld): "
                        "a block that comes once per month\n",
                        file, head, by, bm, bd, first->second);
            std::fflush(stdout);
            fatal_exit(1);
        }
        m_loaded = at;
        // For mjd 59425, in a month of 31 days, a block dated 59366 reaches only 59397 and the
        // search goes on, while one dated 59396 reaches 59427 and is taken.
        if (m_loaded + mlen >= mjd) chosen = true;
    }
    warn(damaged, file, "C1-P1 lines damaged (a value missing, not a number or outside what it can be)");
}

// ---- the daily P1-C1 / P2-C2 files ----

CorrCodeDcb::CorrCodeDcb() {
    // 999.0 marks an entry without a value. The widest accepted range ends at 200 ns, so no value
    // read can equal it.
    for (auto& row : m_table)
        for (double& v : row) v = 999.0;
}

CorrCodeDcb* CorrCodeDcb::s_getInstance() {
    static CorrCodeDcb* one = new CorrCodeDcb();
    return one;
}

// Fills one column of the table from a file. False means only that the file did not open; lines
// left out still give true.
bool CorrCodeDcb::m_readDcb(const char* file, int column) {
    std::ifstream in(file);
    if (!in) return false;
    const Deploy& d = settings();
    std::string line;
    long ln = 0;
    LeftOutLines damaged;
    long first[MAXSAT] = {0};  // each satellite's line: it comes once
    while (std::getline(in, line) && ++ln) {
        if (line.size() < 3) continue;
        // Headings and other text drop out here, as their first three characters name no
        // configured satellite.
        const int isat = sat_slot(d, line.substr(0, 3));
        if (isat < 0) continue;
        // the satellite's value: a line of it that does not give one is
        // left out, counted
        numtext::Scanner words(line);
        // Steps over the satellite's name, so that the next word read is its value.
        words.word();
        double v = 0.0;
        if (!words.real_word(v)) {
            damaged.add(ln);
            continue;
        }
        const bias_range::Range range = bias_range::code_ns(line[0]);
        if (!range.holds(v)) {
            std::printf("***WARNING(m_readDcb):file = %s,line = %ld,DCB of %s is %g, outside what it can be (%g to %g "
                        "ns), line left out\n",
                        file, ln, line.substr(0, 3).c_str(), v, range.lo, range.hi);
            damaged.add(ln);
            continue;
        }
        // Line numbers start at 1, so 0 means not seen yet. Only accepted lines are noted, so a
        // damaged line next to a good one is not taken for a repeat.
        if (first[isat] != 0) {
            std::printf("***ERROR(m_readDcb):file = %s,line = %ld,satellite %s twice (first at line %ld): a record "
                        "that comes once per file\n",
                        file, ln, line.substr(0, 3).c_str(), first[isat]);
            std::fflush(stdout);
            fatal_exit(1);
        }
        first[isat] = ln;
        m_table[isat][column] = v;
    }
    warn(damaged, file, "satellite lines damaged (the value missing, not a number or outside what it can be)");
    return true;
}

void CorrCodeDcb::m_openDcb(int mjd, double sod) {
    // -1 stands for nothing loaded yet and is tested first, so that timdif is not asked about such
    // an epoch. Otherwise the table is kept until the epoch is more than 300 s past the one
    // loaded.
    if (m_loadedMjd != -1 && timdif(mjd, sod, m_loadedMjd, m_loadedSod) <= 300.0) return;
    int y, mo, dd, h, mi;
    double sec;
    mjd2date(mjd, sod, y, mo, dd, h, mi, sec);
    const Deploy& d = settings();
    struct Kind {
        const char* keys;
        int column;
    };
    // P1-C1 values go to column 0 and P2-C2 values to column 1, each from its own file.
    for (const Kind& k : {Kind{"TYPE=P1C1:CEN=COD", 0}, Kind{"TYPE=P2C2:CEN=COD", 1}}) {
        char name[1024] = {0}, path[2048];
        Patterns::s_getInstance()->m_getPatternName(0, "dcb", k.keys, y, mo, dd, h, name);
        std::snprintf(path, sizeof path, "%s/%s", d.externaldir, name);
        // A file that is not there is passed over in silence, and the other kind is still read.
        if (std::ifstream(path)) m_readDcb(path, k.column);
    }
    // Noted even when neither file was found, so the next try also waits for the 300 s.
    m_loadedMjd = mjd;
    m_loadedSod = sod;
}

bool CorrCodeDcb::m_getCodeDcb(int isat, int column, double& out) const {
    // An exact comparison is enough because the mark is stored and tested as the same constant.
    // m_openDcb fills columns 0 and 1, so 2 and 3 pass the range test but give false while they
    // hold the mark.
    if (isat < 0 || isat >= MAXSAT || column < 0 || column > 3 || m_table[isat][column] == 999.0) return false;
    out = m_table[isat][column];
    return true;
}

}  // namespace felmar
