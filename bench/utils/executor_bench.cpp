// Grouped executor: tasks per second through one group and spread over 64
// groups on 8 workers, and the added latency from post to start of a task.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "utils/MultiGroupTask.h"

using namespace utils;

namespace {

// Starts the pool before handing it back, so both benchmarks can post at once and have to call
// Stop themselves.
std::shared_ptr<MultiGroupTask> Pool8(uint8_t type) {
  auto e = NewMultiGroupTask();
  e->FixedWorker = true;
  // Type 1 may grow from 8 to 9 workers, the other types stay at 8. The queue limit of 1048576 is
  // far above the 20000 tasks of one round.
  e->ConfigWorkType(type).ConfigMinWork(8).ConfigMaxWork(type == 1 ? 9 : 8).ConfigChannelMaxQueueSize(1 << 20);
  e->Start();
  return e;
}

void Throughput(benchmark::State& st) {
  const int groups = int(st.range(0));
  const uint8_t type = uint8_t(st.range(1));
  auto e = Pool8(type);
  constexpr int kTasks = 20000;
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<int> left{0};
  for (auto _ : st) {
    left = kTasks;
    for (int i = 0; i < kTasks; ++i) {
      // With 1 group every task goes to group 0. With 64, groups 0 to 31 get 313 tasks and the
      // rest 312.
      e->PostTaskFunc(int64_t(i % groups), [&] {
        // fetch_sub returns the value before the subtraction, so just the last task of a round
        // sees 1 and wakes the waiter.
        if (left.fetch_sub(1) == 1) {
          // Without the lock the notification could fall between the waiter's check of left and
          // its sleep, and be lost.
          std::lock_guard<std::mutex> lk(mu);
          cv.notify_one();
        }
      });
    }
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [&] { return left.load() == 0; });
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kTasks);
  e->Stop();
}
BENCHMARK(Throughput)->ArgsProduct({{1, 64}, {0, 1, 2}})->ArgNames({"groups", "type"})->UseRealTime()->Unit(benchmark::kMillisecond);

void PostToStartLatency(benchmark::State& st) {
  const uint8_t type = uint8_t(st.range(0));
  auto e = Pool8(type);
  std::mutex mu;
  std::condition_variable cv;
  bool ran = false;
  double totalNs = 0;
  for (auto _ : st) {
    ran = false;
    auto t0 = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point started;
    e->PostTaskFunc("lat", [&] {
      started = std::chrono::steady_clock::now();
      // started is written before ran is set under the lock, so a waiter that sees ran also sees
      // the finished time stamp.
      std::lock_guard<std::mutex> lk(mu);
      ran = true;
      cv.notify_one();
    });
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [&] { return ran; });
    totalNs += double(std::chrono::duration_cast<std::chrono::nanoseconds>(started - t0).count());
  }
  st.counters["start_us"] = benchmark::Counter(totalNs / 1000.0 / double(st.iterations()));
  e->Stop();
}
BENCHMARK(PostToStartLatency)->Arg(0)->Arg(1)->Arg(2)->ArgName("type")->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
