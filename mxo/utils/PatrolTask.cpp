#include "utils/PatrolTask.h"

#include <chrono>
#include <thread>

#include "utils/DetachedThread.h"

namespace utils {

PatrolTask::PatrolTask() : cmds_(std::make_shared<BlockingQueue<Cmd>>(1024)) { lst_.reserve(1024); }

// The default task lives until the process ends; a private one ends its
// thread before it goes away.
PatrolTask::~PatrolTask() {
  if (startFlag_.load() == 0) return;
  Cmd c;
  c.code = kStop;
  cmds_->Push(std::move(c));
  while (startFlag_.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void PatrolTask::CheckStart() {
  int expect = 0;
  if (!startFlag_.compare_exchange_strong(expect, 1)) return;
  utils::StartDetached([this] {
    detail::GuardRun("PatrolTask", [this] { Loop(); });
    startFlag_.store(0);
  });
}

void PatrolTask::AddTaskList(const Any& id, Duration minInterval, PatrolCb cb, AnyList args) {
  Cmd c;
  c.code = 0;
  c.id = id;
  c.interval = minInterval;
  c.cb = std::move(cb);
  c.args = std::move(args);
  cmds_->Push(std::move(c));
}

void PatrolTask::DelTask(const Any& id) {
  Cmd c;
  c.code = 1;
  c.id = id;
  cmds_->Push(std::move(c));
}

void PatrolTask::AddTaskOnceA1(std::function<void(const Any&)> fn, const Any& v) {
  Cmd c;
  c.code = 11;
  c.id = v;
  c.once = std::move(fn);
  cmds_->Push(std::move(c));
}

bool PatrolTask::TryAddTaskOnceA1(std::function<void(const Any&)> fn, const Any& v) {
  Cmd c;
  c.code = 11;
  c.id = v;
  c.once = std::move(fn);
  return cmds_->TryPush(std::move(c));
}

Time PatrolTask::LastDo() const {
  int64_t ns = lastDoNs_.load();
  return ns ? Time::UnixNano(ns) : Time();
}

void PatrolTask::Apply(Cmd& c) {
  switch (c.code) {
    case 0: {
      for (auto& it : lst_) {
        if (it.id == c.id) {
          it.minInterval = c.interval;
          it.cb = std::move(c.cb);
          it.args = std::move(c.args);
          return;
        }
      }
      lst_.push_back(Item{c.id, c.interval, std::move(c.cb), std::move(c.args), Time()});
      return;
    }
    case 1:
      for (size_t i = 0; i < lst_.size(); ++i) {
        if (lst_[i].id == c.id) {
          lst_.erase(lst_.begin() + std::ptrdiff_t(i));
          return;
        }
      }
      return;
    case 11:
      // guarded on its own: a failing one-off function must not stop the
      // checks of everybody else
      if (c.once) detail::GuardRun("PatrolTask.once", [&] { c.once(c.id); });
      return;
    default:
      return;
  }
}

void PatrolTask::Pass() {
  lastDoNs_.store(Time::Now().UnixNanos());
  for (size_t i = 0; i < lst_.size(); ++i) {
    Item& it = lst_[i];
    Time now = Time::Now();
    bool due = it.lastExec.IsZero() || now.Sub(it.lastExec) >= it.minInterval;
    if (!due || !it.cb) continue;
    PatrolCb cb = it.cb;
    Any id = it.id;
    AnyList args = it.args;
    if (detail::GuardRun("PatrolTask.check", [&] { cb(id, args); })) {
      if (i < lst_.size()) lst_[i].lastExec = Time::Now();
    }
  }
}

void PatrolTask::Loop() {
  using clock = std::chrono::steady_clock;
  auto next = clock::now() + std::chrono::milliseconds(100);
  auto cmds = cmds_;
  for (;;) {
    auto c = cmds->PopUntil(next);
    if (c) {
      if (c->code == kStop) return;
      Apply(*c);
      continue;
    }
    Pass();
    next += std::chrono::milliseconds(100);
    auto now = clock::now();
    if (next < now) next = now + std::chrono::milliseconds(100);
  }
}

std::shared_ptr<PatrolTask> NewPatrolTask() { return std::make_shared<PatrolTask>(); }

PatrolTask& DefaultPatrolTask() {
  static PatrolTask* t = new PatrolTask();
  return *t;
}

}  // namespace utils
