// The collected 1005 positions on the MariaDB test server (a table of its
// own behind the datasource "main"): which rows load and how their texts
// read, the nearest point per provider, the frame corrections with a real
// site registry, a table that is read at configuration only, and the pages.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "MyProj/PrjDBUtils/DAOHelper.h"
#include "MyProj/PrjDBUtils/PrjDBConf.h"
#include "db-utils/tests/db_service_support.h"
#include "ornis/qrv/vrs3/QrvVrs1005Offset.h"
#include "ornis/qrv/vrs3/Vrs3Plugins.h"
#include "plg/plgbase/PlgLoader.h"
#include "test_services.h"
#include "utils/Format.h"
#include "vrs_offset_caller.h"
#include "vrs_site_test_support.h"

namespace {

using qrvcomm::QrvVrs1005OffsetPlg;
using qrvcomm::Xyz3;
using utils::Any;
using vrssitetest::Apply;
using vrssitetest::Get;
using vrssitetest::Release;

std::string Text(const Xyz3& p, const char* sep = ",") {
  return utils::Sprintf("%.4f%s%.4f%s%.4f", p[0], sep, p[1], sep, p[2]);
}
Xyz3 Plus(const Xyz3& p, double dx, double dy, double dz) { return {p[0] + dx, p[1] + dy, p[2] + dz}; }

// one collected point: ITRF2014 at (lat, lng), and the other frames off it by
// ITRF2008 (0.05,0.06,0.07), WGS84 (0.3,0.2,-0.1), CGCS2000 (0.7,-0.6,0.5)
std::string Point(const std::string& id, const std::string& type, double lat, double lng, const char* sep = ",") {
  const Xyz3 p = vrssitetest::Ecef(lat, lng);
  return "('" + id + "','" + type + "','" + Text(p, sep) + "','" + Text(Plus(p, 0.05, 0.06, 0.07), sep) + "','" +
         Text(Plus(p, 0.3, 0.2, -0.1), sep) + "','" + Text(Plus(p, 0.7, -0.6, 0.5), sep) + "')";
}

class OffsetTable : public ::testing::Test {
 protected:
  void SetUp() override {
    auto a = testsupport::MysqlAddress();
    REQUIRE_SERVICE(a, "MariaDB test server");
    ASSERT_TRUE(prjdb::ConfigDatasourceAll("main", dbtest::ConnString(*a, a->database), "mysql", "", "", ""));
    table_ = NewTable();
    Exec("INSERT INTO " + table_ + " VALUES " + Point("q1", "qxwz", 24.0, 103.0) + "," +
         Point("q2", "qxwz", 24.5, 103.5, " ") + "," +  // blank-separated texts
         Point("h1", "hc", 24.2, 103.2) + "," + Point("y1", "yd", 24.0, 103.0) + "," +
         " ('qs','qxwz','1,2','x,y,z','1.5,abc,2.5','9 8')," +  // short and unreadable texts
         " ('qn','qxwz',NULL,'1,2,3','1,2,3','1,2,3')");        // no ITRF2014 position: not read
    ASSERT_FALSE(HasFailure()) << "the test table was not made";
    qrvcomm::RegisterVrs3Plugins();
    // S1 offsets (ITRF2014 minus frame): CGCS2000 (0.5,-0.4,0.3), WGS84 (0.2,0.2,-0.2), ITRF2008 (0.1,0.1,0.1)
    reg_ = vrssitetest::MakeSite("off_site", "{}");
    ASSERT_TRUE(reg_);
    reg_->ReloadFromDBTable(vrssitetest::Rows({vrssitetest::Row("S1", vrssitetest::Ecef(24, 103))}));
  }
  void TearDown() override {
    for (const char* id : {"off_1", "off_2", "off_site", "off_nosites"}) Release(id);
    for (const auto& t : tables_) Exec("DROP TABLE IF EXISTS " + t);
  }
  std::string NewTable() {
    std::string t = dbtest::UniqueName("vrs1005collect");
    tables_.push_back(t);
    Exec("CREATE TABLE " + t +
         " (id VARCHAR(64), srctype VARCHAR(16), itrf2014_xyz VARCHAR(128), itrf2008_xyz VARCHAR(128),"
         " wgs84_xyz VARCHAR(128), cgcs2000_xyz VARCHAR(128))");
    return t;
  }
  void Exec(const std::string& sql) {
    auto d = prjdb::NewDAOHelper("main");
    auto [n, s, err] = d->ExecSQL(sql);
    EXPECT_FALSE(err) << sql << ": " << err.Msg();
    d->Close();
  }
  // made without configuration, pointed at the table, then configured
  std::shared_ptr<QrvVrs1005OffsetPlg> Make(const std::string& id, const std::string& table, const std::string& conf) {
    EXPECT_EQ(Apply(R"({"id":")" + id + R"(","type":"qrv.vrs.1005.offset"})"), "");
    const utils::Any found = plgbase::FindPluginByID(id);  // the pointer below lives in it
    const auto* obj = found.ObjPtr();
    auto p = obj ? std::dynamic_pointer_cast<QrvVrs1005OffsetPlg>(*obj) : nullptr;
    if (!p) return nullptr;
    EXPECT_EQ(p->Count("qxwz") + p->Count("hc"), 0) << "read before it was configured";
    EXPECT_TRUE(p->SetTableName(table));
    EXPECT_EQ(Apply(R"({"id":")" + id + R"(","type":"qrv.vrs.1005.offset","conf":)" + conf + "}"), "");
    return p;
  }
  std::string table_;
  std::vector<std::string> tables_;
  std::shared_ptr<qrvcomm::PlgQrvVrsSite> reg_;
};

TEST_F(OffsetTable, RowsAndTheirTexts) {
  auto p = Make("off_1", table_, R"({"sitePlg":"off_site"})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Count("qxwz"), 3);  // q1, q2, qs; no NULL position, no "yd" row
  EXPECT_EQ(p->Count("hc"), 1);
  const Xyz3 q1 = vrssitetest::Ecef(24.0, 103.0);
  auto e = p->FindNearest("qxwz", 24.0, 103.0);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, "q1");
  EXPECT_NEAR(e->b, 24.0, 1e-7);
  EXPECT_NEAR(e->l, 103.0, 1e-7);
  EXPECT_NEAR(e->h, 50, 1e-3);
  EXPECT_NEAR(e->itrf2014_x, q1[0], 1e-4);
  EXPECT_NEAR(e->cgcs2000_y - e->itrf2014_y, -0.6, 1e-6);
  EXPECT_NEAR(e->wgs84_z - e->itrf2014_z, -0.1, 1e-6);
  EXPECT_NEAR(e->OffsetItrf2008()[0], 0.05, 1e-6);
  auto e2 = p->FindNearest("qxwz", 24.5, 103.5);  // blank-separated texts read as well
  ASSERT_TRUE(e2);
  EXPECT_EQ(e2->id, "q2");
  EXPECT_NEAR(e2->itrf2008_z - e2->itrf2014_z, 0.07, 1e-6);
  // short and unreadable texts are zeros: the point sits at 0,0
  auto s = p->FindNearest("qxwz", 0.1, 0.1);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->id, "qs");
  EXPECT_EQ(std::make_tuple(s->b, s->l, s->itrf2014_x, s->itrf2008_x, s->cgcs2000_x), std::make_tuple(0., 0., 0., 0., 0.));
  EXPECT_EQ(std::make_tuple(s->wgs84_x, s->wgs84_y, s->wgs84_z), std::make_tuple(1.5, 0., 2.5));
}

TEST_F(OffsetTable, NearestPointPerProvider) {
  auto p = Make("off_1", table_, R"({"sitePlg":"off_site"})");
  ASSERT_TRUE(p);
  struct Case {
    const char* type;
    double lat, lng;
    const char* want;
  } cases[] = {
      {"qxwz", 24.01, 103.01, "q1"}, {"qxwz", 24.4, 103.4, "q2"}, {"yd", 24.01, 103.01, "q1"},  // no "yd" points
      {"yd", 24.4, 103.4, "q2"},     {"qx", 24.4, 103.4, "q2"},   {"", 24.4, 103.4, "q2"},
      {"HC", 24.2, 103.2, "q1"},     {"hc", 24.01, 103.01, "h1"}, {"hc", -40, -60, "h1"},  // no distance limit
  };
  for (const auto& c : cases) {
    auto e = p->FindNearest(c.type, c.lat, c.lng);
    EXPECT_EQ(e ? e->id : std::string(), c.want) << c.type << " " << c.lat << "," << c.lng;
  }
  auto empty = Make("off_2", NewTable(), R"({"sitePlg":"off_site"})");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->FindNearest("qxwz", 24, 103));
  EXPECT_FALSE(empty->FindNearest("hc", 24, 103));
}

TEST_F(OffsetTable, FrameCorrections) {
  auto p = Make("off_1", table_, R"({"sitePlg":{"id":"off_site"}})");
  ASSERT_TRUE(p);
  const double X = -1000000, Y = 5600000, Z = 2600000;
  Any q1 = p->GetOffsetItem("qxwz", 24.0, 103.0);
  Any y1 = p->GetOffsetItem("yd", 24.0, 103.0);
  EXPECT_EQ(p->GetOffsetItemStatus(q1), "S1,q1");
  EXPECT_EQ(p->GetOffsetItemStatus(y1), "S1,q1");
  EXPECT_EQ(p->GetOffsetItemStatus(Any(std::string("S1,q1"))), "nil");
  struct Case {
    const char* name;
    int action, src, dst;
    bool ok;
    double dx, dy, dz;
  } cases[] = {
      {"4->4", 1, 4, 4, true, 0, 0, 0},
      {"1->1", 1, 1, 1, true, -0.7 - 0.5, 0.6 + 0.4, -0.5 - 0.3},
      {"1->1 any action", 0, 1, 1, true, -0.7 - 0.5, 0.6 + 0.4, -0.5 - 0.3},
      {"2->2", 7, 2, 2, true, -0.3 - 0.2, -0.2 - 0.2, 0.1 + 0.2},
      {"3->4", 0, 3, 4, true, -0.05, -0.06, -0.07},
      {"4->1", 0, 4, 1, true, -0.5, 0.4, -0.3},
      {"0->3", 0, 0, 3, true, -0.1, -0.1, -0.1},
      {"9->2", 0, 9, 2, true, -0.2, -0.2, 0.2},  // an unknown source is taken as ITRF2014
      {"1->0", 1, 1, 0, false, 0, 0, 0},
      {"4->5", 1, 4, 5, false, 0, 0, 0},
      {"1->5", 0, 1, 5, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto [ok, x, y, z] = p->OffsetItrf(q1, c.action, X, Y, Z, uint8_t(c.src), uint8_t(c.dst));
    vrsoffsettest::ExpectShift(c.name, ok, x, y, z, X, Y, Z, c.ok, c.dx, c.dy, c.dz);
  }

  // a handle missing either record answers false, even where nothing would change
  auto noSites = vrssitetest::MakeSite("off_nosites", "{}");
  ASSERT_TRUE(noSites);
  struct Missing {
    const char* name;
    std::string table, conf;
  } missing[] = {
      {"no point", NewTable(), R"({"sitePlg":"off_site"})"},
      {"registry without sites", table_, R"({"sitePlg":"off_nosites"})"},
      {"no registry", table_, R"({"sitePlg":"off_nowhere"})"},
      {"no sitePlg", table_, "{}"},
  };
  for (const auto& m : missing) {
    auto p2 = Make("off_2", m.table, m.conf);
    ASSERT_TRUE(p2) << m.name;
    Any h = p2->GetOffsetItem("qxwz", 24.0, 103.0);
    EXPECT_EQ(p2->GetOffsetItemStatus(h), "nil,nil") << m.name;
    EXPECT_EQ(p2->OffsetItrf(h, 1, X, Y, Z, 4, 4), std::make_tuple(false, 0.0, 0.0, 0.0)) << m.name;
    EXPECT_FALSE(std::get<0>(p2->OffsetItrf(h, 1, X, Y, Z, 1, 1))) << m.name;
    Release("off_2");
  }
  // a handle of this plug-in means nothing to another one's table
  EXPECT_FALSE(std::get<0>(p->OffsetItrf(Any(3), 1, X, Y, Z, 4, 4)));
}

TEST_F(OffsetTable, TableChangesWaitForTheNextConfiguration) {
  auto p = Make("off_1", table_, R"({"sitePlg":"off_site"})");
  ASSERT_TRUE(p);
  auto first = p->FindNearest("qxwz", 24, 103);
  ASSERT_TRUE(first);
  const double x14 = first->itrf2014_x;
  Exec("UPDATE " + table_ + " SET cgcs2000_xyz='1,2,3' WHERE id='q1'");
  Exec("DELETE FROM " + table_ + " WHERE id='q2'");
  Exec("INSERT INTO " + table_ + " VALUES " + Point("h2", "hc", 30.0, 110.0));
  // neither the pages nor a request for a reload read the table
  for (const char* type : {"97", "99", "2", "1"}) (void)Get(std::string("/plug/off_1/status?type=") + type, true);
  EXPECT_EQ(p->Count("qxwz"), 3);
  EXPECT_EQ(p->Count("hc"), 1);
  auto unchanged = p->FindNearest("qxwz", 24, 103);
  ASSERT_TRUE(unchanged);
  EXPECT_NE(unchanged->cgcs2000_x, 1);
  // configured again: the change is read; a deleted row stays loaded
  EXPECT_EQ(Apply(R"({"id":"off_1","type":"qrv.vrs.1005.offset","conf":{"sitePlg":"off_site"}})"), "");
  EXPECT_EQ(p->TableName(), table_);
  EXPECT_EQ(p->Count("hc"), 2);
  EXPECT_EQ(p->Count("qxwz"), 3);
  auto q1 = p->FindNearest("qxwz", 24, 103);
  ASSERT_TRUE(q1);
  EXPECT_EQ(std::make_tuple(q1->cgcs2000_x, q1->cgcs2000_y, q1->cgcs2000_z), std::make_tuple(1., 2., 3.));
  EXPECT_EQ(q1->itrf2014_x, x14);
  auto h2 = p->FindNearest("hc", 30, 110);
  EXPECT_EQ(h2 ? h2->id : std::string(), "h2");

  // a table that has gone keeps what was read; names that are no identifier are refused
  Exec("DROP TABLE " + table_);
  EXPECT_EQ(Apply(R"({"id":"off_1","type":"qrv.vrs.1005.offset","conf":{}})"), "");
  EXPECT_EQ(p->Count("qxwz"), 3);
  EXPECT_EQ(p->Count("hc"), 2);
  for (const char* bad : {"t where 1=1 or srctype", "t;drop table t", "a.b.c", "", "t`"})
    EXPECT_FALSE(p->SetTableName(bad)) << bad;
  EXPECT_EQ(p->TableName(), table_);
}

TEST_F(OffsetTable, StatusPages) {
  auto p = Make("off_1", table_, R"({"sitePlg":"off_site"})");
  ASSERT_TRUE(p);
  EXPECT_EQ(Get("/plug/off_1/status?type=1&json=1").body, "[]");
  auto t1 = Get("/plug/off_1/status?type=1");
  EXPECT_EQ(t1.status, 200);
  EXPECT_NE(t1.body.find("var rowsText = \"[]\";"), std::string::npos) << t1.body;  // an empty table
  auto st = Get("/plug/off_1/status?type=99");
  EXPECT_EQ(st.status, 200);
  EXPECT_NE(st.body.find("now"), std::string::npos) << st.body;
  EXPECT_EQ(st.body.find("tablename"), std::string::npos) << st.body;
  EXPECT_EQ(Get("/plug/off_1/status?type=98&n=100&searchval=").status, 200);
  const std::string index =
      "<div><a href=\"status?type=99\">status</a></div>\n"
      "<div><a href=\"status?type=98&n=100&searchval=\">msglist</a></div>\n";
  for (const char* type : {"", "0", "2", "97", "100", "x"}) {
    auto r = Get(std::string("/plug/off_1/status?type=") + type);
    EXPECT_EQ(r.status, 200) << type;
    EXPECT_EQ(r.body, index) << type;
  }
}

// The grid sessions and the proxy-bias source reach the plug-in by id and
// through the offset interface only.
TEST_F(OffsetTable, CallerThroughTheOffsetInterface) {
  using vrsoffsettest::CorrectAsCaller;
  auto p = Make("off_1", table_, R"({"sitePlg":"off_site"})");
  ASSERT_TRUE(p);
  const double X = -1281256.3447, Y = 5640649.7284, Z = 2682887.0121;
  struct Case {
    const char* type;
    int action, src, dst;
    const char* status;
    bool ok;
    double dx, dy, dz;
  } cases[] = {
      {"qxwz", 1, 1, 1, "S1,q1", true, -1.2, 1.0, -0.8},  // the proxy-bias source's call
      {"hc", 0, 2, 1, "S1,h1", true, -0.3 - 0.5, -0.2 + 0.4, 0.1 - 0.3},  // a grid session's, WGS84 grid
      {"yd", 0, 4, 1, "S1,q1", true, -0.5, 0.4, -0.3},
      {"qxwz", 1, 1, 5, "S1,q1", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto a = CorrectAsCaller("off_1", c.type, 24.01, 103.01, X, Y, Z, c.action, uint8_t(c.src), uint8_t(c.dst));
    ASSERT_TRUE(a.found);
    EXPECT_EQ(a.status, c.status) << c.type;
    vrsoffsettest::ExpectShift(c.type, a.ok, a.x, a.y, a.z, X, Y, Z, c.ok, c.dx, c.dy, c.dz);
  }
}

}  // namespace
