/*
 * Wraps a database handle so that statements run either directly on it or inside one open
 * transaction. Query and Exec are the two gates: they note the statement, call whichever function
 * is currently bound, keep the error in lastOperaErr and call the after hook. BeginTrans binds
 * those functions to the transaction and EndTrans binds them back, so the row readers, batches and
 * table checks built on the gates follow the transaction without knowing of it. Helpers that read
 * rows close them before returning; OpenProc hands them over open.
 */
#include "db-utils/DBConn.h"

#include "db-utils/SQLBuilder.h"
#include "utils/Format.h"
#include "utils/StrUtils.h"
#include "utils/TimeUtils.h"

namespace dbutils {

namespace {

std::string TrimStmt(const std::string& s) { return utils::TrimSpaceCRLF(s); }

// Checked before the first row is read, so a query with two columns fails even when it returns no
// rows.
Error OneColumn(const Rows& r) {
  if (r.ColumnCount() == 1) return Error();
  return utils::Errorf("sql: expected 1 destination argument in Scan, not %d", int(r.ColumnCount()));
}

// reads every row's single column with conv; stops at the first that does not read
template <typename T, typename Conv>
std::pair<std::vector<T>, Error> FirstColumn(DBConn& c, const std::string& sql, const AnyList& args, Conv conv) {
  // Values converted before a failure stay in the list and are returned together with the error.
  std::vector<T> out;
  auto [rows, err] = c.Query(sql, args);
  if (err) return {out, err};
  Error e = OneColumn(*rows);
  while (!e && rows->Next()) {
    auto [row, re] = GetRowValues(*rows);
    if (re) {
      e = re;
      break;
    }
    T v{};
    e = conv(row[0].Value, v);
    if (!e) out.push_back(std::move(v));
  }
  rows->Close();
  return {out, e};
}

Error NullScan(const char* to) { return utils::Errorf("sql: converting NULL to %s is unsupported", to); }

}  // namespace

DBConnPtr NewDBConnWithDriverName(DBPtr db, const std::string& drivername, const std::string& dbtype) {
  return std::make_shared<DBConn>(std::move(db), drivername, dbtype);
}

DBConn::DBConn(DBPtr d, std::string dn, std::string dt)
    : db(std::move(d)), drivername(std::move(dn)), dbtype(std::move(dt)) {
  // No counter means no block; MarkBlock and Close therefore test it first.
  if (auto counter = GetDBBlockCounter()) block = counter->BeginUse2();
  Resetfunc();
}

DBConn::~DBConn() { Close(); }

// Remembers the counter's value of this moment. IsClosed later compares against it, so any change
// of the counter marks this connection as outdated. A null counter turns the check off.
void DBConn::ConfigChangeDNA(const std::atomic<int32_t>* serial) {
  dbchangedna = serial;
  dbdna = serial ? serial->load() : 0;
}

void DBConn::ConfigChangeDNA(const DBConnItemPtr& e) {
  // dbchangedna will point into the item, so the item is stored alongside it.
  entry = e;
  ConfigChangeDNA(e ? &e->changDNA : nullptr);
}

bool DBConn::IsClosed() const { return dbchangedna && dbchangedna->load() != dbdna; }

Error DBConn::Ping() { return db ? db->Ping() : utils::NewError("sql: database is closed"); }

// Binds both functions to a database or a transaction, held by value in the lambdas. They also
// capture this, so they are tied to this very object and would be wrong in a copy of it.
template <typename Target> void DBConn::BindTo(const Target& t) {
  queryfunc = [this, t](const std::string& sql, const AnyList& args) {
    // The hook works on a local copy, and whatever it leaves there is what gets sent. The after
    // hook in Query still sees the caller's text.
    std::string s = sql;
    if (OnQrySQLFunc) OnQrySQLFunc(s, args);
    return t->Query(s, args);
  };
  execfunc = [this, t](const std::string& sql, const AnyList& args) {
    std::string s = sql;
    if (OnExecSQLFunc) OnExecSQLFunc(s, args);
    return t->Exec(s, args);
  };
}

void DBConn::Resetfunc() { BindTo(db); }

Error DBConn::BeginTrans() {
  if (!db) return utils::NewError("sql: database is closed");
  auto [tx, err] = db->Begin();
  // On failure nothing has been rebound, so statements go on as before.
  if (err) return err;
  currTx = tx;
  BindTo(tx);
  return Error();
}

Error DBConn::EndTrans(bool commit) {
  // Comes first so that later statements go to the database again, whether the commit or rollback
  // succeeds, fails or had no transaction to end.
  Resetfunc();
  if (!currTx) return utils::NewError("None tx!");
  // Taken out of the member before the call, so the transaction counts as ended even when Commit
  // reports an error.
  TxPtr tx = std::move(currTx);
  currTx.reset();
  return commit ? tx->Commit() : tx->Rollback();
}

Error DBConn::AutoDoneTrans() {
  if (!currTx) return Error();
  // lastOperaErr holds the outcome of the latest Query or Exec, and that outcome decides.
  return lastOperaErr ? RollBack() : Commit();
}

// Can be called repeatedly, and the destructor calls it again: the transaction, the block and the
// handle are each cleared once dealt with. An open transaction is rolled back first, while the
// database is still there.
Error DBConn::Close() {
  if (currTx) RollBack();
  if (block) {
    block->EndUse();
    block.reset();
  }
  // With another flag value the database stays open and this object keeps its handle.
  if (CloseDBFlag == 1 && db) {
    DBPtr d = std::move(db);
    db.reset();
    return d->Close();
  }
  return Error();
}

// Noted before the statement runs, so one that hangs can be seen with its start time.
void DBConn::MarkBlock(const std::string& sql) {
  if (block) block->SetDebugInfo('[' + utils::NowString() + "]:" + sql);
}

std::pair<RowsPtr, Error> DBConn::Query(const std::string& sql, const AnyList& args) {
  MarkBlock(sql);
  // db is tested here because the bound function keeps its own handle and would not notice that
  // Close has cleared the member. On this error the rows are null, so callers test the error
  // first.
  auto r = db ? queryfunc(sql, args) : std::pair<RowsPtr, Error>{nullptr, utils::NewError("sql: database is closed")};
  // Set before the after hook runs, so a hook that looks at it sees this statement's outcome.
  lastOperaErr = r.second;
  if (OnAfterExecuteSQLFunc) OnAfterExecuteSQLFunc(sql, r.second, args);
  return r;
}

std::pair<Result, Error> DBConn::Exec(const std::string& sql, const AnyList& args) {
  MarkBlock(sql);
  auto r = db ? execfunc(sql, args) : std::pair<Result, Error>{Result{}, utils::NewError("sql: database is closed")};
  lastOperaErr = r.second;
  if (OnAfterExecuteSQLFunc) OnAfterExecuteSQLFunc(sql, r.second, args);
  return r;
}

std::pair<int64_t, Error> DBConn::ExecSql(const std::string& sql, const AnyList& args) {
  auto [res, err] = Exec(sql, args);
  if (err) return {0, err};
  // A failure gives 0 rows here, while the batch functions use -1.
  return {res.RowsAffected(), Error()};
}

// The form depends on dbtype: name p with params "1,2" becomes "call p (1,2)" for mysql and "exec
// p 1,2" for mssql. On success the caller gets open rows and has to close them.
std::tuple<RowsPtr, std::string, Error> DBConn::OpenProc(const std::string& name, const std::string& params) {
  std::string sql;
  if (dbtype == "mysql") sql = utils::Sprintf("call %s (%s)", name, params);
  else if (dbtype == "mssql") sql = utils::Sprintf("exec %s %s", name, params);
  else return {nullptr, "", utils::Errorf("unkown drivername:%s for DBConn.OpenProc %s %s", dbtype, name, params)};
  auto [rows, err] = Query(sql);
  return {rows, sql, err};
}

// Hands over rows while the result is still open. A row that cannot be read also goes to the
// callback, with its error, and the callback chooses whether to go on. The count includes the row
// at which it stopped.
std::pair<int, Error> DBConn::RangeRows(const RowCallback& cb, const std::string& sql, const AnyList& args) {
  auto [rows, err] = Query(sql, args);
  if (err) return {0, err};
  int n = 0;
  while (rows->Next()) {
    auto [row, re] = GetRowValues(*rows);
    ++n;
    if (!cb(row, re)) break;
  }
  rows->Close();
  return {n, Error()};
}

std::pair<int, Error> DBConn::RangeRowsEx(const RowCallbackEx& cb, const std::string& sql, const AnyList& args) {
  // Unlike RangeRows, this reads the whole result first. The callback then runs with the rows
  // closed, and is not called at all when one row fails to read.
  auto [list, cols, err] = GetRowListWithColumns(sql, args);
  if (err) return {0, err};
  int n = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    ++n;
    if (!cb(int(i), list[i], cols, Error())) break;
  }
  return {n, Error()};
}

std::tuple<std::vector<SqlRow>, std::vector<std::string>, Error> DBConn::GetRowListWithColumns(
    const std::string& sql, const AnyList& args) {
  std::vector<SqlRow> out;
  auto [rows, err] = Query(sql, args);
  if (err) return {out, {}, err};
  auto cols = rows->Columns();
  // Spares regrowing the list for results of up to 1024 rows.
  out.reserve(1024);
  while (rows->Next()) {
    auto [row, re] = GetRowValues(*rows);
    if (re) {
      rows->Close();
      // The rows read so far and the columns go back with the error.
      return {out, cols, re};
    }
    out.push_back(std::move(row));
  }
  rows->Close();
  return {out, cols, Error()};
}

std::pair<std::vector<SqlRow>, Error> DBConn::GetRowList(const std::string& sql, const AnyList& args) {
  auto [list, cols, err] = GetRowListWithColumns(sql, args);
  (void)cols;
  // lastRows keeps the previous good result when a query fails.
  if (!err) lastRows = list;
  return {list, err};
}

std::tuple<std::optional<SqlRow>, std::vector<std::string>, Error> DBConn::GetFirstRowWithColumns(
    const std::string& sql, const AnyList& args) {
  auto [rows, err] = Query(sql, args);
  if (err) return {std::nullopt, {}, err};
  auto cols = rows->Columns();
  if (!rows->Next()) {
    rows->Close();
    // No row is not an error: the row is empty, and so is the column list even though the query
    // had columns.
    return {std::nullopt, {}, Error()};
  }
  auto [row, re] = GetRowValues(*rows);
  rows->Close();
  if (re) return {std::nullopt, cols, re};
  return {row, cols, Error()};
}

std::pair<std::optional<SqlRow>, Error> DBConn::GetFirstRow(const std::string& sql, const AnyList& args) {
  auto [row, cols, err] = GetFirstRowWithColumns(sql, args);
  (void)cols;
  return {row, err};
}

std::pair<SqlValue, Error> DBConn::GetFirstVal(const std::string& sql, const AnyList& args) {
  auto [row, err] = GetFirstRow(sql, args);
  // An empty value without an error means the query ran but gave no row, so callers who need to
  // tell this from a failure must look at the error.
  if (err || !row || row->empty()) return {SqlValue(), err};
  return {(*row)[0], Error()};
}

std::string DBConn::GetFirstValAsStr(const std::string& def, const std::string& sql, const AnyList& args) {
  auto [v, err] = GetFirstVal(sql, args);
  // A failed query gives def with no trace in the result; lastOperaErr still holds a query error.
  if (err) return def;
  return v.AsString(def);
}

int64_t DBConn::GetFirstValAsInt64(int64_t def, const std::string& sql, const AnyList& args) {
  auto [v, err] = GetFirstVal(sql, args);
  if (err) return def;
  return v.AsInt64(def);
}

std::pair<std::vector<SqlValue>, Error> DBConn::GetColumnIdxVals(size_t idx, const std::string& sql,
                                                                 const AnyList& args) {
  std::vector<SqlValue> out;
  auto [rows, err] = Query(sql, args);
  if (err) return {out, err};
  Error e;
  // idx counts from 0, so 2 is out of range for two columns. The test precedes the loop because
  // row[idx] below is not checked.
  if (idx >= rows->ColumnCount())
    e = utils::Errorf("column index %d out of range (%d columns)", int(idx), int(rows->ColumnCount()));
  while (!e && rows->Next()) {
    auto [row, re] = GetRowValues(*rows);
    if (re) {
      e = re;
      break;
    }
    out.push_back(row[idx]);
  }
  rows->Close();
  return {out, e};
}

std::pair<std::vector<std::string>, Error> DBConn::GetFirstColAsStringList(const std::string& sql,
                                                                           const AnyList& args) {
  return FirstColumn<std::string>(*this, sql, args, [](const Any& v, std::string& out) -> Error {
    if (v.IsNone()) return NullScan("string");
    out = SqlValue(v).AsString("");
    return Error();
  });
}

std::pair<std::vector<utils::Time>, Error> DBConn::GetFirstColAsTimeList(const std::string& sql,
                                                                         const AnyList& args) {
  return FirstColumn<utils::Time>(*this, sql, args, [](const Any& v, utils::Time& out) -> Error {
    if (v.IsNone()) return NullScan("time");
    // Drivers may deliver a ready time value, which is taken as it is; other values go through
    // their text form.
    if (auto t = v.Get<utils::Time>()) {
      out = *t;
      return Error();
    }
    std::string s = SqlValue(v).AsString("");
    // a text that fits no form gives back whichever default it was handed
    utils::Time a = utils::Time::Unix(1, 0, utils::Location::UTC()), b = utils::Time::Unix(2, 0, utils::Location::UTC());
    out = utils::TryStrToTime(s, utils::Location::Local(), a);
    // One default would not do, since a text may really mean that moment. A text for Unix second 1
    // equals a in the first try but gives 1, not 2, in the second, so it is accepted. An
    // unreadable text gives back 1 and then 2.
    if (out.Equal(a) && utils::TryStrToTime(s, utils::Location::Local(), b).Equal(b))
      return utils::Errorf("sql: converting %q to time is unsupported", s);
    return Error();
  });
}

std::pair<std::vector<int64_t>, Error> DBConn::GetFirstColAsInt64List(const std::string& sql,
                                                                      const AnyList& args) {
  return FirstColumn<int64_t>(*this, sql, args, [](const Any& v, int64_t& out) -> Error {
    if (v.IsNone()) return NullScan("int64");
    if (v.IsSignedInt()) {
      v.AsInt64(out);
      return Error();
    }
    if (v.IsUnsignedInt()) {
      uint64_t u = 0;
      v.AsUint64(u);
      // 9223372036854775807 still fits; one more would turn negative in the cast, so it is
      // refused.
      if (u > uint64_t(INT64_MAX)) return utils::Errorf("sql: value %d overflows int64", u);
      out = int64_t(u);
      return Error();
    }
    std::string s = SqlValue(v).AsString("");
    // Other kinds, such as numbers sent as text, must read as a decimal integer, or the whole list
    // stops with an error.
    if (utils::ParseInt64(s, out, 10)) return Error();
    return utils::Errorf("sql: converting %q to int64: invalid syntax", s);
  });
}

std::pair<int64_t, Error> DBConn::GetRowCount(const std::string& sql, const AnyList& args) {
  auto [rows, err] = Query(sql, args);
  if (err) return {0, err};
  // Steps through the whole result and counts, so the cost grows with the number of rows.
  int64_t n = 0;
  while (rows->Next()) ++n;
  rows->Close();
  return {n, Error()};
}

std::pair<std::vector<std::string>, Error> DBConn::GetColumns(const std::string& sql, const AnyList& args) {
  auto [rows, err] = Query(sql, args);
  if (err) return {{}, err};
  auto cols = rows->Columns();
  rows->Close();
  return {cols, Error()};
}

std::pair<std::vector<std::string>, Error> DBConn::GetColumnsByTable(const std::string& table) {
  // The condition 1=0 matches no row, yet the result still describes the columns. The table name
  // enters the text unchanged, so any quoting it needs must already be there.
  return GetColumns(utils::Sprintf("select * from %s where 1=0", table));
}

std::pair<std::vector<ColumnType>, Error> DBConn::GetColumnTypesByTable(const std::string& table) {
  auto [rows, err] = Query(utils::Sprintf("select * from %s where 1=0", table), {});
  if (err) return {{}, err};
  auto cols = rows->ColumnTypes();
  rows->Close();
  return {cols, Error()};
}

// Runs the statements in order and stops at the first failure, returning -1, the trimmed statement
// and its error. The sum of earlier statements is not returned in that case. Blank entries are
// skipped.
std::tuple<int64_t, std::string, Error> RunStatementBatch(const std::vector<std::string>& sqls,
                                                          const StatementRunner& run) {
  int64_t sum = 0;
  for (auto& raw : sqls) {
    std::string s = TrimStmt(raw);
    if (s.empty()) continue;
    auto [n, err] = run(s);
    if (err) return {-1, s, err};
    sum += n;
  }
  return {sum, "", Error()};
}

std::tuple<int64_t, std::string, Error> DBConn::ExecuteBatchSQL(const std::vector<std::string>& sqls) {
  return RunStatementBatch(sqls, [this](const std::string& s) { return ExecSql(s); });
}

std::tuple<int64_t, std::string, Error> DBConn::ExecuteBatchSQLWithTrans(const std::vector<std::string>& sqls) {
  // From here the statements of ExecuteBatchSQL go to the transaction, because BeginTrans has
  // rebound execfunc.
  if (Error e = BeginTrans()) return {-1, "", e};
  auto r = ExecuteBatchSQL(sqls);
  if (std::get<2>(r)) {
    // The batch's own error is the one returned; the result of the rollback is dropped.
    RollBack();
    return r;
  }
  // a batch whose commit failed is not applied: never report it as done
  if (Error e = Commit()) return {-1, "COMMIT", e};
  return r;
}

// Goes on after failures, unlike ExecuteBatchSQL, unless the callback returns false. Without a
// callback failed statements are passed over and add nothing to the sum.
int64_t DBConn::ExecuteBatchSQLEx(const BatchCallback& cb, const std::vector<std::string>& sqls) {
  int64_t sum = 0;
  for (size_t i = 0; i < sqls.size(); ++i) {
    std::string s = TrimStmt(sqls[i]);
    if (s.empty()) continue;
    auto [n, err] = ExecSql(s);
    if (err) {
      // The index is the place in the list given, blanks included: in {"a", " ", "b"} a failing b
      // is reported as 2.
      if (cb && !cb(int(i), s, err)) break;
      continue;
    }
    sum += n;
  }
  return sum;
}

std::tuple<int64_t, std::string, Error> DBConn::ExecSqlsWithSpliter(const std::string& text, const std::string& sep) {
  std::vector<std::string> pieces;
  // An empty separator is found at every position without moving on, so the loop below would never
  // end.
  if (sep.empty()) {
    pieces.push_back(text);
  } else {
    size_t pos = 0;
    for (;;) {
      size_t f = text.find(sep, pos);
      // The cut is purely textual, so the separator must not occur inside a literal. "a;b;" gives
      // "a", "b" and "", and the batch skips the last.
      pieces.push_back(text.substr(pos, f == std::string::npos ? std::string::npos : f - pos));
      if (f == std::string::npos) break;
      pos = f + sep.size();
    }
  }
  return ExecuteBatchSQL(pieces);
}

// Lets next choose each statement from the results of the one before: the step number, the last
// count, and the rows of the latest query. An empty statement ends the run and returns the last
// count and statement. An Exec step replaces the count but leaves the rows of the earlier query in
// place.
std::tuple<int64_t, std::string, Error> DBConn::ExecuteNextSQL(const NextFunc& next) {
  int64_t last = 0;
  std::vector<SqlRow> lastRowsSeq;
  std::string lastSql;
  for (int step = 0;; ++step) {
    auto [isQuery, sql] = next(step, last, lastRowsSeq);
    if (sql.empty()) return {last, lastSql, Error()};
    if (isQuery) {
      auto [rows, err] = GetRowList(sql);
      if (err) return {-1, sql, err};
      last = int64_t(rows.size());
      lastRowsSeq = std::move(rows);
    } else {
      auto [n, err] = ExecSql(sql);
      if (err) return {-1, sql, err};
      last = n;
    }
    lastSql = sql;
  }
}

// Looks for the row by its keys in step 0, updates or inserts in step 1 depending on whether one
// was found, and ends in step 2. The first value returned tells which of the two was chosen, or is
// 0 when it did not get that far.
std::tuple<int, int64_t, std::string, Error> DBConn::ExecuteUpOrInsertByDBEx(RecUpdateUpbuilder& b,
                                                                              const std::string& keys,
                                                                              const std::string& table) {
  Error recorded;
  int kind = 0;
  bool skipped = false;
  auto r = ExecuteNextSQL([&](int step, int64_t last, const std::vector<SqlRow>&) -> std::pair<bool, std::string> {
    if (step == 0) {
      std::string where = b.BuildWhere(keys);
      if (where.empty()) {
        // The empty statement ends the run without an error, so the reason is carried out through
        // recorded.
        recorded = utils::NewError("需要指定更新主键的值");
        return {false, ""};
      }
      return {true, utils::Sprintf("select 1 as id from %s where %s", table, where)};
    }
    if (step == 1) {
      kind = last > 0 ? kRecUpdate : kRecInsert;
      std::string s = kind == kRecUpdate ? b.BuildUpdate(table, keys) : b.BuildInsert(table);
      // nothing to write (refused by the build hook): no rows changed
      skipped = s.empty();
      return {false, s};
    }
    return {false, ""};
  });
  if (recorded) return {0, 0, "", recorded};
  // Without this the count of the step 0 select would be returned: with one row found, 1 would
  // look like one row changed.
  if (skipped) return {kind, 0, "", Error()};
  return {kind, std::get<0>(r), std::get<1>(r), std::get<2>(r)};
}

std::tuple<int64_t, std::string, Error> DBConn::ExecuteUpOrInsertByDB(RecUpdateUpbuilder& b, const std::string& keys,
                                                                       const std::string& table) {
  auto [kind, n, sql, err] = ExecuteUpOrInsertByDBEx(b, keys, table);
  (void)kind;
  return {n, sql, err};
}

// Succeeds when the table can be selected from. Any error gives 0, a lost connection included, so
// the caller has to look at the error to tell the two apart.
std::pair<int, Error> DBConn::CheckTableIsExists(const std::string& table) {
  auto [n, err] = ExecSql(utils::Sprintf("select 1 from %s where 1=0", table));
  (void)n;
  if (err) return {0, err};
  return {1, Error()};
}

std::pair<std::string, Error> DBConn::CheckCreateTable2(const std::string& table, const std::string& script) {
  auto [ok, err] = CheckTableIsExists(table);
  (void)ok;
  if (!err) return {"", Error()};
  // A lost connection says nothing about the table, so the script must not run because of it.
  if (IsNetworkError(err)) return {"", err};
  // The script names the table by the mark $rep_table$, filled in before the text is split into
  // statements.
  std::string text = ReplaceAllText(script, "$rep_table$", table);
  auto [n, sql, e2] = ExecSqlsWithSpliter(text, ";");
  (void)n;
  // the table was made meanwhile (server error 1050)
  if (e2 && SqlErrorNumber(e2) == 1050) return {"", Error()};
  if (e2) return {sql, e2};
  return {"", Error()};
}

Error DBConn::CheckTableFieldIsExists(const std::string& table, const std::string& field) {
  return ExecSql(utils::Sprintf("select %s from %s where 1=0", field, table)).second;
}

std::pair<std::string, Error> DBConn::CheckCreateTableField(const std::string& table, const std::string& field,
                                                            const std::string& script) {
  Error err = CheckTableFieldIsExists(table, field);
  // Returns for two cases: the field exists, with no error, or the network failed, with that
  // error. What remains is taken as a missing field.
  if (!err || IsNetworkError(err)) return {"", err};
  auto [n, sql, e2] = ExecSqlsWithSpliter(script, ";");
  (void)n;
  // sql is empty after success; otherwise it is the statement that failed.
  return {sql, e2};
}

std::pair<std::string, Error> DBConn::CheckCreateTableField2(const std::string& table, const std::string& field,
                                                             const std::string& fieldType, const std::string& defVal,
                                                             bool allowNull, const std::string& after) {
  Error err = CheckTableFieldIsExists(table, field);
  if (!err || IsNetworkError(err)) return {"", err};
  std::string sql = MakeAddFieldSQL(table, field, fieldType, defVal, allowNull, after);
  // Run as one statement without splitting, so a semicolon in the default value does no harm.
  auto [n, e2] = ExecSql(sql);
  (void)n;
  if (e2) return {sql, e2};
  return {"", Error()};
}

}  // namespace dbutils
