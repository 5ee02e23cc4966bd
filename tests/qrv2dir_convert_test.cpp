// The conversion entry run as a program on the checked-in RTCM 3 fixture,
// compared with the text the RINEX writer makes of the same stream.
#include "test_services.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kFixture = PROJECT_SOURCE_ROOT "/mxo/gnss/tests/data/sv_fixture.rtcm";
const std::string kGolden = PROJECT_SOURCE_ROOT "/mxo/gnss/tests/data/sv_fixture.rnx";
const char* kStart = "-starttime=\"2026-11-18 12:00:00\"";

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void Spit(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::string MaskRunDate(std::string text) {
  static const std::regex re("\\d{8} \\d{6} UTC (\\s*PGM / RUN BY / DATE)");
  return std::regex_replace(text, re, "YYYYMMDD HHMMSS UTC $1");
}

std::vector<std::string> EpochLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] == '>') out.push_back(line.substr(2, 27));
  return out;
}

// The header as qrv-2dir writes it: the type and phase shift records in
// lines of 80 columns, in the 24 lines kept for types that come later.
std::string WithKeptTypeLines(const std::string& golden) {
  std::istringstream in(golden);
  std::string out, types, first;
  int n = 0;
  bool header = true;
  for (std::string line; std::getline(in, line);) {
    const std::string label = header && line.size() > 60 ? line.substr(60) : std::string();
    if (label == "SYS / # / OBS TYPES" || label == "SYS / PHASE SHIFT") {
      line.resize(80, ' ');
      types += line + "\n";
      ++n;
      continue;
    }
    if (label == "TIME OF FIRST OBS") {
      first = line + "\n";
      continue;
    }
    if (label.rfind("GLONASS SLOT", 0) == 0) {
      for (; n < 24; ++n) types += std::string(60, ' ') + "COMMENT             \n";
      out += types + first;
    }
    if (label.rfind("END OF HEADER", 0) == 0) header = false;
    out += line + "\n";
  }
  return out;
}

class Qrv2DirConvert : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qrv2dir_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::copy_file(kFixture, dir_ / "f.rtcm3");
  }
  void TearDown() override { testsupport::RemoveTree(dir_); }

  testsupport::RunResult Run(const std::string& args) {
    return testsupport::Run("cd '" + dir_.string() + "' && '" QRV2DIR_BIN "' " + args);
  }

  fs::path dir_;
};

TEST_F(Qrv2DirConvert, DefaultNameHoldsWhatTheWriterMakesOfTheStream) {
  // a stale file of the same name from an earlier run is replaced
  Spit(dir_ / "f.rtcm3.O", "stale text of an earlier run\n");
  auto r = Run(std::string("-srcfile=f.rtcm3 ") + kStart);
  ASSERT_EQ(r.status, 0) << r.out;
  // the stream names no station: the marker is the source file's name
  std::string golden = Slurp(kGolden);
  const std::string blank = std::string(60, ' ') + "MARKER NAME\n";
  ASSERT_NE(golden.find(blank), std::string::npos);
  golden.replace(golden.find(blank), blank.size(), "f" + std::string(59, ' ') + "MARKER NAME\n");
  EXPECT_EQ(MaskRunDate(Slurp(dir_ / "f.rtcm3.O")), WithKeptTypeLines(golden));
}

TEST_F(Qrv2DirConvert, PatternAndIntervalPickNameAndEpochs) {
  struct Case {
    std::string args;
    std::string file;
    std::vector<std::string> epochs;
  };
  const std::vector<Case> cases = {
      // 2026-11-18 is day 322; every epoch of the one-second stream
      {"-dstfile='out$doy$0.O'", "out3220.O",
       {"2026 11 18 12 00 00.0000000", "2026 11 18 12 00 01.0000000", "2026 11 18 12 00 02.0000000"}},
      // whole multiples of two seconds only
      {"-dstfile=two.O -interval=2", "two.O", {"2026 11 18 12 00 00.0000000", "2026 11 18 12 00 02.0000000"}},
      // one file per second of the pattern
      {"-dstfile='s$ss$.O'", "s01.O", {"2026 11 18 12 00 01.0000000"}},
      // time fields side by side
      {"-dstfile='o$yyyy$$doy$.O'", "o2026322.O",
       {"2026 11 18 12 00 00.0000000", "2026 11 18 12 00 01.0000000", "2026 11 18 12 00 02.0000000"}},
  };
  for (const auto& c : cases) {
    auto r = Run("-srcfile=f.rtcm3 " + c.args + " " + kStart);
    ASSERT_EQ(r.status, 0) << c.args << "\n" << r.out;
    const std::string text = Slurp(dir_ / c.file);
    EXPECT_EQ(EpochLines(text), c.epochs) << c.args;
    EXPECT_NE(text.find("3.04"), std::string::npos) << c.args;
    // the closing line names the files made, not the pattern
    const auto at = r.out.find(" written to ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string said = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_NE(said.find("\"" + c.file + "\""), std::string::npos) << said;
    EXPECT_EQ(said.find('$'), std::string::npos) << said;
  }
}

// Names go into the plug-ins' list as they are: quotes and the list's own
// placeholder marks ("$$") neither break it nor move its placeholders.
TEST_F(Qrv2DirConvert, QuotesAndPlaceholderMarksInPathsKeepTheListValid) {
  struct Case {
    std::string input, args, file;
  };
  const Case cases[] = {
      {"a\"b\\c.rtcm3", "", "a\"b\\c.rtcm3.O"},
      {"f.rtcm3", "'-dstfile=a$$b.O'", "a$$b.O"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " " + c.args);
    if (c.input != "f.rtcm3") fs::copy_file(dir_ / "f.rtcm3", dir_ / c.input);
    auto r = Run("'-srcfile=" + c.input + "' " + c.args + " " + kStart);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(EpochLines(Slurp(dir_ / c.file)).size(), 3u) << r.out;
    EXPECT_NE(r.out.find("3 epochs of"), std::string::npos) << r.out;
  }
}

uint32_t Crc24q(const std::string& s, size_t at, size_t n) {
  uint32_t crc = 0;
  for (size_t i = at; i < at + n; ++i) {
    crc ^= uint32_t(uint8_t(s[i])) << 16;
    for (int b = 0; b < 8; ++b) {
      crc <<= 1;
      if (crc & 0x1000000u) crc ^= 0x1864CFBu;
    }
  }
  return crc & 0xFFFFFFu;
}

// starts of the RTCM 3 frames of a stream whose CRC holds
std::vector<size_t> Frames(const std::string& s) {
  std::vector<size_t> out;
  for (size_t i = 0; i + 6 <= s.size();) {
    const size_t len = ((uint8_t(s[i + 1]) & 3u) << 8 | uint8_t(s[i + 2])) + 6;
    const bool ok = uint8_t(s[i]) == 0xD3 && i + len <= s.size() &&
                    Crc24q(s, i, len - 3) == (uint32_t(uint8_t(s[i + len - 3])) << 16 |
                                              uint32_t(uint8_t(s[i + len - 2])) << 8 | uint8_t(s[i + len - 1]));
    if (!ok) {
      ++i;
      continue;
    }
    out.push_back(i);
    i += len;
  }
  return out;
}

TEST_F(Qrv2DirConvert, LastEpochWithoutItsEndMarkIsWritten) {
  // cut the stream before the frame that closes the last epoch
  const std::string all = Slurp(kFixture);
  auto frames = Frames(all);
  ASSERT_FALSE(frames.empty());
  const size_t at = frames.back();
  const unsigned msg = (uint8_t(all[at + 3]) << 4) | (uint8_t(all[at + 4]) >> 4);
  ASSERT_GE(msg, 1070u) << "the last frame must be an observation frame";
  ASSERT_LE(msg, 1137u);
  Spit(dir_ / "cut.rtcm3", all.substr(0, at));
  auto r = Run(std::string("-srcfile=cut.rtcm3 ") + kStart);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(EpochLines(Slurp(dir_ / "cut.rtcm3.O")).size(), 3u);
}

TEST_F(Qrv2DirConvert, FrameCutByTheEndOfTheFileIsWarnedWithItsOffset) {
  const std::string all = Slurp(kFixture);
  auto frames = Frames(all);
  ASSERT_GE(frames.size(), 2u);
  // the epochs before the cut frame are still converted
  Spit(dir_ / "cut.rtcm3", all.substr(0, frames.back() + 7));
  auto r = Run(std::string("-srcfile=cut.rtcm3 ") + kStart);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(EpochLines(Slurp(dir_ / "cut.rtcm3.O")).size(), 3u);
  EXPECT_NE(r.out.find("ends inside a frame at byte " + std::to_string(frames.back()) + " (7 of"), std::string::npos)
      << r.out;
  // a whole file ends on a frame's last byte: no warning
  r = Run(std::string("-srcfile=f.rtcm3 ") + kStart);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("ends inside"), std::string::npos) << r.out;
}

TEST_F(Qrv2DirConvert, FailuresEndWithAMessageAndNonZeroStatus) {
  const std::string all = Slurp(kFixture);
  auto frames = Frames(all);
  ASSERT_GE(frames.size(), 2u);
  // the first frame whole, the second cut: no epoch comes out
  Spit(dir_ / "short.rtcm3", all.substr(0, frames[1] + 10));
  Spit(dir_ / "empty.rtcm3", "");
  std::string noise;
  for (uint32_t x = 12345; noise.size() < 4000;) {
    x = x * 1103515245u + 12345u;
    noise += char(x >> 24 == 0xD3 ? 0 : x >> 24);  // no preamble: no frame can start
  }
  Spit(dir_ / "noise.rtcm3", noise);
  fs::create_directory(dir_ / "d");
  fs::create_symlink("../f.rtcm3", dir_ / "d" / "link.rtcm3");
  fs::create_hard_link(dir_ / "f.rtcm3", dir_ / "hard.rtcm3");
  struct Case {
    std::string args;
    int status;
    std::string text;
  };
  const std::string src = "-srcfile=f.rtcm3 ";
  const std::vector<Case> cases = {
      // what cannot be read says why
      {"-srcfile=no-such.rtcm3", 1, "cannot read source file \"no-such.rtcm3\": No such file or directory"},
      {"-srcfile=.", 1, "cannot read source file \".\": is a folder, not a recording"},  // a directory is no source
      {"-dstfile=x.O", 1, "usage"},                                                       // nothing to convert
      {"-srcfile= -dstfile=x.O", 1, "qrv-2dir: -srcfile names no file, and no -config-file or -cmd-addr is given"},
      {src + "-dstfile=f.rtcm3/x.O " + kStart, 1, "qrv-2dir: -dstfile \"f.rtcm3/x.O\": cannot make the folder \"f.rtcm3\""},
      // inputs that yield no epoch
      {"-srcfile=empty.rtcm3", 1, "\"empty.rtcm3\" is empty: nothing converted"},
      {"-srcfile=noise.rtcm3", 1, "no RTCM 3 frame in \"noise.rtcm3\" (4000 bytes): nothing converted"},
      {"-srcfile=short.rtcm3", 1, "1 RTCM 3 frames but no observation epoch"},
      {"-srcfile=short.rtcm3", 1, "ends inside a frame at byte " + std::to_string(frames[1]) + " (10 of"},
      // arguments that do not read
      {src + "-starttime=garbage", 2, "-starttime \"garbage\" is not a date-time"},
      {src + R"('-starttime=2026-11-18 "12')", 2, "is not a date-time"},
      {src + "-starttime=23:50:00", 2, "qrv-2dir: -starttime \"23:50:00\" is not a date-time"},
      {src + "-srctype=foo", 2, "unknown -srctype \"foo\""},
      {src + "-foo=1", 2, "flag provided but not defined: -foo"},
      {src + "-interval=abc", 2, "invalid value \"abc\" for flag -interval"},
      {src + "-interval=-1", 2, "-interval must be 0"},
      // epochs decoded but none written: no file, and it is said
      {src + "-interval=86400 " + kStart, 1,
       "qrv-2dir: none of the 3 epochs of \"f.rtcm3\" lies on the -interval=86400 grid with a satellite: nothing written"},
      // start times no recording can have date the epochs in 1900 or 1815
      {src + "'-starttime=1900-01-01 00:00:00'", 2,
       "qrv-2dir: -starttime \"1900-01-01 00:00:00\" lies outside GNSS recordings (1980-01-06 to 2099-12-31)"},
      {src + "'-starttime=9999-01-01 00:00:00'", 2, "-starttime \"9999-01-01 00:00:00\" lies outside GNSS recordings"},
      {src + "extra", 2, "unexpected argument \"extra\""},
      // the writer would empty the file before it is read
      {src + "-dstfile=f.rtcm3", 2, "-dstfile \"f.rtcm3\" is the input -srcfile \"f.rtcm3\" itself"},
      {src + "-dstfile=./d/../f.rtcm3", 2, "-dstfile \"./d/../f.rtcm3\" is the input -srcfile \"f.rtcm3\" itself"},
      {src + "-dstfile=d/link.rtcm3", 2, "-dstfile \"d/link.rtcm3\" is the input -srcfile \"f.rtcm3\" itself"},
      {src + "-dstfile=hard.rtcm3", 2, "-dstfile \"hard.rtcm3\" is the input -srcfile \"f.rtcm3\" itself"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << c.args << "\n" << r.out;
  }
  EXPECT_EQ(Slurp(dir_ / "f.rtcm3"), all);
  EXPECT_FALSE(fs::exists(dir_ / "f.rtcm3.O"));
  EXPECT_FALSE(fs::exists(dir_ / "empty.rtcm3.O"));
  EXPECT_FALSE(fs::exists(dir_ / "noise.rtcm3.O"));
}

}  // namespace
