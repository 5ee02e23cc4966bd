#pragma once
// "qrv.vrs.siteplg.ctrl": keeps a list-driven plug-in (one that accepts a
// whole list through ReloadList) in step with the site registry. Once a
// minute the registry's sites become a JSON list of site items; the list is
// delivered only when it differs from the one delivered last.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "MyProj/wrapper/SuperValue.h"
#include "plg/plgbase/InnerPlug.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Queues.h"

namespace qrvcomm {

inline constexpr const char* kQrvVrsSitePlgCtrlType = "qrv.vrs.siteplg.ctrl";

// every "connstring" of a site item list with the text between "://" (or
// the start) and the at sign shown as "****"
std::string MaskSiteItemCredentials(const std::string& listJson);

class QrvVrsSitePlgCtrlPlg : public plgbase::PlgBase, public wrapper::IReloadConf, public prjhttpserv::IHttpStatus {
 public:
  ~QrvVrsSitePlgCtrlPlg() override;
  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  utils::Error Close() override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  // one refresh; the patrol and the start-up timer post it
  void innerReload();
  std::string LastConfString() const;
  int64_t Deliveries() const { return deliveries_.load(); }
  void LogInfoMessage(const std::string& text);
  void LogWarnMessage(const std::string& text);

 private:
  void postReload();

  mutable std::mutex mu_;
  std::mutex reloadMu_;  // refreshes of one plug-in never overlap
  std::string lastconfstring_;
  uint8_t itrfflag_ = 1;
  int64_t maxn_ = 0;
  std::unique_ptr<utils::SyncCycleList<>> msglst_;
  std::shared_ptr<plgbase::InnerPlug> sitePlg_, dstPlg_;
  std::atomic<int64_t> deliveries_{0};
  bool patrolled_ = false;
};

std::pair<utils::Any, utils::Error> CreateQrvVrsSitePlgCtrlPlgFunc(const utils::AnyList& args);

}  // namespace qrvcomm
