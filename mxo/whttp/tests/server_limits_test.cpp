// The server's limits against a real client on 127.0.0.1: keep-alive, the
// body cap answered with 413 before the body is read, the header hook, the
// connection cap and the read time-out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <thread>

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

int Dial(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void SendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += size_t(n);
  }
}

// Reads until the peer closes or nothing arrives for the wait.
std::string ReadFor(int fd, int waitMs) {
  std::string out;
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

TEST(ServerLimits, ConnectionsBeyondTheCapGet503) {
  TestServer t([](Server& s) { s.MaxConnections = 2; });
  int a = Dial(t.Port()), b = Dial(t.Port());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_TRUE([&] {
    for (int i = 0; i < 200 && t.S().ActiveConnections() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return t.S().ActiveConnections() == 2;
  }());
  int c = Dial(t.Port());
  SendAll(c, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got = ReadFor(c, 1000);
  ::close(c);
  EXPECT_EQ(got.rfind("HTTP/1.1 503", 0), 0u) << got;
  EXPECT_EQ(t.S().RefusedConnections(), 1);
  EXPECT_EQ(t.handled.load(), 0);
  // a freed slot serves again; the cap can be raised on the running server
  ::close(a);
  for (int i = 0; i < 200 && t.S().ActiveConnections() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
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

TEST(ServerLimits, IdleConnectionEndsAtTheReadTimeout) {
  TestServer t([](Server& s) { s.ReadTimeout = utils::kMillisecond * 200; });
  int fd = Dial(t.Port());
  SendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n");  // headers never finished
  auto t0 = std::chrono::steady_clock::now();
  std::string got = ReadFor(fd, 3000);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  ::close(fd);
  EXPECT_LT(ms, 2500) << got;
  for (int i = 0; i < 200 && t.S().ActiveConnections() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(t.S().ActiveConnections(), 0);
}

}  // namespace
}  // namespace whttp
