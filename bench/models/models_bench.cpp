// Cost of one station tide displacement and one troposphere evaluation.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "../support/scratch_dir.h"
#include "Config/Settings.h"
#include "Models/TideDisplace.h"
#include "Models/Tropo_vmf1.h"

namespace {

// The directory is made on the first call and then shared, so the leap-second table and the grid
// file end up side by side.
std::string scratch() {
    static const benchsupport::ScratchDir dir("bench_models");
    return dir.path.string();
}

// The static initialiser runs once per process, so any benchmark may call this first and repeated
// calls cost almost nothing.
void use_leap_table() {
    static bool done = [] {
        std::string path = scratch() + "/leap.sec";
        // Rows are a day and its offset. The days used here, 58849 and 59025, lie between 57754
        // and 99999, where both rows give 37.
        std::ofstream(path) << "+leap sec\n 57204 36\n 57754 37\n 99999 37\n-leap sec\n";
        felmar::settings_rw().file_table["leapsc"] = path;
        return true;
    }();
    (void)done;
}

void BM_TideDisplaceItrs(benchmark::State& state) {
    use_leap_table();
    const double sta[3] = {4075578.385, 931852.890, 4801570.154};
    const double sun[3] = {137859926952.015, 54228127881.4350, 23509422341.6960};
    const double moon[3] = {-179996231.920342, -312468450.131567, -169288918.592160};
    // The identity makes the terrestrial and celestial axes coincide, so the station, Sun and Moon
    // vectors can share one frame.
    double c2t[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double lat = 0.8573, lon = 0.2251;
    double sp = std::sin(lat), cp = std::cos(lat), sl = std::sin(lon), cl = std::cos(lon);
    // The columns are the east, north and up unit vectors at the station, built from latitude and
    // longitude in radians.
    double loc[3][3] = {{-sl, -sp * cl, cp * cl}, {cl, -sp * sl, cp * sl}, {0, cp, sp}};
    double ocean[6][11] = {};
    double dx[3];
    double sec = 0.0;
    for (auto _ : state) {
        // A new epoch per call, as for a station at each epoch.
        sec += 30.0;
        if (sec >= 86400.0) sec = 0.0;
        tide_displace_itrs(58849, sec, sta, sun, moon, c2t, loc, lat, lon, 0.1, 0.35, ocean, dx);
        benchmark::DoNotOptimize(dx);
    }
}
BENCHMARK(BM_TideDisplaceItrs);

// Writes the grid file and loads it once. The model is kept for the whole process because the miss
// and hit benchmarks share it, so its state carries over between them.
Tropo_vmf1* tropo() {
    static Tropo_vmf1* model = [] {
        std::string path = scratch() + "/grid.grd";
        FILE* fp = std::fopen(path.c_str(), "w");
        std::fprintf(fp, "%% synthetic grid\n");
        for (int n = 0; n < Tropo_vmf1::kPoints; ++n) {
            // Integer division makes n / 360 the row: point 0 is at 89.5, 0.5 and point 360 starts
            // the next row at 88.5, 0.5.
            double lat = 89.5 - n / 360, lon = 0.5 + n % 360;
            std::fprintf(fp,
                         "%g %g 101000 300 200 -100 50 %g 10 5 1 0.5 %g 1 0.5 0.1 0.1 -6.5 0.5 0.2 0 0 "
                         "%g %g 1.2 0.01 0.01 0 0 0.55 0.01 0.01 0 0 2.8 0.1 0.1 0 0 %g 5 2 1 0.5\n",
                         lat, lon, 288 - 0.5 * std::fabs(lat), 10 - 0.1 * std::fabs(lat), 20 + 0.1 * lon,
                         std::fabs(lat) * 5, 280 - 0.3 * std::fabs(lat));
        }
        // Closing flushes the buffered text, which must happen before the constructor reads the
        // file.
        std::fclose(fp);
        return new Tropo_vmf1(path);
    }();
    return model;
}

void BM_Tropvmf1Miss(benchmark::State& state) {
    Tropo_vmf1* m = tropo();
    double site[3] = {0.9685, 0.1477, 60.0}, ah, aw, zhd, zwd;
    double sec = 0.0;
    for (auto _ : state) {
        sec += 1.0;  // a new second: the grid is evaluated
        if (sec >= 86400.0) sec = 0.0;
        m->tropvmf1(59025, sec, &ah, &aw, site, &zhd, &zwd);
        benchmark::DoNotOptimize(zwd);
    }
}
BENCHMARK(BM_Tropvmf1Miss);

// Day, second and site stay fixed, so after the first call the inputs equal those of the call
// before. BM_Tropvmf1Miss differs only in advancing the second.
void BM_Tropvmf1Hit(benchmark::State& state) {
    Tropo_vmf1* m = tropo();
    double site[3] = {0.9685, 0.1477, 60.0}, ah, aw, zhd, zwd;
    for (auto _ : state) {
        m->tropvmf1(59025, 100.0, &ah, &aw, site, &zhd, &zwd);
        benchmark::DoNotOptimize(zwd);
    }
}
BENCHMARK(BM_Tropvmf1Hit);

void BM_TropoGridLoad(benchmark::State& state) {
    // Called for its side effect: the grid file must exist even when a filter selects this
    // benchmark alone.
    tropo();
    std::string path = scratch() + "/grid.grd";
    for (auto _ : state) {
        Tropo_vmf1 m(path);
        benchmark::DoNotOptimize(&m);
    }
}
// The count is fixed at two because each iteration parses the whole text grid.
BENCHMARK(BM_TropoGridLoad)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
