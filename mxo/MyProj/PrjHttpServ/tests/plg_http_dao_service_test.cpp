// A DAO helper attached to a plug-in request record ends its transaction when
// the record is closed (MariaDB test server).
#include <gtest/gtest.h>

#include "MyProj/PrjDBUtils/DAOHelper.h"
#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "db-utils/tests/db_service_support.h"
#include "whttp/tests/RecordingWriter.h"

namespace prjhttpserv {
namespace {

TEST(PlgHttpRecDao, CloseCommitsOrRollsBack) {
  auto a = testsupport::MysqlAddress();
  REQUIRE_SERVICE(a, "MariaDB test server");
  std::string ds = dbtest::UniqueName("pdao");
  std::string t = dbtest::UniqueName("h20r");
  prjdb::ConfigDatasourceAll(ds, dbtest::ConnString(*a, a->database), "mysql", "", "", "");
  auto check = prjdb::NewDAOHelper(ds);
  check->connid = ds + "-check";
  ASSERT_FALSE(std::get<2>(check->ExecSQL("CREATE TABLE " + t + " (id INT PRIMARY KEY)")));

  // (statements, rows left after Close): a recorded error rolls the work back
  struct Case {
    std::vector<std::string> sqls;
    int64_t rows;
  } cases[] = {{{"insert into " + t + " values (1)"}, 1},
               {{"insert into " + t + " values (2)", "insert into " + t + " values (3, 4)"}, 0}};
  for (auto& c : cases) {
    whttp::testing::RecordingWriter w;
    whttp::Request r = whttp::testing::MakeRequest("POST", "/plug/db/do");
    auto rec = NewPlgHttpRec(&w, &r);
    EXPECT_FALSE(rec->DAO);
    rec->DAO = prjdb::NewDAOHelper(ds);
    ASSERT_FALSE(rec->DAO->PrepareDBConn());
    ASSERT_FALSE(rec->DAO->DBConn->BeginTrans());
    for (auto& s : c.sqls) rec->DAO->ExecSQL(s);
    // nothing is visible outside the transaction before the record closes
    EXPECT_EQ(check->GetFirstValAsInt64("select count(*) from " + t, -1).first, 0);
    rec->Close();
    EXPECT_FALSE(rec->DAO);
    EXPECT_EQ(check->GetFirstValAsInt64("select count(*) from " + t, -1).first, c.rows);
    check->ExecSQL("delete from " + t);
  }
  check->ExecSQL("DROP TABLE " + t);
  check->Close();
}

}  // namespace
}  // namespace prjhttpserv
