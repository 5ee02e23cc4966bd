/*
 * Switches the real-time orbits when the orbit configuration names a new SP3 file, and runs the
 * external refresh once per half hour. An epoch passes through v_openRnxEph: under the file lock
 * it parses the configuration, loads the named file into the adapters, logs the change, rereads
 * the file's accuracy codes and raises the event. The held name m_sp3file is the state that
 * decides whether anything happens, so parsing has to come before loading. UltraDebug shares none
 * of this state and works from its own last tag.
 */
#include "Orbits/RtFtpOrbReader.h"

#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Config/Settings.h"
#include "Config/Utils/CallBackCenter.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/FileLock.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/PathCmd.h"
#include "Config/Utils/TextUtils.h"
#include "Orbits/Sp3OrbitAdapter.h"

namespace felmar {

namespace {

constexpr size_t kMaxCfgLine = 4096;
constexpr size_t kMaxKey = 64;
constexpr size_t kMaxValue = 256;
constexpr size_t kMaxName = 1023;
const char kSystems[] = "GRECBJS";

// First word of a value ("%s"), at most max characters.
std::string first_word(const std::string& v, size_t max) {
    // A blank value gives an empty string, which m_readorbcfg takes as no setting at all. A word
    // that is too long is cut, not refused.
    const size_t a = v.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    const size_t b = v.find_first_of(" \t", a);
    std::string w = v.substr(a, b == std::string::npos ? std::string::npos : b - a);
    if (w.size() > max) w.resize(max);
    return w;
}

std::string date_text(int mjd, double sod) {
    char buf[64];
    run_timefmt(mjd, sod, buf);
    return buf;
}

std::string date_text(double mjdfrac) {
    // floor keeps the seconds of day non-negative: 59000.5 splits into day 59000 and 43200 s.
    const int mjd = static_cast<int>(std::floor(mjdfrac));
    return date_text(mjd, (mjdfrac - mjd) * 86400.0);
}

}  // namespace

// The log is opened and closed by m_logname, and m_report writes to it under the same name, so the
// name must stay unchanged for the object's lifetime.
RtFtpOrbReader::RtFtpOrbReader() {
    for (double& s : m_orbsig) s = 5.0;
    Logtrace::s_logger().m_openLog(m_logname.c_str());
}

RtFtpOrbReader::~RtFtpOrbReader() { Logtrace::s_logger().m_closeLog(m_logname.c_str()); }

void RtFtpOrbReader::v_openRnxEph(std::string daytime) {
    int mjd;
    double sod;
    split_daytime(daytime, mjd, sod);
    const Deploy& d = settings();
    int fd = -1, unused = 0;
    // the lock keeps us from reading while the other process writes
    if (!filesync_lock(d.orbitmutex, fd, unused)) return;
    // The order matters: m_readorbcfg sets both names that b_process then receives. When nothing
    // new is named or the new file cannot be read, there is no report, the accuracy values stay as
    // they were and no event is raised.
    if (m_readorbcfg(d.orbitcfg) == 1 && b_process(m_prevsp3file, m_sp3file)) {
        m_report(mjd, sod);
        m_acquireOrbitSig(m_sp3file);
        CallBackCenter::m_evoke("change_rtorbit", EventArgs());
    }
    // The unlock comes after the accuracy codes are read and the event is raised, because
    // m_acquireOrbitSig opens the SP3 file a second time and needs the same content that b_process
    // loaded.
    filesync_unlock(fd, unused);
}

// Settings take effect line by line as they are read. When the sp3_file line repeats the held name
// the function returns at once, so limits written above that line are refreshed at each call,
// while those below it are read only when the file changes.
int RtFtpOrbReader::m_readorbcfg(const std::string& path) {
    std::FILE* fp = std::fopen(path.c_str(), "r");
    if (!fp) {
        Logtrace::m_logTrace(TRACE_ERROR, "[%s,%d]: file = %s,open file failed\n", "m_readorbcfg", __LINE__,
                             path.c_str());
        std::printf("WARNING(m_readorbcfg):open %s failed.\n", path.c_str());
        std::fflush(stdout);
        return -1;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(fp, std::fclose);
    std::string line;
    bool block = false, named = false;
    while (read_capped_line(fp, line, kMaxCfgLine)) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
        if (block) {
            if (line.find("*/") != std::string::npos) block = false;
            continue;
        }
        if (line.find("/*") != std::string::npos) {
            block = line.find("*/", line.find("/*") + 2) == std::string::npos;
            continue;
        }
        if (line.find("*/") != std::string::npos) continue;
        if (line.empty() || line[0] == '#' || line.compare(0, 2, "//") == 0) continue;
        if (line.size() == 1 || line[0] == '/' || line[0] == '=') continue;
        const size_t eq = line.find('=');
        // The key may hold at most 64 characters before the first '='; a line with a longer one is
        // ignored.
        if (eq == std::string::npos || eq > kMaxKey) continue;
        const std::string key = line.substr(0, eq);
        std::string value;
        // The value ends at '#', and further '=' signs are left out, so "sp3_file == a.sp3 # new"
        // yields the word "a.sp3".
        for (size_t i = eq + 1; i < line.size() && line[i] != '#'; i++)
            if (line[i] != '=') value += line[i];
        if (value.size() > kMaxValue) value.resize(kMaxValue);
        const std::string word = first_word(value, kMaxName);
        if (key.find_first_not_of(" \t") == std::string::npos || word.empty()) continue;
        // Keys are matched as substrings, so blanks around them or extra words do no harm.
        if (key.find("orbit_file") != std::string::npos) m_orbitfile = word;
        if (key.find("sp3_file") != std::string::npos) {
            // the current file, named exactly: nothing new, the rest unread
            if (!m_sp3file.empty() && word == m_sp3file) return 0;
            // The old name must be saved before it is overwritten.
            m_prevsp3file = m_sp3file;
            m_sp3file = word;
            named = true;
        } else if (key.find("erp_file") != std::string::npos) {
            m_erpfile = word;
        } else {
            static const struct {
                const char* key;
                char sys;
            } limits[] = {{"GPS_time limit", 'G'}, {"BDS_time limit", 'C'}, {"GAL_time limit", 'E'},
                          {"GLO_time limit", 'R'}};
            for (const auto& l : limits) {
                if (key.find(l.key) == std::string::npos) continue;
                double d0, s0, d1, s1;
                // All four numbers must be read or the previous limits stay. Each pair is a day
                // and seconds: "59000 43200 59001 0" becomes 59000.5 to 59001.0.
                if (std::sscanf(value.c_str(), "%lf%lf%lf%lf", &d0, &s0, &d1, &s1) == 4) {
                    // The row is the letter's position in kSystems: G 0, R 1, E 2, C 3. m_report
                    // finds its rows the same way, so the order of that string fixes the layout of
                    // m_timelimit.
                    const int k = static_cast<int>(std::strchr(kSystems, l.sys) - kSystems);
                    m_timelimit[k][0] = d0 + s0 / 86400.0;
                    m_timelimit[k][1] = d1 + s1 / 86400.0;
                }
                break;
            }
        }
    }
    // Without a newly named file there is nothing to switch to (re-reading the
    // held files every epoch would only repeat the last change).
    return named ? 1 : 0;
}

bool RtFtpOrbReader::b_process(const std::string& prev, const std::string& now) {
    std::unique_ptr<SatPos_T> before(m_readSp3(prev));
    std::unique_ptr<SatPos_T> after(m_readSp3(now));
    // an unreadable new file keeps its name, so it is not taken up again
    if (!after) return false;
    // The set is freed when this function returns, so the pointer handed to the adapters is valid
    // only during the call.
    for (OrbitClkAdapter* a : m_orbclkAdapters) a->v_inputSp3(after.get());
    return true;
}

SatPos_T* RtFtpOrbReader::m_readSp3(const std::string& path) {
    auto set = std::make_unique<SatPos_T>();
    if (!m_readSp3File(path, *set, "m_readSp3")) return nullptr;
    return set.release();
}

void RtFtpOrbReader::m_report(int mjd, double sod) {
    Log& log = Logtrace::s_logger();
    const char* ch = m_logname.c_str();
    log.m_wtMsg("@%s +[ORBITE CHANGE:%s]\n", ch, date_text(mjd, sod).c_str());
    log.m_wtMsg("@%s Acquire New Obrit File : %s\n", ch, m_sp3file.c_str());
    log.m_wtMsg("@%s Acquire New Erp File   : %s\n", ch, m_erpfile.c_str());
    log.m_wtMsg("@%s Acquire New Obrit File : %s\n", ch, m_orbitfile.c_str());
    static const struct {
        const char* fmt;
        char sys;
    } tags[] = {{"@%s GPS TAG: %s %s\n", 'G'}, {"@%s BDS TAG: %s %s\n", 'C'}, {"@%s GLO TAG: %s %s\n", 'R'},
                {"@%s GAL TAG: %s %s\n", 'E'}};
    for (const auto& t : tags) {
        const int k = static_cast<int>(std::strchr(kSystems, t.sys) - kSystems);
        // Each format takes exactly three strings: log name, start and end. A new tag must keep to
        // that.
        log.m_wtMsg(t.fmt, ch, date_text(m_timelimit[k][0]).c_str(), date_text(m_timelimit[k][1]).c_str());
    }
    log.m_wtMsg("@%s -[ORBITE CHANGE]\n", ch);
}

void RtFtpOrbReader::m_acquireOrbitSig(const std::string& path) {
    const Deploy& d = settings();
    // Back to the default first, so a satellite missing from the new file does not keep the old
    // file's value; the early returns below leave 5.0 for all of them.
    for (double& s : m_orbsig) s = 5.0;
    std::FILE* fp = std::fopen(path.c_str(), "r");
    if (!fp) return;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(fp, std::fclose);
    std::string line;
    while (read_capped_line(fp, line, kMaxCfgLine) && line[0] != '+') {
    }
    if (line.empty() || line[0] != '+') return;
    const int nsat = line.size() > 3 ? std::atoi(line.substr(3, 3).c_str()) : 0;
    if (nsat > MAXSP3SAT) {
        std::printf("ERROR(rdsp3):too many satellites!\n");
        std::fflush(stdout);
        fatal_exit(1);
    }
    // Entry k is three characters wide from offset 9, with 17 entries to a line. The id and
    // accuracy lines share this layout, and a short line gives an empty text.
    auto column = [](const std::string& l, int k) { return l.size() > 9u + 3 * k ? l.substr(9 + 3 * k, 3) : ""; };
    std::vector<std::string> ids;
    while (static_cast<int>(ids.size()) < nsat) {
        for (int k = 0; k < 17 && static_cast<int>(ids.size()) < nsat; k++) {
            std::string id = column(line, k);
            id.resize(3, ' ');
            // Ids are brought to the letter-and-two-digits form of the configured list: "  1" and
            // "G 1" both become "G01".
            if (id[0] == ' ') id[0] = 'G';
            for (char& c : id)
                if (c == ' ') c = '0';
            ids.push_back(id);
        }
        if (static_cast<int>(ids.size()) < nsat && !read_capped_line(fp, line, kMaxCfgLine)) break;
    }
    // Skips the remaining id lines, which start with a single '+', up to the first "++" line,
    // where the accuracy codes begin.
    while (read_capped_line(fp, line, kMaxCfgLine))
        if (line.size() > 1 && line[1] == '+') break;
    if (line.size() < 2 || line[1] != '+') return;
    size_t at = 0;
    while (at < ids.size()) {
        for (int k = 0; k < 17 && at < ids.size(); k++, at++) {
            const std::string code = column(line, k);
            if (code.find_first_not_of(' ') == std::string::npos) continue;
            // Codes follow the file's satellite order, but m_orbsig is indexed by the configured
            // list, hence the search by id. A blank code leaves the default.
            for (int i = 0; i < d.nprn && i < MAXSP3SAT; i++)
                if (d.cprn[i] == ids[at]) m_orbsig[i] = std::atof(code.c_str());
        }
        if (at < ids.size() && (!read_capped_line(fp, line, kMaxCfgLine) || line.size() < 2 || line[1] != '+')) break;
    }
}

void RtFtpOrbReader::m_xyz2acr(const double* posvel, const double* in, double* out) {
    Sp3OrbitAdapter::m_xyz2acr(posvel, in, out);
}

void RtFtpOrbReader::m_acr2xyz(const double* posvel, const double* in, double* out) {
    Sp3OrbitAdapter::m_acr2xyz(posvel, in, out);
}

// Adds one radial difference between the two orbit sets to each satellite's running sum in info,
// which therefore has to persist between calls. The caller keeps ownership of both sets.
void RtFtpOrbReader::m_getConnData(SatPos_T* before, SatPos_T* after, OrbConInfo* info) {
    if (!before || !after || !info) return;
    const Deploy& d = settings();
    Sp3OrbitAdapter a1, a2;
    a1.v_inputSp3(before);
    a2.v_inputSp3(after);
    for (int i = 0; i < d.nprn; i++) {
        const std::string& sat = d.cprn[i];
        // C01 to C16 are left out and get no entry in the sum.
        if (sat.size() >= 3 && sat[0] == 'C' && std::atoi(sat.c_str() + 1) <= 16) continue;
        const double limit = sat[0] == 'C' ? 1.0 : (std::strchr("GRE", sat[0]) ? 0.5 : 0.0);
        double& acc = info->m_acraccu[sat];
        double cur = 0.0;
        // Looks ahead from the current epoch in 300 s steps, up to 6900 s, for the first one both
        // sets can answer. Only that difference counts; if there is none, the sum stays unchanged.
        for (double dt = 0.0; dt < 7200.0; dt += 300.0) {
            int m;
            double s, x1[6], x2[6];
            timinc(d.cur_mjd, d.cur_sod, dt, m, s);
            if (a1.v_readOrbit(sat.c_str(), m, s, x1) != 1 || a2.v_readOrbit(sat.c_str(), m, s, x2) != 1) continue;
            const double diff[3] = {x2[0] - x1[0], x2[1] - x1[1], x2[2] - x1[2]};
            double acr[3];
            m_xyz2acr(x1, diff, acr);
            cur = acr[0];
            acc += cur;
            break;
        }
        // A sum beyond the limit is logged and starts again from zero: for a G satellite, 0.30 m
        // plus a new 0.25 m exceeds 0.5 m. Systems other than C, G, R and E have limit 0, so any
        // non-zero sum is reset.
        if (std::fabs(acc) > limit) {
            Logtrace::m_logStat(false, "[%5d %7.1lf] reset acr accu for %s ,the acr_accu is :%9.2lf cur: %9.2lf",
                                d.cur_mjd, d.cur_sod, sat.c_str(), acc, cur);
            acc = 0.0;
        }
    }
}

std::string UltraDebug::m_getUltraEphemeris(int mjd, double sod) {
    while (sod < 0.0) {
        sod += 86400.0;
        mjd--;
    }
    while (sod >= 86400.0) {
        sod -= 86400.0;
        mjd++;
    }
    // Rounds down to the half hour: on day 59000, 46000 s gives 12.5 h, hour 12 and minute 30,
    // hence the tag "21080_12_30".
    const double h = std::floor(sod / 1800.0) * 0.5;
    const int hour = static_cast<int>(h);
    const int minute = 30 * static_cast<int>(std::lround((h - hour) * 60.0 / 30.0));
    int week;
    double sow;
    mjd2wksow(mjd, sod, &week, &sow);
    const int dow = static_cast<int>(static_cast<long>(std::floor(sow)) / 86400);
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%04d%d_%02d_%02d", week, dow, hour, minute);
    return buf;
}

std::vector<std::string> UltraDebug::m_command(const std::string& tag) {
    // "~" as the shell would read it, without a shell
    std::string home;
    // Without HOME the user's passwd entry is used; if that fails too, the path starts at the root
    // directory.
    if (const char* h = std::getenv("HOME"); h && *h) home = h;
    else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    const std::string ext = settings().externaldir;
    return {home + "/.FELMAR_POST/bin/utils/felmar", "-mode", "rtorb", "rtorb.json", ext + "/cne" + tag + ".sp3",
            ext + "/tqz" + tag + ".gnss", "-itrs"};
}

void UltraDebug::m_updateEphemeris(int mjd, double sod) {
    const std::string tag = m_getUltraEphemeris(mjd, sod);
    if (tag == m_lasttag) return;
    const std::vector<std::string> args = m_command(tag);
    std::string text;
    for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
    std::printf("[%s,%d]:%s\n", "m_updateEphemeris", __LINE__, text.c_str());
    std::fflush(stdout);
    // an argument vector: the configured folders never pass through a shell
    if (run_program(args) < 0) std::printf("WARNING(m_updateEphemeris):%s did not run\n", args[0].c_str());
    std::fflush(stdout);
    // The tag is stored even when the program did not run, so a failed refresh is not tried again
    // until the next half hour. As m_lasttag starts empty, the first call runs the program.
    m_lasttag = tag;
}

}  // namespace felmar
