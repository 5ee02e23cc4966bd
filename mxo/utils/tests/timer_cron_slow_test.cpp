#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "utils/Cron.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/Timer.h"

#include "wait_until_support.h"
#include "sanitizers.h"

using namespace utils;
using namespace std::chrono_literals;

namespace {
// polled every 10 ms
template <class P>
bool WaitUntil(P p, std::chrono::milliseconds max) {
  return utiltest::WaitUntil(p, max, 10ms);
}
}  // namespace

TEST(DefaultWheelTest, RunsOnTheExecutorInTaskGroups) {
  EXPECT_TRUE(checkDefaultTimeWheel() || true);
  EXPECT_FALSE(checkDefaultTimeWheel());
  static std::atomic<int> runs{0};
  static std::atomic<bool> overlap{false};
  static std::atomic<int> inside{0};
  auto slow = [] {
    if (inside.fetch_add(1) > 0) overlap = true;
    std::this_thread::sleep_for(150ms);
    inside.fetch_sub(1);
    runs++;
    return runs.load() < 4;
  };
  // Runs of one id never overlap although each outlasts the interval.
  EXPECT_TRUE(AddTaskInterval(Any("grp-slow"), slow, kMillisecond * 100, Time()));
  ASSERT_TRUE(WaitUntil([&] { return runs.load() >= 4; }, 5s));
  EXPECT_FALSE(overlap.load());
  static std::atomic<int> later{0};
  AfterExecute(Any("after"), kMillisecond * 300, [] { later++; });
  ASSERT_TRUE(WaitUntil([&] { return later.load() == 1; }, 3s));
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(AddTaskFxiedInterval(Any("refused"), kMillisecond * 500, [] { return true; }));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("and a second"), std::string::npos);
}

// Callbacks may still run on executor threads after a test has ended: the
// state they touch lives on the heap.
struct TimerProbe {
  std::atomic<int> calls{0};
  std::mutex mu;
  Any seen_tag;
  std::vector<Time> when;
};

TEST(TimerTest, RestartsStopsAndSkipsFirst) {
  auto t = NewTimer();
  EXPECT_EQ(t->TrigID(), Any());
  auto p = std::make_shared<TimerProbe>();
  t->Tag = Any("tag-1");
  t->OnTimer = [p](const Any& tag) {
    std::lock_guard<std::mutex> lk(p->mu);
    p->seen_tag = tag;
    p->calls++;
  };
  auto& calls = p->calls;
  t->SkipFirstTime = false;  // first call about 1 s after the start
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(t->ConfigInterval(kMillisecond * 300, 0));
  EXPECT_FALSE(t->ConfigInterval(kMillisecond * 300, 0));
  EXPECT_EQ(t->TrigID(), Any("timer_" + std::to_string(t->ObjectDNA())));
  ASSERT_TRUE(WaitUntil([&] { return calls.load() >= 1; }, 3s));
  auto first = std::chrono::steady_clock::now() - started;
  EXPECT_GE(first, 850ms);
  EXPECT_LT(first, 1000ms + testsupport::WaitCeiling(500ms));
  ASSERT_TRUE(WaitUntil([&] { return calls.load() >= 3; }, 3s));
  {
    std::lock_guard<std::mutex> lk(p->mu);
    EXPECT_EQ(p->seen_tag, Any("tag-1"));
  }
  EXPECT_FALSE(t->LastExecT().IsZero());
  EXPECT_NE(t->TaskStatusInfo(), "NULL");

  // Stopped by 0; the same interval again changes nothing and stays stopped.
  EXPECT_TRUE(t->ConfigInterval(Duration(0), 0));
  std::this_thread::sleep_for(500ms);
  int at_stop = calls.load();
  EXPECT_FALSE(t->ConfigInterval(kMillisecond * 300, 0));
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(calls.load(), at_stop);
  // A different interval restarts it.
  EXPECT_TRUE(t->ConfigInterval(kMillisecond * 200, 0));
  ASSERT_TRUE(WaitUntil([&] { return calls.load() > at_stop; }, 3s));
  t->Close();
  std::this_thread::sleep_for(400ms);
  int at_close = calls.load();
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(calls.load(), at_close);
}

TEST(TimerTest, AlignedTimerRunsOnWholeSeconds) {
  auto t = NewTimer();
  auto p = std::make_shared<TimerProbe>();
  t->OnTimer = [p](const Any&) {
    std::lock_guard<std::mutex> lk(p->mu);
    p->when.push_back(Time::Now());
  };
  ::testing::internal::CaptureStderr();
  auto refused = NewTimer();
  auto never = std::make_shared<std::atomic<int>>(0);
  refused->OnTimer = [never](const Any&) { (*never)++; };
  EXPECT_TRUE(refused->ConfigInterval(kMillisecond * 500, 1));
  const int64_t startNs = Time::Now().UnixNanos();
  EXPECT_TRUE(t->ConfigInterval(kSecond, 1));
  ASSERT_TRUE(WaitUntil([&] { std::lock_guard<std::mutex> lk(p->mu); return p->when.size() >= 2; }, 5s));
  ::testing::internal::GetCapturedStderr();
  t->Close();
  std::lock_guard<std::mutex> lk(p->mu);
  // late only as a loaded machine runs it, before where a series counted from
  // the start would land
  const int64_t lateMs = utiltest::LateBoundNs(startNs, 1'000'000'000, 300'000'000, 60'000'000) / 1000000;
  for (auto& w : p->when) {
    int64_t ms = w.Nanosecond() / 1000000;
    EXPECT_TRUE(ms >= 750 || ms < lateMs) << DateTimeString3(w) << ", late bound " << lateMs << " ms";
  }
  EXPECT_EQ(never->load(), 0);
}

TEST(CronTest, SchedulesRunStopAndRefuseBadText) {
  auto c = NewCron();
  static std::atomic<int> runs{0};
  static std::mutex mu;
  static std::vector<Time> when;
  auto [s, err] = c->AddSchedule("", [] {
    std::lock_guard<std::mutex> lk(mu);
    when.push_back(Time::Now());
    runs++;
  });
  ASSERT_FALSE(err);
  EXPECT_FALSE(s->GetNextTime().IsZero());
  EXPECT_EQ(s->GetNextTime().Nanosecond(), 0);
  ASSERT_TRUE(WaitUntil([&] { return runs.load() >= 2; }, 8s));
  s->Stop();
  s->Stop();
  int at_stop = runs.load();
  std::this_thread::sleep_for(2500ms);
  EXPECT_LE(runs.load(), at_stop + 1);
  {
    std::lock_guard<std::mutex> lk(mu);
    // an empty expression runs every 2 s: the search starts 1.25 s after a
    // run (a run that starts late shortens the gap to the next, never below that)
    ASSERT_GE(when.size(), 2u);
    EXPECT_GE(when[1].Sub(when[0]).ns, 1'250'000'000);
  }
  auto [bad, e2] = c->AddScheduleUtc("1-70", [] {});
  EXPECT_EQ(e2.Msg(), "exp parse boundary(0..59) err[1-70]");
  EXPECT_EQ(bad->GetExp(), "1-70");
  EXPECT_EQ(c->StatusString(), "");
  EXPECT_TRUE(CheckDefaultCron());
  EXPECT_EQ(&DefaultCron(), &DefaultCron());
  c->Stop();
}

TEST(DefaultWheelTest, TenSecondAlignedRunsLandOnTheTens) {
  static std::mutex mu;
  static std::vector<Time> when;
  const int64_t startNs = Time::Now().UnixNanos();
  EXPECT_TRUE(AddTaskFxiedInterval(Any("every-ten"), kSecond * 10, [] {
    std::lock_guard<std::mutex> lk(mu);
    when.push_back(Time::Now());
    return when.size() < 2;
  }));
  ASSERT_TRUE(WaitUntil([&] { std::lock_guard<std::mutex> lk(mu); return when.size() >= 2; }, 25s));
  std::lock_guard<std::mutex> lk(mu);
  // after hh:mm:x0 only as late as a loaded machine runs it, before where a
  // series counted from the start would land
  const int64_t late = utiltest::LateBoundNs(startNs, 10'000'000'000LL, 300'000'000, 300'000'000);
  for (auto& t : when) {
    int64_t ns = t.UnixNanos();
    int64_t to_next_ten = (10'000'000'000LL - ns % 10'000'000'000LL) % 10'000'000'000LL;
    // less than two ticks before hh:mm:x0, or just after it
    bool before = to_next_ten < 200'000'000 + 50'000'000;
    bool just_after = (ns % 10'000'000'000LL) < late;
    EXPECT_TRUE(before || just_after) << DateTimeString3(t);
  }
  // the next ten seconds, not the same ones again (a late first run shortens the gap)
  const auto slot = [](const Time& t) { return (t.UnixNanos() + 5'000'000'000LL) / 10'000'000'000LL; };
  EXPECT_EQ(slot(when[1]), slot(when[0]) + 1);
}
