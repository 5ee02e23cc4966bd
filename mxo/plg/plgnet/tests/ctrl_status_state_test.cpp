// Status pages that change state (an emptied or resized list, a type a
// plug-in declares) need the control API's credential once one is set.
#include <gtest/gtest.h>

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
