#pragma once
// Monitors of the machine: a process's status and resident memory, the
// service host's memory report, a disk's free space with clean-up of the
// oldest files.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbase/InnerEx.h"
#include "plg/plgbasev0/ProjBasePlugin.h"
#include "plg/plgcore/PlgCore.h"
#include "utils/ObjFactory.h"
#include "utils/OsUtils.h"
#include "utils/Queues.h"
#include "utils/Timer.h"
#include "utils/TimeUtils.h"

namespace sys {

using utils::Any;
using utils::AnyList;
using utils::Error;
using wrapper::SuperValue;

inline constexpr const char* kLinuxMonitorType = "sys.linux.monitor";
inline constexpr const char* kSysMonitorType = "sys.monitor";
inline constexpr const char* kDriverMonitorType = "sys.driver.monitor";

class SysLinuxMonitor : public plgbasev0::ProjBasePlugin, public wrapper::IReloadConf, public utils::IObjectNotify,
                        public prjhttpserv::IHttpStatus {
 public:
  SysLinuxMonitor();
  ~SysLinuxMonitor() override;
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  void ReloadProcInfo();
  std::string PidStatus() const;
  int64_t PidMemInfo() const;
  int ReadCount() const { return reads_.load(); }

 private:
  mutable std::mutex mu_;
  std::string pid_, pid_status_;
  int64_t pid_meminfo_ = 0;
  utils::Time pid_status_t_;
  std::atomic<int> reads_{0};
  std::shared_ptr<utils::Timer> timer_;
  std::shared_ptr<plgbase::InnerEx> ex_;
};

class SysMonitor : public plgbasev0::ProjBasePlugin, public wrapper::IReloadConf, public utils::IObjectNotify,
                   public prjhttpserv::IHttpStatus {
 public:
  ~SysMonitor() override;
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  // The two-line report of the service host's memory and tasks.
  static std::string RefreshMemInfo();
  // One report: kept in the list and appended to the log file.
  void Report();
  int ReportCount() const;

 private:
  mutable std::mutex mu_;
  bool inDocker_ = false;
  std::string logfile_;
  std::shared_ptr<utils::Timer> timer_;
  const std::shared_ptr<utils::SyncCycleList<std::vector<std::string>>> msglst_ = plgcore::NewMsgList(1024);
};

// Disk figures for a path; the plug-in reads the file system, tests a stand-in.
using DiskUsageFunc = std::function<std::pair<utils::DiskStatus, Error>(const std::string&)>;

// Deletes the oldest files below dir (five levels) one by one while the free
// space is below either threshold; gives (files deleted, bytes freed).
std::pair<int, int64_t> DeletePreFile(const std::string& id, const std::string& dir, int64_t freeBytes, double fraction,
                                      const DiskUsageFunc& usage);

class SysDriverMonitor : public plgbasev0::ProjBasePlugin, public wrapper::IReloadConf, public utils::IObjectNotify {
 public:
  SysDriverMonitor();
  ~SysDriverMonitor() override;
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;
  // One clean-up run (the timer's work).
  void DoDeletePreFile();
  void FillStatus(SuperValue& v);
  DiskUsageFunc Usage = utils::DiskUsage;

 private:
  bool printDiskUsage(const std::string& label);
  mutable std::mutex mu_;
  std::shared_ptr<utils::Timer> cleanTimer_;
  std::string cleanFileDir_, cleanRoot_, monitorDriver_;
  int64_t cleanTrigger_FreeSize_ = 0;
  double cleanTrigger_Percent_ = 0.02;
  utils::Time lastCleanUpT_;
  bool cleaned_ = false;
  std::shared_ptr<plgbase::InnerEx> ex_;
};

std::pair<Any, Error> CreateSysLinuxMonitorPlugFunc(const AnyList& args);
std::pair<Any, Error> CreateSysMonitorPlugFunc(const AnyList& args);
std::pair<Any, Error> CreateSysDriverMonitorPlugFunc(const AnyList& args);

}  // namespace sys
