#include "plgnet_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "MyProj/PrjHttpClt/tests/local_peer.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "plg/plgnet/PlgNetRegister.h"
#include "utils/ObjFactory.h"
#include "whttp/tests/http_call_support.h"

namespace plgnettest {
namespace {

std::mutex gSeenMu;
Seen gSeen;
std::string gBase;

void see(const char* h, prjhttpserv::PlgHttpRec& rec) {
  std::lock_guard lk(gSeenMu);
  gSeen = Seen{h, rec.PlugPath, rec.UriAction};
}

class RecordingPlug : public plgbase::PlgBase,
                      public wrapper::IReloadConf,
                      public prjhttpserv::IHttpStatus,
                      public prjhttpserv::IHttpIndex {
 public:
  utils::Error ReloadConf(wrapper::SuperValue) override { return {}; }
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override {
    see("status", rec);
    wrapper::SuperValue v;
    v.SetKeyValue("handler", std::string("status"));
    return {v, 0, {}};
  }
  prjhttpserv::HttpResult OnHttpIndex(prjhttpserv::PlgHttpRec& rec) override {
    see("index", rec);
    return {wrapper::SuperValue::None(), 7, utils::NewError("index error")};
  }
};

class DoOnlyPlug : public plgbase::PlgBase, public wrapper::IReloadConf, public prjhttpserv::IHttpDo {
 public:
  utils::Error ReloadConf(wrapper::SuperValue) override { return {}; }
  prjhttpserv::HttpResult OnHttpDo(prjhttpserv::PlgHttpRec& rec) override {
    see("do", rec);
    rec.RespW->Write("done");
    return {};
  }
};

class RefusingPlug : public plgbase::PlgBase, public wrapper::IReloadConf {
 public:
  utils::Error ReloadConf(wrapper::SuperValue) override { return utils::NewError("refused by test"); }
};

class CountingPlug : public plgbase::PlgBase, public wrapper::IReloadConf {
 public:
  utils::Error ReloadConf(wrapper::SuperValue) override {
    gCountingConfs.fetch_add(1);
    return {};
  }
};

template <class T>
std::pair<utils::Any, utils::Error> make(const utils::AnyList& args) {
  auto p = std::make_shared<T>();
  if (!args.empty() && args[0].IsText()) p->SetPlugID(*args[0].Get<std::string>());
  return {utils::Any(p), {}};
}

class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    plgnet::RegisterPlgNetPlugins();
    (void)utils::RegisterCreate("test.http.plug", make<RecordingPlug>);
    (void)utils::RegisterCreate("test.http.doonly", make<DoOnlyPlug>);
    (void)utils::RegisterCreate("test.refuse", make<RefusingPlug>);
    (void)utils::RegisterCreate("test.counting", make<CountingPlug>);
    auto r = Apply(R"({"id":"ctl","type":"net.http.plgctrl","conf":{"caption":"test","addr":"127.0.0.1:0"}})");
    ASSERT_FALSE(r.err) << r.err.Msg();
    auto* ctl = plgbase::FindPluginByID("ctl").Probe<plgnet::NetHttpPlgCtrl>();
    ASSERT_NE(ctl, nullptr);
    ASSERT_TRUE(testpeer::WaitFor([&] { return !ctl->BoundAddr().empty(); }));
    gBase = "http://" + ctl->BoundAddr();
  }
  void TearDown() override { plgbase::DeferPlugs(); }
};

const auto* gEnv = ::testing::AddGlobalTestEnvironment(new Env);

}  // namespace

std::atomic<int> gCountingConfs{0};

std::string Base() { return gBase; }

Reply Call(const std::string& method, const std::string& path, const std::string& body,
           const std::vector<std::pair<std::string, std::string>>& headers) {
  whttptest::CallReply r = whttptest::CallUrl(method, gBase + path, body, headers);
  Reply out;
  out.status = r.status;
  out.body = std::move(r.body);
  out.hdr = std::move(r.hdr);
  return out;
}

plgbase::ApplyResult Apply(const std::string& json) {
  auto v = wrapper::NewSVFromBuf(json);
  if (!v.ok()) return {utils::Any(), 400, v.err};
  return plgbase::ReloadPlgFromJSON(*v.value);
}

Seen LastSeen() {
  std::lock_guard lk(gSeenMu);
  return gSeen;
}

}  // namespace plgnettest
