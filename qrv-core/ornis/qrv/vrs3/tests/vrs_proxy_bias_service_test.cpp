// The proxy-bias mount-point source with the real 1005 bias plug-in: its
// table on the MariaDB test server (a table of its own behind the
// datasource "main"), a site registry, and an upstream caster on 127.0.0.1;
// the user gets the upstream base moved by the nearest row of its provider.
#include <gtest/gtest.h>

#include <string>

#include "MyProj/PrjDBUtils/DAOHelper.h"
#include "MyProj/PrjDBUtils/PrjDBConf.h"
#include "db-utils/tests/db_service_support.h"
#include "ornis/qrv/vrs3/QrvVrsProxyBiasMpSrc.h"
#include "ornis/qrv/vrs3/Vrs3Plugins.h"
#include "plg/plgcore/PlgCore.h"
#include "plugs/gnss-plugs/tests/caster_peer_support.h"
#include "test_services.h"
#include "vrs_feed_support.h"
#include "vrs_site_test_support.h"
#include "vrs_upstream_peer.h"
#include "sanitizers.h"

namespace {

using qrvcomm::QrvVrsProxyBiasMpSrcPlg;
using qrvcomm::Xyz3;
using utils::Any;

class ProxyBiasTable : public ::testing::Test {
 protected:
  void SetUp() override {
    auto a = testsupport::MysqlAddress();
    REQUIRE_SERVICE(a, "MariaDB test server");
    ASSERT_TRUE(prjdb::ConfigDatasourceAll("main", dbtest::ConnString(*a, a->database), "mysql", "", "", ""));
    table_ = dbtest::UniqueName("vrs_bias");
    Exec("CREATE TABLE " + table_ +
         " (fid VARCHAR(32), ftype VARCHAR(16), fitrf VARCHAR(16), fbias_x DOUBLE, fbias_y DOUBLE, fbias_z DOUBLE,"
         " flng VARCHAR(32), flat VARCHAR(32))");
    Exec("INSERT INTO " + table_ +
         " VALUES ('near','qxwz','cgcs2000',0.1234,-0.2345,0.3456,'114.47','30.42'),"
         " ('far','qxwz','cgcs2000',9,9,9,'100.0','20.0'),"
         " ('hc1','hc','cgcs2000',-1,-1,-1,'114.47','30.42')");
    plgcore::RegisterPlgCorePlugins();
    qrvcomm::RegisterVrs3Plugins();
    vrsfeed::RegisterHeightMap();
    site_ = vrssitetest::MakeSite("pbt-site", "{}");
    ASSERT_TRUE(site_);
    site_->ReloadFromDBTable(vrssitetest::Rows({vrssitetest::Row("WHU1", vrssitetest::Ecef(30.53, 114.36))}));
    ASSERT_EQ(vrssitetest::Apply(R"({"id":"pbt-bias","type":"qrv.vrs.1005.bias","conf":{"tablename":")" + table_ +
                                 R"(","sitePlg":"pbt-site"}})"),
              "");
    ASSERT_EQ(vrssitetest::Apply(R"({"id":"pbt-up","type":"vrs.proxy.request","conf":{"addr":")" + peer_.Addr() +
                                 R"(","mountpoint":"VRS"}})"),
              "");
  }
  void TearDown() override {
    for (const char* id : {"pbt-src", "pbt-up", "pbt-bias", "pbt-site"}) vrssitetest::Release(id);
    if (!table_.empty()) Exec("DROP TABLE IF EXISTS " + table_);
  }
  void Exec(const std::string& sql) {
    auto d = prjdb::NewDAOHelper("main");
    auto [n, s, err] = d->ExecSQL(sql);
    EXPECT_FALSE(err) << sql << ": " << err.Msg();
    d->Close();
  }
  std::string table_;
  vrsup::UpCaster peer_;
  std::shared_ptr<qrvcomm::PlgQrvVrsSite> site_;
};

TEST_F(ProxyBiasTable, TheUserGetsTheUpstreamBaseMovedByTheNearestRowOfItsProvider) {
  const struct {
    const char* type;
    Xyz3 bias;
    const char* status;
  } cases[] = {{"QXWZ", {0.1234, -0.2345, 0.3456}, "WHU1,near"}, {"hc", {-1, -1, -1}, "WHU1,hc1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_EQ(vrssitetest::Apply(
                  R"({"id":"pbt-src","type":"qrv.vrs.proxy.bias.mp.src","conf":{"vrsRequestPlg":"pbt-up",)"
                  R"("biasPlg":"pbt-bias","grid-length-km":"1","biasDstType":")" +
                  std::string(c.type) + R"("}})"),
              "");
    auto src = vrsfeed::Plug<QrvVrsProxyBiasMpSrcPlg>("pbt-src");
    ASSERT_TRUE(src);
    vrsfeed::Blocks blocks;
    const gis::NMEA g = vrsfeed::Gga(30.42, 114.47);
    const std::string head = "GET /VCG HTTP/1.0\r\n" + vrsfeed::Auth("u1", "pw") + "\r\nfromaddr:127.0.0.1:5";
    Any any = src->GetMpSession("sid", head, &g, 1);
    const auto* obj = any.ObjPtr();
    auto s = obj ? std::dynamic_pointer_cast<qrvcomm::QrvVrsProxyBiasMpSrcSession>(*obj) : nullptr;
    ASSERT_TRUE(s);
    const Any client(std::string("client"));
    s->AddListener(client, blocks.Callback());
    s->OnNmea(client, head, g);
    ASSERT_TRUE(gnssplugs::testing::WaitFor(
        [&] {
          auto st = vrsup::Stations(blocks.All());
          return !st.empty() && !st.back().empty();
        },
        std::chrono::seconds(10)));
    const Xyz3 up = peer_.Pos();
    const auto st = vrsup::Stations(blocks.All()).back();
    EXPECT_TRUE(vrsup::Near(st[0].Pos, {up[0] + c.bias[0], up[1] + c.bias[1], up[2] + c.bias[2]}))
        << st[0].Pos[0] - up[0] << " " << st[0].Pos[1] - up[1] << " " << st[0].Pos[2] - up[2];
    auto v = wrapper::NewSVObject();
    s->FillJsonStatus(v);
    EXPECT_EQ(v.StringByName("bias", ""), c.status);
    s->RemoveListener(client);
    ASSERT_TRUE(s->WaitTasks(utils::kSecond * 5 * testsupport::kWaitCeilingScale));
    vrssitetest::Release("pbt-src");
  }
}

}  // namespace
