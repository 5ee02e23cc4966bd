// The life of plug-in items: create, reconfigure in place, replace, release,
// lists, files, records and events.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "plg/plgbase/PlgLoader.h"
#include "plg/plgbase/PlgTexts.h"
#include "plg_fixture.h"
#include "test_services.h"

using namespace plgbase;
using plgtest::Parse;
using plgtest::Steps;

namespace {

// The registry, both lists, the debug flag and the journal are shared by the whole process, so
// each test starts by resetting them; otherwise counts and step lists would include what an
// earlier test left.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plgtest::RegisterTestTypes();
    DeferPlugs();
    PlgWarningList().Clear();
    PlgChangeList().Clear();
    SetPlgDebugFlag(false);
    // Comes after DeferPlugs because releasing leftover plug-ins writes steps of its own, which
    // would show up in the first list a test compares.
    Steps().Take();
  }
  void TearDown() override { DeferPlugs(); }
  static ApplyResult ApplyStr(const std::string& json) { return PlgCheckReloadFromJSON(Parse(json)); }
};

TEST_F(LoaderTest, SameTypeReconfiguresInPlaceAndNoneReleases) {
  plgtest::EventLog changed(kTopicChanged), released(kTopicRelease);
  auto r1 = ApplyStr(R"({"id":"a","type":"t.rec","conf":{"x":1}})");
  auto r2 = ApplyStr(R"({"id":"a","type":"t.rec","conf":{"x":2}})");
  ASSERT_FALSE(r1.err);
  ASSERT_FALSE(r2.err);
  // The same address twice, with one "create" and two "conf" steps below, shows that the second
  // item reached the living object.
  EXPECT_EQ(r1.obj.Obj(), r2.obj.Obj());
  EXPECT_EQ(Steps().Take(),
            (std::vector<std::string>{"create:a", "setid:a", "oncreate:a", "conf:a", "conf:a"}));
  EXPECT_EQ(changed.Ids(), (std::vector<std::string>{"a", "a"}));
  EXPECT_TRUE(released.Ids().empty());
  // The change list counts applications, not creations: one object, two records.
  EXPECT_EQ(PlgChangeList().Count(), 2);

  auto r3 = ApplyStr(R"({"id":"a","type":"NONE"})");
  EXPECT_FALSE(r3.err);
  EXPECT_TRUE(r3.obj.IsNone());
  EXPECT_EQ(Steps().Take(), (std::vector<std::string>{"release:a"}));
  EXPECT_EQ(released.Ids(), (std::vector<std::string>{"a"}));
  // The release event carries the released object as its sender, while the changed event of the
  // same removal, the third one here, carries none.
  EXPECT_EQ(released.Senders()[0].Obj(), r1.obj.Obj());
  ASSERT_EQ(changed.Ids().size(), 3u);
  EXPECT_TRUE(changed.Senders()[2].IsNone());
  EXPECT_TRUE(FindPluginByID("a").IsNone());
  // a removed id keeps nothing behind
  EXPECT_TRUE(utils::FindObjPojoByGroup(PlugsGroup(), "a") == nullptr);
  // r1.obj still holds the object after the registry has let it go, so its release flag can be
  // read.
  EXPECT_TRUE(r1.obj.Probe<IPlugin_IsRelease>()->IsRelease());
  // nor does an id whose plug-in could not be made
  EXPECT_TRUE(ApplyStr(R"({"id":"unmade","type":"no.such.type"})").err);
  EXPECT_TRUE(utils::FindObjPojoByGroup(PlugsGroup(), "unmade") == nullptr);
}

TEST_F(LoaderTest, AnotherTypeReleasesTheOldObjectAndCreatesTheNew) {
  plgtest::EventLog released(kTopicRelease);
  Any first = ApplyStr(R"({"id":"b","type":"t.close","conf":{}})").obj;
  // Drops the steps of the first item, so the list below begins with the change of type.
  Steps().Take();
  auto r = ApplyStr(R"({"id":"b","conf":{"type":"t.rec"}})");  // type from conf.type
  ASSERT_FALSE(r.err);
  // The old object is closed before the new one is created, so two objects never serve one id. The
  // new one has its id and has run OnCreate before it sees its configuration.
  EXPECT_EQ(Steps().Take(),
            (std::vector<std::string>{"close:b", "create:b", "setid:b", "oncreate:b", "conf:b"}));
  EXPECT_EQ(released.Ids(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(released.Senders()[0].Obj(), first.Obj());
  EXPECT_EQ(FindPluginByID("b").Obj(), r.obj.Obj());

  // no type at all releases like "NONE"
  EXPECT_FALSE(ApplyStr(R"({"id":"b"})").err);
  EXPECT_TRUE(FindPluginByID("b").IsNone());
}

TEST_F(LoaderTest, FailuresOfOneItem) {
  testsupport::TempCwd cwd;  // failures are dumped into log/ of the working folder
  struct Case {
    const char* name;
    const char* item;
    int code;
    std::string err;  // empty: no error
    bool record;
    bool warning;
  };
  // An item without an id is passed over with no error, record or warning. UnChangedErr counts as
  // success, with code 0 and no warning, yet leaves a record. A changedlst of 0 holds back the
  // record but not the warning. An exception from the creator, OnCreate or ReloadConf comes back
  // as a result with kCodeFailure and doesn't reach the caller, while a plain refusal gives 503.
  const Case cases[] = {
      {"no id", R"({"type":"t.rec","conf":{}})", 0, "", false, false},
      // a failure never has code 0
      {"unknown type", R"({"id":"x","type":"no.such","conf":{}})", 503, "[no.such] is not registed!", true, true},
      {"refused", R"({"id":"r","type":"t.rec","conf":{"fail":true}})", 503, "refused", true, true},
      {"unchanged", R"({"id":"u","type":"t.rec","conf":{"unchanged":true}})", 0, "", true, false},
      {"no record", R"({"id":"n","type":"t.rec","conf":{"fail":true},"changedlst":0})", 503, "refused", false, true},
      {"throwing create", R"({"id":"tc","type":"t.throwcreate"})", kCodeFailure, "create broke", true, true},
      {"throwing configure", R"({"id":"tf","type":"t.rec","conf":{"throw":true}})", kCodeFailure, "conf broke", true,
       true},
      {"throwing OnCreate", R"({"id":"throwoncreate","type":"t.rec","conf":{}})", kCodeFailure, "oncreate broke",
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both lists are emptied for each row because the counts below are compared with exactly 0 or
    // 1.
    PlgWarningList().Clear();
    PlgChangeList().Clear();
    auto r = ApplyStr(c.item);
    EXPECT_EQ(r.code, c.code);
    if (c.err.empty()) {
      EXPECT_FALSE(r.err) << r.err.Msg();
    } else {
      ASSERT_TRUE(r.err);
      // Looks for a part of the text because the loader may put its own words around the cause, as
      // in: plug-in "r" (type "t.rec") refused: refused.
      EXPECT_NE(r.err.Msg().find(c.err), std::string::npos) << r.err.Msg();
    }
    EXPECT_EQ(PlgChangeList().Count(), c.record ? 1 : 0);
    EXPECT_EQ(PlgWarningList().Count(), c.warning ? 1 : 0);
    if (c.record && !c.err.empty()) {
      auto [ok, rec] = PlgChangeList().PeekFirst();
      ASSERT_TRUE(ok);
      ASSERT_TRUE(rec.err);
      EXPECT_NE(rec.err.Msg().find(c.err), std::string::npos);
    }
  }
  // an item refused or failed at its first configuration is made nowhere
  for (const char* id : {"r", "n", "tf", "throwoncreate"}) {
    EXPECT_TRUE(FindPluginByID(id).IsNone()) << id;
    // Object, type and holder are looked up separately, since an id could vanish from one lookup
    // and linger in another.
    EXPECT_EQ(PluginTypeByID(id), "") << id;
    EXPECT_FALSE(utils::FindObjPojoByGroup(PlugsGroup(), id)) << id;
  }
  // a failed creation is tried again by the next item of the id
  auto again = ApplyStr(R"({"id":"x","type":"t.rec","conf":{}})");
  EXPECT_FALSE(again.err);
  EXPECT_FALSE(FindPluginByID("x").IsNone());
}

// A refused first configuration takes back what it made (released, as a
// removal does) and says which item it refuses; a running plug-in whose new
// settings are refused stays as it was.
TEST_F(LoaderTest, AnItemRefusedAtItsFirstSettingsIsMadeNowhere) {
  plgtest::EventLog changed(kTopicChanged), released(kTopicRelease);
  auto r = ApplyStr(R"({"id":"rq","type":"t.rec","conf":{"fail":true}})");
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.code, 503);
  EXPECT_EQ(r.err.Msg(), R"(plug-in "rq" (type "t.rec") refused: refused)");
  const auto steps = Steps().Take();
  // Searched for and not compared as a whole list, because the steps of creating and configuring
  // the plug-in come in the same journal.
  EXPECT_NE(std::find(steps.begin(), steps.end(), "release:rq"), steps.end());
  EXPECT_EQ(released.Ids(), (std::vector<std::string>{"rq"}));
  // Taking back a refused plug-in sends a release event but no changed event, whereas removing a
  // running one sends both.
  EXPECT_TRUE(changed.Ids().empty());
  EXPECT_TRUE(FindPluginByID("rq").IsNone());
  EXPECT_FALSE(utils::FindObjPojoByGroup(PlugsGroup(), "rq"));

  auto run = ApplyStr(R"({"id":"rk","type":"t.rec","conf":{}})");
  ASSERT_FALSE(run.err);
  auto again = ApplyStr(R"({"id":"rk","type":"t.rec","conf":{"fail":true}})");
  EXPECT_TRUE(again.err);
  // A refusal on reconfiguring leaves the same object registered and unreleased, unlike a refusal
  // at the first settings.
  EXPECT_EQ(FindPluginByID("rk").Obj(), run.obj.Obj());
  EXPECT_FALSE(run.obj.Probe<IPlugin_IsRelease>()->IsRelease());
}

// An id names routes, files and log lines: one alphabet, refused by name
// outside it, and nothing made.
TEST_F(LoaderTest, IdsOutsideTheirAlphabetAreRefused) {
  const std::string kZeroWidth = "a\u200Bb", kBadUtf8 = "a\xFF" "b";
  // Several of these sit right beside an accepted id below: 129 characters against 128, "-a"
  // against "caster-2101", and "a..b" against "vrs.site_01". So a hyphen may not lead, and dots
  // may not stand in a row.
  for (const std::string& id : {std::string(" "), std::string("."), std::string("a?b"), std::string("a%2Fb"),
                                std::string("/"), std::string("a b"), std::string("-a"), std::string("a#b"),
                                std::string("a\x01" "b"), kZeroWidth, kBadUtf8, std::string(129, 'x'),
                                std::string(".."), std::string("a..b")}) {
    SCOPED_TRACE(id);
    // The item is built with setters and not from JSON text, so control characters and broken
    // UTF-8 reach the id check without a parser stopping them first.
    auto r = PlgCheckReloadFromJSON(wrapper::NewSVObject().SetKeyString("id", id).SetKeyString("type", "t.rec"));
    EXPECT_EQ(r.code, kCodeRefused);
    ASSERT_TRUE(r.err);
    // The refused id is quoted in brackets, so the message tells which item was meant.
    EXPECT_NE(r.err.Msg().find("[" + id + "]"), std::string::npos) << r.err.Msg();
    EXPECT_TRUE(FindPluginByID(id).IsNone());
  }
  for (const std::string& id : {std::string("a"), std::string("caster-2101"), std::string("vrs.site_01"),
                                std::string("a:b"), std::string("u@h"), std::string("_x"), std::string(128, 'x')}) {
    SCOPED_TRACE(id);
    auto r = PlgCheckReloadFromJSON(wrapper::NewSVObject().SetKeyString("id", id).SetKeyString("type", "t.rec"));
    EXPECT_FALSE(r.err) << r.err.Msg();
    // These items have no conf at all, and the plug-in is still made.
    EXPECT_FALSE(FindPluginByID(id).IsNone());
    PlgCheckReloadFromJSON(wrapper::NewSVObject().SetKeyString("id", id).SetKeyString("type", "NONE"));
  }
}

TEST_F(LoaderTest, WarningTextMasksTheConfigurationUnlessDebugging) {
  ApplyStr(R"({"id":"w","type":"t.rec","conf":{"fail":true,"secret":"pw1"}})");
  auto [ok, text] = PlgWarningList().PeekFirst();
  ASSERT_TRUE(ok);
  EXPECT_NE(text.find("加载插件出现异常"), std::string::npos);
  // With the debug flag off, the configuration is replaced by asterisks, so the value of "secret"
  // doesn't get into the warning.
  EXPECT_NE(text.find("****"), std::string::npos);
  EXPECT_EQ(text.find("pw1"), std::string::npos);

  SetPlgDebugFlag(true);
  // PeekFirst gives the oldest entry, so without this the masked warning from above would be read
  // again.
  PlgWarningList().Clear();
  ApplyStr(R"({"id":"w","type":"t.rec","conf":{"fail":true,"secret":"pw1"}})");
  EXPECT_NE(PlgWarningList().PeekFirst().second.find("pw1"), std::string::npos);
}

TEST_F(LoaderTest, WarningListKeepsTheNewest1024) {
  // Ids run from f0 to f1024, one more than the list holds, so f0 is pushed out and f1 becomes the
  // oldest.
  for (int i = 0; i < 1025; ++i) ApplyStr(R"({"id":"f)" + std::to_string(i) + R"(","type":"no.such"})");
  EXPECT_EQ(PlgWarningList().Count(), 1024);
  // The quotes are part of the search, since a bare f1 would also match f10 or f1000.
  EXPECT_NE(PlgWarningList().PeekFirst().second.find("\"f1\""), std::string::npos);
}

TEST_F(LoaderTest, ListsStopAtTheFirstFailingItem) {
  struct Case {
    const char* name;
    const char* json;
    int count, code;
    std::string err;
    std::vector<std::string> live;
  };
  // The count covers items applied before the stop: in the first row l1 makes 1, l2 fails and l3
  // is not reached. An item without an id counts although it makes nothing, so the second row
  // gives 2 with only l4 alive. When the list is an object, its members are the items and the ids
  // come from inside them, not from the keys p and q.
  const Case cases[] = {
      {"second fails",
       R"([{"id":"l1","type":"t.rec","conf":{}},{"id":"l2","type":"t.rec","conf":{"fail":true}},{"id":"l3","type":"t.rec","conf":{}}])",
       1, 503, R"(plug-in "l2" (type "t.rec") refused: refused)", {"l1"}},
      {"object with list", R"({"list":[{"id":"l4","type":"t.rec","conf":{}},{"conf":{}}]})", 2, 0, "", {"l4"}},
      {"list as object", R"({"list":{"p":{"id":"l5","type":"t.rec"},"q":{"id":"l6","type":"t.rec"}}})", 2, 0, "",
       {"l5", "l6"}},
      {"no list", R"({"items":[]})", 0, kCodeNoList, "无法找到列表", {}},
      {"empty", "[]", 0, 0, "", {}},
      {"bad json", "[{", 0, 503, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ReloadPlugsJSONStr(c.json);
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(r.code, c.code);
    // A row with an empty text but a code, such as "bad json", is left out here; further down it
    // is only checked for having some error.
    if (c.err.empty() && c.code == 0) {
      EXPECT_FALSE(r.err);
    }
    if (!c.err.empty()) {
      EXPECT_EQ(r.err.Msg(), c.err);
    }
    if (std::string(c.name) == "bad json") {
      EXPECT_TRUE(r.err);
    }
    // Nothing is released between rows, so each row uses ids of its own. That l1 is alive shows
    // that items applied before a failure are kept.
    for (const auto& id : c.live) EXPECT_FALSE(FindPluginByID(id).IsNone()) << id;
  }
  EXPECT_TRUE(FindPluginByID("l2").IsNone());
  EXPECT_TRUE(FindPluginByID("l3").IsNone());

  // the single-or-array applier treats an object as one item, never as a list
  auto one = ReloadPlgFromJSON(Parse(R"({"list":[{"id":"l7","type":"t.rec"}]})"));
  EXPECT_FALSE(one.err);
  EXPECT_TRUE(FindPluginByID("l7").IsNone());
  auto arr = ReloadPlgFromJSON(Parse(R"([{"id":"l8","type":"t.rec"},{"id":"l9","type":"no.such"}])"));
  // The result carries the error of the item that stopped the array and no object, although l8
  // came before it.
  EXPECT_TRUE(arr.obj.IsNone());
  EXPECT_EQ(arr.err.Msg(), R"(plug-in "l9" (type "no.such") refused: [no.such] is not registed!)");
}

TEST_F(LoaderTest, FilesOfItems) {
  namespace fs = std::filesystem;
  // The process id in the folder name keeps test runs going on at the same time out of each
  // other's files.
  fs::path dir = fs::temp_directory_path() / ("plgfiles-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto write = [&](const std::string& name, const std::string& body) {
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // flushed and closed before the loader opens it.
    std::ofstream(dir / name) << body;
    return (dir / name).string();
  };
  EXPECT_EQ(CheckReloadPlgFormFile("").Msg(), "没有指定配置文件");
  EXPECT_TRUE(CheckReloadPlgFormFile((dir / "missing.json").string()));
  EXPECT_TRUE(CheckReloadPlgFormFile(write("bad.json", "{\"list\":")));
  EXPECT_EQ(CheckReloadPlgFormFile(write("nolist.json", "{}")).Msg(), "无法找到列表");
  EXPECT_FALSE(CheckReloadPlgFormFile(write("arr.json", R"([{"id":"fa","type":"t.rec"}])")));
  // Here the object under "list" has an id and is taken as one item, whereas ReloadPlugsJSONStr
  // was given an object whose members were the items.
  EXPECT_FALSE(CheckReloadPlgFormFile(write("obj.json", R"({"list":{"id":"fb","type":"t.rec"}})")));
  // The number 1 is read as true by AsBool, so this item is refused. The message names the item
  // within the file.
  EXPECT_EQ(CheckReloadPlgFormFile(write("fail.json", R"({"list":[{"id":"fc","type":"t.rec","conf":{"fail":1}}]})"))
                .Msg(),
            R"(plug-in "fc" (type "t.rec") refused: refused)");
  EXPECT_TRUE(FindPluginByID("fc").IsNone());
  EXPECT_FALSE(FindPluginByID("fa").IsNone());
  EXPECT_FALSE(FindPluginByID("fb").IsNone());
  testsupport::RemoveTree(dir);
}

TEST_F(LoaderTest, CloseByIdAndExit) {
  plgtest::EventLog changed(kTopicChanged), released(kTopicRelease);
  PlgLoadCloseConf("never");  // an id without holder: record, event without sender, no holder left
  EXPECT_TRUE(utils::FindObjPojoByGroup(PlugsGroup(), "never") == nullptr);
  EXPECT_EQ(PlgChangeList().Count(), 1);
  ASSERT_EQ(changed.Ids(), (std::vector<std::string>{"never"}));
  EXPECT_TRUE(changed.Senders()[0].IsNone());

  Any c1 = ApplyStr(R"({"id":"c1","type":"t.rec"})").obj;
  Any c2 = ApplyStr(R"({"id":"c2","type":"t.close"})").obj;
  PlgLoadCloseConf("c1");
  EXPECT_TRUE(FindPluginByID("c1").IsNone());
  // Drops the steps of creating both plug-ins and of releasing c1, so what follows comes from
  // DeferPlugs alone.
  Steps().Take();
  PlgChangeList().Clear();
  DeferPlugs();
  EXPECT_EQ(Steps().Take(), (std::vector<std::string>{"close:c2"}));
  EXPECT_EQ(PlugsGroup().Count(), 0);
  // Releasing everything at exit leaves no change records, while PlgLoadCloseConf records each id
  // it closes.
  EXPECT_EQ(PlgChangeList().Count(), 0);
  // "never" is missing because it had no object to release; c1 was released by id and c2 by
  // DeferPlugs.
  EXPECT_EQ(released.Ids(), (std::vector<std::string>{"c1", "c2"}));
  DeferPlugs();  // on an empty registry nothing happens
  EXPECT_EQ(released.Ids().size(), 2u);
}

TEST_F(LoaderTest, ChangeListingSearchesIdAndConfiguration) {
  ApplyStr(R"({"id":"s1","type":"t.rec","conf":{"k":"needle"}})");
  ApplyStr(R"({"id":"s2","type":"t.rec","conf":{"fail":true}})");
  SuperValue out = wrapper::NewSVArray();
  // The search runs over the real configuration even while the listing shows it masked: "needle"
  // finds s1, yet its conf reads as asterisks.
  EXPECT_EQ(GetPlgChangedData(out, "needle"), 1);
  EXPECT_EQ(out.ValueByIndex(0).StringByName("id", ""), "s1");
  EXPECT_EQ(out.ValueByIndex(0).StringByName("conf", ""), "****");
  EXPECT_EQ(out.ValueByIndex(0).AsInt("sn", 0), 1);
  // A successful change has no "err" key at all, not an empty one.
  EXPECT_FALSE(out.ValueByIndex(0).Exists("err"));

  SetPlgDebugFlag(true);
  SuperValue all = wrapper::NewSVArray();
  // An empty search text matches every record, so the refused s2 is listed too.
  EXPECT_EQ(GetPlgChangedData(all, ""), 2);
  EXPECT_NE(all.ValueByIndex(0).StringByName("conf", "").find("needle"), std::string::npos);
  // The record keeps the plug-in's own error text, without the loader's words about id and type.
  EXPECT_EQ(all.ValueByIndex(1).StringByName("err", ""), "refused");
  EXPECT_EQ(all.ValueByIndex(1).StringByName("type", ""), "t.rec");
  EXPECT_EQ(all.ValueByIndex(1).AsInt("sn", 0), 2);
  EXPECT_EQ(all.ValueByIndex(1).StringByName("t", "").size(), 19u);
}

TEST_F(LoaderTest, ConcurrentApplicationsForOneIdAreSerialised) {
  // without serialising, two tasks that both find no object both create one
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([] {
      for (int k = 0; k < 20; ++k) ApplyStr(R"({"id":"same","type":"t.rec","conf":{}})");
    });
  // All threads must have ended before the journal is taken, or late steps would be missing from
  // the counts.
  for (auto& t : ts) t.join();
  int creates = 0, confs = 0;
  for (const auto& s : Steps().Take()) {
    if (s == "create:same") ++creates;
    if (s == "conf:same") ++confs;
  }
  EXPECT_EQ(creates, 1);
  // 8 threads with 20 applications each make 160. Each one configures the plug-in, even though the
  // settings are the same every time.
  EXPECT_EQ(confs, 160);
}

}  // namespace
