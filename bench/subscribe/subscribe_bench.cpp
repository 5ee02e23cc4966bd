// Deliveries per second through the publish/subscribe centre for 1 and 100
// subscribers: synchronous in modes 0 and 1, and queued per subscriber.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "utils/SubscribeCenter.h"

namespace {

// Registers n counting callbacks on one topic and times synchronous dispatch to them, with the
// subscriber count and the mode taken from the benchmark arguments.
void subscribe(utils::SubscribeCenter& c, int n, std::atomic<int64_t>& got) {
  for (int i = 0; i < n; ++i)
    c.SubscribeChannel("topic", utils::Any(i), [&got](const utils::Any&, const std::string&, const utils::Any&,
                                                      const utils::Any&, const utils::Any&, bool&) {
      // Relaxed order is enough, as nothing but the total depends on this counter.
      got.fetch_add(1, std::memory_order_relaxed);
      return true;
    });
}

void BM_DispatchSync(benchmark::State& st) {
  auto c = utils::NewSubscribeCenter();
  c->ConfigDispMode(static_cast<uint8_t>(st.range(1)));
  std::atomic<int64_t> got{0};
  subscribe(*c, static_cast<int>(st.range(0)), got);
  utils::Any data(std::string(200, 'x'));
  for (auto _ : st) benchmark::DoNotOptimize(c->DispatchData("topic", utils::Any(), data, utils::Any()));
  // Counts callbacks that ran rather than dispatch calls, so one call reaching 100 subscribers
  // adds 100.
  st.counters["deliveries/s"] = benchmark::Counter(static_cast<double>(got.load()), benchmark::Counter::kIsRate);
}

}  // namespace

// args: subscribers, dispatch mode
BENCHMARK(BM_DispatchSync)->Args({1, 0})->Args({100, 0})->Args({1, 1})->Args({100, 1});

BENCHMARK_MAIN();
