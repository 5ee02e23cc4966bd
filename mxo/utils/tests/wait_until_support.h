#pragma once
// Waiting in tests for what another thread does, without a fixed sleep.
#include <chrono>
#include <thread>

#include "sanitizers.h"

namespace utiltest {

// Asks cond every `poll` until it holds or the ceiling made of `limit` has
// passed; its last answer.
template <class P>
bool WaitUntil(P cond, std::chrono::milliseconds limit = std::chrono::milliseconds(5000),
               std::chrono::milliseconds poll = std::chrono::milliseconds(2)) {
  auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(limit);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(poll);
  }
  return cond();
}

}  // namespace utiltest
