// Control API pages: the executor's group status and the request counters
// made by racing first requests of one path.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "plgnet_fixture.h"
#include "utils/Monitor.h"
#include "utils/MultiGroupTask.h"
#include "sanitizers.h"

namespace plgnettest {
namespace {

TEST(ControlApiPages, WorkersPageByGroup) {
  std::atomic<bool> ran{false};
  ASSERT_FALSE(utils::DefaultWorkers().PostTaskFunc(std::string("ctrl-pages-group"), [&] { ran = true; }));
  for (int i = 0; i < 200 * testsupport::kWaitCeilingScale && !ran.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  struct Case {
    std::string query;
    bool null;
  } cases[] = {
      {"?id=no-such-group-xyz", true},
      {"?id=ctrl-pages-group", false},
      {"?id=&detail=0", false},  // an empty id counts as absent: the overall status
  };
  for (const auto& c : cases) {
    Reply r = Call("GET", "/plug/status/workers" + c.query);
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.body == "NULL", c.null) << c.query << ": " << r.body;
    EXPECT_FALSE(r.body.empty()) << c.query;
  }
}

TEST(ControlApiPages, RacingFirstRequestsMakeOneCounter) {
  const std::string path = "/plug/racing-first-path-" + std::to_string(::getpid());
  Call("GET", "/plug/statuslist");  // the listing's own row exists before the count
  const size_t before = utils::DefaultMonitorCenter().Count();
  std::vector<std::thread> th;
  for (int i = 0; i < 16; ++i) th.emplace_back([&] { Call("GET", path); });
  for (auto& t : th) t.join();
  EXPECT_EQ(utils::DefaultMonitorCenter().Count(), before + 1);
  Reply lst = Call("GET", "/plug/statuslist?type=1&n=100&json=1&searchval=" + path);
  auto rows = wrapper::NewSVFromBuf(lst.body);
  ASSERT_TRUE(rows.ok()) << lst.body;
  ASSERT_EQ(rows.value->Count(), 1) << lst.body;
  EXPECT_EQ(rows.value->ValueByIndex(0).StringByName("status", ""), "0(s) 16");
}

}  // namespace
}  // namespace plgnettest
