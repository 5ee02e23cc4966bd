#include "utils/Bits.h"

#include <cstring>

#include "utils/Format.h"
#include "utils/StrUtils.h"

namespace utils {
namespace {
void CheckField(size_t len, int64_t pos, int n) {
  if (pos < 0 || (n > 0 && uint64_t(pos) + uint64_t(n) > uint64_t(len) * 8))
    throw std::out_of_range("utils: bit field beyond buffer");
}
}  // namespace

uint64_t GetBitU64Any(ByteSpan buf, int64_t pos, int n) {
  if (n <= 0) return 0;
  CheckField(buf.size(), pos, n);
  const int off = int(pos & 7);
  const size_t at = size_t(pos >> 3);
  if (off + n <= 64 && at + 8 <= buf.size()) {
    // eight bytes at once, big-endian, the field cut out of them
    uint64_t w;
    std::memcpy(&w, buf.data() + at, 8);
    w = __builtin_bswap64(w);
    return (w << off) >> (64 - n);
  }
  if (off + n <= 64) {
    // whole bytes, then the field cut out of them
    const int nb = (off + n + 7) / 8;
    uint64_t v = 0;
    for (int k = 0; k < nb; ++k) v = (v << 8) | buf[at + size_t(k)];
    v >>= (nb * 8 - off - n);
    return n == 64 ? v : v & ((uint64_t(1) << n) - 1);
  }
  if (n <= 64 && at + 9 <= buf.size()) {
    // a field over nine bytes (a 64-bit mask off a byte edge): the 64 bits
    // from pos out of eight bytes and the top of the ninth
    uint64_t w;
    std::memcpy(&w, buf.data() + at, 8);
    w = __builtin_bswap64(w) << off | uint64_t(buf[at + 8]) >> (8 - off);
    return w >> (64 - n);
  }
  uint64_t v = 0;
  for (int64_t q = pos; q < pos + n; ++q) v = (v << 1) | ((buf[size_t(q >> 3)] >> (7 - (q & 7))) & 1u);
  return v;
}

int64_t GetBitI64(ByteSpan buf, int64_t pos, int n) {
  uint64_t v = GetBitU64(buf, pos, n);
  if (n >= 1 && n <= 63 && (v >> (n - 1) & 1u)) v |= ~uint64_t(0) << n;
  return int64_t(v);
}

void SetBitU64(MutByteSpan buf, int64_t pos, int n, uint64_t v) {
  if (n < 1 || n > 64) return;
  CheckField(buf.size(), pos, n);
  uint64_t mask = uint64_t(1) << (n - 1);
  for (int64_t q = pos; q < pos + n; ++q, mask >>= 1) {
    uint8_t bit = uint8_t(1u << (7 - (q & 7)));
    if (v & mask) buf[size_t(q >> 3)] |= bit;
    else buf[size_t(q >> 3)] &= uint8_t(~bit);
  }
}

int GetBitOnU32(uint32_t w) {
  int c = 0;
  for (int i = 0; i < 32; ++i) c += (w >> i) & 1u;
  return c;
}

int GetBitOnU64(uint64_t w) {
  int c = 0;
  for (int i = 0; i < 64; ++i) c += int((w >> i) & 1u);
  return c;
}

uint32_t GetBitV_U32(uint32_t w, int b) { return (b < 0 || b > 31) ? 0 : (w >> b) & 1u; }

uint64_t GetU64BitsU(uint64_t w, int first, int count) {
  if (first < 0 || first > 63 || count <= 0) return 0;
  uint64_t v = w >> first;
  return count >= 64 ? v : v & ((uint64_t(1) << count) - 1);
}

uint64_t GetU64BitsU_L(uint64_t w, int first, int last) { return GetU64BitsU(w, first, last - first + 1); }

int64_t IntFromU(uint64_t v, int n) {
  if (n <= 0 || n >= 64) return int64_t(v);
  if (v >> (n - 1) & 1u) return int64_t(v | (~uint64_t(0) << n));
  return int64_t(v & ((uint64_t(1) << n) - 1));
}

uint64_t BitTrimPrefix(uint64_t v, int n) {
  if (n <= 0) return 0;
  if (n >= 64) return v;
  return v & ((uint64_t(1) << n) - 1);
}

Bytes UInt16_BEBytes(uint16_t v) { return Bytes{uint8_t(v >> 8), uint8_t(v)}; }

Bytes UInt64_BEBytes(uint64_t v) {
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[size_t(i)] = uint8_t(v >> (56 - 8 * i));
  return b;
}

Bytes Int64_BEBytes(int64_t v) { return UInt64_BEBytes(uint64_t(v)); }

uint16_t UInt16_FromBEBytes(ByteSpan b) {
  if (b.size() < 2) throw std::out_of_range("utils.UInt16_FromBEBytes: fewer than 2 bytes");
  return uint16_t((b[0] << 8) | b[1]);
}

uint64_t UInt64_FromBEBytes(ByteSpan b) {
  if (b.size() < 8) throw std::out_of_range("utils.UInt64_FromBEBytes: fewer than 8 bytes");
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | b[size_t(i)];
  return v;
}

int64_t Int64_FromBEBytes(ByteSpan b) { return int64_t(UInt64_FromBEBytes(b)); }

bool CheckByteIn(uint8_t b, ByteSpan set) {
  for (uint8_t c : set)
    if (c == b) return true;
  return false;
}

ByteSpan TrimRightBytes(ByteSpan buf, ByteSpan set) {
  size_t n = buf.size();
  while (n > 0 && CheckByteIn(buf[n - 1], set)) --n;
  return buf.first(n);
}

ByteSpan TrimPrefixBytes(ByteSpan buf, ByteSpan set) {
  size_t i = 0;
  while (i < buf.size() && CheckByteIn(buf[i], set)) ++i;
  return buf.subspan(i);
}

namespace {
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
int B64Val(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Error Corrupt(size_t at) { return Errorf("illegal base64 data at input byte %d", int64_t(at)); }

// Decodes groups of four characters; line breaks are skipped. With padding,
// the last group must be complete ("=" filled); without, a short last group
// of 2 or 3 characters is allowed and "=" is an error.
std::pair<Bytes, Error> DecodeB64(std::string_view s, bool padded) {
  Bytes out;
  out.reserve(s.size() / 4 * 3 + 3);
  size_t i = 0;
  for (;;) {
    int vals[4];
    size_t at[4];
    int got = 0;
    size_t pads = 0;
    while (got < 4 && i < s.size()) {
      char c = s[i];
      if (c == '\r' || c == '\n') {
        ++i;
        continue;
      }
      if (c == '=') {
        if (!padded || got < 2) return {out, Corrupt(i)};
        // the rest of the group must be padding, then the end
        at[got] = i;
        ++pads;
        ++i;
        while (got + int(pads) < 4) {
          while (i < s.size() && (s[i] == '\r' || s[i] == '\n')) ++i;
          if (i >= s.size() || s[i] != '=') return {out, Corrupt(i >= s.size() ? s.size() : i)};
          ++pads;
          ++i;
        }
        while (i < s.size() && (s[i] == '\r' || s[i] == '\n')) ++i;
        if (i < s.size()) return {out, Corrupt(i)};
        break;
      }
      int v = B64Val(c);
      if (v < 0) return {out, Corrupt(i)};
      at[got] = i;
      vals[got++] = v;
      ++i;
    }
    (void)at;
    if (got == 0 && pads == 0) return {out, Error()};
    if (got == 4) {
      uint32_t x = uint32_t(vals[0]) << 18 | uint32_t(vals[1]) << 12 | uint32_t(vals[2]) << 6 | uint32_t(vals[3]);
      out.push_back(uint8_t(x >> 16));
      out.push_back(uint8_t(x >> 8));
      out.push_back(uint8_t(x));
      continue;
    }
    if (got == 1) return {out, Corrupt(s.size())};
    if (padded && pads == 0) return {out, Corrupt(s.size())};
    uint32_t x = uint32_t(vals[0]) << 18 | uint32_t(vals[1]) << 12 | (got == 3 ? uint32_t(vals[2]) << 6 : 0);
    out.push_back(uint8_t(x >> 16));
    if (got == 3) out.push_back(uint8_t(x >> 8));
    return {out, Error()};
  }
}
}  // namespace

std::pair<Bytes, Error> Base64Decode(std::string_view s) { return DecodeB64(s, s.size() % 4 == 0); }
std::pair<Bytes, Error> Base64DecodePadded(std::string_view s) { return DecodeB64(s, true); }

std::string Base64Encode(ByteSpan b, bool padded) {
  std::string out;
  out.reserve((b.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    uint32_t x = uint32_t(b[i]) << 16 | uint32_t(b[i + 1]) << 8 | b[i + 2];
    out += kB64[x >> 18];
    out += kB64[(x >> 12) & 63];
    out += kB64[(x >> 6) & 63];
    out += kB64[x & 63];
  }
  size_t rest = b.size() - i;
  if (rest) {
    uint32_t x = uint32_t(b[i]) << 16 | (rest == 2 ? uint32_t(b[i + 1]) << 8 : 0);
    out += kB64[x >> 18];
    out += kB64[(x >> 12) & 63];
    if (rest == 2) out += kB64[(x >> 6) & 63];
    if (padded) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

Bytes TrimUtf8Buf(ByteSpan buf, int64_t max) {
  Bytes out;
  std::string_view s(reinterpret_cast<const char*>(buf.data()), buf.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    uint32_t r = DecodeRune(s, i, len);
    bool bad = r == kRuneError && len == 1 && (unsigned char)s[i] >= 0x80;
    if (!bad) {
      if (int64_t(out.size() + len) > max) break;
      out.insert(out.end(), buf.begin() + std::ptrdiff_t(i), buf.begin() + std::ptrdiff_t(i + len));
    }
    i += len;
  }
  return out;
}

std::string TrimUtf8Str(std::string_view s, int64_t max) {
  Bytes b = TrimUtf8Buf(AsBytes(s), max);
  return std::string(b.begin(), b.end());
}

}  // namespace utils
