#pragma once
// Converter tests: a byte sink plug-in, plug-in lists loaded by id, and the
// MSM frames of the output read back with the library's decoders.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "gnss/GnssStation.h"
#include "gnss/Rtcm3RawBufDecoder.h"
#include "gnss/RtcmEpochEncoder.h"
#include "gnss/RtcmRawMsm.h"
#include "gnss/WObs.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgbasev0/ProjBasePlugin.h"
#include "utils/ObjFactory.h"
#include "whttp/tests/RecordingWriter.h"
#include "sanitizers.h"

namespace convtest {

using Bytes = std::vector<uint8_t>;
using plgbasev0::Any;
using plgbasev0::Error;
using plgbasev0::SuperValue;

class ByteSink : public utils::Object, public plgbase::IDispatchData, public wrapper::IReloadConf {
 public:
  Error ReloadConf(SuperValue) override { return Error(); }
  Error DispatchData(const std::string&, const Any&, const Any& data, const Any&) override {
    const auto* b = data.Get<utils::Bytes>();
    std::lock_guard lk(mu);
    if (b) {
      blocks.push_back(*b);
      all.insert(all.end(), b->begin(), b->end());
    } else {
      others.push_back(data);
    }
    cv.notify_all();
    return Error();
  }
  bool WaitBlocks(size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, testsupport::WaitCeiling(std::chrono::seconds(5)), [&] { return blocks.size() >= n; });
  }
  size_t Count() {
    std::lock_guard lk(mu);
    return blocks.size();
  }
  Bytes All() {
    std::lock_guard lk(mu);
    return all;
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Bytes> blocks;
  std::vector<Any> others;
  Bytes all;
};

inline std::shared_ptr<ByteSink>& Sink() {
  static std::shared_ptr<ByteSink> s;
  return s;
}

inline void RegisterSink() {
  static const bool once = [] {
    (void)utils::RegisterCreate("t.conv.sink", [](const utils::AnyList&) {
      Sink() = std::make_shared<ByteSink>();
      return std::pair<Any, Error>(Any(std::static_pointer_cast<utils::Object>(Sink())), Error());
    });
    return true;
  }();
  (void)once;
}

// loads the list and answers the plug-in of that id as P
template <class P>
std::shared_ptr<P> Load(const std::string& list, const std::string& id) {
  plgbase::ListResult r = plgbase::ReloadPlugsJSONStr(list);
  EXPECT_FALSE(r.err) << r.err.Msg();
  Any o = plgbase::FindPluginByID(id);
  if (!o.ObjPtr()) return nullptr;
  return std::dynamic_pointer_cast<P>(*o.ObjPtr());
}

// one converter fed synchronously behind a sink: {"id":"conv",...,"output":"sink"}
inline std::string ConvList(const std::string& type, const std::string& extraConf) {
  return R"([{"id":"sink","type":"t.conv.sink","conf":{}},{"id":"conv","type":")" + type +
         R"(","conf":{"syncflag":1,"output":"sink")" + (extraConf.empty() ? "" : "," + extraConf) + "}}]";
}

inline SuperValue Json(std::string_view text) {
  wrapper::SVNodePtr n;
  const std::string err = wrapper::SVParseJson(text, n);
  EXPECT_TRUE(err.empty()) << err;
  return SuperValue(n);
}

inline Error Send(plgbase::IDispatchData& p, const Bytes& b) {
  return p.DispatchData("", Any(), Any(utils::Bytes(b.begin(), b.end())), Any());
}

inline std::string Status(prjhttpserv::IHttpStatus& p, const std::string& query) {
  whttp::testing::RecordingWriter w;
  whttp::Request r = whttp::testing::MakeRequest("GET", "/plug/conv/status?" + query);
  prjhttpserv::PlgHttpRec rec(&w, &r);
  (void)p.OnHttpStatus(rec);
  return w.body;
}

struct Cell {
  uint8_t sys = 0, sat = 0, sig = 0;
  double pr = 0, ph = 0;  // m, cycles
  float cnr = 0;
};

struct Msg {
  uint16_t id = 0;
  uint32_t tow = 0;     // GPS time of week, ms
  uint32_t epochT = 0;  // as sent
  bool end = false;
  uint8_t smoothing = 0, clk = 0;
  std::vector<uint8_t> sats;
  std::vector<Cell> cells;
};

// every MSM4/MSM7 frame of a byte stream, decoded; ids holds every frame's number
inline std::vector<Msg> Msgs(const Bytes& b, std::vector<uint16_t>* ids = nullptr) {
  std::vector<Msg> out;
  gnss::Rtcm3RawBufDecoder d;
  d.OutputWarning = false;
  d.OnRtcmBuf = [&](gnss::ByteSpan f) {
    const uint16_t id = uint16_t(utils::GetBitU64(f, 24, 12));
    if (ids) ids->push_back(id);
    std::unique_ptr<gnss::RtcmRawMsmBase> m;
    if (id % 10 == 4) m = gnss::NewRtcmRawMsm4();
    else if (id % 10 == 7) m = gnss::NewRtcmRawMsm7();
    if (!m || id < 1070 || id > 1129) return;
    if (m->DecodeMsm(f)) {
      ADD_FAILURE() << "frame " << id << " does not decode";
      return;
    }
    Msg g;
    g.id = id;
    g.tow = m->Header.GetTOW();
    g.epochT = m->Header.EpochT;
    g.end = m->Header.EpochEndFlag;
    g.smoothing = m->Header.SmoothingInterval;
    g.clk = m->Header.ClkSteering;
    g.sats = m->Header.ExtractSats();
    m->RangeObs([&](const gnss::RtcmRawSatSigObs& c) {
      g.cells.push_back({c.NaviSys, c.SatId, c.SigId, c.GetPsRng(), c.GetPhRng(), c.Cnr});
    });
    out.push_back(std::move(g));
  };
  d.InputBuf(gnss::ByteSpan(b.data(), b.size()));
  return out;
}

inline std::vector<uint16_t> Ids(const std::vector<Msg>& m) {
  std::vector<uint16_t> v;
  for (auto& x : m) v.push_back(x.id);
  return v;
}

inline const Cell* FindCell(const std::vector<Msg>& ms, uint32_t tow, uint8_t sys, uint8_t sat, uint8_t sig) {
  for (auto& m : ms)
    if (m.tow == tow)
      for (auto& c : m.cells)
        if (c.sys == sys && c.sat == sat && c.sig == sig) return &c;
  return nullptr;
}

// the signal ids of one satellite in one epoch
inline std::vector<uint8_t> SigsOf(const std::vector<Msg>& ms, uint32_t tow, uint8_t sys, uint8_t sat) {
  std::vector<uint8_t> v;
  for (auto& m : ms)
    if (m.tow == tow)
      for (auto& c : m.cells)
        if (c.sys == sys && c.sat == sat) v.push_back(c.sig);
  return v;
}

// the MSM4 or MSM7 frames of a WObs epoch, from the library's writer (BDS-3 on)
inline Bytes EncodeWObs(gnss::GnssWObsEpoch& w, int kind) {
  gnss::RtcmObsVars vars;
  gnss::RtcmRawObsEpoch raw;
  raw.CopyFromWObsEpoch(w, &vars);
  raw.TOW = w.TOW;
  gnss::EncodeVars v;
  v.BD3_enable = true;
  Bytes out;
  auto add = [&](uint16_t, std::vector<uint8_t> f) { out.insert(out.end(), f.begin(), f.end()); };
  if (kind == 7) gnss::RtcmRawEpochEncodRtcmMsm7(raw, v, nullptr, add);
  else gnss::RtcmRawEpochEncodRtcmMsm4(raw, v, nullptr, add);
  return out;
}

// a 1005 station frame from the library's writer
inline Bytes Frame1005() {
  gnss::GnssStation st;
  st.StationId = 7;
  st.Pos = {-2148744.0, 4426641.0, 4044655.0};
  utils::BytesBuilder b;
  (void)gnss::EncodeRtcm1005_ALL(st, b, 0);
  const auto bytes = b.Bytes();
  return Bytes(bytes.begin(), bytes.end());
}

// the ids of the plug-ins that are live now
inline std::set<std::string> PlugIds() {
  std::vector<std::string> keys;
  plgbase::PlugsGroup().Range([&](const Any& k, const Any&) {
    keys.push_back(k.Text());
    return true;
  });
  std::set<std::string> ids;
  for (const std::string& id : keys)
    if (plgbase::FindPluginByID(id).ObjPtr()) ids.insert(id);
  return ids;
}

// Releases the plug-ins made since `before` was taken; plug-ins that other
// tests of the same program share (a control API) stay.
inline void ReleasePlugsSince(const std::set<std::string>& before) {
  for (const std::string& id : PlugIds())
    if (!before.count(id)) plgbase::PlgLoadCloseConf(id);
}

// a test whose plug-in lists end with it, the sink registered
template <class Base = ::testing::Test>
class PlgListTest : public Base {
 protected:
  void SetUp() override {
    RegisterSink();
    before_ = PlugIds();
  }
  void TearDown() override {
    ReleaseTestPlugs();
    Sink().reset();
  }
  void ReleaseTestPlugs() { ReleasePlugsSince(before_); }

 private:
  std::set<std::string> before_;
};

// distance of two phases on the unit circle of a cycle
inline double FracDiff(double a, double b) {
  double d = std::fmod(a - b, 1.0);
  if (d > 0.5) d -= 1.0;
  if (d < -0.5) d += 1.0;
  return d;
}

}  // namespace convtest
