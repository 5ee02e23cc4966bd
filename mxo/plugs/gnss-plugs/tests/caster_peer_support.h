/*
 * Runs a real caster and its socket peers inside one test process. RunningCaster opens the caster
 * on a thread and publishes the bound address, which a Peer dials; the Peer's reader thread
 * gathers the received bytes under a mutex. Tests poll that state through WaitFor, since replies,
 * counters and disconnects arrive on other threads.
 */
#pragma once
// Loopback peers of the caster tests: a caster opened on its own task on
// 127.0.0.1, and a socket peer that collects what it receives.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "mnet/NetConn.h"
#include "plugs/gnss-plugs/GnssCaster.h"
#include "plugs/gnss-plugs/tests/caster_relay_support.h"
#include "sanitizers.h"

namespace gnssplugs::testing {

template <class F>
bool WaitFor(F f, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(limit);
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last check after the deadline, so a condition met during the final sleep still counts.
  return f();
}

// A socket to the caster; a thread keeps everything it receives.
class Peer {
 public:
  // With read false or after a failed dial no thread runs, so Got stays empty and Ended stays
  // false.
  explicit Peer(const std::string& addr, bool read = true) {
    auto [c, err] = mnet::DialTcp("tcp4", addr);
    conn = c;
    if (!err && read) reader_ = std::thread([this] { Loop(); });
  }
  ~Peer() {
    // Closing first makes a blocked Read return; joining before that could wait forever on a
    // silent caster.
    if (conn) conn->Close();
    if (reader_.joinable()) reader_.join();
  }
  bool Send(const std::string& s) { return conn && !conn->Write(mnet::AsView(s)).second; }
  std::string Got() {
    std::lock_guard lk(mu_);
    return got_;
  }
  bool Ended() {
    std::lock_guard lk(mu_);
    return ended_;
  }
  bool WaitGot(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return WaitFor([&] { return Got().size() >= n; }, limit);
  }
  bool WaitEnded(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return WaitFor([&] { return Ended(); }, limit);
  }
  void Close() {
    if (conn) conn->Close();
  }
  mnet::TcpConnPtr conn;

 private:
  void Loop() {
    uint8_t b[4096];
    for (;;) {
      auto [n, err] = conn->Read(b, sizeof b);
      // Locked only after Read has returned, so Got and Ended are not held up while the socket is
      // silent.
      std::lock_guard lk(mu_);
      if (err) {
        ended_ = true;
        return;
      }
      got_.append(reinterpret_cast<const char*>(b), n);
    }
  }
  std::mutex mu_;
  std::string got_;
  bool ended_ = false;
  std::thread reader_;
};

// A caster listening on a free loopback port, its Open on a task of its own.
struct RunningCaster {
  // setup runs before Open, so limits and hooks are in place before the first connection.
  explicit RunningCaster(std::shared_ptr<IGnssCasterProcessor> p, int queueType = 0,
                         const std::function<void(GnssCaster&)>& setup = nullptr)
      : proc(std::move(p)), caster(NewGnssCaster(proc)) {
    caster->SetID("test");
    caster->SetAddress("127.0.0.1:0");
    caster->SendQueueType.store(queueType);
    if (setup) setup(*caster);
    Start();
  }
  void Start() {
    if (opener.joinable()) opener.join();
    opener = std::thread([c = caster] { c->Open(); });
    // Port 0 lets the system choose, so the address is known only once the listener is up.
    WaitFor([&] { return !caster->ListenAddr().empty(); });
    addr = caster->ListenAddr();
  }
  ~RunningCaster() {
    caster->Close();
    if (opener.joinable()) opener.join();
    // Close ends the listening but leaves accepted connections open, so they are disconnected
    // separately and waited for.
    caster->RequestDisconnectAll("test end");
    WaitFor([&] { return caster->OnlineNum() == 0; });
  }
  std::shared_ptr<IGnssCasterProcessor> proc;
  std::shared_ptr<GnssCaster> caster;
  std::thread opener;
  std::string addr;
};

}  // namespace gnssplugs::testing
