#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "mnet/NetListener.h"
#include "peer_support.h"

using namespace mnet;
using namespace std::chrono_literals;

namespace {
struct Recorder {
  std::mutex mu;
  std::vector<std::string> errs;
  std::atomic<int> succ{0}, conns{0}, listenFails{0};
  void Hook(NetListener& l) {
    l.OnErr = [this](const Error& e) {
      std::lock_guard lk(mu);
      errs.push_back(e.Msg());
    };
    l.OnListenFail = [this](const Error&, utils::Duration) { ++listenFails; };
    l.OnListenSucc = [this](const std::string&, const std::string&) { ++succ; };
    l.HandleConnFunc = [this](const TcpConnPtr& c) {
      ++conns;
      c->Write(AsView("hi"));
      c->Close();
    };
  }
  size_t ErrCount() {
    std::lock_guard lk(mu);
    return errs.size();
  }
};
}  // namespace

TEST(NetListenerTest, MovesToNewPortOnConfigAndStopsOnClose) {
  PyPeer peer;
  int p1 = FreePort(), p2 = FreePort();
  Recorder r;  // outlives the listener, whose loop reports into it
  NetListener l;
  r.Hook(l);
  EXPECT_EQ(l.Status(), 0);
  EXPECT_EQ(l.StatusString(), "未启动");
  EXPECT_TRUE(l.Config("tcp4", "127.0.0.1:" + std::to_string(p1)));
  l.CheckStart();
  l.CheckStart();  // one loop only
  ASSERT_TRUE(Eventually([&] { return l.Status() == 1; }));
  EXPECT_EQ(l.StatusString(), "[127.0.0.1:" + std::to_string(p1) + "]侦听成功");

  int c1 = peer.Connect(p1);
  ASSERT_GT(c1, 0);
  EXPECT_TRUE(peer.Wait("data " + std::to_string(c1) + " 2 6869"));
  EXPECT_TRUE(Eventually([&] { return r.conns.load() == 1; }));

  EXPECT_FALSE(l.Config("tcp4", "127.0.0.1:" + std::to_string(p1)));
  EXPECT_EQ(r.ErrCount(), 0u);
  EXPECT_EQ(r.succ.load(), 1);

  EXPECT_TRUE(l.Config("tcp4", "127.0.0.1:" + std::to_string(p2)));
  ASSERT_TRUE(Eventually([&] { return r.succ.load() == 2 && l.Status() == 1; }));
  EXPECT_EQ(r.ErrCount(), 1u);  // the accept failure of the old socket
  EXPECT_EQ(l.ListenAddr(), "127.0.0.1:" + std::to_string(p2));
  EXPECT_EQ(peer.Connect(p1), -1);
  int c2 = peer.Connect(p2);
  ASSERT_GT(c2, 0);
  EXPECT_TRUE(peer.Wait("data " + std::to_string(c2) + " 2 6869"));

  l.Close();
  EXPECT_EQ(l.Status(), 0);
  EXPECT_TRUE(Eventually([&] { return r.ErrCount() == 2; }));
  EXPECT_EQ(peer.Connect(p2), -1);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(r.succ.load(), 2);  // the loop ended instead of listening again
}

TEST(NetListenerTest, FailuresAreRetriedAndReported) {
  const std::regex stamp(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\])");
  {
    Recorder r;
    NetListener l;
    r.Hook(l);
    l.RetryWait = utils::kMillisecond * 100;
    l.Config("tcp4", "");
    l.CheckStart();
    ASSERT_TRUE(Eventually([&] { return r.ErrCount() >= 2; }));  // tried again after the pause
    EXPECT_EQ(l.Status(), -1);
    std::string s = l.StatusString();
    EXPECT_TRUE(std::regex_search(s, stamp)) << s;
    EXPECT_NE(s.find("]没有配置连接(network:tcp4, addr:)!"), std::string::npos) << s;
    std::lock_guard lk(r.mu);
    EXPECT_EQ(r.errs[0], "没有配置连接(network:tcp4, addr:)!");
  }
  {
    // the port is taken by another process until it lets go
    PyPeer peer;
    int port = peer.Listen();
    Recorder r;
    NetListener l;
    r.Hook(l);
    l.RetryWait = utils::kMillisecond * 200;
    l.Config("tcp4", "127.0.0.1:" + std::to_string(port));
    l.CheckStart();
    ASSERT_TRUE(Eventually([&] { return r.ErrCount() >= 1; }));
    EXPECT_EQ(l.Status(), -1);
    std::string s = l.StatusString();
    EXPECT_TRUE(std::regex_search(s, stamp)) << s;
    EXPECT_NE(s.find("]侦听失败:(network:tcp4, addr:127.0.0.1:" + std::to_string(port) + "), "), std::string::npos) << s;
    // until it listens the reason is shown, with the address
    const std::string addr = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(l.ListenState(), "not listening: listen tcp4 " + addr + ": Address already in use");
    peer.Cmd("stoplisten");
    ASSERT_TRUE(peer.Wait("stopped"));
    ASSERT_TRUE(Eventually([&] { return l.Status() == 1; }));
    EXPECT_EQ(l.NotListening(), "");
    EXPECT_EQ(l.ListenState(), addr);
    EXPECT_EQ(r.succ.load(), 1);
    int c = peer.Connect(port);
    ASSERT_GT(c, 0);
    EXPECT_TRUE(peer.Wait("data " + std::to_string(c) + " 2 6869"));
  }
}

TEST(NetListenerTest, CloseThenStartAtOnceKeepsOneLoop) {
  PyPeer peer;
  int p1 = FreePort(), p2 = FreePort();
  Recorder r;  // outlives the listener, whose loop reports into it
  NetListener l;
  r.Hook(l);
  l.RetryWait = utils::kMillisecond * 50;
  l.Config("tcp4", "127.0.0.1:" + std::to_string(p1));
  l.CheckStart();
  ASSERT_TRUE(Eventually([&] { return l.Status() == 1; }));
  l.Close();
  l.CheckStart();
  ASSERT_TRUE(Eventually([&] { return r.succ.load() == 2 && l.Status() == 1; }));
  // the loop that listens reported its failed listens before it listened; the
  // closed loop's accept failure may come at any time, as may the moved one's
  const int listenFailsBefore = r.listenFails.load();
  l.Config("tcp4", "127.0.0.1:" + std::to_string(p2));
  auto acceptFails = [&] { return int(r.ErrCount()) - r.listenFails.load(); };
  ASSERT_TRUE(Eventually([&] { return r.succ.load() == 3 && l.Status() == 1 && acceptFails() == 2; }))
      << r.succ.load() << " listens, " << acceptFails() << " accept failures";
  // a second loop, retrying every 50 ms, would fight for the port meanwhile:
  // more listens, or listen failures
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(r.succ.load(), 3);
  EXPECT_EQ(r.listenFails.load(), listenFailsBefore);
  EXPECT_EQ(acceptFails(), 2);
  int c = peer.Connect(p2);
  ASSERT_GT(c, 0);
  EXPECT_TRUE(peer.Wait("data " + std::to_string(c) + " 2 6869"));
  EXPECT_EQ(r.conns.load(), 1);
}

// Addresses that no listen can ever take are told apart from a busy port
// before anything is bound.
TEST(NetListenerTest, CheckListenAddrRefusesOnlyImpossibleAddresses) {
  struct Case {
    const char* network;
    const char* addr;
    const char* err;  // "" for an address that may be listened on
  } cases[] = {
      {"tcp4", "127.0.0.1:2101", ""},
      {"tcp", ":0", ""},
      {"tcp4", "localhost:2101", ""},
      {"tcp4", "999.1.1.1:99999", "listen tcp4 999.1.1.1:99999: invalid port \"99999\" (0 to 65535, decimal digits only)"},
      {"tcp4", "127.0.0.1:21x", "listen tcp4 127.0.0.1:21x: invalid port \"21x\" (0 to 65535, decimal digits only)"},
      // a blank, a sign or a leading zero: other readers take such a port otherwise
      {"tcp4", "127.0.0.1: 2101", "listen tcp4 127.0.0.1: 2101: invalid port \" 2101\" (0 to 65535, decimal digits only)"},
      {"tcp4", "127.0.0.1:+2101", "listen tcp4 127.0.0.1:+2101: invalid port \"+2101\" (0 to 65535, decimal digits only)"},
      {"tcp4", "127.0.0.1:02101", "listen tcp4 127.0.0.1:02101: invalid port \"02101\" (0 to 65535, decimal digits only)"},
      {"tcp4", "2101", "listen tcp4 2101: missing port in address (host:port, or :port for every interface)"},
      {"tcp4", "127.0.0.1", "listen tcp4 127.0.0.1: missing port in address (host:port, or :port for every interface)"},
      {"tcp4", "999.1.1.1:2101", "listen tcp4 999.1.1.1:2101: lookup 999.1.1.1:2101: Host not found"},
      {"udp", "127.0.0.1:2101", "listen udp 127.0.0.1:2101: unknown network udp"},
      {"tcp4", "", "listen tcp4: missing address"},
      {"tcp", "", "listen tcp: missing address"},
      {"tcp4", "127.0.0.1:65535", ""},
      {"tcp4", "127.0.0.1:65536", "listen tcp4 127.0.0.1:65536: invalid port \"65536\" (0 to 65535, decimal digits only)"},
      {"tcp", "[::1]:2101", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    Error e = CheckListenAddr(c.network, c.addr);
    if (*c.err == 0) {
      EXPECT_FALSE(e) << e.Msg();
    } else {
      ASSERT_TRUE(e);
      EXPECT_EQ(e.Msg().rfind(c.err, 0), 0u) << e.Msg();
    }
  }
  // an IPv6 address written out is listened on where names take IPv4 only
  struct Net {
    const char* network;
    const char* addr;
    const char* want;
  } nets[] = {
      {"tcp4", "[::1]:2101", "tcp"},   {"tcp4", "[::ffff:127.0.0.1]:1", "tcp"}, {"tcp4", "127.0.0.1:2101", "tcp4"},
      {"tcp4", "[name]:2101", "tcp4"}, {"tcp4", ":2101", "tcp4"},               {"tcp", "[::1]:2101", "tcp"},
  };
  for (const auto& n : nets) EXPECT_EQ(ListenNetwork(n.network, n.addr), n.want) << n.addr;
  EXPECT_FALSE(CheckListenAddr(ListenNetwork("tcp4", "[::1]:2101"), "[::1]:2101"));
  // a busy port is not refused here: the listener tries it again
  PyPeer peer;
  int port = peer.Listen();
  EXPECT_FALSE(CheckListenAddr("tcp4", "127.0.0.1:" + std::to_string(port)));
}
