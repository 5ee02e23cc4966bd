// Time of the common GNSS functions and codecs: whole seconds since
// 1970-01-01 plus a fraction, with GPS/Galileo/BDS week forms, the GPS-UTC
// leap table, sidereal time, texts and the settable process clock.
#pragma once

#include <cstdint>

namespace felmar {

struct gtime_t {
    int64_t time = 0;  // whole seconds since 1970-01-01 00:00:00
    double sec = 0.0;  // fraction of a second
};

extern const double gpst0[6];  // GPS week 0: 1980-01-06 00:00:00
extern const double gst0[6];   // Galileo week 0: 1999-08-22 00:00:00
extern const double bdt0[6];   // BDS week 0: 2006-01-01 00:00:00

// Leap table rows: y, m, d, h, min, s (UTC) from which the row holds, UTC-GPST.
// Newest first; a row with year <= 0 ends the table.
constexpr int MAXLEAPS = 64;
extern double leaps[MAXLEAPS + 1][7];

gtime_t epoch2time(const double* ep);
void time2epoch(gtime_t t, double* ep);
gtime_t gpst2time(int week, double sec);
double time2gpst(gtime_t t, int* week);
gtime_t gst2time(int week, double sec);
double time2gst(gtime_t t, int* week);
gtime_t bdt2time(int week, double sec);
double time2bdt(gtime_t t, int* week);
double time2doy(gtime_t t);
int adjgpsweek(int week);
int screent(gtime_t time, gtime_t ts, gtime_t te, double tint);

gtime_t timeadd(gtime_t t, double sec);
double timediff(gtime_t t1, gtime_t t2);

gtime_t gpst2utc(gtime_t t);
gtime_t utc2gpst(gtime_t t);
gtime_t gpst2bdt(gtime_t t);
gtime_t bdt2gpst(gtime_t t);
double utc2gmst(gtime_t t, double ut1_utc);

// 1 when the table was replaced, 0 when the file cannot be read or has no rows.
int read_leaps(const char* file);

void time2str(gtime_t t, char* str, int n);  // str needs 40 bytes
char* time_str(gtime_t t, int n);            // shared static buffer
gtime_t timeget();
void timeset(gtime_t t);
void timereset();
uint32_t tickget();
void sleepms(int ms);

double str2num(const char* s, int i, int n);
int str2time(const char* s, int i, int n, gtime_t* t);
void deg2dms(double deg, double* dms, int ndec);
double dms2deg(const double* dms);

}  // namespace felmar
