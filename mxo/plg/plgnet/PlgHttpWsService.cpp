#include "plg/plgnet/PlgHttpWsService.h"

#include <algorithm>

#include "MyProj/PrjHttpUtils/TablePages.h"
#include "MyProj/PrjHttpWs/WsClient.h"
#include "MyProj/PrjHttpWs/WsHttp.h"
#include "MyProj/PrjHttpWs/WsTexts.h"
#include "httpserv/HttpServeMux.h"
#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/Panic.h"
#include "utils/StrUtils.h"

namespace plgnet {

using utils::Any;
using utils::Error;
using wrapper::SuperValue;

namespace {
constexpr const char* kNoService = "没有启动Ws服务, 没有配置serviceurl参数";
constexpr const char* kSendWsErr = "发送Websocket数据异常:%s";
constexpr const char* kBadType = "收到非法的Websocket数据, msgtype:%d, from:%s";
constexpr const char* kBadJson = "收到非法的Websocket数据:%s, from:%s, err:%s";
constexpr const char* kTokenInvalid = R"({"code":-1,"msg":"token is invalid!"})";

// The JSON value of either carrier (plug-ins' and the network library's).
std::optional<SuperValue> JsonOf(const Any& v) {
  if (auto sv = plgbase::SVFromAny(v)) return sv;
  return prjhttpws::JSONFromAny(v);
}
}  // namespace

// ---------------------------------------------------------------- connection

WsServiceConn::WsServiceConn(std::shared_ptr<PlgHttpWsService> o, prjhttpws::WsLinkPtr conn, const whttp::Request* req)
    : owner(std::move(o)), sessionid_(utils::RandKeyString(24)), conn_(std::move(conn)), req_(req) {
  remoteAddr_ = req && !req->RemoteAddr.empty() ? req->RemoteAddr : (conn_ ? conn_->RemoteAddr() : std::string());
}

const whttp::Request* WsServiceConn::Request() const {
  std::lock_guard lk(mu_);
  return conn_ ? req_ : nullptr;
}

prjhttpws::WsLinkPtr WsServiceConn::link() const {
  std::lock_guard lk(mu_);
  return conn_;
}

Error WsServiceConn::SendV(const Any& value) {
  std::string payload;
  if (auto sv = JsonOf(value))
    payload = sv->AsJSONBytes(false);
  else if (const auto* t = value.Get<std::string>())
    payload = *t;
  else if (const auto* b = value.Get<utils::Bytes>())
    payload.assign(b->begin(), b->end());
  else
    return utils::Errorf(prjhttpws::msgs::kSvcUnknownSend, value);
  auto svc = owner.lock();
  if (payload.empty()) return {};
  Error e = prjhttpws::SendWsMessage(link(), prjhttpws::kWsText, payload);
  if (e) {
    if (svc) utils::Log().WarnTypef(svc->GetPlugID(), kSendWsErr, e.Msg());
  } else if (svc) {
    std::shared_ptr<utils::MonitorSpeedSizeRec> send;
    {
      std::lock_guard lk(svc->mu_);
      send = svc->monitor_send_;
    }
    if (send) send->Delta(int64_t(payload.size()));
  }
  return e;
}

Error WsServiceConn::SendKVS(const utils::AnyList& kv) {
  if (kv.empty()) return utils::NewError(prjhttpws::msgs::kSvcNothingToSend);
  if (kv.size() == 1) return SendV(kv[0]);
  SuperValue o;
  for (size_t i = 0; i + 1 < kv.size(); i += 2) o.SetKeyValue(kv[i].Text(), kv[i + 1]);
  return SendV(plgbase::AnyFromSV(o));
}

void WsServiceConn::subscribe(const std::string& topic) {
  auto svc = owner.lock();
  if (!svc) return;
  std::weak_ptr<WsServiceConn> w = weak_from_this();
  svc->Exchange()->SubscribeChannel(
      topic, Any(shared_from_this()),
      [w](const Any&, const std::string&, const Any&, const Any& data, const Any&, bool&) {
        if (auto c = w.lock()) (void)c->SendV(data);
        return true;
      });
}

int WsServiceConn::SubscribleChannel(const std::string& topics) {
  int n = 0;
  for (const auto& t : prjhttpws::SplitTopics(topics)) {
    {
      std::lock_guard lk(mu_);
      if (!channelMap_.insert(t).second) continue;
    }
    subscribe(t);
    ++n;
  }
  return n;
}

int WsServiceConn::UnsubscribleChannel(const std::string& topics) {
  auto svc = owner.lock();
  int n = 0;
  for (const auto& t : prjhttpws::SplitTopics(topics)) {
    {
      std::lock_guard lk(mu_);
      if (channelMap_.erase(t) == 0) continue;
    }
    if (svc) svc->Exchange()->UnsubscribeChannel(t, Any(shared_from_this()));
    ++n;
  }
  return n;
}

void WsServiceConn::RequestDis() {
  auto c = link();
  if (!c || c->Closed()) return;
  (void)prjhttpws::SendWsMessage(c, prjhttpws::kWsText, kTokenInvalid);
  c->Close();
}

void WsServiceConn::end() {
  auto svc = owner.lock();
  std::set<std::string> topics;
  {
    std::lock_guard lk(mu_);
    topics.swap(channelMap_);
  }
  if (svc) {
    auto ex = svc->Exchange();
    ex->UnsubscribeChannel(sessionid_, Any(shared_from_this()));
    for (const auto& t : topics) ex->UnsubscribeChannel(t, Any(shared_from_this()));
  }
  prjhttpws::WsLinkPtr c;
  {
    std::lock_guard lk(mu_);
    c = std::move(conn_);
  }
  if (c) c->Close();
}

// ---------------------------------------------------------------- service

std::shared_ptr<utils::SubscribeCenter> PlgHttpWsService::Exchange() {
  std::lock_guard lk(mu_);
  // made on demand, so that plug-ins may join before the first configuration
  if (!ws_ex_) ws_ex_ = utils::NewSubscribeCenterASync();
  return ws_ex_;
}

std::string PlgHttpWsService::ServiceUrl() const {
  std::lock_guard lk(mu_);
  return serviceUrl_;
}

Error PlgHttpWsService::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return {};
  (void)Exchange();
  {
    std::lock_guard lk(mu_);
    if (!monitor_recv_) {
      monitor_recv_ = utils::NewMonitorSpeedSizeRec();
      monitor_send_ = utils::NewMonitorSpeedSizeRec();
      monitor_recv_->Id = GetPlugID() + "-recv";
      monitor_send_->Id = GetPlugID() + "-send";
      utils::DefaultMonitorCenter().AddMonitorRec(Any(monitor_recv_), monitor_recv_);
      utils::DefaultMonitorCenter().AddMonitorRec(Any(monitor_send_), monitor_send_);
    }
    // "allow-origins": an array or a comma-separated text; absent keeps the
    // list, empty lets in the pages of the service's own site
    if (conf.Exists("allow-origins")) {
      allowOrigins_.clear();
      SuperValue v = conf.ValueByName("allow-origins");
      std::string list = v.IsArray() ? std::string() : conf.StringByName("allow-origins", "");
      if (v.IsArray())
        v.Range([&](const std::string&, const SuperValue& e) {
          list += e.String() + ",";
          return true;
        });
      allowOrigins_ = prjhttpws::SplitTopics(list);
    }
  }
  if (conf.Exists("idle-secs"))
    idleNs_.store(std::max<int64_t>(0, conf.AsInt64("idle-secs", 60)) * utils::kSecond.ns);
  std::string path = ServiceUrl();
  conf.CheckExistsStrFunc("wsurl", [&](const std::string& v) { path = v; });
  conf.CheckExistsStrFunc("serviceurl", [&](const std::string& v) { path = v; });
  // a failed registration is the caller's to see: the service would serve nothing
  Error e = ConfigServiceURL(path);
  if (ServiceUrl().empty()) utils::Log().WarnTypef(GetPlugID(), "%s", kNoService);
  return e;
}

Error PlgHttpWsService::ConfigServiceURL(const std::string& path) {
  std::string old;
  {
    std::lock_guard lk(mu_);
    if (path == serviceUrl_) return {};
    old = serviceUrl_;
    serviceUrl_ = path;
  }
  if (!old.empty() && httpserv::DefaultHttpHandleMap()) httpserv::UnHandle(old);
  if (path.empty()) return {};
  std::weak_ptr<PlgHttpWsService> w = std::dynamic_pointer_cast<PlgHttpWsService>(shared_from_this());
  Error e = httpserv::HttpHandle(path, whttp::MakeHandler([w](whttp::ResponseWriter& rw, whttp::Request& r) {
                                   if (auto s = w.lock())
                                     s->serve(rw, r);
                                   else
                                     whttp::NotFound(rw, r);
                                 }));
  if (e) {
    std::lock_guard lk(mu_);
    serviceUrl_.clear();
  }
  return e;
}

void PlgHttpWsService::serve(whttp::ResponseWriter& w, whttp::Request& r) {
  std::vector<std::string> allow;
  std::shared_ptr<utils::MonitorSpeedSizeRec> recv;
  {
    std::lock_guard lk(mu_);
    allow = allowOrigins_;
    recv = monitor_recv_;
  }
  auto upgraded = prjhttpws::UpgradeWs(w, r, allow, RefuseWsSite, utils::Duration(idleNs_.load()));
  if (upgraded.second) return;
  auto link = upgraded.first;  // a plain variable: the lambda below captures it
  auto self = std::dynamic_pointer_cast<PlgHttpWsService>(shared_from_this());
  auto conn = std::make_shared<WsServiceConn>(self, link, &r);
  utils::PanicHandlerWithDebugString(prjhttpws::msgs::kSvcHandleDebug, [&] {
    conn->subscribe(conn->GetSessionID());
    Exchange()->DispatchData("/onconnected", Any(conn), Any(std::string("onconnect")), Any());
    online_.fetch_add(1);
    struct Leave {
      PlgHttpWsService& s;
      WsServiceConn& c;
      prjhttpws::WsLinkPtr l;
      ~Leave() {
        if (l->ClosedIdle()) s.closedIdle_.fetch_add(1);
        if (l->ClosedOverBound()) s.closedOverBound_.fetch_add(1);
        s.online_.fetch_sub(1);
        c.end();
      }
    } leave{*this, *conn, link};
    for (;;) {
      int type = 0;
      std::string data;
      if (prjhttpws::ReceiveMessage(link, type, data)) break;
      if (recv) recv->Delta(int64_t(data.size()));
      utils::PanicHandlerWithDebugString(prjhttpws::msgs::kSvcHandleDebug, [&] { handle(*conn, type, data); });
    }
  });
}

void PlgHttpWsService::handle(WsServiceConn& c, int type, const std::string& data) {
  if (type != prjhttpws::kWsText) {
    utils::Log().WarnTypef(GetPlugID(), kBadType, type, c.RemoteAddr());
    return;
  }
  auto parsed = wrapper::NewSVFromBuf(data);
  if (!parsed.ok() || !parsed.value->IsObject()) {
    std::string shown = data.size() > 127 ? data.substr(0, 127) + "..." : data;
    utils::Log().WarnTypef(GetPlugID(), kBadJson, shown, c.RemoteAddr(),
                           parsed.ok() ? "not a JSON object" : parsed.err.Msg());
    return;
  }
  SuperValue msg = *parsed.value;
  std::string topic = msg.StringByName("__topic", "");
  if (topic.empty()) topic = "unkown";
  if (topic == "/cmd") {
    std::string cmd = msg.StringByName("cmd", ""), channels = msg.StringByName("channels", "");
    if (cmd == "subscribe") {
      int n = c.SubscribleChannel(channels);
      if (msg.Exists("request-attach")) c.trans_attach_info.store(msg.AsInt64("request-attach", 0) == 1);
      (void)c.SendKVS({Any("code"), Any(0), Any("channels"), Any(channels), Any("n"), Any(n), Any("client-addr"),
                       Any(c.RemoteAddr())});
    } else if (cmd == "unsubscribe") {
      int n = c.UnsubscribleChannel(channels);
      (void)c.SendKVS({Any("code"), Any(0), Any("channels"), Any(channels), Any("n"), Any(n)});
    }
    return;
  }
  if (topic == "__ECHO") {
    (void)c.SendV(plgbase::AnyFromSV(msg));
    return;
  }
  Exchange()->DispatchData(topic, Any(c.shared_from_this()), plgbase::AnyFromSV(msg), Any());
}

Error PlgHttpWsService::SendKVs(const std::string& topic, const utils::AnyList& values) {
  if (values.empty()) return {};
  SuperValue out;
  if (values.size() == 1) {
    auto sv = JsonOf(values[0]);
    if (!sv || !sv->IsObject()) return {};  // one value of another kind: nothing to publish
    out = *sv;
    out.SetKeyValue("__topic", topic);
  } else {
    out.SetKeyValue("__topic", topic);
    for (size_t i = 0; i + 1 < values.size(); i += 2) out.SetKeyValue(values[i].Text(), values[i + 1]);
  }
  Exchange()->DispatchData(topic, Any(), plgbase::AnyFromSV(out), Any());
  return {};
}

Error PlgHttpWsService::DispatchData(const std::string& topic, const Any&, const Any& data, const Any&) {
  return SendKVs(topic, {data});
}

void PlgHttpWsService::SubscribeChannel(const std::string& topic, const Any& subId, utils::SubscribeCallback cb) {
  Exchange()->SubscribeChannel(topic, subId, std::move(cb));
}

bool PlgHttpWsService::UnsubscribeChannel(const std::string& topic, const Any& subId) {
  return Exchange()->UnsubscribeChannel(topic, subId);
}

SuperValue PlgHttpWsService::StatusRecord() const {
  SuperValue r;
  std::shared_ptr<utils::MonitorSpeedSizeRec> recv, send;
  std::string url;
  {
    std::lock_guard lk(mu_);
    recv = monitor_recv_;
    send = monitor_send_;
    url = serviceUrl_;
  }
  r.SetKeyValue("now", utils::NowString());
  r.SetKeyValue("online-cnt", int64_t(online_.load()));
  r.SetKeyValue("closed-idle", closedIdle_.load());
  r.SetKeyValue("closed-over-bound", closedOverBound_.load());
  r.SetKeyValue("service-url", url);
  r.SetKeyValue("recv-info", recv ? recv->SpeedInfo() : std::string());
  r.SetKeyValue("send-info", send ? send->SpeedInfo() : std::string());
  return r;
}

prjhttpserv::HttpResult PlgHttpWsService::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  prjhttp::JSON2TableRec(rec.RespW, "", StatusRecord().AsJSONBytes(false));
  return {};
}

Error PlgHttpWsService::Close() {
  std::string url;
  std::shared_ptr<utils::MonitorSpeedSizeRec> recv, send;
  {
    std::lock_guard lk(mu_);
    url = serviceUrl_;
    serviceUrl_.clear();
    recv = std::move(monitor_recv_);
    send = std::move(monitor_send_);
  }
  if (!url.empty() && httpserv::DefaultHttpHandleMap()) httpserv::UnHandle(url);
  if (recv) utils::DefaultMonitorCenter().RemoveMonitorRec(Any(recv));
  if (send) utils::DefaultMonitorCenter().RemoveMonitorRec(Any(send));
  return PlgBase::Close();
}

std::pair<Any, Error> CreatePlgHttpWsServiceFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<PlgHttpWsService>(args);
}

}  // namespace plgnet
