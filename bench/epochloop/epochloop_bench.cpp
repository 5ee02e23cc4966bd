// The epoch loop's own cost and the speed-up of the filter split: 64 filters
// with a fixed amount of work each, 100 epochs per iteration, run on the main
// thread alone and split over 1, 3 and 7 pool workers.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "Config/Controller.h"
#include "GnssAlgo/SrifFilter.h"
#include "Observations/Rnxobs.h"

namespace {

class BusyFilter : public felmar::SrifFilter {
public:
    BusyFilter(long work) : SrifFilter({}, 1.0), work(work) {}
    void v_onFilterEstimate() override {
        double s = 0;
        for (long i = 1; i <= work; i++) s += std::sqrt(static_cast<double>(i));
        benchmark::DoNotOptimize(s);
    }
    long work;
};

// A station input with nothing to read: the loop's cost without file reading.
felmar::Rnxobs* quiet_input(felmar::InputKind, const std::string& name) { return new felmar::Rnxobs(name); }

void BM_EpochLoop(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const long work = state.range(1);
    // the per-epoch console lines go nowhere while the loop runs
    std::fflush(stdout);
    int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    felmar::Controller::s_destroyInstance();
    felmar::Controller* c = felmar::Controller::s_getInstance();
    felmar::Deploy& d = c->deploy;
    d.sw_post = true;
    d.start_mjd = d.end_mjd = 60000;
    d.start_sod = 0;
    d.end_sod = 100;
    d.step = 1;
    d.sw_pthread = threads > 0;
    d.threads = threads;
    d.stations.emplace_back("ABCD");
    for (int i = 0; i < 64; i++) c->filters.push_back(new BusyFilter(work));
    felmar::InputFactory prev = felmar::set_input_factory(&quiet_input);
    c->m_init_input();
    for (auto _ : state) c->m_process();
    felmar::set_input_factory(prev);
    state.SetItemsProcessed(state.iterations() * 100);
    felmar::Controller::s_destroyInstance();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
}
BENCHMARK(BM_EpochLoop)
    ->ArgNames({"workers", "work"})
    ->Args({0, 0})
    ->Args({0, 2000})
    ->Args({1, 2000})
    ->Args({3, 2000})
    ->Args({7, 2000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
