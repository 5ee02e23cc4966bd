/*
 * Turns decoded metre, m/s and dB-Hz values back into the bit fields of an MSM4 or MSM7 body, or
 * into the members of a raw MSM4. The single-value functions scale, round and range-check one
 * number, and the message encoders and the array writers share them. A bit position is threaded
 * through the work: each step starts where the last one ended, so the order of the calls is the
 * field order of the message. The header must be encoded first, as its satellite, signal and cell
 * counts size all that follows.
 */
#include "gnss/RtcmMsmEncode.h"

#include <cmath>
#include <stdexcept>

#include "gnss/GnssLog.h"
#include "gnss/MsmConv.h"
#include "gnss/RtcmMsm.h"
#include "gnss/RtcmRawMsm.h"
#include "utils/Format.h"

namespace gnss {

namespace {

constexpr double kMaxRough = 76447076.79;  // 255 ms of light
constexpr double kMaxPhase = 1171;

// Halves go up, also below zero: -2.5 gives -2, where std::round would give -3.
double Round(double x) { return std::floor(x + 0.5); }

// a signed field: the rounded value when it fits the limit, else the marker
int32_t Signed(double p, bool valid, double scale, int32_t limit, const char* what) {
  // The marker is the lowest two's complement value of the field: limit 16383 gives -16384, the
  // one 15-bit pattern that no measured value may use.
  if (!valid) return -limit - 1;
  double v = Round(p / CLIGHT_MS * scale);
  if (v < -limit || v > limit) {
    LogWarn("", utils::Sprintf("msm fine %s overflow psrng=%.3f", what, p));
    return -limit - 1;
  }
  return int32_t(v);
}

// Zero is refused silently because it only means a missing range; a negative or too long range is
// refused with a warning.
bool RoughOk(double r) {
  if (r == 0) return false;
  if (r < 0 || r > kMaxRough) {
    LogWarn("", utils::Sprintf("msm rough range overflow rrng=%.3f", r));
    return false;
  }
  return true;
}

// Widening through int64_t keeps the sign bits, so the low w bits of a negative value are its
// two's complement field. Returns the bit after the last entry, or pos itself when n is 0.
template <class T, class F> int64_t PutAll(utils::MutByteSpan buf, int64_t pos, const T* v, int n, int w, F f) {
  for (int i = 0; i < n; ++i, pos += w) utils::SetBitU64(buf, pos, w, uint64_t(int64_t(f(v[i]))));
  return pos;
}

// A list shorter than the header's cell count reads as 0 instead of being overrun.
template <class V> auto At(const V& v, int i) -> typename V::value_type {
  return i >= 0 && size_t(i) < v.size() ? v[size_t(i)] : typename V::value_type(0);
}

}  // namespace

// Whole and fractional parts must come from the same rounded total, so that a carry reaches the
// milliseconds. 21000000 m is 71730 units of 1/1024 ms, hence 70 here and 50 in MsmRoughModField;
// 70.9998 ms rounds to 72704, hence 71 and 0.
uint32_t MsmRoughIntField(double r) { return RoughOk(r) ? uint32_t(int64_t(Round(r / CLIGHT_MS * 1024)) >> 10) : 255; }

uint32_t MsmRoughModField(double r) { return RoughOk(r) ? uint32_t(int64_t(Round(r / CLIGHT_MS * 1024)) & 0x3FF) : 0; }

// One metre is about 56 units here, so the field reaches roughly 292.7 m either way.
int32_t MsmPsrngField(double p, bool valid) { return Signed(p, valid, 16777216.0, 16383, "pseudorange"); }
int32_t MsmPsrngExField(double p, bool valid) { return Signed(p, valid, 536870912.0, 524287, "pseudorange"); }

int32_t MsmPhrngField(double p, bool valid) {
  // The field itself would reach about 1171.06 m, so this slightly tighter limit acts first. An
  // invalid value skips it and gets its marker without a warning.
  if (valid && std::fabs(p) > kMaxPhase) {
    LogWarn("", utils::Sprintf("msm fine phase-range overflow psrng=%.3f", p));
    return -2097152;
  }
  return Signed(p, valid, 536870912.0, 2097151, "phase-range");
}

int32_t MsmPhrngExField(double p, bool valid) {
  if (valid && std::fabs(p) > kMaxPhase) {
    LogWarn("", utils::Sprintf("msm fine phase-range overflow psrng=%.3f", p));
    return -8388608;
  }
  return Signed(p, valid, 2147483648.0, 8388607, "phase-range");
}

int64_t Encode_msm_int_rrng(utils::MutByteSpan buf, int64_t pos, const double* v, int n) {
  return PutAll(buf, pos, v, n, 8, MsmRoughIntField);
}
int64_t Encode_msm_mod_rrng(utils::MutByteSpan buf, int64_t pos, const double* v, int n) {
  return PutAll(buf, pos, v, n, 10, MsmRoughModField);
}
int64_t Encode_msm_psrng(utils::MutByteSpan buf, int64_t pos, const double* v, int n) {
  // A bare array carries no validity flags, so 0 has to count as missing here; EncodeMsm4 has the
  // flags and calls the field function itself.
  return PutAll(buf, pos, v, n, 15, [](double p) { return MsmPsrngField(p, p != 0); });
}
int64_t Encode_msm_psrng_ex(utils::MutByteSpan buf, int64_t pos, const double* v, int n) {
  return PutAll(buf, pos, v, n, 20, [](double p) { return MsmPsrngExField(p, p != 0); });
}
int64_t Encode_msm_phrng(utils::MutByteSpan buf, int64_t pos, const double* v, int n) {
  return PutAll(buf, pos, v, n, 22, [](double p) { return MsmPhrngField(p, p != 0); });
}
int64_t Encode_msm_lock(utils::MutByteSpan buf, int64_t pos, const uint16_t* v, int n) {
  return PutAll(buf, pos, v, n, 4, [](uint16_t x) { return x & 0xF; });
}
int64_t Encode_msm_half_amb(utils::MutByteSpan buf, int64_t pos, const uint8_t* v, int n) {
  return PutAll(buf, pos, v, n, 1, [](uint8_t x) { return x & 1; });
}
int64_t Encode_msm_cnr(utils::MutByteSpan buf, int64_t pos, const double* v, int n) {
  return PutAll(buf, pos, v, n, 6, [](double c) { return int64_t(Round(c)) & 0x3F; });
}

uint16_t RtcmMsm::Lock4(int c) const {
  uint16_t v = c >= 0 && c < 64 ? LokT[size_t(c)] : 0;
  // MSM7 and 1004 keep the extended indicator: read it as time first
  if (MsmType == 4 || MsmType == 5) return v & 0xF;
  // The two indicator scales differ, so masking the bits would give a wrong lock time; the value
  // goes through milliseconds instead.
  return LockTime2Indicator(LockIndicator2MsMsm7(v));
}

bool RtcmMsm::PsValid(int j) const {
  // The flag decides where one exists; a message filled without flags falls back to treating 0 as
  // missing.
  return size_t(j) < PseOk.size() ? PseOk[size_t(j)] != 0 : At(PseRV, j) != 0;
}
bool RtcmMsm::PhValid(int j) const { return size_t(j) < PhaOk.size() ? PhaOk[size_t(j)] != 0 : At(PhaV, j) != 0; }

int64_t RtcmMsm::EncodeMsm(utils::MutByteSpan buf, int64_t start) const {
  if (MsmType != 4) return -1;
  return EncodeMsm4(buf, start);
}

// After the header come 18 bits per satellite, then 48 per cell, grouped by field and not by cell:
// 10 satellites with 20 cells take 180 + 960 bits.
int64_t RtcmMsm::EncodeMsm4(utils::MutByteSpan buf, int64_t start) const {
  const RtcmMsmHeader& h = *Header;
  int64_t p = h.Encode(buf, start);
  if (p < 0) return -1;
  const int satN = h.SatN, cellN = h.CellN;
  try {
    p = Encode_msm_int_rrng(buf, p, RoughR.data(), satN);
    p = Encode_msm_mod_rrng(buf, p, RoughR.data(), satN);
    for (int j = 0; j < cellN; ++j, p += 15)
      utils::SetBitU64(buf, p, 15, uint64_t(int64_t(MsmPsrngField(At(PseRV, j), PsValid(j)))));
    for (int j = 0; j < cellN; ++j, p += 22)
      utils::SetBitU64(buf, p, 22, uint64_t(int64_t(MsmPhrngField(At(PhaV, j), PhValid(j)))));
    for (int j = 0; j < cellN; ++j, p += 4) utils::SetBitU64(buf, p, 4, Lock4(j));
    p = Encode_msm_half_amb(buf, p, Half.data(), cellN);
    for (int j = 0; j < cellN; ++j, p += 6) utils::SetBitU64(buf, p, 6, uint64_t(int64_t(Round(At(Cnr, j)))) & 0x3F);
  } catch (const std::out_of_range&) {
    // Fields written before the exception stay in buf, so its content is not usable after -1.
    return -1;
  }
  return p;
}

int64_t RtcmMsm::EncodeMsm7(utils::MutByteSpan buf, int64_t start) const {
  const RtcmMsmHeader& h = *Header;
  int64_t p = h.Encode(buf, start);
  if (p < 0) return -1;
  const int satN = h.SatN, cellN = h.CellN, sigN = h.SigN;
  // a satellite's rough rate counts as sent when one of its cells has a fine rate
  std::array<bool, 64> rateOk{};
  // Cells are numbered by the set mask bits alone, satellite by satellite. With three signals and
  // masks 101 and 010, cells 0 and 1 belong to the first satellite and cell 2 to the second.
  for (int i = 0, j = 0; i < satN; ++i)
    for (int g = 0; g < sigN; ++g)
      if (h.CellMask[size_t(i * sigN + g)]) {
        if (j < 64 && (PhaRR[size_t(j)] != 0 || PhaRROk[size_t(j)])) rateOk[size_t(i)] = true;
        ++j;
      }
  try {
    p = Encode_msm_int_rrng(buf, p, RoughR.data(), satN);
    for (int i = 0; i < satN; ++i, p += 4) utils::SetBitU64(buf, p, 4, Ex[size_t(i)] & 0xFu);
    p = Encode_msm_mod_rrng(buf, p, RoughR.data(), satN);
    for (int i = 0; i < satN; ++i, p += 14) {
      double r = Round(PhaRate[size_t(i)]);
      // A rough rate of 0 is written as a real 0 only if rateOk backs it; otherwise, or beyond
      // 8191 m/s, the marker -8192 goes out.
      int64_t v = (PhaRate[size_t(i)] != 0 || rateOk[size_t(i)]) && r >= -8191 && r <= 8191 ? int64_t(r) : -8192;
      utils::SetBitU64(buf, p, 14, uint64_t(v));
    }
    for (int j = 0; j < cellN; ++j, p += 20)
      utils::SetBitU64(buf, p, 20, uint64_t(int64_t(MsmPsrngExField(At(PseRV, j), PsValid(j)))));
    for (int j = 0; j < cellN; ++j, p += 24)
      utils::SetBitU64(buf, p, 24, uint64_t(int64_t(MsmPhrngExField(At(PhaV, j), PhValid(j)))));
    for (int j = 0; j < cellN; ++j, p += 10) {
      uint16_t v = j < 64 ? LokT[size_t(j)] : 0;
      // Only the 4-bit indicators need converting; other types already hold the 10-bit scale.
      if (MsmType == 4 || MsmType == 5) v = LockTime2IndicatorMsm7(LockIndicator2MsMsm4(v & 0xF));
      utils::SetBitU64(buf, p, 10, v & 0x3FFu);
    }
    p = Encode_msm_half_amb(buf, p, Half.data(), cellN);
    // Steps of 1/16 dB-Hz: 45.3 becomes 725.
    for (int j = 0; j < cellN; ++j, p += 10)
      utils::SetBitU64(buf, p, 10, uint64_t(int64_t(Round(At(Cnr, j) * 16))) & 0x3FF);
    for (int j = 0; j < cellN; ++j, p += 15) {
      double r = j < 64 ? Round(PhaRR[size_t(j)] / 0.0001) : 0;
      // The test uses the rounded rate, in steps of 0.0001 m/s: 0.25 gives 2500, while 0.00003
      // without its flag rounds to 0 and is sent as the marker.
      bool ok = j < 64 && (r != 0 || PhaRROk[size_t(j)]);
      int64_t v = ok && r >= -16383 && r <= 16383 ? int64_t(r) : -16384;
      utils::SetBitU64(buf, p, 15, uint64_t(v));
    }
  } catch (const std::out_of_range&) {
    return -1;
  }
  return p;
}

void RtcmMsm::ToRawMsm4(RtcmRawMsm4& raw) const {
  // The counts are capped at 64, the size of the per-satellite and per-cell arrays read below.
  const int satN = std::min<int>(Header->SatN, 64), cellN = std::min<int>(Header->CellN, 64);
  for (int i = 0; i < satN; ++i) {
    raw.RoughRng1[size_t(i)] = uint8_t(MsmRoughIntField(RoughR[size_t(i)]));
    // the warning of an out-of-range value came with the first field
    double r = RoughR[size_t(i)];
    raw.RoughRng2[size_t(i)] =
        r > 0 && r <= kMaxRough ? uint16_t(int64_t(Round(r / CLIGHT_MS * 1024)) & 0x3FF) : uint16_t(0);
  }
  for (int j = 0; j < cellN; ++j) {
    raw.PsRng[size_t(j)] = MsmPsrngField(At(PseRV, j), PsValid(j));
    raw.PhRng[size_t(j)] = MsmPhrngField(At(PhaV, j), PhValid(j));
    raw.LkT[size_t(j)] = Lock4(j) & 0xFF;
    raw.HalfAmb[size_t(j)] = Half[size_t(j)];
    raw.CNR[size_t(j)] = uint16_t(int64_t(Round(At(Cnr, j))) & 0xFF);
  }
}

}  // namespace gnss
