// The access layer against the MariaDB server of scripts/with-services.sh.
// Every test works on tables of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db-utils/DBConn.h"
#include "db-utils/DBRegistry.h"
#include "db_service_support.h"

using namespace dbutils;

namespace {

// Checks the database access layer by running real statements on a live MariaDB server and
// comparing the rows, counts and error texts that come back. SetUp opens one handle, db_, that a
// test shares between its connections and its direct checks. Table() creates a uniquely named
// table and records it, Conn() wraps db_ in a DBConn, and Count() looks at the table through db_
// itself, so it sees what was really committed. TearDown drops the recorded tables and procedures
// through the same handle, which therefore has to stay open to the end of a test.
class SqlService : public testing::Test {
 protected:
  // Keep the order: access_ is taken from *a after REQUIRE_SERVICE has looked at it, and cs_ is
  // built from access_. An open without error does not prove that the login works, because a wrong
  // password shows up at the first statement.
  void SetUp() override {
    auto a = testsupport::MysqlAddress();
    REQUIRE_SERVICE(a, "MariaDB test server");
    access_ = *a;
    cs_ = dbtest::ConnString(access_, access_.database);
    auto [db, err] = SqlOpen("mysql", cs_);
    ASSERT_FALSE(err) << err.Msg();
    db_ = db;
  }
  // googletest calls this even after a fatal failure in SetUp. The lists are then still empty, so
  // the loops never touch the unset db_. IF EXISTS lets a name be recorded before its table or
  // procedure is created.
  void TearDown() override {
    for (auto& t : tables_) db_->Exec("DROP TABLE IF EXISTS " + t);
    for (auto& p : procs_) db_->Exec("DROP PROCEDURE IF EXISTS " + p);
  }
  // The name is recorded even when CREATE fails, since EXPECT_FALSE does not leave the function.
  // The test then goes on and fails at its first use of the table.
  std::string Table(const std::string& ddlColumns) {
    std::string t = dbtest::UniqueName("h19t");
    auto [res, err] = db_->Exec("CREATE TABLE " + t + " (" + ddlColumns + ")");
    EXPECT_FALSE(err) << err.Msg();
    tables_.push_back(t);
    return t;
  }
  // Returns a value, so it cannot use ASSERT_*. A failed query is reported with ADD_FAILURE and
  // gives -1, which no expected row count equals.
  int64_t Count(const std::string& t) {
    auto [rows, err] = db_->Query("select count(*) from " + t);
    if (err) {
      ADD_FAILURE() << err.Msg();
      return -1;
    }
    auto [v, e2] = GetRowFirstVal1(*rows);
    return v.AsInt64(-1);
  }
  // CloseDBFlag 0 makes Close() of the wrapper leave db_ open. Without it, closing one connection
  // would take the handle away from Count() and TearDown.
  DBConnPtr Conn() {
    auto c = NewDBConnWithDriverName(db_, "mysql", "mysql");
    c->CloseDBFlag = 0;
    return c;
  }

  testsupport::MysqlAccess access_;
  std::string cs_;
  DBPtr db_;
  std::vector<std::string> tables_, procs_;
};

}  // namespace

TEST_F(SqlService, RegistryOpensAndReopensOnChange) {
  std::string ds = dbtest::UniqueName("ds");
  ASSERT_TRUE(ConfigDatasource(ds, cs_, "mysql", "mysql", "", ""));
  // The same connection string and driver count as no change, so the result is false even though
  // the last two arguments differ from the first call.
  EXPECT_FALSE(ConfigDatasource(ds, cs_, "mysql", "mysql", "`", "`"));

  auto [db, entry, err] = OpenDBConnWithChangeDNA(ds);
  ASSERT_FALSE(err) << err.Msg();
  DBConn conn(db, "mysql", "mysql");
  conn.CloseDBFlag = 0;
  // Ties conn to the registry entry, so that a later change of the datasource is seen by this
  // connection as well. CloseDBFlag 0 leaves the closing of db to the registry.
  conn.ConfigChangeDNA(entry);
  EXPECT_EQ(conn.GetFirstValAsStr("", "select @@character_set_connection"), "utf8mb4");
  EXPECT_EQ(conn.GetFirstValAsInt64(0, "select 41+1"), 42);

  // The helper knows the datasource by name, while conn holds one particular handle. That is why,
  // after the change below, the helper works again and conn stays closed.
  DBHelper helper(ds);
  auto [r1, e1] = helper.Execute("select 1");
  ASSERT_FALSE(e1) << e1.Msg();

  // another connection string: entries reset, old handle closed, users reopen
  ASSERT_TRUE(ConfigDatasource(ds, cs_ + ";timeout=7", "mysql", "mysql", "", ""));
  EXPECT_TRUE(conn.IsClosed());
  EXPECT_TRUE(db->IsClosed());
  // The second member of the pair is the error, so true means that the query was refused.
  EXPECT_TRUE(conn.Query("select 1").second);
  auto [r2, e2] = helper.Execute("select 1");
  EXPECT_FALSE(e2) << e2.Msg();
  auto [db2, entry2, err2] = OpenDBConnWithChangeDNA(ds);
  ASSERT_FALSE(err2);
  EXPECT_NE(db2, db);
  // The entry object is kept over the change and reset in place; just the handle is new.
  // Connections that hold the entry can notice the change because of this.
  EXPECT_EQ(entry2, entry);

  // "$dbname$" takes the database of each open
  std::string tmpl = dbtest::ConnString(access_, "$dbname$");
  std::string ds2 = dbtest::UniqueName("ds");
  ConfigDatasource(ds2, tmpl, "mysql", "mysql", "", "");
  std::string cid = dbtest::UniqueName("conn");
  auto [da, ea, erra] = OpenDBConnExWithChangeDNA(cid, ds2, access_.database);
  ASSERT_FALSE(erra) << erra.Msg();
  auto [pa, pe] = da->Query("select database()");
  ASSERT_FALSE(pe);
  EXPECT_EQ(GetRowFirstVal1(*pa).first.AsString(""), access_.database);
  // Same connection id and datasource as above, but another database name. The handle must differ,
  // otherwise the statement would run in the database of the first open.
  auto [dbi, ei, erri] = OpenDBConnExWithChangeDNA(cid, ds2, "information_schema");
  ASSERT_FALSE(erri) << erri.Msg();
  EXPECT_NE(dbi, da);
  auto [pi, pie] = dbi->Query("select database()");
  ASSERT_FALSE(pie);
  EXPECT_EQ(GetRowFirstVal1(*pi).first.AsString(""), "information_schema");

  EXPECT_TRUE(RemoveDatasource(ds));
  EXPECT_TRUE(RemoveDatasource(ds2));
  // The helper was working a moment ago, yet it looks up the datasource by name again and reports
  // the removed one as not configured.
  auto [r3, e3] = helper.Execute("select 1");
  EXPECT_EQ(e3.Msg(), "Datasource[" + ds + "] not config!");

  // a wrong password fails the first statement, and the password stays out of the error
  auto [bad, berr] = SqlOpen("mysql", dbtest::ConnString({access_.host, access_.port, access_.user, "wrong-Pw-77", access_.database}, access_.database));
  // Opening succeeds with the wrong password, as no login takes place yet. The error arrives with
  // the query.
  ASSERT_FALSE(berr);
  auto [br, bqe] = bad->Query("select 1");
  EXPECT_TRUE(bqe);
  EXPECT_EQ(bqe.Msg().find("wrong-Pw-77"), std::string::npos);
}

TEST_F(SqlService, BatchesAndTransactions) {
  std::string t = Table("id INT PRIMARY KEY, v VARCHAR(20)");
  auto c = Conn();
  // blank statements are skipped
  auto [n, s, e] = c->ExecuteBatchSQL({"", " \r\n\t ", "insert into " + t + " values (1,'a')"});
  EXPECT_FALSE(e) << e.Msg();
  EXPECT_EQ(n, 1);
  EXPECT_EQ(s, "");

  // the second statement fails: the first is rolled back
  std::string bad = "insert into " + t + " values (1,'dup')";
  // On failure the count is -1 and the failing statement comes back trimmed, so "\n " and " \t"
  // are gone from s2. Row 2 was inserted and rolled back, which leaves just row 1.
  auto [n2, s2, e2] = c->ExecuteBatchSQLWithTrans({"insert into " + t + " values (2,'b')", "\n " + bad + " \t", "insert into " + t + " values (3,'c')"});
  EXPECT_EQ(n2, -1);
  EXPECT_EQ(s2, bad);
  EXPECT_EQ(SqlErrorNumber(e2), 1062);
  EXPECT_EQ(Count(t), 1);

  // without a transaction the statement before the failure stays
  auto [n3, s3, e3] = c->ExecuteBatchSQL({"insert into " + t + " values (2,'b')", bad});
  EXPECT_EQ(n3, -1);
  EXPECT_EQ(Count(t), 2);

  std::vector<int> failed;
  // With no callback the batch goes on past failures: both duplicates fail, row 4 goes in, and the
  // sum is 1.
  int64_t sum = c->ExecuteBatchSQLEx(nullptr, {bad, "insert into " + t + " values (4,'d')", bad});
  EXPECT_EQ(sum, 1);
  // A callback that returns false stops the batch. Row 5 goes in, index 1 (counted from 0) fails,
  // and row 6 is never tried, so the sum is 1 and failed holds {1}.
  sum = c->ExecuteBatchSQLEx([&](int i, const std::string&, const Error&) { failed.push_back(i); return false; },
                             {"insert into " + t + " values (5,'e')", bad, "insert into " + t + " values (6,'f')"});
  EXPECT_EQ(sum, 1);
  EXPECT_EQ(failed, std::vector<int>{1});
  // The table holds 1, 2, 4 and 5 here. The two deletes remove 5 and 4, and the empty piece after
  // the last ";" does no harm.
  auto [n4, s4, e4] = c->ExecSqlsWithSpliter("delete from " + t + " where id=5;delete from " + t + " where id=4;", ";");
  EXPECT_EQ(n4, 2);
  EXPECT_EQ(Count(t), 2);

  // Close rolls an open transaction back; the shared handle stays open
  {
    auto tc = Conn();
    // BeginTrans returns an error object, so false means that the transaction has started.
    ASSERT_FALSE(tc->BeginTrans());
    EXPECT_EQ(tc->ExecSql("insert into " + t + " values (9,'x')").first, 1);
    tc->Close();
  }
  EXPECT_FALSE(db_->IsClosed());
  EXPECT_EQ(Count(t), 2);
  // AutoDoneTrans rolls back after a failed statement, commits otherwise
  ASSERT_FALSE(c->BeginTrans());
  c->ExecSql("insert into " + t + " values (10,'x')");
  c->ExecSql(bad);
  // The returned error tells whether ending the transaction worked, not whether the statements
  // did. It is empty here although the duplicate insert led to a rollback.
  EXPECT_FALSE(c->AutoDoneTrans());
  EXPECT_EQ(Count(t), 2);
  ASSERT_FALSE(c->BeginTrans());
  c->ExecSql("insert into " + t + " values (11,'x')");
  EXPECT_FALSE(c->AutoDoneTrans());
  EXPECT_EQ(Count(t), 3);
  // AutoDoneTrans has already ended the transaction, so a further Commit finds none and says so.
  EXPECT_EQ(c->Commit().Msg(), "None tx!");

  // DBHelper: a failure once means roll back at the end
  std::string ds = dbtest::UniqueName("ds");
  ConfigDatasource(ds, cs_, "mysql", "mysql", "", "");
  DBHelper h(ds);
  std::vector<std::string> traced;
  h.OnAfterExecuteSQLFunc = [&](const Error& err, const std::string& sql, const AnyList&) {
    traced.push_back((err ? "E:" : "") + sql);
  };
  ASSERT_FALSE(h.BeginTrans());
  h.Execute("insert into " + t + " values (?, ?)", {int64_t(20), "h"});
  h.Execute(bad);
  // This insert succeeds, but the failure before it is remembered. Rows 20 and 21 are both gone
  // after AutoDoneTrans and the count stays 3.
  h.Execute("insert into " + t + " values (?, ?)", {int64_t(21), "h"});
  EXPECT_FALSE(h.AutoDoneTrans());
  EXPECT_EQ(Count(t), 3);
  // The hook sees the three statements, the failed one included, but not the begin and the
  // rollback around them.
  EXPECT_EQ(traced.size(), 3u);
  EXPECT_EQ(traced[1], "E:" + bad);
  ASSERT_FALSE(h.BeginTrans());
  EXPECT_FALSE(h.Commit());
  EXPECT_EQ(h.Commit().Msg(), "尚未开启事务!");
  // Unlike a second Commit, AutoDoneTrans without an open transaction is not an error, so it can
  // stand at the end of a path that may have committed already.
  EXPECT_FALSE(h.AutoDoneTrans());
  auto [cols, ce] = h.GetColumns(t);
  ASSERT_FALSE(ce);
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[1].DatabaseTypeName, "VARCHAR");
  // Column lookup ignores case: the table declares "id".
  EXPECT_TRUE(FindColumnByName(cols, "ID"));
  EXPECT_TRUE(h.Exists("select 1 from " + t + " where id=?", {int64_t(11)}).first);
  EXPECT_FALSE(h.Exists("select 1 from " + t + " where id=?", {int64_t(99)}).first);
  h.Close();
  RemoveDatasource(ds);
}

TEST_F(SqlService, UpdateOrInsertKinds) {
  std::string t = Table("id INT PRIMARY KEY, name VARCHAR(64), note TEXT NULL, h DOUBLE");
  auto c = Conn();
  RecUpdateUpbuilder b;
  std::string tricky = "it's \\ a \"test\" 中文 😀";
  b.SetValues({"id", int64_t(7), "name", tricky, "note", Any(), "h", 0.1});
  // Whether to insert or update depends on a row with this key being there. The table is empty, so
  // id 7 is inserted; the same builder with new values gives an update below.
  auto [kind, n, sql, err] = c->ExecuteUpOrInsertByDBEx(b, "id", t);
  ASSERT_FALSE(err) << err.Msg() << " " << sql;
  EXPECT_EQ(kind, kRecInsert);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(sql.rfind("INSERT INTO", 0), 0u);

  b.SetValue("name", "second ' \\\\");
  b.SetValue("h", 123456789.123456789);
  auto [kind2, n2, sql2, err2] = c->ExecuteUpOrInsertByDBEx(b, "id", t);
  ASSERT_FALSE(err2) << err2.Msg();
  EXPECT_EQ(kind2, kRecUpdate);
  EXPECT_EQ(n2, 1);
  auto [row, re] = c->GetFirstRow("select name, note, h from " + t + " where id=?", {int64_t(7)});
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)[0].AsString(""), "second ' \\\\");
  // An empty Any is stored as SQL NULL and comes back as an empty value, not as an empty string.
  EXPECT_TRUE((*row)[1].Value.IsNone());
  EXPECT_EQ((*row)[2].AsFloat64(0), 123456789.123456789);  // exact: shortest form, not six decimals

  // The record lacks its key field "id". The call must refuse before it builds a statement, hence
  // kind 0, an empty text and an error, since without a key no single row could be addressed.
  RecUpdateUpbuilder none;
  none.SetValue("name", "x");
  auto [k3, n3, s3, e3] = c->ExecuteUpOrInsertByDBEx(none, "id", t);
  EXPECT_EQ(k3, 0);
  EXPECT_EQ(s3, "");
  EXPECT_EQ(e3.Msg(), "需要指定更新主键的值");

  // ExecuteUpOrInsertByRecUp takes the key list and the table from the builder, so both have to be
  // set before the call.
  b.KeyFields = "id";
  b.Uptablename = t;
  b.SetValue("name", "third");
  auto [n4, s4, e4] = c->ExecuteUpOrInsertByRecUp(b);
  EXPECT_FALSE(e4);
  EXPECT_EQ(c->GetFirstValAsStr("", "select name from " + t), "third");
  EXPECT_EQ(Count(t), 1);
}

TEST_F(SqlService, TypedValuesBothProtocols) {
  std::string t = Table(
      "b BIT(1), b0 BIT(1), u INT UNSIGNED, ub BIGINT UNSIGNED, ti TINYINT, n INT NULL, dt DATETIME(3), "
      "d DOUBLE, f FLOAT, s VARCHAR(20), bin VARBINARY(8), dec1 DECIMAL(8,3), y YEAR");
  auto [res, err] = db_->Exec("insert into " + t +
                              " values (b'1', b'0', 4000000000, 18446744073709551615, -5, NULL,"
                              " '2024-03-05 07:08:09.250', 0.1, 1.5, 'héllo', 0x00FF, 12.345, 2024)");
  ASSERT_FALSE(err) << err.Msg();
  auto c = Conn();
  // without arguments the text protocol runs, with arguments a bound statement
  for (bool bound : {false, true}) {
    SCOPED_TRACE(bound ? "bound" : "text");
    // The condition 1=? is true for the argument 1 and filters nothing. It is there to supply an
    // argument and so switch to the bound protocol; both runs must read the same row alike.
    auto [rows, cols, e] = bound ? c->GetRowListWithColumns("select * from " + t + " where 1=?", {int64_t(1)})
                                 : c->GetRowListWithColumns("select * from " + t);
    ASSERT_FALSE(e) << e.Msg();
    ASSERT_EQ(rows.size(), 1u);
    auto& r = rows[0];
    EXPECT_EQ(cols[0], "b");
    EXPECT_TRUE(r[0].AsBool(false));
    // BIT(1) is read as a boolean, not as a byte string or number, so its text form is "true".
    EXPECT_TRUE(r[0].AsVar(Any()) == Any(true));
    EXPECT_EQ(r[0].AsString(""), "true");
    EXPECT_FALSE(r[1].AsBool(true));
    // Unsigned columns keep their own kinds: 4000000000 does not fit a signed 32-bit integer, and
    // the BIGINT maximum does not fit int64.
    EXPECT_EQ(r[2].Value.kind(), Any::kU32);
    EXPECT_EQ(r[2].AsInt64(0), 4000000000LL);
    EXPECT_EQ(r[3].Value.kind(), Any::kU64);
    EXPECT_EQ(r[3].AsString(""), "18446744073709551615");
    EXPECT_EQ(r[3].AsFloat64(0), 18446744073709551615.0);
    EXPECT_EQ(r[4].Value.kind(), Any::kI8);
    EXPECT_EQ(r[4].AsInt64(0), -5);
    EXPECT_TRUE(r[5].Value.IsNone());
    // NULL yields the caller's default, whichever type is asked for.
    EXPECT_EQ(r[5].AsInt64(77), 77);
    EXPECT_EQ(r[5].AsString("dflt"), "dflt");
    auto tm = r[6].AsDateTime(utils::Time());
    auto f = tm.Fields();
    EXPECT_EQ(f.year, 2024);
    EXPECT_EQ(f.second, 9);
    // The fraction .250 of DATETIME(3) becomes 250000000 nanoseconds.
    EXPECT_EQ(tm.Nanosecond(), 250000000);
    EXPECT_EQ(r[7].AsFloat64(0), 0.1);
    EXPECT_EQ(r[8].Value.kind(), Any::kF32);
    EXPECT_EQ(r[9].AsString(""), "héllo");
    EXPECT_TRUE(r[10].AsBytes() == (utils::Bytes{0x00, 0xFF}));
    EXPECT_EQ(r[11].AsFloat64(0), 12.345);
    EXPECT_EQ(r[12].AsInt64(0), 2024);
  }
  auto [rows, re] = c->Query("select * from " + t);
  ASSERT_FALSE(re);
  auto& ct = rows->ColumnTypes();
  EXPECT_EQ(ct[0].DatabaseTypeName, "BIT");
  // The type name puts UNSIGNED in front, unlike the column definition "INT UNSIGNED".
  EXPECT_EQ(ct[2].DatabaseTypeName, "UNSIGNED INT");
  EXPECT_EQ(ct[3].DatabaseTypeName, "UNSIGNED BIGINT");
  EXPECT_EQ(ct[10].DatabaseTypeName, "VARBINARY");
}

TEST_F(SqlService, BoundArgumentsCarryAnyText) {
  std::string t = Table("id INT AUTO_INCREMENT PRIMARY KEY, s TEXT, b BLOB, t DATETIME(6), u BIGINT UNSIGNED");
  auto c = Conn();
  // The text holds quotes, a comment mark and a backslash, which would end a pasted literal early.
  // As a bound argument it has to come back byte for byte. The NUL is added with push_back because
  // appending a C string literal stops at its first \0.
  std::string evil = std::string("x'); DROP TABLE ") + t + "; -- \\' \0 end";
  evil.push_back('\0');
  utils::Bytes raw{0, 1, '\'', '\\', 255};
  // 123456000 ns are whole microseconds, so DATETIME(6) loses nothing. DATETIME stores no zone;
  // the value matches on reading because writing and reading both use local time.
  utils::Time when = utils::Time::FromCivil(2023, 12, 31, 23, 59, 58, 123456000, utils::Location::Local());
  auto [res, err] = c->Exec("insert into " + t + " (s, b, t, u) values (?, ?, ?, ?)",
                            {evil, raw, when, uint64_t(18446744073709551615ull)});
  ASSERT_FALSE(err) << err.Msg();
  EXPECT_EQ(res.RowsAffected(), 1);
  EXPECT_EQ(res.LastInsertId(), 1);
  auto [row, re] = c->GetFirstRow("select s, b, t, u from " + t + " where s = ?", {evil});
  ASSERT_FALSE(re) << re.Msg();
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)[0].AsString(""), evil);
  EXPECT_TRUE((*row)[1].AsBytes() == raw);
  EXPECT_TRUE((*row)[2].AsDateTime(utils::Time()).Equal(when));
  EXPECT_EQ((*row)[3].AsString(""), "18446744073709551615");
  // The stored text begins with "x" but is longer, so the comparison finds no row. That is a count
  // of 0, not an error.
  EXPECT_EQ(c->GetRowCount("select * from " + t + " where s = ?", {"x"}).first, 0);
  // a time of another zone keeps its instant
  ASSERT_FALSE(c->Exec("insert into " + t + " (s, t) values ('utc', ?)", {when.In(utils::Location::Fixed("P8", 8 * 3600))}).second);
  EXPECT_TRUE(c->GetFirstVal("select t from " + t + " where s='utc'").first.AsDateTime(utils::Time()).Equal(when));
  // One placeholder and two arguments: the mismatch is reported as an error instead of dropping
  // the surplus argument.
  auto [r2, e2] = c->Query("select ?", {int64_t(1), int64_t(2)});
  EXPECT_TRUE(e2);
  EXPECT_NE(e2.Msg().find("expected 1 arguments"), std::string::npos);
}

TEST_F(SqlService, RowReadersAndHooks) {
  std::string t = Table("id INT PRIMARY KEY, v VARCHAR(10) NULL, ts DATETIME NULL");
  auto c = Conn();
  c->ExecuteBatchSQL({"insert into " + t + " values (1,'a','2024-01-01 00:00:01')",
                      "insert into " + t + " values (2,NULL,NULL)", "insert into " + t + " values (3,'c',NULL)"});
  EXPECT_EQ(c->GetRowCount("select * from " + t + " where id > 5").first, 0);
  // Row 2 exists with a NULL and row 9 does not exist; both give the default. GetFirstVal also
  // reports no error for a missing row, so an empty value alone does not tell the two cases apart.
  EXPECT_EQ(c->GetFirstValAsStr("dflt", "select v from " + t + " where id=2"), "dflt");
  EXPECT_EQ(c->GetFirstValAsStr("none", "select v from " + t + " where id=9"), "none");
  auto [fv, fe] = c->GetFirstVal("select v from " + t + " where id=9");
  EXPECT_TRUE(fv.Value.IsNone());
  EXPECT_FALSE(fe);

  auto [ints, ie] = c->GetFirstColAsInt64List("select id from " + t + " order by id");
  EXPECT_FALSE(ie);
  EXPECT_EQ(ints, (std::vector<int64_t>{1, 2, 3}));
  // Values read before the failure are kept, so the list holds "a" along with the error. Callers
  // have to check the error before they take the list as complete.
  auto [strs, se] = c->GetFirstColAsStringList("select v from " + t + " order by id");
  EXPECT_TRUE(se);  // the NULL of row 2 stops the list
  EXPECT_EQ(strs, std::vector<std::string>{"a"});
  // Two columns are refused: the list readers expect a query with a single column.
  auto [two, te] = c->GetFirstColAsStringList("select id, v from " + t);
  EXPECT_TRUE(te);
  auto [times, tme] = c->GetFirstColAsTimeList("select ts from " + t + " where id=1");
  ASSERT_FALSE(tme);
  ASSERT_EQ(times.size(), 1u);
  EXPECT_EQ(times[0].Fields().second, 1);
  // The column index counts from 0, so 1 is v. A NULL is allowed here, unlike in the string list,
  // and an index past the last column is an error.
  auto [idx, xe] = c->GetColumnIdxVals(1, "select id, v from " + t + " order by id");
  EXPECT_FALSE(xe);
  ASSERT_EQ(idx.size(), 3u);
  EXPECT_EQ(idx[2].AsString(""), "c");
  EXPECT_TRUE(c->GetColumnIdxVals(5, "select id from " + t).second);

  int seen = 0;
  // Row 1 makes seen 1 and the callback answers true; row 2 makes it 2 and the answer false ends
  // the loop. The row that stopped it is counted, hence 2.
  auto [cnt, rerr] = c->RangeRows([&](const SqlRow& r, const Error&) { return ++seen < 2 && !r.empty(); },
                                  "select id from " + t + " order by id");
  EXPECT_EQ(cnt, 2);
  auto [cnt2, rerr2] = c->RangeRowsEx(
      [&](int i, const SqlRow&, const std::vector<std::string>& cols, const Error&) { return cols[0] == "id" && i < 5; },
      "select id from " + t);
  EXPECT_EQ(cnt2, 3);
  auto [list, le] = c->GetRowList("select * from " + t);
  EXPECT_EQ(c->LastRows().size(), 3u);
  EXPECT_EQ(c->GetColumnsByTable(t).first, (std::vector<std::string>{"id", "v", "ts"}));

  // the query hook rewrites what runs; the after hook sees the caller's text
  std::string after;
  // The hook gets the text by reference, and what it leaves there is what runs. It has to be
  // cleared below, or the following queries would be replaced too.
  c->OnQrySQLFunc = [&](std::string& sql, const AnyList&) { sql = "select 'rewritten'"; };
  c->OnAfterExecuteSQLFunc = [&](const std::string& sql, const Error&, const AnyList&) { after = sql; };
  EXPECT_EQ(c->GetFirstValAsStr("", "select 'original'"), "rewritten");
  EXPECT_EQ(after, "select 'original'");
  c->OnQrySQLFunc = nullptr;

  // a sequence: a query whose row count feeds the next statement
  auto [last, lastSql, ne] = c->ExecuteNextSQL([&](int step, int64_t lastN, const std::vector<SqlRow>&) -> std::pair<bool, std::string> {
    if (step == 0) return {true, "select id from " + t};
    if (step == 1) return {false, "delete from " + t + " where id <= " + std::to_string(lastN - 1)};
    return {false, ""};
  });
  EXPECT_FALSE(ne);
  EXPECT_EQ(last, 2);
  EXPECT_EQ(lastSql, "delete from " + t + " where id <= 2");
}

TEST_F(SqlService, TableChecksAndProcedures) {
  auto c = Conn();
  std::string t = dbtest::UniqueName("h19c");
  // Recorded by hand because the script, not Table(), creates it.
  tables_.push_back(t);
  EXPECT_EQ(c->CheckTableIsExists(t).first, 0);
  // $rep_table$ is replaced by the table name, and the script is split at ";" and run piece by
  // piece.
  std::string script = "CREATE TABLE $rep_table$ (id INT PRIMARY KEY, a INT);\n insert into $rep_table$ values (1, 2);";
  auto [stmt, err] = c->CheckCreateTable2(t, script);
  EXPECT_FALSE(err) << err.Msg() << " " << stmt;
  EXPECT_EQ(c->CheckTableIsExists(t).first, 1);
  EXPECT_EQ(Count(t), 1);
  EXPECT_FALSE(c->CheckCreateTable(t, script));  // exists: the script does not run again
  EXPECT_EQ(Count(t), 1);

  // the script makes a table that is there already: error 1050 counts as done
  std::string missing = dbtest::UniqueName("h19m");
  EXPECT_FALSE(c->CheckCreateTable(missing, "CREATE TABLE " + t + " (x INT)"));
  // The ";" cuts the script before a closing bracket, so the server rejects the statement. The
  // text comes back with the table name filled in and without the ";".
  auto [bs, be] = c->CheckCreateTable2(missing, "CREATE TABLE $rep_table$ (x INT;");
  EXPECT_EQ(bs, "CREATE TABLE " + missing + " (x INT");
  EXPECT_TRUE(be);

  // Read the result as an error: it is set while the field is missing and empty once the field
  // exists, the reverse of what the name suggests.
  EXPECT_TRUE(c->CheckTableFieldIsExists(t, "b"));
  // The default is passed as SQL text, so it carries its own quotes. The row that is already there
  // gets 'z', and "id" puts the new column right after id.
  auto [fs, fe] = c->CheckCreateTableField2(t, "b", "VARCHAR(10)", "'z'", true, "id");
  EXPECT_FALSE(fe) << fe.Msg() << fs;
  EXPECT_FALSE(c->CheckTableFieldIsExists(t, "b"));
  EXPECT_EQ(c->GetFirstValAsStr("", "select b from " + t), "z");
  auto [fs2, fe2] = c->CheckCreateTableField(t, "c2", "alter table " + t + " add c2 int default 5");
  EXPECT_FALSE(fe2) << fe2.Msg();
  EXPECT_EQ(c->GetColumnsByTable(t).first, (std::vector<std::string>{"id", "b", "a", "c2"}));

  std::string p = dbtest::UniqueName("h19p");
  procs_.push_back(p);
  auto [pres, perr] = db_->Exec("CREATE PROCEDURE " + p + "(IN x INT, IN s VARCHAR(10)) SELECT x + 1 AS y, s AS s");
  ASSERT_FALSE(perr) << perr.Msg();
  // The arguments go into the call as text, so strings have to pass through ToSQLVal first: o'k
  // becomes 'o''k'.
  auto [rows, text, oe] = c->OpenProc(p, "41, " + ToSQLVal(Any("o'k")));
  ASSERT_FALSE(oe) << oe.Msg();
  EXPECT_EQ(text, "call " + p + " (41, 'o''k')");
  ASSERT_TRUE(rows->Next());
  auto [row, re] = GetRowValues(*rows);
  EXPECT_EQ(row[0].AsInt64(0), 42);
  EXPECT_EQ(row[1].AsString(""), "o'k");
  // the link stays usable after the procedure's extra result
  EXPECT_EQ(c->GetFirstValAsInt64(0, "select 5"), 5);
}

TEST_F(SqlService, TableBackupLines) {
  std::string t = Table("ID INT PRIMARY KEY, Name VARCHAR(20), Pos DOUBLE NULL, Ok BIT(1), T DATETIME NULL");
  auto c = Conn();
  c->ExecuteBatchSQL({"insert into " + t + " values (1, 'a\"b', 0.1, b'1', '2024-01-02 03:04:05')",
                      "insert into " + t + " values (2, 'c', NULL, b'0', NULL)"});
  auto [rows, cols, err] = c->GetRowListWithColumns("select * from " + t + " order by ID");
  ASSERT_FALSE(err);
  std::string out;
  DataBackup bk([&](const std::string& s) { out += s; });
  bk.WriteTable(t, "ID", cols);
  for (auto& r : rows) bk.WriteRow(r);
  // Two header lines come first, the table with its key and then the column names, with key and
  // columns in lower case. Each row is a JSON array: quotes are escaped, BIT becomes true or false
  // and NULL becomes null. Lines end in \r\n.
  EXPECT_EQ(out, t + ",id\r\nid,name,pos,ok,t\r\n"
                     "[1,\"a\\\"b\",0.1,true,\"2024-01-02 03:04:05\"]\r\n"
                     "[2,\"c\",null,false,null]\r\n");
}

TEST_F(SqlService, OneHandleManyTasks) {
  std::string t = Table("k INT, v BIGINT");
  std::string ds = dbtest::UniqueName("ds");
  ConfigDatasource(ds, cs_, "mysql", "mysql", "", "");
  // Tasks count their failures here, and the test checks the sum once after the joins. It is
  // atomic because eight threads may add to it at once.
  std::atomic<int> wrong{0};
  std::vector<std::thread> tasks;
  for (int k = 0; k < 8; ++k) {
    // k is copied because the loop changes it while the threads run. The rest is captured by
    // reference and stays alive until the joins below.
    tasks.emplace_back([&, k] {
      DBHelper h(ds);
      for (int i = 0; i < 40; ++i) {
        if (h.Execute("insert into " + t + " values (?, ?)", {int64_t(k), int64_t(i)}).second) ++wrong;
        // The sum ties a reply to its task: for k=7 and i=39 it must be 46. A result mixed up
        // between connections would mostly show as another number.
        auto [rows, err] = h.Query("select ? + ?", {int64_t(k), int64_t(i)});
        if (err || !rows->Next()) {
          ++wrong;
          continue;
        }
        auto [row, re] = GetRowValues(*rows);
        if (re || row[0].AsInt64(-1) != k + i) ++wrong;
      }
      // Closing one helper must not close the handle behind the datasource, since other tasks may
      // still be using it.
      h.Close();
    });
  }
  for (auto& th : tasks) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(Count(t), 8 * 40);
  auto [db, entry, err] = OpenDBConnWithChangeDNA(ds);
  ASSERT_FALSE(err);
  // Eight tasks may have had more connections open at once; what stays idle afterwards must not
  // exceed 4.
  EXPECT_LE(db->IdleCount(), 4);  // idle connections are capped
  RemoveDatasource(ds);
}
