#include "gnss/Rtcm3Bits.h"

#include <gtest/gtest.h>

#include "gnss/RtcmTime.h"

using namespace gnss;

namespace {

std::vector<uint8_t> Frame(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> f(body.size() + 3);
  f[0] = 0xD3;
  f[1] = uint8_t(body.size() >> 8);
  f[2] = uint8_t(body.size() & 0xFF);
  std::copy(body.begin(), body.end(), f.begin() + 3);
  uint32_t c = Crc24q(f);
  f.push_back(uint8_t(c >> 16));
  f.push_back(uint8_t(c >> 8));
  f.push_back(uint8_t(c));
  return f;
}

// an MSM-like body: message number and the 30-bit epoch field
std::vector<uint8_t> MsmBody(int msg, uint32_t epoch, int len = 20) {
  std::vector<uint8_t> b(size_t(len), 0);
  SetBitU64(b, 0, 12, uint64_t(msg));
  SetBitU64(b, 12, 12, 7);
  SetBitU64(b, 24, 30, epoch);
  return b;
}

TEST(RtcmBits, FieldsReadAndWritten) {
  std::vector<uint8_t> one{0x80};
  EXPECT_EQ(GetBitI32(one, 0, 1), -1);
  std::vector<uint8_t> g{0x85};
  EXPECT_EQ(GetBitG(g, 0, 8), -5.0);
  std::vector<uint8_t> negZero{0x80};
  EXPECT_EQ(GetBitG(negZero, 0, 8), 0.0);

  std::vector<uint8_t> b{0xAA, 0x55};
  SetBitU64(b, 3, 0, 0xFFFF);
  SetBitU64(b, 3, 65, 0);
  EXPECT_EQ(b, (std::vector<uint8_t>{0xAA, 0x55}));

  std::vector<uint8_t> z{0x00};
  SetBitI64(z, 2, 4, -3);
  EXPECT_EQ(z[0], 0x34);  // 00 1101 00
  EXPECT_EQ(GetBitI32(z, 2, 4), -3);
  // a positive value too large for the field loses its top bit
  std::vector<uint8_t> z2{0x00};
  SetBitI64(z2, 0, 4, 9);
  EXPECT_EQ(GetBitU64(z2, 0, 4), 1u);

  // round trips at odd positions and widths
  std::vector<uint8_t> buf(16, 0);
  struct Case {
    int64_t pos;
    int n;
    int64_t v;
  } cases[] = {{5, 1, -1}, {7, 13, -4096}, {20, 22, 2097151}, {43, 38, -137438953472}, {1, 63, -5}};
  for (auto& c : cases) {
    SetBitI64(buf, c.pos, c.n, c.v);
    EXPECT_EQ(GetBitI64(buf, c.pos, c.n), c.v) << c.pos;
  }
  // a read beyond the end is the caller's failure
  EXPECT_THROW(GetBitU64(buf, 120, 9), std::out_of_range);

  std::vector<uint8_t> four(4, 0xFF);
  EXPECT_EQ(GetRtcmMsgId(four, 24), -1);
  std::vector<uint8_t> f1005{0xD3, 0x00, 0x13, 0x3E, 0xD0, 0x00};
  EXPECT_EQ(GetRtcmMsgId(f1005, 24), 1005);
}

// CRC-24Q one bit at a time, as its register is defined
uint32_t RegisterCrc(ByteSpan b) {
  uint32_t c = 0;
  for (uint8_t v : b)
    for (int k = 7; k >= 0; --k) {
      const bool top = ((c >> 23) ^ (v >> k)) & 1;
      c = (c << 1) & 0xFFFFFF;
      if (top) c ^= 0x864CFB;
    }
  return c;
}

TEST(RtcmCrc, KnownFrame) {
  std::vector<uint8_t> empty{0xD3, 0x00, 0x00};
  EXPECT_EQ(Crc24q(empty), 0x47EA4Bu);
  // the check value of CRC-24Q over "123456789"
  EXPECT_EQ(Crc24q(utils::AsBytes("123456789")), 0xCDE703u);
  // eight bytes a step: every length and tail against the bit-by-bit register
  std::vector<uint8_t> data;
  uint32_t x = 2463534242u;
  for (int n = 0; n < 40; ++n) {
    EXPECT_EQ(Crc24q(data), RegisterCrc(data)) << n;
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    data.push_back(uint8_t(x));
  }
}

// Long buffers take the carry-less folding where the processor has it: every
// length around the 16-byte blocks and up to past the longest frame, at every
// alignment, with random, all-ones and all-zero bytes, agrees with the tables
// and with the bit-by-bit register.
TEST(RtcmCrc, FoldedFormAgreesWithTheRegister) {
  std::vector<uint8_t> random(1100 + 16), ones(random.size(), 0xFF), zeros(random.size(), 0);
  uint32_t x = 0x9E3779B9u;
  for (auto& b : random) x ^= x << 13, x ^= x >> 17, x ^= x << 5, b = uint8_t(x);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 100; ++n) lengths.push_back(n);
  for (size_t n : {127, 128, 129, 255, 256, 257, 511, 512, 513, 1023, 1029, 1030, 1100}) lengths.push_back(n);
  for (const auto* buf : {&random, &ones, &zeros})
    for (size_t at = 0; at < 16; ++at)
      for (size_t n : lengths) {
        const ByteSpan b(buf->data() + at, n);
        const uint32_t want = RegisterCrc(b);
        ASSERT_EQ(Crc24q(b), want) << "length " << n << " at " << at << " of " << int((*buf)[0]);
        ASSERT_EQ(Crc24qTable(b), want) << "length " << n << " at " << at << " of " << int((*buf)[0]);
      }
}

struct Feed {
  Rtcm3RawBuf rb;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::pair<int, std::string>> errs;
  std::vector<int> results;
  explicit Feed(bool newBuf = false) : rb(true, newBuf) {
    rb.Id = "st1";
    rb.OnRtcmBuf = [this](ByteSpan f) { frames.emplace_back(f.begin(), f.end()); };
    rb.OnErr = [this](int code, const utils::Error& e) {
      errs.emplace_back(code, e.Msg());
      return true;
    };
  }
  void In(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) results.push_back(rb.InputBuf(b));
  }
};

TEST(Rtcm3RawBuf, HandBuiltStreams) {
  {
    Feed f;
    f.In({0x00, 0x13});
    EXPECT_EQ(f.results, (std::vector<int>{-1, -1}));
    f.results.clear();
    f.In({0xD3, 0x00, 0x00, 0x47, 0xEA, 0x4B});
    EXPECT_EQ(f.results, (std::vector<int>{0, 0, 0, 0, 0, 1}));
    ASSERT_EQ(f.frames.size(), 1u);
    EXPECT_EQ(f.frames[0], (std::vector<uint8_t>{0xD3, 0x00, 0x00, 0x47, 0xEA, 0x4B}));
    EXPECT_TRUE(f.rb.GetRtcmMsgBuf().empty());
    EXPECT_EQ(f.rb.GetSize(), 6);
    EXPECT_TRUE(f.errs.empty());
  }
  {
    // reserved bits set: the byte after is a new start
    Feed f;
    f.In({0xD3, 0xFC, 0xD3});
    EXPECT_EQ(f.results, (std::vector<int>{0, -1, 0}));
  }
  {
    // a second preamble breaks the reserved bits of the first and starts the frame
    Feed f;
    f.In({0xD3, 0xD3, 0x00, 0x00, 0x47, 0xEA, 0x4B});
    ASSERT_EQ(f.frames.size(), 1u);
    EXPECT_EQ(f.frames[0], (std::vector<uint8_t>{0xD3, 0x00, 0x00, 0x47, 0xEA, 0x4B}));
    EXPECT_EQ(f.results[1], 0);
  }
  {
    // a false start inside a frame refused for its CRC is searched, not reported
    Feed f;
    auto body = MsmBody(1077, 1000, 10);
    body[5] = 0xD3, body[6] = 0x00, body[7] = 0x01;
    auto fr = Frame(body);
    fr.back() ^= 1;
    f.In(fr);
    EXPECT_TRUE(f.frames.empty());
    EXPECT_EQ(f.errs.size(), 1u);
  }
  {
    // wrong last CRC byte
    Feed f;
    auto fr = Frame(MsmBody(1077, 1000, 10));
    fr.back() ^= 1;
    auto good = Frame(MsmBody(1005, 0, 19));
    f.In(fr);
    EXPECT_EQ(f.results.back(), -2);
    ASSERT_EQ(f.errs.size(), 1u);
    EXPECT_EQ(f.errs[0].first, -2);
    uint32_t crc = Crc24q(ByteSpan(fr).first(fr.size() - 3));
    char want[64];
    std::snprintf(want, sizeof want, "[st1]CRC校验失败,%.8X!=%.8X, rtcmBuf:", crc, crc ^ 1);
    EXPECT_EQ(f.errs[0].second.rfind(want, 0), 0u) << f.errs[0].second;
    EXPECT_NE(f.errs[0].second.find(HexUpper(fr, "")), std::string::npos);
    f.results.clear();
    f.In(good);
    EXPECT_EQ(f.results.back(), 1);
    EXPECT_EQ(f.frames.size(), 1u);
    EXPECT_EQ(f.rb.GetMsgID(), 1005);
  }
}

TEST(Rtcm3RawBuf, LargestFrameAndBufferOwnership) {
  std::vector<uint8_t> big(1023, 0x5A);
  SetBitU64(big, 0, 12, 1230);
  auto fr = Frame(big);
  ASSERT_EQ(fr.size(), 1029u);
  Feed f;
  f.In(fr);
  EXPECT_EQ(f.results.back(), 1);
  EXPECT_EQ(std::count(f.results.begin(), f.results.end(), 1), 1);
  EXPECT_EQ(f.frames.at(0), fr);

  // without fresh buffers the next frame overwrites the handed-out bytes;
  // with them, a holder of the storage keeps its frame
  for (bool fresh : {false, true}) {
    Rtcm3RawBuf rb(false, fresh);
    std::shared_ptr<std::vector<uint8_t>> held;
    const uint8_t* first = nullptr;
    rb.OnRtcmBuf = [&](ByteSpan s) {
      if (!first) {
        first = s.data();
        held = rb.SharedBuf();
      }
    };
    auto a = Frame(MsmBody(1077, 1, 12)), b = Frame(MsmBody(1087, 2, 12));
    rb.InputBlockBuf(a);
    rb.InputBlockBuf(b);
    bool intact = std::equal(a.begin(), a.end(), first);
    EXPECT_EQ(intact, fresh);
  }
}

TEST(Rtcm3RawBuf, InputRtcmBufAndTime) {
  Rtcm3RawBuf rb(true, false);
  std::vector<std::pair<int, std::string>> errs;
  rb.OnErr = [&](int c, const utils::Error& e) {
    errs.emplace_back(c, e.Msg());
    return false;
  };
  auto fr = Frame(MsmBody(1077, 345600000, 16));
  std::vector<uint8_t> withLead{1, 2};
  withLead.insert(withLead.end(), fr.begin(), fr.end());
  EXPECT_EQ(rb.InputRtcmBuf(withLead, 2, fr.size()), 1);
  EXPECT_EQ(rb.GetMsgID(), 1077);
  EXPECT_EQ(rb.GetSize(), fr.size());
  EXPECT_EQ(rb.GetRawLen(), 16);
  EXPECT_EQ(rb.InputRtcmBuf(fr, 0, fr.size() - 1), -1);
  EXPECT_EQ(rb.InputRtcmBuf(withLead, 0, fr.size()), -1);
  EXPECT_EQ(rb.InputRtcmBuf(fr, 0, 2), -1);
  auto bad = fr;
  bad[5] ^= 0x10;
  EXPECT_EQ(rb.InputRtcmBuf(bad, 0, bad.size()), -2);
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].first, -2);
  EXPECT_EQ(errs[0].second.rfind("CRC校验失败,", 0), 0u);
  EXPECT_NE(errs[0].second.find("rtcmBuf:[211 0 16 "), std::string::npos) << errs[0].second;

  // GPS epoch of a frame decodes near the reference (Thursday of week 2300, tow 4 days)
  Time ref = GpsT0().Add(utils::kSecond * (2300LL * WEEK_SECS + 4 * 86400 + 100));
  ASSERT_EQ(rb.InputRtcmBuf(fr, 0, fr.size()), 1);
  auto [t, ok] = rb.DecodeTime(ref);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(t.Equal(GpsT0().Add(utils::kSecond * (2300LL * WEEK_SECS + 345600)))) << t.String();

  auto f1005 = Frame(MsmBody(1005, 0, 19));
  ASSERT_EQ(rb.InputRtcmBuf(f1005, 0, f1005.size()), 1);
  auto [t2, ok2] = rb.DecodeTime(ref);
  EXPECT_FALSE(ok2);
  EXPECT_TRUE(t2.IsZero());
  EXPECT_EQ(rb.BufAsHexStr(" ").substr(0, 9), "D3 00 13 ");
}

}  // namespace
