// One measurement update of the filter (rows stacked below the triangle,
// Householder triangularisation, residuals and solution) for 1, 10 and 50
// stations' worth of parameters: 30 per station (position, three receiver
// clocks, troposphere and 23 ambiguities) and 46 rows per station.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "Config/Settings.h"
#include "GnssAlgo/SrifFilter.h"

namespace {

using namespace felmar;

// Times one filter update on made-up observations. make_filter writes the shared settings, builds
// the stations and appends the ambiguities by hand; the benchmark then fills random rows below the
// triangle and calls the estimate, with the clock stopped while it fills. Both functions rely on
// one column order: the np station parameters first, then 23 ambiguities a station.
constexpr int kAmbPerStation = 23;
constexpr int kRowsPerStation = 46;

std::unique_ptr<SrifFilter> make_filter(int nsta) {
    Deploy& d = settings_rw();
    d.nsys = 3;
    std::snprintf(d.system, sizeof(d.system), "GEC");
    d.nprn = 0;
    std::snprintf(d.ztdmodel, sizeof(d.ztdmodel), "ZTD");
    std::snprintf(d.p1p2_dcb, sizeof(d.p1p2_dcb), "NONE");
    std::snprintf(d.icb_dcb, sizeof(d.icb_dcb), "NONE");
    std::snprintf(d.obscomb, sizeof(d.obscomb), "IF");
    std::vector<Station> st;
    for (int s = 0; s < nsta; s++) {
        Station x("S" + std::to_string(s));
        x.xyz[0] = 1000.0 + s;
        x.xyz[1] = x.xyz[2] = 2000.0;
        for (int r = 0; r < MAXSYS; r++) x.clk_sigma[r] = x.clk_noise[r] = 100.0;
        st.push_back(x);
    }
    auto f = std::make_unique<SrifFilter>(st, 30.0);
    f->v_onFilterInit();
    // Ambiguities as the bookkeeping would append them.
    for (int s = 0; s < nsta; s++)
        for (int k = 0; k < kAmbPerStation; k++) {
            auto* p = new SrifPamt();
            // imtx is the next free column, so it is passed before it is raised; the loop order
            // puts ambiguity k of station s at np + 23 * s + k.
            f->m_initf(p, 0.0, 100.0, f->imtx, s, 0, k, 0);
            f->m_ambpamts.push_back(p);
            f->nc++;
            f->imtx++;
        }
    return f;
}

void BM_MeasurementUpdate(benchmark::State& state) {
    const int nsta = static_cast<int>(state.range(0));
    std::fflush(stdout);
    int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    auto f = make_filter(nsta);
    const int n = nsta * kRowsPerStation;
    f->m_sqw = new double[n];
    f->m_resi = new double[n];
    f->m_resiw = new double[n];
    f->m_obsidx = new int[n][4];
    // A fixed seed gives the same sequence in each run, so timings compare.
    std::mt19937 rng(5);
    std::normal_distribution<double> g;
    std::vector<double> base(static_cast<size_t>(f->nmtxX) * f->nmtxY);
    for (auto _ : state) {
        state.PauseTiming();
        // Sparse rows: a station's position, clock, troposphere and one ambiguity.
        for (int i = 0; i < n; i++) {
            int s = i / kRowsPerStation;
            // Column imtx holds the right-hand side, hence the inclusive bound. The rows before
            // row imtx are the triangle, which this refill leaves alone.
            for (int c = 0; c <= f->imtx; c++) f->infs(f->imtx + i, c) = f->hk(i, c) = 0.0;
            // Two rows share one ambiguity: row 51 belongs to station 1, has 51 % 46 = 5 and takes
            // column np + 23 + 2.
            int cols[6] = {3 * s, 3 * s + 1, 3 * s + 2, f->i_ic(s, 0), f->i_it(s),
                           f->np + s * kAmbPerStation + (i % kRowsPerStation) / 2};
            for (int c : cols) {
                double a = g(rng);
                // infs holds the row already multiplied by the weight 10 set in m_sqw below; hk
                // keeps it unweighted.
                f->infs(f->imtx + i, c) = 10.0 * a;
                f->hk(i, c) = a;
            }
            f->infs(f->imtx + i, f->imtx) = g(rng);
            f->m_sqw[i] = 10.0;
            f->m_obsidx[i][1] = 1;
        }
        f->nobs = n;
        state.ResumeTiming();
        f->v_onFilterEstimate();
        benchmark::DoNotOptimize(f->m_sig0);
    }
    std::fflush(stdout);
    dup2(saved, 1);
    close(null);
    close(saved);
    state.counters["parameters"] = f->imtx;
    state.counters["rows"] = n;
}
BENCHMARK(BM_MeasurementUpdate)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
