// A day of network phase-delay estimation on a synthetic network: every 30 s
// each station filter takes its epoch's observations (split over the
// threads as the epoch loop splits its filters: thread-count groups, the
// first on the calling thread), then the estimator's end-of-epoch work runs
// on the main thread. Sizes 20, 50 and 100 stations, 1, 4 and 8 threads;
// the counters give the seconds per day and the share of the end-of-epoch
// work. --epochs=N shortens the day (2880 epochs); smoke: 20 stations, 4
// threads, 20 epochs.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <vector>

#include "Config/Utils/KvContainer.h"
#include "Config/Utils/Log.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/ThreadPool.h"
#include "Products/Upd_network_raw.h"
#include "upd_simnet.h"
#include "../support/epochs_main.h"

using namespace felmar;

namespace {

void run(benchmark::State& state, int nsta, int threads, int epochs) {
    // the product files go to a scratch folder, removed at the end
    char tmpl[] = "/tmp/upd-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string dir = tmpl;
    simnet::Spec s;
    s.nsta = nsta;
    s.raw = true;
    simnet::configure(s, dir);
    const simnet::Truth t = simnet::truth(s);
    // the estimator's console lines go to /dev/null while it runs
    std::fflush(stdout);
    const int console = dup(1), null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    double total = 0.0, finish = 0.0;
    int fixedEpochs = 0;
    for (auto _ : state) {
        Upd_network_raw net(simnet::stations(nsta), 30.0);
        std::vector<SrifFilter*> sf(net.station_filters.begin(), net.station_filters.end());
        std::vector<simnet::Sim> sims;
        std::vector<std::mt19937> rngs;
        for (int k = 0; k < nsta; k++) {
            rngs.emplace_back(100 + k);
            sims.push_back(simnet::fill(*sf[k], k, s, t, rngs[k], 0.0));
        }
        std::unique_ptr<ThreadPool> pool(threads > 1 ? new ThreadPool(threads - 1) : nullptr);
        const auto t0 = std::chrono::steady_clock::now();
        for (int e = 0; e < epochs; e++) {
            const double sod = 30.0 * e;
            auto group = [&](int g) {
                for (int k = g; k < nsta; k += threads) {
                    sf[k]->m_sod = sod;
                    simnet::observe(*sf[k], sims[k], rngs[k]);
                    for (SrifPamt* p : sf[k]->m_ambpamts) {
                        p->tspan1 = simnet::kMjd + sod / 86400.0;
                        p->nuse++;
                        p->elesum += sims[k].el[p->isat];
                    }
                }
            };
            for (int g = 1; g < threads; g++) pool->append([&, g] { group(g); });
            group(0);
            if (pool) pool->sync();
            const auto f0 = std::chrono::steady_clock::now();
            net.m_mjd = simnet::kMjd;
            net.m_sod = sod;
            net.m_process();
            finish += std::chrono::duration<double>(std::chrono::steady_clock::now() - f0).count();
            if (sf[0]->m_nfixed > 0) fixedEpochs++;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const std::string f = KvContainer::getv("UPD_FILE");
        if (!f.empty()) Logtrace::s_defaultlogger.m_closeLog(f.c_str());
        KvContainer::kvs.clear();
    }
    std::fflush(stdout);
    if (console >= 0) dup2(console, 1);
    if (null >= 0) close(null);
    if (console >= 0) close(console);
    const double n = static_cast<double>(state.iterations());
    state.counters["s_per_run"] = total / n;
    state.counters["finish_share"] = total > 0 ? finish / total : 0.0;
    state.counters["ms_per_epoch"] = 1000.0 * total / n / epochs;
    state.counters["fixed_epochs"] = fixedEpochs / n;
    std::filesystem::remove_all(dir);
    if (fixedEpochs == 0) state.SkipWithError("nothing fixed");
}

int g_epochs = 2880;

void Day(benchmark::State& state) {
    run(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), g_epochs);
}
void Smoke(benchmark::State& state) { run(state, 20, 4, 20); }

}  // namespace

BENCHMARK(Day)
    ->ArgsProduct({{20, 50, 100}, {1, 4, 8}})
    ->ArgNames({"stations", "threads"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(Smoke)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) { return benchsupport::RunWithEpochs(argc, argv, &g_epochs); }
