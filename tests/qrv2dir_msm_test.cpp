// qrv-2dir running plug-in lists of a raw-file reader, an MSM re-encoder or
// receiver converter and a raw-file writer; what they write is decoded with
// the engine's RTCM 3 decoder and compared with the input.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../mxo/gnss/tests/hemi_frame_support.h"
#include "Codecs/Rtcm.h"
#include "Config/Utils/Clock.h"
#include "sanitizers.h"
#include "test_env.h"
#include "test_services.h"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

// one GET on 127.0.0.1; the whole reply, empty when nobody answers
std::string Get(int port, const std::string& path) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string rq = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::write(s, rq.data(), rq.size()) == ssize_t(rq.size())) {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(s, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    }
  }
  ::close(s);
  return out;
}

Bytes Slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Runs the list until the reader's one read is over, then stops qrv-2dir
// with SIGTERM (which closes the writer); the status of the program.
int RunList(const std::string& dir, const std::string& items) {
  const std::string cfg = dir + "/items.json";
  std::ofstream(cfg) << items;
  const int port = testsupport::FreeLoopbackPort();
  const std::string cfgArg = "-config-file=" + cfg, addrArg = "-cmd-addr=:" + std::to_string(port);
  const char* argv[] = {QRV2DIR_BIN, cfgArg.c_str(), addrArg.c_str(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, QRV2DIR_BIN, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  const auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(20));
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // the reader's task group: nothing running, nothing queued, one read made
    const std::string st = Get(port, "/plug/RAWFile/status?type=99");
    done = st.find("work: 0/") != std::string::npos && st.find("task(remain/fail/total):0/0/1") != std::string::npos;
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!done) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Items(const std::string& src, const std::string& dst, const std::string& middle) {
  return R"([{"id":"out","type":"sys.raw.file","conf":{"filename":")" + dst + R"("}},)" + middle +
         R"(,{"id":"RAWFile","type":"sys.raw.file.reader","conf":{"filename":")" + src + R"(","output":"conv"}}])";
}

struct Obs {
  double range = 0, phase = 0;
  int code = 0, snr = 0;
};
// (time in ms, satellite, slot) -> observation
using ObsMap = std::map<std::tuple<int64_t, int, int>, Obs>;

// every observation of the engine's decoder, at a fixed clock; the primer
// is read first for its GLONASS ephemerides (MSM4 carries no frequency
// channels, and the converters pass no navigation messages on)
ObsMap Decode(const Bytes& b, int* epochs, const Bytes& primer = {}) {
  felmar::ManualClock clock(1700000000);
  felmar::ScopedClock scope(&clock);
  rtcm_t* r = new rtcm_t;
  init_rtcm(r);
  for (uint8_t c : primer) (void)input_rtcm3(r, c);
  ObsMap m;
  *epochs = 0;
  for (uint8_t c : b) {
    if (input_rtcm3(r, c) != 1) continue;
    ++*epochs;
    for (int i = 0; i < r->obs.n; ++i) {
      const obsd_t& o = r->obs.data[i];
      const int64_t t = int64_t(o.time.time) * 1000 + int64_t(std::llround(o.time.sec * 1000));
      for (int k = 0; k < NFREQ_CODEC; ++k)
        if (o.range[k] != 0 || o.phase[k] != 0) m[{t, o.sat, k}] = {o.range[k], o.phase[k], o.code[k], o.snr[k]};
    }
  }
  free_rtcm(r);
  delete r;
  return m;
}

double Frac(double d) {
  d = std::fmod(d, 1.0);
  if (d > 0.5) d -= 1.0;
  if (d < -0.5) d += 1.0;
  return d;
}

// the output holds every input observation, within MSM4 resolution
void ExpectSameObservables(const Bytes& in, const Bytes& out, int minEpochs) {
  int nin = 0, nout = 0;
  const ObsMap a = Decode(in, &nin, in), b = Decode(out, &nout, in);
  ASSERT_GE(nin, minEpochs);
  // an epoch whose closing message was dropped is still closed by the
  // converters, where the engine's decoder loses it
  EXPECT_GE(nout, nin);
  EXPECT_LE(nout, nin + nin / 100);
  std::set<int64_t> inTimes;
  for (const auto& kv : a) inTimes.insert(std::get<0>(kv.first));
  size_t extra = 0;
  for (const auto& kv : b) extra += a.count(kv.first) == 0 && inTimes.count(std::get<0>(kv.first)) != 0;
  EXPECT_EQ(extra, 0u) << "observations the input epochs did not have";
  ASSERT_FALSE(a.empty());
  size_t missing = 0, phaseOff = 0, snrOff = 0;
  double worstRange = 0, worstPhase = 0;
  for (const auto& [key, o] : a) {
    auto it = b.find(key);
    if (it == b.end()) {
      ++missing;
      continue;
    }
    const Obs& p = it->second;
    EXPECT_EQ(p.code, o.code);
    if (o.range != 0) worstRange = std::max(worstRange, std::fabs(p.range - o.range));
    if (o.phase != 0 && p.phase != 0) worstPhase = std::max(worstPhase, std::fabs(Frac(p.phase - o.phase)));
    if ((o.phase != 0) != (p.phase != 0)) ++phaseOff;
    if (std::abs(p.snr - o.snr) > 1000) ++snrOff;
  }
  EXPECT_EQ(missing, 0u) << "of " << a.size();
  EXPECT_EQ(phaseOff, 0u);
  EXPECT_EQ(snrOff, 0u);
  // MSM4: 2^-24 ms of range, 2^-29 ms of phase
  EXPECT_LT(worstRange, 0.011);
  EXPECT_LT(worstPhase, 0.004);
  ::testing::Test::RecordProperty("observations", std::to_string(a.size()));
  std::printf("epochs %d/%d, observations %zu, worst range %.4f m, worst phase %.4f cycles\n", nin, nout, a.size(),
              worstRange, worstPhase);
}

TEST(Qrv2DirMsm, RealCapturesReencodeToTheSameObservables) {
  const std::string msm4 = testsupport::SharedData("rtcm/captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3");
  const std::string msm7 = testsupport::SharedData("rtcm/captures/pygpsdata-rtcm3.log");
  REQUIRE_SHARED_DATA(msm4, msm7);
  struct Case {
    const char* name;
    std::string src, middle;
    int minEpochs;
  } cases[] = {
      {"MSM4 through the decoder and gnss.sv.rtcm.enc", msm4,
       R"({"id":"enc","type":"gnss.sv.rtcm.enc","conf":{"output":"out"}},)"
       R"({"id":"conv","type":"gnss.sv.rtcm.dec","conf":{"sync":1,"output":"enc"}})",
       1000},
      {"MSM7 through the decoder and gnss.sv.rtcm.enc", msm7,
       R"({"id":"enc","type":"gnss.sv.rtcm.enc","conf":{"output":"out"}},)"
       R"({"id":"conv","type":"gnss.sv.rtcm.dec","conf":{"sync":1,"output":"enc"}})",
       150},
      {"MSM4 through gnss.utils.rtcm.2msm4", msm4,
       R"({"id":"conv","type":"gnss.utils.rtcm.2msm4","conf":{"syncflag":1,"bd3-enable":1,"output":"out"}})", 1000},
      {"MSM7 through gnss.utils.rtcm.2msm4", msm7,
       R"({"id":"conv","type":"gnss.utils.rtcm.2msm4","conf":{"syncflag":1,"bd3-enable":1,"output":"out"}})", 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string dst = dir.str() + "/out.rtcm";
    ASSERT_EQ(RunList(dir.str(), Items(c.src, dst, c.middle)), 0);
    ExpectSameObservables(Slurp(c.src), Slurp(dst), c.minEpochs);
  }
}

TEST(Qrv2DirMsm, HemisphereFileBecomesMsm4TheEngineReads) {
  testsupport::TempDir dir;
  constexpr int kEpochs = 40;
  constexpr double kTow0 = 302400.0;  // 2026-11-18 12:00:00 GPS
  Bytes in;
  for (int e = 0; e < kEpochs; ++e)
    for (int p = 0; p < 2; ++p) hemifix::Append(in, hemifix::Bin16(hemifix::SampleEpoch(kTow0 + e, 2445, e, 2, p)));
  const std::string src = dir.str() + "/in.hemi", dst = dir.str() + "/out.rtcm";
  std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(in.data()), std::streamsize(in.size()));
  ASSERT_EQ(RunList(dir.str(), Items(src, dst, R"({"id":"conv","type":"gnss.utils.hemi.2rtcm","conf":{"syncflag":1,"output":"out"}})")), 0);
  int epochs = 0;
  const ObsMap got = Decode(Slurp(dst), &epochs);
  EXPECT_EQ(epochs, kEpochs);
  // G05 L1 of every epoch, against the pages' own values
  int seen = 0;
  for (const auto& [key, o] : got) {
    const auto [t, sat, slot] = key;
    if (sat != 5 || slot != 0) continue;
    // the engine keeps GPS time as seconds from 1970 without leap seconds
    const int64_t tow = (t / 1000 - 315964800) % 604800;
    const int k = int(tow - int64_t(kTow0));
    ASSERT_GE(k, 0);
    ASSERT_LT(k, kEpochs);
    const hemifix::Chan want = hemifix::SampleEpoch(kTow0 + k, 2445, k, 2, 0).chans[0];
    EXPECT_NEAR(o.range, want.pr, 0.011) << k;
    EXPECT_NEAR(Frac(o.phase - want.phase), 0.0, 0.004) << k;
    ++seen;
  }
  EXPECT_EQ(seen, kEpochs);
}

}  // namespace
