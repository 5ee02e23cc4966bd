// The client-event plug-in against stub authentication and data services on
// 127.0.0.1: accept and refusal by reply code, orders off by "errcode" 102,
// disconnections posted as data with state 1, the masked trace copy, the
// per-user order of the posts, and the whole path through the VRS caster.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "gnss/NtripSimpleCaster.h"
#include "ornis/gnssv2/PlgVrsCaster.h"
#include "ornis/gnssv2/SvPipePlugins.h"
#include "ornis/gnssv2/tests/vrs_stand_in.h"
#include "ornis/qrv/vrs3/QrvVrsNtripCltEvtPlg.h"
#include "plg/plgbase/PlgLoader.h"
#include "plugs/gnss-plugs/tests/caster_peer_support.h"
#include "utils/Bits.h"
#include "utils/ObjFactory.h"
#include "vrs_site_test_support.h"
#include "whttp/Http.h"
#include "sanitizers.h"

namespace {

using gnssplugs::testing::Peer;
using gnssplugs::testing::WaitFor;
using vrssitetest::Apply;
using vrssitetest::Release;

// The two outside services: the reply is chosen by the event's "clientid".
class Services {
 public:
  Services() {
    s_.Addr = "127.0.0.1:0";
    s_.Handler = whttp::MakeHandler([this](whttp::ResponseWriter& w, whttp::Request& r) {
      auto ev = wrapper::NewSVFromBuf(r.Body);
      std::string user = ev.ok() ? ev.value->StringByName("clientid", "") : "";
      {
        std::lock_guard lk(mu_);
        posts_.emplace_back(r.URL.Path, r.Body);
      }
      if (user == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(300));
      w.Hdr().Set("Content-Type", "application/json");
      if (r.URL.Path == "/auth") {
        if (user == "no") return (void)w.Write(R"({"code":1,"msg":"bad user"})");
        if (user == "minus") return (void)w.Write(R"({"code":-1,"msg":"locked"})");
        if (user == "nocode") return (void)w.Write(R"({"msg":"?"})");
        if (user == "gone") return (void)w.WriteHeader(503);
        return (void)w.Write(R"({"code":0,"traceflag":2,"who":")" + user + "\"}");
      }
      if (user == "kick") return (void)w.Write(R"({"errcode":102,"msg":"over quota"})");
      if (user == "e101") return (void)w.Write(R"({"errcode":101})");
      w.Write("{}");
    });
    if (s_.Listen("tcp4")) throw std::runtime_error("listen");
    th_ = std::thread([this] { s_.Serve(); });
  }
  ~Services() {
    s_.Close();
    th_.join();
  }
  std::string Url(const std::string& path) const { return "http://" + s_.BoundAddr() + path; }
  std::vector<std::pair<std::string, std::string>> Posts() {
    std::lock_guard lk(mu_);
    return posts_;
  }
  std::vector<wrapper::SuperValue> PostsTo(const std::string& path) {
    std::vector<wrapper::SuperValue> out;
    for (auto& [p, b] : Posts())
      if (p == path) out.push_back(*wrapper::NewSVFromBuf(b).value);
    return out;
  }

 private:
  whttp::Server s_;
  std::thread th_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> posts_;
};

std::shared_ptr<qrvcomm::QrvVrsNtripCltEvtPlg> MakeEvt(const std::string& id, const std::string& conf) {
  vrssitetest::Base();  // registers the package's types
  static std::once_flag once;
  std::call_once(once, [] {
    gnssv2::RegisterSvPipePlugins();
  });
  EXPECT_EQ(Apply(R"({"id":")" + id + R"(","type":"qrv.vrs.ntripclt.event","conf":)" + conf + "}"), "");
  auto any = plgbase::FindPluginByID(id);
  return any.ObjPtr() ? std::dynamic_pointer_cast<qrvcomm::QrvVrsNtripCltEvtPlg>(*any.ObjPtr()) : nullptr;
}

wrapper::SuperValue Event(int action, const std::string& user, const std::string& sid = "00001abc") {
  auto v = wrapper::NewSVObject();
  v.SetKeyValue("action", int64_t(action));
  v.SetKeyValue("sessionid", sid);
  v.SetKeyValue("clientid", user);
  v.SetKeyValue("pass", std::string("Secret-9"));
  v.SetKeyValue("logindata", std::string("GET /M1 HTTP/1.0\r\nAuthorization: Basic dXNlcjpTZWNyZXQtOQ==\r\nX: 1\r\n"));
  return v;
}

// the answer of one call, waited for
struct Answer {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::string err;
  gnssplugs::VrsEventDone Fn() {
    return [this](const utils::Error& e) {
      std::lock_guard lk(mu);
      done = true;
      err = e ? e.Msg() : "";
      cv.notify_all();
    };
  }
  bool Wait() {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, testsupport::WaitCeiling(std::chrono::seconds(5)), [&] { return done; });
  }
};

TEST(QrvVrsNtripCltEvtPlg, AuthenticationRepliesDecide) {
  Services svc;
  auto evt = MakeEvt("ev_auth", R"({"auth-url":")" + svc.Url("/auth") + R"("})");
  ASSERT_TRUE(evt);
  struct Case {
    std::string user, err;
  } cases[] = {{"ok", ""},
               {"no", "认证失败:bad user"},
               {"minus", "locked"},
               {"nocode", "认证失败:?"},
               {"gone", "Service Unavailable"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.user);
    Answer a;
    auto ev = Event(0, k.user, "s-" + k.user);
    evt->NtripCltAccept(ev, a.Fn());
    ASSERT_TRUE(a.Wait());
    if (k.err == "Service Unavailable")
      EXPECT_NE(a.err.find("Service Unavailable"), std::string::npos) << a.err;
    else
      EXPECT_EQ(a.err, k.err);
    if (k.user == "ok") {
      // the reply is found under "resp"; the posted event carried the password as given
      EXPECT_EQ(ev.ValueByName("resp").StringByName("who", ""), "ok");
      EXPECT_EQ(ev.ValueByName("resp").AsInt64("traceflag", 0), 2);
    }
  }
  auto posted = svc.PostsTo("/auth");
  ASSERT_EQ(posted.size(), 5u);
  EXPECT_EQ(posted[0].StringByName("pass", ""), "Secret-9");
  EXPECT_NE(posted[0].StringByName("logindata", "").find("dXNlcjpTZWNyZXQtOQ=="), std::string::npos);

  // without an authentication URL everyone is accepted at once, and that is warned about
  ASSERT_EQ(Apply(R"({"id":"ev_auth","type":"qrv.vrs.ntripclt.event","conf":{}})"), "");
  Answer open;
  evt->NtripCltAccept(Event(0, "no"), open.Fn());
  EXPECT_TRUE(open.done);
  EXPECT_EQ(open.err, "");
  EXPECT_EQ(svc.PostsTo("/auth").size(), 5u);
  bool warned = false;
  evt->Messages().Range([&](const std::vector<std::string>& e) {
    warned |= !e.empty() && e[0].find("任何用户都可以接入") != std::string::npos;
    return true;
  });
  EXPECT_TRUE(warned);
  Release("ev_auth");
}

TEST(QrvVrsNtripCltEvtPlg, DataOrdersOffOnlyBy102AndDisconnectsArePostedAsState1) {
  Services svc;
  auto evt = MakeEvt("ev_data", R"({"auth-data-url":")" + svc.Url("/data") + R"("})");
  ASSERT_TRUE(evt);
  struct Case {
    std::string user, err;
  } cases[] = {{"kick", "认证服务通知断线:over quota"}, {"e101", ""}, {"plain", ""}};
  for (const auto& k : cases) {
    Answer a;
    evt->NtripCltData(Event(1, k.user), a.Fn());
    ASSERT_TRUE(a.Wait());
    EXPECT_EQ(a.err, k.err) << k.user;
  }
  evt->NtripCltDis(Event(2, "plain"));
  ASSERT_TRUE(WaitFor([&] { return svc.PostsTo("/data").size() == 4; }));
  auto dis = svc.PostsTo("/data")[3];
  EXPECT_EQ(dis.AsInt64("action", -1), 1);
  EXPECT_EQ(dis.AsInt64("state", -1), 1);
  EXPECT_EQ(dis.StringByName("clientid", ""), "plain");

  // an unreachable data service: one warning per event, the user stays
  ASSERT_EQ(Apply(R"({"id":"ev_data","type":"qrv.vrs.ntripclt.event","conf":{"auth-data-url":"http://127.0.0.1:1/x"}})"),
            "");
  for (int i = 0; i < 2; ++i) {
    Answer a;
    evt->NtripCltData(Event(1, "u"), a.Fn());
    ASSERT_TRUE(a.Wait());
    EXPECT_EQ(a.err, "");
  }
  int warnings = 0;
  evt->Messages().Range([&](const std::vector<std::string>& e) {
    warnings += !e.empty() && e[0].find("调用认证服务异常:") != std::string::npos;
    return true;
  });
  EXPECT_EQ(warnings, 2);
  // the warning shows the event without its secrets
  evt->Messages().Range([&](const std::vector<std::string>& e) {
    if (!e.empty()) {
      EXPECT_EQ(e[0].find("Secret-9"), std::string::npos) << e[0];
      EXPECT_EQ(e[0].find("dXNlcjpTZWNyZXQtOQ=="), std::string::npos) << e[0];
    }
    return true;
  });
  Release("ev_data");
}

TEST(QrvVrsNtripCltEvtPlg, OneUsersPostsKeepTheirOrderOthersGoAlongside) {
  Services svc;
  auto evt = MakeEvt("ev_order", R"({"auth-data-url":")" + svc.Url("/data") + R"("})");
  ASSERT_TRUE(evt);
  std::atomic<int> answered{0};
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    auto ev = Event(1, "slow", "slow-session");
    ev.SetKeyValue("n", int64_t(i));
    evt->NtripCltData(ev, [&](const utils::Error&) { ++answered; });
  }
  Answer quick;
  evt->NtripCltData(Event(1, "quick", "quick-session"), quick.Fn());
  ASSERT_TRUE(quick.Wait());
  // the other user did not wait behind the slow one (behind its three posts
  // it would come after 900 ms)
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(850));
  ASSERT_TRUE(WaitFor([&] { return answered.load() == 3; }));
  std::vector<int64_t> order;
  for (auto& p : svc.PostsTo("/data"))
    if (p.StringByName("clientid", "") == "slow") order.push_back(p.AsInt64("n", -1));
  EXPECT_EQ(order, (std::vector<int64_t>{0, 1, 2}));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(850));
  Release("ev_order");
}

TEST(QrvVrsNtripCltEvtPlg, TraceCopiesAreMasked) {
  Services svc;
  auto evt = MakeEvt("ev_tr_evt", "{}");
  auto sink = vrssitetest::MakeRecorder("ev_tr_sink");
  ASSERT_EQ(Apply(R"({"id":"ev_tr_evt","type":"qrv.vrs.ntripclt.event","conf":{"auth-url":")" + svc.Url("/auth") +
                  R"(","trace-o":{"id":"ev_tr_sink","topic":"ntripclt","templ":"{\"from\":\"$plugid$\"}"}}})"),
            "");
  Answer a;
  evt->NtripCltAccept(Event(0, "ok"), a.Fn());
  ASSERT_TRUE(a.Wait());
  evt->NtripCltDis(Event(2, "ok"));
  auto got = sink->Got();
  ASSERT_EQ(got.size(), 2u);
  auto& [topic, copy] = got[0];
  EXPECT_EQ(topic, "ntripclt");
  EXPECT_EQ(copy.StringByName("from", ""), "ev_tr_evt");
  EXPECT_EQ(copy.StringByName("pass", ""), "****");
  EXPECT_EQ(copy.StringByName("logindata", ""), "GET /M1 HTTP/1.0\r\nAuthorization: Basic ****\r\nX: 1\r\n");
  EXPECT_EQ(copy.StringByName("clientid", ""), "ok");
  // the service still got the real values
  EXPECT_EQ(svc.PostsTo("/auth").at(0).StringByName("pass", ""), "Secret-9");
  Release("ev_tr_evt");
  Release("ev_tr_sink");
}

TEST(QrvVrsNtripCltEvtPlg, VrsCasterUsersGoThroughTheServices) {
  Services svc;
  auto evt = MakeEvt("ev_e2e", R"({"auth-url":")" + svc.Url("/auth") + R"(","auth-data-url":")" + svc.Url("/data") +
                                   R"("})");
  ASSERT_EQ(Apply(R"({"id":"ev_e2e_caster","type":"vrs.caster","conf":{"addr":"127.0.0.1:0",)"
                  R"("ntripclt-evt-plg":"ev_e2e","sourcetable":[{"id":"M1"}]}})"),
            "");
  auto any = plgbase::FindPluginByID("ev_e2e_caster");
  auto caster = std::dynamic_pointer_cast<gnssv2::PlgVrsCaster>(*any.ObjPtr());
  ASSERT_TRUE(WaitFor([&] { return !caster->ListenAddr().empty(); }, std::chrono::seconds(8)));
  auto head = [](const std::string& u) {
    return "GET /M1 HTTP/1.0\r\nAuthorization: Basic " + utils::Base64Encode(utils::AsBytes(u + ":pw")) + "\r\n\r\n";
  };
  {
    Peer refused(caster->ListenAddr());
    refused.Send(head("no"));
    EXPECT_TRUE(refused.WaitEnded());
    EXPECT_EQ(refused.Got().rfind("HTTP/1.0 401 Unauthorized\r\n", 0), 0u);
  }
  Peer kicked(caster->ListenAddr());
  kicked.Send(head("kick"));
  ASSERT_TRUE(kicked.WaitGot(14));
  EXPECT_EQ(kicked.Got(), "ICY 200 OK\r\n\r\n");
  kicked.Send(vrstest::Gga(30.5, 114.3));
  EXPECT_TRUE(kicked.WaitEnded());
  // the disconnection reaches the data service with the reason
  ASSERT_TRUE(WaitFor([&] {
    for (auto& p : svc.PostsTo("/data"))
      if (p.AsInt64("state", 0) == 1 && p.StringByName("clientid", "") == "kick") return true;
    return false;
  }));
  for (auto& p : svc.PostsTo("/data"))
    if (p.AsInt64("state", 0) == 1 && p.StringByName("clientid", "") == "kick") {
      EXPECT_EQ(p.StringByName("msg", ""), "认证服务通知断线:over quota");
      EXPECT_EQ(p.StringByName("plugid", ""), "ev_e2e_caster");
    }
  Release("ev_e2e_caster");
  Release("ev_e2e");
}

}  // namespace
