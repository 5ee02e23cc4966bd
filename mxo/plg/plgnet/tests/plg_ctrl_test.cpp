#include <gtest/gtest.h>

#include "test_services.h"
#include "MyProj/PrjHttpClt/tests/local_peer.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgbase/PlgStartup.h"
#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "plgnet_fixture.h"
#include "utils/Bits.h"
#include "utils/Logger.h"
#include "utils/SubscribeCenter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace plgnettest {
namespace {

// The status line the service answers a head written as it is.
std::string RawStatusLine(const std::string& request) {
  const std::string base = Base();  // http://host:port
  const auto colon = base.rfind(':');
  const int port = std::stoi(base.substr(colon + 1));
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "socket failed";
  timeval tv{};
  tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(testsupport::WaitCeiling(std::chrono::seconds(5))).count();
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
    char buf[4096];
    while (got.find("\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
  }
  ::close(fd);
  return got.substr(0, got.find("\r\n"));
}

class ControlApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_FALSE(Apply(R"({"id":"rec1","type":"test.http.plug"})").err);
    ASSERT_FALSE(Apply(R"({"id":"do1","type":"test.http.doonly"})").err);
  }
};

TEST_F(ControlApi, PlainErrorsOfThePlugRoutes) {
  struct Case {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"/plug/", 503, "invalid url()!\n"},
      {"/plug/nosuch", 404, "plug:nosuch not found!\n"},
      {"/plug/status?id=nosuch", 503, "plug:nosuch not found!\n"},
      {"/plug/status?id=do1", 503, "plug:do1 not support IHttpStatus\n"},
      {"/plug/do1/reload", 503, "plug:do1 not support IHttpIndex\n"},
  };
  for (const auto& c : cases) {
    Reply r = Call("GET", c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
  Reply r = Call("POST", "/plug/do?id=nosuch", "{}");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "plug:nosuch not found!\n");
}

TEST_F(ControlApi, DispatchByIdAndAction) {
  struct Case {
    const char* path;
    const char* handler;
    const char* plugPath;
    const char* action;
  } cases[] = {
      {"/plug/rec1/STATUS", "status", "/STATUS", "STATUS"},
      {"/plug/rec1/status/extra", "status", "/status/extra", "status"},
      {"/plug/rec1", "index", "", ""},
      {"/plug/rec1/", "index", "/", ""},
      {"/plug/rec1/foo", "index", "/foo", "foo"},
  };
  for (const auto& c : cases) {
    Reply r = Call("GET", c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    Seen s = LastSeen();
    EXPECT_EQ(s.handler, c.handler) << c.path;
    EXPECT_EQ(s.plugPath, c.plugPath) << c.path;
    EXPECT_EQ(s.uriAction, c.action) << c.path;
  }
  // a handler's error is the JSON error form with status 200
  Reply idx = Call("GET", "/plug/rec1/foo");
  EXPECT_NE(idx.body.find("\"errcode\":7"), std::string::npos) << idx.body;
  EXPECT_NE(idx.body.find("index error"), std::string::npos);
  Reply st = Call("GET", "/plug/status?id=rec1");
  EXPECT_NE(st.body.find("\"handler\":\"status\""), std::string::npos) << st.body;
  Reply d = Call("POST", "/plug/do1/do", "{}");
  EXPECT_EQ(d.body, "done");
}

TEST_F(ControlApi, SysCmdAppliesItemsAndStopsAtTheFirstFailure) {
  Reply r = Call("POST", "/sys/cmd",
                 R"([{"id":"bad1","type":"test.refuse"},{"id":"after1","type":"test.http.doonly"}])");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("\"code\":-1"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("\"errcode\":503"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("refused by test"), std::string::npos) << r.body;
  EXPECT_TRUE(plgbase::FindPluginByID("after1").IsNone());

  Reply made = Call("POST", "/sys/cmd", R"({"id":"new1","type":"test.http.doonly"})");
  EXPECT_EQ(made.status, 200);
  EXPECT_EQ(made.body, "");
  EXPECT_FALSE(plgbase::FindPluginByID("new1").IsNone());

  Reply released = Call("POST", "/sys/cmd", R"({"id":"new1","type":"NONE"})");
  EXPECT_EQ(released.body, R"({"code":0})");
  EXPECT_TRUE(plgbase::FindPluginByID("new1").IsNone());

  // the change list never shows configurations while debugging is off
  Reply ch = Call("GET", "/plug/changed?json=1");
  EXPECT_NE(ch.body.find("****"), std::string::npos);
}

// An item's key given twice names no one item: the body is refused naming
// the key, and nothing is made or changed.
TEST_F(ControlApi, SysCmdRefusesAKeyGivenTwice) {
  struct Case {
    const char* body;
    const char* key;
  } cases[] = {
      {R"({"id":"dupk2","id":"dupk3","type":"test.http.doonly"})", "id"},
      {R"({"id":"dupk2","type":"test.http.doonly","type":"NONE"})", "type"},
      {R"({"id":"dupk2","type":"test.http.doonly","conf":{"a":1,"a":2}})", "a"},
      {R"([{"id":"dupk2","type":"test.http.doonly"},{"id":"dupk3","id":"dupk4","type":"test.http.doonly"}])", "id"},
      {R"({"list":[{"id":"dupk2","type":"test.http.doonly"}],"list":[]})", "list"},
      // a member of another JSON type than its own
      {R"({"id":5,"type":"test.http.doonly"})", "id"},
      {R"({"id":["dupk2"],"type":"test.http.doonly"})", "id"},
      {R"({"id":"dupk2","type":{"a":1}})", "type"},
      {R"({"id":"dupk2","type":"test.http.doonly","conf":"x"})", "conf"},
      {R"([{"id":"dupk3","type":"test.http.doonly"},{"id":"dupk2","type":"test.http.doonly","conf":[1]}])", "conf"},
  };
  for (const auto& c : cases) {
    Reply r = Call("POST", "/sys/cmd", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_NE(r.body.find(std::string("[") + c.key + "]"), std::string::npos) << c.body << " -> " << r.body;
    for (const char* id : {"dupk2", "dupk3", "dupk4", "5"}) EXPECT_TRUE(plgbase::FindPluginByID(id).IsNone()) << c.body;
  }
  // the same key in two items is no repetition
  Reply two = Call("POST", "/sys/cmd", R"([{"id":"dupk2","type":"test.http.doonly"},{"id":"dupk3","type":"test.http.doonly"}])");
  EXPECT_EQ(two.status, 200) << two.body;
  EXPECT_FALSE(plgbase::FindPluginByID("dupk3").IsNone());
  Call("POST", "/sys/cmd", R"([{"id":"dupk2","type":"NONE"},{"id":"dupk3","type":"NONE"}])");
}

// A plug-in route's JSON body without one reading (a key twice, a text cut
// short or followed by more) gets 400 and the handler never runs: read as {}
// it acted on another request than the one sent.
TEST_F(ControlApi, PlugRoutesRefuseABodyWithoutOneReading) {
  for (const char* path : {"/plug/do1/do", "/plug/do?id=do1"})
    for (const char* body : {R"({"a":1,"a":2})", R"({"a":{"b":1,"b":1}})", R"({"a":1)", R"({"a":1} x)", "[1,]"}) {
      Reply r = Call("POST", path, body);
      EXPECT_EQ(r.status, 400) << path << " " << body << " -> " << r.body;
      EXPECT_EQ(r.body.find("done"), std::string::npos) << path << " " << body;
    }
  EXPECT_EQ(Call("POST", "/plug/do1/do", R"({"a":1})").body, "done");
  // the item named by a body that is no object: none
  for (const char* body : {"[1]", R"("do1")", "1", "null"})
    EXPECT_EQ(Call("POST", "/plug/do", body).status, 400) << body;
  EXPECT_EQ(Call("POST", "/plug/do", R"({"id":"do1"})").body, "done");
}

TEST_F(ControlApi, StatusListPagesAndRequestTable) {
  Reply st = Call("GET", "/plug/statuslist?type=99&json=1");
  EXPECT_EQ(st.status, 200);
  EXPECT_EQ(st.hdr.Get("Content-Type"), "application/json");
  auto v = wrapper::NewSVFromBuf(st.body);
  ASSERT_TRUE(v.ok()) << st.body;
  for (const char* k : {"runsecs", "duration", "buildtime", "uuid", "debugmode", "addr", "timeunixsecs", "meminfo",
                        "starttime", "time"})
    EXPECT_TRUE(v.value->Exists(k)) << k;
  EXPECT_EQ(v.value->StringByName("addr", "").rfind("127.0.0.1:", 0), 0u);

  static int run = 0;
  const std::string tag = "zzrow" + std::to_string(++run);
  for (int i = 0; i < 6; ++i) Call("GET", "/plug/" + tag + "_a");
  for (int i = 0; i < 4; ++i) Call("GET", "/plug/" + tag + "_b");
  Call("GET", "/plug/" + tag + "_c");
  Reply lst = Call("GET", "/plug/statuslist?type=1&n=2&json=1&searchval=" + tag);
  auto rows = wrapper::NewSVFromBuf(lst.body);
  ASSERT_TRUE(rows.ok()) << lst.body;
  ASSERT_EQ(rows.value->Count(), 2);
  EXPECT_EQ(rows.value->ValueByIndex(0).StringByName("id", ""), "/plug/" + tag + "_a");
  EXPECT_EQ(rows.value->ValueByIndex(0).StringByName("status", ""), "0(s) 6");
  EXPECT_EQ(rows.value->ValueByIndex(1).StringByName("id", ""), "/plug/" + tag + "_b");
  // the listing request itself is counted on its path
  Reply self = Call("GET", "/plug/statuslist?type=1&n=100&json=1&searchval=/plug/statuslist");
  EXPECT_NE(self.body.find("\"id\":\"/plug/statuslist\""), std::string::npos) << self.body;

  Reply idx = Call("GET", "/plug/statuslist");
  EXPECT_NE(idx.body.find("statuslist?type=1&n=100&searchval="), std::string::npos);
  Reply workers = Call("GET", "/plug/status/workers?detail=true");
  EXPECT_EQ(workers.status, 200);
}

TEST(ControlApiSafety, AddressWithoutHostBindsToLoopback) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{":8080", "127.0.0.1:8080"}, {"0.0.0.0:8080", "0.0.0.0:8080"}, {"10.1.2.3:1", "10.1.2.3:1"},
               {"localhost:9", "localhost:9"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(plgnet::DefaultLoopbackAddr(c.in), c.out) << c.in;

  struct Host {
    const char* hostPort;
    bool loop;
  } hosts[] = {{"127.0.0.1:80", true}, {"127.9.8.7:1", true}, {"localhost:1", true}, {"[::1]:8", true},
               {"0.0.0.0:80", false},  {"10.0.0.1:80", false}, {"127.0.0.1.evil:1", false}, {"example.org:1", false}};
  for (const auto& h : hosts) EXPECT_EQ(plgnet::IsLoopbackHostPort(h.hostPort), h.loop) << h.hostPort;

  ASSERT_FALSE(Apply(R"({"id":"ctl2","type":"net.http.plgctrl","conf":{"addr":":0"}})").err);
  auto* ctl = plgbase::FindPluginByID("ctl2").Probe<plgnet::NetHttpPlgCtrl>();
  ASSERT_NE(ctl, nullptr);
  EXPECT_EQ(ctl->Addr(), "127.0.0.1:0");
  ASSERT_TRUE(testpeer::WaitFor([&] { return !ctl->BoundAddr().empty(); }));
  EXPECT_EQ(ctl->BoundAddr().rfind("127.0.0.1:", 0), 0u) << ctl->BoundAddr();
  ASSERT_FALSE(Apply(R"({"id":"ctl2","type":"NONE"})").err);
}

TEST(ControlApiSafety, StateChangingRoutesNeedTheConfiguredCredential) {
  ASSERT_FALSE(Apply(R"({"id":"rec2","type":"test.http.plug"})").err);
  ASSERT_FALSE(Apply(R"({"id":"do2","type":"test.http.doonly"})").err);
  ASSERT_FALSE(Apply(R"({"id":"ctl","type":"net.http.plgctrl","conf":{"auth-token":"s3cret"}})").err);
  const std::string item = R"({"id":"made2","type":"test.http.doonly"})";
  struct Case {
    const char* method;
    const char* path;
  } guarded[] = {{"POST", "/sys/cmd"}, {"GET", "/sys/cmd"},   {"POST", "/sys/reload"},
                 {"GET", "/plug/do?id=do2"}, {"GET", "/plug/do2/do"}, {"GET", "/plug/rec2/RELOAD"},
                 {"PUT", "/plug/rec2/status"}};
  for (const auto& c : guarded) {
    Reply r = Call(c.method, c.path, item);
    EXPECT_EQ(r.status, 401) << c.method << " " << c.path;
  }
  EXPECT_TRUE(plgbase::FindPluginByID("made2").IsNone());
  // wrong credentials are refused as well
  EXPECT_EQ(Call("POST", "/sys/cmd", item, {{"Authorization", "Bearer s3creT"}}).status, 401);
  EXPECT_EQ(Call("POST", "/sys/cmd", item, {{"X-Auth-Token", "s3cre"}}).status, 401);
  // so are two credentials, in either order, the right one among them (the client sets each header once:
  // these heads go out as written)
  auto twice = [&](const std::string& name, const std::string& first, const std::string& second) {
    return RawStatusLine("POST /sys/cmd HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                         "Content-Type: application/json\r\n" + name + ": " + first + "\r\n" + name + ": " + second +
                         "\r\nContent-Length: " + std::to_string(item.size()) + "\r\n\r\n" + item);
  };
  const std::string kDenied = "HTTP/1.1 401 Unauthorized";
  for (auto [first, second] : {std::pair{"Bearer s3creT", "Bearer s3cret"}, std::pair{"Bearer s3cret", "Bearer s3creT"},
                               std::pair{"Bearer s3cret", "Bearer s3cret"}}) {
    EXPECT_EQ(twice("Authorization", first, second), kDenied) << first << " / " << second;
    EXPECT_EQ(twice("authorization", first, second), kDenied) << first << " / " << second;
  }
  EXPECT_EQ(twice("X-Auth-Token", "s3cre", "s3cret"), kDenied);
  EXPECT_EQ(twice("X-Auth-Token", "s3cret", "s3cret"), kDenied);
  EXPECT_TRUE(plgbase::FindPluginByID("made2").IsNone());
  // reading pages stays open
  EXPECT_EQ(Call("GET", "/plug/statuslist?type=99&json=1").status, 200);
  EXPECT_EQ(Call("GET", "/plug/rec2/status").status, 200);

  EXPECT_EQ(Call("POST", "/sys/cmd", item, {{"Authorization", "Bearer s3cret"}}).status, 200);
  EXPECT_FALSE(plgbase::FindPluginByID("made2").IsNone());
  EXPECT_EQ(Call("GET", "/plug/do2/do", "", {{"X-Auth-Token", "s3cret"}}).body, "done");

  // basic auth instead of a token ("auth-token" empty clears the token)
  ASSERT_FALSE(Apply(R"({"id":"ctl","type":"net.http.plgctrl","conf":{"auth-token":"","auth-user":"ops","auth-password":"pw:1"}})").err);
  const std::string good = "Basic " + utils::Base64Encode(utils::AsBytes("ops:pw:1"));
  const std::string bad = "Basic " + utils::Base64Encode(utils::AsBytes("ops:pw:2"));
  Reply refused = Call("POST", "/sys/cmd", item, {{"Authorization", bad}});
  EXPECT_EQ(refused.status, 401);
  EXPECT_FALSE(refused.hdr.Get("WWW-Authenticate").empty());
  EXPECT_EQ(Call("POST", "/sys/cmd", item, {{"Authorization", good}}).status, 200);
  // the request table never shows the credential
  Reply lst = Call("GET", "/plug/statuslist?type=1&n=100&json=1&searchval=/sys/cmd");
  EXPECT_EQ(lst.body.find("b3BzOnB3OjE"), std::string::npos) << lst.body;

  // with no credential configured the routes are open again
  ASSERT_FALSE(Apply(R"({"id":"ctl","type":"net.http.plgctrl","conf":{"auth-user":"","auth-password":""}})").err);
  EXPECT_FALSE(plgnet::ControlCredentialConfigured());
  EXPECT_EQ(Call("POST", "/sys/cmd", R"({"id":"made2","type":"NONE"})").status, 200);
}

// The routes that act by their path (reload, do) take GET and POST, with the
// credential too: any other method is refused before the route acts.
TEST(ControlApiSafety, ActionRoutesTakeGetAndPostOnly) {
  ASSERT_FALSE(Apply(R"({"id":"rec5","type":"test.http.plug"})").err);
  ASSERT_FALSE(Apply(R"({"id":"do5","type":"test.http.doonly"})").err);
  ASSERT_FALSE(Apply(R"({"id":"ctl","type":"net.http.plgctrl","conf":{"auth-token":"m3th0d"}})").err);
  std::atomic<int> reloads{0};
  const utils::Any sub(std::string("reload-count"));
  utils::CheckDefaultSubscribeCenter();
  utils::DefaultSubscribeCenter()->SubscribeChannel(
      plgbase::kReloadTopic, sub, [&](const utils::Any&, const std::string&, const utils::Any&, const utils::Any&,
                                      const utils::Any&, bool&) {
        reloads.fetch_add(1);
        return true;
      });
  const std::vector<std::pair<std::string, std::string>> cred = {{"Authorization", "Bearer m3th0d"}};
  for (const char* path : {"/sys/reload", "/plug/do?id=do5", "/plug/do5/do", "/plug/rec5/reload"}) {
    for (const char* m : {"HEAD", "OPTIONS", "PATCH", "PUT", "DELETE"}) {
      Reply r = Call(m, path, "", cred);
      SCOPED_TRACE(std::string(m) + " " + path + " -> " + r.body);
      EXPECT_EQ(r.status, 405);
      EXPECT_EQ(r.hdr.Get("Allow"), "GET, POST");
      EXPECT_EQ(r.body.find("done"), std::string::npos);
      EXPECT_EQ(Call(m, path).status, 401) << "the credential first";
    }
  }
  EXPECT_EQ(Call("GET", "/plug/do5/do", "", cred).body, "done");
  EXPECT_EQ(Call("POST", "/plug/do?id=do5", "", cred).body, "done");
  EXPECT_EQ(Call("GET", "/sys/reload", "", cred).status, 200);
  EXPECT_TRUE(testpeer::WaitFor([&] { return reloads.load() >= 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(reloads.load(), 1) << "only the GET reloaded";
  utils::DefaultSubscribeCenter()->UnsubscribeChannel(plgbase::kReloadTopic, sub);
  ASSERT_FALSE(Apply(R"({"id":"ctl","type":"net.http.plgctrl","conf":{"auth-token":""}})").err);
}

TEST(ControlApiSafety, WarnsWhenListeningBeyondLoopbackWithoutCredential) {
  std::vector<std::string> msgs;
  {
    LogCapture cap;
    // a documentation address: nothing can bind there, nothing is sent
    ASSERT_FALSE(Apply(R"({"id":"ctl3","type":"net.http.plgctrl","conf":{"caption":"open","addr":"192.0.2.1:0"}})").err);
    ASSERT_FALSE(Apply(R"({"id":"ctl4","type":"net.http.plgctrl","conf":{"caption":"closed","addr":"127.0.0.1:0"}})").err);
    msgs = cap.Stop();
  }
  EXPECT_TRUE(anyContains(msgs, "[open]控制接口监听在本机以外的地址(192.0.2.1:0)"));
  EXPECT_FALSE(anyContains(msgs, "[closed]控制接口监听"));
  {
    LogCapture cap;
    ASSERT_FALSE(Apply(R"({"id":"ctl3","type":"net.http.plgctrl","conf":{"caption":"open","auth-token":"t0k"}})").err);
    msgs = cap.Stop();
  }
  EXPECT_FALSE(anyContains(msgs, "控制接口监听"));
  (void)Apply(R"({"id":"ctl3","type":"NONE"})");
  (void)Apply(R"({"id":"ctl4","type":"NONE"})");
  EXPECT_FALSE(plgnet::ControlCredentialConfigured());
}

TEST(ControlApiServer, AddressChangeMovesTheServer) {
  // first on a port that nothing else takes once the server has left it
  ASSERT_FALSE(Apply(R"({"id":"ctl5","type":"net.http.plgctrl","conf":{"addr":"127.0.0.1:)" +
                     std::to_string(testsupport::FreeLoopbackPort()) + R"("}})")
                   .err);
  auto* ctl = plgbase::FindPluginByID("ctl5").Probe<plgnet::NetHttpPlgCtrl>();
  ASSERT_NE(ctl, nullptr);
  ASSERT_TRUE(testpeer::WaitFor([&] { return !ctl->BoundAddr().empty(); }));
  const std::string first = ctl->BoundAddr();
  ASSERT_FALSE(Apply(R"({"id":"ctl5","type":"net.http.plgctrl","conf":{"addr":"127.0.0.2:0"}})").err);
  ASSERT_TRUE(testpeer::WaitFor([&] { return ctl->BoundAddr().rfind("127.0.0.2:", 0) == 0; })) << ctl->BoundAddr();
  whttp::ClientRequest rq;
  rq.Url = "http://" + ctl->BoundAddr() + "/plug/statuslist?type=99&json=1";
  whttp::ClientReply rp;
  ASSERT_FALSE(whttp::ClientDo(whttp::ClientKind::Shared, rq, rp));
  EXPECT_EQ(rp.Status, 200);
  rq.Url = "http://" + first + "/plug/statuslist";
  EXPECT_TRUE(whttp::ClientDo(whttp::ClientKind::Shared, rq, rp));  // nobody listens there any more
  ASSERT_FALSE(Apply(R"({"id":"ctl5","type":"NONE"})").err);
}

TEST(ControlApiServer, WebRootFollowsItsSetting) {
  std::string t1 = testsupport::TempPattern("webroot_a_");
  std::string t2 = testsupport::TempPattern("webroot_b_");
  const std::string a = ::mkdtemp(t1.data()), b = ::mkdtemp(t2.data());
  std::ofstream(a + "/page.txt") << "from a";
  std::ofstream(b + "/page.txt") << "from b";
  ASSERT_FALSE(Apply(R"({"id":"ctl","type":"net.http.plgctrl","conf":{"webrootpath":")" + a + R"("}})").err);
  EXPECT_EQ(Call("GET", "/page.txt").body, "from a");
  ASSERT_FALSE(Apply(R"({"id":"ctl","type":"net.http.plgctrl","conf":{"webrootpath":")" + b + R"("}})").err);
  EXPECT_EQ(Call("GET", "/page.txt").body, "from b");
  EXPECT_EQ(Call("GET", "/plug/statuslist?type=99&json=1").status, 200);
  {
    // a folder that is not there is named, and served once it is
    LogCapture cap;
    ASSERT_FALSE(Apply(R"({"id":"ctl","type":"net.http.plgctrl","conf":{"webrootpath":")" + a + R"(/later"}})").err);
    EXPECT_TRUE(anyContains(cap.Stop(), "[" + a + "/later]无法访问:No such file or directory"));
    EXPECT_EQ(Call("GET", "/page.txt").status, 404);
    std::filesystem::create_directory(a + "/later");
    std::ofstream(a + "/later/page.txt") << "made later";
    EXPECT_EQ(Call("GET", "/page.txt").body, "made later");
  }
  ASSERT_FALSE(Apply(R"({"id":"ctl","type":"net.http.plgctrl","conf":{"webrootpath":""}})").err);
  EXPECT_EQ(Call("GET", "/page.txt").status, 404);
  testsupport::RemoveTree(a);
  testsupport::RemoveTree(b);
}

}  // namespace
}  // namespace plgnettest

namespace plgnettest {
namespace {

TEST(ControlApiServer, RequestTableIsBounded) {
  // distinct paths beyond the bound share one row instead of growing the table
  whttp::ClientRequest rq;
  whttp::ClientReply rp;
  for (int i = 0; i < 4200; ++i) {
    rq.Url = Base() + "/plug/bound_" + std::to_string(i);
    ASSERT_FALSE(whttp::ClientDo(whttp::ClientKind::Default, rq, rp));
  }
  Reply all = Call("GET", "/plug/statuslist?type=1&n=100000&json=1");
  auto rows = wrapper::NewSVFromBuf(all.body);
  ASSERT_TRUE(rows.ok());
  EXPECT_LE(rows.value->Count(), 4096);
  EXPECT_NE(all.body.find("(other paths)"), std::string::npos);
}

}  // namespace
}  // namespace plgnettest
