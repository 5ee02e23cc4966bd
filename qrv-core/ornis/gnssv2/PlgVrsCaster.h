#pragma once
// "vrs.caster": the NTRIP 1.0 caster of the VRS service. A user GETs a mount
// point of its table; the user is checked by a client-event plug-in, by one
// configured credential, or by the mount point's source ("proxy-auth"). Each
// accepted client sends GGA positions; they choose a session of the mount
// point's source, whose RTCM bytes are queued per client and written as they
// arrive (a pass every 100 ms catches what is left). Traced clients get
// their written bytes copied into a file.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "ornis/gnssv2/CasterLoop.h"
#include "gis/Nmea.h"
#include "gnss/NtripSimpleCaster.h"
#include "plg/plgbase/InnerPlug.h"
#include "plg/plgbase/PlgBase.h"
#include "plugs/gnss-plugs/VrsCasterMp.h"
#include "utils/MemBlock.h"
#include "utils/Monitor.h"
#include "utils/Queues.h"
#include "utils/SyncMap.h"

namespace gnssv2 {

inline constexpr const char* kVrsCasterType = "vrs.caster";
inline constexpr const char* kVrsTraceDefaultFmt = "trace/#yyyy#/#doy#/$ntripclt$-$mp$-$sessionid$-$mm$$dd$$timeid$.vrs";

class PlgVrsCaster;
using VrsMsgList = utils::SyncCycleList<std::vector<std::string>>;

// A user name or mount point as it may appear in a file name: characters
// outside [A-Za-z0-9._-] become "_" and no ".." remains.
std::string SafeTraceNamePart(std::string_view s);

// One accepted client connection (its send queue and sending flag: mnet::QueuedClient).
class PlgVrsCasterNtripClt : public utils::Object,
                             public mnet::QueuedClient,
                             public std::enable_shared_from_this<PlgVrsCasterNtripClt> {
 public:
  std::atomic<int32_t> recvbytes{0}, sendbytes{0}, writeTraceflag{0};
  // set by the trace switch page: holds the trace writing back (writeTraceflag guards the task)
  std::atomic<int32_t> traceHold{0};
  std::atomic<uint8_t> abnormal{0};
  // fixed once the record is shown to the loop and the pages
  std::string loginRawData, loginTraceID, useragent, xforwarded, sessionid, user, mp, remoteaddr;
  utils::Time login_t;
  uint8_t itrfflag = 0;
  std::weak_ptr<PlgVrsCaster> owner;
  // set at creation and kept for the record's life: the reading task reads it without a lock
  utils::Any mpPlg;
  std::unique_ptr<utils::MemBlockSyncList> traceBufferQueue;

  // the cleaned text of one read of the client
  void onNtripData(const std::string& cleaned);
  // the session's listener: args[0] bytes, optional args[1] an error
  void onMpSessionBuf(const utils::Any& sender, const utils::AnyList& args);
  void onClose();
  mnet::TcpConnPtr SendConn() const override;
  void OnSendError(const utils::Error& e) override;
  void OnBlockWritten(std::span<const uint8_t> b) override;
  void checkWriteTrace(bool forced);
  void writeTraceOnce();
  int OnlineFlag() const;
  double LastSentDelaySecs() const;
  bool SearchVal(const std::string& v) const;
  std::pair<int64_t, utils::Error> Write(utils::ByteSpan b);
  void RequestDis(const std::string& reason);
  // the login head given to the source
  std::string LoginRequestHead() const;

  gnss::NtripSimpleCasterConnPtr Conn() const;
  void SetConn(gnss::NtripSimpleCasterConnPtr c);
  utils::Any Session() const;
  // the latest good GGA (none before one)
  std::optional<gis::NMEA> LastNmea() const;
  std::string LastNmeaText() const;
  std::string AbnormalMsg() const;
  void SetAbnormal(const std::string& msg);
  std::string TraceFileName() const;
  std::string TraceWriteInfo() const;
  utils::Time FirstNmeaT() const;
  utils::Time LastRecvCltT() const;
  utils::Time LastRecvVrsT() const;
  utils::Time LastSendT() const;
  // the session's own keys (kind 0 or 11), when it offers them
  void ExtractSessionInfo(int kind, wrapper::SuperValue& obj) const;

 private:
  friend class PlgVrsCaster;
  void askSession(const gis::NMEA* posi);

  mutable std::mutex mu_;
  gnss::NtripSimpleCasterConnPtr conn_;
  utils::Any mpSession_;
  std::optional<gis::NMEA> lastNmea_;
  std::string lastNmeaText_, abnormalmsg_, writeTraceFileName_, writeTraceWriteInfo_;
  utils::Time first_nmea_t_, lastrecv_clt_t_, lastrecv_vrs_t_, lastsend_t_, writeTraceLastT_;
  // set by onClose: no session is joined after it
  bool closed_ = false;
  // used on the connection's reading task only
  gis::NmeaDecoder nmeaDecoder_;
};
using VrsCltPtr = std::shared_ptr<PlgVrsCasterNtripClt>;

class PlgVrsCaster : public plgbase::PlgBase,
                     public wrapper::IReloadConf,
                     public prjhttpserv::IHttpStatus,
                     public prjhttpserv::IHttpStatusChangesState,
                     public plgbase::IListenAddr {
 public:
  PlgVrsCaster();
  ~PlgVrsCaster() override;

  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  utils::Error Close() override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  // kick-and-block (2) and the trace switch (3) need the control API's credential
  bool StatusChangesState(int type) const override { return type == 2 || type == 3; }

  // the bound listen address ("" while not listening)
  std::string ListenAddr() const override;
  VrsMsgList& Messages() { return *msglst_; }
  VrsCltPtr FindNtripClt(const std::string& sessionid) const;
  int ClientRecordCount() const { return lstNtripClt_.Count(); }

  std::atomic<int32_t> ntripclt_cnt{0}, ntripclt_dis_cnt{0}, caster_sendingWorker_n{0};
  std::shared_ptr<utils::MonitorSpeedSizeRec> ntripclt_send_monitor = utils::NewMonitorSpeedSizeRec();
  int64_t caster_max_sending_size = 102400;
  std::atomic<int64_t> caster_sendingWorker_WorkMax{2048};
  // a client that sends nothing this long is closed (0: never)
  std::atomic<int64_t> ntripclt_idle_secs{300};

 private:
  friend class PlgVrsCasterNtripClt;
  using ConnPtr = gnss::NtripSimpleCasterConnPtr;

  void LogInfoMessage(const std::string& text);
  void LogWarnMessage(const std::string& text);
  void debugMsg(const std::string& text);
  bool debugOn() const { return debugmode_.load() == 1; }
  std::string Caption() const;
  std::string TraceFmt() const;
  // the event plug-in when one is configured and present (none otherwise)
  utils::Any eventPlugin() const;
  gnssplugs::VrsNtripCltEventIntf* eventIntf(utils::Any& hold) const;
  // a block end later than now, else zero
  utils::Time blockedUntil(const std::string& user) const;
  wrapper::SuperValue newEvent() const;
  void warnOpenSettings();
  // logs the mount points whose source went missing or came back
  void checkSources();

  void OnNtripCltAccept(const ConnPtr& c);
  void OnNtripCltRecvBuf(const ConnPtr& c, utils::ByteSpan b);
  void OnNtripCltClose(const ConnPtr& c);
  void onNtripCltEvtPlgShake(const ConnPtr& c, const utils::Any& plg);
  void refuse(const ConnPtr& c, const std::string& reason);
  // 503 and the close when the request's mount point has no source now:
  // the reason the connection was closed with, empty when it has one
  std::string refuseWithoutSource(const ConnPtr& c);
  void OnNtripCltShakeSucc(const ConnPtr& c, const wrapper::SuperValue& resp);
  // the record and its trace queue (traced) are complete before it is shown
  VrsCltPtr checkInitialNtripClt(const ConnPtr& c, bool traced);
  // the connection's record slot, written by the reading task, done callbacks and the release
  VrsCltPtr RecordOf(const ConnPtr& c) const;
  void SetTag(const ConnPtr& c, const VrsCltPtr& r);
  void onNtripCltEvtNmea(const VrsCltPtr& r, const gis::NMEA& nmea, const std::string& raw);
  void OnNtripCltEvtPlgDis(const VrsCltPtr& r, const ConnPtr& c);
  void innerSendingWork();

  void statusCltList(prjhttpserv::PlgHttpRec& rec);
  void statusKick(prjhttpserv::PlgHttpRec& rec);
  void statusTrace(prjhttpserv::PlgHttpRec& rec);
  void statusShortList(prjhttpserv::PlgHttpRec& rec);
  void statusState(prjhttpserv::PlgHttpRec& rec);

  std::mutex confMu_;
  bool configured_ = false;
  std::atomic<int> closed_{0};
  std::atomic<int8_t> debugmode_{0};
  std::string sendMonName_;
  // the listener opens this long after the first configuration
  std::atomic<int64_t> openAtNs_{0};

  gnssplugs::GnssCasterMp mplst_;
  std::unique_ptr<VrsMsgList> msglst_ = utils::NewSyncCycleList<>();
  utils::GSyncMapGroup<std::string, VrsCltPtr> lstNtripClt_;
  utils::GSyncMapGroup<std::string, utils::Time> lstBlock_;
  std::shared_ptr<plgbase::InnerPlug> ntripclt_evt_plg_ = plgbase::NewInnerPlug();
  mutable std::mutex cfgMu_;
  std::string caption_, ntripclt_auth_v0_, trace_fmt_ = kVrsTraceDefaultFmt, evtPlgId_;
  wrapper::SuperValue json_templ_ = wrapper::NewSVObject();
  int openWarned_ = -1;
  std::atomic<int> noIntfWarned_{0};
  // orders a late acceptance against the close of its connection
  std::mutex acceptMu_;
  // the missing sources last logged, by mount point
  std::mutex srcMu_;
  std::map<std::string, std::string> srcProblems_;
  // users whose mount point has a source that has sent them nothing since their position
  struct EpochWait {
    int users = 0;
    utils::Time since;  // the earliest of their first positions
  };
  std::map<std::string, EpochWait> waitingForEpoch() const;
  std::set<std::string> noEpochLogged_;  // under srcMu_
  std::mutex blockMu_;

  std::unique_ptr<gnss::NtripSimpleCaster> caster_;
  std::shared_ptr<utils::MemBlockPool> memPool_ = utils::NewMemBlockPool(1024);
  mnet::QueueSender sender_;
  CasterLoop sendingLoop_;
};

std::pair<utils::Any, utils::Error> CreatePlgVrsCasterFunc(const utils::AnyList& args);

}  // namespace gnssv2
