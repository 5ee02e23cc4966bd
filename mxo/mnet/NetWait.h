#pragma once
// A pause that the owner's stop may cut short, so that stopping a network
// task never waits out its retry pause.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "utils/TimeUtils.h"

namespace mnet {

class NetWait {
 public:
  // False when stop held, at the start or after a Wake, before the time was up.
  template <class Stop>
  bool Sleep(utils::Duration d, Stop stop) {
    std::unique_lock lk(mu_);
    auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(d.ns);
    return !cv_.wait_until(lk, until, [&] { return stop(); });
  }
  void Wake() {
    std::lock_guard lk(mu_);
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

// Times shared between tasks: Unix nanoseconds, 0 for the zero time.
inline int64_t TimeNs(const utils::Time& t) { return t.IsZero() ? 0 : t.UnixNanos(); }
inline utils::Time NsTime(int64_t ns) { return ns == 0 ? utils::Time() : utils::Time::UnixNano(ns); }
inline int64_t NowNs() { return utils::Time::Now().UnixNanos(); }

}  // namespace mnet
