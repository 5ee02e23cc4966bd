// gnsvert run as a program on a stream made by the engine's own encoder: the
// RINEX 3.04 file it writes is read back with the engine's RINEX reader, a
// frame after a false preamble is kept, an existing output is kept, and
// failures end with a non-zero status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Observations/RnxobsFile.h"
#include "engine_rtcm_fixture.h"
#include "obs_fixture.h"
#include "test_services.h"

using namespace engfix;

namespace {

constexpr int kFalsePreamble = 60;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

void Spit(const std::string& p, const std::vector<uint8_t>& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(GnsvertConvert, IntervalFileReadsBackWithTheEngineReader) {
  obsfx::Config fx({{"G05", "GPS"}, {"G12", "GPS"}}, "GPS:L1_L2", "GPS:L1_L2");
  const std::string dir = fx.dir.str();
  Spit(dir + "/a.rtcm3", Stream(kDamaged, kFalsePreamble));
  const std::string cmd = "cd " + Quote(dir) + " && " + Quote(GNSVERT_BIN) +
                          " -rtcmfile=a.rtcm3 -obsfile='obs/abcd$doy$0.$yy$o' -interval=30 "
                          "-starttime=\"2026-11-18 11:59:00\"";
  auto r = testsupport::Run(cmd);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[" + std::string(GNSVERT_BIN) + " -rtcmfile=a.rtcm3"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("epoch_n:3"), std::string::npos) << r.out;
  const std::string path = dir + "/obs/abcd3220.26o";
  const std::string text = obsfx::slurp(path);
  EXPECT_EQ(Count(text, "\n> "), 3) << text;
  EXPECT_NE(text.find("> 2026 11 18 12 01 00.0000000  0 02"), std::string::npos) << "the frame after a lone 0xD3";
  EXPECT_NE(text.find("Pellix"), std::string::npos);
  EXPECT_NE(text.find(" -2267749.3301  5009154.5553  3221290.6702"), std::string::npos);
  const std::string checker = testsupport::SharedDataRoot() + "/../tools/rinex3_check.py";
  if (std::ifstream(checker).good()) {
    auto c = testsupport::Run("/usr/bin/python3 " + Quote(checker) + " " + Quote(path));
    EXPECT_EQ(c.status, 0) << c.out;
  }

  testing::internal::CaptureStdout();
  auto rd = std::make_unique<felmar::RnxobsFile>("ABCD");
  rd->v_openRnx(std::to_string(kMjd) + ":43200");
  ASSERT_TRUE(rd->v_isOpen());
  const int slot[2] = {fx.index("G05"), fx.index("G12")};
  for (int e : {0, 30, 60}) {
    int mjd = kMjd;
    double sod = 43200 + e;
    rd->v_readEpoch(mjd, sod);
    ASSERT_DOUBLE_EQ(sod, 43200.0 + e);
    for (int i = 0; i < 2; ++i)
      for (int f = 0; f < 2; ++f) {
        EXPECT_NEAR(rd->m_obs[slot[i]][f], (Range(kSats[i], e, f) - 0.25) / kLam[f], 2e-3) << e;
        EXPECT_NEAR(rd->m_obs[slot[i]][4 + f], Range(kSats[i], e, f), 2e-2) << e;
      }
  }
  (void)testing::internal::GetCapturedStdout();

  // a second run keeps the first file and writes a numbered one
  auto again = testsupport::Run(cmd);
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(obsfx::slurp(path), text);
  EXPECT_EQ(Count(obsfx::slurp(dir + "/obs/abcd3220.1.26o"), "\n> "), 3);
}

TEST(GnsvertConvert, FailuresEndNonZero) {
  testsupport::TempDir dir;
  Spit(dir.str() + "/junk.bin", std::vector<uint8_t>(3000, 0x55));
  Spit(dir.str() + "/a.rtcm3", Stream(-1, -1));
  struct Case {
    std::string args, text;
    int status;
  };
  const std::vector<Case> cases = {
      {"-rtcmfile=no-such.rtcm3 -obsfile=o.rnx", "cannot read -rtcmfile", 1},
      {"-rtcmfile=" + dir.str() + " -obsfile=o.rnx", "cannot read -rtcmfile", 1},
      {"-rtcmfile=junk.bin -obsfile=o.rnx", "nothing converted", 1},
      {"-rtcmfile=a.rtcm3 -obsfile=o.rnx -starttime=yesterday", "is not a date-time", 2},
      {"-rtcmfile=a.rtcm3 -interval=0", "-obsfile names no output", 2},
      {"-rtcmfile=a.rtcm3", "usage: ./qrv-rinex", 2},
      {"-rtcmfile=a.rtcm3 -obsfile=o.rnx -ver=4.0", "unknown -ver", 2},
      {"-rtcmfile=a.rtcm3 -obsfile=o.rnx -ver=2.11", "RINEX 2.11 output is not available", 2},
      {"-rtcmfile=a.rtcm3 -obsfile=/proc/no-such/o.rnx", "writing failed", 1},
      {"oneword", "usage: ./qrv-rinex", 2},
  };
  for (const Case& c : cases) {
    auto r = testsupport::Run("cd " + Quote(dir.str()) + " && " + Quote(GNSVERT_BIN) + " " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << c.args << "\n" << r.out;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.str() + "/o.rnx"));
}
