#pragma once
// Repeating timer of the plug-ins: one task on the default time wheel that
// runs its callback on the default executor in the group "timer_<dna>";
// a generation number retires every earlier schedule by itself.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "utils/Any.h"
#include "utils/TimeUtils.h"

namespace utils {

class Timer : public std::enable_shared_from_this<Timer> {
 public:
  Timer();
  ~Timer();

  // Returns whether anything changed; an interval of 0 or less stops it.
  bool ConfigInterval(Duration interval, int64_t intervaltype);
  Duration GetInterval() const;
  void Close();
  std::string TaskStatusInfo();
  Time LastExecT() const;
  const Any& TrigID() const { return trig_id_; }
  uint32_t ObjectDNA() const { return object_dna_; }

  bool SkipFirstTime = true;
  std::string Name;
  Any Tag;
  std::function<void(const Any&)> OnTimer;

 private:
  void restartInterval();

  uint32_t object_dna_;
  int64_t intervaltype_ = 0;
  std::atomic<int32_t> intervalDNA_{0};
  Duration interval_;
  Any trig_id_;
  // shared with the wheel's schedules, which may outlive the timer
  struct State;
  std::shared_ptr<State> state_;
};

std::shared_ptr<Timer> NewTimer();

}  // namespace utils
