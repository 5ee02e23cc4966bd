// qrv-2dir and gnsvert on small fixtures cut from the shared real captures,
// each showing one way a conversion went wrong: GLONASS phases of a slot the
// nominal table knows otherwise, BeiDou epochs in the 14 s after a week
// starts, MSM and legacy messages of one time, RINEX 2.11 types, runs that
// write nothing, damaged inputs, undated recordings, antenna descriptors,
// BeiDou signal 22 and the tool's own command line. Values are checked with
// the independent decoding of tests/support/rtcm3_rinex_reference.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "conversion_run.h"
#include "gnss/GnssStation.h"
#include "gnss/GnssTypes.h"
#include "rtcm_capture_cut.h"
#include "utils/BytesBuilder.h"
#include "utils/Format.h"

namespace {

using convrun::Tool;
namespace fs = std::filesystem;

constexpr const char* kStart = "2024-01-10 12:00:00";
const Tool kAll[] = {Tool::Qrv2dir, Tool::Gnsvert3, Tool::Gnsvert2};

std::string Capture(const std::string& rel) { return testsupport::SharedData("rtcm/" + rel); }

// the frames of the first n epoch times of MSMs (other frames among them
// kept), ending with the last MSM
std::vector<capcut::Frame> FirstEpochs(const std::vector<capcut::Frame>& all, size_t n) {
  std::vector<capcut::Frame> out;
  std::set<int64_t> times;
  for (const auto& f : all) {
    if (capcut::MsmSystem(f.Id()) && capcut::MsmSystem(f.Id()) != 'R') {
      times.insert(capcut::MsmGpsTow(f));
      if (times.size() > n) break;
    }
    out.push_back(f);
  }
  while (!out.empty() && !capcut::MsmSystem(out.back().Id())) out.pop_back();
  return out;
}

// the epoch lines of a RINEX 2.11 observation text
size_t Rinex2Epochs(const std::string& text) {
  static const std::regex kEpoch(R"(^ \d\d [ \d]\d [ \d]\d [ \d]\d [ \d]\d [ \d]\d\.\d{7}  \d)");
  size_t n = 0;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) n += std::regex_search(l, kEpoch) ? 1 : 0;
  return n;
}

#define REQUIRE_REFERENCE() \
  REQUIRE_TOOL(testsupport::Run("test -x /usr/bin/python3").status == 0, "/usr/bin/python3")

// converts a fixture with every tool and checks the result against the independent decoding
void ExpectAllEqualTheStream(const std::string& src, const std::string& args, const std::string& refOpts) {
  for (Tool t : kAll) {
    SCOPED_TRACE(convrun::ToolName(t));
    testsupport::TempDir dir;
    const auto c = convrun::Convert(t, src, dir.str(), args);
    ASSERT_EQ(c.run.status, 0) << c.run.out;
    ASSERT_FALSE(c.files.empty()) << c.run.out;
    const auto k = convrun::Reference(t, src, c, refOpts);
    EXPECT_TRUE(k.differences.empty() && k.status == 0) << k.json;
    EXPECT_GT(convrun::Cells(k), 0) << k.json;
  }
}

// A GLONASS satellite in slot 26, whose nominal channel is +7, with the
// channel +3 its MSM7 says: its phases and Dopplers are of channel +3, and
// the header lists it so.
TEST(ConversionItems, GlonassPhasesTakeTheStreamsChannel) {
  REQUIRE_REFERENCE();
  const std::string capture = Capture("captures/pygpsdata-rtcm3.log");
  REQUIRE_SHARED_DATA(capture);
  testsupport::TempDir dir;
  auto frames = FirstEpochs(capcut::ReadFrames(capture), 5);
  int moved = 0;
  for (auto& f : frames)
    if (f.Id() == 1087) moved += capcut::MoveMsmSatellite(f, 23, 26) ? 1 : 0;
  ASSERT_EQ(moved, 5);
  const std::string src = dir.str() + "/r26.rtcm3";
  capcut::WriteFrames(src, frames);
  ExpectAllEqualTheStream(src, std::string("-starttime=") + convrun::Q(kStart),
                          std::string("--start ") + convrun::Q(kStart));
  for (Tool t : {Tool::Qrv2dir, Tool::Gnsvert3}) {
    testsupport::TempDir out;
    const auto c = convrun::Convert(t, src, out.str(), std::string("-starttime=") + convrun::Q(kStart));
    ASSERT_EQ(c.files.size(), 1u) << c.run.out;
    const std::string slots = convrun::HeaderRecord(convrun::Slurp(c.files[0]), "GLONASS SLOT / FRQ #");
    EXPECT_NE(slots.find("R26  3"), std::string::npos) << convrun::ToolName(t) << ": " << slots;
  }
}

// STR24's epochs moved to the end of a GPS week: in the 14 s after the week
// starts its BeiDou MSMs carry a negative time of week. They belong to the
// epochs of the other systems at the same instant, in the new week.
TEST(ConversionItems, BeidouEpochsAfterTheWeekStartJoinTheirEpochs) {
  REQUIRE_REFERENCE();
  const std::string capture = Capture("captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3");
  REQUIRE_SHARED_DATA(capture);
  testsupport::TempDir dir;
  auto frames = FirstEpochs(capcut::ReadFrames(capture), 25);
  int64_t first = -1;
  for (const auto& f : frames)
    if (capcut::MsmSystem(f.Id()) == 'G') {
      first = capcut::MsmGpsTow(f);
      break;
    }
  ASSERT_GE(first, 0);
  // the first epoch 10 s before the week ends
  const int64_t shift = capcut::kWeekMs - 10000 - first;
  int negative = 0;
  for (auto& f : frames) {
    if (!capcut::MsmSystem(f.Id())) continue;
    const int64_t t = capcut::MsmGpsTow(f) + shift;
    capcut::SetMsmGpsTow(f, t);
    if (capcut::MsmSystem(f.Id()) == 'C' && f.Get(capcut::kEpochBit, 30) >= uint64_t(capcut::kWeekMs)) ++negative;
  }
  ASSERT_GT(negative, 5);
  const std::string src = dir.str() + "/roll.rtcm3";
  capcut::WriteFrames(src, frames);
  // a start time in the last minute of the week
  const std::string start = "2018-07-14 23:59:30";
  for (int interval : {0, 1}) {
    SCOPED_TRACE(interval);
    ExpectAllEqualTheStream(src, "-interval=" + std::to_string(interval) + " -starttime=" + convrun::Q(start),
                            "--interval " + std::to_string(interval) + " --start " + convrun::Q(start));
  }
  for (Tool t : {Tool::Qrv2dir, Tool::Gnsvert3}) {
    testsupport::TempDir out;
    const auto c = convrun::Convert(t, src, out.str(), "-starttime=" + convrun::Q(start));
    ASSERT_EQ(c.files.size(), 1u) << c.run.out;
    const std::string text = convrun::Slurp(c.files[0]);
    const auto epochs = convrun::EpochLines(text);
    EXPECT_EQ(epochs.size(), 25u) << convrun::ToolName(t);
    for (size_t i = 1; i < epochs.size(); ++i) EXPECT_LT(epochs[i - 1], epochs[i]) << "time runs on";
    // the epoch 5 s into the new week holds BeiDou satellites
    const size_t at = text.find("> 2018 07 15 00 00 05.0000000");
    ASSERT_NE(at, std::string::npos) << convrun::ToolName(t);
    const size_t next = text.find("\n>", at + 1);
    EXPECT_NE(text.substr(at, next - at).find("\nC"), std::string::npos) << convrun::ToolName(t);
  }
}

// A u-blox stream sends 1077/1087 and 1004/1012 of every epoch: one record
// each, the MSM's values first, and nothing printed about the legacy messages.
TEST(ConversionItems, MsmAndLegacyMessagesOfOneTimeMakeOneRecord) {
  REQUIRE_REFERENCE();
  const std::string src = Capture("captures/ublox-f9p-rtcm.log");
  REQUIRE_SHARED_DATA(src);
  for (Tool t : {Tool::Gnsvert3, Tool::Gnsvert2}) {
    SCOPED_TRACE(convrun::ToolName(t));
    testsupport::TempDir dir;
    const auto c = convrun::Convert(t, src, dir.str(), std::string("-starttime=") + convrun::Q(kStart));
    ASSERT_EQ(c.run.status, 0) << c.run.out;
    ASSERT_EQ(c.files.size(), 1u);
    EXPECT_EQ(c.run.out.find("DecodeRTK1004"), std::string::npos) << c.run.out;
    const std::string text = convrun::Slurp(c.files[0]);
    EXPECT_EQ(t == Tool::Gnsvert3 ? convrun::EpochLines(text).size() : Rinex2Epochs(text), 2u) << text;
    const auto k = convrun::Reference(t, src, c, std::string("--start ") + convrun::Q(kStart));
    EXPECT_TRUE(k.differences.empty()) << k.json;
  }
}

// RINEX 2.11 of STR24: C1 the C/A code, P2 the P(Y) code of L2, C2 its civil
// code, GLONASS P1 and P2 their P codes; no type without a value; the file's
// date of writing in UTC; the marker from the file's name (STR24 sends
// station id 0).
TEST(ConversionItems, Rinex211TypesTakeOnlyTheirOwnSignals) {
  REQUIRE_REFERENCE();
  const std::string capture = Capture("captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3");
  REQUIRE_SHARED_DATA(capture);
  testsupport::TempDir dir;
  const std::string src = dir.str() + "/mstr.rtcm3";
  capcut::WriteFrames(src, FirstEpochs(capcut::ReadFrames(capture), 10));
  const auto c = convrun::Convert(Tool::Gnsvert2, src, dir.str(), "");
  ASSERT_EQ(c.run.status, 0) << c.run.out;
  ASSERT_EQ(c.files.size(), 1u) << c.run.out;
  const std::string text = convrun::Slurp(c.files[0]);
  std::vector<std::string> types;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l.size() > 60 && l.substr(60) == "# / TYPES OF OBSERV") {
      std::istringstream w(l.substr(6, 54));
      for (std::string t; w >> t;) types.push_back(t);
    }
  // MSM4 has no Doppler; GPS sends 1C, 2W, 2X, 5X, GLONASS 1C, 1P, 2C, 2P,
  // Galileo 1X, 7X, 8X, 5X
  const std::vector<std::string> want = {"C1", "P1", "L1", "S1", "C2", "P2", "L2", "S2", "C5", "L5", "S5",
                                         "C7", "L7", "S7", "C8", "L8", "S8"};
  EXPECT_EQ(types, want) << text.substr(0, 2000);
  EXPECT_EQ(convrun::HeaderRecord(text, "MARKER NAME"), std::string("mstr") + std::string(56, ' '));
  const auto k = convrun::Reference(Tool::Gnsvert2, src, c, "");
  EXPECT_TRUE(k.differences.empty()) << k.json;
  EXPECT_GT(k.compared.count("P") ? k.compared.at("P") : 0, 0) << k.json;
  // what the types do not take (here L and S of 2W, 1P, 2P, whose bands
  // take them from the C signal) is counted, kind by kind, as the
  // independent decoding counts it
  auto n = [&](const char* kind) { return k.leftOut.count(kind) ? k.leftOut.at(kind) : 0LL; };
  ASSERT_GT(n("L"), 0) << k.json;
  const std::string line = utils::Sprintf(
      "values left out (RINEX 2.11 takes one signal a type, and L, D and S of a band from one signal): %lld (%lld "
      "pseudoranges, %lld phases, %lld Dopplers, %lld strengths;",
      n("C") + n("L") + n("D") + n("S"), n("C"), n("L"), n("D"), n("S"));
  EXPECT_NE(c.run.out.find(line), std::string::npos) << line << "\n" << c.run.out;
}

// Two recordings of other dates joined, either way round: put in time order
// of week (STR24 of 2018, then a 2016 capture earlier in its week), the 2018
// epochs were dated by the 2016 ephemerides; in time order already (the 2016
// capture, then STR24 later in its week), no time goes back and STR24 was
// dated by the 2016 ephemerides. Both were written as 2016 records with
// status 0. No one date holds: every conversion refuses, naming the file
// and both dates.
TEST(ConversionItems, RecordingsOfOtherDatesJoinedAreRefused) {
  const std::string str24 = "captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3", old = "captures/rtcm3.2.log";
  const struct {
    std::string first, second, said;
  } rows[] = {
      {str24, old,
       "holds recordings of other dates joined: .*its ephemerides date its first epoch 2018-07-12 23:37:28 GPS, "
       "those of the epochs earlier in the week put it at 2016-04-07 23:37:28 GPS"},
      {old, str24,
       "holds recordings of other dates joined: its ephemerides date its first epoch 2016-04-[0-9 :]+ GPS, those "
       "that come with the epoch [0-9:]+ GPS time of day put it at 2018-07-[0-9 :]+ GPS"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.first + " then " + r.second);
    const std::string a = Capture(r.first), b = Capture(r.second);
    REQUIRE_SHARED_DATA(a);
    REQUIRE_SHARED_DATA(b);
    testsupport::TempDir dir;
    const std::string src = dir.str() + "/joined.rtcm3";
    auto frames = capcut::ReadFrames(a);
    for (auto& f : capcut::ReadFrames(b)) frames.push_back(f);
    capcut::WriteFrames(src, frames);
    for (Tool t : kAll) {
      SCOPED_TRACE(convrun::ToolName(t));
      testsupport::TempDir out;
      const auto c = convrun::Convert(t, src, out.str(), "");
      EXPECT_EQ(c.run.status, 1) << c.run.out;
      EXPECT_TRUE(c.files.empty()) << c.run.out;
      EXPECT_TRUE(std::regex_search(c.run.out, std::regex("\"" + src + "\" " + r.said))) << c.run.out;
    }
  }
}

// A valid-CRC MSM whose masks its message cannot hold (64 satellites x 32
// signals; 40 cells announced and no cell data) is left out by every
// decoder: each conversion counts it and names the first, and writes the
// rest as it would; so do the service's observation file plug-in and SV
// route (which left it out unsaid, the plug-in calling 1074 a kind it does
// not write).
TEST(ConversionItems, MsmsWhoseMasksCannotBeAreCounted) {
  const std::string capture = Capture("captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3");
  REQUIRE_SHARED_DATA(capture);
  const auto frames = FirstEpochs(capcut::ReadFrames(capture), 10);
  size_t at = 0;
  for (size_t i = 0; i < frames.size() && !at; ++i)
    if (i > 20 && frames[i].Id() == 1074) at = i;
  ASSERT_GT(at, 0u);
  capcut::Frame all = frames[at];
  all.Set(capcut::kSatMaskBit, 64, ~0ULL);
  all.Set(capcut::kSigMaskBit, 32, 0xFFFFFFFFULL);
  capcut::FixCrc(all);
  // 5 satellites x 8 signals, every cell set, the message ending after its cell mask
  capcut::Frame bare = capcut::EmptyMsm(frames[at]);
  const size_t bytes = (169 + 40 + 7) / 8;
  bare.b.resize(3 + bytes);
  bare.Set(capcut::kSatMaskBit, 64, 0x1FULL << 59);
  bare.Set(capcut::kSigMaskBit, 32, 0xFFULL << 24);
  for (int c = 0; c < 40; ++c) bare.Set(24 + 169 + c, 1, 1);
  bare.Set(14, 10, bytes);
  bare.b.resize(3 + bytes + 3);
  capcut::FixCrc(bare);
  struct Case {
    const char* name;
    capcut::Frame f;
    const char* why;
  };
  const Case cases[] = {{"64x32", all, "64 satellites x 32 signals: 2048 cells"},
                        {"40-cells", bare, "40 cells of 5 satellites announced in 27 bytes"}};
  for (const Case& k : cases) {
    testsupport::TempDir dir;
    auto damaged = frames;
    damaged[at] = k.f;
    const std::string src = dir.str() + "/" + k.name + ".rtcm3";
    capcut::WriteFrames(src, damaged);
    for (Tool t : kAll) {
      SCOPED_TRACE(std::string(k.name) + " " + convrun::ToolName(t));
      testsupport::TempDir out;
      const auto c = convrun::Convert(t, src, out.str(), "");
      ASSERT_EQ(c.run.status, 0) << c.run.out;
      EXPECT_NE(c.run.out.find(utils::Sprintf("1 MSM(s) of \"%s\" left out, their masks more than their message "
                                              "holds: the first, frame %d (1074 GPS MSM4, after the epoch",
                                              src, int64_t(at + 1))),
                std::string::npos)
          << c.run.out;
      EXPECT_NE(c.run.out.find(k.why), std::string::npos) << c.run.out;
    }
    SCOPED_TRACE(std::string(k.name) + " the observation file plug-in and the SV route");
    testsupport::TempDir out;
    const std::string obs = out.str() + "/o.rnx", sv = out.str() + "/sv.rnx", items = out.str() + "/items.json";
    std::ofstream(items) << R"([{"id":"obs","type":"gnss.rtcm.rinex.v3.obs.file","conf":{"filefmt":")" << obs
                         << R"("}},{"id":"sv2rnx","type":"gnss.sv.2rinex","conf":{"savefilefmt":")" << sv
                         << R"("}},{"id":"rawdec","type":"gnss.sv.rtcm.dec","conf":{"sync":1,"output":"sv2rnx"}},)"
                         << R"({"id":"R1","type":"sys.raw.file.reader","conf":{"filename":")" << src
                         << R"(","output":"obs"}},{"id":"R2","type":"sys.raw.file.reader","conf":{"filename":")" << src
                         << R"(","output":"rawdec"}}])";
    const std::string said =
        std::string("1 MSM(s) left out, their masks more than their message holds: the first 1074, ") + k.why;
    const std::string logFile = out.str() + "/log";
    const std::string log = convrun::RunPluginList(items, [&] {
      // and both readers at the end of src
      const std::string l = convrun::Slurp(logFile);
      const size_t read = l.find("[" + src + "]");
      return l.find("[obs]" + said) != std::string::npos && l.find("[rawdec]" + said) != std::string::npos &&
             read != std::string::npos && l.find("[" + src + "]", read + 1) != std::string::npos;
    }, logFile);
    EXPECT_NE(log.find("[obs]" + said), std::string::npos) << log;
    EXPECT_NE(log.find("[rawdec]" + said), std::string::npos) << log;
    EXPECT_EQ(log.find("observation messages 1074"), std::string::npos) << log;
    for (const std::string& f : {obs, sv}) EXPECT_EQ(convrun::EpochLines(convrun::Slurp(f)).size(), 10u) << f << log;
  }
}

// Runs that write nothing end with a message and a non-zero status; a
// u-blox stream 1 ms past the second is on the grid of a 1 s interval.
TEST(ConversionItems, RunsThatWriteNothingFail) {
  const std::string capture = Capture("captures/pygpsdata-rtcm3.log");
  REQUIRE_SHARED_DATA(capture);
  testsupport::TempDir dir;
  auto frames = FirstEpochs(capcut::ReadFrames(capture), 6);
  const std::string src = dir.str() + "/ublox.rtcm3";
  capcut::WriteFrames(src, frames);
  for (auto& f : frames)
    if (capcut::MsmSystem(f.Id())) f = capcut::EmptyMsm(f);
  const std::string empty = dir.str() + "/empty.rtcm3";
  capcut::WriteFrames(empty, frames);
  for (Tool t : kAll) {
    SCOPED_TRACE(convrun::ToolName(t));
    testsupport::TempDir out;
    const auto c = convrun::Convert(t, src, out.str(), std::string("-interval=1 -starttime=") + convrun::Q(kStart));
    EXPECT_EQ(c.run.status, 0) << c.run.out;
    ASSERT_EQ(c.files.size(), 1u) << c.run.out;
    if (t != Tool::Gnsvert2) {
      EXPECT_EQ(convrun::EpochLines(convrun::Slurp(c.files[0])).size(), 6u);
    }
    testsupport::TempDir out2;
    const auto e = convrun::Convert(t, empty, out2.str(), std::string("-starttime=") + convrun::Q(kStart));
    EXPECT_NE(e.run.status, 0) << e.run.out;
    EXPECT_TRUE(e.files.empty()) << e.run.out;
    EXPECT_NE(e.run.out.find("no satellite"), std::string::npos) << e.run.out;
  }
}

// gnsvert at coarse intervals on a real MSM7 capture: the last interval ends
// cleanly, with no epoch of year 1, and the file holds what the stream holds.
TEST(ConversionItems, CoarseIntervalsCloseTheLastInterval) {
  REQUIRE_REFERENCE();
  const std::string src = Capture("captures/pygpsdata-rtcm3.log");
  REQUIRE_SHARED_DATA(src);
  std::set<int64_t> secs;
  for (const auto& f : capcut::ReadFrames(src))
    if (capcut::MsmSystem(f.Id()) == 'G') secs.insert(capcut::MsmGpsTow(f) / 1000);
  std::map<int, size_t> grid;
  for (int interval : {2, 5, 10, 30})
    for (int64_t s : secs) grid[interval] += s % interval == 0 ? 1 : 0;
  for (int interval : {2, 5, 10, 30}) {
    SCOPED_TRACE(interval);
    testsupport::TempDir dir;
    const auto c = convrun::Convert(Tool::Gnsvert3, src, dir.str(),
                                    "-interval=" + std::to_string(interval) + " -starttime=" + convrun::Q(kStart));
    ASSERT_EQ(c.run.status, 0) << c.run.out;
    ASSERT_EQ(c.files.size(), 1u);
    const std::string text = convrun::Slurp(c.files[0]);
    EXPECT_EQ(text.find("> 0001"), std::string::npos);
    // every epoch of the capture on a multiple of the interval (1 ms past the second)
    EXPECT_EQ(convrun::EpochLines(text).size(), grid[interval]) << text;
    const auto k = convrun::Reference(Tool::Gnsvert3, src, c,
                                      "--interval " + std::to_string(interval) + " --start " + convrun::Q(kStart));
    EXPECT_TRUE(k.differences.empty()) << k.json;
  }
}

// A false frame start whose search lands on a 0xD3 with a long length, still
// pending when the file ends, hides no whole frame: the MSM4 after it is
// converted, and no frame is said to be cut.
TEST(ConversionItems, FalseLongFrameAtTheEndHidesNoFrame) {
  const std::string str24 = Capture("captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3");
  REQUIRE_SHARED_DATA(str24);
  REQUIRE_REFERENCE();
  testsupport::TempDir dir;
  const auto all = capcut::ReadFrames(str24);
  const auto st = std::find_if(all.begin(), all.end(), [](const capcut::Frame& f) { return f.Id() == 1006; });
  const auto msm = std::find_if(all.begin(), all.end(), [](const capcut::Frame& f) { return f.Id() == 1074; });
  ASSERT_TRUE(st != all.end() && msm != all.end());
  // 1006, a candidate of 5 bytes whose CRC fails, inside it a 0xD3 that
  // announces 1023 bytes, then a whole MSM4
  std::vector<uint8_t> bytes = st->b;
  const std::vector<uint8_t> lead{0xD3, 0x00, 0x05, 0xD3, 0x03, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00};
  bytes.insert(bytes.end(), lead.begin(), lead.end());
  bytes.insert(bytes.end(), msm->b.begin(), msm->b.end());
  const std::string src = dir.str() + "/false-long.rtcm3";
  std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  for (Tool t : kAll) {
    SCOPED_TRACE(convrun::ToolName(t));
    testsupport::TempDir out;
    const auto c = convrun::Convert(t, src, out.str(), "");
    EXPECT_EQ(c.run.status, 0) << c.run.out;
    EXPECT_EQ(c.run.out.find("ends inside a frame"), std::string::npos) << c.run.out;
    EXPECT_NE(c.run.out.find("1 frame(s) of \"" + src + "\" refused for a bad CRC"), std::string::npos) << c.run.out;
    ASSERT_EQ(c.files.size(), 1u) << c.run.out;
    const auto k = convrun::Reference(t, src, c, "");
    EXPECT_TRUE(k.differences.empty() && k.status == 0) << k.json;
    EXPECT_GT(convrun::Cells(k), 0) << k.json;
  }
}

// A frame refused for its CRC is counted, and a file cut inside a frame is
// said so, by both programs.
TEST(ConversionItems, DamagedInputsAreReported) {
  const std::string bad = Capture("pygpsdata-MIXED-RTCM3BADCRC.log");
  const std::string capture = Capture("captures/pygpsdata-rtcm3.log");
  REQUIRE_SHARED_DATA(bad, capture);
  testsupport::TempDir dir;
  auto frames = FirstEpochs(capcut::ReadFrames(capture), 3);
  std::vector<uint8_t> bytes;
  for (const auto& f : frames) bytes.insert(bytes.end(), f.b.begin(), f.b.end());
  bytes.resize(bytes.size() - 20);
  const std::string cut = dir.str() + "/cut.rtcm3";
  std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  for (Tool t : kAll) {
    SCOPED_TRACE(convrun::ToolName(t));
    testsupport::TempDir out;
    const auto c = convrun::Convert(t, bad, out.str(), std::string("-starttime=") + convrun::Q(kStart));
    EXPECT_EQ(c.run.status, 0) << c.run.out;
    EXPECT_NE(c.run.out.find("1 frame(s) of \"" + bad + "\" refused for a bad CRC"), std::string::npos) << c.run.out;
    testsupport::TempDir out2;
    const auto d = convrun::Convert(t, cut, out2.str(), std::string("-starttime=") + convrun::Q(kStart));
    EXPECT_NE(d.run.out.find("\"" + cut + "\" ends inside a frame at byte"), std::string::npos) << d.run.out;
  }
}

// gnsvert tells the files it wrote, also the numbered one beside a file it
// keeps, refuses -ephfile, which nothing reads, and reads -starttime as a
// date and time: a bare time of day is refused (qrv-2dir accepts it).
TEST(ConversionItems, GnsvertCommandLine) {
  const std::string capture = Capture("captures/pygpsdata-rtcm3.log");
  REQUIRE_SHARED_DATA(capture);
  testsupport::TempDir dir;
  const std::string src = dir.str() + "/s.rtcm3";
  capcut::WriteFrames(src, FirstEpochs(capcut::ReadFrames(capture), 3));
  std::ofstream(dir.str() + "/out.rnx") << "kept";
  const auto c = convrun::Convert(Tool::Gnsvert3, src, dir.str(), std::string("-starttime=") + convrun::Q(kStart));
  EXPECT_EQ(c.run.status, 0) << c.run.out;
  EXPECT_NE(c.run.out.find("written: out.1.rnx (\"out.rnx\" exists and is kept)\n"), std::string::npos) << c.run.out;
  EXPECT_EQ(convrun::Slurp(dir.str() + "/out.rnx"), "kept");
  struct Case {
    Tool tool;
    std::string args;
    int status;
    const char* text;
  };
  const Case cases[] = {
      {Tool::Gnsvert3, "-ephfile=brdc.nav", 2, "-ephfile is not used"},
      {Tool::Gnsvert2, "-ephfile=brdc.nav", 2, "-ephfile is not used"},
      // a bare time of day is no start time in both programs
      {Tool::Gnsvert3, "-starttime=08:00:00", 2, "is not a date-time"},
      {Tool::Qrv2dir, "-starttime=08:00:00", 2, "is not a date-time"},
  };
  for (const Case& k : cases) {
    testsupport::TempDir out;
    const auto r = convrun::Convert(k.tool, src, out.str(), k.args);
    EXPECT_EQ(r.run.status, k.status) << k.args << "\n" << r.run.out;
    EXPECT_NE(r.run.out.find(k.text), std::string::npos) << k.args << "\n" << r.run.out;
  }
}

// Without an ephemeris and without -starttime the epochs are dated in the
// latest week that ends them before the clock (at most a minute after it),
// and the user is told.
TEST(ConversionItems, UndatedRecordingsLieBeforeTheClock) {
  const std::string capture = Capture("captures/pygpsdata-rtcm3.log");
  REQUIRE_SHARED_DATA(capture);
  testsupport::TempDir dir;
  const std::string src = dir.str() + "/s.rtcm3";
  capcut::WriteFrames(src, FirstEpochs(capcut::ReadFrames(capture), 4));
  for (Tool t : {Tool::Qrv2dir, Tool::Gnsvert3}) {
    SCOPED_TRACE(convrun::ToolName(t));
    testsupport::TempDir out;
    const auto c = convrun::Convert(t, src, out.str(), "");
    ASSERT_EQ(c.run.status, 0) << c.run.out;
    EXPECT_NE(c.run.out.find("gives the GPS week"), std::string::npos) << c.run.out;
    ASSERT_EQ(c.files.size(), 1u);
    const auto epochs = convrun::EpochLines(convrun::Slurp(c.files[0]));
    ASSERT_EQ(epochs.size(), 4u);
    // epoch lines in GPS time; the clock in GPS time is UTC + 18 s
    auto secs = [](const std::string& l) {
      std::tm tm{};
      tm.tm_year = std::stoi(l.substr(2, 4)) - 1900;
      tm.tm_mon = std::stoi(l.substr(7, 2)) - 1;
      tm.tm_mday = std::stoi(l.substr(10, 2));
      tm.tm_hour = std::stoi(l.substr(13, 2));
      tm.tm_min = std::stoi(l.substr(16, 2));
      tm.tm_sec = std::stoi(l.substr(19, 2));
      return double(timegm(&tm)) - 18;
    };
    const double now = double(std::time(nullptr));
    // a live stream's epochs may lead the clock by its lead, no more
    EXPECT_LE(secs(epochs.back()), now + 1 + 60) << epochs.back();
    EXPECT_GT(secs(epochs.front()), now - 7 * 86400.0) << epochs.front();
  }
}

// STR24 from two epochs before its first Galileo ephemeris (23:40:19, no
// other ephemeris in between, so the cut's first ephemeris follows two epochs), n epochs long;
// dayless: the GLONASS MSMs without their day (7), as some receivers send
// them; noEph: without ephemerides, so that only its 1013 tells the date.
std::vector<capcut::Frame> LateEphemerisCut(const std::string& capture, size_t n, bool dayless, bool noEph) {
  const auto all = capcut::ReadFrames(capture);
  size_t eph = 0;
  while (eph < all.size() && all[eph].Id() != 1045 && all[eph].Id() != 1046) ++eph;
  size_t from = eph, epochs = 0;
  while (from > 0 && epochs < 2)
    if (capcut::MsmSystem(all[--from].Id()) == 'G') ++epochs;
  std::vector<capcut::Frame> cut(all.begin() + std::ptrdiff_t(from), all.end());
  cut = FirstEpochs(cut, n);
  std::vector<capcut::Frame> out;
  for (auto f : cut) {
    const uint16_t id = f.Id();
    if (noEph && ((id >= 1019 && id <= 1020) || (id >= 1042 && id <= 1046))) continue;
    if (dayless && capcut::MsmSystem(id) == 'R') {
      f.Set(capcut::kEpochBit, 3, 7);
      capcut::FixCrc(f);
    }
    out.push_back(f);
  }
  return out;
}

// The epoch lines of a conversion, RINEX 3 or 2.11 alike, as "YYYY MM DD hh mm ss".
std::vector<std::string> EpochStamps(const std::string& text) {
  static const std::regex k3(R"(^> (\d{4}) (\d\d) (\d\d) (\d\d) (\d\d) (\d\d)\.)"),
      k2(R"(^ (\d\d) ([ \d]\d) ([ \d]\d) ([ \d]\d) ([ \d]\d) ([ \d]\d)\.\d{7}  \d)");
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, k3)) out.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str() + " " + m[4].str() +
                                                   " " + m[5].str() + " " + m[6].str());
    else if (std::regex_search(l, m, k2)) {
      auto two = [&](int i) { return utils::Sprintf("%02d", std::stoi(m[size_t(i)].str())); };
      out.push_back("20" + two(1) + " " + two(2) + " " + two(3) + " " + two(4) + " " + two(5) + " " + two(6));
    }
  }
  return out;
}

// STR24's first ephemeris follows its first two epochs, and its GLONASS MSMs
// carry no day: each epoch is one record on its own date, by the
// ephemeris's week or by the start time given (its midnight, 23 h 40 min
// before the first epoch), at every interval; no record goes back in time.
TEST(ConversionItems, EpochsBeforeTheFirstEphemerisAreOneRecordEach) {
  const std::string capture = Capture("captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3");
  REQUIRE_SHARED_DATA(capture);
  testsupport::TempDir dir;
  const std::string src = dir.str() + "/late.rtcm3";
  const auto frames = LateEphemerisCut(capture, 8, true, false);
  std::set<int64_t> times;
  for (const auto& f : frames)
    if (capcut::MsmSystem(f.Id()) == 'G') times.insert(capcut::MsmGpsTow(f));
  ASSERT_EQ(times.size(), 8u);
  capcut::WriteFrames(src, frames);
  for (const std::string start : {std::string(), "-starttime=" + convrun::Q("2018-07-12 00:00:00")})
    for (int interval : {0, 1, 2})
      for (Tool t : kAll) {
        SCOPED_TRACE(std::string(convrun::ToolName(t)) + " " + start + " -interval=" + std::to_string(interval));
        testsupport::TempDir out;
        const auto c = convrun::Convert(t, src, out.str(), start + " -interval=" + std::to_string(interval));
        ASSERT_EQ(c.run.status, 0) << c.run.out;
        ASSERT_EQ(c.files.size(), 1u) << c.run.out;
        const auto stamps = EpochStamps(convrun::Slurp(c.files[0]));
        size_t want = 0;
        for (int64_t ms : times) want += gnss::OnOutputGrid(ms, interval) ? 1 : 0;
        ASSERT_EQ(stamps.size(), want) << c.run.out;
        for (size_t i = 0; i < stamps.size(); ++i) {
          EXPECT_EQ(stamps[i].substr(0, 10), "2018 07 12") << stamps[i];
          if (i > 0) {
            EXPECT_LT(stamps[i - 1], stamps[i]) << "one record an epoch, in time order";
          }
        }
      }
}

// Without ephemerides STR24 still tells its date by its 1013 (modified Julian
// day 58311, 2018-07-12), which comes after ten epochs: both programs use it
// and say nothing of the clock.
TEST(ConversionItems, RecordingsWithA1013TakeItsDate) {
  const std::string capture = Capture("captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3");
  REQUIRE_SHARED_DATA(capture);
  testsupport::TempDir dir;
  const std::string src = dir.str() + "/param.rtcm3";
  const auto frames = LateEphemerisCut(capture, 12, false, true);
  ASSERT_TRUE(std::any_of(frames.begin(), frames.end(), [](const auto& f) { return f.Id() == 1013; }));
  capcut::WriteFrames(src, frames);
  for (Tool t : kAll) {
    SCOPED_TRACE(convrun::ToolName(t));
    testsupport::TempDir out;
    const auto c = convrun::Convert(t, src, out.str(), "");
    ASSERT_EQ(c.run.status, 0) << c.run.out;
    EXPECT_EQ(c.run.out.find("gives the GPS week"), std::string::npos) << c.run.out;
    ASSERT_EQ(c.files.size(), 1u) << c.run.out;
    const auto stamps = EpochStamps(convrun::Slurp(c.files[0]));
    ASSERT_EQ(stamps.size(), 12u);
    EXPECT_EQ(stamps.front(), "2018 07 12 23 40 19");
  }
}

// The 1033 of STR24 sent with its radome after one blank: the header's
// antenna type has the antenna in 16 columns and the radome in the 4 after.
TEST(ConversionItems, AntennaTypeKeepsItsRadomeColumns) {
  const std::string capture = Capture("captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3");
  REQUIRE_SHARED_DATA(capture);
  testsupport::TempDir dir;
  gnss::Gnss1033Rec rec;
  rec.AntennaDescriptor = "LEIAR25.R3 LEIT";
  rec.AntennaSerialNumber = "09330026";
  rec.ReceiverTypeDescriptor = "TRIMBLE NETR9";
  utils::BytesBuilder b;
  const int n = gnss::EncodeRtcm1033_ALL(rec, b, 0);
  ASSERT_GT(n, 0);
  const auto bytes = b.Bytes();
  capcut::Frame f1033{std::vector<uint8_t>(bytes.begin(), bytes.begin() + n)};
  auto frames = FirstEpochs(capcut::ReadFrames(capture), 5);
  std::vector<capcut::Frame> out;
  for (const auto& f : frames)
    if (f.Id() != 1033) out.push_back(f);
  out.insert(out.begin(), f1033);
  const std::string src = dir.str() + "/ant.rtcm3";
  capcut::WriteFrames(src, out);
  for (Tool t : kAll) {
    SCOPED_TRACE(convrun::ToolName(t));
    testsupport::TempDir o;
    const auto c = convrun::Convert(t, src, o.str(), "");
    ASSERT_EQ(c.files.size(), 1u) << c.run.out;
    EXPECT_EQ(convrun::HeaderRecord(convrun::Slurp(c.files[0]), "ANT # / TYPE"),
              "09330026            LEIAR25.R3      LEIT                    ");
  }
}

// BeiDou signal 22 is B2a, "5D" in RINEX, in both programs: the tool's own
// table, which writes it as "7Z" with the B2b wavelength, is not used.
TEST(ConversionItems, BeidouSignal22IsB2a) {
  REQUIRE_REFERENCE();
  const std::string capture = Capture("captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3");
  REQUIRE_SHARED_DATA(capture);
  testsupport::TempDir dir;
  auto frames = FirstEpochs(capcut::ReadFrames(capture), 5);
  int moved = 0;
  for (auto& f : frames)
    if (f.Id() == 1124) moved += capcut::MoveMsmSignal(f, 14, 22) ? 1 : 0;
  ASSERT_EQ(moved, 5);
  const std::string src = dir.str() + "/b2a.rtcm3";
  capcut::WriteFrames(src, frames);
  ExpectAllEqualTheStream(src, "", "");
  for (Tool t : {Tool::Qrv2dir, Tool::Gnsvert3}) {
    testsupport::TempDir o;
    const auto c = convrun::Convert(t, src, o.str(), "");
    ASSERT_EQ(c.files.size(), 1u) << c.run.out;
    EXPECT_NE(convrun::Slurp(c.files[0]).find("C5D L5D D5D S5D"), std::string::npos) << convrun::ToolName(t);
  }
}

}  // namespace
