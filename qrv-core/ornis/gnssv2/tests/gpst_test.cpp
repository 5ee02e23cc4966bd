// The GPS-time monitor against a replay caster on 127.0.0.1 whose mount
// points send MSM epochs stamped with the current GPS time minus a latency.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gnss/GnssTypes.h"
#include "ornis/gnssv2/PlgGPST.h"
#include "ornis/gnssv2/tests/gps_msm_frames.h"
#include "whttp/tests/RecordingWriter.h"
#include "sanitizers.h"

namespace {

using utils::Any;
using Bytes = std::vector<uint8_t>;

// Checks which stream's measured delay a GPS-time plug-in stores in the process-wide
// gnss::GpstDelaySecs. ReplayCaster accepts connections on one thread and gives each client its
// own thread, which answers the request head and then sends an epoch about every 100 ms, stamped
// with GPS time less the mount point's latency. Each test first creates an OffsetGuard, since the
// offset is global and would carry over into later tests. It then configures the plug-in and
// compares the offset, the message list and the status text.
Bytes Msm(uint32_t tow) { return gnssv2test::GpsMsm4(tow, 3, {5, 9, 12}); }

// A caster that replays: per mount point a latency and an epoch count.
class ReplayCaster {
 public:
  struct Mount {
    double latency;
    int epochs;
  };
  explicit ReplayCaster(std::map<std::string, Mount> mounts) : mounts_(std::move(mounts)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, so sin_port stays 0 and bind picks a free port; getsockname below reads
    // back the number that Conn puts into the URLs.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 8);
    // Started last: run() uses fd_ at once, so the socket must already be listening.
    th_ = std::thread([this] { run(); });
  }
  ~ReplayCaster() {
    // stop_ is set before the shutdown wakes accept, so run() returns instead of serving a late
    // client. th_ is joined before clients_ is walked because run() appends to that vector.
    // serve() reads stop_ only between blocking calls, so these joins last until the peers have
    // hung up.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    th_.join();
    for (auto& t : clients_) t.join();
  }
  std::string Conn(const std::string& mp) const {
    return "ntripclt://u:p@127.0.0.1:" + std::to_string(port_) + "/" + mp;
  }

 private:
  void run() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0 || stop_) {
        if (c >= 0) ::close(c);
        return;
      }
      clients_.emplace_back([this, c] { serve(c); });
    }
  }
  void serve(int c) {
    std::string head;
    char buf[512];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, size_t(n));
    }
    // For "GET /FAST HTTP/1.0" sp is 3 and sp2 is 9, so substr(5, 4) gives "FAST"; the +2 skips
    // the space and the slash. A head without a space gives an empty name and ends in the 404.
    size_t sp = head.find(' '), sp2 = head.find(' ', sp + 1);
    std::string mp = sp == std::string::npos ? "" : head.substr(sp + 2, sp2 - sp - 2);
    auto it = mounts_.find(mp);
    if (it == mounts_.end()) {
      const std::string r = "HTTP/1.1 404 Not Found\r\n\r\n";
      (void)::send(c, r.data(), r.size(), MSG_NOSIGNAL);
      ::close(c);
      return;
    }
    const std::string ok = "ICY 200 OK\r\n\r\n";
    (void)::send(c, ok.data(), ok.size(), MSG_NOSIGNAL);
    for (int i = 0; i < it->second.epochs && !stop_; ++i) {
      // UTC now, moved to the GPS scale and then back by the latency. A negative latency such as
      // FEW's -3.0 stamps the epoch three seconds ahead.
      const utils::Time gps = utils::Time::Now()
                                  .Add(utils::kSecond * gnss::GPS_UTC_SECS)
                                  .Add(utils::Duration(int64_t(-it->second.latency * 1e9)));
      // Milliseconds since the GPS start epoch, reduced to one week: the result is below
      // 604,800,000 and fits the uint32_t that Msm takes.
      const int64_t ms = (gps.UnixNanos() / 1000000 - gnss::GpsT0().UnixNanos() / 1000000) % (gnss::WEEK_SECS * 1000);
      Bytes f = Msm(uint32_t(ms));
      if (::send(c, f.data(), f.size(), MSG_NOSIGNAL) < 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // hold the connection until the client is done
    while (!stop_ && ::recv(c, buf, sizeof buf, 0) > 0) {
    }
    ::close(c);
  }

  std::map<std::string, Mount> mounts_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread th_;
  std::vector<std::thread> clients_;
};

// Restores the offset in its destructor, so also when an ASSERT leaves the test early.
struct OffsetGuard {
  double saved = gnss::GpstDelaySecs.load();
  ~OffsetGuard() { gnss::GpstDelaySecs.store(saved); }
};

TEST(GpsTimeMonitor, TheSmallestMedianOfQualifiedSourcesBecomesTheOffset) {
  OffsetGuard g;
  gnss::GpstDelaySecs.store(0);
  // The ideal offset is -18 plus the latency: SLOW -16.8, FAST -17.5, FEW -21. FEW would be the
  // smallest, so the test fails if its five epochs are enough to qualify it.
  ReplayCaster caster({{"SLOW", {1.2, 100}}, {"FAST", {0.5, 100}}, {"FEW", {-3.0, 5}}});
  auto p = std::make_shared<gnssv2::PlgGPST>();
  p->SetPlugID("gpst1");
  p->SetListenSecs(1.5);
  // a refused port and an unknown mount point are passed over
  const std::string list = R"({"list":[")" + caster.Conn("SLOW") + R"(","ntripclt://127.0.0.1:1/NONE",")" +
                           caster.Conn("NOPE") + R"(",")" + caster.Conn("FEW") + R"(",")" + caster.Conn("FAST") +
                           R"("]})";
  ASSERT_FALSE(p->ReloadConf(*wrapper::NewSVFromBuf(list).value));
  // the configuration's own measurement runs on the executor; wait for its message
  for (int i = 0; i < 200 * testsupport::kWaitCeilingScale && p->Messages().Count() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(p->Messages().Count(), 1);
  // The accepted window runs from -17.8 up to, but not including, -16.8, where SLOW's ideal value
  // lies.
  const double off = gnss::GpstDelaySecs.load();
  // a late delivery only adds to a latency: FAST's stays below SLOW's however loaded
  EXPECT_GE(off, -18 + 0.5 - 0.3) << "FAST wins; FEW (5 epochs, seemingly early) does not count";
  EXPECT_LT(off, -18 + 1.2) << "FAST wins over SLOW";
  // GPS time now follows the stream: local time minus the offset (the clock
  // read on either side, as a thread may be held between two reads)
  const utils::Time before = utils::Time::Now();
  const utils::Time gps = gnss::GetNowGPST();
  const utils::Time after = utils::Time::Now();
  // A pause between the clock reads can only raise this difference and lower the next one, so a
  // slow machine fails neither check.
  EXPECT_GE(double(gps.Sub(before).Nanoseconds()) / 1e9, -off - 0.05);
  EXPECT_LE(double(gps.Sub(after).Nanoseconds()) / 1e9, -off + 0.05);

  whttp::testing::RecordingWriter w;
  whttp::Request r = whttp::testing::MakeRequest("GET", "/status?type=99");
  prjhttpserv::PlgHttpRec rec(&w, &r);
  (void)p->OnHttpStatus(rec);
  EXPECT_NE(w.body.find(utils::Sprintf("%.2f", off)), std::string::npos);
  (void)p->Close();
}

TEST(GpsTimeMonitor, NoQualifiedSourceKeepsTheOffset) {
  OffsetGuard g;
  // -17.25 is exact in binary, so the == comparison further down is sound.
  gnss::GpstDelaySecs.store(-17.25);
  ReplayCaster caster({{"FEW", {0.5, 5}}});
  auto p = std::make_shared<gnssv2::PlgGPST>();
  p->SetPlugID("gpst2");
  p->SetListenSecs(1.5);
  EXPECT_EQ(p->innerDo(), gnssv2::kGpstNoValue) << "without a list nothing is measured";
  // Here the list is an object with named entries, where the other test passes an array.
  ASSERT_FALSE(p->ReloadConf(*wrapper::NewSVFromBuf(R"({"list":{"a":")" + caster.Conn("FEW") + R"("}})").value));
  EXPECT_EQ(p->innerDo(), gnssv2::kGpstNoValue);
  EXPECT_EQ(gnss::GpstDelaySecs.load(), -17.25);
  EXPECT_EQ(p->Messages().Count(), 0);
  EXPECT_NE(gnssv2::PlgGPST::GpstText().find("延迟:-17.25"), std::string::npos);
  (void)p->Close();
}

}  // namespace
