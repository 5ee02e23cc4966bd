// What the earth models take from the engine foundation, in one place.
#pragma once

#include <cstdint>

namespace models_env {

// One console line (printf format).
void console(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Console text, then "exit by code" to the statistics log and exit status 1.
[[noreturn]] void fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// TAI-UTC in whole seconds in force on a Modified Julian Day (leap-second table).
int taiutc(int mjd);

// Moves (mjd, sod) by dsec seconds, seconds of day kept in 0..86400.
void timinc(int mjd, double sod, double dsec, int* mjd1, double* sod1);

// Calendar date and time of day of (mjd, sod).
void mjd2date(int mjd, double sod, int* year, int* month, int* day, int* hour, int* minute, double* second);

// Whole seconds since 1970-01-01 of (mjd, sod); 0 outside 1970..2099.
int64_t mjd2time(int mjd, double sod);

// Geodetic latitude, longitude (rad) and height (m) to Earth-centred X, Y, Z (WGS 84).
void pos2ecef(const double* blh, double* xyz);

}  // namespace models_env
