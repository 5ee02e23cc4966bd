// The NTRIP-client trace table: events of both gateway kinds become records
// and trace outputs, disconnects are judged, silent sessions end, relay
// sessions show their grid's gateway record, and pages mask credentials.
#include <gtest/gtest.h>

#include <mutex>

#include "ornis/gnssv2/PlgVrsCaster.h"
#include "ornis/gnssv2/SvPipePlugins.h"
#include "ornis/gnssv2/tests/vrs_stand_in.h"
#include "ornis/qrv/vrs3/QrvVrsNtripCltTrace.h"
#include "plg/plgcore/PlgCore.h"
#include "plugs/gnss-plugs/tests/caster_peer_support.h"
#include "utils/Bits.h"
#include "plg/plgbase/PlgLoader.h"
#include "utils/ObjFactory.h"
#include "vrs_site_test_support.h"

namespace {

using vrssitetest::Apply;
using vrssitetest::Get;
using vrssitetest::Release;

struct Fixture {
  std::shared_ptr<qrvcomm::QrvVrsNtripCltTrace> trace;
  std::shared_ptr<vrssitetest::Recorder> sink;
  std::string id;
  explicit Fixture(const std::string& name) : id(name) {
    sink = vrssitetest::MakeRecorder(id + "_out");
    EXPECT_EQ(Apply(R"({"id":")" + id + R"(","type":"qrv.vrs.ntripclt.trace","conf":{"output":{"id":")" + id +
                    R"(_out","topic":"tr","templ":"{\"k\":\"v\"}"}}})"),
              "");
    trace = std::dynamic_pointer_cast<qrvcomm::QrvVrsNtripCltTrace>(*plgbase::FindPluginByID(id).ObjPtr());
  }
  ~Fixture() {
    Release(id);
    Release(id + "_out");
  }
  void In(const std::string& json) { trace->InputNtripCltTraceVal(utils::Any(json)); }
};

std::string Ev(const std::string& kind, int action, const std::string& sid, int64_t t, const std::string& more = "") {
  return utils::Sprintf(R"({"datatype":"%s","action":%d,"sessionid":"%s","t":%d,"clientid":"u-%s"%s})", kind,
                        int64_t(action), sid, t, sid, more.empty() ? "" : "," + more);
}

const std::string kAio = qrvcomm::kKindAio, kRelay = qrvcomm::kKindCorsRelay;
const std::string kFix = R"("data":"$GPGGA,1*00","b":30.5,"l":114.3)";

TEST(QrvVrsNtripCltTrace, DisconnectsAreJudged) {
  Fixture f("tr_judge");
  ASSERT_TRUE(f.trace && f.sink);
  struct Case {
    std::string name, data, dis;
    int64_t endT;
    int abnormal;
    std::string msg;
  } cases[] = {
      {"never a position", "", "", 1100, 1, "没有收到用户定位数据"},
      {"latitude 0", R"("data":"$GPGGA,1*00","b":0,"l":114.3)", "", 1100, 1, "终端尚未进行定位"},
      {"59 s", kFix, "", 1059, 1, "连接时间少于1分钟"},
      {"60 s", kFix, "", 1060, 0, ""},
      {"sender's judgement kept", "", R"("abnormal":1,"msg":"quota")", 1100, 1, "quota"},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sid = "s" + std::to_string(k++);
    f.In(Ev(kAio, 0, sid, 1000, R"("logindata":"GET /M1 HTTP/1.0\r\nAuthorization: Basic dTpw\r\n")"));
    if (!c.data.empty()) f.In(Ev(kAio, 1, sid, c.endT - 1, c.data));
    f.In(Ev(kAio, 2, sid, c.endT, c.dis));
    auto out = f.sink->Values().back();
    EXPECT_EQ(out.AsInt64("action", -1), 2);
    EXPECT_EQ(out.AsInt64("abnormal", -1), c.abnormal);
    EXPECT_EQ(out.StringByName("msg", ""), c.msg);
    EXPECT_EQ(out.AsInt64("start", 0), 1000);
    EXPECT_EQ(out.AsInt64("t", 0), c.endT);
    EXPECT_EQ(out.StringByName("k", ""), "v");
    EXPECT_EQ(out.StringByName("logindata", ""), "GET /M1 HTTP/1.0\r\nAuthorization: Basic ****\r\n");
    EXPECT_FALSE(f.trace->FindAio(sid));
  }
}

TEST(QrvVrsNtripCltTrace, RecordsOutputsLinksAndSilence) {
  Fixture f("tr_rec");
  ASSERT_TRUE(f.trace && f.sink);
  // a data event of an unknown session makes the record, login time from "t"
  f.In(Ev(kRelay, 1, "r1", 500, std::string(kFix) + R"(,"backend-grid-id":"G1","backend-grid-connstr":"acc:Pw1@host/mp")"));
  auto r1 = f.trace->FindRelay("r1");
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->LoginTime.UnixSec(), 500);
  auto out = f.sink->Values().back();
  EXPECT_EQ(out.AsInt64("action", -1), 1);
  EXPECT_EQ(out.StringByName("backend-grid-connstr", ""), "acc:****@host/mp");
  EXPECT_FALSE(out.Exists("alginfo"));
  // an upstream login (with a login trace id) is kept but never traced
  size_t before = f.sink->Values().size();
  f.In(Ev(kAio, 1, "up1", 501, R"("logintraceid":"G1","alginfo":"grid alg","algrecvchannel":"ch-7")"));
  EXPECT_EQ(f.sink->Values().size(), before);
  ASSERT_TRUE(f.trace->FindAio("G1"));
  // the relay session now shows its grid's record (a data event sets every data field)
  f.In(Ev(kRelay, 1, "r1", 502, std::string(kFix) + R"(,"backend-grid-id":"G1","backend-grid-connstr":"acc:Pw1@host/mp")"));
  out = f.sink->Values().back();
  EXPECT_EQ(out.StringByName("alginfo", ""), "grid alg");
  EXPECT_EQ(out.StringByName("algrecvchannel", ""), "ch-7");
  auto list = vrssitetest::Get("/plug/tr_rec/status?type=1&json=1&n=0&searchval=ch-7");
  ASSERT_TRUE(list.json.IsArray()) << list.body;
  EXPECT_EQ(list.json.ValueByName("0").StringByName("id", ""), "r1");
  EXPECT_EQ(list.json.ValueByName("0").StringByName("backend-connstr", ""), "acc:****@host/mp");
  auto aio = vrssitetest::Get("/plug/tr_rec/status?type=2&json=1&traceflag=0&searchval=");
  EXPECT_EQ(aio.json.ValueByName("0").StringByName("algrecvchannel", ""), "ch-7");
  EXPECT_FALSE(vrssitetest::Get("/plug/tr_rec/status?type=2&json=1&traceflag=1&searchval=").json.ValueByName("0"));

  // lists and {"list": [...]} apply their records in order
  f.In("[" + Ev(kAio, 0, "a1", 600) + "," + Ev(kAio, 1, "a1", 601, kFix) + "," + Ev(kAio, 1, "a2", 602, kFix) + "]");
  f.In(R"({"list":[)" + Ev(kAio, 0, "a3", 603) + "]}");
  f.In(R"({"datatype":"/other","sessionid":"x"})");
  f.In("not json");
  EXPECT_EQ(f.trace->AioCount(), 4);
  auto st = vrssitetest::Get("/plug/tr_rec/status?type=99&json=1");
  EXPECT_EQ(st.json.AsInt64("aiogw-cnt", -1), 4);
  EXPECT_EQ(st.json.AsInt64("corsrelay-cnt", -1), 1);

  // 91 s of silence end every record; only traced ones give an output
  before = f.sink->Values().size();
  f.trace->CheckTimeouts(utils::Time::Now().Add(utils::kSecond * 91));
  EXPECT_EQ(f.trace->AioCount(), 0);
  EXPECT_EQ(f.trace->RelayCount(), 0);
  auto got = f.sink->Values();
  ASSERT_EQ(got.size(), before + 4);  // r1, a1, a2, a3; not the upstream login
  EXPECT_EQ(got[before].StringByName("msg", ""), "超时没有收到网关数据");
  EXPECT_EQ(got[before + 1].StringByName("msg", ""), "超时没有收到数据");
  EXPECT_EQ(got[before + 1].AsInt64("abnormal", 0), 1);
}

TEST(QrvVrsNtripCltTrace, MaskingKeepsTheSchemeWord) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"GET / HTTP/1.0\r\nAuthorization: Basic dTpw\r\nA: b\r\n", "GET / HTTP/1.0\r\nAuthorization: Basic ****\r\nA: b\r\n"},
      {"authorization:   bearer tok", "authorization:   bearer ****"},
      {"AUTHORIZATION: x", "AUTHORIZATION: ****"},
      {"no credential\r\n", "no credential\r\n"},
      {"Authorization:", "Authorization:"},
  };
  for (const auto& c : cases) EXPECT_EQ(qrvcomm::MaskAuthorizationValues(c.in), c.out) << c.in;
}

}  // namespace

namespace {

// caster -> event plug-in -> exchange -> trace table -> output
TEST(QrvVrsNtripCltTrace, VrsCasterEventsReachTheTableThroughAnExchange) {
  vrssitetest::Base();
  static std::once_flag once;
  std::call_once(once, [] {
    plgcore::RegisterPlgCorePlugins();
    gnssv2::RegisterSvPipePlugins();
  });
  auto out = vrssitetest::MakeRecorder("e2e_out");
  ASSERT_EQ(Apply(R"({"id":"e2e_hub","type":"core.subscriber.sync","conf":{}})"), "");
  ASSERT_EQ(Apply(R"({"id":"e2e_trace","type":"qrv.vrs.ntripclt.trace","conf":{)"
                  R"("aiogw":{"id":"e2e_hub","topic":"ntripclt"},"output":{"id":"e2e_out","topic":"tr"}}})"),
            "");
  ASSERT_EQ(Apply(R"({"id":"e2e_evt","type":"qrv.vrs.ntripclt.event","conf":{"trace-o":{"id":"e2e_hub",)"
                  R"("topic":"ntripclt","templ":"{\"datatype\":\"/caster/aiogw\",\"srcid\":\"$plugid$\"}"}}})"),
            "");
  ASSERT_EQ(Apply(R"({"id":"e2e_caster","type":"vrs.caster","conf":{"addr":"127.0.0.1:0",)"
                  R"("ntripclt-evt-plg":"e2e_evt","sourcetable":[{"id":"M1"}]}})"),
            "");
  auto trace = std::dynamic_pointer_cast<qrvcomm::QrvVrsNtripCltTrace>(*plgbase::FindPluginByID("e2e_trace").ObjPtr());
  auto caster = std::dynamic_pointer_cast<gnssv2::PlgVrsCaster>(*plgbase::FindPluginByID("e2e_caster").ObjPtr());
  ASSERT_TRUE(trace && caster);
  ASSERT_TRUE(gnssplugs::testing::WaitFor([&] { return !caster->ListenAddr().empty(); }, std::chrono::seconds(8)));
  {
    gnssplugs::testing::Peer p(caster->ListenAddr());
    p.Send("GET /M1 HTTP/1.0\r\nAuthorization: Basic " + utils::Base64Encode(utils::AsBytes("rover:Pw-5")) + "\r\n\r\n");
    ASSERT_TRUE(p.WaitGot(14));
    p.Send(vrstest::Gga(30.5, 114.3));
    ASSERT_TRUE(gnssplugs::testing::WaitFor([&] { return out->Values().size() == 2; }));
    EXPECT_EQ(trace->AioCount(), 1);
  }
  ASSERT_TRUE(gnssplugs::testing::WaitFor([&] { return out->Values().size() == 3; }));
  EXPECT_EQ(trace->AioCount(), 0);
  auto got = out->Values();
  EXPECT_EQ(got[0].AsInt64("action", -1), 0);
  EXPECT_EQ(got[0].StringByName("clientid", ""), "rover");
  EXPECT_NE(got[0].StringByName("logindata", "").find("Authorization: Basic ****"), std::string::npos)
      << got[0].StringByName("logindata", "");
  EXPECT_EQ(got[1].AsInt64("action", -1), 1);
  EXPECT_NEAR(got[1].AsFloat64("b", 0), 30.5, 1e-6);
  EXPECT_EQ(got[1].StringByName("gwid", ""), "e2e_evt");
  EXPECT_EQ(got[2].AsInt64("action", -1), 2);
  // connected for well under a minute
  EXPECT_EQ(got[2].StringByName("msg", ""), "连接时间少于1分钟");
  for (auto& g : got) EXPECT_EQ(g.AsJSONBytesEx(false, false).find("Pw-5"), std::string::npos);
  for (const char* id : {"e2e_caster", "e2e_evt", "e2e_trace", "e2e_hub", "e2e_out"}) Release(id);
}

}  // namespace
