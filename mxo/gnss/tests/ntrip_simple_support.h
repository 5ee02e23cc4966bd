/*
 * Runs a TCP server inside the test process: one thread accepts, each connection gets a serving
 * thread, and streaming adds a second thread that reads. Serving threads store request heads and
 * later client bytes under mu_, where a test polls them through Heads and Received. The answer
 * settings are read without that lock, so a test sets them before its client connects.
 */
#pragma once
// A loopback NTRIP caster for the blocking client tests: it reads each
// request head and then answers in one of a few ways (stream a fixture,
// accept and stay silent, never answer, refuse, answer a scripted reply).
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mnet/NetConn.h"

namespace ntripsimple {

enum class Mode { Stream, Silent, Mute, Script };

class LoopCaster {
 public:
  Mode mode = Mode::Stream;
  std::string script;            // Script: written once after the head, then the connection closes
  std::vector<std::string> data;  // Stream: blocks written 30 ms apart, repeated
  std::string reply = "ICY 200 OK\r\n";

  LoopCaster() {
    auto [l, err] = mnet::ListenTcp("tcp4", "127.0.0.1:0");
    if (err) throw std::runtime_error(err.Msg());
    lis_ = l;
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  // The order matters: closing the listener ends Accept, and joining the acceptor fixes conns_
  // before it is copied. The joins at the end run without mu_, because serving threads take it to
  // store what they read and would otherwise deadlock.
  ~LoopCaster() {
    stop_ = true;
    lis_->Close();
    acceptor_.join();
    std::vector<std::shared_ptr<Conn>> cs;
    {
      std::lock_guard lk(mu_);
      cs = conns_;
    }
    for (auto& c : cs) c->conn->Close();
    for (auto& c : cs) c->th.join();
  }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(lis_->Port()); }
  std::string Heads() {
    std::lock_guard lk(mu_);
    return heads_;
  }
  std::string Received() {
    std::lock_guard lk(mu_);
    return recv_;
  }

 private:
  struct Conn {
    mnet::TcpConnPtr conn;
    std::thread th;
  };
  void AcceptLoop() {
    while (!stop_) {
      auto [accepted, err] = lis_->Accept();
      if (err) return;
      mnet::TcpConnPtr c = accepted;
      auto rec = std::make_shared<Conn>();
      rec->conn = c;
      std::lock_guard lk(mu_);
      conns_.push_back(rec);
      rec->th = std::thread([this, c] { Serve(c); });
    }
  }
  void Serve(const mnet::TcpConnPtr& c) {
    std::string head;
    uint8_t b[512];
    // A head may arrive in pieces, and one read may also carry bytes past the blank line; those go
    // to recv_, not heads_.
    while (head.find("\r\n\r\n") == std::string::npos) {
      auto [n, err] = c->Read(b, sizeof b);
      if (err) return;
      head.append(reinterpret_cast<char*>(b), n);
    }
    size_t end = head.find("\r\n\r\n") + 4;
    {
      std::lock_guard lk(mu_);
      heads_ += head.substr(0, end);
      recv_ += head.substr(end);
    }
    if (mode == Mode::Script) {
      c->Write(mnet::AsView(script));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      c->Close();
      return;
    }
    if (mode != Mode::Mute) c->Write(mnet::AsView(reply));
    if (mode == Mode::Stream) {
      std::thread reader([this, c] { Drain(c); });
      // Writing cycles through data until the connection closes or a write fails; with no data the
      // loop ends after one pause. The Close after it makes the reader's Read fail, so that join
      // returns.
      for (size_t i = 0; !c->Closed(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (data.empty() || c->Write(mnet::AsView(data[i % data.size()])).second) break;
      }
      c->Close();
      reader.join();
      return;
    }
    Drain(c);
  }
  void Drain(const mnet::TcpConnPtr& c) {
    uint8_t b[512];
    for (;;) {
      auto [n, err] = c->Read(b, sizeof b);
      if (err) return;
      std::lock_guard lk(mu_);
      recv_.append(reinterpret_cast<char*>(b), n);
    }
  }

  mnet::TcpListenerPtr lis_;
  std::thread acceptor_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::shared_ptr<Conn>> conns_;
  std::string heads_, recv_;
};

}  // namespace ntripsimple
