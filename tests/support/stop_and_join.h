#pragma once
// A test's helper thread that runs a loop until a flag changes: the flag is
// set and the thread joined when the test leaves its scope, also through a
// failed assertion (a joinable std::thread left behind ends the process).
#include <atomic>
#include <thread>

namespace testsupport {

struct StopAndJoin {
  std::atomic<bool>& flag;
  bool stopValue;
  std::thread& thread;
  ~StopAndJoin() {
    flag = stopValue;
    if (thread.joinable()) thread.join();
  }
};

}  // namespace testsupport
