#pragma once
// Two watchers of an RTCM 3 byte stream that convert nothing:
// GnssRtcmAnalyzer describes every frame in text (station, time and delay,
// header, signals, raw bytes, cells); GnssRtcmAna hands the station, 1033
// and MSM4/MSM7 records of a stream to callbacks.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gnss/GnssStation.h"
#include "gnss/Rtcm3Bits.h"
#include "gnss/RtcmRawMsm.h"
#include "gnss/RtcmRawObs.h"

namespace gnss {

class GnssRtcmAnalyzer {
 public:
  // text kinds handed to OnPrint
  static constexpr int kSummary = 0, kRaw = 1, kUnsupported = 2, kDetails = 3;

  explicit GnssRtcmAnalyzer(const std::string& id);
  GnssRtcmAnalyzer(const GnssRtcmAnalyzer&) = delete;
  GnssRtcmAnalyzer& operator=(const GnssRtcmAnalyzer&) = delete;

  std::string Id;
  Time StartT;  // zero: the host time is the reference
  Time LatestMsmT;
  std::shared_ptr<RtcmRawMsmObs> LatestMsm;
  int DelayCheckFlag = 1;
  std::function<void(const std::string& err)> OnRtcmErr;
  // true lets the text go to the log as well
  std::function<bool(uint16_t msgId, uint32_t towMs, int kind, const std::string& text)> OnPrint;
  // kept for the owner; the analyser never calls it
  std::function<bool(uint16_t msgId, uint32_t towMs)> OnFilter;

  void InputBuf(utils::ByteSpan bytes);
  void Reset();
  // frames handed over, frames refused by the CRC, MSM frames the decoder refused
  int64_t FrameCount() const { return frames_; }
  int64_t CrcErrCount() const { return crcErrs_; }
  int64_t DecodeErrCount() const { return decodeErrs_; }

 private:
  void OnFrame(utils::ByteSpan frame);
  bool OnErr(int code, const utils::Error& err);
  void Print(uint16_t msgId, int kind, const std::string& text);
  Time Ref() const;

  Rtcm3RawBuf buf_;
  uint32_t tow_ = 0;
  int64_t frames_ = 0, crcErrs_ = 0, decodeErrs_ = 0;
};

class GnssRtcmAna {
 public:
  GnssRtcmAna();
  GnssRtcmAna(const GnssRtcmAna&) = delete;
  GnssRtcmAna& operator=(const GnssRtcmAna&) = delete;

  Time StartT;
  Time LatestMsmT;
  std::shared_ptr<RtcmRawMsmObs> LatestMsm;
  int DelayCheckFlag = 1;
  std::function<bool(int code, const utils::Error& err)> OnRtcmErr;
  std::function<void(const GnssStation& st, utils::ByteSpan frame)> OnRtcmPosi;
  std::function<void(const Gnss1033Rec& rec, utils::ByteSpan frame)> OnRtcm1033;
  std::function<void(const std::shared_ptr<RtcmRawMsmObs>& obs, utils::ByteSpan frame)> OnRtcmMsm;
  std::function<void(utils::ByteSpan frame)> OnRtcmMsmBuf;

  void InputBuf(utils::ByteSpan bytes);
  // station and MSM frames that did not decode (not handed on)
  int64_t DecodeErrCount() const { return decodeErrs_; }

 private:
  void OnFrame(utils::ByteSpan frame);
  Rtcm3RawBuf buf_;
  int64_t decodeErrs_ = 0;
};

std::unique_ptr<GnssRtcmAnalyzer> NewGnssRtcmAnalyzer(const std::string& id);
std::unique_ptr<GnssRtcmAna> NewGnssRtcmAna();

// the raw MSM4, MSM5 or MSM7 decoder of a message number, or null
std::unique_ptr<RtcmRawMsmBase> NewRawMsmFor(int msgId);

}  // namespace gnss
