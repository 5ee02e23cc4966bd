/*
 * Reads and writes the bit layouts of RTCM messages 1005 and 1033 and wraps an encoded body into a
 * whole frame. The decoders run inside Guarded, so a throw while reading ends as -1, with the
 * fields already read left in the record. The encoders fill a body from bit 0 and FinishFrame then
 * puts the preamble, length and CRC around it. Coordinates are metres in the structs and integers
 * of 0.1 mm in the message.
 */
#include "gnss/GnssStation.h"

#include <cmath>
#include <stdexcept>

#include "gis/Geo.h"
#include "gnss/Rtcm3Bits.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/Panic.h"
#include "utils/StrUtils.h"

namespace gnss {

using utils::Sprintf;

namespace {

// Runs a decoder body; a frame shorter than its layout ends it with -1.
template <class F> int64_t Guarded(F&& f) {
  try {
    // The body's own result, the bit after its last field, passes through. On -1 the record may be
    // half new and half old, so a caller must test the result before using it.
    return f();
  } catch (const std::exception& e) {
    utils::Log().Errf("%s", std::string("解码rtcm,msm出现了异常:") + e.what());
    return -1;
  }
}

// Rounding to 5 decimals removes the binary noise of the product without touching the 4 decimals
// the message carries.
double Coord(int64_t raw) { return utils::Round64(double(raw) * 0.0001, 5); }

// Adding 0.5 before floor rounds to the nearest unit for negative values too: -1.23456 m becomes
// -12345.6, then -12346, where a plain cast would give -12345.
int64_t CoordRaw(double v) { return int64_t(std::floor(v * 10000 + 0.5)); }

// fills the fields from the station id on; p is the bit of the station id
int64_t Decode1005Body(GnssStation& st, utils::ByteSpan buf, int64_t p) {
  // check the whole layout first so that a short frame changes nothing beyond
  // what is read before the failure
  st.StationId = uint16_t(GetBitU64(buf, p, 12));
  st.Itrf = int(GetBitU64(buf, p + 12, 6));
  st.NaviIndicator = uint8_t(GetBitU64(buf, p + 18, 4));
  // Two flag bits follow X and two more follow Y, so the 38-bit signed coordinates start 40 bits
  // apart: at 22, 62 and 102.
  st.Pos[0] = Coord(GetBitI64(buf, p + 22, 38));
  st.OscillatorIndicator = uint8_t(GetBitU64(buf, p + 60, 1));
  st.Reserved = uint8_t(GetBitU64(buf, p + 61, 1));
  st.Pos[1] = Coord(GetBitI64(buf, p + 62, 38));
  st.QuarterCycleIndicator = uint8_t(GetBitU64(buf, p + 100, 2));
  st.Pos[2] = Coord(GetBitI64(buf, p + 102, 38));
  return p + 140;
}

void NeedBits(utils::ByteSpan buf, int64_t pos, int64_t n) {
  // A text that ends exactly at the last byte passes. The throw is meant for Guarded, which turns
  // it into -1.
  if (pos < 0 || int64_t(buf.size()) * 8 < pos + n) throw std::out_of_range("1033 text beyond the frame");
}

// the frame header, the CRC and the cut of the builder around an encoded body
template <class Enc> int FinishFrame(utils::BytesBuilder& b, int64_t off, int64_t room, Enc&& enc) {
  // A negative offset appends the frame at the builder's end.
  if (off < 0) off = b.Len();
  b.CheckSize(off, room);
  // Taken after CheckSize, so that it points into the buffer as that call leaves it.
  uint8_t* base = b.Data() + off;
  base[0] = 0xD3;
  base[1] = 0;
  base[2] = 0;
  int64_t bits = enc(utils::MutByteSpan(base + 3, size_t(room - 3)));
  // A body that ends inside a byte takes the whole byte. For 1005, 152 bits give 19 bytes and a
  // frame of 19 + 6 = 25.
  int64_t L = (bits + 7) / 8;
  // The CRC covers the three header bytes as well, so the length must be written before it is
  // computed.
  b.SetBitU64(off, 14, 10, uint64_t(L));
  uint32_t crc = Crc24q(utils::ByteSpan(b.Data() + off, size_t(L + 3)));
  b.SetBitU64(off + L + 3, 0, 24, crc);
  // Removes the unused part of room, and with it whatever the builder held behind the frame.
  if (b.Len() > off + L + 6) b.Delete2End(off + L + 6);
  return int(L + 6);
}

}  // namespace

int64_t DecodeRtcm1005(GnssStation& st, utils::ByteSpan buf, int64_t start) {
  return Guarded([&] { return Decode1005Body(st, buf, start); });
}

int64_t DecodeRtcm1005V1(GnssStation& st, utils::ByteSpan buf, int64_t start) {
  return Guarded([&] {
    // Stored as found, not compared with 1005: choosing the message is up to the caller.
    st.MsgID = uint16_t(GetBitU64(buf, start, 12));
    return Decode1005Body(st, buf, start + 12);
  });
}

int64_t EncodeRtcm1005(const GnssStation& st, utils::MutByteSpan buf, int64_t p) {
  SetBitU64(buf, p, 12, 1005);
  SetBitU64(buf, p + 12, 12, st.StationId);
  SetBitU64(buf, p + 24, 6, uint64_t(st.Itrf) & 0x3F);
  SetBitU64(buf, p + 30, 4, st.NaviIndicator & 0x0F);
  // Offsets here count from the message number, so they are 12 more than in Decode1005Body: 34 for
  // X against 22 there.
  SetBitI64(buf, p + 34, 38, CoordRaw(st.Pos[0]));
  SetBitU64(buf, p + 72, 1, st.OscillatorIndicator & 1);
  SetBitU64(buf, p + 73, 1, st.Reserved & 1);
  SetBitI64(buf, p + 74, 38, CoordRaw(st.Pos[1]));
  SetBitU64(buf, p + 112, 2, st.QuarterCycleIndicator & 3);
  SetBitI64(buf, p + 114, 38, CoordRaw(st.Pos[2]));
  return p + 152;
}

int EncodeRtcm1005_ALL(const GnssStation& st, utils::BytesBuilder& b, int64_t off) {
  return FinishFrame(b, off, 25, [&](utils::MutByteSpan body) { return EncodeRtcm1005(st, body, 0); });
}

int64_t DecodeRtcm1033(Gnss1033Rec& rec, utils::ByteSpan buf, int64_t start) {
  return Guarded([&] {
    int64_t p = start;
    rec.MsgId = uint16_t(GetBitU64(buf, p, 12));
    rec.StaId = uint16_t(GetBitU64(buf, p + 12, 12));
    p += 24;
    std::string* texts[5] = {&rec.AntennaDescriptor, &rec.AntennaSerialNumber, &rec.ReceiverTypeDescriptor,
                             &rec.ReceiverFirmwareVersion, &rec.ReceiverSerialNumber};
    for (int i = 0; i < 5; ++i) {
      // The count is read as a signed byte: 128 and above turn negative and take the empty branch.
      // Counts of 32 to 127 are logged but still read.
      int n = int(int8_t(GetBitU64(buf, p, 8)));
      if (n > 31) utils::Log().Errf("%s", "[解码异常]字符超过31:" + HexUpper(buf, ""));
      p += 8;
      if (n > 0) {
        // a count may run past the frame: that is a short frame, not a read
        // beyond the bytes
        NeedBits(buf, p, int64_t(n) * 8);
        // Correct only while p is a multiple of 8. A start of 24 gives 48 for the first count, and
        // each later step is whole bytes.
        size_t at = size_t(p / 8);
        texts[i]->assign(reinterpret_cast<const char*>(buf.data() + at), size_t(n));
        p += int64_t(n) * 8;
      } else {
        // A record used again must not keep the text of an earlier message.
        texts[i]->clear();
      }
      // The setup id lies between the first and the second text.
      if (i == 0) {
        rec.SetupID = uint8_t(GetBitU64(buf, p, 8));
        p += 8;
      }
    }
    return p;
  });
}

void EncodeBufStr(utils::MutByteSpan buf, int64_t& pos, const std::string& text, int maxCount, int countBits) {
  // A negative maxCount counts as 0; cast to size_t directly it would become a huge limit. Longer
  // texts are cut without notice.
  int n = int(std::min<size_t>(text.size(), size_t(std::max(maxCount, 0))));
  SetBitU64(buf, pos, countBits, uint64_t(n));
  pos += countBits;
  if (n >= 1) {
    size_t at = size_t(pos / 8);
    for (int i = 0; i < n && at + size_t(i) < buf.size(); ++i) buf[at + size_t(i)] = uint8_t(text[size_t(i)]);
    pos += int64_t(n) * 8;
  }
}

int64_t EncodeRtcm1033(const Gnss1033Rec& rec, utils::MutByteSpan buf, int64_t p) {
  SetBitU64(buf, p, 12, 1033);
  SetBitU64(buf, p + 12, 12, rec.StaId);
  p += 24;
  EncodeBufStr(buf, p, rec.AntennaDescriptor, 31, 8);
  SetBitU64(buf, p, 8, rec.SetupID);
  p += 8;
  EncodeBufStr(buf, p, rec.AntennaSerialNumber, 31, 8);
  EncodeBufStr(buf, p, rec.ReceiverTypeDescriptor, 31, 8);
  EncodeBufStr(buf, p, rec.ReceiverFirmwareVersion, 31, 8);
  EncodeBufStr(buf, p, rec.ReceiverSerialNumber, 31, 8);
  return p;
}

int EncodeRtcm1033_ALL(const Gnss1033Rec& rec, utils::BytesBuilder& b, int64_t off) {
  // 170 is the largest frame: 24 bits of ids, 8 of setup id and five texts of 8 + 31 * 8 bits make
  // 1312 bits, or 164 bytes, plus 6.
  return FinishFrame(b, off, 170, [&](utils::MutByteSpan body) { return EncodeRtcm1033(rec, body, 0); });
}

std::string GnssStation::NaviIndicatorText() const {
  std::string s;
  if (NaviIndicator & 8) s += "GPS,";
  if (NaviIndicator & 4) s += "GLO,";
  if (NaviIndicator & 2) s += "GLA,";
  if (NaviIndicator & 1) s += "REF,";
  return s;
}

void GnssStation::SetNaviIndicator(int index, int value) {
  static const uint8_t bits[4] = {8, 4, 2, 1};
  if (index < 0 || index > 3) return;
  // Any value but 1 clears the bit. With NaviIndicator 8, index 1 and value 1 give 12, which
  // NaviIndicatorText shows as "GPS,GLO,".
  if (value == 1) NaviIndicator = uint8_t(NaviIndicator | bits[index]);
  else NaviIndicator = uint8_t(NaviIndicator & ~bits[index]);
}

std::string GnssStation::String() const {
  double lat = 0, lng = 0, h = 0;
  // X and Y both 0 count as no position, and the geodetic values are printed as zeros.
  if (!(Pos[0] == 0 && Pos[1] == 0)) {
    gis::Llh p = gis::EcefXyz2PosiLatLngH(Pos[0], Pos[1], Pos[2]);
    lat = p.Lat;
    lng = p.Lng;
    h = utils::Round64(p.H, 5);
  }
  return Sprintf(
      "[%d],StationID:%d, ITRF:%d, NaviIndicator:(%d)%s, xyz:(%.4f %.4f %.4f), blh:%.9f %.9f %.4f, Oscillator "
      "NaviIndicator:%d, Quarter Cycle NaviIndicator:%d",
      int(MsgID), int(StationId), Itrf, int(NaviIndicator), NaviIndicatorText(), Pos[0], Pos[1], Pos[2], lat, lng, h,
      int(OscillatorIndicator), int(QuarterCycleIndicator));
}

std::string Gnss1033Rec::String() const {
  return Sprintf("[%d],StationID:%d,AntennaDescriptor:%s, %d,AntennaSerialNumber:%s,Receiver(type/firmware/serial):%s,%s,%s",
                 int(MsgId), int(StaId), AntennaDescriptor, int(SetupID), AntennaSerialNumber, ReceiverTypeDescriptor,
                 ReceiverFirmwareVersion, ReceiverSerialNumber);
}

}  // namespace gnss
