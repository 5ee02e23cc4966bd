#pragma once
// The stream analysers: "gnss.rtcm.analyzer" keeps one reference station's
// record in the upload data centre (its 1005/1006 position, an SPP estimate
// while it sends none, the signal strength, the sky plot); and
// "gnss.vrsdata.analyzer" checks the correction stream a VRS service sends
// to one test user (start-up time, lag, announced position, distance).
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "gis/Geo.h"
#include "gnss/Rtcm3Bits.h"
#include "gnss/RtcmMsmEpoch.h"
#include "ornis/gnss/NtripSvrDC.h"
#include "plg/plgbase/InnerEx.h"
#include "plg/plgbasev0/ProjBasePlugin.h"
#include "utils/ObjFactory.h"
#include "utils/Queues.h"
#include "utils/Timer.h"

namespace gnsstools {

inline constexpr const char* kRtcmAnalyzerType = "gnss.rtcm.analyzer";
inline constexpr const char* kVrsDataAnalyzerType = "gnss.vrsdata.analyzer";

// The assemblers of both analysers: frames (each in a buffer of its own) and
// MSM epochs, made once.
void MakeAssemblers(const std::string& id, std::unique_ptr<gnss::Rtcm3RawBuf>& raw,
                    std::unique_ptr<gnss::RtcmMsmEpochInput>& epochs, gnss::Rtcm3RawBuf::FrameFunc onFrame,
                    std::function<void(std::shared_ptr<gnss::RtcmMsmEpoch>)> onEpoch);
// The frame as an MSM: signal strengths worked out, its time near now and
// its bytes attached when it decodes; *failed when it is an MSM that does
// not; null for other messages.
std::shared_ptr<gnss::RtcmMsm> DecodeFrameMsm(utils::ByteSpan frame, bool* failed);

class ProjGNSSRTCMAnalyzerPlug : public plgbasev0::ProjBasePlugin,
                                 public wrapper::IReloadConf,
                                 public utils::IObjectNotify,
                                 public plgbase::IDispatchData,
                                 public prjhttpserv::IHttpStatus {
 public:
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int kind, const Any& arg) override;
  Error DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  DCNtripSvrPojoPtr Pojo();
  // the record's position, else the fallback
  gis::Xyz GetDCXyz();
  std::string ConfWarning();
  std::string LastSppHint();
  std::string LastSkyPlotResult();
  std::string LastSkyPlotWarning();
  // time between handled occasions
  int64_t SkyPlotIntervalSecs() const { return skyplot_interval_.load(); }

 private:
  bool checkFindNtripSvrPojo();
  DCNtripSvrPojoPtr pojoOrLookup();
  void onFrame(utils::ByteSpan frame, const std::shared_ptr<std::vector<uint8_t>>& buf);
  void onEpoch(std::shared_ptr<gnss::RtcmMsmEpoch> e);
  void step1005(utils::ByteSpan frame);
  void sppCheck(utils::ByteSpan frame);
  void innerDoSingleSPP(const DCNtripSvrPojoPtr& rec, const std::string& body);
  void skyCheck(const std::shared_ptr<gnss::RtcmMsmEpoch>& e);
  void sendStatus(const std::string& type, const std::function<void(SuperValue&)>& fill);
  void warn(const std::string& text);
  static bool passed(const utils::Time& last, int64_t secs, bool orEqual);

  std::mutex mu_;    // the texts, times, settings and the record pointer
  std::mutex dmu_;   // one delivery at a time through the assemblers
  std::unique_ptr<gnss::Rtcm3RawBuf> rtcmRaw_;
  std::unique_ptr<gnss::RtcmMsmEpochInput> epochlst_;
  utils::Time lastEpochRtcmT_;
  DCNtripSvrPojoPtr dcPojo_;
  std::string dc_id_, dc_pojo_id_;
  double dc_x_ = 0, dc_y_ = 0, dc_z_ = 0;
  std::string dc_xyz_raw_, confwarning_;
  std::string spp_url_;
  std::atomic<int64_t> spp_interval_{0};
  std::string cache_rtcm_;
  bool cache_made_ = false;
  int cache_rtcm_n_ = 0;
  utils::Time last_spp_t_;
  std::string lastSppHintInfo_;
  int rtcm_posi_flag_ = 0;
  std::atomic<int64_t> rtcm_posi_interval_{0};
  utils::Time last_rtcm_posi_t_;
  std::string skyplot_url_, lastskyplot_url_;
  std::atomic<int64_t> skyplot_interval_{0};
  utils::Time last_skyplot_t_;
  std::string lastSkyPlotResult_, last_skyplot_warning_, warningFileDir_;
  int snrType_ = 0;
  std::atomic<int64_t> snrInterval_{0};
  utils::Time lastSnrT_;
};

class PlgGnssVrsDataAnalyzer : public plgbasev0::ProjBasePlugin,
                               public wrapper::IReloadConf,
                               public utils::IObjectNotify,
                               public plgbase::IDispatchData,
                               public prjhttpserv::IHttpStatus {
 public:
  ~PlgGnssVrsDataAnalyzer() override;
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int kind, const Any& arg) override;
  Error DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  // the 10-s check (run by the timer; tests call it)
  void OnTimerTick();
  utils::SyncCycleList<>& Warnings() { return *warninglst_; }
  double FirstRtcmDelaySecs();
  double FirstEpochDelaySecs();
  double SiteDis();

 private:
  Any connPlg();
  utils::Time innerGetNtripCltPlgFirstNmeaT();
  void onFrame(utils::ByteSpan frame);
  void onEpoch(std::shared_ptr<gnss::RtcmMsmEpoch> e);
  void checkProcess1005(utils::ByteSpan frame);
  // refreshes the user position and the site distance (mu_ held); true
  // when the user position changed
  bool checkCalcuVrsSite();
  void send(const std::function<void(SuperValue&)>& fill);

  std::mutex mu_;
  std::mutex dmu_;
  std::string connPlgId_;
  Any connPlg_;
  std::shared_ptr<plgbase::InnerEx> rtcmO_, outputEx_;
  std::unique_ptr<gnss::Rtcm3RawBuf> rtcmRaw_;
  std::unique_ptr<gnss::RtcmMsmEpochInput> epochlst_;
  double vrsSitePosiX_ = 0, vrsSitePosiY_ = 0, vrsSitePosiZ_ = 0;
  double vrsSitePosiB_ = 0, vrsSitePosiL_ = 0, vrsSitePosiH_ = 0;
  double vrsSiteDis_ = -1;
  utils::Time posi1005T_;
  double b_ = 0, l_ = 0, h_ = 0;
  utils::Time firstRtcmT_;
  double firstRtcmTDelaySecs_ = -1;
  utils::Time firstEpochTime_;
  double firstEpochDelaySecs_ = -1;
  utils::Time lastEpochTime_;
  std::string lastEpochMsmN_, lastEpochText_;
  double lastEpochDelaysec_ = 0;
  std::shared_ptr<utils::Timer> check_timer_;
  std::unique_ptr<utils::SyncCycleList<>> warninglst_ = utils::NewSyncCycleList<>();
};

std::pair<Any, Error> CreateProjGNSSRTCMAnalyzerPlugFunc(const AnyList& args);
std::pair<Any, Error> CreatePlgGnssVrsDataAnalyzerFunc(const AnyList& args);

}  // namespace gnsstools
