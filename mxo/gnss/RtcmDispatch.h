#pragma once
// The three dispatchers that read a frame's message number and call its
// decoder: broadcast ephemerides, observation messages, and the remaining
// kinds the navigation writer and converters use (ionosphere parameters and
// station messages), plus the ionosphere messages 31 to 34 themselves.
//
// Callers pass the whole frame (header, payload, CRC) and position 24.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include "gnss/GnssStation.h"
#include "gnss/RtcmEph.h"
#include "gnss/RtcmMsm.h"
#include "utils/Any.h"
#include "utils/Bits.h"

namespace gnss {

// BDS Klobuchar coefficients (message 31)
struct Gnss31Bds {
  double BDS_Alpha0 = 0, BDS_Alpha1 = 0, BDS_Alpha2 = 0, BDS_Alpha3 = 0;
  double BDS_Beta0 = 0, BDS_Beta1 = 0, BDS_Beta2 = 0, BDS_Beta3 = 0;
};

// BDS global ionosphere model coefficients in TEC units (message 32)
struct Gnss32Bds {
  double BDS_Alpha1 = 0, BDS_Alpha2 = 0, BDS_Alpha3 = 0, BDS_Alpha4 = 0, BDS_Alpha5 = 0;
  double BDS_Alpha6 = 0, BDS_Alpha7 = 0, BDS_Alpha8 = 0, BDS_Alpha9 = 0;
};

// GPS Klobuchar coefficients (message 33)
struct IgmasIonos {
  int MsgId = 0;
  double Alpha0 = 0, Alpha1 = 0, Alpha2 = 0, Alpha3 = 0;
  double Beta0 = 0, Beta1 = 0, Beta2 = 0, Beta3 = 0;
};

// Galileo effective ionisation level and disturbance flags (message 34)
struct IgmasGalileoIonos {
  int MsgId = 0;
  double Ai0 = 0, Ai1 = 0, Ai2 = 0;
  double SF1 = 0, SF2 = 0, SF3 = 0, SF4 = 0, SF5 = 0;
};

// what decoders and converter plug-ins hand to the file writers (an object,
// so that plug-in deliveries can carry it)
struct GnssRtcmData : public utils::Object {
  int MsgId = 0;
  // 1 ephemeris, 2 observations (MSM), 3 ionosphere, 5 station position,
  // 9 antenna and receiver
  int TypeId = 0;
  uint8_t Sys = 0;
  std::variant<std::monostate, std::shared_ptr<Gnss31Bds>, std::shared_ptr<Gnss32Bds>, std::shared_ptr<IgmasIonos>,
               std::shared_ptr<IgmasGalileoIonos>, std::shared_ptr<GnssStation>, std::shared_ptr<Gnss1033Rec>,
               std::shared_ptr<RtcmEph>, std::shared_ptr<RtcmMsm>>
      Data;
  utils::Time RtcmTime;
  utils::Time RefUtc;
  std::vector<uint8_t> RawBuf;

  // the decoded record when it has type T, else null
  template <class T> std::shared_ptr<T> As() const {
    auto* p = std::get_if<std::shared_ptr<T>>(&Data);
    return p ? *p : nullptr;
  }
};

// p is the bit after the message number; each gives its end position
int64_t DecodeRtcm31(Gnss31Bds& r, utils::ByteSpan buf, int64_t p);
int64_t DecodeRtcm32(Gnss32Bds& r, utils::ByteSpan buf, int64_t p);
int64_t DecodeIgmas33(IgmasIonos& r, utils::ByteSpan buf, int64_t p);
int64_t DecodeIgmas34(IgmasGalileoIonos& r, utils::ByteSpan buf, int64_t p);

// null for a message number it does not handle, or when decoding failed
// beyond the decoder's own checks
std::unique_ptr<GnssRtcmData> DecodeRtcmPack(utils::ByteSpan frame, int64_t p);
// the record and its decode position after decoding, or -1 when the decoder
// failed; null and p for other numbers; null and 0 on an escaped failure
std::pair<std::unique_ptr<RtcmEph>, int64_t> DecodeRtcmEph(utils::ByteSpan frame, int64_t p);
// the record and the decoder's own result; null and p for other numbers
std::pair<std::unique_ptr<RtcmMsm>, int64_t> DecodeRtcmMsm(utils::ByteSpan frame, int64_t p);

// DecodeRtcmMsm into messages that come back here when their last holder
// lets them go, so that a long recording decodes without allocating for
// every message (the pool lives as long as any of its messages)
class RtcmMsmPool : public std::enable_shared_from_this<RtcmMsmPool> {
 public:
  static std::shared_ptr<RtcmMsmPool> New() { return std::shared_ptr<RtcmMsmPool>(new RtcmMsmPool()); }
  std::pair<std::shared_ptr<RtcmMsm>, int64_t> Decode(utils::ByteSpan frame, int64_t p);

 private:
  RtcmMsmPool() = default;
  void give(RtcmMsm* m);
  std::mutex mu_;
  std::array<std::vector<std::unique_ptr<RtcmMsm>>, 8> free_;  // by system
  size_t kept_ = 0;
};

}  // namespace gnss
