#pragma once
// One thread that runs registered checks: every 100 ms a pass calls each item
// whose minimum interval has passed since its last call. Items change only
// through commands drained by the same thread, so the list takes no lock.
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "utils/Any.h"
#include "utils/TaskSync.h"
#include "utils/TimeUtils.h"

namespace utils {

using PatrolCb = std::function<void(const Any& id, const AnyList& args)>;

class PatrolTask {
 public:
  PatrolTask();
  ~PatrolTask();
  PatrolTask(const PatrolTask&) = delete;
  PatrolTask& operator=(const PatrolTask&) = delete;

  // starts the patrol thread unless it runs
  void CheckStart();
  bool Running() const { return startFlag_.load() == 1; }
  // add, or update in place (place and last call kept) an item with an equal id
  template <typename... A> void AddTask(const Any& id, Duration minInterval, PatrolCb cb, const A&... args) {
    AddTaskList(id, minInterval, std::move(cb), AnyList{Any(args)...});
  }
  void AddTaskList(const Any& id, Duration minInterval, PatrolCb cb, AnyList args);
  void DelTask(const Any& id);
  // runs fn(v) once on the patrol thread
  void AddTaskOnceA1(std::function<void(const Any&)> fn, const Any& v);
  // commands wait only when 1024 are queued; false when the queue is full
  bool TryAddTaskOnceA1(std::function<void(const Any&)> fn, const Any& v);
  Time LastDo() const;

 private:
  static constexpr int kStop = -1;
  struct Cmd {
    int code = 0;
    Any id;
    Duration interval;
    PatrolCb cb;
    AnyList args;
    std::function<void(const Any&)> once;
  };
  struct Item {
    Any id;
    Duration minInterval;
    PatrolCb cb;
    AnyList args;
    Time lastExec;
  };
  void Loop();
  void Apply(Cmd& c);
  void Pass();

  std::atomic<int> startFlag_{0};
  std::shared_ptr<BlockingQueue<Cmd>> cmds_;
  std::vector<Item> lst_;
  std::atomic<int64_t> lastDoNs_{0};
};

std::shared_ptr<PatrolTask> NewPatrolTask();
// the process-wide task, made on first use (its thread starts with CheckStart)
PatrolTask& DefaultPatrolTask();

}  // namespace utils
