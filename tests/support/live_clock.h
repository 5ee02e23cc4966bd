#pragma once
// A recording fed to qrv-2dir as a live stream (a FIFO, a socket) is taken
// as live when its time of week runs within the hold bound of the clock's,
// as it must be: the clock then dates it. A test feeding one must not meet
// the real clock there, once a week, so while the real clock is near its
// recording the program runs on a clock an hour away, in the same GPS week.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

inline constexpr const char* kFaketimeLib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

// How far the clock must stay from a live-fed recording: the hold bound (5
// min) and the run's own length.
inline constexpr int64_t kLiveClockMarginS = 20 * 60;

// The offset, in seconds, to give the program's clock for a recording of GPS
// time of week firstTowS to firstTowS + spanS: 0 when the clock at `unixS`
// is far enough from it.
inline int64_t LiveClockOffset(int64_t unixS, int64_t firstTowS, int64_t spanS) {
  constexpr int64_t kWeekS = 604800, kGpsEpochUnix = 315964800, kLeapS = 18;
  const int64_t now = ((unixS - kGpsEpochUnix + kLeapS) % kWeekS + kWeekS) % kWeekS;
  const auto dist = [&](int64_t t) {
    int64_t d = ((now - t) % kWeekS + kWeekS) % kWeekS;
    return d > kWeekS / 2 ? kWeekS - d : d;
  };
  const int64_t from = ((firstTowS % kWeekS) + kWeekS) % kWeekS;
  const bool inside = ((now - from) % kWeekS + kWeekS) % kWeekS <= spanS;
  if (!inside && dist(from) > kLiveClockMarginS && dist(from + spanS) > kLiveClockMarginS) return 0;
  return now + 3600 < kWeekS ? 3600 : -3600;
}

// This process's environment for such a program, with the clock moved when
// it has to be. The strings stay with the caller; Pointers() gives the list
// posix_spawn takes.
class LiveFedEnvironment {
 public:
  LiveFedEnvironment(int64_t firstTowS, int64_t spanS) {
    const int64_t unixS = int64_t(std::time(nullptr));
    const int64_t off = LiveClockOffset(unixS, firstTowS, spanS);
    const auto moved = [&](const std::string& kv) {
      return off != 0 && (kv.rfind("LD_PRELOAD=", 0) == 0 || kv.rfind("FAKETIME=", 0) == 0 || kv.rfind("TZ=", 0) == 0);
    };
    for (char** e = environ; *e; ++e)
      if (!moved(*e)) env_.push_back(*e);
    if (off == 0) return;
    if (::access(kFaketimeLib, R_OK) != 0) {
      ADD_FAILURE() << "the clock is within " << kLiveClockMarginS / 60
                    << " min of the recording's time of week, and libfaketime (scripts/install-deps.sh) is missing";
      return;
    }
    const std::time_t at = std::time_t(unixS + off);
    std::tm tm{};
    ::gmtime_r(&at, &tm);
    char when[32];
    std::strftime(when, sizeof when, "@%Y-%m-%d %H:%M:%S", &tm);
    env_.push_back(std::string("LD_PRELOAD=") + kFaketimeLib);
    env_.push_back(std::string("FAKETIME=") + when);
    env_.push_back("TZ=UTC");
    env_.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
    env_.push_back("FAKETIME_DONT_RESET=1");
    env_.push_back("NO_FAKE_STAT=1");
  }
  char** Pointers() {
    ptrs_.clear();
    for (auto& s : env_) ptrs_.push_back(s.data());
    ptrs_.push_back(nullptr);
    return ptrs_.data();
  }

 private:
  std::vector<std::string> env_;
  std::vector<char*> ptrs_;
};

}  // namespace testsupport
