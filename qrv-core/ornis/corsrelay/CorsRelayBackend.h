#pragma once
// "corsrelay.backend.proc": the broker that serves VRS users from accounts
// on outside CORS services. The relay caster source sends it command texts;
// each session key is one user session. A session going online gets an
// outside account near the user from the account service and is bound to
// the grid session of its cell and provider, which logs in to the outside
// caster; the grid's data goes to every bound user as a text packet on the
// user's response topic. Users of one cell share one grid session and so
// one outside account.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "MyProj/wrapper/SuperValue.h"
#include "ornis/corsrelay/CorsRelayBackendGrid.h"
#include "ornis/qrv/vrs3/VrsClock.h"
#include "plg/plgbase/InnerEx.h"
#include "plg/plgbase/InnerPlug.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Monitor.h"
#include "utils/Queues.h"
#include "utils/SubscribeCenter.h"
#include "utils/SyncMap.h"
#include "utils/TimeUtils.h"

namespace qrvcomm {

inline constexpr const char* kCorsRelayBackendType = "corsrelay.backend.proc";
inline constexpr int32_t kCorsRelayBackendMsgMax = 20480;
// sessions and grids without users and traffic this long are dropped
inline constexpr int64_t kCorsRelayBackendIdleSecs = 600;

class CorsRelayBackendPlg;

// the grid cell id of a session key: the key cut before its second comma
std::string BackendGridCellId(const std::string& key);
// the offset tables' tag of a provider code: "qxwz", "hc", "yd" or the code's decimal text
std::string BackendProviderTag(int8_t code);
// an account line with its third field (the password) written "***"
std::string MaskAccountLine(const std::string& line);

// one command text of the command exchange: "key;cmd;user[;code;gga;channel]"
struct BackendCommand {
  std::string key, userid, nmea, respchannel;
  bool disconnect = false;  // command "-1"
  int8_t code = 0;          // requested provider; 0 for any, empty or not a number
};
// false for a text that is no command: no key, fewer than 3 fields, or a
// connect with fewer than 6
bool ParseBackendCommand(const std::string& text, BackendCommand& out);

// the values of a user session at one moment, for the pages
struct BackendSessionView {
  std::string sessionid, userid, gridid, regionstr, respchannel, nmeatext, lastWarn;
  int32_t sess_recv_size = 0, onlineflag = 0, reqdisflag = 0, subflag = 0, recvclosecnt = 0;
  int8_t selectflag_req = 0, selectflag = 0, debugflag = 0;
  double lng = 0, lat = 0, height = 0;
  utils::Time startT, lastT, last_recv_t;
  BackendGridPtr gridPojo;
};

class BackendProcSessionPojo : public utils::Object, public std::enable_shared_from_this<BackendProcSessionPojo> {
 public:
  BackendProcSessionPojo(std::weak_ptr<CorsRelayBackendPlg> owner, std::string key);
  ~BackendProcSessionPojo() override;
  BackendProcSessionPojo(const BackendProcSessionPojo&) = delete;
  BackendProcSessionPojo& operator=(const BackendProcSessionPojo&) = delete;

  // changed by compare-and-swap or add only
  std::atomic<int32_t> sess_recv_size{0};
  std::atomic<int32_t> onlineflag{0};
  std::atomic<int32_t> reqdisflag{0};
  std::atomic<int32_t> subflag{0};
  std::atomic<int32_t> recvclosecnt{0};
  const std::weak_ptr<CorsRelayBackendPlg> owner;
  const std::string sessionid;
  std::atomic<int8_t> selectflag_req{0};
  std::atomic<int8_t> selectflag{0};
  std::atomic<int8_t> debugflag{0};
  // registered in the process monitor centre while the session exists
  const std::shared_ptr<utils::MonitorSpeedSizeRec> monitor_recv;
  // taken out of the broker's table (idle); never goes online again
  std::atomic<bool> dropped{false};

  // the notify centre's callback: bytes of the bound grid, or "CLOSE"
  bool onNotify(const utils::Any& sender, const std::string& topic, const utils::Any& subId, const utils::Any& data,
                const utils::Any& tag, bool& stop);

  BackendSessionView View() const;
  // also the bound grid session's
  void SetDebugflag(int8_t v);

  std::string Gridid() const;
  void SetGridid(const std::string& v);
  std::string Regionstr() const;
  void SetRegionstr(const std::string& v);
  std::string Respchannel() const;
  // the old channel when it changed from a non-empty one
  std::pair<bool, std::string> SetRespchannel(const std::string& v);
  std::string Userid() const;
  void SetUserid(const std::string& v);
  std::string Nmeatext() const;
  std::string LastWarn() const;
  void SetLastWarn(const std::string& v);
  utils::Time StartT() const;
  utils::Time LastT() const;
  void SetLastT(const utils::Time& t);
  utils::Time LastRecvT() const;
  void Position(double& lng, double& lat, double& height) const;
  // the position and sentence of going online; startT and sess_recv_size reset
  void SetOnline(double lng, double lat, double height, const std::string& nmea, const utils::Time& now);
  BackendGridPtr GridPojo() const;
  void SetGridPojo(BackendGridPtr g);
  // the start record of a grid session this session starts
  GridStartUser StartUser();

 private:
  std::string monitorKey_;
  mutable std::mutex mu_;
  std::string regionstr_, respchannel_, userid_, nmeatext_, gridid_, lastWarn_;
  double lng_ = 0, lat_ = 0, height_ = 0;
  utils::Time startT_, lastT_, last_recv_t_;
  BackendGridPtr gridPojo_;
};

using BackendSessionPtr = std::shared_ptr<BackendProcSessionPojo>;

class CorsRelayBackendPlg : public plgbase::PlgBase,
                            public wrapper::IReloadConf,
                            public utils::IObjectNotify,
                            public prjhttpserv::IHttpStatus,
                            public prjhttpserv::IHttpStatusChangesState,
                            public BackendGridHost {
 public:
  using Clock = std::function<utils::Time()>;

  CorsRelayBackendPlg();
  ~CorsRelayBackendPlg() override;

  // ---- plug-in contract ----
  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  std::pair<utils::Any, utils::Error> OnObjectNotify(const utils::Any& sender, int kind,
                                                     const utils::Any& arg) override;
  utils::Error Close() override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  // provider switches, reconnect, debug flag, grid flags, base position, account reload
  bool StatusChangesState(int type) const override {
    return (type >= 3 && type <= 6) || (type >= 8 && type <= 10);
  }

  // ---- BackendGridHost ----
  std::string HostId() const override { return GetPlugID(); }
  int PublishGrid(const std::string& topic, const utils::Any& sender, const utils::Any& data,
                  const utils::Any& tag) override;
  int GridSubscriberCount(const std::string& topic) const override;
  utils::Any GetOffsetItem(int8_t code, double lat, double lng) override;
  std::string GetOffsetItemStatus(const utils::Any& handle) override;
  std::tuple<bool, double, double, double> OffsetItrf(const utils::Any& handle, double x, double y, double z,
                                                      uint8_t src, uint8_t dst) override;
  std::string GetProxyInfo(const std::string& sessionKey, const std::string& userid, double lng, double lat,
                           const std::string& region, int8_t debugflag) override;
  void ReleaseNtripAccount(const std::string& sessionKey, const std::string& user, const std::string& reason,
                           int8_t debugflag) override;
  void ReleaseProxy(const std::string& sessionKey, const std::string& proxy, const std::string& reason,
                    int8_t debugflag) override;
  void PushAlgFrame(const utils::Bytes& frame) override;
  int RtcmAdapterFlag() const override { return rtcm_adapter_flag_.load(); }
  utils::Error PostCellTask(const std::string& gridCellId, std::function<void()> fn) override;
  void LogDebugMessage(const std::string& text) override;
  void LogInfoMessage(const std::string& text) override;
  void LogWarnMessage(const std::string& text) override;

  // ---- exchanges ----
  // the command exchange's handler: byte deliveries only, one task each
  bool onCmdRecv(const utils::Any& sender, const std::string& topic, const utils::Any& subId, const utils::Any& data,
                 const utils::Any& tag, bool& stop);
  // the algorithm answers' handler
  bool onAlgPull(const utils::Any& sender, const std::string& topic, const utils::Any& subId, const utils::Any& data,
                 const utils::Any& tag, bool& stop);
  // one command text, as a task of the session task group runs it
  void HandleCommand(const std::string& text);
  // one text packet on the output exchange
  void SendUserPacket(const std::string& topic, const utils::Bytes& packet);

  // ---- user sessions ----
  BackendSessionPtr CheckGetSession(const std::string& key);
  BackendSessionPtr FindSession(const std::string& key) const;
  std::vector<BackendSessionPtr> Sessions() const;
  void requestSessionOnline(const BackendSessionPtr& s, int8_t code, const std::string& nmea);
  void requestSessionOffline(const BackendSessionPtr& s, const std::string& reason);
  // takes the session offline now and reconnects it with code after the switch delay
  void innerChangedSess(const BackendSessionPtr& s, int8_t code);
  void postRequestConnect(const BackendSessionPtr& s);
  BackendGridPtr UnbindGrid(const BackendSessionPtr& s, const std::string& reason);
  void checkSessionTimeout(utils::Duration limit);
  // the session's CLOSE notice from its grid
  void onSessionClose(const BackendSessionPtr& s);

  // ---- grid sessions ----
  BackendGridPtr CheckGetGridSession(const std::string& id);
  BackendGridPtr FindGridSession(const std::string& id) const;
  BackendGridPtr FindGridOnlineSession(const std::string& gridCellId, int8_t code) const;
  BackendGridPtr FindGridByAlgID(uint32_t algid) const;
  std::vector<BackendGridPtr> Grids() const;

  // ---- account and proxy services ----
  std::string GetNtripAccount(const BackendSessionPtr& s, int8_t code);
  void ReportNtripAccount();
  void ReportProxy();

  // ---- the actions of the status pages (posted to the session task group) ----
  utils::Error PostSessionTask(std::function<void()> fn);
  // provider switch of one session; false when there is no such session
  bool PostChangeSelectflag(const std::string& key, int8_t code);
  // offline with "重连请求断线", reconnect after the switch delay; false when not found
  bool PostReconnect(const std::string& key);
  // provider switch of every session of a grid cell; their keys
  std::vector<std::string> PostChangeCellSelectflag(const std::string& gridCellId, int8_t code);

  // ---- the dropping of idle sessions and grids ----
  // drops user sessions offline and unbound, and grid sessions without users
  // and not started, when neither saw commands nor traffic since now - idle
  void DropIdle(utils::Duration idle);
  int64_t SessionIdleSecs() const { return idleSecs_.load(); }
  int64_t DroppedSessions() const { return droppedSessions_.load(); }
  int64_t DroppedGrids() const { return droppedGrids_.load(); }
  // command deliveries skipped: not bytes, or not a command
  int64_t IgnoredCommands() const { return ignoredCmds_.load(); }

  // ---- settings (status type 99) ----
  std::string OffsetPlgStatus() const;
  std::string AccountUrl() const;
  std::string AccountReloadUrl() const;  // the target of "account-reload"
  std::string ProxyUrl() const;
  std::string SessionTaskGroup() const;
  uint32_t GridSessionDna() const { return grid_session_dna_.load(); }
  utils::SyncCycleList<std::vector<std::string>>& Messages() { return *msglst_; }

  // ---- clock and periods (tests shorten them) ----
  utils::Time Now() const { return clock_.Now(); }
  void SetClock(Clock c) { clock_.Set(std::move(c)); }
  // report every 30 s, time-out scan every 35 s with a limit of 30 s; used by
  // the next ReloadConf
  void SetPeriods(utils::Duration report, utils::Duration scan, utils::Duration scanLimit);
  // 1 s before the reconnect of a switch, 5 s before the retry after no account
  void SetDelays(utils::Duration switchDelay, utils::Duration retryDelay);

 private:
  void bindingStep(const BackendSessionPtr& s, int8_t code);
  void bindGrid(const BackendSessionPtr& s, const BackendGridPtr& g);
  std::shared_ptr<CorsRelayBackendPlg> self();
  void afterDelay(utils::Duration d, std::function<void()> fn);
  std::string postBody(const std::string& url, const std::string& body, utils::Error& err);
  std::string reportBody(bool proxies) const;
  std::string sessionCheckKey() const;
  std::string reportCheckKey() const;
  std::string idleCheckKey() const;
  void touchGrid(const std::string& id);

  std::atomic<uint32_t> grid_session_dna_{0};
  std::unique_ptr<utils::SyncCycleList<std::vector<std::string>>> msglst_;
  std::shared_ptr<utils::SubscribeCenter> notifyex_;
  utils::GSyncMapGroup<std::string, BackendSessionPtr> lstSession_;
  utils::GSyncMapGroup<std::string, BackendGridPtr> lstGrid_;
  utils::GSyncMapGroup<uint32_t, BackendGridPtr> lstAlgGrid_;
  // last binding or unbinding of each grid session (idle rule)
  utils::GSyncMapGroup<std::string, utils::Time> gridLastUse_;
  std::shared_ptr<plgbase::InnerEx> cmdEx_, outputEx_, algPushEx_, algPullEx_;
  std::atomic<int> rtcm_adapter_flag_{0};
  std::shared_ptr<plgbase::InnerPlug> offsetPlg_;

  mutable std::mutex confMu_;
  bool configured_ = false;
  std::string key_session_proc_, accounturl_, accountreloadurl_, proxyurl_;
  std::atomic<int64_t> idleSecs_{kCorsRelayBackendIdleSecs};
  std::atomic<int64_t> reportNs_{utils::kSecond.ns * 30}, scanNs_{utils::kSecond.ns * 35},
      scanLimitNs_{utils::kSecond.ns * 30};
  std::atomic<int64_t> switchDelayNs_{utils::kSecond.ns}, retryDelayNs_{utils::kSecond.ns * 5};
  std::atomic<int64_t> droppedSessions_{0}, droppedGrids_{0}, ignoredCmds_{0};
  std::atomic<uint64_t> timerSn_{0};

  VrsClock clock_;
};

std::pair<utils::Any, utils::Error> CreateCorsRelayBackendPlgFunc(const utils::AnyList& args);

}  // namespace qrvcomm
