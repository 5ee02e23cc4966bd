#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "MyProj/PrjHttpClt/tests/local_peer.h"
#include "ornis/utils/PlgExGroup.h"
#include "ornis/utils/PlgSmallUtils.h"
#include "ornis/utils/PlgUtilAppVars.h"
#include "ornis/utils/PlgUtilMakers.h"
#include "plg/plgbase/InnerEx.h"
#include "plg/plgcore/PlgCore.h"
#include "utils/Bits.h"
#include "utils/FactoryVars.h"
#include "utils_fixture.h"
#include "whttp/tests/RecordingWriter.h"

namespace utilstest {
namespace {

using wrapper::SuperValue;

template <class T>
T* plug(const std::string& id) {
  return plgbase::FindPluginByID(id).Probe<T>();
}

std::string compact(const std::string& text) {
  SuperValue v = J(text);
  return v.HasNode() ? v.AsJSONBytesEx(false, false) : "<not json: " + text + ">";
}

std::string var(const std::string& name) {
  auto [found, v] = utils::InvokeFactoryVarFunc(utils::Any(name), utils::Any(), {});
  return found ? v.Text() : "<absent>";
}

bool hasMsg(const std::vector<std::string>& msgs, const std::string& part) {
  return std::any_of(msgs.begin(), msgs.end(), [&](const std::string& m) { return m.find(part) != std::string::npos; });
}

std::string b64url(const std::string& s) {
  std::string b = utils::Base64Encode(utils::ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size()), false);
  for (char& c : b) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!b.empty() && b.back() == '=') b.pop_back();
  return b;
}

// Answers by path from a table the test changes.
struct PathStub {
  std::mutex mu;
  std::map<std::string, std::string> bodies;
  testpeer::LocalPeer peer{[this](whttp::ResponseWriter& w, whttp::Request& r) {
    std::lock_guard lk(mu);
    auto it = bodies.find(r.URL.Path);
    w.Write(it == bodies.end() ? std::string() : it->second);
  }};
  void Set(const std::string& path, std::string body) {
    std::lock_guard lk(mu);
    bodies[path] = std::move(body);
  }
};

TEST(AppVars, UrlVariablesFillLaterItemsOfAList) {
  PathStub stub;
  stub.Set("/src", stub.peer.Url("/rows"));
  stub.Set("/rows", R"([{"id":"av-made","type":"test.rec","conf":{"k":1}}])");
  stub.Set("/json", R"({"code":0,"val":"from-json"})");
  stub.Set("/err", "err");
  stub.Set("/code1", R"({"code":1,"msg":"no such key"})");
  const std::string list =
      R"([{"id":"av1","type":"utils.app.vars","conf":{"vars":{"av-plain":"p","av-num":7},)"
      R"("varsfromurl":{"av-src":")" +
      stub.peer.Url("/src") + R"(","av-json":")" + stub.peer.Url("/json") + R"(","av-err":")" + stub.peer.Url("/err") +
      R"(","av-code":")" + stub.peer.Url("/code1") +
      R"("}}},)"
      R"({"id":"av-mk","type":"utils.plug.maker.mix","conf":{"url":"$$av-src$$","load-delay-secs":0,"allow-types":"test.rec"}}])";
  auto r = plgbase::ReloadPlugsJSONStr(list);
  ASSERT_FALSE(r.err) << r.err.Msg();
  EXPECT_EQ(var("av-plain"), "p");
  EXPECT_EQ(var("av-num"), "7");
  EXPECT_EQ(var("av-json"), "from-json");
  EXPECT_EQ(var("av-err"), "<absent>");
  EXPECT_EQ(Rec("av-made").lastConf, R"({"k":1})");  // the maker read its URL from the variable
  auto* av = plug<utilsplg::PlgUtilAppVars>("av1");
  ASSERT_NE(av, nullptr);
  EXPECT_TRUE(hasMsg(av->Messages(), "response err from server"));
  EXPECT_TRUE(hasMsg(av->Messages(), "no such key"));

  // a URL value changes at the timer step; a failing fetch keeps the old value
  stub.Set("/json", R"({"code":0,"val":"second"})");
  av->TimerStep();
  EXPECT_EQ(var("av-json"), "second");
  stub.Set("/json", "err");
  av->TimerStep();
  EXPECT_EQ(var("av-json"), "second");

  // a configuration without a plain variable removes it; release removes the rest
  ASSERT_FALSE(
      Apply(R"({"id":"av1","type":"utils.app.vars","conf":{"vars":{"av-num":8},"varsfromurl-reload-interval-secs":0}})")
          .err);
  EXPECT_EQ(var("av-plain"), "<absent>");
  EXPECT_EQ(var("av-json"), "<absent>");
  EXPECT_EQ(var("av-num"), "8");
  ASSERT_FALSE(Apply(R"({"id":"av1","type":"NONE"})").err);
  EXPECT_EQ(var("av-num"), "<absent>");
}

TEST(AppVars, VariableListLinesPrefixAndSweep) {
  PathStub stub;
  const std::string listText = "la:" + b64url("one") + "\r\n" + "lb\n\n" + "lc:" + b64url("x") + "=\n" +
                               "ld:" + b64url("a:b\xe4\xb8\xad") + "\n";
  stub.Set("/lst", listText);
  ASSERT_FALSE(Apply(R"({"id":"av2","type":"utils.app.vars","conf":{"varlst-url":")" + stub.peer.Url("/lst") +
                     R"(","varlst-prefix":"h25."}})")
                   .err);
  auto* av = plug<utilsplg::PlgUtilAppVars>("av2");
  ASSERT_NE(av, nullptr);
  EXPECT_EQ(var("h25.la"), "one");       // the carriage return is ignored
  EXPECT_EQ(var("h25.lb"), "");          // no ":" is an empty value
  EXPECT_EQ(var("h25.lc"), "<absent>");  // padding does not decode
  EXPECT_EQ(var("h25.ld"), "a:b\xe4\xb8\xad");
  EXPECT_TRUE(hasMsg(av->Messages(), "varlst decode err, key:h25.lc"));
  auto names = av->RegisteredNames();
  EXPECT_EQ(names, (std::vector<std::string>{"h25.la", "h25.lb", "h25.lc", "h25.ld"}));

  // a new prefix registers the same text again and drops the old names
  ASSERT_FALSE(Apply(R"({"id":"av2","type":"utils.app.vars","conf":{"varlst-url":")" + stub.peer.Url("/lst") +
                     R"(","varlst-prefix":"n."}})")
                   .err);
  EXPECT_EQ(var("n.la"), "one");
  EXPECT_EQ(var("h25.la"), "<absent>");

  // a list that drops a name removes it at the next reload; a failed fetch keeps the list
  stub.Set("/lst", "la:" + b64url("one") + "\n");
  av->TimerStep();
  EXPECT_EQ(var("n.ld"), "<absent>");
  EXPECT_EQ(var("n.la"), "one");
  stub.Set("/lst", "err");
  av->TimerStep();
  EXPECT_EQ(var("n.la"), "one");
  EXPECT_TRUE(hasMsg(av->Messages(), "varlst reload err"));
  ASSERT_FALSE(Apply(R"({"id":"av2","type":"NONE"})").err);
  EXPECT_EQ(var("n.la"), "one");  // list names stay after release
}

TEST(ExGroup, HandsOutTheLeastUsedSelectableMember) {
  ASSERT_FALSE(
      Apply(R"({"id":"eg","type":"plg.utils.ex.group","conf":{"list":[{"id":"A"},{"id":"B"},{"id":"C","valid":0}]}})")
          .err);
  auto* g = plug<utilsplg::PlgExGroup>("eg");
  ASSERT_NE(g, nullptr);
  auto a = g->Member("A"), b = g->Member("B"), c = g->Member("C");
  ASSERT_TRUE(a && b && c);
  b->cnt.store(1);
  utils::Any p = g->PickOne({});
  EXPECT_EQ(p.Probe<utilsplg::PlgExGroupItem>(), a.get());
  EXPECT_EQ(a->cnt.load(), 1);
  g->ReleaseOne(utils::Any(b), {});
  EXPECT_EQ(b->cnt.load(), 0);
  EXPECT_EQ(g->PickOne({}).Probe<utilsplg::PlgExGroupItem>(), b.get());

  // five failure reports within a minute make a member unselectable, four do not
  for (int i = 0; i < 4; ++i) a->Invalid();
  EXPECT_TRUE(a->GetValid());
  a->Invalid();
  EXPECT_FALSE(a->GetValid());
  g->GradeOne(utils::Any(a), 0, {});
  EXPECT_FALSE(a->GetValid());
  g->GradeOne(utils::Any(a), 1, {});
  EXPECT_TRUE(a->GetValid());

  // nothing selectable: none, and one warning per call
  a->SetValid(0);
  b->SetValid(0);
  const int before = g->WarningCount();
  EXPECT_FALSE(g->PickOne({}).Obj());
  EXPECT_FALSE(g->PickOne({}).Obj());
  EXPECT_EQ(g->WarningCount() - before, 2);

  // a reload keeps listed members with their counts; no "list" keeps all; an empty list drops all
  ASSERT_FALSE(
      Apply(R"({"id":"eg","type":"plg.utils.ex.group","conf":{"list":[{"id":"A","valid":1},{"id":"B"}]}})").err);
  EXPECT_EQ(g->Member("A"), a);
  EXPECT_EQ(a->cnt.load(), 1);
  EXPECT_FALSE(g->Member("B")->GetValid());
  EXPECT_EQ(g->Member("C"), nullptr);
  ASSERT_FALSE(Apply(R"({"id":"eg","type":"plg.utils.ex.group","conf":{}})").err);
  EXPECT_NE(g->Member("A"), nullptr);
  ASSERT_FALSE(Apply(R"({"id":"eg","type":"plg.utils.ex.group","conf":{"list":[]}})").err);
  EXPECT_EQ(g->Member("A"), nullptr);
}

TEST(ExGroup, MembersSendAndSubscribeWithTheirTopicAffixes) {
  plgcore::RegisterPlgCorePlugins();
  ASSERT_FALSE(Apply(R"({"id":"eg-hub","type":"core.subscriber.sync"})").err);
  ASSERT_FALSE(
      Apply(
          R"({"id":"eg2","type":"plg.utils.ex.group","conf":{"list":[{"id":"m","plgid":"eg-hub","topic-prefix":"p/","topic-suffix":"/s"}]}})")
          .err);
  auto m = plug<utilsplg::PlgExGroup>("eg2")->Member("m");
  ASSERT_NE(m, nullptr);
  std::vector<std::string> seen;
  auto [topic, err] = m->SubscribeChannelEx("t", utils::Any(std::string("sub1")),
                                            [&](const utils::Any&, const std::string& t, const utils::Any&,
                                                const utils::Any& data, const utils::Any&, bool&) {
                                              seen.push_back(t + "=" + data.Text());
                                              return true;
                                            });
  ASSERT_FALSE(err) << err.Msg();
  EXPECT_EQ(topic, "p/t/s");
  (void)m->DispatchData("t", utils::Any(), utils::Any(std::string("x")), utils::Any());
  EXPECT_EQ(seen, (std::vector<std::string>{"p/t/s=x"}));
  EXPECT_TRUE(m->UnsubscribeChannel("t", utils::Any(std::string("sub1"))));
  (void)m->DispatchData("t", utils::Any(), utils::Any(std::string("y")), utils::Any());
  EXPECT_EQ(seen.size(), 1u);
}

// What a page handler writes for the query.
template <class H>
std::string page(H& handler, const std::string& target, bool doPage = false) {
  whttp::testing::RecordingWriter w;
  whttp::Request r = whttp::testing::MakeRequest("GET", target);
  prjhttpserv::PlgHttpRec rec(&w, &r);
  if constexpr (std::is_base_of_v<prjhttpserv::IHttpDo, H>) {
    if (doPage)
      (void)handler.OnHttpDo(rec);
    else
      (void)handler.OnHttpStatus(rec);
  } else {
    (void)handler.OnHttpStatus(rec);
  }
  return w.body;
}

TEST(UtilityPages, ExGroupAndVariablePages) {
  ASSERT_FALSE(
      Apply(R"({"id":"egp","type":"plg.utils.ex.group","conf":{"list":[{"id":"A"},{"id":"B","valid":0},{"id":"C"}]}})")
          .err);
  auto* g = plug<utilsplg::PlgExGroup>("egp");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(page(*g, "/status?type=1&id=A&enable=2"), "[A] valid:0");
  EXPECT_EQ(page(*g, "/status?type=1&id=A"), "[A] valid:0");
  EXPECT_EQ(page(*g, "/status?type=1&id=A&enable=1"), "[A] valid:1");
  EXPECT_EQ(page(*g, "/status?type=1&id=Z"), "[Z] is null");
  EXPECT_EQ(page(*g, "/status?type=1&id="), "id is empty!");
  EXPECT_EQ(compact(page(*g, "/do?action=2", true)), R"({"code":0,"upcnt":1})");
  EXPECT_EQ(compact(page(*g, "/do?action=1&id=Q", true)), R"({"code":-1,"msg":"[Q]is not found!"})");
  EXPECT_NE(page(*g, "/status").find(R"(<div><a href="status?type=2&searchval=">exgroup-list</a></div>)"),
            std::string::npos);

  ASSERT_FALSE(
      Apply(
          R"({"id":"avp","type":"utils.app.vars","conf":{"vars":{"pg-b":"2","pg-a":{"x":1}},"varsfromurl-reload-interval-secs":0}})")
          .err);
  auto* av = plug<utilsplg::PlgUtilAppVars>("avp");
  ASSERT_NE(av, nullptr);
  EXPECT_EQ(compact(page(*av, "/status?type=2&json=1&searchval=pg-")),
            compact(R"([{"key":"pg-a","register-val":"{\"x\":1}","reloadTime":"","final-val":"{\"x\":1}"},)"
                    R"({"key":"pg-b","register-val":"2","reloadTime":"","final-val":"2"}])"));
  EXPECT_EQ(compact(page(*av, "/status?type=vars-list&json=1&searchval=pg-")),
            compact(R"([{"key":"pg-a","value":"{\"x\":1}"},{"key":"pg-b","value":"2"}])"));
}

// A status service answering from a queue ("" = the connection is refused by a 404 body that is no JSON).
struct StatusStub {
  std::mutex mu;
  std::deque<std::string> answers;
  testpeer::LocalPeer peer{[this](whttp::ResponseWriter& w, whttp::Request&) {
    std::lock_guard lk(mu);
    std::string a = answers.empty() ? R"({"abnormal":0})" : answers.front();
    if (!answers.empty()) answers.pop_front();
    w.Write(a);
  }};
  void Push(std::initializer_list<const char*> l) {
    std::lock_guard lk(mu);
    for (auto* s : l) answers.emplace_back(s);
  }
};

TEST(StatusMonitor, RestartsAfterNAbnormalAnswersInARow) {
  StatusStub st;
  ASSERT_FALSE(Apply(R"({"id":"mon-ctrl","type":"test.src"})").err);
  utils::FactoryVars().Store(utils::Any("h25-status-url"), utils::Any(st.peer.Url("/status")));
  ASSERT_FALSE(Apply(R"({"id":"mon","type":"utils.appstatus.monitor","conf":{"interval-secs":3600,)"
                     R"("reboot-abnormal-n":3,"ctrlPlg":"mon-ctrl","query-url":"$$h25-status-url$$"}})")
                   .err);
  auto* mon = plug<utilsplg::AppStatusMonitorPlg>("mon");
  ASSERT_NE(mon, nullptr);
  const int base = gRestarts.load();
  const char* ab = R"({"abnormal":1})";
  st.Push({ab, ab, R"({"abnormal":0})", ab, "not json", ab, R"({"abnormal":2})", ab, ab, ab});
  const int want[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1};  // restarts after each check
  const int cnt[] = {1, 2, 0, 1, 1, 2, 0, 1, 2, 0};   // abnormal count after each check
  for (int i = 0; i < 10; ++i) {
    mon->Check();
    EXPECT_EQ(gRestarts.load() - base, want[i]) << "check " << i;
    EXPECT_EQ(mon->AbnormalCount(), cnt[i]) << "check " << i;
  }
  EXPECT_TRUE(hasMsg(mon->Messages(), "执行重启"));

  // a limit of 0 restarts at every check; a missing plug-in is logged as failed
  ASSERT_FALSE(
      Apply(R"({"id":"mon","type":"utils.appstatus.monitor","conf":{"interval-secs":3600,"reboot-abnormal-n":0}})")
          .err);
  mon->Check();
  mon->Check();
  EXPECT_EQ(gRestarts.load() - base, 3);
  ASSERT_FALSE(
      Apply(R"({"id":"mon","type":"utils.appstatus.monitor","conf":{"reboot-abnormal-n":0,"ctrlPlg":"mon-none"}})")
          .err);
  mon->Check();
  EXPECT_EQ(gRestarts.load() - base, 3);
  EXPECT_TRUE(hasMsg(mon->Messages(), "重启失败"));

  // an unreachable service neither resets nor raises the count
  ASSERT_FALSE(
      Apply(R"({"id":"mon","type":"utils.appstatus.monitor","conf":{"interval-secs":3600,"reboot-abnormal-n":3}})")
          .err);
  st.Push({ab});
  mon->Check();
  ASSERT_EQ(mon->AbnormalCount(), 1);
  ASSERT_FALSE(
      Apply(
          R"({"id":"mon","type":"utils.appstatus.monitor","conf":{"interval-secs":3600,"reboot-abnormal-n":3,"ctrlPlg":"mon-ctrl",)"
          R"("query-url":"http://127.0.0.1:1/status"}})")
          .err);
  mon->Check();
  EXPECT_EQ(mon->AbnormalCount(), 1);
  EXPECT_TRUE(hasMsg(mon->Messages(), "[http://127.0.0.1:1/status]异常"));
}

TEST(TransferAndCollector, RelayToTheOutputTopicAndMergeRecords) {
  plgcore::RegisterPlgCorePlugins();
  ASSERT_FALSE(Apply(R"({"id":"tr-in","type":"core.subscriber.sync"})").err);
  ASSERT_FALSE(Apply(R"({"id":"tr-out","type":"core.subscriber.sync"})").err);
  ASSERT_FALSE(
      Apply(
          R"({"id":"tr","type":"utils.io.trans","conf":{"input":{"id":"tr-in","topic":"raw"},"output":{"id":"tr-out","topic":"cooked"}}})")
          .err);
  auto watch = plgbase::NewInnerEx();
  (void)watch->ReloadConf(J(R"({"id":"tr-out"})"));
  std::vector<std::string> seen;
  (void)watch->Subscribe("cooked", [&](const utils::Any&, const std::string& t, const utils::Any&,
                                       const utils::Any& data, const utils::Any&, bool&) {
    seen.push_back(t + "=" + data.Text());
    return true;
  });
  auto* in = plug<plgbase::IDispatchData>("tr-in");
  ASSERT_NE(in, nullptr);
  (void)in->DispatchData("raw", utils::Any(), utils::Any(std::string("d1")), utils::Any());
  EXPECT_EQ(seen, (std::vector<std::string>{"cooked=d1"}));
  watch->Release();  // its subscription holds it in the hub
  ASSERT_FALSE(Apply(R"({"id":"tr","type":"NONE"})").err);

  ASSERT_FALSE(Apply(R"({"id":"col","type":"utils.status.collector","conf":{}})").err);
  auto* col = plug<utilsplg::PlgStatusCollector>("col");
  ASSERT_NE(col, nullptr);
  auto send = [&](const std::string& topic, const std::string& json) {
    (void)col->DispatchData(topic, utils::Any(), plgbase::AnyFromSV(J(json)), utils::Any());
  };
  send("s1", R"({"id":"x","n":1})");
  send("s1", R"({"n":5})");
  send("s2", R"({"id":"y","n":2})");
  send("s3", R"({"id":"z"})");
  (void)col->DispatchData("s4", utils::Any(), utils::Any(std::string("not json")), utils::Any());
  SuperValue recs = col->Records("n");
  ASSERT_EQ(recs.Count(), 3);
  EXPECT_EQ(recs.ValueByIndex(0).AsJSONBytesEx(false, false), R"({"id":"y","n":2})");
  EXPECT_EQ(recs.ValueByIndex(1).AsJSONBytesEx(false, false), R"({"id":"x","n":5})");
  EXPECT_EQ(recs.ValueByIndex(2).StringByName("id", ""), "z");
}

}  // namespace
}  // namespace utilstest
