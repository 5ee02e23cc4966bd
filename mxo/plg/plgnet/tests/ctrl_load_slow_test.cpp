// The control API under a flood of connections that never finish a
// request: idle ones that send nothing, slow ones that send one header line
// every 5 s, both coming back a second after they were closed. A normal read
// must still be answered at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

#include "plgnet_fixture.h"
#include "proc_stats.h"

namespace plgnettest {
namespace {

using Clock = std::chrono::steady_clock;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

int Port() { return std::stoi(Base().substr(Base().rfind(':') + 1)); }

// The attacker: one thread keeping `idle` silent and `slow` dripping
// connections open, reconnecting each a second after the server closed it.
class Flood {
 public:
  Flood(int port, int idle, int slow) : port_(port), idle_(idle), slow_(slow) {
    th_ = std::thread([this] { Run(); });
  }
  ~Flood() {
    stop_.store(true);
    th_.join();
  }
  int Open() const { return open_.load(); }
  int64_t Dialed() const { return dialed_.load(); }
  int64_t Closed() const { return closed_.load(); }

 private:
  struct Conn {
    bool slow = false;
    int64_t nextLine = 0;
    int lines = 0;
  };

  void Dial(bool slow) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      due_.push_back({NowMs() + 100, slow});
      return;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
      ::close(fd);
      due_.push_back({NowMs() + 100, slow});
      return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = fd;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
    conns_[fd] = Conn{slow, NowMs() + 20, 0};
    open_.fetch_add(1);
    dialed_.fetch_add(1);
  }

  void Lost(int fd) {
    auto it = conns_.find(fd);
    if (it == conns_.end()) return;
    due_.push_back({NowMs() + 1000, it->second.slow});
    conns_.erase(it);
    ::close(fd);
    open_.fetch_sub(1);
    closed_.fetch_add(1);
  }

  void Run() {
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
    for (int i = 0; i < idle_; ++i) due_.push_back({0, false});
    for (int i = 0; i < slow_; ++i) due_.push_back({0, true});
    epoll_event evs[512];
    char junk[4096];
    while (!stop_.load()) {
      const int n = ::epoll_wait(ep_, evs, 512, 20);
      for (int i = 0; i < n; ++i) {
        const int fd = evs[i].data.fd;
        ssize_t got = ::recv(fd, junk, sizeof junk, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ||
            (evs[i].events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)))
          Lost(fd);
      }
      const int64_t now = NowMs();
      // at most 500 new connections per round, as a client that does not
      // overrun the listen queue
      int dialed = 0;
      for (auto it = due_.begin(); it != due_.end() && dialed < 500;) {
        if (it->first > now) {
          ++it;
          continue;
        }
        const bool slow = it->second;
        it = due_.erase(it);
        Dial(slow);
        ++dialed;
      }
      std::vector<int> dead;
      for (auto& [fd, c] : conns_) {
        if (!c.slow || c.nextLine > now) continue;
        const std::string line = c.lines == 0 ? std::string("GET /plug/statuslist HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                                              : "X-Drip-" + std::to_string(c.lines) + ": 1\r\n";
        ssize_t w = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno != EAGAIN && errno != ENOTCONN) dead.push_back(fd);
        if (w > 0) {
          ++c.lines;
          c.nextLine = now + 5000;
        }
      }
      for (int fd : dead) Lost(fd);
    }
    for (auto& [fd, c] : conns_) ::close(fd);
    ::close(ep_);
  }

  int port_, idle_, slow_;
  int ep_ = -1;
  std::thread th_;
  std::atomic<bool> stop_{false};
  std::atomic<int> open_{0};
  std::atomic<int64_t> dialed_{0};
  std::atomic<int64_t> closed_{0};
  std::map<int, Conn> conns_;
  std::vector<std::pair<int64_t, bool>> due_;  // (when, slow) of connections to open
};

// A normal read on a connection of its own: the status and the time it took.
std::pair<int, int64_t> TimedGet(int port) {
  const int64_t t0 = NowMs();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int status = -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string req =
        "GET /plug/statuslist?type=99&json=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, size_t(n));
    if (got.rfind("HTTP/1.1 ", 0) == 0) status = std::atoi(got.c_str() + 9);
  }
  ::close(fd);
  return {status, NowMs() - t0};
}

TEST(ControlUnderLoad, ReadsAreAnsweredUnderSlowAndIdleFloods) {
  constexpr int kIdle = 5000, kSlow = 2000;
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  const rlim_t need = kIdle + kSlow + 2500;  // the flood's sockets, the server's, the rest
  if (rl.rlim_cur < need) {
    rl.rlim_cur = std::min(rl.rlim_max, need);
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
  if (rl.rlim_cur < need) GTEST_SKIP() << "open files limited to " << rl.rlim_cur << ", " << need << " needed";

  const int port = Port();
  ASSERT_EQ(TimedGet(port).first, 200);
  const int64_t rss0 = testsupport::ResidentBytes();
  const int threads0 = testsupport::ThreadCount();
  int64_t rssPeak = rss0;
  int threadsPeak = threads0;
  std::vector<int64_t> ms;
  int failed = 0;
  {
    Flood flood(port, kIdle, kSlow);
    // every one of them connected (the server holds its cap of them at a time)
    for (int i = 0; i < 200 * testsupport::kWaitCeilingScale && flood.Dialed() < kIdle + kSlow; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(flood.Dialed(), kIdle + kSlow);
    // past the slow clients' header deadline (10 s): they were closed and came back
    const int64_t end = NowMs() + 13000;
    while (NowMs() < end) {
      auto [status, took] = TimedGet(port);
      if (status != 200) ++failed;
      ms.push_back(took);
      rssPeak = std::max(rssPeak, testsupport::ResidentBytes());
      threadsPeak = std::max(threadsPeak, testsupport::ThreadCount());
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    std::cout << "flood: " << flood.Dialed() << " connections made, " << flood.Closed() << " closed by the server\n";
    EXPECT_GT(flood.Closed(), kSlow) << "the slow clients were never cut";
  }
  std::sort(ms.begin(), ms.end());
  ASSERT_FALSE(ms.empty());
  std::cout << "reads: " << ms.size() << ", failed: " << failed << ", median " << ms[ms.size() / 2] << " ms, max "
            << ms.back() << " ms; resident +" << (rssPeak - rss0) / 1024 << " KiB, threads " << threads0 << " -> "
            << threadsPeak << "\n";
  EXPECT_EQ(failed, 0);
  // at once, not after the 2 s that idle connections near the cap are given
  EXPECT_LT(ms.back(), 1900);
  // waiting connections hold no thread of their own
  EXPECT_LT(threadsPeak - threads0, 100);
  EXPECT_LT(rssPeak - rss0, (256LL << 20) * testsupport::kMemorySlack);
  EXPECT_EQ(TimedGet(port).first, 200);
}

}  // namespace
}  // namespace plgnettest
