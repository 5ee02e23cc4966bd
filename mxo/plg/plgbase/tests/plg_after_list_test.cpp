// Work deferred until the whole plug-in list is applied.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "plg/plgbase/PlgBase.h"
#include "plg/plgbase/PlgLoader.h"

namespace {

std::mutex gMu;
std::vector<std::string> gSteps;
void Step(const std::string& s) {
  std::lock_guard lk(gMu);
  gSteps.push_back(s);
}

// Records its configuration and defers a second step; "nested" applies a
// list of its own from inside its configuration.
class AfterPlug : public plgbase::PlgBase, public wrapper::IReloadConf {
 public:
  utils::Error ReloadConf(wrapper::SuperValue conf) override {
    const std::string id = GetPlugID();
    Step("conf:" + id);
    plgbase::RunAfterListApplied([id] { Step("after:" + id); });
    std::string nested = conf.StringByName("nested", "");
    if (!nested.empty()) (void)plgbase::ReloadPlugsJSONStr(nested);
    return utils::Error();
  }
};

const bool kType = [] {
  (void)utils::RegisterCreate("t.afterlist", [](const utils::AnyList&) {
    return std::pair<utils::Any, utils::Error>(utils::Any(std::make_shared<AfterPlug>()), utils::Error());
  });
  return true;
}();

std::vector<std::string> Take() {
  std::lock_guard lk(gMu);
  return std::exchange(gSteps, {});
}

TEST(AfterListTest, DeferredWorkRunsWhenOutermostListIsDone) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"single item", R"({"id":"al0","type":"t.afterlist","conf":{}})", {"conf:al0", "after:al0"}},
      {"list",
       R"([{"id":"al1","type":"t.afterlist","conf":{}},{"id":"al2","type":"t.afterlist","conf":{}}])",
       {"conf:al1", "conf:al2", "after:al1", "after:al2"}},
      {"nested list",
       R"([{"id":"al3","type":"t.afterlist","conf":{"nested":"[{\"id\":\"al4\",\"type\":\"t.afterlist\",\"conf\":{}}]"}},
           {"id":"al5","type":"t.afterlist","conf":{}}])",
       {"conf:al3", "conf:al4", "conf:al5", "after:al3", "after:al4", "after:al5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Take();
    auto parsed = wrapper::NewSVFromBuf(c.text);
    ASSERT_TRUE(parsed.ok());
    if (parsed.value->IsArray())
      (void)plgbase::ReloadPlgFromJSONList(*parsed.value);
    else
      (void)plgbase::PlgCheckReloadFromJSON(*parsed.value);
    EXPECT_EQ(Take(), c.want);
  }
  plgbase::DeferPlugs();
}

}  // namespace
