// Every shared real RTCM 3 capture converted by qrv-2dir and by gnsvert (RINEX
// 3 and 2.11), every epoch and at coarser output intervals: each C, L, D and
// S value, each loss-of-lock indicator, the epochs and the header records
// equal what the independent decoding of the stream says they must be.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "conversion_run.h"

namespace {

using convrun::Tool;

struct Capture {
  const char* path;
  bool ephemeris;  // else the run is given a start time
};

const Capture kCaptures[] = {
    {"rtcm/captures/pygpsdata-rtcm3.log", false},
    {"rtcm/captures/rtcm3.2.log", true},
    {"rtcm/captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3", true},
    {"rtcm/captures/ublox-zed-f9t-rtcm3.log", false},
    {"rtcm/captures/ublox-f9p-rtcm.log", false},
    {"rtcm/pygpsdata-RTCM3.log", false},
    {"rtcm/pygpsdata-MIXED-RTCM3.log", false},
    {"rtcm/pygpsdata-MIXED-RTCM3BADCRC.log", false},
    {"rtcm/pygpsdata-NTRIP-USCL00CHL0.log", true},
    {"rtcm/captures/rtcm3-2.log", false},
    {"rtcm/captures/rtcm3-3.log", false},
    {"rtcm/captures/rtcm3.bndm.log", false},
};

constexpr const char* kStart = "2024-01-10 12:00:00";

void PrintTo(const Capture& c, std::ostream* os) { *os << c.path; }

// One test a capture and program, so that ctest runs them side by side.
class ConversionReference : public ::testing::TestWithParam<std::tuple<Capture, Tool>> {};

TEST_P(ConversionReference, SharedCaptureEqualsTheIndependentDecoding) {
  REQUIRE_TOOL(testsupport::Run("test -x /usr/bin/python3").status == 0, "/usr/bin/python3");
  const auto& [cap, t] = GetParam();
  const std::string src = testsupport::SharedData(cap.path);
  REQUIRE_SHARED_DATA(src);
  long long cells = 0, llis = 0;
  for (int interval : {0, 5, 10}) {
    SCOPED_TRACE(std::string(cap.path) + " " + convrun::ToolName(t) + " -interval=" + std::to_string(interval));
    testsupport::TempDir dir;
    const std::string start = cap.ephemeris ? "" : std::string(" -starttime=") + convrun::Q(kStart);
    const auto conv = convrun::Convert(t, src, dir.str(), "-interval=" + std::to_string(interval) + start);
    if (conv.files.empty()) {
      // nothing of the stream lies on the interval, or no message the tool converts:
      // the run says so and fails
      EXPECT_NE(conv.run.status, 0) << conv.run.out;
      continue;
    }
    ASSERT_EQ(conv.run.status, 0) << conv.run.out;
    const auto k = convrun::Reference(t, src, conv,
                                      "--interval " + std::to_string(interval) +
                                          (cap.ephemeris ? "" : std::string(" --start ") + convrun::Q(kStart)));
    EXPECT_EQ(k.status, 0) << k.json;
    EXPECT_TRUE(k.differences.empty()) << k.json;
    EXPECT_GT(convrun::Cells(k), 0) << k.json;
    cells += convrun::Cells(k);
    llis += k.compared.count("LLI") ? k.compared.at("LLI") : 0;
  }
  RecordProperty("cells_compared", std::to_string(cells));
  RecordProperty("lli_compared", std::to_string(llis));
}

std::string CaptureName(const ::testing::TestParamInfo<std::tuple<Capture, Tool>>& info) {
  std::string name;
  const std::string path = std::get<0>(info.param).path;
  for (char c : path.substr(path.rfind('/') + 1))
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  const Tool t = std::get<1>(info.param);
  // the index tells rtcm3.2 from rtcm3-2
  return name + "_" + std::to_string(info.index / 3) + (t == Tool::Qrv2dir ? "_qrv2dir" : t == Tool::Gnsvert3 ? "_gnsvert3" : "_gnsvert2");
}

INSTANTIATE_TEST_SUITE_P(SharedCaptures, ConversionReference, ::testing::Combine(::testing::ValuesIn(kCaptures), ::testing::Values(Tool::Qrv2dir, Tool::Gnsvert3, Tool::Gnsvert2)),
                         CaptureName);

}  // namespace
