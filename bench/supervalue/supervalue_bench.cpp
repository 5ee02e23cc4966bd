// Parse and write speed of the JSON value on a 10 MB document, in MB/s.
#include <benchmark/benchmark.h>

#include <string>

#include "MyProj/wrapper/SuperValue.h"

namespace {

// About 10 MB of records shaped like status pages and plug-in messages.
const std::string& document() {
  // Built on the first call and kept, so both benchmarks use the same text and its making falls
  // outside their timed loops.
  static const std::string doc = [] {
    wrapper::SuperValue root;
    wrapper::SuperValue list = root.ForceArrayByPath("list");
    // Each test writes out the whole document to learn its size, which is why records are added
    // 1000 at a time. The loop can end only because list refers to data inside root.
    for (int i = 0; root.AsJSONBytesEx(false, false).size() < 10 * 1024 * 1024; ++i) {
      for (int k = 0; k < 1000; ++k) {
        int n = i * 1000 + k;
        wrapper::SuperValue r = list.AppendObject();
        r.SetKeyInt("id", n);
        r.SetKeyString("name", "mount-point-" + std::to_string(n));
        r.SetKeyString("addr", "192.168.1." + std::to_string(n % 255) + ":2101");
        r.SetKeyDouble("lat", 30.123456789 + n * 1e-6);
        r.SetKeyDouble("lon", 114.987654321 - n * 1e-6);
        r.SetKeyBool("online", n % 3 == 0);
        // Quotes, a tab and non-ASCII text give the writer something to escape.
        r.SetKeyString("msg", "正常 \"ok\"\tline");
        r.ForceArrayByPath("sys").ArrayAppendValue("GPS").ArrayAppendValue("BDS").ArrayAppendValue(n % 7);
      }
    }
    return root.AsJSONBytesEx(false, false);
  }();
  return doc;
}

void BM_Parse10MB(benchmark::State& st) {
  const std::string& doc = document();
  for (auto _ : st) {
    auto r = wrapper::NewSVFromBuf(doc);
    benchmark::DoNotOptimize(r);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(doc.size()));
  st.counters["doc_MB"] = static_cast<double>(doc.size()) / 1e6;
}

void BM_Write10MB(benchmark::State& st) {
  const std::string& doc = document();
  wrapper::SuperValue v = *wrapper::NewSVFromBuf(doc).value;
  // Two flags in one argument: 3 sets both, 2 leaves escape off.
  bool escape = st.range(0) & 1;
  bool pretty = st.range(0) & 2;
  size_t n = 0;
  for (auto _ : st) {
    std::string out = v.AsJSONBytesEx(escape, pretty);
    // The rate uses the size written, which changes with escaping and indentation, not the size of
    // doc.
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(n));
}

}  // namespace

BENCHMARK(BM_Parse10MB)->Unit(benchmark::kMillisecond);
// 0 compact, 1 compact escaped, 2 pretty, 3 pretty escaped
BENCHMARK(BM_Write10MB)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
