// The NovAtel, RTCM and Trimble members of the converter family.
#include <cstdio>

#include "gnss/RtcmEpochEncoder.h"
#include "gnss/RtcmTime.h"
#include "gnss/WObsRtcm.h"
#include "ornis/gnss/GnssConvPlugins.h"
#include "ornis/gnss/GnssHttpTools.h"
#include "utils/Bits.h"
#include "utils/TimeUtils.h"

namespace gnssconv {

namespace {

// the own loop without moves or alignment, sent in 2048-byte batches
void EncodePlain(ConvPlgBase&, gnss::GnssWObsEpoch& e, gnss::RtcmRawObsEpoch& raw,
                 std::unique_ptr<gnss::RtcmObsVars>& vars, const gnss::EncodeVars& settings,
                 const std::function<void(const utils::Bytes&)>& send) {
  // The scratch object belongs to the caller's unique_ptr: it is made for the first epoch and used
  // again for the later ones. Only the send hook is set below; the others keep their defaults.
  if (!vars) vars = std::make_unique<gnss::RtcmObsVars>();
  OwnLoopHooks h;
  h.send = send;
  EncodeWObsOwnLoop(e, raw, vars.get(), settings, h);
}

}  // namespace

// ---------------------------------------------------------------- NovAtel

void PlgGnssNovAtel2RTCM::onRelease() { wobsEpoch_.reset(); }

// convMu_ is held across InputBuf, and onFrame and checkConvertRtcm take no lock of their own:
// code that reaches them by another path has to hold convMu_ first.
void PlgGnssNovAtel2RTCM::innerConvertBuf(const utils::Bytes& b) {
  std::lock_guard lk(convMu_);
  if (!decoder_) {
    decoder_ = std::make_unique<novatel::NovAtelOem4Decoder>();
    decoder_->OnPackage = [this](uint16_t id, utils::ByteSpan) { onFrame(id); };
  }
  decoder_->InputBuf(utils::ByteSpan(b.data(), b.size()));
}

// One range message is one whole epoch here, so the epoch is filled and handed to checkConvertRtcm
// within the same call, with no waiting for a following message.
void PlgGnssNovAtel2RTCM::onFrame(uint16_t id) {
  // The CRC is tested before wobsEpoch_ is touched, so a damaged frame leaves no half-filled epoch
  // behind.
  if (!decoder_->CheckCrc()) return;
  if (id != novatel::kMsgRangeCmpB && id != novatel::kMsgRangeB) return;
  if (!wobsEpoch_) wobsEpoch_ = gnss::NewGnssWObsEpoch();
  // Week and TOW are read after the header is decoded, and the body decoders below take them as
  // arguments: this order has to stay.
  decoder_->DecodeHead();
  wobsEpoch_->Week = decoder_->GetWeek();
  wobsEpoch_->TOW = decoder_->GetTow();
  // A signal is stored only when it was read without error and its system passes the filter. The
  // callback returns true for skipped signals as well.
  auto keep = [this](uint32_t, gnss::WObsSignal& s, const utils::Error& err) {
    if (!err && gnss::MsmSysPasses(vars_.NaviSysFilter, s.NaviSys)) wobsEpoch_->SetObsSignal(s);
    return true;
  };
  const utils::ByteSpan body = decoder_->BodyBuf();
  // a body that does not decode keeps the signals read before the fault
  if (id == novatel::kMsgRangeCmpB) {
    novatel::NovAtelRangeCmp r;
    (void)r.DecodeBuf(wobsEpoch_->Week, wobsEpoch_->TOW, body, &transVars_, keep);
  } else {
    novatel::NovAtelRangeB r;
    (void)r.DecodeBuf(wobsEpoch_->Week, wobsEpoch_->TOW, body, &transVars_, keep);
  }
  checkConvertRtcm();
}

// The epoch is moved out before the test, so wobsEpoch_ is empty afterwards even when nothing is
// sent, and the next frame starts a new one.
void PlgGnssNovAtel2RTCM::checkConvertRtcm() {
  std::unique_ptr<gnss::GnssWObsEpoch> e = std::move(wobsEpoch_);
  if (!e || e->TOW == 0) return;
  EncodePlain(*this, *e, rtcmEpoch_, rtcmObsVar_, vars_, [this](const utils::Bytes& b) { sendOut(b, false); });
}

// ---------------------------------------------------------------- RTCM

void PlgGnssRTCM2Msm4::onRelease() { wobsEpoch_.reset(); }

void PlgGnssRTCM2Msm4::innerConvertBuf(const utils::Bytes& b) {
  std::lock_guard lk(convMu_);
  // Decoder and both MSM objects are made together, so msm4_ and msm7_ exist whenever onFrame
  // runs.
  if (!rtcmDecoder_) {
    rtcmDecoder_ = gnss::NewRtcm32RawBufDecoder();
    rtcmDecoder_->Id = PlugId();
    rtcmDecoder_->OutputWarning = false;
    rtcmDecoder_->OnRtcmBuf = [this](gnss::ByteSpan f) { onFrame(f); };
    msm4_ = gnss::NewRtcmRawMsm4();
    msm7_ = gnss::NewRtcmRawMsm7();
  }
  if (b.empty()) {
    // end of input: the epoch whose last message never came is complete
    checkConvertRtcm();
    // checkConvertRtcm does nothing without an open epoch, so an empty buffer as the very first
    // input is harmless.
    return;
  }
  rtcmDecoder_->InputBuf(gnss::ByteSpan(b.data(), b.size()));
}

// Gathers the MSM4 and MSM7 messages of one time into wobsEpoch_. The epoch is sent on by
// whichever comes first: a message with the end flag, a message of another time, or an empty
// input.
void PlgGnssRTCM2Msm4::onFrame(gnss::ByteSpan frame) {
  if (frame.size() < 6) return;
  // The message number is the 12 bits after the 3-byte RTCM frame header: 1074 is 0x432, so byte 3
  // is 0x43 and the high half of byte 4 is 2. The size test above covers both bytes.
  const int id = int(utils::GetBitU64(frame, 24, 12));
  gnss::RtcmRawMsmBase* msm = nullptr;
  switch (id) {
    // The numbers go up by ten per satellite system; the last digit gives the MSM type, 4 or 7.
    // Other messages, such as MSM5 or station data, are ignored.
    case 1074: case 1084: case 1094: case 1104: case 1114: case 1124: msm = msm4_.get(); break;
    case 1077: case 1087: case 1097: case 1107: case 1117: case 1127: msm = msm7_.get(); break;
    default: return;
  }
  if (msm->DecodeMsm(frame)) return;  // a message that does not decode is dropped
  const uint32_t tow = msm->Header.GetTOW();
  // A new time means the end message of the open epoch was lost. With TOW 5000 open and a message
  // of 6000, epoch 5000 is sent first and the block below opens 6000.
  if (wobsEpoch_ && wobsEpoch_->TOW != tow) checkConvertRtcm();
  if (!wobsEpoch_) {
    wobsEpoch_ = gnss::NewGnssWObsEpoch();
    wobsEpoch_->TOW = tow;
    wobsEpoch_->StaID = msm->Header.StaID;
  }
  gnss::WriteMsm2WObsEx(*wobsEpoch_, *msm,
                        [this](uint8_t sys, uint8_t, int) { return gnss::MsmSysPasses(vars_.NaviSysFilter, sys); });
  // The flag is tested after the message's signals are written, otherwise the last system would be
  // missing from the epoch.
  if (msm->Header.EpochEndFlag) checkConvertRtcm();
}

void PlgGnssRTCM2Msm4::checkConvertRtcm() {
  std::unique_ptr<gnss::GnssWObsEpoch> e = std::move(wobsEpoch_);
  if (!e || e->TOW == 0) return;
  EncodePlain(*this, *e, rtcmEpoch_, rtcmObsVar_, vars_, [this](const utils::Bytes& b) { sendOut(b, false); });
}

// ---------------------------------------------------------------- Trimble

bool PlgGnssTrimble2RTCM::bd3Text(const SuperValue& conf) const { return conf.AsInt("bd3-enable", 0) == 1; }

// The pages go too, so that a record half gathered before the release is not joined to pages that
// arrive after it.
void PlgGnssTrimble2RTCM::onRelease() {
  wobsEpoch_.reset();
  pageBuf_.clear();
}

void PlgGnssTrimble2RTCM::innerConvertBuf(const utils::Bytes& b) {
  std::lock_guard lk(convMu_);
  if (!rawDecoder_) {
    rawDecoder_ = std::make_unique<trimble::TrimbleDecoder>();
    rawDecoder_->OnPackage = [this](uint8_t type, utils::ByteSpan p) { onPacket(type, p); };
    // the phase carry-over keeps whole-cycle phases within the MSM fields
    vars_.CreateTransVars();
  }
  rawDecoder_->InputBuf(utils::ByteSpan(b.data(), b.size()));
}

// Collects the pages of a type 6 record in pageBuf_ and decodes them as one record once the last
// page is in. The size test also guards the read of the length byte p[3].
void PlgGnssTrimble2RTCM::onPacket(uint8_t type, gnss::ByteSpan p) {
  if (type != 0x57 || rawDecoder_->RecordType != 6 || p.size() < 4) return;
  // record bytes of the page: packet bytes 8 up to 4 plus the length byte
  const size_t end = std::min(p.size(), size_t(4) + p[3]);
  // a first page begins a record: what a lost page left behind goes
  if (rawDecoder_->PageCurrent == 1) pageBuf_.clear();
  // With p[3] = 244 and a full packet, end is 248 and bytes 8 to 247 are added, 240 in all.
  // Without the test, a length of 3 would give a range that ends before it begins.
  if (end > 8) pageBuf_.insert(pageBuf_.end(), p.begin() + 8, p.begin() + long(end));
  if (!rawDecoder_->IsPageOver()) return;
  utils::Bytes rec;
  // The swap empties pageBuf_ at once, so the next record starts afresh even if this one is
  // rejected below.
  rec.swap(pageBuf_);
  if (rec.size() < 7) return;  // no room for week and time: nothing to date
  if (!wobsEpoch_) wobsEpoch_ = gnss::NewGnssWObsEpoch();
  // Both values are big-endian, week in bytes 1 and 2, TOW in bytes 3 to 6: 0x08 0xFC gives week
  // 2300.
  wobsEpoch_->Week = uint32_t(rec[1]) << 8 | rec[2];
  wobsEpoch_->TOW = uint32_t(rec[3]) << 24 | uint32_t(rec[4]) << 16 | uint32_t(rec[5]) << 8 | rec[6];
  trimble::TrimbleRT27 rt;
  (void)rt.DecodeBuf(utils::ByteSpan(rec.data(), rec.size()), [this](int, gnss::WObsSignal& s, const utils::Error& err) {
    // Only the read error is tested here, not NaviSysFilter; vars_ goes to the encoder in
    // checkConvertRtcm.
    if (!err) wobsEpoch_->SetObsSignal(s);
    return true;
  });
  checkConvertRtcm();
}

// Unlike the NovAtel and RTCM paths, this one applies HemiSignalMoves to the epoch and gathers its
// frames in one buffer, so an epoch leaves in a single sendOut.
void PlgGnssTrimble2RTCM::checkConvertRtcm() {
  std::unique_ptr<gnss::GnssWObsEpoch> e = std::move(wobsEpoch_);
  if (!e || e->TOW == 0) return;
  HemiSignalMoves(*e);
  utils::Bytes buf;
  gnss::WObsEpochEncodRtcmMsm4(*e, vars_, nullptr, [&buf](uint16_t, gnss::ByteSpan f) {
    buf.insert(buf.end(), f.begin(), f.end());
  });
  if (!buf.empty()) sendOut(buf, false);
}

// ---------------------------------------------------------------- types

std::pair<Any, Error> CreatePlgGnssHemi2RTCMFunc(const AnyList& args) {
  return plgbasev0::CreatePlugin<PlgGnssHemi2RTCM>(args);
}
std::pair<Any, Error> CreatePlgGnssHemi2RTCMV2Func(const AnyList& args) {
  return plgbasev0::CreatePlugin<PlgGnssHemi2RTCMV2>(args);
}
std::pair<Any, Error> CreatePlgGnssNovAtel2RTCMFunc(const AnyList& args) {
  return plgbasev0::CreatePlugin<PlgGnssNovAtel2RTCM>(args);
}
std::pair<Any, Error> CreatePlgGnssRTCM2Msm4(const AnyList& args) {
  return plgbasev0::CreatePlugin<PlgGnssRTCM2Msm4>(args);
}
std::pair<Any, Error> CreatePlgGnssTrimble2RTCMFunc(const AnyList& args) {
  return plgbasev0::CreatePlugin<PlgGnssTrimble2RTCM>(args);
}

// The work sits in the initialiser of a function static, so it runs once however often this is
// called, and concurrent callers wait until it is done.
void RegisterGnssPlugins() {
  static const bool once = [] {
    (void)utils::RegisterCreate(kHemi2RtcmType, CreatePlgGnssHemi2RTCMFunc);
    (void)utils::RegisterCreate(kHemi2RtcmV2Type, CreatePlgGnssHemi2RTCMV2Func);
    (void)utils::RegisterCreate(kNovAtel2RtcmType, CreatePlgGnssNovAtel2RTCMFunc);
    (void)utils::RegisterCreate(kRtcm2Msm4Type, CreatePlgGnssRTCM2Msm4);
    (void)utils::RegisterCreate(kTrimble2RtcmType, CreatePlgGnssTrimble2RTCMFunc);
    (void)utils::RegisterCreate(kHemi2RinexType, CreatePlgGnssHemi2RinexFunc);
    (void)utils::RegisterCreate(kHemi2RinexV2Type, CreatePlgGnssHemi2RinexV2Func);
    (void)utils::RegisterCreate(kNovAtel2RinexType, CreatePlgGnssNovAtel2RinexFunc);
    gnsstools::RegisterGnssToolPlugins();
    return true;
  }();
  (void)once;
}

}  // namespace gnssconv
