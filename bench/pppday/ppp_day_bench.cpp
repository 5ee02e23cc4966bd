// Static float PPP of the real station-day ESBC 2020-177 (../shared/data):
// the whole felmar run as a user starts it. bench/ppp-day.sh writes the
// configuration and the tables once per set of systems (its own first run
// warms the file cache); each timed run goes from fork to exit, with the
// child's peak memory.
//
//   bench_ppp_day                                  the day: GPS, then GPS+GLONASS+Galileo, 3 runs each
//   bench_ppp_day --ppp-hours=1 --ppp-systems=G    one hour of GPS (the CI smoke run)
//
// Reported per set: the wall time of a run (Time; take the minimum on a
// loaded machine), peak_rss_MB and cpu_s (user + system of the child), and
// the final position as the label. Without the real data the benchmark is
// skipped (status 77), in CI (CI=true) it fails.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_env.h"

namespace {

namespace fs = std::filesystem;

std::string g_hours = "24";
std::vector<std::string> g_systems = {"G", "GRE"};
const std::string kDay = "esbc2020177";

struct Day {
    std::string systems;
    fs::path dir;
    std::string error;  // empty when prepared
};
std::vector<Day> g_days;

// Runs argv in cwd (empty: this one) with stdout and stderr to log; exit
// status, or -1 when it did not end normally. rusage of the child.
int run(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& log,
        const std::vector<std::string>& env, rusage& use) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || (!cwd.empty() && chdir(cwd.c_str()) != 0)) _exit(127);
        dup2(fd, 1);
        dup2(fd, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    if (wait4(pid, &st, 0, &use) < 0) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The last position the console repeated (0.1 mm), as "final XYZ x y z".
std::string final_position(const fs::path& console) {
    std::ifstream in(console);
    std::string line, last;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::vector<std::string> f;
        for (std::string s; w >> s;) f.push_back(s);
        if (f.size() == 28 && f[0].size() == 4 && f[0].find_first_not_of("0123456789") == std::string::npos)
            last = "final XYZ " + f[7] + " " + f[8] + " " + f[9];
    }
    return last.empty() ? "no position" : last;
}

void clear_outputs(const fs::path& run) {
    std::error_code ec;
    for (const char* sub : {"output", "trace", "qclog"})
        for (const auto& e : fs::directory_iterator(run / sub, ec)) fs::remove_all(e.path(), ec);
    fs::remove(run / "Stablh", ec);
    fs::remove(run / "xif_log", ec);
}

void BM_PppDay(benchmark::State& state, const Day* day) {
    if (!day->error.empty()) {
        state.SkipWithError(day->error.c_str());
        return;
    }
    const fs::path runDir = day->dir / "run";
    const fs::path console = day->dir / "felmar.out";
    double peakMB = 0.0, cpu = 0.0;
    for (auto _ : state) {
        clear_outputs(runDir);
        rusage use{};
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = run({FELMAR_BIN, "-mode", "ppp", (runDir / "cfg.json").string(), "-post", "-orbclksav", "300"},
                           runDir, console, {}, use);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (rc != 0) {
            state.SkipWithError(("felmar ended with status " + std::to_string(rc) + ", see " + console.string()).c_str());
            return;
        }
        state.SetIterationTime(wall);
        peakMB = std::max(peakMB, use.ru_maxrss / 1024.0);
        cpu = use.ru_utime.tv_sec + use.ru_utime.tv_usec * 1e-6 + use.ru_stime.tv_sec + use.ru_stime.tv_usec * 1e-6;
    }
    state.counters["peak_rss_MB"] = peakMB;
    state.counters["cpu_s"] = cpu;
    state.SetLabel(final_position(console));
}

// The configuration and tables of one set of systems, written by the script.
Day prepare(const std::string& data, const std::string& systems) {
    Day d;
    d.systems = systems;
    d.dir = fs::temp_directory_path() / ("ppp-day-" + std::to_string(getpid()) + "-" + systems);
    std::error_code ec;
    fs::create_directories(d.dir, ec);
    rusage use{};
    const fs::path log = d.dir / "prepare.log";
    const int rc = run({"/bin/bash", std::string(PROJECT_SOURCE_ROOT) + "/bench/ppp-day.sh", data, d.dir.string()}, {},
                       log, {"HOURS=" + g_hours, "SYSTEMS=" + systems, std::string("FELMAR=") + FELMAR_BIN}, use);
    if (rc != 0) d.error = "bench/ppp-day.sh failed (status " + std::to_string(rc) + "): " + read_text(log);
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    bool repetitions = false;
    for (int i = 0; i < argc; ++i) {
        repetitions = repetitions || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
        if (std::strncmp(argv[i], "--ppp-hours=", 12) == 0) {
            g_hours = argv[i] + 12;
        } else if (std::strncmp(argv[i], "--ppp-systems=", 14) == 0) {
            g_systems.clear();
            std::stringstream list(argv[i] + 14);
            for (std::string s; std::getline(list, s, ',');)
                if (!s.empty()) g_systems.push_back(s);
        } else {
            rest.push_back(argv[i]);
        }
    }
    static char three[] = "--benchmark_repetitions=3";  // best of three unless asked otherwise
    if (!repetitions) rest.push_back(three);
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());

    const std::string data = testsupport::SharedData(kDay);
    const std::string models = testsupport::SharedData("models");
    const std::string missing = testsupport::MissingPaths({data, models + "/de-erfa", models + "/gpt2w-1deg"});
    if (!missing.empty()) {
        std::fprintf(stderr, "real data missing: %s\n", missing.c_str());
        return testsupport::InCi() ? 1 : 77;
    }
    g_days.reserve(g_systems.size());
    for (const auto& s : g_systems) {
        g_days.push_back(prepare(data, s));
        benchmark::RegisterBenchmark(("PppDay/" + s + "/" + g_hours + "h").c_str(), BM_PppDay, &g_days.back())
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    for (const auto& d : g_days) fs::remove_all(d.dir, ec);
    return 0;
}
