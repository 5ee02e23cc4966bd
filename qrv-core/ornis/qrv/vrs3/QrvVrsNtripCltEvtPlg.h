#pragma once
// "qrv.vrs.ntripclt.event": the VRS caster's client events to two outside
// HTTP services. Accept events ask the authentication service ("auth-url")
// whether a user may connect; data and disconnect events go to the data
// service ("auth-data-url"), which may order a user off. Every event is also
// copied, with its password masked, to the "trace-o" endpoint. One user's
// exchanges run in order on a task group of its session id.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbase/InnerEx.h"
#include "plg/plgbase/PlgBase.h"
#include "plugs/gnss-plugs/VrsCasterMp.h"
#include "utils/MultiGroupTask.h"
#include "utils/Queues.h"

namespace qrvcomm {

inline constexpr const char* kQrvVrsNtripCltEvtType = "qrv.vrs.ntripclt.event";

// The event as the trace output shows it: "pass" and the credentials of an
// "Authorization: Basic" line in "logindata" written "****".
wrapper::SuperValue MaskedEventCopy(const wrapper::SuperValue& ev);

class QrvVrsNtripCltEvtPlg : public plgbase::PlgBase,
                             public wrapper::IReloadConf,
                             public prjhttpserv::IHttpStatus,
                             public gnssplugs::VrsNtripCltEventIntf {
 public:
  QrvVrsNtripCltEvtPlg();
  ~QrvVrsNtripCltEvtPlg() override;

  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  utils::Error Close() override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  void NtripCltAccept(wrapper::SuperValue event, gnssplugs::VrsEventDone done) override;
  void NtripCltData(wrapper::SuperValue event, gnssplugs::VrsEventDone done) override;
  void NtripCltDis(wrapper::SuperValue event) override;

  using MsgList = utils::SyncCycleList<std::vector<std::string>>;
  MsgList& Messages() { return *msglst_; }

 private:
  void LogInfoMessage(const std::string& text);
  void LogWarnMessage(const std::string& text);
  void innerDispTraceJson(const wrapper::SuperValue& ev);
  std::pair<std::string, std::string> urls() const;

  std::mutex confMu_;
  bool configured_ = false;
  mutable std::mutex urlMu_;
  std::string auth_url_, auth_data_url_;
  int openWarned_ = -1;
  std::unique_ptr<MsgList> msglst_ = utils::NewSyncCycleList<>();
  std::shared_ptr<plgbase::InnerEx> trace_o_ = std::make_shared<plgbase::InnerEx>();
  std::unique_ptr<utils::MultiGroupTask> task_;
};

std::pair<utils::Any, utils::Error> CreateQrvVrsNtripCltEvtPlgFunc(const utils::AnyList& args);

}  // namespace qrvcomm
