// Epochs as modified Julian day plus seconds of day (GPS time unless noted):
// calendar, day-of-year, GPS week and Unix conversions, epoch stepping, texts.
#pragma once

#include <cstdint>

namespace felmar {

int md_julday(int iyear, int imonth, int iday);  // month 0: iday is a day of year
void gpsweek(int iyear, int imonth, int iday, int& week, int& wday);
void mjd2doy(int jd, int& iyear, int& idoy);
void yeardoy2monthday(int iyear, int idoy, int& imonth, int& iday);
void mjd2date(int jd, double sod, int& iyear, int& imonth, int& iday, int& ih, int& imin, double& sec);
void cur_time(int& mjd, double& sod);
void timinc(int jd, double sec, double delt, int& jd1, double& sec1);
double timdif(int jd2, double sod2, int jd1, double sod1);
void yr2year(int& yr);
void mjd2wksow(int mjd, double sod, int* week, double* sow);
void wksow2mjd(int week, double sow, int* mjd, double* sod);
void time2mjd(int64_t t, int& mjd, double& sod);
int64_t mjd2time(int mjd, double sod);
char* runtime(char* buf);       // current GPS time, "2024-03-05 07:08:09"
char* runlocaltime(char* buf);  // local wall-clock time, same form
char* rinex_filedate(char* buf);  // wall clock in UTC, "20240305 070809 UTC" (RINEX file date)
char* run_timefmt(int mjd, double sod, char* buf);  // "2024-03-05/07:08:09"
void brdtime(const char* cprn, int& mjd, double& sod);

}  // namespace felmar
