// The records of a recording's headers in both programs. Station records
// wherever the recording sends them: the Mount Stromlo capture's 1006, 1033
// and 1230 before its first epoch, after it or at its end give qrv-2dir and
// gnsvert one header, and one 1230 rule (a bias its mask bit leaves out, or
// whose field is the invalid value, is blank; a message of no bias keeps
// those given before). Type records that find no room for a system that
// comes late, beside SBAS, which has none.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "conversion_run.h"
#include "msm_frame_support.h"
#include "rtcm_capture_cut.h"

namespace {

using convrun::Tool;

// (the capture's station id is 0: its marker is the file's name)
const char* const kStation[] = {"REC # / TYPE / VERS", "ANT # / TYPE", "APPROX POSITION XYZ",
                                "ANTENNA: DELTA H/E/N", "GLONASS COD/PHS/BIS"};

bool IsStationRecord(uint16_t id) { return id == 1006 || id == 1008 || id == 1033 || id == 1230; }

// the capture's first n epochs (their MSMs and ephemerides) and its first
// station records apart
struct Cut {
  std::vector<capcut::Frame> body, station;
};

Cut FirstEpochs(size_t n) {
  Cut c;
  std::set<int64_t> times;
  std::set<uint16_t> kept;
  for (const auto& f :
       capcut::ReadFrames(testsupport::SharedData("rtcm/captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3"))) {
    if (IsStationRecord(f.Id())) {
      if (kept.insert(f.Id()).second) c.station.push_back(f);
      continue;
    }
    if (capcut::MsmSystem(f.Id())) {
      times.insert(capcut::MsmGpsTow(f));
      if (times.size() > n) break;
    }
    c.body.push_back(f);
  }
  return c;
}

// a 1230 of the mask's biases (units of 0.02 m, L1 C/A first)
capcut::Frame Bias1230(int mask, const std::vector<int>& biases) {
  const size_t len = (32 + 16 * biases.size() + 7) / 8;
  capcut::Frame f{std::vector<uint8_t>(len + 6, 0)};
  f.b[0] = 0xD3;
  f.Set(14, 10, len);
  f.Set(24, 12, 1230);
  f.Set(24 + 28, 4, uint64_t(mask));
  for (size_t k = 0; k < biases.size(); ++k) f.Set(24 + 32 + 16 * int64_t(k), 16, uint64_t(biases[k]) & 0xFFFF);
  capcut::FixCrc(f);
  return f;
}

struct Headers {
  std::string records;  // the station records, one line each
  std::string file;
};

Headers Convert(Tool t, const std::string& src, const std::string& dir) {
  const auto c = convrun::Convert(t, src, dir, "");
  EXPECT_EQ(c.run.status, 0) << c.run.out;
  Headers h;
  if (c.files.size() != 1) {
    ADD_FAILURE() << convrun::ToolName(t) << ": " << c.run.out;
    return h;
  }
  h.file = c.files[0];
  const std::string text = convrun::Slurp(h.file);
  for (const char* label : kStation)
    if (t != Tool::Gnsvert2 || std::string(label) != "GLONASS COD/PHS/BIS")
      h.records += convrun::HeaderRecord(text, label) + label + "\n";
  return h;
}

void ExpectChecked(const std::string& file) {
  const std::string checker = testsupport::SharedDataRoot() + "/../tools/rinex3_check.py";
  if (!std::ifstream(checker).good()) return;
  const auto c = testsupport::Run("/usr/bin/python3 " + convrun::Q(checker) + " " + convrun::Q(file));
  EXPECT_EQ(c.status, 0) << c.out;
}

// A 1006 after the epochs made qrv-2dir write APPROX POSITION XYZ 0.0000
// 0.0000 0.0000, and so blank antenna and receiver records and biases for a
// 1033 and a 1230 after the first epoch; gnsvert read them from the whole
// recording.
TEST(ConversionHeaders, StationRecordsAnywhereInTheRecordingFillTheHeader) {
  REQUIRE_SHARED_DATA(testsupport::SharedData("rtcm/captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3"));
  const Cut cut = FirstEpochs(12);
  ASSERT_EQ(cut.station.size(), 4u);
  testsupport::TempDir dir;
  // the records before the first epoch: what every header holds
  std::vector<capcut::Frame> first = cut.station;
  first.insert(first.end(), cut.body.begin(), cut.body.end());
  const std::string firstSrc = dir.str() + "/first.rtcm3";
  capcut::WriteFrames(firstSrc, first);
  std::string want[3];
  for (Tool t : {Tool::Qrv2dir, Tool::Gnsvert3, Tool::Gnsvert2}) {
    testsupport::TempDir out;
    want[int(t)] = Convert(t, firstSrc, out.str()).records;
  }
  ASSERT_NE(want[0].find(" -4467074.3577  2683011.9038 -3667008.2845"), std::string::npos) << want[0];
  ASSERT_NE(want[0].find("5212K83350          TRIMBLE NETR9"), std::string::npos) << want[0];
  ASSERT_NE(want[0].find(" C1C   19.060 C1P   19.060 C2C   19.060 C2P   19.060"), std::string::npos) << want[0];
  EXPECT_EQ(want[0], want[1]) << "qrv-2dir and gnsvert";

  // after the first epoch's messages, and after the last epoch
  size_t afterFirst = 0;
  const int64_t t0 = capcut::MsmGpsTow(cut.body[0]);
  while (afterFirst < cut.body.size() &&
         (!capcut::MsmSystem(cut.body[afterFirst].Id()) || capcut::MsmGpsTow(cut.body[afterFirst]) == t0))
    ++afterFirst;
  for (size_t at : {afterFirst, cut.body.size()}) {
    SCOPED_TRACE(at);
    std::vector<capcut::Frame> frames = cut.body;
    frames.insert(frames.begin() + std::ptrdiff_t(at), cut.station.begin(), cut.station.end());
    const std::string src = dir.str() + "/late" + std::to_string(at) + ".rtcm3";
    capcut::WriteFrames(src, frames);
    for (Tool t : {Tool::Qrv2dir, Tool::Gnsvert3, Tool::Gnsvert2}) {
      SCOPED_TRACE(convrun::ToolName(t));
      testsupport::TempDir out;
      const Headers h = Convert(t, src, out.str());
      EXPECT_EQ(h.records, want[int(t)]);
      if (t != Tool::Gnsvert2 && !h.file.empty()) ExpectChecked(h.file);
    }
  }
}

// Several 1230s in one recording: both programs write one record by one rule.
TEST(ConversionHeaders, GlonassBiasesByOneRuleInBothPrograms) {
  REQUIRE_SHARED_DATA(testsupport::SharedData("rtcm/captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3"));
  const Cut cut = FirstEpochs(8);
  struct Case {
    const char* what;
    std::vector<capcut::Frame> biases;  // the first before the epochs, the others after them
    const char* record;
  };
  const Case cases[] = {
      {"mask 0 between two full ones: the last values",
       {Bias1230(0xF, {100, 100, 100, 100}), Bias1230(0, {}), Bias1230(0xF, {200, 201, 202, 203})},
       " C1C    4.000 C1P    4.020 C2C    4.040 C2P    4.060"},
      {"mask 0 alone: none known", {Bias1230(0, {})}, " C1C          C1P          C2C          C2P         "},
      {"all four 0: known, 0", {Bias1230(0xF, {0, 0, 0, 0})}, " C1C    0.000 C1P    0.000 C2C    0.000 C2P    0.000"},
      {"the invalid field is no value", {Bias1230(0xF, {-32768, 10, -32768, 10})},
       " C1C          C1P    0.200 C2C          C2P    0.200"},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<capcut::Frame> frames{c.biases[0]};
    frames.insert(frames.end(), cut.body.begin(), cut.body.end());
    frames.insert(frames.end(), c.biases.begin() + 1, c.biases.end());
    const std::string src = dir.str() + "/bias.rtcm3";
    capcut::WriteFrames(src, frames);
    for (Tool t : {Tool::Qrv2dir, Tool::Gnsvert3}) {
      SCOPED_TRACE(convrun::ToolName(t));
      testsupport::TempDir out;
      const auto r = convrun::Convert(t, src, out.str(), "");
      ASSERT_EQ(r.files.size(), 1u) << r.run.out;
      EXPECT_EQ(convrun::HeaderRecord(convrun::Slurp(r.files[0]), "GLONASS COD/PHS/BIS"),
                std::string(c.record) + std::string(60 - std::string(c.record).size(), ' '));
    }
  }
}

// GPS, Galileo, GLONASS and QZSS with all their signals fix the header (its
// 24 lines kept for the type records nearly full); then BeiDou with all its
// signals, whose types find no room, comes in one epoch with SBAS. The
// writer counted the cells of each system its types lack and read SBAS's
// type list, which does not exist: qrv-2dir died of a segmentation fault.
TEST(ConversionHeaders, ALateSystemWithoutRoomBesideSbasIsCounted) {
  const std::vector<int> all = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 19, 20, 22, 23, 24, 30, 31, 32};
  testsupport::TempDir dir;
  std::vector<uint8_t> s;
  // each system's epoch field for the GPS time of week
  auto add = [&](const std::vector<uint8_t>& frame, uint32_t tow) {
    capcut::Frame f{frame};
    capcut::SetMsmGpsTow(f, int64_t(tow));
    s.insert(s.end(), f.b.begin(), f.b.end());
  };
  const uint32_t tow0 = 302400000;
  const int epochs = 70;
  for (int e = 0; e < epochs; ++e) {
    const uint32_t tow = tow0 + 1000 * uint32_t(e);
    add(gnsstest::OneSatMsm7(1077, tow, 5, all, true), tow);
    add(gnsstest::OneSatMsm7(1097, tow, 11, all, true), tow);
    add(gnsstest::OneSatMsm7(1087, tow, 3, {2, 3, 8, 9}, true), tow);
    if (e == epochs - 5) add(gnsstest::OneSatMsm7(1127, tow, 20, all, true), tow);
    add(gnsstest::OneSatMsm7(1107, tow, 3, {2}, true), tow);
    add(gnsstest::OneSatMsm7(1117, tow, 2, all, false), tow);
  }
  const std::string src = dir.str() + "/late.rtcm3";
  std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size()));
  testsupport::TempDir out;
  const auto c = convrun::Convert(Tool::Qrv2dir, src, out.str(), "-starttime='2026-11-18 12:00:00'");
  ASSERT_EQ(c.run.status, 0) << c.run.out;
  ASSERT_EQ(c.files.size(), 1u) << c.run.out;
  const std::string text = convrun::Slurp(c.files[0]);
  EXPECT_EQ(convrun::EpochLines(text).size(), size_t(epochs));
  // BeiDou's cells are counted, SBAS's messages are said as not written
  EXPECT_NE(c.run.out.find("cells left out, their signal finding no room in the file's types: C"), std::string::npos)
      << c.run.out;
  EXPECT_NE(c.run.out.find("1107 (SBAS MSM7)"), std::string::npos) << c.run.out;
  EXPECT_EQ(text.find("\nS03"), std::string::npos);
  ExpectChecked(c.files[0]);
}

}  // namespace
