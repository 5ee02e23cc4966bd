#pragma once
// "vrs.proxy.request": upstream VRS requests on an outside NTRIP caster, one
// per key (a position). A session starts its request with the first GGA a
// user sends, logging in upstream as that user, forwards later GGAs of one
// user, decodes the upstream RTCM 3 into station records and epochs for its
// listeners (on the thread that reads the connection) and ends the request
// when its last listener leaves. Listener changes and GGAs run in order on
// the session's own task group.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "gis/Nmea.h"
#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/NtripClient.h"
#include "ornis/qrv/vrs3/QrvVrsSessionMap.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Queues.h"
#include "utils/SubscribeCenter.h"
#include "utils/SyncMap.h"

namespace qrvcomm {

inline constexpr const char* kVrsProxyRequestType = "vrs.proxy.request";
inline constexpr const char* kProxyNoListenerClose = "无连接请求关闭";
inline constexpr int64_t kProxyRequestDefaultIdleSecs = 600;

// the text with every CR and LF removed: values that go into a head line
std::string StripCRLF(std::string s);

class VrsProxyRequestPlg;

class VrsProxyRequestSession : public utils::Object, public std::enable_shared_from_this<VrsProxyRequestSession> {
 public:
  VrsProxyRequestSession(std::weak_ptr<VrsProxyRequestPlg> owner, std::string key,
                         std::shared_ptr<utils::Dispatch> disp);
  ~VrsProxyRequestSession() override;
  bool HasText() const override { return true; }
  std::string ToString() const override { return "VrsProxyRequestSession-" + requestId; }

  // both run on the session's ordered task; the last removal ends the upstream request
  void AddListener(const utils::Any& id, utils::Listener_CallBack cb);
  void RemoveListener(const utils::Any& id);
  // the first starts the upstream request as the user of the head; later
  // ones are forwarded while they come from the same sender
  void OnNmea(const utils::Any& sender, const std::string& loginHead, const gis::NMEA& posi);
  // the next request carries the user's "X-Forwarded-For:" and "Transfer-User:" lines
  void SetForwardUserHead(bool on) { forwardHead_.store(on); }
  // the sessions bound to this one for their life (an idle one nobody holds may go)
  void AddHolder() { holders_.fetch_add(1); }
  void DropHolder() { holders_.fetch_sub(1); }
  int Holders() const { return holders_.load(); }
  bool ForwardUserHead() const { return forwardHead_.load(); }

  // seconds since the last upstream epoch against GPS time now; 99 before one
  double RtcmDelaySecs() const;
  std::string NaviInfo() const;
  int ListenerCount() const { return disp_->Count(); }
  bool Running() const;
  // the request head as sent, credentials masked
  std::string PostHeader() const;
  void FillJsonStatus(wrapper::SuperValue& v) const;
  utils::Time LastUseT() const;
  // true once everything posted on the session's task before the call has run
  bool WaitTasks(utils::Duration timeout);
  // ends the upstream request (the plug-in's close)
  void Stop(const std::string& reason);

  const std::string requestId;

 private:
  friend class VrsProxyRequestPlg;
  void post(std::function<void(VrsProxyRequestSession&)> fn);
  void start(const std::string& loginHead);
  void sendGga(const std::string& line);
  void onRecv(utils::ByteSpan b);
  void onConnected(gnss::NtripClient& c);
  void touch();
  std::shared_ptr<gnss::NtripClient> client() const;

  std::weak_ptr<VrsProxyRequestPlg> owner_;
  const std::shared_ptr<utils::Dispatch> disp_;
  std::atomic<bool> forwardHead_{false};
  std::atomic<int> holders_{0};

  std::mutex decMu_;  // the read thread's decoder
  std::unique_ptr<gnss::GnssSVEpochRtcmDecoder> decoder_;

  mutable std::mutex mu_;
  bool running_ = false;
  utils::Time ggaSenderT_, lastRtcmT_, lastUseT_;
  std::string ggaSender_, lastGga_, naviInfo_, user_;
  int64_t stations_ = 0, epochs_ = 0;
  // a fresh client per request (a restarted one would wait out its reconnect pause)
  std::shared_ptr<gnss::NtripClient> clt_;
};
using VrsProxyRequestSessionPtr = std::shared_ptr<VrsProxyRequestSession>;

class VrsProxyRequestPlg : public plgbase::PlgBase,
                           public wrapper::IReloadConf,
                           public utils::IObjectNotify,
                           public prjhttpserv::IHttpStatus {
 public:
  using MsgList = utils::SyncCycleList<std::vector<std::string>>;

  VrsProxyRequestPlg();

  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  std::pair<utils::Any, utils::Error> OnObjectNotify(const utils::Any& sender, int kind,
                                                     const utils::Any& arg) override;
  utils::Error Close() override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  // the session of the key, made on first request with the listener set of the key
  VrsProxyRequestSessionPtr checkGetSession(const std::string& key);
  VrsProxyRequestSessionPtr FindSession(const std::string& key) const;
  int SessionCount() const { return reqlst_.Count(); }
  // drops the sessions idle longer than the configured time that nobody
  // listens to or holds any more; how many went
  int DropIdleSessions();
  std::string Addr() const;
  std::string MountPoint() const;

  void LogInfoMessage(const std::string& text);
  void LogWarnMessage(const std::string& text);
  MsgList& Messages() { return *msglst_; }
  // for tests: the clock of idle times
  void SetClock(std::function<utils::Time()> c) { clock_.Set(std::move(c)); }
  utils::Time Now() const { return clock_.Now(); }

 private:
  mutable std::mutex confMu_;
  bool configured_ = false;
  std::string patrolKey_;
  std::string addr_, mountpoint_;
  std::atomic<int64_t> idleSecs_{kProxyRequestDefaultIdleSecs};
  utils::DispatchList displst_;
  std::unique_ptr<MsgList> msglst_;
  utils::GSyncMapGroup<std::string, VrsProxyRequestSessionPtr> reqlst_;
  SettableClock clock_;
};

std::pair<utils::Any, utils::Error> CreateVrsProxyRequestPlgFunc(const utils::AnyList& args);

}  // namespace qrvcomm
