#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Config/Utils/GnssTime.h"
#include "Config/Utils/TimerManager.h"
#include "sanitizers.h"

using namespace felmar;
using namespace std::chrono_literals;

namespace {

// Polls until the condition holds or the ceiling made of two seconds passes.
template <typename F>
bool eventually(F cond) {
    for (int i = 0; i < 400 * testsupport::kWaitCeilingScale; i++) {
        if (cond()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return cond();
}

TEST(TimerManager, OneManagerForAllThreads) {
    std::atomic<TimerManager*> seen[4];
    std::thread t[4];
    for (int i = 0; i < 4; i++) t[i] = std::thread([&, i] { seen[i] = TimerManager::s_getInstance(); });
    for (auto& th : t) th.join();
    for (auto& s : seen) EXPECT_EQ(s.load(), TimerManager::s_getInstance());
}

TEST(TimerManager, DueZeroOneShotFiresOnceAndLeavesTheList) {
    TimerManager* tm = TimerManager::s_getInstance();
    std::atomic<int> fired{0};
    std::atomic<bool> onDispatcher{false};
    const auto self = std::this_thread::get_id();
    Timer t;
    t.callback = [&] {
        if (std::this_thread::get_id() == self) onDispatcher = true;
        fired++;
    };
    t.interval = 20;
    t.due = 0;
    t.repeat = false;
    tm->m_inputTimer(&t);
    ASSERT_TRUE(eventually([&] { return fired.load() == 1; }));
    // Still listed it would fire again 20 ms later.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(fired.load(), 1);
    EXPECT_FALSE(onDispatcher.load());
    tm->m_deleteTimer(&t);  // no longer listed: a no-op
}

TEST(TimerManager, SameTimerRegisteredTwiceIsListedOnce) {
    TimerManager* tm = TimerManager::s_getInstance();
    std::atomic<int> fired{0};
    Timer t{[&] { fired++; }, 60000, 0, true};
    tm->m_inputTimer(&t);
    tm->m_inputTimer(&t);
    ASSERT_TRUE(eventually([&] { return fired.load() >= 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fired.load(), 1);
    tm->m_deleteTimer(&t);
}

TEST(TimerManager, IntervalZeroFiresEveryScanUntilDeleted) {
    TimerManager* tm = TimerManager::s_getInstance();
    std::atomic<int> fired{0};
    Timer t{[&] { fired++; }, 0, 0, true};
    tm->m_inputTimer(&t);
    // a scan about every millisecond: 20 firings well within 2 s even on a
    // loaded machine or under the sanitizers
    EXPECT_TRUE(eventually([&] { return fired.load() >= 20; }));
    EXPECT_EQ(tm->m_waitMs(), 1);
    tm->m_deleteTimer(&t);
    // callbacks already handed over still run: until the count holds still
    // for 20 ms, as a late pool thread may still be at work on one
    int after = fired.load();
    const auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(200ms);
    do {
        std::this_thread::sleep_for(20ms);
        const int now = fired.load();
        if (now == after) break;
        after = now;
    } while (std::chrono::steady_clock::now() < until);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fired.load(), after);
    EXPECT_EQ(tm->m_waitMs(), 30000);  // nothing listed: the next scan in 30 s
}

TEST(TimerManager, WaitFollowsTheNearestDueTickWithinThirtySeconds) {
    TimerManager* tm = TimerManager::s_getInstance();
    std::atomic<int> fired{0};
    Timer far{[&] { fired++; }, 1000, tickget() + 45000, true};
    tm->m_inputTimer(&far);
    ASSERT_TRUE(eventually([&] { return tm->m_waitMs() == 30000; }));

    Timer near{[&] { fired++; }, 1000, tickget() + 10000, false};
    tm->m_inputTimer(&near);
    ASSERT_TRUE(eventually([&] { return tm->m_waitMs() < 30000; }));
    EXPECT_GT(tm->m_waitMs(), 9000);
    EXPECT_LE(tm->m_waitMs(), 10000);
    EXPECT_EQ(fired.load(), 0);
    tm->m_deleteTimer(&near);
    tm->m_deleteTimer(&far);
}

}  // namespace
