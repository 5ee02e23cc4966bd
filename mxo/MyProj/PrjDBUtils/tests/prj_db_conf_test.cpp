// Datasource lists into the registry (no server needed: handles connect at
// their first statement).
#include <gtest/gtest.h>

#include "MyProj/PrjDBUtils/PrjDBConf.h"

using namespace prjdb;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {
wrapper::SuperValue Json(const std::string& text) {
  auto r = wrapper::NewSVFromBuf(text);
  EXPECT_TRUE(r.ok()) << text;
  return *r.value;
}
}  // namespace

TEST(LoadDataSourceConfig, ItemsDefaultsAndRemoval) {
  CaptureStderr();
  int n = LoadDataSourceConfig(Json(R"([
    {"id":"pdc_a","connstring":"host=h;user=u;password=TopSecret1"},
    {"connstring":"host=h;user=u;password=TopSecret2"},
    {"id":"pdc_b","connstring":"u:TopSecret3@tcp(h:1)/d","drivername":"mssql","field-prefix":"[","field-suffix":"]"}
  ])"));
  std::string log = GetCapturedStderr();
  EXPECT_EQ(n, 2);
  EXPECT_NE(log.find("加载失败"), std::string::npos) << log;
  // passwords never reach the log
  EXPECT_EQ(log.find("TopSecret"), std::string::npos) << log;

  auto a = dbutils::getDatasourceConfig("pdc_a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->drivername, "mysql");
  EXPECT_EQ(a->dbtype, "mysql");
  auto b = dbutils::getDatasourceConfig("pdc_b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->dbtype, "mssql");
  EXPECT_EQ(GetDBConfigFieldPrefixAndSuffix("pdc_b"), std::make_pair(std::string("["), std::string("]")));
  EXPECT_EQ(GetDBConfigFieldPrefixAndSuffix("pdc_none"), std::make_pair(std::string(), std::string()));

  // an object of items, and an empty connection string removing a datasource
  EXPECT_EQ(LoadDataSourceConfig(Json(R"({"x":{"id":"pdc_a","connstring":""},"y":{"id":"pdc_c","connstring":"host=h"}})")), 2);
  EXPECT_FALSE(dbutils::getDatasourceConfig("pdc_a"));
  EXPECT_TRUE(dbutils::getDatasourceConfig("pdc_c"));
  EXPECT_EQ(LoadDataSourceConfig(wrapper::SuperValue::None()), 0);

  EXPECT_TRUE(LoadDataSourceConfigObject(Json(R"({"connstring":"host=h2","dbtype":"mssql"})"), "pdc_d"));
  EXPECT_EQ(dbutils::getDatasourceConfig("pdc_d")->dbtype, "mssql");
  EXPECT_EQ(dbutils::getDatasourceConfig("pdc_d")->drivername, "mysql");
  EXPECT_FALSE(LoadDataSourceConfigObject(wrapper::SuperValue::None(), "pdc_e"));
  CaptureStderr();
  EXPECT_FALSE(LoadDataSourceConfigObject(Json(R"({"connstring":"host=h;pwd=TopSecret4"})"), ""));
  EXPECT_EQ(GetCapturedStderr().find("TopSecret4"), std::string::npos);
}

TEST(GetDBConnVarDBName, SharedHandleBoundToEntry) {
  ASSERT_TRUE(ConfigDatasourceAll("pdc_v", "host=127.0.0.1;user=u;database=$dbname$", "mysql", "", "", ""));
  EXPECT_EQ(dbutils::getDatasourceConfig("pdc_v")->dbtype, "mysql");
  auto [conn, err] = GetDBConnVarDBName("pdc_v_conn", "pdc_v", "one");
  ASSERT_FALSE(err) << err.Msg();
  EXPECT_EQ(conn->CloseDBFlag, 0);
  EXPECT_EQ(conn->DBType(), "mysql");
  EXPECT_FALSE(conn->IsClosed());
  ConfigDatasourceAll("pdc_v", "host=127.0.0.2;user=u;database=$dbname$", "mysql", "", "", "");
  EXPECT_TRUE(conn->IsClosed());
  auto [none, nerr] = GetDBConnVarDBName("pdc_v_conn", "pdc_unknown", "one");
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(nerr.Msg(), "Datasource[pdc_unknown] not config!");
  auto [n, s, e] = ExecuteBatchSQL("pdc_unknown", {"select 1"});
  EXPECT_EQ(n, -1);
  EXPECT_EQ(s, "");
  EXPECT_TRUE(e);
}
