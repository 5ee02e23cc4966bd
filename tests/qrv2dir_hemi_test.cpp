// qrv-2dir run as a program on a generated Hemisphere binary file; the
// RINEX it writes is read back with the engine's RINEX observation reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../mxo/gnss/tests/hemi_frame_support.h"
#include "Observations/RnxobsFile.h"
#include "obs_fixture.h"
#include "test_services.h"

namespace {

constexpr int kMjd = 61362;          // 2026-11-18, day 322
constexpr int kWeek = 2445;          // its GPS week
constexpr double kTow0 = 302400.0;   // 12:00:00 GPS on that Wednesday
constexpr int kEpochs = 70;          // more than the writer holds for its header
constexpr int kBadEpoch = 30;        // its first page has a wrong checksum
constexpr int kCutBefore = 50;       // a cut page lies in front of it

using Bytes = std::vector<uint8_t>;

// Two pages per epoch; the last epoch of the file has lost its end page.
Bytes HemiFile() {
  Bytes out;
  for (int e = 0; e < kEpochs; ++e) {
    const int pages = e + 1 == kEpochs ? 1 : 2;
    for (int p = 0; p < pages; ++p) {
      const hemifix::Page page = hemifix::SampleEpoch(kTow0 + e, kWeek, e, 2, p);
      if (e == kCutBefore && p == 0) {
        const Bytes cut = hemifix::Bin16(hemifix::SampleEpoch(kTow0 + e - 0.5, kWeek, e, 2, p));
        out.insert(out.end(), cut.begin(), cut.begin() + 150);
      }
      hemifix::Append(out, hemifix::Bin16(page, !(e == kBadEpoch && p == 0)));
    }
  }
  return out;
}

void Spit(const std::string& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

TEST(Qrv2DirHemi, ConvertsAHemisphereFileThatTheEngineReadsBack) {
  obsfx::Config fx({{"G05", "GPS"}, {"G12", "GPS"}}, "GPS:L1_L2", "GPS:L1_L2");
  const std::string dir = fx.dir.str();
  Spit(dir + "/f.hemi", HemiFile());
  auto r = testsupport::Run(Quote(QRV2DIR_BIN) + " -srcfile=" + Quote(dir + "/f.hemi") +
                            " -srctype=hemi -dstfile=" + Quote(dir + "/obs/abcd$doy$0.$yy$o"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("refused Hemisphere frames: 2 (bad checksum 2"), std::string::npos) << r.out;
  const std::string text = obsfx::slurp(dir + "/obs/abcd3220.26o");
  ASSERT_NE(text.find("3.04"), std::string::npos) << text.substr(0, 400);

  testing::internal::CaptureStdout();
  auto rd = std::make_unique<felmar::RnxobsFile>("ABCD");
  rd->v_openRnx(std::to_string(kMjd) + ":43200");
  ASSERT_TRUE(rd->v_isOpen());
  const int g05 = fx.index("G05"), g12 = fx.index("G12");
  for (int e = 0; e < kEpochs; ++e) {
    int mjd = kMjd;
    double sod = 43200 + e;
    rd->v_readEpoch(mjd, sod);
    ASSERT_DOUBLE_EQ(sod, 43200.0 + e) << "epoch " << e;
    const hemifix::Page want = hemifix::SampleEpoch(kTow0 + e, kWeek, e, 2, 0);
    if (e == kBadEpoch) {
      // the refused page carried both satellites; its second page did not
      EXPECT_EQ(rd->m_obs[g05][0], 0.0) << "epoch " << e;
      EXPECT_EQ(rd->m_obs[g12][4], 0.0) << "epoch " << e;
      continue;
    }
    // channels 0/1 are G05 L1/L2, channels 2/3 G12 L1/L2
    for (auto [slot, ch] : {std::pair{g05, 0}, std::pair{g12, 2}}) {
      EXPECT_NEAR(rd->m_obs[slot][0], want.chans[size_t(ch)].phase, 2e-3) << "epoch " << e;
      EXPECT_NEAR(rd->m_obs[slot][4], want.chans[size_t(ch)].pr, 3e-3) << "epoch " << e;
      EXPECT_NEAR(rd->m_obs[slot][1], want.chans[size_t(ch) + 1].phase, 2e-3) << "epoch " << e;
      EXPECT_NEAR(rd->m_obs[slot][5], want.chans[size_t(ch) + 1].pr, 3e-3) << "epoch " << e;
      EXPECT_NEAR(rd->m_snr[slot][0], 10 * std::log10(102.4 * want.chans[size_t(ch)].amp), 2e-3) << "epoch " << e;
    }
  }
  (void)testing::internal::GetCapturedStdout();
}

TEST(Qrv2DirHemi, FailuresAndTheExactSourceType) {
  testsupport::TempDir dir;
  Spit(dir.str() + "/f.hemi", HemiFile());
  struct Case {
    std::string args;
    int status;  // 0 or "not 0"
    std::string text;
  };
  const std::vector<Case> cases = {
      {"-srctype=hemi -srcfile=" + Quote(dir.str() + "/no-such.hemi"), 1, "cannot read source file"},
      {"-srctype=hemi -srcfile=" + Quote(dir.str()), 1, "cannot read source file"},
      // a missing folder is made; one under a file cannot be
      {"-srctype=hemi -srcfile=" + Quote(dir.str() + "/f.hemi") + " -dstfile=" + Quote(dir.str() + "/f.hemi/x.O"), 1,
       "cannot make the folder \"" + dir.str() + "/f.hemi\""},
  };
  for (const auto& c : cases) {
    auto r = testsupport::Run(Quote(QRV2DIR_BIN) + " " + c.args);
    EXPECT_NE(r.status, 0) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << c.args << "\n" << r.out;
  }
  // the type is compared exactly: a type in capitals is refused, not read
  // as RTCM 3
  auto r = testsupport::Run(Quote(QRV2DIR_BIN) + " -srctype=HEMI -srcfile=" + Quote(dir.str() + "/f.hemi") +
                            " -dstfile=" + Quote(dir.str() + "/caps.O"));
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("unknown -srctype \"HEMI\""), std::string::npos) << r.out;
  EXPECT_FALSE(std::ifstream(dir.str() + "/caps.O").good());
  // an RTCM 3 read of Hemisphere pages converts nothing and says so
  r = testsupport::Run(Quote(QRV2DIR_BIN) + " -srctype=rtcm -srcfile=" + Quote(dir.str() + "/f.hemi") +
                       " -dstfile=" + Quote(dir.str() + "/rtcm.O"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("nothing converted"), std::string::npos) << r.out;
  EXPECT_FALSE(std::ifstream(dir.str() + "/rtcm.O").good());
  // a file cut inside its last page: the pages before it are converted
  const Bytes all = HemiFile();
  const std::string text(all.begin(), all.end());
  const size_t last = text.rfind("$BIN");
  ASSERT_NE(last, std::string::npos);
  Spit(dir.str() + "/cut.hemi", Bytes(all.begin(), all.begin() + std::ptrdiff_t(last + 20)));
  r = testsupport::Run(Quote(QRV2DIR_BIN) + " -srctype=hemi -srcfile=" + Quote(dir.str() + "/cut.hemi"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("ends inside a frame at byte " + std::to_string(last) + " (20 of"), std::string::npos) << r.out;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(Qrv2DirHemi, NameSeenAgainInTheRunIsExtendedWithItsLastEpoch) {
  // 70 epochs from 12:00:00: the names of seconds 00 to 09 come back a
  // minute later, and the file's last epoch has lost its end page
  testsupport::TempDir dir;
  Spit(dir.str() + "/f.hemi", HemiFile());
  auto r = testsupport::Run(Quote(QRV2DIR_BIN) + " -srctype=hemi -srcfile=" + Quote(dir.str() + "/f.hemi") +
                            " -dstfile=" + Quote(dir.str() + "/s$ss$.O"));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string s09 = obsfx::slurp(dir.str() + "/s09.O");
  EXPECT_EQ(Count(s09, "END OF HEADER"), 1);
  EXPECT_EQ(Count(s09, "> 2026 11 18 12 00 09.0000000"), 1) << s09;
  EXPECT_EQ(Count(s09, "> 2026 11 18 12 01 09.0000000"), 1) << s09;
  EXPECT_EQ(Count(obsfx::slurp(dir.str() + "/s10.O"), "> "), 1);
}

}  // namespace
