/*
 * Holds observations as a rough range per satellite plus small fine values per signal, and moves
 * them between MSM messages, plain observations and text. An epoch keeps one set per system
 * number, a set one record per satellite, and a record 32 slots, with signal n in slot n - 1. Data
 * enters through CopyFromWObs or a message's WriteToObs; ExtractMsmPack and ExtractCellMask then
 * work out what fits one message of 64 cells. Fine ranges and phases are relative to RoughRR,
 * which therefore has to be set before them. Reset empties records for reuse, while Clean frees
 * them.
 */
#include "gnss/RtcmRawObs.h"

#include <bit>
#include <cmath>

#include "gnss/GnssLog.h"
#include "gnss/RtcmTime.h"
#include "utils/Format.h"

namespace gnss {

namespace {

std::string PadRight(std::string s, size_t w) {
  if (s.size() < w) s.append(w - s.size(), ' ');
  return s;
}
std::string PadLeft(std::string s, size_t w) {
  if (s.size() < w) s.insert(0, w - s.size(), ' ');
  return s;
}
bool SatBit(uint64_t m, int sat) { return RtcmRawMsmHeader::SatBit(m, sat); }
bool SigBit(uint32_t m, int sig) { return RtcmRawMsmHeader::SigBit(m, sig); }
uint32_t SigMaskBit(int sig) { return uint32_t(1) << (32 - sig); }

// codes for WriteObsSign: every system its own table, "NN" without one
std::string_view OwnSigCode(uint8_t sys, uint8_t sig) {
  switch (sys) {
    case SYS_GPS:
    case SYS_BDS:
    case SYS_GAL:
    case SYS_GLO:
    case SYS_QZS:
    case SYS_SBS: return GetSignalCode(sys, sig);
    default: return "NN";
  }
}

}  // namespace

// Rounds a range in metres to a whole number of rough units: 21000000 is 71729.623 units, so 71730
// units or 21000110.36 m come back. Rounding to four decimals first makes a fraction such as
// 0.49996 count as a half and go up.
double CalcuRoughRR_V1(double r) {
  double r0 = std::round(r * 10000);
  double r1 = std::round(r0 / 10000 / MSM_ROUGH_UNIT_M * 10000);
  double r2 = std::round(r1 / 10000);
  return MSM_ROUGH_UNIT_M * r2;
}

void RtcmRawObsHeader::CopyInfoFrom(const RtcmRawMsmHeader& h) {
  NaviSys = h.NaviSys;
  MsgID = h.MsgID;
  StaID = h.StaID;
  IODS = h.IODS;
  ClkSteering = h.ClkSteering;
  ExternalClk = h.ExternalClk;
  SmoothingType = h.SmoothingType;
  SmoothingInterval = h.SmoothingInterval;
  TOW = h.GetTOW();
  // Endflag has the sense of the transmitted bit, 0 at the end of the epoch, so it is the inverse
  // of EpochEndFlag.
  Endflag = h.EpochEndFlag ? 0 : 1;
}

// Fills in the descriptive fields and the time. The masks and EpochEndFlag of h stay as they are
// and are the caller's to set.
void RtcmRawObsHeader::WriteInfo2MsmHeader(RtcmRawMsmHeader& h) const {
  h.NaviSys = NaviSys;
  h.MsgID = MsgID;
  h.StaID = StaID;
  h.IODS = IODS;
  h.ClkSteering = ClkSteering;
  h.ExternalClk = ExternalClk;
  h.SmoothingType = SmoothingType;
  h.SmoothingInterval = SmoothingInterval;
  // Must follow the NaviSys assignment, since SetTOW chooses the time scale by it.
  h.SetTOW(TOW);
}

Time RtcmRawObsHeader::GetGPSTime(const Time& ref) const { return TOW2Time(ref, TOW); }

std::string RtcmRawObsHeader::Details() const {
  return utils::Sprintf("msgid:%d, staid:%d, tow:%d, IODS:%d, Clock Steering/External Clock:%d/%d,", int(MsgID),
                        int(StaID), TOW, int(IODS), int(ClkSteering), int(ExternalClk)) +
         utils::Sprintf("Smoothing Type/Interval:%d/%d, endflag:%d\r\n", int(SmoothingType), int(SmoothingInterval),
                        int(Endflag));
}

// Satid 0 marks the record as empty for ExtractMsmPack and CopyFromWObs. RoughRR, RoughPRR, LLI
// and MsmType keep their values; CopyFromWObs assigns RoughRR and MsmType before it fills a slot.
void RtcmRawObsSat::Reset() {
  Satid = 0;
  PsRngV.fill(0);
  PhRngV.fill(0);
  PhaRR.fill(0);
  LkTV.fill(0);
  LkTMs.fill(0);
  HalfAmb.fill(0);
  Cnr.fill(0);
}

// MsmType tells in which form the indicators are held, so it has to be right before a lock setter
// is called.
int64_t RtcmRawObsSat::IndicatorMs(uint16_t v) const {
  return MsmType == 7 ? LockIndicator2MsMsm7(v) : LockIndicator2MsMsm4(v);
}

// Gives the held indicator unchanged when it already has the wanted form. Otherwise it is rebuilt
// from the milliseconds, which is why LkTV and LkTMs are always to be written together.
uint16_t RtcmRawObsSat::LockIndicatorFor(int slot, int kind) const {
  const size_t i = size_t(slot);
  const bool held7 = MsmType == 7;
  if (kind == 7) return held7 ? LkTV[i] : LockTime2IndicatorMsm7(LkTMs[i]);
  return held7 ? LockTime2Indicator(LkTMs[i]) : uint16_t(LkTV[i] & 0xFF);
}

std::vector<uint8_t> RtcmRawObsSat::ExtractSigs() const {
  std::vector<uint8_t> v;
  for (int i = 0; i < 32; ++i)
    if (IsValid(i)) v.push_back(uint8_t(i + 1));
  return v;
}

// Adds its signals to m, so that a caller can pass the result from satellite to satellite and
// collect the union.
uint32_t RtcmRawObsSat::FillSignMask(uint32_t m) const {
  for (int i = 0; i < 32; ++i)
    if (IsValid(i)) m |= SigMaskBit(i + 1);
  return m;
}

void RtcmRawObsSat::SetLockTV(uint16_t v) {
  for (int i = 0; i < 32; ++i)
    if (IsValid(i)) LkTV[size_t(i)] = v, LkTMs[size_t(i)] = IndicatorMs(v);
}

// Zero means an empty slot here, unlike the invalid markers, which mean a signal that has no
// usable value. LLI is not touched.
void RtcmRawObsSat::EmptySigValues(uint8_t sig) {
  if (sig < 1 || sig > 32) return;
  size_t i = sig - 1;
  PsRngV[i] = PhRngV[i] = 0;
  PhaRR[i] = 0;
  Cnr[i] = 0;
  HalfAmb[i] = 0;
  LkTV[i] = 0;
  LkTMs[i] = 0;
}

void RtcmRawObsSat::SetSigLockTV(uint8_t sig, uint16_t v) {
  if (sig >= 1 && sig <= 32) LkTV[sig - 1] = v, LkTMs[sig - 1] = IndicatorMs(v);
}
void RtcmRawObsSat::SetSigLLI(uint8_t sig, uint8_t v) {
  if (sig >= 1 && sig <= 32) LLI[sig - 1] = v;
}
void RtcmRawObsSat::SetCnr(uint8_t sig, float v) {
  if (sig >= 1 && sig <= 32) Cnr[sig - 1] = v;
}

// The first non-zero pseudorange fixes RoughRR for the whole satellite if it is still 0; later
// signals are stored against the same value. After 21000000 sets it to 21000110.36, the fine value
// is -110.36, and 21000005 on another signal gives -105.36. More than 293 m away, about one rough
// unit, becomes the invalid marker.
void RtcmRawObsSat::SetPsPng(uint8_t sig, double r) {
  if (sig < 1 || sig > 32) return;
  if (RoughRR == 0) RoughRR = std::round(r / MSM_ROUGH_UNIT_M) * MSM_ROUGH_UNIT_M;
  double v = PSRNG_INVALID;
  if (r != 0) {
    double d = r - RoughRR;
    v = std::fabs(d) > 293 ? PSRNG_INVALID : d;
  }
  PsRngV[sig - 1] = v;
}

double RtcmRawObsSat::GetPsPng(uint8_t sig) const {
  if (sig < 1 || sig > 32) return 0;
  double v = PsRngV[sig - 1];
  return v == PSRNG_INVALID ? 0 : v + RoughRR;
}

// Takes cycles and stores metres relative to RoughRR. With vars, a whole number of wavelengths is
// taken off too and remembered per signal, so the stored phase stays small yet continuous from
// epoch to epoch. Satid and RoughRR must be set before, as both enter the result.
void RtcmRawObsSat::SetPhPng(uint8_t sys, uint8_t sig, uint8_t& lli, RtcmObsVars* vars, double p) {
  if (sig < 1 || sig > 32) return;
  size_t i = sig - 1;
  double wl = SigWaveLen(sys, sig, Satid);
  if (wl == 0) {
    PhRngV[i] = PHRNG_INVALID;
    return;
  }
  if (p == 0) {
    // Leaves a remembered offset far from ordinary values, so the next phase more than 1171 m away
    // from it gets a fresh offset and lli 1.
    if (vars) vars->SetCp(sys, Satid, sig, std::round(PHRNG_INVALID / wl) * wl);
    PhRngV[i] = PHRNG_INVALID;
    return;
  }
  double c = p * wl - RoughRR;
  if (!vars) {
    PhRngV[i] = c;
    return;
  }
  double e = vars->GetCp(sys, Satid, sig);
  // A reported slip or a drift beyond 1171 m starts a new offset, and lli = 1 tells the caller of
  // the jump. With a wavelength of 0.19 m, c = 1000.07 gives e = 5264 * 0.19 = 1000.16 and stores
  // -0.09; a later 1010.07 keeps e and stores 9.91.
  if (lli == 1 || std::fabs(c - e) > 1171) {
    e = std::round(c / wl) * wl;
    vars->SetCp(sys, Satid, sig, e);
    lli = 1;
  }
  PhRngV[i] = c - e;
}

// Returns cycles without the offset that SetPhPng took off through vars, so the result can differ
// from the phase put in by a whole number of cycles.
double RtcmRawObsSat::GetPhPng(uint8_t sys, uint8_t sig) const {
  if (sig < 1 || sig > 32) return 0;
  double wl = SigWaveLen(sys, sig, Satid);
  double v = PhRngV[sig - 1];
  if (wl == 0 || v == PHRNG_INVALID) return 0;
  return (v + RoughRR) / wl;
}

void RtcmRawObsSat::SetDop(uint8_t, uint8_t sig, double v) {
  if (sig < 1 || sig > 32) return;
  // Stored in steps of 0.0001 m/s from RoughPRR: -512.3456 with a rough rate of -512 gives -3456.
  // The limits keep the value within int16_t, whose conversion would otherwise be undefined.
  double q = std::round((v - RoughPRR) / 0.0001);
  if (q > 32767) q = 32767;
  if (q < -32768) q = -32768;
  PhaRR[sig - 1] = int16_t(q);
}

double RtcmRawObsSat::GetDop(uint8_t, uint8_t sig) const {
  if (sig < 1 || sig > 32) return 0;
  int16_t v = PhaRR[sig - 1];
  return v == -16384 ? 0 : RoughPRR + v * 0.0001;
}

// The slot is not checked here: callers pass 0 to 31. LkT receives the raw indicator, not
// milliseconds.
void RtcmRawObsSat::WriteObsSign(uint8_t sys, int slot, GnssObsSign& s) const {
  uint8_t sig = uint8_t(slot + 1);
  s.SatId = Satid;
  s.SigId = std::string(OwnSigCode(sys, sig));
  s.NaviSys = sys;
  s.PsRng = GetPsPng(sig);
  s.PhRng = GetPhPng(sys, sig);
  s.LkT = LkTV[size_t(slot)];
  s.HalfAmb = HalfAmb[size_t(slot)];
  s.Cnr = Cnr[size_t(slot)];
}

GnssObsSign RtcmRawObsSat::GetObsSign(uint8_t sys, int slot) const {
  GnssObsSign s;
  if (slot >= 0 && slot < 32) WriteObsSign(sys, slot, s);
  return s;
}

// Stops at the first pair that f rejects. A record without a valid signal never calls f and yields
// false.
bool RtcmRawObsSat::Compare(uint8_t sys, const RtcmRawObsSat* other,
                            const std::function<bool(const GnssObsSign&, const GnssObsSign&)>& f) const {
  bool last = false;
  for (int i = 0; i < 32; ++i) {
    if (!IsValid(i)) continue;
    GnssObsSign a, b;
    WriteObsSign(sys, i, a);
    // a missing satellite on the other side compares as zeros
    if (other) other->WriteObsSign(sys, i, b);
    else b.NaviSys = sys;
    last = f(a, b);
    if (!last) return false;
  }
  return last;
}

void RtcmRawObsSat::Print(uint8_t sys, utils::BytesBuilder& b) const {
  // Reset and Clean set the system of a set to 0, so a set emptied that way prints nothing.
  if (sys == 0) return;
  b.AppendStr(GetPrnStrCode(Satid, sys)).AppendStr("\t");
  b.AppendStr(utils::Sprintf("RoughR %s\t", RinexFormatFloat(RoughRR)));
  for (int i = 0; i < 32; ++i) {
    if (!IsValid(i)) continue;
    uint8_t sig = uint8_t(i + 1);
    b.AppendStr(utils::Sprintf("%s\t", PrintSigCode(sys, sig)));
    b.AppendStr(RinexFormatFloat(GetPsPng(sig))).AppendStr(RinexFormatFloat(GetPhPng(sys, sig)));
    b.AppendStr(PadRight(utils::Sprintf("%d", int(LkTV[size_t(i)])), 10));
    b.AppendStr(PadRight(utils::Sprintf("%d", int(HalfAmb[size_t(i)])), 10));
    b.AppendStr(PadRight(utils::Sprintf("%.2f", Cnr[size_t(i)]), 10));
  }
  b.AppendStr("\n");
}

void RtcmRawObsSat::PrintRaw(uint8_t sys, utils::BytesBuilder& b) const {
  if (sys == 0) return;
  b.AppendStr(GetPrnStrCode(Satid, sys)).AppendStr("\t");
  b.AppendStr(utils::Sprintf("RoughR %s\t", RinexFormatFloat(RoughRR)));
  for (int i = 0; i < 32; ++i) {
    if (!IsValid(i)) continue;
    b.AppendStr(utils::Sprintf("%s\t", PrintSigCode(sys, uint8_t(i + 1))));
    b.AppendStr(PadRight(utils::Sprintf("%.4f", PsRngV[size_t(i)]), 14));
    b.AppendStr(PadRight(utils::Sprintf("%.4f", PhRngV[size_t(i)]), 14));
    b.AppendStr(PadRight(utils::Sprintf("%d", int(LkTV[size_t(i)])), 10));
    b.AppendStr(PadRight(utils::Sprintf("%d", int(HalfAmb[size_t(i)])), 10));
    b.AppendStr(PadRight(utils::Sprintf("%.2f", Cnr[size_t(i)]), 10));
  }
  b.AppendStr("\n");
}

void RtcmRawObsSat::PrintWithRaw(uint8_t sys, utils::BytesBuilder& b) const {
  if (sys == 0) return;
  b.AppendStr(GetPrnStrCode(Satid, sys)).AppendStr("\t");
  b.AppendStr(" RR ").AppendStr(PadLeft(utils::Sprintf("%.4f ", RoughRR), 14));
  b.AppendStr(" PRR ").AppendStr(PadLeft(utils::Sprintf("%d ", int(RoughPRR)), 6));
  for (int i = 0; i < 32; ++i) {
    if (!IsValid(i)) continue;
    uint8_t sig = uint8_t(i + 1);
    size_t k = size_t(i);
    b.AppendStr(utils::Sprintf("%s(%.2d)\t", PrintSigCode(sys, sig), int(sig)));
    b.AppendStr(RinexFormatFloat(GetPsPng(sig)));
    b.AppendStr(PadRight(utils::Sprintf("(%.4f)", PsRngV[k]), 14));
    b.AppendStr(RinexFormatFloat(GetPhPng(sys, sig)));
    b.AppendStr(PadRight(utils::Sprintf("(%.4f)", PhRngV[k]), 14));
    b.AppendStr(PadRight(utils::Sprintf("%d ", int(LkTV[k])), 10));
    b.AppendStr(PadRight(utils::Sprintf("%d ", int(HalfAmb[k])), 5));
    b.AppendStr(PadRight(utils::Sprintf("%.4f ", Cnr[k]), 5));
    // The marker -16384 is shown as rate 0, as GetDop does, while the raw number still follows in
    // brackets.
    double rate = PhaRR[k] == -16384 ? 0 : RoughPRR + PhaRR[k] * 0.0001;
    b.AppendStr(PadLeft(utils::Sprintf("%.6f ", rate), 14));
    b.AppendStr(PadLeft(utils::Sprintf("(%d) ", int(PhaRR[k])), 8));
  }
  b.AppendStr("\n");
}

void RtcmRawMsmObs::CopyFromMsm(RtcmRawMsm& msm) {
  Header.CopyInfoFrom(msm.GetHeader());
  msm.WriteToObs(*this);
}

// Asks whether this satellite or any higher one has a valid signal: for 10 it looks at 10 to 64. 0
// gives false.
bool RtcmRawMsmObs::ExistsObs(uint8_t sat) const {
  if (sat == 0) return false;
  for (int k = sat - 1; k < 64; ++k)
    if (SatObs[size_t(k)])
      for (int i = 0; i < 32; ++i)
        if (SatObs[size_t(k)]->IsValid(i)) return true;
  return false;
}

// Collects satellites from first upwards while satellites times signals stays within 64, and
// returns the signal mask, the signal count, the last satellite taken and the list. Signals in
// fixed count from the start even if nobody has them. An empty sigList admits every signal, and
// highest = 0 sets no upper limit. The next call can go on from the returned satellite + 1.
std::tuple<uint32_t, int, uint8_t, std::vector<uint8_t>> RtcmRawMsmObs::ExtractMsmPack(
    uint8_t first, uint8_t highest, const std::vector<uint8_t>& sigList, const std::vector<uint8_t>& fixed) const {
  uint32_t F = 0;
  for (auto s : fixed)
    if (s >= 1 && s <= 32) F |= SigMaskBit(s);
  uint32_t R = F, M = F;
  int S = std::popcount(F), C = 0;
  uint8_t L = 0;
  int64_t K = 0;
  std::vector<uint8_t> sats;
  if (first != 0) {
    for (int n = first; n <= 64; ++n) {
      const auto& p = SatObs[size_t(n - 1)];
      if (!p || p->Satid == 0) continue;
      if (highest != 0 && n > highest) break;
      for (int i = 0; i < 32; ++i) {
        if (!p->IsValid(i)) continue;
        uint8_t sig = uint8_t(i + 1);
        bool listed = sigList.empty();
        for (auto x : sigList) listed = listed || x == sig;
        if (listed && !(R & SigMaskBit(sig))) {
          R |= SigMaskBit(sig);
          ++S;
        }
      }
      // R and S already include the new satellite's signals, while M and C are taken over only if
      // it fits. Ten satellites with 6 signals make 60 cells; an eleventh would make 66 and is
      // left out with whatever signals it brought. The first always fits, as 32 signals are at
      // most 32 cells.
      if ((K + 1) * int64_t(S) > 64) break;
      M = R;
      C = S;
      L = uint8_t(n);
      sats.push_back(uint8_t(n));
      ++K;
    }
  }
  return {M, C, L, sats};
}

// The same 64-cell limit over all signals, counted from satellite 1: the number of the last
// satellite that still fits, or 0 if none is in use.
uint8_t RtcmRawMsmObs::GetEndPrn() const {
  uint32_t seen = 0;
  int K = 0;
  uint8_t answer = 0;
  for (int k = 0; k < 64; ++k) {
    if (!Used(k)) continue;
    seen = SatObs[size_t(k)]->FillSignMask(seen);
    ++K;
    if (K * std::popcount(seen) > 64) return answer;
    answer = uint8_t(k + 1);
  }
  return answer;
}

void RtcmRawMsmObs::PhaseCheckShift(uint8_t sig, double cycles) {
  if (sig < 1 || sig > 32) return;
  for (int k = 0; k < 64; ++k) {
    if (!Used(k)) continue;
    auto& p = *SatObs[size_t(k)];
    if (p.PsRngV[sig - 1] == 0 || p.PhRngV[sig - 1] == 0) continue;
    uint8_t flag = 0;
    // No vars here: the stored phase already has its offset removed, and comparing it with the
    // remembered one could replace that. The flag only serves the reference parameter.
    p.SetPhPng(Header.NaviSys, sig, flag, nullptr, p.GetPhPng(Header.NaviSys, sig) + cycles);
  }
}

// Fills signal t from s where t has no pseudorange and s has one; an existing t is kept. With
// clear, s is emptied on each satellite in use, whether or not it was copied.
void RtcmRawMsmObs::MergeSig(uint8_t t, uint8_t s, double cycles, bool clear) {
  if (t < 1 || t > 32 || s < 1 || s > 32) return;
  for (int k = 0; k < 64; ++k) {
    if (!Used(k)) continue;
    auto& p = *SatObs[size_t(k)];
    if (p.PsRngV[t - 1] == 0 && p.PsRngV[s - 1] != 0) {
      p.SetPsPng(t, p.GetPsPng(s));
      uint8_t flag = 0;
      // The phase passes over as a cycle count, so SetPhPng turns it back into metres with the
      // wavelength of t.
      p.SetPhPng(Header.NaviSys, t, flag, nullptr, p.GetPhPng(Header.NaviSys, s) + cycles);
      p.LkTV[t - 1] = p.LkTV[s - 1];
      p.LkTMs[t - 1] = p.LkTMs[s - 1];
      p.Cnr[t - 1] = p.Cnr[s - 1];
      p.HalfAmb[t - 1] = p.HalfAmb[s - 1];
    }
    if (clear) p.EmptySigValues(s);
  }
}

// Counts satellites, not signals. A zero mask means no restriction, as does last = 0, but first =
// 0 gives 0.
uint8_t RtcmRawMsmObs::ExistsCount(uint64_t satMask, uint32_t sigMask, int first, int last) const {
  if (last == 0 || last > 64) last = 64;
  if (satMask == 0) satMask = ~uint64_t(0);
  if (sigMask == 0) sigMask = ~uint32_t(0);
  int c = 0;
  if (first == 0) return 0;
  for (int n = first; n <= last; ++n) {
    if (!SatBit(satMask, n) || !Used(n - 1)) continue;
    auto& p = *SatObs[size_t(n - 1)];
    for (int sig = 1; sig <= 32; ++sig)
      if (SigBit(sigMask, sig) && p.IsValid(sig - 1)) {
        ++c;
        // One matching signal is enough; without the break a satellite would count once per
        // signal.
        break;
      }
  }
  return uint8_t(c);
}

// Union of the valid signals within both masks. Here a zero mask selects nothing, in contrast to
// ExistsCount.
uint32_t RtcmRawMsmObs::MakeSigMask(uint64_t satMask, uint32_t sigMask) const {
  uint32_t r = 0;
  for (int n = 1; n <= 64; ++n) {
    if (!SatBit(satMask, n) || !Used(n - 1)) continue;
    auto& p = *SatObs[size_t(n - 1)];
    for (int sig = 1; sig <= 32; ++sig)
      if (SigBit(sigMask, sig) && p.IsValid(sig - 1)) r |= SigMaskBit(sig);
  }
  return r;
}

std::vector<uint8_t> RtcmRawMsmObs::ExtractSats() const {
  std::vector<uint8_t> v;
  for (int k = 0; k < 64; ++k)
    if (Used(k)) v.push_back(SatObs[size_t(k)]->Satid);
  return v;
}

int RtcmRawMsmObs::GetSatsN() const {
  int c = 0;
  for (int k = 0; k < 64; ++k) c += Used(k);
  return c;
}

uint32_t RtcmRawMsmObs::ExtractSignMask() const {
  uint32_t m = 0;
  for (int k = 0; k < 64; ++k)
    if (Used(k)) m = SatObs[size_t(k)]->FillSignMask(m);
  return m;
}

// Size of the full grid, empty cells included: 10 satellites and 4 different signals give 40 even
// if some satellites lack a signal.
int RtcmRawMsmObs::GetCellN() const { return std::popcount(ExtractSignMask()) * GetSatsN(); }

// Returns the number of valid cells and their mask, in the order EachCell reads. With 2 satellites
// and 3 signals the first cell is bit 5, and the third signal of the second satellite is bit 0.
// Cells that would need bit 64 or above are neither set nor counted.
std::pair<int, uint64_t> RtcmRawMsmObs::ExtractCellMask(uint64_t satMask, uint32_t sigMask) const {
  int nsig = std::popcount(sigMask);
  int N = std::popcount(satMask) * nsig;
  int p = N - 1, cnt = 0;
  uint64_t mask = 0;
  for (int n = 1; n <= 64; ++n) {
    if (!SatBit(satMask, n)) continue;
    const auto& rec = SatObs[size_t(n - 1)];
    int k = 0;
    for (int sig = 1; sig <= 32; ++sig) {
      if (!SigBit(sigMask, sig)) continue;
      if (rec && rec->IsValid(sig - 1) && p - k >= 0 && p - k < 64) {
        mask |= uint64_t(1) << (p - k);
        ++cnt;
      }
      // Advances for absent signals too, as every signal of the mask owns a column; likewise p
      // moves on below for a satellite without a record.
      ++k;
    }
    p -= nsig;
  }
  return {cnt, mask};
}

// The record stays owned by the set, and the pointer is null for a number out of range or a
// satellite not yet created. Clean makes earlier pointers dangle, Reset does not.
RtcmRawObsSat* RtcmRawMsmObs::GetSatObs(uint8_t sat) const {
  if (sat < 1 || sat > 64) return nullptr;
  return SatObs[sat - 1].get();
}

RtcmRawObsSat* RtcmRawMsmObs::CheckGetSatObs(uint8_t sat) {
  if (sat < 1 || sat > 64) return nullptr;
  auto& p = SatObs[sat - 1];
  if (!p) p = std::make_unique<RtcmRawObsSat>();
  return p.get();
}

void RtcmRawMsmObs::ResetObs(uint8_t sat) {
  if (auto* p = GetSatObs(sat)) p->Reset();
}

// Keeps the records allocated. The system number 0 also makes AddObs copy the header of the next
// message again.
void RtcmRawMsmObs::Reset() {
  Header.NaviSys = 0;
  for (auto& p : SatObs)
    if (p) p->Reset();
}

void RtcmRawMsmObs::Clean() {
  Header.NaviSys = 0;
  for (auto& p : SatObs) p.reset();
}

void RtcmRawMsmObs::DelSats(int first, int last) {
  if (first == 0) first = 1;
  if (last == 0 || last < first || last > 64) last = 64;
  for (int n = first; n <= last; ++n) ResetObs(uint8_t(n));
}

void RtcmRawMsmObs::DelSatsEx(const std::vector<int>& sats) {
  for (int n : sats)
    if (n >= 1 && n <= 64) ResetObs(uint8_t(n));
}

// Uses the given rough range or derives it from the first non-zero pseudorange; without either it
// fails. Signals absent from g keep what the record held before, so a reused set is reset first.
utils::Error RtcmRawMsmObs::CopyFromWObs(GnssWObs& g, RtcmObsVars* vars) {
  if (g.Satid == 0) return {};
  Header.NaviSys = g.NaviSys;
  RtcmRawObsSat* p = CheckGetSatObs(g.Satid);
  if (!p) return utils::Errorf("卫星号超出范围:%d", int(g.Satid));
  p->MsmType = 4;  // the indicators below are the 4-bit form
  double rough = g.RoughR;
  if (rough == 0)
    for (int i = 0; i < 32; ++i)
      if (g.PsRngV[size_t(i)] != 0) {
        rough = CalcuRoughRR_V1(g.PsRngV[size_t(i)]);
        break;
      }
  p->RoughRR = rough;
  if (rough == 0) return utils::Errorf("计算粗略范围值异常, 伪距列表:[%s]", g.GetPsRngString());
  for (int i = 0; i < 32; ++i) {
    size_t k = size_t(i);
    double ps = g.PsRngV[k], ph = g.PhRngV[k];
    if (ps == 0 && ph == 0) continue;
    // Drops signals too far from the rough range. The negated form also catches NaN, and a phase
    // without pseudorange normally falls out here because 0 is far from rough. The limit lies
    // inside the 293 m of SetPsPng.
    if (!(std::fabs(ps - rough) <= 292)) continue;
    // Set only once a signal is accepted, and before SetPhPng, which needs it for the wavelength.
    if (p->Satid == 0) p->Satid = g.Satid;
    uint8_t sig = uint8_t(i + 1);
    p->SetPsPng(sig, ps);
    p->SetPhPng(g.NaviSys, sig, g.LLI[k], vars, ph);
    p->Cnr[k] = g.Cnr[k];
    p->LkTV[k] = LockTime2Indicator(g.LkT[k]);
    p->LkTMs[k] = g.LkT[k];
    // Has to come after SetPhPng, which may set g.LLI[k] to 1 when it starts a new offset.
    p->LLI[k] = g.LLI[k];
  }
  return {};
}

std::string RtcmRawMsmObs::SetLockTV(uint16_t v) {
  for (int k = 0; k < 64; ++k)
    if (SatObs[size_t(k)]) SatObs[size_t(k)]->SetLockTV(v);
  return "";
}

void RtcmRawMsmObs::WriteString(utils::BytesBuilder& b) const {
  for (int k = 0; k < 64; ++k)
    if (Used(k)) SatObs[size_t(k)]->Print(Header.NaviSys, b);
}

std::string RtcmRawMsmObs::Print() const {
  utils::BytesBuilder b;
  WriteString(b);
  return b.String();
}

void RtcmRawMsmObs::WriteDetailWithRaw(utils::BytesBuilder& b) const {
  for (int k = 0; k < 64; ++k)
    if (Used(k)) SatObs[size_t(k)]->PrintWithRaw(Header.NaviSys, b);
}

std::string RtcmRawMsmObs::PrintWithRaw() const {
  utils::BytesBuilder b;
  WriteDetailWithRaw(b);
  return b.String();
}

// Walks the satellites of this set only; those found just in o go unnoticed. An empty set compares
// as true.
bool RtcmRawMsmObs::Compare(const RtcmRawMsmObs& o,
                            const std::function<bool(const GnssObsSign&, const GnssObsSign&)>& f) const {
  for (int k = 0; k < 64; ++k) {
    if (!Used(k)) continue;
    if (!SatObs[size_t(k)]->Compare(Header.NaviSys, o.GetSatObs(uint8_t(k + 1)), f)) return false;
  }
  return true;
}

void RtcmRawObsEpoch::Reset() {
  for (auto& s : obsMap_)
    if (s) s->Reset();
}

void RtcmRawObsEpoch::Clean() {
  for (auto& s : obsMap_)
    if (s) s->Clean();
}

// Sorts the satellites into one set per system, creating sets as needed. A satellite that fails is
// logged, and the caller gets no error.
void RtcmRawObsEpoch::CopyFromWObsEpoch(GnssWObsEpoch& w, RtcmObsVars* vars) {
  TOW = w.TOW;
  w.RangeAll([&](uint8_t, uint8_t, GnssWObs* g) {
    if (!g || g->Satid == 0 || g->NaviSys < 1 || g->NaviSys > 6 || !g->IsValid()) return true;
    auto& set = obsMap_[g->NaviSys];
    if (!set) set = std::make_unique<RtcmRawMsmObs>();
    set->Header.NaviSys = g->NaviSys;
    set->Header.TOW = TOW;
    set->Header.StaID = w.StaID;
    if (auto err = set->CopyFromWObs(*g, vars))
      LogWarn("", utils::Sprintf("[%s][tow:%d]数据异常:%s", GetPrnStrCode(g->Satid, g->NaviSys), TOW, err.Msg()));
    return true;
  });
}

// Several messages of one epoch and system gather in the same set. The header is taken from the
// first, or from the next one after a reset; TOW follows each message, even one whose system is
// out of range.
void RtcmRawObsEpoch::AddObs(RtcmRawMsm& msm) {
  RtcmRawMsmHeader& h = msm.GetHeader();
  TOW = h.GetTOW();
  if (h.NaviSys < 1 || h.NaviSys > 6) return;
  auto& set = obsMap_[h.NaviSys];
  bool fresh = !set;
  if (fresh) {
    set = std::make_unique<RtcmRawMsmObs>();
    ++n_;
  }
  if (fresh || set->Header.NaviSys == 0) set->Header.CopyInfoFrom(h);
  msm.WriteToObs(*set);
}

void RtcmRawObsEpoch::DelNaviSys(uint8_t sys) {
  if (sys > 6 || !obsMap_[sys]) return;
  obsMap_[sys]->Reset();
}

void RtcmRawObsEpoch::RangeObs(const std::function<void(RtcmRawMsmObs&)>& cb) {
  for (auto& s : obsMap_)
    if (s && s->IsValid()) cb(*s);
}

// Puts a new, empty set in place each time, so earlier contents are lost and pointers from GetObs
// to the old set dangle.
RtcmRawMsmObs* RtcmRawObsEpoch::CheckGetObs(uint8_t sys) {
  if (sys > 6) return nullptr;
  obsMap_[sys] = std::make_unique<RtcmRawMsmObs>();
  return obsMap_[sys].get();
}

RtcmRawMsmObs* RtcmRawObsEpoch::GetObs(uint8_t sys) const { return sys > 6 ? nullptr : obsMap_[sys].get(); }

// Starts after sys, so a walk begins with 0 and passes on the system of the set just returned;
// null ends it.
RtcmRawMsmObs* RtcmRawObsEpoch::NextObs(uint8_t sys) const {
  if (sys >= 6) return nullptr;
  for (int k = sys + 1; k <= 6; ++k)
    if (obsMap_[size_t(k)] && obsMap_[size_t(k)]->IsValid()) return obsMap_[size_t(k)].get();
  return nullptr;
}

// Like NextObs, but in the order of SortList: with 1, 5, 3 the call for 1 gives 5, or 3 if 5 has
// no valid set. The first match of sys counts, so a system listed twice would make a walk repeat.
// A system not in the list gives null.
RtcmRawMsmObs* RtcmRawObsEpoch::NextObsBySortList(uint8_t sys) const {
  size_t start = 0;
  if (sys != 0) {
    size_t i = 0;
    while (i < SortList.size() && SortList[i] != sys) ++i;
    if (i == SortList.size()) return nullptr;
    start = i + 1;
  }
  for (size_t i = start; i < SortList.size(); ++i) {
    uint8_t s = SortList[i];
    if (s > 6) continue;
    if (obsMap_[s] && obsMap_[s]->IsValid()) return obsMap_[s].get();
  }
  return nullptr;
}

std::string RtcmRawObsEpoch::String() const {
  utils::BytesBuilder b;
  for (auto& s : obsMap_)
    if (s) s->WriteString(b);
  return b.String();
}

std::string RtcmRawObsEpoch::StringWithRaw() const {
  utils::BytesBuilder b;
  for (size_t k = 1; k <= 6; ++k)
    if (obsMap_[k]) obsMap_[k]->WriteDetailWithRaw(b);
  return b.String();
}

std::string RtcmRawObsEpoch::SatNumString() const {
  std::string s;
  for (size_t k = 1; k <= 6; ++k)
    if (obsMap_[k]) s += utils::Sprintf("%s:%d; ", SysLetter(obsMap_[k]->Header.NaviSys), obsMap_[k]->GetSatsN());
  return s;
}

}  // namespace gnss
