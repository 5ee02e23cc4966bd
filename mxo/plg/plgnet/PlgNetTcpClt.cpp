#include "plg/plgnet/PlgNetTcpClt.h"

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "plg/plgbase/PlgStartup.h"
#include "plg/plgcore/PlgCore.h"
#include "plg/plgnet/PlgNetTexts.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/FactoryVars.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/MultiGroupTask.h"
#include "utils/Panic.h"
#include "utils/StrUtils.h"
#include "utils/TimeUtils.h"

namespace plgnet {

using utils::Any;
using utils::Error;
using wrapper::SuperValue;

namespace {
constexpr const char* kConnected = "连接服务器成功!";
constexpr const char* kConnFailed = "[%s]连接失败:%s";
constexpr const char* kConnFailedLog = "连接失败:%s";
constexpr const char* kDisRec = "[%s]%s";
constexpr const char* kDisLog = "断线:%s";
constexpr const char* kSendFail = "发送数据异常[%d]:%s, err:%s";
constexpr const char* kSendOk = "发送数据成功[%d]:%s";
constexpr const char* kConfChanged = "配置改变";
constexpr const char* kSpellFailed = "连接%s失败:%s (每秒重试, 连上前不再记录)";
constexpr const char* kSpellOver = "连接%s成功 (此前失败%d次)";

// the client whose receiving task runs on this thread
thread_local const mnet::TcpClt* tls_loopClient = nullptr;

struct InLoop {
  explicit InLoop(const mnet::TcpClt* c) : prev(tls_loopClient) { tls_loopClient = c; }
  ~InLoop() { tls_loopClient = prev; }
  const mnet::TcpClt* prev;
};

// Stop waits for the receiving task; called from that task (a target that
// releases this plug-in while it delivers) it stops from another one.
void stopClient(std::shared_ptr<mnet::TcpClt> c) {
  if (!c) return;
  if (tls_loopClient == c.get()) utils::SpawnGuarded([c] { c->Stop(); });
  else c->Stop();
}

std::string hexHead(const utils::Bytes& b) {
  return utils::BufToHexStr(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), 100, "");
}
}  // namespace

PlgNetTcpClt::~PlgNetTcpClt() {
  std::shared_ptr<mnet::TcpClt> c;
  {
    std::lock_guard lk(mu_);
    c = std::move(tcpclt_);
  }
  stopClient(std::move(c));
}

std::pair<Any, Error> CreatePlgNetTcpCltFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<PlgNetTcpClt>(args);
}

std::shared_ptr<mnet::TcpClt> PlgNetTcpClt::client() const {
  std::lock_guard lk(mu_);
  return tcpclt_;
}

bool PlgNetTcpClt::Connected() const {
  auto c = client();
  return c && c->Connected();
}

std::string PlgNetTcpClt::LastDis() const {
  std::lock_guard lk(mu_);
  return last_dis_;
}

std::string PlgNetTcpClt::RemoteAddr() const {
  auto c = client();
  return c ? c->GetRemoteAddr() : std::string();
}

Error PlgNetTcpClt::ReloadConf(SuperValue conf) {
  if (releaseflag_.load()) return Error();
  std::weak_ptr<PlgNetTcpClt> weak = std::static_pointer_cast<PlgNetTcpClt>(shared_from_this());
  debugmode_.store(static_cast<int8_t>(conf.AsInt("debug-mode", 0)));
  send_queue_.store(static_cast<int8_t>(conf.AsInt("send-queue", 0)));
  std::shared_ptr<mnet::TcpClt> c;
  bool made = false;
  {
    std::lock_guard lk(mu_);
    // written flat ("afterconnected.str") or nested ({"afterconnected":{"str":...}})
    afterconnected_sendstr_ = conf.Exists("afterconnected.str")
                                  ? conf.StringByName("afterconnected.str", "")
                                  : conf.ValueByName("afterconnected").StringByName("str", "");
    if (!tcpclt_) {
      made = true;
      tcpclt_ = std::make_shared<mnet::TcpClt>();
      monitor_recv_ = utils::NewMonitorSpeedSizeRec();
      monitor_send_ = utils::NewMonitorSpeedSizeRec();
      monitor_recv_->Id = GetPlugID() + "-recv";
      monitor_send_->Id = GetPlugID() + "-send";
      tcpclt_->RecvMonitor = monitor_recv_;
      tcpclt_->SendMonitor = monitor_send_;
      const mnet::TcpClt* raw = tcpclt_.get();
      tcpclt_->AfterRecvBuf = [weak, raw](mnet::TcpClt&, utils::Bytes b) {
        InLoop in(raw);
        if (auto self = weak.lock()) self->onRecv(std::move(b));
      };
      tcpclt_->AfterConnected = [weak, raw](mnet::TcpClt&) {
        InLoop in(raw);
        if (auto self = weak.lock()) self->onConnected();
      };
      tcpclt_->ConnectedFail = [weak, raw](mnet::TcpClt&, const Error& e) {
        InLoop in(raw);
        auto self = weak.lock();
        if (!self) return;
        {
          std::lock_guard lk(self->mu_);
          self->last_dis_ = utils::Sprintf(kConnFailed, utils::NowString(), e.Msg());
        }
        // a client that cannot connect says so once per spell of failures, with the address and the reason
        if (self->failed_.fetch_add(1) == 0)
          utils::Log().WarnTypef(self->GetPlugID(), kSpellFailed, self->RemoteAddr(), e.Msg());
        else if (self->debugmode_.load() == 1)
          utils::Log().InfoTypef(self->GetPlugID(), kConnFailedLog, e.Msg());
      };
      tcpclt_->AfterDisconnected = [weak, raw](mnet::TcpClt& cl) {
        InLoop in(raw);
        auto self = weak.lock();
        if (!self) return;
        const std::string why = cl.DisReason();
        {
          std::lock_guard lk(self->mu_);
          self->last_dis_ = utils::Sprintf(kDisRec, utils::NowString(), why);
        }
        if (self->debugmode_.load() == 1) utils::Log().InfoTypef(self->GetPlugID(), kDisLog, why);
      };
    }
    c = tcpclt_;
  }
  if (made) {
    utils::DefaultMonitorCenter().AddMonitorRec(Any(monitor_recv_), monitor_recv_);
    utils::DefaultMonitorCenter().AddMonitorRec(Any(monitor_send_), monitor_send_);
  }
  bool changed = false;
  std::string addr = conf.StringByName("remoteaddr", "");
  if (!addr.empty()) addr = utils::ReplacePlaceholder(addr, "$$", "$$");
  if (!addr.empty() && c->SetAddress(addr)) {
    changed = true;
    failed_.store(0);  // a new address starts a spell of its own
    // the client dials the new address once the old connection is closed
    if (c->Active()) c->RequestDisconnect(kConfChanged);
    else c->Start();
  }
  (void)ReloadOutputConf(conf.ValueByName("output"));
  (void)ReloadInputConf(conf.ValueByName("input"),
                        [weak](const Any& sender, const std::string& topic, const Any& subId, const Any& data,
                               const Any& tag, bool& stop) {
                          auto self = weak.lock();
                          if (!self) return true;
                          return self->OnInputSubscribeCallback(sender, topic, subId, data, stop, tag);
                        });
  return changed ? Error() : utils::UnChangedErr();
}

void PlgNetTcpClt::onRecv(utils::Bytes b) {
  if (releaseflag_.load()) return;
  auto out = OutputEx();
  if (out && !out->IsReleased()) out->OutputBufferEx(b, Any(), Any());
}

void PlgNetTcpClt::onConnected() {
  conn_n_.fetch_add(1);
  if (const int64_t n = failed_.exchange(0); n > 0)
    utils::Log().InfoTypef(GetPlugID(), kSpellOver, RemoteAddr(), n);
  else if (debugmode_.load() == 1)
    utils::Log().InfoTypef(GetPlugID(), "%s", kConnected);
  std::weak_ptr<PlgNetTcpClt> weak = std::static_pointer_cast<PlgNetTcpClt>(shared_from_this());
  utils::AfterExecute(Any(utils::Sprintf("tcpclt_%d_after", CheckDNA())), AfterConnectDelay, [weak] {
    auto self = weak.lock();
    if (!self || self->releaseflag_.load()) return;
    std::string text;
    {
      std::lock_guard lk(self->mu_);
      text = self->afterconnected_sendstr_;
    }
    if (!text.empty()) (void)self->send(utils::Bytes(text.begin(), text.end()));
  });
}

Error PlgNetTcpClt::write(const utils::Bytes& b) {
  auto c = client();
  if (!c) return utils::NewError(msgs::kNotInitialised);
  auto [n, e] = c->Write(mnet::ByteView(b.data(), b.size()));
  (void)n;
  if (debugmode_.load() == 1) {
    if (e) utils::Log().InfoTypef(GetPlugID(), kSendFail, int64_t(b.size()), hexHead(b), e.Msg());
    else utils::Log().InfoTypef(GetPlugID(), kSendOk, int64_t(b.size()), hexHead(b));
  }
  return e;
}

Error PlgNetTcpClt::send(const utils::Bytes& b) {
  if (send_queue_.load() != 1) return write(b);
  std::weak_ptr<PlgNetTcpClt> weak = std::static_pointer_cast<PlgNetTcpClt>(shared_from_this());
  // one group per plug-in: its sends keep their order, one at a time; the
  // group's bounded queue refuses what a stalled server cannot take
  return utils::DefaultWorkers().PostTaskFunc(Any(utils::Sprintf("tcpclt_%d", CheckDNA())), [weak, b] {
    if (auto self = weak.lock()) (void)self->write(b);
  });
}

Error PlgNetTcpClt::SendKVs(const std::string&, const utils::AnyList& values) {
  if (!client()) return utils::NewError(msgs::kNotInitialised);
  if (values.size() == 1) {
    const Any& v = values[0];
    if (const auto* b = v.Get<utils::Bytes>()) {
      (void)send(*b);
    } else if (const auto* t = v.Get<std::string>()) {
      (void)send(utils::Bytes(t->begin(), t->end()));
    } else if (auto sv = plgbase::SVFromAny(v)) {
      const std::string js = sv->AsJSONBytes(false);
      (void)send(utils::Bytes(js.begin(), js.end()));
    } else {
      return utils::NewError(msgs::kBadDataType);
    }
    return Error();
  }
  if (values.empty() || values.size() % 2 != 0) return utils::NewError(msgs::kOddPairs);
  SuperValue o = wrapper::NewSVObject();
  for (size_t i = 0; i + 1 < values.size(); i += 2) o.SetKeyValue(values[i].Text(), values[i + 1]);
  const std::string js = o.AsJSONBytes(false);
  (void)send(utils::Bytes(js.begin(), js.end()));
  return Error();
}

Error PlgNetTcpClt::DispatchData(const std::string& topic, const Any&, const Any& data, const Any&) {
  return SendKVs(topic, utils::AnyList{data});
}

bool PlgNetTcpClt::OnInputSubscribeCallback(const Any&, const std::string&, const Any&, const Any& data, bool&,
                                            const Any&) {
  if (releaseflag_.load()) return true;
  auto c = client();
  const auto* b = data.Get<utils::Bytes>();
  if (c && b) (void)c->Write(mnet::ByteView(b->data(), b->size()));
  return true;
}

Error PlgNetTcpClt::Close() {
  if (releaseflag_.exchange(1) == 1) return Error();
  (void)PlgBase::Close();  // releases the endpoints
  std::shared_ptr<mnet::TcpClt> c;
  std::shared_ptr<utils::MonitorSpeedSizeRec> r, s;
  {
    std::lock_guard lk(mu_);
    r = monitor_recv_;
    s = monitor_send_;
    c = tcpclt_;
  }
  if (r) utils::DefaultMonitorCenter().RemoveMonitorRec(Any(r));
  if (s) utils::DefaultMonitorCenter().RemoveMonitorRec(Any(s));
  stopClient(std::move(c));
  return Error();
}

std::pair<Any, Error> PlgNetTcpClt::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return plgcore::NotifyReloadOrClose(*this, kind, arg);
}

prjhttpserv::HttpResult PlgNetTcpClt::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  const int type = rec.QryAsInt("type", 0);
  const bool json = rec.QryAsInt("json", 0) == 1;
  if (type == 99) {
    SuperValue o;
    std::string after, dis;
    std::shared_ptr<utils::MonitorSpeedSizeRec> r, s;
    {
      std::lock_guard lk(mu_);
      after = afterconnected_sendstr_;
      dis = last_dis_;
      r = monitor_recv_;
      s = monitor_send_;
    }
    o.SetKeyValue("plugid", GetPlugID());
    o.SetKeyValue("uuid", plgbase::ReplacePlaceholder("$appuuid$"));
    o.SetKeyValue("remote-addr", RemoteAddr());
    o.SetKeyValue("recv-monitor", r ? r->Info() : std::string());
    o.SetKeyValue("send-monitor", s ? s->Info() : std::string());
    o.SetKeyValue("send-queue", static_cast<int64_t>(send_queue_.load()));
    o.SetKeyValue("send-afterconnected-str", after);
    o.SetKeyValue("conn-n", conn_n_.load());
    o.SetKeyValue("debug-mode", static_cast<int64_t>(debugmode_.load()));
    o.SetKeyValue("lastdis", dis);
    if (json) prjhttp::ResponseAsJSONBuf(rec.RespW, o.AsJSONBytes(false));
    else prjhttp::JSON2TableRec(rec.RespW, GetPlugID(), o.AsJSONBytesEx(false, false));
  } else if (type == 98) {
    rec.ResponseBuf("");
  } else if (type == 1) {
    if (json) prjhttp::ResponseAsJSONBuf(rec.RespW, "[]");
    else prjhttp::JSON2Table(rec.RespW, "", "[]");
  } else {
    prjhttp::ResponseLinkIndex(rec.RespW,
                               {{"status?type=99", "status"}, {"status?type=98&n=100&searchval=", "msglist"}});
  }
  return {};
}

}  // namespace plgnet
