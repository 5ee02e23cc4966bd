#pragma once
// RTCM 3 and the WObs model: MSM4/MSM7 frames of one epoch time gathered
// into one reused epoch, and WObs epochs re-encoded as MSM4 frames.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gnss/MsmConv.h"
#include "gnss/Rtcm3RawBufDecoder.h"
#include "gnss/RtcmRawMsm.h"
#include "gnss/RtcmRawObs.h"
#include "gnss/WObs.h"
#include "utils/Any.h"
#include "utils/Error.h"

namespace gnss {

void WObsSignalFromRtcmRawSatSigObs(const RtcmRawSatSigObs& cell, WObsSignal& s);
void WObsEpochFromRtcmMsm(GnssWObsEpoch& epoch, const RtcmRawMsm& msm, bool copyRough);
// the decoded epoch's station id, IODS, clock and smoothing indicators into an
// MSM header, for re-encodings that keep what the source sent
void WObsEpochIndicatorsToMsmHeader(const GnssWObsEpoch& epoch, RtcmRawMsmHeader& h);

class WObsEpochRtcmDecoder {
 public:
  WObsEpochRtcmDecoder();
  WObsEpochRtcmDecoder(const WObsEpochRtcmDecoder&) = delete;
  WObsEpochRtcmDecoder& operator=(const WObsEpochRtcmDecoder&) = delete;

  bool CopyRoughR = false;
  std::function<void(const std::string& fmt, const std::vector<utils::Any>& args)> OutputMessageFunc;
  std::function<void(uint16_t msgId, const utils::Error& err)> OnRtcmDecodeErr;
  std::function<void(ByteSpan frame, const utils::Error& err)> OnRtcmCrcFail;
  std::function<void(ByteSpan frame, const utils::Error& err)> OnRtcmDecodeBug;
  std::function<bool(uint16_t msgId, ByteSpan frame)> OnRtcmBuf;
  // flag 0: closed by the end-of-epoch bit; 1: by another epoch time or InputDone
  std::function<void(GnssWObsEpoch& epoch, int flag)> OnEpochFunc;

  void InputBuf(ByteSpan bytes);
  void InputRtcmBuf(ByteSpan frame);
  void InputDone();
  GnssWObsEpoch& Epoch() { return *epoch_; }

 private:
  void Message(const std::string& fmt, const std::vector<utils::Any>& args);
  void OnRtcmMsm(RtcmRawMsmBase& msm);

  std::unique_ptr<Rtcm3RawBufDecoder> rtcmRaw_;
  std::unique_ptr<GnssWObsEpoch> epoch_;
  std::unique_ptr<RtcmRawMsmBase> msm4_, msm7_;
  int epochMsmN_ = 0;
};

std::unique_ptr<WObsEpochRtcmDecoder> NewWObsEpochRtcmDecoder();

// system filter: false leaves that system out
using WObsSysFilter = std::function<bool(const RtcmRawMsmObs&)>;

void WObsEpochEncodRtcmMsm4V0(GnssWObsEpoch& w, RtcmRawObsEpoch* raw, EncodeVars& v, utils::BytesBuilder& b,
                              const WObsSysFilter& filter,
                              const std::function<void(uint16_t msgId, ByteSpan frame)>& onFrame);
// frames go into v.Builder, which BuilderResetFlag treats after each frame;
// the bytes handed to output are a view of it
void WObsEpochEncodRtcmMsm4(GnssWObsEpoch& w, EncodeVars& v, const WObsSysFilter& filter,
                            const std::function<void(uint16_t msgId, ByteSpan frame)>& output);

}  // namespace gnss
