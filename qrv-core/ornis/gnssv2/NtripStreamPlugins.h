#pragma once
// Stream plug-ins that talk to a caster or a TCP source as a client:
// "gnss.ntripclt" pulls one mount point (keeping the caster supplied with a
// GGA), "gnss.ntripsvr" uploads its input to one mount point through the
// process-wide sending centre, "gnss.net.tcpclt"/"net.tcpclt" forwards a raw
// TCP stream and can send a NMEA sentence every 10 s with a fresh time.
// All three connect through the reconnecting client of the network library,
// which waits 1 s before it dials again after any drop (a refusing peer is
// not hammered).
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "gis/Nmea.h"
#include "gnss/GnssRtcmAnalyzer.h"
#include "mnet/ASyncTcpClient.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/MemBlock.h"
#include "utils/Monitor.h"
#include "utils/PatrolTask.h"
#include "utils/Queues.h"

namespace gnssv2 {

inline constexpr const char* kNtripCltType = "gnss.ntripclt";
inline constexpr const char* kNtripSvrType = "gnss.ntripsvr";
inline constexpr const char* kNetTcpCltType = "gnss.net.tcpclt";
inline constexpr const char* kNetTcpCltType2 = "net.tcpclt";
inline constexpr int64_t kNtripSvrSendListMax = 2097152;

// How a caster's first reply was judged.
struct FirstReply {
  int state = 1;       // 1 accepted, 255 refused
  std::string text;    // the reply text to record ("" keeps the earlier one)
  std::string err;     // refusal reason
  std::string data;    // bytes after the reply (accepted only)
};
// "ICY 200 OK" anywhere accepts: the reply line ends are cut off the data
bool AcceptIcy(const std::string& read, FirstReply& r);
FirstReply JudgeCltFirstReply(const std::string& read);
// upload: refused only on "401 Unauthorized" or "Bad Password"
FirstReply JudgeSvrFirstReply(const std::string& read);

class GnssNtripCltPlg : public plgbase::PlgBase,
                        public wrapper::IReloadConf,
                        public utils::IObjectNotify,
                        public prjhttpserv::IHttpStatus,
                        public prjhttpserv::IHttpStatusChangesState {
 public:
  GnssNtripCltPlg();
  ~GnssNtripCltPlg() override;
  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  utils::Error Close() override;
  std::pair<utils::Any, utils::Error> OnObjectNotify(const utils::Any& sender, int kind, const utils::Any& arg) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  bool StatusChangesState(int type) const override { return type == 2; }

  // latitude, longitude, height of the last GGA sent (0 before the first)
  void GetLastRequestBLH(double& b, double& l, double& h) const;
  void RequestDis(const std::string& reason);
  bool ConfigNmeaText(const std::string& text);
  bool ConfigRemoteAddr(const std::string& text);
  bool ConfigUser(const std::string& user, const std::string& pass);
  bool ConfigReqService(const std::string& text);

  utils::SyncCycleList<>& Messages() { return *msglst_; }
  std::string RequestHeadMasked() const;
  std::string FirstRecv() const;
  std::string LastDisReason() const;
  std::string LastSendNmea() const;
  std::string UserAgent() const;
  int AuthState() const { return authState_.load(); }
  int64_t ConnectCount() const { return connN_.load(); }
  // the caster's silence and the first-reply limits and the check period;
  // tests shorten them
  utils::Duration SilenceLimit = utils::kSecond * 30;
  utils::Duration AuthLimit = utils::kSecond * 30;
  utils::Duration PatrolInterval = utils::kSecond * 10;

 private:
  void onConnected();
  void onRecv(utils::Bytes b);
  void onRecvData(const uint8_t* p, size_t n);
  void patrol();
  void checkSendNmea();
  void onNmeaInput(const utils::Any& data);
  template <class P>
  friend void AddPatrol(const std::string&, utils::Duration, std::weak_ptr<P>);
  void onSentence(const std::string& s);
  void LogInfoMessage(const std::string& text);
  void LogWarnMessage(const std::string& text);
  void analyse(const uint8_t* p, size_t n);
  bool onAnaPrint(uint16_t msgId, uint32_t towMs, int kind, const std::string& text);
  bool setTrimmed(std::string& field, const std::string& text);

  mutable std::mutex mu_;
  bool configured_ = false;
  std::atomic<int> closed_{0};
  mnet::ASyncTcpClientEx tcp_;
  // touched only by the receive task (and the status page under anaMu_)
  std::mutex anaMu_;
  std::unique_ptr<gnss::GnssRtcmAnalyzer> ana_;
  utils::Time last_rtcm_t_;
  std::string vrs_ana_1005_;
  std::atomic<int> vrsAnaFlag_{0}, printDetail_{0};
  std::unique_ptr<utils::SyncCycleList<>> msglst_ = utils::NewSyncCycleList<>();
  std::shared_ptr<utils::MonitorSpeedSizeRec> monitor_recv_ = utils::NewMonitorSpeedSizeRec();
  std::shared_ptr<plgbase::InnerEx> nmeaInputEx_;
  std::unique_ptr<gis::NmeaDecoder> nmeaDec_;
  std::string monName_, patrolKey_;

  std::atomic<int> authState_{0};
  std::atomic<int64_t> connN_{0};
  std::atomic<int64_t> lastRecvNs_{0}, connectNs_{0};
  std::atomic<int> filterFirst_{0};
  std::atomic<int64_t> checkRecvTimeOutNs_{0};
  // guarded by mu_
  std::string nmeaText_, remoteAddr_, user_, pass_, reqService_, userAgent_;
  std::optional<gis::NMEA> nmeaPs_;
  std::string head_, firstRecv_, disReason_, connectMsg_;
  std::string lastInputNmeaText_, lastInputGGA_, lastSendNmea_;
  std::string saveFile_, saveFileParsed_, saveLastFile_;
  bool saveParsed_ = false;
  double requestB_ = 0, requestL_ = 0, requestH_ = 0;
};

// The process-wide sending centre of the upload plug-ins.
class GnssNtripSvrPlg;
class GnssNtripSvrCenter {
 public:
  static GnssNtripSvrCenter& Default();
  void CheckStart();
  void Register(const std::shared_ptr<GnssNtripSvrPlg>& p);
  void Unregister(const GnssNtripSvrPlg* p);
  std::shared_ptr<utils::MemBlockPool> Pool() const { return memPool_; }
  int32_t Running() const { return sendingWorker_n.load(); }
  std::atomic<int32_t> sendingWorker_n{0};
  std::atomic<int32_t> sendingWorker_WorkMax{1024};

 private:
  void loopOnce();
  std::atomic<int32_t> startedflag_{0};
  std::shared_ptr<utils::MemBlockPool> memPool_ = utils::NewMemBlockPool(1024);
  std::mutex mu_;
  std::vector<std::weak_ptr<GnssNtripSvrPlg>> registry_;
};

class GnssNtripSvrPlg : public plgbase::PlgBase,
                        public wrapper::IReloadConf,
                        public utils::IObjectNotify,
                        public plgbase::IDispatchData,
                        public prjhttpserv::IHttpStatus,
                        public prjhttpserv::IHttpStatusChangesState {
 public:
  GnssNtripSvrPlg();
  ~GnssNtripSvrPlg() override;
  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  utils::Error Close() override;
  std::pair<utils::Any, utils::Error> OnObjectNotify(const utils::Any& sender, int kind, const utils::Any& arg) override;
  utils::Error DispatchData(const std::string& topic, const utils::Any& sender, const utils::Any& data,
                            const utils::Any& tag) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  bool StatusChangesState(int type) const override { return type == 2; }

  bool Connected() const;
  void RequestDisconnect(const std::string& reason);
  utils::SyncCycleList<>& Messages() { return *msglst_; }
  std::string FirstRecv() const;
  std::string DisReason() const;
  std::string Header() const;
  int AuthState() const { return authState_.load(); }
  int64_t ConnectCount() const { return connN_.load(); }
  int64_t Queued() const;
  std::string MountPoint() const;
  std::string Addr() const;
  int64_t CheckRecvTimeOutSecs() const { return checkRecvTimeOutNs_.load() / 1000000000LL; }
  utils::Duration PatrolInterval = utils::kSecond * 5;

 private:
  friend class GnssNtripSvrCenter;
  void onConnected();
  void onRecv(utils::Bytes b);
  void sendingOnce();
  void patrol();
  template <class P>
  friend void AddPatrol(const std::string&, utils::Duration, std::weak_ptr<P>);

  mutable std::mutex mu_;
  bool configured_ = false;
  std::atomic<int> closed_{0};
  std::atomic<int32_t> sendingflag{0};
  mnet::ASyncTcpClientEx tcp_;
  std::unique_ptr<utils::SyncCycleList<>> msglst_ = utils::NewSyncCycleList<>();
  std::shared_ptr<utils::MonitorSpeedSizeRec> monitor_recv_ = utils::NewMonitorSpeedSizeRec();
  std::shared_ptr<utils::MonitorSpeedSizeRec> monitor_send_ = utils::NewMonitorSpeedSizeRec();
  std::unique_ptr<utils::MemBlockSyncList> sendBlockLst_;
  std::shared_ptr<plgbase::InnerEx> inputEx_;
  std::string recvMon_, sendMon_, patrolKey_;
  std::atomic<int> authState_{0};
  std::atomic<int64_t> connN_{0};
  std::atomic<int64_t> lastRecvNs_{0}, lastInputNs_{0}, lastSendNs_{0}, checkDelayNs_{0};
  std::atomic<int64_t> checkRecvTimeOutNs_{0};
  // guarded by mu_
  std::string mountpoint_, addr_, pass_, postHeader_, firstrecv_, connErr_, lastwarning_, disReason_;
  utils::Time disT_;
};

class PlgNetTcpClt : public plgbase::PlgBase,
                     public wrapper::IReloadConf,
                     public utils::IObjectNotify,
                     public prjhttpserv::IHttpStatus {
 public:
  PlgNetTcpClt();
  ~PlgNetTcpClt() override;
  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  utils::Error Close() override;
  std::pair<utils::Any, utils::Error> OnObjectNotify(const utils::Any& sender, int kind, const utils::Any& arg) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  int64_t ConnectCount() const { return conn_n.load(); }
  bool Connected() const { return tcp_.Connected(); }
  std::string RemoteAddr() const { return tcp_.GetRemoteAddress(); }
  // the NMEA period; tests shorten it before the first configuration
  utils::Duration NmeaInterval = utils::kSecond * 10;
  // the text the NMEA task writes now ("" for none)
  std::string NmeaToSend();

 private:
  void nmeaTask();

  std::mutex mu_;
  bool configured_ = false;
  std::atomic<int> releaseflag{0};
  std::atomic<int32_t> nmea_task_flag{0};
  std::atomic<int64_t> conn_n{0};
  mnet::ASyncTcpClientEx tcp_;
  std::shared_ptr<utils::MonitorSpeedSizeRec> monitor_recv_ = utils::NewMonitorSpeedSizeRec();
  std::string monName_, nmea_, last_dis_;
  uint32_t nmeaTimer_ = 0;
};

// a copy of a field read under its plug-in's lock
template <class T>
T CopyLocked(std::mutex& m, const T& v) {
  std::lock_guard lk(m);
  return v;
}

// (re)registers p's periodic check under key; held weakly
template <class P>
void AddPatrol(const std::string& key, utils::Duration minInterval, std::weak_ptr<P> weak) {
  utils::DefaultPatrolTask().CheckStart();
  utils::DefaultPatrolTask().AddTask(utils::Any(key), minInterval, [weak](const utils::Any&, const utils::AnyList&) {
    if (auto self = weak.lock()) self->patrol();
  });
}

// unsubscribes and releases an input endpoint taken under its owner's lock
void ReleaseInputEx(std::mutex& m, const std::shared_ptr<plgbase::InnerEx>& ex);

// the index page of a plug-in's status types: one link per line
void ResponseLinkIndex(prjhttpserv::PlgHttpRec& rec, std::initializer_list<std::pair<const char*, const char*>> links);

// notification 1 closes the plug-in, 2 configures it with a JSON value
template <class P>
std::pair<utils::Any, utils::Error> NotifyCloseOrReload(P& p, int kind, const utils::Any& arg) {
  if (kind == 1) return {utils::Any(), p.Close()};
  if (kind != 2) return {utils::Any(), utils::Error()};
  wrapper::SuperValue conf;
  if (auto e = plgbase::ConfFromNotify(arg, conf)) return {utils::Any(), e};
  return {utils::Any(), p.ReloadConf(conf)};
}

std::pair<utils::Any, utils::Error> CreateGnssNtripCltPlgFunc(const utils::AnyList& args);
std::pair<utils::Any, utils::Error> CreateGnssNtripSvrPlgFunc(const utils::AnyList& args);
std::pair<utils::Any, utils::Error> CreateTcpClientPlugFunc(const utils::AnyList& args);

}  // namespace gnssv2
