#pragma once
// The HTTP tools' tests: one control API on 127.0.0.1 without a credential
// for the whole program, plug-in items applied by JSON, calls to the API,
// and RTCM 3 frames of the current GPS time from the library's writers.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gnss/GnssStation.h"
#include "gnss/tests/ntrip_net_support.h"
#include "ornis/gnss/GnssConvPlugins.h"
#include "ornis/gnss/RinexFilePlugins.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgcore/PlgCore.h"
#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "plg/plgnet/PlgNetRegister.h"
#include "conv_test_support.h"
#include "gnss/GnssTypes.h"
#include "whttp/tests/http_call_support.h"

namespace toolstest {

using convtest::Bytes;
using utils::Any;

// programs run behind the waits: a longer default than the caster tests'
template <class P> bool WaitFor(P pred, int ms = 10000) { return ntriptest::WaitFor(pred, ms); }

inline std::string Apply(const std::string& json) {
  auto v = wrapper::NewSVFromBuf(json);
  if (!v.ok()) return v.err.Msg();
  auto r = plgbase::ReloadPlgFromJSON(*v.value);
  return r.err ? r.err.Msg() : std::string();
}

inline void Release(const std::string& id) { (void)Apply(R"({"id":")" + id + R"(","type":"NONE"})"); }

template <class P> std::shared_ptr<P> Find(const std::string& id) {
  Any o = plgbase::FindPluginByID(id);
  if (!o.ObjPtr()) return nullptr;
  return std::dynamic_pointer_cast<P>(*o.ObjPtr());
}

// "http://127.0.0.1:port" of the control API; started again when a test
// before released every plug-in (the plug-in list tests do)
inline std::string Base() {
  static std::once_flag once;
  std::call_once(once, [] {
    plgnet::RegisterPlgNetPlugins();
    plgcore::RegisterPlgCorePlugins();
    gnssconv::RegisterGnssPlugins();
    gnssplg::RegisterGnssFilePlugins();
    convtest::RegisterSink();
  });
  static std::mutex mu;
  static std::string base;
  std::lock_guard lk(mu);
  Any held = plgbase::FindPluginByID("tools_ctl");
  auto* ctl = held.Probe<plgnet::NetHttpPlgCtrl>();
  if (ctl && !base.empty()) return base;
  base.clear();
  std::string err = Apply(R"({"id":"tools_ctl","type":"net.http.plgctrl","conf":{"addr":"127.0.0.1:0"}})");
  if (!err.empty()) ADD_FAILURE() << err;
  held = plgbase::FindPluginByID("tools_ctl");
  ctl = held.Probe<plgnet::NetHttpPlgCtrl>();
  if (!ctl || !WaitFor([&] { return !ctl->BoundAddr().empty(); })) {
    ADD_FAILURE() << "control API did not listen";
    return base;
  }
  base = "http://" + ctl->BoundAddr();
  return base;
}

inline whttptest::CallReply Call(const std::string& method, const std::string& path, const std::string& body = "",
                                 const std::string& contentType = "") {
  std::vector<std::pair<std::string, std::string>> h;
  if (!contentType.empty()) h.emplace_back("Content-Type", contentType);
  return whttptest::CallUrl(method, Base() + path, body, h);
}

inline wrapper::SuperValue JsonOf(const std::string& text) {
  auto v = wrapper::NewSVFromBuf(text);
  return v.ok() ? *v.value : wrapper::SuperValue::None();
}

inline std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// the lines of a text file
inline std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream f(path);
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

// GPS time of week (ms) of now
inline uint32_t NowTowMs(int64_t offsetSecs = 0) {
  const int64_t gps = utils::Time::Now().UnixSec() + 18 - 315964800 + offsetSecs;
  return uint32_t((gps % 604800) * 1000);
}

// MSM4 frames of one epoch: GPS satellites and BeiDou ones
inline Bytes EpochFrames(uint32_t towMs, std::vector<uint8_t> gps, std::vector<uint8_t> bds = {}) {
  gnss::GnssWObsEpoch w;
  w.TOW = towMs;
  auto add = [&](uint8_t sys, uint8_t sat) {
    gnss::WObsSignal s;
    s.NaviSys = sys;
    s.SatId = sat;
    s.SigId = 2;
    s.PsV = 2.2e7 + sat * 1000;
    s.PhV = s.PsV / gnss::SigWaveLen(sys, 2, sat);
    s.Cnr = 40 + sat % 5;
    w.SetObsSignal(s);
  };
  for (uint8_t s : gps) add(gnss::SYS_GPS, s);
  for (uint8_t s : bds) add(gnss::SYS_BDS, s);
  return convtest::EncodeWObs(w, 4);
}

inline Bytes Frame1005(double x, double y, double z, uint16_t staId = 7) {
  gnss::GnssStation st;
  st.StationId = staId;
  st.Pos = {x, y, z};
  utils::BytesBuilder b;
  (void)gnss::EncodeRtcm1005_ALL(st, b, 0);
  const auto bytes = b.Bytes();
  return Bytes(bytes.begin(), bytes.end());
}

// every byte outside the unreserved set as %XX, as a form sends a value
inline std::string QueryEscape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      static const char* kHex = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

inline std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

inline std::string StandIn(const char* name) { return std::string(TEST_SOURCE_DIR) + "/tests/" + name; }

}  // namespace toolstest
