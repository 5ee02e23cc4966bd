// The VRS caster over real sockets on 127.0.0.1, with a stand-in mount-point
// source and a recording client-event plug-in: replies, credentials, blocks,
// sessions chosen by GGA, client events, overflow, idle clients, trace files
// and the status pages.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "caster_test_support.h"
#include "ornis/gnssv2/PlgVrsCaster.h"
#include "plg/plgbase/PlgLoader.h"
#include "utils/Bits.h"
#include "utils/Format.h"
#include "vrs_stand_in.h"
#include "remove_tree.h"

namespace castertest {
namespace {

namespace fs = std::filesystem;
const std::string kIcy = "ICY 200 OK\r\n\r\n";

using vrstest::Gga;

// a GGA short enough that two fit into one 128-byte read of the caster
std::string ShortGga(const std::string& lat, const std::string& lng) {
  std::string body = "GPGGA,1,"+ lat + ",N," + lng + ",E,1,9,1,0,M,0,M,,";
  return "$" + body + utils::Sprintf("*%02X", int64_t(gis::CRC(utils::AsBytes(body)))) + "\r\n";
}

template <class T>
std::shared_ptr<T> Plugin(const std::string& id) {
  auto any = plgbase::FindPluginByID(id);
  const auto* obj = any.ObjPtr();
  return obj ? std::dynamic_pointer_cast<T>(*obj) : nullptr;
}

void StartServices() {
  EnsureControlApi();
  static std::once_flag once;
  std::call_once(once, [] { vrstest::RegisterStandIns(); });
}

std::shared_ptr<vrstest::StandInSource> MakeSource(const std::string& id, const std::string& conf = "{}") {
  StartServices();
  EXPECT_EQ(Apply(R"({"id":")" + id + R"(","type":"test.vrs.mp.src","conf":)" + conf + "}"), "");
  return Plugin<vrstest::StandInSource>(id);
}

std::shared_ptr<vrstest::StubEvents> MakeEvents(const std::string& id, const std::string& conf = "{}") {
  StartServices();
  EXPECT_EQ(Apply(R"({"id":")" + id + R"(","type":"test.vrs.ntripclt.event","conf":)" + conf + "}"), "");
  return Plugin<vrstest::StubEvents>(id);
}

// A caster "id" on a free loopback port whose table has M1 (source src,
// ITRF2014) and the proxy-auth point PX; extra keys as a JSON body.
std::shared_ptr<gnssv2::PlgVrsCaster> MakeVrsCaster(const std::string& id, const std::string& src,
                                                   const std::string& extra) {
  StartServices();
  std::string table = R"({"default-mp-plugin":")" + src +
                      R"(","list":[{"id":"M1","mp-plugin":")" + src + R"(","itrf":"ITRF2014","sn":2},)" +
                      R"({"id":"PX","proxy-auth":1,"sn":1},{"id":"HIDDEN","show":0}]})";
  std::string conf = R"({"addr":"127.0.0.1:0","debugmode":1,"sourcetable":)" + table +
                     (extra.empty() ? "" : "," + extra) + "}";
  std::string err = Apply(R"({"id":")" + id + R"(","type":"vrs.caster","conf":)" + conf + "}");
  EXPECT_EQ(err, "");
  auto c = Plugin<gnssv2::PlgVrsCaster>(id);
  if (!c || !WaitFor([&] { return !c->ListenAddr().empty(); }, std::chrono::seconds(8))) {
    ADD_FAILURE() << "caster " << id << " did not listen";
    return nullptr;
  }
  return c;
}

std::string Auth(const std::string& user, const std::string& pass) {
  return "Authorization: Basic " + utils::Base64Encode(utils::AsBytes(user + ":" + pass)) + "\r\n";
}

std::vector<wrapper::SuperValue> Items(const wrapper::SuperValue& arr) {
  std::vector<wrapper::SuperValue> out;
  arr.Range([&](const std::string&, const wrapper::SuperValue& v) {
    out.push_back(v);
    return true;
  });
  return out;
}

// a client that has been accepted (event path or credential)
std::unique_ptr<Peer> Accepted(const std::string& addr, const std::string& head) {
  auto p = std::make_unique<Peer>(addr);
  p->Send(head + "\r\n");
  EXPECT_TRUE(p->WaitGot(kIcy.size())) << p->Got();
  EXPECT_EQ(p->Got().substr(0, kIcy.size()), kIcy);
  return p;
}

TEST(PlgVrsCaster, RepliesToRequestsByteForByte) {
  MakeSource("rq_src");
  auto c = MakeVrsCaster("rq_caster", "rq_src", R"("ntripclt-auth-v0":"u1:Pw-77")");
  ASSERT_TRUE(c);
  const std::string table =
      "STR;PX;PX;UNKOWN;UNKOWN;0;UNKOWN;misc;CHN;0;0;1;1;;none;B;N;0;;;\r\n"
      "STR;M1;M1;UNKOWN;UNKOWN;0;UNKOWN;misc;CHN;0;0;1;1;;none;B;N;0;;;\r\n";
  struct Case {
    std::string name, request, replyStart, reason;
    bool closed;
  } cases[] = {
      {"unknown mount point", "GET /NOPE HTTP/1.0\r\n\r\n", "SOURCETABLE 200 OK\r\n", "[NOPE]请求源节点不存在", true},
      // without a mount point the close is not recorded
      {"root", "GET / HTTP/1.0\r\n\r\n", "SOURCETABLE 200 OK\r\n", "", true},
      {"good credential", "GET /M1 HTTP/1.0\r\n" + Auth("u1", "Pw-77") + "\r\n", kIcy, "", false},
      {"wrong password", "GET /M1 HTTP/1.0\r\n" + Auth("u1", "Pw-78") + "\r\n", "HTTP/1.0 401 Unauthorized\r\n",
       "认证错误", true},
      {"no authorization", "GET /M1 HTTP/1.0\r\n\r\n", "HTTP/1.0 401 Unauthorized\r\n", "认证错误", true},
      // it takes no uploads: 501 and closed (they were held for ever without a word)
      {"upload", "SOURCE pw /M1\r\n\r\n", "HTTP/1.1 501 Not Implemented\r\n", "", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Peer p(c->ListenAddr());
    ASSERT_TRUE(p.Send(k.request));
    if (k.closed) {
      EXPECT_TRUE(p.WaitEnded());
    } else {
      EXPECT_TRUE(p.WaitGot(k.replyStart.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // and it stays open
    }
    std::string got = p.Got();
    EXPECT_EQ(got.substr(0, k.replyStart.size()), k.replyStart) << got;
    if (k.replyStart.empty()) EXPECT_EQ(got, "");
    EXPECT_EQ(p.Ended(), k.closed);
    // noted by the close hook, which may run after the client saw the end
    if (!k.reason.empty())
      EXPECT_TRUE(WaitFor([&] { return Listed(c->Messages(), "]:" + k.reason); })) << k.reason;
    if (k.replyStart == "SOURCETABLE 200 OK\r\n") {
      // only the shown points, in "sn" order; a client that reads the
      // declared length after the head gets the whole table with its end
      auto r = SplitReply(got);
      EXPECT_TRUE(r.headEnded) << got;
      EXPECT_EQ(r.body, table + "ENDSOURCETABLE");
      EXPECT_EQ(r.contentLength, int64_t(r.body.size())) << r.head;
      EXPECT_NE(r.head.find("Server: Ntrip_GW_Ntrip_1.0_"), std::string::npos);
    }
    if (k.replyStart.rfind("HTTP/1.0 401", 0) == 0) {
      auto r = SplitReply(got);
      EXPECT_TRUE(r.headEnded) << got;
      EXPECT_NE(r.head.find("Connection: close\r\n\r\n"), std::string::npos);
      EXPECT_EQ(r.body, "");
    }
  }
  // the raw-traffic records never show a credential
  EXPECT_FALSE(Listed(c->Messages(), utils::Base64Encode(utils::AsBytes("u1:Pw-77"))));
  EXPECT_FALSE(Listed(c->Messages(), utils::Base64Encode(utils::AsBytes("u1:Pw-78"))));
  Release("rq_caster");

  // without any check every user gets in, and the caster says so
  auto open = MakeVrsCaster("rq_open", "rq_src", "");
  ASSERT_TRUE(open);
  EXPECT_TRUE(Listed(open->Messages(), "任何客户端都可以接入"));
  auto p = Accepted(open->ListenAddr(), "GET /M1 HTTP/1.0\r\n" + Auth("anyone", "x"));
  auto q = Accepted(open->ListenAddr(), "GET /M1 HTTP/1.0\r\n");
  Release("rq_open");
  Release("rq_src");
}

TEST(PlgVrsCaster, SessionsFollowTheClientsPosition) {
  auto src = MakeSource("se_src", R"({"interval-ms":100,"cell-deg":0.1})");
  auto evt = MakeEvents("se_evt");
  auto c = MakeVrsCaster("se_caster", "se_src", R"("ntripclt-evt-plg":"se_evt")");
  ASSERT_TRUE(src && evt && c);
  auto p = Accepted(c->ListenAddr(), "GET /M1 HTTP/1.0\r\n" + Auth("rover", "pw") + "TraceID: tr-9\r\n");
  // nothing before a position
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(p->Got(), kIcy);

  // two good sentences in one read: one data event, for the second
  std::string two = ShortGga("3031.2", "11418.6") + ShortGga("3033.0", "11421.0");
  ASSERT_LT(two.size(), 128u);
  p->Send(two);
  ASSERT_TRUE(WaitFor([&] { return p->Got().find("|114.3000,30.5000|") != std::string::npos; }));
  auto data = evt->Events(1);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_NEAR(data[0].AsFloat64("b", 0), 30.55, 1e-6);
  EXPECT_NEAR(data[0].AsFloat64("l", 0), 114.35, 1e-6);
  EXPECT_EQ(data[0].StringByName("clientid", ""), "rover");
  EXPECT_EQ(data[0].StringByName("logintraceid", ""), "tr-9");
  EXPECT_EQ(data[0].StringByName("posiflag", ""), "1");
  // the session is chosen after the event: the first event has no session keys
  EXPECT_FALSE(data[0].Exists("grid-id"));
  auto first = src->Find("114.3000,30.5000");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Listeners(), 1u);
  // the login head ends with the client's address
  EXPECT_NE(first->LastHead().find("\r\nfromaddr:127.0.0.1:"), std::string::npos);
  EXPECT_EQ(first->LastHead().rfind("GET /M1 HTTP/1.0", 0), 0u);

  // inside the cell: same session, the event now carries its keys
  p->Send(Gga(30.56, 114.36));
  ASSERT_TRUE(WaitFor([&] { return evt->Events(1).size() == 2; }));
  EXPECT_EQ(evt->Events(1)[1].StringByName("grid-id", ""), "114.3000,30.5000");
  EXPECT_EQ(src->SessionCount(), 1u);

  // out of the cell: a new session within the same read, the old one is left
  p->Send(Gga(31.05, 114.31));
  ASSERT_TRUE(WaitFor([&] { return p->Got().find("|114.3000,31.0000|") != std::string::npos; }));
  EXPECT_EQ(first->Listeners(), 0u);
  EXPECT_EQ(src->Find("114.3000,31.0000")->Listeners(), 1u);
  // epochs arrive whole and in order
  std::string got = p->Got().substr(kIcy.size());
  ASSERT_GE(got.size(), 400u);
  EXPECT_EQ(got.size() % 200, 0u);
  EXPECT_EQ(got[0], 'E');

  // bytes that are no GGA: one warning, then quiet while the client keeps talking
  int before = CountListed(c->Messages(), "上传数据非法");
  p->Send("$GPRMC,1*00\r\n");
  ASSERT_TRUE(WaitFor([&] { return CountListed(c->Messages(), "上传数据非法") >= before; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(CountListed(c->Messages(), "上传数据非法"), before) << "warned within 10 s of the last read";
  Release("se_caster");
  Release("se_evt");
  Release("se_src");
}

TEST(PlgVrsCaster, InvalidFirstReadWarnsOnceAndNoSessionKeepsClient) {
  auto src = MakeSource("iv_src", R"({"give-none":1,"interval-ms":100})");
  auto c = MakeVrsCaster("iv_caster", "iv_src", "");
  ASSERT_TRUE(c);
  auto p = Accepted(c->ListenAddr(), "GET /M1 HTTP/1.0\r\n" + Auth("bad", "pw"));
  std::string wrongSum = Gga(30.5, 114.3);
  wrongSum[wrongSum.size() - 3] = wrongSum[wrongSum.size() - 3] == '0' ? '1' : '0';
  for (int i = 0; i < 3; ++i) {
    p->Send(wrongSum);
    // the first bad sentence is read alone: the warning tells its size
    if (i == 0) {
      ASSERT_TRUE(WaitFor([&] { return Listed(c->Messages(), "[bad]上传数据非法"); }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  // a source that gives no session: the client stays and is asked again at the next GGA
  p->Send(Gga(30.5, 114.3));
  ASSERT_TRUE(WaitFor([&] { return src->Asks() == 1; }));
  // read in order: the bad sentences were all handled before that ask
  EXPECT_EQ(CountListed(c->Messages(), "[bad]上传数据非法, buf:24"), 1);
  p->Send(Gga(30.5, 114.3));
  ASSERT_TRUE(WaitFor([&] { return src->Asks() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(p->Ended());
  EXPECT_EQ(p->Got(), kIcy);
  Release("iv_caster");
  Release("iv_src");
}

TEST(PlgVrsCaster, EventPluginDecidesAndHearsEveryClient) {
  MakeSource("ev_src", R"({"interval-ms":100})");
  auto evt = MakeEvents("ev_evt");
  auto c = MakeVrsCaster("ev_caster", "ev_src",
                         R"("ntripclt-evt-plg":{"id":"ev_evt"},"json-templ":"{\"gw\":\"g1\",\"action\":9}")");
  ASSERT_TRUE(evt && c);
  const std::string addr = c->ListenAddr();

  // accept event: the template first, then the request's values (the password unmasked)
  {
    auto p = Accepted(addr, "GET /M1 HTTP/1.0\r\nUser-Agent: NTRIP rover/2.1 \r\nX-Forwarded-For: 10.1.1.1\r\n" +
                                Auth("ua", "secret-1"));
    auto acc = evt->Events(0);
    ASSERT_EQ(acc.size(), 1u);
    EXPECT_EQ(acc[0].StringByName("gw", ""), "g1");
    EXPECT_EQ(acc[0].StringByName("pass", ""), "secret-1");
    EXPECT_EQ(acc[0].StringByName("reqservice", ""), "M1");
    EXPECT_EQ(acc[0].StringByName("useragent", ""), "rover/2.1");
    EXPECT_EQ(acc[0].StringByName("itrf-text", ""), "ITRF2014");
    EXPECT_EQ(acc[0].StringByName("xforwardedfor", "").rfind("10.1.1.1,127.0.0.1:", 0), 0u);
    EXPECT_FALSE(acc[0].Exists("logintraceid"));
    // closing without a position: abnormal with the reason
    p->Close();
    ASSERT_TRUE(WaitFor([&] { return evt->Events(2).size() == 1; }));
    auto dis = evt->Events(2)[0];
    EXPECT_EQ(dis.AsInt64("abnormal", -1), 1);
    EXPECT_EQ(dis.StringByName("msg", ""), "设备未上传位置信息");
    EXPECT_EQ(dis.StringByName("plugid", ""), "ev_caster");
    EXPECT_EQ(dis.StringByName("itrf-text", ""), "ITRF2014");
  }
  // a latitude of 0: "no single point fix"
  {
    auto p = Accepted(addr, "GET /M1 HTTP/1.0\r\n" + Auth("ub", "x"));
    p->Send(Gga(0, 114.3));
    ASSERT_TRUE(WaitFor([&] { return evt->Events(1).size() == 1; }));
    p->Close();
    ASSERT_TRUE(WaitFor([&] { return evt->Events(2).size() == 2; }));
    EXPECT_EQ(evt->Events(2)[1].StringByName("msg", ""), "设备未进行单点定位");
  }
  // a refused data event disconnects, and its text is the "msg"
  {
    ASSERT_EQ(Apply(R"({"id":"ev_evt","type":"test.vrs.ntripclt.event","conf":{"refuse-data":"quota used"}})"), "");
    auto p = Accepted(addr, "GET /M1 HTTP/1.0\r\n" + Auth("uc", "x"));
    p->Send(Gga(30.5, 114.3));
    EXPECT_TRUE(p->WaitEnded());
    ASSERT_TRUE(WaitFor([&] { return evt->Events(2).size() == 3; }));
    EXPECT_EQ(evt->Events(2)[2].StringByName("msg", ""), "quota used");
    EXPECT_EQ(evt->Events(2)[2].StringByName("disinfo", ""), "quota used");
  }
  // a refused accept: 401, the reason, one refusal-form disconnect event
  {
    ASSERT_EQ(Apply(R"({"id":"ev_evt","type":"test.vrs.ntripclt.event","conf":{"refuse":"no such user"}})"), "");
    Peer p(addr);
    p.Send("GET /M1 HTTP/1.0\r\n" + Auth("ud", "x") + "\r\n");
    EXPECT_TRUE(p.WaitEnded());
    EXPECT_EQ(p.Got().rfind("HTTP/1.0 401 Unauthorized\r\n", 0), 0u);
    ASSERT_TRUE(WaitFor([&] { return evt->Events(2).size() == 4; }));
    auto dis = evt->Events(2)[3];
    EXPECT_EQ(dis.AsInt64("abnormal", -1), 1);
    EXPECT_EQ(dis.StringByName("disinfo", ""), "[ud]请求数据源(M1)认证出现异常:no such user");
    EXPECT_FALSE(dis.Exists("pass"));
  }
  // a blocked user is refused before the plug-in is asked, and the plug-in hears why
  {
    auto kick = JsonOf(Get("/plug/ev_caster/status?type=2&user=ue&blocksecs=10", true));
    EXPECT_EQ(kick.AsInt64("cnt", -1), 0);
    size_t asked = evt->Events(0).size();
    Peer p(addr);
    p.Send("GET /M1 HTTP/1.0\r\n" + Auth("ue", "x") + "\r\n");
    EXPECT_TRUE(p.WaitEnded());
    EXPECT_EQ(p.Got().rfind("HTTP/1.0 401 Unauthorized\r\n", 0), 0u);
    ASSERT_TRUE(WaitFor([&] { return evt->Events(2).size() == 5; }));
    EXPECT_EQ(evt->Events(0).size(), asked);
    auto dis = evt->Events(2)[4];
    EXPECT_EQ(dis.AsInt64("abnormal", -1), 1);
    EXPECT_NE(dis.StringByName("disinfo", "").find("]之前不允许登陆"), std::string::npos) << dis.StringByName("disinfo", "");
  }
  Release("ev_caster");
  Release("ev_evt");
  Release("ev_src");
}

TEST(PlgVrsCaster, LateAnswersAndPluginsWithoutTheInterface) {
  auto src = MakeSource("la_src");
  auto evt = MakeEvents("la_evt", R"({"delay-ms":400})");
  auto c = MakeVrsCaster("la_caster", "la_src", R"("ntripclt-evt-plg":"la_evt")");
  ASSERT_TRUE(evt && c);
  // the plug-in heard the login: its answer is 400 ms away
  auto asked = [&](size_t n) { return WaitFor([&] { return evt->Events(0).size() == n; }); };
  // bytes before the answer are dropped with a warning
  {
    Peer p(c->ListenAddr());
    p.Send("GET /M1 HTTP/1.0\r\n" + Auth("early", "x") + "\r\n");
    ASSERT_TRUE(asked(1));
    p.Send("hello");
    ASSERT_TRUE(p.WaitGot(kIcy.size()));
    EXPECT_TRUE(WaitFor([&] { return Listed(c->Messages(), "接收到异常数据:hello, loginData:"); }));
  }
  // the answer arrives after the client left: no record stays behind
  {
    Peer p(c->ListenAddr());
    p.Send("GET /M1 HTTP/1.0\r\n" + Auth("gone", "x") + "\r\n");
    ASSERT_TRUE(asked(2));
    p.Close();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_TRUE(WaitFor([&] { return c->ClientRecordCount() == 0; }));
  EXPECT_EQ(c->ntripclt_cnt.load(), 0);

  // an event plug-in that cannot authenticate: refused, warned once
  ASSERT_EQ(Apply(R"({"id":"la_caster","type":"vrs.caster","conf":{"ntripclt-evt-plg":"la_src"}})"), "");
  for (int i = 0; i < 2; ++i) {
    Peer p(c->ListenAddr());
    p.Send("GET /M1 HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(p.WaitEnded());
    EXPECT_EQ(p.Got().rfind("HTTP/1.0 401 Unauthorized\r\n", 0), 0u);
  }
  EXPECT_EQ(CountListed(c->Messages(), "不提供认证接口, 请求被拒绝"), 1);
  Release("la_caster");
  Release("la_evt");
  Release("la_src");
}

TEST(PlgVrsCaster, ProxyAuthPointsHearOnlyTheirSource) {
  auto src = MakeSource("px_src", R"({"interval-ms":100,"greeting":"ICY 200 OK\r\nUpstream: 1\r\n\r\n"})");
  auto c = MakeVrsCaster("px_caster", "px_src", R"("ntripclt-auth-v0":"a:b")");
  ASSERT_TRUE(c);
  Peer p(c->ListenAddr());
  // no credential for the caster: the source decides
  p.Send("GET /PX HTTP/1.0\r\n" + Auth("up", "stream") + "\r\n");
  ASSERT_TRUE(WaitFor([&] { return p.Got().find("|login|") != std::string::npos; }));
  EXPECT_EQ(p.Got().rfind("ICY 200 OK\r\nUpstream: 1\r\n\r\nE", 0), 0u) << p.Got();
  EXPECT_NE(src->LastHead().find(Auth("up", "stream").substr(0, 30)), std::string::npos);
  Release("px_caster");
  Release("px_src");
}

TEST(PlgVrsCaster, SlowReaderIsDroppedAtTheQueueLimitAndIdleClientsExpire) {
  // the slow client's cell gets 400 kB/s, which fills its queue soon; the
  // other 40 kB/s, of which the queue limit (100 kB) holds 2.5 s: the reader
  // that keeps up is not dropped when a loaded machine runs a thread late
  const std::string slowCell = vrstest::StandInSession::CellOf(114.35, 30.55, 0.1);  // mid-cell: no rounding
  MakeSource("sl_src", R"({"interval-ms":50,"epoch-bytes":2000,"big-bytes":20000,"big-cell":")" + slowCell + R"("})");
  auto c = MakeVrsCaster("sl_caster", "sl_src", "");
  ASSERT_TRUE(c);
  auto fast = Accepted(c->ListenAddr(), "GET /M1 HTTP/1.0\r\n" + Auth("fast", "x"));
  // a client that never reads, with a small receive window so the queue fills soon
  int slow = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  ASSERT_EQ(::setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  std::string addr = c->ListenAddr();
  sa.sin_port = htons(uint16_t(std::stoi(addr.substr(addr.rfind(':') + 1))));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  std::string head = "GET /M1 HTTP/1.0\r\n" + Auth("slow", "x") + "\r\n";
  ASSERT_EQ(::send(slow, head.data(), head.size(), 0), ssize_t(head.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string gga = Gga(30.55, 114.35);
  ASSERT_EQ(::send(slow, gga.data(), gga.size(), 0), ssize_t(gga.size()));
  fast->Send(Gga(31.55, 115.35));
  ASSERT_TRUE(WaitFor([&] { return Listed(c->Messages(), "[slow]"); }, std::chrono::seconds(20)));
  ASSERT_TRUE(WaitFor([&] { return Listed(c->Messages(), "发送数据出现异常:超过最大允许写入大小[102400], 写入失败!"); },
                      std::chrono::seconds(20)));
  // the reader that keeps up is still served
  size_t had = fast->Got().size();
  EXPECT_TRUE(fast->WaitGot(had + 40000));
  EXPECT_FALSE(fast->Ended());
  ::close(slow);
  Release("sl_caster");

  // a client that says nothing is closed after the idle time
  auto idle = MakeVrsCaster("sl_idle", "sl_src", "");
  ASSERT_TRUE(idle);
  idle->ntripclt_idle_secs.store(1);
  auto q = Accepted(idle->ListenAddr(), "GET /M1 HTTP/1.0\r\n");
  EXPECT_TRUE(q->WaitEnded(std::chrono::seconds(4)));
  // noted by the close hook, which may run after the client saw the end
  EXPECT_TRUE(WaitFor([&] { return Listed(idle->Messages(), "客户端空闲超过1秒"); }, std::chrono::seconds(2)));
  Release("sl_idle");
  Release("sl_src");
}

TEST(PlgVrsCaster, TraceFilesHoldWhatWasWrittenAndStayInTheirFolder) {
  fs::path root = fs::temp_directory_path() / ("vrs-trace-" + std::to_string(::getpid()));
  testsupport::RemoveTree(root);
  MakeSource("tr_src", R"({"interval-ms":100})");
  auto evt = MakeEvents("tr_evt", R"({"resp":{"traceflag":1}})");
  std::string fmt = (root / "trace/#yyyy#/#doy#/$ntripclt$-$mp$-$sessionid$-$mm$$dd$$timeid$.vrs").string();
  auto c = MakeVrsCaster("tr_caster", "tr_src", R"("ntripclt-evt-plg":"tr_evt","ntripclt-trace-filefmt":")" + fmt + "\"");
  ASSERT_TRUE(c);
  auto p = Accepted(c->ListenAddr(), "GET /M1 HTTP/1.0\r\n" + Auth("../x/u", "x"));
  p->Send(Gga(30.5, 114.3));
  ASSERT_TRUE(p->WaitGot(kIcy.size() + 600));
  p->Close();
  ASSERT_TRUE(WaitFor([&] { return c->ClientRecordCount() == 0; }));
  // written at the close, not 30 s later
  utils::Time now = utils::Time::Now();
  fs::path day = root / "trace" / utils::ParseTimeFmt("#yyyy#/#doy#", now);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(day) && !fs::is_empty(day); })) << day;
  std::vector<fs::path> files;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].parent_path(), day);
  std::string name = files[0].filename().string();
  EXPECT_EQ(name.rfind("___x_u-M1-", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".vrs");
  EXPECT_EQ(name.find('$'), std::string::npos) << name;
  ASSERT_TRUE(WaitFor([&] { return fs::file_size(files[0]) >= 600; }));
  std::ifstream f(files[0], std::ios::binary);
  std::string traced((std::istreambuf_iterator<char>(f)), {});
  std::string sent = p->Got().substr(kIcy.size());
  // the trace holds the written bytes in order (the client may not have read the last ones)
  EXPECT_EQ(traced.substr(0, sent.size()), sent.substr(0, traced.size()));
  EXPECT_EQ(traced[0], 'E');

  // "traceflag" 2 traces nothing
  ASSERT_EQ(Apply(R"({"id":"tr_evt","type":"test.vrs.ntripclt.event","conf":{"resp":{"traceflag":2}}})"), "");
  {
    auto q = Accepted(c->ListenAddr(), "GET /M1 HTTP/1.0\r\n" + Auth("quiet", "x"));
    q->Send(Gga(30.5, 114.3));
    ASSERT_TRUE(q->WaitGot(kIcy.size() + 400));
  }
  ASSERT_TRUE(WaitFor([&] { return c->ClientRecordCount() == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  size_t n = 0;
  for (auto& e : fs::recursive_directory_iterator(root)) n += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(n, 1u);
  Release("tr_caster");
  Release("tr_evt");
  Release("tr_src");
  testsupport::RemoveTree(root);
}

TEST(PlgVrsCaster, StatusPagesListKickBlockAndTrace) {
  MakeSource("pg_src", R"({"interval-ms":100})");
  auto c = MakeVrsCaster("pg_caster", "pg_src", "");
  ASSERT_TRUE(c);
  const std::string addr = c->ListenAddr();
  auto a1 = Accepted(addr, "GET /M1 HTTP/1.0\r\nUser-Agent: NTRIP r1\r\n" + Auth("alice", "x"));
  auto a2 = Accepted(addr, "GET /M1 HTTP/1.0\r\n" + Auth("alice", "x"));
  auto b1 = Accepted(addr, "GET /M1 HTTP/1.0\r\n" + Auth("bob<'x>", "x"));
  b1->Send(Gga(30.5, 114.3));
  ASSERT_TRUE(WaitFor([&] { return c->ClientRecordCount() == 3; }));
  ASSERT_TRUE(b1->WaitGot(kIcy.size() + 200));

  auto all = Items(JsonOf(Get("/plug/pg_caster/status?type=1&json=1")));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].StringByName("user", ""), "alice");
  EXPECT_EQ(all[2].StringByName("user", ""), "bob<'x>");
  EXPECT_EQ(all[2].AsInt64("sn", 0), 3);
  EXPECT_EQ(all[2].StringByName("grid-id", ""), "114.3000,30.5000");
  EXPECT_EQ(all[2].StringByName("last-nmea", ""), utils::TrimSpaceCRLF(Gga(30.5, 114.3)));
  // the head is shown with its credential masked; the user goes into the link escaped
  EXPECT_EQ(all[0].StringByName("logindata", "").find(utils::Base64Encode(utils::AsBytes("alice:x"))),
            std::string::npos);
  std::string opera = all[2].StringByName("opera", "");
  EXPECT_NE(opera.find("user=bob%3C%27x%3E&blocksecs=10'>下线</a>"), std::string::npos) << opera;
  EXPECT_EQ(opera.find("<'"), std::string::npos);

  // search: a session id lists exactly that client, a part of a user name all its clients
  std::string sid = "";
  for (auto& r : Items(JsonOf(Get("/plug/pg_caster/status?type=11&json=1"))))
    if (r.StringByName("ntripuser", "") == "bob<'x>") {
      sid = r.StringByName("id", "");
      EXPECT_EQ(r.StringByName("reqservice", ""), "M1");
      EXPECT_EQ(r.StringByName("grid", ""), "114.3000,30.5000");
      EXPECT_EQ(r.AsInt64("onlineflag", -1), 1);
      EXPECT_GT(r.AsInt64("vrs-size", 0), 0);
    }
  ASSERT_FALSE(sid.empty());
  EXPECT_EQ(Items(JsonOf(Get("/plug/pg_caster/status?type=1&json=1&searchval=" + sid))).size(), 1u);
  EXPECT_EQ(Items(JsonOf(Get("/plug/pg_caster/status?type=1&json=1&searchval=lic"))).size(), 2u);
  // the session's own search
  EXPECT_EQ(Items(JsonOf(Get("/plug/pg_caster/status?type=1&json=1&searchval=114.3000,30.5000"))).size(), 1u);

  // the state-changing pages need the control credential
  EXPECT_NE(Get("/plug/pg_caster/status?type=2&user=alice&blocksecs=10").status, 200);
  EXPECT_NE(Get("/plug/pg_caster/status?type=3&id=" + sid + "&flag=1").status, 200);
  EXPECT_FALSE(a1->Ended());
  auto kick = JsonOf(Get("/plug/pg_caster/status?type=2&user=alice&blocksecs=10", true));
  EXPECT_EQ(kick.AsInt64("code", -1), 0);
  EXPECT_EQ(kick.AsInt64("cnt", -1), 2);
  EXPECT_TRUE(a1->WaitEnded());
  EXPECT_TRUE(a2->WaitEnded());
  EXPECT_FALSE(b1->Ended());
  EXPECT_TRUE(Listed(c->Messages(), "[alice]请求断线, ["));
  // blocked: refused whatever the credential
  {
    Peer p(addr);
    p.Send("GET /M1 HTTP/1.0\r\n" + Auth("alice", "x") + "\r\n");
    EXPECT_TRUE(p.WaitEnded());
    EXPECT_EQ(p.Got().rfind("HTTP/1.0 401 Unauthorized\r\n", 0), 0u);
    EXPECT_TRUE(Listed(c->Messages(), "之前不允许登陆"));
  }
  auto t1 = JsonOf(Get("/plug/pg_caster/status?type=3&id=" + sid + "&flag=1", true));
  EXPECT_EQ(t1.AsInt64("cnt", -1), 1);
  EXPECT_EQ(c->FindNtripClt(sid)->traceHold.load(), 1);
  auto t2 = JsonOf(Get("/plug/pg_caster/status?type=3&id=nope&flag=1", true));
  EXPECT_EQ(t2.AsInt64("code", 0), -1);
  EXPECT_EQ(t2.StringByName("msg", ""), "session not found!");

  auto st = JsonOf(Get("/plug/pg_caster/status?type=99&json=1"));
  EXPECT_EQ(st.AsInt64("ntripclt-n", -1), 1);
  EXPECT_GE(st.AsInt64("ntripclt-dis-n", -1), 3);
  EXPECT_EQ(st.StringByName("ntripclt-sending", "").substr(1), "/2048");
  Reply index = Get("/plug/pg_caster/status");
  for (const char* link : {"status?type=99", "status?type=98&amp;n=100&amp;searchval=", "status?type=1&amp;searchval="})
    EXPECT_TRUE(index.body.find(link) != std::string::npos ||
                index.body.find(gnssplugs::ReplaceEvery(link, "&amp;", "&")) != std::string::npos)
        << link;
  // release closes the open connections
  Release("pg_caster");
  EXPECT_TRUE(b1->WaitEnded());
  Release("pg_src");
}

// Removed through the control API while its users keep sending positions
// that move them from session to session, the caster and every user's record
// and connection go, and no session keeps a listener of a removed user: a
// session asked for while the release let go of the user's session was
// joined afterwards and never left, and held the user's record.
TEST(PlgVrsCaster, RemovedWithUsersConnectedKeepsNothing) {
  auto src = MakeSource("fr_src", R"({"interval-ms":50,"cell-deg":0.1,"idle-ms":600000,"ask-ms":20})");
  ASSERT_TRUE(src);
  const std::string id = "fr_caster";
  auto c = MakeVrsCaster(id, "fr_src", "");
  ASSERT_TRUE(c);
  std::vector<std::unique_ptr<Peer>> users;
  for (int i = 0; i < 20; ++i)
    users.push_back(Accepted(c->ListenAddr(), "GET /M1 HTTP/1.0\r\n" + Auth("u" + std::to_string(i), "pw")));
  for (auto& u : users) u->Send(Gga(30.55, 114.35));
  ASSERT_TRUE(WaitFor([&] {
    return std::all_of(users.begin(), users.end(), [](auto& u) { return u->Got().size() > kIcy.size(); });
  }));
  std::weak_ptr<gnssv2::PlgVrsCaster> caster = c;
  std::vector<std::weak_ptr<void>> kept;
  auto list = JsonOf(Get("/plug/" + id + "/status?type=11&json=1"));
  list.Range([&](const std::string&, const wrapper::SuperValue& o) {
    auto r = c->FindNtripClt(o.StringByName("id", ""));
    EXPECT_TRUE(r);
    if (r) {
      kept.push_back(r);
      kept.push_back(r->Conn());
    }
    return true;
  });
  ASSERT_EQ(kept.size(), 2 * users.size());
  c.reset();
  // every user moves between two cells while the caster goes
  std::atomic<bool> moving{true};
  std::thread mover([&] {
    const std::string a = Gga(30.55, 114.35), b = Gga(30.65, 114.35);
    for (int k = 0; moving.load(); ++k)
      for (auto& u : users) u->Send(k % 2 ? a : b);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int status = Call("POST", "/sys/cmd", R"({"id":")" + id + R"(","type":"NONE"})", true).status;
  for (auto& u : users) EXPECT_TRUE(u->WaitEnded());
  moving.store(false);
  mover.join();
  ASSERT_EQ(status, 200);
  auto left = [&] {
    return int(!caster.expired()) +
           int(std::count_if(kept.begin(), kept.end(), [](auto& w) { return !w.expired(); }));
  };
  ASSERT_TRUE(WaitFor([&] { return left() == 0; }, std::chrono::seconds(30)))
      << left() << " of " << kept.size() + 1 << " still held";
  for (const char* cell : {"114.3000,30.5000", "114.3000,30.6000"})
    if (auto s = src->Find(cell)) EXPECT_EQ(s->Listeners(), 0u) << cell;
  Release("fr_src");
}

// A mount point whose source names no plug-in (or one that is no source)
// is said in the message list and on the status page, and its users get 503
// rather than "ICY 200 OK" and nothing; once the source is made through the
// control API they are served.
TEST(PlgVrsCaster, MissingSourceIsSaidAndRefusedUntilItExists) {
  StartServices();
  const std::string table =
      R"({"list":[{"id":"M1","mp-plugin":"ms_src"},{"id":"M2","mp-plugin":"caster_ctl"},{"id":"M3"}]})";
  ASSERT_EQ(Apply(R"({"id":"ms_caster","type":"vrs.caster","conf":{"addr":"127.0.0.1:0","sourcetable":)" + table +
                  "}}"),
            "");
  auto c = Plugin<gnssv2::PlgVrsCaster>("ms_caster");
  ASSERT_TRUE(c && WaitFor([&] { return !c->ListenAddr().empty(); }, std::chrono::seconds(8)));
  EXPECT_TRUE(Listed(c->Messages(), "挂载点(M1)数据源插件(ms_src)不存在"));
  EXPECT_TRUE(Listed(c->Messages(), "挂载点(M2)插件(caster_ctl)不是数据源"));
  auto missing = [&] { return JsonOf(Get("/plug/ms_caster/status?type=99&json=1")).StringByName("source-missing", "?"); };
  EXPECT_EQ(missing(), "M1: 数据源插件(ms_src)不存在; M2: 插件(caster_ctl)不是数据源");
  struct Case {
    std::string mp, replyStart;
    bool closed;
  } cases[] = {{"M1", "HTTP/1.0 503 Service Unavailable\r\n", true},
               {"M2", "HTTP/1.0 503 Service Unavailable\r\n", true},
               // naming no source at all is left as it was: accepted
               {"M3", kIcy, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.mp);
    Peer p(c->ListenAddr());
    p.Send("GET /" + k.mp + " HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(p.WaitGot(k.replyStart.size())) << p.Got();
    EXPECT_EQ(p.Got().rfind(k.replyStart, 0), 0u) << p.Got();
    if (k.closed) {
      EXPECT_TRUE(p.WaitEnded());
      auto r = SplitReply(p.Got());
      EXPECT_EQ(r.body, "Mount point " + k.mp + " has no source now\r\n");
      EXPECT_EQ(r.contentLength, int64_t(r.body.size()));
    }
  }
  // made later, through the control API: the users of M1 are served
  ASSERT_EQ(Call("POST", "/sys/cmd", R"({"id":"ms_src","type":"test.vrs.mp.src","conf":{"interval-ms":100}})", true)
                .status,
            200);
  ASSERT_TRUE(WaitFor([&] { return missing() == "M2: 插件(caster_ctl)不是数据源"; })) << missing();
  EXPECT_TRUE(WaitFor([&] { return Listed(c->Messages(), "挂载点(M1)的数据源已就绪"); }));
  auto user = Accepted(c->ListenAddr(), "GET /M1 HTTP/1.0\r\n");
  user->Send(Gga(30.55, 114.35));
  EXPECT_TRUE(WaitFor([&] { return user->Got().find("|114.3000,30.5000|") != std::string::npos; })) << user->Got();
  Release("ms_caster");
  Release("ms_src");
}

// Whether a mount point has a source now is told only to a user whose
// credential passed: a missing or wrong one gets 401 as at a served point,
// by the caster's own credential and by a client-event plug-in alike.
TEST(PlgVrsCaster, CredentialsComeBeforeTheStateOfAMountPoint) {
  StartServices();
  auto evt = MakeEvents("cb_evt", R"({"refuse":"bad login"})");
  ASSERT_TRUE(evt);
  const std::string table = R"("sourcetable":{"list":[{"id":"VRS","mp-plugin":"cb_nosrc"}]})";
  ASSERT_EQ(Apply(R"({"id":"cb_own","type":"vrs.caster","conf":{"addr":"127.0.0.1:0","ntripclt-auth-v0":"u1:Pw-77",)" +
                  table + "}}"),
            "");
  ASSERT_EQ(Apply(R"({"id":"cb_ev","type":"vrs.caster","conf":{"addr":"127.0.0.1:0","ntripclt-evt-plg":"cb_evt",)" +
                  table + "}}"),
            "");
  auto own = Plugin<gnssv2::PlgVrsCaster>("cb_own"), ev = Plugin<gnssv2::PlgVrsCaster>("cb_ev");
  ASSERT_TRUE(own && ev);
  ASSERT_TRUE(WaitFor([&] { return !own->ListenAddr().empty() && !ev->ListenAddr().empty(); },
                      std::chrono::seconds(8)));
  const std::string noSource = "HTTP/1.0 503 Service Unavailable\r\n", refused = "HTTP/1.0 401 Unauthorized\r\n";
  struct Case {
    std::string name;
    std::shared_ptr<gnssv2::PlgVrsCaster> caster;
    std::string auth, eventConf, replyStart;
  } cases[] = {
      {"no credential", own, "", "", refused},
      {"wrong password", own, Auth("u1", "wrong"), "", refused},
      {"right credential", own, Auth("u1", "Pw-77"), "", noSource},
      {"refused by the event plug-in", ev, Auth("u2", "x"), R"({"refuse":"bad login"})", refused},
      {"accepted by the event plug-in", ev, Auth("u2", "x"), "{}", noSource},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    if (!k.eventConf.empty()) {
      ASSERT_EQ(Apply(R"({"id":"cb_evt","type":"test.vrs.ntripclt.event","conf":)" + k.eventConf + "}"), "");
    }
    Peer p(k.caster->ListenAddr());
    p.Send("GET /VRS HTTP/1.0\r\n" + k.auth + "\r\n");
    EXPECT_TRUE(p.WaitEnded()) << p.Got();
    EXPECT_EQ(p.Got().rfind(k.replyStart, 0), 0u) << p.Got();
    EXPECT_EQ(p.Got().find("no source") == std::string::npos, k.replyStart == refused) << p.Got();
  }
  // the event plug-in hears the end of the login it accepted
  EXPECT_TRUE(WaitFor([&] { return evt->Events(2).size() == 2; })) << evt->Events(2).size();
  Release("cb_own");
  Release("cb_ev");
  Release("cb_evt");
}

// A source that sends nothing (no station epoch behind it) leaves its users
// with "ICY 200 OK" alone: the status page names the mount point and its
// waiting users at once, the log says it once, and both clear when an epoch
// comes.
TEST(PlgVrsCaster, NoStationEpochIsSaid) {
  auto src = MakeSource("ne_src", R"({"interval-ms":3600000})");
  ASSERT_TRUE(src);
  auto c = MakeVrsCaster("ne_caster", "ne_src", "");
  ASSERT_TRUE(c);
  auto noEpoch = [&] { return JsonOf(Get("/plug/ne_caster/status?type=99&json=1")).StringByName("no-epoch", "?"); };
  EXPECT_EQ(noEpoch(), "");
  auto a = Accepted(c->ListenAddr(), "GET /M1 HTTP/1.0\r\n");
  auto b = Accepted(c->ListenAddr(), "GET /M1 HTTP/1.0\r\n");
  a->Send(Gga(30.55, 114.35));
  b->Send(Gga(30.55, 114.35));
  ASSERT_TRUE(WaitFor([&] { return noEpoch().rfind("M1: 2个用户没有收到测站历元", 0) == 0; })) << noEpoch();
  const std::string said = "[ne_caster]挂载点(M1)的数据源还没有送来测站历元, 2个用户只得到了ICY 200 OK";
  ASSERT_TRUE(WaitFor([&] { return Listed(c->Messages(), said); }, std::chrono::seconds(20)));
  // an epoch: the page clears, and the log said it once
  auto s = src->Find("114.3000,30.5000");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Send("epoch"), 2u);
  EXPECT_TRUE(WaitFor([&] { return noEpoch().empty(); })) << noEpoch();
  EXPECT_TRUE(WaitFor([&] { return Listed(c->Messages(), "[ne_caster]挂载点(M1)不再有等待测站历元的用户"); }));
  EXPECT_EQ(CountListed(c->Messages(), "还没有送来测站历元"), 1);
  EXPECT_TRUE(a->WaitGot(kIcy.size() + 5)) << a->Got();
  Release("ne_caster");
  Release("ne_src");
}

TEST(GnssCasterMp, TableItemsSourcesAndFrames) {
  StartServices();
  MakeSource("mp_a");
  MakeSource("mp_def");
  gnssplugs::GnssCasterMp mp;
  auto conf = wrapper::NewSVFromBuf(
      R"({"default-mp-plugin":"mp_def","list":[)"
      R"({"id":"B","sn":5,"mp-plugin":"mp_a","itrf":"wgs84","nmea":0},)"
      R"({"id":"A","sn":1,"srcText":"STR;$id$;custom","itrf":"cgcs2000"},)"
      R"({"id":"C","show":0,"mp-plugin":"missing"},{"sn":3}]})");
  ASSERT_TRUE(conf.ok());
  mp.ReloadConf(*conf.value);
  EXPECT_EQ(mp.Count(), 3u);
  EXPECT_EQ(mp.GetSourceTableText(),
            "STR;A;custom\r\nSTR;B;B;UNKOWN;UNKOWN;0;UNKOWN;misc;CHN;0;0;0;1;;none;B;N;0;;;\r\n");
  struct Case {
    std::string mp, plugin;
    int flag;
  } cases[] = {{"B", "mp_a", 2}, {"A", "mp_def", 0}, {"C", "mp_def", 0}, {"Z", "mp_def", 0}};
  for (const auto& k : cases) {
    auto [p, flag] = mp.GetMpPlugin(k.mp);
    EXPECT_EQ(p.Text(), k.plugin) << k.mp;
    EXPECT_EQ(flag, k.flag) << k.mp;
    // a missing own source served by the default is no problem
    EXPECT_EQ(mp.SourceProblem(k.mp), "") << k.mp;
  }
  EXPECT_EQ(mp.GetMpItem("A")->ItrfFlag, 1);
  EXPECT_FALSE(mp.GetMpItem("Z"));
  // a released source is not handed out
  Release("mp_a");
  EXPECT_EQ(mp.GetMpPlugin("B").first.Text(), "mp_def");
  Release("mp_def");
  EXPECT_TRUE(mp.GetMpPlugin("B").first.IsNone());
  EXPECT_EQ(mp.SourceProblems(), (std::map<std::string, std::string>{{"A", "数据源插件(mp_def)不存在"},
                                                                     {"B", "数据源插件(mp_a,mp_def)不存在"},
                                                                     {"C", "数据源插件(missing,mp_def)不存在"}}));
}

TEST(PlgVrsCaster, TraceNamePartsCannotLeaveTheFolder) {
  struct Case {
    std::string in, out;
  } cases[] = {{"user-1_a.b", "user-1_a.b"}, {"../x", "___x"}, {"a/../../b", "a_______b"},
               {"...", "__."}, {"", ""}, {"用户", "______"}, {"a\\b c", "a_b_c"}};
  for (const auto& k : cases) {
    std::string got = gnssv2::SafeTraceNamePart(k.in);
    EXPECT_EQ(got, k.out) << k.in;
    EXPECT_EQ(got.find(".."), std::string::npos);
    EXPECT_EQ(got.find('/'), std::string::npos);
  }
}

}  // namespace
}  // namespace castertest
