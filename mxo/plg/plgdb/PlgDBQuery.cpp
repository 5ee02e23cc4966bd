// List and get: the query definition of a resource becomes a SELECT (and a
// count statement), filled from the request's arguments under the rules of
// FillSqlText, paged, and read into the reply as JSON records.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "MyProj/PrjHttpServ/DBRes.h"
#include "db-utils/SQLBuilder.h"
#include "db-utils/SqlClient.h"
#include "plg/plgdb/PlgDBBase.h"
#include "utils/JSONBuilder.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"

namespace plgdb {

using prjhttpserv::SqlFillValue;

namespace {

std::string anyText(const Any& v) { return utils::GetStrValue(v, ""); }

constexpr const char* kReadFailed = "[%s]数据库查询失败";
constexpr int64_t kMaxPagingValue = 1000000000;

// Whether each column of a requested ordering is one that the statement
// shows: an ordering by a column it does not select (a password) would
// still sort the rows by its values. The statement's own columns come from
// the server, without rows; a statement that cannot be asked counts as no.
bool orderBySelected(const StatementColumns& columnsOf, std::string bare, const std::string& order) {
  while (!bare.empty() && (bare.back() == ';' || std::isspace(static_cast<unsigned char>(bare.back())))) bare.pop_back();
  if (bare.empty() || !columnsOf) return false;
  // a named pair, not a structured binding: the lambda below uses the columns
  auto got = columnsOf("SELECT * FROM (" + bare + ") AS q_sel WHERE 1=0");
  if (got.second) return false;
  std::vector<std::string>& cols = got.first;
  for (auto& c : cols) c = utils::ToLowerAscii(c);
  bool ok = true;
  utils::RangeStringSep(order, ',', [&](int, std::string_view el) {
    while (!el.empty() && std::isspace(static_cast<unsigned char>(el.front()))) el.remove_prefix(1);
    const std::string col = utils::ToLowerAscii(el.substr(0, el.find_first_of(" \t")));
    // a place in the select list (1 to the number of columns) names a shown column too
    const bool digits = !col.empty() && col.size() <= 9 &&
                        std::all_of(col.begin(), col.end(), [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); });
    ok = digits ? std::stoul(col) >= 1 && std::stoul(col) <= cols.size()
                : std::find(cols.begin(), cols.end(), col) != cols.end();
    return ok;
  });
  return ok;
}

SqlFillValue builtin(const std::string& name) {
  std::string n = utils::ToLowerAscii(name);
  SqlFillValue v;
  v.found = true;
  v.raw = true;
  if (n == "now")
    v.text = utils::NowString();
  else if (n == "date")
    v.text = utils::NowString().substr(0, 10);
  else if (n == "newid")
    v.text = utils::RandKeyString(24);
  else if (n == "rand_8_key")
    v.text = utils::RandKeyString(8);
  else if (n == "randnum_4")
    v.text = utils::RandNumStringWithout4(4);
  else
    v = SqlFillValue{};
  return v;
}

// lookup value, else a built-in name, else empty
prjhttpserv::SqlFillLookup processVarLookup(const ParamLookup& lookup) {
  return [lookup](const std::string& name) {
    if (lookup) {
      auto [found, v] = lookup(name);
      if (found) return SqlFillValue{true, anyText(v), false};
    }
    SqlFillValue b = builtin(name);
    if (b.found) return b;
    return SqlFillValue{true, "", false};
  };
}

std::string argText(const SuperValue& args, const std::string& name) {
  if (!args.IsObject()) return {};
  SuperValue v = args.ValueByName(name);
  if (!v.HasNode()) return {};
  if (v.IsObject() || v.IsArray()) return v.AsJSONBytes(false);
  return v.String();
}

bool argFound(const SuperValue& args, const std::string& name) {
  return args.IsObject() && args.ValueByName(name).HasNode();
}

}  // namespace

std::string FillResourceSQL(std::string_view text, const ParamLookup& lookup, prjhttpserv::SqlFillStats* stats) {
  return prjhttpserv::FillSqlText(text, processVarLookup(lookup), false, stats);
}

std::string FillResourceValue(std::string_view text, const ParamLookup& lookup) {
  return prjhttpserv::FillPlainText(text, processVarLookup(lookup), false);
}

void PlgDBBase::checkProcessVar(std::string& text, const ParamLookup& lookup) { text = FillResourceSQL(text, lookup); }

std::pair<bool, SuperValue> PlgDBBase::checkVarByResConf(const SuperValue& rules, const ParamLookup& lookup) {
  if (!rules.IsObject()) return {true, SuperValue::None()};
  bool pass = true;
  SuperValue failed = SuperValue::None();
  rules.Range([&](const std::string& name, const SuperValue& rule) {
    auto [found, v] = lookup ? lookup(name) : std::pair<bool, Any>{false, Any()};
    std::string text = anyText(v);
    std::string want = rule.StringByName("value", "");
    bool ok = found && ((want == "$$NOTEMPTY$$" && !text.empty()) || text == want ||
                        (want != "$$NOTEMPTY$$" && utils::ContainElement(want, text, ',')));
    if (!ok) {
      pass = false;
      failed = rule;
      return false;
    }
    return true;
  });
  return {pass, failed};
}

namespace {

// The active conditions of a definition ("__fixed" and those whose argument
// has a value), each filled on its own. A value that its condition cannot
// use fails the read (bad names the argument): left out, the condition
// would no longer filter and every row would be answered.
std::vector<std::string> collectConditions(const SuperValue& argsDef, const SuperValue& args,
                                           const std::function<std::string(const std::string&)>& fallback,
                                           const prjhttpserv::SqlFillLookup& rest, std::string& bad) {
  std::vector<std::string> conds;
  bad.clear();
  if (!argsDef.IsObject()) return conds;
  SuperValue fixed = argsDef.ValueByName("__fixed");
  if (fixed.IsObject())
    fixed.Range([&](const std::string&, const SuperValue& v) {
      // without a lookup the condition goes as configured
      prjhttpserv::SqlFillStats st;
      std::string t = prjhttpserv::FillSqlText(v.String(), rest, true, rest ? &st : nullptr);
      if (st.refused > 0) {
        bad = st.firstRefused;
        return false;
      }
      if (!t.empty()) conds.push_back(t);
      return true;
    });
  if (!bad.empty() || !args.IsObject() || args.Count() == 0) return conds;
  SuperValue where = argsDef.ValueByName("where");
  bool own = where.IsObject();
  SuperValue defs = own ? where : argsDef;
  defs.Range([&](const std::string& name, const SuperValue& def) {
    if (!own && (name == "__fixed" || name == "conf")) return true;
    std::string text = def.IsObject() ? def.StringByName("value", "") : def.String();
    if (text.empty()) return true;
    std::string val = argText(args, name);
    if (val.empty() && fallback) val = fallback(name);
    if (val.empty()) return true;
    prjhttpserv::SqlFillStats st;
    std::string filled = prjhttpserv::FillSqlText(
        text,
        [&](const std::string& n) {
          if (n == name) return SqlFillValue{true, val, false};
          return rest ? rest(n) : SqlFillValue{};
        },
        true, &st);
    if (st.refused > 0) {
      bad = name;
      return false;
    }
    conds.push_back(filled);
    return true;
  });
  return conds;
}

// The first paging value that is no whole number within its bounds (a JSON
// integer, or its digits as a text): "2x", 2.5 or true were read as another
// page, or as none; a page below 1, a size below 1 or a negative first row
// listed every row. A page, a first row and a size each go up to
// kMaxPagingValue (a page past the rows is an empty one).
std::string badPagingValue(const PlgDBQryParam& p) {
  if (!p.Req.HasNode()) return {};
  for (const char* n : {"page", "pagesize", "reqcnt", "posi", "num"}) {
    if (!p.Req.ExistsByPath(n)) continue;
    SuperValue v = p.Req.ValueByPath(n);
    const std::string t = v.Kind() == wrapper::SVKind::Int || v.IsString() ? v.String() : std::string();
    if (v.IsString() && t.empty()) continue;  // an empty form field is no value
    const std::string_view name(n);
    const size_t digits = t.size() - (!t.empty() && t[0] == '-');
    bool whole = digits > 0 && digits <= 18;
    for (size_t i = t.size() - digits; whole && i < t.size(); ++i) whole = t[i] >= '0' && t[i] <= '9';
    if (!whole) return n;
    const int64_t x = std::stoll(t);
    const int64_t least = name == "reqcnt" ? INT64_MIN : name == "posi" ? 0 : 1;
    if (x < least || (name != "reqcnt" && x > kMaxPagingValue)) return n;
  }
  return {};
}

// the number of rows a select gives, whatever its select list
std::string rowCount(const std::string& select) { return "SELECT COUNT(1) FROM (" + select + ") qrv_rows"; }

std::string joinAnd(const std::vector<std::string>& c) {
  std::string out;
  for (const auto& s : c) out += (out.empty() ? "" : " AND ") + s;
  return out;
}

}  // namespace

OpResult BuildSelectStatements(PlgDBQryParam& p, const SelectSource& src, SelectStatements& out) {
  auto unusable = [](const std::string& arg) -> OpResult { return {kErrParam, utils::Errorf(kUnusableArg, arg)}; };
  const SuperValue& sel = src.sel;
  const int64_t type = sel.AsInt64("type", 0);

  // statement texts
  std::string sqlText = sel.StringByName("sql-" + src.driver, "");
  if (sqlText.empty()) sqlText = sel.StringByName("sql", "");
  std::string fields = sel.StringByName("fields", "");
  std::string countText = sel.StringByName("countsql", "");
  // without a count statement or a $fields$ place the count is that of the select's rows, not its first value
  const bool countRows = countText.empty() && sqlText.find("$fields$") == std::string::npos;
  if (countText.empty()) countText = dbutils::ReplaceAllText(sqlText, "$fields$", "count(1)");
  if (!fields.empty()) sqlText = dbutils::ReplaceAllText(sqlText, "$fields$", fields);

  // paging
  if (std::string bad = badPagingValue(p); !bad.empty()) return unusable(bad);
  int64_t page = p.ReqIntByName("page", -1), pagesize = p.ReqIntByName("pagesize", 20);
  int64_t reqcnt = p.ReqIntByName("reqcnt", 1), posi = p.ReqIntByName("posi", -1), num = p.ReqIntByName("num", 20);
  bool paging = false;
  int64_t first = 0, count = 0;
  if (posi >= 0) {
    paging = true;
    first = posi;
    count = num;
  } else if (page > 0 && pagesize > 0) {  // no page size: no paging
    paging = true;
    // a page past any table stays one, without overflow
    if (__builtin_mul_overflow(pagesize, page - 1, &first)) first = INT64_MAX;
    count = pagesize;
  }
  out.runCount = p.SingleName.empty() && page != -1 && reqcnt != 0;
  out.pagesize = pagesize;
  std::string limitText = paging && count > 0 ? utils::Sprintf(" LIMIT %d, %d ", first, count) : std::string();
  std::string order = p.ReqStringByName("orderby", "");
  const std::string confOrder = sel.StringByName("orderby", "");
  // a requested ordering names columns only, and only those the statement selects (checked below)
  const bool requestedOrder = !order.empty() && prjhttpserv::IsSqlOrderBy(order);
  if (!requestedOrder) order = confOrder;

  SuperValue argsDef = sel.ValueByName("args");
  ParamLookup lookup = p.Lookup();
  auto hookFallback = [&](const std::string& name) -> std::string {
    if (!src.paramHook) return {};
    auto [found, v] = src.paramHook(name);
    return found ? anyText(v) : std::string();
  };
  // a value that a placeholder of the statement itself cannot use fails the
  // read as a condition's does: dropped, it would change the statement
  prjhttpserv::SqlFillStats filled;

  if (type == 0) {
    SuperValue confDefs = argsDef.IsObject() ? argsDef.ValueByName("conf") : SuperValue::None();
    prjhttpserv::SqlFillLookup main;  // none: placeholders stay
    if (confDefs.IsObject()) {
      std::map<std::string, std::string> vals;
      OpResult fail{0, Error()};
      confDefs.Range([&](const std::string& name, const SuperValue& d) {
        std::string v;
        bool have = false;
        if (src.paramHook) {
          auto [found, a] = src.paramHook(name);
          if (found) {
            v = anyText(a);
            have = true;
          }
        }
        if (!have) v = argText(p.Args, name);
        if (v.empty() && d.AsBool("must", false)) {
          fail = {kErrDB, utils::Errorf("[%s] 必须指定一个值", name)};
          return false;
        }
        if (d.StringByName("type", "repl") == "repl") vals[name] = v;
        return true;
      });
      if (fail.first) return fail;
      auto process = processVarLookup(lookup);
      main = [vals, process](const std::string& n) {
        if (auto it = vals.find(n); it != vals.end()) return SqlFillValue{true, it->second, false};
        return process(n);
      };
    }
    std::string bad;
    std::vector<std::string> conds = collectConditions(argsDef, p.Args, nullptr, main, bad);
    if (!bad.empty()) return unusable(bad);
    bool whereFlag = sel.Exists("whereflag") ? sel.AsInt64("whereflag", 0) == 1
                                             : utils::ToLowerAscii(sqlText).find("where") != std::string::npos;
    std::string condText;
    if (!conds.empty()) condText = (whereFlag ? " AND " : " WHERE ") + joinAnd(conds);
    out.select = (main ? prjhttpserv::FillSqlText(sqlText, main, false, &filled) : sqlText) + condText;
    out.count = (main ? prjhttpserv::FillSqlText(countText, main, false, &filled) : countText) + condText;
    if (countRows) out.count = rowCount(out.count);
    if (filled.refused > 0) return unusable(filled.firstRefused);
    if (requestedOrder && !orderBySelected(src.columns, out.select, order)) order = confOrder;
    if (!order.empty()) out.select += " ORDER BY " + order;
    out.select += limitText;
    return {0, Error()};
  }

  std::vector<std::string> conds;
  if (type == 2) {
    std::string bad;
    conds = collectConditions(argsDef, p.Args, hookFallback, nullptr, bad);
    if (!bad.empty()) return unusable(bad);
  }
  // The count statement has neither ordering nor page. Nor has the bare
  // select that asks for the columns, except that type 1's "order by
  // $ORDERBY$" keeps a place (1), which every select list has.
  auto marked = [&](bool isCount, bool bare = false) -> prjhttpserv::SqlFillLookup {
    return [&, isCount, bare](const std::string& n) -> SqlFillValue {
      if (type == 2 && n == "CONDI") return {true, conds.empty() ? "" : " AND " + joinAnd(conds), true};
      if (n == "ORDERBY") {
        if (bare && type == 1) return {true, "1", true};
        return {true, isCount || bare || order.empty() ? "" : (type == 2 ? "ORDER BY " + order : order), true};
      }
      if (n == "PAGE") return {true, isCount || bare ? "" : limitText, true};
      if (argFound(p.Args, n)) return {true, argText(p.Args, n), false};
      if (type == 2) {
        auto [found, v] = lookup(n);
        if (found) return {true, anyText(v), false};
        return {};
      }
      return processVarLookup(lookup)(n);
    };
  };
  const std::string bareSelect = prjhttpserv::FillSqlText(sqlText, marked(false, true), type == 2, &filled);
  out.count = countRows ? rowCount(bareSelect) : prjhttpserv::FillSqlText(countText, marked(true), type == 2, &filled);
  if (filled.refused > 0) return unusable(filled.firstRefused);
  if (requestedOrder && !orderBySelected(src.columns, bareSelect, order)) order = confOrder;
  out.select = prjhttpserv::FillSqlText(sqlText, marked(false), type == 2);
  return {0, Error()};
}

OpResult PlgDBBase::DBResQryList(PlgDBQryParam& p) {
  if (auto r = findResConf(p); r.first) return r;
  // a read needs no credential: the server's own error text goes to the log only
  auto dbFailure = [&](const Error& err) -> OpResult {
    if (!err.Is<dbutils::SqlError>()) return {kErrDB, err};
    utils::Log().WarnTypef(GetPlugID(), "[%s] %s", p.ResID, err.Msg());
    return {kErrDB, utils::Errorf(kReadFailed, p.ResID)};
  };
  SuperValue conf = p.DBResConf;
  p.Dao = p.DBName.empty() ? prjdb::NewDAOHelper(p.DataSourceid) : prjdb::NewDAOHelperEx(p.DataSourceid, p.DBName);
  p.Dao->QueryPackLowerFieldName = true;
  if (Error e = p.Dao->PrepareDBConn()) return dbFailure(e);
  p.Dao->MaxPackageRowCount = DefaultMaxPackageRowCount.load() > 0 ? DefaultMaxPackageRowCount.load() : 3000;
  if (OnBeforeQryRequestFunc && !OnBeforeQryRequestFunc(p)) return {0, Error()};
  if (p.HttpReq && p.HttpReq->BeforeQryRequestFunc && !p.HttpReq->BeforeQryRequestFunc(p)) return {0, Error()};
  const std::string driver = p.Dao->DriverName;
  SuperValue sel = conf.ValueByName("$sel-" + driver);
  if (!sel.HasNode()) sel = conf.ValueByName("$sel");
  if (!sel.IsObject()) return {kErrConf, utils::Errorf("配置非法[%s],找不到对应的[$sel]配置", p.ResID)};
  SuperValue check = sel.Exists("check") ? sel.ValueByName("check") : conf.ValueByName("check");
  if (auto [ok, rule] = checkVarByResConf(check, p.Lookup()); !ok) return checkFailure(rule);
  p.TraceSQL = sel.AsInt64("__tracesql", 0);
  traceStatements(p, p.TraceSQL);
  int64_t type = sel.AsInt64("type", 0);
  if (type < 0 || type > 2) return {0, Error()};

  SelectSource src{sel, driver, p.Dao->OnGetParamFunc, [&p](const std::string& sql) {
                     return p.Dao->DBConn ? p.Dao->DBConn->GetColumns(sql)
                                          : std::pair{std::vector<std::string>{}, utils::NewError("no connection")};
                   }};
  SelectStatements st;
  if (OpResult r = BuildSelectStatements(p, src, st); r.first || r.second) return r;
  if (type != 0 && p.TraceSQL == 1) p.Resp.SetKeyString("tracesql", st.select);

  if (st.runCount) {
    auto [n, err] = p.Dao->GetFirstValAsInt64(st.count, 0);
    if (err) return dbFailure(err);
    p.Resp.SetKeyInt("allcount", n);
    p.Resp.SetKeyInt("allpage", st.pagesize > 0 ? n / st.pagesize + (n % st.pagesize != 0) : 0);
  }

  // columns holding JSON texts come out as JSON values, or not at all
  std::vector<std::string> jsonCols;
  utils::RangeStringSep(utils::ToLowerAscii(sel.StringByName("jsonfields", "")), ',', [&](int, std::string_view s) {
    std::string c(s);
    while (!c.empty() && c.back() == ' ') c.pop_back();
    while (!c.empty() && c.front() == ' ') c.erase(0, 1);
    if (!c.empty()) jsonCols.push_back(c);
    return true;
  });
  prjdb::TPreProcessRecCB hook;
  if (!jsonCols.empty())
    hook = [jsonCols](SuperValue& obj, std::string& name, dbutils::SqlValue& value, const dbutils::SqlRow&,
                      bool& skip) {
      if (std::find(jsonCols.begin(), jsonCols.end(), name) == jsonCols.end()) return;
      if (!value.Value.Get<utils::Bytes>() && !value.Value.IsText()) return;
      skip = true;
      auto parsed = wrapper::NewSVFromBuf(value.AsString(""));
      if (parsed.ok() && parsed.value) obj.SetKeyValue(name, *parsed.value);
    };

  std::string listName = type == 2 ? p.ReqStringByName("__list_name", "data") : std::string("data");
  if (listName.empty()) listName = "data";
  SuperValue holder = p.SingleName.empty() ? wrapper::NewSVArray() : wrapper::NewSVObject();
  auto [rows, err] = p.Dao->ListEx(
      st.select, [holder] { return holder; }, hook);
  (void)rows;
  if (err) return dbFailure(err);
  p.Resp.SetKeyValue(p.SingleName.empty() ? listName : p.SingleName, holder);
  return {0, Error()};
}

}  // namespace plgdb
