#pragma once
// Bit fields across byte boundaries (bit 0 is the top bit of the first byte,
// the RTCM 3 order), bit counts, big-endian conversions, byte-set trimming,
// fixed-length reads from streams, Base64 and UTF-8 cutting.
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "utils/Any.h"
#include "utils/Error.h"

namespace utils {

using ByteSpan = std::span<const uint8_t>;
using MutByteSpan = std::span<uint8_t>;

inline ByteSpan AsBytes(std::string_view s) { return ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// A copy of at most N bytes with eight zero bytes behind them, so that every
// field up to the copy's end takes the one-load read of GetBitU64.
template <size_t N> class PaddedBytes {
 public:
  // b with the spare bytes; b itself when it is longer than N
  ByteSpan Of(ByteSpan b) {
    if (b.size() > N) return b;
    if (!b.empty()) std::memcpy(buf_, b.data(), b.size());
    std::memset(buf_ + b.size(), 0, 8);
    return ByteSpan(buf_, b.size() + 8);
  }

 private:
  uint8_t buf_[N + 8];
};

// a field of n bits (up to 64) at bit pos; one beyond the buffer throws std::out_of_range
uint64_t GetBitU64Any(ByteSpan buf, int64_t pos, int n);
inline uint64_t GetBitU64(ByteSpan buf, int64_t pos, int n) {
  // inside the buffer with eight bytes to read: the field cut out of them
  const uint64_t at = uint64_t(pos) >> 3;
  const int off = int(pos & 7);
  if (pos >= 0 && n > 0 && off + n <= 64 && at + 8 <= buf.size()) {
    uint64_t w;
    std::memcpy(&w, buf.data() + at, 8);
    return (__builtin_bswap64(w) << off) >> (64 - n);
  }
  return GetBitU64Any(buf, pos, n);
}
inline uint32_t GetBitU(ByteSpan buf, int64_t pos, int n) { return uint32_t(GetBitU64(buf, pos, n)); }
inline uint8_t GetBitU8(ByteSpan buf, int64_t pos, int n) { return uint8_t(GetBitU64(buf, pos, n)); }
inline int32_t GetBitI32(ByteSpan buf, int64_t pos, int n) {
  uint32_t v = uint32_t(GetBitU64(buf, pos, n));
  if (n >= 1 && n <= 31 && (v >> (n - 1) & 1u)) v |= ~uint32_t(0) << n;
  return int32_t(v);
}
int64_t GetBitI64(ByteSpan buf, int64_t pos, int n);
inline int16_t GetBitI16(ByteSpan buf, int64_t pos, int n) { return int16_t(GetBitI32(buf, pos, n)); }
void SetBitU64(MutByteSpan buf, int64_t pos, int n, uint64_t v);

int GetBitOnU32(uint32_t w);
int GetBitOnU64(uint64_t w);
// bit b of w, counted from the least significant bit
uint32_t GetBitV_U32(uint32_t w, int b);
// count bits of w from bit first upward
uint64_t GetU64BitsU(uint64_t w, int first, int count);
// the bits first..last (inclusive) of w
uint64_t GetU64BitsU_L(uint64_t w, int first, int last);
int64_t IntFromU(uint64_t v, int n);
uint64_t BitTrimPrefix(uint64_t v, int n);

Bytes UInt16_BEBytes(uint16_t v);
Bytes UInt64_BEBytes(uint64_t v);
Bytes Int64_BEBytes(int64_t v);
uint16_t UInt16_FromBEBytes(ByteSpan b);
uint64_t UInt64_FromBEBytes(ByteSpan b);
int64_t Int64_FromBEBytes(ByteSpan b);

bool CheckByteIn(uint8_t b, ByteSpan set);
ByteSpan TrimRightBytes(ByteSpan buf, ByteSpan set);
ByteSpan TrimPrefixBytes(ByteSpan buf, ByteSpan set);
inline Bytes CloneBytes(ByteSpan b) { return Bytes(b.begin(), b.end()); }
inline std::string Bool2Str(bool f) { return f ? "true" : "false"; }

// Streams: anything with Read(uint8_t* p, size_t n) -> std::pair<int64_t, Error>.
template <typename S> Error ReadFullBuf(S& stream, MutByteSpan buf) {
  size_t got = 0;
  while (got < buf.size()) {
    auto [n, err] = stream.Read(buf.data() + got, buf.size() - got);
    if (n > 0) got += size_t(n);
    if (err) return err;
  }
  return Error();
}
template <typename S> std::pair<uint16_t, Error> ReadUInt16BE(S& stream) {
  uint8_t b[2];
  Error e = ReadFullBuf(stream, MutByteSpan(b, 2));
  if (e) return {0, e};
  return {uint16_t((b[0] << 8) | b[1]), Error()};
}
template <typename S> Error ReadLenBuf(S& stream, MutByteSpan buf, size_t n) {
  if (n > buf.size()) throw std::out_of_range("utils.ReadLenBuf: count beyond buffer");
  return ReadFullBuf(stream, buf.first(n));
}

// standard alphabet; padded when the text length is a multiple of 4, else unpadded
std::pair<Bytes, Error> Base64Decode(std::string_view s);
std::pair<Bytes, Error> Base64DecodePadded(std::string_view s);
std::string Base64Encode(ByteSpan b, bool padded = true);

Bytes TrimUtf8Buf(ByteSpan buf, int64_t max);
std::string TrimUtf8Str(std::string_view s, int64_t max);

}  // namespace utils
