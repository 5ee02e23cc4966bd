#pragma once
// The grouped task executor: every task is posted under a group id, every
// group has its own first-in-first-out queue; the tasks of one group run one
// after another in posting order (unless the group's run limit allows more),
// different groups run side by side.
//
// Work types: 0 worker pool, 1 scanning scheduler (one thread per ready
// group), 2 ready queue over a TaskPool. Threads also wake on a post instead
// of waiting for their next 100 ms turn.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "utils/Any.h"
#include "utils/Error.h"
#include "utils/Monitor.h"
#include "utils/TaskPool.h"
#include "utils/TaskSync.h"
#include "utils/TimeUtils.h"

namespace utils {

class MultiGroupTask;
struct CapturedStack;

// One posted task.
struct MultiGroupTaskRec {
  Any groupID;
  Error err;
  AnyList Args;
  std::function<void()> paramFunc;
  std::function<void(const AnyList&)> paramFuncArgs;
  std::function<void(const Any& group, int64_t n)> signDone;
  std::function<void(MultiGroupTaskRec&)> Cb;
  // debug mode: when and from where it was posted
  std::string postTime;
  std::shared_ptr<CapturedStack> stack;

  const Any& GetGroupID() const { return groupID; }
  const Error& GetError() const { return err; }
  // "[time]stack" in debug mode, else empty
  std::string CallStack() const;
  // runs Cb under the failure guard; clears the record when Cb returned
  bool CallBack();
  void Close();
};
using TaskRecPtr = std::shared_ptr<MultiGroupTaskRec>;

// The queue of one group.
class MultiGroupTaskChannel {
 public:
  using Clock = std::function<int64_t()>;  // Unix nanoseconds
  MultiGroupTaskChannel(int32_t maxQueueSize, const Clock* clock);

  std::atomic<int32_t> state{0};
  std::atomic<int32_t> task_current_busy_cnt{0};
  std::atomic<int32_t> task_current_work_cnt{0};
  std::atomic<int32_t> work_max_cnt{1};
  std::atomic<uint32_t> push_cnt{0};
  std::atomic<int32_t> queue_size{0};
  const int32_t max_queue_size;
  std::atomic<int32_t> push_err_n{0};
  std::atomic<int64_t> last_activity{0}, last_push_T{0}, last_pop_T{0}, last_exec_start_T{0};
  std::atomic<uint64_t> last_thread_id{0};

  enum class PushResult { kOk, kMarked, kFull, kOtherGroup };
  void reset(const Any& groupId);
  PushResult Push(const TaskRecPtr& r, const Any& groupId, Error& err);
  TaskRecPtr Pop();
  bool tryBeginWork();
  bool endWork();
  // undoes an admission counted on a queue the clean-up has marked
  bool backOff();
  bool tryMarkCleanup(double idleSecs);
  bool needWorker() const;
  Any Id() const;
  std::vector<TaskRecPtr> TakeAll();

  std::string IDText() const;
  Duration GetBusyDuration() const;
  bool IsAbnormal() const;
  std::string StatusString() const;
  std::string SimpleStatus() const;
  std::string String() const;
  bool HasLastPushFail() const;

 private:
  void Trace(std::string line);
  int64_t Now() const { return (*clock_)(); }

  const Clock* clock_;
  mutable std::mutex mu_;
  Any id_;
  std::deque<TaskRecPtr> data_;
  TaskRecPtr lastPush_, lastPushFail_;
  std::deque<std::string> entryInfo_;
};
using ChannelPtr = std::shared_ptr<MultiGroupTaskChannel>;

// One sign registration and one sign group.
struct MultiGroupTaskSignRec {
  Any id;
  Any groupid;
  std::function<void(const AnyList&)> cb;
  std::atomic<int32_t> releaseflag{0};
  // gives the record back; twice is a bug and throws "[BUG]多次归还"
  void Release();
};

class MultiGroupTaskSignGroup {
 public:
  explicit MultiGroupTaskSignGroup(Any gid) : groupid(std::move(gid)) {}
  const Any groupid;
  bool Add(const std::shared_ptr<MultiGroupTaskSignRec>& r);
  void Remove(const Any& id);
  int64_t Count();
  // calls every callback with the record's Args; -1 while another runs
  int64_t Execute(MultiGroupTaskRec& rec);

 private:
  std::mutex mu_;
  std::unordered_map<Any, std::shared_ptr<MultiGroupTaskSignRec>> list_;
  std::atomic<int32_t> dispflag_{0};
  std::atomic<int64_t> lastdispNs_{0};
  std::string lastdispstr_;
};

class MultiGroupTask {
 public:
  MultiGroupTask();
  ~MultiGroupTask();
  MultiGroupTask(const MultiGroupTask&) = delete;
  MultiGroupTask& operator=(const MultiGroupTask&) = delete;

  std::string Id;
  std::atomic<bool> FixedWorker{false};
  // told of tasks found in a queue that the clean-up removed; without it such
  // tasks are posted again to their group
  std::function<void(MultiGroupTask&, MultiGroupTaskRec&, const Error&)> OnFatalCallBack;

  MultiGroupTask& ConfigWorkType(uint8_t t);
  MultiGroupTask& ConfigMinWork(int32_t n);
  MultiGroupTask& ConfigMaxWork(int32_t n);
  MultiGroupTask& ConfigGrowIfTaskPiled(int32_t n);
  MultiGroupTask& ConfigChannelMaxQueueSize(int32_t n);
  MultiGroupTask& ConfigChannelMaxWorkNum(const Any& group, int32_t n);
  // idle time after which an unused group queue is released; 0 or less: never
  MultiGroupTask& ConfigFreeChannelTimeout(double secs);
  // the clock of idle times (Unix nanoseconds), for tests
  MultiGroupTask& ConfigClock(std::function<int64_t()> nowNs);

  uint8_t GetWorkType() const { return workType_.load(); }
  int32_t GetChannelMaxQueueSize() const { return channelMaxQueueSize_.load(); }
  int32_t TaskCnt() const { return taskcnt_.load(); }
  bool IsTerminated() const { return isTerminated_.load() == 1; }
  int32_t WorkerNum() const { return workerNum_.load(); }
  int32_t ChannelSize() const { return channelSize_.load(); }
  int32_t PushFailCnt() const { return pushfailcnt_.load(); }
  int32_t PopCnt() const { return popcnt_.load(); }
  int32_t ChannelPoolNewN() const { return channelPoolNewN_.load(); }
  ChannelPtr GetChannel(const Any& group);

  Error PostTask(const Any& group, TaskRecPtr rec);
  Error PostTaskFunc(const Any& group, std::function<void()> fn);
  template <typename... A>
  Error PostTaskFuncArgs(const Any& group, std::function<void(const AnyList&)> fn, const A&... args) {
    return PostFuncArgsList(group, std::move(fn), AnyList{Any(args)...});
  }
  template <typename... A>
  Error PostTaskArgsEx(const Any& group, std::function<void(const AnyList&)> fn, const A&... args) {
    return PostArgsExList(group, std::move(fn), AnyList{Any(args)...});
  }
  template <typename... A>
  Error PostTaskArgs(const Any& group, std::function<void(MultiGroupTaskRec&)> cb, const A&... args) {
    auto r = std::make_shared<MultiGroupTaskRec>();
    r->Cb = std::move(cb);
    r->Args = AnyList{Any(args)...};
    return PostTask(group, std::move(r));
  }
  Error PostFuncArgsList(const Any& group, std::function<void(const AnyList&)> fn, AnyList args);
  Error PostArgsExList(const Any& group, std::function<void(const AnyList&)> fn, AnyList args);

  void Start();
  void Stop();
  // Stop that waits for its threads no longer than the ceiling; false (and
  // the count of threads still running in left) when some still ran
  bool StopWithin(std::chrono::milliseconds ceiling, int* left = nullptr);
  void Terminate() { isTerminated_.store(1); Wake(true); }

  // signals
  bool SignRegister(const Any& id, const Any& group, std::function<void(const AnyList&)> cb);
  bool SignUnRegister(const Any& id);
  template <typename... A>
  bool SignTrigger(const Any& group, std::function<void(const Any&, int64_t)> done, const A&... args) {
    return SignTriggerList(group, std::move(done), AnyList{Any(args)...});
  }
  bool SignTriggerList(const Any& group, std::function<void(const Any&, int64_t)> done, AnyList args);
  int64_t SignCount();
  int64_t SignGroupCount();
  void CleanUseless();
  void ConfigRemoveFlag(int64_t v) { configRemoveFlag_ = v; }

  bool WaitForFuncDone(const Any& group, Duration timeout, std::function<void()> fn);

  // status
  std::string StatusString();
  std::string StatusSimpleString();
  std::string GroupStatus(const Any& group);
  std::string GroupSimpleStatus(const Any& group);
  std::string Details(bool all) { return DetailsEx2(all, 0, "", ""); }
  std::string DetailsEx(bool all, int64_t n) { return DetailsEx2(all, n, "", ""); }
  std::string DetailsEx2(bool all, int64_t n, const std::string& search, const std::string& exclusive);
  Error CheckAbnormal();
  // runs the idle housekeeping now (normally run by idle threads)
  void DoIdle();

 private:
  ChannelPtr TakeSpare();
  void ReleaseChannel(const ChannelPtr& c);
  std::vector<ChannelPtr> Snapshot();
  void Wake(bool all);
  void WaitWake(uint64_t seq, std::chrono::milliseconds d);
  void DoChannelWork(MultiGroupTaskChannel& q);
  void CheckGrowWork();
  void RequestGrowth(const ChannelPtr& q);
  void DoWorker(bool& retired);  // retired: its count is already taken off
  void SchedulerType1();
  void InnerDoWork(ChannelPtr q);
  void SchedulerType2();
  void Cleanup(double t);
  void DoFatalCb(MultiGroupTaskChannel& q, const Error& e);
  int64_t NowNs() const { return clock_(); }

  std::atomic<int32_t> isTerminated_{0};
  std::atomic<int32_t> workerNum_{0}, taskcnt_{0}, popcnt_{0}, pushfailcnt_{0};
  std::atomic<int32_t> freeChannelFlag_{0}, channelSize_{0}, started_{0}, channelPoolNewN_{0};
  std::atomic<uint8_t> workType_{0};
  std::shared_ptr<MonitorSpeedNTimeRec> monitorPush_;
  std::atomic<int64_t> configRemoveFlag_{1};
  std::atomic<int32_t> configGrow_{5}, configMax_{128}, configMin_{10};
  std::atomic<int32_t> channelMaxQueueSize_{4096};
  std::atomic<double> freeTimeoutSecs_{120.0};
  std::atomic<int64_t> lastFreeNs_{0};
  std::mutex textMu_;
  std::string latestcleanupmsg_, warnmsg_;

  MultiGroupTaskChannel::Clock clock_;
  WaitGroup closeWg_;
  std::shared_mutex mapMu_;
  std::unordered_map<Any, ChannelPtr> channelMap_;
  std::mutex poolMu_;
  std::vector<ChannelPtr> channelPool_;
  std::mutex limitMu_;
  std::unordered_map<Any, int32_t> channelMaxWork_;
  std::mutex readyMu_;
  std::shared_ptr<BlockingQueue<ChannelPtr>> postTaskChan_;
  std::shared_ptr<TaskPool> taskPool_;

  std::mutex wakeMu_;
  std::condition_variable wakeCv_;
  std::atomic<uint64_t> postSeq_{0};

  std::mutex signMu_;
  std::unordered_map<Any, std::shared_ptr<MultiGroupTaskSignRec>> signMap_;
  std::unordered_map<Any, std::shared_ptr<MultiGroupTaskSignGroup>> signGroupMap_;
};

std::shared_ptr<MultiGroupTask> NewMultiGroupTask();
// The process-wide executor (work type 1, 20 to 128 threads, 8192 waiting
// tasks per group), made and started on first use. At exit it is stopped and
// its running tasks are waited for (kDefaultWorkersExitCeiling at most), so
// that none runs on while the process tears down what it uses.
inline constexpr std::chrono::milliseconds kDefaultWorkersExitCeiling{5000};
MultiGroupTask& DefaultWorkers();

}  // namespace utils
