#include "gnss/RtcmEph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gnss/Rtcm3RawBufDecoder.h"
#include "gnss/RtcmDispatch.h"
#include "gnss_test_support.h"
#include "test_services.h"
#include "msm_frame_support.h"
#include "test_services.h"

using namespace gnss;
using namespace gnsstest;

namespace {

// a message body with fields placed at bit offsets from the message number
class Body {
 public:
  explicit Body(size_t bits) : b_((bits + 7) / 8, 0) {}
  Body& Put(int64_t pos, int n, int64_t v) {
    uint64_t u = n == 64 ? uint64_t(v) : (uint64_t(v) & ((1ull << n) - 1));
    SetBitU64(utils::MutByteSpan(b_), pos, n, u);
    return *this;
  }
  std::vector<uint8_t> Frame() const { return gnsstest::Frame(b_); }

 private:
  std::vector<uint8_t> b_;
};

double Pi(int e) { return std::ldexp(1.0, e) * EPH_PI; }

RtcmEph Decoded(uint8_t sys, const std::vector<uint8_t>& frame) {
  auto [e, pos] = DecodeRtcmEph(frame, 24);
  EXPECT_TRUE(e);
  EXPECT_GT(pos, 0);
  RtcmEph r = e ? *e : RtcmEph{};
  EXPECT_EQ(r.Sys, sys);
  return r;
}

}  // namespace

TEST(RtcmEph, GpsAccuracyIndexAndBdsTable) {
  const std::map<int, double> gps = {{0, 2.0},  {1, 2.9},  {2, 4.0},  {3, 5.7},   {4, 8.0},
                                     {5, 11.4}, {6, 16.0}, {7, 32.0}, {15, 8192.0}};
  for (auto [n, m] : gps) EXPECT_DOUBLE_EQ(UraIndexToMetres(n), m) << n;
  EXPECT_DOUBLE_EQ(BdsUraIndexToMetres(15), 8192);
  EXPECT_DOUBLE_EQ(BdsUraIndexToMetres(6), 24);
  EXPECT_DOUBLE_EQ(BdsUraIndexToMetres(99), 6144);

  // through the messages: 1019 index 7, 1042 index 15
  RtcmEph g = Decoded(SYS_GPS, Body(488).Put(0, 12, 1019).Put(12, 6, 5).Put(28, 4, 7).Frame());
  EXPECT_DOUBLE_EQ(g.Sva, 32);
  RtcmEph c = Decoded(SYS_BDS, Body(511).Put(0, 12, 1042).Put(12, 6, 9).Put(31, 4, 15).Frame());
  EXPECT_DOUBLE_EQ(c.Sva, 8192);
  EXPECT_EQ(c.MsgId, 1042);
}

TEST(RtcmEph, GpsFieldsScaledAndSigned) {
  auto f = Body(488)
               .Put(0, 12, 1019).Put(12, 6, 5).Put(18, 10, 142).Put(34, 14, -5).Put(56, 16, 21600)
               .Put(96, 22, -1000).Put(160, 32, -123456789).Put(208, 32, 0x80000000LL)
               .Put(256, 32, 2702299648LL).Put(288, 16, 21600).Put(472, 8, -3).Put(480, 6, 63)
               .Put(486, 1, 1).Put(487, 1, 1)
               .Frame();
  RtcmEph e = Decoded(SYS_GPS, f);
  EXPECT_EQ(e.Satid, 5);
  EXPECT_EQ(e.Week, 142u);
  EXPECT_DOUBLE_EQ(e.Idot, -5 * Pi(-43));
  EXPECT_DOUBLE_EQ(e.Toc, 345600);
  EXPECT_DOUBLE_EQ(e.F0, -1000 * std::ldexp(1.0, -31));
  EXPECT_DOUBLE_EQ(e.M0, -123456789 * Pi(-31));
  EXPECT_DOUBLE_EQ(e.E, 0.25);  // unsigned: the top bit is no sign
  EXPECT_DOUBLE_EQ(e.A, 2702299648.0 / 524288.0);
  EXPECT_DOUBLE_EQ(e.TGD1, -3 * std::ldexp(1.0, -31));
  EXPECT_EQ(e.Svh, 63);
  EXPECT_EQ(e.PFlag, 1);
  EXPECT_EQ(e.Fit, 1);
  EXPECT_EQ(e.startBitN, 24 + 488);
}

TEST(RtcmEph, ShortBuffers) {
  testsupport::TempCwd cwd;  // failures are dumped into log/ of the working folder
  // 1019 ending 400 bits after its start: logged failure, fields up to I0 kept
  Body full(488);
  full.Put(0, 12, 1019).Put(12, 6, 7).Put(368, 32, 1000).Put(400, 16, 77);
  std::vector<uint8_t> b = full.Frame();
  b.resize(3 + 50);
  RtcmEph e;
  e.Sys = SYS_GPS;
  EXPECT_EQ(e.Decode1019(b), -1);
  EXPECT_DOUBLE_EQ(e.I0, 1000 * Pi(-31));
  EXPECT_EQ(e.Crc, 0);
  auto [r, pos] = DecodeRtcmEph(b, 24);
  ASSERT_TRUE(r);
  EXPECT_EQ(pos, -1);

  // 1046 with 503 bits: fails before any field but the number
  std::vector<uint8_t> g = Body(503).Put(0, 12, 1046).Put(12, 6, 11).Frame();
  g.resize(3 + 62);  // 496 bits from the start, fewer than 504
  RtcmEph ge;
  ge.Sys = SYS_GAL;
  EXPECT_EQ(ge.DecodeGAL1045_1046(g), -1);
  EXPECT_EQ(ge.MsgId, 1046);
  EXPECT_EQ(ge.Satid, 0);

  // message 30 with 600 bits to the end of the buffer, CRC included
  std::vector<uint8_t> t = Body(615).Put(0, 12, 30).Put(12, 6, 20).Frame();
  t.resize(3 + 72);  // 576 bits of payload + 24 of CRC = 600 from the start
  auto [be, bpos] = DecodeRtcmEph(t, 24);
  ASSERT_TRUE(be);
  EXPECT_EQ(bpos, -1);
  EXPECT_EQ(be->Sys, SYS_BDS);
  EXPECT_EQ(be->MsgId, 0);
  EXPECT_EQ(be->Satid, 0);

  // nothing at all
  EXPECT_FALSE(DecodeRtcmEph(std::vector<uint8_t>{0xD3}, 24).first);
}

TEST(RtcmEph, BdsMessages) {
  RtcmEph a = Decoded(SYS_BDS, Body(512).Put(0, 12, 28).Put(12, 6, 3).Put(50, 5, 1).Frame());
  EXPECT_DOUBLE_EQ(a.Aode, 2048);

  // 29 and 30 with the same body differ only in the number
  Body cnav(615);
  cnav.Put(12, 6, 30).Put(18, 13, 900).Put(52, 5, -16).Put(57, 5, 3).Put(226, 33, -4294967296LL)
      .Put(334, 26, -1000).Put(594, 12, -7).Put(611, 4, 9);
  RtcmEph m29 = Decoded(SYS_BDS, Body(cnav).Put(0, 12, 29).Frame());
  RtcmEph m30 = Decoded(SYS_BDS, Body(cnav).Put(0, 12, 30).Frame());
  EXPECT_EQ(m29.SISAIoe, -16);
  EXPECT_DOUBLE_EQ(m29.M0, -4294967296.0 * Pi(-32));
  EXPECT_DOUBLE_EQ(m29.DelA, -1000 / 512.0);
  EXPECT_EQ(m29.msgver, 0);
  m29.MsgId = 30;
  EXPECT_EQ(m29.GetRinexBDFmtStr(1), m30.GetRinexBDFmtStr(1));

  // 29 layouts by payload length: 83 bytes old, 77 and 80 bytes new
  for (auto [bytes, old] : std::vector<std::pair<int, bool>>{{83, true}, {77, false}, {80, false}}) {
    Body b(size_t(bytes) * 8);
    b.Put(0, 12, 29).Put(12, 6, 14);
    auto [e, pos] = DecodeRtcmEph(b.Frame(), 24);
    ASSERT_TRUE(e) << bytes;
    EXPECT_EQ(e->msgver, old ? 1 : 0) << bytes;
    EXPECT_EQ(pos, 24 + (old ? 664 : 615)) << bytes;
  }
}

TEST(RtcmEph, GlonassFields) {
  auto f = Body(263)
               .Put(0, 12, 1020).Put(12, 6, 9).Put(18, 5, 3).Put(27, 5, 2).Put(32, 6, 50).Put(38, 1, 1)
               .Put(39, 1, 1).Put(41, 7, 0).Put(48, 1, 1).Put(49, 23, 1024).Put(72, 27, 4096)
               .Put(258, 5, 17)
               .Frame();
  RtcmEph e = Decoded(SYS_GLO, f);
  EXPECT_EQ(e.Frqsn, -4);
  EXPECT_EQ(e.TK, 2u * 3600 + 50 * 60 + 30);
  EXPECT_EQ(e.Svh, 1);
  EXPECT_DOUBLE_EQ(e.Toe, -10800);
  EXPECT_DOUBLE_EQ(e.Vel[0], -1024 * std::ldexp(1.0, -20) * 1000);
  EXPECT_DOUBLE_EQ(e.Pos[0], 4096 * std::ldexp(1.0, -11) * 1000);
  EXPECT_EQ(e.En, 17);
}

TEST(RtcmEph, WeekAndEpochCompletion) {
  struct Case {
    const char* what;
    uint8_t sys;
    uint32_t week;
    double toc;
    utils::Time ref;
    int wantWeek;
    utils::Time wantTime;
  };
  // GPS week 2048 began 2019-04-07; the ephemeris of week 1023 seen two
  // days later belongs to the week before the rollover
  const std::vector<Case> cases = {
      {"gps in cycle", SYS_GPS, 142, 345600.9, Utc(2022, 1, 1), 2190, Utc(2021, 12, 30)},
      {"gps before rollover", SYS_GPS, 1023, 518400, Utc(2019, 4, 8), 2047, Utc(2019, 4, 6)},
      {"qzss", SYS_QZS, 142, 345600, Utc(2022, 1, 1), 2190, Utc(2021, 12, 30)},
      {"galileo 12-bit week", SYS_GAL, 1166, 345600, Utc(2022, 1, 1), 2190, Utc(2021, 12, 30)},
      {"galileo before rollover", SYS_GAL, 1023, 518400, Utc(2019, 4, 8), 2047, Utc(2019, 4, 6)},
      // BDT weeks count from 2006-01-01: week 834 began 2021-12-26 00:00 BDT
      {"bds", SYS_BDS, 834, 345600, Utc(2022, 1, 1), 834, Utc(2021, 12, 30)},
  };
  for (const Case& c : cases) {
    RtcmEph e;
    e.Sys = c.sys;
    e.Week = c.week;
    e.Toc = e.Toe = c.toc;
    e.RefUtcTime = c.ref;
    e.DecodeEphTime();
    EXPECT_EQ(int(e.Week), c.wantWeek) << c.what;
    EXPECT_EQ(e.Time.UnixSec(), c.wantTime.UnixSec()) << c.what << " " << e.Time.String();
  }

  // GLONASS: two hours after GPS midnight, tk 02:50 Moscow (23:50 UTC) lies
  // on the previous day; tb 0 (Toe -10800) likewise
  RtcmEph g;
  g.Sys = SYS_GLO;
  g.TK = 2 * 3600 + 50 * 60;
  g.Toe = -10800;
  g.RefUtcTime = Utc(2021, 1, 2, 2, 0, 0);  // read as GPS time
  g.DecodeEphTime();
  EXPECT_EQ(g.TimeTof.UnixSec(), Utc(2021, 1, 1, 23, 50, 18).UnixSec()) << g.TimeTof.String();
  EXPECT_EQ(g.Time.UnixSec(), Utc(2021, 1, 1, 21, 0, 18).UnixSec()) << g.Time.String();
  EXPECT_EQ(g.Week, 0u);
  // late in the GPS day tb 0 moves a day ahead
  RtcmEph h;
  h.Sys = SYS_GLO;
  h.Toe = -10800;
  h.RefUtcTime = Utc(2021, 1, 2, 20, 0, 0);
  h.DecodeEphTime();
  EXPECT_DOUBLE_EQ(h.Toe, 86400 - 10800);

  // an unknown system leaves the record as it is
  RtcmEph u;
  u.Sys = SYS_SBS + 1;
  u.Week = 5;
  u.DecodeEphTime();
  EXPECT_EQ(u.Week, 5u);
  EXPECT_TRUE(u.Time.IsZero());

  // unset reference: the current time, the 10-bit week in a cycle begun
  RtcmEph n;
  n.Sys = SYS_GPS;
  n.Week = 0;
  n.DecodeEphTime();
  EXPECT_LT(std::abs(int(n.Week) - ToGPSTime(utils::Time()).first), 1024);
  EXPECT_LE(int(n.Week), ToGPSTime(utils::Time()).first + 1);
}

// A recording made 600 weeks ago and converted now, against the clock (no
// start time): the Galileo week is taken whole, the 10-bit GPS and QZSS
// weeks are not placed in a cycle that has not begun (the nearest one to the
// clock lies 424 weeks ahead).
TEST(RtcmEph, OldRecordingAgainstTheClock) {
  const int clockWeek = ToGPSTime(utils::Time()).first;
  const int week = clockWeek - 600;
  struct Case {
    const char* what;
    uint8_t sys;
    uint32_t field;
    bool own;
  } cases[] = {
      {"galileo", SYS_GAL, uint32_t(week - 1024), true},
      {"gps", SYS_GPS, uint32_t(week % 1024), false},
      {"qzss", SYS_QZS, uint32_t(week % 1024), false},
      // a receiver that sends the GPS week in the Galileo field
      {"gps week as galileo", SYS_GAL, uint32_t(week), false},
  };
  for (const Case& c : cases)
    for (const utils::Time& ref : {utils::Time(), utils::Time::Now().ToUTC()}) {
      RtcmEph e;
      e.Sys = c.sys;
      e.Week = c.field;
      e.Toc = 345600;
      e.RefUtcTime = ref;
      e.DecodeEphTime();
      EXPECT_EQ(int(e.Week), week) << c.what;
      EXPECT_EQ(e.OwnDate, c.own) << c.what;
      EXPECT_EQ(e.Time.UnixSec(), Gpst2Time(week, 345600).UnixSec()) << c.what;
    }
}

// GPS week 2010 began 2018-07-15 00:00 GPS. An ephemeris sent in the last
// minutes of week 2009 carries that week and its toc and toe at the new
// week's start; one sent just after the turn carries week 2010 and keeps
// the old week's toc. Each time lies within half a week of the time the
// message came with, and the week written is toe's, for every system that
// sends weeks (BDS in BDT, 14 s behind GPS time); a mid-week one stays.
TEST(RtcmEph, TimesAtTheWeeksTurnLieNearTheirMessage) {
  const utils::Time bdsWeek654 = BdsT0().Add(utils::kSecond * (654 * WEEK_SECS));
  struct Case {
    const char* what;
    uint8_t sys;
    uint32_t field;  // the week as sent
    double toc;
    utils::Time came;
    utils::Time wantTime;
    int wantWeek;
    const char* epoch;  // of the RINEX 3 record
  } cases[] = {
      {"gps before the turn", SYS_GPS, 2009 % 1024, 0, Gpst2Time(2009, 604300), Gpst2Time(2010, 0), 2010,
       "G05 2018 07 15 00 00 00"},
      {"qzss before the turn", SYS_QZS, 2009 % 1024, 0, Gpst2Time(2009, 604300), Gpst2Time(2010, 0), 2010,
       "J05 2018 07 15 00 00 00"},
      {"galileo after the turn", SYS_GAL, 2010 - 1024, 604200, Gpst2Time(2010, 100), Gpst2Time(2009, 604200), 2009,
       "E05 2018 07 14 23 50 00"},
      {"bds before the turn", SYS_BDS, 653, 0, Gpst2Time(2009, 604300), bdsWeek654, 654, "C05 2018 07 15 00 00 00"},
      {"bds after the turn", SYS_BDS, 654, 604200, Gpst2Time(2010, 100), bdsWeek654.Add(utils::kSecond * -600), 653,
       "C05 2018 07 14 23 50 00"},
      {"gps mid-week", SYS_GPS, 2009 % 1024, 345600, Gpst2Time(2009, 343800), Gpst2Time(2009, 345600), 2009,
       "G05 2018 07 12 00 00 00"},
  };
  for (const Case& c : cases) {
    RtcmEph e;
    e.Sys = c.sys;
    e.MsgId = c.sys == SYS_GPS ? 1019 : c.sys == SYS_QZS ? 1044 : c.sys == SYS_GAL ? 1046 : 1042;
    e.Satid = 5;
    e.Week = c.field;
    e.Toc = e.Toe = c.toc;
    e.RefUtcTime = c.came;
    e.DecodeEphTime();
    EXPECT_EQ(e.Time.UnixSec(), c.wantTime.UnixSec()) << c.what << ": " << e.Time.String();
    EXPECT_EQ(int(e.Week), c.wantWeek) << c.what;
    EXPECT_EQ(e.GetRinexStr().substr(0, 23), c.epoch) << c.what;
  }
}

// 1020 with its date: NT (day 1078 of the interval 7, 2020-2023: 2022-12-13)
// and N4 flagged by the additional-data bit, tk 12:00 and tb 12:30 Moscow
// time. The date holds against a reference four years later; without the
// flag the reference's day is taken as before.
TEST(RtcmEph, GlonassDateFromTheMessage) {
  auto frame = [](int flag) {
    return Body(360)
        .Put(0, 12, 1020).Put(12, 6, 5).Put(18, 5, 8).Put(27, 5, 12).Put(41, 7, 50)
        .Put(268, 11, 1078).Put(279, 2, 1).Put(281, 1, flag).Put(325, 5, 7)
        .Frame();
  };
  const utils::Time ref = Utc(2026, 12, 29, 2, 0, 0);
  RtcmEph e = Decoded(SYS_GLO, frame(1));
  EXPECT_EQ(e.NT, 1078);
  EXPECT_EQ(e.N4, 7);
  e.RefUtcTime = ref;
  e.DecodeEphTime();
  EXPECT_TRUE(e.OwnDate);
  EXPECT_EQ(e.Time.UnixSec(), Utc(2022, 12, 13, 9, 30, 18).UnixSec()) << e.Time.String();
  EXPECT_EQ(e.TimeTof.UnixSec(), Utc(2022, 12, 13, 9, 0, 18).UnixSec()) << e.TimeTof.String();
  EXPECT_EQ(e.GetRinexStr().substr(0, 23), "R05 2022 12 13 09 30 00");

  RtcmEph u = Decoded(SYS_GLO, frame(0));
  EXPECT_EQ(u.N4, 0);
  u.RefUtcTime = ref;
  u.DecodeEphTime();
  EXPECT_FALSE(u.OwnDate);
  EXPECT_EQ(u.GetRinexStr().substr(0, 23), "R05 2026 12 29 09 30 00");
  // the short form of 263 bits carries no date
  RtcmEph s = Decoded(SYS_GLO, Body(263).Put(0, 12, 1020).Put(12, 6, 5).Frame());
  EXPECT_EQ(s.NT, 0);
  EXPECT_EQ(s.N4, 0);
}

// NT is the day of tk: a tb across midnight from tk lies in the next or the
// last Moscow day, within half a day of tk, as a cut of the recording after
// the turn dates it.
TEST(RtcmEph, GlonassTbAcrossMidnightFromTk) {
  struct Case {
    const char* what;
    int tkH, tkM, tk30, tb;  // tk 's hours, minutes, 30 s; tb in 15 min
    utils::Time want;
  };
  const Case cases[] = {
      {"tk 23:59:30, tb 00:00: the next day", 23, 59, 1, 0, Utc(2022, 12, 13, 21, 0, 18)},
      {"tk 00:00:30, tb 23:45: the last day", 0, 0, 1, 95, Utc(2022, 12, 12, 20, 45, 18)},
      {"tk 12:00:00, tb 12:30: its day", 12, 0, 0, 50, Utc(2022, 12, 13, 9, 30, 18)},
  };
  for (const Case& c : cases) {
    const auto frame = Body(360)
                           .Put(0, 12, 1020)
                           .Put(12, 6, 5)
                           .Put(18, 5, 8)
                           .Put(27, 5, c.tkH)
                           .Put(32, 6, c.tkM)
                           .Put(38, 1, c.tk30)
                           .Put(41, 7, c.tb)
                           .Put(268, 11, 1078)
                           .Put(279, 2, 1)
                           .Put(281, 1, 1)
                           .Put(325, 5, 7)
                           .Frame();
    RtcmEph e = Decoded(SYS_GLO, frame);
    e.RefUtcTime = Utc(2026, 12, 29, 2, 0, 0);
    e.DecodeEphTime();
    EXPECT_TRUE(e.OwnDate) << c.what;
    EXPECT_EQ(e.Time.UnixSec(), c.want.UnixSec()) << c.what << ": " << e.Time.String();
  }
}

TEST(RtcmEph, RepeatKeyAndNewer) {
  RtcmEph e;
  e.Sys = SYS_GPS;
  e.MsgId = 1019;
  e.Satid = 5;
  e.Week = 2190;
  e.Toe = 345600;
  EXPECT_EQ(e.MakeUUID(), "1019-G05-2190-345600");
  e.Toe = 7.5;
  EXPECT_EQ(e.MakeUUID(), "1019-G05-2190-7.5");
  RtcmEph g;
  g.Sys = SYS_GLO;
  g.MsgId = 1020;
  g.Satid = 3;
  g.Toe = 900;
  EXPECT_EQ(g.MakeUUID(), "1020-R03-0-900");

  RtcmEph b = e;
  b.Satid = 6;
  EXPECT_EQ(e.CompareLatest(b), 0);
  b = e;
  b.Sys = SYS_GAL;
  EXPECT_EQ(e.CompareLatest(b), 0);
}

// Week and Toe decide together, across the roll of each system's broadcast
// week and the GLONASS day.
TEST(RtcmEph, NewerByWeekAndToe) {
  struct Case {
    uint8_t sys;
    uint32_t week, otherWeek;
    double toe, otherToe;
    int want;  // of this.CompareLatest(other)
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {SYS_GPS, 2190, 2190, 100, 200, 2},    // the same week, later Toe
      {SYS_GPS, 2190, 2190, 200, 100, 1},    //
      {SYS_GPS, 2190, 2190, 200, 200, 1},    // the same record
      {SYS_GPS, 2190, 2189, 100, 200, 1},    // a greater Toe of the week before is older
      {SYS_GPS, 2189, 2190, 200, 100, 2},    // a smaller Toe of the week after is newer
      {SYS_GPS, 1023, 0, 604784, 0, 2},      // broadcast weeks across the 10-bit roll
      {SYS_GPS, 0, 1023, 0, 604784, 1},      //
      {SYS_GPS, 2047, 2048, 604784, 0, 2},   // completed weeks across the roll
      {SYS_QZS, 1023, 0, 590400, 7200, 2},   //
      {SYS_GAL, 4095, 0, 603600, 0, 2},      // 12-bit Galileo week
      {SYS_GAL, 1300, 1299, 0, 600000, 1},   //
      {SYS_BDS, 8191, 0, 604792, 0, 2},      // 13-bit BDS week
      {SYS_BDS, 1023, 1024, 604792, 0, 2},   // not a roll for BDS
      {SYS_GLO, 0, 0, 85500, 900, 2},        // the first Toe of the next day
      {SYS_GLO, 0, 0, 900, 85500, 1},        //
      {SYS_GLO, 0, 0, 40500, 42300, 2},      //
      {SYS_GPS, 2190, 2190, 100, nan, 1},    // a Toe that is not a number
      {SYS_GPS, 2190, 2191, nan, 100, 1},    //
  };
  for (const Case& c : cases) {
    RtcmEph a, b;
    a.Sys = b.Sys = c.sys;
    a.Satid = b.Satid = 7;
    a.Week = c.week, b.Week = c.otherWeek;
    a.Toe = c.toe, b.Toe = c.otherToe;
    EXPECT_EQ(a.CompareLatest(b), c.want) << int(c.sys) << " " << c.week << "/" << c.toe << " vs " << c.otherWeek
                                          << "/" << c.otherToe;
  }
}

TEST(RtcmEph, RinexRecords) {
  RtcmEph g;
  g.Sys = SYS_GPS;
  g.Satid = 5;
  g.Time = Utc(2021, 1, 2, 4);
  g.F0 = -1.5e-4;
  std::string t = g.GetRinexStr();
  std::istringstream in(t);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "G05 2021 01 02 04 00 00-1.500000000000E-04 0.000000000000E+00 0.000000000000E+00");
  EXPECT_EQ(lines[7], "     0.000000000000E+00 4.000000000000E+00");  // Fit 0 prints 4
  EXPECT_EQ(lines[5].substr(23, 19), " 1.000000000000E+00");        // L2 codes: always 1
  g.Fit = 1;
  EXPECT_NE(g.GetRinexStr().find("     0.000000000000E+00 1.000000000000E+00\n"), std::string::npos);

  RtcmEph bad = g;
  bad.Satid = 45;
  EXPECT_EQ(bad.GetRinexStr(), "");
  bad = g;
  bad.Sys = SYS_SBS;
  EXPECT_EQ(bad.GetRinexStr(), "");
  RtcmEph unset;
  unset.Sys = SYS_GPS;
  unset.Satid = 1;
  EXPECT_EQ(unset.GetRinexStr().substr(0, 23), "G01 0001 01 01 00 00 00");

  RtcmEph e;
  e.Sys = SYS_GAL;
  e.Satid = 11;
  e.MsgId = 1046;
  e.TGD1 = 1e-9;
  e.TGD2 = 2e-9;
  std::string gal = e.GetRinexStr();
  EXPECT_NE(gal.find(" 5.170000000000E+02"), std::string::npos);
  EXPECT_NE(gal.find(" 1.000000000000E-09 2.000000000000E-09\n"), std::string::npos);
  e.MsgId = 1045;
  gal = e.GetRinexStr();
  EXPECT_NE(gal.find(" 2.580000000000E+02"), std::string::npos);
  EXPECT_NE(gal.find(" 1.000000000000E-09 0.000000000000E+00\n"), std::string::npos);

  RtcmEph r;
  r.Sys = SYS_GLO;
  r.Satid = 9;
  r.Time = Utc(2021, 1, 2, 0, 0, 18);
  EXPECT_EQ(r.GetRinexStr().substr(0, 23), "R09 2021 01 02 00 00 00");
  const std::string glo = r.GetRinexStr();
  EXPECT_EQ(std::count(glo.begin(), glo.end(), '\n'), 4);

  // old-layout 29: kind 1, then 3 (Isc_3), then 2 (Isc_1)
  RtcmEph c;
  c.Sys = SYS_BDS;
  c.Satid = 30;
  c.MsgId = 29;
  c.msgver = 1;
  const std::string one = c.GetRinexStr();
  EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 8);
  c.Isc_3 = 3e-9;
  c.Isc_1 = 1e-9;
  c.Isc_2 = 2e-9;
  std::string three = c.GetRinexStr();
  ASSERT_EQ(three, c.GetRinexBDFmtStr(1) + c.GetRinexBDFmtStr(3) + c.GetRinexBDFmtStr(2));
  EXPECT_NE(c.GetRinexBDFmtStr(3).find(" 2.000000000000E-09\n"), std::string::npos);  // Isc_2 in line 7
  EXPECT_NE(c.GetRinexBDFmtStr(3).find(" 3.000000000000E-09\n"), std::string::npos);  // Isc_3 in line 6

  // the accuracy word
  RtcmEph w;
  w.Sys = SYS_BDS;
  w.Satid = 20;
  w.MsgId = 30;
  w.SISMA = 15;
  EXPECT_NE(w.GetRinexStr().find("     2.013265920000E+09"), std::string::npos);
  w.SISMA = 0;
  w.SISAIoe = -16;
  EXPECT_NE(w.GetRinexStr().find("     6.710886400000E+07"), std::string::npos);
}

// Every GPS and Galileo ephemeris of a real correction stream agrees with the
// RINEX navigation file of the same stream published beside it.
TEST(RtcmEph, RealStreamAgreesWithPublishedNavigation) {
  const std::string dir = testsupport::SharedData("rtcm/captures/");
  REQUIRE_SHARED_DATA(dir + "idd2023229c.rtc", dir + "OBE42023229c.nav");
  std::ifstream rtc(dir + "idd2023229c.rtc", std::ios::binary), nav(dir + "OBE42023229c.nav");
  // navigation records by "sat yyyy mm dd hh mm ss": the 29 values
  std::map<std::string, std::vector<double>> ref;
  std::vector<std::pair<std::string, std::vector<double>>> records;
  std::string line, key;
  bool inHeader = true;
  while (std::getline(nav, line)) {
    if (inHeader) {
      inHeader = line.find("END OF HEADER") == std::string::npos;
      continue;
    }
    auto num = [](std::string s) {
      for (char& ch : s)
        if (ch == 'D') ch = 'E';
      return std::stod(s);
    };
    if (line[0] != ' ') {
      key = line.substr(0, 23);
      records.push_back({key, {}});
      for (int i = 0; i < 3; ++i) records.back().second.push_back(num(line.substr(23 + 19 * size_t(i), 19)));
    } else {
      for (size_t p = 4; p + 19 <= line.size(); p += 19) records.back().second.push_back(num(line.substr(p, 19)));
    }
  }
  // Galileo epochs come twice, told apart by their data sources (I/NAV, F/NAV)
  auto keyOf = [](const std::string& epoch, const std::vector<double>& v) {
    return epoch[0] == 'E' && v.size() > 20 ? epoch + utils::Sprintf("|%d", int(v[20])) : epoch;
  };
  for (auto& [k, v] : records) ref[keyOf(k, v)] = v;
  std::string raw((std::istreambuf_iterator<char>(rtc)), {});
  Rtcm3RawBufDecoder framer;
  int compared = 0, galileo = 0;
  framer.OnRtcmBuf = [&](utils::ByteSpan f) {
    auto [e, pos] = DecodeRtcmEph(f, 24);
    if (!e || pos < 0 || (e->Sys != SYS_GPS && e->Sys != SYS_GAL)) return;
    e->RefUtcTime = Utc(2023, 8, 17, 12);
    e->DecodeEphTime();
    std::string text = e->GetRinexStr();
    std::vector<double> got;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
      for (size_t p = l[0] == ' ' ? 4 : 23; p + 19 <= l.size(); p += 19) got.push_back(std::stod(l.substr(p, 19)));
    auto it = ref.find(keyOf(text.substr(0, 23), got));
    if (it == ref.end()) return;
    // the same issue of data: the published file holds one record per epoch
    if (got.size() < 4 || it->second.size() < 4 || got[3] != it->second[3]) return;
    ++compared;
    galileo += e->Sys == SYS_GAL;
    size_t n = std::min(got.size(), it->second.size());
    for (size_t i = 0; i < n; ++i) {
      // transmission time and fit interval are the writer's own choice; for
      // Galileo also SISA (here the index as broadcast)
      if (i == 27 || i == 28) continue;
      if (e->Sys == SYS_GAL && i == 23) continue;
      EXPECT_NEAR(got[i], it->second[i], 1e-11 * std::abs(it->second[i]) + 1e-25)
          << text.substr(0, 23) << " value " << i;
    }
  };
  framer.InputBuf(utils::ByteSpan(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
  EXPECT_GT(compared, 10);
  EXPECT_GT(galileo, 5);
}

// Every ephemeris of the shared captures, of every system they carry, as this
// library decodes it: GPS, GLONASS, Galileo and BDS field by field against
// the table of the engine's decoder (tests/data/capture_ephemerides.txt,
// made and checked by the engine's own test of the same frames); QZSS, which
// the engine does not decode, against the orbit it must describe.
TEST(RtcmEph, SharedCapturesAgreeWithTheEngineDecoder) {
  const std::string qzssFiles[] = {"captures/rtcm3.2.log", "captures/go-gnss-rtcm-frames/1044_frame.bin",
                                   "captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3"};
  for (const auto& f : qzssFiles) REQUIRE_SHARED_DATA(testsupport::SharedData("rtcm/" + f));
  auto num = [](double v) { return utils::Sprintf("%.17g", v); };
  // the row layout of the engine's table
  auto row = [&](const std::string& file, const RtcmEph& e) {
    std::vector<double> v;
    if (e.Sys == SYS_GLO) {
      v = {double(e.Iode), double(e.Frqsn), double(e.Svh)};
      for (const auto* a : {&e.Pos, &e.Vel, &e.Acc}) v.insert(v.end(), a->begin(), a->end());
      v.push_back(e.Taun);
      v.push_back(e.Gamn);
    } else {
      const double iode = e.Sys == SYS_GAL ? e.IODnav : e.Sys == SYS_BDS ? e.Aode : e.Iode;
      v = {double(e.Week % 1024), e.Toe, e.Toc, iode, e.F0, e.F1, e.F2, e.Crs, e.Del_n0, e.M0, e.Cuc, e.E, e.Cus,
           e.A, e.Cic, e.OMG0, e.Cis, e.I0, e.Crc, e.OmgSmall, e.OMG_Dot, e.Idot, e.TGD1};
    }
    std::vector<std::string> out = {file, std::to_string(e.MsgId), e.GetPrnStrCode()};
    for (double x : v) out.push_back(num(x));
    return out;
  };
  auto words = [](const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    return w;
  };
  std::ifstream tin(PROJECT_SOURCE_ROOT "/tests/data/capture_ephemerides.txt");
  ASSERT_TRUE(tin);
  std::map<std::string, std::vector<std::string>> table;  // by file, message, satellite and the times
  std::vector<std::string> files;                          // the captures it was made of
  auto key = [](const std::vector<std::string>& w) {
    std::string k;
    for (size_t i = 0; i < 7 && i < w.size(); ++i) k += (i ? " " : "") + w[i];
    return k;
  };
  for (std::string l; std::getline(tin, l);) {
    if (l.rfind("# file ", 0) == 0) files.push_back(l.substr(7));
    else if (!l.empty()) table[key(words(l))] = words(l);
  }
  ASSERT_GT(table.size(), 100u);
  ASSERT_GE(files.size(), 5u);
  for (const auto& f : files) REQUIRE_SHARED_DATA(testsupport::SharedData("rtcm/" + f));

  std::map<std::string, std::vector<std::string>> ours;
  std::set<std::string> systems;
  std::vector<RtcmEph> qzss;
  auto decodeFile = [&](const std::string& f, const std::function<void(RtcmEph&)>& take) {
    std::ifstream in(testsupport::SharedData("rtcm/" + f), std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), {});
    Rtcm3RawBufDecoder framer;
    framer.OnRtcmBuf = [&](utils::ByteSpan frame) {
      auto [e, pos] = DecodeRtcmEph(frame, 24);
      if (e && pos > 0) take(*e);
    };
    framer.InputBuf(utils::ByteSpan(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
  };
  for (const auto& f : files)
    decodeFile(f, [&](RtcmEph& e) {
      if (e.Sys == SYS_QZS || e.Sys == SYS_SBS) return;
      auto w = row(f, e);
      systems.insert(w[2].substr(0, 1));
      ours[key(w)] = w;
    });
  EXPECT_EQ(systems, (std::set<std::string>{"C", "E", "G", "R"}));
  // this framer also finds the frames behind a damaged one whose length hid
  // them from the engine's framer: a few more records, not fewer
  int compared = 0, extra = 0;
  for (const auto& [k, w] : ours) {
    auto it = table.find(k);
    if (it == table.end()) {
      ++extra;
      continue;
    }
    ASSERT_EQ(w.size(), it->second.size()) << k;
    ++compared;
    for (size_t i = 3; i < w.size(); ++i) {
      const double a = std::stod(w[i]), b = std::stod(it->second[i]);
      EXPECT_NEAR(a, b, 1e-12 * std::abs(b) + 1e-30) << k << " value " << i;
    }
  }
  for (const auto& [k, w] : table)
    if (!ours.count(k)) ADD_FAILURE() << "the engine decodes what this library does not: " << k;
  EXPECT_EQ(compared, int(table.size()));
  EXPECT_LT(extra * 20, compared) << extra << " records beyond the engine's";
  std::printf("%d records agree with the engine's decoder, %d more found behind damaged frames\n", compared, extra);

  // QZSS: a quasi-zenith or geostationary orbit (semi-major axis near
  // 42164 km, small eccentricity, times on the 16 s grid)
  for (const auto& f : qzssFiles)
    decodeFile(f, [&](RtcmEph& e) {
      if (e.Sys == SYS_QZS) qzss.push_back(e);
    });
  ASSERT_GE(qzss.size(), 3u);
  for (const RtcmEph& e : qzss) {
    SCOPED_TRACE(e.GetPrnStrCode() + " toe " + num(e.Toe));
    EXPECT_FALSE(e.CheckSatIdInvalid());
    EXPECT_NEAR(e.A * e.A, 42164e3, 200e3);
    EXPECT_LT(e.E, 0.1);
    EXPECT_LT(e.I0, 0.8);
    EXPECT_LT(std::abs(e.F0), 1e-3);
    EXPECT_EQ(std::fmod(e.Toe, 16.0), 0.0);
    EXPECT_LT(e.Toe, 604800.0);
    const std::string rinex = e.GetRinexStr();
    EXPECT_EQ(std::count(rinex.begin(), rinex.end(), '\n'), 8);
  }
}

TEST(RtcmDispatch, IonosphereMessages) {
  // 34: Ai0 1.0, Ai1 all ones, SF3 set
  auto m34 = DecodeRtcmPack(Body(56).Put(0, 12, 34).Put(12, 11, 4).Put(23, 11, -1).Put(50, 1, 1).Frame(), 24);
  ASSERT_TRUE(m34);
  auto g = m34->As<IgmasGalileoIonos>();
  ASSERT_TRUE(g);
  EXPECT_EQ(m34->TypeId, 3);
  EXPECT_EQ(m34->Sys, SYS_GAL);
  EXPECT_EQ(g->MsgId, 34);
  EXPECT_DOUBLE_EQ(g->Ai0, 1.0);
  EXPECT_DOUBLE_EQ(g->Ai1, -0.00390625);
  EXPECT_EQ(g->SF3, 1);
  EXPECT_EQ(g->SF1 + g->SF2 + g->SF4 + g->SF5, 0);
  EXPECT_EQ(m34->RawBuf.size(), 3u + 7 + 3);

  auto m32 = DecodeRtcmPack(Body(88).Put(0, 12, 32).Put(12, 10, 8).Put(46, 8, 0x08).Frame(), 24);
  ASSERT_TRUE(m32 && m32->As<Gnss32Bds>());
  EXPECT_DOUBLE_EQ(m32->As<Gnss32Bds>()->BDS_Alpha1, 1.0);
  EXPECT_DOUBLE_EQ(m32->As<Gnss32Bds>()->BDS_Alpha5, -1.0);

  Body ff(80);
  ff.Put(0, 12, 31);
  for (int i = 0; i < 8; ++i) ff.Put(12 + 8 * i, 8, 0xFF);
  auto m31 = DecodeRtcmPack(ff.Frame(), 24);
  ASSERT_TRUE(m31 && m31->As<Gnss31Bds>());
  const Gnss31Bds& k = *m31->As<Gnss31Bds>();
  EXPECT_EQ(std::vector<double>({k.BDS_Alpha0, k.BDS_Alpha1, k.BDS_Alpha2, k.BDS_Alpha3, k.BDS_Beta0, k.BDS_Beta1,
                                 k.BDS_Beta2, k.BDS_Beta3}),
            std::vector<double>({-std::ldexp(1.0, -30), -std::ldexp(1.0, -27), -std::ldexp(1.0, -24),
                                 -std::ldexp(1.0, -24), -2048, -16384, -65536, -65536}));
  EXPECT_EQ(m31->Sys, SYS_BDS);

  ff.Put(0, 12, 33);
  auto m33 = DecodeRtcmPack(ff.Frame(), 24);
  ASSERT_TRUE(m33 && m33->As<IgmasIonos>());
  EXPECT_EQ(m33->As<IgmasIonos>()->MsgId, 33);
  EXPECT_EQ(m33->Sys, SYS_GPS);
  EXPECT_DOUBLE_EQ(m33->As<IgmasIonos>()->Beta3, -65536);

  // cut short: the guard takes the failure, nothing comes back
  std::vector<uint8_t> cut = ff.Frame();
  cut.resize(6);
  EXPECT_FALSE(DecodeRtcmPack(cut, 24));
}

TEST(RtcmDispatch, StationMessagesAndOthers) {
  EXPECT_FALSE(DecodeRtcmPack(Body(488).Put(0, 12, 1019).Frame(), 24));
  auto st = DecodeRtcmPack(Body(168).Put(0, 12, 1006).Put(12, 12, 2003).Frame(), 24);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->TypeId, 5);
  EXPECT_EQ(st->MsgId, 1006);
  EXPECT_EQ(st->Sys, 0);
  EXPECT_TRUE(st->RawBuf.empty());
  ASSERT_TRUE(st->As<GnssStation>());
  EXPECT_EQ(st->As<GnssStation>()->StationId, 2003);
  auto ant = DecodeRtcmPack(Body(80).Put(0, 12, 1033).Put(12, 12, 7).Frame(), 24);
  ASSERT_TRUE(ant && ant->As<Gnss1033Rec>());
  EXPECT_EQ(ant->TypeId, 9);
}

TEST(RtcmDispatch, ObservationMessages) {
  MsmFields f;
  f.kind = 4;
  f.msgId = 1104;
  f.sats = {3};
  f.sigs = {2};
  f.cells = {1};
  f.roughMs = {70};
  f.roughMod = {100};
  f.exInfo = {0};
  f.rate = {0};
  f.pr = {10};
  f.ph = {20};
  f.lock = {1};
  f.half = {0};
  f.cnr = {40};
  auto [m, r] = DecodeRtcmMsm(MsmFrame(f), 24);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Sys, SYS_SBS);
  EXPECT_EQ(m->Header->Sys, SYS_SBS);
  EXPECT_EQ(m->MsmType, 4);
  EXPECT_GE(r, 0);

  auto nrtk = DecodeRtcmMsm(Body(100).Put(0, 12, 1014).Frame(), 24);
  EXPECT_FALSE(nrtk.first);
  EXPECT_EQ(nrtk.second, 24);
  EXPECT_FALSE(DecodeRtcmMsm(Body(100).Put(0, 12, 1073).Frame(), 24).first);

  f.kind = 7;
  f.msgId = 1077;
  std::vector<uint8_t> cut = MsmFrame(f);
  cut.resize(3 + 22);  // the header and a little more
  auto [c, cr] = DecodeRtcmMsm(cut, 24);
  EXPECT_LT(cr, 1);
}
