#include <chrono>
#include <thread>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "gnss/NtripProto.h"
#include "ornis/gnssv2/NtripStreamPlugins.h"
#include "plg/plgbase/PlgStartup.h"
#include "utils/DetachedThread.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/MultiGroupTask.h"
#include "utils/Panic.h"
#include "utils/PatrolTask.h"
#include "utils/StrUtils.h"

namespace gnssv2 {

using utils::Sprintf;
using utils::Time;

namespace {
int64_t NowNs() { return Time::Now().UnixNanos(); }
double SecsSinceNs(int64_t ns) { return double(NowNs() - ns) / 1e9; }
constexpr const char* kSvrAgent = "TRLNK";
}  // namespace

FirstReply JudgeSvrFirstReply(const std::string& read) {
  FirstReply r;
  if (AcceptIcy(read, r)) return r;
  if (read.find("401 Unauthorized") == std::string::npos && read.find("Bad Password") == std::string::npos) {
    r.data = read;
    return r;
  }
  r.state = 255;
  r.err = read;
  r.text = read;
  return r;
}

// ---------------------------------------------------------------- centre

GnssNtripSvrCenter& GnssNtripSvrCenter::Default() {
  static GnssNtripSvrCenter* c = new GnssNtripSvrCenter();  // lives as long as the process
  return *c;
}

void GnssNtripSvrCenter::CheckStart() {
  int32_t expect = 0;
  if (!startedflag_.compare_exchange_strong(expect, 1)) return;
  utils::StartDetached([this] {
    for (;;) {
      utils::PanicHandler([this] { loopOnce(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
}

void GnssNtripSvrCenter::Register(const std::shared_ptr<GnssNtripSvrPlg>& p) {
  std::lock_guard lk(mu_);
  for (auto& w : registry_)
    if (w.lock() == p) return;
  registry_.push_back(p);
}

void GnssNtripSvrCenter::Unregister(const GnssNtripSvrPlg* p) {
  std::lock_guard lk(mu_);
  std::erase_if(registry_, [p](const std::weak_ptr<GnssNtripSvrPlg>& w) {
    auto s = w.lock();
    return !s || s.get() == p;
  });
}

void GnssNtripSvrCenter::loopOnce() {
  std::vector<std::shared_ptr<GnssNtripSvrPlg>> plugs;
  {
    std::lock_guard lk(mu_);
    for (auto& w : registry_)
      if (auto s = w.lock()) plugs.push_back(std::move(s));
  }
  for (auto& p : plugs) {
    if (!p->tcp_.Connected() || p->authState_.load() != 1 || p->Queued() == 0) continue;
    int32_t expect = 0;
    if (!p->sendingflag.compare_exchange_strong(expect, 1)) continue;
    int32_t n = sendingWorker_n.fetch_add(1) + 1;
    int32_t max = sendingWorker_WorkMax.load();
    if (max > 0 && n >= max) {
      sendingWorker_n.fetch_sub(1);
      p->sendingflag.store(0);
      continue;
    }
    std::weak_ptr<GnssNtripSvrPlg> w = p;
    auto done = [this, w] {
      sendingWorker_n.fetch_sub(1);
      if (auto s = w.lock()) s->sendingflag.store(0);
    };
    utils::Error e = utils::DefaultWorkers().PostTaskFunc(utils::Any(p->GetPlugID()), [w, done] {
      if (auto s = w.lock()) utils::PanicHandler([&] { s->sendingOnce(); });
      done();
    });
    if (e) done();
  }
}

// ---------------------------------------------------------------- plug-in

GnssNtripSvrPlg::GnssNtripSvrPlg() {
  msglst_->ConfigMaxSize(1024);
  tcp_.RecvBlockSize = 1024;
  tcp_.UseQueueSend = false;
  tcp_.reconnectInterval = utils::kSecond;
  tcp_.OnConnected = [this](mnet::ASyncTcpClientEx&) { onConnected(); };
  tcp_.OnRecvBuffer = [this](mnet::ASyncTcpClientEx&, utils::Bytes b) { onRecv(std::move(b)); };
  tcp_.OnErrEvent = [this](mnet::ASyncTcpClientEx&, const utils::Error& e, int kind) {
    if (kind != 3) return;
    std::lock_guard lk(mu_);
    connErr_ = Sprintf("[%s]与服务器建立连接异常:%s", utils::NowString(), e.Msg());
  };
  // nothing is dialled while no mount point is configured
  tcp_.BeforeConnectCb = [this](mnet::ASyncTcpClientEx&) {
    std::lock_guard lk(mu_);
    return !mountpoint_.empty() && !addr_.empty();
  };
}

GnssNtripSvrPlg::~GnssNtripSvrPlg() { tcp_.Stop(); }

std::pair<utils::Any, utils::Error> CreateGnssNtripSvrPlgFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<GnssNtripSvrPlg>(args);
}

utils::Error GnssNtripSvrPlg::ReloadConf(wrapper::SuperValue conf) {
  if (!conf.HasNode()) return utils::Error();
  if (closed_.load()) return utils::NewError("插件已经被释放!");
  auto self = std::static_pointer_cast<GnssNtripSvrPlg>(shared_from_this());
  std::weak_ptr<GnssNtripSvrPlg> weak = self;
  bool first;
  {
    std::lock_guard lk(mu_);
    first = !configured_;
    configured_ = true;
    if (first) {
      recvMon_ = Sprintf("plugin_%d_recv", int64_t(CheckDNA()));
      sendMon_ = Sprintf("plugin_%d_send", int64_t(CheckDNA()));
      patrolKey_ = Sprintf("gnss.ntripsvr.%d", int64_t(CheckDNA()));
      inputEx_ = plgbase::NewInnerEx();
      inputEx_->ConfigOwnerPlug(utils::Any(std::static_pointer_cast<utils::Object>(self)));
      sendBlockLst_ = utils::NewMemBlockSyncListEx(GnssNtripSvrCenter::Default().Pool(), kNtripSvrSendListMax);
    }
  }
  if (first) {
    utils::DefaultMonitorCenter().AddMonitorRec(utils::Any(recvMon_), monitor_recv_);
    utils::DefaultMonitorCenter().AddMonitorRec(utils::Any(sendMon_), monitor_send_);
    GnssNtripSvrCenter::Default().CheckStart();
    GnssNtripSvrCenter::Default().Register(self);
  }

  bool changed = false;
  auto set = [&](std::string& field, const std::string& v) {
    if (field == v) return;
    field = v;
    changed = true;
  };
  if (conf.Exists("connstring")) {
    auto c = gnss::ParseNtripSvrConnectString(utils::TrimSpaceCRLF(conf.StringByName("connstring", "")));
    if (c) {
      std::lock_guard lk(mu_);
      set(mountpoint_, c->MountPoint);
      set(pass_, c->Pass);
      set(addr_, c->Addr);
      if (c->TimeOutSecs >= 0) checkRecvTimeOutNs_.store(int64_t(c->TimeOutSecs) * 1000000000LL);
    }
  }
  checkDelayNs_.store(conf.AsInt64("check-delay-secs", 0) * 1000000000LL);
  {
    std::lock_guard lk(mu_);
    if (std::string v = utils::TrimSpaceCRLF(conf.StringByName("mountpoint", "")); !v.empty()) set(mountpoint_, v);
    if (std::string v = utils::TrimSpaceCRLF(conf.StringByName("addr", "")); !v.empty()) set(addr_, v);
    if (std::string v = utils::TrimSpaceCRLF(conf.StringByName("pass", "")); !v.empty()) set(pass_, v);
  }
  if (conf.Exists("checkRecvTimeOut")) checkRecvTimeOutNs_.store(conf.AsInt64("checkRecvTimeOut", 0) * 1000000000LL);

  utils::SubscribeCallback cb = [weak](const utils::Any& sender, const std::string& topic, const utils::Any&,
                                       const utils::Any& data, const utils::Any& tag, bool&) {
    if (auto s = weak.lock()) (void)s->DispatchData(topic, sender, data, tag);
    return true;
  };
  (void)inputEx_->ReloadConfAndSubscribe(conf.ValueByName("input"), std::move(cb));

  std::string addr;
  {
    std::lock_guard lk(mu_);
    addr = addr_;
  }
  tcp_.SetAddress(addr);
  if (!tcp_.IsActive()) tcp_.Start();
  if (changed) {
    // the first configuration has no connection to renew: a drop right after
    // its connect would throw away what was queued meanwhile
    if (!first) RequestDisconnect("配置更改");
    std::lock_guard lk(mu_);
    if (mountpoint_.empty()) lastwarning_ = Sprintf("[%s]源节点配置为空,没有进行连接!", utils::NowString());
  }
  AddPatrol(patrolKey_, PatrolInterval, weak);
  return utils::Error();
}

utils::Error GnssNtripSvrPlg::Close() {
  if (closed_.exchange(1) == 1) return utils::Error();
  (void)plgbase::PlgBase::Close();
  ReleaseInputEx(mu_, inputEx_);
  if (!recvMon_.empty()) {
    utils::DefaultMonitorCenter().RemoveMonitorRec(utils::Any(recvMon_));
    utils::DefaultMonitorCenter().RemoveMonitorRec(utils::Any(sendMon_));
    utils::DefaultPatrolTask().DelTask(utils::Any(patrolKey_));
  }
  GnssNtripSvrCenter::Default().Unregister(this);
  tcp_.Stop();
  if (sendBlockLst_) sendBlockLst_->Reset();
  return utils::Error();
}

std::pair<utils::Any, utils::Error> GnssNtripSvrPlg::OnObjectNotify(const utils::Any&, int kind, const utils::Any& arg) {
  return NotifyCloseOrReload(*this, kind, arg);
}

utils::Error GnssNtripSvrPlg::DispatchData(const std::string&, const utils::Any&, const utils::Any& data,
                                           const utils::Any&) {
  if (closed_.load()) return utils::NewError("插件已经被释放!");
  const auto* b = data.Get<utils::Bytes>();
  if (!b || !sendBlockLst_) return utils::Error();
  monitor_recv_->Delta(int64_t(b->size()));
  int64_t last = lastInputNs_.load();
  int64_t delay = checkDelayNs_.load();
  if (delay > 0 && last != 0 && NowNs() - last > delay) msglst_->LogMsg(Sprintf("<<接收延迟%.1f(s)", SecsSinceNs(last)));
  lastInputNs_.store(NowNs());
  auto [n, err] = sendBlockLst_->Write(std::span<const uint8_t>(b->data(), b->size()));
  (void)n;
  if (err) {
    RequestDisconnect(err.Msg());
    return err;
  }
  return utils::Error();
}

bool GnssNtripSvrPlg::Connected() const { return tcp_.Connected(); }

void GnssNtripSvrPlg::RequestDisconnect(const std::string& reason) {
  if (!tcp_.Connected()) return;
  tcp_.RequestDisconnect(reason);
  std::lock_guard lk(mu_);
  disT_ = Time::Now();
  disReason_ = tcp_.LastDisMsg();
}

void GnssNtripSvrPlg::onConnected() {
  authState_.store(0);
  connN_.fetch_add(1);
  if (sendBlockLst_) sendBlockLst_->Reset();  // what waited for the caster is stale now
  std::string head;
  {
    std::lock_guard lk(mu_);
    postHeader_ = "SOURCE " + pass_ + " /" + mountpoint_ + "\r\nUser-Agent:NTRIP " + kSvrAgent + "\r\n\r\n";
    head = postHeader_;
  }
  if (tcp_.PostSendBuffer(utils::Bytes(head.begin(), head.end())) < int64_t(head.size()))
    RequestDisconnect("读取认证数据异常:写入不完整");
}

void GnssNtripSvrPlg::onRecv(utils::Bytes b) {
  if (closed_.load()) return;
  if (authState_.load() != 0) {
    lastRecvNs_.store(NowNs());
    monitor_recv_->Delta(int64_t(b.size()));
    return;
  }
  FirstReply r = JudgeSvrFirstReply(std::string(b.begin(), b.end()));
  if (r.state != 1) {
    authState_.store(255);
    {
      std::lock_guard lk(mu_);
      firstrecv_ = r.text;
    }
    msglst_->LogMsg(Sprintf("[%s]读取认证数据异常:%s", GetPlugID(), utils::TrimSpaceCRLF(r.err)));
    RequestDisconnect("读取认证数据异常:" + utils::TrimSpaceCRLF(r.err));
    return;
  }
  authState_.store(1);
  lastRecvNs_.store(NowNs());
  if (!r.text.empty()) {
    std::lock_guard lk(mu_);
    firstrecv_ = Sprintf("[%s]%s", utils::NowString(), r.text);
  }
  if (!r.data.empty()) monitor_recv_->Delta(int64_t(r.data.size()));
}

void GnssNtripSvrPlg::sendingOnce() {
  while (!closed_.load() && tcp_.Connected() && sendBlockLst_) {
    auto blk = sendBlockLst_->PopCopyBuf();
    if (!blk) return;
    auto t0 = std::chrono::steady_clock::now();
    int64_t n = tcp_.PostSendBuffer(std::move(*blk));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (n <= 0) return;  // the receive task sees the broken connection
    if (took > 1) msglst_->LogMsg(Sprintf(">>发送(Write)耗时%.1f(s)", took));
    int64_t last = lastSendNs_.load(), delay = checkDelayNs_.load();
    if (delay > 0 && last != 0 && NowNs() - last > delay) msglst_->LogMsg(Sprintf(">>发送延迟%.1f(s)", SecsSinceNs(last)));
    lastSendNs_.store(NowNs());
    monitor_send_->Delta(n);
  }
}

void GnssNtripSvrPlg::patrol() {
  int64_t lim = checkRecvTimeOutNs_.load();
  int64_t last = lastRecvNs_.load();
  if (lim < 1000000000LL || !tcp_.Connected() || last == 0) return;
  if (NowNs() - last >= lim)
    RequestDisconnect(Sprintf("超时[%.2f (s)]未收到CASTER的任何数据, 请求断线", SecsSinceNs(last)));
}

int64_t GnssNtripSvrPlg::Queued() const { return sendBlockLst_ ? sendBlockLst_->Size() : 0; }
std::string GnssNtripSvrPlg::FirstRecv() const { return CopyLocked(mu_, firstrecv_); }
std::string GnssNtripSvrPlg::DisReason() const { return CopyLocked(mu_, disReason_); }
std::string GnssNtripSvrPlg::Header() const { return CopyLocked(mu_, postHeader_); }
std::string GnssNtripSvrPlg::MountPoint() const { return CopyLocked(mu_, mountpoint_); }
std::string GnssNtripSvrPlg::Addr() const { return CopyLocked(mu_, addr_); }

prjhttpserv::HttpResult GnssNtripSvrPlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 99: {
      auto v = wrapper::NewSVObject();
      std::lock_guard lk(mu_);
      v.SetKeyValue("plugid", GetPlugID());
      v.SetKeyValue("uuid", plgbase::ReplacePlaceholder("$appuuid$"));
      v.SetKeyValue("input-info", monitor_recv_->Info());
      v.SetKeyValue("send-info", monitor_send_->Info());
      v.SetKeyValue("send-cache", sendBlockLst_ ? Sprintf("%d, %d(B)", int64_t(sendBlockLst_->Count()), sendBlockLst_->Size())
                                                : std::string());
      v.SetKeyValue("conn-n", connN_.load());
      v.SetKeyValue("conn-err", connErr_);
      v.SetKeyValue("first-recv", gnss::MaskNtripCredentials(firstrecv_));
      v.SetKeyValue("lastwarning", lastwarning_);
      v.SetKeyValue("checkdelay", utils::DurationStr(utils::Duration(checkDelayNs_.load())));
      v.SetKeyValue("mountpoint", mountpoint_);
      v.SetKeyValue("addr", addr_);
      v.SetKeyValue("pass", pass_.empty() ? std::string() : std::string("***"));
      v.SetKeyValue("input-status", inputEx_ ? inputEx_->StatusString() : std::string());
      v.SetKeyValue("dis", Sprintf("(%s):%s", disT_.IsZero() ? std::string() : utils::DateTimeString2(disT_), disReason_));
      v.SetKeyValue("sending", Sprintf("%d/%d", int64_t(GnssNtripSvrCenter::Default().Running()),
                                       int64_t(GnssNtripSvrCenter::Default().sendingWorker_WorkMax.load())));
      prjhttp::JSON2TableRec(rec.RespW, GetPlugID(), v.AsJSONBytesEx(false, false));
      break;
    }
    case 1: {
      std::string out;
      int i = 0;
      std::vector<std::string> lines;
      msglst_->Range([&](const std::vector<std::string>& e) {
        if (!e.empty()) lines.push_back(e[0]);
        return true;
      });
      for (auto it = lines.rbegin(); it != lines.rend(); ++it) out += Sprintf("%d %s\r\n", int64_t(++i), *it);
      prjhttp::ResponseBodyHtml(rec.RespW, out);
      break;
    }
    case 2:
      RequestDisconnect("HTTP请求关闭");
      prjhttp::ResponseAsJSONBuf(rec.RespW, R"({"code":0})");
      break;
    default:
      ResponseLinkIndex(rec, {{"status?type=99", "status"}, {"status?type=1", "msglist"}, {"status?type=2", "requestDis"}});
  }
  return {};
}

}  // namespace gnssv2
