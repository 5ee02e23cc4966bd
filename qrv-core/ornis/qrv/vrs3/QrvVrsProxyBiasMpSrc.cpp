#include "ornis/qrv/vrs3/QrvVrsProxyBiasMpSrc.h"

#include <cctype>

#include "ornis/qrv/vrs3/QrvVrsSessionMap.h"
#include "utils/Format.h"

namespace qrvcomm {

using utils::Any;
using utils::Sprintf;
using wrapper::SuperValue;

// ---- session ----

QrvVrsProxyBiasMpSrcSession::QrvVrsProxyBiasMpSrcSession(std::weak_ptr<QrvVrsMpSrcPlg> owner, std::string key,
                                                         std::shared_ptr<utils::Dispatch> disp)
    : QrvVrsMpSrcSession(std::move(owner), std::move(key), std::move(disp)) {}

QrvVrsProxyBiasMpSrcSession::~QrvVrsProxyBiasMpSrcSession() {
  if (upstream_) upstream_->DropHolder();
}

void QrvVrsProxyBiasMpSrcSession::syncSessFunc(std::function<void(QrvVrsProxyBiasMpSrcSession&)> fn) {
  auto o = owner_.lock();
  std::weak_ptr<QrvVrsProxyBiasMpSrcSession> weak =
      std::static_pointer_cast<QrvVrsProxyBiasMpSrcSession>(shared_from_this());
  utils::Error err = PostSessionTask(o ? o->GetPlugID() : std::string(), requestId, weak, std::move(fn));
  if (err && o) o->LogWarnMessage(Sprintf("[%s]任务投递失败:%s", requestId, err.Msg()));
}

bool QrvVrsProxyBiasMpSrcSession::WaitTasks(utils::Duration timeout) {
  return WaitPosted([this](std::function<void()> mark) { syncSessFunc([mark](auto&) { mark(); }); }, timeout);
}

void QrvVrsProxyBiasMpSrcSession::syncUpstream() {
  auto up = GetUpstream();
  if (!up) return;  // no upstream plug-in when the session was made: nothing to join or leave
  const Any self(std::static_pointer_cast<utils::Object>(shared_from_this()));
  const int n = disp_->Count();
  if (n > 0 && !registered_) {
    registered_ = true;
    std::weak_ptr<QrvVrsMpSrcSession> ws = shared_from_this();
    up->AddListener(self, [ws](const Any& sender, const utils::AnyList& args) {
      if (auto sp = ws.lock()) sp->onRecvSrcData(sender, args);
    });
  } else if (n == 0 && registered_) {
    registered_ = false;
    up->RemoveListener(self);
  }
}

void QrvVrsProxyBiasMpSrcSession::AddListener(const Any& key, gnssplugs::VrsSessionListener cb) {
  syncSessFunc([key, cb](QrvVrsProxyBiasMpSrcSession& s) {
    s.disp_->AddListener(key, cb);
    s.touchUse();
    s.syncUpstream();
  });
}

void QrvVrsProxyBiasMpSrcSession::RemoveListener(const Any& key) {
  syncSessFunc([key](QrvVrsProxyBiasMpSrcSession& s) {
    s.touchUse();  // before, so that a sweep never sees no listener with an old use
    s.disp_->RemoveListener(key);
    s.syncUpstream();
  });
}

void QrvVrsProxyBiasMpSrcSession::OnNmea(const Any& key, const std::string& loginHead, const gis::NMEA& posi) {
  syncSessFunc([key, loginHead, posi](QrvVrsProxyBiasMpSrcSession& s) {
    s.touchUse();
    if (auto up = s.GetUpstream()) up->OnNmea(key, loginHead, posi);
  });
}

VrsProxyRequestSessionPtr QrvVrsProxyBiasMpSrcSession::GetUpstream() const {
  std::lock_guard lk(mu_);
  return upstream_;
}

std::string QrvVrsProxyBiasMpSrcSession::RequestData() const {
  std::lock_guard lk(mu_);
  return requestData_;
}

bool QrvVrsProxyBiasMpSrcSession::HasBiasItem() const {
  std::lock_guard lk(mu_);
  return !biasItem_.IsNone();
}

void QrvVrsProxyBiasMpSrcSession::ExtractInfo(int kind, SuperValue& obj, const gis::NMEA* posi) {
  if (kind != 0) return;
  auto up = GetUpstream();
  obj.SetKeyValue("rtcm-delaysecs", up ? Sprintf("%.2f", up->RtcmDelaySecs()) : std::string("99.00"));
  obj.SetKeyValue("rtcminfo", up ? up->NaviInfo() : std::string());
  obj.SetKeyValue("traceid", requestId);
  std::string warn;
  {
    std::lock_guard lk(mu_);
    if (baseX_ == 0) warn = warnmsg_;
  }
  // until a 1005 has gone out the user's record tells why
  obj.SetKeyValue("basesite", !warn.empty() ? warn : baseSiteText(posi));
}

void QrvVrsProxyBiasMpSrcSession::FillJsonStatus(SuperValue& v) const {
  auto up = GetUpstream();
  v.SetKeyValue("id", requestId);
  if (up) {
    v.SetKeyValue("rtcm-info", up->NaviInfo());
    v.SetKeyValue("rtcm-delay-secs", Sprintf("%.2f", up->RtcmDelaySecs()));
  } else {
    v.SetKeyValue("rtcm-info", std::string());
    v.SetKeyValue("rtcm-delay-secs", int64_t(999));
  }
  v.SetKeyValue("refcnt", int64_t(ListenerCount()));
  std::string bias;
  Any item;
  {
    std::lock_guard lk(mu_);
    item = biasItem_;
  }
  if (auto o = std::dynamic_pointer_cast<QrvVrsProxyBiasMpSrcPlg>(owner_.lock())) {
    Any holder;
    if (auto* off = o->BiasIntf(holder)) bias = off->GetOffsetItemStatus(item);
  }
  v.SetKeyValue("bias", bias);
  std::lock_guard lk(mu_);
  v.SetKeyValue("stainfo", Sprintf("[%d][%.4f %.4f %.4f->%.4f %.4f %.4f]", int64_t(staId_), baseX0_, baseY0_, baseZ0_,
                                   baseX_, baseY_, baseZ_));
}

// the upstream base as corrected by the bias plug-in, repeated until the upstream sends another
void QrvVrsProxyBiasMpSrcSession::checkEncode1005(QrvVrsMpSrcPlg& o, utils::Bytes& out) {
  auto* po = dynamic_cast<QrvVrsProxyBiasMpSrcPlg*>(&o);
  if (!po) return;
  const Received1005 r = received1005();
  if (!r.known) return;
  Any item;
  {
    std::lock_guard lk(mu_);
    item = biasItem_;
  }
  const std::string type = po->BiasDstType();
  Any holder;
  gnssplugs::Vrs1005OffsetIntf* off = po->BiasIntf(holder);
  if (item.IsNone() && off) {
    item = off->GetOffsetItem(type, r.lat, r.lng);
    std::lock_guard lk(mu_);
    biasItem_ = item;
  }
  if (item.IsNone() || !off) {
    setWarn(Sprintf("框架偏移[%s], 加载失败", type));
    return;
  }
  const auto moved = off->OffsetItrf(item, 1, r.x, r.y, r.z, kFrameCGCS2000, kFrameCGCS2000);
  if (!std::get<0>(moved)) {
    {
      std::lock_guard lk(mu_);
      biasItem_ = Any();  // asked again at the next epoch
    }
    setWarn(Sprintf("框架偏移[%s]失败", type));
    return;
  }
  sent1005(r, Xyz3{std::get<1>(moved), std::get<2>(moved), std::get<3>(moved)}, out);
}

// ---- plug-in ----

std::pair<Any, utils::Error> CreateQrvVrsProxyBiasMpSrcPlgFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<QrvVrsProxyBiasMpSrcPlg>(args);
}

utils::Error QrvVrsProxyBiasMpSrcPlg::ReloadConf(SuperValue conf) {
  if (!conf) return {};
  utils::Error err = QrvVrsMpSrcPlg::ReloadConf(conf);
  {
    std::lock_guard lk(biasMu_);
    if (!biasConfigured_) {
      biasConfigured_ = true;
      biasPlg_->ConfigOwnerPlug(Any(shared_from_this()));
    }
    if (conf.Exists("biasPlg")) {
      const SuperValue ref = conf.ValueByName("biasPlg");
      const std::string id = ref.IsObject() ? ref.StringByName("id", "") : ref.String();
      if (!id.empty()) biasPlg_->ConfigInnerPlugId(id);
    }
  }
  std::string type = conf.StringByName("biasDstType", "");
  for (char& c : type) c = char(std::tolower(static_cast<unsigned char>(c)));
  std::lock_guard lk(typeMu_);
  biasDstType_ = std::move(type);
  return err;
}

utils::Error QrvVrsProxyBiasMpSrcPlg::Close() {
  // an upstream session keeps its listeners (keyed by the session itself) and
  // a session its upstream session: part them, or neither is freed
  reqlst_.Range([](const std::string&, const VrsMpSrcSessionPtr& s) {
    auto ps = std::dynamic_pointer_cast<QrvVrsProxyBiasMpSrcSession>(s);
    if (auto up = ps ? ps->GetUpstream() : nullptr) up->RemoveListener(Any(std::static_pointer_cast<utils::Object>(s)));
    return true;
  });
  return QrvVrsMpSrcPlg::Close();
}

std::string QrvVrsProxyBiasMpSrcPlg::BiasDstType() const {
  std::lock_guard lk(typeMu_);
  return biasDstType_;
}

gnssplugs::Vrs1005OffsetIntf* QrvVrsProxyBiasMpSrcPlg::BiasIntf(Any& holder) {
  holder = biasPlg_->CheckGetPlug();
  return holder.Probe<gnssplugs::Vrs1005OffsetIntf>();
}

ProxyBiasMpSessionPtr QrvVrsProxyBiasMpSrcPlg::FindProxySession(const std::string& key) const {
  return std::dynamic_pointer_cast<QrvVrsProxyBiasMpSrcSession>(FindSession(key));
}

VrsMpSrcSessionPtr QrvVrsProxyBiasMpSrcPlg::newSession(const std::string& key, std::shared_ptr<utils::Dispatch> disp) {
  std::weak_ptr<QrvVrsMpSrcPlg> weak = std::static_pointer_cast<QrvVrsMpSrcPlg>(shared_from_this());
  return std::make_shared<QrvVrsProxyBiasMpSrcSession>(weak, key, std::move(disp));
}

VrsProxyRequestSessionPtr QrvVrsProxyBiasMpSrcPlg::GetVrsRequestSession(double lat, double lng, double h,
                                                                        const std::string&, const gis::NMEA&) {
  Any p = vrsReqPlg_->CheckGetPlug();
  auto* pr = p.Probe<VrsProxyRequestPlg>();
  if (!pr) return nullptr;
  // no frame in the key: every frame of a position shares one upstream request
  auto up = pr->checkGetSession(Sprintf("%.9f,%.9f,%.3f", lng, lat, h));
  if (up) up->SetForwardUserHead(true);
  return up;
}

void QrvVrsProxyBiasMpSrcPlg::checkInit(QrvVrsMpSrcSession& s, const std::string& loginHead,
                                        const gis::NMEA& posi) {
  auto& ps = static_cast<QrvVrsProxyBiasMpSrcSession&>(s);
  {
    std::lock_guard lk(ps.mu_);
    ps.requestData_ = loginHead;
  }
  if (!ps.GetUpstream()) {
    auto up = GetVrsRequestSession(s.B(), s.L(), s.H(), loginHead, posi);
    if (!up) {
      ps.setWarn("获取vrsReqSession失败");
      return;
    }
    bool bound = false;
    {
      std::lock_guard lk(ps.mu_);
      if (!ps.upstream_) {  // else another caster thread bound it meanwhile
        ps.upstream_ = up;
        up->AddHolder();
        bound = true;
      }
    }
    // listeners that came while there was no upstream join it now
    if (bound) ps.syncSessFunc([](QrvVrsProxyBiasMpSrcSession& x) { x.syncUpstream(); });
  }
  copySettings(s);
}

SuperValue QrvVrsProxyBiasMpSrcPlg::statusValues() const {
  auto v = wrapper::NewSVObject();
  v.SetKeyValue("decode-warn", std::string());
  v.SetKeyValue("reqlst-cnt", int64_t(SessionCount()));
  v.SetKeyValue("bias-plg", biasPlg_->String());
  v.SetKeyValue("bias-type", BiasDstType());
  v.SetKeyValue("now", utils::NowString());
  return v;
}

}  // namespace qrvcomm
