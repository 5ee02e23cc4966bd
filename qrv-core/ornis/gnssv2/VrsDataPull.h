#pragma once
// "vrsdata.pull": records what an outside VRS service gives for real sites.
// Each NTRIP account is a session that takes a free site (fewest attempts,
// then nearest), writes a description file with the site's known
// coordinates and the service's 1005 positions, then (unless only the 1005
// is wanted) records the VRS stream and the site's own stream into raw files
// for a working time, and goes on with the next site.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "MyProj/wrapper/SuperValue.h"
#include "ornis/gnssv2/VrsToolPlg.h"
#include "utils/Sections.h"
#include "utils/TimeUtils.h"

namespace gnssv2 {

inline constexpr const char* kVrsDataPullType = "vrsdata.pull";
inline constexpr const char* kVrsDataPullFileFmt = "raw/#yyyy#/#doy#/$siteid$-#timeid#-$ntripuser$-$mp$.$type$";

class VrsDataPullPlg;

struct VrsDataPullSiteObj {
  std::atomic<int32_t> workflag{0};
  VrsDataPullPlg* owner = nullptr;
  std::string siteid;
  mutable std::mutex mu;  // guards the fields below
  double x = 0, y = 0, z = 0;
  std::string nmeastr, xyz_cgcs2000, xyz_wgs84, xyz_itrf2008, connstring;
  int64_t fetchcnt = 0;
  uint8_t loadflag = 0, doneflag = 0;
  utils::Time starttime;
  utils::Duration worktime;
  std::string lastmsg;
};
using VrsDataPullSitePtr = std::shared_ptr<VrsDataPullSiteObj>;

struct VrsDataPullSession {
  std::atomic<int32_t> workdna{0}, startflag{0};
  std::atomic<uint8_t> terminated{0};
  std::atomic<int64_t> authfailcnt{0};
  VrsDataPullPlg* owner = nullptr;
  std::string ntripuser;
  mutable std::mutex mu;  // guards the fields below
  VrsDataPullSitePtr siteobj;
  std::string ntrippass, siteid, lastmsg;
  double x = 0, y = 0, z = 0;
  uint8_t loadflag = 0;

  // ends the session's work and releases its four recording plug-ins
  void Stop();
  std::vector<std::string> PlugIds() const;
};
using VrsDataPullSessionPtr = std::shared_ptr<VrsDataPullSession>;

class VrsDataPullPlg : public VrsToolPlg {
 public:
  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  void ReloadList(const wrapper::SuperValue& list);
  void ReloadNtripUser(const std::string& text);
  VrsDataPullSitePtr checkGetSiteObj(const std::string& id);
  VrsDataPullSessionPtr checkGetSession(const std::string& user);
  VrsDataPullSitePtr Site(const std::string& id) const;
  VrsDataPullSessionPtr Session(const std::string& user) const;
  std::vector<VrsDataPullSitePtr> Sites() const;        // by id
  std::vector<VrsDataPullSessionPtr> SessionList() const;  // by user name
  // the recording time a site gets at local hour h when none is configured
  static utils::Duration WorkTimeByHour(const utils::Time& now);

  // pauses between steps, the pull time limit and (when above 0) a fixed
  // recording time; tests shorten them
  utils::Duration RetryPause = utils::kSecond * 10;
  utils::Duration IdlePause = utils::kSecond * 60;
  utils::Duration PullTimeout = utils::kSecond * 20;
  utils::Duration TestWorkTime;

 private:
  friend struct VrsDataPullSession;
  struct Conf {
    std::string fmt, conn[3];
    int64_t only1005 = 0;
    utils::Duration worktime;
  };
  Conf conf() const;
  void checkStart(const VrsDataPullSessionPtr& s);
  void plan(const VrsDataPullSessionPtr& s, int32_t dna, utils::Duration after);
  void innerWork(const VrsDataPullSessionPtr& s, int32_t dna);
  VrsDataPullSitePtr getSiteObjTask(const VrsDataPullSessionPtr& s);
  utils::Error exec(const VrsDataPullSessionPtr& s, const VrsDataPullSitePtr& site, const Conf& c);
  void finish(const VrsDataPullSessionPtr& s, const VrsDataPullSitePtr& site, int32_t dna);
  std::string baseName(const std::string& fmt, const std::string& siteid, const std::string& user) const;

  mutable std::mutex mu_;  // guards the maps and the configuration below
  std::map<std::string, VrsDataPullSessionPtr> lstSession_;
  std::map<std::string, VrsDataPullSitePtr> lstSite_;
  std::string skipTimestr_;
  std::optional<utils::MultiTimeSection> skipTimeSection_;
  int64_t only1005flag_ = 0;
  utils::Duration worktime_;
  std::string savefilefmt_ = kVrsDataPullFileFmt;
  std::string conn_[3];
};

// a value put into a file name: path separators and ".." cannot leave the pattern's folder
std::string FileNamePart(const std::string& v);

std::pair<utils::Any, utils::Error> CreateVrsDataPullPlgFunc(const utils::AnyList& args);

}  // namespace gnssv2
