#pragma once
// Shared conversions of the MSM encoders (lock-time indicators, fine ranges
// in field units) and the encoding settings of one output stream.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "utils/Any.h"
#include "utils/BytesBuilder.h"
#include "utils/Error.h"

namespace gnss {

inline constexpr double CLIGHT_MS = 299792.458;  // metres per light-millisecond
inline constexpr double MSM_P2_24_M = 0.017869022965431212;   // 2^-24 ms
inline constexpr double MSM_P2_29_M = 0.0005584069676697254;  // 2^-29 ms
inline constexpr double MSM_P2_31_M = 0.00013960174191743135; // 2^-31 ms

uint8_t LockTime2Indicator(int64_t ms);
uint16_t LockTime2IndicatorMsm7(int64_t ms);
int64_t LockIndicator2MsMsm7(int64_t indicator);
// the minimum lock time (ms) of a 4-bit indicator
int64_t LockIndicator2MsMsm4(int64_t indicator);

// metres to field units, halves away from zero; a value outside the field's
// range fails (callers store 0 or the invalid marker themselves)
std::pair<int16_t, utils::Error> PsRng1To0_DF400(double m);
std::pair<int32_t, utils::Error> PsRng1To0_DF405(double m);
std::pair<int32_t, utils::Error> PhRng1To0_DF401(double m);
std::pair<int32_t, utils::Error> PhRng1To0_DF406(double m);

// bits of an MSM4, 5 or 7 body behind its header: the satellite and cell data
inline int64_t MsmBodyBits(int kind, int sats, int cells) {
  const bool ext = kind != 4;
  const int cell = kind == 7 ? 20 + 24 + 10 + 1 + 10 : 15 + 22 + 4 + 1 + 6;
  return int64_t(sats) * (ext ? 36 : 18) + int64_t(cells) * (cell + (ext ? 15 : 0));
}

// Phase carry-over of one output stream: metres per system (0..6),
// satellite (1..64) and signal (1..32). Indices outside are ignored / read 0.
class RtcmObsVars {
 public:
  RtcmObsVars() : cp_(7 * 64 * 32, 0.0) {}
  double GetCp(int sys, int sat, int sig) const {
    int i = Index(sys, sat, sig);
    return i < 0 ? 0.0 : cp_[size_t(i)];
  }
  void SetCp(int sys, int sat, int sig, double m) {
    int i = Index(sys, sat, sig);
    if (i >= 0) cp_[size_t(i)] = m;
  }

 private:
  static int Index(int sys, int sat, int sig) {
    if (sys < 0 || sys > 6 || sat < 1 || sat > 64 || sig < 1 || sig > 32) return -1;
    return (sys * 64 + (sat - 1)) * 32 + (sig - 1);
  }
  std::vector<double> cp_;
};

using U8List = std::shared_ptr<std::vector<uint8_t>>;

class EncodeVars {
 public:
  std::string NaviSysFilter;
  uint8_t BDS_B1c_Id = 0;
  uint8_t BDS_B2a_Id = 0;
  bool BD3_enable = false;
  // lists are shared by Clone/CopyFrom; replace them, never edit a shared one
  U8List BDS_SigWl, BDS_SigFixed, GPS_SigWl, GLO_SigWl, GLO_SigFixed, GAL_SigWl, QZS_SigWl;
  U8List BDS_DelPrns;
  uint8_t ClkSteering = 0, ExternalClk = 0, SmoothingType = 0, SmoothingInterval = 0;
  std::shared_ptr<RtcmObsVars> TransVars;
  utils::BytesBuilder Builder;
  uint8_t BuilderResetFlag = 0;
  std::function<void(const std::string& fmt, const std::vector<utils::Any>& args)> OutputMessageFunc;

  std::unique_ptr<EncodeVars> Clone() const;
  void CopyFrom(const EncodeVars& o);
  void CreateTransVars() { TransVars = std::make_shared<RtcmObsVars>(); }
  void ResetBuilder();
  void SetBdsDelPrnlst(std::string_view text);
  std::string Status() const;
  std::string String() const;
};

std::unique_ptr<EncodeVars> NewEncodeVars();

}  // namespace gnss
