#include "plg/plgnet/PlgHttpWsServ.h"

#include <algorithm>

#include "MyProj/PrjHttpUtils/TablePages.h"
#include "httpserv/HttpServeMux.h"
#include "plg/plgbase/PlgBase.h"
#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "plg/plgnet/PlgNetTexts.h"
#include "utils/StrUtils.h"

namespace plgnet {

using utils::Any;
using utils::Error;
using wrapper::SuperValue;

void PlgHttpWsServ::SetPlugID(const std::string& id) {
  std::lock_guard lk(mu_);
  plugId_ = id;
}

std::string PlgHttpWsServ::GetPlugID() const {
  std::lock_guard lk(mu_);
  return plugId_;
}

prjhttpws::WsHttpServicePtr PlgHttpWsServ::Service() const {
  std::lock_guard lk(mu_);
  return wsservice_;
}

std::string PlgHttpWsServ::WsUrl() const {
  std::lock_guard lk(mu_);
  return wsurl_;
}

Error PlgHttpWsServ::ReloadConf(SuperValue conf) {
  prjhttpws::WsHttpServicePtr svc;
  std::string id;
  {
    std::lock_guard lk(mu_);
    id = plugId_;
    if (!wsservice_) {
      wsservice_ = prjhttpws::NewWsHttpServiceHandleEx(
          [](const std::string& path, whttp::HandlerPtr h) { return httpserv::HttpHandle(path, std::move(h)); },
          [](const std::string& path) { httpserv::UnHandle(path); });
      wsservice_->LogTypeStr = plugId_;
      wsservice_->ConfigSiteCheck(RefuseWsSite);
      monitor_send_ = utils::NewMonitorSpeedSizeRec();
      monitor_recv_ = utils::NewMonitorSpeedSizeRec();
      monitor_send_->Id = plugId_ + "-send";
      monitor_recv_->Id = plugId_ + "-recv";
      utils::DefaultMonitorCenter().AddMonitorRec(Any(monitor_send_), monitor_send_);
      utils::DefaultMonitorCenter().AddMonitorRec(Any(monitor_recv_), monitor_recv_);
      wsservice_->ConfigMonitor(monitor_send_, monitor_recv_);
    }
    svc = wsservice_;
  }
  if (!conf.HasNode()) return {};
  // "allow-origins": an array or a comma-separated text; absent keeps the
  // list, empty lets in the pages of the service's own site
  if (conf.Exists("allow-origins")) {
    std::vector<std::string> origins;
    auto add = [&](std::string_view o) {
      std::string t = utils::TrimSpaceCRLF(o);
      if (!t.empty()) origins.push_back(t);
    };
    SuperValue v = conf.ValueByName("allow-origins");
    if (v.IsArray()) {
      v.Range([&](const std::string&, const SuperValue& e) {
        add(e.String());
        return true;
      });
    } else {
      utils::RangeStringSplit(conf.StringByName("allow-origins", ""), ",", [&](int, std::string_view o) {
        add(o);
        return true;
      });
    }
    svc->ConfigAllowOrigins(std::move(origins));
  }
  // "idle-secs": an upgraded connection that sends nothing (no frame, no
  // pong) this long is closed with a close frame; 0 never
  if (conf.Exists("idle-secs"))
    svc->IdleNs.store(std::max<int64_t>(0, conf.AsInt64("idle-secs", 60)) * utils::kSecond.ns);
  std::string url = conf.StringByName("wsurl", "");
  if (url.empty() || url == WsUrl()) return {};
  // a failed registration is the caller's to see: without the router the
  // service would silently serve nothing
  auto [changed, err] = svc->ConfigServiceUrl(url);
  if (err) {
    svc->ConfigServiceUrl("");
    return err;
  }
  std::lock_guard lk(mu_);
  wsurl_ = url;
  return {};
}

std::pair<Any, Error> PlgHttpWsServ::OnObjectNotify(const Any&, int code, const Any& arg) {
  if (code == 2) {
    SuperValue conf;
    if (auto e = plgbase::ConfFromNotify(arg, conf)) return {Any(), e};
    return {Any(), ReloadConf(conf)};
  }
  if (code == 1) {
    if (auto svc = Service()) svc->Close();
  }
  return {Any(), Error()};
}

SuperValue PlgHttpWsServ::StatusRecord() const {
  SuperValue r;
  prjhttpws::WsHttpServicePtr svc;
  std::shared_ptr<utils::MonitorSpeedSizeRec> send, recv;
  std::string url;
  {
    std::lock_guard lk(mu_);
    svc = wsservice_;
    send = monitor_send_;
    recv = monitor_recv_;
    url = wsurl_;
  }
  r.SetKeyValue("send-info", send ? send->SpeedInfo() : std::string());
  r.SetKeyValue("recv-info", recv ? recv->SpeedInfo() : std::string());
  r.SetKeyValue("online", int64_t(svc ? svc->Online() : 0));
  r.SetKeyValue("idle-secs", svc ? svc->IdleNs.load() / utils::kSecond.ns : int64_t(0));
  r.SetKeyValue("closed-idle", svc ? svc->ClosedIdle() : int64_t(0));
  r.SetKeyValue("closed-over-bound", svc ? svc->ClosedOverBound() : int64_t(0));
  r.SetKeyValue("ws-url", url);
  r.SetKeyValue("ws-ex-status", svc ? svc->ExStatus() : std::string());
  return r;
}

prjhttpserv::HttpResult PlgHttpWsServ::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  prjhttp::JSON2TableRec(rec.RespW, "", StatusRecord().AsJSONBytes(false));
  return {};
}

std::pair<Any, Error> CreatePlgHttpWsServFunc(const utils::AnyList& args) {
  auto p = std::make_shared<PlgHttpWsServ>();
  if (!args.empty() && args[0].IsText()) p->SetPlugID(*args[0].Get<std::string>());
  return {Any(p), Error()};
}

}  // namespace plgnet
