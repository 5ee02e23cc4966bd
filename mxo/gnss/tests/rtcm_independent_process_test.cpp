// RTCM 3 to RINEX conversion against an independent reader
// (rtcm3_msm_reader.py, written from the message layout, run by
// /usr/bin/python3): the golden fixture, which the code under test itself
// writes, and real captures. Every GPS and Galileo code and phase value the
// RINEX text holds must be what the independent reader finds in the stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "sv_fixture_support.h"
#include "test_services.h"

namespace {

const std::string kReader = PROJECT_SOURCE_ROOT "/mxo/gnss/tests/rtcm3_msm_reader.py";

// (GPS time of week in ms, satellite, two-character code)
using Key = std::tuple<long long, std::string, std::string>;

struct Cell {
  bool hasCode = false, hasPhase = false;
  double code = 0, phase = 0;  // metres (independent reader) or metres and cycles (RINEX)
};

struct Independent {
  std::map<Key, Cell> cells;
};

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

Independent ReadIndependent(const std::string& rtcm) {
  Independent out;
  auto r = testsupport::Run("/usr/bin/python3 '" + kReader + "' '" + rtcm + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  std::istringstream in(r.out);
  std::string kind;
  while (in >> kind) {
    if (kind == "ARP") {  // station messages: not compared here
      std::string rest;
      std::getline(in, rest);
      continue;
    }
    long long tow;
    std::string sat, code, pr, ph;
    if (kind != "OBS" || !(in >> tow >> sat >> code >> pr >> ph)) {
      ADD_FAILURE() << "unexpected reader line at " << kind;
      break;
    }
    Cell& c = out.cells[{tow, sat, code}];
    if (pr != "-") c.hasCode = true, c.code = std::stod(pr);
    if (ph != "-") c.hasPhase = true, c.phase = std::stod(ph);
  }
  return out;
}

// GPS time of week (ms) of a RINEX 3 epoch line in GPS time.
long long TowMs(const std::string& line) {
  int y, mo, d, h, mi;
  double s;
  if (std::sscanf(line.c_str() + 1, "%d %d %d %d %d %lf", &y, &mo, &d, &h, &mi, &s) != 6) return -1;
  // days from civil (proleptic Gregorian), then days since 1980-01-06
  y -= mo <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400, doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468 - 3657;
  return ((days % 7) * 86400 + h * 3600 + mi * 60) * 1000 + std::llround(s * 1000);
}

struct RinexText {
  std::map<Key, Cell> cells;
};

RinexText ReadRinex(const std::string& text) {
  RinexText out;
  std::map<char, std::vector<std::string>> types;
  std::istringstream in(text);
  std::string line;
  char lastSys = 0;
  long long tow = -1;
  bool header = true;
  while (std::getline(in, line)) {
    if (header) {
      const std::string label = line.size() > 60 ? line.substr(60) : "";
      if (label.rfind("SYS / # / OBS TYPES", 0) == 0) {
        if (line[0] != ' ') lastSys = line[0];
        std::istringstream ws(line.substr(7, 53));
        std::string t;
        while (ws >> t) types[lastSys].push_back(t);
      } else if (label.rfind("END OF HEADER", 0) == 0) {
        header = false;
      }
      continue;
    }
    if (line.empty()) continue;
    if (line[0] == '>') {
      tow = TowMs(line);
      continue;
    }
    const std::string sat = line.substr(0, 3);
    const auto& list = types[sat[0]];
    for (size_t k = 0; k < list.size(); ++k) {
      const size_t at = 3 + 16 * k;
      if (line.size() < at + 14) break;
      const std::string f = line.substr(at, 14);
      if (f.find_first_not_of(' ') == std::string::npos) continue;
      const char what = list[k][0];
      if (what != 'C' && what != 'L') continue;
      Cell& c = out.cells[{tow, sat, list[k].substr(1)}];
      (what == 'C' ? c.hasCode : c.hasPhase) = true;
      (what == 'C' ? c.code : c.phase) = std::stod(f);
    }
  }
  return out;
}

// Published carrier frequencies (MHz) by system and band digit.
double WavelengthM(char sys, char band) {
  const std::map<std::pair<char, char>, double> mhz = {
      {{'G', '1'}, 1575.42}, {{'G', '2'}, 1227.60}, {{'G', '5'}, 1176.45}, {{'E', '1'}, 1575.42},
      {{'E', '5'}, 1176.45}, {{'E', '6'}, 1278.75}, {{'E', '7'}, 1207.14}, {{'E', '8'}, 1191.795}};
  auto it = mhz.find({sys, band});
  return it == mhz.end() ? 0 : 299792458.0 / (it->second * 1e6);
}

// Every GPS and Galileo value of the RINEX text against the independent
// reading; returns the number of values compared.
int Compare(const RinexText& rnx, const Independent& ind, const std::string& what) {
  int compared = 0;
  for (const auto& [key, c] : rnx.cells) {
    const auto& [tow, sat, code] = key;
    if (sat[0] != 'G' && sat[0] != 'E') continue;
    auto it = ind.cells.find(key);
    if (it == ind.cells.end()) {
      ADD_FAILURE() << what << ": " << sat << " " << code << " at " << tow << " not in the stream";
      continue;
    }
    if (c.hasCode) {
      EXPECT_TRUE(it->second.hasCode) << what << " " << sat << " C" << code << " " << tow;
      // 3 decimals in the file: half a millimetre, plus the reader's 4th decimal
      EXPECT_NEAR(c.code, it->second.code, 0.0006) << what << " " << sat << " C" << code << " " << tow;
      ++compared;
    }
    if (c.hasPhase) {
      const double lambda = WavelengthM(sat[0], code[0]);
      if (lambda == 0) {
        ADD_FAILURE() << "no carrier frequency for " << sat << " " << code;
        continue;
      }
      EXPECT_TRUE(it->second.hasPhase) << what << " " << sat << " L" << code << " " << tow;
      EXPECT_NEAR(c.phase, it->second.phase / lambda, 0.002) << what << " " << sat << " L" << code << " " << tow;
      ++compared;
    }
  }
  return compared;
}

TEST(RtcmIndependentReader, GoldenFixtureHoldsWhatTheStreamCarries) {
  REQUIRE_TOOL(testsupport::Run("test -x /usr/bin/python3").status == 0, "/usr/bin/python3");
  const std::string data = PROJECT_SOURCE_ROOT "/mxo/gnss/tests/data/";
  const Independent ind = ReadIndependent(data + "sv_fixture.rtcm");
  const RinexText rnx = ReadRinex(Slurp(data + "sv_fixture.rnx"));
  ASSERT_FALSE(ind.cells.empty());
  EXPECT_GE(Compare(rnx, ind, "sv_fixture"), 60);
  // and nothing the stream carries for GPS and Galileo is missing from the file
  for (const auto& [key, c] : ind.cells) {
    const auto& [tow, sat, code] = key;
    auto it = rnx.cells.find(key);
    EXPECT_TRUE(it != rnx.cells.end() && it->second.hasCode == c.hasCode && it->second.hasPhase == c.hasPhase)
        << sat << " " << code << " at " << tow;
  }
}

TEST(RtcmIndependentReader, RealCapturesConvertToWhatTheStreamCarries) {
  REQUIRE_TOOL(testsupport::Run("test -x /usr/bin/python3").status == 0, "/usr/bin/python3");
  const std::vector<std::string> files = {testsupport::SharedData("rtcm/captures/pygpsdata-rtcm3.log"),
                                          testsupport::SharedData("rtcm/captures/rtcm3.2.log"),
                                          testsupport::SharedData("rtcm/captures/str24-mount-stromlo/"
                                                                  "dropped-packets-STR24.rtcm3")};
  REQUIRE_SHARED_DATA(files);
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const svfix::Converted conv = svfix::ConvertCapture(Slurp(path));
    const RinexText rnx = ReadRinex(conv.header + conv.body);
    const Independent ind = ReadIndependent(path);
    ASSERT_FALSE(ind.cells.empty());
    const int compared = Compare(rnx, ind, path);
    EXPECT_GT(compared, 100);
    RecordProperty("compared_" + path.substr(path.rfind('/') + 1), compared);
  }
}

}  // namespace
