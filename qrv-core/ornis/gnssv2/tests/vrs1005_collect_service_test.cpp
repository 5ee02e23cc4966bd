// The 1005 collectors writing into tables of their own on the MariaDB test
// server, fed by a loopback caster that answers each GGA with 1005 messages.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include "MyProj/PrjDBUtils/DAOHelper.h"
#include "MyProj/PrjDBUtils/PrjDBConf.h"
#include "db-utils/tests/db_service_support.h"
#include "gis/Nmea.h"
#include "ornis/gnssv2/SvPipePlugins.h"
#include "ornis/gnssv2/Vrs1005Collect.h"
#include "plg/plgbase/PlgLoader.h"
#include "utils/Format.h"
#include "vrs_caster_peer.h"

namespace {

using vrspeer::Gga;
using vrspeer::Json;
using vrspeer::WaitFor;
using wrapper::SuperValue;

// Runs the two 1005 collectors end to end against a real database and a caster on loopback. A
// collector sends a GGA to each frame's mount point, the caster answers with a station position
// shifted by that mount's offset, and the tests read the stored rows back over SQL. Collecting
// goes on in the background, so the tests wait for rows or for the run counter before they check
// results or load the next configuration. Tables get unique names, are remembered in the fixture
// and dropped after the test, and each statement opens and closes its own database helper.
class DbFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto a = testsupport::MysqlAddress();
    // The address is dereferenced below, so the macro has to leave SetUp when there is none.
    // TearDown then finds no tables and does not touch the server.
    REQUIRE_SERVICE(a, "MariaDB");
    ds_ = "vrs1005test";
    prjdb::ConfigDatasourceAll(ds_, dbtest::ConnString(*a, a->database), "mysql", "", "", "");
  }
  void TearDown() override {
    for (const auto& t : tables_) Exec("DROP TABLE IF EXISTS " + t);
  }
  std::string NewTable(const std::string& columns) {
    std::string t = dbtest::UniqueName("vrs1005collect");
    // Remembered before the CREATE, so a table is dropped even if an error was reported; IF EXISTS
    // covers one that was never made.
    tables_.push_back(t);
    Exec("CREATE TABLE " + t + " (" + columns + ")");
    return t;
  }
  void Exec(const std::string& sql) {
    auto d = prjdb::NewDAOHelper(ds_);
    auto [n, s, err] = d->ExecSQL(sql);
    // A failure is recorded but does not stop the test, which is why the tests check HasFailure
    // after NewTable.
    EXPECT_FALSE(err) << sql << ": " << err.Msg();
    d->Close();
  }
  std::string Text(const std::string& sql) {
    auto d = prjdb::NewDAOHelper(ds_);
    auto [v, err] = d->GetFirstValAsString(sql, "<none>");
    d->Close();
    return err ? "<err:" + err.Msg() + ">" : v;
  }
  // Neither -1 (no value) nor -2 (error) can equal a row count, so a wait on this keeps polling
  // through a failing query.
  int64_t Count(const std::string& sql) {
    auto d = prjdb::NewDAOHelper(ds_);
    auto [n, err] = d->GetFirstValAsInt64(sql, -1);
    d->Close();
    return err ? -2 : n;
  }
  std::string ds_;
  std::vector<std::string> tables_;
};

// The primary key matches the configured "keyfields", so a later run meets the same row instead of
// adding one. srctype holds the plug-in's id.
const char* kListColumns =
    "id VARCHAR(64) NOT NULL, srctype VARCHAR(64) NOT NULL, caption VARCHAR(128), uptime VARCHAR(32),"
    " cgcs2000_xyz VARCHAR(64), wgs84_xyz VARCHAR(64), itrf2008_xyz VARCHAR(64), cgcs2000_blh VARCHAR(64),"
    " wgs84_blh VARCHAR(64), itrf2008_blh VARCHAR(64), cgcs2000_itrf2008 VARCHAR(64), wgs84_itrf2008 VARCHAR(64),"
    " msg VARCHAR(512), PRIMARY KEY (id, srctype)";

// One row per listed position with the three frames' positions as the
// caster announced them; a later run updates the same rows, a failed pass
// stores nothing, and a list without accounts still stores zero rows.
TEST_F(DbFixture, ListCollectorStoresOneRowPerPosition) {
  gnssv2::RegisterSvPipePlugins();
  vrspeer::GgaCaster caster;
  const std::string t = NewTable(kListColumns);
  ASSERT_FALSE(HasFailure()) << "the test table was not made";
  const std::string a = Gga(30.5, 114.3), b = Gga(31.25, 113.75);
  const std::string cs = "ntripclt://u1:p1@" + caster.Addr();
  // Only the WGS84 password varies between runs. The apostrophes in p'2 and it's must arrive in
  // the table unchanged; the SQL written here has to double them.
  auto conf = [&](const std::string& wgsPass) {
    return R"({"list":[{"id":"p1","caption":"one","nmea":")" + a + R"("},{"id":"p'2","caption":"it's","nmea":")" + b +
           R"("}],"cgcs2000connstring":")" + cs + R"(/CG/$NMEA$","wgs84connstring":"ntripclt://u1:)" + wgsPass + "@" +
           caster.Addr() + R"(/WG/$NMEA$","itrf2008connstring":")" + cs +
           R"(/IT/$NMEA$","update":{"datasource":")" + ds_ + R"(","table":")" + t + R"(","keyfields":"id;srctype"}})";
  };
  // through the plug-in framework, by type id; the first (empty) run lets
  // the test shorten the pause between items before real work
  auto r = plgbase::ReloadPlgFromJSON(Json(R"({"id":"vrs1005svc","type":"vrs.1005.collect","conf":{}})"));
  ASSERT_FALSE(r.err) << r.err.Msg();
  // The later reloads use the same id, and the counter climbs to 5 through this one pointer: the
  // plug-in is reconfigured in place, not replaced.
  auto* p = plgbase::FindPluginByID("vrs1005svc").Probe<gnssv2::Vrs1005CollectPlg>();
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(WaitFor([&] { return p->RunsDone() == 1; }));
  p->ItemPause = utils::kMillisecond * 20;
  r = plgbase::ReloadPlgFromJSON(Json(R"({"id":"vrs1005svc","type":"vrs.1005.collect","conf":)" + conf("p1") + "}"));
  ASSERT_FALSE(r.err) << r.err.Msg();
  ASSERT_TRUE(WaitFor([&] { return Count("SELECT COUNT(*) FROM " + t) == 2; }, 30000));
  for (auto [id, gga] : {std::pair{"p1", a}, std::pair{"p'2", b}}) {
    SCOPED_TRACE(id);
    std::string where = " FROM " + t + " WHERE id='" + (std::string(id) == "p1" ? "p1" : "p''2") +
                        "' AND srctype='vrs1005svc'";
    gis::Xyz c = caster.Expected("CG", gga), w = caster.Expected("WG", gga), i = caster.Expected("IT", gga);
    EXPECT_EQ(Text("SELECT cgcs2000_xyz" + where), utils::Sprintf("%.4f %.4f %.4f", c.X, c.Y, c.Z));
    EXPECT_EQ(Text("SELECT wgs84_xyz" + where), utils::Sprintf("%.4f %.4f %.4f", w.X, w.Y, w.Z));
    EXPECT_EQ(Text("SELECT itrf2008_xyz" + where), utils::Sprintf("%.4f %.4f %.4f", i.X, i.Y, i.Z));
    // WG minus IT, from the mounts' offsets: 0.5 + 0.375 = 0.875, -0.25 - 0.625 = -0.875, 0.125 +
    // 0.5 = 0.625. The position itself cancels out, so both items give the same text.
    EXPECT_EQ(Text("SELECT wgs84_itrf2008" + where), "0.8750 -0.8750 0.6250");
    gis::NMEA n;
    n.ParseText(gga);
    std::string blh = Text("SELECT cgcs2000_blh" + where);
    double lng = 0, lat = 0, h = 0;
    // The text holds longitude, latitude, height in that order. CG has no offset, so it must give
    // back the sentence's own position.
    ASSERT_EQ(std::sscanf(blh.c_str(), "%lf %lf %lf", &lng, &lat, &h), 3) << blh;
    EXPECT_NEAR(lng, n.GetLng(), 1e-8);
    EXPECT_NEAR(lat, n.GetLat(), 1e-8);
    EXPECT_EQ(Text("SELECT msg" + where), "");
    // 19 characters is the length of a text such as 2026-11-18 12:00:00.
    EXPECT_EQ(Text("SELECT uptime" + where).size(), 19u);
  }
  EXPECT_EQ(Text("SELECT caption FROM " + t + " WHERE id='p''2'"), "it's");
  // The rows can be there before the run is counted; waiting for its end makes the refused run
  // surely the third.
  ASSERT_TRUE(WaitFor([&] { return p->RunsDone() == 2; }, 30000));

  // the WGS84 account refused: nothing is stored this round
  Exec("UPDATE " + t + " SET msg='kept'");
  r = plgbase::ReloadPlgFromJSON(Json(R"({"id":"vrs1005svc","type":"vrs.1005.collect","conf":)" + conf("bad") + "}"));
  ASSERT_FALSE(r.err) << r.err.Msg();
  ASSERT_TRUE(WaitFor([&] { return p->RunsDone() == 3; }));
  // A successful run stores an empty msg, so the mark left in both rows shows that neither was
  // written.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM " + t + " WHERE msg='kept'"), 2);
  // The failing account is reported with its password masked.
  EXPECT_NE(p->Item("p1")->msg.find("u1:***@"), std::string::npos);

  // no accounts: rows are still written, with zero positions
  r = plgbase::ReloadPlgFromJSON(Json(R"({"id":"vrs1005svc","type":"vrs.1005.collect","conf":{"update":{"datasource":")" +
                                      ds_ + R"(","table":")" + t + R"(","keyfields":"id,srctype"}}})"));
  ASSERT_FALSE(r.err) << r.err.Msg();
  ASSERT_TRUE(WaitFor([&] { return p->RunsDone() == 4; }));
  // This configuration has no list, yet p1 is written again: the earlier items stay, the earlier
  // accounts do not.
  EXPECT_EQ(Text("SELECT cgcs2000_xyz FROM " + t + " WHERE id='p1'"), "0.0000 0.0000 0.0000");
  // A zero position gives no latitude or longitude, so the text is empty.
  EXPECT_EQ(Text("SELECT cgcs2000_blh FROM " + t + " WHERE id='p1'"), "");
  EXPECT_EQ(Text("SELECT cgcs2000_itrf2008 FROM " + t + " WHERE id='p1'"), "0.0000 0.0000 0.0000");
  // Still two rows: "keyfields" may be separated by commas as well as semicolons.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM " + t), 2);

  // a table that does not exist: logged, the run goes on
  r = plgbase::ReloadPlgFromJSON(Json(R"({"id":"vrs1005svc","type":"vrs.1005.collect","conf":{"update":{"datasource":")" +
                                      ds_ + R"(","table":")" + t + R"(_none","keyfields":"id"}}})"));
  ASSERT_TRUE(WaitFor([&] { return p->RunsDone() == 5; }));
  int dbWarn = 0;
  p->Messages().Range([&](const std::vector<std::string>& m) {
    if (m.at(0).find("更新到数据库异常:") != std::string::npos) ++dbWarn;
    return true;
  });
  // One warning per item. The count goes over all kept messages, so the earlier runs must not have
  // logged any.
  EXPECT_EQ(dbWarn, 2);
  (void)plgbase::ReloadPlgFromJSON(Json(R"({"id":"vrs1005svc","type":"NONE"})"));
}

// The key allows one row per point, frame, batch and corstype. b and l are latitude and longitude
// in degrees, b1 and l1 the same as texts.
const char* kGridColumns =
    "posiid VARCHAR(64) NOT NULL, itrftext VARCHAR(16) NOT NULL, batchid VARCHAR(8) NOT NULL,"
    " corstype VARCHAR(64) NOT NULL, xyz VARCHAR(96), staid INT, x DOUBLE, y DOUBLE, z DOUBLE, b DOUBLE,"
    " l DOUBLE, h DOUBLE, b1 VARCHAR(32), l1 VARCHAR(32), uptime VARCHAR(32),"
    " PRIMARY KEY (posiid, itrftext, batchid, corstype)";

// The grid walk: each grid point inside the region is sent as its cell
// centre, and every frame of it gets a row with the announced position.
TEST_F(DbFixture, GridCollectorStoresOneRowPerPositionAndFrame) {
  vrspeer::GgaCaster caster;
  const std::string t = NewTable(kGridColumns);
  ASSERT_FALSE(HasFailure()) << "the test table was not made";
  const std::string cs = "ntripclt://u1:p1@" + caster.Addr();
  // the walk's batch is the day it began: between these two readings
  const std::string dayBefore = utils::TodayIDString();
  // Built directly and not through the framework, so the id is set by hand. Declared after the
  // caster, p is let go before the caster shuts down.
  auto p = std::make_shared<gnssv2::Vrs1005CollectV1Plg>();
  p->SetPlugID("grid1");
  // No run starts before the first ReloadConf, so the pause can be set at once, without the empty
  // run of the list test.
  p->ItemPause = utils::kMillisecond * 10;
  // a triangle about 3 km a side, 1 km steps
  ASSERT_FALSE(p->ReloadConf(Json(
      R"({"corstype":"vendorX","region":"114.20 30.50,114.23 30.50,114.20 30.53","offset-lng-km":1,"offset-lat-km":1,)"
      R"("cgcs2000connstring":")" + cs + R"(/CG/$NMEA$","wgs84connstring":")" + cs +
      R"(/WG/$NMEA$","itrf2008connstring":")" + cs + R"(/IT/$NMEA$","update":{"datasource":")" + ds_ +
      R"(","table":")" + t + R"(","keyfields":"posiid,itrftext,batchid,corstype"}})")));
  ASSERT_TRUE(WaitFor([&] { return p->RunsDone() == 1; }, 30000));
  auto ggas = caster.Ggas();
  // Without a lower bound the equalities below would also hold for a walk that did nothing.
  ASSERT_GE(p->WorkCount(), 3);
  EXPECT_EQ(int64_t(ggas.size()), 3 * p->WorkCount());
  // Successes count frames, not points: 5 points would give 15 sentences, 15 successes and 15
  // rows.
  EXPECT_EQ(p->SuccCount(), 3 * p->WorkCount());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM " + t), 3 * p->WorkCount());
  EXPECT_EQ(Count("SELECT COUNT(DISTINCT itrftext) FROM " + t), 3);
  const std::string dayAfter = utils::TodayIDString();
  // The batch is fixed when the walk begins, so one that passes midnight still has a single batch.
  EXPECT_EQ(Count("SELECT COUNT(DISTINCT batchid) FROM " + t), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM " + t + " WHERE corstype<>'vendorX' OR (batchid<>'" + dayBefore +
                  "' AND batchid<>'" + dayAfter + "')"),
            0);
  for (const auto& g : ggas) {
    SCOPED_TRACE(g);
    // The caster records mount, blank, sentence: two letters for the mount, and the sentence from
    // index 3.
    const std::string mp = g.substr(0, 2), gga = g.substr(3);
    gis::NMEA n;
    ASSERT_EQ(n.ParseText(gga), 0);
    EXPECT_EQ(n.Quality, "4");
    // the sentence holds a cell centre inside the triangle
    const double lng = gnssv2::SnapCellLng(n.GetLng()), lat = gnssv2::SnapCellLat(n.GetLat());
    EXPECT_NEAR(n.GetLng(), lng, 1e-7);
    EXPECT_NEAR(n.GetLat(), lat, 1e-7);
    const std::string frame = mp == "CG" ? "cgcs2000" : mp == "WG" ? "wgs84" : "itrf2008";
    // The key text uses the snapped values, longitude first, so rounding in the sentence cannot
    // make the lookup miss.
    const std::string where = " FROM " + t + " WHERE posiid='" + utils::Sprintf("%.6f,%.6f", lng, lat) +
                              "' AND itrftext='" + frame + "'";
    gis::Xyz e = caster.Expected(mp, gga);
    EXPECT_EQ(Text("SELECT xyz" + where), utils::Sprintf("%.4f,%.4f,%.4f", e.X, e.Y, e.Z));
    // Stations 101, 102 and 103 tell the mounts apart, so this shows that the row came from its
    // own frame's account.
    EXPECT_EQ(Text("SELECT staid" + where), std::to_string(caster.mounts.at(mp).station));
    gis::Llh el = gis::EcefXyz2PosiLatLngH(e.X, e.Y, e.Z);
    EXPECT_NEAR(std::stod(Text("SELECT b" + where)), el.Lat, 1e-5);
    EXPECT_NEAR(std::stod(Text("SELECT l" + where)), el.Lng, 1e-5);
    EXPECT_NEAR(std::stod(Text("SELECT h" + where)), el.H, 1e-3);
    // degree-minute-second texts with hemisphere letters
    const std::string b1 = Text("SELECT b1" + where), l1 = Text("SELECT l1" + where);
    EXPECT_NEAR(gis::DDMMSS2Deg(b1), el.Lat, 1e-7) << b1;
    EXPECT_NEAR(gis::DDMMSS2Deg(l1), el.Lng, 1e-7) << l1;
    EXPECT_EQ(b1.back(), 'N');
    EXPECT_EQ(l1.back(), 'E');
  }
  EXPECT_FALSE(p->LastSucc().empty());

  // a second configuration while idle starts a run; a refused account drops
  // the position's rows gathered so far
  Exec("DELETE FROM " + t);
  // The table was emptied just before, so a row found afterwards could only come from this run,
  // whose CGCS2000 account still works.
  ASSERT_FALSE(p->ReloadConf(Json(
      R"({"region":"114.20 30.50,114.23 30.50,114.20 30.53","offset-lng-km":1,"offset-lat-km":1,)"
      R"("cgcs2000connstring":")" + cs + R"(/CG/$NMEA$","wgs84connstring":"ntripclt://u1:bad@)" + caster.Addr() +
      R"(/WG/$NMEA$","update":{"datasource":")" + ds_ + R"(","table":")" + t + R"(","keyfields":"posiid,itrftext"}})")));
  ASSERT_TRUE(WaitFor([&] { return p->RunsDone() == 2; }, 30000));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM " + t), 0);
  int refused = 0;
  p->Messages().Range([&](const std::vector<std::string>& m) {
    if (m.at(0).find("u1:***@") != std::string::npos && m.at(0).find("拉取成功：") != std::string::npos) ++refused;
    // Checked for the messages of both runs: the password must not appear in clear.
    EXPECT_EQ(m.at(0).find(":bad@"), std::string::npos);
    return true;
  });
  // One refusal per point shows that the walk goes on after a refused position and that WorkCount
  // starts anew with each run.
  EXPECT_EQ(refused, p->WorkCount());
}

}  // namespace
