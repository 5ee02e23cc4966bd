// The GNSS tools page checked by independent programs: its sentences read by
// python3-nmea2 and its coordinate conversions against PROJ's cs2cs (WGS 84
// geographic 3D EPSG:4979 <-> geocentric EPSG:4978). Both run with argument
// vectors, no shell.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "utils/Format.h"
#include "test_services.h"
#include "tools_test_support.h"

// Checks the GNSS tools plug-in by letting independent programs judge its replies. The fixture
// applies one plug-in instance for the whole suite, Tool fetches one reply value from it over
// HTTP, and RunArgv runs python3 or cs2cs and captures what it prints. In the first test sentences
// flow from the plug-in to pynmea2, and the numbers read back must match the input. In the second
// PROJ computes the positions first and the plug-in's replies are held against them. Each test
// checks that its program is there before using it.
extern char** environ;

namespace {

using namespace toolstest;

struct RunOut {
  int status = -1;  // exit status, -1 when it did not start or ended by a signal
  std::string out;
};

// runs argv[0] (a path) with the arguments, standard output captured
RunOut RunArgv(std::vector<std::string> argv) {
  RunOut r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  // Standard input comes from /dev/null, so a program that reads it meets end of file instead of
  // waiting on the test's own input.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  // The pointers refer into argv's strings. It is taken by value and not changed again, so they
  // stay valid through the spawn.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's copy of the write end must be closed before the read loop: while it is open the
  // pipe still has a writer and read would never return 0.
  close(fds[1]);
  if (rc == 0) {
    char buf[4096];
    // The output is drained before waitpid. Waiting first could hang, because a child that fills
    // the pipe blocks until somebody reads.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.out.append(buf, size_t(n));
  }
  close(fds[0]);
  if (rc != 0) return r;
  int st = 0;
  // A child ended by a signal has no exit code, so status stays -1 and cannot be mistaken for
  // success.
  if (waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  return r;
}

// A final newline adds no empty entry: "a\nb\n" gives two lines, which lets callers compare the
// count with the number of inputs.
std::vector<std::string> OutLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

// the tool's reply value under key ("" on an error reply)
std::string Tool(const std::string& tool, const std::string& query, const char* key) {
  auto r = Call("GET", "/plug/gproc/" + tool + "?" + query);
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value; the caller goes on with whatever the reply holds.
  EXPECT_EQ(r.status, 200) << r.body;
  return JsonOf(r.body).StringByName(key, "");
}

class GnssToolsOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_FALSE(Base().empty());
    ASSERT_EQ(Apply(R"({"id":"gproc","type":"gnss.tools"})"), "");
  }
  static void TearDownTestSuite() { Release("gproc"); }
};

constexpr const char* kPy = "/usr/bin/python3";
constexpr const char* kCs2cs = "/usr/bin/cs2cs";

// one line per sentence: latitude, longitude, altitude, its unit, the geoid
// separation, the quality and the time; parse(check=True) refuses a sentence
// whose checksum is missing or wrong
constexpr const char* kReadSentences = R"(
import sys, pynmea2
for s in sys.argv[1:]:
    m = pynmea2.parse(s, check=True)
    print('%.10f %.10f %s %s %s %s %s' % (m.latitude, m.longitude, m.altitude, m.altitude_units,
                                          m.geo_sep, m.gps_qual, m.timestamp.strftime('%H:%M:%S')))
)";

TEST_F(GnssToolsOracle, EncodedSentencesReadByPythonNmea2) {
  // Python alone is not enough: the import is tried in a real run, and only when the interpreter
  // is executable.
  REQUIRE_TOOL(access(kPy, X_OK) == 0 && RunArgv({kPy, "-c", "import pynmea2"}).status == 0,
               "python3-nmea2 (/usr/bin/python3 -c 'import pynmea2')");
  // The encoder replaces the time, position, quality and altitude of this template; the other
  // fields are carried over.
  const std::string templ = "$GNGGA,062510.00,3030.55000000,N,11421.23333333,E,4,30,0.6,32.505,M,0,M,1.0,0000*44";
  struct Case {
    std::string where;  // "blh=..." or "xyz=..."
    double lat, lng, h;
    const char* qua;
  };
  const std::vector<Case> cases = {
      {"blh=" + QueryEscape("30.50916667,114.35388889,32.505"), 30.50916667, 114.35388889, 32.505, "4"},
      {"blh=" + QueryEscape("-33.8688,151.2093,58.25"), -33.8688, 151.2093, 58.25, "5"},
      {"blh=" + QueryEscape("51.4779,-0.0015,45.125"), 51.4779, -0.0015, 45.125, "2"},
      {"blh=" + QueryEscape("-0.5,-70.25,3512.75"), -0.5, -70.25, 3512.75, "1"},
      // PROJ's geocentric position of -30.5, -114.2625, 25.5
      {"xyz=" + QueryEscape("-2260193.68868456,-5014522.25042623,-3218267.48790536"), -30.5, -114.2625, 25.5, "4"},
  };
  // The utc parameter is read as wall-clock time of the host's zone, so the expected clock is
  // converted the same way. On a host eight hours ahead of UTC, 06:25:10 becomes 22:25:10.
  const utils::Civil c = utils::Time::FromCivil(2024, 3, 5, 6, 25, 10, 0, utils::Location::Local()).ToUTC().Fields();
  const std::string clock = utils::Sprintf("%02d:%02d:%02d", c.hour, c.minute, c.second);
  std::vector<std::string> argv = {kPy, "-c", kReadSentences};
  for (const Case& k : cases) {
    const std::string s = Tool("nmea-encode",
                               k.where + "&utc=" + QueryEscape("2024-03-05 06:25:10") + "&qua=" + k.qua + "&templ=" + QueryEscape(templ),
                               "data");
    ASSERT_FALSE(s.empty()) << k.where;
    argv.push_back(s);
  }
  const RunOut r = RunArgv(argv);
  // A refused sentence raises in the script and Python then exits with a non-zero status, so 0
  // means that every sentence was accepted.
  ASSERT_EQ(r.status, 0) << "pynmea2 refused a sentence: " << r.out;
  const auto lines = OutLines(r.out);
  ASSERT_EQ(lines.size(), cases.size()) << r.out;
  for (size_t i = 0; i < cases.size(); ++i) {
    // The first three arguments are the interpreter, "-c" and the script, so sentence i sits at i
    // + 3.
    SCOPED_TRACE(argv[i + 3]);
    double lat = 0, lng = 0, alt = 0, sep = 0;
    // The widths 7 and 15 in the format leave one byte for the terminating zero.
    char unit[8] = {0}, qual[8] = {0}, ts[16] = {0};
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "%lf %lf %lf %7s %lf %7s %15s", &lat, &lng, &alt, unit, &sep, qual, ts), 7)
        << lines[i];
    // minutes with 8 decimals: 1e-8 / 60 degrees
    EXPECT_NEAR(lat, cases[i].lat, 1e-9);
    EXPECT_NEAR(lng, cases[i].lng, 1e-9);
    // The altitude has three decimals, so rounding may move it by half a millimetre.
    EXPECT_NEAR(alt, cases[i].h, 5e-4);
    EXPECT_STREQ(unit, "M");
    EXPECT_EQ(sep, 0);
    EXPECT_STREQ(qual, cases[i].qua);
    EXPECT_EQ(ts, clock);
  }
}

// cs2cs on a file of "a b c" lines: one line of three numbers per input line
std::vector<std::array<double, 3>> Cs2cs(const std::string& from, const std::string& to, const std::string& input,
                                         const std::string& dir) {
  // substr(5) drops "EPSG:", so "EPSG:4979" gives in-4979.txt. A later call from the same system
  // uses the same name again, after the earlier output has been read.
  const std::string file = dir + "/in-" + from.substr(5) + ".txt";
  WriteText(file, input);
  const RunOut r = RunArgv({kCs2cs, "-f", "%.11f", from, to, file});
  std::vector<std::array<double, 3>> out;
  for (const auto& l : OutLines(r.out)) {
    std::array<double, 3> v{};
    // One unreadable line discards the whole result, so the caller's size check fails instead of
    // points being compared with the wrong line.
    if (std::sscanf(l.c_str(), "%lf %lf %lf", &v[0], &v[1], &v[2]) != 3) return {};
    out.push_back(v);
  }
  return out;
}

TEST_F(GnssToolsOracle, ConversionsAgreeWithProj) {
  REQUIRE_TOOL(access(kCs2cs, X_OK) == 0, "cs2cs (proj-bin)");
  testsupport::TempDir dir;
  struct P {
    double lat, lng, h;
  };
  // The points cover both signs of latitude and longitude, places near Greenwich, a pole and the
  // 180 degree meridian, a negative height and the origin.
  const std::vector<P> pts = {{30.50916667, 114.35388889, 32.505}, {-33.8688, 151.2093, 58.0},
                              {51.4779, -0.0015, 45.1},             {-0.5, -70.25, 3512.75},
                              {78.9, 12.1, 0},                      {-89.25, 179.5, -40.5},
                              {0, 0, 0}};
  std::string in;
  // EPSG:4979 takes latitude before longitude, the same order as the tool's blh text.
  for (const P& p : pts) in += utils::Sprintf("%.10f %.10f %.4f\n", p.lat, p.lng, p.h);
  const auto xyz = Cs2cs("EPSG:4979", "EPSG:4978", in, dir.str());
  REQUIRE_TOOL(xyz.size() == pts.size(), "cs2cs's EPSG database (proj-data)");

  std::string back;
  for (size_t i = 0; i < pts.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string got =
        Tool("blh2xyz", "blh=" + QueryEscape(utils::Sprintf("%.10f,%.10f,%.4f", pts[i].lat, pts[i].lng, pts[i].h)), "xyz");
    double x = 0, y = 0, z = 0;
    ASSERT_EQ(std::sscanf(got.c_str(), "%lf %lf %lf", &x, &y, &z), 3) << got;
    EXPECT_NEAR(x, xyz[i][0], 1e-4);
    EXPECT_NEAR(y, xyz[i][1], 1e-4);
    EXPECT_NEAR(z, xyz[i][2], 1e-4);
    // The way back starts from PROJ's position, not from the tool's reply, so an error in blh2xyz
    // cannot cancel one in xyz2blh. The query below prints the same six decimals, giving both
    // sides identical input.
    back += utils::Sprintf("%.6f %.6f %.6f\n", xyz[i][0], xyz[i][1], xyz[i][2]);
  }

  // and back from PROJ's geocentric positions
  const auto blh = Cs2cs("EPSG:4978", "EPSG:4979", back, dir.str());
  ASSERT_EQ(blh.size(), pts.size());
  for (size_t i = 0; i < pts.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string q = utils::Sprintf("%.6f,%.6f,%.6f", xyz[i][0], xyz[i][1], xyz[i][2]);
    const std::string got = Tool("xyz2blh", "xyz=" + QueryEscape(q), "blh");
    double lat = 0, lng = 0, h = 0;
    ASSERT_EQ(std::sscanf(got.c_str(), "%lf %lf %lf", &lat, &lng, &h), 3) << got;
    // 1e-9 degrees is about 0.1 mm on the ground.
    EXPECT_NEAR(lat, blh[i][0], 1e-9);
    EXPECT_NEAR(lng, blh[i][1], 1e-9);
    // the height is answered in millimetres
    EXPECT_NEAR(h, blh[i][2], 5.1e-4);
  }

  // the degrees tool's point is the same point
  const auto dms = Cs2cs("EPSG:4979", "EPSG:4978", "-33.5125 151.2625 12.5\n", dir.str());
  ASSERT_EQ(dms.size(), 1u);
  // 30:45 is 30/60 + 45/3600 = 0.5125 and 15:45 is 0.2625, which gives the decimal degrees handed
  // to PROJ above.
  const std::string got = Tool("ddmmss2deg", "val=" + QueryEscape("-33:30:45 151:15:45 12.5"), "xyz");
  double x = 0, y = 0, z = 0;
  ASSERT_EQ(std::sscanf(got.c_str(), "%lf %lf %lf", &x, &y, &z), 3) << got;
  EXPECT_NEAR(x, dms[0][0], 1e-4);
  EXPECT_NEAR(y, dms[0][1], 1e-4);
  EXPECT_NEAR(z, dms[0][2], 1e-4);
}

}  // namespace
