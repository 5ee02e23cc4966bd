/*
 * Tests message assembly, both range decoders and the loss-of-lock rule on records built here byte
 * by byte. RangeRec and CmpRec lay out one record each, Body puts the count in front, and Message
 * from the fixture header makes a whole message where framing is tested. The builders mirror the
 * decoders' offsets and scales, so a layout change must be made on both sides. Collected keeps
 * what the callback receives, so that expectations can address records by position.
 */
#include "gnss/novatel/NovAtelOem4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "gnss/GnssTypes.h"
#include "oem4_fixture_support.h"

using namespace novatel;
using namespace gnss;
using namespace oem4fix;

namespace {

// The counterpart of the decoder's LeBits; it also clears bits, so a field can be written over an
// earlier value.
void PutBits(std::vector<uint8_t>& b, int pos, int n, uint64_t v) {
  for (int i = 0; i < n; ++i) {
    int q = pos + i;
    if (v >> i & 1u) b[size_t(q >> 3)] |= uint8_t(1u << (q & 7));
    else b[size_t(q >> 3)] &= uint8_t(~(1u << (q & 7)));
  }
}

// sys is the code inside the status word, not a SYS_ constant: 1 is GLONASS, 3 Galileo and 4 BDS.
uint32_t Status(int sys, int sigType, bool phaseLock = true, bool codeLock = true, bool half = false) {
  return (phaseLock ? 1u << 10 : 0) | (codeLock ? 1u << 12 : 0) | (uint32_t(sys) << 16) | (uint32_t(sigType) << 21) |
         (half ? 1u << 28 : 0);
}

// Bytes 12 to 15 and 24 to 27 stay zero, as the decoder does not read them. prn is the number as
// sent, before any system offset is removed.
std::vector<uint8_t> RangeRec(int prn, double psr, double adr, float dop, float cno, float lock, uint32_t status) {
  std::vector<uint8_t> r(44, 0);
  Put(r, 0, uint64_t(prn), 2);
  PutD(r, 4, psr);
  PutD(r, 16, adr);
  PutF(r, 28, dop);
  PutF(r, 32, cno);
  PutF(r, 36, lock);
  Put(r, 40, status, 4);
  return r;
}

std::vector<uint8_t> Body(const std::vector<std::vector<uint8_t>>& recs) {
  std::vector<uint8_t> b(4, 0);
  Put(b, 0, recs.size(), 4);
  for (auto& r : recs) b.insert(b.end(), r.begin(), r.end());
  return b;
}

std::vector<uint8_t> CmpRec(int prn, double psr, double adrCycles, double dopHz, int cno, double lockS,
                            uint32_t status) {
  std::vector<uint8_t> r(24, 0);
  PutBits(r, 0, 32, status);
  // The masks cut a negative value to its two's complement field: 28 bits for the Doppler here, 32
  // for the phase below.
  PutBits(r, 32, 28, uint64_t(int64_t(std::llround(dopHz * 256))) & 0xFFFFFFF);
  PutBits(r, 60, 36, uint64_t(std::llround(psr * 128)));
  PutBits(r, 96, 32, uint64_t(int64_t(std::llround(adrCycles * 256))) & 0xFFFFFFFFu);
  PutBits(r, 136, 8, uint64_t(prn));
  PutBits(r, 144, 21, uint64_t(std::llround(lockS * 32)));
  // Five bits with an offset of 20, so cno has to lie in 20 to 51.
  PutBits(r, 165, 5, uint64_t(cno - 20));
  return r;
}

// every signal handed to the callback, with its error text
struct Collected {
  std::vector<WObsSignal> sigs;
  std::vector<std::string> errs;
  // The lambda holds this, so the Collected object must outlive it. Returning true keeps decoding
  // going past failed records, and signals are copied because the decoder reuses one object.
  ObsCallback Callback() {
    return [this](uint32_t, WObsSignal& s, const utils::Error& e) {
      sigs.push_back(s);
      errs.push_back(e ? e.Msg() : "");
      return true;
    };
  }
};

}  // namespace

TEST(NovAtelOem4, FramesCrcAndHeader) {
  auto body = Body({RangeRec(5, 2.2e7, -1.1e8, -100.5f, 45.0f, 10.0f, Status(0, 0))});
  auto msg = Message(kMsgRangeB, 2190, 345600000, body);
  NovAtelOem4Decoder d;
  std::vector<std::pair<uint16_t, size_t>> got;
  d.OnPackage = [&](uint16_t id, utils::ByteSpan m) { got.push_back({id, m.size()}); };
  // 0x00 fails at the first sync byte and 0x13 at the second, after which the real message has to
  // be found.
  std::vector<uint8_t> stream = {0x00, 0xAA, 0x13};  // noise and a false start
  stream.insert(stream.end(), msg.begin(), msg.end());
  d.InputBuf(stream);
  ASSERT_EQ(got.size(), 1u);
  // The 32 extra bytes are the 28-byte header and the 4-byte CRC.
  EXPECT_EQ(got[0], std::make_pair(kMsgRangeB, body.size() + 32));
  // This works after InputBuf because the cache is not cleared until another byte arrives.
  EXPECT_TRUE(d.CheckCrc());
  d.DecodeHead();
  EXPECT_EQ(d.GetWeek(), 2190);
  EXPECT_EQ(d.GetTow(), 345600000u);
  EXPECT_EQ(d.BodyBuf().size(), body.size());
  EXPECT_EQ(d.GetGPSTime().UnixSec(), Gpst2Time(2190, 345600).UnixSec());

  // a flipped body byte is delivered, and the CRC says so
  msg[40] ^= 0x01;
  NovAtelOem4Decoder e;
  int n = 0;
  e.OnPackage = [&](uint16_t, utils::ByteSpan) { ++n; };
  e.InputBuf(msg);
  EXPECT_EQ(n, 1);
  // The cache still holds the refused message here only as long as no later 0xAA in it restarts
  // the search and clears the cache.
  EXPECT_FALSE(e.CheckCrc());
  EXPECT_NE(e.CRC().first, e.CRC().second);

  // a body length of 10241 stops at byte 10
  std::vector<uint8_t> big(28, 0);
  big[0] = 0xAA, big[1] = 0x44, big[2] = 0x12;
  Put(big, 8, 10241, 2);
  NovAtelOem4Decoder f;
  int r = 0;
  // The tenth byte completes the length field, and 10241 is one above the limit, so the last call
  // returns -1.
  for (int i = 0; i < 10; ++i) r = f.InputByte(big[size_t(i)]);
  EXPECT_EQ(r, -1);
}

TEST(NovAtelOem4, RangeBRecords) {
  NovAtelRangeB rb;
  Collected got;
  auto& sigs = got.sigs;
  auto& errs = got.errs;
  auto cb = got.Callback();
  // The records cover a good GLONASS signal, a GLONASS number that maps to 0, a GPS signal without
  // phase lock, and a QZSS signal whose number is valid but whose type is not mapped.
  auto body = Body({RangeRec(38, 2.1e7, -1.2e8, 500.25f, 42.5f, 3.5f, Status(1, 0)),
                    RangeRec(37, 2.1e7, -1.2e8, 1.0f, 40.0f, 1.0f, Status(1, 0)),
                    RangeRec(12, 2.3e7, 7.5e7, -2.0f, 48.0f, 100.0f, Status(0, 9, false, true)),
                    RangeRec(193, 2.3e7, 1.0, 1.0f, 40.0f, 1.0f, Status(5, 0))});
  // Two records fail, yet the call succeeds: record errors reach only the callback, so four
  // signals are still collected.
  ASSERT_FALSE(rb.DecodeBuf(2190, 1000, body, nullptr, cb));
  ASSERT_EQ(sigs.size(), 4u);
  EXPECT_EQ(sigs[0].NaviSys, SYS_GLO);
  EXPECT_EQ(sigs[0].SatId, 1);
  EXPECT_EQ(sigs[0].SigId, 2);
  EXPECT_DOUBLE_EQ(sigs[0].PsV, 2.1e7);
  EXPECT_DOUBLE_EQ(sigs[0].PhV, 1.2e8);
  EXPECT_FLOAT_EQ(float(sigs[0].Doppler), 500.25f);
  EXPECT_EQ(sigs[0].LkT, 3500);
  EXPECT_EQ(errs[1], "错误的卫星号[0]");
  // no phase lock: phase and Doppler 0, the pseudorange stays
  EXPECT_EQ(sigs[2].SigId, 10);
  EXPECT_EQ(sigs[2].PhV, 0);
  EXPECT_EQ(sigs[2].Doppler, 0);
  EXPECT_DOUBLE_EQ(sigs[2].PsV, 2.3e7);
  EXPECT_EQ(errs[3], "错误的信号类型:4:0");  // QZSS has no mapping

  // a damaged lock time beyond any range reads as none (found by fuzzing)
  WObsSignal huge;
  // 1.7e38 s is finite but far above the 9.0e15 ms limit, so the cast is skipped.
  ASSERT_FALSE(rb.DecodeObs(2190, 1000, RangeRec(5, 2e7, 1e8, 1, 40, 1.7e38f, Status(0, 0)), nullptr, huge));
  EXPECT_EQ(huge.LkT, 0);

  // Two records of 44 bytes and the count need 92 bytes, and 80 are given.
  std::vector<uint8_t> shortBody(80, 0);
  Put(shortBody, 0, 2, 4);
  auto err = rb.DecodeBuf(2190, 1000, shortBody, nullptr, cb);
  EXPECT_EQ(err.Msg(), "oem4 rangeB length error: len=80 nobs=2");
}

TEST(NovAtelOem4, LossOfLockFromLockTimes) {
  struct Case {
    const char* what;
    uint32_t tow1, tow2;
    float lock1, lock2;
    bool half2;
    uint8_t lli;
  };
  // Times are in ms and locks in s. A loss needs the elapsed time to reach the lock growth plus 50
  // ms: growth by half gives 1000 >= 550, and a restart gives 1000 >= -4750. In the half-cycle
  // case the times agree, so only the changed bit can set LLI.
  const std::vector<Case> cases = {
      {"grew with the time", 1000, 2000, 5.0f, 6.0f, false, 0},
      {"grew by half", 1000, 2000, 5.0f, 5.5f, false, 1},
      {"restarted", 1000, 2000, 5.0f, 0.2f, false, 1},
      {"half-cycle flag changed", 1000, 2000, 5.0f, 6.0f, true, 1},
      // 1 s before the end of the week, then 2000 ms into the next: 3000 ms
      {"week roll", 604799000, 2000, 5.0f, 8.0f, false, 0},
  };
  for (const Case& c : cases) {
    // A fresh history for each case makes its first record the first one seen for that signal.
    GnssWObsTransVarCollect vars;
    NovAtelRangeB rb;
    WObsSignal s;
    ASSERT_FALSE(rb.DecodeObs(2190, c.tow1, RangeRec(7, 2e7, 1e8, 1, 40, c.lock1, Status(0, 0)), &vars, s));
    EXPECT_EQ(s.LLI, 0) << c.what;  // a first record never reports from the times
    WObsSignal t;
    ASSERT_FALSE(rb.DecodeObs(2190, c.tow2, RangeRec(7, 2e7, 1e8, 1, 40, c.lock2, Status(0, 0, true, true, c.half2)),
                              &vars, t));
    EXPECT_EQ(t.LLI, c.lli) << c.what;
  }
}

TEST(NovAtelOem4, RangeCmpRecords) {
  NovAtelRangeCmp rc;
  Collected got;
  auto& sigs = got.sigs;
  auto& errs = got.errs;
  auto cb = got.Callback();
  // Being a whole number of field steps, it survives the round trip exactly, which allows the
  // equality check below.
  const double psr = 21123456.5078125;  // a multiple of 1/128 m
  const double wl = GetWaveLength(SYS_GPS, WObsSigId2SigType(SYS_GPS, 2), 5);
  ASSERT_GT(wl, 0);
  // an ADR close to -psr/λ, as a receiver sends it, sent modulo 2^23 cycles
  const double adrTrue = -psr / wl + 12.25;
  // floor brings the negative phase into 0 to 2^23, so the decoder has to recover the dropped
  // wraps from the pseudorange.
  const double adrField = adrTrue - std::floor(adrTrue / 8388608.0) * 8388608.0;
  // Satellite numbers are sent with their offsets: 141 is BDS 1 and 120 is SBAS 1. The last record
  // uses GPS type 7, which the table does not map.
  auto body = Body({CmpRec(5, psr, adrField, -1234.5, 45, 12.5, Status(0, 0)),
                    CmpRec(141, psr, 0, 0, 40, 1, Status(4, 0)),
                    CmpRec(120, psr, 0, 0, 40, 1, Status(2, 0)),
                    CmpRec(11, psr, 0, 0, 40, 1, Status(3, 12)),
                    CmpRec(11, psr, 0, 0, 40, 1, Status(3, 2)),
                    CmpRec(5, psr, 0, 0, 40, 1, Status(0, 7))});
  ASSERT_FALSE(rc.DecodeBuf(2190, 1000, body, nullptr, cb));
  ASSERT_EQ(sigs.size(), 6u);
  EXPECT_EQ(errs[0], "");
  EXPECT_DOUBLE_EQ(sigs[0].PsV, psr);
  // The field has steps of 1/256 cycle, so rounding is off by at most 1/512. The sign is opposite
  // to the ADR as sent.
  EXPECT_NEAR(sigs[0].PhV, -adrTrue, 1.0 / 512);  // the field's resolution
  EXPECT_DOUBLE_EQ(sigs[0].Doppler, -1234.5);
  EXPECT_EQ(sigs[0].Cnr, 45);
  EXPECT_EQ(sigs[0].LkT, 12500);
  EXPECT_EQ(sigs[1].NaviSys, SYS_BDS);
  EXPECT_EQ(sigs[1].SatId, 1);
  EXPECT_EQ(sigs[2].NaviSys, SYS_SBS);
  EXPECT_EQ(sigs[2].SatId, 1);
  EXPECT_EQ(errs[2], "波长计算错误[S01][0]");  // SBAS 2P has no band type
  // Galileo 5Q and 1C both have their band in the WObs tables, so both decode
  EXPECT_EQ(errs[3], "");
  EXPECT_EQ(sigs[3].SigId, 23);
  EXPECT_EQ(errs[4], "");
  EXPECT_EQ(errs[5], "错误的频点[G][7]");
  // Two records of 24 bytes and the count need 52 bytes, and 30 are given.
  std::vector<uint8_t> shortBody(30, 0);
  Put(shortBody, 0, 2, 4);
  EXPECT_EQ(rc.DecodeBuf(1, 1, shortBody, nullptr, cb).Msg(), "oem4 rangecmpb length error: len=30 nobs=2");

  // a saturated lock time never reports a loss of lock from the times
  GnssWObsTransVarCollect vars;
  WObsSignal a, b;
  // 65535.97 * 32 rounds to 2097151, all 21 bits set, which decodes to 65535968 ms and counts as
  // saturated.
  ASSERT_FALSE(rc.DecodeObs(2190, 1000, CmpRec(5, psr, adrField, 0, 40, 65535.97, Status(0, 0)), &vars, a));
  // The lock time stands still over 899000 ms, which would be a loss without the saturation rule.
  ASSERT_FALSE(rc.DecodeObs(2190, 900000, CmpRec(5, psr, adrField, 0, 40, 65535.97, Status(0, 0)), &vars, b));
  EXPECT_EQ(b.LLI, 0);
}

// A refused candidate does not hide the message that starts inside it: a
// doubled sync byte, a false header whose CRC fails over a whole message, a
// false header with a long length still pending when the input ends.
TEST(NovAtelOem4, RefusedCandidatesHideNoMessage) {
  const auto msg = Message(kMsgRangeB, 2190, 345600000, Body({RangeRec(5, 2.2e7, -1.1e8, -100.5f, 45.0f, 10.0f, Status(0, 0))}));
  // Makes a header with a valid sync and a chosen length but no message of its own, so the
  // assembler collects what follows as its body.
  auto header = [](uint16_t bodyl) {
    std::vector<uint8_t> h(28, 0);
    h[0] = 0xAA, h[1] = 0x44, h[2] = 0x12, h[3] = 28;
    Put(h, 8, bodyl, 2);
    return h;
  };
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // In the second case the false body is exactly msg and four of the eight zeros serve as its CRC,
  // so the whole message lies in the refused bytes. In the third, 5032 bytes are awaited and far
  // fewer come, so msg can only surface in InputDone.
  const struct {
    const char* what;
    std::vector<uint8_t> stream;
  } cases[] = {
      {"doubled sync byte", cat({{0xAA}, msg})},
      {"false header whose CRC fails over the message", cat({header(uint16_t(msg.size())), msg, std::vector<uint8_t>(8, 0)})},
      {"long length pending at the end", cat({header(5000), msg})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NovAtelOem4Decoder d;
    std::vector<std::vector<uint8_t>> good;
    d.OnPackage = [&](uint16_t, utils::ByteSpan m) {
      // The false candidate is delivered as well, so the CRC test has to happen inside the
      // callback, while the cache still holds that message.
      if (d.CheckCrc()) good.emplace_back(m.begin(), m.end());
    };
    d.InputBuf(c.stream);
    d.InputDone();
    // Exactly one also shows that replaying does not deliver the same message twice.
    ASSERT_EQ(good.size(), 1u);
    EXPECT_EQ(good[0], msg);
  }
}
