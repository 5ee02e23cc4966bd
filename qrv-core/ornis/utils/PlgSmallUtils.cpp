#include "ornis/utils/PlgSmallUtils.h"

#include <algorithm>

#include "MyProj/PrjDBUtils/DAOHelper.h"
#include "MyProj/PrjDBUtils/PrjDBConf.h"
#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "db-utils/DBRegistry.h"
#include "ornis/utils/UtilsItems.h"
#include "ornis/utils/UtilsTexts.h"
#include "plg/plgcore/PlgCore.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgbase/PlgStartup.h"
#include "utils/FactoryVars.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/MultiGroupTask.h"
#include "utils/OperaAction.h"
#include "utils/StrUtils.h"
#include "whttp/HttpClient.h"

namespace utilsplg {

namespace {
template <class P>
std::shared_ptr<P> selfOf(P* p) {
  return std::dynamic_pointer_cast<P>(p->shared_from_this());
}
using MsgListPtr = std::shared_ptr<MsgList>;
}  // namespace

// ------------------------------------------------------------------ datasource loader

DbPlgDataSource::~DbPlgDataSource() {
  if (timer_) timer_->Close();
}

std::vector<std::string> DbPlgDataSource::LoadedIDs() const {
  std::lock_guard lk(const_cast<std::mutex&>(runMu_));
  std::vector<std::string> out;
  for (const auto& [k, v] : lst_) out.push_back(k);
  return out;
}

utils::Duration DbPlgDataSource::Interval() const {
  std::lock_guard lk(mu_);
  return timer_ ? timer_->GetInterval() : utils::Duration{0};
}

void DbPlgDataSource::queueRun() {
  std::weak_ptr<DbPlgDataSource> wp = selfOf(this);
  PostInGroup("utils.dsload-" + GetPlugID(), [wp] {
    if (auto p = wp.lock()) p->Run();
  });
}

Error DbPlgDataSource::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return Error();
  bool runNow = false;
  std::shared_ptr<utils::Timer> t;
  {
    std::lock_guard lk(mu_);
    if (!timer_) {
      std::weak_ptr<DbPlgDataSource> wp = selfOf(this);
      timer_ = NewTickTimer([wp] { if (auto p = wp.lock()) p->queueRun(); }, utils::kSecond * 60);
    }
    t = timer_;
    if (conf.Exists("conf_templ")) conf_templ_ = conf.StringByName("conf_templ", "");
    datasource_ = conf.StringByName("datasource", "main");
    std::string sql = conf.StringByName("sql", "");
    if (!sql.empty() && sql != sql_) {
      sql_ = sql;
      runNow = true;
    }
  }
  if (conf.Exists("interval")) {
    const int64_t s = conf.AsInt64("interval", 0);
    (void)t->ConfigInterval(s > 5 ? utils::kSecond * s : utils::Duration{0}, 0);
  }
  {
    std::lock_guard lk(mu_);
    if (!reloadSubscribed_) {
      reloadSubscribed_ = true;
      std::weak_ptr<DbPlgDataSource> wp = selfOf(this);
      plgbase::AddSysReloadNotify(Any(shared_from_this()), [wp] {
        if (auto p = wp.lock()) p->queueRun();
      });
    }
  }
  if (runNow) queueRun();
  return Error();
}

std::pair<Any, Error> DbPlgDataSource::OnObjectNotify(const Any&, int code, const Any& arg) {
  if (code == 2) return plgcore::NotifyReload(*this, arg);
  if (code == 1) {
    Release();
    {
      std::lock_guard lk(mu_);
      if (timer_) timer_->Close();
    }
    plgbase::DelSysReloadNotify(Any(shared_from_this()));
  }
  return {Any(), Error()};
}

void DbPlgDataSource::Run() {
  std::lock_guard rlk(runMu_);
  if (IsRelease()) return;
  std::string sql, ds, templ;
  {
    std::lock_guard lk(mu_);
    sql = sql_;
    ds = datasource_;
    templ = conf_templ_;
  }
  if (sql.empty()) return;
  const std::string me = GetPlugID();
  sql = plgbase::ReplacePlaceholderForFileName(sql);
  SuperValue rows;
  if (auto err = QueryMakerRows(ds, sql, rows)) {
    utils::Log().WarnTypef(me, msgs::kDataErr, sql, err.Msg());
    return;
  }
  for (auto& [k, v] : lst_) v.loadflag = -1;
  rows.Range([&](const std::string&, const SuperValue& row) {
    std::string own = row.StringByName("__conf", "");
    const std::string text = FillRowTemplate(own.empty() ? templ : own, row, 0, false);
    auto parsed = wrapper::NewSVFromBuf(text);
    if (!parsed.ok() || !parsed.value) {
      utils::Log().WarnTypef(me, msgs::kTemplErr, text);
      return true;
    }
    const std::string id = parsed.value->StringByName("id", "");
    Info& rec = lst_[id];
    if (text != rec.confstr) {
      (void)prjdb::LoadDataSourceConfigObject(*parsed.value, id);
      rec.confstr = text;
    }
    rec.loadflag = 1;
    return true;
  });
  for (auto it = lst_.begin(); it != lst_.end();) {
    if (it->second.loadflag == -1) {
      if (!it->first.empty()) (void)dbutils::RemoveDatasource(it->first);
      it = lst_.erase(it);
    } else {
      ++it;
    }
  }
}

// ------------------------------------------------------------------ status monitor

AppStatusMonitorPlg::~AppStatusMonitorPlg() {
  if (checkTimer_) checkTimer_->Close();
}

utils::Duration AppStatusMonitorPlg::Interval() const {
  std::lock_guard lk(mu_);
  return checkTimer_ ? checkTimer_->GetInterval() : utils::Duration{0};
}

std::vector<std::string> AppStatusMonitorPlg::Messages() const {
  std::lock_guard lk(mu_);
  return MsgTexts(msglst_);
}

void AppStatusMonitorPlg::logInfo(const std::string& text) {
  pushMsg(text);
  utils::Log().InfoTypef(GetPlugID(), "%s", text);
}

void AppStatusMonitorPlg::logWarn(const std::string& text) {
  pushMsg(text);
  utils::Log().WarnTypef(GetPlugID(), "%s", text);
}

void AppStatusMonitorPlg::pushMsg(const std::string& text) {
  std::shared_ptr<MsgList> l;
  {
    std::lock_guard lk(mu_);
    l = msglst_;
  }
  PushMsg(l, '[' + utils::NowString() + "]" + text);
}

Error AppStatusMonitorPlg::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return Error();
  std::shared_ptr<utils::Timer> t;
  {
    std::lock_guard lk(mu_);
    if (!checkTimer_) {
      std::weak_ptr<AppStatusMonitorPlg> wp = selfOf(this);
      checkTimer_ = NewTickTimer([wp] { if (auto p = wp.lock()) p->Check(); }, utils::Duration{0});
      checkTimer_->Name = GetPlugID() + "-check";
      ctrlPlg_ = plgbase::NewInnerPlug2(Any(shared_from_this()));
      msglst_ = NewMsgList(1024);
    }
    t = checkTimer_;
    if (conf.Exists("ctrlPlg")) {
      SuperValue c = conf.ValueByName("ctrlPlg");
      ctrlPlg_->ConfigInnerPlugId(c.IsObject() ? c.StringByName("id", "") : c.String());
    }
    if (conf.Exists("query-url")) url_ = utils::ReplacePlaceholder(conf.StringByName("query-url", ""), "$$", "$$");
  }
  reboot_abnormal_n_.store(conf.AsInt64("reboot-abnormal-n", 5));
  const int64_t s = conf.AsInt64("interval-secs", 0);
  (void)t->ConfigInterval(s > 0 ? utils::kSecond * s : utils::Duration{0}, 0);
  return Error();
}

Error AppStatusMonitorPlg::Close() {
  Error e = PlgBase::Close();
  std::shared_ptr<utils::Timer> t;
  {
    std::lock_guard lk(mu_);
    t = checkTimer_;
  }
  if (t) t->Close();
  return e;
}

void AppStatusMonitorPlg::restart(const std::string& info) {
  std::shared_ptr<plgbase::InnerPlug> c;
  {
    std::lock_guard lk(mu_);
    c = ctrlPlg_;
  }
  Any p = c ? c->CheckGetPlug() : Any();
  if (auto* op = p.Probe<utils::IOperaAction>()) {
    (void)op->OperaAction(utils::kOperaRestart, {});
    logInfo(utils::Sprintf(msgs::kMonRestart, info));
  } else {
    logInfo(utils::Sprintf(msgs::kMonNoOpera, c ? c->StatusString() : std::string("NULL"), info));
  }
}

void AppStatusMonitorPlg::Check() {
  std::lock_guard clk(checkMu_);
  if (IsRelease()) return;
  std::string url;
  {
    std::lock_guard lk(mu_);
    lastexec_ = utils::Time::Now();
    url = url_;
  }
  execflag_.store(1);
  struct Done {
    std::atomic<int>& f;
    ~Done() { f.store(0); }
  } done{execflag_};
  auto [body, err] = whttp::HttpGet(url);
  if (err) {
    logWarn(utils::Sprintf(msgs::kMonFetchErr, url, err.Msg()));
    return;
  }
  std::string clean;
  for (char ch : body)
    if (ch != '\r' && ch != '\n') clean += ch;
  auto parsed = wrapper::NewSVFromBuf(clean);
  if (!parsed.ok() || !parsed.value || !parsed.value->IsObject()) {
    logWarn(utils::Sprintf(msgs::kMonParseErr, clean, parsed.err ? parsed.err.Msg() : std::string("not an object")));
    return;
  }
  if (parsed.value->AsInt64("abnormal", 0) == 1) {
    const int n = abnormal_cnt_.fetch_add(1) + 1;
    logWarn(utils::Sprintf(msgs::kMonAbnormal, n, parsed.value->AsJSONBytesEx(false, false)));
  } else {
    abnormal_cnt_.store(0);
  }
  const int n = abnormal_cnt_.load();
  if (n >= reboot_abnormal_n_.load()) {
    restart(utils::Sprintf(msgs::kMonLimit, n));
    abnormal_cnt_.store(0);
  }
}

HttpResult AppStatusMonitorPlg::OnHttpStatus(PlgHttpRec& rec) {
  const int type = rec.QryAsInt("type", 0);
  if (type == 99) {
    SuperValue o = wrapper::NewSVObject();
    o.SetKeyValue("now", utils::NowString());
    o.SetKeyValue("reboot-abnormal-n", reboot_abnormal_n_.load());
    o.SetKeyValue("abnormal", abnormal_cnt_.load());
    {
      std::lock_guard lk(mu_);
      o.SetKeyValue("ctrl", ctrlPlg_ ? ctrlPlg_->StatusString() : std::string());
      o.SetKeyValue("exec", utils::Sprintf("[%d]%s", execflag_.load(),
                                           lastexec_.IsZero() ? std::string() : utils::DateTimeString2(lastexec_)));
    }
    prjhttp::JSON2TableRec(rec.RespW, "", o.AsJSONBytesEx(false, false));
  } else if (type == 98) {
    MsgListPtr l;
    {
      std::lock_guard lk(mu_);
      l = msglst_;
    }
    if (l) rec.ResponseSyncListNEx(*l);
  } else if (type == 2) {
    restart(msgs::kMonTest);
    rec.ResponseText("OK");
  } else if (type != 1) {
    ResponseLinks(rec.RespW, {{"status?type=99", "status"}, {"status?type=98&n=100&searchval=", "msglist"}, {"status?type=2", "reboot"}});
  }
  return {};
}

// ------------------------------------------------------------------ transfer

Error PlgIOTrans::ReloadConf(SuperValue conf) {
  std::weak_ptr<PlgIOTrans> wp = selfOf(this);
  (void)ReloadInputConf(conf.ValueByName("input"), [wp](const Any& sender, const std::string& topic, const Any&,
                                                        const Any& data, const Any& tag, bool&) {
    if (auto p = wp.lock()) (void)p->DispatchData(topic, sender, data, tag);
    return true;
  });
  if (conf.Exists("output")) (void)ReloadOutputConf(conf.ValueByName("output"));
  return Error();
}

std::pair<Any, Error> PlgIOTrans::OnObjectNotify(const Any&, int code, const Any& arg) {
  if (code == 2) return plgcore::NotifyReload(*this, arg);
  if (code == 1) Release();
  return {Any(), Error()};
}

Error PlgIOTrans::DispatchData(const std::string&, const Any& sender, const Any& data, const Any& tag) {
  if (IsRelease()) return utils::NewError(msgs::kReleased);
  if (auto out = OutputEx()) out->DispatchData(out->TaskTopic(), sender, data, tag);
  return Error();
}

HttpResult PlgIOTrans::OnHttpStatus(PlgHttpRec& rec) {
  const int type = rec.QryAsInt("type", 0);
  if (type == 99) {
    auto in = InputEx();
    auto out = OutputEx();
    rec.ResponseText(utils::Sprintf("input:%s\n", in ? in->StatusString() : std::string()) +
                     utils::Sprintf("output:%s\n", out ? out->StatusString() : std::string()));
  } else if (type != 1) {
    ResponseLinks(rec.RespW, {{"status?type=99", "status"}});
  }
  return {};
}

HttpResult PlgIOTrans::OnHttpDo(PlgHttpRec& rec) {
  if (rec.QryAsInt("type", 0) != 1)
    ResponseLinks(rec.RespW, {{"do?type=1&send=xxxxx", "test"}});
  return {};
}

// ------------------------------------------------------------------ status collector

Error PlgStatusCollector::ReloadConf(SuperValue conf) {
  if (conf.HasNode() && conf.Exists("show-title")) {
    std::lock_guard lk(mu_);
    showTitle_ = conf.ValueByName("show-title").Clone();
  }
  return Error();
}

std::pair<Any, Error> PlgStatusCollector::OnObjectNotify(const Any&, int code, const Any& arg) {
  if (code == 2) return plgcore::NotifyReload(*this, arg);
  if (code == 1) Release();
  return {Any(), Error()};
}

Error PlgStatusCollector::DispatchData(const std::string& topic, const Any&, const Any& data, const Any&) {
  if (IsRelease()) return Error();
  auto sv = plgbase::SVFromAny(data);
  if (!sv || !sv->HasNode()) return Error();
  std::lock_guard lk(mu_);
  auto it = lst_.find(topic);
  if (it == lst_.end() || !sv->IsObject() || !it->second.IsObject()) {
    lst_[topic] = *sv;
    return Error();
  }
  SuperValue& old = it->second;
  sv->Range([&](const std::string& k, const SuperValue& v) {
    old.SetKeyValue(k, v);
    return true;
  });
  return Error();
}

SuperValue PlgStatusCollector::Records(const std::string& orderby) const {
  std::vector<SuperValue> recs;
  {
    std::lock_guard lk(mu_);
    for (const auto& [k, v] : lst_) recs.push_back(v);
  }
  if (!orderby.empty()) {
    // a strict order built from the value comparison, so equal values stay in place
    std::stable_sort(recs.begin(), recs.end(), [&](const SuperValue& a, const SuperValue& b) {
      return wrapper::CompareLess(a, b, orderby, orderby) && !wrapper::CompareLess(b, a, orderby, orderby);
    });
  }
  SuperValue arr = wrapper::NewSVArray();
  for (const auto& r : recs) arr.ArrayAppendValue(r);
  return arr;
}

HttpResult PlgStatusCollector::OnHttpStatus(PlgHttpRec& rec) {
  if (rec.QryAsInt("type", 0) != 1) return {};
  std::string title;
  {
    std::lock_guard lk(mu_);
    if (showTitle_.HasNode()) title = showTitle_.AsJSONBytesEx(false, false);
  }
  SuperValue rows = Records(rec.QryAsString("orderby", ""));
  prjhttp::JSON2Table(rec.RespW, title, rows.AsJSONBytesEx(false, false));
  return {};
}

}  // namespace utilsplg
