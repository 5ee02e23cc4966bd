#include "gnss/Rtcm3Bits.h"

#include <array>
#include <cstdio>

#include "gnss/GnssLog.h"
#include "gnss/RtcmTime.h"
#include "utils/Format.h"

namespace gnss {

double GetBitG(ByteSpan buf, int64_t pos, int n) {
  uint64_t sign = GetBitU64(buf, pos, 1);
  double mag = n > 1 ? double(GetBitU64(buf, pos + 1, n - 1)) : 0.0;
  return sign ? -mag : mag;
}

void SetBitI64(MutByteSpan buf, int64_t pos, int n, int64_t v) {
  if (n < 1 || n > 64) return;
  uint64_t u = uint64_t(v);
  uint64_t top = uint64_t(1) << (n - 1);
  if (v < 0) u |= top;
  else u &= ~top;
  SetBitU64(buf, pos, n, u);
}

int GetRtcmMsgId(ByteSpan buf, int64_t pos) {
  if (pos < 0 || uint64_t(buf.size()) * 8 < uint64_t(pos) + 12) return -1;
  return int(GetBitU64(buf, pos, 12));
}

namespace {
// The register sits in the top 24 bits of a 32-bit word. t[k][i]: byte i
// followed by k zero bytes, so that eight bytes go in one step.
const std::array<std::array<uint32_t, 256>, 8>& CrcTables() {
  static const auto t = [] {
    std::array<std::array<uint32_t, 256>, 8> a{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? ((c << 1) ^ 0x864CFB00u) : (c << 1);
      a[0][i] = c;
    }
    for (size_t k = 1; k < 8; ++k)
      for (uint32_t i = 0; i < 256; ++i) a[k][i] = (a[k - 1][i] << 8) ^ a[0][a[k - 1][i] >> 24];
    return a;
  }();
  return t;
}

uint32_t Load32BE(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
}  // namespace

uint32_t Crc24q(ByteSpan buf) {
  const auto& t = CrcTables();
  const uint8_t* p = buf.data();
  size_t n = buf.size();
  uint32_t crc = 0;
  for (; n >= 8; p += 8, n -= 8) {
    const uint32_t a = crc ^ Load32BE(p), b = Load32BE(p + 4);
    crc = t[7][a >> 24] ^ t[6][(a >> 16) & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][a & 0xFF] ^ t[3][b >> 24] ^
          t[2][(b >> 16) & 0xFF] ^ t[1][(b >> 8) & 0xFF] ^ t[0][b & 0xFF];
  }
  for (; n > 0; ++p, --n) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p];
  return crc >> 8;
}

std::string HexUpper(ByteSpan b, std::string_view sep) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  s.reserve(b.size() * (2 + sep.size()));
  for (uint8_t x : b) {
    s.push_back(d[x >> 4]);
    s.push_back(d[x & 15]);
    s.append(sep);
  }
  return s;
}

std::string DecimalList(ByteSpan b) {
  std::string s = "[";
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s.push_back(' ');
    s += std::to_string(b[i]);
  }
  s.push_back(']');
  return s;
}

Rtcm3RawBuf::Rtcm3RawBuf(bool outputWarning, bool newBufOnReset)
    : OutputWarning(outputWarning),
      NewBufOnReset(newBufOnReset),
      buf_(std::make_shared<std::vector<uint8_t>>(Rtcm3RawBufSize, 0)) {}

void Rtcm3RawBuf::Report(int code, const std::string& msg, bool withLogType) {
  if (OnErr) OnErr(code, utils::NewError(msg));
  else if (OutputWarning) LogWarn(withLogType ? std::string_view(LogTypeStr) : std::string_view(), msg);
}

int Rtcm3RawBuf::InputBuf(uint8_t b) {
  if (decode_step_ == -1) {
    decode_step_ = 0;
    if (NewBufOnReset) buf_ = std::make_shared<std::vector<uint8_t>>(Rtcm3RawBufSize, 0);
    size_ = 0;
    rawlen_ = 0;
  }
  auto& buf = *buf_;
  uint16_t before = size_;
  buf[size_++] = b;
  switch (before) {
    case 0:
      if (b == 0xD3) return 0;
      decode_step_ = -1;
      return -1;
    case 1:
      if (b < 4) return 0;
      decode_step_ = -1;
      return -1;
    case 2: return 0;
    case 3: rawlen_ = uint16_t(((buf[1] << 8) | buf[2]) & 0x3FF); return 0;
    default: break;
  }
  if (before != rawlen_ + 5) return 0;
  ByteSpan all(buf.data(), size_);
  uint32_t crc = Crc24q(all.first(rawlen_ + 3));
  uint32_t got = (uint32_t(buf[rawlen_ + 3]) << 16) | (uint32_t(buf[rawlen_ + 4]) << 8) | buf[rawlen_ + 5];
  decode_step_ = -1;
  if (crc == got) {
    if (OnRtcmBuf) OnRtcmBuf(all);
    return 1;
  }
  Report(-2, utils::Sprintf("[%s]CRC校验失败,%.8X!=%.8X, rtcmBuf:%s", Id, crc, got, HexUpper(all, "")), true);
  return -2;
}

void Rtcm3RawBuf::InputBlockBuf(ByteSpan bytes) {
  for (uint8_t b : bytes) InputBuf(b);
}

int Rtcm3RawBuf::InputRtcmBuf(ByteSpan bytes, size_t start, size_t n) {
  if (start + 3 > bytes.size() || bytes[start] != 0xD3) return -1;
  size_t L = ((size_t(bytes[start + 1]) << 8) | bytes[start + 2]) & 0x3FF;
  if (n != L + 6 || start + n > bytes.size()) return -1;
  ByteSpan frame = bytes.subspan(start, n);
  uint32_t crc = Crc24q(frame.first(n - 3));
  uint32_t got = (uint32_t(frame[n - 3]) << 16) | (uint32_t(frame[n - 2]) << 8) | frame[n - 1];
  if (crc != got) {
    Report(-2, utils::Sprintf("CRC校验失败,%d!=%d, rtcmBuf:%s", crc, got, DecimalList(frame)), false);
    return -2;
  }
  auto& buf = *buf_;
  size_t m = std::min(n, buf.size());
  std::copy(frame.begin(), frame.begin() + m, buf.begin());
  rawlen_ = uint16_t(L);
  size_ = uint16_t(n);
  return 1;
}

void Rtcm3RawBuf::Reset() {
  if (NewBufOnReset) buf_ = std::make_shared<std::vector<uint8_t>>(Rtcm3RawBufSize, 0);
  size_ = 0;
  rawlen_ = 0;
}

ByteSpan Rtcm3RawBuf::GetRtcmMsgBuf() const {
  size_t n = std::min<size_t>(rawlen_, buf_->size() - 3);
  return ByteSpan(buf_->data() + 3, n);
}

std::string Rtcm3RawBuf::BufAsHexStr(std::string_view sep) const { return HexUpper(GetRawBuf(), sep); }

std::pair<Time, bool> Rtcm3RawBuf::DecodeTime(const Time& ref) const {
  int id = GetMsgID();
  if (id < 1070 || id > 1229) return {Time(), false};
  return {DecodeRtcmBufTime(ByteSpan(*buf_), 24, GetNaviSysByMsmId(id), ref), true};
}

}  // namespace gnss
