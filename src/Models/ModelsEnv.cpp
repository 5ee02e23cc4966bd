#include "Models/ModelsEnv.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace models_env {

namespace {
std::atomic<TaiutcFn> g_taiutc{nullptr};
}

void console(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fflush(stdout);
}

void fatal(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fflush(stdout);
    std::exit(1);
}

void set_taiutc_source(TaiutcFn fn) { g_taiutc.store(fn); }

int taiutc(int mjd) {
    TaiutcFn fn = g_taiutc.load();
    if (fn) return fn(mjd);
    fatal("[%s,%d]:no leap-second table for mjd = %d\n", __FILE__, __LINE__, mjd);
}

void timinc(int mjd, double sod, double dsec, int* mjd1, double* sod1) {
    double s = sod + dsec;
    int days = static_cast<int>(s / 86400.0);
    s -= days * 86400.0;
    if (s < 0.0) {
        s += 86400.0;
        --days;
    }
    *mjd1 = mjd + days;
    *sod1 = s;
}

void mjd2date(int mjd, double sod, int* year, int* month, int* day, int* hour, int* minute,
              double* second) {
    // Julian day number to Gregorian calendar (Fliegel and van Flandern).
    long l = mjd + 2400001L + 68569L;
    long n = 4 * l / 146097;
    l -= (146097 * n + 3) / 4;
    long i = 4000 * (l + 1) / 1461001;
    l = l - 1461 * i / 4 + 31;
    long j = 80 * l / 2447;
    *day = static_cast<int>(l - 2447 * j / 80);
    l = j / 11;
    *month = static_cast<int>(j + 2 - 12 * l);
    *year = static_cast<int>(100 * (n - 49) + i + l);
    *hour = static_cast<int>(sod / 3600.0);
    *minute = static_cast<int>((sod - *hour * 3600.0) / 60.0);
    *second = sod - *hour * 3600.0 - *minute * 60.0;
}

int64_t mjd2time(int mjd, double sod) {
    int y, m, d, hh, mm;
    double ss;
    mjd2date(mjd, sod, &y, &m, &d, &hh, &mm, &ss);
    if (y < 1970 || y > 2099) return 0;
    return static_cast<int64_t>(mjd - 40587) * 86400 + static_cast<int64_t>(std::floor(sod));
}

void pos2ecef(const double* blh, double* xyz) {
    const double a = 6378137.0, e2 = 0.0066943799901413165;
    double sinp = std::sin(blh[0]), cosp = std::cos(blh[0]);
    double sinl = std::sin(blh[1]), cosl = std::cos(blh[1]);
    double v = a / std::sqrt(1.0 - e2 * sinp * sinp);
    xyz[0] = (v + blh[2]) * cosp * cosl;
    xyz[1] = (v + blh[2]) * cosp * sinl;
    xyz[2] = (v * (1.0 - e2) + blh[2]) * sinp;
}

}  // namespace models_env
