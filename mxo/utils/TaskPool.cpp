/*
 * Runs queued work on detached threads whose number follows the load. In TaskPool a post may add a
 * worker when the queue is long, a waiting worker queues a stop entry on a tick to shrink the
 * pool, and Close sends stop entries and waits. In QueueTask the workers poll a list under a
 * mutex, call the configured callbacks and may leave after a second of idleness. Both claim a
 * place in the worker count before they start a thread, and a wait group holds the owner back
 * until its workers are done.
 */
#include "utils/TaskPool.h"

#include <cstdio>
#include <thread>

#include "utils/DetachedThread.h"
#include "utils/Format.h"
#include "utils/JSONBuilder.h"
#include "utils/UtilsMsgs.h"

namespace utils {
namespace {
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

TaskPool::TaskPool(int64_t capacity)
    : maxCache_(capacity <= 0 ? 1024 : capacity), queue_(size_t(capacity <= 0 ? 1024 : capacity)) {}

TaskPool::~TaskPool() { Close(); }

void TaskPool::RunMinWorkers() {
  for (int32_t i = workN_.load(); i <= WorkMin.load() && !IsTerminated(); ++i) StartWorker();
}

void TaskPool::StartWorker() {
  // claim the place before the thread runs, so that Close waits for it
  if (workN_.fetch_add(1) + 1 > WorkMax.load()) {
    workN_.fetch_sub(1);
    return;
  }
  closeW_.Add(1);
  TaskWorker w;
  w.Owner = this;
  utils::StartDetached([this, w]() mutable {
    detail::GuardRun("TaskPool.worker", [&] { Run(w); });
    workN_.fetch_sub(1);
    // Comes last, because Close may return and the pool may be destroyed as soon as this count
    // reaches zero.
    closeW_.Done();
  });
}

bool TaskPool::PostTaskList(RunableProc proc, AnyList args) {
  if (IsTerminated()) return false;
  // A post adds at most one worker, and not before 20 entries wait. The Push below blocks the
  // caller while the queue is full.
  if (workN_.load() < WorkMax.load() && GetTaskNum() >= 20 && !IsTerminated()) StartWorker();
  Entry e;
  e.proc = std::move(proc);
  e.args = std::move(args);
  e.stop = false;
  queue_.Push(std::move(e));
  TaskPush.fetch_add(1);
  return true;
}

bool TaskPool::TakeTick() {
  int64_t now = SteadyNs(), next = nextTickNs_.load();
  if (now < next) return false;
  // The exchange succeeds for one of the workers that saw the same due tick. The next tick counts
  // from now, so ticks missed under load are not made up.
  return nextTickNs_.compare_exchange_strong(next, now + tickNs_.load());
}

void TaskPool::Run(TaskWorker w) {
  if (DebugMode.load() == 1) w.ThreadID = detail::ThreadId();
  int64_t expect = 0;
  // 0 means not set yet, so the first worker to get here sets the tick and later ones leave it
  // alone.
  nextTickNs_.compare_exchange_strong(expect, SteadyNs() + tickNs_.load());
  for (;;) {
    int64_t wait = nextTickNs_.load() - SteadyNs();
    // Waits at least one millisecond, or an overdue tick would turn the timed pop into a busy
    // loop.
    if (wait < 1000000) wait = 1000000;
    auto e = queue_.PopUntil(std::chrono::steady_clock::now() + std::chrono::nanoseconds(wait));
    if (!e) {
      // one waiting worker takes each tick: retire one worker above the minimum
      // (a stop entry queues behind the backlog; with a full queue this tick is skipped)
      if (TakeTick() && WorkMin.load() < workN_.load() && queue_.TryPush(Entry())) TaskPush.fetch_add(1);
      continue;
    }
    TaskPop.fetch_add(1);
    if (e->stop) return;
    // Once Close has begun, remaining entries are taken off without being run, so the stop entries
    // behind them are reached.
    if (IsTerminated() || !e->proc) continue;
    BusyCnt.fetch_add(1);
    // a failing task is reported and the worker goes on with the next one
    detail::GuardRun("TaskPool.task", [&] { e->proc(w, e->args); });
    BusyCnt.fetch_sub(1);
  }
}

std::string TaskPool::Status() const {
  return Sprintf("work(busy/n/min/max):%d/%d/%d/%d, terminated:%d", BusyCnt.load(), workN_.load(), WorkMin.load(),
                 WorkMax.load(), terminated_.load());
}

void TaskPool::Close() {
  // The exchange lets one caller send the stop entries, and later callers wait for the same end. A
  // task must not call this, because its worker would wait for itself.
  if (terminated_.exchange(1) == 1) {
    closeW_.Wait();
    return;
  }
  int32_t n = workN_.load();
  for (int32_t i = 0; i < n; ++i) {
    queue_.Push(Entry());
    TaskPush.fetch_add(1);
  }
  closeW_.Wait();
}

// ---- QueueTask ----

QueueTask& QueueTask::ConfigTaskCallBackFunc(TaskCb cb) {
  ontaskcb_ = std::move(cb);
  return *this;
}
QueueTask& QueueTask::ConfigWorkCallBackCallBackFunc(WorkTaskCb cb) {
  onWorkTaskCb_ = std::move(cb);
  return *this;
}
QueueTask& QueueTask::ConfigIdleCallBackFunc(IdleCb cb) {
  onIdleCb_ = std::move(cb);
  return *this;
}
QueueTask& QueueTask::ConfigIdleSleepTime(Duration d) {
  // A zero pause would make idle workers spin, so it becomes 100 ms.
  idleSleep_ = d.ns == 0 ? kMillisecond * 100 : d;
  return *this;
}
QueueTask& QueueTask::ConfigIntervalCallBack(Duration d, std::function<void()> cb) {
  ConfigIdleSleepTime(d);
  onIntervalCb_ = std::move(cb);
  return *this;
}
QueueTask& QueueTask::ConfigMaxQueueSize(int64_t n) {
  maxQueueSize_ = n;
  return *this;
}
QueueTask& QueueTask::ConfigWorkNum(int32_t min, int32_t max) {
  minWork_ = min;
  maxWork_ = max;
  return *this;
}
QueueTask& QueueTask::ConfigMaxNum(int32_t max) {
  maxWork_ = max;
  return *this;
}
QueueTask& QueueTask::ConfigGrowIfTaskNum(int32_t n) {
  growIfTaskNum_ = n;
  return *this;
}
void QueueTask::ConfigMonitor(std::shared_ptr<MonitorSpeedNTimeRec> pop, std::shared_ptr<MonitorSpeedNTimeRec> push) {
  monPop_ = std::move(pop);
  monPush_ = std::move(push);
}

QueueTask& QueueTask::Start() {
  isTerminated_ = 0;
  if (!ontaskcb_ && !onIntervalCb_ && !onWorkTaskCb_) std::fprintf(stderr, "%s\n", msgs::kQtNoCallback);
  // Limits of zero or less become 1. With min 4 and max 2 the loop below stops at 2 workers.
  if (minWork_ <= 0) minWork_ = 1;
  if (maxWork_ <= 0) maxWork_ = 1;
  while (workerNum_.load() < minWork_.load() && workerNum_.load() < maxWork_.load()) CheckGrowWork();
  return *this;
}

Error QueueTask::PushList(AnyList args) {
  if (isTerminated_.load() == 1) return NewError(msgs::kQtStopped);
  int64_t n;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (int64_t(data_.size()) >= maxQueueSize_.load()) {
      pushFail_.fetch_add(1);
      return Errorf(msgs::kQtFull, maxQueueSize_.load());
    }
    data_.push_back(std::move(args));
    n = int64_t(data_.size());
  }
  if (monPush_) monPush_->Delta(1);
  // Uses the length seen at the push. With the default threshold of 1, the second waiting list
  // asks for another worker. Before Start maxWork_ is 0 by default, so lists just wait.
  if (growIfTaskNum_.load() > 0 && n > growIfTaskNum_.load() && workerNum_.load() < maxWork_.load()) CheckGrowWork();
  return Error();
}

void QueueTask::CheckGrowWork() {
  if (workerNum_.fetch_add(1) + 1 > maxWork_.load()) {
    workerNum_.fetch_sub(1);
    return;
  }
  wg_.Add(1);
  utils::StartDetached([this] {
    bool retired = false;
    detail::GuardRun("QueueTask.worker", [&] { DoWorker(retired); });
    // A retired worker's place was already given back by LeaveAboveMin; taking it off again would
    // make the count too low.
    if (!retired) workerNum_.fetch_sub(1);
    wg_.Done();
  });
}

void QueueTask::Stop() {
  // Workers test the flag between two items, so the one in hand is finished while lists still
  // queued stay in data_.
  isTerminated_ = 1;
  wg_.Wait();
}

int64_t QueueTask::Count() {
  std::lock_guard<std::mutex> lk(mu_);
  return int64_t(data_.size());
}

std::optional<AnyList> QueueTask::PopTaskArg() {
  std::optional<AnyList> r;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (data_.empty()) return r;
    r = std::move(data_.front());
    data_.pop_front();
  }
  if (monPop_) monPop_->Delta(1);
  return r;
}

int64_t QueueTask::PopTaskArgMaxFunc(int64_t n, const std::function<bool(const AnyList&)>& f) {
  int64_t taken = 0;
  // The list that f refuses is already removed and counted: with n 5 and false on the third, the
  // result is 3.
  while (taken < n) {
    auto a = PopTaskArg();
    if (!a) break;
    ++taken;
    if (!f(*a)) break;
  }
  return taken;
}

void QueueTask::DoWorker(bool& retired) {
  WorkerRec w;
  w.owner = this;
  while (isTerminated_.load() != 1) {
    bool worked = false;
    if (onIntervalCb_) {
      // Nothing is popped in this mode: the callback has to take lists itself, and while some
      // remain it is called again without a pause.
      onIntervalCb_();
      worked = Count() > 0;
    } else if (onWorkTaskCb_ || ontaskcb_) {
      if (auto a = PopTaskArg()) {
        w.idletime = Duration(0);
        if (onWorkTaskCb_) onWorkTaskCb_(w, *a);
        else ontaskcb_(*a);
        worked = true;
      }
    }
    if (worked) continue;
    // Idle time grows by one sleep per empty round. At 100 ms it reads 1.1 s after eleven rounds,
    // the first value above one second.
    if (w.idletime > kSecond && detail::LeaveAboveMin(workerNum_, minWork_.load())) {
      retired = true;
      break;
    }
    if (onIdleCb_) onIdleCb_(w);
    std::this_thread::sleep_for(std::chrono::nanoseconds(idleSleep_.ns));
    w.idletime = w.idletime + idleSleep_;
  }
  // The last idle call shows state 0, so a callback can let go of what it keeps for this worker.
  w.state = 0;
  if (onIdleCb_) onIdleCb_(w);
}

std::string QueueTask::StatusString() {
  std::string s = Sprintf("max_size:%d,remain:%d,worknum:%d/%d", maxQueueSize_.load(), Count(), workerNum_.load(),
                          maxWork_.load());
  if (pushFail_.load() > 0) s += Sprintf(",push_fail:%d", pushFail_.load());
  if (monPop_) s += "pop:" + monPop_->SpeedIO();
  if (monPush_) s += "push:" + monPush_->SpeedIO();
  return s;
}

std::string QueueTask::String() {
  AnyList kv{"max_size", maxQueueSize_.load(), "remain", Count(), "worknum", workerNum_.load()};
  if (pushFail_.load() > 0) {
    kv.push_back("push_fail_cnt");
    kv.push_back(pushFail_.load());
  }
  if (monPop_) {
    kv.push_back("pop");
    kv.push_back(monPop_->SpeedIO());
  }
  if (monPush_) {
    kv.push_back("push");
    kv.push_back(monPush_->SpeedIO());
  }
  return BuildJSONString(kv);
}

std::shared_ptr<QueueTask> NewQueueTask(QueueTask::TaskCb cb) {
  auto q = std::make_shared<QueueTask>();
  q->ConfigTaskCallBackFunc(std::move(cb));
  return q;
}

std::shared_ptr<QueueTask> NewQueueTaskFunc() { return std::make_shared<QueueTask>(); }

}  // namespace utils
