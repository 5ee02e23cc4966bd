// The broker's status page through the control API on 127.0.0.1: the lists
// with their filters and order, the session and grid actions with their
// replies, the account reload forwarded without the operator's credentials,
// and which types ask for the control API's credential.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MyProj/PrjHttpClt/tests/local_peer.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "gnss/tests/ntrip_simple_support.h"
#include "ornis/corsrelay/CorsRelayBackend.h"
#include "ornis/corsrelay/CorsRelayPlugins.h"
#include "ornis/qrv/vrs3/Vrs3Plugins.h"
#include "plg/plgbase/PlgLoader.h"
#include "utils/StrUtils.h"
#include "ornis/qrv/vrs3/tests/vrs_site_test_support.h"
#include "whttp/tests/http_call_support.h"

namespace {

using qrvcomm::BackendGridPtr;
using qrvcomm::BackendSessionPtr;
using qrvcomm::CorsRelayBackendPlg;
using vrssitetest::Apply;
using vrssitetest::Release;

const std::string kCellA = "CGCS2000-114.100000000,30.500000000";
const std::string kCellB = "CGCS2000-114.200000000,30.600000000";
// percent escapes of everything but letters and digits
std::string Esc(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c)) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string Key(const std::string& cell, const std::string& tail) { return cell + ",20.000~" + tail; }

struct Broker {
  std::string id;
  std::shared_ptr<CorsRelayBackendPlg> plg;

  explicit Broker(const std::string& pid, const std::string& conf = "{}") : id(pid) {
    (void)vrssitetest::Base();
    qrvcomm::RegisterVrs3Plugins();
    qrvcomm::RegisterCorsRelayPlugins();
    std::string err = Apply(R"({"id":")" + id + R"(","type":"corsrelay.backend.proc","conf":)" + conf + "}");
    EXPECT_EQ(err, "");
    const auto found = plgbase::FindPluginByID(id);  // the pointer below lives in it
    const auto* obj = found.ObjPtr();
    if (obj) plg = std::dynamic_pointer_cast<CorsRelayBackendPlg>(*obj);
    if (plg) plg->SetDelays(utils::kMillisecond * 20, utils::kSecond * 60);
  }
  ~Broker() { Release(id); }

  BackendSessionPtr Session(const std::string& key, const std::string& user, const std::string& warn = "",
                            int online = 0) {
    auto s = plg->CheckGetSession(key);
    if (s->Gridid().empty()) s->SetGridid(qrvcomm::BackendGridCellId(key));
    s->SetUserid(user);
    s->SetLastT(plg->Now());  // as after a command: not idle
    s->SetLastWarn(warn);
    s->onlineflag = online;
    return s;
  }
  vrssitetest::Reply Page(const std::string& query, bool token = true) {
    return vrssitetest::Get("/plug/" + id + "/status?" + query, token);
  }
};

// the keys of a session list, in order ("[key]a->b" gives key)
std::vector<std::string> ListedKeys(const wrapper::SuperValue& rows) {
  std::vector<std::string> out;
  for (int64_t i = 0; i < rows.Count(); ++i) {
    std::string s = rows.ValueByIndex(i).StringByName("sessionid", "");
    out.push_back(s.substr(1, s.find(']') - 1));
  }
  return out;
}

// a grid session started from an account on a loopback caster that accepts
// and stays silent
BackendGridPtr StartedGrid(CorsRelayBackendPlg& b, const BackendSessionPtr& user, const std::string& line) {
  std::vector<std::string> f;
  utils::RangeStringSplit(line, ";", [&](int, std::string_view p) {
    f.emplace_back(p);
    return true;
  });
  auto g = b.CheckGetGridSession(user->Gridid() + "-" + f[0]);
  int32_t zero = 0;
  if (g->startflag.compare_exchange_strong(zero, 1)) g->StartFromAccount(user->StartUser(), f);
  return g;
}

TEST(CorsRelayBackendPages, IndexLinksInOrder) {
  Broker b("crp_index");
  ASSERT_TRUE(b.plg);
  const std::vector<std::string> links = {
      R"(<div><a href="status?type=99">status</a></div>)",
      R"(<div><a href="status?type=98&n=100&searchval=">msglist</a></div>)",
      R"(<div><a href="status?type=1&searchval=">sessionlist</a></div>)",
      R"(<div><a href="status?type=1&failure=1&searchval=">sessionlist-fail</a></div>)",
      R"(<div><a href="status?type=1&online=1&searchval=">sessionlist-online</a></div>)",
      R"(<div><a href="status?type=2&searchval=">gridlist</a></div>)",
      R"(<div><a href="status?type=7">gridlist-2</a></div>)",
      R"(<div><a href="status?type=3&sessionid=&flag=">selectflag</a></div>)",
      R"(<div><a href="status?type=4&sessionid=">reconnect</a></div>)",
      R"(<div><a href="status?type=5&sessionid=&flag=">debugflag</a></div>)",
      R"(<div><a href="status?type=6&gridid=&flag=">selectflag-request-change</a></div>)",
      R"(<div><a href="status?type=8&gridid=&selectflag=&algflag=&offsetflag=">gridstatus-changed</a></div>)",
      R"(<div><a href="status?type=9&gridid=&xyz=">grids-setxyz</a></div>)",
      R"(<div><a href="status?type=10">account-reload</a></div>)",
      R"(<div><a href="status?type=11&gridid=">grid-lastEpochBuf</a></div>)",
  };
  for (const char* q : {"", "type=0", "type=12", "type=x"}) {
    auto r = b.Page(q);
    size_t at = 0;
    for (const auto& l : links) {
      at = r.body.find(l, at);
      ASSERT_NE(at, std::string::npos) << q << ": " << l << "\n" << r.body;
    }
  }
}

TEST(CorsRelayBackendPages, SessionListFiltersAndOrder) {
  Broker b("crp_slist");
  ASSERT_TRUE(b.plg);
  const std::string failed = "[t][k][u],grid:x格网启动失败, 帐号获取失败, 响应:";
  // made out of order: the list sorts by cell, then key
  auto s4 = b.Session(Key(kCellB, "z"), "carol", "", 1);
  auto s1 = b.Session(Key(kCellA, "b"), "alice", failed, 0);
  auto s3 = b.Session(Key(kCellB, "a"), "bob", "缺少nmea位置数据", 0);
  auto s2 = b.Session(Key(kCellA, "c"), "alice2", "", 0);
  s2->subflag = 1;  // bound, going offline
  s1->selectflag_req = 2;
  s1->selectflag = 1;
  const std::string k1 = s1->sessionid, k2 = s2->sessionid, k3 = s3->sessionid, k4 = s4->sessionid;
  struct Case {
    std::string query;
    std::vector<std::string> keys;
  } cases[] = {
      {"", {k1, k2, k3, k4}},
      {"failure=1", {k1}},
      {"failure=0", {k2, k3, k4}},
      {"failure=-1", {k1, k2, k3, k4}},
      {"online=1", {k2, k4}},
      {"online=0", {k1, k2, k3}},
      {"failure=0&online=1", {k2, k4}},
      {"failure=0&online=0", {k2, k3}},
      {"searchval=alice", {k1, k2}},
      {"searchval=114.2", {k3, k4}},
      {"searchval=~z", {k4}},
      {"searchval=nobody", {}},
  };
  for (const auto& c : cases) {
    auto r = b.Page("type=1&json=1&" + c.query);
    ASSERT_TRUE(r.json.IsArray()) << c.query << " " << r.body;
    EXPECT_EQ(ListedKeys(r.json), c.keys) << c.query;
  }
  auto all = b.Page("type=1&json=1").json;
  ASSERT_EQ(all.Count(), 4);
  auto row = all.ValueByIndex(0);
  EXPECT_EQ(row.AsInt64("sn", -1), 0);
  EXPECT_EQ(all.ValueByIndex(3).AsInt64("sn", -1), 3);
  EXPECT_EQ(row.StringByName("sessionid", ""), "[" + k1 + "]2->1");
  EXPECT_EQ(row.StringByName("userid", ""), "alice");
  EXPECT_EQ(row.StringByName("connstr", "x"), "");  // not bound
  EXPECT_EQ(row.StringByName("flags", ""), "0,0,0,0");
  EXPECT_EQ(row.StringByName("warn", ""), failed);
  EXPECT_EQ(row.StringByName("recv-vrs", "").rfind("[", 0), 0u);  // fewer than 512 bytes
  EXPECT_EQ(all.ValueByIndex(1).StringByName("flags", ""), "0,1,0,0");
  // the table form of the same list
  auto html = b.Page("type=1");
  EXPECT_NE(html.body.find("<html"), std::string::npos);
  EXPECT_NE(html.body.find("alice"), std::string::npos);
}

TEST(CorsRelayBackendPages, SessionActionsAnswerAndPostTheirChanges) {
  Broker b("crp_sact");
  ASSERT_TRUE(b.plg);
  auto s = b.Session(Key(kCellA, "one"), "u1", "", 0);
  const std::string k = Esc(s->sessionid);
  struct Case {
    std::string query, want;
  } cases[] = {
      // without "flag" (or with -1) nothing changes
      {"type=3&sessionid=" + k, R"J({"code":0,"flag":-1})J"},
      {"type=3&sessionid=" + k + "&flag=-1", R"J({"code":0,"flag":-1})J"},
      {"type=3&sessionid=nokey&flag=2", R"J({"code":0,"cnt":0,"flag":2,"msg":"session not found!"})J"},
      {"type=4&sessionid=nokey", R"J({"code":0,"cnt":0,"msg":"session not found!"})J"},
      {"type=5&sessionid=" + k, R"J({"code":0,"debugflag":-1})J"},
      {"type=5&sessionid=nokey&flag=1", R"J({"code":0,"cnt":0,"flag":1,"msg":"session not found!"})J"},
      {"type=6&gridid=" + Esc(kCellA), R"J({"code":0,"flag":-1})J"},
      {"type=6&gridid=nocell&flag=2", R"J({"code":0,"cnt":0,"flag":2,"msg":"session not found!"})J"},
  };
  for (const auto& c : cases) {
    auto r = b.Page(c.query);
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.body, c.want) << c.query;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // ten switch delays
  EXPECT_EQ(int(s->selectflag_req.load()), 0);
  EXPECT_EQ(int(s->debugflag.load()), 0);

  // a switch: the reply tells the old code, the session gets the new one
  auto r = b.Page("type=3&sessionid=" + k + "&flag=2");
  EXPECT_EQ(r.body, R"J({"code":0,"flag":2,"msg":"session request change selflag (0->2)"})J");
  EXPECT_TRUE(testpeer::WaitFor([&] { return s->selectflag_req.load() == 2; }, std::chrono::seconds(10)));
  // "flag" is taken as an unsigned 8-bit value
  r = b.Page("type=3&sessionid=" + k + "&flag=258");
  EXPECT_EQ(r.body, R"J({"code":0,"flag":2,"msg":"session request change selflag (2->2)"})J");

  r = b.Page("type=5&sessionid=" + k + "&flag=1");
  EXPECT_EQ(r.body, R"J({"code":0,"debugflag":1,"msg":"session debugfalg request change (0->1)"})J");
  EXPECT_EQ(int(s->debugflag.load()), 1);

  // reconnect: offline now, online again after the delay (here without a
  // sentence, so it stays offline with that warning)
  s->onlineflag = 1;
  r = b.Page("type=4&sessionid=" + k);
  EXPECT_EQ(r.body, R"J({"code":0,"msg":"session request reconnect"})J");
  EXPECT_TRUE(testpeer::WaitFor([&] { return s->onlineflag.load() == 0; }, std::chrono::seconds(10)));
  EXPECT_TRUE(testpeer::WaitFor([&] { return s->LastWarn() == "缺少nmea位置数据"; }, std::chrono::seconds(10)))
      << s->LastWarn();
}

TEST(CorsRelayBackendPages, CellSwitchReachesEverySessionOfTheCell) {
  Broker b("crp_cell");
  ASSERT_TRUE(b.plg);
  std::vector<BackendSessionPtr> mine = {b.Session(Key(kCellA, "1"), "a"), b.Session(Key(kCellA, "2"), "b"),
                                         b.Session(Key(kCellA, "3"), "c")};
  auto other = b.Session(Key(kCellB, "1"), "d");
  auto r = b.Page("type=6&gridid=" + Esc(kCellA) + "&flag=12");
  EXPECT_EQ(r.json.AsInt64("code", -1), 0);
  EXPECT_EQ(r.json.AsInt64("flag", -1), 12);
  EXPECT_EQ(r.json.StringByName("msg", ""), "selectflag has changed");
  std::set<std::string> listed, want;
  utils::RangeStringSplit(r.json.StringByName("list", ""), ",", [&](int, std::string_view p) {
    listed.emplace(p);
    return true;
  });
  // the keys themselves hold commas: compare the joined forms of each order
  std::vector<std::string> keys;
  for (auto& s : mine) keys.push_back(s->sessionid);
  std::sort(keys.begin(), keys.end());
  bool same = false;
  do {
    same = same || r.json.StringByName("list", "") == keys[0] + "," + keys[1] + "," + keys[2];
  } while (std::next_permutation(keys.begin(), keys.end()));
  EXPECT_TRUE(same) << r.body;
  for (auto& s : mine)
    EXPECT_TRUE(testpeer::WaitFor([&] { return s->selectflag_req.load() == 12; }, std::chrono::seconds(10)))
        << s->sessionid;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(int(other->selectflag_req.load()), 0);
}

TEST(CorsRelayBackendPages, GridActionsAddressCellAndCodeOrTheGridId) {
  Broker b("crp_gact");
  ASSERT_TRUE(b.plg);
  auto g = b.plg->CheckGetGridSession(kCellA + "-2");
  auto idle = b.plg->CheckGetGridSession(kCellB + "-1");  // never started
  g->startflag = 1;
  const std::string cellA = Esc(kCellA), gid = Esc(g->id);
  struct Case {
    std::string query, want;
  } cases[] = {
      {"type=8&gridid=" + cellA + "&selectflag=2&algflag=1&offsetflag=0", R"J({"code":0,"algflag":1,"offsetflag":0})J"},
      // -1 (or nothing) keeps a flag
      {"type=8&gridid=" + cellA + "&selectflag=2&offsetflag=1", R"J({"code":0,"algflag":1,"offsetflag":1})J"},
      {"type=8&gridid=" + cellA + "&selectflag=2&algflag=-1&offsetflag=-1", R"J({"code":0,"algflag":1,"offsetflag":1})J"},
      {"type=8&gridid=" + cellA + "&selectflag=3&algflag=0", R"J({"code":0,"cnt":0,"msg":"grid session is not online"})J"},
      {"type=8&gridid=" + gid + "&selectflag=2&algflag=0", R"J({"code":0,"cnt":0,"msg":"grid session is not online"})J"},
      {"type=8&gridid=" + Esc(kCellB) + "&selectflag=1&algflag=0",
       R"J({"code":0,"cnt":0,"msg":"grid session is not online"})J"},
      {"type=9&gridid=" + gid + "&xyz=", R"J({"code":0,"cnt":0,"msg":"input xyz!"})J"},
      {"type=9&gridid=" + cellA + "&xyz=1,2,3", R"J({"code":0,"cnt":0,"msg":"grid session is not online"})J"},
      {"type=9&gridid=" + Esc(idle->id) + "&xyz=1,2,3",
       R"J({"code":0,"cnt":0,"msg":"grid session is not online"})J"},
      {"type=9&gridid=" + gid + "&xyz=-2267749.1234,5009154.5,3221290.25",
       R"J({"code":0,"xyz":"-2267749.1234,5009154.5000,3221290.2500"})J"},
      // a bad or missing number counts 0
      {"type=9&gridid=" + gid + "&xyz=1.5,abc", R"J({"code":0,"xyz":"1.5000,0.0000,0.0000"})J"},
  };
  for (const auto& c : cases) {
    auto r = b.Page(c.query);
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.body, c.want) << c.query;
  }
  EXPECT_EQ(g->Algprocflag(), 1);
  EXPECT_EQ(int(g->Offsetflag()), 1);
  // type 11 by the grid id: two hex lines (nothing sent yet); unknown: nothing
  EXPECT_EQ(b.Page("type=11&gridid=" + gid).body, "\r\n");
  EXPECT_EQ(b.Page("type=11&gridid=" + cellA).body, "");
  // the short list holds the grids with users only
  g->onlinecnt = 2;
  auto shortList = b.Page("type=7&json=1").json;
  ASSERT_TRUE(shortList.IsArray());
  ASSERT_EQ(shortList.Count(), 1);
  EXPECT_EQ(shortList.ValueByIndex(0).StringByName("id", ""), g->id);
  EXPECT_EQ(shortList.ValueByIndex(0).AsInt64("onlinecnt", -1), 2);
  EXPECT_NE(b.Page("type=7").body.find("<html"), std::string::npos);
  g->onlinecnt = 0;
  g->startflag = 0;
}

TEST(CorsRelayBackendPages, GridListOrderSearchAndNoPassword) {
  ntripsimple::LoopCaster caster;
  caster.mode = ntripsimple::Mode::Silent;
  Broker b("crp_glist");
  ASSERT_TRUE(b.plg);
  const std::string pass = "Pw704918x";
  auto sb = b.Session(Key(kCellB, "u"), "ub", "", 1);
  auto sa = b.Session(Key(kCellA, "u"), "ua", "", 1);
  auto g2 = StartedGrid(*b.plg, sb, "2;userB;" + pass + ";" + caster.Addr() + ";MPB;wgs84;区B;0;0");
  auto g1 = StartedGrid(*b.plg, sa, "1;userA;" + pass + ";" + caster.Addr() + ";MPA;itrf2008;区A;0;0;1,2");
  ASSERT_TRUE(testpeer::WaitFor([&] { return caster.Heads().find("MPB") != std::string::npos &&
                                             caster.Heads().find("MPA") != std::string::npos; },
                                std::chrono::seconds(20)))
      << caster.Heads();
  ASSERT_TRUE(testpeer::WaitFor([&] { return !g1->LoginData().empty() && !g2->LoginData().empty(); },
                                std::chrono::seconds(20)));
  struct Case {
    std::string search;
    std::vector<std::string> ids;
  } cases[] = {
      {"", {g1->id, g2->id}},
      {"userB", {g2->id}},
      {sa->sessionid, {g1->id}},
      {"userA", {g1->id}},
      {g2->id, {g2->id}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    auto r = b.Page("type=2&json=1&searchval=" + Esc(c.search));
    ASSERT_TRUE(r.json.IsArray()) << r.body;
    std::vector<std::string> ids;
    for (int64_t i = 0; i + 1 < r.json.Count(); ++i) ids.push_back(r.json.ValueByIndex(i).StringByName("id", ""));
    EXPECT_EQ(ids, c.ids) << c.search;
    auto last = r.json.ValueByIndex(r.json.Count() - 1);
    EXPECT_EQ(last.StringByName("id", ""), "search");
    EXPECT_EQ(last.StringByName("usesessionid", "x"), c.search);
  }
  auto rows = b.Page("type=2&json=1").json;
  auto first = rows.ValueByIndex(0);
  EXPECT_EQ(first.AsInt64("sn", -1), 0);
  EXPECT_EQ(rows.ValueByIndex(1).AsInt64("sn", -1), 1);
  EXPECT_EQ(first.StringByName("usesessionid", ""), sa->sessionid);
  const std::string conn = first.StringByName("connstring", "");
  const std::string login = first.StringByName("logindata", "");
  EXPECT_NE(conn.find("userA:***@" + caster.Addr() + "/MPA"), std::string::npos) << conn;
  EXPECT_NE(login.find("***"), std::string::npos) << login;
  // the bound session's list row, the short list and the message list never show it either
  b.plg->CheckGetSession(sa->sessionid)->SetGridPojo(g1);
  g1->onlinecnt = 1;
  for (const char* q : {"type=2&json=1", "type=2", "type=1&json=1", "type=7&json=1", "type=98&n=1000", "type=99"}) {
    auto r = b.Page(q);
    EXPECT_EQ(r.body.find(pass), std::string::npos) << q << "\n" << r.body;
  }
  EXPECT_EQ(caster.Heads().find(pass), std::string::npos);  // Basic, not in the clear
  g1->onlinecnt = 0;
  b.plg->CheckGetSession(sa->sessionid)->SetGridPojo(nullptr);
  g1->RequestDis("[DONE]test");
  g2->RequestDis("[DONE]test");
  EXPECT_TRUE(testpeer::WaitFor([&] { return !g1->Active() && !g2->Active(); }, std::chrono::seconds(10)));
}

TEST(CorsRelayBackendPages, AccountReloadForwardsWithoutOperatorCredentials) {
  std::mutex mu;
  whttp::Request seen;
  testpeer::LocalPeer peer([&](whttp::ResponseWriter& w, whttp::Request& r) {
    {
      std::lock_guard lk(mu);
      seen = r;
      seen.Body = r.ReadAll();
    }
    w.Hdr().Set("X-Reloaded", "yes");
    w.WriteHeader(202);
    w.Write("reloaded 3");
  });
  Broker b("crp_reload", R"({"accountreloadurl":")" + peer.Url("/account/reload?src=x") + R"("})");
  ASSERT_TRUE(b.plg);
  auto r = whttptest::CallUrl("POST", vrssitetest::Base() + "/plug/crp_reload/status?type=10", R"({"all":1})",
                              {{"Authorization", std::string("Bearer ") + vrssitetest::kToken},
                               {"X-Auth-Token", vrssitetest::kToken},
                               {"Cookie", "sid=operator"},
                               {"Proxy-Authorization", "Basic b3A6cHc="},
                               {"X-Trace", "t-17"}});
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.body, "reloaded 3");
  EXPECT_EQ(r.hdr.Get("X-Reloaded"), "yes");
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(seen.Method, "POST");
    EXPECT_EQ(seen.URL.Path, "/account/reload");
    EXPECT_EQ(seen.Body, R"({"all":1})");
    EXPECT_EQ(seen.Hdr.Get("X-Trace"), "t-17");
    for (const char* h : {"Authorization", "X-Auth-Token", "Cookie", "Proxy-Authorization"})
      EXPECT_FALSE(seen.Hdr.Has(h)) << h;
  }
  // no service there, and none configured
  for (const std::string& url : {std::string("http://127.0.0.1:1/reload"), std::string()}) {
    ASSERT_EQ(Apply(R"({"id":"crp_reload","type":"corsrelay.backend.proc","conf":{"accountreloadurl":")" + url +
                    R"("}})"),
              "");
    auto e = b.Page("type=10");
    EXPECT_EQ(e.json.AsInt64("code", 0), -1) << url << " " << e.body;
    EXPECT_FALSE(e.json.StringByName("msg", "").empty()) << e.body;
  }
}

TEST(CorsRelayBackendPages, StateChangingTypesAskForTheCredential) {
  Broker b("crp_guard", R"({"accounturl":"http://127.0.0.1:1/acc","accountreloadurl":"http://127.0.0.1:1/r"})");
  ASSERT_TRUE(b.plg);
  auto s = b.Session(Key(kCellA, "g"), "ug", "", 0);
  const std::string k = Esc(s->sessionid);
  for (int t = 0; t <= 12; ++t) {
    const bool guarded = (t >= 3 && t <= 6) || (t >= 8 && t <= 10);
    EXPECT_EQ(b.plg->StatusChangesState(t), guarded) << t;
    auto r = b.Page("type=" + std::to_string(t) + "&sessionid=" + k + "&flag=2&gridid=x&xyz=1,2,3", false);
    if (guarded)
      EXPECT_EQ(r.status, 401) << t << " " << r.body;
    else
      EXPECT_EQ(r.status, 200) << t << " " << r.body;
  }
  EXPECT_EQ(b.Page("type=98", false).status, 200);
  auto st = b.Page("type=99", false);
  EXPECT_EQ(st.status, 200);
  for (const char* part : {"offsetplg", "rtcm-adapter-flag", "0(启用算法时有效, 将VRS数据的频点转换成基站类似的数据)",
                           "http://127.0.0.1:1/acc", "【<a href='http://127.0.0.1:1/r'>重载</a>】", "proxyurl", "now"})
    EXPECT_NE(st.body.find(prjhttp::JSStringEscape(part)), std::string::npos) << part << "\n" << st.body;
  // refused: nothing was switched
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(int(s->selectflag_req.load()), 0);
}

}  // namespace
