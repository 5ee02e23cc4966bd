#pragma once
// "gnss.rtcm.analyzer.epoch": watches an RTCM 3 observation stream epoch by
// epoch and reports on its output when a watched system comes or goes,
// when epochs are missing or late, and as a periodic check.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "plg/plgbase/InnerEx.h"
#include "plg/plgbasev0/ProjBasePlugin.h"
#include "utils/Monitor.h"
#include "utils/ObjFactory.h"
#include "utils/Queues.h"
#include "utils/Timer.h"

namespace gnssv2 {

using plgbasev0::Any;
using plgbasev0::AnyList;
using plgbasev0::Error;
using plgbasev0::SuperValue;

inline constexpr const char* kRtcmAnalyzerEpochType = "gnss.rtcm.analyzer.epoch";

class PlgRtcmAnalyzerEpoch : public plgbasev0::ProjBasePlugin,
                             public wrapper::IReloadConf,
                             public utils::IObjectNotify,
                             public plgbase::IDispatchData,
                             public prjhttpserv::IHttpStatus {
 public:
  PlgRtcmAnalyzerEpoch();
  ~PlgRtcmAnalyzerEpoch() override;
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int kind, const Any& arg) override;
  Error DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  // the periodic check (run by the timer)
  void PeriodicCheck();
  utils::SyncCycleList<>& Messages() { return *msglst_; }

  // clocks: the current GPS time, the local time and the process start
  std::function<utils::Time()> GpsNow;
  std::function<utils::Time()> LocalNow;
  utils::Time ProcessStart;

 private:
  struct Record {
    utils::Time last_t;
    int8_t state = 0;  // 0 not yet seen, 1 present, -1 lost
  };
  void onEpoch(gnss::GnssSVEpoch& e);
  void outputStatus(const utils::Time& t, int type, bool forced, const std::string& msg);
  bool innerUpdateSysRecord(uint8_t sys, const utils::Time& t);
  bool innerUpdateLoss(uint8_t sys);

  static constexpr int kFixedInterval = 1;
  std::mutex mu_;  // the epoch, the periodic check and the status page
  std::unique_ptr<utils::SyncCycleList<>> msglst_ = utils::NewSyncCycleList<>();
  std::shared_ptr<utils::Timer> task_;
  std::atomic<int> recordCacheBuf_{0};
  utils::Time lastEpochT_, lastRecvT_;
  std::map<uint8_t, Record> epochMap_;
  std::unique_ptr<gnss::GnssSVEpochRtcmDecoder> epochDecoder_;
  std::shared_ptr<utils::MonitorSpeedSizeRec> monitor_recv_;
  std::string monitorKey_;
  utils::Bytes cacheBuf_;
  int pack_epoch_cnt_ = 0;
  std::shared_ptr<plgbase::InnerEx> outputEx_;
};

std::pair<Any, Error> CreatePlgRtcmAnalyzerEpochPlugFunc(const AnyList& args);

}  // namespace gnssv2
