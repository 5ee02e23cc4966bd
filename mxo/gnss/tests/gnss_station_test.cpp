/*
 * Checks the RTCM 1005 station position and 1033 antenna and receiver descriptor codecs against a
 * known frame, round trips and damaged input. Positions passed to the decoders are in bits: 24
 * skips the 3-byte frame header, 36 the 12-bit message number as well. The decoders return the bit
 * position after the last field read, or -1 when the data is too short. The _ALL encoders build a
 * complete frame with header and CRC and return its length in bytes.
 */
#include "gnss/GnssStation.h"

#include <gtest/gtest.h>

#include "gnss/Rtcm3Bits.h"
#include "gnss_test_support.h"
#include "utils/StrUtils.h"

using namespace gnss;

namespace {

std::vector<uint8_t> Hex(const std::string& s) { return utils::HexStrToBuf(s); }

TEST(GnssStation1005, PublishedExampleDecodes) {
  auto f = Hex("D300133ED7D30202980EDEEF34B4BD62AC0941986F33360B98");
  ASSERT_EQ(f.size(), 25u);
  // The CRC covers the 3 header and 19 body bytes, and must equal the last three bytes of the
  // frame.
  ASSERT_EQ(Crc24q(utils::ByteSpan(f.data(), 22)), 0x360B98u);
  GnssStation st;
  EXPECT_EQ(DecodeRtcm1005V1(st, f, 24), 24 + 152);
  EXPECT_EQ(st.MsgID, 1005);
  EXPECT_EQ(st.StationId, 2003);
  EXPECT_DOUBLE_EQ(st.Pos[0], 1114104.5999);
  EXPECT_DOUBLE_EQ(st.Pos[1], -4850729.7108);
  EXPECT_DOUBLE_EQ(st.Pos[2], 3975521.4643);
  EXPECT_EQ(st.NaviIndicatorText(), "GPS,");

  // the short form leaves the message number alone
  GnssStation s2;
  s2.MsgID = 77;
  // Starting behind the message number leaves 152 - 12 = 140 bits, so both forms end at bit 176.
  EXPECT_EQ(DecodeRtcm1005(s2, f, 36), 36 + 140);
  EXPECT_EQ(s2.MsgID, 77);
  EXPECT_EQ(s2.StationId, 2003);
  EXPECT_DOUBLE_EQ(s2.Pos[2], 3975521.4643);

  // re-encoding gives back the same frame
  utils::BytesBuilder b;
  EXPECT_EQ(EncodeRtcm1005_ALL(st, b, 0), 25);
  EXPECT_EQ(b.HexString(""), "D300133ED7D30202980EDEEF34B4BD62AC0941986F33360B98");

  std::string s = st.String();
  EXPECT_NE(s.find("[1005],StationID:2003, ITRF:"), std::string::npos) << s;
  EXPECT_NE(s.find("xyz:(1114104.5999 -4850729.7108 3975521.4643)"), std::string::npos) << s;
}

TEST(GnssStation1005, RoundTripAndFieldEdges) {
  // rawX is the X field as sent, a signed 38-bit count of 0.0001 m: -1234567.8912 m goes out as
  // -12345678912.
  struct Case {
    double x, y, z;
    int64_t rawX;
  } cases[] = {
      {-1234567.8912, 0.0001, -0.0001, -12345678912},
      {0.00005, 1, 2, 1},   // half rounds up
      {-0.00005, 1, 2, 0},  // and towards +inf for negatives
      {13743895.3471, -13743895.3472, 0, 137438953471},  // the 38-bit extremes
  };
  for (const auto& c : cases) {
    GnssStation st;
    st.MsgID = 1006;
    st.StationId = 4095;
    st.Itrf = 0x7F;  // only the low 6 bits go out
    st.NaviIndicator = 13;
    st.OscillatorIndicator = 1;
    st.Reserved = 1;
    st.QuarterCycleIndicator = 2;
    st.Pos = {c.x, c.y, c.z};
    utils::BytesBuilder b;
    ASSERT_EQ(EncodeRtcm1005_ALL(st, b, 0), 25);
    ASSERT_EQ(b.Len(), 25);
    EXPECT_EQ(b.Byte(0), 0xD3);
    EXPECT_EQ(b.Byte(1), 0x00);
    // 0x13 is 19, the body length in bytes, without header and CRC.
    EXPECT_EQ(b.Byte(2), 0x13);
    EXPECT_EQ(Crc24q(b.Buff(0, 22)), b.GetBitU(22, 0, 24));
    // X starts 34 bits into the body, after the message number (12), station (12), ITRF (6) and
    // four indicator bits.
    EXPECT_EQ(GetBitI64(b.Bytes(), 24 + 34, 38), c.rawX) << c.x;
    GnssStation d;
    ASSERT_EQ(DecodeRtcm1005V1(d, b.Bytes(), 24), 176);
    EXPECT_EQ(d.MsgID, 1005);  // the encoder always writes 1005
    EXPECT_EQ(d.StationId, 4095);
    EXPECT_EQ(d.Itrf, 0x3F);
    EXPECT_EQ(d.NaviIndicator, 13);
    EXPECT_EQ(d.OscillatorIndicator, 1);
    EXPECT_EQ(d.Reserved, 1);
    EXPECT_EQ(d.QuarterCycleIndicator, 2);
    EXPECT_DOUBLE_EQ(d.Pos[0], double(c.rawX) * 0.0001);
    // Rounding to 0.0001 m is off by at most 0.00005, just inside this tolerance.
    EXPECT_NEAR(d.Pos[1], c.y, 0.00006);
    EXPECT_NEAR(d.Pos[2], c.z, 0.00006);
  }
}

TEST(GnssStation1005, FrameAtOffsetCutsBuilderAnd1006Keeps) {
  GnssStation st;
  st.StationId = 9;
  st.Pos = {1, 2, 3};
  utils::BytesBuilder b;
  b.AppendStr("abc");
  b.AppendStr(std::string(40, 'z'));  // longer than the frame: cut behind it
  EXPECT_EQ(EncodeRtcm1005_ALL(st, b, 3), 25);
  // 3 bytes of prefix and 25 of frame; the other 18 of the 43 bytes are gone.
  EXPECT_EQ(b.Len(), 28);
  EXPECT_EQ(b.String().substr(0, 3), "abc");

  // a 1006 frame (16 bits of antenna height more) decodes like a 1005
  std::vector<uint8_t> body(21, 0);
  EncodeRtcm1005(st, body, 0);
  // Patched before framing, so that the CRC covers the new number.
  SetBitU64(body, 0, 12, 1006);
  auto f = gnsstest::Frame(body);
  GnssStation d;
  // Ends at 176 and not at 192: the antenna height is left unread.
  EXPECT_EQ(DecodeRtcm1005V1(d, f, 24), 176);
  EXPECT_EQ(d.MsgID, 1006);
  EXPECT_EQ(d.StationId, 9);
  EXPECT_DOUBLE_EQ(d.Pos[2], 3);
}

TEST(GnssStation1005, ShortFramesFail) {
  std::vector<uint8_t> f(10, 0xFF);
  GnssStation st;
  // 10 bytes hold 80 bits, while the fields run to bit 176.
  EXPECT_EQ(DecodeRtcm1005(st, f, 36), -1);
  EXPECT_EQ(DecodeRtcm1005V1(st, f, 24), -1);
  EXPECT_EQ(DecodeRtcm1005V1(st, {}, 24), -1);
}

TEST(GnssStation1005, IndicatorText) {
  struct Case {
    int v;
    const char* text;
  } cases[] = {{0, ""}, {13, "GPS,GLO,REF,"}, {15, "GPS,GLO,GLA,REF,"}, {2, "GLA,"}};
  for (const auto& c : cases) {
    GnssStation st;
    st.NaviIndicator = uint8_t(c.v);
    EXPECT_EQ(st.NaviIndicatorText(), c.text);
  }
  GnssStation st;
  // The index counts from the highest of four bits: index 2 has the value 2 and index 0 the value
  // 8, which makes 10 together.
  st.SetNaviIndicator(2, 1);
  EXPECT_EQ(st.NaviIndicator, 2);
  st.SetNaviIndicator(0, 1);
  EXPECT_EQ(st.NaviIndicator, 10);
  st.SetNaviIndicator(0, 7);  // anything but 1 clears
  EXPECT_EQ(st.NaviIndicator, 2);
  // Indexes outside 0 to 3 change nothing.
  st.SetNaviIndicator(4, 1);
  st.SetNaviIndicator(-1, 1);
  EXPECT_EQ(st.NaviIndicator, 2);
  GnssStation z;
  // A station without a position prints zeros for latitude, longitude and height.
  EXPECT_NE(z.String().find("blh:0.000000000 0.000000000 0.0000"), std::string::npos) << z.String();
}

TEST(Gnss1033, RoundTripCutsAndCounts) {
  Gnss1033Rec r;
  r.StaId = 321;
  // Longer than the 31 characters the encoder sends, so the decoded text is cut.
  r.AntennaDescriptor = std::string(40, 'A');
  r.SetupID = 7;
  r.AntennaSerialNumber = "";
  r.ReceiverTypeDescriptor = "RX-01";
  r.ReceiverFirmwareVersion = std::string(31, 'F');
  r.ReceiverSerialNumber = std::string(31, 'S');
  std::vector<uint8_t> body(170, 0);
  // 107 bytes: 3 for the two numbers, 32 antenna, 1 setup id, 1 empty serial, 6 for RX-01 and
  // twice 32, where a text takes one count byte more than its characters.
  EXPECT_EQ(EncodeRtcm1033(r, body, 0), 856);
  utils::BytesBuilder b;
  EXPECT_EQ(EncodeRtcm1033_ALL(r, b, 0), 107 + 6);
  EXPECT_EQ(b.Len(), 113);
  EXPECT_EQ(GetBitU64(b.Bytes(), 14, 10), 107u);
  EXPECT_EQ(Crc24q(b.Buff(0, 110)), b.GetBitU(110, 0, 24));
  Gnss1033Rec d;
  EXPECT_EQ(DecodeRtcm1033(d, b.Bytes(), 24), 24 + 856);
  EXPECT_EQ(d.MsgId, 1033);
  EXPECT_EQ(d.StaId, 321);
  EXPECT_EQ(d.AntennaDescriptor, std::string(31, 'A'));
  EXPECT_EQ(d.SetupID, 7);
  EXPECT_EQ(d.AntennaSerialNumber, "");
  EXPECT_EQ(d.ReceiverTypeDescriptor, "RX-01");
  EXPECT_EQ(d.ReceiverFirmwareVersion, r.ReceiverFirmwareVersion);
  EXPECT_EQ(d.ReceiverSerialNumber, r.ReceiverSerialNumber);
  EXPECT_EQ(d.String(),
            "[1033],StationID:321,AntennaDescriptor:" + std::string(31, 'A') +
                ", 7,AntennaSerialNumber:,Receiver(type/firmware/serial):RX-01," + std::string(31, 'F') + "," +
                std::string(31, 'S'));
}

TEST(Gnss1033, OddCounts) {
  // empty descriptor: the setup id is the next byte; 0xF0 is a negative
  // count and reads no text
  std::vector<uint8_t> m = {0, 0, 0, 0x00, 0x2A, 0xF0, 0x02, 'a', 'b', 0x00, 0x01, 'z'};
  SetBitU64(m, 0, 12, 1033);
  SetBitU64(m, 12, 12, 5);
  Gnss1033Rec d;
  // Old text shows that a count without characters empties the field instead of skipping it.
  d.AntennaSerialNumber = "old";
  EXPECT_EQ(DecodeRtcm1033(d, m, 0), int64_t(m.size()) * 8);
  EXPECT_EQ(d.AntennaDescriptor, "");
  EXPECT_EQ(d.SetupID, 0x2A);
  EXPECT_EQ(d.AntennaSerialNumber, "");
  EXPECT_EQ(d.ReceiverTypeDescriptor, "ab");
  EXPECT_EQ(d.ReceiverFirmwareVersion, "");
  EXPECT_EQ(d.ReceiverSerialNumber, "z");

  // a count that runs past the frame fails instead of reading beyond it
  std::vector<uint8_t> bad = {0, 0, 0, 100, 'x', 'y'};
  SetBitU64(bad, 0, 12, 1033);
  Gnss1033Rec e;
  EXPECT_EQ(DecodeRtcm1033(e, bad, 0), -1);
  // Fields read before the failure stay set, so a record must not be used after -1.
  EXPECT_EQ(e.MsgId, 1033);
  // One byte cannot hold the 12-bit message number.
  EXPECT_EQ(DecodeRtcm1033(e, std::vector<uint8_t>{0x40}, 0), -1);
}

TEST(Gnss1033, EncodeBufStrAdvances) {
  std::vector<uint8_t> b(8, 0);
  int64_t pos = 0;
  // The text is cut to 3 characters and the count is written in 8 bits, so pos moves by 8 + 24
  // bits.
  EncodeBufStr(b, pos, "hello", 3, 8);
  EXPECT_EQ(pos, 8 + 24);
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(std::string(b.begin() + 1, b.begin() + 4), "hel");
  // An empty text writes just its zero count: 32 + 8 = 40.
  EncodeBufStr(b, pos, "", 31, 8);
  EXPECT_EQ(pos, 40);
  EXPECT_EQ(b[4], 0);
}

}  // namespace
