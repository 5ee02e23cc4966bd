// "net.ws.service": the topic exchange shared by websocket clients
// (python3-websockets) and plug-ins, on the control API's router.
#include <gtest/gtest.h>

#include "MyProj/PrjHttpWs/tests/ws_peer_support.h"
#include "plg/plgnet/PlgHttpWsService.h"
#include "plgnet_fixture.h"
#include "test_services.h"

namespace plgnettest {
namespace {

using namespace std::chrono_literals;
using wstest::Eventually;
using wstest::Obj;
using SuperValue = wrapper::SuperValue;

std::string WsUrl(const std::string& path) { return "ws" + Base().substr(4) + path; }
plgnet::PlgHttpWsService* Svc(const plgbase::ApplyResult& r) { return r.obj.Probe<plgnet::PlgHttpWsService>(); }

// Gives each test the plug-in "wsv1" serving "/wsv" and a fresh peer. Without a peer program SetUp
// leaves both members empty, so a test has to pass REQUIRE_WS_PEER before it touches either.
struct WsServiceTest : ::testing::Test {
  void SetUp() override {
    if (!wstest::PeerAvailable()) return;
    // both keys: "serviceurl" wins
    r = Apply(R"({"id":"wsv1","type":"net.ws.service","conf":{"wsurl":"/wsv-a","serviceurl":"/wsv"}})");
    ASSERT_FALSE(r.err) << r.err.Msg();
    ASSERT_NE(Svc(r), nullptr);
    peer = std::make_unique<wstest::WsPeer>();
  }
  void TearDown() override {
    // The peer goes first because its connections end with it; the wait for Online() to reach 0
    // depends on that.
    peer.reset();
    // Empty when SetUp returned early, so there is nothing to wait for or release.
    if (r.obj.IsNone()) return;
    EXPECT_TRUE(Eventually([&] { return Svc(r)->Online() == 0; }));
    EXPECT_FALSE(Apply(R"({"id":"wsv1","type":"NONE"})").err);
  }
  // A failed connect is recorded but does not stop the test; the caller then gets the id that
  // failed. A good id is what the peer's "send" and "close" commands take.
  int Conn() {
    std::string why;
    int id = peer->Connect(WsUrl("/wsv"), Base(), &why);
    EXPECT_GT(id, 0) << why;
    return id;
  }
  // Takes the next message of the connection as the reply. Messages still unread on that
  // connection would be mistaken for it, so drain them first, and use this only for commands that
  // are answered. Without a reply the check fails and an empty value comes back.
  SuperValue Cmd(int id, const std::string& json) {
    peer->Cmd("send " + std::to_string(id) + " " + json);
    auto m = peer->Msg(id);
    EXPECT_TRUE(m) << json;
    return m ? Obj(*m) : SuperValue();
  }
  plgbase::ApplyResult r;
  std::unique_ptr<wstest::WsPeer> peer;
};
TEST_F(WsServiceTest, CommandsEchoAndRelay) {
  REQUIRE_WS_PEER();
  std::string why;
  EXPECT_EQ(peer->Connect(WsUrl("/wsv-a"), Base(), &why), -1);  // "wsurl" lost to "serviceurl"
  EXPECT_EQ(peer->Connect(WsUrl("/wsv"), "", &why), -1);        // no Origin
  EXPECT_NE(why.find("403"), std::string::npos) << why;
  int a = Conn(), b = Conn();

  // The rows run in order on one connection, and n counts what really changed. " a , b,,a " is
  // trimmed, its empty name skipped and the second "a" ignored, giving 2; "a" again gives 0;
  // dropping "never" gives 0 and dropping "b" gives 1. Afterwards a holds "a" alone.
  struct Case {
    std::string cmd;
    int n;
    std::string channels;
  } cases[] = {
      {R"({"__topic":"/cmd","cmd":"subscribe","channels":" a , b,,a "})", 2, " a , b,,a "},
      {R"({"__topic":"/cmd","cmd":"subscribe","channels":"a"})", 0, "a"},
      {R"({"__topic":"/cmd","cmd":"unsubscribe","channels":"never"})", 0, "never"},
      {R"({"__topic":"/cmd","cmd":"unsubscribe","channels":"b"})", 1, "b"},
  };
  for (const auto& c : cases) {
    SuperValue rep = Cmd(a, c.cmd);
    EXPECT_EQ(rep.AsInt64("code", -1), 0) << c.cmd;
    EXPECT_EQ(rep.AsInt64("n", -1), c.n) << c.cmd;
    // The reply carries the channel text exactly as sent, blanks and repeats included, not the
    // parsed list.
    EXPECT_EQ(rep.StringByName("channels", "?"), c.channels) << c.cmd;
    // The search text includes the opening quote, so "unsubscribe" does not match: only a
    // subscribe reply carries the address.
    EXPECT_EQ(rep.Exists("client-addr"), c.cmd.find("\"subscribe\"") != std::string::npos) << c.cmd;
  }
  // "unkown", spelled this way, is the topic that receives messages without a "__topic"; only b
  // takes it.
  Cmd(b, R"({"__topic":"/cmd","cmd":"subscribe","channels":"a,unkown"})");

  // a publication on "a" by a: both subscribers, a included, in order
  for (int k = 1; k <= 3; ++k)
    peer->Cmd("send " + std::to_string(a) + R"( {"__topic":"a","k":)" + std::to_string(k) + "}");
  // Order is checked within each connection; nothing is said about which of the two is served
  // first.
  for (int id : {a, b})
    for (int k = 1; k <= 3; ++k) {
      auto m = peer->Msg(id);
      ASSERT_TRUE(m) << id;
      SuperValue o = Obj(*m);
      EXPECT_EQ(o.StringByName("__topic", ""), "a");
      EXPECT_EQ(o.AsInt64("k", 0), k);
    }
  // echo to the sender only; no topic goes to "unkown"; unknown commands, binary
  // frames and what is not JSON are dropped
  peer->Cmd("send " + std::to_string(a) + R"( {"__topic":"__ECHO","v":[1,2]})");
  auto e = peer->Msg(a);
  ASSERT_TRUE(e);
  EXPECT_EQ(Obj(*e).ValueByName("v").Count(), 2);
  peer->Cmd("send " + std::to_string(a) + R"( {"__topic":"/cmd","cmd":"what"})");
  peer->Cmd("sendbin " + std::to_string(a) + " 7b7d");
  peer->Cmd("send " + std::to_string(a) + " not json");
  // Sent last on purpose: when b's next message is this one, none of the three sent before it was
  // relayed ahead of it.
  peer->Cmd("send " + std::to_string(a) + R"( {"w":1})");
  auto u = peer->Msg(b);
  ASSERT_TRUE(u);
  EXPECT_EQ(Obj(*u).AsInt64("w", 0), 1);
  EXPECT_TRUE(peer->NoMsg(a, 300ms));
  EXPECT_TRUE(peer->NoMsg(b, 100ms));
}

TEST_F(WsServiceTest, AllowedOriginsMatchWhole) {
  REQUIRE_WS_PEER();
  // Applying to an existing id changes that plug-in in place. The path is not repeated here, and
  // "/wsv" goes on being served.
  ASSERT_FALSE(Apply(R"({"id":"wsv1","type":"net.ws.service","conf":{"allow-origins":["https://app.example", ")" +
                     Base() + R"("]}})")
                   .err);
  // Letter case is ignored, but scheme, host and port must match to the end: a longer host, an
  // added port, a missing last letter or http for https is refused.
  struct Case {
    std::string origin;
    bool in;
  } cases[] = {{"https://app.example", true},          {Base(), true},
               {"HTTPS://APP.EXAMPLE", true},          {"https://app.example.evil.test", false},
               {"https://app.example:8443", false},    {"https://app.exampl", false},
               {"http://app.example", false},          {Base() + ".evil.test", false},
               {Base().substr(0, Base().size() - 1), false}};
  for (const auto& c : cases) {
    std::string why;
    const int id = peer->Connect(WsUrl("/wsv"), c.origin, &why);
    if (c.in) {
      EXPECT_GT(id, 0) << c.origin << ": " << why;
      if (id > 0) peer->Cmd("close " + std::to_string(id));
    } else {
      EXPECT_EQ(id, -1) << c.origin;
      // The 403 shows that the origin was refused; a path nobody serves would fail the connect
      // too.
      EXPECT_NE(why.find("403"), std::string::npos) << c.origin << ": " << why;
    }
  }
}

TEST_F(WsServiceTest, PluginsPublishAndAddressOneConnection) {
  REQUIRE_WS_PEER();
  auto* s = Svc(r);
  std::mutex mu;
  std::vector<std::string> sessions;
  // Subscribed before the first connect so that neither event is missed. The sender of the event
  // is the connection itself, which is how a plug-in learns its session id.
  s->SubscribeChannel("/onconnected", utils::Any(std::string("test-watcher")),
                      [&](const utils::Any& sender, const std::string&, const utils::Any&, const utils::Any& data,
                          const utils::Any&, bool&) {
                        auto* c = sender.Probe<plgnet::WsServiceConn>();
                        // The lock is shared with the polling below, since events need not arrive
                        // on the test's thread.
                        std::lock_guard lk(mu);
                        if (c && data.Text() == "onconnect") sessions.push_back(c->GetSessionID());
                        return true;
                      });
  int a = Conn(), b = Conn();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lk(mu);
    return sessions.size() == 2;
  }));
  // Waiting for each reply makes sure both subscriptions are in force before the plug-in
  // publishes.
  Cmd(a, R"({"__topic":"/cmd","cmd":"subscribe","channels":"T"})");
  Cmd(b, R"({"__topic":"/cmd","cmd":"subscribe","channels":"T"})");

  SuperValue v;
  v.SetKeyValue("x", int64_t(7));
  ASSERT_FALSE(s->DispatchData("T", utils::Any(), plgbase::AnyFromSV(v), utils::Any()));
  EXPECT_EQ(v.StringByName("__topic", ""), "T");  // set in the caller's value
  for (int id : {a, b}) {
    auto m = peer->Msg(id);
    ASSERT_TRUE(m);
    EXPECT_EQ(Obj(*m).AsInt64("x", 0), 7);
  }
  ASSERT_FALSE(s->DispatchData("T", utils::Any(), utils::Any(std::string("plain")), utils::Any()));  // a text: nothing
  // Keys and values alternate, so this sends {"k":"v"}. It also proves the line above: had the
  // plain text gone out, the loop below would read it first.
  ASSERT_FALSE(s->SendKVs("T", {utils::Any("k"), utils::Any("v")}));
  for (int id : {a, b}) {
    auto m = peer->Msg(id);
    ASSERT_TRUE(m);
    EXPECT_EQ(Obj(*m).StringByName("k", ""), "v");
  }
  // a session id reaches that connection alone
  std::string first;
  {
    std::lock_guard lk(mu);
    first = sessions[0];
    EXPECT_EQ(first.size(), 24u);
    EXPECT_EQ(first.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
    EXPECT_NE(sessions[0], sessions[1]);
  }
  // The session id is used as the topic, though neither connection subscribed to it.
  ASSERT_FALSE(s->SendKVs(first, {utils::Any("only"), utils::Any(int64_t(1))}));
  // the connect events may arrive in either order: exactly one connection gets it
  const std::string pa = "msg " + std::to_string(a) + " ", pb = "msg " + std::to_string(b) + " ";
  // The blank ending each prefix keeps "msg 1 " from matching the lines of connection 12.
  ASSERT_TRUE(testsupport::Eventually([&] { return peer->CountLines(pa) + peer->CountLines(pb) > 0; }, 3000ms));
  std::this_thread::sleep_for(300ms);  // the other one gets nothing
  auto ma = peer->Msg(a, 0ms);
  auto mb = peer->Msg(b, 0ms);
  // Both results set would mean a broadcast, both empty a lost message; they have to differ.
  ASSERT_NE(bool(ma), bool(mb));
  EXPECT_EQ(Obj(ma ? *ma : *mb).AsInt64("only", 0), 1);
  // The callback refers to mu and sessions, which end with this body, while the service lives on
  // until TearDown.
  s->UnsubscribeChannel("/onconnected", utils::Any(std::string("test-watcher")));

  SuperValue st = s->StatusRecord();
  EXPECT_EQ(st.AsInt64("online-cnt", -1), 2);
  EXPECT_EQ(st.StringByName("service-url", ""), "/wsv");
  Reply page = Call("GET", "/plug/status?id=wsv1");
  EXPECT_NE(page.body.find("online-cnt"), std::string::npos);
}

TEST_F(WsServiceTest, ReleaseFreesThePathForTheNextPlugin) {
  REQUIRE_WS_PEER();
  int a = Conn();
  ASSERT_FALSE(Apply(R"({"id":"wsv1","type":"NONE"})").err);
  std::string why;
  // The path is gone at once, although a is still connected.
  EXPECT_EQ(peer->Connect(WsUrl("/wsv"), Base(), &why), -1);
  // the open connection runs on until it ends
  peer->Cmd("send " + std::to_string(a) + R"( {"__topic":"__ECHO","still":true})");
  EXPECT_TRUE(peer->Msg(a));
  auto r2 = Apply(R"({"id":"wsv2","type":"net.ws.service","conf":{"serviceurl":"/wsv"}})");
  ASSERT_FALSE(r2.err);
  int b = Conn();
  EXPECT_TRUE(Cmd(b, R"({"__topic":"/cmd","cmd":"subscribe","channels":"z"})").Exists("client-addr"));
  // Ends b, the connection wsv2 counts, so the wait below can reach 0.
  peer.reset();
  EXPECT_TRUE(Eventually([&] { return Svc(r2)->Online() == 0; }));
  ASSERT_FALSE(Apply(R"({"id":"wsv2","type":"NONE"})").err);
  // TearDown reads and releases whatever r holds, so it needs a live "wsv1" again.
  r = Apply(R"({"id":"wsv1","type":"net.ws.service","conf":{}})");  // no path: serves nothing
  ASSERT_FALSE(r.err);
  EXPECT_EQ(Svc(r)->ServiceUrl(), "");
}

}  // namespace
}  // namespace plgnettest
