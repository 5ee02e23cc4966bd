#pragma once
// An upstream VRS caster on 127.0.0.1 for the proxy-bias tests, streaming
// our own RTCM 3, and readers of the 1005 positions in the blocks a
// mount-point session hands out.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gnss/GnssStation.h"
#include "gnss/GnssTypes.h"
#include "mnet/NetConn.h"
#include "ornis/qrv/vrs3/QrvVrsSitePojo.h"
#include "vrs_feed_support.h"
#include "vrs_site_test_support.h"

namespace vrsup {

using qrvcomm::Xyz3;

inline const std::vector<vrsfeed::Sat> kSats = {{gnss::SYS_GPS, 5}, {gnss::SYS_GPS, 9}, {gnss::SYS_BDS, 3}};

// An upstream VRS caster: every request is accepted; after the first GGA of a
// connection it streams one MSM epoch per tick (1 s of GPS time) and a 1005
// at `Pos()` before every tenth epoch, optionally after some junk bytes.
class UpCaster {
 public:
  std::atomic<bool> junk{false};

  UpCaster() {
    auto [l, err] = mnet::ListenTcp("tcp4", "127.0.0.1:0");
    if (err) throw std::runtime_error(err.Msg());
    lis_ = l;
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~UpCaster() {
    stop_ = true;
    lis_->Close();
    acceptor_.join();
    std::vector<std::shared_ptr<Conn>> cs;
    {
      std::lock_guard lk(mu_);
      cs = conns_;
    }
    for (auto& c : cs) c->conn->Close();
    for (auto& c : cs) {
      c->reader.join();
      c->writer.join();
    }
  }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(lis_->Port()); }
  int Accepted() {
    std::lock_guard lk(mu_);
    return int(conns_.size());
  }
  int Open() {
    std::lock_guard lk(mu_);
    return int(std::count_if(conns_.begin(), conns_.end(), [](const auto& c) { return !c->ended.load(); }));
  }
  std::string Heads() {
    std::lock_guard lk(mu_);
    return heads_;
  }
  std::vector<std::string> Ggas() {
    std::lock_guard lk(mu_);
    return ggas_;
  }
  void SetPos(const Xyz3& p) {
    std::lock_guard lk(mu_);
    pos_ = p;
  }
  Xyz3 Pos() {
    std::lock_guard lk(mu_);
    return pos_;
  }

 private:
  struct Conn {
    mnet::TcpConnPtr conn;
    std::thread reader, writer;
    std::atomic<bool> gga{false}, ended{false};
  };
  void AcceptLoop() {
    while (!stop_) {
      auto [accepted, err] = lis_->Accept();
      if (err) return;
      auto rec = std::make_shared<Conn>();
      rec->conn = accepted;
      std::lock_guard lk(mu_);
      conns_.push_back(rec);
      rec->reader = std::thread([this, rec] { Read(*rec); });
      rec->writer = std::thread([this, rec] { Write(*rec); });
    }
  }
  void Read(Conn& c) {
    std::string in;
    uint8_t b[512];
    bool headDone = false;
    for (;;) {
      auto [n, err] = c.conn->Read(b, sizeof b);
      if (err) break;
      in.append(reinterpret_cast<char*>(b), n);
      if (!headDone) {
        const size_t end = in.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        headDone = true;
        {
          std::lock_guard lk(mu_);
          heads_ += in.substr(0, end + 4);
        }
        in.erase(0, end + 4);
        (void)c.conn->Write(mnet::AsView(std::string("ICY 200 OK\r\n")));
      }
      for (size_t nl; (nl = in.find('\n')) != std::string::npos;) {
        std::string line = in.substr(0, nl);
        in.erase(0, nl + 1);
        while (!line.empty() && line.back() == '\r') line.pop_back();
        std::lock_guard lk(mu_);
        ggas_.push_back(line);
        c.gga.store(true);
      }
    }
    c.ended.store(true);
    c.conn->Close();
  }
  void Write(Conn& c) {
    for (uint32_t k = 0; !c.ended.load() && !stop_; std::this_thread::sleep_for(std::chrono::milliseconds(40))) {
      if (!c.gga.load()) continue;
      std::string out;
      if (junk.load()) out += std::string("\xD3\x00\x08garbage!!", 13) + "noise";
      if (k % 10 == 0) {
        const Xyz3 p = Pos();
        out += vrsfeed::StationRtcm(p[0], p[1], p[2], 55);
      }
      out += vrsfeed::EpochRtcm(100000 + 1000 * k, 55, kSats);
      ++k;
      if (c.conn->Write(mnet::AsView(out)).second) break;
    }
  }

  mnet::TcpListenerPtr lis_;
  std::thread acceptor_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::shared_ptr<Conn>> conns_;
  std::string heads_;
  std::vector<std::string> ggas_;
  Xyz3 pos_ = vrssitetest::Ecef(30.4189, 114.4723, 20.5);
};

// the 1005 positions of each block, none for a block without one
inline std::vector<std::vector<gnss::GnssStation>> Stations(const std::vector<std::string>& blocks) {
  std::vector<std::vector<gnss::GnssStation>> out;
  for (const auto& b : blocks) {
    std::vector<gnss::GnssStation> st;
    for (const auto& f : vrsfeed::Frames(b))
      if (f.id == 1005) st.push_back(f.Station());
    out.push_back(st);
  }
  return out;
}

inline bool Near(const std::array<double, 3>& a, const Xyz3& b) {
  for (size_t i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > 2e-4) return false;
  return true;
}

}  // namespace vrsup
