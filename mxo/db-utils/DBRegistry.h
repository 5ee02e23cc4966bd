/*
 * Declares the records and functions through which callers share one handle per connection entry.
 * Datasource records are handed out as pointers to const, while connection entries are mutable and
 * carry their own lock. A holder remembers the entry's changDNA beside its handle and opens again
 * when the two numbers differ. DBHelper does this on its own before each statement, so its users
 * just name a datasource and run SQL.
 */
#pragma once
// The process-wide datasource registry: named datasource records, one shared
// pooled handle per connection entry, the limit on live connection objects,
// and DBHelper, a small per-task object bound to one datasource.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <vector>

#include "db-utils/SqlClient.h"
#include "utils/Sections.h"

namespace dbutils {

// A published record is not edited: ConfigDatasource builds a changed copy and swaps the pointer.
// A reader therefore sees values that belong together without holding a lock.
struct dbconfig_item {
  std::string id;
  std::string connstring;
  std::string drivername;
  std::string dbtype;
  std::string field_prefix;
  std::string field_suffix;
};
using DBConfigPtr = std::shared_ptr<const dbconfig_item>;

// One shared handle with the settings it was opened from. Take lock before touching datasourceid,
// repldbname, db or config.
struct dbconn_item {
  // Atomic so that holders can compare it on each statement without taking lock.
  std::atomic<int32_t> changDNA{0};
  mutable std::shared_mutex lock;
  std::string id;
  std::string datasourceid;
  // The database name last substituted into the connection string. Open compares it to decide
  // whether the handle still fits the request.
  std::string repldbname;
  DBPtr db;
  DBConfigPtr config;
};
using DBConnItemPtr = std::shared_ptr<dbconn_item>;

bool ConfigDatasource(const std::string& id, const std::string& connstring, const std::string& drivername,
                      const std::string& dbtype, const std::string& fieldPrefix, const std::string& fieldSuffix);
bool RemoveDatasource(const std::string& id);
DBConfigPtr getDatasourceConfig(const std::string& id);
DBConnItemPtr checkCreateDBConn(const std::string& connid, const std::string& datasourceid);
std::tuple<DBPtr, DBConnItemPtr, Error> OpenDBConnWithChangeDNA(const std::string& datasourceid);
std::tuple<DBPtr, DBConnItemPtr, Error> OpenDBConnExWithChangeDNA(const std::string& connid,
                                                                  const std::string& datasourceid,
                                                                  const std::string& dbname);
void resetDBConn(const DBConnItemPtr& entry);
void ResetDBConnByDatasourceid(const std::string& datasourceid);

// the counter live DBConn objects take a slot from (none: no limit)
std::shared_ptr<utils::BlockCounter> GetDBBlockCounter();
void SetDBBlockCounter(std::shared_ptr<utils::BlockCounter> c);

// the first column whose name equals name ignoring case
std::optional<ColumnType> FindColumnByName(const std::vector<ColumnType>& cols, const std::string& name);

using OnSQLFunc = std::function<void(const Error&, const std::string& sql, const AnyList& args)>;
void null_onsqlfunc(const Error&, const std::string&, const AnyList&);

// Has no lock, so use one object from one thread at a time. The pooled handle behind it is shared
// with other helpers of the same datasource.
class DBHelper {
 public:
  explicit DBHelper(std::string datasourceId = {}) : DatasourceId(std::move(datasourceId)) {}

  Error PrepareDB();
  Error BeginTrans();
  Error Commit() { return EndTrans(true); }
  Error Rollback() { return EndTrans(false); }
  Error AutoDoneTrans();
  std::pair<Result, Error> Execute(const std::string& sql, const AnyList& args = {});
  std::pair<RowsPtr, Error> Query(const std::string& sql, const AnyList& args = {});
  std::pair<std::vector<ColumnType>, Error> GetColumns(const std::string& table);
  std::pair<bool, Error> Exists(const std::string& sql, const AnyList& args = {});
  // Gives up this object's reference to the handle and leaves the shared one in the registry entry
  // open. The next statement goes through PrepareDB and gets it again.
  void Close() { db_.reset(); }
  const Error& LastError() const { return lastErr_; }

  std::string DatasourceId;
  // Starts as a function that does nothing. It may also be set empty, because callers test it
  // before the call.
  OnSQLFunc OnAfterExecuteSQLFunc = null_onsqlfunc;

 private:
  void Bind();
  Error EndTrans(bool commit);
  DBConnItemPtr entry_;
  // The entry's changDNA as read when db_ was obtained. It has a meaning just together with entry_
  // and db_, so PrepareDB sets the three together.
  int32_t serial_ = 0;
  DBPtr db_;
  TxPtr tx_;
  Error lastErr_;
  std::function<std::pair<RowsPtr, Error>(const std::string&, const AnyList&)> query_;
  std::function<std::pair<Result, Error>(const std::string&, const AnyList&)> exec_;
};

}  // namespace dbutils
