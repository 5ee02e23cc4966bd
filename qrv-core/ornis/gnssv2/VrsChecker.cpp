#include "ornis/gnssv2/VrsChecker.h"

#include <cmath>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "gis/Geo.h"
#include "ornis/gnssv2/NtripStreamPlugins.h"
#include "plg/plgbase/PlgLoader.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/MultiGroupTask.h"
#include "utils/PatrolTask.h"

namespace gnssv2 {

using utils::Sprintf;
using wrapper::SuperValue;

namespace {

// the checker's own switches for a stream that no list entry named
void InitialSwitches(gnss::VrsDataChecker& c) {
  c.Bd3_check = c.B1c_check = c.B2a_check = c.Gal_check = c.Glo_check = 1;
  c.Qzs_check = 0;
}

// a switch is on only for the value 1
uint8_t Switch(const SuperValue& e, const char* key, int64_t def) { return e.AsInt64(key, def) == 1 ? 1 : 0; }

}  // namespace

// ---------------------------------------------------------------- session

void VrsCheckerSession::OnChkMsg(const std::string& fmt, const std::vector<utils::Any>& args) {
  if (owner) owner->LogWarnMessage(utils::SprintfList(fmt, args.data(), args.size()));
}

double VrsCheckerSession::RtcmDelaySecs() const {
  std::lock_guard lk(mu);
  return chk ? chk->RtcmDelaySecs() : -1;
}

std::string VrsCheckerSession::BaseSiteXyz() const {
  std::lock_guard lk(mu);
  return chk ? chk->BaseSiteXyz() : std::string();
}

double VrsCheckerSession::BaseSiteDis() const {
  std::lock_guard lk(mu);
  auto clt = ntripcltPlg.lock();
  if (!chk || !clt) return -1;
  auto [b, l, h] = chk->BaseSiteBlh();
  (void)h;
  if (b == 0 || l == 0) return -1;
  double rb = 0, rl = 0, rh = 0;
  clt->GetLastRequestBLH(rb, rl, rh);
  if (rb == 0 || rl == 0 || rh == 0) return -1;
  return std::round(gis::CalcuDis(l, b, rl, rb) * 100) / 100;
}

// ---------------------------------------------------------------- plug-in

VrsCheckerPlg::~VrsCheckerPlg() {
  if (tasklst_) tasklst_->ConfigTaskN(0);
}

utils::Error VrsCheckerPlg::Close() {
  utils::DefaultPatrolTask().DelTask(utils::Any(patrolKey()));
  return PlgBase::Close();
}

utils::Error VrsCheckerPlg::ReloadConf(SuperValue conf) {
  {
    std::lock_guard lk(mu_);
    if (!tasklst_) {
      tasklst_ = utils::NewChanTaskList();
      tasklst_->cachen = 2048;
      tasklst_->ConfigTaskN(5);
    }
  }
  SuperValue list = conf.ValueByName("list");
  if (list.HasNode()) ReloadPlg(list);
  std::weak_ptr<plgbase::PlgBase> weak = weak_from_this();
  utils::AfterExecute(utils::Any(patrolKey()), ReportDelay, [weak] {
    if (auto self = weak.lock()) static_cast<VrsCheckerPlg*>(self.get())->registerReport();
  });
  return {};
}

void VrsCheckerPlg::registerReport() {
  if (ReleaseFlag() == 1) return;
  std::weak_ptr<plgbase::PlgBase> weak = weak_from_this();
  const std::string group = GetPlugID() + "@vrs.checker";
  utils::DefaultPatrolTask().AddTaskList(
      utils::Any(patrolKey()), ReportInterval,
      [weak, group](const utils::Any&, const utils::AnyList&) {
        (void)utils::DefaultWorkers().PostTaskFunc(utils::Any(group), [weak] {
          auto self = weak.lock();
          if (!self) return;
          auto* p = static_cast<VrsCheckerPlg*>(self.get());
          std::string text = p->ReportAbnormal();
          utils::Log().InfoTypef(p->GetPlugID(), "异常报告:\n%s", text);
          {
            std::lock_guard lk(p->mu_);
            p->lastReport_ = text;
          }
          p->reportN_.fetch_add(1);
        });
      },
      {});
  utils::DefaultPatrolTask().CheckStart();
}

std::string VrsCheckerPlg::LastReport() const {
  std::lock_guard lk(mu_);
  return lastReport_;
}

VrsCheckerSessionPtr VrsCheckerPlg::checkGetSession(const std::string& id) {
  std::lock_guard lk(mu_);
  auto& s = sessions_[id];
  if (!s) {
    s = std::make_shared<VrsCheckerSession>();
    s->id = id;
    s->owner = this;
    s->taskIdx = tasklst_ ? tasklst_->CreateTaskIdx() : 0;
    s->chk = std::make_unique<gnss::VrsDataChecker>();
    s->chk->Id = id;
    VrsCheckerSession* raw = s.get();
    s->chk->OnOutputMsg = [raw](const std::string& fmt, const std::vector<utils::Any>& args) {
      raw->OnChkMsg(fmt, args);
    };
    InitialSwitches(*s->chk);
  }
  return s;
}

VrsCheckerSessionPtr VrsCheckerPlg::Session(const std::string& id) const {
  std::lock_guard lk(mu_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

std::vector<VrsCheckerSessionPtr> VrsCheckerPlg::Sessions() const {
  std::lock_guard lk(mu_);
  return MapValues(sessions_);
}

void VrsCheckerPlg::ReloadPlg(const SuperValue& list) {
  if (!list.IsArray() && !list.IsObject()) return;
  for (int64_t i = 0; i < list.Count(); ++i) {
    SuperValue e = list.ValueByIndex(i);
    std::string id = e.AsString("id", "");
    if (id.empty()) continue;
    auto s = checkGetSession(id);
    SuperValue item = wrapper::NewSVObject();
    const std::string cltId = Sprintf("%s-%s-1", GetPlugID(), id);
    item.SetKeyString("id", cltId);
    item.SetKeyString("type", kNtripCltType);
    SuperValue c = wrapper::NewSVObject();
    c.SetKeyString("connstring", e.AsString("connstring", ""));
    SuperValue out = wrapper::NewSVObject();
    out.SetKeyString("id", GetPlugID());
    out.SetKeyString("topic", id);
    c.SetKeyValue("output", out);
    item.SetKeyValue("conf", c);
    const std::string text = item.AsJSONBytesEx(false, false);
    bool apply;
    {
      std::lock_guard lk(s->mu);
      apply = text != s->ntripcltConf;
    }
    if (apply) {
      (void)plgbase::PlgCheckReloadFromJSONStr(text);
      utils::Any found = plgbase::FindPluginByID(cltId);
      std::shared_ptr<GnssNtripCltPlg> clt;
      if (const auto* sp = found.ObjPtr()) clt = std::dynamic_pointer_cast<GnssNtripCltPlg>(*sp);
      std::lock_guard lk(s->mu);
      s->ntripcltConf = text;
      if (clt) s->ntripcltPlg = clt;
    }
    std::lock_guard lk(s->mu);
    s->chk->Bd3_check = Switch(e, "check-bd3", 0);
    s->chk->Glo_check = Switch(e, "check-glo", 0);
    s->chk->Gal_check = Switch(e, "check-gal", 0);
    s->chk->Qzs_check = Switch(e, "check-qzs", 0);
    s->chk->B2a_check = Switch(e, "check-b2a", 1);
    s->chk->B1c_check = Switch(e, "check-b1c", 1);
  }
}

utils::Error VrsCheckerPlg::DispatchData(const std::string& topic, const utils::Any&, const utils::Any& data,
                                         const utils::Any&) {
  const auto* b = data.Get<utils::Bytes>();
  if (!b || !tasklst_) return {};
  auto s = checkGetSession(topic);
  std::shared_ptr<utils::ChanTask> lane;
  {
    std::lock_guard lk(s->taskMu);
    s->task = tasklst_->CheckGetTask(s->task, s->taskIdx);
    lane = s->task;
  }
  if (!lane) return {};
  std::weak_ptr<plgbase::PlgBase> weak = weak_from_this();
  lane->PushTask(
      [weak, s](const utils::AnyList& args) {
        auto self = weak.lock();
        const auto* buf = args.empty() ? nullptr : args[0].Get<utils::Bytes>();
        if (self && buf) static_cast<VrsCheckerPlg*>(self.get())->onRecvBuf(s, *buf);
      },
      *b);
  return {};
}

void VrsCheckerPlg::onRecvBuf(const VrsCheckerSessionPtr& s, const utils::Bytes& b) {
  std::lock_guard lk(s->mu);
  if (s->chk->RoverB == 0) {
    if (auto clt = s->ntripcltPlg.lock()) clt->GetLastRequestBLH(s->chk->RoverB, s->chk->RoverL, s->chk->RoverH);
  }
  s->chk->InputRtcmBuf(utils::ByteSpan(b.data(), b.size()));
}

std::string VrsCheckerPlg::ReportAbnormal() {
  utils::BytesBuilder out;
  for (const auto& s : Sessions()) {
    std::lock_guard lk(s->mu);
    s->chk->TidyAbnormal(out);
  }
  return std::string(out.View());
}

prjhttpserv::HttpResult VrsCheckerPlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 99: {
      SuperValue v = wrapper::NewSVObject();
      v.SetKeyString("now", utils::DateTimeString2(utils::Time::Now()));
      prjhttp::JSON2TableRec(rec.RespW, GetPlugID(), v.AsJSONBytesEx(false, false));
      break;
    }
    case 98: rec.ResponseSyncListNEx(*msglst_); break;
    case 1: {
      const std::string search = rec.QryAsString("searchval", "");
      SuperValue arr = wrapper::NewSVArray();
      for (const auto& s : Sessions()) {
        if (!search.empty() && s->id.find(search) == std::string::npos) continue;
        SuperValue r = wrapper::NewSVObject();
        r.SetKeyString("id", s->id);
        const double dis = s->BaseSiteDis();
        std::lock_guard lk(s->mu);
        r.SetKeyValue("staid", int64_t(s->chk->StationID()));
        r.SetKeyString("xyz", s->chk->BaseSiteXyz());
        r.SetKeyValue("dis", dis);
        r.SetKeyValue("delaySecs", s->chk->RtcmDelaySecs());
        r.SetKeyString("rtcminfo", s->chk->RtcmInfo());
        r.SetKeyString("warn", s->chk->AbnormalStatus());
        arr.ArrayAppendValue(r);
      }
      if (rec.QryAsInt("json", 0) == 1)
        prjhttp::ResponseJSON2(rec.RespW, arr);
      else
        prjhttp::JSON2Table(rec.RespW, GetPlugID(), arr.AsJSONBytesEx(false, false));
      break;
    }
    default:
      ResponseLinkIndex(rec, {{"status?type=99", "status"},
                              {"status?type=98&n=100&searchval=", "msglist"},
                              {"status?type=1", "checker"}});
  }
  return {};
}

std::pair<utils::Any, utils::Error> CreateVrsCheckerPlgFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<VrsCheckerPlg>(args);
}

}  // namespace gnssv2
