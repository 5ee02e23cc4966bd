/*
 * Checks the time helpers against fixed instants and literal results: calendar fields, text forms,
 * parsing, durations, grid alignment and the choice of location. The process zone is set during
 * static initialization, before the tests run, so the local and UTC readings of one instant differ
 * by exactly eight hours. Two small builders make times in either zone, and tables of cases feed
 * the parsers and formatters. Strings made from the running clock are checked only by length and
 * by a shared prefix.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "utils/TimeUtils.h"

using namespace utils;

namespace {
// a fixed local zone (8 h east, no daylight saving) so local fields are known
const bool kTz = [] {
  // A POSIX TZ offset counts hours west of Greenwich, so the minus sign puts the zone east:
  // 1970-01-01 08:00 local is Unix second 0.
  setenv("TZ", "CST-8", 1);
  tzset();
  return true;
}();

Time UTC(int64_t y, int mo, int d, int h = 0, int mi = 0, int s = 0, int32_t ns = 0) {
  return Time::FromCivil(y, mo, d, h, mi, s, ns, Location::UTC());
}
Time Loc(int64_t y, int mo, int d, int h = 0, int mi = 0, int s = 0, int32_t ns = 0) {
  return Time::FromCivil(y, mo, d, h, mi, s, ns, Location::Local());
}
}  // namespace

TEST(TimeUtils, CalendarFieldsAcrossEras) {
  EXPECT_TRUE(kTz);
  EXPECT_TRUE(Time().IsZero());
  // The zero Time is the start of year 1 in UTC, not the Unix epoch.
  EXPECT_EQ(UTC(1, 1, 1).UnixSec(), Time::kZeroUnix);
  EXPECT_TRUE(UTC(1, 1, 1).IsZero());
  EXPECT_EQ(UTC(1970, 1, 1).UnixSec(), 0);
  // 11017 days of 86400 s: 10957 up to 2000-01-01, then 31 + 29, since 2000 is a leap year
  // although it ends a century.
  EXPECT_EQ(UTC(2000, 3, 1).UnixSec(), 951868800);
  EXPECT_EQ(Loc(1970, 1, 1, 8).UnixSec(), 0);
  Civil c = Time::Unix(1709622489, 0, Location::Local()).Fields();  // 2024-03-05 07:08:09 UTC
  EXPECT_EQ(c.year, 2024);
  EXPECT_EQ(c.hour, 15);
  // Days of the year count from 1: 31 + 29 + 5 = 65, so the last day of a leap year is 366.
  EXPECT_EQ(c.yday, 65);
  EXPECT_EQ(UTC(2024, 12, 31).Fields().yday, 366);
  // Year 0 exists and comes straight after year -1, as the Add two lines on shows; it begins 366
  // days before the zero Time.
  EXPECT_EQ(UTC(0, 1, 1).UnixSec(), -62167219200);
  EXPECT_EQ(ClockBase().UnixSec(), -62167219200);
  EXPECT_EQ(UTC(-1, 12, 31, 23, 59, 59).Add(kSecond).Fields().year, 0);
  // Negative nanoseconds borrow from the seconds: this is the last nanosecond of 1969-12-31
  // 23:59:59.
  EXPECT_EQ(Time::Unix(0, -1, Location::UTC()).Fields().second, 59);
}

TEST(TimeUtils, TextForms) {
  Time t = UTC(2024, 3, 5, 7, 8, 9, 125000000);
  EXPECT_EQ(DateTimeString2(t), "2024-03-05 07:08:09");
  // The fraction is cut to milliseconds, never rounded, and loses its trailing zeros: 500 ms gives
  // .5, 129.9 ms gives .129, and 0.999999 ms gives no fraction at all.
  EXPECT_EQ(DateTimeString3(t), "2024-03-05 07:08:09.125");
  EXPECT_EQ(DateTimeString3(UTC(2024, 3, 5, 7, 8, 9, 500000000)), "2024-03-05 07:08:09.5");
  EXPECT_EQ(DateTimeString3(UTC(2024, 3, 5, 7, 8, 9, 999999)), "2024-03-05 07:08:09");
  EXPECT_EQ(DateTimeString3(UTC(2024, 3, 5, 7, 8, 9, 129900000)), "2024-03-05 07:08:09.129");
  EXPECT_EQ(DateTimeStringForShortShow(t), "0305 07:08:09");
  EXPECT_EQ(DateTimeString2(t.ToLocal()), "2024-03-05 15:08:09");
  // A zero time prints as empty text in either zone, not as a date in year 1.
  for (const Time& z : {Time(), Time().ToLocal()}) {
    EXPECT_EQ(DateTimeString2(z), "");
    EXPECT_EQ(DateTimeString3(z), "");
    EXPECT_EQ(DateTimeStringForShortShow(z), "");
  }
  EXPECT_EQ(NowString().size(), 19u);
  // The id is a six-character day part followed by six more characters; the id of today is the day
  // part alone.
  EXPECT_EQ(NowIDString().size(), 12u);
  EXPECT_EQ(TodayIDString(), NowIDString().substr(0, 6));
}

TEST(TimeUtils, ParseTimeFmtPatterns) {
  // Minute 44 lies in the quarter hour that starts at 30, hour 7 is the letter h (a stands for 0),
  // and 5 March is day 065.
  Time t = UTC(2024, 3, 5, 7, 44, 9);
  // A field stands between two equal marks, either $ or #. A name closed by the other mark, or one
  // that is not known, stays in the text as it is, and a field may occur more than once.
  struct Case {
    std::string pat, want;
  } cases[] = {
      {"$yyyy$-$mm$-$dd$_$hh$$mi$$ss$", "2024-03-05_074409"},
      {"#yyyy##doy#", "2024065"},
      {"$yy$$doy$$hc$.rtcm", "24065h.rtcm"},
      {"#HC#$HC#", "H$HC#"},
      {"$qu$|#qu#", "30|30"},
      {"$timeid$#timeid#", "074409074409"},
      {"no fields $plugid$", "no fields $plugid$"},
      {"$dd$$dd$", "0505"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTimeFmt(c.pat, t), c.want) << c.pat;
  // fields come from the time's own location, never converted
  EXPECT_EQ(ParseTimeFmt("$hh$", t), "07");
  EXPECT_EQ(ParseTimeFmt("$hh$", t.ToLocal()), "15");
  EXPECT_EQ(ParseTimeFmt("$qu$", UTC(2024, 1, 1, 0, 14)), "00");
  EXPECT_EQ(ParseTimeFmt("$hc$$HC$", UTC(2024, 1, 1, 23)), "xX");
  EXPECT_EQ(DayOfYear(UTC(2024, 1, 1)), "001");
  EXPECT_EQ(ToHourChr(UTC(2024, 1, 1, 0)), "a");
}

TEST(TimeUtils, TryStrToTimeLayouts) {
  const Location l = Location::Local();
  // No row expects this instant as a parsed value, so getting it back can only mean that the text
  // was refused.
  const Time def = UTC(1999, 9, 9);
  // A fraction may follow a dot or a comma and is cut after nine digits, so 1234567891 gives
  // 123456789 ns. A closing Z does not select UTC: the clock is read in the location passed in. A
  // bare time of day lands on 1 January of year 0, and its hour may have one digit. Outer spaces,
  // a one-digit month and days, hours or minutes out of range give the default.
  struct Case {
    std::string text;
    Time want;
  } cases[] = {
      {"2024-01-02 03:04:05", Loc(2024, 1, 2, 3, 4, 5)},
      {"2024-01-02 03:04:05.250", Loc(2024, 1, 2, 3, 4, 5, 250000000)},
      {"2024-01-02 03:04:05,1234567891", Loc(2024, 1, 2, 3, 4, 5, 123456789)},
      {"2024/01/02 03:04:05", Loc(2024, 1, 2, 3, 4, 5)},
      {"2024-01-02/03:04:05", Loc(2024, 1, 2, 3, 4, 5)},
      {"2024-01-02T03:04:05Z", Loc(2024, 1, 2, 3, 4, 5)},
      {"20240102030405", Loc(2024, 1, 2, 3, 4, 5)},
      {"2024/01/02", Loc(2024, 1, 2)},
      {"2024-01-02", Loc(2024, 1, 2)},
      {"20240102", Loc(2024, 1, 2)},
      {"12:30:15", Loc(0, 1, 1, 12, 30, 15)},
      {"12:30", Loc(0, 1, 1, 12, 30)},
      {"9:30", Loc(0, 1, 1, 9, 30)},
      {"2024-02-29", Loc(2024, 2, 29)},
      {"2024-02-30", def},
      {"2023-02-29", def},
      {" 2024-01-02", def},
      {"2024-01-02 ", def},
      {"", def},
      {"2024-1-02", def},
      {"24:00", def},
      {"2024-01-02 03:60:00", def},
      {"2024-13-01", def},
      {"garbage", def},
  };
  for (const auto& c : cases) {
    Time got = TryStrToTime(c.text, l, def);
    EXPECT_TRUE(got == c.want) << c.text << " -> " << got.String();
    // a date-time must have its date: a bare time of day gives the default
    const bool clockOnly = c.text.find(':') != std::string::npos && c.text.size() <= 8;
    // The limit of eight characters picks out the clock-only rows: 12:30:15 is exactly 8 long,
    // while the shortest row with both a date and a colon has 19.
    got = TryStrToDateTime(c.text, l, def);
    EXPECT_TRUE(got == (clockOnly ? def : c.want)) << c.text << " -> " << got.String();
  }
  // a UTC location reads the same clock as a different instant
  EXPECT_EQ(TryStrToTime("2024-01-02T03:04:05Z", Location::UTC(), def).UnixSec() -
                TryStrToTime("2024-01-02T03:04:05Z", l, def).UnixSec(),
            8 * 3600);
  EXPECT_TRUE(StrToTimeDef("05.03.2024", "DD.MM.YYYY", l, def) == Loc(2024, 3, 5));
  EXPECT_TRUE(StrToTimeDef("", "DD.MM.YYYY", l, def) == def);
}

TEST(TimeUtils, ParseDurationForms) {
  // Besides numbers with units, clock forms count as time since midnight: 0930 and 9:30 are both
  // 34200 s, and a bare 10 is ten hours. Hour 24 or 30 is out of range. Refused text gives 0,
  // which the caller cannot tell from a real 0; days are not a unit.
  struct Case {
    std::string text;
    int64_t wantNs;
  } cases[] = {
      {"90s", 90 * kSecond.ns},
      {"1.5h", 5400 * kSecond.ns},
      {"2h45m", 9900 * kSecond.ns},
      {"-30s", -30 * kSecond.ns},
      {"300ms", 300 * kMillisecond.ns},
      {"7us", 7000},
      {"7\xC2\xB5s", 7000},
      {"7\xCE\xBCs", 7000},
      {"1h1ns", kHour.ns + 1},
      {"0", 0},
      {"10", 10 * kHour.ns},
      {"12:30", 45000 * kSecond.ns},
      {"0930", 34200 * kSecond.ns},
      {"9:30", 34200 * kSecond.ns},
      {"08:00:30", 28830 * kSecond.ns},
      {"24:00", 0},
      {"30", 0},
      {"abc", 0},
      {"1d", 0},
      {".s", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDuration(c.text).ns, c.wantNs) << c.text;
}

TEST(TimeUtils, DurationAndHumanTexts) {
  // From one second up the fraction is cut, so 1.999 s gives 1s; below that it is kept, as in
  // 1.5ms. INT64_MIN has no positive counterpart in 64 bits, so its row checks that the sign is
  // handled without overflow.
  struct Case {
    Duration d;
    std::string want;
  } cases[] = {
      {Duration(0), "0s"},
      {kSecond * -90, "-1m30s"},
      {Duration(999), "999ns"},
      {Duration(1999000000), "1s"},
      {kHour * 2, "2h0m0s"},
      {kSecond * 45, "45s"},
      {kSecond * 60, "1m0s"},
      {Duration(3723900000000), "1h2m3s"},
      {Duration(1500000), "1.5ms"},
      {Duration(1500), "1.5\xC2\xB5s"},
      {Duration(INT64_MIN), "-2562047h47m16s"},
  };
  for (const auto& c : cases) EXPECT_EQ(DurationStr(c.d), c.want);
  // DurationText keeps the fraction that DurationStr cuts.
  EXPECT_EQ(DurationText(Duration(1500000000)), "1.5s");
  // Units that are zero are left out, except that a total of 0 still prints its seconds; a
  // negative count gives empty text. 90061 is 86400 + 3600 + 60 + 1, one of each unit.
  EXPECT_EQ(HumanTimeStr(0), "0秒");
  EXPECT_EQ(HumanTimeStr(59), "59秒");
  EXPECT_EQ(HumanTimeStr(86400), "1天");
  EXPECT_EQ(HumanTimeStr(90061), "1天 1时 1分 1秒");
  EXPECT_EQ(HumanTimeStr(3600), "1时");
  EXPECT_EQ(HumanTimeStr(-5), "");
  EXPECT_EQ(HumanDuration(Duration(61900000000)), "1分 1秒");
}

TEST(TimeUtils, ArithmeticAndAlignment) {
  Time t = UTC(2024, 3, 5, 12, 0, 30);
  // The time goes down to the grid and then on by the given number of intervals: 12:00:30 becomes
  // 12:00, then 12:01. A time already on the grid still moves a full interval, and an offset of 0
  // only rounds down.
  EXPECT_TRUE(FixintervalOffsetTime(t, kMinute, 1) == UTC(2024, 3, 5, 12, 1));
  EXPECT_TRUE(FixintervalOffsetTime(UTC(2024, 3, 5, 12, 1), kMinute, 1) == UTC(2024, 3, 5, 12, 2));
  EXPECT_TRUE(FixintervalOffsetTime(t, kMinute, 0) == UTC(2024, 3, 5, 12, 0));
  EXPECT_TRUE(FixintervalOffsetTime(t, kHour * 24, 1) == UTC(2024, 3, 6));
  Time lt = t.ToLocal();
  EXPECT_EQ(FixintervalOffsetTime(lt, kMinute, 1).Loc(), Location::Local());
  // an interval under a second has no grid; it must not abort
  Time sub = FixintervalOffsetTime(UTC(2024, 1, 1, 0, 0, 0, 300000000), kMillisecond * 500, 1);
  EXPECT_EQ(sub.UnixSec(), UTC(2024, 1, 1, 0, 0, 1).UnixSec());
  // A zero interval has no grid either and moves the time on by one second.
  EXPECT_EQ(FixintervalOffsetTime(t, Duration(0), 1).UnixSec(), t.UnixSec() + 1);

  EXPECT_TRUE(TimeIsUnixZero(Time()));
  // The fraction is ignored: anything within Unix second 0 counts as zero, and so does the zero
  // Time.
  EXPECT_TRUE(TimeIsUnixZero(UTC(1970, 1, 1, 0, 0, 0, 500000000)));
  EXPECT_FALSE(TimeIsUnixZero(UTC(1970, 1, 1, 0, 0, 1)));
  // Whole seconds are subtracted, not the exact span: 0.9 to 1.1 is only 0.2 s apart yet gives 1.
  // A zero time on one side gives 0.
  EXPECT_EQ(SecondOf(UTC(2024, 1, 1, 10, 0, 0, 900000000), UTC(2024, 1, 1, 10, 0, 1, 100000000)), 1);
  EXPECT_EQ(SecondOf(Time(), UTC(2024, 1, 1)), 0);
  EXPECT_EQ(BetweenTime(UTC(2024, 1, 1, 0, 0, 5), UTC(2024, 1, 1)).ns, 5 * kSecond.ns);
  EXPECT_DOUBLE_EQ(SecondBetween(UTC(2024, 1, 1, 0, 0, 5), UTC(2024, 1, 1)), 5.0);
  // For the same arguments the sign is the reverse of SecondBetween: this one is the second minus
  // the first.
  EXPECT_DOUBLE_EQ(SecondSub(UTC(2024, 1, 1, 0, 0, 5), UTC(2024, 1, 1)), -5.0);

  // This is 15:00 in UTC; the day's bounds must follow the time's own zone and keep its location.
  Time z = Time::FromCivil(2024, 3, 5, 10, 0, 0, 5, Location::Fixed("X", -5 * 3600));
  EXPECT_EQ(DateTimeString3(EndOfADay(z)), "2024-03-05 23:59:59");
  EXPECT_EQ(EndOfADay(z).Loc(), z.Loc());
  EXPECT_EQ(DateTimeString3(StartOfADay(z)), "2024-03-05 00:00:00");
  // The seconds are dropped: 10:15:59 gives 10 h 15 min.
  EXPECT_EQ(TimeInLocalToday(Loc(2024, 3, 5, 10, 15, 59)).ns, (10 * 3600 + 15 * 60) * kSecond.ns);
}

TEST(TimeUtils, LocationCopyRules) {
  Time t = UTC(2024, 3, 5, 1);
  Time fixedRef = Time::FromCivil(2020, 1, 1, 0, 0, 0, 0, Location::Fixed("F", 3600));
  // A zero reference gives Local, but one already turned local gives UTC; an ordinary reference
  // such as fixedRef passes on its own location. The instant itself stays the same, as the last
  // check shows.
  EXPECT_EQ(LocationCopy(t, Time()).Loc(), Location::Local());
  EXPECT_EQ(LocationCopy(t, Time().ToLocal()).Loc(), Location::UTC());
  EXPECT_EQ(LocationCopy(t, fixedRef).Loc(), fixedRef.Loc());
  EXPECT_EQ(LocationCopy(t, UnixEpochTime()).Loc(), Location::Local());
  EXPECT_EQ(LocationCopy(t, UTC(1970, 1, 1)).Loc(), Location::UTC());
  EXPECT_TRUE(LocationCopy(t, fixedRef).Equal(t));
}
