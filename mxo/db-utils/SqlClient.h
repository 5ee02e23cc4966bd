#pragma once
// The SQL client under the access layer: drivers chosen by name, pooled
// database handles, transactions, statements with bound arguments and row
// cursors with column names and type names. "mysql" is served by MariaDB
// Connector/C; other names are known only once a driver registers them.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "utils/Any.h"
#include "utils/Error.h"

namespace dbutils {

using utils::Any;
using utils::AnyList;
using utils::Error;

// A client or server failure with its error number ("Error 1050 (42S01): ...").
class SqlError : public utils::ErrorObj {
 public:
  SqlError(int number, std::string state, std::string msg);
  int Number() const { return number_; }
  const std::string& State() const { return state_; }
  // the server could not be reached or the link broke
  bool IsNetwork() const;

 private:
  int number_;
  std::string state_;
};

int SqlErrorNumber(const Error& e);
bool IsNetworkError(const Error& e);

struct ColumnType {
  std::string Name;
  std::string DatabaseTypeName;  // "INT", "UNSIGNED BIGINT", "VARCHAR", "BIT", ...
  int64_t MaxChars = 0;          // a (VAR)CHAR's characters, a (VAR)BINARY's bytes; 0: no such bound known
  int Digits = 0, Scale = 0;     // a BIT's bits, a DECIMAL's digits and those after the point; 0: not known
};

// A row cursor. Rows are read in full when the statement runs, so a cursor
// holds no connection and closing it is cheap.
class Rows {
 public:
  Rows() = default;
  Rows(std::vector<ColumnType> cols, std::vector<AnyList> rows)
      : cols_(std::move(cols)), rows_(std::move(rows)) {}
  bool Next();
  std::vector<std::string> Columns() const;
  const std::vector<ColumnType>& ColumnTypes() const { return cols_; }
  size_t ColumnCount() const { return cols_.size(); }
  // the values of the current row, one per column
  Error Scan(AnyList& out) const;
  Error Err() const { return Error(); }
  void Close() { closed_ = true; }

 private:
  std::vector<ColumnType> cols_;
  std::vector<AnyList> rows_;
  size_t pos_ = 0;  // 1-based index of the current row, 0 before the first
  bool closed_ = false;
};
using RowsPtr = std::shared_ptr<Rows>;

struct Result {
  int64_t rowsAffected = 0;
  int64_t lastInsertId = 0;
  int64_t RowsAffected() const { return rowsAffected; }
  int64_t LastInsertId() const { return lastInsertId; }
};

// One live connection of a driver.
class DriverConn {
 public:
  virtual ~DriverConn() = default;
  virtual std::pair<RowsPtr, Error> Query(const std::string& sql, const AnyList& args) = 0;
  virtual std::pair<Result, Error> Exec(const std::string& sql, const AnyList& args) = 0;
  virtual Error Ping() = 0;
  // a connection whose link broke is dropped instead of going back to the pool
  virtual bool Broken() const = 0;
};

class Driver {
 public:
  virtual ~Driver() = default;
  // checks the connection string without connecting
  virtual Error Check(const std::string& connstr) = 0;
  virtual std::pair<std::unique_ptr<DriverConn>, Error> Connect(const std::string& connstr) = 0;
};

void RegisterDriver(const std::string& name, std::shared_ptr<Driver> d);
bool DriverAvailable(const std::string& name);
std::vector<std::string> Drivers();

class Tx;

// A pooled database handle; safe for many tasks at once. Connections are made
// on demand and idle ones are kept for reuse.
class DB : public std::enable_shared_from_this<DB> {
 public:
  DB(std::string driverName, std::shared_ptr<Driver> d, std::string connstr);
  ~DB();
  const std::string& DriverName() const { return driverName_; }
  std::pair<RowsPtr, Error> Query(const std::string& sql, const AnyList& args = {});
  std::pair<Result, Error> Exec(const std::string& sql, const AnyList& args = {});
  std::pair<std::shared_ptr<Tx>, Error> Begin();
  Error Ping();
  Error Close();
  bool IsClosed() const;
  int IdleCount() const;

 private:
  friend class Tx;
  std::pair<std::unique_ptr<DriverConn>, Error> Take();
  void Give(std::unique_ptr<DriverConn> c);

  std::string driverName_;
  std::shared_ptr<Driver> driver_;
  std::string connstr_;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<DriverConn>> idle_;
  bool closed_ = false;
};
using DBPtr = std::shared_ptr<DB>;

// A transaction holds one connection of its handle until it ends.
class Tx {
 public:
  Tx(DBPtr db, std::unique_ptr<DriverConn> c) : db_(std::move(db)), conn_(std::move(c)) {}
  ~Tx();
  std::pair<RowsPtr, Error> Query(const std::string& sql, const AnyList& args = {});
  std::pair<Result, Error> Exec(const std::string& sql, const AnyList& args = {});
  Error Commit();
  Error Rollback();

 private:
  Error End(const char* word);
  DBPtr db_;
  std::unique_ptr<DriverConn> conn_;
};
using TxPtr = std::shared_ptr<Tx>;

// The client's open: an unknown driver name or a malformed connection string
// fails here; the server is reached at the first statement.
std::pair<DBPtr, Error> SqlOpen(const std::string& driverName, const std::string& connstr);

// Connection texts with any password replaced by "****", for logs, status
// pages and errors.
std::string MaskConnString(const std::string& connstr);

}  // namespace dbutils
