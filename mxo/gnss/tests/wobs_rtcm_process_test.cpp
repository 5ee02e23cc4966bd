// WObs RINEX text checked by the shared format checker (python3).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/WObsRinex.h"
#include "gnss/WObsRtcm.h"
#include "gnss_test_support.h"
#include "test_services.h"
#include "wobs_fixture_support.h"

using namespace gnss;
using gnsstest::Slurp;
using utils::ByteSpan;

// a series with consistent Doppler and one lock loss passes the independent
// format check
TEST(WObsRinex, WrittenTextPassesTheFormatCheck) {
  const std::string tool = testsupport::SharedDataRoot() + "/../tools/rinex3_check.py";
  REQUIRE_SHARED_DATA(tool);
  const std::string text = wobsfix::LockLossSeriesText();
  testsupport::TempDir dir;
  const std::filesystem::path tmp = dir.path() / "wobs_rinex_check.rnx";
  std::ofstream(tmp, std::ios::binary) << text;
  EXPECT_EQ(std::system(("/usr/bin/python3 '" + tool + "' '" + tmp.string() + "'").c_str()), 0) << text;
}

// a real capture with station messages and MSM7 Doppler through the WObs
// decoder and writer: the file passes the format check
TEST(WObsRinex, RealCaptureIsValidRinex) {
  const std::filesystem::path src =
      std::filesystem::path(testsupport::SharedData("rtcm")) / "captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3";
  const std::string tool = testsupport::SharedDataRoot() + "/../tools/rinex3_check.py";
  REQUIRE_SHARED_DATA(src, tool);
  const std::string raw = Slurp(src.string());
  const ByteSpan bytes(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  // the station records and a time reference from the stream
  GnssSVEpochRtcmDecoder sv;
  sv.OutputMessageFunc = [](const std::string&, const std::vector<utils::Any>&) {};
  sv.InputBuf(bytes);
  sv.InputDone();
  auto info = std::make_shared<GnssSVStreamInfo>(sv.StreamInfo());
  Time ref = info->EphemerisRefTime();
  ASSERT_FALSE(ref.IsZero());

  WObsEpochRtcmDecoder d;
  d.OutputMessageFunc = [](const std::string&, const std::vector<utils::Any>&) {};
  WObsRinex w;
  w.Stream = info;
  w.OnGetTimeFunc = [&](GnssWObsEpoch& e) { return ref = e.GetGpsTime(ref); };
  std::string body;
  w.RinexOutputFn = [&](GnssWObsEpoch&, const std::string& t) { body += t; };
  int epochs = 0;
  d.OnEpochFunc = [&](GnssWObsEpoch& e, int) {
    if (epochs++ == 0) w.StartTime_OBS = e.GetGpsTime(ref);
    auto copy = NewGnssWObsEpoch();
    copy->CopyFrom(e);
    w.InputWObs(std::move(copy));
  };
  d.InputBuf(bytes);
  d.InputDone();
  w.ProcessCache();
  EXPECT_GT(epochs, 10);
  const std::string text = w.GetRinexHeader() + body;
  EXPECT_NE(text.find("TRIMBLE NETR9"), std::string::npos);
  testsupport::TempDir dir;
  const std::filesystem::path tmp = dir.path() / "wobs_real_check.rnx";
  std::ofstream(tmp, std::ios::binary) << text;
  EXPECT_EQ(std::system(("/usr/bin/python3 '" + tool + "' '" + tmp.string() + "'").c_str()), 0);
}
