#pragma once
// RTCM 3 bit fields beyond the unsigned/signed readers of utils, the CRC-24Q
// and the byte-wise frame buffer of the stream analysers.
//
// Bit readers throw std::out_of_range for a field beyond the bytes; the
// message decoders catch it and answer with their own failure.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gnss/GnssTypes.h"
#include "utils/Bits.h"
#include "utils/Error.h"

namespace gnss {

using utils::ByteSpan;
using utils::GetBitI32;
using utils::GetBitI64;
using utils::GetBitU64;
using utils::MutByteSpan;
using utils::SetBitU64;

inline constexpr int RtcmMaxMsgLen = 1023;
// frame storage of the re-synchronising framer
inline constexpr int RtcmFrameBufSize = RtcmMaxMsgLen + 16;
// frame storage of Rtcm3RawBuf (one byte of slack more)
inline constexpr int Rtcm3RawBufSize = RtcmFrameBufSize + 1;

// sign bit then n-1 bits of magnitude
double GetBitG(ByteSpan buf, int64_t pos, int n);
// the field's top bit forced to the sign, then written as n bits
void SetBitI64(MutByteSpan buf, int64_t pos, int n, int64_t v);
// the 12-bit message number at pos, or -1 when the bytes are too short
int GetRtcmMsgId(ByteSpan buf, int64_t pos);

// The search of every RTCM 3 framer after a refused candidate (reserved
// bits set, a bad CRC, or still pending when the input ends): its bytes from
// the next preamble after its own are fed again, so that no frame it hid is
// lost. held[0, n) must be storage the feed does not write. Gives the last
// result of feed, or none when no preamble follows.
template <class Feed>
std::optional<int> SearchRefused(const uint8_t* held, size_t n, Feed&& feed) {
  for (size_t i = 1; i < n; ++i) {
    if (held[i] != 0xD3) continue;
    int last = 0;
    for (size_t k = i; k < n; ++k) last = feed(held[k]);
    return last;
  }
  return std::nullopt;
}

// CRC-24Q; carry-less multiplication where the processor has it
uint32_t Crc24q(ByteSpan buf);
// the same by tables alone (the form Crc24q falls back to)
uint32_t Crc24qTable(ByteSpan buf);

class Rtcm3RawBuf {
 public:
  using ErrFunc = std::function<bool(int code, const utils::Error& err)>;
  using FrameFunc = std::function<void(ByteSpan frame)>;

  Rtcm3RawBuf(bool outputWarning = false, bool newBufOnReset = false);

  std::string Id;
  int64_t Tag = 0;
  int ErrCode = 0;
  bool OutputWarning = false;
  // each frame in its own storage, so a frame handed out stays intact as long
  // as someone holds SharedBuf()
  bool NewBufOnReset = false;
  std::string LogTypeStr;
  ErrFunc OnErr;
  FrameFunc OnRtcmBuf;

  // 0 taken, 1 frame complete, -1 refused byte, -2 CRC mismatch; a refused
  // candidate's bytes after its preamble are searched again for frames
  int InputBuf(uint8_t b);
  void InputBlockBuf(ByteSpan bytes);
  // End of input: a candidate still pending is searched for the frames it
  // hid. Gives the bytes of a frame the input ends inside (0: none).
  size_t Finish();
  // checks a frame that is already whole; n is its length
  int InputRtcmBuf(ByteSpan bytes, size_t start, size_t n);
  void Reset();

  ByteSpan GetRawBuf() const { return ByteSpan(buf_->data(), size_); }
  ByteSpan GetRtcmMsgBuf() const;
  uint16_t GetSize() const { return size_; }
  uint16_t GetRawLen() const { return rawlen_; }
  uint16_t GetMsgID() const { return uint16_t(GetBitU64(ByteSpan(*buf_), 24, 12)); }
  uint8_t GetMsmSyncFlag() const { return uint8_t(GetBitU64(ByteSpan(*buf_), 78, 1)); }
  std::string BufAsHexStr(std::string_view sep) const;
  std::pair<Time, bool> DecodeTime(const Time& ref) const;
  const std::shared_ptr<std::vector<uint8_t>>& SharedBuf() const { return buf_; }

 private:
  void Report(int code, const std::string& msg, bool withLogType);
  int Assemble(uint8_t b);
  std::shared_ptr<std::vector<uint8_t>> buf_;
  uint16_t size_ = 0;
  uint16_t rawlen_ = 0;
  int decode_step_ = -1;
  int64_t handed_ = 0;
  int refeed_ = 0;  // depth of the search inside refused bytes
};

std::string HexUpper(ByteSpan b, std::string_view sep);
// bytes as "[1 2 3]"
std::string DecimalList(ByteSpan b);

}  // namespace gnss
