// "gnss.rtcm.analyzer.epoch" with its clocks injected: MSM epochs of the
// library's writer and a real capture with a gap cut into it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "gnss/GnssTypes.h"
#include "gnss/RtcmEpochEncoder.h"
#include "gnss/RtcmTime.h"
#include "gnss/WObs.h"
#include "ornis/gnss/tests/conv_test_support.h"
#include "ornis/gnssv2/RtcmAnalyzerEpochPlugin.h"
#include "ornis/gnssv2/SvPipePlugins.h"
#include "plg/plgbase/PlgIntf.h"
#include "test_services.h"

namespace {

using namespace convtest;
using gnssv2::PlgRtcmAnalyzerEpoch;

// 2026-11-18 12:00:00 GPS: week 2445, 302400 s
const utils::Time kT0 = gnss::TOW2TimeEx(2445, 302400000);

// MSM4 frames of one epoch holding a satellite of each system given
Bytes Epoch(const utils::Time& t, std::vector<uint8_t> systems = {gnss::SYS_GPS}) {
  gnss::GnssWObsEpoch w;
  w.TOW = uint32_t(t.Sub(gnss::TOW2TimeEx(2445, 0)).Milliseconds() % 604800000);
  for (uint8_t sys : systems) {
    gnss::WObsSignal s;
    s.NaviSys = sys;
    s.SatId = 7;
    s.SigId = 2;
    s.PsV = 2.2e7;
    s.PhV = 2.2e7 / gnss::SigWaveLen(sys, 2, 7);
    s.Cnr = 40;
    w.SetObsSignal(s);
  }
  return EncodeWObs(w, 4);
}

struct Report {
  std::string msg, t0, delay;
  int type = -1;
  int64_t t = 0;
  std::string states;  // "C0R0E0G1"
};

class RtcmAnalyzer : public PlgListTest<> {
 protected:
  void SetUp() override {
    PlgListTest::SetUp();
    gnssv2::RegisterSvPipePlugins();
    an = Load<PlgRtcmAnalyzerEpoch>(R"([{"id":"sink","type":"t.conv.sink","conf":{}},
      {"id":"an","type":"gnss.rtcm.analyzer.epoch","conf":{"monitor-sys":"G,R,C,E","output":"sink"}}])", "an");
    ASSERT_TRUE(an);
    an->GpsNow = [this] { return gpsNow; };
    an->LocalNow = [this] { return gpsNow; };
    an->ProcessStart = kT0.Add(-utils::kHour);
  }
  // the epoch of time t, received d seconds after it
  Error Put(const utils::Time& t, double d = 0.2, std::vector<uint8_t> systems = {gnss::SYS_GPS}) {
    gpsNow = t.Add(utils::Duration(int64_t(d * 1e9)));
    return an->DispatchData("", Any(), Any(utils::Bytes(Epoch(t, systems))), Any());
  }
  std::vector<Report> Reports() {
    std::vector<Report> out;
    std::lock_guard lk(Sink()->mu);
    for (auto& a : Sink()->others) {
      auto v = plgbase::SVFromAny(a);
      if (!v) continue;
      Report r;
      r.msg = v->StringByName("msg", "");
      r.t0 = v->StringByName("t0", "");
      r.delay = v->StringByName("delay", "");
      r.type = int(v->AsInt("type", -1));
      r.t = v->AsInt64("t", 0);
      SuperValue list = v->ValueByName("list");
      for (int64_t i = 0; i < list.Count(); ++i)
        r.states += list.AsRecord(i).StringByName("sys", "") + std::to_string(list.AsRecord(i).AsInt("state", -1));
      out.push_back(r);
    }
    return out;
  }
  int Count(const std::string& what) {
    int n = 0;
    an->Messages().Range([&](const std::vector<std::string>& a) {
      n += a[0].find(what) != std::string::npos;
      return true;
    });
    return n;
  }
  utils::Time gpsNow = kT0;
  std::shared_ptr<PlgRtcmAnalyzerEpoch> an;
};

TEST_F(RtcmAnalyzer, SystemsGapsAndLateEpochs) {
  ASSERT_FALSE(Put(kT0));
  auto r = Reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].msg, "状态变化");
  EXPECT_EQ(r[0].type, 1);
  EXPECT_EQ(r[0].states, "C0R0E0G1");
  EXPECT_EQ(r[0].t0, "2026-11-18 12:00:00");
  EXPECT_EQ(r[0].t, kT0.UnixSec());
  EXPECT_EQ(r[0].delay, "0.20");
  // steady and on time: nothing
  ASSERT_FALSE(Put(kT0.Add(utils::kSecond)));
  EXPECT_EQ(Reports().size(), 1u);
  // 2 s on: the missing epoch, then the state at the new one
  ASSERT_FALSE(Put(kT0.Add(utils::kSecond * 3)));
  r = Reports();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1].msg, "历元缺失");
  EXPECT_EQ(r[1].t0, "2026-11-18 12:00:02");
  EXPECT_EQ(r[1].states, "C0R0E0G0");
  EXPECT_EQ(r[1].delay, "");
  EXPECT_EQ(r[2].msg, "状态变化");
  EXPECT_EQ(r[2].t0, "2026-11-18 12:00:03");
  // 3.5 s late
  ASSERT_FALSE(Put(kT0.Add(utils::kSecond * 4), 3.5));
  r = Reports();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[3].msg, "历元延迟");
  EXPECT_EQ(r[3].delay, "3.50");
  // Galileo comes, GPS goes
  ASSERT_FALSE(Put(kT0.Add(utils::kSecond * 5), 0.2, {gnss::SYS_GAL}));
  r = Reports();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[4].msg, "状态变化");
  EXPECT_EQ(r[4].states, "C0R0E1G0");
}

TEST_F(RtcmAnalyzer, EpochsOutOfOrderFarOffOrTooEarlyAreIgnored) {
  ASSERT_FALSE(Put(kT0));
  ASSERT_FALSE(Put(kT0.Add(-utils::kSecond)));  // older than the last
  EXPECT_EQ(Count("[忽略]最后接收到历元时间:"), 1);
  ASSERT_FALSE(Put(kT0, 0.5));  // the same time again is accepted, quietly
  EXPECT_EQ(Reports().size(), 1u);
  // 11 minutes away from GPS time
  gpsNow = kT0.Add(utils::kSecond * 661);
  ASSERT_FALSE(an->DispatchData("", Any(), Any(utils::Bytes(Epoch(kT0.Add(utils::kSecond)))), Any()));
  EXPECT_EQ(Count("[忽略]当前GPS时间:"), 1);
  EXPECT_EQ(Reports().size(), 1u);
  // the process has run less than 30 s: ignored without a word
  an->ProcessStart = gpsNow.Add(-utils::kSecond * 10);
  ASSERT_FALSE(Put(kT0.Add(utils::kSecond * 30)));
  EXPECT_EQ(Reports().size(), 1u);
}

TEST_F(RtcmAnalyzer, PeriodicCheckAndTwoEpochsInOneDelivery) {
  an->PeriodicCheck();  // nothing accepted yet
  EXPECT_TRUE(Reports().empty());
  Bytes two = Epoch(kT0);
  const Bytes next = Epoch(kT0.Add(utils::kSecond));
  two.insert(two.end(), next.begin(), next.end());
  gpsNow = kT0.Add(utils::kSecond * 1 + utils::kMillisecond * 200);
  ASSERT_FALSE(an->DispatchData("", Any(), Any(utils::Bytes(two)), Any()));
  EXPECT_EQ(Count(utils::Sprintf("[2]个历元在同一个时刻收到, buf长度:%d", int64_t(two.size()))), 1);
  gpsNow = gpsNow.Add(utils::kSecond * 5);
  an->PeriodicCheck();
  auto r = Reports();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].msg, "定时检查");
  EXPECT_EQ(r[1].type, 0);
  EXPECT_EQ(r[1].delay, "5.20");
  // no data for 10 minutes: no periodic report
  gpsNow = gpsNow.Add(utils::kSecond * 600);
  an->PeriodicCheck();
  EXPECT_EQ(Reports().size(), 2u);
  EXPECT_NE(Status(*an, "type=97&flag=1").find("\"flag\":1"), std::string::npos);
  EXPECT_NE(Status(*an, "type=99").find("lastEpochT-delay"), std::string::npos);
  (void)an->OnObjectNotify(Any(), 1, Any());
  EXPECT_TRUE(an->DispatchData("", Any(), Any(utils::Bytes(next)), Any()));
}

TEST_F(RtcmAnalyzer, RealCaptureWithACutOutGap) {
  const std::string path = testsupport::SharedData("rtcm/captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3");
  REQUIRE_SHARED_DATA(path);
  (void)an->ReloadConf(Json(R"({"monitor-sys":"J"})"));
  std::ifstream f(path, std::ios::binary);
  const Bytes all(std::istreambuf_iterator<char>(f), {});
  // the frames with their epoch's GPS time of week (0 for other messages)
  std::vector<std::pair<uint32_t, Bytes>> frames;
  gnss::Rtcm3RawBufDecoder d;
  d.OnRtcmBuf = [&](gnss::ByteSpan fr) {
    const uint16_t id = uint16_t(utils::GetBitU64(fr, 24, 12));
    uint32_t tow = 0;
    if (id >= 1071 && id <= 1127 && id % 10 == 4) {
      auto m = gnss::NewRtcmRawMsm4();
      if (!m->DecodeMsm(fr)) tow = m->Header.GetTOW();
    }
    frames.emplace_back(tow, Bytes(fr.begin(), fr.end()));
  };
  d.InputBuf(gnss::ByteSpan(all.data(), all.size()));
  ASSERT_GT(frames.size(), 5000u);
  uint32_t first = 0;
  for (auto& fr : frames)
    if (fr.first) {
      first = fr.first;
      break;
    }
  // cut the epochs 100 s to 104 s after the first one
  const uint32_t cutFrom = first + 100000, cutTo = first + 105000;
  const utils::Time base = gnss::TOW2TimeEx(2190, 0);
  an->ProcessStart = base.Add(-utils::kHour);
  for (auto& [tow, bytes] : frames) {
    if (tow >= cutFrom && tow < cutTo) continue;
    if (tow) gpsNow = gnss::TOW2Time(base.Add(utils::kMillisecond * int64_t(first)), tow).Add(utils::kMillisecond * 300);
    ASSERT_FALSE(an->DispatchData("", Any(), Any(utils::Bytes(bytes)), Any()));
  }
  const auto r = Reports();
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(r[0].msg, "状态变化");
  // the capture begins inside an epoch: all five systems show from the second on
  EXPECT_TRUE(std::any_of(r.begin(), r.begin() + 2, [](const Report& x) { return x.states == "C1R1E1J1G1"; }));
  // the cut: one missing-epoch report at its start, then the state
  const utils::Time gapStart = gnss::TOW2Time(base.Add(utils::kMillisecond * int64_t(first)), cutFrom);
  bool found = false;
  for (size_t i = 0; i + 1 < r.size(); ++i) {
    if (r[i].msg == "历元缺失" && r[i].t == gapStart.UnixSec()) {
      found = true;
      EXPECT_EQ(r[i + 1].msg, "状态变化");
      EXPECT_EQ(r[i + 1].t, gapStart.UnixSec() + 5);
    }
  }
  EXPECT_TRUE(found);
  for (auto& x : r) EXPECT_NE(x.msg, "历元延迟");  // every epoch came 0.3 s after its time
}

}  // namespace
