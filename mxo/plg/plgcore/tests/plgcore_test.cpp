// The core plug-ins wired through real hubs: relay, announcer, command
// plug-in, hubs and application variables.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "plg/plgbase/PlgLoader.h"
#include "plg/plgbase/PlgStartup.h"
#include "plg/plgcore/PlgCore.h"
#include "utils/FactoryVars.h"
#include "utils/ObjFactory.h"
#include "sanitizers.h"

namespace plgcore {
namespace {

struct Got {
  std::string topic, from, data;
};

// Records every delivery it gets (as an output target) with the sender's id.
class RecTarget : public plgbase::PlgBase, public wrapper::IReloadConf, public plgbase::IDispatchData {
 public:
  Error ReloadConf(SuperValue) override { return {}; }
  Error DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any&) override {
    std::lock_guard lk(mu);
    got.push_back({topic, SenderPlugID(sender), Text(data)});
    return {};
  }
  static std::string Text(const Any& data) {
    if (auto sv = plgbase::SVFromAny(data)) return sv->AsJSONBytes(false);
    if (data.IsText()) return *data.Get<std::string>();
    return "?";
  }
  std::vector<Got> Take() {
    std::lock_guard lk(mu);
    return std::move(got);
  }
  std::mutex mu;
  std::vector<Got> got;
};

void RegisterTypes() {
  static const bool once = [] {
    RegisterPlgCorePlugins();
    (void)utils::RegisterCreate("tc.rec", plgbase::CreatePlugin<RecTarget>);
    return true;
  }();
  (void)once;
}

plgbase::ApplyResult Apply(const std::string& json) { return plgbase::PlgCheckReloadFromJSONStr(json); }

template <class T>
std::shared_ptr<T> Find(const std::string& id) {
  Any a = plgbase::FindPluginByID(id);
  auto* o = a.ObjPtr();
  return o ? std::dynamic_pointer_cast<T>(*o) : nullptr;
}

// Subscribes a recorder on a hub topic; deliveries as (topic, sender id, data).
struct HubListener {
  HubListener(const std::string& hub, const std::string& topic) : topic_(topic) {
    c_ = plgbase::GetSubscribeFromVal(plgbase::FindPluginByID(hub));
    c_->SubscribeChannel(topic, Any(std::string("listener-") + topic),
                         [this](const Any& s, const std::string& t, const Any&, const Any& d, const Any&, bool&) {
                           std::lock_guard lk(mu);
                           got.push_back({t, SenderPlugID(s), RecTarget::Text(d)});
                           return true;
                         });
  }
  ~HubListener() { c_->UnsubscribeChannel(topic_, Any(std::string("listener-") + topic_)); }
  std::vector<Got> Take() {
    std::lock_guard lk(mu);
    return std::move(got);
  }
  std::string topic_;
  std::shared_ptr<utils::SubscribeCenter> c_;
  std::mutex mu;
  std::vector<Got> got;
};

void Publish(const std::string& hub, const std::string& topic, const Any& sender, const Any& data) {
  auto* d = plgbase::FindPluginByID(hub).Probe<plgbase::IDispatchData>();
  ASSERT_TRUE(d);
  (void)d->DispatchData(topic, sender, data, Any());
}

Any SV(const std::string& json) {
  auto r = wrapper::NewSVFromBuf(json);
  return plgbase::AnyFromSV(*r.value);
}

TEST(IOChannel, RelaysKeepingTheSenderOnTheConfiguredOrReceivedTopic) {
  RegisterTypes();
  ASSERT_FALSE(Apply(R"({"id":"rl_out","type":"tc.rec","conf":{}})").err);
  // configured before its hub exists: no subscription until applied again
  ASSERT_FALSE(Apply(R"({"id":"rl","type":"core.iochannel","conf":{"input":{"id":"rl_hub","topic":"in"},"output":{"id":"rl_out"}}})").err);
  ASSERT_FALSE(Apply(R"({"id":"rl_hub","type":"core.subscriber.sync","conf":{}})").err);
  ASSERT_FALSE(Apply(R"({"id":"rl_src","type":"tc.rec","conf":{}})").err);
  Any src = plgbase::FindPluginByID("rl_src");
  Publish("rl_hub", "in", src, Any(std::string("early")));
  auto out = Find<RecTarget>("rl_out");
  EXPECT_TRUE(out->Take().empty());

  ASSERT_FALSE(Apply(R"({"id":"rl","type":"core.iochannel","conf":{"input":{"id":"rl_hub","topic":"in"},"output":{"id":"rl_out"}}})").err);
  Publish("rl_hub", "in", src, Any(std::string("one")));
  auto g = out->Take();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].topic, "in");
  EXPECT_EQ(g[0].from, "rl_src");
  EXPECT_EQ(g[0].data, "one");

  ASSERT_FALSE(Apply(R"({"id":"rl","type":"core.iochannel","conf":{"input":{"id":"rl_hub","topic":"in"},"output":{"id":"rl_out","topic":"fwd"}}})").err);
  Publish("rl_hub", "in", src, Any(std::string("two")));
  g = out->Take();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].topic, "fwd");
  EXPECT_EQ(g[0].from, "rl_src");

  ASSERT_FALSE(Apply(R"({"id":"rl","type":"NONE"})").err);
  Publish("rl_hub", "in", src, Any(std::string("three")));
  EXPECT_TRUE(out->Take().empty());
}

TEST(CoreCmd, AppliesItemsFromAllowedSendersAndAnswersFailures) {
  RegisterTypes();
  ASSERT_FALSE(Apply(R"({"id":"cm_hub","type":"core.subscriber.sync","conf":{}})").err);
  ASSERT_FALSE(Apply(R"({"id":"cm_admin","type":"tc.rec","conf":{}})").err);
  ASSERT_FALSE(Apply(R"({"id":"cm_other","type":"tc.rec","conf":{}})").err);
  ASSERT_FALSE(Apply(R"({"id":"cm","type":"core.cmd","conf":{"input":{"id":"cm_hub","templ":"{\"from\":\"cm\"}"},
      "topic":"cmd/$appuuid$","allow-senders":["cm_admin"]}})").err);
  auto cmd = Find<CoreCmdCltPlug>("cm");
  ASSERT_TRUE(cmd);
  const std::string topic = "cmd/" + plgbase::AppUUID();
  Any admin = plgbase::FindPluginByID("cm_admin"), other = plgbase::FindPluginByID("cm_other");
  HubListener resp("cm_hub", "resp");
  EXPECT_FALSE(utils::GetBoolValue(cmd->GetValue(1, {}), false));
  EXPECT_TRUE(cmd->GetValue(2, {}).IsNone());

  const std::string msg = R"({"resp-topic":"resp","list":[
      {"id":"cm_a","type":"tc.rec","conf":{}},
      {"id":"cm_b","type":"no.such.type","conf":{}},
      {"id":"cm_c","type":"tc.rec","conf":{}}]})";
  // a sender not on the list, and one without any id, change nothing
  Publish("cm_hub", topic, other, SV(msg));
  Publish("cm_hub", topic, Any(), Any(msg));
  EXPECT_TRUE(plgbase::FindPluginByID("cm_a").IsNone());
  EXPECT_EQ(cmd->AppliedCount(), 0);

  Publish("cm_hub", topic, admin, SV(msg));
  EXPECT_FALSE(plgbase::FindPluginByID("cm_a").IsNone());
  EXPECT_FALSE(plgbase::FindPluginByID("cm_c").IsNone());
  EXPECT_EQ(cmd->AppliedCount(), 2);
  auto r = resp.Take();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].from, "cm");
  EXPECT_NE(r[0].data.find("\"from\":\"cm\""), std::string::npos) << r[0].data;
  EXPECT_NE(r[0].data.find("\"errcode\":"), std::string::npos) << r[0].data;
  EXPECT_NE(r[0].data.find("no.such.type"), std::string::npos) << r[0].data;
  EXPECT_TRUE(utils::GetBoolValue(cmd->GetValue(1, {}), false));

  // an array is the list; an object's members are items; text that is no JSON is only kept
  Publish("cm_hub", topic, admin, Any(std::string(R"([{"id":"cm_d","type":"tc.rec"},{"id":"cm_e","type":"tc.rec"}])")));
  Publish("cm_hub", topic, admin,
          SV(R"({"resp-topic":"resp","x":{"id":"cm_f","type":"tc.rec"},"y":{"id":"cm_g","type":"bad.type"}})"));
  Publish("cm_hub", topic, admin, Any(std::string("not json")));
  EXPECT_FALSE(plgbase::FindPluginByID("cm_e").IsNone());
  EXPECT_FALSE(plgbase::FindPluginByID("cm_f").IsNone());
  EXPECT_EQ(cmd->AppliedCount(), 5);
  EXPECT_EQ(resp.Take().size(), 1u);

  // with allow-types only those types are applied, and a listed type may not replace another kind
  ASSERT_FALSE(Apply(R"({"id":"cm","type":"core.cmd","conf":{"allow-types":"tc.rec"}})").err);
  Publish("cm_hub", topic, admin,
          SV(R"({"resp-topic":"resp","list":[{"id":"cm_h","type":"core.app.vars"},{"id":"cm_i","type":"tc.rec"},
                                             {"id":"cm_hub","type":"tc.rec"}]})"));
  EXPECT_TRUE(plgbase::FindPluginByID("cm_h").IsNone());
  EXPECT_FALSE(plgbase::FindPluginByID("cm_i").IsNone());
  EXPECT_EQ(plgbase::PluginTypeByID("cm_hub"), "core.subscriber.sync");
  r = resp.Take();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_NE(r[0].data.find("allow-types"), std::string::npos) << r[0].data;

  // the history keeps the newest 128
  for (int i = 0; i < 140; ++i) Publish("cm_hub", topic, other, Any(std::string("[]")));
  EXPECT_EQ(cmd->HistoryCount(), 128);
}

TEST(Notify, AnnouncesUntilItsOwnSerialIsAnsweredOrTheMonitorSaysConfigured) {
  RegisterTypes();
  ASSERT_FALSE(Apply(R"({"id":"nt_hub","type":"core.subscriber.sync","conf":{}})").err);
  HubListener ann("nt_hub", "ann");
  // without a topic nothing is sent
  ASSERT_FALSE(Apply(R"({"id":"nt","type":"core.notify","conf":{"input":{"id":"nt_hub"},"reply":"rep/$appuuid$"}})").err);
  auto nt = Find<ProjNotifyPlug>("nt");
  ASSERT_TRUE(nt);
  nt->Tick();
  EXPECT_TRUE(ann.Take().empty());

  ASSERT_FALSE(Apply(R"({"id":"nt","type":"core.notify","conf":{"topic":"ann"}})").err);
  for (int i = 0; i < 3; ++i) nt->Tick();
  auto a = ann.Take();
  ASSERT_EQ(a.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(a[i].data.find("\"cnt\":" + std::to_string(i + 1)), std::string::npos) << a[i].data;
    EXPECT_NE(a[i].data.find("\"plugid\":\"nt\""), std::string::npos);
    EXPECT_NE(a[i].data.find(plgbase::AppUUID()), std::string::npos);
  }
  const std::string reply = "rep/" + plgbase::AppUUID();
  Publish("nt_hub", reply, Any(), SV(R"({"dna":)" + std::to_string(nt->PlugDNA() + 1000) + "}"));
  EXPECT_NE(nt->LastReply().find("dna"), std::string::npos);
  nt->Tick();
  EXPECT_EQ(ann.Take().size(), 1u);
  Publish("nt_hub", reply, Any(), SV(R"({"dna":)" + std::to_string(nt->PlugDNA()) + "}"));
  EXPECT_EQ(nt->ReplyOkFlag(), 1);
  nt->Tick();
  EXPECT_TRUE(ann.Take().empty());
  // a changed configuration announces again, with the next count
  ASSERT_FALSE(Apply(R"({"id":"nt","type":"core.notify","conf":{"topic":"ann2"}})").err);
  EXPECT_EQ(nt->ReplyOkFlag(), 0);
  ASSERT_FALSE(Apply(R"({"id":"nt","type":"core.notify","conf":{"topic":"ann"}})").err);
  nt->Tick();
  a = ann.Take();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_NE(a[0].data.find("\"cnt\":5"), std::string::npos) << a[0].data;

  // a monitored command plug-in that has applied an item stops them
  ASSERT_FALSE(Apply(R"({"id":"nt_cmd","type":"core.cmd","conf":{"input":"nt_hub","topic":"ntcmd","allow-senders":"nt_hub_admin"}})").err);
  ASSERT_FALSE(Apply(R"({"id":"nt","type":"core.notify","conf":{"monitor-plg":"nt_cmd","monitor-plg-qrytype":1}})").err);
  nt->Tick();
  EXPECT_EQ(ann.Take().size(), 1u);
  ASSERT_FALSE(Apply(R"({"id":"nt_hub_admin","type":"tc.rec","conf":{}})").err);
  Publish("nt_hub", "ntcmd", plgbase::FindPluginByID("nt_hub_admin"), SV(R"([{"id":"nt_x","type":"tc.rec"}])"));
  nt->Tick();
  EXPECT_TRUE(ann.Take().empty());
  EXPECT_EQ(nt->ReplyOkFlag(), 1);
  EXPECT_NE(nt->MonitorLastQry().find("true"), std::string::npos) << nt->MonitorLastQry();

  ASSERT_FALSE(Apply(R"({"id":"nt","type":"NONE"})").err);
}

TEST(Hubs, AsyncKeepsOrderPerSubscriberAndSyncHonoursAllTopics) {
  RegisterTypes();
  ASSERT_FALSE(Apply(R"({"id":"hb_a","type":"core.subscriber","conf":{"channel-queue-size":100}})").err);
  auto c = plgbase::GetSubscribeFromVal(plgbase::FindPluginByID("hb_a"));
  ASSERT_TRUE(c);
  std::mutex mu;
  std::vector<int> fast, slow;
  std::atomic<bool> release{false};
  c->SubscribeChannel("t", Any(std::string("slow")), [&](const Any&, const std::string&, const Any&, const Any& d, const Any&, bool&) {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lk(mu);
    slow.push_back(static_cast<int>(*d.Get<int64_t>()));
    return true;
  });
  c->SubscribeChannel("t", Any(std::string("fast")), [&](const Any&, const std::string&, const Any&, const Any& d, const Any&, bool&) {
    std::lock_guard lk(mu);
    fast.push_back(static_cast<int>(*d.Get<int64_t>()));
    return true;
  });
  for (int i = 0; i < 200; ++i) Publish("hb_a", "t", Any(), Any(int64_t(i)));
  Publish("hb_a", "nobody", Any(), Any(int64_t(0)));
  // the blocked subscriber does not hold the other one back
  for (int i = 0; i < 500 * testsupport::kWaitCeilingScale; ++i) {
    {
      std::lock_guard lk(mu);
      if (fast.size() == 200) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(fast.size(), 200u);
    EXPECT_TRUE(slow.empty());
  }
  release.store(true);
  for (int i = 0; i < 500 * testsupport::kWaitCeilingScale; ++i) {
    {
      std::lock_guard lk(mu);
      if (slow.size() == 200) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard lk(mu);
  ASSERT_EQ(slow.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(fast[i], i);
    EXPECT_EQ(slow[i], i);
  }
  c->UnsubscribeChannel("t", Any(std::string("slow")));
  c->UnsubscribeChannel("t", Any(std::string("fast")));

  // the synchronous hub serves all-topics subscribers only with alltopic-disp 1, and first
  ASSERT_FALSE(Apply(R"({"id":"hb_s","type":"core.subscriber.sync","conf":{}})").err);
  auto s = plgbase::GetSubscribeFromVal(plgbase::FindPluginByID("hb_s"));
  std::vector<std::string> order;
  s->SubscribeAllChannel(Any(std::string("all")), [&](const Any&, const std::string&, const Any&, const Any&, const Any&, bool&) {
    order.push_back("all");
    return true;
  });
  s->SubscribeChannel("x", Any(std::string("own")), [&](const Any&, const std::string&, const Any&, const Any&, const Any&, bool&) {
    order.push_back("own");
    return true;
  });
  Publish("hb_s", "x", Any(), Any(int64_t(1)));
  EXPECT_EQ(order, std::vector<std::string>({"own"}));
  order.clear();
  ASSERT_FALSE(Apply(R"({"id":"hb_s","type":"core.subscriber.sync","conf":{"alltopic-disp":1}})").err);
  Publish("hb_s", "x", Any(), Any(int64_t(1)));
  EXPECT_EQ(order, std::vector<std::string>({"all", "own"}));
}

TEST(AppVars, DefinesReplacesAndRemovesItsVariables) {
  RegisterTypes();
  auto text = [](const std::string& s) { return utils::ReplacePlaceholder(s, "$$", "$$"); };
  ASSERT_FALSE(Apply(R"({"id":"av","type":"core.app.vars","conf":{"vars":{"av_a":0,"av_b":"2","av_o":{"k":[1]}}}})").err);
  EXPECT_EQ(text("$$av_a$$/$$av_b$$/$$av_o$$/$$av_none$$"), R"(0/2/{"k":[1]}/$$av_none$$)");
  ASSERT_FALSE(Apply(R"({"id":"av","type":"core.app.vars","conf":{"vars":{"av_a":"1"}}})").err);
  EXPECT_EQ(text("$$av_a$$/$$av_b$$"), "1/$$av_b$$");
  ASSERT_FALSE(Apply(R"({"id":"av","type":"NONE"})").err);
  EXPECT_EQ(text("$$av_a$$"), "$$av_a$$");
}

}  // namespace
}  // namespace plgcore
