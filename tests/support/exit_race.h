// A worker that used a library still ending while its process exits: the
// exit handlers run first, slowly, and the worker ends among them. What the
// worker held must not be left behind (the sanitizer tree counts it a leak).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include "utils/DetachedThread.h"

namespace testsupport {

// Runs `use` on a detached worker and exits 0 while that worker still sleeps
// `workerMs`. Meant as the statement of EXPECT_EXIT(..., ExitedWithCode(0), "").
[[noreturn]] inline void ExitWhileAWorkerEnds(std::function<void()> use, int workerMs = 200) {
  // handlers registered after this one (a library's teardown) run before it
  std::atexit([] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); });
  static std::atomic<bool> used{false};
  utils::StartDetached([use = std::move(use), workerMs] {
    use();
    used = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(workerMs));
  });
  while (!used) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::exit(0);
}

}  // namespace testsupport
