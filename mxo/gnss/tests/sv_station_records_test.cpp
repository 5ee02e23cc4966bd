// What a stream's station records put into its RINEX headers: the 1230
// rule (a bias is given by its mask bit and a valid field, and stays until
// another is given) and the whole recording's records given to the SV writer
// before the stream, which its headers take wherever the stream sends them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/GnssSVRinex.h"
#include "gnss/GnssSVStreamInfo.h"
#include "msm_frame_support.h"
#include "sv_stream_frames.h"

using namespace gnss;

namespace {

// Gives the first 60 columns of the header line with this label, the part RINEX keeps for values
// ahead of the label itself. An absent label gives an empty string, so the comparison fails as a
// mismatch; passing npos to substr would throw.
std::string HeaderRecord(const std::string& header, const std::string& label) {
  const size_t at = RinexRecordOffset(header, label);
  return at == std::string::npos ? std::string() : header.substr(at, 60);
}

// Formats a whole observation header from this stream state alone and cuts out the bias record.
// The header values hold a pointer to s, not a copy, so s has to outlive the formatting call.
std::string BiasRecord(const GnssSVStreamInfo& s) {
  RinexObsHeaderValues v;
  v.Stream = &s;
  return HeaderRecord(RinexObsHeaderText(v), "GLONASS COD/PHS/BIS");
}

// 1230s read in turn, and the header record they make
TEST(SvStationRecords, GlonassBiasesByTheirMaskAndValidity) {
  // The frames go into one stream state in order; record is the 52 columns of text expected
  // afterwards.
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> frames;
    const char* record;
  };
  // Mask bits run from C1C (8) through C1P (4) and C2C (2) to C2P (1), and fields are listed only
  // for set bits, in that order. One unit is 0.02 m: mask 0xA with {50, -50} gives C1C 1.000 and
  // C2C -1.000. The field -32768 marks a bias as invalid, which prints blank, unlike 0, which
  // prints 0.000.
  const Case cases[] = {
      {"none read", {}, " C1C          C1P          C2C          C2P         "},
      {"all four, 0 is a value", {svframes::Glo1230(0xF, {0, 0, 0, 0})},
       " C1C    0.000 C1P    0.000 C2C    0.000 C2P    0.000"},
      {"mask 0 gives nothing", {svframes::Glo1230(0x0, {})}, " C1C          C1P          C2C          C2P         "},
      {"L1 C/A and L2 C/A only", {svframes::Glo1230(0xA, {50, -50})},
       " C1C    1.000 C1P          C2C   -1.000 C2P         "},
      {"the invalid field is no value", {svframes::Glo1230(0xF, {-32768, 10, -32768, 10})},
       " C1C          C1P    0.200 C2C          C2P    0.200"},
      {"mask 0 between two full ones: the last values",
       {svframes::Glo1230(0xF, {100, 100, 100, 100}), svframes::Glo1230(0x0, {}),
        svframes::Glo1230(0xF, {200, 201, 202, 203})},
       " C1C    4.000 C1P    4.020 C2C    4.040 C2P    4.060"},
      {"a later message of fewer signals keeps the others",
       {svframes::Glo1230(0xF, {100, 100, 100, 100}), svframes::Glo1230(0x4, {-25})},
       " C1C    2.000 C1P   -0.500 C2C    2.000 C2P    2.000"},
      {"a message cut short gives nothing", {svframes::Glo1230(0x1, {})},
       " C1C          C1P          C2C          C2P         "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh state for each case, since biases persist from one message to the next.
    GnssSVStreamInfo s;
    for (const auto& f : c.frames) (void)GnssSvStreamInfoFromRtcm(s, 1230, f);
    // Pads the expected text with blanks to 60 columns, 8 of them for these 52-column records. A
    // longer expected text would wrap the unsigned subtraction.
    EXPECT_EQ(BiasRecord(s), std::string(c.record) + std::string(60 - std::string(c.record).size(), ' '));
  }
}

// Time of week in milliseconds, 302400 s.
constexpr uint32_t kTow0 = 302400000;

// One GPS MSM7 frame with one satellite, one signal and one cell, so each list has a single entry.
// Only the epoch time varies between calls.
std::vector<uint8_t> Gps(uint32_t tow) {
  gnsstest::MsmFields f;
  f.kind = 7;
  f.msgId = 1077;
  f.epoch = tow;
  f.sats = {5};
  f.sigs = {2};
  f.cells = {1};
  f.roughMs = {72};
  f.exInfo = {0};
  f.roughMod = {100};
  f.rate = {10};
  f.pr = {1000};
  f.ph = {2000};
  f.lock = {500};
  f.half = {0};
  f.cnr = {700};
  f.rr = {5};
  return gnsstest::MsmFrame(f);
}

// The station records after the last epoch reach no header of the stream as
// it comes; the whole recording's records given before it fill the header.
TEST(SvStationRecords, WholeRecordingsRecordsFillTheHeader) {
  std::vector<uint8_t> epochs;
  for (int e = 0; e < 3; ++e) {
    const auto f = Gps(kTow0 + 1000 * uint32_t(e));
    epochs.insert(epochs.end(), f.begin(), f.end());
  }
  // The last argument is the antenna height, which reaches the ANTENNA: DELTA H/E/N record.
  const auto sta = svframes::Sta1006(2401, -4467074.3577, 2683011.9038, -3667008.2845, 1.25);
  const auto bias = svframes::Glo1230(0xF, {953, 953, 953, 953});
  std::vector<uint8_t> late = epochs;
  late.insert(late.end(), sta.begin(), sta.end());
  late.insert(late.end(), bias.begin(), bias.end());
  // Runs the bytes through a new decoder and writer and returns the header; null records leave the
  // writer with what the stream itself brings. InputDone comes before ProcessCache, so that epochs
  // still held by the decoder reach the writer before its cache is processed.
  auto header = [&](const std::vector<uint8_t>& bytes, std::shared_ptr<const GnssSVStreamInfo> records) {
    GnssSVEpochRtcmDecoder d;
    GnssSVRinex w;
    w.HeadCacheNum = 60;
    w.StationRecords = std::move(records);
    // A fixed time keeps the result independent of the clock of the machine running the test.
    w.OnGetTimeFunc = [](GnssSVEpoch&) { return Gpst2Time(2445, kTow0 / 1000.0); };
    d.OnEpochFunc = [&](GnssSVEpoch& e, int) { w.InputEpoch(e); };
    d.InputBuf(bytes);
    d.InputDone();
    w.ProcessCache();
    EXPECT_EQ(w.EpochsWritten(), 3);
    return w.GetRinexHeader();
  };
  auto whole = std::make_shared<GnssSVStreamInfo>();
  (void)GnssSvStreamInfoFromRtcm(*whole, 1006, sta);
  (void)GnssSvStreamInfoFromRtcm(*whole, 1230, bias);
  // Three 14-column fields with four decimals, as the header prints them.
  const std::string pos = " -4467074.3577  2683011.9038 -3667008.2845";
  // 953 units of 0.02 m make 19.060.
  const std::string bis = " C1C   19.060 C1P   19.060 C2C   19.060 C2P   19.060";
  const std::string as = header(late, nullptr);
  EXPECT_EQ(HeaderRecord(as, "APPROX POSITION XYZ").substr(0, pos.size()),
            "        0.0000        0.0000        0.0000")
      << "without the whole recording the records come too late";
  // The bytes are the same as before; only the records handed to the writer differ.
  const std::string h = header(late, whole);
  EXPECT_EQ(HeaderRecord(h, "APPROX POSITION XYZ").substr(0, pos.size()), pos) << h;
  EXPECT_EQ(HeaderRecord(h, "GLONASS COD/PHS/BIS").substr(0, bis.size()), bis) << h;
  // The marker name is taken from the station number in the 1006.
  EXPECT_EQ(HeaderRecord(h, "MARKER NAME").substr(0, 4), "2401") << h;
  // the records first in the stream give the same header
  std::vector<uint8_t> early = sta;
  early.insert(early.end(), bias.begin(), bias.end());
  early.insert(early.end(), epochs.begin(), epochs.end());
  const std::string e = header(early, nullptr);
  for (const char* label : {"APPROX POSITION XYZ", "ANTENNA: DELTA H/E/N", "GLONASS COD/PHS/BIS", "MARKER NAME"})
    EXPECT_EQ(HeaderRecord(e, label), HeaderRecord(h, label)) << label;
}

}  // namespace
