#include "gnss/GnssSVRinex.h"
#include "gnss/RtcmFileScan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/RtcmMsm.h"
#include "gnss_test_support.h"
#include "sv_fixture_support.h"
#include "test_services.h"

using namespace gnss;

namespace {

const std::string kData = PROJECT_SOURCE_ROOT "/mxo/gnss/tests/data/";

using gnsstest::MaskRunDate;
using gnsstest::Slurp;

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

// data/sv_fixture.rtcm and data/sv_fixture.rnx are this code's own output,
// rewritten with SV_FIXTURE_WRITE=1: they catch changes, not faults. The
// independent reader of rtcm_independent_process_test.cpp checks the pair.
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
    // a code seen only after the header, with no lines kept for more types:
    // its satellite has no line (never an empty one), the epoch none, its cell is counted
    e = GpsEpoch(t0 + 61000, 12);
    w.InputEpoch(e);
    EXPECT_EQ(s.EpochTows().size(), 61u);
    EXPECT_EQ(w.GetRinexHeader().find("2W"), std::string::npos);
    EXPECT_EQ(w.UnlistedText(), "cells left out, their signal finding no room in the file's types: G2W 1");
    size_t before = s.out.size();
    w.ProcessCache();  // state 2: nothing cached
    EXPECT_EQ(s.out.size(), before);
  }
  {
    // with lines kept, the code joins the end of its system's list: the
    // owner writes the records again in their place
    GnssSVRinex w;
    w.HeadCacheNum = 2;
    w.TypeLines = kRinexTypeLines;
    std::string records;
    w.OnTypesGrow = [&](const std::string& r) {
      records = r;
      return true;
    };
    Sink s;
    s.Bind(w);
    for (int i = 0; i < 3; ++i) {
      auto e = GpsEpoch(t0 + uint32_t(i) * 1000);
      w.InputEpoch(e);
    }
    const size_t at = RinexTypeRecordOffset(w.GetRinexHeader());
    ASSERT_NE(at, std::string::npos);
    // lines of 80 columns: the records fill the bytes they were given exactly
    const std::string head = w.GetRinexHeader().substr(at, size_t(kRinexTypeLines) * 81);
    EXPECT_EQ(head.substr(head.size() - 81), std::string(60, ' ') + "COMMENT             \n");
    auto e = GpsEpoch(t0 + 3000, 12);
    w.InputEpoch(e);
    EXPECT_NE(s.out.back().second.rfind("G05 ", 0), std::string::npos) << s.out.back().second;
    EXPECT_NE(records.find("G    8 C1C L1C D1C S1C C2W L2W D2W S2W"), std::string::npos) << records;
    // the records take the lines the header kept, no more
    EXPECT_EQ(records.size(), head.size());
    EXPECT_EQ(w.UnlistedText(), "");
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

// GLONASS phases are kept in wavelengths of the nominal channel table: the
// file gets them in the satellite's own, from the stream's channel, and no
// phase while the stream has not told it. Epochs of sources without stream
// records (no Stream) keep their phases as they are.
TEST(SvRinex, GlonassPhaseTakesTheStreamsChannel) {
  const double range = 2.1e7 + 12345.678;
  auto run = [&](std::shared_ptr<GnssSVStreamInfo> stream) {
    GnssSVRinex w;
    w.HeadCacheNum = 0;
    w.HeadHoldSecs = 0;
    Sink s;
    s.Bind(w);
    GnssSVEpoch e;
    e.TOW = svfix::kTow0;
    e.Stream = std::move(stream);
    // slot 26: nominal channel +7; the SV model's cycles
    e.SetObsSignal(Sig(SYS_GLO, 26, 1, range, range / SigWaveLen(SYS_GLO, 2, 26), 0, 40));
    w.InputEpoch(e);
    return s.out.size() == 2 ? s.out[1].second : std::string();
  };
  auto told = std::make_shared<GnssSVStreamInfo>();
  told->GloChannel[26] = -5;
  const std::string line = run(told);
  ASSERT_GE(line.size(), 3u + 30u) << line;
  EXPECT_NEAR(std::stod(line.substr(3 + 16, 14)), range / GloSigWaveLen(2, -5), 1e-3) << line;
  // the stream never told the channel: the code stays, the phase is blank
  const std::string blank = run(std::make_shared<GnssSVStreamInfo>());
  EXPECT_EQ(blank.substr(0, 17), "R26  21012345.678") << blank;
  EXPECT_EQ(blank.find_first_not_of(' ', 17), 17u + 16 + 26) << "the strength field follows the blank ones: " << blank;
  const std::string as = run(nullptr);
  EXPECT_NEAR(std::stod(as.substr(3 + 16, 14)), range / SigWaveLen(SYS_GLO, 2, 26), 1e-3) << as;
}

// the antenna descriptor as ANTEX names it: antenna in 16 columns, radome in 4
TEST(SvRinex, AntennaTypeColumns) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"LEIAR25.R3 LEIT", "LEIAR25.R3      LEIT"},
               {"LEIAR25.R3      NONE", "LEIAR25.R3      NONE"},
               {"  TRM59800.00   SCIS ", "TRM59800.00     SCIS"},
               {"ADVNULLANTENNA", "ADVNULLANTENNA"},
               {"ABC", "ABC"},
               {"", ""},
               // no split into 16 + 4 columns: as sent
               {"SEPCHOKE_B3E6_EXTRA SPKE", "SEPCHOKE_B3E6_EXTRA SPKE"},
               {"TRM59800.00 RADOME", "TRM59800.00 RADOME"}};
  for (const auto& c : cases) EXPECT_EQ(RinexAntennaType(c.in), c.out) << c.in;
}

// the slot record keeps its lines, so that the record of more slots can be
// written in its place
TEST(SvRinex, GloSlotRecordKeepsItsLines) {
  const std::string one = RinexGloSlotRecords({{2, -4}}, 4);
  std::vector<std::pair<int, int>> many;
  for (int s = 1; s <= 24; ++s) many.push_back({s, s % 13 - 7});
  const std::string all = RinexGloSlotRecords(many, 4);
  EXPECT_EQ(one.size(), all.size());
  EXPECT_EQ(one.size(), 4u * 81);
  EXPECT_EQ(one.substr(0, 81),
            "  1 R02 -4                                                  GLONASS SLOT / FRQ #\n");
  EXPECT_EQ(one.substr(81, 81), std::string(60, ' ') + "COMMENT             \n");
  EXPECT_EQ(all.substr(162, 81).substr(60), "GLONASS SLOT / FRQ #\n");
  EXPECT_EQ(all.substr(243, 81).substr(60), "COMMENT             \n");
  const std::string header = std::string(80, 'x') + "\n" + one + "END";
  EXPECT_EQ(RinexGloSlotOffset(header), 81u);
  EXPECT_EQ(RinexGloSlotOffset("no record\n"), std::string::npos);
}

TEST(SvRinex, RealCapturesConvert) {
  const std::filesystem::path dir = testsupport::SharedData("rtcm");
  std::error_code ec;
  REQUIRE_SHARED_DATA(dir);
  int files = 0, epochLines = 0;
  for (const auto& ent : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (!ent.is_regular_file()) continue;
    std::string raw = Slurp(ent.path().string());
    if (raw.empty()) continue;
    ++files;
    std::istringstream in(svfix::ConvertCapture(raw).body);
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
  const std::filesystem::path dir = testsupport::SharedData("rtcm");
  std::error_code ec;
  REQUIRE_SHARED_DATA(dir);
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
          // GLONASS: the message layer counts the satellite's own (MSM7)
          // wavelengths, the SV model those of the nominal channel table
          if (sys == SYS_GLO && kind == 7 && m.Ex[size_t(i)] <= 13)
            ph *= GloSigWaveLen(h.Sigs[size_t(g)], m.Ex[size_t(i)] - 7) /
                  SigWaveLen(SYS_GLO, h.Sigs[size_t(g)], h.Sats[size_t(i)]);
          EXPECT_NEAR(so->PsRngV[sv - 1u], ps, 1e-6) << ent.path() << " " << so->GetPrnCode();
          EXPECT_NEAR(so->PhRngV[sv - 1u], ph, 1e-5) << ent.path() << " " << so->GetPrnCode();
        }
      }
    };
    framer.InputBuf(ByteSpan(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
  }
  EXPECT_GT(cells, 0);
}

}  // namespace

namespace {

// the fast F14.3 writer gives the digits of printf, ties and signs included
TEST(SvRinex, F14FieldsMatchPrintf) {
  std::vector<double> values = {40.0625, 1.0015, 1.0005, -0.0004, 0.0005, -0.0005, 123456789.125, -123456789.125,
                                2.5e-4, 999999999.9995, 1e13, -3.25, 20988766.17925, 38.8125, 1e16, -7e15};
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    const double mag = std::pow(10.0, double(x % 12) - 2);
    values.push_back((double(x >> 11) / double(1ull << 53) - 0.5) * mag);
    values.push_back(double(int64_t(x % 2000000000)) / 16.0);  // binary fractions: exact ties
  }
  for (double v : values) {
    char want[64], got[64];
    std::snprintf(want, sizeof want, "%14.3f", v);
    char* e = PutRinexF14_3(got, v);
    EXPECT_EQ(std::string(got, size_t(e - got)), std::string(want)) << v;
  }
}

// The epoch line's digits, written by hand, are those of printf: dates of
// every field width, fractions of a second to the last of seven places, and
// satellite counts around each width, with and without the two-digit form.
TEST(SvRinex, EpochLineMatchesPrintf) {
  const Time times[] = {Time::FromCivil(2026, 1, 2, 3, 4, 5, 0, utils::Location::UTC()),
                        Time::FromCivil(2020, 12, 31, 23, 59, 59, 999999900, utils::Location::UTC()),
                        Time::FromCivil(1980, 1, 6, 0, 0, 0, 100, utils::Location::UTC()),
                        Time::FromCivil(2099, 10, 10, 10, 10, 10, 500000000, utils::Location::UTC()),
                        Time::FromCivil(999, 5, 6, 7, 8, 9, 1234567, utils::Location::UTC()),
                        Time::FromCivil(10000, 1, 1, 0, 0, 0, 99, utils::Location::UTC()),
                        Time::FromCivil(2024, 2, 29, 12, 0, 30, 123456789, utils::Location::UTC())};
  for (const Time& t : times)
    for (size_t n : {0, 1, 9, 10, 11, 99, 100, 101, 999, 1000, 123456})
      for (bool zero2 : {false, true}) {
        const utils::Civil c = t.ToUTC().Fields();
        char want[96];
        std::snprintf(want, sizeof want, zero2 ? "> %04d %02d %02d %02d %02d %02d.%07d  0%3.2d\n" : "> %04d %02d %02d %02d %02d %02d.%07d  0%3d\n",
                      int(c.year), c.month, c.day, c.hour, c.minute, c.second, int(c.nsec / 100),
                      int(std::min<size_t>(n, 999)));
        char got[96];
        const size_t len = PutRinexEpochLine(got, t, n, zero2);
        EXPECT_EQ(std::string(got, len), std::string(want)) << n << " " << zero2;
      }
}

// The exact ties of three decimals are the odd sixteenths (x.0625, x.1875,
// ...; 1/2000 is no binary fraction): every one of them, with its
// neighbours one unit in the last place away, for integer parts of every
// width up to past the field, both signs, and the edges of the integer
// rounding (2^53, tiny and subnormal values, the field's width, 9.9995,
// thousandths that round up to the next integer).
TEST(SvRinex, F14FieldsAtEveryTie) {
  std::vector<double> ints = {0, 1, 2, 7, 9, 10, 99, 100, 999, 4095, 65535, 99999, 999999, 1048575, 9999999,
                              20000000, 99999999, 123456789, 999999999, 1073741823, 9999999999.0, 12345678901.0,
                              99999999999.0, 1e12, 562949953421311.0 /* 2^49 - 1: sixteenths still exact */};
  std::vector<double> values;
  for (double k : ints)
    for (int j = 1; j < 16; j += 2) {
      const double tie = k + j / 16.0;
      for (double v : {tie, std::nextafter(tie, -1e300), std::nextafter(tie, 1e300)}) {
        values.push_back(v);
        values.push_back(-v);
      }
    }
  const double edges[] = {0.0005, 0.0015, 9.9995, 999999999.9995, 9999999999.9995, 0.00048828125 /* 2^-11 */,
                          0.000244140625 /* 2^-12 */, 1e-300, 5e-324, 4503599627370495.5, 4503599627370496.0,
                          9007199254740991.0, 9007199254740992.0, 1e17, 1e300, HUGE_VAL, -HUGE_VAL, NAN,
                          -0.0, 0.0, 0.9996 /* thousandths that carry into the integer part */, 99.99951,
                          1048575.9999, 4294967295.9996};
  for (double v : edges) {
    values.push_back(v);
    values.push_back(-v);
    values.push_back(std::nextafter(v, 0.0));
  }
  for (double v : values) {
    char want[400], got[64];
    // wider than the 32 characters a field may take: Fortran's overflow mark
    if (std::snprintf(want, sizeof want, "%14.3f", v) > 32) std::strcpy(want, "**************");
    char* e = PutRinexF14_3(got, v);
    EXPECT_EQ(std::string(got, size_t(e - got)), std::string(want)) << std::hexfloat << v;
  }
}

GnssSVSignal MsmSig(uint8_t sys, uint16_t sat, uint8_t id, uint8_t kind, uint16_t lock, uint8_t half = 0) {
  GnssSVSignal s = Sig(sys, sat, id, 2.1e7, 1.1e8, 0, 40);
  s.LkKind = kind;
  s.LkInd = lock;
  s.HalfAmb = half;
  return s;
}

// LLI column of G05's phase field in each written epoch; headCache: the
// epochs held for the header (the writer's own copies), the rest are
// written from the caller's epoch, which keeps its indicators as given
std::vector<std::string> LliColumn(const std::vector<std::pair<uint32_t, std::vector<GnssSVSignal>>>& epochs,
                                   int64_t interval = 0, int headCache = 0) {
  GnssSVRinex w;
  w.FixInterval = interval;
  w.HeadCacheNum = headCache;
  Sink s;
  s.Bind(w);
  for (const auto& [tow, sigs] : epochs) {
    GnssSVEpoch e;
    e.TOW = tow;
    e.Week = 2445;
    for (const auto& g : sigs) e.SetObsSignal(g);
    w.InputEpoch(e);
    if (const GnssSVObs* o = e.GetRawObs(SYS_GPS, 5)) {
      EXPECT_EQ(int(o->LLI[0]), 0) << "the caller's epoch changed";
    }
  }
  w.ProcessCache();
  std::vector<std::string> out;
  for (const auto& [tow, text] : s.out) {
    if (text[0] == '>') continue;
    out.push_back(text.size() > 3 + 16 + 14 ? text.substr(3 + 16 + 14, 1) : "?");
  }
  return out;
}

TEST(SvRinex, LossOfLockFollowsTheLockTimeRules) {
  const uint32_t t = svfix::kTow0;
  using Ep = std::vector<std::pair<uint32_t, std::vector<GnssSVSignal>>>;
  struct Case {
    const char* what;
    Ep epochs;
    std::vector<std::string> lli;
  };
  auto g7 = [](uint16_t lock, uint8_t half = 0) { return std::vector<GnssSVSignal>{MsmSig(SYS_GPS, 5, 1, 7, lock, half)}; };
  auto g4 = [](uint16_t lock) { return std::vector<GnssSVSignal>{MsmSig(SYS_GPS, 5, 1, 4, lock)}; };
  const std::vector<Case> cases = {
      // DF407: 200 is 1280 ms in 32 ms steps, 227 is 2240 ms and 243 is
      // 3264 ms in 64 ms steps
      {"MSM7 lock grows with the time", {{t, g7(200)}, {t + 1000, g7(227)}, {t + 2000, g7(243)}}, {" ", " ", " "}},
      {"MSM7 lock fell", {{t, g7(200)}, {t + 1000, g7(227)}, {t + 2000, g7(10)}}, {" ", " ", "1"}},
      {"MSM7 lock stuck while its step is shorter than the epoch", {{t, g7(40)}, {t + 1000, g7(40)}}, {" ", "1"}},
      {"MSM7 lock shorter than a gap", {{t, g7(200)}, {t + 30000, g7(243)}}, {" ", "1"}},
      {"half-cycle ambiguity", {{t, g7(200, 1)}, {t + 1000, g7(227, 1)}}, {"2", "2"}},
      {"slip with half-cycle ambiguity", {{t, g7(200)}, {t + 1000, g7(5, 1)}}, {" ", "3"}},
      // DF402 steps double; 15 has no upper end
      {"MSM4 steady in its top step", {{t, g4(15)}, {t + 1000, g4(15)}, {t + 2000, g4(15)}}, {" ", " ", " "}},
      {"MSM4 lock fell", {{t, g4(12)}, {t + 1000, g4(12)}, {t + 2000, g4(3)}}, {" ", " ", "1"}},
      // an epoch without the satellite writes nothing
      // a lock of 8 s or more that is 16 s or more 20 s later may have been kept
      {"signal absent, the lock may have grown with the gap", {{t, g4(9)}, {t + 1000, {}}, {t + 20000, g4(10)}},
       {" ", " "}},
      {"signal absent longer than the lock", {{t, g4(9)}, {t + 1000, {}}, {t + 20000, g4(9)}}, {" ", "1"}},
      {"signal absent shorter than the lock", {{t, g4(13)}, {t + 1000, {}}, {t + 3000, g4(13)}}, {" ", " "}},
      // after a new lock (under 32 ms) a lock of 512 ms or more one epoch on
      // is the same lock: nothing was lost
      {"MSM4 new lock, then kept", {{t, g4(12)}, {t + 1000, g4(0)}, {t + 2000, g4(5)}}, {" ", "1", " "}},
      {"MSM7 new lock, then kept", {{t, g7(200)}, {t + 1000, g7(5)}, {t + 2000, g7(200)}}, {" ", "1", " "}},
      {"a signal's first phase has nothing before it", {{t, g4(0)}, {t + 1000, g4(6)}}, {" ", " "}},
  };
  for (const auto& c : cases)
    for (int held : {0, 60}) EXPECT_EQ(LliColumn(c.epochs, 0, held), c.lli) << c.what << ", held " << held;
}

// At a coarser output interval the locks of the epochs left out still count:
// a loss between two written epochs is written at the next one, once.
TEST(SvRinex, LossOfLockBetweenWrittenEpochsIsCarried) {
  const uint32_t t = svfix::kTow0;  // on the 5 s grid
  ASSERT_EQ(t % 5000, 0u);
  auto g4 = [](uint16_t lock) { return std::vector<GnssSVSignal>{MsmSig(SYS_GPS, 5, 1, 4, lock)}; };
  std::vector<std::pair<uint32_t, std::vector<GnssSVSignal>>> ep;
  // lock lost at t + 2 s, kept afterwards; written: t, t + 5, t + 10
  const uint16_t locks[] = {12, 12, 0, 5, 6, 7, 7, 7, 8, 8, 8};
  for (uint32_t k = 0; k < 11; ++k) ep.push_back({t + 1000 * k, g4(locks[k])});
  for (int held : {0, 60}) {
    EXPECT_EQ(LliColumn(ep, 5, held), (std::vector<std::string>{" ", "1", " "})) << held;
    EXPECT_EQ(LliColumn(ep, 0, held), (std::vector<std::string>{" ", " ", "1", " ", " ", " ", " ", " ", " ", " ", " "}))
        << held;
  }
}

TEST(SvRinex, DopplerIsWrittenInHzWithTheRinexSign) {
  GnssSVRinex w;
  w.HeadHoldSecs = 0;
  Sink s;
  s.Bind(w);
  auto info = std::make_shared<GnssSVStreamInfo>();
  info->GloChannel[3] = 5;
  GnssSVEpoch e;
  e.TOW = svfix::kTow0;
  e.DopplerIsRate = true;
  e.Stream = info;
  // rates in m/s: receding satellites give negative Doppler
  e.SetObsSignal(Sig(SYS_GPS, 5, 1, 2.1e7, 1.1e8, 100.0, 40));     // 1C, L1
  e.SetObsSignal(Sig(SYS_GPS, 5, 21, 2.1e7, 1.1e8, -100.0, 40));   // 5I, L5
  e.SetObsSignal(Sig(SYS_GLO, 3, 1, 2.1e7, 1.1e8, 250.0, 40));     // 1C, channel 5
  e.SetObsSignal(Sig(SYS_GLO, 4, 1, 2.1e7, 1.1e8, 250.0, 40));     // no channel known
  e.SetObsSignal(Sig(SYS_GAL, 7, 10, 2.1e7, 1.1e8, -300.0, 40));   // 7Q, E5b
  e.SetObsSignal(Sig(SYS_BDS, 8, 1, 2.1e7, 1.1e8, 50.0, 40));      // 2I, B1I
  w.InputEpoch(e);
  ASSERT_EQ(s.out.size(), 2u);
  auto dop = [&](const std::string& prn, size_t col) {
    std::istringstream in(s.out[1].second);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prn, 0) == 0) {
        const std::string f = line.size() >= 3 + col * 64 + 48 ? line.substr(3 + col * 64 + 32, 14) : "";
        return f.find_first_not_of(' ') == std::string::npos ? 0.0 : std::stod(f);
      }
    return -1e9;
  };
  auto hz = [](double rate, double f) { return -rate * f / CLIGHT; };
  EXPECT_NEAR(dop("G05", 0), hz(100, 1575.42e6), 6e-4);
  EXPECT_NEAR(dop("G05", 1), hz(-100, 1176.45e6), 6e-4);
  EXPECT_NEAR(dop("R03", 0), hz(250, 1602e6 + 5 * 0.5625e6), 6e-4);
  EXPECT_EQ(dop("R04", 0), 0.0);
  EXPECT_NEAR(dop("E07", 0), hz(-300, 1207.14e6), 6e-4);
  EXPECT_NEAR(dop("C08", 0), hz(50, 1561.098e6), 6e-4);

  // a source that gives Hz already (Hemisphere) is written as it is
  GnssSVRinex w2;
  Sink s2;
  s2.Bind(w2);
  GnssSVEpoch h;
  h.TOW = svfix::kTow0;
  h.SetObsSignal(Sig(SYS_GPS, 5, 1, 2.1e7, 1.1e8, -1234.5, 40));
  w2.InputEpoch(h);
  ASSERT_EQ(s2.out.size(), 2u);
  EXPECT_NE(s2.out[1].second.find("     -1234.500"), std::string::npos) << s2.out[1].second;
}

GnssSVStreamInfo FullInfo() {
  GnssSVStreamInfo i;
  i.HasStation = true;
  i.StaID = 2401;
  i.Pos = {-4467074.3577, 2683011.9038, -3667008.2845};
  i.AntHeight = 1.5;
  i.HasDescriptors = true;
  i.AntType = "LEIAR25.R3      NONE";
  i.AntSerial = "09330026";
  i.RecType = "TRIMBLE NETR9";
  i.RecFirmware = "5.33";
  i.RecSerial = "5212K83350";
  for (int sat = 1; sat <= 10; ++sat) i.GloChannel[size_t(sat)] = int8_t(sat - 7);
  i.HasGloBias = true;
  i.GloBiasMask = 0xA;  // L1 C/A and L2 C/A
  i.GloBias = {19.06, 0, -1.5, 0};
  return i;
}

TEST(SvRinex, HeaderCarriesTheStationRecords) {
  GnssSVRinex w;
  w.HeadCacheNum = 0;
  Sink s;
  s.Bind(w);
  GnssSVEpoch e = GpsEpoch(svfix::kTow0);
  e.SetObsSignal(Sig(SYS_GLO, 2, 1, 2.1e7, 1.1e8, 0, 40));
  e.Stream = std::make_shared<GnssSVStreamInfo>(FullInfo());
  w.InputEpoch(e);
  w.StartTime_OBS = Gpst2Time(2445, 302400).Add(utils::kMillisecond * 500);
  const std::string h = w.GetRinexHeader();
  for (const char* want : {
           "2401                                                        MARKER NAME\n",
           "                                                            OBSERVER / AGENCY\n",
           "5212K83350          TRIMBLE NETR9       5.33                REC # / TYPE / VERS\n",
           "09330026            LEIAR25.R3      NONE                    ANT # / TYPE\n",
           " -4467074.3577  2683011.9038 -3667008.2845                  APPROX POSITION XYZ\n",
           "        1.5000        0.0000        0.0000                  ANTENNA: DELTA H/E/N\n",
           "  2026    11    18    12    00   00.5000000     GPS         TIME OF FIRST OBS\n",
           "G                                                           SYS / PHASE SHIFT\n",
           "R                                                           SYS / PHASE SHIFT\n",
           " 10 R01 -6 R02 -5 R03 -4 R04 -3 R05 -2 R06 -1 R07  0 R08  1 GLONASS SLOT / FRQ #\n",
           "    R09  2 R10  3                                           GLONASS SLOT / FRQ #\n",
           // the record keeps four lines: room for the slots of satellites told later
           "                                                            COMMENT             \n"
           "                                                            COMMENT             \n"
           " C1C   19.060 C1P          C2C   -1.500 C2P                 GLONASS COD/PHS/BIS\n"})
    EXPECT_NE(h.find(want), std::string::npos) << want << h;
  // records in the order of the format; every label in columns 61-80
  std::vector<std::string> labels;
  std::istringstream in(h);
  for (std::string line; std::getline(in, line);) {
    ASSERT_GE(line.size(), 61u) << line;
    ASSERT_LE(line.size(), 80u) << line;
    if (labels.empty() || labels.back() != line.substr(60)) labels.push_back(line.substr(60));
  }
  const std::vector<std::string> order = {"RINEX VERSION / TYPE", "PGM / RUN BY / DATE", "MARKER NAME",
                                          "OBSERVER / AGENCY", "REC # / TYPE / VERS", "ANT # / TYPE",
                                          "APPROX POSITION XYZ", "ANTENNA: DELTA H/E/N", "SYS / # / OBS TYPES",
                                          "TIME OF FIRST OBS", "SYS / PHASE SHIFT", "GLONASS SLOT / FRQ #",
                                          "COMMENT             ", "GLONASS COD/PHS/BIS", "END OF HEADER"};
  EXPECT_EQ(labels, order);

  // no station message: the owner's name; a station id of 0 does not replace it
  GnssSVRinex n;
  n.MarkerName = "STR24";
  EXPECT_NE(n.GetRinexHeader().find("STR24" + std::string(55, ' ') + "MARKER NAME\n"), std::string::npos);
  GnssSVEpoch z = GpsEpoch(svfix::kTow0);
  auto zi = std::make_shared<GnssSVStreamInfo>();
  zi->HasStation = true;
  z.Stream = zi;
  n.InputEpoch(z);
  EXPECT_NE(n.GetRinexHeader().find("STR24" + std::string(55, ' ') + "MARKER NAME\n"), std::string::npos);
}

// stream epochs are held until the station records are known, for at most
// HeadHoldSecs of data
TEST(SvRinex, HeaderWaitsForTheStationMessages) {
  struct Case {
    const char* what;
    bool station, descriptors;
    size_t writtenAfter;  // epochs input when the first text appears
  };
  const Case cases[] = {{"all known at once", true, true, 3},
                        {"no 1033 in the stream", true, false, 61},
                        {"nothing known", false, false, 61}};
  for (const auto& c : cases) {
    GnssSVRinex w;
    w.HeadCacheNum = 2;
    Sink s;
    s.Bind(w);
    GnssSVStreamInfo i = FullInfo();
    i.HasStation = c.station;
    i.HasDescriptors = c.descriptors;
    auto info = std::make_shared<GnssSVStreamInfo>(i);
    size_t at = 0;
    for (size_t k = 1; k <= 70 && at == 0; ++k) {
      GnssSVEpoch e = GpsEpoch(svfix::kTow0 + uint32_t(k - 1) * 1000);
      e.Stream = info;
      w.InputEpoch(e);
      if (!s.out.empty()) at = k;
    }
    EXPECT_EQ(at, c.writtenAfter) << c.what;
    EXPECT_EQ(s.EpochTows().size(), at) << c.what;
  }
}

// MSM7 Doppler against a decoding of the frames written here from the
// message layout: rough rate (DF399) plus fine rate (DF404), -rate/lambda
TEST(SvRinex, RealDopplerEqualsAnIndependentDecoding) {
  const std::filesystem::path src = svfix::SharedRtcm() / "captures/rtcm3.2.log";
  REQUIRE_SHARED_DATA(src);
  const std::string raw = Slurp(src.string());
  auto bits = [&](const uint8_t* f, int64_t pos, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 1 | ((f[(pos + i) / 8] >> (7 - (pos + i) % 8)) & 1);
    return v;
  };
  auto sbits = [&](const uint8_t* f, int64_t pos, int n) {
    uint64_t v = bits(f, pos, n);
    return v >> (n - 1) & 1 ? int64_t(v) - (int64_t(1) << n) : int64_t(v);
  };
  // (system letter, MSM signal id) -> RINEX code and carrier (MHz; GLONASS: base and step)
  struct Carrier {
    const char* code;
    double f, step;
  };
  // the MSM signal tables of the message standard
  const std::map<char, std::map<int, const char*>> kCodes = {
      {'G', {{2, "1C"}, {3, "1P"}, {4, "1W"}, {8, "2C"}, {9, "2P"}, {10, "2W"}, {15, "2S"}, {16, "2L"}, {17, "2X"},
             {22, "5I"}, {23, "5Q"}, {24, "5X"}, {30, "1S"}, {31, "1L"}, {32, "1X"}}},
      {'R', {{2, "1C"}, {3, "1P"}, {8, "2C"}, {9, "2P"}}},
      {'E', {{2, "1C"}, {3, "1A"}, {4, "1B"}, {5, "1X"}, {6, "1Z"}, {8, "6C"}, {9, "6A"}, {10, "6B"}, {11, "6X"},
             {12, "6Z"}, {14, "7I"}, {15, "7Q"}, {16, "7X"}, {18, "8I"}, {19, "8Q"}, {20, "8X"}, {22, "5I"},
             {23, "5Q"}, {24, "5X"}}},
      {'C', {{2, "2I"}, {3, "2Q"}, {4, "2X"}, {8, "6I"}, {9, "6Q"}, {10, "6X"}, {14, "7I"}, {15, "7Q"}, {16, "7X"}}}};
  auto carrier = [&](char sys, int sig) -> Carrier {
    auto t = kCodes.find(sys);
    if (t == kCodes.end() || !t->second.count(sig)) return {nullptr, 0, 0};
    const char* code = t->second.at(sig);
    const char band = code[0];
    switch (sys) {
      case 'G': return {code, band == '1' ? 1575.42 : band == '2' ? 1227.6 : 1176.45, 0};
      case 'R': return band == '1' ? Carrier{code, 1602, 0.5625} : Carrier{code, 1246, 0.4375};
      case 'E':
        return {code, band == '1' ? 1575.42 : band == '5' ? 1176.45 : band == '7' ? 1207.14 : band == '8' ? 1191.795
                                                                                                          : 1278.75,
                0};
      default: return {code, band == '2' ? 1561.098 : band == '6' ? 1268.52 : 1207.14, 0};
    }
  };
  // (tow ms, "G05", "1C") -> Hz
  std::map<std::tuple<uint32_t, std::string, std::string>, double> want;
  for (size_t i = 0; i + 6 <= raw.size(); ++i) {
    const auto* f = reinterpret_cast<const uint8_t*>(raw.data() + i);
    if (f[0] != 0xD3) continue;
    const size_t len = size_t(bits(f, 14, 10));
    if (i + len + 6 > raw.size()) continue;
    const int id = int(bits(f, 24, 12));
    const char sys = id == 1077 ? 'G' : id == 1087 ? 'R' : id == 1097 ? 'E' : id == 1127 ? 'C' : 0;
    if (!sys) continue;
    uint32_t tow = uint32_t(bits(f, 48, 30));
    if (sys == 'R') {
      // GLONASS day and time of day (Moscow time) to GPS time of week; the
      // capture is of April 2016, when GPS time was 17 s ahead of UTC
      const int64_t tod = int64_t(bits(f, 51, 27)) - 3 * 3600000 + 17000, day = int64_t(bits(f, 48, 3));
      tow = uint32_t(((day * 86400000 + tod) % 604800000 + 604800000) % 604800000);
    } else if (sys == 'C') {
      tow = (tow + 14000) % 604800000;
    }
    std::vector<int> sats, sigs;
    for (int s = 0; s < 64; ++s)
      if (bits(f, 97 + s, 1)) sats.push_back(s + 1);
    for (int g = 0; g < 32; ++g)
      if (bits(f, 161 + g, 1)) sigs.push_back(g + 1);
    const size_t ns = sats.size(), ng = sigs.size();
    if (ns * ng > 64) continue;
    std::vector<bool> cell(ns * ng);
    size_t nc = 0;
    for (size_t k = 0; k < ns * ng; ++k) nc += (cell[k] = bits(f, 193 + int64_t(k), 1) != 0);
    int64_t p = 193 + int64_t(ns * ng);
    std::vector<int64_t> ext(ns), rough(ns);
    p += 8 * int64_t(ns);
    for (size_t s = 0; s < ns; ++s) ext[s] = int64_t(bits(f, p + 4 * int64_t(s), 4));
    p += 4 * int64_t(ns) + 10 * int64_t(ns);
    for (size_t s = 0; s < ns; ++s) rough[s] = sbits(f, p + 14 * int64_t(s), 14);
    p += 14 * int64_t(ns);
    const int64_t fine = p + int64_t(nc) * (20 + 24 + 10 + 1 + 10);
    size_t c = 0;
    for (size_t k = 0; k < ns * ng; ++k) {
      if (!cell[k]) continue;
      const size_t s = k / ng;
      const int64_t rr = sbits(f, fine + 15 * int64_t(c++), 15);
      const Carrier car = carrier(sys, sigs[k % ng]);
      if (rr == -16384 || rough[s] == -8192 || !car.code || (sys == 'R' && ext[s] > 13)) continue;
      const double mhz = car.f + car.step * double(ext[s] - 7);
      const double rate = double(rough[s]) + double(rr) * 1e-4;
      char prn[8];
      std::snprintf(prn, sizeof prn, "%c%02d", sys, sats[s]);
      want[{tow, prn, car.code}] = -rate * mhz * 1e6 / CLIGHT;
    }
  }
  ASSERT_GT(want.size(), 100u);
  testsupport::TempDir dir;
  const std::filesystem::path tmp = dir.path() / "sv_rinex_dop.rnx";
  const std::string text = svfix::ConvertCaptureFile(src, tmp);
  std::filesystem::remove(tmp);
  // the header's codes per system, then every D field of every epoch
  std::map<char, std::vector<std::string>> codes;
  std::istringstream in(text);
  std::string line, cur;
  uint32_t tow = 0;
  size_t compared = 0;
  while (std::getline(in, line)) {
    if (line.size() > 60 && line.substr(60) == "SYS / # / OBS TYPES") {
      if (line[0] != ' ') cur = line.substr(0, 1);
      std::istringstream t(line.substr(7, 51));
      for (std::string c; t >> c;) codes[cur[0]].push_back(c);
      continue;
    }
    if (line[0] == '>') {
      const int h = std::stoi(line.substr(13, 2)), mi = std::stoi(line.substr(16, 2));
      const double sec = std::stod(line.substr(18, 11));
      // the weekday is not needed: times of week are compared modulo a day
      tow = uint32_t(std::llround(((h * 60 + mi) * 60 + sec) * 1000));
      continue;
    }
    if (codes.count(line[0]) == 0) continue;
    const auto& cs = codes[line[0]];
    for (size_t j = 0; j < cs.size(); ++j) {
      if (cs[j][0] != 'D' || line.size() < 3 + 16 * j + 14) continue;
      const std::string fld = line.substr(3 + 16 * j, 14);
      if (fld.find_first_not_of(' ') == std::string::npos) continue;
      bool found = false;
      for (const auto& [key, hz] : want) {
        if (std::get<0>(key) % 86400000 != tow || std::get<1>(key) != line.substr(0, 3) ||
            std::get<2>(key) != cs[j].substr(1))
          continue;
        found = true;
        EXPECT_NEAR(std::stod(fld), hz, 6e-4) << line.substr(0, 3) << " " << cs[j] << " at " << tow;
      }
      EXPECT_TRUE(found) << line.substr(0, 3) << " " << cs[j] << " at " << tow;
      ++compared;
    }
  }
  EXPECT_GT(compared, 100u);
}

}  // namespace
