#pragma once
// "qrv.device.webserv": field-device data to an output plug-in as JSON
// reports: raw bodies posted to "/jo/vol/upload" and "@GELOC" location
// records arriving as bytes on the "geloc-input" exchange. Nothing is stored.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbase/InnerEx.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Queues.h"

namespace qrvcomm {

inline constexpr const char* kQrvDeviceWebservType = "qrv.device.webserv";
inline constexpr const char* kDeviceUploadPath = "/jo/vol/upload";

class QrvDeviceWebserv : public plgbase::PlgBase, public wrapper::IReloadConf, public prjhttpserv::IHttpStatus {
 public:
  QrvDeviceWebserv();
  ~QrvDeviceWebserv() override;

  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  utils::Error Close() override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  // one delivery of the location input
  void OnGelocData(const utils::Any& data);
  void OnGelocText(const std::string& text);
  std::string GelocLastData() const;

 private:
  void LogInfoMessage(const std::string& text);
  void onUpload(whttp::ResponseWriter& w, whttp::Request& r);

  std::mutex confMu_;
  mutable std::mutex mu_;
  std::string gelocLastData_;
  std::shared_ptr<plgbase::InnerEx> gelocInput_ = std::make_shared<plgbase::InnerEx>();
  std::shared_ptr<plgbase::InnerEx> output_ = std::make_shared<plgbase::InnerEx>();
  std::unique_ptr<utils::SyncCycleList<std::vector<std::string>>> msglst_ = utils::NewSyncCycleList<>();
  std::unique_ptr<prjhttpserv::InnerHttp> innerHttp_;
};

std::pair<utils::Any, utils::Error> CreateQrvDeviceWebservFunc(const utils::AnyList& args);

}  // namespace qrvcomm
