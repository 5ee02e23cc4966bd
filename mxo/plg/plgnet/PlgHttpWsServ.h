#pragma once
// "net.ws.serv": one websocket topic service at a path of the process-wide
// router, with its traffic monitors and a status page.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "MyProj/PrjHttpWs/WsHttp.h"
#include "plg/plgbase/PlgIntf.h"
#include "utils/Monitor.h"
#include "utils/ObjFactory.h"

namespace plgnet {

inline constexpr const char* kWsServType = "net.ws.serv";

class PlgHttpWsServ : public utils::Object,
                      public plgbase::IPlugin_SetID,
                      public plgbase::IPlugin_GetPlugID,
                      public wrapper::IReloadConf,
                      public utils::IObjectNotify,
                      public prjhttpserv::IHttpStatus {
 public:
  void SetPlugID(const std::string& id) override;
  std::string GetPlugID() const override;
  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  std::pair<utils::Any, utils::Error> OnObjectNotify(const utils::Any& sender, int code,
                                                     const utils::Any& arg) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  prjhttpws::WsHttpServicePtr Service() const;
  std::string WsUrl() const;
  // the status record: send-info, recv-info, online, ws-url, ws-ex-status
  wrapper::SuperValue StatusRecord() const;

 private:
  mutable std::mutex mu_;
  std::string plugId_;
  std::string wsurl_;
  prjhttpws::WsHttpServicePtr wsservice_;
  std::shared_ptr<utils::MonitorSpeedSizeRec> monitor_send_, monitor_recv_;
};

std::pair<utils::Any, utils::Error> CreatePlgHttpWsServFunc(const utils::AnyList& args);

}  // namespace plgnet
