// Load on one TCP server over loopback: many connections, each sent 1 kB/s
// (a 100-byte record every 100 ms carrying its send time). Reports the
// server side's CPU use and the largest delay from send to delivery.
// The same load on the GNSS caster: one uploader ("SOURCE") relayed to every
// client ("GET") of one mount point, for each of its three queue types.
// And on the "gnss.caster" plug-in with its clients in a child process (so
// that the caster's memory and threads are its own): every client must get
// every record whole and in order; with "slow" clients that never read
// beside them at 50 kB/s, the readers must not notice them.
// --load_seconds=N and --load_conns=N set the run (default 30 s, 2000).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/load_client.h"
#include "../support/load_support.h"
#include "mnet/TcpServer.h"
#include "ornis/gnssv2/PlgGnssCaster.h"
#include "ornis/gnssv2/SvPipePlugins.h"
#include "plg/plgbase/PlgLoader.h"
#include "plugs/gnss-plugs/GnssCaster.h"
#include "plugs/gnss-plugs/tests/caster_relay_support.h"

namespace {

int g_seconds = 30;
int g_conns = 2000;
constexpr size_t kRecord = 100;
// receiving threads; the receiving side must not be what limits the delay
constexpr int kClientThreads = 4;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

using benchsupport::ProcessCpuSecs;
using benchsupport::RaiseFileLimit;
using benchsupport::ThreadCpuSecs;

// The receiving side: every connection reads records and notes their delay.
struct Clients : benchsupport::IoThreads {
  struct Conn {
    explicit Conn(boost::asio::io_context& io) : s(io) {}
    boost::asio::ip::tcp::socket s;
    std::array<uint8_t, 4096> buf{};
    std::vector<uint8_t> part;
    size_t skip = 0;  // the reply in front of the records
  };
  std::string head;  // sent on connect
  size_t replySize = 0;
  std::atomic<int> replied{0};
  std::vector<std::unique_ptr<Conn>> conns;
  std::atomic<int> connected{0};
  std::mutex mu;  // the statistics below
  int64_t maxDelayNs = 0;
  std::vector<int64_t> delays;
  uint64_t bytes = 0, records = 0;
  void Read(Conn* c) {
    c->s.async_read_some(boost::asio::buffer(c->buf), [this, c](boost::system::error_code ec, size_t n) {
      if (ec) return;
      int64_t now = SteadyNs();
      size_t from = std::min(n, c->skip);
      c->skip -= from;
      if (from > 0 && c->skip == 0) ++replied;
      c->part.insert(c->part.end(), c->buf.begin() + long(from), c->buf.begin() + long(n));
      size_t off = 0;
      std::lock_guard lk(mu);
      bytes += n;
      while (c->part.size() - off >= kRecord) {
        int64_t sent;
        std::memcpy(&sent, c->part.data() + off, sizeof sent);
        int64_t d = now - sent;
        maxDelayNs = std::max(maxDelayNs, d);
        if ((records++ & 15) == 0) delays.push_back(d);
        off += kRecord;
      }
      c->part.erase(c->part.begin(), c->part.begin() + long(off));
      Read(c);
    });
  }
  // waits up to 60 s for the server side to hold every connection
  template <class Ready>
  void WaitReady(Ready ready) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // the receiving side's counters of a run of ticks records per connection
  void Report(benchmark::State& state, int ticks, double wall) {
    std::sort(delays.begin(), delays.end());
    auto pct = [&](size_t q) { return delays.empty() ? 0 : double(delays[delays.size() * q / 100]) / 1e6; };
    state.counters["conns"] = g_conns;
    state.counters["seconds"] = g_seconds;
    state.counters["client_cpu_pct"] = 100.0 * cpuSecs.load() / wall;
    state.counters["max_delay_ms"] = double(maxDelayNs) / 1e6;
    state.counters["p50_delay_ms"] = pct(50);
    state.counters["p99_delay_ms"] = pct(99);
    state.counters["delivered_pct"] = 100.0 * double(records) / (double(ticks) * double(g_conns));
  }
  void Connect(uint16_t port, int n) {
    auto ep = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
    for (int i = 0; i < n; ++i) {
      conns.push_back(std::make_unique<Conn>(io));
      Conn* c = conns.back().get();
      c->skip = replySize;
      c->s.async_connect(ep, [this, c](boost::system::error_code ec) {
        if (ec) return;
        ++connected;
        if (head.empty()) return Read(c);
        boost::asio::async_write(c->s, boost::asio::buffer(head), [this, c](boost::system::error_code wec, size_t) {
          if (!wec) Read(c);
        });
      });
    }
  }
};

void BM_TcpServerLoad(benchmark::State& state) {
  const bool queued = state.range(0) == 1;
  RaiseFileLimit(2 * g_conns + 1024);
  for (auto _ : state) {
    auto srv = mnet::NewTcpServerEx("bench");
    srv->UseQueueSend = queued;
    srv->SetAddress("127.0.0.1:0");
    srv->Start();
    while (srv->ListenAddr().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::string h, p;
    mnet::SplitHostPort(srv->ListenAddr(), h, p);

    Clients cl;
    cl.Connect(uint16_t(std::stoi(p)), g_conns);
    cl.Run(kClientThreads);
    cl.WaitReady([&] { return srv->GetOnlineCnt() >= uint32_t(g_conns) && cl.connected.load() >= g_conns; });
    if (srv->GetOnlineCnt() < uint32_t(g_conns)) {
      state.SkipWithError("not every connection came online");
    }

    double cpu0 = ProcessCpuSecs();
    auto t0 = std::chrono::steady_clock::now();
    int failed = 0;
    double sendSecs = 0;
    std::vector<uint8_t> rec(kRecord, 'x');
    auto next = t0;
    const int ticks = g_seconds * 10;
    for (int k = 0; k < ticks; ++k) {
      next += std::chrono::milliseconds(100);
      int64_t now = SteadyNs();
      std::memcpy(rec.data(), &now, sizeof now);
      auto s0 = std::chrono::steady_clock::now();
      failed += srv->Send2All(rec);
      sendSecs += std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count();
      std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last records arrive
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    srv->Stop();
    cl.Stop();
    double cpu = ProcessCpuSecs() - cpu0;

    cl.Report(state, ticks, wall);
    state.counters["server_cpu_pct"] = 100.0 * (cpu - cl.cpuSecs.load()) / wall;
    state.counters["send_failures"] = failed;
    state.counters["send2all_ms"] = 1000.0 * sendSecs / ticks;
  }
}
BENCHMARK(BM_TcpServerLoad)->Arg(0)->Arg(1)->ArgName("queued")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_GnssCasterLoad(benchmark::State& state) {
  using gnssplugs::testing::RelayProcessor;
  const int queueType = int(state.range(0));
  RaiseFileLimit(2 * g_conns + 1024);
  for (auto _ : state) {
    auto proc = std::make_shared<RelayProcessor>();
    auto caster = gnssplugs::NewGnssCaster(proc);
    caster->SetID("bench");
    caster->SetAddress("127.0.0.1:0");
    caster->SendQueueType.store(queueType);
    std::thread opener([caster] { caster->Open(); });
    while (caster->ListenAddr().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::string h, p;
    mnet::SplitHostPort(caster->ListenAddr(), h, p);

    Clients cl;
    const std::string icy = "ICY 200 OK\r\n";
    cl.head = gnssplugs::testing::BasicAuthHead(RelayProcessor::kMount, RelayProcessor::kUser, RelayProcessor::kPass);
    cl.replySize = icy.size();
    cl.Connect(uint16_t(std::stoi(p)), g_conns);
    cl.Run(kClientThreads);
    cl.WaitReady([&] { return proc->Clients() >= size_t(g_conns) && cl.replied.load() >= g_conns; });
    if (proc->Clients() < size_t(g_conns)) state.SkipWithError("not every client was accepted");

    // the uploader, a plain socket on this thread
    auto [up, uerr] = mnet::DialTcp("tcp4", caster->ListenAddr());
    std::array<uint8_t, 64> rb{};
    if (uerr || up->Write(mnet::AsView("SOURCE sp /RTCM\r\nSource-Agent: NTRIP bench\r\n\r\n")).second ||
        up->Read(rb.data(), rb.size()).second)
      state.SkipWithError("the upload was refused");

    double cpu0 = ProcessCpuSecs(), main0 = ThreadCpuSecs();
    auto t0 = std::chrono::steady_clock::now();
    std::vector<uint8_t> rec(kRecord, 'x');
    auto next = t0;
    const int ticks = g_seconds * 10;
    int failed = 0;
    for (int k = 0; k < ticks && up; ++k) {
      next += std::chrono::milliseconds(100);
      int64_t now = SteadyNs();
      std::memcpy(rec.data(), &now, sizeof now);
      if (up->Write(rec).second) ++failed;
      std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last records arrive
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double mainCpu = ThreadCpuSecs() - main0;
    int online = caster->OnlineNum();
    caster->Close();
    opener.join();
    if (up) up->Close();
    caster->RequestDisconnectAll("bench end");
    while (caster->OnlineNum() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cl.Stop();
    double cpu = ProcessCpuSecs() - cpu0;

    cl.Report(state, ticks, wall);
    state.counters["caster_cpu_pct"] = 100.0 * (cpu - cl.cpuSecs.load() - mainCpu) / wall;
    state.counters["online_at_end"] = online;
    state.counters["upload_failures"] = failed;
  }
}
BENCHMARK(BM_GnssCasterLoad)
    ->Arg(0)->Arg(1)->Arg(2)->ArgName("queue_type")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

std::string Apply(const std::string& json) {
  auto v = wrapper::NewSVFromBuf(json);
  if (!v.ok()) return v.err.Msg();
  auto r = plgbase::ReloadPlgFromJSON(*v.value);
  return r.err ? r.err.Msg() : std::string();
}

// range(0): records of 100 bytes an upload tick (every 100 ms); range(1):
// clients that never read, beside the g_conns readers
void BM_GnssCasterPluginLoad(benchmark::State& state) {
  const int perTick = int(state.range(0)), slow = int(state.range(1));
  RaiseFileLimit(g_conns + slow + 1024);
  static std::once_flag once;
  std::call_once(once, [] { gnssv2::RegisterSvPipePlugins(); });
  for (auto _ : state) {
    auto base = benchsupport::ReadProcStatus();
    std::string err = Apply(R"({"id":"bench_gc","type":"gnss.caster","conf":{"addr":"127.0.0.1:0"}})");
    auto any = plgbase::FindPluginByID("bench_gc");
    auto caster = any.ObjPtr() ? std::dynamic_pointer_cast<gnssv2::PlgGnssCaster>(*any.ObjPtr()) : nullptr;
    if (!err.empty() || !caster) {
      state.SkipWithError(("the caster was not made: " + err).c_str());
      break;
    }
    while (caster->ListenAddr().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string addr = caster->ListenAddr();
    auto [up, uerr] = mnet::DialTcp("tcp4", addr);
    std::array<uint8_t, 64> rb{};
    if (uerr || up->Write(mnet::AsView("SOURCE /BENCH\r\nSource-Agent: NTRIP bench\r\n\r\n")).second ||
        up->Read(rb.data(), rb.size()).second) {
      state.SkipWithError("the upload was refused");
      break;
    }
    benchsupport::LoadClientProcess cl({"--lc_mode=records", "--lc_port=" + addr.substr(addr.rfind(':') + 1),
                                        "--lc_conns=" + std::to_string(g_conns), "--lc_slow=" + std::to_string(slow),
                                        "--lc_mount=BENCH"});
    std::string ready = cl.WaitLine("ready", std::chrono::seconds(150));
    if (benchsupport::LoadClientProcess::Value(ready, "accepted") < g_conns) {
      state.SkipWithError(("not every client was accepted: " + ready).c_str());
      break;
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (caster->ntripclt_cnt.load() < g_conns + slow && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));

    int64_t from = benchsupport::SteadyNs();
    cl.Send("from " + std::to_string(from));
    double cpu0 = ProcessCpuSecs(), main0 = ThreadCpuSecs();
    auto t0 = std::chrono::steady_clock::now();
    std::vector<uint8_t> tick(benchsupport::kRecordSize * size_t(perTick));
    const int ticks = g_seconds * 10;
    int64_t seq = 0;
    int failed = 0;
    auto next = t0;
    double peakRss = 0;
    for (int k = 0; k < ticks; ++k) {
      next += std::chrono::milliseconds(100);
      int64_t now = benchsupport::SteadyNs();
      for (int r = 0; r < perTick; ++r) benchsupport::MakeRecord(tick.data() + benchsupport::kRecordSize * size_t(r), seq++, now);
      if (up->Write(tick).second) ++failed;
      if (k % 10 == 5) peakRss = std::max(peakRss, benchsupport::ReadProcStatus().rssMb);
      std::this_thread::sleep_until(next);
    }
    cl.Send("to " + std::to_string(benchsupport::SteadyNs()));
    double mainCpu = ThreadCpuSecs() - main0;
    cl.Send("report " + std::to_string(seq));
    std::string res = cl.WaitLine("result", std::chrono::seconds(60));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = ProcessCpuSecs() - cpu0 - mainCpu;
    auto st = benchsupport::ReadProcStatus();
    int online = caster->ntripclt_cnt.load();
    up->Close();
    cl.Send("quit");

    using V = benchsupport::LoadClientProcess;
    state.counters["clients"] = g_conns;
    state.counters["slow_clients"] = slow;
    state.counters["kB_per_s"] = double(perTick) * double(benchsupport::kRecordSize) * 10 / 1000;
    state.counters["seconds"] = g_seconds;
    state.counters["p50_delay_ms"] = V::Value(res, "p50");
    state.counters["p99_delay_ms"] = V::Value(res, "p99");
    state.counters["max_delay_ms"] = V::Value(res, "max");
    state.counters["complete_pct"] = 100.0 * V::Value(res, "complete") / g_conns;
    state.counters["bad_records"] = V::Value(res, "bad", -1);
    state.counters["caster_cpu_pct"] = 100.0 * cpu / wall;
    state.counters["rss_mb"] = std::max(peakRss, st.rssMb);
    state.counters["rss_growth_mb"] = std::max(peakRss, st.rssMb) - base.rssMb;
    state.counters["threads"] = st.threads;
    state.counters["online_at_end"] = online;
    state.counters["upload_failures"] = failed;
    if (res.empty()) state.SkipWithError("the load client gave no result");
    else if (V::Value(res, "bad", -1) != 0 || V::Value(res, "complete") < g_conns)
      state.SkipWithError(("a record was lost, cut or out of order: " + res).c_str());
    (void)Apply(R"({"id":"bench_gc","type":"NONE"})");
  }
}
BENCHMARK(BM_GnssCasterPluginLoad)
    ->Args({1, 0})
    ->Args({50, 10})
    ->ArgNames({"records_per_tick", "slow"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (benchsupport::IsLoadClient(argc, argv)) return benchsupport::LoadClient(benchsupport::ParseLoadClient(argc, argv)).Run();
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--load_seconds=", 0) == 0) g_seconds = std::max(1, std::stoi(a.substr(15)));
    else if (a.rfind("--load_conns=", 0) == 0) g_conns = std::max(1, std::stoi(a.substr(13)));
    else rest.push_back(argv[i]);
  }
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
