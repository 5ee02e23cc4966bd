// Cost of orbit queries: a broadcast Keplerian orbit, a GLONASS orbit one and
// six hours from its reference time (numerical integration), and an SP3
// window interpolation with its velocity.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "Config/Settings.h"
#include "Config/Utils/MjdTime.h"
#include "../support/scratch_dir.h"
#include "Orbits/BrdOrbitClkAdapter.h"
#include "Orbits/Sp3OrbitAdapter.h"

namespace {

// Day 59025 is day 4 of GPS week 2111, which is where the 345600 = 4 * 86400 in the ephemeris
// below comes from.
constexpr int kMjd = 59025;

void use_leap_table() {
    static bool done = [] {
        // Static, so the directory object outlives this initialiser and the registered path is not
        // left behind by its destructor.
        static const benchsupport::ScratchDir d("bench_orbits");
        std::string path = (d.path / "leap.sec").string();
        std::ofstream(path) << "+leap sec\n 57204 36\n 57754 37\n 99999 37\n-leap sec\n";
        felmar::Deploy& dep = felmar::settings_rw();
        dep.file_table["leapsc"] = path;
        dep.sw_post = true;
        return true;
    }();
    (void)done;
}

// Builds the store on first use with one GPS and one GLONASS record, and keeps it for the process.
// The leap-second table is registered first, before any ephemeris goes in.
felmar::BrdOrbitClkAdapter& store() {
    static felmar::BrdOrbitClkAdapter* brd = [] {
        use_leap_table();
        auto* b = new felmar::BrdOrbitClkAdapter();
        felmar::GPSEPH e;
        std::snprintf(e.m_sat, sizeof(e.m_sat), "G05");
        e.m_sqrtA = 5153.7;
        e.m_ecc = 0.012;
        e.m_i0 = 0.96;
        e.m_week = 2111;
        // Two hours into day 4, the same instant as the clock reference of kMjd and 7200 s.
        e.m_toe = 345600 + 7200;
        e.m_tocMjd = kMjd;
        e.m_tocSod = 7200;
        b->v_inputEph(&e, nullptr);
        felmar::GLSEPH g;
        std::snprintf(g.m_sat, sizeof(g.m_sat), "R07");
        g.m_toeMjd = kMjd;
        g.m_toeSod = 3600;
        // Kilometres and kilometres per second. The velocity is perpendicular to the position and
        // about 3.93 km/s at a radius near 25770 km, which makes the orbit almost circular.
        double pos[3] = {12000.0, -18000.0, 14000.0}, vel[3] = {2.2248, 2.7810, 1.6686};
        for (int i = 0; i < 3; i++) {
            g.m_pos[i] = pos[i];
            g.m_vel[i] = vel[i];
        }
        b->v_inputEph(nullptr, &g);
        return b;
    }();
    return *brd;
}

void BM_BroadcastKepler(benchmark::State& st) {
    auto& b = store();
    double x[6];
    double sod = 7000;
    for (auto _ : st) {
        benchmark::DoNotOptimize(b.v_readOrbit("G05", kMjd, sod, x));
        sod += 0.1;
        // The queries sweep from 200 s before the reference time to 1800 s after it, in steps of
        // 0.1 s.
        if (sod > 9000) sod = 7000;
    }
}
BENCHMARK(BM_BroadcastKepler);

void BM_BroadcastGlonass(benchmark::State& st) {
    auto& b = store();
    double x[6];
    // Seconds past the GLONASS reference time of 3600: the two arguments query 4500 and 25200.
    const double age = static_cast<double>(st.range(0));
    for (auto _ : st) benchmark::DoNotOptimize(b.v_readOrbit("R07", kMjd, 3600.0 + age, x));
}
BENCHMARK(BM_BroadcastGlonass)->Arg(900)->Arg(6 * 3600);

void BM_Sp3Interpolation(benchmark::State& st) {
    use_leap_table();
    // The library may call this function several times while it settles the iteration count, so
    // the store and its filling are static and done once.
    static felmar::Sp3OrbitAdapter sp3;
    static bool filled = [] {
        felmar::SatPos_T set;
        set.m_interval = 900;
        for (int s = 0; s < 100; s++) {
            char id[8];
            std::snprintf(id, sizeof(id), "G%02d", s);
            auto& v = set.m_satpos[id];
            // 288 epochs of 900 s run from a day before kMjd to almost the end of the day after,
            // so queries within the day have neighbours on both sides.
            for (int i = -96; i < 192; i++) {
                felmar::SatPos p;
                felmar::mjd2wksow(kMjd, 0, &p.m_gpsweek, &p.m_gpssow);
                // No week rollover is needed: the seconds run from 345600 - 86400 = 259200 to
                // 345600 + 171900 = 517500, below 604800.
                p.m_gpssow += i * 900.0;
                // The angle of a circular orbit with a period of 43082 s. It does not depend on s,
                // so all 100 satellites share one track.
                double w = 2 * M_PI / 43082.0 * i * 900.0;
                p.m_pos[0] = 26560e3 * std::cos(w);
                p.m_pos[1] = 26560e3 * std::sin(w);
                p.m_pos[2] = 1000.0 * std::sin(3 * w);
                v.push_back(p);
            }
        }
        sp3.v_inputSp3(&set);
        return true;
    }();
    (void)filled;
    double x[6], sod = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(sp3.v_readOrbit("G42", kMjd, sod, x));
        sod += 30.0;
        if (sod >= 86400) sod = 0;
    }
}
BENCHMARK(BM_Sp3Interpolation);

}  // namespace

BENCHMARK_MAIN();
