// The engine's one source of "now": wall-clock time and the millisecond tick.
// Every read of the current time goes through here, so tests can replace the
// source and drive rotation, timing tags and real-time logic.
#pragma once

#include <cstdint>

namespace felmar {

struct WallTime {
    int64_t sec = 0;   // seconds since 1970-01-01 00:00:00 UTC
    int32_t usec = 0;  // microseconds within the second
};

class ClockSource {
public:
    virtual ~ClockSource() = default;
    virtual WallTime now() = 0;     // wall clock (UTC)
    virtual uint32_t tickms() = 0;  // monotonic milliseconds, wrapping at 2^32
};

// Installs a source (not owned); nullptr restores the system clock.
// Returns the source that was in force.
ClockSource* set_clock_source(ClockSource* src);

WallTime clock_now();
uint32_t clock_tickms();

// A source that stands still until moved; for tests and replays.
class ManualClock : public ClockSource {
public:
    explicit ManualClock(int64_t sec = 0, uint32_t tick = 0) : m_now{sec, 0}, m_tick(tick) {}
    WallTime now() override { return m_now; }
    uint32_t tickms() override { return m_tick; }
    void set(int64_t sec, int32_t usec = 0) { m_now = {sec, usec}; }
    void advance(int64_t sec) { m_now.sec += sec; }
    void setTick(uint32_t t) { m_tick = t; }
    void advanceTick(uint32_t ms) { m_tick += ms; }

private:
    WallTime m_now;
    uint32_t m_tick;
};

// Installs a source for the lifetime of the guard.
class ScopedClock {
public:
    explicit ScopedClock(ClockSource* src) : m_prev(set_clock_source(src)) {}
    ~ScopedClock() { set_clock_source(m_prev); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    ClockSource* m_prev;
};

}  // namespace felmar
