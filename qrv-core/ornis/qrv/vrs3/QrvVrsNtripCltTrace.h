#pragma once
// "qrv.vrs.ntripclt.trace": a live table of the NTRIP client sessions of the
// relay caster gateway ("/caster/corsrelay/gw") and the VRS caster gateway
// ("/caster/aiogw"), built from the event records they publish. Each event
// gives one normalised trace record on the output; silent sessions end after
// 90 s, and a disconnect is judged abnormal when the device never gave a
// fix or stayed under a minute.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbase/InnerEx.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Queues.h"
#include "utils/SyncMap.h"

namespace qrvcomm {

inline constexpr const char* kQrvVrsNtripCltTraceType = "qrv.vrs.ntripclt.trace";
inline constexpr const char* kKindCorsRelay = "/caster/corsrelay/gw";
inline constexpr const char* kKindAio = "/caster/aiogw";

// A request head with the value of every Authorization line (after its
// scheme word) written "****".
std::string MaskAuthorizationValues(const std::string& head);

class QrvVrsNtripCltTrace;

// One session of either gateway; its fields are guarded by mu.
struct NtripCltTraceRec {
  mutable std::mutex mu;
  bool relay = false;
  std::string Id, SessionID, RequestService, SrcId, FromAddr, ItrfText, NtripUsr, UserAgent, XForwardFor, LoginData;
  utils::Time LoginTime, LastDataT, Uptime;
  int8_t LogoutFlag = 0, PosiFlag = 0, Abnormal = 0, TraceFlag = 0;
  double RtcmDelaySecs = 0, LastSendSecs = -1, B = 0, L = 0, H = 0;
  std::string RtcmSat, RtcmSignal, TraceID, NmeaText, AlgInfo, AlgRecvChannel, Msg, DisInfo;
  int64_t RecvBytes = 0, SendBytes = 0;
  std::string BackendSessionId, BackendGridId, BackendConnStr, BackendRegion, BackendGridFlags;
  std::shared_ptr<NtripCltTraceRec> AioPojo;
};
using TraceRecPtr = std::shared_ptr<NtripCltTraceRec>;

class QrvVrsNtripCltTrace : public plgbase::PlgBase, public wrapper::IReloadConf, public prjhttpserv::IHttpStatus {
 public:
  QrvVrsNtripCltTrace();
  ~QrvVrsNtripCltTrace() override;

  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  utils::Error Close() override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  // a JSON value, or a text or byte list holding JSON; anything else is dropped
  void InputNtripCltTraceVal(const utils::Any& v);
  void InputNtripCltTrace(const wrapper::SuperValue& v);
  void InputCorsRelayTraceItem(const wrapper::SuperValue& ev);
  void InputAioGW(const wrapper::SuperValue& ev);
  // ends the records silent for more than 90 s at this time
  void CheckTimeouts(const utils::Time& now);

  TraceRecPtr FindRelay(const std::string& sid) const;
  TraceRecPtr FindAio(const std::string& id) const;
  int RelayCount() const { return lstCorsRelay_.Count(); }
  int AioCount() const { return lstAio_.Count(); }

 private:
  void LogInfoMessage(const std::string& text);
  void LogWarnMessage(const std::string& text);
  TraceRecPtr checkGetAioPojo(NtripCltTraceRec& r);
  void output(const TraceRecPtr& r, int action);
  void statusRelay(prjhttpserv::PlgHttpRec& rec);
  void statusAio(prjhttpserv::PlgHttpRec& rec);

  std::mutex confMu_;
  bool configured_ = false;
  std::string patrolKey_;
  std::unique_ptr<utils::SyncCycleList<std::vector<std::string>>> msglst_ = utils::NewSyncCycleList<>();
  utils::GSyncMapGroup<std::string, TraceRecPtr> lstCorsRelay_, lstAio_;
  std::shared_ptr<plgbase::InnerEx> ex_corsrelay_ = std::make_shared<plgbase::InnerEx>();
  std::shared_ptr<plgbase::InnerEx> ex_aiogw_ = std::make_shared<plgbase::InnerEx>();
  std::shared_ptr<plgbase::InnerEx> output_ = std::make_shared<plgbase::InnerEx>();
  std::atomic<int> checking_{0};
};

std::pair<utils::Any, utils::Error> CreateQrvVrsNtripCltTraceFunc(const utils::AnyList& args);

}  // namespace qrvcomm
