#include "ornis/gnssv2/RtcmAdapterPlugin.h"

#include <cmath>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "gis/Geo.h"
#include "gnss/GnssStation.h"
#include "gnss/GnssTypes.h"
#include "gnss/RtcmEpochEncoder.h"
#include "gnss/RtcmRawObs.h"
#include "gnss/WObsRtcm.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Format.h"
#include "utils/TimeUtils.h"

namespace gnssv2 {

namespace {
constexpr const char* kReleased = "插件已经被释放!";

double Round4(double v) { return std::round(v * 1e4) / 1e4; }

// (system, from, to, phase shift before the move) in the WObs model's slots
struct Move {
  uint8_t sys, from, to;
  double shift;
};
constexpr Move kMoves[] = {{gnss::SYS_BDS, 31, 7, 0},  {gnss::SYS_BDS, 23, 19, 0}, {gnss::SYS_GPS, 17, 10, -0.25},
                           {gnss::SYS_GPS, 24, 23, 0}, {gnss::SYS_GLO, 8, 9, 0},   {gnss::SYS_GAL, 5, 2, 0}};
}  // namespace

PlgGnssRtcmAdapter::PlgGnssRtcmAdapter() { enVar_.BD3_enable = true; }

Error PlgGnssRtcmAdapter::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return Error();
  std::shared_ptr<plgbase::InnerEx> rtcmO, out;
  {
    std::lock_guard lk(mu_);
    if (!rtcmO_) {
      rtcmO_ = plgbase::NewInnerEx();
      rtcmO_->ConfigOwnerPlug(Any(std::static_pointer_cast<utils::Object>(shared_from_this())));
    }
    if (!outputEx_) {
      outputEx_ = plgbase::NewInnerEx();
      outputEx_->ConfigOwnerPlug(Any(std::static_pointer_cast<utils::Object>(shared_from_this())));
    }
    enVar_.BD3_enable = true;
    rtcmO = rtcmO_;
    out = outputEx_;
  }
  if (SuperValue v = conf.ValueByName("rtcm-o"); v.HasNode()) (void)rtcmO->ReloadConf(v);
  (void)ReloadInputConf(conf, plgbasev0::CallbackAny(plgbasev0::DispatchCallback<PlgGnssRtcmAdapter>(weak_from_this())));
  if (SuperValue v = conf.ValueByName("output"); v.HasNode()) (void)out->ReloadConf(v);
  return Error();
}

std::pair<Any, Error> PlgGnssRtcmAdapter::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return ReloadOrRelease(kind, arg, [this](SuperValue conf) { return ReloadConf(conf); }, [] {});
}

Error PlgGnssRtcmAdapter::DispatchData(const std::string&, const Any&, const Any& data, const Any&) {
  if (ReleaseFlag() == 1) return utils::NewError(kReleased);
  const auto* b = data.Get<utils::Bytes>();
  if (!b) return Error();
  std::lock_guard lk(mu_);
  if (!decoder_) {
    decoder_ = gnss::NewWObsEpochRtcmDecoder();
    decoder_->OnRtcmBuf = [this](uint16_t id, gnss::ByteSpan f) {
      onFrame(id, f);
      return true;
    };
    decoder_->OnEpochFunc = [this](gnss::GnssWObsEpoch& e, int) { onEpoch(e); };
  }
  decoder_->InputBuf(gnss::ByteSpan(b->data(), b->size()));
  return Error();
}

void PlgGnssRtcmAdapter::onFrame(uint16_t id, gnss::ByteSpan frame) {
  if (id != 1005 && id != 1006 && id != 1033) return;
  if (id != 1033) {
    gnss::GnssStation st;
    if (gnss::DecodeRtcm1005(st, frame, 36) > 0) {
      const double x = Round4(st.Pos[0]), y = Round4(st.Pos[1]), z = Round4(st.Pos[2]);
      const bool changed = x != x_ || y != y_ || z != z_;
      const utils::Time now = Now ? Now() : utils::Time::Now();
      if (changed || posi1005T_.IsZero() || now.Sub(posi1005T_).Seconds() > double(kAdapterPosRepeatSecs)) {
        if (changed) msglst_->LogMsg("坐标发生改变%.4f,%.4f,%.4f->%.4f,%.4f,%.4f", x_, y_, z_, x, y, z);
        x_ = x, y_ = y, z_ = z;
        reportPosition(id, st.StationId, x, y, z, changed);
        posi1005T_ = now;
      }
    }
  }
  // station frames go out whole, in front of the next epoch
  cache_.insert(cache_.end(), frame.begin(), frame.end());
}

void PlgGnssRtcmAdapter::reportPosition(uint16_t id, uint16_t staId, double x, double y, double z, bool changed) {
  if (!rtcmO_ || rtcmO_->IsReleased()) return;
  const gis::Llh p = gis::EcefXyz2PosiLatLngH(x, y, z);
  rtcmO_->SendTaskTopic([&](SuperValue& v) {
    v.SetKeyValue("msgid", int64_t(id));
    v.SetKeyValue("x", x);
    v.SetKeyValue("y", y);
    v.SetKeyValue("z", z);
    v.SetKeyValue("b", p.Lat);
    v.SetKeyValue("l", p.Lng);
    v.SetKeyValue("h", p.H);
    v.SetKeyValue("staid", int64_t(staId));
    v.SetKeyValue("changed", int64_t(changed ? 1 : 0));
  });
}

void PlgGnssRtcmAdapter::onEpoch(gnss::GnssWObsEpoch& e) {
  for (const Move& m : kMoves) {
    if (!e.SignalExists(m.sys, m.from)) continue;
    if (m.shift != 0) e.PhaseCheckShift(m.sys, m.from, m.shift);
    e.MoveSig(m.sys, m.from, m.to);
  }
  gnss::RtcmRawObsEpoch raw;
  raw.CopyFromWObsEpoch(e, enVar_.TransVars.get());
  raw.TOW = e.TOW;
  // every header takes the epoch's own indicators and station id
  auto hook = [&e](gnss::RtcmRawMsm4& m) { gnss::WObsEpochIndicatorsToMsmHeader(e, m.Header); };
  gnss::RtcmRawEpochEncodRtcmMsm4(raw, enVar_, hook, [this](uint16_t, std::vector<uint8_t> f) {
    cache_.insert(cache_.end(), f.begin(), f.end());
  });
  utils::Bytes out;
  out.swap(cache_);
  if (outputEx_ && !outputEx_->IsReleased() && !out.empty()) outputEx_->OutputBufferTag(out, Any());
}

prjhttpserv::HttpResult PlgGnssRtcmAdapter::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  const int type = rec.QryAsInt("type", 0);
  if (type == 99) {
    SuperValue v;
    const utils::Time gpst = gnss::GetNowGPST();
    v.SetKeyValue("gpst", utils::Sprintf("当前GPS时间:%s， 延迟:%.2f", utils::DateTimeString3(gpst),
                                         gnss::GpstDelaySecs.load(std::memory_order_relaxed)));
    {
      std::lock_guard lk(mu_);
      v.SetKeyValue("xyz", utils::Sprintf("%.4f,%.4f,%.4f", x_, y_, z_));
    }
    prjhttp::JSON2TableRec(rec.RespW, PlugId(), v.AsJSONBytesEx(false, false));
  } else if (type == 3) {
    rec.ResponseSyncListNEx(*msglst_);
  } else {
    prjhttp::ResponseBodyHtml(rec.RespW,
                              "<div><a href=\"status?type=99\">status</a></div>"
                              "<div><a href=\"status?type=3&searchval=&n=100\">msgLst</a></div>");
  }
  return {};
}

std::pair<Any, Error> CreatePlgGnssRtcmAdapterPlugFunc(const AnyList& args) {
  auto r = plgbasev0::CreatePlugin<PlgGnssRtcmAdapter>(args);
  if (auto* p = dynamic_cast<PlgGnssRtcmAdapter*>(r.first.ObjPtr() ? r.first.ObjPtr()->get() : nullptr)) p->CheckDNA();
  return r;
}

}  // namespace gnssv2
