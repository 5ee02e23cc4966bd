#pragma once
// Two tool plug-ins that measure where outside VRS services put their
// virtual station: "vrs.1005.collect" walks a list of positions and keeps one
// record per position, "vrs.1005.collect.v1" walks a grid (or random points)
// over a region and stores one row per position and frame. Both ask up to
// three accounts (CGCS2000, WGS84, ITRF2008) for their 1005/1006 position.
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
#include "utils/TimeUtils.h"

namespace gnssv2 {

inline constexpr const char* kVrs1005CollectType = "vrs.1005.collect";
inline constexpr const char* kVrs1005CollectV1Type = "vrs.1005.collect.v1";
inline constexpr const char* kVrsDefaultAgent = "RevevArezoza/2.0";
inline constexpr const char* kNmeaMark = "$NMEA$";
inline constexpr const char* kGgaTemplate =
    "$GNGGA,010918.00,3025.36715396,N,11427.95302424,E,2,12,0.9,28.743,M,-13.869,M,1.0,0129*71";
inline constexpr double kCellLng = 0.0095596713, kCellLat = 0.009009009009009;

// "lng lat h" of an ECEF position (9, 9 and 3 decimals); empty when X or Y is 0
std::string xyz2blhstr(double x, double y, double z);
// the centre of the ~1 km cell that holds a coordinate
double SnapCellLng(double lng);
double SnapCellLat(double lat);
// a connection string with its password shown as "***"
std::string MaskConnPassword(const std::string& connstr);
// every "$NMEA$" replaced by the sentence (line end cut off)
std::string FillNmeaMark(std::string connstr, const std::string& nmea);
// the GGA sentence the grid collector sends for a position (cell centre,
// quality 4, age 2, fresh checksum)
std::string GridGga(double lng, double lat);

class Vrs1005CollectPlg;

struct Vrs1005CollectItem {
  Vrs1005CollectPlg* owner = nullptr;
  std::string id;
  mutable std::mutex mu;
  // below: guarded by mu
  std::string caption, nmea, msg;
  double cgcs2000_x = 0, cgcs2000_y = 0, cgcs2000_z = 0;
  double itrf2008_x = 0, itrf2008_y = 0, itrf2008_z = 0;
  double wgs84_x = 0, wgs84_y = 0, wgs84_z = 0;
  utils::Time uptime;
  uint8_t loadflag = 0;

  void Reset();
  std::string GetCgcs2000BLH() const;
  // the stored row / report row of the item
  wrapper::SuperValue Row(const std::string& srctype) const;
};
using Vrs1005CollectItemPtr = std::shared_ptr<Vrs1005CollectItem>;

// what both collectors share: accounts, run bookkeeping, messages, the
// database target and the task group runs are queued on
class Vrs1005CollectBase : public VrsToolPlg, public prjhttpserv::IHttpStatusChangesState {
 public:
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  // type 2 starts a run
  bool StatusChangesState(int type) const override { return type == 2; }
  int WorkFlag() const { return workflag_.load(); }
  int64_t RunsDone() const { return runsDone_.load(); }
  // queues one run in the plug-in's own group
  void QueueRun();

  // the pause after each position and the pull time limit; tests shorten them
  utils::Duration ItemPause = utils::kSecond * 10;
  utils::Duration PullTimeout;

 protected:
  virtual void innerWork() = 0;
  virtual void statusExtra(wrapper::SuperValue&) {}
  virtual void report(prjhttpserv::PlgHttpRec& rec) = 0;
  void readCommon(const wrapper::SuperValue& conf);
  // sleeps the item pause (cut short on release when asked); false once
  // the plug-in is released: only the endless random walk ends on that
  bool pause(bool endOnRelease);
  struct Accounts {
    std::string agent, conn[3];
    std::optional<wrapper::SuperValue> update;
  };
  Accounts accounts() const;

  mutable std::mutex mu_;
  std::string agent_ = kVrsDefaultAgent, conn_[3];
  std::optional<wrapper::SuperValue> upconf_;
  std::atomic<int> workflag_{0};
  std::atomic<int64_t> runsDone_{0};
  utils::Time workstart_, workend_;  // guarded by mu_
};

class Vrs1005CollectPlg : public Vrs1005CollectBase {
 public:
  Vrs1005CollectPlg() { PullTimeout = utils::kSecond * 60; }
  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  void ReloadList(const wrapper::SuperValue& list);
  Vrs1005CollectItemPtr Item(const std::string& id) const;
  std::vector<Vrs1005CollectItemPtr> Items() const;  // ordered by id

 protected:
  void innerWork() override;
  void report(prjhttpserv::PlgHttpRec& rec) override;

 private:
  void innerDo(const Vrs1005CollectItemPtr& item);
  void update2DBItem(const Vrs1005CollectItemPtr& item, const wrapper::SuperValue& upconf);
  Vrs1005CollectItemPtr checkGetItem(const std::string& id);

  std::optional<wrapper::SuperValue> json_;  // the list in use; guarded by mu_
  mutable std::mutex itemsMu_;
  std::map<std::string, Vrs1005CollectItemPtr> lstItem_;
};

class Vrs1005CollectV1Plg : public Vrs1005CollectBase {
 public:
  Vrs1005CollectV1Plg() { PullTimeout = utils::kSecond * 20; }
  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  int64_t SuccCount() const { return succcnt_.load(); }
  int64_t WorkCount() const { return workcnt_.load(); }
  std::string LastSucc() const;

 protected:
  void innerWork() override;
  void statusExtra(wrapper::SuperValue& v) override;
  void report(prjhttpserv::PlgHttpRec& rec) override;

 private:
  void innerProc(const std::string& gga, double lng, double lat, const Accounts& acc, const std::string& batch,
                 const std::string& corstype);

  std::atomic<int64_t> succcnt_{0}, workcnt_{0};
  // guarded by mu_
  int64_t randflag_ = 0;
  std::string corstype_, regionstr_, startposi_, lastsucc_;
  double offset_lat_km_ = 5, offset_lng_km_ = 5;
};

std::pair<utils::Any, utils::Error> CreateVrs1005CollectPlgFunc(const utils::AnyList& args);
std::pair<utils::Any, utils::Error> CreateVrs1005CollectV1PlgFunc(const utils::AnyList& args);
void RegisterVrsDataTools();

}  // namespace gnssv2
