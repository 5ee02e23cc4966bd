/*
 * Checks the cron parser and its search for the next run time, against fixed reference times so
 * that the wall clock plays no part. Parsing takes a reference time because * is replaced by a
 * value at that moment, and GetNextTime then searches from a second time. Field order is seconds,
 * minutes, hours, day of month, month, day of week and year, and trailing fields may be left out.
 * Parse errors are compared by their exact text.
 */
#include "utils/CronExp.h"

#include <gtest/gtest.h>

using namespace utils;

namespace {
// UTC has no daylight-saving jumps, so the expected times follow by plain arithmetic.
Time L(int y, int mo, int d, int h, int mi, int s) { return Time::FromCivil(y, mo, d, h, mi, s, 0, Location::UTC()); }
std::string Txt(const Time& t) { return DateTimeString2(t); }
}  // namespace

TEST(CronExpTest, NextTimesOfTheExamples) {
  // Given a start that already matches, GetNextTime returns it: 0,1,2 at second 1 stays there. Day
  // 31 skips short months, so from 31 October 23:00 it lands on 31 December. A range that runs
  // backwards acts as its first value, 7, and a single 70 carries into the next minute as
  // 10:01:10.
  struct Case { const char* exp; Time ref; Time at; const char* want; } cases[] = {
      {"0 30 2", L(2024, 3, 5, 10, 0, 0), L(2024, 3, 5, 10, 0, 0), "2024-03-06 02:30:00"},
      {"0 30 2", L(2024, 3, 5, 1, 0, 0), L(2024, 3, 5, 1, 0, 0), "2024-03-05 02:30:00"},
      {"5 * * * * ?", L(2024, 3, 5, 10, 7, 30), L(2024, 3, 5, 10, 7, 30), "2024-03-05 10:08:05"},
      // "*" takes the value at parse time: */10 parsed at :07 (+1 s) is 8/10
      {"*/10", L(2024, 3, 5, 10, 0, 8), L(2024, 3, 5, 10, 0, 9), "2024-03-05 10:00:18"},
      {"*/10", L(2024, 3, 5, 10, 0, 8), L(2024, 3, 5, 10, 0, 59), "2024-03-05 10:01:08"},
      {"0 0 * 1", L(2024, 3, 5, 14, 20, 0), L(2024, 3, 5, 14, 20, 0), "2024-04-01 14:00:00"},
      {"0 0 12 1,15", L(2024, 3, 20, 13, 0, 0), L(2024, 3, 20, 13, 0, 0), "2024-04-01 12:00:00"},
      {"0 0 12 1,15", L(2024, 3, 2, 11, 0, 0), L(2024, 3, 2, 11, 0, 0), "2024-03-15 12:00:00"},
      {"0 0 0 31", L(2023, 2, 10, 5, 0, 0), L(2023, 2, 10, 5, 0, 0), "2023-03-31 00:00:00"},
      {"0 0 0 29", L(2023, 2, 10, 5, 0, 0), L(2023, 2, 10, 5, 0, 0), "2023-03-29 00:00:00"},
      {"0 0 0 29", L(2024, 2, 10, 5, 0, 0), L(2024, 2, 10, 5, 0, 0), "2024-02-29 00:00:00"},
      {"0 0 0 31", L(2024, 10, 9, 23, 0, 0), L(2024, 10, 9, 23, 0, 0), "2024-10-31 00:00:00"},
      {"0 0 0 31", L(2024, 10, 31, 23, 0, 0), L(2024, 10, 31, 23, 0, 0), "2024-12-31 00:00:00"},
      {"7-3", L(2024, 3, 5, 10, 0, 0), L(2024, 3, 5, 10, 0, 2), "2024-03-05 10:00:07"},
      {"7-3", L(2024, 3, 5, 10, 0, 0), L(2024, 3, 5, 10, 0, 9), "2024-03-05 10:01:07"},
      {"70", L(2024, 3, 5, 10, 0, 0), L(2024, 3, 5, 10, 0, 0), "2024-03-05 10:01:10"},
      {"0-59 10-20", L(2024, 3, 5, 10, 25, 33), L(2024, 3, 5, 10, 25, 33), "2024-03-05 11:10:33"},
      {"0,1,2", L(2024, 3, 5, 10, 0, 0), L(2024, 3, 5, 10, 0, 1), "2024-03-05 10:00:01"},
      {"0,1,2", L(2024, 3, 5, 10, 0, 0), L(2024, 3, 5, 10, 0, 3), "2024-03-05 10:01:00"},
      {"", L(2024, 3, 5, 10, 0, 0), L(2024, 3, 5, 10, 0, 3), "2024-03-05 10:00:03"},
  };
  for (auto& c : cases) {
    CronExp e;
    ASSERT_FALSE(e.ParseTextEx(c.exp, c.ref)) << c.exp;
    EXPECT_EQ(Txt(e.GetNextTime(c.at)), c.want) << c.exp << " at " << Txt(c.at);
  }
  // A time with a fraction starts at the next whole second.
  CronExp e;
  ASSERT_FALSE(e.ParseTextEx("0,1,2", L(2024, 3, 5, 10, 0, 0)));
  EXPECT_EQ(Txt(e.GetNextTime(L(2024, 3, 5, 10, 0, 0).Add(kMillisecond * 1250))), "2024-03-05 10:00:02");
  // The zero time asks the clock.
  e.Clock = [] { return L(2024, 3, 5, 10, 0, 0); };
  // The clock reads 10:00:00, yet the answer is 10:00:01: without a given time the search starts
  // one second later.
  EXPECT_EQ(Txt(e.GetNextTime(Time()).ToUTC()), "2024-03-05 10:00:01");
}

TEST(CronExpTest, ParseErrorsAndFields) {
  // A field may use one form only, so 1-5/2 and 1,3-5 are refused, and the message quotes the
  // whole field.
  struct Case { const char* field; const char* err; } cases[] = {
      {"1-70", "exp parse boundary(0..59) err[1-70]"},
      {"a-5", "exp parse boundary err[a-5]"},
      {"x", "exp parse val err[x]"},
      {"1,b,3", "exp parse elem err[1,b,3]"},
      {"1-5/2", "exp parse boundary err[1-5/2]"},
      {"1,3-5", "exp parse boundary err[1,3-5]"},
      {"5/0", "exp parse start/interval err[5/0]"},
      {"5/x", "exp parse start/interval err[5/x]"},
      {"5/70", "exp parse boundary(0..59) err[5/70]"},
      {"-5", "exp parse boundary err[-5]"},
  };
  for (auto& c : cases) {
    CronExpItem it;
    EXPECT_EQ(ParseExpItem(it, c.field, 0, 59, kSecond).Msg(), c.err) << c.field;
  }
  CronExpItem list;
  ASSERT_FALSE(ParseExpItem(list, " 9 ,3,5", 0, 59, kSecond));
  // Blanks around the numbers are dropped and the list is sorted.
  EXPECT_EQ(list.Vals, std::vector<int64_t>({3, 5, 9}));
  EXPECT_EQ(list.NextValFunc, CronRule::List);

  CronExp e;
  ASSERT_FALSE(e.ParseTextEx("0  0 1 15 * 3 2025 extra", L(2024, 3, 5, 10, 0, 0)));
  EXPECT_EQ(e.dayofmonth, "15");
  // The month was written as * and takes March from the reference time; the eighth word is
  // ignored.
  EXPECT_EQ(e.month, "3");
  EXPECT_EQ(e.dayofweek, "3");
  EXPECT_EQ(e.year, "2025");
  EXPECT_EQ(e.hours.NextValFunc, CronRule::Single);
  // Fields after an error stay unparsed, earlier ones keep their rules.
  CronExp bad;
  EXPECT_TRUE(bad.ParseTextEx("5 x 3", L(2024, 3, 5, 10, 0, 0)));
  EXPECT_EQ(bad.seconds.NextValFunc, CronRule::Single);
  EXPECT_EQ(bad.hours.NextValFunc, CronRule::Any);

  struct IntCase { const char* s; bool ok; int64_t v; } ints[] = {
      {"12", true, 12}, {"", false, 0}, {"+1", false, 0}, {" 1", false, 0}, {"2147483647", true, 2147483647},
      {"2147483648", false, 0}, {"1a", false, 0}};
  for (auto& c : ints) {
    auto [v, ok] = CronExpGetIntVal(c.s);
    EXPECT_EQ(ok, c.ok) << c.s;
    // The number is only checked on success, as a failed parse promises none.
    if (ok) {
      EXPECT_EQ(v, c.v);
    }
  }
}
