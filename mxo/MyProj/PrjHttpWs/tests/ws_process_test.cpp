// The websocket client, topic client and topic service against an
// independent peer (python3-websockets) over loopback.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "MyProj/PrjHttpWs/WsClient.h"
#include "MyProj/PrjHttpWs/WsHttp.h"
#include "MyProj/PrjHttpWs/WsTexts.h"
#include "utils/MultiGroupTask.h"
#include "utils/StrUtils.h"
#include "test_services.h"
#include "ws_peer_support.h"
#include "sanitizers.h"

namespace prjhttpws {
namespace {

using namespace std::chrono_literals;
using wstest::Eventually;
using wstest::Obj;
using wstest::WsPeer;

// A topic client running its loop on a thread of its own.
struct RunningClt {
  WsHttpCltPtr c;
  std::thread th;
  RunningClt(const std::string& url, const std::string& origin = "") : c(NewWsHttpClt(url, origin)) {}
  void Start() {
    th = std::thread([c = c] { c->Start(); });
  }
  ~RunningClt() {
    c->Stop();
    EXPECT_TRUE(c->ws->WaitFor(utils::kSecond * 10 * testsupport::kWaitCeilingScale));
    if (th.joinable()) th.join();
  }
};

// ---------------------------------------------------------------- the client side

TEST(WsTopicClient, PublishedTextsOnTheWire) {
  REQUIRE_WS_PEER();
  WsPeer peer;
  int port = peer.Serve();
  ASSERT_GT(port, 0);
  RunningClt rc("ws://127.0.0.1:" + std::to_string(port) + "/topics");
  rc.Start();
  auto sc = peer.Wait("sconn ");
  ASSERT_TRUE(sc);
  // the origin derived from the URL, the path as dialled
  const std::string tail = " http://127.0.0.1:" + std::to_string(port) + " /topics";
  EXPECT_EQ(sc->substr(sc->size() - std::min(sc->size(), tail.size())), tail) << *sc;
  ASSERT_TRUE(Eventually([&] { return rc.c->IsConnected(); }));
  int sid = std::atoi(sc->c_str() + 6);

  struct Case {
    std::string text, wire;
  } cases[] = {
      {"{}", R"({"__topic":"t","__msg":"{}"})"},
      {R"({"a":1})", R"({"__topic":"t", "a":1})"},
      {"plain \"q\"\n", R"({"__topic":"t","__msg":"plain \"q\"\n"})"},
      {R"({"x":"__topic"})", R"({"x":"__topic"})"},  // names a topic somewhere: unchanged
      {"{ }", R"({"__topic":"t","__msg":"{ }"})"},   // three bytes are not spliced
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(rc.c->PublishText("t", c.text));
    EXPECT_FALSE(rc.c->PublishText("t", ""));  // nothing goes out for an empty text
    auto got = peer.SMsg(sid);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.wire) << c.text;
  }
  // a JSON value gets the topic in the caller's value
  SuperValue v;
  v.SetKeyValue("n", int64_t(5));
  ASSERT_FALSE(rc.c->PublishMessage("q/1", v));
  EXPECT_EQ(v.StringByName("__topic", ""), "q/1");
  auto got = peer.SMsg(sid);
  ASSERT_TRUE(got);
  SuperValue o = Obj(*got);
  EXPECT_EQ(o.StringByName("__topic", ""), "q/1");
  EXPECT_EQ(o.AsInt64("n", 0), 5);
  // any other value travels as __msg
  ASSERT_FALSE(rc.c->PublishMessage("t", utils::Any(int64_t(42))));
  got = peer.SMsg(sid);
  ASSERT_TRUE(got);
  EXPECT_EQ(Obj(*got).AsInt64("__msg", 0), 42);
}

TEST(WsTopicClient, SubscribesEachNewTopicAndAllAgainAfterTheServerRestarts) {
  REQUIRE_WS_PEER();
  WsPeer peer;
  int port = peer.Serve();
  ASSERT_GT(port, 0);
  RunningClt rc("ws://127.0.0.1:" + std::to_string(port) + "/ws");
  rc.c->RequestAttachInfoFlag = 1;
  ASSERT_FALSE(rc.c->SubScribleTopic("z"));  // before the connection: sent at connect
  rc.Start();
  auto sc = peer.Wait("sconn ");
  ASSERT_TRUE(sc);
  int sid = std::atoi(sc->c_str() + 6);
  auto first = peer.SMsg(sid);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, R"({"__topic":"/cmd","cmd":"subscribe","channels":"z","request-attach":1})");
  ASSERT_TRUE(Eventually([&] { return rc.c->IsConnected(); }));

  // one command per new topic: the repeat and the empty items are dropped
  ASSERT_FALSE(rc.c->SubScribleTopic("b, a ,b,,\t,z"));
  auto m1 = peer.SMsg(sid), m2 = peer.SMsg(sid);
  ASSERT_TRUE(m1 && m2);
  EXPECT_EQ(Obj(*m1).StringByName("channels", ""), "b");
  EXPECT_EQ(Obj(*m2).StringByName("channels", ""), "a");
  EXPECT_TRUE(peer.NoSMsg(sid, 300ms));
  std::string topics = rc.c->GetSubscribleTopics();
  EXPECT_EQ(topics.size(), std::string("a,b,z,").size());
  EXPECT_EQ(topics.back(), ',');

  ASSERT_FALSE(rc.c->UnsubScribleTopic("z"));
  auto un = peer.SMsg(sid);
  ASSERT_TRUE(un);
  EXPECT_EQ(*un, R"({"__topic":"/cmd","cmd":"unsubscribe","channels":"z"})");

  // the server goes away and comes back on the same port: the client dials
  // at once (refused), then again after its pause, and sends the whole set
  // sorted in one command
  const int64_t before = rc.c->GetConnNum();
  peer.Cmd("stopserve");
  ASSERT_TRUE(peer.Wait("stopped"));
  ASSERT_TRUE(Eventually([&] { return !rc.c->IsConnected(); }));
  EXPECT_NE(rc.c->LastDisreason().find("接收出现异常"), std::string::npos) << rc.c->LastDisreason();
  ASSERT_EQ(peer.Serve(port), port);
  auto again = peer.Wait("sconn ", 15s);
  ASSERT_TRUE(again);
  auto resub = peer.SMsg(std::atoi(again->c_str() + 6));
  ASSERT_TRUE(resub);
  EXPECT_EQ(*resub, R"({"__topic":"/cmd","cmd":"subscribe","channels":"a,b","request-attach":1})");
  EXPECT_TRUE(Eventually([&] { return rc.c->GetConnNum() == before + 1; }));
}

TEST(WsTopicClient, ReceivedMessagesReachTheCallback) {
  REQUIRE_WS_PEER();
  WsPeer peer;
  int port = peer.Serve();
  RunningClt rc("ws://127.0.0.1:" + std::to_string(port) + "/ws");
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> got;  // topic, value text
  rc.c->ConfigOnRecvTopic([&](WsHttpClt&, const std::string& topic, const utils::Any& v) {
    std::string text = v.Text();
    if (auto sv = JSONFromAny(v)) text = "json:" + sv->AsJSONBytesEx(false, false);
    std::lock_guard lk(mu);
    got.emplace_back(topic, text);
  });
  rc.Start();
  auto sc = peer.Wait("sconn ");
  ASSERT_TRUE(sc);
  int sid = std::atoi(sc->c_str() + 6);
  ASSERT_TRUE(Eventually([&] { return rc.c->IsConnected(); }));
  const char* frames[] = {
      R"({"__topic":"t","__msg":"hello"})",
      R"({"__topic":"t","__msg":7})",
      R"({"__topic":"t","__msg":null,"k":1})",  // null __msg: the object without __topic
      R"({"code":0,"channels":"a","n":1})",     // a reply: logged, not handed on
      R"(not json)",
      R"({"__topic":"","x":1})",
      R"({"__topic":"u","y":[1,2]})",
  };
  for (const char* f : frames) peer.Cmd("ssend " + std::to_string(sid) + " " + f);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lk(mu);
    return got.size() >= 4;
  }));
  std::this_thread::sleep_for(200ms);
  std::lock_guard lk(mu);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], (std::pair<std::string, std::string>{"t", "hello"}));
  EXPECT_EQ(got[1], (std::pair<std::string, std::string>{"t", "7"}));
  EXPECT_EQ(got[2], (std::pair<std::string, std::string>{"t", R"(json:{"__msg":null,"k":1})"}));
  EXPECT_EQ(got[3], (std::pair<std::string, std::string>{"u", R"(json:{"y":[1,2]})"}));
}

// ---------------------------------------------------------------- the bare client

TEST(WsClientLink, LostLinkRedialsAtOnceAndDisconnectKeepsTheFirstReason) {
  REQUIRE_WS_PEER();
  WsPeer peer;
  int port = peer.Serve();
  auto c = std::make_shared<WsClient>();
  c->ConfigWsReqUrl("ws://127.0.0.1:" + std::to_string(port) + "/x", "");
  std::atomic<int> sentInside{-1};
  std::atomic<int> connectedInside{-1};
  c->OnConnect = [&](WsClient& cl) {
    connectedInside = cl.IsConnected() ? 1 : 0;
    sentInside = cl.SendMsg(kWsText, "hi from OnConnect") ? 0 : 1;
  };
  std::thread th([c] { c->Start(); });
  auto sc = peer.Wait("sconn ");
  ASSERT_TRUE(sc);
  int sid = std::atoi(sc->c_str() + 6);
  auto m = peer.SMsg(sid);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, "hi from OnConnect");
  EXPECT_EQ(sentInside.load(), 1);
  EXPECT_EQ(connectedInside.load(), 0);  // the write queued although not yet counted as connected

  // a second Start while the loop runs returns at once
  c->Start();
  EXPECT_EQ(c->startflag.load(), 1);

  // the server drops the link: dialled again without the 10 s pause
  auto t0 = std::chrono::steady_clock::now();
  peer.Cmd("sclose " + std::to_string(sid));
  auto sc2 = peer.Wait("sconn ", 5s);
  ASSERT_TRUE(sc2);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << "within the pause it must not take";
  ASSERT_TRUE(Eventually([&] { return c->IsConnected() && c->ConnN() == 2; }));

  // two requests on one connection: the first reason stays
  c->RequestDisconnect("first reason");
  c->RequestDisconnect("second reason");
  std::string dis = c->DisMsg();
  EXPECT_EQ(dis.front(), '[');
  EXPECT_NE(dis.find("]first reason"), std::string::npos) << dis;

  c->Stop();
  EXPECT_TRUE(c->WaitFor(utils::kSecond * 5 * testsupport::kWaitCeilingScale));
  th.join();
  EXPECT_FALSE(c->IsConnected());
}

// A send queued on a connection that is replaced before the send runs fails
// on the old one and leaves the new one alone: it ended the new connection
// too, and the client dialled a third (a loaded machine saw a requested
// break followed by two redials).
TEST(WsClientLink, ASendFailingOnAReplacedConnectionLeavesTheNewOne) {
  REQUIRE_WS_PEER();
  WsPeer peer;
  int port = peer.Serve();
  auto c = std::make_shared<WsClient>();
  c->ConfigWsReqUrl("ws://127.0.0.1:" + std::to_string(port) + "/x", "");
  std::atomic<int> sendErrs{0};
  c->OnSendErr = [&](WsClient&, int, const std::string&, const utils::Error&) { sendErrs.fetch_add(1); };
  std::thread th([c] { c->Start(); });
  struct Joined {
    std::shared_ptr<WsClient> c;
    std::thread& th;
    ~Joined() {
      c->Stop();
      th.join();
    }
  } joined{c, th};
  auto sc = peer.Wait("sconn ");
  ASSERT_TRUE(sc);
  ASSERT_TRUE(Eventually([&] { return c->IsConnected() && c->ConnN() == 1; }));
  // the client's write queue is held while its connection is replaced
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> holding{false};
  ASSERT_FALSE(utils::DefaultWorkers().PostTaskFunc(utils::Any("wsclient_" + std::to_string(c->objDNA)),
                                                    [released, &holding] {
                                                      holding = true;
                                                      released.wait();
                                                    }));
  ASSERT_TRUE(Eventually([&] { return holding.load(); }));
  ASSERT_FALSE(c->SendMsg(kWsText, "queued on the first"));
  c->RequestDisconnect("replaced");
  auto sc2 = peer.Wait("sconn ");
  ASSERT_TRUE(sc2);
  ASSERT_TRUE(Eventually([&] { return c->IsConnected() && c->ConnN() == 2; }));
  release.set_value();
  ASSERT_TRUE(Eventually([&] { return sendErrs.load() == 1; }));
  // the second connection still carries what is sent after it
  ASSERT_FALSE(c->SendMsg(kWsText, "on the second"));
  auto m = peer.SMsg(std::atoi(sc2->c_str() + 6));
  EXPECT_EQ(m.value_or("(nothing)"), "on the second");
  EXPECT_EQ(c->ConnN(), 2);
}

TEST(WsClientLink, ConcurrentWritesOnOneConnectionAreRefused) {
  REQUIRE_WS_PEER();
  WsPeer peer;
  peer.Cmd("silent stall");  // never reads: the first write stays in progress
  auto sp = peer.Wait("silentport ");
  ASSERT_TRUE(sp);
  auto [link, err] =
      DialWs("ws://127.0.0.1:" + sp->substr(11) + "/", "http://127.0.0.1", utils::kSecond * 5 * testsupport::kWaitCeilingScale);
  ASSERT_FALSE(err) << err.Msg();
  WsConnEx conn(link);
  std::string big(32u << 20, 'x');
  utils::Error firstErr;
  std::thread first([&] { firstErr = conn.SendWsMessage(kWsBinary, big); });
  ASSERT_TRUE(Eventually([&] { return conn.sendingflag.load() == 1; }));
  std::this_thread::sleep_for(100ms);
  utils::Error second = conn.SendWsMessage(kWsText, "second");
  EXPECT_EQ(second.Msg(), msgs::kReentered);
  conn.Close();  // the stuck write ends with the connection
  first.join();
  EXPECT_TRUE(firstErr);
  EXPECT_EQ(conn.sendingflag.load(), 0u);
  int type = 0;
  std::string data;
  EXPECT_TRUE(conn.ReceiveMessage(type, data));
}

TEST(WsClientLink, HandshakeRefusalsAreErrors) {
  wstest::TestHttp http;  // no route: 404
  auto t0 = std::chrono::steady_clock::now();
  auto [l1, e1] = DialWs("ws://127.0.0.1:" + std::to_string(http.Port()) + "/none", "http://x", utils::kSecond * 5);
  ASSERT_TRUE(e1);
  EXPECT_NE(e1.Msg().find("HTTP 404"), std::string::npos) << e1.Msg();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << "before the dial's time-out";
  t0 = std::chrono::steady_clock::now();
  auto [l2, e2] = DialWs("ws://127.0.0.1:1/", "http://x", utils::kSecond * 5);
  EXPECT_TRUE(e2);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << "before the dial's time-out";
  auto [l3, e3] = DialWs("http://127.0.0.1:1/", "", utils::kSecond);
  ASSERT_TRUE(e3);
  EXPECT_NE(e3.Msg().find("bad URL"), std::string::npos);
}

// ---------------------------------------------------------------- the service

struct ServiceFixture : ::testing::Test {
  void SetUp() override {
    if (!wstest::PeerAvailable()) return;
    http = std::make_unique<wstest::TestHttp>();
    svc = NewWsHttpServiceHandleEx(http->Reg(), http->Unreg());
    ASSERT_TRUE(svc->ConfigServiceUrl("/ws").first);
    url = "ws://127.0.0.1:" + std::to_string(http->Port()) + "/ws";
    origin = "http://127.0.0.1:" + std::to_string(http->Port());
    svc->ConfigSiteCheck(OwnPageOnly());
  }
  // the plug-ins give the control API's site check; here the fixture's page
  SiteCheck OwnPageOnly() const {
    return [o = origin](const whttp::Request& r) {
      return r.Hdr.Get("Origin") == o ? std::string() : "403 Forbidden: another site";
    };
  }
  void TearDown() override {
    peer.reset();
    if (svc) EXPECT_TRUE(Eventually([&] { return svc->Online() == 0; }));
    if (svc) svc->Close();
    http.reset();
  }
  int Conn() {
    int id = peer->Connect(url, origin);
    EXPECT_GT(id, 0);
    return id;
  }
  // subscribes and waits for the reply
  SuperValue Sub(int id, const std::string& channels, int attach = -1) {
    std::string cmd = R"({"__topic":"/cmd","cmd":"subscribe","channels":")" + channels + "\"";
    if (attach >= 0) cmd += ",\"request-attach\":" + std::to_string(attach);
    peer->Cmd("send " + std::to_string(id) + " " + cmd + "}");
    auto r = peer->Msg(id);
    EXPECT_TRUE(r) << channels;
    return r ? Obj(*r) : SuperValue();
  }
  std::unique_ptr<wstest::TestHttp> http;
  WsHttpServicePtr svc;
  std::unique_ptr<WsPeer> peer = std::make_unique<WsPeer>();
  std::string url, origin;
};

TEST_F(ServiceFixture, SubscribeRepliesCountOnlyNewTopics) {
  REQUIRE_WS_PEER();
  int a = Conn();
  SuperValue r = Sub(a, "a,b,a,");
  EXPECT_EQ(r.AsInt64("code", -1), 0);
  EXPECT_EQ(r.StringByName("channels", ""), "a,b,a,");
  EXPECT_EQ(r.AsInt64("n", -1), 2);
  EXPECT_EQ(r.StringByName("client-addr", "").rfind("127.0.0.1:", 0), 0u);
  EXPECT_FALSE(r.Exists("__topic"));
  EXPECT_EQ(Sub(a, R"( a ,\tc\r\n)").AsInt64("n", -1), 1);  // JSON escapes: tab, CR, LF around items

  peer->Cmd("send " + std::to_string(a) + R"( {"__topic":"/cmd","cmd":"unsubscribe","channels":"a,x"})");
  auto u = peer->Msg(a);
  ASSERT_TRUE(u);
  SuperValue ur = Obj(*u);
  EXPECT_EQ(ur.AsInt64("n", -1), 1);
  EXPECT_EQ(ur.StringByName("channels", ""), "a,x");
  EXPECT_FALSE(ur.Exists("client-addr"));
  // an unknown command gets no reply
  peer->Cmd("send " + std::to_string(a) + R"( {"__topic":"/cmd","cmd":"list"})");
  EXPECT_TRUE(peer->NoMsg(a, 300ms));
}

TEST_F(ServiceFixture, RelayEchoAndTheUnknownTopic) {
  REQUIRE_WS_PEER();
  int a = Conn(), b = Conn(), c = Conn();
  Sub(a, "a,__ECHO");
  Sub(b, "__ECHO,unkown");
  Sub(c, "a");
  ASSERT_TRUE(Eventually([&] { return svc->Online() == 3; }));

  // published on "a" by a subscriber of "a": both subscribers get it, b not
  peer->Cmd("send " + std::to_string(a) + R"( {"__topic":"a","x":1})");
  for (int id : {a, c}) {
    auto m = peer->Msg(id);
    ASSERT_TRUE(m) << id;
    SuperValue o = Obj(*m);
    EXPECT_EQ(o.StringByName("__topic", ""), "a");
    EXPECT_EQ(o.AsInt64("x", 0), 1);
    EXPECT_FALSE(o.Exists("info"));
  }
  EXPECT_TRUE(peer->NoMsg(b, 300ms));

  // an echo goes back to its sender only, subscribers of "__ECHO" or not
  peer->Cmd("send " + std::to_string(c) + R"( {"__topic":"__ECHO","v":"back"})");
  auto e = peer->Msg(c);
  ASSERT_TRUE(e);
  EXPECT_EQ(Obj(*e).StringByName("v", ""), "back");
  EXPECT_TRUE(peer->NoMsg(a, 300ms));
  EXPECT_TRUE(peer->NoMsg(b, 100ms));

  // no topic (or an empty one): relayed on "unkown"
  peer->Cmd("send " + std::to_string(c) + R"( {"y":2})");
  peer->Cmd("send " + std::to_string(c) + R"( {"__topic":"","y":3})");
  for (int y : {2, 3}) {
    auto m = peer->Msg(b);
    ASSERT_TRUE(m);
    EXPECT_EQ(Obj(*m).AsInt64("y", 0), y);
  }

  // what is not a JSON object, and binary frames, are dropped; the
  // connection goes on, and a message in fragments arrives whole
  peer->Cmd("send " + std::to_string(c) + " not json at all");
  peer->Cmd("sendbin " + std::to_string(c) + " 7b7d");
  peer->Cmd("sendfrag " + std::to_string(c) + R"( {"__topic":"__E|CHO","frag|":true})");
  auto f = peer->Msg(c);
  ASSERT_TRUE(f);
  EXPECT_TRUE(Obj(*f).AsBool("frag", false));
  EXPECT_TRUE(peer->NoMsg(a, 200ms));
}

TEST_F(ServiceFixture, AttachInfoNamesThePublisher) {
  REQUIRE_WS_PEER();
  int a = Conn(), b = Conn();
  SuperValue ra = Sub(a, "t", 1);
  Sub(b, "t", 0);
  SuperValue rb = Sub(b, "x", 3);  // any value but 1 clears it
  const std::string addrA = ra.StringByName("client-addr", "");
  peer->Cmd("send " + std::to_string(a) + R"( {"__topic":"t","k":1})");
  auto ma = peer->Msg(a), mb = peer->Msg(b);
  ASSERT_TRUE(ma && mb);
  EXPECT_EQ(Obj(*ma).StringByPath("info.from-addr", ""), addrA);
  EXPECT_FALSE(Obj(*mb).Exists("info"));  // the shared value was not changed

  // the service-wide flag marks every received message
  svc->TransAttachInfoFlag = true;
  peer->Cmd("send " + std::to_string(b) + R"( {"__topic":"t","k":2})");
  auto mb2 = peer->Msg(b);
  ASSERT_TRUE(mb2);
  EXPECT_EQ(Obj(*mb2).StringByPath("__clients.from-addr", ""), rb.StringByName("client-addr", ""));
  ASSERT_TRUE(peer->Msg(a));
}

TEST_F(ServiceFixture, HostSideMessagesAndHooks) {
  REQUIRE_WS_PEER();
  // a hook that replaces the value to relay
  svc->OnTransTopic = [](WsHttpService&, WsSvrConn&, const std::string& topic,
                         SuperValue& msg) -> std::optional<SuperValue> {
    if (topic != "hook") return std::nullopt;
    SuperValue r;
    r.SetKeyValue("__topic", topic);
    r.SetKeyValue("seen", msg.AsInt64("n", 0) + 1);
    return r;
  };
  svc->ConfigAllowOrigins({});  // hooks set before a connection's handshake, which takes this lock
  int a = Conn();
  Sub(a, "h,j,hook");
  svc->DispatchMessage("h", utils::Any(std::string("hi \"there\"")));
  auto m = peer->Msg(a);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, R"({"__topic":"h","__msg":"hi \"there\""})");
  SuperValue v;
  v.SetKeyValue("z", int64_t(9));
  svc->DispatchMessage("j", v);
  EXPECT_EQ(v.StringByName("__topic", ""), "j");
  m = peer->Msg(a);
  ASSERT_TRUE(m);
  EXPECT_EQ(Obj(*m).AsInt64("z", 0), 9);

  peer->Cmd("send " + std::to_string(a) + R"( {"__topic":"hook","n":41})");
  m = peer->Msg(a);
  ASSERT_TRUE(m);
  EXPECT_EQ(Obj(*m).AsInt64("seen", 0), 42);
}

TEST_F(ServiceFixture, HandshakesNeedAnAllowedOrigin) {
  REQUIRE_WS_PEER();
  std::string why;
  EXPECT_EQ(peer->Connect(url, "", &why), -1);
  EXPECT_NE(why.find("403"), std::string::npos) << why;
  EXPECT_EQ(peer->Connect(url, "null", &why), -1);
  EXPECT_NE(why.find("403"), std::string::npos) << why;

  svc->ConfigAllowOrigins({"https://app.example", "HTTP://127.0.0.1:1"});
  EXPECT_EQ(peer->Connect(url, origin, &why), -1);
  EXPECT_NE(why.find("403"), std::string::npos) << why;
  EXPECT_GT(peer->Connect(url, "https://APP.example"), 0);
  EXPECT_GT(peer->Connect(url, "http://127.0.0.1:1"), 0);
  // without a list the site check decides; without a check no origin gets in
  svc->ConfigAllowOrigins({});
  EXPECT_EQ(peer->Connect(url, "http://anything.example", &why), -1);
  EXPECT_NE(why.find("403"), std::string::npos) << why;
  EXPECT_GT(peer->Connect(url, origin), 0);
  ASSERT_TRUE(Eventually([&] { return svc->Online() == 3; }));
  svc->ConfigSiteCheck(nullptr);
  EXPECT_EQ(peer->Connect(url, origin, &why), -1);
  EXPECT_NE(why.find("403"), std::string::npos) << why;
  svc->ConfigSiteCheck(OwnPageOnly());

  // a refusing hook ends the connection at once
  svc->OnWsConnected = [](WsHttpService&, WsSvrConn&) { return false; };
  svc->ConfigAllowOrigins({});  // the handshake takes this lock after the hook was set
  int id = peer->Connect(url, origin);
  ASSERT_GT(id, 0);
  EXPECT_TRUE(peer->Sees("closed " + std::to_string(id), 3s));
}

// A handshake head without one reading is refused before the upgrade: more
// than one Origin (400, whichever of them the allow list takes: no check may
// read one page's Origin while another sent it), a Sec-WebSocket-Key twice or
// not 16 bytes in base64 (400), a version twice (400) or other than 13 (426,
// naming 13). Two keys or versions, or a key "x", were upgraded: the stream
// answered one the sender may not have meant.
TEST(WsHandshake, HeadsWithoutOneReadingAreRefused) {
  wstest::TestHttp http;
  auto svc = NewWsHttpServiceHandleEx(http.Reg(), http.Unreg());
  ASSERT_TRUE(svc->ConfigServiceUrl("/ws").first);
  const std::string mine = "http://127.0.0.1:" + std::to_string(http.Port());
  svc->ConfigAllowOrigins({mine});
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", v13 = "Sec-WebSocket-Version: 13",
                    origin = "Origin: " + mine;
  struct Case {
    std::vector<std::string> lines;
    const char* status;
    const char* upgrade = "websocket";
  } cases[] = {
      {{key, v13, origin}, "HTTP/1.1 101"},
      {{key, v13, origin}, "HTTP/1.1 101", "WebSocket"},
      {{key, v13, origin}, "HTTP/1.1 101", "foo/1, websocket"},
      {{key, v13, origin}, "HTTP/1.1 400", "foo/1"},
      {{key, v13, origin, "Origin: http://evil.example"}, "HTTP/1.1 400"},
      {{key, v13, "Origin: http://evil.example", origin}, "HTTP/1.1 400"},
      {{key, v13, origin, origin}, "HTTP/1.1 400"},
      {{key, key, v13, origin}, "HTTP/1.1 400"},
      {{key, "Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAA==", v13, origin}, "HTTP/1.1 400"},
      {{"Sec-WebSocket-Key: x", v13, origin}, "HTTP/1.1 400"},
      {{"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ", v13, origin}, "HTTP/1.1 400"},
      {{"Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAAAAAAA=", v13, origin}, "HTTP/1.1 400"},
      {{v13, origin}, "HTTP/1.1 400"},
      {{key, v13, "Sec-WebSocket-Version: 8", origin}, "HTTP/1.1 400"},
      {{key, "Sec-WebSocket-Version: 8", origin}, "HTTP/1.1 426"},
      {{key, "Sec-WebSocket-Version: 013", origin}, "HTTP/1.1 426"},
      {{key, origin}, "HTTP/1.1 426"},
  };
  for (const auto& c : cases) {
    std::string head = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(http.Port()) +
                       "\r\nUpgrade: " + c.upgrade + "\r\nConnection: Upgrade\r\n";
    for (const auto& l : c.lines) head += l + "\r\n";
    head += "\r\n";
    const int fd = testsupport::DialLoopback(http.Port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
    // the reply's head: up to its empty line or the close
    std::string got;
    char buf[1024];
    while (got.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000 * testsupport::kWaitCeilingScale) <= 0) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    ::close(fd);
    EXPECT_EQ(got.rfind(c.status, 0), 0u) << head << "\n" << got;
    // header names ignore case
    if (got.rfind("HTTP/1.1 426", 0) == 0)
      EXPECT_NE(utils::ToLowerAscii(got).find("\r\nsec-websocket-version: 13\r\n"), std::string::npos) << got;
  }
  EXPECT_TRUE(Eventually([&] { return svc->Online() == 0; }));
  svc->Close();
}

TEST_F(ServiceFixture, MovingThePathAndLeavingClients) {
  REQUIRE_WS_PEER();
  int a = Conn();
  Sub(a, "keep");
  EXPECT_FALSE(svc->ConfigServiceUrl("/ws").first);
  EXPECT_TRUE(svc->ConfigServiceUrl("/other").first);
  std::string why;
  EXPECT_EQ(peer->Connect(url, origin, &why), -1);
  EXPECT_NE(why.find("404"), std::string::npos) << why;
  int b = peer->Connect("ws://127.0.0.1:" + std::to_string(http->Port()) + "/other", origin);
  ASSERT_GT(b, 0);
  // the open connection stays where it was
  svc->DispatchMessage("keep", utils::Any(std::string("still")));
  auto m = peer->Msg(a);
  ASSERT_TRUE(m);
  EXPECT_EQ(Obj(*m).StringByName("__msg", ""), "still");

  // a leaving client takes its subscriptions along
  peer->Cmd("close " + std::to_string(a));
  ASSERT_TRUE(Eventually([&] { return svc->Online() == 1; }));
  EXPECT_TRUE(Eventually([&] { return svc->Centre()->ChannelSubscribeCount("keep") == 0; }));
}

// The topic client and the topic service together, over the loopback.
TEST_F(ServiceFixture, TopicClientsTalkThroughTheService) {
  REQUIRE_WS_PEER();
  RunningClt x(url), y(url);
  std::mutex mu;
  std::vector<std::string> seenY;
  y.c->ConfigOnRecvTopic([&](WsHttpClt&, const std::string& topic, const utils::Any& v) {
    std::lock_guard lk(mu);
    seenY.push_back(topic + "=" + v.Text());
  });
  ASSERT_FALSE(y.c->SubScribleTopic("news"));
  x.Start();
  y.Start();
  ASSERT_TRUE(Eventually([&] { return x.c->IsConnected() && y.c->IsConnected(); }));
  ASSERT_TRUE(Eventually([&] { return svc->Centre()->ChannelSubscribeCount("news") == 1; }));
  ASSERT_FALSE(x.c->PublishText("news", "first"));
  ASSERT_FALSE(x.c->PublishText("other", "dropped"));
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lk(mu);
    return !seenY.empty();
  }));
  std::this_thread::sleep_for(200ms);
  std::lock_guard lk(mu);
  EXPECT_EQ(seenY, std::vector<std::string>{"news=first"});
}

}  // namespace
}  // namespace prjhttpws
