// gnsvert run as a program on a stream made by the engine's own encoder: the
// RINEX 3.04 file it writes is read back with the engine's RINEX reader, a
// frame after a false preamble is kept, an existing output is kept, and
// failures end with a non-zero status. The RINEX 2.11 observation and
// navigation files pass a column check written from the format and are read
// back by the engine's RINEX 2 readers; without a start time the stream's
// ephemeris dates the epochs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Config/Deploy.h"
#include "Observations/RnxobsFile.h"
#include "engine_nav_fixture.h"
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

std::string Cols(const std::string& l, size_t from, size_t n) { return from - 1 < l.size() ? l.substr(from - 1, n) : ""; }

bool Blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// What breaks the RINEX 2.11 observation format in text: line lengths,
// header labels, the type list and its continuation lines, epoch lines and
// 16-column observation fields, and as many fields per satellite as the
// header lists. Empty when the file is sound.
std::vector<std::string> Rinex2ObsProblems(const std::string& text) {
  std::vector<std::string> bad;
  std::istringstream in(text);
  std::string l;
  int no = 0;
  auto fail = [&](const std::string& what) { bad.push_back("line " + std::to_string(no) + ": " + what + ": [" + l + "]"); };
  std::vector<std::string> labels, types;
  int declared = -1;
  while (std::getline(in, l)) {
    ++no;
    if (l.size() > 80) fail("over 80 columns");
    if (l.size() <= 60) {
      fail("header line without a label");
      continue;
    }
    const std::string label = l.substr(60);
    labels.push_back(label.substr(0, label.find_last_not_of(' ') + 1));
    if (no == 1 && (Cols(l, 1, 9) != "     2.11" || l[20] != 'O' || l[40] != 'M')) fail("version line");
    if (labels.back() == "# / TYPES OF OBSERV") {
      const std::string count = Cols(l, 1, 6);
      if (declared < 0) declared = std::atoi(count.c_str());
      else if (!Blank(count)) fail("a continuation line with a count");
      for (int k = 0; k < 9; ++k) {
        const std::string f = Cols(l, 7 + 6 * k, 6);
        if (Blank(f)) continue;
        if (!std::regex_match(f, std::regex("    [CPLDS][1-8]"))) fail("type field");
        types.push_back(f.substr(4));
      }
    }
    if (labels.back() == "END OF HEADER") break;
  }
  for (const char* need : {"RINEX VERSION / TYPE", "PGM / RUN BY / DATE", "MARKER NAME", "OBSERVER / AGENCY",
                           "REC # / TYPE / VERS", "ANT # / TYPE", "APPROX POSITION XYZ", "ANTENNA: DELTA H/E/N",
                           "WAVELENGTH FACT L1/2", "# / TYPES OF OBSERV", "TIME OF FIRST OBS", "END OF HEADER"})
    if (std::find(labels.begin(), labels.end(), need) == labels.end()) bad.push_back(std::string("no ") + need);
  if (declared != int(types.size())) bad.push_back("types declared " + std::to_string(declared) + ", listed " +
                                                   std::to_string(types.size()));
  const size_t perSat = (types.size() + 4) / 5;
  const std::regex epoch(R"( \d\d [ \d]\d [ \d]\d [ \d]\d [ \d]\d [ \d]\d\.\d{7}  0[ \d]{2}\d((?:[GRE][ \d]\d){1,12}))");
  const std::regex field(R"(( {14}|[ \d-]{9}\d\.\d{3}| *-?\d+\.\d{3})[ 0-9][ 1-9])");
  while (std::getline(in, l)) {
    ++no;
    std::smatch m;
    if (!std::regex_match(l, m, epoch)) {
      fail("not an epoch line");
      break;
    }
    const int nsat = std::atoi(Cols(l, 30, 3).c_str());
    int sats = int(m[1].length() / 3);
    while (sats < nsat && std::getline(in, l)) {
      ++no;
      if (l.size() < 35 || !Blank(l.substr(0, 32))) fail("satellite continuation line");
      sats += int((l.size() - 32) / 3);
    }
    if (sats != nsat) fail("satellite count");
    for (int s = 0; s < nsat; ++s)
      for (size_t k = 0; k < perSat; ++k) {
        if (!std::getline(in, l)) {
          bad.push_back("the file ends inside an epoch");
          return bad;
        }
        ++no;
        if (l.size() > 80) fail("over 80 columns");
        const std::string padded = l + std::string(80 - std::min<size_t>(80, l.size()), ' ');
        for (size_t f = 0; f < 5; ++f)
          if (!std::regex_match(padded.substr(16 * f, 16), field)) fail("field " + std::to_string(f + 1));
      }
  }
  return bad;
}

std::vector<std::string> Lines(const std::string& text, const std::string& startingWith) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l.rfind(startingWith, 0) == 0) out.push_back(l);
  return out;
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
      // what cannot be read says why
      {"-rtcmfile=no-such.rtcm3 -obsfile=o.rnx", "cannot read -rtcmfile \"no-such.rtcm3\": No such file or directory", 1},
      {"-rtcmfile=" + dir.str() + " -obsfile=o.rnx",
       "cannot read -rtcmfile \"" + dir.str() + "\": is a folder, not a recording", 1},
      {"-rtcmfile=junk.bin -obsfile=o.rnx", "nothing converted", 1},
      {"-rtcmfile=a.rtcm3 -obsfile=o.rnx -starttime=yesterday", "is not a date-time", 2},
      {"-rtcmfile=a.rtcm3 -interval=0", "gnsvert: -obsfile is missing: it names the RINEX 3 observation file", 2},
      // the README's first word: the missing option is named
      {"-rtcmfile=a.rtcm3", "gnsvert: -obsfile is missing: it names the RINEX 3 observation file", 2},
      {"-obsfile=o.rnx", "gnsvert: -rtcmfile is missing: it names the RTCM 3 recording", 2},
      {"-rtcmfile=a.rtcm3 -obsfile=o.rnx -ver=4.0", "unknown -ver", 2},
      {"-rtcmfile=a.rtcm3 -eph-bds=b.nav -ver=2.11", "RINEX 2.11 has no BeiDou navigation file", 2},
      {"-rtcmfile=a.rtcm3 -obsfile=o.rnx -eph-gal=e.nav -ver=2.x", "RINEX 2.11 has no Galileo navigation file", 2},
      {"-rtcmfile=a.rtcm3 -interval=30 -ver=2.11", "gnsvert: -obsfile, -eph-gps and -eph-glo are missing: they name the "
       "RINEX 2.11 files", 2},
      {"-rtcmfile=no-such.rtcm3 -obsfile=o.rnx -ver=2.11",
       "cannot read -rtcmfile \"no-such.rtcm3\": No such file or directory", 1},
      {"-rtcmfile=folder -obsfile=o.rnx -ver=2.11", "cannot read -rtcmfile \"folder\": is a folder, not a recording", 1},
      {"-rtcmfile=junk.bin -obsfile=o.rnx -ver=2.11", "nothing converted", 1},
      {"-rtcmfile=a.rtcm3 -eph-gps=o.rnx -ver=2.11", "nothing converted", 1},
      {"-rtcmfile=a.rtcm3 -obsfile=/proc/no-such/o.rnx -ver=2.11", "cannot make the folder \"/proc/no-such\"", 1},
      {"-rtcmfile=a.rtcm3 -obsfile=/proc/no-such/o.rnx", "cannot make the folder \"/proc/no-such\"", 1},
      {"oneword", "usage: gnsvert ", 2},
      {"-rtcmfile=a.rtcm3 -obsfile=o.rnx -interval=-1", "-interval must be 0 (every epoch) or more seconds, not -1", 2},
      // an output named by a folder was written beside it as folder.1
      {"-rtcmfile=a.rtcm3 -obsfile=folder", "-obsfile \"folder\" is a folder, not a file name", 2},
      {"-rtcmfile=a.rtcm3 -obsfile=out/", "-obsfile \"out/\" is a folder, not a file name", 2},
      {"-rtcmfile=a.rtcm3 -eph-gps=folder -ver=2.11", "-eph-gps \"folder\" is a folder, not a file name", 2},
      {"-rtcmfile=a.rtcm3 -obsfile=o.rnx -ver=9.9", "gnsvert: unknown -ver \"9.9\" (3.03, 3.x, 2.11 or 2.x)", 2},
      {"-rtcmfile=a.rtcm3 -obsfile=o.rnx '-starttime=1900-01-01 00:00:00'",
       "gnsvert: -starttime \"1900-01-01 00:00:00\" lies outside GNSS recordings (1980-01-06 to 2099-12-31)", 2},
      {"-rtcmfile=a.rtcm3 -obsfile=o.rnx '-starttime=2100-01-01 00:00:00'", "lies outside GNSS recordings", 2},
      {"-rtcmfile=a.rtcm3 -obsfile=o.rnx -interval=86400 '-starttime=2026-11-18 11:59:00'",
       "gnsvert: nothing converted: no epoch of the 70 observation messages in \"a.rtcm3\" lies on the "
       "-interval=86400 grid",
       1},
  };
  std::filesystem::create_directory(dir.str() + "/folder");
  for (const Case& c : cases) {
    auto r = testsupport::Run("cd " + Quote(dir.str()) + " && " + Quote(GNSVERT_BIN) + " " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << c.args << "\n" << r.out;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.str() + "/o.rnx"));
  EXPECT_FALSE(std::filesystem::exists(dir.str() + "/folder.1"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.str() + "/folder"));
  EXPECT_FALSE(std::filesystem::exists(dir.str() + "/b.nav"));
  EXPECT_FALSE(std::filesystem::exists(dir.str() + "/e.nav"));
}

TEST(GnsvertConvert, Rinex2FilesReadBackWithTheEngineReaders) {
  obsfx::Config fx({{"G05", "GPS"}, {"G12", "GPS"}}, "GPS:L1_L2", "GPS:L1_L2");
  const std::string dir = fx.dir.str();
  // L2 first appears after the second output epoch: the header, made at
  // the end, lists it, and the earlier records carry blank fields for it
  std::vector<uint8_t> bytes = GpsEphFrames(3);
  const std::vector<uint8_t> obs = Stream(kDamaged, kFalsePreamble, 31);
  bytes.insert(bytes.end(), obs.begin(), obs.end());
  Spit(dir + "/a.rtcm3", bytes);
  testsupport::TempDir tmp;
  const std::string cmd = "cd " + Quote(dir) + " && TMPDIR=" + Quote(tmp.str()) + " " + Quote(GNSVERT_BIN) +
                          " -rtcmfile=a.rtcm3 -obsfile='obs/abcd$doy$0.$yy$o' -eph-gps='nav/brdc$doy$0.$yy$n'"
                          " -interval=30 -ver=2.11 -starttime=\"2026-11-18 11:59:00\"";
  auto r = testsupport::Run(cmd);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("epoch_n:69,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("epochs written: 3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("navigation records (GPS): 2\n"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "temporary body files are removed";

  const std::string text = obsfx::slurp(dir + "/obs/abcd3220.26o");
  for (const auto& p : Rinex2ObsProblems(text)) ADD_FAILURE() << p;
  // the types the records fill and no other: the stream sends 1C and 2W,
  // the P(Y) code of L2 goes to P2
  EXPECT_NE(text.find("     8    C1    L1    D1    S1    P2    L2    D2    S2      # / TYPES OF OBSERV\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  2026    11    18    12    00   00.0000000     GPS         TIME OF FIRST OBS"),
            std::string::npos);
  EXPECT_NE(text.find(" -2267749.3301  5009154.5553  3221290.6702"), std::string::npos);
  EXPECT_EQ(Lines(text, " 26 11 18 12").size(), 3u) << text;
  EXPECT_NE(text.find(" 26 11 18 12  1  0.0000000  0  2G05G12\n"), std::string::npos) << "the frame after a lone 0xD3";

  auto rd = std::make_unique<felmar::RnxobsFile>("ABCD");
  testing::internal::CaptureStdout();
  rd->v_openRnx(std::to_string(kMjd) + ":43200");
  (void)testing::internal::GetCapturedStdout();
  ASSERT_TRUE(rd->v_isOpen());
  const int slot[2] = {fx.index("G05"), fx.index("G12")};
  for (int e : {0, 30, 60}) {
    int mjd = kMjd;
    double sod = 43200 + e;
    testing::internal::CaptureStdout();
    rd->v_readEpoch(mjd, sod);
    (void)testing::internal::GetCapturedStdout();
    ASSERT_DOUBLE_EQ(sod, 43200.0 + e);
    // the reader keeps dual-frequency satellites only: the L1-only epochs
    // are checked in the text below
    if (e <= 30) continue;
    for (int i = 0; i < 2; ++i)
      for (int f = 0; f < 2; ++f) {
        EXPECT_NEAR(rd->m_obs[slot[i]][f], (Range(kSats[i], e, f) - 0.25) / kLam[f], 2e-3) << e << f;
        EXPECT_NEAR(rd->m_obs[slot[i]][4 + f], Range(kSats[i], e, f), 2e-2) << e << f;
      }
  }
  // an L1-only epoch: C1 and L1 in their columns, and a blank second line
  const size_t first = text.find(" 26 11 18 12  0  0.0000000  0  2G05G12\n");
  ASSERT_NE(first, std::string::npos) << text;
  std::istringstream recs(text.substr(first));
  std::string epochLine, l1, l2;
  std::getline(recs, epochLine);
  std::getline(recs, l1);
  std::getline(recs, l2);
  EXPECT_NEAR(std::atof(Cols(l1, 1, 14).c_str()), Range(kSats[0], 0, 0), 2e-3) << l1;
  EXPECT_NEAR(std::atof(Cols(l1, 17, 14).c_str()), (Range(kSats[0], 0, 0) - 0.25) / kLam[0], 2e-3) << l1;
  EXPECT_EQ(l2, "") << text;

  const std::string navPath = dir + "/nav/brdc3220.26n";
  const std::string nav = obsfx::slurp(navPath);
  EXPECT_EQ(nav.substr(0, 80), "     2.11           N: GPS NAV DATA                         RINEX VERSION / TYPE") << nav;
  for (const auto& l : Lines(nav, "")) EXPECT_LE(l.size(), 80u) << l;
  Recording rec;
  auto reader = ReadNav(navPath, 'G', rec);
  EXPECT_DOUBLE_EQ(reader->m_version, 2.11);
  EXPECT_EQ(reader->m_nskipped, 0);
  // repeats are written once
  ExpectFixtureEphs(rec.gps);
}

// Without -starttime the week of the stream's first ephemeris dates the
// epochs, also those before it; with no ephemeris the clock's week does,
// and the user is told.
TEST(GnsvertConvert, WithoutStartTimeTheStreamsEphemerisDatesTheEpochs) {
  struct Case {
    const char* ver;
    bool eph;
    const char* firstEpoch;
  };
  const Case cases[] = {
      {"3.x", true, "> 2026 11 18 12 00 00.0000000  0 02"},
      {"2.11", true, " 26 11 18 12  0  0.0000000  0  2G05G12"},
      {"3.x", false, nullptr},
      {"2.11", false, nullptr},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    std::vector<uint8_t> bytes = Stream(-1, -1);
    if (c.eph) {
      // the ephemeris comes after the first 20 frames
      size_t at = 0;
      for (int k = 0; k < 20; ++k) at += (size_t(bytes[at + 1] & 3) << 8 | bytes[at + 2]) + 6;
      const std::vector<uint8_t> eph = GpsEphFrames(1);
      bytes.insert(bytes.begin() + std::ptrdiff_t(at), eph.begin(), eph.end());
    }
    Spit(dir.str() + "/a.rtcm3", bytes);
    auto r = testsupport::Run("cd " + Quote(dir.str()) + " && " + Quote(GNSVERT_BIN) +
                              " -rtcmfile=a.rtcm3 -obsfile=o.obs -ver=" + c.ver);
    ASSERT_EQ(r.status, 0) << c.ver << "\n" << r.out;
    EXPECT_NE(r.out.find("epoch_n:70"), std::string::npos) << c.ver << "\n" << r.out;
    const std::string text = obsfx::slurp(dir.str() + "/o.obs");
    const bool warned = r.out.find("no ephemeris or 1013 in \"a.rtcm3\" gives the GPS week") != std::string::npos;
    EXPECT_EQ(warned, !c.eph) << c.ver << "\n" << r.out;
    if (c.firstEpoch) {
      const size_t head = text.find("END OF HEADER\n");
      ASSERT_NE(head, std::string::npos);
      EXPECT_EQ(text.substr(head + 14, std::strlen(c.firstEpoch)), c.firstEpoch) << c.ver;
    }
  }
}

// The usage names the program and every option it takes, each with its dash.
TEST(GnsvertConvert, TheUsageNamesEveryOption) {
  const auto r = testsupport::Run(Quote(GNSVERT_BIN));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("usage: gnsvert -rtcmfile="), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("qrv-rinex"), std::string::npos) << r.out;
  for (const char* flag : {"rtcmfile", "obsfile", "ver", "interval", "starttime", "convertflag", "eph-gps", "eph-glo",
                           "eph-bds", "eph-gal", "ephfile"})
    EXPECT_NE(r.out.find(std::string(" -") + flag + "="), std::string::npos) << flag << "\n" << r.out;
  static const std::regex kBare(R"((^|\s)(convertflag|interval|starttime|ver)=)");
  EXPECT_FALSE(std::regex_search(r.out, kBare)) << "an option without its dash\n" << r.out;
  const auto h = testsupport::Run(Quote(GNSVERT_BIN) + " -h");
  EXPECT_EQ(h.status, 0) << h.out;
  EXPECT_NE(h.out.find("usage: gnsvert -rtcmfile="), std::string::npos) << h.out;
  // one list, the usage's: each flag once, the refused ones said refused,
  // the default said as what it writes (no second list's 3.03 against it)
  EXPECT_EQ(h.out.find("for rinex"), std::string::npos) << h.out;
  EXPECT_EQ(h.out.find("(default "), std::string::npos) << h.out;
  EXPECT_NE(h.out.find("-ver=3.x           3.x or 3.03: RINEX 3.04 (the default)"), std::string::npos) << h.out;
  EXPECT_NE(h.out.find("-eph-bds=, -eph-gal=, -ephfile=  refused: "), std::string::npos) << h.out;
  for (const char* flag : {"rtcmfile", "obsfile", "ver", "interval", "starttime", "convertflag", "eph-gps", "eph-glo"}) {
    const std::string entry = std::string("\n  -") + flag + "=";
    EXPECT_NE(h.out.find(entry), std::string::npos) << flag << "\n" << h.out;
    EXPECT_EQ(h.out.find(entry), h.out.rfind(entry)) << flag << " listed twice\n" << h.out;
    EXPECT_EQ(h.out.find(std::string("\n  -") + flag + " "), std::string::npos) << flag << " listed twice\n" << h.out;
  }
  // no entry's text cut off inside a word
  EXPECT_EQ(h.out.find("epochs'\n  -"), std::string::npos) << h.out;
}

// The README's gnsvert commands, run as they stand on the shared capture
// they name: the RINEX 3 file, and the RINEX 2.11 files with the
// navigation files, all written.
TEST(GnsvertConvert, TheReadmeCommandsRun) {
  const std::string data = testsupport::SharedData("rtcm/captures/str24-mount-stromlo");
  REQUIRE_SHARED_DATA(data + "/dropped-packets-STR24.rtcm3");
  const std::string readme = obsfx::slurp(PROJECT_SOURCE_ROOT "/README.md");
  size_t at = readme.find("<!-- gnsvert:commands -->");
  ASSERT_NE(at, std::string::npos) << "the README shows no gnsvert commands";
  at = readme.find('\n', readme.find("```", at)) + 1;
  std::string lines = readme.substr(at, readme.find("```", at) - at);
  EXPECT_NE(lines.find(" -ver=2.11"), std::string::npos) << lines;
  EXPECT_NE(lines.find(" -eph-gps="), std::string::npos) << lines;
  EXPECT_NE(lines.find(" -eph-glo="), std::string::npos) << lines;
  testsupport::TempDir dir;
  // the data folder's own path may hold the README's relative one: search on after each replacement
  const std::string rel = "../shared/data/rtcm/captures/str24-mount-stromlo";
  for (size_t p = 0; (p = lines.find(rel, p)) != std::string::npos;) {
    lines.replace(p, rel.size(), Quote(data));
    p += Quote(data).size();
  }
  std::string script = "set -e\ncd " + Quote(dir.str()) + "\n";
  std::istringstream in(lines);
  for (std::string l; std::getline(in, l);)
    script += (l.rfind("gnsvert ", 0) == 0 ? Quote(GNSVERT_BIN) + l.substr(7) : l) + "\n";
  std::ofstream(dir.str() + "/run.sh") << script;
  const auto r = testsupport::Run("bash " + Quote(dir.str() + "/run.sh"));
  ASSERT_EQ(r.status, 0) << script << "\n" << r.out;
  // the files each command says it wrote: the observation files and two navigation files
  static const std::regex kWritten(R"(\nwritten: (\S+))");
  std::vector<std::string> written;
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), kWritten), e; it != e; ++it) written.push_back((*it)[1]);
  ASSERT_EQ(written.size(), 4u) << r.out;
  for (const auto& f : written) {
    const std::string text = obsfx::slurp(f.front() == '/' ? f : dir.str() + "/" + f);
    EXPECT_NE(text.find("END OF HEADER"), std::string::npos) << f;
    EXPECT_GT(text.size(), 2000u) << f;
  }
}

// The shared real capture STR24 (recorded 2018-07-12, 21.8 min of MSM4 with
// ephemerides) converted to RINEX 2.11 as a user would, without -starttime.
TEST(GnsvertConvert, SharedStr24CaptureInRinex2) {
  const std::string src = testsupport::SharedData("rtcm/captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3");
  REQUIRE_SHARED_DATA(src);
  // the engine's settings (leap seconds for GLONASS) and a folder
  obsfx::Config fx({{"G05", "GPS"}}, "GPS:L1_L2", "GPS:L1_L2");
  const testsupport::TempDir& dir = fx.dir;
  std::ofstream(dir.str() + "/leap.sec") << "+leap sec\n 57204 36\n 57754 37\n 99999 37\n-leap sec\n";
  felmar::settings_rw().file_table["leapsc"] = dir.str() + "/leap.sec";
  auto run = [&](const std::string& args) {
    return testsupport::Run("cd " + Quote(dir.str()) + " && " + Quote(GNSVERT_BIN) + " -rtcmfile=" + Quote(src) +
                            " " + args);
  };
  auto r2 = run("-ver=2.11 -obsfile='str2$doy$0.$yy$o' -eph-gps='str2$doy$0.$yy$n' -eph-glo='str2$doy$0.$yy$g'");
  ASSERT_EQ(r2.status, 0) << r2.out;
  EXPECT_NE(r2.out.find("epoch_n:1312,"), std::string::npos) << r2.out;
  const std::string text2 = obsfx::slurp(dir.str() + "/str21930.18o");
  const auto problems = Rinex2ObsProblems(text2);
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems, first: " << (problems.empty() ? "" : problems[0]);
  EXPECT_EQ(Lines(text2, " 18  7 12 23 ").size(), 1312u);
  EXPECT_NE(text2.find("TRIMBLE NETR9"), std::string::npos);
  for (const auto& [file, sys] : {std::pair{"str21930.18n", 'G'}, {"str21930.18g", 'R'}}) {
    Recording rec;
    auto reader = ReadNav(dir.str() + "/" + file, sys, rec);
    EXPECT_DOUBLE_EQ(reader->m_version, 2.11) << file;
    EXPECT_EQ(reader->m_nskipped, 0) << file;
    EXPECT_GT(sys == 'G' ? rec.gps.size() : rec.glo.size(), 10u) << file;
  }
}

// Real captures without -starttime: the first epoch lies on the recording
// day in both versions (rtcm3.2 sends the GPS week in its Galileo field).
TEST(GnsvertConvert, SharedCapturesAreDatedByTheirEphemerides) {
  struct Case {
    const char* file;
    const char* rinex3;  // first epoch line
    const char* rinex2;
  };
  const Case cases[] = {
      {"str24-mount-stromlo/dropped-packets-STR24.rtcm3", "> 2018 07 12 23 37 28.0000000", " 18  7 12 23 37 28.0000000"},
      // its first messages, GLONASS with Galileo, are of 20:38:17 GPS (17 leap seconds in 2016)
      {"rtcm3.2.log", "> 2016 04 06 20 38 17.0000000", " 16  4  6 20 38 17.0000000"},
  };
  for (const Case& c : cases) {
    const std::string src = testsupport::SharedData(std::string("rtcm/captures/") + c.file);
    REQUIRE_SHARED_DATA(src);
    testsupport::TempDir dir;
    for (const char* ver : {"3.x", "2.11"}) {
      auto r = testsupport::Run("cd " + Quote(dir.str()) + " && " + Quote(GNSVERT_BIN) + " -rtcmfile=" + Quote(src) +
                                " -obsfile=o" + ver + " -ver=" + ver);
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out.find("gives the GPS week"), std::string::npos) << r.out;
      const std::string text = obsfx::slurp(dir.str() + "/o" + ver);
      const size_t head = text.find("END OF HEADER\n");
      ASSERT_NE(head, std::string::npos) << c.file;
      const std::string want = std::string(ver)[0] == '3' ? c.rinex3 : c.rinex2;
      EXPECT_EQ(text.substr(head + 14, want.size()), want) << c.file << " " << ver;
    }
  }
}
