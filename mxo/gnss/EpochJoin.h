#pragma once
// The epochs a live writer is handed, made one per epoch time as the batch
// conversions make them (they group a recording's messages by epoch time and
// set the multiple-message bit themselves: RtcmTimeOrder, gnsvert's epoch
// groups). A stream's multiple-message bit ends an epoch early when it is
// cleared too soon (cleared on every message, each system then closing an
// epoch of its own): an epoch ends at a new epoch time as well as at the bit,
// and a message of the time of the epoch the bit just ended joins that
// epoch. An equal time is never time going back.
#include <chrono>
#include <cstdint>
#include <utility>

namespace gnss {

// Holds the last epoch that ended until an epoch of another time comes or
// the owner lets it go. P owns an epoch (a smart pointer).
template <class P> class EpochJoin {
 public:
  // e ended at ns: it joins the held epoch of its time (join(held, e)),
  // else the held one goes to emit and e is held in its place
  template <class J, class Emit> void Take(P e, int64_t ns, J&& join, Emit&& emit) {
    if (!e) return;
    if (held_ && ns == ns_) {
      join(*held_, *e);
      ++joined_;
      return;
    }
    Flush(emit);
    held_ = std::move(e);
    ns_ = ns;
    since_ = std::chrono::steady_clock::now();
  }
  // the held epoch goes to emit (the end of the input, or a pause)
  template <class Emit> void Flush(Emit&& emit) {
    if (!held_) return;
    P h = std::move(held_);
    held_ = P();
    emit(std::move(h));
  }
  bool Holding() const { return bool(held_); }
  // how long the held epoch has waited for more of its time (zero: none held)
  std::chrono::steady_clock::duration HeldFor() const {
    return held_ ? std::chrono::steady_clock::now() - since_ : std::chrono::steady_clock::duration::zero();
  }
  // epochs that joined one of their time
  int64_t Joined() const { return joined_; }

 private:
  P held_{};
  int64_t ns_ = 0;
  std::chrono::steady_clock::time_point since_{};
  int64_t joined_ = 0;
};

// A held epoch that waited this long for more messages of its time goes on
// while its stream pauses: the messages of one epoch come together, well
// within this.
inline constexpr std::chrono::milliseconds kEpochJoinWait{1000};

}  // namespace gnss
