#pragma once
// "qrv.vrs.alg.ex.v3": the switch between VRS users and the engine. Users'
// in-request texts arrive on a command exchange; all users at one position
// share one position session with one numeric request id, whose grid request
// goes out as a type-101 frame on a member picked from an exchange group, at
// most once per 10 s. Type-104 replies come back on that member's data
// channel and reach every user of the position as a text packet on the
// user's own reply channel. Position sessions without users and traffic for
// "session-idle-secs" are dropped, so positions do not pile up.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "ornis/qrv/vrs3/QrvVrsAlgPack.h"
#include "ornis/qrv/vrs3/VrsClock.h"
#include "plg/plgbase/InnerPlug.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Monitor.h"
#include "utils/Queues.h"
#include "utils/SubscribeCenter.h"
#include "utils/Workers.h"

namespace qrvcomm {

inline constexpr const char* kQrvVrsAlgExType = "qrv.vrs.alg.ex.v3";
inline constexpr int64_t kAlgExQueueCap = 1024;
inline constexpr int64_t kAlgExDefaultIdleSecs = 600;

class PlgQrvVrsAlgEx;

// One distinct position and its engine request.
class PlgQrvVrsAlgExSession : public utils::Object {
 public:
  PlgQrvVrsAlgExSession(std::weak_ptr<PlgQrvVrsAlgEx> owner, std::string key, uint32_t vrsId, double lng, double lat,
                        double h);

  std::string String() const { return "PlgQrvVrsAlgExSession-" + requestId; }
  bool HasText() const override { return true; }
  std::string ToString() const override { return String(); }

  const std::weak_ptr<PlgQrvVrsAlgEx> owner;
  const std::string requestId;  // position text
  const uint32_t requestVrsID;
  const double lng, lat, h;
  std::atomic<int32_t> subtag{0};  // 1 while a group member is bound
  std::atomic<int> online{0};      // bound user requests
  const std::shared_ptr<utils::MonitorSpeedSizeRec> monitor_recv = utils::NewMonitorSpeedSizeRec();
  const std::shared_ptr<utils::Dispatch> disp;
  const std::shared_ptr<plgbase::InnerPlug> exPlg;

  // the fields below under mu
  mutable std::mutex mu;
  std::string lastRequestRaw, lastRequestWarn;
  utils::Time lastRequestT, last_recv_vrs;
};

// One user request id and its binding to a position.
class QrvVrsAlgExInReqSession : public utils::Object {
 public:
  explicit QrvVrsAlgExInReqSession(std::string id) : requestId(std::move(id)) {}
  bool HasText() const override { return true; }
  std::string ToString() const override { return "QrvVrsAlgExInReqSession-" + requestId; }
  std::string ReplyChannel() const;

  const std::string requestId;
  // changed on the task queue only; the reply channel is also read by replies
  mutable std::mutex mu;
  std::string dispChannelid;
  double lng = 0, lat = 0, h = 0;
  std::string lastRequestRaw;
  utils::Time lastRequestT;
  std::shared_ptr<PlgQrvVrsAlgExSession> algRequest;
};

class PlgQrvVrsAlgEx : public plgbase::PlgBase,
                       public wrapper::IReloadConf,
                       public utils::IObjectNotify,
                       public prjhttpserv::IHttpStatus {
 public:
  using Clock = std::function<utils::Time()>;

  PlgQrvVrsAlgEx();
  ~PlgQrvVrsAlgEx() override;

  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  std::pair<utils::Any, utils::Error> OnObjectNotify(const utils::Any& sender, int kind,
                                                     const utils::Any& arg) override;
  utils::Error Close() override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  // data callbacks of the command channel and of the members' data channel
  bool OnInReqCmdRecv(const utils::Any& sender, const std::string& topic, const utils::Any& subId,
                      const utils::Any& data, const utils::Any& tag, bool& stop);
  bool onRecvAlgRaw(const utils::Any& sender, const std::string& topic, const utils::Any& subId, const utils::Any& data,
                    const utils::Any& tag, bool& stop);
  // one reply frame, as the joiner gave it
  void onAlgFrame(const utils::Bytes& frame, const std::string& topic, const utils::Any& subId);
  // queues one in-request text as if it came on the command channel (blocks
  // while 1024 wait); false when not configured or released
  bool PostInReq(const std::string& topic, const std::string& text);

  int OnlineSessionCount() const;
  std::string StatusString() const;
  // drops position sessions and unbound user requests idle longer than the
  // configured time; how many position sessions went
  int DropIdleSessions();

  // for tests and status: the clock, the queue and the maps
  void SetClock(Clock c);
  // true once every text queued before the call was processed
  bool WaitTasks(utils::Duration timeout);
  std::shared_ptr<PlgQrvVrsAlgExSession> FindPosition(const std::string& key) const;
  std::shared_ptr<PlgQrvVrsAlgExSession> FindVrsId(uint32_t id) const;
  std::shared_ptr<QrvVrsAlgExInReqSession> FindUserRequest(const std::string& id) const;
  size_t PositionCount() const;
  size_t UserRequestCount() const;
  uint8_t AlgPackVer() const { return alg_pack_ver_.load(); }
  utils::MonitorSpeedSizeRec& MonitorErr() { return *monitor_err_; }
  utils::MonitorSpeedSizeRec& MonitorRecv() { return *monitor_recv_; }

  void LogWarnMessage(const std::string& text);

 private:
  utils::Time now() const;
  void processInReq(const std::string& topic, const std::string& text);
  std::shared_ptr<PlgQrvVrsAlgExSession> checkGetSession(double lat, double lng, double h);
  void checkRequestData(const std::shared_ptr<PlgQrvVrsAlgExSession>& s);
  void requestVrs(const std::shared_ptr<PlgQrvVrsAlgExSession>& s);
  void checkReleaseAlgChannel(const std::shared_ptr<PlgQrvVrsAlgExSession>& s);
  void unbind(const std::shared_ptr<QrvVrsAlgExInReqSession>& u);
  void replyTiming(PlgQrvVrsAlgExSession& s, const VrsPack& pack);
  void sendUserReply(const std::shared_ptr<QrvVrsAlgExInReqSession>& u, const VrsPack& pack, const std::string& topic);
  void sendCloseFor(uint32_t id, const std::string& topic, const utils::Any& member);
  utils::SubscribeCallback weakCallback(bool (PlgQrvVrsAlgEx::*fn)(const utils::Any&, const std::string&,
                                                                   const utils::Any&, const utils::Any&,
                                                                   const utils::Any&, bool&));
  void statusSessions(prjhttpserv::PlgHttpRec& rec);

  std::mutex confMu_;
  bool configured_ = false;
  std::shared_ptr<utils::ChanTask> syncTask_;
  std::shared_ptr<plgbase::InnerPlug> vrs_algex_, vrs_cmdex_, vrs_dataex_;
  std::shared_ptr<plgbase::InnerEx> trace_o_;
  std::unique_ptr<utils::SyncCycleList<std::vector<std::string>>> warnlst_;
  std::shared_ptr<utils::MonitorSpeedSizeRec> monitor_err_ = utils::NewMonitorSpeedSizeRec(),
                                              monitor_push_err_ = utils::NewMonitorSpeedSizeRec(),
                                              monitor_recv_ = utils::NewMonitorSpeedSizeRec();
  std::atomic<uint8_t> alg_pack_ver_{0};
  std::atomic<int64_t> idleSecs_{kAlgExDefaultIdleSecs};

  mutable std::mutex chMu_;  // the channel texts
  std::string vrs_alg_cmd_channelid_, vrs_alg_data_channel_, vrs_cmdex_channelid_, vrs_dataex_channelprefix_;

  // replies of a byte stream, put back into frames: per topic and sender
  std::mutex joinMu_;
  std::unordered_map<std::string, std::unordered_map<utils::Any, AlgPackJoiner>> joiners_;
  mutable std::mutex mapMu_;
  std::map<std::string, std::shared_ptr<PlgQrvVrsAlgExSession>> requestIdMap_;
  std::unordered_map<uint32_t, std::shared_ptr<PlgQrvVrsAlgExSession>> requestVrsIdMap_;
  std::unordered_map<std::string, std::shared_ptr<QrvVrsAlgExInReqSession>> lstInReq_;
  std::unordered_map<utils::Any, std::string> algExSubList_;
  utils::Time lastSweepT_;  // on the task queue only

  VrsClock clock_;
};

std::pair<utils::Any, utils::Error> CreatePlgQrvVrsAlgExFunc(const utils::AnyList& args);

}  // namespace qrvcomm
