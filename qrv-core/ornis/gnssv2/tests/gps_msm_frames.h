#pragma once
// One GPS MSM4 epoch at a GPS time of week (ms), made by our own encoder,
// for the stream tests.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "gnss/RtcmRawMsm.h"
#include "gnss/RtcmRawObs.h"
#include "gnss/WObs.h"

namespace gnssv2test {

inline std::vector<uint8_t> GpsMsm4(uint32_t tow, uint16_t staId = 7, std::initializer_list<uint8_t> sats = {5, 9}) {
  gnss::GnssWObsEpoch w;
  w.TOW = tow;
  w.StaID = staId;
  for (uint8_t sat : sats) {
    gnss::WObsSignal g;
    g.NaviSys = gnss::SYS_GPS;
    g.SatId = sat;
    g.SigId = 2;
    g.PsV = 21000000.0 + sat * 1000 + tow % 100000;
    g.PhV = g.PsV / gnss::SigWaveLen(gnss::SYS_GPS, 2, sat);
    g.Cnr = 40;
    g.LkT = 60000;
    w.SetObsSignal(g);
  }
  gnss::RtcmObsVars vars;
  gnss::RtcmRawObsEpoch ep;
  ep.CopyFromWObsEpoch(w, &vars);
  gnss::RtcmRawMsmObs* set = ep.GetObs(gnss::SYS_GPS);
  set->Header.MsgID = 1074;
  gnss::RtcmRawMsm4 msm;
  msm.CopyFromObsWhole(*set, true);
  utils::BytesBuilder b;
  (void)msm.EncodeMsm(b, 0);
  auto v = b.Bytes();
  return std::vector<uint8_t>(v.begin(), v.end());
}

}  // namespace gnssv2test
