#pragma once
// Per-satellite epochs to RINEX 3.04 mixed observation text. The header
// lists every system's observation types before the first epoch line, so the
// first epochs are cached while their signal codes are collected; the text
// goes to the owner's callback, which also asks for the header.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gnss/GnssSVEpoch.h"
#include "gnss/RinexObsHeader.h"

namespace gnss {

class GnssSVRinex {
 public:
  // 0 or below: nothing seen; 1: collecting codes and caching; 2: header fixed
  int8_t decodestate = 0;
  Time StartTime_OBS;        // zero: no "TIME OF FIRST OBS" line
  int64_t FixInterval = 0;   // seconds; above 0 keeps whole multiples only
  int HeadCacheNum = 0;
  std::function<void(GnssSVEpoch& epoch, const std::string& text)> RinexOutputFn;
  std::function<void(RinexHeaderEx& header)> OnInitialFunc;
  // reference time to place an epoch whose week is unknown
  std::function<Time(GnssSVEpoch& epoch)> OnGetTimeFunc;

  void InputEpoch(GnssSVEpoch& epoch);
  void ProcessCache();
  std::string GetRinexHeader() const;
  Time GetNow(GnssSVEpoch& epoch) const;
  const RinexHeaderEx* Header() const { return rinexHeader_.get(); }
  size_t CacheSize() const { return cache_ ? cache_->size() : 0; }

  // one satellite's observation line for the current code lists
  std::string SatelliteLine(const GnssSVObs& o) const;

 private:
  bool Passes(const GnssSVEpoch& e) const;
  void Collect(const GnssSVEpoch& e);
  void WriteEpoch(GnssSVEpoch& e);
  void WriteCache();

  std::unique_ptr<RinexHeaderEx> rinexHeader_;
  std::unique_ptr<std::vector<std::unique_ptr<GnssSVEpoch>>> cache_;
};

}  // namespace gnss
