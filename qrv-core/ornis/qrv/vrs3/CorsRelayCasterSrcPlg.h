#pragma once
// "qrv.corsrelay.caster.src.v3": a mount-point source of the VRS caster whose
// corrections come from the broker of outside CORS accounts. Users share a
// session per grid cell and frame (or per exact position and frame); a
// session's first listener sends the broker a start command, repeated as a
// keep-alive, and its last listener a stop command. The broker's packets are
// decoded per session and every epoch goes to the listeners again as MSM4
// with the session's station id, a 1005 moved into the mount point's frame
// with the nearest site's offsets, and a 1033. Sessions without listeners
// and traffic for "session-idle-secs" are dropped; a later user makes a new one.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/GnssStation.h"
#include "gnss/MsmConv.h"
#include "gnss/RtcmRawObs.h"
#include "gnss/VrsDataChecker.h"
#include "ornis/qrv/vrs3/QrvVrsSitePojo.h"
#include "ornis/qrv/vrs3/VrsClock.h"
#include "plg/plgbase/InnerPlug.h"
#include "plg/plgbase/PlgBase.h"
#include "plugs/gnss-plugs/VrsCasterMp.h"
#include "utils/DataPackage.h"
#include "utils/Queues.h"
#include "utils/SubscribeCenter.h"

namespace qrvcomm {

inline constexpr const char* kCorsRelayCasterSrcType = "qrv.corsrelay.caster.src.v3";
inline constexpr int64_t kCorsRelayDefaultIdleSecs = 600;
inline constexpr utils::Duration kCorsRelayKeepAlive = utils::kSecond * 20;

class CorsRelayCasterSrcPlg;

// "<frame name>-<lng>,<lat>,<h>": the frame comes first, so users of two
// frames never share a broker session
std::string CorsRelaySessionKey(int itrf, double lng, double lat, double h);
// a user id as the broker's ";" and "~" separated command fields can carry
// it: "%", ";" and "~" written as "%25", "%3B" and "%7E"
std::string EscapeCmdField(const std::string& s);

// the frame conversion of the 1005: (source frame flag, x, y, z) -> x, y, z
using Offset1005Func = std::function<Xyz3(int srcFlag, double x, double y, double z)>;

class CorsrelayCasterSrcSession : public utils::Object,
                                  public gnssplugs::VrsMpSessionIntf,
                                  public gnssplugs::VrsMpSessionIntfEx0,
                                  public std::enable_shared_from_this<CorsrelayCasterSrcSession> {
 public:
  CorsrelayCasterSrcSession(std::weak_ptr<CorsRelayCasterSrcPlg> owner, std::string key, uint16_t staId);
  ~CorsrelayCasterSrcSession() override;

  void AddListener(const utils::Any& key, gnssplugs::VrsSessionListener cb) override;
  void RemoveListener(const utils::Any& key) override;
  bool InBoundary(const gis::NMEA& posi) override;
  void OnNmea(const utils::Any&, const std::string&, const gis::NMEA&) override {}
  void ExtractInfo(int kind, wrapper::SuperValue& obj, const gis::NMEA* posi) override;
  bool SearchVal(const std::string& v) override { return !v.empty() && id.find(v) != std::string::npos; }
  bool HasText() const override { return true; }
  std::string ToString() const override { return "CorsrelayCasterSrcSession-" + id; }

  // metres from the session's position
  double CalcuDis(double lng, double lat) const;
  // seconds since the GPS time of the latest epoch; 99 before the first
  double RtcmDelaySecs() const;

  // one decoded broker packet for this session
  void OnPacket(const utils::DataPacakageDecode& pack, const utils::Time& now);
  // position and request of the latest user (GetMpSession)
  void SetRequest(double lng, double lat, double h, uint8_t itrf, const std::string& nmea, const std::string* userid,
                  const utils::Time& now);
  void SetStaId(uint16_t v);

  // the broker commands of this session as they are sent
  std::string StartCommand() const;
  std::string StopCommand() const;
  // sends the start command again while started (the keep-alive check)
  void KeepAlive();
  // true when it has no listener and saw neither a user nor a packet since limit
  bool IdleBefore(const utils::Time& limit) const;
  // marks it dropped when idle since limit; never waits for a listener change
  bool TryMarkDropped(const utils::Time& limit);
  // ends a started session at the plug-in's release: stop command, no check
  void StopForRelease();

  int32_t OnlineCnt() const { return onlinecnt.load(); }
  int Listeners() const { return disp->Count(); }
  bool Started() const;
  uint16_t StaId() const;
  uint8_t Itrf() const;
  int DataItrf() const;
  std::string UserId() const;
  std::string NmeaText() const;
  std::string LastWarning() const;
  std::string BusyStep() const;
  utils::Time LastRecvT() const;
  // outside station position and the position last sent in the 1005 (ECEF)
  Xyz3 Base0() const;
  Xyz3 BaseSent() const;
  SitePtr Site() const;
  // a status row of the session list
  void FillRow(wrapper::SuperValue& row, const utils::Time& now) const;

  std::atomic<int32_t> onlinecnt{0};
  const std::weak_ptr<CorsRelayCasterSrcPlg> owner;
  const std::string id;
  std::atomic<bool> dropped{false};  // taken out of the plug-in's map

 private:
  void startSession();
  void stopSession();
  void sendCommand(const std::string& text);
  void checkOffset1005Func();
  bool onRtcmFrame(uint16_t msgId, utils::ByteSpan frame);
  void onEpoch(gnss::GnssSVEpoch& e);
  std::string nowText() const;

  // listener changes, start and stop
  mutable std::mutex lk_;
  bool started_ = false;
  int64_t lastStartNs_ = 0;  // steady clock of the latest start command
  const std::shared_ptr<utils::Dispatch> disp;

  // the decoding of broker packets, one at a time
  mutable std::mutex decMu_;
  std::unique_ptr<gnss::GnssSVEpochRtcmDecoder> epochDecoder;
  std::unique_ptr<gnss::RtcmRawObsEpoch> tempRtcmEpoch;
  std::unique_ptr<gnss::RtcmObsVars> obsVars_;
  utils::BytesBuilder epochBuf;
  gnss::GnssStation sta1005;
  mutable gnss::VrsDataChecker chk;

  // plain values shown on pages, under mu_
  mutable std::mutex mu_;
  std::string userid, nmeatext;
  double lng = 0, lat = 0, h = 0;
  uint8_t itrf = 0;
  int dataitrf = 0;
  std::string backend_sessionid, backend_grid_id, backend_grid_connstr, backend_grid_flags, backend_region;
  std::unique_ptr<gnss::EncodeVars> enVars;
  uint16_t staId = 0;
  double baseX0 = 0, baseY0 = 0, baseZ0 = 0, baseB0 = 0, baseL0 = 0, baseH0 = 0;
  double baseX = 0, baseY = 0, baseZ = 0;
  std::string rtcmInfo, rtcmsignal;
  utils::Time lastrecv_t, lastRtcmT, lastUse_, lastLeft_;
  std::string busystep, lastwarning;
  SitePtr sitePojo;
  Offset1005Func offset1005Func;
};

using CorsRelaySessionPtr = std::shared_ptr<CorsrelayCasterSrcSession>;

class CorsRelayCasterSrcPlg : public plgbase::PlgBase,
                              public wrapper::IReloadConf,
                              public utils::IObjectNotify,
                              public prjhttpserv::IHttpStatus,
                              public gnssplugs::VrsMpIntf {
 public:
  using Clock = std::function<utils::Time()>;

  CorsRelayCasterSrcPlg();
  ~CorsRelayCasterSrcPlg() override;

  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  std::pair<utils::Any, utils::Error> OnObjectNotify(const utils::Any& sender, int kind,
                                                     const utils::Any& arg) override;
  utils::Error Close() override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  // none without a position, or for a GGA that could break a broker command
  utils::Any GetMpSession(const std::string& sessionid, const std::string& loginHead, const gis::NMEA* posi,
                          uint8_t itrfflag) override;

  // the response exchange's handler; bytes only
  bool onBackendDataRecv(const utils::Any& sender, const std::string& topic, const utils::Any& subId,
                         const utils::Any& data, const utils::Any& tag, bool& stop);
  void HandleBackendPacket(utils::ByteSpan packet);

  // drops sessions idle longer than the configured time; how many went
  int DropIdleSessions();

  // for the sessions
  void SendCommand(const utils::Any& session, const std::string& text);
  std::string RespChannel() const;
  std::unique_ptr<gnss::EncodeVars> CloneEnVars() const;
  SitePtr FindNearestSite(double lat, double lng, double h);
  uint8_t EncodeType() const { return encodetype_.load(); }
  gnss::Gnss1033Rec Msg1033(uint16_t staId) const;
  double GridLengthM() const;
  double GridMaxDisM() const;
  utils::Duration KeepAliveInterval() const { return utils::Duration(keepAliveNs_.load()); }
  // the keep-alive period of sessions started from now on (20 s)
  void SetKeepAliveInterval(utils::Duration d) { keepAliveNs_.store(d.ns); }
  utils::Time Now() const;
  void SetClock(Clock c);
  void LogWarnMessage(const std::string& text);
  void LogInfoMessage(const std::string& text);
  // a dropped session that got a listener again goes back into the map
  void Revive(const CorsRelaySessionPtr& s);

  CorsRelaySessionPtr FindSession(const std::string& key) const;
  size_t SessionCount() const;
  std::vector<CorsRelaySessionPtr> Sessions() const;
  std::string LastWarn() const;
  int64_t DroppedPackets() const { return dropPackets_.load(); }
  int64_t SessionIdleSecs() const { return idleSecs_.load(); }
  bool Bd3Enabled() const;
  utils::SyncCycleList<std::vector<std::string>>& Messages() { return *msglst_; }

 private:
  CorsRelaySessionPtr checkGetSession(const std::string& key, bool grid, double lng, double lat);
  double cellHeight(const std::string& cellId, double userH);
  void statusSessions(prjhttpserv::PlgHttpRec& rec);
  void setLastWarn(const std::string& text);
  std::string sweepId() const;

  std::unique_ptr<utils::SyncCycleList<std::vector<std::string>>> msglst_;
  mutable std::mutex confMu_;
  bool configured_ = false;
  std::string resp_channel_;
  std::shared_ptr<plgbase::InnerEx> cmdEx_, vrsRecvEx_;
  std::shared_ptr<plgbase::InnerPlug> sitePlg_;
  std::shared_ptr<plgbase::InnerSyncMap> htMap_;
  std::unique_ptr<gnss::EncodeVars> enVars_;
  std::string msg1033_AntennaDescriptor_ = "ADVNULLANTENNA", msg1033_ReceiverTypeDescriptor_,
              msg1033_ReceiverSerialNumber_, msg1033_ReceiverFirmwareVersion_ = "WVrs";
  double grid_length_m_ = 0, grid_max_dis_m_ = 0;
  std::atomic<uint8_t> encodetype_{0};
  std::atomic<int64_t> idleSecs_{kCorsRelayDefaultIdleSecs};
  std::atomic<int64_t> keepAliveNs_{kCorsRelayKeepAlive.ns};
  std::atomic<int64_t> dropPackets_{0}, refusedCnt_{0};

  mutable std::mutex mapMu_;
  std::map<std::string, CorsRelaySessionPtr> lstSession_;

  mutable std::mutex warnMu_;
  std::string lastWarn_;
  utils::Time lastNoPosiWarnT_;

  VrsClock clock_;
};

std::pair<utils::Any, utils::Error> CreateCorsRelayCasterSrcPlgFunc(const utils::AnyList& args);

}  // namespace qrvcomm
