#include "Models/ModelsEnv.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/Taiutc.h"

namespace models_env {

void console(const char* fmt, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    felmar::Logtrace::m_logPrint("%s", buf);
}

void fatal(const char* fmt, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    felmar::Logtrace::m_logPrint("%s", buf);
    felmar::fatal_exit(1);
}

int taiutc(int mjd) { return felmar::Taiutc::s_getInstance()->m_getTaiutc(mjd); }

void timinc(int mjd, double sod, double dsec, int* mjd1, double* sod1) {
    felmar::timinc(mjd, sod, dsec, *mjd1, *sod1);
}

void mjd2date(int mjd, double sod, int* year, int* month, int* day, int* hour, int* minute,
              double* second) {
    felmar::mjd2date(mjd, sod, *year, *month, *day, *hour, *minute, *second);
}

int64_t mjd2time(int mjd, double sod) { return felmar::mjd2time(mjd, sod); }

// Stands in until the foundation's coordinate functions are in.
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
