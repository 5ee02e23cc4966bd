// "net.ws.serv" on the control API's router, with python3-websockets as the
// clients: configured paths, the topic protocol end to end, the status page
// and release.
#include <gtest/gtest.h>

#include "MyProj/PrjHttpWs/tests/ws_peer_support.h"
#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "plg/plgnet/PlgHttpWsServ.h"
#include "plgnet_fixture.h"
#include "test_services.h"

namespace plgnettest {
namespace {

using namespace std::chrono_literals;
using wstest::Eventually;
using wstest::Obj;

std::string WsBase() { return "ws" + Base().substr(4); }  // "http://h:p" -> "ws://h:p"

plgnet::PlgHttpWsServ* Plug(const plgbase::ApplyResult& r) { return r.obj.Probe<plgnet::PlgHttpWsServ>(); }

TEST(WsServPlugin, ServesTheTopicProtocolAtItsPath) {
  REQUIRE_WS_PEER();
  // made without a path: the service exists but serves nothing yet
  auto r = Apply(R"({"id":"wss1","type":"net.ws.serv","conf":{}})");
  ASSERT_FALSE(r.err) << r.err.Msg();
  ASSERT_NE(Plug(r), nullptr);
  ASSERT_NE(Plug(r)->Service(), nullptr);
  EXPECT_EQ(Plug(r)->WsUrl(), "");

  wstest::WsPeer peer;
  const std::string origin = Base();
  std::string why;
  EXPECT_EQ(peer.Connect(WsBase() + "/ws", origin, &why), -1);

  ASSERT_FALSE(Apply(R"({"id":"wss1","type":"net.ws.serv","conf":{"wsurl":"/ws"}})").err);
  int a = peer.Connect(WsBase() + "/ws", origin, &why);
  ASSERT_GT(a, 0) << why;
  int b = peer.Connect(WsBase() + "/ws", origin, &why);
  ASSERT_GT(b, 0) << why;

  peer.Cmd("send " + std::to_string(a) + R"( {"__topic":"/cmd","cmd":"subscribe","channels":"a,b,a,"})");
  auto rep = peer.Msg(a);
  ASSERT_TRUE(rep);
  wrapper::SuperValue o = Obj(*rep);
  EXPECT_EQ(o.AsInt64("code", -1), 0);
  EXPECT_EQ(o.StringByName("channels", ""), "a,b,a,");
  EXPECT_EQ(o.AsInt64("n", -1), 2);
  EXPECT_EQ(o.StringByName("client-addr", "").rfind("127.0.0.1:", 0), 0u);

  peer.Cmd("send " + std::to_string(b) + R"( {"__topic":"a","x":1})");
  auto m = peer.Msg(a);
  ASSERT_TRUE(m);
  EXPECT_EQ(Obj(*m).AsInt64("x", 0), 1);
  EXPECT_TRUE(peer.NoMsg(b, 300ms));  // the publisher did not subscribe "a"
  peer.Cmd("send " + std::to_string(b) + R"( {"__topic":"__ECHO","e":2})");
  auto e = peer.Msg(b);
  ASSERT_TRUE(e);
  EXPECT_EQ(Obj(*e).AsInt64("e", 0), 2);
  EXPECT_TRUE(peer.NoMsg(a, 300ms));

  // the status page: one record with the traffic and the open connections
  auto* p = Plug(r);
  ASSERT_TRUE(Eventually([&] { return p->StatusRecord().AsInt64("online", -1) == 2; }));
  wrapper::SuperValue st = p->StatusRecord();
  EXPECT_EQ(st.StringByName("ws-url", ""), "/ws");
  for (const char* k : {"send-info", "recv-info", "ws-ex-status"}) EXPECT_TRUE(st.Exists(k)) << k;
  Reply page = Call("GET", "/plug/status?id=wss1");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("online"), std::string::npos);
  EXPECT_NE(page.body.find("/ws"), std::string::npos);

  // the same path changes nothing; another moves the handler, open links stay
  ASSERT_FALSE(Apply(R"({"id":"wss1","type":"net.ws.serv","conf":{"wsurl":"/ws"}})").err);
  ASSERT_FALSE(Apply(R"({"id":"wss1","type":"net.ws.serv","conf":{"wsurl":"/ws2"}})").err);
  EXPECT_EQ(peer.Connect(WsBase() + "/ws", origin, &why), -1);
  EXPECT_NE(why.find("404"), std::string::npos) << why;
  int c = peer.Connect(WsBase() + "/ws2", origin, &why);
  ASSERT_GT(c, 0) << why;
  peer.Cmd("send " + std::to_string(c) + R"( {"__topic":"b","y":3})");
  auto mb = peer.Msg(a);
  ASSERT_TRUE(mb);
  EXPECT_EQ(Obj(*mb).AsInt64("y", 0), 3);

  for (int id : {a, b, c}) peer.Cmd("close " + std::to_string(id));
  EXPECT_TRUE(Eventually([&] { return p->StatusRecord().AsInt64("online", -1) == 0; }));

  // release takes the path away
  ASSERT_FALSE(Apply(R"({"id":"wss1","type":"NONE"})").err);
  EXPECT_EQ(peer.Connect(WsBase() + "/ws2", origin, &why), -1);
}

TEST(WsServPlugin, OriginsAreCheckedAndCanBeNarrowed) {
  REQUIRE_WS_PEER();
  ASSERT_FALSE(Apply(R"({"id":"wss2","type":"net.ws.serv","conf":{"wsurl":"/ws-o"}})").err);
  wstest::WsPeer peer;
  std::string why;
  EXPECT_EQ(peer.Connect(WsBase() + "/ws-o", "", &why), -1);
  EXPECT_NE(why.find("403"), std::string::npos) << why;
  // without a list, a page of another site stays out too
  EXPECT_EQ(peer.Connect(WsBase() + "/ws-o", "https://elsewhere.example", &why), -1);
  EXPECT_NE(why.find("403"), std::string::npos) << why;
  EXPECT_GT(peer.Connect(WsBase() + "/ws-o", Base()), 0);

  ASSERT_FALSE(
      Apply(R"({"id":"wss2","type":"net.ws.serv","conf":{"allow-origins":"https://app.example, http://x"}})").err);
  EXPECT_EQ(peer.Connect(WsBase() + "/ws-o", "https://elsewhere.example", &why), -1);
  EXPECT_NE(why.find("403"), std::string::npos) << why;
  EXPECT_GT(peer.Connect(WsBase() + "/ws-o", "https://app.example"), 0);
  // an entry is the whole origin: what merely begins or ends like one stays out
  for (const char* o : {"https://app.example.evil.test", "https://app.example:8443", "https://app.exampl",
                        "http://app.example", "http://x.evil", "http://xx", "https://app.example/"}) {
    EXPECT_EQ(peer.Connect(WsBase() + "/ws-o", o, &why), -1) << o;
    EXPECT_NE(why.find("403"), std::string::npos) << o << ": " << why;
  }
  EXPECT_GT(peer.Connect(WsBase() + "/ws-o", "http://x"), 0);
  ASSERT_FALSE(Apply(R"({"id":"wss2","type":"net.ws.serv","conf":{"allow-origins":["https://other.example"]}})").err);
  EXPECT_EQ(peer.Connect(WsBase() + "/ws-o", "https://app.example", &why), -1);
  EXPECT_GT(peer.Connect(WsBase() + "/ws-o", "https://other.example"), 0);

  // a configuration that is no JSON object is refused by the notification
  auto r = Apply(R"({"id":"wss2","type":"net.ws.serv","conf":{}})");
  auto [v, err] = Plug(r)->OnObjectNotify(utils::Any(), 2, utils::Any(std::string("x")));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Msg(), "非法的JSON配置");
  ASSERT_FALSE(Apply(R"({"id":"wss2","type":"NONE"})").err);
}

// While the control API has a credential, a page of another site opens a
// topic websocket as a browser would (its Origin, a name rebound to this
// host, Sec-Fetch-Site): the handshake gets 403, so it publishes nothing to
// the topic's subscribers. The service's own pages, by the loopback names it
// is reached at, get in. Both topic services, without an allow-list.
TEST(WsServPlugin, APageOfAnotherSiteCannotOpenATopicSocket) {
  REQUIRE_WS_PEER();
  ASSERT_FALSE(Apply(R"({"id":"ctl","type":"net.http.plgctrl","conf":{"auth-token":"ws-site-token"}})").err);
  ASSERT_TRUE(plgnet::ControlCredentialConfigured());
  const std::string p = Base().substr(Base().rfind(':') + 1);
  const int port = std::stoi(p);
  struct Row {
    const char* what;
    std::string host, origin, header;
    bool in;
  } rows[] = {
      {"a page of the service", "127.0.0.1:" + p, Base(), "", true},
      {"a page of the service by localhost", "localhost:" + p, "http://localhost:" + p, "", true},
      {"another site", "127.0.0.1:" + p, "http://evil.example", "", false},
      {"another site, said twice", "127.0.0.1:" + p, "http://evil.example", "Sec-Fetch-Site:cross-site", false},
      {"another site under a rebound name", "evil.example:" + p, "http://evil.example:" + p, "", false},
      {"another site under a rebound name on port 80", "evil.example", "http://evil.example", "", false},
      {"another local web app", "127.0.0.1:" + p, "http://127.0.0.1:3000", "", false},
      {"an https page of the same name", "127.0.0.1:" + p, "https://127.0.0.1:" + p, "", false},
  };
  struct Service {
    const char* id;
    const char* type;
    const char* key;
    const char* path;
  } services[] = {{"wss3", "net.ws.serv", "wsurl", "/ws-site"}, {"wsv3", "net.ws.service", "serviceurl", "/wsv-site"}};
  for (const auto& svc : services) {
    SCOPED_TRACE(svc.type);
    ASSERT_FALSE(Apply(std::string(R"({"id":")") + svc.id + R"(","type":")" + svc.type + R"(","conf":{")" + svc.key +
                       R"(":")" + svc.path + R"("}})")
                     .err);
    wstest::WsPeer peer;
    std::string why;
    const int sub = peer.Connect(WsBase() + svc.path, Base(), &why);
    ASSERT_GT(sub, 0) << why;
    peer.Cmd("send " + std::to_string(sub) + R"( {"__topic":"/cmd","cmd":"subscribe","channels":"t"})");
    ASSERT_TRUE(peer.Msg(sub));
    for (size_t k = 0; k < std::size(rows); ++k) {
      const Row& row = rows[k];
      SCOPED_TRACE(row.what);
      const int id = peer.ConnectAt(port, "ws://" + row.host + svc.path, row.origin, row.header, &why);
      if (!row.in) {
        EXPECT_EQ(id, -1);
        EXPECT_NE(why.find("403"), std::string::npos) << why;
      } else {
        ASSERT_GT(id, 0) << why;
      }
      if (id <= 0) continue;
      peer.Cmd("send " + std::to_string(id) + R"( {"__topic":"t","row":)" + std::to_string(k) + "}");
      auto m = peer.Msg(sub);
      ASSERT_TRUE(m);
      EXPECT_EQ(Obj(*m).AsInt64("row", -1), int64_t(k));
      peer.Cmd("close " + std::to_string(id));
    }
    EXPECT_TRUE(peer.NoMsg(sub, 300ms));
    peer.Cmd("close " + std::to_string(sub));
    ASSERT_FALSE(Apply(std::string(R"({"id":")") + svc.id + R"(","type":"NONE"})").err);
  }
  ASSERT_FALSE(Apply(R"({"id":"ctl","type":"net.http.plgctrl","conf":{"auth-token":""}})").err);
}

}  // namespace
}  // namespace plgnettest
