#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "capture_support.h"
#include "gis/Nmea.h"
#include "plugs/gnssio/Comm.h"
#include "plugs/gnssio/CommMultiChannel.h"
#include "plugs/gnssio/CommNMEAGetter.h"
#include "plugs/gnssio/CommNtripClient.h"
#include "sanitizers.h"

using namespace gnssio;
using namespace gnssio_test;
using namespace std::chrono_literals;

namespace {

std::string ValidGGA() {
  gis::NMEA n;
  (void)n.ParseText(NtripGGATemplate());
  return n.Encode();  // 15 fields, fresh checksum
}

std::string ValidRMC() {
  std::string body = "GPRMC,093000.00,A,3030.0000,N,11430.0000,E,0.0,0.0,191226,,,A";
  char cs[3];
  std::snprintf(cs, sizeof cs, "%02X", int(gis::CRC(utils::AsBytes(body))));
  return "$" + body + "*" + cs;
}

std::vector<std::string> Pick(const std::vector<std::string>& blocks) {
  NmeaSentencePicker p;
  std::vector<std::string> out;
  for (const auto& b : blocks)
    p.Input(utils::AsBytes(b), int(b.size()),
            [&](utils::ByteSpan s) { out.emplace_back(reinterpret_cast<const char*>(s.data()), s.size()); });
  return out;
}

}  // namespace

TEST(GnssioNmeaGetter, SentenceAssembly) {
  const std::string gga = ValidGGA();
  const size_t star = gga.find('*');
  std::string bad = gga;
  bad[bad.size() - 1] = bad[bad.size() - 1] == '0' ? '1' : '0';
  std::string binary("\x01$\xff\x00\x10", 5);
  struct Case {
    const char* name;
    std::vector<std::string> blocks;
    size_t want;
  } cases[] = {
      {"stray bytes, sentence, CR LF", {"\x01\x02" + gga + "\r\n"}, 1},
      {"wrong checksum", {"\x01\x02" + bad + "\r\n"}, 0},
      {"split before the star", {gga.substr(0, star), gga.substr(star) + "\r\n"}, 1},
      // kept: the checksum digits of the next block complete it
      {"split right after the star", {gga.substr(0, star + 1), gga.substr(star + 1) + "\r\n"}, 1},
      {"split between the digits", {gga.substr(0, star + 2), gga.substr(star + 2) + "\r\n"}, 1},
      {"RMC has too few fields", {ValidRMC() + "\r\n"}, 0},
      {"false start in binary data", {binary + gga + "\r\n"}, 1},
      {"two sentences in one block", {gga + "\r\n" + gga + "\r\n"}, 2},
      {"1100 bytes without a star", {"$" + std::string(1100, 'a') + gga}, 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = Pick(tc.blocks);
    ASSERT_EQ(got.size(), tc.want);
    for (const auto& g : got) EXPECT_EQ(g, gga);
  }
}

TEST(GnssioNmeaGetter, WrapsItsInnerChannel) {
  RegisterCapture();
  auto [c, err] = CreateCommFromCmdLine("nmeagetter://capture://nmea1");
  ASSERT_FALSE(err) << err.Msg();
  auto inner = Capture("nmea1");
  ASSERT_TRUE(inner);
  BlockRecorder r;
  c->AddListener(&r);
  c->Start();
  EXPECT_EQ(r.connects, 0);  // connects are not passed on
  inner->Feed("junk" + ValidGGA() + "\r\nmore");
  EXPECT_EQ(r.Blocks(), std::vector<std::string>{ValidGGA()});
  EXPECT_EQ(c->Send(utils::AsBytes(std::string("abc")), 3), 3);
  ASSERT_EQ(inner->Sent().size(), 1u);
  c->Stop();
  EXPECT_EQ(r.disconnects, 0);
  c->RemoveListener(&r);
  auto [n1, e1] = CreateCommFromCmdLine("nmeagetter://");
  EXPECT_FALSE(n1);
  EXPECT_TRUE(e1);
  auto [n2, e2] = CreateCommFromCmdLine("nmeagetter://udp://x");
  EXPECT_FALSE(n2);
  EXPECT_TRUE(e2);
}

TEST(GnssioMultiChannel, PrefersTheLowestNumberAndFailsOverAfter5s) {
  RegisterCapture();
  auto [c, err] = CreateCommFromCmdLine(
      R"(multichannel://{"caption":"mc","list":[{"cmdline":"capture://mA","sn":1},{"cmdline":"capture://mB","sn":2},{"cmdline":"udp://x"}]})");
  ASSERT_FALSE(err) << err.Msg();
  auto mc = std::dynamic_pointer_cast<CommMultiChannel>(c);
  ASSERT_TRUE(mc);
  ASSERT_EQ(mc->Members().size(), 2u);  // the bad item is skipped
  auto a = Capture("mA");
  auto b = Capture("mB");
  BlockRecorder r;
  mc->AddListener(&r);
  mc->Start();
  a->Feed("a-first");  // each member's first block is dropped
  b->Feed("b-first");
  // no member in use yet: asks for a pick, dropped; but the pick a member's
  // connect asked for may land between a1's arrival and its check, and
  // then a1 is the chosen member's and goes out
  a->Feed("a1");
  b->Feed("b1");
  auto waitCur = [&](const std::string& caption) {
    for (int i = 0; i < 100 * testsupport::kWaitCeilingScale; ++i) {
      if (auto m = mc->Current(); m && m->caption == caption) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  ASSERT_TRUE(waitCur("00"));
  auto t0 = std::chrono::steady_clock::now();
  a->Feed("a2");
  b->Feed("b2");
  const auto before = r.Blocks();
  EXPECT_TRUE(before == std::vector<std::string>{"a2"} || before == (std::vector<std::string>{"a1", "a2"}))
      << testing::PrintToString(before);
  // member 1 falls silent: after 5 s member 2 takes over. Member 2 is fed
  // until it has taken over: its blocks ask for the pick, and a feeder slowed
  // by load may have sent its last one before the 5 s were over
  auto cur = [&] {
    auto m = mc->Current();
    return m ? m->caption : std::string();
  };
  const auto until = t0 + 5s + testsupport::WaitCeiling(1s);
  while (cur() != "01" && std::chrono::steady_clock::now() < until) {
    b->Feed("b-keep");
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(waitCur("01"));
  // (less a little: the silence is timed on the wall clock)
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 4900ms) << "taken over before member 1 was silent 5 s";
  b->Feed("b3");
  EXPECT_EQ(r.Blocks().back(), "b3");
  // member 1 delivers again: its block switches back (and is dropped)
  a->Feed("a-back");
  ASSERT_TRUE(waitCur("00"));
  a->Feed("a3");
  b->Feed("b4");
  auto blocks = r.Blocks();
  EXPECT_EQ(blocks.back(), "a3");
  for (const auto& x : blocks) EXPECT_TRUE(x != "a-first" && x != "b-first" && x != "b1" && x != "a-back") << x;
  EXPECT_EQ(r.connects, 0);
  EXPECT_EQ(mc->Send(utils::AsBytes(std::string("x")), 1), 0);
  mc->Stop();
  mc->RemoveListener(&r);
}

TEST(GnssioMultiChannel, RefusedConfigurations) {
  auto [c1, e1] = CreateCommFromCmdLine("multichannel://not json");
  EXPECT_FALSE(c1);
  ASSERT_TRUE(e1);
  EXPECT_EQ(e1.Msg(), "非法的[multichannel]配置:multichannel://not json");
  auto [c2, e2] = CreateCommFromCmdLine(R"(multichannel://{"caption":"x"})");
  EXPECT_FALSE(c2);
  ASSERT_TRUE(e2);
  EXPECT_EQ(e2.Msg(), R"(multichannel:配置非法, 缺少channel(list):multichannel://{"caption":"x"})");
  // a member that never connects: Stop returns at once
  auto [c3, e3] = CreateCommFromCmdLine(R"(multichannel://{"list":[{"cmdline":"tcp://127.0.0.1:1"}]})");
  ASSERT_FALSE(e3);
  c3->Start();
  auto t0 = std::chrono::steady_clock::now();
  c3->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, testsupport::WaitCeiling(500ms));
  std::this_thread::sleep_for(100ms);
}
