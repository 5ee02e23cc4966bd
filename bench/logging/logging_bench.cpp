// Records per second through the log channels: 100-byte records from 1, 4 and
// 8 threads over three channels (lock contention while filters write listings).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "Config/Utils/Log.h"

namespace {

felmar::Log* g_log = nullptr;
std::string g_dir;
std::string g_chan[3];

void Setup(const benchmark::State&) {
    char tmpl[] = "/tmp/bench-log-XXXXXX";
    g_dir = mkdtemp(tmpl);
    g_log = new felmar::Log();
    for (int i = 0; i < 3; i++) {
        g_chan[i] = g_dir + "/chan" + std::to_string(i);
        g_log->m_openLog(g_chan[i].c_str(), true, 7200);
    }
}

void Teardown(const benchmark::State&) {
    delete g_log;
    g_log = nullptr;
    std::filesystem::remove_all(g_dir);
}

void BM_Records(benchmark::State& state) {
    const std::string text(100, 'x');
    int i = state.thread_index();
    for (auto _ : state) {
        g_log->m_wtMsg("@%s %s\n", g_chan[i % 3].c_str(), text.c_str());
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Records)->Setup(Setup)->Teardown(Teardown)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
