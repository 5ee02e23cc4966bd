// The WObs model and RTCM both ways, and its RINEX 3.04 text: the decoder's
// epoch closing, the MSM4 encoder's framing and settings, a stream that
// decodes and re-encodes, and the golden text of the synthetic stream.
#include "gnss/WObsRtcm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "gnss/RtcmEpochEncoder.h"
#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/WObsRinex.h"
#include "gnss_test_support.h"
#include "sv_fixture_support.h"
#include "wobs_fixture_support.h"
#include "test_services.h"

using namespace gnss;
using utils::ByteSpan;

namespace {

const std::string kData = PROJECT_SOURCE_ROOT "/mxo/gnss/tests/data/";

using gnsstest::MaskRunDate;
using gnsstest::Slurp;

ByteSpan Span(const std::vector<uint8_t>& v) { return ByteSpan(v.data(), v.size()); }

// one GPS or BDS MSM4 frame of a few satellites at a time, end bit as given
std::vector<uint8_t> Msm4Frame(uint8_t sys, uint32_t tow, bool end, std::vector<uint8_t> sats) {
  RtcmRawObsEpoch ep;
  ep.TOW = tow;
  RtcmRawMsmObs* set = ep.CheckGetObs(sys);
  set->Header.NaviSys = sys;
  for (uint8_t s : sats) {
    RtcmRawObsSat* r = set->CheckGetSatObs(s);
    r->Satid = s;
    r->RoughRR = (70000 + s) * 292.766072265625;
    r->PsRngV[1] = 10.5;
    r->PhRngV[1] = 11.25;
    r->Cnr[1] = 42;
  }
  std::vector<uint8_t> out;
  RtcmRawEpochEncodRtcmMsm4(ep, EncodeVars(), nullptr, [&](uint16_t, std::vector<uint8_t> f) { out = f; });
  RtcmRawMsm4 m;
  EXPECT_FALSE(m.DecodeMsm(Span(out)));
  m.Header.EpochEndFlag = end;
  utils::BytesBuilder b;
  m.EncodeMsm(b, 0);
  auto bytes = b.Bytes();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

struct Seen {
  std::vector<std::pair<int, std::string>> epochs;  // flag, systems:satellites
};

std::string Summary(GnssWObsEpoch& e) {
  return utils::Sprintf("%d:%s", int(e.TOW), e.StatSatNum());
}

}  // namespace

TEST(WObsRtcmDecoder, EpochsCloseByEndBitTimeOrInputDone) {
  WObsEpochRtcmDecoder d;
  std::vector<std::string> seen;
  std::vector<int> flags;
  d.OnEpochFunc = [&](GnssWObsEpoch& e, int flag) {
    seen.push_back(Summary(e));
    flags.push_back(flag);
  };
  d.InputDone();  // nothing pending: nothing called
  EXPECT_TRUE(seen.empty());
  auto g1 = Msm4Frame(SYS_GPS, 1000, false, {3, 7});
  auto c1 = Msm4Frame(SYS_BDS, 1000, true, {9});
  std::vector<uint8_t> all = g1;
  all.insert(all.end(), c1.begin(), c1.end());
  // split across calls
  d.InputBuf(ByteSpan(all.data(), 5));
  d.InputBuf(ByteSpan(all.data() + 5, all.size() - 5));
  ASSERT_EQ(flags, std::vector<int>{0});
  EXPECT_NE(seen[0].find("G:2"), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find("C:1"), std::string::npos) << seen[0];
  EXPECT_TRUE(d.Epoch().DopplerIsRate);

  auto g2 = Msm4Frame(SYS_GPS, 2000, false, {3});
  auto g3 = Msm4Frame(SYS_GPS, 3000, false, {5});
  d.InputBuf(Span(g2));
  d.InputBuf(Span(g3));
  ASSERT_EQ(flags, (std::vector<int>{0, 1}));
  EXPECT_EQ(seen[1].substr(0, 5), "2000:");
  d.InputDone();
  ASSERT_EQ(flags, (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(seen[2].substr(0, 5), "3000:");
}

TEST(WObsRtcmDecoder, SbasKindsErrorsAndRoughRanges) {
  // SBAS MSM4 and MSM7 decode; CRC failures reach the sink, frame errors not
  RtcmRawObsEpoch ep;
  ep.TOW = 5000;
  RtcmRawMsmObs* set = ep.CheckGetObs(SYS_SBS);
  set->Header.NaviSys = SYS_SBS;
  RtcmRawObsSat* r = set->CheckGetSatObs(20);
  r->Satid = 20;
  r->RoughRR = 130000 * 292.766072265625;
  r->PsRngV[1] = 3.5;
  r->PhRngV[1] = 4.5;
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> frames;
  RtcmRawEpochEncodRtcmMsm4(ep, EncodeVars(), nullptr, [&](uint16_t id, std::vector<uint8_t> f) { frames.push_back({id, f}); });
  RtcmRawObsEpoch ep7;
  ep7.TOW = 6000;
  ep7.CheckGetObs(SYS_SBS)->Header.NaviSys = SYS_SBS;
  *ep7.GetObs(SYS_SBS)->CheckGetSatObs(20) = *r;
  RtcmRawEpochEncodRtcmMsm7(ep7, EncodeVars(), nullptr, [&](uint16_t id, std::vector<uint8_t> f) { frames.push_back({id, f}); });
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].first, 1104);
  EXPECT_EQ(frames[1].first, 1107);

  WObsEpochRtcmDecoder d;
  d.CopyRoughR = true;
  std::vector<std::string> texts;
  d.OutputMessageFunc = [&](const std::string& fmt, const std::vector<utils::Any>& args) {
    texts.push_back(utils::SprintfList(fmt, args.data(), args.size()));
  };
  std::vector<uint16_t> ids;
  d.OnRtcmBuf = [&](uint16_t id, ByteSpan) {
    ids.push_back(id);
    return true;
  };
  int epochs = 0;
  d.OnEpochFunc = [&](GnssWObsEpoch& e, int) {
    ++epochs;
    GnssWObs* g = e.GetRawObs(SYS_SBS, 20);
    ASSERT_NE(g, nullptr);
    EXPECT_NEAR(g->PsRngV[1], r->RoughRR + 3.5, 0.02);
    EXPECT_DOUBLE_EQ(g->RoughR, r->RoughRR);
  };
  for (auto& [id, f] : frames) d.InputBuf(Span(f));
  EXPECT_EQ(epochs, 2);
  EXPECT_EQ(ids, (std::vector<uint16_t>{1104, 1107}));
  EXPECT_TRUE(texts.empty());
  std::vector<uint8_t> bad = frames[0].second;
  bad[8] ^= 0x40;
  d.InputBuf(Span(bad));
  ASSERT_EQ(texts.size(), 1u);  // CRC failure in the sink
  const std::vector<uint8_t> tooLong = {0xD3, 0x03, 0xFF, 0x00, 0x00};  // length beyond the limit
  d.InputBuf(Span(tooLong));
  EXPECT_EQ(texts.size(), 1u);
  // a too-short frame handed in directly: number 65535, nothing decoded
  const std::vector<uint8_t> tiny = {0xD3, 0x00};
  d.InputRtcmBuf(Span(tiny));
  EXPECT_EQ(ids.back(), 65535);
}

TEST(WObsEncoder, FramesOrderSettingsAndBuilder) {
  struct Case {
    const char* name;
    std::string filter;
    uint8_t resetFlag;
    std::vector<uint16_t> ids;
  };
  for (const Case& c : std::vector<Case>{{"all", "", 1, {1084, 1074}}, {"GPS only", "G", 2, {1074}},
                                         {"fresh builder", "", 0, {1084, 1074}}}) {
    auto w = wobsfix::SmallEpoch(60000);
    EncodeVars v;
    v.CreateTransVars();
    v.NaviSysFilter = c.filter;
    v.BuilderResetFlag = c.resetFlag;
    std::vector<uint16_t> ids;
    std::vector<std::vector<uint8_t>> frames;
    WObsEpochEncodRtcmMsm4(*w, v, nullptr, [&](uint16_t id, ByteSpan f) {
      ids.push_back(id);
      frames.emplace_back(f.begin(), f.end());
    });
    EXPECT_EQ(ids, c.ids) << c.name;
    for (size_t i = 0; i < frames.size(); ++i) {
      RtcmRawMsm4 m;
      ASSERT_FALSE(m.DecodeMsm(Span(frames[i]))) << c.name;
      EXPECT_EQ(m.Header.EpochEndFlag, i + 1 == frames.size()) << c.name;
      EXPECT_EQ(m.Header.ClkSteering, 1);
      EXPECT_EQ(m.Header.SmoothingInterval, 1);
      EXPECT_EQ(m.Header.IODS, 0);
      EXPECT_EQ(m.Header.ExternalClk, 0);
      EXPECT_EQ(m.Header.SmoothingType, 0);
      EXPECT_EQ(m.Header.StaID, 1234);
      EXPECT_EQ(m.Header.GetTOW(), 60000u);
    }
    std::vector<uint8_t> joined;
    for (auto& f : frames) joined.insert(joined.end(), f.begin(), f.end());
    if (c.resetFlag == 2) EXPECT_EQ(std::vector<uint8_t>(v.Builder.Bytes().begin(), v.Builder.Bytes().end()), joined);
    else EXPECT_EQ(v.Builder.Len(), 0) << c.name;
  }
  // a system filter function and BDS-3 off
  auto w = wobsfix::SmallEpoch(1000);
  WObsSignal s;
  s.NaviSys = SYS_BDS;
  s.SigId = 2;
  s.PsV = 38000000.25;
  s.PhV = s.PsV / SigWaveLen(SYS_BDS, 2, 0);
  for (uint8_t sat : {uint8_t(9), uint8_t(30)}) {
    s.SatId = sat;
    w->SetObsSignal(s);
  }
  EncodeVars v;
  std::vector<std::pair<uint16_t, int>> got;
  WObsEpochEncodRtcmMsm4(*w, v, [](const RtcmRawMsmObs& set) { return set.Header.NaviSys != SYS_GLO; },
                         [&](uint16_t id, ByteSpan f) {
                           RtcmRawMsm4 m;
                           EXPECT_FALSE(m.DecodeMsm(f));
                           got.push_back({id, m.Header.SatN});
                         });
  EXPECT_EQ(got, (std::vector<std::pair<uint16_t, int>>{{1124, 1}, {1074, 2}}));
  // an empty epoch: no frame, no text
  GnssWObsEpoch empty;
  int texts = 0, n = 0;
  v.OutputMessageFunc = [&](const std::string&, const std::vector<utils::Any>&) { ++texts; };
  WObsEpochEncodRtcmMsm4(empty, v, nullptr, [&](uint16_t, ByteSpan) { ++n; });
  EXPECT_EQ(n + texts, 0);
  // the last message without cells: said so, and no frame carries the end bit
  auto g = wobsfix::SmallEpoch(2000);
  v.NaviSysFilter = "G";
  v.GPS_SigWl = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{3});
  WObsEpochEncodRtcmMsm4(*g, v, nullptr, [&](uint16_t, ByteSpan) { ++n; });
  EXPECT_EQ(n, 0);
  EXPECT_EQ(texts, 1);
}

// the synthetic stream (GPS, GLONASS, BDS MSM4, Galileo MSM7, SBAS) decodes
// into WObs epochs and re-encodes as MSM4 with the same values
TEST(WObsEncoder, StreamDecodesAndReencodes) {
  std::vector<svfix::Truth> truth;
  std::vector<uint8_t> bytes = svfix::BuildRtcmFixture(&truth);
  WObsEpochRtcmDecoder d;
  EncodeVars v;
  v.CreateTransVars();
  v.BuilderResetFlag = 2;
  v.BD3_enable = true;
  int epochs = 0;
  d.OnEpochFunc = [&](GnssWObsEpoch& e, int) {
    ++epochs;
    WObsEpochEncodRtcmMsm4(e, v, nullptr, nullptr);
  };
  d.InputBuf(Span(bytes));
  d.InputDone();
  EXPECT_EQ(epochs, svfix::kEpochs);
  // decode the re-encoded stream and compare with what went in
  WObsEpochRtcmDecoder d2;
  int checked = 0, flag0 = 0;
  int e = 0;
  d2.OnEpochFunc = [&](GnssWObsEpoch& w, int flag) {
    flag0 += flag == 0;
    e = int(w.TOW - svfix::kTow0) / 1000;
    for (const auto& t : truth) {
      if (t.epoch != e) continue;
      GnssWObs* g = w.GetRawObs(t.sys, t.sat);
      ASSERT_NE(g, nullptr) << int(t.sys) << " " << int(t.sat);
      EXPECT_NEAR(g->PsRngV[t.msmSig - 1], t.ps, 0.02);
      if (t.ph != 0) EXPECT_NEAR(g->PhRngV[t.msmSig - 1], t.ph, 0.005);
      EXPECT_EQ(g->Cnr[t.msmSig - 1], std::floor(t.cnr));
      ++checked;
    }
  };
  d2.InputBuf(v.Builder.Bytes());
  d2.InputDone();
  EXPECT_EQ(flag0, svfix::kEpochs);  // every epoch ends with its end bit
  EXPECT_EQ(checked, int(truth.size()));
}

// Written with the SV fixture (SV_FIXTURE_WRITE=1): data/wobs_fixture.rnx is
// this writer's text of the synthetic stream; the engine's reader reads it
// back in src/Observations/tests.
TEST(WObsRinex, FixtureStreamGivesGoldenText) {
  auto convert = [](int cacheNum, int64_t interval) {
    WObsEpochRtcmDecoder d;
    WObsRinex w;
    w.HeadCacheNum = cacheNum;
    w.FixInterval = interval;
    w.MarkerName = "ABCD";
    w.OnGetTimeFunc = [](GnssWObsEpoch&) { return svfix::FixtureRefTime(); };
    std::string body;
    int calls = 0;
    w.RinexOutputFn = [&](GnssWObsEpoch&, const std::string& t) {
      body += t;
      ++calls;
    };
    bool first = true;
    d.OnEpochFunc = [&](GnssWObsEpoch& e, int) {
      if (first) w.StartTime_OBS = e.GetGpsTime(svfix::FixtureRefTime());
      first = false;
      auto copy = NewGnssWObsEpoch();
      copy->CopyFrom(e);
      w.InputWObs(std::move(copy));
    };
    std::vector<uint8_t> bytes = svfix::BuildRtcmFixture();
    d.InputBuf(Span(bytes));
    d.InputDone();
    const int before = calls;
    w.ProcessCache();
    return std::make_tuple(w.GetRinexHeader() + body, before, calls);
  };
  auto [text, before, calls] = convert(30, 0);
  EXPECT_EQ(before, 0);  // all three epochs cached until the end
  EXPECT_EQ(calls, 2 * svfix::kEpochs);
  if (std::getenv("SV_FIXTURE_WRITE")) std::ofstream(kData + "wobs_fixture.rnx", std::ios::binary) << MaskRunDate(text);
  EXPECT_EQ(MaskRunDate(text), Slurp(kData + "wobs_fixture.rnx"));
  for (const char* want : {"ABCD", "TIME OF FIRST OBS", "> 2026 11 18 12 00 00.0000000  0  9\n", "G   12 C1C L1C D1C S1C C2W", "  2 R05  1 R11  0"})
    EXPECT_NE(text.find(want), std::string::npos) << want;
  EXPECT_EQ(text.find("S03"), std::string::npos);  // SBAS is not written
  // Galileo Doppler (MSM7 rate) is in Hz with the RINEX sign: positive here
  std::istringstream in(text);
  int gal = 0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("E07", 0) == 0) {
      EXPECT_GT(std::atof(line.substr(3 + 32, 14).c_str()), 2000.0) << line;
      ++gal;
    }
  EXPECT_EQ(gal, svfix::kEpochs);
  // header fixed by the first epoch, then one by one
  auto [t0, b0, c0] = convert(0, 0);
  EXPECT_EQ(b0, c0);
  EXPECT_EQ(MaskRunDate(t0), MaskRunDate(text));
  // only whole two-second epochs
  auto [t2, b2, c2] = convert(30, 2);
  EXPECT_EQ(c2, 4);
  EXPECT_EQ(t2.find("12 00 01.0000000"), std::string::npos);

  // (the fixture's Galileo Doppler is made up, not the phase rate: the
  // format check runs on the consistent series below)
}

TEST(WObsRinex, CacheFilterAndEmptyCases) {
  WObsRinex w;
  std::string out;
  w.RinexOutputFn = [&](GnssWObsEpoch&, const std::string& t) { out += t; };
  w.OnGetTimeFunc = [](GnssWObsEpoch&) { return svfix::FixtureRefTime(); };
  w.ProcessCache();  // before any epoch: nothing
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(w.GetRinexHeader().find("TIME OF FIRST OBS"), std::string::npos);
  w.HeadCacheNum = 2;
  w.FixInterval = 30;
  // 45 s fails the filter but its GLONASS-only code still reaches the header
  auto odd = NewGnssWObsEpoch();
  odd->TOW = svfix::kTow0 + 45000;
  WObsSignal s;
  s.NaviSys = SYS_GLO;
  s.SatId = 2;
  s.SigId = 9;  // 2P
  s.PsV = 20000000;
  s.PhV = 1e8;
  odd->SetObsSignal(s);
  w.InputWObs(std::move(odd));
  // SBAS only: cached, no output, no code
  auto sbas = NewGnssWObsEpoch();
  sbas->TOW = svfix::kTow0 + 30000;
  s.NaviSys = SYS_SBS;
  s.SatId = 5;
  s.SigId = 2;
  sbas->SetObsSignal(s);
  w.InputWObs(std::move(sbas));
  w.InputWObs(wobsfix::SmallEpoch(svfix::kTow0));
  EXPECT_TRUE(out.empty());
  w.InputWObs(wobsfix::SmallEpoch(svfix::kTow0 + 60000));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(w.decodestate, 2);
  const std::string header = w.GetRinexHeader();
  EXPECT_NE(header.find("R   12 C2P L2P D2P S2P C1C L1C D1C S1C C2C L2C D2C S2C"), std::string::npos) << header;
  EXPECT_EQ(header.find("S    "), std::string::npos);
  // two epoch lines of 3 satellites; GLONASS 2P is blank for R03
  EXPECT_EQ(std::count(out.begin(), out.end(), '>'), 2);
  EXPECT_NE(out.find("  0  3\n"), std::string::npos);
  size_t r03 = out.find("R03");
  ASSERT_NE(r03, std::string::npos);
  std::string line = out.substr(r03, out.find('\n', r03) - r03);
  EXPECT_EQ(line.substr(3, 64), std::string(64, ' '));  // no 2P
  EXPECT_EQ(line.size(), 3 + 3 * 64 - 2u);               // nothing after the last S field
  out.clear();
  w.ProcessCache();
  EXPECT_TRUE(out.empty());
}

// one lock loss in a series is flagged on the phase of that epoch only
TEST(WObsRinex, LockLossIsFlaggedOnThePhase) {
  const std::string text = wobsfix::LockLossSeriesText();
  // G12 L1C of the fifth epoch carries loss-of-lock 1, no other phase does
  std::istringstream in(text.substr(text.find("END OF HEADER")));
  int epoch = -1, flagged = 0;
  for (std::string line; std::getline(in, line);) {
    if (line[0] == '>') ++epoch;
    if (line[0] != 'G' && line[0] != 'R') continue;
    for (size_t p = 3 + 16; p + 15 <= line.size(); p += 64)
      if (line[p + 14] != ' ') {
        ++flagged;
        EXPECT_EQ(epoch, 4) << line;
        EXPECT_EQ(line.substr(0, 3), "G12") << line;
        EXPECT_EQ(line[p + 14], '1');
      }
  }
  EXPECT_EQ(flagged, 1);
}
