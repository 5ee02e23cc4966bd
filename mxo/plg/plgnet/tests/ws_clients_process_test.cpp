// The websocket client plug-ins against "net.ws.service", with a
// python3-websockets client as the other side of the exchange.
#include <gtest/gtest.h>

#include "MyProj/PrjHttpWs/tests/ws_peer_support.h"
#include "plg/plgnet/PlgWsClt.h"
#include "plgnet_fixture.h"
#include "test_services.h"

namespace plgnettest {
namespace {

using namespace std::chrono_literals;
using wstest::Eventually;
using wstest::Obj;
using SuperValue = wrapper::SuperValue;

std::string WsUrl(const std::string& path) { return "ws" + Base().substr(4) + path; }

TEST(WsCltExPlugin, BridgesTheRemoteExchange) {
  REQUIRE_WS_PEER();
  ASSERT_FALSE(Apply(R"({"id":"wsc-svc","type":"net.ws.service","conf":{"serviceurl":"/wsc"}})").err);
  // subscribed before the client exists: kept local
  auto r0 = Apply(R"({"id":"wsc-ex","type":"net.wsclt.ex","conf":{"request-attach":-1}})");
  ASSERT_FALSE(r0.err);
  auto* ex = r0.obj.Probe<plgnet::ProjWsCltExPlug>();
  ASSERT_NE(ex, nullptr);
  std::mutex mu;
  std::vector<std::string> got;
  auto cb = [&](const utils::Any&, const std::string& topic, const utils::Any&, const utils::Any& data,
                const utils::Any&, bool&) {
    auto sv = prjhttpws::JSONFromAny(data);
    std::lock_guard lk(mu);
    got.push_back(topic + ":" + (sv ? sv->AsJSONBytesEx(false, false) : data.Text()));
    return true;
  };
  ex->SubscribeChannel("early", utils::Any(std::string("w0")), cb);
  ASSERT_FALSE(Apply(R"({"id":"wsc-ex","type":"net.wsclt.ex","conf":{"url":")" + WsUrl("/wsc") + R"("}})").err);
  ASSERT_NE(ex->Client(), nullptr);
  ASSERT_TRUE(Eventually([&] { return ex->Client()->IsConnected(); }));
  EXPECT_EQ(ex->ConnN(), 1);

  ex->SubscribeChannel("T", utils::Any(std::string("w1")), cb);
  ex->SubscribeChannel("*", utils::Any(std::string("w2")), cb);
  ASSERT_FALSE(Apply(R"({"id":"wsc-ex","type":"net.wsclt.ex","conf":{"wssubtag":0}})").err);
  ex->SubscribeChannel("Q", utils::Any(std::string("w1")), cb);
  EXPECT_EQ(ex->Client()->GetSubscribleTopics(), "T,");  // neither "early", "*" nor "Q"

  wstest::WsPeer peer;
  int p = peer.Connect(WsUrl("/wsc"), Base());
  ASSERT_GT(p, 0);
  peer.Cmd("send " + std::to_string(p) + R"( {"__topic":"/cmd","cmd":"subscribe","channels":"P"})");
  ASSERT_TRUE(peer.Msg(p));
  // the service's publication on T reaches the local subscribers
  ASSERT_TRUE(Eventually([&] { return ex->Client()->IsConnected(); }));
  // the client's subscription to T may still be on its way to the service:
  // what the service gets before it is not forwarded, so publish until one is
  ASSERT_TRUE(Eventually([&] {
    peer.Cmd("send " + std::to_string(p) + R"( {"__topic":"T","v":5})");
    for (int i = 0; i < 10; i++) {
      {
        std::lock_guard lk(mu);
        if (!got.empty()) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }));
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(got[0], R"(T:{"v":5})");
  }
  // a local publication reaches the service as the object with its topic
  SuperValue v;
  v.SetKeyValue("k", int64_t(3));
  ASSERT_FALSE(ex->DispatchData("P", utils::Any(), plgbase::AnyFromSV(v), utils::Any()));
  auto m = peer.Msg(p);
  ASSERT_TRUE(m);
  SuperValue o = Obj(*m);
  EXPECT_EQ(o.StringByName("__topic", ""), "P");
  EXPECT_EQ(o.AsInt64("k", 0), 3);
  EXPECT_EQ(ex->PubErrN(), 0);

  // the last local subscriber gone: unsubscribed at the service too
  ex->UnsubscribeChannel("T", utils::Any(std::string("w1")));
  EXPECT_EQ(ex->Client()->GetSubscribleTopics(), "");
  SuperValue st = ex->StatusRecord();
  EXPECT_TRUE(st.AsBool("connected", false));
  EXPECT_EQ(st.StringByName("ws-host", ""), WsUrl("/wsc") + "," + Base());
  EXPECT_EQ(st.AsInt64("conn-n", 0), 1);

  // a requested break: the client comes back by itself
  Reply br = Call("POST", "/plug/do?id=wsc-ex&action=1", "{}", {{"Content-Type", "application/json"}});
  EXPECT_EQ(Obj(br.body).StringByName("msg", ""), "请求断线成功!") << br.body;
  EXPECT_TRUE(Eventually([&] { return ex->ConnN() == 2 && ex->Client()->IsConnected(); }, 5s));

  ASSERT_FALSE(Apply(R"({"id":"wsc-ex","type":"NONE"})").err);
  EXPECT_TRUE(Eventually([&] { return ex->Client()->GetTerminated() && !ex->Client()->IsConnected(); }));
  ASSERT_FALSE(Apply(R"({"id":"wsc-svc","type":"NONE"})").err);
}

TEST(WsCltTestPlugin, LoadTestEndsWithItsCounts) {
  REQUIRE_WS_PEER();
  ASSERT_FALSE(Apply(R"({"id":"wst-svc","type":"net.ws.service","conf":{"serviceurl":"/wst"}})").err);
  auto r = Apply(R"({"id":"wst","type":"net.wsclt.test","conf":{}})");
  ASSERT_FALSE(r.err);
  auto* t = r.obj.Probe<plgnet::ProjWsCltTestPlug>();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->StartTest({}).Msg(), "缺少url");

  r = Apply(R"({"id":"wst","type":"net.wsclt.test","conf":{"url":")" + WsUrl("/wst") +
            R"(","do":{"client-n":2,"topic-n":1,"data-n":16,"secs":1,"sleepms":50}}})");
  ASSERT_FALSE(r.err) << r.err.Msg();
  EXPECT_EQ(t->start_n.load(), 2);
  ASSERT_TRUE(Eventually([&] { return t->stop_n.load() == 2; }, 8s));
  EXPECT_TRUE(Eventually([&] { return t->online_n.load() == 0; }, 5s));
  SuperValue st = t->StatusRecord();
  EXPECT_EQ(st.StringByName("dura", ""), "1s");
  // both clients took the one topic and heard each other and themselves
  EXPECT_NE(st.StringByName("recv-info", ""), "");
  EXPECT_EQ(st.StringByName("recv-info", "").find(" 0B"), std::string::npos) << st.StringByName("recv-info", "");
  ASSERT_FALSE(Apply(R"({"id":"wst","type":"NONE"})").err);
  ASSERT_FALSE(Apply(R"({"id":"wst-svc","type":"NONE"})").err);
}

}  // namespace
}  // namespace plgnettest
