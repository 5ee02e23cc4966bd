#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "mnet/ASyncTcpClient.h"
#include "mnet/Socks5.h"
#include "peer_support.h"
#include "test_env.h"
#include "sanitizers.h"

using namespace mnet;
using namespace std::chrono_literals;

namespace {

// A scripted SOCKS5 peer on 127.0.0.1: answers the greeting with `method`,
// the request with `rep` (a domain-typed bound address when boundName), then
// echoes what it reads, as the target would. It keeps the request it saw.
class Socks5Peer {
 public:
  uint8_t method = 0x00;
  uint8_t version = 0x05;
  uint8_t rep = 0x00;
  bool boundName = false;
  bool closeAfterGreeting = false;
  bool stall = false;  // reads the greeting and never answers

  Socks5Peer() {
    auto [l, err] = ListenTcp("tcp4", "127.0.0.1:0");
    if (err) throw std::runtime_error(err.Msg());
    lis_ = l;
    th_ = std::thread([this] { Loop(); });
  }
  ~Socks5Peer() {
    lis_->Close();
    th_.join();
    {
      std::lock_guard lk(mu_);
      for (auto& c : conns_) c->Close();
    }
    for (auto& t : serving_) t.join();
  }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(lis_->Port()); }
  Bytes Request() {
    std::lock_guard lk(mu_);
    return request_;
  }
  int Accepted() const { return accepted_.load(); }

 private:
  static bool ReadN(TcpConn& c, uint8_t* p, size_t n) {
    size_t got = 0;
    while (got < n) {
      auto [k, e] = c.Read(p + got, n - got);
      if (e || k == 0) return false;
      got += k;
    }
    return true;
  }
  void Loop() {
    for (;;) {
      auto [c, err] = lis_->Accept();
      if (err) return;
      accepted_.fetch_add(1);
      std::lock_guard lk(mu_);
      conns_.push_back(c);
      TcpConnPtr conn = c;
      serving_.emplace_back([this, conn] { Serve(conn); });
    }
  }
  void Serve(const TcpConnPtr& c) {
    uint8_t g[3];
    if (!ReadN(*c, g, 3)) return;
    if (stall) {
      uint8_t x;
      ReadN(*c, &x, 1);
      return;
    }
    const uint8_t sel[2] = {version, method};
    c->Write(ByteView(sel, 2));
    if (closeAfterGreeting || method != 0) {
      c->Close();
      return;
    }
    uint8_t h[4];
    if (!ReadN(*c, h, 4)) return;
    Bytes req(h, h + 4);
    size_t rest = h[3] == 1 ? 6 : h[3] == 4 ? 18 : 0;
    if (h[3] == 3) {
      uint8_t len;
      if (!ReadN(*c, &len, 1)) return;
      req.push_back(len);
      rest = size_t(len) + 2;
    }
    Bytes tail(rest);
    if (!ReadN(*c, tail.data(), rest)) return;
    req.insert(req.end(), tail.begin(), tail.end());
    {
      std::lock_guard lk(mu_);
      request_ = req;
    }
    Bytes reply = {0x05, rep, 0x00};
    if (boundName) {
      reply.insert(reply.end(), {0x03, 9});
      for (char ch : std::string("localhost")) reply.push_back(uint8_t(ch));
    } else {
      reply.insert(reply.end(), {0x01, 127, 0, 0, 1});
    }
    reply.insert(reply.end(), {0x12, 0x34});
    c->Write(ByteView(reply.data(), reply.size()));
    if (rep != 0) {
      c->Close();
      return;
    }
    uint8_t b[256];
    for (;;) {
      auto [n, e] = c->Read(b, sizeof b);
      if (e || n == 0) return;
      c->Write(ByteView(b, n));
    }
  }

  TcpListenerPtr lis_;
  std::thread th_;
  std::mutex mu_;
  std::vector<TcpConnPtr> conns_;
  std::vector<std::thread> serving_;
  Bytes request_;
  std::atomic<int> accepted_{0};
};

std::string EchoThrough(const TcpConnPtr& c, const std::string& text) {
  if (c->Write(AsView(text)).second) return "<write failed>";
  std::string got;
  uint8_t b[256];
  while (got.size() < text.size()) {
    auto [n, e] = c->Read(b, sizeof b);
    if (e) break;
    got.append(reinterpret_cast<char*>(b), n);
  }
  return got;
}

}  // namespace

TEST(Socks5DialTest, ConnectRequestCarriesTheTargetByItsKind) {
  struct Case {
    std::string target;
    Bytes request;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:2101", {0x05, 0x01, 0x00, 0x01, 127, 0, 0, 1, 0x08, 0x35}},
      {"caster.example:80", {0x05, 0x01, 0x00, 0x03, 14, 'c', 'a', 's', 't', 'e', 'r', '.', 'e', 'x', 'a', 'm', 'p', 'l',
                             'e', 0x00, 0x50}},
      {"[::1]:65535", {0x05, 0x01, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0xFF}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.target);
    Socks5Peer peer;
    auto [c, err] = DialSocks5(peer.Addr(), tc.target, utils::kSecond * 5);
    ASSERT_FALSE(err) << err.Msg();
    ASSERT_TRUE(c);
    EXPECT_EQ(peer.Request(), tc.request);
    EXPECT_EQ(EchoThrough(c, "GET /MP HTTP/1.0\r\n\r\n"), "GET /MP HTTP/1.0\r\n\r\n");
    c->Close();
  }
}

TEST(Socks5DialTest, ABoundAddressGivenAsANameIsReadWhole) {
  Socks5Peer peer;
  peer.boundName = true;
  auto [c, err] = DialSocks5(peer.Addr(), "127.0.0.1:9", utils::kSecond * 5);
  ASSERT_FALSE(err) << err.Msg();
  // the echo starts right after the reply: nothing of the bound name is left over
  EXPECT_EQ(EchoThrough(c, "abc"), "abc");
  c->Close();
}

TEST(Socks5DialTest, RefusalsAndBrokenPeersGiveClearErrors) {
  struct Case {
    const char* name;
    std::function<void(Socks5Peer&)> setup;
    std::string target;
    const char* errPart;
  };
  const std::vector<Case> cases = {
      {"authentication demanded", [](Socks5Peer& p) { p.method = 0xFF; }, "127.0.0.1:80", "without authentication"},
      {"not SOCKS5", [](Socks5Peer& p) { p.version = 4; }, "127.0.0.1:80", "not a SOCKS5 proxy"},
      {"connection refused", [](Socks5Peer& p) { p.rep = 5; }, "127.0.0.1:80", "proxy refused: connection refused"},
      {"general failure", [](Socks5Peer& p) { p.rep = 1; }, "127.0.0.1:80", "general SOCKS server failure"},
      {"closed after greeting", [](Socks5Peer& p) { p.closeAfterGreeting = true; }, "127.0.0.1:80", "reply"},
      {"no port", [](Socks5Peer&) {}, "127.0.0.1", "host and port"},
      {"port out of range", [](Socks5Peer&) {}, "127.0.0.1:70000", "bad port"},
      {"port zero", [](Socks5Peer&) {}, "127.0.0.1:0", "bad port"},
      {"name too long", [](Socks5Peer&) {}, std::string(256, 'a') + ":80", "longer than 255"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Socks5Peer peer;
    tc.setup(peer);
    auto [c, err] = DialSocks5(peer.Addr(), tc.target, utils::kSecond * 5);
    EXPECT_FALSE(c);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Msg().find(tc.errPart), std::string::npos) << err.Msg();
  }
}

TEST(Socks5DialTest, ASilentProxyTimesOutAndAnAbsentOneFailsToDial) {
  Socks5Peer peer;
  peer.stall = true;
  auto t0 = std::chrono::steady_clock::now();
  auto [c, err] = DialSocks5(peer.Addr(), "127.0.0.1:80", utils::kMillisecond * 300);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(c);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Msg().find("i/o timeout"), std::string::npos) << err.Msg();
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, testsupport::WaitCeiling(3s));  // a loaded machine ends it late, never early

  auto [c2, err2] = DialSocks5("127.0.0.1:" + std::to_string(FreePort()), "127.0.0.1:80", utils::kSecond);
  EXPECT_FALSE(c2);
  EXPECT_TRUE(err2);
}

TEST(Socks5DialTest, ExtendedClientDialsThroughItsProxyOption) {
  Socks5Peer peer;
  ASyncTcpClientEx clt;
  std::mutex mu;
  std::string got;
  std::atomic<int> connected{0};
  clt.OnConnected = [&](ASyncTcpClientEx& c) {
    connected.fetch_add(1);
    c.PostSendBuffer(Bytes{'h', 'i'});
  };
  clt.OnRecvBuffer = [&](ASyncTcpClientEx&, Bytes b) {
    std::lock_guard lk(mu);
    got.append(b.begin(), b.end());
  };
  clt.SetAddress("target.example:2101");
  clt.SetSocks5Proxy(peer.Addr());
  EXPECT_EQ(clt.Socks5Proxy(), peer.Addr());
  clt.Start();
  for (int i = 0; i < 300 * testsupport::kWaitCeilingScale; ++i) {
    {
      std::lock_guard lk(mu);
      if (got == "hi") break;
    }
    std::this_thread::sleep_for(10ms);
  }
  clt.Stop();
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(got, "hi");
  }
  EXPECT_EQ(connected.load(), 1);
  Bytes req = peer.Request();
  ASSERT_GE(req.size(), 5u);
  EXPECT_EQ(req[3], 0x03);
  EXPECT_EQ(std::string(req.begin() + 5, req.end() - 2), "target.example");
}

TEST(Socks5DialTest, ExtendedClientReportsAProxyRefusalAsADialError) {
  Socks5Peer peer;
  peer.rep = 4;
  ASyncTcpClientEx clt;
  std::mutex mu;
  std::string dialErr;
  std::atomic<int> connected{0};
  clt.OnConnected = [&](ASyncTcpClientEx&) { connected.fetch_add(1); };
  clt.OnErrEvent = [&](ASyncTcpClientEx&, const Error& e, int kind) {
    std::lock_guard lk(mu);
    if (kind == 3 && dialErr.empty()) dialErr = e.Msg();
  };
  clt.SetAddress("127.0.0.1:9");
  clt.SetSocks5Proxy(peer.Addr());
  clt.Start();
  for (int i = 0; i < 300 * testsupport::kWaitCeilingScale; ++i) {
    {
      std::lock_guard lk(mu);
      if (!dialErr.empty()) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  clt.Stop();
  EXPECT_EQ(connected.load(), 0);
  std::lock_guard lk(mu);
  EXPECT_NE(dialErr.find("host unreachable"), std::string::npos) << dialErr;
}

namespace {
std::string FindOnPath(const char* name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string cand = p.substr(start, end - start) + "/" + name;
    if (access(cand.c_str(), X_OK) == 0) return cand;
    start = end + 1;
  }
  return "";
}
}  // namespace

TEST(Socks5DialTest, DialsThroughARealMicrosocks) {
  std::string bin = FindOnPath("microsocks");
  if (bin.empty()) {
    if (testsupport::InCi()) FAIL() << "microsocks is not installed (scripts/install-deps.sh)";
    GTEST_SKIP() << "microsocks is not installed (scripts/install-deps.sh)";
  }
  // the target: an echo server on loopback
  auto listened = ListenTcp("tcp4", "127.0.0.1:0");
  ASSERT_FALSE(listened.second) << listened.second.Msg();
  TcpListenerPtr lis = listened.first;
  std::vector<std::thread> echo;
  std::thread acc([&lis, &echo] {
    for (;;) {
      auto [c, e] = lis->Accept();
      if (e) return;
      TcpConnPtr conn = c;
      echo.emplace_back([conn] {
        uint8_t b[256];
        for (;;) {
          auto [n, re] = conn->Read(b, sizeof b);
          if (re || n == 0) return;
          conn->Write(ByteView(b, n));
        }
      });
    }
  });
  const int port = FreePort();
  std::string portText = std::to_string(port);
  std::vector<std::string> argv = {bin, "-i", "127.0.0.1", "-p", portText};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, bin.c_str(), nullptr, nullptr, args.data(), environ), 0);
  const std::string proxy = "127.0.0.1:" + portText;
  const std::string targets[] = {"127.0.0.1:" + std::to_string(lis->Port()),
                                 "localhost:" + std::to_string(lis->Port())};
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    TcpConnPtr c;
    Error err;
    // microsocks needs a moment to listen
    for (int i = 0; i < 100 * testsupport::kWaitCeilingScale && !c; ++i) {
      std::tie(c, err) = DialSocks5(proxy, target, utils::kSecond * 5);
      if (!c) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(c) << err.Msg();
    EXPECT_EQ(EchoThrough(c, "$GNGGA,through the proxy\r\n"), "$GNGGA,through the proxy\r\n");
    c->Close();
  }
  kill(pid, SIGTERM);
  int st = 0;
  waitpid(pid, &st, 0);
  lis->Close();
  acc.join();
  for (auto& t : echo) t.join();
}

TEST(Socks5DialTest, ReplySizesAndRefusals) {
  struct Case {
    Bytes reply;
    size_t size;
    const char* err;  // part of the error, empty for none
  };
  const std::vector<Case> cases = {
      {{0x05, 0x00, 0x00, 0x01}, 0, ""},
      {{0x05, 0x00, 0x00, 0x01, 127}, 10, ""},
      {{0x05, 0x00, 0x00, 0x04, 0}, 22, ""},
      {{0x05, 0x00, 0x00, 0x03, 9}, 16, ""},
      {{0x05, 0x00, 0x00, 0x03, 0}, 7, ""},
      {{0x05, 0x00, 0x00, 0x03, 255}, 262, ""},
      {{0x04, 0x00, 0x00, 0x01, 0}, 0, "bad reply version 4"},
      {{0x05, 0x02, 0x00, 0x01, 0}, 0, "connection not allowed by ruleset"},
      {{0x05, 0x09, 0x00, 0x01, 0}, 0, "unknown reply 9"},
      {{0x05, 0x00, 0x00, 0x02, 0}, 0, "bad reply address type 2"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::PrintToString(tc.reply));
    auto [size, err] = Socks5ReplySize(ByteView(tc.reply.data(), tc.reply.size()));
    EXPECT_EQ(size, tc.size);
    if (*tc.err) {
      ASSERT_TRUE(err);
      EXPECT_NE(err.Msg().find(tc.err), std::string::npos) << err.Msg();
    } else {
      EXPECT_FALSE(err) << err.Msg();
    }
  }
}
