// 100 stations at 1 Hz through the epoch synchroniser.
//
// Assemble: the synchroniser's own steps as its thread runs them (100 packs
// per epoch, housekeeping every second epoch, the hand-over), CPU time per
// epoch. RealTime: 100 loopback TCP peers sending one RTCM 3 epoch a second
// to 100 synchronised inputs on the real thread; reports the hand-over
// delay after the first pack of each epoch and the process CPU time per
// epoch. --epochs=N sets how many epochs the real-time run reads.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Config/Utils/MjdTime.h"
#include "Observations/ObsStreamInputs.h"
#include "obs_config.h"
#include "obs_stream_support.h"
#include "../support/epochs_main.h"

using namespace felmar;

namespace {

constexpr int kStations = 100;
int g_epochs = 5;

struct Config {
    std::string dir;
    Config() {
        char tmpl[] = "/tmp/bench-obssync-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        obsfx::fill_config(dir, obsfx::gps(32), "GPS:L1_L2", "GPS:L1_L2", "PHASE+CODE", "IF");
    }
    ~Config() {
        obsfx::release_config();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Config& config() {
    static Config c;
    return c;
}

std::string name_of(int k) {
    char n[8];
    std::snprintf(n, sizeof(n), "S%03d", k);
    return n;
}

// One decoder per station, its pack refilled per epoch.
class StationDecoder : public StreamDecoder {
public:
    explicit StationDecoder(const std::string& name) : m_name(name) {}
    void Epoch(int mjd, double sod) {
        ObsPack& p = m_packs[m_name];
        p.mjd = mjd;
        p.sod = sod;
        for (int i = 0; i < 32; i++)
            for (int j = 0; j < 8; j++) p.obs[i][j] = 2.0e7 + i + j;
    }

private:
    std::string m_name;
};

void Assemble(benchmark::State& state) {
    config();
    settings_rw().obs_delay = 0;
    std::vector<std::unique_ptr<StationDecoder>> decs;
    for (int k = 0; k < kStations; k++) decs.push_back(std::make_unique<StationDecoder>(name_of(k)));
    std::unique_ptr<ObsStreamSynchron> s;
    auto fresh = [&] {
        s = std::make_unique<ObsStreamSynchron>();
        s->m_beginProcess();
        s->m_shutdown();
        for (int k = 0; k < kStations; k++) s->m_updateMemoryExecutor(name_of(k), "TCPCLI@RTCM3=127.0.0.1:1", ObsStreamSynchron::add);  // never pumped
    };
    fresh();  // a stopped synchroniser with the delay taken and every station registered
    int epoch = 0;
    long handed = 0;
    for (auto _ : state) {
        for (auto& d : decs) {
            d->Epoch(60000, 3600.0 + epoch);
            s->m_fillObservation(d.get());
        }
        if (epoch % 2 == 1) {
            s->m_updateObservation();
            s->m_inputObs();
            while (s->m_handoverSize() > 0) {
                ObsStreamEpoch e = s->m_acquireCurrObs();
                handed += static_cast<long>(e.packs.size());
            }
        }
        if (++epoch == 40) {  // the assembly list holds about 35 s in real time
            state.PauseTiming();
            fresh();
            epoch = 0;
            state.ResumeTiming();
        }
    }
    state.counters["packs_handed"] = benchmark::Counter(static_cast<double>(handed), benchmark::Counter::kAvgIterations);
}
BENCHMARK(Assemble)->Unit(benchmark::kMillisecond);

void RealTime(benchmark::State& state) {
    config();
    settings_rw().obs_delay = 2;
    for (auto _ : state) {
        const double t0 = obsstream::GpsNow() + 2;
        const int n = g_epochs;
        std::vector<std::unique_ptr<obsstream::Peer>> peers;
        std::vector<std::unique_ptr<ObsStreamSyncAdapter>> inputs;
        for (int k = 0; k < kStations; k++) {
            auto p = std::make_unique<obsstream::Peer>();
            std::vector<obsstream::Peer::Chunk> plan;
            for (int e = 0; e < n; e++) {
                plan.push_back({1000 * e, obsstream::GpsEpoch(obsstream::GpsTime(t0 + e), 2.0e7 + k)});
            }
            p->Start(plan);
            auto in = std::make_unique<ObsStreamSyncAdapter>(name_of(k));
            in->v_openRnx(p->Command());
            peers.push_back(std::move(p));
            inputs.push_back(std::move(in));
        }
        std::fflush(stdout);
        const int saved = dup(1);  // the synchroniser's console lines
        if (!std::freopen("/dev/null", "w", stdout)) std::abort();
        const std::clock_t c0 = std::clock();
        double delay_sum = 0.0, delay_max = 0.0;
        int full = 0;
        for (int e = 0; e < n; e++) {
            int mjd = 0;
            double sod = 0.0;
            for (auto& in : inputs) in->v_readEpoch(mjd, sod);
            const uint32_t now = tickget();
            const int k = static_cast<int>(std::lround(sod - obsstream::SodOf(t0 + e))) + e;
            uint32_t first = 0;
            for (auto& p : peers) {
                const uint32_t at = p->SentAt(static_cast<size_t>(k));
                if (at && (!first || static_cast<int32_t>(at - first) < 0)) first = at;
            }
            const double d = first ? static_cast<double>(now - first) : 0.0;
            delay_sum += d;
            delay_max = std::max(delay_max, d);
            int filled = 0;
            for (auto& in : inputs) filled += in->m_obs[4][4] != 0.0;
            full += filled == kStations;
        }
        const double cpu = 1000.0 * static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        inputs.clear();  // the last input stops the thread
        peers.clear();
        state.counters["handover_ms_avg"] = delay_sum / n;
        state.counters["handover_ms_max"] = delay_max;
        state.counters["cpu_ms_per_epoch"] = cpu / n;
        state.counters["epochs_with_all"] = full;
        if (full < n - 1) state.SkipWithError("epochs without every station");
    }
}
BENCHMARK(RealTime)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return benchsupport::RunWithEpochs(argc, argv, &g_epochs); }
