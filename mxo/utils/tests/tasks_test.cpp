#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "utils/DetachedThread.h"
#include "utils/Monitor.h"
#include "utils/PatrolTask.h"
#include "utils/TaskPool.h"
#include "utils/WaitWithTimeout.h"
#include "utils/Workers.h"

#include "wait_until_support.h"
#include "temp_dir_support.h"
#include "sanitizers.h"

using namespace utils;
using namespace std::chrono_literals;

using utiltest::WaitUntil;

// A thread that runs while still joinable may end before its starter detaches
// it, and the C library's detach then reads the freed thread: a busy server
// crashed so. Each thread must be detached from its first instruction.
TEST(StartDetached, ThreadsAreDetachedFromTheirFirstInstructionAndOwnTheirCallable) {
  constexpr int kThreads = 5000;
  struct Counts {
    std::atomic<int> joinable{0}, ran{0}, owned{0};
  };
  auto c = std::make_shared<Counts>();  // outlives a thread that runs late
  for (int i = 0; i < kThreads; ++i) {
    auto token = std::make_unique<int>(i);  // move-only: the callable is moved, never copied
    StartDetached([c, token = std::move(token)] {
      pthread_attr_t a;
      int state = PTHREAD_CREATE_JOINABLE;
      if (pthread_getattr_np(pthread_self(), &a) == 0) {
        pthread_attr_getdetachstate(&a, &state);
        pthread_attr_destroy(&a);
      }
      if (state != PTHREAD_CREATE_DETACHED) ++c->joinable;
      if (token) ++c->owned;
      ++c->ran;
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return c->ran.load() == kThreads; }, 20s)) << c->ran.load() << " of " << kThreads;
  EXPECT_EQ(c->joinable.load(), 0) << "threads that ran while still joinable";
  EXPECT_EQ(c->owned.load(), kThreads);
}

TEST(WaitWithTimeout, PollsEvery100ms) {
  WaitWithTimeout never(1);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(never.WaitFor(kMillisecond * 300));
  auto el = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(el, 300ms);
  EXPECT_LT(el, 300ms + testsupport::WaitCeiling(500ms));
  WaitWithTimeout zero;
  t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(zero.WaitFor(kSecond));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 95ms);
  std::unique_ptr<WaitWithTimeout> one(NewWaitWithTimeoutAdd1());
  std::thread t([&] {
    std::this_thread::sleep_for(150ms);
    one->Done();
  });
  EXPECT_TRUE(one->WaitFor(kSecond * 2));
  t.join();
}

TEST(Monitor, TextsAndSpeeds) {
  auto m = NewMonitorSpeedSizeRec();
  m->DeltaBuf(Bytes(2048));
  m->DeltaBuf(Bytes(1024));
  EXPECT_EQ(m->Info(), "size: 0 B(s) 3.00 KB , io:0(s) 2");
  EXPECT_EQ(m->SizeInfo(), "2(n) 3.00 KB ");
  EXPECT_EQ(m->SpeedInfo(), "size: 0 B /s 3.00 KB , io:0(s) 2");
  m->Calcu(0);  // nothing computed, but the next Calcu measures from here
  for (int i = 0; i < 3; ++i) m->Delta(1000);
  m->Calcu(2);
  EXPECT_EQ(m->LastSpeedN.load(), 1);
  EXPECT_EQ(m->LastSpeedSize.load(), 1500);
  EXPECT_EQ(m->LastSpeedCalcuInfo, "n 3, size:3000 sec: 2.00");
  m->Calcu(1);
  EXPECT_EQ(m->LastSpeedN.load(), 0);
  EXPECT_EQ(m->LastSpeedCalcuInfo, "n 3, size:3000 sec: 2.00");
  EXPECT_EQ(m->SpeedIO(), "0(s) 5");
  std::vector<std::string> info;
  m->GetInfo([&](const Any&, const std::string&, const std::string& k, const Any& v) { info.push_back(k + "=" + v.Text()); });
  EXPECT_EQ(info, (std::vector<std::string>{"io=0(s) 5", "size=0 B(s) 5.93 KB "}));
  m->Reset();
  EXPECT_EQ(m->SizeInfo(), "0(n) 0 B");

  auto n = NewMonitorSpeedNTimeRec();
  n->Delta(10);
  n->Calcu(4);
  EXPECT_EQ(n->Info(), "2(s) 10");

  MonitorCenter c;
  EXPECT_EQ(c.AddMonitor(Any("not a monitor")).Msg(), "not suport IMonitorRec");
  EXPECT_FALSE(c.AddMonitor(Any(n)));
  c.AddMonitorRec("conn_1_recv", m);
  c.AddMonitorRec("conn_1_recv", n);
  EXPECT_EQ(c.Count(), 2u);
  MonitorCenter::Entry e;
  ASSERT_TRUE(c.Get("conn_1_recv", e));
  EXPECT_EQ(e.rec.get(), static_cast<IMonitorRec*>(n.get()));
  c.RemoveMonitorRec("conn_1_recv");
  EXPECT_FALSE(c.Get("conn_1_recv", e));
}

TEST(PatrolTask, ChecksCommandsAndFailures) {
  utils::testing::ScopedTempCwd cwd;  // failures are dumped into log/ of the working folder
  auto p = NewPatrolTask();
  std::atomic<int> every{0}, slow{0}, failing{0}, once{0};
  std::vector<int> lateOrder;
  std::mutex mu;
  // sent before the thread runs: applied in order once it does
  p->AddTask("every", Duration(0), [&](const Any&, const AnyList&) { every++; });
  p->AddTask("slow", kSecond * 30, [&](const Any& id, const AnyList& a) {
    EXPECT_EQ(id, Any("slow"));
    EXPECT_EQ(a, (AnyList{1, "x"}));
    slow++;
  }, 1, "x");
  p->AddTask("fail", Duration(0), [&](const Any&, const AnyList&) {
    failing++;
    throw std::runtime_error("check failed on purpose");
  });
  p->AddTaskOnceA1([&](const Any& v) { once += int(*v.Get<int32_t>()); }, 5);
  p->AddTaskOnceA1([](const Any&) { throw std::runtime_error("one-off failed on purpose"); }, 0);
  p->DelTask("missing");
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(every.load(), 0);
  p->CheckStart();
  p->CheckStart();
  ASSERT_TRUE(WaitUntil([&] { return every.load() >= 5; }));
  EXPECT_EQ(once.load(), 5);
  EXPECT_EQ(slow.load(), 1);  // due at its first pass only
  EXPECT_GE(failing.load(), 4);  // a failing check is called again every pass
  EXPECT_TRUE(p->Running());  // a failing one-off function does not end the thread

  // re-adding an id keeps its place and last call: the new interval applies
  p->AddTask("slow", Duration(0), [&](const Any&, const AnyList&) {
    std::lock_guard<std::mutex> lk(mu);
    lateOrder.push_back(2);
  });
  p->AddTask("z-after", Duration(0), [&](const Any&, const AnyList&) {
    std::lock_guard<std::mutex> lk(mu);
    lateOrder.push_back(3);
  });
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lk(mu);
    return lateOrder.size() >= 4;
  }));
  {
    std::lock_guard<std::mutex> lk(mu);
    EXPECT_EQ(lateOrder[0], 2);
    EXPECT_EQ(lateOrder[1], 3);
  }
  p->DelTask("every");
  std::this_thread::sleep_for(150ms);
  int frozen = every.load();
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(every.load(), frozen);
  // interval 0 runs every 100 ms pass: about 10 passes a second
  std::atomic<int> tick{0};
  p->AddTask("tick", Duration(0), [&](const Any&, const AnyList&) { tick++; });
  std::this_thread::sleep_for(1000ms);
  EXPECT_LE(tick.load(), 12);  // the window began before the first pass could run
  // a loaded machine runs the passes late, never fewer of them
  EXPECT_TRUE(WaitUntil([&] { return tick.load() >= 7; }, 1000ms)) << tick.load();
  EXPECT_FALSE(p->LastDo().IsZero());
  p.reset();  // its thread stops before the locals its tasks use go
}

TEST(TaskPool, StatusGrowthCloseAndFailures) {
  utils::testing::ScopedTempCwd cwd;  // failures are dumped into log/ of the working folder
  auto p = NewTaskPool(0);
  EXPECT_EQ(p->Status(), "work(busy/n/min/max):0/0/8/1024, terminated:0");
  p->WorkMin = 2;
  p->RunMinWorkers();
  EXPECT_EQ(p->WorkNum(), 3);  // from 0 up to and including the minimum
  std::atomic<int> ran{0};
  EXPECT_TRUE(p->PostTask([](TaskWorker&, const AnyList&) { throw std::runtime_error("task failed on purpose"); }));
  for (int i = 0; i < 10; ++i)
    EXPECT_TRUE(p->PostTask([&](TaskWorker& w, const AnyList& a) {
      EXPECT_EQ(w.Owner, p.get());
      ran += int(*a.at(0).Get<int32_t>());
    }, 1));
  ASSERT_TRUE(WaitUntil([&] { return ran.load() == 10; }));
  EXPECT_EQ(p->WorkNum(), 3);  // the worker that ran the failing task lives on
  p->Close();
  EXPECT_EQ(p->WorkNum(), 0);
  EXPECT_FALSE(p->PostTask([](TaskWorker&, const AnyList&) {}));
  EXPECT_EQ(p->Status(), "work(busy/n/min/max):0/0/2/1024, terminated:1");
}

TEST(TaskPool, GrowsWithBacklogAndRetiresToTheMinimum) {
  auto p = NewTaskPool(100);
  p->WorkMin = 1;
  p->ConfigCheckTick(kMillisecond * 50);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  // no worker yet: the entries wait; the post that finds 20 waiting grows
  for (int i = 0; i < 20; ++i) p->PostTask([open](TaskWorker&, const AnyList&) { open.wait(); });
  EXPECT_EQ(p->WorkNum(), 0);
  for (int i = 0; i < 4; ++i) p->PostTask([open](TaskWorker&, const AnyList&) { open.wait(); });
  EXPECT_GE(p->WorkNum(), 1);
  p->RunMinWorkers();
  gate.set_value();
  ASSERT_TRUE(WaitUntil([&] { return p->GetTaskNum() == 0; }));
  EXPECT_TRUE(WaitUntil([&] { return p->WorkNum() == 1; }, 3000ms)) << p->Status();
  p->Close();
}

TEST(QueueTask, PushLimitsWorkersAndStop) {
  std::atomic<int> taken{0};
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  auto q = NewQueueTask([&, open](const AnyList&) {
    open.wait();
    taken++;
  });
  q->ConfigWorkNum(1, 1);
  for (int i = 0; i < 1024; ++i) ASSERT_FALSE(q->Push(i));
  // the single worker holds one item; fill the queue again to its limit
  q->Start();
  ASSERT_TRUE(WaitUntil([&] { return q->Count() == 1023; }));
  ASSERT_FALSE(q->Push(-1));
  EXPECT_EQ(q->Push(-2).Msg(), "队列超过堆积数量[1024]！");
  EXPECT_NE(q->StatusString().find(",push_fail:1"), std::string::npos) << q->StatusString();
  EXPECT_EQ(q->WorkerNum(), 1);  // maximum 1: no second worker however long the queue
  gate.set_value();
  ASSERT_TRUE(WaitUntil([&] { return taken.load() == 1025; }));
  q->Stop();
  EXPECT_EQ(q->WorkerNum(), 0);
  EXPECT_EQ(q->Push(1).Msg(), "任务已经请求停止！");
  EXPECT_EQ(q->String(), R"({"max_size":1024,"remain":0,"worknum":0,"push_fail_cnt":1})");
}

TEST(QueueTask, WorkersGrowAndRetireWhenIdle) {
  std::atomic<int> done{0};
  auto q = NewQueueTaskFunc();
  auto pop = NewMonitorSpeedNTimeRec(), push = NewMonitorSpeedNTimeRec();
  q->ConfigMonitor(pop, push);
  q->ConfigWorkCallBackCallBackFunc([&](WorkerRec& w, const AnyList&) {
    EXPECT_EQ(w.State(), 1);
    std::this_thread::sleep_for(20ms);
    done++;
  });
  q->ConfigWorkNum(1, 3).Start();
  EXPECT_EQ(q->WorkerNum(), 1);
  for (int i = 0; i < 30; ++i) q->Push(i);
  EXPECT_EQ(q->WorkerNum(), 3);
  ASSERT_TRUE(WaitUntil([&] { return done.load() == 30; }));
  // idle workers retire after about a second; a loaded machine takes longer
  EXPECT_TRUE(WaitUntil([&] { return q->WorkerNum() == 1; }, 10000ms));
  EXPECT_EQ(pop->CurrN.load(), 30);
  EXPECT_EQ(push->CurrN.load(), 30);
  EXPECT_NE(q->StatusString().find("pop:0(s) 30push:0(s) 30"), std::string::npos) << q->StatusString();
  q->Stop();
}

// Workers that go idle together must not all retire: the last call of the
// idle callback (state 0) is held open so that each decides while the others
// have not yet left.
TEST(QueueTask, WorkersRetiringTogetherKeepTheMinimum) {
  std::atomic<int> done{0};
  auto q = NewQueueTaskFunc();
  q->ConfigWorkCallBackCallBackFunc([&](WorkerRec&, const AnyList&) {
    std::this_thread::sleep_for(20ms);
    done++;
  });
  q->ConfigIdleCallBackFunc([](WorkerRec& w) {
    if (w.State() == 0) std::this_thread::sleep_for(300ms);
  });
  q->ConfigWorkNum(1, 4).ConfigGrowIfTaskNum(1);
  q->Start();
  for (int i = 0; i < 40; ++i) q->Push(i);
  ASSERT_TRUE(WaitUntil([&] { return done.load() == 40; }));
  EXPECT_GT(q->WorkerNum(), 1);
  ASSERT_TRUE(WaitUntil([&] { return q->WorkerNum() == 1; }, 10000ms));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(q->WorkerNum(), 1);
  // the one left still works
  q->Push(0);
  EXPECT_TRUE(WaitUntil([&] { return done.load() == 41; }));
  q->Stop();
}

TEST(QueueTask, IntervalCallbackDrainsItself) {
  std::atomic<int> got{0};
  auto q = NewQueueTaskFunc();
  q->ConfigIntervalCallBack(kMillisecond * 10, [&] {
    q->PopTaskArgMaxFunc(2, [&](const AnyList& a) {
      got += int(*a.at(0).Get<int32_t>());
      return true;
    });
  });
  q->ConfigMaxNum(1).Start();
  for (int i = 0; i < 5; ++i) q->Push(1);
  EXPECT_TRUE(WaitUntil([&] { return got.load() == 5; }));
  q->Stop();
  auto idle = NewQueueTaskFunc();
  idle->Push(1);
  idle->Push(2);
  EXPECT_EQ(idle->PopTaskArgMaxFunc(5, [](const AnyList&) { return false; }), 1);
  EXPECT_EQ(idle->Count(), 1);
  EXPECT_EQ((*idle->PopTaskArg()).at(0), Any(2));
  EXPECT_FALSE(idle->PopTaskArg());
}

TEST(Workers, MinimumMaximumAndBackOff) {
  utils::testing::ScopedTempCwd cwd;  // failures are dumped into log/ of the working folder
  auto w = NewWorkers();
  EXPECT_EQ(w->StatusString(), "worker:1|0|10");
  w->ConfigMax(5);
  w->ConfigMin(20);
  EXPECT_EQ(w->WorkMax(), 20);
  w->ConfigMax(5);
  EXPECT_EQ(w->WorkMin(), 5);

  std::atomic<int> calls{0};
  w->ConfigMin(3);
  w->OnWork = [&] {
    calls++;
    return false;
  };
  w->CheckStart();
  ASSERT_TRUE(WaitUntil([&] { return w->WorkNum() == 3; }));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(w->WorkNum(), 3);
  // after ten empty calls each thread waits 100 ms between calls
  int c0 = calls.load();
  std::this_thread::sleep_for(500ms);
  EXPECT_LE(calls.load() - c0, 3 * 8);
  w->Close();
  EXPECT_TRUE(WaitUntil([&] { return w->WorkNum() == 0; }));

  auto busy = NewWorkers();
  std::atomic<int> n{0};
  std::atomic<bool> thrown{false};
  busy->OnWork = [&] {
    if (n.load() == 2 && !thrown.exchange(true)) throw std::runtime_error("work failed on purpose");
    return ++n < 500;
  };
  busy->CheckGrow();  // no idle turn yet: the first grow always grows
  // the failure is reported with its symbolised stack first: slow on a loaded machine
  EXPECT_TRUE(WaitUntil([&] { return n.load() >= 500; }, 10000ms));
  EXPECT_EQ(busy->WorkNum(), 1);
  busy->Close();
}

TEST(ChanTask, RunsInOrderAndStopDropsTheRest) {
  utils::testing::ScopedTempCwd cwd;  // failures are dumped into log/ of the working folder
  auto t = NewChanTask(16);
  std::mutex mu;
  std::vector<std::string> got;
  std::set<std::thread::id> threads;
  auto add = [&](const AnyList& a) {
    std::lock_guard<std::mutex> lk(mu);
    got.push_back(a.at(0).Text());
    threads.insert(std::this_thread::get_id());
  };
  t->PushTask(add, "A");
  t->PushTask([](const AnyList&) { throw std::runtime_error("item failed on purpose"); });
  t->PushTask(add, "B");
  t->PushTask(add, "C");
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lk(mu);
    return got.size() == 3;
  }));
  EXPECT_EQ(got, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(threads.size(), 1u);

  auto s = NewChanTask(16);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> ran{0};
  s->PushTask([open](const AnyList&) { open.wait(); });
  for (int i = 0; i < 3; ++i) s->PushTask([&](const AnyList&) { ran++; });
  // Stop waits for the item that runs: the gate opens once it has begun
  std::thread opener([&] {
    while (!s->Terminated()) std::this_thread::sleep_for(1ms);
    gate.set_value();
  });
  s->Stop();
  opener.join();
  EXPECT_EQ(ran.load(), 0);
  EXPECT_TRUE(s->Terminated());
}

// Stop and the last owner's release wait for the item that runs, so that no
// item touches what its owner frees next; an item may stop or release its own
// task without waiting for itself.
TEST(ChanTask, StopAndReleaseWaitForTheRunningItem) {
  for (const bool release : {false, true}) {
    SCOPED_TRACE(release ? "release" : "Stop");
    auto t = NewChanTask(16);
    auto started = std::make_shared<std::promise<void>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // a slow item: a stop that does not wait returns while it still runs
    t->PushTask([started, done](const AnyList&) {
      started->set_value();
      std::this_thread::sleep_for(150ms);
      done->store(true);
    });
    ASSERT_EQ(started->get_future().wait_for(testsupport::WaitCeiling(5s)), std::future_status::ready);
    if (release) t.reset();
    else t->Stop();
    EXPECT_TRUE(done->load());
  }

  auto self = NewChanTask(16);
  auto ended = std::make_shared<std::promise<void>>();
  std::weak_ptr<ChanTask> weak = self;
  self->PushTask([weak, ended](const AnyList&) {
    if (auto me = weak.lock()) me->Stop();
    ended->set_value();
  });
  EXPECT_EQ(ended->get_future().wait_for(testsupport::WaitCeiling(5s)), std::future_status::ready);
  EXPECT_TRUE(self->Terminated());

  auto owned = std::make_shared<std::shared_ptr<ChanTask>>(NewChanTask(16));
  auto released = std::make_shared<std::promise<void>>();
  (*owned)->PushTask([owned, released](const AnyList&) {
    owned->reset();  // the last owner lets go inside the task's own item
    released->set_value();
  });
  EXPECT_EQ(released->get_future().wait_for(testsupport::WaitCeiling(5s)), std::future_status::ready);
}

TEST(ChanTaskList, LanesByIndex) {
  auto l = NewChanTaskList();
  EXPECT_EQ(l->GetTask(3), nullptr);
  EXPECT_EQ(l->CheckGetTask(nullptr, 3), nullptr);
  l->ConfigTaskN(5);
  EXPECT_EQ(l->TaskN(), 5u);
  EXPECT_EQ(l->CreateTaskIdx(), 1u);
  EXPECT_EQ(l->CreateTaskIdx(), 2u);
  auto kept = l->GetTask(7);
  EXPECT_EQ(kept, l->GetTask(2));
  EXPECT_EQ(l->CheckGetTask(kept, 7), kept);
  l->ConfigTaskN(3);
  EXPECT_TRUE(kept->Terminated());
  EXPECT_EQ(l->CheckGetTask(kept, 7), l->GetTask(1));
}
