// Load on the VRS caster over loopback: N users (default 5000) each send a
// GGA every 10 s and receive a 1000-byte epoch every second from the session
// of their grid cell (10 users a cell). The users run in a child process, so
// that the caster's memory and threads are its own. Reports the caster's CPU
// use, memory and threads, the delay from an epoch's making to its arrival
// and the share of epochs delivered; every epoch must come whole, in order
// and none missing.
// --vrs_seconds=N and --vrs_users=N set the run (default 30 s, 5000).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/load_client.h"
#include "../support/load_support.h"
#include "ornis/gnssv2/PlgVrsCaster.h"
#include "ornis/gnssv2/SvPipePlugins.h"
#include "ornis/gnssv2/tests/vrs_stand_in.h"
#include "plg/plgbase/PlgLoader.h"
#include "utils/Bits.h"

namespace {

int g_seconds = 30;
int g_users = 5000;
constexpr size_t kEpoch = 1000;

using benchsupport::ProcessCpuSecs;
using benchsupport::RaiseFileLimit;

std::string Apply(const std::string& json) {
  auto v = wrapper::NewSVFromBuf(json);
  if (!v.ok()) return v.err.Msg();
  auto r = plgbase::ReloadPlgFromJSON(*v.value);
  return r.err ? r.err.Msg() : std::string();
}

void BM_VrsCasterLoad(benchmark::State& state) {
  RaiseFileLimit(g_users + 1024);
  static std::once_flag once;
  std::call_once(once, [] {
    gnssv2::RegisterSvPipePlugins();
    vrstest::RegisterStandIns();
  });
  for (auto _ : state) {
    auto base = benchsupport::ReadProcStatus();
    std::string err = Apply(R"({"id":"bench_src","type":"test.vrs.mp.src","conf":{"interval-ms":1000,"epoch-bytes":1000,"cell-deg":0.1}})");
    err += Apply(R"({"id":"bench_vrs","type":"vrs.caster","conf":{"addr":"127.0.0.1:0",)"
                 R"("sourcetable":{"default-mp-plugin":"bench_src","list":[{"id":"M1"}]}}})");
    auto sany = plgbase::FindPluginByID("bench_src");
    auto src = sany.ObjPtr() ? std::dynamic_pointer_cast<vrstest::StandInSource>(*sany.ObjPtr()) : nullptr;
    auto any = plgbase::FindPluginByID("bench_vrs");
    auto caster = any.ObjPtr() ? std::dynamic_pointer_cast<gnssv2::PlgVrsCaster>(*any.ObjPtr()) : nullptr;
    if (!err.empty() || !caster || !src) {
      state.SkipWithError(("the caster was not made: " + err).c_str());
      break;
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (caster->ListenAddr().empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string addr = caster->ListenAddr();
    if (addr.empty()) {
      state.SkipWithError("the caster did not listen");
      break;
    }

    benchsupport::LoadClientProcess us({"--lc_mode=epochs", "--lc_port=" + addr.substr(addr.rfind(':') + 1),
                                        "--lc_conns=" + std::to_string(g_users), "--lc_mount=M1",
                                        "--lc_epoch=" + std::to_string(kEpoch)});
    std::string ready = us.WaitLine("ready", std::chrono::seconds(150));
    if (benchsupport::LoadClientProcess::Value(ready, "accepted") < g_users) {
      state.SkipWithError(("not every user was accepted: " + ready).c_str());
      break;
    }
    // every user has its session once its first epoch came
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    int64_t from = benchsupport::SteadyNs();
    us.Send("from " + std::to_string(from));
    double cpu0 = ProcessCpuSecs();
    auto t0 = std::chrono::steady_clock::now();
    double peakRss = 0;
    for (int k = 0; k < g_seconds; ++k) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      peakRss = std::max(peakRss, benchsupport::ReadProcStatus().rssMb);
    }
    int64_t to = benchsupport::SteadyNs();
    us.Send("to " + std::to_string(to));
    // an epoch under way at the end is counted once it has been handed on;
    // the client then waits for all of them
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int64_t sent = src->SentBetween(from, to);
    us.Send("report " + std::to_string(sent));
    std::string res = us.WaitLine("result", std::chrono::seconds(60));
    std::string childState = res.empty() ? us.State() : std::string();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = ProcessCpuSecs() - cpu0;
    auto st = benchsupport::ReadProcStatus();
    int online = caster->ClientRecordCount();
    us.Quit();

    using V = benchsupport::LoadClientProcess;
    state.counters["users"] = g_users;
    double load[1] = {0};
    state.counters["load_avg"] = ::getloadavg(load, 1) == 1 ? load[0] : -1;
    state.counters["seconds"] = g_seconds;
    state.counters["caster_cpu_pct"] = 100.0 * cpu / wall;
    state.counters["rss_mb"] = std::max(peakRss, st.rssMb);
    state.counters["rss_growth_mb"] = std::max(peakRss, st.rssMb) - base.rssMb;
    state.counters["threads"] = st.threads;
    state.counters["p50_delay_ms"] = V::Value(res, "p50");
    state.counters["p99_delay_ms"] = V::Value(res, "p99");
    state.counters["max_delay_ms"] = V::Value(res, "max");
    state.counters["delivered_pct"] = sent > 0 ? 100.0 * V::Value(res, "counted") / double(sent) : 0;
    state.counters["epochs_per_user_s"] = double(sent) / (double(to - from) / 1e9) / double(g_users);
    state.counters["online"] = online;
    if (res.empty()) state.SkipWithError(("the load client gave no result: " + childState).c_str());
    else if (V::Value(res, "bad", -1) != 0 || V::Value(res, "counted") < double(sent))
      state.SkipWithError(("an epoch arrived cut, out of order or not at all: " + res).c_str());
    (void)Apply(R"({"id":"bench_vrs","type":"NONE"})");
    (void)Apply(R"({"id":"bench_src","type":"NONE"})");
  }
}
BENCHMARK(BM_VrsCasterLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (benchsupport::IsLoadClient(argc, argv)) {
    auto a = benchsupport::ParseLoadClient(argc, argv);
    a.gga = [](double lat, double lng) { return vrstest::Gga(lat, lng); };
    return benchsupport::LoadClient(a).Run();
  }
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--vrs_seconds=", 0) == 0)
      g_seconds = std::max(1, std::stoi(a.substr(14)));
    else if (a.rfind("--vrs_users=", 0) == 0)
      g_users = std::max(10, std::stoi(a.substr(12)));
    else
      rest.push_back(argv[i]);
  }
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
