#pragma once
// The MSM header in transmitted units, and the one-cell view handed out when
// a raw MSM walks its cells.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gnss/GnssTypes.h"
#include "utils/Bits.h"
#include "utils/BytesBuilder.h"
#include "utils/Error.h"

namespace gnss {

inline constexpr double MSM_ROUGH_UNIT_M = 292.766072265625;  // 2^-10 ms of light
inline constexpr double PSRNG_INVALID = -16384;
inline constexpr double PHRNG_INVALID = -2097152;
inline constexpr int MSM_HEADER_BITS = 169;

class RtcmRawMsmHeader {
 public:
  uint8_t NaviSys = 0;
  uint16_t MsgID = 0;
  uint16_t StaID = 0;
  uint32_t EpochT = 0;
  bool EpochEndFlag = false;
  uint8_t IODS = 0;
  uint8_t ClkSteering = 0, ExternalClk = 0;
  uint8_t SmoothingType = 0, SmoothingInterval = 0;
  uint8_t SatN = 0;
  uint64_t SatMask = 0;
  uint8_t SigN = 0;
  uint32_t SignalMask = 0;
  uint8_t CellN = 0;
  uint64_t CellMask = 0;
  uint8_t EncodeType = 0;

  // body bytes from the message number on; the number of header bits read
  std::pair<int, utils::Error> Decode(utils::ByteSpan body);
  int Encode(utils::BytesBuilder& b, int64_t bodyIndex) const;

  void SetTOW(uint32_t gpsTowMs);
  // GPS ms of week; GLONASS epochs need the leap seconds of their date
  // nearTowMs: a GPS time of week near the epoch, for a GLONASS message without its day (7)
  uint32_t GetTOW(int leapSecs = GPS_UTC_SECS, uint32_t nearTowMs = 0) const;
  Time GetGPSTime(const Time& ref) const;
  std::pair<uint8_t, uint32_t> ExtractGloTime() const { return {uint8_t(EpochT >> 27), EpochT & 0x7FFFFFF}; }
  void EncodeGloTime(uint8_t day, uint32_t todMs) { EpochT = todMs + (uint32_t(day) << 27); }

  void SetSigMask(uint32_t mask);
  void SetSigsToMask(const std::vector<uint8_t>& sigs);
  void DelSigFromMask(uint8_t sig);
  void DelSigsFromMask(const std::vector<uint8_t>& sigs);
  void DelSigsFromMaskEx(const std::vector<uint8_t>& keep);
  void SetSats(const std::vector<uint8_t>& sats);
  void DelSatsFromMask(const std::vector<uint8_t>& sats);
  void DelSatsFromMaskEx(int first, int last);
  uint8_t StatSatOn(int first, int last, int n) const;
  bool HasValue(uint8_t sat, uint8_t sig) const;
  std::vector<uint8_t> ExtractSats() const;
  std::vector<uint8_t> ExtractSigs() const;
  void CloneFrom(const RtcmRawMsmHeader& o);
  void SetCellMask(uint64_t mask);
  std::string PrintMask() const;
  std::string Details() const;

  static bool SatBit(uint64_t mask, int sat) { return sat >= 1 && sat <= 64 && (mask >> (64 - sat) & 1); }
  static bool SigBit(uint32_t mask, int sig) { return sig >= 1 && sig <= 32 && (mask >> (32 - sig) & 1); }

 private:
  void Recount();
};

// signal name for texts: GPS table for SBAS too, "NNN" without a table
std::string_view PrintSigCode(uint8_t sys, uint8_t sig);

struct RtcmRawSatSigObs {
  uint8_t NaviSys = 0;
  uint8_t SatId = 0;
  double RoughRR = 0;
  int16_t RoughPRR = 0;
  uint8_t SigId = 0;
  uint8_t MsmKind = 0;  // 4, 5 or 7: the scale of LktV
  uint16_t LktV = 0;
  double PsRng0 = 0;
  double PhRng0 = 0;
  uint8_t HalfAmb = 0;
  float Cnr = 0;
  double PhaRR = 0;

  double GetPsRng() const { return PsRng0 == PSRNG_INVALID ? 0 : PsRng0 + RoughRR; }
  double GetPhRng() const;
  double GetDoppler() const { return PhaRR == PSRNG_INVALID ? 0 : PhaRR * 0.0001 + RoughPRR; }
  int64_t GetLockTime() const;
  std::string GetPrnCode() const { return GetPrnStrCode(SatId, NaviSys); }
  double WaveLength() const { return SigWaveLen(NaviSys, SigId, SatId); }
  std::string String() const;
  std::string StringWithRaw() const;
};

// milliseconds of a lock-time indicator (4-bit table, extended above 15)
int64_t MsmLockTimeMs(uint16_t indicator);

}  // namespace gnss
