// One HTTP request of the database API: the request record, the parameter
// records of queries, writes and statements, the route handler, the action
// dispatcher with its write queue, and the per-action handlers.
#include <chrono>

#include "MyProj/PrjHttpServ/DBRes.h"
#include "plg/plgdb/PlgDBBase.h"
#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "utils/JSONBuilder.h"
#include "utils/MultiGroupTask.h"
#include "utils/Panic.h"
#include "utils/StrUtils.h"
#include "utils/TaskSync.h"

namespace plgdb {

// ---------------------------------------------------------------- request record

PlgDBRequest::PlgDBRequest(whttp::ResponseWriter* w, whttp::Request* r) : prjhttpserv::PlgHttpRec(w, r) {}

std::string PlgDBRequest::GetURLString() const {
  if (!ReqR) return {};
  return ReqR->URL.RequestURI();
}

SuperValue PlgDBRequest::GetUpData() {
  SuperValue data = Req.ValueByName("data");
  if (!data.HasNode()) data = Req;
  if (!data.IsObject()) return data;
  RangeURLParam([&](const std::string& k, const std::string& v) {
    if (k.rfind("data.", 0) == 0 && k.size() > 5) data.SetKeyString(k.substr(5), v);
    return true;
  });
  return data;
}

void PlgDBRequest::OnAfterExecSQL(int64_t traceFlag, const std::string& sql, const Error& err, const AnyList& values) {
  if (traceFlag != 1) return;
  TracesqlBuilder += sql;
  if (!values.empty()) {
    std::string vs;
    for (const auto& v : values) vs += (vs.empty() ? "" : " ") + utils::GetStrValue(v, "");
    TracesqlBuilder += utils::Sprintf(", param:[%s]", vs);
  }
  // the server's text goes to the log (DBFailure), never into a reply
  if (err) TracesqlBuilder += ", err";
  TracesqlBuilder += "\r\n";
}

SuperValue PlgDBRequest::DoResConfig(const SuperValue& conf) { return OnResConfig ? OnResConfig(conf) : conf; }

std::shared_ptr<PlgDBRequest> PlgDBRequest::CloneForQueue() const {
  auto own = ReqR ? std::make_shared<whttp::Request>(*ReqR) : std::make_shared<whttp::Request>();
  auto c = std::make_shared<PlgDBRequest>(nullptr, own.get());
  c->ownReq_ = own;
  c->Req = Req.HasNode() ? Req.Clone() : wrapper::NewSVObject();
  c->Resp = wrapper::NewSVObject();
  c->BodyBuf = BodyBuf;
  c->PlugPath = PlugPath;
  c->UriAction = UriAction;
  c->OnGetParamValFunc = OnGetParamValFunc;
  c->OnResConfig = OnResConfig;
  c->BeforeUpdate = BeforeUpdate;
  c->BeforeQryRequestFunc = BeforeQryRequestFunc;
  c->AfterUpdate = AfterUpdate;
  return c;
}

std::shared_ptr<PlgDBRequest> NewPlgDBRequest(whttp::ResponseWriter* w, whttp::Request* r) {
  auto rec = std::make_shared<PlgDBRequest>(w, r);
  rec->Initial();
  if (utils::DebugMode.load() == 1) rec->EncodeJSONEscape = false;
  return rec;
}

// ---------------------------------------------------------------- parameter records

PlgDBParamBase::~PlgDBParamBase() { Close(); }

void PlgDBParamBase::Close() {
  if (Dao) {
    (void)Dao->Close();
    Dao.reset();
  }
}

std::pair<bool, Any> PlgDBParamBase::hookVal(const std::string& name) {
  if (HttpReq && HttpReq->OnGetParamValFunc) {
    auto r = HttpReq->OnGetParamValFunc(*this, name);
    if (r.first) return r;
  }
  if (GetParamValFunc) return GetParamValFunc(*this, name);
  return {false, Any()};
}

std::pair<bool, Any> PlgDBParamBase::GetParamVal(const std::string& name) { return hookVal(name); }

namespace {
std::pair<bool, Any> memberVal(const SuperValue& obj, const std::string& name) {
  if (!obj.IsObject()) return {false, Any()};
  SuperValue v = obj.ValueByName(name);
  if (!v.HasNode()) return {false, Any()};
  if (v.IsObject() || v.IsArray()) return {true, Any(v.AsJSONBytes(false))};
  // a number with a fraction or an exponent as written: its double may name another row
  if (v.Kind() == wrapper::SVKind::Double) return {true, Any(v.String())};
  return {true, v.Variant()};
}
}  // namespace

std::pair<bool, Any> PlgDBQryParam::GetParamVal(const std::string& name) {
  auto r = hookVal(name);
  if (r.first) return r;
  return memberVal(Args, name);
}

// Writes and statements also find the request's arguments and, for writes,
// the data members: without them their check rules could never pass.
std::pair<bool, Any> PlgDBExecParam::GetParamVal(const std::string& name) {
  auto r = hookVal(name);
  if (r.first) return r;
  return memberVal(Args, name);
}

std::pair<bool, Any> PlgDBUpdateParam::GetParamVal(const std::string& name) {
  auto r = hookVal(name);
  if (r.first) return r;
  r = memberVal(Args, name);
  if (r.first) return r;
  return memberVal(Data, name);
}

std::string PlgDBParamBase::ReqStringByName(const std::string& name, const std::string& def) const {
  if (!Req.HasNode() || !Req.ExistsByPath(name)) return def;
  return Req.StringByPath(name, def);
}

int64_t PlgDBParamBase::ReqIntByName(const std::string& name, int64_t def) const {
  if (!Req.HasNode() || !Req.ExistsByPath(name)) return def;
  return Req.Int64ByPath(name, def);
}

// ---------------------------------------------------------------- plug-in side

std::shared_ptr<PlgDBRequest> PlgDBBase::NewPlgDBRequest(whttp::ResponseWriter* w, whttp::Request* r) {
  auto rec = plgdb::NewPlgDBRequest(w, r);
  if (settings()->allow_cross && w) prjhttp::AllowCrossAccessSet(w);
  (void)rec->DecodeRequestBodyAsJSONCache(false);
  if (!rec->Req.IsObject()) {
    // a body of [1], "x" or 1 names no member the actions read: not an empty request
    if (!rec->BodyErr && !rec->BodyBuf.empty()) rec->BodyErr = utils::NewError("the request body is not a JSON object");
    rec->Req = wrapper::NewSVObject();
  }
  PlgDBRequest* raw = rec.get();
  rec->OnBeforeResponseFunc = [raw](prjhttp::HttpRec&) {
    return !raw->OnDBBeforeResponseFunc || raw->OnDBBeforeResponseFunc(*raw);
  };
  if (TraceDebug.load() == 1 && r) {
    std::string url = r->URL.EscapedPath();
    if (!r->URL.RawQuery.empty()) url += "?" + prjhttpserv::MaskQuery(r->URL.RawQuery);
    std::string text = utils::Sprintf("[%s]请求参数\n", rec->ClientAddr());
    text += utils::Sprintf("url:%s\n", url);
    text += utils::Sprintf("Method:%s\n", r->Method);
    text += prjhttpserv::MaskHeaderLines(r->Hdr);
    text += "\n";
    text += prjhttpserv::MaskBody(rec->BodyBuf);
    text += "\n";
    auto start = std::chrono::steady_clock::now();
    auto lst = Warnlst;
    rec->OnResponseFunc = [text, start, lst](const whttp::Header& h, std::string_view body) mutable {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      text += utils::Sprintf("响应(%d ms)\n", int64_t(ms));
      text += prjhttpserv::MaskHeaderLines(h);
      text += "\n";
      text += prjhttpserv::MaskBody(body);
      text += "\n";
      if (lst) lst->Push({utils::Sprintf("[%s]%s", utils::NowString(), text)});
    };
  }
  return rec;
}

void PlgDBBase::OnHttpDBHandler(whttp::ResponseWriter& w, whttp::Request& r) {
  auto body = [&] {
    auto rec = NewPlgDBRequest(&w, &r);
    if (r.Method == "OPTIONS") {
      rec->ResponseJSONValues("code", 0);
      return;
    }
    std::string path = r.URL.Path;
    std::string prefix = GetApiPrefix();
    if (!prefix.empty() && path.rfind(prefix, 0) == 0) path = path.substr(prefix.size());
    if (!path.empty() && path[0] == '/') path = path.substr(1);
    size_t slash = path.find('/');
    if (slash == std::string::npos || slash == 0) {
      rec->ResponseJSONValues("code", -1, "errcode", kErrParam, "msg", std::string("请指定资源ID"));
      return;
    }
    std::string resid = path.substr(0, slash), action = path.substr(slash);
    rec->Req.SetKeyString("__resid", resid);
    std::string def = DefaultDatasource();
    if (!def.empty() && rec->QryAsStringEx("__datasource", "", false).empty())
      rec->Req.SetKeyString("__datasource", def);
    if (OnBeforeRequestFunc) OnBeforeRequestFunc(*rec);
    InnerDBHandler(action, *rec);
  };
  if (utils::PanicGuardSwitch.load())
    utils::PanicHandlerWithDebugString(GetPlugID() + " OnHttpDBHandler", body);
  else
    body();
}

namespace {
constexpr const char* kNoSuchAction = "不支持的操作[%s]";

enum class Act { List, Get, Update, ExUpdate, Batch, Add, Del, Exec, None };

Act classify(const std::string& a) {
  if (a.size() <= 1) return Act::List;
  auto starts = [&](const char* p) { return a.rfind(p, 0) == 0; };
  if (starts("/list")) return Act::List;
  if (starts("/get")) return Act::Get;
  if (starts("/update")) return Act::Update;
  if (starts("/exupdate")) return Act::ExUpdate;
  if (starts("/batchupdate")) return Act::Batch;
  if (starts("/add")) return Act::Add;
  if (starts("/del")) return Act::Del;
  if (starts("/exec")) return Act::Exec;
  return Act::None;
}
}  // namespace

OpResult PlgDBBase::runQueued(PlgDBRequest& rec, const std::function<OpResult(PlgDBRequest&)>& op, bool& timedOut) {
  timedOut = false;
  std::string key = Dbup_task_key();
  if (key.empty()) return op(rec);
  // the queued task works on a copy of its own: after a time-out it may
  // still run, but it no longer meets this request's reply or trace
  auto job = rec.CloneForQueue();
  auto result = std::make_shared<OpResult>(0, Error());
  bool done = utils::DefaultWorkers().WaitForFuncDone(
      Any(key), utils::Duration(std::chrono::nanoseconds(QueueWaitTimeout).count()),
      [job, op, result] { *result = op(*job); });
  if (!done) {
    timedOut = true;
    return {kErrConf, utils::Errorf("[%s]数据库队列操作超时", key)};
  }
  job->Resp.Range([&](const std::string& k, const SuperValue& v) {
    rec.Resp.SetKeyValue(k, v);
    return true;
  });
  rec.TracesqlBuilder += job->TracesqlBuilder;
  return *result;
}

void PlgDBBase::InnerHttpDBQueue(PlgDBRequest& rec, const std::function<void(PlgDBRequest&)>& fn) {
  bool timedOut = false;
  runQueued(
      rec,
      [&fn](PlgDBRequest& r) {
        fn(r);
        return OpResult{0, Error()};
      },
      timedOut);
  if (timedOut)
    rec.ResponseJSONValues("code", -1, "errcode", kErrConf, "msg",
                           utils::Sprintf("[%s]数据库队列操作超时", Dbup_task_key()));
}

void PlgDBBase::InnerDBHandler(const std::string& action, PlgDBRequest& rec) {
  auto body = [&] {
    Act a = classify(action);
    OpResult res{0, Error()};
    bool timedOut = false;
    const bool changes = a != Act::List && a != Act::Get && a != Act::None;
    if (changes && plgnet::RefuseStateChange(rec)) return;
    if (rec.BodyErr) {
      // refused before any statement: read as {} it would be another request (every row, no key)
      res = {kErrParam, rec.BodyErr};
    } else if (a == Act::List) {
      res = OnHttpRequestList(rec);
    } else if (a == Act::Get) {
      rec.Req.SetKeyString("__single", "data");
      res = OnHttpRequestList(rec);
    } else if (a == Act::None) {
      // answered as done, a mistyped action would look like a write that went through
      res = {kErrParam, utils::Errorf(kNoSuchAction, action)};
    } else {
      // writes and statements change data whatever the method: the control
      // API's checks (foreign pages, rebound host names, its credential) ran above
      std::function<OpResult(PlgDBRequest&)> op;
      switch (a) {
        case Act::Update:
          op = [this](PlgDBRequest& r) { return OnHttpDBResUpdateOne(r); };
          break;
        case Act::ExUpdate:
          op = [this](PlgDBRequest& r) { return OnHttpDBResExUpdateOne(r); };
          break;
        case Act::Batch:
          op = [this](PlgDBRequest& r) { return OnHttpDBResBatchUpdate(r); };
          break;
        case Act::Add:
          op = [this](PlgDBRequest& r) { return OnHttpDBResInsertOne(r); };
          break;
        case Act::Del:
          op = [this](PlgDBRequest& r) { return OnHttpDBResDelOne(r); };
          break;
        case Act::Exec:
        default:  // list, get and unknown actions are answered above
          op = [this](PlgDBRequest& r) { return OnHttpDBResExec(r); };
          break;
      }
      // the queued task holds the plug-in alive until it has run
      auto self = std::static_pointer_cast<PlgDBBase>(shared_from_this());
      res = runQueued(
          rec, [self, op](PlgDBRequest& r) { return op(r); }, timedOut);
    }
    // a statement the server refused stays in the log, out of the reply
    if (res.first == kErrDB) rec.Resp.RemoveKey("tracesql");
    else if (!rec.TracesqlBuilder.empty() && !timedOut) rec.Resp.SetKeyString("tracesql", rec.TracesqlBuilder);
    if (res.first != 0 && res.second) {
      rec.Resp.SetKeyInt("code", -1);
      rec.Resp.SetKeyInt("errcode", res.first);
      rec.Resp.SetKeyString("msg", res.second.Msg());
    } else if (res.second) {
      rec.Resp.SetKeyInt("code", -1);
      rec.Resp.SetKeyString("msg", res.second.Msg());
    } else {
      rec.Resp.SetKeyInt("code", 0);
    }
    rec.ResponseAsJSON();
  };
  if (utils::PanicGuardSwitch.load())
    utils::PanicHandlerWithDebugString(action + "\r\n" + rec.Req.AsJSONBytes(false), body);
  else
    body();
}

// the common request values of every action, taken out of the body
template <class P>
void PlgDBBase::fillParam(PlgDBRequest& rec, P& p) {
  p.HttpReq = &rec;
  p.DataSourceid = rec.QryAsStringEx("__datasource", "", true);
  p.DBName = rec.QryAsStringEx("__dbname", "", true);
  p.ResID = rec.QryAsStringEx("__resid", "", true);
  p.Req = rec.Req;
  p.Resp = rec.Resp;
}

namespace {
SuperValue readArgs(PlgDBRequest& rec, bool wholeBodyFallback) {
  SuperValue args = rec.Req.ValueByName("args");
  if (!args.IsObject() && !args.IsArray()) {
    if (wholeBodyFallback) {
      args = rec.Req;
    } else {
      rec.Req.SetKeyValue("args", wrapper::NewSVObject());
      args = rec.Req.ValueByName("args");
    }
  }
  if (args.IsObject())
    rec.RangeURLParam([&](const std::string& k, const std::string& v) {
      if (k.rfind("args.", 0) == 0 && k.size() > 5) args.SetKeyString(k.substr(5), v);
      return true;
    });
  return args;
}
}  // namespace

OpResult PlgDBBase::OnHttpRequestList(PlgDBRequest& rec) {
  // a read's conditions are named members: args of another type would drop them all and list every row
  if (SuperValue a = rec.Req.ValueByName("args"); a.HasNode() && a.Kind() != wrapper::SVKind::Null && !a.IsObject())
    return {kErrParam, utils::NewError("[args]须为JSON对象")};
  PlgDBQryParam p;
  fillParam(rec, p);
  p.Args = readArgs(rec, false);
  std::string single = rec.QryAsStringEx("__single", "", true);
  std::string low = utils::ToLowerAscii(single);
  if (low == "true" || low == "1" || single == "是")
    p.SingleName = "data";
  else
    p.SingleName = single;
  auto r = DBResQryList(p);
  p.Close();
  return r;
}

namespace {
OpResult noResid(const std::string& id) { return {kErrParam, utils::Errorf("请指定资源ID(resid)[%s]", id)}; }
}  // namespace

#define PLGDB_WRITE_HANDLER(NAME, OP, NEEDID)               \
  OpResult PlgDBBase::NAME(PlgDBRequest& rec) {             \
    PlgDBUpdateParam p;                                     \
    fillParam(rec, p);                                      \
    if (NEEDID && p.ResID.empty()) return noResid(p.ResID); \
    p.Args = rec.Req.ValueByName("args");                   \
    p.Data = rec.GetUpData();                               \
    auto r = OP(p);                                         \
    p.Close();                                              \
    return r;                                               \
  }

PLGDB_WRITE_HANDLER(OnHttpDBResUpdateOne, DBResUpdateOne, true)
PLGDB_WRITE_HANDLER(OnHttpDBResExUpdateOne, DBResExUpdateOne, true)
PLGDB_WRITE_HANDLER(OnHttpDBResBatchUpdate, DBResBatchUpdate, true)
PLGDB_WRITE_HANDLER(OnHttpDBResInsertOne, DBResInsertOne, false)
PLGDB_WRITE_HANDLER(OnHttpDBResDelOne, DBResDelOne, true)
#undef PLGDB_WRITE_HANDLER

OpResult PlgDBBase::OnHttpDBResExec(PlgDBRequest& rec) {
  PlgDBExecParam p;
  fillParam(rec, p);
  if (p.ResID.empty()) return noResid(p.ResID);
  p.Args = readArgs(rec, true);
  auto r = DBResExec(p);
  p.Close();
  return r;
}

OpResult PlgDBBase::resolveDatasource(PlgDBParamBase& p, const SuperValue& conf) {
  std::string resDs = conf.StringByName("__datasource", "");
  if (!resDs.empty()) {
    p.DataSourceid = resDs;
  } else if (p.DataSourceid.empty()) {
    p.DataSourceid = DefaultDatasource();
  } else if (!DatasourceAllowed(p.DataSourceid, conf)) {
    return {kErrParam, utils::Errorf("datasource [%s] is not allowed", p.DataSourceid)};
  }
  if (!p.DBName.empty() && !prjdb::IsPlainFieldName(p.DBName))
    return {kErrParam, utils::Errorf("database name [%s] is not a plain name", p.DBName)};
  return {0, Error()};
}

OpResult PlgDBBase::findResConf(PlgDBParamBase& p) {
  SuperValue conf = p.DBResConf.HasNode() ? p.DBResConf : GetDBResConf(p.ResID);
  if (p.HttpReq) conf = p.HttpReq->DoResConfig(conf);
  if (!conf.HasNode()) return {kErrParam, utils::Errorf("找不到对应的资源[%s]", p.ResID)};
  p.DBResConf = conf;
  return resolveDatasource(p, conf);
}

void PlgDBBase::traceStatements(PlgDBParamBase& p, int64_t flag) {
  if (flag != 1 || !p.Dao || !p.Dao->DBConn) return;
  PlgDBRequest* rq = p.HttpReq;
  p.Dao->DBConn->OnAfterExecuteSQLFunc = [rq](const std::string& sql, const Error& err, const AnyList& vals) {
    if (rq) rq->OnAfterExecSQL(1, sql, err, vals);
  };
}

OpResult PlgDBBase::checkFailure(const SuperValue& rule) {
  int64_t code = rule.AsInt64("errcode", 0);
  return {code == 0 ? kErrParam : int(code), utils::NewError(rule.StringByName("msg", "check failed"))};
}

}  // namespace plgdb
