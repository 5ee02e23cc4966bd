#include "Observations/RinexObsReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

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

int int_at(const std::string& line, int c1, int w) { return std::atoi(cols(line, c1, w).c_str()); }

// A 14-column observation value; blank or unreadable fields read as 0.
double value_at(const std::string& line, int c1) { return numtext::field_double(line, static_cast<size_t>(c1 - 1), 14); }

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

// Whether an epoch line holds every field up to its satellite count: date,
// time, flag and count (version 3: "> yyyy mm dd hh mm ss.sssssss  f nnn",
// version 2: " yy mm dd hh mm ss.sssssss  f nn"). An event line of version
// 2 may leave the date blank.
bool epoch_line_whole(const std::string& line, bool v3) {
    if (v3) {
        if (line.empty() || line[0] != '>') return true;  // not an epoch line: skipped as before
        if (line.size() < 35) return false;
        int y, mo, d, h, mi;
        double s;
        return std::sscanf(line.c_str() + 1, "%d%d%d%d%d%lf", &y, &mo, &d, &h, &mi, &s) == 6;
    }
    if (line.size() < 32) return false;
    if (cols(line, 1, 26).find_first_not_of(' ') == std::string::npos) return true;  // event without a date
    int y, mo, d, h, mi;
    double s;
    return std::sscanf(line.c_str(), "%d%d%d%d%d%lf", &y, &mo, &d, &h, &mi, &s) == 6;
}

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
    bool possible() const {
        if (year < 2000 || year > 3500 || month < 1 || month > 12 || day < 1) return false;
        const int next = month == 12 ? md_julday(year + 1, 1, 1) : md_julday(year, month + 1, 1);
        if (day > next - md_julday(year, month, 1)) return false;
        // 60.x is a leap second
        return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && std::isfinite(sec) && sec >= 0.0 && sec < 61.0;
    }
    // s from MJD 0
    double at() const { return md_julday(year, month, day) * 86400.0 + sod; }
};

namespace {

using EpochTime = RinexObsReader::EpochTime;

EpochTime epoch_time(const std::string& line, bool v3) {
    int iy = 0, im = 0, id = 0, ih = 0, imin = 0;
    double sec = 0.0;
    std::sscanf(line.c_str(), v3 ? "%*s%d%d%d%d%d%lf" : "%d%d%d%d%d%lf", &iy, &im, &id, &ih, &imin, &sec);
    EpochTime t;
    if (v3) t.twoDigitYear = year_width(line) < 4;
    t.year = v3 ? iy : full_year(iy);
    t.month = im;
    t.day = id;
    t.hour = ih;
    t.minute = imin;
    t.sec = sec;
    t.sod = ih * 3600.0 + imin * 60.0 + sec;
    return t;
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

constexpr double kMatch = 0.01;  // s: two epoch times this close are one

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
    if (m_skipped.empty() || m_said) return;
    m_said = true;
    keep_unsaid(this, false);
    std::printf("***WARNING(v_readEpoch):file %s: %s\n", path.c_str(), skippedText().c_str());
    std::fflush(stdout);
}

std::string RinexObsReader::skippedText() const {
    const size_t n = m_skipped.size();
    std::string t = std::to_string(n) + (n == 1 ? " epoch line" : " epoch lines") + " out of time skipped (line" +
                    (n == 1 ? " " : "s ");
    for (size_t k = 0; k < n && k < 10; k++) t += (k ? ", " : "") + std::to_string(m_skipped[k]);
    return t + (n > 10 ? ", ...)" : ")");
}

bool RinexObsReader::readLine(std::string& line) {
    line.clear();
    if (!std::getline(m_in, line)) {
        line.clear();
        return false;
    }
    m_lineNo++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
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
    m_prevLine = 0;
    m_skipped.clear();
    m_said = false;
    m_problemAt = -1;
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
    std::string line;
    bool ended = false;
    double header_interval = 0.0;  // this file's own, when it gives one
    while (readLine(line)) {
        std::string label = line.size() > 60 ? line.substr(60) : std::string();
        auto has = [&](const char* w) { return label.find(w) != std::string::npos; };
        if (has("END OF HEADER")) {
            ended = true;
            break;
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
            version = std::atof(cols(line, 1, 9).c_str());
            filesys = line.size() > 40 && line[40] != ' ' ? line[40] : 'G';
            if (version < 1.0 || version > 4.0) {
                Logtrace::m_logTrace(4, "[%s,%d]: version = %lf,read rinex version error\n", "m_readRnxHead",
                                     __LINE__, version);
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
        if (has("MARKER NAME")) marker = cols(line, 1, 4);
        if (has("REC #")) {
            rcvnum = cols(line, 1, 20);
            rec.m_rcvType = cols(line, 21, 20);
        }
        if (has("ANT #")) {
            antnum = cols(line, 1, 20);
            rec.m_antType = cols(line, 21, 20);
        }
        if (has("APPROX POSITION")) std::sscanf(line.c_str(), "%lf%lf%lf", &approx[0], &approx[1], &approx[2]);
        if (has("ANTENNA: DELTA")) std::sscanf(line.c_str(), "%lf%lf%lf", &antdelta[2], &antdelta[0], &antdelta[1]);
        if (has("SYS / # / OBS TYPES")) {
            int row = sys_row(line[0]);
            if (row >= 0) {
                int count = int_at(line, 4, 3);
                int nlines = count / 13 + (count % 13 ? 1 : 0);
                if (count == 0) nlines = 1;
                int got = 0;
                for (int l = 0; l < nlines; l++) {
                    if (l > 0) readLine(line);
                    for (int k = 0; k < 13 && got < count; k++, got++) {
                        if (ntype[row] >= RNX_MAXTYPES) continue;  // types past the table are not read
                        std::string c = cols(line, 8 + 4 * k, 3);
                        std::memcpy(types[row][ntype[row]], c.c_str(), 3);
                        types[row][ntype[row]][3] = '\0';
                        ntype[row]++;
                    }
                }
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
            int count = int_at(line, 1, 6);
            if (count > 0) {
                int nlines = count / 9 + (count % 9 ? 1 : 0);
                int got = 0;
                ntype[0] = 0;
                for (int l = 0; l < nlines; l++) {
                    if (l > 0) readLine(line);
                    for (int k = 0; k < 9 && got < count; k++, got++) {
                        if (ntype[0] >= RNX_MAXTYPES) continue;
                        std::string w = first_word(cols(line, 7 + 6 * k, 6));
                        std::snprintf(types[0][ntype[0]], 4, "%s", w.c_str());
                        ntype[0]++;
                    }
                }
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
            headerTime(line, m_first, m_firstText);
        }
        if (has("TIME OF LAST OBS")) {
            double s = 0.0;
            std::sscanf(line.c_str(), "%d%d%d%d%d%lf", &lastobs[0], &lastobs[1], &lastobs[2], &lastobs[3],
                        &lastobs[4], &s);
            lastobs[5] = field_int(s);
            headerTime(line, m_last, m_lastText);
        }
    }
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
        const char* what = m_lineNo == 0 ? "is empty" : "holds no RINEX header (no END OF HEADER line)";
        std::printf("***WARNING(%s):file %s %s, no observation is read from it!\n", m_owner, path.c_str(), what);
        std::fflush(stdout);
        note(path + " " + what);
    }
}

void RinexObsReader::headerTime(const std::string& line, double& at, std::string& text) {
    EpochTime t;
    if (std::sscanf(line.c_str(), "%d%d%d%d%d%lf", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.sec) != 6) return;
    t.sod = t.hour * 3600.0 + t.minute * 60.0 + t.sec;
    if (!t.possible()) return;  // a header time that is none bounds nothing
    at = t.at();
    text = date_text(t.year, t.month, t.day, t.hour, t.minute, t.sec);
}

bool RinexObsReader::inSpan(double t, std::string* why) const {
    auto say = [&](const std::string& w) {
        if (why) *why = w;
        return false;
    };
    if (std::isfinite(m_first) && t < m_first - kMatch)
        return say("before the file's TIME OF FIRST OBS (" + m_firstText + ")");
    if (std::isfinite(m_last) && t > m_last + kMatch)
        return say("after the file's TIME OF LAST OBS (" + m_lastText + ")");
    // a daily file may end with the next day's first epoch
    if (m_day > 0 && t > (m_day + 1) * 86400.0 + std::max(sampling, 0.0) + kMatch) {
        int y, mo, d, h, mi;
        double sec;
        mjd2date(m_day, 0.0, y, mo, d, h, mi, sec);
        return say("after the day of the file (" + date_text(y, mo, d, 0, 0, 0.0).substr(0, 10) + ")");
    }
    return true;
}

std::vector<double> RinexObsReader::nextTimes(int nsat, long& firstLine) {
    const std::streampos start = m_in.tellg();
    const long startLine = m_lineNo;
    const bool v3 = version >= 3.0;
    std::vector<double> out;
    std::string line;
    if (!v3)
        for (int skip = recordLines(nsat); skip > 0 && readLine(line); skip--) {
        }
    while (out.size() < 2 && readLine(line)) {
        if (blank_line(line)) continue;
        // version 3: records and lines of no use are passed over to the next
        // epoch line
        if (v3 && (line[0] != '>' || two_digit_year_line(line))) continue;
        if (!epoch_line_whole(line, v3)) break;
        const int n = v3 ? int_at(line, 33, 3) : int_at(line, 30, 3);
        const int flag = v3 ? int_at(line, 30, 3) : int_at(line, 27, 3);
        if (n < 0 || n > MAXSAT) break;
        if (flag <= 1) {
            const EpochTime t = epoch_time(line, v3);
            if (!t.twoDigitYear && t.possible() && inSpan(t.at(), nullptr)) {
                if (out.empty()) firstLine = m_lineNo;
                out.push_back(t.at());
            }
        }
        if (!v3)
            for (int skip = flag > 1 ? n : recordLines(n); skip > 0 && readLine(line); skip--) {
            }
    }
    m_in.clear();
    m_in.seekg(start);
    m_lineNo = startLine;
    return out;
}

std::string RinexObsReader::outOfTime(const EpochTime& t, int nsat) {
    if (t.twoDigitYear) return "a two-digit year where the format has four";
    if (!t.possible()) return "an impossible date or time";
    const double at = t.at();
    std::string why;
    if (!inSpan(at, &why)) return why;
    if (m_prevLine > 0 && at <= m_prev + kMatch)
        return "not after the epoch before it (line " + std::to_string(m_prevLine) + ")";
    // After a gap (or at the file's first epoch): an epoch dated ahead of its
    // neighbours is followed by epochs back near the one before it, a real
    // gap by epochs that go on after it.
    if (m_prevLine == 0 || sampling <= 0.0 || at - m_prev > 1.5 * sampling + kMatch) {
        long next = 0;
        const std::vector<double> after = nextTimes(nsat, next);
        bool ahead = !after.empty();
        for (double n : after) ahead = ahead && n < at - kMatch && (m_prevLine == 0 || n > m_prev + kMatch);
        if (ahead) return "ahead of the epochs after it (line " + std::to_string(next) + ")";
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
        if (blank_line(line)) continue;
        if (!epoch_line_whole(line, v3) || (v3 && line[0] != '>')) break;
        const int nsat = v3 ? int_at(line, 33, 3) : int_at(line, 30, 3);
        const int flag = v3 ? int_at(line, 30, 3) : int_at(line, 27, 3);
        if (nsat < 0 || nsat > MAXSAT) break;
        int skip = flag > 1 ? nsat : recordLines(nsat);
        if (flag <= 1) {
            const EpochTime t = epoch_time(line, v3);
            if (t.twoDigitYear || !t.possible()) break;
            const int mjd = md_julday(t.year, t.month, t.day);
            if (times.empty()) day0 = mjd;
            times.push_back((mjd - day0) * 86400.0 + t.sod);
        }
        for (; skip > 0 && readLine(line); skip--) {
        }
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
    const bool v3 = version >= 3.0;
    std::string line;
    while (m_in.good()) {
        std::streampos at = m_in.tellg();
        const long lineNo = m_lineNo;
        if (!readLine(line)) break;
        if (blank_line(line)) continue;
        if (v3 && two_digit_year_line(line)) {
            // its columns are two to the left: the count is not where it
            // belongs, so the records end at the next epoch line
            skipOutOfTime(rec, line, lineNo + 1, "a two-digit year where the format has four");
            skipRecords(0);
            continue;
        }
        if (!epoch_line_whole(line, v3)) {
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
        int nsat = v3 ? int_at(line, 33, 3) : int_at(line, 30, 3);
        int flag = v3 ? int_at(line, 30, 3) : int_at(line, 27, 3);
        if (nsat > MAXSAT) {
            Logtrace::m_logTrace(4,
                                 "[%s,%d]: nprn = %d,MAXSAT = %d,staname = %s,station's satellite number is bigger "
                                 "than MAXSAT,possible is the readEpoch iflag!\n",
                                 "v_readEpoch", __LINE__, nsat, MAXSAT, rec.m_staname.c_str());
            Logtrace::m_logPrint("[%s,%d]:nprn = %d,MAXSAT = %d,staname = %s,station's satellite number is bigger "
                                 "than MAXSAT,possible is the readEpoch iflag!\n",
                                 "v_readEpoch", __LINE__, nsat, MAXSAT, rec.m_staname.c_str());
            fatal_exit(1);
        }
        if (flag > 1) {
            if (nsat >= 1) eventRecord(rec, nsat);
            continue;
        }
        // An epoch line seen for the first time is checked against the file's
        // span and its neighbours; one that cannot be an epoch of the file
        // is named and skipped alone.
        const EpochTime t = epoch_time(line, v3);
        if (lineNo + 1 != m_prevLine) {
            const std::string why = outOfTime(t, nsat);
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
            int skip = recordLines(nsat);
            for (int k = 0; k < skip && readLine(line); k++) {
            }
            continue;
        }
        mjd = emjd;
        sod = esod;
        if (m_in.eof()) return;
        if (v3)
            readRecordsV3(rec, nsat);
        else
            readRecordsV2(rec, nsat, line, nlines);
        return;
    }
    sayOutOfTime();  // the file has ended
    rec.m_mjd = mjd;
    rec.m_sod = sod;
}

void RinexObsReader::skipOutOfTime(const Rnxobs& rec, const std::string& line, long lineNo, const std::string& why) {
    const std::string said = time_text(line, version >= 3.0);
    std::printf(
        "***WARNING(v_readEpoch):file %s, line %ld: epoch \"%s\" skipped, %s; the reading goes on with the "
        "next epoch\n",
        path.c_str(), lineNo, said.c_str(), why.c_str());
    std::fflush(stdout);
    Logtrace::m_logTrace(4, "[%s,%d]: file = %s,line = %ld,staname = %s,epoch %s skipped, %s\n", "v_readEpoch",
                         __LINE__, path.c_str(), lineNo, rec.m_staname.c_str(), said.c_str(), why.c_str());
    if (m_skipped.empty()) keep_unsaid(this, true);
    m_skipped.push_back(lineNo);
    const std::string problem = path + ": " + skippedText();
    if (m_problemAt < 0) {
        m_problemAt = static_cast<int>(problems.size());
        problems.push_back(problem);
    } else {
        problems[static_cast<size_t>(m_problemAt)] = problem;
    }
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
            for (int j = 0; j < 5 && 5 * m + j < nvalue; j++) v[5 * m + j] = value_at(line, 16 * j + 1);
        }
        int s = index_of(satlist[n]);
        if (s < 0) continue;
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
        if (s < 0) continue;
        // only the values of the types taken are read
        auto v = [&](int t) { return value_at(line, 16 * t + 4); };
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

void RinexObsReader::close(Rnxobs& rec) {
    sayOutOfTime();
    if (m_in.is_open()) m_in.close();
    if (m_choice == Choice::PerSystem)
        std::memset(rec.m_attrChosen, 0, sizeof(rec.m_attrChosen));
    else
        std::memset(sat_chosen, 0, sizeof(sat_chosen));
}

}  // namespace felmar
