/*
 * Declares DBConn, which puts query, exec and transaction calls over one shared handle, together
 * with the batch runner and the factory that builds such objects. Most calls give their result in
 * a pair or tuple whose last member is the Error, so a caller checks that member before using the
 * rest. A transaction lives in currTx, and both ways of ending it go through EndTrans. The object
 * can also be tied to a registry entry's change serial, the number that resetDBConn raises when it
 * closes the shared handle. Hooks are public members that a caller sets on the object itself.
 */
#pragma once
// One user's view of a pooled database handle: an optional transaction,
// statement hooks, row readers giving SqlValue rows, statement batches, the
// update-or-insert sequence, stored-procedure calls and table checks.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "db-utils/DBRegistry.h"
#include "db-utils/RecUpdateUpbuilder.h"
#include "db-utils/SqlClient.h"
#include "db-utils/SqlValue.h"
#include "utils/Sections.h"

namespace dbutils {

// One object carries mutable state without a lock of its own: the open transaction, the last error
// and the last rows. Objects may share one DBPtr, but each has its own currTx.
class DBConn {
 public:
  using QueryFunc = std::function<std::pair<RowsPtr, Error>(const std::string&, const AnyList&)>;
  using ExecFunc = std::function<std::pair<Result, Error>(const std::string&, const AnyList&)>;
  using AfterHook = std::function<void(const std::string& sql, const Error&, const AnyList& args)>;
  using RewriteHook = std::function<void(std::string& sql, const AnyList& args)>;
  using RowCallback = std::function<bool(const SqlRow& row, const Error& err)>;
  using RowCallbackEx = std::function<bool(int idx, const SqlRow& row, const std::vector<std::string>& cols,
                                           const Error& err)>;
  using BatchCallback = std::function<bool(int idx, const std::string& sql, const Error& err)>;
  // next(step, last result, last rows) gives (whether a query, statement text)
  using NextFunc = std::function<std::pair<bool, std::string>(int step, int64_t last, const std::vector<SqlRow>& rows)>;

  DBConn(DBPtr db, std::string drivername, std::string dbtype);
  ~DBConn();
  // Copying is disabled because a copy would share the same transaction and counter slot with the
  // original. Share the object through DBConnPtr instead.
  DBConn(const DBConn&) = delete;
  DBConn& operator=(const DBConn&) = delete;

  // Takes a bare pointer and so no ownership: the atomic must outlive this object or the next
  // binding. The overload taking an entry removes that duty from the caller.
  void ConfigChangeDNA(const std::atomic<int32_t>* serial);
  // binds the entry's serial and keeps the entry alive with this object
  void ConfigChangeDNA(const DBConnItemPtr& entry);
  bool IsClosed() const;
  const std::string& DriverName() const { return drivername; }
  const std::string& DBType() const { return dbtype; }
  Error Ping();
  // Returns a reference to the member, so copy the value if it must survive later calls or the
  // object itself.
  const Error& LastOperaError() const { return lastOperaErr; }
  void Resetfunc();
  const DBPtr& DB() const { return db; }

  Error BeginTrans();
  Error Commit() { return EndTrans(true); }
  Error RollBack() { return EndTrans(false); }
  Error AutoDoneTrans();
  // True exactly while currTx holds a transaction, so it reflects this object and not other users
  // of the same handle.
  bool InTrans() const { return bool(currTx); }
  Error Close();

  // Leaving args out passes an empty list, and that choice reaches the driver: MysqlConn sends a
  // statement without arguments as plain text and one with arguments as a prepared statement.
  std::pair<RowsPtr, Error> Query(const std::string& sql, const AnyList& args = {});
  std::pair<Result, Error> Exec(const std::string& sql, const AnyList& args = {});
  std::pair<int64_t, Error> ExecSql(const std::string& sql, const AnyList& args = {});
  std::tuple<RowsPtr, std::string, Error> OpenProc(const std::string& name, const std::string& params);

  std::pair<int, Error> RangeRows(const RowCallback& cb, const std::string& sql, const AnyList& args = {});
  std::pair<int, Error> RangeRowsEx(const RowCallbackEx& cb, const std::string& sql, const AnyList& args = {});
  std::pair<std::vector<SqlRow>, Error> GetRowList(const std::string& sql, const AnyList& args = {});
  std::tuple<std::vector<SqlRow>, std::vector<std::string>, Error> GetRowListWithColumns(const std::string& sql,
                                                                                         const AnyList& args = {});
  // The optional lets the result express a missing row separately from an error, so test the Error
  // first and then the optional.
  std::pair<std::optional<SqlRow>, Error> GetFirstRow(const std::string& sql, const AnyList& args = {});
  std::tuple<std::optional<SqlRow>, std::vector<std::string>, Error> GetFirstRowWithColumns(
      const std::string& sql, const AnyList& args = {});
  std::pair<SqlValue, Error> GetFirstVal(const std::string& sql, const AnyList& args = {});
  // The return type has no Error, so a caller that must tell a real value from def should use
  // GetFirstVal instead.
  std::string GetFirstValAsStr(const std::string& def, const std::string& sql, const AnyList& args = {});
  int64_t GetFirstValAsInt64(int64_t def, const std::string& sql, const AnyList& args = {});
  std::pair<std::vector<SqlValue>, Error> GetColumnIdxVals(size_t idx, const std::string& sql,
                                                           const AnyList& args = {});
  std::pair<std::vector<std::string>, Error> GetFirstColAsStringList(const std::string& sql, const AnyList& args = {});
  std::pair<std::vector<utils::Time>, Error> GetFirstColAsTimeList(const std::string& sql, const AnyList& args = {});
  std::pair<std::vector<int64_t>, Error> GetFirstColAsInt64List(const std::string& sql, const AnyList& args = {});
  std::pair<int64_t, Error> GetRowCount(const std::string& sql, const AnyList& args = {});
  std::pair<std::vector<std::string>, Error> GetColumns(const std::string& sql, const AnyList& args = {});
  std::pair<std::vector<std::string>, Error> GetColumnsByTable(const std::string& table);
  // the same probe with each column's type name
  std::pair<std::vector<ColumnType>, Error> GetColumnTypesByTable(const std::string& table);

  std::tuple<int64_t, std::string, Error> ExecuteBatchSQL(const std::vector<std::string>& sqls);
  std::tuple<int64_t, std::string, Error> ExecuteBatchSQLWithTrans(const std::vector<std::string>& sqls);
  int64_t ExecuteBatchSQLEx(const BatchCallback& cb, const std::vector<std::string>& sqls);
  std::tuple<int64_t, std::string, Error> ExecSqlsWithSpliter(const std::string& text, const std::string& sep);
  std::tuple<int64_t, std::string, Error> ExecuteNextSQL(const NextFunc& next);
  // The builder is taken by non-const reference, so do not assume it is unchanged after the call.
  std::tuple<int, int64_t, std::string, Error> ExecuteUpOrInsertByDBEx(RecUpdateUpbuilder& b,
                                                                        const std::string& keys,
                                                                        const std::string& table);
  std::tuple<int64_t, std::string, Error> ExecuteUpOrInsertByDB(RecUpdateUpbuilder& b, const std::string& keys,
                                                                 const std::string& table);
  // Takes the key fields and the table name from the builder, so both must be set on b before this
  // call.
  std::tuple<int64_t, std::string, Error> ExecuteUpOrInsertByRecUp(RecUpdateUpbuilder& b) {
    return ExecuteUpOrInsertByDB(b, b.KeyFields, b.Uptablename);
  }

  std::pair<int, Error> CheckTableIsExists(const std::string& table);
  std::pair<std::string, Error> CheckCreateTable2(const std::string& table, const std::string& script);
  // Drops the string of CheckCreateTable2 and passes on its Error unchanged.
  Error CheckCreateTable(const std::string& table, const std::string& script) {
    return CheckCreateTable2(table, script).second;
  }
  Error CheckTableFieldIsExists(const std::string& table, const std::string& field);
  std::pair<std::string, Error> CheckCreateTableField(const std::string& table, const std::string& field,
                                                      const std::string& script);
  std::pair<std::string, Error> CheckCreateTableField2(const std::string& table, const std::string& field,
                                                       const std::string& fieldType, const std::string& defVal,
                                                       bool allowNull, const std::string& after);

  // Refers to the member itself and not a snapshot. Copy the rows if they are needed after the
  // object is used again or destroyed.
  const std::vector<SqlRow>& LastRows() const { return lastRows; }

  int CloseDBFlag = 1;
  AfterHook OnAfterExecuteSQLFunc;
  RewriteHook OnExecSQLFunc;
  RewriteHook OnQrySQLFunc;

 private:
  void MarkBlock(const std::string& sql);
  template <typename Target> void BindTo(const Target& t);
  Error EndTrans(bool commit);

  // Members are destroyed in reverse order of declaration, so currTx is released before entry and
  // db, and this slot goes last. Moving it below db would change that order.
  std::shared_ptr<utils::BlockItem> block;
  DBPtr db;
  // Not owned. When it was bound through an entry it points at that entry's changDNA, and the
  // entry member below keeps the target alive.
  const std::atomic<int32_t>* dbchangedna = nullptr;
  DBConnItemPtr entry;
  int32_t dbdna = 0;
  TxPtr currTx;
  std::string drivername;
  std::string dbtype;
  std::vector<SqlRow> lastRows;
  Error lastOperaErr;
  // Statement targets are held as std::function values, so they can be pointed at another handle
  // or transaction without a change to the code that calls them.
  QueryFunc queryfunc;
  ExecFunc execfunc;
};
using DBConnPtr = std::shared_ptr<DBConn>;

// Runs the statements in order, trimmed, skipping empty ones, up to the first
// failure: (sum of rows affected, empty, none) or (-1, failing statement, error).
using StatementRunner = std::function<std::pair<int64_t, Error>(const std::string&)>;
std::tuple<int64_t, std::string, Error> RunStatementBatch(const std::vector<std::string>& sqls,
                                                          const StatementRunner& run);

// A connection object on a handle; takes a DBBlockCounter slot when a counter
// is set (waiting while all are taken).
DBConnPtr NewDBConnWithDriverName(DBPtr db, const std::string& drivername, const std::string& dbtype);

}  // namespace dbutils
