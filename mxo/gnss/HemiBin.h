#pragma once
// Hemisphere receiver binary output: the "$BIN" frame assembler, the bin16
// observation page (message 16, up to 16 receiver channels) and the writers
// that put a page's channels into either observation model.
//
// Frame: "$BIN", message id (u16), data length N (u16), N data bytes, the
// 16-bit sum of the data bytes and CR LF; all values little-endian.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gnss/GnssSVEpoch.h"
#include "gnss/WObs.h"
#include "utils/Bits.h"
#include "utils/Error.h"

namespace gnss {

using utils::ByteSpan;

inline constexpr uint16_t kHemiBin16Id = 16;
inline constexpr uint16_t kHemiBin16DataLen = 312;
inline constexpr size_t kHemiFrameOverhead = 12;  // head 8, sum 2, CR LF
// longer than any message the receivers send: a corrupted length must not
// swallow the frames behind it
inline constexpr uint16_t kHemiMaxDataLen = 8192;

class HemiBinDecoder {
 public:
  // 1 while a frame is collected, 0 after one was delivered, -1 after a byte
  // broke the header; 0 or below empties the cache before the next byte
  int8_t decodeStep = 0;
  uint16_t msgid = 0;
  uint16_t packl = 0;
  std::vector<uint8_t> cache;
  // (message id, whole frame from "$" to LF); the bytes live during the call
  std::function<void(uint16_t msgId, ByteSpan frame)> OnBinPack;

  // A frame is handed over only when its trailer holds the sum of its data
  // and CR LF; off, a frame is taken on its header and length alone.
  bool CheckSum = true;

  // refused frames; their bytes after the "$" are searched again for frames
  int64_t FrameCnt = 0;
  int64_t BadSumCnt = 0;
  int64_t BadLenCnt = 0;
  int64_t TruncatedCnt = 0;

  // 1: a frame was delivered; 0: the byte was taken; -1: it broke the
  // header; -2: it completed a frame that was refused and counted
  int InputByte(uint8_t b);
  void InputBuf(ByteSpan b);
  // End of input: a frame still being collected is counted as truncated and
  // the bytes it held are searched for whole frames. Gives the bytes of a
  // frame the input ends inside (0: none, or a whole frame lay inside).
  size_t InputDone();
  std::string StatusString() const;

 private:
  int step(uint8_t b);
  // a refused frame: search its bytes after the "$" again
  void refuse();
  void drain();

  std::vector<uint8_t> replay_;
  size_t replayAt_ = 0;
  bool delivered_ = false;
};

// 16-bit sum of the data bytes, as the trailer carries it
uint16_t HemiDataSum(ByteSpan data);

// SV signal id of a Hemisphere signal (system in the package's codes, after
// the satellite number adjustment); 0 when none
uint8_t HemiSigId2GnssSVSigId(uint8_t sys, bool pflag, uint8_t code);
uint8_t HemiSigId2WObsSigId(uint8_t sys, bool pflag, uint8_t code);

struct HemiObsPacket {
  uint32_t AmpTrack = 0;
  uint32_t DopPhase = 0;
  uint32_t RngPhase = 0;
  void Decode(const uint8_t* p);
};

class HemiBin16Message {
 public:
  double TOW = 0;
  uint16_t Week = 0;
  uint32_t PageInfo = 0;
  uint32_t Spare1 = 0;
  uint32_t Spare2 = 0;
  std::array<HemiObsPacket, 16> Packets{};
  std::array<uint32_t, 16> SatInfo{};
  std::array<uint16_t, 16> ChanStatus{};

  // (system, signal code) -> SV signal id, 0 = leave it to the table
  using SigMapFunc = std::function<uint8_t(uint8_t sys, uint8_t code)>;
  // (system, satellite, signal id) -> store the channel
  using FilterFunc = std::function<bool(uint8_t sys, uint16_t sat, uint8_t sig)>;

  // a whole frame counted from the "$"
  utils::Error Decode(ByteSpan frame);
  int PageCount() const { return int((PageInfo >> 16) & 0x3F); }
  int PageNo() const { return int((PageInfo >> 22) & 0x3F); }
  bool IsEndPage() const { return PageCount() == PageNo() + 1; }

  // Hemisphere system code 0..4 of a channel, and the package's system (0 = none)
  uint8_t HemiSys(int i) const { return uint8_t(ChanStatus[size_t(i)] & 0x0F); }
  uint8_t NaviSys(int i) const;
  uint8_t SigCode(int i) const { return uint8_t((ChanStatus[size_t(i)] >> 4) & 0x0F); }
  bool PFlag(int i) const { return (ChanStatus[size_t(i)] >> 13) & 1u; }
  int RawSat(int i) const { return int(SatInfo[size_t(i)] & 0xFF); }
  // satellite number after the SBAS and QZSS adjustment, with its system;
  // (0, 0) for an empty or unknown channel
  std::pair<uint8_t, uint16_t> SysSat(int i) const;

  uint8_t GetSignalType(int i) const;
  double GetPsRng(int i) const;
  std::pair<double, utils::Error> GetPhRng(int i) const;
  double GetDoppler(int i) const;
  float GetSNR(int i) const;
  double GetTrackTime(int i) const;
  uint8_t GetWObsSigID(int i) const;

  // Stops at the first channel whose phase cannot be placed; the channels
  // written before it stay in the epoch.
  utils::Error WriteGnssSV(GnssSVEpoch& epoch, const SigMapFunc& sigMap, const FilterFunc& filter) const;
  utils::Error WriteWObsEx(GnssWObsEpoch& epoch, const FilterFunc& filter) const;
};

}  // namespace gnss
