// Built NMEA sentences read back by an independent reader (python3-nmea2).
#include "gis/Nmea.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "test_services.h"

using namespace gis;

namespace {

// The sentences the library builds are read by an independent reader.
TEST(NmeaOracle, IndependentReaderAcceptsBuiltSentences) {
  REQUIRE_TOOL(std::system("/usr/bin/python3 -c 'import pynmea2' >/dev/null 2>&1") == 0, "python3-nmea2");
  struct P {
    double lat, lng, h;
  } pts[] = {{30.5, 114.1, 12.5}, {-33.8688, 151.2093, 58.0}, {51.4779, -0.0015, 45.1}, {-0.5, -70.25, 0}};
  testsupport::TempDir dir;
  std::string path = (dir.path() / "nmea_oracle.txt").string();
  {
    // The inner block closes the stream before Python opens the file; without it, buffered
    // sentences could be absent from what the child reads.
    std::ofstream f(path);
    for (const auto& p : pts) {
      NMEA n;
      n.InitNMEA0183();
      n.SetLat(p.lat);
      n.SetLng(p.lng);
      n.SetHeight(p.h);
      n.SetTime(utils::Time::FromCivil(2024, 1, 2, 3, 4, 5, 0, utils::Location::UTC()));
      f << n.Encode() << "\n";
    }
  }
  // check=True makes pynmea2 insist on a checksum. An exception there ends the script with a
  // nonzero status, which the pclose assertion catches.
  std::string cmd = "/usr/bin/python3 -c \"\nimport pynmea2,sys\nfor l in open(sys.argv[1]):\n"
                    "  m=pynmea2.parse(l.strip(),check=True)\n"
                    "  print('%.9f %.9f %s %s' % (m.latitude, m.longitude, m.altitude, m.timestamp))\n\" " +
                    path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> lines;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) lines.emplace_back(buf);
  // The output has been read to its end before pclose waits for the child, so a full pipe cannot
  // block it.
  ASSERT_EQ(pclose(p), 0);
  ASSERT_EQ(lines.size(), std::size(pts));
  for (size_t i = 0; i < lines.size(); ++i) {
    double lat = 0, lng = 0, h = 0;
    char ts[32] = {0};
    // The width of 31 leaves room in ts for the terminating zero.
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "%lf %lf %lf %31s", &lat, &lng, &h, ts), 4) << lines[i];
    EXPECT_NEAR(lat, pts[i].lat, 1e-8) << lines[i];
    EXPECT_NEAR(lng, pts[i].lng, 1e-8) << lines[i];
    // SetHeight keeps three decimals, and these heights have at most one, so nothing is lost to
    // rounding.
    EXPECT_NEAR(h, pts[i].h, 1e-9) << lines[i];
    EXPECT_STREQ(ts, "03:04:05");
  }
  // and the library reads them back
  std::ifstream f(path);
  std::string l;
  size_t i = 0;
  // i is not checked against the size of pts; the earlier line count assertion has already shown
  // one sentence per point.
  while (std::getline(f, l)) {
    NMEA n;
    ASSERT_EQ(n.ParseText(l), 0);
    EXPECT_TRUE(n.IsOK);
    EXPECT_NEAR(n.GetLat(), pts[i].lat, 1e-9);
    EXPECT_NEAR(n.GetLng(), pts[i].lng, 1e-9);
    ++i;
  }
  std::remove(path.c_str());
}

}  // namespace
