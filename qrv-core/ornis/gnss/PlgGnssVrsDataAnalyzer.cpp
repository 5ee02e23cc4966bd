#include <cmath>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "gis/Nmea.h"
#include "gnss/GnssStation.h"
#include "gnss/RtcmDispatch.h"
#include "ornis/gnss/PlgGnssAnalyzers.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgcore/PlgCore.h"
#include "utils/Format.h"
#include "utils/StrUtils.h"

namespace gnsstools {

namespace {
std::string shortT(const utils::Time& t) { return t.IsZero() ? std::string() : utils::DateTimeStringForShortShow(t); }
double secsSince(const utils::Time& t) { return utils::Time::Now().Sub(t).Seconds(); }
}  // namespace

PlgGnssVrsDataAnalyzer::~PlgGnssVrsDataAnalyzer() {
  if (check_timer_) check_timer_->Close();
}

Error PlgGnssVrsDataAnalyzer::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return Error();
  std::shared_ptr<plgbase::InnerEx> rtcmO, out;
  {
    std::lock_guard lk(mu_);
    if (!check_timer_) {
      warninglst_->ConfigMaxSize(1024);
      check_timer_ = utils::NewTimer();
      check_timer_->SkipFirstTime = true;
      std::weak_ptr<plgbasev0::ProjBasePlugin> weak = weak_from_this();
      check_timer_->OnTimer = [weak](const Any&) {
        if (auto p = std::static_pointer_cast<PlgGnssVrsDataAnalyzer>(weak.lock())) p->OnTimerTick();
      };
      (void)check_timer_->ConfigInterval(utils::kSecond * 10, 0);
    }
    if (conf.Exists("connPlg")) {
      std::string id = conf.StringByName("connPlg", "");
      if (id != connPlgId_) connPlg_ = Any();
      connPlgId_ = id;
    }
    const Any owner(std::static_pointer_cast<utils::Object>(shared_from_this()));
    if (!rtcmO_) {
      rtcmO_ = plgbase::NewInnerEx();
      rtcmO_->ConfigOwnerPlug(owner);
    }
    if (!outputEx_) {
      outputEx_ = plgbase::NewInnerEx();
      outputEx_->ConfigOwnerPlug(owner);
    }
    rtcmO = rtcmO_;
    out = outputEx_;
  }
  if (SuperValue v = conf.ValueByName("rtcm-o"); v.HasNode()) (void)rtcmO->ReloadConf(v);
  if (SuperValue v = conf.ValueByName("output"); v.HasNode()) (void)out->ReloadConf(v);
  (void)ReloadInputConf(conf, plgbasev0::CallbackAny(plgbasev0::DispatchCallback<PlgGnssVrsDataAnalyzer>(weak_from_this())));
  return Error();
}

std::pair<Any, Error> PlgGnssVrsDataAnalyzer::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return ReloadOrRelease(kind, arg, [this](SuperValue conf) { return ReloadConf(conf); }, [this] {
    std::lock_guard lk(mu_);
    if (outputEx_) outputEx_->Release();
    if (rtcmO_) {
      rtcmO_->UnSubscribePre();
      rtcmO_->Release();
      rtcmO_->SetPlug(Any());
    }
    if (check_timer_) check_timer_->Close();
  });
}

Any PlgGnssVrsDataAnalyzer::connPlg() {
  // mu_ held
  if (connPlg_.IsNone() && !connPlgId_.empty()) connPlg_ = plgbase::FindPluginByID(connPlgId_);
  return connPlg_;
}

utils::Time PlgGnssVrsDataAnalyzer::innerGetNtripCltPlgFirstNmeaT() {
  // mu_ held
  auto* g = connPlg().Probe<plgcore::IGetValue>();
  if (!g) return utils::Time();
  Any v = g->GetValue(1, {});
  const auto* t = v.Get<utils::Time>();
  return t ? *t : utils::Time();
}

void PlgGnssVrsDataAnalyzer::send(const std::function<void(SuperValue&)>& fill) {
  std::shared_ptr<plgbase::InnerEx> out;
  {
    std::lock_guard lk(mu_);
    out = outputEx_;
  }
  if (out && !out->IsReleased()) out->SendTaskTopic(fill);
}

Error PlgGnssVrsDataAnalyzer::DispatchData(const std::string&, const Any&, const Any& data, const Any&) {
  if (ReleaseFlag() == 1) return Error();
  const auto* b = data.Get<utils::Bytes>();
  if (!b) return Error();
  std::lock_guard dl(dmu_);
  if (!rtcmRaw_) {
    MakeAssemblers(
        PlugId(), rtcmRaw_, epochlst_, [this](utils::ByteSpan f) { onFrame(f); },
        [this](std::shared_ptr<gnss::RtcmMsmEpoch> e) { onEpoch(std::move(e)); });
    std::weak_ptr<plgbasev0::ProjBasePlugin> weak = weak_from_this();
    rtcmRaw_->OnErr = [weak](int, const utils::Error& err) {
      if (auto p = std::static_pointer_cast<PlgGnssVrsDataAnalyzer>(weak.lock())) {
        const std::string text = utils::Sprintf("[%s]%s", utils::NowString(), err.Msg());
        p->send([&](SuperValue& v) { v.SetKeyValue("rtcm-decode-err", text); });
      }
      return true;
    };
  }
  rtcmRaw_->InputBlockBuf(utils::ByteSpan(b->data(), b->size()));
  return Error();
}

void PlgGnssVrsDataAnalyzer::onFrame(utils::ByteSpan frame) {
  bool failed = false;
  if (auto msm = DecodeFrameMsm(frame, &failed)) {
    if (failed) {
      const std::string text = utils::Sprintf("[%s]%s", utils::NowString(),
                                              msm->DecodeErr ? msm->DecodeErr.Msg() : std::string("MSM解码失败"));
      send([&](SuperValue& v) { v.SetKeyValue("msm-decode-err", text); });
    } else {
      epochlst_->InputMsm(msm);
    }
  } else {
    const int id = frame.size() >= 6 ? int(utils::GetBitU64(frame, 24, 12)) : 0;
    if (id == 1005 || id == 1006) checkProcess1005(frame);
  }
  // the first frame after the client's first NMEA sentence
  bool sendFirst = false;
  std::string text;
  {
    std::lock_guard lk(mu_);
    const utils::Time t = innerGetNtripCltPlgFirstNmeaT();
    const utils::Time n = utils::Time::Now();
    if (!t.IsZero()) {
      if (firstRtcmT_.IsZero() || firstRtcmT_.Before(t)) {
        firstRtcmT_ = n;
        firstRtcmTDelaySecs_ = n.Sub(t).Seconds();
        text = utils::Sprintf("[%s]%.2f s", shortT(firstRtcmT_), firstRtcmTDelaySecs_);
        sendFirst = true;
      }
    } else if (firstRtcmT_.IsZero()) {
      firstRtcmT_ = n;
      firstRtcmTDelaySecs_ = -1;
    }
  }
  if (sendFirst) send([&](SuperValue& v) { v.SetKeyValue("inital-rtcm-t", text); });
}

void PlgGnssVrsDataAnalyzer::onEpoch(std::shared_ptr<gnss::RtcmMsmEpoch> e) {
  if (!e || e->Count() == 0) return;
  std::string et, msmN, delay, init;
  {
    std::lock_guard lk(mu_);
    lastEpochTime_ = e->EpochTime;
    lastEpochMsmN_ = e->SatNumString();
    lastEpochDelaysec_ = secsSince(e->EpochTime);
    lastEpochText_ = e->String();
    const utils::Time t = innerGetNtripCltPlgFirstNmeaT();
    const utils::Time n = utils::Time::Now();
    if (!t.IsZero()) {
      if (firstEpochTime_.IsZero() || firstEpochTime_.Before(t)) {
        firstEpochTime_ = n;
        firstEpochDelaySecs_ = n.Sub(t).Seconds();
      }
    } else if (firstEpochTime_.IsZero()) {
      firstEpochTime_ = n;
      firstEpochDelaySecs_ = -1;
    }
    et = shortT(lastEpochTime_);
    msmN = lastEpochMsmN_;
    delay = utils::Sprintf("%.2f s", lastEpochDelaysec_);
    init = utils::Sprintf("[%s]%.2f s", shortT(firstEpochTime_), firstEpochDelaySecs_);
  }
  send([&](SuperValue& v) {
    v.SetKeyValue("epoch-time", et);
    v.SetKeyValue("epoch", msmN);
    v.SetKeyValue("delaysec", delay);
    v.SetKeyValue("inital-t", init);
  });
}

void PlgGnssVrsDataAnalyzer::checkProcess1005(utils::ByteSpan frame) {
  gnss::GnssStation st;
  if (gnss::DecodeRtcm1005(st, frame, 36) < 0) return;
  const int msgid = int(utils::GetBitU64(frame, 24, 12));
  const double x = utils::Round64(st.Pos[0], 5), y = utils::Round64(st.Pos[1], 5), z = utils::Round64(st.Pos[2], 5);
  std::shared_ptr<plgbase::InnerEx> rtcmO;
  bool changed, due;
  gis::Llh llh;
  std::string blh, siteXyz, siteBlh, siteDis;
  {
    std::lock_guard lk(mu_);
    changed = x != vrsSitePosiX_ || y != vrsSitePosiY_ || z != vrsSitePosiZ_;
    due = changed || posi1005T_.IsZero() || secsSince(posi1005T_) > 180;
    llh = gis::EcefXyz2PosiLatLngH(x, y, z);
    if (due) posi1005T_ = utils::Time::Now();
    rtcmO = rtcmO_;
    if (changed) {
      vrsSitePosiB_ = llh.Lat;
      vrsSitePosiL_ = llh.Lng;
      vrsSitePosiH_ = llh.H;
      warninglst_->Push({utils::Sprintf("[%s]坐标改变:xyz(%.4f, %.4f, %.3f) -> (%.4f, %.4f, %.3f, (lng, lat, h: %.9f, %.9f, %.3f))",
                                        utils::NowString(), vrsSitePosiX_, vrsSitePosiY_, vrsSitePosiZ_, x, y, z,
                                        vrsSitePosiL_, vrsSitePosiB_, vrsSitePosiH_)});
      vrsSitePosiX_ = x;
      vrsSitePosiY_ = y;
      vrsSitePosiZ_ = z;
      (void)checkCalcuVrsSite();
      if (b_ != 0 && l_ != 0) blh = utils::Sprintf("%.6f %.6f %.2f", b_, l_, h_);
      siteXyz = utils::Sprintf("%.4f, %.4f, %.3f", x, y, z);
      siteBlh = utils::Sprintf("%.9f, %.9f, %.3f", vrsSitePosiB_, vrsSitePosiL_, vrsSitePosiH_);
      siteDis = utils::Sprintf("%.2f(M)", vrsSiteDis_);
    }
  }
  if (due && rtcmO && !rtcmO->IsReleased()) {
    rtcmO->SendTaskTopic([&](SuperValue& v) {
      v.SetKeyValue("msgid", int64_t(msgid));
      v.SetKeyValue("x", x);
      v.SetKeyValue("y", y);
      v.SetKeyValue("z", z);
      v.SetKeyValue("b", utils::Round64(llh.Lat, 5));
      v.SetKeyValue("l", utils::Round64(llh.Lng, 5));
      v.SetKeyValue("h", utils::Round64(llh.H, 5));
      v.SetKeyValue("staid", int64_t(st.StationId));
      v.SetKeyValue("changed", int64_t(changed ? 1 : 0));
    });
  }
  if (changed) {
    send([&](SuperValue& v) {
      if (!blh.empty()) v.SetKeyValue("blh", blh);
      v.SetKeyValue("site-xyz", siteXyz);
      v.SetKeyValue("site-blh", siteBlh);
      v.SetKeyValue("site-dis", siteDis);
    });
  }
}

bool PlgGnssVrsDataAnalyzer::checkCalcuVrsSite() {
  auto* g = connPlg().Probe<plgcore::IGetValue>();
  std::string text;
  if (g) {
    Any v = g->GetValue(0, {});
    if (const auto* s = v.Get<std::string>()) text = *s;
  }
  if (text.empty()) {
    vrsSiteDis_ = -1;
    return false;
  }
  gis::NMEA n;
  (void)n.ParseText(text);
  const double b = n.GetLat(), l = n.GetLng(), h = n.GetHeight();
  const bool changed = b != b_ || l != l_ || h != h_;
  if (changed) {
    b_ = b;
    l_ = l;
    h_ = h;
  }
  if (b_ != 0 && l_ != 0 && vrsSitePosiB_ != 0 && vrsSitePosiL_ != 0)
    vrsSiteDis_ = gis::CalcuDis(l_, b_, vrsSitePosiL_, vrsSitePosiB_);
  else
    vrsSiteDis_ = -1;
  return changed;
}

void PlgGnssVrsDataAnalyzer::OnTimerTick() {
  if (ReleaseFlag() == 1) return;
  bool changed;
  std::string blh, siteXyz, siteBlh, init, shake, delay;
  double dis;
  int64_t connN = 0;
  bool found = false;
  {
    std::lock_guard lk(mu_);
    if (!outputEx_) return;
    changed = checkCalcuVrsSite();
    if (changed) {
      if (b_ != 0 && l_ != 0) blh = utils::Sprintf("%.6f %.6f %.2f", b_, l_, h_);
      siteXyz = utils::Sprintf("%.4f, %.4f, %.4f", vrsSitePosiX_, vrsSitePosiY_, vrsSitePosiZ_);
      siteBlh = utils::Sprintf("%.4f, %.4f, %.2f", vrsSitePosiB_, vrsSitePosiL_, vrsSitePosiH_);
    }
    dis = vrsSiteDis_;
    init = utils::Sprintf("[%s]%.2f s", shortT(firstEpochTime_), firstEpochDelaySecs_);
    Any c = connPlg();
    if (!c.IsNone()) {
      found = true;
      if (auto* g = c.Probe<plgcore::IGetValue>()) {
        connN = utils::GetInt64Value(g->GetValue(3, {}), 0);
        shake = utils::GetStrValue(g->GetValue(2, {}), "");
      } else {
        connN = -1;
      }
    }
    delay = lastEpochTime_.IsZero() ? std::string() : utils::Sprintf("%.2f s", secsSince(lastEpochTime_));
  }
  send([&](SuperValue& v) {
    if (changed) {
      if (!blh.empty()) v.SetKeyValue("blh", blh);
      v.SetKeyValue("site-xyz", siteXyz);
      v.SetKeyValue("site-blh", siteBlh);
      if (dis > 0) v.SetKeyValue("site-dis", dis);
    }
    v.SetKeyValue("inital-epoch-t", init);
    if (found) {
      v.SetKeyValue("conn_n", connN);
      v.SetKeyValue("shake", shake);
    }
    v.SetKeyValue("delaysec", delay);
  });
}

double PlgGnssVrsDataAnalyzer::FirstRtcmDelaySecs() {
  std::lock_guard lk(mu_);
  return firstRtcmTDelaySecs_;
}
double PlgGnssVrsDataAnalyzer::FirstEpochDelaySecs() {
  std::lock_guard lk(mu_);
  return firstEpochDelaySecs_;
}
double PlgGnssVrsDataAnalyzer::SiteDis() {
  std::lock_guard lk(mu_);
  return vrsSiteDis_;
}

prjhttpserv::HttpResult PlgGnssVrsDataAnalyzer::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  const int type = rec.QryAsInt("type", 0);
  switch (type) {
    case 0:
      prjhttp::ResponseLinkIndex(rec.RespW,
                                 {{"status?type=1", "status"}, {"status?type=2", "last recv"}, {"status?type=3", "warning"}});
      return {};
    case 1: {
      SuperValue v = wrapper::NewSVObject();
      {
        std::lock_guard lk(mu_);
        (void)checkCalcuVrsSite();
        v.SetKeyValue("delaysecs", lastEpochTime_.IsZero() ? std::string("0 s")
                                                           : utils::Sprintf("%.2f s", secsSince(lastEpochTime_)));
        v.SetKeyValue("msm", lastEpochMsmN_);
        v.SetKeyValue("vrs-site", utils::Sprintf("%.2f (M)", vrsSiteDis_));
        v.SetKeyValue("site-xyz", utils::Sprintf("%.4f %.4f %.4f", vrsSitePosiX_, vrsSitePosiY_, vrsSitePosiZ_));
        v.SetKeyValue("blh", utils::Sprintf("%.6f %.6f %.2f", b_, l_, h_));
      }
      prjhttp::JSON2TableRec(rec.RespW, PlugId(), v.AsJSONBytesEx(false, false));
      return {};
    }
    case 2: {
      std::lock_guard lk(mu_);
      rec.ResponseText(lastEpochText_);
      return {};
    }
    case 3: {
      std::string out;
      warninglst_->RangeDesc([&](const std::vector<std::string>& a) {
        if (!a.empty()) out += a[0] + "\r\n";
        return true;
      });
      rec.ResponseText(out);
      return {};
    }
    default: return {};
  }
}

std::pair<Any, Error> CreatePlgGnssVrsDataAnalyzerFunc(const AnyList& args) {
  return plgbasev0::CreatePlugin<PlgGnssVrsDataAnalyzer>(args);
}

}  // namespace gnsstools
