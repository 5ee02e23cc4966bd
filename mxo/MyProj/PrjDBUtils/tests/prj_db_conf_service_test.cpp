// Statement batches on a datasource against the MariaDB test server.
#include <gtest/gtest.h>

#include "MyProj/PrjDBUtils/PrjDBConf.h"
#include "db-utils/tests/db_service_support.h"

using namespace prjdb;

TEST(PrjExecuteBatchSQL, OneTransactionPerBatch) {
  auto a = testsupport::MysqlAddress();
  REQUIRE_SERVICE(a, "MariaDB test server");
  std::string ds = dbtest::UniqueName("pds");
  std::string t = dbtest::UniqueName("h19b");
  ASSERT_TRUE(LoadDataSourceConfigObject(
      *wrapper::NewSVFromBuf("{\"connstring\":\"" + dbtest::ConnString(*a, "$dbname$") + "\"}").value, ds));

  // the plain open uses the stored text: "$dbname$" is no database, so use a dbname connection
  auto [conn, cerr] = GetDBConnVarDBName(ds + "_c", ds, a->database);
  ASSERT_FALSE(cerr) << cerr.Msg();
  ASSERT_FALSE(conn->ExecSql("CREATE TABLE " + t + " (id INT PRIMARY KEY)").second);
  std::string bad = "insert into " + t + " values (1)";
  auto [n1, s1, e1] = ExecuteBatchSQLByDB(conn->DB(), {"insert into " + t + " values (1)",
                                                       "insert into " + t + " values (2)", "\t" + bad + "\n"});
  EXPECT_EQ(n1, -1);
  EXPECT_EQ(s1, bad);
  EXPECT_EQ(dbutils::SqlErrorNumber(e1), 1062);
  EXPECT_EQ(conn->GetFirstValAsInt64(-1, "select count(*) from " + t), 0);

  auto [n2, s2, e2] = ExecuteBatchSQLByDB(conn->DB(), {"insert into " + t + " values (1)", "insert into " + t + " values (2)"});
  EXPECT_FALSE(e2) << e2.Msg();
  EXPECT_EQ(n2, 2);
  EXPECT_EQ(conn->GetFirstValAsInt64(-1, "select count(*) from " + t), 2);

  auto [tx, terr] = conn->DB()->Begin();
  ASSERT_FALSE(terr);
  auto [rows, xe] = ExecTxSql(tx, "delete from " + t + " where id=?", {int64_t(2)});
  EXPECT_EQ(rows, 1);
  tx->Rollback();
  EXPECT_EQ(conn->GetFirstValAsInt64(-1, "select count(*) from " + t), 2);

  // a datasource with the database in its text runs batches directly
  std::string ds2 = dbtest::UniqueName("pds");
  ConfigDatasourceAll(ds2, dbtest::ConnString(*a, a->database), "mysql", "", "", "");
  auto [n0, s0, e0] = ExecuteBatchSQL(ds2, {"  ", "\r\n"});  // an empty transaction
  EXPECT_FALSE(e0) << e0.Msg();
  EXPECT_EQ(n0, 0);
  EXPECT_EQ(s0, "");
  auto [n3, s3, e3] = ExecuteBatchSQL(ds2, {"delete from " + t + " where id=1", "update " + t + " set id=5 where id=2"});
  EXPECT_FALSE(e3) << e3.Msg();
  EXPECT_EQ(n3, 2);
  conn->ExecSql("DROP TABLE " + t);
  conn->Close();
}
