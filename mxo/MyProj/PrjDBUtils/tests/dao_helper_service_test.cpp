// DAOHelper against the MariaDB test server, each test on tables of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "MyProj/PrjDBUtils/DAOHelper.h"
#include "db-utils/tests/db_service_support.h"

using namespace prjdb;
using utils::Any;

namespace {

// Runs DAOHelper and the DBHelper record functions end to end: a request starts as JSON text, J
// turns it into a SuperValue, a write or query call takes it, and separate SELECTs through Int and
// Str read back what was stored. Most calls return a tuple of row count, SQL text and error, and
// both the tuple and the stored rows are checked. The fixture gives each test a datasource name
// and helper, and drops the tables that Make recorded. Blocks within a test build on earlier rows
// and on fields left set on dao, such as Fields, Keyfields and Updatetable, so their order
// matters.
SuperValue J(const std::string& text) {
  auto p = wrapper::NewSVFromBuf(text);
  EXPECT_TRUE(p.ok()) << text;
  return p.ok() ? *p.value : SuperValue::None();
}

class DaoTest : public ::testing::Test {
 protected:
  // The address is dereferenced below, so REQUIRE_SERVICE has to come before that. When SetUp ends
  // early dao stays null, which TearDown checks for.
  void SetUp() override {
    auto a = testsupport::MysqlAddress();
    REQUIRE_SERVICE(a, "MariaDB test server");
    ds = dbtest::UniqueName("dao");
    // The last two arguments are the quotes put around column names in generated SQL;
    // ResetEntryGivesNewConnectionWithCurrentQuotes registers the same name again with backticks.
    ConfigDatasourceAll(ds, dbtest::ConnString(*a, a->database), "mysql", "", "", "");
    dao = NewDAOHelper(ds);
    table = dbtest::UniqueName("h20t");
  }
  void TearDown() override {
    if (!dao) return;
    // The drops go through dao, so they must run before Close. IF EXISTS keeps a table that is
    // already gone from raising an error.
    for (auto& t : made) dao->ExecSQL("DROP TABLE IF EXISTS " + t);
    dao->Close();
  }
  // A name goes into made only after CREATE TABLE succeeded. ASSERT_FALSE leaves Make alone, not
  // the calling test, which then runs on but is already marked failed.
  void Make(const std::string& t, const std::string& body) {
    auto [n, s, e] = dao->ExecSQL("CREATE TABLE " + t + " " + body);
    ASSERT_FALSE(e) << e.Msg();
    made.push_back(t);
  }
  // Drops the error and returns -99 instead, a number no count(*) can give, so a failed query
  // shows up as a wrong value in the caller's comparison.
  int64_t Int(const std::string& sql) { return dao->GetFirstValAsInt64(sql, -99).first; }
  std::string Str(const std::string& sql) { return dao->GetFirstValAsString(sql, "<none>").first; }

  std::string ds, table;
  DAOHelperPtr dao;
  // Tables that TearDown has to drop, in order of creation.
  std::vector<std::string> made;
};

}  // namespace

TEST_F(DaoTest, InsertOrUpdateWritesOnlyTableColumns) {
  Make(table, "(id INT PRIMARY KEY, name VARCHAR(60), note VARCHAR(40) DEFAULT 'dflt', ts DATETIME NULL)");
  // InsertOrUpdate, InsertEx and UpdateEx take no table or key list here and use these two fields,
  // while the Ex2 calls further down get them as arguments.
  dao->Updatetable = table;
  dao->Keyfields = "id";
  // Pairs of request member and column: a value sent as "nm" is written to the column name.
  dao->ConfKeyMap({"nm", "name"});
  std::vector<int> kinds;
  // Collects the kind of each write. The first call inserts and reports 2, the second finds the
  // row and reports 1, which gives {2, 1} below.
  dao->AfterUpdateFunc = [&](DAOHelper&, const SuperValue&, int kind, int64_t, const std::string&, const Error&) {
    kinds.push_back(kind);
  };
  // unknown members, a null member and a hostile text value
  SuperValue rec = J(R"({"id":1,"nm":"a'); drop table x; --","bogus":5,"NOTE":null,"__insert":{"ts":"$now$"}})");
  // $now$ is this process's clock: the written time is judged by it, not by
  // the server's (which runs on the real clock when ours is moved)
  const utils::Time before = utils::Time::Now();
  auto [n, sql, err] = dao->InsertOrUpdate(rec, "", "");
  const utils::Time after = utils::Time::Now();
  ASSERT_FALSE(err) << err.Msg() << " " << sql;
  EXPECT_EQ(n, 1);
  EXPECT_EQ(sql.find("bogus"), std::string::npos) << sql;
  // Reading the text back unchanged shows that the quote and the semicolon were stored as data and
  // did not end the statement.
  EXPECT_EQ(Str("select name from " + table + " where id=1"), "a'); drop table x; --");
  EXPECT_EQ(Str("select note from " + table + " where id=1"), "dflt");  // null is not written
  {
    // a DATETIME holds whole seconds of the local zone: the written one lies
    // between the second before the write began and the one after it ended
    auto text = [](const utils::Time& t) {
      // The server's DATETIME text carries no zone, so the process time is turned to local fields
      // before the two are compared.
      utils::Civil c = t.ToLocal().Fields();
      char b[32];
      // Fixed widths with leading zeros make string order the same as time order, and date_format
      // below yields the same layout. Without the padding "9:" would sort after "10:".
      std::snprintf(b, sizeof b, "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(c.year), c.month, c.day,
                    c.hour, c.minute, c.second);
      return std::string(b);
    };
    const std::string ts = Str("select date_format(ts, '%Y-%m-%d %H:%i:%s') from " + table + " where id=1");
    // One second of slack on both sides covers the dropped fraction. With before at 10:00:00.9 and
    // after at 10:00:01.1, the bounds are 09:59:59 and 10:00:02.
    EXPECT_LE(text(before.Add(-utils::kSecond)), ts);
    EXPECT_GE(text(after.Add(utils::kSecond)), ts);
  }

  // the second time it is an update; __insert is left out of updates
  auto [n2, sql2, e2] = dao->InsertOrUpdate(J(R"({"id":1,"name":"b","__insert":{"note":"no"}})"), "", "");
  ASSERT_FALSE(e2) << e2.Msg();
  // The name changed to b, while note still holds its default, since the "no" under __insert
  // applies to new rows alone.
  EXPECT_EQ(Str("select concat(name, note) from " + table + " where id=1"), "bdflt");
  EXPECT_EQ(kinds, (std::vector<int>{2, 1}));

  // Fields ";" allows every column; a member ignore list limits the record
  dao->Fields = ";";
  // The second argument names members to leave out: note is in the record, yet the row gets the
  // column default and reads "cdflt".
  auto [n3, s3, e3] = dao->InsertEx(J(R"({"id":2,"name":"c","note":"n"})"), "note");
  ASSERT_FALSE(e3) << e3.Msg();
  EXPECT_EQ(Str("select concat(name, note) from " + table + " where id=2"), "cdflt");
  dao->Fields = "name;";
  auto [n4, s4, e4] = dao->UpdateEx(J(R"({"id":2,"name":"d","note":"m"})"), "");
  EXPECT_TRUE(e4);  // id is no allowed column: no condition, so the empty statement is refused
  // The list would otherwise still shut out id, and the next UpdateEx needs id for its condition.
  dao->Fields.clear();

  // AfterUpdateFuncEx may replace the result
  dao->AfterUpdateFuncEx = [](DaoUpdateRecord& r) {
    EXPECT_EQ(r.Uptype, 1);
    r.SQL = "seen";
  };
  auto [n5, s5, e5] = dao->UpdateEx(J(R"({"id":2,"name":"e"})"), "");
  EXPECT_FALSE(e5);
  EXPECT_EQ(s5, "seen");
  // The hook expects Uptype 1, so an insert reaching it later would fail that check.
  dao->AfterUpdateFuncEx = nullptr;

  // errors before anything runs
  EXPECT_EQ(std::get<2>(dao->InsertEx2(J("{}"), table, "")).Msg(), kNoUpdateData);
  // Updatetable is still set at this point, so the refusal shows that InsertEx2 goes by its table
  // argument and does not fall back to the field.
  EXPECT_EQ(std::get<2>(dao->InsertEx2(J(R"({"id":9})"), "", "")).Msg(), kNoUpdateTable);
  // The key list names id but the record has no id, so no row can be addressed; the message asks
  // for the key's value.
  EXPECT_EQ(std::get<2>(dao->InsertOrUpdateEx2(J(R"({"name":"k"})"), table, "id", "", "")).Msg(),
            "需要指定更新主键的值");
  // Here the statement does reach the server, and the error comes from the table not existing.
  EXPECT_TRUE(std::get<2>(dao->InsertEx2(J(R"({"id":9})"), table + "_missing", "")));

  // deletes: by key, by every written member, or refused
  EXPECT_EQ(std::get<2>(dao->DeleteEx2(J(R"({"zzz":1})"), table, "")).Msg(), kNoDeleteCondition);
  // The record matches row 2 as the UpdateEx above left it, with name "e". Row 1 from the first
  // block has to survive, hence the count of 1 below.
  auto [dn, ds2, de] = dao->Delete(J(R"({"id":2,"name":"e"})"), "");
  EXPECT_FALSE(de) << de.Msg();
  EXPECT_EQ(dn, 1);
  EXPECT_EQ(Int("select count(*) from " + table), 1);
}

// Covers how BatchUpdate picks insert or update for an element: its own __uptype decides, and the
// last argument is the default for elements without one.
TEST_F(DaoTest, BatchUpdateKinds) {
  Make(table, "(id INT PRIMARY KEY, name VARCHAR(20), note VARCHAR(20))");
  // Row 1 must exist beforehand, as the element with __uptype 1 is a plain update.
  ASSERT_FALSE(std::get<2>(dao->ExecSQL("insert into " + table + " values (1,'old',null)")));
  // The __insert and __update objects stand beside the list and apply to its elements according to
  // what is done with them: new rows get note "top", updated rows get "topu".
  SuperValue req = J(R"({"list":[{"id":2,"__uptype":2,"name":"ins"},{"id":1,"__uptype":1,"name":"upd"},
      {"id":3,"name":"ups"}],"__insert":{"note":"top"},"__update":{"note":"topu"}})");
  auto [n, last, err] = dao->BatchUpdate(req, table, "id", "", "", 0);
  ASSERT_FALSE(err) << err.Msg() << " " << last;
  EXPECT_EQ(n, 3);
  // Each part reads id, name, note: "1updtopu" is row 1 after its update, and "3upstop" shows that
  // id 3, which has no __uptype, was inserted. The ifnull is needed because concat gives NULL as
  // soon as one argument is NULL.
  EXPECT_EQ(Str("select group_concat(concat(id,name,ifnull(note,'-')) order by id) from " + table),
            "1updtopu,2instop,3upstop");

  // a failing element stops the batch; earlier ones stay
  auto [n2, last2, e2] =
      dao->BatchUpdate(J(R"({"list":[{"id":4,"name":"a"},{"id":1,"name":"b"}]})"), table, "id", "", "", 2);
  // 1062 is the server's duplicate key error. The default kind of 2 forces an insert for id 1,
  // which already exists.
  EXPECT_EQ(dbutils::SqlErrorNumber(e2), 1062);
  // Counts id 4, written before the failure. It is not undone, so the table holds ids 1 to 4.
  EXPECT_EQ(n2, 1);
  EXPECT_NE(last2.find("INSERT"), std::string::npos) << last2;
  EXPECT_EQ(Int("select count(*) from " + table), 4);
  // A request without a list is no error.
  EXPECT_FALSE(std::get<2>(dao->BatchUpdate(J("{}"), table, "id", "", "", 0)));
}

// Covers UpdateBatch, where the request itself can carry the allowed fields, the table, the
// transaction flag and the error mode, and ____upflag picks the kind of write for an element.
TEST_F(DaoTest, UpdateBatchTransactionsAndErrors) {
  Make(table, "(id INT PRIMARY KEY, a VARCHAR(20), b VARCHAR(20), c VARCHAR(20))");
  dao->Keyfields = "id";
  dao->Updatetable = table;
  // ____upflag 1 forces an insert; the second element has no flag and is inserted because id 2
  // does not exist yet.
  auto req = J(R"({"fields":"a;b","list":[{"id":1,"a":"x","c":"no","____upflag":1},{"id":2,"a":"y"}]})");
  auto [n, s, e] = dao->UpdateBatch(req);
  ASSERT_FALSE(e) << e.Msg() << " " << s;
  EXPECT_EQ(n, 2);
  // The request's field list replaced the helper's, and the key was added to it, since without id
  // no row could be addressed.
  EXPECT_EQ(dao->Fields, "a;b;id;");
  EXPECT_EQ(Int("select count(*) from " + table + " where c is null"), 2);  // c is not an allowed column
  // The list from the request stays on the helper after the call, so it is cleared before the
  // batches that follow.
  dao->Fields.clear();

  // flag 2 updates; the flag member itself is never written
  auto [n1, s1, e1] = dao->UpdateBatch(J(R"({"list":[{"id":2,"b":"z","____upflag":2}]})"));
  ASSERT_FALSE(e1) << e1.Msg();
  EXPECT_EQ(s1, "");
  // "y" comes from the first batch and "z" from this update, so members absent from the record
  // keep their stored value.
  EXPECT_EQ(Str("select concat(a,b) from " + table + " where id=2"), "yz");

  // in one transaction a failing third element undoes the first two
  std::string bad = R"({"id":1,"a":"dup","____upflag":1})";
  // The element in bad inserts id 1 again and fails with 1062 after ids 5 and 6 were written in
  // the same transaction.
  auto [n2, s2, e2] = dao->UpdateBatch(J(R"({"trans":1,"list":[{"id":5,"a":"p"},{"id":6,"a":"q"},)" + bad + "]}"));
  EXPECT_EQ(dbutils::SqlErrorNumber(e2), 1062);
  // Rows written and then rolled back are not counted, while the SQL text is still that of the
  // failed INSERT.
  EXPECT_EQ(n2, 0);
  EXPECT_NE(s2.find("INSERT"), std::string::npos);
  EXPECT_EQ(Int("select count(*) from " + table), 2);

  // without one, ignoreerr reports the failure and writes the others
  std::vector<std::string> failed;
  // The failing element stands in the middle, so the write of id 6 proves that the batch went on
  // after it.
  auto [n3, s3, e3] =
      dao->UpdateBatch(J(R"({"ignoreerr":1,"list":[{"id":5,"a":"p"},)" + bad + R"(,{"id":6,"a":"q"}]})"),
                       [&](const std::string& sql, const Error& err) {
                         failed.push_back(sql);
                         EXPECT_EQ(dbutils::SqlErrorNumber(err), 1062);
                       });
  // With ignoreerr the failure reaches the callback but not the returned error, so a caller who
  // passes no callback would see just the lower count.
  EXPECT_FALSE(e3);
  EXPECT_EQ(n3, 2);
  EXPECT_EQ(failed.size(), 1u);
  // The two rows from the first batch plus ids 5 and 6.
  EXPECT_EQ(Int("select count(*) from " + table), 4);

  // a table named by the request must be a plain name
  for (const char* t : {"x;drop", "t where 1=1", "a.b.c", ""}) {
    SuperValue r = wrapper::NewSVObject();
    r.SetKeyString("table", t);
    r.SetKeyRecord("list", J(R"([{"id":9,"a":"never"}])"));
    auto [nx, sx, ex] = dao->UpdateBatch(r);
    EXPECT_TRUE(ex) << t;
    EXPECT_EQ(nx, 0);
  }
  EXPECT_EQ(Int("select count(*) from " + table + " where id=9"), 0);

  // inside the caller's transaction the batch joins it and the caller decides
  ASSERT_FALSE(dao->DBConn->BeginTrans());
  ASSERT_FALSE(std::get<2>(dao->InsertEx2(J(R"({"id":20,"a":"own"})"), table, "")));
  // Asking for a transaction while one is open must not commit or end it, or the caller could no
  // longer undo id 20.
  auto [n4, s4, e4] = dao->UpdateBatch(J(R"({"trans":1,"list":[{"id":21,"a":"p"},{"id":22,"a":"q"}]})"));
  EXPECT_FALSE(e4) << e4.Msg();
  EXPECT_EQ(n4, 2);
  // Still in the caller's transaction, so the rollback takes back ids 20, 21 and 22 together.
  EXPECT_TRUE(dao->DBConn->InTrans());
  ASSERT_FALSE(dao->DBConn->RollBack());
  EXPECT_EQ(Int("select count(*) from " + table + " where id>=20"), 0);
}

// Checks that a commit which fails on a dead connection surfaces as an error, first from Close
// with a transaction left open, then from UpdateBatch.
TEST_F(DaoTest, FailedCommitIsReported) {
  Make(table, "(id INT PRIMARY KEY)");
  // DBConn is used directly below, so the connection is prepared first. The second half does the
  // same again because Close ended the first connection.
  ASSERT_FALSE(dao->PrepareDBConn());
  ASSERT_FALSE(dao->DBConn->BeginTrans());
  ASSERT_FALSE(std::get<2>(dao->InsertEx2(J(R"({"id":1})"), table, "")));
  // The server's own number for this connection, which KILL expects. The default of -1 lets the
  // check below stop the test before a useless KILL is sent.
  int64_t id = dao->DBConn->GetFirstValAsInt64(-1, "select connection_id()");
  ASSERT_GT(id, 0);
  // the transaction's link is cut from another connection before the commit
  auto other = NewDAOHelper(ds);
  // A connid of its own puts the second helper on another connection, so that the KILL does not
  // come from the link it is meant to cut.
  other->connid = ds + "-other";
  ASSERT_FALSE(std::get<2>(other->ExecSQL("KILL " + std::to_string(id))));
  other->Close();
  // Close has to finish the open transaction and returns the error of doing so.
  EXPECT_TRUE(dao->Close());
  // dao connects again for this query after Close. The row is gone because the server rolls back
  // the transaction of a killed connection.
  EXPECT_EQ(Int("select count(*) from " + table), 0);

  // the same for a request batch in its own transaction: the link is cut
  // right after the insert, so the commit fails
  ASSERT_FALSE(dao->PrepareDBConn());
  bool busy = false;
  // Runs after a statement on this connection, which places the cut between a successful INSERT
  // and the COMMIT.
  dao->DBConn->OnAfterExecuteSQLFunc = [&](const std::string& sql, const Error&, const dbutils::AnyList&) {
    // Ignores everything but the first statement that starts with INSERT. The id query below runs
    // on the same connection and may call the hook again; busy is set before it so that such a
    // call returns at once.
    if (busy || sql.find("INSERT") != 0) return;
    busy = true;
    int64_t victim = dao->DBConn->GetFirstValAsInt64(-1, "select connection_id()");
    other = NewDAOHelper(ds);
    other->connid = ds + "-other";
    other->ExecSQL("KILL " + std::to_string(victim));
    other->Close();
  };
  dao->Updatetable = table;
  auto [n, s, e] = dao->UpdateBatch(J(R"({"trans":1,"list":[{"id":2,"____upflag":1}]})"));
  EXPECT_TRUE(busy);
  EXPECT_TRUE(e);
  EXPECT_EQ(n, 0);
  // The statement that failed is the COMMIT, and the count is 0 even though the INSERT itself
  // succeeded.
  EXPECT_EQ(s, "COMMIT");
  dao->Close();
  EXPECT_EQ(Int("select count(*) from " + table), 0);
}

// Covers the paged queries. The caller supplies small steps for the count, the SELECT, the search
// condition and the order, and the helper joins them with paging taken from the request.
TEST_F(DaoTest, QueriesPageAndCount) {
  Make(table, "(id INT PRIMARY KEY, name VARCHAR(20), UserName VARCHAR(20))");
  std::vector<std::string> ins;
  // Names repeat in threes: ids 1, 4, 7 up to 25 are "n1", nine rows in all, a number the search
  // below relies on.
  for (int i = 1; i <= 25; ++i)
    ins.push_back(utils::Sprintf("insert into %s values (%d, 'n%d', 'U%d')", table, i, i % 3, i));
  ASSERT_FALSE(std::get<2>(dao->ExecuteBatchSQL(ins)));
  auto countHead = [&] { return "select count(*) from " + table; };
  auto mainStep = [&](SQLBuilder& b) { b.AddAny("select * from " + table); };
  // The search text is handed over as a value and not as SQL, and the same step narrows both the
  // count and the list.
  auto search = [](SQLBuilder& b, const std::string& s) { b.Equal("name", Any(s)); };
  auto order = [](SQLBuilder& b) { b.OrderBy().Ascend("id"); };

  SuperValue reply = wrapper::NewSVObject();
  // The request gives posi 20 but no num, so the page size defaults to 20. That skips ids 1 to 20
  // and leaves 21 to 25, five rows, while cnt still reports all 25.
  auto [n, sql, err] =
      dao->QueryOrderby(J(R"({"reqcnt":1,"posi":20})"), reply, countHead, mainStep, search, nullptr, order);
  ASSERT_FALSE(err) << err.Msg();
  EXPECT_EQ(n, 5);
  EXPECT_EQ(reply.AsInt("cnt", -1), 25);
  EXPECT_EQ(reply.ValueByName("list").ValueByIndex(0).AsInt("id", 0), 21);
  // The column is UserName, but the member is read as "username" because names are lowered when
  // rows are packed.
  EXPECT_EQ(reply.ValueByName("list").ValueByIndex(0).AsString("username", ""), "U21");
  EXPECT_NE(sql.find(" LIMIT 20, 20 "), std::string::npos);

  // a search narrows list and count; a hostile search text is only a value
  SuperValue r2 = wrapper::NewSVObject();
  // cnt is 9, the rows matching "n1", and the list is cut to num, 3.
  auto [n2, s2, e2] =
      dao->QueryOrderby(J(R"({"reqcnt":1,"searchval":"n1","num":3})"), r2, countHead, mainStep, search, nullptr, order);
  ASSERT_FALSE(e2) << e2.Msg();
  EXPECT_EQ(r2.AsInt("cnt", -1), 9);
  EXPECT_EQ(n2, 3);
  SuperValue r2b = wrapper::NewSVObject();
  auto [n2b, s2b, e2b] = dao->QueryOrderby(J(R"({"reqcnt":1,"searchval":"x' or '1'='1"})"), r2b, countHead, mainStep,
                                           search, nullptr, order);
  EXPECT_FALSE(e2b);
  // No name equals the whole text, so the result is empty and not an error. Had the quotes ended
  // the literal, all 25 rows would match.
  EXPECT_EQ(n2b, 0);
  EXPECT_EQ(r2b.AsInt("cnt", -1), 0);

  // recid fetches one record and makes no count, whatever searchval says
  SuperValue r3 = wrapper::NewSVObject();
  auto [n3, s3, e3] = dao->QueryOrderby(J(R"({"recid":7,"recfield":"id","reqcnt":1,"searchval":"n2"})"), r3, countHead,
                                        mainStep, search, nullptr, nullptr);
  ASSERT_FALSE(e3) << e3.Msg();
  EXPECT_EQ(n3, 1);
  EXPECT_FALSE(r3.Exists("cnt"));
  // Row 7 is "n1" since 7 % 3 is 1; the searchval "n2" would have ruled it out had it been
  // applied.
  EXPECT_EQ(r3.ValueByName("list").ValueByIndex(0).AsString("name", ""), "n1");
  SuperValue r4 = wrapper::NewSVObject();
  // recfield names a column and becomes part of the SQL, so anything but a plain name is refused.
  // The returned SQL is blank and the reply gets no list.
  auto [n4, s4, e4] =
      dao->QueryOrderby(J(R"({"recid":7,"recfield":"id=id or 1"})"), r4, countHead, mainStep, search, nullptr, nullptr);
  EXPECT_TRUE(e4);
  EXPECT_EQ(s4, "");
  EXPECT_FALSE(r4.Exists("list"));

  // the assembled form: limit (20,10) and none for (0,0)
  int64_t cnt = -1;
  SuperValue arr = wrapper::NewSVArray();
  // id > 2 leaves 23 rows for the count; skipping 20 of them leaves 3 for the list, although the
  // limit allows 10.
  auto [n5, s5, e5] = dao->QueryCustom(
      countHead, mainStep, [](SQLBuilder& b) { b.Gt("id", Any(int64_t(2))); }, order,
      [] {
        return std::pair<int64_t, int64_t>{20, 10};
      },
      nullptr, nullptr, [&] { return arr; }, [&](int64_t c) { cnt = c; });
  ASSERT_FALSE(e5) << e5.Msg() << " " << s5;
  EXPECT_EQ(cnt, 23);
  EXPECT_EQ(n5, 3);
  EXPECT_NE(s5.find(" LIMIT 20, 10 "), std::string::npos) << s5;
  SuperValue arr2 = wrapper::NewSVArray();
  // The pair is offset and row count; (0,0) leaves LIMIT out, so all 25 rows come back.
  auto [n6, s6, e6] = dao->QueryEx(
      nullptr, mainStep, nullptr,
      [] {
        return std::pair<int64_t, int64_t>{0, 0};
      },
      nullptr, [&] { return arr2; }, nullptr);
  EXPECT_FALSE(e6);
  EXPECT_EQ(n6, 25);
  EXPECT_EQ(s6.find("LIMIT"), std::string::npos);

  // a failing count query stops before the list
  bool asked = false;
  // The callback that supplies the container must not be called when the count fails, so a caller
  // can build its list there without an unused one on error.
  auto [n7, s7, e7] = dao->QueryCustomEx([] { return std::string("select count(*) from no_such_tbl_h20"); },
                                         [&] { return "select * from " + table; }, nullptr, nullptr,
                                         [&] {
                                           asked = true;
                                           return arr2;
                                         },
                                         nullptr);
  EXPECT_TRUE(e7);
  // The text returned is the count query, the one that failed, and not the list query.
  EXPECT_EQ(s7, "select count(*) from no_such_tbl_h20");
  EXPECT_FALSE(asked);

  // single values, counts and checks
  EXPECT_EQ(dao->RecordCount("select * from " + table + " where id<4").first, 3);
  // Three outcomes: no row gives no error, a row gives the caller's message, and a query that
  // cannot run gives an error too, so it is never taken for "no record".
  EXPECT_FALSE(dao->AssertNoRecord(*dao->DBConn, "exists", "select * from " + table + " where id>100"));
  EXPECT_EQ(dao->AssertNoRecord(*dao->DBConn, "exists", "select * from " + table).Msg(), "exists");
  EXPECT_TRUE(dao->AssertNoRecord(*dao->DBConn, "exists", "select * from no_such_tbl_h20"));
  auto [v, ve] = dao->GetFirstValAsString("select name from " + table + " where id=?", "d", {Any(int64_t(4))});
  EXPECT_EQ(v, "n1");
  // No row yields the default. In the next call the query itself fails, and the default comes with
  // an error, which is the way to tell the two apart.
  EXPECT_EQ(dao->GetFirstValAsString("select name from " + table + " where id=-1", "d").first, "d");
  auto [bad, be] = dao->GetFirstValAsInt64("select nope from " + table, 5);
  EXPECT_EQ(bad, 5);
  EXPECT_TRUE(be);
}

// Covers the row cap of ListEx and how the kind of container decides what is packed and what count
// is returned.
TEST_F(DaoTest, ListRowLimitAndContainers) {
  auto ex = NewDAOHelperEx(ds, "");
  ex->connid = ds + "-ex";
  ex->repl_db_name.clear();
  // 3001 rows without a table (a recursive query stops at the server's depth limit)
  std::string digits =
      "(select 0 d union all select 1 union all select 2 union all select 3 union all select 4 "
      "union all select 5 union all select 6 union all select 7 union all select 8 union all "
      "select 9)";
  // Four digits combine to 1 through 10000, each number once. The filter keeps 3001, one more than
  // the cap of 3000 that NewDAOHelperEx sets.
  std::string gen = "select n from (select a.d+10*b.d+100*c.d+1000*e.d+1 n from " + digits + " a, " + digits + " b, " +
                    digits + " c, " + digits + " e) s where n<=3001 order by n";
  SuperValue arr = wrapper::NewSVArray();
  // Over the cap the call fails as a whole: arr stays empty and does not receive the first 3000
  // rows.
  auto [n, err] = ex->ListEx(gen, [&] { return arr; });
  EXPECT_EQ(err.Msg(), "查询数量(3001)超出最大允许打包数量(3000)");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(arr.Count(), 0);
  // Zero switches the cap off, so the same query now packs 3001 rows.
  ex->MaxPackageRowCount = 0;
  auto [n2, e2] = ex->ListEx(gen, [&] { return arr; });
  EXPECT_FALSE(e2);
  EXPECT_EQ(n2, 3001);
  // arr was returned by value from the callback and still shows the rows, so copies of a
  // SuperValue array refer to the same data.
  EXPECT_EQ(arr.ValueByIndex(3000).AsInt("n", 0), 3001);
  ex->Close();

  std::string five = "with recursive s(n) as (select 1 union all select n+1 from s where n<5) select n AS N from s";
  SuperValue two = J(R"([{"a":1},{"a":2}])");
  // The rows are appended to the two elements already there, and the returned count is the size of
  // the array, 2 + 5 = 7, not the number of rows read.
  EXPECT_EQ(dao->ListEx(five, [&] { return two; }).first, 7);
  EXPECT_EQ(two.ValueByIndex(6).AsInt("n", 0), 5);
  SuperValue obj = wrapper::NewSVObject();
  // An object holds one record, so just the first row is packed and the count is 1.
  EXPECT_EQ(dao->ListEx(five, [&] { return obj; }).first, 1);
  EXPECT_EQ(obj.AsJSONBytesEx(false, false), "{\"n\":1}");
  SuperValue first = wrapper::NewSVObject();
  // Unlike ListEx with an object, the count here is 5, the number of rows in the result.
  EXPECT_EQ(dao->FirstRecordAsJSON(five, [&] { return first; }).first, 5);
  SuperValue data = wrapper::NewSVArray();
  EXPECT_EQ(dao->QueryData(five, data).first, 5);
  Error listErr;
  SuperValue all = wrapper::NewSVArray();
  // The failure is reported both by the return value and to the error callback, and the array
  // stays empty.
  EXPECT_TRUE(dao->List(
      "select * from no_such_tbl_h20", [&] { return all; }, [&](const Error& e) { listErr = e; }));
  EXPECT_TRUE(listErr);
  EXPECT_EQ(all.Count(), 0);
}

TEST_F(DaoTest, ExecuteBatchStopsAtFirstFailure) {
  Make(table, "(id INT PRIMARY KEY)");
  std::string third = "insert into " + table + " values (1)";
  // The blank second entry is skipped, and the third fails because id 1 was just inserted. The
  // fourth never runs, so one row remains.
  auto [n, s, e] = dao->ExecuteBatchSQL(
      {"insert into " + table + " values (1)", " \r\n", "\t" + third + "\n", "insert into " + table + " values (2)"});
  EXPECT_EQ(n, -1);
  // The statement comes back without the tab and newline it was passed with.
  EXPECT_EQ(s, third);
  EXPECT_EQ(dbutils::SqlErrorNumber(e), 1062);
  EXPECT_EQ(Int("select count(*) from " + table), 1);
  auto [n2, s2, e2] = dao->ExecSQL("delete from no_such_tbl_h20");
  EXPECT_EQ(n2, -1);
  EXPECT_EQ(s2, "delete from no_such_tbl_h20");
  EXPECT_TRUE(e2);
}

// Writes a table out as text lines, reads it back, then restores the same text into a changed
// table and tries two malformed texts.
TEST_F(DaoTest, BackupRestoreRoundTrip) {
  Make(table, "(id INT PRIMARY KEY, name VARCHAR(20), note VARCHAR(20) NULL)");
  // The quotes, the comma and the NULL are there to try the encoding of a row, which must not
  // split at the comma or turn NULL into text.
  ASSERT_FALSE(std::get<2>(dao->ExecuteBatchSQL(
      {"insert into " + table + " values (1,'a \"q\", b',null)", "insert into " + table + " values (2,'c','d')"})));
  std::string text;
  ASSERT_FALSE(dao->BackupTable([&](const std::string& s) { text += s; }, table, "id"));
  std::vector<std::string> lines;
  {
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  // Table and key, column names, two rows, then a blank line that closes the table. Lines end in
  // CRLF; getline removes the newline, so the carriage return is still there in the checks below.
  ASSERT_EQ(lines.size(), 5u) << text;
  EXPECT_EQ(lines[0], table + ",id\r");
  EXPECT_EQ(lines[1], "id,name,note\r");
  EXPECT_EQ(lines[4], "\r");
  // a table that cannot be read gives an error, not an empty backup
  std::string none;
  EXPECT_TRUE(dao->BackupTable([&](const std::string& s) { none += s; }, "no_such_tbl_h20", ""));

  auto reader = [](const std::string& t) {
    // The stream is shared because a callback may be copied: all copies then continue from one
    // read position.
    auto in = std::make_shared<std::istringstream>(t);
    return [in](std::string& line) { return bool(std::getline(*in, line)); };
  };
  ASSERT_FALSE(std::get<2>(dao->ExecSQL("delete from " + table)));
  auto [cnt, err] = dao->RestoreTable(reader(text));
  ASSERT_FALSE(err) << err.Msg();
  EXPECT_EQ(cnt, 2);
  EXPECT_EQ(Str("select group_concat(concat(id,name,ifnull(note,'-')) order by id) from " + table), "1a \"q\", b-,2cd");
  // The table name was taken from the first line of the text and stays set on the helper.
  EXPECT_EQ(dao->Updatetable, table);

  // a column the table no longer has is skipped; a row that fails is counted out
  ASSERT_FALSE(std::get<2>(dao->ExecuteBatchSQL({"delete from " + table, "alter table " + table + " drop column note",
                                                 "alter table " + table + " add unique key (name)",
                                                 "insert into " + table + " values (9,'c')"})));
  std::vector<std::string> failed;
  // Backup row 2 has the name "c", which row 9 already holds under the new unique key, so it fails
  // while row 1 goes in.
  auto [cnt2, err2] = dao->RestoreTable(reader(text), nullptr, [&](const std::string& s, const Error&) {
    failed.push_back(s);
    return true;
  });
  EXPECT_EQ(cnt2, 1);
  // The error is returned even though the callback has received it.
  EXPECT_EQ(dbutils::SqlErrorNumber(err2), 1062);
  EXPECT_EQ(failed.size(), 1u);
  EXPECT_EQ(Int("select count(*) from " + table), 2);

  // a table name in the backup text that is not a plain name is refused
  auto [cnt3, err3] = dao->RestoreTable(reader("x;drop table " + table + ",id\r\nid\r\n[5]\r\n\r\n"));
  EXPECT_EQ(cnt3, 0);
  EXPECT_TRUE(err3);
  EXPECT_EQ(Int("select count(*) from " + table), 2);
  // a line that is no JSON goes to the callback
  int bad = 0;
  // The text has no closing blank line, and the good row before the bad line is still written and
  // counted.
  auto [cnt4, err4] = dao->RestoreTable(reader(table + ",id\r\nid,name\r\n[7,\"z\"]\r\nnot json\r\n"), nullptr,
                                        [&](const std::string&, const Error&) {
                                          ++bad;
                                          return true;
                                        });
  EXPECT_EQ(cnt4, 1);
  EXPECT_EQ(bad, 1);
}

namespace {
// A record that rows are loaded into through its field table: the field tags tie Id and Name to
// columns, while Mark has no column name, just the "loadflag" type.
struct Site : utils::Object, utils::IFieldRecord {
  int64_t Id = 0;
  std::string Name;
  int64_t Mark = 0;
  const std::vector<utils::FieldDesc>& FieldTable() const override {
    // Built on first use and shared by all Site objects, so it holds member pointers and no data
    // of a single record.
    static const auto t = utils::FieldTableBuilder<Site>()
                              .Add("Id", &Site::Id, R"(field:"id")")
                              .Add("Name", &Site::Name, R"(field:"name")")
                              .Add("Mark", &Site::Mark, R"(type:"loadflag")")
                              .Build();
    return t;
  }
};
}  // namespace

TEST_F(DaoTest, ReloadPojoListMapDropsStale) {
  Make(table, "(id INT PRIMARY KEY, name VARCHAR(20))");
  ASSERT_FALSE(std::get<2>(dao->ExecSQL("insert into " + table + " values (1,'a'),(2,'b')")));
  utils::GSyncMapGroup<Any, Any> group;
  // Returns a new object on each call; a shared one would leave all keys pointing at the last row
  // loaded.
  auto make = [] { return Any(std::make_shared<Site>()); };
  // The key is made as int64_t, and the lookups below use the same type to match it.
  auto key = [](const SqlRow& row, const std::vector<std::string>&) { return Any(row[0].AsInt64(0)); };
  ASSERT_FALSE(dao->ReloadPojoListMap("select * from " + table, make, key, group));
  EXPECT_TRUE(group.Contain(Any(int64_t(1))));
  EXPECT_TRUE(group.Contain(Any(int64_t(2))));
  // One row is deleted and the other changed, so the second load has to drop a key and refresh a
  // value.
  ASSERT_FALSE(std::get<2>(
      dao->ExecuteBatchSQL({"delete from " + table + " where id=1", "update " + table + " set name='B' where id=2"})));
  ASSERT_FALSE(dao->ReloadPojoListMap("select * from " + table, make, key, group));
  EXPECT_FALSE(group.Contain(Any(int64_t(1))));
  auto site = group.Get(Any(int64_t(2)), Any()).Probe<Site>();
  ASSERT_TRUE(site);
  EXPECT_EQ(site->Name, "B");
  // a failing query removes nothing
  EXPECT_TRUE(dao->ReloadPojoListMap("select * from no_such_tbl_h20", make, key, group));
  EXPECT_TRUE(group.Contain(Any(int64_t(2))));
}

// Covers the free functions that work on a DBHelper without a DAOHelper; dao is used here to set
// up and check rows.
TEST_F(DaoTest, RecordFunctionsThroughDBHelper) {
  Make(table, "(id INT PRIMARY KEY, name VARCHAR(20) NULL, flag BIT(1) NULL, at DATETIME(3) NULL)");
  dbutils::DBHelper h(ds);
  // A column may be given plainly or as an object with newValue or value. The text "null" is
  // stored as NULL and the unknown member other is left out. The third record has no __type and
  // updates the row the second one inserted.
  SuperValue recs = J(R"([{"__type":"insert","id":{"newValue":7},"name":"null","other":1},
      {"__type":"insert","id":8,"name":{"value":"v"}},{"id":8,"name":"w"}])");
  ASSERT_FALSE(Update2DB(h, recs, table, "id"));
  EXPECT_EQ(Str("select ifnull(name,'NULL') from " + table + " where id=7"), "NULL");
  EXPECT_EQ(Str("select name from " + table + " where id=8"), "w");
  EXPECT_FALSE(Update2DB(h, J(R"({"__type":"delete","id":7})"), table, "id"));
  EXPECT_EQ(Int("select count(*) from " + table), 1);
  // An explicit insert does not turn into an update: id 8 exists, so it fails.
  EXPECT_TRUE(Update2DB(h, J(R"([{"__type":"insert","id":8}])"), table, "id"));

  ASSERT_FALSE(std::get<2>(dao->ExecSQL("update " + table + " set flag=1, at='2024-01-02 03:04:05.500' where id=8")));
  SuperValue arr = wrapper::NewSVArray();
  ASSERT_FALSE(QuerySQL(h, "select * from " + table, arr, true));
  // The BIT(1) column becomes true, and the fraction .500 is written without its trailing zeros.
  EXPECT_EQ(arr.AsJSONBytesEx(false, false),
            "[{\"id\":8,\"name\":\"w\",\"flag\":true,\"at\":\"2024-01-02 03:04:05.5\"}]");
  auto [v, ve] = QueryFirstVal1(h, "select flag from " + table);
  EXPECT_FALSE(ve);
  EXPECT_TRUE(v.Get<bool>() && *v.Get<bool>());
  // No row is not an error here; the value is just empty.
  auto [nv, ne] = QueryFirstVal1(h, "select name from " + table + " where id=-1");
  EXPECT_FALSE(ne);
  EXPECT_EQ(nv.Text(), "");
  int seen = 0;
  EXPECT_FALSE(QuerySQLRange(h, "select id from " + table, [&](int no, const SqlRow& row, const Error&) {
    // Row numbers passed to the callback start at 1, not 0.
    EXPECT_EQ(no, 1);
    EXPECT_EQ(row[0].AsInt64(0), 8);
    ++seen;
    return true;
  }));
  EXPECT_EQ(seen, 1);
  dbutils::RecUpdateUpbuilder b;
  b.SetValue("id", Any(int64_t(8)));
  b.SetValue("name", Any(std::string("x")));
  // Id 8 exists, so this updates it and returns 1 for the row written.
  EXPECT_EQ(UpdateInsOrUp(h, b, table, "id").first, 1);
  EXPECT_EQ(Str("select name from " + table + " where id=8"), "x");
  h.Close();
}

// Checks that a helper already in use picks up a changed datasource once its registry entry is
// reset.
TEST_F(DaoTest, ResetEntryGivesNewConnectionWithCurrentQuotes) {
  Make(table, "(id INT PRIMARY KEY, name VARCHAR(20))");
  dao->Updatetable = table;
  dao->Keyfields = "id";
  ASSERT_FALSE(std::get<2>(dao->InsertOrUpdate(J(R"({"id":1,"name":"a"})"), "", "")));
  auto before = dao->DBConn;
  EXPECT_EQ(dao->FieldPrefix, "");
  auto a = testsupport::MysqlAddress();
  ConfigDatasourceAll(ds, dbtest::ConnString(*a, a->database), "mysql", "", "`", "`");
  // After the reset dao needs no call of its own: its next write finds the new connection and
  // takes over the new quotes.
  dbutils::ResetDBConnByDatasourceid(ds);
  auto [n, sql, err] = dao->InsertOrUpdate(J(R"({"id":1,"name":"b"})"), "", "");
  ASSERT_FALSE(err) << err.Msg();
  EXPECT_NE(dao->DBConn, before);
  EXPECT_EQ(dao->FieldPrefix, "`");
  // The new quotes must appear in the generated SQL, not just in the field.
  EXPECT_NE(sql.find("`name`"), std::string::npos) << sql;
  EXPECT_EQ(Str("select name from " + table + " where id=1"), "b");
}
