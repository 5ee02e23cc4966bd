#pragma once
// "qrv.vrs.mp.src.v3": the VRS caster's mount-point source fed by the
// engine. A user gets the session of its grid cell (or of its exact
// position) and of its mount point's frame; the session draws its data from
// a data-request session of that position and re-encodes every epoch as
// MSM4, a 1005 shifted into the session's frame by the nearest reference
// site's offsets and, at most every 5 s, a 1033. Sessions without listeners
// for "session-idle-secs" are dropped and leave their data-request session.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "gnss/GnssStation.h"
#include "gnss/MsmConv.h"
#include "gnss/RtcmRawObs.h"
#include "ornis/qrv/vrs3/QrvVrsDataRequest.h"
#include "ornis/qrv/vrs3/QrvVrsSitePojo.h"
#include "plg/plgbase/InnerPlug.h"
#include "plg/plgbase/PlgBase.h"
#include "plugs/gnss-plugs/VrsCasterMp.h"
#include "utils/Queues.h"
#include "utils/SubscribeCenter.h"
#include "utils/SyncMap.h"

namespace qrvcomm {

inline constexpr const char* kQrvVrsMpSrcType = "qrv.vrs.mp.src.v3";
inline constexpr int64_t kMpSrcDefaultIdleSecs = 600;

// "UNKOWN", "CGCS2000", "WGS84", "ITRF2008", "ITRF2014"; null above 4
const char* VrsFrameText(uint8_t flag);
// "itrf2008" 3, "wgs84" 2, "itrf2014" 4 (any case); anything else 1
uint8_t VrsFrameFlagOf(const std::string& name);

struct VrsGridCell {
  std::string id;  // "%.4f,%.4f" of the cell point
  double lng = 0, lat = 0;
};
// the cell of a position with the cell size in km (0 or less: 1 km, with a warning)
VrsGridCell CalcuGridIdAndPosi(double lng, double lat, double km);

class QrvVrsMpSrcPlg;

class QrvVrsMpSrcSession : public utils::Object,
                           public gnssplugs::VrsMpSessionIntf,
                           public gnssplugs::VrsMpSessionIntfEx0,
                           public std::enable_shared_from_this<QrvVrsMpSrcSession> {
 public:
  using ShiftFunc = std::function<Xyz3(int srcFlag, double x, double y, double z)>;

  QrvVrsMpSrcSession(std::weak_ptr<QrvVrsMpSrcPlg> owner, std::string key, std::shared_ptr<utils::Dispatch> disp);
  bool HasText() const override { return true; }
  std::string ToString() const override { return "QrvVrsMpSrcSession-" + requestId; }

  void AddListener(const utils::Any& key, gnssplugs::VrsSessionListener cb) override;
  void RemoveListener(const utils::Any& key) override;
  bool InBoundary(const gis::NMEA& posi) override;
  void OnNmea(const utils::Any& key, const std::string& loginHead, const gis::NMEA& posi) override;
  void ExtractInfo(int kind, wrapper::SuperValue& obj, const gis::NMEA* posi) override;
  bool SearchVal(const std::string& v) override;

  virtual void FillJsonStatus(wrapper::SuperValue& v) const;
  double RtcmDelaySecs() const;
  // id and ECEF of the nearest site; empty and zeros without one
  std::pair<std::string, Xyz3> GetNearestBaseSite() const;
  // metres from the session position to a longitude and latitude
  double CalcuDis(double lng, double lat) const;
  VrsDataRequestSessionPtr GetVrsReqSession() const;
  int ListenerCount() const { return disp_->Count(); }

  // what tests and pages read
  uint8_t Itrf() const;
  uint16_t StaId() const;
  Xyz3 SentBase() const;  // base position of the last 1005, after the shift
  std::string WarnMsg() const;
  utils::Time LastUseT() const;
  double B() const;
  double L() const;
  double H() const;

  // the listener of the data-request session
  void onRecvSrcData(const utils::Any& sender, const utils::AnyList& args);

  const std::string requestId;

 protected:
  friend class QrvVrsMpSrcPlg;
  void encodeEpoch(gnss::GnssSVEpoch& e);
  void setWarn(const std::string& text);
  void touchUse();
  // appends this epoch's 1005 when the base position is known
  virtual void checkEncode1005(QrvVrsMpSrcPlg& o, utils::Bytes& out);
  // the phase state carried from epoch to epoch; none here
  virtual gnss::RtcmObsVars* carryOverVars(const gnss::EncodeVars&) { return nullptr; }
  // "basesite" of ExtractInfo: the site, station id, received and sent base, distance to posi
  std::string baseSiteText(const gis::NMEA* posi) const;
  // the received record as a 1005 of the session's station at p, all indicator bits set
  static void append1005(gnss::GnssStation st, uint16_t staId, const Xyz3& p, utils::Bytes& out);
  // the base as last received, with the session's station id and position
  struct Received1005 {
    bool known = false;  // a station record with a position came
    gnss::GnssStation st;
    uint16_t staId = 0;
    double x = 0, y = 0, z = 0, lat = 0, lng = 0;
  };
  Received1005 received1005() const;
  // appends the 1005 at p and keeps p as the base last sent
  void sent1005(const Received1005& r, const Xyz3& p, utils::Bytes& out);

  std::weak_ptr<QrvVrsMpSrcPlg> owner_;
  const std::shared_ptr<utils::Dispatch> disp_;

  // worker state (the feeding data-request session's worker)
  std::unique_ptr<gnss::RtcmRawObsEpoch> tempRtcmEpoch_;

  mutable std::mutex mu_;
  uint8_t itrf_ = 0;
  double b_ = 0, l_ = 0, h_ = 0;
  VrsDataRequestSessionPtr vrsReqSession_;
  std::string lastAlgInfo_, recvChannel_, warnmsg_;
  std::shared_ptr<const gnss::EncodeVars> enVars_;
  uint16_t staId_ = 0;
  gnss::GnssStation sta1005_;
  double baseX0_ = 0, baseY0_ = 0, baseZ0_ = 0, baseB0_ = 0, baseL0_ = 0, baseH0_ = 0;
  double baseX_ = 0, baseY_ = 0, baseZ_ = 0;
  utils::Time last1033_t_, last_rtcm_t_, lastUseT_;
  SitePtr sitePojo_;
  utils::Time sitePojoUptimePosi_;
  ShiftFunc offset1005Func_;
};
using VrsMpSrcSessionPtr = std::shared_ptr<QrvVrsMpSrcSession>;

class QrvVrsMpSrcPlg : public plgbase::PlgBase,
                       public wrapper::IReloadConf,
                       public utils::IObjectNotify,
                       public prjhttpserv::IHttpStatus,
                       public gnssplugs::VrsMpIntf {
 public:
  using Clock = std::function<utils::Time()>;
  using MsgList = utils::SyncCycleList<std::vector<std::string>>;

  QrvVrsMpSrcPlg();

  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  std::pair<utils::Any, utils::Error> OnObjectNotify(const utils::Any& sender, int kind,
                                                     const utils::Any& arg) override;
  utils::Error Close() override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  utils::Any GetMpSession(const std::string& sessionid, const std::string& loginHead, const gis::NMEA* posi,
                          uint8_t itrfflag) override;
  VrsDataRequestSessionPtr GetVrsRequestSession(double lat, double lng, double h);
  gnss::Gnss1033Rec make1033(uint16_t staId) const;
  void checkOffset1005Func(QrvVrsMpSrcSession& s);
  // drops sessions without listeners idle longer than the configured time
  int DropIdleSessions();

  void LogInfoMessage(const std::string& text);
  void LogWarnMessage(const std::string& text);

  // for tests and pages
  void SetClock(Clock c) { clock_.Set(std::move(c)); }
  utils::Time Now() const { return clock_.Now(); }
  VrsMpSrcSessionPtr FindSession(const std::string& key) const;
  int SessionCount() const { return reqlst_.Count(); }
  double GridLengthM() const { return gridLengthM_.load(); }
  double GridMaxDisM() const { return gridMaxDisM_.load(); }
  uint8_t VrsDataItrf() const { return vrsDataItrf_.load(); }
  MsgList& Messages() { return *msglst_; }

 protected:
  friend class QrvVrsMpSrcSession;
  virtual VrsMpSrcSessionPtr newSession(const std::string& key, std::shared_ptr<utils::Dispatch> disp);
  virtual void checkInit(QrvVrsMpSrcSession& s, const std::string& loginHead, const gis::NMEA& posi);
  // the encoder settings into the session, then its frame-shift function
  void copySettings(QrvVrsMpSrcSession& s);
  // "type=99" and the title of its table
  virtual wrapper::SuperValue statusValues() const;
  virtual const char* statusTitle() const { return kQrvVrsMpSrcType; }
  double cellHeight(const std::string& cellId, double userHeight);

  std::mutex confMu_;
  bool configured_ = false;
  std::string patrolKey_;
  utils::DispatchList displst_;
  std::unique_ptr<MsgList> msglst_;
  utils::GSyncMapGroup<std::string, VrsMpSrcSessionPtr> reqlst_;
  std::shared_ptr<plgbase::InnerPlug> vrsReqPlg_ = plgbase::NewInnerPlug();
  std::shared_ptr<plgbase::InnerPlug> sitePlg_ = plgbase::NewInnerPlug();
  std::shared_ptr<plgbase::InnerSyncMap> htMap_ = plgbase::NewInnerSyncMap();
  std::atomic<uint8_t> vrsDataItrf_{1};
  std::atomic<double> gridLengthM_{0}, gridMaxDisM_{0};
  std::atomic<int64_t> idleSecs_{kMpSrcDefaultIdleSecs};

  mutable std::mutex varMu_;
  std::shared_ptr<const gnss::EncodeVars> enVars_;
  std::string ant_, rcvType_, rcvSerial_, rcvFirmware_;

  SettableClock clock_;
};

std::pair<utils::Any, utils::Error> CreateQrvVrsMpSrcPlgFunc(const utils::AnyList& args);

}  // namespace qrvcomm
