#pragma once
// What both casters of this package share around their connections: the
// periodic pass (every 100 ms on a thread of its own) that catches what the
// sending on arrival (mnet::QueueSender) left behind, and the teardown of
// the request reader.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "gnss/NtripSimpleCaster.h"
#include "mnet/QueueSender.h"
#include "utils/DetachedThread.h"
#include "utils/Panic.h"

namespace gnssv2 {

class CasterLoop {
 public:
  CasterLoop() = default;
  CasterLoop(const CasterLoop&) = delete;
  CasterLoop& operator=(const CasterLoop&) = delete;
  ~CasterLoop() {
    Stop();
    Join();
  }

  // pass runs every 100 ms until it returns false or Stop is called; it holds
  // its owner weakly, so the owner may go while the loop runs
  void Start(std::function<bool()> pass) {
    auto st = st_;
    th_ = std::thread([st, pass = std::move(pass)] {
      utils::PanicHandler([&] {
        while (pass()) {
          std::unique_lock lk(st->mu);
          if (st->cv.wait_for(lk, std::chrono::milliseconds(100), [&] { return st->stop; })) return;
        }
      });
    });
  }
  void Stop() {
    {
      std::lock_guard lk(st_->mu);
      st_->stop = true;
    }
    st_->cv.notify_all();
  }
  // the owner may be dropped on the loop's own thread: it is left to end by itself
  void Join() {
    if (!th_.joinable()) return;
    if (th_.get_id() == std::this_thread::get_id())
      th_.detach();
    else
      th_.join();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
  };
  std::shared_ptr<State> st_ = std::make_shared<State>();
  std::thread th_;
};

// The reader's destructor waits for its connection tasks, and the last
// reference to its owner may be dropped on one of them: it goes on a task of its own.
inline void ReleaseReaderAsync(std::unique_ptr<gnss::NtripSimpleCaster>& c) {
  if (!c) return;
  auto* p = c.release();
  utils::StartDetached([p] { delete p; });
}

}  // namespace gnssv2
