#pragma once
// WObs epochs to RINEX 3.04 mixed observation text, in the same form as the
// per-satellite writer (shared header and field code): the first epochs are
// cached while their signal codes are collected, then the header is fixed
// and every epoch is written as it comes. The text goes to the owner.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gnss/GnssSVRinex.h"
#include "gnss/GnssSVStreamInfo.h"
#include "gnss/RinexObsHeader.h"
#include "gnss/WObs.h"

namespace gnss {

class WObsRinex {
 public:
  // 0 or below: nothing seen; 1: collecting codes and caching; 2: header fixed
  int8_t decodestate = -1;
  Time StartTime_OBS;       // zero: no "TIME OF FIRST OBS" line
  int64_t FixInterval = 0;  // seconds; above 0 keeps whole multiples only
  int HeadCacheNum = 30;
  std::function<void(GnssWObsEpoch& epoch, const std::string& text)> RinexOutputFn;
  std::function<Time(GnssWObsEpoch& epoch)> OnGetTimeFunc;
  // station records for the header, when the owner has them
  std::shared_ptr<const GnssSVStreamInfo> Stream;
  std::string MarkerName;

  // the writer keeps the epoch (cached or written), the caller hands it over
  void InputWObs(std::unique_ptr<GnssWObsEpoch> epoch);
  void ProcessCache();
  std::string GetRinexHeader() const;
  Time GetNow(GnssWObsEpoch& epoch) const;
  const RinexHeaderEx* Header() const { return rinexHeader_.get(); }

 private:
  struct Lock {
    int64_t t = 0, lk = 0;
    bool seen = false;
  };
  bool checkInterval(const GnssWObsEpoch& e) const;
  void innerProcessObs(GnssWObsEpoch& e);
  void innerOutputRinex(GnssWObsEpoch& e, const std::string& text);
  void writeCache();
  void updateColumns();
  char* writeSatellite(char* p, const GnssWObsEpoch& e, const GnssWObs& o, int64_t tms);

  std::unique_ptr<RinexHeaderEx> rinexHeader_;
  std::unique_ptr<std::vector<std::unique_ptr<GnssWObsEpoch>>> cachelist_;
  // per system and header code: the slots carrying that code, lowest first
  std::array<std::vector<std::vector<uint8_t>>, 8> cols_;
  std::vector<Lock> locks_;
  uint64_t gloSeen_ = 0;  // GLONASS slots 1..63 observed
  std::vector<char> buf_;
  std::string text_;
};

std::unique_ptr<WObsRinex> NewWObsRinex();

}  // namespace gnss
