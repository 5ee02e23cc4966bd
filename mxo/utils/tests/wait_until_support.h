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

// How far past a whole period a run of a timer aligned to the periods may
// land. A loaded machine runs it late; a series counted from its start
// instead lands at the start's phase, up to `early` before it: the bound sits
// just below that, never below `least`. Where that phase falls among the runs
// just before a whole period, nothing tells the two apart, and half a period
// is allowed.
inline int64_t LateBoundNs(int64_t startNs, int64_t periodNs, int64_t earlyNs, int64_t leastNs) {
  const int64_t other = ((startNs - earlyNs) % periodNs + periodNs) % periodNs;
  if (other >= periodNs - earlyNs) return periodNs / 2;
  return other > leastNs ? other : leastNs;
}

}  // namespace utiltest
