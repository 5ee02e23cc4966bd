// Raw MSM7 throughput: epochs of 40 satellites x 3 signals (GPS 14, Galileo
// 12, BDS 14, one message each), decoded from bytes through the framer into a
// raw observation epoch, and encoded from a raw epoch into frames. Reported
// as frames per second on one core.
#include <benchmark/benchmark.h>

#include <vector>

#include "gnss/Rtcm3RawBufDecoder.h"
#include "gnss/RtcmRawMsm.h"

namespace {

using namespace gnss;

// One constellation of the test epoch: system, message number, satellite count and the 1-based
// signal numbers that each satellite carries.
struct Sys {
  uint8_t sys;
  uint16_t msg;
  int sats;
  uint8_t sigs[3];
};
const Sys kSystems[] = {{SYS_GPS, 1077, 14, {2, 15, 22}}, {SYS_GAL, 1097, 12, {2, 15, 22}}, {SYS_BDS, 1127, 14, {2, 8, 14}}};

// Rebuilds ep in place for a new time, so one epoch object can serve many calls. The caller passes
// the same vars each time, and the phase setter receives it.
void FillEpoch(RtcmRawObsEpoch& ep, RtcmObsVars& vars, uint32_t tow) {
  ep.Reset();
  ep.TOW = tow;
  for (auto& s : kSystems) {
    // Takes the set already held for this system if there is one, and asks for a new one only
    // otherwise.
    RtcmRawMsmObs* set = ep.GetObs(s.sys) ? ep.GetObs(s.sys) : ep.CheckGetObs(s.sys);
    set->Header.NaviSys = s.sys;
    set->Header.MsgID = s.msg;
    set->Header.StaID = 100;
    set->Header.TOW = tow;
    for (int k = 1; k <= s.sats; ++k) {
      RtcmRawObsSat* r = set->CheckGetSatObs(uint8_t(k * 2));
      r->Satid = uint8_t(k * 2);
      r->RoughRR = 0;
      r->MsmType = 7;
      double range = 2.0e7 + k * 150000.0 + tow * 0.5;
      for (uint8_t sig : s.sigs) {
        r->SetPsPng(sig, range + sig * 0.3);
        uint8_t lli = 0;
        // The range in metres divided by the wavelength gives the phase in cycles.
        r->SetPhPng(s.sys, sig, lli, &vars, (range + sig * 0.1) / SigWaveLen(s.sys, sig, r->Satid));
        // Signal numbers start at 1 and these arrays at 0, so signal 2 goes into element 1.
        r->Cnr[sig - 1] = 45.5f;
        r->LkTV[sig - 1] = 500;
        r->PhaRR[sig - 1] = int16_t(k * 10);
      }
    }
  }
}

int EncodeEpoch(RtcmRawObsEpoch& ep, utils::BytesBuilder& out) {
  int frames = 0;
  int idx = 0;
  ep.RangeObs([&](RtcmRawMsmObs& set) {
    RtcmRawMsm7 m;
    // The flag is true for the third set only, the last of the three in kSystems. Adding a system
    // means changing this constant.
    m.CopyFromObsWhole(set, ++idx == 3);
    // Encoding at the current length appends, so BM_RawMsm7Decode can collect many epochs in one
    // buffer.
    m.EncodeMsm(out, out.Len());
    ++frames;
  });
  return frames;
}

void BM_RawMsm7Encode(benchmark::State& st) {
  RtcmRawObsEpoch ep;
  RtcmObsVars vars;
  // Filled once before the loop, so the timing covers encoding and not the making of observations.
  FillEpoch(ep, vars, 345600000);
  utils::BytesBuilder out;
  int64_t frames = 0;
  for (auto _ : st) {
    // Without this the buffer would grow by an epoch on every pass.
    out.Cleanup();
    frames += EncodeEpoch(ep, out);
    benchmark::DoNotOptimize(out.Data());
  }
  st.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  st.SetItemsProcessed(frames);
}
BENCHMARK(BM_RawMsm7Encode);

void BM_RawMsm7Decode(benchmark::State& st) {
  // 50 epochs of frames, fed byte by byte
  RtcmRawObsEpoch ep;
  RtcmObsVars vars;
  utils::BytesBuilder stream;
  int perPass = 0;
  for (int e = 0; e < 50; ++e) {
    FillEpoch(ep, vars, 345600000 + e * 1000);
    perPass += EncodeEpoch(ep, stream);
  }
  Rtcm3RawBufDecoder dec;
  RtcmRawObsEpoch out;
  RtcmRawMsm7 m;
  int64_t frames = 0, bad = 0;
  // The callback captures locals by reference, so m and out must live as long as dec is fed.
  dec.OnRtcmBuf = [&](utils::ByteSpan f) {
    // A true result means failure here: the frame is counted as bad and not added to the epoch.
    if (m.DecodeMsm(f)) {
      ++bad;
      return;
    }
    out.AddObs(m);
    ++frames;
  };
  for (auto _ : st) {
    // The same whole frames are fed on each pass to one decoder that lives across passes.
    dec.InputBuf(stream.Bytes());
    benchmark::DoNotOptimize(out.TOW);
  }
  // Comparing totals also catches frames that never reached the callback. With three frames an
  // epoch a pass must deliver 150, so 10 passes need 1500.
  if (bad || frames != int64_t(perPass) * int64_t(st.iterations())) st.SkipWithError("frames lost in decoding");
  st.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  st.SetItemsProcessed(frames);
  st.SetBytesProcessed(int64_t(stream.Len()) * int64_t(st.iterations()));
}
BENCHMARK(BM_RawMsm7Decode);

}  // namespace

BENCHMARK_MAIN();
