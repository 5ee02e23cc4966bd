#pragma once
// Small thread primitives under the executors: a wait group, a bounded
// blocking queue with timed takes, and the guarded call that keeps a thread
// alive when a task fails.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace utils {

// Process-wide debug mode: when 1, posts record the poster's call stack,
// group queues keep trace lines and worker records carry thread numbers.
extern std::atomic<int> DebugMode;

class WaitGroup {
 public:
  void Add(int n = 1) {
    std::lock_guard<std::mutex> lk(mu_);
    n_ += n;
    if (n_ <= 0) cv_.notify_all();
  }
  void Done() { Add(-1); }
  void Wait() {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [this] { return n_ <= 0; });
  }
  // false when the count was still above zero at the ceiling
  bool WaitFor(std::chrono::milliseconds ceiling) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, ceiling, [this] { return n_ <= 0; });
  }
  int Count() {
    std::lock_guard<std::mutex> lk(mu_);
    return n_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

template <typename T> class BlockingQueue {
 public:
  explicit BlockingQueue(size_t cap) : cap_(cap ? cap : 1) {}
  void Push(T v) {
    std::unique_lock<std::mutex> lk(mu_);
    notFull_.wait(lk, [this] { return q_.size() < cap_; });
    q_.push_back(std::move(v));
    notEmpty_.notify_one();
  }
  bool TryPush(T v) {
    std::lock_guard<std::mutex> lk(mu_);
    if (q_.size() >= cap_) return false;
    q_.push_back(std::move(v));
    notEmpty_.notify_one();
    return true;
  }
  T Pop() {
    std::unique_lock<std::mutex> lk(mu_);
    notEmpty_.wait(lk, [this] { return !q_.empty(); });
    return TakeLocked();
  }
  // waits until the deadline; nothing when it passed with the queue empty
  std::optional<T> PopUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lk(mu_);
    if (!notEmpty_.wait_until(lk, deadline, [this] { return !q_.empty(); })) return std::nullopt;
    return TakeLocked();
  }
  std::optional<T> TryPop() {
    std::lock_guard<std::mutex> lk(mu_);
    if (q_.empty()) return std::nullopt;
    return TakeLocked();
  }
  size_t Size() {
    std::lock_guard<std::mutex> lk(mu_);
    return q_.size();
  }
  size_t Cap() const { return cap_; }

 private:
  T TakeLocked() {
    T v = std::move(q_.front());
    q_.pop_front();
    notFull_.notify_one();
    return v;
  }
  const size_t cap_;
  std::mutex mu_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<T> q_;
};

namespace detail {
// Runs f under the panic handler (while its switch is on): a failure escaping
// f is reported (dump file, with where) and the call returns false. True when
// f returned normally.
bool GuardRun(const char* where, const std::function<void()>& f);
// Starts f on a detached thread under GuardRun.
void SpawnGuardedThread(const char* where, std::function<void()> f);
uint64_t ThreadId();
// An idle worker's decision to leave: takes one off count unless that would
// go below min, in one step, so idle workers that decide at once never leave
// fewer than min. True when the worker is to leave (its count already taken).
inline bool LeaveAboveMin(std::atomic<int32_t>& count, int32_t min) {
  int32_t n = count.load();
  while (n > min)
    if (count.compare_exchange_weak(n, n - 1)) return true;
  return false;
}
}  // namespace detail

}  // namespace utils
