#pragma once
// Station messages: 1005/1006 (antenna reference point) and 1033 (antenna and
// receiver descriptors), their decoders, encoders and whole-frame builders.
#include <array>
#include <cstdint>
#include <string>

#include "utils/Bits.h"
#include "utils/BytesBuilder.h"

namespace gnss {

struct GnssStation {
  uint16_t MsgID = 0;
  uint16_t StationId = 0;
  int Itrf = 0;
  // 8 GPS, 4 GLONASS, 2 Galileo, 1 reference station
  uint8_t NaviIndicator = 0;
  uint8_t OscillatorIndicator = 0;
  uint8_t Reserved = 0;
  uint8_t QuarterCycleIndicator = 0;
  std::array<double, 3> Pos{0, 0, 0};

  void CopyFrom(const GnssStation& o) { *this = o; }
  std::string String() const;
  std::string NaviIndicatorText() const;
  // index 0 GPS, 1 GLONASS, 2 Galileo, 3 reference station
  void SetNaviIndicator(int index, int value);
};

struct Gnss1033Rec {
  uint16_t MsgId = 0;
  uint16_t StaId = 0;
  std::string AntennaDescriptor;
  uint8_t SetupID = 0;
  std::string AntennaSerialNumber;
  std::string ReceiverTypeDescriptor;
  std::string ReceiverFirmwareVersion;
  std::string ReceiverSerialNumber;

  std::string String() const;
};

// start is the first bit after the message number (36 in a frame); MsgID is
// left as it is. Gives start + 140, or -1 for a frame too short.
int64_t DecodeRtcm1005(GnssStation& st, utils::ByteSpan buf, int64_t start);
// start is the bit of the message number (24 in a frame); gives start + 152 or -1.
int64_t DecodeRtcm1005V1(GnssStation& st, utils::ByteSpan buf, int64_t start);
// always writes message number 1005; gives start + 152
int64_t EncodeRtcm1005(const GnssStation& st, utils::MutByteSpan buf, int64_t start);
// the whole frame at byte offset off of the builder; gives the frame length (25)
int EncodeRtcm1005_ALL(const GnssStation& st, utils::BytesBuilder& b, int64_t off);

// start is the bit of the message number; gives the bit after the last text or -1
int64_t DecodeRtcm1033(Gnss1033Rec& rec, utils::ByteSpan buf, int64_t start);
int64_t EncodeRtcm1033(const Gnss1033Rec& rec, utils::MutByteSpan buf, int64_t start);
// count field of width countBits, then at most maxCount bytes of the text
void EncodeBufStr(utils::MutByteSpan buf, int64_t& pos, const std::string& text, int maxCount, int countBits);
int EncodeRtcm1033_ALL(const Gnss1033Rec& rec, utils::BytesBuilder& b, int64_t off);

}  // namespace gnss
