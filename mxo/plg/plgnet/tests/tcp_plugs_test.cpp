// "net.tcpsvr" and "net.tcpclt.raw" between real sockets on 127.0.0.1: the
// test holds the outside client of the server plug-in and the outside server
// of the client plug-in, and the two plug-ins feed each other through their
// output endpoints.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "MyProj/PrjHttpClt/tests/local_peer.h"
#include "mnet/NetConn.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgnet/PlgNetTcpClt.h"
#include "plg/plgnet/PlgNetTcpSvr.h"
#include "plgnet_fixture.h"
#include "utils/FactoryVars.h"
#include "utils/ObjFactory.h"
#include "utils/SubscribeCenter.h"
#include "sanitizers.h"
#include "test_services.h"

namespace plgnettest {
namespace {

using namespace std::chrono_literals;
using testpeer::WaitFor;
using SuperValue = wrapper::SuperValue;

// A plug-in that records what is delivered to it and publishes on request:
// the far side of endpoints and input subscriptions.
class HubPlug : public plgbase::PlgBase,
                public wrapper::IReloadConf,
                public plgbase::IDispatchData,
                public utils::ISubscribe,
                public utils::IUnSubscribe {
 public:
  utils::Error ReloadConf(SuperValue) override { return {}; }
  utils::Error DispatchData(const std::string& topic, const utils::Any& sender, const utils::Any& data,
                            const utils::Any&) override {
    std::lock_guard lk(mu);
    ++deliveries;
    lastTopic = topic;
    senderIsNone = sender.IsNone();
    if (const auto* b = data.Get<utils::Bytes>()) got.append(b->begin(), b->end());
    if (auto sv = plgbase::SVFromAny(data)) lastJson = sv->AsJSONBytesEx(false, false);
    return {};
  }
  void SubscribeChannel(const std::string& topic, const utils::Any& id, utils::SubscribeCallback cb) override {
    ex->SubscribeChannel(topic, id, std::move(cb));
  }
  bool UnsubscribeChannel(const std::string& topic, const utils::Any& id) override {
    return ex->UnsubscribeChannel(topic, id);
  }
  std::string Got() {
    std::lock_guard lk(mu);
    return got;
  }
  std::shared_ptr<utils::SubscribeCenter> ex = utils::NewSubscribeCenter();
  std::mutex mu;
  std::string Json() {
    std::lock_guard lk(mu);
    return lastJson;
  }
  std::string got, lastTopic, lastJson;
  int deliveries = 0;
  bool senderIsNone = false;
};

HubPlug* Hub(const std::string& id) { return plgbase::FindPluginByID(id).Probe<HubPlug>(); }
plgnet::PlgNetTCPSvr* Svr(const std::string& id) { return plgbase::FindPluginByID(id).Probe<plgnet::PlgNetTCPSvr>(); }
plgnet::PlgNetTcpClt* Clt(const std::string& id) { return plgbase::FindPluginByID(id).Probe<plgnet::PlgNetTcpClt>(); }

const bool gHubType = [] {
  (void)utils::RegisterCreate("test.tcp.hub", [](const utils::AnyList& a) { return plgbase::CreatePlugin<HubPlug>(a); });
  return true;
}();

utils::Bytes B(const std::string& s) { return utils::Bytes(s.begin(), s.end()); }

std::string randomText(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g());
  return s;
}

// Reads exactly n bytes (less on a time-out or the end of the stream).
std::string readN(const mnet::TcpConnPtr& c, size_t n, int ms = 5000) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::vector<char> buf(64 * 1024);
  while (out.size() < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{c->NativeHandle(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t got = ::recv(c->NativeHandle(), buf.data(), std::min(buf.size(), n - out.size()), 0);
    if (got <= 0) break;
    out.append(buf.data(), static_cast<size_t>(got));
  }
  return out;
}

// True once the peer has ended the stream (what still arrives is dropped).
bool seesEnd(const mnet::TcpConnPtr& c, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{c->NativeHandle(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    ssize_t got = ::recv(c->NativeHandle(), buf, sizeof buf, 0);
    if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
  }
}

void writeAll(const mnet::TcpConnPtr& c, const std::string& s) { ASSERT_FALSE(c->Write(mnet::AsView(s)).second); }

// The outside server of a client plug-in.
struct Remote {
  Remote() {
    auto [l, e] = mnet::ListenTcp("tcp4", "127.0.0.1:0");
    EXPECT_FALSE(e) << e.Msg();
    lst = l;
  }
  ~Remote() {
    if (lst) lst->Close();
  }
  mnet::TcpConnPtr Accept() {
    auto [c, e] = lst->Accept();
    EXPECT_FALSE(e) << e.Msg();
    return c;
  }
  std::string Addr() const { return lst->Addr(); }
  mnet::TcpListenerPtr lst;
};

mnet::TcpConnPtr Dial(const std::string& addr) {
  auto [c, e] = mnet::DialTcp("tcp4", addr);
  EXPECT_FALSE(e) << addr << ": " << e.Msg();
  return c;
}

SuperValue StatusJSON(const std::string& id, const std::string& query) {
  Reply r = Call("GET", "/plug/" + id + "/status?" + query);
  auto v = wrapper::NewSVFromBuf(r.body);
  EXPECT_TRUE(v.ok()) << r.status << " " << r.body;
  return v.ok() ? *v.value : SuperValue();
}

TEST(TcpPlugins, RelayBothWaysAndReconnectAfterThePeerDrops) {
  Remote remote;
  ASSERT_FALSE(Apply(R"({"id":"tsvr1","type":"net.tcpsvr","conf":{"addr":"127.0.0.1:0","output":"tclt1"}})").err);
  // from before the client exists: its second is counted from a connection made after
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_FALSE(Apply(R"({"id":"tclt1","type":"net.tcpclt.raw","conf":{"remoteaddr":")" + remote.Addr() +
                     R"(","output":"tsvr1","afterconnected":{"str":"HELLO\r"}}})")
                   .err);
  auto* svr = Svr("tsvr1");
  auto* clt = Clt("tclt1");
  ASSERT_TRUE(svr && clt);
  ASSERT_TRUE(WaitFor([&] { return !svr->ListenAddr().empty(); }));

  auto far = remote.Accept();
  // the after-connect text, exactly and nothing more, about 1 s after connecting
  EXPECT_EQ(readN(far, 6), "HELLO\r");
  EXPECT_GT(std::chrono::steady_clock::now() - t0, 600ms);
  auto near = Dial(svr->ListenAddr());
  ASSERT_TRUE(WaitFor([&] { return svr->Online() == 1; }));

  // both ways, byte-exact, larger than any one read
  const std::string up = randomText(300 * 1024, 1), down = randomText(200 * 1024, 2);
  std::thread w([&] { writeAll(near, up); });
  EXPECT_TRUE(readN(far, up.size()) == up);
  w.join();
  // towards the server's clients in steps a stream would take: a burst far
  // beyond a client's send queue drops that client
  std::string back;
  for (size_t off = 0; off < down.size(); off += 8192) {
    writeAll(far, down.substr(off, 8192));
    back += readN(near, std::min<size_t>(8192, down.size() - off));
  }
  EXPECT_TRUE(back == down) << back.size() << " of " << down.size();
  EXPECT_EQ(svr->InputSize(), static_cast<int64_t>(down.size()));

  // the peer drops: the client dials again, sends the text again and relays on
  far->Close();
  auto far2 = remote.Accept();
  EXPECT_EQ(readN(far2, 6), "HELLO\r");
  EXPECT_EQ(clt->ConnectCount(), 2);
  EXPECT_NE(clt->LastDis().find("EOF"), std::string::npos) << clt->LastDis();
  writeAll(near, "after reconnect");
  EXPECT_EQ(readN(far2, 15), "after reconnect");

  SuperValue st = StatusJSON("tclt1", "type=99&json=1");
  EXPECT_EQ(st.AsInt64("conn-n", 0), 2);
  EXPECT_EQ(st.StringByName("remote-addr", ""), remote.Addr());
  EXPECT_EQ(st.StringByName("send-afterconnected-str", ""), "HELLO\r");
  SuperValue ss = StatusJSON("tsvr1", "type=99&json=1");
  EXPECT_EQ(ss.AsInt64("online", -1), 1);
  EXPECT_TRUE(ss.AsBool("active", false));
  SuperValue lst = StatusJSON("tsvr1", "type=1&json=1");
  ASSERT_TRUE(lst.IsArray());
  EXPECT_EQ(lst.ValueByIndex(0).StringByName("from", ""), near->LocalAddr());
  EXPECT_NE(lst.ValueByIndex(0).StringByName("timeout-t", "").find("(s)"), std::string::npos);

  // the receive record as hexadecimal
  EXPECT_EQ(Call("GET", "/plug/tsvr1/status?type=97&flag=2").body, R"({"code":0,"flag":2})");
  writeAll(near, std::string("\x01\xAB", 2));
  EXPECT_EQ(readN(far2, 2), std::string("\x01\xAB", 2));
  Reply msgs = Call("GET", "/plug/tsvr1/status?type=98&n=10&searchval=01AB");
  EXPECT_NE(msgs.body.find("]:01AB"), std::string::npos) << msgs.body;
  // and as text
  EXPECT_EQ(Call("GET", "/plug/tsvr1/status?type=97&flag=1").body, R"({"code":0,"flag":1})");
  writeAll(near, "txt!");
  EXPECT_EQ(readN(far2, 4), "txt!");
  msgs = Call("GET", "/plug/tsvr1/status?type=98&n=10&searchval=txt");
  EXPECT_NE(msgs.body.find("]:txt!"), std::string::npos) << msgs.body;

  // release: the sockets end, later deliveries go nowhere
  ASSERT_FALSE(Apply(R"({"id":"tsvr1","type":"NONE"})").err);
  ASSERT_FALSE(Apply(R"({"id":"tclt1","type":"NONE"})").err);
  EXPECT_TRUE(seesEnd(near));
  EXPECT_TRUE(seesEnd(far2));
}

TEST(TcpPlugins, AClientThatStopsReadingDoesNotHoldUpTheOthers) {
  ASSERT_FALSE(Apply(R"({"id":"tsvr2","type":"net.tcpsvr","conf":{"addr":"127.0.0.1:0"}})").err);
  auto* svr = Svr("tsvr2");
  ASSERT_TRUE(svr);
  ASSERT_TRUE(WaitFor([&] { return !svr->ListenAddr().empty(); }));
  // a small receive window, so that the stalled client's queue fills soon
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket raw(io);
  raw.open(boost::asio::ip::tcp::v4());
  raw.set_option(boost::asio::socket_base::receive_buffer_size(4096));
  std::string host, port;
  ASSERT_TRUE(mnet::SplitHostPort(svr->ListenAddr(), host, port));
  raw.connect({boost::asio::ip::make_address(host), static_cast<uint16_t>(std::stoi(port))});
  auto stalled = std::make_shared<mnet::TcpConn>(std::move(raw));
  auto fast = Dial(svr->ListenAddr());
  ASSERT_TRUE(WaitFor([&] { return svr->Online() == 2; }));

  std::string got;
  std::atomic<size_t> gotN{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::vector<char> buf(64 * 1024);
    while (!done.load()) {
      pollfd p{fast->NativeHandle(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::recv(fast->NativeHandle(), buf.data(), buf.size(), 0);
      if (n <= 0) break;
      got.append(buf.data(), static_cast<size_t>(n));
      gotN.store(got.size());
    }
  });
  const std::string block = randomText(8 * 1024, 3);
  std::string sent;
  // a burst of 384 KiB at once, more than one 100 KiB queue: both stay
  for (int i = 0; i < 48; ++i) {
    ASSERT_FALSE(svr->DispatchData("", utils::Any(), utils::Any(B(block)), utils::Any()));
    sent += block;
  }
  EXPECT_TRUE(WaitFor([&] { return gotN.load() == sent.size(); }));
  EXPECT_EQ(svr->Online(), 2u) << "a burst is no reason to drop a client";
  auto slowest = 0ns;
  // paced like a stream: never more than 64 KiB ahead of the reading client
  for (int i = 0; i < 4096 && (svr->Online() == 2 || i % 64 != 0); ++i) {
    while (sent.size() - gotN.load() > 64 * 1024) std::this_thread::sleep_for(1ms);
    const auto t = std::chrono::steady_clock::now();
    ASSERT_FALSE(svr->DispatchData("", utils::Any(), utils::Any(B(block)), utils::Any()));
    slowest = std::max<std::chrono::nanoseconds>(slowest, std::chrono::steady_clock::now() - t);
    sent += block;
  }
  EXPECT_TRUE(WaitFor([&] { return gotN.load() == sent.size(); }));
  done.store(true);
  reader.join();
  EXPECT_EQ(svr->Online(), 1u);  // the stalled one was dropped: its queue stayed full
  EXPECT_LT(sent.size(), (48u + 4096u) * 8 * 1024) << "the stalled client was never dropped";
  EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size();
  EXPECT_LT(slowest, testsupport::WaitCeiling(200ms));
  EXPECT_TRUE(seesEnd(stalled, 2000));
  ASSERT_FALSE(Apply(R"({"id":"tsvr2","type":"NONE"})").err);
}

TEST(TcpPlugins, ServerConfigurationAndDeliveries) {
  // a server without an address fails its item (it once ran on in silence)
  // and is made nowhere (it once stayed, idle, with a status page)
  const std::string refused = R"(plug-in "tsvr3" (type "net.tcpsvr") refused: listen tcp: missing address)";
  EXPECT_EQ(Apply(R"({"id":"tsvr3","type":"net.tcpsvr","conf":{}})").err.Msg(), refused);
  EXPECT_EQ(Apply(R"({"id":"tsvr3","type":"net.tcpsvr","conf":{"addr":""}})").err.Msg(), refused);
  EXPECT_TRUE(plgbase::FindPluginByID("tsvr3").IsNone());
  EXPECT_EQ(Call("GET", "/plug/tsvr3/status?type=99&json=1").status, 404);

  ASSERT_FALSE(Apply(R"({"id":"hub3","type":"test.tcp.hub","conf":{}})").err);
  const std::string conf = R"({"id":"tsvr3","type":"net.tcpsvr","conf":{"addr":"127.0.0.1:0","maxonline":3,)"
                           R"("input":{"id":"hub3","topic":"raw"},"status-o":{"id":"hub3","topic":"st","interval":1}}})";
  ASSERT_FALSE(Apply(conf).err);
  utils::Any keep = plgbase::FindPluginByID("tsvr3");
  auto* svr = keep.Probe<plgnet::PlgNetTCPSvr>();
  ASSERT_TRUE(svr);
  Reply none = Call("GET", "/plug/tsvr3/status?type=1");
  EXPECT_EQ(none.status, 503);
  EXPECT_NE(none.body.find("503 none connection!"), std::string::npos);
  EXPECT_EQ(svr->Server()->MonitorFlag.load(), 1);
  ASSERT_TRUE(WaitFor([&] { return !svr->ListenAddr().empty(); }));
  auto a = Dial(svr->ListenAddr());
  ASSERT_TRUE(WaitFor([&] { return svr->Online() == 1; }));

  // the same address again keeps the client; "maxonline" absent keeps the limit
  ASSERT_FALSE(Apply(conf).err);
  ASSERT_FALSE(Apply(R"({"id":"tsvr3","type":"net.tcpsvr","conf":{"addr":"127.0.0.1:0"}})").err);
  EXPECT_EQ(svr->Server()->GetMaxOnline(), 3u);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(svr->Online(), 1u);

  struct Case {
    const char* what;
    utils::Any data;
    std::string expect;
  } cases[] = {
      {"bytes", utils::Any(B("raw bytes")), "raw bytes"},
      {"text", utils::Any(std::string("text")), ""},
      {"json", plgbase::AnyFromSV(*wrapper::NewSVFromBuf(R"({"a":1})").value), ""},
  };
  for (const auto& c : cases) {
    const int64_t before = svr->InputSize();
    EXPECT_FALSE(svr->DispatchData("", utils::Any(), c.data, utils::Any())) << c.what;
    EXPECT_EQ(svr->InputSize() - before, static_cast<int64_t>(c.expect.size())) << c.what;
    if (!c.expect.empty()) {
      EXPECT_EQ(readN(a, c.expect.size()), c.expect) << c.what;
    }
  }
  // through the input subscription
  Hub("hub3")->ex->DispatchSimple("raw", utils::Any(B("via input")));
  EXPECT_EQ(readN(a, 9), "via input");
  // nothing else arrived: the text and JSON deliveries sent nothing
  EXPECT_EQ(readN(a, 1, 300), "");

  // the periodic status counts the connections
  EXPECT_TRUE(WaitFor([&] { return Hub("hub3")->Json().find(R"("online":1)") != std::string::npos; }))
      << Hub("hub3")->Json();
  EXPECT_NE(Hub("hub3")->Json().find(R"("plugid":"tsvr3")"), std::string::npos) << Hub("hub3")->Json();

  // "maxonline" 0 lifts the limit; at a limit the earliest connection goes
  ASSERT_FALSE(Apply(R"({"id":"tsvr3","type":"net.tcpsvr","conf":{"maxonline":1}})").err);
  auto b = Dial(svr->ListenAddr());
  EXPECT_TRUE(seesEnd(a));
  ASSERT_FALSE(Apply(R"({"id":"tsvr3","type":"net.tcpsvr","conf":{"maxonline":0}})").err);
  auto c = Dial(svr->ListenAddr());
  EXPECT_TRUE(WaitFor([&] { return svr->Online() == 2; }));

  ASSERT_FALSE(Apply(R"({"id":"tsvr3","type":"NONE"})").err);
  EXPECT_TRUE(seesEnd(b));
  EXPECT_TRUE(seesEnd(c));
  EXPECT_FALSE(svr->DispatchData("", utils::Any(), utils::Any(B("late")), utils::Any()));
  EXPECT_EQ(svr->Online(), 0u);
  ASSERT_FALSE(Apply(R"({"id":"hub3","type":"NONE"})").err);
}

TEST(TcpPlugins, ClientSendsAndConfiguration) {
  Remote remote;
  utils::FactoryVars().Store(utils::Any(std::string("tcp.test.remote")), utils::Any(remote.Addr()));
  ASSERT_FALSE(Apply(R"({"id":"hub4","type":"test.tcp.hub","conf":{}})").err);
  const std::string conf = R"({"id":"tclt4","type":"net.tcpclt.raw","conf":{"remoteaddr":"$$tcp.test.remote$$",)"
                           R"("output":"hub4","input":{"id":"hub4","topic":"up"}}})";
  ASSERT_FALSE(Apply(conf).err);
  utils::Any keep = plgbase::FindPluginByID("tclt4");
  auto* clt = keep.Probe<plgnet::PlgNetTcpClt>();
  ASSERT_TRUE(clt);
  auto far = remote.Accept();
  ASSERT_TRUE(WaitFor([&] { return clt->Connected(); }));
  // the same address again: unchanged, and the connection stays
  SuperValue same = *wrapper::NewSVFromBuf(R"({"remoteaddr":")" + remote.Addr() + R"("})").value;
  EXPECT_EQ(clt->ReloadConf(same).Msg(), utils::UnChangedErr().Msg());
  EXPECT_EQ(clt->ConnectCount(), 1);

  struct Case {
    const char* what;
    utils::AnyList values;
    std::string expect;
    bool fails;
  } cases[] = {
      {"bytes", {utils::Any(B(std::string("\x00\x01z", 3)))}, std::string("\x00\x01z", 3), false},
      {"pair", {utils::Any(std::string("k")), utils::Any(int64_t(5))}, "{\r\n  \"k\":5\r\n}", false},
      {"odd", {utils::Any(std::string("k")), utils::Any(int64_t(5)), utils::Any(std::string("x"))}, "", true},
  };
  for (const auto& c : cases) {
    utils::Error e = clt->SendKVs("t", c.values);
    EXPECT_EQ(static_cast<bool>(e), c.fails) << c.what;
    if (!c.expect.empty()) {
      EXPECT_EQ(readN(far, c.expect.size()), c.expect) << c.what;
    }
  }
  EXPECT_FALSE(clt->DispatchData("t", utils::Any(), utils::Any(B("dispatched")), utils::Any()));
  EXPECT_EQ(readN(far, 10), "dispatched");
  Hub("hub4")->ex->DispatchSimple("up", utils::Any(B("subscribed")));
  EXPECT_EQ(readN(far, 10), "subscribed");
  writeAll(far, "from server");
  EXPECT_TRUE(WaitFor([&] { return Hub("hub4")->Got() == "from server"; }));
  EXPECT_TRUE(Hub("hub4")->senderIsNone);

  // queued sends keep their order
  ASSERT_FALSE(Apply(R"({"id":"tclt4","type":"net.tcpclt.raw","conf":{"send-queue":1}})").err);
  std::string expect;
  for (int i = 0; i < 500; ++i) {
    const std::string s = std::to_string(i) + ",";
    expect += s;
    EXPECT_FALSE(clt->SendKVs("t", {utils::Any(B(s))}));
  }
  EXPECT_EQ(readN(far, expect.size()), expect);

  EXPECT_EQ(Call("GET", "/plug/tclt4/status?type=98").body, "");
  EXPECT_EQ(Call("GET", "/plug/tclt4/status?type=1&json=1").body, "[]");
  EXPECT_EQ(StatusJSON("tclt4", "type=99&json=1").AsInt64("send-queue", -1), 1);

  // a new address closes the connection with the reason and dials the new
  // one; the after-connect text written as a flat key is sent too (it was
  // ignored)
  Remote other;
  ASSERT_FALSE(Apply(R"({"id":"tclt4","type":"net.tcpclt.raw","conf":{"remoteaddr":")" + other.Addr() +
                     R"(","afterconnected.str":"FLAT\r"}})")
                   .err);
  EXPECT_TRUE(seesEnd(far));
  auto far2 = other.Accept();
  EXPECT_EQ(readN(far2, 5), "FLAT\r");
  EXPECT_EQ(StatusJSON("tclt4", "type=99&json=1").StringByName("send-afterconnected-str", ""), "FLAT\r");
  EXPECT_TRUE(WaitFor([&] { return clt->LastDis().find("配置改变") != std::string::npos; })) << clt->LastDis();

  ASSERT_FALSE(Apply(R"({"id":"tclt4","type":"NONE"})").err);
  EXPECT_TRUE(seesEnd(far2));
  Hub("hub4")->ex->DispatchSimple("up", utils::Any(B("late")));
  EXPECT_FALSE(clt->Connected());
  ASSERT_FALSE(Apply(R"({"id":"hub4","type":"NONE"})").err);
}

// With nothing listening at its address the client dials every second and
// says so once, naming the address and the reason, until it connects.
TEST(TcpPlugins, AClientWithNothingAtItsAddressSaysSoOncePerSpell) {
  // nothing listens there until the test does, and nothing else takes it meanwhile
  const std::string addr = "127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort());
  LogCapture cap;
  ASSERT_FALSE(Apply(R"({"id":"tclt6","type":"net.tcpclt.raw","conf":{"remoteaddr":")" + addr + R"("}})").err);
  auto* clt = Clt("tclt6");
  ASSERT_NE(clt, nullptr);
  // each failed attempt dates the last disconnection: wait for three
  std::set<std::string> attempts;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (!clt->LastDis().empty()) attempts.insert(clt->LastDis());
        return attempts.size() >= 3;
      },
      20s));
  auto [l, e] = mnet::ListenTcp("tcp4", addr);
  ASSERT_FALSE(e) << e.Msg();
  auto far = l->Accept().first;
  ASSERT_TRUE(WaitFor([&] { return clt->Connected(); }));
  ASSERT_FALSE(Apply(R"({"id":"tclt6","type":"NONE"})").err);
  l->Close();
  int failed = 0, over = 0;
  for (const auto& m : cap.Stop()) {
    if (m.find(addr) == std::string::npos) continue;
    failed += m.find("失败:") != std::string::npos;
    over += m.find("此前失败") != std::string::npos;
  }
  EXPECT_EQ(failed, 1) << "one line for the spell of " << attempts.size() << " attempts";
  EXPECT_EQ(over, 1) << "and one when it connects";
}

TEST(TcpPlugins, ClientBeforeItsFirstConfigurationAndBadNotifications) {
  auto [obj, err] = plgnet::CreatePlgNetTcpCltFunc({utils::Any(std::string("tclt5"))});
  ASSERT_FALSE(err);
  auto* clt = obj.Probe<plgnet::PlgNetTcpClt>();
  EXPECT_TRUE(clt->SendKVs("t", {utils::Any(B("x"))}));
  EXPECT_EQ(clt->OnObjectNotify(utils::Any(), 2, utils::Any(std::string("{"))).second.Msg(), "非法的JSON配置");
  auto [sobj, serr] = plgnet::CreatePlgNetTCPSvrFunc({utils::Any(std::string("tsvr5"))});
  ASSERT_FALSE(serr);
  auto* svr = sobj.Probe<plgnet::PlgNetTCPSvr>();
  EXPECT_EQ(svr->OnObjectNotify(utils::Any(), 2, utils::Any(int64_t(1))).second.Msg(), "非法的JSON配置");
  EXPECT_FALSE(svr->DispatchData("", utils::Any(), utils::Any(B("no server")), utils::Any()));
  EXPECT_EQ(svr->InputSize(), 0);
}

}  // namespace
}  // namespace plgnettest
