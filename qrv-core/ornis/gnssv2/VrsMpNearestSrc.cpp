#include "ornis/gnssv2/VrsMpNearestSrc.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/ListPages.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "gis/Geo.h"
#include "gis/Nmea.h"
#include "gnss/GnssTypes.h"
#include "gnss/RtcmEpochEncoder.h"
#include "ornis/gnssv2/EnVarsConf.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/Panic.h"
#include "utils/StrUtils.h"

namespace gnssv2 {

using utils::Sprintf;
using utils::Time;
using wrapper::SuperValue;

namespace {

constexpr double kNoEpochSecs = 999;
constexpr double kSelectSecs = 5, kBoundarySecs = 10;
constexpr uint8_t kSigB1c = 29, kSigB2a = 10;

double SecsBetween(const Time& later, const Time& t) { return t.IsZero() ? kNoEpochSecs : later.Sub(t).Seconds(); }

// the first up-to-three numbers of a text split at sep; false without three parts
bool Split3(const std::string& text, char sep, double out[3]) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    if (c == sep) {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  if (parts.size() != 3) return false;
  for (int i = 0; i < 3; ++i) {
    double v = 0;
    out[i] = utils::ParseFloat64(utils::TrimSpaceCRLF(parts[size_t(i)]), v) && std::isfinite(v) ? v : 0;
  }
  return true;
}

// "lng,lat[,h]" of a "posi" parameter
std::array<double, 3> PosiOf(const std::string& text) {
  std::array<double, 3> p{0, 0, 0};
  size_t start = 0;
  for (int i = 0; i < 3 && start <= text.size(); ++i) {
    size_t e = text.find(',', start);
    double v = 0;
    if (utils::ParseFloat64(utils::TrimSpaceCRLF(text.substr(start, e == std::string::npos ? e : e - start)), v) &&
        std::isfinite(v))
      p[size_t(i)] = v;
    if (e == std::string::npos) break;
    start = e + 1;
  }
  return p;
}

utils::Any AsAny(const std::shared_ptr<utils::Object>& o) { return utils::Any(o); }

}  // namespace

std::string Xyz4Text(double x, double y, double z) { return Sprintf("%.4f %.4f %.4f", x, y, z); }

void EncodeEpochMsm4(gnss::GnssSVEpoch& e, gnss::RtcmRawObsEpoch& raw, const gnss::EncodeVars& vars,
                     const gnss::SvSignConvertFunc& conv, uint16_t staId, uint8_t encodeType, utils::Bytes& out,
                     const std::function<void(const utils::Error&)>& onErr) {
  raw.Reset();
  raw.MsmType = 4;
  gnss::GnssSvEpoch2RtcmEpoch(e, raw, nullptr, conv, onErr);
  gnss::RtcmRawEpochEncodRtcmMsm4(
      raw, vars,
      [staId, encodeType](gnss::RtcmRawMsm4& m) {
        if (staId != 0) m.Header.StaID = staId;
        m.Header.ClkSteering = 1;
        m.Header.ExternalClk = 0;
        m.Header.SmoothingType = 0;
        m.Header.SmoothingInterval = 1;
        m.Header.EncodeType = encodeType;
      },
      [&out](uint16_t, std::vector<uint8_t> frame) { out.insert(out.end(), frame.begin(), frame.end()); });
}

// ---------------------------------------------------------------- session

QrvVrsMpNearestSrcDataSession::QrvVrsMpNearestSrcDataSession(std::weak_ptr<VrsMpNearestSrcPlg> owner, std::string sid,
                                                             uint16_t staId, uint32_t idx)
    : id(std::move(sid)), taskIdx(idx), owner_(std::move(owner)), staId_(staId) {}

void QrvVrsMpNearestSrcDataSession::freshEnVars() {
  auto o = owner_.lock();
  if (!o) return;
  auto v = o->templateVars();
  std::lock_guard lk(mu_);
  enVars_ = std::move(v);
}

void QrvVrsMpNearestSrcDataSession::AddListener(const utils::Any& key, gnssplugs::VrsSessionListener cb) {
  disp->AddListener(key, std::move(cb));
  // a first listener drops what the status pages changed
  if (disp->Count() == 1) freshEnVars();
}

void QrvVrsMpNearestSrcDataSession::RemoveListener(const utils::Any& key) { disp->RemoveListener(key); }

bool QrvVrsMpNearestSrcDataSession::InBoundary(const gis::NMEA&) {
  auto o = owner_.lock();
  if (!o) return false;
  return SecsBetween(o->Now(), LastRecvT()) <= kBoundarySecs;
}

void QrvVrsMpNearestSrcDataSession::ExtractInfo(int kind, SuperValue& obj, const gis::NMEA* posi) {
  if (kind != 0) return;
  double x, y, z, b, l;
  uint16_t sta;
  std::string info;
  {
    std::lock_guard lk(mu_);
    x = x_, y = y_, z = z_, b = b_, l = l_;
    sta = staId_;
    info = naviInfo_;
  }
  obj.SetKeyString("rtcminfo", info);
  std::string site = Sprintf("(%s)[%d]%.4f,%.4f,%.4f", id, int(sta), x, y, z);
  if (x != 0 && posi) site = Sprintf("%s(%.2fM)", site, gis::CalcuDis(l, b, posi->GetLng(), posi->GetLat()));
  obj.SetKeyString("basesite", site);
}

bool QrvVrsMpNearestSrcDataSession::IsValid() const {
  std::lock_guard lk(mu_);
  return x_ != 0 && y_ != 0;
}

double QrvVrsMpNearestSrcDataSession::CalcuDis(double lat, double lng) const {
  std::lock_guard lk(mu_);
  return gis::CalcuDis(l_, b_, lng, lat);
}

double QrvVrsMpNearestSrcDataSession::GetDelaySecs() const {
  auto o = owner_.lock();
  return SecsBetween(o ? o->Now() : Time::Now(), LastRecvT());
}

std::array<double, 3> QrvVrsMpNearestSrcDataSession::Xyz() const {
  std::lock_guard lk(mu_);
  if (useSrcXyzFlag_ == 1) return {baseX0_, baseY0_, baseZ0_};
  return {x_, y_, z_};
}

std::string QrvVrsMpNearestSrcDataSession::GetXyz() const {
  auto p = Xyz();
  return Xyz4Text(p[0], p[1], p[2]);
}

std::string QrvVrsMpNearestSrcDataSession::GetBlh() const {
  std::lock_guard lk(mu_);
  return Sprintf("%.6f %.6f %.6f", b_, l_, h_);
}

void QrvVrsMpNearestSrcDataSession::UpdateXyz(double x, double y, double z) {
  gis::Llh p = gis::EcefXyz2PosiLatLngH(x, y, z);
  std::lock_guard lk(mu_);
  x_ = x, y_ = y, z_ = z;
  b_ = p.Lat, l_ = p.Lng, h_ = p.H;
}

void QrvVrsMpNearestSrcDataSession::UpdateBLH(double lat, double lng, double h) {
  gis::Xyz p = gis::Pos2Ecef(lat, lng, h);
  std::lock_guard lk(mu_);
  b_ = lat, l_ = lng, h_ = h;
  x_ = p.X, y_ = p.Y, z_ = p.Z;
}

bool QrvVrsMpNearestSrcDataSession::SetBds3Enable(bool on) {
  std::lock_guard lk(mu_);
  if (!enVars_) return false;
  enVars_->BD3_enable = on;
  return true;
}

bool QrvVrsMpNearestSrcDataSession::SetNaviSysFilter(const std::string& text) {
  std::lock_guard lk(mu_);
  if (!enVars_) return false;
  enVars_->NaviSysFilter = text;
  return true;
}

bool QrvVrsMpNearestSrcDataSession::Bds3Enabled() const {
  std::lock_guard lk(mu_);
  return enVars_ && enVars_->BD3_enable;
}

void QrvVrsMpNearestSrcDataSession::SetShowFlag(uint8_t f) {
  std::lock_guard lk(mu_);
  reqshowflag_ = f;
  if (f == 0) lastepochstr_.clear();
}

uint8_t QrvVrsMpNearestSrcDataSession::ShowFlag() const { return LockedCopy(mu_, reqshowflag_); }

std::string QrvVrsMpNearestSrcDataSession::LastEpochText() const { return LockedCopy(mu_, lastepochstr_); }

uint16_t QrvVrsMpNearestSrcDataSession::StaId() const { return LockedCopy(mu_, staId_); }

void QrvVrsMpNearestSrcDataSession::SetStaId(uint16_t v) {
  std::lock_guard lk(mu_);
  staId_ = v;
}

int8_t QrvVrsMpNearestSrcDataSession::PosiQua() const { return LockedCopy(mu_, posiqua_); }

int8_t QrvVrsMpNearestSrcDataSession::SrcXyzFlag() const { return LockedCopy(mu_, useSrcXyzFlag_); }

void QrvVrsMpNearestSrcDataSession::SetListFields(int8_t posiqua, int8_t srcxyz) {
  std::lock_guard lk(mu_);
  posiqua_ = posiqua;
  useSrcXyzFlag_ = srcxyz;
}

bool QrvVrsMpNearestSrcDataSession::B1cFlag() const { return LockedCopy(mu_, b1c_); }

bool QrvVrsMpNearestSrcDataSession::B2aFlag() const { return LockedCopy(mu_, b2a_); }

std::string QrvVrsMpNearestSrcDataSession::NaviInfo() const { return LockedCopy(mu_, naviInfo_); }

Time QrvVrsMpNearestSrcDataSession::LastRecvT() const { return LockedCopy(mu_, lastrecv_t_); }

Time QrvVrsMpNearestSrcDataSession::LastRtcmT() const { return LockedCopy(mu_, lastRtcmT_); }

std::array<double, 3> QrvVrsMpNearestSrcDataSession::SourceXyz() const {
  std::lock_guard lk(mu_);
  return {baseX0_, baseY0_, baseZ0_};
}

void QrvVrsMpNearestSrcDataSession::Subscribe(const std::string& plugId, const std::string& topic, bool hasTopic) {
  if (plugId != innerEx_->GetInnerPlugId()) innerEx_->SetInnerPlugId(plugId);
  if (!hasTopic) return;
  std::weak_ptr<QrvVrsMpNearestSrcDataSession> weak = weak_from_this();
  // a publisher that does not exist yet is tried again at the next configuration
  (void)innerEx_->Subscribe(topic, [weak](const utils::Any&, const std::string&, const utils::Any&,
                                          const utils::Any& data, const utils::Any&, bool&) {
    if (auto s = weak.lock()) s->onData(data);
    return true;
  });
}

void QrvVrsMpNearestSrcDataSession::Unlist() { innerEx_->Release(); }

std::shared_ptr<utils::ChanTask> QrvVrsMpNearestSrcDataSession::lane() {
  std::lock_guard lk(laneMu_);
  if (!task_ || task_->Terminated()) {
    auto o = owner_.lock();
    if (o && o->tasklst_) task_ = o->tasklst_->CheckGetTask(task_, taskIdx);
  }
  return task_;
}

void QrvVrsMpNearestSrcDataSession::onData(const utils::Any& data) {
  auto t = lane();
  if (!t) return;
  std::weak_ptr<QrvVrsMpNearestSrcDataSession> weak = weak_from_this();
  t->PushTask(
      [weak](const utils::AnyList& args) {
        auto s = weak.lock();
        if (!s || args.empty()) return;
        if (const auto* b = args[0].Get<utils::Bytes>()) s->syncRecvProc(*b);
      },
      data);
}

void QrvVrsMpNearestSrcDataSession::syncRecvProc(const utils::Bytes& b) {
  auto o = owner_.lock();
  if (!o || o->IsRelease()) return;
  auto step = [&] {
    if (!epochDe_) {
      epochDe_ = gnss::NewGnssSVEpochRtcmDecoder();
      std::weak_ptr<QrvVrsMpNearestSrcDataSession> weak = weak_from_this();
      epochDe_->OnRtcmCrcFail = [weak](utils::ByteSpan, const utils::Error& err) {
        auto s = weak.lock();
        if (!s) return;
        if (auto p = s->owner_.lock()) p->LogWarnMessage(Sprintf("[%s]%s", s->id, err.Msg()));
      };
      epochDe_->OnSignConvert = gnss::OnSingalConvertFromRtcm;
      epochDe_->OnEpochFunc = [this](gnss::GnssSVEpoch& e, int) { onEpoch(e); };
      epochDe_->OnRtcmBuf = [this](uint16_t msgId, utils::ByteSpan frame) { return onFrame(msgId, frame); };
    }
    epochRawBuf_.insert(epochRawBuf_.end(), b.begin(), b.end());
    epochDe_->InputBuf(utils::ByteSpan(b.data(), b.size()));
  };
  if (!utils::PanicGuardSwitch.load()) {
    step();
    return;
  }
  bool failed = utils::PanicHandlerCallBack(
      [&](const std::string& failure) {
        std::string raw(epochRawBuf_.begin(), epochRawBuf_.end());
        o->LogWarnMessage(Sprintf("[%s]处理出现异常:%s, \r\n buf:%s", id, failure, utils::BufToHexStr(raw, -1, "")));
      },
      step);
  if (failed) epochRawBuf_.clear();
}

bool QrvVrsMpNearestSrcDataSession::onFrame(uint16_t msgId, utils::ByteSpan frame) {
  if (msgId != 1005 && msgId != 1006) return true;
  gnss::GnssStation st;
  if (gnss::DecodeRtcm1005V1(st, frame, 24) < 0) return true;
  bool listened = disp->Count() > 0;
  std::string warn;
  {
    std::lock_guard lk(mu_);
    sta1005_ = st;
    if (baseX0_ == 0) {
      baseX0_ = st.Pos[0], baseY0_ = st.Pos[1], baseZ0_ = st.Pos[2];
    } else if (listened && (baseX0_ != st.Pos[0] || baseY0_ != st.Pos[1] || baseZ0_ != st.Pos[2])) {
      warn = Sprintf("[%s][%d][接收到1005]坐标发送变化[%.4f %.4f %.4f->%.4f %.4f %.4f]", id, int(staId_), baseX0_,
                     baseY0_, baseZ0_, st.Pos[0], st.Pos[1], st.Pos[2]);
      baseX0_ = st.Pos[0], baseY0_ = st.Pos[1], baseZ0_ = st.Pos[2];
    }
  }
  if (!warn.empty())
    if (auto o = owner_.lock()) o->LogWarnMessage(warn);
  return true;
}

void QrvVrsMpNearestSrcDataSession::onEpoch(gnss::GnssSVEpoch& e) {
  auto o = owner_.lock();
  if (!o) return;
  if (!tempRtcmEpoch_) tempRtcmEpoch_ = std::make_unique<gnss::RtcmRawObsEpoch>();
  bool noVars;
  {
    std::lock_guard lk(mu_);
    noVars = !enVars_;
  }
  if (noVars) freshEnVars();
  const int listeners = disp->Count();
  const Time now = o->Now();
  bool b1c = false, b2a = false;
  b1c = e.SignalExists(gnss::SYS_BDS, kSigB1c);
  b2a = e.SignalExists(gnss::SYS_BDS, kSigB2a);
  std::string warn;
  uint16_t sta;
  bool capture;
  {
    std::lock_guard lk(mu_);
    lastrecv_t_ = now;
    lastRtcmT_ = e.GetGpsTime(Time::Now());
    naviInfo_ = e.StatSatNum();
    b1c_ = b1c, b2a_ = b2a;
    if (listeners > 0 && staId_check0_ != 0 && staId_check0_ != e.StaID)
      warn = Sprintf("[%s]staid发生变化[%d-%d]", id, int(staId_check0_), int(e.StaID));
    staId_check0_ = e.StaID;
    if (staId_ == 0) staId_ = e.StaID;
    sta = staId_;
    capture = reqshowflag_ == 1;
  }
  if (!warn.empty()) o->LogWarnMessage(warn);
  utils::Bytes buf;
  std::vector<std::string> encWarns;
  {
    // the status pages change the settings in place: encode under the lock
    std::lock_guard lk(mu_);
    if (enVars_)
      EncodeEpochMsm4(e, *tempRtcmEpoch_, *enVars_, gnss::OnSingalConvert2RtcmQx, sta, 0, buf,
                      [&](const utils::Error& err) { encWarns.push_back(Sprintf("encode err:%s", err.Msg())); });
  }
  for (const auto& w : encWarns) o->LogWarnMessage(w);
  if (capture) {
    std::string text = Sprintf("[%s]%s\n", id, e.String());
    std::lock_guard lk(mu_);
    lastepochstr_ = text;
  }
  step1005(buf, now);
  step1033(buf, now);
  epochRawBuf_.clear();
  if (buf.empty()) return;
  utils::Any self = AsAny(std::static_pointer_cast<utils::Object>(shared_from_this()));
  disp->DoDispatch(self, utils::AnyList{utils::Any(std::move(buf))});
}

void QrvVrsMpNearestSrcDataSession::step1005(utils::Bytes& buf, const Time& now) {
  auto o = owner_.lock();
  if (!o) return;
  const double interval = o->interval1005();
  gnss::GnssStation st;
  {
    std::lock_guard lk(mu_);
    if (!last1005_t_.IsZero() && now.Sub(last1005_t_).Seconds() < interval) return;
    sta1005_.StationId = staId_;
    for (int i = 0; i < 4; ++i) sta1005_.SetNaviIndicator(i, 1);
    if (useSrcXyzFlag_ == 1) {
      if (baseX0_ == 0) return;  // the next epoch tries again
      sta1005_.Pos = {baseX0_, baseY0_, baseZ0_};
    } else {
      sta1005_.Pos = {x_, y_, z_};
    }
    last1005_t_ = now;
    st = sta1005_;
  }
  st.MsgID = 1005;
  utils::BytesBuilder b;
  int n = gnss::EncodeRtcm1005_ALL(st, b, 0);
  auto v = b.Bytes();
  if (n > 0) buf.insert(buf.end(), v.begin(), v.begin() + std::min<long>(n, long(v.size())));
}

void QrvVrsMpNearestSrcDataSession::step1033(utils::Bytes& buf, const Time& now) {
  auto o = owner_.lock();
  if (!o) return;
  gnss::Gnss1033Rec rec = o->rec1033();
  {
    std::lock_guard lk(mu_);
    if (!last1033_t_.IsZero() && now.Sub(last1033_t_).Seconds() < 5) return;
    last1033_t_ = now;
    rec.StaId = staId_;
  }
  rec.MsgId = 1033;
  rec.SetupID = 0;
  rec.AntennaSerialNumber.clear();
  utils::BytesBuilder b;
  int n = gnss::EncodeRtcm1033_ALL(rec, b, 0);
  auto v = b.Bytes();
  if (n > 0) buf.insert(buf.end(), v.begin(), v.begin() + std::min<long>(n, long(v.size())));
}

// ---------------------------------------------------------------- plug-in

VrsMpNearestSrcPlg::VrsMpNearestSrcPlg() { msglst_->ConfigMaxSize(1024); }

void VrsMpNearestSrcPlg::LogInfoMessage(const std::string& text) {
  prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), false, text);
}

void VrsMpNearestSrcPlg::LogWarnMessage(const std::string& text) {
  prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), true, text);
}

std::unique_ptr<gnss::EncodeVars> VrsMpNearestSrcPlg::templateVars() const {
  std::lock_guard lk(mu_);
  return enVars_->Clone();
}

double VrsMpNearestSrcPlg::interval1005() const { return LockedCopy(mu_, msg1005_interval_secs_); }

gnss::Gnss1033Rec VrsMpNearestSrcPlg::rec1033() const { return LockedCopy(mu_, msg1033_); }

std::string VrsMpNearestSrcPlg::defaultPlugId() const { return LockedCopy(mu_, srcDefaultPlugId_); }

utils::Error VrsMpNearestSrcPlg::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return {};
  {
    std::lock_guard lk(mu_);
    if (!configured_) {
      configured_ = true;
      tasklst_ = utils::NewChanTaskList();
      tasklst_->cachen = 2048;
      tasklst_->ConfigTaskN(3);
    }
    srcDefaultPlugId_ = conf.AsString("src-default-plugid", "");
    ReloadEnVarsConf(*enVars_, conf);
    if (conf.Exists("msg1005-interval-secs")) {
      std::string t = utils::TrimSpaceCRLF(conf.AsString("msg1005-interval-secs", ""));
      double v = 0;
      msg1005_interval_secs_ = utils::ParseFloat64(t, v) && std::isfinite(v) ? v : 5;
    }
    if (conf.Exists("msg1033-AntennaDescriptor"))
      msg1033_.AntennaDescriptor = conf.AsString("msg1033-AntennaDescriptor", "");
    if (conf.Exists("msg1033-ReceiverTypeDescriptor"))
      msg1033_.ReceiverTypeDescriptor = conf.AsString("msg1033-ReceiverTypeDescriptor", "");
    if (conf.Exists("msg1033-ReceiverFirmwareVersion"))
      msg1033_.ReceiverFirmwareVersion = conf.AsString("msg1033-ReceiverFirmwareVersion", "");
    if (conf.Exists("msg1033-ReceiverSerialNumber"))
      msg1033_.ReceiverSerialNumber = conf.AsString("msg1033-ReceiverSerialNumber", "");
  }
  SuperValue src = conf.ValueByName("src");
  if (src.HasNode()) ReloadList(src);
  return {};
}

void VrsMpNearestSrcPlg::ReloadList(SuperValue list) {
  if (!list.HasNode()) return;
  const std::string defPlug = defaultPlugId();
  std::weak_ptr<VrsMpNearestSrcPlg> weak =
      std::static_pointer_cast<VrsMpNearestSrcPlg>(std::static_pointer_cast<plgbase::PlgBase>(shared_from_this()));
  std::vector<std::pair<NearestSessionPtr, SuperValue>> items;
  {
    std::lock_guard lk(mu_);
    // checked under the lock Close drops the stations with: nothing subscribes after it
    if (IsRelease()) return;
    if (!tasklst_) {
      configured_ = true;
      tasklst_ = utils::NewChanTaskList();
      tasklst_->cachen = 2048;
      tasklst_->ConfigTaskN(3);
    }
    const int64_t n = list.IsArray() || list.IsObject() ? list.Count() : 0;
    for (int64_t i = 0; i < n; ++i) {
      SuperValue item = list.ValueByIndex(i);
      std::string sid = item.AsString("id", "");
      if (sid.empty()) continue;
      auto& s = srclst_[sid];
      if (!s) {
        uint16_t sta = uint16_t(sta_sn_.fetch_add(1) + 1);
        s = std::make_shared<QrvVrsMpNearestSrcDataSession>(weak, sid, sta, tasklst_->CreateTaskIdx());
        s->disp = displst_->CheckGetDispatch(utils::Any(sid));
        s->innerEx_->ConfigOwnerPlug(utils::Any(std::static_pointer_cast<utils::Object>(shared_from_this())));
      }
      s->loadflag = 1;
      items.emplace_back(s, item);
    }
  }
  for (auto& [s, item] : items) {
    int64_t staid = item.AsInt64("staid", 0);
    if (staid > 0) s->SetStaId(uint16_t(staid));
    std::string plug = item.AsString("plugid", "");
    if (plug.empty()) plug = defPlug;
    s->Subscribe(plug, item.AsString("topic", ""), item.Exists("topic"));
    s->SetListFields(int8_t(item.AsInt64("posiqua", 0)), int8_t(item.AsInt64("srcxyzflag", 0)));
    double p[3] = {0, 0, 0};
    if (item.Exists("x")) {
      s->UpdateXyz(item.AsFloat64("x", 0), item.AsFloat64("y", 0), item.AsFloat64("z", 0));
    } else if (item.Exists("xyz")) {
      std::string t = item.AsString("xyz", "");
      if (Split3(t, ' ', p) || Split3(t, ',', p)) {
        s->UpdateXyz(p[0], p[1], p[2]);
      } else if (item.Exists("lng")) {
        s->UpdateBLH(item.AsFloat64("lat", 0), item.AsFloat64("lng", 0), item.AsFloat64("height", 0));
      }
    } else if (item.Exists("lng")) {
      s->UpdateBLH(item.AsFloat64("lat", 0), item.AsFloat64("lng", 0), item.AsFloat64("height", 0));
    }
  }
  std::vector<NearestSessionPtr> gone;
  {
    std::lock_guard lk(mu_);
    for (auto it = srclst_.begin(); it != srclst_.end();) {
      if (!it->second->loadflag) {
        gone.push_back(it->second);
        it = srclst_.erase(it);
        continue;
      }
      it->second->loadflag = 0;
      ++it;
    }
  }
  for (auto& s : gone) {
    s->Unlist();
    LogInfoMessage(Sprintf("[%s]已从列表移除", s->id));
  }
}

NearestSessionPtr VrsMpNearestSrcPlg::Find(const std::string& id) const {
  std::lock_guard lk(mu_);
  return MapFind(srclst_, id);
}

std::vector<NearestSessionPtr> VrsMpNearestSrcPlg::Sessions() const {
  std::lock_guard lk(mu_);
  return MapValues(srclst_);
}

std::pair<NearestSessionPtr, double> VrsMpNearestSrcPlg::Nearest(double lat, double lng, bool needQua) const {
  NearestSessionPtr best;
  double bestDis = 0;
  const Time now = Now();
  for (const auto& s : Sessions()) {
    if (!s->IsValid() || SecsBetween(now, s->LastRecvT()) > kSelectSecs) continue;
    if (needQua && s->PosiQua() == 0) continue;
    double d = s->CalcuDis(lat, lng);
    if (!best || d < bestDis) best = s, bestDis = d;
  }
  return {best, bestDis};
}

utils::Any VrsMpNearestSrcPlg::GetMpSession(const std::string&, const std::string&, const gis::NMEA* posi, uint8_t) {
  if (!posi || IsRelease()) return {};
  auto [s, d] = Nearest(posi->GetLat(), posi->GetLng(), false);
  (void)d;
  if (!s) return {};
  return utils::Any(std::static_pointer_cast<utils::Object>(s));
}

utils::Error VrsMpNearestSrcPlg::Close() {
  utils::Error err = plgbase::PlgBase::Close();
  // a subscribed station's endpoint and its publisher hold each other, so a
  // removed plug-in would keep both alive: it unsubscribes and drops them
  std::map<std::string, NearestSessionPtr> gone;
  {
    std::lock_guard lk(mu_);
    gone.swap(srclst_);
  }
  for (auto& [id, s] : gone) s->Unlist();
  return err;
}

void VrsMpNearestSrcPlg::statusList(prjhttpserv::PlgHttpRec& rec, bool onlineOnly) {
  const Time now = Now();
  auto all = Sessions();
  auto online = [&](const NearestSessionPtr& s) { return s->IsValid() && SecsBetween(now, s->LastRecvT()) < 5; };
  auto fill = [&](SuperValue row, const NearestSessionPtr& s, bool full) {
    if (full) row.SetKeyInt("sn", 0);
    row.SetKeyString("id", s->id);
    row.SetKeyInt("staid", s->StaId());
    row.SetKeyString("xyz", s->GetXyz());
    row.SetKeyString("blh", s->GetBlh());
    if (full) row.SetKeyBool("valid", s->IsValid());
    if (!full) row.SetKeyInt("posiqua", s->PosiQua());
    row.SetKeyBool("b1cflag", s->B1cFlag());
    row.SetKeyBool("b2aflag", s->B2aFlag());
    if (full) {
      row.SetKeyInt("posiqua", s->PosiQua());
      row.SetKeyInt("srcXyzflag", s->SrcXyzFlag());
    }
    row.SetKeyString("delay", Sprintf("%.2f", SecsBetween(now, s->LastRecvT())));
    if (full) row.SetKeyInt("refcnt", s->RefCount());
    if (!full) row.SetKeyInt("last", s->LastRecvT().IsZero() ? 0 : s->LastRecvT().UnixSec());
    Time rt = s->LastRtcmT();
    double age = rt.IsZero() ? kNoEpochSecs : gnss::GetNowGPST().Sub(rt).Seconds();
    row.SetKeyString("rtcminfo", Sprintf("%.2f(s) %s", age, s->NaviInfo()));
  };
  SuperValue arr = wrapper::NewSVArray();
  if (onlineOnly) {
    for (const auto& s : all)
      if (online(s)) fill(arr.AppendObject(), s, false);
    prjhttp::ReplyJsonOrTable(rec, GetPlugID(), arr);
    return;
  }
  const int64_t onl = rec.QryAsInt64("online", -1), excep = rec.QryAsInt64("excepflag", -1);
  const std::string search = rec.QryAsString("searchval", "");
  auto posi = PosiOf(rec.QryAsString("posi", ""));
  const bool byPosi = posi[0] != 0 && posi[1] != 0;
  std::vector<std::pair<NearestSessionPtr, double>> rows;
  for (const auto& s : all) {
    if (onl == 1 && !online(s)) continue;
    if (onl != -1 && onl != 1 && online(s)) continue;
    if (excep != -1 && s->B1cFlag() && s->B2aFlag()) continue;
    if (!search.empty() && s->id.find(search) == std::string::npos) continue;
    rows.emplace_back(s, byPosi ? s->CalcuDis(posi[1], posi[0]) : 0);
  }
  if (byPosi) {
    std::stable_sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.second < b.second; });
  } else {
    std::stable_sort(rows.begin(), rows.end(), [](auto& a, auto& b) {
      int ra = a.first->RefCount(), rb = b.first->RefCount();
      return ra != rb ? ra > rb : a.first->id < b.first->id;
    });
  }
  int64_t sn = 0;
  for (auto& [s, d] : rows) {
    SuperValue row = arr.AppendObject();
    fill(row, s, true);
    row.SetKeyInt("sn", ++sn);
    if (byPosi) row.SetKeyDouble("dis", d);
    std::string e = utils::EscapeExUrl(s->id, 3);
    row.SetKeyString("opera", Sprintf("【%s】-【%s】-【%s】", Sprintf("<a href='status?type=2&id=%s&flag=1'>BD3</a>", e),
                                      Sprintf("<a href='status?type=3&id=%s&navisys=GRCEJ'>系统</a>", e),
                                      Sprintf("<a href='status?type=4&id=%s&flag=1'>详细</a>", e)));
  }
  prjhttp::ReplyJsonOrTable(rec, GetPlugID(), arr);
}

prjhttpserv::HttpResult VrsMpNearestSrcPlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  const int type = rec.QryAsInt("type", 0);
  auto notFound = [&](const std::string& id) {
    rec.ResponseJSONValues("code", -1, "msg", Sprintf("[%s]not found!", id));
  };
  switch (type) {
    case 1:
      statusList(rec, false);
      break;
    case 6:
      statusList(rec, true);
      break;
    case 2: {
      std::string id = rec.QryAsString("id", "");
      auto s = Find(id);
      if (!s) {
        notFound(id);
        break;
      }
      s->SetBds3Enable(rec.QryAsInt("flag", 1) == 1);
      rec.ResponseJSONValues("code", 0, "bd3", s->Bds3Enabled());
      break;
    }
    case 3: {
      std::string id = rec.QryAsString("id", "");
      auto s = Find(id);
      if (!s) {
        notFound(id);
        break;
      }
      std::string sys = rec.QryAsString("navisys", "GRCEJ");
      s->SetNaviSysFilter(sys);
      rec.ResponseJSONValues("code", 0, "navisys", sys);
      break;
    }
    case 4: {
      std::string id = rec.QryAsString("id", "");
      auto s = Find(id);
      if (!s) {
        notFound(id);
        break;
      }
      const int flag = rec.QryAsInt("flag", -1);
      if (flag == 1) {
        bool wasOff = s->ShowFlag() == 0;
        s->SetShowFlag(1);
        if (wasOff) std::this_thread::sleep_for(std::chrono::seconds(2));
      } else if (flag == 0) {
        s->SetShowFlag(0);
      }
      if (s->ShowFlag() == 1)
        rec.ResponseText(s->LastEpochText());
      else
        rec.ResponseJSONValues("code", 0, "showflag", int(s->ShowFlag()));
      break;
    }
    case 5: {
      auto posi = PosiOf(rec.QryAsString("posi", ""));
      if (posi[0] == 0 || posi[1] == 0) {
        rec.ResponseJSONValues("code", -1, "msg", std::string("缺少指定posi, 格式:lng,lat"));
        break;
      }
      auto [s, d] = Nearest(posi[1], posi[0], true);
      if (!s) {
        rec.ResponseJSONValues("code", -1, "msg",
                               Sprintf("找不到最近的基站(%.6f,%.6f,%.4f)", posi[0], posi[1], posi[2]));
        break;
      }
      rec.ResponseJSONValues("code", 0, "id", s->id, "dis", Sprintf("%.0f", d));
      break;
    }
    case 98:
      rec.ResponseSyncListNEx(*msglst_);
      break;
    case 99: {
      SuperValue v = wrapper::NewSVObject();
      v.SetKeyString("decode-warn", "");
      {
        std::lock_guard lk(mu_);
        v.SetKeyString("bd3", Sprintf("sys:%s, bd3:%v", enVars_->NaviSysFilter, enVars_->BD3_enable));
      }
      v.SetKeyString("now", utils::NowString());
      prjhttp::JSON2TableRec(rec.RespW, GetPlugID(), v.AsJSONBytesEx(false, false));
      break;
    }
    default:
      prjhttp::ResponseLinkIndex(rec.RespW,
                                 {{"status?type=99", "status"},
                                  {"status?type=98&n=100&searchval=", "msglist"},
                                  {"status?type=1&online=1&excepflag=-1&posi=lng,lat&searchval=", "src-lst"},
                                  {"status?type=5&online=1&posi=lng,lat", "findnearest"},
                                  {"status?type=6", "src-lst-online"}});
  }
  return {};
}

std::pair<utils::Any, utils::Error> CreateVrsMpNearestSrcPlgFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<VrsMpNearestSrcPlg>(args);
}

}  // namespace gnssv2
