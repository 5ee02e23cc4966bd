#pragma once
// "vrs.caster.mp.src.proxy": a mount-point source of the VRS caster that
// relays an upstream NTRIP caster. One upstream session per user connection,
// or in grid mode per grid cell and coordinate frame, logs in as an NTRIP
// client, forwards the users' GGA sentences and hands the upstream's bytes to
// the users: unchanged, or re-encoded as MSM4 ("HC" 1, "QX" 2). In full-proxy
// mode the upstream's reply line and refusals reach the user too.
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
#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/MsmConv.h"
#include "gnss/NtripClientCltSimple.h"
#include "plg/plgbase/InnerPlug.h"
#include "plg/plgbase/PlgBase.h"
#include "plugs/gnss-plugs/VrsCasterMp.h"
#include "utils/MultiGroupTask.h"
#include "utils/Queues.h"
#include "utils/SubscribeCenter.h"

namespace gnssv2 {

inline constexpr const char* kVrsMpProxySrcType = "vrs.caster.mp.src.proxy";

class VrsMpProxySrcPlg;

class VrsMpProxySrcSession : public utils::Object,
                             public gnssplugs::VrsMpSessionIntf,
                             public gnssplugs::VrsMpSessionIntfEx0,
                             public std::enable_shared_from_this<VrsMpProxySrcSession> {
 public:
  VrsMpProxySrcSession(std::weak_ptr<VrsMpProxySrcPlg> owner, std::string id);

  void AddListener(const utils::Any& key, gnssplugs::VrsSessionListener cb) override;
  void RemoveListener(const utils::Any& key) override;
  bool InBoundary(const gis::NMEA&) override { return true; }
  void OnNmea(const utils::Any& key, const std::string& loginHead, const gis::NMEA& posi) override;
  void ExtractInfo(int kind, wrapper::SuperValue& obj, const gis::NMEA* posi) override;

  // age of the last upstream epoch; 99 when none
  double RtcmDelaySecs() const;
  double GetFirstRtcmDelaySecs() const;
  void RequestClose(const std::string& reason);
  double CalcuDis(double lng, double lat) const;
  void FillJsonStatus(wrapper::SuperValue row) const;
  int RefCount() const { return disp->Count(); }
  bool Running() const { return startedflag_.load() == 1; }
  uint8_t EncodeType() const;
  void SetEncodeType(uint8_t t);
  std::string LastNmeaText() const;
  // the login the session uses upstream (user, password)
  std::pair<std::string, std::string> UpstreamLogin() const;
  std::string RequestUser() const;
  std::string ForwardedFor() const;

  const std::string requestId;
  std::shared_ptr<utils::Dispatch> disp = utils::NewDispatch(utils::Any(std::string()));

 private:
  friend class VrsMpProxySrcPlg;
  void setPosition(double lng, double lat, double h, uint8_t itrf);
  void copyConfFromOwner(const std::string& loginHead);
  // true when this call started the receive loop
  bool checkInit();
  void handleNtripCltRecv();
  void onRecvNtripCltBuf(const utils::Bytes& b, const utils::Error& err);
  void onEpoch(gnss::GnssSVEpoch& e);
  void sendNmea();
  void dispatch(utils::Bytes b, const utils::Error& err = {});
  void touch();
  std::shared_ptr<gnss::NtripClientCltSimple> client() const;

  std::weak_ptr<VrsMpProxySrcPlg> owner_;
  std::atomic<int32_t> startedflag_{0}, request_disflag_{0};

  mutable std::mutex mu_;  // the fields below
  std::shared_ptr<gnss::NtripClientCltSimple> clt_;
  utils::Time first_nmea_t_, first_rtcm_t_, lastrecv_t_, lastrtcm_t_, last_nmea_t_, lastActive_;
  std::string rtcmInfo_, lastSentNmea_, lastNmeaText_;
  std::string addr_, mp_, user_, pass_, agent_;
  std::string requestUser_, requestPass_, xforwarded_;
  uint8_t itrf_ = 0, encodetype_ = 0;
  double b_ = 0, l_ = 0, h_ = 0;
  std::unique_ptr<gnss::EncodeVars> enVars_;

  // used by the receive loop only
  std::unique_ptr<gnss::GnssSVEpochRtcmDecoder> decoder_;
  std::unique_ptr<gnss::RtcmRawObsEpoch> rtcmEpoch_;
  utils::Bytes epochBuf_;
};
using ProxySessionPtr = std::shared_ptr<VrsMpProxySrcSession>;

class VrsMpProxySrcPlg : public plgbase::PlgBase,
                         public wrapper::IReloadConf,
                         public gnssplugs::VrsMpIntf,
                         public prjhttpserv::IHttpStatus,
                         public prjhttpserv::IHttpStatusChangesState {
 public:
  VrsMpProxySrcPlg();
  ~VrsMpProxySrcPlg() override;
  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  utils::Any GetMpSession(const std::string& sessionid, const std::string& loginHead, const gis::NMEA* posi,
                          uint8_t itrfflag) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  // type 2 changes a session's encode type (and may make one)
  bool StatusChangesState(int type) const override { return type == 2; }
  utils::Error Close() override;

  void LogInfoMessage(const std::string& text);
  void LogWarnMessage(const std::string& text);
  utils::SyncCycleList<>& Messages() { return *msglst_; }
  ProxySessionPtr Find(const std::string& id) const;
  std::vector<ProxySessionPtr> Sessions() const;  // by id
  // the time-out walk (the patrol runs it every CheckEvery)
  void CheckTimeout();

  // pauses of the receive loop and the patrol interval; tests shorten them
  utils::Duration RetryPause = utils::kSecond;
  utils::Duration MaxRefusalPause = utils::kSecond * 30;
  utils::Duration CheckEvery = utils::kSecond * 30;
  // the clock of the time-out walk; tests move it
  std::function<utils::Time()> NowFn = [] { return utils::Time::Now(); };

 private:
  friend class VrsMpProxySrcSession;
  struct Backend {
    std::string addr, mp, user, pass;
  };
  Backend backend() const;
  ProxySessionPtr checkGet(const std::string& id, bool& created);
  void post(const ProxySessionPtr& s, std::function<void()> fn);
  std::unique_ptr<gnss::EncodeVars> templateVars() const;
  uint8_t encodeType() const;
  bool fullProxy() const { return fullproxy_.load() == 1; }
  double idleSecs() const;
  double readTimeoutSecs() const;

  std::atomic<int8_t> fullproxy_{0};
  std::unique_ptr<utils::SyncCycleList<>> msglst_ = utils::NewSyncCycleList<>();
  std::unique_ptr<utils::MultiGroupTask> workers_;
  std::shared_ptr<plgbase::InnerSyncMap> htMap_ = plgbase::NewInnerSyncMap();
  mutable std::mutex mu_;
  bool configured_ = false;
  std::string addr_, mp_, user_, pass_;
  double grid_length_m_ = 0, idle_secs_ = 120, read_timeout_secs_ = 60;
  uint8_t encodetype_ = 0;
  std::unique_ptr<gnss::EncodeVars> enVars_ = gnss::NewEncodeVars();
  std::map<std::string, ProxySessionPtr> reqlst_;
};

std::pair<utils::Any, utils::Error> CreateVrsMpProxySrcPlgFunc(const utils::AnyList& args);

}  // namespace gnssv2
