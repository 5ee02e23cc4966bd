#pragma once
// "gnss.sv.hemi.dec": Hemisphere binary blocks in, one new observation
// epoch (GnssSVEpoch) per receiver epoch out. Epochs are built from the
// bin16 pages; each page carries its own GPS week.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "gnss/GnssSVEpoch.h"
#include "gnss/HemiBin.h"
#include "ornis/gnssv2/SvPipePlugins.h"
#include "plg/plgbase/InnerEx.h"
#include "plg/plgbasev0/ProjBasePlugin.h"
#include "utils/Monitor.h"
#include "utils/Queues.h"

namespace gnssv2 {

inline constexpr const char* kSvHemiDecType = "gnss.sv.hemi.dec";
inline constexpr size_t kHemiEpochBufMax = 10240;

class GnssSvHemiDecPlg : public plgbasev0::ProjBasePlugin,
                         public wrapper::IReloadConf,
                         public utils::IObjectNotify,
                         public plgbase::IDispatchData,
                         public prjhttpserv::IHttpStatus {
 public:
  GnssSvHemiDecPlg();
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int kind, const Any& arg) override;
  // An empty block ends the input: the epoch still open is passed on.
  Error DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  int64_t PackageCount() const { return package_cnt_.load(); }
  int64_t EpochCount() const { return epochs_.load(); }
  // frames refused by the assembler (bad checksum, impossible length, cut)
  int64_t RefusedFrames() const { return refused_.load(); }
  std::string StatusText();
  utils::SyncCycleList<>& Warnings() { return *warnlist_; }

 private:
  using Clock = std::chrono::steady_clock;
  void convert(const utils::Bytes& b);
  void convertLocked(const utils::Bytes& b);
  void onPack(uint16_t id, gnss::ByteSpan frame);
  void passOn();
  void noteRefused();
  template <class... A> void warn(const std::string& fmt, const A&... a) { warnlist_->LogMsg(fmt, a...); }

  std::atomic<int> workflag_{0};
  std::atomic<int64_t> syncflag_{0};
  int shiftflag_ = 0;
  std::atomic<int64_t> check_delay_ns_{0};
  std::string taskkey_convert_;

  std::shared_ptr<plgbase::InnerEx> outputEx_;
  std::shared_ptr<utils::MonitorSpeedSizeRec> monitor_recv_;
  std::shared_ptr<utils::MonitorSpeedNTimeRec> monitor_output_;
  std::string monitor_recv_key_, monitor_send_key_;
  std::unique_ptr<utils::SyncCycleList<>> warnlist_ = utils::NewSyncCycleList<>();

  // below: touched by the converting call, read by the status page
  std::mutex statusMu_;
  std::unique_ptr<gnss::HemiBinDecoder> hemiDecoder_;
  std::unique_ptr<gnss::GnssSVEpoch> svEpoch_;
  utils::Bytes epochBuf_;
  Clock::time_point lastConvertStart_{};
  utils::Time lastConvertStartWall_;
  utils::Time lastConvertDoneWall_;  // zero until a call is done
  int64_t lastConvertMs_ = 0;
  Clock::time_point last_output_t_{};
  int64_t callBin16_ = 0, callBin_ = 0, lastBin16_ = 0;
  int64_t refusedSeen_ = 0;

  std::atomic<int64_t> package_cnt_{0};
  std::atomic<int64_t> epochs_{0};
  std::atomic<int64_t> refused_{0};
};

std::pair<Any, Error> CreateGnssSvHemiDecPlgFunc(const AnyList& args);

}  // namespace gnssv2
