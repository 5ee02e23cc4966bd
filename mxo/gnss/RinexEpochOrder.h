#pragma once
// The epochs a live RINEX writer hands to each of its files, kept in time
// order. A stream cannot be sorted, and a file is written as it goes: an
// epoch before the first one of its file (its current generation) is time
// going back and starts a new file (the next generation of that name). An
// epoch within the span the file holds (not before its first, not after its
// last) has no room in its time order and is no time going back either, as a
// frame come late or a stream played again from a while back: it is left
// out, counted as late; so is one within the span an earlier file of its
// name holds, so that the files of a name never hold an epoch time twice. An
// exact repeat (same time, same content) of an epoch the file holds, as a
// recording played twice gives, is dropped and counted as a repeat. Batch
// tools put their recordings in time order before they write (RtcmTimeOrder).
// The writers join the messages of one time into one epoch (EpochJoin): what
// of that time comes after its epoch went on is late as well.
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gnss/GnssTypes.h"

namespace gnss {

class RinexEpochOrder {
 public:
  enum class Kind { Next, Repeat, Jump, Late };
  struct Step {
    Kind kind = Kind::Next;
    int gen = 0;  // the file of the name the epoch goes to: 0 first, then 1, 2... after each jump
    Time from;    // a jump: the last epoch handed to the file before it
  };
  // The epoch at t of the file name, whose content hashes to hash.
  Step Take(const std::string& name, const Time& t, uint64_t hash);
  int64_t Jumps() const;
  int64_t Repeats() const;
  // epochs left out for coming after an epoch of their time, or a later one
  // within the span their file (or an earlier file of its name) holds, had
  // gone to their file
  int64_t Late() const;
  // one line: where time went back, the repeats and the late epochs left out by file (empty: none)
  std::string Text() const;
  // the epochs remembered for repeats, over all names (the oldest names go first)
  static constexpr size_t kRemembered = 200000;
  // the spans of a name's earlier files kept (the earliest go first)
  static constexpr size_t kHeldSpans = 1024;

 private:
  struct File {
    Time first, last;  // of this generation
    int gen = 0;
    // (ns, content) of the epochs handed to the file in this generation, in time order
    std::vector<std::pair<int64_t, uint64_t>> seen;
    // [first, last] (ns) of the name's earlier generations, apart and in time order
    std::vector<std::pair<int64_t, int64_t>> held;
    std::list<std::string>::iterator used;
  };
  void remember(File& f, const std::string& name, int64_t ns, uint64_t hash);
  // keeps the span of the file's generation that ends
  static void hold(File& f);

  mutable std::mutex mu_;
  std::map<std::string, File> files_;
  std::list<std::string> lru_;  // names, the one handed an epoch last at the front
  size_t remembered_ = 0;
  int64_t jumps_ = 0, repeats_ = 0, late_ = 0;
  std::map<std::string, int64_t> repeatsByFile_, lateByFile_;
};

// hashes of what a repeat repeats
uint64_t HashBytes(uint64_t h, const void* data, size_t n);
inline constexpr uint64_t kHashSeed = 1469598103934665603ULL;

}  // namespace gnss
