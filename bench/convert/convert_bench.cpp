// RTCM 3 to RINEX 3 conversion speed and memory on a generated recording of
// four systems at 1 Hz, made with the project's own MSM encoders: the
// decoder and RINEX writer in this process, and qrv-2dir and gnsvert as whole
// processes on the same recording.
//
// The recording is 600 epochs unless asked otherwise; a full day:
//   bench_convert --epochs=86400      or      QRV_BENCH_EPOCHS=86400 bench_convert
// Reported: bytes_per_second (the RTCM input), peak_rss_MB (this process, or
// the child for the process run) and the wall time of each run.
//
// BM_Qrv2DirRealCapture and BM_GnsvertRealCapture run the programs on real
// captures of ../shared/data repeated to --real-mb megabytes (30 by default),
// made at run time: a CORS MSM4 stream with station messages (0) and a
// receiver's MSM7 stream with other binary output in between (1).
// BM_GpsdecodeRealCapture frames and prints the same streams with gpsd's
// gpsdecode, when installed, as an independent yardstick: its counters give
// each program's speed as a multiple of gpsdecode's.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/GnssSVRinex.h"
#include "gnss/RtcmRawMsm.h"
#include "gnss/RtcmRawObs.h"
#include "gnss/WObs.h"
#include "test_env.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace gnss;

int g_epochs = 600;
int g_realMB = 30;
constexpr uint32_t kTow0 = 302400000;  // GPS week 2445, Wednesday 12:00:00
const char* kStart = "-starttime=2026-11-18 12:00:00";

struct SatPlan {
  uint8_t sys;
  int first, count;
  std::vector<uint8_t> sigs;  // MSM signal ids
  uint16_t msg;
};
// about what a CORS receiver tracks: 9 GPS, 7 GLONASS, 8 Galileo, 10 BDS
const SatPlan kPlan[] = {{SYS_GPS, 2, 9, {2, 16}, 1074},
                         {SYS_GLO, 1, 7, {2, 8}, 1084},
                         {SYS_GAL, 3, 8, {2, 22}, 1094},
                         {SYS_BDS, 6, 10, {2, 14}, 1124}};

class Recording {
 public:
  Recording() {
    char tmpl[] = "/tmp/bench_convert_XXXXXX";
    dir = ::mkdtemp(tmpl);
    file = dir / "day.rtcm3";
    std::ofstream out(file, std::ios::binary);
    RtcmObsVars vars;
    for (int e = 0; e < g_epochs; ++e) {
      GnssWObsEpoch w;
      w.TOW = (kTow0 + uint32_t(e) * 1000) % (uint32_t(WEEK_SECS) * 1000);
      w.StaID = 2401;
      for (const auto& p : kPlan) {
        for (int k = 0; k < p.count; ++k) {
          const int sat = p.first + 3 * k;
          const double r = 20000000.0 + sat * 123456.789 + p.sys * 1111.0 + e * (150.0 + 10 * k);
          for (uint8_t sig : p.sigs) {
            WObsSignal g;
            g.NaviSys = p.sys;
            g.SatId = uint8_t(sat);
            g.SigId = sig;
            g.PsV = r + sig * 0.375;
            const double wl = SigWaveLen(p.sys, sig, sat);
            g.PhV = wl == 0 ? 0 : (r + sig * 0.125) / wl;
            g.Cnr = float(38 + sat % 9);
            g.LkT = 20000 + 1000 * int64_t(e);
            w.SetObsSignal(g);
          }
        }
      }
      RtcmRawObsEpoch ep;
      ep.CopyFromWObsEpoch(w, &vars);
      for (size_t m = 0; m < std::size(kPlan); ++m) {
        RtcmRawMsmObs* set = ep.GetObs(kPlan[m].sys);
        if (!set) continue;
        set->Header.MsgID = kPlan[m].msg;
        utils::BytesBuilder b;
        RtcmRawMsm4 msm;
        msm.CopyFromObsWhole(*set, m + 1 == std::size(kPlan));
        (void)msm.EncodeMsm(b, 0);
        auto v = b.Bytes();
        out.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size()));
      }
    }
    out.close();
    bytes = int64_t(fs::file_size(file));
  }
  ~Recording() { fs::remove_all(dir); }
  fs::path dir, file;
  int64_t bytes = 0;
};

Recording& Rec() {
  static Recording r;
  return r;
}

double MaxRssMB(const rusage& u) { return double(u.ru_maxrss) / 1024.0; }

// decoder and writer as the pipeline runs them, text to a file
void BM_ConvertInProcess(benchmark::State& state) {
  Recording& rec = Rec();
  const fs::path out = rec.dir / "inproc.O";
  int64_t epochs = 0;
  for (auto _ : state) {
    std::FILE* f = std::fopen(out.c_str(), "wb");
    GnssSVRinex w;
    w.HeadCacheNum = 60;
    bool head = false;
    w.RinexOutputFn = [&](GnssSVEpoch& e, const std::string& text) {
      if (!head) {
        w.StartTime_OBS = e.GetGpsTime(Time());
        const std::string h = w.GetRinexHeader();
        std::fwrite(h.data(), 1, h.size(), f);
        head = true;
      }
      std::fwrite(text.data(), 1, text.size(), f);
    };
    Time ref = Gpst2Time(2445, 302400);
    GnssSVEpochRtcmDecoder d;
    d.OnEpochFunc = [&](GnssSVEpoch& e, int) {
      ref = e.DecodeTime(ref);
      w.InputEpoch(e);
      ++epochs;
    };
    std::FILE* in = std::fopen(rec.file.c_str(), "rb");
    uint8_t block[1024];
    for (size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;) d.InputBuf(ByteSpan(block, n));
    std::fclose(in);
    d.InputDone();
    w.ProcessCache();
    std::fclose(f);
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  state.SetBytesProcessed(state.iterations() * rec.bytes);
  state.counters["input_MB"] = double(rec.bytes) / 1e6;
  state.counters["epochs"] = double(epochs) / double(state.iterations());
  state.counters["peak_rss_MB"] = MaxRssMB(u);
}

// runs the program (qrv-2dir unless named) with args once per iteration
// (each after before(), which is not timed), its standard input from `in`
// when given; the child's own peak memory in MB. best: the fastest run's
// wall time in seconds (on a loaded machine the best of several tells most)
double SpawnRuns(benchmark::State& state, std::vector<std::string> args, const std::function<void()>& before,
                 const char* bin = QRV2DIR_BIN, const char* in = nullptr, double* best = nullptr) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in) posix_spawn_file_actions_addopen(&fa, 0, in, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  double peak = 0;
  for (auto _ : state) {
    if (before) {
      state.PauseTiming();
      before();
      state.ResumeTiming();
    }
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, bin, &fa, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("spawn failed");
      break;
    }
    int st = 0;
    rusage u{};
    wait4(pid, &st, 0, &u);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      state.SkipWithError(std::string(args[0] + " failed").c_str());
      break;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (best && (*best == 0 || secs < *best)) *best = secs;
    peak = std::max(peak, MaxRssMB(u));
  }
  posix_spawn_file_actions_destroy(&fa);
  return peak;
}

// the program from fork to exit, with the child's own peak memory
void BM_Qrv2DirProcess(benchmark::State& state) {
  Recording& rec = Rec();
  const std::string src = "-srcfile=" + rec.file.string();
  const std::string dst = "-dstfile=" + (rec.dir / "proc.O").string();
  const double peak = SpawnRuns(state, {"qrv-2dir", src, dst, kStart}, nullptr);
  state.SetBytesProcessed(state.iterations() * rec.bytes);
  state.counters["input_MB"] = double(rec.bytes) / 1e6;
  state.counters["peak_rss_MB"] = peak;
}

// gnsvert on the same recording; each run writes a new file (an existing one
// would be kept and the output numbered)
void BM_GnsvertProcess(benchmark::State& state) {
  Recording& rec = Rec();
  const fs::path out = rec.dir / "gnsvert.O";
  const double peak = SpawnRuns(
      state, {"gnsvert", "-rtcmfile=" + rec.file.string(), "-obsfile=" + out.string(), kStart},
      [&] {
        std::error_code ec;
        fs::remove(out, ec);
      },
      GNSVERT_BIN);
  std::error_code ec;
  state.SetBytesProcessed(state.iterations() * rec.bytes);
  state.counters["input_MB"] = double(rec.bytes) / 1e6;
  state.counters["output_MB"] = double(fs::file_size(out, ec)) / 1e6;
  state.counters["peak_rss_MB"] = peak;
}

const char* const kCaptures[] = {"captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3",
                                 "captures/pygpsdata-rtcm3.log"};

// a capture repeated to the asked size, in the recording's directory
fs::path RealStream(int which, int64_t& bytes) {
  const fs::path src = testsupport::SharedData(std::string("rtcm/") + kCaptures[which]);
  const fs::path dst = Rec().dir / ("real" + std::to_string(which) + ".rtcm3");
  std::error_code ec;
  if (!fs::exists(src, ec)) return {};
  if (!fs::exists(dst, ec)) {
    std::ifstream in(src, std::ios::binary);
    const std::string one((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(dst, std::ios::binary);
    for (int64_t n = 0; n < int64_t(g_realMB) * 1000000 && !one.empty(); n += int64_t(one.size())) out << one;
  }
  bytes = int64_t(fs::file_size(dst, ec));
  return dst;
}

// the best input MB/s of each program on each real stream, for gpsdecode's ratios
std::map<std::pair<std::string, int64_t>, double> g_bestMBps;

// a program on a real stream; each run writes a new file
void RealCaptureRun(benchmark::State& state, const std::string& name) {
  int64_t bytes = 0;
  const fs::path src = RealStream(int(state.range(0)), bytes);
  if (src.empty()) {
    // in CI a missing capture is an error, which fails the smoke run
    if (testsupport::InCi()) state.SkipWithError("the shared captures are missing");
    for (auto _ : state) {
    }
    state.counters["no_captures"] = 1;
    return;
  }
  const fs::path out = Rec().dir / "real.O";
  double best = 0, peak = 0;
  const auto fresh = [&] {
    // a truncated file would be flushed at its close: each run writes a new one
    std::error_code ec;
    fs::remove(out, ec);
  };
  if (name == "qrv-2dir") {
    peak = SpawnRuns(state, {name, "-srcfile=" + src.string(), "-dstfile=" + out.string()}, fresh, QRV2DIR_BIN,
                     nullptr, &best);
  } else if (name == "gnsvert") {
    peak = SpawnRuns(state, {name, "-rtcmfile=" + src.string(), "-obsfile=" + out.string()}, fresh, GNSVERT_BIN,
                     nullptr, &best);
  } else {
    peak = SpawnRuns(state, {name}, nullptr, GPSDECODE_BIN, src.c_str(), &best);
  }
  std::error_code ec;
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["input_MB"] = double(bytes) / 1e6;
  if (name != "gpsdecode") state.counters["output_MB"] = double(fs::file_size(out, ec)) / 1e6;
  state.counters["peak_rss_MB"] = peak;
  const double mbps = best > 0 ? double(bytes) / 1e6 / best : 0;
  state.counters["best_MBps"] = mbps;
  g_bestMBps[{name, state.range(0)}] = mbps;
  if (name == "gpsdecode" && mbps > 0)
    for (const char* prog : {"qrv-2dir", "gnsvert"})
      if (auto it = g_bestMBps.find({prog, state.range(0)}); it != g_bestMBps.end())
        state.counters[std::string(prog) + "_per_gpsdecode"] = it->second / mbps;
}

void BM_Qrv2DirRealCapture(benchmark::State& state) { RealCaptureRun(state, "qrv-2dir"); }
void BM_GnsvertRealCapture(benchmark::State& state) { RealCaptureRun(state, "gnsvert"); }

// gpsdecode reading the stream on its standard input, its JSON to /dev/null
void BM_GpsdecodeRealCapture(benchmark::State& state) {
  if (::access(GPSDECODE_BIN, X_OK) != 0) {
    for (auto _ : state) {
    }
    state.counters["no_gpsdecode"] = 1;
    return;
  }
  RealCaptureRun(state, "gpsdecode");
}

BENCHMARK(BM_ConvertInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Qrv2DirProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GnsvertProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Qrv2DirRealCapture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GnsvertRealCapture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// after the programs: its counters compare them with it
BENCHMARK(BM_GpsdecodeRealCapture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (const char* e = std::getenv("QRV_BENCH_EPOCHS")) g_epochs = std::max(1, std::atoi(e));
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--epochs=", 9) == 0) {
      g_epochs = std::max(1, std::atoi(argv[i] + 9));
    } else if (std::strncmp(argv[i], "--real-mb=", 10) == 0) {
      g_realMB = std::max(1, std::atoi(argv[i] + 10));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
