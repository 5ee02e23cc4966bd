// Load on the VRS caster over loopback: N users (default 5000) each send a
// GGA every 10 s and receive a 1000-byte epoch every second from the session
// of their grid cell (10 users a cell). Reports the caster's CPU use, the
// process memory, the delay from an epoch's making to its arrival and the
// share of epochs delivered.
// --vrs_seconds=N and --vrs_users=N set the run (default 30 s, 5000).
#include <benchmark/benchmark.h>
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
const std::string kIcy = "ICY 200 OK\r\n\r\n";

using benchsupport::ProcessCpuSecs;
using benchsupport::RaiseFileLimit;

double RssMb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

std::string Apply(const std::string& json) {
  auto v = wrapper::NewSVFromBuf(json);
  if (!v.ok()) return v.err.Msg();
  auto r = plgbase::ReloadPlgFromJSON(*v.value);
  return r.err ? r.err.Msg() : std::string();
}

using vrstest::Gga;

struct Users : benchsupport::IoThreads {
  struct Conn {
    explicit Conn(boost::asio::io_context& io) : s(io) {}
    boost::asio::ip::tcp::socket s;
    std::array<uint8_t, 4096> buf{};
    std::string part, gga, head;
    bool accepted = false;
  };
  std::vector<std::unique_ptr<Conn>> conns;
  std::atomic<int> accepted{0};
  std::mutex mu;
  std::vector<int64_t> delays;
  int64_t maxDelayNs = 0;
  uint64_t epochs = 0, bad = 0;
  bool counting = false;
  int64_t from = 0, to = INT64_MAX;

  void Read(Conn* c) {
    c->s.async_read_some(boost::asio::buffer(c->buf), [this, c](boost::system::error_code ec, size_t n) {
      if (ec) return;
      int64_t now = vrstest::SteadyNs();
      c->part.append(reinterpret_cast<const char*>(c->buf.data()), n);
      if (!c->accepted) {
        if (c->part.size() < kIcy.size()) return Read(c);
        c->accepted = c->part.compare(0, kIcy.size(), kIcy) == 0;
        if (!c->accepted) return;
        c->part.erase(0, kIcy.size());
        ++accepted;
        SendGga(c);
      }
      size_t off = 0;
      std::lock_guard lk(mu);
      while (c->part.size() - off >= kEpoch) {
        if (c->part[off] != 'E') {
          ++bad;
        } else if (int64_t made = std::stoll(c->part.substr(off + 1, 20)); counting && made >= from && made <= to) {
          int64_t d = now - made;
          maxDelayNs = std::max(maxDelayNs, d);
          if ((epochs++ & 7) == 0) delays.push_back(d);
        }
        off += kEpoch;
      }
      c->part.erase(0, off);
      Read(c);
    });
  }
  void SendGga(Conn* c) {
    boost::asio::async_write(c->s, boost::asio::buffer(c->gga), [](boost::system::error_code, size_t) {});
  }
  void Connect(uint16_t port, int n) {
    auto ep = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
    for (int i = 0; i < n; ++i) {
      conns.push_back(std::make_unique<Conn>(io));
      Conn* c = conns.back().get();
      int cell = i / 10;
      c->gga = Gga(20.05 + 0.1 * (cell % 100), 100.05 + 0.1 * (cell / 100));
      c->head = "GET /M1 HTTP/1.0\r\nUser-Agent: NTRIP bench\r\nAuthorization: Basic " +
                utils::Base64Encode(utils::AsBytes("u" + std::to_string(i) + ":pw")) + "\r\n\r\n";
      c->s.async_connect(ep, [this, c](boost::system::error_code ec) {
        if (ec) return;
        boost::asio::async_write(c->s, boost::asio::buffer(c->head), [this, c](boost::system::error_code wec, size_t) {
          if (!wec) Read(c);
        });
      });
    }
  }
};

void BM_VrsCasterLoad(benchmark::State& state) {
  RaiseFileLimit(2 * g_users + 1024);
  static std::once_flag once;
  std::call_once(once, [] {
    gnssv2::RegisterSvPipePlugins();
    vrstest::RegisterStandIns();
  });
  for (auto _ : state) {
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

    Users us;
    us.Connect(uint16_t(std::stoi(addr.substr(addr.rfind(':') + 1))), g_users);
    us.Run();
    until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (us.accepted.load() < g_users && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (us.accepted.load() < g_users) state.SkipWithError("not every user was accepted");
    // every user has its session once its first epoch came
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    {
      std::lock_guard lk(us.mu);
      us.counting = true;
      us.from = vrstest::SteadyNs();
    }

    double cpu0 = ProcessCpuSecs(), client0 = us.cpuSecs.load();
    auto t0 = std::chrono::steady_clock::now();
    auto next = t0;
    // a tenth of a GGA round every second: every user every 10 s
    for (int k = 0; k < g_seconds * 10; ++k) {
      next += std::chrono::milliseconds(100);
      for (size_t i = size_t(k % 100); i < us.conns.size(); i += 100) {
        auto* c = us.conns[i].get();
        boost::asio::post(us.io, [&us, c] { us.SendGga(c); });
      }
      std::this_thread::sleep_until(next);
    }
    int64_t to = vrstest::SteadyNs();
    {
      std::lock_guard lk(us.mu);
      us.to = to;
    }
    // the epochs made before the end arrive
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    {
      std::lock_guard lk(us.mu);
      us.counting = false;
    }
    int64_t sent = src->SentBetween(us.from, to);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double rss = RssMb();
    int online = caster->ClientRecordCount();
    us.Stop();
    double cpu = ProcessCpuSecs() - cpu0 - (us.cpuSecs.load() - client0);

    std::sort(us.delays.begin(), us.delays.end());
    auto pct = [&](size_t q) { return us.delays.empty() ? 0 : double(us.delays[us.delays.size() * q / 100]) / 1e6; };
    state.counters["users"] = g_users;
    state.counters["seconds"] = g_seconds;
    state.counters["caster_cpu_pct"] = 100.0 * cpu / wall;
    state.counters["rss_mb"] = rss;
    state.counters["p50_delay_ms"] = pct(50);
    state.counters["p99_delay_ms"] = pct(99);
    state.counters["max_delay_ms"] = double(us.maxDelayNs) / 1e6;
    state.counters["delivered_pct"] = sent > 0 ? 100.0 * double(us.epochs) / double(sent) : 0;
    state.counters["epochs_per_user_s"] = double(sent) / (double(to - us.from) / 1e9) / double(g_users);
    state.counters["online"] = online;
    if (us.bad > 0) state.SkipWithError("an epoch arrived cut or out of step");
    (void)Apply(R"({"id":"bench_vrs","type":"NONE"})");
    (void)Apply(R"({"id":"bench_src","type":"NONE"})");
  }
}
BENCHMARK(BM_VrsCasterLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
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
