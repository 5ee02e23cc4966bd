// The broker of outside CORS accounts against a loopback account and proxy
// service (a real HTTP server recording every body), a loopback outside
// caster, a command hub and recording exchanges: the command protocol, the
// user session life cycle (keep-alive, provider switches, time-out,
// freshness, CLOSE, retries), binding and sharing of grid sessions, the
// service bodies and reports, the offset operations, masked passwords and
// the dropping of idle sessions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "gis/Nmea.h"
#include "gnss/tests/ntrip_simple_support.h"
#include "ornis/corsrelay/CorsRelayBackend.h"
#include "ornis/qrv/vrs3/CorsRelayCasterSrcPlg.h"
#include "ornis/corsrelay/CorsRelayPlugins.h"
#include "ornis/qrv/vrs3/Vrs3Plugins.h"
#include "plg/plgbase/PlgIntf.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgbase/PlgStartup.h"
#include "plg/plgcore/PlgCore.h"
#include "plugs/gnss-plugs/Vrs1005Offset.h"
#include "plugs/gnss-plugs/tests/caster_peer_support.h"
#include "utils/DataPackage.h"
#include "utils/Format.h"
#include "utils/ObjFactory.h"
#include "utils/PatrolTask.h"
#include "ornis/qrv/vrs3/tests/vrs_site_test_support.h"
#include "whttp/Http.h"

namespace {

using gnssplugs::testing::WaitFor;
using qrvcomm::BackendGridPtr;
using qrvcomm::BackendSessionPtr;
using qrvcomm::CorsRelayBackendPlg;
using utils::Any;
using utils::Bytes;
using utils::Duration;
using utils::Sprintf;
using vrssitetest::Apply;
using vrssitetest::Release;

constexpr Duration kMs100(100000000), kMs200(200000000);

std::vector<std::string> Fields(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  for (;;) {
    size_t j = s.find(';', i);
    out.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) return out;
    i = j + 1;
  }
}

// The outside account ("/acc") and proxy ("/proxy") services. A get request
// is answered with an account of the requested provider (1 for any) at the
// loopback caster, or with the reply set by the test.
class Services {
 public:
  struct Post {
    std::string path, method, ctype, body;
  };
  explicit Services(std::string casterAddr) : caster_(std::move(casterAddr)) {
    s_.Addr = "127.0.0.1:0";
    s_.Handler = whttp::MakeHandler([this](whttp::ResponseWriter& w, whttp::Request& r) {
      std::string reply = "ok";
      int status = 200;
      {
        std::lock_guard lk(mu_);
        posts_.push_back({r.URL.Path, r.Method, r.Hdr.Get("Content-Type"), r.Body});
        const std::vector<std::string> f = Fields(r.Body);
        const bool get = f.size() > 1 && f[1] == "1";
        if (get && r.URL.Path == "/acc") {
          if (accountReply) {
            reply = accountReply(f);
          } else {
            const int code = f.size() > 4 && f[4] != "0" ? std::stoi(f[4]) : 1;
            reply = Sprintf("%d;acc%d-%d;S3cret9;%s;RTCM33;itrf2008;湖北;0;0", code, code, ++gets_, caster_);
          }
          status = status_;
        } else if (get && r.URL.Path == "/proxy") {
          reply = proxyReply;
          status = status_;
        }
      }
      w.WriteHeader(status);
      (void)w.Write(reply);
    });
    if (s_.Listen("tcp4")) throw std::runtime_error("listen");
    th_ = std::thread([this] { s_.Serve(); });
  }
  ~Services() {
    s_.Close();
    th_.join();
  }
  std::string Url(const std::string& path) const { return "http://" + s_.BoundAddr() + path; }
  // bodies of one path whose second field is the action
  std::vector<std::string> Bodies(const std::string& path, const std::string& action) {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (auto& p : posts_) {
      const std::vector<std::string> f = Fields(p.body);
      if (p.path == path && f.size() > 1 && f[1] == action) out.push_back(p.body);
    }
    return out;
  }
  std::vector<Post> Posts() {
    std::lock_guard lk(mu_);
    return posts_;
  }
  void SetAccountReply(std::function<std::string(const std::vector<std::string>&)> f) {
    std::lock_guard lk(mu_);
    accountReply = std::move(f);
  }
  void SetStatus(int s) {
    std::lock_guard lk(mu_);
    status_ = s;
  }
  void SetProxyReply(const std::string& s) {
    std::lock_guard lk(mu_);
    proxyReply = s;
  }

 private:
  whttp::Server s_;
  std::thread th_;
  std::mutex mu_;
  std::vector<Post> posts_;
  std::function<std::string(const std::vector<std::string>&)> accountReply;
  std::string proxyReply, caster_;
  int status_ = 200, gets_ = 0;
};

// the far end of an exchange: every delivery with its topic
class Recorder : public plgbase::PlgBase, public plgbase::IDispatchData {
 public:
  utils::Error DispatchData(const std::string& topic, const Any&, const Any& data, const Any&) override {
    std::lock_guard lk(mu_);
    if (const auto* b = data.Get<Bytes>()) got_.emplace_back(topic, *b);
    return {};
  }
  std::vector<std::pair<std::string, Bytes>> Got() {
    std::lock_guard lk(mu_);
    return got_;
  }
  std::vector<Bytes> On(const std::string& topic) {
    std::vector<Bytes> out;
    for (auto& g : Got())
      if (g.first == topic) out.push_back(g.second);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, Bytes>> got_;
};

// an offset plug-in that records its calls
class OffsetRec : public plgbase::PlgBase, public gnssplugs::Vrs1005OffsetIntf {
 public:
  Any GetOffsetItem(const std::string& srcType, double lat, double lng) override {
    std::lock_guard lk(mu_);
    calls.push_back(Sprintf("get %s %.2f %.2f", srcType, lat, lng));
    return Any("H-" + srcType);
  }
  std::string GetOffsetItemStatus(const Any& h) override { return "status " + h.Text(); }
  std::tuple<bool, double, double, double> OffsetItrf(const Any& h, int action, double x, double y, double z,
                                                      uint8_t src, uint8_t dst) override {
    std::lock_guard lk(mu_);
    calls.push_back(Sprintf("itrf %s %d %.1f %.1f %.1f %d %d", h.Text(), action, x, y, z, src, dst));
    return {true, x + 1, y + 2, z + 3};
  }
  std::vector<std::string> Calls() {
    std::lock_guard lk(mu_);
    return calls;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> calls;
};

// a plug-in without the offset interface
class Plain : public plgbase::PlgBase {};

template <class T>
std::shared_ptr<T> Plug(const std::string& id) {
  const auto found = plgbase::FindPluginByID(id);  // the pointer below lives in it
  const auto* obj = found.ObjPtr();
  return obj ? std::dynamic_pointer_cast<T>(*obj) : nullptr;
}

std::string Gga(double lat, double lng, double h = 20) {
  gis::NMEA n;
  n.InitNMEA0183();
  n.SetLat(lat);
  n.SetLng(lng);
  n.SetHeight(h);
  return n.Encode();
}

// a session key as the relay caster source makes it
std::string Key(double lng, double lat) { return Sprintf("CGCS2000-%.9f,%.9f,%.3f~resp~inst", lng, lat, 20.0); }
std::string Cell(double lng, double lat) { return Sprintf("CGCS2000-%.9f,%.9f", lng, lat); }

std::vector<std::string> Messages(CorsRelayBackendPlg& b, const std::string& part) {
  std::vector<std::string> out;
  b.Messages().Range([&](const std::vector<std::string>& m) {
    if (!m.empty() && m[0].find(part) != std::string::npos) out.push_back(m[0]);
    return true;
  });
  return out;
}

class Broker : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)vrssitetest::Base();
    static std::once_flag once;
    std::call_once(once, [] {
      qrvcomm::RegisterVrs3Plugins();
      qrvcomm::RegisterCorsRelayPlugins();
      plgcore::RegisterPlgCorePlugins();
      (void)utils::RegisterCreate("test.cb.rec", plgbase::CreatePlugin<Recorder>);
      (void)utils::RegisterCreate("test.cb.offset", plgbase::CreatePlugin<OffsetRec>);
      (void)utils::RegisterCreate("test.cb.plain", plgbase::CreatePlugin<Plain>);
    });
    static int serial = 0;
    p_ = Sprintf("cb%d_", ++serial);
    // each test its own cells: the cell task groups are process-wide
    lng_ = 114.1 + serial * 0.01;
    caster_ = std::make_unique<ntripsimple::LoopCaster>();
    caster_->mode = ntripsimple::Mode::Silent;
    svc_ = std::make_unique<Services>(caster_->Addr());
    ASSERT_EQ(Apply(R"({"id":")" + p_ + R"(hub","type":"core.subscriber.sync","conf":{}})"), "");
    ASSERT_EQ(Apply(R"({"id":")" + p_ + R"(out","type":"test.cb.rec","conf":{}})"), "");
    ASSERT_EQ(Apply(R"({"id":")" + p_ + R"(alg","type":"test.cb.rec","conf":{}})"), "");
    out_ = Plug<Recorder>(p_ + "out");
    alg_ = Plug<Recorder>(p_ + "alg");
    ASSERT_TRUE(out_ && alg_);
  }
  void TearDown() override {
    for (const char* id : {"broker", "src", "hub", "out", "alg", "off"}) Release(p_ + id);
  }
  std::string Conf(const std::string& extra = "") const {
    return R"({"accounturl":")" + svc_->Url("/acc") + R"(","proxyurl":")" + svc_->Url("/proxy") +
           R"(","cmd-ex":{"id":")" + p_ + R"(hub","topic":"cmd"},"output-ex":{"id":")" + p_ +
           R"(out"},"algpush-ex":{"id":")" + p_ + R"(alg","topic":"push"})" + (extra.empty() ? "" : "," + extra) +
           "}";
  }
  std::shared_ptr<CorsRelayBackendPlg> Make(const std::string& extra = "") {
    EXPECT_EQ(Apply(R"({"id":")" + p_ + R"(broker","type":"corsrelay.backend.proc","conf":)" + Conf(extra) + "}"),
              "");
    auto b = Plug<CorsRelayBackendPlg>(p_ + "broker");
    if (b) {
      auto off = offset_;
      b->SetClock([off] { return utils::Time::Now().Add(Duration(off->load())); });
      // the periodic checks stay out of the way unless a test shortens them
      b->SetPeriods(utils::kSecond * 3600, utils::kSecond * 3600, utils::kSecond * 30);
      EXPECT_FALSE(b->ReloadConf(*wrapper::NewSVFromBuf(Conf(extra)).value));
      // a check runs at its first pass: let that pass go by before the clock moves
      const utils::Time t = utils::Time::Now();
      EXPECT_TRUE(WaitFor([&] { return utils::DefaultPatrolTask().LastDo().After(t); }));
      Drain(*b);
    }
    return b;
  }
  void Advance(Duration d) { offset_->fetch_add(d.ns); }
  // one delivery on the command exchange
  void Send(const Any& data) {
    auto hub = plgbase::FindPluginByID(p_ + "hub");
    ASSERT_TRUE(hub.Probe<plgbase::IDispatchData>());
    hub.Probe<plgbase::IDispatchData>()->DispatchData("cmd", Any(), data, Any());
  }
  void Cmd(const std::string& text) { Send(Any(Bytes(text.begin(), text.end()))); }
  void Connect(const std::string& key, const std::string& user, int code, const std::string& resp,
               double lat = 30.5) {
    Cmd(Sprintf("%s;1;%s;%d;%s;%s", key, user, code, Gga(lat, LngOf(key)), resp));
  }
  void Disconnect(const std::string& key, const std::string& user) { Cmd(Sprintf("%s;-1;%s", key, user)); }
  static double LngOf(const std::string& key) { return std::stod(key.substr(key.find('-') + 1)); }
  // bound, and the binding step that bound it (and starts the grid after
  // the binding) has ended: a task of the cell's group queued behind it ran
  bool Bound(CorsRelayBackendPlg& b, const std::string& key) {
    if (!WaitFor([&] {
          auto s = b.FindSession(key);
          return s && s->subflag.load() == 1 && s->GridPojo();
        }))
      return false;
    auto done = std::make_shared<std::atomic<bool>>(false);
    if (b.PostCellTask(b.FindSession(key)->Gridid(), [done] { done->store(true); })) return false;
    return WaitFor([&] { return done->load(); });
  }
  // bound, and its account's fields (which arrive after the binding) in
  bool Accounted(CorsRelayBackendPlg& b, const std::string& key) {
    return Bound(b, key) && WaitFor([&] { return !b.FindSession(key)->GridPojo()->Ntripuser().empty(); });
  }
  bool Offline(CorsRelayBackendPlg& b, const std::string& key) {
    return WaitFor([&] {
      auto s = b.FindSession(key);
      return s && s->onlineflag.load() == 0 && s->subflag.load() == 0;
    });
  }
  // connects a user and waits for its binding; none when it was not bound
  BackendSessionPtr Online(CorsRelayBackendPlg& b, const std::string& key, const std::string& user, int code,
                           const std::string& resp, double lat = 30.5) {
    Connect(key, user, code, resp, lat);
    return Bound(b, key) ? b.FindSession(key) : nullptr;
  }
  size_t Gets() { return svc_->Bodies("/acc", "1").size(); }
  // the commands queued so far have run
  void Drain(CorsRelayBackendPlg& b) {
    std::atomic<bool> done{false};
    ASSERT_FALSE(b.PostSessionTask([&] { done = true; }));
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
  }

  std::string p_;
  double lng_ = 114.1;
  std::shared_ptr<std::atomic<int64_t>> offset_ = std::make_shared<std::atomic<int64_t>>(0);
  std::unique_ptr<ntripsimple::LoopCaster> caster_;
  std::unique_ptr<Services> svc_;
  std::shared_ptr<Recorder> out_, alg_;
};

TEST(CorsRelayBackendText, CellIdsProviderTagsCommandsMasksAndStateChangingPages) {
  struct {
    std::string key, cell;
  } cells[] = {{"CGCS2000-114.100000000,30.500000000,20.000~r~i", "CGCS2000-114.100000000,30.500000000"},
               {"WGS84--0.5,1.25,3~t~u", "WGS84--0.5,1.25"},
               {"a,b", "a,b"},
               {"nocomma", "nocomma"},
               {"", ""}};
  for (auto& c : cells) EXPECT_EQ(qrvcomm::BackendGridCellId(c.key), c.cell) << c.key;

  struct {
    int code;
    const char* tag;
  } tags[] = {{2, "qxwz"},  {12, "qxwz"}, {22, "qxwz"}, {82, "qxwz"}, {3, "hc"}, {13, "hc"}, {23, "hc"}, {83, "hc"},
              {4, "yd"},    {14, "yd"},   {24, "yd"},   {84, "yd"},   {1, "1"},  {0, "0"},   {5, "5"},   {32, "32"},
              {-126, "-126"}};
  for (auto& t : tags) EXPECT_EQ(qrvcomm::BackendProviderTag(int8_t(t.code)), t.tag) << t.code;

  struct {
    std::string text;
    bool ok, dis;
    int code;
    std::string user, nmea, chan;
  } cmds[] = {
      {"k~t~i;1;u;0;$G;t", true, false, 0, "u", "$G", "t"},
      {"k;1;u;12;$G;t;extra", true, false, 12, "u", "$G", "t"},
      {"k;1;u;;$G;t", true, false, 0, "u", "$G", "t"},
      {"k;1;u;x;$G;t", true, false, 0, "u", "$G", "t"},
      {"k;1;u; 2 ;$G;t", true, false, 2, "u", "$G", "t"},
      {"k;1;u;130;$G;t", true, false, -126, "u", "$G", "t"},  // a signed 8-bit value
      {"k;-1;u", true, true, 0, "u", "", ""},
      {"k;-1;u;5;$G;t", true, true, 0, "u", "", ""},
      {"k;7;u;2;;", true, false, 2, "u", "", ""},
      {"k;1;u;0;$G", false, false, 0, "", "", ""},
      {"k;-1", false, false, 0, "", "", ""},
      {";1;u;0;$G;t", false, false, 0, "", "", ""},
      {"", false, false, 0, "", "", ""},
  };
  for (auto& c : cmds) {
    qrvcomm::BackendCommand got;
    ASSERT_EQ(qrvcomm::ParseBackendCommand(c.text, got), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(got.key, c.text.substr(0, c.text.find(';')));
    EXPECT_EQ(got.disconnect, c.dis) << c.text;
    EXPECT_EQ(int(got.code), c.code) << c.text;
    EXPECT_EQ(got.userid, c.user);
    EXPECT_EQ(got.nmea, c.nmea) << c.text;
    EXPECT_EQ(got.respchannel, c.chan) << c.text;
  }

  EXPECT_EQ(qrvcomm::MaskAccountLine("1;u;p4ss;h:1;mp;itrf2008;r;0;1"), "1;u;***;h:1;mp;itrf2008;r;0;1");
  EXPECT_EQ(qrvcomm::MaskAccountLine("1;u;p4ss"), "1;u;***");
  EXPECT_EQ(qrvcomm::MaskAccountLine("error: no account"), "error: no account");

  CorsRelayBackendPlg b;
  for (int t : {3, 4, 5, 6, 8, 9, 10}) EXPECT_TRUE(b.StatusChangesState(t)) << t;
  for (int t : {0, 1, 2, 7, 11, 97, 98, 99}) EXPECT_FALSE(b.StatusChangesState(t)) << t;
}

// The command side: only byte deliveries count, a malformed text is skipped
// and counted, the key's cell is set, the GGA must be valid.
TEST_F(Broker, CommandsAreBytesWithAKeyAndAValidSentence) {
  auto b = Make();
  ASSERT_TRUE(b);
  const std::string key = Key(lng_, 30.5);
  Send(Any(std::string(key + ";1;u1;0;" + Gga(30.5, lng_) + ";r1")));  // a text, not bytes
  Cmd("");
  Cmd(";1;u1;0;x;r1");
  Cmd(key + ";1;u1");  // a connect needs six fields
  Drain(*b);
  EXPECT_EQ(b->IgnoredCommands(), 4);
  EXPECT_EQ(b->Sessions().size(), 0u);

  struct {
    std::string gga, warn;
  } bad[] = {{"", "缺少nmea位置数据"}, {"$GPGGA,bad*00", ""}, {Gga(0, 0), ""}};
  for (auto& c : bad) {
    Cmd(key + ";1;u1;0;" + c.gga + ";r1");
    Drain(*b);
    auto s = b->FindSession(key);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->onlineflag.load(), 0) << c.gga;
    EXPECT_EQ(s->Gridid(), Cell(lng_, 30.5));
    if (!c.warn.empty()) EXPECT_EQ(s->LastWarn(), c.warn);
  }
  EXPECT_EQ(Gets(), 0u) << "no account is asked without a position";
}

// A user at 114.1,30.5 asking for any provider: the exact get body, posted
// as text/html; the account's password never reaches the messages.
TEST_F(Broker, GetBodyAndMaskedAccountInTheMessages) {
  lng_ = 114.1;
  auto b = Make();
  ASSERT_TRUE(b);
  const std::string key = Sprintf("CGCS2000-114.100000000,30.500000000,20.000~resp-g~inst");
  // detailed logging for the session from its creation on
  b->CheckGetSession(key)->debugflag.store(1);
  Connect(key, "user", 0, "r1");
  ASSERT_TRUE(Bound(*b, key));
  auto gets = svc_->Bodies("/acc", "1");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0], key + ";1;user;114.100000,30.500000;0;");
  for (auto& p : svc_->Posts()) {
    EXPECT_EQ(p.method, "POST");
    EXPECT_EQ(p.ctype, "text/html");
  }
  EXPECT_FALSE(Messages(*b, "[获取帐号][" + key + "]req:").empty());
  // the start's message follows the binding
  EXPECT_TRUE(WaitFor([&] { return !Messages(*b, "[格网启动][" + key + "]").empty(); }));
  EXPECT_FALSE(Messages(*b, ";***;").empty());
  EXPECT_TRUE(Messages(*b, "S3cret9").empty()) << "the password is written ***";
}

// Two users of one cell and provider share one grid and one account; a user
// of the cell asking for another provider gets the grid "%s-%d" of its own;
// every delivery of a grid reaches each of its users as a text packet.
TEST_F(Broker, UsersOfACellShareAGridAndItsPackets) {
  auto b = Make();
  ASSERT_TRUE(b);
  const std::string k1 = Key(lng_, 30.5), k2 = Sprintf("CGCS2000-%.9f,%.9f,%.3f~resp2~inst", lng_, 30.5, 80.0);
  const std::string k3 = Sprintf("CGCS2000-%.9f,%.9f,%.3f~resp3~inst", lng_, 30.5, 5.0);
  const std::string cell = Cell(lng_, 30.5);
  Connect(k1, "amy", 1, "r1");
  ASSERT_TRUE(Bound(*b, k1));
  Connect(k2, "bob", 0, "r2");
  ASSERT_TRUE(Bound(*b, k2));
  Connect(k3, "cid", 2, "r3");
  ASSERT_TRUE(Bound(*b, k3));
  BackendGridPtr g1 = b->FindSession(k1)->GridPojo(), g3 = b->FindSession(k3)->GridPojo();
  EXPECT_EQ(g1->id, cell + "-1");
  EXPECT_EQ(b->FindSession(k2)->GridPojo(), g1);
  EXPECT_EQ(g3->id, cell + "-2");
  EXPECT_EQ(g1->onlinecnt.load(), 2);
  EXPECT_EQ(b->GridSubscriberCount(g1->id), 2);
  EXPECT_EQ(Gets(), 2u) << "the second user of the grid gets no account of its own";
  EXPECT_EQ(b->FindSession(k2)->selectflag.load(), 1);
  EXPECT_NE(g1->algid, g3->algid);
  EXPECT_EQ(b->FindGridByAlgID(g1->algid), g1);
  EXPECT_EQ(b->FindGridOnlineSession(cell, 0) != nullptr, true);
  EXPECT_EQ(b->FindGridOnlineSession(cell, 2), g3);
  EXPECT_EQ(b->FindGridOnlineSession(cell, 7), nullptr);

  const std::string rtcm = "\xD3\x00\x02\x01\x02xyz";
  EXPECT_EQ(b->PublishGrid(g1->id, Any(), Any(Bytes(rtcm.begin(), rtcm.end())), Any(int32_t(0))), 2);
  ASSERT_TRUE(WaitFor([&] { return out_->On("r1").size() == 1 && out_->On("r2").size() == 1; }));
  EXPECT_TRUE(out_->On("r3").empty());
  for (const char* topic : {"r1", "r2"}) {
    Bytes pkt = out_->On(topic)[0];
    utils::DataPacakageDecode d;
    ASSERT_FALSE(d.DecodeFromBuf(pkt));
    std::vector<std::string> keys;
    for (auto& kv : d.Head()) keys.push_back(kv.k);
    const std::vector<std::string> want = {"id", "itrf", "grid-id", "grid-connstr", "grid-region", "grid-flags"};
    // the codec may add its own length line after the pairs
    ASSERT_GE(keys.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 6), want);
    EXPECT_EQ(d.GetHead("id", ""), std::string(topic) == "r1" ? k1 : k2);
    EXPECT_EQ(d.GetHead("grid-id", ""), g1->id);
    EXPECT_EQ(d.GetHead("grid-connstr", ""), g1->NtripConnStr(false)) << "peers get the connection as it is";
    EXPECT_EQ(d.GetHead("grid-flags", ""), "0,0");
    EXPECT_EQ(d.GetHead("grid-region", ""), "湖北");
    EXPECT_EQ(std::string(d.GetBodyBuf().begin(), d.GetBodyBuf().end()), rtcm);
  }
  auto s1 = b->FindSession(k1);
  EXPECT_EQ(s1->sess_recv_size.load(), int32_t(out_->On("r1")[0].size()));
  EXPECT_EQ(s1->monitor_recv->CurrSize.load(), int64_t(rtcm.size()));
  EXPECT_FALSE(s1->LastRecvT().IsZero());
}

// A keep-alive of an online user changes only lastT, userid and the
// response channel; a changed channel warns once and takes the packets.
TEST_F(Broker, KeepAliveTouchesOnlyTimeUserAndChannel) {
  auto b = Make();
  ASSERT_TRUE(b);
  const std::string key = Key(lng_, 30.5);
  auto s = Online(*b, key, "amy", 1, "r1");
  ASSERT_TRUE(s);
  const qrvcomm::BackendSessionView before = s->View();
  Advance(utils::kSecond * 20);
  for (int code : {0, 1}) {
    Connect(key, "amy2", code, "r9", 30.6);  // another position: only checked, not taken
    Drain(*b);
  }
  const qrvcomm::BackendSessionView after = s->View();
  EXPECT_EQ(after.userid, "amy2");
  EXPECT_EQ(after.respchannel, "r9");
  EXPECT_TRUE(after.lastT.After(before.lastT));
  EXPECT_EQ(after.onlineflag, 1);
  EXPECT_EQ(after.subflag, 1);
  EXPECT_EQ(after.selectflag_req, before.selectflag_req);
  EXPECT_EQ(after.selectflag, before.selectflag);
  EXPECT_EQ(after.nmeatext, before.nmeatext);
  EXPECT_EQ(after.lat, before.lat);
  EXPECT_TRUE(after.startT == before.startT);
  EXPECT_EQ(after.gridPojo, before.gridPojo);
  EXPECT_EQ(Gets(), 1u);
  EXPECT_EQ(Messages(*b, "响应通道发送改变").size(), 1u) << "one warning for one change";
  EXPECT_EQ(after.lastWarn, Sprintf("[%s]响应通道发送改变[r1->r9], 原通道不会有数据发送", key));

  const std::string rtcm = "abc";
  (void)b->PublishGrid(after.gridPojo->id, Any(), Any(Bytes(rtcm.begin(), rtcm.end())), Any(int32_t(0)));
  ASSERT_TRUE(WaitFor([&] { return out_->On("r9").size() == 1; }));
  EXPECT_TRUE(out_->On("r1").empty());
}

// The automatic switch after 60 s online with fewer than 128 bytes: 1 -> 2,
// anything else -> 1; offline at once and online 1 s later with the new code.
TEST_F(Broker, AutomaticSwitchAfterSixtySecondsWithoutData) {
  auto b = Make();
  ASSERT_TRUE(b);
  struct {
    int from, to;
    const char* name;
  } cases[] = {{1, 2, "千寻位置"}, {2, 1, "天元位置"}, {5, 1, "天元位置"}};
  int n = 0;
  for (auto& c : cases) {
    const std::string key = Key(lng_, 30.5 + 0.01 * ++n);
    auto s = Online(*b, key, "u", c.from, "r1", 30.5 + 0.01 * n);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->selectflag.load(), c.from);
    Advance(utils::kSecond * 59);
    Connect(key, "u", 0, "r1", 30.5 + 0.01 * n);
    Drain(*b);
    EXPECT_EQ(s->onlineflag.load(), 1) << "59 s is not yet 60";
    Advance(utils::kSecond * 2);
    const auto t0 = std::chrono::steady_clock::now();
    const size_t gets = Gets();
    Connect(key, "u", 0, "r1", 30.5 + 0.01 * n);
    ASSERT_TRUE(Offline(*b, key)) << c.from;
    EXPECT_FALSE(Messages(*b, Sprintf("[自动切换][%s]60秒无差分数据,请求切换到[%s], 当前:%d", key, c.name, c.from))
                     .empty());
    ASSERT_TRUE(Bound(*b, key));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(secs, 0.8) << "back online after the 1 s switch delay (the timer wheel ticks 100 ms)";
    EXPECT_EQ(s->selectflag_req.load(), c.to);
    EXPECT_EQ(s->selectflag.load(), c.to);
    ASSERT_EQ(Gets(), gets + 1);
    EXPECT_EQ(Fields(svc_->Bodies("/acc", "1").back())[4], std::to_string(c.to));
  }
}

// A requested code of an online session switches it; a disconnect during
// the 1 s of the switch leaves it offline.
TEST_F(Broker, ManualSwitchAndADisconnectDuringTheDelay) {
  auto b = Make();
  ASSERT_TRUE(b);
  b->SetDelays(kMs200, kMs200);
  const std::string key = Key(lng_, 30.5);
  auto s = Online(*b, key, "u", 1, "r1");
  ASSERT_TRUE(s);
  BackendGridPtr old = s->GridPojo();
  Connect(key, "u", 3, "r1");
  ASSERT_TRUE(WaitFor([&] { return s->selectflag.load() == 3 && s->subflag.load() == 1; }));
  EXPECT_FALSE(Messages(*b, Sprintf("[请求断线][%s][u]changedSess, selflag:(1->3)", key)).empty());
  EXPECT_EQ(s->GridPojo()->id, Cell(lng_, 30.5) + "-3");
  // the old grid lost its last user: closed, its account released
  ASSERT_TRUE(WaitFor([&] { return svc_->Bodies("/acc", "0").size() == 1; }));
  EXPECT_EQ(svc_->Bodies("/acc", "0")[0],
            Sprintf("%s;0;%s;[DONE][请求断线][%s][u]changedSess, selflag:(1->3);", key, old->Ntripuser(), key));

  const size_t gets = Gets();
  Connect(key, "u", 4, "r1");
  Disconnect(key, "u");
  ASSERT_TRUE(Offline(*b, key));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(s->onlineflag.load(), 0) << "the delayed reconnect sees reqdisflag 1";
  EXPECT_EQ(s->reqdisflag.load(), 1);
  EXPECT_EQ(Gets(), gets);
}

// Offline sessions connecting with code 0: the first command of a key, or
// one 8 h after the last, attaches to any started grid of the cell (or asks
// for any provider); within 8 h it asks for the provider it last used.
TEST_F(Broker, FreshnessDecidesTheProviderOfAReconnect) {
  auto b = Make();
  ASSERT_TRUE(b);
  const std::string holder = Key(lng_, 30.5), key = Sprintf("CGCS2000-%.9f,%.9f,1.000~x~inst", lng_, 30.5);
  Connect(holder, "h", 2, "rh");  // a running grid of provider 2
  ASSERT_TRUE(Bound(*b, holder));

  auto s = Online(*b, key, "u", 0, "r1");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->selectflag_req.load(), 2) << "a first command attaches to the running grid";
  EXPECT_FALSE(Messages(*b, Sprintf("[%s][u]请求附加到当前在线的网格[%s-2]上", key, Cell(lng_, 30.5))).empty());
  EXPECT_EQ(Gets(), 1u);

  // the session last used provider 5
  Disconnect(key, "u");
  ASSERT_TRUE(Offline(*b, key));
  Connect(key, "u", 5, "r1");
  ASSERT_TRUE(Bound(*b, key));
  Disconnect(key, "u");
  ASSERT_TRUE(Offline(*b, key));

  Advance(utils::kSecond * 3600 * 7);
  Connect(key, "u", 0, "r1");
  ASSERT_TRUE(Bound(*b, key));
  EXPECT_EQ(s->selectflag_req.load(), 5) << "within 8 h: the provider last used";
  EXPECT_FALSE(Messages(*b, Sprintf("[%s][u]请求沿用上次请求类型[5]上", key)).empty());
  Disconnect(key, "u");
  ASSERT_TRUE(Offline(*b, key));

  Advance(utils::kSecond * 3600 * 8);
  Connect(key, "u", 0, "r1");
  ASSERT_TRUE(Bound(*b, key));
  EXPECT_EQ(s->selectflag_req.load(), 2) << "after 8 h: attached to the running grid again";

  // with no started grid in the cell a fresh session asks for any provider
  Disconnect(key, "u");
  Disconnect(holder, "h");
  ASSERT_TRUE(Offline(*b, key));
  ASSERT_TRUE(Offline(*b, holder));
  ASSERT_TRUE(WaitFor([&] { return b->FindGridOnlineSession(Cell(lng_, 30.5), 0) == nullptr; }));
  Advance(utils::kSecond * 3600 * 9);
  const size_t gets = Gets();
  Connect(key, "u", 0, "r1");
  ASSERT_TRUE(Bound(*b, key));
  EXPECT_EQ(s->selectflag_req.load(), 0);
  ASSERT_EQ(Gets(), gets + 1);
  EXPECT_EQ(Fields(svc_->Bodies("/acc", "1").back())[4], "0");
}

// A session without commands for more than the limit goes offline at the
// next scan (30 s limit, 35 s period: 30 to 65 s); its grid closes with it.
TEST_F(Broker, TimeOutScanTakesSilentSessionsOffline) {
  auto b = Make();
  ASSERT_TRUE(b);
  const std::string key = Key(lng_, 30.5), other = Key(lng_, 30.6);
  Connect(key, "u", 0, "r1");
  Connect(other, "v", 0, "r2", 30.6);
  ASSERT_TRUE(Bound(*b, key));
  ASSERT_TRUE(Bound(*b, other));
  BackendGridPtr g = b->FindSession(key)->GridPojo();

  Advance(utils::kSecond * 29);
  b->checkSessionTimeout(utils::kSecond * 30);
  Drain(*b);
  EXPECT_EQ(b->FindSession(key)->onlineflag.load(), 1) << "29 s is within the limit";

  Advance(utils::kSecond * 2);
  Connect(other, "v", 0, "r2", 30.6);  // a keep-alive
  Drain(*b);
  // the periodic scan itself, its period shortened
  b->SetPeriods(utils::kSecond * 30, kMs100, utils::kSecond * 30);
  ASSERT_FALSE(b->ReloadConf(*wrapper::NewSVFromBuf(Conf()).value));
  ASSERT_TRUE(Offline(*b, key));
  auto s = b->FindSession(key);
  EXPECT_EQ(s->reqdisflag.load(), 1);
  EXPECT_EQ(b->FindSession(other)->onlineflag.load(), 1);
  ASSERT_TRUE(WaitFor([&] { return svc_->Bodies("/acc", "0").size() == 1; }));
  EXPECT_EQ(svc_->Bodies("/acc", "0")[0], Sprintf("%s;0;%s;[DONE]超时断线;", key, g->Ntripuser()));
  EXPECT_FALSE(g->Active());
}

// A grid that closes sends CLOSE: its users unbind and reconnect with a new
// account; a failed account request retries after the delay.
TEST_F(Broker, CloseNoticeAndMissingAccountsReconnect) {
  auto b = Make();
  ASSERT_TRUE(b);
  b->SetDelays(kMs200, kMs200);
  const std::string key = Key(lng_, 30.5);
  auto s = Online(*b, key, "u", 0, "r1");
  ASSERT_TRUE(s);
  BackendGridPtr g = s->GridPojo();
  EXPECT_TRUE(g->Active());
  // a CLOSE on another topic is not this grid's
  (void)b->PublishGrid("elsewhere", Any(), Any(std::string("CLOSE")), Any(int32_t(1)));
  g->RequestDis("[FAIL]认证失败:test");
  ASSERT_TRUE(WaitFor([&] { return s->recvclosecnt.load() == 1 && Gets() == 2; }));
  ASSERT_TRUE(Bound(*b, key));
  EXPECT_EQ(s->GridPojo(), g) << "the grid record is kept and started again";
  EXPECT_TRUE(g->Active());

  // no account: offline, the failure noted, retried
  svc_->SetAccountReply([](const std::vector<std::string>&) { return std::string("err;no;account"); });
  const size_t gets = Gets();
  g->RequestDis("[NETERR]DailErr:test");
  ASSERT_TRUE(WaitFor([&] { return Gets() >= gets + 2; }));
  EXPECT_EQ(s->subflag.load(), 0);
  EXPECT_NE(s->LastWarn().find(Sprintf("[%s][u],grid:%s格网启动失败, 帐号获取失败, 响应:err;no;***", key,
                                       Cell(lng_, 30.5))),
            std::string::npos)
      << s->LastWarn();
  Disconnect(key, "u");
  ASSERT_TRUE(Offline(*b, key));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const size_t stopped = Gets();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(Gets(), stopped) << "no retries after a disconnect";
}

// A CLOSE handled after its grid was started again (by another user's binding
// step in the same cell) is stale: the session stays with the new start
// instead of leaving it (which closed the new start when it was the last).
TEST_F(Broker, StaleCloseKeepsTheSessionOnTheRestartedGrid) {
  auto b = Make();
  ASSERT_TRUE(b);
  b->SetDelays(kMs200, kMs200);
  const std::string key = Key(lng_, 30.5);
  auto s = Online(*b, key, "u", 0, "r1");
  ASSERT_TRUE(s);
  BackendGridPtr g = s->GridPojo();
  ASSERT_TRUE(g);
  ASSERT_TRUE(g->Active());
  const size_t gets = Gets();
  // hold the cell's group so the close and the restart queue up in order
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  ASSERT_FALSE(b->PostCellTask(s->Gridid(), [open] { open.wait(); }));
  g->RequestDis("[FAIL]认证失败:test");
  ASSERT_FALSE(b->PostCellTask(s->Gridid(), [g] { g->startflag.store(1); }));
  gate.set_value();
  ASSERT_TRUE(WaitFor([&] { return s->recvclosecnt.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(s->subflag.load(), 1);
  EXPECT_EQ(s->GridPojo(), g);
  EXPECT_EQ(g->onlinecnt.load(), 1);
  EXPECT_TRUE(g->Active());
  EXPECT_EQ(Gets(), gets) << "no second login";
  g->startflag.store(0);
}

// A second account for a cell and provider whose grid is already started is
// released with "格网已经启动" and the session binds to the running grid.
TEST_F(Broker, SurplusAccountIsReleasedAtOnce) {
  auto b = Make();
  ASSERT_TRUE(b);
  const std::string key = Key(lng_, 30.5);
  // a grid marked started before it holds its cell (as when two binding
  // steps race): the lookup misses it, the start finds it taken
  BackendGridPtr g = b->CheckGetGridSession(Cell(lng_, 30.5) + "-1");
  g->startflag.store(1);
  b->CheckGetSession(key)->debugflag.store(1);
  Connect(key, "u", 0, "r1");
  ASSERT_TRUE(Bound(*b, key));
  EXPECT_EQ(b->FindSession(key)->GridPojo(), g);
  ASSERT_TRUE(WaitFor([&] { return svc_->Bodies("/acc", "0").size() == 1; }));
  EXPECT_EQ(svc_->Bodies("/acc", "0")[0], key + ";0;acc1-1;格网已经启动;");
  // the messages follow the service's answer
  EXPECT_TRUE(WaitFor([&] { return !Messages(*b, Sprintf("[格网启动][%s][%s]格网已经启动", key, g->id)).empty(); }));
  EXPECT_FALSE(Messages(*b, "[释放帐号][" + key + "][acc1-1]").empty());
}

// Account replies: 9 fields are an account without an allowed-codes list,
// 10 store the list (also an empty one after a trailing ";"), fewer than 9
// are no account at all.
TEST_F(Broker, AccountRepliesOfNineAndTenFields) {
  auto b = Make();
  ASSERT_TRUE(b);
  b->SetDelays(kMs200, utils::kSecond * 60);
  const std::string caster = caster_->Addr();
  struct {
    std::string tail;
    bool account;
    std::string allow;
  } cases[] = {{"", true, ""}, {";1,2,12", true, "1,2,12"}, {";", true, ""}, {"|cut", false, ""}};
  int n = 0;
  for (auto& c : cases) {
    const double lat = 30.5 + 0.01 * ++n;
    const std::string key = Key(lng_, lat);
    std::string line = "1;accx" + std::to_string(n) + ";pw;" + caster + ";RTCM33;wgs84;R" + std::to_string(n) + ";0;0";
    if (c.tail == "|cut") line = line.substr(0, line.rfind(';'));  // 8 fields
    else line += c.tail;
    svc_->SetAccountReply([line](const std::vector<std::string>&) { return line; });
    Connect(key, "u", 0, "r1", lat);
    if (!c.account) {
      ASSERT_TRUE(WaitFor([&] {
        auto s = b->FindSession(key);
        return s && s->LastWarn().find("格网启动失败") != std::string::npos;
      })) << line;
      EXPECT_EQ(b->FindSession(key)->onlineflag.load(), 0);
      EXPECT_EQ(b->FindSession(key)->GridPojo(), nullptr);
      continue;
    }
    ASSERT_TRUE(Bound(*b, key)) << line;
    BackendGridPtr g = b->FindSession(key)->GridPojo();
    // the binding does not wait for the account reply: its fields arrive after
    EXPECT_TRUE(WaitFor([&] {
      return g->Ntripuser() == "accx" + std::to_string(n) && g->Selectflagallowlist() == c.allow &&
             b->FindSession(key)->Regionstr() == "R" + std::to_string(n);
    })) << line;
    EXPECT_EQ(g->Selectflagallowlist(), c.allow) << line;
    EXPECT_EQ(b->FindSession(key)->Regionstr(), "R" + std::to_string(n));
    EXPECT_EQ(g->Ntripuser(), "accx" + std::to_string(n));
  }
}

// Closing the broker takes its users offline, so every grid whose last user
// leaves releases its outside account; later commands find no listener.
TEST_F(Broker, CloseReleasesTheAccountsInUse) {
  auto b = Make();
  ASSERT_TRUE(b);
  const std::string key = Key(lng_, 30.5);
  Connect(key, "u", 0, "r1");
  ASSERT_TRUE(Accounted(*b, key));
  const std::string user = b->FindSession(key)->GridPojo()->Ntripuser();
  ASSERT_FALSE(b->Close());
  ASSERT_TRUE(WaitFor([&] { return svc_->Bodies("/acc", "0").size() == 1; }));
  EXPECT_EQ(svc_->Bodies("/acc", "0")[0], Sprintf("%s;0;%s;[DONE]插件关闭;", key, user));
  EXPECT_EQ(b->FindSession(key)->reqdisflag.load(), 1);
  Connect(Key(lng_, 30.6), "v", 0, "r2", 30.6);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(b->FindSession(Key(lng_, 30.6)), nullptr);
  EXPECT_EQ(Gets(), 1u);
}

// The service bodies: get and release of proxies, release of accounts, the
// 30 s reports; replies are read whatever the status; a dead service gives
// an empty answer and a warning.
TEST_F(Broker, ServiceBodiesRepliesAndReports) {
  auto b = Make();
  ASSERT_TRUE(b);
  svc_->SetProxyReply("127.0.0.1:1080");
  svc_->SetStatus(500);
  EXPECT_EQ(b->GetProxyInfo("k1", "u1", 114.1, 30.5, "湖北", 1), "127.0.0.1:1080");
  svc_->SetStatus(200);
  svc_->SetProxyReply("");
  EXPECT_EQ(b->GetProxyInfo("k1", "u1", 114.1, 30.5, "湖北", 0), "");
  b->ReleaseProxy("k1", "127.0.0.1:1080", "[DONE]x", 1);
  b->ReleaseNtripAccount("k1", "acc", "[FAIL]认证失败:401", 1);
  EXPECT_EQ(svc_->Bodies("/proxy", "1"),
            (std::vector<std::string>{"k1;1;u1;114.100000,30.500000;湖北;", "k1;1;u1;114.100000,30.500000;湖北;"}));
  EXPECT_EQ(svc_->Bodies("/proxy", "0"), std::vector<std::string>{"k1;0;127.0.0.1:1080;[DONE]x;"});
  EXPECT_EQ(svc_->Bodies("/acc", "0"), std::vector<std::string>{"k1;0;acc;[FAIL]认证失败:401;"});
  EXPECT_FALSE(Messages(*b, "[获取代理][k1],req:k1;1;u1;114.100000,30.500000;湖北;, resp:127.0.0.1:1080").empty());
  EXPECT_FALSE(Messages(*b, "[释放代理][-k1], req:k1;0;127.0.0.1:1080;[DONE]x;").empty());
  EXPECT_FALSE(Messages(*b, "[释放帐号][k1][acc], k1;0;acc;[FAIL]认证失败:401;").empty());

  // no started grid: nothing is reported
  b->ReportNtripAccount();
  b->ReportProxy();
  EXPECT_TRUE(svc_->Bodies("/acc", "2").empty());
  const size_t before = svc_->Posts().size();
  const std::string k1 = Key(lng_, 30.5), k2 = Key(lng_, 30.7);
  Connect(k1, "u", 0, "r1");
  Connect(k2, "v", 0, "r2", 30.7);
  ASSERT_TRUE(Accounted(*b, k1));
  ASSERT_TRUE(Accounted(*b, k2));
  b->ReportNtripAccount();
  b->ReportProxy();
  std::vector<Services::Post> reports;
  for (auto& p : svc_->Posts())
    if (p.body.find(";2;") != std::string::npos) reports.push_back(p);
  ASSERT_EQ(reports.size(), 1u) << "no proxy in use: no proxy report";
  EXPECT_EQ(reports[0].path, "/acc");
  const std::string a1 = b->FindSession(k1)->GridPojo()->Ntripuser(), a2 = b->FindSession(k2)->GridPojo()->Ntripuser();
  const std::string l1 = k1 + ";2;" + a1 + "\r\n", l2 = k2 + ";2;" + a2 + "\r\n";
  EXPECT_TRUE(reports[0].body == l1 + l2 || reports[0].body == l2 + l1) << reports[0].body;
  EXPECT_GT(svc_->Posts().size(), before);

  // the periodic report, its period shortened
  b->SetPeriods(kMs100, utils::kSecond * 35, utils::kSecond * 30);
  ASSERT_FALSE(b->ReloadConf(*wrapper::NewSVFromBuf(Conf()).value));
  ASSERT_TRUE(WaitFor([&] { return svc_->Bodies("/acc", "2").size() >= 2; }));

  // an unreachable service
  auto dead = std::make_shared<CorsRelayBackendPlg>();
  dead->SetPlugID(p_ + "dead");
  ASSERT_FALSE(dead->ReloadConf(*wrapper::NewSVFromBuf(R"({"accounturl":"http://127.0.0.1:1/acc",
      "proxyurl":"http://127.0.0.1:1/p"})").value));
  EXPECT_EQ(dead->GetProxyInfo("k9", "u", 1, 2, "r", 0), "");
  EXPECT_FALSE(Messages(*dead, "[获取代理][k9](k9;1;u;1.000000,2.000000;r;), 失败:").empty());
  auto ds = dead->CheckGetSession("CGCS2000-1,2,3");
  EXPECT_EQ(dead->GetNtripAccount(ds, 0), "");
  EXPECT_FALSE(Messages(*dead, "[获取帐号][CGCS2000-1,2,3], req:CGCS2000-1,2,3;1;;0.000000,0.000000;0;, 失败:").empty());
  dead->ReleaseNtripAccount("k9", "acc", "r", 0);
  EXPECT_FALSE(Messages(*dead, "[释放帐号](k9;0;acc;r;),失败:").empty());
  (void)dead->Close();
}

// The offset operations through the referenced plug-in: provider tags,
// action 0, and the answers without a plug-in or without the interface.
TEST_F(Broker, OffsetOperationsByProviderTag) {
  ASSERT_EQ(Apply(R"({"id":")" + p_ + R"(off","type":"test.cb.offset","conf":{}})"), "");
  auto b = Make(R"("offsetPlg":{"id":")" + p_ + R"(off"})");
  ASSERT_TRUE(b);
  auto rec = Plug<OffsetRec>(p_ + "off");
  ASSERT_TRUE(rec);
  Any h12 = b->GetOffsetItem(12, 30.5, 114.1);
  Any h1 = b->GetOffsetItem(1, 30.5, 114.1);
  EXPECT_EQ(h12.Text(), "H-qxwz");
  EXPECT_EQ(h1.Text(), "H-1");
  EXPECT_EQ(b->GetOffsetItemStatus(h12), "status H-qxwz");
  EXPECT_EQ(b->GetOffsetItemStatus(Any()), "");
  auto r = b->OffsetItrf(h12, 10, 20, 30, 3, 1);
  EXPECT_EQ(r, std::make_tuple(true, 11.0, 22.0, 33.0));
  EXPECT_EQ(b->OffsetItrf(Any(), 10, 20, 30, 3, 1), std::make_tuple(false, 0.0, 0.0, 0.0));
  EXPECT_EQ(rec->Calls(), (std::vector<std::string>{"get qxwz 30.50 114.10", "get 1 30.50 114.10",
                                                    "itrf H-qxwz 0 10.0 20.0 30.0 3 1"}));
  EXPECT_NE(b->OffsetPlgStatus().find("[" + p_ + "off]"), std::string::npos);

  // a referenced plug-in without the interface, then none at all
  Release(p_ + "off");
  ASSERT_EQ(Apply(R"({"id":")" + p_ + R"(off","type":"test.cb.plain","conf":{}})"), "");
  EXPECT_TRUE(b->GetOffsetItem(2, 30.5, 114.1).IsNone());
  EXPECT_EQ(b->GetOffsetItemStatus(Any("h")), "nil");
  EXPECT_EQ(b->OffsetItrf(Any("h"), 1, 2, 3, 3, 1), std::make_tuple(false, 0.0, 0.0, 0.0));
  Release(p_ + "off");
  EXPECT_EQ(b->GetOffsetItemStatus(Any("h")), "NIL");
}

// Algorithm answers: one for an unknown id is logged and dropped, a short
// or foreign frame is ignored, a known one reaches the grid's users.
TEST_F(Broker, AlgorithmAnswersGoToTheirGrid) {
  ASSERT_EQ(Apply(R"({"id":")" + p_ + R"(ahub","type":"core.subscriber.sync","conf":{}})"), "");
  auto b = Make(R"("algpull-ex":{"id":")" + p_ + R"(ahub","topic":"pull"})");
  ASSERT_TRUE(b);
  const std::string key = Key(lng_, 30.5);
  Connect(key, "u", 0, "r1");
  ASSERT_TRUE(Bound(*b, key));
  BackendGridPtr g = b->FindSession(key)->GridPojo();
  auto answer = [](uint32_t algid, const std::string& rtcm) {
    Bytes f = {0xEA, 0, 0, 104, uint8_t(algid >> 24), uint8_t(algid >> 16), uint8_t(algid >> 8), uint8_t(algid), 0, 0};
    f.insert(f.end(), rtcm.begin(), rtcm.end());
    f.insert(f.end(), {1, 2, 3, 4});
    return f;
  };
  auto pull = [&](const Any& data) {
    auto hub = plgbase::FindPluginByID(p_ + "ahub");
    ASSERT_TRUE(hub.Probe<plgbase::IDispatchData>());
    hub.Probe<plgbase::IDispatchData>()->DispatchData("pull", Any(), data, Any());
  };
  pull(Any(answer(g->algid + 1000, "zz")));
  EXPECT_FALSE(Messages(*b, Sprintf("[警告]收到算法数据，找不到[%d]对应的格网", g->algid + 1000)).empty());
  Bytes shortFrame = answer(g->algid, "");
  shortFrame.pop_back();  // 13 bytes
  pull(Any(shortFrame));
  Bytes foreign = answer(g->algid, "q");
  foreign[3] = 105;
  pull(Any(foreign));
  pull(Any(std::string("text")));
  pull(Any(answer(g->algid, "")));  // 14 bytes: an empty delivery
  pull(Any(answer(g->algid, "RTCM")));
  ASSERT_TRUE(WaitFor([&] { return out_->On("r1").size() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto pkts = out_->On("r1");
  ASSERT_EQ(pkts.size(), 2u);
  utils::DataPacakageDecode d0, d1;
  ASSERT_FALSE(d0.DecodeFromBuf(pkts[0]));
  ASSERT_FALSE(d1.DecodeFromBuf(pkts[1]));
  EXPECT_EQ(d0.GetBodyBuf().size(), 0u);
  EXPECT_EQ(std::string(d1.GetBodyBuf().begin(), d1.GetBodyBuf().end()), "RTCM");
  EXPECT_EQ(g->AlgRecvSize(), 4);
  Release(p_ + "ahub");
}

// The mend: sessions offline and unbound, and grids without users and not
// started, that saw no command and no traffic for the idle time are
// dropped; a later user makes them again.
TEST_F(Broker, IdleSessionsAndGridsAreDroppedAndMadeAgain) {
  auto b = Make(R"("session-idle-secs":600)");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->SessionIdleSecs(), 600);
  const std::string gone = Key(lng_, 30.5), kept = Key(lng_, 30.6);
  Connect(gone, "u", 0, "r1");
  Connect(kept, "v", 0, "r2", 30.6);
  ASSERT_TRUE(Bound(*b, gone));
  ASSERT_TRUE(Bound(*b, kept));
  BackendGridPtr g = b->FindSession(gone)->GridPojo();
  Disconnect(gone, "u");
  ASSERT_TRUE(Offline(*b, gone));
  ASSERT_TRUE(WaitFor([&] { return !g->Active(); }));

  Advance(utils::kSecond * 599);
  b->DropIdle(utils::kSecond * 600);
  Drain(*b);
  EXPECT_TRUE(b->FindSession(gone)) << "not idle long enough";

  Advance(utils::kSecond * 2);
  auto old = b->FindSession(gone);
  ASSERT_TRUE(old) << "dropped before it was idle long enough";
  b->DropIdle(utils::kSecond * 600);
  // each is counted after it left its list
  ASSERT_TRUE(WaitFor([&] {
    return !b->FindSession(gone) && !b->FindGridSession(g->id) && b->DroppedSessions() == 1 && b->DroppedGrids() == 1;
  }));
  EXPECT_TRUE(old->dropped.load());
  EXPECT_EQ(b->DroppedSessions(), 1);
  EXPECT_EQ(b->DroppedGrids(), 1);
  ASSERT_TRUE(b->FindSession(kept)) << "online sessions stay, however old their last command";
  ASSERT_TRUE(b->FindSession(kept)->GridPojo());
  EXPECT_TRUE(b->FindSession(kept)->GridPojo()->Active());
  EXPECT_EQ(b->FindGridByAlgID(g->algid), nullptr);

  auto again = Online(*b, gone, "u", 0, "r1");
  ASSERT_TRUE(again);
  EXPECT_NE(again, old);
  EXPECT_NE(again->GridPojo(), g);
  EXPECT_GT(again->GridPojo()->algid, g->algid) << "a new grid takes a new algorithm id";
}

// The relay caster source as the command side: its start command (a text
// value turned into bytes on its exchange) brings a user session online.
TEST_F(Broker, CasterSourceCommandsDriveTheSessions) {
  auto b = Make();
  ASSERT_TRUE(b);
  ASSERT_EQ(Apply(R"({"id":")" + p_ + R"(src","type":"qrv.corsrelay.caster.src.v3","conf":{"cmd-ex":{"id":")" + p_ +
                  R"(hub","topic":"cmd"},"recv-ex":{"id":")" + p_ + R"(hub","topic":"back"}}})"),
            "");
  auto src = Plug<qrvcomm::CorsRelayCasterSrcPlg>(p_ + "src");
  ASSERT_TRUE(src);
  gis::NMEA n;
  ASSERT_EQ(n.ParseText(Gga(30.5, lng_, 30)), 0);
  std::string head = "GET /M1 HTTP/1.0\r\nAuthorization: Basic dTE6cA==\r\n";
  Any sess = src->GetMpSession("sid", head, &n, 1);
  const auto* obj = sess.ObjPtr();
  ASSERT_TRUE(obj);
  auto cs = std::dynamic_pointer_cast<qrvcomm::CorsrelayCasterSrcSession>(*obj);
  ASSERT_TRUE(cs);
  cs->AddListener(Any("l1"), [](const Any&, const utils::AnyList&) {});
  const std::string key = cs->id + "~" + src->RespChannel() + "~" + plgbase::ReplacePlaceholder("$appuuid$");
  ASSERT_TRUE(Bound(*b, key)) << key;
  auto s = b->FindSession(key);
  EXPECT_EQ(s->Respchannel(), src->RespChannel());
  EXPECT_EQ(s->Gridid(), qrvcomm::BackendGridCellId(cs->id));
  cs->RemoveListener(Any("l1"));
  ASSERT_TRUE(Offline(*b, key));
  EXPECT_EQ(s->reqdisflag.load(), 1);
}

}  // namespace
