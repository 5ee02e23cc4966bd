#include <gtest/gtest.h>

#include "MyProj/PrjDBUtils/DAOHelper.h"
#include "MyProj/PrjDBUtils/PrjDBConf.h"
#include "db-utils/DBRegistry.h"
#include "db-utils/tests/db_service_support.h"
#include "ornis/utils/PlgSmallUtils.h"
#include "ornis/utils/PlgUtilMakers.h"
#include "utils_fixture.h"

namespace utilstest {
namespace {

struct Db {
  std::string ds, conn;
};

std::optional<Db> testDb() {
  auto a = testsupport::MysqlAddress();
  if (!a) return std::nullopt;
  Db d{"h25ds", dbtest::ConnString(*a, a->database)};
  prjdb::ConfigDatasourceAll(d.ds, d.conn, "mysql", "", "", "");
  return d;
}

void exec(const std::string& ds, const std::string& sql) {
  auto d = prjdb::NewDAOHelper(ds);
  auto [n, s, err] = d->ExecSQL(sql);
  EXPECT_FALSE(err) << sql << ": " << err.Msg();
  d->Close();
}

TEST(MixedMakerSql, RowsOfATableBecomePlugIns) {
  auto db = testDb();
  REQUIRE_SERVICE(db, "MariaDB test server");
  const std::string t = dbtest::UniqueName("h25_mk");
  exec(db->ds, "create table " + t + " (ID varchar(40), v int, conf text)");
  exec(db->ds,
       "insert into " + t + " values ('sq-a',1,'{\"x\":1}'),('sq-b',1,''),('sq-c\",\"type\":\"test.other',1,'')");
  ASSERT_FALSE(
      Apply(R"({"id":"sqmk","type":"utils.plug.maker.db","conf":{"sql":"select ID, v, conf from )" + t +
            R"( order by ID","datasource":")" + db->ds +
            R"(","load-delay-secs":0,"allow-types":"test.rec",)"
            R"("conf_templ":"{\"id\":\"$$id$$\",\"type\":\"test.rec\",\"conf\":{\"v\":$$v$$,\"c\":\"$$[conf]$$\"}}"}})")
          .err);
  auto* mk = plgbase::FindPluginByID("sqmk").Probe<utilsplg::DbPlglMakerMix>();
  ASSERT_NE(mk, nullptr);
  // field names come in lower case; a JSON text column goes in as its value
  EXPECT_EQ(Rec("sq-a").lastConf, R"({"v":1,"c":{"x":1}})");
  EXPECT_EQ(Rec("sq-b").lastConf, R"({"v":1,"c":{}})");
  // a quote in a value cannot change the item's type: such an id is refused
  // and nothing is made of the row
  EXPECT_EQ(plgbase::PluginTypeByID("sq-c\",\"type\":\"test.other"), "");
  EXPECT_EQ(plgbase::PluginTypeByID("sq-c"), "");

  exec(db->ds, "update " + t + " set v=2 where ID='sq-b'");
  exec(db->ds, "delete from " + t + " where ID='sq-a'");
  mk->Run();
  EXPECT_FALSE(plgbase::FindPluginByID("sq-a").Obj());
  EXPECT_EQ(Rec("sq-b").lastConf, R"({"v":2,"c":{}})");
  EXPECT_EQ(mk->LastCounts().closed, 1);

  // a failing statement closes nothing
  exec(db->ds, "drop table " + t);
  mk->Run();
  EXPECT_TRUE(plgbase::FindPluginByID("sq-b").Obj());

  // more than 20000 rows are refused and change nothing
  ASSERT_FALSE(Apply(R"({"id":"sqmk","type":"utils.plug.maker.db","conf":{"load-delay-secs":0,"datasource":")" +
                     db->ds +
                     R"(","sql":"with recursive s(n) as (select 1 union all select n+1 from s where n<150) )"
                     R"(select concat('big',a.n,'-',b.n) as id, 1 as v, '' as conf from s a, s b"}})")
                   .err);
  EXPECT_TRUE(plgbase::FindPluginByID("sq-b").Obj());
  EXPECT_FALSE(plgbase::FindPluginByID("big1-1").Obj());
}

TEST(DatasourceLoader, RegistersAndRemovesDatasourcesWithTheirRows) {
  auto db = testDb();
  REQUIRE_SERVICE(db, "MariaDB test server");
  const std::string t = dbtest::UniqueName("h25_ds");
  exec(db->ds, "create table " + t + " (id varchar(40), cs varchar(400), __conf text)");
  exec(db->ds, "insert into " + t + " values ('h25dsA','" + db->conn + "',''),('h25dsB','" + db->conn +
                   "','{\"id\":\"$$id$$-own\",\"connstring\":\"$$cs$$\"}')");
  ASSERT_FALSE(Apply(R"({"id":"dsl","type":"utils.datasource.dbload","conf":{"datasource":")" + db->ds +
                     R"(","sql":"select id, cs, __conf from )" + t +
                     R"(","conf_templ":"{\"id\":\"$$id$$\",\"connstring\":\"$$cs$$\"}"}})")
                   .err);
  auto* dsl = plgbase::FindPluginByID("dsl").Probe<utilsplg::DbPlgDataSource>();
  ASSERT_NE(dsl, nullptr);
  dsl->Run();
  EXPECT_NE(dbutils::getDatasourceConfig("h25dsA"), nullptr);
  EXPECT_NE(dbutils::getDatasourceConfig("h25dsB-own"), nullptr);  // the row's own configuration
  auto d = prjdb::NewDAOHelper("h25dsA");
  EXPECT_EQ(d->GetFirstValAsInt64("select 41+1", -1).first, 42);
  d->Close();

  exec(db->ds, "delete from " + t + " where id='h25dsA'");
  dsl->Run();
  EXPECT_EQ(dbutils::getDatasourceConfig("h25dsA"), nullptr);
  EXPECT_NE(dbutils::getDatasourceConfig("h25dsB-own"), nullptr);
  exec(db->ds, "drop table " + t);
  dsl->Run();  // a failed statement removes nothing
  EXPECT_NE(dbutils::getDatasourceConfig("h25dsB-own"), nullptr);
}

}  // namespace
}  // namespace utilstest
