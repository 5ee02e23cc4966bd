// Grid sessions of the CORS broker against a loopback outside caster, with a
// host of the test's own standing in for the broker plug-in.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gis/Geo.h"
#include "gis/Nmea.h"
#include "gnss/GnssTypes.h"
#include "gnss/WObsRtcm.h"
#include "line_peer.h"
#include "gnss/tests/ntrip_simple_support.h"
#include "ornis/corsrelay/CorsRelayBackendGrid.h"
#include "test_env.h"
#include "utils/Bits.h"
#include "utils/Monitor.h"
#include "utils/MultiGroupTask.h"
#include "ornis/qrv/vrs3/tests/vrs_feed_support.h"
#include "sanitizers.h"
#include "test_services.h"

using namespace std::chrono_literals;
using qrvcomm::BackendProcGridPojo;
using testsupport::Eventually;

namespace {

int64_t AnyI64(const utils::Any& a) {
  if (auto p = a.Get<int32_t>()) return *p;
  if (auto p = a.Get<int64_t>()) return *p;
  return -999;
}

// The broker as the grid session sees it: everything it is asked is recorded.
class TestHost : public qrvcomm::BackendGridHost {
 public:
  struct Delivery {
    std::string topic, sender;
    utils::Bytes bytes;
    std::string text;  // "CLOSE" deliveries
    int64_t tag = 0;
  };
  struct Release {
    std::string key, what, reason;
    int8_t dbg;
  };
  struct OffsetCall {
    int8_t code;
    double lat, lng;
    uint8_t src, dst;
  };

  // set by the tests
  int subscribers = 1;
  int deliveredOverride = -1;  // >= 0: PublishGrid answers this instead of the subscriber count
  std::string proxyAnswer;
  bool offsetOk = true;
  double offsetShift[3] = {1.5, -2.25, 3.125};
  int adapterFlag = 0;

  std::string HostId() const override { return "test-host"; }
  int PublishGrid(const std::string& topic, const utils::Any& sender, const utils::Any& data,
                  const utils::Any& tag) override {
    Delivery d;
    d.topic = topic;
    if (auto s = sender.Get<std::string>()) d.sender = *s;
    if (auto b = data.Get<utils::Bytes>()) d.bytes = *b;
    if (auto t = data.Get<std::string>()) d.text = *t;
    d.tag = AnyI64(tag);
    std::lock_guard lk(mu);
    deliveries.push_back(std::move(d));
    return deliveredOverride >= 0 ? deliveredOverride : subscribers;
  }
  int GridSubscriberCount(const std::string&) const override { return subscribers; }
  utils::Any GetOffsetItem(int8_t code, double lat, double lng) override {
    std::lock_guard lk(mu);
    offsetCalls.push_back({code, lat, lng, 0, 0});
    return utils::Any(std::string("item"));
  }
  std::string GetOffsetItemStatus(const utils::Any& handle) override {
    return handle.IsNone() ? "" : "item-status";
  }
  std::tuple<bool, double, double, double> OffsetItrf(const utils::Any&, double x, double y, double z, uint8_t src,
                                                      uint8_t dst) override {
    std::lock_guard lk(mu);
    if (!offsetCalls.empty()) {
      offsetCalls.back().src = src;
      offsetCalls.back().dst = dst;
    }
    if (!offsetOk) return {false, 0, 0, 0};
    return {true, x + offsetShift[0], y + offsetShift[1], z + offsetShift[2]};
  }
  std::string GetProxyInfo(const std::string& key, const std::string&, double, double, const std::string& region,
                           int8_t) override {
    std::lock_guard lk(mu);
    proxyAsks.push_back(key + "|" + region);
    return proxyAnswer;
  }
  void ReleaseNtripAccount(const std::string& key, const std::string& user, const std::string& reason,
                           int8_t dbg) override {
    std::lock_guard lk(mu);
    accountReleases.push_back({key, user, reason, dbg});
  }
  void ReleaseProxy(const std::string& key, const std::string& proxy, const std::string& reason,
                    int8_t dbg) override {
    std::lock_guard lk(mu);
    proxyReleases.push_back({key, proxy, reason, dbg});
  }
  void PushAlgFrame(const utils::Bytes& frame) override {
    std::lock_guard lk(mu);
    algFrames.push_back(frame);
  }
  int RtcmAdapterFlag() const override { return adapterFlag; }
  utils::Error PostCellTask(const std::string& cell, std::function<void()> fn) override {
    return utils::DefaultWorkers().PostTaskFunc(utils::Any("test.grid.cell." + cell), std::move(fn));
  }
  void LogDebugMessage(const std::string& t) override { Log("D " + t); }
  void LogInfoMessage(const std::string& t) override { Log("I " + t); }
  void LogWarnMessage(const std::string& t) override { Log("W " + t); }

  void Log(const std::string& t) {
    std::lock_guard lk(mu);
    logs.push_back(t);
  }
  template <class T> T Copy(const T& v) {
    std::lock_guard lk(mu);
    return v;
  }
  std::vector<Delivery> Deliveries() { return Copy(deliveries); }
  std::vector<Release> AccountReleases() { return Copy(accountReleases); }
  std::vector<Release> ProxyReleases() { return Copy(proxyReleases); }
  std::vector<utils::Bytes> AlgFrames() { return Copy(algFrames); }
  std::vector<OffsetCall> OffsetCalls() { return Copy(offsetCalls); }
  std::vector<std::string> Logs() { return Copy(logs); }
  int LogsWith(const std::string& part) {
    int n = 0;
    for (auto& l : Logs()) n += l.find(part) != std::string::npos;
    return n;
  }
  std::vector<Delivery> DataDeliveries() {
    std::vector<Delivery> out;
    for (auto& d : Deliveries())
      if (d.text.empty()) out.push_back(d);
    return out;
  }
  int Closes() {
    int n = 0;
    for (auto& d : Deliveries()) n += d.text == "CLOSE";
    return n;
  }

  mutable std::mutex mu;
  std::vector<Delivery> deliveries;
  std::vector<Release> accountReleases, proxyReleases;
  std::vector<utils::Bytes> algFrames;
  std::vector<OffsetCall> offsetCalls;
  std::vector<std::string> proxyAsks, logs;
};

constexpr double kUserLat = 30.5, kUserLng = 114.1, kUserH = 45.25;
// a base station near the user
constexpr double kBx = -2267749.3301, kBy = 5009154.5553, kBz = 3221290.6702;

struct Account {
  std::string code = "2", user = "grid-user", pass = "s3cret-Pass", addr, mp = "RTCM32", frame = "wgs84",
              region = "hb", proxy = "0", alg = "0";
  std::vector<std::string> extra;
  std::vector<std::string> Fields() const {
    std::vector<std::string> f = {code, user, pass, addr, mp, frame, region, proxy, alg};
    f.insert(f.end(), extra.begin(), extra.end());
    return f;
  }
};

struct Fixture {
  std::shared_ptr<TestHost> host = std::make_shared<TestHost>();
  std::shared_ptr<BackendProcGridPojo> grid;
  std::mutex warnMu;
  std::string userWarn;

  explicit Fixture(const std::string& id = "cellA-2", uint32_t algid = 7)
      : grid(std::make_shared<BackendProcGridPojo>(host, id, algid)) {}

  qrvcomm::GridStartUser User(int8_t dbg = 0) {
    qrvcomm::GridStartUser u;
    u.key = "sess-1";
    u.userid = "u1";
    u.gridid = "cellA";
    u.lat = kUserLat;
    u.lng = kUserLng;
    u.height = kUserH;
    u.debugflag = dbg;
    u.setLastWarn = [this](const std::string& w) {
      std::lock_guard lk(warnMu);
      userWarn = w;
    };
    return u;
  }
  void Start(const Account& a, int8_t dbg = 0) {
    int32_t expect = 0;
    ASSERT_TRUE(grid->startflag.compare_exchange_strong(expect, 1));
    grid->SetDebugflag(dbg);
    grid->StartFromAccount(User(dbg), a.Fields());
  }
  std::string Row(const std::string& key) {
    wrapper::SuperValue row;
    grid->FillGridRow(row);
    return row.AsString(key, "");
  }
  std::string RowText() {
    wrapper::SuperValue row;
    grid->FillGridRow(row);
    std::string all;
    for (const char* k : {"id", "usesessionid", "connstring", "alg", "cnt|start|subcnt|dbg", "offset1005",
                          "offset1005(offsetflag_transflag)", "vrs", "logindata", "info"})
      all += std::string(k) + "=" + row.AsString(k, "") + "\n";
    return all;
  }
  void Feed(const std::string& bytes) { grid->InputOutsideBytes(utils::AsBytes(bytes)); }
};

uint64_t BeU(const utils::Bytes& b, size_t off, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[off + size_t(i)];
  return v;
}
double Coord(const utils::Bytes& f, int i) { return double(int64_t(BeU(f, 9 + size_t(i) * 8, 8))) / 10000.0; }

// a loopback port nobody listens on
int FreePortForGrid() { return testsupport::FreeLoopbackPort(); }

std::string Sprintf3(bool on, bool trans, const std::string& status) {
  return "[" + std::to_string(on ? 1 : 0) + "][" + std::to_string(trans ? 1 : 0) + "][" + status + "]";
}

std::string Base64(const std::string& s) { return utils::Base64Encode(utils::AsBytes(s)); }

// one epoch of GPS and BDS satellites, BDS on the given signal
std::string EpochWithBdsSignal(uint32_t towMs, uint16_t staId, uint8_t bdsSig) {
  gnss::GnssWObsEpoch w;
  w.TOW = towMs;
  w.StaID = staId;
  for (uint8_t sat : {3, 7, 12}) {
    gnss::WObsSignal g;
    g.NaviSys = gnss::SYS_GPS;
    g.SatId = sat;
    g.SigId = 2;
    g.PsV = 21000000.0 + sat * 1000;
    g.PhV = g.PsV / gnss::SigWaveLen(gnss::SYS_GPS, 2, sat);
    g.Cnr = 40;
    g.LkT = 60000;
    w.SetObsSignal(g);
  }
  for (uint8_t sat : {21, 33}) {
    gnss::WObsSignal g;
    g.NaviSys = gnss::SYS_BDS;
    g.SatId = sat;
    g.SigId = bdsSig;
    g.PsV = 22000000.0 + sat * 1000;
    g.PhV = g.PsV / 0.192;
    g.Cnr = 42;
    g.LkT = 60000;
    w.SetObsSignal(g);
  }
  return vrsfeed::EpochMsm4(w);
}

const std::vector<vrsfeed::Sat> kSats = {{gnss::SYS_GPS, 3}, {gnss::SYS_GPS, 7}, {gnss::SYS_GAL, 11}};

// a caster that accepts and then stays silent: the data comes in by hand
struct AuthorisedGrid : Fixture {
  ntripsimple::LoopCaster caster;
  Account acc;
  utils::Time started;  // before the start, and so before its timers
  explicit AuthorisedGrid(const std::string& alg = "0", int8_t dbg = 0) {
    caster.mode = ntripsimple::Mode::Silent;
    acc.addr = caster.Addr();
    acc.alg = alg;
    started = utils::Time::Now();
    Start(acc, dbg);
    // the GGA follows the authorisation
    EXPECT_TRUE(Eventually([&] { return caster.Received().find("$GNGGA") != std::string::npos; }));
  }
};

}  // namespace

TEST(CorsRelayGridFrameTest, AlgorithmFrameLayout) {
  struct Case {
    const char* name;
    size_t n;
    double xyz[3], xyz1[3];
    int64_t want[6];  // in 0.1 mm
  };
  const Case cases[] = {
      {"20 bytes", 20, {-2267749.33019, 5009154.55531, 3221290.67029}, {1.23456, -1.23456, 0}, {-22677493301, 50091545553, 32212906702, 12345, -12345, 0}},
      {"empty", 0, {0.00009, -0.00009, 0.0001}, {0, 0, 0}, {0, 0, 1, 0, 0, 0}},
      {"beyond int64", 3, {1e300, -1e300, std::nan("")}, {0, 0, 0},
       {INT64_MAX, INT64_MIN, 0, 0, 0, 0}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    utils::Bytes rtcm(tc.n);
    for (size_t i = 0; i < tc.n; ++i) rtcm[i] = uint8_t(0xA0 + i);
    utils::Bytes f = qrvcomm::BuildAlgFrame(0x01020304, 0xBEEF, tc.xyz, tc.xyz1, rtcm);
    ASSERT_EQ(f.size(), tc.n + 61);
    EXPECT_EQ(f[0], 0xEA);
    EXPECT_EQ(BeU(f, 1, 2), tc.n + 54);
    EXPECT_EQ(BeU(f, 3, 4), 0x01020304u);
    EXPECT_EQ(BeU(f, 7, 2), 0xBEEFu);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(int64_t(BeU(f, 9 + size_t(i) * 8, 8)), tc.want[i]) << i;
    EXPECT_TRUE(std::equal(rtcm.begin(), rtcm.end(), f.begin() + 57));
    EXPECT_EQ(f[57 + tc.n], 0);
    EXPECT_EQ(BeU(f, 58 + tc.n, 3), vrsfeed::RefCrc24q(f.data(), 57 + tc.n));
  }
  // 20 RTCM bytes: 81 bytes with 74 in the length field
  const double z[3] = {0, 0, 0};
  utils::Bytes twenty(20, 0x55);
  utils::Bytes f = qrvcomm::BuildAlgFrame(1, 2, z, z, twenty);
  EXPECT_EQ(f.size(), 81u);
  EXPECT_EQ(BeU(f, 1, 2), 74u);
  // more than the length field holds is refused, not cut
  EXPECT_TRUE(qrvcomm::BuildAlgFrame(1, 2, z, z, utils::Bytes(0xFFFF - 53, 1)).empty());
  EXPECT_EQ(qrvcomm::BuildAlgFrame(1, 2, z, z, utils::Bytes(0xFFFF - 54, 1)).size(), size_t(0xFFFF - 54 + 61));
}

TEST(CorsRelayGridFrameTest, AlgorithmAnswers) {
  auto answer = [](size_t n, uint8_t type) {
    utils::Bytes b(n, 0);
    if (n > 3) b[3] = type;
    if (n > 7) {
      b[4] = 0;
      b[5] = 0;
      b[6] = 0x01;
      b[7] = 0x2C;
    }
    for (size_t i = 10; i + 4 < n + 0 && i < n; ++i) b[i] = uint8_t(i);
    return b;
  };
  struct Case {
    size_t n;
    uint8_t type;
    bool ok;
    size_t rtcm;
  };
  const Case cases[] = {{13, 104, false, 0}, {14, 104, true, 0}, {15, 104, true, 1},
                        {40, 104, true, 26}, {40, 103, false, 0}, {0, 104, false, 0}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.n);
    utils::Bytes b = answer(tc.n, tc.type);
    auto r = qrvcomm::ParseAlgAnswer(b);
    ASSERT_EQ(r.has_value(), tc.ok);
    if (!tc.ok) continue;
    EXPECT_EQ(r->first, 300u);
    EXPECT_EQ(r->second.size(), tc.rtcm);
    if (tc.rtcm) {
      EXPECT_EQ(r->second.data(), b.data() + 10);
    }
  }
  EXPECT_STREQ(qrvcomm::BackendItrfName(0), "UNKOWN");
  EXPECT_STREQ(qrvcomm::BackendItrfName(1), "CGCS2000");
  EXPECT_STREQ(qrvcomm::BackendItrfName(4), "ITRF2014");
  EXPECT_STREQ(qrvcomm::BackendItrfName(9), "UNKOWN");
}

TEST(CorsRelayGridTest, LoginHeadGgaAndMaskedPassword) {
  struct Case {
    std::string code;
    bool trace;
  };
  for (const Case& tc : {Case{"1", true}, Case{"31", true}, Case{"2", false}, Case{"x", false}}) {
    SCOPED_TRACE(tc.code);
    const std::string id = "cellA-" + tc.code;
    Fixture fx(id);
    ntripsimple::LoopCaster caster;
    caster.mode = ntripsimple::Mode::Silent;
    Account a;
    a.code = tc.code;
    a.addr = caster.Addr();
    a.extra = {"2,12"};
    EXPECT_EQ(fx.grid->NtripStatus(), "未启动");
    EXPECT_EQ(fx.grid->NtripConnStr(true), "未启动");
    fx.Start(a);
    ASSERT_TRUE(Eventually([&] { return caster.Received().find("\r\n") != std::string::npos; }))
        << caster.Heads() << fx.RowText() << ::testing::PrintToString(fx.host->Logs());
    const std::string head = caster.Heads();
    EXPECT_NE(head.find("GET /RTCM32 HTTP/1.0\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("User-Agent:NTRIP GNSSInternetRadio/1.4.11\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Authorization: Basic " + Base64("grid-user:s3cret-Pass")), std::string::npos);
    EXPECT_EQ(head.find("TraceID:" + id + "\r\n") != std::string::npos, tc.trace) << head;

    // the template re-timed at the user's position
    std::string gga = caster.Received();
    gga = gga.substr(0, gga.find("\r\n"));
    gis::NMEA n;
    ASSERT_EQ(n.ParseText(gga), 0) << gga;
    EXPECT_TRUE(n.IsOK) << gga;
    EXPECT_EQ(n.Type, "GNGGA");
    EXPECT_NEAR(n.GetLat(), kUserLat, 1e-7);
    EXPECT_NEAR(n.GetLng(), kUserLng, 1e-7);
    EXPECT_EQ(n.Height, "45.250");
    EXPECT_EQ(n.HeightGeoid, "0");
    EXPECT_EQ(n.Quality + "," + n.NumberOfSVs + "," + n.HDOP + "," + n.DGPSAge + "," + n.SiteNo, "4,12,0.9,2.0,0000");
    auto [t, terr] = n.GetTime();
    ASSERT_FALSE(terr);
    EXPECT_LT(std::fabs(utils::SecondBetween(t, utils::Time::Now())), 5.0 * testsupport::kWaitCeilingScale);

    EXPECT_EQ(fx.grid->NtripConnStr(true), "grid-user:***@" + caster.Addr() + "/RTCM32");
    EXPECT_EQ(fx.grid->NtripConnStr(false), "grid-user:s3cret-Pass@" + caster.Addr() + "/RTCM32");
    const std::string rows = fx.RowText();
    EXPECT_EQ(rows.find("s3cret"), std::string::npos) << rows;
    EXPECT_EQ(rows.find(Base64("grid-user:s3cret-Pass")), std::string::npos) << rows;
    EXPECT_NE(fx.Row("logindata").find("***"), std::string::npos);
    EXPECT_NE(fx.Row("info").find("$GNGGA"), std::string::npos);
    for (const auto& l : fx.host->Logs()) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;

    wrapper::SuperValue shortRow;
    fx.grid->FillShortRow(shortRow);
    EXPECT_EQ(shortRow.AsString("ntripuser", ""), "grid-user");
    EXPECT_EQ(shortRow.AsString("region", ""), "hb");
    EXPECT_EQ(shortRow.AsString("selectflagallowlist", ""), "2,12");
    EXPECT_EQ(shortRow.AsString("gridid", ""), "cellA");
    EXPECT_EQ(fx.grid->Selectflag(), tc.code == "x" ? 0 : std::stoi(tc.code));
    fx.grid->RequestDis("[DONE]test over");
    ASSERT_TRUE(Eventually([&] { return fx.host->Closes() == 1; }));
  }
}

TEST(CorsRelayGridTest, RefusalsAndDialErrorsCloseWithTheirReasons) {
  struct Case {
    const char* name;
    ntripsimple::Mode mode;
    std::string script;
    bool listening;
    std::string reasonStart, debugLog;
  };
  const std::vector<Case> cases = {
      {"refused", ntripsimple::Mode::Script, "HTTP/1.1 401 Unauthorized\r\n\r\n", true,
       "[FAIL]认证失败:HTTP/1.1 401 Unauthorized", "[认证失败][cellA-2][->"},
      {"source table", ntripsimple::Mode::Script, "SOURCETABLE 200 OK\r\nSTR;OTHER;\r\nENDSOURCETABLE\r\n", true,
       "[FAIL]请求的服务不存在:SOURCETABLE 200 OK", "请求的服务不存在:SOURCETABLE"},
      {"dial error", ntripsimple::Mode::Silent, "", false, "[NETERR]DailErr:", "[拨号失败][cellA-2][->"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Fixture fx;
    ntripsimple::LoopCaster caster;
    caster.mode = tc.mode;
    caster.script = tc.script;
    Account a;
    a.addr = tc.listening ? caster.Addr() : "127.0.0.1:" + std::to_string(FreePortForGrid());
    fx.Start(a, 1);
    ASSERT_TRUE(Eventually([&] { return fx.host->Closes() == 1; })) << fx.RowText();
    auto rel = fx.host->AccountReleases();
    ASSERT_EQ(rel.size(), 1u);
    EXPECT_EQ(rel[0].key, "sess-1");
    EXPECT_EQ(rel[0].what, "grid-user");
    EXPECT_EQ(rel[0].reason.rfind(tc.reasonStart, 0), 0u) << rel[0].reason;
    EXPECT_EQ(rel[0].dbg, 1);
    EXPECT_TRUE(fx.host->ProxyReleases().empty());
    EXPECT_FALSE(fx.grid->Active());
    EXPECT_EQ(fx.host->LogsWith(tc.debugLog), 1) << ::testing::PrintToString(fx.host->Logs());
    EXPECT_NE(fx.Row("info").find(tc.reasonStart), std::string::npos);
    // the stopped client dials no more and nothing is released again
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(fx.host->AccountReleases().size(), 1u);
    EXPECT_EQ(fx.host->Closes(), 1);
    EXPECT_EQ(fx.grid->Dispcnt(), 1);
  }
}

TEST(CorsRelayGridTest, ProxyStep) {
  // an empty answer: a warning for the user and a close, and no connection at all
  {
    Fixture fx;
    ntripsimple::LoopCaster caster;
    Account a;
    a.addr = caster.Addr();
    a.proxy = "1";
    fx.Start(a);
    ASSERT_TRUE(Eventually([&] { return fx.host->Closes() == 1; }));
    auto rel = fx.host->AccountReleases();
    ASSERT_EQ(rel.size(), 1u);
    EXPECT_EQ(rel[0].reason, "[PROXY]代理获取失败");
    EXPECT_TRUE(fx.host->ProxyReleases().empty());
    EXPECT_EQ(fx.host->Copy(fx.host->proxyAsks), std::vector<std::string>{"sess-1|hb"});
    std::string warn;
    {
      std::lock_guard lk(fx.warnMu);
      warn = fx.userWarn;
    }
    EXPECT_NE(warn.find("[cellA-2],grid:sess-1格网启动失败, 代理获取失败, 响应:"), std::string::npos) << warn;
    EXPECT_NE(fx.Row("info").find(warn), std::string::npos);
    EXPECT_EQ(fx.grid->NtripStatus(), "未启动");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(caster.Heads(), "");
  }
  // a proxy given: the caster is reached through a real SOCKS5 proxy
  std::string bin;
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
    if (access((std::string(dir) + "microsocks").c_str(), X_OK) == 0) bin = std::string(dir) + "microsocks";
  if (bin.empty()) {
    if (testsupport::InCi()) FAIL() << "microsocks is not installed (scripts/install-deps.sh)";
    GTEST_SKIP() << "microsocks is not installed (scripts/install-deps.sh)";
  }
  const std::string port = std::to_string(FreePortForGrid());
  std::vector<std::string> argv = {bin, "-i", "127.0.0.1", "-p", port};
  std::vector<char*> args;
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, bin.c_str(), nullptr, nullptr, args.data(), environ), 0);
  // the proxy listens a moment after its start
  ASSERT_TRUE(Eventually([&] {
    auto c = mnet::DialTcp("tcp4", "127.0.0.1:" + port);
    if (c.first) c.first->Close();
    return c.first != nullptr;
  }));
  {
    Fixture fx;
    ntripsimple::LoopCaster caster;
    caster.mode = ntripsimple::Mode::Silent;
    fx.host->proxyAnswer = "127.0.0.1:" + port;
    Account a;
    // the caster by name: the proxy resolves it
    a.addr = "localhost:" + caster.Addr().substr(caster.Addr().find(':') + 1);
    a.proxy = "1";
    fx.Start(a, 1);
    EXPECT_TRUE(Eventually([&] { return caster.Received().find("$GNGGA") != std::string::npos; }, 10s))
        << fx.RowText() << ::testing::PrintToString(fx.host->Logs());
    EXPECT_NE(caster.Heads().find("GET /RTCM32 HTTP/1.0"), std::string::npos);
    EXPECT_EQ(fx.grid->Proxyaddr(), "127.0.0.1:" + port);
    EXPECT_EQ(fx.host->LogsWith("[认证成功][cellA-2][127.0.0.1:" + port + "->localhost:"), 1);
    fx.grid->RequestDis("[DONE]user left");
    ASSERT_TRUE(Eventually([&] { return fx.host->Closes() == 1; }));
    auto pr = fx.host->ProxyReleases();
    ASSERT_EQ(pr.size(), 1u);
    EXPECT_EQ(pr[0].what, "127.0.0.1:" + port);
    EXPECT_EQ(pr[0].reason, "[DONE]user left");
    EXPECT_EQ(fx.host->AccountReleases().size(), 1u);
  }
  kill(pid, SIGTERM);
  int st = 0;
  waitpid(pid, &st, 0);
}

TEST(CorsRelayGridTest, NoMsmBeforeTheFirstStationMessage) {
  for (const char* alg : {"0", "1"}) {
    SCOPED_TRACE(alg);
    AuthorisedGrid fx(alg);
    fx.Feed(vrsfeed::EpochRtcm(1000, 33, kSats));
    fx.Feed(vrsfeed::EpochRtcm(2000, 33, kSats));
    EXPECT_TRUE(fx.host->DataDeliveries().empty());
    EXPECT_TRUE(fx.host->AlgFrames().empty());
    fx.Feed(vrsfeed::StationRtcm(kBx, kBy, kBz, 33));
    const std::string epoch = vrsfeed::EpochRtcm(3000, 33, kSats);
    fx.Feed(epoch);
    if (std::string(alg) == "0") {
      auto d = fx.host->DataDeliveries();
      ASSERT_GE(d.size(), 2u);
      // the 1005 first, then the epoch's frames unchanged
      std::string after;
      for (size_t i = 1; i < d.size(); ++i) after.append(d[i].bytes.begin(), d[i].bytes.end());
      EXPECT_EQ(after, epoch);
      for (auto& x : d) {
        EXPECT_EQ(x.topic, "cellA-2");
        EXPECT_EQ(x.sender, "cellA-2");
        EXPECT_EQ(x.tag, 0);
      }
      EXPECT_TRUE(fx.host->AlgFrames().empty());
    } else {
      EXPECT_TRUE(fx.host->DataDeliveries().empty());
      EXPECT_EQ(fx.host->AlgFrames().size(), vrsfeed::Frames(epoch).size());
    }
    // a new start forgets the base position: MSM waits for the next 1005 again
    fx.grid->RequestDis("[DONE]restart");
    ASSERT_TRUE(Eventually([&] { return fx.host->Closes() == 1; }));
    const size_t before = fx.host->DataDeliveries().size() + fx.host->AlgFrames().size();
    fx.Start(fx.acc);
    fx.Feed(vrsfeed::EpochRtcm(4000, 33, kSats));
    EXPECT_EQ(fx.host->DataDeliveries().size() + fx.host->AlgFrames().size(), before);
  }
}

TEST(CorsRelayGridTest, StationMessagesAreReEncodedAndMovesWarnedOnce) {
  AuthorisedGrid fx;
  fx.Feed(vrsfeed::StationRtcm(kBx, kBy, kBz, 33));
  auto d = fx.host->DataDeliveries();
  ASSERT_EQ(d.size(), 1u);
  auto frames = vrsfeed::Frames(std::string(d[0].bytes.begin(), d[0].bytes.end()));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].id, 1005);
  gnss::GnssStation st = frames[0].Station();
  EXPECT_EQ(st.StationId, 33);
  EXPECT_EQ(st.NaviIndicator, 0x0F);
  // offset on and successful: the moved position goes out
  EXPECT_NEAR(st.Pos[0], kBx + 1.5, 1e-4);
  EXPECT_NEAR(st.Pos[1], kBy - 2.25, 1e-4);
  EXPECT_NEAR(st.Pos[2], kBz + 3.125, 1e-4);
  auto calls = fx.host->OffsetCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, 2);
  EXPECT_EQ(calls[0].src, 2);  // wgs84
  EXPECT_EQ(calls[0].dst, 1);
  const gis::Llh b = gis::EcefXyz2PosiLatLngH(kBx, kBy, kBz);
  EXPECT_NEAR(calls[0].lat, b.Lat, 1e-9);
  EXPECT_NEAR(calls[0].lng, b.Lng, 1e-9);
  EXPECT_EQ(fx.host->LogsWith("基站位置变化"), 1);
  EXPECT_EQ(fx.host->LogsWith("[cellA][grid-user:***@"), 1);
  const std::string info1 = fx.Row("info");

  // the same position again (another station id): only the text changes, and it is still delivered
  fx.Feed(vrsfeed::StationRtcm(kBx, kBy, kBz, 44));
  EXPECT_EQ(fx.host->LogsWith("基站位置变化"), 1);
  EXPECT_EQ(fx.host->OffsetCalls().size(), 1u);
  EXPECT_NE(fx.Row("info"), info1);
  d = fx.host->DataDeliveries();
  ASSERT_EQ(d.size(), 2u);
  st = vrsfeed::Frames(std::string(d[1].bytes.begin(), d[1].bytes.end()))[0].Station();
  EXPECT_EQ(st.StationId, 44);
  EXPECT_NEAR(st.Pos[0], kBx + 1.5, 1e-4);

  // a 1006 counts as a station message too; a moved base warns again
  fx.Feed(vrsfeed::StationRtcm(kBx + 10, kBy, kBz, 33, 1006));
  EXPECT_EQ(fx.host->LogsWith("基站位置变化"), 2);
  d = fx.host->DataDeliveries();
  ASSERT_EQ(d.size(), 3u);
  auto f3 = vrsfeed::Frames(std::string(d[2].bytes.begin(), d[2].bytes.end()));
  ASSERT_EQ(f3.size(), 1u);
  EXPECT_EQ(f3[0].id, 1005);
  EXPECT_NEAR(f3[0].Station().Pos[0], kBx + 10 + 1.5, 1e-4);
  // the status page's base position: the next differing message counts as moved
  fx.grid->SetBase0(1, 2, 3);
  fx.Feed(vrsfeed::StationRtcm(kBx + 10, kBy, kBz, 33, 1006));
  EXPECT_EQ(fx.host->LogsWith("基站位置变化"), 3);
}

TEST(CorsRelayGridTest, AlgorithmFrameCoordinatesFollowTheOffset) {
  struct Case {
    const char* name;
    bool offsetOn, offsetOk;
    bool transformed;  // x, y, z moved by the offset
    bool x1IsBase;     // x1, y1, z1 the received base instead of the requested position
    uint8_t itrf1;
  };
  const Case cases[] = {
      {"offset on and found", true, true, true, false, 1},
      {"offset on, none found", true, false, false, false, 2},
      {"offset off", false, true, false, true, 2},
  };
  const gis::Xyz req = gis::PosiLatLngH2EcefXyz(kUserLat, kUserLng, kUserH);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    AuthorisedGrid fx("1");
    fx.host->offsetOk = tc.offsetOk;
    if (!tc.offsetOn) fx.grid->SetOffsetflag(0);
    fx.Feed(vrsfeed::StationRtcm(kBx, kBy, kBz, 33));
    EXPECT_TRUE(fx.host->DataDeliveries().empty());  // the algorithm brings its own station messages
    const std::string epoch = vrsfeed::EpochRtcm(5000, 33, kSats);
    fx.Feed(epoch);
    auto frames = fx.host->AlgFrames();
    auto msm = vrsfeed::Frames(epoch);
    ASSERT_EQ(frames.size(), msm.size());
    const utils::Bytes& f = frames[0];
    EXPECT_EQ(BeU(f, 3, 4), 7u);
    EXPECT_EQ(f.size(), msm[0].bytes.size() + 61);
    EXPECT_TRUE(std::equal(msm[0].bytes.begin(), msm[0].bytes.end(), f.begin() + 57));
    const int week = gnss::ToGPSTime(utils::Time::Now().Add(utils::kSecond * 18)).first;
    EXPECT_LE(std::abs(int(BeU(f, 7, 2)) - (week & 0xFFFF)), 1);
    const double bx = tc.transformed ? kBx + 1.5 : kBx, by = tc.transformed ? kBy - 2.25 : kBy,
                 bz = tc.transformed ? kBz + 3.125 : kBz;
    EXPECT_NEAR(Coord(f, 0), bx, 1.01e-4);
    EXPECT_NEAR(Coord(f, 1), by, 1.01e-4);
    EXPECT_NEAR(Coord(f, 2), bz, 1.01e-4);
    EXPECT_NEAR(Coord(f, 3), tc.x1IsBase ? kBx : req.X, 1.01e-4);
    EXPECT_NEAR(Coord(f, 4), tc.x1IsBase ? kBy : req.Y, 1.01e-4);
    EXPECT_NEAR(Coord(f, 5), tc.x1IsBase ? kBz : req.Z, 1.01e-4);
    EXPECT_EQ(fx.grid->Itrf1(), tc.itrf1);
    EXPECT_EQ(fx.host->OffsetCalls().size(), tc.offsetOn ? 1u : 0u);
    const std::string row = fx.Row("offset1005(offsetflag_transflag)");
    EXPECT_EQ(row.rfind(Sprintf3(tc.offsetOn, tc.transformed, tc.offsetOn ? "item-status" : ""), 0), 0u) << row;
    EXPECT_NE(row.find("WGS84["), std::string::npos) << row;
    EXPECT_EQ(fx.grid->LastEpochBufsHex().second, utils::Binary2Hex(std::string(frames.back().begin(), frames.back().end())));
  }
}

TEST(CorsRelayGridTest, AdaptedEpochsGoOutAsOneMsm4Frame) {
  struct Case {
    uint8_t bdsSig, wantSig;
  };
  for (const Case& tc : {Case{31, 7}, Case{23, 19}, Case{30, 7}, Case{22, 19}, Case{2, 2}}) {
    SCOPED_TRACE(int(tc.bdsSig));
    AuthorisedGrid fx("1");
    fx.host->adapterFlag = 1;
    fx.Feed(vrsfeed::StationRtcm(kBx, kBy, kBz, 33));
    const std::string epoch = EpochWithBdsSignal(7000, 1234, tc.bdsSig);
    ASSERT_GE(vrsfeed::Frames(epoch).size(), 2u);
    fx.Feed(epoch);
    auto frames = fx.host->AlgFrames();
    ASSERT_EQ(frames.size(), 1u);  // the whole epoch in one frame
    const utils::Bytes& f = frames[0];
    const size_t n = size_t(BeU(f, 1, 2)) - 54;
    ASSERT_EQ(f.size(), n + 61);
    const std::string rtcm(f.begin() + 57, f.begin() + 57 + long(n));
    auto out = vrsfeed::Frames(rtcm);
    ASSERT_EQ(out.size(), 2u);
    for (auto& fr : out) {
      EXPECT_TRUE(fr.id == 1074 || fr.id == 1124) << fr.id;
      EXPECT_EQ(fr.Msm().StaID, 1234);
    }
    gnss::WObsEpochRtcmDecoder dec;
    std::vector<bool> seen;
    dec.OnEpochFunc = [&](gnss::GnssWObsEpoch& e, int) {
      seen = {e.SignalExists(gnss::SYS_BDS, tc.wantSig), e.SignalExists(gnss::SYS_BDS, tc.bdsSig),
              e.SignalExists(gnss::SYS_GPS, 2)};
    };
    dec.InputBuf(utils::AsBytes(rtcm));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[0]);
    EXPECT_EQ(seen[1], tc.bdsSig == tc.wantSig);
    EXPECT_TRUE(seen[2]);
    auto [in, last] = fx.grid->LastEpochBufsHex();
    EXPECT_EQ(in, utils::Binary2Hex(epoch));
    EXPECT_EQ(last, utils::Binary2Hex(std::string(f.begin(), f.end())));
    EXPECT_FALSE(fx.Row("info").empty());
  }
}

TEST(CorsRelayGridTest, AlgorithmAnswersAreCountedAndDecodedInDebugMode) {
  for (int8_t dbg : {int8_t(0), int8_t(1)}) {
    SCOPED_TRACE(int(dbg));
    AuthorisedGrid fx("1", dbg);
    fx.Feed(vrsfeed::StationRtcm(kBx, kBy, kBz, 33));
    const std::string answer = vrsfeed::StationRtcm(kBx + 3, kBy + 4, kBz, 33) + vrsfeed::EpochRtcm(9000, 33, kSats);
    fx.grid->OnRecvAlgBuf(utils::AsBytes(answer));
    fx.grid->OnRecvAlgBuf(utils::ByteSpan());
    EXPECT_EQ(fx.grid->AlgRecvSize(), int64_t(answer.size()));
    const std::string info = fx.Row("info");
    const bool decoded = info.find("xyz:") != std::string::npos;
    EXPECT_EQ(decoded, dbg == 1) << info;
    if (dbg == 1) {
      // used base -> requested position -> the answer's own station position
      char want[64];
      std::snprintf(want, sizeof want, "->%.4f,%.4f,%.4f(", kBx + 3, kBy + 4, kBz);
      EXPECT_NE(info.find(want), std::string::npos) << info;
    }
  }
}

TEST(CorsRelayGridTest, ClosingTwiceReleasesOnceAndSendsOneClose) {
  AuthorisedGrid fx;
  fx.host->subscribers = 3;
  fx.host->deliveredOverride = 0;
  fx.grid->SetDebugflag(1);
  fx.grid->RequestDis("[DONE]last user left");
  fx.grid->RequestDis("[FAIL]认证失败:late");
  ASSERT_TRUE(Eventually([&] { return fx.host->Closes() >= 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fx.host->Closes(), 1);
  auto rel = fx.host->AccountReleases();
  ASSERT_EQ(rel.size(), 1u);
  EXPECT_EQ(rel[0].reason, "[DONE]last user left");
  EXPECT_EQ(fx.grid->Dispcnt(), 3);
  EXPECT_EQ(fx.grid->startflag.load(), 0);
  EXPECT_EQ(fx.host->LogsWith("[网格关闭][cellA-2][分发]CLOSE失败:[+"), 1);
  EXPECT_EQ(fx.host->LogsWith(", subcnt:3"), 1);
  // the close numbers grow across grid sessions
  Fixture other("cellB-3");
  int32_t e = 0;
  ASSERT_TRUE(other.grid->startflag.compare_exchange_strong(e, 1));
  other.grid->RequestDis("[DONE]x");
  ASSERT_TRUE(Eventually([&] { return other.host->Closes() == 1; }));
  int64_t t1 = 0, t2 = 0;
  for (auto& d : fx.host->Deliveries())
    if (d.text == "CLOSE") t1 = d.tag;
  for (auto& d : other.host->Deliveries())
    if (d.text == "CLOSE") t2 = d.tag;
  EXPECT_GT(t1, 0);
  EXPECT_GT(t2, t1);
  // the stopped client sends no GGA any more
  const size_t got = fx.caster.Received().size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fx.caster.Received().size(), got);
  EXPECT_TRUE(Eventually([&] { return fx.grid->NtripStatus() == "未连接"; }));
}

TEST(CorsRelayGridTest, StreamFromTheCasterReachesTheTopicAndSurvivesADrop) {
  Fixture fx;
  ntripsimple::LoopCaster caster;
  // one block of a station message and an epoch, then the caster drops the line
  caster.mode = ntripsimple::Mode::Script;
  caster.script = "ICY 200 OK\r\n" + vrsfeed::StationRtcm(kBx, kBy, kBz, 33) + vrsfeed::EpochRtcm(1000, 33, kSats);
  Account a;
  a.addr = caster.Addr();
  fx.Start(a, 1);
  ASSERT_TRUE(Eventually([&] { return fx.host->DataDeliveries().size() >= 3; }));
  auto d = fx.host->DataDeliveries();
  EXPECT_EQ(vrsfeed::Frames(std::string(d[0].bytes.begin(), d[0].bytes.end()))[0].id, 1005);
  EXPECT_GT(fx.grid->VrsRecvSize(), 0);
  // the client comes back on its own after 5 s, logs in again and re-sends the GGA
  auto heads = [&] {
    const std::string h = caster.Heads();
    int n = 0;
    for (size_t p = h.find("GET /RTCM32"); p != std::string::npos; p = h.find("GET /RTCM32", p + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(Eventually([&] { return heads() >= 2 && fx.host->LogsWith("[认证成功][cellA-2]") >= 2; }, 12s));
  EXPECT_TRUE(Eventually([&] { return fx.Row("info").rfind("$GNGGA", 0) == 0; }));
  EXPECT_TRUE(fx.grid->Active());
  EXPECT_EQ(fx.host->Closes(), 0);
  EXPECT_TRUE(fx.host->AccountReleases().empty());
  EXPECT_GE(fx.host->LogsWith("[连接断开][cellA-2][->"), 1);
  fx.grid->RequestDis("[DONE]end");
  ASSERT_TRUE(Eventually([&] { return fx.host->Closes() == 1; }));
}

TEST(CorsRelayGridTest, ItrfTextChangeForgetsPositions) {
  AuthorisedGrid fx("1");
  fx.Feed(vrsfeed::StationRtcm(kBx, kBy, kBz, 33));
  fx.grid->UpdateItrf("wgs84");  // unchanged: nothing
  fx.Feed(vrsfeed::EpochRtcm(1000, 33, kSats));
  const size_t n = fx.host->AlgFrames().size();
  EXPECT_GT(n, 0u);
  fx.grid->UpdateItrf("itrf2014");
  fx.Feed(vrsfeed::EpochRtcm(2000, 33, kSats));
  EXPECT_EQ(fx.host->AlgFrames().size(), n);  // no base position any more
  fx.Feed(vrsfeed::StationRtcm(kBx, kBy, kBz, 33));
  auto calls = fx.host->OffsetCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].src, 4);
}

// a real recorded MSM4 stream (with 1006) from a loopback caster, as users and
// as the outside algorithm would get it
TEST(CorsRelayGridTest, RealStreamThroughTheGrid) {
  const std::string path = testsupport::SharedData("rtcm/captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3");
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (testsupport::InCi()) FAIL() << "missing " << path;
    GTEST_SKIP() << "missing " << path;
  }
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto frames = vrsfeed::Frames(data);
  size_t stations = 0, msmAfter = 0;
  for (const auto& f : frames) {
    if (f.id == 1005 || f.id == 1006) ++stations;
    else if (stations > 0 && f.id >= 1071 && f.id <= 1137) ++msmAfter;
  }
  ASSERT_GT(stations, 100u);
  ASSERT_GT(msmAfter, 5000u);

  struct Case {
    const char* alg;
    int adapter;
  };
  for (const Case& tc : {Case{"0", 0}, Case{"1", 1}}) {
    SCOPED_TRACE(tc.alg);
    Fixture fx;
    fx.host->adapterFlag = tc.adapter;
    // one login served with the whole recording, the line then kept open
    auto listened = mnet::ListenTcp("tcp4", "127.0.0.1:0");
    ASSERT_FALSE(listened.second);
    mnet::TcpListenerPtr lis = listened.first;
    std::thread caster([lis, &data] {
      auto acc = lis->Accept();
      if (acc.second) return;
      mnet::TcpConnPtr c = acc.first;
      std::string head;
      uint8_t b[512];
      while (head.find("\r\n\r\n") == std::string::npos) {
        auto r = c->Read(b, sizeof b);
        if (r.second) return;
        head.append(reinterpret_cast<char*>(b), r.first);
      }
      const std::string reply = "ICY 200 OK\r\n" + data;
      c->Write(mnet::AsView(reply));
      while (!c->Read(b, sizeof b).second) {
      }
      c->Close();
    });
    Account a;
    a.addr = "127.0.0.1:" + std::to_string(lis->Port());
    a.alg = tc.alg;
    a.frame = "itrf2014";
    fx.Start(a);
    // the line ends in front of the first frame go with the caster's reply line
    const int64_t want = int64_t(data.size() - data.find_first_not_of("\r\n"));
    ASSERT_TRUE(Eventually([&] { return fx.grid->VrsRecvSize() >= want; }, 20s))
        << fx.grid->VrsRecvSize();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(fx.grid->VrsRecvSize(), want);
    EXPECT_EQ(fx.host->LogsWith("基站位置变化"), 1);
    if (std::string(tc.alg) == "0") {
      // a block is counted before it is read: each frame is handed on after
      EXPECT_TRUE(Eventually([&] { return fx.host->DataDeliveries().size() >= stations + msmAfter; }, 20s))
          << fx.host->DataDeliveries().size();
      size_t st = 0, msm = 0;
      for (auto& d : fx.host->DataDeliveries()) {
        auto fr = vrsfeed::Frames(std::string(d.bytes.begin(), d.bytes.end()));
        ASSERT_EQ(fr.size(), 1u);
        if (fr[0].id == 1005) {
          ++st;
          auto s = fr[0].Station();
          EXPECT_NEAR(s.Pos[0], -4467074.358 + 1.5, 1e-3);
          EXPECT_NEAR(s.Pos[2], -3667008.285 + 3.125, 1e-3);
        } else {
          ++msm;
        }
      }
      EXPECT_EQ(st, stations);
      EXPECT_EQ(msm, msmAfter);
      EXPECT_TRUE(fx.host->AlgFrames().empty());
    } else {
      auto algs = fx.host->AlgFrames();
      // one frame per epoch: 1 Hz over about 21 minutes, with gaps
      EXPECT_GT(algs.size(), 1000u);
      EXPECT_LT(algs.size(), 1400u);
      uint32_t lastTow = 0;
      size_t back = 0;
      for (auto& f : algs) {
        const size_t n = size_t(BeU(f, 1, 2)) - 54;
        ASSERT_EQ(f.size(), n + 61);
        ASSERT_EQ(BeU(f, 58 + n, 3), vrsfeed::RefCrc24q(f.data(), 57 + n));
        auto out = vrsfeed::Frames(std::string(f.begin() + 57, f.begin() + 57 + long(n)));
        ASSERT_FALSE(out.empty());
        for (auto& m : out) EXPECT_EQ((m.id - 1070) % 10, 4) << m.id;  // MSM4 only
        const uint32_t tow = out[0].id == 1074 ? out[0].Msm().GetTOW() : lastTow;
        back += tow < lastTow;
        lastTow = tow;
      }
      EXPECT_EQ(back, 0u);
      EXPECT_NEAR(Coord(algs[0], 0), -4467074.358 + 1.5, 1e-3);
      EXPECT_TRUE(fx.host->DataDeliveries().empty());
    }
    fx.grid->RequestDis("[DONE]replay over");
    EXPECT_TRUE(Eventually([&] { return fx.host->Closes() == 1; }));
    lis->Close();
    caster.join();
  }
}

TEST(CorsRelayGridTest, TrafficMonitorsComeAndGoWithTheSession) {
  auto& center = utils::DefaultMonitorCenter();
  const size_t base = center.Count();
  {
    AuthorisedGrid fx;
    EXPECT_EQ(center.Count(), base + 3);
    fx.grid->RequestDis("[DONE]gone");
    ASSERT_TRUE(Eventually([&] { return fx.host->Closes() == 1; }));
    // the pushed-frame monitor stays while the record lives (the close
    // announces itself before it takes the other two away)
    EXPECT_TRUE(Eventually([&] { return center.Count() == base + 1; })) << center.Count();
    fx.Start(fx.acc);
    EXPECT_EQ(center.Count(), base + 3);
  }
  // the last owner may be a callback of the client still running
  EXPECT_TRUE(Eventually([&] { return center.Count() == base; })) << center.Count();
}

TEST(CorsRelayGridTest, GgaIsSentAgainEveryTenSeconds) {
  AuthorisedGrid fx;
  auto sentences = [&] {
    std::vector<std::string> out;
    const std::string r = fx.caster.Received();
    for (size_t p = r.find("$GNGGA"); p != std::string::npos; p = r.find("$GNGGA", p + 1))
      out.push_back(r.substr(p, r.find("\r\n", p) - p));
    return out;
  };
  ASSERT_TRUE(Eventually([&] { return sentences().size() >= 2; }, 13s));
  auto s = sentences();
  gis::NMEA a, b;
  ASSERT_EQ(a.ParseText(s[0]), 0);
  ASSERT_EQ(b.ParseText(s[1]), 0);
  EXPECT_TRUE(a.IsOK && b.IsOK);
  auto ta = a.GetTime(), tb = b.GetTime();
  const double gap = utils::SecondBetween(ta.first, tb.first);
  // the ten seconds count from the start, which the login's own GGA follows
  // late on a loaded machine: measured from before the start
  EXPECT_GE(utils::SecondBetween(fx.started, tb.first), 8.9);
  EXPECT_LE(gap, 10.0 + 1.5 * testsupport::kWaitCeilingScale);
  EXPECT_EQ(a.B, b.B);
  EXPECT_EQ(a.L, b.L);
}
