#pragma once
// One control API for the whole test program (the router is process-wide),
// listening on 127.0.0.1 with an ephemeral port, and small plug-in types
// that record how they were reached.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "test_services.h"
#include "utils/Logger.h"

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbase/PlgBase.h"
#include "plg/plgbase/PlgLoader.h"
#include "whttp/HttpClient.h"

namespace plgnettest {

struct Reply {
  int status = 0;
  std::string body;
  whttp::Header hdr;
};

// The control API's base URL ("http://127.0.0.1:port").
std::string Base();
Reply Call(const std::string& method, const std::string& path, const std::string& body = "",
           const std::vector<std::pair<std::string, std::string>>& headers = {});
// Applies items as the HTTP API would, but directly.
plgbase::ApplyResult Apply(const std::string& json);

// What the recording plug-in saw last.
struct Seen {
  std::string handler, plugPath, uriAction;
};
Seen LastSeen();
extern std::atomic<int> gCountingConfs;

// A folder below /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = testsupport::TempPattern("plgnet_test_");
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    testsupport::RemoveTree(path_);
  }
  const std::string& path() const { return path_; }
  void Write(const std::string& rel, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(path_ + "/" + rel).parent_path());
    std::ofstream(path_ + "/" + rel) << text;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream f(path_ + "/" + rel);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

 private:
  std::string path_;
};

// Keeps the records of the process logger while it lives.
class LogCapture {
 public:
  LogCapture() : old_(utils::LogPtr()), lg_(utils::NewSafeLogger(0)) {
    lg_->AddWriter(std::make_shared<Keep>(this));
    utils::SetLog(lg_);
  }
  ~LogCapture() { Stop(); }
  std::vector<std::string> Stop() {
    if (old_) {
      utils::SetLog(old_);
      old_.reset();
      lg_->Close();
    }
    std::lock_guard lk(mu_);
    return msgs_;
  }

 private:
  class Keep : public utils::ILogWriter {
   public:
    explicit Keep(LogCapture* c) : c_(c) {}
    void LogWrite(const utils::LogRecord& r) override {
      std::lock_guard lk(c_->mu_);
      c_->msgs_.push_back(r.Msg);
    }
    void Close() override {}
    LogCapture* c_;
  };
  std::shared_ptr<utils::ILogger> old_;
  std::shared_ptr<utils::SafeLogger> lg_;
  std::mutex mu_;
  std::vector<std::string> msgs_;
};

inline bool anyContains(const std::vector<std::string>& msgs, const std::string& part) {
  for (const auto& m : msgs)
    if (m.find(part) != std::string::npos) return true;
  return false;
}


}  // namespace plgnettest
