// The RTCM decoder plug-in without a start time: the stream's first
// ephemeris gives the GPS week; epochs before it wait. Epochs are caught by
// a sink plug-in, which also checks that the decoder's lock is free while it
// receives them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gnss/RtcmTime.h"
#include "gnss/tests/sv_stream_frames.h"
#include "ornis/gnssv2/SvPipePlugins.h"
#include "ornis/gnssv2/tests/gps_msm_frames.h"
#include "plg/plgbase/PlgLoader.h"
#include "sanitizers.h"
#include "utils/DetachedThread.h"

namespace {

using gnssv2::Any;
using gnssv2::Error;
using gnssv2::SuperValue;
using Bytes = std::vector<uint8_t>;

struct Dated {
  uint32_t week, tow;
};

class WeekSink : public utils::Object, public plgbase::IDispatchData, public wrapper::IReloadConf {
 public:
  Error ReloadConf(SuperValue) override { return Error(); }
  Error DispatchData(const std::string&, const Any&, const Any& data, const Any&) override {
    auto* d = data.Probe<gnssv2::SvEpochData>();
    if (!d || !d->epoch) return Error();
    // the decoder's configuration takes its lock: it must be free now
    if (auto dec = decoder.lock()) {
      // a thread of its own: if the lock were held it would wait for this
      // delivery to return instead of blocking the test
      auto done = std::make_shared<std::promise<void>>();
      std::future<void> f = done->get_future();
      utils::StartDetached([dec, done] {
        (void)dec->ReloadConf(*wrapper::NewSVFromBuf(R"({"sync":1})").value);
        done->set_value();
      });
      lockFree.push_back(f.wait_for(testsupport::WaitCeiling(std::chrono::seconds(5))) == std::future_status::ready);
    }
    std::lock_guard lk(mu);
    got.push_back({d->epoch->Week, d->epoch->TOW});
    return Error();
  }
  std::mutex mu;
  std::vector<Dated> got;
  std::vector<bool> lockFree;
  std::weak_ptr<gnssv2::GnssSvRtcmDecPlg> decoder;
};

std::shared_ptr<WeekSink> g_sink;

const bool kSinkType = [] {
  (void)utils::RegisterCreate("t.svweeksink", [](const gnssv2::AnyList&) {
    g_sink = std::make_shared<WeekSink>();
    return std::pair<Any, Error>(Any(std::static_pointer_cast<utils::Object>(g_sink)), Error());
  });
  return true;
}();

// one GPS MSM4 epoch of two satellites at a time of week
Bytes Msm(uint32_t tow) { return gnssv2test::GpsMsm4(tow); }

class SvRtcmWeek : public ::testing::Test {
 protected:
  void SetUp() override { gnssv2::RegisterSvPipePlugins(); }
  // only this test's plug-ins: others in the same program (the control API) stay
  void TearDown() override {
    for (const char* id : {"rawdec", "sink"}) plgbase::PlgLoadCloseConf(id);
    g_sink.reset();
  }
  // runs the stream through a decoder (with "starttime" when given); the
  // stderr text of the run
  std::string Run(const std::vector<Bytes>& frames, const std::string& start = "") {
    const std::string list = R"([{"id":"sink","type":"t.svweeksink","conf":{}},
      {"id":"rawdec","type":"gnss.sv.rtcm.dec","conf":{"sync":1,"starttime":")" + start + R"(","output":"sink"}}])";
    plgbase::ListResult r = plgbase::ReloadPlugsJSONStr(list);
    EXPECT_FALSE(r.err) << r.err.Msg();
    Any o = plgbase::FindPluginByID("rawdec");
    auto dec = std::dynamic_pointer_cast<gnssv2::GnssSvRtcmDecPlg>(*o.ObjPtr());
    EXPECT_TRUE(dec && g_sink);
    if (!dec || !g_sink) return "";
    g_sink->decoder = dec;
    testing::internal::CaptureStderr();
    for (const auto& f : frames)
      (void)dec->DispatchData("", Any(), Any(utils::Bytes(f.begin(), f.end())), Any());
    (void)dec->DispatchData("", Any(), Any(utils::Bytes()), Any());
    return testing::internal::GetCapturedStderr();
  }
};

constexpr uint32_t kWed = 302400000;  // Wednesday 12:00 in ms of week

TEST_F(SvRtcmWeek, AnOldEphemerisDatesTheEpochsBeforeAndAfterIt) {
  // a 2018 recording: 10-bit week 976 is week 2000, the cycle nearest now
  const std::string err =
      Run({Msm(kWed), Msm(kWed + 1000), svframes::Eph1019(976, 302400), Msm(kWed + 2000), Msm(kWed + 3000)});
  ASSERT_EQ(g_sink->got.size(), 4u);
  for (const auto& d : g_sink->got) EXPECT_EQ(d.week, 2000u) << d.tow;
  EXPECT_EQ(g_sink->got.front().tow, kWed);
  EXPECT_EQ(g_sink->got.back().tow, kWed + 3000);
  EXPECT_EQ(err.find("starttime"), std::string::npos) << err;
  // every hand-off ran without the decoder's lock
  EXPECT_EQ(g_sink->lockFree, std::vector<bool>(4, true));
}

TEST_F(SvRtcmWeek, GalileoWeekIsPreferredAndTheRolloverStepsOneWeek) {
  const uint32_t end = 604798000;
  const std::string err = Run({svframes::Eph1019(977, 604000), svframes::Eph1045(976, 604200), Msm(end),
                               Msm(end + 1000), Msm(0), Msm(1000)});
  ASSERT_EQ(g_sink->got.size(), 4u);
  // Galileo week 976 is GPS week 2000; the 10-bit GPS week would say 2001
  const std::vector<uint32_t> weeks = {2000, 2000, 2001, 2001};
  for (size_t i = 0; i < weeks.size(); ++i) EXPECT_EQ(g_sink->got[i].week, weeks[i]) << i;
  EXPECT_TRUE(err.empty()) << err;
}

// The clock's rule, that of every writer: epochs of a time of week two hours
// after the clock's are of the week before, never of the future.
TEST_F(SvRtcmWeek, WithoutEphemerisTheClockDatesAndOneWarningSaysSo) {
  constexpr int64_t kWeekMs = int64_t(gnss::WEEK_SECS) * 1000;
  const int64_t nowMs = int64_t(gnss::DecodeGpsTime(gnss::GetNowGPST()).second * 1000);
  const auto tow = uint32_t((nowMs / 1000 * 1000 + 2 * 3600000) % kWeekMs);
  const std::string err = Run({Msm(tow), Msm(tow + 1000), Msm(tow + 2000)});
  ASSERT_EQ(g_sink->got.size(), 3u);
  const gnss::Time t = gnss::TOW2TimeEx(int(g_sink->got[0].week), g_sink->got[0].tow);
  EXPECT_NEAR(gnss::GetNowGPST().Sub(t).Seconds(), double(gnss::WEEK_SECS) - 2 * 3600.0, 60.0);
  EXPECT_NE(err.find("the epochs are dated in the latest week that ends them before the clock"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("starttime"), err.rfind("starttime")) << "one warning only: " << err;
}

TEST_F(SvRtcmWeek, AStartTimeDatesAStreamWithoutEphemeris) {
  const std::string err = Run({Msm(kWed), Msm(kWed + 1000)}, "2026-11-18 11:00:00");
  ASSERT_EQ(g_sink->got.size(), 2u);
  for (const auto& d : g_sink->got) EXPECT_EQ(d.week, 2445u);
  EXPECT_TRUE(err.empty()) << err;
}

// the week of the stream's own ephemeris (10 bits: the cycle nearest the
// start) wins over a start time it contradicts, and one warning says so
TEST_F(SvRtcmWeek, TheStreamsWeekWinsOverAStartTimeItContradicts) {
  const std::string err = Run({svframes::Eph1019(976, 302400), Msm(kWed), Msm(kWed + 1000)}, "2026-11-18 11:00:00");
  ASSERT_EQ(g_sink->got.size(), 2u);
  for (const auto& d : g_sink->got) EXPECT_EQ(d.week, 2000u);
  EXPECT_NE(err.find("not in the week of \"starttime\""), std::string::npos) << err;
  EXPECT_EQ(err.find("starttime"), err.rfind("starttime")) << "one warning only: " << err;
}

// Another recording joined in time order of week: its own ephemeris dates it
// a hundred weeks later, and the epochs after it take that date (they were
// placed near the first recording's, in its week), said once.
TEST_F(SvRtcmWeek, ALaterEphemerisOfAnotherDateDatesTheEpochsAfterIt) {
  const std::string err = Run({svframes::Eph1045(976, 302400), Msm(kWed), Msm(kWed + 1000),
                               svframes::Eph1045(1076, 302400), Msm(kWed + 2000), Msm(kWed + 3000)});
  ASSERT_EQ(g_sink->got.size(), 4u);
  const std::vector<uint32_t> weeks = {2000, 2000, 2100, 2100};
  for (size_t i = 0; i < weeks.size(); ++i) EXPECT_EQ(g_sink->got[i].week, weeks[i]) << i;
  EXPECT_NE(err.find("recordings of other dates joined"), std::string::npos) << err;
}

}  // namespace
