#include "gnss/RtcmMsmHeader.h"

#include <gtest/gtest.h>

#include <vector>

#include "gnss/GnssSVEpoch.h"
#include "gnss/RtcmTime.h"
#include "msm_frame_support.h"

using namespace gnss;
using namespace gnsstest;

namespace {

MsmFields HeaderFields(int msgId, uint32_t epoch) {
  MsmFields f;
  f.msgId = msgId;
  f.sta = 4095;
  f.epoch = epoch;
  f.sync = 1;
  f.iods = 5;
  f.reserved = 0x55;
  f.clk = 2;
  f.ext = 1;
  f.smooth = 1;
  f.smint = 6;
  f.sats = {2, 9, 64};
  f.sigs = {2, 9};
  f.cells = {1, 0, 1, 1, 0, 1};
  return f;
}

std::vector<uint8_t> Body(const MsmFields& f) { return MsmBody(f); }

}  // namespace

TEST(RtcmMsmHeader, DecodesEveryField) {
  auto body = Body(HeaderFields(1077, 123456789));
  RtcmMsmHeader h;
  h.Sys = SYS_GPS;
  auto [end, err] = h.DecodeEx(body, 0);
  ASSERT_FALSE(err);
  EXPECT_EQ(end, 169 + 6);
  EXPECT_EQ(h.MsgId, 1077);
  EXPECT_EQ(h.StaId, 4095);
  EXPECT_EQ(h.TOW, 123456789u);
  EXPECT_EQ(h.Sync, 1);
  EXPECT_EQ(h.IODS, 5);
  EXPECT_EQ(h.TimeS, 0x55);
  EXPECT_EQ(h.ClkStr, 2);
  EXPECT_EQ(h.ClkExt, 1);
  EXPECT_EQ(h.Smooth, 1);
  EXPECT_EQ(h.SmoothInterval, 6);
  ASSERT_EQ(h.SatN, 3);
  EXPECT_EQ(h.Sats[0], 2);
  EXPECT_EQ(h.Sats[2], 64);
  EXPECT_EQ(h.Sats[3], 0);
  ASSERT_EQ(h.SigN, 2);
  EXPECT_EQ(h.Sigs[1], 9);
  EXPECT_EQ(h.CellN, 4);
  EXPECT_EQ(h.CellMask[1], 0);
  EXPECT_EQ(h.CellMask[5], 1);
  EXPECT_EQ(h.ExtractSignMask(), 0x40800000u);
  EXPECT_EQ(h.Decode(body), 175);

  const std::string s = h.String();
  EXPECT_EQ(s,
            "msgid:1077, satid:4095, sys:GPS\r\n"
            "tow:123456789, dow:0, tod:0\r\n"
            "Sync:1, IODS:5, TimeS:85, ClkStr:2, ClkEx:1\r\n"
            "Smooth:1, SmoothInterval:6, satN:3, SigN:2, CellN 4, signs:1C(02) 2P(09)\r\n");
}

TEST(RtcmMsmHeader, EncodeReproducesTheDecodedBits) {
  // GLONASS time of day with the top bit of its 27-bit field set
  const uint32_t gloEpoch = (3u << 27) | 80000000u;
  struct Case {
    uint8_t sys;
    int msgId;
    uint32_t epoch;
  };
  for (Case c : {Case{SYS_GPS, 1074, 518400000}, Case{SYS_BDS, 1127, 604799999}, Case{SYS_GLO, 1087, gloEpoch},
                 Case{SYS_BDS, 1124, 5000}}) {
    SCOPED_TRACE(c.msgId);
    auto body = Body(HeaderFields(c.msgId, c.epoch));
    RtcmMsmHeader h;
    h.Sys = c.sys;
    auto [end, err] = h.DecodeEx(body, 0);
    ASSERT_FALSE(err);
    std::vector<uint8_t> out(body.size() + 4, 0);
    EXPECT_EQ(h.Encode(out, 0), end);
    out.resize(body.size());
    EXPECT_EQ(out, body);
  }
  RtcmMsmHeader g;
  g.Sys = SYS_GLO;
  auto body = Body(HeaderFields(1087, gloEpoch));
  g.DecodeEx(body, 0);
  EXPECT_EQ(g.DOW, 3);
  EXPECT_EQ(g.TOD, 80000000);

  // a BDS time in the first 14 s of the GPS week lies at the end of the previous BDS week
  RtcmMsmHeader early;
  early.Sys = SYS_BDS;
  early.TOW = 5000;
  std::vector<uint8_t> eb(30, 0);
  ASSERT_EQ(early.Encode(eb, 0), 169);
  EXPECT_EQ(utils::GetBitU64(eb, 24, 30), 604791000u);

  // too many cells cannot be written
  RtcmMsmHeader big;
  big.SatN = 9;
  big.SigN = 8;
  std::vector<uint8_t> buf(64, 0);
  EXPECT_EQ(big.Encode(buf, 0), -1);
}

TEST(RtcmMsmHeader, EpochTimes) {
  const Time ref = Gpst2Time(2100, 604700.0);
  struct Case {
    const char* name;
    uint8_t sys;
    uint32_t epoch;  // the 30-bit field
    Time ref;
    Time want;
  };
  const Case cases[] = {
      {"GPS", SYS_GPS, 345600123, ref, TOW2TimeEx(2100, 345600123)},
      // BDS runs 14 s behind: the last ms of a BDS week is 13.999 s into the next GPS week
      {"BDS week end", SYS_BDS, 604799999, ref, TOW2TimeEx(2101, 13999)},
      // GLONASS Sunday 00:00 Moscow time is Saturday 21:00:18 GPS
      {"GLO day 0", SYS_GLO, 0, Gpst2Time(2100, 100), Gpst2Time(2099, 594018)},
      {"GLO day 7", SYS_GLO, 7u << 27, Gpst2Time(2100, 100), Gpst2Time(2099, 594018)},
      {"GLO Monday noon", SYS_GLO, (1u << 27) | 43200000u, Gpst2Time(2100, 100000), Gpst2Time(2100, 86400 + 32418)},
      // no day, a reference a minute into the week: the Moscow evening 3 h
      // before it, on the Saturday of the week before, not the Sunday after
      {"GLO day 7 across Sunday 00:00", SYS_GLO, (7u << 27) | 86000000u, Gpst2Time(2100, 60),
       Gpst2Time(2099, 6 * 86400 + 86000 - 10800 + 18)},
      {"GLO day 7 across Sunday 00:00, reference at it", SYS_GLO, (7u << 27) | 82800000u, Gpst2Time(2100, 0),
       Gpst2Time(2099, 6 * 86400 + 82800 - 10800 + 18)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MsmFields f = HeaderFields(1074, c.epoch);
    RtcmMsmHeader h;
    h.Sys = c.sys;
    ASSERT_FALSE(h.DecodeEx(Body(f), 0).second);
    auto [w, sow] = ToGPSTime(h.DecodeTime(c.ref));
    auto [ww, wsow] = ToGPSTime(c.want);
    EXPECT_EQ(w, ww);
    EXPECT_NEAR(sow, wsow, 1e-6);
  }
  // BDS time runs 14 s behind: its last 14 s of a week lie in the next GPS
  // week, and a BDS time before the week's start may come negative
  RtcmMsmHeader b;
  b.Sys = SYS_BDS;
  b.DecodeEx(Body(HeaderFields(1124, 604799999)), 0);
  EXPECT_EQ(b.TOW, 13999u);
  b.DecodeEx(Body(HeaderFields(1124, (1u << 30) - 14000 + 2000)), 0);
  EXPECT_EQ(b.TOW, 2000u);

  // GLONASS with the leap seconds a stream's 1013 tells, not those of the date
  RtcmMsmHeader g;
  g.Sys = SYS_GLO;
  ASSERT_FALSE(g.DecodeEx(Body(HeaderFields(1084, (1u << 27) | 43200000u)), 0).second);
  EXPECT_NEAR(g.DecodeTime(Gpst2Time(2100, 100000), 17).Sub(g.DecodeTime(Gpst2Time(2100, 100000))).Seconds(), -1.0,
              1e-9);

  // a zero reference takes the current GPS week
  RtcmMsmHeader now;
  now.Sys = SYS_GPS;
  auto [wk, sow] = ToGPSTime(GetNowGPST());
  now.TOW = uint32_t(sow * 1000);
  auto [w2, s2] = ToGPSTime(now.DecodeTime(Time()));
  EXPECT_EQ(w2, wk);
  EXPECT_NEAR(s2, sow, 0.002);
}

// A stream that never dates itself, dated by the clock: one rule for the
// writers' epochs (MSM header, SV epoch) and the recordings' scan. An epoch
// of a time of week hours after the clock's is of the week before (not of
// the future); one up to the lead after it is the clock's own (a live
// stream whose clock runs ahead). Checked against the clock read around
// each case, not against a date.
TEST(RtcmMsmHeader, AZeroReferenceDatesByTheClocksRule) {
  constexpr int64_t kWeekMs = int64_t(WEEK_SECS) * 1000;
  struct Case {
    int64_t fromNowMs;  // the epoch's time of week after the clock's
    bool lastWeek;
  };
  const Case cases[] = {{2 * 3600000, true},
                        {kWeekMs / 2 - 60000, true},
                        {kClockLeadMs / 2, false},
                        {-3600000, false},
                        {-(kWeekMs / 2 - 60000), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fromNowMs);
    const Time now = GetNowGPST();
    const uint32_t tow =
        uint32_t(((int64_t(DecodeGpsTime(now).second * 1000) + c.fromNowMs) % kWeekMs + kWeekMs) % kWeekMs);
    const double want = double(c.fromNowMs) / 1000 - (c.lastWeek ? double(WEEK_SECS) : 0.0);
    RtcmMsmHeader h;
    h.Sys = SYS_GPS;
    h.TOW = tow;
    EXPECT_NEAR(h.DecodeTime(Time()).Sub(now).Seconds(), want, 2.0);
    GnssSVEpoch e;
    e.TOW = tow;
    EXPECT_NEAR(e.DecodeTime(Time()).Sub(now).Seconds(), want, 2.0);
    EXPECT_NEAR(ClockDatedEpoch(tow, 0, now).Sub(now).Seconds(), want, 0.002);
    // a recording's first epoch the span before its last
    EXPECT_NEAR(ClockDatedEpoch(uint32_t((int64_t(tow) + kWeekMs - 600000) % kWeekMs), 600000, now).Sub(now).Seconds(),
                want - 600, 0.002);
  }
}

TEST(RtcmMsmHeader, CellLimitAndShortBuffers) {
  for (int nsat : {8, 9}) {
    SCOPED_TRACE(nsat);
    MsmFields f = HeaderFields(1074, 0);
    f.sats.clear();
    for (int s = 1; s <= nsat; ++s) f.sats.push_back(s);
    f.sigs = {1, 2, 3, 4, 5, 6, 7, 8};
    f.cells.assign(size_t(nsat) * 8, 1);
    RtcmMsmHeader h;
    h.Sys = SYS_GPS;
    auto [end, err] = h.DecodeEx(Body(f), 0);
    if (nsat == 8) {
      EXPECT_FALSE(err);
      EXPECT_EQ(end, 169 + 64);
      EXPECT_EQ(h.CellN, 64);
    } else {
      EXPECT_EQ(end, -1);
      EXPECT_EQ(err.Msg(), "[1074] number of GNSS Cell Mask(DF396) greater than 64, nsat=9, nsig=8");
      EXPECT_EQ(h.SatN, 9);
      EXPECT_EQ(h.SigN, 8);
      EXPECT_EQ(h.Sats[8], 9);
      EXPECT_EQ(h.CellN, 0);
      EXPECT_EQ(h.Decode(Body(f)), -1);
    }
  }
  auto body = Body(HeaderFields(1074, 1));
  body.resize(20);  // ends inside the signal mask
  RtcmMsmHeader h;
  h.Sys = SYS_GPS;
  auto [end, err] = h.DecodeEx(body, 0);
  EXPECT_EQ(end, -1);
  EXPECT_TRUE(err);
}
