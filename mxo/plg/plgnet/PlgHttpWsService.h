#pragma once
// "net.ws.service": a websocket endpoint on the process-wide router running
// a topic exchange that client connections and plug-ins share. Commands on
// "/cmd" are answered to their sender only; every connection is also
// reachable alone on the topic of its session id.
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "MyProj/PrjHttpWs/WsLink.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Monitor.h"
#include "utils/SubscribeCenter.h"
#include "whttp/Http.h"

namespace plgnet {

inline constexpr const char* kWsServiceType = "net.ws.service";

class PlgHttpWsService;

class WsServiceConn : public utils::Object, public std::enable_shared_from_this<WsServiceConn> {
 public:
  WsServiceConn(std::shared_ptr<PlgHttpWsService> owner, prjhttpws::WsLinkPtr conn, const whttp::Request* req);

  const std::weak_ptr<PlgHttpWsService> owner;
  std::atomic<bool> trans_attach_info{false};

  const std::string& GetSessionID() const { return sessionid_; }
  const std::string& RemoteAddr() const { return remoteAddr_; }
  bool HasText() const override { return true; }
  std::string ToString() const override { return remoteAddr_; }
  const whttp::Request* Request() const;

  utils::Error SendV(const utils::Any& value);
  utils::Error SendKVS(const utils::AnyList& kv);
  int SubscribleChannel(const std::string& topics);
  int UnsubscribleChannel(const std::string& topics);
  // {"code":-1,"msg":"token is invalid!"} and the connection closed
  void RequestDis();

 private:
  friend class PlgHttpWsService;
  void subscribe(const std::string& topic);
  void end();
  prjhttpws::WsLinkPtr link() const;

  const std::string sessionid_;
  std::string remoteAddr_;
  mutable std::mutex mu_;
  prjhttpws::WsLinkPtr conn_;
  const whttp::Request* req_;
  std::set<std::string> channelMap_;
};

class PlgHttpWsService : public plgbase::PlgBase,
                         public wrapper::IReloadConf,
                         public prjhttpserv::IHttpStatus,
                         public plgbase::ISendKVs,
                         public plgbase::IDispatchData,
                         public utils::ISubscribe,
                         public utils::IUnSubscribe {
 public:
  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  utils::Error ConfigServiceURL(const std::string& path);
  utils::Error SendKVs(const std::string& topic, const utils::AnyList& values) override;
  utils::Error DispatchData(const std::string& topic, const utils::Any& sender, const utils::Any& data,
                            const utils::Any& tag) override;
  void SubscribeChannel(const std::string& topic, const utils::Any& subId, utils::SubscribeCallback cb) override;
  bool UnsubscribeChannel(const std::string& topic, const utils::Any& subId) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  utils::Error Close() override;

  int32_t Online() const { return online_.load(); }
  std::string ServiceUrl() const;
  // now, online-cnt, service-url, recv-info, send-info
  wrapper::SuperValue StatusRecord() const;
  std::shared_ptr<utils::SubscribeCenter> Exchange();

 private:
  friend class WsServiceConn;
  void serve(whttp::ResponseWriter& w, whttp::Request& r);
  void handle(WsServiceConn& c, int type, const std::string& data);

  std::atomic<int32_t> online_{0};
  // "idle-secs" (WsLink::SetIdleLimit) and the connections closed for it
  std::atomic<int64_t> idleNs_{prjhttpws::kWsIdleTimeout.ns}, closedIdle_{0}, closedOverBound_{0};
  mutable std::mutex mu_;
  std::string serviceUrl_;
  std::vector<std::string> allowOrigins_;
  std::shared_ptr<utils::SubscribeCenter> ws_ex_;
  std::shared_ptr<utils::MonitorSpeedSizeRec> monitor_recv_, monitor_send_;
};

std::pair<utils::Any, utils::Error> CreatePlgHttpWsServiceFunc(const utils::AnyList& args);

}  // namespace plgnet
