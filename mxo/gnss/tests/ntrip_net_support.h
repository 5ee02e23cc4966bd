#pragma once
// A small NTRIP caster on loopback for the NTRIP tests, and what it sends.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gis/Nmea.h"
#include "gnss/NtripProto.h"
#include "gnss/NtripSimpleCaster.h"
#include "sanitizers.h"

namespace ntriptest {

using namespace gnss;

template <class P> bool WaitFor(P pred, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::milliseconds(ms));
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

inline const std::string kPayload = [] {
  std::string s;
  for (int i = 0; i < 600; ++i) s += char(0xD3 ^ (i * 7));
  return s;
}();
inline const std::string kTable = "STR;RTCM;RTCM;RTCM 3.2;;2;GPS;NET;CHN;30.00;114.00;1;0;tester;none;B;N;9600;\r\n";

// A small caster owner: mount point "RTCM" for user u1 / password "p@ss:1".
struct TestCaster {
  NtripSimpleCaster caster;
  std::mutex mu;
  int cltAccepts = 0, svrAccepts = 0, cltCloses = 0, svrCloses = 0;
  std::vector<NtripHead> heads;
  std::string cltRecv, svrRecv;
  std::vector<std::string> nmeas;
  gis::NmeaDecoder nmea;
  std::vector<NtripSimpleCasterConnPtr> conns;
  bool closeAfterData = false;
  size_t svrBlock = 0;

  TestCaster() {
    nmea.OnNmea = [this](gis::NmeaDecoder&, const std::string& s) { nmeas.push_back(s); };
    caster.HandleNtripCltAcceptFunc = [this](const NtripSimpleCasterConnPtr& c) {
      {
        std::lock_guard lk(mu);
        ++cltAccepts;
        heads.push_back(c->ReqHead);
        conns.push_back(c);
      }
      auto [user, pass, err] = c->ReqHead.ExtractBasicAuth();
      if (c->ReqHead.Mp != "RTCM") {
        std::string t = BuildSourceTableTextWithDate(kTable, "test-caster/1.0");
        c->Write(utils::AsBytes(t));
        c->RequestDis("source table sent");
        return;
      }
      if (err || user != "u1" || pass != "p@ss:1") {
        c->Write(utils::AsBytes(BuildUnauthorized("test-caster/1.0")));
        c->RequestDis("unauthorized");
        return;
      }
      bool v2 = !c->ReqHead.ExtractHead("Ntrip-Version").empty();
      std::string reply = v2 ? "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nContent-Type: gnss/data\r\n"
                               "Connection: close\r\n\r\n"
                             : "ICY 200 OK\r\n";
      c->Write(utils::AsBytes(reply + kPayload));
      if (closeAfterData || v2) c->RequestDis("data sent");
    };
    caster.HandleNtripCltRecvFunc = [this](const NtripSimpleCasterConnPtr&, utils::ByteSpan b) {
      std::lock_guard lk(mu);
      cltRecv.append(reinterpret_cast<const char*>(b.data()), b.size());
      nmea.InputBuf(b);
    };
    caster.HandleNtripCltCloseFunc = [this](const NtripSimpleCasterConnPtr&) {
      std::lock_guard lk(mu);
      ++cltCloses;
    };
    caster.HandleNtripSvrAcceptFunc = [this](const NtripSimpleCasterConnPtr& c) {
      std::lock_guard lk(mu);
      ++svrAccepts;
      heads.push_back(c->ReqHead);
      conns.push_back(c);
      c->Write(utils::AsBytes(std::string("ICY 200 OK\r\n")));
    };
    caster.HandleNtripSvrRecvFunc = [this](const NtripSimpleCasterConnPtr& c, utils::ByteSpan b) {
      std::lock_guard lk(mu);
      svrRecv.append(reinterpret_cast<const char*>(b.data()), b.size());
      svrBlock = std::max(svrBlock, c->recv_cacheBuf.size());
    };
    caster.HandleNtripSvrCloseFunc = [this](const NtripSimpleCasterConnPtr&) {
      std::lock_guard lk(mu);
      ++svrCloses;
    };
    caster.ConfigAddr("tcp4", "127.0.0.1:0");
    caster.Open();
    WaitFor([this] { return !caster.listener.ListenAddr().empty(); });
  }
  std::string Addr() { return caster.listener.ListenAddr(); }
  template <class F> auto Locked(F f) {
    std::lock_guard lk(mu);
    return f();
  }
};

}  // namespace ntriptest
