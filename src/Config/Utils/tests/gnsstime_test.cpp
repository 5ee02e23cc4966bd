/*
 * Checks the time library against fixed second counts, then uses its own calendar conversion to
 * state the expected values of the week, leap second, text and clock tests. Two pieces of global
 * state are touched. The time source is swapped through a scoped manual clock, and the leap second
 * table is saved and restored by a fixture around the tests that load a file. A test that sets the
 * time has to reset it again, because the offset outlives the call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "Config/Utils/Clock.h"
#include "Config/Utils/GnssTime.h"
#include "test_services.h"

using namespace felmar;

namespace {

// Expected times go through epoch2time, so most tests below lean on it; EpochToTimeAndBack ties it
// to literal second counts first.
gtime_t ep(double y, double m, double d, double h = 0, double mi = 0, double s = 0) {
    double e[6] = {y, m, d, h, mi, s};
    return epoch2time(e);
}

TEST(GnssTimeCalendar, EpochToTimeAndBack) {
    struct Case {
        double e[6];
        int64_t time;
        double frac;
    } cases[] = {
        {{1970, 1, 1, 0, 0, 0}, 0, 0.0},
        {{1980, 1, 6, 0, 0, 0}, 315964800, 0.0},
        {{2000, 2, 29, 12, 0, 0.5}, 951825600, 0.5},
        {{2000, 3, 1, 0, 0, 0}, 951868800, 0.0},
        {{2099, 12, 31, 23, 59, 59}, 4102444799, 0.0},
        {{2023, 12, 31, 0, 0, 0}, 1703980800, 0.0},
    };
    // The rows around the end of February 2000 check that this century year is a leap year: noon
    // on the 29th is 951825600, and 43200 s later, at 951868800, it is 1 March.
    for (const auto& c : cases) {
        gtime_t t = epoch2time(c.e);
        EXPECT_EQ(t.time, c.time) << c.e[0] << "-" << c.e[1] << "-" << c.e[2];
        EXPECT_DOUBLE_EQ(t.sec, c.frac);
        double back[6];
        time2epoch(t, back);
        for (int i = 0; i < 6; i++) EXPECT_DOUBLE_EQ(back[i], c.e[i]) << "field " << i;
    }
}

TEST(GnssTimeCalendar, OutOfRangeGivesZeroTime) {
    const double nan = std::nan("");
    // the last rows are fields of corrupt files: not finite, or far beyond any date
    double bad[][6] = {{1969, 12, 31, 0, 0, 0}, {2100, 1, 1, 0, 0, 0}, {2020, 0, 1, 0, 0, 0}, {2020, 13, 1, 0, 0, 0},
                       {1.1e10, 1, 1, 0, 0, 0}, {nan, 1, 1, 0, 0, 0},   {2020, nan, 1, 0, 0, 0}, {2020, 1, 3e12, 0, 0, 0},
                       {2020, 1, 1, 1e13, 0, 0}, {2020, 1, 1, 0, HUGE_VAL, 0}, {2020, 1, 1, 0, 0, nan}};
    // Years 1969 and 2100 sit just outside the accepted range, whose upper end 2099 is tested
    // above. A rejected date must clear both the whole seconds and the fraction.
    for (auto& e : bad) {
        gtime_t t = epoch2time(e);
        EXPECT_EQ(t.time, 0);
        EXPECT_EQ(t.sec, 0.0);
    }
}

TEST(GnssTimeCalendar, DayOfYear) {
    // The count starts at 1, not 0, and the time of day is its fraction: noon on the last day of a
    // leap year is 366.5.
    EXPECT_DOUBLE_EQ(time2doy(ep(2024, 1, 1)), 1.0);
    EXPECT_DOUBLE_EQ(time2doy(ep(2024, 12, 31, 12)), 366.5);
    EXPECT_DOUBLE_EQ(time2doy(ep(2023, 3, 1)), 60.0);
}

TEST(GnssTimeWeeks, WeekEpochsAndRoundTrip) {
    // The three origins are whole weeks apart: 315964800 + 1024 * 604800 = 935280000 for Galileo,
    // and 315964800 + 1356 * 604800 = 1136073600 for BDS.
    EXPECT_EQ(gpst2time(0, 0).time, 315964800);
    EXPECT_EQ(gst2time(0, 0).time, 935280000);
    EXPECT_EQ(bdt2time(0, 0).time, 1136073600);
    int w = -1;
    EXPECT_DOUBLE_EQ(time2gpst(gpst2time(0, 0), &w), 0.0);
    EXPECT_EQ(w, 0);

    // Week 2295 begins on Sunday 2023-12-31, so 86400 s into it is 2024-01-01, and the quarter
    // second stays in the fraction.
    gtime_t t = gpst2time(2295, 86400.25);
    EXPECT_EQ(t.time, ep(2024, 1, 1).time);
    EXPECT_DOUBLE_EQ(t.sec, 0.25);
    EXPECT_DOUBLE_EQ(time2gpst(t, &w), 86400.25);
    EXPECT_EQ(w, 2295);
    // BDS weeks lag GPS weeks by 1356; Galileo by 1024
    EXPECT_DOUBLE_EQ(time2bdt(t, &w), 86400.25);
    // The seconds of week stay 86400.25, so time2bdt only moves the week origin; the 14 s between
    // GPS and BDS time are left to gpst2bdt.
    EXPECT_EQ(w, 2295 - 1356);
    EXPECT_DOUBLE_EQ(time2gst(t, &w), 86400.25);
    EXPECT_EQ(w, 2295 - 1024);
    // The week pointer is optional.
    EXPECT_DOUBLE_EQ(time2gpst(t, nullptr), 86400.25);
    // absurd seconds of week are taken as 0, and so are those of a corrupt frame
    for (double bad : {2e9, -2e9, std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        EXPECT_EQ(gpst2time(10, bad).time, gpst2time(10, 0).time) << bad;
        EXPECT_EQ(gpst2time(10, bad).sec, 0.0) << bad;
    }
}

TEST(GnssTimeWeeks, AdjustWeekFromTheClock) {
    // current GPS week 2330
    ManualClock clk(gpst2time(2330, 100000).time - 18);
    // The manual clock holds UTC, hence the 18 leap seconds taken off the GPS time it was built
    // from.
    ScopedClock use(&clk);
    // The result is the latest week that equals the sent one modulo 1024 and is at most one past
    // the clock's. With the clock at 2330, 1000 gives 2024, because 3048 would lie far in the
    // future.
    EXPECT_EQ(adjgpsweek(0), 2048);
    EXPECT_EQ(adjgpsweek(1000), 2024);
    EXPECT_EQ(adjgpsweek(282), 2330);
}

// A receiver a little ahead of a lagging host clock at a week turn sends the
// next week: one week ahead of the clock is taken as ahead, not as 1023
// weeks back (at the clock's week 2330 a transmitted 283 is 2331, not 1307).
TEST(GnssTimeWeeks, AdjustWeekLooksOneWeekAhead) {
    struct Case {
        int clock_week, sent, full;
    } cases[] = {
        {2330, 283, 2331},  // the next week
        {2330, 284, 1308},  // two weeks ahead is past the look-ahead
        {2330, 281, 2329},  // the week before
        {2047, 0, 2048},    // the clock's last week of a cycle, the receiver in the next cycle
        {2047, 1023, 2047},
        {2048, 1023, 2047},  // the clock in the new cycle, the receiver still in the old
    };
    // Ten seconds before the week turn is where a slightly fast receiver has already moved on. For
    // clock week 2330 the limit is 2331, so 283 + 2048 = 2331 is kept, while 284 + 2048 = 2332
    // drops a cycle to 1308.
    for (const auto& c : cases) {
        // Saturday 23:59:50 of the clock's week
        ManualClock clk(gpst2time(c.clock_week, 604790).time - 18);
        ScopedClock use(&clk);
        EXPECT_EQ(adjgpsweek(c.sent), c.full) << "clock week " << c.clock_week << ", sent " << c.sent;
    }
}

TEST(GnssTimeArithmetic, AddAndDiffKeepFractionNormalised) {
    gtime_t t{1000, 0.75};
    gtime_t a = timeadd(t, 0.5);
    EXPECT_EQ(a.time, 1001);
    EXPECT_DOUBLE_EQ(a.sec, 0.25);
    gtime_t b = timeadd(t, -1.0);
    EXPECT_EQ(b.time, 999);
    EXPECT_DOUBLE_EQ(b.sec, 0.75);
    // The fraction stays in [0, 1) for negative steps too: 1000.75 - 0.8 = 999.95 is held as 999
    // and 0.95, not as 1000 and -0.05.
    gtime_t c = timeadd(t, -0.8);
    EXPECT_EQ(c.time, 999);
    EXPECT_NEAR(c.sec, 0.95, 1e-12);
    EXPECT_DOUBLE_EQ(timediff(a, t), 0.5);
    EXPECT_DOUBLE_EQ(timediff(t, a), -0.5);
    // a non-finite step leaves the time as it was
    for (double bad : {std::nan(""), HUGE_VAL}) {
        EXPECT_EQ(timeadd(t, bad).time, 1000);
        EXPECT_DOUBLE_EQ(timeadd(t, bad).sec, 0.75);
    }
}

TEST(GnssTimeSystems, UtcAndGpsAcrossLeapSeconds) {
    struct Case {
        gtime_t utc;
        gtime_t gpst;
    } cases[] = {
        {ep(2017, 1, 1), ep(2017, 1, 1, 0, 0, 18)},
        {ep(2016, 12, 31, 23, 59, 59), ep(2017, 1, 1, 0, 0, 16)},
        {ep(1980, 1, 6), ep(1980, 1, 6)},
        {ep(1981, 7, 1), ep(1981, 7, 1, 0, 0, 1)},
        {ep(2024, 6, 1, 12), ep(2024, 6, 1, 12, 0, 18)},
    };
    // The offset is looked up by UTC date: one second before 2017 it is still 17 s, so 23:59:59
    // becomes 00:00:16, and at midnight it becomes 18 s.
    for (const auto& c : cases) {
        EXPECT_EQ(utc2gpst(c.utc).time, c.gpst.time);
        EXPECT_EQ(gpst2utc(c.gpst).time, c.utc.time);
    }
    // the GPS second of the inserted leap second maps onto the first UTC second after it
    EXPECT_EQ(gpst2utc(ep(2017, 1, 1, 0, 0, 17)).time, ep(2017, 1, 1).time);
    // BDS time runs 14 s behind GPS time, a constant offset that needs no leap second table.
    EXPECT_EQ(gpst2bdt(ep(2020, 1, 1, 0, 0, 14)).time, ep(2020, 1, 1).time);
    EXPECT_EQ(bdt2gpst(ep(2020, 1, 1)).time, ep(2020, 1, 1, 0, 0, 14).time);
}

TEST(GnssTimeSystems, SiderealTime) {
    // GMST at 2000-01-01 12:00 UT1 is 18.697374558 h
    EXPECT_NEAR(utc2gmst(ep(2000, 1, 1, 12), 0.0), 18.697374558 * M_PI / 12.0, 1e-8);
    double g = utc2gmst(ep(2024, 3, 20, 3, 7, 11), 0.1);
    // The angle must be reduced to one turn, whatever the date.
    EXPECT_GE(g, 0.0);
    EXPECT_LT(g, 2 * M_PI);
}

// read_leaps overwrites the global table, which every UTC conversion in this program reads, so
// each test here gets it back as it was, even after a failed assertion.
class LeapFileTest : public ::testing::Test {
protected:
    void SetUp() override { std::memcpy(saved, leaps, sizeof(leaps)); }
    void TearDown() override { std::memcpy(leaps, saved, sizeof(leaps)); }
    std::string write(const std::string& text) {
        std::string p = dir.str() + "/leaps.txt";
        // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
        // closed before the caller opens the path.
        std::ofstream(p) << text;
        return p;
    }
    double saved[MAXLEAPS + 1][7];
    testsupport::TempDir dir;
};

TEST_F(LeapFileTest, PlainTable) {
    auto p = write("# y m d h m s utc-gpst\n2030 1 1 0 0 0 -19 # a future leap\nnot a row\n2017 1 1 0 0 0 -18\n");
    // Comments and lines that are not rows are skipped. The rows are given newest first, and the
    // row after the last one read has year 0, which marks the end of the table.
    ASSERT_EQ(read_leaps(p.c_str()), 1);
    EXPECT_EQ(leaps[0][0], 2030);
    EXPECT_EQ(leaps[0][6], -19);
    EXPECT_EQ(leaps[1][6], -18);
    EXPECT_EQ(leaps[2][0], 0);
    EXPECT_EQ(utc2gpst(ep(2030, 1, 1)).time, ep(2030, 1, 1, 0, 0, 19).time);
    // before every row: unchanged
    EXPECT_EQ(utc2gpst(ep(2010, 1, 1)).time, ep(2010, 1, 1).time);
}

TEST_F(LeapFileTest, PublishedTaiUtcList) {
    auto p = write(" 1972 JAN  1 =JD 2441317.5  TAI-UTC=  10.0       S + (MJD - 41317.) X 0.0      S\n"
                   " 1981 JUL  1 =JD 2444786.5  TAI-UTC=  20.0       S + (MJD - 41317.) X 0.0      S\n"
                   " 1982 JUL  1 =JD 2445151.5  TAI-UTC=  21.0       S + (MJD - 41317.) X 0.0      S\n"
                   " 2017 JAN  1 =JD 2457754.5  TAI-UTC=  37.0       S + (MJD - 41317.) X 0.0      S\n");
    // The list holds TAI-UTC in ascending order, the table UTC-GPST newest first. As TAI is 19 s
    // ahead of GPS time, 37 becomes 19 - 37 = -18 and 20 becomes -1. The 1972 row predates GPS and
    // is dropped, so the end mark is at index 3.
    ASSERT_EQ(read_leaps(p.c_str()), 1);
    EXPECT_EQ(leaps[0][0], 2017);
    EXPECT_EQ(leaps[0][6], -18);
    EXPECT_EQ(leaps[2][0], 1981);
    EXPECT_EQ(leaps[2][6], -1);
    EXPECT_EQ(leaps[3][0], 0);
}

TEST_F(LeapFileTest, MissingOrEmptyKeepsTable) {
    EXPECT_EQ(read_leaps((dir.str() + "/none").c_str()), 0);
    auto p = write("nothing here\n");
    EXPECT_EQ(read_leaps(p.c_str()), 0);
    // With nothing read, the table in use survives whole, from the 2017 row down to the 1981 row
    // at index 17.
    EXPECT_EQ(leaps[0][0], 2017);
    EXPECT_EQ(leaps[17][0], 1981);
}

TEST(GnssTimeText, TimeToTextRounding) {
    struct Case {
        gtime_t t;
        int n;
        const char* text;
    } cases[] = {
        {timeadd(ep(2024, 5, 1, 12, 0, 59), 0.9996), 3, "2024/05/01 12:01:00.000"},
        {timeadd(ep(2024, 5, 1, 12, 0, 59), 0.4), 0, "2024/05/01 12:00:59"},
        {timeadd(ep(2024, 5, 1, 12, 0, 59), 0.6), 0, "2024/05/01 12:01:00"},
        {timeadd(ep(2024, 12, 31, 23, 59, 59), 0.9999), 2, "2025/01/01 00:00:00.00"},
        {timeadd(ep(2024, 5, 1, 1, 2, 3), 0.125), 3, "2024/05/01 01:02:03.125"},
        {ep(2024, 5, 1, 1, 2, 3), 20, "2024/05/01 01:02:03.000000000000"},
    };
    // Rounding must come before the split into fields, so that 59.9996 s at three decimals carries
    // into the next minute instead of printing 60.000, and 23:59:59.9999 on 31 December carries
    // into the next year. A request for 20 decimals is held to 12.
    for (const auto& c : cases) {
        char buf[64];
        time2str(c.t, buf, c.n);
        EXPECT_STREQ(buf, c.text);
        EXPECT_STREQ(time_str(c.t, c.n), c.text);
    }
}

TEST(GnssTimeClock, SettableClockFollowsTheSource) {
    ManualClock clk(ep(2024, 1, 1).time);
    // The second argument is in microseconds: 250000 reads back as 0.25 s.
    clk.set(ep(2024, 1, 1).time, 250000);
    ScopedClock use(&clk);
    gtime_t now = timeget();
    EXPECT_EQ(now.time, ep(2024, 1, 1).time);
    EXPECT_DOUBLE_EQ(now.sec, 0.25);
    // Setting the time keeps an offset to the source and leaves the source alone, which is why the
    // ten seconds advanced below show up both before and after the reset.
    timeset(ep(2020, 6, 1));
    EXPECT_EQ(timeget().time, ep(2020, 6, 1).time);
    clk.advance(10);  // the offset runs with the clock
    EXPECT_EQ(timeget().time, ep(2020, 6, 1, 0, 0, 10).time);
    // Dropping the offset here also keeps it from leaking into later tests.
    timereset();
    EXPECT_EQ(timeget().time, ep(2024, 1, 1, 0, 0, 10).time);
    clk.setTick(0xFFFFFFF0u);
    EXPECT_EQ(tickget(), 0xFFFFFFF0u);
}

TEST(GnssTimeClock, SystemTickAdvancesAndSleepWaits) {
    uint32_t a = tickget();
    sleepms(20);
    uint32_t b = tickget();
    // Unsigned subtraction stays right when the 32-bit tick wraps between the two readings; 15
    // rather than 20 leaves room for a coarse timer.
    EXPECT_GE(static_cast<uint32_t>(b - a), 15u);
    // Zero and negative waits must simply return.
    sleepms(0);
    sleepms(-5);
}

TEST(GnssTimeText, NumbersAndTimesFromFields) {
    // The exponent may be written with D or d, as in Fortran output, and text after the number is
    // ignored.
    EXPECT_DOUBLE_EQ(str2num("1.5D+02", 0, 7), 150.0);
    EXPECT_DOUBLE_EQ(str2num("  -0.25d-1xx", 0, 10), -0.025);
    EXPECT_DOUBLE_EQ(str2num("abc12345", 3, 2), 12.0);
    // A negative start, a start past the end, a width of 256 and a field without digits each give
    // 0, so a caller cannot tell them from a real zero.
    EXPECT_DOUBLE_EQ(str2num("12", -1, 2), 0.0);
    EXPECT_DOUBLE_EQ(str2num("12", 5, 2), 0.0);
    EXPECT_DOUBLE_EQ(str2num("12", 0, 256), 0.0);
    EXPECT_DOUBLE_EQ(str2num("xx", 0, 2), 0.0);

    gtime_t t;
    // Two-digit years are placed in a century: 24 becomes 2024 and 95 becomes 1995.
    EXPECT_EQ(str2time(" 24  5  1 12 30 15.5000000", 0, 27, &t), 0);
    EXPECT_EQ(t.time, ep(2024, 5, 1, 12, 30, 15).time);
    EXPECT_DOUBLE_EQ(t.sec, 0.5);
    EXPECT_EQ(str2time(" 95  5  1 12 30 15", 0, 18, &t), 0);
    EXPECT_EQ(t.time, ep(1995, 5, 1, 12, 30, 15).time);
    // Five fields are too few, since the seconds are required.
    EXPECT_EQ(str2time("2024 5 1 12 30", 0, 20, &t), -1);
    EXPECT_EQ(str2time("2024 5 1 12 30 0", -1, 20, &t), -1);
    EXPECT_EQ(str2time("2024 5 1 12 30 0", 40, 20, &t), -1);
}

TEST(GnssTimeText, DegreesMinutesSeconds) {
    struct Case {
        double deg;
        int n;
        double d, m, s;
    } cases[] = {
        {-12.9999999, 2, -13, 0, 0},
        {30.5, 3, 30, 30, 0},
        {59.99999999, 0, 60, 0, 0},
        {-0.5, 1, -0.0, 30, 0},
        {120.2625, 4, 120, 15, 45},
    };
    // Seconds are rounded first and then carried: -12.9999999 is 12 degrees 59' 59.99964", which
    // at two decimals is 60.00 and so turns into -13 0 0.
    for (const auto& c : cases) {
        double dms[3];
        deg2dms(c.deg, dms, c.n);
        EXPECT_DOUBLE_EQ(dms[0], c.d) << c.deg;
        EXPECT_DOUBLE_EQ(dms[1], c.m) << c.deg;
        EXPECT_NEAR(dms[2], c.s, 1e-9) << c.deg;
    }
    double a[3] = {-12, 30, 36};
    // The sign of the degrees covers the minutes and seconds as well: -(12 + 30/60 + 36/3600) =
    // -12.51.
    EXPECT_DOUBLE_EQ(dms2deg(a), -12.51);
    double b[3] = {120, 15, 45};
    EXPECT_NEAR(dms2deg(b), 120.2625, 1e-12);
}

TEST(GnssTimeFilter, ScreenByIntervalAndSpan) {
    gtime_t t0 = gpst2time(2300, 3600);
    gtime_t none{};
    // A zero time means no bound on that side and a zero interval means no thinning. Second 3600
    // is a multiple of 30, so t0 passes; the tolerance lies between 0.02 s, which is accepted, and
    // 0.03 s, which is not, for the interval and both bounds alike.
    EXPECT_EQ(screent(t0, none, none, 30.0), 1);
    EXPECT_EQ(screent(timeadd(t0, 0.02), none, none, 30.0), 1);
    EXPECT_EQ(screent(timeadd(t0, 1.0), none, none, 30.0), 0);
    EXPECT_EQ(screent(timeadd(t0, 1.0), none, none, 0.0), 1);
    EXPECT_EQ(screent(t0, timeadd(t0, 0.02), none, 0.0), 1);
    EXPECT_EQ(screent(t0, timeadd(t0, 0.03), none, 0.0), 0);
    EXPECT_EQ(screent(t0, none, timeadd(t0, -0.02), 0.0), 1);
    EXPECT_EQ(screent(t0, none, timeadd(t0, -0.03), 0.0), 0);
}

}  // namespace
