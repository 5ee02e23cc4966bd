#pragma once
// The clock of a VRS plug-in's time rules: the system time unless a test
// sets another.
#include <functional>
#include <mutex>

#include "utils/TimeUtils.h"

namespace qrvcomm {

class VrsClock {
 public:
  using Fn = std::function<utils::Time()>;
  utils::Time Now() const {
    std::lock_guard lk(mu_);
    return fn_ ? fn_() : utils::Time::Now();
  }
  void Set(Fn fn) {
    std::lock_guard lk(mu_);
    fn_ = std::move(fn);
  }

 private:
  mutable std::mutex mu_;
  Fn fn_;
};

}  // namespace qrvcomm
