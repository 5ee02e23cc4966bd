#pragma once
// A minimal mount-point relay on a GnssCaster, as the casters built on it
// behave: clients "u1"/"p1" and uploads with password "sp" on mount point
// "RTCM" are answered "ICY 200 OK", other mount points get a source table,
// bad credentials a refusal; uploaded bytes go to every client of the mount
// point through SendBuffer. Used by the caster tests and the load bench.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gnss/NtripProto.h"
#include "plugs/gnss-plugs/GnssCaster.h"
#include "utils/Bits.h"
#include "utils/StrUtils.h"

namespace gnssplugs::testing {

inline mnet::ByteView View(const std::string& s) { return mnet::AsView(s); }

class RelayProcessor : public IGnssCasterProcessor {
 public:
  static constexpr const char* kMount = "RTCM";
  static constexpr const char* kUser = "u1";
  static constexpr const char* kPass = "p1";
  static constexpr const char* kSvrPass = "sp";

  Bytes MakeNtripCltRecvBuff() override { return Bytes(512); }
  Bytes MakeNtripSvrRecvBuff() override { return Bytes(1024); }

  int OnNtripConnAccept(const mnet::TcpConnPtr&) override { return refuseAccept.load() ? 0 : 1; }

  int OnNtripCltShake(const GnssCasterConnPtr& c, gnss::NtripRequest& req) override {
    if (req.MountPoint != kMount) {
      c->DirectlySendBuffer(View(gnss::BuildSourceTableTextWithDate("STR;RTCM;RTCM;\r\n", "test-caster")));
      return -1;
    }
    auto [u, p, err] = req.DecodeNtripClientAuthInfo();
    if (err || u != kUser || p != kPass) {
      c->DirectlySendBuffer(View(gnss::BuildUnauthorized("test-caster")));
      return -1;
    }
    // joined as the reply is queued, under one lock: a block uploaded once the
    // client has read its reply reaches it, and none comes before the reply
    // (a disconnect leaves the list on a task of its own, not in SendBuffer)
    std::lock_guard lk(mu);
    c->SendBuffer(View("ICY 200 OK\r\n"));
    clients.push_back(c);
    return 0;
  }

  int OnNtripSvrShake(const GnssCasterConnPtr& c, gnss::NtripRequest& req) override {
    if (req.MountPoint != kMount || req.AuthStr != kSvrPass) {
      c->DirectlySendBuffer(View("ERROR - Bad Password\r\n"));
      return -1;
    }
    c->DirectlySendBuffer(View("ICY 200 OK\r\n"));
    return 0;
  }

  void OnNtripSvrData(const GnssCasterConnPtr&, Bytes& buf, int n) override {
    std::vector<GnssCasterConnPtr> to;
    {
      std::lock_guard lk(mu);
      to = clients;
    }
    mnet::ByteView b(buf.data(), size_t(n));
    for (auto& c : to)
      if (c->IsActive()) c->SendBuffer(b);
    relayed.fetch_add(n);
  }

  int OnNtripCltData(const GnssCasterConnPtr&, Bytes& buf, int n, int64_t, int64_t) override {
    std::string s(reinterpret_cast<const char*>(buf.data()), size_t(n));
    std::lock_guard lk(mu);
    cltData.push_back(s);
    // positions are text: a block with other bytes is refused
    for (unsigned char ch : s)
      if ((ch < 0x20 && ch != '\r' && ch != '\n') || ch > 0x7e) return -1;
    return 0;
  }

  void OnNtripConnDisconnected(const GnssCasterConnPtr& c) override {
    std::lock_guard lk(mu);
    clients.erase(std::remove(clients.begin(), clients.end(), c), clients.end());
    reasons.push_back(c->GetDisInfo());
    ++disconnects;
  }

  std::vector<std::string> Reasons() {
    std::lock_guard lk(mu);
    return reasons;
  }
  std::vector<std::string> CltData() {
    std::lock_guard lk(mu);
    return cltData;
  }
  size_t Clients() {
    std::lock_guard lk(mu);
    return clients.size();
  }
  // a copy: a disconnect takes the connection off the list on its own task
  GnssCasterConnPtr Client(size_t i) {
    std::lock_guard lk(mu);
    return i < clients.size() ? clients[i] : nullptr;
  }
  int Disconnects() {
    std::lock_guard lk(mu);
    return disconnects;
  }

  std::atomic<bool> refuseAccept{false};
  std::atomic<int64_t> relayed{0};
  std::mutex mu;
  std::vector<GnssCasterConnPtr> clients;
  std::vector<std::string> reasons, cltData;
  int disconnects = 0;
};

inline std::string BasicAuthHead(const std::string& mount, const std::string& user, const std::string& pass) {
  std::string cred = user + ":" + pass;
  return "GET /" + mount + " HTTP/1.0\r\nUser-Agent: NTRIP test/1.0\r\nAuthorization: Basic " +
         utils::Base64Encode(utils::ByteSpan(reinterpret_cast<const uint8_t*>(cred.data()), cred.size())) +
         "\r\n\r\n";
}

}  // namespace gnssplugs::testing
