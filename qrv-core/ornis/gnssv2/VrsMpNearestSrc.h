#pragma once
// "vrs.caster.mp.src.nearest": a mount-point source of the VRS caster that
// serves the stream of the nearest live reference station instead of a
// virtual one. Each listed station is one session subscribed to its
// publisher's topic; every epoch is decoded, re-encoded as MSM4 with the
// plug-in's signal settings, followed by 1005 and 1033, and handed to the
// session's listeners. Three lanes carry the work of all stations.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "MyProj/wrapper/SuperValue.h"
#include "ornis/gnssv2/VrsToolPlg.h"
#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/GnssStation.h"
#include "gnss/MsmConv.h"
#include "plg/plgbase/InnerEx.h"
#include "plg/plgbase/PlgBase.h"
#include "plugs/gnss-plugs/VrsCasterMp.h"
#include "utils/Queues.h"
#include "utils/SubscribeCenter.h"
#include "utils/Workers.h"

namespace gnssv2 {

inline constexpr const char* kVrsMpNearestSrcType = "vrs.caster.mp.src.nearest";

// One decoded epoch as MSM4 frames appended to out: the header of every
// message gets the station id (0 keeps the source's), clock steering 1,
// smoothing interval 1 and the encode type (0 puts BDS satellites up to 16
// into a message of their own).
void EncodeEpochMsm4(gnss::GnssSVEpoch& e, gnss::RtcmRawObsEpoch& raw, const gnss::EncodeVars& vars,
                     const gnss::SvSignConvertFunc& conv, uint16_t staId, uint8_t encodeType, utils::Bytes& out,
                     const std::function<void(const utils::Error&)>& onErr);

// "%.4f %.4f %.4f"
std::string Xyz4Text(double x, double y, double z);

// a copy of a field taken under the lock that guards it
template <class T>
T LockedCopy(std::mutex& mu, const T& v) {
  std::lock_guard lk(mu);
  return v;
}

// the value under a key, or an empty one (the map's owner holds its lock)
template <class M>
typename M::mapped_type MapFind(const M& m, const typename M::key_type& k) {
  auto it = m.find(k);
  return it == m.end() ? typename M::mapped_type() : it->second;
}

class VrsMpNearestSrcPlg;

class QrvVrsMpNearestSrcDataSession : public utils::Object,
                                      public gnssplugs::VrsMpSessionIntf,
                                      public gnssplugs::VrsMpSessionIntfEx0,
                                      public std::enable_shared_from_this<QrvVrsMpNearestSrcDataSession> {
 public:
  QrvVrsMpNearestSrcDataSession(std::weak_ptr<VrsMpNearestSrcPlg> owner, std::string id, uint16_t staId,
                                uint32_t taskIdx);

  void AddListener(const utils::Any& key, gnssplugs::VrsSessionListener cb) override;
  void RemoveListener(const utils::Any& key) override;
  bool InBoundary(const gis::NMEA& posi) override;
  void OnNmea(const utils::Any&, const std::string&, const gis::NMEA&) override {}
  void ExtractInfo(int kind, wrapper::SuperValue& obj, const gis::NMEA* posi) override;
  bool SearchVal(const std::string& v) override { return id.find(v) != std::string::npos; }

  bool IsValid() const;
  double CalcuDis(double lat, double lng) const;
  // seconds since the last epoch; 999 when none
  double GetDelaySecs() const;
  int RefCount() const { return disp->Count(); }
  // the 1005 position (the source's with srcxyzflag 1)
  std::array<double, 3> Xyz() const;
  std::string GetXyz() const;
  std::string GetBlh() const;
  void UpdateXyz(double x, double y, double z);
  void UpdateBLH(double lat, double lng, double h);
  // false while the session has no encoding settings
  bool SetBds3Enable(bool on);
  bool SetNaviSysFilter(const std::string& text);
  bool Bds3Enabled() const;
  // detail capture: 1 on, 0 off
  void SetShowFlag(uint8_t f);
  uint8_t ShowFlag() const;
  std::string LastEpochText() const;
  uint16_t StaId() const;
  void SetStaId(uint16_t v);
  int8_t PosiQua() const;
  int8_t SrcXyzFlag() const;
  void SetListFields(int8_t posiqua, int8_t srcxyz);
  bool B1cFlag() const;
  bool B2aFlag() const;
  std::string NaviInfo() const;
  utils::Time LastRecvT() const;
  utils::Time LastRtcmT() const;
  // the source's 1005/1006 position (0 while none arrived)
  std::array<double, 3> SourceXyz() const;
  // subscribes to topic on the publisher plugId; no change when both stand
  void Subscribe(const std::string& plugId, const std::string& topic, bool hasTopic);
  void Unlist();

  const std::string id;
  const uint32_t taskIdx;
  std::shared_ptr<utils::Dispatch> disp;
  uint8_t loadflag = 0;  // guarded by the owner's list lock

 private:
  friend class VrsMpNearestSrcPlg;
  void onData(const utils::Any& data);
  void syncRecvProc(const utils::Bytes& b);
  bool onFrame(uint16_t msgId, utils::ByteSpan frame);
  void onEpoch(gnss::GnssSVEpoch& e);
  void step1005(utils::Bytes& buf, const utils::Time& now);
  void step1033(utils::Bytes& buf, const utils::Time& now);
  void freshEnVars();
  std::shared_ptr<utils::ChanTask> lane();

  std::weak_ptr<VrsMpNearestSrcPlg> owner_;
  std::shared_ptr<plgbase::InnerEx> innerEx_ = plgbase::NewInnerEx();
  std::shared_ptr<utils::ChanTask> task_;  // guarded by laneMu_
  std::mutex laneMu_;

  mutable std::mutex mu_;  // the fields below
  int8_t posiqua_ = 0, useSrcXyzFlag_ = 0;
  double b_ = 0, l_ = 0, h_ = 0, x_ = 0, y_ = 0, z_ = 0;
  bool b1c_ = false, b2a_ = false;
  uint8_t reqshowflag_ = 0;
  std::string lastepochstr_, naviInfo_;
  std::unique_ptr<gnss::EncodeVars> enVars_;
  uint16_t staId_ = 0, staId_check0_ = 0;
  gnss::GnssStation sta1005_;
  double baseX0_ = 0, baseY0_ = 0, baseZ0_ = 0;
  utils::Time last1033_t_, last1005_t_, lastRtcmT_, lastrecv_t_;

  // used on the lane only
  std::unique_ptr<gnss::GnssSVEpochRtcmDecoder> epochDe_;
  std::unique_ptr<gnss::RtcmRawObsEpoch> tempRtcmEpoch_;
  utils::Bytes epochRawBuf_;
};
using NearestSessionPtr = std::shared_ptr<QrvVrsMpNearestSrcDataSession>;

class VrsMpNearestSrcPlg : public plgbase::PlgBase,
                           public wrapper::IReloadConf,
                           public wrapper::IReloadList,
                           public gnssplugs::VrsMpIntf,
                           public prjhttpserv::IHttpStatus,
                           public prjhttpserv::IHttpStatusChangesState {
 public:
  VrsMpNearestSrcPlg();
  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  void ReloadList(wrapper::SuperValue list) override;
  utils::Any GetMpSession(const std::string& sessionid, const std::string& loginHead, const gis::NMEA* posi,
                          uint8_t itrfflag) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  // BDS-3 switch, system filter and detail capture change a session
  bool StatusChangesState(int type) const override { return type == 2 || type == 3 || type == 4; }
  utils::Error Close() override;

  void LogInfoMessage(const std::string& text);
  void LogWarnMessage(const std::string& text);
  utils::SyncCycleList<>& Messages() { return *msglst_; }
  NearestSessionPtr Find(const std::string& id) const;
  std::vector<NearestSessionPtr> Sessions() const;  // by id
  // the nearest candidate; among the stations with a non-zero "posiqua" only when asked
  std::pair<NearestSessionPtr, double> Nearest(double lat, double lng, bool needQua) const;

  // the clock of arrival times and ages; tests move it
  std::function<utils::Time()> NowFn = [] { return utils::Time::Now(); };
  utils::Time Now() const { return NowFn(); }

 private:
  friend class QrvVrsMpNearestSrcDataSession;
  std::unique_ptr<gnss::EncodeVars> templateVars() const;
  double interval1005() const;
  gnss::Gnss1033Rec rec1033() const;
  std::string defaultPlugId() const;
  void statusList(prjhttpserv::PlgHttpRec& rec, bool onlineOnly);

  std::atomic<uint32_t> sta_sn_{0};
  std::shared_ptr<utils::ChanTaskList> tasklst_;
  std::unique_ptr<utils::SyncCycleList<>> msglst_ = utils::NewSyncCycleList<>();
  mutable std::mutex mu_;  // settings and the station map
  bool configured_ = false;
  std::string srcDefaultPlugId_;
  std::unique_ptr<gnss::EncodeVars> enVars_ = gnss::NewEncodeVars();
  gnss::Gnss1033Rec msg1033_;
  double msg1005_interval_secs_ = 0;
  std::map<std::string, NearestSessionPtr> srclst_;
  std::shared_ptr<utils::DispatchList> displst_ = utils::NewDispatchList();
};

std::pair<utils::Any, utils::Error> CreateVrsMpNearestSrcPlgFunc(const utils::AnyList& args);

}  // namespace gnssv2
