// Endpoints, the plug-in base and references: which way into a target each
// operation takes, topics and tags, templates, periodic tasks and release.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "plg/plgbase/InnerEx.h"
#include "plg/plgbase/InnerOutput.h"
#include "plg/plgbase/InnerPlug.h"
#include "plg/plgbase/PlgBase.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg_fixture.h"
#include "utils/TimeUtils.h"
#include "sanitizers.h"

using namespace plgbase;
using plgtest::ApplyAs;
using plgtest::Delivery;
using plgtest::Parse;
using plgtest::TargetBase;

namespace {

utils::Bytes B(const std::string& s) { return utils::Bytes(s.begin(), s.end()); }

class CallbackData : public utils::Object, public ICallBack {
 public:
  void CallBack(const Any&, const Error& err) override { errs.push_back(err.Msg()); }
  std::vector<std::string> errs;
};

class EndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plgtest::RegisterTestTypes();
    DeferPlugs();
  }
  void TearDown() override { DeferPlugs(); }
};

std::shared_ptr<TargetBase> MakeTarget(const std::string& id, const std::string& type) {
  return ApplyAs<TargetBase>(id, type);
}

TEST_F(EndpointTest, InnerExTakesTheFirstWayInThatEachOperationPrefers) {
  struct Op {
    const char* name;
    std::function<void(InnerEx&)> run;
    std::string topic;
    bool senderIsEndpoint;
  };
  const std::vector<Op> ops = {
      {"OutputBufferTag", [](InnerEx& e) { e.OutputBufferTag(B("d"), Any("T")); }, "t0", true},
      {"OutputBufferEx", [](InnerEx& e) { e.OutputBufferEx(B("d"), Any("S"), Any("T")); }, "t0", false},
      {"SendTopicBuffer", [](InnerEx& e) { e.SendTopicBuffer("x", B("d")); }, "p/x", true},
      {"DispatchData", [](InnerEx& e) { e.DispatchData("", Any("S"), Any("d"), Any("T")); }, "p/t0", false},
      {"SendTopic", [](InnerEx& e) { e.SendTopic("x", nullptr); }, "x", true},
      {"SendTopicEx", [](InnerEx& e) { e.SendTopicEx("y", nullptr); }, "p/y", true},
  };
  // target type -> way in for the centre-before-kvs operations, and for the others
  struct Kind {
    const char* type;
    std::string bufferVia, otherVia;
  };
  const Kind kinds[] = {{"t.full", "dispatch", "dispatch"},
                        {"t.kvsub", "center", "kvs"},
                        {"t.sub", "center", "center"},
                        {"t.kvs", "kvs", "kvs"}};
  for (const Kind& k : kinds) {
    auto target = MakeTarget(std::string("tg-") + k.type, k.type);
    ASSERT_TRUE(target);
    for (size_t i = 0; i < ops.size(); ++i) {
      const Op& op = ops[i];
      SCOPED_TRACE(std::string(k.type) + " " + op.name);
      auto ex = NewInnerEx();
      ex->ReloadConf(Parse(R"({"id":"tg-)" + std::string(k.type) + R"(","topic":"t0","topic-prefix":"p/"})"));
      size_t before = target->Got().size();
      op.run(*ex);
      auto got = target->Got();
      ASSERT_EQ(got.size(), before + 1);
      const Delivery& d = got.back();
      const bool buffered = i < 2;
      EXPECT_EQ(d.via, buffered ? k.bufferVia : k.otherVia);
      EXPECT_EQ(d.topic, op.topic);
      if (d.via == "kvs") continue;  // SendKVs gets topic and data alone
      if (op.senderIsEndpoint && !(std::string(op.name) == "SendTopicBuffer" && d.via == "center")) {
        EXPECT_EQ(d.senderObj, static_cast<const void*>(static_cast<utils::Object*>(ex.get())));
      } else if (!op.senderIsEndpoint) {
        EXPECT_EQ(d.senderText, "S");
      }
      if (std::string(op.name).rfind("Output", 0) == 0 || std::string(op.name) == "DispatchData") {
        EXPECT_EQ(d.tag.Text(), "T");
      }
    }
  }
}

TEST_F(EndpointTest, TargetThatAcceptsNothingAndMissingTargets) {
  auto bare = MakeTarget("bare", "t.bare");
  auto ex = NewInnerEx();
  ex->ReloadConf(Parse(R"({"id":"bare"})"));
  auto cb = std::make_shared<CallbackData>();
  ex->DispatchData("x", Any(), Any(cb), Any());
  ASSERT_EQ(cb->errs.size(), 1u);
  EXPECT_EQ(cb->errs[0], "插件[bare]不支持IDispatchData/ISendKVs/IGetSubscriber/SubscribeCenter");

  auto missing = NewInnerEx();
  missing->ReloadConf(Parse(R"("ghost")"));  // a plain text is the target id
  EXPECT_EQ(missing->GetInnerPlugId(), "ghost");
  missing->DispatchData("x", Any(), Any(cb), Any());
  EXPECT_EQ(cb->errs.back(), "找不到对应的插件(ghost)");
  EXPECT_EQ(missing->SetValue("k", Any(1)).Msg(), "插件不存在");
  EXPECT_EQ(ex->SetValue("k", Any(1)).Msg(), "插件[bare]不支持IPlgMap接口");

  // the target's own refusal reaches the data's callback
  auto full = ApplyAs<plgtest::FullTarget>("full", "t.full");
  full->failWith = utils::NewError("busy");
  auto toFull = NewInnerEx();
  toFull->ReloadConf(Parse(R"({"id":"full"})"));
  toFull->DispatchData("x", Any(), Any(cb), Any());
  EXPECT_EQ(cb->errs.back(), "busy");
}

TEST_F(EndpointTest, TargetCreatedLaterOrReplacedUnderTheSameIdIsFound) {
  auto ex = NewInnerEx();
  ex->ReloadConf(Parse(R"({"id":"late","topic":"t"})"));
  ex->OutputBufferEx(B("lost"), Any(), Any());  // nothing there yet
  auto first = MakeTarget("late", "t.full");
  ex->OutputBufferEx(B("one"), Any(), Any());
  ASSERT_EQ(first->Got().size(), 1u);

  // replaced under the same id: the released object is dropped from the cache
  auto second = MakeTarget("late", "t.sub");
  ASSERT_NE(first.get(), second.get());
  ex->OutputBufferEx(B("two"), Any(), Any());
  EXPECT_EQ(first->Got().size(), 1u);
  ASSERT_EQ(second->Got().size(), 1u);
  EXPECT_EQ(plgtest::Text(*second->Got()[0].data.Get<utils::Bytes>()), "two");

  auto out = NewInnerOutput();
  out->ReloadConf(Parse(R"({"id":"later","topic":"o"})"));
  out->SendStatus("x");
  auto third = MakeTarget("later", "t.full");
  out->SendStatus("y");
  ASSERT_EQ(third->Got().size(), 1u);
  EXPECT_EQ(third->Got()[0].data.Text(), "y");
}

TEST_F(EndpointTest, SubscriptionsFollowPrefixTopicAndTarget) {
  auto ex = NewInnerEx();
  ex->ReloadConf(Parse(R"({"id":"hub","topic-prefix":"p/"})"));
  std::atomic<int> calls{0};
  SubscribeCallback cb = [&](const Any&, const std::string&, const Any&, const Any&, const Any&, bool&) {
    ++calls;
    return true;
  };
  EXPECT_EQ(ex->Subscribe("x", cb).Msg(), "[hub]找不到对应的插件进行订阅");
  EXPECT_EQ(ex->SubscribeTopic(), "");
  auto hub = MakeTarget("hub", "t.sub");
  EXPECT_FALSE(ex->SubscribeFromConf(Parse(R"({"topic":"x"})"), cb));
  EXPECT_FALSE(ex->Subscribe("x", cb));  // the same subscription once
  EXPECT_EQ(hub->center->ChannelSubscribeCount("p/x"), 1);
  hub->center->DispatchData("p/x", Any(), Any(), Any());
  EXPECT_EQ(calls.load(), 1);

  EXPECT_FALSE(ex->Subscribe("y", cb));
  EXPECT_EQ(hub->center->ChannelSubscribeCount("p/x"), 0);
  EXPECT_EQ(hub->center->ChannelSubscribeCount("p/y"), 1);

  // a replacement under the same id gets the subscription again
  auto hub2 = MakeTarget("hub", "t.sub");
  EXPECT_FALSE(ex->Subscribe("y", cb));
  EXPECT_EQ(hub2->center->ChannelSubscribeCount("p/y"), 1);

  auto [full, err] = ex->SubscribeEx("z", Any("other"), cb);
  EXPECT_FALSE(err);
  EXPECT_EQ(full, "p/z");
  EXPECT_EQ(ex->SubscribeTopic(), "p/y");
  ex->UnSubscribeEx("p/z", Any("other"));
  EXPECT_EQ(hub2->center->ChannelSubscribeCount("p/z"), 0);

  ex->Release();
  EXPECT_EQ(hub2->center->ChannelSubscribeCount("p/y"), 0);
  EXPECT_EQ(ex->Subscribe("y", cb).Msg(), "当前插件已经被释放");
}

TEST_F(EndpointTest, ConfigurationTemplatesAndFieldFilter) {
  auto owner = std::make_shared<PlgBase>("p1");
  auto ex = NewInnerEx();
  ex->ConfigOwnerPlug(Any(owner));
  ex->ReloadConf(Parse(R"({"id":"t1","templ":"{\"who\":\"$plugid$\",\"at\":\"$now$\",\"x\":1,\"y\":2}"})"));
  EXPECT_TRUE(ex->ConfIsChanged());
  SuperValue built = ex->CreateReportJSON();
  EXPECT_EQ(built.StringByName("who", ""), "p1");
  EXPECT_EQ(built.StringByName("at", "").size(), 19u);
  EXPECT_EQ(built.StringByName("at", "").substr(0, 4), utils::NowString().substr(0, 4));
  EXPECT_EQ(ex->String(), "p1(plgbase::PlgBase)-InnerEx");

  ex->ReloadConf(Parse(R"({"id":""})"));  // an empty id changes nothing
  EXPECT_EQ(ex->GetInnerPlugId(), "t1");
  EXPECT_FALSE(ex->ConfIsChanged());

  auto target = MakeTarget("t1", "t.full");
  ex->ConfigJsonFields("x;b=y");
  ex->SendTopic("s", [](SuperValue& v) { v.SetKeyValue("extra", 5); });
  ASSERT_EQ(target->Got().size(), 1u);
  auto sent = SVFromAny(target->Got()[0].data);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->Count(), 2);
  EXPECT_EQ(sent->AsInt("x", 0), 1);
  EXPECT_EQ(sent->AsInt("b", 0), 2);

  ex->ReloadConf(Parse(R"({"templ":""})"));
  EXPECT_TRUE(ex->ConfIsChanged());
  EXPECT_EQ(ex->CreateReportJSON().Count(), 0);
}

TEST_F(EndpointTest, PeriodicTaskEndsOnAChangedPeriodAndOnRelease) {
  struct Counts {
    std::atomic<int> status{0}, startup{0}, shutdown{0};
  };
  auto c = std::make_shared<Counts>();
  auto fn = [c] { ++c->status; };
  auto up = [c] { ++c->startup; };
  auto down = [c] { ++c->shutdown; };
  auto waitFor = [](const std::function<bool()>& ok) {
    for (int i = 0; i < 50 * testsupport::kWaitCeilingScale && !ok(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return ok();
  };

  auto ex = NewInnerEx();
  ex->ReloadTaskConf(Parse(R"({"interval":1,"topic":"st"})"), fn, up, down);
  ex->ReloadTaskConf(Parse(R"({"interval":1})"), fn, up, down);  // unchanged: still one task
  EXPECT_EQ(ex->TaskTopic(), "st");
  EXPECT_EQ(c->startup.load(), 1);
  EXPECT_TRUE(waitFor([&] { return c->status.load() >= 1; }));
  ex->ReloadTaskConf(Parse(R"({"interval":0})"), fn, up, down);
  EXPECT_EQ(c->shutdown.load(), 1);  // at once
  EXPECT_TRUE(waitFor([&] { return c->shutdown.load() == 2; }));  // and by the ending task

  auto c2 = std::make_shared<Counts>();
  auto out = NewInnerOutput();
  out->ReloadConf(Parse(R"({"interval":1})"), [c2] { ++c2->status; }, nullptr, [c2] { ++c2->shutdown; });
  EXPECT_TRUE(waitFor([&] { return c2->status.load() >= 1; }));
  out->Release();
  EXPECT_TRUE(waitFor([&] { return c2->shutdown.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(c2->shutdown.load(), 1);
}

TEST_F(EndpointTest, ReleasedEndpointsSendNothing) {
  auto target = ApplyAs<plgtest::FullTarget>("rt", "t.full");
  auto ex = NewInnerEx();
  ex->ReloadConf(Parse(R"({"id":"rt"})"));
  EXPECT_FALSE(ex->SetValue("k", Any(7)));
  EXPECT_EQ(ex->GetValue("k").first.Text(), "7");
  EXPECT_TRUE(ex->IsValid());
  ex->Release();
  EXPECT_FALSE(ex->IsValid());
  ex->OutputBufferEx(B("x"), Any(), Any());
  EXPECT_TRUE(target->Got().empty());
  EXPECT_EQ(ex->SetValue("k", Any(1)).Msg(), "插件已经释放!");
  SuperValue resp;
  ex->RequestSV(SuperValue(), resp);
  EXPECT_EQ(resp.AsInt("code", 0), -1);
  EXPECT_EQ(resp.StringByName("msg", ""), "ReleaseFlag==1, 无法进行调用RequestSV");

  auto none = NewInnerEx();
  none->ReloadConf(Parse(R"({"id":"nobody"})"));
  none->RequestSV(SuperValue(), resp);
  EXPECT_EQ(resp.StringByName("msg", ""), "nobody is nil, 无法进行调用RequestSV");
  none->ReloadConf(Parse(R"({"id":"rt"})"));
  none->RequestSV(SuperValue(), resp);
  EXPECT_EQ(resp.StringByName("msg", ""), "rt 不支持ISVRequest, 无法进行调用RequestSV");
}

TEST_F(EndpointTest, InnerOutputWaysInTopicsAndTags) {
  struct Case {
    const char* type;
    const char* op;
    std::string via, topic, tag;
  };
  const Case cases[] = {
      {"t.full", "tag", "center", "o", "T"},     // never IDispatchData for buffers with a tag
      {"t.full", "buffer", "dispatch", "o", "-"},  // "-": no tag
      {"t.full", "data", "dispatch", "o", ""},   // empty topic and no tag: output topic, default tag
      {"t.kvsub", "buffer", "center", "o", "-"},
      {"t.kvs", "tag", "kvs", "o", ""},
      {"t.full", "json", "dispatch", "j", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.op);
    DeferPlugs();
    auto target = MakeTarget("ot", c.type);
    auto out = NewInnerOutput();
    out->ReloadConf(Parse(R"({"id":"ot","topic":"o"})"));
    std::string op = c.op;
    if (op == "tag") out->OutputBufferTag(B("d"), Any("T"));
    if (op == "buffer") out->OutputBuffer(B("d"));
    if (op == "data") out->OutputData("", Any("d"), Any(), Any());
    if (op == "json") out->SendJsonFunc("j", [](SuperValue& v) {
      v.SetKeyValue("a", 1);
      return true;
    });
    auto got = target->Got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].via, c.via);
    EXPECT_EQ(got[0].topic, c.topic);
    if (c.via != "kvs" && c.tag == "-") {
      EXPECT_TRUE(got[0].tag.IsNone());
    } else if (c.via != "kvs") {
      EXPECT_EQ(got[0].tag.Text(), c.tag);
    }
  }
  DeferPlugs();
  auto target = MakeTarget("ot", "t.full");
  auto out = NewInnerOutput();
  out->ReloadConf(Parse(R"({"id":"ot","topic":"o","tag":"dt"})"));
  out->OutputData("", Any("d"), Any(), Any());
  out->SendStatusFuncEx([](SuperValue&) { return false; });
  ASSERT_EQ(target->Got().size(), 1u);
  EXPECT_EQ(target->Got()[0].tag.Text(), "dt");
}

TEST_F(EndpointTest, PlgBaseCloseReleaseAndEndpoints) {
  auto p = std::make_shared<PlgBase>();
  std::vector<int> order;
  p->AddCloseFunc([&] { order.push_back(1); });
  p->AddCloseFunc([&] { order.push_back(2); });
  EXPECT_FALSE(p->ReloadStatusOConf(SuperValue::None(), nullptr, nullptr, nullptr));
  EXPECT_FALSE(p->StatusOutputEx());
  EXPECT_FALSE(p->ReloadInputConf(SuperValue::None(), nullptr));
  ASSERT_TRUE(p->InputEx());
  EXPECT_EQ(p->InputEx()->SubscribeTopic(), "");
  EXPECT_EQ(p->RealPlg().Obj(), p.get());

  auto hub = MakeTarget("in-hub", "t.sub");
  std::shared_ptr<InnerEx> in = p->InputEx();
  p->ReloadInputConf(Parse(R"({"id":"in-hub","topic":"feed"})"), [](auto&&...) { return true; });
  EXPECT_EQ(hub->center->ChannelSubscribeCount("feed"), 1);
  p->ReloadOutputConf(Parse(R"({"id":"in-hub"})"));
  p->ReloadStatusConf(Parse(R"({"id":"in-hub"})"));
  p->ReloadStatusOConf(Parse(R"({"id":"in-hub"})"), nullptr, nullptr, nullptr);
  ASSERT_TRUE(p->StatusOutputEx());

  p->Close();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(p->IsRelease());
  EXPECT_EQ(hub->center->ChannelSubscribeCount("feed"), 0);
  EXPECT_TRUE(in->IsReleased());
  EXPECT_FALSE(p->InputEx());
  EXPECT_FALSE(p->OutputEx());
  EXPECT_FALSE(p->StatusOutputEx());
  EXPECT_TRUE(p->StatusEx());  // not touched
  p->Close();
  EXPECT_EQ(order.size(), 4u);  // the close functions run again

  auto q = std::make_shared<PlgBase>();
  uint32_t a = p->CheckDNA(), b = q->CheckDNA();
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(p->CheckDNA(), a);
}

// A plug-in released through the loader, and its target, are freed: no
// endpoint is kept by the target it sent to (the centre's record of the last
// sender, the subscription of the input endpoint).
TEST_F(EndpointTest, ReleasedPlugInAndItsTargetAreFreed) {
  std::weak_ptr<TargetBase> weakHub;
  std::weak_ptr<PlgBase> weakOwner;
  std::weak_ptr<InnerEx> weakIn, weakOut, weakStatus;
  {
    auto hub = MakeTarget("free-hub", "t.sub");  // takes everything through its centre
    ASSERT_TRUE(hub);
    weakHub = hub;
    auto p = std::make_shared<PlgBase>("free-owner");
    weakOwner = p;
    p->ReloadInputConf(Parse(R"({"id":"free-hub","topic":"feed"})"), [](auto&&...) { return true; });
    p->ReloadOutputConf(Parse(R"({"id":"free-hub","topic":"o"})"));
    p->ReloadStatusConf(Parse(R"({"id":"free-hub","topic":"s"})"));
    weakIn = p->InputEx();
    weakOut = p->OutputEx();
    weakStatus = p->StatusEx();
    p->OutputEx()->OutputBufferTag(B("d"), Any("T"));
    p->StatusEx()->SendTaskTopic(nullptr);
    hub->center->DispatchData("feed", Any(p->InputEx()), Any("x"), Any());
    ASSERT_EQ(hub->Got().size(), 3u);
    p->Close();
  }
  DeferPlugs();  // the loader lets go of the target
  EXPECT_TRUE(weakOwner.expired());
  EXPECT_TRUE(weakIn.expired());
  EXPECT_TRUE(weakOut.expired());
  EXPECT_TRUE(weakStatus.expired());  // Close leaves this endpoint as it is
  EXPECT_TRUE(weakHub.expired());

  // endpoints dropped without a release free their target as well
  auto target = MakeTarget("free-t", "t.sub");
  std::weak_ptr<TargetBase> weakTarget = target;
  auto ex = NewInnerEx();
  ex->ReloadConf(Parse(R"({"id":"free-t","topic":"t0"})"));
  ex->SendTopic("x", nullptr);
  ASSERT_EQ(target->Got().size(), 1u);
  std::weak_ptr<InnerEx> weakEx = ex;
  ex.reset();
  target.reset();
  DeferPlugs();
  EXPECT_TRUE(weakEx.expired());
  EXPECT_TRUE(weakTarget.expired());
}

class PoolMap : public PlgBase, public ISyncMap {
 public:
  std::pair<Any, bool> LoadOrStore(const Any& key, const Any& value) override {
    std::lock_guard lk(mu);
    auto [it, inserted] = m.try_emplace(key.Text(), value);
    return {it->second, !inserted};
  }
  std::pair<Any, bool> RemoveAndGet(const Any& key) override {
    std::lock_guard lk(mu);
    auto it = m.find(key.Text());
    if (it == m.end()) return {Any(), false};
    Any v = it->second;
    m.erase(it);
    return {v, true};
  }
  std::mutex mu;
  std::map<std::string, Any> m;
};

class Pool : public PlgBase, public IPickOne {
 public:
  void GradeOne(const Any&, int grade, const AnyList&) override { graded += grade; }
  Any PickOne(const AnyList&) override { return Any("member"); }
  void ReleaseOne(const Any&, const AnyList&) override { ++released; }
  int graded = 0, released = 0;
};

TEST_F(EndpointTest, InnerPlugAndInnerSyncMap) {
  static const bool reg = [] {
    utils::RegisterCreate("t.syncmap", [](const AnyList&) -> std::pair<Any, Error> {
      return {Any(std::make_shared<PoolMap>()), Error()};
    });
    return true;
  }();
  (void)reg;
  auto ref = NewInnerPlug();
  EXPECT_TRUE(ref->PickOne().IsNone());
  EXPECT_EQ(ref->LoadOrStoreDefault(Any("k"), Any(1), Any("def")).Text(), "def");
  EXPECT_EQ(ref->String(), "[]NULL");

  auto bare = MakeTarget("plain", "t.bare");
  ref->ReloadConf(Parse(R"({"id":"plain"})"));
  EXPECT_EQ(ref->TypeStr(), "plain");
  EXPECT_EQ(ref->PickOne().Obj(), bare.get());  // no pool: the target itself
  EXPECT_EQ(ref->DispatchData("x", Any(), Any(), Any()).Msg(), "plain不支持分发接口");
  EXPECT_EQ(ref->SetMapValue("k", Any(1)).Msg(), "插件[plain]不支持IPlgMap接口");
  EXPECT_EQ(ref->CreateMutex("m", utils::kSecond).second.Msg(), "[plain]插件[plain]不支持IMutexOpera");
  EXPECT_EQ(ref->SubscribeEx("", Any(1), nullptr).second.Msg(), "请指定订阅主题!");
  EXPECT_EQ(ref->SubscribeEx("t", Any(1), nullptr).second.Msg(), "[plain]插件[plain]不能进行阅");
  EXPECT_EQ(ref->String(), "[plain]plain");

  auto pool = std::make_shared<Pool>();
  auto pref = NewInnerPlug2(Any(pool));
  pref->ConfigInnerPlug(Any(pool));
  EXPECT_EQ(pref->PickOne().Text(), "member");
  EXPECT_TRUE(pref->GradeOne(Any(), 3));
  EXPECT_TRUE(pref->ReleaseOne(Any()));
  EXPECT_EQ(pool->graded, 3);
  EXPECT_EQ(pool->released, 1);

  ref->Release();
  EXPECT_EQ(ref->DispatchData("x", Any(), Any(), Any()).Msg(), "已经被释放");
  EXPECT_EQ(ref->GetMapValue("k").second.Msg(), "插件已经释放!");
  EXPECT_EQ(ref->SubscribeEx("t", Any(1), nullptr).second.Msg(), "当前插件已经被释放");
  EXPECT_FALSE(ref->IsValid());

  plgtest::Apply("hmap", "t.syncmap");
  auto sm = NewInnerSyncMap();
  sm->ReloadConf(Parse(R"("hmap")"));
  EXPECT_EQ(sm->LoadOrStoreDefault(Any("h"), Any(10), Any()).Text(), "10");
  EXPECT_EQ(sm->LoadOrStoreDefault(Any("h"), Any(20), Any()).Text(), "10");
  EXPECT_TRUE(sm->IsValid());
  sm->Release();
  EXPECT_FALSE(sm->IsValid());
  auto [v, loaded] = sm->LoadOrStore(Any("h"), Any(30));  // found again by its id
  EXPECT_TRUE(loaded);
  EXPECT_EQ(v.Text(), "10");
  EXPECT_FALSE(sm->IsValid());
  EXPECT_EQ(sm->RemoveAndGet(Any("h")).first.Text(), "10");
  EXPECT_NE(sm->String().find("-InnerSyncMap"), std::string::npos);
}

TEST(PlgIntfTest, FreeFunctions) {
  auto full = std::make_shared<plgtest::FullTarget>();
  full->SetPlugID("f");
  EXPECT_FALSE(TryDispatchData(Any(full), "t", Any(), Any("d"), Any()));
  ASSERT_EQ(full->Got().size(), 1u);
  EXPECT_EQ(full->Got()[0].via, "dispatch");
  auto kvs = std::make_shared<plgtest::KvsTarget>();
  EXPECT_FALSE(TryDispatchData(Any(kvs), "t", Any(), Any("d"), Any()));
  EXPECT_EQ(kvs->Got()[0].via, "kvs");
  auto bare = std::make_shared<plgtest::BareTarget>();
  bare->SetPlugID("b1");
  EXPECT_EQ(TryDispatchData(Any(bare), "t", Any(), Any(), Any()).Msg(), "b1不支持分发接口");

  EXPECT_EQ(PlugIsReleased(Any()), 1);
  EXPECT_EQ(PlugIsReleased(Any(bare)), -1);
  auto center = utils::NewSubscribeCenter();
  EXPECT_EQ(GetSubscribeFromVal(Any(center)), center);
  EXPECT_EQ(GetSubscribeFromVal(Any(full)), full->center);
  EXPECT_EQ(GetSubscribeFromVal(Any(bare)), nullptr);
}

}  // namespace
