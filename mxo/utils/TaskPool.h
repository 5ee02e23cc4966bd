/*
 * Declares the two pools and the records that their workers pass to callbacks. TaskPool threads
 * block on a bounded queue, in which stop entries travel alongside the tasks that PostTask and
 * PostTaskList put there. QueueTask is set up through chained calls, and Start then creates the
 * workers that poll its list. Its limits and counters are atomics, but the callbacks are plain
 * members without a lock, so they have to be set before Start.
 */
#pragma once
// Worker pools that grow with the backlog and shrink when idle: TaskPool runs
// posted functions from one bounded queue; QueueTask drains a queue of
// argument lists through callbacks.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "utils/Any.h"
#include "utils/Error.h"
#include "utils/Monitor.h"
#include "utils/TaskSync.h"
#include "utils/TimeUtils.h"

namespace utils {

class TaskPool;

struct TaskWorker {
  uint64_t ThreadID = 0;  // set in debug mode
  TaskPool* Owner = nullptr;
};

using RunableProc = std::function<void(TaskWorker& w, const AnyList& args)>;

class TaskPool {
 public:
  explicit TaskPool(int64_t capacity);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Both counts include stop entries as well as tasks, so they can exceed the number of tasks run.
  std::atomic<int64_t> TaskPush{0}, TaskPop{0};
  std::atomic<int32_t> WorkMin{8}, WorkMax{1024};
  std::atomic<int32_t> BusyCnt{0};

  void RunMinWorkers();
  // The task runs later on another thread, so whatever a pointer argument points to must live
  // until then.
  template <typename... A> bool PostTask(RunableProc proc, const A&... args) {
    return PostTaskList(std::move(proc), AnyList{Any(args)...});
  }
  bool PostTaskList(RunableProc proc, AnyList args);
  int64_t GetTaskNum() { return int64_t(queue_.Size()); }
  int32_t WorkNum() const { return workN_.load(); }
  bool IsTerminated() const { return terminated_.load() == 1; }
  std::string Status() const;
  void Close();
  // the retirement tick; 1 s unless a test shortens it
  void ConfigCheckTick(Duration d) { tickNs_ = d.ns; }

 private:
  struct Entry {
    RunableProc proc;
    AnyList args;
    // True by default, so that a plain Entry() is a stop entry; PostTaskList clears it for real
    // tasks.
    bool stop = true;
  };
  void StartWorker();
  void Run(TaskWorker w);
  bool TakeTick();

  std::atomic<int32_t> workN_{0};
  std::atomic<int32_t> terminated_{0};
  const int64_t maxCache_;
  std::atomic<int64_t> tickNs_{1000000000};
  // Steady-clock time of the next retirement check, 0 until a first worker sets it.
  std::atomic<int64_t> nextTickNs_{0};
  WaitGroup closeW_;
  BlockingQueue<Entry> queue_;
};

inline std::shared_ptr<TaskPool> NewTaskPool(int64_t capacity) { return std::make_shared<TaskPool>(capacity); }

class QueueTask;

// Lives on the stack of DoWorker, one for each worker, so a callback must not keep the reference
// after that worker ends. state is 1 while it runs and 0 in its last idle call.
struct WorkerRec {
  QueueTask* owner = nullptr;
  Duration idletime;
  uint8_t state = 1;
  Any TagPtr;
  uint8_t State() const { return state; }
  Duration IdleTime() const { return idletime; }
  QueueTask* Owner() const { return owner; }
};

class QueueTask {
 public:
  using TaskCb = std::function<void(const AnyList& args)>;
  using WorkTaskCb = std::function<void(WorkerRec& w, const AnyList& args)>;
  using IdleCb = std::function<void(WorkerRec& w)>;

  QueueTask() = default;
  // The workers use this object through a plain pointer, so it has to wait for them. Destroying it
  // from one of its own callbacks would wait for itself.
  ~QueueTask() { Stop(); }
  QueueTask(const QueueTask&) = delete;
  QueueTask& operator=(const QueueTask&) = delete;

  std::string Id;

  QueueTask& ConfigTaskCallBackFunc(TaskCb cb);
  QueueTask& ConfigWorkCallBackCallBackFunc(WorkTaskCb cb);
  QueueTask& ConfigIdleCallBackFunc(IdleCb cb);
  QueueTask& ConfigIdleSleepTime(Duration d);
  QueueTask& ConfigIntervalCallBack(Duration d, std::function<void()> cb);
  QueueTask& ConfigMaxQueueSize(int64_t n);
  QueueTask& ConfigWorkNum(int32_t min, int32_t max);
  QueueTask& ConfigMaxNum(int32_t max);
  QueueTask& ConfigGrowIfTaskNum(int32_t n);
  void ConfigMonitor(std::shared_ptr<MonitorSpeedNTimeRec> pop, std::shared_ptr<MonitorSpeedNTimeRec> push);

  QueueTask& Start();
  template <typename... A> Error Push(const A&... args) { return PushList(AnyList{Any(args)...}); }
  Error PushList(AnyList args);
  void Stop();
  int64_t Count();
  std::optional<AnyList> PopTaskArg();
  int64_t PopTaskArgMaxFunc(int64_t n, const std::function<bool(const AnyList&)>& f);
  int32_t WorkerNum() const { return workerNum_.load(); }
  std::string StatusString();
  std::string String();

 private:
  void CheckGrowWork();
  void DoWorker(bool& retired);  // retired: its count is already taken off

  std::atomic<int32_t> workerNum_{0};
  std::atomic<int32_t> minWork_{0}, maxWork_{0};
  std::atomic<int32_t> pushFail_{0};
  // A push that leaves more lists than this waiting may add a worker; 0 or less turns that growth
  // off.
  std::atomic<int32_t> growIfTaskNum_{1};
  std::atomic<uint8_t> isTerminated_{0};
  TaskCb ontaskcb_;
  WorkTaskCb onWorkTaskCb_;
  IdleCb onIdleCb_;
  Duration idleSleep_ = kMillisecond * 100;
  std::function<void()> onIntervalCb_;
  // Guards data_. Callbacks run without it, so they may push and pop.
  std::mutex mu_;
  std::deque<AnyList> data_;
  WaitGroup wg_;
  std::atomic<int64_t> maxQueueSize_{1024};
  std::shared_ptr<MonitorSpeedNTimeRec> monPop_, monPush_;
};

std::shared_ptr<QueueTask> NewQueueTask(QueueTask::TaskCb cb);
std::shared_ptr<QueueTask> NewQueueTaskFunc();

}  // namespace utils
