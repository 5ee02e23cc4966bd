// Real RTCM 3 captures, when present: every MSM4/5/7 and 1004 frame decodes,
// and the observables agree with each other (phase against pseudorange,
// Doppler against the phase change between epochs).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "gnss/Rtcm3RawBufDecoder.h"
#include "gnss/RtcmMsm.h"
#include "test_services.h"

using namespace gnss;

namespace {

std::string DataPath(const std::string& rel) { return testsupport::SharedData(rel); }

// Returns false only when the file cannot be opened; an empty file gives true and no frames. Each
// frame is copied out of the span, so the list outlives the decoder and the byte buffer.
bool ReadFrames(const std::string& path, std::vector<std::vector<uint8_t>>& frames) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Rtcm3RawBufDecoder dec;
  dec.OutputWarning = false;
  dec.OnRtcmBuf = [&](ByteSpan f) { frames.emplace_back(f.begin(), f.end()); };
  dec.InputBuf(bytes);
  return true;
}

// dopSame and dopFlipped hold for one file only and stay out of the total, since the rate's sign
// may differ from stream to stream.
struct Stats {
  int msgs = 0, cells = 0, phaseChecks = 0, phaseBad = 0, dopChecks = 0, dopBad = 0, dopSame = 0, dopFlipped = 0;
};

void CheckFile(const std::string& rel, Stats& total) {
  Stats st;
  std::vector<std::vector<uint8_t>> frames;
  REQUIRE_SHARED_DATA(DataPath(rel));
  ASSERT_TRUE(ReadFrames(DataPath(rel), frames)) << rel;
  // last phase per (system, satellite, signal): tow ms, cycles, Hz
  std::map<std::tuple<int, int, int>, std::tuple<uint32_t, double, double>> last;
  for (const auto& f : frames) {
    // Bit 24 is the first bit after the three-byte frame header.
    int id = GetRtcmMsgId(f, 24);
    int kind = id % 10;
    uint8_t sys = id == 1004 ? SYS_GPS : GetNaviSysByMsmId(id);
    if (sys == 0 || (id != 1004 && kind != 4 && kind != 5 && kind != 7)) continue;
    SCOPED_TRACE(rel + " message " + std::to_string(id));
    RtcmMsm m;
    m.SetSystem(sys);
    // 1004 also ends in 4, so its id has to be tested before kind, or it would be read as an MSM4.
    int64_t r = id == 1004 ? m.DecodeRTK1004(f) : kind == 4 ? m.DecodeMsm4(f) : kind == 5 ? m.DecodeMsm5(f) : m.DecodeMsm7(f);
    ASSERT_GE(r, 0) << m.DecodeErr.Msg();
    // An MSM7 decode returns the bit position after its last field, which may not reach into the
    // three CRC bytes.
    if (kind == 7) {
      EXPECT_LE(r, int64_t(f.size() - 3) * 8);
    }
    m.ProcObs();
    ++st.msgs;
    const RtcmMsmHeader& h = *m.Header;
    // GLONASS day 3 with 80000000 ms gives 339200000. Its offset from GPS time does no harm, as
    // only epochs of one system are subtracted.
    uint32_t tow = sys == SYS_GLO ? uint32_t(h.DOW) * 86400000u + uint32_t(h.TOD) : h.TOW;
    for (int i = 0; i < h.SatN; ++i) {
      const Obs& o = *m.ObsV[size_t(i)];
      for (int g = 0; g < h.SigN; ++g) {
        double wl = SigWaveLen(sys, h.Sigs[size_t(g)], h.Sats[size_t(i)]);
        if (o.PseV[size_t(g)] == 0) continue;
        ++st.cells;
        // The bounds are about 60 and 143 ms of signal travel.
        EXPECT_GT(o.PseV[size_t(g)], 1.8e7);
        EXPECT_LT(o.PseV[size_t(g)], 4.3e7);
        if (o.L[size_t(g)] == 0 || wl <= 0) continue;
        ++st.phaseChecks;
        // Cycles times wavelength gives metres. An MSM fine phase reaches 2^-8 ms, about 1171 m,
        // either side of the rough range.
        if (std::abs(o.L[size_t(g)] * wl - o.PseV[size_t(g)]) > 1200) ++st.phaseBad;
        auto key = std::make_tuple(int(sys), int(h.Sats[size_t(i)]), int(h.Sigs[size_t(g)]));
        auto it = last.find(key);
        double dop = o.Doppler[size_t(g)];
        if (it != last.end() && dop != 0 && std::get<2>(it->second) != 0) {
          double dt = (double(tow) - double(std::get<0>(it->second))) / 1000.0;
          // A repeated epoch gives 0 and a week rollover a negative step; both are passed over.
          // Beyond 2 s the mean of two rates is not relied on.
          if (dt > 0 && dt <= 2) {
            ++st.dopChecks;
            double dl = o.L[size_t(g)] - std::get<1>(it->second);
            // Rates of -1000 and -1010 Hz one second apart predict -1005 cycles; a phase change of
            // +1005 then fits the flipped sign exactly.
            double mean = (dop + std::get<2>(it->second)) / 2;
            // streams differ in the sign they give the rate; within one stream it is fixed
            double same = std::abs(dl - mean * dt), flipped = std::abs(dl + mean * dt);
            int sign = same <= flipped ? 1 : -1;
            // The sign is counted only when the phase moved more than 50 cycles, because near zero
            // both signs fit.
            if (std::min(same, flipped) > 5) ++st.dopBad;
            else if (std::abs(dl) > 50) (sign > 0 ? st.dopSame : st.dopFlipped)++;
          }
        }
        last[key] = {tow, o.L[size_t(g)], dop};
      }
    }
  }
  // one sign per stream: a rate read with a wrong sign bit would mix them
  EXPECT_TRUE(st.dopSame == 0 || st.dopFlipped == 0) << rel << ": " << st.dopSame << " / " << st.dopFlipped;
  total.msgs += st.msgs;
  total.cells += st.cells;
  total.phaseChecks += st.phaseChecks;
  total.phaseBad += st.phaseBad;
  total.dopChecks += st.dopChecks;
  total.dopBad += st.dopBad;
}

}  // namespace

TEST(RtcmMsmCaptures, RealStreamsDecodeConsistently) {
  Stats st;
  CheckFile("rtcm/captures/pygpsdata-rtcm3.log", st);
  CheckFile("rtcm/captures/rtcm3.2.log", st);
  CheckFile("rtcm/captures/rtcm3-2.log", st);
  CheckFile("rtcm/captures/ublox-f9p-rtcm.log", st);
  for (const char* n : {"1074", "1075", "1077", "1084", "1085", "1087", "1094", "1095", "1097", "1107", "1114", "1117",
                        "1124", "1125", "1127", "1004"})
    CheckFile(std::string("rtcm/captures/go-gnss-rtcm-frames/") + n + "_frame.bin", st);
  // A skip raised inside CheckFile ends only that call, so the test must ask here before it
  // demands messages.
  if (IsSkipped()) return;
  ASSERT_GT(st.msgs, 0);
  EXPECT_GT(st.cells, 0);
  // the phase-range sits within the fine-field span of the pseudorange
  EXPECT_LE(st.phaseBad * 100, st.phaseChecks) << st.phaseBad << " of " << st.phaseChecks;
  // phase advances as the Doppler says (a few slips allowed)
  if (st.dopChecks > 0) {
    // One bad check in 50 passes, so 100 checks allow two.
    EXPECT_LE(st.dopBad * 50, st.dopChecks) << st.dopBad << " of " << st.dopChecks;
  }
  std::printf("capture check: %d messages, %d cells, phase %d/%d off, Doppler %d/%d off\n", st.msgs, st.cells,
              st.phaseBad, st.phaseChecks, st.dopBad, st.dopChecks);
}
