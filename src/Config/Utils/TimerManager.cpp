/*
 * Keeps caller-owned timers in a list under one lock, while a detached thread scans it, queues due
 * callbacks and sleeps until the nearest due tick or for 30 s at most. Registering a timer ends
 * that sleep early. Callbacks run on pool threads, which do not hold the lock.
 */
#include "Config/Utils/TimerManager.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "Config/Utils/GnssTime.h"

namespace felmar {

TimerManager* TimerManager::mInstance = nullptr;

TimerManager* TimerManager::s_getInstance() {
    // Never destroyed: the dispatcher runs until the process ends.
    static std::once_flag once;
    std::call_once(once, [] { mInstance = new TimerManager(); });
    return mInstance;
}

TimerManager::TimerManager() : m_pool(std::make_unique<ThreadPool>(4)) {
    // Started in the body, when the pool, lock and list it uses are already constructed.
    m_dispatcher = std::thread([this] { m_dispatch(); });
    m_dispatcher.detach();
}

void TimerManager::m_inputTimer(Timer* timer) {
    {
        std::lock_guard<std::mutex> lk(m_lock);
        // A timer already listed is not added twice, but the dispatcher still wakes and rescans
        // it.
        if (std::find(m_timers.begin(), m_timers.end(), timer) == m_timers.end()) m_timers.push_back(timer);
        m_woken = true;
    }
    m_wake.notify_all();
}

// A callback already queued still runs, because the pool holds its own copy.
void TimerManager::m_deleteTimer(Timer* timer) {
    std::lock_guard<std::mutex> lk(m_lock);
    auto it = std::find(m_timers.begin(), m_timers.end(), timer);
    if (it != m_timers.end()) m_timers.erase(it);
}

int32_t TimerManager::m_waitMs() {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_wait;
}

void TimerManager::m_dispatch() {
    std::vector<Timer*> done;
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(m_lock);
            // The flag keeps a registration made between two scans from
            // being missed until the wait runs out.
            if (m_wait > 0) m_wake.wait_for(lk, std::chrono::milliseconds(m_wait), [this] { return m_woken; });
            m_woken = false;
            uint32_t now = tickget();
            for (Timer* t : m_timers) {
                if (t->due < now) {
                    if (t->callback) m_pool->append(t->callback);
                    if (!t->repeat) done.push_back(t);
                    // Counted from this scan, not from the old due tick: interval 100, due 1000,
                    // scanned at 1007 gives 1107.
                    t->due = now + static_cast<uint32_t>(t->interval);
                }
            }
            m_wait = 30000;
            uint32_t limit = now + 30000;
            for (Timer* t : m_timers) {
                if (t->due < limit) {
                    limit = t->due;
                    m_wait = static_cast<int32_t>(t->due - now);
                }
            }
            // A timer due exactly now has not fired, as firing needs due < now; a wait of 0 would
            // make the loop spin.
            if (m_wait <= 0) m_wait = 1;
        }
        for (Timer* t : done) {
            std::lock_guard<std::mutex> lk(m_lock);
            auto it = std::find(m_timers.begin(), m_timers.end(), t);
            if (it != m_timers.end()) m_timers.erase(it);
        }
        done.clear();
    }
}

}  // namespace felmar
