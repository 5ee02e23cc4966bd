#include "Orbits/RnxEphBrdReader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Config/Settings.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/KvContainer.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/Patterns.h"
#include "Config/Utils/TextUtils.h"

namespace felmar {

namespace {

int sys_index(char c) {
    const char* p = std::strchr("GRECBJS", c);
    return (c && p) ? static_cast<int>(p - "GRECBJS") : -1;
}

bool blank_line(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) > ' ') return false;
    return true;
}

void d_to_e(std::string& s, char e) {
    for (char& c : s)
        if (c == 'D') c = e;
}

// Reads up to n numbers from text with the scanf number rules; returns the count.
int read_numbers(const char* p, double* out, int n) {
    int k = 0;
    while (k < n) {
        char* end;
        double v = std::strtod(p, &end);
        if (end == p) break;
        out[k++] = v;
        p = end;
    }
    return k;
}

// Satellite id, date and time of a record text; returns where the numbers begin.
const char* read_record_head(const char* text, char* id, int* ymdhm) {
    int used = 0;
    if (std::sscanf(text, "%7s%d%d%d%d%d%n", id, &ymdhm[0], &ymdhm[1], &ymdhm[2], &ymdhm[3], &ymdhm[4], &used) != 6)
        return nullptr;
    return text + used;
}

}  // namespace

int widen_nav_year(int yr) {
    if (yr >= 100) return yr;
    return yr >= 80 ? 1900 + yr : 2000 + yr;
}

RnxEphBrdReader::RnxEphBrdReader() {
    std::memset(m_ionLabel, 0, sizeof(m_ionLabel));
    std::memset(m_ionCorr, 0, sizeof(m_ionCorr));
    std::memset(m_fileName, 0, sizeof(m_fileName));
    std::memset(m_timeLabel, 0, sizeof(m_timeLabel));
    std::memset(m_timeCorr, 0, sizeof(m_timeCorr));
}

RnxEphBrdReader::~RnxEphBrdReader() {
    m_open = false;
    m_orbclkAdapters.clear();
}

bool RnxEphBrdReader::v_isOpen() { return m_open; }

void RnxEphBrdReader::v_closeRnxEph() { m_open = false; }

void RnxEphBrdReader::v_openRnxEph(std::string daytime) {
    m_open = true;
    int mjd;
    double sod;
    split_daytime(daytime, mjd, sod);
    m_startMjd = mjd;
    m_endMjd = mjd + 1;
    int y, mo, d, h, mi;
    double sec;
    mjd2date(mjd, sod, y, mo, d, h, mi, sec);
    const Deploy& dep = settings();
    std::snprintf(m_fileName, sizeof(m_fileName), "%s", dep.broaddir);
    Patterns::s_getInstance()->m_getPatternName(1, "", "", y, mo, d, h, m_fileName);
    // the name is the configuration's pattern for the day: one damaged there
    // is mended there, not looked for among the files
    m_namedBy = std::string(",key = broad,made by the pattern \"") + dep.broaddir + "\" of the \"path\" part of " +
                (dep.jsonfile[0] ? dep.jsonfile : "the configuration");
    size_t n = std::strlen(m_fileName);
    m_readRnxnav(n > 0 && m_fileName[n - 1] == 'p' ? 'M' : 'G');
}

void RnxEphBrdReader::m_readRnxnav(char sys) {
    std::ifstream in(m_fileName);
    if (!in) {
        std::printf("***ERROR(m_readRnxnav):can't open file %s (%s)%s\n", m_fileName, std::strerror(errno),
                    m_namedBy.c_str());
        std::fflush(stdout);
        fatal_exit(1);
    }
    m_nread = m_nskipped = m_ndamaged = 0;
    m_firstDamaged = 0;
    std::vector<std::string> lines;
    std::string line;
    bool header = true;
    long header_lines = 0;  // lines before the first record line
    long version_line = 0;
    std::map<std::string, std::pair<long, std::string>> seen;  // the header's value lines by label
    auto refuse = [&](long at, const std::string& why) {
        std::printf("***ERROR(m_readRnxnav):file = %s,line = %ld,%s\n", m_fileName, at, why.c_str());
        std::fflush(stdout);
        fatal_exit(1);
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!header) {
            lines.push_back(line);
            continue;
        }
        ++header_lines;
        // A value line comes once (the corrections once per kind): a second
        // with other values would replace the first in silence, or be left out.
        if (line.size() > 60) {
            const std::string label = line.substr(60);
            for (const char* once : {"RINEX VERSION / TYPE", "IONOSPHERIC CORR", "TIME SYSTEM CORR", "DELTA-UTC",
                                     "ION ALPHA", "ION BETA", "LEAP SECONDS"}) {
                if (label.find(once) == std::string::npos) continue;
                const bool per_kind = std::strstr(once, " CORR") != nullptr;
                const std::string key = std::string(once) + (per_kind ? "/" + line.substr(0, 4) : std::string());
                auto [it, fresh] = seen.emplace(key, std::make_pair(header_lines, line));
                if (!fresh && it->second.second != line)
                    refuse(header_lines, "the header line " + std::string(once) +
                                             (per_kind ? " of " + line.substr(0, 4) : std::string()) +
                                             " a second time with other values (first at line " +
                                             std::to_string(it->second.first) + ")");
                break;
            }
        }
        if (line.find("END OF HEADER") != std::string::npos) {
            header = false;
        } else if (line.find("RINEX VERSION / TYPE") != std::string::npos) {
            m_version = std::atof(line.c_str());
            version_line = header_lines;
            // another version reads every record in another layout: none would be taken
            if (!(m_version >= 2.0 && m_version < 5.0))
                refuse(header_lines, "the RINEX VERSION / TYPE of \"" + line.substr(0, std::min<size_t>(9, line.size())) +
                                         "\" is no navigation version this reader knows (2, 3 or 4)");
            if (m_version > 3.0 && sys == 'M' && line.size() > 40 && line[40] != 'M')
                std::printf("###WARNING(read_rnxnav):there only broadcast for %c!\n", line[40]);
        } else if (line.find("IONOSPHERIC CORR") != std::string::npos) {
            static const struct {
                const char* label;
                char sys;
                int set;
            } kIon[] = {{"GPS ", 'G', 0}, {"GPSA", 'G', 0}, {"GPSB", 'G', 1}, {"GAL ", 'E', 0}, {"BDS ", 'C', 0},
                        {"BDSA", 'C', 0}, {"BDSB", 'C', 1}, {"QZS ", 'J', 0}, {"QZSA", 'J', 0}, {"QZSB", 'J', 1}};
            std::string lab = line.substr(0, 4);
            bool known = false;
            for (const auto& k : kIon)
                if (lab == k.label) {
                    int is = sys_index(k.sys);
                    std::snprintf(m_ionLabel[is][k.set], 5, "%s", lab.c_str());
                    std::string t = line;
                    d_to_e(t, 'e');
                    read_numbers(t.c_str() + std::min<size_t>(4, t.size()), m_ionCorr[is][k.set], 4);
                    known = true;
                    break;
                }
            if (!known) std::printf("###WARNING(read_rnxnav):unknown ionospheric corr!\n");
        } else if (line.find("DELTA-UTC: A0,A1,T,W") != std::string::npos) {
            int is = sys_index(sys);
            if (is >= 0) {
                std::string t = line;
                d_to_e(t, 'e');
                read_numbers(t.c_str(), m_timeCorr[is][0], 4);
            } else if (sys == 'M') {
                std::printf("$$$MESSAGE(read_rnxnav):DELTA-UTC: A0,A1,T,W is only valid for single system!\n");
            }
        } else if (line.find("TIME SYSTEM CORR") != std::string::npos) {
            static const struct {
                const char* label;
                char sys;
                int kind;
            } kTime[] = {{"GPUT", 'G', 0}, {"GLUT", 'R', 0}, {"GAUT", 'E', 0}, {"BDUT", 'C', 0}, {"SBUT", 'S', 0},
                         {"QZUT", 'J', 0}, {"GPGA", 'G', 1}, {"GLGP", 'R', 1}, {"QZGP", 'J', 1}};
            std::string lab = line.substr(0, 4);
            bool known = false;
            for (const auto& k : kTime)
                if (lab == k.label) {
                    int is = sys_index(k.sys);
                    std::snprintf(m_timeLabel[is][k.kind], 5, "%s", lab.c_str());
                    std::string t = line;
                    d_to_e(t, 'e');
                    read_numbers(t.c_str() + std::min<size_t>(5, t.size()), m_timeCorr[is][k.kind], 4);
                    known = true;
                    break;
                }
            if (!known) std::printf("$$$MESSAGE(read_rnxnav):unknown unknown TIME SYSTEM CORR!\n");
        } else if (line.find("LEAP SECONDS") != std::string::npos) {
            m_leapSeconds = std::atoi(line.c_str());
        }
    }
    std::fflush(stdout);
    // without its end the header swallowed the records, and without its
    // version line their layout is not known: nothing would be read
    if (header)
        refuse(header_lines, "the file ends inside its header (no END OF HEADER): cut short");
    if (version_line == 0) refuse(1, "the header holds no RINEX VERSION / TYPE line");
    // a file cut after its header gave the run no ephemeris, ended naming no file
    if (std::all_of(lines.begin(), lines.end(), [](const std::string& l) { return blank_line(l); }))
        refuse(header_lines + static_cast<long>(lines.size()),
               "the file ends after its header (END OF HEADER at line " + std::to_string(header_lines) +
                   "): it holds no navigation record, cut short");

    // the satellite a record's first line names (version 2: the system's letter and a number)
    auto record_id = [&](const std::string& l) {
        std::string id = m_version >= 3.0 ? l.substr(0, 3) : std::string(1, sys) + l.substr(0, 2);
        if (m_version < 3.0 && id.size() > 1 && id[1] == ' ') id[1] = '0';
        return id;
    };
    // Line i should start a record and does not: the record before it is a
    // line longer. The two lines that say one thing, side by side or (a copy
    // placed after the next line) one line apart, name the line given twice.
    auto refuse_shift = [&](size_t i) {
        const long at = header_lines + static_cast<long>(i) + 1;
        long twin = 0, original = 0;
        for (size_t gap = 1; gap <= 2 && !twin; gap++)
            for (size_t j = i > 7 + gap ? i - 7 - gap : 0; j + gap <= i && !twin; j++) {
                const std::string &a = lines[j], &b = lines[j + gap];
                int same = 0, fields = 0;
                for (size_t c = 3; c + 19 <= std::min(a.size(), b.size()); c += 19, fields++)
                    same += a.compare(c, 19, b, c, 19) == 0;
                // one line apart only a copy: lines of a record two apart may share a field
                if (fields >= 2 && same >= fields - (gap == 1 ? 1 : 0)) {
                    twin = header_lines + static_cast<long>(j + gap) + 1;
                    original = header_lines + static_cast<long>(j) + 1;
                }
            }
        char why[256];
        if (twin)
            std::snprintf(why, sizeof why, "a line given twice: it says what line %ld before it says (a value apart at "
                          "most), and every record after it is read a line off (line %ld should start a record)",
                          original, at);
        else
            std::snprintf(why, sizeof why, "a record should start here with its satellite and epoch: a line of the "
                          "record before it is lost, given twice or out of place");
        refuse(twin ? twin : at, why);
    };
    // A satellite's message of one epoch and issue comes once: a second
    // record of them with other values is another message under its name (or
    // one damaged), and the first was taken in silence. Copies that differ
    // only in their transmission or frame time are one message.
    std::map<std::string, std::pair<long, std::vector<double>>> messages;
    auto once_per_message = [&](const std::string& key, std::vector<double> values, long at, const char* sat) {
        auto [it, fresh] = messages.emplace(key, std::make_pair(at, values));
        if (fresh || it->second.second == values) return;
        char why[256];
        std::snprintf(why, sizeof why, "a second record of %s for the same epoch and issue of data (the first at line "
                      "%ld) with other values: which of them holds is not known", sat, it->second.first);
        refuse(at, why);
    };
    size_t i = 0;
    bool first_record = true;
    while (true) {
        while (i < lines.size() && blank_line(lines[i])) i++;
        if (i >= lines.size()) break;
        // the records' layout is the version's: a version 3 record starts
        // with its system letter, a version 2 one with the satellite's number
        // (the first record's: a later version 3 one that starts with a blank is a line out of place)
        if ((m_version >= 3.0 && lines[i][0] == ' ' && first_record) ||
            (m_version < 3.0 && std::isalpha(static_cast<unsigned char>(lines[i][0])))) {
            char why[224];
            std::snprintf(why, sizeof why, "the version %.2f of RINEX VERSION / TYPE is not that of the records: the "
                          "record of line %ld starts with %s", m_version, header_lines + static_cast<long>(i) + 1,
                          lines[i][0] == ' ' ? "a blank, as in version 2" : "a system letter, as in version 3");
            refuse(version_line, why);
        }
        if (m_version >= 3.0 && lines[i][0] == ' ') refuse_shift(i);
        first_record = false;
        char letter = m_version >= 3.0 ? lines[i][0] : sys;
        int nlines = (letter == 'C' || letter == 'E' || letter == 'G' || letter == 'J') ? 8 : letter == 'R' ? 4 : 1;
        // version 3.05 gave GLONASS records a fifth line (status flags and biases), not read here
        if (letter == 'R' && m_version >= 3.049 && i + 4 < lines.size() && !lines[i + 4].empty() &&
            lines[i + 4][0] == ' ')
            nlines = 5;
        if (nlines == 1) {
            // a record of a system not read here (SBAS, IRNSS): its first line and its continuations
            i++;
            if (m_version >= 3.0)
                while (i < lines.size() && !blank_line(lines[i]) && lines[i][0] == ' ') i++;
            continue;
        }
        const long first_line = header_lines + static_cast<long>(i) + 1;
        // A line lost, given twice or out of place shifts every record after
        // it by a line, and the file reads as cut short at its end: the
        // record's own lines are checked where the shift starts. A record
        // starts with its satellite (columns 1-3 not all blank), its other
        // lines with three blanks, and a header label stands in the header.
        for (int k = 0; k < nlines && i + k < lines.size(); k++) {
            const std::string& l = lines[i + k];
            const long at = first_line + k;
            if (l.size() > 60 && l.find_first_not_of(' ', 60) != std::string::npos &&
                l.find_first_of("abcdefghijklmnopqrstuvwxyz", 60) == std::string::npos &&
                std::isalpha(static_cast<unsigned char>(l[l.find_first_not_of(' ', 60)])))
                refuse(at, "a header line after END OF HEADER (\"" + l.substr(60) + "\"): a header line out of place");
            const bool starts = l.find_first_not_of(' ') < std::min<size_t>(3, l.size());
            if (k == 0 && !starts) refuse_shift(i);
            if (k > 0 && starts)
                refuse(at, "line " + std::to_string(k + 1) + " of the record of line " + std::to_string(first_line) +
                               " starts another record: a line of the record is lost, or one given twice");
        }
        // a file that ends inside a record lost that record and every one
        // after it: the satellites would fly on older ephemerides (checked
        // after its lines: a last line left over by a shift is named as such)
        if (i + nlines > lines.size()) {
            std::printf("***ERROR(m_readRnxnav):file = %s,line = %ld,the broadcast navigation file is cut short: it "
                        "ends inside the record of %.3s, after %zu of its %d lines\n",
                        m_fileName, header_lines + static_cast<long>(lines.size()), record_id(lines[i]).c_str(),
                        lines.size() - i, nlines);
            std::fflush(stdout);
            fatal_exit(1);
        }
        // a record with a field missing or not a number is left out and said
        auto damaged = [&] {
            m_nskipped++;
            if (m_ndamaged++ == 0) m_firstDamaged = first_line;
        };
        std::string text = m_version < 3.0 ? std::string(1, letter) : std::string();
        for (int k = 0; k < nlines; k++) {
            const std::string& l = lines[i + k];
            if (nlines == 8 && k < 7) {
                char buf[256];
                std::snprintf(buf, sizeof(buf), "%s", l.substr(0, 160).c_str());
                filleph(buf, m_version);
                text += buf;
            } else {
                text += l;
            }
        }
        i += nlines;
        for (char& c : text)
            if (c == '\n' || c == '\r') c = ' ';
        d_to_e(text, 'e');
        if (m_version < 3.0 && text.size() > 1) {
            text[0] = letter;
            if (text[1] == ' ') text[1] = '0';
        }

        char id[8] = {0};
        int ymdhm[5];
        const char* p = read_record_head(text.c_str(), id, ymdhm);
        if (!p) {
            damaged();
            continue;
        }
        int year = widen_nav_year(ymdhm[0]);
        int mjd = 0;
        if (year > 1999 && year <= 9999 && ymdhm[1] >= 1 && ymdhm[1] <= 12 && ymdhm[2] >= 1 && ymdhm[2] <= 31)
            mjd = md_julday(year, ymdhm[1], ymdhm[2]);

        if (letter == 'R') {
            double v[16] = {0};
            if (read_numbers(p, v, 16) < 16) {
                damaged();
                continue;
            }
            GLSEPH g;  // fresh for every record: nothing leaks from the one before
            std::snprintf(g.m_sat, sizeof(g.m_sat), "%s", id);
            g.m_clkBias = v[1];
            g.m_freqBias = v[2];
            g.m_frameTime = v[3];
            for (int k = 0; k < 3; k++) {
                g.m_pos[k] = v[4 + 4 * k];
                g.m_vel[k] = v[5 + 4 * k];
                g.m_acc[k] = v[6 + 4 * k];
            }
            g.m_health = v[7];
            g.m_channel = v[11];
            g.m_ageInfo = v[15];
            if (g.m_health > 0 || year <= 1999 || mjd == 0) {
                m_nskipped++;
                continue;
            }
            g.m_toeMjd = mjd;
            g.m_toeSod = ymdhm[3] * 3600.0 + ymdhm[4] * 60.0 + v[0];
            brdtime(g.m_sat, g.m_toeMjd, g.m_toeSod);
            double t = g.m_toeMjd + g.m_toeSod / 86400.0;
            if ((m_startMjd && t - m_startMjd < -1.0 / 24) || (m_endMjd && t - m_endMjd > 1.0 / 24)) {
                m_nskipped++;
                continue;
            }
            {
                char key[64];
                std::snprintf(key, sizeof key, "%s %d %.3f", g.m_sat, g.m_toeMjd, g.m_toeSod);
                std::vector<double> values(v + 1, v + 16);
                values.erase(values.begin() + 2);  // the frame time
                once_per_message(key, values, first_line, g.m_sat);
            }
            m_nread++;
            for (OrbitClkAdapter* a : m_orbclkAdapters) a->v_inputEph(nullptr, &g);
            continue;
        }

        bool bds = letter == 'C';
        double v[32] = {0};
        // the first seven lines are whole (blank fields filled); the last may end early
        if (read_numbers(p, v, bds ? 32 : 30) < 28) {
            damaged();
            continue;
        }
        GPSEPH e;
        std::snprintf(e.m_sat, sizeof(e.m_sat), "%s", id);
        e.m_af0 = v[1];
        e.m_af1 = v[2];
        e.m_af2 = v[3];
        e.m_iode = field_int(v[4]);
        double* f[] = {&e.m_crs,    &e.m_deltaN, &e.m_m0,       &e.m_cuc,     &e.m_ecc,      &e.m_cus,
                       &e.m_sqrtA,  &e.m_toe,    &e.m_cic,      &e.m_omega0,  &e.m_cis,      &e.m_i0,
                       &e.m_crc,    &e.m_omega,  &e.m_omegaDot, &e.m_idot,    &e.m_codesL2,  &e.m_week,
                       &e.m_l2pFlag, &e.m_accuracy, &e.m_health, &e.m_tgd,    &e.m_iodc};
        for (int k = 0; k < 23; k++) *f[k] = v[5 + k];
        if (bds) {
            e.m_aodc = v[29];
            e.m_navType = v[31] == 0.0 ? 1.0 : std::trunc(v[31]);
        }
        if (e.m_health > 0 || year <= 1999 || mjd == 0) {
            m_nskipped++;
            continue;
        }
        // seconds of the clock epoch outside a minute: a corrupt epoch line
        if (!(v[0] >= 0.0 && v[0] < 61.0)) {
            m_nskipped++;
            continue;
        }
        e.m_tocMjd = mjd;
        e.m_tocSod = ymdhm[3] * 3600.0 + ymdhm[4] * 60.0 + v[0];
        if (bds) {
            int w;
            mjd2wksow(e.m_tocMjd, e.m_tocSod, &w, nullptr);
            int fw = field_int(e.m_week);
            int m;
            double s;
            // no week, or a time of week far outside one: corrupt fields
            if (fw < 0 || fw > 9999 || !(std::fabs(e.m_toe) <= 2 * 604800.0)) {
                m_nskipped++;
                continue;
            }
            if (fw == 0) {
                bool found = false;
                for (int k = -1; k <= 1 && !found; k++) {
                    wksow2mjd(w + k, e.m_toe, &m, &s);
                    if (std::fabs(timdif(m, s, e.m_tocMjd, e.m_tocSod)) < 302400.0) {
                        fw = w + k;
                        found = true;
                    }
                }
                if (!found) {
                    m_nskipped++;
                    continue;
                }
                wksow2mjd(fw, e.m_toe, &m, &s);
                mjd2wksow(m, s, &fw, &e.m_toe);
            } else {
                wksow2mjd(fw, e.m_toe, &m, &s);
                mjd2wksow(m, s, &fw, &e.m_toe);
                if (fw != w) fw += 1356;
            }
            e.m_week = fw;
            e.m_tgd2 = e.m_iodc;
        }
        double t = e.m_tocMjd + e.m_tocSod / 86400.0;
        if ((m_startMjd && t - m_startMjd < -1.0 / 24) || (m_endMjd && t - m_endMjd > 1.0 / 24)) {
            m_nskipped++;
            continue;
        }
        {
            // Galileo's I/NAV and F/NAV messages share epoch and issue: its data source tells them apart
            char key[96];
            std::snprintf(key, sizeof key, "%s %d %.3f %d %.0f", e.m_sat, e.m_tocMjd, e.m_tocSod, e.m_iode,
                          letter == 'E' ? v[21] : 0.0);
            // every value but the transmission time (v[28]): the fit interval and what follows count too
            std::vector<double> values(v + 1, v + 28);
            values.insert(values.end(), v + 29, v + 32);
            once_per_message(key, std::move(values), first_line, e.m_sat);
        }
        m_nread++;
        for (OrbitClkAdapter* a : m_orbclkAdapters) a->v_inputEph(&e, nullptr);
    }
    if (m_ndamaged > 0) {
        std::printf("***WARNING(m_readRnxnav):file = %s,%d damaged records left out (a field missing or not a "
                    "number), the first at line %ld\n",
                    m_fileName, m_ndamaged, m_firstDamaged);
        std::fflush(stdout);
    }
    // records all left out, or of no system read here, leave every satellite
    // without an orbit: the run's end names the file, not only the epochs it lost
    if (m_nread == 0) {
        const std::string why =
            m_nskipped > 0 ? "holds no ephemeris record of the span (" + std::to_string(m_nskipped) + " left out)"
                           : std::string("holds no ephemeris record of a system read here");
        std::printf("***WARNING(m_readRnxnav):file = %s,line = %ld,%s\n", m_fileName, header_lines, why.c_str());
        std::fflush(stdout);
        KvContainer::append("bad.product", std::string(m_fileName) + " " + why);
    }
}

}  // namespace felmar
