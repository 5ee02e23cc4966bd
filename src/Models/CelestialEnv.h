// What the ephemeris, celestial-frame, earth-rotation and ionosphere models
// take from the rest of the engine, in one place: the tables file, the
// external product directory, the configured first frequency of a satellite,
// TAI-UTC, a few time and coordinate conversions and the console, trace and
// statistics writers with the fatal exit. Tests and tools replace the sources
// through the setters.
#pragma once

#include <cstdint>
#include <string>

namespace felmar::cenv {

// Path of a tables-file key; false when the key is missing.
bool tableFile(const std::string& key, std::string& path);
// Sets (or, with an empty path, removes) a key in the table used here.
void setTableFile(const std::string& key, const std::string& path);

// External product directory (no trailing slash).
std::string externalDir();
void setExternalDir(const std::string& dir);

// Carrier frequency (Hz) of the first configured frequency of the satellite's system.
double firstFrequency(const std::string& cprn);
using FrequencyFn = double (*)(const std::string& cprn);
void setFrequencySource(FrequencyFn fn);  // nullptr restores the default

// TAI-UTC (s) in force on a Modified Julian Day.
int taiutc(int mjd);
using TaiutcFn = int (*)(int mjd);
void setTaiutcSource(TaiutcFn fn);  // nullptr restores the default

// File name that the file-naming table gives for a pattern keyword.
std::string patternName(const std::string& keyword, const std::string& callerKeys, int year,
                        int month, int day, int hour);
using PatternFn = std::string (*)(const std::string& keyword, const std::string& callerKeys,
                                  int year, int month, int day, int hour);
void setPatternSource(PatternFn fn);  // nullptr restores the default

// Time helpers on Modified Julian Day and seconds of day.
void timinc(int mjd, double sod, double dsec, int& mjd1, double& sod1);
void mjd2doy(int mjd, int& year, int& doy);
void mjd2date(int mjd, double sod, int& year, int& month, int& day, int& hour, int& minute,
              double& second);
int64_t mjd2time(int mjd, double sod);
int md_julday(int year, int month, int day);

// Earth-centred position to latitude, longitude (0..2pi) and height, WGS 84.
void xyzblh(const double* xyz, double* blh);
// Row-major 3x3 whose columns are the local east, north and up unit vectors.
void rot_enu2xyz(double lat, double lon, double* rot);

// Writers. console: text on standard output as given; trace: a trace record at a level
// (4 = error); stat: one statistics line.
void console(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void stat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Every text written above also goes to the sink when one is set (tests).
enum class Channel { Console, Trace, Stat };
using SinkFn = void (*)(Channel channel, const std::string& text);
void setSink(SinkFn fn);

// One console line in the engine's form (local time in front).
void consoleLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// "exit by code\n" to the statistics log, then the process ends with status 1
// (through the engine's fatal exit, which tests can intercept).
[[noreturn]] void fatal();

}  // namespace felmar::cenv
