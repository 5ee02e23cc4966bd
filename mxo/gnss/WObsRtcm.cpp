/*
 * Turns RTCM 3 MSM4 and MSM7 frames into observation epochs, and epochs back into MSM4 frames.
 * Bytes enter InputBuf, the raw decoder hands its frames to InputRtcmBuf, and decoded messages
 * gather in one reused epoch_ until OnRtcmMsm or InputDone closes it through OnEpochFunc.
 * epochMsmN_ counts the messages in the open epoch, and 0 means none is open. InputDone has to
 * follow the last input, or an epoch still lacking its end bit stays undelivered. The encoding
 * functions work apart from the decoder and keep their state in EncodeVars.
 */
#include "gnss/WObsRtcm.h"

#include "gnss/Rtcm3Bits.h"
#include "gnss/RtcmEpochEncoder.h"
#include "utils/Format.h"
#include "utils/Logger.h"

namespace gnss {

namespace {
// The last digit gives the kind: 1087 gives 7 and 1124 gives 4, while 1075 lies in the range but
// gives 0, so InputRtcmBuf ignores it.
int MsmKindOfId(uint16_t id) {
  if (id < 1071 || id > 1127) return 0;
  const int sys = (id - 1070) / 10, k = id % 10;
  if (sys > 5) return 0;
  return k == 4 || k == 7 ? k : 0;
}
}  // namespace

void WObsSignalFromRtcmRawSatSigObs(const RtcmRawSatSigObs& c, WObsSignal& s) {
  s.NaviSys = c.NaviSys;
  s.SigId = c.SigId;
  s.SatId = c.SatId;
  s.PsV = c.GetPsRng();
  s.PhV = c.GetPhRng();
  s.Doppler = c.GetDoppler();
  s.HalfAmb = c.HalfAmb;
  s.LkT = c.GetLockTime();
  s.Cnr = c.Cnr;
}

void WObsEpochFromRtcmMsm(GnssWObsEpoch& epoch, const RtcmRawMsm& msm, bool copyRough) {
  WObsSignal s;
  msm.RangeObs([&](const RtcmRawSatSigObs& c) {
    // One s serves all cells, so fields the conversion does not assign, such as LLI, must start
    // from their reset values.
    s.Reset();
    WObsSignalFromRtcmRawSatSigObs(c, s);
    epoch.SetObsSignal(s);
    if (copyRough) epoch.SetRoughR(c.NaviSys, c.SatId, c.RoughRR);
  });
}

// The callbacks capture this, so the decoder must stay at one address for as long as rtcmRaw_ can
// call them.
WObsEpochRtcmDecoder::WObsEpochRtcmDecoder() : rtcmRaw_(NewRtcm32RawBufDecoder()), epoch_(NewGnssWObsEpoch()) {
  rtcmRaw_->OnRtcmBuf = [this](ByteSpan f) { InputRtcmBuf(f); };
  rtcmRaw_->OnErr = [this](int code, const utils::Error& err) {
    ByteSpan bytes = rtcmRaw_->GetRawBuf();
    // A CRC failure (-2) falls back to Message when no handler is set, a decode bug (-3) reaches
    // only its handler, and other codes pass without a report.
    if (code == -2) {
      if (OnRtcmCrcFail) OnRtcmCrcFail(bytes, err);
      else Message("%s", {utils::Any(err.Msg())});
    } else if (code == -3) {
      if (OnRtcmDecodeBug) OnRtcmDecodeBug(bytes, err);
    }
    return true;
  };
  WObsEpochRtcmDecoderCreateCnt.fetch_add(1);
}

std::unique_ptr<WObsEpochRtcmDecoder> NewWObsEpochRtcmDecoder() { return std::make_unique<WObsEpochRtcmDecoder>(); }

void WObsEpochRtcmDecoder::Message(const std::string& fmt, const std::vector<utils::Any>& args) {
  if (OutputMessageFunc) {
    OutputMessageFunc(fmt, args);
    return;
  }
  utils::Log().Debugf("%s", utils::SprintfList(fmt, args.data(), args.size()));
}

void WObsEpochRtcmDecoder::InputBuf(ByteSpan bytes) { rtcmRaw_->InputBuf(bytes); }

void WObsEpochRtcmDecoder::InputRtcmBuf(ByteSpan frame) {
  // The 12-bit message number starts at bit 24 and ends in byte 4, so a frame under 5 bytes has
  // none; OnRtcmBuf still sees it, with 65535 in place of the number.
  const uint16_t id = frame.size() < 5 ? 65535 : uint16_t(GetRtcmMsgId(frame, 24));
  if (OnRtcmBuf && !OnRtcmBuf(id, frame)) return;
  const int kind = id == 65535 ? 0 : MsmKindOfId(id);
  if (kind == 0) return;
  auto& msm = kind == 4 ? msm4_ : msm7_;
  if (!msm) {
    if (kind == 4) msm = std::make_unique<RtcmRawMsm4>();
    else msm = std::make_unique<RtcmRawMsm7>();
  }
  // A frame that fails to decode is dropped, and the open epoch keeps what it has gathered.
  utils::Error err = msm->DecodeMsm(frame);
  if (err) {
    if (OnRtcmDecodeErr) OnRtcmDecodeErr(id, err);
    else Message("[%d]%s", {utils::Any(int(id)), utils::Any(err.Msg())});
    return;
  }
  OnRtcmMsm(*msm);
}

void WObsEpochRtcmDecoder::OnRtcmMsm(RtcmRawMsmBase& msm) {
  RtcmRawMsmHeader& h = msm.GetHeader();
  const uint32_t tow = h.GetTOW();
  // The old epoch must go out before the reset below, since both use the same object; a handler
  // that needs the data later has to copy it.
  if (epochMsmN_ > 0 && tow != epoch_->TOW) {
    if (OnEpochFunc) OnEpochFunc(*epoch_, 1);
    epochMsmN_ = 0;
  }
  // The indicators come from the first message of an epoch; later ones add only signals.
  if (epochMsmN_ == 0) {
    epoch_->Reset();
    epoch_->TOW = tow;
    epoch_->SmoothingInterval = h.SmoothingInterval;
    epoch_->SmoothingType = h.SmoothingType;
    epoch_->IODS = h.IODS;
    epoch_->ClkSteering = h.ClkSteering;
    epoch_->ExternalClk = h.ExternalClk;
    epoch_->StaID = h.StaID;
    epoch_->DopplerIsRate = true;
  }
  WObsEpochFromRtcmMsm(*epoch_, msm, CopyRoughR);
  ++epochMsmN_;
  if (h.EpochEndFlag) {
    if (OnEpochFunc) OnEpochFunc(*epoch_, 0);
    epochMsmN_ = 0;
  }
}

// Finish may still pass frames to InputRtcmBuf, so the open epoch is closed only after it.
void WObsEpochRtcmDecoder::InputDone() {
  // the frames a candidate pending at the end hid belong to the input
  (void)rtcmRaw_->Finish();
  if (epochMsmN_ == 0) return;
  if (OnEpochFunc) OnEpochFunc(*epoch_, 1);
  epochMsmN_ = 0;
}

void WObsEpochEncodRtcmMsm4V0(GnssWObsEpoch& w, RtcmRawObsEpoch* raw, EncodeVars& v, utils::BytesBuilder& b,
                              const WObsSysFilter& filter,
                              const std::function<void(uint16_t msgId, ByteSpan frame)>& onFrame) {
  RtcmRawObsEpoch local;
  RtcmRawObsEpoch& r = raw ? *raw : local;
  r.Reset();
  r.CopyFromWObsEpoch(w, v.TransVars.get());
  r.TOW = w.TOW;
  // Systems are taken out before the walk starts, because the last set walked gets the
  // end-of-epoch bit.
  r.RangeObs([&](RtcmRawMsmObs& set) {
    if (!MsmSysPasses(v.NaviSysFilter, set.Header.NaviSys) || (filter && !filter(set))) set.Reset();
  });
  std::vector<uint8_t> sigs, fixed;
  RtcmRawMsmObs* cur = r.NextObs(0);
  while (cur) {
    const uint8_t sys = cur->Header.NaviSys;
    RtcmRawMsmObs* next = r.NextObs(sys);
    const bool lastSet = next == nullptr;
    PrepareMsmSet(*cur, v, false, sigs, fixed);  // this encoder has no fixed BDS signals
    auto maker = [&]() {
      auto m = std::make_unique<RtcmRawMsm4>();
      // This runs first: the message number below reads the header's NaviSys, and the later
      // assignments override whatever was written here.
      cur->Header.WriteInfo2MsmHeader(m->Header);
      m->Header.EpochEndFlag = lastSet;
      m->Header.MsgID = MsmMessageId(m->Header.NaviSys, 4);
      m->Header.SetTOW(r.TOW);
      m->Header.ClkSteering = 1;
      m->Header.SmoothingInterval = 1;
      return m;
    };
    auto collector = [&](std::unique_ptr<RtcmRawMsm4> m) {
      if (m->Header.CellN == 0) {
        if (m->Header.EpochEndFlag && v.OutputMessageFunc) v.OutputMessageFunc("编码到最后一个包没有,发现没有观测值", {});
        return;
      }
      // b may already hold earlier frames, so the new frame is only the part from start on.
      const int64_t start = b.Len();
      auto [bits, err] = m->EncodeMsm(b, start);
      (void)bits;
      if (err) return;
      if (onFrame) onFrame(m->Header.MsgID, b.Buff(start, b.Len() - start));
    };
    EncodeMsm4FromObs(*cur, sigs, fixed, maker, collector);
    cur = next;
  }
}

// Carries the six fields OnRtcmMsm took from the first header; the time is not among them, so the
// caller sets it.
void WObsEpochIndicatorsToMsmHeader(const GnssWObsEpoch& e, RtcmRawMsmHeader& h) {
  h.StaID = e.StaID;
  h.IODS = e.IODS;
  h.ClkSteering = e.ClkSteering;
  h.ExternalClk = e.ExternalClk;
  h.SmoothingType = e.SmoothingType;
  h.SmoothingInterval = e.SmoothingInterval;
}

void WObsEpochEncodRtcmMsm4(GnssWObsEpoch& w, EncodeVars& v, const WObsSysFilter& filter,
                            const std::function<void(uint16_t msgId, ByteSpan frame)>& output) {
  WObsEpochEncodRtcmMsm4V0(w, nullptr, v, v.Builder, filter, [&](uint16_t id, ByteSpan frame) {
    if (output) output(id, frame);
    v.ResetBuilder();
  });
}

}  // namespace gnss
