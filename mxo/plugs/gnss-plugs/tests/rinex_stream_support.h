#pragma once
// A synthetic 1 Hz RTCM 3 stream made by the project's own encoders (GPS and
// BDS MSM4, Galileo MSM7, a 1005 and a 1033 in front), and its decoding
// into the items the file writers take.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gnss/GnssStation.h"
#include "gnss/GnssTypes.h"
#include "gnss/Rtcm3RawBufDecoder.h"
#include "gnss/RtcmDispatch.h"
#include "gnss/RtcmRawMsm.h"
#include "gnss/RtcmRawObs.h"
#include "gnss/WObs.h"
#include "plugs/gnss-plugs/RinexObs3xWriterBase.h"
#include "utils/BytesBuilder.h"

namespace rnxfix {

using gnss::Time;

struct Sat {
  uint8_t sys, sat;
  std::vector<uint8_t> sigs;
};
inline const std::vector<Sat> kSats = {
    {gnss::SYS_GPS, 5, {2, 16}}, {gnss::SYS_GPS, 12, {2, 16}}, {gnss::SYS_GAL, 7, {2, 15}}, {gnss::SYS_BDS, 8, {2, 14}}};

// pseudorange (m) of a satellite and signal at epoch e
inline double Range(const Sat& s, uint8_t sig, int e) {
  return 20000000.0 + s.sat * 123456.789 + s.sys * 1111.111 + e * 731.25 + sig * 0.375;
}

struct Plan {
  int week = 2445;
  uint32_t tow0 = 302400000;  // ms: 2026-11-18 12:00:00 GPS
  int epochs = 5;
  int step_ms = 1000;
  bool station = true;
  // epochs from this one on carry one more GPS signal
  int extraSigFrom = -1;
  uint8_t extraSig = 9;
  // every MSM says it ends its epoch (the multiple-message bit cleared on each)
  bool bitEndsEach = false;
};

inline std::vector<uint8_t> BuildStream(const Plan& p) {
  std::vector<uint8_t> out;
  auto append = [&](const utils::BytesBuilder& b) {
    auto v = b.Bytes();
    out.insert(out.end(), v.begin(), v.end());
  };
  if (p.station) {
    gnss::GnssStation st;
    st.StationId = 2401;
    st.Pos = {-2267749.3301, 5009154.5553, 3221290.6702};
    utils::BytesBuilder b;
    gnss::EncodeRtcm1005_ALL(st, b, 0);
    append(b);
    gnss::Gnss1033Rec r;
    r.StaId = 2401;
    r.AntennaDescriptor = "TRM59800.00     NONE";
    r.AntennaSerialNumber = "A123";
    r.ReceiverTypeDescriptor = "RCV-TYPE-X";
    r.ReceiverFirmwareVersion = "5.01";
    r.ReceiverSerialNumber = "R999";
    utils::BytesBuilder b2;
    gnss::EncodeRtcm1033_ALL(r, b2, 0);
    append(b2);
  }
  gnss::RtcmObsVars vars;
  for (int e = 0; e < p.epochs; ++e) {
    gnss::GnssWObsEpoch w;
    w.TOW = p.tow0 + uint32_t(e * p.step_ms);
    w.StaID = 2401;
    for (const Sat& s : kSats) {
      std::vector<uint8_t> sigs = s.sigs;
      if (s.sys == gnss::SYS_GPS && p.extraSigFrom >= 0 && e >= p.extraSigFrom) sigs.push_back(p.extraSig);
      for (uint8_t sig : sigs) {
        gnss::WObsSignal g;
        g.NaviSys = s.sys;
        g.SatId = s.sat;
        g.SigId = sig;
        g.PsV = Range(s, sig, e);
        const double wl = gnss::SigWaveLen(s.sys, sig, s.sat);
        g.PhV = wl == 0 ? 0 : (g.PsV - sig * 0.25) / wl;
        g.Cnr = float(40 + s.sat % 7);
        g.LkT = 20000 + 1000 * e;
        w.SetObsSignal(g);
      }
    }
    gnss::RtcmRawObsEpoch ep;
    ep.CopyFromWObsEpoch(w, &vars);
    struct Msg {
      uint8_t sys;
      uint16_t id;
    };
    const Msg msgs[] = {{gnss::SYS_GPS, 1074}, {gnss::SYS_GAL, 1097}, {gnss::SYS_BDS, 1124}};
    for (const Msg& m : msgs) {
      gnss::RtcmRawMsmObs* set = ep.GetObs(m.sys);
      if (!set) continue;
      set->Header.MsgID = m.id;
      utils::BytesBuilder b;
      const bool end = p.bitEndsEach || m.sys == gnss::SYS_BDS;
      if (m.id % 10 == 7) {
        gnss::RtcmRawMsm7 msm;
        msm.CopyFromObsWhole(*set, end);
        msm.EncodeMsm(b, 0);
      } else {
        gnss::RtcmRawMsm4 msm;
        msm.CopyFromObsWhole(*set, end);
        msm.EncodeMsm(b, 0);
      }
      append(b);
    }
  }
  return out;
}

inline Time RefTime(const Plan& p) { return gnss::Gpst2Time(p.week, p.tow0 / 1000.0); }

// every frame as an item: MSMs as kind 2 with their epoch time, station
// messages as kinds 5 and 9, as a decoder plug-in hands them over
inline std::vector<std::shared_ptr<gnss::GnssRtcmData>> Items(const std::vector<uint8_t>& bytes, const Time& ref) {
  std::vector<std::shared_ptr<gnss::GnssRtcmData>> out;
  gnss::Rtcm3RawBufDecoder framer;
  framer.OutputWarning = false;
  Time prev = ref;
  framer.OnRtcmBuf = [&](gnss::ByteSpan f) {
    auto item = std::make_shared<gnss::GnssRtcmData>(gnssplugs::RtcmFrameItem(f, prev));
    if (item->TypeId != 2) item->TypeId = item->MsgId == 1033 ? 9 : 5;
    out.push_back(item);
  };
  framer.InputBuf(bytes);
  return out;
}

}  // namespace rnxfix
