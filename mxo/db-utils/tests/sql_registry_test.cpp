// Drivers, connection strings and the datasource registry without a server
// (handles connect at their first statement).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "db-utils/DBConn.h"
#include "db-utils/DBRegistry.h"
#include "db-utils/MysqlDriver.h"
#include "exit_race.h"
#include "test_services.h"

using namespace dbutils;

namespace {
// a loopback port that nobody listens on
int ClosedPort() { return testsupport::FreeLoopbackPort(); }
// The port is picked anew on each call, so a test that needs the same connection string twice must
// keep the first one.
std::string Unreachable() { return "host=127.0.0.1;port=" + std::to_string(ClosedPort()) + ";user=u;password=pw;timeout=2"; }
}  // namespace

// Drivers are registered for the whole process, so the test takes its own one out again at the end
// and other tests see the name as unknown.
TEST(SqlDrivers, MysqlKnownMssqlNotAvailable) {
  EXPECT_TRUE(DriverAvailable("mysql"));
  EXPECT_FALSE(DriverAvailable("mssql"));
  auto [db, err] = SqlOpen("mssql", "server=x;user=u;password=p");
  EXPECT_EQ(db, nullptr);
  EXPECT_NE(err.Msg().find("mssql"), std::string::npos);
  EXPECT_NE(err.Msg().find("not available"), std::string::npos);
  // a driver registered under the name makes it available
  struct NoDriver : Driver {
    Error Check(const std::string&) override { return Error(); }
    std::pair<std::unique_ptr<DriverConn>, Error> Connect(const std::string&) override {
      return {nullptr, utils::NewError("no server")};
    }
  };
  RegisterDriver("mssql", std::make_shared<NoDriver>());
  EXPECT_TRUE(DriverAvailable("mssql"));
  auto [dbm, errm] = SqlOpen("mssql", "server=x");
  ASSERT_FALSE(errm);
  // SqlOpen calls Check, which accepts everything here. Connect runs when Query needs a
  // connection, so its error comes out of the query.
  EXPECT_EQ(dbm->Query("select 1").second.Msg(), "no server");
  RegisterDriver("mssql", nullptr);
  EXPECT_FALSE(DriverAvailable("mssql"));

  // The unknown key is refused when the string is checked, before any connection is tried.
  auto [db2, err2] = SqlOpen("mysql", "host=h;bogus=1");
  EXPECT_EQ(db2, nullptr);
  EXPECT_NE(err2.Msg().find("bogus"), std::string::npos);
}

TEST(SqlDrivers, ConnectionStrings) {
  struct Case {
    std::string in;
    bool ok;
    std::string host, user, password, database, socket;
    unsigned port, timeout;
  } cases[] = {
      {"host=10.0.0.1;port=3307;user=u;password=p;database=d", true, "10.0.0.1", "u", "p", "d", "", 3307, 10},
      {" Host = h ; UID=u ; PWD=a=b ; dbname=x;timeout=3;charset=UTF8MB4;", true, "h", "u", "a=b", "x", "", 3306, 3},
      {"u:p:q@tcp(db.local:3310)/main?timeout=5s&parseTime=true", true, "db.local", "u", "p:q", "main", "", 3310, 5},
      {"u@p@unix(/run/m.sock)/x", true, "127.0.0.1", "u@p", "", "x", "/run/m.sock", 3306, 10},
      {"root:@tcp([::1]:3306)/$dbname$", true, "::1", "root", "", "$dbname$", "", 3306, 10},
      {"/d", true, "127.0.0.1", "", "", "d", "", 3306, 10},
      {"", false, "", "", "", "", "", 0, 0},
      {"host=h;port=0", false, "", "", "", "", "", 0, 0},
      {"host=h;port=x", false, "", "", "", "", "", 0, 0},
      {"host=h;charset=gbk", false, "", "", "", "", "", 0, 0},
      {"u:p@tcp(h:1/d", false, "", "", "", "", "", 0, 0},
      {"u:p@udp(h)/d", false, "", "", "", "", "", 0, 0},
      {"u:p@tcp(h)/d?charset=latin1", false, "", "", "", "", "", 0, 0},
      {"justtext", false, "", "", "", "", "", 0, 0},
  };
  for (auto& c : cases) {
    auto [p, err] = ParseMysqlConnString(c.in);
    EXPECT_EQ(!err, c.ok) << c.in << " " << err.Msg();
    // Rows that must fail end here, so their remaining columns are not compared.
    if (!c.ok || err) continue;
    EXPECT_EQ(p.host, c.host) << c.in;
    EXPECT_EQ(p.user, c.user) << c.in;
    EXPECT_EQ(p.password, c.password) << c.in;
    EXPECT_EQ(p.database, c.database) << c.in;
    EXPECT_EQ(p.socket, c.socket) << c.in;
    EXPECT_EQ(p.port, c.port) << c.in;
    EXPECT_EQ(p.connectTimeout, c.timeout) << c.in;
  }
}

// Only the password changes: spacing and the case of its key stay as written. In "u:s3:cr@" the
// mask covers everything after the first colon, and a text without a password comes back
// unchanged.
TEST(SqlDrivers, PasswordsMasked) {
  EXPECT_EQ(MaskConnString("host=h;password=s3cr;user=u"), "host=h;password=****;user=u");
  EXPECT_EQ(MaskConnString("host=h; PWD =s3cr"), "host=h; PWD =****");
  EXPECT_EQ(MaskConnString("u:s3:cr@tcp(h:1)/d?x=1"), "u:****@tcp(h:1)/d?x=1");
  EXPECT_EQ(MaskConnString("u@tcp(h:1)/d"), "u@tcp(h:1)/d");
  EXPECT_EQ(MaskConnString("host=h"), "host=h");
}

TEST(SqlDrivers, NetworkErrorClassified) {
  auto [db, err] = SqlOpen("mysql", Unreachable());
  // Opening succeeds although nobody listens, because no connection is made yet.
  ASSERT_FALSE(err) << err.Msg();
  auto [rows, qerr] = db->Query("select 1");
  ASSERT_TRUE(qerr);
  EXPECT_TRUE(IsNetworkError(qerr)) << qerr.Msg();
  // Matches the client error numbers 2000 to 2009, so the test does not depend on which connection
  // error the platform reports.
  EXPECT_NE(qerr.Msg().find("Error 200"), std::string::npos) << qerr.Msg();
  // The password in the connection string is "pw" and must not show up in the error text.
  EXPECT_EQ(qerr.Msg().find("pw"), std::string::npos);

  // a table check that cannot reach the server runs no script
  DBConn c(db, "mysql", "mysql");
  auto [stmt, cerr] = c.CheckCreateTable2("t", "create table $rep_table$ (a int)");
  EXPECT_TRUE(IsNetworkError(cerr));
  // No statement text comes back, since the check failed before it could tell whether the table
  // exists.
  EXPECT_EQ(stmt, "");
  EXPECT_TRUE(IsNetworkError(c.CheckCreateTableField("t", "f", "alter table t add f int").second));
}

// A process's first connection may be made by a worker that is still ending
// while the process exits, after the TLS library was torn down.
TEST(SqlDrivers, AFirstConnectionOnAWorkerEndingAtExitLeavesNothing) {
  // Built before the child process starts and captured by value, so the worker has its own copy
  // while the process exits.
  const std::string cs = Unreachable();
  EXPECT_EXIT(testsupport::ExitWhileAWorkerEnds([cs] {
                auto [db, err] = SqlOpen("mysql", cs);
                // The query's result is ignored, since the test is about the process still ending
                // with code 0.
                if (!err) (void)db->Query("select 1");
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST(DatasourceRegistry, ConfigureReplaceRemove) {
  const std::string id = "reg_unit_ds";
  std::string cs = Unreachable();
  // Returns true for a new id. The next call has the same connection string and driver, so it
  // returns false even though the field quotes differ.
  EXPECT_TRUE(ConfigDatasource(id, cs, "mysql", "mysql", "[", "]"));
  EXPECT_FALSE(ConfigDatasource(id, cs, "mysql", "mssql", "`", "`"));
  auto rec = getDatasourceConfig(id);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->field_prefix, "`");  // replaced without counting as a change
  EXPECT_EQ(rec->dbtype, "mysql");    // the first kind stays

  auto [db, entry, err] = OpenDBConnWithChangeDNA(id);
  ASSERT_FALSE(err) << err.Msg();
  auto [db2, entry2, err2] = OpenDBConnWithChangeDNA(id);
  EXPECT_EQ(db, db2);  // shared handle
  EXPECT_EQ(entry, entry2);

  DBConn conn(db, "mysql", "mysql");
  // Ties the connection to the datasource entry, which lets it notice a later change of the
  // configuration.
  conn.ConfigChangeDNA(entry);
  EXPECT_FALSE(conn.IsClosed());
  // A different connection string counts as a change: the shared handle is closed, and the
  // connection tied to the entry reports itself closed too. The next open then makes a new handle.
  EXPECT_TRUE(ConfigDatasource(id, cs + ";connect_timeout=1", "mysql", "mysql", "", ""));
  EXPECT_TRUE(conn.IsClosed());
  EXPECT_TRUE(db->IsClosed());
  auto [db3, entry3, err3] = OpenDBConnWithChangeDNA(id);
  ASSERT_FALSE(err3);
  EXPECT_NE(db3, db);

  EXPECT_FALSE(RemoveDatasource("reg_unit_none"));
  EXPECT_TRUE(RemoveDatasource(id));
  // Removing the datasource closes its handle even though the test still holds a pointer to it.
  EXPECT_TRUE(db3->IsClosed());
  auto [db4, entry4, err4] = OpenDBConnWithChangeDNA(id);
  EXPECT_EQ(db4, nullptr);
  EXPECT_EQ(entry4, nullptr);
  EXPECT_EQ(err4.Msg(), "Datasource[reg_unit_ds] not config!");

  // an unknown driver fails every open and keeps no handle
  ConfigDatasource("reg_unit_ms", "server=x", "mssql", "mssql", "", "");
  auto [db5, entry5, err5] = OpenDBConnWithChangeDNA("reg_unit_ms");
  EXPECT_EQ(db5, nullptr);
  // The entry is returned even though the open failed, unlike for a removed id, where both
  // pointers are null.
  ASSERT_TRUE(entry5);
  EXPECT_EQ(entry5->db, nullptr);
  EXPECT_TRUE(err5);
}

// The placeholder stands in both the database and the socket path. Opening twice with "one" shares
// a handle, while "two" gives a new handle under the same entry.
TEST(DatasourceRegistry, DbnamePlaceholder) {
  ConfigDatasource("reg_unit_dbn", "host=127.0.0.1;user=u;database=$dbname$;socket=/x/$dbname$.sock", "mysql", "mysql",
                   "", "");
  auto [a, ea, erra] = OpenDBConnExWithChangeDNA("c1", "reg_unit_dbn", "one");
  ASSERT_FALSE(erra) << erra.Msg();
  EXPECT_EQ(ea->repldbname, "one");
  auto [a2, ea2, erra2] = OpenDBConnExWithChangeDNA("c1", "reg_unit_dbn", "one");
  EXPECT_EQ(a, a2);
  auto [b, eb, errb] = OpenDBConnExWithChangeDNA("c1", "reg_unit_dbn", "two");
  ASSERT_FALSE(errb);
  EXPECT_NE(a, b);
  EXPECT_EQ(ea, eb);
  EXPECT_FALSE(a->IsClosed());  // the earlier handle is left to its users
}

// Each call must fail with an error of its own when there is no datasource and no open
// transaction, and AutoDoneTrans must report that it had nothing to end.
TEST(DBHelperUnit, TransactionsWithoutServer) {
  DBHelper h("reg_unit_missing");
  EXPECT_EQ(h.PrepareDB().Msg(), "Datasource[reg_unit_missing] not config!");
  EXPECT_EQ(h.Commit().Msg(), "尚未开启事务!");
  EXPECT_EQ(h.Rollback().Msg(), "尚未开启事务!");
  EXPECT_FALSE(h.AutoDoneTrans());
  auto [res, err] = h.Execute("select 1");
  EXPECT_TRUE(err);

  std::vector<ColumnType> cols{{"Id", "INT"}, {"GUID", "GUID"}};
  // The lookup ignores case, so "guid" finds the column "GUID".
  auto c = FindColumnByName(cols, "guid");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->DatabaseTypeName, "GUID");
  EXPECT_FALSE(FindColumnByName(cols, "nope"));
}

TEST(DBConnUnit, ThirtyThirdConnectionWaits) {
  auto opened = SqlOpen("mysql", Unreachable());
  ASSERT_FALSE(opened.second);
  DBPtr db = opened.first;
  auto counter = GetDBBlockCounter();
  ASSERT_TRUE(counter);
  EXPECT_EQ(counter->Max(), 32);
  std::vector<DBConnPtr> live;
  // Takes all 32 slots, so that the next connection has to wait for one.
  for (int i = 0; i < 32; ++i) live.push_back(NewDBConnWithDriverName(db, "mysql", "mysql"));
  live[0]->CloseDBFlag = 0;
  live[0]->Query("select 'marker'");
  // The query itself fails for lack of a server, but the counter's text still shows the last SQL
  // of the connection that holds the slot.
  EXPECT_NE(counter->String().find("select 'marker'"), std::string::npos);
  std::atomic<bool> made{false};
  std::thread t([&] {
    auto c = NewDBConnWithDriverName(db, "mysql", "mysql");
    made = true;
    c->CloseDBFlag = 0;
  });
  // Gives the thread time to reach the wait. If the limit did not hold, made would normally be
  // true by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(made.load());
  // Closing one connection frees its slot, which lets the thread go on. Without this the join
  // below would block.
  live[0]->Close();
  t.join();
  EXPECT_TRUE(made.load());
  for (auto& c : live) c->CloseDBFlag = 0;
  live.clear();
  // The thread's connection went out of scope before the join returned and the others were just
  // cleared, so no slot may be left in use.
  EXPECT_EQ(counter->UseCnt(), 0);

  // a slot goes back to the counter it came from after a replacement
  auto c = NewDBConnWithDriverName(db, "mysql", "mysql");
  c->CloseDBFlag = 0;
  // Swaps the counter while c still holds a slot of the old one. Closing c must bring the old
  // count from 1 to 0 and leave the new counter at 0.
  SetDBBlockCounter(utils::NewBlockCounter(1));
  EXPECT_EQ(counter->UseCnt(), 1);
  c->Close();
  EXPECT_EQ(counter->UseCnt(), 0);
  EXPECT_EQ(GetDBBlockCounter()->UseCnt(), 0);
  SetDBBlockCounter(nullptr);
  NewDBConnWithDriverName(db, "mysql", "mysql")->CloseDBFlag = 0;  // no counter: no slot
}

TEST(DBConnUnit, ProcFormsAndTxErrors) {
  auto [db, err] = SqlOpen("mysql", Unreachable());
  ASSERT_FALSE(err);
  // The name given to the connection, not the driver of its handle, selects the form of the call.
  // One mysql handle can therefore serve all three cases.
  DBConn ms(db, "mssql", "mssql");
  ms.CloseDBFlag = 0;
  auto [r1, sql1, e1] = ms.OpenProc("sp_x", "1, 'a'");
  // The text of the statement is returned even though it could not run, so it can be checked
  // without a server.
  EXPECT_EQ(sql1, "exec sp_x 1, 'a'");
  DBConn my(db, "mysql", "mysql");
  my.CloseDBFlag = 0;
  EXPECT_EQ(std::get<1>(my.OpenProc("p", "1")), "call p (1)");
  DBConn other(db, "pg", "pg");
  other.CloseDBFlag = 0;
  auto [r3, sql3, e3] = other.OpenProc("p", "1");
  // A name without a known call form gives an error and no statement text.
  EXPECT_EQ(sql3, "");
  EXPECT_EQ(e3.Msg(), "unkown drivername:pg for DBConn.OpenProc p 1");
  EXPECT_EQ(my.Commit().Msg(), "None tx!");
  EXPECT_EQ(my.RollBack().Msg(), "None tx!");
  EXPECT_FALSE(my.AutoDoneTrans());
  // With no server reachable the batch reports -1, an empty statement text and the network error,
  // so a caller can tell this from a batch that ran.
  auto [n, s, be] = my.ExecuteBatchSQLWithTrans({"insert into x values (1)"});
  EXPECT_EQ(n, -1);
  EXPECT_EQ(s, "");
  EXPECT_TRUE(IsNetworkError(be));
}
