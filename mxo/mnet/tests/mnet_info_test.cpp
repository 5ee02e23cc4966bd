/*
 * Checks a traffic counter object from its raw counts up to the periodic task that turns them into
 * speeds. The counting cases call the Do methods directly, and the speed cases pass chosen times
 * to CalcSpeed, so neither has to wait. The task cases run on the real clock and poll LastCalcT,
 * whose zero value means that there is no previous computation to measure from.
 */
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "mnet/MNetInfo.h"
#include "sanitizers.h"

using namespace mnet;
using namespace std::chrono_literals;

TEST(MNetInfoTest, CountsOnlyWhileEnabled) {
  MNetInfo m;
  // Counting is on from construction; no SetEnable call is needed first.
  m.DoConnect();
  m.DoConnect();
  m.DoConnect();
  m.DoDisconnect();
  m.DoRecvBytes(100);
  m.DoSendBytes(7);
  m.DoSendBytes(8);
  EXPECT_EQ(m.OnlineCnt(), 2u);
  // The peak keeps the 3 reached before the disconnect, while the online count falls back to 2.
  EXPECT_EQ(m.MaxOnlineCnt(), 3u);
  EXPECT_EQ(m.ConCnt(), 3u);
  EXPECT_EQ(m.DisCnt(), 1u);
  EXPECT_EQ(m.RecvBytes(), 100u);
  EXPECT_EQ(m.RecvIOCnt(), 1u);
  EXPECT_EQ(m.SendBytes(), 15u);
  EXPECT_EQ(m.SendIOCnt(), 2u);

  // Disabling freezes the counters without clearing them: the four calls below leave every value
  // checked above as it was.
  m.SetEnable(false);
  m.DoConnect();
  m.DoDisconnect();
  m.DoRecvBytes(5);
  m.DoSendBytes(5);
  EXPECT_EQ(m.OnlineCnt(), 2u);
  EXPECT_EQ(m.ConCnt(), 3u);
  EXPECT_EQ(m.RecvBytes(), 100u);
  EXPECT_EQ(m.SendIOCnt(), 2u);

  m.SetEnable(true);
  m.ResetInfo();
  EXPECT_EQ(m.OnlineCnt(), 0u);
  EXPECT_EQ(m.MaxOnlineCnt(), 0u);
  EXPECT_EQ(m.RecvBytes(), 0u);
  EXPECT_TRUE(m.LastCalcT().IsZero());
}

TEST(MNetInfoTest, SpeedsDropTheFraction) {
  const utils::Time t0 = utils::Time::Now();
  // Rates are truncated, not rounded: 1000 bytes over 2.0004 s is about 499.9 and must read 499.
  struct {
    int64_t ns;
    uint64_t bytes, want;
  } cases[] = {
      {2'000'000'000, 1000, 500},
      {2'000'400'000, 1000, 499},
      {1'000'000'000, 0, 0},
      {500'000'000, 3, 6},
  };
  for (auto& c : cases) {
    MNetInfo m;
    m.CalcSpeed(t0);  // the first computation only records the starting point
    EXPECT_EQ(m.SpeedRecvBytes(), 0u);
    // Four equal parts plus the remainder add up to c.bytes even when it is not divisible: 3 bytes
    // become four calls of 0 and one of 3.
    for (int i = 0; i < 4; ++i) m.DoRecvBytes(c.bytes / 4);
    m.DoRecvBytes(c.bytes % 4);
    m.DoSendBytes(c.bytes);
    m.CalcSpeed(t0.Add(utils::Duration(c.ns)));
    EXPECT_EQ(m.SpeedRecvBytes(), c.want) << c.ns;
    EXPECT_EQ(m.SpeedSendBytes(), c.want) << c.ns;
    // Each case makes one send call, so the call rate is 1/seconds truncated: 0 for 2 s, 1 for 1
    // s, 2 for half a second.
    EXPECT_EQ(m.SpeedSendIO(), uint64_t(1 / (double(c.ns) / 1e9))) << c.ns;
  }
  MNetInfo m;
  m.CalcSpeed(t0);
  m.DoRecvBytes(1000);
  m.ResetInfo();  // speeds stay; the next computation has no previous time
  m.DoRecvBytes(10);
  m.CalcSpeed(t0.Add(utils::kSecond));
  // Had the earlier time survived the reset, the 10 bytes over one second would read 10 here.
  EXPECT_EQ(m.SpeedRecvBytes(), 0u);
}

TEST(MNetInfoTest, InfoTextsInOrder) {
  MNetInfo m;
  m.DoConnect();
  m.DoRecvBytes(2048);
  m.DoSendBytes(10);
  const utils::Time t0 = utils::Time::Now();
  // Sets the starting point after the first 2048 bytes, so the next computation sees only the
  // second 2048: 1024 a second over 2 s, beside a total of 4.00 KB. One receive in 2 s is 0.5,
  // shown as 0.
  m.CalcSpeed(t0);
  m.DoRecvBytes(2048);
  m.CalcSpeed(t0.Add(utils::kSecond * 2));
  std::vector<std::pair<std::string, std::string>> got;
  m.GetInfoCb([&](const std::string& k, const utils::Any& v) { got.emplace_back(k, v.Text()); });
  std::vector<std::pair<std::string, std::string>> want = {
      {"online", "1"},
      {"max_online_cnt", "1"},
      {"dis_cnt", "0"},
      {"con_cnt", "1"},
      {"recvinfo", "1024 B(s) 4.00 KB "},
      {"sendinfo", "0 B(s) 10 B"},
      {"recvio", "0(s) 2"},
      {"sendio", "0(s) 1"},
  };
  // Comparing vectors checks the order of the entries as well as their exact text, spaces
  // included.
  EXPECT_EQ(got, want);
  std::vector<std::string> keys;
  m.GetInfoCbDetail([&](const std::string& k, const utils::Any&) { keys.push_back(k); });
  EXPECT_EQ(keys, (std::vector<std::string>{"online", "max_online_cnt", "dis_cnt", "con_cnt", "recv_bytes",
                                            "send_bytes", "speed_recvbytes", "speed_sendbytes", "recv_io",
                                            "send_io", "speed_recvio", "speed_sendio"}));
}

TEST(MNetInfoTest, SpeedTaskRunsOnceAndRestarts) {
  MNetInfo m;
  m.CheckStartSpeedTask();
  m.CheckStartSpeedTask();  // before the first computation: refused, not a second task
  std::string id = m.ID();
  EXPECT_EQ(id.size(), 24u);
  auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(5s);
  while (m.LastCalcT().IsZero() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  // The loop above also ends at its deadline, so this tells a computation from a timeout.
  ASSERT_FALSE(m.LastCalcT().IsZero());
  utils::Time first = m.LastCalcT();
  m.DoRecvBytes(1000);
  until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(5s);
  while (m.LastCalcT().Equal(first) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(200ms);  // a second task would compute again right away
  double secs = double(m.LastCalcT().UnixNanos() - first.UnixNanos()) / 1e9;
  // the period, 2 s: never much sooner, later only as late as a loaded machine runs it
  EXPECT_GE(secs, 1.7);
  EXPECT_LE(secs, 2.0 + 0.3 * testsupport::kWaitCeilingScale);
  // The expected rate uses the measured interval, not a fixed 2 s, so a late run does not fail;
  // the tolerance covers the dropped fraction.
  EXPECT_NEAR(double(m.SpeedRecvBytes()), 1000 / secs, 2.0);

  m.StopSpeedTask();
  // The stop clears the time, so the wait below can only be ended by the restarted task.
  EXPECT_TRUE(m.LastCalcT().IsZero());
  m.CheckStartSpeedTask();
  EXPECT_EQ(m.ID(), id);
  until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(5s);
  while (m.LastCalcT().IsZero() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(m.LastCalcT().IsZero());
}

TEST(MNetInfoTest, StopBeforeTheFirstComputationAndReleaseWithATaskPending) {
  MNetInfo m;
  m.CheckStartSpeedTask();
  m.StopSpeedTask();  // the task taken is dropped, not left to run
  {
    // released while its task waits on the wheel: the task finds it gone
    auto gone = std::make_unique<MNetInfo>();
    gone->CheckStartSpeedTask();
  }
  // Longer than the 2 s period, so a task that survived the stop would have computed by now.
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(m.LastCalcT().IsZero());
  m.CheckStartSpeedTask();  // and a new start runs again
  auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(5s);
  while (m.LastCalcT().IsZero() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(m.LastCalcT().IsZero());
}
