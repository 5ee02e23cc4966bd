#include "ornis/utils/ProjExTriggerPlugMaker.h"

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "ornis/utils/UtilsItems.h"
#include "ornis/utils/UtilsTexts.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgcore/PlgCore.h"
#include "plg/plgnet/PlgHttpClt.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"
#include "utils/TimeUtils.h"

namespace utilsplg {

ProjExTriggerPlugMaker::~ProjExTriggerPlugMaker() {
  if (timer_) timer_->Close();
}

std::string ProjExTriggerPlugMaker::LastInfo() const {
  std::lock_guard lk(mu_);
  return last_monitor_plug_info_;
}

utils::Duration ProjExTriggerPlugMaker::Interval() const {
  std::lock_guard lk(mu_);
  return timer_ ? timer_->GetInterval() : utils::Duration{0};
}

bool ProjExTriggerPlugMaker::Handled(const std::string& id) const {
  std::lock_guard lk(mu_);
  return lst_.count(id) > 0;
}

Error ProjExTriggerPlugMaker::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return Error();
  std::shared_ptr<utils::Timer> t;
  {
    std::lock_guard lk(mu_);
    if (!timer_) {
      std::weak_ptr<ProjExTriggerPlugMaker> wp =
          std::dynamic_pointer_cast<ProjExTriggerPlugMaker>(shared_from_this());
      timer_ = NewTickTimer([wp] { if (auto p = wp.lock()) p->Check(); }, utils::kSecond * 30);
    }
    t = timer_;
    if (conf.Exists("monitor_plug_getval_type"))
      monitor_plug_getval_type_ = static_cast<int>(conf.AsInt64("monitor_plug_getval_type", 0));
    if (conf.Exists("monitor_plug_getval_args"))
      monitor_plug_getval_args_ = conf.StringByName("monitor_plug_getval_args", "");
    if (conf.Exists("allow-types")) allowTypes_ = plgnet::NameSetFromSV(conf.ValueByName("allow-types"));
  }
  if (conf.Exists("monitor-check-interval")) {
    const int64_t s = conf.AsInt64("monitor-check-interval", 30);
    (void)t->ConfigInterval(s > 0 ? utils::kSecond * s : utils::Duration{0}, 0);
  }
  std::lock_guard lk(mu_);
  if (conf.Exists("monitor-plug-id")) {
    std::string id = conf.StringByName("monitor-plug-id", "");
    if (id != monitor_plug_id_) {
      monitor_plug_id_ = id;
      monitor_plug_ = Any();
    }
  }
  if (conf.Exists("conf_templ")) {
    std::string tp = conf.StringByName("conf_templ", "");
    if (tp != conf_templ_) {
      conf_templ_ = tp;
      lst_.clear();
    }
  }
  return Error();
}

std::pair<Any, Error> ProjExTriggerPlugMaker::OnObjectNotify(const Any&, int code, const Any& arg) {
  if (code == 2) return plgcore::NotifyReload(*this, arg);
  if (code == 1) {
    Release();
    std::lock_guard lk(mu_);
    if (timer_) timer_->Close();
  }
  return {Any(), Error()};
}

void ProjExTriggerPlugMaker::Check() {
  std::lock_guard clk(checkMu_);
  if (IsRelease()) return;
  std::string pid, args, templ;
  int kind;
  Any plug;
  std::set<std::string> allow;
  {
    std::lock_guard lk(mu_);
    pid = monitor_plug_id_;
    args = monitor_plug_getval_args_;
    kind = monitor_plug_getval_type_;
    templ = conf_templ_;
    plug = monitor_plug_;
    allow = allowTypes_;
  }
  const std::string now = utils::NowString();
  auto setInfo = [&](std::string s) {
    std::lock_guard lk(mu_);
    last_monitor_plug_info_ = std::move(s);
  };
  if (!plug.Obj()) {
    plug = plgbase::FindPluginByID(pid);
    if (!plug.Obj()) {
      setInfo(utils::Sprintf(msgs::kTrigNotFound, now, pid));
      return;
    }
    std::lock_guard lk(mu_);
    if (pid == monitor_plug_id_) monitor_plug_ = plug;
  }
  auto* gv = plug.Probe<plgcore::IGetValue>();
  if (!gv) {
    setInfo(utils::Sprintf(msgs::kTrigNoGetValue, now, pid));
    return;
  }
  Any answer = gv->GetValue(kind, plgbase::AnyList{Any(args)});
  if (!answer.IsText()) {
    setInfo(utils::Sprintf(msgs::kTrigBadAnswer, now, pid, kind, args));
    return;
  }
  const std::string text = *answer.Get<std::string>();
  if (!text.empty()) {
    size_t start = 0;
    while (true) {
      size_t e = text.find(',', start);
      handleId(text.substr(start, e == std::string::npos ? std::string::npos : e - start), templ, allow);
      if (e == std::string::npos) break;
      start = e + 1;
    }
  }
  setInfo(utils::Sprintf(msgs::kTrigGot, now, pid, kind, args, text));
}

void ProjExTriggerPlugMaker::handleId(const std::string& id, const std::string& templ,
                                      const std::set<std::string>& allow) {
  {
    std::lock_guard lk(mu_);
    if (!lst_.insert(id).second) return;
  }
  const std::string me = GetPlugID();
  // the id names a plug-in and may land in paths of what it makes
  if (!IsSafePlugID(id)) {
    badIds_.fetch_add(1);
    utils::Log().WarnTypef(me, msgs::kBadId, id);
    return;
  }
  SuperValue row = wrapper::NewSVObject();
  row.SetKeyValue("id", id);
  const std::string text = FillRowTemplate(templ, row, 0, false);
  auto parsed = wrapper::NewSVFromBuf(text);
  if (!parsed.ok() || !parsed.value) {
    utils::Log().WarnTypef(me, msgs::kTemplErr, text);
    return;
  }
  auto applyOne = [&](const SuperValue& item) {
    auto res = ApplyMadeItem(item, allow);
    if (res.err) utils::Log().WarnTypef(me, msgs::kTrigPlugErr, id, res.err.Msg(), text);
  };
  if (parsed.value->IsArray()) {
    parsed.value->Range([&](const std::string&, const SuperValue& item) {
      applyOne(item);
      return true;
    });
  } else {
    applyOne(*parsed.value);
  }
}

prjhttpserv::HttpResult ProjExTriggerPlugMaker::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  const int type = rec.QryAsInt("type", 0);
  if (type == 99) {
    const double secs = Interval().Seconds();
    rec.ResponseText(utils::Sprintf("timer:%.2f s\n", secs) + utils::Sprintf("last-qryinfo:%s\n", LastInfo()));
  } else if (type != 1) {
    ResponseLinks(rec.RespW, {{"status?type=99", "status"}});
  }
  return {};
}

}  // namespace utilsplg
