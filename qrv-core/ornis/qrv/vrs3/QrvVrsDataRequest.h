#pragma once
// "qrv.vrs.data.request": the host side client of the algorithm exchange.
// One session per distinct user position posts the position as an
// in-request text, takes the engine's answers for it as text packets,
// decodes their RTCM 3 into station records and observation epochs and hands
// both to its listeners (the mount-point sessions). A pool of workers runs
// the decoding, each session always on the same worker. Sessions without
// listeners and requests for "session-idle-secs" are dropped and their
// request closed, so positions nobody uses do not pile up.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/GnssStation.h"
#include "ornis/qrv/vrs3/QrvVrsSessionMap.h"
#include "plg/plgbase/InnerEx.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/DataPackage.h"
#include "utils/Queues.h"
#include "utils/SubscribeCenter.h"
#include "utils/SyncMap.h"
#include "utils/Workers.h"

namespace qrvcomm {

inline constexpr const char* kQrvVrsDataRequestType = "qrv.vrs.data.request";
inline constexpr int64_t kDataRequestQueueCap = 2048;
inline constexpr size_t kDataRequestCacheMax = 4096;
inline constexpr int64_t kDataRequestDefaultIdleSecs = 600;

// A station record handed to the listeners of a feeder, valid during the call.
class GnssStationRef : public utils::Object {
 public:
  explicit GnssStationRef(const gnss::GnssStation* s) : station(s) {}
  const gnss::GnssStation* station;
};

// The RTCM 3 reading every VRS feeder shares: a station record for each
// 1005/1006 that decodes, and each completed epoch.
std::unique_ptr<gnss::GnssSVEpochRtcmDecoder> NewVrsFeedDecoder(
    std::function<void(const gnss::GnssStation&)> onStation, std::function<void(gnss::GnssSVEpoch&)> onEpoch);
// the values a feeder hands its listeners, valid during the call
utils::Any VrsFeedStationValue(const gnss::GnssStation* st);
utils::Any VrsFeedEpochValue(gnss::GnssSVEpoch* e);

class QrvVrsDataRequestPlg;

class QrvVrsDataRequestSession : public utils::Object, public std::enable_shared_from_this<QrvVrsDataRequestSession> {
 public:
  QrvVrsDataRequestSession(std::weak_ptr<QrvVrsDataRequestPlg> owner, int32_t sn, std::string key, double lat,
                           double lng, double height);

  bool HasText() const override { return true; }
  std::string ToString() const override { return "QrvVrsDataRequestSession-" + requestId; }

  // "%s;1;%s;%s" of the key, "lng,lat,h" and the reply topic, on the endpoint's topic
  void PostRequest();
  void AddListener(const utils::Any& id, utils::Listener_CallBack cb);
  bool RemoveListener(const utils::Any& id);
  int ListenerCount() const { return disp_->Count(); }
  // seconds since the last epoch against GPS time now; 99 before one
  double RtcmDelaySecs() const;
  void FillJsonStatus(wrapper::SuperValue& v) const;

  std::string NaviInfo() const;
  std::string LastAlgInfo() const;
  std::string RecvChannel() const;
  gnss::GnssStation Station() const;
  // bytes kept for a failure report (since the last completed epoch)
  size_t CacheSize() const;
  utils::Time LastUseT() const;

  const int32_t tasksn;
  const std::string requestId;
  const double b, l, h;

 private:
  friend class QrvVrsDataRequestPlg;
  void onRecvVrsData(const utils::Bytes& body, const std::string& alg, const std::string& channel);
  void onStation(const gnss::GnssStation& st);
  void onEpoch(gnss::GnssSVEpoch& e);
  void call(const utils::Any& value);
  void touch();

  std::weak_ptr<QrvVrsDataRequestPlg> owner_;
  const std::shared_ptr<utils::Dispatch> disp_;

  // the worker's own state; the lock only matters while a change of
  // workers lets an old one finish a packet the new one may follow
  std::mutex workMu_;
  std::unique_ptr<gnss::GnssSVEpochRtcmDecoder> epochDe_;
  utils::Bytes cacheBuf_;

  mutable std::mutex mu_;
  gnss::GnssStation sta1005_;
  std::string naviInfo_, lastAlgInfo_, recvchannel_;
  utils::Time lastRtcmT_;
  utils::Time lastUseT_;
  std::shared_ptr<utils::ChanTask> task_;  // assigned on the first packet
  size_t cacheSize_ = 0;
};
using VrsDataRequestSessionPtr = std::shared_ptr<QrvVrsDataRequestSession>;

class QrvVrsDataRequestPlg : public plgbase::PlgBase,
                             public wrapper::IReloadConf,
                             public utils::IObjectNotify,
                             public prjhttpserv::IHttpStatus {
 public:
  using Clock = std::function<utils::Time()>;
  using MsgList = utils::SyncCycleList<std::vector<std::string>>;

  QrvVrsDataRequestPlg();
  ~QrvVrsDataRequestPlg() override;

  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  std::pair<utils::Any, utils::Error> OnObjectNotify(const utils::Any& sender, int kind,
                                                     const utils::Any& arg) override;
  utils::Error Close() override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  // finds or makes the session of a position; never posts a request
  VrsDataRequestSessionPtr CheckGetSession(double lat, double lng, double h);
  VrsDataRequestSessionPtr FindSession(const std::string& key) const;
  int SessionCount() const { return reqlst_.Count(); }
  // the subscription handler of the reply topic
  bool OnRecvPacket(const utils::Any& sender, const std::string& topic, const utils::Any& subId, const utils::Any& data,
                    const utils::Any& tag, bool& stop);
  // drops sessions without listeners idle longer than the configured time,
  // closing their requests; how many went
  int DropIdleSessions();

  void LogInfoMessage(const std::string& text);
  void LogWarnMessage(const std::string& text);

  // for tests and pages
  void SetClock(Clock c) { clock_.Set(std::move(c)); }
  utils::Time Now() const { return clock_.Now(); }
  // true once everything queued on the workers before the call has run
  bool WaitWorkers(utils::Duration timeout);
  int TaskN() const { return taskn_.load(); }
  std::string RequestAppId() const;
  std::string RecvTopic() const;
  std::string LastDeWarn() const;
  MsgList& Messages() { return *msglst_; }

 private:
  friend class QrvVrsDataRequestSession;
  void postInReq(const std::string& text, const utils::Any& sender);
  std::shared_ptr<utils::ChanTask> workerFor(QrvVrsDataRequestSession& s);

  std::atomic<int32_t> tasksn_{0};
  std::atomic<int> taskn_{0};
  std::atomic<int64_t> idleSecs_{kDataRequestDefaultIdleSecs};

  std::mutex confMu_;
  bool configured_ = false;
  std::string patrolKey_;
  std::shared_ptr<plgbase::InnerEx> vrsEx_ = plgbase::NewInnerEx();
  std::string subscribedTopic_;  // the full topic, under confMu_

  mutable std::mutex stMu_;
  std::string vrsRecvTopic_ = "vrs-data-", requestAppID_, lastDeWarn_;

  mutable std::mutex taskMu_;
  std::vector<std::shared_ptr<utils::ChanTask>> syncTasklst_;

  std::mutex packMu_;  // the one packet decoder
  std::unique_ptr<utils::DataPacakageDecode> packDe_;

  std::unique_ptr<MsgList> msglst_;
  utils::GSyncMapGroup<std::string, VrsDataRequestSessionPtr> reqlst_;

  SettableClock clock_;
};

std::pair<utils::Any, utils::Error> CreateQrvVrsDataRequestPlgFunc(const utils::AnyList& args);

// "%.9f,%.9f,%.3f-%s" of latitude, longitude, height and the application id
std::string VrsDataRequestKey(double lat, double lng, double h, const std::string& appId);

}  // namespace qrvcomm
