/*
 * Checks the conversions between calendar dates, modified Julian days (MJD), GPS weeks and Unix
 * seconds, and the leap-second table that the GPS-time functions depend on. The calendar and epoch
 * tests run tables of cases through free functions and need no files. The LeapTableTest fixture
 * writes its own leap file and points the settings at it, so the file must be in place before a
 * Taiutc is constructed or the current time is asked for. Fatal paths run under ScopedFatalThrow,
 * which lets a test catch FatalExit, while captured stdout supplies the message to compare.
 */
#include <climits>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Config/Settings.h"
#include "Config/Utils/Clock.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/Taiutc.h"
#include "test_services.h"

using namespace felmar;

namespace {

// Month 0 means that the day argument is a day of the year: {2000, 0, 60} and {2000, 2, 29} both
// give 51603. Day 366 is accepted for 2023 as well and lands on the next New Year, 60310. The 1900
// row holds the century rule: 1900 has no 29 February, so 1 March is its day 60.
TEST(MjdCalendar, JulianDayTable) {
    struct Case {
        int y, m, d, mjd;
    } cases[] = {
        {1858, 11, 17, 0}, {1980, 1, 6, 44244}, {1970, 1, 1, 40587}, {2000, 1, 1, 51544},
        {2000, 0, 60, 51603}, {2000, 2, 29, 51603}, {2000, 3, 1, 51604}, {1900, 3, 1, 15079},
        {2023, 0, 366, 60310}, {2024, 1, 1, 60310}, {2017, 1, 1, 57754},
    };
    for (const auto& c : cases) EXPECT_EQ(md_julday(c.y, c.m, c.d), c.mjd) << c.y << "/" << c.m << "/" << c.d;
}

// The bad values sit just outside the accepted ranges: month 13, day 32, and day of year 367 where
// 366 still passes. Negative years, months and days are refused too.
TEST(MjdCalendar, InvalidDatesAreFatal) {
    ScopedFatalThrow guard;
    struct Case {
        int y, m, d;
    } bad[] = {{2023, 13, 1}, {2023, 1, 32}, {2023, 0, 367}, {-1, 1, 1}, {2023, -1, 1}, {2023, 1, -5}};
    for (const auto& c : bad) {
        // Each case needs its own capture, and it must be fetched before the next one starts,
        // because gtest aborts when stdout is captured twice at once.
        testing::internal::CaptureStdout();
        try {
            md_julday(c.y, c.m, c.d);
            // ADD_FAILURE records the failure without leaving the function, so the capture below
            // is still closed when a bad date gets through.
            ADD_FAILURE() << "accepted " << c.y << "/" << c.m << "/" << c.d;
        } catch (const FatalExit& e) {
            EXPECT_EQ(e.status, 1);
        }
        std::string out = testing::internal::GetCapturedStdout();
        char want[128];
        std::snprintf(want, sizeof(want), "iyear = %d,imonth = %d,iday = %d,incorrect argument", c.y, c.m, c.d);
        EXPECT_NE(out.find("[md_julday,"), std::string::npos) << out;
        EXPECT_NE(out.find(want), std::string::npos) << out;
    }
}

// The date comes in three forms. A full date is taken as such, month 0 makes the day a day of the
// year, and year 0 with month 0 makes the day an MJD. For 44254 that is 10 days after the GPS
// epoch 44244, hence week 1, day 3. Weekdays count from Sunday = 0, so day 7 of 2024 opens week
// 2296.
TEST(MjdCalendar, GpsWeekForms) {
    struct Case {
        int y, m, d, week, wday;
    } cases[] = {
        {1980, 1, 6, 0, 0}, {2024, 1, 1, 2295, 1}, {0, 0, 44254, 1, 3}, {2024, 0, 1, 2295, 1}, {2024, 0, 7, 2296, 0},
    };
    for (const auto& c : cases) {
        int w = -1, d = -1;
        gpsweek(c.y, c.m, c.d, w, d);
        EXPECT_EQ(w, c.week) << c.y << "/" << c.m << "/" << c.d;
        EXPECT_EQ(d, c.wday);
    }
}

// The days sit at year ends and around the leap day. MJD 60370 is 60 days after 1 January 2024
// (60310), so it is day 61, which is 1 March because that February has 29 days.
TEST(MjdCalendar, DayOfYearAndDate) {
    struct Case {
        int mjd, year, doy, month, day;
    } cases[] = {
        {51909, 2000, 366, 12, 31}, {51910, 2001, 1, 1, 1}, {51544, 2000, 1, 1, 1},
        {51603, 2000, 60, 2, 29},   {60370, 2024, 61, 3, 1}, {59945, 2023, 1, 1, 1},
    };
    for (const auto& c : cases) {
        int y, doy;
        mjd2doy(c.mjd, y, doy);
        EXPECT_EQ(y, c.year) << c.mjd;
        EXPECT_EQ(doy, c.doy) << c.mjd;
        int yy, mm, dd, h, mi;
        double s;
        // 3723.5 s is 1 h (3600 s), 2 min (120 s) and 3.5 s, so the fraction has to survive in the
        // seconds.
        mjd2date(c.mjd, 3723.5, yy, mm, dd, h, mi, s);
        EXPECT_EQ(yy, c.year);
        EXPECT_EQ(mm, c.month) << c.mjd;
        EXPECT_EQ(dd, c.day) << c.mjd;
        EXPECT_EQ(h, 1);
        EXPECT_EQ(mi, 2);
        EXPECT_DOUBLE_EQ(s, 3.5);
    }
    int y, m, d, h, mi;
    double s;
    mjd2date(51544, 90000.0, y, m, d, h, mi, s);  // seconds of day are not reduced
    EXPECT_EQ(h, 25);
    EXPECT_EQ(d, 1);
}

// Day 60 is 1 March in 2023 but 29 February in 2024. Day 0 is not refused: it comes back as month
// 1, day 0.
TEST(MjdCalendar, MonthWalk) {
    struct Case {
        int year, doy, month, day;
    } cases[] = {{2023, 59, 2, 28}, {2023, 60, 3, 1}, {2024, 60, 2, 29}, {2024, 366, 12, 31}, {2023, 0, 1, 0}};
    for (const auto& c : cases) {
        // The outputs start at -7, a value no conversion returns, so an output that was never
        // written shows up.
        int m = -7, d = -7;
        yeardoy2monthday(c.year, c.doy, m, d);
        EXPECT_EQ(m, c.month) << c.year << " " << c.doy;
        EXPECT_EQ(d, c.day) << c.year << " " << c.doy;
    }
    int m = -7, d = -7;
    yeardoy2monthday(2023, 366, m, d);  // beyond the year: untouched
    EXPECT_EQ(m, -7);
    EXPECT_EQ(d, -7);
}

// The steps cross midnight in both directions and span several days. In the fifth case, three days
// back from 59945 is 59942, and 10 s less 20 s is -10 s, which borrows one more day: 59941 with
// 86390 s. The result must keep its seconds of day within 0 to 86400.
TEST(MjdEpoch, StepAndDifference) {
    struct Case {
        int mjd;
        double sod, delt;
        int mjd1;
        double sod1;
    } cases[] = {
        {51544, 100.0, -200.0, 51543, 86300.0},
        {51544, 86000.0, 500.0, 51545, 100.0},
        {59945, 0.0, 86400.0, 59946, 0.0},
        {59945, 10.0, -3 * 86400.0, 59942, 10.0},
        {59945, 10.0, -3 * 86400.0 - 20.0, 59941, 86390.0},
        {59945, 43200.0, 10 * 86400.0 + 0.5, 59955, 43200.5},
    };
    for (const auto& c : cases) {
        int m;
        double s;
        timinc(c.mjd, c.sod, c.delt, m, s);
        EXPECT_EQ(m, c.mjd1) << c.delt;
        EXPECT_DOUBLE_EQ(s, c.sod1) << c.delt;
        // timdif takes the later epoch first, so the difference from the start must give the step
        // back with its sign.
        EXPECT_DOUBLE_EQ(timdif(m, s, c.mjd, c.sod), c.delt);
    }
}

TEST(MjdEpoch, WeeksYearsAndUnixSeconds) {
    int w;
    double sow;
    // MJD 60310 is the Monday of week 2295, so one full day is added to the seconds of day: 86400
    // + 3600.5 = 90000.5.
    mjd2wksow(60310, 3600.5, &w, &sow);
    EXPECT_EQ(w, 2295);
    EXPECT_DOUBLE_EQ(sow, 90000.5);
    // Either output may be left out; the call must only survive null pointers, here and for
    // wksow2mjd below.
    mjd2wksow(60310, 3600.5, nullptr, nullptr);
    int mjd;
    double sod;
    // 345600 s is exactly four days: 44244 + 2000 * 7 + 4 = 58248, with nothing left over.
    wksow2mjd(2000, 345600.0, &mjd, &sod);
    EXPECT_EQ(mjd, 58248);
    EXPECT_DOUBLE_EQ(sod, 0.0);
    wksow2mjd(2295, 90000.5, &mjd, &sod);
    EXPECT_EQ(mjd, 60310);
    EXPECT_DOUBLE_EQ(sod, 3600.5);
    wksow2mjd(2295, 1.0, nullptr, nullptr);

    // Years up to 30 belong to 2000 and 31 starts the 1900s. The switch to full years lies between
    // 1900, which still gets 1900 added, and 1901, which is kept.
    struct Y {
        int in, out;
    } ys[] = {{0, 2000}, {30, 2030}, {31, 1931}, {99, 1999}, {1900, 3800}, {1901, 1901}, {2024, 2024}};
    for (auto y : ys) {
        int v = y.in;
        yr2year(v);
        EXPECT_EQ(v, y.out) << y.in;
    }

    EXPECT_EQ(mjd2time(40587, 0.0), 0);
    // The fraction is dropped, not rounded: 10957 days * 86400 + 3661 = 946688461.
    EXPECT_EQ(mjd2time(51544, 3661.7), 946688461);
    EXPECT_EQ(mjd2time(51603, 0.0), 951782400);
    // Days before 1970 give 0 rather than a negative time, so they can't be told from the Unix
    // epoch itself.
    EXPECT_EQ(mjd2time(40586, 0.0), 0);  // 1969
    struct U {
        int64_t t;
        int mjd;
        double sod;
    } us[] = {{0, 40587, 0.0}, {946688461, 51544, 3661.0}, {951825600, 51603, 43200.0}, {1704067199, 60309, 86399.0}};
    for (auto u : us) {
        time2mjd(u.t, mjd, sod);
        EXPECT_EQ(mjd, u.mjd) << u.t;
        EXPECT_DOUBLE_EQ(sod, u.sod) << u.t;
    }
}

TEST(MjdEpoch, EpochTexts) {
    char buf[32];
    // Day 60374 is 64 days after 1 January 2024, which is 5 March, and 9.7 s is cut to 09.
    EXPECT_STREQ(run_timefmt(60374, 7 * 3600 + 8 * 60 + 9.7, buf), "2024-03-05/07:08:09");
    EXPECT_EQ(run_timefmt(60374, 0.0, nullptr), nullptr);

    ManualClock clk(1709622489);  // 2024-03-05 07:08:09 UTC
    ScopedClock use(&clk);
    ASSERT_NE(runlocaltime(buf), nullptr);
    time_t t = 1709622489;
    // runlocaltime writes the time in the zone of the machine, so the expected text is built with
    // localtime_r from the same instant instead of being a literal.
    struct tm lt;
    localtime_r(&t, &lt);
    char want[80];
    std::snprintf(want, sizeof(want), "%04d-%02d-%02d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                  lt.tm_hour, lt.tm_min, lt.tm_sec);
    EXPECT_STREQ(buf, want);
    EXPECT_EQ(runlocaltime(nullptr), nullptr);
}

// A leap file like the published one, with a far-future row.
class LeapTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.str() + "/leap.sec";
        write("* leap second file\n+leap sec\n 57204 36   2015-07-01\n 57754 37   2017-01-01\n"
              "\n 99999 37\n-leap sec\n 100500 38\n");
        Deploy& d = settings_rw();
        // The whole file table is kept, because tests change or erase the entry and TearDown has
        // to put back what other tests expect.
        saved = d.file_table;
        d.file_table["leapsc"] = path;
    }
    void TearDown() override {
        settings_rw().file_table = saved;
        // The shared instance holds the rows of this test's file. Deleting it and clearing the
        // pointer keeps a later test from using them or touching freed memory.
        delete Taiutc::m_Instance;
        Taiutc::m_Instance = nullptr;
    }
    // Replaces the whole file. The temporary stream closes at the end of the statement, so a
    // reader started on the next line sees the full text.
    void write(const std::string& text) { std::ofstream(path) << text; }

    testsupport::TempDir dir;
    std::string path;
    std::map<std::string, std::string> saved;
};

// A value holds from the day of its row until the day before the next: 57753 still gives 36 and
// 57754 gives 37. The last row's own day, 99999, is still covered.
TEST_F(LeapTableTest, LookupBetweenMarkers) {
    Taiutc tab;
    ASSERT_EQ(tab.m_mjds.size(), 3u);
    struct Case {
        int mjd, val;
    } cases[] = {{57204, 36}, {57753, 36}, {57754, 37}, {60000, 37}, {99999, 37}};
    for (auto c : cases) EXPECT_EQ(tab.m_getTaiutc(c.mjd), c.val) << c.mjd;
}

TEST_F(LeapTableTest, DaysOutsideTheTableAreFatal) {
    Taiutc tab;
    ScopedFatalThrow guard;
    // These are the nearest days outside the table, one before its first row and one after its
    // last.
    for (int mjd : {57203, 100000}) {
        testing::internal::CaptureStdout();
        EXPECT_THROW(tab.m_getTaiutc(mjd), FatalExit) << mjd;
        std::string out = testing::internal::GetCapturedStdout();
        // the file, its start or end, and the day
        EXPECT_NE(out.find("file = " + path + ",mjd = " + std::to_string(mjd) + ",mjde = " +
                           (mjd < 60000 ? "57204,the leap-second table starts at MJD 57204 (2015-07-01), after the "
                                          "day MJD 57203 (2015-06-30)"
                                        : "99999,the leap-second table ends at MJD 99999 (2132-08-31), before the day "
                                          "MJD 100000 (2132-09-01)")),
                  std::string::npos)
            << out;
        // and the row it stops at: a row moved past the end marker ends the table there
        EXPECT_NE(out.find(mjd < 60000 ? "(its first row at line 3)" : "(its last row at line 6)"), std::string::npos)
            << out;
    }
}

TEST_F(LeapTableTest, SingleEntryAndEmptyTables) {
    // With one row the table covers only that row's day, so the very next day is already fatal.
    write("+leap sec\n 57754 37\n-leap sec\n");
    Taiutc one;
    EXPECT_EQ(one.m_getTaiutc(57754), 37);
    ScopedFatalThrow guard;
    testing::internal::CaptureStdout();
    EXPECT_THROW(one.m_getTaiutc(57755), FatalExit);
    testing::internal::GetCapturedStdout();

    // a table without rows would convert every time with TAI-UTC = 0: the
    // run ends naming the file
    for (const char* text : {"", "no markers at all\n 57754 37\n", "+leap sec\n-leap sec\n 57754 37\n"}) {
        write(text);
        testing::internal::CaptureStdout();
        EXPECT_THROW(Taiutc none, FatalExit) << text;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("file = " + path + ",no leap seconds"), std::string::npos) << out;
    }
}

// A damaged row would misdate every time after it, a table cut short would
// refuse the days after its cut as if they were past its end: both end the
// reading naming the file and the line; a day past the table's end names the
// file, the end and the day.
TEST_F(LeapTableTest, DamagedRowsCutTablesAndDaysPastTheEndNameTheFileAndLine) {
    ScopedFatalThrow guard;
    // The message is searched as a substring, so a case may give only its beginning. A row that
    // goes back in both day and value (57754 37, then 57204 36) is reported for its day, which
    // shows that the day is checked before the step.
    struct Case {
        const char* text;
        const char* message;  // after "file = PATH,"
    } cases[] = {
        {"+leap sec\n 57204 36\n 5775x 37\n 99999 37\n-leap sec\n",
         "line = 3,leap-second row damaged: not a day (MJD) and TAI-UTC in whole seconds:  5775x 37"},
        {"+leap sec\n 57204 36\n 57754 3.7   2017-01-01\n 99999 37\n-leap sec\n",
         "line = 3,leap-second row damaged: not a day (MJD) and TAI-UTC in whole seconds"},
        {"* notes\n+leap sec\n 57204 36\n 57754\n 99999 37\n-leap sec\n",
         "line = 4,leap-second row damaged: not a day (MJD) and TAI-UTC in whole seconds:  57754"},
        {"+leap sec\n 57754 37\n 57204 36\n 99999 37\n-leap sec\n",
         "line = 3,leap-second row damaged: its day is not after the day of the row before it"},
        {"+leap sec\n 54832 34\n 56109 35\n", "line = 3,the leap-second table is cut short: the file ends there"},
        // TAI-UTC only steps by +1 s: a row of 2015 written 63, 35 or 34, a
        // repeated day, a value no table holds, a repeat that is not the end
        {"+leap sec\n 56109 35\n 57204 63\n 57754 37\n-leap sec\n",
         "line = 3,leap-second row damaged: TAI-UTC does not step by +1 s from the row before it:  57204 63"},
        {"+leap sec\n 56109 35\n 57204 35\n 57754 37\n 99999 37\n-leap sec\n",
         "line = 3,leap-second row damaged: TAI-UTC does not step by +1 s from the row before it (only the table's "
         "last row repeats it):  57204 35"},
        {"+leap sec\n 56109 35\n 57204 34\n 57754 37\n-leap sec\n",
         "line = 3,leap-second row damaged: TAI-UTC does not step by +1 s from the row before it:  57204 34"},
        {"+leap sec\n 56109 35\n 56109 36\n 57754 37\n-leap sec\n",
         "line = 3,leap-second row damaged: its day is not after the day of the row before it"},
        {"+leap sec\n 57754 1000\n 99999 1000\n-leap sec\n",
         "line = 2,leap-second row damaged: TAI-UTC outside what it can be (10 to 100 s)"},
    };
    for (const auto& c : cases) {
        write(c.text);
        testing::internal::CaptureStdout();
        EXPECT_THROW(Taiutc t, FatalExit) << c.text;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("file = " + path + "," + c.message), std::string::npos) << out;
    }
    // a table whose last row is 2012's, on a day of 2015
    write("+leap sec\n 54832 34\n 56109 35\n-leap sec\n");
    Taiutc early;
    testing::internal::CaptureStdout();
    EXPECT_THROW(early.m_getTaiutc(57257), FatalExit);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("file = " + path + ",mjd = 57257,mjde = 56109,the leap-second table ends at MJD 56109 "
                       "(2012-07-01), before the day MJD 57257 (2015-08-23) the run needs: TAI-UTC of that day is "
                       "not known"),
              std::string::npos)
        << out;
    // A day past the end must not also be reported as lying before the start.
    EXPECT_EQ(out.find("table start"), std::string::npos) << out;
}

TEST_F(LeapTableTest, RecallRereadsOnlyForItsKey) {
    Taiutc tab;
    // The new text has two rows where the loaded table has three, and 38 instead of 37 on day
    // 99999, so both the size and the value tell which file is in memory. Rewriting the file alone
    // changes nothing until the recall for leapsc.
    write("+leap sec\n 57754 37\n 99999 38\n-leap sec\n");
    tab.v_onRecall("stacoo");
    EXPECT_EQ(tab.m_mjds.size(), 3u);
    tab.v_onRecall("leapsc");
    ASSERT_EQ(tab.m_mjds.size(), 2u);
    EXPECT_EQ(tab.m_getTaiutc(99999), 38);
}

TEST_F(LeapTableTest, MissingKeyOrFileIsFatal) {
    ScopedFatalThrow guard;
    // The two failures have different messages: a key absent from the file table, then a key whose
    // path leads to no file.
    settings_rw().file_table.erase("leapsc");
    testing::internal::CaptureStdout();
    EXPECT_THROW(Taiutc(), FatalExit);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("file_table not exist leapsc item"), std::string::npos);

    settings_rw().file_table["leapsc"] = dir.str() + "/missing";
    testing::internal::CaptureStdout();
    EXPECT_THROW(Taiutc(), FatalExit);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("***ERROR(rdUtcFile):no such file"), std::string::npos);
}

TEST_F(LeapTableTest, CurrentTimeAndBroadcastEpochsInGpsTime) {
    ManualClock clk(1704067190);  // 2023-12-31 23:59:50 UTC
    ScopedClock use(&clk);
    int mjd;
    double sod;
    // The day falls between the rows 57754 and 99999, so TAI-UTC is 37 and GPS time is 18 s ahead
    // of UTC: 23:59:50 becomes 00:00:08 on the next day.
    cur_time(mjd, sod);  // + 37 - 19 s
    EXPECT_EQ(mjd, 60310);
    EXPECT_DOUBLE_EQ(sod, 8.0);
    char buf[32];
    EXPECT_STREQ(runtime(buf), "2024-01-01 00:00:08");

    // C and B epochs move by a fixed 14 s, R epochs by the 18 s from the leap table, and E and G
    // stay as they are. The 86390 s rows make the shift cross midnight: 86390 + 14 = 86404, which
    // is 4 s into day 60310.
    struct Case {
        const char* prn;
        int mjd;
        double sod;
        int mjd1;
        double sod1;
    } cases[] = {
        {"C01", 60309, 86390.0, 60310, 4.0},
        {"B11", 60309, 100.0, 60309, 114.0},
        {"R05", 60309, 86390.0, 60310, 8.0},
        {"E11", 60309, 86390.0, 60309, 86390.0},
        {"G01", 60309, 5.0, 60309, 5.0},
    };
    for (auto c : cases) {
        int m = c.mjd;
        double s = c.sod;
        brdtime(c.prn, m, s);
        EXPECT_EQ(m, c.mjd1) << c.prn;
        EXPECT_DOUBLE_EQ(s, c.sod1) << c.prn;
    }
}

}  // namespace

// Corrupt product fields reach these conversions with times far outside any
// calendar (found by fuzzing the SP3, clock and navigation readers): they
// saturate instead of overflowing, and real times are untouched.
TEST(MjdCalendar, TimesFarOutsideTheCalendarSaturate) {
    int jd;
    double s;
    // The step is limited to 100000000 days before it is added to the day, since converting a
    // double beyond the range of int is undefined.
    timinc(50000, 0.0, 1e106, jd, s);
    EXPECT_EQ(jd, 50000 + 100000000);
    timinc(50000, 0.0, 4.96e16, jd, s);
    EXPECT_EQ(jd, 50000 + 100000000);
    int week;
    double sow;
    // The week itself is held at the same limit here, not the day it would be computed from.
    mjd2wksow(50000, 4.96e16, &week, &sow);
    EXPECT_EQ(week, 100000000);
    timinc(50000, 43200.0, 86400.0 * 3 + 5.0, jd, s);
    EXPECT_EQ(jd, 50003);
    EXPECT_DOUBLE_EQ(s, 43205.0);
    // That year is about 12 billion days away, beyond the 2147483647 an int can hold, so the
    // result stops at INT_MAX.
    EXPECT_EQ(md_julday(33333320, 1, 1), INT_MAX);
    EXPECT_EQ(md_julday(2020, 6, 25), 59025);
    mjd2wksow(59946, 0.0, &week, &sow);  // 2023-01-02, the Monday of week 2243
    EXPECT_EQ(week, 2243);
    EXPECT_DOUBLE_EQ(sow, 86400.0);
}
