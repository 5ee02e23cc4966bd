#include "Models/CelestialEnv.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace felmar::cenv {

namespace {

std::mutex g_mutex;
std::map<std::string, std::string>& tables() {
    static std::map<std::string, std::string> t;
    return t;
}
std::string& external() {
    static std::string d;
    return d;
}
std::atomic<FrequencyFn> g_freq{nullptr};
std::atomic<TaiutcFn> g_taiutc{nullptr};
std::atomic<PatternFn> g_pattern{nullptr};
std::atomic<SinkFn> g_sink{nullptr};
std::atomic<FatalHandler> g_fatal{nullptr};

std::string vformat(const char* fmt, va_list ap) {
    char buf[2048];
    va_list cp;
    va_copy(cp, ap);
    int n = std::vsnprintf(buf, sizeof buf, fmt, cp);
    va_end(cp);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(s.data(), s.size(), fmt, ap);
    s.resize(static_cast<size_t>(n));
    return s;
}

void emit(Channel c, const std::string& text) {
    if (SinkFn f = g_sink.load()) f(c, text);
    if (c == Channel::Console) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
}

// TAI-UTC steps since 1972 (start MJD, seconds).
constexpr int kLeapMjd[] = {41317, 41499, 41683, 42048, 42413, 42778, 43144, 43509, 43874, 44239,
                            44786, 45151, 45516, 46247, 47161, 47892, 48257, 48804, 49169, 49534,
                            50083, 50630, 51179, 53736, 54832, 56109, 57204, 57754};

int builtinTaiutc(int mjd) {
    int v = 0;
    for (size_t i = 0; i < std::size(kLeapMjd); ++i)
        if (mjd >= kLeapMjd[i]) v = 10 + static_cast<int>(i);
    if (v == 0) {
        console("mjd = %d,mjde = %d,epoch before table start\n", mjd, kLeapMjd[0]);
        fatal();
    }
    return v;
}

double builtinFrequency(const std::string& cprn) {
    switch (cprn.empty() ? ' ' : cprn[0]) {
        case 'G': case 'J': case 'E': case 'S': return 1.57542e9;
        case 'R': return 1.602e9;
        case 'C': case 'B': return 1.561098e9;
        default: return 0;
    }
}

std::string builtinPattern(const std::string& keyword, const std::string& callerKeys, int year,
                           int month, int day, int) {
    // The IONEX product name: centre, day of year, year.
    if (keyword == "ion") {
        std::string centre = "codg";
        auto p = callerKeys.find("IONO=");
        if (p != std::string::npos) centre = callerKeys.substr(p + 5, 4);
        static const int cum[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
        int doy = cum[(month - 1) % 12] + day;
        if (month > 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) ++doy;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s%03d0.%02di", centre.c_str(), doy, year % 100);
        return buf;
    }
    console("[%s,%d]:keyword = %s,keyword not defined in quilba_file_name\n", "m_getPatternName",
            __LINE__, keyword.c_str());
    fatal();
}

}  // namespace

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
    return external();
}

void setExternalDir(const std::string& dir) {
    std::lock_guard<std::mutex> lk(g_mutex);
    external() = dir;
}

double firstFrequency(const std::string& cprn) {
    FrequencyFn f = g_freq.load();
    return f ? f(cprn) : builtinFrequency(cprn);
}
void setFrequencySource(FrequencyFn fn) { g_freq.store(fn); }

int taiutc(int mjd) {
    TaiutcFn f = g_taiutc.load();
    return f ? f(mjd) : builtinTaiutc(mjd);
}
void setTaiutcSource(TaiutcFn fn) { g_taiutc.store(fn); }

std::string patternName(const std::string& keyword, const std::string& callerKeys, int year,
                        int month, int day, int hour) {
    PatternFn f = g_pattern.load();
    return f ? f(keyword, callerKeys, year, month, day, hour)
             : builtinPattern(keyword, callerKeys, year, month, day, hour);
}
void setPatternSource(PatternFn fn) { g_pattern.store(fn); }

void timinc(int mjd, double sod, double dsec, int& mjd1, double& sod1) {
    double s = sod + dsec;
    int days = static_cast<int>(s / 86400.0);
    s -= days * 86400.0;
    if (s < 0) {
        s += 86400.0;
        --days;
    }
    mjd1 = mjd + days;
    sod1 = s;
}

void mjd2date(int mjd, double sod, int& year, int& month, int& day, int& hour, int& minute,
              double& second) {
    long l = mjd + 2400001L + 68569L;
    long n = 4 * l / 146097;
    l -= (146097 * n + 3) / 4;
    long i = 4000 * (l + 1) / 1461001;
    l = l - 1461 * i / 4 + 31;
    long j = 80 * l / 2447;
    day = static_cast<int>(l - 2447 * j / 80);
    l = j / 11;
    month = static_cast<int>(j + 2 - 12 * l);
    year = static_cast<int>(100 * (n - 49) + i + l);
    hour = static_cast<int>(sod / 3600.0);
    minute = static_cast<int>((sod - hour * 3600.0) / 60.0);
    second = sod - hour * 3600.0 - minute * 60.0;
}

void mjd2doy(int mjd, int& year, int& doy) {
    int m, d, h, mi;
    double sec;
    mjd2date(mjd, 0, year, m, d, h, mi, sec);
    static const int cum[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    doy = cum[m - 1] + d + (m > 2 && leap ? 1 : 0);
}

int64_t mjd2time(int mjd, double sod) {
    int y, m, d, hh, mm;
    double ss;
    mjd2date(mjd, sod, y, m, d, hh, mm, ss);
    if (y < 1970 || y > 2099) return 0;
    return static_cast<int64_t>(mjd - 40587) * 86400 + static_cast<int64_t>(sod);
}

void xyzblh(const double* x, double* blh) {
    const double a = 6378137.0, f = 1.0 / 298.257223563;
    const double e2 = 2 * f - f * f;
    const double r2 = x[0] * x[0] + x[1] * x[1];
    double lon = std::atan2(x[1], x[0]);
    if (lon < 0) lon += 2 * M_PI;
    double lat = std::atan2(x[2], std::sqrt(r2) * (1 - e2)), h = 0, latOld;
    const double p = std::sqrt(r2);
    int iter = 0;
    do {
        latOld = lat;
        const double N = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
        if (p > 1e-9) {
            h = p / std::cos(lat) - N;
            lat = std::atan2(x[2], p * (1 - e2 * N / (N + h)));
        } else {
            lat = x[2] >= 0 ? M_PI / 2 : -M_PI / 2;
            h = std::fabs(x[2]) - a * std::sqrt(1 - e2);
            break;
        }
    } while (std::fabs(lat - latOld) > 1e-12 && ++iter < 20);
    blh[0] = lat;
    blh[1] = lon;
    blh[2] = h;
}

void rot_enu2xyz(double lat, double lon, double* r) {
    const double sl = std::sin(lon), cl = std::cos(lon), sp = std::sin(lat), cp = std::cos(lat);
    r[0] = -sl; r[1] = -sp * cl; r[2] = cp * cl;
    r[3] = cl;  r[4] = -sp * sl; r[5] = cp * sl;
    r[6] = 0;   r[7] = cp;       r[8] = sp;
}

void console(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    emit(Channel::Console, s);
}

void trace(int, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    emit(Channel::Trace, s);
}

void stat(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    emit(Channel::Stat, s);
}

void setSink(SinkFn fn) { g_sink.store(fn); }

FatalHandler setFatalHandler(FatalHandler h) { return g_fatal.exchange(h); }

void fatal() {
    stat("exit by code\n");
    if (FatalHandler h = g_fatal.load()) h();
    std::exit(1);
}

}  // namespace felmar::cenv
