/*
 * Runs callbacks at set times on a wheel of 1024 slots, which the thread that calls Start turns
 * one slot per tick. Adding and removing do not touch the slots directly: each builds a Command
 * and hands it to Send, which waits until the loop takes it, and Apply then changes the slots on
 * the loop's thread, so they need no lock. A task is filed under a slot with a count of full turns
 * still to wait. TickStep counts the turns down and passes due tasks to Dispatch, after which a
 * repeating task files itself again. mu_ guards only the command queue and the running and ended
 * flags.
 */
#include "utils/TimeWheel.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "utils/DetachedThread.h"
#include "utils/Format.h"
#include "utils/Panic.h"
#include "utils/Startup.h"

namespace utils {

namespace {
void Stderr(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}
}  // namespace

// A callback that returns false sets breakflag, which ends a repeating task. With the default
// executor this can happen after the next run is already filed; that entry stays in its slot until
// due, when the first check here skips the callback and aftercall does not file it again.
void TWTaskRec::DoTask() {
  if (breakflag.load() == 1) return;
  auto run = [this] {
    if (auto* f = std::get_if<std::function<void()>>(&cb)) {
      if (*f) (*f)();
    } else if (auto* g = std::get_if<std::function<bool()>>(&cb)) {
      if (*g && !(*g)()) breakflag.store(1);
    }
  };
  if (PanicGuardSwitch.load())
    PanicHandler(run);
  else
    run();
}

// The distance is cut down to whole ticks. With idx 1000, a tick of 1 s and next 1100 s ahead, k
// is 1100, so the slot is 2100 % 1024 = 52 and the turns are 1: slot 52 is passed after 76 ticks,
// and the task runs on the second pass, after 1100.
std::pair<int64_t, int64_t> CalcuTWSlot(int64_t idx, int64_t slots, const Time& now, const Time& next, Duration tick) {
  if (now.After(next)) throw std::runtime_error(Sprintf("next_t(%s) must after now time(%s)", next.String(), now.String()));
  int64_t k = next.Sub(now).ns / tick.ns;
  return {(idx + k) % slots, k / slots};
}

// Gives the point on the grid base + k * interval that is at or after now. Base 10:00, interval 1
// h and now 12:30 give k = 2 with half an hour left over, hence 13:00. At 12:00 exactly the result
// is now itself, which insertTask then moves on by one tick; only base equal to now steps a full
// interval here.
Time NextTime(const Time& base, const Time& now, Duration interval) {
  if (base.Equal(now)) return base.Add(interval);
  int64_t d = now.Sub(base).ns;
  int64_t k = d / interval.ns;
  int64_t r = d - k * interval.ns;
  return base.Add(interval * (r > 0 ? k + 1 : k));
}

void WaitForStartOfNextSecond() {
  Time now = Time::Now();
  int64_t d;
  do {
    now = Time::Now();
    d = FixintervalOffsetTime(now, kSecond, 1).Sub(now).ns;
  } while (d <= 0);
  std::this_thread::sleep_for(std::chrono::nanoseconds(d));
}

void Func_ExecTask_ASync(const TWTaskPtr& task) {
  // The lambda holds its own shared pointer, so the record outlives its slot entry while the
  // thread runs.
  utils::StartDetached([task] { task->DoTask(); });
}

TimeWheel::TimeWheel(Duration tick) : rollt_(tick), exec_task_cb_(Func_ExecTask_ASync) {
  Duration res(Startup().timer_resolution_ns);
  // A tick finer than the timer resolution is raised to it, so Tick() may differ from the value
  // passed in.
  if (rollt_ < res) rollt_ = res;
  slots_.reserve(kSlotNum);
  for (int i = 0; i < kSlotNum; ++i) slots_.push_back(std::make_unique<DLinklist<TWTaskPtr>>());
}

// A wheel whose loop is not running must not go through Stop, since no thread would take the
// command and Send would block. EndLoop is called directly instead and answers whatever is still
// queued. Otherwise the destructor waits for the loop to finish, so it must not run on the loop's
// thread.
TimeWheel::~TimeWheel() {
  bool started;
  {
    std::lock_guard<std::mutex> lk(mu_);
    started = running_;
    if (!started) ended_ = true;  // never ran: nothing to stop
  }
  if (!started) {
    EndLoop();
    return;
  }
  Stop();
  WaitFor();
}

std::unique_ptr<TimeWheel> NewTWEx(Duration tick) { return std::make_unique<TimeWheel>(tick); }
std::unique_ptr<TimeWheel> NewTW(Duration tick) { return NewTWEx(tick); }

// True means the loop has taken the command, not that Apply has finished with it. Before Start the
// call blocks until the loop runs or the wheel ends. It must not be called on the loop's thread,
// for instance from a callback run by a synchronous execute function, because that same thread has
// to give the answer.
bool TimeWheel::Send(std::shared_ptr<Command> c) {
  std::future<bool> f = c->taken.get_future();
  {
    std::lock_guard<std::mutex> lk(mu_);
    // An ended wheel takes no command: refuse instead of waiting for ever.
    if (ended_) return false;
    cmds_.push_back(c);
  }
  cv_.notify_all();
  return f.get();
}

uint32_t TimeWheel::AddTaskNextSlot(const Any& id, std::function<void()> cb) {
  // Apply reads a zero due time as "the next slot", so a zero time passed to AddTaskNextTime has
  // the same effect.
  return AddTaskNextTime(id, std::move(cb), Time());
}

uint32_t TimeWheel::AddTaskNextTime(const Any& id, std::function<void()> cb, const Time& t) {
  const uint32_t handle = NextHandle();
  return SendOneShot(handle, id, std::move(cb), t) ? handle : 0;
}

bool TimeWheel::SendOneShot(uint32_t handle, const Any& id, std::function<void()> cb, const Time& due) {
  auto c = std::make_shared<Command>();
  c->code = 0;
  c->handle = handle;
  c->id = id;
  c->cb0 = std::move(cb);
  c->due = due;
  return Send(c);
}

std::shared_ptr<TimeWheel::Command> TimeWheel::RepeatingCommand(int code, uint32_t handle, const Any& id,
                                                                std::function<bool()> cb, Duration interval) {
  auto c = std::make_shared<Command>();
  c->code = code;
  c->handle = handle;
  c->id = id;
  c->cb1 = std::move(cb);
  c->interval = interval;
  return c;
}

bool TimeWheel::RejectBelowRoll(Duration interval) const {
  if (!(interval < rollt_)) return false;
  Stderr(Sprintf("interval must be > roll time[%s]", DurationStr(rollt_)));
  return true;
}

// A first time in the future is used as it is, and a past one is carried forward in steps of
// interval. A zero or Unix-epoch time means one interval from now. An interval equal to the tick
// is accepted.
uint32_t TimeWheel::AddTaskInterval(const Any& id, std::function<bool()> cb, Duration interval, const Time& first) {
  if (RejectBelowRoll(interval)) return 0;
  auto c = RepeatingCommand(1, NextHandle(), id, std::move(cb), interval);
  c->first_time = first;
  return Send(c) ? c->handle : 0;
}

uint32_t TimeWheel::AddTaskAfterInterval(const Any& id, Duration after, Duration interval, std::function<bool()> cb) {
  if (RejectBelowRoll(interval)) return 0;
  auto c = RepeatingCommand(1, NextHandle(), id, std::move(cb), interval);
  c->first_after = after;
  return Send(c) ? c->handle : 0;
}

uint32_t TimeWheel::AddTaskFixedInterval(const Any& id, Duration interval, std::function<bool()> cb) {
  if (interval < kSecond || interval < rollt_) {
    Stderr(Sprintf("interval must be > roll time[%s] and a second", DurationStr(rollt_)));
    return 0;
  }
  auto c = RepeatingCommand(2, NextHandle(), id, std::move(cb), interval);
  return Send(c) ? c->handle : 0;
}

// The date in t may lie in the past: Apply steps on from it in units of 24 h, so 07:30 on an
// earlier day gives the next 07:30 by that count. Later runs are set 24 h after each dispatch.
uint32_t TimeWheel::AddTaskEveryDayTime(const Any& id, std::function<bool()> cb, const Time& t) {
  auto c = RepeatingCommand(1, NextHandle(), id, std::move(cb), kHour * 24);
  c->first_time = t;
  return Send(c) ? c->handle : 0;
}

bool TimeWheel::RemoveByID(const Any& id) {
  auto c = std::make_shared<Command>();
  c->code = 10;
  c->id = id;
  return Send(c);
}

bool TimeWheel::RemoveByHandle(uint32_t handle) {
  auto c = std::make_shared<Command>();
  c->code = 11;
  c->handle = handle;
  return Send(c);
}

// Waits until the slots have been searched, not for a callback already handed to the execute
// function. True does not mean that an entry matched.
bool TimeWheel::RemoveByHandleAndWait(uint32_t handle) {
  auto c = std::make_shared<Command>();
  c->code = 11;
  c->handle = handle;
  c->done = std::make_shared<std::promise<void>>();
  auto f = c->done->get_future();
  if (!Send(c)) return false;
  f.wait();
  return true;
}

void TimeWheel::Stop() {
  auto c = std::make_shared<Command>();
  c->code = -1;
  (void)Send(c);
}

void TimeWheel::WaitFor() {
  std::unique_lock<std::mutex> lk(mu_);
  done_cv_.wait(lk, [&] { return !running_; });
}

void TimeWheel::PlaceInSlot(const TWTaskPtr& rec, int64_t slot, int64_t rev) {
  // insertTask may pass 1024, one past slot 1023, which wraps to 0.
  if (slot >= kSlotNum) slot = 0;
  rec->n = rev;
  rec->info_idx = slot;
  slots_[size_t(slot)]->Append(NewDlinknodeFromPool(rec));
  pending_++;
}

void TimeWheel::insertTask(const TWTaskPtr& rec, const Time& due_in) {
  // Kept outside the guarded block so that the failure handler can print how far the calculation
  // got.
  int64_t slot = 0, rev = 0;
  bool ok = TryCatchPanic(
      [&](const std::string& failure, const std::string&) {
        std::printf("[TimeWheel-insertTask]idx:%lld, nc:%lld, err:%s\n", (long long)slot, (long long)rev,
                    failure.c_str());
        std::fflush(stdout);
      },
      [&] {
        Time now = Time::Now();
        Time due = due_in;
        // A due time that is not in the future is moved to one tick from now; CalcuTWSlot would
        // throw on a past one.
        if (!due.After(now)) {
          Time nt = NextTime(now, now, rollt_);
          Stderr(Sprintf("[时间轮]插入任务时间(%s)比当前时(%s)间更早, 自动往后到下一个时间点触发(%s)\r\n",
                         DateTimeString3(due), DateTimeString3(now), DateTimeString3(nt)));
          due = nt;
        }
        auto [s, r] = CalcuTWSlot(slotIdx_, kSlotNum, now, due, rollt_);
        slot = s;
        rev = r;
        // A wait shorter than a tick gives the current slot with no turns. The loop has already
        // moved onto that slot, so the task goes into the next one rather than risk waiting a
        // whole turn.
        if (slot == slotIdx_ && rev == 0) slot = slot + 1;
        PlaceInSlot(rec, slot, rev);
      });
  (void)ok;
}

void TimeWheel::Apply(Command& c) {
  switch (c.code) {
    case 0: {
      auto rec = std::make_shared<TWTaskRec>();
      rec->handle = c.handle;
      rec->id = c.id;
      rec->cb = c.cb0;
      if (c.due.IsZero())
        PlaceInSlot(rec, (slotIdx_ + 1) % kSlotNum, 0);
      else
        insertTask(rec, c.due);
      break;
    }
    case 1: {
      auto rec = std::make_shared<TWTaskRec>();
      rec->handle = c.handle;
      rec->id = c.id;
      rec->cb = c.cb1;
      Duration interval = c.interval;
      TWTaskRec* raw = rec.get();
      // aftercall is stored in the record itself, so a shared pointer captured there would keep
      // the record alive for ever.
      std::weak_ptr<TWTaskRec> weak = rec;
      rec->aftercall = [this, weak, interval] {
        auto r = weak.lock();
        // The next run is counted from the moment of dispatch, not from the previous due time, so
        // delays add up. With the default executor it does not wait for the callback to end, and a
        // callback slower than its interval can overlap its next run.
        if (r && activeflag_.load() == 1 && r->breakflag.load() == 0) insertTask(r, Time::Now().Add(interval));
      };
      (void)raw;
      Time now = Time::Now();
      if (c.first_time) {
        const Time& first = *c.first_time;
        if (first.IsZero() || TimeIsUnixZero(first))
          insertTask(rec, now.Add(interval));
        else if (first.After(now))
          insertTask(rec, first);
        else
          insertTask(rec, NextTime(first, now, interval));
      } else if (c.first_after) {
        insertTask(rec, now.Add(rollt_).Add(*c.first_after));
      }
      break;
    }
    case 2: {
      auto rec = std::make_shared<TWTaskRec>();
      rec->handle = c.handle;
      rec->id = c.id;
      rec->cb = c.cb1;
      Duration interval = c.interval;
      Duration s = rollt_ >= kSecond ? rollt_ : kSecond;
      std::weak_ptr<TWTaskRec> weak = rec;
      rec->aftercall = [this, weak, interval, s] {
        auto r = weak.lock();
        if (r && activeflag_.load() == 1 && r->breakflag.load() == 0)
          insertTask(r, FixintervalOffsetTime(Time::Now().Add(s), interval, 1));
      };
      insertTask(rec, FixintervalOffsetTime(Time::Now().Add(rollt_), interval, 1));
      break;
    }
    case 10:
      RemoveWhere([&](const TWTaskRec& r) { return r.id == c.id; });
      if (c.done) c.done->set_value();
      break;
    case 11:
      RemoveWhere([&](const TWTaskRec& r) { return r.handle == c.handle; });
      if (c.done) c.done->set_value();
      break;
    default:
      break;
  }
}

// Searches every slot. A repeating task cannot be missed between runs, because dispatch and
// re-filing happen within one step of the same thread.
void TimeWheel::RemoveWhere(const std::function<bool(const TWTaskRec&)>& match) {
  for (auto& slot : slots_) {
    slot->RangeEx(
        [&](int, TWTaskPtr& r, bool& rm) {
          rm = match(*r);
          return true;
        },
        [&](DLinkNode<TWTaskPtr>* node) {
          pending_--;
          DisposeDlinknode(node);
        });
  }
}

void TimeWheel::Dispatch(const TWTaskPtr& rec) {
  if (exec_task_cb_)
    exec_task_cb_(rec);
  else
    utils::StartDetached([rec] { rec->DoTask(); });
  if (rec->aftercall) rec->aftercall();
}

// A task re-filed into the current slot with one turn is met again at the tail of this walk and
// drops to 0, so it runs at the next pass, 1024 ticks on.
void TimeWheel::TickStep() {
  slotIdx_ = uint16_t((slotIdx_ + 1) % kSlotNum);
  auto& slot = *slots_[slotIdx_];
  // Entries appended during the walk (re-insertions into this slot) are met
  // in the same walk.
  using Node = DLinkNode<TWTaskPtr>;
  Node* n = slot.Head()->next;
  while (n != slot.Tail()) {
    TWTaskPtr rec = n->Value;
    if (rec->n > 0) {
      rec->n--;
      n = n->next;
      continue;
    }
    Node* prev = n->pre;  // stays linked: the walk goes on from it
    slot.Remove(n);
    DisposeDlinknode(n);
    pending_--;
    Dispatch(rec);
    // Read only after Dispatch, since aftercall may have appended a node here, and through prev
    // because n has been given up.
    n = prev->next;
  }
}

// Setting ended_ and emptying the queue under one lock leaves no gap: a command is either in left
// and answered false, or refused by Send. running_ is cleared last, so WaitFor returns only once
// those senders have their answer.
void TimeWheel::EndLoop() {
  std::deque<std::shared_ptr<Command>> left;
  {
    std::lock_guard<std::mutex> lk(mu_);
    ended_ = true;
    activeflag_.store(0);
    left.swap(cmds_);
  }
  for (auto& c : left) {
    if (c->done) c->done->set_value();
    c->taken.set_value(false);
  }
  {
    std::lock_guard<std::mutex> lk(mu_);
    running_ = false;
  }
  done_cv_.notify_all();
}

// A wheel runs once: a call while it is running or after it has ended returns at once.
void TimeWheel::Start() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (running_ || ended_) return;
    running_ = true;
  }
  activeflag_.store(1);
  PanicHandler([this] {
    WaitForStartOfNextSecond();
    using clock = std::chrono::steady_clock;
    // Ticks are paced by the steady clock, so setting the system clock does not change their
    // spacing, though due times are worked out from Time::Now().
    const auto period = std::chrono::nanoseconds(rollt_.ns);
    auto next_tick = clock::now() + period;
    for (;;) {
      std::shared_ptr<Command> c;
      bool tick = false;
      {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait_until(lk, next_tick, [&] { return !cmds_.empty(); });
        // Commands go before ticks, one per round, so a long queue delays the wheel.
        if (!cmds_.empty()) {
          c = cmds_.front();
          cmds_.pop_front();
        } else if (clock::now() >= next_tick) {
          tick = true;
        }
      }
      if (c) {
        if (c->code == -1) {
          c->taken.set_value(true);
          // Commands queued behind the stop are not applied; EndLoop answers them false.
          break;
        }
        c->taken.set_value(true);
        PanicHandler([&] { Apply(*c); });
        continue;
      }
      if (tick) {
        // at most one undelivered tick is kept
        next_tick += period;
        // Ticks missed through a delay are dropped, not made up in a burst. With a period of 100
        // ms, a tick due at 1000 and handled at 1350 sets the next to 1450, and the tasks in later
        // slots run correspondingly later.
        auto now = clock::now();
        if (next_tick <= now) next_tick = now + period;
        TickStep();
      }
    }
  });
  EndLoop();
}

}  // namespace utils
