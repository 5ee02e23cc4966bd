#include "plg/plgdb/PlgDbReader.h"

#include "MyProj/PrjDBUtils/PrjDBConf.h"
#include "MyProj/PrjDBUtils/PrjDBRows.h"
#include "MyProj/PrjHttpServ/DBRes.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "db-utils/DBRegistry.h"
#include "plg/plgdb/PlgDBBase.h"
#include "utils/Bits.h"
#include "utils/JSONBuilder.h"
#include "utils/Logger.h"
#include "utils/ObjFactory.h"
#include "utils/Sections.h"
#include "utils/StrUtils.h"

namespace plgdb {

KvItemPtr CheckGetKvItemEx(KvGroup& group, const std::string& key, const std::function<Any()>& tag) {
  return group
      .LoadOrStoreFunc2(key,
                        [&] {
                          auto it = std::make_shared<KvItem>();
                          it->Id = key;
                          if (tag) it->Tag = tag();
                          return it;
                        })
      .first;
}

Error PlgDataSourceMgr::ReloadConf(SuperValue conf) {
  if (conf.HasNode() && conf.Exists("datasource")) prjdb::LoadDataSourceConfig(conf.ValueByName("datasource"));
  return {};
}

std::string EncodeVarValue(const std::string& v, int64_t encode) {
  switch (encode) {
    case 1: {
      std::string b = utils::Base64Encode(utils::ByteSpan(reinterpret_cast<const uint8_t*>(v.data()), v.size()), false);
      for (char& c : b) {
        if (c == '+')
          c = '-';
        else if (c == '/')
          c = '_';
      }
      while (!b.empty() && b.back() == '=') b.pop_back();
      return b;
    }
    case 2: {
      static const char* hex = "0123456789ABCDEF";
      std::string out;
      for (unsigned char c : v) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
          out += char(c);
        else if (c == ' ')
          out += '+';
        else {
          out += '%';
          out += hex[c >> 4];
          out += hex[c & 15];
        }
      }
      return out;
    }
    case 3:
      return utils::EscapeJsonStrSimple(v);
    default:
      return v;
  }
}

// ---------------------------------------------------------------- readers

PlgDbReaderBase::PlgDbReaderBase() = default;
PlgDbReaderBase::~PlgDbReaderBase() {
  if (innerHttp) innerHttp->Release();
}

std::string PlgDbReaderBase::datasource() const {
  std::lock_guard lk(mu_);
  return datasource_;
}
std::string PlgDbReaderBase::selsql() const {
  std::lock_guard lk(mu_);
  return selsql_;
}
std::string PlgDbReaderBase::LastQuery() const {
  std::lock_guard lk(mu_);
  return lastquery_;
}

void PlgDbReaderBase::setLastQuery(const std::string& val, const std::string& sql) {
  std::string q = utils::Sprintf("[%s]val:%s, sql:%s", utils::NowString(), val, sql);
  std::lock_guard lk(mu_);
  lastquery_ = std::move(q);
}

void PlgDbReaderBase::logMsg(bool warn, const std::string& msg) {
  if (auto l = msglst) l->LogMsg(msg);
  if (warn)
    utils::Log().WarnTypef(GetPlugID(), "%s", msg);
  else
    utils::Log().InfoTypef(GetPlugID(), "%s", msg);
}

Error PlgDbReaderBase::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return {};
  if (!innerHttp) {
    innerHttp = std::make_unique<prjhttpserv::InnerHttp>();
    innerHttp->ownerPlug = std::static_pointer_cast<utils::Object>(shared_from_this());
  }
  (void)innerHttp->ReloadConf(conf);
  std::weak_ptr<PlgBase> ws = shared_from_this();
  if (Error e = innerHttp->CheckRegisterJSONApi("get", [ws](prjhttp::HttpRec& rec) {
        auto s = std::static_pointer_cast<PlgDbReaderBase>(ws.lock());
        if (s) s->onGet(rec);
      }))
    utils::Log().WarnTypef(GetPlugID(), "%s", e.Msg());
  int64_t secs = 3;
  SuperValue ce = conf.ValueByName("cache-expire-secs");
  if (ce.HasNode()) secs = utils::StrToInt64Def(ce.String(), 3);
  {
    std::lock_guard lk(mu_);
    cache_expire = utils::kSecond * secs;
    datasource_ = conf.StringByName("datasource", "");
    selsql_ = conf.StringByName("sql", "");
  }
  if (!msglst) {
    msglst = std::make_shared<utils::SyncCycleList<std::vector<std::string>>>();
    msglst->ConfigMaxSize(1024);
  }
  return {};
}

Error PlgDbReaderBase::Close() {
  PlgBase::Close();
  if (innerHttp) innerHttp->Release();
  return {};
}

void PlgDbReaderBase::trimCache() {
  while (kvlst.Count() > kMaxCacheEntries) {
    std::string oldest;
    utils::Time t;
    bool first = true;
    kvlst.Range([&](const std::string& k, const KvItemPtr& it) {
      std::lock_guard lk(it->mu);
      if (first || it->Uptime.Sub(t).ns < 0) {
        oldest = k;
        t = it->Uptime;
        first = false;
      }
      return true;
    });
    if (first) return;
    kvlst.RemoveEx(oldest);
  }
}

Error PlgDbReaderBase::refresh(const KvItemPtr& item, const std::function<std::pair<Error, std::string>()>& read) {
  utils::Duration expire;
  {
    std::lock_guard lk(mu_);
    expire = cache_expire;
  }
  {
    std::lock_guard lk(item->mu);
    if (!item->Uptime.IsZero() && utils::Time::Now().Sub(item->Uptime) < expire) return {};
  }
  auto [err, val] = read();
  // a failed read is answered as a failure and never kept: the next request reads again
  if (err) return err;
  std::lock_guard lk(item->mu);
  item->Val = Any(val);
  item->Uptime = utils::Time::Now();
  return {};
}

namespace {
// The reader's statement with the request's id (when it takes one) and type;
// stats counts the unquoted places they leave without a usable value.
std::string readerSQL(const std::string& text, const std::string* id, const std::string& type,
                      prjhttpserv::SqlFillStats* stats = nullptr) {
  return prjhttpserv::FillSqlText(
      text,
      [&](const std::string& n) {
        if (id && n == "id") return prjhttpserv::SqlFillValue{true, *id, false};
        if (n == "type") return prjhttpserv::SqlFillValue{true, type, false};
        return prjhttpserv::SqlFillValue{};
      },
      true, stats);
}

// the name of a request value that the statement cannot take, answered
// before the statement is sent; empty when every value fits
std::string unusableValue(prjhttp::HttpRec& rec, bool raw, const std::string& text, const std::string* id,
                          const std::string& type) {
  prjhttpserv::SqlFillStats st;
  (void)readerSQL(text, id, type, &st);
  if (st.refused == 0) return {};
  std::string msg = utils::Sprintf(kUnusableArg, st.firstRefused);
  if (raw)
    rec.ResponseBuf("err:" + msg);
  else
    rec.ResponseJSONValues("code", -1, "errcode", kErrParam, "msg", msg);
  return st.firstRefused;
}
}  // namespace

std::pair<Error, std::string> PlgDbReader::ReadVar(const std::string& id, const std::string& type) {
  dbutils::DBHelper h(datasource());
  std::string sql = readerSQL(selsql(), &id, type);
  auto [v, err] = prjdb::QueryFirstVal1(h, sql);
  std::string val = err ? std::string() : utils::GetStrValue(v, "");
  if (err) LogWarnMessage("sql:%s, err:%s", sql, err.Msg());
  setLastQuery(val, sql);
  h.Close();
  return {err, val};
}

std::pair<Error, std::string> PlgDbVarlstReader::ReadVar(const std::string& type, const std::string& sep,
                                                         int64_t encode) {
  dbutils::DBHelper h(datasource());
  std::string sql = readerSQL(selsql(), nullptr, type);
  std::string text;
  Error err = prjdb::QuerySQLRange(h, sql, [&](int, const dbutils::SqlRow& row, const Error&) {
    // a row without a value column counts as an empty value
    std::string key = row.size() > 0 ? row[0].AsString("") : std::string();
    std::string val = row.size() > 1 ? row[1].AsString("") : std::string();
    if (key.empty()) return true;
    if (!text.empty()) text += '\n';
    text += key + sep + EncodeVarValue(val, encode);
    return true;
  });
  if (err) {
    LogWarnMessage("sql:%s, err:%s", sql, err.Msg());
    text.clear();
  }
  setLastQuery(text, sql);
  h.Close();
  return {err, text};
}

namespace {
void replyVal(prjhttp::HttpRec& rec, bool raw, const KvItemPtr& item, const Error& readErr, const std::string& what) {
  if (readErr) {
    // the statement and the server's text are in the log (ReadVar)
    std::string msg = utils::Sprintf("[%s]数据库查询失败", what);
    if (raw)
      rec.ResponseBuf("err:" + msg);
    else
      rec.ResponseJSONValues("code", -1, "errcode", kErrDB, "msg", msg);
    return;
  }
  Any v;
  {
    std::lock_guard lk(item->mu);
    v = item->Val;
  }
  if (raw) {
    rec.ResponseBuf(utils::GetStrValue(v, ""));
    return;
  }
  if (v.IsNone())
    rec.ResponseJSONValues(std::string_view(R"({"code":0,"val":null})"));
  else
    rec.ResponseJSONValues("code", 0, "val", utils::GetStrValue(v, ""));
}

std::string bodyFirst(prjhttp::HttpRec& rec, const std::string& name) { return rec.QryAsStringEx(name, "", false); }
}  // namespace

void PlgDbReader::onGet(prjhttp::HttpRec& rec) {
  std::string id = bodyFirst(rec, "id"), type = bodyFirst(rec, "type");
  bool raw = rec.QryAsInt("rawflag", 0) == 1;
  if (id.empty()) {
    if (raw)
      rec.ResponseBuf("err:请指定id");
    else
      rec.ResponseJSONValues("code", -1, "errcode", kErrParam, "msg", std::string("请指定id"));
    return;
  }
  if (!unusableValue(rec, raw, selsql(), &id, type).empty()) return;
  auto item = CheckGetKvItemEx(kvlst, id);
  Error err = refresh(item, [&] { return ReadVar(id, type); });
  if (err) kvlst.RemoveEx(id);
  trimCache();
  replyVal(rec, raw, item, err, id);
}

void PlgDbVarlstReader::onGet(prjhttp::HttpRec& rec) {
  std::string type = bodyFirst(rec, "type");
  bool raw = rec.QryAsInt("rawflag", 0) == 1;
  int64_t encode = rec.QryAsInt("encode", 0);
  std::string sep = bodyFirst(rec, "kvsep");
  if (sep.empty()) sep = ":";
  if (type.empty()) {
    // the list is chosen by its type
    if (raw)
      rec.ResponseBuf("err:请指定type");
    else
      rec.ResponseJSONValues("code", -1, "errcode", kErrParam, "msg", std::string("请指定type"));
    return;
  }
  if (!unusableValue(rec, raw, selsql(), nullptr, type).empty()) return;
  const std::string key = utils::Sprintf("%s-%s-%d", type, sep, encode);
  auto item = CheckGetKvItemEx(kvlst, key);
  Error err = refresh(item, [&] { return ReadVar(type, sep, encode); });
  if (err) kvlst.RemoveEx(key);
  trimCache();
  replyVal(rec, raw, item, err, type);
}

prjhttpserv::HttpResult PlgDbReaderBase::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  int type = rec.QryAsInt("type", 0);
  bool json = rec.QryAsInt("json", 0) == 1;
  if (type == 99) {
    SuperValue v = wrapper::NewSVObject();
    utils::Duration d;
    {
      std::lock_guard lk(mu_);
      d = cache_expire;
    }
    v.SetKeyString("cache-expire", utils::DurationStr(d));
    v.SetKeyString("last-query", LastQuery());
    v.SetKeyString("now", utils::NowString());
    if (json)
      prjhttp::ResponseAsJSONBuf(rec.RespW, v.AsJSONBytesEx(false, true));
    else
      prjhttp::JSON2TableRec(rec.RespW, GetPlugID(), v.AsJSONBytes(false));
  } else if (type == 98) {
    if (msglst)
      rec.ResponseSyncListNEx(*msglst);
    else
      prjhttp::ResponseBodyHtml(rec.RespW, "");
  } else if (type == 1) {
    if (json)
      prjhttp::ResponseAsJSONBuf(rec.RespW, "[]");
    else
      prjhttp::JSON2Table(rec.RespW, GetPlugID(), "[]");
  } else {
    prjhttp::ResponseBodyHtml(rec.RespW,
                              "<div><a href=\"status?type=99\">status</a></div>"
                              "<div><a href=\"status?type=98&n=100&searchval=\">msglist</a></div>");
  }
  return {};
}

std::pair<Any, Error> CreatePlgDbReaderFunc(const AnyList& args) { return plgbase::CreatePlugin<PlgDbReader>(args); }
std::pair<Any, Error> CreatePlgDbVarlstReaderFunc(const AnyList& args) {
  return plgbase::CreatePlugin<PlgDbVarlstReader>(args);
}
std::pair<Any, Error> CreatePlgDBDataSourceFunc(const AnyList& args) {
  return plgbase::CreatePlugin<PlgDataSourceMgr>(args);
}

void RegisterPlgDBPlugins() {
  static const bool once = [] {
    auto c = utils::NewBlockCounter(32);
    c->ConfigID("DBConnBlock");
    dbutils::SetDBBlockCounter(c);
    (void)utils::RegisterCreate("db.reader", CreatePlgDbReaderFunc);
    (void)utils::RegisterCreate("db.varlst.reader", CreatePlgDbVarlstReaderFunc);
    (void)utils::RegisterCreate(kDBBaseType, CreatePlgDBBaseFunc);
    (void)utils::RegisterCreate("db.datasource", CreatePlgDBDataSourceFunc);
    return true;
  }();
  (void)once;
}

}  // namespace plgdb
