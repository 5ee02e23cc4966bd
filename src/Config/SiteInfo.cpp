#include "Config/SiteInfo.h"

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <string>

#include "Config/Settings.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/NumberText.h"
#include "Config/Utils/TextUtils.h"

namespace felmar {

namespace {

// Console and trace report of read_siteinfo; not fatal.
void site_report(int line, const char* fmt, const char* a, const char* b = nullptr) {
    char msg[2048];
    std::snprintf(msg, sizeof(msg), fmt, a, b);
    Logtrace::m_logPrint("[%s,%d]:%s", "read_siteinfo", line, msg);
    Logtrace::m_logTrace(4, "[%s,%d]: %s", "read_siteinfo", line, msg);
}

bool open_site_file(std::ifstream& in, std::string& path) {
    const Deploy& d = settings();
    auto it = d.file_table.find("stacoo");
    if (it == d.file_table.end()) {
        site_report(__LINE__, "item = %s,file_table not exist key item\n", "stacoo");
        return false;
    }
    path = it->second;
    in.open(path);
    if (!in) {
        site_report(__LINE__, "file = %s,key = stacoo,named in %s,can't access site file\n", path.c_str(),
                    d.tablesfile);
        return false;
    }
    return true;
}

// n numbers after the first word of a line (from 'from' on), each a whole
// word; false when one is missing or not a number.
bool numbers_after(const std::string& line, size_t from, int n, double* v) {
    return felmar::numtext::Scanner(std::string_view(line).substr(std::min(from, line.size()))).real_words(v, n);
}

// A damaged line of the station's entry: its values would be taken as zeros
// (an antenna height of 0, a position off by the missing coordinate).
void damaged(const std::string& name, const std::string& path, long line, const char* what) {
    const std::string at = path + ",line = " + std::to_string(line) + "," + what;
    site_report(__LINE__, "staname = %s,file = %s\n", name.c_str(), at.c_str());
}

bool find_pos(std::ifstream& in, const std::string& name, const std::string& path, double* xyz, long& lineNo,
              bool fixed) {
    std::string line, tag = name + "_POS";
    while (std::getline(in, line)) {
        ++lineNo;
        const size_t at = line.find(tag);
        if (at == std::string::npos) continue;
        if (!numbers_after(line, at + tag.size(), 3, xyz)) {
            damaged(name, path, lineNo, "site file line damaged: the _POS line does not hold X Y Z as numbers");
            return false;
        }
        // millimetres or kilometres for metres: no place on the ground, said
        // here where its line is known (0 0 0 is a station without one). A
        // free station's prior is replaced by a code solution; a fixed one's
        // (an RTK base) is what the run rests on and is refused.
        const double r = std::sqrt(xyz[0] * xyz[0] + xyz[1] * xyz[1] + xyz[2] * xyz[2]);
        if (r != 0.0 && !(r > 6.35e6 && r < 6.40e6)) {
            char what[320];
            std::snprintf(what, sizeof(what),
                          "site file value: the _POS X Y Z is %.6g m from the earth's centre, no place on the ground "
                          "(6357 to 6378 km): not metres?%s",
                          r, fixed ? " The station's position is fixed (mode F): it is not replaced, the run ends"
                                   : "");
            damaged(name, path, lineNo, what);
            if (fixed) return false;
        }
        return true;
    }
    // the station's other lines without their _POS line: the line where it
    // stands holds another name (written over, or lost), and is named
    std::ifstream again(path);
    long no = 0;
    std::string prev2, prev1;
    while (std::getline(again, line)) {
        ++no;
        const int k = line.find(name + "_SIG") != std::string::npos   ? 1
                      : line.find(name + "_ENU") != std::string::npos ? 2
                                                                      : 0;
        if (k) {
            std::string there = k == 1 ? prev1 : prev2;
            there = there.substr(0, std::min<size_t>(there.find_last_not_of(' ') + 1, 40));
            const std::string what = "station is not exist in the site file: no " + tag + " line, where it stands ('" +
                                     there + "') before the station's " + (k == 1 ? "_SIG" : "_ENU") + " line " +
                                     std::to_string(no);
            damaged(name, path, no - k >= 1 ? no - k : no, what.c_str());
            return false;
        }
        prev2 = prev1;
        prev1 = line;
    }
    site_report(__LINE__, "staname = %s,file = %s,station is not exist in the site file\n", name.c_str(), path.c_str());
    return false;
}

// A station's entry is its first _POS line and the two lines after it: a
// second line of any of the three would stay unread, and a value differing
// from the one taken would be left in silence, so it is refused.
bool entry_once(const std::string& name, const std::string& path) {
    std::ifstream in(path);
    const char* suffix[3] = {"_POS", "_SIG", "_ENU"};
    long first[3] = {0, 0, 0};
    std::string line;
    for (long no = 1; std::getline(in, line); ++no) {
        for (int k = 0; k < 3; k++) {
            const std::string tag = name + suffix[k];
            if (line.find(tag) == std::string::npos) continue;
            if (first[k] == 0) {
                first[k] = no;
                continue;
            }
            const std::string what = "site file line damaged: a second " + tag + " line (the first at line " +
                                     std::to_string(first[k]) + "), the station's entry is given twice";
            damaged(name, path, no, what.c_str());
            return false;
        }
    }
    return true;
}

void check_zero(const double* xyz, const std::string& name, const std::string& path) {
    if (xyz[0] == 0.0 || xyz[1] == 0.0 || xyz[2] == 0.0)
        site_report(__LINE__, "staname = %s,file = %s,no coordinate information for station in site file\n",
                    name.c_str(), path.c_str());
}

size_t trimmed_length(const std::string& s) {
    size_t n = s.size();
    while (n > 0 && std::strchr(" \t\r\n", s[n - 1]) && s[n - 1] != '\0') n--;
    while (n > 0 && s[n - 1] == '\0') n--;
    return n;
}

}  // namespace

bool read_siteinfo(Station* sta) {
    std::ifstream in;
    std::string path;
    if (!open_site_file(in, path)) return false;
    for (int i = 0; i < 3; i++) sta->xyz[i] = sta->sig_xyz[i] = sta->noise_xyz[i] = 0.0;
    long lineNo = 0;
    if (!entry_once(sta->name, path)) return false;
    if (!find_pos(in, sta->name, path, sta->xyz, lineNo, sta->posmode[0] == 'F')) return false;
    std::string line;
    const std::string sig = sta->name + "_SIG", enu = sta->name + "_ENU";
    if (!std::getline(in, line) || line.find(sig) == std::string::npos) {
        damaged(sta->name, path, lineNo + 1, ("site file format error: the line after " + sta->name +
                                              "_POS is not its _SIG line").c_str());
        return false;
    }
    ++lineNo;
    // the sigmas, then (54 columns on) the noises, which a short line leaves out
    const size_t s0 = line.find(sig) + sig.size();
    felmar::numtext::Scanner count(std::string_view(line).substr(s0));
    int words = 0;
    while (!count.word().empty()) words++;
    double sn[6] = {};
    if (!numbers_after(line, s0, words > 3 ? 6 : 3, sn)) {
        damaged(sta->name, path, lineNo, "site file line damaged: the _SIG line does not hold its sigmas and noises "
                                         "as numbers");
        return false;
    }
    for (int i = 0; i < 3; i++) {
        sta->sig_xyz[i] = sn[i];
        if (words > 3) sta->noise_xyz[i] = sn[3 + i];
    }
    // The receiver and antenna fields are fixed columns: a line too short to
    // hold them is a format error like the others.
    if (!std::getline(in, line) || line.find(enu) == std::string::npos || line.size() < 86) {
        damaged(sta->name, path, lineNo + 1, ("site file format error: the line after " + sta->name +
                                              "_SIG is not its _ENU line of at least 86 columns").c_str());
        return false;
    }
    ++lineNo;
    // the eccentricities end before the receiver's column
    if (!numbers_after(line.substr(0, 58), line.find(enu) + enu.size(), 3, sta->ecc_enu)) {
        damaged(sta->name, path, lineNo,
                "site file line damaged: the _ENU line does not hold the east, north and up eccentricities as numbers");
        return false;
    }
    // a field that starts a column early or late (the line shifted) was
    // read as another antenna, then refused as one the antenna names lack
    {
        const size_t from = 85;
        const bool early = line[from - 1] != ' ';
        const bool late = line[from] == ' ' && line.size() > from + 1 && line[from + 1] != ' ';
        if (early || late) {
            const std::string why = std::string("site file line damaged: the antenna type does not start at column ") +
                                    std::to_string(from + 1) + " (it starts a column " + (early ? "early" : "late") +
                                    "): the line is shifted";
            damaged(sta->name, path, lineNo, why.c_str());
            return false;
        }
    }
    sta->ecc_at = path + ", line " + std::to_string(lineNo);
    sta->rcvtype = line.substr(58, 20);
    sta->anttype = line.substr(85, 20);
    if (sta->anttype.find("NONE") == std::string::npos && trimmed_length(sta->anttype) <= 12) {
        std::string a = sta->anttype.substr(0, 16);
        a.resize(16, ' ');
        sta->anttype = a + "NONE";
    }
    check_zero(sta->xyz, sta->name, path);
    return true;
}

bool read_siteinfo(const char* staname, double* xyz) {
    std::ifstream in;
    std::string path;
    if (!open_site_file(in, path)) return false;
    xyz[0] = xyz[1] = xyz[2] = 0.0;
    long lineNo = 0;
    if (!entry_once(staname, path)) return false;
    if (!find_pos(in, staname, path, xyz, lineNo, false)) return false;
    check_zero(xyz, staname, path);
    return true;
}

std::string site_pos_place(const std::string& name) {
    std::ifstream in;
    std::string path, line;
    if (!open_site_file(in, path)) return "";
    for (long no = 1; std::getline(in, line); ++no)
        if (line.find(name + "_POS") != std::string::npos) return "file = " + path + ",line = " + std::to_string(no);
    return "";
}

std::string getcprn_bytype(const std::string& cprn, char sys) {
    if (cprn.empty()) return std::string(1, sys);
    if (sys == 'L') return "L" + cprn;
    if (sys == 'B') return 'B' + cprn.substr(1);
    if (sys == cprn[0]) return cprn;
    int num = std::atoi(cprn.c_str() + 1);
    if (cprn[0] == 'J') num += 100;
    return sys + std::to_string(num);
}

std::string toString(const char (&c)[2]) { return std::string(c); }

void get_freq(Satellite* sat, const char* obscomb, int nfreq, const char (*names)[4]) {
    if (nfreq == 0 || (nfreq == 1 && !std::strstr(obscomb, "SF"))) {
        Logtrace::m_logTrace(4, "[%s,%d]: cprn = %s,nfreq = %d,frequency used for satellite is not selected!\n",
                             "get_freq", __LINE__, sat->cprn, nfreq);
        Logtrace::m_logPrint("[%s,%d]:cprn = %s,nfreq = %d,frequency used for satellite is not selected!\n",
                             "get_freq", __LINE__, sat->cprn, nfreq);
        fatal_exit(1);
    }
    if (nfreq < 0) return;
    for (int k = 0; k < nfreq && k < 4; k++) {
        getfreq(sat->cprn[0], names[k], sat->glo_chan, &sat->freq[k]);
        sat->wavelen[k] = 299792458.0 / sat->freq[k];
        sat->wavelen_map[names[k]] = sat->wavelen[k];
    }
    if (nfreq < 2) return;
    const Deploy& d = settings();
    const char* p = std::strchr(SYS, sat->cprn_type[0]);
    int s = (p && sat->cprn_type[0]) ? static_cast<int>(p - SYS) : 0;
    int b = 0, c = 1;
    if (d.nfreq_used[s] >= 3 && d.nfreq_clkdatum[s] == 2) {
        // the dual-frequency pair is the clock-datum pair; a name not among
        // the used ones keeps the first two slots
        int pb = pointer_charstr(4, 4, &d.freq_used[s][0][0], d.freq_clkdatum[s][0]);
        int pc = pointer_charstr(4, 4, &d.freq_used[s][0][0], d.freq_clkdatum[s][1]);
        if (pb >= 0 && pc >= 0 && pb < nfreq && pc < nfreq) {
            b = pb;
            c = pc;
        }
    }
    double e = (sat->freq[b] / sat->freq[c]) * (sat->freq[b] / sat->freq[c]);
    sat->if_alpha = e / (e - 1.0);
    sat->if_beta = 1.0 / (e - 1.0);
}

namespace {

[[noreturn]] void ocean_fatal(int line, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void ocean_fatal(int line, const char* fmt, ...) {
    char msg[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof(msg), fmt, ap);
    va_end(ap);
    Logtrace::m_logTrace(4, "[%s,%d]: %s", "oceanload_coef", line, msg);
    Logtrace::m_logPrint("[%s,%d]:%s", "oceanload_coef", line, msg);
    Logtrace::m_logStatInfo("%s", msg);
    fatal_exit(1);
}

// A text line: no NUL and no control byte but tab, CR and form feed (bytes of
// 128 and up may be another script's letters in a comment).
bool text_line(const std::string& s) {
    for (unsigned char c : s)
        if (c < 32 && c != '\t' && c != '\r' && c != '\f') return false;
    return true;
}

// The waves of a row, in the format's order.
const char* const kWaves[11] = {"M2", "S2", "N2", "K2", "K1", "O1", "P1", "Q1", "Mf", "Mm", "Ssa"};
constexpr double kMaxLoadingM = 0.2;

// The numbers of one row of 11 waves; -1 when a word is not a number.
int wave_count(const std::string& s, double* v) {
    int n = 0;
    const char* p = s.c_str();
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r') p++;
        if (*p == '\0') return n;
        char* end = nullptr;
        double x = std::strtod(p, &end);
        if (end == p || !std::isfinite(x) || (*end != '\0' && !std::strchr(" \t\r", *end))) return -1;
        if (n < 11) v[n] = x;
        n++;
        p = end;
    }
}

}  // namespace

// A configured file that does not read, or an entry that is not 3 rows of
// amplitudes and 3 of phases of 11 waves each, ends the run: read with zeros
// in place of the missing numbers, it would move the station unnoticed. An
// entry is the station's by its lon/lat comment, or by its name when it has
// none (the comment is optional in the format); the station's entry twice
// ends the run.
void oceanload_coef(const std::string& station, double lat0, double lon0, double (*coef)[11]) {
    const Deploy& d = settings();
    auto it = d.file_table.find("ocload");
    if (it == d.file_table.end()) {
        Logtrace::m_logTrace(4, "[%s,%d]: item = %s,file_table not exist key item\n", "oceanload_coef", __LINE__,
                             "ocload");
        Logtrace::m_logPrint("[%s,%d]:item = %s,file_table not exist key item\n", "oceanload_coef", __LINE__, "ocload");
        fatal_exit(1);
    }
    const std::string& path = it->second;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        ocean_fatal(__LINE__, "file = %s,is a folder, not an ocean-loading (BLQ) file\n", path.c_str());
    std::ifstream in(path, std::ios::binary);
    if (!in) ocean_fatal(__LINE__, "file = %s,can't open the ocean-loading file to read\n", path.c_str());
    for (int i = 0; i < 6; i++)
        for (int j = 0; j < 11; j++) coef[i][j] = 0.0;
    const double win = 0.0015678560412142946;
    bool found = false;
    int found_score = 0;  // how the entry taken is the station's (see below)
    long found_at = 0;
    long named_at = 0;  // an entry of the station's name elsewhere, and its place
    double named_lat = 0, named_lon = 0;
    std::string line;
    long at = 0;
    auto next = [&](std::string& l) {
        if (!std::getline(in, l)) return false;
        at++;
        if (!text_line(l))
            ocean_fatal(__LINE__, "file = %s,line = %ld,not an ocean-loading (BLQ) file: the line is not text\n",
                        path.c_str(), at);
        return true;
    };
    auto upper = [](std::string_view w) {
        std::string u(w);
        for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return u;
    };
    const std::string wanted = upper(station);
    std::string entry;  // the name of the entry being read, and its line
    long entry_at = 0;
    long last_block = 0;  // the last line of the last entry's rows
    double last_rows[6][11] = {};  // and its rows
    bool placed = false;
    double lon = 0, lat = 0;
    while (next(line)) {
        if (line.compare(0, 2, "$$") == 0) {
            if (line.find("lon/lat:") == std::string::npos) continue;
            // an entry whose place does not read would be passed over, its
            // station left without ocean loading
            felmar::numtext::Scanner place(std::string_view(line).substr(std::min<size_t>(50, line.size())));
            if (!place.real_word(lon) || !place.real_word(lat))
                ocean_fatal(__LINE__,
                            "file = %s,line = %ld,ocean-loading entry damaged: its lon/lat line does not hold the "
                            "longitude and latitude as numbers\n",
                            path.c_str(), at);
            if (lon < 0) lon += 360.0;
            placed = true;
            continue;
        }
        felmar::numtext::Scanner words(line);
        const std::string_view first = words.word();
        if (first.empty()) continue;
        double x = 0;
        if (!felmar::numtext::Scanner(first).real_word(x)) {
            // a row of numbers with its first damaged is no station's name:
            // taken as one, the rows after it were read one row off
            int count = 1;
            while (!words.word().empty()) count++;
            if (count >= 6)
                ocean_fatal(__LINE__,
                            "file = %s,line = %ld,ocean-loading entry damaged: a row of %d words whose first "
                            "(\"%.*s\") is not a number\n",
                            path.c_str(), at, count, static_cast<int>(first.size()), first.data());
            entry = upper(first);  // a station's name line opens its entry
            entry_at = at;
            placed = false;
            continue;
        }
        // a block opens after a name or a lon/lat line: one after another
        // entry's six rows is a row given again, or an entry's name lost
        if (entry.empty() && !placed && last_block > 0) {
            // a row given twice pushed the entry's last row out: the twin is named where it stands
            double extra[11] = {};
            bool extra_twin = false;  // the row after is one of the entry's given again: named as it is
            if (wave_count(line, extra) == 11)
                for (int a = 0; a < 6; a++) extra_twin = extra_twin || std::equal(extra, extra + 11, last_rows[a]);
            if (!extra_twin && wave_count(line, extra) == 11) {
                const double(*seven[6])[11] = {&last_rows[0], &last_rows[1], &last_rows[2],
                                               &last_rows[3], &last_rows[4], &last_rows[5]};
                for (int b = 1; b < 6; b++)
                    for (int a = 0; a < b; a++)
                        if (std::equal(*seven[a], *seven[a] + 11, *seven[b]))
                            ocean_fatal(__LINE__,
                                        "file = %s,line = %ld,ocean-loading entry damaged: a row given twice (it says "
                                        "what line %ld says), the entry's rows ending at line %ld and one more after "
                                        "them\n",
                                        path.c_str(), last_block - 5 + b, last_block - 5 + a, last_block);
            }
            ocean_fatal(__LINE__,
                        "file = %s,line = %ld,ocean-loading entry damaged: a row of numbers after the 6 rows of the "
                        "entry ending at line %ld, with no station name or lon/lat line before it\n",
                        path.c_str(), at, last_block);
        }
        // every entry is checked: a file cut short anywhere is a damaged file
        double rows[6][11] = {};
        for (int r = 0; r < 6; r++) {
            if (r > 0 && !next(line))
                ocean_fatal(__LINE__,
                            "file = %s,line = %ld,ocean-loading entry cut short: the file ends there, after %d of "
                            "its 6 rows (amplitudes and phases of 11 waves)\n",
                            path.c_str(), at, r);
            const int n = wave_count(line, rows[r]);
            if (n < 0)
                ocean_fatal(__LINE__,
                            "file = %s,line = %ld,ocean-loading entry cut short: row %d of its 6 (amplitudes and "
                            "phases of 11 waves) holds a word that is not a number\n",
                            path.c_str(), at, r + 1);
            if (n != 11)
                ocean_fatal(__LINE__,
                            "file = %s,line = %ld,ocean-loading entry cut short: row %d of its 6 holds %d numbers, "
                            "not 11 waves\n",
                            path.c_str(), at, r + 1, n);
            // no ocean tide loads the crust by more than decimetres; a phase is an angle
            for (int j = 0; j < 11; j++)
                if (r < 3 ? !felmar::numtext::within(rows[r][j], 0.0, kMaxLoadingM)
                          : !felmar::numtext::within(rows[r][j], -360.0, 360.0))
                    ocean_fatal(__LINE__,
                                "file = %s,line = %ld,ocean-loading entry damaged: row %d of its 6, wave %d (%s): %s "
                                "%g outside what it can be (%s)\n",
                                path.c_str(), at, r + 1, j + 1, kWaves[j], r < 3 ? "amplitude" : "phase", rows[r][j],
                                r < 3 ? "0 to 0.2 m" : "-360 to 360 degrees");
        }
        std::memcpy(last_rows, rows, sizeof rows);
        // the station's by its place, or by its name when it gives none; an
        // entry of both holds over one of a station nearby (the same place)
        const bool named = !entry.empty() && entry == wanted;
        const bool here = placed && std::fabs(lat * M_PI / 180.0 - lat0) < win &&
                          std::fabs(lon * M_PI / 180.0 - lon0) < win / std::cos(lat0);
        const int score = here ? (named ? 3 : 1) : (!placed && named ? 2 : 0);
        if (named && placed && !here && named_at == 0) named_at = entry_at, named_lat = lat, named_lon = lon;
        entry.clear();
        placed = false;
        last_block = at;
        if (score > 1 && score == found_score)
            ocean_fatal(__LINE__,
                        "file = %s,line = %ld,station = %s,ocean-loading entry twice: the entry ending at line %ld "
                        "is the station's too\n",
                        path.c_str(), at, station.c_str(), found_at);
        if (score == 0 || score < found_score) continue;
        found_score = score;
        found_at = at;
        for (int r = 0; r < 6; r++)
            for (int j = 0; j < 11; j++) coef[r][j] = r >= 3 ? rows[r][j] * M_PI / 180.0 : rows[r][j];
        found = true;
    }
    if (in.bad()) ocean_fatal(__LINE__, "file = %s,line = %ld,can't read the ocean-loading file\n", path.c_str(), at + 1);
    if (!found && named_at > 0) {
        // the entry of its name is there: what differs is the place asked for
        Logtrace::m_logStatInfo("file = %s,station = %s,no oceanload coefficients\n", path.c_str(), station.c_str());
        Logtrace::m_logPrint("[%s,%d]:file = %s,line = %ld,station = %s,no oceanload coefficients: the file's entry of "
                             "the station's name lies at %.4f %.4f, not at the station's place %.4f %.4f (latitude, "
                             "longitude), its ocean loading is off\n",
                             "oceanload_coef", __LINE__, path.c_str(), named_at, station.c_str(), named_lat, named_lon,
                             lat0 * 180.0 / M_PI, lon0 * 180.0 / M_PI);
    } else if (!found) {
        Logtrace::m_logStatInfo("file = %s,station = %s,no oceanload coefficients\n", path.c_str(), station.c_str());
        Logtrace::m_logPrint("[%s,%d]:file = %s,station = %s,no oceanload coefficients: the file holds no entry of "
                             "the station (by name, or by its place %.4f %.4f), its ocean loading is off\n",
                             "oceanload_coef", __LINE__, path.c_str(), station.c_str(), lat0 * 180.0 / M_PI,
                             lon0 * 180.0 / M_PI);
    }
}

void place_station(Station& st, const double xyz[3], bool ocean) {
    for (int i = 0; i < 3; i++) st.xyz[i] = st.xyz_ref[i] = xyz[i];
    xyzblh(st.xyz, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, st.blh);
    rot_enu2xyz(st.blh[0], st.blh[1], st.enu2xyz);
    if (ocean) oceanload_coef(st.name, st.blh[0], st.blh[1], st.ocean);
}

}  // namespace felmar
