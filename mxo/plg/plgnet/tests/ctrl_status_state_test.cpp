// Status pages that change state (an emptied or resized list, a type a
// plug-in declares) need the control API's credential once one is set.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbase/PlgBase.h"
#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "plgnet_fixture.h"
#include "utils/ObjFactory.h"
#include "utils/Queues.h"

namespace plgnettest {
namespace {

// type 1: the message list page; type 7: a reset it declares state-changing.
class ListPlug : public plgbase::PlgBase, public wrapper::IReloadConf, public prjhttpserv::IHttpStatus,
                 public prjhttpserv::IHttpStatusChangesState {
 public:
  ListPlug() {
    for (int i = 0; i < 5; ++i) lst.Push({"m" + std::to_string(i)});
  }
  plgbase::Error ReloadConf(plgbase::SuperValue) override { return {}; }
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override {
    const int t = rec.QryAsInt("type", 0);
    if (t == 1) {
      rec.ResponseSyncListNEx(lst);
    } else if (t == 7) {
      resets++;
      rec.ResponseJSONValues("code", 0);
    } else {
      rec.ResponseText("index");
    }
    return {};
  }
  bool StatusChangesState(int type) const override { return type == 7; }
  utils::SyncCycleList<std::vector<std::string>> lst;
  std::atomic<int> resets{0};
};

std::shared_ptr<ListPlug> Make() {
  static const bool once = [] {
    (void)utils::RegisterCreate("test.http.listplug", plgbase::CreatePlugin<ListPlug>);
    return true;
  }();
  (void)once;
  auto res = Apply(R"({"id":"st_list","type":"test.http.listplug","conf":{}})");
  auto* o = res.obj.ObjPtr();
  return o ? std::dynamic_pointer_cast<ListPlug>(*o) : nullptr;
}

// One request as sent, with a body whatever the method (the HTTP client
// sends none on GET); the status and the body of the reply.
Reply Raw(const std::string& method, const std::string& path, const std::string& body) {
  const std::string hp = Base().substr(Base().find("//") + 2);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(std::stoi(hp.substr(hp.rfind(':') + 1))));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Reply out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return out;
  }
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                          "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body;
  (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, size_t(n));
  ::close(fd);
  if (got.rfind("HTTP/1.1 ", 0) == 0) out.status = std::atoi(got.c_str() + 9);
  if (auto e = got.find("\r\n\r\n"); e != std::string::npos) out.body = got.substr(e + 4);
  return out;
}

void SetCredential(const std::string& conf) {
  ASSERT_FALSE(Apply(R"({"id":"ctl","type":"net.http.plgctrl","conf":)" + conf + "}").err);
}

TEST(StatusState, StateChangingStatusPagesNeedTheCredential) {
  auto p = Make();
  ASSERT_TRUE(p);
  SetCredential(R"({"auth-token":"st-T0k"})");
  const std::vector<std::pair<std::string, std::string>> bearer = {{"Authorization", "Bearer st-T0k"}};
  struct Case {
    std::string path;
    bool changes;  // refused without the credential
  } cases[] = {
      {"/plug/st_list/status?type=1&clean=1", true},
      {"/plug/status?id=st_list&type=1&clean=1", true},
      {"/plug/st_list/status?type=1&configmax=2", true},
      {"/plug/st_list/status?type=7", true},
      {"/plug/status?id=st_list&type=7", true},
      {"/plug/st_list/status?type=1&clean=0", false},
      {"/plug/st_list/status?type=1", false},
      {"/plug/st_list/status?type=3", false},
      {"/plug/statuslist?type=99", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    p->lst.ConfigMaxSize(0);
    while (p->lst.Count() < 5) p->lst.Push({"again"});
    const int resets = p->resets.load();
    Reply r = Call("GET", c.path);
    if (c.changes) {
      EXPECT_EQ(r.status, 401) << r.body;
      EXPECT_EQ(p->lst.Count(), 5);
      EXPECT_EQ(p->lst.MaxSize(), 0);
      EXPECT_EQ(p->resets.load(), resets);
      r = Call("GET", c.path, "", bearer);
      EXPECT_EQ(r.status, 200) << r.body;
      EXPECT_TRUE(p->lst.Count() < 5 || p->lst.MaxSize() == 2 || p->resets.load() == resets + 1);
    } else {
      EXPECT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(p->lst.Count(), 5);
      EXPECT_EQ(p->resets.load(), resets);
    }
  }
  SetCredential(R"({"auth-token":""})");
  (void)Apply(R"({"id":"st_list","type":"NONE"})");
}

TEST(StatusState, ReadsCarryNoBodyThatAsksForMore) {
  auto p = Make();
  ASSERT_TRUE(p);
  (void)Apply(R"({"id":"st_other","type":"test.http.plug","conf":{}})");
  SetCredential(R"({"auth-token":"st-T0k"})");
  const std::vector<std::pair<std::string, std::string>> json = {{"Content-Type", "application/json"}};
  // the checks see a harmless query; the body would ask the page for more
  struct Case {
    std::string method, path, body;
  } cases[] = {
      {"GET", "/plug/st_list/status", R"({"type":7})"},
      {"GET", "/plug/st_list/status?type=1", R"({"clean":1})"},
      {"GET", "/plug/st_list/status?type=1", R"({"configmax":1})"},
      {"GET", "/plug/status?id=st_other&type=7", R"({"id":"st_list"})"},
      {"GET", "/plug/status", R"({"id":"st_list","type":7})"},
      {"OPTIONS", "/plug/st_list/status", R"({"type":7})"},
      {"GET", "/sys/cmd", R"({"id":"st_x","type":"test.http.plug"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    p->lst.ConfigMaxSize(0);
    while (p->lst.Count() < 5) p->lst.Push({"again"});
    const int resets = p->resets.load();
    Reply r = Raw(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_NE(r.body.find("takes its parameters from the URL"), std::string::npos) << r.body;
    EXPECT_EQ(p->lst.Count(), 5);
    EXPECT_EQ(p->lst.MaxSize(), 0);
    EXPECT_EQ(p->resets.load(), resets);
  }
  EXPECT_TRUE(plgbase::FindPluginByID("st_x").IsNone());
  // the same read without a body, and a body sent the way that changes state
  EXPECT_EQ(Call("GET", "/plug/st_list/status?type=1").status, 200);
  const int resets = p->resets.load();
  EXPECT_EQ(Call("POST", "/plug/st_list/status", R"({"type":7})", json).status, 401);
  EXPECT_EQ(p->resets.load(), resets);
  SetCredential(R"({"auth-token":""})");
  // without a credential the body is refused all the same: the page would half-use it
  EXPECT_EQ(Raw("GET", "/plug/st_list/status", R"({"type":7})").status, 400);
  (void)Apply(R"({"id":"st_other","type":"NONE"})");
  (void)Apply(R"({"id":"st_list","type":"NONE"})");
}

TEST(StatusState, MemInfoShowsNoFreeChunksAsObjects) {
  Reply r = Call("GET", "/plug/statuslist?type=99&json=1");
  ASSERT_EQ(r.status, 200);
  auto pos = r.body.find("存活对象:");
  ASSERT_NE(pos, std::string::npos) << r.body;
  EXPECT_EQ(r.body.compare(pos, std::string("存活对象:0,").size(), "存活对象:0,"), 0) << r.body;
  EXPECT_NE(r.body.find("HeapObjects:0"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("内存占用:"), std::string::npos);
}

}  // namespace
}  // namespace plgnettest
