#include "Config/Utils/GnssTime.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Config/Utils/Clock.h"

namespace felmar {

const double gpst0[6] = {1980, 1, 6, 0, 0, 0};
const double gst0[6] = {1999, 8, 22, 0, 0, 0};
const double bdt0[6] = {2006, 1, 1, 0, 0, 0};

double leaps[MAXLEAPS + 1][7] = {
    {2017, 1, 1, 0, 0, 0, -18}, {2015, 7, 1, 0, 0, 0, -17}, {2012, 7, 1, 0, 0, 0, -16},
    {2009, 1, 1, 0, 0, 0, -15}, {2006, 1, 1, 0, 0, 0, -14}, {1999, 1, 1, 0, 0, 0, -13},
    {1997, 7, 1, 0, 0, 0, -12}, {1996, 1, 1, 0, 0, 0, -11}, {1994, 7, 1, 0, 0, 0, -10},
    {1993, 7, 1, 0, 0, 0, -9},  {1992, 7, 1, 0, 0, 0, -8},  {1991, 1, 1, 0, 0, 0, -7},
    {1990, 1, 1, 0, 0, 0, -6},  {1988, 1, 1, 0, 0, 0, -5},  {1985, 7, 1, 0, 0, 0, -4},
    {1983, 7, 1, 0, 0, 0, -3},  {1982, 7, 1, 0, 0, 0, -2},  {1981, 7, 1, 0, 0, 0, -1},
    {0},
};

namespace {

double g_timeoffset = 0.0;  // seconds added to the system clock by timeget
char g_timestr[64];

gtime_t week2time(const double* epoch, int week, double sec) {
    gtime_t t = epoch2time(epoch);
    // written so that a NaN or an infinity from a corrupt frame is caught too
    if (!(std::fabs(sec) <= 1E9)) sec = 0.0;
    t.time += static_cast<int64_t>(604800) * week + static_cast<int64_t>(sec);
    t.sec = sec - static_cast<double>(static_cast<int64_t>(sec));
    return t;
}

double time2week(const double* epoch, gtime_t t, int* week) {
    gtime_t t0 = epoch2time(epoch);
    int64_t sec = t.time - t0.time;
    int64_t w = sec / 604800;
    if (week) *week = static_cast<int>(w);
    return static_cast<double>(sec - w * 604800) + t.sec;
}

}  // namespace

gtime_t epoch2time(const double* ep) {
    static const int doy[] = {1, 32, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};
    gtime_t t;
    // checked as doubles: a field of a corrupt file (not finite, or beyond any
    // date) gives the zero time, as a year outside 1970-2099 does
    if (!(ep[0] >= 1970 && ep[0] < 2100 && ep[1] >= 1 && ep[1] < 13)) return t;
    for (int i = 2; i < 6; i++)
        if (!(std::fabs(ep[i]) < 1E12)) return t;
    int year = static_cast<int>(ep[0]), mon = static_cast<int>(ep[1]);
    int64_t days = static_cast<int64_t>(year - 1970) * 365 + (year - 1969) / 4 + doy[mon - 1] +
                   static_cast<int64_t>(ep[2]) - 2 + (year % 4 == 0 && mon >= 3 ? 1 : 0);
    double sec = std::floor(ep[5]);
    t.time = days * 86400 + static_cast<int64_t>(ep[3]) * 3600 + static_cast<int64_t>(ep[4]) * 60 +
             static_cast<int64_t>(sec);
    t.sec = ep[5] - sec;
    return t;
}

void time2epoch(gtime_t t, double* ep) {
    static const int mday[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31,
                               31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31,
                               31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31,
                               31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int64_t days = t.time / 86400;
    int sec = static_cast<int>(t.time - days * 86400);
    int day = static_cast<int>(days % 1461), mon;
    for (mon = 0; mon < 48; mon++) {
        if (day >= mday[mon])
            day -= mday[mon];
        else
            break;
    }
    ep[0] = static_cast<double>(1970 + days / 1461 * 4 + mon / 12);
    ep[1] = mon % 12 + 1;
    ep[2] = day + 1;
    ep[3] = sec / 3600;
    ep[4] = sec % 3600 / 60;
    ep[5] = sec % 60 + t.sec;
}

gtime_t gpst2time(int week, double sec) { return week2time(gpst0, week, sec); }
double time2gpst(gtime_t t, int* week) { return time2week(gpst0, t, week); }
gtime_t gst2time(int week, double sec) { return week2time(gst0, week, sec); }
double time2gst(gtime_t t, int* week) { return time2week(gst0, t, week); }
gtime_t bdt2time(int week, double sec) { return week2time(bdt0, week, sec); }
double time2bdt(gtime_t t, int* week) { return time2week(bdt0, t, week); }

double time2doy(gtime_t t) {
    double ep[6];
    time2epoch(t, ep);
    ep[1] = ep[2] = 1.0;
    ep[3] = ep[4] = ep[5] = 0.0;
    return timediff(t, epoch2time(ep)) / 86400.0 + 1.0;
}

int adjgpsweek(int week) {
    int w;
    (void)time2gpst(utc2gpst(timeget()), &w);
    if (w < 1560) w = 1560;
    return week + (w - week + 1) / 1024 * 1024;
}

int screent(gtime_t time, gtime_t ts, gtime_t te, double tint) {
    return (tint <= 0.0 || std::fmod(time2gpst(time, nullptr) + 0.025, tint) <= 0.05) &&
           (ts.time == 0 || timediff(time, ts) >= -0.025) && (te.time == 0 || timediff(time, te) < 0.025);
}

gtime_t timeadd(gtime_t t, double sec) {
    // a non-finite step (a corrupt input) would make the conversion below undefined
    if (!std::isfinite(sec)) return t;
    t.sec += sec;
    double tt = std::floor(t.sec);
    t.time += static_cast<int64_t>(tt);
    t.sec -= tt;
    return t;
}

double timediff(gtime_t t1, gtime_t t2) {
    return static_cast<double>(t1.time - t2.time) + (t1.sec - t2.sec);
}

gtime_t gpst2utc(gtime_t t) {
    for (int i = 0; leaps[i][0] > 0; i++) {
        gtime_t tu = timeadd(t, leaps[i][6]);
        if (timediff(tu, epoch2time(leaps[i])) >= 0.0) return tu;
    }
    return t;
}

gtime_t utc2gpst(gtime_t t) {
    for (int i = 0; leaps[i][0] > 0; i++) {
        if (timediff(t, epoch2time(leaps[i])) >= 0.0) return timeadd(t, -leaps[i][6]);
    }
    return t;
}

gtime_t gpst2bdt(gtime_t t) { return timeadd(t, -14.0); }
gtime_t bdt2gpst(gtime_t t) { return timeadd(t, 14.0); }

double utc2gmst(gtime_t t, double ut1_utc) {
    static const double ep2000[] = {2000, 1, 1, 12, 0, 0};
    double ep[6];
    gtime_t tut = timeadd(t, ut1_utc);
    time2epoch(tut, ep);
    ep[3] = ep[4] = ep[5] = 0.0;
    gtime_t tut0 = epoch2time(ep);
    double ut = timediff(tut, tut0);
    double t1 = timediff(tut0, epoch2time(ep2000)) / 86400.0 / 36525.0;
    double t2 = t1 * t1, t3 = t2 * t1;
    double gmst0 = 24110.54841 + 8640184.812866 * t1 + 0.093104 * t2 - 6.2E-6 * t3;
    double gmst = gmst0 + 1.002737909350795 * ut;
    return std::fmod(gmst, 86400.0) * M_PI / 43200.0;
}

namespace {

int read_leaps_text(FILE* fp) {
    char buff[256];
    int n = 0;
    while (std::fgets(buff, sizeof(buff), fp) && n < MAXLEAPS) {
        if (char* p = std::strchr(buff, '#')) *p = '\0';
        int ep[6], ls;
        if (std::sscanf(buff, "%d %d %d %d %d %d %d", ep, ep + 1, ep + 2, ep + 3, ep + 4, ep + 5, &ls) < 7)
            continue;
        for (int i = 0; i < 6; i++) leaps[n][i] = ep[i];
        leaps[n++][6] = ls;
    }
    return n;
}

int read_leaps_usno(FILE* fp) {
    static const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    double del, date, rows[MAXLEAPS][7];
    char buff[256], month[32];
    int n = 0, y, d;
    while (std::fgets(buff, sizeof(buff), fp) && n < MAXLEAPS) {
        if (std::sscanf(buff, "%d %31s %d =JD %lf TAI-UTC= %lf", &y, month, &d, &date, &del) < 5) continue;
        if (y < 1980) continue;
        int m = 0;
        for (; m < 12; m++)
            if (std::strcmp(months[m], month) == 0) break;
        if (m >= 12) continue;
        rows[n][0] = y;
        rows[n][1] = m + 1;
        rows[n][2] = d;
        rows[n][3] = rows[n][4] = rows[n][5] = 0.0;
        rows[n++][6] = static_cast<double>(static_cast<int>(19.0 - del));
    }
    for (int i = 0; i < n; i++)
        for (int j = 0; j < 7; j++) leaps[i][j] = rows[n - 1 - i][j];
    return n;
}

}  // namespace

int read_leaps(const char* file) {
    FILE* fp = std::fopen(file, "r");
    if (!fp) return 0;
    double saved[MAXLEAPS + 1][7];
    std::memcpy(saved, leaps, sizeof(leaps));
    int n = read_leaps_text(fp);
    if (n <= 0) {
        std::rewind(fp);
        n = read_leaps_usno(fp);
    }
    std::fclose(fp);
    if (n <= 0) {
        std::memcpy(leaps, saved, sizeof(leaps));
        return 0;
    }
    for (int i = 0; i < 7; i++) leaps[n][i] = 0.0;
    return 1;
}

void time2str(gtime_t t, char* s, int n) {
    double ep[6];
    if (n < 0)
        n = 0;
    else if (n > 12)
        n = 12;
    if (1.0 - t.sec < 0.5 / std::pow(10.0, n)) {
        t.time++;
        t.sec = 0.0;
    }
    time2epoch(t, ep);
    std::snprintf(s, 40, "%04.0f/%02.0f/%02.0f %02.0f:%02.0f:%0*.*f", ep[0], ep[1], ep[2], ep[3], ep[4],
                  n <= 0 ? 2 : n + 3, n <= 0 ? 0 : n, ep[5]);
}

char* time_str(gtime_t t, int n) {
    time2str(t, g_timestr, n);
    return g_timestr;
}

gtime_t timeget() {
    WallTime w = clock_now();
    gtime_t t;
    struct tm tt;
    time_t sec = static_cast<time_t>(w.sec);
    if (w.sec > 0 && gmtime_r(&sec, &tt)) {
        double ep[6] = {tt.tm_year + 1900.0, tt.tm_mon + 1.0, static_cast<double>(tt.tm_mday),
                        static_cast<double>(tt.tm_hour), static_cast<double>(tt.tm_min),
                        tt.tm_sec + w.usec * 1E-6};
        t = epoch2time(ep);
    }
    if (t.time == 0) return t;
    return timeadd(t, g_timeoffset);
}

void timeset(gtime_t t) { g_timeoffset += timediff(t, timeget()); }
void timereset() { g_timeoffset = 0.0; }

uint32_t tickget() { return clock_tickms(); }

void sleepms(int ms) {
    if (ms <= 0) return;
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    nanosleep(&ts, nullptr);
}

double str2num(const char* s, int i, int n) {
    char str[256], *p = str;
    if (i < 0 || static_cast<int>(std::strlen(s)) < i || static_cast<int>(sizeof(str)) - 1 < n) return 0.0;
    for (s += i; *s && --n >= 0; s++) *p++ = (*s == 'd' || *s == 'D') ? 'E' : *s;
    *p = '\0';
    double value;
    return std::sscanf(str, "%lf", &value) == 1 ? value : 0.0;
}

int str2time(const char* s, int i, int n, gtime_t* t) {
    double ep[6];
    char str[256], *p = str;
    if (i < 0 || static_cast<int>(std::strlen(s)) < i || static_cast<int>(sizeof(str)) - 1 < i) return -1;
    for (s += i; *s && --n >= 0 && p < str + sizeof(str) - 1;) *p++ = *s++;
    *p = '\0';
    if (std::sscanf(str, "%lf %lf %lf %lf %lf %lf", ep, ep + 1, ep + 2, ep + 3, ep + 4, ep + 5) < 6) return -1;
    if (ep[0] < 100.0) ep[0] += ep[0] < 80.0 ? 2000.0 : 1900.0;
    *t = epoch2time(ep);
    return 0;
}

void deg2dms(double deg, double* dms, int ndec) {
    double sign = deg < 0.0 ? -1.0 : 1.0, a = std::fabs(deg);
    double unit = std::pow(0.1, ndec);
    dms[0] = std::floor(a);
    a = (a - dms[0]) * 60.0;
    dms[1] = std::floor(a);
    a = (a - dms[1]) * 60.0;
    dms[2] = std::floor(a / unit + 0.5) * unit;
    if (dms[2] >= 60.0) {
        dms[2] = 0.0;
        dms[1] += 1.0;
        if (dms[1] >= 60.0) {
            dms[1] = 0.0;
            dms[0] += 1.0;
        }
    }
    dms[0] *= sign;
}

double dms2deg(const double* dms) {
    double sign = dms[0] < 0.0 ? -1.0 : 1.0;
    return sign * (std::fabs(dms[0]) + dms[1] / 60.0 + dms[2] / 3600.0);
}

}  // namespace felmar
