/*
 * Runs posted tasks in one first-in, first-out queue per group; by default one worker at a time
 * serves a group, so its tasks keep their order while groups run side by side. PostTask finds or
 * makes the queue, pushes and wakes a worker; the worker gets in with tryBeginWork, drains with
 * DoChannelWork and leaves with endWork. Work type 0 uses scanning workers, 1 a scanner that
 * starts a thread per queue, 2 a ready queue feeding a task pool. Idle queues are marked, taken
 * out of the map and reused. closeWg_ counts what Stop must wait for.
 */
#include "utils/MultiGroupTask.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "utils/BytesBuilder.h"
#include "utils/CallStack.h"
#include "utils/DetachedThread.h"
#include "utils/Format.h"
#include "utils/JSONBuilder.h"
#include "utils/PatrolTask.h"
#include "utils/UtilsMsgs.h"
#include "utils/WaitWithTimeout.h"

namespace utils {

// the posting thread's addresses; named only when a status text shows them
struct CapturedStack {
  StackCapture st = StackCapture::Take(2);
};

namespace {
int64_t WallNs() { return Time::Now().UnixNanos(); }
std::string NsString(int64_t ns) { return ns ? DateTimeString2(Time::UnixNano(ns)) : std::string(); }
// Steps by the length that a UTF-8 lead byte announces, so a character is not split. For a
// one-byte letter followed by a two-byte one, n = 2 keeps 3 bytes. A stray continuation byte
// counts as one character, and the final min covers a sequence cut off at the end of the text.
std::string CutRunes(const std::string& s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    unsigned char c = (unsigned char)s[i];
    i += c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    ++count;
  }
  return s.substr(0, std::min(i, s.size()));
}
}  // namespace

// ---- task record ----

std::string MultiGroupTaskRec::CallStack() const {
  if (!stack) return {};
  return "[" + postTime + "]" + stack->st.Text();
}

// Close runs only after Cb has returned and GuardRun reported success, so Cb never destroys itself
// while running, and a failed task keeps its arguments and stack. A record without Cb counts as
// done.
bool MultiGroupTaskRec::CallBack() {
  if (!Cb) return true;
  bool ok = detail::GuardRun("MultiGroupTask.task", [this] { Cb(*this); });
  if (ok) Close();
  return ok;
}

// The queue's lastPush_ can hold the record long after it ran, so the arguments, callback and
// stack are dropped here and not with the record.
void MultiGroupTaskRec::Close() {
  stack.reset();
  postTime.clear();
  groupID = Any();
  Args.clear();
  Cb = nullptr;
  err = Error();
}

// ---- group queue ----

MultiGroupTaskChannel::MultiGroupTaskChannel(int32_t maxQueueSize, const Clock* clock)
    : max_queue_size(maxQueueSize), clock_(clock) {}

// Prepares a new or reused queue for a group and clears the clean-up mark. It must run before the
// queue enters the map, because from then on other threads can push to it.
void MultiGroupTaskChannel::reset(const Any& groupId) {
  std::lock_guard<std::mutex> lk(mu_);
  state = 0;
  // the count is left as it is: it is 0 when the queue was released, and a
  // worker of an old snapshot that counted itself meanwhile still holds it
  // (set to 0, its end would go below 0 and a second worker could run the
  // new group beside it)
  work_max_cnt = 1;
  push_cnt = 0;
  queue_size = 0;
  push_err_n = 0;
  id_ = groupId;
  // Idle time starts now; with the old value, a reused queue could look long idle and be removed
  // before its first task.
  last_activity = Now();
}

// On kOk the queue shares the record and a worker may already be running it before the caller
// continues. On any other result the record is not queued, and the caller decides whether to try
// again.
MultiGroupTaskChannel::PushResult MultiGroupTaskChannel::Push(const TaskRecPtr& r, const Any& groupId, Error& err) {
  std::lock_guard<std::mutex> lk(mu_);
  if (!(id_ == groupId)) return PushResult::kOtherGroup;  // reused for another group meanwhile
  if (state.load() != 0) {
    push_err_n.fetch_add(1);
    err = Errorf(msgs::kQueueMarked, id_);
    return PushResult::kMarked;
  }
  int32_t n = queue_size.fetch_add(1) + 1;
  // the clean-up marks before it looks at queue_size; looking at the mark
  // after counting closes the window in which a task could land in a queue
  // that is being removed
  if (state.load() != 0) {
    queue_size.fetch_sub(1);
    err = Errorf(msgs::kQueueMarked, id_);
    return PushResult::kMarked;
  }
  // The new task is already in n. With a limit of 2, the third push sees 3, puts the count back to
  // 2 and is refused; the record stays in lastPushFail_ for the status text.
  if (n > max_queue_size) {
    queue_size.fetch_sub(1);
    push_err_n.fetch_add(1);
    lastPushFail_ = r;
    err = Errorf(msgs::kQueueOverflow, id_, max_queue_size);
    return PushResult::kFull;
  }
  push_cnt.fetch_add(1);
  data_.push_back(r);
  last_push_T = Now();
  lastPush_ = r;
  return PushResult::kOk;
}

// A popped task no longer counts in queue_size. While it runs, only task_current_work_cnt shows
// that the queue is in use, which is why the clean-up looks at both.
TaskRecPtr MultiGroupTaskChannel::Pop() {
  std::lock_guard<std::mutex> lk(mu_);
  if (data_.empty()) return nullptr;
  TaskRecPtr r = std::move(data_.front());
  data_.pop_front();
  queue_size.fetch_sub(1);
  last_pop_T = Now();
  return r;
}

std::vector<TaskRecPtr> MultiGroupTaskChannel::TakeAll() {
  std::vector<TaskRecPtr> out;
  while (auto r = Pop()) out.push_back(std::move(r));
  return out;
}

void MultiGroupTaskChannel::Trace(std::string line) {
  std::lock_guard<std::mutex> lk(mu_);
  entryInfo_.push_back(std::move(line));
  while (entryInfo_.size() > 20) entryInfo_.pop_front();
}

// Asks for the right to drain the queue. Every true must be matched by one endWork, or the group
// stays blocked once its limit is reached; a false leaves the count as it was.
bool MultiGroupTaskChannel::tryBeginWork() {
  if (queue_size.load() == 0) return false;
  const bool dbg = DebugMode.load() == 1;
  // A limit of 0 admits any number of workers, so tasks of the group may then run at the same time
  // and finish out of order.
  if (work_max_cnt.load() == 0) {
    int32_t n = task_current_work_cnt.fetch_add(1) + 1;
    if (state.load() != 0) return backOff();
    if (dbg) Trace(Sprintf("+[%d]tryBeginWork :%d (%d)", detail::ThreadId(), n, task_current_work_cnt.load()));
    return true;
  }
  if (task_current_work_cnt.load() >= work_max_cnt.load()) return false;
  int32_t n = task_current_work_cnt.fetch_add(1) + 1;
  // the clean-up marks before it looks at the count: a worker that counts
  // itself after that look sees the mark and leaves the queue alone
  if (state.load() != 0) return backOff();
  // The earlier look is only a cheap filter; the value from fetch_add decides. If two threads both
  // see 0 with a limit of 1, they get 1 and 2, and the second takes its count back.
  if (n <= work_max_cnt.load()) {
    if (dbg) Trace(Sprintf("+[%d]tryBeginWork :%d (%d)", detail::ThreadId(), n, task_current_work_cnt.load()));
    return true;
  }
  task_current_work_cnt.fetch_sub(1);
  if (dbg) Trace(Sprintf("-[%d]tryBeginWork fail :%d (%d)", detail::ThreadId(), n, task_current_work_cnt.load()));
  return false;
}

bool MultiGroupTaskChannel::backOff() {
  task_current_work_cnt.fetch_sub(1);
  return false;
}

bool MultiGroupTaskChannel::endWork() {
  int32_t c0 = task_current_work_cnt.load();
  int32_t c1 = task_current_work_cnt.fetch_sub(1) - 1;
  const bool dbg = DebugMode.load() == 1;
  if (dbg) Trace(Sprintf("-[%d]endWork : %d -> %d (%d)", detail::ThreadId(), c0, c1, task_current_work_cnt.load()));
  // The last worker out starts the idle time that tryMarkCleanup measures.
  if (c1 == 0) last_activity = Now();
  // Below zero means an endWork without an admission. It is only reported on stderr, and the
  // worker goes on.
  if (c1 < 0) {
    std::string msg;
    if (dbg) {
      std::string lines;
      {
        // The lock is confined to this block because Id(), called for the message below, locks the
        // same mutex.
        std::lock_guard<std::mutex> lk(mu_);
        for (auto& l : entryInfo_) lines += l + "\r\n";
      }
      msg = Sprintf("[BUG][%v]endWork cnt err:%d, (%d), debuginfo \n %s\r\n", Id(), c1, task_current_work_cnt.load(),
                    lines);
    } else {
      msg = Sprintf("[BUG][%v]endWork cnt err:%d, (%d)\r\n", Id(), c1, task_current_work_cnt.load());
    }
    std::fputs(msg.c_str(), stderr);
  }
  return true;
}

// Success leaves state at 1, which makes Push and tryBeginWork refuse until reset. The caller then
// has to take the queue out of the map, since posts to the group keep retrying while it is there.
// With idleSecs 60, an empty, unused queue last active 61 seconds ago is marked, while one at
// exactly 60 is not.
bool MultiGroupTaskChannel::tryMarkCleanup(double idleSecs) {
  if (queue_size.load() > 0) return false;
  if (task_current_work_cnt.load() > 0) return false;
  int64_t la = last_activity.load();
  if (la == 0) return false;
  if (double(Now() - la) / 1e9 <= idleSecs) return false;
  int32_t expect = 0;
  // Only one thread can move state from 0 to 1, so a queue has one remover.
  if (!state.compare_exchange_strong(expect, 1)) return false;
  // a worker admitted between the first checks and the mark may have popped
  // the last task already: it counts itself before it pops, so looking at
  // the count after the size sees it, and the queue must stay while it runs
  // (a new queue of the group would run the next task beside it)
  if (queue_size.load() > 0 || task_current_work_cnt.load() > 0) {
    state.store(0);
    return false;
  }
  return true;
}

bool MultiGroupTaskChannel::needWorker() const {
  return task_current_work_cnt.load() < work_max_cnt.load() && queue_size.load() != 0;
}

// Returns a copy, because reset can give the queue to another group at any time after the lock is
// released.
Any MultiGroupTaskChannel::Id() const {
  std::lock_guard<std::mutex> lk(mu_);
  return id_;
}

bool MultiGroupTaskChannel::HasLastPushFail() const {
  std::lock_guard<std::mutex> lk(mu_);
  return lastPushFail_ != nullptr;
}

std::string MultiGroupTaskChannel::IDText() const {
  Any id = Id();
  switch (id.kind()) {
    case Any::kNone: return "NIL";
    case Any::kF32:
    case Any::kF64:
    case Any::kI8:
    case Any::kI32:
    case Any::kI64:
    case Any::kU8:
    case Any::kU32: return id.Text();
    case Any::kText: return CutRunes(*id.Get<std::string>(), 64);
    default: {
      // For an object, typeid of the dereferenced pointer gives the dynamic type if the class is
      // polymorphic, so ids of different classes can be told apart.
      std::string tn = id.kind() == Any::kObject && id.Obj() ? DemangledTypeName(typeid(*id.Obj())) : KindName(id.kind());
      return CutRunes(tn + ":" + id.Text(), 64);
    }
  }
}

// Measured from the moment the worker took the queue, not from the start of the current task. A
// drain of many short tasks therefore also grows past the 10 seconds of IsAbnormal.
Duration MultiGroupTaskChannel::GetBusyDuration() const {
  if (task_current_busy_cnt.load() == 0) return Duration(0);
  return Duration(Now() - last_exec_start_T.load());
}

bool MultiGroupTaskChannel::IsAbnormal() const { return GetBusyDuration().Seconds() > 10; }

std::string MultiGroupTaskChannel::StatusString() const {
  BytesBuilder b;
  b.Appendf("id: %s\n", IDText());
  if (last_thread_id.load() != 0) b.Appendf("lastgoid:%d\n", last_thread_id.load());
  b.Appendf("last_exec_start_t:%s (%d ms)\n", NsString(last_exec_start_T.load()), GetBusyDuration().Milliseconds());
  b.Appendf("last_activity:%s\n", NsString(last_activity.load()));
  b.Appendf("work: %d/%d(max)\n", task_current_work_cnt.load(), work_max_cnt.load());
  b.Appendf("task: %d (remain), %d(push fail)\n", queue_size.load(), push_err_n.load());
  TaskRecPtr fail, last;
  {
    // Only the pointers are copied under the lock; building the stack texts can take long and
    // would hold up Push and Pop.
    std::lock_guard<std::mutex> lk(mu_);
    fail = lastPushFail_;
    last = lastPush_;
  }
  if (fail) b.Appendf("last_push_fail_callstack:%s\n", fail->CallStack());
  if (last) {
    std::string cs = last->CallStack();
    if (!cs.empty()) b.Appendf("last_push_callstack:%s\n", cs);
  }
  return b.String();
}

std::string MultiGroupTaskChannel::SimpleStatus() const {
  return Sprintf("work: %d/%d(max), task(remain/fail/total):%d/%d/%d, goid:%d(%d ms)", task_current_work_cnt.load(),
                 work_max_cnt.load(), queue_size.load(), push_err_n.load(), push_cnt.load(), last_thread_id.load(),
                 GetBusyDuration().Milliseconds());
}

std::string MultiGroupTaskChannel::String() const {
  JSONBuilder b;
  b.ObjectBegin();
  std::string id = CutRunes(Id().Text(), 32);
  if (!id.empty()) b.Add("id", id).Spliter();
  b.AddValues({"current-work-n", task_current_work_cnt.load(), "max-allow-work-n", work_max_cnt.load(), "remain",
               queue_size.load(), "push-err-n", push_err_n.load()});
  b.ObjectEnd();
  return b.String();
}

// ---- signs ----

void MultiGroupTaskSignRec::Release() {
  int32_t expect = 1;
  // SignRegister sets the flag to 1; the exchange lets one caller take it to 0, and a second
  // Release throws.
  if (!releaseflag.compare_exchange_strong(expect, 0)) throw std::logic_error(msgs::kReleasedTwice);
}

bool MultiGroupTaskSignGroup::Add(const std::shared_ptr<MultiGroupTaskSignRec>& r) {
  std::lock_guard<std::mutex> lk(mu_);
  return list_.emplace(r->id, r).second;
}

void MultiGroupTaskSignGroup::Remove(const Any& id) {
  std::lock_guard<std::mutex> lk(mu_);
  list_.erase(id);
}

int64_t MultiGroupTaskSignGroup::Count() {
  std::lock_guard<std::mutex> lk(mu_);
  return int64_t(list_.size());
}

// Calls the sign callbacks of the group with the task's arguments and returns how many signs it
// went through, counting those with an empty callback. One dispatch runs at a time: a second one,
// possible when the group admits several workers, does not wait but returns -1. If the running one
// began more than 10 seconds ago, its progress text goes to stderr.
int64_t MultiGroupTaskSignGroup::Execute(MultiGroupTaskRec& rec) {
  int32_t expect = 0;
  if (!dispflag_.compare_exchange_strong(expect, 1)) {
    int64_t last = lastdispNs_.load();
    if (last && double(WallNs() - last) / 1e9 > 10) {
      std::string msg;
      {
        std::lock_guard<std::mutex> lk(mu_);
        msg = Sprintf(msgs::kSignBlocked, NowString(), groupid, lastdispstr_);
      }
      std::fputs(msg.c_str(), stderr);
    }
    return -1;
  }
  // Resets the flag on every way out; if a callback threw and the flag stayed at 1, later
  // dispatches would all return -1.
  struct Clear {
    std::atomic<int32_t>& f;
    ~Clear() { f.store(0); }
  } clear{dispflag_};
  lastdispNs_ = WallNs();
  std::vector<std::pair<Any, std::function<void(const AnyList&)>>> calls;
  {
    std::lock_guard<std::mutex> lk(mu_);
    lastdispstr_ = Sprintf("[%s] goid:%d, groupid:%v\r\n", NowString(), detail::ThreadId(), groupid);
    // The callbacks are copied so that they run without mu_ and may themselves register or remove
    // signs. A sign removed after this copy is still called in this round.
    for (auto& [k, r] : list_) calls.emplace_back(k, r->cb);
  }
  int64_t n = 0;
  for (auto& [k, cb] : calls) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      lastdispstr_ += Sprintf("  ->[%s]key:%v\r\n", NowString(), k);
    }
    if (cb) cb(rec.Args);
    ++n;
  }
  return n;
}

// ---- executor ----

namespace {
// the executor whose tasks the thread is running
thread_local const MultiGroupTask* tRunningTasksOf = nullptr;
}  // namespace

MultiGroupTask::MultiGroupTask() : monitorPush_(NewMonitorSpeedNTimeRec()), clock_(WallNs) {}

MultiGroupTask::~MultiGroupTask() { Stop(); }

// Threads of the old type must end before the type changes. After a change the executor is stopped
// and refuses posts until Start is called; setting the present type does nothing.
MultiGroupTask& MultiGroupTask::ConfigWorkType(uint8_t t) {
  if (t == workType_.load()) return *this;
  Stop();
  workType_ = t;
  return *this;
}
MultiGroupTask& MultiGroupTask::ConfigMinWork(int32_t n) { configMin_ = n; return *this; }
MultiGroupTask& MultiGroupTask::ConfigMaxWork(int32_t n) { configMax_ = n; return *this; }
MultiGroupTask& MultiGroupTask::ConfigGrowIfTaskPiled(int32_t n) { configGrow_ = n; return *this; }
MultiGroupTask& MultiGroupTask::ConfigChannelMaxQueueSize(int32_t n) { channelMaxQueueSize_ = n; return *this; }
MultiGroupTask& MultiGroupTask::ConfigFreeChannelTimeout(double secs) { freeTimeoutSecs_ = secs; return *this; }
// Queues are made with the address of clock_, not a copy, so a new clock also reaches existing
// ones. An empty function brings back the wall clock.
MultiGroupTask& MultiGroupTask::ConfigClock(std::function<int64_t()> nowNs) {
  clock_ = nowNs ? std::move(nowNs) : MultiGroupTaskChannel::Clock(WallNs);
  return *this;
}

MultiGroupTask& MultiGroupTask::ConfigChannelMaxWorkNum(const Any& group, int32_t n) {
  {
    std::lock_guard<std::mutex> lk(limitMu_);
    // Kept for queues made later, since the group's queue may not exist yet or may be removed and
    // made anew. A negative n becomes 1, and 0 lifts the limit.
    channelMaxWork_[group] = n;
  }
  if (auto q = GetChannel(group)) q->work_max_cnt = n < 0 ? 1 : n;
  return *this;
}

ChannelPtr MultiGroupTask::GetChannel(const Any& group) {
  std::shared_lock<std::shared_mutex> lk(mapMu_);
  auto it = channelMap_.find(group);
  return it == channelMap_.end() ? nullptr : it->second;
}

// A spare still carries the mark and id of its former group, so the caller must reset it before
// use. Until then the mark turns away threads that hold an old pointer to it.
ChannelPtr MultiGroupTask::TakeSpare() {
  {
    std::lock_guard<std::mutex> lk(poolMu_);
    if (!channelPool_.empty()) {
      ChannelPtr c = std::move(channelPool_.back());
      channelPool_.pop_back();
      return c;
    }
  }
  channelPoolNewN_.fetch_add(1);
  return std::make_shared<MultiGroupTaskChannel>(channelMaxQueueSize_.load(), &clock_);
}

void MultiGroupTask::ReleaseChannel(const ChannelPtr& c) {
  // a worker of an old snapshot may count itself for a moment: it sees the
  // mark and backs off, so only a task left in the queue is a fault here
  if (c->queue_size.load() != 0) {
    std::string m = Sprintf("[BUG][%s]releaseChannel[%s] err: task_current_work_cnt(%d), task-size:%d", NowString(),
                            c->IDText(), c->task_current_work_cnt.load(), c->queue_size.load());
    std::fputs(m.c_str(), stderr);
  }
  std::lock_guard<std::mutex> lk(poolMu_);
  // a spare made under an older queue limit is not kept
  if (c->max_queue_size == channelMaxQueueSize_.load()) channelPool_.push_back(c);
}

// Shared pointers are copied so that scans run without mapMu_. A queue may be removed while a
// caller walks the copy; tryBeginWork then refuses because of the mark.
std::vector<ChannelPtr> MultiGroupTask::Snapshot() {
  std::shared_lock<std::shared_mutex> lk(mapMu_);
  std::vector<ChannelPtr> v;
  v.reserve(channelMap_.size());
  for (auto& [k, c] : channelMap_) v.push_back(c);
  return v;
}

void MultiGroupTask::Wake(bool all) {
  // Raised before the notify: a waiter that read the number before its scan sees the change in
  // WaitWake and does not sleep through the post.
  postSeq_.fetch_add(1);
  if (all) wakeCv_.notify_all();
  else wakeCv_.notify_one();
}

void MultiGroupTask::WaitWake(uint64_t seq, std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lk(wakeMu_);
  // The time limit is needed: Wake notifies without wakeMu_, so a notify can fall between the
  // check and the sleep, and the limit then bounds the delay.
  wakeCv_.wait_for(lk, d, [&] { return postSeq_.load() != seq || isTerminated_.load() == 1; });
}

// Queues the record for its group, making the queue if there is none, and returns an empty Error
// on success. A full queue is reported at once, while a marked or reused one leads to another
// round, with a yield in between so that the clean-up can finish. The record must not be null, and
// once queued it belongs to the worker.
Error MultiGroupTask::PostTask(const Any& group, TaskRecPtr rec) {
  if (isTerminated_.load() == 1) return NewError(msgs::kStoppedPush);
  if (DebugMode.load() == 1) {
    rec->postTime = NowString();
    rec->stack = std::make_shared<CapturedStack>();
  }
  // Set before the push, because a signal task looks up its group by it as soon as a worker runs
  // it.
  rec->groupID = group;
  const uint8_t wt = workType_.load();
  std::shared_ptr<BlockingQueue<ChannelPtr>> ready;
  if (wt == 2) {
    std::lock_guard<std::mutex> lk(readyMu_);
    ready = postTaskChan_;
    if (started_.load() == 0 || !ready) return NewError(msgs::kStoppedPush);
  }
  // a queue that the clean-up is removing refuses; such a post goes to the
  // group's next queue instead of being lost
  for (int attempt = 0;; ++attempt) {
    ChannelPtr q;
    {
      std::shared_lock<std::shared_mutex> lk(mapMu_);
      auto it = channelMap_.find(group);
      if (it != channelMap_.end()) q = it->second;
    }
    if (!q) {
      // The spare is prepared before the map lock is taken, which keeps the exclusive section
      // short. If two threads post the first task of a group, emplace keeps one queue and both
      // push into it; the loser's spare goes back to the pool.
      ChannelPtr spare = TakeSpare();
      spare->reset(group);
      {
        std::lock_guard<std::mutex> lk(limitMu_);
        auto it = channelMaxWork_.find(group);
        if (it != channelMaxWork_.end()) spare->work_max_cnt = it->second < 0 ? 1 : it->second;
      }
      std::unique_lock<std::shared_mutex> lk(mapMu_);
      auto [it, inserted] = channelMap_.emplace(group, spare);
      q = it->second;
      lk.unlock();
      if (inserted) channelSize_.fetch_add(1);
      else {
        spare->reset(Any());
        ReleaseChannel(spare);
      }
    }
    monitorPush_->Delta(1);
    // Counted before the push, because a worker may pop the task and subtract it before Push even
    // returns; counting afterwards could take the number below zero.
    taskcnt_.fetch_add(1);
    Error err;
    auto res = q->Push(rec, group, err);
    if (res == MultiGroupTaskChannel::PushResult::kOk) {
      if (wt == 0) {
        // With a threshold of 5, the sixth task waiting over all groups asks for another worker; 0
        // or less turns growth off.
        if (!FixedWorker.load() && configGrow_.load() > 0 && taskcnt_.load() > configGrow_.load()) RequestGrowth(q);
        Wake(false);
      } else if (wt == 1) {
        Wake(true);
      } else {
        ready->Push(q);
      }
      return Error();
    }
    taskcnt_.fetch_sub(1);
    if (res == MultiGroupTaskChannel::PushResult::kFull) {
      pushfailcnt_.fetch_add(1);
      return err;
    }
    // Meeting a queue that now serves another group leaves no trace in the counters, whereas a
    // marked queue counts as a failed push, even if the next round succeeds.
    if (res == MultiGroupTaskChannel::PushResult::kOtherGroup) monitorPush_->Delta(-1);
    else pushfailcnt_.fetch_add(1);
    if (attempt > 100000) return err ? err : Errorf(msgs::kQueueMarked, group);
    std::this_thread::yield();
  }
}

Error MultiGroupTask::PostTaskFunc(const Any& group, std::function<void()> fn) {
  auto r = std::make_shared<MultiGroupTaskRec>();
  r->paramFunc = std::move(fn);
  r->Cb = [](MultiGroupTaskRec& rec) {
    if (rec.paramFunc) rec.paramFunc();
  };
  return PostTask(group, std::move(r));
}

Error MultiGroupTask::PostFuncArgsList(const Any& group, std::function<void(const AnyList&)> fn, AnyList args) {
  auto r = std::make_shared<MultiGroupTaskRec>();
  r->paramFuncArgs = std::move(fn);
  r->Args = std::move(args);
  r->Cb = [](MultiGroupTaskRec& rec) {
    if (rec.paramFuncArgs) rec.paramFuncArgs(rec.Args);
  };
  return PostTask(group, std::move(r));
}

Error MultiGroupTask::PostArgsExList(const Any& group, std::function<void(const AnyList&)> fn, AnyList args) {
  auto r = std::make_shared<MultiGroupTaskRec>();
  r->Args = std::move(args);
  r->Cb = [fn = std::move(fn)](MultiGroupTaskRec& rec) {
    // Thrown when the task runs, not when it is posted, so an empty function shows up as a failed
    // task; the other two post functions treat it as nothing to do.
    if (!fn) throw std::bad_function_call();
    fn(rec.Args);
  };
  return PostTask(group, std::move(r));
}

// Runs tasks until the queue is empty, including those posted meanwhile. The caller must hold an
// admission from tryBeginWork and call endWork afterwards, as this does neither.
void MultiGroupTask::DoChannelWork(MultiGroupTaskChannel& q) {
  q.task_current_busy_cnt.fetch_add(1);
  // The destructor restores both values even if an exception leaves the loop; a busy count left
  // raised would make the queue look stuck forever.
  struct Busy {
    std::atomic<int32_t>& b;
    const MultiGroupTask* was;
    ~Busy() {
      b.fetch_sub(1);
      tRunningTasksOf = was;
    }
  } busy{q.task_current_busy_cnt, tRunningTasksOf};
  tRunningTasksOf = this;
  while (TaskRecPtr r = q.Pop()) {
    taskcnt_.fetch_sub(1);
    popcnt_.fetch_add(1);
    // Tasks left after a stop still run, with err set so that they can tell and cut their work
    // short.
    if (isTerminated_.load() == 1) r->err = NewError(msgs::kWorkStopped);
    r->CallBack();
  }
}

void MultiGroupTask::RequestGrowth(const ChannelPtr& q) {
  // growth is decided a little later on the patrol thread, against the
  // queue's state at that moment; it is counted so that Stop waits for it
  closeWg_.Add(1);
  PatrolTask& p = DefaultPatrolTask();
  p.CheckStart();
  // The queue is held by a shared pointer, and the closeWg_ count keeps this executor alive until
  // the function has run. Both ways of scheduling below therefore have to end in its Done.
  auto fn = [this, q](const Any&) {
    if (q->needWorker()) CheckGrowWork();
    closeWg_.Done();
  };
  if (!p.TryAddTaskOnceA1(fn, Any())) {
    detail::SpawnGuardedThread("MultiGroupTask.grow", [fn] { DefaultPatrolTask().AddTaskOnceA1(fn, Any()); });
  }
}

void MultiGroupTask::CheckGrowWork() {
  // The slot is taken first and checked afterwards, so callers at the same time cannot pass the
  // limit together. With a maximum of 4 and 3 workers, two callers get 4 and 5, and the second
  // gives its slot back.
  if (workerNum_.fetch_add(1) + 1 > configMax_.load()) {
    workerNum_.fetch_sub(1);
    return;
  }
  // Counted before the thread exists; counted inside it, a Stop in between could finish waiting
  // while the thread is about to use the executor.
  closeWg_.Add(1);
  utils::StartDetached([this] {
    bool retired = false;
    detail::GuardRun("MultiGroupTask.worker", [&] { DoWorker(retired); });
    // A worker that retired gave up its slot in LeaveAboveMin, so subtracting here again would
    // count it twice.
    if (!retired) workerNum_.fetch_sub(1);
    closeWg_.Done();
  });
}

// Loop of a type 0 worker: scan the queues, drain the first one that admits it, scan again, and
// sleep only when none did. retired is a reference so that the caller learns how the loop ended.
void MultiGroupTask::DoWorker(bool& retired) {
  const uint64_t tid = detail::ThreadId();
  int idle = 0;
  for (;;) {
    // Must be read before the scan. A post that arrives after its queue was passed changes the
    // number, and WaitWake then returns at once.
    uint64_t seq = postSeq_.load();
    ChannelPtr found;
    for (auto& q : Snapshot()) {
      if (q->tryBeginWork()) {
        found = q;
        break;
      }
    }
    if (found) {
      found->last_exec_start_T = NowNs();
      found->last_thread_id = tid;
      detail::GuardRun("MultiGroupTask.drain", [&] { DoChannelWork(*found); });
      found->endWork();
      idle = 0;
      continue;
    }
    // Checked only when no queue admitted this worker, so a stop lets it first drain the work it
    // can get.
    if (isTerminated_.load() == 1) return;
    ++idle;
    // Waits last up to 100 ms, so without wake-ups this is reached about once a second. A worker
    // above the minimum leaves, and one that stays does the idle clean-up.
    if (idle % 10 == 0) {
      if (!FixedWorker.load() && detail::LeaveAboveMin(workerNum_, configMin_.load())) {
        retired = true;
        return;
      }
      DoIdle();
    }
    WaitWake(seq, std::chrono::milliseconds(100));
  }
}

void MultiGroupTask::SchedulerType1() {
  uint64_t idlePasses = 0;
  while (isTerminated_.load() == 0) {
    uint64_t seq = postSeq_.load();
    bool startedAny = false;
    for (auto& q : Snapshot()) {
      // The admission is taken here, before the thread starts; otherwise the next scan could start
      // a second thread for the same queue.
      if (!q->tryBeginWork()) continue;
      if (workerNum_.fetch_add(1) + 1 < configMax_.load()) {
        closeWg_.Add(1);
        startedAny = true;
        utils::StartDetached([this, q] { InnerDoWork(q); });
      } else {
        // No thread slot is free, so both the slot and the admission go back. Other queues would
        // fare no better, hence the break; a finishing InnerDoWork wakes the scanner.
        workerNum_.fetch_sub(1);
        q->endWork();
        break;
      }
    }
    if (startedAny) {
      std::this_thread::yield();
      continue;
    }
    ++idlePasses;
    if (idlePasses % 10 == 0) DoIdle();
    WaitWake(seq, std::chrono::milliseconds(100));
  }
}

void MultiGroupTask::InnerDoWork(ChannelPtr q) {
  q->last_exec_start_T = NowNs();
  q->last_thread_id = DebugMode.load() == 1 ? detail::ThreadId() : 0;
  detail::GuardRun("MultiGroupTask.group", [&] { DoChannelWork(*q); });
  // Slot and admission are given back before the wake, so the scanner finds both free when it
  // looks. Done must stay last: after it, Stop may return and the executor may be destroyed.
  workerNum_.fetch_sub(1);
  q->endWork();
  // the scanner may be waiting for a free thread slot
  Wake(true);
  closeWg_.Done();
}

void MultiGroupTask::SchedulerType2() {
  std::shared_ptr<BlockingQueue<ChannelPtr>> ready;
  {
    std::lock_guard<std::mutex> lk(readyMu_);
    ready = postTaskChan_;
  }
  auto pool = taskPool_;
  auto nextTick = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    // A wait that runs out at the tick gives no entry and is used for idle clean-up; a null queue
    // is the stop entry pushed by StopWithin.
    auto e = ready->PopUntil(nextTick);
    if (!e) {
      DoIdle();
      nextTick = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      continue;
    }
    ChannelPtr q = *e;
    if (!q) break;
    // There is one entry per post, but a drain takes all tasks of the queue. Entries that find it
    // empty or fully staffed are dropped, and the running drain checks for late tasks itself.
    if (!q->tryBeginWork()) continue;
    pool->PostTask([this, q](TaskWorker& w, const AnyList&) {
      workerNum_.fetch_add(1);
      closeWg_.Add(1);
      q->last_exec_start_T = NowNs();
      q->last_thread_id = w.ThreadID;
      for (;;) {
        detail::GuardRun("MultiGroupTask.drain", [&] { DoChannelWork(*q); });
        q->endWork();
        // a task that arrived after the drain found the queue empty but
        // before it ended its admission has no entry of its own: take it now
        if (q->queue_size.load() > 0 && q->tryBeginWork()) continue;
        break;
      }
      workerNum_.fetch_sub(1);
      closeWg_.Done();
    });
  }
  // the drains handed over before the stop entry still run, so that no queue
  // keeps an admission that nothing will end
  while (pool->GetTaskNum() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  pool->Close();
}

// For type 0, a repeated call only tops up the workers to the minimum. For the other types,
// started_ lets one scheduler run, and a further call just clears the stop flag.
void MultiGroupTask::Start() {
  const uint8_t wt = workType_.load();
  if (wt == 0) {
    DefaultPatrolTask().CheckStart();
    isTerminated_ = 0;
    // The smaller value is the goal because CheckGrowWork refuses to pass the maximum: with a
    // minimum of 8 and a maximum of 4, waiting for 8 would loop forever.
    const int32_t target = std::min(configMin_.load(), configMax_.load());
    while (workerNum_.load() < target) CheckGrowWork();
    return;
  }
  isTerminated_ = 0;
  int32_t expect = 0;
  if (!started_.compare_exchange_strong(expect, 1)) return;
  closeWg_.Add(1);
  if (wt == 1) {
    utils::StartDetached([this] {
      detail::GuardRun("MultiGroupTask.scanner", [this] { SchedulerType1(); });
      // Cleared before Done, so that a Start following a finished Stop is not taken for a second
      // one.
      started_ = 0;
      closeWg_.Done();
    });
    return;
  }
  auto pool = NewTaskPool(channelMaxQueueSize_.load());
  pool->WorkMin = configMin_.load();
  pool->WorkMax = configMax_.load();
  pool->RunMinWorkers();
  {
    std::lock_guard<std::mutex> lk(readyMu_);
    postTaskChan_ = std::make_shared<BlockingQueue<ChannelPtr>>(size_t(std::max(1, channelMaxQueueSize_.load())));
    taskPool_ = pool;
  }
  utils::StartDetached([this] {
    detail::GuardRun("MultiGroupTask.ready", [this] { SchedulerType2(); });
    started_ = 0;
    closeWg_.Done();
  });
}

// Waits without limit, so it must not be called from one of this executor's own tasks: that thread
// is itself counted in closeWg_ and would wait for itself.
void MultiGroupTask::Stop() { (void)StopWithin(std::chrono::milliseconds::max()); }

bool MultiGroupTask::StopWithin(std::chrono::milliseconds ceiling, int* left) {
  isTerminated_ = 1;
  std::shared_ptr<BlockingQueue<ChannelPtr>> ready;
  {
    std::lock_guard<std::mutex> lk(readyMu_);
    ready = postTaskChan_;
  }
  // The type 2 scheduler sleeps in the ready queue, where Wake does not reach it; the null entry
  // ends its loop after the entries ahead of it.
  if (ready && started_.load() == 1) ready->Push(nullptr);
  Wake(true);
  if (ceiling == std::chrono::milliseconds::max()) {
    closeWg_.Wait();
  } else if (!closeWg_.WaitFor(ceiling)) {
    // the threads still running keep using the ready queue and the pool
    if (left) *left = closeWg_.Count();
    // The stop flag stays set, so the threads go on ending and the call can be repeated. left also
    // includes growth requests that have not run yet.
    return false;
  }
  if (left) *left = 0;
  std::lock_guard<std::mutex> lk(readyMu_);
  postTaskChan_.reset();
  taskPool_.reset();
  return true;
}

// Any idle worker or scheduler may call this; the flag lets one in and the others return at once.
// With a timeout of 30, a clean-up at second 100 makes a call at 125 do nothing and one at 131
// clean again. The first call cleans straight away, and a timeout of 0 or less turns cleaning off.
void MultiGroupTask::DoIdle() {
  const double t = freeTimeoutSecs_.load();
  if (t <= 0) return;
  int32_t expect = 0;
  if (!freeChannelFlag_.compare_exchange_strong(expect, 1)) return;
  int64_t last = lastFreeNs_.load();
  if (last == 0 || double(NowNs() - last) / 1e9 > t) {
    Cleanup(t);
    lastFreeNs_ = NowNs();
  }
  freeChannelFlag_ = 0;
}

// The order matters: mark the queue so that it refuses posts, erase it so that a retrying PostTask
// makes a new one, and only then release it for reuse by another group.
void MultiGroupTask::Cleanup(double t) {
  int removed = 0;
  for (auto& q : Snapshot()) {
    if (!q->tryMarkCleanup(t)) continue;
    Any gid = q->Id();
    {
      std::unique_lock<std::shared_mutex> lk(mapMu_);
      auto it = channelMap_.find(gid);
      // Compares the pointer as well as the id, so that a different queue now serving the group is
      // not erased.
      if (it == channelMap_.end() || it->second != q) continue;
      channelMap_.erase(it);
    }
    channelSize_.fetch_sub(1);
    if (q->queue_size.load() > 0) {
      std::string w = Sprintf(msgs::kCleanupLeft, NowString(), gid, q->queue_size.load());
      {
        std::lock_guard<std::mutex> lk(textMu_);
        warnmsg_ = w;
      }
      std::fputs(w.c_str(), stderr);
      DoFatalCb(*q, NewError(w));
    }
    ReleaseChannel(q);
    ++removed;
  }
  if (removed > 0) {
    std::lock_guard<std::mutex> lk(textMu_);
    latestcleanupmsg_ = Sprintf(msgs::kCleanupDone, NowString(), removed);
  }
}

// The queue must be out of the map already; otherwise the repost would meet its own marked queue
// and keep retrying. The task is taken off taskcnt_ here because PostTask counts it again.
void MultiGroupTask::DoFatalCb(MultiGroupTaskChannel& q, const Error& e) {
  for (auto& r : q.TakeAll()) {
    taskcnt_.fetch_sub(1);
    popcnt_.fetch_add(1);
    if (OnFatalCallBack) {
      OnFatalCallBack(*this, *r, e);
    } else {
      // no callback: the task goes to the group's next queue, not lost
      Any gid = r->groupID;
      PostTask(gid, r);
    }
  }
}

// ---- signals ----

bool MultiGroupTask::SignRegister(const Any& id, const Any& group, std::function<void(const AnyList&)> cb) {
  auto rec = std::make_shared<MultiGroupTaskSignRec>();
  rec->releaseflag = 1;
  rec->id = id;
  rec->groupid = group;
  rec->cb = std::move(cb);
  std::shared_ptr<MultiGroupTaskSignGroup> g;
  {
    std::lock_guard<std::mutex> lk(signMu_);
    // An id can be registered once over all groups; a second try returns false and changes
    // nothing.
    if (!signMap_.emplace(id, rec).second) return false;
    auto& slot = signGroupMap_[group];
    if (!slot) slot = std::make_shared<MultiGroupTaskSignGroup>(group);
    g = slot;
  }
  g->Add(rec);
  return true;
}

bool MultiGroupTask::SignUnRegister(const Any& id) {
  std::shared_ptr<MultiGroupTaskSignGroup> g;
  {
    std::lock_guard<std::mutex> lk(signMu_);
    auto it = signMap_.find(id);
    if (it == signMap_.end()) return false;
    Any gid = it->second->groupid;
    signMap_.erase(it);
    auto git = signGroupMap_.find(gid);
    if (git == signGroupMap_.end()) return false;
    g = git->second;
  }
  g->Remove(id);
  // Unless configRemoveFlag_ is set, the last sign takes its group with it; otherwise empty groups
  // wait for CleanUseless.
  if (configRemoveFlag_.load() == 0 && g->Count() == 0) {
    std::lock_guard<std::mutex> lk(signMu_);
    // Looked up again because signMu_ was released; the pointer comparison spares a newer group
    // that has taken the same key.
    auto git = signGroupMap_.find(g->groupid);
    if (git != signGroupMap_.end() && git->second == g) signGroupMap_.erase(git);
  }
  return true;
}

// Runs the group's callbacks as an ordinary task of that group, so they keep their place among its
// other tasks. true means that the group existed at the call, not that the callbacks have run.
// done receives the count from Execute, or -1 if another dispatch was running.
bool MultiGroupTask::SignTriggerList(const Any& group, std::function<void(const Any&, int64_t)> done, AnyList args) {
  {
    std::lock_guard<std::mutex> lk(signMu_);
    if (!signGroupMap_.count(group)) return false;
  }
  auto r = std::make_shared<MultiGroupTaskRec>();
  r->Args = std::move(args);
  r->signDone = std::move(done);
  r->Cb = [this](MultiGroupTaskRec& rec) {
    std::shared_ptr<MultiGroupTaskSignGroup> g;
    {
      std::lock_guard<std::mutex> lk(signMu_);
      auto it = signGroupMap_.find(rec.groupID);
      // The group can vanish while the task waits in the queue; then neither the callbacks nor
      // done are called.
      if (it == signGroupMap_.end()) return;
      g = it->second;
    }
    int64_t n = g->Execute(rec);
    if (rec.signDone) rec.signDone(g->groupid, n);
  };
  PostTask(group, std::move(r));
  return true;
}

int64_t MultiGroupTask::SignCount() {
  std::lock_guard<std::mutex> lk(signMu_);
  return int64_t(signMap_.size());
}

int64_t MultiGroupTask::SignGroupCount() {
  std::lock_guard<std::mutex> lk(signMu_);
  return int64_t(signGroupMap_.size());
}

void MultiGroupTask::CleanUseless() {
  std::vector<std::shared_ptr<MultiGroupTaskSignGroup>> groups;
  {
    std::lock_guard<std::mutex> lk(signMu_);
    for (auto& [k, g] : signGroupMap_) groups.push_back(g);
  }
  for (auto& g : groups) {
    if (g->Count() != 0) continue;
    std::lock_guard<std::mutex> lk(signMu_);
    auto it = signGroupMap_.find(g->groupid);
    if (it != signGroupMap_.end() && it->second == g) signGroupMap_.erase(it);
  }
}

bool MultiGroupTask::WaitForFuncDone(const Any& group, Duration timeout, std::function<void()> fn) {
  // Shared with the task, because after a timeout the caller leaves while the function may still
  // run later; whatever fn refers to must live that long too. Called from a task of the same group
  // with a limit of one worker, this can only time out.
  auto w = std::make_shared<WaitWithTimeout>(1);
  PostTaskFunc(group, [w, fn = std::move(fn)] {
    if (fn) fn();
    w->Done();
  });
  return w->WaitFor(timeout);
}

// ---- status ----

std::string MultiGroupTask::GroupStatus(const Any& group) {
  auto q = GetChannel(group);
  return q ? q->StatusString() : "NULL";
}

std::string MultiGroupTask::GroupSimpleStatus(const Any& group) {
  auto q = GetChannel(group);
  return q ? q->SimpleStatus() : "NULL";
}

// Lists queues as numbered blocks, filtered by parts of the id text; exclusive wins over search.
// Without all, only queues with waiting tasks appear, unless a search text is given. n of 0 or
// less shows every match.
std::string MultiGroupTask::DetailsEx2(bool all, int64_t n, const std::string& search, const std::string& exclusive) {
  struct Row {
    ChannelPtr q;
    std::string idt;
    int32_t size, errn;
    bool fail;
  };
  std::vector<Row> rows;
  for (auto& q : Snapshot()) {
    std::string idt = q->IDText();
    if (!exclusive.empty() && idt.find(exclusive) != std::string::npos) continue;
    if (!search.empty() && idt.find(search) == std::string::npos) continue;
    int32_t size = q->queue_size.load();
    if (!all && size <= 0 && search.empty()) continue;
    // The counters are copied because workers keep changing them; std::sort needs an order that
    // stays the same while it runs.
    rows.push_back(Row{q, idt, size, q->push_err_n.load(), q->HasLastPushFail()});
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    // Waiting tasks come first, then failed pushes: a queue with 1 task stands before an empty one
    // with 50 failures. The id text settles ties.
    if ((a.size > 0) != (b.size > 0)) return a.size > 0;
    if ((a.errn > 0) != (b.errn > 0)) return a.errn > 0;
    if (a.fail != b.fail) return a.fail;
    if (a.size != b.size) return a.size > b.size;
    return a.idt < b.idt;
  });
  BytesBuilder b;
  size_t limit = n <= 0 ? rows.size() : std::min(rows.size(), size_t(n));
  for (size_t i = 0; i < limit; ++i) {
    if (i) b.AppendStr("\r\n");
    b.Appendf("%d\r\n", int64_t(i + 1));
    b.AppendStr(rows[i].q->StatusString());
  }
  return b.String();
}

// Reports the first queue found busy for over 10 seconds, in map order and not by length; an empty
// Error means none was.
Error MultiGroupTask::CheckAbnormal() {
  for (auto& q : Snapshot())
    if (q->IsAbnormal()) return Errorf(msgs::kExecTimeout, q->IDText(), q->GetBusyDuration().Milliseconds());
  return Error();
}

std::string MultiGroupTask::StatusString() {
  BytesBuilder b;
  b.AppendStr(msgs::kStState).AppendStr(isTerminated_.load() != 0 ? msgs::kStStopped : msgs::kStRunning);
  b.Appendf(msgs::kStGroups, channelSize_.load());
  b.Appendf(msgs::kStSigns, SignGroupCount(), SignCount());
  b.Appendf(msgs::kStWorkers, workerNum_.load(), configMin_.load(), configMax_.load(), int(workType_.load()));
  b.Appendf(msgs::kStTasks, taskcnt_.load());
  b.Appendf(msgs::kStCounts, monitorPush_->SpeedIO(), popcnt_.load(), pushfailcnt_.load());
  std::string clean, warn;
  {
    std::lock_guard<std::mutex> lk(textMu_);
    // Copied under textMu_, since a clean-up on another thread may be replacing these texts.
    clean = latestcleanupmsg_;
    warn = warnmsg_;
  }
  b.Appendf("chanelPool:new:%d %s\r\n", channelPoolNewN_.load(), clean);
  if (!warn.empty()) b.AppendStr(warn).AppendStr("\r\n");
  b.AppendStr(msgs::kStPending);
  b.AppendStr(DetailsEx2(false, 10, "", ""));
  return b.String();
}

std::string MultiGroupTask::StatusSimpleString() {
  return Sprintf("group:%d", channelSize_.load()) +
         Sprintf(", workers:%d (%d->%d), type:%d", workerNum_.load(), configMin_.load(), configMax_.load(),
                 int(workType_.load())) +
         Sprintf(", task:%d", taskcnt_.load()) +
         Sprintf(", push:%s, pushfail:%d", monitorPush_->SpeedIO(), pushfailcnt_.load());
}

std::shared_ptr<MultiGroupTask> NewMultiGroupTask() { return std::make_shared<MultiGroupTask>(); }

namespace {

MultiGroupTask* gDefaultWorkers = nullptr;

void JoinDefaultWorkersAtExit() {
  MultiGroupTask* m = gDefaultWorkers;
  if (!m) return;
  // an exit called by one of its tasks cannot wait for itself
  if (tRunningTasksOf == m) {
    m->Terminate();
    return;
  }
  int left = 0;
  // Bounded, so a task that hangs can delay the process exit only up to the ceiling; the threads
  // still running are then reported.
  if (!m->StopWithin(kDefaultWorkersExitCeiling, &left))
    std::fprintf(stderr, "%d task thread(s) of the default executor still ran at exit after %lld ms\n", left,
                 static_cast<long long>(kDefaultWorkersExitCeiling.count()));
}

}  // namespace

MultiGroupTask& DefaultWorkers() {
  static MultiGroupTask* d = [] {
    auto* m = new MultiGroupTask();
    // Changing the work type sets the stop flag, so Start has to come after the configuration.
    m->ConfigMaxWork(128).ConfigMinWork(20).ConfigChannelMaxQueueSize(8192).ConfigWorkType(1);
    m->Start();
    gDefaultWorkers = m;
    // never deleted (a late user at exit still finds it), but its threads end first
    std::atexit(JoinDefaultWorkersAtExit);
    return m;
  }();
  return *d;
}

}  // namespace utils
