/*
 * Runs a TcpServer on loopback ports and checks it from both ends. On the server side a fixture
 * records the hooks' events, connections and errors under one mutex; on the far side a PyPeer is
 * driven by text commands such as "send", "close" and "hold", and its reports are awaited. Hooks
 * and reports arrive at their own pace, so the tests poll for a state before they compare it. The
 * cases cover event order, the online limit, queued sending, idle kicks, restart, listen retries
 * and leaked descriptors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "mnet/TcpServer.h"
#include "peer_support.h"
#include "utils/Format.h"
#include "sanitizers.h"

using namespace mnet;
using namespace std::chrono_literals;

namespace {
// A started server on a free loopback port with its events recorded.
struct Fixture {
  std::shared_ptr<TcpServer> srv = NewTcpServerEx("svr");
  // The hooks write conns, events and errs while the test body reads them, so both sides take this
  // lock.
  std::mutex mu;
  // Kept in order of arrival and never erased: index i is the i-th connection of the whole test,
  // and a closed one can still be asked for its reason.
  std::vector<TcpSvrConnPtr> conns;
  std::vector<std::string> events;
  std::vector<Error> errs;
  int port = 0;

  // With start false only the hooks are set, so a test can choose the address or the retry wait
  // before it starts the server.
  explicit Fixture(bool start = true) {
    srv->OnConnEvent = [this](const TcpSvrConnPtr& c) {
      std::lock_guard lk(mu);
      conns.push_back(c);
      events.push_back("conn " + std::to_string(c->GetHandle()));
      // Only the fixture is captured, and c is the hook's own parameter, so the connection does
      // not store a reference to itself.
      c->OnDisEvent = [this](const TcpSvrConnPtr& c) {
        std::lock_guard lk(mu);
        events.push_back("conndis " + std::to_string(c->GetHandle()));
      };
    };
    srv->OnRecvBufEvent = [this](const TcpSvrConnPtr& c, Bytes b) {
      std::lock_guard lk(mu);
      events.push_back("recv " + std::to_string(c->GetHandle()) + " " + std::string(b.begin(), b.end()));
    };
    srv->OnDisEvent = [this](const TcpSvrConnPtr& c) {
      std::lock_guard lk(mu);
      events.push_back("dis " + std::to_string(c->GetHandle()));
    };
    srv->OnErr = [this](TcpServer&, const Error& e) {
      std::lock_guard lk(mu);
      errs.push_back(e);
    };
    if (start) Start("127.0.0.1:0");
  }
  // The hooks use the fixture's mutex and vectors, which are destroyed before srv because they are
  // declared after it. Stopping here ends the hooks while those members still exist.
  ~Fixture() { srv->Stop(); }
  void Start(const std::string& addr) {
    srv->SetAddress(addr);
    srv->Start();
    // Listening may begin after Start has returned. With port 0 the real port is known only from
    // ListenAddr, so it is awaited and then split.
    EXPECT_TRUE(Eventually([&] { return !srv->ListenAddr().empty(); }));
    std::string h, p;
    if (SplitHostPort(srv->ListenAddr(), h, p)) port = std::stoi(p);
  }
  // Waits until connection i has been reported. A timeout marks the test failed and returns
  // nullptr, which is why callers assert the result before using it.
  TcpSvrConnPtr Conn(size_t i) {
    EXPECT_TRUE(Eventually([&] {
      std::lock_guard lk(mu);
      return conns.size() > i;
    }));
    std::lock_guard lk(mu);
    return conns.size() > i ? conns[i] : nullptr;
  }
  // Returns a copy, so that callers can compare the list without holding the lock.
  std::vector<std::string> Events() {
    std::lock_guard lk(mu);
    return events;
  }
};
}  // namespace

TEST(TcpServerTest, ReceivesSendsAndReportsInOrder) {
  Fixture f;
  PyPeer peer;
  int id = peer.Connect(f.port);
  ASSERT_GT(id, 0);
  auto c = f.Conn(0);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->GetRemoteAddr().rfind("127.0.0.1:", 0), 0u);
  peer.Cmd("send " + std::to_string(id) + " hello");
  uint32_t h = c->GetHandle();
  // Two events mean that "conn" and "recv" are both recorded, which fixes their place before the
  // close below.
  ASSERT_TRUE(Eventually([&] { return f.Events().size() >= 2; }));
  auto [n, e] = c->DirectlySendBuffer(AsView("back"));
  EXPECT_FALSE(e);
  EXPECT_EQ(n, 4u);
  // The peer reports received bytes in hex: "back" is 62 61 63 6b, 4 bytes.
  EXPECT_TRUE(peer.Wait("data " + std::to_string(id) + " 4 " + "6261636b"));
  EXPECT_EQ(f.srv->GetSendStatus(), "1/1 r:0");
  EXPECT_EQ(f.srv->GetOnlineCnt(), 1u);
  EXPECT_EQ(c->Status().rfind("状态:在线, 连接时长:", 0), 0u) << c->Status();

  peer.Cmd("close " + std::to_string(id));
  ASSERT_TRUE(Eventually([&] { return f.Events().size() >= 4; }));
  auto hs = std::to_string(h);
  // The connection's own hook must run before the server's hook, so "conndis" stands before "dis".
  EXPECT_EQ(f.Events(), (std::vector<std::string>{"conn " + hs, "recv " + hs + " hello", "conndis " + hs, "dis " + hs}));
  // The peer closed its end, so the server's read ends with EOF and that becomes the reason.
  EXPECT_EQ(c->GetDisReason(), c->GetRemoteAddr() + " 处理接受请求时出现了异常: EOF");
  EXPECT_EQ(f.srv->GetOnlineCnt(), 0u);
  EXPECT_FALSE(f.srv->FindConnByHandle(h));
  EXPECT_FALSE(c->GetDisTime().IsZero());
  EXPECT_EQ(c->Status().rfind("状态:离线(" + c->GetDisReason() + "), 连接时长:", 0), 0u) << c->Status();
  auto [n2, e2] = c->DirectlySendBuffer(AsView("late"));
  EXPECT_EQ(n2, 0u);
  EXPECT_EQ(e2.Msg(), "连接已经关闭");
}

TEST(TcpServerTest, MaxOnlineKicksTheOldestAndRangeGoesByHandle) {
  Fixture f;
  f.srv->SetMaxOnline(2);
  PyPeer peer;
  std::vector<int> ids;
  for (int i = 0; i < 2; ++i) {
    ids.push_back(peer.Connect(f.port));
    // Waiting for each connection before the next is opened makes the server's order match the
    // order of ids.
    ASSERT_TRUE(f.Conn(size_t(i)));
  }
  // With a limit of 2 the third client is let in and ids[0], the oldest, is cut off to make room.
  ids.push_back(peer.Connect(f.port));
  ASSERT_TRUE(f.Conn(2));
  EXPECT_TRUE(peer.Wait("eof " + std::to_string(ids[0])));
  EXPECT_TRUE(Eventually([&] { return f.srv->GetOnlineCnt() == 2; }));
  EXPECT_EQ(f.Conn(0)->GetDisReason(), "新的连接进入, 请求断开先接入的连接");
  EXPECT_EQ(f.Conn(1)->GetDisReason(), "");
  ids.push_back(peer.Connect(f.port));  // the accept loop goes on
  ASSERT_TRUE(f.Conn(3));
  EXPECT_TRUE(peer.Wait("eof " + std::to_string(ids[1])));
  // the peer may see its end before the server has taken the connection off
  EXPECT_TRUE(Eventually([&] { return f.srv->GetOnlineCnt() == 2; }));
  EXPECT_EQ(peer.CountLines("eof " + std::to_string(ids[2])), 0);

  // A limit of 0 lets all in: ids 2 and 3 are still online, and two more make 4.
  f.srv->SetMaxOnline(0);
  ids.push_back(peer.Connect(f.port));
  ids.push_back(peer.Connect(f.port));
  ASSERT_TRUE(Eventually([&] { return f.srv->GetOnlineCnt() == 4; }));
  std::vector<uint32_t> seen;
  int n = f.srv->RangeOnlineList([&](const TcpSvrConnPtr& c) {
    seen.push_back(c->GetHandle());
    return true;
  });
  EXPECT_EQ(n, 4);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // Connections 0 and 1 were kicked, so the lowest handle left is that of connection 2.
  EXPECT_EQ(seen[0], f.Conn(2)->GetHandle());
  int calls = 0;
  // The visitor returns false on its third call, which ends the walk. That call is not counted,
  // hence 3 calls but a result of 2.
  n = f.srv->RangeOnlineList([&](const TcpSvrConnPtr&) { return ++calls < 3; });
  EXPECT_EQ(n, 2);
  EXPECT_EQ(calls, 3);
}

// A client that reads keeps its connection through a burst larger than the
// 102400-byte queue; one that stops reading is dropped once its queue has
// stayed over that for the server's span; one write beyond the hard limit
// is refused at once.
TEST(TcpServerTest, QueuedSendDropsOnlyAClientThatDoesNotDrain) {
  Fixture f;
  f.srv->UseQueueSend = true;
  f.srv->QueueFullSpan = utils::kMillisecond * 300;
  PyPeer peer;
  int reading = peer.Connect(f.port);
  auto c = f.Conn(0);
  ASSERT_TRUE(c);
  const std::vector<uint8_t> block(65536, 'b');
  std::vector<uint8_t> one(1 << 20, 'm');
  ASSERT_FALSE(c->Send(one));
  // 16 blocks of 65536 bytes are another 1 MiB, so with the first send the peer must count 2 *
  // 1048576 bytes.
  for (int k = 0; k < 16; ++k) ASSERT_FALSE(c->Send(block)) << k;
  EXPECT_TRUE(Eventually([&] { return peer.Count(reading) == 2 * (1 << 20); }, 10s)) << peer.Count(reading);
  EXPECT_EQ(c->GetDisReason(), "");
  EXPECT_FALSE(c->Closed());

  // One byte over the hard limit is enough for the refusal, and the refused send also closes that
  // connection.
  std::vector<uint8_t> huge(size_t(TcpServer::kQueueHardLimit) + 1, 'h');
  int big = peer.Connect(f.port);
  auto cb = f.Conn(1);
  ASSERT_TRUE(cb);
  EXPECT_EQ(cb->Send(huge).Msg(), "超过最大允许写入大小[10485760], 写入失败!");
  EXPECT_TRUE(peer.Wait("eof " + std::to_string(big)));
  EXPECT_TRUE(std::regex_match(cb->GetDisReason(),
                               std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]投递发送异常:超过最大允许写入大小\[10485760\], 写入失败!)")))
      << cb->GetDisReason();

  peer.Cmd("hold 1");
  ASSERT_GT(peer.Connect(f.port), 0);
  auto cs = f.Conn(2);
  ASSERT_TRUE(cs);
  const auto t0 = std::chrono::steady_clock::now();
  Error e;
  // Offers 64 KiB about every 10 ms. The first sends succeed while the backlog builds up; the loop
  // ends with the first error, or at the ceiling if the client is never dropped.
  while (!e && std::chrono::steady_clock::now() - t0 < testsupport::WaitCeiling(5s)) {
    e = cs->Send(block);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(e) << "never dropped";
  EXPECT_NE(e.Msg().find("对方没有接收"), std::string::npos) << e.Msg();
  EXPECT_TRUE(cs->Closed());
  EXPECT_NE(cs->GetDisReason().find("投递发送异常:发送队列超过102400字节已有"), std::string::npos) << cs->GetDisReason();
  EXPECT_TRUE(Eventually([&] { return f.srv->FindConnByHandle(cs->GetHandle()) == nullptr; }));
  EXPECT_FALSE(c->Closed()) << "the reading client stays";

  // queued bytes keep their order across blocks and passes
  peer.Cmd("hold 0");
  int id = peer.Connect(f.port);
  auto co = f.Conn(3);
  ASSERT_TRUE(co);
  // 50 blocks from "0000" to "0049", 4 bytes each, give the 200 bytes awaited below.
  for (int k = 0; k < 50; ++k) ASSERT_FALSE(co->Send(AsView(utils::Sprintf("%04d", k))));
  EXPECT_TRUE(Eventually([&] { return peer.Count(id) == 200; }));
  EXPECT_TRUE(peer.Wait("data " + std::to_string(id)));
}

TEST(TcpServerTest, IdleConnectionIsKickedAndTheFirstReasonStays) {
  Fixture f;
  // The result tells whether the setting changed: true for the new value, false when the same
  // value is set again.
  EXPECT_TRUE(f.srv->ConfigKickTimeOut(2));
  EXPECT_FALSE(f.srv->ConfigKickTimeOut(2));
  EXPECT_EQ(f.srv->CheckTimeoutInterval(), utils::kSecond);
  f.srv->UseQueueSend = true;
  PyPeer peer;
  int quiet = peer.Connect(f.port);
  int fed = peer.Connect(f.port);
  auto cq = f.Conn(0), cf = f.Conn(1);
  ASSERT_TRUE(cq && cf);
  auto t0 = std::chrono::steady_clock::now();
  // the second only gets queued data from the server: that is activity too
  std::atomic<bool> run{true};
  std::thread feeder([&] {
    // A send every 300 ms keeps this connection well inside the 2 second limit, though its peer
    // sends nothing.
    while (run) {
      cf->Send(AsView("."));
      std::this_thread::sleep_for(300ms);
    }
  });
  auto eof = peer.Wait("eof " + std::to_string(quiet), 8s);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run = false;
  // Joined before the assertion below: a failed ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the process.
  feeder.join();
  ASSERT_TRUE(eof);
  // never before its idle time; after it as late as a loaded machine runs the check
  EXPECT_GE(secs, 2.9);
  EXPECT_LE(secs, 4.6 + testsupport::kWaitCeilingScale);
  // The limit is 2 seconds and the check runs each second, so the idle time named in the reason is
  // expected to be 3 or 4.
  EXPECT_TRUE(std::regex_match(cq->GetDisReason(), std::regex(R"(127\.0\.0\.1:\d+ 超时[34]秒，未进行数据交互,请求断开连接)")))
      << cq->GetDisReason();
  EXPECT_EQ(cf->GetDisReason(), "");
  EXPECT_EQ(peer.CountLines("eof " + std::to_string(fed)), 0);

  struct {
    // The check interval is half the timeout in whole seconds: 31 gives 15, and 1 gives 0.
    int64_t timeout, want;
  } derived[] = {{30, 15}, {31, 15}, {1, 0}, {0, 0}};
  for (auto& d : derived) {
    auto s = NewTcpServerEx("x");
    s->ConfigKickTimeOut(d.timeout);
    EXPECT_EQ(s->CheckTimeoutInterval().WholeSeconds(), d.want) << d.timeout;
  }
}

TEST(TcpServerTest, StopDisconnectsAllAndTheServerRestarts) {
  // on a port that nothing else takes once the server has let it go
  Fixture f(false);
  f.Start("127.0.0.1:" + std::to_string(FreePort()));
  PyPeer peer;
  EXPECT_EQ(f.srv->Send2All(AsView("none")), 0);
  int a = peer.Connect(f.port), b = peer.Connect(f.port);
  ASSERT_TRUE(f.Conn(1));
  // The result is 0 with two clients as it was with none, so it is not the number of clients
  // reached.
  EXPECT_EQ(f.srv->Send2All(AsView("all")), 0);
  EXPECT_TRUE(peer.Wait("data " + std::to_string(a) + " 3"));
  EXPECT_TRUE(peer.Wait("data " + std::to_string(b) + " 3"));
  // Start overwrites f.port, so the old port is kept to show that it refuses connections after
  // Stop.
  int oldPort = f.port;
  f.srv->Stop();
  EXPECT_FALSE(f.srv->GetActive());
  // no hook of the owner runs after Stop has returned
  auto ev = f.Events();
  EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](const std::string& e) { return e.rfind("dis ", 0) == 0; }), 2);
  EXPECT_EQ(f.srv->GetOnlineCnt(), 0u);
  EXPECT_TRUE(peer.Wait("eof " + std::to_string(a)));
  EXPECT_TRUE(peer.Wait("eof " + std::to_string(b)));
  EXPECT_EQ(f.Conn(0)->GetDisReason(), "主动请求断线(DisconnectAll)");
  EXPECT_EQ(peer.Connect(oldPort), -1);
  EXPECT_TRUE(Eventually([&] { return f.srv->GetOnlineCnt() == 0; }));

  int p2 = FreePort();
  f.Start("127.0.0.1:" + std::to_string(p2));
  EXPECT_EQ(f.port, p2);
  int c = peer.Connect(p2);
  ASSERT_GT(c, 0);
  // The fixture still holds the two connections from before the restart, so the new one has index
  // 2.
  ASSERT_TRUE(f.Conn(2));
  // a new address on a running server moves it
  int p3 = FreePort();
  EXPECT_TRUE(f.srv->SetAddress("127.0.0.1:" + std::to_string(p3)));
  EXPECT_FALSE(f.srv->SetAddress("127.0.0.1:" + std::to_string(p3)));
  EXPECT_TRUE(peer.Wait("eof " + std::to_string(c)));
  // SetAddress does not wait for the move, so the new listen address is polled.
  ASSERT_TRUE(Eventually([&] { return f.srv->ListenAddr() == "127.0.0.1:" + std::to_string(p3); }));
  EXPECT_GT(peer.Connect(p3), 0);
  EXPECT_TRUE(f.srv->GetActive());
}

TEST(TcpServerTest, FailedListenIsRetried) {
  PyPeer peer;
  // The peer occupies the port first, so the server's listen on it must fail.
  int port = peer.Listen();
  Fixture f(false);
  f.srv->RetryWait = utils::kMillisecond * 200;
  f.srv->SetAddress("127.0.0.1:" + std::to_string(port));
  f.srv->Start();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lk(f.mu);
    // A second error proves that the server tried again after the first failure.
    return f.errs.size() >= 2;
  }));
  // Between tries the server counts as active although it has no listen address.
  EXPECT_TRUE(f.srv->GetActive());
  EXPECT_EQ(f.srv->ListenAddr(), "");
  peer.Cmd("stoplisten");
  ASSERT_TRUE(peer.Wait("stopped"));
  ASSERT_TRUE(Eventually([&] { return !f.srv->ListenAddr().empty(); }));
  EXPECT_GT(peer.Connect(port), 0);
  EXPECT_TRUE(f.Conn(0));

  // stopping a server that cannot listen returns at once
  PyPeer other;
  int busy = other.Listen();
  Fixture g(false);
  g.srv->SetAddress("127.0.0.1:" + std::to_string(busy));
  g.srv->Start();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lk(g.mu);
    return !g.errs.empty();
  }));
  auto t0 = std::chrono::steady_clock::now();
  g.srv->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, testsupport::WaitCeiling(1s));
}

namespace {
int OpenFds() {
  int n = 0;
  // The iterator's own descriptor is listed too. It is in both readings, so it cancels out when
  // they are compared.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}
}  // namespace

TEST(TcpServerTest, PeerGoneMidWriteAndNoSocketLeftAfterStop) {
  PyPeer peer;
  {
    auto [l, e] = ListenTcp("tcp4", "127.0.0.1:0");  // the socket layer's own descriptors, made once
    ASSERT_FALSE(e);
  }
  // Read after the peer has been created, so that descriptors held for it belong to the base.
  int base = OpenFds();
  {
    // The inner block ends the fixture and its recorded connections before descriptors are counted
    // again.
    Fixture f;
    peer.Cmd("hold 1");  // written to, never read: the write blocks until the peer goes
    int id = peer.Connect(f.port);
    ASSERT_GT(id, 0);
    auto c = f.Conn(0);
    ASSERT_TRUE(c);
    std::thread closer([&] {
      // The delay gives the sends below time to fill the buffers, so that the peer goes away in
      // the middle of a write.
      std::this_thread::sleep_for(300ms);
      peer.Cmd("close " + std::to_string(id));
    });
    Error e;
    for (int i = 0; i < 200 && !e; ++i) e = c->Send(std::vector<uint8_t>(1 << 20, 'w'));
    closer.join();
    EXPECT_TRUE(e);  // and the write did not hang
    // whichever of the write and the read failed first gave the reason
    std::string why = c->GetDisReason();
    EXPECT_TRUE(why.rfind("[" + c->GetRemoteAddr() + "]处理发送数据时出现了异常:", 0) == 0 ||
                why == c->GetRemoteAddr() + " 处理接受请求时出现了异常: EOF")
        << why;
    EXPECT_TRUE(Eventually([&] { return !c->GetDisTime().IsZero(); }));
    peer.Cmd("hold 0");
    // These three are still open when Stop is called, so the count below also covers sockets that
    // Stop itself has to close.
    for (int i = 0; i < 3; ++i) EXPECT_GT(peer.Connect(f.port), 0);
    ASSERT_TRUE(Eventually([&] { return f.srv->GetOnlineCnt() == 3; }));
    f.srv->Stop();
  }
  EXPECT_TRUE(Eventually([&] { return OpenFds() == base; })) << OpenFds() << " open, " << base << " before";
}
