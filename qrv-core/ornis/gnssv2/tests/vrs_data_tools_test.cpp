// The 1005 collectors without a database: coordinate texts, grid cells,
// masked connection strings, and list runs against a loopback caster.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "caster_test_support.h"
#include "gis/Geo.h"
#include "gis/Nmea.h"
#include "ornis/gnssv2/Vrs1005Collect.h"
#include "plg/plgbase/PlgLoader.h"
#include "test_services.h"
#include "utils/Format.h"
#include "vrs_caster_peer.h"

namespace {

using gnssv2::Vrs1005CollectPlg;
using vrspeer::Gga;
using vrspeer::Json;
using vrspeer::WaitFor;
using wrapper::SuperValue;

std::shared_ptr<Vrs1005CollectPlg> NewCollector(const std::string& id) {
  auto p = std::make_shared<Vrs1005CollectPlg>();
  p->SetPlugID(id);
  p->ItemPause = utils::kMillisecond * 20;
  p->PullTimeout = utils::kSecond * 5;
  return p;
}

TEST(VrsCoordinateTexts, BlhCellsAndMasks) {
  EXPECT_EQ(gnssv2::xyz2blhstr(0, 5, 5), "");
  EXPECT_EQ(gnssv2::xyz2blhstr(5, 0, 5), "");
  gis::Xyz p = gis::Pos2Ecef(30.5, 114.25, 42.125);
  std::string blh = gnssv2::xyz2blhstr(p.X, p.Y, p.Z);
  double lng = 0, lat = 0, h = 0;
  ASSERT_EQ(std::sscanf(blh.c_str(), "%lf %lf %lf", &lng, &lat, &h), 3) << blh;
  EXPECT_NEAR(lng, 114.25, 1e-9);  // longitude first
  EXPECT_NEAR(lat, 30.5, 1e-9);
  EXPECT_NEAR(h, 42.125, 1e-3);
  EXPECT_EQ(blh.substr(0, 14), "114.250000000 ");

  // the cell of a position, and of positions right beside the origin
  EXPECT_NEAR(gnssv2::SnapCellLng(114.25), 114.25241154195, 1e-9);
  EXPECT_NEAR(gnssv2::SnapCellLat(30.47), 30.472972972972943, 1e-9);
  EXPECT_NEAR(gnssv2::SnapCellLng(0.0001), 0.00477983565, 1e-12);
  EXPECT_NEAR(gnssv2::SnapCellLat(0), 0.0045045045045045, 1e-12);
  // two points of one cell give the same sentence
  EXPECT_EQ(gnssv2::GridGga(114.2501, 30.4701), gnssv2::GridGga(114.2519, 30.4719));

  gis::NMEA n;
  ASSERT_EQ(n.ParseText(gnssv2::GridGga(114.25, 30.47)), 0);
  EXPECT_EQ(n.Quality, "4");
  EXPECT_EQ(n.DGPSAge, "2");
  EXPECT_NEAR(n.GetLng(), 114.25241154195, 1e-6);
  EXPECT_NEAR(n.GetLat(), 30.472972972972943, 1e-6);
  EXPECT_EQ(n.HDOP, "0.9");  // the rest comes from the template
  // a fresh checksum over the changed fields
  std::string s = gnssv2::GridGga(114.25, 30.47);
  uint8_t x = 0;
  for (size_t i = 1; i < s.find('*'); ++i) x ^= uint8_t(s[i]);
  EXPECT_EQ(s.substr(s.find('*') + 1), utils::Sprintf("%02X", int(x))) << s;

  struct Mask {
    std::string in, out;
  };
  for (const Mask& m : std::vector<Mask>{
           {"ntripclt://u1:s3cret@127.0.0.1:2101/CG/$NMEA$", "ntripclt://u1:***@127.0.0.1:2101/CG/$NMEA$"},
           {"u1:s3cret@127.0.0.1:2101/CG", "u1:***@127.0.0.1:2101/CG"},
           {"ntripclt://u1:p@ss@127.0.0.1:2101/CG", "ntripclt://u1:***@127.0.0.1:2101/CG"},
           {"ntripclt://127.0.0.1:2101/CG/$GNGGA,1@2", "ntripclt://127.0.0.1:2101/CG/$GNGGA,1@2"},
           {"ntripclt://u1@127.0.0.1:2101/CG", "ntripclt://u1@127.0.0.1:2101/CG"},
       }) {
    EXPECT_EQ(gnssv2::MaskConnPassword(m.in), m.out) << m.in;
  }
  EXPECT_EQ(gnssv2::FillNmeaMark("a/$NMEA$/b/$NMEA$", "$GP\r\n"), "a/$GP/b/$GP");
}

// A run asks the three accounts for each item, keeps each frame's position
// and sends the item's own sentence; a refusal on the second account keeps
// the first frame's new value and ends the item's pass with a masked message.
TEST(Vrs1005Collect, ListRunsAgainstALoopbackCaster) {
  vrspeer::GgaCaster caster;
  const std::string a = Gga(30.5, 114.3), b = Gga(31.25, 113.75);
  auto p = NewCollector("coll1");
  std::string cs = "ntripclt://u1:p1@" + caster.Addr();
  SuperValue conf = Json(R"({"list":[{"id":"p1","caption":"one","nmea":")" + a +
                         R"("},{"id":"p2","caption":"two","nmea":")" + b + R"("}],"cgcs2000connstring":")" + cs +
                         R"(/CG/$NMEA$","wgs84connstring":")" + cs + R"(/WG/$NMEA$","itrf2008connstring":")" + cs +
                         R"(/IT/$NMEA$"})");
  ASSERT_FALSE(p->ReloadConf(conf));
  ASSERT_TRUE(WaitFor([&] { return p->RunsDone() == 1; }));
  ASSERT_EQ(p->Items().size(), 2u);
  for (auto [id, gga] : {std::pair{"p1", a}, std::pair{"p2", b}}) {
    SCOPED_TRACE(id);
    auto it = p->Item(id);
    ASSERT_TRUE(it);
    std::lock_guard lk(it->mu);
    gis::Xyz c = caster.Expected("CG", gga), w = caster.Expected("WG", gga), i = caster.Expected("IT", gga);
    EXPECT_NEAR(it->cgcs2000_x, c.X, 1e-3);
    EXPECT_NEAR(it->cgcs2000_z, c.Z, 1e-3);
    EXPECT_NEAR(it->wgs84_x, w.X, 1e-3);
    EXPECT_NEAR(it->wgs84_y, w.Y, 1e-3);
    EXPECT_NEAR(it->itrf2008_z, i.Z, 1e-3);
    EXPECT_FALSE(it->uptime.IsZero());
    EXPECT_EQ(it->msg, "");
  }
  auto row = p->Item("p1")->Row("coll1");
  EXPECT_EQ(row.AsString("wgs84_itrf2008", ""), "0.8750 -0.8750 0.6250");
  EXPECT_EQ(row.AsString("cgcs2000_itrf2008", ""), "0.3750 -0.6250 0.5000");
  EXPECT_EQ(row.AsString("srctype", ""), "coll1");
  // the caster saw each item's sentence on each mount point, with a fresh time
  auto ggas = caster.Ggas();
  ASSERT_EQ(ggas.size(), 6u);
  EXPECT_EQ(ggas[0].substr(0, 3), "CG ");
  EXPECT_EQ(ggas[1].substr(0, 3), "WG ");
  EXPECT_EQ(ggas[2].substr(0, 3), "IT ");
  gis::NMEA sent;
  ASSERT_EQ(sent.ParseText(ggas[0].substr(3)), 0);
  EXPECT_NEAR(sent.GetLat(), 30.5, 1e-7);
  EXPECT_NE(caster.Heads().find("User-Agent:NTRIP RevevArezoza/2.0"), std::string::npos) << caster.Heads();

  // WGS84 refused: CGCS2000 moves (new list position), ITRF2008 is not asked
  const std::string moved = Gga(30.75, 114.3);
  SuperValue conf2 = Json(R"({"list-file":"","cgcs2000connstring":")" + cs + R"(/CG/$NMEA$","wgs84connstring":"ntripclt://u1:bad@)" +
                          caster.Addr() + R"(/WG/$NMEA$","itrf2008connstring":")" + cs + R"(/IT/$NMEA$"})");
  p->Item("p1")->nmea = moved;  // as a list reload from a changed file would
  ASSERT_FALSE(p->ReloadConf(conf2));
  ASSERT_TRUE(WaitFor([&] { return p->RunsDone() == 2; }));
  auto it = p->Item("p1");
  std::lock_guard lk(it->mu);
  EXPECT_EQ(it->wgs84_x, 0);     // zeroed by the reload, not collected
  EXPECT_EQ(it->itrf2008_x, 0);  // not asked
  EXPECT_EQ(it->nmea, a) << "the inline list is kept; the item is reloaded from it";
  EXPECT_NE(it->cgcs2000_x, 0);
  EXPECT_NE(it->msg.find("u1:***@"), std::string::npos) << it->msg;
  EXPECT_EQ(it->msg.find("bad"), std::string::npos) << it->msg;
  EXPECT_NE(it->msg.find("拉取数据异常:HTTP/1.0 401 Unauthorized"), std::string::npos) << it->msg;
  bool warned = false;
  p->Messages().Range([&](const std::vector<std::string>& v) {
    const std::string& m = v.at(0);
    if (m.find("u1:***@") != std::string::npos && m.find(" 拉取数据异常:") != std::string::npos) warned = true;
    EXPECT_EQ(m.find(":bad@"), std::string::npos) << m;
    return true;
  });
  EXPECT_TRUE(warned);
}

// Which list is used: the file's over the inline one; a later inline list
// does not replace the one held; entries without id share the empty id;
// an unreadable file is reported and changes nothing.
TEST(Vrs1005Collect, ListSources) {
  testsupport::TempDir dir;
  const std::string file = (dir.path() / "vrs1005_list.json").string();
  {
    std::ofstream f(file);
    f << R"([{"id":"f1","caption":"from file"},{"caption":"no id"},{"caption":"no id either"}])";
  }
  auto p = NewCollector("coll2");
  ASSERT_FALSE(p->ReloadConf(Json(R"({"list-file":")" + file + R"(","list":[{"id":"i1"}]})")));
  auto ids = [&] {
    std::string s;
    for (auto& it : p->Items()) s += "[" + it->id + "]";
    return s;
  };
  EXPECT_EQ(ids(), "[][f1]");
  EXPECT_EQ(p->Item("")->caption, "no id either");
  ASSERT_FALSE(p->ReloadConf(Json(R"({"list":[{"id":"i2"}]})")));
  EXPECT_EQ(ids(), "[][f1]");
  ASSERT_FALSE(p->ReloadConf(Json(R"({"list-file":")" + file + R"(.missing"})")));
  EXPECT_EQ(ids(), "[][f1]");
  bool warned = false;
  p->Messages().Range([&](const std::vector<std::string>& v) {
    const std::string& m = v.at(0);
    if (m.find("解析文件[" + file + ".missing]异常:") != std::string::npos) warned = true;
    return true;
  });
  EXPECT_TRUE(warned);
  // a fresh plug-in without a file takes the inline list
  auto q = NewCollector("coll3");
  ASSERT_FALSE(q->ReloadConf(Json(R"({"list":{"a":{"id":"i1"},"b":{"id":"i2"}}})")));
  ASSERT_EQ(q->Items().size(), 2u);
  EXPECT_EQ(q->Items()[1]->id, "i2");
  ASSERT_TRUE(WaitFor([&] { return p->RunsDone() == 3 && q->RunsDone() == 1; }));
}

// The status pages: the report in its three forms, the run record, a
// refresh that queues a run (with the control credential) and the index.
TEST(Vrs1005Collect, StatusPages) {
  castertest::EnsureControlApi();
  ASSERT_EQ(castertest::Apply(R"({"id":"coll_st","type":"vrs.1005.collect","conf":{}})"), "");
  auto any = plgbase::FindPluginByID("coll_st");
  ASSERT_TRUE(any.ObjPtr());
  auto p = std::dynamic_pointer_cast<Vrs1005CollectPlg>(*any.ObjPtr());
  ASSERT_TRUE(p);
  ASSERT_TRUE(WaitFor([&] { return p->RunsDone() == 1; }));
  p->ItemPause = utils::kMillisecond * 10;
  ASSERT_EQ(castertest::Apply(
                R"({"id":"coll_st","type":"vrs.1005.collect","conf":{"list":[{"id":"b","caption":"B, the second"},{"id":"a","caption":"A"}]}})"),
            "");
  ASSERT_TRUE(WaitFor([&] { return p->RunsDone() == 2; }));
  const std::string csv = castertest::Get("/plug/coll_st/status?type=1&format=csv").body;
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "id,caption,uptime,cgcs2000_xyz,wgs84_xyz,itrf2008_xyz,cgcs2000_blh,wgs84_blh,itrf2008_blh,"
            "cgcs2000_itrf2008,wgs84_itrf2008,msg");
  EXPECT_NE(csv.find("\r\na,A,,0.0000 0.0000 0.0000,"), std::string::npos) << csv;
  auto arr = Json(castertest::Get("/plug/coll_st/status?type=1&format=json").body);
  ASSERT_EQ(arr.Count(), 2);
  EXPECT_EQ(arr.ValueByIndex(0).AsString("id", ""), "a");
  EXPECT_EQ(arr.ValueByIndex(1).AsString("caption", ""), "B, the second");
  EXPECT_EQ(arr.ValueByIndex(1).AsString("srctype", "none"), "none");
  const std::string st = castertest::Get("/plug/coll_st/status?type=99").body;
  EXPECT_NE(st.find("workinfo"), std::string::npos) << st;
  EXPECT_NE(st.find("now"), std::string::npos);
  // a refresh changes state: refused without the credential
  EXPECT_EQ(castertest::Get("/plug/coll_st/status?type=2").status / 100, 4);
  auto r = castertest::Get("/plug/coll_st/status?type=2", true);
  EXPECT_EQ(r.body, "OK");
  EXPECT_TRUE(WaitFor([&] { return p->RunsDone() == 3; }));
  const std::string idx = castertest::Get("/plug/coll_st/status").body;
  for (const char* link : {"<div><a href=\"status?type=99\">status</a></div>",
                           "<div><a href=\"status?type=98&n=100&searchval=\">msglist</a></div>",
                           "<div><a href=\"status?type=1&format=csv&searchval=\">report</a></div>",
                           "<div><a href=\"status?type=2&searchval=\">refresh</a></div>"})
    EXPECT_NE(idx.find(link), std::string::npos) << link;
  plgbase::PlgLoadCloseConf("coll_st");
}

// A region of fewer than three points: the grid walk ends at once, the
// random walk asks for the cell next to (0, 0) until the plug-in is released.
TEST(Vrs1005CollectV1, DegenerateRegionAndTheEndOfTheRandomWalk) {
  vrspeer::GgaCaster caster;
  const std::string cs = "ntripclt://u1:p1@" + caster.Addr() + "/CG/$NMEA$";
  for (int rand : {0, 1}) {
    SCOPED_TRACE(rand);
    auto p = std::make_shared<gnssv2::Vrs1005CollectV1Plg>();
    p->SetPlugID("grid_rand");
    p->ItemPause = utils::kMillisecond * 20;
    ASSERT_FALSE(p->ReloadConf(Json(utils::Sprintf(R"({"rand":%d,"region":"114.2 30.5,114.3 30.6","cgcs2000connstring":"%s"})",
                                                   rand, cs.c_str()))));
    if (rand == 0) {
      ASSERT_TRUE(WaitFor([&] { return p->RunsDone() == 1; }));
      EXPECT_EQ(p->WorkCount(), 0);
      EXPECT_TRUE(caster.Ggas().empty());
      continue;
    }
    ASSERT_TRUE(WaitFor([&] { return p->SuccCount() >= 3; }));
    EXPECT_EQ(p->RunsDone(), 0);
    // a configuration while the walk runs starts nothing more
    ASSERT_FALSE(p->ReloadConf(Json(R"({"rand":1,"region":"1 1,2 2"})")));
    ASSERT_FALSE(p->Close());
    ASSERT_TRUE(WaitFor([&] { return p->RunsDone() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(p->RunsDone(), 1);
    auto ggas = caster.Ggas();
    ASSERT_FALSE(ggas.empty());
    gis::NMEA n;
    ASSERT_EQ(n.ParseText(ggas[0].substr(3)), 0);
    EXPECT_NEAR(n.GetLng(), 0.00477983565, 1e-7);
    EXPECT_NEAR(n.GetLat(), 0.0045045045045045, 1e-7);
  }
}

}  // namespace
