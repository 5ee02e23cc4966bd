/*
 * Answers time queries from the installed ClockSource, or from the operating system when none is
 * set.
 */
#include "Config/Utils/Clock.h"

#include <sys/time.h>
#include <time.h>

#include <atomic>

namespace felmar {

namespace {

std::atomic<ClockSource*> g_source{nullptr};

WallTime system_now() {
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) return {};
    return {static_cast<int64_t>(tv.tv_sec), static_cast<int32_t>(tv.tv_usec)};
}

uint32_t system_tick() {
    struct timespec ts;
    // This clock does not jump when the wall time is set. The 32-bit value wraps after about 49.7
    // days, so take differences in uint32_t.
    if (clock_gettime(CLOCK_MONOTONIC_RAW, &ts) == 0)
        return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                     static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
    WallTime w = system_now();
    return static_cast<uint32_t>(static_cast<uint64_t>(w.sec) * 1000u +
                                 static_cast<uint64_t>(w.usec) / 1000u);
}

}  // namespace

ClockSource* set_clock_source(ClockSource* src) { return g_source.exchange(src); }

WallTime clock_now() {
    // One load serves both test and call, so a concurrent swap cannot turn the pointer null in
    // between.
    ClockSource* s = g_source.load();
    return s ? s->now() : system_now();
}

uint32_t clock_tickms() {
    ClockSource* s = g_source.load();
    return s ? s->tickms() : system_tick();
}

}  // namespace felmar
