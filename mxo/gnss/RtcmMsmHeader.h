#pragma once
// The decoded header of an RTCM 3 multiple signal message: station, epoch,
// flags and the satellite, signal and cell masks that say which values follow.
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "gnss/GnssTypes.h"
#include "utils/Bits.h"
#include "utils/Error.h"

namespace gnss {

class RtcmMsmHeader {
 public:
  uint16_t MsgId = 0;
  uint8_t Sys = 0;  // set before decoding: it selects the form of the epoch field
  uint16_t StaId = 0;
  uint32_t TOW = 0;  // ms of the GPS week; BDS as sent plus 14000 (BdsMsmTowToGps)
  uint8_t DOW = 0;   // GLONASS day of week (7 as sent)
  int64_t TOD = 0;   // GLONASS time of day, ms, Moscow time
  uint8_t Sync = 0;
  uint8_t IODS = 0;
  uint8_t TimeS = 0;  // the reserved 7 bits after IODS, as read
  uint8_t ClkStr = 0;
  uint8_t ClkExt = 0;
  uint8_t Smooth = 0;
  uint8_t SmoothInterval = 0;
  uint8_t SatN = 0;
  std::array<uint8_t, 64> Sats{};
  uint8_t SigN = 0;
  std::array<uint8_t, 32> Sigs{};
  uint8_t CellN = 0;
  std::array<uint8_t, 64> CellMask{};  // satellite-major: s * SigN + g

  // decodes the header at bit `start` into this header (Sys kept); returns
  // the bit after the cell mask, or -1 with the error
  std::pair<int64_t, utils::Error> DecodeEx(utils::ByteSpan buf, int64_t start);
  // DecodeEx at bit 0; an error is logged and -1 returned
  int64_t Decode(utils::ByteSpan buf);
  // writes the header at bit `start` of a zeroed buffer; returns the bit after
  // the cell mask, or -1 when the cell mask does not fit or the buffer is short
  int64_t Encode(utils::MutByteSpan buf, int64_t start) const;
  // full epoch time on the GPS scale in the week nearest ref (zero ref: the
  // clock's rule for a stream that does not date itself, ClockDatedEpoch)
  // leapSecs: GPS - UTC for GLONASS as the stream tells it; -1 takes those of ref's date
  Time DecodeTime(const Time& ref, int leapSecs = -1) const;
  uint32_t ExtractSignMask() const;
  std::string String() const;
};

// Why the MSM (MSM1-7) in frame (a whole frame, its CRC held) cannot be what
// its masks say: more than 64 cells, or a message too short for the
// satellite and cell data the masks announce; empty when it can. Every
// decoder refuses such a message; a conversion counts it by this.
std::string MsmLayoutFault(utils::ByteSpan frame);

// The MSMs a live stream's reader leaves out for their masks (MsmLayoutFault),
// counted and the first named, as the batch conversions count them.
struct MsmLayoutRefusals {
  int64_t n = 0;
  uint16_t firstId = 0;
  std::string firstWhy;
  // whether frame is such an MSM (then counted)
  bool Take(utils::ByteSpan frame);
  // one line (empty: none)
  std::string Text() const;
};

}  // namespace gnss
