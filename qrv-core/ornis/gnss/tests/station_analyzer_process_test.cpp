// The station analyser filling a data-centre record through this host's
// SPP and sky-plot controllers (stand-in programs), and the exchange
// sky-plot controller answered through a topic hub.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "ornis/gnss/GnssHttpTools.h"
#include "ornis/gnss/NtripSvrDC.h"
#include "ornis/gnss/PlgGnssAnalyzers.h"
#include "plg/plgbase/PlgIntf.h"
#include "test_services.h"
#include "tools_test_support.h"
#include "utils/SubscribeCenter.h"

namespace {

using namespace toolstest;
namespace fs = std::filesystem;
using gnsstools::DCNtripSvrPojoPtr;

// the status messages the sink got, as JSON
std::vector<wrapper::SuperValue> StatusMsgs(const std::string& type) {
  // Picks the messages whose "type" equals the argument and passes over entries that do not
  // convert. With no sink loaded the result is empty. Matches are copied under the lock, as
  // messages may arrive while a test is looking.
  std::vector<wrapper::SuperValue> out;
  auto& s = convtest::Sink();
  if (!s) return out;
  std::lock_guard lk(s->mu);
  for (const auto& a : s->others)
    if (auto v = plgbase::SVFromAny(a); v && v->StringByName("type", "") == type) out.push_back(*v);
  return out;
}

class StationAnalyzer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Base().empty());
    REQUIRE_TOOL(fs::exists("/usr/bin/python3"), "/usr/bin/python3");
    nav = dir.str() + "/nav.p";
    WriteText(nav, "ok\n");
    ASSERT_EQ(Apply(R"({"id":"sink","type":"t.conv.sink","conf":{}})"), "");
    ASSERT_EQ(Apply(R"({"id":"dc_a","type":"gnss.dc.ntripsvr","conf":{}})"), "");
    ASSERT_EQ(Apply(R"({"id":"spp_a","type":"gnss.spp.http.contrller","conf":{"runner":")" + StandIn("spp_stand_in.py") +
                    R"(","ephfile-fmt":")" + nav + R"(","tempDir":")" + dir.str() + R"("}})"),
              "");
    ASSERT_EQ(Apply(R"({"id":"sky_a","type":"gnss.skyplot.http.contrller","conf":{"runner":")" +
                    StandIn("sky_stand_in.py") + R"(","ephfile-fmt":")" + nav + R"(","tempDir":")" + dir.str() + R"("}})"),
              "");
  }
  void TearDown() override {
    // The analyser goes first, since it uses all the others, and the sink that receives its
    // messages goes last.
    for (const char* id : {"ana_a", "sky_a", "spp_a", "dc_a", "sink"}) Release(id);
  }
  // extra holds raw JSON members without a leading comma and is put at the end. Tests rely on a
  // repeated key there, such as "spp-url":"", overriding the earlier one and so switching that
  // path off. The $...$ marks are left in the URLs for the analyser to fill in.
  std::shared_ptr<gnsstools::ProjGNSSRTCMAnalyzerPlug> Analyzer(const std::string& extra) {
    const std::string conf = R"({"dc":"dc_a","dc-pid":"WUHN","status_o":{"id":"sink"},"spp-url":")" + Base() +
                             R"(/plug/spp_a/do?mp=$mp$&timestamp=$timestamp$","skyplot-url":")" + Base() +
                             R"(/plug/sky_a/do?x=$x$&y=$y$&z=$z$&satids=$satids$&all=1&resptext=json")" +
                             (extra.empty() ? "" : "," + extra) + "}";
    EXPECT_EQ(Apply(R"({"id":"ana_a","type":"gnss.rtcm.analyzer","conf":)" + conf + "}"), "");
    return Find<gnsstools::ProjGNSSRTCMAnalyzerPlug>("ana_a");
  }
  // Looks the record up without creating it, so a non-null result after loading the analyser shows
  // that the analyser made it. Fields of the record are read under its own mu.
  DCNtripSvrPojoPtr Record() {
    auto dc = Find<gnsstools::PlgDCNtripSvr>("dc_a");
    return dc ? dc->GetNtripDC()->FindPojo("WUHN") : nullptr;
  }
  // A failed ASSERT in this helper leaves the helper and not the calling test.
  void Send(gnsstools::ProjGNSSRTCMAnalyzerPlug& a, const Bytes& b) {
    ASSERT_FALSE(a.DispatchData("", Any(), Any(utils::Bytes(b.begin(), b.end())), Any()));
  }
  // Reads the request counter from the status page. The 6 is the length of "req-n:", and stoi
  // stops at the first character that is no digit. -1 means the counter was not found.
  int SppRequests() {
    const std::string s = Call("GET", "/plug/spp_a/status").body;
    auto p = s.find("req-n:");
    return p == std::string::npos ? -1 : std::stoi(s.substr(p + 6));
  }

  testsupport::TempDir dir;
  std::string nav;
};

TEST_F(StationAnalyzer, FillsTheRecordFromSppThen1005) {
  // rtcm-posi 1 matters at the end of the test: by then SPP has given a position, and with the
  // value 0 a 1005 would be ignored for a record whose position is known.
  auto a = Analyzer(R"("rtcm-posi":1,"spp-min-interval-sec":10)");
  ASSERT_TRUE(a);
  auto rec = Record();
  ASSERT_TRUE(rec) << "the record is made in the data centre";
  // observations without 1005: two MSM frames make one SPP request
  Send(*a, EpochFrames(NowTowMs(), {3, 7}));
  Send(*a, EpochFrames(NowTowMs(1), {3, 7}));
  // The answer arrives through a request and a program run, so the record is polled under its
  // lock. On a timeout the analyser's last SPP hint explains what happened.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lk(rec->mu);
    return rec->x != 0;
  })) << a->LastSppHint();
  {
    std::lock_guard lk(rec->mu);
    EXPECT_DOUBLE_EQ(rec->x, -2148744.123);
    EXPECT_DOUBLE_EQ(rec->z, 4044655.789);
    EXPECT_EQ(rec->posi_lvl, 0) << "an estimate keeps the level";
    EXPECT_FALSE(rec->snr.empty());
  }
  ASSERT_TRUE(WaitFor([] { return !StatusMsgs("spp").empty(); }));
  ASSERT_EQ(StatusMsgs("spp").size(), 1u);
  EXPECT_EQ(StatusMsgs("spp")[0].StringByName("id", ""), "WUHN");
  // exactly the two frames went to the program: two epochs in its file
  const auto args = Lines(nav + ".args");
  // Guards args[3] below, which is the path of the observation file handed to the program.
  ASSERT_GT(args.size(), 3u);
  int epochs = 0;
  // In RINEX 3 an epoch starts with a line opening with '>', so counting these lines counts the
  // epochs.
  for (const auto& l : Lines(args[3])) epochs += !l.empty() && l[0] == '>';
  EXPECT_EQ(epochs, 2);
  // with a position the next epoch asks for the sky plot
  Send(*a, EpochFrames(NowTowMs(2), {3, 7}, {1}));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lk(rec->mu);
    return !rec->sky.empty();
  })) << a->LastSkyPlotResult();
  {
    std::lock_guard lk(rec->mu);
    // The last column tells whether the satellite was in the epoch just sent: C01 and G07 were and
    // get 1, while G01 comes from the program alone and gets 0. G07 stays in the text in spite of
    // its negative value.
    EXPECT_NE(rec->sky.find("C01 12.5 45.0 1\n"), std::string::npos) << rec->sky;
    EXPECT_NE(rec->sky.find("G07 -5.0 10.0 1\n"), std::string::npos) << rec->sky;
    EXPECT_NE(rec->sky.find("G01 30.5 120.0 0\n"), std::string::npos) << rec->sky;
  }
  EXPECT_TRUE(WaitFor([] { return !StatusMsgs("skyplot").empty(); }));
  // the station's own 1005 wins: level 1, rounded position
  Send(*a, Frame1005(-2148744.0000049, 4426641.5, 4044655.25));
  {
    // No wait is needed here, unlike for SPP: the 1005 has been applied by the time Send returns.
    std::lock_guard lk(rec->mu);
    EXPECT_EQ(rec->posi_lvl, 1);
    // The 0.0000049 m at the end is far below the 0.0001 m step of a 1005 coordinate and is lost.
    EXPECT_DOUBLE_EQ(rec->x, -2148744.0);
    EXPECT_DOUBLE_EQ(rec->y, 4426641.5);
    EXPECT_FALSE(rec->last_posi_1005_t.IsZero());
  }
  auto posi = StatusMsgs("posi-1005");
  ASSERT_EQ(posi.size(), 1u);
  // The latitude follows from the position: the distance from the axis is about 4920600 m,
  // atan(4044655 / 4920600) is about 39.4 degrees, and the flattening of the earth adds about 0.2.
  EXPECT_NEAR(posi[0].AsFloat64("lat", 0), 39.6, 0.5) << posi[0].AsJSONBytesEx(false, false);
  // and MSM frames never start the SPP path again
  const int n = SppRequests();
  Send(*a, EpochFrames(NowTowMs(3), {3, 7}));
  Send(*a, EpochFrames(NowTowMs(4), {3, 7}));
  // A request that must not happen cannot be waited for, so the test gives it 300 ms to show up
  // and then compares the counter with the value taken before the frames.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(SppRequests(), n);
  EXPECT_NE(Call("GET", "/plug/ana_a/status?type=99").body.find("pojo-xyz:-2148744.0000 4426641.5000 4044655.2500"),
            std::string::npos);
  EXPECT_EQ(Call("GET", "/plug/ana_a/status?type=1").body, "");
}

// Waits for the hint, which says "SPP calculation finished", and not for the record, because the
// record is meant to stay as it was. Without that wait the checks would pass before any answer had
// come.
TEST_F(StationAnalyzer, ASppAnswerWithAZeroChangesNothing) {
  WriteText(nav, "zeroy\n");
  auto a = Analyzer("");
  ASSERT_TRUE(a);
  Send(*a, EpochFrames(NowTowMs(), {3}));
  Send(*a, EpochFrames(NowTowMs(1), {3}));
  ASSERT_TRUE(WaitFor([&] { return a->LastSppHint().find("SPP计算完成") != std::string::npos; })) << a->LastSppHint();
  auto rec = Record();
  std::lock_guard lk(rec->mu);
  EXPECT_EQ(rec->x, 0);
  EXPECT_TRUE(StatusMsgs("spp").empty());
}

// Every case turns SPP off, so nothing but the 1005 frames can move the position. wantPosi counts
// the status messages separately from the position: in the first two cases the frame is reported
// although the record keeps its values. In the last case the first frame sets x to 1 and level 1,
// and the second falls within the 10 s interval and is dropped.
TEST_F(StationAnalyzer, PositionRulesOf1005) {
  struct Case {
    const char* name;
    std::string extra;
    int startLvl;
    double startX;
    std::vector<std::array<double, 3>> frames;
    int wantLvl;
    double wantX;
    size_t wantPosi;
  } cases[] = {
      {"a level above 1 keeps its position", R"("spp-url":"","rtcm-posi":1)", 2, 100, {{-2148744, 4426641, 4044655}}, 2, 100, 1},
      {"x 0 never replaces", R"("spp-url":"","rtcm-posi":1)", 0, 0, {{0, 4426641, 4044655}}, 0, 0, 1},
      {"rtcm-posi 0 with a known position ignores 1005", R"("spp-url":"")", 0, 5, {{1, 2, 3}, {4, 5, 6}}, 0, 5, 0},
      {"rtcm-posi 1: once per interval", R"("spp-url":"","rtcm-posi":1,"rtcm-posi-min-interval-sec":10)", 0, 5,
       {{1, 2, 3}, {4, 5, 6}}, 1, 1, 1},
  };
  for (const auto& c : cases) {
    // The old analyser is released before the sink and the data centre are cleared, so it cannot
    // add to the next case.
    Release("ana_a");
    {
      std::lock_guard lk(convtest::Sink()->mu);
      convtest::Sink()->others.clear();
    }
    auto dc = Find<gnsstools::PlgDCNtripSvr>("dc_a");
    dc->GetNtripDC()->Clear();
    // The record is made and preset before the analyser is loaded, so the analyser finds it under
    // "WUHN" and starts from the level and position of the case.
    auto rec = dc->GetNtripDC()->CheckGetPojo("WUHN");
    {
      std::lock_guard lk(rec->mu);
      rec->posi_lvl = c.startLvl;
      rec->x = rec->y = rec->z = c.startX;
    }
    auto a = Analyzer(c.extra);
    ASSERT_TRUE(a) << c.name;
    for (const auto& f : c.frames) Send(*a, Frame1005(f[0], f[1], f[2]));
    std::lock_guard lk(rec->mu);
    EXPECT_EQ(rec->posi_lvl, c.wantLvl) << c.name;
    EXPECT_EQ(rec->x, c.wantX) << c.name;
    EXPECT_EQ(StatusMsgs("posi-1005").size(), c.wantPosi) << c.name;
  }
}

// Two numbers in "dc-xyz" give a warning and a zero position. Three numbers with a zero x give the
// warning too, yet the values are kept. The text searched for means "parsing abnormal".
TEST_F(StationAnalyzer, ConfigurationTexts) {
  struct Case {
    const char* conf;
    bool warns;
    std::array<double, 3> fallback;
  } cases[] = {
      {R"("dc-xyz":"-2148744.1 4426641.2")", true, {0, 0, 0}},
      {R"("dc-xyz":"0 4426641.2 4044655.9")", true, {0, 4426641.2, 4044655.9}},
      {R"("dc-xyz":"-2148744.1 4426641.2 4044655.9")", false, {-2148744.1, 4426641.2, 4044655.9}},
  };
  for (const auto& c : cases) {
    Release("ana_a");
    // no data centre: the fallback position counts
    ASSERT_EQ(Apply(std::string(R"({"id":"ana_a","type":"gnss.rtcm.analyzer","conf":{"dc":"nodc","dc-pid":"X",)") +
                    c.conf + "}}"),
              "");
    auto a = Find<gnsstools::ProjGNSSRTCMAnalyzerPlug>("ana_a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->ConfWarning().find("解析异常") != std::string::npos, c.warns) << c.conf;
    const gis::Xyz p = a->GetDCXyz();
    EXPECT_EQ(p.X, c.fallback[0]) << c.conf;
    EXPECT_EQ(p.Y, c.fallback[1]) << c.conf;
  }
  // without a record a 1005 fills an empty fallback
  Release("ana_a");
  // With no "dc-xyz" and a data centre id that does not exist, the analyser has neither a fallback
  // nor a record, so the 1005 is the sole source of the position.
  ASSERT_EQ(Apply(R"({"id":"ana_a","type":"gnss.rtcm.analyzer","conf":{"dc":"nodc","dc-pid":"X"}})"), "");
  auto a = Find<gnsstools::ProjGNSSRTCMAnalyzerPlug>("ana_a");
  Send(*a, Frame1005(-2148744.0, 4426641.0, 4044655.0));
  EXPECT_EQ(a->GetDCXyz().X, -2148744.0);
  EXPECT_FALSE(a->Pojo());
  // a present interval of 3 s is raised to 10 s
  ASSERT_EQ(Apply(R"({"id":"ana_a","type":"gnss.rtcm.analyzer","conf":{"skyplot-min-interval-sec":3}})"), "");
  // There is no Release before this load, and the check goes through the pointer found earlier:
  // the test counts on the same object being configured anew.
  EXPECT_EQ(a->SkyPlotIntervalSecs(), 10);
}

// One BeiDou satellite in the epoch is too few and gets the epoch saved, two are enough. "dc" is
// empty, so "dc-xyz" supplies the position that the sky plot needs.
TEST_F(StationAnalyzer, WarningEpochsOfFewBeidouSatellites) {
  struct Case {
    std::vector<uint8_t> bds;
    bool saved;
  } cases[] = {{{1}, true}, {{1, 2}, false}};
  for (const auto& c : cases) {
    Release("ana_a");
    // Each case has its own folder (warn1, warn2), so a file saved by the first cannot be found by
    // the second.
    const std::string wdir = dir.str() + "/warn" + std::to_string(c.bds.size());
    auto a = Analyzer(R"("spp-url":"","dc-xyz":"-2148744.1 4426641.2 4044655.9","dc":"","warningFileDir":")" + wdir + "\"");
    ASSERT_TRUE(a);
    Send(*a, EpochFrames(NowTowMs(), {3}, c.bds));
    // The sky-plot result marks the end of the work on the epoch; looking for files earlier could
    // miss one.
    ASSERT_TRUE(WaitFor([&] { return !a->LastSkyPlotResult().empty(); })) << c.bds.size();
    bool found = false;
    // The folder may be absent when nothing was saved, and iterating over a missing path would
    // throw.
    if (fs::exists(wdir))
      for (auto& e : fs::recursive_directory_iterator(wdir)) found |= e.path().extension() == ".epoch";
    EXPECT_EQ(found, c.saved) << c.bds.size();
    // The text searched for means "too few".
    EXPECT_EQ(a->LastSkyPlotWarning().find("太少") != std::string::npos, c.saved);
  }
}

// Runs the exchange controller without any program. It publishes a request on the hub channel
// "req", the subscribed Calc answers on "resp", and the waiting HTTP call returns that answer.
class SkyPlotV2 : public ::testing::Test {
 protected:
  // the outside computation: answers every request once or twice. It lives
  // apart from the fixture: the hub delivers on the plug-in's worker, and
  // unsubscribing does not wait for a delivery already begun (the second
  // answer of a test's last request still goes out after TearDown)
  struct Calc {
    // Answers per request: 0 makes the request time out, 1 gives a plain reply, and 2 adds a
    // second, different answer.
    std::atomic<int> answers{2};
    std::mutex mu;
    std::vector<std::string> reqs;
    Any hub;
  };
  void SetUp() override {
    ASSERT_FALSE(Base().empty());
    ASSERT_EQ(Apply(R"({"id":"hub_a","type":"core.subscriber.sync","conf":{}})"), "");
    // Set before subscribing, because the callback sends its answers through this handle.
    calc->hub = plgbase::FindPluginByID("hub_a");
    center = calc->hub.Probe<utils::IGetSubscriber>()->GetSubscriber();
    center->SubscribeChannel("req", Any(std::string("calc")),
                             [c = calc](const Any&, const std::string&, const Any&, const Any& data, const Any&, bool&) {
                               const std::string* t = data.Get<std::string>();
                               const int answers = c->answers.load();
                               if (!t || answers == 0) return true;
                               {
                                 // The lock covers the push alone and is released before the
                                 // answers go out, so sending never runs with mu held.
                                 std::lock_guard lk(c->mu);
                                 c->reqs.push_back(*t);
                               }
                               auto* dispatch = c->hub.Probe<plgbase::IDispatchData>();
                               // The request starts with its id up to the first ';'. The answer
                               // repeats it in front, which is how it can be matched to the
                               // waiting request.
                               const std::string id = t->substr(0, t->find(';'));
                               (void)dispatch->DispatchData("resp", Any(), Any(id + ";G01  -5 1\nC01 10 20\n"), Any());
                               if (answers > 1) (void)dispatch->DispatchData("resp", Any(), Any(id + ";C01 11 20\n"), Any());
                               return true;
                             });
    ASSERT_EQ(Apply(R"({"id":"skyv2","type":"gnss.skyplot.http.contrller.v2","conf":{"sky-ex.id":"hub_a",)"
                    R"("sky-ex.req-channel":"req","sky-ex.resp-channel":"resp","sky-ex.eph-channel":"eph"}})"),
              "");
    plug = Find<gnsstools::PlgGnssSkyPlotControllerV2>("skyv2");
    ASSERT_TRUE(plug);
    // Short times keep the timeout test quick: a call gives up after 400 ms, while its open
    // request may live for 2 s.
    plug->WaitResp = utils::kMillisecond * 400;
    plug->ExpireOpen = utils::kSecond * 2;
  }
  void TearDown() override {
    // the stand-in holds the hub: dropping its subscription lets both go
    if (center) center->UnsubscribeChannel("req", Any(std::string("calc")));
    Release("skyv2");
    Release("hub_a");
  }
  std::vector<std::string> Reqs() {
    std::lock_guard lk(calc->mu);
    return calc->reqs;
  }
  std::shared_ptr<Calc> calc = std::make_shared<Calc>();
  std::shared_ptr<utils::SubscribeCenter> center;
  std::shared_ptr<gnsstools::PlgGnssSkyPlotControllerV2> plug;
};

// The first answer lists G01 with -5 and C01 with 10 20. G01 is dropped for its negative value,
// and C01 gets a trailing 1 because all=1 is set and satids names it. The last call of the test
// leaves out all and resp, so it returns the bare line without the flag.
TEST_F(SkyPlotV2, TheFirstAnswerIsTheReply) {
  auto r = Call("GET", "/plug/skyv2/do?x=-2148744.1&y=4426641.2&z=4044655.9&all=1&satids=C01&resp=json");
  auto v = JsonOf(r.body);
  EXPECT_EQ(v.AsInt64("code", -1), 0) << r.body;
  EXPECT_EQ(v.StringByName("data", ""), "C01 10 20 1\n") << "negative first values dropped";
  const auto reqs = Reqs();
  ASSERT_EQ(reqs.size(), 1u);
  // The first 24 characters are the request id, which differs each time. After it come the
  // coordinates with six decimals.
  EXPECT_EQ(reqs[0].substr(24), ";-2148744.100000,4426641.200000,4044655.900000");
  EXPECT_EQ(plug->OpenRequests(), 0);
  // the reply went out on the first answer; the second, which differs, may still be on its way
  auto diffs = [&] {
    int n = 0;
    plug->WarnList().Range([&](const std::vector<std::string>& e) {
      // The text means "does not agree with the previous data". The second answer has 11 where the
      // first had 10, so exactly one such warning is due. Returning true keeps Range going through
      // the list.
      n += e[0].find("与前一次数据不一致") != std::string::npos;
      return true;
    });
    return n;
  };
  EXPECT_TRUE(WaitFor([&] { return diffs() == 1; }, 5000)) << diffs();
  EXPECT_EQ(Call("GET", "/plug/skyv2/do?satids=C01&x=1&y=2&z=3").body, "C01 10 20\n");
}

// the hub outlives the plug-in: each release and new load leaves it with
// one answer subscription, not one more
TEST_F(SkyPlotV2, ReleaseTakesItsAnswerSubscriptionFromTheHub) {
  EXPECT_EQ(center->ChannelSubscribeCount("resp"), 1);
  // Three rounds would show a subscription left behind as a growing count; the 0 after each
  // release and the 1 after each load rule that out.
  for (int i = 0; i < 3; ++i) {
    Release("skyv2");
    EXPECT_EQ(center->ChannelSubscribeCount("resp"), 0) << i;
    ASSERT_EQ(Apply(R"({"id":"skyv2","type":"gnss.skyplot.http.contrller.v2","conf":{"sky-ex.id":"hub_a",)"
                    R"("sky-ex.req-channel":"req","sky-ex.resp-channel":"resp"}})"),
              "");
    EXPECT_EQ(center->ChannelSubscribeCount("resp"), 1) << i;
  }
  // and the plug-in loaded last is answered
  calc->answers = 1;
  // With one answer per request, a reply shows that the newest load is the one subscribed and not
  // an earlier one.
  auto r = Call("GET", "/plug/skyv2/do?x=-2148744.1&y=4426641.2&z=4044655.9&satids=C01&resp=json");
  EXPECT_EQ(JsonOf(r.body).StringByName("data", ""), "C01 10 20\n") << r.body;
}

// Both reply forms carry status 503, the plain one as text and the JSON one in "msg". The
// timed-out requests stay open until their 2 s are over, so the count is at least 1 at first and
// falls to 0 later.
TEST_F(SkyPlotV2, NoAnswerTimesOut) {
  calc->answers = 0;
  auto r = Call("GET", "/plug/skyv2/do?x=1&y=2&z=3");
  EXPECT_EQ(r.status, 503);
  EXPECT_NE(r.body.find("wait timeout!"), std::string::npos);
  r = Call("GET", "/plug/skyv2/do?x=1&y=2&z=3&resp=json");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(JsonOf(r.body).StringByName("msg", ""), "wait timeout!!!");
  EXPECT_GE(plug->OpenRequests(), 1);
  EXPECT_TRUE(WaitFor([&] { return plug->OpenRequests() == 0; }, 6000)) << "open requests expire";
  // An x of 0 counts as no position: the message means "position not specified", and it comes as
  // JSON even without resp=json.
  EXPECT_EQ(JsonOf(Call("GET", "/plug/skyv2/do?x=0&y=2&z=3").body).StringByName("msg", ""), "未指定位置");
}

}  // namespace
