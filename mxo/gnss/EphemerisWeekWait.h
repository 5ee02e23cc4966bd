#pragma once
// Dating a recorded stream that comes without a start time. An MSM carries
// only a time of week; the week comes from the stream's first ephemeris, so
// items wait for it. When none comes within maxHeld items, or the input ends
// first, the waiting items and all after them are dated by the clock's week.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "gnss/GnssSVStreamInfo.h"

namespace gnss {

template <class T>
class EphemerisWeekWait {
 public:
  explicit EphemerisWeekWait(size_t maxHeld) : max_(maxHeld) {}

  // a start time given by the user (zero: none); nothing waits then
  void Start(const Time& t) {
    ref_ = t;
    started_ = !t.IsZero();
  }
  bool HaveStart() const { return started_; }
  bool ByStream() const { return streamWeek_; }
  int64_t ClockDated() const { return clock_; }
  size_t Held() const { return held_.size(); }

  // One finished item. date(T&, Time& ref) places it against ref (zero: the
  // clock) and moves ref on; out(T&&) takes the dated items in order.
  template <class D, class O>
  void Push(T item, const GnssSVStreamInfo& info, D&& date, O&& out) {
    if (started_ || streamWeek_ || clock_ > 0) {
      one(std::move(item), clock_ > 0, date, out);
      return;
    }
    held_.push_back(std::move(item));
    const Time eph = info.EphemerisRefTime();
    if (!eph.IsZero()) {
      ref_ = eph;
      streamWeek_ = true;
      release(false, date, out);
    } else if (held_.size() > max_) {
      release(true, date, out);
    }
  }
  // the end of the input: what still waits is dated by the clock
  template <class D, class O>
  void Finish(D&& date, O&& out) {
    release(true, date, out);
  }

 private:
  template <class D, class O>
  void one(T item, bool byClock, D& date, O& out) {
    if (byClock) {
      ref_ = Time();
      ++clock_;
    }
    date(item, ref_);
    out(std::move(item));
  }
  template <class D, class O>
  void release(bool byClock, D& date, O& out) {
    std::vector<T> h;
    h.swap(held_);
    for (auto& e : h) one(std::move(e), byClock, date, out);
  }

  size_t max_;
  Time ref_;
  bool started_ = false;
  bool streamWeek_ = false;
  int64_t clock_ = 0;
  std::vector<T> held_;
};

}  // namespace gnss
