#pragma once
// Makes one plug-in per new id that a monitored plug-in reports through its
// value interface (a comma-separated text). Reported ids come from outside:
// empty or path-like ids are skipped and counted, and only types on
// "allow-types" are made.
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/SyncMap.h"
#include "utils/Timer.h"

namespace utilsplg {

using plgbase::Any;
using plgbase::Error;
using plgbase::SuperValue;

inline constexpr const char* kTriggerMakerType = "ex.trigger.plug.maker";

class ProjExTriggerPlugMaker : public plgbase::PlgBase,
                               public wrapper::IReloadConf,
                               public utils::IObjectNotify,
                               public prjhttpserv::IHttpStatus {
 public:
  ~ProjExTriggerPlugMaker() override;
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  // One check, on the caller's task.
  void Check();
  std::string String() const { return "ProjExTriggerPlugMaker-" + GetPlugID(); }
  std::string LastInfo() const;
  int64_t BadIdCount() const { return badIds_.load(); }
  utils::Duration Interval() const;
  bool Handled(const std::string& id) const;

 private:
  void handleId(const std::string& id, const std::string& templ, const std::set<std::string>& allow);
  mutable std::mutex mu_;
  std::mutex checkMu_;
  std::shared_ptr<utils::Timer> timer_;
  std::string monitor_plug_id_;
  Any monitor_plug_;
  int monitor_plug_getval_type_ = 0;
  std::string monitor_plug_getval_args_;
  std::string last_monitor_plug_info_;
  std::string conf_templ_;
  std::set<std::string> allowTypes_;
  std::set<std::string> lst_;  // ids handled, under mu_
  std::atomic<int64_t> badIds_{0};
};

}  // namespace utilsplg
