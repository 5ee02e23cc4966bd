// The broker end to end on 127.0.0.1: command texts as the relay caster
// source sends them, the test account service on the control API's router,
// a proxy service handing out a real SOCKS5 proxy (microsocks, another
// process), and two loopback outside casters (one refuses the account, one
// streams our own 1005 and MSM4 frames). Two users of one cell share one
// grid session and one account, the packets reach both, a dead account
// closes the grid and the users reconnect; the status page sets the base
// position, sends the data through a stand-in outside algorithm and
// switches the provider of the cell.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MyProj/PrjHttpClt/tests/local_peer.h"
#include "gis/Geo.h"
#include "gis/Nmea.h"
#include "gnss/GnssStation.h"
#include "gnss/Rtcm3Bits.h"
#include "gnss/Rtcm3RawBufDecoder.h"
#include "gnss/tests/ntrip_simple_support.h"
#include "mnet/NetConn.h"
#include "ornis/gnssv2/tests/gps_msm_frames.h"
#include "ornis/corsrelay/CorsRelayBackend.h"
#include "ornis/corsrelay/CorsRelayTestApi.h"
#include "ornis/corsrelay/CorsRelayPlugins.h"
#include "ornis/qrv/vrs3/Vrs3Plugins.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgcore/PlgCore.h"
#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "plg/plgnet/PlgNetRegister.h"
#include "test_env.h"
#include "utils/DataPackage.h"
#include "utils/Bits.h"
#include "test_services.h"
#include "utils/ObjFactory.h"
#include "whttp/tests/http_call_support.h"

extern char** environ;

namespace {

using utils::Any;
using utils::Bytes;

std::string Apply(const std::string& json) {
  auto v = wrapper::NewSVFromBuf(json);
  if (!v.ok()) return v.err.Msg();
  auto r = plgbase::ReloadPlgFromJSON(*v.value);
  return r.err ? r.err.Msg() : std::string();
}
void Release(const std::string& id) { (void)Apply(R"({"id":")" + id + R"(","type":"NONE"})"); }

template <class T>
std::shared_ptr<T> Plug(const std::string& id) {
  const auto found = plgbase::FindPluginByID(id);  // the pointer below lives in it
  const auto* obj = found.ObjPtr();
  return obj ? std::dynamic_pointer_cast<T>(*obj) : nullptr;
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream ss(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(ss, dir, ':'))
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return {};
}

int FreePort() { return testsupport::FreeLoopbackPort(); }

// the users' packets as the output exchange hands them over, by topic
class PacketSink : public plgbase::PlgBase, public plgbase::IDispatchData {
 public:
  struct Packet {
    std::map<std::string, std::string> head;
    std::string body;
  };
  utils::Error DispatchData(const std::string& topic, const Any&, const Any& data, const Any&) override {
    const auto* b = data.Get<Bytes>();
    if (!b) return {};
    utils::DataPacakageDecode d;
    if (d.DecodeFromBuf(std::span<const uint8_t>(b->data(), b->size()))) return {};
    Packet p;
    for (const auto& kv : d.Head()) p.head[kv.k] = kv.v;
    auto body = d.GetBodyBuf();
    p.body.assign(reinterpret_cast<const char*>(body.data()), body.size());
    std::lock_guard lk(mu_);
    got_[topic].push_back(std::move(p));
    return {};
  }
  std::vector<Packet> On(const std::string& topic) {
    std::lock_guard lk(mu_);
    return got_[topic];
  }
  void Clear() {
    std::lock_guard lk(mu_);
    got_.clear();
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<Packet>> got_;
};

// the outside algorithm: takes the broker's frames on one exchange and
// answers each, with the same algorithm id and the RTCM bytes it carried, on
// the broker's answer topic of the hub
class FakeAlgorithm : public plgbase::PlgBase, public plgbase::IDispatchData {
 public:
  std::string hubId, answerTopic;
  utils::Error DispatchData(const std::string&, const Any&, const Any& data, const Any&) override {
    const auto* b = data.Get<Bytes>();
    if (!b) return {};
    {
      std::lock_guard lk(mu_);
      frames_.push_back(*b);
    }
    if (b->size() < 61 || (*b)[0] != 0xEA) return {};
    Bytes answer = {0xDA, 0, 0, 104, (*b)[3], (*b)[4], (*b)[5], (*b)[6], 0, 0};
    answer.insert(answer.end(), b->begin() + 57, b->end() - 4);
    answer.insert(answer.end(), {0, 0, 0, 0});
    answer[1] = uint8_t((answer.size() - 3) >> 8);
    answer[2] = uint8_t(answer.size() - 3);
    auto hub = plgbase::FindPluginByID(hubId);
    if (auto* d = hub.Probe<plgbase::IDispatchData>()) (void)d->DispatchData(answerTopic, Any(), Any(answer), Any());
    return {};
  }
  std::vector<Bytes> Frames() {
    std::lock_guard lk(mu_);
    return frames_;
  }

 private:
  std::mutex mu_;
  std::vector<Bytes> frames_;
};

// message numbers of the checked frames in a byte stream
std::vector<int> FrameIds(const std::string& s) {
  std::vector<int> out;
  gnss::Rtcm3RawBufDecoder d;
  d.OutputWarning = false;
  d.OnRtcmBuf = [&](utils::ByteSpan f) { out.push_back(int(gnss::GetBitU64(f, 24, 12))); };
  d.InputBuf(utils::AsBytes(s));
  return out;
}

std::string Gga(double lat, double lng, double h) {
  gis::NMEA n;
  n.InitNMEA0183();
  n.SetLat(lat);
  n.SetLng(lng);
  n.SetHeight(h);
  return n.Encode();
}

// the outside provider's stream: its base station, then epochs
std::vector<std::string> OutsideStream() {
  gnss::GnssStation st;
  st.StationId = 21;
  auto p = gis::PosiLatLngH2EcefXyz(30.52, 114.33, 31.5);
  st.Pos = {p.X, p.Y, p.Z};
  utils::BytesBuilder b;
  gnss::EncodeRtcm1005_ALL(st, b, 0);
  std::vector<std::string> blocks;
  for (uint32_t tow = 100000; tow < 100010; ++tow) {
    auto e = gnssv2test::GpsMsm4(tow * 1000, 21, {5, 9, 12});
    blocks.push_back((tow == 100000 || tow == 100005 ? b.String() : std::string()) + std::string(e.begin(), e.end()));
  }
  return blocks;
}

size_t Count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) ++n;
  return n;
}

class Microsocks {
 public:
  explicit Microsocks(const std::string& bin) {
    port_ = FreePort();
    std::string portText = std::to_string(port_);
    std::vector<std::string> argv = {bin, "-i", "127.0.0.1", "-p", portText};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ok_ = posix_spawn(&pid_, bin.c_str(), nullptr, nullptr, args.data(), environ) == 0;
    // up once it accepts
    ok_ = ok_ && testpeer::WaitFor(
                     [&] {
                       auto [c, e] = mnet::DialTcp("tcp4", Addr());
                       if (e) return false;
                       c->Close();
                       return true;
                     },
                     std::chrono::seconds(10));
  }
  ~Microsocks() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st = 0;
      waitpid(pid_, &st, 0);
    }
  }
  bool Ok() const { return ok_; }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
  bool ok_ = false;
};

TEST(CorsRelayBrokerEndToEnd, TwoUsersShareOneGridThroughAProxyAndSurviveADeadAccountAndASwitch) {
  const std::string bin = FindOnPath("microsocks");
  if (bin.empty()) {
    if (testsupport::InCi()) FAIL() << "microsocks missing (scripts/install-deps.sh installs it)";
    GTEST_SKIP() << "microsocks missing (scripts/install-deps.sh installs it)";
  }
  Microsocks socks(bin);
  ASSERT_TRUE(socks.Ok()) << "microsocks did not start";

  plgnet::RegisterPlgNetPlugins();
  plgcore::RegisterPlgCorePlugins();
  qrvcomm::RegisterVrs3Plugins();
  qrvcomm::RegisterCorsRelayPlugins();
  (void)utils::RegisterCreate("test.e2e.sink", plgbase::CreatePlugin<PacketSink>);
  (void)utils::RegisterCreate("test.e2e.alg", plgbase::CreatePlugin<FakeAlgorithm>);
  // a control API without a credential: the broker posts to the account path as any client would
  ASSERT_EQ(Apply(R"({"id":"e2e_ctl","type":"net.http.plgctrl","conf":{"addr":"127.0.0.1:0"}})"), "");
  auto ctl = Plug<plgnet::NetHttpPlgCtrl>("e2e_ctl");
  ASSERT_TRUE(ctl);
  ASSERT_TRUE(testpeer::WaitFor([&] { return !ctl->BoundAddr().empty(); }, std::chrono::seconds(10)));
  const std::string base = "http://" + ctl->BoundAddr();

  ntripsimple::LoopCaster dead;
  dead.mode = ntripsimple::Mode::Script;
  dead.script = "HTTP/1.0 401 Unauthorized\r\n\r\n";
  ntripsimple::LoopCaster good;
  good.data = OutsideStream();

  // the proxy service: every get hands out the SOCKS5 proxy
  std::mutex pmu;
  std::vector<std::string> proxyBodies;
  testpeer::LocalPeer proxySvc([&](whttp::ResponseWriter& w, whttp::Request& r) {
    std::string body = r.ReadAll();
    {
      std::lock_guard lk(pmu);
      proxyBodies.push_back(body);
    }
    auto f = body.find(';');
    w.Write(f != std::string::npos && body.compare(f, 3, ";1;") == 0 ? socks.Addr() : "");
  });
  auto proxyLog = [&] {
    std::lock_guard lk(pmu);
    std::string all;
    for (auto& b : proxyBodies) all += b + "\n";
    return all;
  };

  auto account = [](const std::string& code, const std::string& user, const std::string& pass,
                    const std::string& addr, const std::string& mp, const std::string& proxy) {
    return code + ";" + user + ";" + pass + ";" + addr + ";" + mp + ";itrf2008;湖北;" + proxy + ";0";
  };
  auto setAccount = [&](const std::string& line) {
    return Apply(R"({"id":"e2e_acc","type":"corsrelay.test.api","conf":{"account":")" + line + R"("}})");
  };
  ASSERT_EQ(setAccount(account("1", "deaduser", "Pw-dead1", dead.Addr(), "RTCM33GRCEJpro", "1")), "");
  ASSERT_EQ(Apply(R"({"id":"e2e_hub","type":"core.subscriber.sync","conf":{}})"), "");
  ASSERT_EQ(Apply(R"({"id":"e2e_sink","type":"test.e2e.sink","conf":{}})"), "");
  auto sink = Plug<PacketSink>("e2e_sink");
  ASSERT_TRUE(sink);
  ASSERT_EQ(Apply(R"({"id":"e2e_alg","type":"test.e2e.alg","conf":{}})"), "");
  auto alg = Plug<FakeAlgorithm>("e2e_alg");
  ASSERT_TRUE(alg);
  alg->hubId = "e2e_hub";
  alg->answerTopic = "e2e/algpull";
  const std::string conf = R"({"accounturl":")" + base + qrvcomm::kCorsRelayTestApiPath + R"(","proxyurl":")" +
                           proxySvc.Url("/proxy") +
                           R"(","cmd-ex":{"id":"e2e_hub","topic":"e2e/cmd"},"output-ex":{"id":"e2e_sink"},)"
                           R"("algpush-ex":{"id":"e2e_alg"},"algpull-ex":{"id":"e2e_hub","topic":"e2e/algpull"}})";
  ASSERT_EQ(Apply(R"({"id":"e2e_broker","type":"corsrelay.backend.proc","conf":)" + conf + "}"), "");
  auto broker = Plug<qrvcomm::CorsRelayBackendPlg>("e2e_broker");
  ASSERT_TRUE(broker);
  broker->SetDelays(utils::kMillisecond * 100, utils::kMillisecond * 300);

  // two caster-source instances with users in one cell, as their commands read
  const std::string pos = "CGCS2000-114.300000000,30.500000000,20.000";
  const std::string cell = "CGCS2000-114.300000000,30.500000000";
  const std::string t1 = "e2e/resp/1", t2 = "e2e/resp/2";
  const std::string k1 = pos + "~" + t1 + "~inst-1", k2 = pos + "~" + t2 + "~inst-2";
  const std::string gga = Gga(30.5, 114.3, 20);
  auto hub = plgbase::FindPluginByID("e2e_hub");
  ASSERT_TRUE(hub.Probe<plgbase::IDispatchData>());
  auto command = [&](const std::string& text) {
    hub.Probe<plgbase::IDispatchData>()->DispatchData("e2e/cmd", Any(), Any(Bytes(text.begin(), text.end())), Any());
  };
  auto connect = [&] {
    command(k1 + ";1;amy;0;" + gga + ";" + t1);
    command(k2 + ";1;bob;0;" + gga + ";" + t2);
  };
  connect();

  // 1. the dead account: refused, the grid closes, the users hear CLOSE and try again
  ASSERT_TRUE(testpeer::WaitFor([&] { return Count(dead.Heads(), "GET /RTCM33GRCEJpro") >= 2; },
                                std::chrono::seconds(30)))
      << dead.Heads();
  ASSERT_TRUE(testpeer::WaitFor(
      [&] {
        auto a = broker->FindSession(k1), b = broker->FindSession(k2);
        return a && b && a->recvclosecnt.load() >= 1 && b->recvclosecnt.load() >= 1;
      },
      std::chrono::seconds(30)));
  EXPECT_TRUE(testpeer::WaitFor([&] { return proxyLog().find(";0;" + socks.Addr() + ";[FAIL]") != std::string::npos; },
                                std::chrono::seconds(10)))
      << proxyLog();
  EXPECT_NE(proxyLog().find(";1;"), std::string::npos);
  EXPECT_NE(proxyLog().find(";114.300000,30.500000;湖北;"), std::string::npos) << proxyLog();

  // 2. a good account: one login serves both users, through the proxy
  ASSERT_EQ(setAccount(account("1", "gooduser", "Pw-good2", good.Addr(), "RTCM33GRCEJpro", "1")), "");
  ASSERT_TRUE(testpeer::WaitFor([&] { return !sink->On(t1).empty() && !sink->On(t2).empty(); },
                                std::chrono::seconds(30)));
  ASSERT_TRUE(testpeer::WaitFor(
      [&] {
        std::string all1, all2;
        for (auto& p : sink->On(t1)) all1 += p.body;
        for (auto& p : sink->On(t2)) all2 += p.body;
        auto i1 = FrameIds(all1), i2 = FrameIds(all2);
        auto has = [](const std::vector<int>& v, int id) { return std::find(v.begin(), v.end(), id) != v.end(); };
        return has(i1, 1005) && has(i1, 1074) && has(i2, 1005) && has(i2, 1074);
      },
      std::chrono::seconds(30)));
  // one account: every login is the good one, one after another (a late
  // CLOSE of a refused start can unbind the users of the restarted grid, so
  // it may take more than one), and then it stays with one
  const size_t logins = Count(good.Heads(), "GET /RTCM33GRCEJpro");
  EXPECT_GE(logins, 1u);
  EXPECT_EQ(Count(good.Heads(), "Authorization: Basic " + utils::Base64Encode(utils::AsBytes("gooduser:Pw-good2"))),
            logins)
      << good.Heads();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Count(good.Heads(), "GET /RTCM33GRCEJpro"), logins) << good.Heads();
  EXPECT_TRUE(testpeer::WaitFor([&] { return good.Received().find("$GNGGA") != std::string::npos; },
                                std::chrono::seconds(30)));
  for (const auto& [topic, key] : {std::pair{t1, k1}, std::pair{t2, k2}}) {
    auto ps = sink->On(topic);
    ASSERT_FALSE(ps.empty());
    const auto& h = ps.back().head;
    EXPECT_EQ(h.at("id"), key);
    EXPECT_EQ(h.at("grid-id"), cell + "-1");
    EXPECT_EQ(h.at("itrf"), "ITRF2008");
    EXPECT_EQ(h.at("grid-flags"), "0,1");  // no algorithm, through a proxy
    EXPECT_EQ(h.at("grid-region"), "湖北");
    EXPECT_EQ(h.at("grid-connstr"), "gooduser:Pw-good2@" + good.Addr() + "/RTCM33GRCEJpro");
  }
  auto shortList = whttptest::CallUrl("GET", base + "/plug/e2e_broker/status?type=7&json=1");
  auto grids = wrapper::NewSVFromBuf(shortList.body);
  ASSERT_TRUE(grids.ok() && grids.value && grids.value->IsArray()) << shortList.body;
  ASSERT_EQ(grids.value->Count(), 1) << shortList.body;
  EXPECT_EQ(grids.value->ValueByIndex(0).AsInt64("onlinecnt", 0), 2);
  EXPECT_EQ(grids.value->ValueByIndex(0).StringByName("ntripuser", ""), "gooduser");
  EXPECT_EQ(grids.value->ValueByIndex(0).StringByName("proxyaddr", ""), socks.Addr());
  auto gridPage = whttptest::CallUrl("GET", base + "/plug/e2e_broker/status?type=2&json=1");
  EXPECT_EQ(gridPage.body.find("Pw-good2"), std::string::npos) << gridPage.body;
  EXPECT_NE(gridPage.body.find("gooduser:***@"), std::string::npos) << gridPage.body;

  // the session list shows both bound to it, the traffic counted
  ASSERT_TRUE(testpeer::WaitFor(
      [&] { return broker->FindSession(k1)->sess_recv_size.load() >= 512 && broker->FindSession(k2)->sess_recv_size.load() >= 512; },
      std::chrono::seconds(30)));
  auto sessPage = whttptest::CallUrl("GET", base + "/plug/e2e_broker/status?type=1&online=1&json=1");
  auto sess = wrapper::NewSVFromBuf(sessPage.body);
  ASSERT_TRUE(sess.ok() && sess.value && sess.value->IsArray() && sess.value->Count() == 2) << sessPage.body;
  for (int64_t i = 0; i < 2; ++i) {
    auto row = sess.value->ValueByIndex(i);
    EXPECT_EQ(row.StringByName("sessionid", ""), "[" + (i == 0 ? k1 : k2) + "]0->1");
    EXPECT_EQ(row.StringByName("connstr", "").rfind("[" + cell + "][湖北][gooduser][" + socks.Addr() + "] ", 0), 0u)
        << row.StringByName("connstr", "");
    EXPECT_EQ(row.StringByName("flags", "").substr(0, 6), "1,1,0,") << row.StringByName("flags", "");
    const std::string recv = row.StringByName("recv-vrs", "");
    EXPECT_TRUE(recv.size() > 2 && recv.compare(recv.size() - 2, 2, "s)") == 0) << recv;
  }

  // the status page sets the base position: the next 1005 counts as a moved base
  auto setXyz = whttptest::CallUrl("GET", base + "/plug/e2e_broker/status?type=9&xyz=1,2,3&gridid=" + cell + "-1");
  EXPECT_EQ(setXyz.body, R"({"code":0,"xyz":"1.0000,2.0000,3.0000"})");
  EXPECT_TRUE(testpeer::WaitFor(
      [&] {
        auto m = whttptest::CallUrl("GET", base + "/plug/e2e_broker/status?type=98&n=1000&searchval=");
        return m.body.find("基站位置变化[1.0000 2.0000 3.0000->") != std::string::npos;
      },
      std::chrono::seconds(10)));

  // the status page sends the grid's data through the outside algorithm: its
  // answers reach both users
  auto algOn = whttptest::CallUrl("GET", base + "/plug/e2e_broker/status?type=8&selectflag=1&algflag=1&gridid=" + cell);
  EXPECT_EQ(algOn.body, R"({"code":0,"algflag":1,"offsetflag":1})");
  sink->Clear();
  // the flags follow the switch at once, the first frame to the algorithm
  // comes with the next epoch
  ASSERT_TRUE(testpeer::WaitFor(
      [&] {
        auto a = sink->On(t1), b = sink->On(t2);
        return !a.empty() && !b.empty() && a.back().head["grid-flags"] == "1,1" &&
               b.back().head["grid-flags"] == "1,1" && !alg->Frames().empty();
      },
      std::chrono::seconds(30)));
  {
    auto frames = alg->Frames();
    ASSERT_FALSE(frames.empty());
    const auto g1 = broker->FindGridSession(cell + "-1");
    ASSERT_TRUE(g1);
    const Bytes& f = frames.back();
    EXPECT_EQ(f[0], 0xEA);
    EXPECT_EQ(size_t((f[1] << 8) | f[2]) + 7, f.size());  // length field n + 54, frame n + 61
    EXPECT_EQ((uint32_t(f[3]) << 24) | (uint32_t(f[4]) << 16) | (uint32_t(f[5]) << 8) | f[6], g1->algid);
    std::string answered;
    for (auto& pk : sink->On(t1))
      if (pk.head["grid-flags"] == "1,1") answered += pk.body;
    auto ids = FrameIds(answered);
    EXPECT_NE(std::find(ids.begin(), ids.end(), 1074), ids.end());
  }

  // 3. the status page switches the cell to provider 2 (the account service now hands out one)
  ASSERT_EQ(setAccount(account("2", "user2", "Pw-two3", good.Addr(), "MP2", "0")), "");
  auto sw = whttptest::CallUrl("GET", base + "/plug/e2e_broker/status?type=6&flag=2&gridid=" + cell);
  EXPECT_NE(sw.body.find(R"("msg":"selectflag has changed")"), std::string::npos) << sw.body;
  EXPECT_NE(sw.body.find(k1), std::string::npos);
  EXPECT_NE(sw.body.find(k2), std::string::npos);
  sink->Clear();
  ASSERT_TRUE(testpeer::WaitFor(
      [&] {
        auto a = sink->On(t1), b = sink->On(t2);
        return !a.empty() && !b.empty() && a.back().head["grid-id"] == cell + "-2" &&
               b.back().head["grid-id"] == cell + "-2";
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(Count(good.Heads(), "GET /MP2"), 1u) << good.Heads();
  EXPECT_EQ(sink->On(t1).back().head["grid-flags"], "0,0");
  auto old = broker->FindGridSession(cell + "-1");
  ASSERT_TRUE(old);
  EXPECT_TRUE(testpeer::WaitFor([&] { return !old->Active(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(testpeer::WaitFor([&] { return proxyLog().find(";0;" + socks.Addr() + ";[DONE]") != std::string::npos; },
                                std::chrono::seconds(10)))
      << proxyLog();

  // the users leave: the grid closes with the last one
  command(k1 + ";-1;amy");
  command(k2 + ";-1;bob");
  auto now2 = broker->FindGridSession(cell + "-2");
  ASSERT_TRUE(now2);
  EXPECT_TRUE(testpeer::WaitFor([&] { return !now2->Active(); }, std::chrono::seconds(10)));
  for (const char* id : {"e2e_broker", "e2e_alg", "e2e_sink", "e2e_hub", "e2e_acc", "e2e_ctl"}) Release(id);
}

}  // namespace
