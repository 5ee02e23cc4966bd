/*
 * Feeds JSON datasource entries into the db-utils registry and opens connections and batches by
 * datasource id. Both loaders go through ApplyItem, which settles id, driver and type before
 * ConfigDatasourceAll stores or removes the entry. Connections and prefix lookups read that same
 * registry, so an id has to be configured before it is used. A batch runs in one transaction that
 * is begun and ended here.
 */
#include "MyProj/PrjDBUtils/PrjDBConf.h"

#include "utils/Logger.h"
#include "utils/StrUtils.h"

namespace prjdb {

namespace {

// the item's text for a log line, its connection string masked
std::string ItemLogText(const wrapper::SuperValue& item) {
  // The mask is set on a clone because SuperValue handles share their node: the caller's item must
  // keep its real connection string.
  wrapper::SuperValue copy = item.Clone();
  if (copy.IsObject() && copy.Exists("connstring"))
    copy.SetKeyString("connstring", dbutils::MaskConnString(copy.AsString("connstring", "")));
  return copy.AsJSONBytesEx(false, false);
}

// A non-empty idArg wins over the item's own "id"; with neither, the item is logged and refused.
// An item with an empty connstring still gives true, since it is carried out as a removal.
bool ApplyItem(const wrapper::SuperValue& item, const std::string& idArg) {
  std::string id = idArg.empty() ? item.AsString("id", "") : idArg;
  std::string conn = item.AsString("connstring", "");
  std::string driver = item.AsString("drivername", "mysql");
  if (id.empty()) {
    utils::Log().Warnf("加载失败%s", ItemLogText(item));
    return false;
  }
  std::string dbtype = item.AsString("dbtype", driver);
  ConfigDatasourceAll(id, conn, driver, dbtype, item.AsString("field-prefix", ""), item.AsString("field-suffix", ""));
  utils::Log().Debugf("加载数据源配置[%s:%s]", id, dbutils::MaskConnString(conn));
  return true;
}

}  // namespace

int LoadDataSourceConfig(const wrapper::SuperValue& list) {
  if (!list.IsArray() && !list.IsObject()) return 0;
  int n = 0;
  // Member names of an object list are not taken as ids: {"a":{"id":"b"}} configures b. A refused
  // item is not counted and does not stop the ones after it.
  list.Range([&](const std::string&, const wrapper::SuperValue& item) {
    if (ApplyItem(item, "")) ++n;
    return true;
  });
  return n;
}

bool LoadDataSourceConfigObject(const wrapper::SuperValue& item, const std::string& id) {
  if (!item.IsObject()) return false;
  return ApplyItem(item, id);
}

bool ConfigDatasourceAll(const std::string& id, const std::string& connstring, const std::string& drivername,
                         const std::string& dbtype, const std::string& fieldPrefix, const std::string& fieldSuffix) {
  if (connstring.empty()) {
    dbutils::RemoveDatasource(id);
    return true;
  }
  // ApplyItem's default covers an absent dbtype; this fallback covers one that is present but
  // empty.
  dbutils::ConfigDatasource(id, connstring, drivername, dbtype.empty() ? drivername : dbtype, fieldPrefix,
                            fieldSuffix);
  return true;
}

std::pair<std::string, std::string> GetDBConfigFieldPrefixAndSuffix(const std::string& datasourceid) {
  auto rec = dbutils::getDatasourceConfig(datasourceid);
  if (!rec) return {"", ""};
  return {rec->field_prefix, rec->field_suffix};
}

std::pair<dbutils::DBConnPtr, Error> GetDBConnVarDBName(const std::string& connid, const std::string& datasourceid,
                                                        const std::string& dbname) {
  auto [db, entry, err] = dbutils::OpenDBConnExWithChangeDNA(connid, datasourceid, dbname);
  if (err) return {nullptr, err};
  // Both stay empty when the id has no registry record, and the connection is then made without a
  // driver name.
  std::string driver, kind;
  if (auto rec = dbutils::getDatasourceConfig(datasourceid)) {
    driver = rec->drivername;
    kind = rec->dbtype;
  }
  auto conn = dbutils::NewDBConnWithDriverName(db, driver, kind);
  // the handle is shared by every user of the entry
  conn->CloseDBFlag = 0;
  conn->ConfigChangeDNA(entry);
  return {conn, Error()};
}

std::tuple<int64_t, std::string, Error> ExecuteBatchSQL(const std::string& datasourceid,
                                                        const std::vector<std::string>& sqls) {
  auto [db, entry, err] = dbutils::OpenDBConnWithChangeDNA(datasourceid);
  (void)entry;
  if (err) return {-1, "", err};
  return ExecuteBatchSQLByDB(db, sqls);
}

// A row count of -1 marks a batch that could not begin or commit. When a statement fails, the
// batch's own result is returned after the rollback, so the caller sees that statement's error.
std::tuple<int64_t, std::string, Error> ExecuteBatchSQLByDB(const dbutils::DBPtr& db,
                                                            const std::vector<std::string>& sqls) {
  if (!db) return {-1, "", utils::NewError("sql: database is closed")};
  auto begun = db->Begin();
  if (begun.second) return {-1, "", begun.second};
  dbutils::TxPtr tx = begun.first;
  auto r = dbutils::RunStatementBatch(sqls, [&](const std::string& s) { return ExecTxSql(tx, s); });
  if (std::get<2>(r)) {
    tx->Rollback();
    return r;
  }
  // a batch whose commit failed is not applied: never report it as done
  if (Error e = tx->Commit()) return {-1, "COMMIT", e};
  return r;
}

// Neither commits nor rolls back: on an error tx stays open and the caller has to end it.
std::pair<int64_t, Error> ExecTxSql(const dbutils::TxPtr& tx, const std::string& sql, const AnyList& args) {
  if (!tx) return {0, utils::NewError("sql: transaction has already been committed or rolled back")};
  auto [res, err] = tx->Exec(sql, args);
  if (err) return {0, err};
  return {res.RowsAffected(), Error()};
}

}  // namespace prjdb
