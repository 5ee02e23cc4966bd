#include "ornis/qrv/vrs3/VrsProxyRequest.h"

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/ListPages.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "gnss/GnssTypes.h"
#include "gnss/NtripProto.h"
#include "ornis/qrv/vrs3/QrvVrsDataRequest.h"
#include "ornis/qrv/vrs3/QrvVrsSessionMap.h"
#include "plg/plgcore/PlgCore.h"
#include "utils/Format.h"

namespace qrvcomm {

using utils::Any;
using utils::Sprintf;
using utils::Time;
using wrapper::SuperValue;

namespace {

constexpr utils::Duration kSweepEvery = utils::kSecond * 30;
// a user who stopped sending GGAs hands the upstream position to the next one
constexpr utils::Duration kGgaSenderQuiet = utils::kSecond * 60;

// who sent a GGA, without keeping the sender (a caster client) alive
std::string SenderKey(const Any& sender) {
  if (const auto* o = sender.ObjPtr()) return "@" + std::to_string(reinterpret_cast<uintptr_t>(o->get()));
  return sender.Text();
}

}  // namespace

std::string StripCRLF(std::string s) {
  std::erase_if(s, [](char c) { return c == '\r' || c == '\n'; });
  return s;
}

// ---- session ----

VrsProxyRequestSession::VrsProxyRequestSession(std::weak_ptr<VrsProxyRequestPlg> owner, std::string key,
                                               std::shared_ptr<utils::Dispatch> disp)
    : requestId(std::move(key)), owner_(std::move(owner)), disp_(std::move(disp)) {}

VrsProxyRequestSession::~VrsProxyRequestSession() {
  if (clt_) clt_->Close();
}

std::shared_ptr<gnss::NtripClient> VrsProxyRequestSession::client() const {
  std::lock_guard lk(mu_);
  return clt_;
}

void VrsProxyRequestSession::touch() {
  auto o = owner_.lock();
  const Time t = o ? o->Now() : Time::Now();
  std::lock_guard lk(mu_);
  lastUseT_ = t;
}

void VrsProxyRequestSession::post(std::function<void(VrsProxyRequestSession&)> fn) {
  auto o = owner_.lock();
  utils::Error err = PostSessionTask(o ? o->GetPlugID() : std::string(), requestId, weak_from_this(), std::move(fn));
  if (err && o) o->LogWarnMessage(Sprintf("[%s]任务投递失败:%s", requestId, err.Msg()));
}

bool VrsProxyRequestSession::WaitTasks(utils::Duration timeout) {
  return WaitPosted([this](std::function<void()> mark) { post([mark](auto&) { mark(); }); }, timeout);
}

void VrsProxyRequestSession::AddListener(const Any& id, utils::Listener_CallBack cb) {
  post([id, cb](VrsProxyRequestSession& s) {
    s.disp_->AddListener(id, cb);
    s.touch();
  });
}

void VrsProxyRequestSession::RemoveListener(const Any& id) {
  post([id](VrsProxyRequestSession& s) {
    s.touch();  // before, so that a sweep never sees no listener with an old use
    s.disp_->RemoveListener(id);
    if (s.disp_->Count() == 0) s.Stop(kProxyNoListenerClose);
  });
}

void VrsProxyRequestSession::OnNmea(const Any& sender, const std::string& loginHead, const gis::NMEA& posi) {
  if (!posi.IsOK) return;
  // our own sentence from the parsed position: nothing of the user's text goes upstream
  gis::NMEA n = posi;
  const std::string line = n.Encode() + "\r\n";
  post([from = SenderKey(sender), loginHead, line](VrsProxyRequestSession& s) {
    // nobody to hand the data to: a request started now would never end
    if (s.disp_->Count() == 0) return;
    s.touch();
    const Time now = Time::Now();
    bool run, forward;
    {
      std::lock_guard lk(s.mu_);
      run = s.running_;
      forward = !run || s.ggaSender_.empty() || s.ggaSender_ == from || now.Sub(s.ggaSenderT_) > kGgaSenderQuiet;
      if (forward) {
        s.ggaSender_ = from;
        s.ggaSenderT_ = now;
        s.lastGga_ = line;
      }
    }
    if (!run) {
      s.start(loginHead);  // the connection sends the GGA once accepted
      return;
    }
    if (forward) s.sendGga(line);
  });
}

void VrsProxyRequestSession::start(const std::string& loginHead) {
  auto o = owner_.lock();
  if (!o || o->IsRelease()) return;
  const std::string addr = o->Addr(), mp = o->MountPoint();
  if (addr.empty()) {
    o->LogWarnMessage(Sprintf("[%s]未配置上游地址", requestId));
    return;
  }
  gnss::NtripHead head;
  std::string user, pass, agent, fwd;
  if (head.ParseText(loginHead)) {
    auto [u, p, err] = head.ExtractBasicAuth();
    (void)err;
    user = u;
    pass = p;
    agent = head.ExtractUserAgent();
    fwd = head.ExtractXForwaredForEx(head.ExtractHead("fromaddr"));
  }
  // the values come from the user's login head: none may end a line early
  // (the login itself goes upstream base64-encoded, as the user gave it)
  const std::string shownUser = StripCRLF(user);
  agent = StripCRLF(agent);
  fwd = StripCRLF(fwd);
  std::string extra;
  if (forwardHead_.load())
    extra = Sprintf("X-Forwarded-For:%s\r\n", fwd) + Sprintf("Transfer-User:%s\r\n", shownUser);

  std::shared_ptr<gnss::NtripClient> c = gnss::NewNtripClient();
  std::weak_ptr<VrsProxyRequestSession> weak = weak_from_this();
  c->SetTrimNtripShake(true);
  c->SetOnRecvBuffer([weak](gnss::NtripClient&, utils::ByteSpan b) {
    if (auto s = weak.lock()) s->onRecv(b);
  });
  c->SetOnConnected([weak](gnss::NtripClient& nc) {
    if (auto s = weak.lock()) s->onConnected(nc);
  });
  c->SetRemoteAddress(addr);
  c->SetRequestMountPoint(StripCRLF(mp));
  c->SetNtripClientUser(user, pass);
  c->SetUserAgent(agent.empty() ? gnss::RandNtripAgent() : agent);
  c->SetExtraHeadLines(extra);
  std::shared_ptr<gnss::NtripClient> old;
  {
    std::lock_guard lk(mu_);
    old = std::move(clt_);
    clt_ = c;
    running_ = true;
    user_ = shownUser;
  }
  old.reset();  // stopped when its request ended
  c->Open();
  o->LogInfoMessage(Sprintf("[%s]请求上游:%s", requestId, c->ConnString()));
}

void VrsProxyRequestSession::Stop(const std::string& reason) {
  {
    std::lock_guard lk(mu_);
    if (!running_) return;
    running_ = false;
    ggaSender_.clear();
  }
  if (auto c = client()) {
    c->RequestDisconnect(reason);
    c->Close();
  }
  {
    std::lock_guard lk(decMu_);
    decoder_.reset();  // the next request starts a fresh stream
  }
  if (auto o = owner_.lock()) o->LogInfoMessage(Sprintf("[%s]%s", requestId, reason));
}

void VrsProxyRequestSession::onConnected(gnss::NtripClient& c) {
  {
    std::lock_guard lk(decMu_);
    decoder_.reset();
  }
  std::string gga;
  {
    std::lock_guard lk(mu_);
    gga = lastGga_;
  }
  // queued behind the request head
  if (!gga.empty()) c.PostBuffer(utils::Bytes(gga.begin(), gga.end()));
}

void VrsProxyRequestSession::sendGga(const std::string& line) {
  auto c = client();
  if (c && c->TcpClient.Connected()) c->PostBuffer(utils::Bytes(line.begin(), line.end()));
}

void VrsProxyRequestSession::onRecv(utils::ByteSpan b) {
  std::lock_guard lk(decMu_);
  if (!decoder_) {
    decoder_ = NewVrsFeedDecoder(
        [this](const gnss::GnssStation& st) {
          {
            std::lock_guard l(mu_);
            ++stations_;
          }
          disp_->DoDispatch(Any(std::static_pointer_cast<utils::Object>(shared_from_this())),
                            {VrsFeedStationValue(&st)});
        },
        [this](gnss::GnssSVEpoch& e) {
          {
            std::lock_guard l(mu_);
            lastRtcmT_ = e.GetGpsTime(Time());
            naviInfo_ = e.StatSatNum();
            ++epochs_;
          }
          disp_->DoDispatch(Any(std::static_pointer_cast<utils::Object>(shared_from_this())),
                            {VrsFeedEpochValue(&e)});
        });
  }
  decoder_->InputBuf(b);
}

double VrsProxyRequestSession::RtcmDelaySecs() const {
  std::lock_guard lk(mu_);
  return VrsDelaySecs(lastRtcmT_);
}

std::string VrsProxyRequestSession::NaviInfo() const {
  std::lock_guard lk(mu_);
  return naviInfo_;
}

bool VrsProxyRequestSession::Running() const {
  std::lock_guard lk(mu_);
  return running_;
}

std::string VrsProxyRequestSession::PostHeader() const {
  auto c = client();
  return c ? c->GetPostHeader() : std::string();
}

utils::Time VrsProxyRequestSession::LastUseT() const {
  std::lock_guard lk(mu_);
  return lastUseT_;
}

void VrsProxyRequestSession::FillJsonStatus(SuperValue& v) const {
  v.SetKeyValue("id", requestId);
  v.SetKeyValue("refcnt", int64_t(ListenerCount()));
  v.SetKeyValue("rtcm-info", NaviInfo());
  v.SetKeyValue("rtcm-delay-secs", Sprintf("%.2f", RtcmDelaySecs()));
  auto c = client();
  v.SetKeyValue("upstream", c ? c->ConnString() : std::string());
  v.SetKeyValue("state", c ? c->StatusString() : std::string("stop"));
  v.SetKeyValue("step", c ? c->StepStatus() : std::string());
  v.SetKeyValue("last-dis", c ? c->LastDisreason() : std::string());
  v.SetKeyValue("forward-head", ForwardUserHead());
  std::lock_guard lk(mu_);
  v.SetKeyValue("running", running_);
  v.SetKeyValue("user", user_);
  v.SetKeyValue("stations", stations_);
  v.SetKeyValue("epochs", epochs_);
}

// ---- plug-in ----

VrsProxyRequestPlg::VrsProxyRequestPlg() : msglst_(utils::NewSyncCycleList<>()) { msglst_->ConfigMaxSize(1024); }

std::pair<Any, utils::Error> CreateVrsProxyRequestPlgFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<VrsProxyRequestPlg>(args);
}

void VrsProxyRequestPlg::LogInfoMessage(const std::string& text) {
  prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), false, text);
}
void VrsProxyRequestPlg::LogWarnMessage(const std::string& text) {
  prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), true, text);
}

utils::Error VrsProxyRequestPlg::ReloadConf(SuperValue conf) {
  if (!conf) return {};
  std::lock_guard lk(confMu_);
  if (!configured_) {
    configured_ = true;
    std::weak_ptr<VrsProxyRequestPlg> weak = std::static_pointer_cast<VrsProxyRequestPlg>(shared_from_this());
    patrolKey_ = Sprintf("vrs.proxy.request.%d", int64_t(CheckDNA()));
    StartIdleSweep(patrolKey_, GetPlugID() + "-idle", kSweepEvery, [weak] {
      if (auto s = weak.lock()) (void)s->DropIdleSessions();
    });
  }
  if (conf.Exists("session-idle-secs"))
    idleSecs_.store(conf.AsInt64("session-idle-secs", kProxyRequestDefaultIdleSecs));
  // a new address or mount point serves the requests started after it
  conf.CheckExistsStrFunc("addr", [&](const std::string& s) { addr_ = s; });
  conf.CheckExistsStrFunc("mountpoint", [&](const std::string& s) { mountpoint_ = s; });
  return {};
}

std::string VrsProxyRequestPlg::Addr() const {
  std::lock_guard lk(confMu_);
  return addr_;
}

std::string VrsProxyRequestPlg::MountPoint() const {
  std::lock_guard lk(confMu_);
  return mountpoint_;
}

std::pair<Any, utils::Error> VrsProxyRequestPlg::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return plgcore::NotifyReloadOrClose(*this, kind, arg);
}

utils::Error VrsProxyRequestPlg::Close() {
  if (ReleaseFlag() != 0) return {};
  {
    std::lock_guard lk(confMu_);
    if (!patrolKey_.empty()) utils::DefaultPatrolTask().DelTask(Any(patrolKey_));
  }
  // every connection ends here, off the read threads, before the sessions go
  reqlst_.Range([](const std::string&, const VrsProxyRequestSessionPtr& s) {
    s->Stop("插件关闭");
    return true;
  });
  return PlgBase::Close();
}

VrsProxyRequestSessionPtr VrsProxyRequestPlg::checkGetSession(const std::string& key) {
  if (IsRelease()) return nullptr;
  std::weak_ptr<VrsProxyRequestPlg> weak = std::static_pointer_cast<VrsProxyRequestPlg>(shared_from_this());
  auto s = reqlst_.LoadOrStoreFunc(key, [&] {
    return std::make_shared<VrsProxyRequestSession>(weak, key, displst_.CheckGetDispatch(Any(key)));
  });
  s->touch();
  return s;
}

int VrsProxyRequestPlg::DropIdleSessions() {
  return DropIdleFromMap<VrsProxyRequestSessionPtr>(
      reqlst_, idleSecs_.load(), Now(),
      [this](const VrsProxyRequestSessionPtr& s) { LogInfoMessage(Sprintf("[%s]空闲超时, 删除", s->requestId)); },
      // a mount-point session keeps its upstream session for its life: one
      // still held stays, or a second request for the key could start
      [](const VrsProxyRequestSessionPtr& s) { return s->Holders() > 0 || s->Running(); });
}

VrsProxyRequestSessionPtr VrsProxyRequestPlg::FindSession(const std::string& key) const {
  return reqlst_.Get(key, nullptr);
}

prjhttpserv::HttpResult VrsProxyRequestPlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 99: {
      auto v = wrapper::NewSVObject();
      v.SetKeyValue("addr", Addr());
      v.SetKeyValue("mountpoint", MountPoint());
      v.SetKeyValue("reqlst-cnt", int64_t(SessionCount()));
      v.SetKeyValue("now", utils::NowString());
      prjhttp::JSON2TableRec(rec.RespW, kVrsProxyRequestType, v.AsJSONBytesEx(false, false));
      break;
    }
    case 98:
      rec.ResponseSyncListNEx(*msglst_);
      break;
    case 1:
      ReplySessionList(rec, reqlst_, rec.QryAsInt64("n", 100));
      break;
    default:
      ReplySessionIndex(rec);
  }
  return {};
}

}  // namespace qrvcomm
