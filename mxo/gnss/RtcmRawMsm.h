#pragma once
// Raw MSM4, MSM5 and MSM7 messages in transmitted units: decoding from a
// frame, encoding into one (MSM4, MSM7) and conversion to and from the raw
// observation sets. The three kinds share one record of fixed 64-element
// arrays; the kind decides field widths and units.
#include <array>
#include <cstdint>
#include <string>

#include "gnss/MsmConv.h"
#include "gnss/RtcmRawMsmHeader.h"
#include "gnss/RtcmRawObs.h"

namespace gnss {

class RtcmRawMsmBase : public RtcmRawMsm {
 public:
  RtcmRawMsmHeader Header;
  std::array<uint8_t, 64> RoughRng1{};   // whole ms; 255 = invalid
  std::array<uint8_t, 64> ExInfo{};      // MSM5/7
  std::array<uint16_t, 64> RoughRng2{};  // 2^-10 ms
  std::array<int16_t, 64> RoughPhRR{};   // MSM5/7, m/s
  std::array<int32_t, 64> PsRng{};
  std::array<int32_t, 64> PhRng{};
  std::array<uint16_t, 64> LkT{};
  std::array<uint8_t, 64> HalfAmb{};
  std::array<uint16_t, 64> CNR{};
  std::array<int16_t, 64> PhaRR{};       // MSM5/7, 0.0001 m/s

  int Kind() const { return kind_; }
  utils::Error DecodeMsm(utils::ByteSpan frame) override;
  utils::Error DecodeHeader(utils::ByteSpan frame);
  std::pair<int, utils::Error> EncodeMsm(utils::BytesBuilder& b, int64_t a) override;
  RtcmRawMsmHeader& GetHeader() override { return Header; }
  void RangeObs(const std::function<void(const RtcmRawSatSigObs&)>& cb) const override;
  // RangeObs for a callable known here: the per-cell call can be inlined
  template <class F> void EachCell(F&& cb) const;
  void WriteToObs(RtcmRawMsmObs& obs) const override;
  bool CopyFromObs(const RtcmRawMsmObs& obs);

  double GetRoughR(int i) const {
    // an invalid whole-ms part leaves no usable rough range
    if (!RoughValid(i)) return 0;
    return RoughRng1[size_t(i)] * CLIGHT_MS + RoughRng2[size_t(i)] * MSM_ROUGH_UNIT_M;
  }
  void SetRoughR(int i, double m);
  double GetPsRngV(int c) const;
  void SetPsRngV(int c, double m);
  double GetPhRngV(int c) const;
  void SetPhRngV(int c, double m);
  float GetCnrV(int c) const { return kind_ == 7 ? float(CNR[size_t(c)] * 0.0625) : float(CNR[size_t(c)]); }
  int16_t GetRoughPRR(int i) const { return RoughPhRR[size_t(i)]; }
  void SetRoughPRR(int i, int16_t v) { RoughPhRR[size_t(i)] = v; }
  void SetPhaRR(int c, int16_t v) { PhaRR[size_t(c)] = v; }
  std::string PsRngText(std::string_view sep) const;
  std::string PhRngText(std::string_view sep) const;

  void MakeMsmHeaderStep0(const RtcmRawMsmObs& obs);
  void MakeMsmHeaderStep1(const RtcmRawMsmObs& obs);
  void MakeMsmHeader(const RtcmRawMsmObs& obs) {
    MakeMsmHeaderStep0(obs);
    MakeMsmHeaderStep1(obs);
  }
  bool CopyFromObsWhole(const RtcmRawMsmObs& obs, bool epochEnd);

  // transmitted invalid markers of this kind
  int32_t PsInvalid() const { return kind_ == 7 ? -524288 : -16384; }
  int32_t PhInvalid() const { return kind_ == 7 ? -8388608 : -2097152; }

 protected:
  explicit RtcmRawMsmBase(int kind) : kind_(kind) {}

 private:
  bool RoughValid(int i) const { return RoughRng1[size_t(i)] != 255; }
  double PsUnit() const { return kind_ == 7 ? MSM_P2_29_M : MSM_P2_24_M; }
  double PhUnit() const { return kind_ == 7 ? MSM_P2_31_M : MSM_P2_29_M; }
  int kind_;
};

template <class F> void RtcmRawMsmBase::EachCell(F&& cb) const {
  RtcmRawSatSigObs o;
  o.NaviSys = Header.NaviSys;
  o.MsmKind = uint8_t(kind_);
  int ns = Header.SatN, ng = Header.SigN, N = ns * ng;
  if (N > 64 || ng == 0) return;
  uint8_t sats[64], sigs[32];
  int si = 0, gi = 0;
  for (int s = 1; s <= 64; ++s)
    if (RtcmRawMsmHeader::SatBit(Header.SatMask, s)) sats[si++] = uint8_t(s);
  for (int g = 1; g <= 32; ++g)
    if (RtcmRawMsmHeader::SigBit(Header.SignalMask, g)) sigs[gi++] = uint8_t(g);
  const double psUnit = PsUnit(), phUnit = PhUnit();
  const int32_t psBad = PsInvalid(), phBad = PhInvalid();
  int cell = 0;
  // satellite by satellite, each signal of the mask in turn: the cell mask's order
  for (int sat = 0, k = 0; sat < ns; ++sat) {
    o.SatId = sats[sat];
    const bool roughOk = RoughValid(sat);
    o.RoughRR = GetRoughR(sat);
    o.RoughPRR = kind_ == 4 ? 0 : RoughPhRR[size_t(sat)];
    for (int pos = 0; pos < ng; ++pos, ++k) {
      if (!((Header.CellMask >> (N - 1 - k)) & 1)) continue;
      if (cell >= 64) return;
      size_t c = size_t(cell);
      o.SigId = sigs[pos];
      // no rough range: the fine values alone are no observation
      o.PsRng0 = (!roughOk || PsRng[c] == psBad) ? PSRNG_INVALID : PsRng[c] * psUnit;
      o.PhRng0 = (!roughOk || PhRng[c] == phBad) ? PHRNG_INVALID : PhRng[c] * phUnit;
      o.LktV = LkT[c];
      o.HalfAmb = HalfAmb[c];
      o.Cnr = GetCnrV(cell);
      o.PhaRR = kind_ == 4 ? 0 : PhaRR[c];
      cb(o);
      ++cell;
    }
  }
}

class RtcmRawMsm4 : public RtcmRawMsmBase {
 public:
  RtcmRawMsm4() : RtcmRawMsmBase(4) {}
};
class RtcmRawMsm5 : public RtcmRawMsmBase {
 public:
  RtcmRawMsm5() : RtcmRawMsmBase(5) {}
};
class RtcmRawMsm7 : public RtcmRawMsmBase {
 public:
  RtcmRawMsm7() : RtcmRawMsmBase(7) {}
};

std::unique_ptr<RtcmRawMsm4> NewRtcmRawMsm4();
std::unique_ptr<RtcmRawMsm5> NewRtcmRawMsm5();
std::unique_ptr<RtcmRawMsm7> NewRtcmRawMsm7();

}  // namespace gnss
