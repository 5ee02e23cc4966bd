#pragma once
// The batch tool's RINEX 3.04 observation writer: the streaming writer with
// its write passes on the caller's thread, records of 300 epochs, an
// existing output file kept (the output takes a numbered name), and after a
// failed write every whole epoch record that reached the file kept.
#include <memory>

#include "gnss/RtcmMsm.h"
#include "plugs/gnss-plugs/GnssRinexObs3xWriterRt.h"

namespace gnsvert {

class GnssRinexObs3xWriterAfter : public gnssplugs::GnssRinexObs3xWriterRt {
 public:
  GnssRinexObs3xWriterAfter();
  // one decoded MSM, its time resolved and its observations computed
  bool InputRtcmMSM(const std::shared_ptr<gnss::RtcmMsm>& m);
  // writes everything that is cached and lets the files go
  void Close() { Stop(); }
};

std::shared_ptr<GnssRinexObs3xWriterAfter> NewGnssRinexObs3xWriterAfter();

// the signal renumbering of "convertflag" (0 nothing, 1 to base, 2 to vrs)
void ConvertSignal(int convertflag, uint8_t sys, uint8_t& sig);

}  // namespace gnsvert
