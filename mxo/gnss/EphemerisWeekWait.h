#pragma once
// Dating a recorded stream. An MSM carries only a time of week; the week
// comes from the stream's first ephemeris, so items wait for it, also when
// the user gave a start time: the stream's own week wins over it (a start
// time only chooses the 1024-week cycle of a GPS week). When none comes
// within maxSpanMs of the stream's own time (at most maxHeld items), or the
// input ends first, the waiting items and all after them are dated by the
// stream's 1013, else near the start time, else by the clock's week; when
// the stream dates itself after that, the items from then on take its date.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "gnss/GnssSVStreamInfo.h"
#include "utils/TimeUtils.h"

namespace gnss {

template <class T>
class EphemerisWeekWait {
 public:
  EphemerisWeekWait(int64_t maxSpanMs, size_t maxHeld) : maxSpan_(maxSpanMs), max_(maxHeld) {}

  // a start time given by the user (zero: none)
  void Start(const Time& t) {
    ref_ = start_ = t;
    started_ = !t.IsZero();
  }
  // the stream's first ephemeris time where it puts the items in another
  // week than the start time (zero: it does not, or no start was given)
  Time Contradicted() const { return contradicted_; }
  bool HaveStart() const { return started_; }
  bool ByStream() const { return streamWeek_; }
  int64_t ClockDated() const { return clock_; }
  // the stream dated itself only after the items were released: the first
  // item it dated (zero: it did not), the items dated before it (by the
  // clock or the start), whether those lie more than a day from its date,
  // and whether a 1013 (not an ephemeris) gave it
  Time LateFrom() const { return lateFrom_; }
  int64_t DatedBefore() const { return before_; }
  bool LateDiffers() const { return lateDiffers_; }
  bool LateBy1013() const { return lateBy1013_; }
  size_t Held() const { return held_.size(); }
  // no date yet: the items wait
  bool Waiting() const { return !streamWeek_ && !released_; }
  // the time of the last item dated (zero: none yet, or by the clock)
  const Time& Ref() const { return ref_; }
  // another recording joined in time order of week, which a later
  // ephemeris dates at t: the items from the next on are placed near it
  void Redate(const Time& t) { ref_ = t; }

  // One finished item of GPS ms of week towMs. date(T&, Time& ref) places it
  // against ref (zero: the clock) and moves ref on; out(T&&) takes the dated
  // items in order.
  template <class D, class O>
  void Push(T item, int64_t towMs, const GnssSVStreamInfo& info, D&& date, O&& out) {
    if (streamWeek_ || released_) {
      const bool late = !streamWeek_ && dateLate(info);
      one(std::move(item), byClock_, date, out);
      if (late) lateFrom_ = ref_;
      return;
    }
    // the time held, followed across a week's end
    if (!held_.empty()) {
      int64_t d = towMs - lastTow_;
      if (d > kWeekMs / 2) d -= kWeekMs;
      else if (d <= -kWeekMs / 2) d += kWeekMs;
      span_ += d;
    }
    lastTow_ = towMs;
    held_.push_back(std::move(item));
    decide(info, span_ >= maxSpan_ || held_.size() > max_, date, out);
  }
  // the end of the input: what still waits is dated by the stream's 1013,
  // else near the start, else by the clock
  template <class D, class O>
  void Finish(const GnssSVStreamInfo& info, D&& date, O&& out) {
    if (!streamWeek_ && !released_) decide(info, true, date, out);
  }

 private:
  // dates the held items by the stream's ephemerides, else (waited: the
  // bound or the end reached) by its 1013, else the start or the clock
  template <class D, class O>
  void decide(const GnssSVStreamInfo& info, bool waited, D& date, O& out) {
    Time own = info.EphemerisRefTime();
    bool whole = info.EphemerisDateWhole();
    // an ephemeris across a week's turn from its epoch dates only when
    // nothing surer came while the epochs waited
    if (!own.IsZero() && info.EphemerisDateAcross()) {
      if (!waited) return;
      if (!info.ParamTime.IsZero()) own = Time();
    }
    if (own.IsZero() && waited) own = info.ParamTime, whole = true;
    if (own.IsZero()) {
      if (waited) release(!started_, date, out);
      return;
    }
    if (started_) {
      // 10 bits of GPS week: the cycle nearest the start
      if (!whole) own = NearestGpsWeekCycle(own, start_);
      if (std::abs(utils::SecondSub(own, start_)) > WEEK_SECS / 2.0) contradicted_ = own;
    }
    ref_ = own;
    streamWeek_ = true;
    release(false, date, out);
  }
  // after a release: the stream's own date, once it gives one, dates the
  // items from here on (true: it took over now)
  bool dateLate(const GnssSVStreamInfo& info) {
    Time own = info.EphemerisRefTime();
    bool whole = info.EphemerisDateWhole();
    if (info.EphemerisDateAcross() && !info.ParamTime.IsZero()) own = Time();
    const bool by1013 = own.IsZero();
    if (by1013) own = info.ParamTime, whole = true;
    if (own.IsZero()) return false;
    if (started_ && !whole) own = NearestGpsWeekCycle(own, start_);
    const Time was = byClock_ || ref_.IsZero() ? GetNowGPST() : ref_;
    lateDiffers_ = std::abs(utils::SecondSub(own, was)) > 86400.0;
    lateBy1013_ = by1013;
    before_ = dated_;
    ref_ = own;
    byClock_ = false;
    streamWeek_ = true;
    return true;
  }
  template <class D, class O>
  void one(T item, bool byClock, D& date, O& out) {
    if (!streamWeek_) ++dated_;
    if (byClock) {
      ref_ = Time();
      ++clock_;
    }
    date(item, ref_);
    out(std::move(item));
  }
  template <class D, class O>
  void release(bool byClock, D& date, O& out) {
    released_ = true;
    byClock_ = byClock;
    std::vector<T> h;
    h.swap(held_);
    for (auto& e : h) one(std::move(e), byClock, date, out);
  }

  static constexpr int64_t kWeekMs = int64_t(WEEK_SECS) * 1000;
  int64_t maxSpan_;
  size_t max_;
  int64_t span_ = 0, lastTow_ = 0;
  Time ref_, start_, contradicted_;
  bool started_ = false;
  bool released_ = false;
  bool streamWeek_ = false;
  bool byClock_ = false;  // released to the clock: the items after it too, until the stream dates itself
  int64_t clock_ = 0;
  int64_t dated_ = 0, before_ = 0;  // items dated by other than the stream
  Time lateFrom_;
  bool lateDiffers_ = false, lateBy1013_ = false;
  std::vector<T> held_;
};

}  // namespace gnss
