#include "plg/plgnet/PlgNetTcpSvr.h"

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "plg/plgbase/PlgStartup.h"
#include "plg/plgcore/PlgCore.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"
#include "utils/TimeUtils.h"

namespace plgnet {

using utils::Any;
using utils::Error;
using wrapper::SuperValue;

namespace {
constexpr const char* kRecvMsg = "[%s][%s]:%s";
constexpr const char* kNoConnection = "503 none connection!";
constexpr const char* kOpera =
    "【<a target=\"_blank\" href=\"status?type=97&flag=0\">关闭显示</a>】-"
    "【<a target=\"_blank\" href=\"status?type=97&flag=1\">文本显示</a>】-"
    "【<a target=\"_blank\" href=\"status?type=97&flag=2\">HEX显示</a>】";
constexpr const char* kConnTitles =
    R"js({"from":"连接地址","recv-info":"接收统计","send-info":"发送统计","start-t":"连接时间",)js"
    R"js("timeout-t":"交互延迟(s)","lastwarning":"信息"})js";
}  // namespace

PlgNetTCPSvr::~PlgNetTCPSvr() {
  std::shared_ptr<mnet::TcpServer> s;
  {
    std::lock_guard lk(mu_);
    s = std::move(tcpsvr_);
  }
  if (s) s->Stop();
}

std::pair<Any, Error> CreatePlgNetTCPSvrFunc(const utils::AnyList& args) {
  auto p = std::make_shared<PlgNetTCPSvr>();
  if (!args.empty() && args[0].IsText()) p->SetPlugID(*args[0].Get<std::string>());
  // its endpoints name this plug-in as their owner
  p->SetRealPlg(Any(std::static_pointer_cast<utils::Object>(p)));
  p->CheckDNA();
  return {Any(p), Error()};
}

std::shared_ptr<mnet::TcpServer> PlgNetTCPSvr::Server() const {
  std::lock_guard lk(mu_);
  return tcpsvr_;
}

std::string PlgNetTCPSvr::ListenAddr() const {
  auto s = Server();
  return s ? s->ListenAddr() : std::string();
}

uint32_t PlgNetTCPSvr::Online() const {
  auto s = Server();
  return s ? s->GetOnlineCnt() : 0;
}

void PlgNetTCPSvr::pushMsg(const std::string& text) {
  std::shared_ptr<utils::SyncCycleList<std::vector<std::string>>> l;
  {
    std::lock_guard lk(mu_);
    l = msglst_;
  }
  if (l) l->LogMsg(text);
}

void PlgNetTCPSvr::LogInfoMessage(const std::string& text) {
  pushMsg(text);
  utils::Log().InfoTypef(GetPlugID(), "%s", text);
}

void PlgNetTCPSvr::LogWarnMessage(const std::string& text) {
  pushMsg(text);
  utils::Log().WarnTypef(GetPlugID(), "%s", text);
}

Error PlgNetTCPSvr::ReloadConf(SuperValue conf) {
  if (IsRelease()) return Error();
  const std::string addr = conf.StringByName("addr", "");
  // no address to listen on, or one that can never be listened on, fails
  // the item; without "addr" a reload keeps the one it has
  std::string listenOn = addr;
  if (listenOn.empty()) {
    std::lock_guard lk(mu_);
    if (tcpsvr_) listenOn = tcpsvr_->GetAddr();
  }
  if (Error e = mnet::CheckListenAddr("tcp", listenOn)) return e;
  std::weak_ptr<PlgNetTCPSvr> weak = std::static_pointer_cast<PlgNetTCPSvr>(shared_from_this());
  std::shared_ptr<mnet::TcpServer> srv;
  {
    std::lock_guard lk(mu_);
    if (!msglst_) msglst_ = plgcore::NewMsgList(1024);
    if (!tcpsvr_) {
      tcpsvr_ = mnet::NewTcpServerEx(GetPlugID());
      tcpsvr_->LogTypeStr = GetPlugID();
      tcpsvr_->UseQueueSend = true;
      tcpsvr_->OnListenFail = [weak](mnet::TcpServer&, const Error& e, utils::Duration retry) {
        if (auto self = weak.lock())
          self->LogWarnMessage(utils::Sprintf("[%s]%s", self->GetPlugID(), mnet::ListenFailText(e, retry)));
      };
      tcpsvr_->OnRecvBufEvent = [weak](const mnet::TcpSvrConnPtr& c, utils::Bytes b) {
        if (auto self = weak.lock()) self->onRecv(c, std::move(b));
      };
    }
    srv = tcpsvr_;
  }
  srv->MonitorFlag = static_cast<int>(conf.AsInt("monitor-flag", 1));
  monitor_recv_flag_.store(static_cast<int>(conf.AsInt("monitor-recv-flag", 0)));
  if (conf.Exists("maxonline")) srv->SetMaxOnline(static_cast<uint32_t>(std::max<int64_t>(0, conf.AsInt64("maxonline", 0))));
  if (conf.Exists("timeout-secs")) {
    srv->ConfigCheckTimeoutInterval(5);
    srv->ConfigKickTimeOut(conf.AsInt64("timeout-secs", 0));
  }
  if (!addr.empty()) {
    srv->SetAddress(addr);  // restarts a running server on a new address
    if (!srv->GetActive()) srv->Start();
  }
  (void)ReloadOutputConf(conf.ValueByName("output"));
  if (auto out = OutputEx()) out->ConfigOwnerPlug(RealPlg());
  SuperValue so = conf.Exists("status-o") ? conf.ValueByName("status-o") : conf.ValueByName("status_o");
  (void)ReloadStatusOConf(
      so,
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        auto o = self->StatusOutputEx();
        if (!o) return;
        const std::string id = self->GetPlugID();
        const int64_t online = self->Online();
        o->SendStatusFunc([&](SuperValue& v) {
          v.SetKeyValue("plugid", id);
          v.SetKeyValue("online", online);
        });
      },
      [] {}, [] {});
  (void)ReloadInputConf(conf.ValueByName("input"),
                        [weak](const Any& sender, const std::string& topic, const Any& subId, const Any& data,
                               const Any& tag, bool& stop) {
                          auto self = weak.lock();
                          if (!self) return true;
                          return self->OnInputSubscribeCallback(sender, topic, subId, data, stop, tag);
                        });
  return Error();
}

void PlgNetTCPSvr::onRecv(const mnet::TcpSvrConnPtr& c, utils::Bytes b) {
  if (IsRelease()) return;
  const int flag = monitor_recv_flag_.load();
  if (flag == 1 || flag == 2) {
    std::string_view raw(reinterpret_cast<const char*>(b.data()), b.size());
    std::string data = flag == 1 ? std::string(raw) : utils::BufToHexStr(raw, 0, "");
    pushMsg(utils::Sprintf(kRecvMsg, utils::NowString(), c->GetRemoteAddr(), data));
  }
  auto out = OutputEx();
  if (out && !out->IsReleased()) out->OutputBufferEx(b, Any(std::static_pointer_cast<utils::Object>(c)), Any());
}

void PlgNetTCPSvr::send2All(const Any& data) {
  if (IsRelease()) return;
  const auto* b = data.Get<utils::Bytes>();
  if (!b) return;
  auto srv = Server();
  if (!srv) return;
  recv_size_.fetch_add(static_cast<int64_t>(b->size()));
  (void)srv->Send2All(mnet::ByteView(b->data(), b->size()));
}

Error PlgNetTCPSvr::DispatchData(const std::string&, const Any&, const Any& data, const Any&) {
  send2All(data);
  return Error();
}

bool PlgNetTCPSvr::OnInputSubscribeCallback(const Any&, const std::string&, const Any&, const Any& data, bool&,
                                            const Any&) {
  send2All(data);
  return true;
}

Error PlgNetTCPSvr::Close() {
  std::shared_ptr<mnet::TcpServer> srv;
  {
    std::lock_guard lk(mu_);
    srv = std::move(tcpsvr_);
  }
  if (srv) {
    srv->DisconnectAll();
    srv->Stop();
  }
  return PlgBase::Close();
}

std::pair<Any, Error> PlgNetTCPSvr::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return plgcore::NotifyReloadOrClose(*this, kind, arg);
}

prjhttpserv::HttpResult PlgNetTCPSvr::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  const int type = rec.QryAsInt("type", 0);
  const bool json = rec.QryAsInt("json", 0) == 1;
  auto srv = Server();
  if (type == 99) {
    SuperValue o;
    o.SetKeyValue("now", utils::NowString());
    o.SetKeyValue("plugid", GetPlugID());
    o.SetKeyValue("uuid", plgbase::ReplacePlaceholder("$appuuid$"));
    o.SetKeyValue("input-size", utils::HumanFilesizeU(static_cast<uint64_t>(recv_size_.load())));
    o.SetKeyValue("addr", srv ? srv->GetAddr() : std::string());
    o.SetKeyValue("online", static_cast<int64_t>(srv ? srv->GetOnlineCnt() : 0));
    o.SetKeyValue("maxonline", static_cast<int64_t>(srv ? srv->GetMaxOnline() : 0));
    o.SetKeyValue("online-cap", static_cast<int64_t>(srv ? srv->OnlineCap() : 0));
    o.SetKeyValue("active", srv != nullptr && srv->GetActive() && !srv->ListenAddr().empty());
    o.SetKeyValue("listen", srv ? srv->ListenState() : std::string());
    auto out = OutputEx();
    o.SetKeyValue("output", out ? out->StatusString() : std::string());
    o.SetKeyValue("monitor-recv-flag", static_cast<int64_t>(monitor_recv_flag_.load()));
    if (auto in = InputEx()) o.SetKeyValue("input-ex", in->StatusString());
    if (json) {
      prjhttp::ResponseAsJSONBuf(rec.RespW, o.AsJSONBytes(false));
    } else {
      o.SetKeyValue("opera", std::string(kOpera));
      prjhttp::JSON2TableRec(rec.RespW, GetPlugID(), o.AsJSONBytesEx(false, false));
    }
  } else if (type == 98) {
    std::shared_ptr<utils::SyncCycleList<std::vector<std::string>>> l;
    {
      std::lock_guard lk(mu_);
      l = msglst_;
    }
    if (l) rec.ResponseSyncListNEx(*l);
    else rec.ResponseBuf("");
  } else if (type == 97) {
    const int flag = rec.QryAsInt("flag", 0);
    monitor_recv_flag_.store(flag);
    prjhttp::ResponseAsJSONBuf(rec.RespW, utils::Sprintf(R"({"code":0,"flag":%d})", flag));
  } else if (type == 1) {
    if (srv && srv->MonitorFlag.load() <= 0) srv->MonitorFlag = 1;
    SuperValue rows = wrapper::NewSVArray();
    int n = 0;
    if (srv) {
      // in the order of acceptance
      std::vector<mnet::TcpSvrConnPtr> list;
      srv->RangeOnlineList([&](const mnet::TcpSvrConnPtr& c) {
        list.push_back(c);
        return true;
      });
      std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a->GetConnectedTime().UnixNanos() < b->GetConnectedTime().UnixNanos();
      });
      for (const auto& c : list) {
        SuperValue r;
        r.SetKeyValue("from", c->GetRemoteAddr());
        r.SetKeyValue("recv-info", c->RecvMonitor->Info());
        r.SetKeyValue("send-info", c->SendMonitor->Info());
        r.SetKeyValue("start-t", utils::DateTimeString3(c->GetConnectedTime().ToLocal()));
        r.SetKeyValue("timeout-t", utils::Sprintf("%.2f(s)", c->GetTimeOut().Seconds()));
        r.SetKeyValue("lastwarning", c->GetLastWarning());
        rows.ArrayAppendValue(r);
        ++n;
      }
    }
    if (n == 0) {
      whttp::Error(*rec.RespW, kNoConnection, 503);
    } else if (json) {
      prjhttp::ResponseAsJSONBuf(rec.RespW, rows.AsJSONBytesEx(false, false));
    } else {
      prjhttp::JSON2Table(rec.RespW, kConnTitles, rows.AsJSONBytesEx(false, false));
    }
  } else {
    prjhttp::ResponseLinkIndex(rec.RespW, {{"status?type=99", "status"},
                                           {"status?type=98&n=100&searchval=", "msglist"},
                                           {"status?type=1&n=100&searchval=", "lst"}});
  }
  return {};
}

}  // namespace plgnet
