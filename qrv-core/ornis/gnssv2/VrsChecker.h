#pragma once
// "vrs.checker": watches VRS streams as a user's receiver gets them. Each
// listed account gets an NTRIP client plug-in that sends the account's GGA
// and hands the received bytes back here; a data checker per account tests
// the epochs, and a summary of every account's findings is logged every 30 s.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "MyProj/wrapper/SuperValue.h"
#include "gnss/VrsDataChecker.h"
#include "ornis/gnssv2/VrsToolPlg.h"
#include "plg/plgbase/PlgIntf.h"
#include "utils/Queues.h"
#include "utils/Workers.h"

namespace gnssv2 {

inline constexpr const char* kVrsCheckerType = "vrs.checker";

class GnssNtripCltPlg;
class VrsCheckerPlg;

struct VrsCheckerSession {
  uint32_t taskIdx = 0;
  VrsCheckerPlg* owner = nullptr;
  std::string id;
  std::mutex taskMu;                      // guards task
  std::shared_ptr<utils::ChanTask> task;
  mutable std::mutex mu;                  // guards chk, ntripcltConf, ntripcltPlg
  std::unique_ptr<gnss::VrsDataChecker> chk;
  std::string ntripcltConf;
  std::weak_ptr<GnssNtripCltPlg> ntripcltPlg;

  void OnChkMsg(const std::string& fmt, const std::vector<utils::Any>& args);
  double RtcmDelaySecs() const;
  std::string BaseSiteXyz() const;
  // metres to 2 decimals between the announced station and the position the
  // client last requested; -1 when either is unknown
  double BaseSiteDis() const;
};
using VrsCheckerSessionPtr = std::shared_ptr<VrsCheckerSession>;

class VrsCheckerPlg : public VrsToolPlg, public plgbase::IDispatchData {
 public:
  ~VrsCheckerPlg() override;
  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  utils::Error Close() override;
  utils::Error DispatchData(const std::string& topic, const utils::Any& sender, const utils::Any& data,
                            const utils::Any& tag) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  void ReloadPlg(const wrapper::SuperValue& list);
  std::string ReportAbnormal();
  VrsCheckerSessionPtr Session(const std::string& id) const;
  std::vector<VrsCheckerSessionPtr> Sessions() const;  // ordered by id
  int64_t ReportCount() const { return reportN_.load(); }
  std::string LastReport() const;

  // the delay before the report check is registered and its interval; tests shorten them
  utils::Duration ReportDelay = utils::kSecond * 5;
  utils::Duration ReportInterval = utils::kSecond * 30;

 private:
  VrsCheckerSessionPtr checkGetSession(const std::string& id);
  void onRecvBuf(const VrsCheckerSessionPtr& s, const utils::Bytes& b);
  void registerReport();
  std::string patrolKey() const { return GetPlugID() + "@vrs.checker.report"; }

  std::shared_ptr<utils::ChanTaskList> tasklst_;
  std::atomic<int64_t> reportN_{0};
  mutable std::mutex mu_;  // guards sessions_, lastReport_, the two lists' creation
  std::map<std::string, VrsCheckerSessionPtr> sessions_;
  std::string lastReport_;
};

std::pair<utils::Any, utils::Error> CreateVrsCheckerPlgFunc(const utils::AnyList& args);

}  // namespace gnssv2
