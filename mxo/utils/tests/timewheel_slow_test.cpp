/*
 * Runs real wheels with a 100 ms tick on threads of their own and checks when tasks run, how a
 * series ends and what is refused. RunningWheel records each dispatch under a mutex before it
 * passes the task on, so the order and time of dispatch can be checked apart from the callbacks.
 * Expected runs are awaited by polling up to a ceiling, while fixed sleeps show that nothing
 * further happens. The last test handles its wheel directly, because it has to end it midway.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "utils/TimeWheel.h"

#include "wait_until_support.h"
#include "sanitizers.h"

using namespace utils;
using namespace std::chrono_literals;

namespace {

struct RunningWheel {
  std::unique_ptr<TimeWheel> tw = NewTWEx(kMillisecond * 100);
  std::thread th;
  std::mutex mu;
  std::vector<std::pair<uint32_t, Time>> dispatched;  // handle, dispatch time
  RunningWheel() {
    // Installed before the thread starts, so that the first dispatch is recorded too.
    tw->ConfigExecTaskFunc([this](const TWTaskPtr& t) {
      {
        // The lock covers only the record; the task is passed on after its release, so a callback
        // cannot hold up Seen.
        std::lock_guard<std::mutex> lk(mu);
        dispatched.emplace_back(t->handle, Time::Now());
      }
      Func_ExecTask_ASync(t);
    });
    th = std::thread([this] { tw->Start(); });
  }
  ~RunningWheel() {
    // Stop has to come before the join, since Start keeps the thread until the wheel ends. The
    // join then keeps the mutex and the list alive for as long as the dispatch function may use
    // them.
    tw->Stop();
    th.join();
  }
  // Returns a copy, so a test can walk it while the wheel goes on dispatching.
  std::vector<std::pair<uint32_t, Time>> Seen() {
    std::lock_guard<std::mutex> lk(mu);
    return dispatched;
  }
};

// polled every 10 ms
template <class P>
bool WaitUntil(P p, std::chrono::milliseconds max) {
  return utiltest::WaitUntil(p, max, 10ms);
}

}  // namespace

TEST(TimeWheelTest, OneShotsRefusalsAndOrder) {
  RunningWheel w;
  std::atomic<int> runs{0};
  ::testing::internal::CaptureStderr();
  Time asked = Time::Now();
  // A time already past is not refused: the task still runs, and a warning on stderr tells of it.
  uint32_t h1 = w.tw->AddTaskNextTime(Any("past"), [&] { runs++; }, asked.Add(-kSecond));
  bool ran = WaitUntil([&] { return runs.load() == 1; }, 3s);
  std::string warn = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ran);
  EXPECT_GT(h1, 0u);
  EXPECT_EQ(warn.rfind("[时间轮]插入任务时间(", 0), 0u) << warn;
  EXPECT_NE(warn.find("比当前时("), std::string::npos);

  ::testing::internal::CaptureStderr();
  uint32_t a = w.tw->AddTaskNextSlot(Any("a"), [&] { runs++; });
  // A zero time stands for the next slot, so this task joins the one before it.
  uint32_t b = w.tw->AddTaskNextTime(Any("b"), [&] { runs++; }, Time());
  bool both = WaitUntil([&] { return runs.load() == 3; }, 1s);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(both);
  auto seen = w.Seen();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[seen.size() - 2].first, a);  // same slot: in the order placed
  EXPECT_EQ(seen[seen.size() - 1].first, b);

  ::testing::internal::CaptureStderr();
  // One nanosecond below the tick is refused with handle 0, while exactly one tick is accepted
  // further down. The fixed kind also needs a full second, so 999 ms fails.
  EXPECT_EQ(w.tw->AddTaskInterval(Any("x"), [] { return true; }, kMillisecond * 100 - kNanosecond, Time()), 0u);
  EXPECT_EQ(w.tw->AddTaskFixedInterval(Any("y"), kMillisecond * 999, [] { return true; }), 0u);
  std::string refused = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(refused, "interval must be > roll time[100ms]interval must be > roll time[100ms] and a second");
  uint32_t ok = w.tw->AddTaskInterval(Any("x"), [] { return true; }, kMillisecond * 100, Time());
  EXPECT_GT(ok, 0u);
  EXPECT_TRUE(w.tw->RemoveByHandleAndWait(ok));
  EXPECT_TRUE(w.tw->RemoveByID(Any("nothing here")));
}

TEST(TimeWheelTest, RepeatingStopsByAnswerAndRemoval) {
  RunningWheel w;
  std::atomic<int> once{0}, repeat{0};
  w.tw->AddTaskInterval(Any("once"), [&] { once++; return false; }, kMillisecond * 100, Time());
  w.tw->AddTaskInterval(Any(std::string("rep")), [&] { repeat++; return true; }, kMillisecond * 100, Time());
  ASSERT_TRUE(WaitUntil([&] { return repeat.load() >= 3; }, 3s));
  // The task was added with a std::string and is removed with a literal: ids match by value,
  // whichever of the two made them.
  EXPECT_TRUE(w.tw->RemoveByID(Any("rep")));
  int at_removal = repeat.load();
  std::this_thread::sleep_for(500ms);
  EXPECT_LE(repeat.load(), at_removal + 1);  // a run already dispatched may finish
  EXPECT_EQ(once.load(), 1);
  // A task whose first time lies an hour back runs at the next time of its series, not now.
  std::atomic<int> hourly{0};
  // Minus an hour plus 30 minutes puts the first time 30 minutes back, so the next hourly time is
  // 30 minutes ahead, far beyond the 300 ms waited here.
  EXPECT_GT(w.tw->AddTaskInterval(Any("h"), [&] { hourly++; return true; }, kHour, Time::Now().Add(-kHour).Add(kMinute * 30)), 0u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(hourly.load(), 0);
  // A failing callback ends only its run.
  std::atomic<int> fails{0};
  ::testing::internal::CaptureStdout();
  // It throws on each run, so a second run proves that the series went on after the first failure.
  w.tw->AddTaskInterval(Any("f"), [&]() -> bool { fails++; throw std::runtime_error("tick failed"); }, kMillisecond * 100, Time());
  bool twice = WaitUntil([&] { return fails.load() >= 2; }, 3s);
  w.tw->RemoveByID(Any("f"));
  // Gives a run already dispatched time to end while stdout is still captured.
  std::this_thread::sleep_for(200ms);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(twice);
}

TEST(TimeWheelTest, FixedIntervalIsAlignedAndAfterIntervalStartsLate) {
  RunningWheel w;
  std::atomic<int> n{0};
  Time asked;
  std::atomic<int64_t> first_after_ns{0};
  // Taken before the task is added, because the late bound below depends on where in the second
  // the start fell.
  const int64_t startNs = Time::Now().UnixNanos();
  uint32_t h = w.tw->AddTaskFixedInterval(Any("fixed"), kSecond, [&] { n++; return true; });
  ASSERT_GT(h, 0u);
  asked = Time::Now();
  w.tw->AddTaskAfterInterval(Any("after"), kSecond, kSecond, [&] {
    // Only the first run is kept; later ones find the value set.
    if (first_after_ns.load() == 0) first_after_ns = Time::Now().Sub(asked).ns;
    return true;
  });
  ASSERT_TRUE(WaitUntil([&] { return n.load() >= 3; }, 6s));
  // after the whole second only as late as the machine runs it, before where
  // a series counted from the start would land
  const int64_t lateMs = utiltest::LateBoundNs(startNs, 1'000'000'000, 250'000'000, 30'000'000) / 1000000;
  for (auto& [hd, t] : w.Seen()) {
    // The other task counts from the moment it was added, so its runs may fall anywhere within a
    // second.
    if (hd != h) continue;
    int64_t frac_ms = t.Nanosecond() / 1000000;
    // at or less than two ticks before the whole second (a little slack for a busy machine)
    EXPECT_TRUE(frac_ms >= 780 || frac_ms < lateMs) << DateTimeString3(t) << ", late bound " << lateMs << " ms";
  }
  ASSERT_TRUE(WaitUntil([&] { return first_after_ns.load() != 0; }, 3s));
  EXPECT_GE(first_after_ns.load(), 950'000'000);
  EXPECT_LT(first_after_ns.load(), 1'000'000'000 + 300'000'000LL * testsupport::kWaitCeilingScale);  // late under load, never early
}

TEST(TimeWheelTest, EndedWheelRefusesInsteadOfHanging) {
  auto tw = NewTWEx(kMillisecond * 100);
  std::thread th([&] { tw->Start(); });
  std::atomic<int> runs{0};
  // Due long after the wheel is stopped: the count must still be 0 at the end.
  EXPECT_GT(tw->AddTaskNextTime(Any("late"), [&] { runs++; }, Time::Now().Add(kSecond * 30)), 0u);
  tw->Stop();
  tw->WaitFor();
  th.join();
  EXPECT_FALSE(tw->Active());
  auto t0 = std::chrono::steady_clock::now();
  // An ended wheel answers at once with handle 0, and removal gives false, whereas a running wheel
  // gives true even for an unknown id.
  EXPECT_EQ(tw->AddTaskNextSlot(Any("x"), [] {}), 0u);
  EXPECT_FALSE(tw->RemoveByID(Any("x")));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, testsupport::WaitCeiling(100ms));
  EXPECT_EQ(runs.load(), 0);
  // A wheel that never ran ends without waiting.
  auto idle = NewTWEx(kMillisecond * 100);
  idle.reset();
}
