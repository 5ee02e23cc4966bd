#include "utils/Timer.h"

#include "utils/DefaultTimeWheel.h"
#include "utils/Format.h"
#include "utils/MultiGroupTask.h"

namespace utils {

struct Timer::State {
  std::atomic<int32_t> dna{0};
  std::mutex mu;
  std::function<void(const Any&)> on_timer;
  Any tag;
  Time last_exec;
};

Timer::Timer() : object_dna_(NewObjectDNA()), state_(std::make_shared<State>()) {}

Timer::~Timer() { Close(); }

std::shared_ptr<Timer> NewTimer() { return std::make_shared<Timer>(); }

bool Timer::ConfigInterval(Duration interval, int64_t intervaltype) {
  if (interval.ns <= 0) {
    state_->dna.fetch_add(1);
    return true;
  }
  if (interval == interval_ && intervaltype == intervaltype_) return false;
  interval_ = interval;
  intervaltype_ = intervaltype;
  state_->dna.fetch_add(1);
  restartInterval();
  return true;
}

Duration Timer::GetInterval() const { return interval_; }

void Timer::Close() { state_->dna.fetch_add(1); }

Time Timer::LastExecT() const {
  std::lock_guard<std::mutex> lk(state_->mu);
  return state_->last_exec;
}

std::string Timer::TaskStatusInfo() { return DefaultWorkers().GroupSimpleStatus(trig_id_); }

void Timer::restartInterval() {
  int32_t g = state_->dna.load();
  if (trig_id_.IsNone()) trig_id_ = Any(Sprintf("timer_%d", object_dna_));
  {
    std::lock_guard<std::mutex> lk(state_->mu);
    state_->on_timer = OnTimer;
    state_->tag = Tag;
  }
  std::shared_ptr<State> st = state_;
  auto cb = [st, g]() -> bool {
    if (g != st->dna.load()) return false;
    std::function<void(const Any&)> fn;
    Any tag;
    {
      std::lock_guard<std::mutex> lk(st->mu);
      fn = st->on_timer;
      tag = st->tag;
    }
    if (fn) {
      fn(tag);
      std::lock_guard<std::mutex> lk(st->mu);
      st->last_exec = Time::Now();
    }
    return true;
  };
  if (intervaltype_ == 1) {
    AddTaskFxiedInterval(trig_id_, interval_, cb);
  } else {
    Time first = Time::Now().Add(SkipFirstTime ? interval_ : kSecond);
    AddTaskInterval(trig_id_, cb, interval_, first);
  }
}

}  // namespace utils
