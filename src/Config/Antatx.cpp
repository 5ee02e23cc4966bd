#include "Config/Antatx.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "Config/Settings.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/NumberText.h"
#include "Config/Utils/TextUtils.h"

using felmar::Logtrace;

namespace {

const char kSystems[] = "GRECBJS";

// What an antenna's calibration can be (mm), from the spread of real files
// with room, so that a value four times that of its neighbours fails:
// receivers north and east within 9, up 10 to 459, the ups of one antenna's
// frequencies within 61 of each other (allowed 80), patterns -22 to 29 with neighbours
// within 17; satellites north and east within 600, up 600 to 3315,
// patterns -10 to 41 with neighbours within 10.
struct AtxRange {
    double ne, uplo, uphi;  // offsets
    double upSpread;        // of the ups of one entry's frequencies (0: not checked)
    double pcv, step;       // pattern values and neighbours along a row
    double metres;          // an entry's largest offset below it: the offsets are metres, not millimetres
};
constexpr AtxRange kReceiverRange{50.0, -100.0, 700.0, 80.0, 60.0, 40.0, 1.0};
constexpr AtxRange kSatelliteRange{1500.0, -500.0, 5000.0, 0.0, 100.0, 40.0, 5.0};
// The north and east offsets of one receiver antenna's frequencies lie within
// 10.04 mm of each other in real files: 15 leaves room and refuses one in
// another unit (0.02 written as 20).
constexpr double kReceiverNeSpread = 15.0;
constexpr double kR2D = 57.29577951308232;

// A refusal goes to the trace log and the console alike.
void vsay(const char* fn, int line, const char* fmt, va_list ap) {
    char msg[2048];
    std::vsnprintf(msg, sizeof(msg), fmt, ap);
    Logtrace::m_logTrace(4, "[%s,%d]: %s", fn, line, msg);
    Logtrace::m_logPrint("[%s,%d]:%s", fn, line, msg);
}

void say_both(const char* fn, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void say_both(const char* fn, int line, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsay(fn, line, fmt, ap);
    va_end(ap);
}

// A line left out is said once per file and line, however often the file is read.
void say_once(const char* fn, int line, const char* file, long at, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
void say_once(const char* fn, int line, const char* file, long at, const char* fmt, ...) {
    static std::set<std::string> said;
    if (!said.insert(std::string(file) + ":" + std::to_string(at)).second) return;
    va_list ap;
    va_start(ap, fmt);
    vsay(fn, line, fmt, ap);
    va_end(ap);
}

bool contains(const std::string& s, const char* key) { return s.find(key) != std::string::npos; }

bool blank(const char* s) {
    for (; *s; ++s)
        if (*s != ' ') return false;
    return true;
}

const std::string* table_entry(const char* key) {
    const auto& ft = felmar::settings().file_table;
    auto it = ft.find(key);
    return it == ft.end() ? nullptr : &it->second;
}

// Frequency name of an ANTEX code on a "START OF FREQUENCY" line; nullptr
// for a code the engine does not use.
const char* freq_name(const std::string& line) {
    static const struct {
        const char* a;
        const char* b;
        const char* name;
    } codes[] = {
        {"G01", nullptr, "L1"}, {"G02", nullptr, "L2"}, {"G05", nullptr, "L5"}, {"R01", nullptr, "L1"},
        {"R02", nullptr, "L2"}, {"E01", nullptr, "L1"}, {"E05", nullptr, "L5"}, {"E06", nullptr, "L6"},
        {"E07", nullptr, "L7"}, {"E08", nullptr, "L8"}, {"B02", "C02", "L2"},   {"B07", "C07", "L7"},
        {"B06", "C06", "L6"},   {"B01", "C01", "L1"},   {"B05", "C05", "L5"},   {"B08", "C08", "L8"},
        {"J01", nullptr, "L1"}, {"J02", nullptr, "L2"}, {"J05", nullptr, "L5"}, {"J06", nullptr, "L6"},
    };
    for (const auto& c : codes)
        if (contains(line, c.a) || (c.b && contains(line, c.b))) return c.name;
    return nullptr;
}

// Whether a code of a START OF FREQUENCY line names a frequency of its
// system, for the systems the engine uses (the codes of the ANTEX format,
// those the engine skips too); the codes of other systems are skipped.
bool is_antex_frequency(const std::string& code) {
    static const char* const known[] = {"G01", "G02", "G05", "R01", "R02", "R03", "R04", "R06", "E01",
                                        "E05", "E06", "E07", "E08", "C01", "C02", "C05", "C06", "C07",
                                        "C08", "J01", "J02", "J05", "J06"};
    if (code.empty() || !std::strchr("GRECJ", code[0])) return true;
    for (const char* k : known)
        if (code == k) return true;
    return false;
}

// Whether the SVN field (columns 41-44, such as "G063") of a satellite's
// "TYPE / SERIAL NO" line names SVN number svn of system letter sys.
bool svn_matches(const std::string& line, char sys, int svn) {
    if (line.size() < 41) return false;
    std::string f = line.substr(40, std::min<size_t>(4, line.size() - 40));
    f.erase(f.find_last_not_of(' ') + 1);
    f.erase(0, f.find_first_not_of(' '));
    if (f.empty()) return false;
    if (std::isalpha(static_cast<unsigned char>(f[0]))) {
        if (f[0] != sys) return false;
        f.erase(0, 1);
    }
    if (f.empty() || f.find_first_not_of("0123456789") != std::string::npos) return false;
    return std::atoi(f.c_str()) == svn;
}

// The first n values of an entry line (its first 60 columns; the label
// follows): each a whole number, none missing.
bool entry_values(const std::string& line, int n, double* v) {
    return felmar::numtext::Scanner(std::string_view(line).substr(0, 60)).real_words(v, n);
}

// MJD with day fraction of a "%d%d%d%d%d%lf" date line; not a number when
// the date does not read (a validity taken as the start of time would pick
// another entry).
double read_epoch(const std::string& line) {
    using felmar::numtext::whole_within;
    double v[6];
    int y = 0, m = 0, d = 0, h = 0, mi = 0;
    if (!entry_values(line, 6, v) || !whole_within(v[0], 1900, 2200, y) || !whole_within(v[1], 1, 12, m) ||
        !whole_within(v[2], 1, 31, d) || !whole_within(v[3], 0, 23, h) || !whole_within(v[4], 0, 59, mi) ||
        !felmar::numtext::within(v[5], 0.0, 60.0))
        return std::nan("");
    return felmar::md_julday(y, m, d) + h / 24.0 + mi / 1440.0 + v[5] / 86400.0;
}

// The same for the fixed fields of the satellite information file.
double date_mjd(int y, int m, int d, int h, int mi, int s) {
    return felmar::md_julday(y, m, d) + h / 24.0 + mi / 1440.0 + s / 86400.0;
}

// Whether a validity window of the satellite information file holds mjd: t is its start
// (Y M D h m s) and end, an end year 0 leaving it open; an impossible date holds nothing.
bool window_holds(const int (&t)[12], double mjd) {
    if (t[0] <= 0 || t[1] < 1 || t[1] > 12 || t[2] < 1 || t[2] > 31) return false;
    double from = date_mjd(t[0], t[1], t[2], t[3], t[4], t[5]);
    double until = mjd + 1.0;
    if (t[6] != 0) {
        if (t[7] < 1 || t[7] > 12 || t[8] < 1 || t[8] > 31) return false;
        until = date_mjd(t[6], t[7], t[8], t[9], t[10], t[11]);
    }
    return from < mjd && mjd < until;
}

// Reads one line; false at the end of the file.
bool next_line(std::ifstream& in, std::string& line) {
    const bool first = in.tellg() == std::streampos(0);
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // an editor's byte-order mark before the first line is no part of its text
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    return true;
}

// The F8.2 value of a pcv grid row at column at (0-based): one number and
// blanks; false for a blank field, one past the line's end or other text.
bool pcv_value(const std::string& line, size_t at, double& v) {
    if (at >= line.size()) return false;
    const char* b = line.data() + at;
    const char* e = line.data() + std::min(line.size(), at + 8);
    const char* end = felmar::numtext::read_double(b, e, v);
    return end && std::isfinite(v) && felmar::numtext::skip_blanks(end, e) == e;
}


// The structure of every entry of the file, also those the run does not
// read: a line given twice or lost in one is a record twice, taken in
// silence by whichever reader later reads that entry. Empty when whole,
// else the damaged line and why.
std::string structure_fault(std::ifstream& in) {
    std::string line, why;
    long n = 0, entry = 0, block = 0, neu = 0, rows = 0, daziAt = 0;
    double dazi = 0.0;
    std::map<std::string, long> heads;
    // the header's value lines: a second with other values would replace the first in silence
    std::map<std::string, std::pair<long, std::string>> header;
    bool inHeader = true;
    char b[256];
    auto say = [&](const char* fmt, auto... a) {
        std::snprintf(b, sizeof b, fmt, a...);
        return std::string(b);
    };
    while (next_line(in, line)) {
        ++n;
        std::string label = line.size() > 60 ? line.substr(60) : std::string();
        label.erase(label.find_last_not_of(' ') + 1);
        if (inHeader) {
            if (label == "END OF HEADER" || label == "START OF ANTENNA") inHeader = false;
            if (label == "ANTEX VERSION / SYST" || label == "PCV TYPE / REFANT") {
                auto [it, fresh] = header.emplace(label, std::make_pair(n, line.substr(0, 60)));
                if (!fresh && it->second.second != line.substr(0, 60))
                    return say("line %ld: the header line %s a second time with other values (first at line %ld)", n,
                               label.c_str(), it->second.first);
            }
        }
        if (label == "START OF ANTENNA") {
            if (entry) return say("line %ld: START OF ANTENNA inside the entry of line %ld (no END OF ANTENNA)", n, entry);
            entry = n;
            heads.clear();
            dazi = 0.0;
            daziAt = 0;
        } else if (!entry) {
            continue;
        } else if (label == "END OF ANTENNA") {
            if (block) return say("line %ld: END OF ANTENNA inside the frequency block of line %ld", n, block);
            entry = 0;
        } else if (label == "START OF FREQUENCY" || label == "START OF FREQ RMS") {
            if (block) return say("line %ld: a frequency block starts inside the block of line %ld", n, block);
            block = n;
            neu = rows = 0;
        } else if (label == "END OF FREQUENCY" || label == "END OF FREQ RMS") {
            if (!block) return say("line %ld: %s outside a frequency block", n, label.c_str());
            // more rows than the grid has: one given twice (fewer, in a block
            // the run reads, its reader refuses; in one it skips they are harmless)
            const long want = dazi > 0.0 && dazi < 360.0 ? static_cast<long>(360.0 / dazi) + 2 : 1;
            if (rows > want)
                return say("line %ld: the frequency block of line %ld holds %ld pattern rows, its DAZI (line %ld) "
                           "gives %ld: a row given twice", n, block, rows, daziAt ? daziAt : entry, want);
            block = 0;
        } else if (block) {
            if (label == "NORTH / EAST / UP") {
                if (neu) return say("line %ld: NORTH / EAST / UP a second time in the frequency block of line %ld "
                                    "(first at line %ld)", n, block, neu);
                neu = n;
            } else if (label != "COMMENT") {
                // after NOAZI the rows run in azimuth steps of DAZI from 0: a row given twice or
                // lost stands where another azimuth does
                if (++rows >= 2 && dazi > 0.0) {
                    double az = 0.0;
                    const double want_az = (rows - 2) * dazi;
                    if (!felmar::numtext::Scanner(std::string_view(line).substr(0, 8)).real_word(az) ||
                        std::fabs(az - want_az) > 1e-6)
                        return say("line %ld: a pattern row of the frequency block of line %ld stands where the row "
                                   "of azimuth %g does (DAZI %g, line %ld): a row given twice or lost", n, block,
                                   want_az, dazi, daziAt);
                }
            }
        } else if (label == "NORTH / EAST / UP") {
            // offsets stand in a frequency block: one outside any is a block's start or end out of place
            return say("line %ld: NORTH / EAST / UP outside a frequency block of the antenna entry of line %ld", n,
                       entry);
        } else {
            for (const char* once : {"TYPE / SERIAL NO", "METH / BY / # / DATE", "DAZI", "ZEN1 / ZEN2 / DZEN",
                                     "# OF FREQUENCIES", "VALID FROM", "VALID UNTIL", "SINEX CODE"}) {
                if (label != once) continue;
                auto [it, fresh] = heads.emplace(once, n);
                if (!fresh)
                    return say("line %ld: %s a second time in the antenna entry of line %ld (first at line %ld)", n,
                               once, entry, it->second);
                if (label == "DAZI") {
                    daziAt = n;
                    felmar::numtext::Scanner(std::string_view(line).substr(0, 60)).real_word(dazi);
                }
            }
        }
    }
    return why;
}

// The earlier reader's table: one system per block, by the code's letter.
// BDS "01" is L2 when C has L2 configured, else L1. False for other codes.
bool old_freq(const std::string& line, const int nfq[Antatx::kSys], const char fqs[Antatx::kSys][Antatx::kSlots][4],
              int* sys, const char** name) {
    struct Code {
        const char *a, *b;
        int sys;
        const char* name;
    };
    static const Code table[] = {{"G01", nullptr, 0, "L1"}, {"G02", nullptr, 0, "L2"}, {"G05", nullptr, 0, "L5"},
                                 {"R01", nullptr, 1, "L1"}, {"R02", nullptr, 1, "L2"}, {"E01", nullptr, 2, "L1"},
                                 {"E5a", nullptr, 2, "L5"}, {"E5b", nullptr, 2, "L7"}, {"E05", nullptr, 2, "L8"},
                                 {"E06", nullptr, 2, "L6"}, {"B01", "C01", 3, nullptr}, {"B02", "C02", 3, "L7"},
                                 {"B03", "C03", 3, "L6"},   {"J01", nullptr, 5, "L1"}, {"J02", nullptr, 5, "L2"},
                                 {"J05", nullptr, 5, "L5"}, {"J06", nullptr, 5, "L6"}};
    for (const Code& c : table) {
        if (!contains(line, c.a) && !(c.b && contains(line, c.b))) continue;
        *sys = c.sys;
        *name = c.name;
        if (!*name) *name = felmar::pointer_charstr(nfq[3], 4, &fqs[3][0][0], "L2") >= 0 ? "L2" : "L1";
        return true;
    }
    return false;
}
}  // namespace

int AntSatellites::systemOf(const char* id) const {
    for (size_t i = 0; i < cprn.size() && i < sat.size(); ++i) {
        if (cprn[i] == id) {
            if (sat[i].empty()) return -1;
            return felmar::index_string(kSystems, sat[i][0]);
        }
    }
    return -1;
}

int AntSatellites::svnOf(const char* id) const {
    for (size_t i = 0; i < cprn.size() && i < svn.size(); ++i) {
        if (cprn[i] != id) continue;
        const std::string& v = svn[i];
        if (v.empty() || v.find_first_not_of("0123456789 ") != std::string::npos) return 0;
        return std::atoi(v.c_str());
    }
    return 0;
}

namespace {

constexpr size_t kGridBytes = sizeof(Antatx::PcvGrid::Slots) * Antatx::kSys;

// Anonymous pages read as zero and take memory only when written.
Antatx::PcvGrid::Slots* map_grid() {
    void* p = mmap(nullptr, kGridBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<Antatx::PcvGrid::Slots*>(p);
}

bool all_zero_bytes(const void* p, size_t n) {
    static const unsigned char zeros[4096] = {};
    const auto* b = static_cast<const unsigned char*>(p);
    for (; n > sizeof zeros; n -= sizeof zeros, b += sizeof zeros)
        if (std::memcmp(b, zeros, sizeof zeros) != 0) return false;
    return std::memcmp(b, zeros, n) == 0;
}

// Copies the pages of from that hold a value; the others stay zero in to.
void copy_written(const Antatx::PcvGrid::Slots* from, Antatx::PcvGrid::Slots* to) {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const auto* src = reinterpret_cast<const unsigned char*>(from);
    auto* dst = reinterpret_cast<unsigned char*>(to);
    for (size_t at = 0; at < kGridBytes; at += page) {
        const size_t n = std::min(page, kGridBytes - at);
        if (!all_zero_bytes(src + at, n)) std::memcpy(dst + at, src + at, n);
    }
}

// One slot's grid into another; rows zero in both are left untouched.
void copy_slot(const double (&from)[Antatx::kRows][Antatx::kCols], double (&to)[Antatx::kRows][Antatx::kCols]) {
    for (int r = 0; r < Antatx::kRows; ++r)
        if (!all_zero_bytes(from[r], sizeof(from[r])) || !all_zero_bytes(to[r], sizeof(to[r])))
            std::memcpy(to[r], from[r], sizeof(to[r]));
}

}  // namespace

Antatx::PcvGrid::PcvGrid(const PcvGrid& other) {
    if (!other.m_data) return;
    m_data = map_grid();
    copy_written(other.m_data, m_data);
}

Antatx::PcvGrid::PcvGrid(PcvGrid&& other) noexcept : m_data(other.m_data) { other.m_data = nullptr; }

Antatx::PcvGrid& Antatx::PcvGrid::operator=(const PcvGrid& other) {
    if (this != &other) {
        PcvGrid copy(other);
        std::swap(m_data, copy.m_data);
    }
    return *this;
}

Antatx::PcvGrid& Antatx::PcvGrid::operator=(PcvGrid&& other) noexcept {
    std::swap(m_data, other.m_data);
    return *this;
}

Antatx::PcvGrid::~PcvGrid() { clear(); }

void Antatx::PcvGrid::clear() {
    if (m_data) munmap(m_data, kGridBytes);
    m_data = nullptr;
}

Antatx::PcvGrid::Slots& Antatx::PcvGrid::operator[](int sys) {
    if (!m_data) m_data = map_grid();
    return m_data[sys];
}

const Antatx::PcvGrid::Slots& Antatx::PcvGrid::operator[](int sys) const {
    static Slots zeros;  // never written
    return m_data ? m_data[sys] : zeros;
}

Antatx::Antatx() { m_resetMem(); }

Antatx::~Antatx() {}

int Antatx::m_resetMem() {
    nfreq = 0;
    notfound = false;
    std::memset(freq, 0, sizeof(freq));
    std::memset(antype, 0, sizeof(antype));
    std::memset(antnum, 0, sizeof(antnum));
    zen1 = zen2 = dzen = 0.0;
    dazi = 0.0;
    std::memset(pco, 0, sizeof(pco));
    pcv.clear();
    return 0;
}

void Antatx::isys_byttype(std::string& line, const char* anum, int* isys1, int* isys2,
                          const AntSatellites& sats) const {
    *isys1 = -1;
    *isys2 = -1;
    if (anum && anum[0] != '\0') {
        *isys1 = sats.systemOf(anum);
        return;
    }
    auto any = [&](std::initializer_list<const char*> keys) {
        for (const char* k : keys)
            if (contains(line, k)) return true;
        return false;
    };
    if (any({"G01", "G02", "G05"})) *isys1 = 0;
    if (any({"R01", "R02"})) *isys1 = 1;
    if (any({"E01", "E05", "E06", "E07", "E08"})) *isys1 = 2;
    if (any({"C02", "C07", "C06", "C01", "C05", "C08"}) || any({"B02", "B07", "B06", "B01", "B05", "B08"})) {
        *isys1 = 3;
        *isys2 = 4;
    }
    if (any({"J01", "J02", "J05", "J06"})) {
        *isys1 = 5;
        *isys2 = -1;
    }
}

int Antatx::m_rdatx(const int nfq[kSys], const char fqs[kSys][kSlots][4], double start, double end,
                    const AntSatellites& sats) {
    return rdatx(false, nfq, fqs, start, end, sats);
}

int Antatx::m_rdatx_old(const int nfq[kSys], const char fqs[kSys][kSlots][4], double start, double end,
                        const AntSatellites& sats) {
    return rdatx(true, nfq, fqs, start, end, sats);
}

int Antatx::rdatx(bool old, const int nfq[kSys], const char fqs[kSys][kSlots][4], double start, double end,
                  const AntSatellites& sats) {
    const char* fn = old ? "m_rdatx_old" : "m_rdatx";
    const std::string* path = table_entry("antpcv");
    if (!path) {
        Logtrace::m_logTrace(4, "[%s,%d]: item = %s,file_table not exist key item\n", fn, __LINE__, "antpcv");
        Logtrace::m_logPrint("[%s,%d]:item = %s,file_table not exist key item\n", fn, __LINE__, "antpcv");
        return 0;
    }
    const char* file = path->c_str();
    std::ifstream in(*path);
    if (!in) {
        Logtrace::m_logTrace(4, "[%s,%d]: file = %s,can't access to antpcv file\n", fn, __LINE__, file);
        Logtrace::m_logPrint("[%s,%d]:file = %s,can't access to antpcv file\n", fn, __LINE__, file);
        return 0;
    }
    long lineNo = 0;  // of the last line read
    auto next = [&](std::string& l) {
        if (!next_line(in, l)) return false;
        ++lineNo;
        return true;
    };
    auto fail = [&](int line, const char* what) {
        Logtrace::m_logTrace(4, "[%s,%d]: antnam = %s,antnum = %s,atxfile = %s,%s\n", fn, line, antype, antnum, file,
                             what);
        Logtrace::m_logPrint("[%s,%d]:antnam = %s,antnum = %s,atxfile = %s,%s\n", fn, line, antype, antnum, file, what);
        return 0;
    };

    // Header: only absolute calibrations are accepted.
    std::string line;
    char type = ' ';
    bool headerEnd = false;
    long typeAt = 0;  // of the PCV TYPE / REFANT line
    while (next(line)) {
        if (contains(line, "END OF HEADER")) {
            headerEnd = true;
            break;
        }
        if (contains(line, "PCV TYPE / REFANT")) {
            type = line.empty() ? ' ' : line[0];
            typeAt = lineNo;
        }
    }
    if (type == 'A' && !headerEnd) {
        char what[128];
        std::snprintf(what, sizeof(what), "line %ld: the file ends inside its header (no END OF HEADER): cut short",
                      lineNo);
        return fail(__LINE__, what);
    }
    if (type != 'A') {
        // the header line that says it, or where the header ended without one
        Logtrace::m_logTrace(4, "[%s,%d]: type = %c,atxfile = %s,line = %ld,should refer absolute antenna mode in "
                             "atxfile\n", fn, __LINE__, type, file, typeAt ? typeAt : lineNo);
        Logtrace::m_logPrint("[%s,%d]:type = %c,atxfile = %s,line = %ld,should refer absolute antenna mode in atxfile "
                             "(PCV TYPE / REFANT A)\n", fn, __LINE__, type, file, typeAt ? typeAt : lineNo);
        return 0;
    }

    // The first entry of this type (and serial) valid over the whole period.
    // Entries are kept per PRN, and PRNs pass to other satellites over the
    // years: where the satellite's SVN is known, only its own entry is taken.
    const int svn = blank(antnum) ? 0 : sats.svnOf(antnum);
    std::streampos freqStart;
    long freqLine = 0;   // lines before freqStart
    long countLine = 0;  // of the chosen entry's # OF FREQUENCIES
    long daziLine = 0, zenLine = 0;  // of its DAZI and ZEN1 / ZEN2 / DZEN lines
    // the entries the search takes for this antenna: one may come only once
    // over any time (the first would be taken, the other ignored in silence)
    auto matches = [&](const std::string& l) {
        if (!contains(l, antype)) return false;
        if (blank(antnum)) return true;
        std::string sn = l.size() >= 23 ? l.substr(20, 3) : std::string();
        if (sn.size() < 3 || !std::strstr(antnum, sn.c_str())) return false;
        return svn <= 0 || svn_matches(l, antnum[0], svn);
    };
    // the SVN code field (columns 41-50) of a type line: entries of one PRN
    // that name other satellites are no twins
    auto svn_field = [](const std::string& l) {
        std::string f = l.size() > 40 ? l.substr(40, 10) : std::string();
        while (!f.empty() && f.back() == ' ') f.pop_back();
        return f;
    };
    struct Seen {
        long line;
        double from, until;
        std::string svn;
    };
    std::vector<Seen> earlier;
    Seen chosen{0, 0.0, 1e10, {}};
    auto twin = [&](const Seen& a, const Seen& b) {
        // windows end at 23:59:59.9999999 and the next starts at 0h: touching, not overlapping
        constexpr double kTouch = 1.0 / 86400.0;
        if (a.svn != b.svn || !(a.from < b.until - kTouch && b.from < a.until - kTouch)) return false;
        char what[160];
        std::snprintf(what, sizeof(what), "line %ld: the same antenna twice: its entry at line %ld is valid over a "
                      "time this one is too", std::max(a.line, b.line), std::min(a.line, b.line));
        fail(__LINE__, what);
        return true;
    };
    long entryStart = 0;  // of the entry the search is in, 0 between entries
    auto cut_inside = [&]() {
        char what[160];
        std::snprintf(what, sizeof(what), "line %ld: the file ends inside the antenna entry of line %ld (no END OF "
                      "ANTENNA): cut short", lineNo, entryStart);
        return fail(__LINE__, what);
    };
    while (true) {
        bool found = false;
        while (next(line)) {
            if (contains(line, "START OF ANTENNA")) entryStart = lineNo;
            if (contains(line, "END OF ANTENNA")) entryStart = 0;
            if (contains(line, "TYPE / SERIAL NO")) {
                found = true;
                break;
            }
        }
        // the entries after a cut are not known to be missing
        if (!found && entryStart > 0) return cut_inside();
        if (!found) {
            notfound = true;
            if (svn > 0) {
                char what[96];
                std::snprintf(what, sizeof(what), "no definition for antenna in atxfile (svn %03d)", svn);
                return fail(__LINE__, what);
            }
            return fail(__LINE__, "no definition for antenna in atxfile");
        }
        if (!matches(line)) continue;
        const long typeLine = lineNo;
        const std::string typeSvn = svn_field(line);
        nfreq = 0;
        dzen = 0.0;
        dazi = 0.0;
        double from = 0.0, until = 1e10;
        countLine = 0;
        bool atFreq = false;
        // a value of the entry's head lost or garbled once gave another grid,
        // or none, in silence
        char damaged[160] = "";
        auto head_line = [&](const char* label, int n) {
            std::snprintf(damaged, sizeof(damaged), "line %ld: %s line damaged, %s missing or not %s", lineNo, label,
                          n == 1 ? "its value" : "a value", n == 1 ? "a number" : "numbers");
        };
        // each comes once in an entry: a second would replace the first in silence
        std::map<std::string, long> headSeen;
        auto once = [&](const char* label) {
            auto [it, fresh] = headSeen.emplace(label, lineNo);
            if (!fresh && !*damaged)
                std::snprintf(damaged, sizeof(damaged), "line %ld: %s a second time in the antenna entry (first at "
                              "line %ld)", lineNo, label, it->second);
        };
        while (true) {
            std::streampos pos = in.tellg();
            if (!next(line)) break;
            double v[3];
            for (const char* label : {"DAZI", "ZEN1 / ZEN2 / DZEN", "VALID FROM", "VALID UNTIL", "# OF FREQUENCIES"})
                if (contains(line, label)) once(label);
            if (contains(line, "DAZI")) daziLine = lineNo;
            if (contains(line, "ZEN1 / ZEN2 / DZEN")) zenLine = lineNo;
            if (contains(line, "DAZI")) {
                if (entry_values(line, 1, v))
                    dazi = v[0];
                else
                    head_line("DAZI", 1);
            } else if (contains(line, "ZEN1 / ZEN2 / DZEN")) {
                if (entry_values(line, 3, v)) {
                    zen1 = v[0];
                    zen2 = v[1];
                    dzen = v[2];
                } else {
                    head_line("ZEN1 / ZEN2 / DZEN", 3);
                }
            } else if (contains(line, "VALID FROM")) {
                from = read_epoch(line);
                if (std::isnan(from)) head_line("VALID FROM", 6);
            } else if (contains(line, "VALID UNTIL")) {
                until = read_epoch(line);
                if (std::isnan(until)) head_line("VALID UNTIL", 6);
            } else if (contains(line, "# OF FREQUENCIES")) {
                if (!entry_values(line, 1, v) || !felmar::numtext::whole_within(v[0], 0, 999, nfreq))
                    head_line("# OF FREQUENCIES", 1);
                countLine = lineNo;
            } else if (contains(line, "START OF FREQUENCY")) {
                freqStart = pos;
                freqLine = lineNo - 1;
                atFreq = true;
                break;
            }
            if (contains(line, "END OF ANTENNA")) {
                entryStart = 0;
                break;
            }
        }
        if (*damaged) return fail(__LINE__, damaged);
        // without its zenith grid an entry's pattern rows would be read as
        // no values, and the pattern lost in silence
        if (atFreq && !headSeen.count("ZEN1 / ZEN2 / DZEN")) {
            char what[160];
            std::snprintf(what, sizeof(what), "line %ld: the antenna entry of line %ld has no ZEN1 / ZEN2 / DZEN line "
                          "before its first frequency", lineNo, typeLine);
            return fail(__LINE__, what);
        }
        if (atFreq && !(dzen > 0.0 && zen2 > zen1)) {
            char what[160];
            std::snprintf(what, sizeof(what), "line %ld: ZEN1 / ZEN2 / DZEN of %g %g %g is no grid (DZEN above 0, "
                          "ZEN2 above ZEN1)", zenLine, zen1, zen2, dzen);
            return fail(__LINE__, what);
        }
        if (!atFreq && entryStart > 0) return cut_inside();
        if (!atFreq) {
            char what[128];
            std::snprintf(what, sizeof(what), "line %ld: the entry of line %ld ends before its first frequency", lineNo,
                          typeLine);
            return fail(__LINE__, what);
        }
        if (start - from > 0.01 && until - end > 0.01) {
            chosen = {typeLine, from, until, typeSvn};
            break;
        }
        earlier.push_back({typeLine, from, until, typeSvn});
    }
    for (const Seen& e : earlier)
        if (twin(e, chosen)) return 0;
    // the rest of the file: its entries of this antenna and their validity
    for (bool inEntry = false; next(line);) {
        if (contains(line, "TYPE / SERIAL NO")) {
            inEntry = matches(line);
            if (inEntry) earlier.assign(1, {lineNo, 0.0, 1e10, svn_field(line)});
        } else if (inEntry && contains(line, "VALID FROM")) {
            const double v = read_epoch(line);
            if (!std::isnan(v)) earlier[0].from = v;
        } else if (inEntry && contains(line, "VALID UNTIL")) {
            const double v = read_epoch(line);
            if (!std::isnan(v)) earlier[0].until = v;
        } else if (inEntry && (contains(line, "START OF FREQUENCY") || contains(line, "END OF ANTENNA"))) {
            inEntry = false;
            if (twin(chosen, earlier[0])) return 0;
        }
    }

    in.clear();
    in.seekg(freqStart);
    lineNo = freqLine;
    // the counts as doubles first: the spacing of a corrupt entry may give one beyond any int
    const double qa = dazi != 0.0 ? 360.0 / dazi : 0.0, qz = dzen != 0.0 ? (zen2 - zen1) / dzen : 0.0;
    if (!(std::fabs(qa) < 1e6 && std::fabs(qz) < 1e6)) {
        char what[160];
        std::snprintf(what, sizeof(what), "lines %ld and %ld: grid of DAZI %g and ZEN1 %g ZEN2 %g DZEN %g exceeds %d "
                      "x %d", daziLine, zenLine, dazi, zen1, zen2, dzen, kRows, kCols);
        return fail(__LINE__, what);
    }
    int rows = dazi != 0.0 ? static_cast<int>(qa) + 2 : 1;
    int cols = dzen != 0.0 ? static_cast<int>(qz) + 1 : 0;
    if (rows > kRows || cols > kCols || rows < 1 || cols < 0) {
        char what[128];
        std::snprintf(what, sizeof(what), "lines %ld and %ld: grid of %d rows x %d columns (DAZI, ZEN1 / ZEN2 / DZEN) "
                      "exceeds %d x %d", daziLine, zenLine, rows, cols, kRows, kCols);
        return fail(__LINE__, what);
    }

    std::vector<std::pair<std::string, long>> blocks;  // the entry's frequencies and their lines
    const bool satellite = antnum[0] != '\0' && std::strchr(kSystems, antnum[0]);
    const AtxRange& range = satellite ? kSatelliteRange : kReceiverRange;
    double upLow = 0.0, upHigh = 0.0;  // of the frequencies read so far
    std::string upLowFreq, upHighFreq;
    long upLowLine = 0, upHighLine = 0;
    double neLow[2] = {0, 0}, neHigh[2] = {0, 0};  // north and east of the frequencies read so far
    long neLowLine[2] = {0, 0}, neHighLine[2] = {0, 0};
    double upSmall = 0.0, upLarge = 0.0;  // the smallest and largest |up| of the frequencies, and their lines
    long upSmallLine = 0, upLargeLine = 0;
    double largest = 0.0;  // of the offsets read, and the line of the first
    long offsetLine = 0;
    for (int ifr = 0; ifr < nfreq; ++ifr) {
        bool atFreq = false;
        while (next(line)) {
            if (contains(line, "START OF FREQUENCY")) {
                atFreq = true;
                break;
            }
            if (contains(line, "END OF ANTENNA")) {
                // the count and the blocks disagree: which one is wrong is not known
                char what[192];
                std::snprintf(what, sizeof(what), "line %ld: the entry ends after %d frequencies, its # OF "
                              "FREQUENCIES (line %ld) announces %d", lineNo, ifr, countLine, nfreq);
                return fail(__LINE__, what);
            }
        }
        if (!atFreq) return cut_inside();
        // a frequency comes once per entry: its second block would replace the first in silence
        const std::string code = line.size() >= 6 ? line.substr(3, 3) : line;
        // a code is a system letter and two digits: a garbled one would be
        // taken as a frequency the engine does not use, and its block left out
        // (the earlier reader's own codes, such as "E5a", stand too: the current one skips them)
        int oldSysOf = -1;
        const char* oldName = nullptr;
        const bool codeReads =
            (code.size() == 3 && std::isupper(static_cast<unsigned char>(code[0])) &&
             std::isdigit(static_cast<unsigned char>(code[1])) && std::isdigit(static_cast<unsigned char>(code[2])) &&
             blank(line.substr(0, 3).c_str()) && (line.size() < 7 || line[6] == ' ')) ||
            old_freq(line, nfq, fqs, &oldSysOf, &oldName);
        if (!codeReads) {
            char what[160];
            std::snprintf(what, sizeof(what), "line %ld: the frequency code \"%s\" of START OF FREQUENCY is not a "
                          "system letter and two digits", lineNo, line.substr(0, std::min<size_t>(line.size(), 10)).c_str());
            return fail(__LINE__, what);
        }
        // a digit changed in a code (G01 made G11) reads as a frequency the
        // engine does not use: the block was left out and the antenna taken
        // without its L1 calibration
        if (oldSysOf < 0 && !is_antex_frequency(code)) {
            char what[160];
            std::snprintf(what, sizeof(what), "line %ld: the frequency code %s of START OF FREQUENCY is no frequency "
                          "of its system", lineNo, code.c_str());
            return fail(__LINE__, what);
        }
        for (const auto& [c, at] : blocks)
            if (c == code) {
                char what[160];
                std::snprintf(what, sizeof(what), "line %ld: frequency %s twice in the antenna entry (first at line "
                              "%ld)", lineNo, code.c_str(), at);
                return fail(__LINE__, what);
            }
        blocks.emplace_back(code, lineNo);

        // The (system, slot) pairs this block fills.
        int sysSlot[2][2];
        int npair = 0;
        int oldSys = -1;
        const char* name = nullptr;
        if (old) {
            if (old_freq(line, nfq, fqs, &oldSys, &name)) {
                const int slot = felmar::pointer_charstr(nfq[oldSys], 4, &fqs[oldSys][0][0], name);
                if (slot >= 0 && slot < kSlots) {
                    sysSlot[0][0] = oldSys;
                    sysSlot[0][1] = slot;
                    npair = 1;
                }
            }
            name = nullptr;
        } else {
            name = freq_name(line);
        }
        if (name) {
            int s1, s2;
            isys_byttype(line, antnum, &s1, &s2, sats);
            for (int s : {s1, s2}) {
                if (s < 0 || s >= kSys) continue;
                int slot = felmar::pointer_charstr(nfq[s], 4, &fqs[s][0][0], name);
                if (slot < 0 || slot >= kSlots) continue;
                sysSlot[npair][0] = s;
                sysSlot[npair][1] = slot;
                ++npair;
            }
        }
        if (npair == 0) continue;
        for (int k = 0; k < npair; ++k) {
            char* lab = freq[sysSlot[k][0]][sysSlot[k][1]];
            std::memset(lab, 0, 4);
            if (line.size() >= 6) std::memcpy(lab, line.data() + 3, 3);
        }

        int row = 0;
        bool ended = false;
        long offsetAt = 0;  // of this frequency's offsets
        const long blockLine = lineNo;
        while (next(line)) {
            if (contains(line, "END OF FREQUENCY")) {
                ended = true;
                break;
            }
            if (contains(line, "NORTH / EAST / UP") && offsetAt > 0) {
                char what[160];
                std::snprintf(what, sizeof(what), "line %ld: NORTH / EAST / UP a second time in the frequency block of "
                              "line %ld (first at line %ld)", lineNo, blockLine, offsetAt);
                return fail(__LINE__, what);
            }
            if (contains(line, "NORTH / EAST / UP")) {
                offsetAt = lineNo;
                double v[3] = {0, 0, 0};
                // an offset lost would move every range by it
                if (!entry_values(line, 3, v)) {
                    char what[160];
                    std::snprintf(what, sizeof(what), "line %ld: NORTH / EAST / UP line of frequency %s damaged, a "
                                  "value missing or not a number", lineNo, freq[sysSlot[0][0]][sysSlot[0][1]]);
                    return fail(__LINE__, what);
                }
                const char* fq = freq[sysSlot[0][0]][sysSlot[0][1]];
                char what[256];
                if (!felmar::numtext::within(v[0], -range.ne, range.ne) ||
                    !felmar::numtext::within(v[1], -range.ne, range.ne) ||
                    !felmar::numtext::within(v[2], range.uplo, range.uphi)) {
                    std::snprintf(what, sizeof(what), "line %ld: NORTH / EAST / UP of frequency %s is %.2f %.2f %.2f "
                                  "mm, outside what a%s antenna's offset can be (north and east within %g, up %g to %g "
                                  "mm)", lineNo, fq, v[0], v[1], v[2], satellite ? " satellite" : " receiver", range.ne,
                                  range.uplo, range.uphi);
                    return fail(__LINE__, what);
                }
                if (blocks.size() == 1 || v[2] < upLow) upLow = v[2], upLowFreq = fq, upLowLine = lineNo;
                if (blocks.size() == 1 || v[2] > upHigh) upHigh = v[2], upHighFreq = fq, upHighLine = lineNo;
                if (range.upSpread > 0 && upHigh - upLow > range.upSpread) {
                    // either may be the damaged one: both lines named
                    const bool high = upHighLine == lineNo;
                    std::snprintf(what, sizeof(what), "line %ld: the up offset of frequency %s is %.2f mm from that "
                                  "of frequency %s (line %ld): the frequencies of one antenna lie within %g mm of each "
                                  "other", lineNo, fq, upHigh - upLow, high ? upLowFreq.c_str() : upHighFreq.c_str(),
                                  high ? upLowLine : upHighLine, range.upSpread);
                    return fail(__LINE__, what);
                }
                for (int i = 0; i < 2; ++i) {
                    if (blocks.size() == 1 || v[i] < neLow[i]) neLow[i] = v[i], neLowLine[i] = lineNo;
                    if (blocks.size() == 1 || v[i] > neHigh[i]) neHigh[i] = v[i], neHighLine[i] = lineNo;
                    if (!satellite && neHigh[i] - neLow[i] > kReceiverNeSpread) {
                        std::snprintf(what, sizeof(what), "line %ld: the %s offset of frequency %s lies %.2f mm from "
                                      "that of line %ld: a receiver antenna's frequencies lie within %g mm of each "
                                      "other", lineNo, i == 0 ? "north" : "east", fq, neHigh[i] - neLow[i],
                                      neHighLine[i] == lineNo ? neLowLine[i] : neHighLine[i], kReceiverNeSpread);
                        return fail(__LINE__, what);
                    }
                }
                if (upSmallLine == 0 || std::fabs(v[2]) < upSmall) upSmall = std::fabs(v[2]), upSmallLine = lineNo;
                if (upLargeLine == 0 || std::fabs(v[2]) > upLarge) upLarge = std::fabs(v[2]), upLargeLine = lineNo;
                if (offsetLine == 0) offsetLine = lineNo;
                for (double x : v) largest = std::max(largest, std::fabs(x));
                for (int k = 0; k < npair; ++k)
                    for (int i = 0; i < 3; ++i) pco[sysSlot[k][0]][sysSlot[k][1]][i] = v[i] * 0.001;
                continue;
            }
            if (row < kRows) {
                for (int c = 0; c < cols; ++c) {
                    double val = 0.0;
                    // a value lost or garbled would be taken as 0 mm in every range
                    if (!pcv_value(line, static_cast<size_t>(8) * (c + 1), val)) {
                        // the grid's line is named too: a value lost there or a zenith end damaged look alike
                        char what[224];
                        std::snprintf(what, sizeof(what),
                                      "line %ld: pcv grid row %d of frequency %s damaged, value %d of its %d is "
                                      "missing or not a number (the %d its ZEN1 / ZEN2 / DZEN at line %ld give)",
                                      lineNo, row + 1, freq[sysSlot[0][0]][sysSlot[0][1]], c + 1, cols, cols,
                                      zenLine);
                        return fail(__LINE__, what);
                    }
                    const double before = c > 0 ? pcv[sysSlot[0][0]][sysSlot[0][1]][row][c - 1] : val;
                    if (!felmar::numtext::within(val, -range.pcv, range.pcv) ||
                        std::fabs(val - before) > range.step) {
                        char what[256];
                        std::snprintf(what, sizeof(what),
                                      "line %ld: pcv grid row %d of frequency %s: value %d of its %d is %.2f mm, %s",
                                      lineNo, row + 1, freq[sysSlot[0][0]][sysSlot[0][1]], c + 1, cols, val,
                                      std::fabs(val) > range.pcv
                                          ? "outside what a phase centre variation can be"
                                          : "beyond the step between neighbours of a pattern (40 mm)");
                        return fail(__LINE__, what);
                    }
                    for (int k = 0; k < npair; ++k) pcv[sysSlot[k][0]][sysSlot[k][1]][row][c] = val;
                }
                // values beyond the grid's columns: the grid or the row is damaged
                const size_t past = static_cast<size_t>(8) * (cols + 1);
                if (line.size() > past && line.find_first_not_of(' ', past) != std::string::npos) {
                    char what[192];
                    std::snprintf(what, sizeof(what), "line %ld: pcv grid row %d of frequency %s holds more than the %d "
                                  "values its ZEN1 / ZEN2 / DZEN (line %ld) give", lineNo, row + 1,
                                  freq[sysSlot[0][0]][sysSlot[0][1]], cols, zenLine);
                    return fail(__LINE__, what);
                }
            }
            ++row;
        }
        if (!ended) return cut_inside();
        // without its offsets a frequency would be read as offset 0 mm in every range
        if (offsetAt == 0) {
            char what[160];
            std::snprintf(what, sizeof(what), "line %ld: the frequency block of line %ld has no NORTH / EAST / UP "
                          "line", lineNo, blockLine);
            return fail(__LINE__, what);
        }
        if (row != rows) {
            // a row lost or given twice: the pattern would be read shifted
            char what[192];
            std::snprintf(what, sizeof(what), "line %ld: the frequency block of line %ld holds %d pattern rows, its "
                          "DAZI and ZEN1 / ZEN2 / DZEN give %d: pcv lost", lineNo, blockLine, row, rows);
            return fail(__LINE__, what);
        }
        for (int k = 0; k < npair; ++k)
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c) pcv[sysSlot[k][0]][sysSlot[k][1]][r][c] *= 0.001;
    }

    // a block beyond the count would be left out in silence
    while (next(line)) {
        if (contains(line, "END OF ANTENNA")) break;
        if (contains(line, "START OF FREQUENCY")) {
            char what[192];
            std::snprintf(what, sizeof(what), "line %ld: a frequency block beyond the %d that its # OF FREQUENCIES "
                          "(line %ld) announces", lineNo, nfreq, countLine);
            return fail(__LINE__, what);
        }
    }

    // Offsets in metres pass each value's range (a receiver's up of 89 mm is
    // 0.09); no antenna's offsets all lie within a millimetre or a few (an
    // entry of zeros is no calibration, and is kept).
    if (largest > 0.0 && largest < range.metres) {
        char what[256];
        std::snprintf(what, sizeof(what), "line %ld: every NORTH / EAST / UP offset of the%s antenna is under %g mm "
                      "(the largest %g): they are written in metres, an offset is in millimetres", offsetLine,
                      satellite ? " satellite" : " receiver", range.metres, largest);
        return fail(__LINE__, what);
    }

    // One frequency's up in metres passes its range when the others' are
    // millimetres (0.089 for 89.04): an up that small beside one ten times
    // the entry's metres bound is in another unit.
    if (upLarge >= 10.0 * range.metres && upSmall < range.metres) {
        char what[256];
        std::snprintf(what, sizeof(what), "line %ld: the up offset %g mm is under %g mm while that of line %ld is %g "
                      "mm: it is written in metres, an offset is in millimetres", upSmallLine, upSmall, range.metres,
                      upLargeLine, upLarge);
        return fail(__LINE__, what);
    }

    // every entry's structure, the ones this run does not read too, once per file
    {
        // (by name, size and time: a file written again is checked again)
        static std::mutex m;
        static std::set<std::string> whole;
        std::error_code ec;
        const auto size = std::filesystem::file_size(*path, ec);
        const auto when = std::filesystem::last_write_time(*path, ec).time_since_epoch().count();
        const std::string key = *path + "|" + std::to_string(size) + "|" + std::to_string(when);
        std::lock_guard<std::mutex> lock(m);
        if (!whole.count(key)) {
            std::ifstream all(*path);
            const std::string why = structure_fault(all);
            if (!why.empty()) return fail(__LINE__, why.c_str());
            whole.insert(key);
        }
    }

    // A satellite slot without its own calibration takes that of slot 1.
    if (!old && antnum[0] != '\0' && std::strchr(kSystems, antnum[0])) {
        int s = sats.systemOf(antnum);
        if (s >= 0 && s < kSys && nfreq != 0) {
            for (int i = 0; i < nfq[s] && i < kSlots; ++i) {
                if (!blank(freq[s][i]) || i == 1) continue;
                std::memcpy(pco[s][i], pco[s][1], sizeof(pco[s][i]));
                copy_slot(pcv[s][1], pcv[s][i]);
            }
        }
    }
    return 1;
}

int Antatx::m_getAnt(const char* owner, const int nfq[kSys], const char fqs[kSys][kSlots][4], double start, double end,
                     const char* type, const char* anum, double satoff[kSlots][3], double recoff[kSys][kSlots][3],
                     const AntSatellites& sats) {
    m_resetMem();
    std::snprintf(antype, sizeof(antype), "%s", type ? type : "");
    std::snprintf(antnum, sizeof(antnum), "%s", anum ? anum : "");
    if (!std::strstr(antype, "ANTNONE")) {
        if (!m_rdatx(nfq, fqs, start, end, sats)) return 0;
    }
    if (std::strstr(owner, "SITE")) {
        if (recoff) {
            for (int i = 0; i < kSys; ++i) {
                for (int j = 0; j < nfq[i] && j < kSlots; ++j) {
                    const double* src = pco[0][1];
                    if (!blank(freq[i][j]))
                        src = pco[i][j];
                    else if (!blank(freq[0][j]))
                        src = pco[0][j];
                    recoff[i][j][0] = src[1];
                    recoff[i][j][1] = src[0];
                    recoff[i][j][2] = src[2];
                }
            }
        }
    } else {
        int s = sats.systemOf(owner);
        if (s >= 0 && s < kSys && satoff) {
            for (int k = 0; k < kSlots; ++k)
                for (int i = 0; i < 3; ++i) satoff[k][i] = pco[s][k][i];
        }
    }
    return 1;
}

namespace {

// The grid column at an index and the one above it, both kept inside 0..n-1; an upper
// neighbour past the grid repeats the last column with fraction 0.
void grid_pair(int& lo, int& hi, double& frac, int n) {
    if (lo < 0) lo = 0;
    hi = lo + 1;
    if (lo > n - 1) lo = n - 1;
    if (hi > n - 1) {
        hi = lo;
        frac = 0.0;
    }
}

}  // namespace

void Antatx::s_getAntPcv(const Antatx& rec, const Antatx& sat, double zen, double azi, double nad,
                         double out[kSys][kSlots], const int nfq[kSys]) {
    for (int i = 0; i < kSys; ++i)
        for (int j = 0; j < kSlots; ++j) out[i][j] = 0.0;

    // Angles that are not numbers index nothing: taken as 0.
    if (!std::isfinite(zen)) zen = 0.0;
    if (!std::isfinite(azi)) azi = 0.0;
    if (!std::isfinite(nad)) nad = 0.0;

    // Receiver: zenith and azimuth.
    double z = std::max(std::min(zen * kR2D, rec.zen2), rec.zen1);
    double az = azi * kR2D;
    if (az < 0.0) az += 360.0;
    // Outside -360..360 degrees: reduced into the grid.
    if (az < 0.0 || az > 360.0) {
        az = std::fmod(az, 360.0);
        if (az < 0.0) az += 360.0;
    }
    int rows = rec.dazi != 0.0 ? static_cast<int>(360.0 / rec.dazi) + 2 : 1;
    int cols = rec.dzen != 0.0 ? static_cast<int>((rec.zen2 - rec.zen1) / rec.dzen) + 1 : 1;
    rows = std::min(std::max(rows, 1), kRows);
    cols = std::min(std::max(cols, 1), kCols);
    bool useAz = std::fabs(rec.dazi) > 0.01;
    int l = 0;
    double fa = 0.0;
    if (useAz) {
        double a = az / rec.dazi;
        l = static_cast<int>(std::floor(a));
        fa = a - l;
    }
    int o = 0;
    double fz = 0.0;
    if (std::fabs(rec.dzen) > 0.01) {
        double zz = (z - rec.zen1) / rec.dzen;
        o = static_cast<int>(std::floor(zz));
        fz = zz - o;
    }
    // An upper neighbour past the grid (clamped zenith, azimuth 360) takes
    // the last row or column with fraction 0.
    int r0 = l + 1, r1 = l + 2;
    if (useAz) {
        if (r0 > rows - 1) r0 = rows - 1;
        if (r1 > rows - 1) {
            r1 = r0;
            fa = 0.0;
        }
    }
    int o1 = 0;
    grid_pair(o, o1, fz, cols);
    for (int i = 0; i < kSys; ++i) {
        for (int j = 0; j < nfq[i] && j < kSlots; ++j) {
            int si = 0, sj = 0;
            if (!blank(rec.freq[i][j])) {
                si = i;
                sj = j;
            } else if (!blank(rec.freq[0][j])) {
                sj = j;
            }
            const auto& g = rec.pcv[si][sj];
            double A, B;
            if (!useAz) {
                A = g[0][o];
                B = g[0][o1];
            } else {
                A = g[r0][o] + (g[r1][o] - g[r0][o]) * fa;
                B = g[r0][o1] + (g[r1][o1] - g[r0][o1]) * fa;
            }
            out[i][j] = A + (B - A) * fz;
        }
    }

    // Satellite: nadir only.
    if (sat.dzen == 0.0) return;
    double n = std::max(std::min(nad * kR2D, sat.zen2), sat.zen1);
    double zz = (n - sat.zen1) / sat.dzen;
    int b = static_cast<int>(std::floor(zz));
    double fb = zz - b;
    int scols = std::min(std::max(static_cast<int>((sat.zen2 - sat.zen1) / sat.dzen) + 1, 1), kCols);
    int b1 = 0;
    grid_pair(b, b1, fb, scols);
    for (int s = 0; s < kSys; ++s) {
        for (int k = 0; k < kSlots; ++k) {
            if (blank(sat.freq[s][k])) continue;
            double g0 = sat.pcv[s][k][0][b], g1 = sat.pcv[s][k][0][b1];
            out[s][k] += g0 + (g1 - g0) * fb;
        }
    }
}

void Antatx::s_checkdata(char* line, char* fmt) {
    // Conversions of the format, one per '%'.
    std::vector<std::string> convs;
    for (const char* p = std::strchr(fmt, '%'); p; p = std::strchr(p + 1, '%')) {
        const char* q = std::strchr(p + 1, '%');
        convs.emplace_back(p + 1, q ? q : p + std::strlen(p));
    }
    auto width = [&](const std::string& c, char kind) {
        int w = 0;
        bool any = false;
        for (char ch : c) {
            if (ch >= '0' && ch <= '9') {
                w = w * 10 + (ch - '0');
                any = true;
            } else if (ch == kind || ch == 'l') {
                break;
            }
        }
        if (!any) {
            std::printf("***ERROR(checkdata): please make clear the length of the format %c!\n", kind);
            std::fflush(stdout);
            felmar::fatal_exit(1);
        }
        return w;
    };
    int len = static_cast<int>(std::strlen(line));

    int p = 0;
    for (const auto& c : convs) {
        if (c.find('*') != std::string::npos) {
            int w = 0;
            for (char ch : c)
                if (ch >= '0' && ch <= '9') w = w * 10 + (ch - '0');
            p += w ? w : 1;
            continue;
        }
        char kind = c.find('s') != std::string::npos   ? 's'
                    : c.find('d') != std::string::npos ? 'd'
                    : c.find('f') != std::string::npos ? 'f'
                    : c.find('c') != std::string::npos ? 'c'
                                                       : 0;
        if (!kind) continue;
        int w = width(c, kind);
        int e = std::min(p + w, len);  // field is [p, e); empty past the line end
        if (p >= len) {
            p += w;
            continue;
        }
        if (kind == 's') {
            int first = -1, last = -1;
            for (int i = p; i < e; ++i)
                if (line[i] != ' ') {
                    if (first < 0) first = i;
                    last = i;
                }
            for (int i = first + 1; first >= 0 && i < last; ++i)
                if (line[i] == ' ') line[i] = '~';
        } else if (kind == 'd' || kind == 'f') {
            int k = p;
            while (k < e && line[k] == ' ') line[k++] = '0';
            for (int i = p + 1; i < e; ++i) {
                if (line[i] == '-') {
                    line[i] = '0';
                    line[p] = '-';
                }
            }
        } else {
            bool isBlank = true;
            for (int i = p; i < e; ++i)
                if (line[i] != ' ') isBlank = false;
            if (isBlank) {
                line[std::max(p, e - 1)] = '\0';
                len = static_cast<int>(std::strlen(line));
            }
        }
        p += w;
    }
}

int Antatx::s_rdSvnav(const char* cprn, double mjd, char* blocktype, double* rval, int* ifreq, double slr[3],
                      char* cospar, char* svn) {
    const char* fn = "s_rdSvnav";
    const std::string* path = table_entry("satnav");
    if (!path) {
        Logtrace::m_logTrace(4, "[%s,%d]: item = %s,file_table not exist key item\n", fn, __LINE__, "satnav");
        Logtrace::m_logPrint("[%s,%d]:item = %s,file_table not exist key item\n", fn, __LINE__, "satnav");
        felmar::fatal_exit(1);
    }
    const char* file = path->c_str();
    std::ifstream in(*path);
    if (!in) {
        const char* tables = felmar::settings().tablesfile;
        say_both(fn, __LINE__, "file = %s,key = satnav,named in %s,can't accsss satnav file\n", file, tables);
        return 0;
    }
    // Lines are cut to the buffer.
    char buf[1024];
    auto load = [&](const std::string& l) { std::snprintf(buf, sizeof(buf), "%s", l.c_str()); };
    long no = 0;  // the line last read
    auto get_line = [&](std::string& l) {
        if (!next_line(in, l)) return false;
        ++no;
        return true;
    };

    char fmt1[] =
        "%3s%*2c%3s%*2c%20s%*2c%9s%*2c%4d%*c%2d%*c%2d%*c%2d%*c%2d%*c%2d%*2c%4d%*c%2d%*c%2d%*c%2d%*c%2d%*c%2d%*2c%"
        "6lf%*2c%4d";
    char fmt2[] =
        "%3s%*2c%3s%*3c%4d%*c%2d%*c%2d%*c%2d%*c%2d%*c%2d%*2c%4d%*c%2d%*c%2d%*c%2d%*c%2d%*c%2d%*3c%10lf%10lf%10lf";

    // The part markers and the five header lines after each hold the file's
    // shape: a marker that reads otherwise, or a satellite's line where a header
    // line stands, is a line damaged, lost or moved, and the parts would be
    // read from the wrong lines.
    auto marker = [](const std::string& l) {  // 1 or 2; -1 damaged; 0 no marker
        const size_t at = l.find_first_not_of(' ');
        if (at == std::string::npos || l[at] != '+') return 0;
        const std::string m = l.substr(at);
        if (m.compare(0, 6, "+PART ") == 0 && (m[6] == '1' || m[6] == '2') && (m.size() == 7 || m[7] == ' '))
            return m[6] - '0';
        return -1;
    };
    auto bad_marker = [&](const std::string& l) {
        say_both(fn, __LINE__,
                 "cprn = %s,file = %s,line = %ld,a part marker that reads neither +PART 1 nor +PART 2 ('%s')\n",
                 cprn, file, no, l.c_str());
        return 0;
    };
    auto header = [&](const char* part, long at) {
        std::string l;
        for (int i = 0; i < 5 && get_line(l); ++i) {
            const bool sat = l.size() > 3 && std::isupper(static_cast<unsigned char>(l[0])) &&
                             std::isdigit(static_cast<unsigned char>(l[1])) &&
                             std::isdigit(static_cast<unsigned char>(l[2])) && l[3] == ' ';
            if (sat || marker(l)) {
                say_both(fn, __LINE__,
                         "cprn = %s,file = %s,line = %ld,%s where the five header lines after %s (line %ld) stand: "
                         "a header line is lost or moved\n",
                         cprn, file, no, sat ? "a satellite's line" : "a part marker", part, at);
                return false;
            }
        }
        return true;
    };
    long part1At = 0;
    {
        std::string l;
        while (!part1At && get_line(l)) {
            const int m = marker(l);
            if (m < 0) return bad_marker(l);
            if (m == 2) {
                say_both(fn, __LINE__, "cprn = %s,file = %s,line = %ld,+PART 2 stands before the satellites' part "
                         "(+PART 1)\n", cprn, file, no);
                return 0;
            }
            if (m == 1) part1At = no;
        }
    }
    if (!part1At) {
        say_both(fn, __LINE__, "cprn = %s,file = %s,no +PART 1 line: the file holds no satellites' part\n", cprn, file);
        return 0;
    }
    if (!header("+PART 1", part1At)) return 0;
    // every satellite's lines that read, to tell two lines of one satellite for
    // one time that disagree
    struct Seen {
        std::string id, text;
        double from, until;
        long at;
    };
    std::vector<Seen> seen;
    bool found = false, atPart2 = false;
    long part2At = 0;
    std::string line, taken;
    // why the satellite's line is not taken, for the message when none is
    long foundAt = 0, unreadAt = 0, outsideAt = 0, badIdAt = 0;
    std::string badId;
    while (get_line(line)) {
        if (const int m = marker(line)) {
            if (m < 0) return bad_marker(line);
            if (m == 1) {
                say_both(fn, __LINE__, "cprn = %s,file = %s,line = %ld,a second +PART 1 (the first at line %ld)\n",
                         cprn, file, no, part1At);
                return 0;
            }
            atPart2 = true;
            part2At = no;
            break;
        }
        load(line);
        s_checkdata(buf, fmt1);
        char id[32] = "", sv[32] = "", blk[64] = "", launch[32] = "";
        int t[12] = {0};
        double rv = 0;
        int ch = 0;
        int n = std::sscanf(buf, fmt1, id, sv, blk, launch, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], &t[7],
                            &t[8], &t[9], &t[10], &t[11], &rv, &ch);
        const bool ours = line.compare(0, std::strlen(cprn), cprn) == 0;
        // an id of the satellite's system with a letter for a digit
        if (!badIdAt && line.size() >= 3 && line[0] == cprn[0] && (line[1] == cprn[1] || line[2] == cprn[2]) &&
            !(std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2])))) {
            badIdAt = no;
            badId = line.substr(0, 3);
        }
        // a start or end that is no date is a damaged line, not one for other days
        // (an end before its start too: a year 20990 written over its lead blank reads 990)
        // and a launch that is no COSPAR id (YYYY-NNNA): a digit slipped into it
        // moved the satellite's id in silence
        const bool cosparOk = std::strlen(launch) >= 9 && std::strlen(launch) <= 11 &&
                              std::all_of(launch, launch + 4, ::isdigit) && launch[4] == '-' &&
                              std::all_of(launch + 5, launch + 8, ::isdigit) &&
                              std::all_of(launch + 8, launch + std::strlen(launch), ::isupper);
        // the blank columns between the fields: a value grown over its lead
        // blanks is read in part by the field before it (a launch year 2003000
        // as the block's "200" and a launch "3000-010A")
        bool gapsBlank = true;
        for (size_t gap : {3, 8, 30, 41, 62, 83, 91})
            for (size_t k = gap; k < gap + 2 && k < line.size(); ++k)
                if (line[k] != ' ') gapsBlank = false;
        const bool dated = n >= 10 && cosparOk && gapsBlank && t[0] > 0 && t[1] >= 1 && t[1] <= 12 && t[2] >= 1 && t[2] <= 31 &&
                           (t[6] == 0 || (t[7] >= 1 && t[7] <= 12 && t[8] >= 1 && t[8] <= 31 &&
                                          date_mjd(t[6], t[7], t[8], t[9], t[10], t[11]) >
                                              date_mjd(t[0], t[1], t[2], t[3], t[4], t[5])));
        const bool satLine = line.size() > 3 && std::isupper(static_cast<unsigned char>(line[0])) &&
                             std::isdigit(static_cast<unsigned char>(line[1])) &&
                             std::isdigit(static_cast<unsigned char>(line[2])) && line[3] == ' ';
        if (satLine && !ours) {
            // another satellite's line is left out where it does not read or
            // disagrees with one for the same time; said once, as each
            // satellite's look-up reads the file again
            if (!dated) {
                say_once(fn, __LINE__, file, no,
                         "file = %s,line = %ld,satellite = %.3s,the satellite's line does not read: left out\n", file,
                         no, line.c_str());
            } else {
                const double from = date_mjd(t[0], t[1], t[2], t[3], t[4], t[5]);
                const double until = t[6] ? date_mjd(t[6], t[7], t[8], t[9], t[10], t[11]) : 1e9;
                for (const auto& e : seen)
                    if (e.id == id && e.from < until && from < e.until && e.text != line)
                        say_once(fn, __LINE__, file, no,
                                 "file = %s,line = %ld,satellite = %s,a second line of the satellite for a time the "
                                 "line %ld holds, saying otherwise: which holds is not known\n",
                                 file, no, id, e.at);
                seen.push_back({id, line, from, until, no});
            }
        }
        if (n < 10 || !std::strstr(id, cprn)) {
            if (ours && !unreadAt) unreadAt = no;
            continue;
        }
        if (!dated) {
            if (ours && !unreadAt) unreadAt = no;
            continue;
        }
        if (!window_holds(t, mjd)) {
            if (ours && !outsideAt) outsideAt = no;
            continue;
        }
        // a second line of the satellite for the run's day saying otherwise:
        // the first was taken in silence
        if (found) {
            if (line == taken) continue;
            say_both(fn, __LINE__,
                     "cprn = %s,file = %s,line = %ld,a second line of the satellite for the day (the first at line "
                     "%ld), which holds is not known\n",
                     cprn, file, no, foundAt);
            return 0;
        }
        // a GLONASS satellite's frequency number sets its wavelengths: one
        // outside the system's -7 to +6 (or none) gives every phase of it a
        // wrong one
        if (cprn[0] == 'R' && (n < 18 || ch < -7 || ch > 6)) {
            say_both(fn, __LINE__,
                     "cprn = %s,file = %s,line = %ld,the GLONASS frequency number %s is none a satellite has (-7 to "
                     "+6)\n",
                     cprn, file, no, n < 18 ? "(missing)" : std::to_string(ch).c_str());
            return 0;
        }
        foundAt = no;
        taken = line;
        if (char* tilde = std::strchr(blk, '~')) *tilde = ' ';
        std::strcpy(blocktype, blk);
        *rval = rv;
        *ifreq = ch;
        std::strcpy(svn, sv);
        int ly = 0, ln = 0;
        std::sscanf(launch, "%4d%*c%3d", &ly, &ln);
        int yy = ly < 2000 ? ly - 1900 : ly - 2000;
        int piece = std::strlen(launch) >= 9 ? launch[8] - 64 : 0;
        std::sprintf(cospar, "%02d%03d%02d", yy, ln, piece);
        found = true;
    }

    // a damaged line of the satellite beside the one taken: which of them
    // was meant is not known
    if (found && unreadAt) {
        say_both(fn, __LINE__,
                 "cprn = %s,file = %s,line = %ld,a line of the satellite that does not read (the one taken at line "
                 "%ld)\n",
                 cprn, file, unreadAt, foundAt);
        return 0;
    }
    for (int i = 0; i < 3; ++i) slr[i] = 0.0;
    if (atPart2) {
        if (!header("+PART 2", part2At)) return 0;
        while (get_line(line)) {
            load(line);
            s_checkdata(buf, fmt2);
            char id[32] = "", sensor[32] = "";
            int t[12] = {0};
            double v[3] = {0, 0, 0};
            int n = std::sscanf(buf, fmt2, id, sensor, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], &t[7], &t[8],
                                &t[9], &t[10], &t[11], &v[0], &v[1], &v[2]);
            if (n < 8 || !std::strstr(sensor, "SLR") || !std::strstr(id, cprn)) continue;
            if (!window_holds(t, mjd)) continue;
            for (int i = 0; i < 3; ++i) slr[i] = v[i];
            break;
        }
    }
    if (!found) {
        // the line that would have been the satellite's, where one stands
        std::string why;
        if (unreadAt)
            why = ",line = " + std::to_string(unreadAt) + ",the satellite's line does not read";
        else if (outsideAt)
            why = ",line = " + std::to_string(outsideAt) + ",the satellite's line is for other days than the run's";
        else if (badIdAt)
            why = ",line = " + std::to_string(badIdAt) + ",holds no satellite id (\"" + badId + "\")";
        say_both(fn, __LINE__, "cprn = %s,file = %s%s,satellite not found in svnav file\n", cprn, file, why.c_str());
        return 0;
    }
    return 1;
}

long Antatx::s_antnamLine = 0;

int Antatx::s_antnam(const char* sitname, const char* anttyp, char* antnam) {
    const char* fn = "s_antnam";
    s_antnamLine = 0;
    const std::string* path = table_entry("antnam");
    if (!path) {
        Logtrace::m_logTrace(4, "[%s,%d]: item = %s,file_table not exist key item\n", fn, __LINE__, "antnam");
        Logtrace::m_logPrint("[%s,%d]:item = %s,file_table not exist key item\n", fn, __LINE__, "antnam");
        felmar::fatal_exit(1);
    }
    std::ifstream in(*path);
    if (!in) {
        Logtrace::m_logTrace(4, "[%s,%d]: file = %s,can't access antnam file\n", fn, __LINE__, path->c_str());
        Logtrace::m_logPrint("[%s,%d]:file = %s,can't access antnam file\n", fn, __LINE__, path->c_str());
        return 0;
    }
    std::string line, mainName;
    long lineNo = 0, mainAt = 0;
    while (next_line(in, line)) {
        ++lineNo;
        // Lines shorter than five characters have an empty body.
        std::string body = line.size() > 5 ? line.substr(5) : std::string();
        if (contains(line, "MAIN")) mainName = body, mainAt = lineNo;
        if (contains(body, anttyp)) {
            // an alias before any MAIN line names no antenna (a MAIN line lost, or moved after it)
            if (mainName.empty()) {
                Logtrace::m_logPrint("[%s,%d]:file = %s,line = %ld,anttyp = %s,sitename = %s,an alias line before "
                                     "any MAIN line: it names no antenna\n",
                                     fn, __LINE__, path->c_str(), lineNo, anttyp, sitname);
                return 0;
            }
            std::strcpy(antnam, mainName.c_str());
            s_antnamLine = mainAt;
            return 1;
        }
    }
    // the type as the station table gave it, quoted: a field read from shifted columns shows there
    Logtrace::m_logTrace(4, "[%s,%d]: anttyp = %s,sitname = %s,antenna unknown\n", fn, __LINE__, anttyp, sitname);
    Logtrace::m_logPrint("[%s,%d]:anttyp = %s,sitname = %s,antenna unknown: no line of the antenna-names file %s "
                         "holds the type '%s' that the station table gives the station (its _ENU line, columns 86 to "
                         "105)\n",
                         fn, __LINE__, anttyp, sitname, path->c_str(), anttyp);
    return 0;
}
