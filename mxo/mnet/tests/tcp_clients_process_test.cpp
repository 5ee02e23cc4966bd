#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "mnet/ASyncTcpClient.h"
#include "mnet/TcpClt.h"
#include "peer_support.h"
#include "utils/Format.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/MultiGroupTask.h"
#include "sanitizers.h"

using namespace mnet;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
// Times of named events, in order.
struct Timeline {
  std::mutex mu;
  std::vector<std::pair<std::string, Clock::time_point>> ev;
  void Add(const std::string& s) {
    std::lock_guard lk(mu);
    ev.emplace_back(s, Clock::now());
  }
  std::vector<Clock::time_point> Of(const std::string& s) {
    std::lock_guard lk(mu);
    std::vector<Clock::time_point> out;
    for (auto& [n, t] : ev)
      if (n == s) out.push_back(t);
    return out;
  }
  std::vector<std::string> Names() {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (auto& e : ev) out.push_back(e.first);
    return out;
  }
  size_t Count(const std::string& s) { return Of(s).size(); }
};

double Secs(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Gaps between failed attempts to a port nobody listens on.
void ExpectOneSecondGaps(const std::vector<Clock::time_point>& t) {
  ASSERT_GE(t.size(), 3u);
  for (size_t i = 1; i < t.size(); ++i) {
    EXPECT_GE(Secs(t[i - 1], t[i]), 0.95);
    EXPECT_LE(Secs(t[i - 1], t[i]), 1.0 + 0.4 * testsupport::kWaitCeilingScale);  // late under load, never early
  }
}

std::string Addr(int port) { return "127.0.0.1:" + std::to_string(port); }
}  // namespace

TEST(TcpCltTest, RedialsAtOnceAfterALossAndEverySecondAfterFailures) {
  PyPeer peer;
  int port = peer.Listen();
  Timeline tl;  // the hooks' state outlives the clients
  std::mutex mu;
  std::string got;
  TcpClt c;
  c.AfterConnected = [&](TcpClt&) { tl.Add("conn"); };
  c.AfterDisconnected = [&](TcpClt&) { tl.Add("dis"); };
  c.ConnectedFail = [&](TcpClt&, const Error&) { tl.Add("fail"); };
  c.AfterRecvBuf = [&](TcpClt&, Bytes b) {
    std::lock_guard lk(mu);
    got.append(b.begin(), b.end());
  };
  auto [n0, e0] = c.Write(AsView("x"));
  EXPECT_EQ(n0, -1);
  EXPECT_EQ(e0.Msg(), "connection is not connected");
  c.SetAddress(Addr(port));
  c.Start();
  c.Start();
  auto a1 = peer.Wait("accept ");
  ASSERT_TRUE(a1);
  int id = std::stoi(PyPeer::Field(*a1, 1));
  ASSERT_TRUE(Eventually([&] { return c.Connected(); }));
  auto [n1, e1] = c.Write(AsView("xyz"));
  EXPECT_EQ(n1, 3);
  EXPECT_FALSE(e1);
  EXPECT_TRUE(peer.Wait("data " + std::to_string(id) + " 3 78797a"));
  peer.Cmd("send " + std::to_string(id) + " abc");
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lk(mu);
    return got == "abc";
  }));

  peer.Cmd("close " + std::to_string(id));
  ASSERT_TRUE(peer.Wait("accept ", 3s));
  // the peer may see the accept before the client's callback has run
  ASSERT_TRUE(Eventually([&] { return tl.Count("conn") == 2u; }));
  EXPECT_LT(Secs(tl.Of("dis")[0], tl.Of("conn")[1]), 1.0) << "not the pause after a failed attempt";
  EXPECT_EQ(c.DisReason(), kEOFText);

  // now an address nobody listens on: an attempt a second
  c.SetAddress(Addr(FreePort()));
  c.RequestDisconnect("move");
  EXPECT_TRUE(Eventually([&] { return tl.Count("fail") >= 4; }, 6s));
  ExpectOneSecondGaps(tl.Of("fail"));
  c.Stop();
  EXPECT_FALSE(c.Active());
}

TEST(AsyncClientsTest, WaitTheReconnectIntervalAfterALoss) {
  PyPeer peer;
  int port = peer.Listen();
  Timeline ta, tx;
  ASyncTcpClient a;
  ASyncTcpClientEx x;
  a.OnConnected = [&](ASyncTcpClient&) { ta.Add("conn"); };
  a.OnDisconnected = [&](ASyncTcpClient&) { ta.Add("dis"); };
  x.OnConnected = [&](ASyncTcpClientEx&) { tx.Add("conn"); };
  x.OnDisconnected = [&](ASyncTcpClientEx&) { tx.Add("dis"); };
  x.OnErrEvent = [&](ASyncTcpClientEx&, const Error&, int kind) { tx.Add("kind" + std::to_string(kind)); };
  a.SetAddress(Addr(port));
  x.SetAddress(Addr(port));
  a.Start();
  x.Start();
  auto s1 = peer.Wait("accept ");
  auto s2 = peer.Wait("accept ");
  ASSERT_TRUE(s1 && s2);
  ASSERT_TRUE(Eventually([&] { return a.IsConnected() && x.Connected(); }));
  peer.Cmd("close " + PyPeer::Field(*s1, 1));
  peer.Cmd("close " + PyPeer::Field(*s2, 1));
  ASSERT_TRUE(Eventually([&] { return ta.Count("conn") == 2 && tx.Count("conn") == 2; }, 8s));
  for (Timeline* t : {&ta, &tx}) {
    double gap = Secs(t->Of("dis")[0], t->Of("conn")[1]);
    EXPECT_GE(gap, 4.95);
    EXPECT_LE(gap, 5.0 + 1.3 * testsupport::kWaitCeilingScale);
  }
  EXPECT_EQ(a.LastDisMsg(), "");  // cleared by the new attempt
  EXPECT_EQ(tx.Names()[1], "kind1");  // a loss reports kind 1, then the disconnect
  EXPECT_EQ(tx.Names()[2], "dis");
  EXPECT_TRUE(std::regex_match(x.LastDisMsg(), std::regex(R"(\[\d{4} \d\d:\d\d:\d\d\]接收数据出现异常:EOF)"))) << x.LastDisMsg();
  a.Stop();
  EXPECT_EQ(a.LastDisMsg(), "主动关闭连接");
  EXPECT_EQ(ta.Count("dis"), 2u);
}

// A timeout check that runs while a new connection's hook runs (another
// thread's tick) must measure from that connection, not from the data of the
// connection before: a reconnect was dropped as "no data" at once.
TEST(AsyncClientsTest, ANewConnectionIsNotTimedOutByTheOneBefore) {
  PyPeer peer;
  int port = peer.Listen();
  std::atomic<int> na{0}, nx{0}, nt{0};
  std::atomic<int> lateA{-1}, lateX{-1}, lateT{-1};
  ASyncTcpClient a;
  ASyncTcpClientEx x;
  TcpClt t;
  a.reconnectInterval = x.reconnectInterval = utils::kMillisecond * 100;
  a.OnConnected = [&](ASyncTcpClient& c) {
    if (++na == 2) lateA = c.CheckRecvTimeOut(0);
  };
  x.OnConnected = [&](ASyncTcpClientEx& c) {
    if (++nx == 2) lateX = c.CheckRecvTimeOut(0);
  };
  t.AfterConnected = [&](TcpClt& c) {
    if (++nt == 2) lateT = c.CheckRecvTimeOut(utils::kMillisecond * 500);
  };
  a.SetAddress(Addr(port));
  x.SetAddress(Addr(port));
  t.SetAddress(Addr(port));
  a.Start();
  x.Start();
  t.Start();
  std::vector<std::string> ids;
  for (int k = 0; k < 3; ++k) {
    auto acc = peer.Wait("accept ");
    ASSERT_TRUE(acc);
    ids.push_back(PyPeer::Field(*acc, 1));
  }
  ASSERT_TRUE(Eventually([&] { return na == 1 && nx == 1 && nt == 1; }));
  for (auto& id : ids) peer.Cmd("send " + id + " abc");
  ASSERT_TRUE(Eventually([&] {
    return !a.LastRecvTime().IsZero() && !x.LastRecvTime().IsZero() && !t.LastRecvTime().IsZero();
  }));
  std::this_thread::sleep_for(1200ms);  // the first connections' data is now over a second old
  for (auto& id : ids) peer.Cmd("close " + id);
  ASSERT_TRUE(Eventually([&] { return na == 2 && nx == 2 && nt == 2; }, 5s));
  EXPECT_EQ(lateA.load(), 0);
  EXPECT_EQ(lateX.load(), 0);
  EXPECT_EQ(lateT.load(), 0);
  a.Stop();
  x.Stop();
  t.Stop();
}

TEST(AsyncClientsTest, FailedDialsRepeatEverySecondAndHooksCanHoldThem) {
  int port = FreePort();
  Timeline ta, tx;
  ASyncTcpClient a;
  ASyncTcpClientEx x;
  a.OnConnectFail = [&](ASyncTcpClient&) { ta.Add("fail"); };
  x.OnConnectFail = [&](ASyncTcpClientEx&) { tx.Add("fail"); };
  x.OnErrEvent = [&](ASyncTcpClientEx&, const Error&, int kind) { tx.Add("kind" + std::to_string(kind)); };
  a.SetAddress(Addr(port));
  x.SetAddress(Addr(port));
  a.Start();
  x.Start();
  ASSERT_TRUE(Eventually([&] { return ta.Count("fail") >= 3 && tx.Count("fail") >= 3; }));
  ExpectOneSecondGaps(ta.Of("fail"));
  ExpectOneSecondGaps(tx.Of("fail"));
  EXPECT_EQ(tx.Count("kind3"), tx.Count("fail"));
  EXPECT_TRUE(a.LastConnectErr());
  EXPECT_NE(x.LastConnectErr().Msg().find("refused"), std::string::npos) << x.LastConnectErr().Msg();
  a.Stop();
  x.Stop();

  // an empty address: the first client never dials, the extended one dials and reports
  Timeline t2;
  std::atomic<int> asked{0};
  ASyncTcpClient a2;
  ASyncTcpClientEx x2;
  a2.OnConnectFail = [&](ASyncTcpClient&) { t2.Add("a"); };
  x2.OnErrEvent = [&](ASyncTcpClientEx&, const Error&, int kind) { t2.Add("empty" + std::to_string(kind)); };
  // a hook that says no keeps the client unconnected without a report
  ASyncTcpClientEx x3;
  x3.SetAddress(Addr(port));
  x3.BeforeConnectCb = [&](ASyncTcpClientEx&) {
    ++asked;
    return false;
  };
  x3.OnErrEvent = [&](ASyncTcpClientEx&, const Error&, int) { t2.Add("held"); };
  a2.Start();
  x2.Start();
  x3.Start();
  // two attempts a second apart: by then the first client would have dialled
  // and a held attempt would have been reported
  EXPECT_TRUE(Eventually([&] { return t2.Count("empty3") >= 2 && asked.load() >= 2; }))
      << t2.Count("empty3") << " reports, " << asked.load() << " asked";
  EXPECT_EQ(t2.Count("a"), 0u);
  EXPECT_EQ(t2.Count("held"), 0u);
  EXPECT_FALSE(x3.Connected());
}

TEST(AsyncClientsTest, SendQueueRefusesPastItsLimit) {
  PyPeer peer;
  peer.Cmd("hold 1");  // the peer reads nothing, so the send task stalls
  int port = peer.Listen();
  ASyncTcpClient a;
  a.UseQueueSend = true;
  a.sendQueueSize = 1024;
  EXPECT_EQ(a.PostSendBuffer(Bytes(10, 'a')), 0);  // not connected
  a.SetAddress(Addr(port));
  a.Start();
  ASSERT_TRUE(Eventually([&] { return a.IsConnected(); }));
  EXPECT_EQ(a.PostSendBuffer(Bytes(64 << 20, 'b')), 64 << 20);
  ASSERT_TRUE(Eventually([&] { return a.QueuedCount() == 0; }));  // taken by the stalled writer
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(a.PostSendBuffer(Bytes(1, 'c')), 1) << i;
  EXPECT_EQ(a.PostSendBuffer(Bytes(1, 'd')), 0);
  EXPECT_EQ(a.QueuedCount(), 1024u);
  auto t0 = Clock::now();
  a.Stop();  // also ends the writer stuck in its write
  EXPECT_LT(Secs(t0, Clock::now()), 2.5 * testsupport::kWaitCeilingScale);
  EXPECT_FALSE(a.IsActive());
}

TEST(AsyncClientsTest, ExtendedClientQueuesReportsAndStops) {
  PyPeer peer;
  int port = peer.Listen();
  Timeline tl;
  std::mutex mu;
  std::vector<std::string> kind2;
  ASyncTcpClientEx x;
  x.object_id = utils::NewObjectDNA();
  x.UseQueueSend = true;
  x.OnDisconnected = [&](ASyncTcpClientEx&) { tl.Add("dis"); };
  x.OnErrEvent = [&](ASyncTcpClientEx&, const Error& e, int kind) {
    tl.Add("kind" + std::to_string(kind));
    if (kind == 2) {
      std::lock_guard lk(mu);
      kind2.push_back(e.Msg());
    }
  };
  EXPECT_EQ(x.GetWorkTimeInfo(), "");
  EXPECT_EQ(x.PostSendBuffer(Bytes(3, 'z')), 0);  // not started
  x.SetAddress(Addr(port));
  x.Start();
  EXPECT_TRUE(std::regex_match(x.GetWorkTimeInfo(), std::regex(R"(\[\d{4} \d\d:\d\d:\d\d\]->\[NOW\])"))) << x.GetWorkTimeInfo();
  auto acc = peer.Wait("accept ");
  ASSERT_TRUE(acc);
  std::string id = PyPeer::Field(*acc, 1);
  ASSERT_TRUE(Eventually([&] { return x.Connected(); }));
  for (int k = 0; k < 100; ++k) {
    std::string s = utils::Sprintf("%04d", k);
    ASSERT_EQ(x.PostSendBuffer(Bytes(s.begin(), s.end())), 4);
  }
  EXPECT_TRUE(Eventually([&] { return peer.Count(std::stoi(id)) == 400; }));
  EXPECT_TRUE(peer.Wait("data " + id + " ", 1s));
  EXPECT_TRUE(Eventually([&] { return x.SendBytes() == 400; }));

  // timing checks as seen 30 and 31 whole seconds after the connect
  utils::Time con = x.GetConnectedTime();
  EXPECT_FALSE(x.CheckBreakConnectIfRecvTimeOutAt(30, con.Add(utils::kSecond * 30)));
  EXPECT_EQ(x.CheckRecvTimeOutReasonAt(30, con.Add(utils::kSecond * 30)), "");
  EXPECT_EQ(x.CheckRecvTimeOutReasonAt(30, con.Add(utils::kSecond * 31)),
            "超时[31 s](" + utils::DateTimeStringForShortShow(con) + ")未收到数据");
  EXPECT_TRUE(x.CheckBreakConnectIfRecvTimeOutAt(30, con.Add(utils::kSecond * 31)));
  EXPECT_NE(x.LastDisMsg().find("]接收数据超时..."), std::string::npos) << x.LastDisMsg();
  ASSERT_TRUE(peer.Wait("eof " + id));

  // started but without a socket (inside the reconnect interval): the post is
  // taken, the failure comes later as kind 2
  ASSERT_TRUE(Eventually([&] { return !x.DisTime().IsZero(); }));  // the socket is dropped
  EXPECT_EQ(x.PostSendBuffer(Bytes(5, 'q')), 5);
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lk(mu);
    return !kind2.empty();
  }));
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(kind2[0], "连接已经被关闭");
  }

  auto acc2 = peer.Wait("accept ", 8s);  // reconnected after the interval
  ASSERT_TRUE(acc2);
  ASSERT_TRUE(Eventually([&] { return x.Connected(); }));
  size_t before = tl.Names().size();
  x.Stop();
  // the receive task has ended and reported when Stop returns
  auto names = tl.Names();
  ASSERT_EQ(names.size(), before + 2);
  EXPECT_EQ(names[before], "kind1");
  EXPECT_EQ(names[before + 1], "dis");
  EXPECT_TRUE(std::regex_match(x.LastDisMsg(), std::regex(R"(\[\d{4} \d\d:\d\d:\d\d\]连接请求关闭)"))) << x.LastDisMsg();
  EXPECT_TRUE(std::regex_match(x.GetWorkTimeInfo(), std::regex(R"( \d{4} \d\d:\d\d:\d\d->\[\d{4} \d\d:\d\d:\d\d\])"))) << x.GetWorkTimeInfo();
  EXPECT_EQ(x.PostSendBuffer(Bytes(1, 'l')), 0);
}

TEST(AsyncClientsTest, ExtendedClientReportsARefusedPost) {
  PyPeer peer;
  int port = peer.Listen();
  std::atomic<int> refused{0};
  std::string firstErr;
  std::mutex mu;
  std::atomic<bool> release{false};
  ASyncTcpClientEx x;
  x.object_id = utils::NewObjectDNA();
  x.UseQueueSend = true;
  x.OnErrEvent = [&](ASyncTcpClientEx&, const Error& e, int kind) {
    if (kind != 2) return;
    std::lock_guard lk(mu);
    if (refused++ == 0) firstErr = e.Msg();
  };
  x.SetAddress(Addr(port));
  x.Start();
  ASSERT_TRUE(Eventually([&] { return x.Connected(); }));
  // hold the client's group so that its queue fills up
  ASSERT_FALSE(utils::DefaultWorkers().PostTaskFunc(utils::Any(x.object_id), [&] {
    while (!release) std::this_thread::sleep_for(1ms);
  }));
  int taken = 0, zero = 0;
  for (int i = 0; i < 9000; ++i) (x.PostSendBuffer(Bytes(1, 'r')) == 1 ? taken : zero)++;
  release = true;
  EXPECT_GT(zero, 0);
  EXPECT_EQ(refused.load(), zero);
  {
    std::lock_guard lk(mu);
    EXPECT_NE(firstErr.find("超过堆积数量"), std::string::npos) << firstErr;
  }
  auto acc = peer.Wait("accept ");
  ASSERT_TRUE(acc);
  EXPECT_TRUE(Eventually([&] { return peer.Count(std::stoi(PyPeer::Field(*acc, 1))) == taken; }));
  x.Stop();
}

TEST(AsyncClientsTest, NoSocketLeftAfterStop) {
  auto fds = [] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      (void)e;
      ++n;
    }
    return n;
  };
  PyPeer peer;
  int port = peer.Listen();
  {
    auto [c, e] = DialTcp("tcp", Addr(port));  // the socket layer's own descriptors, made once
    ASSERT_FALSE(e);
  }
  int base = fds();
  {
    TcpClt t;
    ASyncTcpClient a;
    ASyncTcpClientEx x;
    a.UseQueueSend = true;
    x.UseQueueSend = true;
    t.SetAddress(Addr(port));
    a.SetAddress(Addr(port));
    x.SetAddress(Addr(port));
    t.Start();
    a.Start();
    x.Start();
    ASSERT_TRUE(Eventually([&] { return t.Connected() && a.IsConnected() && x.Connected(); }));
    a.PostSendBuffer(Bytes(10, 'a'));
    x.PostSendBuffer(Bytes(10, 'x'));
    ASSERT_TRUE(Eventually([&] { return peer.CountLines("data ") >= 2; }));
    t.Stop();
    a.Stop();
    x.Stop();
  }
  EXPECT_TRUE(Eventually([&] { return fds() == base; })) << fds() << " open, " << base << " before";
}
