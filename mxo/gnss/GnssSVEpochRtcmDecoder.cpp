/*
 * Gathers decoded MSM messages into one epoch at a time, and converts such epochs back into raw
 * MSM records. Bytes pass through the frame decoder to InputRtcmBuf, which updates the stream info
 * and decodes the observations. AddMsm then decides whether a message continues the current epoch
 * or opens the next one, and finished epochs go to OnEpochFunc. Both directions of signal id
 * conversion ask the caller's hook first and fall back to the tables. The input has to end with
 * InputDone, or an epoch still being filled is not delivered.
 */
#include "gnss/GnssSVEpochRtcmDecoder.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <type_traits>

#include "gnss/MsmConv.h"
#include "gnss/RtcmRawMsm.h"
#include "gnss/RtcmTime.h"
#include "utils/Format.h"
#include "utils/Logger.h"

namespace gnss {

namespace {

struct IdPair {
  uint8_t rtcm, sv;
};

// Within a table each id occurs once on either side, so one list serves both directions and a
// listed id survives a round trip. A new row has to keep that, since the searches stop at the
// first match.
const IdPair kBds[] = {{2, 1},   {3, 2},   {4, 3},   {8, 4},   {9, 5},   {10, 6},  {14, 7},  {15, 8},
                       {16, 9},  {22, 10}, {23, 11}, {24, 12}, {25, 13}, {30, 29}, {31, 30}, {32, 31}};
const IdPair kGlo[] = {{2, 1}, {3, 2}, {8, 11}, {9, 12}};
const IdPair kGal[] = {{2, 3},   {3, 1},   {4, 2},   {5, 4},   {6, 5},   {8, 23},  {9, 21},
                       {10, 22}, {11, 24}, {12, 25}, {14, 9},  {15, 10}, {16, 11}, {18, 12},
                       {19, 13}, {20, 14}, {22, 6},  {23, 7},  {24, 8}};
const IdPair kQzs[] = {{2, 1},   {9, 27},  {10, 28}, {11, 29}, {15, 12}, {16, 13}, {17, 14},
                       {22, 21}, {23, 22}, {24, 23}, {30, 3},  {31, 4},  {32, 5}};
const IdPair kGps[] = {{2, 1},   {3, 5},   {4, 6},   {8, 11},  {9, 15},  {10, 12}, {15, 16}, {16, 13},
                       {17, 14}, {22, 21}, {23, 22}, {24, 23}, {30, 2},  {31, 3},  {32, 4}};
const IdPair kSbs[] = {{2, 1}, {22, 21}, {23, 22}, {24, 23}};

struct Table {
  const IdPair* p;
  size_t n;
};

// A system without a table gets a count of 0, so the search loops never touch the null pointer and
// the lookup gives 0.
Table TableOf(uint8_t sys) {
  switch (sys) {
    case SYS_BDS: return {kBds, std::size(kBds)};
    case SYS_GLO: return {kGlo, std::size(kGlo)};
    case SYS_GAL: return {kGal, std::size(kGal)};
    case SYS_QZS: return {kQzs, std::size(kQzs)};
    case SYS_GPS: return {kGps, std::size(kGps)};
    case SYS_SBS: return {kSbs, std::size(kSbs)};
    default: return {nullptr, 0};
  }
}

// 4 or 7 for the MSM kinds whose observations are decoded; 0 sends a frame through ReadStreamInfo
// alone.
int MsmKindOf(uint16_t id) {
  switch (id) {
    case 1074: case 1084: case 1094: case 1104: case 1114: case 1124: return 4;
    case 1077: case 1087: case 1097: case 1107: case 1117: case 1127: return 7;
    default: return 0;
  }
}

uint8_t Ask(const SvSignConvertFunc& hook, uint8_t sys, uint8_t sig) { return hook ? hook(sys, sig) : 0; }

}  // namespace

// GPS id 10 gives 12, for example. 0 means the id is not listed; it cannot be mistaken for a
// signal because ids start at 1.
uint8_t GnssSvSigIdFromRtcmSigID(uint8_t sys, uint8_t rtcmSig) {
  Table t = TableOf(sys);
  for (size_t i = 0; i < t.n; ++i)
    if (t.p[i].rtcm == rtcmSig) return t.p[i].sv;
  return 0;
}

uint8_t GnssSvSigId2RtcmSigID(uint8_t sys, uint8_t svSig) {
  Table t = TableOf(sys);
  for (size_t i = 0; i < t.n; ++i)
    if (t.p[i].sv == svSig) return t.p[i].rtcm;
  return 0;
}

// Used as a hook this overrides the table: id 30 gives 29 here but 30 there, and 7, 19 and 20 are
// not in the table at all. Several ids share one slot, so if a satellite sends both 22 and 23, the
// later cell overwrites the earlier one in slot id 10.
uint8_t OnSingalConvertFromRtcm(uint8_t sys, uint8_t rtcmSig) {
  if (sys != SYS_BDS) return 0;
  switch (rtcmSig) {
    case 7: case 30: case 31: return 29;
    case 19: case 22: case 23: return 10;
    case 20: return 13;
    default: return 0;
  }
}

// Model id 17 has no row in the table, so without this hook it would be skipped when encoding. Ids
// 29 and 30 both become 7; slots are converted in ascending order, so 30 wins when both hold a
// signal.
uint8_t OnSingalConvert2RtcmQrvAlg(uint8_t sys, uint8_t svSig) {
  if (sys != SYS_BDS) return 0;
  switch (svSig) {
    case 10: return 19;
    case 13: return 25;
    case 17: return 28;
    case 29: case 30: return 7;
    default: return 0;
  }
}

uint8_t OnSingalConvert2RtcmQx(uint8_t sys, uint8_t svSig) {
  if (sys != SYS_BDS) return 0;
  switch (svSig) {
    case 10: return 23;
    case 13: return 25;
    case 29: case 30: case 31: return 31;
    default: return 0;
  }
}

uint8_t OnSingalConvert2RtcmHC(uint8_t sys, uint8_t svSig) {
  if (sys != SYS_BDS) return 0;
  switch (svSig) {
    case 10: return 22;
    case 29: case 30: case 31: return 30;
    default: return 0;
  }
}

// SigCode and LLI are not written, so a reused signal object keeps its old ones. SigId becomes 0
// when neither the hook nor the table knows the id.
void GnssSvSignalFromRtcmRawSatSigObs(const RtcmRawSatSigObs& c, GnssSVSignal& s, const SvSignConvertFunc& hook) {
  s.NaviSys = c.NaviSys;
  uint8_t id = Ask(hook, c.NaviSys, c.SigId);
  s.SigId = id != 0 ? id : GnssSvSigIdFromRtcmSigID(c.NaviSys, c.SigId);
  s.SatId = c.SatId;
  s.PsV = c.GetPsRng();
  s.PhV = c.GetPhRng();
  s.Doppler = c.GetDoppler();
  s.HalfAmb = c.HalfAmb;
  s.LkT = c.GetLockTime();
  s.LkInd = c.LktV;
  s.LkKind = c.MsmKind;
  s.Cnr = c.Cnr;
}

namespace {

// a cell into its satellite's record, as GnssSvSignalFromRtcmRawSatSigObs and
// SetSignal would put it; wl: the carrier wavelength GetPhRng divides by
void PutCell(GnssSVObs& o, const RtcmRawSatSigObs& c, uint8_t sig, double wl) {
  // sig must be 1 to 32, which the caller checks; 0 would wrap to a huge index.
  const size_t i = sig - 1u;
  o.PsRngV[i] = c.GetPsRng();
  // Phase is stored in cycles: the fine and rough parts are summed as a range, then divided by the
  // wavelength. An invalid phase or an unknown wavelength gives 0, which the model reads as no
  // phase.
  o.PhRngV[i] = c.PhRng0 == PHRNG_INVALID || wl == 0 ? 0 : (c.PhRng0 + c.RoughRR) / wl;
  o.Doppler[i] = c.GetDoppler();
  o.Cnr[i] = c.Cnr;
  o.LkT[i] = c.GetLockTime();
  // Cleared so that no indicator of an earlier epoch remains; GnssSVRinex::TrackLocks derives
  // losses of lock from the lock fields stored below.
  o.LLI[i] = 0;
  o.HalfAmb[i] = c.HalfAmb;
  o.LkInd[i] = c.LktV;
  o.LkKind[i] = c.MsmKind;
}

template <class M> void EpochFromMsm(GnssSVEpoch& epoch, const M& msm, bool copyRough, const SvSignConvertFunc& hook) {
  // a satellite's cells come one after another: its record is looked up once
  GnssSVObs* obs = nullptr;
  // by MSM signal id, once per message: the model's id (the hook and the
  // tables are plain functions of the system and the id) and the
  // wavelength (GLONASS ones depend on the satellite)
  double wl[33];
  // Indexed by the MSM id itself, 0 to 32, hence 33 entries. They start uninitialised, and an
  // entry is read only once its bit in the masks below is set.
  uint8_t ids[33];
  uint64_t known = 0, named = 0;
  uint8_t cached = 0;  // the system the tables are for
  const auto each = [&](const RtcmRawSatSigObs& c) {
    // Ids mean different signals in each system, so a change of system drops all cached entries by
    // clearing both masks.
    if (c.NaviSys != cached) known = named = 0, cached = c.NaviSys;
    const auto model = [&] {
      const uint8_t id = Ask(hook, c.NaviSys, c.SigId);
      return id != 0 ? id : GnssSvSigIdFromRtcmSigID(c.NaviSys, c.SigId);
    };
    uint8_t sig;
    if (c.SigId > 32) {
      sig = model();
    } else {
      // A result of 0 is cached too, so an unknown id costs one lookup per message and not one per
      // cell.
      if (!(named >> c.SigId & 1)) ids[c.SigId] = model(), named |= uint64_t(1) << c.SigId;
      sig = ids[c.SigId];
    }
    if (sig == 0 || sig > 32 || c.SatId == 0) return;
    // The pointer stays good while satellites are added, because the list holds its records
    // through unique_ptr and inserting moves only the pointers.
    if (!obs || obs->NaviSys != c.NaviSys || obs->Satid != c.SatId) obs = epoch.CheckGetRawObs(c.NaviSys, c.SatId);
    if (obs) {
      double w;
      if (c.NaviSys == SYS_GLO || c.SigId > 32) {
        w = c.WaveLength();
      } else {
        if (!(known >> c.SigId & 1)) wl[c.SigId] = c.WaveLength(), known |= uint64_t(1) << c.SigId;
        w = wl[c.SigId];
      }
      PutCell(*obs, c, sig, w);
    }
    if (copyRough) epoch.SetRoughR(c.NaviSys, c.SatId, c.RoughRR, c.RoughPRR);
  };
  if constexpr (std::is_base_of_v<RtcmRawMsmBase, M>) msm.EachCell(each);
  else msm.RangeObs(each);
}

}  // namespace

void GnssSvEpochFromRtcmMsm(GnssSVEpoch& epoch, const RtcmRawMsm& msm, bool copyRough, const SvSignConvertFunc& hook) {
  if (const auto* b = dynamic_cast<const RtcmRawMsmBase*>(&msm)) EpochFromMsm(epoch, *b, copyRough, hook);
  else EpochFromMsm(epoch, msm, copyRough, hook);
}

// Fills one raw satellite record. raw.MsmType must be set beforehand, as it selects the lock-time
// indicator table. Without a stored rough range, one is derived from the first slot with a
// pseudorange; a satellite with phases alone then ends in the error, with no signal written.
utils::Error GnssSVObs2RtcmRawObsSat(GnssSVObs& sv, RtcmRawObsSat& raw, RtcmObsVars* vars, const SvSignConvertFunc& hook) {
  raw.RoughPRR = sv.RoughPRR;
  double rough = sv.RoughR;
  if (rough == 0)
    for (size_t i = 0; i < 32; ++i)
      if (sv.PsRngV[i] != 0) {
        rough = CalcuRoughRR_V1(sv.PsRngV[i]);
        break;
      }
  raw.RoughRR = rough;
  if (rough == 0) return utils::NewError("计算粗略范围值异常");
  for (int i = 0; i < 32; ++i) {
    if (!sv.IsSignalValidIdx(i)) continue;
    size_t k = size_t(i);
    if (raw.Satid == 0) raw.Satid = uint8_t(sv.Satid & 0xFF);
    uint8_t svId = uint8_t(i + 1);
    uint8_t id = Ask(hook, sv.NaviSys, svId);
    if (id == 0) id = GnssSvSigId2RtcmSigID(sv.NaviSys, svId);
    // Signals the target format cannot name are skipped, and the range check keeps the index below
    // within the 32 entries.
    if (id == 0 || id > 32) continue;
    size_t r = id - 1u;
    raw.SetPsPng(id, sv.PsRngV[k]);
    raw.SetPhPng(sv.NaviSys, id, sv.LLI[k], vars, sv.PhRngV[k]);
    // The rate is sent as its difference from the rough rate in steps of 0.0001, so 1.2345 becomes
    // 12345. A difference of 4.0 would be 40000 and is clamped to 32767, because casting an
    // out-of-range double to int16_t is undefined. Doppler has to be in m/s here, as with
    // DopplerIsRate, and not in Hz.
    double q = std::round((sv.Doppler[k] - sv.RoughPRR) / 0.0001);
    raw.PhaRR[r] = int16_t(std::clamp(q, -32768.0, 32767.0));
    raw.Cnr[r] = sv.Cnr[k];
    raw.LkTV[r] = raw.MsmType == 7 ? LockTime2IndicatorMsm7(sv.LkT[k]) : LockTime2Indicator(sv.LkT[k]);
    raw.LkTMs[r] = sv.LkT[k];
    raw.LLI[r] = sv.LLI[k];
  }
  return {};
}

void GnssSvEpoch2RtcmEpoch(GnssSVEpoch& sv, RtcmRawObsEpoch& raw, RtcmObsVars* vars, const SvSignConvertFunc& hook,
                           const std::function<void(const utils::Error&)>& onErr) {
  raw.TOW = sv.TOW;
  // The model's seventh system is not converted.
  for (uint8_t sys = 1; sys <= 6; ++sys) {
    GnssSVObsList* l = sv.GetNaviObs(sys);
    if (!l || l->SatCount() == 0) continue;
    RtcmRawMsmObs* set = raw.CheckGetObs(sys);
    if (!set) continue;
    set->Header.NaviSys = sys;
    set->Header.TOW = sv.TOW;
    set->Header.StaID = sv.StaID;
    l->Range([&](GnssSVObs& o) {
      // An MSM satellite mask has 64 places, so other numbers are passed over. Returning true
      // keeps the loop going, and an error in one satellite does not stop the rest.
      if (o.Satid < 1 || o.Satid > 64) return true;
      RtcmRawObsSat* rec = set->CheckGetSatObs(uint8_t(o.Satid));
      if (!rec) return true;
      rec->MsmType = raw.MsmType;
      utils::Error err = GnssSVObs2RtcmRawObsSat(o, *rec, vars, hook);
      if (err && onErr) onErr(err);
      return true;
    });
  }
}

// ---- decoder

GnssSVEpochRtcmDecoder::GnssSVEpochRtcmDecoder()
    : rtcmRaw_(NewRtcm32RawBufDecoder()),
      epoch_(std::make_unique<GnssSVEpoch>()),
      info_(std::make_shared<GnssSVStreamInfo>()) {
  // The callbacks capture this, so the decoder must stay at its address; the deleted copy
  // operations ensure that. Error codes other than -2 and -3 are passed over silently.
  rtcmRaw_->OnRtcmBuf = [this](ByteSpan f) { InputRtcmBuf(f); };
  rtcmRaw_->OnErr = [this](int code, const utils::Error& err) {
    ByteSpan bytes = rtcmRaw_->GetRawBuf();
    if (code == -2) {
      if (OnRtcmCrcFail) OnRtcmCrcFail(bytes, err);
      else Message("%s", {utils::Any(err.Msg())});
    } else if (code == -3) {
      if (OnRtcmDecodeBug) OnRtcmDecodeBug(bytes, err);
      else Message("%s", {utils::Any(err.Msg())});
    }
    return true;
  };
}

std::unique_ptr<GnssSVEpochRtcmDecoder> NewGnssSVEpochRtcmDecoder() { return std::make_unique<GnssSVEpochRtcmDecoder>(); }

void GnssSVEpochRtcmDecoder::Message(const std::string& fmt, const std::vector<utils::Any>& args) {
  if (OutputMessageFunc) {
    OutputMessageFunc(fmt, args);
    return;
  }
  utils::Log().Debugf("%s", utils::SprintfList(fmt, args.data(), args.size()));
}

void GnssSVEpochRtcmDecoder::InputBuf(ByteSpan bytes) { rtcmRaw_->InputBuf(bytes); }

// The epoch pointer is never left null, as a missing replacement is created here. After a call
// inside OnEpochFunc, the reference given to the callback refers to the object now owned by the
// caller.
std::unique_ptr<GnssSVEpoch> GnssSVEpochRtcmDecoder::SwapEpoch(std::unique_ptr<GnssSVEpoch> replacement) {
  if (!replacement) replacement = std::make_unique<GnssSVEpoch>();
  replacement->Reset();
  std::swap(epoch_, replacement);
  return replacement;
}

void GnssSVEpochRtcmDecoder::InputRtcmBuf(ByteSpan frame) {
  if (frame.size() < 6) return;
  uint16_t id = uint16_t(GetRtcmMsgId(frame, 24));
  // The callback sees each frame before any decoding; returning false drops it for the stream info
  // as well as for the observations.
  if (OnRtcmBuf && !OnRtcmBuf(id, frame)) return;
  const int kind = MsmKindOf(id);
  // GLONASS MSM5/MSM7 carry the frequency channels
  if (kind == 0 || id == 1087) ReadStreamInfo(id, frame);
  if (kind == 0) return;
  // one message object per kind, reused: decoding sets every field it reads
  auto& msm = kind == 4 ? msm4_ : msm7_;
  if (!msm) {
    if (kind == 4) msm = std::make_unique<RtcmRawMsm4>();
    else msm = std::make_unique<RtcmRawMsm7>();
  }
  utils::Error err = msm->DecodeMsm(frame);
  if (err) {
    if (OnRtcmDecodeErr) OnRtcmDecodeErr(id, err);
    else Message("[%d]%s", {utils::Any(int(id)), utils::Any(err.Msg())});
    return;
  }
  AddMsm(*msm);
}

void GnssSVEpochRtcmDecoder::ReadStreamInfo(uint16_t id, ByteSpan frame) {
  switch (id) {
    case 1005: case 1006: case 1007: case 1008: case 1013: case 1019: case 1020: case 1033: case 1042: case 1044:
    case 1045: case 1046: case 1230: case 1085: case 1087:
      break;
    default:
      return;
  }
  // an ephemeris is dated by the epoch it came in: one before the first waits for it
  const bool eph = id == 1019 || id == 1042 || id == 1044 || id == 1045 || id == 1046;
  // At most 256 frames are held. Further ones before the first epoch are read at once, with -1 for
  // the unknown time.
  if (eph && !anyEpoch_ && early_.size() < kEarlyEphs) {
    early_.emplace_back(frame.begin(), frame.end());
    return;
  }
  // epochs handed out keep the version they saw: change a copy
  GnssSVStreamInfo next = *info_;
  // an ephemeris is dated by the epoch it came in
  if (GnssSvStreamInfoFromRtcm(next, id, frame, anyEpoch_ ? int64_t(lastTow_) : -1) && !(next == *info_))
    info_ = std::make_shared<const GnssSVStreamInfo>(std::move(next));
}

// All held frames go into one copy, so at most one new version is published. The pointer is left
// alone when nothing changed, because GnssSVRinex::NoteStream takes an equal pointer to mean no
// news.
void GnssSVEpochRtcmDecoder::TakeEarly(int64_t towMs) {
  if (early_.empty()) return;
  GnssSVStreamInfo next = *info_;
  for (const auto& f : early_)
    (void)GnssSvStreamInfoFromRtcm(next, uint16_t(GetRtcmMsgId(ByteSpan(f.data(), f.size()), 24)),
                                   ByteSpan(f.data(), f.size()), towMs, true);
  early_.clear();
  if (!(next == *info_)) info_ = std::make_shared<const GnssSVStreamInfo>(std::move(next));
}

void GnssSVEpochRtcmDecoder::AddMsm(RtcmRawMsmBase& msm) {
  RtcmRawMsmHeader& h = msm.GetHeader();
  const Time date = !RefTime.IsZero() ? RefTime : info_->EphemerisRefTime();
  // a GLONASS message without its day takes the day of the epoch before it
  // (else of the start), not the week's first
  // the last epoch's time: the epoch being filled is reset once handed out
  uint32_t tow = 0;
  if (h.NaviSys == SYS_GLO) {
    // near the epoch before it, on the date's week (zero: the clock's); GPS-UTC of its own date
    // (the stream's established time where one far message came before it)
    const Time near = anyEpoch_ ? held_.DaylessRef(h.EpochT, TOW2Time(date, lastTow_)) : date;
    // Rounded, not truncated, since the product of a fractional second and 1000 may fall just
    // below the whole millisecond and would look like another epoch.
    tow = uint32_t(std::llround(DecodeGpsTime(MsmEpochTime(SYS_GLO, h.EpochT, near)).second * 1000));
  } else {
    tow = h.GetTOW();
  }
  // Comes after the GLONASS time is resolved, which relies on the messages before this one.
  held_.Saw(TOW2Time(date, tow));
  if (!anyEpoch_) TakeEarly(tow);
  anyEpoch_ = true;
  lastTow_ = tow;
  // Any different time closes the epoch, an earlier one too. With times 1000, 1000, 2000 the third
  // message delivers the first two. The count is 0 after a close by the end bit, so that epoch is
  // not delivered twice.
  if (epochMsmN_ > 0 && tow != epoch_->TOW) {
    if (OnEpochFunc) OnEpochFunc(*epoch_, 1);
    epochMsmN_ = 0;
  }
  // The reset waits for the next message, so Epoch() still shows the finished epoch after the
  // callback. The header fields are those of the epoch's first message.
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
  GnssSvEpochFromRtcmMsm(*epoch_, msm, CopyRoughR, OnSignConvert);
  // Set again after each message, so the epoch carries the newest version known when it is handed
  // out.
  epoch_->Stream = info_;
  ++epochMsmN_;
  if (h.EpochEndFlag && !EpochEndsByTime) {
    if (OnEpochFunc) OnEpochFunc(*epoch_, 0);
    epochMsmN_ = 0;
  }
}

// Finish comes first because the frames it releases arrive through InputRtcmBuf and may still add
// to the last epoch or open a new one.
void GnssSVEpochRtcmDecoder::InputDone() {
  // the frames a candidate pending at the end hid belong to the input
  (void)rtcmRaw_->Finish();
  if (!anyEpoch_) TakeEarly(-1);
  if (epochMsmN_ == 0) return;
  if (OnEpochFunc) OnEpochFunc(*epoch_, 1);
  epochMsmN_ = 0;
}

}  // namespace gnss
