/*
 * Keeps the process-wide tables of datasource records and connection entries, and opens each
 * entry's pooled handle on first use. Open finds or creates the entry, then opens its handle from
 * the datasource record under the entry's lock. Changing or removing a datasource closes the
 * handles opened from it and raises each entry's changDNA. DBHelper compares that serial before
 * every statement and opens again when it differs, so holders need no callback. Locks nest from
 * connMu to an entry's lock, and from an entry's lock to dsMu, so dsMu must be released before a
 * reset.
 */
#include "db-utils/DBRegistry.h"

#include <map>
#include <mutex>

#include "db-utils/SQLBuilder.h"
#include "utils/Format.h"
#include "utils/StrUtils.h"

namespace dbutils {

namespace {

// Each mutex guards the member declared right after it. The entries in conns have their own lock,
// so connMu covers just the map and not the contents of an entry.
struct Tables {
  std::shared_mutex dsMu;
  std::map<std::string, DBConfigPtr> datasources;
  std::shared_mutex connMu;
  std::map<std::string, DBConnItemPtr> conns;
  std::mutex counterMu;
  std::shared_ptr<utils::BlockCounter> counter = utils::NewBlockCounter(32);
};

// The tables are created on first use and deliberately not deleted, so code running during static
// destruction can still use them.
Tables& T() {
  static Tables* t = new Tables;
  return *t;
}

// Tells whether the entry can be reused as it is. A null dbname means the caller does not care
// which database name was substituted. The caller must hold e.lock.
bool HoldsOpen(const dbconn_item& e, const std::string& dsid, const std::string* dbname) {
  return e.db && e.datasourceid == dsid && (!dbname || e.repldbname == *dbname);
}

std::tuple<DBPtr, DBConnItemPtr, Error> Open(const std::string& connid, const std::string& dsid,
                                             const std::string* dbname) {
  DBConnItemPtr e = checkCreateDBConn(connid, dsid);
  {
    std::shared_lock lk(e->lock);
    if (HoldsOpen(*e, dsid, dbname)) return {e->db, e, Error()};
  }
  std::unique_lock lk(e->lock);
  // Another thread may have opened the handle between the release of the shared lock and this
  // exclusive one, so the test is repeated. Without it two handles could be opened for one entry.
  if (HoldsOpen(*e, dsid, dbname)) return {e->db, e, Error()};
  e->datasourceid = dsid;
  if (dbname) e->repldbname = *dbname;
  e->config = getDatasourceConfig(dsid);
  if (!e->config) return {nullptr, nullptr, utils::Errorf("Datasource[%s] not config!", dsid)};
  // Lets one datasource record serve many databases: with dbname shop, a string ending in
  // /$dbname$ ends in /shop. Without a dbname the string is used untouched.
  std::string cs = dbname ? ReplaceAllText(e->config->connstring, "$dbname$", *dbname) : e->config->connstring;
  auto [db, err] = SqlOpen(e->config->drivername, cs);
  if (err) return {nullptr, e, err};
  e->db = db;
  return {db, e, Error()};
}

}  // namespace

// Returns true for a new record or for a changed connection string or driver name, the two values
// a handle is opened with. A change of field prefix or suffix alone replaces the record but
// returns false and leaves open handles alone.
bool ConfigDatasource(const std::string& id, const std::string& connstring, const std::string& drivername,
                      const std::string& dbtype, const std::string& fieldPrefix, const std::string& fieldSuffix) {
  bool changed = false;
  {
    std::unique_lock lk(T().dsMu);
    auto it = T().datasources.find(id);
    if (it == T().datasources.end()) {
      T().datasources[id] = std::make_shared<dbconfig_item>(
          dbconfig_item{id, connstring, drivername, dbtype, fieldPrefix, fieldSuffix});
      return true;
    }
    // records are replaced, never changed in place, so readers keep a consistent copy
    auto rec = std::make_shared<dbconfig_item>(*it->second);
    if (rec->connstring != connstring) {
      rec->connstring = connstring;
      changed = true;
    }
    if (rec->drivername != drivername) {
      rec->drivername = drivername;
      changed = true;
    }
    rec->field_prefix = fieldPrefix;
    rec->field_suffix = fieldSuffix;
    it->second = rec;
  }
  // Runs after dsMu is released. Open holds an entry's lock while it reads the datasource table,
  // so resetting entries under dsMu could deadlock with it.
  if (changed) ResetDBConnByDatasourceid(id);
  return changed;
}

bool RemoveDatasource(const std::string& id) {
  {
    std::unique_lock lk(T().dsMu);
    if (!T().datasources.erase(id)) return false;
  }
  ResetDBConnByDatasourceid(id);
  return true;
}

// Returns null for an unknown id. The record is const and shared, so it stays valid for the caller
// even if the datasource is replaced or removed meanwhile.
DBConfigPtr getDatasourceConfig(const std::string& id) {
  std::shared_lock lk(T().dsMu);
  auto it = T().datasources.find(id);
  return it == T().datasources.end() ? nullptr : it->second;
}

// The datasourceid is used just for a new entry. An existing one comes back unchanged even if it
// belongs to another datasource, and Open compares the two afterwards.
DBConnItemPtr checkCreateDBConn(const std::string& connid, const std::string& datasourceid) {
  {
    std::shared_lock lk(T().connMu);
    auto it = T().conns.find(connid);
    if (it != T().conns.end()) return it->second;
  }
  std::unique_lock lk(T().connMu);
  // The lookup with [] also covers a second thread that created the entry before this lock was
  // taken: the slot is then filled and is returned as it is.
  auto& slot = T().conns[connid];
  if (!slot) {
    slot = std::make_shared<dbconn_item>();
    slot->id = connid;
    slot->datasourceid = datasourceid;
  }
  return slot;
}

// Uses the datasource id as the connection id too, so callers of this form share one entry per
// datasource.
std::tuple<DBPtr, DBConnItemPtr, Error> OpenDBConnWithChangeDNA(const std::string& datasourceid) {
  return Open(datasourceid, datasourceid, nullptr);
}

std::tuple<DBPtr, DBConnItemPtr, Error> OpenDBConnExWithChangeDNA(const std::string& connid,
                                                                  const std::string& datasourceid,
                                                                  const std::string& dbname) {
  return Open(connid, datasourceid, &dbname);
}

// Empties the entry but leaves it in the map, so pointers to it stay usable and the next Open
// fills it again. The serial is raised under the lock, so a holder that sees the new number and
// calls Open waits until the old handle is gone.
void resetDBConn(const DBConnItemPtr& entry) {
  if (!entry) return;
  std::unique_lock lk(entry->lock);
  if (entry->db) entry->db->Close();
  entry->db.reset();
  entry->config.reset();
  entry->changDNA.fetch_add(1);
}

void ResetDBConnByDatasourceid(const std::string& datasourceid) {
  std::shared_lock lk(T().connMu);
  for (auto& [_, e] : T().conns) {
    // The match is worked out in an inner scope because resetDBConn takes the same lock
    // exclusively. Calling it with the shared lock still held would block this thread on itself.
    bool match;
    {
      std::shared_lock el(e->lock);
      match = e->datasourceid == datasourceid;
    }
    if (match) resetDBConn(e);
  }
}

// Returns a shared copy, so a holder keeps the counter it got even after SetDBBlockCounter
// installs another.
std::shared_ptr<utils::BlockCounter> GetDBBlockCounter() {
  std::lock_guard lk(T().counterMu);
  return T().counter;
}

void SetDBBlockCounter(std::shared_ptr<utils::BlockCounter> c) {
  std::lock_guard lk(T().counterMu);
  T().counter = std::move(c);
}

std::optional<ColumnType> FindColumnByName(const std::vector<ColumnType>& cols, const std::string& name) {
  for (auto& c : cols)
    if (utils::CompareIgnoreCase(c.Name, name) == 0) return c;
  return std::nullopt;
}

void null_onsqlfunc(const Error&, const std::string&, const AnyList&) {}

// The lambdas capture the shared pointers by value, which keeps the handle or transaction alive as
// long as they are bound. An open transaction wins over the pool. Call this after each change of
// db_ or tx_ that statements should follow.
void DBHelper::Bind() {
  DBPtr db = db_;
  TxPtr tx = tx_;
  if (tx) {
    query_ = [tx](const std::string& s, const AnyList& a) { return tx->Query(s, a); };
    exec_ = [tx](const std::string& s, const AnyList& a) { return tx->Exec(s, a); };
  } else {
    query_ = [db](const std::string& s, const AnyList& a) { return db->Query(s, a); };
    exec_ = [db](const std::string& s, const AnyList& a) { return db->Exec(s, a); };
  }
}

Error DBHelper::PrepareDB() {
  // Fast path without a registry lock. After Close, db_ is null, and after a reset the serial
  // differs; both lead to a fresh open below.
  if (db_ && entry_ && serial_ == entry_->changDNA.load()) return Error();
  auto [db, entry, err] = OpenDBConnWithChangeDNA(DatasourceId);
  if (err) return err;
  entry_ = entry;
  serial_ = entry->changDNA.load();
  db_ = db;
  Bind();
  return Error();
}

Error DBHelper::BeginTrans() {
  if (Error e = PrepareDB()) return e;
  auto [tx, err] = db_->Begin();
  if (err) return err;
  tx_ = tx;
  Bind();
  return Error();
}

Error DBHelper::EndTrans(bool commit) {
  // The transaction is taken out and statements are bound back to the pool before commit or
  // rollback runs. Even when that call fails, the helper is no longer in a transaction.
  TxPtr tx = std::move(tx_);
  tx_.reset();
  if (db_) Bind();
  if (!tx) return utils::NewError("尚未开启事务!");
  return commit ? tx->Commit() : tx->Rollback();
}

Error DBHelper::AutoDoneTrans() {
  if (!tx_) return Error();
  // lastErr_ is set by a failing statement and not cleared by a later success, so one failure
  // among several statements is enough to cause a rollback.
  return lastErr_ ? Rollback() : Commit();
}

std::pair<Result, Error> DBHelper::Execute(const std::string& sql, const AnyList& args) {
  if (Error e = PrepareDB()) return {Result{}, e};
  auto r = exec_(sql, args);
  if (r.second) lastErr_ = r.second;
  if (OnAfterExecuteSQLFunc) OnAfterExecuteSQLFunc(r.second, sql, args);
  return r;
}

std::pair<RowsPtr, Error> DBHelper::Query(const std::string& sql, const AnyList& args) {
  if (Error e = PrepareDB()) return {nullptr, e};
  auto r = query_(sql, args);
  if (r.second) lastErr_ = r.second;
  if (OnAfterExecuteSQLFunc) OnAfterExecuteSQLFunc(r.second, sql, args);
  return r;
}

std::pair<std::vector<ColumnType>, Error> DBHelper::GetColumns(const std::string& table) {
  // The false condition makes the server send column metadata without any rows.
  auto [rows, err] = Query(utils::Sprintf("select * from %s where 1=0", table));
  if (err) return {{}, err};
  auto cols = rows->ColumnTypes();
  rows->Close();
  return {cols, Error()};
}

// Reads at most one row, so the answer is whether the statement gives at least one, whatever its
// columns hold.
std::pair<bool, Error> DBHelper::Exists(const std::string& sql, const AnyList& args) {
  auto [rows, err] = Query(sql, args);
  if (err) return {false, err};
  bool found = rows->Next();
  rows->Close();
  return {found, Error()};
}

}  // namespace dbutils
