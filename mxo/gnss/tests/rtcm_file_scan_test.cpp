// The read of a whole recording before it is converted: frames refused for
// their CRC counted once, a last frame cut short found, and the date of an
// undated recording taken so that its last epoch lies before the clock.
#include "gnss/RtcmFileScan.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "gnss_test_support.h"
#include "gnss/RtcmTime.h"
#include "msm_frame_support.h"
#include "sv_stream_frames.h"
#include "test_services.h"

using namespace gnss;

namespace {

std::vector<uint8_t> GpsMsm(uint32_t tow) {
  gnsstest::MsmFields f;
  f.kind = 4;
  f.msgId = 1074;
  f.epoch = tow;
  f.sats = {5};
  f.sigs = {2};
  f.cells = {1};
  f.roughMs = {70};
  f.roughMod = {0};
  f.pr = {100};
  f.ph = {200};
  f.lock = {9};
  f.half = {0};
  f.cnr = {40};
  return gnsstest::MsmFrame(f);
}

// 1013 with no message list: modified Julian day, UTC seconds of day, leap seconds
std::vector<uint8_t> SystemParameters(int mjd, int sod, int leap) {
  std::vector<uint8_t> body(9, 0);
  utils::SetBitU64(body, 0, 12, 1013);
  utils::SetBitU64(body, 24, 16, uint64_t(mjd));
  utils::SetBitU64(body, 40, 17, uint64_t(sod));
  utils::SetBitU64(body, 62, 8, uint64_t(leap));
  return gnsstest::Frame(body);
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& f) { to.insert(to.end(), f.begin(), f.end()); }

// the modified Julian day of the clock's UTC date
int TodayMjd() { return int(utils::Time::Now().UnixSec() / 86400) + 40587; }

RtcmFileScan Scan(const std::vector<uint8_t>& bytes) {
  testsupport::TempDir dir;
  const std::string p = dir.str() + "/s.rtcm3";
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return ScanRtcmFile(p);
}

TEST(RtcmFileScan, RefusedAndCutFrames) {
  const auto a = GpsMsm(1000), b = GpsMsm(2000), c = GpsMsm(3000);
  std::vector<uint8_t> bytes(a);
  auto bad = b;
  bad[8] ^= 0x40;  // one bit of the payload
  bytes.insert(bytes.end(), bad.begin(), bad.end());
  bytes.insert(bytes.end(), c.begin(), c.end());
  // the last frame cut short
  bytes.insert(bytes.end(), a.begin(), a.begin() + 9);
  const RtcmFileScan s = Scan(bytes);
  EXPECT_EQ(s.frames, 2);
  EXPECT_EQ(s.badCrc, 1);
  EXPECT_EQ(s.obsMsgs, 2);
  EXPECT_EQ(s.cutAt, int64_t(a.size() + bad.size() + c.size()));
  EXPECT_EQ(s.cutHeld, 9u);
  EXPECT_EQ(s.firstTow, 1000u);
  EXPECT_EQ(s.spanMs, 2000);

  const RtcmFileScan whole = Scan(a);
  EXPECT_EQ(whole.badCrc, 0);
  EXPECT_EQ(whole.cutAt, -1);
  EXPECT_TRUE(Scan({}).err.Msg().empty());
  EXPECT_FALSE(ScanRtcmFile("/no/such/file.rtcm3").err.Msg().empty());
}

// A recording of the last minute of the week, whose time of week lies an
// hour after the clock's: without an ephemeris it is of last week (the
// nearest week would put it in the future), and a recording that ends just
// before the clock's time of week is of this week.
TEST(RtcmFileScan, UndatedRecordingEndsBeforeTheClock) {
  const Time now = GetNowGPST();
  const int64_t nowMs = int64_t(DecodeGpsTime(now).second * 1000);
  // ms of the last epoch after the clock's time of week
  for (int64_t lastFromNow : {int64_t(3600000), int64_t(-60000), int64_t(302400000 - 5000)}) {
    const int64_t last = ((nowMs + lastFromNow) % 604800000 + 604800000) % 604800000;
    const int64_t first = (last - 10000 + 604800000) % 604800000;
    std::vector<uint8_t> bytes = GpsMsm(uint32_t(first));
    const auto end = GpsMsm(uint32_t(last));
    bytes.insert(bytes.end(), end.begin(), end.end());
    bool byClock = false;
    const Time ref = Scan(bytes).RefTime(&byClock);
    EXPECT_TRUE(byClock);
    const Time lastTime = ref.Add(utils::kMillisecond * 10000);
    EXPECT_FALSE(lastTime.After(GetNowGPST())) << lastFromNow;
    // a week before the clock's time of week, or as much before it as said
    const double before = lastFromNow > 0 ? 604800.0 - double(lastFromNow) / 1000 : -double(lastFromNow) / 1000;
    EXPECT_NEAR(now.Sub(lastTime).Seconds(), before, 2.0) << lastFromNow;
  }
}

// Without an ephemeris a 1013 dates the recording: its day (UTC, with its
// leap seconds), taken to the first epoch whether it comes before the
// epochs or after some of them; a 1013 whose seconds of day run past the day
// dates nothing. 2018-07-12 is modified Julian day 58311, a Thursday; the
// epochs run from 23:59:50 GPS across midnight.
TEST(RtcmFileScan, SystemParametersGiveTheDay) {
  const uint32_t first = 4 * 86400000 + 86390000;  // Thursday 23:59:50
  const Time want = TOW2TimeEx(2009, first);
  struct Case {
    const char* name;
    int mjd, sod, leap, at;  // at: epochs before the 1013
    bool dated;
    int wantLeap;
  } cases[] = {
      {"before the epochs", 58311, 86380, 18, 0, true, 18},
      {"after ten seconds, past midnight", 58312, 5, 18, 3, true, 18},
      {"leap seconds not told", 58311, 86380, 0, 1, true, -1},
      {"a second past the day", 58311, 86400, 18, 0, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 4; ++i) {
      if (i == c.at) {
        const auto p = SystemParameters(c.mjd, c.sod, c.leap);
        bytes.insert(bytes.end(), p.begin(), p.end());
      }
      const auto m = GpsMsm((first + uint32_t(i) * 5000) % 604800000);
      bytes.insert(bytes.end(), m.begin(), m.end());
    }
    bool byClock = true;
    const RtcmFileScan s = Scan(bytes);
    const Time ref = s.RefTime(&byClock);
    EXPECT_EQ(byClock, !c.dated);
    EXPECT_EQ(s.paramLeap, c.wantLeap);
    if (c.dated) {
      EXPECT_TRUE(ref.Equal(want)) << ref.String();
    }
  }
}

// An ephemeris carries the week it was sent in, and its toe may lie in the
// next week (sent in the last minutes of a week) or the last one (sent just
// after the turn): the recording's first epoch is dated by the week sent and
// the time of week the ephemeris came at, also when the ephemeris comes
// before any epoch. GPS week 2010 began 2018-07-15 00:00 GPS.
TEST(RtcmFileScan, EphemerisAtTheWeeksTurnDatesItsWeek) {
  struct Case {
    const char* name;
    std::vector<uint8_t> eph;
    std::vector<uint32_t> tows;  // epochs, ms of week
    size_t after;                // epochs before the ephemeris
    Time want;
  } cases[] = {
      {"gps toe of the next week", svframes::Eph1019(2009 % 1024, 0), {604290000, 604300000, 604310000}, 2,
       TOW2TimeEx(2009, 604290000)},
      {"gps before any epoch", svframes::Eph1019(2009 % 1024, 0), {604300000, 604310000}, 0,
       TOW2TimeEx(2009, 604300000)},
      {"galileo toe of the last week", svframes::Eph1045(2010 - 1024, 604200), {90000, 100000, 110000}, 2,
       TOW2TimeEx(2010, 90000)},
      {"bds toe of the next week", svframes::Eph1042(2009 - 1356, 0), {604290000, 604300000, 604310000}, 2,
       TOW2TimeEx(2009, 604290000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < c.tows.size(); ++i) {
      if (i == c.after) Append(bytes, c.eph);
      Append(bytes, GpsMsm(c.tows[i]));
    }
    bool byClock = true;
    const Time ref = Scan(bytes).RefTime(&byClock);
    EXPECT_FALSE(byClock);
    EXPECT_TRUE(ref.Equal(c.want)) << ref.String();
  }
}

// A 1013 of 2018-07-12 whose leap seconds are 17 where the table has 18:
// it dates the recording with the table's, and the run names it once
// however often the stream sends it; a 1013 that does not tell them (0) is
// not named.
TEST(RtcmFileScan, A1013AgainstTheLeapSecondTable) {
  const uint32_t first = 4 * 86400000 + 43200000;  // Thursday 12:00:00 GPS
  for (int said : {17, 0}) {
    SCOPED_TRACE(said);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 3; ++i) {
      Append(bytes, SystemParameters(58311, 43200 - 18 + 5 * i, said));
      Append(bytes, GpsMsm(first + uint32_t(i) * 5000));
    }
    const RtcmFileScan s = Scan(bytes);
    EXPECT_TRUE(s.RefTime().Equal(TOW2TimeEx(2009, first))) << s.RefTime().String();
    const std::string w = ScanWarnings(s, "x: ", "f");
    const std::string line =
        "x: warning: a 1013 of \"f\" says GPS-UTC is 17 s where the leap-second table has 18 s on 2018-07-12: the "
        "table's value is taken\n";
    EXPECT_EQ(w, said == 17 ? line : "");
  }
}

// A 1013 dated after the clock's next day dates nothing and is named once;
// one of the next day still dates (a station ahead of UTC midnight). The
// dates are built from the clock.
TEST(RtcmFileScan, A1013AfterTheClocksNextDayIsNoDate) {
  for (int ahead : {5, 1}) {
    SCOPED_TRACE(ahead);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 2; ++i) {
      Append(bytes, SystemParameters(TodayMjd() + ahead, 3600 + i, 18));
      Append(bytes, GpsMsm(3600000 + uint32_t(i) * 1000));
    }
    bool byClock = false;
    const RtcmFileScan s = Scan(bytes);
    (void)s.RefTime(&byClock);
    EXPECT_EQ(byClock, ahead > 1);
    const std::string w = ScanWarnings(s, "x: ", "f");
    const std::string said = "after the clock's next day: not taken as its date\n";
    if (ahead > 1) {
      ASSERT_NE(w.find(said), std::string::npos) << w;
      EXPECT_EQ(w.find(said, w.find(said) + 1), std::string::npos) << w;
      EXPECT_EQ(w.rfind("x: warning: a 1013 of \"f\" dates it ", 0), 0u) << w;
    } else {
      EXPECT_EQ(w, "");
    }
  }
}

// With the clock injected: the day after the next is the first that dates
// nothing, and after the table's end (2026-06-28) a 1013's leap seconds
// count for GLONASS, while on a date the table covers they do not.
TEST(RtcmFileScan, A1013NearTheClockAndAfterTheTable) {
  const auto clock = [] { return utils::Time::FromCivil(2026, 9, 10, 12, 0, 0, 0, utils::Location::UTC()); };
  const int mjd = 61293;  // 2026-09-10
  struct Case {
    int mjd, leap;
    bool dated;
    int glo;
  } cases[] = {{mjd + 2, 18, false, -1}, {mjd + 1, 19, true, 19}, {mjd - 70, 19, true, 19}, {mjd - 90, 19, true, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mjd);
    std::vector<uint8_t> bytes = SystemParameters(c.mjd, 3600, c.leap);
    Append(bytes, GpsMsm(3600000));
    testsupport::TempDir dir;
    const std::string p = dir.str() + "/s.rtcm3";
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const RtcmFileScan s = ScanRtcmFile(p, clock);
    EXPECT_EQ(!s.paramTime.IsZero(), c.dated);
    EXPECT_EQ(s.futureParam.IsZero(), c.dated);
    EXPECT_EQ(s.GloLeapSecs(), c.glo);
  }
}

}  // namespace
