#include "ornis/corsrelay/CorsRelayBackend.h"

#include <algorithm>

#include "MyProj/PrjHttpUtils/ListPages.h"
#include "gis/Nmea.h"
#include "plg/plgbase/PlgStartup.h"
#include "plg/plgcore/PlgCore.h"
#include "plugs/gnss-plugs/Vrs1005Offset.h"
#include "utils/DataPackage.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/MultiGroupTask.h"
#include "utils/PatrolTask.h"
#include "utils/StrUtils.h"
#include "whttp/HttpClient.h"

namespace qrvcomm {

using utils::Any;
using utils::Bytes;
using utils::Duration;
using utils::Sprintf;
using utils::Time;
using wrapper::SuperValue;

namespace {

constexpr int64_t kFreshNs = 8LL * 3600 * 1000000000LL;
constexpr int64_t kAutoSwitchNs = 60LL * 1000000000LL;
constexpr int32_t kAutoSwitchBytes = 128;

std::string RefId(const SuperValue& v) { return v.IsObject() ? v.StringByName("id", "") : v.String(); }

std::vector<std::string> SplitFields(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t i = 0;
  for (;;) {
    size_t j = s.find(sep, i);
    out.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

// a decimal provider code taken as a signed 8-bit value; 0 when not a number
int8_t CodeOf(const std::string& text) {
  int64_t v = 0;
  if (!utils::ParseInt64(utils::TrimSpaceCRLF(text), v)) return 0;
  return static_cast<int8_t>(static_cast<uint8_t>(v & 0xff));
}

bool Older(const Time& t, const Time& now, int64_t ns) { return t.IsZero() || now.Sub(t).ns >= ns; }

Time Latest(std::initializer_list<Time> ts) {
  Time best;
  for (const Time& t : ts)
    if (!t.IsZero() && (best.IsZero() || t.After(best))) best = t;
  return best;
}

}  // namespace

std::string BackendGridCellId(const std::string& key) {
  size_t first = key.find(',');
  if (first == std::string::npos) return key;
  size_t second = key.find(',', first + 1);
  return second == std::string::npos ? key : key.substr(0, second);
}

std::string BackendProviderTag(int8_t code) {
  switch (code) {
    case 2: case 12: case 22: case 82: return "qxwz";
    case 3: case 13: case 23: case 83: return "hc";
    case 4: case 14: case 24: case 84: return "yd";
    default: return std::to_string(int(code));
  }
}

std::string MaskAccountLine(const std::string& line) {
  std::vector<std::string> f = SplitFields(line, ';');
  if (f.size() < 3) return line;
  f[2] = "***";
  std::string out = f[0];
  for (size_t i = 1; i < f.size(); ++i) out += ";" + f[i];
  return out;
}

bool ParseBackendCommand(const std::string& text, BackendCommand& out) {
  std::vector<std::string> f = SplitFields(text, ';');
  if (f.size() < 3 || f[0].empty()) return false;
  out = BackendCommand();
  out.key = f[0];
  out.userid = f[2];
  out.disconnect = f[1] == "-1";
  if (out.disconnect) return true;
  if (f.size() < 6) return false;
  out.code = CodeOf(f[3]);
  out.nmea = f[4];
  out.respchannel = f[5];
  return true;
}

// ---- user session ----

BackendProcSessionPojo::BackendProcSessionPojo(std::weak_ptr<CorsRelayBackendPlg> o, std::string key)
    : owner(std::move(o)), sessionid(std::move(key)), monitor_recv(utils::NewMonitorSpeedSizeRec()) {
  gridid_ = BackendGridCellId(sessionid);
  auto p = owner.lock();
  monitorKey_ = Sprintf("%s-session-%s", p ? p->GetPlugID() : std::string(), sessionid);
  monitor_recv->Id = monitorKey_;
  utils::DefaultMonitorCenter().AddMonitorRec(Any(monitorKey_), monitor_recv);
}

BackendProcSessionPojo::~BackendProcSessionPojo() { utils::DefaultMonitorCenter().RemoveMonitorRec(Any(monitorKey_)); }

BackendSessionView BackendProcSessionPojo::View() const {
  BackendSessionView v;
  v.sessionid = sessionid;
  v.sess_recv_size = sess_recv_size.load();
  v.onlineflag = onlineflag.load();
  v.reqdisflag = reqdisflag.load();
  v.subflag = subflag.load();
  v.recvclosecnt = recvclosecnt.load();
  v.selectflag_req = selectflag_req.load();
  v.selectflag = selectflag.load();
  v.debugflag = debugflag.load();
  std::lock_guard lk(mu_);
  v.userid = userid_;
  v.gridid = gridid_;
  v.regionstr = regionstr_;
  v.respchannel = respchannel_;
  v.nmeatext = nmeatext_;
  v.lastWarn = lastWarn_;
  v.lng = lng_;
  v.lat = lat_;
  v.height = height_;
  v.startT = startT_;
  v.lastT = lastT_;
  v.last_recv_t = last_recv_t_;
  v.gridPojo = gridPojo_;
  return v;
}

void BackendProcSessionPojo::SetDebugflag(int8_t v) {
  debugflag.store(v);
  if (BackendGridPtr g = GridPojo()) g->SetDebugflag(v);
}

std::string BackendProcSessionPojo::Gridid() const {
  std::lock_guard lk(mu_);
  return gridid_;
}
void BackendProcSessionPojo::SetGridid(const std::string& v) {
  std::lock_guard lk(mu_);
  gridid_ = v;
}
std::string BackendProcSessionPojo::Regionstr() const {
  std::lock_guard lk(mu_);
  return regionstr_;
}
void BackendProcSessionPojo::SetRegionstr(const std::string& v) {
  std::lock_guard lk(mu_);
  regionstr_ = v;
}
std::string BackendProcSessionPojo::Respchannel() const {
  std::lock_guard lk(mu_);
  return respchannel_;
}
std::pair<bool, std::string> BackendProcSessionPojo::SetRespchannel(const std::string& v) {
  std::lock_guard lk(mu_);
  if (v == respchannel_) return {false, {}};
  std::string old = std::move(respchannel_);
  respchannel_ = v;
  return {!old.empty(), old};
}
std::string BackendProcSessionPojo::Userid() const {
  std::lock_guard lk(mu_);
  return userid_;
}
void BackendProcSessionPojo::SetUserid(const std::string& v) {
  std::lock_guard lk(mu_);
  userid_ = v;
}
std::string BackendProcSessionPojo::Nmeatext() const {
  std::lock_guard lk(mu_);
  return nmeatext_;
}
std::string BackendProcSessionPojo::LastWarn() const {
  std::lock_guard lk(mu_);
  return lastWarn_;
}
void BackendProcSessionPojo::SetLastWarn(const std::string& v) {
  std::lock_guard lk(mu_);
  lastWarn_ = v;
}
Time BackendProcSessionPojo::StartT() const {
  std::lock_guard lk(mu_);
  return startT_;
}
Time BackendProcSessionPojo::LastT() const {
  std::lock_guard lk(mu_);
  return lastT_;
}
void BackendProcSessionPojo::SetLastT(const Time& t) {
  std::lock_guard lk(mu_);
  lastT_ = t;
}
Time BackendProcSessionPojo::LastRecvT() const {
  std::lock_guard lk(mu_);
  return last_recv_t_;
}
void BackendProcSessionPojo::Position(double& lng, double& lat, double& height) const {
  std::lock_guard lk(mu_);
  lng = lng_;
  lat = lat_;
  height = height_;
}
void BackendProcSessionPojo::SetOnline(double lng, double lat, double height, const std::string& nmea,
                                       const Time& now) {
  sess_recv_size.store(0);
  std::lock_guard lk(mu_);
  startT_ = now;
  lng_ = lng;
  lat_ = lat;
  height_ = height;
  nmeatext_ = nmea;
}
BackendGridPtr BackendProcSessionPojo::GridPojo() const {
  std::lock_guard lk(mu_);
  return gridPojo_;
}
void BackendProcSessionPojo::SetGridPojo(BackendGridPtr g) {
  std::lock_guard lk(mu_);
  gridPojo_ = std::move(g);
}

GridStartUser BackendProcSessionPojo::StartUser() {
  GridStartUser u;
  u.key = sessionid;
  u.debugflag = debugflag.load();
  {
    std::lock_guard lk(mu_);
    u.userid = userid_;
    u.gridid = gridid_;
    u.lng = lng_;
    u.lat = lat_;
    u.height = height_;
  }
  std::weak_ptr<BackendProcSessionPojo> weak = shared_from_this();
  u.setLastWarn = [weak](const std::string& text) {
    if (auto s = weak.lock()) s->SetLastWarn(text);
  };
  return u;
}

bool BackendProcSessionPojo::onNotify(const Any&, const std::string& topic, const Any&, const Any& data, const Any&,
                                      bool&) {
  auto o = owner.lock();
  if (!o) return false;
  if (const auto* b = data.Get<Bytes>()) {
    BackendGridPtr g = GridPojo();
    // a delivery queued before an unbinding belongs to the old grid
    if (!g || g->id != topic) return false;
    const std::string algFlags = Sprintf("%d,%d", g->Algprocflag(), g->Proxyaddr().empty() ? 0 : 1);
    Bytes pkt = utils::DataPacakageDecodeEncode(
        std::span<const uint8_t>(b->data(), b->size()), {},
        {"id", sessionid, "itrf", BackendItrfName(g->Itrf1()), "grid-id", g->id, "grid-connstr",
         g->NtripConnStr(false), "grid-region", g->Regionstr(), "grid-flags", algFlags});
    const Time now = o->Now();
    {
      std::lock_guard lk(mu_);
      last_recv_t_ = now;
    }
    monitor_recv->Delta(int64_t(b->size()));
    sess_recv_size.fetch_add(int32_t(pkt.size()));
    o->SendUserPacket(Respchannel(), pkt);
    return true;
  }
  if (const auto* t = data.Get<std::string>(); t && *t == "CLOSE") {
    BackendGridPtr g = GridPojo();
    if (!g || g->id != topic) return false;
    recvclosecnt.fetch_add(1);
    o->onSessionClose(shared_from_this());
    return true;
  }
  return false;
}

// ---- plug-in ----

CorsRelayBackendPlg::CorsRelayBackendPlg()
    : msglst_(utils::NewSyncCycleList<>()),
      notifyex_(utils::NewSubscribeCenterASync()),
      cmdEx_(plgbase::NewInnerEx()),
      outputEx_(plgbase::NewInnerEx()),
      algPushEx_(plgbase::NewInnerEx()),
      algPullEx_(plgbase::NewInnerEx()),
      offsetPlg_(plgbase::NewInnerPlug()) {
  msglst_->ConfigMaxSize(kCorsRelayBackendMsgMax);
}

CorsRelayBackendPlg::~CorsRelayBackendPlg() = default;

std::pair<Any, utils::Error> CreateCorsRelayBackendPlgFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<CorsRelayBackendPlg>(args);
}

std::shared_ptr<CorsRelayBackendPlg> CorsRelayBackendPlg::self() {
  return std::static_pointer_cast<CorsRelayBackendPlg>(shared_from_this());
}

std::string CorsRelayBackendPlg::sessionCheckKey() const { return Sprintf("%s-session", GetPlugID()); }
std::string CorsRelayBackendPlg::reportCheckKey() const { return Sprintf("%s-report", GetPlugID()); }
std::string CorsRelayBackendPlg::idleCheckKey() const { return Sprintf("%s-idle", GetPlugID()); }

utils::Error CorsRelayBackendPlg::ReloadConf(SuperValue conf) {
  if (!conf) return {};
  utils::DefaultPatrolTask().CheckStart();
  std::lock_guard cl(confMu_);
  const Any me(shared_from_this());
  if (!configured_) {
    configured_ = true;
    offsetPlg_->ConfigOwnerPlug(me);
    for (auto* ex : {&cmdEx_, &outputEx_, &algPushEx_, &algPullEx_}) (*ex)->ConfigOwnerPlug(me);
  }
  if (SuperValue op = conf.ValueByName("offsetPlg"); op.HasNode()) {
    const std::string oid = RefId(op);
    if (!oid.empty()) offsetPlg_->ConfigInnerPlugId(oid);
  }
  key_session_proc_ = Sprintf("%s-sessionproc", GetPlugID());
  accounturl_ = conf.StringByName("accounturl", "");
  accountreloadurl_ = conf.StringByName("accountreloadurl", "");
  proxyurl_ = conf.StringByName("proxyurl", "");
  rtcm_adapter_flag_.store(int(conf.AsInt64("rtcm-adapter-flag", 0)));
  if (conf.Exists("session-idle-secs"))
    idleSecs_.store(std::max<int64_t>(1, conf.AsInt64("session-idle-secs", kCorsRelayBackendIdleSecs)));

  std::weak_ptr<CorsRelayBackendPlg> weak = self();
  if (SuperValue c = conf.ValueByName("cmd-ex"); c.HasNode()) {
    utils::Error err = cmdEx_->ReloadConfAndSubscribe(
        c, [weak](const Any& sender, const std::string& topic, const Any& subId, const Any& data, const Any& tag,
                  bool& stop) {
          auto p = weak.lock();
          return p ? p->onCmdRecv(sender, topic, subId, data, tag, stop) : false;
        });
    if (err) LogWarnMessage(Sprintf("[%s]订阅命令通道失败:%s", GetPlugID(), err.Msg()));
  }
  if (SuperValue c = conf.ValueByName("output-ex"); c.HasNode()) (void)outputEx_->ReloadConf(c);
  if (SuperValue c = conf.ValueByName("algpull-ex"); c.HasNode()) {
    utils::Error err = algPullEx_->ReloadConfAndSubscribe(
        c, [weak](const Any& sender, const std::string& topic, const Any& subId, const Any& data, const Any& tag,
                  bool& stop) {
          auto p = weak.lock();
          return p ? p->onAlgPull(sender, topic, subId, data, tag, stop) : false;
        });
    if (err) LogWarnMessage(Sprintf("[%s]订阅算法通道失败:%s", GetPlugID(), err.Msg()));
  }
  if (SuperValue c = conf.ValueByName("algpush-ex"); c.HasNode()) (void)algPushEx_->ReloadConf(c);

  utils::PatrolTask& patrol = utils::DefaultPatrolTask();
  const std::string ownGroup = GetPlugID();
  patrol.AddTask(Any(reportCheckKey()), Duration(reportNs_.load()), [weak, ownGroup](const Any&, const utils::AnyList&) {
    (void)utils::DefaultWorkers().PostTaskFunc(Any(ownGroup), [weak] {
      if (auto p = weak.lock()) {
        p->ReportNtripAccount();
        p->ReportProxy();
      }
    });
  });
  const Duration limit(scanLimitNs_.load());
  patrol.AddTask(Any(sessionCheckKey()), Duration(scanNs_.load()), [weak, limit](const Any&, const utils::AnyList&) {
    if (auto p = weak.lock()) (void)p->PostSessionTask([weak, limit] {
        if (auto q = weak.lock()) q->checkSessionTimeout(limit);
      });
  });
  const int64_t every = std::clamp<int64_t>(idleSecs_.load() / 4, 1, 60);
  patrol.AddTask(Any(idleCheckKey()), utils::kSecond * every, [weak](const Any&, const utils::AnyList&) {
    if (auto p = weak.lock()) p->DropIdle(utils::kSecond * p->SessionIdleSecs());
  });
  return {};
}

std::pair<Any, utils::Error> CorsRelayBackendPlg::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return plgcore::NotifyReloadOrClose(*this, kind, arg);
}

// Stops the periodic work and the two inputs, and takes every user offline
// so that grids whose last user leaves release their outside accounts.
utils::Error CorsRelayBackendPlg::Close() {
  utils::PatrolTask& patrol = utils::DefaultPatrolTask();
  patrol.DelTask(Any(reportCheckKey()));
  patrol.DelTask(Any(sessionCheckKey()));
  patrol.DelTask(Any(idleCheckKey()));
  {
    std::lock_guard cl(confMu_);
    if (cmdEx_) cmdEx_->UnSubscribePre();
    if (algPullEx_) algPullEx_->UnSubscribePre();
  }
  for (const BackendSessionPtr& s : Sessions()) {
    s->reqdisflag.store(1);
    requestSessionOffline(s, "插件关闭");
  }
  return PlgBase::Close();
}

// ---- logging ----

void CorsRelayBackendPlg::LogDebugMessage(const std::string& text) {
  if (msglst_) msglst_->LogMsg(text);
  utils::Log().DebugTypef(GetPlugID(), "%s", text);
}

void CorsRelayBackendPlg::LogInfoMessage(const std::string& text) {
  if (msglst_)
    prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), false, text);
  else
    utils::Log().InfoTypef(GetPlugID(), "%s", text);
}

void CorsRelayBackendPlg::LogWarnMessage(const std::string& text) {
  if (msglst_)
    prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), true, text);
  else
    utils::Log().WarnTypef(GetPlugID(), "%s", text);
}

// ---- grid host ----

int CorsRelayBackendPlg::PublishGrid(const std::string& topic, const Any& sender, const Any& data, const Any& tag) {
  return notifyex_ ? notifyex_->DispatchData(topic, sender, data, tag) : 0;
}

int CorsRelayBackendPlg::GridSubscriberCount(const std::string& topic) const {
  return notifyex_ ? notifyex_->ChannelSubscribeCount(topic) : 0;
}

Any CorsRelayBackendPlg::GetOffsetItem(int8_t code, double lat, double lng) {
  if (!offsetPlg_) return {};
  Any plg = offsetPlg_->CheckGetPlug();
  auto* intf = plg.Probe<gnssplugs::Vrs1005OffsetIntf>();
  return intf ? intf->GetOffsetItem(BackendProviderTag(code), lat, lng) : Any();
}

std::string CorsRelayBackendPlg::GetOffsetItemStatus(const Any& handle) {
  if (handle.IsNone()) return "";
  Any plg = offsetPlg_ ? offsetPlg_->CheckGetPlug() : Any();
  if (plg.IsNone()) return "NIL";
  auto* intf = plg.Probe<gnssplugs::Vrs1005OffsetIntf>();
  return intf ? intf->GetOffsetItemStatus(handle) : "nil";
}

std::tuple<bool, double, double, double> CorsRelayBackendPlg::OffsetItrf(const Any& handle, double x, double y,
                                                                         double z, uint8_t src, uint8_t dst) {
  if (handle.IsNone() || !offsetPlg_) return {false, 0, 0, 0};
  Any plg = offsetPlg_->CheckGetPlug();
  auto* intf = plg.Probe<gnssplugs::Vrs1005OffsetIntf>();
  if (!intf) return {false, 0, 0, 0};
  return intf->OffsetItrf(handle, 0, x, y, z, src, dst);
}

void CorsRelayBackendPlg::PushAlgFrame(const Bytes& frame) {
  if (algPushEx_) algPushEx_->SendTopicBuffer("", frame);
}

void CorsRelayBackendPlg::SendUserPacket(const std::string& topic, const Bytes& packet) {
  if (outputEx_) outputEx_->SendTopicBuffer(topic, packet);
}

utils::Error CorsRelayBackendPlg::PostCellTask(const std::string& gridCellId, std::function<void()> fn) {
  return utils::DefaultWorkers().PostTaskFunc(Any(gridCellId), std::move(fn));
}

utils::Error CorsRelayBackendPlg::PostSessionTask(std::function<void()> fn) {
  return utils::DefaultWorkers().PostTaskFunc(Any(SessionTaskGroup()), std::move(fn));
}

void CorsRelayBackendPlg::afterDelay(Duration d, std::function<void()> fn) {
  const std::string id = Sprintf("%s-delay-%d", GetPlugID(), int64_t(timerSn_.fetch_add(1)));
  utils::AfterExecute(Any(id), d, std::move(fn));
}

// ---- exchanges ----

bool CorsRelayBackendPlg::onCmdRecv(const Any&, const std::string&, const Any&, const Any& data, const Any&, bool&) {
  const auto* b = data.Get<Bytes>();
  if (!b) {
    ignoredCmds_.fetch_add(1);
    return true;
  }
  std::string text(b->begin(), b->end());
  std::weak_ptr<CorsRelayBackendPlg> weak = self();
  utils::Error err = PostSessionTask([weak, text] {
    if (auto p = weak.lock()) p->HandleCommand(text);
  });
  if (err) LogWarnMessage(Sprintf("[%s]命令投递任务异常:%s", GetPlugID(), err.Msg()));
  return true;
}

bool CorsRelayBackendPlg::onAlgPull(const Any&, const std::string&, const Any&, const Any& data, const Any&, bool&) {
  const auto* b = data.Get<Bytes>();
  if (!b) return true;
  auto ans = ParseAlgAnswer(utils::ByteSpan(b->data(), b->size()));
  if (!ans) return true;
  BackendGridPtr g = FindGridByAlgID(ans->first);
  if (!g) {
    LogWarnMessage(Sprintf("[警告]收到算法数据，找不到[%d]对应的格网", ans->first));
    return true;
  }
  Bytes rtcm(ans->second.begin(), ans->second.end());
  (void)PublishGrid(g->id, Any(g->id), Any(std::move(rtcm)), Any(int32_t(1)));
  g->OnRecvAlgBuf(ans->second);
  return true;
}

void CorsRelayBackendPlg::HandleCommand(const std::string& text) {
  BackendCommand c;
  if (!ParseBackendCommand(text, c)) {
    ignoredCmds_.fetch_add(1);
    LogWarnMessage(Sprintf("[%s]命令格式错误, 忽略:%s", GetPlugID(), text));
    return;
  }
  BackendSessionPtr s = CheckGetSession(c.key);
  if (s->Gridid().empty()) s->SetGridid(BackendGridCellId(s->sessionid));
  if (c.disconnect) {
    s->reqdisflag.store(1);
    requestSessionOffline(s, "onCmdRecv:请求断线");
    return;
  }
  if (auto [warn, old] = s->SetRespchannel(c.respchannel); warn) {
    const std::string w =
        Sprintf("[%s]响应通道发送改变[%s->%s], 原通道不会有数据发送", s->sessionid, old, c.respchannel);
    LogWarnMessage(w);
    s->SetLastWarn(w);
  }
  const Time now = Now();
  const bool fresh = Older(s->LastT(), now, kFreshNs);
  s->SetUserid(c.userid);
  s->SetLastT(now);
  s->reqdisflag.store(0);
  const int8_t code = c.code;
  const std::string& nmea = c.nmea;
  if (s->onlineflag.load() == 1) {
    if (code != 0 && code != s->selectflag_req.load()) {
      innerChangedSess(s, code);
    } else if (s->sess_recv_size.load() < kAutoSwitchBytes && !s->StartT().IsZero() &&
               now.Sub(s->StartT()).ns >= kAutoSwitchNs) {
      const int8_t cur = s->selectflag.load();
      if (cur == 1) {
        LogInfoMessage(Sprintf("[自动切换][%s]60秒无差分数据,请求切换到[千寻位置], 当前:%d", s->sessionid, cur));
        innerChangedSess(s, 2);
      } else {
        LogInfoMessage(Sprintf("[自动切换][%s]60秒无差分数据,请求切换到[天元位置], 当前:%d", s->sessionid, cur));
        innerChangedSess(s, 1);
      }
    } else {
      requestSessionOnline(s, s->selectflag_req.load(), nmea);
    }
    return;
  }
  if (code != 0) {
    s->selectflag_req.store(code);
  } else if (fresh) {
    if (BackendGridPtr g = FindGridOnlineSession(s->Gridid(), 0)) {
      s->selectflag_req.store(g->Selectflag());
      LogInfoMessage(Sprintf("[%s][%s]请求附加到当前在线的网格[%s-%d]上", s->sessionid, c.userid, s->Gridid(),
                             g->Selectflag()));
    } else {
      s->selectflag_req.store(0);
    }
  } else {
    s->selectflag_req.store(s->selectflag.load());
    LogInfoMessage(Sprintf("[%s][%s]请求沿用上次请求类型[%d]上", s->sessionid, c.userid, s->selectflag.load()));
  }
  requestSessionOnline(s, s->selectflag_req.load(), nmea);
}

// ---- user sessions ----

BackendSessionPtr CorsRelayBackendPlg::CheckGetSession(const std::string& key) {
  std::weak_ptr<CorsRelayBackendPlg> weak = self();
  return lstSession_.LoadOrStoreFunc(key, [&] { return std::make_shared<BackendProcSessionPojo>(weak, key); });
}

BackendSessionPtr CorsRelayBackendPlg::FindSession(const std::string& key) const {
  return lstSession_.Load(key).first;
}

std::vector<BackendSessionPtr> CorsRelayBackendPlg::Sessions() const {
  std::vector<BackendSessionPtr> out;
  lstSession_.Range([&](const std::string&, const BackendSessionPtr& s) {
    out.push_back(s);
    return true;
  });
  return out;
}

void CorsRelayBackendPlg::requestSessionOnline(const BackendSessionPtr& s, int8_t code, const std::string& nmea) {
  if (nmea.empty()) {
    if (s->onlineflag.load() == 0) s->SetLastWarn("缺少nmea位置数据");
    utils::Log().WarnTypef(GetPlugID(), "%s", "nmeatext为空");
    return;
  }
  gis::NMEA n;
  if (n.ParseText(nmea) != 0 || !n.IsOK) {
    utils::Log().WarnTypef(GetPlugID(), "%s", Sprintf("nmeatext非法:%s", nmea));
    return;
  }
  const double lng = n.GetLng(), lat = n.GetLat(), h = n.GetHeight();
  if (lng == 0 || lat == 0) {
    utils::Log().WarnTypef(GetPlugID(), "%s", Sprintf("nmeatext非法(无法获取经纬度):%s", nmea));
    return;
  }
  if (s->dropped.load()) return;
  int32_t off = 0;
  if (!s->onlineflag.compare_exchange_strong(off, 1)) return;
  s->SetOnline(lng, lat, h, nmea, Now());
  std::weak_ptr<CorsRelayBackendPlg> weak = self();
  utils::Error err = PostCellTask(s->Gridid(), [weak, s, code] {
    if (auto p = weak.lock()) p->bindingStep(s, code);
  });
  if (err) {
    s->onlineflag.store(0);
    LogWarnMessage(Sprintf("[%s]requestSessionOnline投递任务异常:%s", s->sessionid, err.Msg()));
  }
}

void CorsRelayBackendPlg::bindGrid(const BackendSessionPtr& s, const BackendGridPtr& g) {
  g->onlinecnt.fetch_add(1);
  s->SetGridPojo(g);
  std::weak_ptr<BackendProcSessionPojo> ws = s;
  notifyex_->SubscribeChannel(g->id, Any(s->sessionid),
                              [ws](const Any& sender, const std::string& topic, const Any& subId, const Any& data,
                                   const Any& tag, bool& stop) {
                                auto x = ws.lock();
                                return x ? x->onNotify(sender, topic, subId, data, tag, stop) : false;
                              });
  touchGrid(g->id);
}

void CorsRelayBackendPlg::bindingStep(const BackendSessionPtr& s, int8_t code) {
  const std::string& key = s->sessionid;
  if (s->onlineflag.load() == 0) {
    LogWarnMessage(
        Sprintf("[SESSION断线][%s][%s]requestSessionOnline, 还没来得及处理, 就请求断线了", key, s->Userid()));
    return;
  }
  const std::string cell = s->Gridid();
  if (BackendGridPtr g = FindGridOnlineSession(cell, code)) {
    if (BackendGridPtr cur = s->GridPojo(); cur && cur != g)
      (void)UnbindGrid(s, Sprintf("请求到新的格网(%s->%s)", cur->id, g->id));
    int32_t zero = 0;
    if (!s->subflag.compare_exchange_strong(zero, 1)) return;
    bindGrid(s, g);
    s->selectflag.store(g->Selectflag());
    return;
  }
  const std::string resp = GetNtripAccount(s, code);
  std::vector<std::string> f = SplitFields(resp, ';');
  if (f.size() < 9) {
    std::weak_ptr<CorsRelayBackendPlg> weak = self();
    const std::string masked = MaskAccountLine(resp);
    (void)PostSessionTask([weak, s, cell, masked] {
      auto p = weak.lock();
      if (!p) return;
      s->onlineflag.store(0);
      if (s->debugflag.load() == 1)
        p->LogInfoMessage(Sprintf("[获取帐号][%s],grid:%s格网启动失败, 帐号获取失败, 响应:%s", s->sessionid, cell,
                                  masked));
      s->SetLastWarn(Sprintf("[%s][%s][%s],grid:%s格网启动失败, 帐号获取失败, 响应:%s",
                             utils::DateTimeString2(p->Now()), s->sessionid, s->Userid(), cell, masked));
      std::weak_ptr<CorsRelayBackendPlg> w2 = p;
      p->afterDelay(Duration(p->retryDelayNs_.load()), [w2, s] {
        if (auto q = w2.lock()) q->postRequestConnect(s);
      });
    });
    return;
  }
  const int8_t got = CodeOf(f[0]);
  s->selectflag.store(got);
  s->SetRegionstr(f[6]);
  BackendGridPtr g = CheckGetGridSession(Sprintf("%s-%d", cell, got));
  if (BackendGridPtr cur = s->GridPojo(); cur && cur != g)
    (void)UnbindGrid(s, Sprintf("请求到新的格网(%s->%s)", cur->id, g->id));
  const int8_t req = s->selectflag_req.load();
  if (req != 0 && req != got)
    LogWarnMessage(Sprintf("[获取帐号][%s][%s][预期/实际类型:%d/%d]:%s", key, s->Userid(), req, got,
                           MaskAccountLine(resp)));
  int32_t zero = 0;
  if (s->subflag.compare_exchange_strong(zero, 1)) bindGrid(s, g);
  int32_t stopped = 0;
  if (!g->startflag.compare_exchange_strong(stopped, 1)) {
    ReleaseNtripAccount(key, f[1], "格网已经启动", s->debugflag.load());
    if (s->debugflag.load() == 1) LogInfoMessage(Sprintf("[格网启动][%s][%s]格网已经启动", key, g->id));
    return;
  }
  touchGrid(g->id);
  g->StartFromAccount(s->StartUser(), f);
  if (s->debugflag.load() == 1 && g->Active())
    LogInfoMessage(Sprintf("[格网启动][%s][%s], 帐号:%s", key, g->id, MaskAccountLine(resp)));
}

BackendGridPtr CorsRelayBackendPlg::UnbindGrid(const BackendSessionPtr& s, const std::string& reason) {
  int32_t one = 1;
  if (!s->subflag.compare_exchange_strong(one, 0)) return nullptr;
  BackendGridPtr g = s->GridPojo();
  if (!g) return nullptr;
  s->SetGridPojo(nullptr);
  if (notifyex_) notifyex_->UnsubscribeChannel(g->id, Any(s->sessionid));
  touchGrid(g->id);
  const bool dbg = s->debugflag.load() == 1;
  if (g->onlinecnt.fetch_sub(1) - 1 <= 0) {
    g->RequestDis("[DONE]" + reason);
    if (dbg) LogInfoMessage(Sprintf("[解绑网格][格网释放][-%s][-%s] reason:%s", s->sessionid, g->id, reason));
  } else if (dbg) {
    LogInfoMessage(Sprintf("[解绑网格][-%s][-%s] reason:%s", s->sessionid, g->id, reason));
  }
  return g;
}

void CorsRelayBackendPlg::requestSessionOffline(const BackendSessionPtr& s, const std::string& reason) {
  int32_t one = 1;
  if (!s->onlineflag.compare_exchange_strong(one, 0)) return;
  const std::string cell = s->Gridid();
  if (cell.empty()) {
    LogWarnMessage(Sprintf("[%s]requestSessionOffline异常,gridid为空", s->sessionid));
    return;
  }
  std::weak_ptr<CorsRelayBackendPlg> weak = self();
  utils::Error err = PostCellTask(cell, [weak, s, reason] {
    if (auto p = weak.lock()) (void)p->UnbindGrid(s, reason);
  });
  if (err) LogWarnMessage(Sprintf("[%s]requestSessionOffline投递任务异常:%s", s->sessionid, err.Msg()));
}

void CorsRelayBackendPlg::innerChangedSess(const BackendSessionPtr& s, int8_t code) {
  const std::string text = Sprintf("[请求断线][%s][%s]changedSess, selflag:(%d->%d)", s->sessionid, s->Userid(),
                                   s->selectflag_req.load(), code);
  LogInfoMessage(text);
  requestSessionOffline(s, text);
  std::weak_ptr<CorsRelayBackendPlg> weak = self();
  afterDelay(Duration(switchDelayNs_.load()), [weak, s, code] {
    auto p = weak.lock();
    if (!p) return;
    s->selectflag_req.store(code);
    p->postRequestConnect(s);
  });
}

void CorsRelayBackendPlg::postRequestConnect(const BackendSessionPtr& s) {
  std::weak_ptr<CorsRelayBackendPlg> weak = self();
  (void)PostSessionTask([weak, s] {
    auto p = weak.lock();
    if (!p || s->reqdisflag.load() != 0 || s->dropped.load()) return;
    const int8_t code = s->selectflag_req.load();
    const std::string nmea = s->Nmeatext();
    if (s->debugflag.load() == 1)
      p->LogInfoMessage(Sprintf("[请求连接][%s][%s][selectfalg:%d][%s]", s->sessionid, s->Userid(), code, nmea));
    p->requestSessionOnline(s, code, nmea);
  });
}

void CorsRelayBackendPlg::onSessionClose(const BackendSessionPtr& s) {
  const std::string cell = s->Gridid();
  BackendGridPtr closing = s->GridPojo();
  std::weak_ptr<CorsRelayBackendPlg> weak = self();
  (void)PostCellTask(cell, [weak, s, closing] {
    auto p = weak.lock();
    if (!p) return;
    // bound to another grid meanwhile: that one is not closing
    if (s->GridPojo() != closing) return;
    // started again since this close (closing and starting both run in this
    // cell's group): the notice is stale and the session keeps the new start
    if (closing && closing->Active()) return;
    (void)p->UnbindGrid(s, "接收到CLOSE消息, 解除绑定");
    (void)p->PostSessionTask([weak, s] {
      auto q = weak.lock();
      if (!q) return;
      s->onlineflag.store(0);
      q->postRequestConnect(s);
    });
  });
}

void CorsRelayBackendPlg::checkSessionTimeout(Duration limit) {
  const Time now = Now();
  for (const BackendSessionPtr& s : Sessions()) {
    const Time last = s->LastT();
    if (!last.IsZero() && now.Sub(last).ns <= limit.ns) continue;
    s->reqdisflag.store(1);
    requestSessionOffline(s, "超时断线");
  }
}

// ---- grid sessions ----

BackendGridPtr CorsRelayBackendPlg::CheckGetGridSession(const std::string& id) {
  std::weak_ptr<BackendGridHost> host = std::static_pointer_cast<BackendGridHost>(self());
  auto [g, loaded] = lstGrid_.LoadOrStoreFunc2(id, [&] {
    return std::make_shared<BackendProcGridPojo>(host, id, grid_session_dna_.fetch_add(1) + 1);
  });
  if (!loaded) {
    lstAlgGrid_.Store(g->algid, g);
    touchGrid(id);
  }
  return g;
}

BackendGridPtr CorsRelayBackendPlg::FindGridSession(const std::string& id) const { return lstGrid_.Load(id).first; }

BackendGridPtr CorsRelayBackendPlg::FindGridOnlineSession(const std::string& gridCellId, int8_t code) const {
  BackendGridPtr found;
  lstGrid_.Range([&](const std::string&, const BackendGridPtr& g) {
    if (g->startflag.load() == 1 && g->Gridid() == gridCellId && (code == 0 || g->Selectflag() == code)) {
      found = g;
      return false;
    }
    return true;
  });
  return found;
}

BackendGridPtr CorsRelayBackendPlg::FindGridByAlgID(uint32_t algid) const { return lstAlgGrid_.Load(algid).first; }

std::vector<BackendGridPtr> CorsRelayBackendPlg::Grids() const {
  std::vector<BackendGridPtr> out;
  lstGrid_.Range([&](const std::string&, const BackendGridPtr& g) {
    out.push_back(g);
    return true;
  });
  return out;
}

void CorsRelayBackendPlg::touchGrid(const std::string& id) { gridLastUse_.Store(id, Now()); }

// ---- account and proxy services ----

std::string CorsRelayBackendPlg::postBody(const std::string& url, const std::string& body, utils::Error& err) {
  auto [reply, e] = whttp::DefaultHttpPostString(url, "text/html", body);
  err = e;
  return reply;
}

std::string CorsRelayBackendPlg::GetNtripAccount(const BackendSessionPtr& s, int8_t code) {
  double lng = 0, lat = 0, h = 0;
  s->Position(lng, lat, h);
  const std::string body = Sprintf("%s;%d;%s;%.6f,%.6f;%d;", s->sessionid, 1, s->Userid(), lng, lat, code);
  utils::Error err;
  std::string reply = postBody(AccountUrl(), body, err);
  if (err) {
    LogWarnMessage(Sprintf("[获取帐号][%s], req:%s, 失败:%s", s->sessionid, body, err.Msg()));
    return "";
  }
  if (s->debugflag.load() == 1)
    LogInfoMessage(Sprintf("[获取帐号][%s]req:%s, resp:%s", s->sessionid, body, MaskAccountLine(reply)));
  return reply;
}

void CorsRelayBackendPlg::ReleaseNtripAccount(const std::string& sessionKey, const std::string& user,
                                              const std::string& reason, int8_t debugflag) {
  const std::string body = Sprintf("%s;%d;%s;%s;", sessionKey, 0, user, reason);
  utils::Error err;
  (void)postBody(AccountUrl(), body, err);
  if (err)
    LogWarnMessage(Sprintf("[释放帐号](%s),失败:%s", body, err.Msg()));
  else if (debugflag == 1)
    LogInfoMessage(Sprintf("[释放帐号][%s][%s], %s", sessionKey, user, body));
}

std::string CorsRelayBackendPlg::reportBody(bool proxies) const {
  std::string body;
  for (const BackendGridPtr& g : Grids()) {
    if (g->startflag.load() != 1) continue;
    const std::string what = proxies ? g->Proxyaddr() : g->Ntripuser();
    if (proxies && what.empty()) continue;
    body += Sprintf("%s;%d;%s\r\n", g->Usesessionid(), 2, what);
  }
  return body;
}

void CorsRelayBackendPlg::ReportNtripAccount() {
  const std::string body = reportBody(false);
  if (body.empty()) return;
  utils::Error err;
  (void)postBody(AccountUrl(), body, err);
  if (err) LogWarnMessage(Sprintf("[出错]帐号上报失败(body:%s), err:%s", body, err.Msg()));
}

std::string CorsRelayBackendPlg::GetProxyInfo(const std::string& sessionKey, const std::string& userid, double lng,
                                              double lat, const std::string& region, int8_t debugflag) {
  const std::string body = Sprintf("%s;%d;%s;%.6f,%.6f;%s;", sessionKey, 1, userid, lng, lat, region);
  utils::Error err;
  std::string reply = postBody(ProxyUrl(), body, err);
  if (err) {
    LogWarnMessage(Sprintf("[获取代理][%s](%s), 失败:%s", sessionKey, body, err.Msg()));
    return "";
  }
  if (debugflag == 1) LogInfoMessage(Sprintf("[获取代理][%s],req:%s, resp:%s", sessionKey, body, reply));
  return reply;
}

void CorsRelayBackendPlg::ReleaseProxy(const std::string& sessionKey, const std::string& proxy,
                                       const std::string& reason, int8_t debugflag) {
  const std::string body = Sprintf("%s;%d;%s;%s;", sessionKey, 0, proxy, reason);
  utils::Error err;
  (void)postBody(ProxyUrl(), body, err);
  if (err) LogWarnMessage(Sprintf("释放代理(%s), 失败:%s", body, err.Msg()));
  if (debugflag == 1) LogInfoMessage(Sprintf("[释放代理][-%s], req:%s", sessionKey, body));
}

void CorsRelayBackendPlg::ReportProxy() {
  const std::string body = reportBody(true);
  if (body.empty()) return;
  utils::Error err;
  (void)postBody(ProxyUrl(), body, err);
  if (err) LogWarnMessage(Sprintf("[出错]帐号上报失败(body:%s), err:%s", body, err.Msg()));
}

// ---- status page actions ----

bool CorsRelayBackendPlg::PostChangeSelectflag(const std::string& key, int8_t code) {
  BackendSessionPtr s = FindSession(key);
  if (!s) return false;
  std::weak_ptr<CorsRelayBackendPlg> weak = self();
  (void)PostSessionTask([weak, s, code] {
    if (auto p = weak.lock()) p->innerChangedSess(s, code);
  });
  return true;
}

bool CorsRelayBackendPlg::PostReconnect(const std::string& key) {
  BackendSessionPtr s = FindSession(key);
  if (!s) return false;
  std::weak_ptr<CorsRelayBackendPlg> weak = self();
  (void)PostSessionTask([weak, s] {
    auto p = weak.lock();
    if (!p) return;
    p->requestSessionOffline(s, "重连请求断线");
    p->afterDelay(Duration(p->switchDelayNs_.load()), [weak, s] {
      if (auto q = weak.lock()) q->postRequestConnect(s);
    });
  });
  return true;
}

std::vector<std::string> CorsRelayBackendPlg::PostChangeCellSelectflag(const std::string& gridCellId, int8_t code) {
  std::vector<std::string> keys;
  for (const BackendSessionPtr& s : Sessions()) {
    if (s->Gridid() != gridCellId) continue;
    keys.push_back(s->sessionid);
    (void)PostChangeSelectflag(s->sessionid, code);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// ---- idle sessions and grids ----

void CorsRelayBackendPlg::DropIdle(Duration idle) {
  const Time now = Now();
  std::weak_ptr<CorsRelayBackendPlg> weak = self();
  auto idleSession = [now, idle](const BackendSessionPtr& s) {
    if (s->onlineflag.load() != 0 || s->subflag.load() != 0) return false;
    const Time last = Latest({s->LastT(), s->LastRecvT(), s->StartT()});
    return last.IsZero() || now.Sub(last).ns >= idle.ns;
  };
  for (const BackendSessionPtr& s : Sessions()) {
    if (!idleSession(s)) continue;
    (void)PostSessionTask([weak, s, idleSession] {
      auto p = weak.lock();
      if (!p || !idleSession(s)) return;
      // the map may hold a newer session of the key already
      if (p->FindSession(s->sessionid) != s) return;
      s->dropped.store(true);
      p->lstSession_.Remove(s->sessionid);
      p->droppedSessions_.fetch_add(1);
    });
  }
  auto idleGrid = [weak, now, idle](const BackendGridPtr& g) {
    auto p = weak.lock();
    if (!p || g->onlinecnt.load() != 0 || g->startflag.load() != 0 || p->GridSubscriberCount(g->id) != 0)
      return false;
    const Time last = p->gridLastUse_.Get(g->id, Time());
    return last.IsZero() || now.Sub(last).ns >= idle.ns;
  };
  for (const BackendGridPtr& g : Grids()) {
    if (!idleGrid(g)) continue;
    const std::string cell = g->id.substr(0, g->id.rfind('-'));
    (void)PostCellTask(cell, [weak, g, idleGrid] {
      auto p = weak.lock();
      if (!p || !idleGrid(g) || p->FindGridSession(g->id) != g) return;
      p->lstGrid_.Remove(g->id);
      p->lstAlgGrid_.Remove(g->algid);
      p->gridLastUse_.Remove(g->id);
      p->droppedGrids_.fetch_add(1);
    });
  }
}

// ---- settings ----

std::string CorsRelayBackendPlg::OffsetPlgStatus() const {
  std::lock_guard lk(confMu_);
  return offsetPlg_ ? offsetPlg_->String() : "";
}
std::string CorsRelayBackendPlg::AccountUrl() const {
  std::lock_guard lk(confMu_);
  return accounturl_;
}
std::string CorsRelayBackendPlg::AccountReloadUrl() const {
  std::lock_guard lk(confMu_);
  return accountreloadurl_;
}
std::string CorsRelayBackendPlg::ProxyUrl() const {
  std::lock_guard lk(confMu_);
  return proxyurl_;
}
std::string CorsRelayBackendPlg::SessionTaskGroup() const {
  std::lock_guard lk(confMu_);
  return key_session_proc_.empty() ? Sprintf("%s-sessionproc", GetPlugID()) : key_session_proc_;
}

void CorsRelayBackendPlg::SetPeriods(Duration report, Duration scan, Duration scanLimit) {
  reportNs_.store(report.ns);
  scanNs_.store(scan.ns);
  scanLimitNs_.store(scanLimit.ns);
}

void CorsRelayBackendPlg::SetDelays(Duration switchDelay, Duration retryDelay) {
  switchDelayNs_.store(switchDelay.ns);
  retryDelayNs_.store(retryDelay.ns);
}

}  // namespace qrvcomm
