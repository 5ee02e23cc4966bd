/*
 * Loads keyword and file-name pattern lines into a table and builds file names by filling in the
 * words between dashes. The first s_getInstance call constructs the one object and reads the file,
 * so the "qlbfln" entry of the run tables must be set by then. Keys, patterns and line numbers
 * share one index. m_getPatternName splits a pattern into literal and word pieces and looks the
 * words up among the caller's entries and those made from the date. Errors end in fatal_exit, and
 * the code after those calls relies on it not returning.
 */
#include "Config/Utils/Patterns.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/RunTables.h"

namespace felmar {

Patterns* Patterns::m_Instance = nullptr;

Patterns* Patterns::s_getInstance() {
    static std::mutex creating;
    // The lock spans both the test and the construction, so two threads cannot each build an
    // instance. The mutex is not recursive: nothing the constructor runs may call s_getInstance.
    std::lock_guard<std::mutex> lock(creating);
    if (!m_Instance) m_Instance = new Patterns();
    return m_Instance;
}

Patterns::Patterns() {
    std::memset(m_keys, 0, sizeof(m_keys));
    std::memset(m_patterns, 0, sizeof(m_patterns));
    readFile();
}

void Patterns::readFile() {
    const std::map<std::string, std::string>& files = run_tables().fileTable();
    auto it = files.find("qlbfln");
    if (it == files.end()) {
        Logtrace::m_logTrace(4, "[%s,%d]: item = %s,can't access key itme\n", "readFile", __LINE__, "qlbfln");
        std::printf("ERROR(PatternName):can not access qlbfln file!\n\n");
        fatal_exit(1);
    }
    std::ifstream in(it->second);
    if (!in) {
        Logtrace::m_logTrace(4, "[%s,%d]: file = %s,can't access file\n", "readFile", __LINE__, it->second.c_str());
        std::printf("ERROR(s_getPatternName) can not access to %s file!\n", it->second.c_str());
        fatal_exit(1);
    }
    m_count = 0;
    m_file = it->second;
    m_lines.clear();
    std::string line;
    std::vector<int>& lines = m_lines;  // the file line of each key
    int at = 0;
    // Each line takes a slot, blank ones included, so m_capacity limits the lines of the file and
    // not just its keywords.
    while (std::getline(in, line)) {
        at++;
        if (m_count >= m_capacity) {
            Logtrace::m_logTrace(4, "[%s,%d]: nfile = %d,too many files defined in quilba_file_name\n", "readFile",
                                 __LINE__, m_count + 1);
            std::printf("ERROR(get_file_name):too many files defined in quilba_file_name!\n");
            fatal_exit(1);
        }
        // a NUL or control byte cuts the pattern where strncat meets it: the
        // files were written under a name cut there
        for (size_t c = 0; c < line.size(); c++) {
            const unsigned char b = static_cast<unsigned char>(line[c]);
            // Tabs separate the words and a carriage return ends lines in CRLF files, so both
            // pass. The unsigned type lets bytes from 0x80 up pass as well.
            if (b >= 0x20 || b == '\t' || b == '\r') continue;
            Logtrace::m_logTrace(4, "[%s,%d]: file = %s,line = %d,a control byte in a file-name line\n", "readFile",
                                 __LINE__, it->second.c_str(), at);
            std::printf("ERROR(PatternName):file = %s,line = %d,column = %zu,the line holds a control byte (0x%02x), "
                        "not a file-name pattern\n",
                        it->second.c_str(), at, c + 1, b);
            fatal_exit(1);
        }
        std::istringstream ws(line);
        std::string k, p;
        // Text after the second word is ignored. A keyword without a pattern is stored all the
        // same and only fails once its name is asked for.
        ws >> k >> p;
        // the first of two was taken in silence: names came from a pattern
        // the file's author may not have meant
        if (!k.empty()) {
            // m_count has not moved yet, so only earlier lines are searched. Blank lines have no
            // keyword and may repeat.
            const int first = m_indexOf(k.c_str());
            if (first >= 0) {
                Logtrace::m_logTrace(4, "[%s,%d]: file = %s,line = %d,keyword = %s,given twice (the first at line %d)\n",
                                     "readFile", __LINE__, it->second.c_str(), at, k.c_str(), lines[first]);
                std::printf("ERROR(PatternName):file = %s,line = %d,keyword = %s,given twice (the first at line %d)\n",
                            it->second.c_str(), at, k.c_str(), lines[first]);
                fatal_exit(1);
            }
        }
        lines.push_back(at);
        // strncat needs a terminated target. It then copies at most 255 characters and adds the
        // terminator, so each slot needs 256 bytes.
        m_keys[m_count][0] = m_patterns[m_count][0] = '\0';
        std::strncat(m_keys[m_count], k.c_str(), 255);
        std::strncat(m_patterns[m_count], p.c_str(), 255);
        m_count++;
    }
}

namespace {

std::string rtrim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

// With keep_empty the position of a piece tells its kind: "-YYYY-" gives "" and "YYYY", which
// leaves the word at odd index 1. Without it, empty pieces are dropped, as between the colons of
// "A=1::B=2".
std::vector<std::string> split(const std::string& s, char sep, bool keep_empty) {
    std::vector<std::string> out;
    size_t a = 0;
    while (a <= s.size()) {
        size_t b = s.find(sep, a);
        if (b == std::string::npos) b = s.size();
        if (b == s.size() && a == s.size() && !out.empty() && keep_empty) break;  // a trailing '-' adds no piece
        std::string piece = s.substr(a, b - a);
        if (keep_empty || !piece.empty()) out.push_back(piece);
        a = b + 1;
    }
    return out;
}

bool blank(const std::string& s) { return s.find_first_not_of(" \r\n") == std::string::npos; }

}  // namespace

int Patterns::m_indexOf(const char* keyword) const {
    for (int i = 0; i < m_count; i++)
        if (std::strcmp(m_keys[i], keyword) == 0) return i;
    return -1;
}

// Lets a caller ask first, since m_getPatternName ends the program over a missing keyword or an
// empty pattern.
bool Patterns::m_hasPattern(const char* keyword) const {
    const int idx = m_indexOf(keyword);
    return idx >= 0 && !blank(m_patterns[idx]);
}

// With flag 0 the pattern comes from the table; otherwise out holds it on entry and is overwritten
// with the result, and keyword serves only the messages.
void Patterns::m_getPatternName(int flag, const char* keyword, const char* keys, int year, int month, int day,
                                int hour, char* out) {
    std::string pattern;
    if (flag == 0) {
        const int idx = m_indexOf(keyword);
        if (idx < 0 || blank(m_patterns[idx])) {
            // the file and what it lacks: a line lost, or one without its pattern
            std::string why = idx < 0 ? "no line of the file gives the keyword"
                                      : "line = " + std::to_string(m_lines[idx]) + ",the keyword's line holds no pattern";
            Logtrace::m_logTrace(4, "[%s,%d]: file = %s,keyword = %s,keyword not defined in quilba_file_name: %s\n",
                                 "m_getPatternName", __LINE__, m_file.c_str(), keyword, why.c_str());
            Logtrace::m_logPrint("[%s,%d]:file = %s,keyword = %s,keyword not defined in quilba_file_name: %s\n",
                                 "m_getPatternName", __LINE__, m_file.c_str(), keyword, why.c_str());
            fatal_exit(1);
        }
        pattern = m_patterns[idx];
    } else {
        pattern = out;
    }
    // "igs-WWWWD-.sp3" splits into "igs", "WWWWD" and ".sp3". For day 3 of week 2300 the word
    // becomes 23003 and the name "igs23003.sp3".
    auto pieces = split(rtrim(pattern), '-', true);

    // The caller's entries stand first and the search stops at the first hit, so they override the
    // date values added below.
    std::vector<std::string> entries = split(keys ? keys : "", ':', false);
    int mjd = md_julday(year, month, day), week, wday, y2, doy;
    gpsweek(year, month, day, week, wday);
    mjd2doy(mjd, y2, doy);
    char buf[64];
    auto add = [&](const char* fmt, int v) {
        std::snprintf(buf, sizeof(buf), fmt, v);
        entries.emplace_back(buf);
    };
    // The order matters, as words are matched by prefix: "Y" has to meet "Y=" before "YY=", and
    // "WWWW" has to meet its own entry before "WWWWD". For 2024 the three year entries give 4, 24
    // and 2024.
    add("Y=%1.1d", year % 10);
    add("YY=%2.2d", year % 100);
    add("YYYY=%4.4d", year);
    add("DDD=%3.3d", doy);
    add("HH=%2.2d", hour);
    add("WWWW=%4.4d", week);
    add("GPSW=%4.4d", week);
    add("WWWWD=%5.5d", week * 10 + wday);
    add("MJD=%5.5d", mjd);
    add("MM=%2.2d", month);

    std::string name;
    for (size_t i = 0; i < pieces.size(); i++) {
        // A skipped piece still counts in i, so the alternation of literal and word holds after a
        // double dash.
        if (blank(pieces[i])) continue;
        std::string piece = rtrim(pieces[i]);
        std::string text;
        if (i % 2 == 0) {
            text = piece;
        } else {
            const std::string* hit = nullptr;
            for (const auto& e : entries)
                if (e.compare(0, piece.size(), piece) == 0) {
                    hit = &e;
                    break;
                }
            if (!hit) {
                Logtrace::m_logTrace(4, "[%s,%d]: word = %s,keyword = %s,word is not defined in keyword\n",
                                     "m_getPatternName", __LINE__, piece.c_str(), keyword);
                Logtrace::m_logPrint("[%s,%d]:word = %s,keyword = %s,word is not defined in keyword\n",
                                     "m_getPatternName", __LINE__, piece.c_str(), keyword);
                fatal_exit(1);
            }
            // An entry of the caller without "=" is inserted whole.
            size_t eq = hit->find('=');
            text = eq == std::string::npos ? *hit : hit->substr(eq + 1);
        }
        name = rtrim(name) + text;
    }
    // out needs room for the whole name and its terminator.
    std::memcpy(out, name.c_str(), name.size() + 1);
}

}  // namespace felmar
