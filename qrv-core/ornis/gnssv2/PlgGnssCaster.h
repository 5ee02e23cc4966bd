#pragma once
// "gnss.caster": a small NTRIP caster with open mount points. Base stations
// upload with "SOURCE" (one live upload per mount point: a newer one replaces
// the older), clients "GET" a mount point and receive every byte uploaded to
// it; other plug-ins feed a mount point through DispatchData and subscribe to
// one with SubscribeChannel. Uploads may share one password, clients are
// checked against a user list. Status and control pages: OnHttpStatus.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "ornis/gnssv2/CasterLoop.h"
#include "gnss/NtripSimpleCaster.h"
#include "plg/plgbase/PlgBase.h"
#include "plugs/gnss-plugs/NtripCltAuth.h"
#include "utils/MemBlock.h"
#include "utils/Monitor.h"
#include "utils/Queues.h"
#include "utils/SubscribeCenter.h"
#include "utils/SyncMap.h"
#include "utils/Timer.h"

namespace gnssv2 {

inline constexpr const char* kGnssCasterType = "gnss.caster";

// A seam for the tests: a test program that defines it is called on the
// accepting thread as soon as a client's reply is written.
[[gnu::weak]] void CasterClientReplied(const std::string& mp);

class PlgGnssCaster;
using MsgList = utils::SyncCycleList<std::vector<std::string>>;

// One mount point that has ever been uploaded to, fed or subscribed to.
class PlgGnssCasterNtripSvr : public utils::Object, public std::enable_shared_from_this<PlgGnssCasterNtripSvr> {
 public:
  std::string mp;
  std::weak_ptr<PlgGnssCaster> owner;
  std::shared_ptr<utils::MonitorSpeedSizeRec> recv_monitor = utils::NewMonitorSpeedSizeRec();
  std::shared_ptr<utils::Dispatch> disp;
  std::atomic<int8_t> onlineflag{0}, traceflag{0};

  bool HasText() const override { return true; }
  std::string ToString() const override { return mp; }

  // upload data (conn null: fed by a plug-in)
  void OnRecvBuf(utils::ByteSpan b);
  void SetTraceFlag(int8_t v);
  void ConfigTraceMsglstMaxSize(int32_t n);
  void logMsg(const std::string& text);
  std::shared_ptr<MsgList> Msglst() const;

  // guarded state
  std::string RemoteAddr() const;
  utils::Time StartT() const;
  utils::Time LastRecvT() const;
  std::string LastDis() const;
  gnss::NtripSimpleCasterConnPtr Conn() const;

 private:
  friend class PlgGnssCaster;
  mutable std::mutex mu_;
  std::string remoteAddr_, lastDis_;
  utils::Time start_t_, lastrecv_t_;
  gnss::NtripSimpleCasterConnPtr conn_;
  std::shared_ptr<MsgList> msglst_;
};
using NtripSvrPtr = std::shared_ptr<PlgGnssCasterNtripSvr>;

// One connected client (its queue and sending flag: mnet::QueuedClient).
class PlgGnssCasterNtripClt : public utils::Object, public mnet::QueuedClient {
 public:
  std::atomic<int32_t> sendbytes{0};
  std::string user, requestmp, logindata, sessionid, remoteAddr;
  utils::Time login_t;
  std::weak_ptr<PlgGnssCaster> owner;
  gnss::NtripSimpleCasterConnPtr conn;
  // its reply is written: what its mount point queued meanwhile may follow
  std::atomic<bool> replied{false};

  // the mount point's listener: queues the bytes (or "PING" while blocked);
  // true when something was queued
  bool onNtripSvrBuf(const utils::Bytes& b);
  mnet::TcpConnPtr SendConn() const override { return conn ? conn->conn : nullptr; }
  void OnSendError(const utils::Error& e) override;
  void OnBlockWritten(std::span<const uint8_t> b) override;

  void SetBlock(const utils::Time& t);
  utils::Time BlockT() const;
  void NoteRecv(const std::string& cleaned);
  std::pair<utils::Time, std::string> LastRecv() const;
  utils::Time LastSendT() const;

 private:
  mutable std::mutex mu_;
  std::string lastrecvdata_;
  utils::Time lastrecv_t_, lastsend_t_, block_t_;
};
using NtripCltPtr = std::shared_ptr<PlgGnssCasterNtripClt>;

class PlgGnssCaster : public plgbase::PlgBase,
                      public wrapper::IReloadConf,
                      public plgbase::IDispatchData,
                      public utils::ISubscribe,
                      public utils::IUnSubscribe,
                      public prjhttpserv::IHttpStatus,
                      public prjhttpserv::IHttpStatusChangesState,
                      public plgbase::IListenAddr {
 public:
  PlgGnssCaster();
  ~PlgGnssCaster() override;

  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  utils::Error Close() override;
  utils::Error DispatchData(const std::string& topic, const utils::Any& sender, const utils::Any& data,
                            const utils::Any& tag) override;
  void SubscribeChannel(const std::string& topic, const utils::Any& subId, utils::SubscribeCallback cb) override;
  bool UnsubscribeChannel(const std::string& topic, const utils::Any& subId) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  // trace changes (4) and client blocks (5) need the control API's credential
  bool StatusChangesState(int type) const override { return type == 4 || type == 5; }

  // the bound listen address ("" while not listening)
  std::string ListenAddr() const override;
  MsgList& Messages() { return *msglst_; }
  NtripSvrPtr FindNtripSvr(const std::string& mp) const;
  NtripCltPtr FindNtripClt(const std::string& sessionid) const;

  std::atomic<int32_t> ntripclt_cnt{0}, ntripclt_dis_cnt{0}, ntripsvr_cnt{0}, ntripsvr_dis_cnt{0};
  std::atomic<int32_t> caster_sendingWorker_n{0};
  std::shared_ptr<utils::MonitorSpeedSizeRec> ntripsvr_recv_monitor = utils::NewMonitorSpeedSizeRec();
  std::shared_ptr<utils::MonitorSpeedSizeRec> ntripclt_send_monitor = utils::NewMonitorSpeedSizeRec();
  int64_t caster_max_sending_size = 102400;
  // at most this count less one sending tasks at once
  std::atomic<int64_t> caster_sendingWorker_WorkMax{2048};

 private:
  friend class PlgGnssCasterNtripSvr;
  friend class PlgGnssCasterNtripClt;

  NtripSvrPtr checkGetNtripSvr(const std::string& mp);
  int64_t queueLimit() const;
  void LogInfoMessage(const std::string& text);
  void LogWarnMessage(const std::string& text);
  void warnOpenSettings();
  void reloadUserList();
  // a user list is configured
  bool clientAuthOn() const;

  // a head neither "GET" nor "SOURCE", closed after it
  void OnOtherRequest(const gnss::NtripSimpleCasterConnPtr& c);
  void OnNtripSvrAccept(const gnss::NtripSimpleCasterConnPtr& c);
  void OnNtripSvrRecvBuf(const gnss::NtripSimpleCasterConnPtr& c, utils::ByteSpan b);
  void OnNtripSvrClose(const gnss::NtripSimpleCasterConnPtr& c);
  void OnNtripCltAccept(const gnss::NtripSimpleCasterConnPtr& c);
  void OnNtripCltRecvBuf(const gnss::NtripSimpleCasterConnPtr& c, utils::ByteSpan b);
  void OnNtripCltClose(const gnss::NtripSimpleCasterConnPtr& c);
  void innerSendingWork();
  void doNtripSvrPing();

  // pages
  void statusMpJSON(prjhttpserv::PlgHttpRec& rec);
  void statusSvrList(prjhttpserv::PlgHttpRec& rec);
  void statusCltList(prjhttpserv::PlgHttpRec& rec);
  void statusTrace(prjhttpserv::PlgHttpRec& rec);
  void statusBlock(prjhttpserv::PlgHttpRec& rec);
  void statusUsers(prjhttpserv::PlgHttpRec& rec);
  void statusState(prjhttpserv::PlgHttpRec& rec);

  std::mutex confMu_;
  bool configured_ = false;
  std::atomic<int> closed_{0};
  std::string patrolKey_, recvMonName_, sendMonName_;

  std::unique_ptr<gnss::NtripSimpleCaster> caster_;
  std::shared_ptr<utils::MemBlockPool> memPool_ = utils::NewMemBlockPool(1024);
  mnet::QueueSender sender_;
  std::unique_ptr<MsgList> msglst_ = utils::NewSyncCycleList<>();
  utils::DispatchList casterDispatch_;
  utils::GSyncMapGroup<std::string, NtripSvrPtr> lstNtripSvr_;
  utils::GSyncMapGroup<std::string, NtripCltPtr> lstNtripClt_;

  std::atomic<int8_t> ntripsvr_default_traceflag_{1};
  gnssplugs::NtripCltAuth ntripclt_auth_v0_;
  mutable std::mutex authMu_;
  std::string ntripclt_auth_v0_raw_, ntripsvr_auth_v0_;
  int openWarned_ = -1;  // the open-settings state last warned about
  // refused uploads (a wrong password): the count since the last line, when one is due (every 10 s)
  struct RatedNote {
    std::mutex mu;
    std::chrono::steady_clock::time_point last{};
    int64_t since = 0;
    int64_t Note() {
      std::lock_guard lk(mu);
      ++since;
      const auto now = std::chrono::steady_clock::now();
      if (last != std::chrono::steady_clock::time_point{} && now - last < std::chrono::seconds(10)) return 0;
      last = now;
      return std::exchange(since, 0);
    }
  } badUploads_;
  std::atomic<double> ntripsvr_check_delay_secs_{0};
  std::atomic<int64_t> ntripsvr_ping_interval_ns_{0};
  std::shared_ptr<utils::Timer> timer_ntripsvr_ping_;
  // "idle-secs": an upload that sends no data, or a client that gets none,
  // for this long is closed (as the VRS caster's silent user); 0: never
  std::atomic<int64_t> idle_secs_{300};
  std::atomic<int64_t> idle_uploads_{0}, idle_clients_{0};

  CasterLoop sendingLoop_;
};

std::pair<utils::Any, utils::Error> CreatePlgGnssCasterFunc(const utils::AnyList& args);

}  // namespace gnssv2
