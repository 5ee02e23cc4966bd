#pragma once
// A loopback VRS caster for the collector tests: each accepted request gets
// "ICY 200 OK", and every GGA it then receives is answered at once with two
// 1005 messages of a station at that position, moved by the mount point's
// offset (so each frame's account announces its own position), and then
// with the optional stream bytes. A password
// "bad" is refused with 401, an unknown mount point gets the source table.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gis/Geo.h"
#include "gis/Nmea.h"
#include "gnss/GnssStation.h"
#include "MyProj/wrapper/SuperValue.h"
#include "mnet/NetConn.h"
#include "ornis/gnssv2/Vrs1005Collect.h"
#include "utils/BytesBuilder.h"
#include "utils/Bits.h"
#include "utils/StrUtils.h"
#include "sanitizers.h"

namespace vrspeer {

inline wrapper::SuperValue Json(const std::string& s) {
  auto r = wrapper::NewSVFromBuf(s);
  return r.ok() && r.value ? *r.value : wrapper::SuperValue::None();
}

template <class F>
bool WaitFor(F&& f, int ms = 10000) {
  for (int i = 0; i < ms * testsupport::kWaitCeilingScale / 10; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

// the collectors' template sentence at another position
inline std::string Gga(double lat, double lng) {
  gis::NMEA n;
  n.ParseText(gnssv2::kGgaTemplate);
  n.SetLat(lat);
  n.SetLng(lng);
  return n.Encode();
}

struct Mount {
  double dx = 0, dy = 0, dz = 0;
  uint16_t station = 0;
};

class GgaCaster {
 public:
  std::map<std::string, Mount> mounts{{"CG", {0, 0, 0, 101}}, {"WG", {0.5, -0.25, 0.125, 102}},
                                      {"IT", {-0.375, 0.625, -0.5, 103}}};
  std::string stream;  // further bytes sent behind the 1005 answer of each GGA

  GgaCaster() {
    auto [l, err] = mnet::ListenTcp("tcp4", "127.0.0.1:0");
    if (err) throw std::runtime_error(err.Msg());
    lis_ = l;
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~GgaCaster() {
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
  // "MP sentence" per GGA received, in order
  std::vector<std::string> Ggas() {
    std::lock_guard lk(mu_);
    return ggas_;
  }
  std::string Heads() {
    std::lock_guard lk(mu_);
    return heads_;
  }
  // the position the mount point announces for a GGA sentence
  gis::Xyz Expected(const std::string& mp, const std::string& gga) const {
    gis::NMEA n;
    n.ParseText(gga);
    gis::Xyz p = gis::Pos2Ecef(n.GetLat(), n.GetLng(), n.GetHeight());
    const Mount& m = mounts.at(mp);
    return {p.X + m.dx, p.Y + m.dy, p.Z + m.dz};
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
    std::string in;
    uint8_t b[512];
    while (in.find("\r\n\r\n") == std::string::npos) {
      auto [n, err] = c->Read(b, sizeof b);
      if (err) return;
      in.append(reinterpret_cast<char*>(b), n);
    }
    size_t end = in.find("\r\n\r\n") + 4;
    std::string head = in.substr(0, end);
    in.erase(0, end);
    {
      std::lock_guard lk(mu_);
      heads_ += head;
    }
    std::string mp;
    if (head.rfind("GET /", 0) == 0) mp = head.substr(5, head.find(' ', 5) - 5);
    auto auth = head.find("Authorization: Basic ");
    std::string cred;
    if (auth != std::string::npos) {
      auto v = head.substr(auth + 21, head.find("\r\n", auth) - auth - 21);
      auto [bytes, derr] = utils::Base64Decode(v);
      if (!derr) cred.assign(bytes.begin(), bytes.end());
    }
    if (cred.size() >= 4 && cred.compare(cred.size() - 4, 4, ":bad") == 0) {
      c->Write(mnet::AsView(std::string("HTTP/1.0 401 Unauthorized\r\n\r\n")));
      c->Close();
      return;
    }
    if (!mounts.count(mp)) {
      c->Write(mnet::AsView(std::string("SOURCETABLE 200 OK\r\n\r\nENDSOURCETABLE\r\n")));
      c->Close();
      return;
    }
    c->Write(mnet::AsView(std::string("ICY 200 OK\r\n")));
    for (;;) {
      for (size_t nl; (nl = in.find('\n')) != std::string::npos;) {
        std::string line = in.substr(0, nl);
        in.erase(0, nl + 1);
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find("GGA") == std::string::npos) continue;
        {
          std::lock_guard lk(mu_);
          ggas_.push_back(mp + " " + line);
        }
        gis::Xyz p = Expected(mp, line);
        gnss::GnssStation st;
        st.StationId = mounts.at(mp).station;
        st.Pos = {p.X, p.Y, p.Z};
        utils::BytesBuilder f;
        gnss::EncodeRtcm1005_ALL(st, f, 0);
        std::string two = std::string(f.View()) + std::string(f.View()) + stream;
        if (c->Write(mnet::AsView(two)).second) return;
      }
      auto [n, err] = c->Read(b, sizeof b);
      if (err) return;
      in.append(reinterpret_cast<char*>(b), n);
    }
  }

  mnet::TcpListenerPtr lis_;
  std::thread acceptor_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::shared_ptr<Conn>> conns_;
  std::vector<std::string> ggas_;
  std::string heads_;
};

}  // namespace vrspeer
