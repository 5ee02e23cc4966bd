#pragma once
// Runs ws_peer.py (python3-websockets, Debian's python) as a separate process
// and talks to it line by line; a small HTTP server that serves what a
// topic service registers; helpers shared by the websocket tests.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "MyProj/PrjHttpWs/WsHttp.h"
#include "MyProj/wrapper/SuperValue.h"
#include "whttp/Http.h"

namespace wstest {

// Whether /usr/bin/python3 imports websockets.
bool PeerAvailable();

class WsPeer {
 public:
  WsPeer();
  ~WsPeer();
  WsPeer(const WsPeer&) = delete;
  WsPeer& operator=(const WsPeer&) = delete;

  void Cmd(const std::string& line);
  // The first unread line that starts with prefix (taken out); none after the time-out.
  std::optional<std::string> Wait(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Whether a line with the prefix arrives within the time (taken out).
  bool Sees(const std::string& prefix, std::chrono::milliseconds timeout) { return Wait(prefix, timeout).has_value(); }
  // "connect" and the connection id; -1 with the failure text in *why.
  int Connect(const std::string& url, const std::string& origin, std::string* why = nullptr);
  // The next message of a client connection (the JSON string decoded).
  std::optional<std::string> Msg(int id, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The next message of a server connection.
  std::optional<std::string> SMsg(int id, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  int Serve(int port = 0);

 private:
  void ReadLoop();
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool eof_ = false;
};

// The text of a JSON string literal.
std::string JsonString(const std::string& literal);
// Parses a JSON object; fails the test when it is not one.
wrapper::SuperValue Obj(const std::string& text);

// A loopback HTTP server whose routes are what services register.
class TestHttp {
 public:
  explicit TestHttp(int port = 0);
  ~TestHttp();
  int Port() const { return port_; }
  prjhttpws::WsHttpService::RegisterFunc Reg();
  prjhttpws::WsHttpService::UnregisterFunc Unreg();
  void Stop();

 private:
  struct Routes {
    std::mutex mu;
    std::map<std::string, whttp::HandlerPtr> m;
  };
  std::shared_ptr<Routes> routes_ = std::make_shared<Routes>();
  std::unique_ptr<whttp::Server> srv_;
  std::thread th_;
  int port_ = 0;
};

template <class F>
bool Eventually(F f, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

}  // namespace wstest

#define REQUIRE_WS_PEER() REQUIRE_TOOL(::wstest::PeerAvailable(), "python3-websockets")
