#pragma once
// "gnss.rtcm.adapter": an RTCM 3 stream re-encoded as MSM4 with six signals
// moved into other slots; each epoch leaves in one delivery after the 1005,
// 1006 and 1033 frames that came before it. The station position of the
// 1005/1006 frames is reported on "rtcm-o" when it changes and every 180 s.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "gnss/MsmConv.h"
#include "gnss/WObsRtcm.h"
#include "plg/plgbase/InnerEx.h"
#include "plg/plgbasev0/ProjBasePlugin.h"
#include "utils/ObjFactory.h"
#include "utils/Queues.h"

namespace gnssv2 {

using plgbasev0::Any;
using plgbasev0::AnyList;
using plgbasev0::Error;
using plgbasev0::SuperValue;

inline constexpr const char* kRtcmAdapterType = "gnss.rtcm.adapter";
inline constexpr int64_t kAdapterPosRepeatSecs = 180;

class PlgGnssRtcmAdapter : public plgbasev0::ProjBasePlugin,
                           public wrapper::IReloadConf,
                           public utils::IObjectNotify,
                           public plgbase::IDispatchData,
                           public prjhttpserv::IHttpStatus {
 public:
  PlgGnssRtcmAdapter();
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int kind, const Any& arg) override;
  Error DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  utils::SyncCycleList<>& Messages() { return *msglst_; }
  // the clock of the 180 s repeat (the current time when unset)
  std::function<utils::Time()> Now;

 private:
  void onFrame(uint16_t id, gnss::ByteSpan frame);
  void onEpoch(gnss::GnssWObsEpoch& e);
  void reportPosition(uint16_t id, uint16_t staId, double x, double y, double z, bool changed);

  std::mutex mu_;  // deliveries come one at a time; the status page reads the position
  std::unique_ptr<utils::SyncCycleList<>> msglst_ = utils::NewSyncCycleList<>();
  gnss::EncodeVars enVar_;
  std::unique_ptr<gnss::WObsEpochRtcmDecoder> decoder_;
  utils::Bytes cache_;
  double x_ = 0, y_ = 0, z_ = 0;
  utils::Time posi1005T_;
  std::shared_ptr<plgbase::InnerEx> rtcmO_, outputEx_;
};

std::pair<Any, Error> CreatePlgGnssRtcmAdapterPlugFunc(const AnyList& args);

}  // namespace gnssv2
