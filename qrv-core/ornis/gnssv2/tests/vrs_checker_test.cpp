// The VRS checker: client plug-ins made per account, data intake per
// session, the status list and the periodic report, against a loopback
// caster that answers each GGA with a 1005 and a short RTCM stream.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "caster_test_support.h"
#include "gis/Nmea.h"
#include "ornis/gnssv2/NtripStreamPlugins.h"
#include "ornis/gnssv2/Vrs1005Collect.h"
#include "ornis/gnssv2/VrsChecker.h"
#include "plg/plgbase/PlgLoader.h"
#include "vrs_caster_peer.h"

namespace {

using gnssv2::GnssNtripCltPlg;
using gnssv2::VrsCheckerPlg;
using vrspeer::Gga;
using vrspeer::Json;
using vrspeer::WaitFor;
using wrapper::SuperValue;

std::shared_ptr<GnssNtripCltPlg> Client(const std::string& id) {
  auto any = plgbase::FindPluginByID(id);
  const auto* sp = any.ObjPtr();
  return sp ? std::dynamic_pointer_cast<GnssNtripCltPlg>(*sp) : nullptr;
}

SuperValue Rows(const std::string& query) {
  auto r = wrapper::NewSVFromBuf(castertest::Get("/plug/chk/status?type=1&json=1" + query).body);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r.value : SuperValue::None();
}

SuperValue RowOf(const SuperValue& rows, const std::string& id) {
  for (int64_t i = 0; i < rows.Count(); ++i)
    if (rows.ValueByIndex(i).AsString("id", "") == id) return rows.ValueByIndex(i);
  return SuperValue::None();
}

TEST(VrsChecker, SessionsClientsStatusAndReport) {
  castertest::EnsureControlApi();
  vrspeer::GgaCaster caster;
  caster.stream = castertest::SampleRtcm();
  gis::NMEA n;
  n.ParseText(gnssv2::kGgaTemplate);
  const std::string gga = n.Encode();
  const std::string cs = "ntripclt://u1:p1@" + caster.Addr();
  auto list = [&](const std::string& mp1) {
    return R"({"list":[{"id":"s1","connstring":")" + cs + "/" + mp1 + "/" + gga +
           R"("},{"id":"s0","connstring":")" + cs + "/WG/" + gga +
           R"(","check-bd3":0,"check-b1c":1,"check-gal":2,"check-glo":1},{"connstring":"no id, skipped"}]})";
  };
  ASSERT_EQ(castertest::Apply(R"({"id":"chk","type":"vrs.checker","conf":{}})"), "");
  auto any = plgbase::FindPluginByID("chk");
  ASSERT_TRUE(any.ObjPtr());
  auto chk = std::dynamic_pointer_cast<VrsCheckerPlg>(*any.ObjPtr());
  ASSERT_TRUE(chk);
  chk->ReportDelay = utils::kMillisecond * 100;
  chk->ReportInterval = utils::kMillisecond * 600;
  ASSERT_EQ(castertest::Apply(R"({"id":"chk","type":"vrs.checker","conf":)" + list("CG") + "}"), "");

  auto c1 = Client("chk-s1-1"), c0 = Client("chk-s0-1");
  ASSERT_TRUE(c1 && c0);
  EXPECT_EQ(chk->Sessions().size(), 2u);
  // the stream reaches the session: station, position and distance to the GGA sent
  ASSERT_TRUE(WaitFor([&] { return RowOf(Rows(""), "s1").AsString("xyz", "") != ""; }));
  ASSERT_TRUE(WaitFor([&] { return RowOf(Rows(""), "s1").AsFloat64("dis", -1) >= 0; }));
  SuperValue s1 = RowOf(Rows(""), "s1");
  gis::Xyz e = caster.Expected("CG", gga);
  EXPECT_EQ(s1.AsString("xyz", ""), utils::Sprintf("%.4f %.4f %.4f", e.X, e.Y, e.Z));
  EXPECT_LT(s1.AsFloat64("dis", -1), 0.01);
  // the station of the last 1005 or, after it, of the sample's epochs
  const int64_t staid = s1.AsInt64("staid", 0);
  EXPECT_TRUE(staid == 101 || staid == 2401) << staid;
  EXPECT_NE(caster.Heads().find("GET /CG HTTP/1.0"), std::string::npos);

  // the switches: only 1 turns a test on; check-bd3 0 keeps B1C and B2a off
  {
    auto s0 = chk->Session("s0");
    std::lock_guard lk(s0->mu);
    EXPECT_EQ(s0->chk->Bd3_check, 0);
    EXPECT_EQ(s0->chk->Gal_check, 0);
    EXPECT_EQ(s0->chk->Glo_check, 1);
    EXPECT_EQ(s0->chk->B1c_check, 1);
    EXPECT_EQ(s0->chk->B2a_check, 1);
  }

  // the same list again leaves the clients alone; a changed connection
  // string reconfigures the one client in place
  const int64_t before = c0->ConnectCount();
  ASSERT_EQ(castertest::Apply(R"({"id":"chk","type":"vrs.checker","conf":)" + list("CG") + "}"), "");
  ASSERT_EQ(castertest::Apply(R"({"id":"chk","type":"vrs.checker","conf":)" + list("IT") + "}"), "");
  EXPECT_EQ(Client("chk-s1-1"), c1);
  EXPECT_EQ(Client("chk-s0-1"), c0);
  EXPECT_TRUE(WaitFor([&] { return caster.Heads().find("GET /IT HTTP/1.0") != std::string::npos; }));
  EXPECT_EQ(c0->ConnectCount(), before);

  // data under a topic nobody listed: a session of its own, without a client
  ASSERT_FALSE(chk->DispatchData("zz", utils::Any(), utils::Any(utils::Bytes{0xD3, 0x00}), utils::Any()));
  EXPECT_FALSE(chk->DispatchData("zz", utils::Any(), utils::Any(std::string("not bytes")), utils::Any()));
  ASSERT_TRUE(WaitFor([&] { return !RowOf(Rows(""), "zz").IsNone(); }));
  SuperValue zz = RowOf(Rows(""), "zz");
  EXPECT_EQ(zz.AsFloat64("dis", 0), -1);
  EXPECT_EQ(zz.AsFloat64("delaySecs", 0), -1);
  EXPECT_EQ(zz.AsString("xyz", "?"), "");
  EXPECT_NE(zz.AsString("warn", "").find("缺少观测数据"), std::string::npos) << zz.AsString("warn", "");
  {
    auto s = chk->Session("zz");
    std::lock_guard lk(s->mu);
    EXPECT_EQ(s->chk->Bd3_check, 1);
    EXPECT_EQ(s->chk->Gal_check, 1);
    EXPECT_EQ(s->chk->Qzs_check, 0);
  }
  // the list filters by id text and is ordered by id
  SuperValue all = Rows("");
  ASSERT_EQ(all.Count(), 3);
  EXPECT_EQ(all.ValueByIndex(0).AsString("id", ""), "s0");
  EXPECT_EQ(all.ValueByIndex(2).AsString("id", ""), "zz");
  SuperValue some = Rows("&searchval=s");
  EXPECT_EQ(some.Count(), 2);

  // the periodic report: one line per session in id order
  const int64_t n0 = chk->ReportCount();
  ASSERT_TRUE(WaitFor([&] { return chk->ReportCount() >= n0 + 2; }));
  std::string rep = chk->LastReport();
  EXPECT_EQ(rep.rfind("s0:", 0), 0u) << rep;
  EXPECT_NE(rep.find("\r\ns1:"), std::string::npos) << rep;
  EXPECT_NE(rep.find("\r\nzz:缺少观测数据,\r\n"), std::string::npos) << rep;
  // the index page
  EXPECT_NE(castertest::Get("/plug/chk/status").body.find("<div><a href=\"status?type=1\">checker</a></div>"),
            std::string::npos);

  // Close stops the report; sessions and clients stay
  ASSERT_FALSE(chk->Close());
  const int64_t n1 = chk->ReportCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_LE(chk->ReportCount(), n1 + 1);
  EXPECT_TRUE(Client("chk-s1-1"));
  for (const char* id : {"chk-s1-1", "chk-s0-1", "chk"}) plgbase::PlgLoadCloseConf(id);
}

}  // namespace
