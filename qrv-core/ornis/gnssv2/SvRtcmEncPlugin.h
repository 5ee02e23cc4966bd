#pragma once
// "gnss.sv.rtcm.enc": observation epochs (GnssSVEpoch) in, one run of MSM4
// or MSM7 frames per epoch out, to the output plug-in and optionally to
// files named by the epoch's GPS time. Byte blocks (station messages) pass
// through unchanged.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "gnss/GnssSVEpoch.h"
#include "gnss/MsmConv.h"
#include "gnss/RtcmRawObs.h"
#include "ornis/gnssv2/SvPipePlugins.h"
#include "plg/plgbase/InnerEx.h"
#include "plg/plgbasev0/ProjBasePlugin.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/Queues.h"
#include "utils/SEBufPack.h"

namespace gnssv2 {

inline constexpr const char* kSvRtcmEncType = "gnss.sv.rtcm.enc";
inline constexpr int64_t kEncFileCache = 1024;

class GnssSVRtcmEncPlg : public plgbasev0::ProjBasePlugin,
                         public wrapper::IReloadConf,
                         public utils::IObjectNotify,
                         public plgbase::IDispatchData,
                         public prjhttpserv::IHttpStatus {
 public:
  GnssSVRtcmEncPlg();
  ~GnssSVRtcmEncPlg() override;
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int kind, const Any& arg) override;
  Error DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) override;
  void InputData(const Any& sender, const Any& data, const Any& tag);
  void Close();
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  template <class... A> void LogInfoMessage(const std::string& fmt, const A&... a) {
    const std::string t = utils::Sprintf(fmt, a...);
    msglst_->LogMsg("%s", t);
    utils::Log().InfoTypef(PlugId(), "%s", t);
  }
  template <class... A> void LogWarnMessage(const std::string& fmt, const A&... a) {
    const std::string t = utils::Sprintf(fmt, a...);
    msglst_->LogMsg("%s", t);
    utils::Log().WarnTypef(PlugId(), "%s", t);
  }

  utils::SyncCycleList<>& Messages() { return *msglst_; }
  std::string EncWarn();
  int64_t EpochCount() const { return epochs_.load(); }
  // file writes that failed (the bytes still went to the output)
  int64_t FileErrors() const { return fileErr_.load(); }

 private:
  void encode(gnss::GnssSVEpoch& e);
  void outputBuf(const utils::Bytes& b);
  SuperValue statusJSON();

  std::mutex mu_;  // inputs come from one thread; the status page reads
  std::unique_ptr<utils::SyncCycleList<>> msglst_ = utils::NewSyncCycleList<>();
  std::string enc_warn_;
  utils::Time lastRtcmT_;
  std::string savefilefmt_;
  std::string lastfilename_;
  std::unique_ptr<utils::CacheFile> lastfilew_;
  std::unique_ptr<gnss::EncodeVars> enVars_;
  std::shared_ptr<gnss::RtcmObsVars> rtcmObsVar_;
  uint8_t encodetype_ = 0;
  uint8_t encodemsmtype_ = 4;
  std::unique_ptr<gnss::RtcmRawObsEpoch> rtcmEpoch_;
  utils::Bytes epochBuf_;
  std::shared_ptr<plgbase::InnerEx> outputEx_;
  bool closed_ = false;
  std::atomic<int64_t> epochs_{0};
  std::atomic<int64_t> fileErr_{0};
};

std::pair<Any, Error> CreateGnssSVRtcmEncPlgFunc(const AnyList& args);

}  // namespace gnssv2
