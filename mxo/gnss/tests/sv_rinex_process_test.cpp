// RINEX 3 files of the SV writer from real captures, checked by the shared
// format checker (python3).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "sv_fixture_support.h"
#include "test_services.h"

namespace {

int RinexCheck(const std::filesystem::path& file) {
  const std::string cmd = "/usr/bin/python3 '" + testsupport::SharedDataRoot() + "/../tools/rinex3_check.py' --quiet '" +
                          file.string() + "' > /dev/null";
  return std::system(cmd.c_str());
}

}  // namespace

// captures with station messages, MSM4 and MSM7 Doppler: the files pass the
// format check and their headers come from the stream
TEST(SvRinex, RealCapturesAreValidRinex) {
  REQUIRE_SHARED_DATA(svfix::SharedRtcm() / "captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3",
                      svfix::SharedRtcm() / "captures/rtcm3.2.log", testsupport::SharedDataRoot() + "/../tools/rinex3_check.py");
  testsupport::TempDir dir;
  const std::filesystem::path tmp = dir.path();
  const std::string str24 =
      svfix::ConvertCaptureFile(svfix::SharedRtcm() / "captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3", tmp / "str24.rnx");
  EXPECT_EQ(RinexCheck(tmp / "str24.rnx"), 0);
  for (const char* want : {"TRIMBLE NETR9", "LEIAR25.R3      NONE",
                           " -4467074.3577  2683011.9038 -3667008.2845                  APPROX POSITION XYZ",
                           "GLONASS SLOT / FRQ #", " C1C   19.060"})
    EXPECT_NE(str24.find(want), std::string::npos) << want;
  // lock losses are flagged, but not on most cells
  size_t cells = 0, lli = 0;
  std::istringstream in(str24.substr(str24.find("END OF HEADER")));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '>' || line[0] == ' ') continue;
    for (size_t p = 3 + 16; p + 15 <= line.size(); p += 64) {
      if (line.substr(p, 14).find_first_not_of(' ') == std::string::npos) continue;
      ++cells;
      if (line[p + 14] & 1) ++lli;
    }
  }
  EXPECT_GT(lli, 0u);
  EXPECT_LT(lli * 100, cells);

  svfix::ConvertCaptureFile(svfix::SharedRtcm() / "captures/rtcm3.2.log", tmp / "msm7.rnx");
  EXPECT_EQ(RinexCheck(tmp / "msm7.rnx"), 0);
  testsupport::RemoveTree(tmp);
}
