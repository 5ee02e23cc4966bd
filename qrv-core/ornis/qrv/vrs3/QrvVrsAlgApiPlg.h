#pragma once
// "qrv.vrs.alg.api": tells the engine, region by region, which reference
// stations and baselines to process and which channels to use. Every pass
// (10 s) builds each region's configuration document from the site
// registry's eligible stations and their triangulated baselines and sends it
// on the region's command channel; the engine's status records of a region
// keep the latest atmosphere record per baseline, which is forwarded.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbase/InnerEx.h"
#include "plg/plgbase/InnerPlug.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Queues.h"
#include "utils/SyncMap.h"

namespace qrvcomm {

inline constexpr const char* kQrvVrsAlgApiType = "qrv.vrs.alg.api";
inline constexpr const char* kBaselinesIgnoreVar = "baselines-ignore";
inline constexpr int64_t kDefaultSiteOfflineMinutes = 20;
inline constexpr double kDefaultLineMaxDisKm = 140;

class QrvVrsAlgApiPlg;

// The latest atmosphere record of one baseline ("base-rove-region").
struct QrvVrsBaseLineItem {
  std::string id, base, rove;
  mutable std::mutex mu;
  utils::Time atom_t, lastrecv_atom_t;
  wrapper::SuperValue last_atom_data = wrapper::SuperValue::None();
};
using BaseLinePtr = std::shared_ptr<QrvVrsBaseLineItem>;

// One configured region.
class VrsServiceItem {
 public:
  explicit VrsServiceItem(std::string itemId) : id(std::move(itemId)) {}
  const std::string id;
  std::weak_ptr<QrvVrsAlgApiPlg> owner;
  const std::shared_ptr<plgbase::InnerEx> algStatusEx = plgbase::NewInnerEx();

  // configuration (under mu)
  mutable std::mutex mu;
  std::string region, i_ephcmd, i_obscmd, atmcmd, o_debugcmd, i_vrscmd, o_vrscmd, c_mindist;
  std::string alg_recv_status_channel, alg_cmd_channel;
  double line_max_dis = kDefaultLineMaxDisKm * 1000;  // metres
  int8_t smoothflag = 0;
  int8_t loadflag = 0;
  std::string subscribed_;  // full topic of the status subscription, "" when none

  // written by passes (under mu)
  std::string last_disp_info, last_disp_shown, warn;
  int32_t changcnt = 0;
  utils::Time lastchangedt;
};
using ServicePtr = std::shared_ptr<VrsServiceItem>;

// A channel command as shown: the password of "[user:]password@host" and of
// "password=" pairs written "****".
std::string MaskChannelCommand(const std::string& cmd);

class QrvVrsAlgApiPlg : public plgbase::PlgBase,
                        public wrapper::IReloadConf,
                        public utils::IObjectNotify,
                        public prjhttpserv::IHttpStatus,
                        public prjhttpserv::IHttpStatusChangesState {
 public:
  using Clock = std::function<utils::Time()>;

  QrvVrsAlgApiPlg();
  ~QrvVrsAlgApiPlg() override;

  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  std::pair<utils::Any, utils::Error> OnObjectNotify(const utils::Any& sender, int kind,
                                                     const utils::Any& arg) override;
  utils::Error Close() override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  // page 4 sets the offline timeout
  bool StatusChangesState(int type) const override { return type == 4; }

  // fills "stalist" and "baselines"; false without a site registry or with fewer than two stations
  bool FillBaseline(VrsServiceItem& item, wrapper::SuperValue& doc, const std::string& region);
  static std::string GetIgnoreBaselines();
  // one pass of one region, and of all of them
  void dispAlgInfo(VrsServiceItem& item);
  void DispAll();
  // a status record of a region's engine (JSON as text, bytes or a value)
  void onAlgStatusOutput(VrsServiceItem& item, const utils::Any& data);

  void LogInfoMessage(const std::string& text);
  void LogWarnMessage(const std::string& text);

  // for tests and pages
  void SetClock(Clock c);
  // the pass interval (10 s); a change takes effect at once
  void SetPassInterval(utils::Duration d);
  utils::Duration PassInterval() const { return utils::Duration(passIntervalNs_.load()); }
  utils::Duration SiteOfflineTimeout() const { return utils::Duration(offlineNs_.load()); }
  ServicePtr FindService(const std::string& id) const;
  BaseLinePtr FindBaseline(const std::string& key) const;
  int ServiceCount() const { return servicelst_.Count(); }
  int64_t IgnoredStatusRecords() const { return statusIgnored_.load(); }
  int64_t Passes() const { return passes_.load(); }

 private:
  utils::Time now() const;
  std::string stamp() const;
  void applyServiceList(const wrapper::SuperValue& list);
  void applyItem(VrsServiceItem& item, const wrapper::SuperValue& conf);
  void subscribeStatus(const ServicePtr& item);
  void dropItem(VrsServiceItem& item);
  void registerPatrol();
  void statusBaselines(prjhttpserv::PlgHttpRec& rec);
  void statusAlgInfo(prjhttpserv::PlgHttpRec& rec);
  void statusRegionConf(prjhttpserv::PlgHttpRec& rec);

  std::mutex confMu_;
  bool configured_ = false;
  prjhttpserv::InnerHttp innerHttp_;
  std::unique_ptr<utils::SyncCycleList<std::vector<std::string>>> msglst_;
  const std::shared_ptr<plgbase::InnerEx> algEx_ = plgbase::NewInnerEx();
  const std::shared_ptr<plgbase::InnerEx> outputBaselineEx_ = plgbase::NewInnerEx();
  const std::shared_ptr<plgbase::InnerPlug> sitePlg_ = plgbase::NewInnerPlug();
  utils::GSyncMapGroup<std::string, ServicePtr> servicelst_;
  utils::GSyncMapGroup<std::string, BaseLinePtr> baselinelst_;
  std::atomic<int64_t> offlineNs_;
  std::atomic<int64_t> passIntervalNs_;
  std::atomic<int64_t> statusIgnored_{0}, passes_{0};
  std::string patrolKey_;

  mutable std::mutex clockMu_;
  Clock clock_;
};

std::pair<utils::Any, utils::Error> CreateQrvVrsAlgApiPlgFunc(const utils::AnyList& args);

}  // namespace qrvcomm
