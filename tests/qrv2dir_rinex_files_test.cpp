// qrv-2dir run with a plug-in item file on an RTCM 3 stream made by the
// engine's own encoder: the RINEX 3 observation file plug-in writes the
// observations, which the engine's RINEX reader reads back and the RINEX 3
// checker accepts; a damaged frame loses its epoch only.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Codecs/Rtcm.h"
#include "engine_nav_fixture.h"
#include "engine_rtcm_fixture.h"
#include "Config/Utils/GnssTime.h"
#include "Observations/RnxobsFile.h"
#include "Orbits/OrbitClkAdapter.h"
#include "Orbits/RnxEphBrdReader.h"
#include "obs_fixture.h"
#include "sanitizers.h"
#include "test_services.h"

extern char** environ;

namespace {

using namespace engfix;

// Runs qrv-2dir on an item file until the file at path holds `want`, then
// ends it with SIGTERM; the text of the file.
std::string RunUntil(const std::string& items, const std::string& path, const std::function<bool(const std::string&)>& done) {
  const std::string cfg = "-config-file=" + items;
  const char* argv[] = {QRV2DIR_BIN, cfg.c_str(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, QRV2DIR_BIN, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  const auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(10));
  while (std::chrono::steady_clock::now() < end && !done(obsfx::slurp(path)))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(pid, SIGTERM);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return obsfx::slurp(path);
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(Qrv2DirRinexFiles, ObservationFilePluginOutputReadsBack) {
  obsfx::Config fx({{"G05", "GPS"}, {"G12", "GPS"}}, "GPS:L1_L2", "GPS:L1_L2");
  const std::string dir = fx.dir.str();
  const std::vector<uint8_t> bytes = Stream();
  std::ofstream(dir + "/f.rtcm3", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  const std::string obs = dir + "/obs/abcd3220.26o";
  std::ofstream(dir + "/items.json")
      << R"([{"id":"rnx","type":"gnss.rtcm.rinex.v3.obs.file","conf":{"filefmt":")" << dir
      << R"(/obs/abcd$doy$0.$yy$o","starttime":"2026-11-18 11:59:00","epoch-num":30,"markername":"ABCD"}},)"
      << R"({"id":"RAWFile","type":"sys.raw.file.reader","conf":{"filename":")" << dir
      << R"(/f.rtcm3","output":"rnx"}}])";
  // the end of the file ends the input: every epoch is written while it runs
  const std::string text =
      RunUntil(dir + "/items.json", obs, [](const std::string& t) { return Count(t, "\n> ") >= kEpochs - 1; });
  ASSERT_EQ(Count(text, "\n> "), kEpochs - 1) << text.substr(0, 3000);
  EXPECT_EQ(Count(text, "END OF HEADER"), 1);
  EXPECT_NE(text.find(" -2267749.3301  5009154.5553  3221290.6702"), std::string::npos) << "from the 1005";

  const std::string checker = testsupport::SharedDataRoot() + "/../tools/rinex3_check.py";
  if (std::ifstream(checker).good()) {
    auto r = testsupport::Run("/usr/bin/python3 '" + checker + "' '" + obs + "'");
    EXPECT_EQ(r.status, 0) << r.out;
  }

  testing::internal::CaptureStdout();
  auto rd = std::make_unique<felmar::RnxobsFile>("ABCD");
  rd->v_openRnx(std::to_string(kMjd) + ":43200");
  ASSERT_TRUE(rd->v_isOpen());
  const int slot[2] = {fx.index("G05"), fx.index("G12")};
  for (int e = 0; e < kEpochs; ++e) {
    if (e == kDamaged) continue;
    int mjd = kMjd;
    double sod = 43200 + e;
    rd->v_readEpoch(mjd, sod);
    ASSERT_DOUBLE_EQ(sod, 43200.0 + e) << "epoch " << e;
    for (int i = 0; i < 2; ++i)
      for (int f = 0; f < 2; ++f) {
        EXPECT_NEAR(rd->m_obs[slot[i]][f], (Range(kSats[i], e, f) - 0.25) / kLam[f], 2e-3) << e << " " << i << f;
        EXPECT_NEAR(rd->m_obs[slot[i]][4 + f], Range(kSats[i], e, f), 2e-2) << e << " " << i << f;
      }
  }
  (void)testing::internal::GetCapturedStdout();
}

TEST(Qrv2DirRinexFiles, NavigationFilePluginOutputReadsBack) {
  obsfx::Config fx({{"G05", "GPS"}, {"G12", "GPS"}}, "GPS:L1_L2", "GPS:L1_L2");
  const std::string dir = fx.dir.str();
  // the second round repeats within the hour
  const std::vector<uint8_t> bytes = GpsEphFrames(2);
  ASSERT_FALSE(bytes.empty());
  std::ofstream(dir + "/e.rtcm3", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  const std::string nav = dir + "/nav/brdc.rnx";
  std::ofstream(dir + "/items.json")
      << R"([{"id":"nav","type":"gnss.rtcm.rinex.v3.eph.file","conf":{"filefmt":")" << nav << R"("}},)"
      << R"({"id":"RAWFile","type":"sys.raw.file.reader","conf":{"filename":")" << dir << R"(/e.rtcm3","output":"nav"}}])";
  const std::string text = RunUntil(dir + "/items.json", nav, [](const std::string& t) { return t.find("G12 ") != std::string::npos; });
  EXPECT_EQ(Count(text, "G05 "), 1) << text;
  EXPECT_EQ(Count(text, "G12 "), 1) << text;

  Recording rec;
  auto reader = ReadNav(nav, 'M', rec);
  EXPECT_DOUBLE_EQ(reader->m_version, 3.03);
  EXPECT_EQ(reader->m_nskipped, 0);
  ExpectFixtureEphs(rec.gps);
}

namespace {

// A real-time recording killed with SIGKILL: qrv-2dir takes the stream on a
// TCP server plug-in and writes it through the RINEX 3 observation file
// plug-in, which holds epochs in memory. Whatever it held longer than its
// write interval must be in the file when the process dies, whether the
// stream goes on or pauses (a killed run once left no file at all).
struct Recording {
  std::string dir, obs;
  int port = 0;
  pid_t pid = 0;
  int sock = -1;
  std::vector<std::chrono::steady_clock::time_point> sentAt;  // per epoch

  explicit Recording(const std::string& d, const std::string& rnxExtra) : dir(d), obs(d + "/obs/live.26o") {
    port = testsupport::FreeLoopbackPort();
    std::ofstream(dir + "/items.json")
        << R"([{"id":"rnx","type":"gnss.rtcm.rinex.v3.obs.file","conf":{"filefmt":")" << obs
        << R"(","starttime":"2026-11-18 11:59:00","markername":"ABCD")" << rnxExtra << R"(}},)"
        << R"({"id":"feed","type":"net.tcpsvr","conf":{"addr":"127.0.0.1:)" << port << R"(","output":"rnx"}}])";
    const std::string cfg = "-config-file=" + dir + "/items.json";
    const char* argv[] = {QRV2DIR_BIN, cfg.c_str(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid, QRV2DIR_BIN, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(5));
    while (std::chrono::steady_clock::now() < end) {
      sock = ::socket(AF_INET, SOCK_STREAM, 0);
      if (::connect(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
      ::close(sock);
      sock = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(sock, 0) << "the TCP server plug-in did not listen";
  }
  ~Recording() {
    if (sock >= 0) ::close(sock);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  void send(const std::vector<uint8_t>& f) {
    size_t at = 0;
    while (at < f.size()) {
      const ssize_t n = ::send(sock, f.data() + at, f.size() - at, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      at += size_t(n);
    }
  }
  // epochs [first, last) of frames, one every `every`
  void stream(const std::vector<std::vector<uint8_t>>& frames, int first, int last, std::chrono::milliseconds every) {
    for (int e = first; e < last; ++e) {
      send(frames[size_t(e) + 1]);
      sentAt.push_back(std::chrono::steady_clock::now());
      std::this_thread::sleep_for(every);
    }
  }
  // the epochs the file holds now
  int held() const { return Count(obsfx::slurp(obs), "\n> "); }
  // until the file holds n epochs, or the ceiling of an idle machine's `idle`
  bool waitHeld(int n, std::chrono::milliseconds idle) const {
    const auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(idle);
    while (held() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return held() >= n;
  }
  // SIGKILL now; the epochs the file holds
  int killAndCount() {
    const auto at = std::chrono::steady_clock::now();
    ::kill(pid, SIGKILL);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    pid = 0;
    killedAt = at;
    return Count(obsfx::slurp(obs), "\n> ");
  }
  // epochs sent at least `age` before the kill
  int sentBefore(std::chrono::milliseconds age) const {
    int n = 0;
    for (const auto& t : sentAt) n += t + age <= killedAt ? 1 : 0;
    return n;
  }
  std::chrono::steady_clock::time_point killedAt;
};

TEST(Qrv2DirRinexFiles, KilledRecordingKeepsAllButItsLastSeconds) {
  const auto frames = EpochFrames(400);
  const auto ms = [](int n) { return std::chrono::milliseconds(n); };
  {
    SCOPED_TRACE("the default interval, the stream pauses after 30 epochs");
    testsupport::TempDir dir;
    Recording r(dir.str(), "");
    r.send(frames[0]);
    r.stream(frames, 0, 30, ms(50));
    // written once the default interval and the check's second have passed
    EXPECT_TRUE(r.waitHeld(30, ms(11500))) << r.held();
    EXPECT_EQ(r.killAndCount(), 30) << obsfx::slurp(r.obs).substr(0, 2000);
  }
  {
    SCOPED_TRACE("a 1 s interval, the stream runs until the kill");
    testsupport::TempDir dir;
    Recording r(dir.str(), R"(,"write-interval":"1s")");
    r.send(frames[0]);
    r.stream(frames, 0, 200, ms(50));
    const int got = r.killAndCount();
    // held at most the interval, the second of the check and a pass's start
    // (late under load, never early)
    EXPECT_GE(got, r.sentBefore(ms(2000) + testsupport::WaitCeiling(ms(500)))) << got;
    EXPECT_LE(got, 200);
    EXPECT_GT(got, 0);
    const std::string text = obsfx::slurp(r.obs);
    EXPECT_EQ(Count(text, "END OF HEADER"), 1);
    // the epochs in the file are the first ones, in order, none lost between
    EXPECT_NE(text.find("> 2026 11 18 12 00 00.0000000"), std::string::npos) << text.substr(0, 2000);
    char last[64];
    // one a second from 12:00:00: past a minute once more than 60 are held
    std::snprintf(last, sizeof last, "> 2026 11 18 12 %02d %02d.0000000", (got - 1) / 60, (got - 1) % 60);
    EXPECT_NE(text.find(last), std::string::npos) << got << "\n" << text.substr(text.size() > 1500 ? text.size() - 1500 : 0);
  }
  {
    SCOPED_TRACE("a 1 s interval, the stream pauses after 40 epochs");
    testsupport::TempDir dir;
    Recording r(dir.str(), R"(,"write-interval":"1s")");
    r.send(frames[0]);
    r.stream(frames, 0, 40, ms(50));
    EXPECT_TRUE(r.waitHeld(40, ms(3000))) << r.held();
    EXPECT_EQ(r.killAndCount(), 40);
  }
}

}  // namespace
