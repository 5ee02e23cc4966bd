#include "ornis/gnssv2/VrsMpProxySrc.h"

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
#include "gnss/NtripClient.h"
#include "gnss/NtripProto.h"
#include "mnet/NetConn.h"
#include "ornis/gnssv2/EnVarsConf.h"
#include "ornis/gnssv2/VrsMpNearestSrc.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/Panic.h"
#include "utils/PatrolTask.h"
#include "utils/StrUtils.h"

namespace gnssv2 {

using utils::Sprintf;
using utils::Time;
using wrapper::SuperValue;

namespace {

double SecsSince(const Time& now, const Time& t) { return now.Sub(t).Seconds(); }

void SleepFor(utils::Duration d) { std::this_thread::sleep_for(std::chrono::nanoseconds(d.ns)); }

utils::Bytes BytesOf(const std::string& s) { return utils::Bytes(s.begin(), s.end()); }

// every session's client connection is changed by its receive loop only;
// other tasks touch it under this lock
std::mutex& ConnMu() {
  static std::mutex mu;
  return mu;
}

}  // namespace

// ---------------------------------------------------------------- session

VrsMpProxySrcSession::VrsMpProxySrcSession(std::weak_ptr<VrsMpProxySrcPlg> owner, std::string id)
    : requestId(std::move(id)), owner_(std::move(owner)) {
  disp = utils::NewDispatch(utils::Any(requestId));
  lastActive_ = Time::Now();
}

void VrsMpProxySrcSession::touch() {
  std::lock_guard lk(mu_);
  lastActive_ = Time::Now();
}

std::shared_ptr<gnss::NtripClientCltSimple> VrsMpProxySrcSession::client() const { return LockedCopy(mu_, clt_); }

void VrsMpProxySrcSession::AddListener(const utils::Any& key, gnssplugs::VrsSessionListener cb) {
  disp->AddListener(key, std::move(cb));
  touch();
}

void VrsMpProxySrcSession::RemoveListener(const utils::Any& key) {
  auto o = owner_.lock();
  if (!o) return;
  std::weak_ptr<VrsMpProxySrcSession> weak = weak_from_this();
  o->post(shared_from_this(), [weak, key] {
    auto s = weak.lock();
    if (!s) return;
    s->disp->RemoveListener(key);
    s->touch();
    if (s->disp->Count() == 0) s->RequestClose("无连接请求关闭");
  });
}

void VrsMpProxySrcSession::setPosition(double lng, double lat, double h, uint8_t itrf) {
  std::lock_guard lk(mu_);
  l_ = lng, b_ = lat, h_ = h;
  itrf_ = itrf;
}

void VrsMpProxySrcSession::copyConfFromOwner(const std::string& loginHead) {
  auto o = owner_.lock();
  if (!o) return;
  auto be = o->backend();
  gnss::NtripHead head;
  const bool parsed = head.ParseText(loginHead);
  std::lock_guard lk(mu_);
  mp_ = be.mp, user_ = be.user, pass_ = be.pass, addr_ = be.addr;
  if (!parsed) return;
  xforwarded_ = head.ExtractXForwaredForEx(head.ExtractHead("fromaddr"));
  auto [u, p, err] = head.ExtractBasicAuth();
  requestUser_ = u, requestPass_ = p;
  // without a backend user the user logs in upstream with their own account
  if (be.user.empty()) user_ = u, pass_ = p;
  agent_ = head.ExtractUserAgent();
}

bool VrsMpProxySrcSession::checkInit() {
  int32_t zero = 0;
  if (!startedflag_.compare_exchange_strong(zero, 1)) return false;
  auto o = owner_.lock();
  if (!o) {
    startedflag_.store(0);
    return false;
  }
  auto clt = std::make_shared<gnss::NtripClientCltSimple>();
  std::string fwd, tuser;
  {
    std::lock_guard lk(mu_);
    fwd = xforwarded_;
    tuser = requestUser_;
  }
  clt->OnBuildRequestHeadFn = [fwd, tuser](utils::BytesBuilder& b) {
    b.AppendStr(Sprintf("X-Forwarded-For:%s\r\n", fwd));
    b.AppendStr(Sprintf("Transfer-User:%s\r\n", tuser));
  };
  auto vars = o->templateVars();
  const uint8_t et = o->encodeType();
  {
    std::lock_guard lk(mu_);
    clt_ = clt;
    first_nmea_t_ = Time();
    first_rtcm_t_ = Time();
    enVars_ = std::move(vars);
    encodetype_ = et;
  }
  request_disflag_.store(0);
  auto self = shared_from_this();
  utils::SpawnGuarded([self] { self->handleNtripCltRecv(); });
  return true;
}

void VrsMpProxySrcSession::RequestClose(const std::string& reason) {
  request_disflag_.store(1);
  auto c = client();
  if (!c) return;
  std::lock_guard ck(ConnMu());
  if (c->conn && c->disFlag.load() == 0) c->RequestDis(reason);
}

void VrsMpProxySrcSession::dispatch(utils::Bytes b, const utils::Error& err) {
  utils::AnyList args{utils::Any(std::move(b))};
  if (err) args.push_back(utils::Any(err));
  disp->DoDispatch(utils::Any(std::static_pointer_cast<utils::Object>(shared_from_this())), args);
}

void VrsMpProxySrcSession::handleNtripCltRecv() {
  auto o0 = owner_.lock();
  if (!o0) {
    startedflag_.store(0);
    return;
  }
  const bool full = o0->fullProxy();
  const utils::Duration pause = o0->RetryPause, maxPause = o0->MaxRefusalPause;
  o0.reset();
  {
    std::lock_guard lk(mu_);
    lastrecv_t_ = Time::Now();
  }
  utils::Duration refusalPause = pause;
  auto clt = client();
  auto drop = [&](const std::string& reason) {
    std::lock_guard ck(ConnMu());
    clt->RequestDis(reason);
    clt->Close();
  };
  auto alive = [&] {
    auto o = owner_.lock();
    return o && !o->IsRelease() && request_disflag_.load() == 0;
  };
  while (alive()) {
    if (!clt->conn || clt->disFlag.load() != 0) {
      if (clt->conn) {
        std::lock_guard ck(ConnMu());
        clt->Close();
      }
      if (RefCount() == 0) {
        SleepFor(utils::kMillisecond * 100);
        continue;
      }
      std::string addr, user, pass, mp, agent;
      {
        std::lock_guard lk(mu_);
        addr = addr_, user = user_, pass = pass_, mp = mp_;
        if (agent_.empty()) agent_ = gnss::RandNtripAgent();
        agent = agent_;
      }
      if (addr.empty()) {
        SleepFor(pause);
        continue;
      }
      // dialled outside the lock: an unreachable address must not hold up the other sessions
      clt->ConfigAddr(addr);
      auto [conn, err] = mnet::DialTcp("tcp", addr);
      if (err) {
        SleepFor(pause);
        continue;
      }
      {
        std::lock_guard ck(ConnMu());
        clt->conn = conn;
        clt->AuthState = 0;
        clt->disFlag.store(0);
      }
      err = clt->RequestData(user, pass, mp, agent);
      if (err) {
        drop(Sprintf("发送Ntrip请求头异常:%s", err.Msg()));
        if (full) {
          dispatch({}, err);
          break;
        }
        SleepFor(pause);
        continue;
      }
      auto [rest, ferr] = clt->ReadFirst();
      if (ferr) {
        const std::string reply = clt->FirstRecv;
        drop(Sprintf("读取认证数据异常:%s", ferr.Msg()));
        if (full) {
          dispatch(BytesOf(reply), ferr);
          break;
        }
        // a refusal is tried again later and later, so that the account is not locked
        SleepFor(refusalPause);
        refusalPause = std::min(maxPause, utils::Duration{refusalPause.ns * 2});
        continue;
      }
      refusalPause = pause;
      {
        // the read deadline counts from the login
        std::lock_guard lk(mu_);
        lastrecv_t_ = Time::Now();
      }
      if (full && !clt->FirstRecv.empty()) {
        utils::Bytes b = BytesOf(clt->FirstRecv);
        b.insert(b.end(), rest.begin(), rest.end());
        onRecvNtripCltBuf(b, {});
      } else if (!rest.empty()) {
        onRecvNtripCltBuf(rest, {});
      }
      if (auto o = owner_.lock()) {
        std::weak_ptr<VrsMpProxySrcSession> weak = weak_from_this();
        o->post(shared_from_this(), [weak] {
          if (auto s = weak.lock()) s->sendNmea();
        });
      }
      continue;
    }
    utils::Bytes buf(1024);
    auto [n, err] = clt->Read(utils::MutByteSpan(buf.data(), buf.size()));
    if (err || n <= 0) {
      utils::Error e = err ? err : utils::NewError(mnet::kEOFText);
      drop(Sprintf("接收数据出现异常:%s", e.Msg()));
      if (full) {
        dispatch({}, e);
        break;
      }
      continue;
    }
    buf.resize(size_t(n));
    onRecvNtripCltBuf(buf, {});
  }
  if (clt->conn) drop("接收任务结束");
  startedflag_.store(0);
}

void VrsMpProxySrcSession::onRecvNtripCltBuf(const utils::Bytes& b, const utils::Error& err) {
  auto o = owner_.lock();
  if (!o || o->IsRelease()) return;
  if (err) {
    dispatch(b, err);
    return;
  }
  uint8_t et;
  {
    std::lock_guard lk(mu_);
    lastrecv_t_ = Time::Now();
    lastActive_ = lastrecv_t_;
    et = encodetype_;
  }
  if (!decoder_) {
    decoder_ = gnss::NewGnssSVEpochRtcmDecoder();
    decoder_->OnSignConvert = gnss::OnSingalConvertFromRtcm;
    decoder_->OnEpochFunc = [this](gnss::GnssSVEpoch& e, int) { onEpoch(e); };
    decoder_->OnRtcmBuf = [this](uint16_t id, utils::ByteSpan frame) {
      if ((id == 1005 || id == 1033) && EncodeType() != 0) dispatch(utils::Bytes(frame.begin(), frame.end()));
      return true;
    };
  }
  decoder_->InputBuf(utils::ByteSpan(b.data(), b.size()));
  if (et == 0) dispatch(b);
}

void VrsMpProxySrcSession::onEpoch(gnss::GnssSVEpoch& e) {
  uint8_t et;
  std::unique_ptr<gnss::EncodeVars> vars;
  {
    std::lock_guard lk(mu_);
    if (first_rtcm_t_.IsZero()) first_rtcm_t_ = Time::Now();
    lastrtcm_t_ = e.GetGpsTime(Time::Now());
    rtcmInfo_ = e.StatSatNum();
    et = encodetype_;
    if (et != 0 && enVars_) vars = enVars_->Clone();
  }
  if (et == 0 || !vars) return;
  if (!rtcmEpoch_) rtcmEpoch_ = std::make_unique<gnss::RtcmRawObsEpoch>();
  const bool hc = et == 1;
  EncodeEpochMsm4(e, *rtcmEpoch_, *vars, hc ? gnss::OnSingalConvert2RtcmHC : gnss::OnSingalConvert2RtcmQx, 0,
                  hc ? 0 : 1, epochBuf_, nullptr);
  if (epochBuf_.empty()) return;
  utils::Bytes out;
  out.swap(epochBuf_);
  dispatch(std::move(out));
}

void VrsMpProxySrcSession::OnNmea(const utils::Any&, const std::string& loginHead, const gis::NMEA& posi) {
  auto o = owner_.lock();
  if (!o) return;
  gis::NMEA n = posi;
  std::weak_ptr<VrsMpProxySrcSession> weak = weak_from_this();
  std::weak_ptr<VrsMpProxySrcPlg> wo = owner_;
  o->post(shared_from_this(), [weak, wo, n, loginHead]() mutable {
    auto s = weak.lock();
    auto o = wo.lock();
    if (!s || !o) return;
    std::string text = n.NMEAStr.empty() ? n.Encode() : n.NMEAStr;
    if (!s->Running()) {
      if (o->grid_length_m_ <= 0) {
        gis::Xyz p = n.GetPosi();
        uint8_t itrf;
        {
          std::lock_guard lk(s->mu_);
          itrf = s->itrf_;
        }
        s->setPosition(p.X, p.Y, p.Z, itrf);
      }
      s->copyConfFromOwner(loginHead);
      {
        std::lock_guard lk(s->mu_);
        s->lastNmeaText_ = text;
      }
      if (s->checkInit()) return;  // the loop sends it after the login
    }
    {
      std::lock_guard lk(s->mu_);
      s->lastNmeaText_ = text;
      s->last_nmea_t_ = Time::Now();
      s->lastActive_ = s->last_nmea_t_;
    }
    auto c = s->client();
    // the receive loop may be replacing the connection: sendNmea looks at it under the lock
    if (c && c->AuthState.load() == 1) s->sendNmea();
  });
}

void VrsMpProxySrcSession::sendNmea() {
  auto c = client();
  std::string text;
  {
    std::lock_guard lk(mu_);
    text = lastNmeaText_;
  }
  if (!c || text.empty()) return;
  gis::NMEA n;
  if (n.ParseText(text) != 0 || !n.IsOK) return;
  const std::string line = n.Encode() + "\r\n";
  utils::Error err;
  // taken before the write: the answer may be read before the write returns,
  // and a GGA time after it made the first answer's delay negative
  Time sentAt;
  {
    std::lock_guard ck(ConnMu());
    if (!c->conn || c->disFlag.load() != 0) return;
    sentAt = Time::Now();
    err = c->WriteEx(utils::AsBytes(line)).second;
    if (err) c->RequestDis(Sprintf("发送NMEA数据时出现异常:%s", err.Msg()));
  }
  if (err) return;
  std::lock_guard lk(mu_);
  if (first_nmea_t_.IsZero()) first_nmea_t_ = sentAt;
  lastSentNmea_ = Sprintf("[%s]%s", utils::NowString(), line);
}

double VrsMpProxySrcSession::RtcmDelaySecs() const {
  std::lock_guard lk(mu_);
  if (lastrtcm_t_.IsZero()) return 99;
  return gnss::GetNowGPST().Sub(lastrtcm_t_).Seconds();
}

double VrsMpProxySrcSession::GetFirstRtcmDelaySecs() const {
  std::lock_guard lk(mu_);
  if (first_nmea_t_.IsZero()) return -1;
  if (first_rtcm_t_.IsZero()) return SecsSince(Time::Now(), first_nmea_t_);
  return first_rtcm_t_.Sub(first_nmea_t_).Seconds();
}

double VrsMpProxySrcSession::CalcuDis(double lng, double lat) const {
  std::lock_guard lk(mu_);
  return gis::CalcuDis(l_, b_, lng, lat);
}

uint8_t VrsMpProxySrcSession::EncodeType() const { return LockedCopy(mu_, encodetype_); }

void VrsMpProxySrcSession::SetEncodeType(uint8_t t) {
  std::lock_guard lk(mu_);
  encodetype_ = t;
}

std::string VrsMpProxySrcSession::LastNmeaText() const { return LockedCopy(mu_, lastNmeaText_); }

std::pair<std::string, std::string> VrsMpProxySrcSession::UpstreamLogin() const {
  std::lock_guard lk(mu_);
  return {user_, pass_};
}

std::string VrsMpProxySrcSession::RequestUser() const { return LockedCopy(mu_, requestUser_); }

std::string VrsMpProxySrcSession::ForwardedFor() const { return LockedCopy(mu_, xforwarded_); }

void VrsMpProxySrcSession::ExtractInfo(int kind, SuperValue& obj, const gis::NMEA*) {
  if (kind != 0) return;
  obj.SetKeyString("requestid", requestId);
  obj.SetKeyString("rtcm-delaysecs", Sprintf("%.2f", RtcmDelaySecs()));
  std::lock_guard lk(mu_);
  obj.SetKeyString("rtcminfo", rtcmInfo_);
  obj.SetKeyString("backend-connstr", Sprintf("%s@%s/%s", user_, addr_, mp_));
}

void VrsMpProxySrcSession::FillJsonStatus(SuperValue row) const {
  const double delay = RtcmDelaySecs(), first = GetFirstRtcmDelaySecs();
  auto c = client();
  std::lock_guard lk(mu_);
  row.SetKeyString("id", requestId);
  row.SetKeyInt("encodetype", encodetype_);
  row.SetKeyString("nmeatext", lastNmeaText_);
  row.SetKeyString("rtcm-info", rtcmInfo_);
  row.SetKeyInt("refcnt", disp->Count());
  row.SetKeyDouble("rtcm-delay-secs", std::round(delay * 10) / 10);
  // the password is never shown
  row.SetKeyString("backend-connstr", Sprintf("%s:****@%s/%s", user_, addr_, mp_));
  std::string info;
  if (c) {
    std::lock_guard ck(ConnMu());
    info = Sprintf("%s; %.2f(s); %s; %s", c->FirstRecv, first, lastSentNmea_, c->DisReason);
  }
  row.SetKeyString("backend-info", info);
  row.SetKeyString("warnmsg", "");
  std::string e = utils::EscapeExUrl(requestId, 3);
  row.SetKeyString("opera", Sprintf("【%s】【%s】", Sprintf("<a href='status?type=2&id=%s&encodetype=1'>HC</a>", e),
                                    Sprintf("<a href='status?type=2&id=%s&encodetype=2'>QX</a>", e)));
}

// ---------------------------------------------------------------- plug-in

VrsMpProxySrcPlg::VrsMpProxySrcPlg() { msglst_->ConfigMaxSize(1024); }

VrsMpProxySrcPlg::~VrsMpProxySrcPlg() {
  if (workers_) workers_->Stop();
}

void VrsMpProxySrcPlg::LogInfoMessage(const std::string& text) {
  prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), false, text);
}

void VrsMpProxySrcPlg::LogWarnMessage(const std::string& text) {
  prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), true, text);
}

VrsMpProxySrcPlg::Backend VrsMpProxySrcPlg::backend() const {
  std::lock_guard lk(mu_);
  return {addr_, mp_, user_, pass_};
}

std::unique_ptr<gnss::EncodeVars> VrsMpProxySrcPlg::templateVars() const {
  std::lock_guard lk(mu_);
  return enVars_->Clone();
}

uint8_t VrsMpProxySrcPlg::encodeType() const { return LockedCopy(mu_, encodetype_); }

double VrsMpProxySrcPlg::idleSecs() const { return LockedCopy(mu_, idle_secs_); }

double VrsMpProxySrcPlg::readTimeoutSecs() const { return LockedCopy(mu_, read_timeout_secs_); }

utils::Error VrsMpProxySrcPlg::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return {};
  bool first = false;
  {
    std::lock_guard lk(mu_);
    if (!configured_) {
      configured_ = true;
      first = true;
      workers_ = std::make_unique<utils::MultiGroupTask>();
      workers_->Id = GetPlugID();
      workers_->ConfigChannelMaxQueueSize(8192).ConfigFreeChannelTimeout(120).ConfigWorkType(2).ConfigMinWork(1).ConfigMaxWork(
          128);
      workers_->Start();
    }
    fullproxy_.store(int8_t(conf.AsInt64("fullproxy", 0)));
    std::string be = conf.AsString("backend", "");
    if (!be.empty()) {
      gnss::NtripClientConnectString c;
      gnss::ParseNtripClientConnectString(be, c);
      addr_ = c.Addr, user_ = c.User, pass_ = c.Pass, mp_ = c.MountPoint;
    }
    if (conf.Exists("grid-length-km")) {
      std::string t = utils::TrimSpaceCRLF(conf.AsString("grid-length-km", ""));
      double v = 0;
      if (t.empty())
        grid_length_m_ = 0;
      else
        grid_length_m_ = (utils::ParseFloat64(t, v) && std::isfinite(v) ? v : 1) * 1000;
    }
    if (conf.Exists("encodetype")) encodetype_ = uint8_t(conf.AsInt64("encodetype", 0));
    if (conf.Exists("idle-secs")) idle_secs_ = std::max(1.0, conf.AsFloat64("idle-secs", 120));
    if (conf.Exists("read-timeout-secs")) read_timeout_secs_ = std::max(1.0, conf.AsFloat64("read-timeout-secs", 60));
    ReloadEnVarsConf(*enVars_, conf);
  }
  SuperValue ht = conf.ValueByName("htmap");
  if (ht.HasNode()) {
    htMap_->ConfigOwnerPlug(utils::Any(std::static_pointer_cast<utils::Object>(shared_from_this())));
    if (ht.IsObject())
      (void)htMap_->ReloadConf(ht);
    else
      htMap_->SetInnerPlugId(ht.String());
  }
  if (first) {
    std::weak_ptr<plgbase::PlgBase> weak = weak_from_this();
    const std::string group = GetPlugID() + "@proxy.timeout";
    auto& patrol = utils::DefaultPatrolTask();
    patrol.AddTask(utils::Any(group), CheckEvery, [weak, group](const utils::Any&, const utils::AnyList&) {
      (void)utils::DefaultWorkers().PostTaskFunc(utils::Any(group), [weak] {
        if (auto self = weak.lock()) static_cast<VrsMpProxySrcPlg*>(self.get())->CheckTimeout();
      });
    });
    patrol.CheckStart();
  }
  return {};
}

void VrsMpProxySrcPlg::post(const ProxySessionPtr& s, std::function<void()> fn) {
  if (!workers_ || IsRelease()) return;
  if (auto err = workers_->PostTaskFunc(utils::Any(s->requestId), std::move(fn)))
    LogWarnMessage(Sprintf("[%s]任务投递失败:%s", s->requestId, err.Msg()));
}

ProxySessionPtr VrsMpProxySrcPlg::checkGet(const std::string& id, bool& created) {
  std::lock_guard lk(mu_);
  auto& s = reqlst_[id];
  created = !s;
  if (!s) {
    std::weak_ptr<VrsMpProxySrcPlg> weak =
        std::static_pointer_cast<VrsMpProxySrcPlg>(std::static_pointer_cast<plgbase::PlgBase>(shared_from_this()));
    s = std::make_shared<VrsMpProxySrcSession>(weak, id);
  }
  return s;
}

ProxySessionPtr VrsMpProxySrcPlg::Find(const std::string& id) const {
  std::lock_guard lk(mu_);
  return MapFind(reqlst_, id);
}

std::vector<ProxySessionPtr> VrsMpProxySrcPlg::Sessions() const {
  std::lock_guard lk(mu_);
  return MapValues(reqlst_);
}

utils::Any VrsMpProxySrcPlg::GetMpSession(const std::string& sessionid, const std::string& loginHead,
                                          const gis::NMEA* posi, uint8_t itrfflag) {
  if (IsRelease()) return {};
  double gridM;
  {
    std::lock_guard lk(mu_);
    gridM = grid_length_m_;
  }
  ProxySessionPtr s;
  bool created = false;
  if (gridM > 0 && posi) {
    gis::GisPoint cell = gis::CalcuBaseLngLatGisPoint(4, posi->GetLng(), posi->GetLat(), gridM / 1000);
    const std::string cellId = Sprintf("%.4f,%.4f", cell.Lng, cell.Lat);
    double h = 0;
    if (!htMap_->GetInnerPlugId().empty()) {
      // the first height stored for a cell is everyone's
      auto [v, loaded] = htMap_->LoadOrStore(utils::Any(cellId), utils::Any(posi->GetHeight()));
      (void)loaded;
      if (const auto* d = v.Get<double>()) {
        h = *d;
      } else if (const auto* t = v.Get<std::string>()) {
        double x = 0;
        if (utils::ParseFloat64(*t, x) && std::isfinite(x)) h = x;
      }
    }
    const std::string id =
        Sprintf("%s-%s", Sprintf("%.9f,%.9f,%.3f", cell.Lng, cell.Lat, h), std::string(gnss::ItrfFlagName(itrfflag)));
    s = checkGet(id, created);
    s->setPosition(cell.Lng, cell.Lat, h, itrfflag);
  } else {
    s = checkGet(sessionid, created);
    if (posi) {
      gis::Xyz p = posi->GetPosi();
      s->setPosition(p.X, p.Y, p.Z, itrfflag);
    } else {
      std::lock_guard lk(s->mu_);
      s->itrf_ = itrfflag;
    }
  }
  if (created) LogInfoMessage(Sprintf("[%s]新建会话", s->requestId));
  std::weak_ptr<VrsMpProxySrcSession> weak = s;
  post(s, [weak, loginHead] {
    auto x = weak.lock();
    if (!x || x->Running()) return;
    x->copyConfFromOwner(loginHead);
    (void)x->checkInit();
  });
  return utils::Any(std::static_pointer_cast<utils::Object>(s));
}

void VrsMpProxySrcPlg::CheckTimeout() {
  if (IsRelease()) return;
  const Time now = NowFn();
  const double idle = idleSecs(), readTimeout = readTimeoutSecs();
  std::vector<std::pair<ProxySessionPtr, std::string>> gone;
  for (const auto& s : Sessions()) {
    Time lastGga, lastRecv, lastActive;
    {
      std::lock_guard lk(s->mu_);
      lastGga = s->last_nmea_t_, lastRecv = s->lastrecv_t_, lastActive = s->lastActive_;
    }
    if (!lastGga.IsZero() && SecsSince(now, lastRecv) >= 60 && SecsSince(now, lastGga) > 120) {
      gone.emplace_back(s, "超时");
      continue;
    }
    if (s->RefCount() == 0 && SecsSince(now, lastActive) >= idle) {
      // nobody listens and nothing flows: drop it, a later user makes a new one
      s->RequestClose("空闲超时");
      gone.emplace_back(s, "空闲超时");
      continue;
    }
    auto c = s->client();
    if (c && s->Running() && SecsSince(now, lastRecv) >= readTimeout) {
      std::lock_guard ck(ConnMu());
      // a silent upstream would block the read for ever
      if (c->conn && c->disFlag.load() == 0 && c->AuthState == 1)
        c->RequestDis(Sprintf("接收数据超时(%.0fs)", readTimeout));
    }
  }
  if (gone.empty()) return;
  {
    std::lock_guard lk(mu_);
    for (auto& [s, why] : gone) {
      auto it = reqlst_.find(s->requestId);
      if (it != reqlst_.end() && it->second == s) reqlst_.erase(it);
    }
  }
  for (auto& [s, why] : gone) LogInfoMessage(Sprintf("[%s]会话移除:%s", s->requestId, why));
}

utils::Error VrsMpProxySrcPlg::Close() {
  auto err = plgbase::PlgBase::Close();
  utils::DefaultPatrolTask().DelTask(utils::Any(GetPlugID() + "@proxy.timeout"));
  for (const auto& s : Sessions()) s->RequestClose("插件关闭");
  if (workers_) workers_->Stop();
  return err;
}

prjhttpserv::HttpResult VrsMpProxySrcPlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 1: {
      const std::string search = rec.QryAsString("searchval", "");
      SuperValue arr = wrapper::NewSVArray();
      for (const auto& s : Sessions())
        if (search.empty() || s->requestId.find(search) != std::string::npos) s->FillJsonStatus(arr.AppendObject());
      prjhttp::ReplyJsonOrTable(rec, GetPlugID(), arr);
      break;
    }
    case 2: {
      const std::string id = rec.QryAsString("id", "");
      const int et = rec.QryAsInt("encodetype", 0);
      bool created = false;
      auto s = checkGet(id, created);
      s->SetEncodeType(uint8_t(et));
      rec.ResponseJSONValues("code", 0, "encodetype", et);
      break;
    }
    case 98:
      rec.ResponseSyncListNEx(*msglst_);
      break;
    case 99: {
      SuperValue v = wrapper::NewSVObject();
      v.SetKeyInt("encodetype", encodeType());
      v.SetKeyString("workers", workers_ ? workers_->StatusSimpleString() : std::string());
      v.SetKeyString("now", utils::NowString());
      prjhttp::JSON2TableRec(rec.RespW, GetPlugID(), v.AsJSONBytesEx(false, false));
      break;
    }
    default:
      prjhttp::ResponseLinkIndex(rec.RespW, {{"status?type=99", "status"},
                                             {"status?type=98&n=100&searchval=", "msglist"},
                                             {"status?type=1&searchval=", "request-lst"}});
  }
  return {};
}

std::pair<utils::Any, utils::Error> CreateVrsMpProxySrcPlgFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<VrsMpProxySrcPlg>(args);
}

}  // namespace gnssv2
