// qrv-2dir started with -cmd-addr as a program: the control API answers, an
// item posted to /sys/cmd makes a file server, and SIGTERM ends it cleanly.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "test_services.h"
#include "whttp/HttpClient.h"

extern char** environ;

namespace {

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
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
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
  fs::remove_all(dir);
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
      {d + "/half.json", "qrv-2dir: -config-file \"" + d + "/half.json\" item \"files\" (type \"net.http.filesvr\") failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // a service that runs on is stopped after 10 s and fails the case
    auto r = testsupport::Run("timeout -s KILL 10 '" QRV2DIR_BIN "' '-config-file=" + c.file + "'");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << "want: " << c.message << "\ngot: " << r.out;
  }
}

}  // namespace
