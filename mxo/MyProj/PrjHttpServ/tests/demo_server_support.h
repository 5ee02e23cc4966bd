#pragma once
// A demo server on 127.0.0.1 (ephemeral port) on the process-wide router:
// /plug/ and /plug/status, a failing handler, a status table page, the
// client address, and a folder of files under /files/ and /json/.
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "httpserv/HttpServeMux.h"

namespace demo {

class DemoServer {
 public:
  DemoServer();
  ~DemoServer();
  std::string Url(const std::string& path) const { return "http://" + server_.BoundAddr() + path; }
  const std::string& Root() const { return root_; }

 private:
  std::string root_;
  httpserv::HttpServer server_;
  std::thread th_;
};

// Output of a command line; exit status in rc.
std::string RunCmd(const std::string& cmd, int* rc = nullptr);
bool HaveTool(const char* name);

}  // namespace demo
