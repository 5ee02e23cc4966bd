// The shell runner with the real shell: configured runs report their steps
// through a hub, named commands run through the control API's "do"; the
// status pages of the core plug-ins through the same control API.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "test_services.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgbase/PlgStartup.h"
#include "utils/FactoryVars.h"
#include "plg/plgcore/PlgCore.h"
#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "plg/plgnet/PlgNetRegister.h"
#include "whttp/HttpClient.h"
#include "sanitizers.h"

namespace plgcore {
namespace {

using Clock = std::chrono::steady_clock;

std::string gBase;

plgbase::ApplyResult Apply(const std::string& json) { return plgbase::PlgCheckReloadFromJSONStr(json); }

bool WaitFor(const std::function<bool()>& cond, double secs) {
  const auto until = Clock::now() + testsupport::WaitCeiling(std::chrono::milliseconds(static_cast<int>(secs * 1000)));
  while (Clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    RegisterPlgCorePlugins();
    plgnet::RegisterPlgNetPlugins();
    ASSERT_FALSE(Apply(R"({"id":"ctl","type":"net.http.plgctrl","conf":{"addr":"127.0.0.1:0"}})").err);
    auto* ctl = plgbase::FindPluginByID("ctl").Probe<plgnet::NetHttpPlgCtrl>();
    ASSERT_TRUE(ctl);
    ASSERT_TRUE(WaitFor([&] { return !ctl->BoundAddr().empty(); }, 5));
    gBase = "http://" + ctl->BoundAddr();
  }
  void TearDown() override { plgbase::DeferPlugs(); }
};
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new Env);

struct Steps {
  explicit Steps(const std::string& hub) {
    c = plgbase::GetSubscribeFromVal(plgbase::FindPluginByID(hub));
    c->SubscribeChannel("steps", Any(std::string("steps")),
                        [this](const Any&, const std::string&, const Any&, const Any& d, const Any&, bool&) {
                          auto sv = plgbase::SVFromAny(d);
                          std::lock_guard lk(mu);
                          if (sv) got.push_back(*sv);
                          return true;
                        });
  }
  ~Steps() { c->UnsubscribeChannel("steps", Any(std::string("steps"))); }
  size_t Count() {
    std::lock_guard lk(mu);
    return got.size();
  }
  std::vector<SuperValue> Take() {
    std::lock_guard lk(mu);
    return std::move(got);
  }
  std::shared_ptr<utils::SubscribeCenter> c;
  std::mutex mu;
  std::vector<SuperValue> got;
};

whttp::ClientReply Do(const std::string& query, const std::string& id = "sr") {
  whttp::ClientRequest rq;
  rq.Method = "POST";
  rq.Url = gBase + "/plug/" + id + "/do?" + query;
  rq.Body = "{}";
  rq.Hdr.Set("Content-Type", "application/json");
  whttp::ClientReply rp;
  EXPECT_FALSE(whttp::ClientDo(whttp::ClientKind::Shared, rq, rp));
  return rp;
}

TEST(ShellRunner, ConfiguredRunsReportTheirSteps) {
  ASSERT_FALSE(Apply(R"({"id":"sr_hub","type":"core.subscriber.sync","conf":{}})").err);
  Steps steps("sr_hub");
  const std::string conf = R"({"id":"sr1","type":"core.shellrunner","conf":{"status-o":{"id":"sr_hub","topic":"steps"},"cmd-line":"exit 2"}})";
  ASSERT_FALSE(Apply(conf).err);
  ASSERT_TRUE(WaitFor([&] { return steps.Count() >= 2; }, 5));
  auto g = steps.Take();
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].AsInt64("step", 9), 0);
  EXPECT_EQ(g[0].StringByName("cmd-line", ""), "exit 2");
  EXPECT_EQ(g[1].AsInt64("step", 9), -1);
  EXPECT_NE(g[1].StringByName("err", "").find("exit status 2"), std::string::npos) << g[1].StringByName("err", "");
  EXPECT_GT(g[1].AsInt64("t", 0), 1700000000);

  // the same configuration again runs again; a delayed run waits
  ASSERT_FALSE(Apply(conf).err);
  ASSERT_TRUE(WaitFor([&] { return steps.Count() >= 2; }, 5));
  steps.Take();
  const auto t0 = Clock::now();
  ASSERT_FALSE(Apply(R"({"id":"sr1","type":"core.shellrunner","conf":{"cmd-line":"true","delay-secs":1}})").err);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(steps.Count(), 0u);
  ASSERT_TRUE(WaitFor([&] { return steps.Count() >= 2; }, 5));
  EXPECT_GE(Clock::now() - t0, std::chrono::seconds(1));
  g = steps.Take();
  EXPECT_EQ(g[1].AsInt64("step", 9), 1);
}

TEST(ShellRunner, PlaceholderValuesAreOneShellWord) {
  namespace fs = std::filesystem;
  std::string tmpl = testsupport::TempPattern("plgcore_sr_");
  const std::string dir = ::mkdtemp(tmpl.data());
  // a value with quotes, blanks and a command separator stays one argument
  const Any key{std::string(plgbase::kStartupCmdAddr)};
  auto [old, had] = utils::FactoryVars().Load(key);
  const std::string evil = "x'; touch " + dir + "/pwned; echo '$(id)";
  utils::FactoryVars().Store(key, Any(evil));
  ASSERT_FALSE(Apply(R"({"id":"sr2","type":"core.shellrunner","conf":{"cache":{"w":{"cmd-line":"printf %s $cmd-addr$ > )" + dir +
                     R"(/out"}}}})").err);
  whttp::ClientReply rp = Do("id=w&wait-secs=10", "sr2");
  if (had) utils::FactoryVars().Store(key, old);
  else utils::FactoryVars().LoadAndDelete(key);
  EXPECT_NE(rp.Body.find("{\"code\":0"), std::string::npos) << rp.Body;
  (void)Apply(R"({"id":"sr2","type":"NONE"})");
  std::ifstream f(dir + "/out");
  std::string out((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(out, evil);
  EXPECT_FALSE(fs::exists(dir + "/pwned"));
  testsupport::RemoveTree(dir);
}

TEST(ShellRunner, DoRunsNamedCommandsAndWaitsBoundedly) {
  // no table yet
  ASSERT_FALSE(Apply(R"({"id":"sr","type":"core.shellrunner","conf":{}})").err);
  whttp::ClientReply rp = Do("id=a");
  auto parsed = wrapper::NewSVFromBuf(rp.Body);
  ASSERT_TRUE(parsed.value) << rp.Body;
  EXPECT_EQ(parsed.value->StringByName("msg", ""), "没有指定命令集合！");
  EXPECT_NE(rp.Body.find("\"errcode\":404"), std::string::npos) << rp.Body;

  ASSERT_FALSE(Apply(R"({"id":"sr","type":"core.shellrunner","conf":{"cache":[
      {"id":"ok","cmd-line":"true"},{"id":"bad","cmd-line":"exit 3"},{"id":"slow","cmd-line":"sleep 4"},{"id":"empty"}]}})").err);
  struct Case {
    std::string query;
    int status;
    std::string has;
  } cases[] = {
      {"id=ok", 200, "{\"code\":0"},
      {"id=bad", 200, "exit status 3"},
      {"id=nosuch", 503, "cmd is not found!"},
      {"id=empty", 200, "[empty] cmd-line is empty"},
  };
  for (const auto& c : cases) {
    rp = Do(c.query);
    EXPECT_EQ(rp.Status, c.status) << c.query;
    EXPECT_NE(rp.Body.find(c.has), std::string::npos) << c.query << " " << rp.Body;
  }
  const auto t0 = Clock::now();
  rp = Do("id=slow&wait-secs=2");
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  EXPECT_NE(rp.Body.find("{\"code\":0"), std::string::npos) << rp.Body;
  EXPECT_GE(secs, 1.9);
  EXPECT_LT(secs, 2.0 + 3.0 * testsupport::kWaitCeilingScale);
}

whttp::ClientReply Get(const std::string& path, const std::string& token = "") {
  whttp::ClientRequest rq;
  rq.Url = gBase + path;
  if (!token.empty()) rq.Hdr.Set("Authorization", "Bearer " + token);
  whttp::ClientReply rp;
  EXPECT_FALSE(whttp::ClientDo(whttp::ClientKind::Shared, rq, rp));
  return rp;
}

TEST(StatusPages, HubsCommandAndNotify) {
  ASSERT_FALSE(Apply(R"({"id":"sp_a","type":"core.subscriber","conf":{"channel-queue-size":100}})").err);
  auto c = plgbase::GetSubscribeFromVal(plgbase::FindPluginByID("sp_a"));
  c->SubscribeChannel("tp", Any(std::string("s")), [](const Any&, const std::string&, const Any&, const Any&, const Any&,
                                                      bool&) { return true; });
  whttp::ClientReply rp = Get("/plug/sp_a/status?type=99");
  EXPECT_NE(rp.Body.find("8192"), std::string::npos) << rp.Body;
  EXPECT_NE(rp.Body.find("maxqueue-size"), std::string::npos);
  rp = Get("/plug/sp_a/status?type=1&id=tp");
  EXPECT_EQ(rp.Body.rfind("tp status\r\n", 0), 0u) << rp.Body;
  EXPECT_EQ(rp.Body.find("tp status", 5), std::string::npos);
  rp = Get("/plug/sp_a/status");
  EXPECT_NE(rp.Body.find("<div><a href=\"status?type=1&id=xxx\">ex-channel-status</a></div>"), std::string::npos) << rp.Body;
  c->UnsubscribeChannel("tp", Any(std::string("s")));

  ASSERT_FALSE(Apply(R"({"id":"sp_cmd","type":"core.cmd","conf":{"input":"sp_a","topic":"cmds"}})").err);
  auto* d = plgbase::FindPluginByID("sp_a").Probe<plgbase::IDispatchData>();
  (void)d->DispatchData("cmds", Any(), Any(std::string("hello-history")), Any());
  ASSERT_TRUE(WaitFor([&] { return Get("/plug/sp_cmd/status?type=1&searchval=hello").Body.find("hello-history") !=
                                   std::string::npos; }, 5));

  // the notify reset changes state: with a credential set it needs it
  ASSERT_FALSE(Apply(R"({"id":"sp_nt","type":"core.notify","conf":{"input":"sp_a","topic":"ann"}})").err);
  ASSERT_FALSE(Apply(R"({"id":"ctl","type":"net.http.plgctrl","conf":{"auth-token":"nt-T0k"}})").err);
  rp = Get("/plug/sp_nt/status?type=1");
  EXPECT_EQ(rp.Status, 401);
  rp = Get("/plug/sp_nt/status?type=1", "nt-T0k");
  EXPECT_EQ(rp.Status, 200);
  EXPECT_NE(rp.Body.find("\"replyflag\":0"), std::string::npos) << rp.Body;
  EXPECT_EQ(Get("/plug/sp_nt/status?type=99").Status, 200);
  ASSERT_FALSE(Apply(R"({"id":"ctl","type":"net.http.plgctrl","conf":{"auth-token":""}})").err);
}

}  // namespace
}  // namespace plgcore
