#pragma once
// Timer wheel: 1024 slots advanced one per tick by the wheel's own loop,
// which takes every change as a command; due tasks go to the execute
// function (by default a thread per run).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "utils/Any.h"
#include "utils/DLinklist.h"
#include "utils/TimeUtils.h"

namespace utils {

struct TWTaskRec {
  uint32_t handle = 0;
  Any id;
  int64_t n = 0;
  std::variant<std::monostate, std::function<void()>, std::function<bool()>> cb;
  std::function<void()> aftercall;
  int64_t info_idx = 0;
  std::atomic<int64_t> breakflag{0};

  // Runs the callback under the panic handler unless it asked to stop.
  void DoTask();
  std::string String() const { return id.Text(); }
};

using TWTaskPtr = std::shared_ptr<TWTaskRec>;
using TWExecFunc = std::function<void(const TWTaskPtr&)>;

// (slot, revolutions); throws when now is after next.
std::pair<int64_t, int64_t> CalcuTWSlot(int64_t idx, int64_t slots, const Time& now, const Time& next, Duration tick);
Time NextTime(const Time& base, const Time& now, Duration interval);
void WaitForStartOfNextSecond();

void Func_ExecTask_ASync(const TWTaskPtr& task);

class TimeWheel {
 public:
  static constexpr uint16_t kSlotNum = 1024;

  explicit TimeWheel(Duration tick);
  ~TimeWheel();
  TimeWheel(const TimeWheel&) = delete;
  TimeWheel& operator=(const TimeWheel&) = delete;

  void ConfigExecTaskFunc(TWExecFunc f) { exec_task_cb_ = std::move(f); }
  // Runs the loop on the calling thread until Stop.
  void Start();
  void Stop();
  void WaitFor();
  bool Active() const { return activeflag_.load() == 1; }
  Duration Tick() const { return rollt_; }

  // Each returns the handle, or 0 when refused (also once the loop has ended).
  uint32_t AddTaskNextSlot(const Any& id, std::function<void()> cb);
  uint32_t AddTaskNextTime(const Any& id, std::function<void()> cb, const Time& t);
  uint32_t AddTaskInterval(const Any& id, std::function<bool()> cb, Duration interval, const Time& first);
  uint32_t AddTaskAfterInterval(const Any& id, Duration after, Duration interval, std::function<bool()> cb);
  uint32_t AddTaskFixedInterval(const Any& id, Duration interval, std::function<bool()> cb);
  uint32_t AddTaskEveryDayTime(const Any& id, std::function<bool()> cb, const Time& t);
  bool RemoveByID(const Any& id);
  bool RemoveByHandle(uint32_t handle);
  bool RemoveByHandleAndWait(uint32_t handle);
  uint32_t NextHandle() { return ++handlecnt_; }
  // A one-shot command with a handle taken already (cron schedules).
  bool SendOneShot(uint32_t handle, const Any& id, std::function<void()> cb, const Time& due);

  // Entries waiting in the slots (loop thread state; for status and tests).
  int PendingCount() const { return pending_.load(); }

 private:
  struct Command {
    int code = -1;  // -1: stop
    uint32_t handle = 0;
    Any id;
    std::function<void()> cb0;
    std::function<bool()> cb1;
    Duration interval;
    std::optional<Time> first_time;
    std::optional<Duration> first_after;
    Time due;
    std::shared_ptr<std::promise<void>> done;  // removal finished
    std::promise<bool> taken;
  };
  // A repeating task (code 1 or 2); the caller sets its first run.
  static std::shared_ptr<Command> RepeatingCommand(int code, uint32_t handle, const Any& id,
                                                   std::function<bool()> cb, Duration interval);
  bool RejectBelowRoll(Duration interval) const;
  bool Send(std::shared_ptr<Command> c);
  void Apply(Command& c);
  void TickStep();
  void insertTask(const TWTaskPtr& rec, const Time& due);
  void PlaceInSlot(const TWTaskPtr& rec, int64_t slot, int64_t rev);
  void Dispatch(const TWTaskPtr& rec);
  void RemoveWhere(const std::function<bool(const TWTaskRec&)>& match);
  void EndLoop();

  std::atomic<uint32_t> handlecnt_{0};
  uint16_t slotIdx_ = 0;
  std::vector<std::unique_ptr<DLinklist<TWTaskPtr>>> slots_;
  Duration rollt_;
  TWExecFunc exec_task_cb_;
  std::atomic<uint8_t> activeflag_{0};
  std::atomic<int> pending_{0};

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Command>> cmds_;
  bool ended_ = false;
  bool running_ = false;
  std::condition_variable done_cv_;
};

std::unique_ptr<TimeWheel> NewTWEx(Duration tick);
std::unique_ptr<TimeWheel> NewTW(Duration tick);

}  // namespace utils
