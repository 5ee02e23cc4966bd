#pragma once
// "qrv.vrs.alg.ex.area.select": one request channel in front of several
// algorithm exchanges, one per region. A user request id is bound to the
// first region (in configuration order) whose polygon holds its position,
// and every later text of that id goes to the same exchange's queue; the
// exchange answers the user itself.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "gis/Geo.h"
#include "plg/plgbase/InnerEx.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Queues.h"

namespace qrvcomm {

inline constexpr const char* kQrvVrsAlgAreaSelectType = "qrv.vrs.alg.ex.area.select";

class AlgExAreaSelectRegion {
 public:
  explicit AlgExAreaSelectRegion(std::string regionId) : id(std::move(regionId)) {}
  bool CheckPosiIn(double lng, double lat) const;
  std::string RegionText() const;

  const std::string id;
  const std::shared_ptr<plgbase::InnerEx> algExPlg = plgbase::NewInnerEx();
  int8_t loadflag = 0;  // under the plug-in's region lock

 private:
  friend class PlgQrvVrsAlgAreaSelect;
  mutable std::mutex mu_;
  std::unique_ptr<gis::Polygon> region_;
  std::string regiontext_;
};

struct AlgExAreaSelectSession {
  std::mutex mu;
  std::string regionid;
  std::shared_ptr<plgbase::InnerEx> algExPlg;
};

class PlgQrvVrsAlgAreaSelect : public plgbase::PlgBase,
                               public wrapper::IReloadConf,
                               public utils::IObjectNotify,
                               public prjhttpserv::IHttpStatus {
 public:
  PlgQrvVrsAlgAreaSelect();

  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  std::pair<utils::Any, utils::Error> OnObjectNotify(const utils::Any& sender, int kind,
                                                     const utils::Any& arg) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  bool OnInReqCmdRecv(const utils::Any& sender, const std::string& topic, const utils::Any& subId,
                      const utils::Any& data, const utils::Any& tag, bool& stop);

  void LogInfoMessage(const std::string& text);
  void LogWarnMessage(const std::string& text);

  // for tests and pages
  std::vector<std::string> RegionIds() const;
  std::shared_ptr<AlgExAreaSelectRegion> FindRegion(const std::string& id) const;
  // the region id bound to a user request id; empty when none
  std::string SessionRegion(const std::string& requestId) const;
  utils::SyncCycleList<std::vector<std::string>>& Messages() { return *msglst_; }

 private:
  void applyRegionList(const wrapper::SuperValue& list);
  std::shared_ptr<AlgExAreaSelectRegion> regionFor(double lng, double lat) const;
  void handOn(AlgExAreaSelectSession& s, const std::string& topic, const std::string& text);

  std::mutex confMu_;
  std::unique_ptr<utils::SyncCycleList<std::vector<std::string>>> msglst_;
  mutable std::mutex regMu_;
  std::vector<std::shared_ptr<AlgExAreaSelectRegion>> regionlst_;  // configuration order
  mutable std::mutex reqMu_;
  std::unordered_map<std::string, std::shared_ptr<AlgExAreaSelectSession>> requestlst_;
};

std::pair<utils::Any, utils::Error> CreatePlgQrvVrsAlgAreaSelectFunc(const utils::AnyList& args);
// registers the algorithm exchange, the area selection, the data request,
// the VRS mount-point source and the algorithm API (once)
void RegisterQrvVrsAlgPlugins();

}  // namespace qrvcomm
