#include "plg/plgdb/PlgDBBase.h"

#include <algorithm>

#include "MyProj/PrjDBUtils/PrjDBConf.h"
#include "MyProj/PrjHttpServ/DBRes.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "db-utils/DBRegistry.h"
#include "httpserv/HttpServeMux.h"
#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "plg/plgnet/PlgHttpClt.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/JSONBuilder.h"
#include "utils/Logger.h"
#include "utils/MultiGroupTask.h"
#include "utils/Sections.h"
#include "utils/StrUtils.h"
#include "utils/TimeWheel.h"

namespace plgdb {

namespace {
constexpr const char* kReloadRoute = "sys/res/reload";

bool trueText(const std::string& s) {
  return s == "true" || s == "TRUE" || s == "1" || s == "YES" || s == "yes" || s == "是";
}
}  // namespace

PlgDBBase::PlgDBBase() : settings_(std::make_shared<const Settings>()) {}
PlgDBBase::~PlgDBBase() = default;

std::weak_ptr<PlgDBBase> PlgDBBase::weakSelf() { return std::static_pointer_cast<PlgDBBase>(shared_from_this()); }

void PlgDBBase::setSettings(const std::function<void(Settings&)>& change) {
  auto n = std::make_shared<Settings>(*settings_.load());
  change(*n);
  settings_.store(std::move(n));
}

std::string PlgDBBase::GetApiPrefix() const { return settings()->api_dbhandler; }
std::string PlgDBBase::DefaultDatasource() const { return settings()->default_ds; }
std::string PlgDBBase::Dbup_task_key() const { return settings()->task_key; }

bool PlgDBBase::DatasourceAllowed(const std::string& ds, const SuperValue& resConf) const {
  auto s = settings();
  if (ds.empty() || ds == s->default_ds) return true;
  if (resConf.HasNode() && resConf.StringByName("__datasource", "") == ds) return true;
  return std::find(s->allow_ds.begin(), s->allow_ds.end(), ds) != s->allow_ds.end();
}

Error PlgDBBase::ReloadConf(SuperValue conf) {
  std::lock_guard lk(confMu_);
  if (!Warnlst) {
    Warnlst = std::make_shared<utils::SyncCycleList<std::vector<std::string>>>();
    Warnlst->ConfigMaxSize(1024);
  }
  if (OnFirstRunFunc && firstRunFlag_.exchange(1) == 0) OnFirstRunFunc();
  if (OnBeforeReloadConfFunc) OnBeforeReloadConfFunc(conf);
  if (!conf.HasNode()) conf = wrapper::NewSVObject();
  prjdb::LoadDataSourceConfig(conf.ValueByName("datasource"));

  bool reload = false;
  Error err;
  auto s = settings();
  if (conf.Exists("default-datasource") || conf.Exists("default-datasourceid")) {
    std::string ds = conf.Exists("default-datasourceid") ? conf.StringByName("default-datasourceid", "")
                                                         : conf.StringByName("default-datasource", "");
    setSettings([&](Settings& n) { n.default_ds = ds; });
  }
  if (conf.Exists("dbblock-max")) {
    int64_t m = conf.AsInt64("dbblock-max", 32);
    // a counter without slots would stop every database operation for good
    if (m < 1) {
      utils::Log().WarnTypef(GetPlugID(), "dbblock-max %d refused (at least 1), the slot counter is kept", m);
    } else {
      auto c = utils::NewBlockCounter(int32_t(std::min<int64_t>(m, INT32_MAX)));
      c->ConfigID("DBConnBlock");
      dbutils::SetDBBlockCounter(c);
    }
  }
  if (conf.Exists("trace-debug")) TraceDebug.store(conf.AsInt64("trace-debug", 0));
  if (conf.Exists("api-dbhandler")) changePrefix(conf.StringByName("api-dbhandler", ""));
  if (conf.Exists("api-prefix")) changePrefix(conf.StringByName("api-prefix", ""));
  if (std::string k = conf.StringByName("dbup_task_key", ""); !k.empty())
    setSettings([&](Settings& n) { n.task_key = k; });
  if (std::string f = conf.StringByName("db-res-file", ""); !f.empty() && f != s->dbres_file) {
    prjhttpserv::DBResCleanEx(0, GetPlugID());
    setSettings([&](Settings& n) { n.dbres_file = f; });
    reload = true;
  }
  if (std::string u = conf.StringByName("db-res-url", ""); !u.empty())
    setSettings([&](Settings& n) { n.dbres_url = u; });
  if (std::string p = conf.StringByName("db-res-prefix", ""); !p.empty() && p != s->dbres_prefix) {
    prjhttpserv::DBResCleanEx(0, GetPlugID());
    setSettings([&](Settings& n) { n.dbres_prefix = p; });
    reload = true;
  }
  if (conf.Exists("http-allow-cross-access")) {
    bool on = trueText(conf.StringByName("http-allow-cross-access", ""));
    setSettings([&](Settings& n) { n.allow_cross = on; });
  }
  if (conf.Exists("allow-datasources")) {
    std::vector<std::string> list;
    SuperValue a = conf.ValueByName("allow-datasources");
    if (a.IsArray()) {
      a.Range([&](const std::string&, const SuperValue& v) {
        if (!v.String().empty()) list.push_back(v.String());
        return true;
      });
    } else {
      utils::RangeStringSep(a.String(), ',', [&](int, std::string_view x) {
        if (!x.empty()) list.emplace_back(x);
        return true;
      });
    }
    setSettings([&](Settings& n) { n.allow_ds = list; });
  }
  if (reload) (void)ReloadDBRes();
  prjhttpserv::RegisterDBResFromJson(settings()->dbres_prefix, conf.ValueByName("dbres"), 1, GetPlugID());
  if (OnReloadConfFunc) OnReloadConfFunc(conf);
  if (DefaultMaxPackageRowCount.load() <= 0) DefaultMaxPackageRowCount.store(3000);
  return err;
}

void PlgDBBase::removePrefixRoutes(const std::string& prefix) {
  if (auto mux = httpserv::DefaultHttpHandleMap()) {
    mux->UnRegisterHandleFunc(prefix);
    mux->UnRegisterHandleFunc(prefix + kReloadRoute);
  }
  if (OnUnRegisterDBHandlerApiFunc) OnUnRegisterDBHandlerApiFunc(prefix);
}

void PlgDBBase::changePrefix(const std::string& p) {
  std::string cur = GetApiPrefix();
  if (p == cur) return;
  if (!cur.empty()) removePrefixRoutes(cur);
  setSettings([&](Settings& n) { n.api_dbhandler = p; });
  if (p.empty()) return;
  auto mux = httpserv::DefaultHttpHandleMap();
  if (!mux) {
    utils::Log().WarnTypef(GetPlugID(), "%s", prjhttpserv::kNoDefaultMuxApi);
    return;
  }
  std::weak_ptr<PlgDBBase> ws = weakSelf();
  mux->RegisterHandler(p + kReloadRoute, whttp::MakeHandler([ws](whttp::ResponseWriter& w, whttp::Request& r) {
                         if (auto s = ws.lock())
                           s->OnHttpResReloadHandler(w, r);
                         else
                           whttp::NotFound(w, r);
                       }));
  mux->RegisterHandler(p, whttp::MakeHandler([ws](whttp::ResponseWriter& w, whttp::Request& r) {
                         if (auto s = ws.lock())
                           s->OnHttpDBHandler(w, r);
                         else
                           whttp::NotFound(w, r);
                       }));
  if (OnRegisterDBHandlerApiFunc) OnRegisterDBHandlerApiFunc(p);
}

SuperValue PlgDBBase::GetDBResConf(const std::string& resid) const {
  return prjhttpserv::GetDBRes(settings()->dbres_prefix + resid);
}

void PlgDBBase::RegisterDBResItem(const std::string& resid, const SuperValue& conf) {
  if (!conf.HasNode()) {
    utils::Log().WarnTypef(GetPlugID(), "[%s]资源配置非法", resid);
    return;
  }
  prjhttpserv::RegisterDBResEx(settings()->dbres_prefix + resid, conf, 1, GetPlugID());
}

std::pair<int, Error> PlgDBBase::downloadAndRegister() {
  auto s = settings();
  if (s->dbres_url.empty()) return {0, utils::NewError("no db-res-url configured")};
  if (s->dbres_file.empty()) return {0, utils::NewError("no db-res-file configured")};
  // the file holds the SQL the API runs: only https or this host
  if (auto e = prjhttpserv::DownResFromServ(s->dbres_url, s->dbres_file, plgnet::UrlIsHttpsOrLoopback)) return {0, e};
  return prjhttpserv::RegisterDBResFromFile(s->dbres_prefix, s->dbres_file, 0, GetPlugID());
}

void PlgDBBase::scheduleDownload() {
  std::weak_ptr<PlgDBBase> ws = weakSelf();
  auto task = [ws] {
    auto s = ws.lock();
    if (!s || s->released_.load()) return;
    auto [n, err] = s->downloadAndRegister();
    if (err)
      utils::Log().WarnTypef(s->GetPlugID(), "加载资源异常:%s", err.Msg());
    else
      utils::Log().InfoTypef(s->GetPlugID(), "加载资源成功[%d]", n);
  };
  if (!utils::DefaultTimeWheel().AddTaskNextTime(Any(GetPlugID() + "-dbres"), task,
                                                 utils::Time::Now().Add(utils::kSecond)))
    (void)utils::DefaultWorkers().PostTaskFunc(Any(GetPlugID()), task);
}

std::pair<int, Error> PlgDBBase::ReloadDBRes() {
  auto s = settings();
  auto [n, err] = prjhttpserv::RegisterDBResFromFile(s->dbres_prefix, s->dbres_file, 0, GetPlugID());
  if (!err && n > 0) return {n, {}};
  scheduleDownload();
  return {0, {}};
}

void PlgDBBase::OnHttpResReloadHandler(whttp::ResponseWriter& w, whttp::Request& r) {
  auto rec = NewPlgDBRequest(&w, &r);
  // the reload replaces the SQL the API runs
  if (plgnet::Refusal f = plgnet::CheckStateChange(r); f.status != 0) {
    w.WriteHeader(f.status);
    rec->ResponseJSONValues("code", -1, "errcode", f.status, "msg", f.msg);
    return;
  }
  auto [n, err] = downloadAndRegister();
  if (err)
    rec->ResponseJSONValues("code", -1, "msg", err.Msg());
  else
    rec->ResponseJSONValues("code", 0, "n", n);
}

Error PlgDBBase::CheckRegisterApi(const std::string& key, const std::string& path, whttp::HandlerPtr h) {
  auto [cur, ok] = api_uri_map_.Load(key);
  if (ok && cur == path) return {};
  auto mux = httpserv::DefaultHttpHandleMap();
  // the route at the former path goes with its key's new mapping
  if (ok && !cur.empty() && mux) mux->UnRegisterHandleFunc(cur);
  api_uri_map_.Store(key, path);
  if (path.empty()) return {};
  if (!mux) return utils::NewError(prjhttpserv::kNoDefaultMuxApi);
  mux->RegisterHandler(path, std::move(h));
  return {};
}

Error PlgDBBase::CheckRegisterApiURI(const std::string& uri, whttp::HandlerPtr h) {
  return CheckRegisterApi(uri, GetApiPrefix() + uri, std::move(h));
}

Error PlgDBBase::CheckRegisterApiURIEx(const std::string& uri, std::function<void(PlgDBRequest&)> h) {
  std::weak_ptr<PlgDBBase> ws = weakSelf();
  return CheckRegisterApiURI(uri, whttp::MakeHandler([ws, h](whttp::ResponseWriter& w, whttp::Request& r) {
                               auto s = ws.lock();
                               if (!s) return whttp::NotFound(w, r);
                               auto rec = s->NewPlgDBRequest(&w, &r);
                               if (s->OnInitialReqFunc) s->OnInitialReqFunc(*rec);
                               h(*rec);
                             }));
}

Error PlgDBBase::CheckRegisterDBHandler(const std::string& uri, const std::string& resid, const std::string& action,
                                        std::function<bool(PlgDBRequest&)> pre) {
  std::weak_ptr<PlgDBBase> ws = weakSelf();
  return CheckRegisterApiURI(uri,
                             whttp::MakeHandler([ws, resid, action, pre](whttp::ResponseWriter& w, whttp::Request& r) {
                               auto s = ws.lock();
                               if (!s) return whttp::NotFound(w, r);
                               auto rec = s->NewPlgDBRequest(&w, &r);
                               rec->Req.SetKeyString("__resid", resid);
                               if (s->OnBeforeRequestFunc) s->OnBeforeRequestFunc(*rec);
                               if (!pre || pre(*rec)) s->InnerDBHandler(action, *rec);
                             }));
}

void PlgDBBase::UnRegisterAPI(const std::string& key) {
  auto [path, ok] = api_uri_map_.Load(key);
  if (!ok || path.empty()) return;
  if (auto mux = httpserv::DefaultHttpHandleMap()) mux->UnRegisterHandleFunc(path);
}

std::pair<Any, Error> PlgDBBase::OnObjectNotify(const Any&, int code, const Any& arg) {
  if (code == 2) {
    SuperValue conf;
    if (Error e = plgbase::ConfFromNotify(arg, conf)) return {Any(), e};
    return {Any(), ReloadConf(conf)};
  }
  if (code != 1) return {Any(), {}};
  if (OnReleaseFunc) OnReleaseFunc();
  released_.store(true);
  std::string prefix = GetApiPrefix();
  if (!prefix.empty()) removePrefixRoutes(prefix);
  setSettings([](Settings& n) { n.api_dbhandler.clear(); });
  auto mux = httpserv::DefaultHttpHandleMap();
  api_uri_map_.Range([&](const std::string&, const std::string& path) {
    if (!path.empty() && mux) mux->UnRegisterHandleFunc(path);
    return true;
  });
  prjhttpserv::DBResClean(GetPlugID());
  Close();
  return {Any(), {}};
}

prjhttpserv::HttpResult PlgDBBase::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  int type = rec.QryAsInt("type", 0);
  auto s = settings();
  if (type == 99) {
    SuperValue v = wrapper::NewSVObject();
    v.SetKeyBool("allow-cross", s->allow_cross);
    v.SetKeyString("default-datasource", s->default_ds);
    v.SetKeyString("api-prefix", s->api_dbhandler);
    if (!s->task_key.empty()) v.SetKeyString(s->task_key, utils::DefaultWorkers().GroupSimpleStatus(Any(s->task_key)));
    prjhttp::JSON2TableRec(rec.RespW, GetPlugID(), v.AsJSONBytes(false));
  } else if (type == 1) {
    auto c = dbutils::GetDBBlockCounter();
    prjhttp::ResponseBodyHtml(rec.RespW, c ? c->String() : std::string("DBConnBlock is nil"));
  } else if (type == 2) {
    prjhttp::ResponseCycleList(rec.RespW, *Warnlst, rec.QryAsStringEx("searchval", "", false), rec.QryAsInt("n", 0));
  } else {
    std::string html;
    for (auto [href, label] : {std::pair{"status?type=99", "status"}, std::pair{"status?type=1", "dbblock-status"},
                               std::pair{"status?type=2&n=100&searchval=", "warnlist"}})
      html += utils::Sprintf("<div><a href=\"%s\">%s</a></div>", href, label);
    prjhttp::ResponseBodyHtml(rec.RespW, html);
  }
  return {};
}

prjhttpserv::HttpResult PlgDBBase::OnHttpDo(prjhttpserv::PlgHttpRec& rec) {
  if (settings()->allow_cross) prjhttp::AllowCrossAccessSet(rec.RespW);
  if (Error e = rec.CheckDecodeBody()) return {SuperValue::None(), kErrParam, e};
  std::string ds = rec.QryAsStringEx("datasource", "", false);
  if (ds.empty()) return {SuperValue::None(), kErrConf, utils::NewError("请指定datasource")};
  std::string key = rec.QryAsStringEx("exec_resid", "", false);
  if (key.empty()) {
    rec.ResponseJSONValues("code", -1, "msg", std::string("nothing to do..."));
    return {};
  }
  SuperValue args = rec.Req.ValueByName("args");
  if (!args.IsObject()) {
    args = wrapper::NewSVObject();
    rec.Req.SetKeyValue("args", args);
    args = rec.Req.ValueByName("args");
  }
  rec.RangeURLParam([&](const std::string& k, const std::string& v) {
    if (k.rfind("args.", 0) == 0 && k.size() > 5) args.SetKeyString(k.substr(5), v);
    return true;
  });
  SuperValue conf = prjhttpserv::GetDBRes(key);
  if (!DatasourceAllowed(ds, conf))
    return {SuperValue::None(), kErrParam, utils::Errorf("datasource [%s] is not allowed", ds)};
  prjhttpserv::SqlFillStats filled;
  std::string sql = prjhttpserv::GetDBResSQLEx(conf, "$sql", args, &filled);
  if (sql.empty()) return {SuperValue::None(), kErrConf, utils::Errorf("%s对应的$sql没有进行配置", key)};
  if (filled.refused > 0)
    return {SuperValue::None(), kErrParam, utils::Errorf(kUnusableArg, filled.firstRefused)};
  auto [n, errsql, err] = prjdb::ExecuteBatchSQL(ds, {sql});
  if (err) {
    OpResult f = DBFailure(GetPlugID(), key, errsql.empty() ? sql : errsql, err);
    rec.ResponseJSONValues("code", -1, "errcode", f.first, "msg", f.second.Msg());
  } else {
    rec.ResponseJSONValues("code", 0, "upcnt", n);
  }
  return {};
}

OpResult DBFailure(const std::string& logType, const std::string& resid, const std::string& sql, const Error& err) {
  utils::Log().WarnTypef(logType, "[%s] sql:%s, err:%s", resid, sql, err.Msg());
  return {kErrDB, utils::Errorf("[%s]数据库执行失败", resid)};
}

std::pair<Any, Error> CreatePlgDBBaseFunc(const AnyList& args) { return plgbase::CreatePlugin<PlgDBBase>(args); }

}  // namespace plgdb
