// Reading the real ESBC station-day (2880 epochs, multi-GNSS RINEX 3) as the
// epoch loop does, with and without the epoch quality control.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "Observations/RnxobsFile.h"
#include "obs_config.h"

namespace {

// Times the reading of one station-day from an unpacked observation file, epoch by epoch, with a
// switch for the quality control after each read. A static Day, built on the first call of day(),
// unpacks the data, moves the process into its directory and fills the shared configuration used
// by both captures. ReadDay makes a new reader in each iteration but reuses that Day.
struct Day {
    std::string dir;
    bool ok = false;
    Day() {
        char tmpl[] = "/tmp/bench-rinexobs-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        ok = obsfx::esbc_unpack(dir);
        if (!ok) return;
        std::filesystem::current_path(dir);
        obsfx::fill_config(dir, obsfx::esbc_sats(), obsfx::kEsbcFreq, obsfx::kEsbcFreq, "PHASE+CODE", "IF");
    }
    ~Day() {
        if (dir.empty()) return;
        obsfx::release_config();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Day& day() {
    static Day d;
    return d;
}

void ReadDay(benchmark::State& state, bool qc) {
    // Calling day() here, ahead of the timed loop, keeps the unpacking out of the measurement.
    if (!day().ok) {
        state.SkipWithError(("ESBC data not read from " + obsfx::esbc_source()).c_str());
        return;
    }
    long sats = 0;
    for (auto _ : state) {
        auto in = std::make_unique<felmar::RnxobsFile>("ESBC");
        // Flushing first sends text already buffered to the real output; saved keeps that output
        // open while stdout points at /dev/null.
        std::fflush(stdout);
        int saved = dup(1);
        FILE* devnull = std::freopen("/dev/null", "w", stdout);
        (void)devnull;
        // Steps from 0 to 86370 s, so 86400 / 30 = 2880 passes, the figure used for the rates
        // below.
        for (double sod = 0.0; sod < 86400.0; sod += 30.0) {
            int mjd = obsfx::kEsbcMjd;
            double s = sod;
            if (!in->v_isOpen()) in->v_openRnx(std::to_string(mjd) + ":" + std::to_string(s));
            in->v_readEpoch(mjd, s);
            if (qc) in->m_onDataQC();
            sats += in->m_obs[0][0] != 0.0;
        }
        // Reader output still in the buffer must go to /dev/null before dup2 brings the real
        // output back.
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
    benchmark::DoNotOptimize(sats);
    state.SetItemsProcessed(state.iterations() * 2880);
    state.counters["epochs/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2880,
                                                    benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(ReadDay, read_only, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadDay, read_and_qc, true)->Unit(benchmark::kMillisecond);

// Without the real day: skipped (77) outside CI; in CI the benchmarks run and
// report the missing input as an error, which fails the smoke run.
int main(int argc, char** argv) {
    if (!std::filesystem::exists(obsfx::esbc_source()) && !testsupport::InCi()) {
        std::fprintf(stderr, "skipped: no ESBC data at %s\n", obsfx::esbc_source().c_str());
        return 77;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
