// The site record, the registry's loads, queries and checks, and its status
// pages through the control API on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>

#include <cmath>
#include <set>
#include <thread>

#include "MyProj/PrjHttpClt/tests/local_peer.h"
#include "gis/Geo.h"
#include "ornis/qrv/vrs3/PlgQrvVrsSite.h"
#include "utils/Format.h"
#include "vrs_site_test_support.h"
#include "sanitizers.h"

using namespace qrvcomm;
using namespace vrssitetest;
using utils::Time;
using wrapper::SuperValue;

namespace {

QrvVrsSitePojo NewRec(const std::string& id = "S1") { return QrvVrsSitePojo({}, id); }

void ExpectXyz(const Xyz3& got, double x, double y, double z, const std::string& what) {
  EXPECT_NEAR(got[0], x, 1e-9) << what;
  EXPECT_NEAR(got[1], y, 1e-9) << what;
  EXPECT_NEAR(got[2], z, 1e-9) << what;
}

// a registry configured without a source: rows come from the test
std::shared_ptr<PlgQrvVrsSite> Bare(const std::string& conf = "{}") {
  auto r = std::make_shared<PlgQrvVrsSite>();
  r->SetPlugID("bare");
  r->ReloadConf(*wrapper::NewSVFromBuf(conf).value);
  return r;
}

// a latitude north of (lat, lng) at dist metres on the registry's sphere
double LatAt(double lat, double dist) { return lat + dist / 6378137.0 * 180.0 / M_PI; }

}  // namespace

// ---------------------------------------------------------------- record

TEST(VrsSiteRecord, SettersKeepOffsetsAndRefuseBadText) {
  auto r = NewRec();
  EXPECT_FALSE(r.SetOffsetWgs84("0.1 0.2"));
  EXPECT_FALSE(r.SetOffsetWgs84(""));
  ExpectXyz(r.Wgs84Offset(), 0, 0, 0, "two numbers change nothing");
  EXPECT_TRUE(r.SetOffsetWgs84("  0.1   0.2\t 0.3 \r\n"));
  ExpectXyz(r.Wgs84Offset(), 0.1, 0.2, 0.3, "runs of blanks");
  EXPECT_FALSE(r.SetOffsetWgs84("0.1 0.2 0.3")) << "same offset is no change";
  EXPECT_FALSE(r.SetCgcs2000Xyz("1,2,0")) << "a zero component";

  EXPECT_TRUE(r.SetOffsetCGCS2000("0.5 0.5 0.5"));
  EXPECT_TRUE(r.SetXyz(10, 20, 30));
  ExpectXyz(r.CGCS2000Xyz(), 9.5, 19.5, 29.5, "position follows the ITRF2014 one");
  EXPECT_FALSE(r.SetXyz(10, 20, 30));

  auto q = NewRec();
  EXPECT_TRUE(q.SetCgcs2000Xyz("1 2 3"));
  EXPECT_TRUE(q.SetOffsetCGCS2000("0 5 5"));
  ExpectXyz(q.CGCS2000Xyz(), 0, -5, -5, "the offset sets the frame position from ITRF2014 (0)");
  EXPECT_TRUE(q.SetXyz(10, 20, 30));
  ExpectXyz(q.CGCS2000Xyz(), 0, -5, -5, "an offset with x 0 is unknown: the position is left");

  // a frame position sets its offset against the ITRF2014 position
  EXPECT_TRUE(q.SetWgs84Xyz("9;19,\t28"));
  ExpectXyz(q.Wgs84Offset(), 1, 1, 2, "offset = ITRF2014 - frame");
  EXPECT_FALSE(q.SetXyzStr("1 2 0"));
  EXPECT_FALSE(q.SetXyzStr("junk"));
  EXPECT_TRUE(q.SetXyzStr("11 21 31"));
  ExpectXyz(q.WGS84Xyz(), 10, 20, 29, "known offset moves the frame position");
}

TEST(VrsSiteRecord, FrameConversionTable) {
  auto r = NewRec();
  r.SetXyz(100, 200, 300);
  r.SetOffsetCGCS2000("1 1 1");
  r.SetOffsetWgs84("2 2 2");
  r.SetOffsetItrf2008("4 4 4");
  struct Case {
    int dst, src;
    double shift;  // added to every component
  } cases[] = {
      {kFrameCGCS2000, 0, 0},  {kFrameCGCS2000, 1, 0},  {kFrameCGCS2000, 2, 2 - 1}, {kFrameCGCS2000, 3, 4 - 1},
      {kFrameCGCS2000, 4, -1}, {kFrameWGS84, 1, 1 - 2}, {kFrameWGS84, 2, 0},        {kFrameWGS84, 3, 4 - 2},
      {kFrameWGS84, 7, -2},    {kFrameITRF2008, 1, 1 - 4}, {kFrameITRF2008, 2, 2 - 4}, {kFrameITRF2008, 3, 0},
      {kFrameITRF2008, 4, -4}, {kFrameITRF2014, 0, 0},  {kFrameITRF2014, 1, 1},     {kFrameITRF2014, 2, 2},
      {kFrameITRF2014, 3, 4},  {kFrameITRF2014, 4, 0},
  };
  for (const auto& c : cases) {
    auto p = r.ConvertTo(c.dst, c.src, 10, 20, 30);
    ExpectXyz(p, 10 + c.shift, 20 + c.shift, 30 + c.shift, utils::Sprintf("dst %d src %d", c.dst, c.src));
  }
}

TEST(VrsSiteRecord, ReceiptTimesAndDelayLists) {
  auto r = NewRec("A");
  EXPECT_FALSE(r.CheckOnline(utils::Duration(30 * 1000000000LL))) << "never heard";
  // the receipt lies 5 s (not 5.9) before a moment between the two readings
  const Time before = Time::Now();
  r.SetDelaySecs(5.9);
  const Time after = Time::Now();
  EXPECT_GE(r.LastRecvT().Sub(before).Seconds(), -5.0) << "the delay is cut to whole seconds";
  EXPECT_LE(r.LastRecvT().Sub(after).Seconds(), -5.0);
  const Time kept = r.LastRecvT();
  r.SetDelaySecs(60);
  EXPECT_EQ(r.LastRecvT().Sub(kept).ns, 0) << "an older time does not replace a newer one";
  r.SetLastRecv(Time::Now().Add(utils::Duration(3600 * 1000000000LL)));
  const Time before60 = Time::Now();
  r.SetDelaySecs(60);
  const Time after60 = Time::Now();
  EXPECT_GE(r.LastRecvT().Sub(before60).Seconds(), -60.0) << "a stored time in the future is replaced";
  EXPECT_LE(r.LastRecvT().Sub(after60).Seconds(), -60.0);
  // delays no time can hold: the oldest that can, and no answer for NaN
  auto far = NewRec("F");
  far.SetDelaySecs(-2.2e12);
  far.SetDelaySecs(std::nan(""));
  EXPECT_NEAR(far.LastRecvT().Sub(Time::Now()).Seconds(), 1e9, 5);
  far.SetLastRecv(Time());
  far.SetDelaySecs(1e18);
  EXPECT_NEAR(Time::Now().Sub(far.LastRecvT()).Seconds(), 1e9, 5);

  auto b = NewRec("B");
  b.SetDelaySecs(3600);
  std::string out;
  r.PackRecvDelayEx(out, ';');
  b.PackRecvDelayEx(out, ';');
  NewRec("never").PackRecvDelayEx(out, ';');
  ASSERT_EQ(out.rfind("A:6", 0), 0u) << out;  // 60.x s
  EXPECT_EQ(out.find(';'), std::string::npos) << "an hour old and never heard are skipped: " << out;
  auto c = NewRec("C");
  c.SetDelaySecs(2);
  r.PackRecvDelayEx(out, ';');
  c.PackRecvDelayEx(out, ';');
  EXPECT_NE(out.find(";C:2."), std::string::npos) << out;
}

TEST(VrsSiteRecord, PackUnPackCarriesTheSite) {
  auto a = NewRec("A");
  a.SetXyz(-2267749.1, 5009154.3, 3221290.7);
  a.SetCgcs2000Xyz("-2267749.6 5009154.7 3221290.4");
  a.SetWgs84Xyz("-2267749.3 5009154.1 3221290.9");
  a.SetItrf2008Xyz("-2267749.2 5009154.2 3221290.6");
  a.SetAnttype("ANT");
  a.SetRegion("#r#");
  a.SetQua(1);
  a.SetConnString("ntripclt://u:p@h:1/A");
  a.SetDelaySecs(3);
  auto o = wrapper::NewSVObject();
  a.Pack(o, 1);
  EXPECT_EQ(o.StringByName("xyz", ""), "-2267749.1000 5009154.3000 3221290.7000");
  EXPECT_NEAR(double(o.AsInt64("recvdelayms", 0)), 3000, 600);

  auto b = NewRec("A");
  EXPECT_TRUE(b.UnPack(o));
  EXPECT_TRUE(a.CompareItrfXyz(b));
  EXPECT_EQ(b.GetConnString(), "ntripclt://u:p@h:1/A");
  EXPECT_EQ(b.PosiQua(), 1);
  EXPECT_EQ(b.ChangeCnt(), 1);
  EXPECT_FALSE(b.UnPack(o)) << "the same object again changes nothing";

  auto noXyz = o.Clone();
  noXyz.RemoveKey("xyz");
  noXyz.SetKeyValue("anttype", std::string("OTHER"));
  EXPECT_FALSE(b.UnPack(noXyz));
  EXPECT_EQ(b.GetAnttype(), "ANT");

  auto delayOnly = o.Clone();
  delayOnly.SetKeyValue("recvdelayms", int64_t(1000));
  auto before = b.LastRecvT();
  EXPECT_FALSE(b.UnPack(delayOnly));
  EXPECT_TRUE(b.LastRecvT().After(before)) << "receipt time moves without a change";
}

TEST(VrsSiteRecord, StationIdAndAnswerText) {
  EXPECT_EQ(MakeStaId(10.0, 45.0), 178);
  VrsPack p;
  p.MainSiteID = "M";
  p.SiteID_0 = "A";
  p.SiteID_1 = "B";
  p.MainSiteDis = 12345678;  // millimetres: 12.35 km
  p.GpsN = 8, p.GloN = 5, p.GalN = 6, p.Bd3N = 9, p.Bd2N = 4, p.QzsN = 1;
  EXPECT_EQ(p.String(), "M,A,B,12.35,G:8,R:5,E:6,C3:9,C2:4,J:1");
}

TEST(VrsSiteRecord, ConnStringMask) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"ntripclt://site:s3cret@127.0.0.1:2101/MP", "ntripclt://site:****@127.0.0.1:2101/MP"},
      {"ntripclt://127.0.0.1:2101/MP", "ntripclt://127.0.0.1:2101/MP"},
      {"tcp://user@10.0.0.1:80", "tcp://user@10.0.0.1:80"},
      {"host=h;user=u;password=pw;db=x", "host=h;user=u;password=****;db=x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSiteConnString(c.in), c.out) << c.in;
}

// -------------------------------------------------------------- registry

TEST(VrsSiteRegistry, StationTableReloadAddsChangesAndRemoves) {
  auto reg = Bare();
  reg->ReloadFromDBTable(Rows({Row("A", Ecef(25, 101)), Row("B", Ecef(25.5, 101.5)),
                               Row("N", Ecef(26, 102), 1, "#r#", "ANTNONE         NONE")}));
  ASSERT_EQ(reg->SiteCount(), 3);
  EXPECT_EQ(reg->FindBySiteId("N")->GetAnttype(),
            "ANTNONE\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0NONE");
  EXPECT_EQ(reg->FindBySiteId("N")->GetAnttype().size(), 29u);
  EXPECT_EQ(reg->FindBySiteId("A")->GetAnttype(), "TRM59800.00     NONE");
  ExpectXyz(reg->FindBySiteId("A")->Cgcs2000Offset(), 0.5, -0.4, 0.3, "offset from the row");
  Time up = reg->LastUpT();
  ASSERT_FALSE(up.IsZero());

  reg->ReloadFromDBTable(Rows({}));
  EXPECT_EQ(reg->SiteCount(), 3) << "zero rows keep the sites";

  auto off = Row("B", Ecef(25.5, 101.5));
  off.SetKeyValue("fstate", int64_t(0));
  reg->ReloadFromDBTable(Rows({Row("A", Ecef(25, 101)), off, Row("N", Ecef(26, 102), 1, "#r#", "ANTNONE         NONE")}));
  EXPECT_EQ(reg->SiteCount(), 2) << "fstate 0 removes the site";
  EXPECT_FALSE(reg->FindBySiteId("B"));
  EXPECT_TRUE(reg->LastUpT().After(up)) << "a removal builds a new snapshot";
}

TEST(VrsSiteRegistry, NearestSiteQueries) {
  auto early = std::make_shared<PlgQrvVrsSite>();
  EXPECT_FALSE(early->FindNearestSitePojoBLH(25, 101, 0));
  EXPECT_EQ(early->FindNearestSitePojoBLHEx(25, 101, 0).first, -1);
  EXPECT_FALSE(early->FindNearestSitePojo(-1284178, 5628839, 2684296));

  auto reg = Bare();
  auto zeroX = Row("Z", Ecef(25, 101));
  zeroX.SetKeyValue("fposix", 0.0);
  reg->ReloadFromDBTable(Rows({Row("A", Ecef(25, 101, 0)), zeroX}));
  struct {
    double dist;
    bool found;
  } cases[] = {{199999, true}, {200001, false}};
  for (const auto& c : cases) {
    double lat = LatAt(25, c.dist);
    EXPECT_EQ(bool(reg->FindNearestSitePojoBLH(lat, 101, 0)), c.found) << c.dist;
    auto [d, s] = reg->FindNearestSitePojoBLHEx(lat, 101, 0);
    ASSERT_TRUE(s) << "no limit in the Ex form";
    EXPECT_EQ(s->GetId(), "A") << "a site with x 0 is never nearest";
    EXPECT_NEAR(d, c.dist, 0.5);
  }
  EXPECT_EQ(reg->FindNearestSitePojoBLHEx(0, 0, 0).first, -1);
  auto p = Ecef(25.01, 101.01, 0);
  ASSERT_TRUE(reg->FindNearestSitePojo(p[0], p[1], p[2]));
  EXPECT_EQ(reg->CalcuSiteDis("A", "A"), 0);
  EXPECT_EQ(reg->CalcuSiteDis("A", "nope"), -1);
  EXPECT_EQ(reg->String(), "request cnt:2\r\n");

  auto [v, err] = reg->OnObjectNotify(utils::Any(), 2, utils::Any(std::string("not json")));
  EXPECT_EQ(err.Msg(), "非法的JSON配置");
  EXPECT_EQ(reg->SiteCount(), 2);
}

TEST(VrsSiteRegistry, OnlineWindowFollowsTheReloadInterval) {
  std::string list = R"({"list":[{"id":"A","delay":25},{"id":"B","delay":31},{"id":"X","delay":1}]})";
  testpeer::LocalPeer peer([&](whttp::ResponseWriter& w, whttp::Request&) { w.Write(list); });
  // A far, heard 25 s ago; B near, heard 31 s ago
  struct {
    int interval;
    const char* nearest;
  } cases[] = {{10, "A"}, {60, "B"}};
  for (const auto& c : cases) {
    auto reg = Bare(utils::Sprintf(R"({"reload-interval-secs":%d})", int64_t(c.interval)));
    reg->ReloadFromDBTable(Rows({Row("A", Ecef(26, 101)), Row("B", Ecef(25, 101))}));
    EXPECT_EQ(reg->FindNearestOnline(25, 101).first->GetId(), "B") << "without online state times are ignored";
    reg->ReloadConf(*wrapper::NewSVFromBuf(utils::Sprintf(R"({"reload-interval-secs":%d,"online-qry-url":"%s"})",
                                                          int64_t(c.interval), peer.Url("/online")))
                         .value);
    ASSERT_TRUE(reg->OnlineQryIsValid()) << reg->LastWarn();
    auto [s, d] = reg->FindNearestOnline(25, 101);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetId(), c.nearest) << "interval " << c.interval;
  }
}

TEST(VrsSiteRegistry, StationListForTheEngine) {
  auto reg = Bare();
  auto noAnt = Row("D", Ecef(25, 101), 1, "#yn#");
  noAnt.SetKeyValue("fantnam", std::string(""));
  reg->ReloadFromDBTable(Rows({Row("B", Ecef(25, 101), 1, "#gz##yn#"), Row("A", Ecef(25, 102), 1, "#yn#"),
                               Row("C", Ecef(25, 103), 2, "#yn#"), Row("E", Ecef(25, 104), 1, "#YN#"), noAnt}));
  auto arr = wrapper::NewSVArray();
  reg->GetStationList4Vrs("YN", arr, utils::Duration(1200 * 1000000000LL));
  ASSERT_EQ(arr.Count(), 2) << arr.AsJSONBytesEx(false, false);
  EXPECT_EQ(arr.ValueByIndex(0).StringByName("name", ""), "A") << "ascending id order";
  EXPECT_EQ(arr.ValueByIndex(1).StringByName("name", ""), "B");
  auto a = arr.ValueByIndex(0);
  EXPECT_EQ(a.StringByName("cutoff", ""), "7");
  EXPECT_EQ(a.StringByName("receiver", ""), "TRIMBLE ALLOY");
  auto p = reg->FindBySiteId("A")->ITRF2014Xyz();
  EXPECT_EQ(a.StringByName("xyzenu", ""), utils::Sprintf("%13.3f %13.3f %13.3f 0.0 0.0 0.0", p[0], p[1], p[2]));
}

TEST(VrsSiteChecks, AbnormalSiteReport) {
  auto reg = Bare();
  EXPECT_EQ(reg->CheckAbnormal("\r\n"), "缺少参与组网的站点");
  reg->ReloadFromDBTable(Rows({Row("Q0", Ecef(25, 101), 0)}));
  EXPECT_EQ(reg->CheckAbnormal("\r\n"), "缺少参与组网的站点") << "qua 0 takes no part";

  auto zeroZ = Row("Z", Ecef(25, 101));
  zeroZ.SetKeyValue("fposiz", 0.0);
  auto exempt = zeroZ.Clone();
  exempt.SetKeyValue("fmountpoint", std::string("T"));
  exempt.SetKeyValue("fntripsvrtype", int64_t(1));
  auto two = Row("M", Ecef(25, 102));
  two.SetKeyValue("foffsetcgcs2000", std::string(""));  // no CGCS2000 position
  two.SetKeyValue("foffsetwgs84", std::string("0.1 0 0.1"));
  auto at = Row("P", Ecef(25, 103));
  at.SetKeyValue("foffsetitrf2008", std::string("1.0 1.0 -1.0"));  // threshold 1.0: no finding
  auto above = Row("Q", Ecef(25, 104));
  above.SetKeyValue("foffsetitrf2008", std::string("1.0001 0.5 0.5"));
  reg->ReloadFromDBTable(Rows({zeroZ, exempt, two, at, above}));
  EXPECT_EQ(reg->CheckAbnormal("\r\n"),
            "[M]cgcs2000缺少坐标值设定,wgs84偏差设定疑似异常:0.1000 0.0000 0.1000\r\n"
            "[Q]itrf2008偏差设定疑似异常\xEF\xBC\x9A" "1.0001 0.5000 0.5000\r\n"
            "[Z]坐标缺失");
  EXPECT_EQ(reg->LastChk(), reg->CheckAbnormal("\r\n")) << "kept after the reload";
}

TEST(VrsSiteChecks, OffsetComparisonReport) {
  auto one = Bare();
  one->ReloadFromDBTable(Rows({Row("A", Ecef(25, 101))}));
  EXPECT_EQ(one->CheckOffsetAbnormal(0.1, 0.1, 0.1), "[A]检测次数：0\r\n" + std::string(44, '=') + "\r\n");

  for (double km : {119.0, 121.0}) {
    auto reg = Bare();
    auto b = Row("B", Ecef(LatAt(25, km * 1000), 101));
    b.SetKeyValue("foffsetcgcs2000", std::string("0.2500 -0.4000 0.3000"));  // x 0.25 below A's
    reg->ReloadFromDBTable(Rows({Row("A", Ecef(25, 101)), b}));
    std::string rep = reg->CheckOffsetAbnormal(0.25, 9, 9);
    SCOPED_TRACE(rep);
    EXPECT_NE(rep.find("[A]检测次数：" + std::string(km < 120 ? "1" : "0") + "\r\n"), std::string::npos);
    bool counted = rep.find("CGCS2000,A-B,1,") != std::string::npos;
    EXPECT_EQ(counted, km < 120) << "A-B differ by exactly tx in x";
    if (km < 120) {
      EXPECT_NE(rep.find("CGCS2000,A-B,1,  119.0"), std::string::npos);
      EXPECT_EQ(rep.find("ITRF2008,"), std::string::npos) << "equal offsets are not counted";
      size_t head = rep.find("CGCS2000,A-B");
      size_t eol = rep.find("\r\n", head);
      ASSERT_NE(eol, std::string::npos);
      std::string line = rep.substr(head, eol - head);
      EXPECT_EQ(line.substr(35, 24), ",  0.5000 -0.4000 0.3000") << line;
      EXPECT_EQ(line.substr(59, 2), ", ") << line;
      EXPECT_EQ(rep.substr(eol + 2, 59), std::string(35, ' ') + ",  0.2500 -0.4000 0.3000");
    }
  }
}

// ------------------------------------------------------------------ pages

namespace {
std::shared_ptr<PlgQrvVrsSite> PagesSite(const std::string& id) {
  auto reg = MakeSite(id, R"({"reload-interval-secs":0})");
  if (reg)
    reg->ReloadFromDBTable(Rows({Row("KMJ1", Ecef(25.0571, 101.0920), 1, "#yn#"), Row("KMJ2", Ecef(25.5, 102.7), 1, "#yn#"),
                                 Row("GZ01", Ecef(23.1, 113.3), 1, "#gd#")}));
  return reg;
}
}  // namespace

TEST(VrsSitePages, SiteListFiltersOrderAndMasks) {
  auto reg = PagesSite("vrs_pages_1");
  ASSERT_TRUE(reg);
  auto all = Get("/plug/vrs_pages_1/status?type=1&json=1").json;
  ASSERT_EQ(all.Count(), 3) << all.AsJSONBytesEx(false, false);
  EXPECT_EQ(all.ValueByIndex(0).StringByName("id", ""), "GZ01");
  EXPECT_EQ(all.ValueByIndex(0).StringByName("connstring", ""), "ntripclt://site:****@127.0.0.1:2101/GZ01");
  EXPECT_FALSE(all.ValueByIndex(0).Exists("dis")) << "posi empty";
  EXPECT_EQ(all.ValueByIndex(0).StringByName("cgcs2000", "").find("(0.5000 -0.4000 0.3000)") != std::string::npos,
            true);
  auto unsorted = Get("/plug/vrs_pages_1/status?type=1&json=1&sortflag=0").json;
  std::set<std::string> ids, sns;
  for (int i = 0; i < unsorted.Count(); ++i) {
    ids.insert(unsorted.ValueByIndex(i).StringByName("id", ""));
    sns.insert(std::to_string(unsorted.ValueByIndex(i).AsInt64("sn", 0)));
  }
  EXPECT_EQ(ids, (std::set<std::string>{"GZ01", "KMJ1", "KMJ2"}));
  EXPECT_EQ(sns, (std::set<std::string>{"1", "2", "3"}));

  struct {
    const char* query;
    int n;
  } cases[] = {{"&region=yn", 2},       {"&region=YN", 0},          {"&searchval=KMJ", 2},
               {"&searchval=GZ01", 1},  {"&conntype=ntripclt", 3},  {"&conntype=tcp", 0},
               {"&searchval=s3cret", 0}, {"&searchval=2101/KMJ", 2}, {"&region=gd&searchval=KMJ", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(Get(std::string("/plug/vrs_pages_1/status?type=1&json=1") + c.query).json.Count(), c.n) << c.query;

  auto withDis = Get("/plug/vrs_pages_1/status?type=1&json=1&posi=114,30").json;
  for (int i = 0; i < withDis.Count(); ++i) {
    std::string dis = withDis.ValueByIndex(i).StringByName("dis", "");
    EXPECT_NE(dis.find("(KM)"), std::string::npos) << dis;
  }
  auto table = Get("/plug/vrs_pages_1/status?type=1");
  EXPECT_EQ(table.status, 200);
  EXPECT_EQ(table.body.find("s3cret"), std::string::npos) << "no password on the table page";
  Release("vrs_pages_1");
}

TEST(VrsSitePages, ChangeListNearestAndReport) {
  auto fresh = MakeSite("vrs_pages_0", R"({"reload-interval-secs":0})");
  ASSERT_TRUE(fresh);
  auto none = Get("/plug/vrs_pages_0/status?type=3&json=1&last=0").json;
  EXPECT_EQ(none.AsInt64("last", 0), -62135596800LL);
  EXPECT_FALSE(none.Exists("list"));
  EXPECT_EQ(none.StringByName("type", ""), "site-changed-list");
  Release("vrs_pages_0");

  auto reg = PagesSite("vrs_pages_2");
  ASSERT_TRUE(reg);
  auto full = Get("/plug/vrs_pages_2/status?type=3&json=1&last=0").json;
  ASSERT_EQ(full.ValueByName("list").Count(), 3) << full.AsJSONBytesEx(false, false);
  int64_t last = full.AsInt64("last", 0);
  EXPECT_EQ(last, reg->LastUpT().UnixSec());
  EXPECT_TRUE(full.Exists("now") && full.Exists("delaylst"));
  EXPECT_EQ(full.AsJSONBytesEx(false, false).find("s3cret"), std::string::npos);
  auto same = Get("/plug/vrs_pages_2/status?type=3&json=1&last=" + std::to_string(last)).json;
  EXPECT_FALSE(same.Exists("list"));
  EXPECT_EQ(same.AsInt64("last", 0), last);

  for (const char* posi : {"101.0920,25.0571", "25.0571,101.0920"}) {
    auto v = Get(std::string("/plug/vrs_pages_2/status?type=5&posi=") + posi).json;
    EXPECT_EQ(v.AsInt64("code", -1), 0) << posi;
    EXPECT_EQ(v.StringByName("id", ""), "KMJ1") << posi;
    EXPECT_LT(v.AsFloat64("dis", 99), 1.0) << posi;
  }
  auto empty = Get("/plug/vrs_pages_2/status?type=5").json;
  EXPECT_EQ(empty.AsInt64("code", 0), -1);
  EXPECT_EQ(empty.StringByName("msg", ""), "posi is empty!");

  EXPECT_EQ(Get("/plug/vrs_pages_2/status?type=4").body, reg->LastChk());
  auto st = Get("/plug/vrs_pages_2/status?type=99&json=1").json;
  EXPECT_EQ(st.AsInt64("site-n", 0), 3);
  EXPECT_FALSE(st.Exists("selsql")) << "no datasource";
  EXPECT_EQ(st.StringByName("chk-threshold", ""), "cgcs2000:1.50, wgs84:1.20, itrf2008:1.00");
  auto index = Get("/plug/vrs_pages_2/status").body;
  for (const char* label : {"status", "msglist", "sitelst", "sitelst-encode", "sitelst-vrs", "site-changed-list",
                            "abnormal", "findonline", "xyztrans"})
    EXPECT_NE(index.find(std::string("\">") + label + "</a></div>"), std::string::npos) << label;
  // emptying the message list needs the credential
  EXPECT_EQ(Get("/plug/vrs_pages_2/status?type=98&clean=1").status, 401);
  EXPECT_EQ(Get("/plug/vrs_pages_2/status?type=98&clean=1", true).status, 200);
  Release("vrs_pages_2");
}

TEST(VrsSitePages, FrameConversion) {
  auto reg = PagesSite("vrs_pages_3");
  ASSERT_TRUE(reg);
  auto p = Ecef(25.06, 101.09, 1900);
  std::string xyz = utils::Sprintf("%.4f,%.4f,%.4f", p[0], p[1], p[2]);
  struct {
    const char *src, *dst, *dstName;
    double shift[3];
  } cases[] = {{"cgcs2000", "cgcs2000", "CGCS2000", {0, 0, 0}},
               {"CGCS2000", "itrf2014", "ITRF2014", {0.5, -0.4, 0.3}},
               {"itrf2014", "wgs84", "WGS84", {-0.2, -0.2, 0.2}},
               {"foo", "itrf2008", "ITRF2008", {0.4, -0.5, 0.2}}};
  for (const auto& c : cases) {
    auto v = Get(utils::Sprintf("/plug/vrs_pages_3/status?type=6&xyz=%s&srcitrf=%s&dstitrf=%s&qua=4", xyz, c.src, c.dst))
                 .json;
    SCOPED_TRACE(v.AsJSONBytesEx(false, false));
    EXPECT_EQ(v.AsInt64("code", -1), 0);
    EXPECT_EQ(v.StringByName("siteid", ""), "KMJ1");
    EXPECT_EQ(v.StringByName("dstitrf", ""), c.dstName);
    EXPECT_EQ(v.StringByName("dstxyz", ""), utils::Sprintf("%.4f %.4f %.4f", p[0] + c.shift[0], p[1] + c.shift[1],
                                                           p[2] + c.shift[2]));
    std::string gga = v.StringByName("dstgga", "");
    EXPECT_EQ(gga.rfind("$GNGGA,", 0), 0u);
    EXPECT_NE(gga.find(",4,12,"), std::string::npos) << "quality from qua";
  }
  for (auto [q, msg] : {std::pair{"", "xyz is empty!"}, {"&xyz=1,2,3", "srcitrf is empty!"},
                        {"&xyz=1,2,3&srcitrf=wgs84", "dstitrf is empty!"}})
    EXPECT_EQ(Get(std::string("/plug/vrs_pages_3/status?type=6") + q).json.StringByName("msg", ""), msg);
  auto empty = MakeSite("vrs_pages_4", R"({"reload-interval-secs":0})");
  EXPECT_EQ(Get("/plug/vrs_pages_4/status?type=6&xyz=" + xyz + "&srcitrf=wgs84&dstitrf=wgs84").json.StringByName("msg", ""),
            "site list is invalid!");
  Release("vrs_pages_3");
  Release("vrs_pages_4");
}

TEST(VrsSitePages, ChainedRegistryCopiesTheFirst) {
  auto a = PagesSite("vrs_chain_a");
  ASSERT_TRUE(a);
  auto b = MakeSite("vrs_chain_b", utils::Sprintf(R"({"reload-interval-secs":0,"url":"%s"})",
                                                  Base() + "/plug/vrs_chain_a/status?type=3&json=1&last=$lastchanged$"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->SiteCount(), 3);
  EXPECT_TRUE(b->FindBySiteId("KMJ1")->CompareItrfXyz(*a->FindBySiteId("KMJ1")));
  EXPECT_EQ(b->LastChk(), a->LastChk());

  // the change list tells changes apart by whole seconds
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  a->ReloadFromDBTable(Rows({Row("KMJ1", Ecef(25.0571, 101.0920), 1, "#yn#"), Row("GZ01", Ecef(23.1, 113.3), 1, "#gd#")}));
  b->ReloadBaseSite();
  EXPECT_EQ(b->SiteCount(), 2) << "a deletion is copied";
  EXPECT_FALSE(b->FindBySiteId("KMJ2"));
  b->ReloadBaseSite();
  EXPECT_EQ(b->SiteCount(), 2) << "no change since: nothing removed";
  Release("vrs_chain_b");
  Release("vrs_chain_a");
}

TEST(VrsSiteRegistry, UrlFormsAndLastChanged) {
  std::string body;
  std::vector<std::string> uris;
  std::mutex mu;
  testpeer::LocalPeer peer([&](whttp::ResponseWriter& w, whttp::Request& r) {
    std::lock_guard lk(mu);
    uris.push_back(r.RequestURI);
    w.Write(body);
  });
  auto p1 = Ecef(25, 101), p2 = Ecef(25.2, 101.3);
  auto set = [&](const std::string& b) {
    std::lock_guard lk(mu);
    body = b;
  };
  set(utils::Sprintf(R"({"type":"site-changed-list","last":1700000000,"list":[{"id":"A","xyz":"%.4f %.4f %.4f",)"
                     R"("posiqua":1,"anttype":"ANT"}],"delaylst":"A:4.0;nope:1"})",
                     p1[0], p1[1], p1[2]));
  auto reg = Bare(utils::Sprintf(R"({"reload-interval-secs":0,"url":"%s"})", peer.Url("/sites?since=$lastchanged$")));
  ASSERT_EQ(reg->SiteCount(), 1);
  EXPECT_TRUE(reg->OnlineQryIsValid()) << "the delay list sets the online state";
  set(R"({"type":"site-changed-list","last":1700000001,"delaylst":""})");
  reg->ReloadBaseSite();
  EXPECT_EQ(reg->SiteCount(), 1) << "a change list without list removes nothing";
  {
    std::lock_guard lk(mu);
    ASSERT_GE(uris.size(), 2u);
    EXPECT_EQ(uris[0], "/sites?since=-62135596800");
    EXPECT_EQ(uris[1], "/sites?since=1700000000");
  }

  // form B then form C replace the list
  set(utils::Sprintf(R"({"data":{"sta":[{"mountpoint":"B1","posix":%.4f,"posiy":%.4f,"posiz":%.4f},)"
                     R"({"mountpoint":"B2","enabled":false,"posix":1,"posiy":2,"posiz":3}]}})",
                     p2[0], p2[1], p2[2]));
  reg->ReloadBaseSite();
  EXPECT_EQ(reg->SiteCount(), 1);
  EXPECT_TRUE(reg->FindBySiteId("B1"));
  set(utils::Sprintf(R"({"data":[{"fmountpoint":"C1","fstate":1,"fposix":%.4f,"fposiy":%.4f,"fposiz":%.4f,)"
                     R"("fconnstring":"ntripclt://x/C1","fposiqua":"1"}]})",
                     p2[0], p2[1], p2[2]));
  reg->ReloadBaseSite();
  ASSERT_TRUE(reg->FindBySiteId("C1"));
  EXPECT_EQ(reg->SiteCount(), 1);
  EXPECT_EQ(reg->FindBySiteId("C1")->GetConnString(), "ntripclt://x/C1");
  EXPECT_EQ(reg->FindBySiteId("C1")->PosiQua(), 1);
  for (const char* bad : {"not json", R"({"other":1})", R"({"data":[]})"}) {
    set(bad);
    reg->ReloadBaseSite();
    EXPECT_EQ(reg->SiteCount(), 1) << bad;
  }
}

// A reply with another status than 2xx (its own host's "503 too many
// connections") is a failure named by its status, never data to parse: it
// was parsed, and a JSON body replaced the list.
TEST(VrsSiteRegistry, NonOkRepliesAreNamedByTheirStatus) {
  auto p = Ecef(25, 101);
  std::atomic<int> status{200};
  std::string body = utils::Sprintf(R"({"data":[{"fmountpoint":"S1","fstate":1,"fposix":%.4f,"fposiy":%.4f,"fposiz":%.4f}]})",
                                    p[0], p[1], p[2]);
  const std::string other = utils::Sprintf(
      R"({"data":[{"fmountpoint":"S9","fstate":1,"fposix":%.4f,"fposiy":%.4f,"fposiz":%.4f}]})", p[0], p[1], p[2]);
  std::mutex mu;
  testpeer::LocalPeer peer([&](whttp::ResponseWriter& w, whttp::Request&) {
    std::lock_guard lk(mu);
    if (status.load() != 200) w.WriteHeader(status.load());
    w.Write(body);
  });
  auto reg = Bare(utils::Sprintf(R"({"reload-interval-secs":0,"url":"%s","online-qry-url":"%s"})", peer.Url("/s"),
                                 peer.Url("/online")));
  ASSERT_TRUE(reg->FindBySiteId("S1"));
  for (int st : {503, 404, 500}) {
    {
      std::lock_guard lk(mu);
      body = other;
    }
    status = st;
    reg->ReloadBaseSite();
    EXPECT_TRUE(reg->FindBySiteId("S1")) << st;
    EXPECT_FALSE(reg->FindBySiteId("S9")) << st;
    {
      std::lock_guard lk(mu);
      body = "too many connections";
    }
    reg->ReloadFromOnlineUrl();
    EXPECT_NE(reg->LastWarn().find("HTTP " + std::to_string(st)), std::string::npos) << reg->LastWarn();
    EXPECT_EQ(reg->LastWarn().find("解析异常"), std::string::npos) << reg->LastWarn();
  }
}

TEST(VrsSiteRegistry, TimerReloadsUntilRelease) {
  auto p = Ecef(25, 101);
  std::string body = utils::Sprintf(R"({"data":[{"fmountpoint":"T1","fstate":1,"fposix":%.4f,"fposiy":%.4f,"fposiz":%.4f}]})",
                                    p[0], p[1], p[2]);
  testpeer::LocalPeer peer([&](whttp::ResponseWriter& w, whttp::Request&) { w.Write(body); });
  auto reg = MakeSite("vrs_timer", utils::Sprintf(R"({"reload-interval-secs":1,"url":"%s"})", peer.Url("/s")));
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->SiteCount(), 1);
  EXPECT_TRUE(testpeer::WaitFor([&] { return peer.hits.load() >= 3; }, std::chrono::seconds(10)))
      << "the timer posts loads";
  Release("vrs_timer");
  int after = peer.hits.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_LE(peer.hits.load(), after + 1) << "a released registry stops loading";
}

TEST(VrsSitePages, OnlineUrlCredentialsAreMasked) {
  // port 1 on loopback refuses: the failure lands in "warn"
  auto reg = MakeSite("vrs_pages_5", R"({"reload-interval-secs":0,"online-qry-url":"http://ops:Hidd3n@127.0.0.1:1/online"})");
  ASSERT_TRUE(reg);
  auto st = Get("/plug/vrs_pages_5/status?type=99&json=1");
  EXPECT_EQ(st.json.StringByName("online-qry-url", ""), "http://ops:****@127.0.0.1:1/online");
  EXPECT_NE(st.json.StringByName("warn", "").find("获取基站在线信息异常"), std::string::npos) << st.body;
  EXPECT_EQ(st.body.find("Hidd3n"), std::string::npos) << st.body;
  EXPECT_FALSE(st.json.AsBool("online-qry-isvalid", true));
  Release("vrs_pages_5");
}

TEST(VrsSitePages, FrameLoadFailureAndPluginMakerList) {
  auto reg = MakeSite("vrs_pages_6", R"({"reload-interval-secs":0})");
  ASSERT_TRUE(reg);
  auto noItrf2008 = Row("KMJ9", Ecef(25.1, 101.1), 1, "#yn#");
  noItrf2008.SetKeyValue("foffsetitrf2008", std::string(""));
  reg->ReloadFromDBTable(Rows({noItrf2008, Row("GZ01", Ecef(23.1, 113.3), 1, "#gd#")}));
  auto msgs = Get("/plug/vrs_pages_6/status?type=98&n=100&searchval=");
  EXPECT_NE(msgs.body.find("[KMJ9]坐标框架加载失败:"), std::string::npos) << msgs.body;
  EXPECT_EQ(msgs.body.find("[GZ01]坐标框架加载失败"), std::string::npos);
  EXPECT_EQ(msgs.body.find("s3cret"), std::string::npos) << "the row is shown masked";

  struct {
    const char* args;
    int n;
  } cases[] = {{"type=1&region=yn", 1}, {"type=1", 2}, {"type=10&searchval=GZ", 1}, {"type=2&region=yn", 0}, {"", 0}};
  for (const auto& c : cases) {
    auto arr = wrapper::NewSVArray();
    EXPECT_TRUE(reg->FillJsonStatus(arr, {utils::Any(std::string(c.args))}));
    EXPECT_EQ(arr.Count(), c.n) << c.args;
  }
  auto arr = wrapper::NewSVArray();
  EXPECT_TRUE(reg->FillJsonStatus(arr, {utils::Any(std::string("type=1")), utils::Any(std::string("x"))}));
  EXPECT_EQ(arr.Count(), 0) << "only one text argument fills";
  Release("vrs_pages_6");
}
