#pragma once
// The data centre of base-station uploads: one record per mount point that
// the casters and the station analysers fill (position, its level, signal
// strength, sky), and the plug-in "gnss.dc.ntripsvr" that owns one.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbasev0/ProjBasePlugin.h"
#include "utils/Monitor.h"
#include "utils/ObjFactory.h"
#include "utils/Timer.h"

namespace gnsstools {

using plgbasev0::Any;
using plgbasev0::AnyList;
using plgbasev0::Error;
using plgbasev0::SuperValue;

inline constexpr const char* kDCNtripSvrType = "gnss.dc.ntripsvr";

// One mount point's record. The fields are read and written under mu.
class DCNtripSvrPojo : public utils::Object {
 public:
  ~DCNtripSvrPojo() override;
  std::mutex mu;
  std::string id;
  double x = 0, y = 0, z = 0;  // earth-centred, m; 0 when none is known
  int posi_lvl = 0;            // 0 none or estimated, 1 from its own 1005/1006
  std::string snr, sky;
  utils::Time last_posi_1005_t;

  // without configuration: makes the speed monitors and the 10-s timer
  // when missing
  Error ReloadConf(const SuperValue& conf = SuperValue::None());
  void Release();
  std::shared_ptr<utils::MonitorSpeedSizeRec> RecvMonitor() const { return recv_; }
  std::shared_ptr<utils::MonitorSpeedSizeRec> SendMonitor() const { return send_; }
  // the record as JSON (for status pages)
  SuperValue ToJSON();

 private:
  std::shared_ptr<utils::MonitorSpeedSizeRec> recv_, send_;
  std::shared_ptr<utils::Timer> timer_;
};
using DCNtripSvrPojoPtr = std::shared_ptr<DCNtripSvrPojo>;

class NtripSvrDC {
 public:
  ~NtripSvrDC();
  // the record of the mount point, made when missing (id set, speed
  // monitoring on); never fails
  DCNtripSvrPojoPtr CheckGetPojo(const std::string& id);
  DCNtripSvrPojoPtr FindPojo(const std::string& id);
  std::vector<DCNtripSvrPojoPtr> List();
  void Clear();

 private:
  std::mutex mu_;
  std::map<std::string, DCNtripSvrPojoPtr> map_;
};

// answered by the plug-ins that own a data centre
class IGetNtripDC {
 public:
  virtual ~IGetNtripDC() = default;
  virtual std::shared_ptr<NtripSvrDC> GetNtripDC() = 0;
};

// "gnss.dc.ntripsvr"; status type 99 lists the records as JSON, type 1 one
// record ("id").
class PlgDCNtripSvr : public plgbasev0::ProjBasePlugin,
                      public wrapper::IReloadConf,
                      public utils::IObjectNotify,
                      public IGetNtripDC,
                      public prjhttpserv::IHttpStatus {
 public:
  ~PlgDCNtripSvr() override;
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int kind, const Any& arg) override;
  std::shared_ptr<NtripSvrDC> GetNtripDC() override { return dc_; }
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

 private:
  std::shared_ptr<NtripSvrDC> dc_ = std::make_shared<NtripSvrDC>();
};

std::pair<Any, Error> CreatePlgDCNtripSvrFunc(const AnyList& args);

}  // namespace gnsstools
