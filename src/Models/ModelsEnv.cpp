/*
 * Forwards models_env calls to the engine's utility layer, passing pointer outputs of timinc and
 * mjd2date as references, so those pointers must not be null; console and fatal format their text
 * locally, cut at 2047 characters, before logging it.
 */
#include "Models/ModelsEnv.h"

#include <cstdarg>
#include <cstdio>

#include "Config/Utils/EarthGeom.h"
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
    // The finished text goes through %s so that a percent sign in it is not read as a format
    // again.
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

void timinc(int mjd, double sod, double dsec, int* mjd1, double* sod1) { felmar::timinc(mjd, sod, dsec, *mjd1, *sod1); }

void mjd2date(int mjd, double sod, int* year, int* month, int* day, int* hour, int* minute, double* second) {
    felmar::mjd2date(mjd, sod, *year, *month, *day, *hour, *minute, *second);
}

int64_t mjd2time(int mjd, double sod) { return felmar::mjd2time(mjd, sod); }

void pos2ecef(const double* blh, double* xyz) { ::pos2ecef(blh, xyz); }

}  // namespace models_env
