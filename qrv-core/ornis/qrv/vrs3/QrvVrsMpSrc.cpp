#include "ornis/qrv/vrs3/QrvVrsMpSrc.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/ListPages.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "gis/Geo.h"
#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/GnssTypes.h"
#include "gnss/RtcmEpochEncoder.h"
#include "gnss/RtcmRawMsm.h"
#include "ornis/gnssv2/EnVarsConf.h"
#include "ornis/gnssv2/SvPipePlugins.h"
#include "ornis/qrv/vrs3/PlgQrvVrsSite.h"
#include "ornis/qrv/vrs3/QrvVrsSessionMap.h"
#include "plg/plgcore/PlgCore.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"

namespace qrvcomm {

using utils::Any;
using utils::Sprintf;
using utils::Time;
using wrapper::SuperValue;

namespace {

constexpr utils::Duration kSweepEvery = utils::kSecond * 30;
constexpr utils::Duration k1033Every = utils::kSecond * 5;
constexpr size_t k1033TextMax = 31;

std::string RefId(const SuperValue& v) { return v.IsObject() ? v.StringByName("id", "") : v.String(); }

bool TrueText(const std::string& t) {
  return t == "true" || t == "TRUE" || t == "1" || t == "YES" || t == "yes" || t == "是";
}

double NumberOf(const Any& v) {
  if (const auto* d = v.Get<double>()) return *d;
  if (const auto* f = v.Get<float>()) return *f;
  int64_t i = 0;
  if (v.AsInt64(i)) return double(i);
  double d = 0;
  if (v.IsText() && utils::ParseFloat64(v.Text(), d)) return d;
  return 0;
}

}  // namespace

const char* VrsFrameText(uint8_t flag) {
  static const char* names[] = {"UNKOWN", "CGCS2000", "WGS84", "ITRF2008", "ITRF2014"};
  return flag <= 4 ? names[flag] : nullptr;
}

uint8_t VrsFrameFlagOf(const std::string& name) {
  std::string s = name;
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (s == "itrf2008") return kFrameITRF2008;
  if (s == "wgs84") return kFrameWGS84;
  if (s == "itrf2014") return kFrameITRF2014;
  return kFrameCGCS2000;
}

VrsGridCell CalcuGridIdAndPosi(double lng, double lat, double km) {
  const gis::GisPoint p = gis::CalcuBaseLngLatGisPoint(4, lng, lat, km);
  return {Sprintf("%.4f,%.4f", p.Lng, p.Lat), p.Lng, p.Lat};
}

// ---- session ----

QrvVrsMpSrcSession::QrvVrsMpSrcSession(std::weak_ptr<QrvVrsMpSrcPlg> owner, std::string key,
                                       std::shared_ptr<utils::Dispatch> disp)
    : requestId(std::move(key)), owner_(std::move(owner)), disp_(std::move(disp)) {}

void QrvVrsMpSrcSession::touchUse() {
  auto o = owner_.lock();
  std::lock_guard lk(mu_);
  lastUseT_ = o ? o->Now() : Time::Now();
}

void QrvVrsMpSrcSession::AddListener(const Any& key, gnssplugs::VrsSessionListener cb) {
  disp_->AddListener(key, std::move(cb));
  touchUse();
}

void QrvVrsMpSrcSession::RemoveListener(const Any& key) {
  // touched first, so that a sweep never sees no listener with an old use
  touchUse();
  disp_->RemoveListener(key);
}

bool QrvVrsMpSrcSession::InBoundary(const gis::NMEA& posi) {
  auto o = owner_.lock();
  if (!o) return true;
  const double len = o->GridLengthM(), maxDis = o->GridMaxDisM();
  if (len <= 0) return true;
  const double d = CalcuDis(posi.GetLng(), posi.GetLat());
  return d <= len || d <= maxDis;
}

void QrvVrsMpSrcSession::OnNmea(const Any&, const std::string&, const gis::NMEA&) {
  if (auto rs = GetVrsReqSession()) rs->PostRequest();
  touchUse();
}

double QrvVrsMpSrcSession::CalcuDis(double lng, double lat) const {
  std::lock_guard lk(mu_);
  return gis::CalcuDis(l_, b_, lng, lat);
}

VrsDataRequestSessionPtr QrvVrsMpSrcSession::GetVrsReqSession() const {
  std::lock_guard lk(mu_);
  return vrsReqSession_;
}

double QrvVrsMpSrcSession::RtcmDelaySecs() const {
  std::lock_guard lk(mu_);
  return VrsDelaySecs(last_rtcm_t_);
}

std::pair<std::string, Xyz3> QrvVrsMpSrcSession::GetNearestBaseSite() const {
  SitePtr s;
  {
    std::lock_guard lk(mu_);
    s = sitePojo_;
  }
  if (!s) return {"", Xyz3{0, 0, 0}};
  return {s->GetId(), s->ITRF2014Xyz()};
}

bool QrvVrsMpSrcSession::SearchVal(const std::string& v) {
  auto [id, xyz] = GetNearestBaseSite();
  (void)xyz;
  return !id.empty() && id.find(v) != std::string::npos;
}

void QrvVrsMpSrcSession::ExtractInfo(int kind, SuperValue& obj, const gis::NMEA* posi) {
  if (kind != 0) return;
  auto rs = GetVrsReqSession();
  obj.SetKeyValue("rtcm-delaysecs", rs ? Sprintf("%.2f", rs->RtcmDelaySecs()) : std::string("99.00"));
  obj.SetKeyValue("rtcminfo", rs ? rs->NaviInfo() : std::string());
  obj.SetKeyValue("traceid", requestId);
  obj.SetKeyValue("basesite", baseSiteText(posi));
  std::lock_guard lk(mu_);
  obj.SetKeyValue("alginfo", utils::DelNonChineseChar(lastAlgInfo_));
  obj.SetKeyValue("algrecvchannel", recvChannel_);
}

std::string QrvVrsMpSrcSession::baseSiteText(const gis::NMEA* posi) const {
  const std::string site = GetNearestBaseSite().first;
  std::lock_guard lk(mu_);
  std::string base = Sprintf("%s,%d,[%.4f %.4f %.4f]->[%.4f %.4f %.4f]", site.empty() ? "" : "(" + site + ")",
                             int64_t(staId_), baseX0_, baseY0_, baseZ0_, baseX_, baseY_, baseZ_);
  if (baseX0_ != 0 && posi)
    base = Sprintf("%s(%.2fM)", base, gis::CalcuDis(baseL0_, baseB0_, posi->GetLng(), posi->GetLat()));
  return base;
}

void QrvVrsMpSrcSession::FillJsonStatus(SuperValue& v) const {
  auto rs = GetVrsReqSession();
  const std::string site = GetNearestBaseSite().first;
  v.SetKeyValue("id", requestId);
  if (rs) {
    v.SetKeyValue("rtcm-info", rs->NaviInfo());
    v.SetKeyValue("rtcm-delay-secs", Sprintf("%.2f", rs->RtcmDelaySecs()));
  } else {
    v.SetKeyValue("rtcm-info", std::string());
    v.SetKeyValue("rtcm-delay-secs", int64_t(999));
  }
  std::lock_guard lk(mu_);
  v.SetKeyValue("stainfo", Sprintf("[%s][%d][%.4f %.4f %.4f->%.4f %.4f %.4f]", site, int64_t(staId_), baseX0_, baseY0_,
                                   baseZ0_, baseX_, baseY_, baseZ_));
  v.SetKeyValue("alginfo", lastAlgInfo_);
  v.SetKeyValue("recvchannel", recvChannel_);
}

uint8_t QrvVrsMpSrcSession::Itrf() const {
  std::lock_guard lk(mu_);
  return itrf_;
}
uint16_t QrvVrsMpSrcSession::StaId() const {
  std::lock_guard lk(mu_);
  return staId_;
}
Xyz3 QrvVrsMpSrcSession::SentBase() const {
  std::lock_guard lk(mu_);
  return {baseX_, baseY_, baseZ_};
}
std::string QrvVrsMpSrcSession::WarnMsg() const {
  std::lock_guard lk(mu_);
  return warnmsg_;
}
utils::Time QrvVrsMpSrcSession::LastUseT() const {
  std::lock_guard lk(mu_);
  return lastUseT_;
}
double QrvVrsMpSrcSession::B() const {
  std::lock_guard lk(mu_);
  return b_;
}
double QrvVrsMpSrcSession::L() const {
  std::lock_guard lk(mu_);
  return l_;
}
double QrvVrsMpSrcSession::H() const {
  std::lock_guard lk(mu_);
  return h_;
}

void QrvVrsMpSrcSession::setWarn(const std::string& text) {
  std::lock_guard lk(mu_);
  warnmsg_ = Sprintf("[%s]%s", utils::NowString(), text);
}

void QrvVrsMpSrcSession::onRecvSrcData(const Any&, const utils::AnyList& args) {
  if (args.empty()) return;
  if (auto* st = args[0].Probe<GnssStationRef>()) {
    if (!st->station) return;
    const gnss::GnssStation& in = *st->station;
    const gis::Llh llh = gis::EcefXyz2PosiLatLngH(in.Pos[0], in.Pos[1], in.Pos[2]);
    std::lock_guard lk(mu_);
    sta1005_.CopyFrom(in);
    baseX0_ = in.Pos[0];
    baseY0_ = in.Pos[1];
    baseZ0_ = in.Pos[2];
    baseB0_ = llh.Lat;
    baseL0_ = llh.Lng;
    baseH0_ = llh.H;
    return;
  }
  if (auto* e = args[0].Probe<gnssv2::SvEpochData>()) {
    if (e->epoch) encodeEpoch(*e->epoch);
  }
}

void QrvVrsMpSrcSession::encodeEpoch(gnss::GnssSVEpoch& e) {
  auto o = owner_.lock();
  if (!o || o->IsRelease()) return;
  std::shared_ptr<const gnss::EncodeVars> vars;
  uint16_t staId;
  bool due1033;
  const Time now = o->Now();
  {
    std::lock_guard lk(mu_);
    last_rtcm_t_ = e.GetGpsTime(Time());
    if (const auto* tag = e.Tag.Get<utils::AnyList>(); tag && tag->size() >= 2) {
      lastAlgInfo_ = (*tag)[0].Text();
      recvChannel_ = (*tag)[1].Text();
    }
    if (staId_ == 0) staId_ = e.StaID;
    staId = staId_;
    vars = enVars_;
    due1033 = last1033_t_.IsZero() || now.Sub(last1033_t_) >= k1033Every;
  }
  if (!vars) {
    std::lock_guard lk(o->varMu_);
    vars = o->enVars_;
  }

  utils::Bytes epochBuf;
  if (!tempRtcmEpoch_) tempRtcmEpoch_ = std::make_unique<gnss::RtcmRawObsEpoch>();
  tempRtcmEpoch_->Reset();
  tempRtcmEpoch_->MsmType = 4;
  std::string encWarn;
  gnss::GnssSvEpoch2RtcmEpoch(e, *tempRtcmEpoch_, carryOverVars(*vars), gnss::OnSingalConvert2RtcmQx,
                              [&](const utils::Error& err) { encWarn = err.Msg(); });
  gnss::RtcmRawEpochEncodRtcmMsm4(
      *tempRtcmEpoch_, *vars,
      [staId](gnss::RtcmRawMsm4& m) {
        m.Header.StaID = staId;
        m.Header.ClkSteering = 1;
        m.Header.SmoothingInterval = 1;
        m.Header.EncodeType = 0;
      },
      [&](uint16_t, std::vector<uint8_t> frame) { epochBuf.insert(epochBuf.end(), frame.begin(), frame.end()); });
  if (!encWarn.empty()) setWarn(encWarn);

  checkEncode1005(*o, epochBuf);
  if (due1033) {
    utils::BytesBuilder b;
    gnss::EncodeRtcm1033_ALL(o->make1033(staId), b, 0);
    const auto v = b.Bytes();
    epochBuf.insert(epochBuf.end(), v.begin(), v.end());
    std::lock_guard lk(mu_);
    last1033_t_ = now;
  }
  if (epochBuf.empty()) return;
  disp_->DoDispatch(Any(std::static_pointer_cast<utils::Object>(shared_from_this())), {Any(std::move(epochBuf))});
}

void QrvVrsMpSrcSession::append1005(gnss::GnssStation st, uint16_t staId, const Xyz3& p, utils::Bytes& out) {
  st.StationId = staId;
  st.NaviIndicator = 8 | 4 | 2 | 1;
  st.Pos = {p[0], p[1], p[2]};
  utils::BytesBuilder b;
  gnss::EncodeRtcm1005_ALL(st, b, 0);
  const auto v = b.Bytes();
  out.insert(out.end(), v.begin(), v.end());
}

// the received base moved from the engine's frame into the session's
void QrvVrsMpSrcSession::checkEncode1005(QrvVrsMpSrcPlg& o, utils::Bytes& out) {
  const Received1005 r = received1005();
  if (!r.known) return;
  ShiftFunc shift;
  {
    std::lock_guard lk(mu_);
    shift = offset1005Func_;
  }
  if (!shift) {
    o.checkOffset1005Func(*this);
    std::lock_guard lk(mu_);
    shift = offset1005Func_;
  }
  if (!shift) {
    setWarn("框架偏移函数加载失败");
    return;
  }
  sent1005(r, shift(o.VrsDataItrf(), r.x, r.y, r.z), out);
}

QrvVrsMpSrcSession::Received1005 QrvVrsMpSrcSession::received1005() const {
  Received1005 r;
  std::lock_guard lk(mu_);
  r.known = sta1005_.Pos[0] != 0 && baseX0_ != 0;
  r.st = sta1005_;
  r.staId = staId_;
  r.x = baseX0_;
  r.y = baseY0_;
  r.z = baseZ0_;
  r.lat = b_;
  r.lng = l_;
  return r;
}

void QrvVrsMpSrcSession::sent1005(const Received1005& r, const Xyz3& p, utils::Bytes& out) {
  append1005(r.st, r.staId, p, out);
  std::lock_guard lk(mu_);
  baseX_ = p[0];
  baseY_ = p[1];
  baseZ_ = p[2];
}

// ---- plug-in ----

QrvVrsMpSrcPlg::QrvVrsMpSrcPlg() : msglst_(utils::NewSyncCycleList<>()), enVars_(gnss::NewEncodeVars()) {
  msglst_->ConfigMaxSize(1024);
}

std::pair<Any, utils::Error> CreateQrvVrsMpSrcPlgFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<QrvVrsMpSrcPlg>(args);
}

void QrvVrsMpSrcPlg::LogInfoMessage(const std::string& text) {
  prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), false, text);
}
void QrvVrsMpSrcPlg::LogWarnMessage(const std::string& text) {
  prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), true, text);
}

utils::Error QrvVrsMpSrcPlg::ReloadConf(SuperValue conf) {
  if (!conf) return {};
  std::lock_guard cl(confMu_);
  if (!configured_) {
    configured_ = true;
    const Any self(shared_from_this());
    vrsReqPlg_->ConfigOwnerPlug(self);
    sitePlg_->ConfigOwnerPlug(self);
    htMap_->ConfigOwnerPlug(self);
    std::weak_ptr<QrvVrsMpSrcPlg> weak = std::static_pointer_cast<QrvVrsMpSrcPlg>(shared_from_this());
    patrolKey_ = Sprintf("qrv.vrs.mp.src.%d", int64_t(CheckDNA()));
    StartIdleSweep(patrolKey_, GetPlugID() + "-idle", kSweepEvery, [weak] {
      if (auto s = weak.lock()) (void)s->DropIdleSessions();
    });
  }
  if (conf.Exists("vrsRequestPlg")) {
    const std::string id = RefId(conf.ValueByName("vrsRequestPlg"));
    if (!id.empty()) vrsReqPlg_->ConfigInnerPlugId(id);
  }
  vrsDataItrf_.store(VrsFrameFlagOf(conf.StringByName("vrsdata-itrf", "")));
  if (conf.Exists("siteplg")) {
    const std::string id = RefId(conf.ValueByName("siteplg"));
    if (!id.empty()) sitePlg_->ConfigInnerPlugId(id);
  }
  if (conf.Exists("htmap")) (void)htMap_->ReloadConf(conf.ValueByName("htmap"));
  if (!conf.StringByName("grid-length-km", "").empty()) {
    const double km = conf.AsFloat64("grid-length-km", 1.0);
    gridLengthM_.store(km > 0 ? km * 1000 : 0);
  }
  if (!conf.StringByName("grid-max-dis-km", "").empty())
    gridMaxDisM_.store(conf.AsFloat64("grid-max-dis-km", 0) * 1000);
  if (conf.Exists("session-idle-secs")) idleSecs_.store(conf.AsInt64("session-idle-secs", kMpSrcDefaultIdleSecs));

  std::lock_guard lk(varMu_);
  // sessions hold the settings they copied: a new object, never an edit
  std::shared_ptr<gnss::EncodeVars> v = enVars_->Clone();
  if (conf.Exists("navisys-filter")) v->NaviSysFilter = conf.StringByName("navisys-filter", "");
  if (conf.Exists("bd3-enable")) v->BD3_enable = TrueText(conf.StringByName("bd3-enable", ""));
  gnssv2::ReloadEnVarsSigLists(*v, conf);
  enVars_ = std::move(v);
  conf.CheckExistsStrFunc("msg1033-AntennaDescriptor", [&](const std::string& s) { ant_ = s; });
  conf.CheckExistsStrFunc("msg1033-ReceiverTypeDescriptor", [&](const std::string& s) { rcvType_ = s; });
  conf.CheckExistsStrFunc("msg1033-ReceiverFirmwareVersion", [&](const std::string& s) { rcvFirmware_ = s; });
  conf.CheckExistsStrFunc("msg1033-ReceiverSerialNumber", [&](const std::string& s) { rcvSerial_ = s; });
  return {};
}

std::pair<Any, utils::Error> QrvVrsMpSrcPlg::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return plgcore::NotifyReloadOrClose(*this, kind, arg);
}

utils::Error QrvVrsMpSrcPlg::Close() {
  if (ReleaseFlag() != 0) return {};
  {
    std::lock_guard cl(confMu_);
    if (!patrolKey_.empty()) utils::DefaultPatrolTask().DelTask(Any(patrolKey_));
  }
  // a data-request session keeps its listeners (keyed by the session itself)
  // and a session keeps its data-request session: part them, or neither is freed
  std::vector<VrsMpSrcSessionPtr> all;
  reqlst_.Range([&](const std::string&, const VrsMpSrcSessionPtr& s) {
    all.push_back(s);
    return true;
  });
  for (auto& s : all) {
    (void)reqlst_.RemoveEx(s->requestId);
    if (auto rs = s->GetVrsReqSession()) rs->RemoveListener(Any(std::static_pointer_cast<utils::Object>(s)));
  }
  return PlgBase::Close();
}

gnss::Gnss1033Rec QrvVrsMpSrcPlg::make1033(uint16_t staId) const {
  auto cut = [](const std::string& s) { return s.size() > k1033TextMax ? s.substr(0, k1033TextMax) : s; };
  gnss::Gnss1033Rec r;
  r.MsgId = 1033;
  r.StaId = staId;
  r.SetupID = 0;
  std::lock_guard lk(varMu_);
  r.AntennaDescriptor = cut(ant_);
  r.ReceiverTypeDescriptor = cut(rcvType_);
  r.ReceiverFirmwareVersion = cut(rcvFirmware_);
  r.ReceiverSerialNumber = cut(rcvSerial_);
  return r;
}

double QrvVrsMpSrcPlg::cellHeight(const std::string& cellId, double userHeight) {
  // the first height stored for a cell is the cell's for everyone
  return NumberOf(htMap_->LoadOrStoreDefault(Any(cellId), Any(userHeight), Any(0.0)));
}

Any QrvVrsMpSrcPlg::GetMpSession(const std::string&, const std::string& loginHead, const gis::NMEA* posi,
                                 uint8_t f) {
  if (!posi || IsRelease()) return {};
  const char* frame = VrsFrameText(f);
  if (!frame) {
    msglst_->LogMsg(Sprintf("不支持的框架标志[%d]", int64_t(f)));
    return {};
  }
  const double lng = posi->GetLng(), lat = posi->GetLat(), height = posi->GetHeight();
  const double gridM = gridLengthM_.load();
  std::string key;
  double sb, sl, sh;
  uint16_t staId = 0;
  if (gridM > 0) {
    const VrsGridCell cell = CalcuGridIdAndPosi(lng, lat, gridM / 1000);
    sh = cellHeight(cell.id, height);
    sb = cell.lat;
    sl = cell.lng;
    staId = MakeStaId(cell.lng, cell.lat);
  } else {
    sb = lat;
    sl = lng;
    sh = height;
  }
  key = Sprintf("%.9f,%.9f,%.3f-%s", sl, sb, sh, frame);
  auto s = reqlst_.LoadOrStoreFunc(key, [&] { return newSession(key, displst_.CheckGetDispatch(Any(key))); });
  {
    std::lock_guard lk(s->mu_);
    s->b_ = sb;
    s->l_ = sl;
    s->h_ = sh;
    s->itrf_ = f;
    if (gridM > 0) s->staId_ = staId;
    s->lastUseT_ = Now();
  }
  checkInit(*s, loginHead, *posi);
  return Any(std::static_pointer_cast<utils::Object>(s));
}

VrsMpSrcSessionPtr QrvVrsMpSrcPlg::newSession(const std::string& key, std::shared_ptr<utils::Dispatch> disp) {
  std::weak_ptr<QrvVrsMpSrcPlg> weak = std::static_pointer_cast<QrvVrsMpSrcPlg>(shared_from_this());
  return std::make_shared<QrvVrsMpSrcSession>(weak, key, std::move(disp));
}

VrsMpSrcSessionPtr QrvVrsMpSrcPlg::FindSession(const std::string& key) const { return reqlst_.Get(key, nullptr); }

VrsDataRequestSessionPtr QrvVrsMpSrcPlg::GetVrsRequestSession(double lat, double lng, double h) {
  Any p = vrsReqPlg_->CheckGetPlug();
  auto* dr = p.Probe<QrvVrsDataRequestPlg>();
  return dr ? dr->CheckGetSession(lat, lng, h) : nullptr;
}

void QrvVrsMpSrcPlg::checkInit(QrvVrsMpSrcSession& s, const std::string&, const gis::NMEA&) {
  if (!s.GetVrsReqSession()) {
    auto rs = GetVrsRequestSession(s.B(), s.L(), s.H());
    if (!rs) {
      std::lock_guard lk(s.mu_);
      s.warnmsg_ = Sprintf("[%s]获取vrsReqSession失败", utils::NowString());
      return;
    }
    std::weak_ptr<QrvVrsMpSrcSession> ws = s.shared_from_this();
    {
      std::lock_guard lk(s.mu_);
      s.vrsReqSession_ = rs;
    }
    rs->AddListener(Any(std::static_pointer_cast<utils::Object>(s.shared_from_this())),
                    [ws](const Any& sender, const utils::AnyList& args) {
                      if (auto sp = ws.lock()) sp->onRecvSrcData(sender, args);
                    });
  }
  copySettings(s);
}

void QrvVrsMpSrcPlg::copySettings(QrvVrsMpSrcSession& s) {
  std::shared_ptr<const gnss::EncodeVars> v;
  {
    std::lock_guard lk(varMu_);
    v = enVars_;
  }
  {
    std::lock_guard lk(s.mu_);
    s.enVars_ = std::move(v);
  }
  checkOffset1005Func(s);
}

void QrvVrsMpSrcPlg::checkOffset1005Func(QrvVrsMpSrcSession& s) {
  Any p = sitePlg_->CheckGetPlug();
  auto* reg = p.Probe<PlgQrvVrsSite>();
  if (!reg) return;
  SitePtr site = reg->FindNearestSitePojoBLH(s.B(), s.L(), s.H());
  if (!site) return;
  std::lock_guard lk(s.mu_);
  QrvVrsMpSrcSession::ShiftFunc fn = OffsetFuncTo(site, s.itrf_);
  s.sitePojo_ = site;
  s.sitePojoUptimePosi_ = site->UptimePosi();
  s.offset1005Func_ = std::move(fn);
}

int QrvVrsMpSrcPlg::DropIdleSessions() {
  return DropIdleFromMap<VrsMpSrcSessionPtr>(reqlst_, idleSecs_.load(), Now(), [](const auto& s) {
    if (auto rs = s->GetVrsReqSession()) rs->RemoveListener(Any(std::static_pointer_cast<utils::Object>(s)));
  });
}

// ---- pages ----

SuperValue QrvVrsMpSrcPlg::statusValues() const {
  auto v = wrapper::NewSVObject();
  v.SetKeyValue("grid-length-m", GridLengthM());
  v.SetKeyValue("grid-max-dis-m", GridMaxDisM());
  v.SetKeyValue("decode-warn", std::string());
  v.SetKeyValue("reqlst-cnt", int64_t(SessionCount()));
  v.SetKeyValue("now", utils::NowString());
  return v;
}

prjhttpserv::HttpResult QrvVrsMpSrcPlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 99:
      prjhttp::JSON2TableRec(rec.RespW, statusTitle(), statusValues().AsJSONBytesEx(false, false));
      break;
    case 98:
      rec.ResponseSyncListNEx(*msglst_);
      break;
    case 1:
      ReplySessionList(rec, reqlst_, rec.QryAsInt64("n", 100));  // as the page always did: one past n
      break;
    default:
      ReplySessionIndex(rec);
  }
  return {};
}

}  // namespace qrvcomm
