/*
 * Runs callables so that an exception ends as a line on stderr instead of terminating the process,
 * on the calling thread or on a detached one.
 */
#include "utils/TaskSync.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <thread>

#include "utils/TimeUtils.h"

namespace utils {

std::atomic<int> DebugMode{0};

namespace detail {

bool GuardRun(const char* where, const std::function<void()>& f) {
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[%s][%s] caught failure: %s\n", NowString().c_str(), where, e.what());
  } catch (...) {
    std::fprintf(stderr, "[%s][%s] caught failure of unknown kind\n", NowString().c_str(), where);
  }
  return false;
}

void SpawnGuardedThread(const char* where, std::function<void()> f) {
  // where is kept as a bare pointer, so it must outlive the thread, as a string literal does.
  std::thread([where, f = std::move(f)] { GuardRun(where, f); }).detach();
}

uint64_t ThreadId() {
  long t = ::syscall(SYS_gettid);
  return t > 0 ? uint64_t(t) : 0;
}

}  // namespace detail
}  // namespace utils
