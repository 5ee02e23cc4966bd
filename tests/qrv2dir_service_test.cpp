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

}  // namespace
