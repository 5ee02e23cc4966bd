#include "gnss/Rtcm3Bits.h"

#include <array>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// the register (top 24 bits) after bytes p[0..n) go in
uint32_t CrcTableStep(uint32_t crc, const uint8_t* p, size_t n) {
  const auto& t = CrcTables();
  for (; n >= 8; p += 8, n -= 8) {
    const uint32_t a = crc ^ Load32BE(p), b = Load32BE(p + 4);
    crc = t[7][a >> 24] ^ t[6][(a >> 16) & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][a & 0xFF] ^ t[3][b >> 24] ^
          t[2][(b >> 16) & 0xFF] ^ t[1][(b >> 8) & 0xFF] ^ t[0][b & 0xFF];
  }
  for (; n > 0; ++p, --n) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p];
  return crc;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define GNSS_CRC_CLMUL 1
// x^k modulo the register's polynomial x^32 + 0x864CFB00 (the 24-bit one times x^8)
constexpr uint64_t XPowMod(int k) {
  uint32_t r = 1;
  for (int i = 0; i < k; ++i) r = (r & 0x80000000u) ? (r << 1) ^ 0x864CFB00u : r << 1;
  return r;
}
constexpr uint64_t kX192 = XPowMod(192), kX128 = XPowMod(128);

// Carry-less multiplication folds 16 bytes at a time: with the bytes read
// as a polynomial, A x^128 + B keeps its remainder when A's halves are
// replaced by their products with x^192 and x^128 modulo the polynomial.
// The folded 16 bytes, which leave the remainder of everything before them,
// and the tail then go through the tables.
[[gnu::target("pclmul,ssse3")]] uint32_t CrcClmul(const uint8_t* p, size_t n) {
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i k = _mm_set_epi64x(int64_t(kX192), int64_t(kX128));
  __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), swap);
  for (p += 16, n -= 16; n >= 16; p += 16, n -= 16) {
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), swap);
    // high half times x^192, low half times x^128
    a = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x11), _mm_clmulepi64_si128(a, k, 0x00)), b);
  }
  alignas(16) uint8_t head[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(head), _mm_shuffle_epi8(a, swap));
  return CrcTableStep(CrcTableStep(0, head, 16), p, n);
}

bool HasClmul() {
  static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  return yes;
}
#endif
}  // namespace

uint32_t Crc24qTable(ByteSpan buf) { return CrcTableStep(0, buf.data(), buf.size()) >> 8; }

uint32_t Crc24q(ByteSpan buf) {
#ifdef GNSS_CRC_CLMUL
  // below two blocks the tables are as quick
  if (buf.size() >= 32 && HasClmul()) return CrcClmul(buf.data(), buf.size()) >> 8;
#endif
  return Crc24qTable(buf);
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

int Rtcm3RawBuf::Assemble(uint8_t b) {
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
    ++handed_;
    if (OnRtcmBuf) OnRtcmBuf(all);
    return 1;
  }
  // a false start inside bytes searched again is noise, not a frame refused
  if (refeed_ == 0)
    Report(-2, utils::Sprintf("[%s]CRC校验失败,%.8X!=%.8X, rtcmBuf:%s", Id, crc, got, HexUpper(all, "")), true);
  return -2;
}

int Rtcm3RawBuf::InputBuf(uint8_t b) {
  const int r = Assemble(b);
  if ((r != -1 && r != -2) || size_ < 2 || !std::memchr(buf_->data() + 1, 0xD3, size_ - 1)) return r;
  // the search feeds the framer, which writes its buffer: the refused bytes apart
  const std::vector<uint8_t> held(buf_->begin(), buf_->begin() + size_);
  ++refeed_;
  const int last = SearchRefused(held.data(), held.size(), [this](uint8_t c) { return InputBuf(c); }).value_or(r);
  --refeed_;
  return last;
}

void Rtcm3RawBuf::InputBlockBuf(ByteSpan bytes) {
  for (uint8_t b : bytes) InputBuf(b);
}

size_t Rtcm3RawBuf::Finish() {
  size_t cut = 0;
  int64_t handedAtCut = handed_;
  while (decode_step_ == 0 && size_ > 0) {
    // the earliest candidate after the last frame is the one cut
    if (cut == 0 || handed_ != handedAtCut) cut = size_, handedAtCut = handed_;
    const std::vector<uint8_t> held(buf_->begin(), buf_->begin() + size_);
    decode_step_ = -1;
    ++refeed_;
    const bool again = SearchRefused(held.data(), held.size(), [this](uint8_t c) { return InputBuf(c); }).has_value();
    --refeed_;
    if (!again) break;
  }
  decode_step_ = -1;
  return handed_ == handedAtCut ? cut : 0;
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
