#include <gtest/gtest.h>

#include <deque>

#include "utils/Bits.h"

using namespace utils;

TEST(Bits, FieldReaders) {
  const Bytes hdr{0xD3, 0x00, 0x13};
  EXPECT_EQ(GetBitU64(hdr, 14, 10), 19u);
  EXPECT_EQ(GetBitU64(hdr, 0, 8), 0xD3u);
  EXPECT_EQ(GetBitU64(hdr, 0, 0), 0u);
  EXPECT_EQ(GetBitU64(hdr, 0, -3), 0u);
  EXPECT_EQ(GetBitU8(hdr, 4, 8), 0x30u);
  const Bytes ff{0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(GetBitI32(ff, 0, 8), -1);
  EXPECT_EQ(GetBitI32(ff, 8, 8), 127);
  EXPECT_EQ(GetBitI32(ff, 0, 32), int32_t(0xFF7FFFFF));
  EXPECT_EQ(GetBitI32(Bytes{0xFF, 0xFF, 0xFF, 0xFF}, 0, 32), -1);
  EXPECT_EQ(GetBitI32(ff, 0, 0), 0);
  EXPECT_EQ(GetBitI16(ff, 0, 8), -1);
  EXPECT_LT(GetBitI64(ff, 0, 38), 0);
  EXPECT_EQ(GetBitI64(ff, 8, 38), (int64_t(0x7FFFFFFFFFLL) >> 2));
  // above 64 bits the last 64 read remain
  EXPECT_EQ(GetBitU64(ff, 0, 72), 0x7FFFFFFFFFFFFFFFULL);
  EXPECT_THROW(GetBitU64(hdr, 20, 5), std::out_of_range);
  EXPECT_THROW(GetBitU64(hdr, -1, 2), std::out_of_range);
}

// every read form (one load, nine bytes, byte-wise near the end) against
// the field taken bit by bit; a field past the end throws
TEST(Bits, FieldsOfEveryWidthAndOffsetMatchTheBitwiseRead) {
  Bytes buf(11);
  uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (auto& b : buf) x = x * 6364136223846793005ULL + 1442695040888963407ULL, b = uint8_t(x >> 56);
  const int64_t bits = int64_t(buf.size()) * 8;
  for (int n = 1; n <= 64; ++n)
    for (int64_t pos = 0; pos <= bits; ++pos) {
      if (pos + n > bits) {
        ASSERT_THROW(GetBitU64(buf, pos, n), std::out_of_range) << n << "@" << pos;
        continue;
      }
      uint64_t want = 0;
      for (int64_t q = pos; q < pos + n; ++q) want = want << 1 | (buf[size_t(q >> 3)] >> (7 - (q & 7)) & 1u);
      ASSERT_EQ(GetBitU64(buf, pos, n), want) << n << "@" << pos;
    }
}

TEST(Bits, SetBitU64KeepsNeighbours) {
  Bytes b{0xFF, 0xFF};
  SetBitU64(b, 6, 3, 2);
  EXPECT_EQ(b, (Bytes{0xFD, 0x7F}));
  Bytes z(8, 0);
  SetBitU64(z, 0, 0, ~0ULL);
  SetBitU64(z, 0, 65, ~0ULL);
  EXPECT_EQ(z, Bytes(8, 0));
  SetBitU64(z, 0, 64, 0x0102030405060708ULL);
  EXPECT_EQ(z, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  Bytes small{0};
  EXPECT_THROW(SetBitU64(small, 4, 8, 0xFF), std::out_of_range);
  // round trip over many widths and offsets
  for (int n = 1; n <= 64; ++n)
    for (int p : {0, 3, 7, 13}) {
      Bytes buf(12, 0xA5);
      uint64_t v = 0x9E3779B97F4A7C15ULL >> (64 - n);
      SetBitU64(buf, p, n, v);
      ASSERT_EQ(GetBitU64(buf, p, n), v) << n << "@" << p;
      if (p > 0) {
        ASSERT_EQ(GetBitU64(buf, 0, p), GetBitU64(Bytes(12, 0xA5), 0, p));
      }
    }
}

TEST(Bits, WordHelpers) {
  EXPECT_EQ(GetBitOnU64(~0ULL), 64);
  EXPECT_EQ(GetBitOnU64(0), 0);
  EXPECT_EQ(GetBitOnU32(0x80000001u), 2);
  EXPECT_EQ(GetBitV_U32(0x8000u, 15), 1u);
  EXPECT_EQ(GetBitV_U32(0x8000u, 14), 0u);
  EXPECT_EQ(GetU64BitsU(0x00AB0000u, 16, 8), 0xABu);
  EXPECT_EQ(GetU64BitsU(0x0FC00000u, 22, 6), 0x3Fu);
  EXPECT_EQ(GetU64BitsU_L(0x00AB0000u, 16, 23), 0xABu);
  EXPECT_EQ(IntFromU(0x08000000, 28), -134217728);
  EXPECT_EQ(IntFromU(0x07FFFFFF, 28), 134217727);
  EXPECT_EQ(IntFromU(0xF7FFFFFF, 28), 134217727);
  EXPECT_EQ(BitTrimPrefix(0xFFFF, 4), 0xFu);
}

TEST(Bits, BigEndianAndTrims) {
  EXPECT_EQ(UInt16_BEBytes(0x1234), (Bytes{0x12, 0x34}));
  EXPECT_EQ(UInt64_BEBytes(0x0102030405060708ULL), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Int64_BEBytes(-2), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
  EXPECT_EQ(Int64_FromBEBytes(Int64_BEBytes(-123456789)), -123456789);
  EXPECT_EQ(UInt16_FromBEBytes(Bytes{0xAB, 0xCD, 0xEF}), 0xABCDu);
  EXPECT_THROW(UInt64_FromBEBytes(Bytes{1, 2}), std::out_of_range);

  std::string icy = "ICY 200 OK\r\n";
  ByteSpan rest = TrimPrefixBytes(AsBytes(icy), AsBytes("ICY 200 OK"));
  EXPECT_EQ(std::string(rest.begin(), rest.end()), "\r\n");
  ByteSpan r = TrimRightBytes(AsBytes("abc\r\n\r\n"), AsBytes("\n\r"));
  EXPECT_EQ(std::string(r.begin(), r.end()), "abc");
  EXPECT_TRUE(TrimRightBytes(AsBytes("\n\n"), AsBytes("\n")).empty());
  EXPECT_TRUE(CheckByteIn('b', AsBytes("abc")));
  EXPECT_FALSE(CheckByteIn('z', AsBytes("abc")));
  EXPECT_EQ(Bool2Str(true), "true");
}

namespace {
struct Trickle {
  std::deque<uint8_t> data;
  int reads = 0;
  std::pair<int64_t, Error> Read(uint8_t* p, size_t n) {
    ++reads;
    if (data.empty()) return {0, NewError("EOF")};
    (void)n;
    *p = data.front();
    data.pop_front();
    return {1, Error()};
  }
};
}  // namespace

TEST(Bits, StreamReaders) {
  Trickle s{{0x12, 0x34, 0x56}};
  auto [v, err] = ReadUInt16BE(s);
  EXPECT_FALSE(err);
  EXPECT_EQ(v, 0x1234);
  EXPECT_EQ(s.reads, 2);
  uint8_t buf[4] = {};
  Error e = ReadLenBuf(s, MutByteSpan(buf, 4), 2);
  EXPECT_EQ(e.Msg(), "EOF");
  EXPECT_EQ(buf[0], 0x56);  // what was read before the error stays
  EXPECT_THROW(ReadLenBuf(s, MutByteSpan(buf, 4), 5), std::out_of_range);
}

TEST(Bits, Base64PaddedAndUnpadded) {
  struct Case {
    std::string in, want;
    bool ok;
  } cases[] = {
      {"dXNlcjpwdw==", "user:pw", true},
      {"dXNlcjpwdw", "user:pw", true},
      {"YWJj", "abc", true},
      {"YWI=", "ab", true},
      {"YWI", "ab", true},
      {"", "", true},
      {"YWJjZGVmYQ==", "abcdefa", true},
      {"YW=I", "", false},
      {"YWJ$ZA==", "", false},
      {"YWI=x", "", false},
      {"Y", "", false},
      {"YWJjZ", "abc", false},
  };
  for (const auto& c : cases) {
    auto [b, err] = Base64Decode(c.in);
    EXPECT_EQ(!err, c.ok) << c.in;
    EXPECT_EQ(std::string(b.begin(), b.end()), c.want) << c.in;
  }
  for (int n = 0; n < 8; ++n) {
    Bytes raw;
    for (int i = 0; i < n; ++i) raw.push_back(uint8_t(i * 77 + 3));
    EXPECT_EQ(Base64Decode(Base64Encode(raw, true)).first, raw);
    EXPECT_EQ(Base64Decode(Base64Encode(raw, false)).first, raw);
  }
  EXPECT_EQ(Base64Encode(AsBytes("ab")), "YWI=");
}

TEST(Bits, TrimUtf8NeverSplitsACharacter) {
  std::string s(79, 'a');
  s += "中";
  EXPECT_EQ(TrimUtf8Str(s, 80), std::string(79, 'a'));
  EXPECT_EQ(TrimUtf8Str(s, 82), s);
  EXPECT_EQ(TrimUtf8Str("a\x80" "b", 10), "ab");
  EXPECT_EQ(TrimUtf8Str("\xE4\xB8", 10), "");
  EXPECT_EQ(TrimUtf8Str("\xC0\xAF" "x", 10), "x");          // over-long form
  EXPECT_EQ(TrimUtf8Str("\xED\xA0\x80" "y", 10), "y");      // surrogate
  EXPECT_EQ(TrimUtf8Str("\xEF\xBF\xBD", 10), "\xEF\xBF\xBD");  // a real U+FFFD stays
}
