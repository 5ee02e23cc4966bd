// Process-wide timers: one dispatcher thread scans the registered timers and
// hands each due callback to a pool of four workers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "Config/Utils/ThreadPool.h"

namespace felmar {

// Owned by whoever registers it; it must outlive its registration.
struct Timer {
    std::function<void()> callback;
    int32_t interval = 0;  // ms from one firing to the next due tick
    uint32_t due = 0;      // tickget() value after which the timer fires
    bool repeat = false;
};

class TimerManager {
public:
    static TimerManager* s_getInstance();

    void m_inputTimer(Timer* timer);
    void m_deleteTimer(Timer* timer);
    [[noreturn]] void m_dispatch();

    // Milliseconds the dispatcher will wait before its next scan.
    int32_t m_waitMs();

    TimerManager(const TimerManager&) = delete;
    TimerManager& operator=(const TimerManager&) = delete;

private:
    TimerManager();

    static TimerManager* mInstance;

    std::thread m_dispatcher;
    std::unique_ptr<ThreadPool> m_pool;
    int32_t m_wait = -1;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_woken = false;  // a registration since the last scan
    std::list<Timer*> m_timers;
};

}  // namespace felmar
