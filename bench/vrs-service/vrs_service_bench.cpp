// The real-time VRS reply path on the loopback Redis of the test services:
// one station epoch answers every attached user, the publishing thread
// sends the frames and a subscriber counts them. Reported: time from the
// epoch's hand-over to the last reply received, and process CPU per epoch.
// Without FELMAR_TEST_REDIS the run is skipped (status 77).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "Config/Settings.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/MyRedisAdapter.h"
#include "Models/Tropo_vmf1.h"
#include "Network/VrsEngine.h"
#include "Network/VrsObsPack.h"
#include "../../src/Network/tests/vrs_station_epoch.h"

namespace {

using namespace felmar;

std::string g_host;
int g_port = 0;

// User plus system time of the whole process, so the subscriber thread and the polling loop below
// are counted along with the engine.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// The static initialiser runs once per process, so the second user count reuses the grid loaded
// for the first.
void constant_grid() {
    static bool once = [] {
        const std::string p = "/tmp/vrs_bench_grid_" + std::to_string(getpid());
        std::FILE* g = std::fopen(p.c_str(), "w");
        if (!g) return false;
        std::fputs("% constant grid\n", g);
        // 64800 is 180 rows of 360 one-degree cells, from north to south. For example i = 361
        // gives latitude 88.5 and longitude 1.5.
        for (int i = 0; i < 64800; i++)
            std::fprintf(g, "%.1f %.1f 101325 0 0 0 0 283 0 0 0 0 6.5 0 0 0 0 -6.0 0 0 0 0 0 0 1.2 0 0 0 0 "
                            "0.55 0 0 0 0 2.8 0 0 0 0 275 0 0 0 0\n",
                         89.5 - i / 360, 0.5 + i % 360);
        std::fclose(g);
        ::Tropo_vmf1::s_getInstance({{"gptgrd_w", p}});
        std::remove(p.c_str());
        return true;
    }();
    (void)once;
}

// Twelve GPS satellites on two frequencies.
VrsObsPack* station_epoch(double sod) { return vrsnet::gps_epoch("AAAA", 59945, sod, 12); }

// Each iteration hands over one epoch and waits until the subscriber has counted one more reply
// per user. Requests, subscriber and reply thread must all be in place before the first epoch.
void BM_VrsReplies(benchmark::State& st) {
    const int users = static_cast<int>(st.range(0));
    drop_settings();
    Deploy& d = settings_rw();
    d.sw_post = false;
    vrsnet::gps_satellites(12);
    // The same day as station_epoch gives its observations; cur_sod follows in the loop.
    d.cur_mjd = 59945;
    constant_grid();

    auto engine = std::make_unique<VrsEngine>();
    VrsBaseStation base;
    base.name = "AAAA";
    base.xyz[0] = -2148744.0;
    base.xyz[1] = 4426641.0;
    base.xyz[2] = 4044655.0;
    base.last_epoch = engine->m_now();
    engine->stations["AAAA"] = base;
    for (int id = 1; id <= users; id++) {
        VrsMsgConnector c;
        c.id = id;
        // The offset is 0 to 49 m on each axis, so a user is at most about 85 m from the station,
        // and ids 50, 100 and so on sit right on it.
        for (int k = 0; k < 3; k++) c.xyz[k] = base.xyz[k] + (id % 50);  // within the minimum distance
        engine->m_inputRequest(&c, false);
    }
    {
        std::lock_guard<std::mutex> lk(engine->request_mutex);
        engine->m_messageUpdate();
    }
    // The process id keeps runs that share a Redis server from counting each other's replies.
    const std::string channel = "vrs_bench_" + std::to_string(getpid());
    std::atomic<long> got{0};
    std::atomic<bool> done{false};
    std::thread sub([&] {
        MyRedisAdapter r;
        r.m_setIpPort(g_host, g_port);
        r.m_addSubscribe(channel);
        std::string p;
        while (!done)
            if (r.m_readPackFor(p, 50)) got++;
    });
    // Redis keeps no published message for a later subscriber, so a reply sent too early would
    // never be counted and the first iteration would not end.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // subscribed before the first reply
    engine->reply_thread = std::thread(&VrsEngine::m_pthSendRes, engine.get(), g_host + ":" + std::to_string(g_port) +
                                                                                 "/" + channel);
    double sod = 3600.0, cpu = 0.0, worst = 0.0;
    long epochs = 0;
    for (auto _ : st) {
        // The target builds on the running count, which is never reset: with 1000 users and 2000
        // replies received, this epoch is done at 3000.
        const long want = got.load() + users;
        const double c0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        d.cur_sod = sod;
        engine->m_routine_thread({station_epoch(sod)});
        while (got.load() < want) std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        // The benchmark takes this time instead of its own. The wait polls in steps of 200
        // microseconds, so the value can be late by about one step.
        st.SetIterationTime(ms / 1000.0);
        worst = std::max(worst, ms);
        cpu += cpu_seconds() - c0;
        // Each epoch is one second after the last, so no time of day is handed over twice.
        sod += 1.0;
        epochs++;
    }
    st.counters["users"] = users;
    st.counters["last_reply_ms_max"] = worst;
    st.counters["cpu_ms_per_epoch"] = epochs ? 1000.0 * cpu / epochs : 0.0;
    st.counters["dropped"] = static_cast<double>(engine->aged_replies.load());
    // The reply thread works on the bare engine pointer, so it has to be stopped before the engine
    // is reset.
    engine->m_stopThreads();
    // The subscriber looks at done between two reads; join would not return if this were set after
    // it.
    done = true;
    sub.join();
    engine.reset();
    drop_settings();
}

}  // namespace

BENCHMARK(BM_VrsReplies)->Arg(10)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    const char* r = std::getenv("FELMAR_TEST_REDIS");
    const char* colon = r ? std::strrchr(r, ':') : nullptr;
    if (!colon) {
        std::fprintf(stderr, "FELMAR_TEST_REDIS not set (run through scripts/with-services.sh): skipped\n");
        return 77;
    }
    // The split is at the last colon: "redis:6390" gives host "redis" and port 6390.
    g_host.assign(r, colon);
    g_port = std::atoi(colon + 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
