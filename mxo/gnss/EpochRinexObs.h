#pragma once
// One RINEX 3 observation epoch collected from decoded MSMs, printed as
// satellite lines against the type lists of a RinexHeader.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "gnss/GnssTypes.h"
#include "gnss/RinexObsHeader.h"
#include "gnss/RtcmMsm.h"
#include "utils/BytesBuilder.h"
#include "utils/Error.h"

namespace gnss {

// one satellite in one epoch; every array is indexed by MSM signal id
struct RinexObs {
  std::string Prn;
  uint8_t Sys = 0;
  std::array<double, 32> PseV{};
  std::array<double, 32> L{};
  std::array<uint16_t, 32> LokT{};
  std::array<uint8_t, 32> HalfC{};
  std::array<double, 32> Snr{};
  std::array<double, 32> Dop{};
  // MSM type each lock indicator came from: 4 and 5 send the 4-bit scale
  std::array<uint8_t, 32> LokType{};
};

// minimum lock time and resolution (ms) of an extended lock-time indicator;
// (0, 0) beyond the table
std::pair<int64_t, int64_t> LockIndicatorTimeRes(uint16_t indicator);
// the same for the 4-bit indicator of MSM4 and MSM5, whose steps double:
// the resolution is the step itself, and the top step has no upper end
std::pair<int64_t, int64_t> LockIndicatorTimeRes4(uint16_t indicator);

class EpochRinexObs {
 public:
  utils::Time Time;  // kept for the caller
  uint32_t TOW = 0;
  std::map<std::string, std::unique_ptr<RinexObs>> ObsMap;
  uint32_t PreTOW = 0;
  std::map<std::string, std::unique_ptr<RinexObs>> PreMap;

  // adds the observation set of a message (ProcObs must have run); signals
  // without a slot are skipped and reported, the rest of the message is kept
  utils::Error AddMsm(const RtcmMsm& msm);
  int WriteRinex3String(const RinexHeader& header, utils::BytesBuilder& out) const;
  std::pair<int, std::string> ToRinex3String(const RinexHeader& header) const;
  void Save2Pre();

 private:
  // bit 0 a loss of lock, bit 1 a half-cycle ambiguity
  int lossOfLock(const std::string& prn, const RinexObs& cur, size_t sig) const;
};

}  // namespace gnss
