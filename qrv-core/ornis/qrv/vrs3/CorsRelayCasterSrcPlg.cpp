#include "ornis/qrv/vrs3/CorsRelayCasterSrcPlg.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <tuple>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/ListPages.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "gis/Geo.h"
#include "gis/Nmea.h"
#include "gnss/GnssTypes.h"
#include "gnss/NtripProto.h"
#include "gnss/RtcmEpochEncoder.h"
#include "ornis/gnssv2/EnVarsConf.h"
#include "ornis/qrv/vrs3/PlgQrvVrsSite.h"
#include "plg/plgbase/PlgStartup.h"
#include "plg/plgcore/PlgCore.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/PatrolTask.h"
#include "utils/StrUtils.h"

namespace qrvcomm {

using utils::Any;
using utils::Sprintf;
using utils::Time;
using wrapper::SuperValue;

namespace {

// the package's running station numbers of sessions outside grid mode
std::atomic<uint32_t> gStaSerial{0};

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string RefId(const SuperValue& v) { return v.IsObject() ? v.StringByName("id", "") : v.String(); }

// a number given as number or text; (present, value) with a text that is no
// number giving fallback
std::pair<bool, double> NumberKey(const SuperValue& conf, const char* key, double fallback) {
  if (!conf.Exists(key)) return {false, 0};
  SuperValue v = conf.ValueByName(key);
  std::string text = utils::TrimSpaceCRLF(v.String());
  if (text.empty()) return {false, 0};
  double d = 0;
  if (!utils::ParseFloat64(text, d) || !std::isfinite(d)) d = fallback;
  return {true, d};
}

double AnyNumber(const Any& v, double def) {
  if (const auto* d = v.Get<double>()) return *d;
  if (const auto* f = v.Get<float>()) return *f;
  if (const auto* i = v.Get<int64_t>()) return double(*i);
  if (const auto* i = v.Get<int32_t>()) return double(*i);
  if (const auto* s = v.Get<std::string>()) {
    double d = 0;
    if (utils::ParseFloat64(utils::TrimSpaceCRLF(*s), d) && std::isfinite(d)) return d;
  }
  return def;
}

bool HasCmdSeparator(const std::string& s) { return s.find_first_of(";~") != std::string::npos; }

}  // namespace

std::string CorsRelaySessionKey(int itrf, double lng, double lat, double h) {
  return std::string(gnss::ItrfFlagName(itrf)) + "-" + Sprintf("%.9f,%.9f,%.3f", lng, lat, h);
}

std::string EscapeCmdField(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '%')
      out += "%25";
    else if (c == ';')
      out += "%3B";
    else if (c == '~')
      out += "%7E";
    else
      out += c;
  }
  return out;
}

// ---- session ----

CorsrelayCasterSrcSession::CorsrelayCasterSrcSession(std::weak_ptr<CorsRelayCasterSrcPlg> o, std::string key,
                                                     uint16_t sta)
    : owner(std::move(o)), id(std::move(key)), disp(utils::NewDispatch(Any(id))), staId(sta) {
  chk.Id = id;
  chk.Bd3_check = chk.Glo_check = chk.Gal_check = chk.B1c_check = chk.B2a_check = 1;
  chk.OnOutputMsg = [](const std::string&, const std::vector<Any>&) {};  // its summary is read on the page
}

CorsrelayCasterSrcSession::~CorsrelayCasterSrcSession() = default;

std::string CorsrelayCasterSrcSession::nowText() const {
  auto o = owner.lock();
  return utils::DateTimeString2(o ? o->Now() : Time::Now());
}

void CorsrelayCasterSrcSession::SetRequest(double lng_, double lat_, double h_, uint8_t itrf_, const std::string& nmea,
                                           const std::string* user, const Time& now) {
  std::lock_guard lk(mu_);
  lng = lng_;
  lat = lat_;
  h = h_;
  itrf = itrf_;
  nmeatext = nmea;
  if (user) userid = *user;
  lastUse_ = now;
}

void CorsrelayCasterSrcSession::SetStaId(uint16_t v) {
  std::lock_guard lk(mu_);
  staId = v;
}

void CorsrelayCasterSrcSession::AddListener(const Any& key, gnssplugs::VrsSessionListener cb) {
  std::lock_guard l(lk_);
  const int before = disp->Count();
  disp->AddListener(key, std::move(cb));
  onlinecnt.fetch_add(1);
  if (dropped.load()) {
    if (auto o = owner.lock()) o->Revive(shared_from_this());
  }
  if (before == 0 && disp->Count() == 1) startSession();
}

void CorsrelayCasterSrcSession::RemoveListener(const Any& key) {
  std::lock_guard l(lk_);
  // an unknown key changes nothing: one stop command for the last listener
  if (!disp->RemoveListener(key)) return;
  onlinecnt.fetch_sub(1);
  if (disp->Count() == 0) stopSession();
}

bool CorsrelayCasterSrcSession::InBoundary(const gis::NMEA& posi) {
  auto o = owner.lock();
  if (!o) return true;
  const double len = o->GridLengthM();
  if (len <= 0) return true;
  const double d = CalcuDis(posi.GetLng(), posi.GetLat());
  return d <= len || d <= o->GridMaxDisM();
}

double CorsrelayCasterSrcSession::CalcuDis(double lng_, double lat_) const {
  std::lock_guard lk(mu_);
  return gis::CalcuDis(lng, lat, lng_, lat_);
}

double CorsrelayCasterSrcSession::RtcmDelaySecs() const {
  Time t;
  {
    std::lock_guard lk(mu_);
    t = lastRtcmT;
  }
  return t.IsZero() ? 99.0 : gnss::RTKGPSDelaySecs(t);
}

std::string CorsrelayCasterSrcSession::StartCommand() const {
  auto o = owner.lock();
  const std::string topic = o ? o->RespChannel() : std::string();
  const std::string inst = plgbase::ReplacePlaceholder("$appuuid$");
  std::lock_guard lk(mu_);
  return Sprintf("%s~%s~%s;%d;%s;%d;%s;%s", id, topic, inst, 1, EscapeCmdField(userid), 0, nmeatext, topic);
}

std::string CorsrelayCasterSrcSession::StopCommand() const {
  auto o = owner.lock();
  const std::string topic = o ? o->RespChannel() : std::string();
  const std::string inst = plgbase::ReplacePlaceholder("$appuuid$");
  std::lock_guard lk(mu_);
  return Sprintf("%s~%s~%s;%d;%s", id, topic, inst, -1, EscapeCmdField(userid));
}

void CorsrelayCasterSrcSession::sendCommand(const std::string& text) {
  if (auto o = owner.lock()) o->SendCommand(Any(std::static_pointer_cast<utils::Object>(shared_from_this())), text);
}

// lk_ is held
void CorsrelayCasterSrcSession::startSession() {
  auto o = owner.lock();
  if (!o) return;
  {
    auto v = o->CloneEnVars();
    std::lock_guard lk(mu_);
    enVars = std::move(v);
  }
  checkOffset1005Func();
  started_ = true;
  lastStartNs_ = SteadyNs();
  sendCommand(StartCommand());
  std::weak_ptr<CorsrelayCasterSrcSession> weak = shared_from_this();
  utils::DefaultPatrolTask().AddTask(Any(std::static_pointer_cast<utils::Object>(shared_from_this())),
                                     o->KeepAliveInterval(), [weak](const Any&, const utils::AnyList&) {
                                       if (auto s = weak.lock()) s->KeepAlive();
                                     });
}

// lk_ is held
void CorsrelayCasterSrcSession::stopSession() {
  started_ = false;
  sendCommand(StopCommand());
  utils::DefaultPatrolTask().DelTask(Any(std::static_pointer_cast<utils::Object>(shared_from_this())));
  auto o = owner.lock();
  std::lock_guard lk(mu_);
  lastLeft_ = o ? o->Now() : Time::Now();
}

void CorsrelayCasterSrcSession::KeepAlive() {
  auto o = owner.lock();
  if (!o) return;
  std::lock_guard l(lk_);
  // the check runs once at once after it is registered and may run once after
  // the stop: neither sends
  if (!started_ || SteadyNs() - lastStartNs_ < o->KeepAliveInterval().ns / 2) return;
  lastStartNs_ = SteadyNs();
  sendCommand(StartCommand());
}

void CorsrelayCasterSrcSession::StopForRelease() {
  std::lock_guard l(lk_);
  if (!started_) return;
  stopSession();
}

bool CorsrelayCasterSrcSession::Started() const {
  std::lock_guard l(lk_);
  return started_;
}

bool CorsrelayCasterSrcSession::TryMarkDropped(const Time& limit) {
  // a listener change in progress keeps the session
  std::unique_lock l(lk_, std::try_to_lock);
  if (!l.owns_lock() || !IdleBefore(limit)) return false;
  dropped.store(true);
  return true;
}

bool CorsrelayCasterSrcSession::IdleBefore(const Time& limit) const {
  if (disp->Count() > 0) return false;
  std::lock_guard lk(mu_);
  for (const Time* t : {&lastUse_, &lastrecv_t, &lastLeft_})
    if (!t->IsZero() && !t->Before(limit)) return false;
  return true;
}

// mu_ is not held
void CorsrelayCasterSrcSession::checkOffset1005Func() {
  auto o = owner.lock();
  if (!o) return;
  double la, lo, hh;
  uint8_t f;
  {
    std::lock_guard lk(mu_);
    la = lat;
    lo = lng;
    hh = h;
    f = itrf;
  }
  SitePtr site = o->FindNearestSite(la, lo, hh);
  Offset1005Func fn = OffsetFuncTo(site, f);
  std::lock_guard lk(mu_);
  if (site) sitePojo = site;
  offset1005Func = std::move(fn);
}

void CorsrelayCasterSrcSession::OnPacket(const utils::DataPacakageDecode& d, const Time& now) {
  std::lock_guard dl(decMu_);
  {
    std::lock_guard lk(mu_);
    backend_sessionid = d.GetHead("id", "");
    dataitrf = gnss::ItrfText2Flag(d.GetHead("itrf", ""));
    backend_grid_id = d.GetHead("grid-id", "");
    backend_grid_connstr = d.GetHead("grid-connstr", "");
    backend_grid_flags = d.GetHead("grid-flags", "");
    backend_region = d.GetHead("grid-region", "");
    lastrecv_t = now;
  }
  if (!epochDecoder) {
    epochDecoder = gnss::NewGnssSVEpochRtcmDecoder();
    epochDecoder->OnSignConvert = gnss::OnSingalConvertFromRtcm;
    epochDecoder->OnRtcmBuf = [this](uint16_t msgId, utils::ByteSpan frame) { return onRtcmFrame(msgId, frame); };
    epochDecoder->OnEpochFunc = [this](gnss::GnssSVEpoch& e, int) { onEpoch(e); };
  }
  epochDecoder->InputBuf(d.GetBodyBuf());
  std::lock_guard lk(mu_);
  busystep = Sprintf("[%s]onResponseBuf done", utils::DateTimeString2(now));
}

// decMu_ is held
bool CorsrelayCasterSrcSession::onRtcmFrame(uint16_t msgId, utils::ByteSpan frame) {
  if (msgId != 1005 && msgId != 1006) return true;
  gnss::GnssStation st;
  if (gnss::DecodeRtcm1005V1(st, frame, 24) < 0) return true;
  sta1005 = st;
  std::lock_guard lk(mu_);
  if (st.Pos[0] != baseX0 || st.Pos[1] != baseY0 || st.Pos[2] != baseZ0) {
    baseX0 = st.Pos[0];
    baseY0 = st.Pos[1];
    baseZ0 = st.Pos[2];
    gis::Llh p = gis::EcefXyz2PosiLatLngH(baseX0, baseY0, baseZ0);
    baseB0 = p.Lat;
    baseL0 = p.Lng;
    baseH0 = p.H;
  }
  return true;
}

// decMu_ is held
void CorsrelayCasterSrcSession::onEpoch(gnss::GnssSVEpoch& e) {
  auto o = owner.lock();
  if (!o) return;
  const uint8_t enc = o->EncodeType();
  const std::string nt = nowText();
  uint16_t sta;
  gnss::EncodeVars vars;
  {
    std::lock_guard lk(mu_);
    busystep = Sprintf("[%s]OnEpochFunc", nt);
    rtcmInfo = e.StatSatNum();
    rtcmsignal = e.StatSignal();
    lastRtcmT = e.GetGpsTime(Time());
    if (!enVars) enVars = o->CloneEnVars();
    if (enc == 2) {
      enVars->GLO_SigFixed = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{2, 3, 8, 9});
    } else {
      enVars->GLO_SigFixed = std::make_shared<std::vector<uint8_t>>();
    }
    vars.CopyFrom(*enVars);
    sta = staId;
  }
  if (!tempRtcmEpoch) {
    tempRtcmEpoch = std::make_unique<gnss::RtcmRawObsEpoch>();
    obsVars_ = std::make_unique<gnss::RtcmObsVars>();
  }
  tempRtcmEpoch->Reset();
  tempRtcmEpoch->MsmType = 4;
  if (enc == 2) {
    tempRtcmEpoch->SortList = {gnss::SYS_GLO, gnss::SYS_BDS, gnss::SYS_GPS, gnss::SYS_GAL, gnss::SYS_QZS};
  } else {
    tempRtcmEpoch->SortList.clear();
  }
  gnss::SvSignConvertFunc hook = enc == 1 ? gnss::OnSingalConvert2RtcmHC : gnss::OnSingalConvert2RtcmQx;
  std::weak_ptr<CorsRelayCasterSrcPlg> weak = o;
  gnss::GnssSvEpoch2RtcmEpoch(e, *tempRtcmEpoch, obsVars_.get(), hook, [weak](const utils::Error& err) {
    if (auto p = weak.lock()) p->LogWarnMessage(Sprintf("GnssSvEpoch2RtcmEpoch, err:%s", err.Msg()));
  });
  const uint8_t encFlag = enc > 1 ? 1 : 0;
  gnss::RtcmRawEpochEncodRtcmMsm4(
      *tempRtcmEpoch, vars,
      [sta, encFlag](gnss::RtcmRawMsm4& m) {
        m.Header.ClkSteering = 1;
        m.Header.SmoothingInterval = 1;
        m.Header.StaID = sta;
        m.Header.EncodeType = encFlag;
      },
      [this](uint16_t, std::vector<uint8_t> frame) {
        epochBuf.WriteBytes(utils::ByteSpan(frame.data(), frame.size()));
      });

  double x0, y0, z0;
  int srcFlag;
  {
    std::lock_guard lk(mu_);
    x0 = baseX0;
    y0 = baseY0;
    z0 = baseZ0;
    srcFlag = dataitrf;
  }
  if (sta1005.Pos[0] != 0 && x0 != 0) {
    sta1005.StationId = sta;
    for (int i = 0; i < 4; ++i) sta1005.SetNaviIndicator(i, 1);
    Offset1005Func fn;
    {
      std::lock_guard lk(mu_);
      fn = offset1005Func;
    }
    if (!fn) {
      checkOffset1005Func();
      std::lock_guard lk(mu_);
      fn = offset1005Func;
    }
    if (fn) {
      Xyz3 p = fn(srcFlag, x0, y0, z0);
      {
        std::lock_guard lk(mu_);
        baseX = p[0];
        baseY = p[1];
        baseZ = p[2];
      }
      gnss::GnssStation out = sta1005;
      out.MsgID = 1005;
      out.Pos = {p[0], p[1], p[2]};
      gnss::EncodeRtcm1005_ALL(out, epochBuf, -1);
    } else {
      std::lock_guard lk(mu_);
      lastwarning = Sprintf("[%s]框架偏移函数加载失败", nt);
    }
    gnss::Gnss1033Rec rec = o->Msg1033(sta);
    gnss::EncodeRtcm1033_ALL(rec, epochBuf, -1);
  }

  if (epochBuf.Len() > 0) {
    {
      std::lock_guard lk(mu_);
      busystep = Sprintf("[%s]DispatchData epochBuf", nt);
    }
    utils::Bytes bytes = epochBuf.CloneBuf();
    epochBuf = utils::BytesBuilder();
    // the checker watches what the users get
    chk.InputRtcmBuf(utils::ByteSpan(bytes.data(), bytes.size()));
    disp->DoDispatch(Any(std::static_pointer_cast<utils::Object>(shared_from_this())), {Any(std::move(bytes))});
  }
}

void CorsrelayCasterSrcSession::ExtractInfo(int kind, SuperValue& obj, const gis::NMEA* posi) {
  if (kind == 11) {
    obj.SetKeyValue("trace-id", id);
    return;
  }
  if (kind != 0) return;
  const double delay = RtcmDelaySecs();
  std::lock_guard lk(mu_);
  obj.SetKeyValue("rtcm-delaysecs", Sprintf("%.2f", delay));
  obj.SetKeyValue("rtcm-sat", rtcmInfo);
  obj.SetKeyValue("rtcm-signal", rtcmsignal);
  obj.SetKeyValue("traceid", id);
  std::string site = sitePojo ? "(" + sitePojo->GetId() + ")" : std::string();
  std::string base = Sprintf("%s,%d,[%.4f %.4f %.4f]->[%.4f %.4f %.4f]", site, int64_t(staId), baseX0, baseY0, baseZ0,
                             baseX, baseY, baseZ);
  if (baseX0 != 0 && posi)
    base = Sprintf("%s(%.2fM)", base, gis::CalcuDis(baseL0, baseB0, posi->GetLng(), posi->GetLat()));
  obj.SetKeyValue("basesite", base);
  obj.SetKeyValue("backend-sessionid", backend_sessionid);
  obj.SetKeyValue("backend-grid-id", backend_grid_id);
  obj.SetKeyValue("backend-grid-connstr", MaskSiteConnString(backend_grid_connstr));
  obj.SetKeyValue("backend-grid-flags", backend_grid_flags);
  obj.SetKeyValue("backend-region", backend_region);
}

void CorsrelayCasterSrcSession::FillRow(SuperValue& r, const Time& now) const {
  std::string chkText;
  {
    // the checker belongs to the decoding
    std::lock_guard dl(decMu_);
    utils::BytesBuilder b;
    chk.TidyAbnormal(b);
    chkText = b.String();
  }
  std::lock_guard lk(mu_);
  r.SetKeyValue("id", id);
  r.SetKeyValue("userid", userid);
  r.SetKeyValue("online", Sprintf("%d/%d", int64_t(onlinecnt.load()), int64_t(disp->Count())));
  r.SetKeyValue("recv-delay", Sprintf("%.2f(s)", lastrecv_t.IsZero() ? -1.0 : now.Sub(lastrecv_t).Seconds()));
  r.SetKeyValue("last-nmea", nmeatext);
  r.SetKeyValue("busystep", busystep);
  r.SetKeyValue("last-warn", lastwarning);
  std::string posi;
  if (sitePojo) {
    posi = Sprintf("xyz:%.4f,%.4f,%.4f(%s)->%.4f,%.4f,%.4f, [%s]offset itrf2008:%s, wgs84:%s,cgcs2000:%s", baseX0,
                   baseY0, baseZ0, std::string(gnss::ItrfFlagName(dataitrf)), baseX, baseY, baseZ, sitePojo->GetId(),
                   sitePojo->OffsetItrf2008Text(), sitePojo->OffsetWgs84Text(), sitePojo->OffsetCgcs2000Text());
  } else {
    posi = Sprintf("xyz:%.4f,%.4f,%.4f->%.4f,%.4f,%.4f", baseX0, baseY0, baseZ0, baseX, baseY, baseZ);
  }
  r.SetKeyValue("rtcm-posi", posi);
  r.SetKeyValue("rtcminfo", rtcmInfo);
  r.SetKeyValue("signal", rtcmsignal);
  r.SetKeyValue("chk", chkText);
}

uint16_t CorsrelayCasterSrcSession::StaId() const {
  std::lock_guard lk(mu_);
  return staId;
}
uint8_t CorsrelayCasterSrcSession::Itrf() const {
  std::lock_guard lk(mu_);
  return itrf;
}
int CorsrelayCasterSrcSession::DataItrf() const {
  std::lock_guard lk(mu_);
  return dataitrf;
}
std::string CorsrelayCasterSrcSession::UserId() const {
  std::lock_guard lk(mu_);
  return userid;
}
std::string CorsrelayCasterSrcSession::NmeaText() const {
  std::lock_guard lk(mu_);
  return nmeatext;
}
std::string CorsrelayCasterSrcSession::LastWarning() const {
  std::lock_guard lk(mu_);
  return lastwarning;
}
std::string CorsrelayCasterSrcSession::BusyStep() const {
  std::lock_guard lk(mu_);
  return busystep;
}
Time CorsrelayCasterSrcSession::LastRecvT() const {
  std::lock_guard lk(mu_);
  return lastrecv_t;
}
Xyz3 CorsrelayCasterSrcSession::Base0() const {
  std::lock_guard lk(mu_);
  return {baseX0, baseY0, baseZ0};
}
Xyz3 CorsrelayCasterSrcSession::BaseSent() const {
  std::lock_guard lk(mu_);
  return {baseX, baseY, baseZ};
}
SitePtr CorsrelayCasterSrcSession::Site() const {
  std::lock_guard lk(mu_);
  return sitePojo;
}

// ---- plug-in ----

CorsRelayCasterSrcPlg::CorsRelayCasterSrcPlg()
    : msglst_(utils::NewSyncCycleList<>()),
      cmdEx_(plgbase::NewInnerEx()),
      vrsRecvEx_(plgbase::NewInnerEx()),
      sitePlg_(plgbase::NewInnerPlug()),
      htMap_(plgbase::NewInnerSyncMap()),
      enVars_(gnss::NewEncodeVars()) {
  msglst_->ConfigMaxSize(1024);
  enVars_->BD3_enable = true;
}

CorsRelayCasterSrcPlg::~CorsRelayCasterSrcPlg() = default;

std::pair<utils::Any, utils::Error> CreateCorsRelayCasterSrcPlgFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<CorsRelayCasterSrcPlg>(args);
}

Time CorsRelayCasterSrcPlg::Now() const { return clock_.Now(); }

void CorsRelayCasterSrcPlg::SetClock(Clock c) { clock_.Set(std::move(c)); }

void CorsRelayCasterSrcPlg::LogWarnMessage(const std::string& text) {
  prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), true, text);
}

void CorsRelayCasterSrcPlg::LogInfoMessage(const std::string& text) {
  prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), false, text);
}

void CorsRelayCasterSrcPlg::setLastWarn(const std::string& text) {
  std::lock_guard lk(warnMu_);
  lastWarn_ = text;
}

std::string CorsRelayCasterSrcPlg::LastWarn() const {
  std::lock_guard lk(warnMu_);
  return lastWarn_;
}

std::string CorsRelayCasterSrcPlg::sweepId() const {
  return Sprintf("%s-idle-sweep-%d", kCorsRelayCasterSrcType, int64_t(PlugDNA()));
}

utils::Error CorsRelayCasterSrcPlg::ReloadConf(SuperValue conf) {
  if (!conf) return {};
  std::lock_guard cl(confMu_);
  const Any self(shared_from_this());
  if (!configured_) {
    configured_ = true;
    cmdEx_->ConfigOwnerPlug(self);
    vrsRecvEx_->ConfigOwnerPlug(self);
    sitePlg_->ConfigOwnerPlug(self);
    htMap_->ConfigOwnerPlug(self);
  }
  (void)htMap_->ReloadConf(conf.ValueByName("htmap"));
  if (auto [has, km] = NumberKey(conf, "grid-length-km", 1); has) grid_length_m_ = km * 1000;
  if (auto [has, km] = NumberKey(conf, "grid-max-dis-km", 0); has) grid_max_dis_m_ = km * 1000;
  if (SuperValue rx = conf.ValueByName("recv-ex"); rx.HasNode()) {
    std::weak_ptr<CorsRelayCasterSrcPlg> weak = std::static_pointer_cast<CorsRelayCasterSrcPlg>(shared_from_this());
    utils::Error err =
        vrsRecvEx_->ReloadConfAndSubscribe(rx, [weak](const Any& sender, const std::string& topic, const Any& subId,
                                                      const Any& data, const Any& tag, bool& stop) {
          auto p = weak.lock();
          return p ? p->onBackendDataRecv(sender, topic, subId, data, tag, stop) : false;
        });
    if (err) LogWarnMessage(Sprintf("[%s]订阅响应通道失败:%s", GetPlugID(), err.Msg()));
    resp_channel_ = plgbase::ReplacePlaceholderForFileName(vrsRecvEx_->TaskTopic());
  }
  (void)cmdEx_->ReloadConf(conf.ValueByName("cmd-ex"));
  if (SuperValue sp = conf.ValueByName("siteplg"); sp.HasNode()) {
    const std::string sid = RefId(sp);
    if (!sid.empty()) sitePlg_->ConfigInnerPlugId(sid);
  }
  if (conf.Exists("encodetype")) encodetype_.store(uint8_t(conf.AsInt64("encodetype", 0)));
  gnssv2::ReloadEnVarsConf(*enVars_, conf);
  if (conf.Exists("bd3-enable")) enVars_->BD3_enable = conf.AsInt64("bd3-enable", 1) == 1;
  msg1033_AntennaDescriptor_ = conf.StringByName("msg1033-AntennaDescriptor", "ADVNULLANTENNA");
  msg1033_ReceiverTypeDescriptor_ = conf.StringByName("msg1033-ReceiverTypeDescriptor", "");
  msg1033_ReceiverFirmwareVersion_ = conf.StringByName("msg1033-ReceiverFirmwareVersion", "WVrs");
  msg1033_ReceiverSerialNumber_ = conf.StringByName("msg1033-ReceiverSerialNumber", "");
  if (conf.Exists("session-idle-secs"))
    idleSecs_.store(std::max<int64_t>(1, conf.AsInt64("session-idle-secs", kCorsRelayDefaultIdleSecs)));

  utils::PatrolTask& patrol = utils::DefaultPatrolTask();
  patrol.CheckStart();
  std::weak_ptr<CorsRelayCasterSrcPlg> weak = std::static_pointer_cast<CorsRelayCasterSrcPlg>(shared_from_this());
  const int64_t every = std::clamp<int64_t>(idleSecs_.load() / 4, 1, 60);
  patrol.AddTask(Any(sweepId()), utils::kSecond * every, [weak](const Any&, const utils::AnyList&) {
    if (auto p = weak.lock()) (void)p->DropIdleSessions();
  });
  return {};
}

std::pair<utils::Any, utils::Error> CorsRelayCasterSrcPlg::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return plgcore::NotifyReloadOrClose(*this, kind, arg);
}

// The broker hears that started sessions end; no check outlives the plug-in.
utils::Error CorsRelayCasterSrcPlg::Close() {
  utils::DefaultPatrolTask().DelTask(Any(sweepId()));
  for (auto& s : Sessions()) s->StopForRelease();
  vrsRecvEx_->UnSubscribePre();
  return PlgBase::Close();
}

std::string CorsRelayCasterSrcPlg::RespChannel() const {
  std::lock_guard lk(confMu_);
  return resp_channel_;
}

std::unique_ptr<gnss::EncodeVars> CorsRelayCasterSrcPlg::CloneEnVars() const {
  std::lock_guard lk(confMu_);
  return enVars_->Clone();
}

bool CorsRelayCasterSrcPlg::Bd3Enabled() const {
  std::lock_guard lk(confMu_);
  return enVars_->BD3_enable;
}

gnss::Gnss1033Rec CorsRelayCasterSrcPlg::Msg1033(uint16_t staId) const {
  gnss::Gnss1033Rec r;
  r.MsgId = 1033;
  r.StaId = staId;
  r.SetupID = 0;
  std::lock_guard lk(confMu_);
  r.AntennaDescriptor = msg1033_AntennaDescriptor_;
  r.ReceiverTypeDescriptor = msg1033_ReceiverTypeDescriptor_;
  r.ReceiverFirmwareVersion = msg1033_ReceiverFirmwareVersion_;
  r.ReceiverSerialNumber = msg1033_ReceiverSerialNumber_;
  return r;
}

double CorsRelayCasterSrcPlg::GridLengthM() const {
  std::lock_guard lk(confMu_);
  return grid_length_m_;
}

double CorsRelayCasterSrcPlg::GridMaxDisM() const {
  std::lock_guard lk(confMu_);
  return grid_max_dis_m_;
}

SitePtr CorsRelayCasterSrcPlg::FindNearestSite(double lat, double lng, double h) {
  Any p = sitePlg_->CheckGetPlug();
  const auto* obj = p.ObjPtr();
  auto reg = obj ? std::dynamic_pointer_cast<PlgQrvVrsSite>(*obj) : nullptr;
  return reg ? reg->FindNearestSitePojoBLH(lat, lng, h) : nullptr;
}

void CorsRelayCasterSrcPlg::SendCommand(const Any& session, const std::string& text) {
  cmdEx_->DispatchData("", session, Any(utils::Bytes(text.begin(), text.end())), Any());
}

double CorsRelayCasterSrcPlg::cellHeight(const std::string& cellId, double userH) {
  Any v = htMap_->LoadOrStoreDefault(Any(cellId), Any(userH), Any(0.0));
  return AnyNumber(v, 0);
}

CorsRelaySessionPtr CorsRelayCasterSrcPlg::checkGetSession(const std::string& key, bool grid, double lng, double lat) {
  std::lock_guard lk(mapMu_);
  auto& s = lstSession_[key];
  if (!s) {
    const uint16_t sta = grid ? MakeStaId(lng, lat) : uint16_t(gStaSerial.fetch_add(1) + 1);
    s = std::make_shared<CorsrelayCasterSrcSession>(std::static_pointer_cast<CorsRelayCasterSrcPlg>(shared_from_this()),
                                                    key, sta);
  }
  return s;
}

utils::Any CorsRelayCasterSrcPlg::GetMpSession(const std::string&, const std::string& loginHead, const gis::NMEA* posi,
                                               uint8_t itrfflag) {
  const Time now = Now();
  if (!posi) {
    // a request without position (proxy-auth mount points) is not served here
    bool warn = false;
    {
      std::lock_guard lk(warnMu_);
      if (lastNoPosiWarnT_.IsZero() || now.Sub(lastNoPosiWarnT_) >= utils::kMinute) {
        lastNoPosiWarnT_ = now;
        warn = true;
      }
    }
    refusedCnt_.fetch_add(1);
    if (warn) LogWarnMessage(Sprintf("[%s]没有位置的请求不提供服务", GetPlugID()));
    return {};
  }
  const uint8_t f = itrfflag <= kFrameITRF2014 ? itrfflag : uint8_t(kFrameUnknown);
  gis::NMEA n = *posi;
  const double len = GridLengthM();
  std::string key, nmea;
  double sLng, sLat, sH;
  if (len > 0) {
    gis::GisPoint cell = gis::CalcuBaseLngLatGisPoint(4, n.GetLng(), n.GetLat(), len / 1000);
    sLng = cell.Lng;
    sLat = cell.Lat;
    sH = cellHeight(Sprintf("%.4f,%.4f", cell.Lng, cell.Lat), n.GetHeight());
    n.SetLat(sLat);
    n.SetLng(sLng);
    n.SetHeight(sH);
  } else {
    sLng = n.GetLng();
    sLat = n.GetLat();
    sH = n.GetHeight();
  }
  nmea = n.Encode();
  // a GGA field with ";" or "~" would move the broker's fields
  if (HasCmdSeparator(nmea)) {
    refusedCnt_.fetch_add(1);
    setLastWarn(Sprintf("[%s]GGA含有分隔符, 不提供服务:%s", utils::DateTimeString2(now), nmea));
    return {};
  }
  key = CorsRelaySessionKey(f, sLng, sLat, sH);
  CorsRelaySessionPtr s = checkGetSession(key, len > 0, sLng, sLat);
  std::string user;
  gnss::NtripHead head;
  const bool parsed = head.ParseText(loginHead);
  if (parsed) user = std::get<0>(head.ExtractBasicAuth());
  s->SetRequest(sLng, sLat, sH, f, nmea, parsed ? &user : nullptr, now);
  if (len > 0) s->SetStaId(MakeStaId(sLng, sLat));
  return Any(std::static_pointer_cast<utils::Object>(s));
}

bool CorsRelayCasterSrcPlg::onBackendDataRecv(const Any&, const std::string&, const Any&, const Any& data, const Any&,
                                              bool&) {
  if (const auto* b = data.Get<utils::Bytes>()) HandleBackendPacket(utils::ByteSpan(b->data(), b->size()));
  return true;
}

void CorsRelayCasterSrcPlg::HandleBackendPacket(utils::ByteSpan packet) {
  const Time now = Now();
  utils::DataPacakageDecode d;
  if (utils::Error err = d.DecodeFromBuf(packet)) {
    dropPackets_.fetch_add(1);
    setLastWarn(Sprintf("[%s]数据包解析失败:%s", utils::DateTimeString2(now), err.Msg()));
    return;
  }
  const std::string idstr = d.GetHead("id", "");
  const std::string key = idstr.substr(0, idstr.find('~'));
  CorsRelaySessionPtr s = FindSession(key);
  if (!s) {
    dropPackets_.fetch_add(1);
    setLastWarn(Sprintf("[%s]找不到对应的session, idstr:%s->%s", utils::DateTimeString2(now), idstr, key));
    return;
  }
  s->OnPacket(d, now);
}

int CorsRelayCasterSrcPlg::DropIdleSessions() {
  const Time limit = Now().Add(-(utils::kSecond * idleSecs_.load()));
  std::vector<CorsRelaySessionPtr> gone;
  {
    std::lock_guard lk(mapMu_);
    for (auto it = lstSession_.begin(); it != lstSession_.end();) {
      if (it->second->TryMarkDropped(limit)) {
        gone.push_back(it->second);
        it = lstSession_.erase(it);
      } else {
        ++it;
      }
    }
  }
  return int(gone.size());
}

void CorsRelayCasterSrcPlg::Revive(const CorsRelaySessionPtr& s) {
  std::lock_guard lk(mapMu_);
  auto& slot = lstSession_[s->id];
  if (!slot) slot = s;
  s->dropped.store(false);
}

CorsRelaySessionPtr CorsRelayCasterSrcPlg::FindSession(const std::string& key) const {
  std::lock_guard lk(mapMu_);
  auto it = lstSession_.find(key);
  return it == lstSession_.end() ? nullptr : it->second;
}

size_t CorsRelayCasterSrcPlg::SessionCount() const {
  std::lock_guard lk(mapMu_);
  return lstSession_.size();
}

std::vector<CorsRelaySessionPtr> CorsRelayCasterSrcPlg::Sessions() const {
  std::lock_guard lk(mapMu_);
  std::vector<CorsRelaySessionPtr> out;
  for (auto& [k, s] : lstSession_) out.push_back(s);
  return out;
}

prjhttpserv::HttpResult CorsRelayCasterSrcPlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 99: {
      auto v = wrapper::NewSVObject();
      v.SetKeyValue("grid-length-m", GridLengthM());
      v.SetKeyValue("grid-max-dis-m", GridMaxDisM());
      v.SetKeyValue("encodetype", int64_t(EncodeType()));
      v.SetKeyValue("now", utils::DateTimeString2(Now()));
      v.SetKeyValue("lastwarn", LastWarn());
      v.SetKeyValue("drop-packet-cnt", dropPackets_.load());
      v.SetKeyValue("refused-cnt", refusedCnt_.load());
      prjhttp::ReplyRecordJsonOrTable(rec, kCorsRelayCasterSrcType, v);
      break;
    }
    case 98:
      rec.ResponseSyncListNEx(*msglst_);
      break;
    case 1:
      statusSessions(rec);
      break;
    default:
      prjhttp::ResponseLinkIndex(rec.RespW, {{"status?type=99", "status"},
                                             {"status?type=98&n=100&searchval=", "msglist"},
                                             {"status?type=1&searchval=", "sessionlist"}});
  }
  return {};
}

void CorsRelayCasterSrcPlg::statusSessions(prjhttpserv::PlgHttpRec& rec) {
  const std::string search = rec.QryAsString("searchval", "");
  std::vector<std::pair<std::string, CorsRelaySessionPtr>> rows;
  for (auto& s : Sessions())
    if (search.empty() || s->id.find(search) != std::string::npos) rows.emplace_back(s->UserId(), s);
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second->id < b.second->id;
  });
  const Time now = Now();
  auto arr = wrapper::NewSVArray();
  int64_t sn = 0;
  for (auto& [u, s] : rows) {
    auto r = arr.AppendObject();
    r.SetKeyValue("sn", ++sn);
    s->FillRow(r, now);
  }
  prjhttp::ReplyJsonOrTable(rec, "sessionlist", arr);
}

}  // namespace qrvcomm
