// The registry on the MariaDB test server: a station table of its own, the
// status pages over the control API, a chained registry that copies it, and
// the converted position's GGA read by an independent NMEA parser.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "MyProj/PrjDBUtils/DAOHelper.h"
#include "MyProj/PrjDBUtils/PrjDBConf.h"
#include "db-utils/tests/db_service_support.h"
#include "gis/Geo.h"
#include "test_services.h"
#include "utils/Format.h"
#include "vrs_site_test_support.h"

using namespace vrssitetest;
using utils::Sprintf;

namespace {

class VrsSiteDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto a = testsupport::MysqlAddress();
    REQUIRE_SERVICE(a, "MariaDB test server");
    ds_ = dbtest::UniqueName("vrssite_ds");
    table_ = dbtest::UniqueName("caster_ntripsvr");
    ASSERT_TRUE(prjdb::ConfigDatasourceAll(ds_, dbtest::ConnString(*a, a->database), "mysql", "", "", ""));
    Exec("create table " + table_ +
         " (fmountpoint varchar(64), fconnstring varchar(255), fntripsvrtype int, frectype varchar(64),"
         " fantnam varchar(64), fregion varchar(255), fposiqua int, fposix double, fposiy double, fposiz double,"
         " fitrf2008 varchar(128), fwgs84 varchar(128), fcgcs2000 varchar(128), foffsetcgcs2000 varchar(128),"
         " foffsetwgs84 varchar(128), foffsetitrf2008 varchar(128), fstate int)");
    made_ = true;
    Insert("KMJ1", Ecef(25.0571, 101.0920, 1900), "#yn#", 1);
    Insert("KMJ2", Ecef(25.5, 102.7, 1800), "#yn##km#", 1);
    Insert("GZ01", Ecef(23.1, 113.3, 30), "#gd#", 1);
    Insert("OFF1", Ecef(24.0, 102.0, 30), "#yn#", 0);
  }
  void TearDown() override {
    if (made_) Exec("drop table " + table_);
  }

  void Exec(const std::string& sql) {
    auto d = prjdb::NewDAOHelper(ds_);
    auto [n, s, err] = d->ExecSQL(sql);
    EXPECT_FALSE(err) << sql << ": " << err.Msg();
    d->Close();
  }
  void Insert(const std::string& id, const qrvcomm::Xyz3& p, const std::string& region, int state) {
    Exec(Sprintf("insert into %s values ('%s', 'ntripclt://site:Pa55w0rd@127.0.0.1:2101/%s', 0, 'TRIMBLE ALLOY',"
                 " 'TRM59800.00     NONE', '%s', 1, %.4f, %.4f, %.4f, '', '', '', '0.5 -0.4 0.3', '0.2 0.2 -0.2',"
                 " '0.1 0.1 0.1', %d)",
                 table_, id, id, region, p[0], p[1], p[2], int64_t(state)));
  }
  std::string Sql() const {
    std::string s = qrvcomm::kDefaultSiteSql;
    return s.replace(s.find("caster_ntripsvr"), 15, table_);
  }
  std::string Conf() const {
    return Sprintf(R"({"reload-interval-secs":0,"datasource":"%s","selsql":"%s"})", ds_, Sql());
  }

  std::string ds_, table_;
  bool made_ = false;
};

}  // namespace

TEST_F(VrsSiteDb, LoadsTheStationTableAndServesItsPages) {
  auto reg = MakeSite("vrs_db_a", Conf());
  ASSERT_TRUE(reg);
  ASSERT_EQ(reg->SiteCount(), 3) << reg->LastWarn();
  EXPECT_FALSE(reg->FindBySiteId("OFF1")) << "fstate 0 is not read";

  auto list = Get("/plug/vrs_db_a/status?type=1&json=1");
  ASSERT_EQ(list.json.Count(), 3) << list.body;
  EXPECT_EQ(list.body.find("Pa55w0rd"), std::string::npos) << list.body;
  EXPECT_EQ(list.json.ValueByIndex(1).StringByName("connstring", ""), "ntripclt://site:****@127.0.0.1:2101/KMJ1");
  EXPECT_EQ(list.json.ValueByIndex(1).StringByName("region", ""), "#yn#");
  EXPECT_EQ(Get("/plug/vrs_db_a/status?type=1").body.find("Pa55w0rd"), std::string::npos);
  EXPECT_EQ(Get("/plug/vrs_db_a/status?type=3&json=1&last=0").body.find("Pa55w0rd"), std::string::npos);

  auto vrs = Get("/plug/vrs_db_a/status?type=2&region=yn&json=1").json;
  ASSERT_EQ(vrs.Count(), 2) << vrs.AsJSONBytesEx(false, false);
  EXPECT_EQ(vrs.ValueByIndex(0).StringByName("name", ""), "KMJ1");
  EXPECT_EQ(vrs.ValueByIndex(1).StringByName("name", ""), "KMJ2");
  auto kmj1 = reg->FindBySiteId("KMJ1");
  ASSERT_TRUE(kmj1);
  auto p = kmj1->ITRF2014Xyz();
  EXPECT_EQ(vrs.ValueByIndex(0).StringByName("xyzenu", ""),
            Sprintf("%13.3f %13.3f %13.3f 0.0 0.0 0.0", p[0], p[1], p[2]));
  EXPECT_EQ(Get("/plug/vrs_db_a/status?type=2&region=km&json=1").json.Count(), 1);

  auto st = Get("/plug/vrs_db_a/status?type=99&json=1").json;
  EXPECT_EQ(st.StringByName("datasoruce", ""), ds_);
  EXPECT_EQ(st.StringByName("selsql", ""), Sql());
  EXPECT_FALSE(st.StringByName("reloadsitelst-t", "").empty());
  EXPECT_EQ(st.StringByName("warn", "x"), "");
  Release("vrs_db_a");
}

TEST_F(VrsSiteDb, ChainedRegistryFollowsTheTable) {
  auto a = MakeSite("vrs_db_c1", Conf());
  ASSERT_TRUE(a);
  auto b = MakeSite("vrs_db_c2", Sprintf(R"({"reload-interval-secs":0,"url":"%s"})",
                                         Base() + "/plug/vrs_db_c1/status?type=3&json=1&last=$lastchanged$"));
  ASSERT_TRUE(b);
  ASSERT_EQ(b->SiteCount(), 3);
  auto copied = b->FindBySiteId("GZ01"), orig = a->FindBySiteId("GZ01");
  ASSERT_TRUE(copied && orig);
  EXPECT_TRUE(copied->CompareItrfXyz(*orig));

  // the change list tells changes apart by whole seconds
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Exec("delete from " + table_ + " where fmountpoint='KMJ2'");
  Exec("update " + table_ + " set foffsetcgcs2000='0.6 -0.4 0.3' where fmountpoint='GZ01'");
  a->ReloadBaseSite();
  ASSERT_EQ(a->SiteCount(), 2);
  b->ReloadBaseSite();
  EXPECT_EQ(b->SiteCount(), 2) << "the deletion is copied";
  EXPECT_FALSE(b->FindBySiteId("KMJ2"));
  copied = b->FindBySiteId("GZ01"), orig = a->FindBySiteId("GZ01");
  ASSERT_TRUE(copied && orig);
  EXPECT_TRUE(copied->CompareItrfXyz(*orig)) << "the new offset is copied";
  EXPECT_NEAR(copied->Cgcs2000Offset()[0], 0.6, 1e-4);
  Release("vrs_db_c2");
  Release("vrs_db_c1");
}

TEST_F(VrsSiteDb, ConvertedPositionIsAValidGga) {
  bool haveParser = testsupport::Run("/usr/bin/python3 -c 'import pynmea2'").status == 0;
  REQUIRE_TOOL(haveParser, "python3-nmea2 (/usr/bin/python3)");
  auto reg = MakeSite("vrs_db_g", Conf());
  ASSERT_TRUE(reg);
  auto src = Ecef(25.06, 101.09, 1900);
  auto v = Get(Sprintf("/plug/vrs_db_g/status?type=6&xyz=%.4f,%.4f,%.4f&srcitrf=cgcs2000&dstitrf=itrf2014"
                       "&utc=2026-12-19%%2008:09:10",
                       src[0], src[1], src[2]))
               .json;
  ASSERT_EQ(v.AsInt64("code", -1), 0) << v.AsJSONBytesEx(false, false);
  EXPECT_EQ(v.StringByName("siteid", ""), "KMJ1");
  auto dst = qrvcomm::Xyz3{src[0] + 0.5, src[1] - 0.4, src[2] + 0.3};
  EXPECT_EQ(v.StringByName("dstxyz", ""), Sprintf("%.4f %.4f %.4f", dst[0], dst[1], dst[2]));
  std::string gga = v.StringByName("dstgga", "");
  auto llh = gis::EcefXyz2PosiLatLngH(dst[0], dst[1], dst[2]);

  auto r = testsupport::Run(
      "/usr/bin/python3 -c 'import sys, pynmea2; m = pynmea2.parse(sys.argv[1], check=True); "
      "print(\"%s %.8f %.8f %s %s %s %s\" % (m.sentence_type, m.latitude, m.longitude, m.altitude, m.gps_qual, "
      "m.timestamp, m.geo_sep))' '" +
      gga + "'");
  ASSERT_EQ(r.status, 0) << gga << "\n" << r.out;
  char type[8] = {0}, alt[32] = {0}, qual[8] = {0}, ts[32] = {0}, sep[16] = {0};
  double lat = 0, lng = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "%7s %lf %lf %31s %7s %31s %15s", type, &lat, &lng, alt, qual, ts, sep), 7)
      << r.out;
  EXPECT_STREQ(type, "GGA");
  EXPECT_NEAR(lat, llh.Lat, 1e-6) << gga;
  EXPECT_NEAR(lng, llh.Lng, 1e-6) << gga;
  EXPECT_EQ(std::string(alt), Sprintf("%.3f", llh.H)) << gga;
  EXPECT_STREQ(qual, "1");
  EXPECT_STREQ(sep, "0");
  utils::Time local = utils::TryStrToTime("2026-12-19 08:09:10", utils::Location::Local(), utils::Time());
  auto c = local.ToUTC().Fields();
  EXPECT_EQ(std::string(ts), Sprintf("%02d:%02d:%02d", int64_t(c.hour), int64_t(c.minute), int64_t(c.second)));
  Release("vrs_db_g");
}

TEST_F(VrsSiteDb, BadStatementKeepsTheSitesAndWarns) {
  auto reg = MakeSite("vrs_db_bad", Conf());
  ASSERT_TRUE(reg);
  ASSERT_EQ(reg->SiteCount(), 3);
  std::string bad = Sprintf(R"({"reload-interval-secs":0,"datasource":"%s","selsql":"select * from %s_missing"})", ds_,
                            table_);
  ASSERT_EQ(Apply(R"({"id":"vrs_db_bad","type":"qrv.vrs.site.v1","conf":)" + bad + "}"), "");
  EXPECT_EQ(reg->SiteCount(), 3) << "a failed load changes nothing";
  EXPECT_NE(reg->LastWarn().find("从数据库中读取基站信息失败, sql:select * from"), std::string::npos) << reg->LastWarn();
  EXPECT_NE(Get("/plug/vrs_db_bad/status?type=99&json=1").json.StringByName("warn", "").find("读取基站信息失败"),
            std::string::npos);
  Release("vrs_db_bad");
}
