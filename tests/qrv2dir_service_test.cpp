// qrv-2dir started with -cmd-addr as a program: the control API answers, an
// item posted to /sys/cmd makes a file server, and SIGTERM ends it cleanly.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MyProj/wrapper/SuperValue.h"
#include "proc_stats.h"
#include "sanitizers.h"
#include "test_services.h"
#include "whttp/HttpClient.h"

extern char** environ;

namespace {

// "timeout -s KILL N " for a run that must end on its own within N seconds on
// an idle machine: a loaded one takes longer, a service that runs on is
// still stopped and fails the case
std::string KillAfter(int seconds) {
  return "timeout -s KILL " + std::to_string(seconds * testsupport::kWaitCeilingScale) + " ";
}

namespace fs = std::filesystem;

whttp::ClientReply call(const std::string& method, const std::string& url, const std::string& body = "") {
  whttp::ClientRequest rq;
  rq.Method = method;
  rq.Url = url;
  rq.Body = body;
  if (!body.empty()) rq.Hdr.Set("Content-Type", "application/json");
  whttp::ClientReply rp;
  if (whttp::ClientDo(whttp::ClientKind::Shared, rq, rp)) rp.Status = -1;
  return rp;
}


wrapper::SuperValue json(const std::string& body) {
  auto j = wrapper::NewSVFromBuf(body);
  return j.ok() && j.value ? *j.value : wrapper::SuperValue::None();
}

// qrv-2dir run with the items of a file and its control API on a free port;
// killed when the test is done with it.
class Service {
 public:
  // fdLimit > 0: the child runs under that RLIMIT_NOFILE, as after `ulimit -n`
  explicit Service(const std::string& items, const std::string& host = "127.0.0.1", rlim_t fdLimit = 0)
      : host_(host) {
    port_ = testsupport::FreeLoopbackPort();
    const std::string addr = "-cmd-addr=" + host_ + ":" + std::to_string(port_);
    std::string cfg = addr;
    if (!items.empty()) {
      std::ofstream(dir_.str() + "/items.json") << items;
      cfg = "-config-file=" + dir_.str() + "/items.json";
    }
    const char* argv[] = {QRV2DIR_BIN, cfg.c_str(), addr.c_str(), nullptr};
    // its log goes to a file of the test's folder, not into the test's output
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    const std::string log = dir_.str() + "/service.log";
    ::posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (::posix_spawn(&pid_, QRV2DIR_BIN, &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    ::posix_spawn_file_actions_destroy(&fa);
    if (pid_ > 0 && fdLimit > 0) {
      const rlimit lim{fdLimit, fdLimit};
      if (::prlimit(pid_, RLIMIT_NOFILE, &lim, nullptr) != 0) limitFailed_ = true;
    }
    const auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(10));
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
      if (call("GET", Base() + "/plug/statuslist?type=99&json=1").Status == 200) {
        up_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Service() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  bool Up() const { return up_ && !limitFailed_; }
  std::string Log() const {
    std::ifstream f(dir_.str() + "/service.log");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::string Dir() const { return dir_.str(); }
  int Port() const { return port_; }
  std::string Base() const { return "http://" + host_ + ":" + std::to_string(port_); }
  std::string Page(const std::string& path) const { return call("GET", Base() + path).Body; }
  // the soft descriptor limit, as `prlimit --pid P --nofile=N:` sets it (the hard one stays)
  bool SetSoftFdLimit(rlim_t n) const {
    rlimit lim{};
    if (::prlimit(pid_, RLIMIT_NOFILE, nullptr, &lim) != 0) return false;
    lim.rlim_cur = std::min(n, lim.rlim_max);
    return ::prlimit(pid_, RLIMIT_NOFILE, &lim, nullptr) == 0;
  }
  int OpenDescriptors() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd")) {
      (void)e;
      ++n;
    }
    return n;
  }
  int64_t ResidentBytes() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/statm");
    int64_t pages = 0, resident = 0;
    f >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
  }
  // a line of /proc/PID/status ("Threads", "VmHWM"), its first number
  int64_t StatusFigure(const std::string& key) const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(f, line))
      if (line.rfind(key + ":", 0) == 0) return std::atoll(line.c_str() + key.size() + 1);
    return -1;
  }

 private:
  testsupport::TempDir dir_;
  std::string host_;
  int port_ = 0;
  pid_t pid_ = 0;
  bool up_ = false;
  bool limitFailed_ = false;
};

// A socket listening on a free loopback port, and the port; -1 on failure.
int ListenLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

// True when the peer ends the connection before the deadline.
bool ClosedByPeer(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    timeval tv{time_t(left.count() / 1000), suseconds_t(left.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char b[64];
    ssize_t n = ::recv(fd, b, sizeof b, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

TEST(Qrv2DirService, ServesTheControlApiAndStopsOnSigterm) {
  char tmpl[] = "/tmp/qrv2dir_svc_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  std::ofstream(dir / "x.txt") << "served";
  const int port = testsupport::FreeLoopbackPort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // no host: the API listens on loopback
  const std::string addrArg = "-cmd-addr=:" + std::to_string(port);
  const char* argv[] = {QRV2DIR_BIN, addrArg.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, QRV2DIR_BIN, nullptr, nullptr, const_cast<char**>(argv), environ), 0);

  whttp::ClientReply st;
  const auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(10));
  do {
    st = call("GET", base + "/plug/statuslist?type=99&json=1");
    if (st.Status == 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  EXPECT_EQ(st.Status, 200);
  EXPECT_NE(st.Body.find("\"runsecs\""), std::string::npos) << st.Body;

  const std::string item = R"({"id":"files","type":"net.http.filesvr","conf":{"pattern":"/files/","path":")" +
                           dir.string() + R"("}})";
  EXPECT_EQ(call("POST", base + "/sys/cmd", item).Status, 200);
  whttp::ClientReply f = call("GET", base + "/files/x.txt");
  EXPECT_EQ(f.Status, 200);
  EXPECT_EQ(f.Body, "served");

  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  testsupport::RemoveTree(dir);
}

// A configuration the service cannot run from ends it at once, naming the
// file and what is wrong (it once ran on with no plug-in); items that make no
// plug-in are warned about.
TEST(Qrv2DirService, BadConfigurationFilesEndTheServiceAtOnce) {
  testsupport::TempDir dir;
  const std::string d = dir.str();
  std::ofstream(d + "/empty.json") << "";
  {
    std::ofstream f(d + "/random.json", std::ios::binary);
    uint32_t x = 99;
    for (int i = 0; i < 3000; ++i) f.put(char((x = x * 1103515245u + 12345u) >> 24));
  }
  fs::create_directory(d + "/folder.json");
  std::ofstream(d + "/object.json") << R"({"id":"a"})";
  std::ofstream(d + "/notype.json") << R"([{"id":"a"}])";
  std::ofstream(d + "/nothing.json") << "[]";
  std::ofstream(d + "/unknown.json") << R"([{"id":"x","type":"no.such.type"}])";
  // a file server needs the control API's router: it cannot load here, and
  // the item after it would never be applied
  std::ofstream(d + "/half.json")
      << R"([{"id":"files","type":"net.http.filesvr","conf":{"pattern":"/f/","path":")" << d
      << R"("}},{"id":"rd","type":"sys.raw.file.reader","conf":{}}])";
  // addresses that no listen can ever take (they once ran on, retrying)
  std::ofstream(d + "/badaddr.json") << R"([{"id":"c1","type":"gnss.caster","conf":{"addr":"999.1.1.1:99999"}}])";
  std::ofstream(d + "/badhost.json") << R"([{"id":"v1","type":"vrs.caster","conf":{"addr":"999.1.1.1:2101"}}])";
  std::ofstream(d + "/noport.json") << R"([{"id":"t1","type":"net.tcpsvr","conf":{"addr":"127.0.0.1"}}])";
  std::ofstream(d + "/port65536.json") << R"([{"id":"t1","type":"net.tcpsvr","conf":{"addr":"127.0.0.1:65536"}}])";
  // listening items without an address (they once ran on in silence, or retried for ever)
  std::ofstream(d + "/noaddr_tcpsvr.json") << R"([{"id":"t2","type":"net.tcpsvr","conf":{}}])";
  std::ofstream(d + "/noaddr_caster.json") << R"([{"id":"c2","type":"gnss.caster","conf":{"addr":""}}])";
  std::ofstream(d + "/noaddr_vrs.json") << R"([{"id":"v2","type":"vrs.caster","conf":{}}])";
  std::ofstream(d + "/noaddr_ctl.json") << R"([{"id":"ctl2","type":"net.http.plgctrl","conf":{"addr":""}}])";
  // ids the loader refuses, and one id twice (even with two types): only the last would stay
  const std::string tcp0 = R"("type":"net.tcpsvr","conf":{"addr":"127.0.0.1:0"})";
  std::ofstream(d + "/id1f.json") << R"([{"id":"a\u001fb",)" << tcp0 << "}]";
  std::ofstream(d + "/iddots.json") << R"([{"id":"ok",)" << tcp0 << R"(},{"id":"x..y",)" << tcp0 << "}]";
  std::ofstream(d + "/idslash.json") << R"([{"id":"a/b",)" << tcp0 << "}]";
  std::ofstream(d + "/idtwice.json") << R"([{"id":"t1",)" << tcp0 << R"(},{"id":"t1",)" << tcp0 << "}]";
  std::ofstream(d + "/idtwotypes.json")
      << R"([{"id":"t1",)" << tcp0 << R"(},{"id":"t1","type":"core.subscriber.sync","conf":{}}])";
  // root reads any file: a file whose reading fails stands for one it may not read
  std::string unreadable = d + "/locked.json";
  std::ofstream(unreadable) << "[]";
  fs::permissions(unreadable, fs::perms::none);
  if (::geteuid() == 0) unreadable = "/proc/self/mem";
  struct Case {
    std::string file, message;
  };
  const Case cases[] = {
      {d + "/missing.json", "qrv-2dir: -config-file \"" + d + "/missing.json\" cannot be read: open " + d +
                                "/missing.json: No such file or directory"},
      {d + "/empty.json", "qrv-2dir: -config-file \"" + d + "/empty.json\" is empty"},
      {d + "/random.json", "qrv-2dir: -config-file \"" + d + "/random.json\" is not JSON: \""},
      {unreadable, "qrv-2dir: -config-file \"" + unreadable + "\" cannot be read: "},
      {d + "/folder.json", "qrv-2dir: -config-file \"" + d + "/folder.json\" is a folder, not a file"},
      {d + "/object.json", "-config-file \"" + d +
                               "/object.json\" holds no plug-in list (an array of items, or an object with \"list\")"},
      {d + "/notype.json", "qrv-2dir: warning: \"" + d + "/notype.json\" item 1 (\"a\") has no \"type\": it makes no "
                           "plug-in\nqrv-2dir: -config-file \"" + d + "/notype.json\" makes no plug-in: nothing to run"},
      {d + "/nothing.json", "qrv-2dir: -config-file \"" + d + "/nothing.json\" makes no plug-in: nothing to run"},
      {d + "/unknown.json", "qrv-2dir: -config-file \"" + d +
                                "/unknown.json\" item \"x\" (type \"no.such.type\") failed: [no.such.type] is not registed!"},
      {d + "/badaddr.json", "qrv-2dir: -config-file \"" + d + "/badaddr.json\" item \"c1\" (type \"gnss.caster\") "
                                "failed: listen tcp4 999.1.1.1:99999: invalid port \"99999\""},
      {d + "/badhost.json", "qrv-2dir: -config-file \"" + d + "/badhost.json\" item \"v1\" (type \"vrs.caster\") "
                                "failed: listen tcp4 999.1.1.1:2101: lookup 999.1.1.1:2101: Host not found"},
      {d + "/noport.json", "qrv-2dir: -config-file \"" + d + "/noport.json\" item \"t1\" (type \"net.tcpsvr\") "
                               "failed: listen tcp 127.0.0.1: missing port in address"},
      {d + "/port65536.json", "qrv-2dir: -config-file \"" + d + "/port65536.json\" item \"t1\" (type \"net.tcpsvr\") "
                                  "failed: listen tcp 127.0.0.1:65536: invalid port \"65536\""},
      {d + "/noaddr_tcpsvr.json", "qrv-2dir: -config-file \"" + d + "/noaddr_tcpsvr.json\" item \"t2\" (type \"net.tcpsvr\") "
                                      "failed: listen tcp: missing address"},
      {d + "/noaddr_caster.json", "qrv-2dir: -config-file \"" + d + "/noaddr_caster.json\" item \"c2\" (type \"gnss.caster\") "
                                      "failed: listen tcp4: missing address"},
      {d + "/noaddr_vrs.json", "qrv-2dir: -config-file \"" + d + "/noaddr_vrs.json\" item \"v2\" (type \"vrs.caster\") "
                                   "failed: listen tcp4: missing address"},
      {d + "/noaddr_ctl.json", "qrv-2dir: -config-file \"" + d + "/noaddr_ctl.json\" item \"ctl2\" (type \"net.http.plgctrl\") "
                                   "failed: listen tcp4: missing address"},
      {d + "/half.json", "qrv-2dir: -config-file \"" + d + "/half.json\" item \"files\" (type \"net.http.filesvr\") failed: "},
      {d + "/id1f.json", "qrv-2dir: -config-file \"" + d + "/id1f.json\" is refused: item 1: 插件id[\"a\\x1fb\"]不可用"},
      {d + "/iddots.json", "qrv-2dir: -config-file \"" + d + "/iddots.json\" is refused: item 2: 插件id[\"x..y\"]不可用"},
      {d + "/idslash.json", "qrv-2dir: -config-file \"" + d + "/idslash.json\" is refused: item 1: 插件id[\"a/b\"]不可用"},
      {d + "/idtwice.json", "qrv-2dir: -config-file \"" + d + "/idtwice.json\" is refused: items 1 and 2 have one id (\"t1\")"},
      {d + "/idtwotypes.json",
       "qrv-2dir: -config-file \"" + d + "/idtwotypes.json\" is refused: items 1 and 2 have one id (\"t1\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // a service that runs on is stopped after 10 s and fails the case
    auto r = testsupport::Run(KillAfter(10) + "'" QRV2DIR_BIN "' '-config-file=" + c.file + "'");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << "want: " << c.message << "\ngot: " << r.out;
  }
}

// Whether the kernel has the IPv6 loopback address.
bool Ipv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Whether something listens on the port of the IPv6 loopback address.
bool Dial6(int port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(uint16_t(port));
  a.sin6_addr = in6addr_loopback;
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// Every listening item, the control API too, listens on an IPv6 address
// written out (the casters and the API once failed with "lookup ::1:P: Host
// not found" or "address family not supported").
TEST(Qrv2DirService, ListenersTakeAnIpv6Address) {
  if (!Ipv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address";
  const int gp = testsupport::FreeLoopbackPort(), vp = testsupport::FreeLoopbackPort(),
            tp = testsupport::FreeLoopbackPort();
  Service svc(R"([{"id":"c1","type":"gnss.caster","conf":{"addr":"[::1]:)" + std::to_string(gp) +
                  R"("}},{"id":"v1","type":"vrs.caster","conf":{"addr":"[::1]:)" + std::to_string(vp) +
                  R"("}},{"id":"t1","type":"net.tcpsvr","conf":{"addr":"[::1]:)" + std::to_string(tp) + R"("}}])",
              "[::1]");
  ASSERT_TRUE(svc.Up()) << "the control API did not answer on " << svc.Base();
  for (const auto& [id, port] : {std::pair{"c1", gp}, std::pair{"v1", vp}, std::pair{"t1", tp}}) {
    const std::string want = "\"listen\":\"[::1]:" + std::to_string(port) + "\"";
    std::string page;
    // the VRS caster listens a few seconds after its start
    const auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(5));
    while ((page = svc.Page(std::string("/plug/") + id + "/status?type=99&json=1")).find(want) == std::string::npos &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(page.find(want), std::string::npos) << id << ": " << page;
    EXPECT_TRUE(Dial6(port)) << id;
  }
}

// A caster closes a connection that sends no request within 10 s, so that
// silent peers cannot hold its descriptors (they were held for ever).
TEST(Qrv2DirService, CastersCloseConnectionsThatSendNoRequest) {
  const int gp = testsupport::FreeLoopbackPort(), vp = testsupport::FreeLoopbackPort();
  Service svc(R"([{"id":"c1","type":"gnss.caster","conf":{"addr":"127.0.0.1:)" + std::to_string(gp) +
              R"("}},{"id":"v1","type":"vrs.caster","conf":{"addr":"127.0.0.1:)" + std::to_string(vp) + R"("}}])");
  ASSERT_TRUE(svc.Up());
  // the VRS caster listens a few seconds after its start
  const auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(5));
  while (svc.Page("/plug/v1/status?type=99&json=1").find("\"listen\":\"127.0.0.1:") == std::string::npos &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // a request served by each starts the loops and timers that stay
  auto served = [&](int port) {
    int fd = testsupport::DialLoopback(port);
    const std::string req = "GET / HTTP/1.0\r\n\r\n";
    bool ok = fd >= 0 && ::send(fd, req.data(), req.size(), 0) == ssize_t(req.size());
    char b[16] = {};
    ok = ok && ::recv(fd, b, sizeof b, 0) > 0;
    if (fd >= 0) ::close(fd);
    return ok;
  };
  ASSERT_TRUE(served(gp));
  ASSERT_TRUE(served(vp));
  // the count from which the rest is measured: once the served connections
  // are closed and what they started is open, the same over half a second
  // (a loaded machine takes longer than a fixed pause)
  const int before = [&] {
    const auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(5));
    for (int n = svc.OpenDescriptors();;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const int now = svc.OpenDescriptors();
      if (now == n || std::chrono::steady_clock::now() >= until) return now;
      n = now;
    }
  }();
  auto descriptorsReach = [&](auto pred) {
    const auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(5));
    while (!pred(svc.OpenDescriptors()) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return svc.OpenDescriptors();
  };
  std::vector<int> silent;
  for (int port : {gp, vp})
    for (int i = 0; i < 20; ++i) silent.push_back(testsupport::DialLoopback(port));
  // one that starts a head and never ends it counts as silent too
  int partial = testsupport::DialLoopback(gp);
  ASSERT_EQ(::send(partial, "GET /MP HTTP/1.0\r\n", 18, 0), 18);
  silent.push_back(partial);
  for (int fd : silent) ASSERT_GE(fd, 0);
  const int held = before + int(silent.size());
  EXPECT_GE(descriptorsReach([&](int n) { return n >= held; }), held);
  // the deadline is 10 s; the rest is room for a busy machine
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10) + testsupport::WaitCeiling(std::chrono::seconds(3));
  int closed = 0;
  for (int fd : silent) closed += ClosedByPeer(fd, deadline) ? 1 : 0;
  EXPECT_EQ(closed, int(silent.size()));
  EXPECT_LE(descriptorsReach([&](int n) { return n <= before; }), before);
  for (int fd : silent) ::close(fd);
  // a client that sends its request in time is served as before
  EXPECT_TRUE(served(gp));
}

// Ids whose plug-in is removed or never made leave nothing behind: each
// kept about half a kilobyte for ever.
TEST(Qrv2DirService, IdsThatComeAndGoAreFreed) {
  // the sanitizers' own bookkeeping grows the resident size
  if (TEST_UNDER_ASAN || TEST_UNDER_TSAN) GTEST_SKIP() << "resident size under a sanitizer";
  Service svc("");
  ASSERT_TRUE(svc.Up());
  // one request names 1001 new ids: made and removed again, or only
  // removed, and last (a list stops at its first failed item) one of a type
  // that does not exist
  // (one id twice in one list is refused, and so is the removal of an id
  // that does not exist: each is a request of its own)
  int next = 0;
  auto cycle = [&] {
    std::string make = "[", remove = "[", absent = "[";
    for (int i = 0; i < 500; ++i, ++next) {
      const std::string id = "plug-with-a-longer-id-" + std::to_string(next);
      make += R"({"id":"m)" + id + R"(","type":"core.subscriber.sync"},)";
      remove += R"({"id":"m)" + id + R"(","type":"NONE"},)";
      absent += R"({"id":"x)" + id + R"(","type":"NONE"},)";
    }
    make += R"({"id":"y)" + std::to_string(next) + R"(","type":"no.such.type"}])";
    remove.back() = ']';
    absent.back() = ']';
    const bool made = call("POST", svc.Base() + "/sys/cmd", make).Body.find("no.such.type") != std::string::npos;
    const bool removed = call("POST", svc.Base() + "/sys/cmd", remove).Status == 200;
    const bool refused = call("POST", svc.Base() + "/sys/cmd", absent).Status == 404;
    return made && removed && refused;
  };
  // the allocator and the bounded change lists settle first
  for (int k = 0; k < 8; ++k) ASSERT_TRUE(cycle());
  // a leak grows every window; a worker's new malloc arena or a step of the
  // heap top grows one window only (2 to 4 MB seen), so the smaller of two
  // windows is what is kept
  // (the resident size may also shrink: a window's growth can be below 0)
  auto window = [&]() -> std::optional<int64_t> {
    const int64_t before = svc.ResidentBytes();
    for (int k = 0; k < 20; ++k)
      if (!cycle()) return std::nullopt;
    return svc.ResidentBytes() - before;
  };
  const std::optional<int64_t> a = window(), b = window();
  ASSERT_TRUE(a && b) << "a request of the cycle failed";
  const int64_t first = *a, second = *b;
  const int64_t grown = std::min(first, second);
  // 20,000 ids at half a kilobyte each would be about 10 MB, the 10,000 made
  // and removed alone about 5 MB
  EXPECT_LT(grown, 3 * 1024 * 1024 * testsupport::kMemorySlack)
      << grown << " bytes more (windows " << first << " and " << second << ")";
  // the service still makes and finds plug-ins by those ids
  ASSERT_NE(call("POST", svc.Base() + "/sys/cmd", R"([{"id":"mplug-with-a-longer-id-7","type":"core.subscriber.sync"}])")
                .Status, 0);
  EXPECT_NE(svc.Page("/plug/mplug-with-a-longer-id-7/status?type=99").find("plugid"), std::string::npos);
}

// A /sys/cmd body the service cannot use is refused naming what is wrong,
// and nothing of it is made; the {"list":[...]} form of the configuration
// file is taken; a reload that empties "addr" says the address it keeps.
TEST(Qrv2DirService, CommandBodiesItCannotUseAreRefused) {
  Service svc("");
  ASSERT_TRUE(svc.Up());
  auto made = [&](const std::string& idQuery) {
    return call("GET", svc.Base() + "/plug/status?type=99&json=1&id=" + idQuery).Status == 200;
  };
  const std::string tcp = R"("type":"net.tcpsvr","conf":{"addr":"127.0.0.1:0"})";
  struct Case {
    std::string body, msg, idQuery;  // idQuery: an id the body would have made
    int status = 400;
  } cases[] = {
      {"notjson", "the body is not JSON", ""},
      {"", "the body is not JSON", ""},
      {"42", "neither a plug-in item", ""},
      {R"({"conf":{"addr":"127.0.0.1:0"}})", "item 1 has no id", ""},
      {R"({"id":"nt1","conf":{"addr":"127.0.0.1:0"}})", "item 1 (nt1) has no type", "nt1"},
      {R"({"id":"../x",)" + tcp + "}", "插件id[../x]不可用", "..%2Fx"},
      {R"({"id":"a/b",)" + tcp + "}", "插件id[a/b]不可用", "a%2Fb"},
      {R"({"id":"a\b",)" + tcp + "}", "不可用", "a%5Cb"},
      {R"({"id":"a\u0001b",)" + tcp + "}", "不可用", "a%01b"},
      // one bad item: none of the list is applied
      {R"([{"id":"ok1",)" + tcp + R"(},{"id":"",)" + tcp + "}]", "item 2 has no id", "ok1"},
      {R"({"list":[{"id":"ok2",)" + tcp + R"(},{"id":"x..y",)" + tcp + "}]}", "item 2: 插件id[x..y]不可用", "ok2"},
      {R"({"list":[{"id":"ok3",)" + tcp + R"(},"text"]})", "item 2 is not a JSON object", "ok3"},
      // the id check on the list roads, a control character 0x1f too
      {R"([{"id":"ok4",)" + tcp + R"(},{"id":"a\u001fb",)" + tcp + "}]", "item 2: 插件id[a\x1f" "b]不可用", "ok4"},
      {R"({"list":[{"id":"ok5",)" + tcp + R"(},{"id":"a/b",)" + tcp + "}]}", "item 2: 插件id[a/b]不可用", "ok5"},
      // one id twice, even with two types: only the last would stay
      {R"([{"id":"d1",)" + tcp + R"(},{"id":"d1",)" + tcp + "}]", "items 1 and 2 have one id (d1)", "d1"},
      {R"({"list":[{"id":"d2",)" + tcp + R"(},{"id":"d2","type":"core.subscriber.sync"}]})",
       "items 1 and 2 have one id (d2)", "d2"},
      {R"([{"id":"d3",)" + tcp + R"(},{"id":"d3","type":"NONE"}])", "items 1 and 2 have one id (d3)", "d3"},
      // removing what does not exist says so
      {R"({"id":"nosuchplug","type":"NONE"})", "removes plug-in nosuchplug, which does not exist", "", 404},
      {R"([{"id":"ok6",)" + tcp + R"(},{"id":"nosuchplug","type":"NONE"}])", "item 2 removes plug-in nosuchplug", "ok6",
       404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    whttp::ClientReply r = call("POST", svc.Base() + "/sys/cmd", c.body);
    EXPECT_EQ(r.Status, c.status) << r.Body;
    wrapper::SuperValue j = json(r.Body);
    EXPECT_EQ(j.AsInt64("code", 9), -1) << r.Body;
    EXPECT_EQ(j.AsInt64("errcode", 0), c.status) << r.Body;
    EXPECT_NE(j.StringByName("msg", "").find(c.msg), std::string::npos) << r.Body;
    if (!c.idQuery.empty()) {
      EXPECT_FALSE(made(c.idQuery));
    }
  }
  // the configuration file's form: every item made
  whttp::ClientReply list =
      call("POST", svc.Base() + "/sys/cmd", R"({"list":[{"id":"l1",)" + tcp + R"(},{"id":"l2",)" + tcp + "}]}");
  EXPECT_EQ(list.Status, 200) << list.Body;
  EXPECT_TRUE(made("l1"));
  EXPECT_TRUE(made("l2"));
  // "addr" "" on a reload: the listener keeps its address and the reply says which
  std::string page;
  size_t at = std::string::npos;
  // the listener starts on a task of its own
  for (const auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(5));
       (at = (page = svc.Page("/plug/l1/status?type=99&json=1")).find("\"listen\":\"127.0.0.1:")) == std::string::npos &&
       std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_NE(at, std::string::npos) << page;
  const std::string addr = page.substr(at + 10, page.find('"', at + 10) - at - 10);
  whttp::ClientReply kept =
      call("POST", svc.Base() + "/sys/cmd", R"({"id":"l1","type":"net.tcpsvr","conf":{"addr":""}})");
  EXPECT_EQ(kept.Status, 200);
  EXPECT_EQ(json(kept.Body).AsInt64("code", 9), 0) << kept.Body;
  EXPECT_EQ(json(kept.Body).StringByName("msg", ""), "[l1] \"addr\" is empty: it keeps listening on " + addr)
      << kept.Body;
  EXPECT_NE(svc.Page("/plug/l1/status?type=99&json=1").find("\"listen\":\"" + addr + "\""), std::string::npos);
}

// A listener whose port is taken says so, in its message list and on its
// status page (the casters once kept it to themselves), and keeps trying.
TEST(Qrv2DirService, ListenersOnABusyPortSaySo) {
  int holderPort = 0;
  int holder = ListenLoopback(holderPort);
  ASSERT_GE(holder, 0);
  const std::string addr = "127.0.0.1:" + std::to_string(holderPort);
  Service svc(R"([{"id":"c1","type":"gnss.caster","conf":{"addr":")" + addr +
              R"("}},{"id":"v1","type":"vrs.caster","conf":{"addr":")" + addr +
              R"("}},{"id":"t1","type":"net.tcpsvr","conf":{"addr":")" + addr + R"("}}])");
  ASSERT_TRUE(svc.Up());
  struct Case {
    const char* id;
    std::string network;
  };
  for (const Case& c : {Case{"c1", "tcp4"}, Case{"v1", "tcp4"}, Case{"t1", "tcp"}}) {
    SCOPED_TRACE(c.id);
    const std::string reason = "listen " + c.network + " " + addr + ": Address already in use";
    const std::string page = std::string("/plug/") + c.id + "/status?type=99&json=1";
    // the VRS caster tries its first listen a few seconds after its start
    const auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(5));
    std::string st;
    while ((st = svc.Page(page)).find("not listening") == std::string::npos && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(st.find("\"listen\":\"not listening: " + reason + "\""), std::string::npos) << st;
    const std::string msgs = svc.Page(std::string("/plug/") + c.id + "/status?type=98&n=100&searchval=");
    EXPECT_NE(msgs.find(reason + " (trying again in "), std::string::npos) << msgs;
  }
  ::close(holder);
}

// Every listener reads its address with one parse: a port with a blank, a
// sign or a leading zero, one over 65535, an address without a port or with
// a blank in its host ends the start naming the item (they once listened on
// another port, or ran on retrying every 10 s), and a reload through /sys/cmd
// is refused naming it, with an errcode that is not 0.
TEST(Qrv2DirService, ListenAddressesAreReadOnce) {
  testsupport::TempDir dir;
  const std::string port = std::to_string(testsupport::FreeLoopbackPort());
  struct Form {
    std::string addr, fault;
  } forms[] = {
      {"127.0.0.1: " + port, "invalid port \" " + port + "\""},
      {"127.0.0.1:+" + port, "invalid port \"+" + port + "\""},
      {"127.0.0.1:0" + port, "invalid port \"0" + port + "\""},
      {"127.0.0.1:65536", "invalid port \"65536\""},
      {"127.0.0.1:-1", "invalid port \"-1\""},
      {port, "missing port in address"},
      {"127.0.0.1:", "missing port in address"},
      {" 127.0.0.1:" + port, "a blank or control character in the host"},
  };
  const char* types[] = {"gnss.caster", "vrs.caster", "net.tcpsvr", "net.http.plgctrl"};
  for (const auto& f : forms) {
    for (const char* type : types) {
      SCOPED_TRACE(std::string(type) + " \"" + f.addr + "\"");
      const std::string file = dir.str() + "/items.json";
      std::ofstream(file, std::ios::trunc) << R"([{"id":"l1","type":")" << type << R"(","conf":{"addr":")" << f.addr
                                           << R"("}}])";
      // a service that runs on is stopped after 10 s and fails the row
      auto r = testsupport::Run(KillAfter(10) + "'" QRV2DIR_BIN "' '-config-file=" + file + "'");
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find("item \"l1\" (type \"" + std::string(type) + "\") failed: listen "), std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find(f.addr + ": " + f.fault), std::string::npos) << r.out;
    }
    SCOPED_TRACE("-cmd-addr \"" + f.addr + "\"");
    auto r = testsupport::Run(KillAfter(10) + "'" QRV2DIR_BIN "' '-cmd-addr=" + f.addr + "'");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("qrv-2dir: -cmd-addr \"" + f.addr + "\": " + f.fault), std::string::npos) << r.out;
  }
  // a reload through the control API
  Service svc("");
  ASSERT_TRUE(svc.Up());
  for (const auto& f : forms) {
    for (const char* type : {"gnss.caster", "vrs.caster", "net.tcpsvr"}) {
      SCOPED_TRACE(std::string(type) + " \"" + f.addr + "\" by /sys/cmd");
      whttp::ClientReply r = call("POST", svc.Base() + "/sys/cmd",
                                  R"({"id":"r1","type":")" + std::string(type) + R"(","conf":{"addr":")" + f.addr + "\"}}");
      wrapper::SuperValue j = json(r.Body);
      EXPECT_EQ(j.AsInt64("code", 9), -1) << r.Body;
      EXPECT_NE(j.AsInt64("errcode", 0), 0) << r.Body;
      EXPECT_NE(j.StringByName("msg", "").find(f.addr + ": " + f.fault), std::string::npos) << r.Body;
    }
  }
  // an unknown type: a failure whose errcode is not 0
  wrapper::SuperValue unknown = json(call("POST", svc.Base() + "/sys/cmd", R"({"id":"u1","type":"no.such.type"})").Body);
  EXPECT_EQ(unknown.AsInt64("code", 9), -1);
  EXPECT_NE(unknown.AsInt64("errcode", 0), 0);
}

// ":0" lets the kernel choose the control API's port; the log says which it took.
TEST(Qrv2DirService, PortZeroSaysWhichPortItTook) {
  testsupport::TempDir dir;
  const std::string log = dir.str() + "/service.log";
  const char* argv[] = {QRV2DIR_BIN, "-cmd-addr=:0", nullptr};
  posix_spawn_file_actions_t fa;
  ::posix_spawn_file_actions_init(&fa);
  ::posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, QRV2DIR_BIN, &fa, nullptr, const_cast<char**>(argv), environ), 0);
  ::posix_spawn_file_actions_destroy(&fa);
  std::string text, bound;
  for (const auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(5));
       bound.empty() && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(log);
    text.assign(std::istreambuf_iterator<char>(in), {});
    const size_t at = text.find("监听于:127.0.0.1:");
    if (at != std::string::npos) {
      const size_t from = at + std::string("监听于:").size();
      const size_t to = text.find_first_not_of("0123456789.:", from);
      if (to != std::string::npos) bound = text.substr(from, to - from);
    }
  }
  EXPECT_NE(bound, "") << text;
  EXPECT_NE(bound, "127.0.0.1:0");
  if (!bound.empty()) {
    EXPECT_EQ(call("GET", "http://" + bound + "/plug/statuslist?type=99&json=1").Status, 200);
  }
  ::kill(pid, SIGKILL);
  int st = 0;
  ::waitpid(pid, &st, 0);
}

}  // namespace

namespace {

// What a connection got until the peer ended it or `limit` passed: the first
// line of the reply ("" for none), whether it was closed and when.
struct Ending {
  std::string line;
  bool closed = false;
  double secs = 0;
  std::string all;  // every byte received
};

Ending Await(int fd, std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point limit) {
  Ending e;
  std::string got;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    timeval tv{time_t(left.count() / 1000), suseconds_t(left.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char b[512];
    const ssize_t n = ::recv(fd, b, sizeof b, 0);
    if (n > 0) {
      got.append(b, size_t(n));
      continue;
    }
    if (n == 0 || errno == ECONNRESET) e.closed = true;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    break;
  }
  e.secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  e.line = got.substr(0, got.find("\r\n"));
  e.all = std::move(got);
  return e;
}

int SendAll(int fd, const std::string& b) { return int(::send(fd, b.data(), b.size(), MSG_NOSIGNAL)); }

// The first line of the reply to a whole request; secs is the wait on an
// idle machine, scaled for load.
std::string Ask(int port, const std::string& req, int secs = 5) {
  int fd = testsupport::DialLoopback(port);
  if (fd < 0) return "<no connection>";
  SendAll(fd, req);
  const auto now = std::chrono::steady_clock::now();
  Ending e = Await(fd, now, now + testsupport::WaitCeiling(std::chrono::seconds(secs)));
  ::close(fd);
  return e.line;
}

std::string WaitListening(const Service& svc, const std::string& id) {
  const auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(5));
  std::string page;
  while (std::chrono::steady_clock::now() < end) {
    page = svc.Page("/plug/" + id + "/status?type=99&json=1");
    if (page.find("\"listen\":\"127.0.0.1:") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return page;
}

std::string Field(const std::string& page, const std::string& key) {
  const std::string k = "\"" + key + "\":\"";
  const auto at = page.find(k);
  if (at == std::string::npos) return "";
  return page.substr(at + k.size(), page.find('"', at + k.size()) - at - k.size());
}

}  // namespace

// Every listener of the service against every state a connection can stop
// in: each ends by its deadline with its protocol's refusal line (or a plain
// close where there is none), counts on the status page and is logged; at
// the HTTP cap requests still unserved (a body that stopped) make room, so a
// client with the credential is served while they stall. A SOURCE on the VRS
// caster was never closed, a stalled body held a slot until 10 s and ended
// without 408, a handshake with a body and a garbage head got no reply.
// Upgraded websockets that stay silent were never closed and held the cap
// as busy requests (every request then got 503); a silent upload or client
// of the NTRIP caster was held for ever; any method with the credential was
// served as a GET (a BREW to /sys/cmd applied its item).
TEST(Qrv2DirService, EveryConnectionStateOfEveryListenerEnds) {
  const int gp = testsupport::FreeLoopbackPort(), vp = testsupport::FreeLoopbackPort(),
            tp = testsupport::FreeLoopbackPort();
  testsupport::TempDir files;
  std::ofstream(files.str() + "/small.txt") << "small\n";
  const std::string items =
      R"([{"id":"plgctrl","type":"net.http.plgctrl","conf":{"auth-token":"tok-r7","max-connections":24}},)"
      R"({"id":"files","type":"net.http.filesvr","conf":{"pattern":"/files/","path":")" + files.str() + R"("}},)"
      R"({"id":"ws","type":"net.ws.serv","conf":{"wsurl":"/ws/topics","idle-secs":3}},)"
      R"({"id":"c1","type":"gnss.caster","conf":{"addr":"127.0.0.1:)" + std::to_string(gp) + R"(","idle-secs":3}},)"
      R"({"id":"v1","type":"vrs.caster","conf":{"addr":"127.0.0.1:)" + std::to_string(vp) + R"("}},)"
      R"({"id":"t1","type":"net.tcpsvr","conf":{"addr":"127.0.0.1:)" + std::to_string(tp) + R"(","timeout-secs":2}}])";
  Service svc(items);
  ASSERT_TRUE(svc.Up()) << svc.Log();
  ASSERT_NE(WaitListening(svc, "v1"), "");
  const int hp = svc.Port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(hp) + "\r\n";
  const std::string ws = "GET /ws/topics HTTP/1.1\r\n" + host +
                         "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://127.0.0.1:" +
                         std::to_string(hp) + "\r\n";
  struct Row {
    const char* listener;
    const char* state;
    int port;
    std::string bytes;
    std::string reply;  // the refusal line, "" for a plain close
    int deadline;       // seconds
    std::string also = "";  // bytes the reply holds besides (a header, a close frame)
  };
  const std::string garbage("\x01\x02garbage\x7f\r\n\r\n", 14);
  const std::string cred = "Authorization: Bearer tok-r7\r\nConnection: close\r\n";
  const std::string brew = R"({"id":"brew1","type":"net.tcpsvr","conf":{"addr":"127.0.0.1:0"}})";
  const std::string closeFrame("\x88\x06\x03\xe9idle", 8);
  const std::vector<Row> rows = {
      // the open connections are near the cap of 24, where a silent one goes after 2 s
      {"http", "nothing sent", hp, "", "", 2},
      {"http", "half a head", hp, "GET /files/small.txt HTTP/1.1\r\n" + host, "HTTP/1.1 408 Request Timeout", 10},
      {"http", "body that stops", hp, "GET /files/small.txt HTTP/1.1\r\n" + host + "Content-Length: 100\r\n\r\nabc",
       "HTTP/1.1 408 Request Timeout", 10},
      {"http", "handshake with a body", hp, ws + "Content-Length: 5\r\n\r\nhello", "HTTP/1.1 400 Bad Request", 1},
      {"http", "handshake with a body that stops", hp, ws + "Content-Length: 50\r\n\r\nhe", "HTTP/1.1 400 Bad Request", 1},
      {"http", "garbage head", hp, garbage, "HTTP/1.1 400 Bad Request", 1},
      {"http", "coding not served", hp, "POST /sys/cmd HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip, chunked\r\n\r\n",
       "HTTP/1.1 501 Not Implemented", 1},
      // methods: one no route serves (case-sensitive), one a route does not
      {"http", "unknown method", hp, "BREW /files/small.txt HTTP/1.1\r\n" + host + cred + "\r\n",
       "HTTP/1.1 501 Not Implemented", 1},
      {"http", "unknown method with an item body", hp,
       "BREW /sys/cmd HTTP/1.1\r\n" + host + cred + "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(brew.size()) + "\r\n\r\n" + brew,
       "HTTP/1.1 501 Not Implemented", 1},
      {"http", "lowercase get", hp, "get /files/small.txt HTTP/1.1\r\n" + host + cred + "\r\n",
       "HTTP/1.1 501 Not Implemented", 1},
      {"http", "PUT on a file route", hp, "PUT /files/small.txt HTTP/1.1\r\n" + host + cred + "\r\n",
       "HTTP/1.1 405 Method Not Allowed", 1, "Allow: GET, HEAD, OPTIONS\r\n"},
      {"http", "GET on /sys/cmd", hp, "GET /sys/cmd HTTP/1.1\r\n" + host + cred + "\r\n",
       "HTTP/1.1 405 Method Not Allowed", 1, "Allow: POST\r\n"},
      // pinged at half its idle time (3 s), then a close frame (1001, going away)
      {"websocket", "upgraded then silent", hp, ws + "\r\n", "HTTP/1.1 101 Switching Protocols", 4, closeFrame},
      {"gnss.caster", "nothing sent", gp, "", "", 10},
      {"gnss.caster", "half a head", gp, "GET /M HTTP/1.0\r\n", "HTTP/1.1 408 Request Timeout", 10},
      {"gnss.caster", "garbage head", gp, garbage, "HTTP/1.1 400 Bad Request", 1},
      {"gnss.caster", "POST", gp, "POST /M HTTP/1.1\r\nHost: a\r\nNtrip-Version: Ntrip/2.0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented", 1},
      {"gnss.caster", "PUT", gp, "PUT /M HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 501 Not Implemented", 1},
      // no data for the idle time (3 s): an upload, a client of a mount without one
      {"gnss.caster", "silent upload", gp, "SOURCE x /M\r\nSource-Agent: NTRIP t\r\n\r\n", "ICY 200 OK", 4},
      {"gnss.caster", "silent client", gp, "GET /Q HTTP/1.0\r\nUser-Agent: NTRIP t\r\n\r\n", "ICY 200 OK", 4},
      {"vrs.caster", "nothing sent", vp, "", "", 10},
      {"vrs.caster", "half a head", vp, "GET /M HTTP/1.0\r\n", "HTTP/1.1 408 Request Timeout", 10},
      {"vrs.caster", "garbage head", vp, garbage, "HTTP/1.1 400 Bad Request", 1},
      {"vrs.caster", "POST", vp, "POST /M HTTP/1.1\r\nHost: a\r\nNtrip-Version: Ntrip/2.0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented", 1},
      {"vrs.caster", "SOURCE with a password", vp, "SOURCE x /M\r\nSource-Agent: NTRIP t\r\n\r\n",
       "HTTP/1.1 501 Not Implemented", 1},
      {"vrs.caster", "SOURCE without a password", vp, "SOURCE /M\r\n\r\n", "HTTP/1.1 501 Not Implemented", 1},
      {"net.tcpsvr", "nothing sent", tp, "", "", 4},
  };
  const auto start = std::chrono::steady_clock::now();
  std::vector<int> fds;
  for (const auto& r : rows) {
    int fd = testsupport::DialLoopback(r.port);
    ASSERT_GE(fd, 0) << r.listener << " " << r.state;
    if (!r.bytes.empty()) ASSERT_EQ(SendAll(fd, r.bytes), int(r.bytes.size())) << r.listener << " " << r.state;
    fds.push_back(fd);
  }
  // once the rows answered at once are gone (closed by the service, seen
  // without reading their replies): silent connections that bring the HTTP
  // listener near its cap (19 of 24, with the 3 rows that stay), where a
  // silent one waits 2 s instead of the 120 s read time-out (with rows still
  // there they could take it to its cap, which changes how rows end)
  const auto gone = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(1));
  for (size_t i = 0; i < rows.size(); ++i) {
    pollfd p{fds[i], POLLRDHUP, 0};
    while (rows[i].deadline == 1 && std::chrono::steady_clock::now() < gone && ::poll(&p, 1, 20) <= 0) {
    }
  }
  std::vector<int> fillers;
  for (int i = 0; i < 16; ++i) fillers.push_back(testsupport::DialLoopback(hp));
  // one thread per row: each waits for its own end while the others stall;
  // the room above the deadline is for a busy machine
  const auto room = testsupport::WaitCeiling(std::chrono::seconds(1));
  std::vector<Ending> ends(rows.size());
  {
    std::vector<std::thread> waits;
    for (size_t i = 0; i < rows.size(); ++i)
      waits.emplace_back([&, i] { ends[i] = Await(fds[i], start, start + std::chrono::seconds(rows[i].deadline + 2) + room); });
    for (auto& t : waits) t.join();
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    SCOPED_TRACE(std::string(r.listener) + " / " + r.state);
    EXPECT_EQ(ends[i].line, r.reply);
    EXPECT_TRUE(ends[i].closed);
    if (!r.also.empty()) EXPECT_NE(ends[i].all.find(r.also), std::string::npos) << ends[i].all;
    EXPECT_LE(ends[i].secs, r.deadline + std::chrono::duration<double>(room).count());
    ::close(fds[i]);
  }
  for (int fd : fillers) ::close(fd);
  // counted on the status pages, and logged
  const std::string ctl = svc.Page("/plug/statuslist?type=99&json=1");
  EXPECT_NE(ctl.find("timed-out-408:2,"), std::string::npos) << ctl;
  for (const char* id : {"c1", "v1"}) {
    const std::string refused = Field(svc.Page(std::string("/plug/") + id + "/status?type=99&json=1"), "refused");
    EXPECT_NE(refused.find("bad-head:1,"), std::string::npos) << id << ": " << refused;
    EXPECT_NE(refused.find("head-timeout:2,"), std::string::npos) << id << ": " << refused;
  }
  EXPECT_NE(Field(svc.Page("/plug/v1/status?type=99&json=1"), "refused").find("method:3,"), std::string::npos);
  EXPECT_EQ(Field(svc.Page("/plug/c1/status?type=99&json=1"), "idle-closed"), "uploads:1, clients:1");
  // the websocket page is a table whose record is quoted in its script
  const std::string wsPage = svc.Page("/plug/ws/status?type=99");
  EXPECT_NE(wsPage.find("closed-idle\\u0022:1,"), std::string::npos) << wsPage;
  EXPECT_NE(call("GET", svc.Base() + "/plug/status?type=99&json=1&id=brew1").Status, 200) << "BREW applied its item";
  const std::string log = svc.Log();
  for (const char* said : {"http: 408 to a request body that did not arrive in time",
                           "http: 400 to a websocket handshake with a body", "method not served on this port",
                           "request head not complete in time", "request head refused"})
    EXPECT_NE(log.find(said), std::string::npos) << said;

  // At the cap of 24, 60 bodies that stop: each newcomer makes room by cutting
  // the oldest, so the client with the credential is served, as are reads.
  std::vector<int> stalled;
  for (int i = 0; i < 60; ++i) {
    int fd = testsupport::DialLoopback(hp);
    ASSERT_GE(fd, 0);
    SendAll(fd, "GET /files/small.txt HTTP/1.1\r\n" + host + "Content-Length: 100\r\n\r\nabc");
    stalled.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string auth = "Authorization: Bearer tok-r7\r\nConnection: close\r\n\r\n";
  int served = 0;
  for (int i = 0; i < 6; ++i) served += Ask(hp, "GET /files/small.txt HTTP/1.1\r\n" + host + auth) == "HTTP/1.1 200 OK";
  EXPECT_EQ(served, 6);
  EXPECT_EQ(Ask(hp, "GET /plug/statuslist?type=99&json=1 HTTP/1.1\r\n" + host + auth), "HTTP/1.1 200 OK");
  // each stalled one ends with a refusal line: 503 when cut, 408 at its deadline
  std::map<std::string, int> got;
  const auto flood = std::chrono::steady_clock::now();
  for (int fd : stalled) {
    ++got[Await(fd, flood, flood + std::chrono::seconds(12) + room).line];
    ::close(fd);
  }
  EXPECT_EQ(got["HTTP/1.1 503 Service Unavailable"] + got["HTTP/1.1 408 Request Timeout"], 60)
      << got.size() << " kinds, first: " << got.begin()->first;
  EXPECT_GE(got["HTTP/1.1 503 Service Unavailable"], 30);

  // 40 websockets upgraded then silent, above the cap of 24: they are not
  // requests the cap holds, so the client with the credential is served while
  // they stay, and each is closed at its idle time with a close frame.
  // (one handshake after the other: handshakes in progress are requests)
  const auto upgrade = std::chrono::steady_clock::now();
  std::vector<int> socks;
  std::vector<std::string> heads;
  for (int i = 0; i < 40; ++i) {
    int fd = testsupport::DialLoopback(hp);
    ASSERT_GE(fd, 0);
    SendAll(fd, ws + "\r\n");
    socks.push_back(fd);
    std::string head;
    timeval tv{time_t(2 * testsupport::kWaitCeilingScale), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char b[512];
    for (ssize_t n; head.find("\r\n\r\n") == std::string::npos && (n = ::recv(fd, b, sizeof b, 0)) > 0;)
      head.append(b, size_t(n));
    heads.push_back(head);
  }
  // open beyond the cap while the requests below are served
  const std::string conns = Field(svc.Page("/plug/statuslist?type=99&json=1"), "http-conns");
  const size_t at = conns.find("websockets:");
  EXPECT_GT(at == std::string::npos ? 0 : std::atoi(conns.c_str() + at + 11), 24) << conns;
  served = 0;
  for (int i = 0; i < 6; ++i) served += Ask(hp, "GET /files/small.txt HTTP/1.1\r\n" + host + auth) == "HTTP/1.1 200 OK";
  EXPECT_EQ(served, 6);
  EXPECT_EQ(Ask(hp, "GET /plug/statuslist?type=99&json=1 HTTP/1.1\r\n" + host + auth), "HTTP/1.1 200 OK");
  int closedIdle = 0;
  for (size_t i = 0; i < socks.size(); ++i) {
    const Ending e = Await(socks[i], upgrade, upgrade + std::chrono::seconds(6) + room);
    closedIdle += heads[i].rfind("HTTP/1.1 101 Switching Protocols\r\n", 0) == 0 && e.closed &&
                  e.secs <= 4 + std::chrono::duration<double>(room).count() &&
                  (heads[i] + e.all).find(closeFrame) != std::string::npos;
    ::close(socks[i]);
  }
  EXPECT_EQ(closedIdle, 40);
}

// Under a low descriptor limit (RLIMIT_NOFILE of the child, as `ulimit -n`),
// uploads the VRS caster does not take are refused and closed at once, so
// they cannot use up the descriptors (they were held for ever); silent
// connections that do use them up make each listener (the VRS caster,
// net.tcpsvr, the control API) say "out of descriptors" once and wait, not
// listen again in a loop (the VRS caster's start line ~800 times a second),
// and each serves again once descriptors are free. Every listener holds its
// cap within the limit, so clients served by a caster (which no cap holds)
// use the descriptors up while each listener is dialed.
TEST(Qrv2DirService, ListenersOutOfDescriptorsSaySoOnceAndRecover) {
  // UndefinedBehaviorSanitizer's vptr check probes the vtable's memory through
  // a pipe of its own: out of descriptors the probe fails, and the first check
  // its cache misses (asio's eof category on a read) stops the child with
  // "object has invalid vptr" on memory that is readable. The plain tree holds it.
  if (TEST_UNDER_ASAN) GTEST_SKIP() << "the vptr check cannot run in a process out of descriptors";
  const int vp = testsupport::FreeLoopbackPort(), tp = testsupport::FreeLoopbackPort(),
            gp = testsupport::FreeLoopbackPort();
  Service svc(R"([{"id":"v1","type":"vrs.caster","conf":{"addr":"127.0.0.1:)" + std::to_string(vp) +
                  R"("}},{"id":"t1","type":"net.tcpsvr","conf":{"addr":"127.0.0.1:)" + std::to_string(tp) +
                  R"("}},{"id":"g1","type":"gnss.caster","conf":{"addr":"127.0.0.1:)" + std::to_string(gp) + R"("}}])",
              "127.0.0.1", 160);
  ASSERT_TRUE(svc.Up());
  ASSERT_NE(WaitListening(svc, "v1"), "");
  auto vrsServed = [&] { return Ask(vp, "GET / HTTP/1.0\r\n\r\n").rfind("SOURCETABLE 200 OK", 0) == 0; };
  // listening is not yet serving on a loaded machine: its first table, within a ceiling
  bool first = false;
  for (const auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(20));
       !first && std::chrono::steady_clock::now() < end;)
    if (!(first = vrsServed())) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(first);
  // 300 uploads, in waves within the caster's share of the limit, each
  // refused with its reply before the next wave
  for (int wave = 0; wave < 15; ++wave) {
    std::vector<int> src;
    for (int i = 0; i < 20; ++i) {
      int fd = testsupport::DialLoopback(vp);
      if (fd < 0) break;
      SendAll(fd, "SOURCE x /M\r\nSource-Agent: NTRIP t\r\n\r\n");
      src.push_back(fd);
    }
    int refused = 0;
    const auto now = std::chrono::steady_clock::now();
    for (int fd : src) {
      refused += Await(fd, now, now + testsupport::WaitCeiling(std::chrono::seconds(5))).line ==
                 "HTTP/1.1 501 Not Implemented";
      ::close(fd);
    }
    EXPECT_EQ(refused, 20) << "wave " << wave;
  }
  EXPECT_TRUE(vrsServed());
  struct Row {
    const char* listener;
    int port;
    std::function<bool()> served;
    std::string said;  // the line said once
  };
  const std::vector<Row> rows = {
      {"vrs.caster", vp, vrsServed, "listener 127.0.0.1:" + std::to_string(vp) + ": out of descriptors"},
      {"net.tcpsvr", tp,
       [&] {
         // accepted: the server counts it online
         int fd = testsupport::DialLoopback(tp);
         if (fd < 0) return false;
         bool online = false;
         for (int i = 0; i < 20 * testsupport::kWaitCeilingScale && !online; ++i) {
           online = svc.Page("/plug/t1/status?type=99&json=1").find("\"online\":1,") != std::string::npos;
           if (!online) std::this_thread::sleep_for(std::chrono::milliseconds(100));
         }
         ::close(fd);
         return online;
       },
       "listener 127.0.0.1:" + std::to_string(tp) + ": out of descriptors"},
      {"control API", svc.Port(),
       [&] {
         return Ask(svc.Port(), "GET /plug/statuslist?type=99&json=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n") ==
                "HTTP/1.1 200 OK";
       },
       "http: 127.0.0.1:" + std::to_string(svc.Port()) + ": out of descriptors"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.listener);
    // silent connections beyond the limit: the rest wait in the kernel's queue
    std::vector<int> silent;
    for (int i = 0; i < 220; ++i) {
      int fd = testsupport::DialLoopback(gp);
      if (fd < 0) continue;
      SendAll(fd, "GET /Q HTTP/1.0\r\nUser-Agent: NTRIP t\r\n\r\n");
      silent.push_back(fd);
    }
    // once the caster has taken all it can
    const auto full = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(10));
    while (svc.OpenDescriptors() < 160 - 4 && std::chrono::steady_clock::now() < full)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // and then out of descriptors for certain: no number above the standard
    // streams is free. A limit a few below the open count left numbers free:
    // the caster frees and retakes its own while its queue drains, and a
    // listener at its cap evicts its oldest for a newcomer, whose number the
    // next accept takes, so it never met the limit (CI and a loaded rehearsal
    // saw it so)
    ASSERT_TRUE(svc.SetSoftFdLimit(3));
    // dial the listener until it has met the limit
    const auto met = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(3));
    for (int dialed = 0; svc.Log().find(r.said) == std::string::npos && std::chrono::steady_clock::now() < met;) {
      for (int i = 0; i < 20 && dialed < 400; ++i, ++dialed) {
        int fd = testsupport::DialLoopback(r.port);
        if (fd >= 0) silent.push_back(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(svc.SetSoftFdLimit(160));
    for (int fd : silent) ::close(fd);
    // the caster accepts what its queue still holds, each closed at once:
    // the spell is over when that is done, not when a time has passed
    const auto drained = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(10));
    while (svc.OpenDescriptors() > 160 - 24 && std::chrono::steady_clock::now() < drained)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // over a second after the last refusal the spell is over
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(15));
    bool back = false;
    while (!back && std::chrono::steady_clock::now() < until) {
      back = r.served();
      if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(back);
    const std::string log = svc.Log();
    int n = 0;
    for (auto at = log.find(r.said); at != std::string::npos; at = log.find(r.said, at + 1)) ++n;
    EXPECT_EQ(n, 1) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  }
  const std::string log = svc.Log();
  int starts = 0;
  for (auto at = log.find("启动成功"); at != std::string::npos; at = log.find("启动成功", at + 1)) ++starts;
  EXPECT_EQ(starts, 3) << "each listener says once that it listens";
}

// sys.raw.file fed by net.tcpclt.raw (the README's recording items) writes
// what its cache holds within a second of the stream pausing: the tail of a
// paused stream stayed in memory until SIGTERM and was lost on a crash.
TEST(Qrv2DirService, RecordingWritesTheTailOfAPausedStream) {
  int port = 0;
  int ls = ListenLoopback(port);
  ASSERT_GE(ls, 0);
  testsupport::TempDir out;
  Service svc(R"([{"id":"rec","type":"sys.raw.file","conf":{"filename":")" + out.str() +
              R"(/raw_$yyyy$$mm$$dd$.bin","timeflag":1}},)"
              R"({"id":"in","type":"net.tcpclt.raw","conf":{"remoteaddr":"127.0.0.1:)" +
              std::to_string(port) + R"(","output":"rec"}}])");
  ASSERT_TRUE(svc.Up());
  timeval tv{time_t(5 * testsupport::kWaitCeilingScale), 0};
  ::setsockopt(ls, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const int peer = ::accept(ls, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  // less than the 4096-byte cache, then the stream pauses with the peer still there
  std::string data(1817, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + 3);
  ASSERT_EQ(SendAll(peer, data), int(data.size()));
  auto written = [&] {
    std::string all;
    for (const auto& e : fs::directory_iterator(out.str())) {
      std::ifstream f(e.path(), std::ios::binary);
      all += std::string(std::istreambuf_iterator<char>(f), {});
    }
    return all;
  };
  const auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(4));
  while (written().size() < data.size() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string got = written();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "the file holds other bytes than the stream sent";
  ::close(peer);
  ::close(ls);
}

namespace {

// The head of the reply to a websocket handshake sent on fd (its status line
// first), read within the time.
std::string HandshakeReply(int fd, const std::string& handshake, int secs) {
  SendAll(fd, handshake);
  timeval tv{time_t(secs), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string head;
  char b[1];
  // byte by byte: what follows the head (frames) stays on the socket
  while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, b, 1, 0) == 1) head += b[0];
  return head;
}

// A client frame (masked with a zero key, so the payload goes as it is).
std::string ClientFrame(int opcode, bool fin, size_t len) {
  std::string f;
  f += char((fin ? 0x80 : 0) | opcode);
  if (len < 126) {
    f += char(0x80 | len);
  } else if (len < 65536) {
    f += char(0x80 | 126);
    f += char(len >> 8);
    f += char(len & 0xff);
  } else {
    f += char(0x80 | 127);
    for (int i = 7; i >= 0; --i) f += char((uint64_t(len) >> (8 * i)) & 0xff);
  }
  f += std::string(4, '\0');
  return f + std::string(len, 'f');
}

// Connections waiting in the kernel's queue of the loopback listener on
// port (its rx_queue in /proc/net/tcp), -1 when it is not found.
int AcceptQueue(int port) {
  std::ifstream f("/proc/net/tcp");
  std::string line;
  char want[16];
  std::snprintf(want, sizeof want, ":%04X", unsigned(port));
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string sl, local, remote, st, queues;
    in >> sl >> local >> remote >> st >> queues;
    if (st != "0A" || local.size() < 5 || local.compare(local.size() - 5, 5, want) != 0) continue;
    return int(std::strtol(queues.c_str() + queues.find(':') + 1, nullptr, 16));
  }
  return -1;
}

std::string WsHandshake(int port) {
  return "GET /ws/topics HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://127.0.0.1:" +
         std::to_string(port) + "\r\n\r\n";
}

}  // namespace

// Under `ulimit -n 1024`, connections without a credential held as their
// kind allows (upgraded websockets, silent clients of net.tcpsvr) stop at
// their listener's cap, which the process cuts to its part of the limit and
// says so: the credential's requests are answered meanwhile. 200 websockets
// took every descriptor but 10 (5 each, outside the HTTP cap), 1,100
// clients of net.tcpsvr took all of them and not one request with the
// credential was answered; 1,100 silent callers of a caster (up to 4,096
// were held) and 1,100 HTTP heads that never end (refused ones lingered up
// to 1,024 for their reply) took all but 2 or 4.
TEST(Qrv2DirService, ConnectionsWithoutACredentialStayWithinTheirCaps) {
  if (TEST_UNDER_ASAN) GTEST_SKIP() << "the vptr check cannot run in a process near its descriptor limit";
  const int tp = testsupport::FreeLoopbackPort(), gp = testsupport::FreeLoopbackPort();
  const std::string items =
      R"([{"id":"plgctrl","type":"net.http.plgctrl","conf":{"auth-token":"tok-fd"}},)"
      R"({"id":"ws","type":"net.ws.serv","conf":{"wsurl":"/ws/topics"}},)"
      R"({"id":"g1","type":"gnss.caster","conf":{"addr":"127.0.0.1:)" + std::to_string(gp) + R"("}},)"
      R"({"id":"t1","type":"net.tcpsvr","conf":{"addr":"127.0.0.1:)" + std::to_string(tp) + R"("}}])";
  Service svc(items, "127.0.0.1", 1024);
  ASSERT_TRUE(svc.Up()) << svc.Log();
  ASSERT_NE(WaitListening(svc, "t1"), "");
  ASSERT_NE(WaitListening(svc, "g1"), "");
  const int hp = svc.Port();
  const std::string credentialed = "GET /plug/statuslist?type=99&json=1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                   std::to_string(hp) + "\r\nAuthorization: Bearer tok-fd\r\nConnection: close\r\n\r\n";
  auto answered = [&] {
    int n = 0;
    for (int i = 0; i < 6; ++i) n += Ask(hp, credentialed, 10) == "HTTP/1.1 200 OK";
    return n;
  };
  // 200 websockets, one handshake after the other
  std::vector<int> socks;
  std::map<std::string, int> lines;
  for (int i = 0; i < 200; ++i) {
    int fd = testsupport::DialLoopback(hp);
    if (fd < 0) break;
    socks.push_back(fd);
    const std::string head = HandshakeReply(fd, WsHandshake(hp), 10 * testsupport::kWaitCeilingScale);
    ++lines[head.substr(0, head.find("\r\n"))];
  }
  EXPECT_EQ(socks.size(), 200u);
  EXPECT_GT(lines["HTTP/1.1 101 Switching Protocols"], 0);
  EXPECT_GT(lines["HTTP/1.1 503 Service Unavailable"], 0);
  EXPECT_EQ(lines["HTTP/1.1 101 Switching Protocols"] + lines["HTTP/1.1 503 Service Unavailable"], 200)
      << lines.size() << " kinds, first: " << lines.begin()->first;
  EXPECT_EQ(answered(), 6);
  const std::string page = svc.Page("/plug/statuslist?type=99&json=1");
  EXPECT_NE(page.find("websockets-refused-503:" + std::to_string(lines["HTTP/1.1 503 Service Unavailable"])),
            std::string::npos)
      << page;
  EXPECT_LT(svc.OpenDescriptors(), 1024 - 64);
  for (int fd : socks) ::close(fd);
  const auto gone = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(10));
  while (svc.OpenDescriptors() > 100 && std::chrono::steady_clock::now() < gone)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_LE(svc.OpenDescriptors(), 100) << "websockets closed by their peers free their descriptors";

  // then, one kind after the other, 1,100 connections held as their kind
  // allows: clients of net.tcpsvr that never send, callers of the caster
  // that send nothing, HTTP heads that never end
  struct Flood {
    const char* kind;
    int port;
    std::string bytes;
  };
  const std::vector<Flood> floods = {
      {"net.tcpsvr silent", tp, ""},
      {"gnss.caster silent", gp, ""},
      {"http half head", hp, "GET /plug/statuslist HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
  };
  for (const auto& f : floods) {
    SCOPED_TRACE(f.kind);
    std::vector<int> held;
    for (int i = 0; i < 1100; ++i) {
      int fd = testsupport::DialLoopback(f.port);
      if (fd < 0) continue;
      if (!f.bytes.empty()) SendAll(fd, f.bytes);
      held.push_back(fd);
    }
    EXPECT_EQ(held.size(), 1100u);
    // once the listener has taken what it takes: the queue empties, or the
    // descriptors are all used
    const auto taken = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(10));
    while (AcceptQueue(f.port) != 0 && svc.OpenDescriptors() < 1024 - 8 && std::chrono::steady_clock::now() < taken)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // (first: the caster closes its silent callers 10 s after they came)
    EXPECT_LT(svc.OpenDescriptors(), 1024 - 64);
    EXPECT_EQ(answered(), 6);
    if (f.port == tp) {
      const std::string t1 = svc.Page("/plug/t1/status?type=99&json=1");
      const auto capAt = t1.find("\"online-cap\":");
      ASSERT_NE(capAt, std::string::npos) << t1;
      const int cap = std::atoi(t1.c_str() + capAt + 13);
      EXPECT_GT(cap, 0);
      EXPECT_LT(cap, 1024 / 2);
    }
    for (int fd : held) ::close(fd);
    const auto freed = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(10));
    while (svc.OpenDescriptors() > 100 && std::chrono::steady_clock::now() < freed)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // the log says the limit and the cut
  EXPECT_NE(svc.Log().find("descriptor limit 1024"), std::string::npos);
}

// Messages that are never whole hold at most a bound in all: 20 websockets
// each sending 15 MB of fragments without the last took the service from
// 91 MB to 677 MB and kept it; beyond the bound a growing one is closed
// with 1009 (too big), and the credential's requests are answered.
TEST(Qrv2DirService, WebsocketMessagesInProgressHoldABoundInAll) {
  const std::string items = R"([{"id":"plgctrl","type":"net.http.plgctrl","conf":{"auth-token":"tok-fr"}},)"
                            R"({"id":"ws","type":"net.ws.serv","conf":{"wsurl":"/ws/topics"}}])";
  Service svc(items);
  ASSERT_TRUE(svc.Up()) << svc.Log();
  const int hp = svc.Port();
  const int64_t before = svc.StatusFigure("VmHWM");
  std::vector<int> socks;
  for (int i = 0; i < 20; ++i) {
    int fd = testsupport::DialLoopback(hp);
    ASSERT_GE(fd, 0);
    socks.push_back(fd);
    ASSERT_EQ(HandshakeReply(fd, WsHandshake(hp), 10 * testsupport::kWaitCeilingScale)
                  .rfind("HTTP/1.1 101 Switching Protocols\r\n", 0),
              0u);
  }
  // each: 15 frames of 1 MB, none the last of its message
  std::vector<std::thread> senders;
  std::vector<int> sentAll(socks.size(), 0);
  for (size_t i = 0; i < socks.size(); ++i)
    senders.emplace_back([&, i] {
      timeval tv{time_t(20 * testsupport::kWaitCeilingScale), 0};
      ::setsockopt(socks[i], SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      const std::string first = ClientFrame(2, false, 1 << 20), more = ClientFrame(0, false, 1 << 20);
      bool ok = true;
      for (int k = 0; k < 15 && ok; ++k) {
        const std::string& f = k == 0 ? first : more;
        for (size_t off = 0; ok && off < f.size();) {
          const ssize_t n = ::send(socks[i], f.data() + off, f.size() - off, MSG_NOSIGNAL);
          ok = n > 0;
          if (ok) off += size_t(n);
        }
      }
      sentAll[i] = ok;
    });
  for (auto& t : senders) t.join();
  // the ones dropped end with a close frame 1009; read what each got
  // counted on the plug-in's page (the table's record is quoted in its script)
  const auto counted = [&] {
    const std::string page = svc.Page("/plug/ws/status?type=99");
    const auto at = page.find("closed-over-bound\\u0022:");
    return at == std::string::npos ? -1 : std::atoi(page.c_str() + at + 24);
  };
  const auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(10));
  while (counted() < 10 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int64_t peak = svc.StatusFigure("VmHWM");
  EXPECT_GE(counted(), 10);
  // the bound (64 MB), a buffer's old copy while it doubles, and room
  EXPECT_LT((peak - before) * 1024, 128LL * 1024 * 1024 * testsupport::kMemorySlack)
      << "peak grew from " << before << " kB to " << peak << " kB";
  EXPECT_EQ(Ask(hp, "GET /plug/statuslist?type=99&json=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                    "tok-fr\r\nConnection: close\r\n\r\n"),
            "HTTP/1.1 200 OK");
  for (int fd : socks) ::close(fd);
}
