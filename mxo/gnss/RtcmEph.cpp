/*
 * Turns the bit fields of one broadcast ephemeris message into scaled values, dates the record and
 * writes it as RINEX 3 text. A decoder reads at fixed offsets from startBitN, DecodeEphTime then
 * completes the week and epoch, and the text, key and comparison methods read the result. No
 * decoder sets Sys or RefUtcTime, so the caller has to fill them before the dating step. MsgId and
 * msgver, set while decoding, later choose the Galileo and BDS columns that are written.
 */
#include "gnss/RtcmEph.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "gnss/RtcmTime.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"
#include "utils/TimeUtils.h"

namespace gnss {

namespace {

// fields at bit offsets from the message start; reads past the buffer throw
struct FieldReader {
  // The reader keeps its own copy of the start bit, so a decoder can advance startBitN at its end
  // without shifting any offset.
  utils::ByteSpan b;
  int64_t s;
  double U(int off, int n, double scale = 1) const { return double(GetBitU64(b, s + off, n)) * scale; }
  uint64_t Ui(int off, int n) const { return GetBitU64(b, s + off, n); }
  double I(int off, int n, double scale = 1) const { return double(GetBitI64(b, s + off, n)) * scale; }
  int64_t Ii(int off, int n) const { return GetBitI64(b, s + off, n); }
  double G(int off, int n, double scale = 1) const { return GetBitG(b, s + off, n) * scale; }
};

// An exact power of two, so scaling an integer field of up to 33 bits by it loses nothing in a
// double.
double P2(int e) { return std::ldexp(1.0, e); }
// The same power with semicircles turned to radians; used for angles and angular rates only.
double P2pi(int e) { return std::ldexp(1.0, e) * EPH_PI; }

// Signed on purpose: a start past the end gives a negative count, which fails the length checks
// instead of wrapping to a huge number.
int64_t BitsLeft(utils::ByteSpan buf, int64_t start) { return int64_t(buf.size()) * 8 - start; }

// runs the decoder body; a read past the buffer logs the frame and fails
template <class F> int Guarded(utils::ByteSpan buf, const char* fmt, F&& body) {
  // Only out_of_range is turned into -1; any other exception passes through to the caller. Fields
  // read before the failing one stay overwritten in the record, but startBitN does not move,
  // because each body advances it last.
  try {
    body();
    return 1;
  } catch (const std::out_of_range& e) {
    std::string hex = utils::BufToHexStr(
        std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()), 0, " ");
    utils::Log().ErrTypef("GNSS-WARN", fmt, std::string(e.what()), hex);
    return -1;
  }
}

// Takes two arguments in this order: the exception text, then the frame as hex.
constexpr const char* kEphErr = "解码rtcm,eph出现了异常:%v\r\n%s";

}  // namespace

// Index 0 gives 2.0, 3 gives 5.657 raised to 5.7, and 7 takes the second branch for 32.
// Subtracting 1e-9 keeps a tiny upward error of pow from adding a whole 0.1.
double UraIndexToMetres(int n) {
  double v = n <= 6 ? std::pow(2.0, 1.0 + n / 2.0) : std::pow(2.0, double(n - 2));
  // raised to the smallest multiple of 0.1 m not below it
  return std::ceil(v * 10.0 - 1e-9) / 10.0;
}

// An index outside 0 to 15 falls back to entry 14, 6144 m; the 4-bit fields read here cannot reach
// that case.
double BdsUraIndexToMetres(int n) {
  static constexpr double kTable[16] = {2.4,  3.4,   4.85,  6.85,  9.65,  13.65, 24,   48,
                                        96,   192,   384,   768,   1536,  3072,  6144, 8192};
  return kTable[(n >= 0 && n < 16) ? n : 14];
}

// There is no length check up front: a short buffer is found by the read that runs past its end,
// and so is logged, unlike in the decoders that test BitsLeft first.
int RtcmEph::Decode1019(utils::ByteSpan buf) {
  return Guarded(buf, kEphErr, [&] {
    FieldReader r{buf, startBitN};
    MsgId = uint16_t(r.Ui(0, 12));
    Satid = uint8_t(r.Ui(12, 6));
    Week = uint32_t(r.Ui(18, 10));
    Sva = UraIndexToMetres(int(r.Ui(28, 4)));
    CodeType = uint8_t(r.Ui(32, 2));
    Idot = r.I(34, 14, P2pi(-43));
    Iode = uint16_t(r.Ui(48, 8));
    // Sent in units of 16 s: a raw 450 is 7200 s of the week. Toe uses the same unit.
    Toc = r.U(56, 16, 16);
    F2 = r.I(72, 8, P2(-55));
    F1 = r.I(80, 16, P2(-43));
    F0 = r.I(96, 22, P2(-31));
    Iodc = uint16_t(r.Ui(118, 10));
    Crs = r.I(128, 16, P2(-5));
    Del_n0 = r.I(144, 16, P2pi(-43));
    M0 = r.I(160, 32, P2pi(-31));
    Cuc = r.I(192, 16, P2(-29));
    E = r.U(208, 32, P2(-33));
    Cus = r.I(240, 16, P2(-29));
    // The square root of the semi-major axis, as broadcast and as RINEX wants it, not the axis
    // itself.
    A = r.U(256, 32, P2(-19));
    Toe = r.U(288, 16, 16);
    Cic = r.I(304, 16, P2(-29));
    OMG0 = r.I(320, 32, P2pi(-31));
    Cis = r.I(352, 16, P2(-29));
    I0 = r.I(368, 32, P2pi(-31));
    Crc = r.I(400, 16, P2(-5));
    OmgSmall = r.I(416, 32, P2pi(-31));
    OMG_Dot = r.I(448, 24, P2pi(-43));
    TGD1 = r.I(472, 8, P2(-31));
    Svh = uint8_t(r.Ui(480, 6));
    PFlag = uint8_t(r.Ui(486, 1));
    Fit = uint8_t(r.Ui(487, 1));
    startBitN += 488;
  });
}

// Same quantities and scales as 1019, but the clock terms come first and the satellite number has
// only 4 bits, so every later offset differs. There is no counterpart to PFlag, which keeps its
// earlier value.
int RtcmEph::DecodeQZSS1044(utils::ByteSpan buf) {
  return Guarded(buf, kEphErr, [&] {
    FieldReader r{buf, startBitN};
    MsgId = uint16_t(r.Ui(0, 12));
    Satid = uint8_t(r.Ui(12, 4));
    Toc = r.U(16, 16, 16);
    F2 = r.I(32, 8, P2(-55));
    F1 = r.I(40, 16, P2(-43));
    F0 = r.I(56, 22, P2(-31));
    Iode = uint16_t(r.Ui(78, 8));
    Crs = r.I(86, 16, P2(-5));
    Del_n0 = r.I(102, 16, P2pi(-43));
    M0 = r.I(118, 32, P2pi(-31));
    Cuc = r.I(150, 16, P2(-29));
    E = r.U(166, 32, P2(-33));
    Cus = r.I(198, 16, P2(-29));
    A = r.U(214, 32, P2(-19));
    Toe = r.U(246, 16, 16);
    Cic = r.I(262, 16, P2(-29));
    OMG0 = r.I(278, 32, P2pi(-31));
    Cis = r.I(310, 16, P2(-29));
    I0 = r.I(326, 32, P2pi(-31));
    Crc = r.I(358, 16, P2(-5));
    OmgSmall = r.I(374, 32, P2pi(-31));
    OMG_Dot = r.I(406, 24, P2pi(-43));
    Idot = r.I(430, 14, P2pi(-43));
    CodeType = uint8_t(r.Ui(444, 2));
    Week = uint32_t(r.Ui(446, 10));
    Sva = UraIndexToMetres(int(r.Ui(456, 4)));
    Svh = uint8_t(r.Ui(460, 6));
    TGD1 = r.I(466, 8, P2(-31));
    Iodc = uint16_t(r.Ui(474, 10));
    Fit = uint8_t(r.Ui(484, 1));
    startBitN += 485;
  });
}

// Serves both messages because they agree up to bit 486; only the second group delay and the
// health fields after it differ.
int RtcmEph::DecodeGAL1045_1046(utils::ByteSpan buf) {
  // the message number first; a short buffer fails without a log
  if (BitsLeft(buf, startBitN) < 12) return -1;
  MsgId = uint16_t(GetBitU64(buf, startBitN, 12));
  // The length needed depends on the number just read, so this test must come after MsgId is set.
  if (BitsLeft(buf, startBitN) < (MsgId == 1045 ? 496 : 504)) return -1;
  return Guarded(buf, kEphErr, [&] {
    FieldReader r{buf, startBitN};
    Satid = uint8_t(r.Ui(12, 6));
    Week = uint32_t(r.Ui(18, 12));
    IODnav = uint16_t(r.Ui(30, 10));
    SISMA = uint8_t(r.Ui(40, 8));
    Idot = r.I(48, 14, P2pi(-43));
    // Galileo counts toc and toe in minutes: a raw 120 is 7200 s.
    Toc = r.U(62, 14, 60);
    F2 = r.I(76, 6, P2(-59));
    F1 = r.I(82, 21, P2(-46));
    F0 = r.I(103, 31, P2(-34));
    Crs = r.I(134, 16, P2(-5));
    Del_n0 = r.I(150, 16, P2pi(-43));
    M0 = r.I(166, 32, P2pi(-31));
    Cuc = r.I(198, 16, P2(-29));
    E = r.U(214, 32, P2(-33));
    Cus = r.I(246, 16, P2(-29));
    A = r.U(262, 32, P2(-19));
    Toe = r.U(294, 14, 60);
    Cic = r.I(308, 16, P2(-29));
    OMG0 = r.I(324, 32, P2pi(-31));
    Cis = r.I(356, 16, P2(-29));
    I0 = r.I(372, 32, P2pi(-31));
    Crc = r.I(404, 16, P2(-5));
    OmgSmall = r.I(420, 32, P2pi(-31));
    OMG_Dot = r.I(452, 24, P2pi(-43));
    TGD1 = r.I(476, 10, P2(-32));
    if (MsgId == 1045) {
      // Packs the 2-bit health and the 1-bit validity flag into one value, the flag lowest: health
      // 2 with flag 1 gives 5. For 1046 the two are kept apart, in Svh and Dvs_0.
      Svh = uint8_t(r.Ui(486, 2) * 2 + r.Ui(488, 1));
      startBitN += 490;
    } else {
      TGD2 = r.I(486, 10, P2(-32));
      Svh = uint8_t(r.Ui(496, 2));
      Dvs_0 = uint8_t(r.Ui(498, 1));
      Svh_1 = uint8_t(r.Ui(499, 2));
      Dvs_1 = uint8_t(r.Ui(501, 1));
      startBitN += 503;
    }
  });
}

int RtcmEph::Decode1020(utils::ByteSpan buf) {
  return Guarded(buf, kEphErr, [&] {
    FieldReader r{buf, startBitN};
    MsgId = uint16_t(r.Ui(0, 12));
    Satid = uint8_t(r.Ui(12, 6));
    // The channel number is sent with 7 added, so a raw 8 is channel 1 and a raw 0 is channel -7.
    Frqsn = int8_t(int(r.Ui(18, 5)) - 7);
    // Hours, minutes and a half-minute bit: 13, 45 and 1 give 46800 + 2700 + 30 = 49530 s of the
    // Moscow day.
    TK = uint32_t(r.Ui(27, 5) * 3600 + r.Ui(32, 6) * 60 + r.Ui(38, 1) * 30);
    Svh = uint8_t(r.Ui(39, 1));
    uint64_t tb = r.Ui(41, 7);
    Iode = uint16_t(tb);
    // tb counts quarter hours of the Moscow day; taking off 3 h gives UTC and can go negative, so
    // tb = 1 gives -9900. DecodeEphTime relies on this exact shift.
    Toe = 900.0 * double(tb) - 10800.0;
    // One pass per axis. Velocity, position and acceleration take 24 + 27 + 5 = 56 bits, hence the
    // stride; the factor 1000 turns the kilometres sent into metres.
    for (int k = 0; k < 3; ++k) {
      Vel[size_t(k)] = r.G(48 + 56 * k, 24, P2(-20) * 1000);
      Pos[size_t(k)] = r.G(72 + 56 * k, 27, P2(-11) * 1000);
      Acc[size_t(k)] = r.G(99 + 56 * k, 5, P2(-30) * 1000);
    }
    Gamn = r.G(217, 11, P2(-40));
    Taun = r.G(231, 22, P2(-30));
    En = uint8_t(r.Ui(258, 5));
    // the date of the whole message: NT, and N4 when the additional data
    // are flagged as there
    if (BitsLeft(buf, startBitN) >= 360) {
      const uint16_t nt = uint16_t(r.Ui(268, 11));
      // A day outside the four-year interval is stored as 0, which DecodeEphTime reads as no date.
      // Both NT and N4 must be nonzero for the message's own date to be used.
      NT = nt <= 1461 ? nt : 0;
      N4 = r.Ui(281, 1) == 1 ? uint8_t(r.Ui(325, 5)) : 0;
    }
    startBitN += 263;
  });
}

// The length is tested first, so a short 1042 fails before any field is changed and without a log
// entry.
int RtcmEph::Decode1042(utils::ByteSpan buf) {
  if (BitsLeft(buf, startBitN) < 511) return -1;
  return Guarded(buf, "Decode1042:解码rtcm 出现了异常:%v\r\n%s", [&] {
    FieldReader r{buf, startBitN};
    MsgId = uint16_t(r.Ui(0, 12));
    Satid = uint8_t(r.Ui(12, 6));
    Week = uint32_t(r.Ui(18, 13));
    Sva = BdsUraIndexToMetres(int(r.Ui(31, 4)));
    Idot = r.I(35, 14, P2pi(-43));
    Aode = r.U(49, 5);
    // BDS sends toc and toe in units of 8 s: a raw 900 is 7200 s.
    Toc = r.U(54, 17, 8);
    F2 = r.I(71, 11, P2(-66));
    F1 = r.I(82, 22, P2(-50));
    F0 = r.I(104, 24, P2(-33));
    Aodc = r.U(128, 5);
    Crs = r.I(133, 18, P2(-6));
    Del_n0 = r.I(151, 16, P2pi(-43));
    M0 = r.I(167, 32, P2pi(-31));
    Cuc = r.I(199, 18, P2(-31));
    E = r.U(217, 32, P2(-33));
    Cus = r.I(249, 18, P2(-31));
    A = r.U(267, 32, P2(-19));
    Toe = r.U(299, 17, 8);
    Cic = r.I(316, 18, P2(-31));
    OMG0 = r.I(334, 32, P2pi(-31));
    Cis = r.I(366, 18, P2(-31));
    I0 = r.I(384, 32, P2pi(-31));
    Crc = r.I(416, 18, P2(-6));
    OmgSmall = r.I(434, 32, P2pi(-31));
    OMG_Dot = r.I(466, 24, P2pi(-43));
    // Group delays come in tenths of a nanosecond: a raw 57 becomes 5.7e-9 s.
    TGD1 = r.I(490, 10, 1e-10);
    TGD2 = r.I(500, 10, 1e-10);
    Svh = uint8_t(r.Ui(510, 1));
    startBitN += 511;
  });
}

// Carries the 1042 quantities in another order, for example toe well before toc, so offsets cannot
// be shared between the two. A short buffer is caught only by the failing read.
int RtcmEph::Decode28(utils::ByteSpan buf) {
  return Guarded(buf, "Decode28:解码rtcm 出现了异常:%v\r\n%s", [&] {
    FieldReader r{buf, startBitN};
    MsgId = uint16_t(r.Ui(0, 12));
    Satid = uint8_t(r.Ui(12, 6));
    Week = uint32_t(r.Ui(18, 13));
    Svh = uint8_t(r.Ui(31, 1));
    Sva = BdsUraIndexToMetres(int(r.Ui(32, 4)));
    Idot = r.I(36, 14, P2pi(-43));
    Aode = r.U(50, 5, 2048);
    Toe = r.U(55, 17, 8);
    F2 = r.I(72, 11, P2(-66));
    Aodc = r.U(83, 5);
    F1 = r.I(88, 22, P2(-50));
    Crs = r.I(110, 18, P2(-6));
    F0 = r.I(128, 24, P2(-33));
    Del_n0 = r.I(152, 16, P2pi(-43));
    M0 = r.I(168, 32, P2pi(-31));
    OMG_Dot = r.I(200, 24, P2pi(-43));
    E = r.U(224, 32, P2(-33));
    A = r.U(256, 32, P2(-19));
    OMG0 = r.I(288, 32, P2pi(-31));
    I0 = r.I(320, 32, P2pi(-31));
    OmgSmall = r.I(352, 32, P2pi(-31));
    Cuc = r.I(384, 18, P2(-31));
    Cus = r.I(402, 18, P2(-31));
    Toc = r.U(420, 17, 8);
    Cic = r.I(437, 18, P2(-31));
    Cis = r.I(455, 18, P2(-31));
    Crc = r.I(473, 18, P2(-6));
    TGD1 = r.I(491, 10, 1e-10);
    TGD2 = r.I(501, 10, 1e-10);
    startBitN += 512;
  });
}

namespace {

// messages 29 (615-bit layout) and 30
void DecodeCnav(RtcmEph& e, const FieldReader& r) {
  e.MsgId = uint16_t(r.Ui(0, 12));
  e.Satid = uint8_t(r.Ui(12, 6));
  e.Week = uint32_t(r.Ui(18, 13));
  e.SatType = uint8_t(r.Ui(31, 2));
  e.Iode = uint16_t(r.Ui(33, 8));
  e.Top = uint32_t(r.Ui(41, 11));
  // The two accuracy indices are signed, while SISAIoc1 and SISAIoc2 are not; Ii keeps the sign
  // through the narrowing.
  e.SISAIoe = int8_t(r.Ii(52, 5));
  e.SISAIocb = int8_t(r.Ii(57, 5));
  e.SISAIoc1 = uint8_t(r.Ui(62, 3));
  e.SISAIoc2 = uint8_t(r.Ui(65, 3));
  e.Idot = r.I(68, 15, P2pi(-44));
  e.Toc = r.U(83, 11, 300);
  e.F2 = r.I(94, 11, P2(-66));
  e.F1 = r.I(105, 22, P2(-50));
  e.F0 = r.I(127, 25, P2(-34));
  e.Iodc = uint16_t(r.Ui(152, 10));
  e.Crs = r.I(162, 24, P2(-8));
  e.Del_n0 = r.I(186, 17, P2pi(-44));
  e.Del_n0_dot = r.I(203, 23, P2pi(-57));
  e.M0 = r.I(226, 33, P2pi(-32));
  e.Cuc = r.I(259, 21, P2(-30));
  e.E = r.U(280, 33, P2(-34));
  e.Cus = r.I(313, 21, P2(-30));
  // These messages send a difference of the semi-major axis and its rate instead of a square root,
  // so A is not set and the text writer uses DelA.
  e.DelA = r.I(334, 26, P2(-9));
  e.Adot = r.I(360, 25, P2(-21));
  e.Toe = r.U(385, 11, 300);
  e.Cic = r.I(396, 16, P2(-30));
  e.OMG0 = r.I(412, 33, P2pi(-32));
  e.Cis = r.I(445, 16, P2(-30));
  e.I0 = r.I(461, 33, P2pi(-32));
  e.Crc = r.I(494, 24, P2(-8));
  e.OmgSmall = r.I(518, 33, P2pi(-32));
  e.OMG_Dot = r.I(551, 19, P2pi(-44));
  e.TGD1 = r.I(570, 12, P2(-34));
  e.TGD2 = r.I(582, 12, P2(-34));
  e.Isc_0 = r.I(594, 12, P2(-34));
  e.Svh = uint8_t(r.Ui(606, 2));
  e.DIF = uint8_t(r.Ui(608, 1));
  e.SIF = uint8_t(r.Ui(609, 1));
  e.AIF = uint8_t(r.Ui(610, 1));
  e.SISMA = uint8_t(r.Ui(611, 4));
  e.startBitN += 615;
}

}  // namespace

int RtcmEph::Decode29(utils::ByteSpan buf) {
  if (BitsLeft(buf, startBitN) < 615) return -1;
  return Guarded(buf, "Decode29:解码rtcm,eph出现了异常:%v\r\n%s", [&] { DecodeCnav(*this, {buf, startBitN}); });
}

int RtcmEph::Decode30(utils::ByteSpan buf) {
  if (BitsLeft(buf, startBitN) < 615) return -1;
  return Guarded(buf, "Decode30:解码rtcm,eph出现了异常:%v\r\n%s", [&] { DecodeCnav(*this, {buf, startBitN}); });
}

// The 664-bit layout of message 29. It has the same MsgId as the 615-bit one, so msgver is the
// only thing that tells the two records apart later.
int RtcmEph::Decode29Old(utils::ByteSpan buf) {
  if (BitsLeft(buf, startBitN) < 664) return -1;
  return Guarded(buf, "Decode29Old:解码rtcm,eph出现了异常:%v\r\n%s", [&] {
    FieldReader r{buf, startBitN};
    MsgId = uint16_t(r.Ui(0, 12));
    Satid = uint8_t(r.Ui(12, 6));
    Week = uint32_t(r.Ui(18, 13));
    SISAIoe = int8_t(r.Ii(31, 5));
    SISAIocb = int8_t(r.Ii(36, 5));
    SISAIoc1 = uint8_t(r.Ui(41, 3));
    SISAIoc2 = uint8_t(r.Ui(44, 3));
    Idot = r.I(47, 15, P2pi(-44));
    Iode = uint16_t(r.Ui(62, 8));
    Toc = r.U(70, 11, 300);
    F2 = r.I(81, 11, P2(-66));
    F1 = r.I(92, 22, P2(-50));
    F0 = r.I(114, 25, P2(-34));
    Iodc = uint16_t(r.Ui(139, 10));
    Crs = r.I(149, 24, P2(-8));
    Del_n0 = r.I(173, 17, P2pi(-44));
    Del_n0_dot = r.I(190, 23, P2pi(-57));
    M0 = r.I(213, 33, P2pi(-32));
    Cuc = r.I(246, 21, P2(-30));
    E = r.U(267, 33, P2(-34));
    Cus = r.I(300, 21, P2(-30));
    DelA = r.I(321, 26, P2(-9));
    Adot = r.I(347, 25, P2(-21));
    Toe = r.U(372, 11, 300);
    Cic = r.I(383, 16, P2(-30));
    OMG0 = r.I(399, 33, P2pi(-32));
    Cis = r.I(432, 16, P2(-30));
    I0 = r.I(448, 33, P2pi(-32));
    Crc = r.I(481, 24, P2(-8));
    OmgSmall = r.I(505, 33, P2pi(-32));
    OMG_Dot = r.I(538, 19, P2pi(-44));
    // Seven delays of 12 bits lie back to back from bit 557 to 640, in the order of this array;
    // reordering it would swap signals silently.
    double* delays[7] = {&TGD1, &TGD2, &Isc_0, &Isc_1, &Isc_2, &Isc_3, &Isc_4};
    for (int j = 0; j < 7; ++j) *delays[j] = r.I(557 + 12 * j, 12, P2(-34));
    Svh = uint8_t(r.Ui(641, 5));
    SISMA = uint8_t(r.Ui(646, 4));
    Top = uint32_t(r.Ui(650, 11));
    // Makes GetRinexStr write up to three records for this message instead of one.
    msgver = 1;
    startBitN += 664;
  });
}

namespace {

// The whole weeks that bring weekStart + sow within half a week of ref.
int64_t WeeksToward(const utils::Time& weekStart, double sow, const utils::Time& ref) {
  const double d = utils::SecondSub(weekStart, ref) - sow;
  // Rounds to the nearest whole week. With d = 400000 the quotient is 1.16, giving 1; with d =
  // -400000 it is -0.16, and floor gives -1 where truncation would give 0.
  return int64_t(std::floor((d + double(WEEK_SECS) / 2) / double(WEEK_SECS)));
}

}  // namespace

// Needs Sys, Week, Toc and Toe (for GLONASS TK, Toe, NT and N4) from a finished decode. It
// replaces Week by the completed number, so a second call would start from a different input.
void RtcmEph::DecodeEphTime() {
  const utils::Time ref = RefUtcTime.IsZero() ? utils::Time::Now().ToUTC() : RefUtcTime;
  // the broadcast week, completed (GPS and QZSS send 10 bits)
  int week = 0;
  switch (Sys) {
    case SYS_GPS:
    case SYS_SBS:
    case SYS_QZS: {
      // the 1024-week cycle nearest the reference: cutting would date an
      // ephemeris broadcast just before a rollover one cycle into the future
      auto [w, t] = AdjustWeekTime(Week, SYS_GPS, ref, std::trunc(Toc));
      week = w;
      Time = t;
      break;
    }
    case SYS_GAL: {
      auto [w, t] = AdjustWeekTime(Week, SYS_GAL, ref, std::trunc(Toc));
      // Galileo week 0 is GPS week 1024. The result equals the sent week plus 1024 only when no
      // roll of the 12-bit field had to be added, and then the date owes nothing to the reference.
      OwnDate = w == int(Week) + 1024;
      week = w;
      Time = t;
      break;
    }
    case SYS_BDS: {
      auto [w, t] = AdjustWeekTime(Week, SYS_BDS, ref, std::trunc(Toc));
      OwnDate = true;
      week = w;
      Time = t;
      break;
    }
    case SYS_GLO: {
      if (NT != 0 && N4 != 0) {
        // the message's own date: tk and tb count from the Moscow day's
        // start (Toe is tb less 3 h); NT is the day of tk, and a tb just past
        // midnight sent in the day's last minutes is the next day's (tb lies
        // within half a day of tk)
        TimeTof = GloDayToGps(int(N4), int(NT), int64_t(TK) * 1000);
        // Undoes the 3 h shift made in Decode1020 to get tb back in milliseconds of the Moscow
        // day. With tk at 23:55 (86100 s) and tb = 1 (900 s) the gap is 85200 s, more than half a
        // day, so a day is added and tb falls at 00:15 of the next day.
        int64_t tbMs = int64_t(std::llround(Toe * 1000)) + 10800000;
        if (tbMs - int64_t(TK) * 1000 > 43200000)
          tbMs -= 86400000;
        else if (int64_t(TK) * 1000 - tbMs > 43200000)
          tbMs += 86400000;
        Time = GloDayToGps(int(N4), int(NT), tbMs);
        Week = 0;
        OwnDate = true;
        // GLONASS leaves before the week placement below, here and in the reference branch, since
        // it has no broadcast week to correct.
        return;
      }
      // Without a date in the message only the time of day is known, so the day comes from the
      // reference: d is its second of the day and s - d the start of that day within the week.
      auto [w, s] = ToGPSTime(ref);
      double d = utils::Cfmod(s, 86400);
      // Moves a time of day by at most one day so that it lies within half a day of d. With d =
      // 76000, a Toe of -9900 is below 32800 and becomes 76500.
      auto sameDay = [d](double t) {
        if (d - 43200 > t) return t + 86400;
        if (t > d + 43200) return t - 86400;
        return t;
      };
      double t = sameDay(double(TK) - 10800);
      const utils::Time weekStart = GpsT0().Add(utils::kSecond * (int64_t(w) * WEEK_SECS));
      // The day's time is UTC; adding GPS_UTC_SECS puts the epoch in GPS time, as the record holds
      // it. GetRinexGLOFmtStr takes the same amount off again.
      TimeTof = weekStart.Add(utils::kMillisecond * int64_t(std::llround((s - d + t) * 1000)))
                    .Add(utils::kSecond * GPS_UTC_SECS);
      Toe = sameDay(Toe);
      Time = weekStart.Add(utils::kMillisecond * int64_t(std::llround((s - d + Toe) * 1000)))
                 .Add(utils::kSecond * GPS_UTC_SECS);
      Week = 0;
      return;
    }
    default:
      utils::Log().ErrTypef("GNSS-WARN", "解码时间异常:未知的系统%d", int(Sys));
      // Week and Time stay as they were for an unknown system.
      return;
  }
  Week = uint32_t(week);
  // The week sent is the week of sending, while toc and toe may lie in the
  // week before or after it: an ephemeris sent in the last minutes of a week
  // has its toc at the next week's start, one sent just after the turn may
  // keep the last week's. Both are placed within half a week of the time
  // the message came with (BDS: in BDT); the week written goes with toe. A
  // reference more than eight days from toc in the week sent is not the
  // message's time (the clock against an old recording): the week stands.
  const utils::Time at = Sys == SYS_BDS ? ref.Add(utils::kSecond * -BDS_GPS_SECS) : ref;
  if (std::abs(utils::SecondSub(Time, at)) >= 8.0 * 86400) return;
  // Goes back to the start of the week sent. Only whole seconds of Toc are used here and in the
  // calls above, so both must keep the same truncation.
  const utils::Time weekStart = Time.Add(utils::Duration(-int64_t(std::trunc(Toc) * 1e9)));
  // Example: toc 0 received at second 604500 of the week sent gives (604500 + 302400) / 604800 =
  // 1.4995, so Time moves one week on, to the turn just ahead.
  Time = Time.Add(utils::kSecond * (WeeksToward(weekStart, std::trunc(Toc), at) * WEEK_SECS));
  // Toe is placed on its own, since toc and toe may fall on different sides of a week's turn. The
  // lower limit 0 keeps a negative week from wrapping in the unsigned field.
  if (std::isfinite(Toe)) Week = uint32_t(std::max<int64_t>(0, week + WeeksToward(weekStart, Toe, at)));
}

// Message, satellite, week and toe, such as 1019-G05-2300-7200. The key changes when DecodeEphTime
// completes the week, so compare only keys made at the same stage. The shortest form may be an
// exponent: 100000 is written 1e+05.
std::string RtcmEph::MakeUUID() const {
  // shortest exact decimal form of the time of week
  char toe[32];
  auto r = std::to_chars(toe, toe + sizeof toe, Toe);
  std::string t(toe, r.ptr);
  return utils::Sprintf("%d-%s-%d-%s", int(MsgId), GetPrnStrCode(), int64_t(Week), t);
}

int RtcmEph::CompareLatest(const RtcmEph& o) const {
  if (Sys != o.Sys || Satid != o.Satid) return 0;
  // Week and Toe together. The weeks are taken modulo the broadcast field's
  // roll, so that broadcast weeks across a roll-over and completed weeks
  // compare alike; GLONASS has no week, its Toe (seconds of the UTC day)
  // rolls at midnight.
  double dt = 0;
  if (Sys == SYS_GLO) {
    // Takes the shorter way round the day: 900 against 85500 differs by -84600, which becomes
    // +1800, so the other record is newer. It also makes a Toe shifted by a whole day compare the
    // same.
    dt = std::remainder(o.Toe - Toe, 86400.0);
  } else {
    const int64_t roll = Sys == SYS_BDS ? 8192 : Sys == SYS_GAL ? 4096 : 1024;
    // For GPS weeks 1023 and then 0 the difference is -1023, below -512, so 1024 is added and the
    // other record counts as one week newer.
    int64_t dw = (int64_t(o.Week) - int64_t(Week)) % roll;
    if (dw >= roll / 2) dw -= roll;
    if (dw < -roll / 2) dw += roll;
    dt = double(dw) * double(WEEK_SECS) + (o.Toe - Toe);
  }
  return dt > 0 ? 2 : 1;  // also 1 when a Toe is not a number
}

// ---- RINEX 3 navigation text ----

namespace {

// Right-aligns to the RINEX field width. A negative value with a two-digit exponent fills all 19
// columns, so neighbouring numbers may touch; readers must split by column, not by blanks.
void Num(std::string& out, double v, int width = 19) {
  char b[40];
  int n = std::snprintf(b, sizeof b, "%.12E", v);
  if (n < width) out.append(size_t(width - n), ' ');
  out.append(b, size_t(n));
}

// The first field is 23 wide: the 4 blanks that start a RINEX continuation line plus the usual 19.
void Line(std::string& out, double a, double b, double c, double d) {
  Num(out, a, 23);
  Num(out, b);
  Num(out, c);
  Num(out, d);
  out += '\n';
}

void Line(std::string& out, double a, double b) {
  Num(out, a, 23);
  Num(out, b);
  out += '\n';
}

// empty when the code is a system's out-of-range text
bool Epoch(std::string& out, const std::string& code, const utils::Time& t, double a, double b, double c) {
  // Returns before anything is appended, so each caller can give back an empty string instead of a
  // record without a satellite.
  if (code.size() < 3 || code.substr(1) == "NN") return false;
  utils::Civil f = t.ToUTC().Fields();
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s %04lld %02d %02d %02d %02d %02d", code.c_str(), (long long)f.year, f.month,
                f.day, f.hour, f.minute, f.second);
  out += buf;
  Num(out, a);
  Num(out, b);
  Num(out, c);
  out += '\n';
  return true;
}

}  // namespace

std::string RtcmEph::gpsLikeText(bool qzss) const {
  std::string o;
  // Time is written as it stands, in GPS time, so DecodeEphTime must have run before any text is
  // made.
  if (!Epoch(o, GetPrnStrCode(), Time, F0, F1, F2)) return {};
  Line(o, Iode, Crs, Del_n0, M0);
  Line(o, Cuc, E, Cus, A);
  Line(o, Toe, Cic, OMG0, Cis);
  Line(o, I0, Crc, OmgSmall, OMG_Dot);
  if (qzss) Line(o, Idot, CodeType, Week, 0);
  else Line(o, Idot, 1, Week, PFlag);
  Line(o, Sva, Svh, TGD1, Iodc);
  // The messages carry no transmission time, so Toe fills that column.
  Line(o, Toe, Fit != 0 ? double(Fit) : 4.0);
  return o;
}

std::string RtcmEph::GetRinexGPSFmtStr() const { return gpsLikeText(false); }
std::string RtcmEph::GetRinexQZSSFmtStr() const { return gpsLikeText(true); }

std::string RtcmEph::GetRinexGALFmtStr() const {
  std::string o;
  if (!Epoch(o, GetPrnStrCode(), Time, F0, F1, F2)) return {};
  double sources = MsgId == 1045 ? 258 : MsgId == 1046 ? 517 : 0;
  Line(o, IODnav, Crs, Del_n0, M0);
  Line(o, Cuc, E, Cus, A);
  Line(o, Toe, Cic, OMG0, Cis);
  Line(o, I0, Crc, OmgSmall, OMG_Dot);
  Line(o, Idot, sources, Week, 0);
  // Message 1045 has no second group delay, so 0 is written rather than whatever TGD2 holds.
  Line(o, SISMA, Svh, TGD1, MsgId == 1045 ? 0.0 : TGD2);
  Line(o, Toe, 0);
  return o;
}

std::string RtcmEph::GetRinexGLOFmtStr() const {
  std::string o;
  // RINEX dates GLONASS records in UTC, while Time is held in GPS time.
  const utils::Time utc = Time.Add(utils::kSecond * -GPS_UTC_SECS);
  double tof = ToGPSTime(TimeTof).second - GPS_UTC_SECS;
  // RINEX carries the clock bias with the opposite sign to the broadcast Taun, hence the minus.
  if (!Epoch(o, GetPrnStrCode(), utc, -Taun, Gamn, tof)) return {};
  // RINEX wants kilometres for GLONASS; this undoes the factor 1000 of Decode1020. Each axis line
  // ends with an unrelated value: health, channel number or En.
  Line(o, Pos[0] / 1000, Vel[0] / 1000, Acc[0] / 1000, Svh);
  Line(o, Pos[1] / 1000, Vel[1] / 1000, Acc[1] / 1000, Frqsn);
  Line(o, Pos[2] / 1000, Vel[2] / 1000, Acc[2] / 1000, En);
  return o;
}

// Writes one record. Kind 0 uses the 1042 and 28 fields (Aode, A, Sva, Aodc); the other kinds use
// those of 29 and 30 (Iode, DelA, Adot, Top and the accuracy indices).
std::string RtcmEph::GetRinexBDFmtStr(int kind) const {
  std::string o;
  if (!Epoch(o, GetPrnStrCode(), Time, F0, F1, F2)) return {};
  const bool k0 = kind == 0;
  Line(o, k0 ? Aode : Iode, Crs, Del_n0, M0);
  Line(o, Cuc, E, Cus, k0 ? A : DelA);
  Line(o, Toe, Cic, OMG0, Cis);
  Line(o, I0, Crc, OmgSmall, OMG_Dot);
  static constexpr double kKindCode[5] = {0, 1, 4, 2, 8};
  if (k0) Line(o, Idot, 0, Week, 0);
  else Line(o, Idot, kKindCode[kind >= 1 && kind <= 4 ? kind : 1], Week, Adot);
  double third = 0, fourth = 0;
  // The order of the tests matters: the message decides before the kind. Message 30 comes with
  // kind 2, and testing the kind first would give it TGD1 and Isc_1 instead of TGD2 and Isc_0.
  if (MsgId == 29 && msgver == 0) third = TGD1, fourth = Isc_0;
  else if (MsgId == 30) third = TGD2, fourth = Isc_0;
  else if (kind == 1) third = 0, fourth = Isc_0;
  else if (kind == 3) third = TGD1, fourth = Isc_3;
  else if (kind == 2) third = TGD1, fourth = Isc_1;
  else if (kind == 4) third = TGD2, fourth = Isc_4;
  else third = TGD1, fourth = TGD2;
  if (k0) {
    Line(o, Sva, Svh, third, fourth);
    Line(o, Toe, Aodc, 0, 0);
  } else {
    // Packs six fields of 4 + 5 + 11 + 5 + 3 + 3 = 31 bits into one number for a single RINEX
    // column. Bit 0 stays clear. SISMA = 1 with the rest zero gives 2^27 = 134217728; the largest
    // value has 10 digits, so the 13 printed by Num keep it exact.
    uint8_t w[4] = {0, 0, 0, 0};
    utils::MutByteSpan wb(w, 4);
    SetBitU64(wb, 1, 4, SISMA);
    SetBitI64(wb, 5, 5, SISAIoe);
    SetBitU64(wb, 10, 11, Top);
    SetBitI64(wb, 21, 5, SISAIocb);
    SetBitU64(wb, 26, 3, SISAIoc1);
    SetBitU64(wb, 29, 3, SISAIoc2);
    double word = double(GetBitU64(utils::ByteSpan(w, 4), 1, 31));
    Line(o, word, Svh, third, fourth);
    Line(o, Toe, Iodc, Del_n0_dot, kind == 3 ? Isc_2 : 0);
  }
  return o;
}

std::string RtcmEph::GetRinexStr() const {
  switch (Sys) {
    case SYS_GPS: return GetRinexGPSFmtStr();
    case SYS_QZS: return GetRinexQZSSFmtStr();
    case SYS_GAL: return GetRinexGALFmtStr();
    case SYS_GLO: return GetRinexGLOFmtStr();
    case SYS_BDS:
      if (MsgId == 30) return GetRinexBDFmtStr(2);
      if (MsgId == 29 && msgver == 0) return GetRinexBDFmtStr(1);
      // Only the 664-bit layout gets here. Its first record is always written; the other two
      // follow only when their own delay is nonzero, so one message may yield one to three records
      // in a single string.
      if (MsgId == 29) {
        std::string s = GetRinexBDFmtStr(1);
        if (Isc_3 != 0) s += GetRinexBDFmtStr(3);  // NaN counts as not zero
        if (Isc_1 != 0) s += GetRinexBDFmtStr(2);
        return s;
      }
      return GetRinexBDFmtStr(0);
    default: return {};
  }
}

}  // namespace gnss
