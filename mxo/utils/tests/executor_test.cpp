/*
 * Runs the grouped task executor through ordering, limits, stopping, clean-up, signals and status
 * texts. Tasks are posted under a group id and run on worker threads, so the tests steer them with
 * latches and atomic counters and poll with WaitUntil before looking at results. Where time
 * matters to the executor itself, a settable clock is injected and DoIdle or CheckAbnormal is
 * called by hand. Tasks mostly capture locals by reference, so a test has to see them finished
 * before it returns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "utils/Format.h"
#include "utils/MultiGroupTask.h"

#include "wait_until_support.h"
#include "temp_dir_support.h"
#include "sanitizers.h"

using namespace utils;
using namespace std::chrono_literals;
using utiltest::WaitUntil;

namespace {

// A gate that opens once: a second Open would throw, as a promise takes one value. Many tasks may
// wait on it, and it must outlive them.
struct Latch {
  std::promise<void> p;
  // Built from p, so p has to stay declared before it.
  std::shared_future<void> f{p.get_future().share()};
  void Open() { p.set_value(); }
  void Wait() const { f.wait(); }
};

// Tasks that each take 150 ms, counting how many ran at the same time at the most.
// Until `want` have run at once each waits for the others: a worker that
// starts late on a loaded machine would otherwise find the first ones gone.
struct Overlap {
  explicit Overlap(int w) : want(w) {}
  const int want;
  std::atomic<int> cur{0}, peak{0}, done{0};
  void Task() {
    int c = cur.fetch_add(1) + 1;
    int p = peak.load();
    // A failed exchange reloads p with the current peak, so the loop ends once the peak is at
    // least c and never lowers it.
    while (c > p && !peak.compare_exchange_weak(p, c)) {
    }
    // The time limit lets a task go on when `want` is never reached; the test then fails on the
    // peak instead of hanging.
    WaitUntil([&] { return peak.load() >= want; }, 1000ms);
    // Staying in flight after the meeting gives a task beyond the limit time to start and push the
    // peak to want + 1.
    std::this_thread::sleep_for(150ms);
    cur.fetch_sub(1);
    done++;
  }
};

// The limits are set before Start, since the worker pool brings up its minimum number of workers
// there.
std::shared_ptr<MultiGroupTask> Running(uint8_t type, int32_t min = 4, int32_t max = 32) {
  auto e = NewMultiGroupTask();
  e->ConfigWorkType(type).ConfigMinWork(min).ConfigMaxWork(max);
  e->Start();
  return e;
}

// executor not started and not growing: posted tasks stay queued
std::shared_ptr<MultiGroupTask> Parked() {
  auto e = NewMultiGroupTask();
  e->FixedWorker = true;
  return e;
}

}  // namespace

// The parameter is the work type, so each TEST_P below runs once for types 0, 1 and 2.
class ExecutorTypes : public ::testing::TestWithParam<int> {};

TEST_P(ExecutorTypes, OneGroupInOrderWithoutOverlapGroupsSideBySide) {
  auto e = Running(uint8_t(GetParam()));
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> inFlight{0}, overlap{0}, done{0};
  for (int i = 0; i < 200; ++i) {
    ASSERT_FALSE(e->PostTaskFunc("A", [&, i] {
      // fetch_add returns the count before this task, so anything but 0 means another task of
      // group A is still inside.
      if (inFlight.fetch_add(1) != 0) overlap++;
      {
        std::lock_guard<std::mutex> lk(mu);
        order.push_back(i);
      }
      inFlight.fetch_sub(1);
      done++;
    }));
  }
  // four groups each with one task that waits for the other three: they must
  // run side by side (a fixed run time let a late worker miss the others)
  using clock = std::chrono::steady_clock;
  std::vector<clock::time_point> starts(4), ends(4);
  std::atomic<int> begun{0};
  for (int g = 0; g < 4; ++g) {
    ASSERT_FALSE(e->PostTaskFunc(int64_t(g), [&, g] {
      // Each task writes its own slot, so the vectors need no lock; they are read after done has
      // reached its total.
      starts[size_t(g)] = clock::now();
      begun++;
      WaitUntil([&] { return begun.load() == 4; }, 1000ms);
      ends[size_t(g)] = clock::now();
      done++;
    }));
  }
  // 200 ordered tasks and the 4 that meet each other.
  ASSERT_TRUE(WaitUntil([&] { return done.load() == 204; }));
  EXPECT_EQ(overlap.load(), 0);
  std::vector<int> want(200);
  for (int i = 0; i < 200; ++i) want[size_t(i)] = i;
  EXPECT_EQ(order, want);
  auto latestStart = *std::max_element(starts.begin(), starts.end());
  auto earliestEnd = *std::min_element(ends.begin(), ends.end());
  // If the last to start did so before the first ended, there was a moment when all four were
  // running.
  EXPECT_LT(latestStart, earliestEnd) << "groups did not overlap";
  e->Stop();
}

TEST_P(ExecutorTypes, RunLimitLetsThreeRunAtOnce) {
  auto e = Running(uint8_t(GetParam()));
  e->ConfigChannelMaxWorkNum("G", 3);
  Overlap load(3);
  for (int i = 0; i < 9; ++i) {
    e->PostTaskFunc("G", [&] { load.Task(); });
  }
  ASSERT_TRUE(WaitUntil([&] { return load.done.load() == 9; }));
  // Both directions count: a peak of 2 would mean the limit is not used up, a peak of 4 that it is
  // broken.
  EXPECT_EQ(load.peak.load(), 3);
  e->Stop();
}

TEST_P(ExecutorTypes, FailingTaskDoesNotStopItsGroup) {
  utils::testing::ScopedTempCwd cwd;  // failures are dumped into log/ of the working folder
  auto e = Running(uint8_t(GetParam()));
  std::atomic<int> after{0};
  e->PostTaskFunc("G", [] { throw std::runtime_error("task failed on purpose"); });
  e->PostTaskArgsEx("G", nullptr);  // a null function fails when run
  e->PostTaskFunc("G", [&] { after++; });
  e->PostTaskFunc("G", [&] { after++; });
  // Both later tasks run, so neither the exception nor the null function ended the worker or left
  // the group marked as busy.
  EXPECT_TRUE(WaitUntil([&] { return after.load() == 2; }));
  e->Stop();
}

TEST_P(ExecutorTypes, StopRefusesPostsAndMarksLateTasks) {
  auto e = Running(uint8_t(GetParam()), 1, 8);
  Latch gate;
  std::atomic<bool> blockerRunning{false};
  e->PostTaskFunc("G", [&] {
    blockerRunning = true;
    gate.Wait();
  });
  std::string lateErr = "unset";
  // Queued behind the blocker, this task gets its turn after the stop has begun. It is still run,
  // with the error set in its record, so that a task can notice and return early.
  e->PostTaskArgs("G", [&](MultiGroupTaskRec& r) { lateErr = r.GetError().Msg(); });
  ASSERT_TRUE(WaitUntil([&] { return blockerRunning.load(); }));
  // Stop gets a thread of its own because the blocker cannot end until this thread opens the gate.
  std::thread stopper([&] { e->Stop(); });
  // The gate may open only once termination is visible; earlier, the second task could run as a
  // normal one and find no error.
  ASSERT_TRUE(WaitUntil([&] { return e->IsTerminated(); }));
  EXPECT_EQ(e->PostTaskFunc("G", [] {}).Msg(), "[停止工作]不能压入任务");
  gate.Open();
  stopper.join();
  // Read without a lock: this relies on Stop having run the late task before it returned, and on
  // the join.
  EXPECT_EQ(lateErr, "[工作停止]请勿执行耗时操作");
  EXPECT_EQ(e->TaskCnt(), 0);
}

INSTANTIATE_TEST_SUITE_P(WorkTypes, ExecutorTypes, ::testing::Values(0, 1, 2));

// Type 2 takes no posts before Start, unlike the default type, on which the Parked tests queue
// tasks without starting. A stopped executor can be started again and then accepts posts.
TEST(Executor, WorkType2RefusesBeforeStartAndRestarts) {
  auto e = NewMultiGroupTask();
  e->ConfigWorkType(2);
  EXPECT_EQ(e->PostTaskFunc("G", [] {}).Msg(), "[停止工作]不能压入任务");
  e->Start();
  std::atomic<int> n{0};
  e->PostTaskFunc("G", [&] { n++; });
  ASSERT_TRUE(WaitUntil([&] { return n.load() == 1; }));
  e->Stop();
  e->Start();
  e->PostTaskFunc("G", [&] { n++; });
  EXPECT_TRUE(WaitUntil([&] { return n.load() == 2; }));
  e->Stop();
}

TEST(Executor, QueueLimitRefusesTheNextPost) {
  auto e = Parked();
  for (int i = 0; i < 4096; ++i) ASSERT_FALSE(e->PostTaskFunc("full", [] {}));
  // Post 4097 is refused. It is counted as a failure on the executor and on the queue, while queue
  // size and task count stay at 4096.
  Error err = e->PostTaskFunc("full", [] {});
  EXPECT_EQ(err.Msg(), "队列[full]超过堆积数量[4096]！");
  EXPECT_EQ(e->PushFailCnt(), 1);
  EXPECT_EQ(e->GetChannel("full")->push_err_n.load(), 1);
  EXPECT_EQ(e->GetChannel("full")->queue_size.load(), 4096);
  EXPECT_EQ(e->TaskCnt(), 4096);
}

TEST(Executor, DefaultExecutorHolds8192Waiting) {
  MultiGroupTask& d = DefaultWorkers();
  EXPECT_EQ(d.GetWorkType(), 1);
  Latch gate;
  std::atomic<bool> running{false};
  // The executor is shared by the whole process, so the test uses a group name of its own.
  const std::string g = "default-limit-test";
  d.PostTaskFunc(g, [&] {
    running = true;
    gate.Wait();
  });
  // The blocker must have left the queue first, or it would take one of the 8192 places and the
  // last post of the loop would be refused.
  ASSERT_TRUE(WaitUntil([&] { return running.load(); }));
  std::atomic<int> ran{0};
  for (int i = 0; i < 8192; ++i) ASSERT_FALSE(d.PostTaskFunc(g, [&] { ran++; })) << i;
  EXPECT_EQ(d.PostTaskFunc(g, [] {}).Msg(), "队列[default-limit-test]超过堆积数量[8192]！");
  gate.Open();
  // Waiting for the full count also keeps `ran` alive until the last task that refers to it has
  // run.
  EXPECT_TRUE(WaitUntil([&] { return ran.load() == 8192; }));
}

// The process-wide executor is joined at exit: a task that runs when the
// process exits ends before the process tears down what it uses (a write
// pass that ran on at exit once leaked its text).
TEST(Executor, DefaultExecutorExitWaitsForTheRunningTask) {
  // In this style the child starts the program anew and runs the test from its top, so the lines
  // before EXPECT_EXIT are executed in both processes.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // the child runs this test again: it takes the parent's folder
  static const char* kEnv = "EXECUTOR_EXIT_TEST_DIR";
  std::unique_ptr<utils::testing::ScopedTempCwd> own;
  std::string dir;
  // The child finds the variable set by the parent and writes where the parent will look; the
  // parent, finding none, makes the folder.
  if (const char* inherited = std::getenv(kEnv)) {
    dir = inherited;
  } else {
    own = std::make_unique<utils::testing::ScopedTempCwd>();
    dir = own->path();
    ::setenv(kEnv, dir.c_str(), 1);
  }
  const std::string mark = dir + "/ended";
  EXPECT_EXIT(
      {
        auto started = std::make_shared<std::promise<void>>();
        (void)DefaultWorkers().PostTaskFunc("exit-waits-test", [started, mark] {
          // Signalled before the sleep, so the child calls exit while this task still has about
          // 300 ms to go. The file appears only if exit waits for it.
          started->set_value();
          std::this_thread::sleep_for(300ms);
          utils::testing::Spit(mark, "ended");
        });
        started->get_future().wait();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv(kEnv);
  EXPECT_EQ(utils::testing::Slurp(mark), "ended");
}

TEST(Executor, GroupIdsCompareByKindAndValue) {
  auto e = Parked();
  e->PostTaskFunc("7", [] {});
  e->PostTaskFunc(int64_t(7), [] {});
  e->PostTaskFunc(int32_t(7), [] {});
  e->PostTaskFunc("7", [] {});
  // The text "7", the int64 7 and the int32 7 are three groups; the second text "7" joins the
  // first.
  EXPECT_EQ(e->ChannelSize(), 3);
  EXPECT_EQ(e->GetChannel("7")->queue_size.load(), 2);
}

TEST(Executor, IdleGroupIsReleasedAfterTheIdleTimeOnly) {
  // Nanoseconds, and atomic because the executor's threads read the clock while the test moves it.
  std::atomic<int64_t> now{1700000000LL * 1000000000};
  auto e = NewMultiGroupTask();
  e->ConfigClock([&] { return now.load(); }).ConfigFreeChannelTimeout(10).ConfigWorkType(1);
  e->Start();
  std::atomic<int> ran{0};
  e->PostTaskFunc("idle", [&] { ran++; });
  // `ran` rises inside the task, before the worker gives its count back, so the count is awaited
  // too: a busy queue is not idle.
  ASSERT_TRUE(WaitUntil([&] { return ran.load() == 1 && e->GetChannel("idle")->task_current_work_cnt == 0; }));
  now += 9LL * 1000000000;
  e->DoIdle();
  EXPECT_EQ(e->ChannelSize(), 1) << "removed before its idle time";
  now += 2LL * 1000000000;  // idle 11 s, but the last clean-up was 2 s ago
  e->DoIdle();
  EXPECT_EQ(e->ChannelSize(), 1) << "clean-ups must be the idle time apart";
  // Now 20 s idle and 11 s after the clean-up tried at 9 s, so both conditions for the 10 s
  // setting are met.
  now += 9LL * 1000000000;
  e->DoIdle();
  EXPECT_EQ(e->ChannelSize(), 0);
  EXPECT_EQ(e->GetChannel("idle"), nullptr);
  EXPECT_NE(e->StatusString().find("清理[1]没有使用的通道"), std::string::npos);
  // the group comes back on its next post, from the pool of spares
  e->PostTaskFunc("idle", [&] { ran++; });
  EXPECT_TRUE(WaitUntil([&] { return ran.load() == 2; }));
  // Still 1 after the group's return: the released queue was used again and no second one was
  // made.
  EXPECT_EQ(e->ChannelPoolNewN(), 1);
  // A time-out of 0 turns the release off, so even 1000 s of idling leaves the group in place.
  e->ConfigFreeChannelTimeout(0);
  now += 1000LL * 1000000000;
  e->DoIdle();
  EXPECT_EQ(e->ChannelSize(), 1);
  e->Stop();
}

TEST(Executor, PostRacingTheCleanupIsNeverLost) {
  for (int type : {0, 1}) {
    auto e = NewMultiGroupTask();
    // One nanosecond of idle time makes a queue ripe for removal almost as soon as it is empty, so
    // posts and removals keep meeting.
    e->ConfigFreeChannelTimeout(1e-9).ConfigWorkType(uint8_t(type)).ConfigMinWork(4);
    e->Start();
    std::atomic<bool> stop{false};
    std::thread cleaner([&] {
      while (!stop) e->DoIdle();
    });
    constexpr int kGroups = 8, kPer = 2000;
    std::vector<std::atomic<int>> next(kGroups);
    std::atomic<int> ran{0}, outOfOrder{0};
    std::vector<std::thread> posters;
    for (int g = 0; g < kGroups; ++g) {
      posters.emplace_back([&, g] {
        for (int i = 0; i < kPer; ++i) {
          Error err = e->PostTaskFunc(int64_t(g), [&, g, i] {
            // The group's counter holds the number of the task due next, so a lost, repeated or
            // overtaking task shows up as a mismatch with i.
            if (next[size_t(g)].fetch_add(1) != i) outOfOrder++;
            ran++;
          });
          ASSERT_FALSE(err) << err.Msg();
          // The pauses let queues run empty between posts; with a steady stream the cleaner would
          // seldom find one to remove.
          if (i % 64 == 0) std::this_thread::sleep_for(50us);
        }
      });
    }
    for (auto& t : posters) t.join();
    EXPECT_TRUE(WaitUntil([&] { return ran.load() == kGroups * kPer; }, 20000ms)) << ran.load();
    // On a loaded machine the idle groups may only be cleaned after the last
    // task ran: give the cleaner that chance before stopping it.
    EXPECT_TRUE(WaitUntil([&] { return e->StatusString().find("没有使用的通道") != std::string::npos; }, 5000ms))
        << "the clean-up never ran";
    stop = true;
    cleaner.join();
    EXPECT_EQ(outOfOrder.load(), 0);
    EXPECT_EQ(e->TaskCnt(), 0);
    e->Stop();
  }
}

TEST(Executor, ScannerRunsAtMostMaxMinusOneGroupThreads) {
  // With a maximum of 4, three threads are left for groups, so the six tasks pass in two rounds of
  // three.
  auto e = Running(1, 1, 4);
  Overlap load(3);
  for (int g = 0; g < 6; ++g) {
    e->PostTaskFunc(int64_t(g), [&] { load.Task(); });
  }
  ASSERT_TRUE(WaitUntil([&] { return load.done.load() == 6; }));
  EXPECT_EQ(load.peak.load(), 3);
  e->Stop();
}

// Type 0 has its minimum of workers right after Start and none after Stop. With a minimum of 9 and
// a maximum of 2, the maximum wins.
TEST(Executor, WorkerPoolStartsTheMinimumAndClamps) {
  auto e = Running(0, 3, 10);
  EXPECT_EQ(e->WorkerNum(), 3);
  e->Stop();
  EXPECT_EQ(e->WorkerNum(), 0);
  auto c = NewMultiGroupTask();
  c->ConfigMinWork(9).ConfigMaxWork(2);
  c->Start();  // the minimum cannot be reached: stops at the maximum
  EXPECT_EQ(c->WorkerNum(), 2);
  c->Stop();
}

TEST(Executor, WaitForFuncDone) {
  auto e = Running(1);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(e->WaitForFuncDone("w", kSecond * 2, [] { std::this_thread::sleep_for(50ms); }));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << "before the wait's time-out";
  e->Stop();
  t0 = std::chrono::steady_clock::now();
  // On a stopped executor the function cannot finish, so the call reports false, and does so after
  // the full 300 ms rather than at once.
  EXPECT_FALSE(e->WaitForFuncDone("w", kMillisecond * 300, [] {}));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
}

TEST(Executor, Signals) {
  auto e = Running(1);
  std::mutex mu;
  std::vector<std::string> got;
  auto cb = [&](const char* who) {
    return [&, who](const AnyList& a) {
      // Callbacks of one trigger may run on different threads, hence the lock, and the sort before
      // comparing.
      std::lock_guard<std::mutex> lk(mu);
      got.push_back(std::string(who) + ":" + a.at(0).Text());
    };
  };
  EXPECT_TRUE(e->SignRegister(1, "g", cb("one")));
  EXPECT_FALSE(e->SignRegister(1, "g", cb("dup")));
  EXPECT_TRUE(e->SignRegister("two", "g", cb("two")));
  EXPECT_EQ(e->SignCount(), 2);
  EXPECT_EQ(e->SignGroupCount(), 1);
  std::promise<std::pair<std::string, int64_t>> done;
  // The completion callback receives the group and the number of callbacks, 2 here. Reading `got`
  // afterwards without the lock relies on it coming after both of them.
  EXPECT_TRUE(e->SignTrigger("g", [&](const Any& g, int64_t n) { done.set_value({g.Text(), n}); }, "x"));
  auto r = done.get_future().get();
  EXPECT_EQ(r.first, "g");
  EXPECT_EQ(r.second, 2);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"one:x", "two:x"}));
  EXPECT_FALSE(e->SignTrigger("nope", nullptr));

  EXPECT_TRUE(e->SignUnRegister(1));
  EXPECT_TRUE(e->SignUnRegister("two"));
  EXPECT_FALSE(e->SignUnRegister("two"));
  EXPECT_EQ(e->SignGroupCount(), 1);  // empty groups stay until CleanUseless
  std::promise<int64_t> zero;
  // An empty group is still known, so the trigger succeeds and reports 0 callbacks; the unknown
  // group above gave false.
  EXPECT_TRUE(e->SignTrigger("g", [&](const Any&, int64_t n) { zero.set_value(n); }));
  EXPECT_EQ(zero.get_future().get(), 0);
  e->CleanUseless();
  EXPECT_EQ(e->SignGroupCount(), 0);
  e->Stop();

  MultiGroupTaskSignRec rec;
  rec.releaseflag = 1;
  // The first Release uses up the flag set above, so a second one throws.
  rec.Release();
  EXPECT_THROW(rec.Release(), std::logic_error);
}

// An id's text is cut at 64 characters, and an int16 carries its type in front, so it does not
// read like the plain 5.
TEST(ExecutorStatus, QueueTexts) {
  auto e = Parked();
  struct Case {
    Any id;
    std::string want;
  } cases[] = {
      {"ab", "ab"},
      {5, "5"},
      {1.5, "1.5"},
      {std::string(100, 'x'), std::string(64, 'x')},
      {int16_t(5), "int16:5"},
  };
  for (const auto& c : cases) {
    e->PostTaskFunc(c.id, [] {});
    EXPECT_EQ(e->GetChannel(c.id)->IDText(), c.want);
  }
  EXPECT_EQ(e->GroupStatus("missing"), "NULL");
  EXPECT_EQ(e->GroupSimpleStatus("missing"), "NULL");
  EXPECT_EQ(e->GroupSimpleStatus("ab"), "work: 0/1(max), task(remain/fail/total):1/0/1, goid:0(0 ms)");
  std::string st = e->GroupStatus("ab");
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(st.rfind("id: ab\nlast_exec_start_t: (0 ms)\nlast_activity:", 0), 0u) << st;
  EXPECT_NE(st.find("work: 0/1(max)\ntask: 1 (remain), 0(push fail)\n"), std::string::npos) << st;
  EXPECT_EQ(e->GetChannel("ab")->String(), R"({"id":"ab","current-work-n":0,"max-allow-work-n":1,"remain":1,"push-err-n":0})");
}

TEST(ExecutorStatus, SimpleStatusOfAQueueThatRan) {
  auto e = Running(0, 1, 4);
  std::atomic<int> n{0};
  for (int i = 0; i < 3; ++i) e->PostTaskFunc("s", [&] { n++; });
  // The third task adds to n before its worker is done with the queue; without the second
  // condition the text could still show "work: 1/1".
  ASSERT_TRUE(WaitUntil([&] { return n.load() == 3 && e->GetChannel("s")->task_current_work_cnt == 0; }));
  auto q = e->GetChannel("s");
  EXPECT_EQ(e->GroupSimpleStatus("s"),
            Sprintf("work: 0/1(max), task(remain/fail/total):0/0/3, goid:%d(0 ms)", q->last_thread_id.load()));
  EXPECT_NE(q->last_thread_id.load(), 0u);
  e->Stop();
}

TEST(ExecutorStatus, DetailsListsBusiestFirst) {
  auto e = Parked();
  // Groups 100 to 111 get one to three tasks in turn: grp100 one, grp101 two, grp102 three, grp103
  // one again.
  for (int g = 0; g < 12; ++g)
    for (int i = 0; i <= g % 3; ++i) e->PostTaskFunc("grp" + std::to_string(100 + g), [] {});
  // A limit of 1 makes the second "ntrip-full" post fail; a queue with a refused post is listed
  // ahead of those with more tasks waiting.
  e->ConfigChannelMaxQueueSize(1);
  e->PostTaskFunc("ntrip-full", [] {});
  e->PostTaskFunc("ntrip-full", [] {});  // refused: this queue sorts first
  e->ConfigChannelMaxQueueSize(4096);
  std::string d = e->DetailsEx2(false, 10, "", "");
  EXPECT_EQ(d.rfind("1\r\nid: ntrip-full\n", 0), 0u) << d;
  EXPECT_NE(d.find("\r\n10\r\nid: "), std::string::npos);
  // Thirteen groups exist, but the call asked for ten.
  EXPECT_EQ(d.find("\r\n11\r\n"), std::string::npos);
  // three tasks before two before one, then by id
  EXPECT_LT(d.find("id: grp102\n"), d.find("id: grp105\n"));
  EXPECT_LT(d.find("id: grp105\n"), d.find("id: grp101\n"));
  EXPECT_EQ(e->DetailsEx2(true, 0, "ntrip", "").rfind("1\r\nid: ntrip-full", 0), 0u);
  EXPECT_EQ(e->DetailsEx2(true, 0, "", "grp").find("grp"), std::string::npos);

  std::string s = e->StatusString();
  EXPECT_EQ(s.rfind("状态:开启\r\n组数量:13\r\n", 0), 0u) << s;
  EXPECT_NE(s.find("尚未执行完成任务组(最多罗列10组):\r\n1\r\nid: ntrip-full"), std::string::npos);
  EXPECT_NE(s.find("pushfail:1\r\n"), std::string::npos);
  e->Stop();
  EXPECT_EQ(e->StatusString().rfind("状态:停止\r\n组数量:", 0), 0u);
  EXPECT_EQ(e->StatusSimpleString().rfind("group:13, workers:0 (10->128), type:0, task:", 0), 0u);
}

TEST(ExecutorStatus, CheckAbnormalNamesALongDrain) {
  std::atomic<int64_t> now{1700000000LL * 1000000000};
  auto e = NewMultiGroupTask();
  e->ConfigClock([&] { return now.load(); }).ConfigWorkType(1);
  e->Start();
  Latch gate;
  std::atomic<bool> running{false};
  e->PostTaskFunc("slow", [&] {
    running = true;
    gate.Wait();
  });
  ASSERT_TRUE(WaitUntil([&] { return running.load(); }));
  EXPECT_FALSE(e->CheckAbnormal());
  // The injected clock jumps 12 s while the task hangs at the gate, which gives exactly the 12000
  // ms in the message.
  now += 12LL * 1000000000;
  Error err = e->CheckAbnormal();
  EXPECT_EQ(err.Msg(), "[slow]执行超时(12000)ms");
  // The task has to be let go before Stop, which waits for running work.
  gate.Open();
  e->Stop();
}

TEST(ExecutorStatus, DebugModeRecordsThePoster) {
  DebugMode = 1;
  auto e = Parked();
  e->ConfigChannelMaxQueueSize(1);
  e->PostTaskFunc("dbg", [] {});
  e->PostTaskFunc("dbg", [] {});
  // The mode is global, so it is reset before the checks. The call stacks were taken at the posts
  // and still show with the mode off.
  DebugMode = 0;
  std::string st = e->GroupStatus("dbg");
  EXPECT_NE(st.find("last_push_fail_callstack:["), std::string::npos) << st;
  EXPECT_NE(st.find("last_push_callstack:["), std::string::npos);
}

// A worker that counts itself on a queue the clean-up has just marked (the
// mark lands between its look at the queue and its count) backs off: it
// runs nothing and gives its count back, so the queue is neither run beside
// its removal nor held busy for ever. The clock is injected: nothing waits.
TEST(Executor, WorkerMeetingTheCleanupMarkBacksOff) {
  // Different run limits, 0 among them, have to back off from the mark in the same way.
  for (int32_t maxWork : {1, 3, 0}) {
    SCOPED_TRACE("work_max_cnt " + std::to_string(maxWork));
    int64_t now = 1700000000LL * 1000000000;
    const MultiGroupTaskChannel::Clock clock = [&] { return now; };
    // The queue is given the clock by address, so `now` and `clock` are declared first and outlive
    // it.
    MultiGroupTaskChannel ch(16, &clock);
    const Any group(std::string("g"));
    ch.reset(group);
    ch.work_max_cnt = maxWork;
    Error err;
    ASSERT_EQ(ch.Push(std::make_shared<MultiGroupTaskRec>(), group, err), MultiGroupTaskChannel::PushResult::kOk);
    ch.state.store(1);  // the clean-up's mark
    EXPECT_FALSE(ch.tryBeginWork()) << "a worker ran a queue being removed";
    EXPECT_EQ(ch.task_current_work_cnt.load(), 0) << "the worker kept its count";
    // the clean-up lost (a task is queued) and lifts its mark: the task runs
    ch.state.store(0);
    ASSERT_TRUE(ch.tryBeginWork());
    EXPECT_EQ(ch.task_current_work_cnt.load(), 1);
    EXPECT_NE(ch.Pop(), nullptr);
    // Gives back the count taken by tryBeginWork; while it is held, the queue counts as busy.
    ch.endWork();
    EXPECT_EQ(ch.task_current_work_cnt.load(), 0);
    // once idle long enough the queue can be cleaned up
    now += 11LL * 1000000000;
    // Empty, with no worker on it and 11 s idle against the 10 asked for, the queue accepts the
    // mark. A post that meets the mark is told so by kMarked instead of being queued.
    EXPECT_TRUE(ch.tryMarkCleanup(10));
    EXPECT_EQ(ch.Push(std::make_shared<MultiGroupTaskRec>(), group, err), MultiGroupTaskChannel::PushResult::kMarked);
  }
}
