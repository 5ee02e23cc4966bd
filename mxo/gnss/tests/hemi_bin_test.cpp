// Hemisphere "$BIN" framing and bin16 pages, on frames built from the
// format's layout by the test encoder.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gnss/GnssTypes.h"
#include "gnss/HemiBin.h"
#include "hemi_frame_support.h"

namespace {

using gnss::HemiBin16Message;
using gnss::HemiBinDecoder;
using Bytes = std::vector<uint8_t>;

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) hemifix::Append(out, p);
  return out;
}
Bytes Head(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + std::ptrdiff_t(n)); }

struct Fed {
  std::vector<int> ids;
  std::vector<Bytes> frames;
};

// The callback captures the local result by reference, so it is taken off before returning. The
// span is a view, so its bytes are copied while the callback runs.
Fed Feed(HemiBinDecoder& d, const Bytes& in, bool done = false) {
  Fed f;
  d.OnBinPack = [&](uint16_t id, gnss::ByteSpan b) {
    f.ids.push_back(id);
    f.frames.emplace_back(b.begin(), b.end());
  };
  d.InputBuf(gnss::ByteSpan(in.data(), in.size()));
  if (done) d.InputDone();
  d.OnBinPack = nullptr;
  return f;
}

// 15 bytes: 8 of header, 3 of data, 2 of sum, 2 of line end. Tests that patch or cut it by index
// rely on this layout.
const Bytes kSmall = hemifix::Frame(99, {1, 2, 3});
const Bytes kPage = hemifix::Bin16(hemifix::SampleEpoch(345600.0, 2445, 0));

TEST(HemiBinDecoder, FramesAreCutFromNoiseAndRefusedFramesAreCounted) {
  // The data sum stays right and the frame now ends in CR CR, so the line end alone gets it
  // refused; the case expects that on BadSumCnt.
  Bytes badEnd = kSmall;
  badEnd[badEnd.size() - 1] = '\r';
  // Length 65535. The header has to be refused at once: a decoder waiting for 65547 bytes would
  // hold back the frame that follows.
  Bytes hugeLen = Str("$BIN");
  hugeLen.insert(hugeLen.end(), {16, 0, 0xFF, 0xFF});
  struct Case {
    const char* name;
    Bytes in;
    bool done;
    std::vector<int> ids;
    int64_t badsum, badlen, cut;
  };
  // In the case of a cut page with frames behind it, the header asks for 324 bytes: 100 of the
  // page, 15 of the small frame and 209 of the next page fill them. The sum fails once, then a
  // rescan of those bytes yields 99 and, with the rest of the page, 16.
  const std::vector<Case> cases = {
      {"plain", kSmall, false, {99}, 0, 0, 0},
      {"broken header, then a frame", Cat({Str("$BIX"), kSmall}), false, {99}, 0, 0, 0},
      // the frame's own "$" restarts the header it broke
      {"one extra $", Cat({Str("$"), kSmall}), false, {99}, 0, 0, 0},
      {"$$BI$BIN", Cat({Str("$$BI"), kSmall}), false, {99}, 0, 0, 0},
      {"no data", hemifix::Frame(7, {}), false, {7}, 0, 0, 0},
      {"bad checksum, then a frame", Cat({hemifix::Frame(5, {9, 9}, false), kSmall}), false, {99}, 1, 0, 0},
      {"line end broken", Cat({badEnd, kSmall}), false, {99}, 1, 0, 0},
      // a cut page swallows what follows; the frames inside are found again
      {"cut page, then frames", Cat({Head(kPage, 100), kSmall, kPage}), false, {99, 16}, 1, 0, 0},
      {"cut page at the end", Cat({kSmall, Head(kPage, 100)}), true, {99}, 0, 0, 1},
      {"frame inside a page cut at the end", Cat({Head(kPage, 100), kSmall}), true, {99}, 0, 0, 1},
      {"impossible length", Cat({hugeLen, kSmall}), false, {99}, 0, 1, 0},
  };
  for (const auto& c : cases) {
    HemiBinDecoder d;
    Fed f = Feed(d, c.in, c.done);
    EXPECT_EQ(f.ids, c.ids) << c.name;
    EXPECT_EQ(d.BadSumCnt, c.badsum) << c.name;
    EXPECT_EQ(d.BadLenCnt, c.badlen) << c.name;
    EXPECT_EQ(d.TruncatedCnt, c.cut) << c.name;
    EXPECT_EQ(d.FrameCnt, int64_t(c.ids.size())) << c.name;
    for (size_t i = 0; i < f.frames.size(); ++i) {
      if (f.ids[i] != 99) continue;
      EXPECT_EQ(f.frames[i], kSmall) << c.name;
    }
  }
}

// One decoder runs through the stages, so bytes left over from one would upset the next. InputByte
// answers 0 while more is needed, 1 on delivery, -1 on a broken header and -2 on a refused sum.
TEST(HemiBinDecoder, ByteResultsAndSplitInput) {
  HemiBinDecoder d;
  int got = 0;
  d.OnBinPack = [&](uint16_t, gnss::ByteSpan) { ++got; };
  std::vector<int> r;
  for (uint8_t b : Str("$BIX")) r.push_back(d.InputByte(b));
  EXPECT_EQ(r, (std::vector<int>{0, 0, 0, -1}));
  // byte by byte: only the last byte of the frame completes it
  for (size_t i = 0; i < kPage.size(); ++i) EXPECT_EQ(d.InputByte(kPage[i]), i + 1 == kPage.size() ? 1 : 0) << i;
  EXPECT_EQ(got, 1);
  Bytes bad = kSmall;
  // Index 9 is the second data byte; header, length and line end stay valid, so the sum alone
  // refuses the frame, on its last byte.
  bad[9] ^= 0x40;
  int last = 0;
  for (uint8_t b : bad) last = d.InputByte(b);
  EXPECT_EQ(last, -2);
  EXPECT_EQ(got, 1);
  // without the check a frame is taken on its header and length
  d.CheckSum = false;
  for (uint8_t b : bad) last = d.InputByte(b);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(got, 2);
  // Nine bytes end one byte into the data: 3 announced bytes plus 12 of framing give msgl 15, and
  // the held bytes print as hex.
  for (uint8_t b : Head(kSmall, 9)) d.InputByte(b);
  const std::string st = d.StatusString();
  EXPECT_NE(st.find("msgid:99,packl:3, msgl:15,decodestep:1,cache:9/"), std::string::npos) << st;
  EXPECT_NE(st.find(", buf:2442494E6300030001"), std::string::npos) << st;
}

// ---------------------------------------------------------------- pages

HemiBin16Message Decoded(const hemifix::Page& p) {
  HemiBin16Message m;
  const Bytes f = hemifix::Bin16(p);
  EXPECT_EQ(f.size(), 324u);
  // Decode returns an error that tests true on failure, so EXPECT_FALSE means success.
  EXPECT_FALSE(m.Decode(gnss::ByteSpan(f.data(), f.size())));
  return m;
}

// k varies range, phase, amplitude and lock time, so values stored under the wrong channel show
// up; its parity picks the Doppler sign. The phase stays within 800 cycles of the range, far less
// than half the 8192 at which the field wraps, so the whole phase can be rebuilt.
hemifix::Chan Ch(int sys, int sat, int code, bool p, double wl, int k) {
  hemifix::Chan c;
  c.hemiSys = sys;
  c.sat = sat;
  c.code = code;
  c.pflag = p;
  c.pr = 20000000.0 + 123456.789 * k;
  c.phase = c.pr / wl + 777.25 - 100.0 * k;
  c.doppler = k % 2 ? 1500.25 : -321.5;
  c.amp = 500 + k;
  c.track = 3.3 * k;
  return c;
}

TEST(HemiBin16, ChannelsLandInBothModelsWithTheirValues) {
  using namespace gnss;
  // A channel and where it must land: svCode finds it in the satellite epoch, wobsId is its
  // one-based slot in the other model. cnrK scales the amplitude before the logarithm: 102.4 * 500
  // gives 10 * log10(51200), about 47.1.
  struct Want {
    hemifix::Chan ch;
    uint8_t sys;
    uint16_t sat;
    std::string svCode;  // empty: skipped
    uint8_t wobsId;
    double cnrK;
  };
  // GLONASS satellites transmit on different frequencies, so these wavelengths are looked up for
  // satellites 3 and 4, as used in the rows below.
  const double wlR3 = GetWaveLength(SYS_GLO, 1, 3), wlR4 = GetWaveLength(SYS_GLO, 2, 4);
  const std::vector<Want> want = {
      {Ch(0, 5, 0, false, hemifix::WlL1(), 0), SYS_GPS, 5, "1C", 2, 102.4},
      {Ch(0, 5, 1, false, hemifix::WlL2(), 1), SYS_GPS, 5, "2W", 10, 116.4},
      {Ch(0, 120, 0, false, hemifix::WlL1(), 2), SYS_SBS, 20, "1C", 2, 102.4},
      {Ch(1, 3, 0, true, wlR3, 3), SYS_GLO, 3, "1P", 3, 102.4},
      {Ch(1, 4, 1, false, wlR4, 4), SYS_GLO, 4, "2C", 8, 102.4},
      {Ch(2, 105, 1, false, hemifix::WlE5a(), 5), SYS_GAL, 5, "5Q", 23, 102.4},
      {Ch(3, 14, 3, false, GetWaveLength(SYS_BDS, 4, 14), 6), SYS_BDS, 14, "1P", 31, 102.4},
      {Ch(4, 193, 4, false, hemifix::WlL1(), 7), SYS_QZS, 1, "1S", 30, 102.4},
      {Ch(4, 2, 1, false, hemifix::WlL1(), 8), SYS_QZS, 2, "", 0, 0},
      {Ch(0, 0, 0, false, hemifix::WlL1(), 9), SYS_GPS, 0, "", 0, 0},
      {Ch(7, 9, 0, false, hemifix::WlL1(), 10), SYS_GPS, 9, "", 0, 0},
  };
  hemifix::Page p;
  p.tow = 86400.5;
  p.week = 2445;
  for (const auto& w : want) p.chans.push_back(w.ch);
  const HemiBin16Message m = Decoded(p);
  EXPECT_DOUBLE_EQ(m.TOW, 86400.5);
  EXPECT_EQ(m.Week, 2445);

  GnssSVEpoch sv;
  ASSERT_FALSE(m.WriteGnssSV(sv, nullptr, nullptr));
  GnssWObsEpoch wo;
  ASSERT_FALSE(m.WriteWObsEx(wo, nullptr));
  // Eleven channels less the three rows with an empty code leave 8; the count catches a skipped
  // channel stored under some other signal.
  int svSignals = 0;
  sv.Range([&](uint8_t, GnssSVObs& o) {
    o.RangeSignal([&](GnssSVSignal&) { return ++svSignals, true; });
    return true;
  });
  EXPECT_EQ(svSignals, 8);
  for (const auto& w : want) {
    if (w.svCode.empty()) continue;
    const std::string name = GetGnssSvPrnCode(w.sys, w.sat) + " " + w.svCode;
    auto s = sv.GetSingal(w.sys, w.sat, w.svCode);
    ASSERT_TRUE(s) << name;
    // Tolerances are half a field step: 1/256 m, 1/1024 cycle and 1/512 Hz. The phase is sent
    // modulo 8192 cycles but compared whole, which also checks its rebuilding from the range.
    EXPECT_NEAR(s->PsV, w.ch.pr, 1.0 / 512) << name;
    EXPECT_NEAR(s->PhV, w.ch.phase, 1.0 / 2048) << name;
    EXPECT_NEAR(s->Doppler, w.ch.doppler, 1.0 / 1024) << name;
    EXPECT_NEAR(s->Cnr, 10 * std::log10(w.cnrK * w.ch.amp), 1e-4) << name;
    GnssSVObs* o = sv.GetRawObs(w.sys, w.sat);
    // Sent in tenths of a second, held in milliseconds: for k = 3, 9.9 s is 99 steps and 9900
    // here.
    EXPECT_EQ(o->LkT[s->SigId - 1u], std::llround(w.ch.track * 10) * 100) << name;
    GnssWObs* wobs = wo.GetRawObs(w.sys, uint8_t(w.sat));
    ASSERT_TRUE(wobs) << name;
    EXPECT_NEAR(wobs->PsRngV[w.wobsId - 1u], w.ch.pr, 1.0 / 512) << name;
    EXPECT_NEAR(wobs->PhRngV[w.wobsId - 1u], w.ch.phase, 1.0 / 2048) << name;
  }
}

TEST(HemiBin16, FilterAndSatellitesOutsideTheTable) {
  using namespace gnss;
  hemifix::Page p;
  p.chans = {Ch(3, 70, 0, false, hemifix::WlB1I(), 0), Ch(0, 9, 0, false, hemifix::WlL1(), 1)};
  const HemiBin16Message m = Decoded(p);
  GnssSVEpoch sv;
  std::vector<std::string> asked;
  // The filter is asked about both channels in page order; answering false for GPS keeps G09 out
  // of the epoch.
  ASSERT_FALSE(m.WriteGnssSV(sv, nullptr, [&](uint8_t sys, uint16_t sat, uint8_t sig) {
    asked.push_back(GetGnssSvPrnCode(sys, sat) + GnssSvSigId2Code(sys, sig));
    return sys == SYS_BDS;
  }));
  EXPECT_EQ(asked, (std::vector<std::string>{"C702I", "G091C"}));
  EXPECT_TRUE(sv.GetRawObs(SYS_BDS, 70));
  EXPECT_FALSE(sv.GetRawObs(SYS_GPS, 9));
  // the signal map goes before the table
  GnssSVEpoch mapped;
  // The map answers 2 for GPS, so satellite 9 is now found as 1S, where the filter above saw 1C.
  ASSERT_FALSE(m.WriteGnssSV(mapped, [](uint8_t sys, uint8_t) { return uint8_t(sys == SYS_GPS ? 2 : 0); }, nullptr));
  EXPECT_TRUE(mapped.GetSingal(SYS_GPS, 9, "1S"));
  // 64 satellites per system in the fixed table
  GnssWObsEpoch wo;
  ASSERT_FALSE(m.WriteWObsEx(wo, nullptr));
  EXPECT_FALSE(wo.GetRawObs(SYS_BDS, 70));
  EXPECT_TRUE(wo.GetRawObs(SYS_GPS, 9));
}

TEST(HemiBin16, UnknownWavelengthStopsThePageAtThatChannel) {
  hemifix::Page p;
  p.chans = {Ch(0, 9, 0, false, hemifix::WlL1(), 0), Ch(1, 30, 0, false, hemifix::WlL1(), 1),
             Ch(0, 10, 0, false, hemifix::WlL1(), 2)};
  const HemiBin16Message m = Decoded(p);
  gnss::GnssSVEpoch sv;
  utils::Error err = m.WriteGnssSV(sv, nullptr, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Msg(), "未知的波长[R30][1]");
  // Nothing is rolled back: the channel before the failure stays and the one after it is not
  // reached, so a caller that gets the error holds a partly filled epoch.
  EXPECT_TRUE(sv.GetRawObs(gnss::SYS_GPS, 9));
  EXPECT_FALSE(sv.GetRawObs(gnss::SYS_GPS, 10));
}

// a GPS L1 channel with the given range (m) and fractional phase (cycles)
HemiBin16Message PhaseCase(double pr, double frac) {
  HemiBin16Message m;
  // For a phase of 8100 cycles fhi is 126 and flo is 36 * 1024 = 36864. Remainders that round up
  // to 65536 are not carried here, so the cases must keep clear of them.
  const uint32_t hi = uint32_t(pr / 256);
  const uint32_t lo = uint32_t(std::llround((pr - hi * 256.0) * 256));
  const uint32_t fhi = uint32_t(frac / 64);
  const uint32_t flo = uint32_t(std::llround((frac - fhi * 64.0) * 1024));
  m.SatInfo[0] = 3 | (hi << 13);
  m.Packets[0].RngPhase = lo | (flo << 16);
  m.Packets[0].DopPhase = fhi << 25;
  return m;
}

TEST(HemiBin16, FieldArithmetic) {
  const double wl = hemifix::WlL1();
  struct Ph {
    double rangeCycles, frac, want;
  };
  // The phase wanted is the one nearest the range among those equal to frac modulo 8192. With the
  // range at 8190 cycles and 10.5 sent, 8202.5 is 12.5 away and 10.5 is far off, so one wrap is
  // added. At 41060 with 8100 sent, 40868 beats 49060, so a wrap is taken back.
  for (const Ph& c : std::vector<Ph>{{2 * 8192 + 6.2, 10.5, 2 * 8192 + 10.5},
                                     {8192 - 2, 10.5, 8192 + 10.5},
                                     {8192 + 8, 8000, 8000},
                                     {5 * 8192 + 100, 8100, 4 * 8192 + 8100}}) {
    auto [ph, err] = PhaseCase(c.rangeCycles * wl, c.frac).GetPhRng(0);
    ASSERT_FALSE(err);
    EXPECT_DOUBLE_EQ(ph, c.want) << c.rangeCycles << " " << c.frac;
  }
  HemiBin16Message m;
  // 512 steps of 1/512 Hz are 1 Hz, stored from bit 1 up. Bit 24 is the sign, and clear means
  // negative.
  m.Packets[0].DopPhase = 512u << 1;
  EXPECT_DOUBLE_EQ(m.GetDoppler(0), -1.0);
  m.Packets[0].DopPhase |= 1u << 24;
  EXPECT_DOUBLE_EQ(m.GetDoppler(0), 1.0);
  // 200 tenths are 20 s, and bit 15 adds 25.5 s.
  m.Packets[0].AmpTrack = (200u << 16) | (1u << 15);
  EXPECT_DOUBLE_EQ(m.GetTrackTime(0), 45.5);
  // no amplitude is no reading
  EXPECT_EQ(m.GetSNR(0), 0.0f);
  struct Pg {
    int pages, page;
    bool end;
  };
  for (const Pg& c : std::vector<Pg>{{1, 0, true}, {3, 1, false}, {3, 2, true}, {0, 0, false}}) {
    // Pages count from 0, so page 2 of 3 is the last; a page count of 0 has no end page.
    m.PageInfo = uint32_t(c.pages) << 16 | uint32_t(c.page) << 22;
    EXPECT_EQ(m.IsEndPage(), c.end) << c.pages << "/" << c.page;
  }
  const Bytes f = hemifix::Bin16(hemifix::SampleEpoch(1, 2, 3));
  // Decode needs the 8 header bytes and 312 data bytes, 320 in all; the sum and line end may be
  // absent.
  EXPECT_TRUE(m.Decode(gnss::ByteSpan(f.data(), 319)));
  EXPECT_FALSE(m.Decode(gnss::ByteSpan(f.data(), 320)));
}

}  // namespace

namespace {

// The end of the input says a frame is cut only when no whole frame lies
// inside the bytes still held: a false header whose length runs past the
// end hides a whole frame; a frame cut short after it is still the cut.
TEST(HemiBinDecoder, InputDoneSaysTheCutFrameOnly) {
  Bytes longHead = Str("$BIN");
  longHead.insert(longHead.end(), {16, 0, 0x88, 0x13});  // 5000 data bytes announced
  const Bytes cut = Head(kPage, 40);
  const struct {
    const char* name;
    Bytes in;
    size_t frames, held;
  } cases[] = {
      {"whole frame inside a long header", Cat({longHead, kSmall}), 1, 0},
      {"frame cut short", Cat({kSmall, cut}), 1, cut.size()},
      {"whole frame inside, then a frame cut short", Cat({longHead, kSmall, cut}), 1, cut.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HemiBinDecoder d;
    size_t n = 0;
    d.OnBinPack = [&](uint16_t, gnss::ByteSpan) { ++n; };
    d.InputBuf(gnss::ByteSpan(c.in.data(), c.in.size()));
    // InputDone has to run before n is read: the frame hidden behind the long header is delivered
    // during this call. It returns the bytes still held, 40 where a cut page ends the input.
    EXPECT_EQ(d.InputDone(), c.held);
    EXPECT_EQ(n, c.frames);
  }
}

}  // namespace
