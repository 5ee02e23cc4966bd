#include "gnss/GnssSVRinex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/RtcmMsm.h"
#include "gnss_test_support.h"
#include "sv_fixture_support.h"

using namespace gnss;

namespace {

const std::string kData = PROJECT_SOURCE_ROOT "/mxo/gnss/tests/data/";

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// the run date of the program line changes with every run
std::string MaskRunDate(std::string text) {
  static const std::regex re("\\d{8} \\d{6} UTC (\\s*PGM / RUN BY / DATE)");
  return std::regex_replace(text, re, "YYYYMMDD HHMMSS UTC $1");
}

// the whole road: RTCM bytes -> decoder -> writer; header and body text
std::string Convert(const std::vector<uint8_t>& bytes, int cacheNum, int64_t interval = 0) {
  GnssSVEpochRtcmDecoder d;
  GnssSVRinex w;
  w.decodestate = -1;
  w.HeadCacheNum = cacheNum;
  w.FixInterval = interval;
  w.OnGetTimeFunc = [](GnssSVEpoch&) { return svfix::FixtureRefTime(); };
  std::string body;
  w.RinexOutputFn = [&](GnssSVEpoch&, const std::string& t) { body += t; };
  bool first = true;
  d.OnEpochFunc = [&](GnssSVEpoch& e, int) {
    if (first) w.StartTime_OBS = e.GetGpsTime(svfix::FixtureRefTime());
    first = false;
    w.InputEpoch(e);
  };
  d.InputBuf(bytes);
  d.InputDone();
  w.ProcessCache();
  return w.GetRinexHeader() + body;
}

TEST(SvRinex, FixtureFileConvertsToGoldenText) {
  std::vector<uint8_t> built = svfix::BuildRtcmFixture();
  if (std::getenv("SV_FIXTURE_WRITE")) {
    std::ofstream(kData + "sv_fixture.rtcm", std::ios::binary)
        .write(reinterpret_cast<const char*>(built.data()), std::streamsize(built.size()));
    std::ofstream(kData + "sv_fixture.rnx", std::ios::binary) << MaskRunDate(Convert(built, 60));
  }
  std::string file = Slurp(kData + "sv_fixture.rtcm");
  ASSERT_FALSE(file.empty());
  // the checked-in stream is what the encoders make of the constellation
  EXPECT_EQ(file, std::string(built.begin(), built.end()));

  std::string text = Convert(std::vector<uint8_t>(file.begin(), file.end()), 60);
  EXPECT_EQ(MaskRunDate(text), Slurp(kData + "sv_fixture.rnx"));

  // column rules of every line, independent of the golden text
  std::istringstream in(text);
  std::string line;
  bool inHeader = true;
  int epochs = 0;
  size_t sats = 0, expected = 0;
  while (std::getline(in, line)) {
    if (inHeader) {
      ASSERT_GE(line.size(), 61u) << line;
      if (line.substr(60) == "END OF HEADER") inHeader = false;
      continue;
    }
    if (line[0] == '>') {
      EXPECT_EQ(sats, expected);
      ++epochs;
      sats = 0;
      ASSERT_EQ(line.size(), 35u) << line;
      EXPECT_EQ(line.substr(29, 3), "  0") << line;
      expected = size_t(std::stoi(line.substr(32)));
      continue;
    }
    ++sats;
    // satellite code, then 16 columns per observation: F14.3, the loss-of-lock
    // digit and a blank; nothing after the last field
    EXPECT_NE(line.back(), ' ') << line;
    for (size_t p = 3; p < line.size(); p += 16) {
      std::string f = line.substr(p, 14);
      if (f.size() == 14 && f != std::string(14, ' ')) {
        EXPECT_TRUE(std::regex_match(f, std::regex(" *-?\\d+\\.\\d{3}"))) << line;
      }
      if (p + 16 <= line.size()) {
        EXPECT_TRUE(std::regex_match(line.substr(p + 14, 2), std::regex("[ 0-3] "))) << line;
      }
    }
  }
  EXPECT_FALSE(inHeader);
  EXPECT_EQ(sats, expected);
  EXPECT_EQ(epochs, svfix::kEpochs);
}

TEST(SvRinex, FixtureTextShowsWhatWasSent) {
  std::string text = Convert(svfix::BuildRtcmFixture(), 0);
  // SBAS is neither listed nor written; BDS-3 1D (MSM id 30) is listed
  EXPECT_EQ(text.find("S03"), std::string::npos);
  EXPECT_NE(text.find("C   12 C2I L2I D2I S2I C7I L7I D7I S7I C1D L1D D1D S1D      SYS / # / OBS TYPES\n"), std::string::npos) << text;
  EXPECT_NE(text.find("G   12 C1C L1C D1C S1C C2W L2W D2W S2W C2L L2L D2L S2L"), std::string::npos) << text;
  EXPECT_NE(text.find("  2026    11    18    12    00   00.0000000     GPS         TIME OF FIRST OBS\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("> 2026 11 18 12 00 01.0000000  0  9\n"), std::string::npos) << text;
  // G27 sends 2L without phase: its L2L field stays blank
  std::istringstream in(text);
  std::string line;
  int seen = 0;
  while (std::getline(in, line))
    if (line.rfind("G27", 0) == 0) {
      ++seen;
      std::string c2l = line.substr(3 + 8 * 16, 14), l2l = line.substr(3 + 9 * 16, 14);
      EXPECT_NE(c2l, std::string(14, ' ')) << line;
      EXPECT_EQ(l2l, std::string(14, ' ')) << line;
    }
  EXPECT_EQ(seen, svfix::kEpochs);
}

GnssSVSignal Sig(uint8_t sys, uint16_t sat, uint8_t id, double ps, double ph, double dop, float cnr) {
  GnssSVSignal s;
  s.NaviSys = sys;
  s.SatId = sat;
  s.SigId = id;
  s.PsV = ps;
  s.PhV = ph;
  s.Doppler = dop;
  s.Cnr = cnr;
  return s;
}

struct Sink {
  std::vector<std::pair<uint32_t, std::string>> out;
  void Bind(GnssSVRinex& w) {
    w.RinexOutputFn = [this](GnssSVEpoch& e, const std::string& t) { out.push_back({e.TOW, t}); };
    w.OnGetTimeFunc = [](GnssSVEpoch&) { return svfix::FixtureRefTime(); };
  }
  std::vector<uint32_t> EpochTows() const {
    std::vector<uint32_t> v;
    for (const auto& [tow, t] : out)
      if (t[0] == '>') v.push_back(tow);
    return v;
  }
};

GnssSVEpoch GpsEpoch(uint32_t tow, uint8_t sig = 1) {
  GnssSVEpoch e;
  e.TOW = tow;
  e.SetObsSignal(Sig(SYS_GPS, 5, sig, 2.1e7, 1.1e8, -100.5, 40));
  return e;
}

TEST(SvRinex, HeaderCacheAndStates) {
  const uint32_t t0 = svfix::kTow0;
  {
    GnssSVRinex w;
    w.HeadCacheNum = 60;
    Sink s;
    s.Bind(w);
    for (int i = 0; i < 60; ++i) {
      auto e = GpsEpoch(t0 + uint32_t(i) * 1000);
      w.InputEpoch(e);
    }
    EXPECT_TRUE(s.out.empty());
    auto e = GpsEpoch(t0 + 60000);
    w.InputEpoch(e);
    EXPECT_EQ(s.EpochTows().size(), 61u);
    EXPECT_EQ(w.decodestate, 2);
    e = GpsEpoch(t0 + 61000, 12);  // a code seen only now is written nowhere
    w.InputEpoch(e);
    EXPECT_EQ(s.EpochTows().size(), 62u);
    EXPECT_EQ(s.out.back().second, "G05\n");
    EXPECT_EQ(w.GetRinexHeader().find("2W"), std::string::npos);
    size_t before = s.out.size();
    w.ProcessCache();  // state 2: nothing cached
    EXPECT_EQ(s.out.size(), before);
  }
  {
    // no cache: the first epoch fixes the header; before it ProcessCache is a no-op
    GnssSVRinex w;
    Sink s;
    s.Bind(w);
    w.ProcessCache();
    auto e = GpsEpoch(t0);
    w.InputEpoch(e);
    EXPECT_EQ(s.EpochTows(), (std::vector<uint32_t>{t0}));
    EXPECT_NE(w.GetRinexHeader().find("C1C L1C D1C S1C"), std::string::npos);
  }
  {
    // interval 30: 45 s is dropped, but its codes reach the header
    GnssSVRinex w;
    w.HeadCacheNum = 5;
    w.FixInterval = 30;
    Sink s;
    s.Bind(w);
    auto a = GpsEpoch(30000), b = GpsEpoch(45000, 12), c = GpsEpoch(60000);
    w.InputEpoch(a);
    w.InputEpoch(b);
    w.InputEpoch(c);
    w.ProcessCache();
    EXPECT_EQ(s.EpochTows(), (std::vector<uint32_t>{30000, 60000}));
    EXPECT_NE(w.GetRinexHeader().find("C2W L2W D2W S2W"), std::string::npos);
    EXPECT_EQ(w.decodestate, 1);
  }
  {
    // only SBAS: nothing
    GnssSVRinex w;
    Sink s;
    s.Bind(w);
    GnssSVEpoch e;
    e.TOW = t0;
    e.SetObsSignal(Sig(SYS_SBS, 20, 1, 2.1e7, 1.1e8, 0, 40));
    w.InputEpoch(e);
    EXPECT_TRUE(s.out.empty());
    EXPECT_EQ(w.GetRinexHeader().find("S    "), std::string::npos);
  }
}

TEST(SvRinex, HeaderLines) {
  GnssSVRinex w;
  std::string h = w.GetRinexHeader();
  EXPECT_EQ(h.find("TIME OF FIRST OBS"), std::string::npos);
  EXPECT_EQ(h.substr(0, 81), "     3.04           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE\n");
  EXPECT_TRUE(std::regex_search(h, std::regex("\nV52\\.RINEX\\.Ver 1\\.02  V52\\.RINEX           \\d{8} \\d{6} UTC "
                                              "PGM / RUN BY / DATE\n")))
      << h;
  EXPECT_EQ(h.substr(h.size() - 74), std::string(60, ' ') + "END OF HEADER\n");
  // pre-loaded codes; system 7 follows QZSS
  w.OnInitialFunc = [](RinexHeaderEx& r) { r.CheckAddSign(SYS_W, "5Q"); };
  GnssSVEpoch e = GpsEpoch(svfix::kTow0);
  e.SetObsSignal(Sig(SYS_QZS, 2, 1, 2.1e7, 1.1e8, 0, 40));
  w.InputEpoch(e);
  h = w.GetRinexHeader();
  size_t g = h.find("\nG    4"), j = h.find("\nJ    4"), wq = h.find("\nW    4 C5Q L5Q D5Q S5Q");
  ASSERT_NE(wq, std::string::npos) << h;
  EXPECT_LT(g, j);
  EXPECT_LT(j, wq);
}

TEST(SvRinex, SatelliteLineFields) {
  GnssSVRinex w;
  w.HeadCacheNum = 0;
  Sink s;
  s.Bind(w);
  GnssSVEpoch e;
  e.TOW = svfix::kTow0;
  for (uint16_t sat : {1, 2, 3, 4, 5}) e.SetObsSignal(Sig(SYS_GPS, sat, 1, 2.1e7 + sat, 1.1e8, 0, 40));
  // a negative phase of 14 characters keeps its field
  e.SetObsSignal(Sig(SYS_GPS, 6, 1, 2.1e7, -123456789.125, 0, 40));
  // a satellite without the listed code
  e.SetObsSignal(Sig(SYS_GPS, 7, 12, 2.1e7, 1.1e8, 0, 40));
  // codes 1C and 2W (from G07) fix the header at the first epoch
  w.InputEpoch(e);
  ASSERT_EQ(s.out.size(), 2u);
  EXPECT_EQ(s.out[0].second, "> 2026 11 18 12 00 00.0000000  0  7\n");
  std::istringstream in(s.out[1].second);
  std::string l1, l6, l7, tmp;
  std::getline(in, l1);
  for (int i = 0; i < 4; ++i) std::getline(in, tmp);
  std::getline(in, l6);
  std::getline(in, l7);
  // Doppler 0 is blank while code and phase are there
  // the line ends with its last field: the blank 2W columns are dropped
  EXPECT_EQ(l1, "G01  21000001.000   110000000.000                          40.000");
  EXPECT_EQ(l6.substr(3 + 16, 16), "-123456789.125  ");
  EXPECT_EQ(l6.substr(3 + 32, 16), std::string(16, ' '));
  EXPECT_EQ(l7, "G07" + std::string(64, ' ') + "  21000000.000   110000000.000                          40.000");
}

TEST(SvRinex, RealCapturesConvert) {
  const std::filesystem::path dir = PROJECT_SOURCE_ROOT "/../shared/data/rtcm";
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) GTEST_SKIP() << "no real captures";
  int files = 0, epochLines = 0;
  for (const auto& ent : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (!ent.is_regular_file()) continue;
    std::string raw = Slurp(ent.path().string());
    if (raw.empty()) continue;
    ++files;
    GnssSVEpochRtcmDecoder d;
    GnssSVRinex w;
    w.HeadCacheNum = 10;
    std::string body;
    w.RinexOutputFn = [&](GnssSVEpoch&, const std::string& t) { body += t; };
    d.OnEpochFunc = [&](GnssSVEpoch& e, int) { w.InputEpoch(e); };
    d.OutputMessageFunc = [](const std::string&, const std::vector<utils::Any>&) {};
    d.InputBuf(ByteSpan(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
    d.InputDone();
    w.ProcessCache();
    std::istringstream in(body);
    std::string line;
    while (std::getline(in, line)) {
      if (line[0] == '>') {
        ++epochLines;
        EXPECT_EQ(line.substr(29, 3), "  0") << line;
        continue;
      }
      // every satellite line keeps the 16-column grid and ends with a field
      const size_t tail = (line.size() - 3) % 16;
      EXPECT_TRUE(line.size() == 3 || tail == 14 || tail == 15) << ent.path() << ": " << line;
      EXPECT_NE(line.back(), ' ') << ent.path() << ": " << line;
    }
  }
  EXPECT_GT(files, 0);
  EXPECT_GT(epochLines, 0);
}

// every MSM4/7 cell of the real captures lands in the SV epoch with the
// pseudorange and phase that the decoded-message layer gives it
TEST(SvRinex, RealCapturesAgreeWithDecodedMessages) {
  const std::filesystem::path dir = PROJECT_SOURCE_ROOT "/../shared/data/rtcm";
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) GTEST_SKIP() << "no real captures";
  int cells = 0;
  for (const auto& ent : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (!ent.is_regular_file()) continue;
    std::string raw = Slurp(ent.path().string());
    Rtcm3RawBufDecoder framer;
    framer.OutputWarning = false;
    framer.OnRtcmBuf = [&](ByteSpan f) {
      int id = GetRtcmMsgId(f, 24);
      int kind = id % 10;
      uint8_t sys = GetNaviSysByMsmId(id);
      if (sys == 0 || (kind != 4 && kind != 7)) return;
      RtcmMsm m;
      m.SetSystem(sys);
      if ((kind == 4 ? m.DecodeMsm4(f) : m.DecodeMsm7(f)) < 0) return;
      m.ProcObs();
      GnssSVEpochRtcmDecoder d;
      std::unique_ptr<GnssSVEpoch> got;
      d.OnEpochFunc = [&](GnssSVEpoch& e, int) { got = e.Clone(); };
      d.InputRtcmBuf(f);
      d.InputDone();
      ASSERT_TRUE(got) << ent.path() << " " << id;
      const RtcmMsmHeader& h = *m.Header;
      for (int i = 0; i < h.SatN; ++i) {
        const Obs& o = *m.ObsV[size_t(i)];
        for (int g = 0; g < h.SigN; ++g) {
          uint8_t sv = GnssSvSigIdFromRtcmSigID(sys, h.Sigs[size_t(g)]);
          double ps = o.PseV[size_t(g)], ph = o.L[size_t(g)];
          if (sv == 0 || (ps == 0 && ph == 0)) continue;
          GnssSVObs* so = got->GetRawObs(sys, h.Sats[size_t(i)]);
          ASSERT_NE(so, nullptr) << ent.path() << " " << id;
          ++cells;
          EXPECT_NEAR(so->PsRngV[sv - 1u], ps, 1e-6) << ent.path() << " " << so->GetPrnCode();
          EXPECT_NEAR(so->PhRngV[sv - 1u], ph, 1e-6) << ent.path() << " " << so->GetPrnCode();
        }
      }
    };
    framer.InputBuf(ByteSpan(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
  }
  EXPECT_GT(cells, 0);
}

}  // namespace
