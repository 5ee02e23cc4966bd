#pragma once
// "qrv.vrs.proxy.bias.mp.src": the VRS mount-point source fed by an outside
// caster. Sessions are chosen and encoded as by the engine-fed source; the
// data come from an upstream request of the proxy-request plug-in (one per
// position, shared by every frame), and the 1005 position is the upstream's
// as corrected by a bias plug-in. A session listens upstream only while it
// has listeners itself; listener changes and GGAs run in order per session.
#include <memory>
#include <mutex>
#include <string>

#include "ornis/qrv/vrs3/QrvVrsMpSrc.h"
#include "ornis/qrv/vrs3/VrsProxyRequest.h"
#include "plugs/gnss-plugs/Vrs1005Offset.h"

namespace qrvcomm {

inline constexpr const char* kQrvVrsProxyBiasMpSrcType = "qrv.vrs.proxy.bias.mp.src";

class QrvVrsProxyBiasMpSrcPlg;

class QrvVrsProxyBiasMpSrcSession : public QrvVrsMpSrcSession {
 public:
  QrvVrsProxyBiasMpSrcSession(std::weak_ptr<QrvVrsMpSrcPlg> owner, std::string key,
                              std::shared_ptr<utils::Dispatch> disp);
  ~QrvVrsProxyBiasMpSrcSession() override;
  std::string ToString() const override { return "QrvVrsProxyBiasMpSrcSession-" + requestId; }

  // each posts one task on the session's group
  void AddListener(const utils::Any& key, gnssplugs::VrsSessionListener cb) override;
  void RemoveListener(const utils::Any& key) override;
  void OnNmea(const utils::Any& key, const std::string& loginHead, const gis::NMEA& posi) override;
  void ExtractInfo(int kind, wrapper::SuperValue& obj, const gis::NMEA* posi) override;
  void FillJsonStatus(wrapper::SuperValue& v) const override;

  VrsProxyRequestSessionPtr GetUpstream() const;
  std::string RequestData() const;
  bool HasBiasItem() const;
  // true once everything posted on the session's group before the call has run
  bool WaitTasks(utils::Duration timeout);

 protected:
  void checkEncode1005(QrvVrsMpSrcPlg& o, utils::Bytes& out) override;
  gnss::RtcmObsVars* carryOverVars(const gnss::EncodeVars& v) override { return v.TransVars.get(); }

 private:
  friend class QrvVrsProxyBiasMpSrcPlg;
  void syncSessFunc(std::function<void(QrvVrsProxyBiasMpSrcSession&)> fn);
  // on the session's group: listen upstream exactly while there are listeners here
  void syncUpstream();

  // under mu_
  std::string requestData_;
  VrsProxyRequestSessionPtr upstream_;
  utils::Any biasItem_;
  // on the session's group only
  bool registered_ = false;
};
using ProxyBiasMpSessionPtr = std::shared_ptr<QrvVrsProxyBiasMpSrcSession>;

class QrvVrsProxyBiasMpSrcPlg : public QrvVrsMpSrcPlg {
 public:
  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  utils::Error Close() override;

  VrsProxyRequestSessionPtr GetVrsRequestSession(double lat, double lng, double h, const std::string& loginHead,
                                                 const gis::NMEA& posi);
  std::string BiasDstType() const;
  // the bias plug-in's correction, when it offers one; null otherwise (keep the Any alive meanwhile)
  gnssplugs::Vrs1005OffsetIntf* BiasIntf(utils::Any& holder);
  ProxyBiasMpSessionPtr FindProxySession(const std::string& key) const;

 protected:
  VrsMpSrcSessionPtr newSession(const std::string& key, std::shared_ptr<utils::Dispatch> disp) override;
  void checkInit(QrvVrsMpSrcSession& s, const std::string& loginHead, const gis::NMEA& posi) override;
  wrapper::SuperValue statusValues() const override;
  const char* statusTitle() const override { return kQrvVrsProxyBiasMpSrcType; }

 private:
  std::mutex biasMu_;
  bool biasConfigured_ = false;
  std::shared_ptr<plgbase::InnerPlug> biasPlg_ = plgbase::NewInnerPlug();
  mutable std::mutex typeMu_;
  std::string biasDstType_;
};

std::pair<utils::Any, utils::Error> CreateQrvVrsProxyBiasMpSrcPlgFunc(const utils::AnyList& args);

}  // namespace qrvcomm
