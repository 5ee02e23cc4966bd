#pragma once
// What the VRS exchange, data-request and mount-point tests share: the
// engine's reply layout, a hand-set clock, status pages without a socket, an
// in-memory height map and RTCM 3 epochs and station messages made by our
// own encoders, with a reader that splits a stream into its frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "gis/Nmea.h"
#include "gnss/GnssStation.h"
#include "gnss/Rtcm3RawBufDecoder.h"
#include "gnss/RtcmEpochEncoder.h"
#include "gnss/RtcmRawMsm.h"
#include "gnss/RtcmRawObs.h"
#include "gnss/WObs.h"
#include "plg/plgbase/PlgBase.h"
#include "plg/plgbase/PlgLoader.h"
#include "utils/ObjFactory.h"
#include "utils/StrUtils.h"
#include "utils/SubscribeCenter.h"
#include "whttp/tests/RecordingWriter.h"

namespace vrsfeed {

// a GGA at a position with geoid separation 0, as parsed from its own text
inline gis::NMEA Gga(double lat, double lng, double h = 20.5) {
  gis::NMEA n;
  n.InitNMEA0183();
  n.SetLat(lat);
  n.SetLng(lng);
  n.SetHeight(h);
  n.HeightGeoid = "0";
  n.ParseText(n.Encode());
  return n;
}

inline std::string Auth(const std::string& user, const std::string& pass) {
  return "Authorization: Basic " + utils::Base64Encode(utils::AsBytes(user + ":" + pass)) + "\r\n";
}

// The byte blocks a listener of a mount-point session got, one per epoch.
// The callback holds what it fills: a session may still deliver after the
// test's Blocks are gone, before the plug-ins are released.
struct Blocks {
  std::function<void(const utils::Any&, const utils::AnyList&)> Callback() {
    return [s = state](const utils::Any&, const utils::AnyList& args) {
      ASSERT_FALSE(args.empty());
      const auto* b = args[0].Get<utils::Bytes>();
      ASSERT_TRUE(b) << "a byte block";
      std::lock_guard lk(s->mu);
      s->got.emplace_back(b->begin(), b->end());
    };
  }
  std::vector<std::string> All() {
    std::lock_guard lk(state->mu);
    return state->got;
  }
  size_t Count() {
    std::lock_guard lk(state->mu);
    return state->got.size();
  }

 private:
  struct State {
    std::mutex mu;
    std::vector<std::string> got;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
};

// bit by bit, independent of the table-driven one under test
inline uint32_t RefCrc24q(const uint8_t* p, size_t n) {
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint32_t(p[i]) << 16;
    for (int b = 0; b < 8; ++b) {
      crc <<= 1;
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
  }
  return crc & 0xFFFFFF;
}

// the parts of a ","-separated text
inline std::vector<std::string> Fields(const std::string& s) {
  std::vector<std::string> out;
  size_t p = 0;
  for (;;) {
    size_t q = s.find(',', p);
    out.push_back(s.substr(p, q == std::string::npos ? std::string::npos : q - p));
    if (q == std::string::npos) return out;
    p = q + 1;
  }
}

// A type-104 reply as the engine lays it out.
struct EngineReply {
  uint32_t id = 0;
  uint32_t distMm = 0;
  std::string master = "MAS1", aux1 = "AUX1", aux2 = "AUX2";
  uint8_t flags[7] = {1, 1, 1, 0, 1, 0, 0};  // G R E C B J S
  std::string rtcm;
  utils::Bytes Frame() const {
    utils::Bytes b(33, 0);
    b[0] = 0xDA;
    b[3] = 104;
    for (int k = 0; k < 4; ++k) b[4 + k] = uint8_t(id >> (24 - 8 * k));
    for (int k = 0; k < 4; ++k) b[8 + k] = uint8_t(distMm >> (24 - 8 * k));
    const std::string* names[3] = {&master, &aux1, &aux2};
    for (int k = 0; k < 3; ++k)
      std::copy_n(names[k]->begin(), std::min<size_t>(4, names[k]->size()), b.begin() + 12 + 4 * k);
    std::copy_n(flags, 7, b.begin() + 24);
    b[32] = 6;
    b.insert(b.end(), rtcm.begin(), rtcm.end());
    const size_t L = b.size() - 3;
    b[1] = uint8_t(L >> 8);
    b[2] = uint8_t(L);
    const uint32_t crc = RefCrc24q(b.data(), b.size());
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(crc >> (24 - 8 * k)));
    return b;
  }
};

// A hand-set clock shared with a plug-in.
struct FakeClock {
  std::mutex mu;
  utils::Time t = utils::Time::Unix(1700000000, 0, utils::Location::UTC());
  utils::Time Now() {
    std::lock_guard lk(mu);
    return t;
  }
  void Advance(double secs) {
    std::lock_guard lk(mu);
    t = t.Add(utils::Duration(int64_t(secs * 1e9)));
  }
};

// the body a status handler writes for a target such as "/status?type=99"
template <class H>
std::string Page(H& handler, const std::string& target) {
  whttp::testing::RecordingWriter w;
  whttp::Request r = whttp::testing::MakeRequest("GET", target);
  prjhttpserv::PlgHttpRec rec(&w, &r);
  (void)handler.OnHttpStatus(rec);
  return w.body;
}

template <class T>
std::shared_ptr<T> Plug(const std::string& id) {
  auto any = plgbase::FindPluginByID(id);
  const auto* obj = any.ObjPtr();
  return obj ? std::dynamic_pointer_cast<T>(*obj) : nullptr;
}

// Records what arrives on one topic of a hub.
struct Tap {
  std::mutex mu;
  std::vector<utils::Bytes> got;
  std::vector<std::string> topics;
  void Listen(const std::string& hub, const std::string& topic) {
    utils::Any h = plgbase::FindPluginByID(hub);
    utils::ISubscribe* c = h.Probe<utils::ISubscribe>();
    auto center = plgbase::GetSubscribeFromVal(h);
    ASSERT_TRUE(c || center) << hub;
    auto sub = [&](const std::string& t, const utils::Any& id, utils::SubscribeCallback cb) {
      if (c)
        c->SubscribeChannel(t, id, std::move(cb));
      else
        center->SubscribeChannel(t, id, std::move(cb));
    };
    sub(topic, utils::Any(std::string("tap-") + topic + "-" + std::to_string(uintptr_t(this))),
        [this](const utils::Any&, const std::string& t, const utils::Any&, const utils::Any& data, const utils::Any&,
               bool&) {
          std::lock_guard lk(mu);
          if (auto* b = data.Get<utils::Bytes>())
            got.push_back(*b);
          else {
            std::string s = data.Text();
            got.emplace_back(s.begin(), s.end());
          }
          topics.push_back(t);
          return true;
        });
  }
  size_t Count() {
    std::lock_guard lk(mu);
    return got.size();
  }
  utils::Bytes At(size_t i) {
    std::lock_guard lk(mu);
    return got.at(i);
  }
  std::string Text(size_t i) {
    utils::Bytes b = At(i);
    return std::string(b.begin(), b.end());
  }
  void Clear() {
    std::lock_guard lk(mu);
    got.clear();
    topics.clear();
  }
};

inline void Send(const std::string& hub, const std::string& topic, const utils::Any& data) {
  auto err = plgbase::TryDispatchData(plgbase::FindPluginByID(hub), topic, utils::Any(), data, utils::Any());
  ASSERT_FALSE(err) << err.Msg();
}

// "test.vrs.htmap": load-or-store in memory, first value wins.
class HeightMap : public plgbase::PlgBase, public plgbase::ISyncMap, public wrapper::IReloadConf {
 public:
  utils::Error ReloadConf(wrapper::SuperValue) override { return {}; }
  std::pair<utils::Any, bool> LoadOrStore(const utils::Any& key, const utils::Any& value) override {
    std::lock_guard lk(mu_);
    auto [it, inserted] = m_.try_emplace(key.Text(), value);
    return {it->second, !inserted};
  }
  std::pair<utils::Any, bool> RemoveAndGet(const utils::Any& key) override {
    std::lock_guard lk(mu_);
    auto it = m_.find(key.Text());
    if (it == m_.end()) return {utils::Any(), false};
    utils::Any v = it->second;
    m_.erase(it);
    return {v, true};
  }
  std::map<std::string, utils::Any> Items() {
    std::lock_guard lk(mu_);
    return m_;
  }

 private:
  std::mutex mu_;
  std::map<std::string, utils::Any> m_;
};
inline void RegisterHeightMap() {
  static std::once_flag once;
  std::call_once(once, [] { (void)utils::RegisterCreate("test.vrs.htmap", plgbase::CreatePlugin<HeightMap>); });
}

struct Sat {
  uint8_t sys, sat;
};

// An epoch as MSM4 frames (every system, BDS-3 kept), the last one ending the epoch.
inline std::string EpochMsm4(gnss::GnssWObsEpoch& w) {
  gnss::RtcmObsVars vars;
  gnss::RtcmRawObsEpoch ep;
  ep.CopyFromWObsEpoch(w, &vars);
  ep.MsmType = 4;
  auto v = gnss::NewEncodeVars();
  v->BD3_enable = true;
  std::string out;
  gnss::RtcmRawEpochEncodRtcmMsm4(
      ep, *v, [](gnss::RtcmRawMsm4&) {}, [&](uint16_t, std::vector<uint8_t> f) { out.append(f.begin(), f.end()); });
  return out;
}

inline std::string EpochRtcm(uint32_t towMs, uint16_t staId, const std::vector<Sat>& sats) {
  gnss::GnssWObsEpoch w;
  w.TOW = towMs;
  w.StaID = staId;
  for (const Sat& s : sats) {
    gnss::WObsSignal g;
    g.NaviSys = s.sys;
    g.SatId = s.sat;
    g.SigId = 2;
    g.PsV = 21000000.0 + s.sat * 1000 + towMs % 100000;
    g.PhV = g.PsV / gnss::SigWaveLen(s.sys, 2, s.sat);
    g.Cnr = 40;
    g.LkT = 60000;
    w.SetObsSignal(g);
  }
  return EpochMsm4(w);
}

inline std::string StationRtcm(double x, double y, double z, uint16_t staId = 33, uint16_t msgId = 1005) {
  gnss::GnssStation st;
  st.MsgID = msgId;
  st.StationId = staId;
  st.Itrf = 0;
  st.NaviIndicator = 8;
  st.Pos = {x, y, z};
  utils::BytesBuilder b;
  gnss::EncodeRtcm1005_ALL(st, b, 0);
  std::string f(b.View());
  if (msgId == 1006) {
    // same body with the other message number and a zero antenna height
    utils::Bytes body(f.begin() + 3, f.end() - 3);
    body[0] = uint8_t(1006 >> 4);
    body[1] = uint8_t((body[1] & 0x0F) | ((1006 & 0x0F) << 4));
    body.push_back(0);
    body.push_back(0);
    const size_t n = body.size();
    utils::Bytes fr{0xD3, uint8_t(n >> 8), uint8_t(n)};
    fr.insert(fr.end(), body.begin(), body.end());
    const uint32_t crc = RefCrc24q(fr.data(), fr.size());
    fr.push_back(uint8_t(crc >> 16));
    fr.push_back(uint8_t(crc >> 8));
    fr.push_back(uint8_t(crc));
    f.assign(fr.begin(), fr.end());
  }
  return f;
}

struct Frame {
  uint16_t id = 0;
  utils::Bytes bytes;
  gnss::RtcmRawMsmHeader Msm() const {
    gnss::RtcmRawMsmHeader h;
    (void)h.Decode(utils::ByteSpan(bytes.data() + 3, bytes.size() - 6));
    return h;
  }
  gnss::GnssStation Station() const {
    gnss::GnssStation st;
    (void)gnss::DecodeRtcm1005V1(st, utils::ByteSpan(bytes.data(), bytes.size()), 24);
    return st;
  }
  gnss::Gnss1033Rec Descriptor() const {
    gnss::Gnss1033Rec r;
    (void)gnss::DecodeRtcm1033(r, utils::ByteSpan(bytes.data(), bytes.size()), 24);
    return r;
  }
};

// the frames of a byte stream with a good CRC, in order
inline std::vector<Frame> Frames(const std::string& bytes) {
  std::vector<Frame> out;
  auto d = gnss::NewRtcm32RawBufDecoder();
  d->OnRtcmBuf = [&](utils::ByteSpan f) {
    Frame fr;
    fr.bytes.assign(f.begin(), f.end());
    fr.id = uint16_t((uint16_t(f[3]) << 4) | (f[4] >> 4));
    out.push_back(std::move(fr));
  };
  d->InputBuf(utils::AsBytes(bytes));
  return out;
}

inline std::vector<uint16_t> Ids(const std::vector<Frame>& fs) {
  std::vector<uint16_t> ids;
  for (const auto& f : fs) ids.push_back(f.id);
  return ids;
}

}  // namespace vrsfeed
