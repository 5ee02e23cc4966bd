// The 1005 bias table on the MariaDB test server (a table of its own behind
// the datasource "main"): which rows load, reload behind the control
// credential, the nearest entry per provider, the corrections on both paths
// with a real site registry, the distance page and a table name that is no
// identifier.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "MyProj/PrjDBUtils/DAOHelper.h"
#include "MyProj/PrjDBUtils/PrjDBConf.h"
#include "db-utils/tests/db_service_support.h"
#include "ornis/qrv/vrs3/QrvVrs1005Bias.h"
#include "ornis/qrv/vrs3/Vrs3Plugins.h"
#include "plg/plgbase/PlgLoader.h"
#include "test_services.h"
#include "utils/Format.h"
#include "vrs_offset_caller.h"
#include "vrs_site_test_support.h"

namespace {

using qrvcomm::QrvVrs1005BiasPlg;
using utils::Any;
using vrssitetest::Apply;
using vrssitetest::Get;
using vrssitetest::Release;

// Gives each test its own table of bias rows and a registry with the single site S1, so that
// expected counts and nearest entries depend on nothing left by another test.
class BiasTable : public ::testing::Test {
 protected:
  void SetUp() override {
    auto a = testsupport::MysqlAddress();
    REQUIRE_SERVICE(a, "MariaDB test server");
    // Exec opens its helper on this same datasource name, so this has to come before the first
    // statement.
    ASSERT_TRUE(prjdb::ConfigDatasourceAll("main", dbtest::ConnString(*a, a->database), "mysql", "", "", ""));
    table_ = dbtest::UniqueName("vrs_bias");
    Exec("CREATE TABLE " + table_ +
         " (fid VARCHAR(32), ftype VARCHAR(16), fitrf VARCHAR(16), fbias_x DOUBLE, fbias_y DOUBLE, fbias_z DOUBLE,"
         " flng VARCHAR(32), flat VARCHAR(32))");
    // Longitude comes before latitude, both as text, which is what lets a row hold 'east'. q1, q2,
    // q4 and q5 step one degree in both directions from 103/24 and q3 sits 0.1 degree from q1, so
    // the order by distance is unambiguous.
    Exec("INSERT INTO " + table_ +
         " VALUES ('q1','qxwz','cgcs2000',0.1,0.2,0.3,'103.0','24.0'),"
         " ('q2','qxwz','cgcs2000',1,2,3,'104.0','25.0'),"
         " ('q3','qxwz','cgcs2000',NULL,2,3,'103.1','24.1'),"
         " ('q4','qxwz','cgcs2000',1,1,1,'105.0','26.0'),"
         " ('q5','qxwz','cgcs2000',1,1,1,'106.0','27.0'),"
         " ('qz','qxwz','cgcs2000',1,1,1,'103.0','0'),"        // latitude 0
         " ('qn','qxwz','cgcs2000',1,1,1,'east','24.0'),"     // no longitude
         " ('qi','qxwz','itrf2014',1,1,1,'103.0','24.0'),"    // another frame
         " ('h1','hc','cgcs2000',-0.5,0.5,-0.5,'103.0','24.0'),"
         " ('y1','yd','cgcs2000',0.01,0.02,0.03,'110.0','30.0')");
    // Exec only records a failure and carries on; this check is what stops the set-up, and with it
    // the test body.
    ASSERT_FALSE(HasFailure()) << "the test table was not made";
    qrvcomm::RegisterVrs3Plugins();
    reg_ = vrssitetest::MakeSite("bias_site", "{}");
    ASSERT_TRUE(reg_);
    // S1 stands at latitude 24, longitude 103, the same place as q1 and h1. Handles taken near
    // there show S1 in their status.
    reg_->ReloadFromDBTable(vrssitetest::Rows({vrssitetest::Row("S1", vrssitetest::Ecef(24, 103))}));
  }
  void TearDown() override {
    for (const char* id : {"bias_1", "bias_site", "bias_empty"}) Release(id);
    // The name is still empty when set-up ended before choosing one, for example without a server;
    // then no statement is sent.
    if (!table_.empty()) Exec("DROP TABLE IF EXISTS " + table_);
  }
  // Runs one statement on a helper of its own and closes it. An error is reported with the SQL
  // text but doesn't end the calling test.
  void Exec(const std::string& sql) {
    auto d = prjdb::NewDAOHelper("main");
    auto [n, s, err] = d->ExecSQL(sql);
    EXPECT_FALSE(err) << sql << ": " << err.Msg();
    d->Close();
  }
  // Applies conf, a JSON object as text, under the fixed id bias_1 and looks the plug-in up again
  // by that id. The result is null when nothing is found or the object is of another type. The
  // returned shared pointer keeps the object alive after the local handle is gone.
  std::shared_ptr<QrvVrs1005BiasPlg> Make(const std::string& conf) {
    EXPECT_EQ(Apply(R"({"id":"bias_1","type":"qrv.vrs.1005.bias","conf":)" + conf + "}"), "");
    const utils::Any found = plgbase::FindPluginByID("bias_1");  // the pointer below lives in it
    const auto* obj = found.ObjPtr();
    return obj ? std::dynamic_pointer_cast<QrvVrs1005BiasPlg>(*obj) : nullptr;
  }
  std::string table_;
  std::shared_ptr<qrvcomm::PlgQrvVrsSite> reg_;
};

TEST_F(BiasTable, LoadsItsRowsAndReloadsBehindTheCredential) {
  auto b = Make(R"({"tablename":")" + table_ + R"(","sitePlg":"bias_site"})");
  ASSERT_TRUE(b);
  // q1 to q5 count; qz, qn and qi are left out for their latitude, longitude and frame.
  EXPECT_EQ(b->Count("qxwz"), 5);
  EXPECT_EQ(b->Count("hc"), 1);
  EXPECT_EQ(b->Count("yd"), 1);
  // FindNearest takes latitude first, unlike the table's columns.
  auto q3 = b->FindNearest("qxwz", 24.1, 103.1);
  ASSERT_TRUE(q3);
  EXPECT_EQ(q3->id, "q3");
  EXPECT_EQ(q3->cgcs2000_x, 0);  // NULL reads 0
  EXPECT_EQ(q3->cgcs2000_y, 2);
  // reload changes state: refused without the credential
  auto refused = Get("/plug/bias_1/status?type=97");
  EXPECT_TRUE(refused.status == 401 || refused.status == 403) << refused.status;
  // One delete, one update and one insert show that a reload merges into the loaded entries: q5
  // stays, q1 takes its new value and y2 is added, hence 5, 1 and 2.
  Exec("DELETE FROM " + table_ + " WHERE fid='q5'");
  Exec("UPDATE " + table_ + " SET fbias_x=9 WHERE fid='q1'");
  Exec("INSERT INTO " + table_ + " VALUES ('y2','yd','cgcs2000',0,0,0,'111.0','31.0')");
  auto r = Get("/plug/bias_1/status?type=97", true);
  EXPECT_EQ(r.body, R"({"code":0,"qxwz":5,"hc":1,"yd":2})");  // a deleted row stays loaded
  // The short tag qx reaches the qxwz entries too. The entry is looked up again so that the
  // reloaded value is read.
  auto q1 = b->FindNearest("qx", 24, 103);
  ASSERT_TRUE(q1);
  EXPECT_EQ(q1->cgcs2000_x, 9);
  auto st = Get("/plug/bias_1/status?type=99").body;
  EXPECT_NE(st.find(table_), std::string::npos);
  EXPECT_NE(Get("/plug/bias_1/status?type=98&n=100&searchval=").body.find("[yd]sql:"), std::string::npos);
}

TEST_F(BiasTable, NearestEntryPerProvider) {
  // No sitePlg is given: finding the nearest entry needs no site registry.
  auto b = Make(R"({"tablename":")" + table_ + R"("})");
  ASSERT_TRUE(b);
  struct Case {
    const char* type;
    double lat, lng;
    const char* want;  // "" for none
  } cases[] = {
      {"qxwz", 24.9, 103.9, "q2"}, {"qx", 24.9, 103.9, "q2"}, {"qxwz", 0, 0, "q1"},  // no distance limit
      {"hc", 40, 120, "h1"},       {"yd", 24, 103, "y1"},     {"QXWZ", 24, 103, ""},
      {"", 24, 103, ""},           {"zz", 24, 103, ""},
  };
  // 24.9/103.9 is 0.1 degree from q2 and 0.9 from q1, so q2 wins. Position 0/0 still gets q1,
  // however far away. Tags are case-sensitive, and an empty or unknown one finds nothing.
  for (const auto& c : cases) {
    auto e = b->FindNearest(c.type, c.lat, c.lng);
    EXPECT_EQ(e ? e->id : std::string(), c.want) << c.type << " " << c.lat << "," << c.lng;
  }
}

TEST_F(BiasTable, CorrectionsOnBothPaths) {
  // Here sitePlg is an object with an id; other tests pass the bare string, and both forms reach
  // the registry.
  auto b = Make(R"({"tablename":")" + table_ + R"(","sitePlg":{"id":"bias_site"}})");
  ASSERT_TRUE(b);
  const double X = -1000000, Y = 5600000, Z = 2600000;
  // the site's offsets (ITRF2014 minus frame): CGCS2000 (0.5,-0.4,0.3), WGS84 (0.2,0.2,-0.2)
  Any q1 = b->GetOffsetItem("qxwz", 24.0, 103.0);  // bias (0.1,0.2,0.3)
  Any none = b->GetOffsetItem("zz", 24.0, 103.0);
  // The status names the site first, then the bias entry, with nil for a missing half.
  EXPECT_EQ(b->GetOffsetItemStatus(q1), "S1,q1");
  EXPECT_EQ(b->GetOffsetItemStatus(none), "S1,nil");
  // A value that is no handle gives a single nil, not a pair.
  EXPECT_EQ(b->GetOffsetItemStatus(Any("x")), "nil");
  // Action 1 adds the bias and 0 subtracts it; frames are 1 for CGCS2000, 2 for WGS84 and 4 for
  // ITRF2014. Adding from 4 to 1 takes off the site offset first: x moves by -0.5 + 0.1 = -0.4.
  // Subtracting from 1 to 4 is the reverse, +0.4. From WGS84 the subtraction works only without an
  // entry, through the site offsets alone: 0.2 - 0.5 = -0.3 in x.
  struct Case {
    const char* name;
    Any h;
    int action, src, dst;
    bool ok;
    double dx, dy, dz;
  } cases[] = {
      {"add 1->1", q1, 1, 1, 1, true, 0.1, 0.2, 0.3},
      {"add 4->1", q1, 1, 4, 1, true, -0.5 + 0.1, 0.4 + 0.2, -0.3 + 0.3},
      {"add to wgs84", q1, 1, 1, 2, false, 0, 0, 0},
      {"add without entry", none, 1, 1, 1, false, 0, 0, 0},
      {"sub 1->1", q1, 0, 1, 1, true, -0.1, -0.2, -0.3},
      {"sub 1->4", q1, 0, 1, 4, true, -0.1 + 0.5, -0.2 - 0.4, -0.3 + 0.3},
      {"sub from wgs84 with entry", q1, 0, 2, 1, false, 0, 0, 0},
      {"sub from wgs84 no entry", none, 0, 2, 1, true, 0.2 - 0.5, 0.2 + 0.4, -0.2 - 0.3},
      {"sub to 0", q1, 0, 1, 0, false, 0, 0, 0},
      {"sub to 5", none, 0, 1, 5, false, 0, 0, 0},
      {"no handle", Any(3), 1, 1, 1, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto [ok, x, y, z] = b->OffsetItrf(c.h, c.action, X, Y, Z, uint8_t(c.src), uint8_t(c.dst));
    EXPECT_EQ(ok, c.ok) << c.name;
    if (!c.ok) {
      // A refused correction returns exact zeros, not the input position, so a caller must look at
      // the flag before using the coordinates.
      EXPECT_EQ(std::make_tuple(x, y, z), std::make_tuple(0.0, 0.0, 0.0)) << c.name;
      continue;
    }
    EXPECT_NEAR(x - X, c.dx, 1e-6) << c.name;
    EXPECT_NEAR(y - Y, c.dy, 1e-6) << c.name;
    EXPECT_NEAR(z - Z, c.dz, 1e-6) << c.name;
  }

  // a registry without sites: the slot is set yet holds no record
  auto empty = vrssitetest::MakeSite("bias_empty", "{}");
  ASSERT_TRUE(empty);
  auto b2 = Make(R"({"tablename":")" + table_ + R"(","sitePlg":"bias_empty"})");
  Any h2 = b2->GetOffsetItem("qxwz", 24.0, 103.0);
  EXPECT_EQ(b2->GetOffsetItemStatus(h2), "nil,q1");
  // CGCS2000 to CGCS2000 needs only the bias, so the missing record doesn't matter; from ITRF2014
  // the site offset is needed and the call is refused.
  EXPECT_TRUE(std::get<0>(b2->OffsetItrf(h2, 1, X, Y, Z, 1, 1)));
  EXPECT_FALSE(std::get<0>(b2->OffsetItrf(h2, 1, X, Y, Z, 4, 1)));
  // no registry at all: every answer is false
  auto b3 = Make(R"({"tablename":")" + table_ + R"(","sitePlg":"bias_nowhere"})");
  Any h3 = b3->GetOffsetItem("qxwz", 24.0, 103.0);
  // The status reads the same as with an empty registry; only the result of OffsetItrf tells the
  // two apart.
  EXPECT_EQ(b3->GetOffsetItemStatus(h3), "nil,q1");
  EXPECT_FALSE(std::get<0>(b3->OffsetItrf(h3, 1, X, Y, Z, 1, 1)));
  EXPECT_FALSE(std::get<0>(b3->OffsetItrf(h3, 0, X, Y, Z, 1, 1)));
}

TEST_F(BiasTable, DistancePage) {
  auto b = Make(R"({"tablename":")" + table_ + R"("})");
  ASSERT_TRUE(b);
  auto rows = Get("/plug/bias_1/status?type=2&srctype=qxwz&n=3&json=1&posi=103.0,24.0").json;
  // n=3 yields four rows. q5 is loaded as well but lies farthest out, so it is the one cut off.
  ASSERT_EQ(rows.Count(), 4);
  // Nearest first: q1 at the position itself, q3 at 0.1 degree, q2 at one and q4 at two. The posi
  // parameter is longitude, then latitude.
  const char* order[] = {"q1", "q3", "q2", "q4"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rows.ValueByIndex(i).AsInt64("sn", 0), i + 1);
    EXPECT_EQ(rows.ValueByIndex(i).AsString("id", ""), order[i]);
  }
  EXPECT_EQ(rows.ValueByIndex(0).AsString("posi", ""), "103.0000,24.0000");
  EXPECT_EQ(rows.ValueByIndex(0).AsString("dis", ""), "0.00(M)");
  // Without n the single yd entry is still listed.
  EXPECT_EQ(Get("/plug/bias_1/status?type=2&srctype=yd&json=1&posi=103,24").json.Count(), 1);
  EXPECT_EQ(Get("/plug/bias_1/status?type=2&srctype=qxwz&posi=").body, R"({"code":-1,"msg":"posi is empty"})");
}

TEST_F(BiasTable, BadTableNamesLoadNothing) {
  // The names add a condition, add a second statement, or have too many parts; the last is well
  // formed but has no table behind it.
  for (std::string name : {table_ + " where 1=1 or ftype", table_ + ";drop table " + table_, std::string("a.b.c"),
                           std::string("nosuchtable_vrs_bias")}) {
    auto b = Make(R"({"tablename":")" + name + R"("})");
    // The plug-in is made even so, just with no entries.
    ASSERT_TRUE(b) << name;
    EXPECT_EQ(b->Count("qxwz") + b->Count("hc") + b->Count("yd"), 0) << name;
    auto msgs = Get("/plug/bias_1/status?type=98&n=100&searchval=").body;
    // Either message will do: the name was refused (表名无效, invalid table name) or a statement was
    // logged.
    EXPECT_TRUE(msgs.find("表名无效") != std::string::npos || msgs.find("sql:") != std::string::npos) << msgs;
    // Released so that the next name starts with a new plug-in, without the entries or messages of
    // this one.
    Release("bias_1");
  }
  // the table is still there and whole
  auto b = Make(R"({"tablename":")" + table_ + R"("})");
  // Five entries again show that the appended drop statement was never carried out.
  EXPECT_EQ(b->Count("qxwz"), 5);
}

// What the proxy-bias source does for each 1005: find the plug-in named by
// its "biasPlg" by id, take a handle for the session position and tag, and
// add the bias (action 1, CGCS2000 to CGCS2000).
TEST_F(BiasTable, CallerThroughTheOffsetInterface) {
  using vrsoffsettest::CorrectAsCaller;
  const double X = -1281256.3447, Y = 5640649.7284, Z = 2682887.0121;
  // found is false both when the id is unknown and when, as with the registry below, the plug-in
  // offers no corrections.
  EXPECT_FALSE(CorrectAsCaller("bias_1", "qxwz", 24, 103, X, Y, Z, 1, 1, 1).found) << "not made yet";
  EXPECT_FALSE(CorrectAsCaller("bias_site", "qxwz", 24, 103, X, Y, Z, 1, 1, 1).found) << "a registry corrects nothing";
  ASSERT_TRUE(Make(R"({"tablename":")" + table_ + R"(","sitePlg":"bias_site"})"));
  struct Case {
    const char* type;
    double lat, lng;
    const char* status;
    bool ok;
    double dx, dy, dz;
  } cases[] = {
      {"qxwz", 24.01, 103.01, "S1,q1", true, 0.1, 0.2, 0.3},
      {"qx", 24.9, 103.9, "S1,q2", true, 1, 2, 3},
      {"hc", 24.0, 103.0, "S1,h1", true, -0.5, 0.5, -0.5},
      {"yd", 30.0, 110.0, "nil,y1", true, 0.01, 0.02, 0.03},  // no site within reach: CGCS2000 needs none
      {"zz", 24.0, 103.0, "S1,nil", false, 0, 0, 0},
      {"QXWZ", 24.0, 103.0, "S1,nil", false, 0, 0, 0},
  };
  // For zz and QXWZ the plug-in is found and hands out a handle with the site but no entry; the
  // correction itself is what fails. That differs from found being false.
  for (const auto& c : cases) {
    auto a = CorrectAsCaller("bias_1", c.type, c.lat, c.lng, X, Y, Z, 1, 1, 1);
    ASSERT_TRUE(a.found);
    EXPECT_EQ(a.status, c.status) << c.type;
    vrsoffsettest::ExpectShift(c.type, a.ok, a.x, a.y, a.z, X, Y, Z, c.ok, c.dx, c.dy, c.dz);
  }
  // released: the caller finds nothing and sends no 1005
  Release("bias_1");
  EXPECT_FALSE(CorrectAsCaller("bias_1", "qxwz", 24, 103, X, Y, Z, 1, 1, 1).found);
}

}  // namespace
