#include "Observations/RinexObsReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "Config/ConfigNumbers.h"
#include "Config/Settings.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/NumberText.h"
#include "Config/Utils/Patterns.h"
#include "Config/Utils/TextUtils.h"
#include "Observations/Rnxobs.h"

namespace felmar {

const char OBSTYPE[MAXSYS][4][32] = {
    {"WPCISXAQLDBYMZN ", "WPCISXAQLDBYMZN ", "WPCISXAQLDBYMZN ", ""},  // G: S before X
    {"WPCIXSAQLDBYMZN ", "WPCIXSAQLDBYMZN ", "WPCIXSAQLDBYMZN ", ""},  // R
    {"WPCIXSAQLDBYMZN ", "WPCIXSAQLDBYMZN", "WPCIXSAQLDBYMZN ", ""},   // E: slot 1 never blank
    {"WPCIXSAQLDBYMZN ", "WPCIXSAQLDBYMZN ", "WPCIXSAQLDBYMZN ", ""},  // C
    {"WPCIXSAQLDBYMZN ", "WPCIXSAQLDBYMZN ", "WPCIXSAQLDBYMZN ", ""},  // B
    {"WPCIXSAQLDBYMZN ", "WPCIXSAQLDBYMZN ", "WPCIXSAQLDBYMZN ", ""},  // J
    {"WPCIXSAQLDBYMZN ", "WPCIXSAQLDBYMZN ", "WPCIXSAQLDBYMZN ", ""},  // S
};

namespace {

// Columns c1 .. c1 + w - 1 (counted from 1), blank-padded past the line's end.
std::string cols(const std::string& line, int c1, int w) {
    std::string out(static_cast<size_t>(w), ' ');
    for (int k = 0; k < w; k++) {
        size_t at = static_cast<size_t>(c1 - 1 + k);
        if (at < line.size()) out[static_cast<size_t>(k)] = line[at];
    }
    return out;
}

bool blank_line(const std::string& s) {
    for (unsigned char c : s)
        if (c > ' ') return false;
    return true;
}

std::string first_word(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    size_t b = s.find(' ', a);
    return s.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

int sat_index(const Deploy& d, const char* id) {
    for (int s = 0; s < d.nprn && s < MAXSAT; s++)
        if (d.cprn[s] == id) return s;
    return -1;
}

// sat_index for the records of one epoch: ids of a system letter and two
// digits from a table, any other by the search.
class SatIndex {
public:
    explicit SatIndex(const Deploy& d) : m_d(d) {
        std::memset(m_at, -1, sizeof m_at);
        for (int s = std::min(d.nprn, MAXSAT) - 1; s >= 0; s--) {  // the first of equal ids wins
            const int k = key(d.cprn[s].c_str());
            if (k >= 0) m_at[k] = static_cast<int16_t>(s);
        }
    }
    int operator()(const char* id) const {
        const int k = key(id);
        return k >= 0 ? m_at[k] : sat_index(m_d, id);
    }

private:
    static int key(const char* id) {
        const char* sys = id[0] ? std::strchr(SYS, id[0]) : nullptr;
        if (!sys || id[1] < '0' || id[1] > '9' || id[2] < '0' || id[2] > '9' || id[3] != '\0') return -1;
        return static_cast<int>(sys - SYS) * 100 + (id[1] - '0') * 10 + (id[2] - '0');
    }
    const Deploy& m_d;
    int16_t m_at[MAXSYS * 100];
};

int sys_row(char c) { return c ? index_string(SYS, c) : -1; }

// Characters of a version 3 epoch line's year, its first word after the
// '>'; 0 when there is none.
size_t year_width(const std::string& line) {
    const size_t a = line.find_first_not_of(' ', 1);
    if (a == std::string::npos) return 0;
    const size_t b = line.find(' ', a);
    return (b == std::string::npos ? line.size() : b) - a;
}

// A version 3 epoch line whose year has one or two digits: the date, the
// time, the flag and the count are there, shifted to the left.
bool two_digit_year_line(const std::string& line) {
    if (line.empty() || line[0] != '>') return false;
    const size_t w = year_width(line);
    if (w == 0 || w > 2) return false;
    int v[5], flag, n;
    double s;
    return std::sscanf(line.c_str() + 1, "%d%d%d%d%d%lf%d%d", &v[0], &v[1], &v[2], &v[3], &v[4], &s, &flag, &n) == 8;
}

// Two-digit years: 80-99 are 19xx, 00-79 are 20xx.
int full_year(int y) {
    if (y < 0) return y;
    if (y < 80) return 2000 + y;
    if (y < 100) return 1900 + y;
    if (y <= 1900) return 1900 + y;
    return y;
}

}  // namespace

// The date and time of an epoch line as written (two-digit years of
// version 2 widened).
struct RinexObsReader::EpochTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double sec = 0.0, sod = 0.0;
    bool twoDigitYear = false;  // a version 3 line with fewer than four year digits
    bool possible(bool utc = false) const { return impossible(utc).empty(); }
    // What of the date or time does not exist ("" when it does). A second
    // of 60 is a time only at 23:59 UTC on the last day of June or
    // December, where leap seconds go: GPS, Galileo and BeiDou time have
    // none.
    std::string impossible(bool utc) const {
        if (year < 2000 || year > 3500) return "year " + std::to_string(year);
        if (month < 1 || month > 12) return "month " + std::to_string(month);
        const int next = month == 12 ? md_julday(year + 1, 1, 1) : md_julday(year, month + 1, 1);
        const int days = next - md_julday(year, month, 1);
        if (day < 1 || day > days) return "day " + std::to_string(day) + " of a month of " + std::to_string(days);
        if (hour < 0 || hour > 23) return "hour " + std::to_string(hour);
        if (minute < 0 || minute > 59) return "minute " + std::to_string(minute);
        if (!std::isfinite(sec) || sec < 0.0 || sec >= 61.0) {
            // as a number: a second far out of range does not fit an int
            char b[32];
            std::snprintf(b, sizeof b, "second %g", sec);
            return b;
        }
        if (sec >= 60.0 && !(utc && hour == 23 && minute == 59 && day == days && (month == 6 || month == 12)))
            return "second 60 outside a leap second";
        return "";
    }
    // s from MJD 0
    double at() const { return md_julday(year, month, day) * 86400.0 + sod; }
};

namespace {

using EpochTime = RinexObsReader::EpochTime;

// RINEX 2 and 3 observation header labels (columns 61-80).
bool header_label(const std::string& line) {
    static const char* const kLabels[] = {
        "RINEX VERSION / TYPE", "PGM / RUN BY / DATE", "COMMENT", "MARKER NAME", "MARKER NUMBER", "MARKER TYPE",
        "OBSERVER / AGENCY", "REC # / TYPE / VERS", "ANT # / TYPE", "APPROX POSITION XYZ", "ANTENNA: DELTA H/E/N",
        "ANTENNA: DELTA X/Y/Z", "ANTENNA: PHASECENTER", "ANTENNA: B.SIGHT XYZ", "ANTENNA: ZERODIR AZI",
        "ANTENNA: ZERODIR XYZ", "CENTER OF MASS: XYZ", "WAVELENGTH FACT L1/2", "# / TYPES OF OBSERV",
        "SYS / # / OBS TYPES", "SIGNAL STRENGTH UNIT", "INTERVAL", "TIME OF FIRST OBS", "TIME OF LAST OBS",
        "RCV CLOCK OFFS APPL", "SYS / DCBS APPLIED", "SYS / PCVS APPLIED", "SYS / SCALE FACTOR", "SYS / PHASE SHIFT",
        "GLONASS SLOT / FRQ #", "GLONASS COD/PHS/BIS", "LEAP SECONDS", "# OF SATELLITES", "PRN / # OF OBS",
        "END OF HEADER", "DOI", "LICENSE OF USE", "STATION INFORMATION"};
    if (line.size() <= 60) return false;
    std::string label = line.substr(60);
    label.erase(label.find_last_not_of(' ') + 1);
    for (const char* l : kLabels)
        if (label == l) return true;
    return false;
}

// The label of a one-line header record a file gives once, empty for one
// that may repeat (comments, phase shifts, slots): a second would replace
// the first in silence. The type lists are checked as whole records where
// they are read.
std::string once_label(const std::string& line) {
    static const char* const kOnce[] = {"RINEX VERSION / TYPE", "MARKER NAME",          "REC # / TYPE / VERS",
                                        "ANT # / TYPE",         "APPROX POSITION XYZ",  "ANTENNA: DELTA H/E/N",
                                        "ANTENNA: DELTA X/Y/Z", "INTERVAL",             "TIME OF FIRST OBS",
                                        "TIME OF LAST OBS"};
    if (line.size() <= 60) return "";
    // a label pushed right by a wider value is still the record it reads as
    std::string label = line.substr(60);
    label.erase(label.find_last_not_of(' ') + 1);
    label.erase(0, std::min(label.size(), label.find_first_not_of(' ')));
    for (const char* l : kOnce)
        if (label == l) return label;
    return "";
}

// The key of a record the reader does not read that a file gives once (or
// once per system and signal): a second that says otherwise is said, as
// which of them the file meant is not known. Empty for any other line.
std::string unread_once_key(const std::string& line) {
    static const char* const kOnce[] = {"PGM / RUN BY / DATE",  "MARKER NUMBER",        "MARKER TYPE",
                                        "OBSERVER / AGENCY",    "LEAP SECONDS",         "# OF SATELLITES",
                                        "SIGNAL STRENGTH UNIT", "RCV CLOCK OFFS APPL",  "GLONASS COD/PHS/BIS",
                                        "ANTENNA: B.SIGHT XYZ", "ANTENNA: ZERODIR AZI", "ANTENNA: ZERODIR XYZ",
                                        "CENTER OF MASS: XYZ"};
    if (line.size() <= 60) return "";
    std::string label = line.substr(60);
    label.erase(label.find_last_not_of(' ') + 1);
    label.erase(0, std::min(label.size(), label.find_first_not_of(' ')));
    // a wavelength factor is one for the file and one per satellite list
    if (label == "WAVELENGTH FACT L1/2") {
        std::string sats = line.substr(21, 39);
        sats.erase(sats.find_last_not_of(' ') + 1);
        return label + (sats.empty() ? "" : " of (" + sats + ")");
    }
    // a phase shift is one per system, signal and satellite list
    if (label == "SYS / PHASE SHIFT") {
        std::string sats = line.substr(18, 42);
        sats.erase(sats.find_last_not_of(' ') + 1);
        return label + " of " + line.substr(0, 5) + (sats.empty() ? "" : " (" + sats + ")");
    }
    for (const char* l : kOnce)
        if (label == l) return label;
    return "";
}

// Columns c1 .. c1 + w - 1 as a whole right-justified integer (blanks
// before its digits, a sign allowed): never its leading digits.
bool whole_int(const std::string& line, int c1, int w, int& v) {
    const std::string f = cols(line, c1, w);
    size_t k = f.find_first_not_of(' ');
    if (k == std::string::npos) return false;
    bool neg = false;
    if (f[k] == '-' || f[k] == '+') neg = f[k++] == '-';
    if (k == f.size()) return false;
    long n = 0;
    for (; k < f.size(); k++) {
        if (f[k] < '0' || f[k] > '9') return false;
        n = n * 10 + (f[k] - '0');
    }
    v = static_cast<int>(neg ? -n : n);
    return true;
}

// Columns c1 .. c1 + w - 1 as a whole right-justified decimal number.
bool whole_real(const std::string& line, int c1, int w, double& v) {
    const std::string f = cols(line, c1, w);
    size_t k = f.find_first_not_of(' ');
    if (k == std::string::npos) return false;
    size_t digits = 0, dots = 0;
    for (size_t j = k; j < f.size(); j++) {
        const char c = f[j];
        if (c >= '0' && c <= '9')
            digits++;
        else if (c == '.')
            dots++;
        else if (!(j == k && (c == '-' || c == '+')))
            return false;
    }
    if (digits == 0 || dots > 1) return false;
    v = std::strtod(f.c_str() + k, nullptr);
    return std::isfinite(v);
}

std::string shown(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\t') {
            out += "\\t";
        } else if (c < ' ' || c >= 0x7f) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

// An epoch record's first line: "> yyyy mm dd hh mm ss.sssssss  f nnn" in
// version 3, " yy mm dd hh mm ss.sssssss  f nnn" and up to 12 satellites in
// version 2, every field in its own columns.
struct RinexObsReader::EpochLine {
    EpochTime t;
    int flag = 0, nsat = 0;
    bool noDate = false;  // a version 2 event line without its date
};

namespace {

using EpochLine = RinexObsReader::EpochLine;

// Why a line is not a whole epoch line ("" when it is).
std::string parse_epoch_line(const std::string& line, bool v3, EpochLine& e) {
    struct Field {
        const char* name;
        int c1, w;
        int* v;
    };
    const int width = v3 ? 35 : 32;
    if (static_cast<int>(line.size()) < width)
        return "the line ends at column " + std::to_string(line.size()) + ", before its satellite count (columns " +
               std::to_string(width - 2) + "-" + std::to_string(width) + ")";
    EpochTime& t = e.t;
    auto blank_at = [&](int c) { return line[static_cast<size_t>(c - 1)] == ' '; };
    auto not_blank = [&](int c) {
        return "column " + std::to_string(c) + " holds \"" + shown(line.substr(static_cast<size_t>(c - 1), 1)) +
               "\" where the format has a blank";
    };
    auto field_text = [&](const char* name, int c1, int w) {
        return std::string("the ") + name + " \"" + shown(cols(line, c1, w)) + "\" (columns " + std::to_string(c1) + "-" +
               std::to_string(c1 + w - 1) + ") is not a whole number";
    };
    const int o = v3 ? 3 : 0;  // version 3 columns are 3 to the right, after "> " and a four-digit year
    std::vector<int> blanks = v3 ? std::vector<int>{2, 7, 10, 13, 16, 30, 31} : std::vector<int>{1, 4, 7, 10, 13, 27, 28};
    // an event line may leave its date and time blank
    if ((v3 ? cols(line, 3, 27) : cols(line, 1, 26)).find_first_not_of(' ') == std::string::npos) {
        e.noDate = true;
        blanks = v3 ? std::vector<int>{2, 30, 31} : std::vector<int>{27, 28};
    }
    for (int c : blanks)
        if (!blank_at(c)) return not_blank(c);
    if (!e.noDate) {
        const Field date[] = {{"year", v3 ? 3 : 2, v3 ? 4 : 2, &t.year}, {"month", 5 + o, 2, &t.month},
                              {"day", 8 + o, 2, &t.day},                {"hour", 11 + o, 2, &t.hour},
                              {"minute", 14 + o, 2, &t.minute}};
        for (const Field& f : date)
            if (!whole_int(line, f.c1, f.w, *f.v)) return field_text(f.name, f.c1, f.w);
        if (!whole_real(line, 16 + o, 11, t.sec))
            return "the seconds \"" + shown(cols(line, 16 + o, 11)) + "\" (columns " + std::to_string(16 + o) + "-" +
                   std::to_string(26 + o) + ") are not a number";
        if (!v3) t.year = full_year(t.year);
        t.sod = t.hour * 3600.0 + t.minute * 60.0 + t.sec;
    }
    if (!whole_int(line, 29 + o, 1, e.flag)) return field_text("event flag", 29 + o, 1);
    if (e.flag < 0 || e.flag > 6) return "the event flag " + std::to_string(e.flag) + " is none of the format's (0-6)";
    if (e.noDate && e.flag < 2) return "an observation epoch without its date and time";
    if (!whole_int(line, 30 + o, 3, e.nsat) || e.nsat < 0) return field_text("satellite count", 30 + o, 3);
    if (v3) {
        if (cols(line, 36, 6).find_first_not_of(' ') != std::string::npos) {
            for (int c = 36; c <= 41; c++)
                if (!blank_at(c)) return not_blank(c);
        }
        double clk = 0.0;
        const std::string c = cols(line, 42, 15);
        if (c.find_first_not_of(' ') != std::string::npos && !whole_real(line, 42, 15, clk))
            return "the receiver clock offset \"" + shown(c) + "\" (columns 42-56) is not a number";
    } else {
        double clk = 0.0;
        const std::string c = cols(line, 69, 12);
        if (c.find_first_not_of(' ') != std::string::npos && !whole_real(line, 69, 12, clk))
            return "the receiver clock offset \"" + shown(c) + "\" (columns 69-80) is not a number";
    }
    return "";
}

// Whether a line is laid out as an observation record: version 3, a
// satellite id; version 2, F14.3 fields (a point in the eleventh column of
// each field that is not blank).
bool record_line(const std::string& line, bool v3) {
    if (v3)
        return line.size() >= 3 && std::strchr("GRECJSI", line[0]) && line[0] != '\0' &&
               (line[1] == ' ' || (line[1] >= '0' && line[1] <= '9')) && line[2] >= '0' && line[2] <= '9';
    if (blank_line(line)) return false;
    for (size_t f = 0; f < line.size(); f += 16) {
        const std::string field = line.substr(f, 16);
        if (field.find_first_not_of(' ') == std::string::npos) continue;
        if (field.size() < 14 || field[10] != '.') return false;
    }
    return true;
}

// A version 2 line of satellite ids in columns 33-68: how many, or -1 when
// an id follows a blank one.
int listed_ids(const std::string& line) {
    int n = 0;
    bool gap = false;
    for (int k = 0; k < 12; k++) {
        const bool blank = cols(line, 33 + 3 * k, 3).find_first_not_of(' ') == std::string::npos;
        if (blank) {
            gap = true;
        } else {
            if (gap) return -1;
            n++;
        }
    }
    return n;
}

// The date and time of an epoch line as it is written: its first six words.
std::string time_text(const std::string& line, bool v3) {
    size_t at = v3 ? 1 : 0, begin = std::string::npos, end = at;
    for (int w = 0; w < 6; w++) {
        const size_t a = line.find_first_not_of(' ', end);
        if (a == std::string::npos) break;
        if (begin == std::string::npos) begin = a;
        end = line.find(' ', a);
        if (end == std::string::npos) end = line.size();
    }
    return begin == std::string::npos ? std::string() : line.substr(begin, end - begin);
}

std::string date_text(int y, int mo, int d, int h, int mi, double s) {
    char b[64];
    std::snprintf(b, sizeof(b), "%04d %02d %02d %02d %02d %010.7f", y, mo, d, h, mi, s);
    return b;
}

// Readers whose skipped epoch lines are not said yet: said at the process's
// end at the latest (a reader that is never closed or destroyed).
bool g_unsaidGone = false;
struct Unsaid {
    std::mutex mu;
    std::set<RinexObsReader*> readers;
    ~Unsaid() {
        std::set<RinexObsReader*> left;
        {
            std::lock_guard<std::mutex> lk(mu);
            left.swap(readers);
        }
        for (RinexObsReader* r : left) r->sayOutOfTime();
        g_unsaidGone = true;
    }
};
Unsaid& unsaid() {
    static Unsaid u;
    return u;
}
void keep_unsaid(RinexObsReader* r, bool keep) {
    if (g_unsaidGone) return;
    Unsaid& u = unsaid();
    std::lock_guard<std::mutex> lk(u.mu);
    if (keep)
        u.readers.insert(r);
    else
        u.readers.erase(r);
}

// "n <what> skipped (lines a, b, ...)", the first ten lines named.
std::string skipped_text(const std::vector<long>& lines, const char* one, const char* many) {
    const size_t n = lines.size();
    std::string t = std::to_string(n) + " " + (n == 1 ? one : many) + " skipped (line" + (n == 1 ? " " : "s ");
    for (size_t k = 0; k < n && k < 10; k++) t += (k ? ", " : "") + std::to_string(lines[k]);
    return t + (n > 10 ? ", ...)" : ")");
}

constexpr double kMatch = 0.01;  // s: two epoch times this close are one
// Epochs read ahead to tell a misdated epoch line from a gap.
constexpr size_t kAhead = 12;

void set_label(char* label, char kind, char band, char attr) {
    label[0] = kind;
    label[1] = band;
    label[2] = attr;
    label[3] = '\0';
}

}  // namespace

RinexObsReader::RinexObsReader(Choice choice, const char* owner) : m_choice(choice), m_owner(owner) {}

RinexObsReader::~RinexObsReader() { sayOutOfTime(); }

void RinexObsReader::sayOutOfTime() {
    if ((m_skipped.empty() && m_damaged.empty() && m_badValues == 0 && m_misplaced == 0) || m_said) return;
    m_said = true;
    keep_unsaid(this, false);
    if (m_badValues > 0) std::printf("***WARNING(v_readEpoch):file %s: %s\n", path.c_str(), badValuesText().c_str());
    if (m_misplaced > 0) std::printf("***WARNING(v_readEpoch):file %s: %s\n", path.c_str(), misplacedText().c_str());
    if (!m_skipped.empty()) std::printf("***WARNING(v_readEpoch):file %s: %s\n", path.c_str(), skippedText().c_str());
    if (!m_damaged.empty()) std::printf("***WARNING(v_readEpoch):file %s: %s\n", path.c_str(), damagedText().c_str());
    std::fflush(stdout);
}

std::string RinexObsReader::skippedText() const {
    return skipped_text(m_skipped, "epoch line out of time", "epoch lines out of time");
}

bool RinexObsReader::readLine(std::string& line) {
    line.clear();
    if (!std::getline(m_in, line)) {
        line.clear();
        return false;
    }
    m_lineNo++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (m_lineNo == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        line.erase(0, 3);
        std::printf("***WARNING(%s):file %s starts with a byte-order mark, read without it\n", m_owner, path.c_str());
        std::fflush(stdout);
    }
    return true;
}

void RinexObsReader::note(const std::string& problem) {
    for (const auto& p : problems)
        if (p == problem) return;
    problems.push_back(problem);
}

int RinexObsReader::typeIndex(int row, const char* code) const {
    if (row < 0 || row >= MAXSYS) return -1;
    for (int k = 0; k < ntype[row] && k < RNX_MAXTYPES; k++)
        if (std::strncmp(types[row][k], code, 3) == 0) return k;
    return -1;
}

void RinexObsReader::open(Rnxobs& rec, const std::string& arg) {
    rec.m_openArg = arg;
    sayOutOfTime();
    if (m_in.is_open()) m_in.close();
    m_in.clear();
    m_lineNo = 0;
    m_cut = false;
    m_recordSeen = false;
    m_prevLine = 0;
    m_skipped.clear();
    m_damaged.clear();
    m_said = false;
    m_notInTable.clear();
    m_problemAt = -1;
    m_damagedAt = -1;
    m_badValues = 0;
    m_badValueAt = -1;
    m_misplaced = 0;
    m_misplacedAt = -1;
    m_first = m_last = std::nan("");
    size_t colon = arg.find(':');
    int mjd = std::atoi(arg.substr(0, colon).c_str());
    m_day = mjd;
    double sod = colon == std::string::npos ? 0.0 : std::atof(arg.c_str() + colon + 1);
    int y, mo, dd, h, mi;
    double sec;
    mjd2date(mjd, sod, y, mo, dd, h, mi, sec);
    const Deploy& d = settings();
    char dir[1024] = {0};
    std::snprintf(dir, sizeof(dir), "%s/", d.obsdir);
    Patterns::s_getInstance()->m_getPatternName(1, "", "", y, mo, dd, h, dir);
    char name[1024] = {0};
    char lower[256] = {0};
    std::snprintf(lower, sizeof(lower), "%s", rec.m_staname.c_str());
    toLower(lower);
    std::string keys = std::string("STANAM=") + lower;
    Patterns::s_getInstance()->m_getPatternName(0, "rnxo", keys.c_str(), y, mo, dd, h, name);
    path = std::string(dir) + name;
    // a folder opens but never reads
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::printf("***WARNING(%s):file %s is a folder, not an observation file!\n", m_owner, path.c_str());
        std::fflush(stdout);
        note(path + " is a folder");
        return;
    }
    m_in.open(path);
    if (m_in.good()) {
        readHeader(rec);
        return;
    }
    const int err = errno;
    m_in.close();
    Logtrace::m_logTrace(4, "[%s,%d]: file = %s,can't open file to read!\n", "v_openRnx", __LINE__, path.c_str());
    std::printf("***WARNING(%s):cant open file %s to read!\n", m_owner, path.c_str());
    std::fflush(stdout);
    note(path + " cannot be opened (" + std::strerror(err) + ")");
}

void RinexObsReader::readHeader(Rnxobs& rec) {
    Deploy& d = settings_rw();
    for (int& n : ntype) n = 0;
    sampling = 0.0;
    m_first = m_last = std::nan("");
    m_utc = false;
    std::string line;
    bool ended = false;
    double header_interval = 0.0;  // this file's own, when it gives one
    marker.clear();
    long markerAt = 0;
    long deltaAt = 0;  // the ANTENNA: DELTA H/E/N line, and whether its numbers read
    bool deltaRead = false;
    struct Once {
        std::string key, text;
        long line;
    };
    std::vector<Once> once;  // records a file gives once: a repeat that says the same is harmless
    // A second record that says otherwise: which of the two holds is not known.
    auto given_once = [&](const std::string& key, const std::string& text, long at) {
        for (const Once& o : once) {
            if (o.key != key || o.text == text) continue;
            std::printf("***ERROR(v_readHeader):file %s, line %ld: a second %s record (the first at line %ld), "
                        "which of them holds is not known\n",
                        path.c_str(), at, key.c_str(), o.line);
            std::fflush(stdout);
            Logtrace::m_logTrace(4, "[%s,%d]: file = %s,line = %ld,header record %s given twice\n", "v_readHeader",
                                 __LINE__, path.c_str(), at, key.c_str());
            fatal_exit(1);
        }
        once.push_back({key, text, at});
    };
    std::vector<Once> unread;
    std::vector<Once> slots;  // each GLONASS satellite's frequency number and its line
    auto said_once = [&](const std::string& key, const std::string& text, long at) {
        for (const Once& o : unread) {
            if (o.key != key || o.text == text) continue;
            std::printf("***WARNING(v_readHeader):file %s, line %ld: a second %s record (the first at line %ld) that "
                        "says otherwise; neither is read\n",
                        path.c_str(), at, key.c_str(), o.line);
            std::fflush(stdout);
            return;
        }
        unread.push_back({key, text, at});
    };
    // A type count its lists do not hold pairs every value with another
    // type, or takes the next record for a continuation.
    auto refuse_count = [&](long at, const std::string& what) {
        std::printf("***ERROR(v_readHeader):file %s, line %ld: %s\n", path.c_str(), at, what.c_str());
        std::fflush(stdout);
        Logtrace::m_logTrace(4, "[%s,%d]: file = %s,line = %ld,%s\n", "v_readHeader", __LINE__, path.c_str(), at,
                             what.c_str());
        fatal_exit(1);
    };
    long versionAt = 0, sysTypesAt = 0, typesAt = 0;  // lines of the records that tell the version
    while (readLine(line)) {
        std::string label = line.size() > 60 ? line.substr(60) : std::string();
        auto has = [&](const char* w) { return label.find(w) != std::string::npos; };
        if (has("END OF HEADER")) {
            ended = true;
            break;
        }
        if (has("RINEX VERSION")) versionAt = m_lineNo;
        if (has("SYS / # / OBS TYPES") && !sysTypesAt) sysTypesAt = m_lineNo;
        if (has("# / TYPES OF OBSERV") && !typesAt) typesAt = m_lineNo;
        if (const std::string key = once_label(line); !key.empty()) given_once(key, line, m_lineNo);
        if (const std::string key = unread_once_key(line); !key.empty()) said_once(key, line, m_lineNo);
        // header records that list satellites: an id that does not read is said,
        // as the record is not read for it (its slot, shift or count)
        {
            std::vector<int> at;  // columns of the ids
            if (has("GLONASS SLOT / FRQ #"))
                for (int k = 0; k < 8; k++) at.push_back(5 + 7 * k);
            else if (has("SYS / PHASE SHIFT"))
                for (int k = 0; k < 10; k++) at.push_back(20 + 4 * k);
            else if (has("PRN / # OF OBS"))
                at.push_back(4);
            for (int c : at) {
                const std::string id = cols(line, c, 3);
                if (id == "   ") continue;
                if (has("GLONASS SLOT / FRQ #")) {
                    // a satellite given two frequency numbers: which is its own is not known
                    const std::string frq = cols(line, c + 4, 2);
                    for (const Once& o : slots)
                        if (o.key == id && o.text != frq)
                            std::printf("***WARNING(v_readHeader):file %s, line %ld: a second GLONASS SLOT / FRQ # of "
                                        "%s (%s, the first at line %ld: %s); neither is read\n",
                                        path.c_str(), m_lineNo, id.c_str(), frq.c_str(), o.line, o.text.c_str());
                    slots.push_back({id, frq, m_lineNo});
                }
                const bool ok = std::strchr("GRECJSI", id[0]) && id[0] != '\0' &&
                                (id[1] == ' ' || std::isdigit(static_cast<unsigned char>(id[1]))) &&
                                std::isdigit(static_cast<unsigned char>(id[2]));
                if (ok) continue;
                std::string l = line.size() > 60 ? line.substr(60) : std::string();
                l.erase(l.find_last_not_of(' ') + 1);
                std::printf("***WARNING(v_readHeader):file %s, line %ld: satellite id \"%s\" (columns %d-%d) of %s is no "
                            "system letter and number, not read\n",
                            path.c_str(), m_lineNo, shown(id).c_str(), c, c + 2, l.c_str());
                std::fflush(stdout);
                break;
            }
        }
        if (!header_label(line) && !blank_line(line)) {
            // a label out of its columns (a value written wider) or none the format has
            std::string l = line.size() > 60 ? line.substr(60) : std::string();
            l.erase(l.find_last_not_of(' ') + 1);
            std::printf("***WARNING(v_readHeader):file %s, line %ld: header label \"%s\" is none of the format's at "
                        "columns 61-80\n",
                        path.c_str(), m_lineNo, shown(l).c_str());
            std::fflush(stdout);
        }
        if (has("COMMENT")) {
            if (m_choice == Choice::PerSystem) {
                if (line.find("C1 forced to P1") != std::string::npos)
                    rec.m_c1ForcedP1 = true;
                else if (line.find("C2 forced to P2") != std::string::npos)
                    rec.m_c2ForcedP2 = true;
            }
            continue;
        }
        if (has("RINEX VERSION")) {
            // the version whole, as the configuration's numbers: "3.x5" was read as 3
            std::string text = cols(line, 1, 9);
            text.erase(0, std::min(text.size(), text.find_first_not_of(' ')));
            text.erase(text.find_last_not_of(' ') + 1);
            if (!config_double(text, version)) {
                std::printf(
                    "***ERROR(%s):file %s, line %ld: RINEX VERSION / TYPE version \"%s\" (columns 1-9) is "
                    "not a number\n",
                    m_owner, path.c_str(), static_cast<long>(m_lineNo), text.c_str());
                std::fflush(stdout);
                fatal_exit(1);
            }
            filesys = line.size() > 40 && line[40] != ' ' ? line[40] : 'G';
            if (version < 1.0 || version > 4.0) {
                Logtrace::m_logTrace(4, "[%s,%d]: version = %lf,read rinex version error\n", "m_readRnxHead",
                                     __LINE__, version);
                std::printf("***ERROR(v_readHeader):file %s, line %ld: RINEX VERSION / TYPE \"%s\" is no version of "
                            "the format (1 to 4)\n",
                            path.c_str(), m_lineNo, shown(first_word(cols(line, 1, 20))).c_str());
                std::printf("Read Rinex Version Error!Try To Read...\n");
                fatal_exit(1);
            }
            // a navigation (or other) file read as observations takes its
            // record lines for epochs
            const char type = line.size() > 20 ? line[20] : ' ';
            if (type != ' ' && type != 'O') {
                std::string kind = cols(line, 21, 20);
                kind.erase(kind.find_last_not_of(' ') + 1);
                while (readLine(line)) {
                }
                std::printf("***WARNING(%s):file %s is not an observation file (%s), no observation is read from it!\n",
                            m_owner, path.c_str(), kind.c_str());
                std::fflush(stdout);
                note(path + " is not an observation file (RINEX VERSION / TYPE: " + kind + ")");
                return;
            }
        }
        if (has("MARKER NAME")) {
            markerAt = m_lineNo;
            marker = cols(line, 1, 60);
            marker.erase(marker.find_last_not_of(' ') + 1);
            marker.erase(0, std::min(marker.size(), marker.find_first_not_of(' ')));
        }
        if (has("REC #")) {
            rcvnum = cols(line, 1, 20);
            rec.m_rcvType = cols(line, 21, 20);
        }
        if (has("ANT #")) {
            antnum = cols(line, 1, 20);
            rec.m_antType = cols(line, 21, 20);
        }
        if (has("APPROX POSITION")) std::sscanf(line.c_str(), "%lf%lf%lf", &approx[0], &approx[1], &approx[2]);
        if (has("ANTENNA: DELTA H/E/N")) {
            // height, east, north in three F14.4 fields
            deltaAt = m_lineNo;
            double hen[3];
            deltaRead = numtext::Scanner(std::string_view(line).substr(0, 60)).real_words(hen, 3);
            if (deltaRead) {
                antdelta[2] = hen[0];
                antdelta[0] = hen[1];
                antdelta[1] = hen[2];
            }
        } else if (has("ANTENNA: DELTA")) {
            std::sscanf(line.c_str(), "%lf%lf%lf", &antdelta[2], &antdelta[0], &antdelta[1]);
        }
        if (has("SYS / # / OBS TYPES")) {
            int row = sys_row(line[0]);
            if (line[0] == ' ')
                refuse_count(m_lineNo, "a continuation line of SYS / # / OBS TYPES that the count before it does "
                                       "not announce");
            if (row >= 0) {
                const long at = m_lineNo;
                const std::string key = std::string("SYS / # / OBS TYPES of ") + line[0];
                std::string text = line;
                int count = 0;
                if (!whole_int(line, 4, 3, count) || count < 0)
                    refuse_count(at, key + ": the type count \"" + cols(line, 4, 3) + "\" is not a whole number");
                int nlines = count / 13 + (count % 13 ? 1 : 0);
                if (count == 0) nlines = 1;
                int got = 0, listed = 0;
                ntype[row] = 0;  // a repeat that says the same is read again, not added
                for (int l = 0; l < nlines; l++) {
                    if (l > 0) {
                        if (!readLine(line) || line[0] != ' ' || line.find("SYS / # / OBS TYPES", 60) == std::string::npos)
                            refuse_count(at, key + ": its count " + std::to_string(count) + " announces " +
                                                 std::to_string(nlines) + " lines, the list ends after " +
                                                 std::to_string(l));
                        text += "\n" + line;
                    }
                    for (int k = 0; k < 13; k++)
                        if (cols(line, 8 + 4 * k, 3) != "   ") listed++;
                    for (int k = 0; k < 13 && got < count; k++, got++) {
                        if (ntype[row] >= RNX_MAXTYPES) continue;  // types past the table are not read
                        std::string c = cols(line, 8 + 4 * k, 3);
                        std::memcpy(types[row][ntype[row]], c.c_str(), 3);
                        types[row][ntype[row]][3] = '\0';
                        ntype[row]++;
                    }
                }
                if (listed != count)
                    refuse_count(at, key + ": its count " + std::to_string(count) + " is not the " +
                                         std::to_string(listed) + " types it lists");
                given_once(key, text, at);
                // BDS B1 codes of 3.02 and 3.03 files are the band-2 signals
                if (m_choice == Choice::PerSatellite && line[0] == 'C' && version >= 3.02 && version < 3.04) {
                    for (int k = 0; k < ntype[row]; k++) {
                        char* t = types[row][k];
                        if ((t[0] == 'C' || t[0] == 'L' || t[0] == 'S' || t[0] == 'D') && t[1] == '1') t[1] = '2';
                    }
                }
            }
        }
        if (has("TYPES OF OBSERV")) {
            int count = 0;
            const long at = m_lineNo;
            if (cols(line, 1, 6) == "      ")
                refuse_count(at, "a continuation line of # / TYPES OF OBSERV that the count before it does not "
                                 "announce");
            if (!whole_int(line, 1, 6, count) || count < 0)
                refuse_count(at, "# / TYPES OF OBSERV: the type count \"" + first_word(cols(line, 1, 6)) +
                                     "\" is not a whole number");
            if (count > 0) {
                std::string text = line;
                int nlines = count / 9 + (count % 9 ? 1 : 0);
                int got = 0, listed = 0;
                ntype[0] = 0;
                for (int l = 0; l < nlines; l++) {
                    if (l > 0) {
                        if (!readLine(line) || cols(line, 1, 6) != "      " ||
                            line.find("TYPES OF OBSERV", 60) == std::string::npos)
                            refuse_count(at, "# / TYPES OF OBSERV: its count " + std::to_string(count) +
                                                 " announces " + std::to_string(nlines) +
                                                 " lines, the list ends after " + std::to_string(l));
                        text += "\n" + line;
                    }
                    for (int k = 0; k < 9; k++)
                        if (!first_word(cols(line, 7 + 6 * k, 6)).empty()) listed++;
                    for (int k = 0; k < 9 && got < count; k++, got++) {
                        if (ntype[0] >= RNX_MAXTYPES) continue;
                        std::string w = first_word(cols(line, 7 + 6 * k, 6));
                        std::snprintf(types[0][ntype[0]], 4, "%s", w.c_str());
                        ntype[0]++;
                    }
                }
                if (listed != count)
                    refuse_count(at, "# / TYPES OF OBSERV: its count " + std::to_string(count) + " is not the " +
                                         std::to_string(listed) + " types it lists");
                given_once("# / TYPES OF OBSERV", text, at);
                for (int r = 1; r < MAXSYS; r++) {
                    ntype[r] = ntype[0];
                    std::memcpy(types[r], types[0], sizeof(types[0]));
                }
                // BDS: C2 reads as C7 and C1 as C2, each code changed once
                for (int k = 0; k < ntype[3]; k++) {
                    char* t = types[3][k];
                    if (t[1] == '2')
                        t[1] = '7';
                    else if (t[1] == '1')
                        t[1] = '2';
                }
            }
        }
        if (has("INTERVAL")) interval = header_interval = std::atof(line.c_str());
        if (has("TIME OF FIRST OBS")) {
            double s = 0.0;
            char word[64] = {0};
            std::sscanf(line.c_str(), "%d%d%d%d%d%lf%63s", &firstobs[0], &firstobs[1], &firstobs[2], &firstobs[3],
                        &firstobs[4], &s, word);
            firstobs[5] = field_int(s);
            if (std::strstr(word, "BDT")) d.bdt_time = true;
            m_utc = std::strcmp(word, "GLO") == 0 || (!word[0] && filesys == 'R');
            headerTime(line, m_first, m_firstText);
            m_firstAt = m_lineNo;
        }
        if (has("TIME OF LAST OBS")) {
            double s = 0.0;
            std::sscanf(line.c_str(), "%d%d%d%d%d%lf", &lastobs[0], &lastobs[1], &lastobs[2], &lastobs[3],
                        &lastobs[4], &s);
            lastobs[5] = field_int(s);
            headerTime(line, m_last, m_lastText);
            m_lastAt = m_lineNo;
        }
    }
    // A version 3 file labelled 2.11 read its records as version 2 lines
    // (one damaged record, then nothing), and the reverse: the type records
    // tell which layout the epochs have.
    if (ended && versionAt && (version >= 3.0 ? typesAt && !sysTypesAt : sysTypesAt && !typesAt)) {
        char v[32];
        std::snprintf(v, sizeof(v), "%.2f", version);
        refuse_count(versionAt, std::string("RINEX VERSION / TYPE says ") + v + ", the header's observation types are "
                                "the other version's (" +
                                    (version >= 3.0 ? "# / TYPES OF OBSERV at line " + std::to_string(typesAt)
                                                    : "SYS / # / OBS TYPES at line " + std::to_string(sysTypesAt)) +
                                    "): the epochs cannot be read in the version it says");
    }
    if (ended && !marker.empty() && !rec.m_staname.empty()) {
        auto key = [](const std::string& n) {
            std::string k = n.substr(0, 4);
            for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return k;
        };
        const std::string own = key(rec.m_staname), theirs = key(marker);
        if (own != theirs) {
            // another station of the run: its file under this station's name
            // would place this station on that one
            bool other = false;
            for (const auto& st : settings().stations) other = other || key(st.name) == theirs;
            if (other) {
                std::printf("***ERROR(v_readHeader):file %s, line %ld: MARKER NAME %s is not the station's (%s), the "
                            "file is another station's\n",
                            path.c_str(), markerAt, marker.c_str(), rec.m_staname.c_str());
                std::fflush(stdout);
                Logtrace::m_logTrace(4, "[%s,%d]: file = %s,line = %ld,marker %s is not station %s\n", "v_readHeader",
                                     __LINE__, path.c_str(), markerAt, marker.c_str(), rec.m_staname.c_str());
                fatal_exit(1);
            }
            // a marker a receiver left at its default, or a name of the site's own
            std::printf("***WARNING(v_readHeader):file %s, line %ld: MARKER NAME %s is not the station's (%s), read as "
                        "the station's\n",
                        path.c_str(), markerAt, marker.c_str(), rec.m_staname.c_str());
        }
    }
    if (ended && rec.m_eccGiven) sayEccentricity(rec, deltaAt, deltaRead);
    // The sampling is the epochs' own: an INTERVAL record may be missing, 0,
    // not a number or another than the epochs' (only without two epochs to
    // measure is it taken).
    if (ended) {
        sampling = epochStep();
        if (sampling <= 0.0 && std::isfinite(header_interval) && header_interval > 0.0) sampling = header_interval;
    }
    // a sparser file than the configured interval, which was checked at start:
    // said where the detector restarts arcs, at a step longer than its limit
    if (sampling > 0.0 && !d.te_gap_restarts(d.interval) && d.te_gap_restarts(sampling)) {
        std::printf("***WARNING(%s):file %s,interval = %g s,turboedit gap = %g s,key = turboedit,a gap limit (third "
                    "value) below the file's sampling interval restarts every arc at every epoch!\n",
                    m_owner, path.c_str(), sampling, d.te_max_gap);
        std::fflush(stdout);
    }
    if (!ended) {
        // Empty, cut inside its header or not RINEX at all: the file stays
        // open at its end, so it gives no epoch and is not read again today.
        // where it ends tells a file cut inside its header from one that is no RINEX
        if (m_lineNo == 0) {
            std::printf("***WARNING(%s):file %s is empty, no observation is read from it!\n", m_owner, path.c_str());
            note(path + " is empty");
        } else {
            std::printf("***WARNING(%s):file %s, line %ld: the file ends there and holds no RINEX header (no END OF "
                        "HEADER line), no observation is read from it!\n",
                        m_owner, path.c_str(), m_lineNo);
            note(path + " holds no RINEX header (no END OF HEADER line): it ends at line " + std::to_string(m_lineNo));
        }
        std::fflush(stdout);
    }
}

void RinexObsReader::sayEccentricity(const Rnxobs& rec, long deltaAt, bool deltaRead) {
    // the station table's eccentricity is the one the run takes; the file's
    // header says what the antenna stood at: a table written without it (0 0 0)
    // or with a value changed moves every position by the difference
    const double* e = rec.m_ecc;
    char table[160];
    std::snprintf(table, sizeof table, "east %.4f north %.4f up %.4f m", e[0], e[1], e[2]);
    if (!deltaAt || !deltaRead) {
        std::printf("***WARNING(v_readHeader):file %s%s: %s, the antenna's eccentricity is not known from the file; "
                    "the station table's (%s: %s) is taken\n",
                    path.c_str(), deltaAt ? (", line " + std::to_string(deltaAt)).c_str() : "",
                    deltaAt ? "ANTENNA: DELTA H/E/N does not hold three numbers"
                            : "the header has no ANTENNA: DELTA H/E/N record",
                    rec.m_eccAt.c_str(), table);
        std::fflush(stdout);
        return;
    }
    // both are written to 0.1 mm
    constexpr double kSame = 0.00015;
    if (std::fabs(antdelta[0] - e[0]) <= kSame && std::fabs(antdelta[1] - e[1]) <= kSame &&
        std::fabs(antdelta[2] - e[2]) <= kSame)
        return;
    std::printf("***WARNING(v_readHeader):file %s, line %ld: ANTENNA: DELTA H/E/N gives east %.4f north %.4f up "
                "%.4f m, the station table's _ENU (%s) %s: the station table's is taken, the positions stand on it\n",
                path.c_str(), deltaAt, antdelta[0], antdelta[1], antdelta[2], rec.m_eccAt.c_str(), table);
    std::fflush(stdout);
}

void RinexObsReader::headerTime(const std::string& line, double& at, std::string& text) {
    EpochTime t;
    if (std::sscanf(line.c_str(), "%d%d%d%d%d%lf", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.sec) != 6) return;
    t.sod = t.hour * 3600.0 + t.minute * 60.0 + t.sec;
    const std::string no = t.impossible(m_utc);
    if (!no.empty()) {
        // a header time that is none bounds nothing
        std::string label = line.size() > 60 ? line.substr(60) : "a header time";
        label.erase(label.find_last_not_of(' ') + 1);
        std::printf("***WARNING(v_readHeader):file %s, line %ld: %s is no time (%s), it bounds no epoch\n",
                    path.c_str(), m_lineNo, label.c_str(), no.c_str());
        std::fflush(stdout);
        return;
    }
    at = t.at();
    text = date_text(t.year, t.month, t.day, t.hour, t.minute, t.sec);
}

bool RinexObsReader::inSpan(double t, std::string* why) const {
    auto say = [&](const std::string& w) {
        if (why) *why = w;
        return false;
    };
    if (std::isfinite(m_first) && t < m_first - kMatch)
        return say("before the file's TIME OF FIRST OBS (" + m_firstText + ") of line " + std::to_string(m_firstAt));
    if (std::isfinite(m_last) && t > m_last + kMatch)
        return say("after the file's TIME OF LAST OBS (" + m_lastText + ") of line " + std::to_string(m_lastAt));
    // a daily file may end with the next day's first epoch
    if (m_day > 0 && t > (m_day + 1) * 86400.0 + std::max(sampling, 0.0) + kMatch) {
        int y, mo, d, h, mi;
        double sec;
        mjd2date(m_day, 0.0, y, mo, d, h, mi, sec);
        return say("after the day of the file (" + date_text(y, mo, d, 0, 0, 0.0).substr(0, 10) + ")");
    }
    return true;
}

bool RinexObsReader::boundary(const std::string& line) const {
    if (line.size() > 60 && line.compare(60, 20, "RINEX VERSION / TYPE") == 0) return true;
    if (version >= 3.0) return !line.empty() && line[0] == '>';
    // version 2: seconds F11.7 put a point in column 19, or the blanks of
    // columns 27-28 and a flag in 29 (a damaged time): an observation line
    // (F14.3 fields, points in columns 11, 27, ...) has neither
    if (line.size() < 29 || header_label(line)) return false;
    if (line[18] == '.') return true;
    return line[26] == ' ' && line[27] == ' ' && line[28] != ' ' && line[3] == ' ' && line[6] == ' ' &&
           line[9] == ' ' && line[12] == ' ';
}

std::vector<double> RinexObsReader::nextTimes(long& firstLine) {
    const std::streampos start = m_in.tellg();
    const long startLine = m_lineNo;
    const bool v3 = version >= 3.0;
    std::vector<double> out;
    std::string line;
    // line by line: records never begin an epoch record, damaged epoch
    // lines are passed over
    while (out.size() < kAhead && readLine(line)) {
        if (!boundary(line)) continue;
        if (line.size() > 60 && line.compare(60, 20, "RINEX VERSION / TYPE") == 0) break;
        EpochLine e;
        if (!parse_epoch_line(line, v3, e).empty() || e.flag > 1 || !e.t.possible(m_utc) || !inSpan(e.t.at(), nullptr))
            continue;
        if (out.empty()) firstLine = m_lineNo;
        out.push_back(e.t.at());
    }
    m_in.clear();
    m_in.seekg(start);
    m_lineNo = startLine;
    return out;
}

std::string RinexObsReader::outOfTime(const EpochTime& t) {
    if (t.twoDigitYear) return "a two-digit year where the format has four";
    const std::string no = t.impossible(m_utc);
    if (!no.empty()) return "an impossible date or time (" + no + ")";
    const double at = t.at();
    std::string why;
    if (!inSpan(at, &why)) return why;
    if (m_prevLine > 0 && at <= m_prev + kMatch)
        return "not after the epoch before it (line " + std::to_string(m_prevLine) + ")";
    // After a gap (or at the file's first epoch): an epoch dated ahead of its
    // neighbours is followed by epochs back between the one before it and
    // it, a real gap by epochs that go on after it. The epochs that follow
    // vote; those of its own time (a run of lines misdated alike) do not.
    if (m_prevLine == 0 || sampling <= 0.0 || at - m_prev > 1.5 * sampling + kMatch) {
        long next = 0;
        const std::vector<double> after = nextTimes(next);
        int back = 0, on = 0;
        for (double n : after) {
            if (n < at - kMatch && (m_prevLine == 0 || n > m_prev + kMatch))
                back++;
            else if (n > at + kMatch)
                on++;
        }
        if (back > on) return "ahead of the epochs after it (line " + std::to_string(next) + ")";
    }
    return "";
}

void RinexObsReader::skipRecords(int nsat) {
    std::string line;
    if (version < 3.0) {
        for (int k = recordLines(nsat); k > 0 && readLine(line); k--) {
        }
        return;
    }
    // version 3: every epoch line begins with '>', no record does
    for (;;) {
        const std::streampos at = m_in.tellg();
        const long lineNo = m_lineNo;
        if (!readLine(line)) return;
        if (!line.empty() && line[0] == '>') {
            m_in.seekg(at);
            m_lineNo = lineNo;
            return;
        }
    }
}

int RinexObsReader::recordLines(int nsat) const {
    if (version >= 3.0) return nsat;
    const int idLines = nsat == 0 ? 1 : nsat / 12 + (nsat % 12 ? 1 : 0);
    return (idLines - 1) + nsat * (ntype[0] / 5 + (ntype[0] % 5 ? 1 : 0));
}

double RinexObsReader::epochStep() {
    const std::streampos start = m_in.tellg();
    const long startLine = m_lineNo;
    const bool v3 = version >= 3.0;
    std::vector<double> times;  // s from the first epoch's day
    int day0 = 0;
    std::string line;
    while (times.size() < 61 && readLine(line)) {
        if (!boundary(line)) continue;
        if (line.size() > 60 && line.compare(60, 20, "RINEX VERSION / TYPE") == 0) break;
        EpochLine e;
        if (!parse_epoch_line(line, v3, e).empty() || e.flag > 1 || !e.t.possible(m_utc)) continue;
        const int mjd = md_julday(e.t.year, e.t.month, e.t.day);
        if (times.empty()) day0 = mjd;
        times.push_back((mjd - day0) * 86400.0 + e.t.sod);
    }
    m_in.clear();
    m_in.seekg(start);
    m_lineNo = startLine;
    // the most frequent step, to the millisecond: gaps and an epoch off the
    // grid leave it as it is
    std::vector<long long> steps;
    for (size_t k = 1; k < times.size(); k++) {
        const long long ms = std::llround((times[k] - times[k - 1]) * 1000.0);
        if (ms > 0) steps.push_back(ms);
    }
    if (steps.empty()) return 0.0;
    std::sort(steps.begin(), steps.end());
    long long best = steps[0];
    size_t bestRun = 0;
    for (size_t a = 0; a < steps.size();) {
        size_t b = a;
        while (b < steps.size() && steps[b] == steps[a]) b++;
        if (b - a > bestRun) {
            bestRun = b - a;
            best = steps[a];
        }
        a = b;
    }
    return best / 1000.0;
}

void RinexObsReader::eventRecord(Rnxobs& rec, int nsat) {
    std::string line;
    for (int k = 0; k < nsat; k++) {
        if (!readLine(line)) return;
        if (line.find("ANTENNA: DELTA H/E/N") == std::string::npos) continue;
        std::sscanf(line.c_str(), "%lf%lf%lf", &antdelta[2], &antdelta[0], &antdelta[1]);
        std::printf("***INFO(readEpoch):Changing the ENU of the station%s\n", rec.m_staname.c_str());
        std::fflush(stdout);
        Logtrace::m_logStatInfo("staname = %s,station is moved,changing the enu of the station\n",
                                rec.m_staname.c_str());
    }
}

void RinexObsReader::readEpoch(Rnxobs& rec, int& mjd, double& sod) {
    rec.m_clearValues();
    rec.m_mjd = mjd;
    rec.m_sod = sod;
    if (!m_in.is_open() || !m_in.good() || m_cut) return;
    std::string line;
    while (m_in.good()) {
        const bool v3 = version >= 3.0;
        std::streampos at = m_in.tellg();
        const long lineNo = m_lineNo;
        if (!readLine(line)) break;
        if (blank_line(line)) continue;
        m_recordSeen = true;
        if (line.size() > 60 && line.compare(60, 20, "RINEX VERSION / TYPE") == 0) {
            // two files joined: the second header holds from here
            std::printf("***WARNING(v_readEpoch):file %s, line %ld: a second header (two files joined), read as the "
                        "header of the epochs after it\n",
                        path.c_str(), lineNo + 1);
            std::fflush(stdout);
            m_in.clear();
            m_in.seekg(at);
            m_lineNo = lineNo;
            if (m_choice == Choice::PerSystem)
                std::memset(rec.m_attrChosen, 0, sizeof(rec.m_attrChosen));
            else
                std::memset(sat_chosen, 0, sizeof(sat_chosen));
            readHeader(rec);
            continue;
        }
        if (v3 && two_digit_year_line(line)) {
            // its columns are two to the left: the count is not where it
            // belongs, so the records end at the next epoch line
            skipOutOfTime(rec, line, lineNo + 1, "a two-digit year where the format has four");
            resync();
            continue;
        }
        EpochLine e;
        std::string bad = boundary(line) ? parse_epoch_line(line, v3, e) : "no epoch record begins there";
        if (bad.empty() && e.nsat > MAXSAT) {
            Logtrace::m_logTrace(4,
                                 "[%s,%d]: nprn = %d,MAXSAT = %d,staname = %s,station's satellite number is bigger "
                                 "than MAXSAT,possible is the readEpoch iflag!\n",
                                 "v_readEpoch", __LINE__, e.nsat, MAXSAT, rec.m_staname.c_str());
            Logtrace::m_logPrint("[%s,%d]:nprn = %d,MAXSAT = %d,staname = %s,station's satellite number is bigger "
                                 "than MAXSAT,possible is the readEpoch iflag!\n",
                                 "v_readEpoch", __LINE__, e.nsat, MAXSAT, rec.m_staname.c_str());
            fatal_exit(1);
        }
        if (!bad.empty() && m_in.peek() == std::char_traits<char>::eof()) {
            // A cut file: its last epoch line is not an epoch of the file.
            m_cut = true;
            std::printf("***WARNING(v_readEpoch):file %s, line %ld: epoch line cut short, the file ends here\n",
                        path.c_str(), lineNo + 1);
            std::fflush(stdout);
            note(path + " is cut short at line " + std::to_string(lineNo + 1));
            Logtrace::m_logTrace(4, "[%s,%d]: file = %s,line = %ld,epoch line cut short\n", "v_readEpoch", __LINE__,
                                 path.c_str(), lineNo + 1);
            break;
        }
        int got = 0;
        if (bad.empty()) bad = checkRecords(e, line, got);
        // the file ends inside the records: those there are read, and the
        // reading of them says where it ends
        if (bad == "cut") bad.clear();
        if (!bad.empty()) {
            skipDamaged(rec, line, lineNo + 1, bad);
            resync();
            continue;
        }
        if (e.flag > 1) {
            // 6: cycle slip records, laid out as observations; 2-5: header lines
            if (e.flag == 6)
                skipRecords(e.nsat);
            else if (e.nsat >= 1)
                eventRecord(rec, e.nsat);
            continue;
        }
        // An epoch line seen for the first time is checked against the file's
        // span and its neighbours; one that cannot be an epoch of the file
        // is named and skipped alone.
        const EpochTime& t = e.t;
        const int nsat = e.nsat;
        if (lineNo + 1 != m_prevLine) {
            const std::string why = outOfTime(t);
            if (!why.empty()) {
                skipOutOfTime(rec, line, lineNo + 1, why);
                skipRecords(nsat);
                continue;
            }
            m_prevLine = lineNo + 1;
            m_prev = t.at();
        }
        const int iy = t.year;
        int emjd = md_julday(iy, t.month, t.day);
        double esod = t.sod;
        rec.m_mjd = emjd;
        rec.m_sod = esod;
        int nlines = nsat / 12 + (nsat % 12 ? 1 : 0);
        if (nsat == 0) nlines = 1;
        double dt = timdif(mjd, sod, emjd, esod);
        if (dt < -0.01) {
            // the file is ahead: this epoch waits for a later request
            m_in.clear();
            m_in.seekg(at);
            m_lineNo = lineNo;
            rec.m_mjd = mjd;
            rec.m_sod = sod;
            return;
        }
        if (dt > 0.01) {
            skipRecords(nsat);
            continue;
        }
        mjd = emjd;
        sod = esod;
        if (v3)
            readRecordsV3(rec, nsat);
        else
            readRecordsV2(rec, nsat, line, nlines);
        return;
    }
    if (!m_recordSeen) {
        // the file is its header alone (cut after it): where it ends is all there is to name
        m_recordSeen = true;
        std::printf("***WARNING(v_readEpoch):file %s, line %ld: the file ends at its header, it holds no epoch "
                    "record\n",
                    path.c_str(), m_lineNo);
        std::fflush(stdout);
        note(path + " ends at its header (line " + std::to_string(m_lineNo) + "), it holds no epoch record");
    } else if (const Deploy& d = settings(); d.sw_post && !m_cut && mjd == m_day &&
                                             timdif(d.end_mjd, d.end_sod, mjd, sod) > 0.5) {
        // an epoch of the span asked for after the file's last: a file cut
        // between two epochs ends as a whole one does, and the span's rest is missing
        int y, mo, dd, h, mi;
        double sec;
        mjd2date(mjd, sod, y, mo, dd, h, mi, sec);
        std::printf("***WARNING(v_readEpoch):file %s, line %ld: the file ends here, before the span's end: no epoch "
                    "from %s on\n",
                    path.c_str(), m_lineNo, date_text(y, mo, dd, h, mi, sec).c_str());
        std::fflush(stdout);
    }
    sayOutOfTime();  // the file has ended
    rec.m_mjd = mjd;
    rec.m_sod = sod;
}

std::string RinexObsReader::checkRecords(const EpochLine& e, const std::string& epochLine, int& got) {
    const std::streampos start = m_in.tellg();
    const long startLine = m_lineNo;
    auto back = [&](const std::string& why) {
        m_in.clear();
        m_in.seekg(start);
        m_lineNo = startLine;
        return why;
    };
    auto cut = [&](int n) {
        got = n;
        return back("cut");
    };
    const bool v3 = version >= 3.0;
    const int n = e.nsat;
    const std::string count = "it announces " + std::to_string(n) + (n == 1 ? " satellite" : " satellites");
    std::string line;
    // what comes after the records: the next epoch record, a blank line
    // or the file's end; never one more record
    // (where the records it does not announce begin: an epoch line lost
    // before them, or a record given twice)
    auto after = [&](int records) {
        if (!readLine(line) || !record_line(line, v3)) return back("");
        const long extra = m_lineNo;
        int more = records + 1;
        while (readLine(line) && !boundary(line))
            if (!blank_line(line)) more++;
        return back(count + ", " + std::to_string(more) + " records follow, the first it does not announce at line " +
                    std::to_string(extra));
    };
    if (e.flag >= 2 && e.flag <= 5) {
        // header lines of an event
        for (int k = 0; k < n; k++) {
            if (!readLine(line)) return cut(k);
            if (boundary(line))
                return back("it announces " + std::to_string(n) + " header lines, " + std::to_string(k) +
                            " come before the next epoch record");
        }
        return back("");
    }
    // A satellite comes once per epoch: of two records under one id neither
    // can be told right, and the epoch once went as one of too few satellites.
    std::vector<std::pair<std::string, long>> ids;
    auto twice = [&](std::string id, long at) {
        if (id[1] == ' ') id[1] = '0';
        if (id[0] == ' ') id[0] = 'G';
        for (const auto& [other, first] : ids)
            if (other == id)
                return "satellite " + id + " twice" +
                       (v3 ? ", its records at lines " + std::to_string(first) + " and " + std::to_string(at)
                           : std::string(" in its list"));
        ids.emplace_back(id, at);
        return std::string();
    };
    // An id that is no system letter and number left its record out with no
    // count: the satellite the values belong to is not known.
    auto bad_id = [&](const std::string& id, long at) {
        const bool ok = ((id[0] && std::strchr("GRECJSI", id[0])) || (!v3 && id[0] == ' ')) &&
                        (id[1] == ' ' || std::isdigit(static_cast<unsigned char>(id[1]))) &&
                        std::isdigit(static_cast<unsigned char>(id[2]));
        if (ok) return std::string();
        return "the satellite id \"" + shown(id) + "\"" + (at ? " of line " + std::to_string(at) : std::string()) +
               " is no system letter and number";
    };
    if (v3) {
        std::string dup;
        for (int k = 0; k < n; k++) {
            if (!readLine(line)) return cut(k);
            if (boundary(line)) return back(count + ", " + std::to_string(k) + (k == 1 ? " record follows" : " records follow"));
            if (const std::string why = bad_id(cols(line, 1, 3), m_lineNo); !why.empty()) return back(why);
            if (dup.empty() && line.size() >= 3) dup = twice(cols(line, 1, 3), m_lineNo);
        }
        if (!dup.empty()) return back(dup);
        return after(n);
    }
    // version 2 observations: the satellites listed on the epoch line and
    // its continuation lines, then their records
    const int idLines = n == 0 ? 1 : n / 12 + (n % 12 ? 1 : 0);
    int listed = listed_ids(epochLine);
    if (listed < 0) return back("its satellite list has a gap");
    std::string dup, badId;
    for (int k = 0; k < listed; k++) {
        if (dup.empty()) dup = twice(cols(epochLine, 33 + 3 * k, 3), 0);
        if (badId.empty()) badId = bad_id(cols(epochLine, 33 + 3 * k, 3), 0);
    }
    for (int l = 1; l < idLines && listed == 12 * l; l++) {
        if (!readLine(line)) return cut(0);
        if (cols(line, 1, 32).find_first_not_of(' ') != std::string::npos) break;
        const int k = listed_ids(line);
        if (k < 0) return back("its satellite list has a gap");
        for (int j = 0; j < k; j++) {
            if (dup.empty()) dup = twice(cols(line, 33 + 3 * j, 3), 0);
            if (badId.empty()) badId = bad_id(cols(line, 33 + 3 * j, 3), m_lineNo);
        }
        listed += k;
    }
    if (!badId.empty()) return back(badId);
    if (listed != n) return back(count + ", " + std::to_string(listed) + " are listed");
    if (!dup.empty()) return back(dup);
    const int per = ntype[0] / 5 + (ntype[0] % 5 ? 1 : 0);
    for (int k = 0; k < n * per; k++) {
        if (!readLine(line)) return cut(per > 0 ? k / per : 0);
        if (boundary(line)) return back(count + ", records of " + std::to_string(k / per) + " follow");
    }
    if (!readLine(line) || !record_line(line, v3)) return back("");
    return back(count + ", more records follow, the first it does not announce at line " + std::to_string(m_lineNo));
}

void RinexObsReader::resync() {
    std::string line;
    for (;;) {
        const std::streampos at = m_in.tellg();
        const long lineNo = m_lineNo;
        if (!readLine(line)) return;
        if (boundary(line)) {
            m_in.seekg(at);
            m_lineNo = lineNo;
            return;
        }
    }
}

double RinexObsReader::value(const std::string& line, int c1) {
    if (cols(line, c1, 14).find_first_not_of(' ') == std::string::npos) return 0.0;  // not observed
    double v = 0.0;
    // F14.3: a point elsewhere is a value moved out of its columns (a unit
    // or a digit slipped, a field written wider), whose digits read as another
    const std::string f = cols(line, c1, 14);
    if (whole_real(line, c1, 14, v) && f[10] != '.') {
        if (m_misplaced++ == 0) {
            std::printf("***WARNING(v_readEpoch):file %s, line %ld: observation value \"%s\" (columns %d-%d) is out "
                        "of its columns (its point not in column %d), left out\n",
                        path.c_str(), m_lineNo, shown(f).c_str(), c1, c1 + 13, c1 + 10);
            std::fflush(stdout);
            m_misplacedLine = m_lineNo;
            if (m_skipped.empty() && m_damaged.empty() && m_badValues == 0) keep_unsaid(this, true);
        }
        updateProblem(m_misplacedAt, path + ": " + misplacedText());
        return 0.0;
    }
    if (whole_real(line, c1, 14, v)) return v;
    // left out (as not observed), counted, the first named
    if (m_badValues++ == 0) {
        std::printf("***WARNING(v_readEpoch):file %s, line %ld: observation value \"%s\" (columns %d-%d) is not a "
                    "number, left out\n",
                    path.c_str(), m_lineNo, shown(cols(line, c1, 14)).c_str(), c1, c1 + 13);
        std::fflush(stdout);
        m_badValueLine = m_lineNo;
        if (m_skipped.empty() && m_damaged.empty()) keep_unsaid(this, true);
    }
    updateProblem(m_badValueAt, path + ": " + badValuesText());
    return 0.0;
}

std::string RinexObsReader::misplacedText() const {
    return std::to_string(m_misplaced) + (m_misplaced == 1 ? " observation value" : " observation values") +
           " out of their columns left out (the first at line " + std::to_string(m_misplacedLine) + ")";
}

std::string RinexObsReader::badValuesText() const {
    return std::to_string(m_badValues) + (m_badValues == 1 ? " observation value" : " observation values") +
           " not a number left out (the first at line " + std::to_string(m_badValueLine) + ")";
}

void RinexObsReader::updateProblem(int& at, const std::string& text) {
    if (at < 0) {
        at = static_cast<int>(problems.size());
        problems.push_back(text);
    } else {
        problems[static_cast<size_t>(at)] = text;
    }
}

void RinexObsReader::skipDamaged(const Rnxobs& rec, const std::string& line, long lineNo, const std::string& why) {
    std::string said = line;
    said.erase(said.find_last_not_of(' ') + 1);
    skipRecord(rec, lineNo, true, shown(said.substr(0, 80)), why);
}

void RinexObsReader::skipOutOfTime(const Rnxobs& rec, const std::string& line, long lineNo, const std::string& why) {
    skipRecord(rec, lineNo, false, time_text(line, version >= 3.0), why);
}

void RinexObsReader::skipRecord(const Rnxobs& rec, long lineNo, bool damaged, const std::string& said,
                                const std::string& why) {
    if (damaged)
        std::printf("***WARNING(v_readEpoch):file %s, line %ld: epoch record \"%s\" damaged, %s: skipped, the reading "
                    "goes on with the next epoch record\n",
                    path.c_str(), lineNo, said.c_str(), why.c_str());
    else
        std::printf("***WARNING(v_readEpoch):file %s, line %ld: epoch \"%s\" skipped, %s; the reading goes on with "
                    "the next epoch\n",
                    path.c_str(), lineNo, said.c_str(), why.c_str());
    std::fflush(stdout);
    Logtrace::m_logTrace(4, "[%s,%d]: file = %s,line = %ld,staname = %s,epoch %s skipped, %s\n", "v_readEpoch",
                         __LINE__, path.c_str(), lineNo, rec.m_staname.c_str(), said.c_str(), why.c_str());
    if (m_skipped.empty() && m_damaged.empty() && m_badValues == 0) keep_unsaid(this, true);
    (damaged ? m_damaged : m_skipped).push_back(lineNo);
    (damaged ? m_damagedTotal : m_skippedTotal)++;
    if (damaged)
        updateProblem(m_damagedAt, path + ": " + damagedText());
    else
        updateProblem(m_problemAt, path + ": " + skippedText());
}

std::string RinexObsReader::damagedText() const {
    return skipped_text(m_damaged, "damaged epoch record", "damaged epoch records");
}

void RinexObsReader::cutShort(int got, int nsat) {
    m_cut = true;
    std::printf("***WARNING(v_readEpoch):file %s, line %ld: the file ends inside an epoch (%d of %d satellites)\n",
                path.c_str(), m_lineNo + 1, got, nsat);
    std::fflush(stdout);
    note(path + " is cut short at line " + std::to_string(m_lineNo + 1));
}

void RinexObsReader::readRecordsV2(Rnxobs& rec, int nsat, const std::string& epochLine, int nlines) {
    const Deploy& d = settings();
    std::string line = epochLine;
    int got = 0;
    for (int l = 0; l < nlines; l++) {
        if (l > 0) readLine(line);
        for (int k = 0; k < 12 && got < nsat; k++, got++) {
            std::string id = cols(line, 33 + 3 * k, 3);
            if (id[0] == ' ') id[0] = 'G';
            if (id[1] == ' ') id[1] = '0';
            std::memcpy(satlist[got], id.c_str(), 3);
            satlist[got][3] = '\0';
        }
    }
    const int nvalue = ntype[0];
    const int nline = nvalue / 5 + (nvalue % 5 ? 1 : 0);
    double v[RNX_MAXTYPES];
    const SatIndex index_of(d);
    for (int n = 0; n < nsat; n++) {
        for (int k = 0; k < RNX_MAXTYPES; k++) v[k] = 0.0;
        for (int m = 0; m < nline; m++) {
            if (!readLine(line)) {
                cutShort(n, nsat);
                return;
            }
            for (int j = 0; j < 5 && 5 * m + j < nvalue; j++) v[5 * m + j] = value(line, 16 * j + 1);
        }
        int s = index_of(satlist[n]);
        if (s < 0) {
            sayNotInTable(rec, satlist[n]);
            continue;
        }
        int srow = sys_row(d.cprn_type[s].empty() ? 0 : d.cprn_type[s][0]);
        int trow = sys_row(satlist[n][0]);
        if (srow < 0 || trow < 0) continue;
        for (int k = 0; k < d.nfreq_obs[srow] && k < 4; k++) {
            char b = d.freq_obs[srow][k][1];
            const char code_p[3] = {'P', b, 0}, code_c[3] = {'C', b, 0}, phase[3] = {'L', b, 0}, dop[3] = {'D', b, 0};
            int t;
            if ((t = typeIndex(trow, code_p)) >= 0) {
                rec.m_obs[s][4 + k] = v[t];
                set_label(rec.m_obsLabel[s][4 + k], 'C', b, 'P');
            }
            if (rec.m_obs[s][4 + k] == 0.0 && (t = typeIndex(trow, code_c)) >= 0) {
                rec.m_obs[s][4 + k] = v[t];
                set_label(rec.m_obsLabel[s][4 + k], 'C', b, 'C');
            }
            if ((t = typeIndex(trow, phase)) >= 0) {
                rec.m_obs[s][k] = v[t];
                set_label(rec.m_obsLabel[s][k], 'L', b, 'P');
            }
            if ((t = typeIndex(trow, dop)) >= 0) rec.m_dop[s][k] = v[t];
        }
        Rnxobs::s_checkObs(s, rec.m_obs[s], rec.m_dop[s], rec.m_snr[s]);
    }
}

void RinexObsReader::readRecordsV3(Rnxobs& rec, int nsat) {
    const Deploy& d = settings();
    const bool need_phase = std::strstr(d.obsused, "PHASE") || std::strstr(d.obsused, "GRAPHIC");
    const bool need_code = std::strstr(d.obsused, "CODE") != nullptr;
    std::string line;
    const SatIndex index_of(d);
    for (int n = 0; n < nsat; n++) {
        if (!readLine(line)) {
            cutShort(n, nsat);
            return;
        }
        int frow = sys_row(line.empty() ? 0 : line[0]);
        if (frow < 0) continue;
        std::string id = cols(line, 1, 3);
        if (id[1] == ' ') id[1] = '0';
        int s = index_of(id.c_str());
        if (s < 0) {
            sayNotInTable(rec, id.c_str());
            continue;
        }
        // only the values of the types taken are read
        auto v = [&](int t) { return value(line, 16 * t + 4); };
        const char cfg = d.cprn_type[s].empty() ? 0 : d.cprn_type[s][0];
        int srow = sys_row(cfg);
        if (srow < 0) continue;
        int r = frow;
        if (m_choice == Choice::PerSystem && cfg == 'B') r = sys_row('B');
        double* obs = rec.m_obs[s];
        auto take = [&](int k, char b, char a) {
            const char c[4] = {'C', b, a, 0}, l[4] = {'L', b, a, 0}, sn[4] = {'S', b, a, 0}, dp[4] = {'D', b, a, 0};
            int t;
            if ((t = typeIndex(frow, c)) >= 0) {
                obs[4 + k] = v(t);
                set_label(rec.m_obsLabel[s][4 + k], 'C', b, a);
            }
            if ((t = typeIndex(frow, l)) >= 0) {
                obs[k] = v(t);
                set_label(rec.m_obsLabel[s][k], 'L', b, a);
            }
            if ((t = typeIndex(frow, sn)) >= 0) rec.m_snr[s][k] = v(t);
            if ((t = typeIndex(frow, dp)) >= 0) rec.m_dop[s][k] = v(t);
        };
        for (int k = 0; k < d.nfreq_obs[srow] && k < 4; k++) {
            char b = d.freq_obs[srow][k][1];
            int* chosen = m_choice == Choice::PerSystem ? &rec.m_attrChosen[r][k] : &sat_chosen[s][k];
            char* attr = m_choice == Choice::PerSystem ? &rec.m_attr[r][k] : &sat_attr[s][k];
            if (*chosen) {
                take(k, b, *attr);
                continue;
            }
            for (const char* a = OBSTYPE[r][k]; *a; a++) {
                take(k, b, *a);
                bool ok = need_phase ? (obs[k] != 0.0 && obs[4 + k] != 0.0) : need_code ? obs[4 + k] != 0.0 : false;
                if (!ok) continue;
                *attr = *a;
                *chosen = 1;
                if (m_choice == Choice::PerSystem) {
                    Logtrace::m_logPrint("[%s,%d]:[RNXOBS] %s %s %c %c selected!\n", "v_readEpoch", __LINE__,
                                         rec.m_staname.c_str(), d.freq_obs[r][k], SYS[r], *a);
                    Logtrace::m_logStatInfo("[RNXOBS] %s %s %c %c selected!\n", rec.m_staname.c_str(),
                                            d.freq_obs[r][k], SYS[r], *a);
                }
                break;
            }
        }
        Rnxobs::s_checkObs(s, rec.m_obs[s], rec.m_dop[s], rec.m_snr[s]);
    }
}

// A table that lost a satellite's line (or never had it) left the
// satellite's records out in silence, and the run that rested on them moved
// or failed naming neither file.
void RinexObsReader::sayNotInTable(const Rnxobs& rec, const char* id) {
    const Deploy& d = settings();
    if (d.satellite_lines.empty() || !std::memchr(d.system, id[0], static_cast<size_t>(d.nsys))) return;
    if (d.satellite_lines.count(id) || !m_notInTable.insert(id).second) return;
    const auto obj = d.file_table.find("object");
    const std::string table = obj != d.file_table.end() ? obj->second : std::string("object");
    // where in the table its line would stand, by its neighbours' ids
    std::string near;
    const auto next = d.satellite_lines.lower_bound(id);
    auto said = [](const auto& e) { return e.first + " at line " + std::to_string(e.second); };
    if (next != d.satellite_lines.begin()) near = "after " + said(*std::prev(next));
    if (next != d.satellite_lines.end()) near += (near.empty() ? "before " : " and before ") + said(*next);
    Logtrace::m_logPrint("[%s,%d]:file = %s,line = %ld,station = %s,cprn = %s,observed but not in the object table "
                         "%s (its place there: %s): its records are left out\n",
                         "v_readEpoch", __LINE__, path.c_str(), m_lineNo, rec.m_staname.c_str(), id, table.c_str(),
                         near.c_str());
    Logtrace::m_logStatInfo("file = %s,line = %ld,station = %s,cprn = %s,observed but not in the object table %s: "
                            "its records are left out\n",
                            path.c_str(), m_lineNo, rec.m_staname.c_str(), id, table.c_str());
}

void RinexObsReader::close(Rnxobs& rec) {
    sayOutOfTime();
    if (m_in.is_open()) m_in.close();
    if (m_choice == Choice::PerSystem)
        std::memset(rec.m_attrChosen, 0, sizeof(rec.m_attrChosen));
    else
        std::memset(sat_chosen, 0, sizeof(sat_chosen));
}

}  // namespace felmar
