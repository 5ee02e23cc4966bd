/*
 * Runs SQL on connections that are pooled per database handle, with drivers looked up by name in a
 * process-wide table. SqlOpen finds the driver and checks the connection string, and the handle
 * then takes an idle connection or makes a new one for a statement and gives it back afterwards.
 * Begin passes its connection on to a transaction, which returns it to the same handle once the
 * ending statement succeeds. The driver table and each handle have their own mutex, and statements
 * and new connections run outside both.
 */
#include "db-utils/SqlClient.h"

#include <map>

#include "db-utils/MysqlDriver.h"
#include "utils/Format.h"

namespace dbutils {

// The base is initialised first, so state is still whole while the message is formatted and is
// moved into state_ afterwards. Number 1050 with state 42S01 gives "Error 1050 (42S01): ...", and
// an empty state drops the brackets.
SqlError::SqlError(int number, std::string state, std::string msg)
    : utils::ErrorObj(state.empty() ? utils::Sprintf("Error %d: %s", number, msg)
                                    : utils::Sprintf("Error %d (%s): %s", number, state, msg)),
      number_(number),
      state_(std::move(state)) {}

bool SqlError::IsNetwork() const {
  // client errors of an unreachable or lost server
  switch (number_) {
    case 2001: case 2002: case 2003: case 2004: case 2005: case 2006: case 2011: case 2012: case 2013:
    case 2026: case 2055:
      return true;
    default:
      return false;
  }
}

int SqlErrorNumber(const Error& e) {
  auto p = e.As<SqlError>();
  return p ? p->Number() : 0;
}

bool IsNetworkError(const Error& e) {
  auto p = e.As<SqlError>();
  return p && p->IsNetwork();
}

bool Rows::Next() {
  // At the end pos_ stays on the last row. With two rows it goes 0, 1, 2, and the third call
  // returns false and leaves it at 2.
  if (closed_ || pos_ >= rows_.size()) return false;
  ++pos_;
  return true;
}

std::vector<std::string> Rows::Columns() const {
  std::vector<std::string> out;
  out.reserve(cols_.size());
  for (auto& c : cols_) out.push_back(c.Name);
  return out;
}

Error Rows::Scan(AnyList& out) const {
  if (closed_) return utils::NewError("sql: Rows are closed");
  if (pos_ == 0 || pos_ > rows_.size()) return utils::NewError("sql: Scan called without calling Next");
  out = rows_[pos_ - 1];
  return Error();
}

namespace {
struct DriverTable {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Driver>> m;
};
DriverTable& Table() {
  // The table is built on first use and is not destroyed, so code still running at process exit
  // can look up a driver.
  static DriverTable* t = [] {
    auto* x = new DriverTable;
    x->m["mysql"] = NewMysqlDriver();
    return x;
  }();
  return *t;
}
// Hands out shared ownership, so a handle keeps its driver alive after the name is removed from
// the table.
std::shared_ptr<Driver> FindDriver(const std::string& name) {
  auto& t = Table();
  std::lock_guard lk(t.mu);
  auto it = t.m.find(name);
  return it == t.m.end() ? nullptr : it->second;
}
constexpr size_t kMaxIdle = 4;
}  // namespace

void RegisterDriver(const std::string& name, std::shared_ptr<Driver> d) {
  auto& t = Table();
  std::lock_guard lk(t.mu);
  // A second registration under a name replaces the first, and a null driver removes the name.
  if (d) t.m[name] = std::move(d);
  else t.m.erase(name);
}

bool DriverAvailable(const std::string& name) { return FindDriver(name) != nullptr; }

std::vector<std::string> Drivers() {
  auto& t = Table();
  std::lock_guard lk(t.mu);
  std::vector<std::string> out;
  for (auto& [k, _] : t.m) out.push_back(k);
  return out;
}

DB::DB(std::string driverName, std::shared_ptr<Driver> d, std::string connstr)
    : driverName_(std::move(driverName)), driver_(std::move(d)), connstr_(std::move(connstr)) {}

DB::~DB() { Close(); }

std::pair<std::unique_ptr<DriverConn>, Error> DB::Take() {
  {
    // The lock ends before Connect, so a slow server does not hold up other users of the handle.
    std::lock_guard lk(mu_);
    if (closed_) return {nullptr, utils::NewError("sql: database is closed")};
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return {std::move(c), Error()};
    }
  }
  return driver_->Connect(connstr_);
}

void DB::Give(std::unique_ptr<DriverConn> c) {
  // Returning without storing c destroys it, which is how broken, surplus and late connections are
  // dropped.
  if (!c || c->Broken()) return;
  std::lock_guard lk(mu_);
  if (closed_ || idle_.size() >= kMaxIdle) return;
  idle_.push_back(std::move(c));
}

std::pair<RowsPtr, Error> DB::Query(const std::string& sql, const AnyList& args) {
  auto [c, err] = Take();
  if (err) return {nullptr, err};
  auto r = c->Query(sql, args);
  Give(std::move(c));
  return r;
}

std::pair<Result, Error> DB::Exec(const std::string& sql, const AnyList& args) {
  auto [c, err] = Take();
  if (err) return {Result{}, err};
  auto r = c->Exec(sql, args);
  Give(std::move(c));
  return r;
}

std::pair<std::shared_ptr<Tx>, Error> DB::Begin() {
  auto [c, err] = Take();
  if (err) return {nullptr, err};
  // The transaction is opened by a plain statement on this one connection, so its later statements
  // must use the same one.
  auto [res, e2] = c->Exec("START TRANSACTION", {});
  (void)res;
  if (e2) {
    Give(std::move(c));
    return {nullptr, e2};
  }
  // shared_from_this needs a handle owned by a shared_ptr, as SqlOpen makes it. The transaction
  // then keeps the handle alive.
  return {std::make_shared<Tx>(shared_from_this(), std::move(c)), Error()};
}

Error DB::Ping() {
  auto [c, err] = Take();
  if (err) return err;
  Error e = c->Ping();
  Give(std::move(c));
  return e;
}

Error DB::Close() {
  std::vector<std::unique_ptr<DriverConn>> drop;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    // Swapping the list out lets the idle connections be destroyed after the lock is released.
    // Those in use are not touched here, because Give drops them when it sees closed_.
    drop.swap(idle_);
  }
  return Error();
}

bool DB::IsClosed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

int DB::IdleCount() const {
  std::lock_guard lk(mu_);
  return int(idle_.size());
}

namespace {
Error TxDone() { return utils::NewError("sql: transaction has already been committed or rolled back"); }
}  // namespace

Tx::~Tx() {
  if (conn_) End("ROLLBACK");
}

std::pair<RowsPtr, Error> Tx::Query(const std::string& sql, const AnyList& args) {
  if (!conn_) return {nullptr, TxDone()};
  return conn_->Query(sql, args);
}

std::pair<Result, Error> Tx::Exec(const std::string& sql, const AnyList& args) {
  if (!conn_) return {Result{}, TxDone()};
  return conn_->Exec(sql, args);
}

Error Tx::End(const char* word) {
  if (!conn_) return TxDone();
  // Emptying conn_ first marks the transaction as ended whatever the statement returns, so a
  // second Commit gets the TxDone error and the destructor sends no ROLLBACK.
  auto c = std::move(conn_);
  auto [res, err] = c->Exec(word, {});
  (void)res;
  // a connection whose end failed may still hold the transaction: never reuse it
  if (!err) db_->Give(std::move(c));
  return err;
}

Error Tx::Commit() { return End("COMMIT"); }
Error Tx::Rollback() { return End("ROLLBACK"); }

std::pair<DBPtr, Error> SqlOpen(const std::string& driverName, const std::string& connstr) {
  auto d = FindDriver(driverName);
  if (!d) return {nullptr, utils::Errorf("sql: unknown driver %q (not available in this build)", driverName)};
  if (Error e = d->Check(connstr)) return {nullptr, e};
  return {std::make_shared<DB>(driverName, std::move(d), connstr), Error()};
}

}  // namespace dbutils
