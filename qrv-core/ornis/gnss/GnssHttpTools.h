#pragma once
// The HTTP tools: "gnss.spp.http.contrller" turns a few seconds of a
// station's RTCM 3 into a single-point position by an outside program;
// "gnss.skyplot.http.contrller" answers the satellites in view at a position
// from an outside sky-plot program, "gnss.skyplot.http.contrller.v2" from an
// outside computation behind an exchange plug-in. Each answers the control
// API's "do" action.
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbase/InnerEx.h"
#include "plg/plgbase/InnerPlug.h"
#include "plg/plgbasev0/ProjBasePlugin.h"
#include "utils/ObjFactory.h"
#include "utils/Queues.h"
#include "utils/SyncMap.h"

namespace gnsstools {

using plgbasev0::Any;
using plgbasev0::AnyList;
using plgbasev0::Error;
using plgbasev0::SuperValue;

inline constexpr const char* kSppControllerType = "gnss.spp.http.contrller";
inline constexpr const char* kSkyPlotControllerType = "gnss.skyplot.http.contrller";
inline constexpr const char* kSkyPlotControllerV2Type = "gnss.skyplot.http.contrller.v2";

// The navigation file of one time: the pattern filled with it, or 2 hours
// before; else what the navigation-file plug-in wrote last (kept 1800 s).
class NavFileSource {
 public:
  std::string fmt, plugId;
  // the file, or "" with *tried the last name looked at; *warn gets a
  // message when the plug-in is missing
  std::string Find(const utils::Time& t, std::string* tried, std::string* warn);
  std::string CacheFile();
  utils::Time CacheTime();

 private:
  std::string fromPlugin(std::string* warn);
  std::mutex mu_;
  std::string cacheFile_;
  utils::Time cacheT_;
};

// The keys both program-running controllers read (each when present):
// "runner", "ephfile-fmt", "ephfile-plug-id", "tempDir", "run-timeout-secs".
struct RunnerKeys {
  std::string runner, tempDir;
  int64_t timeoutSecs = 120;
  void Reload(const SuperValue& conf, NavFileSource& nav);
};
// the older base's status tick of the controllers: "plugid" and "uuid"
void ReloadToolStatus(plgbasev0::ProjBasePlugin& p, const SuperValue& conf);

// the reference time of a request: "time" (UTC), else "timestamp" (local),
// else now in UTC
utils::Time RequestTime(prjhttp::HttpRec& rec);

class ProjGnssSPPController : public plgbasev0::ProjBasePlugin,
                              public wrapper::IReloadConf,
                              public utils::IObjectNotify,
                              public prjhttpserv::IHttpDo,
                              public prjhttpserv::IHttpDoRawBody,
                              public prjhttpserv::IHttpStatus {
 public:
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int kind, const Any& arg) override;
  prjhttpserv::HttpResult OnHttpDo(prjhttpserv::PlgHttpRec& rec) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  int32_t Busy() const { return busy_cnt_.load(); }
  // how long an observation file is kept after its request (tests shorten it)
  utils::Duration ObsFileKeep = utils::kSecond * 300;
  std::string WarningText();

 private:
  Error calcuSPP(const std::string& mp, const std::string& nav, const std::string& obs, const utils::Time& dataT,
                 SuperValue& resp);
  void innerAppendWarning(const std::string& text);

  std::atomic<int32_t> req_cnt_{0}, busy_cnt_{0};
  std::mutex mu_;
  RunnerKeys keys_;
  NavFileSource nav_;
  std::string last_exec_cmd_, last_result_;
  std::shared_ptr<std::string> warningCache_ = std::make_shared<std::string>();
};

// one warning record of the sky-plot program: its navigation-file copy
// goes with it
struct SkyWarning {
  std::string ephFile, cmd, skyplot, msg;
};

class ProjGnssSkyPlotController : public plgbasev0::ProjBasePlugin,
                                  public wrapper::IReloadConf,
                                  public utils::IObjectNotify,
                                  public prjhttpserv::IHttpDo,
                                  public prjhttpserv::IHttpStatus {
 public:
  ~ProjGnssSkyPlotController() override;
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int kind, const Any& arg) override;
  prjhttpserv::HttpResult OnHttpDo(prjhttpserv::PlgHttpRec& rec) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  std::deque<SkyWarning> Warnings();
  std::string LastWarning();
  static constexpr size_t kMaxWarnings = 100;

 private:
  std::pair<std::string, Error> calcuSkyPlot(const std::string& nav, double x, double y, double z,
                                             const utils::Time& t, bool all, const std::string& satids);
  void setWarning(const std::string& text);

  std::mutex mu_;
  RunnerKeys keys_;
  std::string warningDir_;
  NavFileSource nav_;
  std::string last_eph_file_, lastWarning_, lastCalcuStatus_;
  std::deque<SkyWarning> warning_lst_;
};

// one open request of the exchange plug-in
struct SkyPlotRequest {
  std::atomic<int32_t> removeflag{0};
  std::string info, uuid;
  utils::Time reqt;
  double x = 0, y = 0, z = 0;
  bool all = false;
  std::string satids;
  std::mutex mu;
  std::string resprawtext;
  utils::Time respt;
  int respcnt = 0;
  std::string resp_final_latest;
  utils::Time resp_final_latest_t;
  std::function<void(const std::string&)> respfn;
};

class PlgGnssSkyPlotControllerV2 : public plgbasev0::ProjBasePlugin,
                                   public wrapper::IReloadConf,
                                   public utils::IObjectNotify,
                                   public prjhttpserv::IHttpDo,
                                   public prjhttpserv::IHttpStatus {
 public:
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int kind, const Any& arg) override;
  prjhttpserv::HttpResult OnHttpDo(prjhttpserv::PlgHttpRec& rec) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  int32_t OpenRequests() const { return task_n_.load(); }
  utils::SyncCycleList<>& WarnList() { return *warnlst_; }
  // the waits (tests shorten them)
  utils::Duration WaitResp = utils::kSecond * 30;
  utils::Duration ExpireOpen = utils::kSecond * 120;
  utils::Duration KeepAnswered = utils::kSecond * 30;

 private:
  std::shared_ptr<SkyPlotRequest> requestSkyPlot(double x, double y, double z, bool all, const std::string& satids,
                                                 std::function<void(const std::string&)> fn);
  void onResp(const Any& data);
  void onEph(const Any& sender, const Any& data, const Any& tag);
  void countOut(const std::shared_ptr<SkyPlotRequest>& r);

  std::atomic<int32_t> task_n_{0};
  std::mutex mu_;
  std::string ephChannel_, reqChannel_, respChannel_;
  std::string lastResp_;
  std::shared_ptr<plgbase::InnerEx> inputEph_;
  std::shared_ptr<plgbase::InnerPlug> skyex_ = plgbase::NewInnerPlug();
  std::shared_ptr<utils::SyncCycleList<>> warnlst_ = utils::NewSyncCycleList<>();
  utils::SyncMap<std::string, std::shared_ptr<SkyPlotRequest>> reqlst_;
};

std::pair<Any, Error> CreateProjGnssSPPControllerFunc(const AnyList& args);
std::pair<Any, Error> CreateProjGnssSkyPlotControllerFunc(const AnyList& args);
std::pair<Any, Error> CreatePlgGnssSkyPlotControllerV2Func(const AnyList& args);

// the analysers, HTTP tools, "ntrip.clt" and "gnss.dc.ntripsvr"
void RegisterGnssToolPlugins();

}  // namespace gnsstools
