// The server's limits against a real client on 127.0.0.1: keep-alive, the
// body cap answered with 413 before the body is read, the header hook, the
// connection cap with the waiting connections that make room at it, the
// header deadline and the read time-out, and closing with connections in
// every state.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <chrono>
#include <cstdio>
#include <thread>

#include "sanitizers.h"
#include "test_services.h"
#include "utils/Logger.h"
#include "whttp/Http.h"

namespace whttp {
namespace {

class TestServer {
 public:
  explicit TestServer(const std::function<void(Server&)>& setup) {
    s_.Addr = "127.0.0.1:0";
    s_.Handler = MakeHandler([this](ResponseWriter& w, Request& r) {
      handled.fetch_add(1);
      bodyBytes.fetch_add(int64_t(r.Body.size()));
      w.Write("ok:" + r.Method);
    });
    setup(s_);
    if (s_.Listen("tcp4")) throw std::runtime_error("listen");
    th_ = std::thread([this] { s_.Serve(); });
  }
  ~TestServer() {
    s_.Close();
    th_.join();
  }
  int Port() const { return std::stoi(s_.BoundAddr().substr(s_.BoundAddr().rfind(':') + 1)); }
  Server& S() { return s_; }
  std::atomic<int> handled{0};
  std::atomic<int64_t> bodyBytes{0};

 private:
  Server s_;
  std::thread th_;
};

int Dial(int port) { return testsupport::DialLoopback(port); }

void SendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += size_t(n);
  }
}

// Reads until the peer closes or nothing arrives for the window, the first
// bytes included: it also paces a client that drips.
std::string ReadWithin(int fd, int waitMs, std::string out = {}) {
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

// The reply: its first bytes awaited up to the ceiling made of the wait, then
// read until the peer closes or nothing more arrives for the wait.
std::string ReadFor(int fd, int waitMs) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, waitMs * testsupport::kWaitCeilingScale) <= 0) return {};
  char buf[4096];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n <= 0) return {};
  return ReadWithin(fd, waitMs, std::string(buf, size_t(n)));
}

TEST(ServerLimits, KeepAliveServesSeveralRequestsOnOneConnection) {
  TestServer t([](Server&) {});
  int fd = Dial(t.Port());
  ASSERT_GE(fd, 0);
  SendAll(fd, "GET /a HTTP/1.1\r\nHost: x\r\n\r\nPOST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
  std::string got = ReadFor(fd, 500);
  ::close(fd);
  EXPECT_NE(got.find("ok:GET"), std::string::npos) << got;
  EXPECT_NE(got.find("ok:POST"), std::string::npos) << got;
  EXPECT_EQ(t.bodyBytes.load(), 3);
}

TEST(ServerLimits, DeclaredLengthBeyondTheCapGets413BeforeTheBody) {
  TestServer t([](Server& s) { s.MaxBodyBytes = 1000; });
  int fd = Dial(t.Port());
  ASSERT_GE(fd, 0);
  // the client keeps sending a body far beyond the cap; the reply still arrives
  std::thread sender([fd] {
    SendAll(fd, "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 5000000\r\n\r\n");
    SendAll(fd, std::string(5000000, 'b'));
  });
  std::string got = ReadFor(fd, 3000);
  sender.join();
  ::close(fd);
  EXPECT_EQ(got.rfind("HTTP/1.1 413", 0), 0u) << got;
  EXPECT_EQ(t.handled.load(), 0);

  // a chunked body has no declared length: it is cut at the cap while read
  fd = Dial(t.Port());
  SendAll(fd, "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + std::string(2000, 'c') +
                  "\r\n0\r\n\r\n");
  got = ReadFor(fd, 2000);
  ::close(fd);
  EXPECT_EQ(got.rfind("HTTP/1.1 413", 0), 0u) << got;
  EXPECT_EQ(t.handled.load(), 0);
}

TEST(ServerLimits, HeaderHookRefusesBeforeTheBodyIsRead) {
  std::atomic<int> seen{0};
  TestServer t([&](Server& s) {
    s.OnHeaders = [&](ResponseWriter& w, Request& r) {
      seen.fetch_add(1);
      if (r.Hdr.Get("X-Key") == "good") return true;
      Error(w, "401 unauthorized", 401);
      return false;
    };
  });
  struct Case {
    std::string request;
    const char* status;
    int handled;
  } cases[] = {
      // refused with a body: the body is dropped unread, Expect gets no 100
      {"POST /x HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 60000000\r\n\r\n", "HTTP/1.1 401", 0},
      {"POST /x HTTP/1.1\r\nHost: x\r\nX-Key: good\r\nContent-Length: 2\r\n\r\nhi", "HTTP/1.1 200", 1},
      {"GET /x HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 401", 0},
  };
  for (const auto& c : cases) {
    const int before = t.handled.load();
    int fd = Dial(t.Port());
    SendAll(fd, c.request);
    std::string got = ReadFor(fd, 500);
    ::close(fd);
    EXPECT_EQ(got.rfind(c.status, 0), 0u) << c.request << "\n" << got;
    EXPECT_EQ(got.find("100 Continue"), std::string::npos) << got;
    EXPECT_EQ(t.handled.load() - before, c.handled) << c.request;
  }
  EXPECT_EQ(seen.load(), 3);
  EXPECT_EQ(t.bodyBytes.load(), 2);
}

// A Host that is not one name or address with an optional port (a second
// Host, a second name, a user part, a folded line), none in HTTP/1.1, or an
// absolute target whose authority is not such a Host gets 400 before the
// header hook (where the access checks run) and before the body. The hook
// sees as Host the host the request goes to.
TEST(ServerLimits, OneHostOnlyBeforeAnyCheck) {
  std::mutex mu;
  std::vector<std::string> hostsSeen;
  TestServer t([&](Server& s) {
    s.OnHeaders = [&](ResponseWriter&, Request& r) {
      std::lock_guard lk(mu);
      hostsSeen.push_back(r.Host);
      return true;
    };
  });
  const std::string p = std::to_string(t.Port());
  struct Case {
    std::string head;
    std::optional<std::string> host;  // the Host the checks see; none: refused
  } cases[] = {
      {"POST /sys/cmd HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n", std::nullopt},
      {"POST /sys/cmd HTTP/1.1\r\nHost: 127.0.0.1\r\nhost: 127.0.0.1\r\n", std::nullopt},
      {"POST http://127.0.0.1/sys/cmd HTTP/1.1\r\nHost: evil.example\r\n", std::nullopt},
      {"POST http://127.0.0.1:80/sys/cmd HTTP/1.1\r\nHost: 127.0.0.1\r\n", std::nullopt},
      // more than one host[:port] in one Host
      {"POST /sys/cmd HTTP/1.1\r\nHost: 127.0.0.1:x evil.example\r\n", std::nullopt},
      {"POST /sys/cmd HTTP/1.1\r\nHost: 127.0.0.1:" + p + ", evil.example\r\n", std::nullopt},
      {"POST /sys/cmd HTTP/1.1\r\nHost: 127.0.0.1:80@evil.example\r\n", std::nullopt},
      {"POST /sys/cmd HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n evil.example\r\n", std::nullopt},
      {"POST /sys/cmd HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nX-A: 1\r\n\tb\r\n", std::nullopt},
      {"POST /sys/cmd HTTP/1.1\r\nHost: 127.0.0.1 evil.example\r\n", std::nullopt},
      {"POST /sys/cmd HTTP/1.1\r\nHost: 127.0.0.1:\r\n", std::nullopt},
      {"POST /sys/cmd HTTP/1.1\r\nHost: 127.0.0.1:0\r\n", std::nullopt},
      {"POST /sys/cmd HTTP/1.1\r\nHost: 127.0.0.1:65536\r\n", std::nullopt},
      {"POST /sys/cmd HTTP/1.1\r\nHost: [::1\r\n", std::nullopt},
      {"POST /sys/cmd HTTP/1.1\r\nHost: [evil.example]:80\r\n", std::nullopt},
      {"POST /sys/cmd HTTP/1.1\r\nHost:\r\n", std::nullopt},
      // no Host in HTTP/1.1, with or without an absolute target
      {"POST /sys/cmd HTTP/1.1\r\n", std::nullopt},
      {"POST http://evil.example/sys/cmd HTTP/1.1\r\n", std::nullopt},
      // an absolute target's authority under the same rules, in HTTP/1.0 too
      {"POST http://127.0.0.1:80@evil.example/sys/cmd HTTP/1.0\r\n", std::nullopt},
      {"POST http://127.0.0.1:x evil.example/sys/cmd HTTP/1.0\r\n", std::nullopt},
      {"POST http:///sys/cmd HTTP/1.0\r\n", std::nullopt},
      {"POST http://evil.example/sys/cmd HTTP/1.0\r\n", "evil.example"},
      {"POST /sys/cmd HTTP/1.0\r\n", ""},
      {"POST /sys/cmd HTTP/1.1\r\nHost: 127.0.0.1\r\n", "127.0.0.1"},
      {"POST /sys/cmd HTTP/1.1\r\nHost: 127.0.0.1:65535\r\n", "127.0.0.1:65535"},
      {"POST /sys/cmd HTTP/1.1\r\nHost: [::1]:" + p + "\r\n", "[::1]:" + p},
      {"POST /sys/cmd HTTP/1.1\r\nHost: gnss_1.example\r\n", "gnss_1.example"},
      {"POST http://127.0.0.1:80/sys/cmd?a=1 HTTP/1.1\r\nHost: 127.0.0.1:80\r\n", "127.0.0.1:80"},
      {"POST HTTP://LOCALHOST/x HTTP/1.1\r\nHost: localhost\r\n", "localhost"},
  };
  for (const auto& c : cases) {
    const int handled = t.handled.load();
    const int64_t body = t.bodyBytes.load();
    {
      std::lock_guard lk(mu);
      hostsSeen.clear();
    }
    int fd = Dial(t.Port());
    ASSERT_GE(fd, 0);
    SendAll(fd, c.head + "Content-Length: 4\r\n\r\nbody");
    std::string got = ReadFor(fd, 500);
    ::close(fd);
    const bool taken = c.host.has_value();
    EXPECT_EQ(got.substr(0, 12), taken ? got.substr(0, 9) + "200" : "HTTP/1.1 400") << c.head << "\n" << got;
    {
      std::lock_guard lk(mu);
      EXPECT_EQ(hostsSeen, taken ? std::vector<std::string>{*c.host} : std::vector<std::string>{}) << c.head;
    }
    EXPECT_EQ(t.handled.load() - handled, taken ? 1 : 0) << c.head;
    EXPECT_EQ(t.bodyBytes.load() - body, taken ? 4 : 0) << c.head;
  }
}

TEST(ServerLimits, TheHookSetsARequestsOwnBodyLimit) {
  TestServer t([](Server& s) {
    s.MaxBodyBytes = 1000;
    s.OnHeaders = [](ResponseWriter&, Request& r) {
      if (r.URL.Path == "/small") r.MaxBody = 5;
      if (r.URL.Path == "/large") r.MaxBody = 100000;
      return true;
    };
  });
  struct Case {
    std::string path;
    size_t size;
    bool chunked;
    const char* status;
  } cases[] = {
      {"/small", 5, false, "HTTP/1.1 200"},   {"/small", 6, false, "HTTP/1.1 413"}, {"/small", 6, true, "HTTP/1.1 413"},
      {"/other", 1000, false, "HTTP/1.1 200"}, {"/other", 1001, false, "HTTP/1.1 413"},
      {"/large", 50000, false, "HTTP/1.1 200"}, {"/large", 50000, true, "HTTP/1.1 200"},
  };
  int64_t expectBytes = 0;
  for (const auto& c : cases) {
    int fd = Dial(t.Port());
    const std::string body(c.size, 'q');
    std::string req = "POST " + c.path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    if (c.chunked) {
      char len[32];
      std::snprintf(len, sizeof len, "%zx", c.size);
      req += "Transfer-Encoding: chunked\r\n\r\n" + std::string(len) + "\r\n" + body + "\r\n0\r\n\r\n";
    } else {
      req += "Content-Length: " + std::to_string(c.size) + "\r\n\r\n" + body;
    }
    std::thread sender([&] { SendAll(fd, req); });
    std::string got = ReadFor(fd, 1000);
    sender.join();
    ::close(fd);
    EXPECT_EQ(got.rfind(c.status, 0), 0u) << c.path << " " << c.size << (c.chunked ? " chunked" : "") << "\n" << got;
    if (std::string(c.status) == "HTTP/1.1 200") expectBytes += int64_t(c.size);
  }
  EXPECT_EQ(t.bodyBytes.load(), expectBytes);
}

TEST(ServerLimits, DeferredBodyIsReadByTheHandlerInPieces) {
  std::mutex mu;
  std::string seenBody;
  TestServer t([&](Server& s) {
    s.MaxBodyBytes = 4 << 20;
    s.OnHeaders = [](ResponseWriter&, Request& r) {
      r.DeferBody = r.URL.Path == "/defer";
      return true;
    };
    s.Handler = MakeHandler([&](ResponseWriter& w, Request& r) {
      // "X-Read": how much to read (all when absent), in small pieces
      const int64_t want = r.Hdr.Has("X-Read") ? std::stoll(r.Hdr.Get("X-Read")) : -1;
      std::string got;
      char buf[777];
      std::string err;
      while (want < 0 || int64_t(got.size()) < want) {
        auto [n, e] = r.ReadBody(buf, sizeof buf);
        if (e) err = e.Msg();
        if (e || n == 0) break;
        got.append(buf, n);
      }
      if (r.URL.Path != "/next") {
        std::lock_guard lk(mu);
        seenBody = got;
      }
      w.Write("held:" + std::to_string(r.Body.size()) + " read:" + std::to_string(got.size()) + " err:" + err + ";");
    });
  });
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 131 + (i >> 9));
  const std::string chunk(5000, 'k');
  struct Case {
    const char* what;
    std::string request;
    std::string reply;  // in the order given
    std::string body;
  } cases[] = {
      // read whole and the connection serves the next request
      {"length", "POST /defer HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big +
                     "GET /next HTTP/1.1\r\nHost: x\r\n\r\n",
       "held:0 read:" + std::to_string(big.size()) + " err:;", big},
      {"chunked", "POST /defer HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1388\r\n" + chunk + "\r\n1388\r\n" +
                      chunk + "\r\n0\r\n\r\nGET /next HTTP/1.1\r\nHost: x\r\n\r\n",
       "held:0 read:10000 err:;", chunk + chunk},
      // not deferred: read before the handler, as ever
      {"whole", "POST /whole HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nabcdGET /next HTTP/1.1\r\nHost: x\r\n\r\n",
       "held:4 read:4 err:;", "abcd"},
  };
  for (const auto& c : cases) {
    int fd = Dial(t.Port());
    std::thread sender([&] { SendAll(fd, c.request); });
    std::string got = ReadFor(fd, 600);
    sender.join();
    ::close(fd);
    EXPECT_NE(got.find(c.reply), std::string::npos) << c.what << ": " << got.substr(0, 300);
    EXPECT_NE(got.find("held:0 read:0 err:;"), std::string::npos) << c.what << ": the next request";
    std::lock_guard lk(mu);
    EXPECT_TRUE(seenBody == c.body) << c.what << ": " << seenBody.size() << " bytes";
  }

  // a handler that leaves most of the body unread: its reply stands, the connection ends
  int fd = Dial(t.Port());
  std::thread sender([&] {
    SendAll(fd, "POST /defer HTTP/1.1\r\nHost: x\r\nX-Read: 10\r\nContent-Length: " + std::to_string(big.size()) +
                    "\r\n\r\n" + big + "GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
  });
  std::string got = ReadFor(fd, 3000);
  sender.join();
  ::close(fd);
  EXPECT_NE(got.find("read:777 err:;"), std::string::npos) << got.substr(0, 300);
  EXPECT_EQ(got.find("read:0"), std::string::npos) << "the pipelined request was served";

  // a chunked body beyond the cap fails the handler's read
  fd = Dial(t.Port());
  std::thread sender2([&] {
    std::string req = "POST /defer HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 5; ++i) req += "100000\r\n" + std::string(1 << 20, 'z') + "\r\n";
    SendAll(fd, req + "0\r\n\r\n");
  });
  got = ReadFor(fd, 3000);
  ::close(fd);
  sender2.join();
  EXPECT_NE(got.find("err:http: request body too large;"), std::string::npos) << got.substr(0, 300);
}

bool WaitUntil(const std::function<bool()>& f, int ms = 2000) {
  for (int i = 0; i < ms * testsupport::kWaitCeilingScale / 5 && !f(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return f();
}

// A connection whose request is being served: its body is still awaited.
// A request whose body stops: not yet served.
int Stalled(int port) {
  int fd = Dial(port);
  SendAll(fd, "POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n");
  return fd;
}

// A request being served: its handler waits for the test.
int Busy(int port) {
  int fd = Dial(port);
  SendAll(fd, "POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789");
  return fd;
}

TEST(ServerLimits, ConnectionsBeyondTheCapGet503WhenAllAreBusy) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> slow{0};
  TestServer t([&](Server& s) {
    s.MaxConnections = 2;
    s.Handler = MakeHandler([&, released](ResponseWriter& w, Request& r) {
      if (r.URL.Path == "/slow") {
        ++slow;
        released.wait();
      }
      w.Write("ok:" + r.Method);
    });
  });
  int a = Busy(t.Port()), b = Busy(t.Port());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_TRUE(WaitUntil([&] { return slow.load() == 2; }));
  int c = Dial(t.Port());
  SendAll(c, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got = ReadFor(c, 1000);
  ::close(c);
  EXPECT_EQ(got.rfind("HTTP/1.1 503", 0), 0u) << got;
  EXPECT_EQ(t.S().RefusedConnections(), 1);
  release.set_value();
  // a freed slot serves again; the cap can be raised on the running server
  ::close(a);
  ASSERT_TRUE(WaitUntil([&] { return t.S().ActiveConnections() == 1; }));
  t.S().SetMaxConnections(3);
  int d = Dial(t.Port()), e = Dial(t.Port());
  SendAll(d, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  SendAll(e, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(ReadFor(d, 1000).find("ok:GET"), std::string::npos);
  EXPECT_NE(ReadFor(e, 1000).find("ok:GET"), std::string::npos);
  ::close(b);
  ::close(d);
  ::close(e);
}

// Requests whose body stops are not served yet: at the cap a newcomer takes
// the place of the oldest, which gets 503 (they held the slots until their
// body time and locked every other client out with 503).
TEST(ServerLimits, AtTheCapAStalledBodyMakesRoom) {
  TestServer t([](Server& s) { s.MaxConnections = 2; });
  int a = Stalled(t.Port());
  ASSERT_TRUE(WaitUntil([&] { return t.S().BusyConnections() == 1; }));
  int b = Stalled(t.Port());
  ASSERT_TRUE(WaitUntil([&] { return t.S().BusyConnections() == 2; }));
  int c = Dial(t.Port());
  SendAll(c, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(ReadFor(c, 1000).find("ok:GET"), std::string::npos);
  EXPECT_EQ(ReadFor(a, 1000).rfind("HTTP/1.1 503", 0), 0u) << "the oldest stalled body is cut";
  EXPECT_EQ(t.S().RefusedConnections(), 0);
  EXPECT_EQ(t.S().EvictedBodies(), 1);
  EXPECT_EQ(t.handled.load(), 1);
  ::close(a);
  ::close(b);
  ::close(c);
}

// Whether the peer closed the connection (within the wait).
bool PeerClosed(int fd, int waitMs = 500) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, waitMs * testsupport::kWaitCeilingScale) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

TEST(ServerLimits, AtTheCapTheLongestWaitingConnectionMakesRoom) {
  TestServer t([](Server& s) { s.MaxConnections = 4; });
  // two idle connections, then one with a request begun, then a busy one
  int idle1 = Dial(t.Port());
  ASSERT_TRUE(WaitUntil([&] { return t.S().ActiveConnections() == 1; }));
  int idle2 = Dial(t.Port());
  ASSERT_TRUE(WaitUntil([&] { return t.S().ActiveConnections() == 2; }));
  int begun = Dial(t.Port());
  SendAll(begun, "GET /begun HTTP/1.1\r\nHost: x\r\n");
  int busy = Stalled(t.Port());
  ASSERT_TRUE(WaitUntil([&] { return t.S().ActiveConnections() == 4 && t.S().BusyConnections() == 1; }));
  // each newcomer at the cap is served; the connection kept alive after its
  // reply waits again, as the newest
  int kept = Dial(t.Port());
  SendAll(kept, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(ReadFor(kept, 500).find("ok:GET"), std::string::npos);
  EXPECT_TRUE(PeerClosed(idle1));
  int c = Dial(t.Port());
  SendAll(c, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(ReadFor(c, 1000).find("ok:GET"), std::string::npos);
  ::close(c);
  EXPECT_TRUE(PeerClosed(idle2));
  EXPECT_EQ(t.S().RefusedConnections(), 0);
  EXPECT_EQ(t.S().ClosedWaitingConnections(), 2);
  // the request begun, the busy one and the kept one go on
  SendAll(begun, "\r\n");
  EXPECT_NE(ReadFor(begun, 500).find("ok:GET"), std::string::npos);
  SendAll(busy, "0123456789");
  EXPECT_NE(ReadFor(busy, 500).find("ok:POST"), std::string::npos);
  SendAll(kept, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(ReadFor(kept, 500).find("ok:GET"), std::string::npos);
  for (int fd : {idle1, idle2, begun, busy, kept}) ::close(fd);
}

TEST(ServerLimits, HeadersMustArriveWithinTheirDeadline) {
  TestServer t([](Server& s) {
    s.ReadTimeout = utils::kSecond * 120;
    s.HeaderTimeout = utils::kMillisecond * 400;
  });
  // from before the dial: the header time-out runs from the accept
  const auto t0 = std::chrono::steady_clock::now();
  int fd = Dial(t.Port());
  SendAll(fd, "GET / HTTP/1.1\r\n");
  // a line every 100 ms keeps bytes coming, but not the end of the headers,
  // until the answer comes (as late as a loaded machine sends it)
  std::string got;
  for (int i = 0; i < 40 * testsupport::kWaitCeilingScale && got.empty(); ++i) {
    SendAll(fd, "X-Drip: " + std::to_string(i) + "\r\n");
    got = ReadWithin(fd, 100);
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  ::close(fd);
  EXPECT_EQ(got.rfind("HTTP/1.1 408", 0), 0u) << got;
  EXPECT_GE(ms, 350);
  EXPECT_LT(ms, 2000 * testsupport::kWaitCeilingScale);
  EXPECT_EQ(t.handled.load(), 0);
  EXPECT_TRUE(WaitUntil([&] { return t.S().ActiveConnections() == 0; }));

  // a body trickling in to a handler that reads it first has its own deadline
  TestServer b([](Server& s) { s.ReadTimeout = utils::kMillisecond * 500; });
  fd = Dial(b.Port());
  const auto b0 = std::chrono::steady_clock::now();
  SendAll(fd, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n");
  // it gets 408 and the close (it was closed without a word)
  std::string late;
  // until the answer comes, one byte short of the whole body at the most
  for (int i = 0; i < 99 && late.empty(); ++i) {
    if (::send(fd, "y", 1, MSG_NOSIGNAL) < 0) break;
    late = ReadWithin(fd, 100);
  }
  const auto bms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - b0).count();
  ::close(fd);
  EXPECT_EQ(late.rfind("HTTP/1.1 408", 0), 0u) << late;
  EXPECT_LT(bms, 1500 * testsupport::kWaitCeilingScale);
  EXPECT_EQ(b.handled.load(), 0);
}

TEST(ServerLimits, IdleConnectionsCloseSoonNearTheCap) {
  TestServer t([](Server& s) {
    s.ReadTimeout = utils::kSecond * 120;
    s.MaxConnections = 8;
    s.IdleTimeoutNearCap = utils::kMillisecond * 300;
  });
  // five of eight: not near the cap, the idle connections stay
  std::vector<int> fds;
  for (int i = 0; i < 5; ++i) fds.push_back(Dial(t.Port()));
  ASSERT_TRUE(WaitUntil([&] { return t.S().ActiveConnections() == 5; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(t.S().ActiveConnections(), 5);
  // six of eight: the five that waited long go; the newest, kept alive after
  // its reply, is left once the count is down again
  fds.push_back(Dial(t.Port()));
  SendAll(fds.back(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(ReadFor(fds.back(), 100).find("ok:GET"), std::string::npos);
  EXPECT_TRUE(WaitUntil([&] { return t.S().ActiveConnections() == 1; }));
  EXPECT_EQ(t.S().ClosedWaitingConnections(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(PeerClosed(fds[size_t(i)], 100)) << i;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  SendAll(fds.back(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(ReadFor(fds.back(), 100).find("ok:GET"), std::string::npos);
  for (int fd : fds) ::close(fd);
}

TEST(ServerLimits, IdleConnectionEndsAtTheReadTimeout) {
  TestServer t([](Server& s) { s.ReadTimeout = utils::kMillisecond * 200; });
  int fd = Dial(t.Port());
  SendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n");  // headers never finished
  auto t0 = std::chrono::steady_clock::now();
  std::string got = ReadFor(fd, 3000);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  ::close(fd);
  EXPECT_LT(ms, 2500 * testsupport::kWaitCeilingScale) << got;
  for (int i = 0; i < 200 * testsupport::kWaitCeilingScale && t.S().ActiveConnections() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(t.S().ActiveConnections(), 0);
}

// Reads what the server sends until it ends the connection (true) or,
// once it has answered, sends nothing more for the wait (false).
bool ReadToEnd(int fd, std::string& out, int waitMs) {
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, (out.empty() ? 2000 : waitMs) * testsupport::kWaitCeilingScale) <= 0) return false;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
    out.append(buf, size_t(n));
  }
}

std::string Chunk(const std::string& data, const std::string& ext = "") {
  char len[32];
  std::snprintf(len, sizeof len, "%zx", data.size());
  return std::string(len) + ext + "\r\n" + data + "\r\n";
}

// How a request's body is framed when it names transfer codings: the last
// coding must be chunked (else 400 and the connection closed, its length
// being unknown), a coding the server does not decode gets 501, a
// Content-Length beside them is never used and the connection closes after
// the reply, as after any HTTP/1.0 request with codings; a chunked body that
// does not parse gets 400 before the close. Each request is followed by a
// hidden one, placed where a wrong framing would take it as the next
// request (or, for a body that is framed right, inside the body): it is
// never served.
TEST(ServerLimits, TransferCodingsFrameTheBodyAndNoRequestHidesInIt) {
  std::mutex mu;
  std::vector<std::string> served, bodies;
  TestServer t([&](Server& s) {
    s.Handler = MakeHandler([&](ResponseWriter& w, Request& r) {
      {
        std::lock_guard lk(mu);
        served.push_back(r.URL.Path);
        bodies.push_back(r.Body);
      }
      w.Write("ok");
    });
  });
  const std::string hidden = "POST /hidden HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
  const std::string len = std::to_string(Chunk(hidden).find("\r\n") + 2);  // the chunk-size line only
  const std::string post = "POST /cmd HTTP/1.1\r\nHost: x\r\n";
  const std::string post10 = "POST /cmd HTTP/1.0\r\nConnection: keep-alive\r\n";
  const std::string chunked = Chunk(hidden) + "0\r\n\r\n";
  struct Case {
    std::string what, request;
    const char* status;
    bool closed;       // the server ends the connection after the reply
    const char* body;  // what the handler got; null: not served
  } cases[] = {
      // the last coding is not chunked: the body's length is unknown
      {"gzip", post + "Transfer-Encoding: gzip\r\n\r\n" + hidden, "HTTP/1.1 400", true, nullptr},
      {"chunked, identity", post + "Transfer-Encoding: chunked, identity\r\n\r\n" + hidden, "HTTP/1.1 400", true,
       nullptr},
      {"xchunked with a length", post + "Transfer-Encoding: xchunked\r\nContent-Length: 0\r\n\r\n" + hidden,
       "HTTP/1.1 400", true, nullptr},
      {"chunked;param", post + "Transfer-Encoding: chunked;q=1\r\n\r\n" + chunked, "HTTP/1.1 400", true, nullptr},
      {"an empty coding list", post + "Transfer-Encoding: \r\nContent-Length: 0\r\n\r\n" + hidden, "HTTP/1.1 400",
       true, nullptr},
      {"lines that end in gzip", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n" + hidden,
       "HTTP/1.1 400", true, nullptr},
      {"gzip in HTTP/1.0", post10 + "Transfer-Encoding: gzip\r\n\r\n" + hidden, "HTTP/1.1 400", true, nullptr},
      // chunked applied twice
      {"chunked, chunked", post + "Transfer-Encoding: chunked, chunked\r\n\r\n" + Chunk(chunked) + "0\r\n\r\n",
       "HTTP/1.1 400", true, nullptr},
      {"chunked on two lines", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked,
       "HTTP/1.1 400", true, nullptr},
      // codings the server does not decode
      {"gzip, chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunked, "HTTP/1.1 501", true, nullptr},
      {"gzip and chunked on two lines", post + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked,
       "HTTP/1.1 501", true, nullptr},
      {"identity, chunked", post + "Transfer-Encoding: identity, chunked\r\n\r\n" + chunked, "HTTP/1.1 501", true,
       nullptr},
      // the codings win over a length, before or after them; the connection closes
      {"chunked and a length", post + "Transfer-Encoding: chunked\r\nContent-Length: " + len + "\r\n\r\n" + chunked,
       "HTTP/1.1 200", true, hidden.c_str()},
      {"a length and chunked", post + "Content-Length: " + len + "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked,
       "HTTP/1.1 200", true, hidden.c_str()},
      // HTTP/1.0 with codings: served, then closed
      {"chunked in HTTP/1.0", post10 + "Transfer-Encoding: chunked\r\n\r\n" + "0\r\n\r\n" + hidden, "HTTP/1.0 200",
       true, ""},
      // chunk sizes that are no size, a bare line feed, more data than the size
      {"a size of 2^64", post + "Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\n" + hidden, "HTTP/1.1 400",
       true, nullptr},
      {"a size of 2^64+5", post + "Transfer-Encoding: chunked\r\n\r\n10000000000000005\r\nabcde\r\n0\r\n\r\n" + hidden,
       "HTTP/1.1 400", true, nullptr},
      {"a negative size", post + "Transfer-Encoding: chunked\r\n\r\n-5\r\nabcde\r\n0\r\n\r\n" + hidden,
       "HTTP/1.1 400", true, nullptr},
      {"a 0x size", post + "Transfer-Encoding: chunked\r\n\r\n0x5\r\nabcde\r\n0\r\n\r\n" + hidden, "HTTP/1.1 400",
       true, nullptr},
      {"a bare line feed after the size", post + "Transfer-Encoding: chunked\r\n\r\n5\nabcde\r\n0\r\n\r\n" + hidden,
       "HTTP/1.1 400", true, nullptr},
      {"a bare line feed after the data", post + "Transfer-Encoding: chunked\r\n\r\n5\r\nabcde\n0\r\n\r\n" + hidden,
       "HTTP/1.1 400", true, nullptr},
      {"more data than the size", post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n\r\n" + hidden,
       "HTTP/1.1 400", true, nullptr},
      // framed right: the hidden request is data of the body
      {"chunked", post + "Transfer-Encoding: chunked\r\n\r\n" + chunked, "HTTP/1.1 200", false, hidden.c_str()},
      {"CHUNKED with blanks", post + "Transfer-Encoding: \t CHUNKED \r\n\r\n" + chunked, "HTTP/1.1 200", false,
       hidden.c_str()},
      {"empty list items", post + "Transfer-Encoding: ,\r\nTransfer-Encoding: , chunked\r\n\r\n" + chunked,
       "HTTP/1.1 200", false, hidden.c_str()},
      {"chunk extensions", post + "Transfer-Encoding: chunked\r\n\r\n" + Chunk(hidden, ";a=1;b=\"x y\"") + "0;z\r\n\r\n",
       "HTTP/1.1 200", false, hidden.c_str()},
      {"trailers", post + "Transfer-Encoding: chunked\r\n\r\n" + Chunk(hidden) + "0\r\nX-Sum: 1\r\nX-B: 2\r\n\r\n",
       "HTTP/1.1 200", false, hidden.c_str()},
      {"pieces", post + "Transfer-Encoding: chunked\r\n\r\n" + Chunk(hidden.substr(0, 9)) + Chunk(hidden.substr(9)) +
                     "0\r\n\r\n",
       "HTTP/1.1 200", false, hidden.c_str()},
      // a body that begins with a blank is no folded header line
      {"a body that begins with a blank", post + "Content-Length: 3\r\n\r\n ab", "HTTP/1.1 200", false, " ab"},
      {"a body that begins with a tab", post + "Content-Length: 3\r\n\r\n\tab", "HTTP/1.1 200", false, "\tab"},
      {"a chunk that begins with a blank", post + "Transfer-Encoding: chunked\r\n\r\n" + Chunk(" ab") + "0\r\n\r\n",
       "HTTP/1.1 200", false, " ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lk(mu);
      served.clear();
      bodies.clear();
    }
    int fd = Dial(t.Port());
    ASSERT_GE(fd, 0);
    SendAll(fd, c.request);
    std::string got;
    const bool closed = ReadToEnd(fd, got, 400);
    ::close(fd);
    EXPECT_EQ(got.rfind(c.status, 0), 0u) << got;
    size_t replies = 0;
    for (size_t i = got.find("HTTP/1."); i != std::string::npos; i = got.find("HTTP/1.", i + 1)) ++replies;
    EXPECT_EQ(replies, 1u) << got;
    EXPECT_EQ(closed, c.closed) << got;
    std::lock_guard lk(mu);
    EXPECT_EQ(served, c.body ? std::vector<std::string>{"/cmd"} : std::vector<std::string>{});
    if (c.body) {
      EXPECT_EQ(bodies, std::vector<std::string>{c.body});
    }
  }
}

// A refusal sent before the body was read still reaches a client that sends
// all of a large body before it reads: the server reads and drops the body
// rather than close on it unread, which would reset the connection.
TEST(ServerLimits, ARefusedRequestsLargeBodyIsDrainedSoTheRefusalArrives) {
  TestServer t([](Server& s) {
    s.MaxBodyBytes = 1 << 20;
    s.OnHeaders = [](ResponseWriter& w, Request& r) {
      if (r.URL.Path != "/refuse") return true;
      Error(w, "401 unauthorized", 401);
      return false;
    };
  });
  // more than the socket buffers hold: the client is still sending when the refusal comes
  const std::string body(16 << 20, 'b');
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  struct Case {
    std::string what, head;
    const char* status;
  } cases[] = {
      {"the hook refuses", "POST /refuse HTTP/1.1\r\nHost: x\r\n" + length, "HTTP/1.1 401"},
      {"a bad Host", "POST /x HTTP/1.1\r\nHost: a b\r\n" + length, "HTTP/1.1 400"},
      {"longer than the cap", "POST /x HTTP/1.1\r\nHost: x\r\n" + length, "HTTP/1.1 413"},
      {"codings that do not end in chunked", "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = Dial(t.Port());
    ASSERT_GE(fd, 0);
    const int small = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::string request = c.head + body;
    size_t sent = 0;
    while (sent < request.size()) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
    EXPECT_EQ(sent, request.size()) << std::strerror(errno);
    std::string got = ReadFor(fd, 1000);
    ::close(fd);
    EXPECT_EQ(got.rfind(c.status, 0), 0u) << got;
  }
  EXPECT_EQ(t.handled.load(), 0);
}

// Reads and drops what the peer sent until it ends the connection.
bool PeerEnds(int fd, int waitMs = 3000) {
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs * testsupport::kWaitCeilingScale) <= 0) return false;
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
  }
}

// Servers made and closed over and over, each with connections in every
// state: idle, headers half sent, a body read before the handler, a handler
// reading its deferred body, a handler blocked on a reply nobody reads, and
// one kept alive after a small body under the route's own limit. Close must
// return only once no handler runs, and nothing of a round (its server, its
// handler's state on this stack) may be touched after it.
// The layer's refusals reach the log, each kind once per client within the
// minute however often it comes (it logged none of them).
TEST(ServerLimits, RefusalsAreLoggedOncePerClientAndKind) {
  struct Keep : utils::ILogWriter {
    std::mutex mu;
    std::vector<std::string> lines;
    void LogWrite(const utils::LogRecord& r) override {
      std::lock_guard lk(mu);
      lines.push_back(r.Msg);
    }
    void Close() override {}
  };
  auto keep = std::make_shared<Keep>();
  auto old = utils::LogPtr();
  auto lg = utils::NewSafeLogger(0);
  lg->AddWriter(keep);
  utils::SetLog(lg);
  {
    TestServer t([&](Server& s) {
      s.MaxBodyBytes = 1000;
      s.OnHeaders = [](ResponseWriter& w, Request& r) {
        if (r.URL.Path == "/401") return Error(w, "401 unauthorized", 401), false;
        return true;
      };
      s.Handler = MakeHandler([](ResponseWriter& w, Request& r) {
        if (r.URL.Path == "/403") return Error(w, "403 forbidden", 403);
        w.Write("ok");
      });
    });
    struct Case {
      int status;
      std::string request;
    } cases[] = {
        {400, "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\nHost: b\r\n\r\n"},
        {401, "GET /401 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"},
        {403, "GET /403 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"},
        {413, "POST / HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Length: 5000\r\n\r\n"},
        {501, "POST / HTTP/1.1\r\nHost: a\r\nConnection: close\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n"},
        {200, "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"},
    };
    for (const auto& c : cases) {
      for (int i = 0; i < 3; ++i) {
        int fd = Dial(t.Port());
        SendAll(fd, c.request);
        std::string got = ReadFor(fd, 500);
        ::close(fd);
        ASSERT_EQ(got.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << c.request << "\n" << got;
      }
    }
  }
  utils::SetLog(old);
  lg->Close();
  std::lock_guard lk(keep->mu);
  for (int status : {400, 401, 403, 413, 501, 200}) {
    int n = 0;
    for (const auto& l : keep->lines) n += l.rfind("http: refused " + std::to_string(status) + " to 127.0.0.1:", 0) == 0;
    EXPECT_EQ(n, status == 200 ? 0 : 1) << status;
  }
}

TEST(ServerLifetime, CloseWithConnectionsInEveryStateLeavesNothingRunning) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<int> inHandler{0};
    std::atomic<int> served{0};
    auto srv = std::make_unique<Server>();
    srv->Addr = "127.0.0.1:0";
    srv->ReadTimeout = utils::kSecond * 60;
    srv->OnHeaders = [](ResponseWriter&, Request& r) {
      r.DeferBody = r.URL.Path == "/defer";
      if (r.URL.Path == "/small") r.MaxBody = 64;
      return true;
    };
    srv->Handler = MakeHandler([&](ResponseWriter& w, Request& r) {
      inHandler.fetch_add(1);
      if (r.URL.Path == "/defer") {
        char buf[512];
        for (;;) {
          auto [n, e] = r.ReadBody(buf, sizeof buf);
          if (e || n == 0) break;
        }
      } else if (r.URL.Path == "/stream") {
        const std::string chunk(64 * 1024, 's');
        while (w.Write(chunk) == chunk.size()) {
        }
      } else {
        w.Write("ok:" + std::to_string(r.Body.size()));
      }
      served.fetch_add(1);
      inHandler.fetch_sub(1);
    });
    ASSERT_FALSE(srv->Listen("tcp4"));
    utils::Error serveErr;
    std::thread serving([&] { serveErr = srv->Serve(); });
    const int port = std::stoi(srv->BoundAddr().substr(srv->BoundAddr().rfind(':') + 1));

    std::vector<int> fds;
    auto open = [&](const std::string& sent) {
      fds.push_back(Dial(port));
      if (!sent.empty()) SendAll(fds.back(), sent);
      return fds.back();
    };
    const int kept = open("POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    std::string reply;
    EXPECT_TRUE(WaitUntil([&] { return (reply += ReadFor(kept, 20)).find("ok:5") != std::string::npos; }, 5000))
        << "a small body under the route's limit: " << reply;
    open("");
    open("GET /half HTTP/1.1\r\nHost: x\r\n");
    open("POST /whole HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabcde");
    open("POST /defer HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\nfghij");
    open("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(WaitUntil([&] { return srv->BusyConnections() == 3 && inHandler.load() == 2; }, 10000))
        << srv->BusyConnections() << " busy, " << inHandler.load() << " in handlers";
    ASSERT_TRUE(WaitUntil([&] { return srv->ActiveConnections() == 6; }, 10000)) << srv->ActiveConnections();

    srv->Close();
    EXPECT_EQ(inHandler.load(), 0) << "Close returned while a handler ran";
    EXPECT_EQ(srv->ActiveConnections(), 0);
    EXPECT_EQ(srv->BusyConnections(), 0);
    serving.join();
    EXPECT_EQ(serveErr.Msg(), kServerClosed);
    srv.reset();
    EXPECT_EQ(served.load(), 3);
    for (size_t i = 0; i < fds.size(); ++i) EXPECT_TRUE(PeerEnds(fds[i])) << "connection " << i;
    for (int fd : fds) ::close(fd);
  }
}

}  // namespace
}  // namespace whttp
