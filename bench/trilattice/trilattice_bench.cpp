// Triangulation and the whole run (projection, triangulation, name lookups,
// file writing) for station networks of growing size. The triangulation is
// quadratic by design; these numbers show how far that goes.
#include "Del.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

std::vector<felmar::Vector2<double>> Stations(int n) {
    std::mt19937_64 rng(42);
    // about one station per 20 km x 20 km, like a dense reference network
    const double side = 20000.0 * std::sqrt(static_cast<double>(n));
    std::uniform_real_distribution<double> u(0, side);
    std::vector<felmar::Vector2<double>> v;
    for (int i = 0; i < n; ++i)
        v.emplace_back(std::round((3000000 + u(rng)) / 100) * 100, std::round((300000 + u(rng)) / 100) * 100);
    return v;
}

void BM_Triangulate(benchmark::State& state) {
    const auto pts = Stations(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        felmar::Delaunay<double> d;
        benchmark::DoNotOptimize(d.triangulate(pts).size());
        benchmark::DoNotOptimize(d.getEdges().size());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Triangulate)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_WholeRun(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto dir = std::filesystem::temp_directory_path() /
                     ("trilattice-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        std::mt19937_64 rng(7);
        const double span = 0.2 * std::sqrt(static_cast<double>(n));  // degrees, ~20 km spacing
        std::uniform_real_distribution<double> b(28, 28 + span), l(106.5 - span / 2, 106.5 + span / 2);
        std::ofstream f(dir / "xyzblhfile");
        char line[64];
        for (int i = 0; i < n; ++i) {
            std::snprintf(line, sizeof line, "%04d %7.4f %8.4f\n", i % 10000, b(rng), l(rng));
            f << line;
        }
    }
    for (auto _ : state) {
        felmar::DEL del;
        benchmark::DoNotOptimize(del.all_Cal(dir.string()));
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WholeRun)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
