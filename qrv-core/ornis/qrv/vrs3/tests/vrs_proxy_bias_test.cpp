// The proxy-request plug-in and the proxy-bias mount-point source against an
// upstream NTRIP caster on 127.0.0.1 that streams our own RTCM 3 (MSM every
// epoch, 1005 every tenth), with a bias plug-in stand-in: one upstream
// request per cell whatever the frame, the corrected 1005 repeated until the
// upstream sends another, a late bias plug-in, failed corrections, clients
// leaving and coming back, the user's head lines and the pages; then end to
// end through the VRS caster.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gis/Nmea.h"
#include "gnss/GnssTypes.h"
#include "mnet/NetConn.h"
#include "ornis/gnssv2/PlgVrsCaster.h"
#include "ornis/gnssv2/SvPipePlugins.h"
#include "ornis/qrv/vrs3/QrvVrsProxyBiasMpSrc.h"
#include "ornis/qrv/vrs3/Vrs3Plugins.h"
#include "ornis/qrv/vrs3/VrsProxyRequest.h"
#include "plg/plgcore/PlgCore.h"
#include "plugs/gnss-plugs/Vrs1005Offset.h"
#include "plugs/gnss-plugs/tests/caster_peer_support.h"
#include "utils/Format.h"
#include "utils/StrUtils.h"
#include "vrs_feed_support.h"
#include "vrs_site_test_support.h"
#include "vrs_upstream_peer.h"
#include "sanitizers.h"

namespace {

using gnssplugs::testing::WaitFor;
using qrvcomm::QrvVrsProxyBiasMpSrcPlg;
using qrvcomm::QrvVrsProxyBiasMpSrcSession;
using qrvcomm::VrsProxyRequestPlg;
using qrvcomm::Xyz3;
using utils::Any;
using utils::Bytes;
using vrsfeed::Auth;
using vrsfeed::Blocks;
using vrsfeed::Gga;
using vrsfeed::Sat;
using vrsup::Near;
using vrsup::Stations;
using vrsup::UpCaster;

std::string LoginHead(const std::string& user, const std::string& pass, const std::string& from = "127.0.0.9:4000") {
  return "GET /VCG HTTP/1.0\r\nUser-Agent: NTRIP TestRover/2.0\r\n" + Auth(user, pass) + "\r\nfromaddr:" + from;
}

// "test.vrs.bias": adds a fixed offset to any position of a known tag; a
// number of calls can be set to fail.
class TestBias : public plgbase::PlgBase, public wrapper::IReloadConf, public gnssplugs::Vrs1005OffsetIntf {
 public:
  static constexpr double kDx = 1.25, kDy = -0.5, kDz = 0.75;
  std::atomic<int> lookups{0}, failNext{0};

  utils::Error ReloadConf(wrapper::SuperValue) override { return {}; }
  Any GetOffsetItem(const std::string& srcType, double lat, double lng) override {
    ++lookups;
    if (srcType != "qxwz") return Any();
    return Any(utils::Sprintf("%s@%.4f,%.4f", srcType, lat, lng));
  }
  std::string GetOffsetItemStatus(const Any& h) override { return h.IsNone() ? "none" : "item " + h.Text(); }
  std::tuple<bool, double, double, double> OffsetItrf(const Any& h, int action, double x, double y, double z,
                                                      uint8_t src, uint8_t dst) override {
    if (h.IsNone() || action != 1 || src != 1 || dst != 1) return {false, 0, 0, 0};
    if (failNext.load() > 0) {
      --failNext;
      return {false, 0, 0, 0};
    }
    return {true, x + kDx, y + kDy, z + kDz};
  }
};

Xyz3 Biased(const Xyz3& p) { return {p[0] + TestBias::kDx, p[1] + TestBias::kDy, p[2] + TestBias::kDz}; }

class ProxyBias : public ::testing::Test {
 protected:
  void SetUp() override {
    plgcore::RegisterPlgCorePlugins();
    qrvcomm::RegisterVrs3Plugins();
    vrsfeed::RegisterHeightMap();
    static std::once_flag once;
    std::call_once(once, [] { (void)utils::RegisterCreate("test.vrs.bias", plgbase::CreatePlugin<TestBias>); });
    static int serial = 0;
    p_ = "pb" + std::to_string(++serial) + "-";
    ASSERT_EQ(vrssitetest::Apply(R"({"id":")" + p_ + R"(ht","type":"test.vrs.htmap"})"), "");
    ASSERT_EQ(vrssitetest::Apply(R"({"id":")" + p_ + R"(bias","type":"test.vrs.bias"})"), "");
    bias_ = vrsfeed::Plug<TestBias>(p_ + "bias");
    ASSERT_TRUE(bias_);
  }
  void TearDown() override {
    for (const char* id : {"caster", "src", "up", "bias", "ht"}) vrssitetest::Release(p_ + id);
  }
  void MakeUpstreamPlugin() {
    ASSERT_EQ(vrssitetest::Apply(R"({"id":")" + p_ + R"(up","type":"vrs.proxy.request","conf":{"addr":")" +
                                 peer_.Addr() + R"(","mountpoint":"RTCM33_GRCE"}})"),
              "");
    up_ = vrsfeed::Plug<VrsProxyRequestPlg>(p_ + "up");
    ASSERT_TRUE(up_);
  }
  std::shared_ptr<QrvVrsProxyBiasMpSrcPlg> Source(const std::string& extra, const std::string& type = "QXWZ") {
    const std::string item = R"({"id":")" + p_ + R"(src","type":"qrv.vrs.proxy.bias.mp.src","conf":{"vrsRequestPlg":")" +
                             p_ + R"(up","htmap":")" + p_ + R"(ht","grid-length-km":"1","biasDstType":")" + type + "\"" +
                             (extra.empty() ? "" : "," + extra) + "}}";
    EXPECT_EQ(vrssitetest::Apply(item), "");
    return vrsfeed::Plug<QrvVrsProxyBiasMpSrcPlg>(p_ + "src");
  }
  std::string BiasRef() { return R"("biasPlg":{"id":")" + p_ + R"(bias"})"; }
  std::shared_ptr<QrvVrsProxyBiasMpSrcSession> Session(const gis::NMEA& g, uint8_t frame,
                                                       const std::string& head = LoginHead("u1", "pw")) {
    Any s = src_->GetMpSession("sid", head, &g, frame);
    const auto* obj = s.ObjPtr();
    return obj ? std::dynamic_pointer_cast<QrvVrsProxyBiasMpSrcSession>(*obj) : nullptr;
  }
  // what the caster does for a new client: session, listener, first GGA
  std::shared_ptr<QrvVrsProxyBiasMpSrcSession> Join(Blocks& b, const Any& client, const gis::NMEA& g, uint8_t frame,
                                                    const std::string& head = LoginHead("u1", "pw")) {
    auto s = Session(g, frame, head);
    if (!s) return nullptr;
    s->AddListener(client, b.Callback());
    s->OnNmea(client, head, g);
    EXPECT_TRUE(s->WaitTasks(utils::kSecond * 5 * testsupport::kWaitCeilingScale));
    return s;
  }
  std::string Basesite(QrvVrsProxyBiasMpSrcSession& s) {
    auto v = wrapper::NewSVObject();
    s.ExtractInfo(0, v, nullptr);
    return v.StringByName("basesite", "");
  }

  std::string p_;
  UpCaster peer_;
  std::shared_ptr<TestBias> bias_;
  std::shared_ptr<VrsProxyRequestPlg> up_;
  std::shared_ptr<QrvVrsProxyBiasMpSrcPlg> src_;
};

TEST(ProxyHeadText, LineBreaksAreStripped) {
  const struct {
    std::string in, out;
  } cases[] = {{"", ""}, {"u1", "u1"}, {"a\r\nInjected:1", "aInjected:1"}, {"\r\n\r\n", ""}, {"x\ry\nz", "xyz"}};
  for (const auto& c : cases) EXPECT_EQ(qrvcomm::StripCRLF(c.in), c.out) << c.in;
}

TEST_F(ProxyBias, FramesOfOneCellShareOneUpstreamAndTheCorrectedBaseRepeatsUntilANewOne) {
  MakeUpstreamPlugin();
  src_ = Source(BiasRef());
  ASSERT_TRUE(src_);
  Blocks a, b;
  auto sa = Join(a, Any(std::string("client-a")), Gga(30.42, 114.47), 1);
  auto sb = Join(b, Any(std::string("client-b")), Gga(30.4215, 114.4711, 55), 4);
  ASSERT_TRUE(sa && sb);
  EXPECT_NE(sa.get(), sb.get()) << "frames get sessions of their own";
  EXPECT_EQ(src_->SessionCount(), 2);
  EXPECT_EQ(sa->requestId, "114.472300000,30.418900000,20.500-CGCS2000");
  EXPECT_EQ(sb->requestId, "114.472300000,30.418900000,20.500-ITRF2014");
  ASSERT_EQ(up_->SessionCount(), 1);
  EXPECT_EQ(sa->GetUpstream(), sb->GetUpstream());
  auto ups = up_->FindSession("114.472300000,30.418900000,20.500");
  ASSERT_TRUE(ups);
  ASSERT_TRUE(WaitFor([&] { return ups->ListenerCount() == 2; }));

  const Xyz3 p1 = peer_.Pos(), p2 = vrssitetest::Ecef(30.4189, 114.4723, 31.0);
  // each session has sent the first base a dozen times before it changes
  auto withBase = [](Blocks& blk) {
    auto st = Stations(blk.All());
    return std::count_if(st.begin(), st.end(), [](const auto& v) { return !v.empty(); });
  };
  ASSERT_TRUE(WaitFor([&] { return withBase(a) >= 12 && withBase(b) >= 12; }, std::chrono::seconds(20)));
  peer_.SetPos(p2);
  ASSERT_TRUE(WaitFor(
      [&] {
        auto st = Stations(a.All());
        return !st.back().empty() && Near(st.back()[0].Pos, Biased(p2));
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(peer_.Accepted(), 1) << "one upstream connection for the cell";

  const uint16_t staId = qrvcomm::MakeStaId(114.4723, 30.4189);
  for (Blocks* blk : {&a, &b}) {
    const auto blocks = blk->All();
    const auto st = Stations(blocks);
    size_t first = 0;
    while (first < st.size() && st[first].empty()) ++first;
    ASSERT_LT(first, st.size());
    int old = 0, fresh = 0;
    for (size_t i = first; i < st.size(); ++i) {
      ASSERT_EQ(st[i].size(), 1u) << "one 1005 in every epoch from the first on, block " << i;
      EXPECT_EQ(st[i][0].StationId, staId);
      if (Near(st[i][0].Pos, Biased(p1))) {
        EXPECT_EQ(fresh, 0) << "the old base never comes back";
        ++old;
      } else {
        EXPECT_TRUE(Near(st[i][0].Pos, Biased(p2))) << i;
        ++fresh;
      }
      auto ids = vrsfeed::Ids(vrsfeed::Frames(blocks[i]));
      EXPECT_EQ(ids.front(), 1124) << "MSM4 first";
      EXPECT_NE(std::find(ids.begin(), ids.end(), 1074), ids.end());
    }
    EXPECT_GE(old, 10) << "repeated while the upstream sends none";
    EXPECT_GE(fresh, 1);
  }

  // the head of the one upstream request: the first user, their agent and address
  const std::string head = peer_.Heads();
  EXPECT_EQ(head.rfind("GET /RTCM33_GRCE HTTP/1.0\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("User-Agent:NTRIP TestRover/2.0\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find(Auth("u1", "pw")), std::string::npos) << head;
  EXPECT_NE(head.find("X-Forwarded-For:127.0.0.9:4000\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Transfer-User:u1\r\n"), std::string::npos) << head;
  // GGAs of the user that started it reach the upstream, the other user's not
  ASSERT_FALSE(peer_.Ggas().empty());
  for (const auto& g : peer_.Ggas()) EXPECT_NE(g.find("GGA,"), std::string::npos) << g;
  EXPECT_NE(peer_.Ggas()[0].find(",3025.20000000,N,"), std::string::npos) << peer_.Ggas()[0];
  sb->OnNmea(Any(std::string("client-b")), LoginHead("u1", "pw"), Gga(30.4215, 114.4711, 55));
  sa->OnNmea(Any(std::string("client-a")), LoginHead("u1", "pw"), Gga(30.42, 114.47));
  const size_t before = peer_.Ggas().size();
  ASSERT_TRUE(WaitFor([&] { return peer_.Ggas().size() > before; }));
  for (const auto& g : peer_.Ggas()) EXPECT_EQ(g.find(",3025.29000000,N,"), std::string::npos) << g;

  // pages
  const std::string sessions = vrsfeed::Page(*src_, "/status?type=1&json=1");
  EXPECT_NE(sessions.find("\"refcnt\":1"), std::string::npos) << sessions;
  EXPECT_NE(sessions.find("\"bias\":\"item qxwz@30.4189,114.4723\""), std::string::npos) << sessions;
  EXPECT_NE(sessions.find("\"stainfo\":\"[" + std::to_string(staId) + "]["), std::string::npos) << sessions;
  const std::string status = vrsfeed::Page(*src_, "/status?type=99");
  EXPECT_NE(status.find("[" + p_ + "bias]"), std::string::npos) << status;
  EXPECT_NE(status.find("qxwz"), std::string::npos) << status;
  const std::string upPage = vrsfeed::Page(*up_, "/status?type=1&json=1");
  EXPECT_NE(upPage.find("\"refcnt\":2"), std::string::npos) << upPage;
  EXPECT_EQ(upPage.find("pw"), std::string::npos) << "no password on the page: " << upPage;
}

TEST_F(ProxyBias, ALateBiasPluginStartsTheBaseAndAFailedCorrectionAsksAgain) {
  MakeUpstreamPlugin();
  src_ = Source("");
  ASSERT_TRUE(src_);
  peer_.junk.store(true);  // corrupt frames between the good ones are skipped
  Blocks a;
  auto s = Join(a, Any(std::string("client-a")), Gga(30.42, 114.47), 1);
  ASSERT_TRUE(s);
  ASSERT_TRUE(WaitFor([&] { return a.Count() >= 3; }, std::chrono::seconds(10)));
  for (const auto& st : Stations(a.All())) EXPECT_TRUE(st.empty()) << "no 1005 without a bias plug-in";
  auto ids = vrsfeed::Ids(vrsfeed::Frames(a.All()[0]));
  EXPECT_NE(std::find(ids.begin(), ids.end(), 1033), ids.end()) << "MSM4 and 1033 still flow";
  ASSERT_TRUE(WaitFor([&] { return Basesite(*s).find("框架偏移[qxwz], 加载失败") != std::string::npos; }));
  EXPECT_EQ(bias_->lookups.load(), 0);

  // configured late: the first epoch after an entry is found carries the base
  src_ = Source(BiasRef());
  ASSERT_TRUE(WaitFor([&] { return s->SentBase()[0] != 0; }, std::chrono::seconds(10)));
  EXPECT_EQ(bias_->lookups.load(), 1) << "the entry is kept";
  EXPECT_TRUE(Near({s->SentBase()[0], s->SentBase()[1], s->SentBase()[2]}, Biased(peer_.Pos())));
  EXPECT_EQ(Basesite(*s).find("框架偏移"), std::string::npos) << Basesite(*s);
  EXPECT_NE(Basesite(*s).find(",[" + utils::Sprintf("%.4f", peer_.Pos()[0])), std::string::npos) << Basesite(*s);

  // one failed correction: that epoch goes without 1005, the entry is dropped and asked for again
  const size_t before = a.Count();
  bias_->failNext.store(1);
  ASSERT_TRUE(WaitFor([&] { return bias_->lookups.load() == 2; }, std::chrono::seconds(10)));
  ASSERT_TRUE(WaitFor([&] { return a.Count() >= before + 4; }, std::chrono::seconds(10)));
  const auto st = Stations(a.All());
  int missing = 0;
  for (size_t i = before; i < st.size(); ++i) missing += st[i].empty() ? 1 : 0;
  EXPECT_EQ(missing, 1) << "only the failed epoch";
  EXPECT_TRUE(s->HasBiasItem());
  EXPECT_NE(s->WarnMsg().find("框架偏移[qxwz]失败"), std::string::npos) << s->WarnMsg();

  // an unknown tag finds no entry
  src_ = Source(BiasRef(), "NoSuch");
  bias_->failNext.store(1);
  ASSERT_TRUE(WaitFor([&] { return s->WarnMsg().find("框架偏移[nosuch], 加载失败") != std::string::npos; },
                      std::chrono::seconds(10)));
}

TEST_F(ProxyBias, TheLastClientLeavingEndsTheUpstreamAndANewOneRegistersAgain) {
  MakeUpstreamPlugin();
  src_ = Source(BiasRef());
  ASSERT_TRUE(src_);
  Blocks a;
  auto s = Join(a, Any(std::string("client-a")), Gga(30.42, 114.47), 1);
  ASSERT_TRUE(s);
  auto ups = s->GetUpstream();
  ASSERT_TRUE(ups);
  ASSERT_TRUE(WaitFor([&] { return a.Count() >= 2; }, std::chrono::seconds(10)));

  s->RemoveListener(Any(std::string("client-a")));
  ASSERT_TRUE(s->WaitTasks(utils::kSecond * 5 * testsupport::kWaitCeilingScale));
  ASSERT_TRUE(ups->WaitTasks(utils::kSecond * 5 * testsupport::kWaitCeilingScale));
  EXPECT_EQ(ups->ListenerCount(), 0);
  EXPECT_FALSE(ups->Running());
  ASSERT_TRUE(WaitFor([&] { return peer_.Open() == 0; })) << "the upstream connection ends";
  bool logged = false;
  up_->Messages().Range([&](const std::vector<std::string>& m) {
    for (const auto& t : m) logged = logged || t.find(qrvcomm::kProxyNoListenerClose) != std::string::npos;
    return true;
  });
  EXPECT_TRUE(logged);
  const size_t stopped = a.Count();

  Blocks b;
  auto s2 = Join(b, Any(std::string("client-b")), Gga(30.4201, 114.4702), 1);
  ASSERT_EQ(s2, s) << "same cell, same frame";
  ASSERT_TRUE(WaitFor([&] { return ups->ListenerCount() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return b.Count() >= 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(peer_.Accepted(), 2) << "a new upstream request";
  EXPECT_EQ(a.Count(), stopped) << "the client that left gets nothing";
  EXPECT_EQ(s->ListenerCount(), 1);
}

TEST_F(ProxyBias, WithoutTheProxyPluginTheSessionWaitsAndJoinsWhenItComes) {
  src_ = Source(BiasRef());
  ASSERT_TRUE(src_);
  Blocks a;
  auto s = Join(a, Any(std::string("client-a")), Gga(30.42, 114.47), 1);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->GetUpstream());
  EXPECT_NE(s->WarnMsg().find("获取vrsReqSession失败"), std::string::npos) << s->WarnMsg();
  EXPECT_EQ(s->ListenerCount(), 1) << "the listener change itself is made";
  auto v = wrapper::NewSVObject();
  s->FillJsonStatus(v);
  EXPECT_EQ(v.AsInt64("rtcm-delay-secs", 0), 999);
  auto info = wrapper::NewSVObject();
  s->ExtractInfo(0, info, nullptr);
  EXPECT_EQ(info.StringByName("rtcm-delaysecs", ""), "99.00");
  EXPECT_NE(info.StringByName("basesite", "").find("获取vrsReqSession失败"), std::string::npos);
  EXPECT_EQ(peer_.Accepted(), 0);

  MakeUpstreamPlugin();
  auto again = Session(Gga(30.42, 114.47), 1);
  ASSERT_EQ(again, s);
  ASSERT_TRUE(s->WaitTasks(utils::kSecond * 5 * testsupport::kWaitCeilingScale));
  ASSERT_TRUE(s->GetUpstream());
  ASSERT_TRUE(WaitFor([&] { return s->GetUpstream()->ListenerCount() == 1; }));
  s->OnNmea(Any(std::string("client-a")), LoginHead("u1", "pw"), Gga(30.42, 114.47));
  ASSERT_TRUE(WaitFor([&] { return a.Count() >= 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(peer_.Accepted(), 1);
}

TEST_F(ProxyBias, AUserNameWithLineBreaksAddsNoHeadLine) {
  MakeUpstreamPlugin();
  src_ = Source(BiasRef());
  ASSERT_TRUE(src_);
  Blocks a;
  const std::string head = "GET /VCG HTTP/1.0\r\nUser-Agent: NTRIP R\r\n" + Auth("eve\r\nInjected:1", "pw") +
                           "X-Forwarded-For: 10.0.0.1\r\n\r\nfromaddr:127.0.0.9:1";
  auto s = Join(a, Any(std::string("client-a")), Gga(30.42, 114.47), 1, head);
  ASSERT_TRUE(s);
  ASSERT_TRUE(WaitFor([&] { return peer_.Heads().find("\r\n\r\n") != std::string::npos; }));
  const std::string up = peer_.Heads();
  EXPECT_NE(up.find("Transfer-User:eveInjected\r\n"), std::string::npos) << up;
  EXPECT_NE(up.find(Auth("eve\r\nInjected", "1:pw")), std::string::npos) << "the login itself unchanged: " << up;
  EXPECT_EQ(up.find("\r\nInjected:1"), std::string::npos) << up;
  EXPECT_NE(up.find("X-Forwarded-For:10.0.0.1,127.0.0.9:1\r\n"), std::string::npos) << up;
}

TEST_F(ProxyBias, CasterClientsOfTwoFramesInOneCellGetCorrectedBasesFromOneUpstream) {
  gnssv2::RegisterSvPipePlugins();
  MakeUpstreamPlugin();
  src_ = Source(BiasRef());
  ASSERT_TRUE(src_);
  const std::string table = R"({"list":[{"id":"VCG","mp-plugin":")" + p_ + R"(src","itrf":"CGCS2000"},)" +
                            R"({"id":"VWG","mp-plugin":")" + p_ + R"(src","itrf":"WGS84"}]})";
  ASSERT_EQ(vrssitetest::Apply(R"({"id":")" + p_ + R"(caster","type":"vrs.caster","conf":{"addr":"127.0.0.1:0",)" +
                               R"("ntripclt-auth-v0":"u1:pw","sourcetable":)" + table + "}}"),
            "");
  auto caster = vrsfeed::Plug<gnssv2::PlgVrsCaster>(p_ + "caster");
  ASSERT_TRUE(caster);
  ASSERT_TRUE(WaitFor([&] { return !caster->ListenAddr().empty(); }, std::chrono::seconds(8)));
  const std::string icy = "ICY 200 OK\r\n\r\n";
  auto user = [&](const std::string& mp, double lat, double lng, double h) {
    auto p = std::make_unique<gnssplugs::testing::Peer>(caster->ListenAddr());
    p->Send("GET /" + mp + " HTTP/1.0\r\nUser-Agent: NTRIP Rover\r\n" + Auth("u1", "pw") + "\r\n");
    EXPECT_TRUE(p->WaitGot(icy.size()));
    p->Send(Gga(lat, lng, h).Encode() + "\r\n");
    return p;
  };
  auto a = user("VCG", 30.42, 114.47, 20.5);
  auto b = user("VWG", 30.4215, 114.4711, 40);
  const uint16_t staId = qrvcomm::MakeStaId(114.4723, 30.4189);
  for (auto* u : {a.get(), b.get()}) {
    ASSERT_TRUE(WaitFor(
        [&] {
          auto ids = vrsfeed::Ids(vrsfeed::Frames(u->Got().substr(std::min(u->Got().size(), icy.size()))));
          return std::count(ids.begin(), ids.end(), 1005) >= 3;
        },
        std::chrono::seconds(15)))
        << u->Got().size();
    for (const auto& f : vrsfeed::Frames(u->Got().substr(icy.size()))) {
      if (f.id != 1005) continue;
      EXPECT_EQ(f.Station().StationId, staId);
      EXPECT_TRUE(Near(f.Station().Pos, Biased(peer_.Pos())));
    }
  }
  EXPECT_EQ(src_->SessionCount(), 2);
  EXPECT_EQ(up_->SessionCount(), 1);
  EXPECT_EQ(peer_.Accepted(), 1);
  EXPECT_NE(peer_.Heads().find("Transfer-User:u1\r\n"), std::string::npos);

  // both leave: the upstream request ends
  a.reset();
  b.reset();
  ASSERT_TRUE(WaitFor([&] { return peer_.Open() == 0; }, std::chrono::seconds(10)));
}

TEST_F(ProxyBias, IdleUpstreamSessionsGoUnlessAMountPointSessionHoldsThem) {
  MakeUpstreamPlugin();
  // shared: a session task still queued when the test ends may ask it the time
  auto clock = std::make_shared<vrsfeed::FakeClock>();
  up_->SetClock([clock] { return clock->Now(); });
  src_ = Source(BiasRef());
  ASSERT_TRUE(src_);
  (void)up_->checkGetSession("1.000000000,2.000000000,3.000");  // asked for once, then left
  Blocks a;
  const Any client(std::string("client-a"));
  auto s = Join(a, client, Gga(30.42, 114.47), 1);
  ASSERT_TRUE(s);
  s->RemoveListener(client);
  ASSERT_TRUE(s->WaitTasks(utils::kSecond * 5 * testsupport::kWaitCeilingScale));
  ASSERT_TRUE(s->GetUpstream()->WaitTasks(utils::kSecond * 5 * testsupport::kWaitCeilingScale));
  ASSERT_EQ(up_->SessionCount(), 2);

  clock->Advance(599);
  EXPECT_EQ(up_->DropIdleSessions(), 0) << "not idle long enough";
  clock->Advance(2);
  // the plug-in's own sweep (at configuration, then every 30 s) may have dropped it first
  (void)up_->DropIdleSessions();
  EXPECT_FALSE(up_->FindSession("1.000000000,2.000000000,3.000"));
  EXPECT_EQ(up_->FindSession("114.472300000,30.418900000,20.500"), s->GetUpstream())
      << "the cell's session stays while its mount-point session holds it";
  ASSERT_EQ(vrssitetest::Apply(R"({"id":")" + p_ + R"(up","type":"vrs.proxy.request","conf":{"session-idle-secs":0}})"),
            "");
  clock->Advance(10000);
  EXPECT_EQ(up_->DropIdleSessions(), 0) << "0 keeps every session";
}

}  // namespace
