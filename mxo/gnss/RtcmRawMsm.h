#pragma once
// Raw MSM4, MSM5 and MSM7 messages in transmitted units: decoding from a
// frame, encoding into one (MSM4, MSM7) and conversion to and from the raw
// observation sets. The three kinds share one record of fixed 64-element
// arrays; the kind decides field widths and units.
#include <array>
#include <cstdint>
#include <string>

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
  void WriteToObs(RtcmRawMsmObs& obs) const override;
  bool CopyFromObs(const RtcmRawMsmObs& obs);

  double GetRoughR(int i) const;
  void SetRoughR(int i, double m);
  double GetPsRngV(int c) const;
  void SetPsRngV(int c, double m);
  double GetPhRngV(int c) const;
  void SetPhRngV(int c, double m);
  float GetCnrV(int c) const;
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
  double PsUnit() const;
  double PhUnit() const;
  int kind_;
};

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
