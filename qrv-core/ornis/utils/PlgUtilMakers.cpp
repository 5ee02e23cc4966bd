#include "ornis/utils/PlgUtilMakers.h"

#include "MyProj/PrjDBUtils/DAOHelper.h"
#include "MyProj/PrjHttpClt/PrjHttpClt.h"
#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "ornis/utils/UtilsItems.h"
#include "ornis/utils/UtilsTexts.h"
#include "plg/plgcore/PlgCore.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgbase/PlgStartup.h"
#include "plg/plgnet/PlgHttpClt.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/FactoryVars.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/MultiGroupTask.h"
#include "utils/TimeUtils.h"

namespace utilsplg {

namespace {

std::string appVars(const std::string& s) { return utils::ReplacePlaceholder(s, "$$", "$$"); }

// Rows of a source reply: the array itself or its "list".
SuperValue rowsOf(const SuperValue& v) { return v.IsArray() ? v : v.ValueByName("list"); }

template <class P>
std::shared_ptr<P> selfOf(P* p) {
  return std::dynamic_pointer_cast<P>(p->shared_from_this());
}

std::string groupOf(const std::string& id) { return "utils.maker-" + id; }

}  // namespace

// ------------------------------------------------------------------ URL maker

PlgUtilMaker::~PlgUtilMaker() {
  if (timer_) timer_->Close();
}

utils::Duration PlgUtilMaker::Interval() const {
  std::lock_guard lk(mu_);
  return timer_ ? timer_->GetInterval() : utils::Duration{0};
}

MakerRunCounts PlgUtilMaker::LastCounts() const {
  std::lock_guard lk(mu_);
  return last_;
}

void PlgUtilMaker::queueRun() {
  std::weak_ptr<PlgUtilMaker> wp = selfOf(this);
  PostInGroup(groupOf(GetPlugID()), [wp] {
    if (auto p = wp.lock()) p->Run();
  });
}

Error PlgUtilMaker::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return Error();
  bool runNow = false;
  std::shared_ptr<utils::Timer> t;
  {
    std::lock_guard lk(mu_);
    if (!timer_) {
      std::weak_ptr<PlgUtilMaker> wp = selfOf(this);
      timer_ = NewTickTimer([wp] { if (auto p = wp.lock()) p->queueRun(); }, utils::kSecond * 60);
    }
    t = timer_;
    if (conf.Exists("allow-types")) allowTypes_ = plgnet::NameSetFromSV(conf.ValueByName("allow-types"));
    if (conf.Exists("conf_templ")) conf_templ_ = conf.StringByName("conf_templ", "");
    std::string url = conf.StringByName("url", "");
    if (!url.empty() && url != url_) {
      url_ = url;
      runNow = true;
    }
  }
  const int64_t secs = conf.AsInt64("interval", 0);
  if (conf.Exists("interval") && secs > 5) (void)t->ConfigInterval(utils::kSecond * secs, 0);
  if (runNow) queueRun();
  return Error();
}

std::pair<Any, Error> PlgUtilMaker::OnObjectNotify(const Any&, int code, const Any& arg) {
  if (code == 2) return plgcore::NotifyReload(*this, arg);
  if (code == 1) {
    Release();
    std::lock_guard lk(mu_);
    if (timer_) timer_->Close();
  }
  return {Any(), Error()};
}

void PlgUtilMaker::Run() {
  std::lock_guard rlk(runMu_);
  if (IsRelease()) return;
  std::string url, templ;
  std::set<std::string> allow;
  {
    std::lock_guard lk(mu_);
    url = url_;
    templ = conf_templ_;
    allow = allowTypes_;
  }
  if (url.empty()) return;
  const std::string id = GetPlugID();
  url = plgbase::ReplacePlaceholderForFileName(url);
  auto [reply, err] = prjhttpclt::GetUrlAsJSON(url);
  if (err) {
    utils::Log().WarnTypef(id, msgs::kUrlErr, url, err.Msg());
    return;
  }
  SuperValue rows = rowsOf(reply);
  MakerRunCounts c;
  auto one = [&](const SuperValue& row) {
    if (!(row.IsObject() || row.IsArray()) || row.Count() == 0) return;
    const std::string text = FillRowTemplate(templ, row, 0, false);
    auto parsed = wrapper::NewSVFromBuf(text);
    if (!parsed.ok() || !parsed.value) {
      utils::Log().WarnTypef(id, msgs::kTemplErr, text);
      return;
    }
    auto res = ApplyMadeItem(*parsed.value, allow);
    if (res.err) {
      if (res.code == plgbase::kCodeRefused) ++c.refused;
      utils::Log().WarnTypef(id, msgs::kPlugErr, res.err.Msg(), text);
      return;
    }
    ++c.loaded;
    ++c.valid;
  };
  if ((rows.IsArray() || rows.IsObject()) && rows.Count() > 0) {
    rows.Range([&](const std::string&, const SuperValue& row) {
      one(row);
      return true;
    });
  } else {
    one(reply);
  }
  std::lock_guard lk(mu_);
  last_ = c;
}

// ------------------------------------------------------------------ mixed maker

DbPlglMakerMix::~DbPlglMakerMix() {
  if (timer_) timer_->Close();
}

utils::Duration DbPlglMakerMix::Interval() const {
  std::lock_guard lk(mu_);
  return timer_ ? timer_->GetInterval() : utils::Duration{0};
}

MakerRunCounts DbPlglMakerMix::LastCounts() const {
  std::lock_guard lk(mu_);
  return last_;
}

std::vector<std::string> DbPlglMakerMix::MadeIDs() const {
  std::lock_guard lk(const_cast<std::mutex&>(listMu_));
  std::vector<std::string> ids;
  for (const auto& [k, v] : lstPlg_) ids.push_back(k);
  return ids;
}

void DbPlglMakerMix::queueRun() {
  std::weak_ptr<DbPlglMakerMix> wp = selfOf(this);
  PostInGroup(groupOf(GetPlugID()), [wp] {
    if (auto p = wp.lock()) p->Run();
  });
}

void DbPlglMakerMix::logInfo(const std::string& text) {
  std::shared_ptr<MsgList> l;
  {
    std::lock_guard lk(mu_);
    l = msglst_;
  }
  PushMsg(l, utils::NowString() + " " + text);
  utils::Log().InfoTypef(GetPlugID(), "%s", text);
}

void DbPlglMakerMix::logWarn(const std::string& text) { utils::Log().WarnTypef(GetPlugID(), "%s", text); }

Error DbPlglMakerMix::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return Error();
  bool changed = false;
  std::shared_ptr<utils::Timer> t;
  {
    std::lock_guard lk(mu_);
    if (!timer_) {
      std::weak_ptr<DbPlglMakerMix> wp = selfOf(this);
      timer_ = NewTickTimer([wp] { if (auto p = wp.lock()) p->queueRun(); }, utils::kSecond * 60);
      msglst_ = NewMsgList(1024);
    }
    t = timer_;
    templ_parse_ver_ = static_cast<int>(conf.AsInt64("templ-parse-ver", 0));
    checkremove_flag_ = static_cast<int>(conf.AsInt64("checkremove-flag", 1));
    if (conf.Exists("allow-types")) allowTypes_ = plgnet::NameSetFromSV(conf.ValueByName("allow-types"));
    if (conf.Exists("conf_templ")) {
      std::string tp = conf.StringByName("conf_templ", "");
      conf_templ_ = templ_parse_ver_ > 0 ? appVars(tp) : tp;
    }
    if (!srcPlg_) {
      srcPlg_ = plgbase::NewInnerPlug2(Any(shared_from_this()));
    }
    if (conf.Exists("srcPlg")) {
      SuperValue sp = conf.ValueByName("srcPlg");
      srcPlg_->ConfigInnerPlugId(sp.IsObject() ? sp.StringByName("id", "") : sp.String());
    }
    srcPlgArgs_ = appVars(conf.StringByName("srcPlgArgs", ""));
    auto take = [&](const char* key, std::string& field) {
      std::string v = appVars(conf.StringByName(key, ""));
      if (!v.empty() && v != field) {
        field = v;
        changed = true;
      }
    };
    take("filename-json", filename_json_);
    if (!conf.StringByName("sql", "").empty()) {
      take("sql", sql_);
      std::string ds = conf.StringByName("datasource", "main");
      if (ds != datasource_) changed = true;
      datasource_ = ds;
    }
    take("url", url_);
  }
  if (conf.Exists("interval")) {
    const int64_t s = conf.AsInt64("interval", 0);
    (void)t->ConfigInterval(s > 0 ? utils::kSecond * s : utils::Duration{0}, 0);
  }
  if (conf.Exists("reload-interval-secs")) {
    const int64_t s = conf.AsInt64("reload-interval-secs", 0);
    (void)t->ConfigInterval(s > 0 ? utils::kSecond * s : utils::Duration{0}, 0);
  }
  {
    std::lock_guard lk(mu_);
    if (!reloadSubscribed_) {
      reloadSubscribed_ = true;
      std::weak_ptr<DbPlglMakerMix> wp = selfOf(this);
      plgbase::AddSysReloadNotify(Any(shared_from_this()), [wp] {
        if (auto p = wp.lock()) p->queueRun();
      });
    }
  }
  if (changed) {
    const int64_t delay = conf.AsInt64("load-delay-secs", 20);
    if (delay > 0) {
      std::weak_ptr<DbPlglMakerMix> wp = selfOf(this);
      utils::AfterExecute(Any(groupOf(GetPlugID()) + "-delay"), utils::kSecond * delay, [wp] {
        if (auto p = wp.lock()) p->queueRun();
      });
    } else {
      Run();
    }
  }
  return Error();
}

std::pair<Any, Error> DbPlglMakerMix::OnObjectNotify(const Any&, int code, const Any& arg) {
  if (code == 2) return plgcore::NotifyReload(*this, arg);
  if (code == 1) {
    Release();
    std::shared_ptr<utils::Timer> t;
    {
      std::lock_guard lk(mu_);
      t = timer_;
    }
    if (t) t->Close();
    plgbase::DelSysReloadNotify(Any(shared_from_this()));
  }
  return {Any(), Error()};
}

void DbPlglMakerMix::ReloadList(SuperValue list) {
  if (!list.HasNode()) return;
  applyList(list);
}

void DbPlglMakerMix::Run() {
  if (IsRelease()) return;
  std::shared_ptr<plgbase::InnerPlug> src;
  std::string args, sql, ds, file, url;
  {
    std::lock_guard lk(mu_);
    src = srcPlg_;
    args = srcPlgArgs_;
    sql = sql_;
    ds = datasource_;
    file = filename_json_;
    url = url_;
  }
  if (src && !src->IsReleased()) {
    if (Any p = src->CheckGetPlug(); p.Obj()) {
      SuperValue arr = wrapper::NewSVArray();
      auto* f = p.Probe<wrapper::IFillJsonStatus>();
      if (f && f->FillJsonStatus(arr, AnyList{Any(args)})) applyList(arr);
      return;
    }
  }
  if (!sql.empty()) {
    sql = plgbase::ReplacePlaceholderForFileName(sql);
    SuperValue arr;
    if (auto err = QueryMakerRows(ds, sql, arr)) {
      logWarn(utils::Sprintf(msgs::kDataErr, sql, err.Msg()));
      return;
    }
    applyList(arr);
    return;
  }
  if (!file.empty()) {
    file = plgbase::ReplacePlaceholderForFileName(file);
    auto r = wrapper::NewSVFromFile(file);
    if (!r.ok() || !r.value) {
      logWarn(utils::Sprintf(msgs::kDataErr, file, r.err ? r.err.Msg() : std::string("empty")));
      return;
    }
    applyList(*r.value);
    return;
  }
  if (!url.empty()) {
    url = plgbase::ReplacePlaceholderForFileName(url);
    auto [reply, err] = prjhttpclt::GetUrlAsJSON(url);
    if (err) {
      logWarn(utils::Sprintf(msgs::kUrlErr, url, err.Msg()));
      return;
    }
    applyList(reply);
  }
}

void DbPlglMakerMix::applyList(const SuperValue& value) {
  std::lock_guard llk(listMu_);
  if (IsRelease()) return;
  SuperValue rows = rowsOf(value);
  if (!rows.HasNode()) return;
  std::string templ;
  int ver, removeFlag;
  std::set<std::string> allow;
  {
    std::lock_guard lk(mu_);
    templ = conf_templ_;
    ver = templ_parse_ver_;
    removeFlag = checkremove_flag_;
    allow = allowTypes_;
  }
  MakerRunCounts c;
  rows.Range([&](const std::string&, const SuperValue& row) {
    const std::string text = templ.empty() ? row.AsJSONBytesEx(false, false) : FillRowTemplate(templ, row, ver, true);
    auto parsed = wrapper::NewSVFromBuf(text);
    if (!parsed.ok() || !parsed.value) {
      logWarn(utils::Sprintf(msgs::kTemplErr, text));
      return true;
    }
    const SuperValue& item = *parsed.value;
    const std::string id = item.StringByName("id", "");
    if (id.empty() || item.StringByName("type", "").empty()) return true;
    const std::string itemText = item.AsJSONBytesEx(false, false);
    PlgInfo& rec = lstPlg_[id];
    rec.id = id;
    if (itemText != rec.confstr) {
      auto res = ApplyMadeItem(item, allow);
      if (res.err) {
        if (res.code == plgbase::kCodeRefused) ++c.refused;
        logWarn(utils::Sprintf(msgs::kPlugErr, res.err.Msg(), plgbase::PlgItemText(item)));
      }
      rec.confstr = itemText;
      ++c.loaded;
    }
    rec.loadflag = 1;
    ++c.valid;
    return true;
  });
  if (removeFlag == 1) {
    for (auto it = lstPlg_.begin(); it != lstPlg_.end();) {
      if (it->second.loadflag != 0) {
        it->second.loadflag = 0;
        ++it;
        continue;
      }
      // only plug-ins this maker applied are closed, and ids were checked when applied
      if (IsSafePlugID(it->first)) plgbase::PlgLoadCloseConf(it->first);
      it = lstPlg_.erase(it);
      ++c.closed;
    }
  }
  if (c.loaded > 0 || c.closed > 0) logInfo(utils::Sprintf(msgs::kRunSummary, c.valid, c.loaded, c.closed));
  std::lock_guard lk(mu_);
  last_ = c;
}

HttpResult DbPlglMakerMix::OnHttpStatus(PlgHttpRec& rec) {
  const int type = static_cast<int>(rec.QryAsInt("type", 0));
  if (type == 99) {
    SuperValue o = wrapper::NewSVObject();
    std::lock_guard lk(mu_);
    o.SetKeyValue("templ-parse-ver", templ_parse_ver_);
    if (srcPlg_ && !srcPlg_->IsReleased() && !srcPlg_->GetInnerPlugId().empty()) {
      o.SetKeyValue("srcPlg", srcPlg_->StatusString());
      o.SetKeyValue("srcPlgArgs", srcPlgArgs_);
    }
    if (!datasource_.empty()) o.SetKeyValue("sql", utils::Sprintf("[%s]:%s", datasource_, sql_));
    o.SetKeyValue("url", url_);
    o.SetKeyValue("file", filename_json_);
    o.SetKeyValue("now", utils::NowString());
    if (rec.QryAsInt("json", 0) == 1)
      prjhttp::ResponseAsJSONBuf(rec.RespW, o.AsJSONBytesEx(false, true));
    else
      prjhttp::JSON2TableRec(rec.RespW, "", o.AsJSONBytesEx(false, false));
  } else if (type == 98) {
    std::shared_ptr<MsgList> l;
    {
      std::lock_guard lk(mu_);
      l = msglst_;
    }
    if (l) rec.ResponseSyncListNEx(*l);
  } else if (type != 1) {
    ResponseLinks(rec.RespW, {{"status?type=99", "status"}, {"status?type=98&n=100&searchval=", "msglist"}});
  }
  return {};
}

}  // namespace utilsplg
