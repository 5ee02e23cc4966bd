// Writes of the database API (update, insert-or-update, insert, delete,
// batch) through the data-access layer, which writes every value as an
// escaped literal and only into columns of the table, and the executable
// statements of a resource.
#include <algorithm>
#include <map>

#include "MyProj/PrjHttpServ/DBRes.h"
#include "plg/plgdb/PlgDBBase.h"
#include "utils/JSONBuilder.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"

namespace plgdb {

namespace {

constexpr const char* kNoKeys = "缺少指定更新主键!!!";
constexpr const char* kKeyMissing = "更新参数不完整:缺少更新主键[%s]对应的值!";
constexpr const char* kNotAColumn = "字段[%s]不是表[%s]的列";
constexpr const char* kColumnTwice = "字段[%s]与[%s]是同一列";

std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> out;
  utils::RangeStringSep2(
      s,
      [&](int, std::string_view x) {
        if (!x.empty()) out.emplace_back(x);
        return true;
      },
      ';', ',');
  return out;
}

// the first key without a value, empty when every key has one
std::string missingKey(const SuperValue& data, const std::string& keys) {
  for (const auto& k : splitList(keys)) {
    SuperValue v = data.ValueByName(k);
    if (!v.HasNode() || v.Kind() == wrapper::SVKind::Null || v.String().empty()) return k;
  }
  return {};
}

std::string missingKey(const dbutils::RecUpdateUpbuilder& b, const std::string& keys) {
  for (const auto& k : splitList(keys)) {
    Any v = b.Value(k);
    if (v.IsNone() || utils::GetStrValue(v, "").empty()) return k;
  }
  return {};
}

OpResult keyMissing(const std::string& key) { return {kErrParam, utils::Errorf(kKeyMissing, key)}; }

// An empty text names no row to update or delete (missingKey): a record is
// not written under such a key either, or no road could reach it again.
std::string emptyKey(const SuperValue& data, const std::string& keys) {
  for (const auto& k : splitList(keys)) {
    SuperValue v = data.ValueByName(k);
    if (v.IsString() && v.String().empty()) return k;
  }
  return {};
}

bool hasValues(const SuperValue& v) { return v.IsObject() && v.Count() > 0; }

// Two members of a record that name one column: the server's column names
// ignore case, so "id" and "ID" are one column given two values, and which
// one a statement takes is no choice of the sender's.
OpResult columnTwice(const SuperValue& rec) {
  OpResult bad{0, Error()};
  if (!rec.IsObject()) return bad;
  std::map<std::string, std::string> seen;  // the name in small letters -> as given
  rec.Range([&](const std::string& k, const SuperValue&) {
    auto [at, fresh] = seen.emplace(utils::ToLowerAscii(k), k);
    if (!fresh) bad = {kErrParam, utils::Errorf(kColumnTwice, at->second, k)};
    return fresh;
  });
  return bad;
}

// The check of nothingToWrite on a batch record before any record is
// written: one whose members other than its keys all name no column of the
// table, with no configured or extra values beside them, is refused.
OpResult unknownColumns(const SuperValue& elem, const std::vector<std::string>& cols, const PlgDBUpdateParam& p,
                        bool configured) {
  if (!elem.IsObject() || configured || hasValues(elem.ValueByName("__insert")) ||
      hasValues(elem.ValueByName("__update")))
    return {0, Error()};
  const std::vector<std::string> keys = dbutils::RecUpdateUpbuilder::SplitKeys(p.keyfields);
  std::string unknown;
  bool column = false;
  elem.Range([&](const std::string& name, const SuperValue&) {
    if (name.rfind("__", 0) == 0) return true;
    const bool isCol = std::find(cols.begin(), cols.end(), utils::ToLowerAscii(name)) != cols.end();
    if (!isCol && unknown.empty()) unknown = name;
    if (isCol && std::find(keys.begin(), keys.end(), name) == keys.end()) column = true;
    return !column;
  });
  if (column || unknown.empty()) return {0, Error()};
  return {kErrParam, utils::Errorf(kNotAColumn, unknown, p.table)};
}

// A configured value: a text with its placeholders filled, else the JSON value.
Any configuredValue(const SuperValue& v, const ParamLookup& lookup) {
  if (v.IsString()) return Any(FillResourceValue(v.String(), lookup));
  if (v.IsObject() || v.IsArray()) return Any(v.AsJSONBytes(false));
  return v.Variant();
}

void addConfigured(dbutils::RecUpdateUpbuilder& b, const SuperValue& values, const ParamLookup& lookup) {
  if (!values.IsObject()) return;
  values.Range([&](const std::string& name, const SuperValue& v) {
    if (!b.Exists(name)) b.SetValue(name, configuredValue(v, lookup));
    return true;
  });
}

void setConfigured(SuperValue& data, const SuperValue& values, const ParamLookup& lookup, bool replace) {
  if (!values.IsObject() || !data.IsObject()) return;
  values.Range([&](const std::string& name, const SuperValue& v) {
    if (!replace && data.Exists(name)) return true;
    if (v.IsString())
      data.SetKeyString(name, FillResourceValue(v.String(), lookup));
    else
      data.SetKeyValue(name, v.Clone());
    return true;
  });
}

// A record whose values other than its key all name no column of the table
// would be written as an empty statement (an update) or as a row without
// them (an insert): refused, naming the first member the table lacks. An
// update of nothing at all is refused too; an insert of its key alone is not.
OpResult nothingToWrite(const dbutils::RecUpdateUpbuilder& b, int kind, const PlgDBUpdateParam& p,
                        const SuperValue& data) {
  const std::vector<std::string> keys = dbutils::RecUpdateUpbuilder::SplitKeys(p.keyfields);
  const std::vector<std::string>& cols = p.Dao->TableColumns;
  auto isColumn = [&](const std::string& n) {
    return std::find(cols.begin(), cols.end(), utils::ToLowerAscii(n)) != cols.end();
  };
  for (const auto& [name, v] : b.valsMap)
    if (std::find(keys.begin(), keys.end(), name) == keys.end()) return {0, Error()};
  // the data layer adds these values after the record's own
  SuperValue extra = data.ValueByName(kind == dbutils::kRecInsert ? "__insert" : "__update");
  bool extraValue = false;
  if (extra.IsObject())
    extra.Range([&](const std::string& name, const SuperValue&) {
      extraValue = isColumn(name);
      return !extraValue;
    });
  if (extraValue) return {0, Error()};
  std::string unknown;
  if (data.IsObject())
    data.Range([&](const std::string& name, const SuperValue&) {
      if (name.rfind("__", 0) != 0 && !isColumn(name)) unknown = name;
      return unknown.empty();
    });
  if (!unknown.empty()) return {kErrParam, utils::Errorf(kNotAColumn, unknown, p.table)};
  if (kind == dbutils::kRecInsert && b.Count() > 0) return {0, Error()};
  return {kErrParam, utils::NewError(prjdb::kNoUpdateData)};
}

void removeFields(SuperValue& data, const std::string& list) {
  if (!data.IsObject()) return;
  for (const auto& f : splitList(list)) data.RemoveKey(f);
}

}  // namespace

prjdb::DAOHelperPtr PlgDBBase::NewDAOHelper(const std::string& ds) {
  auto d = prjdb::NewDAOHelper(ds.empty() ? DefaultDatasource() : ds);
  d->QueryPackLowerFieldName = true;
  d->MaxPackageRowCount = 20000;
  return d;
}

prjdb::DAOHelperPtr PlgDBBase::NewDAOHelperEx(const std::string& ds, const std::string& dbname) {
  return prjdb::NewDAOHelperEx(ds.empty() ? DefaultDatasource() : ds, dbname);
}

prjdb::DAOHelperPtr PlgDBBase::DoNewDAOHelper(const std::string& ds, const std::string& dbname, PlgDBParamBase& extra) {
  if (OnNewDAOHelperFunc) return OnNewDAOHelperFunc(ds, dbname, extra);
  if (!dbname.empty()) return NewDAOHelperEx(ds, dbname);
  return NewDAOHelper(ds);
}

OpResult PlgDBBase::checkReadDBRes(PlgDBUpdateParam& p) {
  if (auto r = findResConf(p); r.first) return r;
  SuperValue conf = p.DBResConf;
  if (!p.Dao) p.Dao = DoNewDAOHelper(p.DataSourceid, p.DBName, p);
  if (!p.Dao) return {kErrDB, utils::NewError("no data-access object")};
  if (Error e = p.Dao->PrepareDBConn()) return DBFailure(GetPlugID(), p.ResID, "", e);
  PlgDBUpdateParam* pp = &p;
  p.Dao->AfterUpdateFuncEx = [this, pp](prjdb::DaoUpdateRecord& ur) {
    if (ur.Err || ur.Upcnt <= 0) return;
    if (pp->HttpReq && pp->HttpReq->AfterUpdate) pp->HttpReq->AfterUpdate(*pp, ur);
    if (OnAfterUpdateFunc && ur.Data) OnAfterUpdateFunc(*pp, *ur.Data, ur.Uptype);
  };
  SuperValue up = conf.ValueByName("$update");
  if (!up.IsObject()) return {kErrConf, utils::Errorf("配置非法[%s],找不到对应的[%s]配置", p.ResID, "$update")};
  SuperValue check = up.Exists("check") ? up.ValueByName("check") : conf.ValueByName("check");
  if (auto [ok, rule] = checkVarByResConf(check, p.Lookup()); !ok) return checkFailure(rule);
  p.UpConf = up;
  p.table = up.StringByName("table", "");
  p.keyfields = up.StringByName("keyfields", "");
  p.ignoreupdatefields = up.StringByName("ignoreupdatefields", "");
  p.ignoreinsertfields = up.StringByName("ignoreinsertfields", "");
  p.tracesql = up.AsInt64("__tracesql", 0);
  p.trans = up.AsBool("trans", false);
  traceStatements(p, p.tracesql);
  return {0, Error()};
}

bool PlgDBBase::innerBeforeUpdate(PlgDBUpdateParam& p) {
  if (p.HttpReq && p.HttpReq->BeforeUpdate && !p.HttpReq->BeforeUpdate(p)) return false;
  if (OnBeforeUpdateRequestFunc) OnBeforeUpdateRequestFunc(p);
  return true;
}

namespace {
// transaction (ended when the parameters close the data-access object),
// reply object, before-write hooks: false when the write is not to happen
Error beginWrite(PlgDBUpdateParam& p) {
  if (p.trans && p.Dao && p.Dao->DBConn) return p.Dao->DBConn->BeginTrans();
  return {};
}
OpResult writeDone(const std::string& plugId, PlgDBUpdateParam& p, const prjdb::DaoResult& r) {
  if (const Error& err = std::get<2>(r)) {
    p.err_sql = std::get<1>(r);
    // with "trans" nothing of the request stays, also when a record was refused after others ran
    if (p.trans && p.Dao && p.Dao->DBConn && p.Dao->DBConn->InTrans()) p.Dao->DBConn->RollBack();
    if (err.Is<prjdb::FieldValueError>()) return {kErrParam, err};
    return DBFailure(plugId, p.ResID, p.err_sql, err);
  }
  p.Resp.SetKeyInt("upcnt", std::get<0>(r));
  return {0, Error()};
}
}  // namespace

#define PLGDB_PREPARE(NEEDKEYS)                                                   \
  if (auto r = checkReadDBRes(p); r.first || r.second) return r;                  \
  p.Dao->Updatetable = p.table;                                                   \
  p.Dao->Keyfields = p.keyfields;                                                 \
  if (NEEDKEYS && p.keyfields.empty()) return {kErrParam, utils::NewError(kNoKeys)}; \
  if (OpResult twice = columnTwice(p.Data); twice.first) return twice;

OpResult PlgDBBase::DBResUpdateOne(PlgDBUpdateParam& p) {
  PLGDB_PREPARE(true)
  SuperValue data = p.Data.IsObject() ? p.Data.Clone() : wrapper::NewSVObject();
  removeFields(data, p.ignoreupdatefields);
  setConfigured(data, p.UpConf.ValueByName("update"), p.Lookup(), false);
  if (std::string k = missingKey(data, p.keyfields); !k.empty()) return keyMissing(k);
  if (Error e = beginWrite(p)) return DBFailure(GetPlugID(), p.ResID, "BEGIN", e);
  if (!innerBeforeUpdate(p)) return {0, Error()};
  OpResult refused{0, Error()};
  auto r = p.Dao->UpdateEx(data, p.ignoreupdatefields, nullptr, [&](dbutils::DBConn&, dbutils::RecUpdateUpbuilder& b) {
    refused = nothingToWrite(b, dbutils::kRecUpdate, p, data);
    return refused.first == 0;
  });
  if (refused.first) return refused;
  return writeDone(GetPlugID(), p, r);
}

OpResult PlgDBBase::DBResExUpdateOne(PlgDBUpdateParam& p) {
  PLGDB_PREPARE(true)
  // the data layer finds the row by its key: without one it could only refuse
  if (std::string k = missingKey(p.Data.IsObject() ? p.Data : wrapper::NewSVObject(), p.keyfields); !k.empty())
    return keyMissing(k);
  if (Error e = beginWrite(p)) return DBFailure(GetPlugID(), p.ResID, "BEGIN", e);
  if (!innerBeforeUpdate(p)) return {0, Error()};
  SuperValue data = p.Data.IsObject() ? p.Data : wrapper::NewSVObject();
  OpResult refused{0, Error()};
  ParamLookup lookup = p.Lookup();
  auto r = p.Dao->InsertOrUpdateEx2(data, p.table, p.keyfields, p.ignoreupdatefields, p.ignoreinsertfields,
                                    [&](dbutils::DBConn&, int kind, dbutils::RecUpdateUpbuilder& b) {
                                      if (kind == dbutils::kRecUpdate) {
                                        b.RemoveFields(p.ignoreupdatefields);
                                        addConfigured(b, p.UpConf.ValueByName("update"), lookup);
                                        if (std::string k = missingKey(b, p.keyfields); !k.empty()) {
                                          refused = keyMissing(k);
                                          return false;
                                        }
                                      } else {
                                        b.RemoveFields(p.ignoreinsertfields);
                                        addConfigured(b, p.UpConf.ValueByName("insert"), lookup);
                                      }
                                      refused = nothingToWrite(b, kind, p, data);
                                      return refused.first == 0;
                                    });
  if (refused.first) return refused;
  return writeDone(GetPlugID(), p, r);
}

OpResult PlgDBBase::DBResInsertOne(PlgDBUpdateParam& p) {
  PLGDB_PREPARE(false)
  SuperValue data = p.Data.IsObject() ? p.Data.Clone() : wrapper::NewSVObject();
  removeFields(data, p.ignoreinsertfields);
  setConfigured(data, p.UpConf.ValueByName("insert"), p.Lookup(), true);
  if (std::string k = emptyKey(data, p.keyfields); !k.empty()) return keyMissing(k);
  if (Error e = beginWrite(p)) return DBFailure(GetPlugID(), p.ResID, "BEGIN", e);
  if (!innerBeforeUpdate(p)) return {0, Error()};
  OpResult refused{0, Error()};
  auto r = p.Dao->InsertEx2(data, p.table, p.ignoreinsertfields, nullptr,
                            [&](dbutils::DBConn&, dbutils::RecUpdateUpbuilder& b) {
                              refused = nothingToWrite(b, dbutils::kRecInsert, p, data);
                              return refused.first == 0;
                            });
  if (refused.first) return refused;
  return writeDone(GetPlugID(), p, r);
}

OpResult PlgDBBase::DBResDelOne(PlgDBUpdateParam& p) {
  PLGDB_PREPARE(true)
  SuperValue data = p.Data.IsObject() ? p.Data : wrapper::NewSVObject();
  if (std::string k = missingKey(data, p.keyfields); !k.empty()) return keyMissing(k);
  if (Error e = beginWrite(p)) return DBFailure(GetPlugID(), p.ResID, "BEGIN", e);
  if (!innerBeforeUpdate(p)) return {0, Error()};
  // only the key fields make the condition
  SuperValue keyData = wrapper::NewSVObject();
  for (const auto& k : splitList(p.keyfields)) keyData.SetKeyValue(k, data.ValueByName(k).Clone());
  return writeDone(GetPlugID(), p, p.Dao->Delete(keyData, p.keyfields));
}

OpResult PlgDBBase::DBResBatchUpdate(PlgDBUpdateParam& p) {
  PLGDB_PREPARE(true)
  // every record is checked before any is written: without "trans" the
  // records before a refused one would stay written
  std::string noKey;
  OpResult twice{0, Error()};
  SuperValue list = p.Data.IsObject() ? p.Data.ValueByName("list") : SuperValue::None();
  // a list of another type wrote nothing and was answered as done
  if (list.HasNode() && list.Kind() != wrapper::SVKind::Null && !list.IsArray())
    return {kErrParam, utils::NewError("[list]须为记录的数组")};
  int recNo = 0;
  if (list.IsArray())
    list.Range([&](const std::string&, const SuperValue& elem) {
      ++recNo;
      if (twice.first == 0) twice = columnTwice(elem);
      if (twice.first) return false;
      // a record to update or insert by its key needs one; none is written under an empty one
      if (elem.AsInt64("__uptype", 0) == 0) noKey = missingKey(elem, p.keyfields);
      if (noKey.empty()) noKey = emptyKey(elem, p.keyfields);
      return noKey.empty();
    });
  if (twice.first) return {twice.first, utils::Errorf(prjdb::kBatchRecordFmt, recNo, twice.second.Msg())};
  if (!noKey.empty()) {
    OpResult r = keyMissing(noKey);
    return {r.first, utils::Errorf(prjdb::kBatchRecordFmt, recNo, r.second.Msg())};
  }
  if (list.IsArray() && list.Count() > 0) {
    auto [cols, cerr] = p.Dao->DBConn->GetColumnTypesByTable(p.table);
    if (cerr) return DBFailure(GetPlugID(), p.ResID, "", cerr);
    std::vector<std::string> names;
    for (const auto& c : cols) names.push_back(utils::ToLowerAscii(c.Name));
    const bool configured = hasValues(p.UpConf.ValueByName("update")) || hasValues(p.UpConf.ValueByName("insert")) ||
                            hasValues(p.Data.ValueByName("__insert")) || hasValues(p.Data.ValueByName("__update"));
    OpResult bad{0, Error()};
    recNo = 0;
    list.Range([&](const std::string&, const SuperValue& elem) {
      ++recNo;
      bad = unknownColumns(elem, names, p, configured);
      return bad.first == 0;
    });
    if (bad.first) return {bad.first, utils::Errorf(prjdb::kBatchRecordFmt, recNo, bad.second.Msg())};
  }
  if (Error e = beginWrite(p)) return DBFailure(GetPlugID(), p.ResID, "BEGIN", e);
  if (!innerBeforeUpdate(p)) return {0, Error()};
  SuperValue data = p.Data.IsObject() ? p.Data : wrapper::NewSVObject();
  ParamLookup lookup = p.Lookup();
  OpResult refused{0, Error()};
  auto r = p.Dao->BatchUpdate(data, p.table, p.keyfields, p.ignoreupdatefields, p.ignoreinsertfields, 0,
                              [&](dbutils::RecUpdateUpbuilder& b, int kind, const SuperValue& elem) {
                                // a refused record stops the batch as a failing one does
                                if (refused.first) return false;
                                if (kind == dbutils::kRecInsert) {
                                  b.RemoveFields(p.ignoreinsertfields);
                                  addConfigured(b, p.UpConf.ValueByName("insert"), lookup);
                                } else {
                                  b.RemoveFields(p.ignoreupdatefields);
                                  addConfigured(b, p.UpConf.ValueByName("update"), lookup);
                                  // an update without its key is not written
                                  if (!missingKey(b, p.keyfields).empty()) return false;
                                }
                                refused = nothingToWrite(b, kind, p, elem);
                                return refused.first == 0;
                              });
  if (refused.first) {
    // with "trans" nothing of the batch stays
    if (p.trans && p.Dao->DBConn) p.Dao->DBConn->RollBack();
    return refused;
  }
  // a batch the server failed part way says how many records stay written: none with "trans"
  if (const Error& e = std::get<2>(r); e && !e.Is<prjdb::FieldValueError>())
    p.Resp.SetKeyInt("upcnt", p.trans ? 0 : std::max<int64_t>(0, std::get<0>(r)));
  return writeDone(GetPlugID(), p, r);
}
#undef PLGDB_PREPARE

std::string PlgDBBase::innerGetDBResSQL(const SuperValue& step, const SuperValue& args, const std::string& driver,
                                        PlgDBParamBase& p, prjhttpserv::SqlFillStats* stats) {
  std::string text;
  if (step.IsObject()) {
    text = step.StringByName("sql-" + driver, "");
    if (text.empty()) text = step.StringByName("sql", "");
  } else {
    text = step.String();
  }
  ParamLookup lookup = p.Lookup();
  // arguments first (named members, or array elements by "id" and "val"),
  // then the parameter lookup and the built-in names, in one pass
  return FillResourceSQL(text, [&](const std::string& name) -> std::pair<bool, Any> {
    if (args.IsObject()) {
      SuperValue v = args.ValueByName(name);
      if (v.HasNode()) return {true, Any(v.IsObject() ? v.StringByName("val", "") : v.String())};
    } else if (args.IsArray()) {
      std::pair<bool, Any> out{false, Any()};
      args.Range([&](const std::string&, const SuperValue& el) {
        if (el.StringByName("id", "") != name || name.empty()) return true;
        out = {true, Any(el.StringByName("val", ""))};
        return false;
      });
      if (out.first) return out;
    }
    return lookup(name);
  }, stats);
}

OpResult PlgDBBase::DBResExec(PlgDBExecParam& p) {
  if (auto r = findResConf(p); r.first) return r;
  SuperValue conf = p.DBResConf;
  p.Dao = p.DBName.empty() ? NewDAOHelper(p.DataSourceid) : NewDAOHelperEx(p.DataSourceid, p.DBName);
  if (Error e = p.Dao->PrepareDBConn()) return DBFailure(GetPlugID(), p.ResID, "", e);
  std::string stepName =
      p.HttpReq ? p.HttpReq->QryAsStringEx("__resstep", "$exec", false) : p.ReqStringByName("__resstep", "$exec");
  if (stepName.empty()) stepName = "$exec";
  SuperValue step = conf.ValueByName(stepName + "-" + p.Dao->DriverName);
  if (!step.HasNode()) step = conf.ValueByName(stepName);
  if (!step.HasNode()) return {kErrConf, utils::Errorf("配置非法[%s],找不到对应的[%s]配置", p.ResID, stepName)};
  SuperValue check = step.IsObject() && step.Exists("check") ? step.ValueByName("check") : conf.ValueByName("check");
  if (auto [ok, rule] = checkVarByResConf(check, p.Lookup()); !ok) return checkFailure(rule);
  p.trans = step.IsObject() && step.AsBool("trans", false);
  p.tracesql = step.IsObject() ? step.AsInt64("__tracesql", 0) : 0;
  traceStatements(p, p.tracesql);
  prjhttpserv::SqlFillStats filled;
  std::string sql = innerGetDBResSQL(step, p.Args, p.Dao->DriverName, p, &filled);
  if (filled.refused > 0) return {kErrParam, utils::Errorf(kUnusableArg, filled.firstRefused)};
  if (p.trans)
    if (Error e = p.Dao->DBConn->BeginTrans()) return DBFailure(GetPlugID(), p.ResID, "BEGIN", e);
  auto [n, failSql, err] = p.Dao->ExecuteBatchSQL({sql});
  if (err) return DBFailure(GetPlugID(), p.ResID, failSql.empty() ? sql : failSql, err);
  if (p.tracesql == 1) p.Resp.SetKeyString("tracesql", sql);
  p.Resp.SetKeyInt("upcnt", n);
  return {0, Error()};
}

}  // namespace plgdb
