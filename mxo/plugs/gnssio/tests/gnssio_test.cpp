#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gis/Nmea.h"
#include "mnet/NetConn.h"
#include "plugs/gnssio/Comm.h"
#include "plugs/gnssio/CommSerial.h"
#include "plugs/gnssio/CommTaskSender.h"
#include "plugs/gnssio/CommTcpClient.h"
#include "plugs/gnssio/CommTcpSvr.h"
#include "sanitizers.h"

using namespace gnssio;
using namespace std::chrono_literals;

namespace {

// records every event with its channel
struct Recorder : I_CommListener {
  // Guards data, the counters and senders, which the channel threads write while the test reads
  // them. onReceive is not covered and has to be set before events can arrive.
  std::mutex mu;
  std::condition_variable cv;
  std::string data;
  int connects = 0, disconnects = 0;
  // Kept as addresses so that a test can check which object an event names: a wrapper or server
  // must name itself, not its inner channel or a single client.
  std::vector<I_Comm*> senders;
  std::function<void()> onReceive;

  void OnConnect(I_Comm& c) override {
    std::lock_guard lk(mu);
    ++connects;
    senders.push_back(&c);
    cv.notify_all();
  }
  void OnDisconnect(I_Comm& c) override {
    std::lock_guard lk(mu);
    ++disconnects;
    senders.push_back(&c);
    cv.notify_all();
  }
  void OnReceive(I_Comm& c, utils::ByteSpan b, int n) override {
    {
      std::lock_guard lk(mu);
      data.append(reinterpret_cast<const char*>(b.data()), size_t(n));
      senders.push_back(&c);
    }
    cv.notify_all();
    // Runs after mu has been released, so the callback may call Data() or remove this listener
    // without locking mu twice.
    if (onReceive) onReceive();
  }
  // pred runs with mu held and so reads the fields directly. It must not call Data(), which would
  // lock the same non-recursive mutex again. The result is false if the condition still fails when
  // the time is up.
  template <class P> bool WaitFor(P pred, std::chrono::milliseconds d = 5s) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, testsupport::WaitCeiling(d), pred);
  }
  std::string Data() {
    std::lock_guard lk(mu);
    return data;
  }
};

std::string ErrText(const Error& e) { return e ? e.Msg() : std::string(); }

// Polls every 20 ms for conditions that have no condition variable to wait on. pred may run many
// times, so it must bear repeating, and it takes its own locks if it needs them. The last call
// after the loop catches a condition that became true during the final sleep.
template <class P> bool Eventually(P pred, std::chrono::milliseconds d = 5s) {
  auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(d);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

// a peer listener on 127.0.0.1 for the client channels
struct Peer {
  mnet::TcpListenerPtr l;
  // Port 0 lets the system pick a free port, so tests do not collide; Addr() reads the chosen port
  // back.
  Peer() { l = mnet::ListenTcp("tcp", "127.0.0.1:0").first; }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(l->Port()); }
  mnet::TcpConnPtr Accept() { return l->Accept().first; }
};

// Blocks until n bytes have come or the connection fails. The result can be longer than n, since
// one read takes up to 1024 bytes, and shorter when the peer closes, so callers check the content
// or the size.
std::string ReadAtLeast(const mnet::TcpConnPtr& c, size_t n) {
  std::string got;
  uint8_t b[1024];
  while (got.size() < n) {
    auto [k, e] = c->Read(b, sizeof b);
    if (e) break;
    got.append(reinterpret_cast<char*>(b), k);
  }
  return got;
}

// An object that is no I_Comm: the create function succeeds, and the channel check in
// CreateCommFromCmdLine must then refuse it.
class NotAChannel : public utils::Object {};

// A channel that does no I/O. It keeps the command line it was made from, so a test can see the
// exact text that reached the create function.
struct FakeComm : I_Comm {
  std::string cmd;
  void AddListener(I_CommListener*) override {}
  void RemoveListener(I_CommListener*) override {}
  int Send(utils::ByteSpan, int n) override { return n; }
  void Start() override {}
  void Stop() override {}
};

// The initializer of the static runs once per process, so the schemes are registered a single time
// however often this is called.
void RegisterTestSchemes() {
  static bool once = [] {
    (void)utils::RegisterCreate("fake://", [](const AnyList& a) -> std::pair<Any, Error> {
      auto c = std::make_shared<FakeComm>();
      c->cmd = *a[0].Get<std::string>();
      return {Any(std::static_pointer_cast<utils::Object>(c)), Error()};
    });
    (void)utils::RegisterCreate("other://", [](const AnyList&) -> std::pair<Any, Error> {
      return {Any(std::static_pointer_cast<utils::Object>(std::make_shared<NotAChannel>())), Error()};
    });
    (void)utils::RegisterCreate("empty://", [](const AnyList&) -> std::pair<Any, Error> { return {Any(), Error()}; });
    return true;
  }();
  (void)once;
}

}  // namespace

TEST(GnssioCreate, CommandLinesAndErrors) {
  RegisterGnssioSchemes();
  RegisterTestSchemes();
  struct Case {
    std::string cmd, err;
  };
  const std::vector<Case> bad = {
      {"tcp:/127.0.0.1:2101", "非法的命令符"},
      {"udp://127.0.0.1:2101", "[udp://] is not registed!"},
      {"TCP://127.0.0.1:2101", "[TCP://] is not registed!"},
      {"filewex://x", "[filewex://] is not registed!"},
      {"tcp://a:", "创建TcpClient失败: 命令参数(tcp://a:)非法"},
      {"other://x", "创建(other://x)I_COMM失败"},
      {"tasksender://1000/hello", "创建TaskSender失败: 命令参数(tasksender://1000/hello)非法"},
      {"tasksender://1000/hello/udp://x:1", "创建TaskSender失败: 命令参数(tasksender://1000/hello/udp://x:1)非法"},
  };
  for (const Case& c : bad) {
    auto [ch, err] = CreateCommFromCmdLine(c.cmd);
    EXPECT_FALSE(ch) << c.cmd;
    EXPECT_EQ(ErrText(err), c.err) << c.cmd;
  }
  // neither object nor error: no channel, and the caller sees the failure
  auto [none, nerr] = CreateCommFromCmdLine("empty://x");
  EXPECT_FALSE(none);
  EXPECT_FALSE(nerr);

  auto [c9, e9] = CreateCommFromCmdLine("tcp://a:1");
  EXPECT_TRUE(c9) << ErrText(e9);

  // the inner line's own "//" and "/" stay with it
  auto [ts, te] = CreateCommFromCmdLine("tasksender://1000/hello/tcp://127.0.0.1:2101/$GPGGA,1/2");
  ASSERT_TRUE(ts) << ErrText(te);
  // The line splits into interval 1000, payload hello and the whole rest as the inner line. The
  // inner client splits that again, into its address and the sentence $GPGGA,1/2.
  auto* sender = dynamic_cast<CommTaskSender*>(ts.get());
  ASSERT_NE(sender, nullptr);
  auto* inner = dynamic_cast<CommTcpClient*>(sender->InnerDataComm().get());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->GetFromAddr(), "127.0.0.1:2101");
  EXPECT_TRUE(inner->HasSentence());
  EXPECT_EQ(std::string(sender->buff.begin(), sender->buff.end()), "hello");

  // registry create functions: no argument, empty text
  EXPECT_EQ(ErrText(CreateTcpClientCommFromCmdLineFunc({}).second), "至少要传入一个参数");
  EXPECT_EQ(ErrText(CreateTcpClientCommFromCmdLineFunc({Any("")}).second), "创建TcpClient失败: 命令参数为空");
  EXPECT_EQ(ErrText(CreateTcpSvrCommFromCmdLineFunc({Any("")}).second), "命令参数非法");
  EXPECT_EQ(ErrText(CreateSerialCommFromCmdLineFunc({Any(int64_t(3))}).second), "命令参数非法");
  auto fn = MakeCreateCommLineFunc([](const std::string& s) { return std::pair<Any, Error>{Any(s), Error()}; });
  EXPECT_EQ(ErrText(fn({}).second), "至少要传入一个参数");
  EXPECT_EQ(ErrText(fn({Any("")}).second), "命令参数非法");
  EXPECT_EQ(fn({Any("x://y")}).first.Text(), "x://y");

  // a configuration text arrives escaped as the last field
  auto [f1, fe1] = CreateCommFromCmdLineAndConf("fake://a/b", "a b/c");
  ASSERT_TRUE(f1) << ErrText(fe1);
  // The space becomes "+" and the slash "%2F", so the configuration stays a single field when the
  // line is split at "/".
  EXPECT_EQ(dynamic_cast<FakeComm*>(f1.get())->cmd, "fake://a/b/a+b%2Fc");
  auto [f2, fe2] = CreateCommFromCmdLineAndConf("fake://a/b", "");
  ASSERT_TRUE(f2);
  // An empty configuration adds nothing, not even a trailing "/".
  EXPECT_EQ(dynamic_cast<FakeComm*>(f2.get())->cmd, "fake://a/b");
}

TEST(GnssioCreate, ParametersOfTheKinds) {
  // The fields after the address are the maximum, the idle seconds and the queue flag. Missing
  // fields or text that is no number give 0, while a negative maximum is kept as given. 是 and yes
  // switch the queue on, but on does not. tcpsvr2 always queues, and there a further field after
  // the seconds turns the timeout into 0.
  struct Svr {
    std::string cmd;
    int max, timeout;
    bool queue;
    std::string addr;
  };
  const std::vector<Svr> svrs = {
      {"tcpsvr://:2101/200/60", 200, 60, false, ":2101"},
      {"tcpsvr://:2101/10/300", 10, 300, false, ":2101"},
      {"tcpsvr://:2101/-500/x", -500, 0, false, ":2101"},
      {"tcpsvr://:2101/3/0/是", 3, 0, true, ":2101"},
      {"tcpsvr://:2101/3/0/yes", 3, 0, true, ":2101"},
      {"tcpsvr://:2101/3/0/on", 3, 0, false, ":2101"},
      {"tcpsvr://127.0.0.1:2101", 0, 0, false, "127.0.0.1:2101"},
      {"tcpsvr2://:2101/5/60/more", 5, 0, true, ":2101"},
      {"tcpsvr2://:2101/5/60", 5, 60, true, ":2101"},
  };
  for (const Svr& s : svrs) {
    auto [c, e] = CreateCommFromCmdLine(s.cmd);
    auto* p = dynamic_cast<CommTcpSvr*>(c.get());
    ASSERT_NE(p, nullptr) << s.cmd << " " << ErrText(e);
    EXPECT_EQ(p->maxCount, s.max) << s.cmd;
    EXPECT_EQ(p->timeout_sec_kick, s.timeout) << s.cmd;
    EXPECT_EQ(p->UseQueueSend, s.queue) << s.cmd;
    EXPECT_EQ(p->addr, s.addr) << s.cmd;
    EXPECT_EQ(p->id, s.addr) << s.cmd;
  }
  EXPECT_FALSE(NewCommTcpSvrFromCmd("tcpsvr:/"));

  // A rate that is no number falls back to 115200, and fields after the rate are ignored.
  struct Ser {
    std::string cmd, dev;
    int baud;
  };
  for (const Ser& s : std::vector<Ser>{{"com:///dev/ttyS0:9600", "/dev/ttyS0", 9600},
                                       {"com:///dev/ttyS0:9600/anything/else", "/dev/ttyS0", 9600},
                                       {"com:///dev/ttyUSB1:fast", "/dev/ttyUSB1", 115200}}) {
    auto c = NewCommSerialFromCmd(s.cmd);
    ASSERT_TRUE(c) << s.cmd;
    EXPECT_EQ(c->devid, s.dev) << s.cmd;
    EXPECT_EQ(c->baudrate, s.baud) << s.cmd;
  }
  EXPECT_FALSE(NewCommSerialFromCmd("tcp://x:1"));

  // An interval that is no number becomes 1000 ms. Text after "hex:" is read as hex bytes with
  // spaces skipped, so "0d 0a" gives two bytes.
  auto t = NewCommTaskSenderFromCmd("tasksender://abc/hex:0d 0a/tcp://127.0.0.1:1");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->interval, utils::kMillisecond * 1000);
  EXPECT_EQ(t->buff, (utils::Bytes{0x0d, 0x0a}));
  // Without the hex prefix the payload is unescaped like a URL field: both "%20" and "+" become
  // spaces.
  t = NewCommTaskSenderFromCmd("tasksender://2000/a%20b+c/tcp://127.0.0.1:1");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->interval, utils::kMillisecond * 2000);
  EXPECT_EQ(std::string(t->buff.begin(), t->buff.end()), "a b c");
  t = NewCommTaskSenderFromCmd("tasksender://2000/a%zzb/tcp://127.0.0.1:1");
  ASSERT_TRUE(t);
  EXPECT_EQ(std::string(t->buff.begin(), t->buff.end()), "a%zzb");  // sent as written
}

TEST(GnssioListeners, OncePerListenerAndStableDuringDelivery) {
  FakeComm ch;
  CommListeners list;
  Recorder a, b;
  list.Add(&a);
  list.Add(&a);  // warned, list unchanged
  list.Add(&b);
  EXPECT_EQ(list.Count(), 2);
  // a removes itself inside its callback: b still gets this event, a none later
  a.onReceive = [&] { list.Remove(&a); };
  const uint8_t x[] = {'x'};
  // The callback calls Remove from inside this delivery. RaiseReceive therefore must not hold a
  // lock that Remove needs, and it must go on to b although the list has changed under it.
  list.RaiseReceive(ch, utils::ByteSpan(x), 1);
  list.RaiseReceive(ch, utils::ByteSpan(x), 1);
  EXPECT_EQ(a.Data(), "x");
  EXPECT_EQ(b.Data(), "xx");
  list.Remove(&a);  // not present: ignored
  EXPECT_EQ(list.Count(), 1);
}

TEST(GnssioTcpSvr, FanOutReceiveAndLimits) {
  // Both ways of sending, directly and through a queue per client, must look the same from
  // outside.
  for (bool queued : {false, true}) {
    // The server allows 3 clients and has no idle timeout; port 0 makes the system choose, and
    // ListenAddr() tells the result.
    auto s = NewCommTcpSvr("t", "127.0.0.1:0", 3, 0);
    s->UseQueueSend = queued;
    Recorder r;
    s->AddListener(&r);
    // Atomic because the events are raised on threads of the server.
    std::atomic<int> conns{0}, dis{0};
    s->OnConnEvent = [&](CommTcpSvrClientConnection&) { ++conns; };
    s->OnDisEvent = [&](CommTcpSvrClientConnection&) { ++dis; };
    s->Start();
    ASSERT_TRUE(Eventually([&] { return s->Listening(); }));
    const std::string addr = s->ListenAddr();
    const uint8_t hi[] = {'h', 'i'};
    EXPECT_EQ(s->Send(utils::ByteSpan(hi), 2), 0);  // nobody connected

    std::vector<mnet::TcpConnPtr> cs;
    for (int i = 0; i < 3; ++i) {
      cs.push_back(mnet::DialTcp("tcp", addr).first);
      // Waiting after each dial fixes the order of arrival, so cs[0] is certainly the oldest
      // client when one has to go.
      ASSERT_TRUE(Eventually([&] { return s->OnlineCount() == i + 1; }));
    }
    // The result counts the bytes of the buffer once, not once per client: 2, although three
    // clients get them.
    EXPECT_EQ(s->Send(utils::ByteSpan(hi), 2), 2);
    // A count of 0 sends the whole buffer. Each client thus receives "hi" twice, which the next
    // read checks as "hihi".
    EXPECT_EQ(s->Send(utils::ByteSpan(hi), 0), 0);  // the count given comes back
    for (auto& c : cs) EXPECT_EQ(ReadAtLeast(c, 4), "hihi") << queued;

    // clients' bytes reach the listeners as data of the server
    (void)cs[1]->Write(mnet::AsView("abc"));
    ASSERT_TRUE(r.WaitFor([&] { return r.data == "abc"; }));
    {
      std::lock_guard lk(r.mu);
      // Clients coming and going reach only OnConnEvent and OnDisEvent; listeners of the server
      // get data and no connection events.
      EXPECT_EQ(r.connects + r.disconnects, 0);
      for (I_Comm* p : r.senders) EXPECT_EQ(p, s.get());
    }

    // a fourth client pushes out the oldest: three remain
    cs.push_back(mnet::DialTcp("tcp", addr).first);
    ASSERT_TRUE(Eventually([&] { return conns.load() == 4 && dis.load() == 1; }));
    EXPECT_EQ(s->OnlineCount(), 3);
    uint8_t b[4];
    // The "hihi" of this client was read above, so nothing is pending and the read has to report
    // the close.
    EXPECT_TRUE(cs[0]->Read(b, sizeof b).second);  // closed by the server
    std::vector<uint32_t> handles;
    // Returning true continues the walk, and the result is the number of connections visited. They
    // come in ascending order of handle, so handles[0] below is the smallest.
    EXPECT_EQ(s->RangeOnlineList([&](CommTcpSvrClientConnection& c) {
      handles.push_back(c.GetHandle());
      return true;
    }), 3);
    EXPECT_TRUE(std::is_sorted(handles.begin(), handles.end()));
    EXPECT_TRUE(s->RequestDisByHandle(handles[0], "by hand"));
    EXPECT_FALSE(s->RequestDisByHandle(1, "none"));
    // The request does not wait for the connection to be gone, so the count is polled.
    EXPECT_TRUE(Eventually([&] { return s->OnlineCount() == 2; }));
    s->Stop();
    // Four clients connected and each must be reported gone once: one pushed out, one by hand, two
    // by Stop. Waiting for all four also matters because the lambdas refer to conns and dis, which
    // are destroyed before s.
    EXPECT_TRUE(Eventually([&] { return s->OnlineCount() == 0 && dis.load() == 4; }));
    s->RemoveListener(&r);
  }
}

TEST(GnssioTcpSvr, NegativeMaximumKeepsOnlyTheNewest) {
  auto s = NewCommTcpSvr("neg", "127.0.0.1:0", -1, 0);
  // the listening thread sets it, the test reads it
  std::atomic<uint32_t> last{0};
  // Keeps the handle instead of a pointer, so the test can ask the server whether that connection
  // is still listed.
  s->OnConnEvent = [&](CommTcpSvrClientConnection& c) { last = c.GetHandle(); };
  s->Start();
  ASSERT_TRUE(Eventually([&] { return s->Listening(); }));
  std::vector<mnet::TcpConnPtr> cs;
  for (int i = 0; i < 3; ++i) {
    cs.push_back(mnet::DialTcp("tcp", s->ListenAddr()).first);
    // All three conditions are needed: the new client has been announced, it is still listed, and
    // it is the only one, so its predecessor is gone.
    ASSERT_TRUE(Eventually([&] { return last != 0 && s->FindConnByHandle(last) && s->OnlineCount() == 1; }));
    // Cleared before the next dial; otherwise the next round could pass on the handle of the
    // client before.
    last = 0;
  }
  s->Stop();
}

TEST(GnssioTcpSvr, IdleClientsAreKickedWithTheirReason) {
  auto s = NewCommTcpSvr("idle", "127.0.0.1:0", 0, 2);
  std::mutex mu;
  std::vector<std::string> reasons;
  std::atomic<int> calls{0};
  s->OnDisEvent = [&](CommTcpSvrClientConnection& c) {
    // The reason is stored before calls is raised, so once the test sees calls == 1 the text is
    // there.
    std::lock_guard lk(mu);
    reasons.push_back(c.GetDisReason());
    ++calls;
  };
  s->Start();
  ASSERT_TRUE(Eventually([&] { return s->Listening(); }));
  auto quiet = mnet::DialTcp("tcp", s->ListenAddr()).first;
  auto chatty = mnet::DialTcp("tcp", s->ListenAddr()).first;
  ASSERT_TRUE(Eventually([&] { return s->OnlineCount() == 2; }));
  // the chatty one talks every 500 ms and stays; the quiet one goes after 2-3 s
  for (int i = 0; i < 10 * testsupport::kWaitCeilingScale && calls.load() == 0; ++i) {
    (void)chatty->Write(mnet::AsView("."));
    // The pause is well below the timeout of 2 s, so each byte from the chatty client restarts its
    // idle time in time.
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_TRUE(Eventually([&] { return calls.load() == 1; }));
  EXPECT_EQ(s->OnlineCount(), 1);
  {
    std::lock_guard lk(mu);
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_NE(reasons[0].find("未进行数据交互,请求断开连接"), std::string::npos) << reasons[0];
    EXPECT_NE(reasons[0].find("超时"), std::string::npos) << reasons[0];
  }
  s->Stop();
}

TEST(GnssioTcpSvr, DisconnectOnceFromManyTasks) {
  auto s = NewCommTcpSvr("once", "127.0.0.1:0", 0, 0);
  std::atomic<int> own{0}, srv{0};
  TcpSvrConnPtr conn;
  std::mutex mu;
  s->OnConnEvent = [&](CommTcpSvrClientConnection& c) {
    // Set inside the connect event, so the handler is in place before the test requests any
    // disconnect.
    c.OnDisEvent = [&](CommTcpSvrClientConnection&) { ++own; };
    std::lock_guard lk(mu);
    // Turns the reference into a shared pointer, which keeps the connection usable after the
    // server has dropped it. This needs the connection to be listed before OnConnEvent is raised.
    conn = s->FindConnByHandle(c.GetHandle());
  };
  s->OnDisEvent = [&](CommTcpSvrClientConnection&) { ++srv; };
  s->Start();
  ASSERT_TRUE(Eventually([&] { return s->Listening(); }));
  auto c = mnet::DialTcp("tcp", s->ListenAddr()).first;
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lk(mu);
    return conn != nullptr;
  }));
  std::vector<std::thread> ts;
  // Eight threads ask for the disconnect while the client closes its own end too. Whichever comes
  // first, each handler must run exactly once.
  for (int i = 0; i < 8; ++i) ts.emplace_back([&] { conn->RequestDisconnect(); });
  c->Close();
  for (auto& t : ts) t.join();
  // the count drops first, then the events are raised
  ASSERT_TRUE(Eventually([&] { return s->OnlineCount() == 0 && srv.load() >= 1 && own.load() >= 1; }));
  std::this_thread::sleep_for(100ms);  // no second event within it
  EXPECT_EQ(own.load(), 1);
  EXPECT_EQ(srv.load(), 1);
  // The connection is off the list, but conn still owns it: it reports itself offline, and sending
  // returns an error.
  EXPECT_NE(conn->Status().find("状态:离线"), std::string::npos) << conn->Status();
  EXPECT_EQ(conn->DirectlySendBuffer(mnet::AsView("x")).second.Msg(), "连接已经关闭");
  s->Stop();
}

TEST(GnssioTcpSvr, ListenFailureAndStopOfAFailedServer) {
  Peer busy;  // the port is taken
  auto s = NewCommTcpSvr("busy", busy.Addr(), 0, 0);
  s->Start();
  // Start reports no failure itself, so the listening thread gets time to try the taken port.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(s->Listening());
  s->Stop();  // closes nothing
  // A second Stop must be harmless as well.
  s->Stop();
}

TEST(GnssioTcpClient, EventsSendsAndTheSentence) {
  Peer peer;
  auto c = NewCommTcpClient(peer.Addr(), "$GPGGA,010203.00,3102.1234,N,12120.5678,E,1,08,1.0,10.0,M,0.0,M,,*00");
  // Shortens the tick so that the repeated sentence arrives soon.
  c->TickInterval = utils::kMillisecond * 200;
  Recorder r;
  c->AddListener(&r);
  const uint8_t x[] = {'x'};
  EXPECT_EQ(c->Send(utils::ByteSpan(x), 1), 0);  // not connected: nothing kept
  c->Start();
  auto srv = peer.Accept();
  ASSERT_TRUE(srv);
  ASSERT_TRUE(r.WaitFor([&] { return r.connects == 1; }));
  // two sentences, each with its own checksum, ending CR LF
  std::string got;
  while (std::count(got.begin(), got.end(), '\n') < 2) got += ReadAtLeast(srv, 1);
  auto lf = got.find("\r\n");
  ASSERT_NE(lf, std::string::npos);
  gis::NMEA n;
  // The text up to the first CR LF is parsed as one sentence, so both the framing and the checksum
  // are checked on what really went over the wire.
  EXPECT_EQ(n.ParseText(got.substr(0, lf)), 0);
  EXPECT_TRUE(n.IsOK) << got.substr(0, lf);
  EXPECT_EQ(got.substr(0, 7), "$GPGGA,");

  // The client returns the number of bytes it sent, 5, where the server above returns the 0 it was
  // given.
  EXPECT_EQ(c->Send(mnet::AsView("hello"), 0), 5);  // 0: the whole buffer
  EXPECT_NE(ReadAtLeast(srv, 1).find("hello"), std::string::npos);
  (void)srv->Write(mnet::AsView("back"));
  ASSERT_TRUE(r.WaitFor([&] { return r.data == "back"; }));
  c->Stop();
  ASSERT_TRUE(r.WaitFor([&] { return r.disconnects == 1; }));
  // Longer than one tick of 200 ms, so a second disconnect event raised by the timer would show
  // up.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(r.disconnects, 1);
  {
    std::lock_guard lk(r.mu);
    for (I_Comm* p : r.senders) EXPECT_EQ(p, c.get());
  }
  // r goes out of scope before c, so the pointer has to be taken out first.
  c->RemoveListener(&r);

  // never started: Stop raises nothing
  auto idle = NewCommTcpClient(peer.Addr(), "");
  Recorder q;
  idle->AddListener(&q);
  idle->Stop();
  EXPECT_EQ(q.disconnects, 0);
  idle->RemoveListener(&q);
}

TEST(GnssioTaskSender, RepeatsThePayloadWhileConnected) {
  Peer peer;
  auto t = NewCommTaskSenderFromCmd("tasksender://300/hex:0d0a/tcp://" + peer.Addr());
  ASSERT_TRUE(t);
  Recorder r;
  t->AddListener(&r);
  // from before the start: a test thread woken late after the accept would
  // find some of the sends made already, and time a shorter gap
  auto t0 = std::chrono::steady_clock::now();
  t->Start();
  auto srv = peer.Accept();
  ASSERT_TRUE(srv);
  // The payload is 2 bytes, so 6 bytes mean three sends.
  std::string got = ReadAtLeast(srv, 6);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(got.substr(0, 6), "\r\n\r\n\r\n");
  // three sends two intervals apart, not a burst (the wheel ticks every 100 ms)
  EXPECT_GE(took, 150ms);
  (void)srv->Write(mnet::AsView("reply"));
  ASSERT_TRUE(r.WaitFor([&] { return r.data == "reply"; }));
  {
    std::lock_guard lk(r.mu);
    EXPECT_EQ(r.connects, 0);  // the sender raises no connection events
    // The reply came in through the inner client, but the event must name the sender channel that
    // the listener was added to.
    for (I_Comm* p : r.senders) EXPECT_EQ(p, t.get());
  }
  EXPECT_EQ(t->Send(mnet::AsView("user"), 4), 4);
  // Searched for rather than compared, because repeated payloads may stand around the user's bytes
  // in the same stream.
  EXPECT_NE(ReadAtLeast(srv, 4).find("user"), std::string::npos);
  t->Stop();
  t->RemoveListener(&r);
}

namespace {
// A pseudo-terminal in place of a serial device: the channel opens the slave by name, and the test
// plays the instrument on the master. The test keeps its own slave descriptor open, so it can read
// and change the line settings and the master sees no hang-up while the channel has the port
// closed. If openpty fails, name stays empty and no descriptor is closed.
struct Pty {
  int master = -1, slave = -1;
  std::string name;
  Pty() {
    char n[256];
    if (openpty(&master, &slave, n, nullptr, nullptr) == 0) name = n;
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
};
}  // namespace

TEST(GnssioSerial, ReadsWritesAndReopensASilentPort) {
  Pty pty;
  ASSERT_FALSE(pty.name.empty());
  auto c = NewCommSerialFromCmd("com://" + pty.name + ":9600");
  ASSERT_TRUE(c);
  // Short times keep the test quick: one second without data counts as silence, and a closed port
  // is tried again after 100 ms.
  c->SilenceSecs = 1;
  c->ReadTimeoutMs = 200;
  c->RetryPauseMs = 100;
  Recorder r;
  c->AddListener(&r);
  c->Start();
  ASSERT_TRUE(Eventually([&] { return c->IsOpen(); }));
  ASSERT_EQ(::write(pty.master, "$GPGGA", 6), 6);
  ASSERT_TRUE(r.WaitFor([&] { return r.data == "$GPGGA"; }));
  EXPECT_EQ(c->RecvCount(), 6);
  EXPECT_EQ(c->Send(mnet::AsView("out"), 3), 3);
  char b[8] = {};
  // Reading at the master shows that the bytes went out through the device, beyond the count that
  // Send returned.
  ASSERT_EQ(::read(pty.master, b, 3), 3);
  EXPECT_EQ(std::string(b, 3), "out");
  // silent for more than a check period: closed, then opened again. The
  // closed moment may be too short to see under load; the reopening sets
  // the line's speed again, so the test moves it away and waits for it.
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.slave, &t), 0);
  ::cfsetispeed(&t, B4800);
  ::cfsetospeed(&t, B4800);
  ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &t), 0);
  // Reads the speed from the terminal itself, not from the channel; a failed query gives 0, which
  // equals neither speed tested for.
  auto speed = [&] {
    termios now{};
    return ::tcgetattr(pty.slave, &now) == 0 ? ::cfgetospeed(&now) : speed_t(0);
  };
  ASSERT_EQ(speed(), speed_t(B4800));
  // The test set 4800, so 9600 can only come back when the channel opens the port and applies its
  // own rate. IsOpen() is checked too, so that the write below finds a reader.
  ASSERT_TRUE(Eventually([&] { return speed() == B9600 && c->IsOpen(); }, 4s));
  ASSERT_EQ(::write(pty.master, "again", 5), 5);
  // The recorder was never cleared, so the text holds the bytes from before and after the
  // reopening, with the same listener still attached.
  ASSERT_TRUE(r.WaitFor([&] { return r.data == "$GPGGAagain"; }));
  c->Stop();
  EXPECT_FALSE(c->IsOpen());
  EXPECT_EQ(c->Send(mnet::AsView("x"), 1), 0);
  c->RemoveListener(&r);
}

TEST(GnssioSerial, MissingDeviceAndUnknownRate) {
  auto c = NewCommSerialFromCmd("com:///dev/no-such-port-here:9600");
  ASSERT_TRUE(c);
  c->RetryPauseMs = 50;
  // Starting with a missing device is no error: the channel keeps trying every 50 ms, and 200 ms
  // leaves room for several tries.
  c->Start();
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(c->IsOpen());
  EXPECT_EQ(c->Send(mnet::AsView("x"), 1), 0);
  c->Stop();

  Pty pty;
  // 12345 is a number, so parsing keeps it instead of falling back to 115200. The device exists,
  // so it is the rate that keeps the port from opening.
  auto odd = NewCommSerialFromCmd("com://" + pty.name + ":12345");
  odd->RetryPauseMs = 50;
  odd->Start();
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(odd->IsOpen());  // not a standard rate
  odd->Stop();
}

TEST(GnssioTcpSvr, ConcurrentSendersKeepEachBufferWhole) {
  auto s = NewCommTcpSvr("whole", "127.0.0.1:0", 0, 0);
  s->Start();
  ASSERT_TRUE(Eventually([&] { return s->Listening(); }));
  auto c = mnet::DialTcp("tcp", s->ListenAddr()).first;
  ASSERT_TRUE(Eventually([&] { return s->OnlineCount() == 1; }));
  constexpr size_t kLen = 10000;
  constexpr int kSenders = 4, kEach = 50;
  std::vector<std::thread> ts;
  for (int t = 0; t < kSenders; ++t)
    ts.emplace_back([&, t] {
      // Each thread sends its own letter, so the origin of every received byte can be told.
      utils::Bytes b(kLen, uint8_t('a' + t));
      for (int i = 0; i < kEach; ++i) s->Send(utils::ByteSpan(b), 0);
    });
  // Reads while the senders are still running. With the join first, nobody would empty the socket
  // and its full buffer could hold the senders up. The total is 10000 * 4 * 50 = 2,000,000 bytes.
  std::string got = ReadAtLeast(c, kLen * kSenders * kEach);
  for (auto& t : ts) t.join();
  ASSERT_EQ(got.size(), kLen * kSenders * kEach);
  // Every stretch of 10000 bytes must consist of one letter. Had two sends mixed, some stretch
  // would hold a second letter; the order of the buffers is left open.
  for (size_t p = 0; p < got.size(); p += kLen) ASSERT_EQ(std::string(kLen, got[p]), got.substr(p, kLen)) << p;
  s->Stop();
}

TEST(GnssioTcpSvr, AFullQueueDropsForThatClientOnly) {
  auto s = NewCommTcpSvr("full", "127.0.0.1:0", 0, 0);
  s->UseQueueSend = true;
  s->Start();
  ASSERT_TRUE(Eventually([&] { return s->Listening(); }));
  auto stuck = mnet::DialTcp("tcp", s->ListenAddr()).first;  // never reads
  TcpSvrConnPtr conn;
  ASSERT_TRUE(Eventually([&] {
    s->RangeOnlineList([&](CommTcpSvrClientConnection& c) {
      // Called from within the walk, so RangeOnlineList must not hold a lock that FindConnByHandle
      // needs. Returning false ends the walk at the first connection.
      conn = s->FindConnByHandle(c.GetHandle());
      return false;
    });
    return conn != nullptr;
  }));
  utils::Bytes b(16384, 'x');
  // The client reads nothing, so first the socket buffers fill and then the queue. The loop ends
  // at the first warning, or after 3000 * 16384 = 49,152,000 bytes, so the test cannot run on
  // forever if no warning comes.
  for (int i = 0; i < 3000 && conn->GetLastWarning().empty(); ++i) s->Send(utils::ByteSpan(b), 0);
  EXPECT_NE(conn->GetLastWarning().find("压入队列异常"), std::string::npos);
  EXPECT_EQ(s->OnlineCount(), 1);  // dropped bytes, not a dropped client
  s->Stop();
}
