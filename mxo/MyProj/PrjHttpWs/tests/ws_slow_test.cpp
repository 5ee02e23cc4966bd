// The websocket client's timing at its real intervals: a silent link is
// dropped within the pong time-out, a failed dial is retried after 10 s.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "MyProj/PrjHttpWs/WsClient.h"
#include "MyProj/PrjHttpWs/WsTexts.h"
#include "sanitizers.h"
#include "test_services.h"
#include "ws_peer_support.h"

namespace prjhttpws {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(WsClientTiming, SilentLinkDropsWithinThePongTimeout) {
  REQUIRE_WS_PEER();
  wstest::WsPeer peer;
  peer.Cmd("silent");  // answers the handshake, then neither pongs nor sends
  auto sp = peer.Wait("silentport ");
  ASSERT_TRUE(sp);
  auto c = std::make_shared<WsClient>();
  c->ConfigWsReqUrl("ws://127.0.0.1:" + sp->substr(11) + "/", "");
  std::mutex mu;
  int dis = 0;
  Clock::time_point droppedAt;
  c->OnDis = [&](WsClient&) {
    std::lock_guard lk(mu);
    if (dis++ == 0) droppedAt = Clock::now();  // the client dials again afterwards
  };
  c->CheckStartPingTask();
  // from before the dial: the link's silence is counted from its connection,
  // and a stamp taken after it on a loaded machine would shorten the gap
  const Clock::time_point connectedAt = Clock::now();
  std::thread th([c] { c->Start(); });
  ASSERT_TRUE(peer.Wait("silentconn ", 10s));
  ASSERT_TRUE(wstest::Eventually(
      [&] {
        std::lock_guard lk(mu);
        return dis > 0;
      },
      65s));
  std::unique_lock lk(mu);
  const auto after = droppedAt - connectedAt;
  lk.unlock();
  // the silence check runs every 30 s and drops a link silent for 30 s: from
  // 30 to 60 s, and on a loaded machine the check's thread runs a little late
  EXPECT_GE(after, 29s);
  EXPECT_LE(after, 60s + testsupport::WaitCeiling(1s));
  EXPECT_NE(c->DisMsg().find(msgs::kPongTimeout), std::string::npos) << c->DisMsg();
  c->Stop();
  EXPECT_TRUE(c->WaitFor(utils::kSecond * 5 * testsupport::kWaitCeilingScale));
  th.join();
}

TEST(WsClientTiming, FailedDialIsRetriedAfterTenSeconds) {
  auto c = std::make_shared<WsClient>();
  c->ConfigWsReqUrl("ws://127.0.0.1:1/", "");  // nobody listens
  std::mutex mu;
  std::vector<Clock::time_point> fails;
  std::vector<std::string> texts;
  c->OnConnectErr = [&](WsClient&, const utils::Error& e) {
    std::lock_guard lk(mu);
    fails.push_back(Clock::now());
    texts.push_back(e.Msg());
  };
  std::thread th([c] { c->Start(); });
  ASSERT_TRUE(wstest::Eventually(
      [&] {
        std::lock_guard lk(mu);
        return fails.size() >= 2;
      },
      25s));
  c->Stop();
  // the pause ends with Stop: before the 10 s of the pause would have
  EXPECT_TRUE(c->WaitFor(utils::kSecond * 9));
  th.join();
  std::lock_guard lk(mu);
  const auto gap = fails[1] - fails[0];
  EXPECT_GE(gap, 9500ms);
  EXPECT_LE(gap, 10s + testsupport::WaitCeiling(2s));  // a loaded machine dials late, never early
  EXPECT_FALSE(texts[0].empty());
  EXPECT_EQ(c->RemoteAddr(), "");
  EXPECT_EQ(c->ConnN(), 0);

  // without a URL the error names the missing parameter
  auto n = std::make_shared<WsClient>();
  utils::Error got;
  n->OnConnectErr = [&](WsClient& cl, const utils::Error& e) {
    got = e;
    cl.Stop();
  };
  n->Start();
  EXPECT_EQ(got.Msg(), msgs::kNoUrl);
}

}  // namespace
}  // namespace prjhttpws
