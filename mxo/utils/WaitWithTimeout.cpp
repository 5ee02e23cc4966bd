#include "utils/WaitWithTimeout.h"

#include <chrono>
#include <thread>

namespace utils {

bool WaitWithTimeout::WaitFor(Duration timeout) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (cnt_.load() <= 0) return true;
    if (std::chrono::steady_clock::now() - start > std::chrono::nanoseconds(timeout.ns)) return false;
  }
}

}  // namespace utils
