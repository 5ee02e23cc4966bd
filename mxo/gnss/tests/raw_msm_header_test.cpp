/*
 * Checks the MSM header on its own: bit layout, decode errors, time of week per satellite system,
 * mask edits and text output, then the getters of a single satellite-signal cell. The tests rely
 * on the setters to keep SatN, SigN and CellN in step with the masks. Encode and Decode work on
 * the message body here, without the frame around it.
 */
#include "gnss/RtcmRawMsmHeader.h"

#include <gtest/gtest.h>

#include "gnss/MsmConv.h"

using namespace gnss;

namespace {

RtcmRawMsmHeader Sample() {
  RtcmRawMsmHeader h;
  h.MsgID = 1077;
  h.NaviSys = SYS_GPS;
  h.StaID = 4095;
  h.EpochT = 518400123;
  h.EpochEndFlag = false;
  h.IODS = 5;
  h.ClkSteering = 2;
  h.ExternalClk = 1;
  h.SmoothingType = 1;
  h.SmoothingInterval = 7;
  h.SetSats({1, 5, 32, 64});
  h.SetSigsToMask({2, 15, 32});
  // Four satellites by three signals need 12 bits, highest bit first: 101 gives satellite 1
  // signals 2 and 32, 011 gives satellite 5 signals 15 and 32. Nine bits are set, hence the CellN
  // of 9 after decoding.
  h.SetCellMask(0b101011110111);
  return h;
}

TEST(RawMsmHeader, EncodeDecodeReproducesBits) {
  RtcmRawMsmHeader h = Sample();
  utils::BytesBuilder b;
  b.AppendStr("xy");
  int bits = h.Encode(b, 2);
  EXPECT_EQ(bits, 169 + 12);
  // 181 bits fill 23 bytes, yet the buffer grows by 30 after the two lead bytes, room enough for
  // 169 bits plus a full 64-bit cell mask.
  EXPECT_EQ(b.Len(), 32);
  EXPECT_EQ(b.Byte(0), 'x');
  // the wire layout, field by field
  utils::ByteSpan body = b.Bytes().subspan(2);
  EXPECT_EQ(utils::GetBitU64(body, 0, 12), 1077u);
  EXPECT_EQ(utils::GetBitU64(body, 12, 12), 4095u);
  EXPECT_EQ(utils::GetBitU64(body, 24, 30), 518400123u);
  // The wire bit is the inverse of EpochEndFlag: 1 says that more messages of this epoch follow.
  EXPECT_EQ(utils::GetBitU64(body, 54, 1), 1u);
  EXPECT_EQ(utils::GetBitU64(body, 55, 3), 5u);
  EXPECT_EQ(utils::GetBitU64(body, 58, 7), 0u);
  EXPECT_EQ(utils::GetBitU64(body, 65, 2), 2u);
  EXPECT_EQ(utils::GetBitU64(body, 69, 1), 1u);
  EXPECT_EQ(utils::GetBitU64(body, 70, 3), 7u);
  EXPECT_EQ(utils::GetBitU64(body, 73, 1), 1u);  // satellite 1 first
  EXPECT_EQ(utils::GetBitU64(body, 136, 1), 1u); // satellite 64 last
  EXPECT_EQ(utils::GetBitU64(body, 137 + 1, 1), 1u);  // signal 2
  EXPECT_EQ(utils::GetBitU64(body, 169, 12), 0b101011110111u);

  RtcmRawMsmHeader d;
  auto [n, err] = d.Decode(body);
  ASSERT_FALSE(err) << err.Msg();
  EXPECT_EQ(n, 181);
  EXPECT_EQ(d.NaviSys, SYS_GPS);
  EXPECT_EQ(d.SatMask, h.SatMask);
  EXPECT_EQ(d.SignalMask, h.SignalMask);
  EXPECT_EQ(d.CellMask, h.CellMask);
  EXPECT_EQ(d.SatN, 4);
  EXPECT_EQ(d.SigN, 3);
  EXPECT_EQ(d.CellN, 9);
  EXPECT_FALSE(d.EpochEndFlag);
  EXPECT_EQ(d.SmoothingInterval, 7);
  utils::BytesBuilder again;
  d.Encode(again, 0);
  EXPECT_EQ(again.CloneBuf(), utils::Bytes(body.begin(), body.end()));

  // an empty header is exactly 169 bits
  RtcmRawMsmHeader e;
  e.MsgID = 1074;
  e.EpochEndFlag = true;
  utils::BytesBuilder eb;
  EXPECT_EQ(e.Encode(eb, 0), 169);
  EXPECT_EQ(utils::GetBitU64(eb.Bytes(), 54, 1), 0u);
}

TEST(RawMsmHeader, DecodeRefusals) {
  RtcmRawMsmHeader h;
  // 21 bytes are 168 bits, one short of the fixed part. The 22-byte cut below holds 176 bits,
  // enough for that part but not for the 181 with the cell mask.
  std::vector<uint8_t> shortBuf(21, 0);
  EXPECT_EQ(h.Decode(shortBuf).second.Msg(), "BUF小于169 bits");
  RtcmRawMsmHeader s = Sample();
  utils::BytesBuilder b;
  s.Encode(b, 0);
  std::vector<uint8_t> cut(b.Bytes().begin(), b.Bytes().begin() + 22);
  EXPECT_EQ(h.Decode(cut).second.Msg(), "BUF小于169 + 12 bits");
  // 9 satellites x 8 signals cannot be a cell mask
  std::vector<uint8_t> big(40, 0);
  // 40 bytes would hold 169 + 72 bits, so the refusal comes from the 72 cells exceeding 64 and not
  // from a short buffer.
  utils::SetBitU64(big, 73, 64, 0xFF80000000000000ull);
  utils::SetBitU64(big, 137, 32, 0xFF000000u);
  auto [n, err] = h.Decode(big);
  EXPECT_TRUE(err);
  EXPECT_EQ(n, 0);
}

TEST(RawMsmHeader, TimeOfWeekBySystem) {
  RtcmRawMsmHeader g;
  g.NaviSys = SYS_GLO;
  g.MsgID = 1084;
  g.SetTOW(0);
  // GLONASS time is UTC plus 3 h and GPS time is UTC plus 18 s, so the shift is 10800000 - 18000 =
  // 10782000 ms. Near the week's end, 604790000 + 10782000 passes 604800000 and wraps to day 0,
  // 10772000.
  EXPECT_EQ(g.ExtractGloTime(), (std::pair<uint8_t, uint32_t>{0, 10782000}));
  EXPECT_EQ(g.GetTOW(), 0u);
  g.SetTOW(604790000);
  EXPECT_EQ(g.ExtractGloTime(), (std::pair<uint8_t, uint32_t>{0, 10772000}));
  EXPECT_EQ(g.GetTOW(), 604790000u);
  // Day 7 counts as seven full days: 604800000 - 10782000 = 594018000.
  g.EncodeGloTime(7, 0);
  EXPECT_EQ(g.GetTOW(), 594018000u);

  RtcmRawMsmHeader c;
  c.NaviSys = SYS_BDS;
  c.MsgID = 1124;
  c.SetTOW(10000);
  // BeiDou time runs 14 s behind GPS time, so 10000 - 14000 goes negative and wraps to the end of
  // the week.
  EXPECT_EQ(c.EpochT, 604800000u - 4000);
  EXPECT_EQ(c.GetTOW(), 10000u);

  RtcmRawMsmHeader p;
  p.NaviSys = SYS_GAL;
  p.MsgID = 1094;
  p.SetTOW(123456);
  EXPECT_EQ(p.EpochT, 123456u);
  EXPECT_EQ(p.GetTOW(), 123456u);
  for (uint32_t t : {0u, 1u, 14000u, 86400000u, 604799999u}) {
    c.SetTOW(t);
    g.SetTOW(t);
    EXPECT_EQ(c.GetTOW(), t);
    EXPECT_EQ(g.GetTOW(), t);
  }
}

TEST(RawMsmHeader, MaskEditing) {
  RtcmRawMsmHeader h;
  h.SetSats({3, 7, 9, 0, 65, 20});
  EXPECT_EQ(h.SatN, 4);
  EXPECT_EQ(h.ExtractSats(), (std::vector<uint8_t>{3, 7, 9, 20}));
  // The arguments are a range of ids and a rank: an upper bound of 0 sets no limit, a rank past
  // the last match gives the last one, and no match gives 0.
  EXPECT_EQ(h.StatSatOn(0, 0, 2), 7);
  EXPECT_EQ(h.StatSatOn(5, 255, 9), 20);
  EXPECT_EQ(h.StatSatOn(10, 19, 1), 0);
  h.DelSatsFromMaskEx(8, 0);
  EXPECT_EQ(h.ExtractSats(), (std::vector<uint8_t>{3, 7}));
  h.DelSatsFromMask({3});
  EXPECT_EQ(h.SatN, 1);

  h.SetSigsToMask({2, 10, 33, 0});
  EXPECT_EQ(h.ExtractSigs(), (std::vector<uint8_t>{2, 10}));
  EXPECT_TRUE(h.HasValue(7, 10));  // cell mask not consulted
  EXPECT_FALSE(h.HasValue(7, 3));
  // The Ex form keeps the listed signals and drops the others; 16 was not in the mask and is not
  // added.
  h.DelSigsFromMaskEx({10, 16});
  EXPECT_EQ(h.ExtractSigs(), (std::vector<uint8_t>{10}));
  h.DelSigsFromMaskEx({4});
  EXPECT_EQ(h.SignalMask, 0u);
  EXPECT_EQ(h.SigN, 0);
  h.SetSigMask(0xC0000000u);
  EXPECT_EQ(h.SigN, 2);
  h.DelSigFromMask(1);
  EXPECT_EQ(h.ExtractSigs(), (std::vector<uint8_t>{2}));

  RtcmRawMsmHeader c;
  c.NaviSys = 3;
  c.EncodeType = 9;
  c.CloneFrom(Sample());
  EXPECT_EQ(c.NaviSys, 3);
  EXPECT_EQ(c.EncodeType, 9);
  EXPECT_EQ(c.MsgID, 1077);
  EXPECT_EQ(c.CellN, 9);
}

TEST(RawMsmHeader, Texts) {
  RtcmRawMsmHeader h;
  h.MsgID = 1074;
  h.SetSats({2, 12});
  h.SetSigsToMask({2});
  h.SetCellMask(0b10);
  EXPECT_EQ(h.PrintMask(), "sat:02 12 \r\nsig:1C \r\ncell:\n   1C\t\r\n02 1\t\r\n12 0\t\r\n");
  EXPECT_EQ(h.Details(),
            "msgid:1074, t:0, Clock Steering/External Clock:0/0\r\n\tSmoothing Type(Interval):0/0\r\nsat:02 12 \r\nsig:1C \r\n");
  RtcmRawMsmHeader e;
  e.MsgID = 1200;
  EXPECT_EQ(e.PrintMask(), "sat:\r\nsig:\r\ncell:\n   \r\n");
}

TEST(RawMsmCell, Getters) {
  RtcmRawSatSigObs o;
  o.NaviSys = SYS_GPS;
  o.SatId = 7;
  o.SigId = 2;
  o.RoughRR = 20000021.460753906;
  o.PsRng0 = -12.5;
  o.PhRng0 = 3.25;
  o.PhaRR = 1234;
  o.RoughPRR = -500;
  EXPECT_DOUBLE_EQ(o.GetPsRng(), 20000021.460753906 - 12.5);
  EXPECT_DOUBLE_EQ(o.GetPhRng(), (20000021.460753906 + 3.25) / SigWaveLen(SYS_GPS, 2, 7));
  EXPECT_DOUBLE_EQ(o.GetDoppler(), -500 + 0.1234);
  o.PsRng0 = PSRNG_INVALID;
  o.PhRng0 = PHRNG_INVALID;
  o.PhaRR = -16384;
  EXPECT_EQ(o.GetPsRng(), 0);
  EXPECT_EQ(o.GetPhRng(), 0);
  EXPECT_EQ(o.GetDoppler(), 0);
  o.PhRng0 = 1;
  o.SigId = 1;  // no wavelength
  EXPECT_EQ(o.GetPhRng(), 0);
  EXPECT_EQ(o.GetPrnCode(), "G07");

  // Indicators 1, 7 and 14 give 2^(i+5) - 1 ms, the upper end of their interval. From 16 on a
  // finer scale applies: 16 is itself, 64 is 2 * 64 - 64 = 64 and 96 is 4 * 96 - 256 = 128.
  std::pair<uint16_t, int64_t> lk[] = {{0, 0}, {1, 63}, {7, 4095}, {14, 524287}, {15, 524289}, {16, 16}, {64, 64}, {96, 128}};
  for (auto [i, ms] : lk) {
    o.LktV = i;
    EXPECT_EQ(o.GetLockTime(), ms) << i;
  }
}

}  // namespace
