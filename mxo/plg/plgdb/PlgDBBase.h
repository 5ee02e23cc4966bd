#pragma once
// "db.base": the HTTP database API. Requests under a configured prefix name a
// resource of the registry and an action (list, get, update, exupdate,
// batchupdate, add, del, exec); the resource's SQL definitions decide what
// runs. Writes may be queued one at a time per task key. Write and exec
// actions need the control API's credential when one is configured, and a
// request may use only the datasources its plug-in and resource allow.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "MyProj/PrjDBUtils/DAOHelper.h"
#include "MyProj/PrjHttpServ/DBRes.h"
#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Queues.h"
#include "utils/SyncMap.h"
#include "whttp/Http.h"

namespace plgdb {

using plgbase::Any;
using plgbase::AnyList;
using plgbase::Error;
using plgbase::SuperValue;

inline constexpr const char* kDBBaseType = "db.base";
inline constexpr int kErrParam = 20000;
inline constexpr int kErrConf = 503;
inline constexpr int kErrDB = 504;
// a request value that its place in a statement cannot take (named)
inline constexpr const char* kUnusableArg = "参数[%s]的值不能用于查询条件";

class PlgDBBase;
class PlgDBRequest;
struct PlgDBParamBase;
struct PlgDBQryParam;
struct PlgDBExecParam;
struct PlgDBUpdateParam;

using ParamLookup = std::function<std::pair<bool, Any>(const std::string& name)>;

class PlgDBRequest : public prjhttpserv::PlgHttpRec {
 public:
  PlgDBRequest(whttp::ResponseWriter* w, whttp::Request* r);

  std::string TracesqlBuilder;
  std::function<std::pair<bool, Any>(PlgDBParamBase&, const std::string&)> OnGetParamValFunc;
  std::function<SuperValue(const SuperValue&)> OnResConfig;
  std::function<bool(PlgDBUpdateParam&)> BeforeUpdate;
  std::function<bool(PlgDBQryParam&)> BeforeQryRequestFunc;
  std::function<bool(PlgDBRequest&)> OnDBBeforeResponseFunc;
  std::function<void(PlgDBUpdateParam&, const prjdb::DaoUpdateRecord&)> AfterUpdate;

  std::string GetURLString() const;
  SuperValue GetUpData();
  void OnAfterExecSQL(int64_t traceFlag, const std::string& sql, const Error& err, const AnyList& values);
  SuperValue DoResConfig(const SuperValue& conf);
  // A copy that owns its request and reply, for work queued on another task.
  std::shared_ptr<PlgDBRequest> CloneForQueue() const;

 private:
  std::shared_ptr<whttp::Request> ownReq_;
};

std::shared_ptr<PlgDBRequest> NewPlgDBRequest(whttp::ResponseWriter* w, whttp::Request* r);

struct PlgDBParamBase {
  virtual ~PlgDBParamBase();
  PlgDBRequest* HttpReq = nullptr;
  std::string ResID, DataSourceid, DBName, SingleName;
  SuperValue Req = SuperValue::None();
  SuperValue Resp = SuperValue::None();
  SuperValue DBResConf = SuperValue::None();
  SuperValue Args = SuperValue::None();
  prjdb::DAOHelperPtr Dao;
  std::function<std::pair<bool, Any>(PlgDBParamBase&, const std::string&)> GetParamValFunc;

  void Close();
  virtual std::pair<bool, Any> GetParamVal(const std::string& name);
  std::string ReqStringByName(const std::string& name, const std::string& def) const;
  int64_t ReqIntByName(const std::string& name, int64_t def) const;
  ParamLookup Lookup() {
    return [this](const std::string& n) { return GetParamVal(n); };
  }

 protected:
  std::pair<bool, Any> hookVal(const std::string& name);
};

struct PlgDBQryParam : PlgDBParamBase {
  int64_t TraceSQL = 0;
  std::pair<bool, Any> GetParamVal(const std::string& name) override;
};

struct PlgDBExecParam : PlgDBParamBase {
  bool trans = false;
  int64_t tracesql = 0;
  std::pair<bool, Any> GetParamVal(const std::string& name) override;
};

struct PlgDBUpdateParam : PlgDBParamBase {
  SuperValue Data = SuperValue::None();
  SuperValue UpConf = SuperValue::None();
  bool trans = false;
  std::string err_sql;
  int64_t tracesql = 0;
  std::string table, keyfields, ignoreupdatefields, ignoreinsertfields;
  int64_t uptype = 0, batchupflag = 0;
  std::string InsertIfEmpty;
  std::pair<bool, Any> GetParamVal(const std::string& name) override;
};

// (result code, error)
using OpResult = std::pair<int, Error>;

// A statement the server refused: the statement and the server's text go to
// the log under logType, the reply names the resource only (504).
OpResult DBFailure(const std::string& logType, const std::string& resid, const std::string& sql, const Error& err);

// The columns a statement shows, as the server names them without reading a
// row; an error when it cannot be asked.
using StatementColumns = std::function<std::pair<std::vector<std::string>, Error>(const std::string& sql)>;

// What a list or get reads with: a resource's "$sel" definition (already
// chosen for the driver) and where its values and columns come from.
struct SelectSource {
  SuperValue sel = SuperValue::None();
  std::string driver;    // "sql-<driver>" before "sql"
  ParamLookup paramHook;  // the data layer's parameter hook, or none
  StatementColumns columns;  // none: a requested ordering is never used
};

struct SelectStatements {
  std::string select, count;
  bool runCount = false;  // the request asks for the count
  int64_t pagesize = 0;
};

// Builds the statements of a list or get from the request (Req, Args,
// SingleName and the lookup of p) without running them; only the columns
// of a requested ordering are asked. A value that a condition or a
// placeholder of the statement cannot use fails with 20000 naming it.
OpResult BuildSelectStatements(PlgDBQryParam& p, const SelectSource& src, SelectStatements& out);

class PlgDBBase : public plgbase::PlgBase,
                  public wrapper::IReloadConf,
                  public utils::IObjectNotify,
                  public prjhttpserv::IHttpStatus,
                  public prjhttpserv::IHttpDo {
 public:
  PlgDBBase();
  ~PlgDBBase() override;

  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  prjhttpserv::HttpResult OnHttpDo(prjhttpserv::PlgHttpRec& rec) override;

  std::string GetApiPrefix() const;
  std::string DefaultDatasource() const;
  SuperValue GetDBResConf(const std::string& resid) const;
  void RegisterDBResItem(const std::string& resid, const SuperValue& conf);
  std::pair<int, Error> ReloadDBRes();
  template <class... A>
  void PushWarnlist(const std::string& fmt, const A&... a) {
    Warnlst->Push({utils::Sprintf("[%s]%s", utils::NowString(), utils::Sprintf(fmt, a...))});
  }
  Error CheckRegisterApi(const std::string& key, const std::string& path, whttp::HandlerPtr h);
  Error CheckRegisterApiEx(const std::string& key, whttp::HandlerPtr h) { return CheckRegisterApi(key, key, h); }
  Error CheckRegisterApiURI(const std::string& uri, whttp::HandlerPtr h);
  Error CheckRegisterApiURIEx(const std::string& uri, std::function<void(PlgDBRequest&)> h);
  Error CheckRegisterDBHandler(const std::string& uri, const std::string& resid, const std::string& action,
                               std::function<bool(PlgDBRequest&)> pre);
  void UnRegisterAPI(const std::string& key);

  // request handling
  void OnHttpDBHandler(whttp::ResponseWriter& w, whttp::Request& r);
  void OnHttpResReloadHandler(whttp::ResponseWriter& w, whttp::Request& r);
  void InnerDBHandler(const std::string& action, PlgDBRequest& rec);
  void InnerHttpDBQueue(PlgDBRequest& rec, const std::function<void(PlgDBRequest&)>& fn);
  std::shared_ptr<PlgDBRequest> NewPlgDBRequest(whttp::ResponseWriter* w, whttp::Request* r);
  OpResult OnHttpRequestList(PlgDBRequest& rec);
  OpResult OnHttpDBResUpdateOne(PlgDBRequest& rec);
  OpResult OnHttpDBResExUpdateOne(PlgDBRequest& rec);
  OpResult OnHttpDBResBatchUpdate(PlgDBRequest& rec);
  OpResult OnHttpDBResInsertOne(PlgDBRequest& rec);
  OpResult OnHttpDBResDelOne(PlgDBRequest& rec);
  OpResult OnHttpDBResExec(PlgDBRequest& rec);

  // queries
  OpResult DBResQryList(PlgDBQryParam& p);
  static void checkProcessVar(std::string& text, const ParamLookup& lookup);
  static std::pair<bool, SuperValue> checkVarByResConf(const SuperValue& rules, const ParamLookup& lookup);

  // writes
  OpResult checkReadDBRes(PlgDBUpdateParam& p);
  bool innerBeforeUpdate(PlgDBUpdateParam& p);
  std::string innerGetDBResSQL(const SuperValue& step, const SuperValue& args, const std::string& driver,
                               PlgDBParamBase& p, prjhttpserv::SqlFillStats* stats = nullptr);
  prjdb::DAOHelperPtr NewDAOHelper(const std::string& ds);
  prjdb::DAOHelperPtr NewDAOHelperEx(const std::string& ds, const std::string& dbname);
  prjdb::DAOHelperPtr DoNewDAOHelper(const std::string& ds, const std::string& dbname, PlgDBParamBase& extra);
  OpResult DBResUpdateOne(PlgDBUpdateParam& p);
  OpResult DBResExUpdateOne(PlgDBUpdateParam& p);
  OpResult DBResInsertOne(PlgDBUpdateParam& p);
  OpResult DBResDelOne(PlgDBUpdateParam& p);
  OpResult DBResBatchUpdate(PlgDBUpdateParam& p);
  OpResult DBResExec(PlgDBExecParam& p);
  void PostASyncExec() {}

  // Whether a request may name this datasource: the default one, one its
  // resource names in "__datasource", or one of "allow-datasources".
  bool DatasourceAllowed(const std::string& ds, const SuperValue& resConf) const;

  std::string Dbup_task_key() const;
  std::atomic<int64_t> DefaultMaxPackageRowCount{0};
  std::atomic<int64_t> TraceDebug{0};
  // how long a request waits for its queued write
  std::chrono::milliseconds QueueWaitTimeout{30000};
  std::shared_ptr<utils::SyncCycleList<std::vector<std::string>>> Warnlst;

  std::function<void(const std::string&)> OnRegisterDBHandlerApiFunc;
  std::function<void(const std::string&)> OnUnRegisterDBHandlerApiFunc;
  std::function<void(const SuperValue&)> OnBeforeReloadConfFunc;
  std::function<void(const SuperValue&)> OnReloadConfFunc;
  std::function<void()> OnReleaseFunc;
  std::function<prjdb::DAOHelperPtr(const std::string&, const std::string&, PlgDBParamBase&)> OnNewDAOHelperFunc;
  std::function<void(PlgDBRequest&)> OnInitialReqFunc;
  std::function<void()> OnFirstRunFunc;
  std::function<void(PlgDBUpdateParam&, const SuperValue&, int)> OnAfterUpdateFunc;
  std::function<void(PlgDBUpdateParam&)> OnBeforeUpdateRequestFunc;
  std::function<bool(PlgDBQryParam&)> OnBeforeQryRequestFunc;
  std::function<void(PlgDBRequest&)> OnBeforeRequestFunc;

  struct Settings {
    std::string dbres_file, dbres_url, dbres_prefix, api_dbhandler, task_key, default_ds;
    std::vector<std::string> allow_ds;
    bool allow_cross = false;
  };
  std::shared_ptr<const Settings> settings() const { return settings_.load(); }

 private:
  void setSettings(const std::function<void(Settings&)>& change);
  void changePrefix(const std::string& p);
  void removePrefixRoutes(const std::string& prefix);
  void scheduleDownload();
  std::pair<int, Error> downloadAndRegister();
  OpResult runQueued(PlgDBRequest& rec, const std::function<OpResult(PlgDBRequest&)>& op, bool& timedOut);
  template <class P>
  void fillParam(PlgDBRequest& rec, P& p);
  OpResult resolveDatasource(PlgDBParamBase& p, const SuperValue& conf);
  // the resource configuration of the parameters (20000 without one) and
  // the datasource they may use
  OpResult findResConf(PlgDBParamBase& p);
  // with trace flag 1 every statement of the connection goes to the request's trace
  static void traceStatements(PlgDBParamBase& p, int64_t flag);
  // a failed check rule: its "errcode" (20000 when none) and "msg"
  static OpResult checkFailure(const SuperValue& rule);
  std::weak_ptr<PlgDBBase> weakSelf();

  std::atomic<std::shared_ptr<const Settings>> settings_;
  std::mutex confMu_;
  utils::SyncMap<std::string, std::string> api_uri_map_;
  std::atomic<uint8_t> firstRunFlag_{0};
  std::atomic<bool> released_{false};
};

std::pair<Any, Error> CreatePlgDBBaseFunc(const AnyList& args);

// Fills "$name$" placeholders of a configured statement: the lookup's value,
// else the built-in names now, date, newid, rand_8_key and randnum_4, else
// empty; outside values under the rules of FillSqlText (stats counts the
// unquoted places left without a usable value).
std::string FillResourceSQL(std::string_view text, const ParamLookup& lookup,
                            prjhttpserv::SqlFillStats* stats = nullptr);
// The same for a configured record value (not SQL text).
std::string FillResourceValue(std::string_view text, const ParamLookup& lookup);

}  // namespace plgdb
