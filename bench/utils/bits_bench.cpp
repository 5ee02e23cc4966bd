// BytesBuilder bit fields, once per field of every RTCM message.
#include <benchmark/benchmark.h>

#include "utils/BytesBuilder.h"

using namespace utils;

static void SetGetBits(benchmark::State& st) {
  BytesBuilder b;
  b.CheckSize(0, 4096);
  uint64_t sink = 0;
  for (auto _ : st) {
    int64_t pos = 0;
    for (int i = 0; i < 600; ++i) {
      int n = 1 + i % 38;
      b.SetBitU64(0, pos, n, uint64_t(i) * 0x9E3779B97F4A7C15ULL);
      sink += b.GetBitU64(0, pos, n);
      pos += n;
    }
  }
  benchmark::DoNotOptimize(sink);
  st.SetItemsProcessed(int64_t(st.iterations()) * 600 * 2);
}
BENCHMARK(SetGetBits);
BENCHMARK_MAIN();
