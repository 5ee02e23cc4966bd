// The multi-source picker on the real clock: its own checks switch away
// from a source that stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ornis/gnssv2/PlgGnssMulti2One.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgcore/PlgCore.h"
#include "sanitizers.h"
#include "stop_and_join.h"

namespace {

using utils::Any;

TEST(Multi2OneClock, SwitchesSoonAfterTheCurrentSourceStops) {
  plgcore::RegisterPlgCorePlugins();
  ASSERT_FALSE(
      plgbase::ReloadPlgFromJSON(*wrapper::NewSVFromBuf(R"({"id":"m2os-src","type":"core.subscriber.sync"})").value)
          .err);
  auto [any, err] = plgbase::CreatePlugin<gnssv2::PlgGnssMulti2One>({Any(std::string("m2os"))});
  auto p = std::dynamic_pointer_cast<gnssv2::PlgGnssMulti2One>(*any.ObjPtr());
  ASSERT_FALSE(
      p->ReloadConf(*wrapper::NewSVFromBuf(R"({"srclist":[{"srcid":"a","id":"m2os-src","topic":"a","master":"1"},)"
                                           R"({"srcid":"b","id":"m2os-src","topic":"b"}]})")
                         .value));
  std::atomic<bool> aOn{true}, stop{false};
  std::thread feeder;
  testsupport::StopAndJoin stopFeeder{stop, true, feeder};
  feeder = std::thread([&] {
    auto hub = plgbase::FindPluginByID("m2os-src");
    while (!stop) {
      if (aOn) (void)plgbase::TryDispatchData(hub, "a", Any(), Any(utils::Bytes{1}), Any());
      (void)plgbase::TryDispatchData(hub, "b", Any(), Any(utils::Bytes{2}), Any());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  auto pickId = [&] {
    auto s = p->Pick();
    return s ? s->id : std::string();
  };
  // the pick made 5 s after the list was loaded: the master
  for (int i = 0; i < 160 && pickId() != "a"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(pickId(), "a");
  aOn = false;
  const auto stopped = std::chrono::steady_clock::now();
  while (pickId() != "b" && std::chrono::steady_clock::now() - stopped < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
  stop = true;
  feeder.join();
  EXPECT_EQ(pickId(), "b");
  // unhealthy 3 s after its last data, then the next 10 s check
  EXPECT_LE(took, 13.0 + 0.5 * testsupport::kWaitCeilingScale);  // late under load, never early
  (void)p->Close();
}

}  // namespace
