#pragma once
// A real HTTP peer on 127.0.0.1 (ephemeral port) with a handler of the test.
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "whttp/Http.h"
#include "sanitizers.h"

namespace testpeer {

class LocalPeer {
 public:
  explicit LocalPeer(whttp::HandlerFunc fn) {
    server_.Addr = "127.0.0.1:0";
    server_.Handler = whttp::MakeHandler([this, fn](whttp::ResponseWriter& w, whttp::Request& r) {
      hits.fetch_add(1);
      fn(w, r);
    });
    server_.ReadTimeout = utils::kSecond * 30;
    server_.WriteTimeout = utils::kSecond * 30;
    if (auto e = server_.Listen("tcp4")) throw std::runtime_error(e.Msg());
    th_ = std::thread([this] { server_.Serve(); });
  }
  ~LocalPeer() {
    server_.Close();
    if (th_.joinable()) th_.join();
  }
  std::string Url(const std::string& path) const { return "http://" + server_.BoundAddr() + path; }
  std::string Addr() const { return server_.BoundAddr(); }
  std::atomic<int> hits{0};

 private:
  whttp::Server server_;
  std::thread th_;
};

// Polls the condition until it holds; the ceiling is only a safety net.
inline bool WaitFor(const std::function<bool()>& cond, std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(limit);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

}  // namespace testpeer
