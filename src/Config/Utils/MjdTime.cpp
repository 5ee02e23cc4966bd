/*
 * Converts between calendar dates, Modified Julian Day with seconds of day, GPS week and Unix
 * time, and formats the current time. md_julday is the base: the reverse conversion guesses a year
 * and corrects it by calling md_julday again, so the two must stay consistent. Dates outside the
 * accepted range end the program through bad_date, while oversized day counts are saturated. Clock
 * readings come from split_clock, in local time or UTC, and timinc carries seconds over day
 * borders.
 */
#include "Config/Utils/MjdTime.h"

#include <time.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "Config/Utils/Clock.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/Taiutc.h"

namespace felmar {

namespace {
// Whole days, weeks or hours of a time value. Corrupt product fields can hold
// times far outside any calendar: they saturate (at about 270,000 years)
// instead of overflowing the conversion; every real time is unchanged.
int whole(double x) {
    constexpr double kLimit = 1e8;
    // Only a NaN differs from itself; it must be caught here because converting it to int is
    // undefined.
    if (!(x == x)) return 0;
    if (x > kLimit) return static_cast<int>(kLimit);
    if (x < -kLimit) return static_cast<int>(-kLimit);
    return static_cast<int>(x);
}
}  // namespace


namespace {

const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
const int kMonthLen[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

[[noreturn]] void bad_date(int line, int y, int m, int d) {
    Logtrace::m_logTrace(4, "[%s,%d]: iyear = %d,imonth = %d,iday = %d,incorrect argument\n", "md_julday", line, y,
                         m, d);
    Logtrace::m_logPrint("[%s,%d]:iyear = %d,imonth = %d,iday = %d,incorrect argument\n", "md_julday", line, y, m,
                         d);
    fatal_exit(1);
}

// Year and day of year of an MJD by the year search.
void year_search(int jd, int& iyear, int& idoy) {
    // Dividing by 365 ignores leap days, so the guess is never too early and the search only steps
    // back. For 51544 it starts at 2001, where the day of year is -365, then finds 2000 with day
    // 1.
    iyear = static_cast<int>((jd + 678940) / 365.0);
    for (;;) {
        if (iyear < 0) bad_date(__LINE__, iyear, 1, 1);
        idoy = jd - md_julday(iyear, 1, 1) + 1;
        if (idoy > 0) break;
        iyear--;
    }
}

// m counts from 0 here, so 1 is February.
int month_length(int year, int m) { return (m == 1 && leap_year(year)) ? 29 : kMonthLen[m]; }

void split_clock(bool local, int& mjd, double& sod) {
    WallTime w = clock_now();
    time_t sec = static_cast<time_t>(w.sec);
    struct tm tt{};
    if (local)
        localtime_r(&sec, &tt);
    else
        gmtime_r(&sec, &tt);
    // struct tm counts years from 1900 and months from 0.
    mjd = md_julday(tt.tm_year + 1900, tt.tm_mon + 1, tt.tm_mday);
    sod = tt.tm_hour * 3600.0 + tt.tm_min * 60.0 + tt.tm_sec;
}

char* format_epoch(int mjd, double sod, const char* fmt, char* buf) {
    int y, m, d, h, mi;
    double s;
    mjd2date(mjd, sod, y, m, d, h, mi, s);
    if (!buf) return nullptr;
    // The buffer needs 20 bytes: "2024-01-31 23:59:59" has 19 characters plus the terminator.
    // Fractions of a second are cut off, not rounded.
    std::snprintf(buf, 20, fmt, y, m, d, h, mi, static_cast<int>(s));
    return buf;
}

}  // namespace

int md_julday(int iyear, int imonth, int iday) {
    // The unsigned casts reject negative months and days together with too large ones. Month 0 is
    // allowed and means that iday is a day of the year.
    if (iyear < 0 || static_cast<unsigned>(imonth) > 12u || static_cast<unsigned>(iday) > 366u ||
        (imonth != 0 && iday > 31))
        bad_date(__LINE__, iyear, imonth, iday);
    // Counts the leap days up to and including year y. January and February use the year before,
    // as this year's leap day is still ahead. 2000-03-01 gives 51059 + 485 + 1 + 59 = 51604.
    auto leaps_to = [](long long y) { return y / 4 - y / 100 + y / 400; };
    // in 64 bits: a corrupt year field beyond about 5.8 million years would
    // overflow; such a day number saturates like the other conversions
    long long base = 365LL * iyear - 678941;
    long long mjd;
    if (imonth == 0)
        mjd = base + leaps_to(iyear - 1LL) + iday;
    else if (imonth <= 2)
        mjd = base + leaps_to(iyear - 1LL) + iday + kDaysBefore[imonth - 1];
    else
        mjd = base + leaps_to(iyear) + iday + kDaysBefore[imonth - 1];
    return mjd > INT_MAX ? INT_MAX : static_cast<int>(mjd);
}

void gpsweek(int iyear, int imonth, int iday, int& week, int& wday) {
    int mjd;
    // Year 0 means iday is already an MJD, and month 0 that it is a day of the year.
    if (iyear == 0)
        mjd = iday;
    else if (imonth != 0)
        mjd = md_julday(iyear, imonth, iday);
    else
        mjd = md_julday(iyear, 1, 1) + iday - 1;
    // MJD 44244 is 6 January 1980, the start of GPS week 0. MJD 51544 is 7300 days later: week
    // 1042, day 6, a Saturday.
    int d = mjd - 44244;
    week = d / 7;
    wday = d - 7 * week;
}

void mjd2doy(int jd, int& iyear, int& idoy) { year_search(jd, iyear, idoy); }

void yeardoy2monthday(int iyear, int idoy, int& imonth, int& iday) {
    // A day of year below 1 is handed through as a day of January instead of being moved into the
    // previous year.
    if (idoy <= 0) {
        imonth = 1;
        iday = idoy;
        return;
    }
    int rest = idoy;
    for (int m = 0; m < 12; m++) {
        int len = month_length(iyear, m);
        // Day 60 leaves 29 after January, which is 29 February in 2000; in 2001 February takes 28
        // and the result is 1 March.
        if (rest <= len) {
            imonth = m + 1;
            iday = rest;
            return;
        }
        rest -= len;
    }
    // beyond the year's last day: outputs untouched
}

void mjd2date(int jd, double sod, int& iyear, int& imonth, int& iday, int& ih, int& imin, double& sec) {
    int doy;
    year_search(jd, iyear, doy);
    yeardoy2monthday(iyear, doy, imonth, iday);
    // sod is not carried into the date: 90000 seconds yield hour 25 on the same day.
    ih = whole(sod / 3600.0);
    imin = whole((sod - ih * 3600.0) / 60.0);
    sec = sod - ih * 3600.0 - imin * 60.0;
}

void cur_time(int& mjd, double& sod) {
    int m;
    double s;
    split_clock(false, m, s);
    int taiutc = Taiutc::s_getInstance()->m_getTaiutc(m);
    // GPS time lags TAI by a constant 19 s, so UTC plus (TAI-UTC - 19) is GPS time; with TAI-UTC =
    // 37 that adds 18 s.
    timinc(m, s, taiutc - 19.0, mjd, sod);
}

void timinc(int jd, double sec, double delt, int& jd1, double& sec1) {
    double t = sec + delt;
    int n = whole(std::trunc(t / 86400.0));
    double s = t - 86400.0 * n;
    // in double, so a corrupt day number near the int limit cannot overflow
    double j = static_cast<double>(jd) + n;
    // Truncation leaves a negative remainder for times before the day's start: 10 s minus 20 s
    // gives -10, which becomes 86390 s of the previous day.
    if (s < 0) {
        j -= 1;
        s += 86400.0;
    }
    jd1 = j > INT_MAX ? INT_MAX : (j < INT_MIN ? INT_MIN : static_cast<int>(j));
    sec1 = s;
}

// Seconds from the second epoch given to the first; positive when (jd2, sod2) is later.
double timdif(int jd2, double sod2, int jd1, double sod1) {
    return static_cast<double>(jd2 - jd1) * 86400.0 + sod2 - sod1;
}

void yr2year(int& yr) {
    // Two-digit years up to 30 fall in the 2000s, later ones in the 1900s: 24 gives 2024 and 99
    // gives 1999. Years above 1900 stay as they are.
    if (yr <= 30)
        yr += 2000;
    else if (yr <= 1900)
        yr += 1900;
}

void mjd2wksow(int mjd, double sod, int* week, double* sow) {
    // sod takes part in the division, so seconds beyond the end of a day can move the epoch into
    // the next week.
    int w = whole((sod / 86400.0 + mjd - 44244) / 7.0);
    if (week) *week = w;
    if (sow) *sow = (mjd - 44244 - 7.0 * w) * 86400.0 + sod;
}

void wksow2mjd(int week, double sow, int* mjd, double* sod) {
    if (mjd) *mjd = week * 7 + 44244 + whole(sow / 86400.0);
    if (sod) *sod = std::fmod(sow, 86400.0);
}

void time2mjd(int64_t t, int& mjd, double& sod) {
    static const int mday[48] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31, 28, 31, 30,
                                 31, 30, 31, 31, 30, 31, 30, 31, 31, 29, 31, 30, 31, 30, 31, 31,
                                 30, 31, 30, 31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int64_t days = t / 86400;
    // Four years from 1970 make 1461 days, with the leap year third. Day 11016 is 7 cycles plus
    // 789 days; removing 25 months leaves 28, so the date is 29 February 2000.
    int day = static_cast<int>(days % 1461), mon = 0;
    for (; mon < 48; mon++) {
        if (day >= mday[mon])
            day -= mday[mon];
        else
            break;
    }
    int year = static_cast<int>(1970 + 4 * (days / 1461) + mon / 12);
    mjd = md_julday(year, mon % 12 + 1, day + 1);
    sod = static_cast<double>(t % 86400);
}

int64_t mjd2time(int mjd, double sod) {
    int y, m, d, h, mi;
    double s;
    mjd2date(mjd, sod, y, m, d, h, mi, s);
    // Outside 1970 to 2099 the result is 0, the same value as the epoch itself. Within these years
    // every fourth one is a leap year, which the day count below relies on.
    if (y < 1970 || y > 2099 || m < 1 || m > 12) return 0;
    // (y - 1969) / 4 counts the leap days of earlier years: 7 for 2000. This year's own is added
    // on the next line, from March on.
    int64_t days = 365LL * (y - 1970) + (y - 1969) / 4 + kDaysBefore[m - 1] + d - 1;
    if (m > 2 && y % 4 == 0) days += 1;
    return days * 86400 + 3600LL * h + 60LL * mi + static_cast<int64_t>(std::floor(s));
}

char* runtime(char* buf) {
    int mjd;
    double sod;
    cur_time(mjd, sod);
    return format_epoch(mjd, sod, "%02d-%02d-%02d %02d:%02d:%02d", buf);
}

char* rinex_filedate(char* buf) {
    std::time_t now = static_cast<std::time_t>(clock_now().sec);
    std::tm tm{};
    gmtime_r(&now, &tm);
    // 19 characters and the end until the year 9999
    if (std::strftime(buf, 20, "%Y%m%d %H%M%S UTC", &tm) == 0) buf[0] = '\0';
    return buf;
}

char* runlocaltime(char* buf) {
    int mjd;
    double sod;
    split_clock(true, mjd, sod);
    return format_epoch(mjd, sod, "%02d-%02d-%02d %02d:%02d:%02d", buf);
}

char* run_timefmt(int mjd, double sod, char* buf) {
    return format_epoch(mjd, sod, "%02d-%02d-%02d/%02d:%02d:%02d", buf);
}

void brdtime(const char* cprn, int& mjd, double& sod) {
    // Shifts a broadcast epoch to GPS time in place: BeiDou time is 14 s behind it, and GLONASS
    // epochs are taken as UTC. Epochs of other systems are left unchanged.
    double delt = 0.0;
    if (cprn[0] == 'B' || cprn[0] == 'C')
        delt = 14.0;
    else if (cprn[0] == 'R')
        delt = Taiutc::s_getInstance()->m_getTaiutc(mjd) - 19.0;
    else
        return;
    timinc(mjd, sod, delt, mjd, sod);
}

}  // namespace felmar
