#include "utils/TaskSync.h"

#include "utils/Panic.h"

namespace utils {

std::atomic<int> DebugMode{0};

namespace detail {

bool GuardRun(const char* where, const std::function<void()>& f) {
  if (!PanicGuardSwitch.load()) {
    f();
    return true;
  }
  return !PanicHandlerWithDebugString(where, f);
}

void SpawnGuardedThread(const char* where, std::function<void()> f) {
  SpawnGuarded([where, f = std::move(f)] { GuardRun(where, f); });
}

uint64_t ThreadId() { return CurrentThreadId(); }

}  // namespace detail
}  // namespace utils
