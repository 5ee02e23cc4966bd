// The caster's timed behaviour over loopback: the upload ping across period
// changes, and the gap warnings of traced and checked uploads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "caster_test_support.h"

namespace castertest {
namespace {

size_t Count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t p = s.find(part); p != std::string::npos; p = s.find(part, p + 1)) ++n;
  return n;
}

// the seconds a gap warning reports after prefix, or -1 without one
double ReportedGap(const std::string& text, const std::string& prefix) {
  size_t p = text.find(prefix);
  return p == std::string::npos ? -1 : std::atof(text.c_str() + p + prefix.size());
}

double Secs(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

TEST(PlgGnssCasterTimed, PingSurvivesStopAndRestartOfItsPeriod) {
  auto c = MakeCaster("ping", R"("ntripsvr-ping-interval":1)");
  ASSERT_TRUE(c);
  auto up = Upload(c->ListenAddr(), "", "PINGED");
  ASSERT_TRUE(WaitFor([&] { return Count(up->Got(), "PING\r\n") >= 1; }, std::chrono::seconds(4)));
  ASSERT_EQ(Apply(R"({"id":"ping","type":"gnss.caster","conf":{"ntripsvr-ping-interval":0}})"), "");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  size_t stopped = Count(up->Got(), "PING\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(Count(up->Got(), "PING\r\n"), stopped) << "a ping period of 0 did not stop the ping";
  EXPECT_NE(Get("/plug/ping/status?type=99&json=1").body.find("\"ntripsvr-ping-interval\":\"0s\""), std::string::npos);
  // the same period as before the stop starts it again
  ASSERT_EQ(Apply(R"({"id":"ping","type":"gnss.caster","conf":{"ntripsvr-ping-interval":1}})"), "");
  EXPECT_TRUE(WaitFor([&] { return Count(up->Got(), "PING\r\n") >= stopped + 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(up->Got().rfind("ICY 200 OK\r\n\r\n", 0), 0u);
  Release("ping");
}

TEST(PlgGnssCasterTimed, GapWarningsFollowTraceAndThreshold) {
  struct Case {
    std::string id, conf;
    bool warns;
  } cases[] = {
      {"gap_traced", R"("ntripsvr-default-traceflag":1)", true},
      {"gap_untraced", R"("ntripsvr-default-traceflag":0)", false},
      {"gap_checked", R"("ntripsvr-default-traceflag":0,"ntripsvr-check-delay-secs":2.5)", true},
      {"gap_high", R"("ntripsvr-default-traceflag":1,"ntripsvr-check-delay-secs":10)", false},
  };
  std::vector<std::shared_ptr<gnssv2::PlgGnssCaster>> casters;
  std::vector<std::unique_ptr<Peer>> ups;
  for (const auto& k : cases) {
    casters.push_back(MakeCaster(k.id, k.conf));
    ASSERT_TRUE(casters.back());
    ups.push_back(Upload(casters.back()->ListenAddr(), "", "GAP"));
  }
  auto received = [&](size_t n) {
    for (auto& c : casters) {
      auto rec = c->FindNtripSvr("GAP");
      if (!rec || rec->recv_monitor->CurrSize.load() != int64_t(n)) return false;
    }
    return true;
  };
  const auto sentFirst = std::chrono::steady_clock::now();
  for (auto& u : ups) ASSERT_TRUE(u->Send("first"));
  // the pause starts once every caster has the first bytes: one that read them
  // late would see a gap shorter than the pause
  ASSERT_TRUE(WaitFor([&] { return received(5); }));
  const auto paused = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(3600));
  const auto sentSecond = std::chrono::steady_clock::now();
  for (auto& u : ups) ASSERT_TRUE(u->Send("second"));
  ASSERT_TRUE(WaitFor([&] { return received(11); }));
  // every caster's gap lies between these, however late its reads (its text rounds to 0.1 s)
  const double least = Secs(sentSecond - paused) - 0.05;
  const double most = Secs(std::chrono::steady_clock::now() - sentFirst) + 0.05;
  for (size_t i = 0; i < casters.size(); ++i) {
    SCOPED_TRACE(cases[i].id);
    auto rec = casters[i]->FindNtripSvr("GAP");
    double gap = -1;
    casters[i]->Messages().Range([&](const std::vector<std::string>& e) {
      if (double g = ReportedGap(e[0], "[GAP]接收数据延迟:"); g >= 0) gap = g;
      return true;
    });
    EXPECT_EQ(gap >= 0, cases[i].warns) << gap;
    if (!cases[i].warns) continue;
    EXPECT_GE(gap, least);
    EXPECT_LE(gap, most);
    if (rec->traceflag.load() == 1) {
      std::string own = Get("/plug/" + cases[i].id + "/status?type=4&mp=GAP&traceflag=-1", true).body;
      const double told = ReportedGap(own, "接收数据延迟:");
      EXPECT_GE(told, least) << own;
      EXPECT_LE(told, most) << own;
    }
  }
  for (const auto& k : cases) Release(k.id);
}

}  // namespace
}  // namespace castertest
