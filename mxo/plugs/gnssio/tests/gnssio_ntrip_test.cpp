#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "capture_support.h"
#include "gis/Nmea.h"
#include "mnet/NetConn.h"
#include "plugs/gnssio/Comm.h"
#include "plugs/gnssio/CommNtripClient.h"
#include "plugs/gnssio/CommNtripSvr.h"
#include "utils/Bits.h"
#include "utils/FileUtils.h"
#include "utils/StrUtils.h"
#include "sanitizers.h"

using namespace gnssio;
using namespace gnssio_test;
using namespace std::chrono_literals;

namespace {

struct Caster {
  mnet::TcpListenerPtr l;
  Caster() { l = mnet::ListenTcp("tcp", "127.0.0.1:0").first; }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(l->Port()); }
  mnet::TcpConnPtr Accept() { return l->Accept().first; }
};

// reads until the text holds want (or the peer closes)
std::string ReadUntil(const mnet::TcpConnPtr& c, const std::string& want, std::string have = "") {
  uint8_t b[2048];
  while (have.find(want) == std::string::npos) {
    auto [k, e] = c->Read(b, sizeof b);
    if (e || k == 0) break;
    have.append(reinterpret_cast<char*>(b), k);
  }
  return have;
}

// what arrives within a window (or up to the peer's close)
std::string ReadFor(const mnet::TcpConnPtr& c, std::chrono::milliseconds window, std::string have = "") {
  const auto end = std::chrono::steady_clock::now() + window;
  uint8_t b[2048];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{c->NativeHandle(), POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) break;
    auto [k, e] = c->Read(b, sizeof b);
    if (e || k == 0) break;
    have.append(reinterpret_cast<char*>(b), k);
  }
  return have;
}

size_t Count(const std::string& s, const std::string& w) {
  size_t n = 0;
  for (size_t p = s.find(w); p != std::string::npos; p = s.find(w, p + 1)) ++n;
  return n;
}

std::string B64(const std::string& s) { return utils::Base64Encode(utils::AsBytes(s)); }

std::shared_ptr<CommNtripClient> MakeClient(const std::string& cmd) {
  auto [c, err] = CreateCommFromCmdLine(cmd);
  EXPECT_FALSE(err) << err.Msg();
  auto n = std::dynamic_pointer_cast<CommNtripClient>(c);
  EXPECT_TRUE(n);
  return n;
}

utils::Time LocalAt(int h, int m) { return utils::Time::FromCivil(2026, 6, 15, h, m, 0, 0, utils::Location::Local()); }

}  // namespace

TEST(GnssioNtripClient, ReplyTrimmingHeadAndPeriodicGGA) {
  struct Case {
    std::string scheme;
    std::string want;
  } cases[] = {{"ntripcltex://", "RTCM-A"}, {"ntripclt://", "ICY 200 OK\r\nRTCM-A"}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.scheme);
    Caster caster;
    auto c = MakeClient(tc.scheme + "u:p@" + caster.Addr() + "/MP/114.5,30.5");
    ASSERT_TRUE(c);
    // the defaults the deployment runs with, shortened for the test
    EXPECT_EQ(c->FirstTick.ns, (utils::kSecond * 5).ns);
    EXPECT_EQ(c->TickInterval.ns, (utils::kSecond * 10).ns);
    c->FirstTick = utils::kMillisecond * 100;
    c->TickInterval = utils::kMillisecond * 300;
    BlockRecorder r;
    c->AddListener(&r);
    const auto started = std::chrono::steady_clock::now();
    c->Start();
    auto s = caster.Accept();
    ASSERT_TRUE(s);
    std::string head = ReadUntil(s, "\r\n\r\n");
    EXPECT_EQ(head.substr(0, 24), "GET /MP HTTP/1.0\r\nUser-A");
    EXPECT_NE(head.find("Authorization: Basic " + B64("u:p") + "\r\n"), std::string::npos) << head;
    // nothing is sent before the caster has replied
    std::this_thread::sleep_for(400ms);
    (void)s->Write(mnet::AsView("ICY 200 OK\r\n"));
    std::this_thread::sleep_for(100ms);
    (void)s->Write(mnet::AsView("RTCM-A"));
    ASSERT_TRUE(r.WaitFor([&] { return !r.blocks.empty() && r.blocks.back().find("RTCM-A") != std::string::npos; }));
    EXPECT_EQ(r.Joined(), tc.want);
    EXPECT_EQ(r.connects, 1);
    std::string got = ReadUntil(s, "\r\n");
    got = ReadFor(s, 1200ms, got.substr(got.find("\r\n") + 2));
    // a loaded machine may send the next one later still: it is waited for
    if (got.find("\r\n") == std::string::npos) got = ReadUntil(s, "\r\n", got);
    // the sentences keep their period: no more come than the periods since
    // the start allow, each less the wheel's tick of 100 ms. A loaded machine
    // only sends them later (a late tick may follow the one before by less
    // than a period, so the gap between two is no bound); sent without
    // waiting their period they would be many times more
    const auto periods = (std::chrono::steady_clock::now() - started) / 200ms;
    EXPECT_LE(Count(got, "$GNGGA"), size_t(periods) + 1) << got;
    std::string first = got.substr(0, got.find("\r\n"));
    gis::NMEA n;
    ASSERT_EQ(n.ParseText(first), 0) << first;
    EXPECT_TRUE(n.IsOK) << first;
    EXPECT_EQ(n.Type, "GNGGA");
    EXPECT_EQ(n.B + n.DirB, "3030.00000000N");
    EXPECT_EQ(n.L + n.DirL, "11430.00000000E");
    EXPECT_EQ(n.Height, "28.743");
    EXPECT_EQ(n.Quality, "2");
    EXPECT_EQ(n.NumberOfSVs, "12");
    c->Stop();
    EXPECT_TRUE(r.WaitFor([&] { return r.disconnects == 1; }));
    c->RemoveListener(&r);
  }
}

TEST(GnssioNtripClient, AReplyAloneIsNotPassedOnAndCredentialsSplit) {
  struct Case {
    std::string conn;
    std::string auth;
  } cases[] = {{"", B64(":")}, {"a:b@c@", B64("a:b@c")}, {"solo@", B64("solo:")}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.conn);
    Caster caster;
    auto c = MakeClient("ntripcltex://" + tc.conn + caster.Addr() + "/MP01");
    ASSERT_TRUE(c);
    BlockRecorder r;
    c->AddListener(&r);
    c->Start();
    auto s = caster.Accept();
    ASSERT_TRUE(s);
    std::string head = ReadUntil(s, "\r\n\r\n");
    EXPECT_NE(head.find("Authorization: Basic " + tc.auth + "\r\n"), std::string::npos) << head;
    EXPECT_EQ(c->String().find("b@c"), std::string::npos);
    (void)s->Write(mnet::AsView("ICY 200 OK\r\n"));
    std::this_thread::sleep_for(200ms);
    (void)s->Write(mnet::AsView("DATA"));
    ASSERT_TRUE(r.WaitFor([&] { return !r.blocks.empty(); }));
    EXPECT_EQ(r.Blocks(), std::vector<std::string>{"DATA"});
    c->Stop();
    c->RemoveListener(&r);
  }
}

TEST(GnssioNtripClient, RefusedLinesAndMaskedErrors) {
  auto [c1, e1] = CreateCommFromCmdLine("ntripcltex://u:secret@127.0.0.1:2101");
  EXPECT_FALSE(c1);
  ASSERT_TRUE(e1);
  EXPECT_EQ(e1.Msg(), "非法的命令行参数(ntripcltex://u:***@127.0.0.1:2101)");
  auto [c2, e2] = CreateCommFromCmdLine("ntripclt://u:secret@127.0.0.1:2101");
  EXPECT_FALSE(c2);
  ASSERT_TRUE(e2);
  EXPECT_EQ(e2.Msg().find("secret"), std::string::npos);
  auto [c3, e3] = CreateCommFromCmdLine("ntripsvr://secret@127.0.0.1:2101");
  ASSERT_TRUE(e3);
  EXPECT_EQ(e3.Msg().find("secret"), std::string::npos) << e3.Msg();
  EXPECT_EQ(MaskNtripCmdLine("rsa-en-pub://k/0/ntrip2svr://u:p@w@h:1/A"), "rsa-en-pub://k/0/ntrip2svr://u:***@h:1/A");
  EXPECT_EQ(MaskNtripCmdLine("tcp://127.0.0.1:80"), "tcp://127.0.0.1:80");
  // the configuration field arrives escaped and is applied
  auto c = MakeClient("ntripclt://h:1/MP//" + utils::EscapeExUrl(R"({"start":"8h","end":"18h","online-m":20})", 3));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ConfigStart().ns, (utils::kHour * 8).ns);
  EXPECT_EQ(c->ConfigEnd().ns, (utils::kHour * 18).ns);
  EXPECT_FALSE(c->HasPath());
  c->SetConfig("x");  // one character: ignored
  c->SetConfig("{not json");
  EXPECT_EQ(c->ConfigStart().ns, (utils::kHour * 8).ns);
}

TEST(GnssioNtripClient, WorkingWindowsUnderAnInjectedClock) {
  struct Case {
    std::string conf;
    int h, m;
    bool can;
  } cases[] = {
      {R"({"start":"8h","end":"18h"})", 7, 59, false},
      {R"({"start":"8h","end":"18h"})", 12, 0, true},
      {R"({"start":"8h","end":"18h"})", 18, 30, false},
      // a window across midnight connects on both sides of it
      {R"({"start":"22h","end":"6h"})", 23, 0, true},
      {R"({"start":"22h","end":"6h"})", 3, 0, true},
      {R"({"start":"22h","end":"6h"})", 12, 0, false},
      {R"({"timesection":"08:00-12:00,14:00-18:00"})", 9, 30, true},
      {R"({"timesection":"08:00-12:00,14:00-18:00"})", 13, 0, false},
      {R"({"timesections":"14:00-18:00"})", 15, 0, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.conf + " at " + std::to_string(tc.h) + ":" + std::to_string(tc.m));
    auto c = NewCommNtripClient_0();
    c->Clock = [&] { return LocalAt(tc.h, tc.m); };
    c->SetConfig(tc.conf);
    EXPECT_EQ(c->CheckCanConnect(), tc.can);
  }
  // on/off cycle aligned to the epoch: 20 on, then 40 off
  auto c = NewCommNtripClient_0();
  int64_t at = 0;
  c->Clock = [&] { return utils::Time::Unix(at); };
  c->SetConfig(R"({"online-m":20})");
  for (auto [minute, want] : std::vector<std::pair<int, bool>>{{0, true}, {19, true}, {20, false}, {59, false}, {60, true}}) {
    at = int64_t(1767225600) + minute * 60;  // a whole hour
    EXPECT_EQ(c->CheckOnlineOfflineInterval(), want) << minute;
  }
  EXPECT_EQ(c->ConfigOfflineM(), 40);
}

TEST(GnssioNtripClient, WindowsHoldConnectsBackAndCloseAtTheirEnd) {
  Caster caster;
  std::atomic<int> hour{5};
  auto c = MakeClient("ntripcltex://" + caster.Addr() + "/MP");
  ASSERT_TRUE(c);
  c->Clock = [&] { return LocalAt(hour.load(), 0); };
  c->SetConfig(R"({"start":"8h","end":"18h"})");
  c->FirstTick = utils::kMillisecond * 100;
  c->TickInterval = utils::kMillisecond * 200;
  BlockRecorder r;
  c->AddListener(&r);
  c->Start();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(r.connects, 0);  // before the window: no dial
  hour = 9;
  auto s = caster.Accept();
  ASSERT_TRUE(s);
  ASSERT_TRUE(r.WaitFor([&] { return r.connects == 1; }));
  (void)ReadUntil(s, "\r\n\r\n");
  (void)s->Write(mnet::AsView("ICY 200 OK\r\n"));
  hour = 18;
  ASSERT_TRUE(r.WaitFor([&] { return r.disconnects == 1; }, 3000ms));
  EXPECT_NE(c->GetDisInfo().find("断开连接, 超出工作时段!"), std::string::npos) << c->GetDisInfo();
  c->Stop();
  c->RemoveListener(&r);
}

TEST(GnssioNtripClient, JitterAndPath) {
  auto c = NewCommNtripClient_0();
  // a position off the globe makes no sentence and keeps the one before
  EXPECT_FALSE(c->SetNMEA("114.5,3777777777777777777770.5"));
  EXPECT_FALSE(c->SetNMEA("nan,30.5"));
  ASSERT_TRUE(c->SetNMEA("114.5,30.5"));
  EXPECT_FALSE(c->SetNMEA("190,30.5"));
  c->SetConfig(R"({"rand":10,"gen-path":"114.0 30.0;114.01 30.0"})");
  ASSERT_TRUE(c->HasPath());
  // 0.01 degree of longitude at 30 degrees is about 963 m: at 100 m/min some 578 s
  EXPECT_NEAR(double(c->PathTotalSec()), 578, 3);
  auto d = NewCommNtripClient_0();
  d->SetConfig(R"({"gen-path":"only one bad line"})");
  EXPECT_FALSE(d->HasPath());
}

TEST(GnssioNtripSvr, SourceUploadPingFilterAndStatus) {
  Caster caster;
  auto [cc, err] = CreateCommFromCmdLine("ntripsvr://pw@" + caster.Addr() + "/MP01");
  ASSERT_FALSE(err) << err.Msg();
  auto c = std::dynamic_pointer_cast<CommNtripSvr>(cc);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->String().find("pw"), std::string::npos);
  BlockRecorder r;
  std::atomic<int> singles{0};
  c->SetOnRecv([&](const Any&, const utils::Bytes&) { ++singles; });
  c->AddListener(&r);
  c->Start();
  auto s = caster.Accept();
  ASSERT_TRUE(s);
  EXPECT_EQ(ReadUntil(s, "\r\n\r\n"), "SOURCE pw /MP01\r\nUser-Agent:NTRIP Lodestreamer/1.0.1\r\n\r\n");
  ASSERT_TRUE(r.WaitFor([&] { return r.connects == 1; }));
  (void)s->Write(mnet::AsView("ICY 200 OK\r\n"));
  ASSERT_TRUE(r.WaitFor([&] { return r.blocks.size() == 1; }));
  std::string data(3000, 'r');
  EXPECT_EQ(c->Send(utils::AsBytes(data), 3000), 3000);
  EXPECT_EQ(ReadUntil(s, data).size(), 3000u);
  (void)s->Write(mnet::AsView("PING"));
  // the keep-alive is read alone before the next write, or both make one block
  const auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(5s);
  while (singles.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(singles.load(), 2);
  (void)s->Write(mnet::AsView("PING\r\n"));
  ASSERT_TRUE(r.WaitFor([&] { return r.blocks.size() == 2; }));
  EXPECT_EQ(r.Blocks()[1], "PING\r\n");
  EXPECT_EQ(singles.load(), 3);
  EXPECT_EQ(c->QryStatus(0), "conn num:1, send size:" + utils::HumanFilesizeU(3000) + ", first:ICY 200 OK\r\n");
  EXPECT_EQ(c->QryStatus(10), "ICY 200 OK\r\n");
  EXPECT_EQ(c->QryStatus(-1), "");
  EXPECT_EQ(c->QryStatus(0), "conn num:0, send size:" + utils::HumanFilesizeU(0) + ", first:ICY 200 OK\r\n");
  c->Stop();
  EXPECT_TRUE(r.WaitFor([&] { return r.disconnects == 1; }));
  EXPECT_EQ(c->Send(utils::AsBytes(data), 10), 0);  // not connected
  c->RemoveListener(&r);

  auto [bad, berr] = CreateCommFromCmdLine("ntripsvr://" + caster.Addr() + "/MP01");
  EXPECT_FALSE(bad);
  EXPECT_TRUE(berr);
}

TEST(GnssioNtripSvr, SilentCasterIsDisconnected) {
  Caster caster;
  auto [cc, err] = CreateCommFromCmdLine("ntripsvr://pw@" + caster.Addr() + "/MP01/1");
  ASSERT_FALSE(err);
  BlockRecorder r;
  cc->AddListener(&r);
  // from before the start: the silence is counted from a connection made after it
  auto t0 = std::chrono::steady_clock::now();
  cc->Start();
  auto s = caster.Accept();
  ASSERT_TRUE(s);
  ASSERT_TRUE(r.WaitFor([&] { return r.connects == 1; }));
  ASSERT_TRUE(r.WaitFor([&] { return r.disconnects == 1; }, 5000ms));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 900ms);
  cc->Stop();
  cc->RemoveListener(&r);
}

namespace {
// an HTTP chunked body back to its chunks; false on a framing fault
bool Dechunk(std::string body, std::vector<std::string>& out) {
  while (!body.empty()) {
    size_t lf = body.find("\r\n");
    if (lf == std::string::npos) return false;
    size_t n = std::stoul(body.substr(0, lf), nullptr, 16);
    if (body.size() < lf + 2 + n + 2 || body.substr(lf + 2 + n, 2) != "\r\n") return false;
    out.push_back(body.substr(lf + 2, n));
    body = body.substr(lf + 4 + n);
  }
  return true;
}
}  // namespace

TEST(GnssioNtripSvr, PostWithChunkedFraming) {
  Caster caster;
  auto [cc, err] = CreateCommFromCmdLine("ntrip2svr://u:p@w@" + caster.Addr() + "/A/B");
  ASSERT_FALSE(err) << err.Msg();
  BlockRecorder r;
  cc->AddListener(&r);
  cc->Start();
  auto s = caster.Accept();
  ASSERT_TRUE(s);
  std::string head = ReadUntil(s, "\r\n\r\n");
  EXPECT_EQ(head,
            "POST /A/B HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\nAuthorization: Basic " + B64("u:p@w") +
                "\r\nUser-Agent: NTRIP Lodestreamer/2.0\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(r.WaitFor([&] { return r.connects == 1; }));
  EXPECT_EQ(cc->Send(utils::AsBytes(std::string("hello")), 0), 0);  // nothing: a 0 chunk would end the body
  EXPECT_EQ(cc->Send(utils::AsBytes(std::string("hello")), 5), 5);
  std::string big(300, 'z');
  EXPECT_EQ(cc->Send(utils::AsBytes(big), 300), 300);
  std::string body = ReadUntil(s, big + "\r\n");
  EXPECT_EQ(body.substr(0, 10), "5\r\nhello\r\n");
  EXPECT_EQ(body.substr(10, 5), "12C\r\n");
  std::vector<std::string> chunks;
  ASSERT_TRUE(Dechunk(body, chunks));
  EXPECT_EQ(chunks, (std::vector<std::string>{"hello", big}));
  (void)s->Write(mnet::AsView("HTTP/1.1 200 OK\r\n\r\n"));
  ASSERT_TRUE(r.WaitFor([&] { return r.blocks.size() == 1; }));
  cc->Stop();
  cc->RemoveListener(&r);

  // without credentials: the Basic line of a lone colon
  Caster c2;
  auto [n2, e2] = CreateCommFromCmdLine("ntrip2svr://" + c2.Addr() + "/MP");
  ASSERT_FALSE(e2);
  n2->Start();
  auto s2 = c2.Accept();
  ASSERT_TRUE(s2);
  EXPECT_NE(ReadUntil(s2, "\r\n\r\n").find("Authorization: Basic " + B64(":") + "\r\n"), std::string::npos);
  n2->Stop();
  auto [n3, e3] = CreateCommFromCmdLine("ntrip2svr://u:p@127.0.0.1:2101");
  EXPECT_FALSE(n3);
  EXPECT_TRUE(e3);
}
