// The height web service over HTTP on 127.0.0.1 with "vrs_height" in a
// database of its own on the MariaDB test server: first height wins, keys of
// six decimals, paged loading, the write pass, "remove" on a failing database
// and "resetall"; then the web-client height map against the real service.
#include <gtest/gtest.h>

#include <string>

#include "MyProj/PrjDBUtils/DAOHelper.h"
#include "MyProj/PrjDBUtils/PrjDBConf.h"
#include "db-utils/tests/db_service_support.h"
#include "ornis/qrv/vrs3/HtWebServ.h"
#include "ornis/qrv/vrs3/Vrs3Plugins.h"
#include "ornis/qrv/vrs3/VrsHtMap.h"
#include "plg/plgbase/PlgLoader.h"
#include "test_services.h"
#include "utils/Format.h"
#include "vrs_site_test_support.h"

namespace {

using qrvcomm::HtWebServPlg;
using utils::Any;
using vrssitetest::Apply;
using vrssitetest::Get;
using vrssitetest::Release;

class HeightService : public ::testing::Test {
 protected:
  void SetUp() override {
    auto a = testsupport::MysqlAddress();
    REQUIRE_SERVICE(a, "MariaDB test server");
    ds_ = dbtest::UniqueName("htds");
    ASSERT_TRUE(prjdb::ConfigDatasourceAll(ds_, dbtest::ConnString(*a, a->database), "mysql", "", "", ""));
    (void)vrssitetest::Base();  // the process-wide router the actions go on
    table_ = dbtest::UniqueName("vrs_height");
    Exec("CREATE TABLE " + table_ + " (flng DOUBLE, flat DOUBLE, fheight DOUBLE)");
    qrvcomm::RegisterVrs3Plugins();
  }
  void TearDown() override {
    Release("ht_svc");
    Release("ht_clt");
    if (!table_.empty()) Exec("DROP TABLE IF EXISTS " + table_);
  }
  void Exec(const std::string& sql) {
    auto d = prjdb::NewDAOHelper(ds_);
    auto [n, s, err] = d->ExecSQL(sql);
    EXPECT_FALSE(err) << sql << ": " << err.Msg();
    d->Close();
  }
  int64_t Count(const std::string& where) {
    auto d = prjdb::NewDAOHelper(ds_);
    auto [n, err] = d->GetFirstValAsInt64("select count(*) from " + table_ + " " + where, -1);
    d->Close();
    return err ? -2 : n;
  }
  std::shared_ptr<HtWebServPlg> Make() {
    prefix_ = "/" + ds_ + "/ht/";
    EXPECT_EQ(Apply(R"({"id":"ht_svc","type":"qrv.vrs.webserv.api","conf":{"datasource":")" + ds_ +
                    R"(","tablename":")" + table_ + R"(","api-prefix":")" + prefix_ + R"("}})"),
              "");
    const utils::Any found = plgbase::FindPluginByID("ht_svc");  // the pointer below lives in it
    const auto* obj = found.ObjPtr();
    return obj ? std::dynamic_pointer_cast<HtWebServPlg>(*obj) : nullptr;
  }
  // the routes write the table: they need the control API's credential
  std::string Act(const std::string& q) { return Get(prefix_ + q, true).body; }
  std::string ds_, table_, prefix_;
};

TEST_F(HeightService, FirstHeightWinsAndKeysUseSixDecimals) {
  Exec("INSERT INTO " + table_ + " VALUES (100.5,20.5,0),(101.25,21.75,8)");
  auto s = Make();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Count(), 2) << Get("/plug/ht_svc/status?type=99").body;
  struct Case {
    const char* q;
    const char* want;
  } cases[] = {
      {"loadorstore?id=103.7463,24.5541&val=12.5", R"({"val":12.5})"},
      {"loadorstore?id=103.7463,24.5541&val=30", R"({"val":12.5})"},
      {"loadorstore?id=103.746300,24.554100", R"({"val":12.5})"},
      {"loadorstore?id=104,25", R"({"val":0})"},               // no record, nothing stored
      {"loadorstore?id=100.5,20.5&val=4", R"({"val":4})"},     // a row of height 0 takes one
      {"loadorstore?id=101.25,21.75&val=9", R"({"val":8})"},   // a loaded height wins
      {"loadorstore?id=105&val=3", R"({"val":3})"},            // latitude 0
      {"loadorstore?id=105.000000,0.000000", R"({"val":3})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Act(c.q), c.want) << c.q;
  EXPECT_EQ(s->Count(), 4);

  // the write pass files the marked heights: inserts and an update, not the rest
  ASSERT_TRUE(s->Update2DB());
  EXPECT_EQ(Count(""), 4);
  EXPECT_EQ(Count("where flng=103.7463 and flat=24.5541 and fheight=12.5"), 1);
  EXPECT_EQ(Count("where flng=100.5 and flat=20.5 and fheight=4"), 1);
  EXPECT_EQ(Count("where flng=101.25 and fheight=8"), 1);
  ASSERT_TRUE(s->Update2DB());  // again: no duplicate rows
  EXPECT_EQ(Count(""), 4);

  auto list = Get("/plug/ht_svc/status?type=1&json=1&searchval=103.746300").json;
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.ValueByIndex(0).AsInt64("upflag", -1), 1);
  EXPECT_NE(Get("/plug/ht_svc/status?type=99").body.find(prefix_), std::string::npos);
}

TEST_F(HeightService, RemoveResetAllAndPagedLoading) {
  std::string rows;
  for (int i = 0; i < 2500; ++i) rows += utils::Sprintf("%s(%d.5,30,%d)", i ? "," : "", i, i + 1);
  Exec("INSERT INTO " + table_ + " VALUES " + rows);
  auto s = Make();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Count(), 2500);
  EXPECT_EQ(Act("loadorstore?id=7.5,30"), R"({"val":8})");
  EXPECT_EQ(Act("remove?id=7.5,30"), R"({"code":0})");
  EXPECT_EQ(Act("loadorstore?id=7.5,30"), R"({"val":0})");
  EXPECT_EQ(Count("where flng=7.5"), 0);
  // "resetall" keeps what the table holds: a filed height survives only when
  // a periodic write pass has written it first
  EXPECT_EQ(Act("loadorstore?id=9000,30&val=5"), R"({"val":5})");
  auto reset = Get(prefix_ + "resetall", true).json;
  const bool written = Count("where flng=9000") == 1;
  EXPECT_EQ(reset.AsInt64("cnt", -1), written ? 2500 : 2499);
  EXPECT_EQ(Act("loadorstore?id=9000,30"), written ? R"({"val":5})" : R"({"val":0})");
  // a failing database keeps the record and says why
  Exec("DROP TABLE " + table_);
  EXPECT_EQ(Act("loadorstore?id=8.5,30"), R"({"val":9})");
  auto r = Get(prefix_ + "remove?id=8.5,30", true).json;
  EXPECT_EQ(r.AsInt64("code", 0), -1);
  EXPECT_FALSE(r.AsString("msg", "").empty());
  EXPECT_EQ(Act("loadorstore?id=8.5,30"), R"({"val":9})");
  EXPECT_EQ(Act("loadorstore?id=1.0,1.0&val=2"), R"({"val":2})");
  EXPECT_FALSE(s->Update2DB());
  EXPECT_NE(Get("/plug/ht_svc/status?type=98&n=100&searchval=").body.find("sql:"), std::string::npos);
}

TEST_F(HeightService, WebClientMapAgainstTheService) {
  auto s = Make();
  ASSERT_TRUE(s);
  ASSERT_EQ(Apply(R"({"id":"ht_clt","type":"qrv.vrs.htmap.webclt","conf":{"url":")" + vrssitetest::Base() +
                  prefix_.substr(0, prefix_.size() - 1) + R"(","auth-token":")" + vrssitetest::kToken + R"("}})"),
            "");
  const utils::Any found = plgbase::FindPluginByID("ht_clt");  // the pointer below lives in it
  const auto* obj = found.ObjPtr();
  auto m = obj ? std::dynamic_pointer_cast<qrvcomm::VrsHtMapWebCltPlg>(*obj) : nullptr;
  ASSERT_TRUE(m);
  EXPECT_EQ(qrvcomm::HtMapNumber(m->LoadOrStore(Any("103.7463,24.5541"), Any(12.5)).first), 12.5);
  EXPECT_EQ(Act("loadorstore?id=103.7463,24.5541&val=30"), R"({"val":12.5})");
  auto [ok, err] = m->RemoveValue("103.7463,24.5541");
  EXPECT_TRUE(ok) << err.Msg();
  EXPECT_EQ(Act("loadorstore?id=103.7463,24.5541"), R"({"val":0})");
}

TEST_F(HeightService, RoutesNeedTheControlCredential) {
  Exec("INSERT INTO " + table_ + " VALUES (7.5,30,8)");
  auto s = Make();
  ASSERT_TRUE(s);
  for (const char* q : {"loadorstore?id=1.5,2.5&val=3", "remove?id=7.5,30", "resetall"}) {
    auto r = Get(prefix_ + q);
    EXPECT_EQ(r.status, 401) << q << " " << r.body;
    EXPECT_EQ(r.json.AsInt64("code", 0), -1) << q;
  }
  EXPECT_EQ(s->Count(), 1);
  EXPECT_EQ(Act("loadorstore?id=1.5,2.5"), R"({"val":0})");
  EXPECT_EQ(Count("where flng=7.5"), 1);
  // a client without the credential stores nothing and says so
  ASSERT_EQ(Apply(R"({"id":"ht_clt","type":"qrv.vrs.htmap.webclt","conf":{"url":")" + vrssitetest::Base() +
                  prefix_.substr(0, prefix_.size() - 1) + R"("}})"),
            "");
  const utils::Any found = plgbase::FindPluginByID("ht_clt");
  const auto* obj = found.ObjPtr();
  auto m = obj ? std::dynamic_pointer_cast<qrvcomm::VrsHtMapWebCltPlg>(*obj) : nullptr;
  ASSERT_TRUE(m);
  EXPECT_EQ(qrvcomm::HtMapNumber(m->LoadOrStore(Any("1.5,2.5"), Any(3.0)).first), 0);
  EXPECT_EQ(s->Count(), 1);
  EXPECT_NE(Get("/plug/ht_clt/status?type=98&n=10&searchval=", true).body.find("loadorstore"), std::string::npos);
}

}  // namespace
