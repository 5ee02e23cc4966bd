/*
 * Builds the in-process HTTP server and the shell helpers for the process tests. The constructor
 * fills a temporary folder, registers handlers on the process-wide router, binds a port and then
 * serves on a thread of its own; the destructor takes this down in reverse order. The paths are
 * fixed, so two servers at once would share the same routes.
 */
#include "test_services.h"
#include "demo_server_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"

namespace demo {

DemoServer::DemoServer() {
  std::string tmpl = testsupport::TempPattern("http_demo_");
  root_ = ::mkdtemp(tmpl.data());
  std::filesystem::create_directories(root_ + "/sub");
  std::string data;
  // Byte i is the last digit of i, so offset 205 holds '5'. Range tests count on the total of 1000
  // bytes.
  for (int i = 0; i < 1000; ++i) data += char('0' + i % 10);
  std::ofstream(root_ + "/f.bin") << data;
  std::ofstream(root_ + "/small.txt") << "hello\n";
  std::ofstream(root_ + "/a&b.txt") << "amp";
  std::ofstream(root_ + "/sub/x.txt") << "x";
  ::utimbuf t{1700000000, 1700000000};
  ::utime((root_ + "/f.bin").c_str(), &t);

  auto mux = httpserv::CheckDefaultHttpServeMux();
  mux->RegisterHandleFunc("/plug/", [](whttp::ResponseWriter& w, whttp::Request& r) { w.Write("prefix:" + r.URL.Path); });
  mux->RegisterHandleFunc("/plug/status", [](whttp::ResponseWriter& w, whttp::Request& r) {
    prjhttp::HttpRec rec(&w, &r);
    rec.Initial();
    // Decoding comes before QryAsInt so that a JSON body can supply type when the URL has none;
    // with neither, the reply says 0.
    rec.CheckDecodeBody();
    rec.ResponseJSONValues("code", 0, "type", rec.QryAsInt("type", 0));
  });
  mux->RegisterHandleFunc("/boom", [](whttp::ResponseWriter&, whttp::Request&) { throw std::runtime_error("boom"); });
  mux->RegisterHandleFunc("/addr", [](whttp::ResponseWriter& w, whttp::Request& r) { w.Write(prjhttp::GetHttpClientAddr(r)); });
  mux->RegisterHandleFunc("/table", [](whttp::ResponseWriter& w, whttp::Request&) {
    prjhttp::JSON2Table(&w, "", R"([{"a":"</script><script>alert(1)</script>","b":2}])");
  });
  httpserv::StartHandleFileServ("/files/", root_, 0, true);
  httpserv::StartHandleFileServ("/json/", root_, 1, true);

  // Port 0 lets the system pick a free port, which Url reads back through BoundAddr.
  server_.Addr = "127.0.0.1:0";
  server_.ReadTimeout = utils::kSecond * 5;
  server_.WriteTimeout = utils::kSecond * 5;
  // Listening here and not on the thread means that the port is known once the constructor
  // returns, and that a bind failure reaches the caller as an exception.
  if (auto e = server_.Listen("tcp4")) throw std::runtime_error(e.Msg());
  th_ = std::thread([this] { server_.Serve(); });
}

DemoServer::~DemoServer() {
  server_.Close();
  // Serve has returned before the routes and the folder go away.
  if (th_.joinable()) th_.join();
  for (const char* p : {"/plug/", "/plug/status", "/boom", "/addr", "/table", "/files/", "/json/"}) httpserv::UnHandle(p);
  testsupport::RemoveTree(root_);
}

std::string RunCmd(const std::string& cmd, int* rc) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The output was read to its end first, so the command cannot block on a full pipe. A command
  // ended by a signal gives -1.
  int st = ::pclose(p);
  if (rc) *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

bool HaveTool(const char* name) {
  int rc = 0;
  RunCmd(std::string("command -v ") + name + " >/dev/null 2>&1", &rc);
  return rc == 0;
}

}  // namespace demo
