// Store contention: filters on pool threads inquire the nearest phase-delay
// combination record (a whole-record copy under the store's lock) while one
// stream thread keeps putting records in; and the cost of correcting one
// station epoch's codes with the code-bias store.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "Config/Settings.h"
#include "Models/CodeBiasAdapter.h"
#include "Models/UpdAdapter.h"

namespace {

using namespace felmar;

void configure(int nsat) {
    static bool done = [nsat] {
        auto& d = settings_rw();
        for (int i = 0; i < nsat; i++) {
            char id[8];
            std::snprintf(id, sizeof(id), "G%02d", i + 1);
            d.cprn[i] = d.cprn_type[i] = id;
        }
        d.nprn = nsat;
        d.nfreq_obs[0] = 2;
        std::snprintf(d.freq_obs[0][0], 4, "L1");
        std::snprintf(d.freq_obs[0][1], 4, "L2");
        return true;
    }();
    (void)done;
}

UpdAdapter& shared_store() {
    static UpdAdapter* s = [] {
        auto* a = new UpdAdapter();
        auto rec = std::make_unique<Upd_comb>();
        // Three days of records 90 s apart: the length the pruning keeps.
        for (int k = 0; k < 2880; k++) {
            rec->mjd = 59580 + k * 90 / 86400;
            rec->sod = (k * 90) % 86400;
            a->v_inputComb("comb", "wl", *rec);
        }
        return a;
    }();
    return *s;
}

// Thread 0 is the stream thread; the others are filters asking.
void BM_InquireCombUnderWrites(benchmark::State& state) {
    configure(32);
    UpdAdapter& store = shared_store();
    auto rec = std::make_unique<Upd_comb>();
    static long long t = 2880LL * 90;  // only thread 0 moves it
    for (auto _ : state) {
        if (state.thread_index() == 0 && state.threads() > 1) {
            rec->mjd = 59580 + static_cast<int>(t / 86400);
            rec->sod = static_cast<double>(t % 86400);
            store.v_inputComb("comb", "wl", *rec);
            t += 90;
        } else {
            store.m_inquireComb(59581, 43200.0, "comb", "wl", *rec);
            benchmark::DoNotOptimize(rec->combval[0]);
        }
    }
}
BENCHMARK(BM_InquireCombUnderWrites)->Threads(1)->Threads(2)->Threads(5)->Threads(9)->UseRealTime();

struct Epoch {
    double m_obs[MAXSAT][8] = {};
    double m_dop[MAXSAT][4] = {};
    double m_snr[MAXSAT][4] = {};
    char m_obsLabel[MAXSAT][8][4] = {};
    static bool s_checkObs(int, double*, double*, double*) { return false; }
};

void BM_CorrCodeBiasEpoch(benchmark::State& state) {
    configure(32);
    auto* cb = CodeBiasAdapter::s_getInstance();
    auto e = std::make_unique<Epoch>();
    for (int i = 0; i < 32; i++) {
        char id[8];
        std::snprintf(id, sizeof(id), "G%02d", i + 1);
        cb->m_inputCodeBias(id, "1C", 0.1);
        cb->m_inputCodeBias(id, "2W", 0.2);
        std::snprintf(e->m_obsLabel[i][4], 4, "C1C");
        std::snprintf(e->m_obsLabel[i][5], 4, "C2W");
    }
    for (auto _ : state) {
        for (int i = 0; i < 32; i++) {
            e->m_obs[i][4] = 2.0e7;
            e->m_obs[i][5] = 2.1e7;
        }
        cb->m_corrCodeBias(59580, 0.0, *e);
        benchmark::DoNotOptimize(e->m_obs[0][4]);
    }
}
BENCHMARK(BM_CorrCodeBiasEpoch);

}  // namespace

BENCHMARK_MAIN();
