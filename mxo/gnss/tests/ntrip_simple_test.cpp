// The blocking NTRIP client and its two probes against loopback casters.
#include "gnss/NtripClientCltSimple.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gis/Geo.h"
#include "gis/Nmea.h"
#include "gnss/GnssStation.h"
#include "msm_epoch_support.h"
#include "ntrip_simple_support.h"
#include "test_services.h"
#include "sanitizers.h"

using namespace gnss;
using namespace ntripsimple;

namespace {

// the user's position: Wuhan
const std::string kGga = "$GNGGA,010918.00,3025.36715396,N,11427.95302424,E,2,12,0.9,28.743,M,-13.869,M,1.0,0129*71";

gis::NMEA Gga() {
  gis::NMEA n;
  n.ParseText(kGga);
  return n;
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// one epoch (GPS then Galileo MSM4) and a 1005 of a station `northKm` north of the user
std::vector<std::string> Stream(double northKm, bool with1005 = true) {
  gis::NMEA n = Gga();
  double lat = n.GetLat() + northKm / 111.195, lng = n.GetLng();
  gis::Xyz p = gis::Pos2Ecef(lat, lng, 20);
  GnssStation st;
  st.StationId = 2718;
  st.Pos = {p.X, p.Y, p.Z};
  utils::BytesBuilder b;
  EncodeRtcm1005_ALL(st, b, 0);
  std::string s1005 = std::string(b.View());
  std::string gps = Bytes(gnsstest::Msm4Frame({.msgId = 1074, .epoch = 1000, .sync = 1, .sats = {3, 9}}));
  std::string gal = Bytes(gnsstest::Msm4Frame({.msgId = 1094, .epoch = 1000, .sync = 0, .sats = {11}}));
  std::vector<std::string> out{gps, gal + (with1005 ? s1005 : std::string())};
  return out;
}

struct Outcome {
  bool done = false;
  int64_t bytes = 0;
  int code = 0;
  std::string msg;
  int epochs = 0;
};

struct Probe {
  std::mutex mu;
  std::condition_variable cv;
  Outcome o;
  void Start(const std::string& cs, utils::Duration d) {
    NtripCltTestOnce(
        cs, "probe/1.0", d,
        [this](GnssSVEpoch&, int) {
          std::lock_guard lk(mu);
          ++o.epochs;
        },
        [this](int64_t bytes, int code, const std::string& msg) {
          std::lock_guard lk(mu);
          o.done = true, o.bytes = bytes, o.code = code, o.msg = msg;
          cv.notify_all();
        });
  }
  Outcome Wait() {
    std::unique_lock lk(mu);
    cv.wait_for(lk, testsupport::WaitCeiling(std::chrono::seconds(20)), [this] { return o.done; });
    return o;
  }
};

}  // namespace

// The stream test: data with a near station passes; a far station, a
// stream without a position, a silent caster, a mute one, a refusal and a
// dial failure each end with their code.
TEST(NtripCltTestOnce, ResultCodes) {
  LoopCaster near, far, noPos, silent, mute, refused;
  near.data = Stream(0.5);
  far.data = Stream(9);
  noPos.data = Stream(0, false);
  silent.mode = Mode::Silent;
  mute.mode = Mode::Mute;
  refused.mode = Mode::Script;
  refused.script = "HTTP/1.0 401 Unauthorized\r\n\r\n";
  // a port nobody listens on, and nobody takes meanwhile
  const std::string closedAddr = "127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort());
  struct Case {
    std::string name, cs;
    int code;
    std::string msg;  // the start of the message
    bool bytes;
  };
  double farKm = gis::CalcuDis(Gga().GetLng(), Gga().GetLat(), Gga().GetLng(), Gga().GetLat() + 9 / 111.195) / 1000;
  char farMsg[64];
  std::snprintf(farMsg, sizeof farMsg, "虚拟基站距离(%.2fKM)过长", farKm);
  std::vector<Case> cases = {
      {"near", "ntripclt://u1:p1@" + near.Addr() + "/MP/" + kGga, 0, "测试成功", true},
      {"far", "ntripclt://u1:p1@" + far.Addr() + "/MP/" + kGga, 1006, farMsg, true},
      {"no position", "ntripclt://u1:p1@" + noPos.Addr() + "/MP/" + kGga, 1005, "未收到1005/1006位置数据", true},
      {"no NMEA, no position check", "ntripclt://" + noPos.Addr() + "/MP", 0, "测试成功", true},
      {"silent", "ntripclt://u1:p1@" + silent.Addr() + "/MP/" + kGga, 1003, "未收到任何数据", false},
      {"mute", "ntripclt://u1:p1@" + mute.Addr() + "/MP/" + kGga, 1002, "认证未响应", false},
      {"refused", "ntripclt://u1:bad@" + refused.Addr() + "/MP", 1002, "认证失败:HTTP/1.0 401 Unauthorized", false},
      {"dial", "ntripclt://" + closedAddr + "/MP", 1001, "连接异常:", false},
  };
  std::vector<std::unique_ptr<Probe>> probes;
  auto t0 = std::chrono::steady_clock::now();
  for (auto& c : cases) {
    probes.push_back(std::make_unique<Probe>());
    probes.back()->Start(c.cs, utils::kMillisecond * 1500);
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    Outcome o = probes[i]->Wait();
    ASSERT_TRUE(o.done);
    EXPECT_EQ(o.code, cases[i].code) << o.msg;
    EXPECT_EQ(o.msg.rfind(cases[i].msg, 0), 0u) << o.msg;
    EXPECT_EQ(o.bytes > 0, cases[i].bytes) << o.bytes;
    if (cases[i].code == 0 || cases[i].code == 1006) EXPECT_GT(o.epochs, 3);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, testsupport::WaitCeiling(std::chrono::seconds(8)));
  // the request carried the agent and the credentials; the accepted streams
  // got the user's position with a fresh time and check sum
  EXPECT_NE(near.Heads().find("GET /MP HTTP/1.0\r\nUser-Agent:NTRIP probe/1.0\r\nAuthorization: Basic dTE6cDE=\r\n\r\n"),
            std::string::npos)
      << near.Heads();
  std::string got = near.Received();
  ASSERT_NE(got.find("$GNGGA,"), std::string::npos);
  gis::NmeaDecoder dec;
  int sentences = 0;
  dec.OnNmea = [&](gis::NmeaDecoder&, const std::string& s) {
    ++sentences;
    // the time of day is now's; the rest is the user's sentence with a new check sum
    size_t t = s.find(',', 7), k = kGga.find(',', 7);
    EXPECT_EQ(s.substr(7, t - 7).size(), 6u) << s;
    EXPECT_NE(s.substr(7, t - 7), "010918");
    EXPECT_EQ(s.substr(t, s.find('*') - t), kGga.substr(k, kGga.find('*') - k)) << s;
    char cs[4];
    std::snprintf(cs, sizeof cs, "%02X", unsigned(gis::CRC(utils::AsBytes(s.substr(1, s.find('*') - 1)))));
    EXPECT_EQ(s.substr(s.find('*') + 1, 2), cs) << s;
  };
  dec.InputText(got);
  EXPECT_GE(sentences, 3);
  EXPECT_EQ(got.find("\r\n\r\n"), std::string::npos);
  EXPECT_EQ(mute.Received().find("$GNGGA"), std::string::npos);

  Outcome none;
  NtripCltTestOnce("ntripclt://", "", utils::kSecond, {}, [&](int64_t b, int code, const std::string& msg) {
    none.done = true, none.bytes = b, none.code = code, none.msg = msg;
  });
  EXPECT_TRUE(none.done);
  EXPECT_EQ(none.code, -1);
  EXPECT_EQ(none.msg, "配置错误,测试失败");
}

// The first reply: the ICY line and its blank lines are cut; an NTRIP 2
// status line, a source table and a refusal are judged as such.
TEST(NtripClientCltSimple, FirstReplyAndRequest) {
  const std::string rtcm = "\xD3\x00\x02\x11\x22\x33\x44\x55";
  struct Case {
    std::string name, reply, rest, first, err;
    int8_t auth;
  } cases[] = {
      {"icy", "ICY 200 OK\r\n\r\n" + rtcm, rtcm, "ICY 200 OK\r\n\r\n", "", 1},
      {"ntrip2", "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\n\r\n" + rtcm,
       "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\n\r\n" + rtcm, "", "", 1},
      {"table", "SOURCETABLE 200 OK\r\nContent-Length: 0\r\n\r\nENDSOURCETABLE\r\n", "",
       "SOURCETABLE 200 OK\r\nContent-Length: 0\r\n\r\nENDSOURCETABLE\r\n", "源节点不存在", -1},
      {"refused", "HTTP/1.0 401 Unauthorized\r\n\r\n", "", "HTTP/1.0 401 Unauthorized\r\n\r\n",
       "HTTP/1.0 401 Unauthorized\r\n\r\n", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopCaster lc;
    lc.mode = Mode::Script;
    lc.script = c.reply;
    NtripClientCltSimple clt(lc.Addr());
    ASSERT_FALSE(clt.Open());
    clt.OnBuildRequestHeadFn = [](utils::BytesBuilder& b) { b.AppendStr("X-Extra: 1\r\n"); };
    ASSERT_FALSE(clt.RequestData("u1", "p@ss:1", "RTCM32", "agent/2"));
    auto [rest, err] = clt.ReadFirst();
    EXPECT_EQ(std::string(rest.begin(), rest.end()), c.rest);
    EXPECT_EQ(err.Msg(), c.err);
    EXPECT_EQ(clt.AuthState.load(), c.auth);
    if (!c.first.empty()) EXPECT_EQ(clt.FirstRecv, c.first);
    for (int i = 0; i < 200 * testsupport::kWaitCeilingScale && lc.Heads().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(lc.Heads(),
              "GET /RTCM32 HTTP/1.0\r\nUser-Agent:NTRIP agent/2\r\nAuthorization: Basic dTE6cEBzczox\r\nX-Extra: 1\r\n\r\n");
    // what the record keeps for logs does not show the password
    EXPECT_EQ(clt.RequestHead.find("dTE6cEBzczox"), std::string::npos);
    EXPECT_NE(clt.RequestHead.find("GET /RTCM32 HTTP/1.0\r\n"), std::string::npos);
  }
}

TEST(NtripClientCltSimple, ConnectionLifecycleAndReadUntilData) {
  NtripClientCltSimple none("127.0.0.1:1");
  uint8_t b[64];
  for (auto e : {none.RequestData("u", "p", "m", "a"), none.ReadFirst().second, none.ReadEx(b).second,
                 none.WriteEx(utils::AsBytes("x")).second, none.ReadUntilData(b).second, none.ReportNMEA(kGga)})
    EXPECT_EQ(e.Msg(), "连接尚未建立!");
  EXPECT_EQ(none.ReadEx(b).first, -1);
  EXPECT_FALSE(none.Connected());

  LoopCaster lc;
  lc.data = {"ICY 200 OK\r\n", "DATA-1"};
  lc.reply = "";
  EXPECT_TRUE(none.ConfigAddr(lc.Addr()));
  EXPECT_FALSE(none.ConfigAddr(lc.Addr()));
  ASSERT_FALSE(none.CheckConnect());
  EXPECT_TRUE(none.Connected());
  ASSERT_FALSE(none.RequestData("", "", "MP", ""));
  // the ICY block is skipped, the data block comes back (cut to the buffer)
  uint8_t small[4];
  auto [n, err] = none.ReadUntilData(small);
  EXPECT_FALSE(err);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(small), 4), "DATA");
  ASSERT_FALSE(none.ReportNMEA(kGga));
  ASSERT_FALSE(none.ReportNMEA(kGga + "\r\n"));
  for (int i = 0; i < 200 * testsupport::kWaitCeilingScale && lc.Received().size() < 2 * (kGga.size() + 2); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(lc.Received().substr(0, 2 * (kGga.size() + 2)), kGga + "\r\n" + kGga + "\r\n");
  EXPECT_EQ(lc.Heads(), "GET /MP HTTP/1.0\r\n\r\n");

  none.RequestDis("first");
  none.RequestDis("second");
  EXPECT_FALSE(none.Connected());
  EXPECT_NE(none.DisReason.find("]first"), std::string::npos);
  EXPECT_EQ(none.DisReason.find("second"), std::string::npos);
  // the connection is still held: no new dial until Close
  EXPECT_FALSE(none.CheckConnect());
  EXPECT_FALSE(none.Connected());
  none.Close();
  ASSERT_FALSE(none.CheckConnect());
  EXPECT_TRUE(none.Connected());
  EXPECT_EQ(none.AuthState.load(), 0);

  LoopCaster deny;
  deny.mode = Mode::Script;
  deny.script = "HTTP/1.0 401 Unauthorized\r\n\r\n";
  NtripClientCltSimple d(deny.Addr());
  ASSERT_FALSE(d.Open());
  ASSERT_FALSE(d.RequestData("u", "p", "MP", ""));
  auto [dn, derr] = d.ReadUntilData(b);
  EXPECT_EQ(dn, 0);
  EXPECT_EQ(derr.Msg(), "HTTP/1.0 401 Unauthorized\r\n\r\n");
}

// The station pull: ends after the wanted number of messages; a silent or a
// mute caster ends at the time-out; a refusal ends at once.
TEST(NtripCltPull1005, StationPositions) {
  LoopCaster lc;
  lc.data = Stream(0);
  auto t0 = std::chrono::steady_clock::now();
  auto r = NtripCltPull1005("ntripclt://u1:p1@" + lc.Addr() + "/MP/" + kGga, "", utils::kSecond * 10, 2);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10)) << "before its time-out";
  EXPECT_FALSE(r.Err) << r.Err.Msg();
  EXPECT_EQ(r.StationId, 2718);
  gis::NMEA n = Gga();
  gis::Xyz p = gis::Pos2Ecef(n.GetLat(), n.GetLng(), 20);
  EXPECT_NEAR(r.X, p.X, 1e-4);
  EXPECT_NEAR(r.Y, p.Y, 1e-4);
  EXPECT_NEAR(r.Z, p.Z, 1e-4);
  for (int i = 0; i < 200 * testsupport::kWaitCeilingScale && lc.Received().find("$GNGGA") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(lc.Received().rfind("$GNGGA,", 0), 0u);

  LoopCaster silent, mute, deny;
  silent.mode = Mode::Silent;
  mute.mode = Mode::Mute;
  deny.mode = Mode::Script;
  deny.script = "SOURCETABLE 200 OK\r\n\r\n";
  for (auto* c : {&silent, &mute}) {
    t0 = std::chrono::steady_clock::now();
    auto rr = NtripCltPull1005("ntripclt://" + c->Addr() + "/MP", "x", utils::kMillisecond * 600, 1);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(rr.Err.Msg(), "执行超时");
    EXPECT_EQ(rr.StationId, 0);
    EXPECT_EQ(rr.X, 0);
    EXPECT_GE(took, std::chrono::milliseconds(550));
    EXPECT_LT(took, testsupport::WaitCeiling(std::chrono::seconds(3)));
  }
  auto rd = NtripCltPull1005("ntripclt://" + deny.Addr() + "/MP", "x", utils::kSecond * 5, 1);
  EXPECT_EQ(rd.Err.Msg(), "源节点不存在");
  EXPECT_EQ(NtripCltPull1005("ntripclt://", "", utils::kSecond, 1).Err.Msg(), "配置错误,测试失败");
}

// A loopback caster replaying a real capture (MSM7 with 1005 at 1 Hz): the
// stream test passes for a user beside the station and the pull gives the
// station's position.
TEST(NtripCltCaptures, RealStreamThroughALoopbackCaster) {
  const std::string path = testsupport::SharedData("rtcm/captures/pygpsdata-rtcm3.log");
  REQUIRE_SHARED_DATA(path);
  std::string bytes = gnsstest::Slurp(path);
  LoopCaster lc;
  // a second of the stream per block, as a base station sends it
  for (size_t p = 0; p < bytes.size(); p += 2900) lc.data.push_back(bytes.substr(p, 2900));
  const double x = 4444030.8028, y = 3085671.2349, z = 3366658.2560;  // its 1005
  gis::Llh st = gis::EcefXyz2PosiLatLngH(x, y, z);
  gis::NMEA n = Gga();
  n.SetLat(st.Lat + 0.01);
  n.SetLng(st.Lng);
  std::string gga = n.Encode();
  Probe probe;
  probe.Start("ntripclt://u:p@" + lc.Addr() + "/MP/" + gga, utils::kMillisecond * 2500);
  Outcome o = probe.Wait();
  EXPECT_EQ(o.code, 0) << o.msg;
  EXPECT_EQ(o.msg, "测试成功");
  EXPECT_GT(o.bytes, 50000);
  EXPECT_GT(o.epochs, 20);
  auto r = NtripCltPull1005("ntripclt://u:p@" + lc.Addr() + "/MP/" + gga, "", utils::kSecond * 10, 3);
  EXPECT_FALSE(r.Err) << r.Err.Msg();
  EXPECT_NEAR(r.X, x, 1e-4);
  EXPECT_NEAR(r.Y, y, 1e-4);
  EXPECT_NEAR(r.Z, z, 1e-4);
  std::printf("real stream: %lld bytes and %d epochs in 2.5 s, code %d; pulled station %d at %.4f %.4f %.4f\n",
              (long long)o.bytes, o.epochs, o.code, int(r.StationId), r.X, r.Y, r.Z);
}
