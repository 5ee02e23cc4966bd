#pragma once
// The RTCM 3 framer of every stream consumer: byte-wise frame assembly with
// CRC-24Q that re-synchronises at the next 0xD3 inside refused bytes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gnss/GnssTypes.h"
#include "gnss/Rtcm3Bits.h"

namespace gnss {

class Rtcm3RawBufDecoder {
 public:
  using ErrFunc = std::function<bool(int code, const utils::Error& err)>;
  // The frame's storage is the framer's buffer of that attempt; hold
  // SharedBuf() to keep it after the callback (it is never written again).
  using FrameFunc = std::function<void(ByteSpan frame)>;

  Rtcm3RawBufDecoder();

  std::string Id;
  int64_t Tag = 0;
  int ErrCode = 0;
  bool OutputWarning = true;
  std::string LogTypeStr;
  ErrFunc OnErr;
  FrameFunc OnRtcmBuf;
  // candidate frames refused for their CRC (bytes searched again after a
  // refusal count once, with the frame they were part of)
  int64_t CrcRefused = 0;

  // 1 frame handed over, 0 taken or skipped, -1 refused, -2 CRC mismatch
  int InputByte(uint8_t b);
  void InputBuf(ByteSpan bytes);
  // End of input: a candidate still pending (a false preamble's long length
  // swallows the frames after it) is searched again for the frames it hid.
  // Gives the bytes of a frame the input ends inside (0: none); the framer
  // then starts afresh.
  size_t Finish();
  // checks and loads a frame cut elsewhere: bytes[start..start+n) with n its length
  int InputRtcmBuf(ByteSpan bytes, size_t start, size_t n);
  void Reset();

  ByteSpan GetRawBuf() const { return ByteSpan(buf_->data(), size_); }
  // the bytes of a frame begun and not yet complete (empty between frames)
  ByteSpan Pending() const { return decode_step_ == 0 ? GetRawBuf() : ByteSpan(); }
  ByteSpan GetRtcmMsgBuf() const;
  uint16_t GetSize() const { return size_; }
  uint16_t GetRawLen() const { return rawlen_; }
  uint16_t GetMsgID() const { return uint16_t(GetBitU64(ByteSpan(*buf_), 24, 12)); }
  uint8_t GetMsmSyncFlag() const { return uint8_t(GetBitU64(ByteSpan(*buf_), 78, 1)); }
  std::pair<Time, bool> DecodeTime(const Time& ref) const;
  std::string BufAsHexStr(std::string_view sep) const { return HexUpper(GetRawBuf(), sep); }
  const std::shared_ptr<std::vector<uint8_t>>& SharedBuf() const { return buf_; }

 private:
  int Assemble(uint8_t b);
  std::shared_ptr<std::vector<uint8_t>> buf_;
  uint16_t size_ = 0;
  uint16_t rawlen_ = 0;
  int decode_step_ = -1;
  int refeed_ = 0;  // depth of the search inside refused bytes
  int64_t handed_ = 0;
};

std::unique_ptr<Rtcm3RawBufDecoder> NewRtcm32RawBufDecoder();

}  // namespace gnss
