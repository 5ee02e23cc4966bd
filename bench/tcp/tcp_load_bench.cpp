// Load on one TCP server over loopback: many connections, each sent 1 kB/s
// (a 100-byte record every 100 ms carrying its send time). Reports the
// server side's CPU use and the largest delay from send to delivery.
// The same load on the GNSS caster: one uploader ("SOURCE") relayed to every
// client ("GET") of one mount point, for each of its three queue types.
// And on the "gnss.caster" plug-in with its clients in a child process (so
// that the caster's memory and threads are its own): every client must get
// every record whole and in order; with "slow" clients that never read
// beside them at 50 kB/s, the readers must not notice them. A plain relay
// (one or four threads writing to all clients) under the same clients gives
// the reference of the machine at that moment.
// --load_seconds=N and --load_conns=N set the run (default 30 s, 2000).
#include <benchmark/benchmark.h>
#include <stdlib.h>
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

double LoadAverage() {
  double l[1] = {0};
  return ::getloadavg(l, 1) == 1 ? l[0] : -1;
}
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
    srv->SetMaxOnline(uint32_t(g_conns));  // above the default cap of 1000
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

// What the relay loads below drive: a listener that hands every byte it is
// given to all its clients.
struct RelayTarget {
  virtual ~RelayTarget() = default;
  virtual std::string Addr() const = 0;
  // clients that hear what is sent from now on
  virtual int Listeners() const = 0;
  // one upload tick
  virtual bool Send(std::span<const uint8_t> b) = 0;
  virtual int Online() const = 0;
};

// The "gnss.caster" plug-in with one upload on mount point BENCH.
struct PluginTarget : RelayTarget {
  std::shared_ptr<gnssv2::PlgGnssCaster> caster;
  gnssv2::NtripSvrPtr mp;
  mnet::TcpConnPtr up;
  std::string err;
  PluginTarget() {
    static std::once_flag once;
    std::call_once(once, [] { gnssv2::RegisterSvPipePlugins(); });
    err = Apply(R"({"id":"bench_gc","type":"gnss.caster","conf":{"addr":"127.0.0.1:0"}})");
    auto any = plgbase::FindPluginByID("bench_gc");
    caster = any.ObjPtr() ? std::dynamic_pointer_cast<gnssv2::PlgGnssCaster>(*any.ObjPtr()) : nullptr;
    if (!err.empty() || !caster) {
      err = "the caster was not made: " + err;
      return;
    }
    while (caster->ListenAddr().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto [u, uerr] = mnet::DialTcp("tcp4", caster->ListenAddr());
    std::array<uint8_t, 64> rb{};
    if (uerr || u->Write(mnet::AsView("SOURCE /BENCH\r\nSource-Agent: NTRIP bench\r\n\r\n")).second ||
        u->Read(rb.data(), rb.size()).second) {
      err = "the upload was refused";
      return;
    }
    up = u;
    mp = caster->FindNtripSvr("BENCH");
  }
  ~PluginTarget() override {
    if (up) up->Close();
    (void)Apply(R"({"id":"bench_gc","type":"NONE"})");
  }
  std::string Addr() const override { return caster->ListenAddr(); }
  // a client hears the mount point from the moment it listens there, which
  // is just after its reply
  int Listeners() const override { return mp ? mp->disp->Count() : 0; }
  bool Send(std::span<const uint8_t> b) override { return !up->Write(b).second; }
  int Online() const override { return caster->ntripclt_cnt.load(); }
};

// For reference on the same machine at the same moment: the plainest relay,
// threads that each own a share of the clients and write every tick to them
// with non-blocking writes (its clients read; it has no queues).
struct PlainRelay : RelayTarget {
  explicit PlainRelay(int threads) : nthreads(threads) {
    auto [l, e] = mnet::ListenTcp("tcp4", "127.0.0.1:0");
    if (e) return;
    lst = l;
    acceptor = std::thread([this] {
      for (;;) {
        auto [c, ae] = lst->Accept();
        if (ae) return;
        // the request head, then the reply
        std::string head;
        uint8_t b[512];
        while (head.find("\r\n\r\n") == std::string::npos) {
          auto [n, re] = c->Read(b, sizeof b);
          if (re) break;
          head.append(reinterpret_cast<char*>(b), n);
        }
        if (c->Write(mnet::AsView("ICY 200 OK\r\n\r\n")).second) continue;
        std::lock_guard lk(mu);
        conns.push_back(c);
      }
    });
  }
  ~PlainRelay() override {
    if (lst) lst->Close();
    if (acceptor.joinable()) acceptor.join();
  }
  std::string Addr() const override { return lst ? lst->Addr() : std::string(); }
  int Listeners() const override {
    std::lock_guard lk(mu);
    return int(conns.size());
  }
  int Online() const override { return Listeners(); }
  bool Send(std::span<const uint8_t> b) override {
    std::vector<mnet::TcpConnPtr> all;
    {
      std::lock_guard lk(mu);
      all = conns;
    }
    std::vector<std::thread> ts;
    size_t share = (all.size() + size_t(nthreads) - 1) / size_t(nthreads);
    for (int t = 0; t < nthreads; ++t)
      ts.emplace_back([&, t] {
        for (size_t i = size_t(t) * share; i < std::min(all.size(), size_t(t + 1) * share); ++i) {
          int fd = all[i]->NativeHandle();
          for (size_t off = 0; off < b.size();) {
            ssize_t n = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += size_t(n);
          }
        }
      });
    for (auto& t : ts) t.join();
    return true;
  }
  int nthreads;
  mnet::TcpListenerPtr lst;
  std::thread acceptor;
  mutable std::mutex mu;
  std::vector<mnet::TcpConnPtr> conns;
};

// perTick records of 100 bytes every 100 ms to g_conns reading clients and
// `slow` clients that never read, all in a child process
void RelayLoad(benchmark::State& state, RelayTarget& target, int perTick, int slow) {
  auto base = benchsupport::ReadProcStatus();
  const std::string addr = target.Addr();
  benchsupport::LoadClientProcess cl({"--lc_mode=records", "--lc_port=" + addr.substr(addr.rfind(':') + 1),
                                      "--lc_conns=" + std::to_string(g_conns), "--lc_slow=" + std::to_string(slow),
                                      "--lc_mount=BENCH"});
  std::string ready = cl.WaitLine("ready", std::chrono::seconds(150));
  if (benchsupport::LoadClientProcess::Value(ready, "accepted") < g_conns) {
    state.SkipWithError(("not every client was accepted: " + ready).c_str());
    return;
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (target.Listeners() < g_conns + slow && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const double idleRss = benchsupport::ReadProcStatus().rssMb;

  cl.Send("from " + std::to_string(benchsupport::SteadyNs()));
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
    for (int r = 0; r < perTick; ++r)
      benchsupport::MakeRecord(tick.data() + benchsupport::kRecordSize * size_t(r), seq++, now);
    if (!target.Send(tick)) ++failed;
    if (k % 10 == 5) peakRss = std::max(peakRss, benchsupport::ReadProcStatus().rssMb);
    std::this_thread::sleep_until(next);
  }
  cl.Send("to " + std::to_string(benchsupport::SteadyNs()));
  double mainCpu = ThreadCpuSecs() - main0;
  cl.Send("report " + std::to_string(seq));
  std::string res = cl.WaitLine("result", std::chrono::seconds(60));
  std::string childState = res.empty() ? cl.State() : std::string();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double cpu = ProcessCpuSecs() - cpu0 - mainCpu;
  auto st = benchsupport::ReadProcStatus();
  int online = target.Online();
  cl.Quit();

  using V = benchsupport::LoadClientProcess;
  state.counters["clients"] = g_conns;
  state.counters["slow_clients"] = slow;
  state.counters["kB_per_s"] = double(perTick) * double(benchsupport::kRecordSize) * 10 / 1000;
  state.counters["seconds"] = g_seconds;
  state.counters["load_avg"] = LoadAverage();
  state.counters["p50_delay_ms"] = V::Value(res, "p50");
  state.counters["p99_delay_ms"] = V::Value(res, "p99");
  state.counters["max_delay_ms"] = V::Value(res, "max");
  state.counters["complete_pct"] = 100.0 * V::Value(res, "complete") / g_conns;
  state.counters["bad_records"] = V::Value(res, "bad", -1);
  state.counters["cpu_pct"] = 100.0 * cpu / wall;
  state.counters["rss_mb"] = std::max(peakRss, st.rssMb);
  state.counters["rss_growth_mb"] = std::max(peakRss, st.rssMb) - base.rssMb;
  state.counters["rss_idle_clients_mb"] = idleRss - base.rssMb;
  state.counters["threads"] = st.threads;
  state.counters["online_at_end"] = online;
  state.counters["upload_failures"] = failed;
  if (res.empty())
    state.SkipWithError(("the load client gave no result: " + childState).c_str());
  else if (V::Value(res, "bad", -1) != 0 || V::Value(res, "complete") < g_conns)
    state.SkipWithError(("a record was lost, cut or out of order: " + res).c_str());
}

// range(0): records of 100 bytes an upload tick (every 100 ms); range(1):
// clients that never read, beside the g_conns readers
void BM_GnssCasterPluginLoad(benchmark::State& state) {
  RaiseFileLimit(g_conns + int(state.range(1)) + 1024);
  for (auto _ : state) {
    PluginTarget t;
    if (!t.err.empty()) {
      state.SkipWithError(t.err.c_str());
      break;
    }
    RelayLoad(state, t, int(state.range(0)), int(state.range(1)));
  }
}
BENCHMARK(BM_GnssCasterPluginLoad)
    ->Args({1, 0})
    ->Args({50, 0})
    ->Args({50, 10})
    ->ArgNames({"records_per_tick", "slow"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// range(0): the relay's threads (1 kB/s to every client)
void BM_PlainRelayLoad(benchmark::State& state) {
  RaiseFileLimit(g_conns + 1024);
  for (auto _ : state) {
    PlainRelay t(int(state.range(0)));
    if (t.Addr().empty()) {
      state.SkipWithError("the relay did not listen");
      break;
    }
    RelayLoad(state, t, 1, 0);
  }
}
BENCHMARK(BM_PlainRelayLoad)->Arg(1)->Arg(4)->ArgName("threads")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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
