// The built-in idle rule at its real limits: checks every 20 s, a client
// that was sent nothing for more than 30 s is disconnected, also when it
// keeps sending positions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "plugs/gnss-plugs/tests/caster_peer_support.h"
#include "plugs/gnss-plugs/tests/caster_relay_support.h"

using namespace gnssplugs;
using namespace gnssplugs::testing;
using namespace std::chrono_literals;

TEST(GnssCasterKickSlow, DefaultLimits) {
  auto proc = std::make_shared<RelayProcessor>();
  RunningCaster rc(proc);
  EXPECT_EQ(rc.caster->KickIdleSecs, 30);
  EXPECT_EQ(rc.caster->KickCheckInterval.WholeSeconds(), 20);
  auto t0 = std::chrono::steady_clock::now();
  Peer quiet(rc.addr), talking(rc.addr);
  ASSERT_TRUE(quiet.Send(BasicAuthHead("RTCM", "u1", "p1")));
  ASSERT_TRUE(talking.Send(BasicAuthHead("RTCM", "u1", "p1")));
  ASSERT_TRUE(quiet.WaitGot(12) && talking.WaitGot(12));
  std::atomic<bool> stop{false};
  // one every 5 s on the clock: a loaded machine's late sleeps would add up
  // to fewer positions than the count below
  std::thread positions([&] {
    for (auto next = std::chrono::steady_clock::now(); !stop; next += 5s) {
      talking.Send("$GPGGA,010203,3000,N,11400,E,1,8,1,30,M,0,M,,*5C\r\n");
      while (!stop && std::chrono::steady_clock::now() < next + 5s) std::this_thread::sleep_for(100ms);
    }
  });
  ASSERT_TRUE(quiet.WaitEnded(60s));
  double quietSecs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_TRUE(talking.WaitEnded(5s));
  stop = true;
  positions.join();
  // idle for more than 30 whole seconds, found by the check at 40 s: not
  // the one at 60 s (the checks count from the caster's start, before t0)
  EXPECT_GE(quietSecs, 31.0);
  EXPECT_LT(quietSecs, 58.0);
  ASSERT_TRUE(WaitFor([&] { return proc->Disconnects() == 2; }));
  for (auto& r : proc->Reasons()) EXPECT_NE(r.find("未发送请求断开"), std::string::npos) << r;
  EXPECT_GE(proc->CltData().size(), 6u);
}
