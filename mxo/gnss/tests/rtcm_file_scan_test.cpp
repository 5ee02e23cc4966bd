// The read of a whole recording before it is converted: frames refused for
// their CRC counted once, a last frame cut short found, and the date of an
// undated recording taken so that its last epoch lies before the clock.
#include "gnss/RtcmFileScan.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "msm_frame_support.h"
#include "test_services.h"

using namespace gnss;

namespace {

std::vector<uint8_t> GpsMsm(uint32_t tow) {
  gnsstest::MsmFields f;
  f.kind = 4;
  f.msgId = 1074;
  f.epoch = tow;
  f.sats = {5};
  f.sigs = {2};
  f.cells = {1};
  f.roughMs = {70};
  f.roughMod = {0};
  f.pr = {100};
  f.ph = {200};
  f.lock = {9};
  f.half = {0};
  f.cnr = {40};
  return gnsstest::MsmFrame(f);
}

RtcmFileScan Scan(const std::vector<uint8_t>& bytes) {
  testsupport::TempDir dir;
  const std::string p = dir.str() + "/s.rtcm3";
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return ScanRtcmFile(p);
}

TEST(RtcmFileScan, RefusedAndCutFrames) {
  const auto a = GpsMsm(1000), b = GpsMsm(2000), c = GpsMsm(3000);
  std::vector<uint8_t> bytes(a);
  auto bad = b;
  bad[8] ^= 0x40;  // one bit of the payload
  bytes.insert(bytes.end(), bad.begin(), bad.end());
  bytes.insert(bytes.end(), c.begin(), c.end());
  // the last frame cut short
  bytes.insert(bytes.end(), a.begin(), a.begin() + 9);
  const RtcmFileScan s = Scan(bytes);
  EXPECT_EQ(s.frames, 2);
  EXPECT_EQ(s.badCrc, 1);
  EXPECT_EQ(s.obsMsgs, 2);
  EXPECT_EQ(s.cutAt, int64_t(a.size() + bad.size() + c.size()));
  EXPECT_EQ(s.cutHeld, 9u);
  EXPECT_EQ(s.firstTow, 1000u);
  EXPECT_EQ(s.spanMs, 2000);

  const RtcmFileScan whole = Scan(a);
  EXPECT_EQ(whole.badCrc, 0);
  EXPECT_EQ(whole.cutAt, -1);
  EXPECT_TRUE(Scan({}).err.Msg().empty());
  EXPECT_FALSE(ScanRtcmFile("/no/such/file.rtcm3").err.Msg().empty());
}

// A recording of the last minute of the week, whose time of week lies an
// hour after the clock's: without an ephemeris it is of last week (the
// nearest week would put it in the future), and a recording that ends just
// before the clock's time of week is of this week.
TEST(RtcmFileScan, UndatedRecordingEndsBeforeTheClock) {
  const Time now = GetNowGPST();
  const int64_t nowMs = int64_t(DecodeGpsTime(now).second * 1000);
  // ms of the last epoch after the clock's time of week
  for (int64_t lastFromNow : {int64_t(3600000), int64_t(-60000), int64_t(302400000 - 5000)}) {
    const int64_t last = ((nowMs + lastFromNow) % 604800000 + 604800000) % 604800000;
    const int64_t first = (last - 10000 + 604800000) % 604800000;
    std::vector<uint8_t> bytes = GpsMsm(uint32_t(first));
    const auto end = GpsMsm(uint32_t(last));
    bytes.insert(bytes.end(), end.begin(), end.end());
    bool byClock = false;
    const Time ref = Scan(bytes).RefTime(&byClock);
    EXPECT_TRUE(byClock);
    const Time lastTime = ref.Add(utils::kMillisecond * 10000);
    EXPECT_FALSE(lastTime.After(GetNowGPST())) << lastFromNow;
    // a week before the clock's time of week, or as much before it as said
    const double before = lastFromNow > 0 ? 604800.0 - double(lastFromNow) / 1000 : -double(lastFromNow) / 1000;
    EXPECT_NEAR(now.Sub(lastTime).Seconds(), before, 2.0) << lastFromNow;
  }
}

}  // namespace
