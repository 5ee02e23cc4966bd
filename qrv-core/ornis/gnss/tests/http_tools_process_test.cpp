// The SPP and sky-plot controllers behind the control API on 127.0.0.1,
// running the stand-in programs of this folder with argument lists.
#include <gtest/gtest.h>

#include <filesystem>

#include "gis/Geo.h"
#include "ornis/gnss/GnssHttpTools.h"
#include "utils/Format.h"
#include "test_env.h"
#include "test_services.h"
#include "tools_test_support.h"
#include "sanitizers.h"

namespace {

using namespace toolstest;
namespace fs = std::filesystem;

// Runs both controllers end to end: each fixture loads a plug-in from a JSON configuration whose
// runner is a Python script, sends it requests and checks the reply, the script's arguments and
// the files left in a temporary folder. The word in the navigation file picks how the script
// behaves, so a test writes that file first and sends its request afterwards. The arguments are
// read back from a file of the same name with .args added. Each test loads its plug-in under a new
// id, and TearDown releases it.
class SppController : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Base().empty());
    REQUIRE_TOOL(fs::exists("/usr/bin/python3"), "/usr/bin/python3");
    nav = dir.str() + "/brdc.rnx";
    WriteText(nav, "ok\n");
    id = "spp" + std::to_string(++serial);
    // Apply answers with an error text, and an empty one means the configuration was taken. The
    // limit of 3 seconds is the one the hanging program below runs into.
    ASSERT_EQ(Apply(R"({"id":")" + id + R"(","type":"gnss.spp.http.contrller","conf":{"runner":")" +
                    StandIn("spp_stand_in.py") + R"(","ephfile-fmt":")" + nav + R"(","tempDir":")" + dir.str() +
                    R"(","run-timeout-secs":3}})"),
              "");
    plug = Find<gnsstools::ProjGnssSPPController>(id);
    ASSERT_TRUE(plug);
    // 300 ms is long enough to find the observation file just after the reply and short enough to
    // see it go within the 5 seconds the first test waits.
    plug->ObsFileKeep = utils::kMillisecond * 300;
  }
  void TearDown() override { Release(id); }
  whttptest::CallReply Post(const std::string& query, const std::string& body,
                            const std::string& type = "applicaiton/binary") {
    return Call("POST", "/plug/" + id + "/do?" + query, body, type);
  }
  // The frames are built from the clock at each call. A test that needs the same data several
  // times has to build the body once and reuse it.
  std::string TwoFrames() { return Str(EpochFrames(NowTowMs(), {3, 7})) + Str(EpochFrames(NowTowMs(1), {3, 7})); }
  // the files below the temporary folder whose name holds part
  std::vector<std::string> FilesWith(const std::string& part) {
    std::vector<std::string> out;
    // The part is looked for in the whole path, so it may hold a slash, as "/b." does further
    // down.
    for (auto& e : fs::recursive_directory_iterator(dir.path()))
      if (e.is_regular_file() && e.path().string().find(part) != std::string::npos) out.push_back(e.path().string());
    return out;
  }

  static inline int serial = 0;
  testsupport::TempDir dir;
  std::string nav, id;
  std::shared_ptr<gnsstools::ProjGnssSPPController> plug;
};

TEST_F(SppController, TwoFramesAnswerThePositionOfTheProgram) {
  const auto asked = std::chrono::steady_clock::now();
  auto r = Post("mp=WUHN", TwoFrames());
  ASSERT_EQ(r.status, 200) << r.body;
  auto v = JsonOf(r.body);
  EXPECT_EQ(v.StringByName("x", ""), "-2148744.123") << r.body;
  EXPECT_EQ(v.StringByName("y", ""), "4426641.456");
  EXPECT_EQ(v.StringByName("z", ""), "4044655.789");
  // one argument per word, file names whole; the time of the data in UTC
  const auto args = Lines(nav + ".args");
  // Six arguments name the three files; the other twelve run from -y at 6 to the value of -sec at
  // 17, so 6 + 12 = 18.
  ASSERT_EQ(args.size(), 18u);
  EXPECT_EQ(args[0], "-eph");
  EXPECT_EQ(args[1], nav);
  EXPECT_EQ(args[2], "-rnx");
  EXPECT_NE(args[3].find("/gnss/"), std::string::npos);
  EXPECT_NE(args[3].find(".WUHN."), std::string::npos);
  EXPECT_EQ(args[4], "-out");
  EXPECT_EQ(args[5].substr(args[5].size() - 4), ".spp");
  const utils::Civil c = utils::Time::Now().ToUTC().Fields();
  EXPECT_EQ(args[6], "-y");
  EXPECT_EQ(args[7], std::to_string(c.year));
  EXPECT_EQ(args[16], "-sec");
  // The second is padded to two digits, "05" and not "5".
  EXPECT_EQ(args[17].size(), 2u);
  EXPECT_FALSE(fs::exists(args[5])) << "the result file is removed after reading";
  // its keep time runs from the reply: a loaded machine may look only after it
  const bool kept = fs::exists(args[3]);
  // The file was looked at before the clock is read here, and the clock was started before the
  // request. If even this longer span is below the keep time, the file had to be there.
  if (std::chrono::steady_clock::now() - asked < std::chrono::nanoseconds(plug->ObsFileKeep.Nanoseconds()))
    EXPECT_TRUE(kept);
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(args[3]); }, 5000)) << "observation file kept beyond its time";
}

TEST_F(SppController, RequestsOfOneStationInOneSecondKeepTheirOwnFiles) {
  plug->ObsFileKeep = utils::kMinute;  // all four still there when counted
  // One body for all four threads gives every request the same station and the same data time, so
  // nothing in the request itself tells the files apart.
  const std::string body = TwoFrames();
  std::vector<std::thread> ts;
  // The elements are int because the threads write them at the same time: vector<bool> packs its
  // values into shared bytes, and writing neighbours would be a data race.
  std::vector<int> ok(4, 0);
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&, i] { ok[i] = JsonOf(Post("mp=WUHN", body).body).StringByName("x", "") == "-2148744.123"; });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok, std::vector<int>(4, 1));
  // Two requests sharing a name would leave fewer than four files, even if every reply were right.
  EXPECT_EQ(FilesWith(".WUHN.").size(), 4u);
}

// A request that wrote no file still removes its name when its keep time
// ends: a later request of that station in that second must not have
// taken the name, or its program finds its file gone.
TEST_F(SppController, ALaterRequestKeepsItsFilePastAnEarlierOnesCleanUp) {
  // Only the time limit is given. The runner, the navigation file and the folder have to carry
  // over from SetUp, since the requests below still depend on them.
  ASSERT_EQ(Apply(R"({"id":")" + id + R"(","type":"gnss.spp.http.contrller","conf":{"run-timeout-secs":600}})"), "");
  // The reload may have put another object behind the id, so the plug-in is looked up again before
  // its keep time is set.
  plug = Find<gnsstools::ProjGnssSPPController>(id);
  ASSERT_TRUE(plug);
  plug->ObsFileKeep = utils::kMillisecond * 500;
  WriteText(nav, "late\n");
  // Message 1005 carries the position of a station and no observations, so such a request passes
  // the check for an empty body and fails only when its file is to be stored.
  const std::string noObs = Str(Frame1005(1, 2, 3));
  // the first clean-up of a process starts the timer, on a whole second
  (void)Post("mp=WUHN", noObs);
  // both within one second of the clock, which the file names count in
  ASSERT_TRUE(WaitFor([] {
    // Starting within the first 200 ms of a second leaves about 800 ms for both requests to take
    // their names in that same second.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count() % 1000;
    return ms < 200;
  }));
  auto r = Post("mp=WUHN", noObs);
  ASSERT_NE(JsonOf(r.body).StringByName("msg", "").find("观测值数据文件存储失败"), std::string::npos) << r.body;
  r = Post("mp=WUHN", TwoFrames());
  EXPECT_EQ(JsonOf(r.body).StringByName("x", ""), "-2148744.123") << r.body;
}

TEST_F(SppController, FailuresAnswerOneErrorEach) {
  struct Case {
    const char* name;
    const char* navMode;  // nullptr: no navigation file
    std::string query, body;
    // In this table 20000 stands for an empty body or a bad mount point, and 503 for trouble with
    // the files or the program.
    int errcode;
    const char* msg;
  } cases[] = {
      {"empty body", "ok", "mp=A1", "", 20000, "观测值数据为空"},
      {"no observation messages", "ok", "mp=A1", Str(Frame1005(1, 2, 3)), 503, "观测值数据文件存储失败"},
      {"mount point with a slash", "ok", "mp=a%2Fb", TwoFrames(), 20000, "mp参数无效"},
      {"mount point with dots", "ok", "mp=..", TwoFrames(), 20000, "mp参数无效"},
      {"no mount point", "ok", "", TwoFrames(), 20000, "mp参数无效"},
      {"no navigation file", nullptr, "mp=A1", TwoFrames(), 503, "导航星历文件("},
      {"result line of two fields", "two", "mp=A1", TwoFrames(), 503, "SPP异常:解析结果文件("},
      {"no result file", "noout", "mp=A1", TwoFrames(), 503, "输出文件不存在"},
      {"failing exit", "fail", "mp=A1", TwoFrames(), 503, "exit status 3"},
  };
  for (const auto& c : cases) {
    // The file is written anew for each row, so the row after the missing navigation file finds
    // one again.
    if (c.navMode) WriteText(nav, std::string(c.navMode) + "\n");
    else fs::remove(nav);
    auto r = Post(c.query, c.body);
    // A failure still answers HTTP 200; the JSON body carries it, with code -1 and the errcode of
    // the row.
    ASSERT_EQ(r.status, 200) << c.name << ": " << r.body;
    auto v = JsonOf(r.body);
    EXPECT_EQ(v.AsInt64("code", 0), -1) << c.name;
    EXPECT_EQ(v.AsInt64("errcode", 0), c.errcode) << c.name << ": " << r.body;
    EXPECT_NE(v.StringByName("msg", "").find(c.msg), std::string::npos) << c.name << ": " << r.body;
  }
  // The mount point a%2Fb decodes to a/b. It must leave no file, neither under a cleaned name with
  // a_b nor as a file starting with "b." in a subfolder.
  EXPECT_TRUE(FilesWith("a_b").empty() && FilesWith("/b.").empty());
  EXPECT_TRUE(FilesWith(".spp").empty()) << "result files are removed in every case";
  EXPECT_EQ(plug->Busy(), 0);
  auto st = Call("GET", "/plug/" + id + "/status");
  // Refused requests count as well: the 9 is the number of rows above and has to follow when one
  // is added.
  EXPECT_NE(st.body.find("req-n:9, online-n:0"), std::string::npos) << st.body;
  // This is the message of the last row, so the failing exit has to stay last in the table.
  EXPECT_NE(st.body.find("exit status 3"), std::string::npos) << "the last warning: " << st.body;
}

TEST_F(SppController, AHungProgramIsKilledAtItsLimit) {
  WriteText(nav, "hang\n");
  // The request blocks until the program is killed, so it runs in a thread of its own while the
  // test looks at the running count and the status page.
  std::thread t([&] {
    auto t0 = std::chrono::steady_clock::now();
    auto r = Post("mp=A1", TwoFrames());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, testsupport::WaitCeiling(std::chrono::seconds(8)));
    EXPECT_NE(JsonOf(r.body).StringByName("msg", "").find("运行超时"), std::string::npos) << r.body;
  });
  // The status is read only once the count is 1; before that the page could still say online-n:0.
  EXPECT_TRUE(WaitFor([&] { return plug->Busy() == 1; }, 3000));
  auto st = Call("GET", "/plug/" + id + "/status");
  EXPECT_NE(st.body.find("online-n:1"), std::string::npos) << st.body;
  t.join();
  // The brackets in the pgrep pattern below match a plain dot, but not the pattern's own text in
  // the shell's command line, so the search does not find itself. pgrep exits with a non-zero
  // status when nothing matches.
  EXPECT_EQ(plug->Busy(), 0);
  // nothing of the program is left running
  EXPECT_NE(std::system(("pgrep -f 'spp_stand_in[.]py -eph " + nav + "' >/dev/null").c_str()), 0);
}

TEST_F(SppController, NavigationFileFromTheEphemerisPluginIsKept) {
  const std::string eph = testsupport::SharedData("rtcm/captures/RTCM3EPH01.dat");
  REQUIRE_SHARED_DATA(eph);
  ASSERT_EQ(Apply(R"({"id":"ephf","type":"gnss.rtcm.rinex.v3.eph.file","conf":{"filefmt":")" + dir.str() +
                  R"(/eph/brdc$doy$.rnx"}})"),
            "");
  auto plg = Find<gnssplg::RinexEphFilePlg>("ephf");
  ASSERT_TRUE(plg);
  const std::string bytes = ReadText(eph);
  // The captured ephemeris messages go straight into the plug-in, which writes the navigation file
  // the controller is to use next.
  ASSERT_FALSE(plg->DispatchData("", Any(), Any(utils::Bytes(bytes.begin(), bytes.end())), Any()));
  ASSERT_EQ(Apply(R"({"id":")" + id + R"(","type":"gnss.spp.http.contrller","conf":{"ephfile-fmt":"","ephfile-plug-id":"ephf"}})"), "");
  auto r = Post("mp=A1", TwoFrames());
  ASSERT_EQ(JsonOf(r.body).StringByName("x", ""), "-2148744.123") << r.body;
  // The second line of the argument file is the value of -eph, the navigation file that was really
  // used.
  const std::string used = Lines(FilesWith(".args").at(0)).at(1);
  EXPECT_NE(used.find("/eph/brdc"), std::string::npos) << used;
  EXPECT_NE(ReadText(used).find("N: GNSS NAV DATA"), std::string::npos);
  // the file stays in use for 1800 s, the plug-in gone or not
  Release("ephf");
  WriteText(used, "ok\n");
  // The ephemeris plug-in is released by now, so this request can succeed only with the path kept
  // from the one before.
  r = Post("mp=A1", TwoFrames());
  EXPECT_EQ(JsonOf(r.body).StringByName("x", ""), "-2148744.123") << r.body;
}

TEST_F(SppController, BodyTypesAFormCouldSendAreRefused) {
  // A web page can send these two types from a plain form without the browser asking the server
  // first, so the type alone has to be enough for a refusal.
  for (const char* type : {"text/plain", "application/x-www-form-urlencoded"}) {
    auto r = Post("mp=A1", TwoFrames(), type);
    EXPECT_EQ(r.status, 415) << type << ": " << r.body;
  }
  // a plug-in without raw bodies keeps the JSON rule
  ASSERT_EQ(Apply(R"({"id":"sky_rawbody","type":"gnss.skyplot.http.contrller","conf":{}})"), "");
  EXPECT_EQ(Call("POST", "/plug/sky_rawbody/do", TwoFrames(), "application/octet-stream").status, 415);
  Release("sky_rawbody");
}

class SkyPlotController : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Base().empty());
    REQUIRE_TOOL(fs::exists("/usr/bin/python3"), "/usr/bin/python3");
    id = "sky" + std::to_string(++serial);
    ASSERT_EQ(Apply(R"({"id":")" + id + R"(","type":"gnss.skyplot.http.contrller","conf":{"runner":")" +
                    StandIn("sky_stand_in.py") + R"(","ephfile-fmt":")" + dir.str() +
                    R"(/nav#yyyy##mm##dd##hh#.p","tempDir":")" + dir.str() + R"(","warningFileDir":")" + dir.str() +
                    R"(/warn"}})"),
              "");
    plug = Find<gnsstools::ProjGnssSkyPlotController>(id);
    ASSERT_TRUE(plug);
  }
  void TearDown() override { Release(id); }
  // This is the name the configured pattern gives for an hour of 19 December 2026: hour "08" makes
  // nav2026121908.p.
  std::string Nav(const std::string& hour) { return dir.str() + "/nav20261219" + hour + ".p"; }
  // The time is fixed at 08:30:00 on that day, so the results do not depend on the clock.
  whttptest::CallReply Do(const std::string& q) { return Call("GET", "/plug/" + id + "/do?time=20261219083000&" + q); }

  static inline int serial = 0;
  testsupport::TempDir dir;
  std::string id;
  std::shared_ptr<gnsstools::ProjGnssSkyPlotController> plug;
};

TEST_F(SkyPlotController, AnswersTheMarkedSkyText) {
  WriteText(Nav("08"), "ok\n");
  auto r = Do("x=-2148744.1&y=4426641.2&z=4044655.9&all=1&satids=C01,G05");
  ASSERT_EQ(r.status, 200);
  // With all=1 the satellites not asked for stay in the list, marked 0. C01 was asked for and ends
  // in 1; G05 was asked for too, but the program lists no such satellite, so it gets no line.
  EXPECT_EQ(r.body, "C01 12.5 45.0 1\nC02 20 30 0\nG01 30.5 120.0 0\nG07 -5.0 10.0 0\nE11 45 200 0\n");
  const auto args = Lines(Nav("08") + ".args");
  ASSERT_EQ(args.size(), 15u);
  // The commas are part of the arguments: x and y end in one, z does not.
  EXPECT_EQ(std::vector<std::string>(args.begin() + 2, args.begin() + 6),
            (std::vector<std::string>{"-xyz", "-2148744.100000,", "4426641.200000,", "4044655.900000"}));
  EXPECT_EQ(std::vector<std::string>(args.begin() + 8, args.end()),
            (std::vector<std::string>{"-time", "2026", "12", "19", "08", "30", "00"}));
  // the JSON form, the position from latitude and longitude
  r = Do("lng=114.3&lat=30.5&h=20&satids=G01&resptext=json");
  auto v = JsonOf(r.body);
  EXPECT_EQ(v.AsInt64("code", -1), 0) << r.body;
  // Without all=1 only the satellites asked for are listed, and the column with the mark is left
  // out.
  EXPECT_EQ(v.StringByName("data", ""), "G01 30.5 120.0\n");
  const auto args2 = Lines(Nav("08") + ".args");
  const gis::Xyz want = gis::PosiLatLngH2EcefXyz(30.5, 114.3, 20);
  EXPECT_EQ(args2[3], utils::Sprintf("%.6f,", want.X));
  // lng 0: x, y, z count, and x 0 is no position
  v = JsonOf(Do("lng=0&lat=30&x=0&y=1&z=1").body);
  EXPECT_EQ(v.AsInt64("errcode", 0), 20000);
  EXPECT_EQ(v.StringByName("msg", ""), "未指定位置");
}

TEST_F(SkyPlotController, FallsBackTwoHoursAndReportsFailures) {
  // The request is for 08:30 and there is no file for 08 or 07, so the one for 06 is taken.
  WriteText(Nav("06"), "ok\n");
  EXPECT_EQ(Do("x=1&y=2&z=3&satids=G07").body, "G07 -5.0 10.0\n");
  fs::remove(Nav("06"));
  auto v = JsonOf(Do("x=1&y=2&z=3").body);
  EXPECT_EQ(v.AsInt64("errcode", 0), 20000);
  EXPECT_NE(v.StringByName("msg", "").find("导航星历文件("), std::string::npos);
  EXPECT_NE(plug->LastWarning().find("导航星历文件("), std::string::npos);
  WriteText(Nav("08"), "noout\n");
  v = JsonOf(Do("x=1&y=2&z=3&satids=G07").body);
  EXPECT_EQ(v.AsInt64("errcode", 0), 503);
  EXPECT_NE(v.StringByName("msg", "").find("输出文件("), std::string::npos) << v.AsJSONBytesEx(false, false);
  WriteText(Nav("08"), "fail\n");
  v = JsonOf(Do("x=1&y=2&z=3").body);
  EXPECT_NE(v.StringByName("msg", "").find("计算星空图异常:运行命令["), std::string::npos);
  // A runner that does not exist is accepted in the configuration and reported only by the request
  // that needs it.
  ASSERT_EQ(Apply(R"({"id":")" + id + R"(","type":"gnss.skyplot.http.contrller","conf":{"runner":"/nonexistent/sky"}})"), "");
  v = JsonOf(Do("x=1&y=2&z=3").body);
  EXPECT_NE(v.StringByName("msg", "").find("SkyPlot程序[/nonexistent/sky]不存在"), std::string::npos);
}

TEST_F(SkyPlotController, BeidouWarningsKeepTheLast100Copies) {
  WriteText(Nav("08"), "nobds\n");
  // One request more than the 100 records kept, so exactly one record and its copy have to go.
  for (int i = 0; i < 101; ++i) ASSERT_EQ(Do("x=1&y=2&z=3&all=1&satids=G01").status, 200);
  auto w = plug->Warnings();
  ASSERT_EQ(w.size(), 100u);
  EXPECT_EQ(w.back().msg, "BDS");
  EXPECT_TRUE(fs::exists(w.back().ephFile));
  EXPECT_TRUE(fs::exists(w.front().ephFile));
  // the first copy went with its record
  const std::string first = w.front().ephFile;
  // The copies are numbered in their names. If the oldest one left is 42-eph.p, stoll stops at the
  // dash and the dropped one was 41-eph.p.
  const std::string dropped = first.substr(0, first.rfind('/') + 1) +
                              std::to_string(std::stoll(first.substr(first.rfind('/') + 1)) - 1) + "-eph.p";
  EXPECT_FALSE(fs::exists(dropped)) << dropped;
  // with a BeiDou satellite in view and marked nothing is recorded
  WriteText(Nav("08"), "ok\n");
  ASSERT_EQ(Do("x=1&y=2&z=3&all=1&satids=C01").status, 200);
  // The newest record is still the one from before, so this request has added none.
  EXPECT_EQ(plug->Warnings().back().ephFile, w.back().ephFile);
  EXPECT_NE(Call("GET", "/plug/" + id + "/status?type=1").body.find("<table"), std::string::npos);
}

}  // namespace
