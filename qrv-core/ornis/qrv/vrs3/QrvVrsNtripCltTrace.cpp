#include "ornis/qrv/vrs3/QrvVrsNtripCltTrace.h"

#include <algorithm>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/ListPages.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/MultiGroupTask.h"
#include "utils/PatrolTask.h"
#include "utils/StrUtils.h"

namespace qrvcomm {

using utils::Sprintf;
using utils::Time;
using wrapper::SuperValue;

namespace {
constexpr int32_t kMsgMax = 1024;
constexpr double kSilentSecs = 90;

Time UnixT(const SuperValue& ev) { return Time::Unix(ev.AsInt64("t", 0)); }
std::string Text(const Time& t) { return utils::DateTimeString2(t); }

// "user:password@host/mp" with the password written "****"
std::string MaskConnStr(const std::string& s) {
  size_t c = s.find(':');
  if (c == std::string::npos) return s;
  size_t at = s.find('@', c);
  if (at == std::string::npos) return s;
  return s.substr(0, c + 1) + "****" + s.substr(at);
}

// the start and data keys both kinds share
void ApplyLogin(NtripCltTraceRec& r, const SuperValue& ev, bool relay) {
  for (auto [key, field] : {std::pair{"logindata", &r.LoginData}, {"clientid", &r.NtripUsr},
                            {"useragent", &r.UserAgent}, {"reqservice", &r.RequestService}, {"fromip", &r.FromAddr}})
    if (ev.Exists(key)) *field = ev.StringByName(key, "");
  if (relay && ev.Exists("xforwardedfor")) r.XForwardFor = ev.StringByName("xforwardedfor", "");
  if (std::string itrf = ev.StringByName("itrf-text", ""); !itrf.empty()) r.ItrfText = itrf;
}

void ApplyData(NtripCltTraceRec& r, const SuperValue& ev, bool relay) {
  r.RtcmDelaySecs = ev.AsFloat64("rtcm-delaysecs", relay ? 999 : 99);
  r.RtcmSat = ev.StringByName(relay ? "rtcm-sat" : "rtcminfo", "");
  r.RecvBytes = ev.AsInt64("recvbytes", 0);
  r.SendBytes = ev.AsInt64("sendbytes", 0);
  r.LastSendSecs = ev.AsFloat64("lastsendsecs", -1);
  r.B = ev.AsFloat64("b", 0);
  r.L = ev.AsFloat64("l", 0);
  r.H = ev.AsFloat64("h", 0);
  r.PosiFlag = int8_t(ev.AsInt64("posiflag", 0));
  r.TraceID = ev.StringByName("traceid", "");
  r.NmeaText = ev.StringByName("data", "");
  if (relay) {
    r.RtcmSignal = ev.StringByName("rtcm-signal", "");
    r.BackendSessionId = ev.StringByName("backend-sessionid", "");
    r.BackendGridId = ev.StringByName("backend-grid-id", "");
    r.BackendConnStr = ev.StringByName("backend-grid-connstr", "");
    r.BackendRegion = ev.StringByName("backend-region", "");
    r.BackendGridFlags = ev.StringByName("backend-grid-flags", "");
  } else {
    r.AlgInfo = ev.StringByName("alginfo", "");
    r.AlgRecvChannel = ev.StringByName("algrecvchannel", "");
  }
}

void ApplyDis(NtripCltTraceRec& r, const SuperValue& ev) {
  r.LogoutFlag = 1;
  r.Abnormal = int8_t(ev.AsInt64("abnormal", 0));
  if (ev.Exists("msg")) r.Msg = ev.StringByName("msg", "");
  r.DisInfo = ev.StringByName("disinfo", "");
}

void ApplyTimes(NtripCltTraceRec& r, const SuperValue& ev, int action) {
  if (r.LoginTime.IsZero() || action == 0) r.LoginTime = UnixT(ev);
}
}  // namespace

std::string MaskAuthorizationValues(const std::string& head) {
  std::string out = head, lower = utils::ToLowerAscii(head);
  const std::string key = "authorization:";
  for (size_t p = lower.find(key); p != std::string::npos; p = lower.find(key, p + 1)) {
    size_t from = out.find_first_not_of(' ', p + key.size());
    if (from == std::string::npos) break;
    size_t end = out.find_first_of("\r\n", from);
    if (end == std::string::npos) end = out.size();
    // keep the scheme word ("Basic", "Bearer")
    size_t sp = out.find(' ', from);
    if (sp != std::string::npos && sp < end) from = sp + 1;
    out.replace(from, end - from, "****");
    lower.replace(from, end - from, "****");
  }
  return out;
}

QrvVrsNtripCltTrace::QrvVrsNtripCltTrace() { msglst_->ConfigMaxSize(kMsgMax); }

QrvVrsNtripCltTrace::~QrvVrsNtripCltTrace() { (void)Close(); }

std::pair<utils::Any, utils::Error> CreateQrvVrsNtripCltTraceFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<QrvVrsNtripCltTrace>(args);
}

void QrvVrsNtripCltTrace::LogInfoMessage(const std::string& text) { prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), false, text); }

void QrvVrsNtripCltTrace::LogWarnMessage(const std::string& text) { prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), true, text); }

utils::Error QrvVrsNtripCltTrace::ReloadConf(SuperValue conf) {
  std::lock_guard cl(confMu_);
  if (ReleaseFlag() != 0) return utils::Error();
  std::weak_ptr<QrvVrsNtripCltTrace> weak = std::static_pointer_cast<QrvVrsNtripCltTrace>(shared_from_this());
  if (!configured_) {
    configured_ = true;
    utils::Any self(std::static_pointer_cast<utils::Object>(shared_from_this()));
    for (auto* ex : {&ex_corsrelay_, &ex_aiogw_, &output_}) (*ex)->ConfigOwnerPlug(self);
  }
  auto input = [weak](const utils::Any&, const std::string&, const utils::Any&, const utils::Any& data, const utils::Any&,
                      bool&) {
    if (auto s = weak.lock()) s->InputNtripCltTraceVal(data);
    return true;
  };
  if (auto v = conf.ValueByName("corsrelay"); v.HasNode()) (void)ex_corsrelay_->ReloadConfAndSubscribe(v, input);
  if (auto v = conf.ValueByName("aiogw"); v.HasNode()) (void)ex_aiogw_->ReloadConfAndSubscribe(v, input);
  if (auto v = conf.ValueByName("output"); v.HasNode()) (void)output_->ReloadConf(v);
  if (patrolKey_.empty()) patrolKey_ = Sprintf("qrv.vrs.ntripclt.trace.%d", int64_t(CheckDNA()));
  std::string group = GetPlugID() + "-timeout";
  utils::DefaultPatrolTask().CheckStart();
  utils::DefaultPatrolTask().AddTask(utils::Any(patrolKey_), utils::kSecond * 30,
                                     [weak, group](const utils::Any&, const utils::AnyList&) {
                                       // one check at a time, off the patrol thread
                                       (void)utils::DefaultWorkers().PostTaskFunc(utils::Any(group), [weak] {
                                         if (auto s = weak.lock()) s->CheckTimeouts(Time::Now());
                                       });
                                     });
  return utils::Error();
}

utils::Error QrvVrsNtripCltTrace::Close() {
  if (ReleaseFlag() != 0) return utils::Error();
  (void)plgbase::PlgBase::Close();
  output_->Release();
  ex_corsrelay_->Release();
  ex_aiogw_->Release();
  if (!patrolKey_.empty()) utils::DefaultPatrolTask().DelTask(utils::Any(patrolKey_));
  return utils::Error();
}

void QrvVrsNtripCltTrace::InputNtripCltTraceVal(const utils::Any& v) {
  if (auto sv = plgbase::SVFromAny(v)) return InputNtripCltTrace(*sv);
  std::string text;
  if (const auto* s = v.Get<std::string>())
    text = *s;
  else if (const auto* b = v.Get<utils::Bytes>())
    text.assign(b->begin(), b->end());
  else
    return;
  auto parsed = wrapper::NewSVFromBuf(text);
  if (parsed.ok()) InputNtripCltTrace(*parsed.value);
}

void QrvVrsNtripCltTrace::InputNtripCltTrace(const SuperValue& in) {
  SuperValue v = in;
  if (!v.IsArray() && v.Exists("list")) v = v.ValueByName("list");
  auto one = [this](const SuperValue& r) {
    if (!r.IsObject()) return;
    std::string kind = r.StringByName("datatype", "");
    if (kind == kKindCorsRelay)
      InputCorsRelayTraceItem(r);
    else if (kind == kKindAio)
      InputAioGW(r);
  };
  if (v.IsArray()) {
    v.Range([&](const std::string&, const SuperValue& r) {
      one(r);
      return true;
    });
  } else {
    one(v);
  }
}

void QrvVrsNtripCltTrace::InputCorsRelayTraceItem(const SuperValue& ev) {
  std::string sid = ev.StringByName("sessionid", "");
  int action = int(ev.AsInt64("action", 0));
  TraceRecPtr r = lstCorsRelay_.LoadOrStoreFunc(sid, [&] {
    auto n = std::make_shared<NtripCltTraceRec>();
    n->relay = true;
    n->SessionID = sid;
    return n;
  });
  {
    std::lock_guard lk(r->mu);
    ApplyTimes(*r, ev, action);
    if (std::string s = ev.StringByName("srcid", ""); !s.empty()) r->SrcId = s;
    if (r->NtripUsr.empty()) r->NtripUsr = ev.StringByName("clientid", "");
    if (action == 0 || action == 2) ApplyLogin(*r, ev, true);
    if (action == 1) ApplyData(*r, ev, true);
    if (action == 2) ApplyDis(*r, ev);
    r->LastDataT = UnixT(ev);
    r->Uptime = Time::Now();
  }
  if (action == 2) lstCorsRelay_.Remove(sid);
  output(r, action);
}

void QrvVrsNtripCltTrace::InputAioGW(const SuperValue& ev) {
  std::string traceId = ev.StringByName("logintraceid", "");
  std::string key = traceId.empty() ? ev.StringByName("sessionid", "") : traceId;
  int action = int(ev.AsInt64("action", 0));
  TraceRecPtr r = lstAio_.LoadOrStoreFunc(key, [&] {
    auto n = std::make_shared<NtripCltTraceRec>();
    n->Id = key;
    return n;
  });
  bool traced;
  {
    std::lock_guard lk(r->mu);
    r->TraceFlag = traceId.empty() ? 1 : 0;
    traced = r->TraceFlag == 1;
    if (std::string s = ev.StringByName("srcid", ""); !s.empty()) r->SrcId = s;
    r->SessionID = ev.StringByName("sessionid", "");
    ApplyTimes(*r, ev, action);
    if (r->NtripUsr.empty()) r->NtripUsr = ev.StringByName("clientid", "");
    if (action == 0 || action == 2) ApplyLogin(*r, ev, false);
    if (action == 1) ApplyData(*r, ev, false);
    if (action == 2) ApplyDis(*r, ev);
    r->LastDataT = UnixT(ev);
    r->Uptime = Time::Now();
  }
  if (action == 2) lstAio_.Remove(key);
  if (traced) output(r, action);
}

TraceRecPtr QrvVrsNtripCltTrace::checkGetAioPojo(NtripCltTraceRec& r) {
  if (r.AioPojo) {
    std::lock_guard lk(r.AioPojo->mu);
    if (r.AioPojo->Id == r.BackendGridId) return r.AioPojo;
  }
  r.AioPojo = r.BackendGridId.empty() ? nullptr : FindAio(r.BackendGridId);
  return r.AioPojo;
}

void QrvVrsNtripCltTrace::output(const TraceRecPtr& rp, int action) {
  if (output_->IsReleased() || ReleaseFlag() != 0) return;
  NtripCltTraceRec& r = *rp;
  std::string alginfo, algchannel;
  bool linked = false;
  {
    std::lock_guard lk(r.mu);
    if (r.relay) {
      if (auto a = checkGetAioPojo(r)) {
        std::lock_guard la(a->mu);
        linked = true;
        alginfo = a->AlgInfo;
        algchannel = a->AlgRecvChannel;
      }
    }
  }
  std::lock_guard lk(r.mu);
  if (action == 2 && r.Abnormal == 0) {
    if (r.NmeaText.empty()) {
      r.Abnormal = 1;
      r.Msg = "没有收到用户定位数据";
    } else if (r.L == 0 || r.B == 0) {
      r.Abnormal = 1;
      r.Msg = "终端尚未进行定位";
    } else if (r.LastDataT.Sub(r.LoginTime).Seconds() < 60) {
      r.Abnormal = 1;
      r.Msg = "连接时间少于1分钟";
    }
  }
  output_->SendTaskTopic([&](SuperValue& o) {
    o.SetKeyValue("action", int64_t(action));
    o.SetKeyValue("session", r.SessionID);
    o.SetKeyValue("clientid", r.NtripUsr);
    o.SetKeyValue("reqservice", r.RequestService);
    if (action == 0 || action == 2) {
      o.SetKeyValue("start", r.LoginTime.UnixSec());
      o.SetKeyValue("fromip", r.FromAddr);
      o.SetKeyValue("useragent", r.UserAgent);
      // the output never carries a credential, whatever the sender masked
      o.SetKeyValue("logindata", MaskAuthorizationValues(r.LoginData));
    }
    if (action == 1) {
      o.SetKeyValue("data", r.NmeaText);
      o.SetKeyValue("b", r.B);
      o.SetKeyValue("l", r.L);
      o.SetKeyValue("h", r.H);
      o.SetKeyValue("posiflag", int64_t(r.PosiFlag));
      o.SetKeyValue("traceid", r.TraceID);
      o.SetKeyValue("itrf", r.ItrfText);
      o.SetKeyValue("gwid", r.SrcId);
      if (!r.relay || linked) {
        o.SetKeyValue("alginfo", r.relay ? alginfo : r.AlgInfo);
        o.SetKeyValue("algrecvchannel", r.relay ? algchannel : r.AlgRecvChannel);
      }
      o.SetKeyValue("rtcm-delaysecs", r.RtcmDelaySecs);
      o.SetKeyValue("lastsendsecs", r.LastSendSecs);
      o.SetKeyValue("rtcm-sat", r.RtcmSat);
      if (r.relay) {
        o.SetKeyValue("rtcm-signal", r.RtcmSignal);
        o.SetKeyValue("backend-grid-id", r.BackendGridId);
        o.SetKeyValue("backend-grid-connstr", MaskConnStr(r.BackendConnStr));
        o.SetKeyValue("backend-grid-flags", r.BackendGridFlags);
        o.SetKeyValue("backend-region", r.BackendRegion);
      }
    }
    if (action == 1 || action == 2) {
      o.SetKeyValue("recvbytes", r.RecvBytes);
      o.SetKeyValue("sendbytes", r.SendBytes);
    }
    if (action == 2) {
      o.SetKeyValue("abnormal", int64_t(r.Abnormal));
      o.SetKeyValue("msg", r.Msg);
      o.SetKeyValue("disinfo", r.DisInfo);
    }
    o.SetKeyValue("t", r.LastDataT.UnixSec());
  });
}

void QrvVrsNtripCltTrace::CheckTimeouts(const Time& now) {
  if (checking_.exchange(1) == 1) return;
  auto silent = [&](const TraceRecPtr& r) {
    std::lock_guard lk(r->mu);
    return now.Sub(r->Uptime).Seconds() > kSilentSecs;
  };
  for (auto& r : lstCorsRelay_.List()) {
    if (!silent(r)) continue;
    {
      std::lock_guard lk(r->mu);
      r->LogoutFlag = 1;
      r->Abnormal = 1;
      r->Msg = "超时没有收到网关数据";
    }
    lstCorsRelay_.Remove(r->SessionID);
    output(r, 2);
  }
  for (auto& r : lstAio_.List()) {
    if (!silent(r)) continue;
    bool traced;
    {
      std::lock_guard lk(r->mu);
      r->LogoutFlag = 1;
      r->Abnormal = 1;
      r->Msg = "超时没有收到数据";
      traced = r->TraceFlag == 1;
    }
    lstAio_.Remove(r->Id);
    if (traced) output(r, 2);
  }
  checking_.store(0);
}

TraceRecPtr QrvVrsNtripCltTrace::FindRelay(const std::string& sid) const {
  auto [v, ok] = lstCorsRelay_.Load(sid);
  return ok ? v : nullptr;
}

TraceRecPtr QrvVrsNtripCltTrace::FindAio(const std::string& id) const {
  auto [v, ok] = lstAio_.Load(id);
  return ok ? v : nullptr;
}

// ---------------------------------------------------------------- pages

prjhttpserv::HttpResult QrvVrsNtripCltTrace::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 99: {
      auto v = wrapper::NewSVObject();
      v.SetKeyValue("now", utils::NowString());
      v.SetKeyValue("aiogw-cnt", int64_t(lstAio_.Count()));
      v.SetKeyValue("corsrelay-cnt", int64_t(lstCorsRelay_.Count()));
      prjhttp::ReplyRecordJsonOrTable(rec, GetPlugID(), v);
      break;
    }
    case 98:
      rec.ResponseSyncListNEx(*msglst_);
      break;
    case 1:
      statusRelay(rec);
      break;
    case 2:
      statusAio(rec);
      break;
    default:
      prjhttp::ResponseLinkIndex(rec.RespW, {{"status?type=99", "status"},
                                             {"status?type=98&n=100&searchval=", "msglist"},
                                             {"status?type=1&n=100&searchval=", "onlinelst"},
                                             {"status?type=2&n=100&traceflag=1&searchval=", "onlinelst-aiogw"}});
  }
  return {};
}

namespace {
bool ByUserThenSession(const TraceRecPtr& a, const TraceRecPtr& b) {
  if (a == b) return false;
  std::scoped_lock lk(a->mu, b->mu);
  if (a->NtripUsr != b->NtripUsr) return a->NtripUsr < b->NtripUsr;
  return a->SessionID < b->SessionID;
}

}  // namespace

void QrvVrsNtripCltTrace::statusRelay(prjhttpserv::PlgHttpRec& rec) {
  std::string search = rec.QryAsString("searchval", "");
  int64_t n = rec.QryAsInt64("n", 100);
  auto list = lstCorsRelay_.ListSorted(ByUserThenSession);
  auto arr = wrapper::NewSVArray();
  int64_t sn = 0;
  for (auto& r : list) {
    if (n > 0 && sn >= n) break;
    std::lock_guard lk(r->mu);
    TraceRecPtr a = checkGetAioPojo(*r);
    std::string alginfo, algchannel, aioT;
    if (a && a != r) {
      std::lock_guard la(a->mu);
      alginfo = a->AlgInfo;
      algchannel = a->AlgRecvChannel;
      aioT = Text(a->LastDataT);
    }
    if (!search.empty() && r->NtripUsr.find(search) == std::string::npos && r->SessionID != search &&
        r->RequestService != search && algchannel.find(search) == std::string::npos)
      continue;
    auto o = arr.AppendObject();
    o.SetKeyValue("sn", ++sn);
    o.SetKeyValue("id", r->SessionID);
    o.SetKeyValue("ntripuser", r->NtripUsr);
    o.SetKeyValue("traceid", r->TraceID);
    o.SetKeyValue("reqservice", r->RequestService);
    o.SetKeyValue("rtcm-sat", r->RtcmSat);
    o.SetKeyValue("rtcm-delaysecs", r->RtcmDelaySecs);
    o.SetKeyValue("posiflag", int64_t(r->PosiFlag));
    o.SetKeyValue("backend-connstr", MaskConnStr(r->BackendConnStr));
    o.SetKeyValue("backend-grid-id", r->BackendGridId);
    o.SetKeyValue("backend-grid-flags", r->BackendGridFlags);
    o.SetKeyValue("backend-region", r->BackendRegion);
    o.SetKeyValue("recvbytes", r->RecvBytes);
    o.SetKeyValue("sendbytes", r->SendBytes);
    o.SetKeyValue("alginfo", alginfo);
    o.SetKeyValue("algrecvchannel", algchannel);
    o.SetKeyValue("aiodata-t", aioT);
    o.SetKeyValue("nmeatext", r->NmeaText);
    o.SetKeyValue("lastdata-t", Text(r->LastDataT));
    o.SetKeyValue("uptime", Text(r->Uptime));
  }
  prjhttp::ReplyJsonOrTable(rec, "corsrelay", arr);
}

void QrvVrsNtripCltTrace::statusAio(prjhttpserv::PlgHttpRec& rec) {
  std::string search = rec.QryAsString("searchval", "");
  int64_t n = rec.QryAsInt64("n", 100);
  int traceflag = rec.QryAsInt("traceflag", -1);
  auto list = lstAio_.ListSorted(ByUserThenSession);
  auto arr = wrapper::NewSVArray();
  int64_t sn = 0;
  for (auto& r : list) {
    if (n > 0 && sn >= n) break;
    std::lock_guard lk(r->mu);
    if (traceflag != -1 && r->TraceFlag != traceflag) continue;
    if (!search.empty() && r->NtripUsr.find(search) == std::string::npos && r->SessionID != search &&
        r->UserAgent.find(search) == std::string::npos && r->RequestService != search &&
        r->AlgRecvChannel.find(search) == std::string::npos)
      continue;
    auto o = arr.AppendObject();
    o.SetKeyValue("sn", ++sn);
    o.SetKeyValue("id", r->SessionID);
    o.SetKeyValue("ntripuser", r->NtripUsr);
    o.SetKeyValue("login", Sprintf("%s(%s)", utils::DateTimeStringForShortShow(r->LoginTime),
                                   utils::HumanDuration(Time::Now().Sub(r->LoginTime))));
    o.SetKeyValue("useragent", r->UserAgent);
    o.SetKeyValue("traceid", r->TraceID);
    o.SetKeyValue("reqservice", r->RequestService);
    o.SetKeyValue("rtcm-sat", r->RtcmSat);
    o.SetKeyValue("rtcm-delaysecs", r->RtcmDelaySecs);
    o.SetKeyValue("posiflag", int64_t(r->PosiFlag));
    o.SetKeyValue("recvbytes", r->RecvBytes);
    o.SetKeyValue("sendbytes", r->SendBytes);
    o.SetKeyValue("alginfo", r->AlgInfo);
    o.SetKeyValue("algrecvchannel", r->AlgRecvChannel);
    o.SetKeyValue("nmeatext", r->NmeaText);
    o.SetKeyValue("srcid", r->SrcId);
    o.SetKeyValue("logindata", MaskAuthorizationValues(r->LoginData));
    o.SetKeyValue("lastdata-t", Text(r->LastDataT));
    o.SetKeyValue("uptime", Text(r->Uptime));
  }
  prjhttp::ReplyJsonOrTable(rec, "aiogw", arr);
}

}  // namespace qrvcomm
