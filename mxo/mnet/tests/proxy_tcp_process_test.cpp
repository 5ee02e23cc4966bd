#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

#include "mnet/ProxyTcp.h"
#include "peer_support.h"

using namespace mnet;
using namespace std::chrono_literals;

namespace {
// A proxy running Open on a thread of its own, with its hooks recorded.
struct ProxyRun {
  std::mutex mu;
  std::vector<std::string> errs;
  std::string fromFront, fromBack;
  std::vector<std::string> ended;
  std::atomic<int> listens{0};
  int port = 0;
  std::thread loop;
  ProxyTcp p;  // last: it ends its sessions, which report above, first

  explicit ProxyRun(int backendPort) {
    p.SetFrontendAddr("127.0.0.1:" + std::to_string(FreePort()));
    p.SetBackendAddr("127.0.0.1:" + std::to_string(backendPort));
    p.OnErrFunc = [this](const Error& e) {
      std::lock_guard lk(mu);
      errs.push_back(e.Msg());
    };
    p.OnListenSucc = [this] { ++listens; };
    p.OnFrontendRecv = [this](ProxyTcpRec&, const Bytes& b) {
      std::lock_guard lk(mu);
      fromFront.append(b.begin(), b.end());
    };
    p.OnBackendRecv = [this](ProxyTcpRec&, const Bytes& b) {
      std::lock_guard lk(mu);
      fromBack.append(b.begin(), b.end());
    };
    p.OnDisconnected = [this](ProxyTcpRec& s) {
      std::lock_guard lk(mu);
      ended.push_back(s.GetDisReason());
    };
    std::string h, pt;
    SplitHostPort(p.GetFrontendAddr(), h, pt);
    port = std::stoi(pt);
  }
  void Start() {
    loop = std::thread([this] { p.Open(); });
    EXPECT_TRUE(Eventually([&] { return !p.ListenAddr().empty(); }));
  }
  ~ProxyRun() {
    p.Close();
    if (loop.joinable()) loop.join();
  }
  size_t ErrCount() {
    std::lock_guard lk(mu);
    return errs.size();
  }
};

std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}
}  // namespace

TEST(ProxyTcpTest, RelaysBothWaysAndTheRewriteMaySuppressABlock) {
  PyPeer backend, front;
  backend.Cmd("echo 1");
  ProxyRun r(backend.Listen());
  r.p.OnBackendRecvBufConvert = [](ProxyTcpRec&, Bytes b) {
    if (std::string(b.begin(), b.end()) == "drop") return Bytes();
    for (auto& c : b) c = uint8_t(std::toupper(c));
    return b;
  };
  r.Start();
  int f = front.Connect(r.port);
  ASSERT_GT(f, 0);
  std::string fs = std::to_string(f);
  front.Cmd("send " + fs + " hello");
  EXPECT_TRUE(backend.Wait("data 1 5 " + Hex("hello")));
  EXPECT_TRUE(front.Wait("data " + fs + " 5 " + Hex("HELLO")));
  front.Cmd("send " + fs + " drop");
  EXPECT_TRUE(backend.Wait("data 1 4 " + Hex("drop")));
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lk(r.mu);
    return r.fromBack == "hellodrop";
  }));
  front.Cmd("send " + fs + " z");
  EXPECT_TRUE(front.Wait("data " + fs + " 1 " + Hex("Z")));
  EXPECT_EQ(front.CountLines("data " + fs), 0);  // nothing of the dropped block arrived

  auto list = r.p.Sessions.List();
  ASSERT_EQ(list.size(), 1u);
  auto s = list[0];
  EXPECT_TRUE(std::regex_match(s->sessionid, std::regex(R"([0-9A-Z]{12}_\d+)"))) << s->sessionid;
  EXPECT_EQ(r.p.OnlineCnt.load(), 1);
  EXPECT_EQ(s->GetFrontendSendSize(), 10);  // the suppressed block counts
  EXPECT_EQ(s->backend_recvsize.load(), 10);
  EXPECT_EQ(s->GetFrontendInfo(), s->FrontendAddr + ",10 B");
  EXPECT_EQ(s->BackendAddr, r.p.GetBackendAddr());
  {
    std::lock_guard lk(r.mu);
    EXPECT_EQ(r.fromFront, "hellodropz");
  }

  front.Cmd("close " + fs);
  EXPECT_TRUE(backend.Wait("eof 1"));
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lk(r.mu);
    return !r.ended.empty();
  }));
  std::this_thread::sleep_for(50ms);
  std::lock_guard lk(r.mu);
  ASSERT_EQ(r.ended.size(), 1u);
  EXPECT_EQ(r.ended[0], "[代理前端[" + s->FrontendAddr + "]->后端]:read [source] occur err:EOF");
  EXPECT_EQ(r.p.OnlineCnt.load(), 0);
  EXPECT_EQ(r.p.Sessions.Count(), 0);
}

TEST(ProxyTcpTest, RefusedBackendAndTakenConnections) {
  PyPeer front;
  ProxyRun r(FreePort());
  r.Start();
  int f = front.Connect(r.port);
  ASSERT_GT(f, 0);
  EXPECT_TRUE(front.Wait("eof " + std::to_string(f)));
  ASSERT_TRUE(Eventually([&] { return r.ErrCount() == 1; }));
  {
    std::lock_guard lk(r.mu);
    EXPECT_NE(r.errs[0].find("dial tcp"), std::string::npos) << r.errs[0];
    EXPECT_TRUE(r.ended.empty());
  }
  EXPECT_EQ(r.p.OnlineCnt.load(), 0);

  r.p.OnHandleFrontendConnFunc = [](const TcpConnPtr& c) {
    c->Write(AsView("mine"));
    c->Close();
    return 1;
  };
  int g = front.Connect(r.port);
  EXPECT_TRUE(front.Wait("data " + std::to_string(g) + " 4 " + Hex("mine")));
  EXPECT_TRUE(front.Wait("eof " + std::to_string(g)));
  EXPECT_EQ(r.ErrCount(), 1u);  // no dial was made
}

TEST(ProxyTcpTest, BreakConnectListensAgainAndCloseLeavesSessionsRunning) {
  PyPeer backend, front;
  backend.Cmd("echo 1");
  ProxyRun r(backend.Listen());
  r.Start();
  EXPECT_EQ(r.listens.load(), 1);
  r.p.BreakConnect();
  ASSERT_TRUE(Eventually([&] { return r.listens.load() == 2 && !r.p.ListenAddr().empty(); }));
  EXPECT_EQ(r.ErrCount(), 1u);  // the accept failure
  int f = front.Connect(r.port);
  ASSERT_GT(f, 0);
  ASSERT_TRUE(Eventually([&] { return r.p.OnlineCnt.load() == 1; }));

  r.p.Close();
  r.loop.join();
  EXPECT_FALSE(r.p.GetActive());
  EXPECT_EQ(front.Connect(r.port), -1);
  std::string fs = std::to_string(f);
  front.Cmd("send " + fs + " still");
  EXPECT_TRUE(front.Wait("data " + fs + " 5 " + Hex("still")));
  front.Cmd("close " + fs);
  EXPECT_TRUE(Eventually([&] { return r.p.OnlineCnt.load() == 0; }));
}

TEST(ProxyTcpTest, KeepAliveOnlyForTcpConnections) {
  PyPeer peer;
  int port = peer.Listen();
  auto [c, e] = DialTcp("tcp", "127.0.0.1:" + std::to_string(port));
  ASSERT_FALSE(e);
  for (bool on : {true, false}) {
    EXPECT_FALSE(SetKeepAlive(utils::Any(c), on));
    int v = -1;
    socklen_t len = sizeof v;
    ASSERT_EQ(getsockopt(c->NativeHandle(), SOL_SOCKET, SO_KEEPALIVE, &v, &len), 0);
    EXPECT_EQ(v != 0, on);
  }
  EXPECT_EQ(SetKeepAlive(utils::Any("text"), true).Msg(), "unsupport conn");
  EXPECT_EQ(SetKeepAlive(utils::Any(), true).Msg(), "unsupport conn");
}

TEST(ProxyTcpTest, CopyLoopsReportWhereTheyFailed) {
  PyPeer peer;
  peer.Cmd("echo 1");
  int port = peer.Listen();
  auto [a, e1] = DialTcp("tcp", "127.0.0.1:" + std::to_string(port));
  ASSERT_FALSE(e1);
  std::vector<std::pair<std::string, int>> errs;
  int done = 0;
  auto onErr = [&](const Error& e, int k) { errs.emplace_back(e.Msg(), k); };
  DoIoCopyEx(a, nullptr, nullptr, onErr, [&] { ++done; }, nullptr, nullptr, nullptr);
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0], (std::pair<std::string, int>{"conn(from) is nil", 0}));
  EXPECT_EQ(done, 1);

  // echoed bytes come back to a closed destination: a write failure
  auto [dst, e2] = DialTcp("tcp", "127.0.0.1:" + std::to_string(port));
  ASSERT_FALSE(e2);
  dst->Close();
  a->Write(AsView("ping"));
  std::atomic<int64_t> counted{0};
  DoIoCopy(dst, a, &counted, onErr, [&] { ++done; }, nullptr, nullptr);
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[1].second, 1);
  EXPECT_EQ(errs[1].first.rfind("write [dst] occur err:", 0), 0u) << errs[1].first;
  EXPECT_EQ(counted.load(), 4);
  EXPECT_EQ(done, 2);
}

TEST(ProxyTcpTest, ReleasingTheProxyEndsItsSessions) {
  PyPeer backend, front;
  backend.Cmd("echo 1");
  int bport = backend.Listen();
  std::string reason;
  int f = -1;
  {
    ProxyRun r(bport);
    r.p.OnDisconnected = [&](ProxyTcpRec& s) { reason = s.GetDisReason(); };
    r.Start();
    f = front.Connect(r.port);
    ASSERT_GT(f, 0);
    ASSERT_TRUE(Eventually([&] { return r.p.OnlineCnt.load() == 1; }));
  }
  EXPECT_EQ(reason, "代理已释放");  // reported before the proxy was gone
  EXPECT_TRUE(front.Wait("eof " + std::to_string(f)));
  EXPECT_TRUE(backend.Wait("eof 1"));
}
