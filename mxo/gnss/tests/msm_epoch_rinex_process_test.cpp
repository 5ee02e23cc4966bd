// Epochs of a real MSM7 stream written as RINEX 3.04 observation records with
// the epoch lines, checked by the independent RINEX 3 checker (layout,
// Doppler against the phase change, loss of lock). The stream gives its
// phase-range rates with the sign of the range change, as MSM defines them;
// the u-blox captures here send the opposite sign, which no per-epoch writer
// can tell.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "gnss/Rtcm3RawBufDecoder.h"
#include "gnss/RtcmMsmEpoch.h"
#include "msm_epoch_support.h"
#include "test_services.h"

using namespace gnss;
using namespace gnsstest;

namespace {

// Pads or cuts the text to 60 characters, because RINEX header labels start in column 61.
std::string Rec(const std::string& text, const std::string& label) {
  std::string s = text;
  s.resize(60, ' ');
  return s + label + "\n";
}

}  // namespace

// The whole capture is decoded before any text is written, since the header must list the signal
// types of all epochs ahead of the first record.
TEST(RtcmMsmEpochRinex, RealEpochsPassTheRinexChecker) {
  const std::string capture = testsupport::SharedData("rtcm/captures/rtcm3.2.log");
  const std::string checker = testsupport::SharedDataRoot() + "/../tools/rinex3_check.py";
  REQUIRE_SHARED_DATA(capture, checker);
  std::ifstream in(capture, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::shared_ptr<RtcmMsmEpoch>> epochs;
  RtcmMsmEpochInput input;
  input.OnRtcmMsmEpochEnd = [&](std::shared_ptr<RtcmMsmEpoch> e) { epochs.push_back(std::move(e)); };
  RinexHeader types;
  Rtcm3RawBufDecoder framer;
  framer.OutputWarning = false;
  framer.OnRtcmBuf = [&](ByteSpan f) {
    auto m = DecodedMsm(std::vector<uint8_t>(f.begin(), f.end()), Utc(2021, 6, 1));
    // Frames that give no decoded MSM are passed over. The others feed the type list and the epoch
    // builder alike, so the header covers what the records hold.
    if (!m) return;
    types.CheckAddMsmHeader(*m->Header);
    input.InputMsm(m);
  };
  framer.InputBuf(bytes);
  // The last epoch has no later message to end it, so the input is closed before the epochs are
  // counted.
  input.Close();
  ASSERT_GT(epochs.size(), 60u);
  // Sorting comes after the last type is added and before the header and records are written,
  // since both take their column order from types.
  for (uint8_t sys : {SYS_BDS, SYS_GPS, SYS_GLO, SYS_GAL, SYS_QZS}) types.SortSign(sys);

  std::string text;
  text += Rec("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE");
  text += Rec("test                tester              20240101 000000 UTC", "PGM / RUN BY / DATE");
  text += Rec("BASE", "MARKER NAME");
  text += Rec("tester              tester", "OBSERVER / AGENCY");
  text += Rec("0                   RECEIVER            1.0", "REC # / TYPE / VERS");
  text += Rec("0                   ANTENNA", "ANT # / TYPE");
  text += Rec("        0.0000        0.0000        0.0000", "APPROX POSITION XYZ");
  text += Rec("        0.0000        0.0000        0.0000", "ANTENNA: DELTA H/E/N");
  text += types.PrintSignHeader();
  auto c = epochs[0]->EpochTime.ToUTC().Fields();
  char first[80];
  std::snprintf(first, sizeof first, "  %04lld    %02d    %02d    %02d    %02d   %02d.0000000     GPS", (long long)c.year,
                c.month, c.day, c.hour, c.minute, c.second);
  text += Rec(first, "TIME OF FIRST OBS");
  text += Rec("", "SYS / PHASE SHIFT");
  text += Rec("  0", "GLONASS SLOT / FRQ #");
  text += Rec("", "GLONASS COD/PHS/BIS");
  text += Rec("", "END OF HEADER");
  int lines = 0;
  for (const auto& e : epochs) {
    // The body is built first because the epoch line above it carries the satellite count n.
    auto [n, body] = e->ToRinex3String(types);
    auto f = e->EpochTime.ToUTC().Fields();
    char head[64];
    // Seconds have seven decimals, so nanoseconds are divided by 100: 500000000 prints as
    // .5000000. The 0 after them is the epoch flag.
    std::snprintf(head, sizeof head, "> %04lld %02d %02d %02d %02d %2d.%07d  0%3d\n", (long long)f.year, f.month, f.day,
                  f.hour, f.minute, f.second, f.nsec / 100, n);
    text += head + body;
    lines += n;
  }
  testsupport::TempDir dir;
  const std::string path = dir.str() + "/epochs.rnx";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // checker opens it.
  std::ofstream(path) << text;
  auto r = testsupport::Run("/usr/bin/python3 '" + checker + "' '" + path + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  std::printf("%zu epochs, %d satellite lines: %s", epochs.size(), lines, r.out.c_str());
}
