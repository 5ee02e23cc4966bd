// The analyser's station texts against an independent RTCM 3 reader
// (gpsdecode of gpsd-clients) on real captures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gnss/GnssRtcmAnalyzer.h"
#include "test_services.h"

using namespace gnss;

namespace {

struct Pos {
  int id;
  double x, y, z;
};

// Matches the key with its quotes, so x is not found inside a longer name, and reads the unquoted
// number after the colon: "x":12.5 gives 12.5. A missing key gives -1e300, far from any
// coordinate, so the comparison fails instead of passing on a default.
double Field(const std::string& json, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"" + key + "\":([-0-9.eE+]+)"))) return -1e300;
  return std::stod(m[1]);
}

}  // namespace

TEST(GnssRtcmAnalyzerGpsdecode, StationPositionsAgree) {
  REQUIRE_TOOL(std::filesystem::exists("/usr/bin/gpsdecode"), "gpsdecode (gpsd-clients)");
  const std::vector<std::string> files = {
      testsupport::SharedData("rtcm/captures/pygpsdata-rtcm3.log"),
      testsupport::SharedData("rtcm/captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3"),
      testsupport::SharedData("rtcm/captures/rtcm3-3.log")};
  REQUIRE_SHARED_DATA(files[0], files[1], files[2]);
  for (const auto& path : files) {
    SCOPED_TRACE(path);
    std::vector<Pos> ours, theirs;
    GnssRtcmAnalyzer a("gpsd");
    a.OnPrint = [&](uint16_t id, uint32_t, int kind, const std::string& t) {
      // Keeps the same two message types as the gpsdecode filter below. Both lists then follow the
      // order of the capture and can be compared by index.
      if (kind != 0 || (id != 1005 && id != 1006)) return false;
      std::smatch m;
      static const std::regex re("vrs-satid:(\\d+), .*x, y, z:([-0-9.]+), ([-0-9.]+), ([-0-9.]+),");
      EXPECT_TRUE(std::regex_search(t, m, re)) << t;
      ours.push_back({std::stoi(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])});
      return false;
    };
    // Binary mode and stream-buffer iterators keep whitespace and line-end bytes, which are
    // ordinary data in RTCM.
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    a.InputBuf(bytes);
    auto r = testsupport::Run("/usr/bin/gpsdecode -j < '" + path + "'");
    ASSERT_EQ(r.status, 0);
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line))
      if (line.find("\"type\":1005") != std::string::npos || line.find("\"type\":1006") != std::string::npos)
        theirs.push_back({int(Field(line, "station_id")), Field(line, "x"), Field(line, "y"), Field(line, "z")});
    // A capture without station messages would agree trivially, so an empty list fails. The sizes
    // must match before the loop, which indexes both lists by the length of ours.
    ASSERT_FALSE(theirs.empty());
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
      EXPECT_EQ(ours[i].id, theirs[i].id);
      // The coordinates are in metres, so 1e-4 allows a tenth of a millimetre for rounding in the
      // two texts.
      EXPECT_NEAR(ours[i].x, theirs[i].x, 1e-4);
      EXPECT_NEAR(ours[i].y, theirs[i].y, 1e-4);
      EXPECT_NEAR(ours[i].z, theirs[i].z, 1e-4);
    }
    std::printf("%s: %zu station messages agree with gpsdecode\n", path.c_str(), ours.size());
  }
}
