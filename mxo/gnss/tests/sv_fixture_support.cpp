/*
 * Encodes a synthetic RTCM stream and turns RTCM bytes into RINEX text for the tests. The builder
 * takes kPlan through a GnssWObsEpoch and raw MSM observations to encoded frames, noting in Truth
 * what went in. Both converters set their callbacks first, feed the bytes, call InputDone and then
 * ProcessCache, and read the header last, when the epochs that shape it have been through the
 * writer.
 */
#include "sv_fixture_support.h"

#include <fstream>

#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/GnssSVRinex.h"
#include "gnss/RtcmFileScan.h"
#include "gnss/RtcmRawMsm.h"
#include "gnss/RtcmRawObs.h"
#include "gnss/WObs.h"
#include "gnss_test_support.h"
#include "test_services.h"

using namespace gnss;

namespace svfix {

namespace {

// Signal ids here are those of the MSM messages, not the SigId numbering of the SV epoch.
// codeOnlySig takes effect only if sigs lists it too.
struct SatPlan {
  uint8_t sys, sat;
  std::vector<uint8_t> sigs;
  uint8_t codeOnlySig;  // this signal carries no phase; 0 = none
};

// sv_rinex_test.cpp compares the encoded stream byte for byte with a stored copy, so a change to
// this table means writing that copy again.
const SatPlan kPlan[] = {
    {SYS_GPS, 3, {2, 10, 16}, 0},  {SYS_GPS, 14, {2, 10, 16}, 0}, {SYS_GPS, 27, {2, 10, 16}, 16},
    {SYS_GLO, 5, {2, 8}, 0},       {SYS_GLO, 11, {2, 8}, 0},      {SYS_GAL, 7, {2, 15}, 0},
    {SYS_GAL, 19, {2, 15}, 0},     {SYS_SBS, 3, {2}, 0},          {SYS_BDS, 8, {2, 14}, 0},
    {SYS_BDS, 30, {2, 30}, 0},
};

struct MsgPlan {
  uint8_t sys;
  uint16_t id;
};
// BDS last: it carries the end-of-epoch bit
const MsgPlan kMsgs[] = {{SYS_GPS, 1074}, {SYS_GLO, 1084}, {SYS_GAL, 1097}, {SYS_SBS, 1104}, {SYS_BDS, 1124}};

void AppendFrame(std::vector<uint8_t>& out, const utils::BytesBuilder& b) {
  auto v = b.Bytes();
  out.insert(out.end(), v.begin(), v.end());
}

}  // namespace

Time FixtureRefTime() { return Gpst2Time(2445, 302400); }

std::vector<uint8_t> BuildRtcmFixture(std::vector<Truth>* truth) {
  std::vector<uint8_t> out;
  // a station message first: not an MSM, must be passed over
  auto st = gnsstest::Frame({0x3E, 0xD0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
  out.insert(out.end(), st.begin(), st.end());
  // Read as a frame header, D3 11 and the next frame's own D3 claim a length of 0x1D3 = 467 bytes,
  // so a reader has to go back to find that frame.
  out.insert(out.end(), {0x00, 0xD3, 0x11});  // stray bytes with a false preamble

  RtcmObsVars vars;
  for (int e = 0; e < kEpochs; ++e) {
    GnssWObsEpoch w;
    w.TOW = kTow0 + uint32_t(e) * 1000;
    w.StaID = 2401;
    std::vector<Truth> local;
    for (const auto& p : kPlan) {
      double r = 20000000.0 + p.sat * 123456.789 + p.sys * 1111.111 + e * 731.25;
      for (uint8_t sig : p.sigs) {
        WObsSignal g;
        g.NaviSys = p.sys;
        g.SatId = p.sat;
        g.SigId = sig;
        g.PsV = r + sig * 0.375;
        double wl = SigWaveLen(p.sys, sig, p.sat);
        // Phase is in cycles, metres divided by wavelength; dividing by a wavelength of 0 would
        // give infinity, so such a signal gets no phase.
        g.PhV = (sig == p.codeOnlySig || wl == 0) ? 0 : (r + sig * 0.125) / wl;
        g.Cnr = float(p.sys == SYS_GAL ? 38.25 + p.sat % 5 : 40 + p.sat % 7);
        g.LkT = 20000 + 1000 * e;
        w.SetObsSignal(g);
        local.push_back({e, p.sys, p.sat, sig, g.PsV, g.PhV, 0, g.Cnr});
      }
    }
    RtcmRawObsEpoch ep;
    ep.CopyFromWObsEpoch(w, &vars);
    // Galileo goes out as MSM7 with Doppler
    if (RtcmRawMsmObs* gal = ep.GetObs(SYS_GAL)) {
      for (uint8_t sat : gal->ExtractSats()) {
        RtcmRawObsSat* s = gal->GetSatObs(sat);
        // The rough rate is in whole m/s: satellite 7 gets -407, and its signal 2 a full rate of
        // -407.1434, which leaves -0.1434 for the fine part.
        s->RoughPRR = int16_t(-400 - sat);
        for (uint8_t sig : s->ExtractSigs()) {
          double dop = -400.0 - sat - 0.1234 - sig * 0.01;
          s->SetDop(SYS_GAL, sig, dop);
          for (auto& t : local)
            if (t.sys == SYS_GAL && t.sat == sat && t.msmSig == sig) t.dop = dop;
        }
      }
    }
    for (const auto& m : kMsgs) {
      RtcmRawMsmObs* set = ep.GetObs(m.sys);
      if (!set) continue;
      set->Header.MsgID = m.id;
      utils::BytesBuilder b;
      // Only the BeiDou frame closes the epoch, so kPlan needs at least one BeiDou satellite.
      bool end = m.sys == SYS_BDS;
      if (m.id % 10 == 7) {
        RtcmRawMsm7 msm;
        msm.CopyFromObsWhole(*set, end);
        msm.EncodeMsm(b, 0);
      } else {
        RtcmRawMsm4 msm;
        msm.CopyFromObsWhole(*set, end);
        msm.EncodeMsm(b, 0);
      }
      AppendFrame(out, b);
    }
    if (truth) truth->insert(truth->end(), local.begin(), local.end());
  }
  return out;
}

Converted ConvertCapture(const std::string& raw) {
  gnss::GnssSVEpochRtcmDecoder d;
  gnss::GnssSVRinex w;
  w.HeadCacheNum = 10;
  Converted out;
  w.RinexOutputFn = [&](gnss::GnssSVEpoch&, const std::string& t) { out.body += t; };
  d.OnEpochFunc = [&](gnss::GnssSVEpoch& e, int) { w.InputEpoch(e); };
  d.OutputMessageFunc = [](const std::string&, const std::vector<utils::Any>&) {};
  d.InputBuf(utils::ByteSpan(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
  d.InputDone();
  // Writes the epochs still held for the header; a stream shorter than the cache would otherwise
  // give no body.
  w.ProcessCache();
  out.header = w.GetRinexHeader();
  return out;
}

std::filesystem::path SharedRtcm() { return testsupport::SharedData("rtcm"); }

std::string ConvertCaptureFile(const std::filesystem::path& src, const std::filesystem::path& dst) {
  const std::string raw = gnsstest::Slurp(src.string());
  GnssSVEpochRtcmDecoder d;
  GnssSVRinex w;
  w.HeadCacheNum = 60;
  std::string body;
  // as the conversion entry: the recording's own date, read before
  Time ref = ScanRtcmFile(src.string()).RefTime();
  d.RefTime = ref;
  bool first = true;
  w.RinexOutputFn = [&](GnssSVEpoch&, const std::string& t) { body += t; };
  d.OutputMessageFunc = [](const std::string&, const std::vector<utils::Any>&) {};
  d.OnEpochFunc = [&](GnssSVEpoch& e, int) {
    // Each epoch is dated from the one before, so the date follows the recording across a change
    // of week. The call also stores the week in the epoch, which is why the empty Time in the next
    // line has no influence.
    ref = e.DecodeTime(ref);
    if (first) w.StartTime_OBS = e.GetGpsTime(Time());
    first = false;
    w.InputEpoch(e);
  };
  d.InputBuf(ByteSpan(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
  d.InputDone();
  w.ProcessCache();
  const std::string text = w.GetRinexHeader() + body;
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // caller opens it.
  std::ofstream(dst, std::ios::binary) << text;
  return text;
}

}  // namespace svfix
