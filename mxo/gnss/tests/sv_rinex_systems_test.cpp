// The SV writer after its header is fixed: epochs of a system the file keeps
// no types for (SBAS) beside signals the types lack. Streams are written by
// the tests' own MSM frame writer and run through the decoder and the writer
// as the conversion entry runs them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/GnssSVRinex.h"
#include "gnss/GnssStation.h"
#include "msm_frame_support.h"
#include "sv_stream_frames.h"
#include "utils/BytesBuilder.h"

using namespace gnss;

namespace {

constexpr uint32_t kTow0 = 302400000;  // GPS ms of week

struct Written {
  std::string header, body;
};

// the entry's road with three epochs of header cache and no lines kept for
// types that come later (those cells are counted)
Written Convert(const std::vector<uint8_t>& bytes, GnssSVRinex& w) {
  GnssSVEpochRtcmDecoder d;
  w.HeadCacheNum = 3;
  w.OnGetTimeFunc = [](GnssSVEpoch&) { return Gpst2Time(2445, kTow0 / 1000.0); };
  Written r;
  w.RinexOutputFn = [&](GnssSVEpoch&, const std::string& t) { r.body += t; };
  d.OnEpochFunc = [&](GnssSVEpoch& e, int) { w.InputEpoch(e); };
  d.InputBuf(bytes);
  d.InputDone();
  w.ProcessCache();
  r.header = w.GetRinexHeader();
  return r;
}

// Four epochs of GPS and SBAS fix the header; then one of GPS, a Galileo
// satellite the types lack and SBAS, then SBAS alone. Learn used to read the
// SBAS type list, which does not exist (a null list): a crash.
TEST(SvRinexSystems, SystemsWithoutTypesAfterTheHeaderAreSkipped) {
  std::vector<uint8_t> s;
  auto add = [&](const std::vector<uint8_t>& f) { s.insert(s.end(), f.begin(), f.end()); };
  // the station records first: the header waits for nothing more
  add(svframes::Sta1006(7, -4467074.3577, 2683011.9038, -3667008.2845, 0));
  Gnss1033Rec rec;
  rec.StaId = 7;
  rec.AntennaDescriptor = "LEIAR25.R3 LEIT";
  utils::BytesBuilder b;
  const int n = EncodeRtcm1033_ALL(rec, b, 0);
  ASSERT_GT(n, 0);
  add(std::vector<uint8_t>(b.Bytes().begin(), b.Bytes().begin() + n));
  for (int e = 0; e < 4; ++e) {
    add(gnsstest::OneSatMsm7(1077, kTow0 + 1000 * uint32_t(e), 5, {2}, true));
    add(gnsstest::OneSatMsm7(1107, kTow0 + 1000 * uint32_t(e), 3, {2}, false));
  }
  add(gnsstest::OneSatMsm7(1077, kTow0 + 4000, 5, {2}, true));
  add(gnsstest::OneSatMsm7(1097, kTow0 + 4000, 11, {2, 15}, true));
  add(gnsstest::OneSatMsm7(1107, kTow0 + 4000, 3, {2}, false));
  add(gnsstest::OneSatMsm7(1107, kTow0 + 5000, 3, {2}, false));
  GnssSVRinex w;
  const Written r = Convert(s, w);
  // GPS is written in every epoch; the Galileo cells, whose signals the
  // types lack, are counted; SBAS has no types and no line
  EXPECT_EQ(w.EpochsWritten(), 5);
  size_t gps = 0;
  for (size_t at = r.body.find("\nG05"); at != std::string::npos; at = r.body.find("\nG05", at + 1)) ++gps;
  EXPECT_EQ(gps, 5u) << r.body;
  EXPECT_EQ(r.body.find("\nE11"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("\nS03"), std::string::npos) << r.body;
  EXPECT_EQ(w.UnlistedText(), "cells left out, their signal finding no room in the file's types: E1C 1, E7Q 1");
}

}  // namespace
