// Per-epoch costs of the models the observation models call for every
// station and satellite: Sun and Moon from the ephemeris, the celestial
// rotation with its sub-daily terms, and the pierce point.
#include "Models/CelestialEnv.h"
#include "Models/De405.h"
#include "Models/IonAdapter.h"
#include "Models/Itrs2gcrs.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// Replaces the leap-second lookup for BM_Itrs2gcrs: the argument is ignored, so the answer is 37
// for whatever day is asked.
int Leap37(int) { return 37; }

// An ephemeris with DE405-like block sizes (Moon 13 x 8, Sun 11 x 2, Earth-Moon 13 x 2), 20 records.
std::string WriteEphemeris() {
    // The process id in the name keeps two runs at the same time from overwriting each other's
    // file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("bench-eph-" + std::to_string(::getpid()))).string();
    // Two header blocks of one stride each come before the data. A record's 1018 doubles fill 8144
    // bytes, a quarter of the stride, and the rest stays zero.
    const long stride = 32576;
    const int records = 20;
    std::vector<unsigned char> file(static_cast<size_t>(stride) * (2 + records), 0);
    const double ss[3] = {2459000.5, 2459000.5 + 32.0 * records, 32.0};
    std::memcpy(&file[2652], ss, sizeof ss);
    const double au = 149597870.691, emrat = 81.30056;
    std::memcpy(&file[2680], &au, 8);
    std::memcpy(&file[2688], &emrat, 8);
    // Each triple is the 1-based position of the first coefficient, the coefficients per component
    // and the sub-intervals per record. With three components the first block takes 13 * 2 * 3 =
    // 78 doubles, so the next starts at 81, and its 312 put the last at 393.
    int32_t ipt[12][3] = {};
    ipt[2][0] = 3, ipt[2][1] = 13, ipt[2][2] = 2;
    ipt[9][0] = 3 + 78, ipt[9][1] = 13, ipt[9][2] = 8;
    ipt[10][0] = 3 + 78 + 312, ipt[10][1] = 11, ipt[10][2] = 2;
    std::memcpy(&file[2696], ipt, sizeof ipt);
    for (int r = 0; r < records; ++r) {
        double* rec = reinterpret_cast<double*>(&file[static_cast<size_t>(stride) * (2 + r)]);
        // Starting at index 2 matches the 1-based 3 in ipt. The values are synthetic but
        // repeatable, and the r term makes the records differ.
        for (int k = 2; k < 1018; ++k) rec[k] = 1e6 * std::sin(0.1 * k + r) / (1 + k % 13);
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a reader opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
    return path;
}

void BM_SunAndMoon(benchmark::State& state) {
    const std::string path = WriteEphemeris();
    felmar::cenv::setTableFile("jpleph", path);
    felmar::De405 eph;
    double jd = 2459010.5, sun[6], moon[6];
    for (auto _ : state) {
        eph.pleph(jd, 11, 3, sun);
        eph.pleph(jd, 10, 3, moon);
        benchmark::DoNotOptimize(sun[0] + moon[0]);
        jd += 30.0 / 86400.0;  // 30 s epochs: a record read every 32 days
        // Wrapping at 2459600.5 stays 40 days short of the file's end at 2459640.5, so a long run
        // never leaves the covered span.
        if (jd > 2459600.5) jd = 2459010.5;
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_SunAndMoon);

void BM_Itrs2gcrs(benchmark::State& state) {
    felmar::cenv::setTableFile("ut1t10", MODELS_TEST_DATA "/ut1zonal2010.txt");
    // The source is process-wide state, so it is set back to null after the loop.
    felmar::cenv::setTaiutcSource(&Leap37);
    felmar::Itrs2gcrs t;
    double rot[3][3], drot[3][3], dx[3][3], dy[3][3], sod = 0, sodUt1, gmst, xp, yp;
    int mjdUt1;
    const double pole[2] = {0, 0};
    for (auto _ : state) {
        t.itrs2gcrs("IERS2010", 59000, sod, 0, pole, rot, drot, dx, dy, &mjdUt1, &sodUt1, &gmst, &xp, &yp);
        benchmark::DoNotOptimize(rot[0][0]);
        // The day stays at 59000 while the seconds run 0, 30, ... 86010 and then restart, so
        // successive calls do not repeat an epoch.
        sod = sod >= 86000 ? 0 : sod + 30;
    }
    felmar::cenv::setTaiutcSource(nullptr);
}
BENCHMARK(BM_Itrs2gcrs);

void BM_PiercePoint(benchmark::State& state) {
    const double rec[3] = {-2148744.0, 4426641.0, 4044655.0};
    double sat[3] = {-12000000.0, 15000000.0, 18000000.0}, ipp[3];
    for (auto _ : state) {
        felmar::cmptIpp(rec, sat, ipp);
        benchmark::DoNotOptimize(ipp[0]);
        // Moving the satellite by a metre gives each call a new input.
        sat[0] += 1.0;
    }
}
BENCHMARK(BM_PiercePoint);

}  // namespace

BENCHMARK_MAIN();
