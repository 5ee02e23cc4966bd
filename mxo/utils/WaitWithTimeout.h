#pragma once
// A counter that one thread waits on, polling every 100 ms, until others have
// counted it down to zero or a timeout has passed.
#include <atomic>
#include <cstdint>

#include "utils/TimeUtils.h"

namespace utils {

class WaitWithTimeout {
 public:
  explicit WaitWithTimeout(int32_t n = 0) : cnt_(n) {}
  void Add(int32_t n) { cnt_.fetch_add(n); }
  void Done() { cnt_.fetch_sub(1); }
  int32_t Count() const { return cnt_.load(); }
  bool WaitFor(Duration timeout);

 private:
  std::atomic<int32_t> cnt_;
};

inline WaitWithTimeout* NewWaitWithTimeout() { return new WaitWithTimeout(0); }
inline WaitWithTimeout* NewWaitWithTimeoutAdd1() { return new WaitWithTimeout(1); }

}  // namespace utils
