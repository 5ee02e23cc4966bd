#pragma once
// Two watchers of an RTCM 3 byte stream: "gnss.rtcm.analyzer.print" writes a
// readable description of every message into the log; "gnss.rtcm.bnc.encoder"
// turns the MSM epochs into the feed engine's ASCII observation text (and,
// when asked, broadcast ephemerides into RINEX 3 navigation text).
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "gnss/GnssRtcmAnalyzer.h"
#include "gnss/Rtcm3Bits.h"
#include "gnss/RtcmMsmEpoch.h"
#include "plg/plgbase/InnerEx.h"
#include "plg/plgbasev0/ProjBasePlugin.h"
#include "utils/Monitor.h"
#include "utils/ObjFactory.h"

namespace gnsstools {

using plgbasev0::Any;
using plgbasev0::AnyList;
using plgbasev0::Error;
using plgbasev0::SuperValue;

inline constexpr const char* kRtcmAnalyzerPrintType = "gnss.rtcm.analyzer.print";
inline constexpr const char* kRtcmBncEncoderType = "gnss.rtcm.bnc.encoder";

class PlgGnssRtcmAnalyzerPrint : public plgbasev0::ProjBasePlugin,
                                 public wrapper::IReloadConf,
                                 public utils::IObjectNotify,
                                 public plgbase::IDispatchData {
 public:
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int kind, const Any& arg) override;
  Error DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) override;
  // frames the analyser has seen (0 before the first data)
  int64_t FrameCount();

 private:
  std::mutex mu_;  // one chunk at a time, in order
  std::unique_ptr<gnss::GnssRtcmAnalyzer> rtcm_Ana_;
};

class PlgGnssRtcmBncEncoder : public plgbasev0::ProjBasePlugin,
                              public wrapper::IReloadConf,
                              public utils::IObjectNotify,
                              public plgbase::IDispatchData,
                              public prjhttpserv::IHttpStatus {
 public:
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int kind, const Any& arg) override;
  Error DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  int64_t MsmCount() const { return rtcm_msm_n_.load(); }
  int64_t EphCount() const { return rtcm_eph_n_.load(); }
  int64_t CrcErrCount() const { return rtcm_crc_err_n_.load(); }

 private:
  void checkEpochlist();
  bool checkFilterMsm(const gnss::RtcmMsm& m) const;
  void onFrame(utils::ByteSpan frame);
  void onEpoch(const std::shared_ptr<gnss::RtcmMsmEpoch>& e);

  std::mutex mu_;   // settings and endpoints
  std::mutex dmu_;  // one delivery at a time through the framer
  std::string siteid_;
  std::atomic<int64_t> fixInterval_{0};
  std::shared_ptr<plgbase::InnerEx> outputEx_, ephOutput_;
  std::unique_ptr<gnss::Rtcm3RawBuf> rtcmRaw_;
  std::unique_ptr<gnss::RtcmMsmEpochInput> epochlst_;
  std::atomic<int64_t> rtcm_msm_n_{0}, rtcm_eph_n_{0}, rtcm_crc_err_n_{0};
  std::shared_ptr<utils::MonitorSpeedSizeRec> inputMonitor_;
  std::string monitorKey_;
};

std::pair<Any, Error> CreatePlgGnssRtcmAnalyzerPrintFunc(const AnyList& args);
std::pair<Any, Error> CreatePlgGnssRtcmBncEncoderFunc(const AnyList& args);

}  // namespace gnsstools
