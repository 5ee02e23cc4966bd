// The older plug-in base: its input subscription and its status output, with
// the framework's lookup replaced by a small table of test objects.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <map>
#include <mutex>
#include <regex>
#include <utility>
#include <vector>

#include "plg/plgbasev0/InnerInput.h"
#include "plg/plgbasev0/IntervalObject.h"
#include "plg/plgbasev0/ProjBasePlugin.h"
#include "utils/Logger.h"
#include "sanitizers.h"

using plgbasev0::Any;
using plgbasev0::AnyList;
using plgbasev0::Error;
using plgbasev0::SuperValue;

namespace {

class Exchange : public utils::Object, public utils::IGetSubscriber {
 public:
  std::shared_ptr<utils::SubscribeCenter> GetSubscriber() override { return center; }
  std::shared_ptr<utils::SubscribeCenter> center = utils::NewSubscribeCenter();
};

class StatusTarget : public utils::Object, public plgbase::IDispatchData {
 public:
  Error DispatchData(const std::string& topic, const Any&, const Any& data, const Any&) override {
    std::lock_guard lk(mu);
    got.push_back(topic + "|" + data.Text());
    return Error();
  }
  std::mutex mu;
  std::vector<std::string> got;
};

class CaptureLogger : public utils::ILogger {
 public:
  void Close() override {}
  void LogMsgAt(const std::string& type, utils::LogLevel, const utils::SourceLoc*, std::string_view format,
                const AnyList& values, Call, const utils::Bytes*) override {
    std::lock_guard lk(mu);
    lines.push_back(type + "|" + utils::BuildLogMessage(format, values));
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

class ProjBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = plgbasev0::PlgsAdapter().FindPluginByID;
    plgbasev0::PlgsAdapter().FindPluginByID = [this](const std::string& id) {
      std::lock_guard lk(mu);
      auto it = objs.find(id);
      return it == objs.end() ? Any() : it->second;
    };
    plug = std::make_shared<plgbasev0::ProjBasePlugin>();
    plug->SetPlugID("p1");
  }
  void TearDown() override { plgbasev0::PlgsAdapter().FindPluginByID = saved; }
  void Put(const std::string& id, std::shared_ptr<utils::Object> o) {
    std::lock_guard lk(mu);
    objs[id] = Any(o);
  }
  static SuperValue Conf(const std::string& json) { return *wrapper::NewSVFromBuf(json).value; }

  std::function<Any(const std::string&)> saved;
  std::mutex mu;
  std::map<std::string, Any> objs;
  std::shared_ptr<plgbasev0::ProjBasePlugin> plug;
};

TEST_F(ProjBaseTest, InputSubscribesOnceAndFollowsExchangeAndTopic) {
  std::atomic<int> got{0};
  Any cb = plgbasev0::CallbackAny([&](const Any&, const std::string&, const Any&, const Any&, const Any&, bool&) {
    ++got;
    return true;
  });
  const SuperValue conf = Conf(R"({"input":{"id":"ex","topic":"raw"}})");
  // the exchange does not exist yet: nothing, quietly
  ASSERT_FALSE(plug->ReloadInputConf(conf, cb));
  EXPECT_TRUE(plug->InputEx().IsNone());
  const std::string subid = plug->InputExSubId();
  EXPECT_TRUE(std::regex_match(subid, std::regex("p1_[0-9A-Z]{8}"))) << subid;

  auto ex = std::make_shared<Exchange>();
  Put("ex", ex);
  ASSERT_FALSE(plug->ReloadInputConf(conf, cb));
  ASSERT_FALSE(plug->ReloadInputConf(conf, cb));  // unchanged: no second subscription
  EXPECT_EQ(ex->center->DispatchSimple("raw", Any(1)), 1);
  EXPECT_EQ(got.load(), 1);

  ASSERT_FALSE(plug->ReloadInputConf(Conf(R"({"input":{"topic":"raw2"}})"), cb));
  EXPECT_EQ(ex->center->DispatchSimple("raw", Any(1)), 0);
  EXPECT_EQ(ex->center->DispatchSimple("raw2", Any(1)), 1);
  EXPECT_EQ(plug->InputExSubId(), subid);

  plug->ReleaseInput();
  EXPECT_EQ(ex->center->DispatchSimple("raw2", Any(1)), 0);
  EXPECT_TRUE(plug->InputEx().IsNone());
  EXPECT_EQ(plug->InputExTopic(), "");
}

TEST_F(ProjBaseTest, CallbackOfAnotherTypeIsRefusedWithWarning) {
  auto ex = std::make_shared<Exchange>();
  Put("ex", ex);
  auto logs = std::make_shared<CaptureLogger>();
  auto old = utils::LogPtr();
  utils::SetLog(logs);
  ASSERT_FALSE(plug->ReloadInputConf(Conf(R"({"input":{"id":"ex","topic":"raw"}})"), Any("not a callback")));
  utils::SetLog(old);
  EXPECT_EQ(ex->center->DispatchSimple("raw", Any(1)), 0);
  ASSERT_EQ(logs->lines.size(), 1u);
  EXPECT_EQ(logs->lines[0], "p1|订阅函数非SubscribeCallback");
}

TEST_F(ProjBaseTest, StatusIntervalChangesCallStartupAndShutdown) {
  // the tasks of older generations end at their next run, after this test:
  // their functions hold what they touch
  struct Calls {
    std::mutex mu;
    std::vector<std::string> v;
    void Add(const char* s) {
      std::lock_guard lk(mu);
      v.push_back(s);
    }
    std::vector<std::string> Take() {
      std::lock_guard lk(mu);
      return std::exchange(v, {});
    }
  };
  auto calls = std::make_shared<Calls>();
  auto startup = [calls] { calls->Add("up"); };
  auto shutdown = [calls] { calls->Add("down"); };
  struct Step {
    const char* conf;
    std::vector<std::string> want;
  };
  const std::vector<Step> steps = {
      {R"({"status_o":{"interval":10}})", {"up"}},
      {R"({"status_o":{"interval":10}})", {}},
      {R"({"status_o":{"interval":20}})", {}},
      {R"({"status_o":{"interval":0}})", {"down"}},
      // from "none" to "none" again: a start-up, then the shut-down at once
      {R"({"status_o":{"interval":-1}})", {"up", "down"}},
      {R"({"status_o":{"id":"st"}})", {}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.conf);
    calls->Take();
    ASSERT_FALSE(plug->ReloadStatusOConf(Conf(s.conf), nullptr, startup, shutdown));
    EXPECT_EQ(calls->Take(), s.want);
  }
  EXPECT_EQ(plug->StatusExInterval(), -1);
}

TEST_F(ProjBaseTest, StatusOutputLooksTargetUpAtSendAndUsesTemplate) {
  EXPECT_EQ(plug->StatusOStatusString(), "");
  ASSERT_FALSE(plug->ReloadStatusOConf(Conf(R"({"status_o":{"id":"st","topic":"s/t","templ":"{\"a\":1}"}})"),
                                       nullptr, nullptr, nullptr));
  EXPECT_EQ(plug->StatusOStatusString(), "st(nil)");
  plug->SendStatus("lost");  // no target yet: nothing, no failure

  auto st = std::make_shared<StatusTarget>();
  Put("st", st);
  plug->SendStatusFunc([](SuperValue& v) { v.SetKeyValue("b", 2); });
  plug->SendStatus("hello");
  EXPECT_TRUE(std::regex_match(plug->StatusOStatusString(), std::regex("st\\(0x[0-9a-f]+\\)")))
      << plug->StatusOStatusString();
  ASSERT_EQ(st->got.size(), 2u);
  EXPECT_EQ(st->got[0], R"(s/t|{"a":1,"b":2})");
  EXPECT_EQ(st->got[1], "s/t|hello");
}

TEST_F(ProjBaseTest, SerialNumberIsGivenOnceWithTheId) {
  auto a = std::make_shared<plgbasev0::ProjBasePlugin>();
  EXPECT_EQ(a->PlugDNA(), 0u);
  a->SetPlugID("x");
  const uint32_t dna = a->PlugDNA();
  EXPECT_NE(dna, 0u);
  a->SetPlugID("y");
  EXPECT_EQ(a->CheckDNA(), dna);
  EXPECT_EQ(a->String(), "y");
  a->SetReleaseFlag(1);
  EXPECT_TRUE(a->IsRelease());
}

// An exchange with nothing to offer.
class Mute : public utils::Object {};

TEST_F(ProjBaseTest, InnerInputSubscribesEachListedTopicOnce) {
  auto ex = std::make_shared<Exchange>();
  Put("ex", ex);
  std::atomic<int> got{0};
  utils::SubscribeCallback cb = [&](const Any&, const std::string&, const Any&, const Any&, const Any&, bool&) {
    ++got;
    return true;
  };
  struct Case {
    const char* topics;
    std::vector<std::pair<const char*, int>> dispatch;  // topic, deliveries
  };
  const std::vector<Case> cases = {
      {" a ,b\t,a,\r\n", {{"a", 1}, {"b", 1}, {"c", 0}}},
      {"*", {{"a", 1}, {"anything", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.topics);
    auto in = plgbasev0::NewInnerInput();
    SuperValue conf;
    conf.SetKeyValue("id", std::string("ex"));
    conf.SetKeyValue("topic", std::string(c.topics));
    ASSERT_FALSE(in->ReloadConf(conf, cb));
    ASSERT_FALSE(in->ReloadConf(conf, cb));  // unchanged: no second subscription
    EXPECT_TRUE(in->Valid());
    for (const auto& [t, n] : c.dispatch) EXPECT_EQ(ex->center->DispatchSimple(t, Any(1)), n) << t;
    in->Release();
    for (const auto& [t, n] : c.dispatch) EXPECT_EQ(ex->center->DispatchSimple(t, Any(1)), 0) << t;
    EXPECT_TRUE(in->IsReleased());
  }
}

TEST_F(ProjBaseTest, InnerInputSendsBackAndWarns) {
  auto logs = std::make_shared<CaptureLogger>();
  auto old = utils::LogPtr();
  utils::SetLog(logs);
  auto st = std::make_shared<StatusTarget>();
  Put("st", st);
  Put("mute", std::make_shared<Mute>());
  utils::SubscribeCallback none = [](const Any&, const std::string&, const Any&, const Any&, const Any&, bool&) {
    return true;
  };
  auto in = plgbasev0::NewInnerInput();
  in->LogTypeStr = "nmea";
  ASSERT_FALSE(in->ReloadConf(Conf(R"({"id":"nobody","topic":"x"})"), none));
  EXPECT_FALSE(in->Valid());
  ASSERT_FALSE(in->ReloadConf(Conf(R"({"id":"st","templ":"{\"k\":\"v\"}"})"), none));
  in->SendTopicFunc("up", [](SuperValue& v) { v.SetKeyValue("n", 3); });
  auto mute = plgbasev0::NewInnerInput();
  mute->LogTypeStr = "nmea";
  ASSERT_FALSE(mute->Config("mute", "", none));
  mute->SendTopic("up", Conf("{}"));
  utils::SetLog(old);
  ASSERT_EQ(st->got.size(), 1u);
  EXPECT_EQ(st->got[0], R"(up|{"k":"v","n":3})");
  EXPECT_EQ(logs->lines, (std::vector<std::string>{"nmea|[nobody]not found!", "nmea|发送插件不支持ISendKVs"}));
}

TEST_F(ProjBaseTest, IntervalObjectReportsWhyNothingWasPushed) {
  auto withSub = std::make_shared<Exchange>();
  withSub->center->SubscribeChannel("t", Any("s1"),
                                    [](const Any&, const std::string&, const Any&, const Any&, const Any&, bool&) {
                                      return true;
                                    });
  Put("center_sub", withSub);
  Put("center_empty", std::make_shared<Exchange>());
  Put("mute", std::make_shared<Mute>());
  Put("st", std::make_shared<StatusTarget>());
  struct Case {
    const char* id;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"missing", "[missing]插件不存在"},
      {"center_empty", "推送[t]消息失败"},
      {"center_sub", ""},
      {"mute", "[mute]不支持推送"},
      {"st", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto io = plgbasev0::NewIntervalObject();
    SuperValue conf;
    conf.SetKeyValue("id", std::string(c.id));
    conf.SetKeyValue("topic", std::string("t"));
    ASSERT_FALSE(io->ReloadConf(conf, nullptr, nullptr, nullptr));
    Error err = io->SendStatusFunc([](SuperValue& v) { v.SetKeyValue("x", 1); });
    EXPECT_EQ(err ? err.Msg() : std::string(), c.err);
    EXPECT_EQ(io->GetWarningStatus(), std::string(c.id) == "missing" ? "plugid不存在" : "");
  }
}

TEST_F(ProjBaseTest, PeriodicStatusRunsUntilReleased) {
  auto runsP = std::make_shared<std::atomic<int>>(0);
  auto downsP = std::make_shared<std::atomic<int>>(0);
  std::atomic<int>& runs = *runsP;
  std::atomic<int>& downs = *downsP;
  ASSERT_FALSE(plug->ReloadStatusOConf(Conf(R"({"status_o":{"interval":1}})"), [runsP] { ++*runsP; }, nullptr,
                                       [downsP] { ++*downsP; }));
  for (int i = 0; i < 300 * testsupport::kWaitCeilingScale && runs.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(runs.load(), 1);
  plug->SetReleaseFlag(1);
  for (int i = 0; i < 300 * testsupport::kWaitCeilingScale && downs.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(downs.load(), 1);
  const int seen = runs.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(runs.load(), seen);
  EXPECT_EQ(downs.load(), 1);
}

}  // namespace
