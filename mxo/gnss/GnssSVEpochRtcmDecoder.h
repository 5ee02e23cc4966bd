#pragma once
// RTCM 3 stream to per-satellite epochs: MSM4 and MSM7 frames of one epoch
// time are gathered into one reused GnssSVEpoch. Also the signal-id tables
// between MSM and the SV model, the per-peer BDS id hooks and the
// conversion of an SV epoch into the raw MSM epoch for re-encoding.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gnss/GnssSVEpoch.h"
#include "gnss/GnssSVStreamInfo.h"
#include "gnss/Rtcm3RawBufDecoder.h"
#include "gnss/RtcmRawMsm.h"
#include "gnss/RtcmRawObs.h"
#include "gnss/RtcmTime.h"
#include "utils/Any.h"
#include "utils/Error.h"

namespace gnss {

// (system, signal id) -> signal id; 0 = no opinion
using SvSignConvertFunc = std::function<uint8_t(uint8_t sys, uint8_t sig)>;

uint8_t GnssSvSigIdFromRtcmSigID(uint8_t sys, uint8_t rtcmSig);
uint8_t GnssSvSigId2RtcmSigID(uint8_t sys, uint8_t svSig);

// BDS peers that send or expect signals under other MSM ids
uint8_t OnSingalConvertFromRtcm(uint8_t sys, uint8_t rtcmSig);
uint8_t OnSingalConvert2RtcmQrvAlg(uint8_t sys, uint8_t svSig);
uint8_t OnSingalConvert2RtcmQx(uint8_t sys, uint8_t svSig);
uint8_t OnSingalConvert2RtcmHC(uint8_t sys, uint8_t svSig);

void GnssSvSignalFromRtcmRawSatSigObs(const RtcmRawSatSigObs& cell, GnssSVSignal& s, const SvSignConvertFunc& hook);
void GnssSvEpochFromRtcmMsm(GnssSVEpoch& epoch, const RtcmRawMsm& msm, bool copyRough, const SvSignConvertFunc& hook);
utils::Error GnssSVObs2RtcmRawObsSat(GnssSVObs& sv, RtcmRawObsSat& raw, RtcmObsVars* vars, const SvSignConvertFunc& hook);
void GnssSvEpoch2RtcmEpoch(GnssSVEpoch& sv, RtcmRawObsEpoch& raw, RtcmObsVars* vars, const SvSignConvertFunc& hook,
                           const std::function<void(const utils::Error&)>& onErr);

class GnssSVEpochRtcmDecoder {
 public:
  GnssSVEpochRtcmDecoder();
  GnssSVEpochRtcmDecoder(const GnssSVEpochRtcmDecoder&) = delete;
  GnssSVEpochRtcmDecoder& operator=(const GnssSVEpochRtcmDecoder&) = delete;

  bool CopyRoughR = false;
  // a recording read whole: an epoch ends at another epoch time or the end
  // of the input only, so that a message whose end-of-epoch bit is cleared
  // too early does not split its epoch into two records of one time (a live
  // stream ends it at the bit, not to wait for the next epoch)
  bool EpochEndsByTime = false;
  std::function<void(const std::string& fmt, const std::vector<utils::Any>& args)> OutputMessageFunc;
  std::function<void(uint16_t msgId, const utils::Error& err)> OnRtcmDecodeErr;
  std::function<void(ByteSpan frame, const utils::Error& err)> OnRtcmCrcFail;
  std::function<void(ByteSpan frame, const utils::Error& err)> OnRtcmDecodeBug;
  std::function<bool(uint16_t msgId, ByteSpan frame)> OnRtcmBuf;
  // flag 0: closed by the end-of-epoch bit; 1: by another epoch time or InputDone
  std::function<void(GnssSVEpoch& epoch, int flag)> OnEpochFunc;
  SvSignConvertFunc OnSignConvert;
  // a time near the stream: GLONASS epochs take the leap seconds of its date
  // (zero: the date of the stream's first ephemeris, else of the clock)
  Time RefTime;

  void InputBuf(ByteSpan bytes);
  void InputRtcmBuf(ByteSpan frame);
  void InputDone();

  GnssSVEpoch& Epoch() { return *epoch_; }
  // Hands out the epoch being filled and fills the replacement from now on
  // (it is reset first). Inside OnEpochFunc this takes the finished epoch
  // without a copy.
  std::unique_ptr<GnssSVEpoch> SwapEpoch(std::unique_ptr<GnssSVEpoch> replacement);
  // station, channels, biases and ephemeris weeks read so far; every epoch
  // handed out carries the version it saw
  const GnssSVStreamInfo& StreamInfo() const { return *info_; }
  // GPS ms of week of the last observation message decoded, the epoch under
  // way (-1: none yet): what a frame after it came among
  int64_t LastMsmTowMs() const { return anyEpoch_ ? int64_t(lastTow_) : -1; }
  Rtcm3RawBufDecoder& RawDecoder() { return *rtcmRaw_; }

 private:
  void Message(const std::string& fmt, const std::vector<utils::Any>& args);
  void AddMsm(RtcmRawMsmBase& msm);
  void ReadStreamInfo(uint16_t id, ByteSpan frame);
  // the ephemerides held for the first epoch, read with its time (-1: none came)
  void TakeEarly(int64_t towMs);

  std::unique_ptr<Rtcm3RawBufDecoder> rtcmRaw_;
  std::unique_ptr<GnssSVEpoch> epoch_;
  std::shared_ptr<const GnssSVStreamInfo> info_;
  std::unique_ptr<RtcmRawMsmBase> msm4_, msm7_;
  int epochMsmN_ = 0;
  bool anyEpoch_ = false;  // lastTow_ holds a time
  uint32_t lastTow_ = 0;   // GPS ms of week of the last message's epoch
  StreamHeldTime held_;    // the time of the epochs around, for GLONASS without its day
  // ephemerides before the first epoch: dated by it, as the file scan does
  std::vector<std::vector<uint8_t>> early_;
  static constexpr size_t kEarlyEphs = 256;
};

std::unique_ptr<GnssSVEpochRtcmDecoder> NewGnssSVEpochRtcmDecoder();

}  // namespace gnss
