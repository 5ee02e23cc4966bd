#pragma once
// "qrv.vrs.webserv.api": one shared height per horizontal position, kept in
// memory, loaded from "vrs_height" and filed through HTTP actions; the first
// non-zero height filed for a position wins. Filed heights are written back
// every 30 s.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "MyProj/wrapper/SuperValue.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Queues.h"
#include "utils/SyncMap.h"

namespace qrvcomm {

inline constexpr const char* kHtWebServType = "qrv.vrs.webserv.api";

class HtRec {
 public:
  HtRec(std::string id, double lng, double lat, double val, uint8_t upflag)
      : id_(std::move(id)), lng_(lng), lat_(lat), val_(val), upflag_(upflag) {}
  const std::string& Id() const { return id_; }
  struct Fields {
    double lng, lat, val;
    uint8_t upflag;
  };
  Fields Get() const {
    std::lock_guard lk(mu_);
    return {lng_, lat_, val_, upflag_};
  }
  // files the height when none is known yet; the height now held
  double FileIfEmpty(double lng, double lat, double val);
  void ClearMark() {
    std::lock_guard lk(mu_);
    upflag_ = 0;
  }

 private:
  mutable std::mutex mu_;
  std::string id_;
  double lng_, lat_, val_;
  uint8_t upflag_;
};
using HtRecPtr = std::shared_ptr<HtRec>;

class HtWebServPlg : public plgbase::PlgBase, public wrapper::IReloadConf, public prjhttpserv::IHttpStatus {
 public:
  ~HtWebServPlg() override;
  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  utils::Error Close() override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  utils::Error RemoveHtRec(double lng, double lat);
  // the answer of "loadorstore"
  double LoadOrStore(double lng, double lat, double val);
  int64_t ReloadFromDB();
  // one write pass; false when it failed
  bool Update2DB();
  int Count() const { return lstHt_.Count(); }
  void LogInfoMessage(const std::string& text);
  void LogWarnMessage(const std::string& text);

 private:
  std::string datasource() const;
  std::string tableName() const;
  HtRecPtr checkGetHtRec(uint8_t flag, double lng, double lat, double val);

  mutable std::mutex mu_;
  std::mutex updateMu_;  // write passes of one plug-in never overlap
  std::string datasource_;
  std::string tablename_ = "vrs_height";  // a test or a second service sets its own
  std::unique_ptr<prjhttpserv::InnerHttp> innerHttp_;
  std::unique_ptr<utils::SyncCycleList<>> msglst_;
  utils::GSyncMapGroup<std::string, HtRecPtr> lstHt_;
};

// "%.6f,%.6f" of longitude and latitude
std::string HtKey(double lng, double lat);
// "lng,lat[,...]": missing or unreadable parts count 0
void SplitHtId(const std::string& id, double& lng, double& lat);

std::pair<utils::Any, utils::Error> CreateHtWebServPlgFunc(const utils::AnyList& args);

}  // namespace qrvcomm
