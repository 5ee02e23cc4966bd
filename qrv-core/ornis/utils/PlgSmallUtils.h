#pragma once
// Small utility plug-ins: the datasource loader, the application-status
// monitor, the transfer from an input to an output, and the status collector.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbase/InnerPlug.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Queues.h"
#include "utils/TimeUtils.h"
#include "utils/Timer.h"

namespace utilsplg {

using plgbase::Any;
using plgbase::Error;
using plgbase::SuperValue;
using prjhttpserv::HttpResult;
using prjhttpserv::PlgHttpRec;

inline constexpr const char* kDataSourceLoadType = "utils.datasource.dbload";
inline constexpr const char* kAppStatusMonitorType = "utils.appstatus.monitor";
inline constexpr const char* kIOTransType = "utils.io.trans";
inline constexpr const char* kStatusCollectorType = "utils.status.collector";

// Keeps the datasource registry in step with the rows of a statement.
class DbPlgDataSource : public plgbase::PlgBase, public wrapper::IReloadConf, public utils::IObjectNotify {
 public:
  ~DbPlgDataSource() override;
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;
  void Run();
  std::string String() const { return "DbPlgDataSource-" + GetPlugID(); }
  std::vector<std::string> LoadedIDs() const;
  utils::Duration Interval() const;

 private:
  struct Info {
    int8_t loadflag = 0;
    std::string confstr;
  };
  void queueRun();
  mutable std::mutex mu_;
  std::mutex runMu_;
  std::map<std::string, Info> lst_;  // under runMu_
  std::shared_ptr<utils::Timer> timer_;
  std::string datasource_ = "main", sql_, conf_templ_;
  bool reloadSubscribed_ = false;
};

// Restarts a controlled plug-in after N abnormal answers of a status URL in a row.
class AppStatusMonitorPlg : public plgbase::PlgBase, public wrapper::IReloadConf, public prjhttpserv::IHttpStatus,
                            public prjhttpserv::IHttpStatusChangesState {
 public:
  ~AppStatusMonitorPlg() override;
  Error ReloadConf(SuperValue conf) override;
  Error Close() override;
  HttpResult OnHttpStatus(PlgHttpRec& rec) override;
  bool StatusChangesState(int type) const override { return type == 2; }
  // One check, on the caller's task.
  void Check();
  int AbnormalCount() const { return abnormal_cnt_.load(); }
  std::vector<std::string> Messages() const;
  utils::Duration Interval() const;

 private:
  void restart(const std::string& info);
  void logInfo(const std::string& text);
  void logWarn(const std::string& text);
  void pushMsg(const std::string& text);
  mutable std::mutex mu_;
  std::mutex checkMu_;
  std::shared_ptr<utils::Timer> checkTimer_;
  std::string url_;
  std::atomic<int64_t> reboot_abnormal_n_{5};
  std::atomic<int> abnormal_cnt_{0};
  std::shared_ptr<plgbase::InnerPlug> ctrlPlg_;
  std::shared_ptr<utils::SyncCycleList<std::vector<std::string>>> msglst_;
  utils::Time lastexec_;
  std::atomic<int> execflag_{0};
};

// Relays every delivery of its input to its output's own send topic.
class PlgIOTrans : public plgbase::PlgBase, public wrapper::IReloadConf, public utils::IObjectNotify,
                   public plgbase::IDispatchData, public prjhttpserv::IHttpStatus, public prjhttpserv::IHttpDo {
 public:
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;
  Error DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) override;
  HttpResult OnHttpStatus(PlgHttpRec& rec) override;
  HttpResult OnHttpDo(PlgHttpRec& rec) override;
};

// The latest status record per topic, shown as one table.
class PlgStatusCollector : public plgbase::PlgBase, public wrapper::IReloadConf, public utils::IObjectNotify,
                           public plgbase::IDispatchData, public prjhttpserv::IHttpStatus {
 public:
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;
  Error DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) override;
  HttpResult OnHttpStatus(PlgHttpRec& rec) override;
  // The records as a JSON array, sorted by the member when one is named.
  SuperValue Records(const std::string& orderby) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, SuperValue> lst_;
  SuperValue showTitle_ = SuperValue::None();
};

}  // namespace utilsplg
