#pragma once
// Runs ws_peer.py (python3-websockets, Debian's python) as a separate process
// and talks to it line by line; a small HTTP server that serves what a
// topic service registers; helpers shared by the websocket tests (header
// only, so that the tests of the plug-ins use them too).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "MyProj/PrjHttpWs/WsHttp.h"
#include "MyProj/wrapper/SuperValue.h"
#include "line_peer.h"
#include "whttp/Http.h"

namespace wstest {

// Whether /usr/bin/python3 imports websockets.
bool PeerAvailable();

class WsPeer : public testsupport::LinePeer {
 public:
  WsPeer();

  // Whether a line with the prefix arrives within the time (taken out).
  bool Sees(const std::string& prefix, std::chrono::milliseconds timeout) { return Wait(prefix, timeout).has_value(); }
  // "connect" and the connection id; -1 with the failure text in *why.
  int Connect(const std::string& url, const std::string& origin, std::string* why = nullptr);
  // The same at 127.0.0.1:port, whatever host the URL names (the Host sent),
  // with one more header ("Name: value") when not empty.
  int ConnectAt(int port, const std::string& url, const std::string& origin, const std::string& header,
                std::string* why = nullptr);
  // The next message of a client connection (the JSON string decoded).
  std::optional<std::string> Msg(int id, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The next message of a server connection.
  std::optional<std::string> SMsg(int id, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Whether no message of a client (server) connection comes within the window.
  bool NoMsg(int id, std::chrono::milliseconds window) { return !Within("msg " + std::to_string(id) + " ", window); }
  bool NoSMsg(int id, std::chrono::milliseconds window) { return !Within("smsg " + std::to_string(id) + " ", window); }
  int Serve(int port = 0);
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

using testsupport::Eventually;

// ---------------------------------------------------------------- definitions

// ws_peer.py beside this header, found from the including folder upward.
inline std::string PeerScript() {
  namespace fs = std::filesystem;
  for (fs::path p = fs::absolute(TEST_SOURCE_DIR); !p.empty(); p = p.parent_path()) {
    fs::path s = p / "mxo/MyProj/PrjHttpWs/tests/ws_peer.py";
    if (fs::exists(s)) return s.string();
    if (p == p.root_path()) break;
  }
  return "ws_peer.py";
}

inline bool PeerAvailable() {
  static const bool ok = std::system("/usr/bin/python3 -c 'import websockets' >/dev/null 2>&1") == 0;
  return ok;
}

inline WsPeer::WsPeer() : testsupport::LinePeer({"/usr/bin/python3", "-u", PeerScript()}, false) {}

inline int WsPeer::Connect(const std::string& url, const std::string& origin, std::string* why) {
  return ConnectAt(0, url, origin, "", why);
}

inline int WsPeer::ConnectAt(int port, const std::string& url, const std::string& origin, const std::string& header,
                             std::string* why) {
  const std::string o = origin.empty() ? "-" : origin;
  if (port == 0) Cmd("connect " + url + " " + o);
  else Cmd("connectat " + std::to_string(port) + " " + url + " " + o + (header.empty() ? "" : " " + header));
  auto l = Wait("conn", std::chrono::seconds(8));  // "conn ID" or "connfail ID TEXT"
  if (l && l->rfind("conn ", 0) == 0) return std::atoi(l->c_str() + 5);
  if (why) *why = l.value_or("no answer");
  return -1;
}

inline std::optional<std::string> WsPeer::Msg(int id, std::chrono::milliseconds timeout) {
  std::string prefix = "msg " + std::to_string(id) + " ";
  auto l = Wait(prefix, timeout);
  if (!l) return std::nullopt;
  return JsonString(l->substr(prefix.size()));
}

inline std::optional<std::string> WsPeer::SMsg(int id, std::chrono::milliseconds timeout) {
  std::string prefix = "smsg " + std::to_string(id) + " ";
  auto l = Wait(prefix, timeout);
  if (!l) return std::nullopt;
  return JsonString(l->substr(prefix.size()));
}

inline int WsPeer::Serve(int port) {
  Cmd("serve " + std::to_string(port));
  auto l = Wait("port ");
  return l ? std::atoi(l->c_str() + 5) : -1;
}

inline std::string JsonString(const std::string& literal) {
  wrapper::SuperValue v;
  auto parsed = wrapper::NewSVFromBuf("{\"v\":" + literal + "}");
  if (!parsed.ok()) return "<bad literal " + literal + ">";
  return parsed.value->StringByName("v", "");
}

inline wrapper::SuperValue Obj(const std::string& text) {
  auto parsed = wrapper::NewSVFromBuf(text);
  EXPECT_TRUE(parsed.ok() && parsed.value->IsObject()) << text;
  return parsed.ok() ? *parsed.value : wrapper::SuperValue();
}

inline TestHttp::TestHttp(int port) {
  srv_ = std::make_unique<whttp::Server>();
  srv_->Addr = "127.0.0.1:" + std::to_string(port);
  auto routes = routes_;
  srv_->Handler = whttp::MakeHandler([routes](whttp::ResponseWriter& w, whttp::Request& r) {
    whttp::HandlerPtr h;
    {
      std::lock_guard lk(routes->mu);
      auto it = routes->m.find(r.URL.Path);
      if (it != routes->m.end()) h = it->second;
    }
    if (h)
      (*h)(w, r);
    else
      whttp::NotFound(w, r);
  });
  if (auto e = srv_->Listen("tcp4")) throw std::runtime_error(e.Msg());
  std::string bound = srv_->BoundAddr();
  port_ = std::atoi(bound.substr(bound.rfind(':') + 1).c_str());
  th_ = std::thread([this] { (void)srv_->Serve(); });
}

inline TestHttp::~TestHttp() { Stop(); }

inline void TestHttp::Stop() {
  if (!srv_) return;
  srv_->Close();
  if (th_.joinable()) th_.join();
  srv_.reset();
}

inline prjhttpws::WsHttpService::RegisterFunc TestHttp::Reg() {
  auto routes = routes_;
  return [routes](const std::string& path, whttp::HandlerPtr h) {
    std::lock_guard lk(routes->mu);
    routes->m[path] = std::move(h);
    return utils::Error();
  };
}

inline prjhttpws::WsHttpService::UnregisterFunc TestHttp::Unreg() {
  auto routes = routes_;
  return [routes](const std::string& path) {
    std::lock_guard lk(routes->mu);
    routes->m.erase(path);
  };
}

}  // namespace wstest

#define REQUIRE_WS_PEER() REQUIRE_TOOL(::wstest::PeerAvailable(), "python3-websockets")
