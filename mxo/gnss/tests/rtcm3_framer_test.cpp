/*
 * Tests an RTCM 3 stream framer and the conversion of epoch fields to full times. Streams of
 * frames with chosen contents go in byte by byte or whole, while callbacks record the frames and
 * errors that come out. The framing tests compare these with the return codes on hand-made
 * streams, a seeded random mix, and ready-cut frames. The time tests resolve a week-relative or
 * day-relative field against a reference time, first through free functions, then through a frame
 * loaded in the decoder.
 */
#include "gnss/Rtcm3RawBufDecoder.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "gnss/RtcmTime.h"
#include "gnss_test_support.h"

using namespace gnss;
using gnsstest::Frame;
using gnsstest::Utc;

namespace {

// The message number takes the first 12 bits, so it overwrites byte 0 and the high half of byte 1.
// A body under two bytes has no room for it and stays plain fill.
std::vector<uint8_t> Body(int msg, int len, uint8_t fill) {
  std::vector<uint8_t> b(size_t(len), fill);
  if (len >= 2) SetBitU64(b, 0, 12, uint64_t(msg));
  return b;
}

struct Sink {
  Rtcm3RawBufDecoder d;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::pair<int, std::string>> errs;
  Sink() {
    d.Id = "mp1";
    d.OnRtcmBuf = [this](ByteSpan f) { frames.emplace_back(f.begin(), f.end()); };
    d.OnErr = [this](int c, const utils::Error& e) {
      errs.emplace_back(c, e.Msg());
      return true;
    };
  }
  std::vector<int> Feed(const std::vector<uint8_t>& bytes) {
    std::vector<int> r;
    for (uint8_t b : bytes) r.push_back(d.InputByte(b));
    return r;
  }
};

TEST(Rtcm3Framer, EdgeStreams) {
  {
    Sink s;
    auto r = s.Feed({0x01, 0x55, 0xFF});
    EXPECT_EQ(r, (std::vector<int>{0, 0, 0}));
    EXPECT_TRUE(s.errs.empty());
  }
  {
    // D3 D3 00 13 + a 19-byte body: the second preamble is the frame
    Sink s;
    auto body = Body(1005, 19, 0x11);
    auto fr = Frame(body);
    // 0xD3 read as the upper length byte has reserved bits set (0xD3 & 0xFC is 0xD0), so the first
    // preamble is dropped at once.
    std::vector<uint8_t> in{0xD3};
    in.insert(in.end(), fr.begin(), fr.end());
    auto r = s.Feed(in);
    ASSERT_EQ(s.frames.size(), 1u);
    EXPECT_EQ(s.frames[0], fr);
    EXPECT_TRUE(s.errs.empty());
    EXPECT_EQ(r.back(), 1);
    EXPECT_EQ(r[1], 0);  // the refusal re-synchronised on the byte itself
  }
  {
    Sink s;
    auto fr = Frame(Body(1077, 12, 0x22));
    fr[7] ^= 0x40;
    auto r = s.Feed(fr);
    EXPECT_EQ(r.back(), -2);
    ASSERT_EQ(s.errs.size(), 1u);
    EXPECT_EQ(s.errs[0].first, -2);
    EXPECT_EQ(s.errs[0].second, "[mp1]CRC校验失败, rtcmBuf:" + HexUpper(fr, ""));
  }
  {
    Sink s;
    // 0x07 & 0xFC leaves 0x04, a reserved bit, so the header is refused at its second byte. The
    // call returns -1 while the callback gets -3.
    auto r = s.Feed({0xD3, 0x07});
    EXPECT_EQ(r, (std::vector<int>{0, -1}));
    ASSERT_EQ(s.errs.size(), 1u);
    EXPECT_EQ(s.errs[0].first, -3);
    EXPECT_EQ(s.errs[0].second, "[mp1]数据错误,长度:2, msgl:0, 最大允许长度:1039, rtcmBuf:D307");
  }
  {
    Sink s;
    auto r = s.Feed({0xD3, 0x00, 0x00, 0x47, 0xEA, 0x4B});
    EXPECT_EQ(r.back(), 1);
    ASSERT_EQ(s.frames.size(), 1u);
    EXPECT_EQ(s.frames[0].size(), 6u);
    EXPECT_TRUE(s.d.GetRtcmMsgBuf().empty());
  }
  {
    Sink s;
    // 1023 is the largest value of the 10-bit length; header and CRC add 3 bytes each, giving
    // 1029.
    auto fr = Frame(Body(1230, 1023, 0x00));
    ASSERT_EQ(fr.size(), 1029u);
    auto r = s.Feed(fr);
    EXPECT_EQ(r.back(), 1);
    EXPECT_EQ(s.frames.size(), 1u);
    EXPECT_EQ(s.d.GetSize(), 1029);
    EXPECT_EQ(s.d.GetMsgID(), 1230);
  }
}

TEST(Rtcm3Framer, MixedStreamYieldsEveryGoodFrameOnce) {
  std::mt19937 rng(11);
  std::vector<std::vector<uint8_t>> good;
  std::vector<uint8_t> stream;
  int damaged = 0;
  for (int i = 0; i < 300; ++i) {
    int kind = int(rng() % 5);
    std::uniform_int_distribution<int> len(2, 200);
    std::vector<uint8_t> body(size_t(len(rng)));
    for (auto& b : body) b = uint8_t(rng());
    // Numbers 1000 to 1299 differ for each i, so no two frames are equal and a count of 1 below
    // means neither lost nor repeated.
    if (body.size() >= 2) SetBitU64(body, 0, 12, 1000 + uint64_t(i));
    auto fr = Frame(body);
    if (kind == 0) {
      // damaged: a flipped body or CRC bit
      fr[3 + rng() % (fr.size() - 3)] ^= uint8_t(1u << (rng() % 8));
      ++damaged;
    } else if (kind == 1) {
      // a false preamble and some noise before the frame
      stream.push_back(0xD3);
      // Only the two low bits can be set, so the reserved bits pass and the false header announces
      // 0 to 1023 bytes. Such a candidate can span the real frame behind it, which must still be
      // found once the CRC fails.
      stream.push_back(uint8_t(rng() % 4));
      stream.push_back(uint8_t(rng()));
    }
    stream.insert(stream.end(), fr.begin(), fr.end());
    if (kind != 0) good.push_back(fr);
  }
  // a false preamble may still be waiting for its announced length at the
  // end: idle bytes let it run out
  stream.insert(stream.end(), 1100, 0x00);
  Sink s;
  s.Feed(stream);
  std::map<std::vector<uint8_t>, int> seen;
  for (auto& f : s.frames) ++seen[f];
  for (auto& g : good) EXPECT_EQ(seen[g], 1) << "frame of " << g.size() << " bytes";
  EXPECT_EQ(s.frames.size(), good.size());
  for (auto& [code, msg] : s.errs) {
    EXPECT_TRUE(code == -2 || code == -3);
    EXPECT_EQ(msg.rfind("[mp1]", 0), 0u);
  }
  EXPECT_GT(damaged, 0);
}

TEST(Rtcm3Framer, FramesStayValidAndCutFramesLoad) {
  Rtcm3RawBufDecoder d;
  // The span only points at the decoder's storage; the shared pointer taken in the callback keeps
  // those bytes alive while the second frame is read.
  std::vector<std::pair<ByteSpan, std::shared_ptr<std::vector<uint8_t>>>> kept;
  d.OnRtcmBuf = [&](ByteSpan f) { kept.emplace_back(f, d.SharedBuf()); };
  auto a = Frame(Body(1074, 30, 0x5A)), b = Frame(Body(1084, 30, 0xA5));
  d.InputBuf(a);
  EXPECT_EQ(d.GetMsgID(), 1074);  // readable until the next byte
  d.InputBuf(b);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), kept[0].first.begin()));
  EXPECT_TRUE(std::equal(b.begin(), b.end(), kept[1].first.begin()));

  std::vector<std::pair<int, std::string>> errs;
  d.OnErr = [&](int c, const utils::Error& e) {
    errs.emplace_back(c, e.Msg());
    return true;
  };
  std::vector<uint8_t> lead{9, 9, 9};
  lead.insert(lead.end(), a.begin(), a.end());
  EXPECT_EQ(d.InputRtcmBuf(lead, 3, a.size()), 1);
  EXPECT_EQ(d.GetRawBuf().size(), a.size());
  EXPECT_EQ(d.GetRtcmMsgBuf().size(), 30u);
  // a has 36 bytes and lead 39, so 37 bytes from offset 3 run one past the end. The -1 refusals
  // here do not reach OnErr, which is why only one error is counted after the CRC case.
  EXPECT_EQ(d.InputRtcmBuf(lead, 3, a.size() + 1), -1);
  EXPECT_EQ(d.InputRtcmBuf(lead, 0, a.size()), -1);
  EXPECT_EQ(d.InputRtcmBuf(std::vector<uint8_t>{0xD3, 0x00}, 0, 6), -1);
  EXPECT_EQ(d.InputRtcmBuf(lead, 3, 1000), -1);  // beyond the bytes
  auto bad = a;
  bad[10] ^= 1;
  EXPECT_EQ(d.InputRtcmBuf(bad, 0, bad.size()), -2);
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].first, -1);
  EXPECT_EQ(errs[0].second.rfind("CRC校验失败,", 0), 0u);
}

TEST(EpochTime, TimeOfWeekNearReference) {
  // Saturday 2024-03-09 23:00 and a tow of 1 h: Sunday 01:00 of the next week
  Time sat = Utc(2024, 3, 9, 23);
  // Sunday 01:00 of the same week would be 166 hours back, that of the next week is 2 hours ahead,
  // so the nearer one wins.
  EXPECT_TRUE(TOW2Time(sat, 3600000).Equal(Utc(2024, 3, 10, 1)));
  Time sun = Utc(2024, 3, 10, 1);
  EXPECT_TRUE(TOW2Time(sun, (6 * 86400 + 23 * 3600) * 1000u).Equal(Utc(2024, 3, 9, 23)));
  // exactly half a week away stays in the reference's week
  EXPECT_TRUE(TOW2Time(Utc(2024, 3, 10), 302400000).Equal(Utc(2024, 3, 13, 12)));
  EXPECT_TRUE(TOW2TimeEx(2000, 1500).Equal(GpsT0().Add(utils::kSecond * (2000LL * 604800)).Add(utils::kMillisecond * 1500)));

  // BDS field 10 s before the end of the BDS week, reference 10 s before the end of the GPS week
  std::vector<uint8_t> body(20, 0);
  SetBitU64(body, 0, 12, 1124);
  SetBitU64(body, 24, 30, 604790000);
  auto fr = Frame(body);
  Time ref = Utc(2024, 3, 16, 23, 59, 50);
  // 24 skips the header bits to the body. BDS time runs 14 s behind GPS time, so 604790 s becomes
  // 604804 s, 4 s into the next GPS week.
  Time t = DecodeRtcmBufTime(fr, 24, SYS_BDS, ref);
  EXPECT_TRUE(t.Equal(Utc(2024, 3, 17, 0, 0, 4))) << t.String();

  // GLONASS: 23:59 Moscow and a time of day of 1 min gives 00:01 of the next Moscow day
  Time mref = Utc(2024, 3, 12, 20, 59).Add(utils::kSecond * 18);  // 23:59 Moscow on the GPS scale
  Time g = GloTOD2Time(mref, 60000);
  EXPECT_TRUE(g.Equal(Utc(2024, 3, 12, 21, 1).Add(utils::kSecond * 18))) << g.String();
  EXPECT_TRUE(GloTOD2Time(mref, 23 * 3600000 + 58 * 60000).Equal(Utc(2024, 3, 12, 20, 58).Add(utils::kSecond * 18)));
}

TEST(EpochTime, DecodeTimeByMessage) {
  Rtcm3RawBufDecoder d;
  Time ref = Utc(2024, 3, 13, 12);  // Wednesday
  struct Case {
    int msg;
    uint32_t field;
    bool ok;
    Time want;
  } cases[] = {
      {1005, 0, false, Time()},
      {1077, 3 * 86400000u + 3600000u, true, Utc(2024, 3, 13, 1)},
      {1229, 3 * 86400000u, true, Utc(2024, 3, 13)},
      {1230, 0, false, Time()},
      {1127, 3 * 86400000u - 14000u, true, Utc(2024, 3, 13)},
  };
  for (auto& c : cases) {
    std::vector<uint8_t> body(24, 0);
    SetBitU64(body, 0, 12, uint64_t(c.msg));
    SetBitU64(body, 24, 30, c.field);
    auto fr = Frame(body);
    // DecodeTime reads the frame loaded last, so loading must succeed first. Rows with ok false
    // want a zero time as well. For 1127 the field is 14 s short of three days, and the BDS offset
    // brings it to Wednesday 00:00.
    ASSERT_EQ(d.InputRtcmBuf(fr, 0, fr.size()), 1);
    auto [t, ok] = d.DecodeTime(ref);
    EXPECT_EQ(ok, c.ok) << c.msg;
    EXPECT_TRUE(t.Equal(c.want)) << c.msg << " " << t.String();
  }
}

}  // namespace
