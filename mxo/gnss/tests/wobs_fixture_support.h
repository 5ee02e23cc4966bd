#pragma once
// Small WObs epochs for the WObs codec and RINEX tests.
#include <memory>
#include <string>
#include <vector>

#include "gnss/WObs.h"
#include "gnss/WObsRinex.h"
#include "sv_fixture_support.h"

namespace wobsfix {

using namespace gnss;

// a WObs epoch: GPS and GLONASS satellites with two signals each
inline std::unique_ptr<GnssWObsEpoch> SmallEpoch(uint32_t tow) {
  auto w = NewGnssWObsEpoch();
  w->TOW = tow;
  w->StaID = 1234;
  w->IODS = 5;
  w->SmoothingType = 1;
  w->ExternalClk = 2;
  w->DopplerIsRate = true;
  for (auto [sys, sat] : std::vector<std::pair<uint8_t, uint8_t>>{{SYS_GPS, 4}, {SYS_GPS, 12}, {SYS_GLO, 3}}) {
    for (uint8_t sig : {uint8_t(2), uint8_t(8)}) {
      WObsSignal s;
      s.NaviSys = sys;
      s.SatId = sat;
      s.SigId = sig;
      s.PsV = 21000000.0 + sat * 1000.25 + sig * 0.5 + tow / 1000 * 600.0;
      s.PhV = s.PsV / SigWaveLen(sys, sig, sat) + 0.375;
      s.Cnr = 44;
      s.LkT = 30000 + tow;
      s.Doppler = 600.0;  // the range rate above, as MSM sends it
      w->SetObsSignal(s);
    }
  }
  return w;
}

// Six epochs of SmallEpoch one second apart through the RINEX writer, with
// G12's L1 lock lost and regained in the fifth: the whole text.
inline std::string LockLossSeriesText() {
  WObsRinex w;
  w.HeadCacheNum = 3;
  w.MarkerName = "WOBS";
  std::string body;
  w.RinexOutputFn = [&](GnssWObsEpoch&, const std::string& t) { body += t; };
  w.OnGetTimeFunc = [](GnssWObsEpoch&) { return svfix::FixtureRefTime(); };
  for (int e = 0; e < 6; ++e) {
    auto ep = SmallEpoch(svfix::kTow0 + uint32_t(e) * 1000);
    if (e == 4) ep->GetRawObs(SYS_GPS, 12)->LkT[1] = 200;  // lock lost and regained
    if (e == 0) w.StartTime_OBS = ep->GetGpsTime(svfix::FixtureRefTime());
    w.InputWObs(std::move(ep));
  }
  w.ProcessCache();
  return w.GetRinexHeader() + body;
}

}  // namespace wobsfix
