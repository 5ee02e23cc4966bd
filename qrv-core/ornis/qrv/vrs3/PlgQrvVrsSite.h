#pragma once
// "qrv.vrs.site.v1": the registry of the VRS network's reference sites. It
// fills one record per site from the station table of a datasource or from a
// site-list URL (two reply forms, or the site change list another registry
// of this type serves, so registries chain), reads an optional online-state
// URL, keeps a snapshot for chained registries, checks the sites after every
// applied change and answers nearest-site, station-list and distance
// questions of the other VRS plug-ins. Status pages: OnHttpStatus.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "ornis/qrv/vrs3/QrvVrsSitePojo.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Queues.h"
#include "utils/SyncMap.h"
#include "utils/Timer.h"

namespace qrvcomm {

inline constexpr const char* kQrvVrsSiteType = "qrv.vrs.site.v1";
inline constexpr const char* kDefaultSiteSql =
    "select fmountpoint, fconnstring, fntripsvrtype, frectype, fantnam, fregion, fposiqua, fposix, fposiy, fposiz, "
    "fitrf2008, fwgs84, fcgcs2000, foffsetcgcs2000,foffsetwgs84,foffsetitrf2008, fstate from caster_ntripsvr where "
    "fstate=1";

// A connection text as shown: the password of "scheme://user:password@host"
// and of "password=..." pairs becomes "****".
std::string MaskSiteConnString(const std::string& s);

using MsgList = utils::SyncCycleList<std::vector<std::string>>;

class PlgQrvVrsSite : public plgbase::PlgBase,
                      public wrapper::IReloadConf,
                      public utils::IObjectNotify,
                      public prjhttpserv::IHttpStatus,
                      public prjhttpserv::IHttpDo {
 public:
  PlgQrvVrsSite();
  ~PlgQrvVrsSite() override;

  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  std::pair<utils::Any, utils::Error> OnObjectNotify(const utils::Any& sender, int kind,
                                                     const utils::Any& arg) override;
  utils::Error Close() override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  prjhttpserv::HttpResult OnHttpDo(prjhttpserv::PlgHttpRec& rec) override;

  void LogInfoMessage(const std::string& text);
  void LogWarnMessage(const std::string& text);

  // queries of the other plug-ins (degrees, metres)
  SitePtr FindNearestSitePojoBLH(double lat, double lng, double h);
  std::pair<double, SitePtr> FindNearestSitePojoBLHEx(double lat, double lng, double h) const;
  SitePtr FindNearestSitePojo(double x, double y, double z);
  std::pair<SitePtr, double> FindNearestOnline(double lat, double lng) const;
  SitePtr FindBySiteId(const std::string& id) const;
  double CalcuSiteDis(const std::string& id1, const std::string& id2) const;
  // ascending byte order of the id; stops when cb returns false
  void RangeSiteList(const std::function<bool(const SitePtr&)>& cb) const;
  void GetStationList4Vrs(const std::string& region, wrapper::SuperValue& lst, utils::Duration offline) const;
  bool FillJsonStatus(wrapper::SuperValue& v, const utils::AnyList& args) const;
  void PackSiteRecvDelay(wrapper::SuperValue& arr) const;
  std::string PackSiteRecvDelayEx() const;
  std::string CheckAbnormal(const std::string& sep) const;
  std::string CheckOffsetAbnormal(double tx, double ty, double tz) const;
  std::string String() const;

  // loads (the timers post them; tests call them directly)
  void ReloadBaseSite();
  void ReloadFromOnlineUrl();
  // applies one site-list reply body (a change list, form B or C); false
  // when it is not JSON or of no known form
  bool ApplySiteListReply(std::string_view body);
  // applies one station-table result (rows as JSON objects)
  void ReloadFromDBTable(const wrapper::SuperValue& rows);

  int SiteCount() const { return lst_.Count(); }
  utils::Duration OnlineWindow() const;
  bool OnlineQryIsValid() const;
  utils::Time LastUpT() const;
  std::string LastWarn() const;
  std::string LastChk() const;
  MsgList& Messages() { return *msglst_; }

 private:
  SitePtr checkGet(const std::string& id);
  std::vector<SitePtr> sortedSites() const;
  void reloadApiData(const wrapper::SuperValue& list, bool formB);
  void reloadChangelist(const wrapper::SuperValue& doc);
  void applyDelayList(const std::string& text);
  // removes unmarked sites (noting "关闭" when asked); true when any went
  bool dropUnseen(bool note);
  void afterChange();
  wrapper::SuperValue packAllSite() const;
  void packSiteList(wrapper::SuperValue& arr, const std::function<std::string(const std::string&)>& qry) const;
  void setWarn(const std::string& text);
  void postLoad(bool online);
  void configTimer(std::shared_ptr<utils::Timer>& t, int64_t& curSecs, int64_t secs, bool online);

  // pages
  void statusSiteChangedList(prjhttpserv::PlgHttpRec& rec);
  void statusFindOnline(prjhttpserv::PlgHttpRec& rec);
  void statusXyzTrans(prjhttpserv::PlgHttpRec& rec);
  void statusState(prjhttpserv::PlgHttpRec& rec);

  std::atomic<int8_t> firstloadflag_{0};
  std::unique_ptr<MsgList> msglst_;
  utils::GSyncMapGroup<std::string, SitePtr> lst_;
  std::mutex confMu_;  // one configuration at a time
  std::mutex loadMu_;  // one load at a time
  mutable std::mutex stMu_;
  bool configured_ = false;
  std::string selsql_, datasource_, apiUrl_, onlineQryUrl_, lastwarn_, lastChk_;
  utils::Time lastUpT_, lastSiteChangedT_, reloadSitelstT_, onlineQryT_;
  wrapper::SuperValue lastSitePack_ = wrapper::SuperValue::None();
  double thrCgcs2000_ = 1.5, thrWgs84_ = 1.2, thrItrf2008_ = 1.0;
  std::atomic<int64_t> reloadSecs_{10};
  std::shared_ptr<utils::Timer> timer_, onlineQryTimer_;
  int64_t timerSecs_ = -1, onlineTimerSecs_ = -1;
};

std::pair<utils::Any, utils::Error> CreatePlgQrvVrsSiteFunc(const utils::AnyList& args);
// registers "qrv.vrs.site.v1" (once)
void RegisterQrvVrsSitePlugins();

}  // namespace qrvcomm
