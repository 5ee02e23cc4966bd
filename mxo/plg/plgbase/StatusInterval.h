// The periodic status task that an "interval" (seconds) in a config runs on the time wheel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "plg/plgbase/InnerEx.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/Format.h"

namespace plgbase {

// Applies a changed interval: a positive one runs statusFn every n seconds until the next change
// (a new generation) or the owner's release, both of which end the old task with shutdown; startup
// comes when a stopped task starts again.
template <class T>
Error ApplyStatusInterval(T& owner, const SuperValue& conf, std::atomic<int> T::*interval,
                          std::atomic<int64_t> T::*generation, StatusFn statusFn, StatusFn startup,
                          StatusFn shutdown) {
  if (!conf.Exists("interval")) return Error();
  const int n = int(conf.AsInt("interval", 0));
  const int old = (owner.*interval).load();
  if (n == old) return Error();
  const int64_t gen = (owner.*generation).fetch_add(1) + 1;
  if (old <= 0 && startup) startup();
  (owner.*interval).store(n);
  if (n > 0) {
    std::weak_ptr<T> weak = owner.weak_from_this();
    utils::AddTaskFxiedInterval(Any(utils::Sprintf("obj_%d", owner.CheckDNA())), utils::kSecond * n,
                                [weak, generation, gen, statusFn, shutdown] {
                                  auto self = weak.lock();
                                  if (!self || ((*self).*generation).load() != gen || self->IsReleased()) {
                                    if (shutdown) shutdown();
                                    return false;
                                  }
                                  if (statusFn) statusFn();
                                  return true;
                                });
  } else if (shutdown) {
    shutdown();
  }
  return Error();
}

}  // namespace plgbase
