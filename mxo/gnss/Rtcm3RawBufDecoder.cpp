#include "gnss/Rtcm3RawBufDecoder.h"

#include <algorithm>
#include <cstring>

#include "gnss/GnssLog.h"
#include "gnss/RtcmTime.h"
#include "utils/Format.h"

namespace gnss {

Rtcm3RawBufDecoder::Rtcm3RawBufDecoder() : buf_(std::make_shared<std::vector<uint8_t>>(RtcmFrameBufSize, 0)) {}

std::unique_ptr<Rtcm3RawBufDecoder> NewRtcm32RawBufDecoder() { return std::make_unique<Rtcm3RawBufDecoder>(); }

int Rtcm3RawBufDecoder::Assemble(uint8_t b) {
  if (decode_step_ == -1) {
    decode_step_ = 0;
    // a frame handed out and kept (SharedBuf) is never overwritten: a
    // buffer somebody holds is left to them
    if (buf_.use_count() > 1) buf_ = std::make_shared<std::vector<uint8_t>>(RtcmFrameBufSize, 0);
    size_ = 0;
    rawlen_ = 0;
  }
  auto& buf = *buf_;
  buf[size_++] = b;
  if (size_ == 1) {
    if (b != 0xD3) decode_step_ = -1;
    return 0;
  }
  if (size_ == 2) {
    if (b <= 3) return 0;
    decode_step_ = -1;
    return -1;
  }
  if (size_ == 3) return 0;
  if (size_ == 4) {
    rawlen_ = uint16_t(((buf[1] << 8) | buf[2]) & 0x3FF);
    // a body of 0 bytes ends with this byte's CRC after two more
  }
  if (size_ >= RtcmFrameBufSize) {
    decode_step_ = -1;
    return -1;
  }
  if (size_ != rawlen_ + 6) return 0;
  uint32_t crc = Crc24q(ByteSpan(buf.data(), rawlen_ + 3));
  uint32_t got = (uint32_t(buf[rawlen_ + 3]) << 16) | (uint32_t(buf[rawlen_ + 4]) << 8) | buf[rawlen_ + 5];
  decode_step_ = -1;
  if (crc != got) return -2;
  ++handed_;
  if (OnRtcmBuf) OnRtcmBuf(ByteSpan(buf.data(), size_t(rawlen_) + 6));
  return 1;
}

int Rtcm3RawBufDecoder::InputByte(uint8_t b) {
  int r = Assemble(b);
  if (r != -1 && r != -2) return r;
  if (r == -2 && refeed_ == 0) ++CrcRefused;
  // the refused attempt keeps its own buffer; look for a preamble after its first byte
  std::shared_ptr<std::vector<uint8_t>> held = buf_;
  uint16_t n = size_;
  const uint8_t* p = held->data();
  ++refeed_;
  const std::optional<int> last = SearchRefused(p, n, [this](uint8_t c) { return InputByte(c); });
  --refeed_;
  if (last) return *last;
  if (OnErr) {
    ByteSpan stored(p, n);
    if (r == -2)
      OnErr(-2, utils::Errorf("[%s]CRC校验失败, rtcmBuf:%s", Id, HexUpper(stored, "")));
    else
      OnErr(-3, utils::Errorf("[%s]数据错误,长度:%d, msgl:%d, 最大允许长度:%d, rtcmBuf:%s", Id, int(n), int(rawlen_),
                              RtcmFrameBufSize, HexUpper(stored, "")));
  }
  return r;
}

void Rtcm3RawBufDecoder::InputBuf(ByteSpan bytes) {
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    // inside a frame of known length: copy its bytes up to the last one,
    // which completes the frame byte by byte
    if (decode_step_ == 0 && size_ >= 4 && size_t(size_) + 1 < size_t(rawlen_) + 6) {
      const size_t k = std::min(size_t(rawlen_) + 5 - size_, n - i);
      std::memcpy(buf_->data() + size_, bytes.data() + i, k);
      size_ = uint16_t(size_ + k);
      i += k;
      continue;
    }
    if (decode_step_ == -1 && bytes[i] != 0xD3) {
      // between frames: bytes before the next preamble start nothing
      const void* at = std::memchr(bytes.data() + i, 0xD3, n - i);
      i = at ? size_t(static_cast<const uint8_t*>(at) - bytes.data()) : n;
      continue;
    }
    InputByte(bytes[i++]);
  }
}

size_t Rtcm3RawBufDecoder::Finish() {
  size_t cut = 0;
  int64_t handedAtCut = handed_;
  while (decode_step_ == 0 && size_ > 0) {
    // the earliest candidate after the last frame is the one cut
    if (cut == 0 || handed_ != handedAtCut) cut = size_, handedAtCut = handed_;
    const std::shared_ptr<std::vector<uint8_t>> held = buf_;
    const uint16_t n = size_;
    decode_step_ = -1;
    ++refeed_;
    const bool again = SearchRefused(held->data(), n, [this](uint8_t c) { return InputByte(c); }).has_value();
    --refeed_;
    if (!again) break;
  }
  decode_step_ = -1;
  return handed_ == handedAtCut ? cut : 0;
}

int Rtcm3RawBufDecoder::InputRtcmBuf(ByteSpan bytes, size_t start, size_t n) {
  // n is the frame's length throughout; bytes too short for what they announce give -1
  if (start + 3 > bytes.size() || bytes[start] != 0xD3) return -1;
  size_t L = ((size_t(bytes[start + 1]) << 8) | bytes[start + 2]) & 0x3FF;
  if (n != L + 6 || start + n > bytes.size()) return -1;
  ByteSpan frame = bytes.subspan(start, n);
  uint32_t crc = Crc24q(frame.first(n - 3));
  uint32_t got = (uint32_t(frame[n - 3]) << 16) | (uint32_t(frame[n - 2]) << 8) | frame[n - 1];
  if (crc != got) {
    std::string msg = utils::Sprintf("CRC校验失败,%d!=%d, rtcmBuf:%s", crc, got, DecimalList(frame));
    if (OnErr) OnErr(-1, utils::NewError(msg));
    else if (OutputWarning) LogWarn(LogTypeStr, msg);
    return -2;
  }
  auto& buf = *buf_;
  std::copy(frame.begin(), frame.begin() + std::min(n, buf.size()), buf.begin());
  rawlen_ = uint16_t(L);
  size_ = uint16_t(n);
  return 1;
}

void Rtcm3RawBufDecoder::Reset() {
  buf_ = std::make_shared<std::vector<uint8_t>>(RtcmFrameBufSize, 0);
  size_ = 0;
  rawlen_ = 0;
}

ByteSpan Rtcm3RawBufDecoder::GetRtcmMsgBuf() const {
  return ByteSpan(buf_->data() + 3, std::min<size_t>(rawlen_, buf_->size() - 3));
}

std::pair<Time, bool> Rtcm3RawBufDecoder::DecodeTime(const Time& ref) const {
  int id = GetMsgID();
  if (id < 1070 || id >= 1230) return {Time(), false};
  return {DecodeRtcmBufTime(ByteSpan(*buf_), 24, GetNaviSysByMsmId(id), ref), true};
}

}  // namespace gnss
