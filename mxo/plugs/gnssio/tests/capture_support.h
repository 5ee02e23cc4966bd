#pragma once
// "capture://name": an in-memory channel for the wrapper tests. It records
// what it is sent, raises what the test feeds it, and connects on Start.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugs/gnssio/Comm.h"
#include "sanitizers.h"

namespace gnssio_test {

struct CaptureComm : gnssio::I_Comm {
  std::string name;
  gnssio::CommListeners listeners;
  std::mutex mu;
  std::vector<utils::Bytes> sent;
  int starts = 0, stops = 0;

  void AddListener(gnssio::I_CommListener* l) override { listeners.Add(l); }
  void RemoveListener(gnssio::I_CommListener* l) override { listeners.Remove(l); }
  int Send(utils::ByteSpan buf, int n) override;
  void Start() override;
  void Stop() override;
  void Feed(const utils::Bytes& b) { listeners.RaiseReceive(*this, utils::ByteSpan(b), int(b.size())); }
  void Feed(const std::string& s) { Feed(utils::Bytes(s.begin(), s.end())); }
  std::vector<utils::Bytes> Sent();
};

// every received block and the connection events of the channels it listens to
struct BlockRecorder : gnssio::I_CommListener {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> blocks;
  int connects = 0, disconnects = 0;
  void OnConnect(gnssio::I_Comm&) override {
    std::lock_guard lk(mu);
    ++connects;
    cv.notify_all();
  }
  void OnDisconnect(gnssio::I_Comm&) override {
    std::lock_guard lk(mu);
    ++disconnects;
    cv.notify_all();
  }
  void OnReceive(gnssio::I_Comm&, utils::ByteSpan b, int n) override {
    std::lock_guard lk(mu);
    blocks.emplace_back(reinterpret_cast<const char*>(b.data()), size_t(n));
    cv.notify_all();
  }
  template <class P> bool WaitFor(P pred, std::chrono::milliseconds d = std::chrono::milliseconds(5000)) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, testsupport::WaitCeiling(d), pred);
  }
  std::vector<std::string> Blocks() {
    std::lock_guard lk(mu);
    return blocks;
  }
  std::string Joined() {
    std::lock_guard lk(mu);
    std::string s;
    for (auto& b : blocks) s += b;
    return s;
  }
};

void RegisterCapture();
// the channel last created under that name
std::shared_ptr<CaptureComm> Capture(const std::string& name);

}  // namespace gnssio_test
