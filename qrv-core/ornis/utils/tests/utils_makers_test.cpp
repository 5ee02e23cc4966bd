#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "MyProj/PrjHttpClt/tests/local_peer.h"
#include "ornis/utils/PlgUtilMakers.h"
#include "ornis/utils/ProjExTriggerPlugMaker.h"
#include "ornis/utils/UtilsItems.h"
#include "plg/plgbase/PlgStartup.h"
#include "utils/FactoryVars.h"
#include "utils/SubscribeCenter.h"
#include "utils_fixture.h"
#include "remove_tree.h"

namespace utilstest {
namespace {

using wrapper::SuperValue;

// A peer whose reply the test sets; an empty reply answers 503.
struct Stub {
  std::mutex mu;
  std::string body;
  testpeer::LocalPeer peer{[this](whttp::ResponseWriter& w, whttp::Request&) {
    std::string b;
    {
      std::lock_guard lk(mu);
      b = body;
    }
    if (b.empty()) {
      w.WriteHeader(503);
      return;
    }
    w.Hdr().Set("Content-Type", "application/json");
    w.Write(b);
  }};
  void Set(std::string b) {
    std::lock_guard lk(mu);
    body = std::move(b);
  }
};

template <class T>
T* plug(const std::string& id) {
  return plgbase::FindPluginByID(id).Probe<T>();
}

std::string compact(const std::string& text) {
  SuperValue v = J(text);
  return v.HasNode() ? v.AsJSONBytesEx(false, false) : "<not json: " + text + ">";
}

TEST(RowTemplate, FillsFieldsAndKeepsThemInsideTheirPlace) {
  struct Case {
    const char* name;
    const char* templ;
    const char* row;
    int ver;
    bool quoted;
    const char* want;  // compact JSON of the filled text
  };
  const Case cases[] = {
      {"text in string", R"({"id":"m-$$id$$"})", R"({"id":"a"})", 0, true, R"({"id":"m-a"})"},
      {"number outside string", R"({"n":$$n$$})", R"({"n":5})", 0, true, R"({"n":5})"},
      {"quoted form takes an object", R"({"c":"$$[c]$$"})", R"({"c":{"x":1}})", 0, true, R"({"c":{"x":1}})"},
      {"quoted form of an empty field", R"({"c":"$$[c]$$"})", R"({"c":""})", 0, true, R"({"c":{}})"},
      {"quoted form of a JSON text column", R"({"c":"$$[c]$$"})", R"({"c":"{\"x\":[1,2]}"})", 0, true,
       R"({"c":{"x":[1,2]}})"},
      {"version 1 names in brackets", R"({"id":"[id]","p":[p],"l":[1]})", R"({"id":"a","p":3})", 1, false,
       R"({"id":"a","p":3,"l":[1]})"},
      {"a quote in a value stays in its string", R"({"id":"$$id$$","type":"test.rec"})",
       R"({"id":"a\",\"type\":\"evil"})", 0, true, R"({"id":"a\",\"type\":\"evil","type":"test.rec"})"},
      {"a member list outside a string becomes a text", R"({"n":$$n$$,"type":"test.rec"})",
       R"({"n":"1,\"type\":\"evil\""})", 0, true, R"({"n":"1,\"type\":\"evil\"","type":"test.rec"})"},
      {"an escaped quote does not end the string", R"({"a":"x\"$$id$$"})", R"({"id":"q\"z"})", 0, true,
       R"({"a":"x\"q\"z"})"},
      {"version 1 in a string escapes", R"({"a":"[v]"})", R"({"v":"b\\c"})", 1, false, R"({"a":"b\\c"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact(utilsplg::FillRowTemplate(c.templ, J(c.row), c.ver, c.quoted)), compact(c.want)) << c.name;
  }
  // without the quoted form the marker stays as it is
  EXPECT_EQ(utilsplg::FillRowTemplate(R"({"c":"$$[c]$$"})", J(R"({"c":{"x":1}})"), 0, false), R"({"c":"$$[c]$$"})");
}

TEST(RowTemplate, PlainIdsOnly) {
  for (const char* good : {"a", "caster-2101", "vrs.site_01", "a:b"}) EXPECT_TRUE(utilsplg::IsSafePlugID(good)) << good;
  for (const char* bad : {"", "../x", "a/b", "a\\b", "..", "x..y", "a\nb"})
    EXPECT_FALSE(utilsplg::IsSafePlugID(bad)) << bad;
}

TEST(MixedMaker, CreatesUpdatesAndClosesAsRowsComeAndGo) {
  Stub src;
  src.Set(R"({"list":[{"id":"mx-a","v":1},{"id":"mx-b","v":1}]})");
  ASSERT_FALSE(Apply(R"({"id":"mk1","type":"utils.plug.maker.mix","conf":{"url":")" + src.peer.Url("/rows") +
                     R"(","load-delay-secs":0,"allow-types":"test.rec",)"
                     R"("conf_templ":"{\"id\":\"$$id$$\",\"type\":\"test.rec\",\"conf\":{\"v\":$$v$$}}"}})")
                   .err);
  auto* mk = plug<utilsplg::DbPlglMakerMix>("mk1");
  ASSERT_NE(mk, nullptr);
  EXPECT_EQ(Rec("mx-a").confs, 1);
  EXPECT_EQ(Rec("mx-b").confs, 1);
  EXPECT_EQ(mk->LastCounts().loaded, 2);

  // b changes, a vanishes, c comes
  src.Set(R"([{"id":"mx-b","v":2},{"id":"mx-c","v":1}])");
  mk->Run();
  EXPECT_TRUE(Rec("mx-a").released);
  EXPECT_FALSE(plgbase::FindPluginByID("mx-a").Obj());
  EXPECT_EQ(Rec("mx-b").confs, 2);
  EXPECT_EQ(Rec("mx-b").lastConf, R"({"v":2})");
  EXPECT_EQ(Rec("mx-c").confs, 1);
  auto c = mk->LastCounts();
  EXPECT_EQ(c.valid, 2);
  EXPECT_EQ(c.loaded, 2);
  EXPECT_EQ(c.closed, 1);

  // the same rows again apply nothing
  mk->Run();
  EXPECT_EQ(mk->LastCounts().loaded, 0);
  EXPECT_EQ(Rec("mx-b").confs, 2);

  // a failing source closes nothing
  src.Set("");
  mk->Run();
  EXPECT_TRUE(plgbase::FindPluginByID("mx-b").Obj());
  EXPECT_TRUE(plgbase::FindPluginByID("mx-c").Obj());

  // a listed id comes back anew; an empty list then closes everything this maker made
  src.Set(R"([{"id":"mx-a","v":1},{"id":"mx-b","v":2},{"id":"mx-c","v":1}])");
  mk->Run();
  EXPECT_TRUE(plgbase::FindPluginByID("mx-a").Obj());
  src.Set("[]");
  mk->Run();
  EXPECT_EQ(mk->LastCounts().closed, 3);
  for (const char* id : {"mx-a", "mx-b", "mx-c"}) EXPECT_FALSE(plgbase::FindPluginByID(id).Obj()) << id;
}

TEST(MixedMaker, RefusesTypesOffTheListAndIdsFromOutside) {
  ASSERT_FALSE(Apply(R"({"id":"mk2","type":"utils.plug.maker.mix","conf":{"allow-types":["test.rec"]}})").err);
  auto* mk = plug<utilsplg::DbPlglMakerMix>("mk2");
  ASSERT_NE(mk, nullptr);
  // rows are whole items when there is no template
  mk->ReloadList(
      J(R"([{"id":"mr-ok","type":"test.rec"},{"id":"mr-other","type":"test.other"},)"
        R"({"id":"../mr-x","type":"test.rec"},{"id":"mr-none","type":"NONE"},{"id":"","type":"test.rec"}])"));
  EXPECT_TRUE(plgbase::FindPluginByID("mr-ok").Obj());
  EXPECT_FALSE(plgbase::FindPluginByID("mr-other").Obj());
  EXPECT_FALSE(plgbase::FindPluginByID("../mr-x").Obj());
  EXPECT_EQ(mk->LastCounts().refused, 3);
  EXPECT_EQ(mk->LastCounts().valid, 4);  // the row without an id is skipped

  // an allowed type may not replace a plug-in of another kind
  ASSERT_FALSE(Apply(R"({"id":"mr-keep","type":"test.other"})").err);
  mk->ReloadList(J(R"([{"id":"mr-ok","type":"test.rec"},{"id":"mr-keep","type":"test.rec"}])"));
  EXPECT_EQ(plgbase::PluginTypeByID("mr-keep"), "test.other");

  // a maker without an allow-list makes nothing
  ASSERT_FALSE(Apply(R"({"id":"mk3","type":"utils.plug.maker.mix","conf":{}})").err);
  plug<utilsplg::DbPlglMakerMix>("mk3")->ReloadList(J(R"([{"id":"mr-3","type":"test.rec"}])"));
  EXPECT_FALSE(plgbase::FindPluginByID("mr-3").Obj());
}

TEST(MixedMaker, ReadsAFileWithVersion1AndASourcePlugin) {
  const std::string dir = std::filesystem::temp_directory_path() / ("utils_mk_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/rows.json") << R"({"list":[{"id":"mf-1","port":2101},{"id":"mf-2","port":2102}]})";
  utils::FactoryVars().Store(utils::Any("h25-rec-type"), utils::Any(std::string("test.rec")));
  ASSERT_FALSE(Apply(R"({"id":"mk4","type":"utils.plug.maker.mix","conf":{"filename-json":")" + dir +
                     R"(/rows.json","templ-parse-ver":1,"load-delay-secs":0,"allow-types":"test.rec",)"
                     R"("conf_templ":"{\"id\":\"[id]\",\"type\":\"$$h25-rec-type$$\",\"conf\":{\"port\":[port]}}"}})")
                   .err);
  EXPECT_EQ(Rec("mf-2").lastConf, R"({"port":2102})");

  // a source plug-in wins while it is found; when it refuses nothing changes
  ASSERT_FALSE(Apply(R"({"id":"mk4src","type":"test.src"})").err);
  SetSource(R"([{"id":"mf-1","port":1}])", "");
  ASSERT_FALSE(
      Apply(R"({"id":"mk4","type":"utils.plug.maker.mix","conf":{"srcPlg":{"id":"mk4src"},"templ-parse-ver":1}})").err);
  auto* mk = plug<utilsplg::DbPlglMakerMix>("mk4");
  mk->Run();
  EXPECT_EQ(Rec("mf-1").lastConf, R"({"port":1})");
  EXPECT_FALSE(plgbase::FindPluginByID("mf-2").Obj());
  SetSource("[]", "", false);
  mk->Run();
  EXPECT_TRUE(plgbase::FindPluginByID("mf-1").Obj());
  // without the source plug-in the file is read again
  ASSERT_FALSE(Apply(R"({"id":"mk4src","type":"NONE"})").err);
  mk->Run();
  EXPECT_TRUE(plgbase::FindPluginByID("mf-2").Obj());
  testsupport::RemoveTree(dir);
}

TEST(MixedMaker, RunsOnItsTimerAfterADelayAndOnTheReloadEvent) {
  Stub src;
  src.Set(R"([{"id":"mt-a","type":"test.rec"}])");
  // the first run waits for the load delay, not for the period
  ASSERT_FALSE(Apply(R"({"id":"mkt","type":"utils.plug.maker.mix","conf":{"url":")" + src.peer.Url("/t") +
                     R"(","load-delay-secs":1,"interval":0,"allow-types":"test.rec"}})")
                   .err);
  EXPECT_FALSE(plgbase::FindPluginByID("mt-a").Obj());
  ASSERT_TRUE(testpeer::WaitFor([] { return plgbase::FindPluginByID("mt-a").Obj() != nullptr; }));
  // a period of one second picks up a change by itself
  src.Set(R"([{"id":"mt-b","type":"test.rec"}])");
  ASSERT_FALSE(Apply(R"({"id":"mkt","type":"utils.plug.maker.mix","conf":{"interval":1}})").err);
  ASSERT_TRUE(testpeer::WaitFor([] { return Rec("mt-a").released && Rec("mt-b").confs == 1; }));
  // stopped, only the control API's reload event runs it
  ASSERT_FALSE(Apply(R"({"id":"mkt","type":"utils.plug.maker.mix","conf":{"interval":0}})").err);
  src.Set(R"([{"id":"mt-c","type":"test.rec"}])");
  utils::DefaultSubscribeCenter()->DispatchData(plgbase::kReloadTopic, utils::Any(), utils::Any("reload"),
                                                utils::Any());
  ASSERT_TRUE(testpeer::WaitFor([] { return Rec("mt-c").confs == 1; }));
  // after release nothing runs and what it made stays
  ASSERT_FALSE(Apply(R"({"id":"mkt","type":"NONE"})").err);
  src.Set("[]");
  utils::DefaultSubscribeCenter()->DispatchData(plgbase::kReloadTopic, utils::Any(), utils::Any("reload"),
                                                utils::Any());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(plgbase::FindPluginByID("mt-c").Obj());
}

TEST(UrlMaker, AppliesEveryItemOnEveryRunAndKeepsVanishedOnes) {
  Stub src;
  src.Set(R"([{"id":"um-a"},{"id":"um-b"},{"id":"um-bad/x"}])");
  ASSERT_FALSE(Apply(R"({"id":"um","type":"utils.plug.maker","conf":{"url":")" + src.peer.Url("/u") +
                     R"(","interval":3,"allow-types":"test.rec",)"
                     R"("conf_templ":"{\"id\":\"$$id$$\",\"type\":\"test.rec\"}"}})")
                   .err);
  auto* mk = plug<utilsplg::PlgUtilMaker>("um");
  ASSERT_NE(mk, nullptr);
  EXPECT_EQ(mk->Interval(), utils::kSecond * 60);  // 3 s is below the floor
  ASSERT_TRUE(testpeer::WaitFor([] { return Rec("um-b").confs >= 1; }));
  mk->Run();
  src.Set(R"([{"id":"um-a"}])");
  mk->Run();
  EXPECT_GE(Rec("um-a").confs, 3);
  EXPECT_TRUE(plgbase::FindPluginByID("um-b").Obj());
  EXPECT_FALSE(plgbase::FindPluginByID("um-bad/x").Obj());
}

TEST(TriggerMaker, OnePlugInPerNewId) {
  ASSERT_FALSE(Apply(R"({"id":"tg-src","type":"test.src"})").err);
  ASSERT_FALSE(
      Apply(
          R"({"id":"tg","type":"ex.trigger.plug.maker","conf":{"monitor-plug-id":"tg-missing",)"
          R"("allow-types":"test.rec","conf_templ":"{\"id\":\"tg-$$id$$\",\"type\":\"test.rec\",\"conf\":{\"m\":\"$$id$$\"}}"}})")
          .err);
  auto* tg = plug<utilsplg::ProjExTriggerPlugMaker>("tg");
  ASSERT_NE(tg, nullptr);
  tg->Check();
  EXPECT_NE(tg->LastInfo().find("找不到"), std::string::npos) << tg->LastInfo();

  ASSERT_FALSE(Apply(R"({"id":"tg","type":"ex.trigger.plug.maker","conf":{"monitor-plug-id":"tg-src"}})").err);
  SetSource("[]", "A,B");
  tg->Check();
  SetSource("[]", "A,B,C");
  tg->Check();
  EXPECT_EQ(Rec("tg-A").confs, 1);
  EXPECT_EQ(Rec("tg-C").confs, 1);
  EXPECT_EQ(Rec("tg-C").lastConf, R"({"m":"C"})");
  EXPECT_NE(tg->LastInfo().find("A,B,C"), std::string::npos);

  // ids from outside: empty, path-like ones and ones outside the id alphabet (a quote) are skipped and
  // counted, once each
  SetSource("[]", "A,,../x,D\"x");
  tg->Check();
  tg->Check();
  EXPECT_EQ(tg->BadIdCount(), 3);
  EXPECT_FALSE(plgbase::FindPluginByID("tg-../x").Obj());
  EXPECT_FALSE(plgbase::FindPluginByID("tg-D\"x").Obj());

  // a new template applies to every id again
  ASSERT_FALSE(Apply(R"({"id":"tg","type":"ex.trigger.plug.maker","conf":{)"
                     R"("conf_templ":"{\"id\":\"tg-$$id$$\",\"type\":\"test.rec\",\"conf\":{\"m2\":\"$$id$$\"}}"}})")
                   .err);
  SetSource("[]", "A,B,C");
  tg->Check();
  EXPECT_EQ(Rec("tg-A").confs, 2);
  EXPECT_EQ(Rec("tg-B").lastConf, R"({"m2":"B"})");
}

}  // namespace
}  // namespace utilstest
