/*
 * Answers requests for file paths, carrier frequencies, TAI-UTC and file names, and writes text,
 * using either a replaceable function or the engine's own service. Each replaceable function sits
 * in an atomic pointer where null means the default. A call loads the pointer once into a local,
 * so a setter running on another thread cannot turn it null between the test and the call. The
 * writers format their arguments into one finished string first, so the sink and the engine's log
 * get the same text.
 */
#include "Models/CelestialEnv.h"

#include "Config/Settings.h"
#include "Config/Utils/EarthGeom.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/Patterns.h"
#include "Config/Utils/Taiutc.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace felmar::cenv {

namespace {

// Taken by the four accessors of the key table and the external directory. It is not recursive, so
// none of them may call another while holding it.
std::mutex g_mutex;
// A reference into the live settings, not a copy: a key set here is seen by whoever reads
// settings().file_table. Call it with g_mutex held.
std::map<std::string, std::string>& tables() {
    return settings_rw().file_table;
}
std::atomic<FrequencyFn> g_freq{nullptr};
std::atomic<TaiutcFn> g_taiutc{nullptr};
std::atomic<PatternFn> g_pattern{nullptr};
std::atomic<SinkFn> g_sink{nullptr};

// The first pass formats through a copy because vsnprintf uses up its va_list, and ap is still
// needed when the text does not fit. A text of 3000 characters gets a string of 3001 for the
// terminator, then is cut back to 3000. The caller keeps the duty to call va_end on ap.
std::string vformat(const char* fmt, va_list ap) {
    char buf[2048];
    va_list cp;
    va_copy(cp, ap);
    int n = std::vsnprintf(buf, sizeof buf, fmt, cp);
    va_end(cp);
    if (n < 0) return {};
    // n leaves out the terminator, so 2047 characters still fit the buffer and 2048 do not.
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(s.data(), s.size(), fmt, ap);
    s.resize(static_cast<size_t>(n));
    return s;
}

// The sink sees the text of any channel, while standard output gets Console text alone. For Trace
// and Stat the caller hands the text to Logtrace afterwards.
void emit(Channel c, const std::string& text) {
    if (SinkFn f = g_sink.load()) f(c, text);
    if (c == Channel::Console) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
}

// Satellites outside the configured list: the first signal of their system.
double builtinFrequency(const std::string& cprn) {
    // An empty name or an unlisted letter gives 0, which means no frequency and must not be
    // divided by. The GLONASS value is the carrier of channel 0, with no channel offset added.
    switch (cprn.empty() ? ' ' : cprn[0]) {
        case 'G': case 'J': case 'E': case 'S': return 1.57542e9;
        case 'R': return 1.602e9;
        case 'C': case 'B': return 1.561098e9;
        default: return 0;
    }
}

}  // namespace

// On a missing key path keeps what the caller had in it.
bool tableFile(const std::string& key, std::string& path) {
    std::lock_guard<std::mutex> lk(g_mutex);
    auto it = tables().find(key);
    if (it == tables().end()) return false;
    path = it->second;
    return true;
}

void setTableFile(const std::string& key, const std::string& path) {
    std::lock_guard<std::mutex> lk(g_mutex);
    if (path.empty())
        tables().erase(key);
    else
        tables()[key] = path;
}

std::string externalDir() {
    std::lock_guard<std::mutex> lk(g_mutex);
    return settings().externaldir;
}

void setExternalDir(const std::string& dir) {
    std::lock_guard<std::mutex> lk(g_mutex);
    char* to = settings_rw().externaldir;
    // The size has to come from the settings member: sizeof to would be the size of a pointer. A
    // longer directory name is cut to fit.
    std::snprintf(to, sizeof settings().externaldir, "%s", dir.c_str());
}

// A replacement function answers first, then the configured list, then the built-in values. A
// listed satellite also ends at the built-in values when its system letter is not in SYS or its
// system has no frequency in use.
double firstFrequency(const std::string& cprn) {
    if (FrequencyFn f = g_freq.load()) return f(cprn);
    const Deploy& d = settings();
    for (int isat = 0; isat < d.nprn && isat < MAXSAT; ++isat) {
        if (d.cprn[isat] != cprn) continue;
        // The type text, when there is one, decides the system instead of the satellite's name.
        // Its first letter's position in SYS is the row of nfreq_used and freq_used.
        const std::string& id = d.cprn_type[isat].empty() ? d.cprn[isat] : d.cprn_type[isat];
        const char* p = id.empty() ? nullptr : std::strchr(SYS, id[0]);
        if (p == nullptr) break;
        const int isys = static_cast<int>(p - SYS);
        if (d.nfreq_used[isys] > 0) return freqbytp(isat, d.freq_used[isys][0]);
        break;
    }
    return builtinFrequency(cprn);
}
void setFrequencySource(FrequencyFn fn) { g_freq.store(fn); }

int taiutc(int mjd) {
    TaiutcFn f = g_taiutc.load();
    return f ? f(mjd) : Taiutc::s_getInstance()->m_getTaiutc(mjd);
}
void setTaiutcSource(TaiutcFn fn) { g_taiutc.store(fn); }

std::string patternName(const std::string& keyword, const std::string& callerKeys, int year,
                        int month, int day, int hour) {
    if (PatternFn f = g_pattern.load()) return f(keyword, callerKeys, year, month, day, hour);
    // the run's file-naming table ("ion" among its keywords)
    char name[1024] = {0};
    Patterns::s_getInstance()->m_getPatternName(0, keyword.c_str(), callerKeys.c_str(), year, month, day, hour, name);
    return name;
}
void setPatternSource(PatternFn fn) { g_pattern.store(fn); }

void timinc(int mjd, double sod, double dsec, int& mjd1, double& sod1) {
    felmar::timinc(mjd, sod, dsec, mjd1, sod1);
}

void mjd2date(int mjd, double sod, int& year, int& month, int& day, int& hour, int& minute,
              double& second) {
    felmar::mjd2date(mjd, sod, year, month, day, hour, minute, second);
}

void mjd2doy(int mjd, int& year, int& doy) { felmar::mjd2doy(mjd, year, doy); }

int64_t mjd2time(int mjd, double sod) { return felmar::mjd2time(mjd, sod); }

int md_julday(int year, int month, int day) { return felmar::md_julday(year, month, day); }

void xyzblh(const double* x, double* blh) {
    ecef2pos(x, blh);
    // Brings a negative longitude into 0 to 2 pi: -0.5 rad becomes about 5.783.
    if (blh[1] < 0) blh[1] += 2 * M_PI;
}

void rot_enu2xyz(double lat, double lon, double* r) {
    // The rows of the ECEF-to-ENU matrix (column-major) are the local axes,
    // which read row-major are the columns of ENU-to-ECEF.
    const double pos[3] = {lat, lon, 0};
    xyz2enu(pos, r);
}

void console(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    emit(Channel::Console, s);
}

void trace(int level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    emit(Channel::Trace, s);
    // The finished text goes in as an argument, not as the format, so a percent sign in it is not
    // interpreted a second time.
    Logtrace::m_logTrace(level, "%s", s.c_str());
}

// Does not go through emit, which would also put the bare text on standard output beside the line
// m_logPrint writes.
void consoleLine(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    if (SinkFn f = g_sink.load()) f(Channel::Console, s);
    Logtrace::m_logPrint("%s", s.c_str());
}

void stat(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    emit(Channel::Stat, s);
    Logtrace::m_logStatInfo("%s", s.c_str());
}

void setSink(SinkFn fn) { g_sink.store(fn); }

// The sink has to be called first, because fatal_exit does not come back.
void fatal() {
    // The statistics line itself is written by the engine's fatal exit.
    if (SinkFn f = g_sink.load()) f(Channel::Stat, "exit by code\n");
    fatal_exit(1);
}

}  // namespace felmar::cenv
