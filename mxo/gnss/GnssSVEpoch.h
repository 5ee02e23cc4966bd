#pragma once
// The per-satellite observation model: per system a sorted list of
// satellites, per satellite 32 signal slots addressed by the model's own
// signal id (slot = id - 1). A slot holds a signal when its pseudorange or
// its phase is not 0.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gnss/GnssSVStreamInfo.h"
#include "gnss/GnssTypes.h"
#include "utils/Any.h"
#include "utils/BytesBuilder.h"

namespace gnss {

std::string GnssSvBDSSigId2Code(uint8_t sig);
std::string GnssSvGpsSigId2Code(uint8_t sig);
std::string GnssSvGalSigId2Code(uint8_t sig);
std::string GnssSvQzssSigId2Code(uint8_t sig);
// two-character RINEX code of an SV signal id; empty when there is none
std::string GnssSvSigId2Code(uint8_t sys, uint8_t sig);
// letter plus at least two digits; empty outside systems 1..7
std::string GetGnssSvPrnCode(uint8_t sys, uint16_t sat);

struct GnssSVSignal {
  uint8_t NaviSys = 0;
  uint16_t SatId = 0;
  uint8_t SigId = 0;
  std::string SigCode;
  double PsV = 0;
  double PhV = 0;
  double Doppler = 0;
  float Cnr = 0;
  int64_t LkT = 0;
  // the lock-time indicator as sent and the MSM kind it came in (0: none)
  uint16_t LkInd = 0;
  uint8_t LkKind = 0;
  uint8_t LLI = 0;
  uint8_t HalfAmb = 0;

  // keeps system, lock time and half-cycle flag
  void Reset();
  bool IsValid() const { return PsV != 0 && PhV != 0; }
  std::string GetSignalCode();
  std::string GetPrnCode() const { return GetGnssSvPrnCode(NaviSys, SatId); }
};

class GnssSVObs {
 public:
  uint8_t NaviSys = 0;
  uint16_t Satid = 0;
  double RoughR = 0;
  int16_t RoughPRR = 0;
  std::array<double, 32> PsRngV{};
  std::array<double, 32> PhRngV{};
  std::array<double, 32> Doppler{};
  std::array<int64_t, 32> LkT{};
  std::array<uint8_t, 32> HalfAmb{};
  std::array<float, 32> Cnr{};
  std::array<uint8_t, 32> LLI{};
  std::array<uint16_t, 32> LkInd{};
  std::array<uint8_t, 32> LkKind{};

  std::string GetPrnCode() const { return GetGnssSvPrnCode(NaviSys, Satid); }
  // the signal object is reused; lock time, LLI and half-cycle read 0
  void RangeSignal(const std::function<bool(GnssSVSignal&)>& f) const;
  void RangeSignalCopy(const std::function<bool(GnssSVSignal&)>& f) const;
  std::unique_ptr<GnssSVSignal> GetSingal(std::string_view code) const;
  void GetSignalBySigID(uint8_t sig, GnssSVSignal& s) const;
  void SetSignal(const GnssSVSignal& s);
  void CopyFrom(const GnssSVObs& o);
  void CopySig(uint8_t from, uint8_t to);
  void EmptySig(uint8_t sig);
  bool IsSignalValidIdx(int idx) const {
    return idx >= 0 && idx < 32 && (PsRngV[size_t(idx)] != 0 || PhRngV[size_t(idx)] != 0);
  }
  bool IsValid() const;
  void Write(utils::BytesBuilder& b) const;
};

class GnssSVObsList {
 public:
  uint8_t NaviSys = 0;

  void Reset();
  int SatCount() const { return int(lst_.size()); }
  void Range(const std::function<bool(GnssSVObs&)>& f) const;
  // every satellite in order, without the cost of a std::function per call
  template <class F> void Each(F&& f) const {
    for (const auto& o : lst_) f(*o);
  }
  GnssSVObs* FindObs(uint16_t sat) const;
  GnssSVObs* CheckGetObs(uint16_t sat);
  // src's record under its satellite, replacing one there
  void CopyObs(const GnssSVObs& src);
  bool Delete(uint16_t sat);

 private:
  // sat's record, a new one zeroed (or a copy of from when given)
  GnssSVObs* getObs(uint16_t sat, const GnssSVObs* from);
  // index of sat, or the insertion place with found = false
  size_t Search(uint16_t sat, bool& found) const;
  std::vector<std::unique_ptr<GnssSVObs>> lst_;
  // satellites of earlier epochs, reused so that a steady stream allocates nothing
  std::vector<std::unique_ptr<GnssSVObs>> spare_;
};

class GnssSVEpoch {
 public:
  GnssSVEpoch();

  uint32_t Week = 0;
  uint32_t TOW = 0;  // ms
  uint8_t IODS = 0, ClkSteering = 0, ExternalClk = 0, SmoothingType = 0, SmoothingInterval = 0;
  uint16_t StaID = 0;
  utils::Any Tag;
  // what the stream had said about itself by this epoch; shared, never
  // changed once handed out (none for sources without such messages)
  std::shared_ptr<const GnssSVStreamInfo> Stream;
  // true: Doppler holds the MSM phase-range rate (m/s); false: Hz
  bool DopplerIsRate = false;

  void Reset();
  void ResetRoughR();
  GnssSVObsList* GetNaviObs(uint8_t sys);
  const GnssSVObsList* GetNaviObs(uint8_t sys) const;
  int StatNaviSatNum(uint8_t sys) const;
  GnssSVObs* GetRawObs(uint8_t sys, uint16_t sat) const;
  GnssSVObs* CheckGetRawObs(uint8_t sys, uint16_t sat);
  void SetRoughR(uint8_t sys, uint16_t sat, double r, int16_t prr);
  void SetObsSignal(const GnssSVSignal& s);
  std::unique_ptr<GnssSVSignal> GetSingal(uint8_t sys, uint16_t sat, std::string_view code) const;
  bool SignalExists(uint8_t sys, uint8_t sig) const;
  void CopySig(uint8_t sys, uint8_t from, uint8_t to);
  void MoveSig(uint8_t sys, uint8_t from, uint8_t to);
  // adds the shift to the slots that carry a phase; a pseudorange-only
  // slot keeps phase 0 (it must not gain a phase nobody measured)
  void PhaseCheckShift(uint8_t sys, uint8_t sig, double shift);
  void DelNaviSys(uint8_t sys);
  void DelSats(uint8_t sys, uint16_t first, uint16_t last);
  void RangeAll(const std::function<bool(uint8_t, uint16_t, GnssSVObs&)>& f) const;
  void Range(const std::function<bool(uint8_t, GnssSVObs&)>& f) const;
  void RangeSys(uint8_t sys, const std::function<bool(GnssSVObs&)>& f) const;
  // (system, satellite) of every system 1..7 in the order Range gives
  template <class F> void Each(F&& f) const {
    for (const auto& l : obsMap_) l.Each([&](GnssSVObs& o) { f(l.NaviSys, o); });
  }
  bool Valid() const;
  std::unique_ptr<GnssSVEpoch> Clone() const;
  void CopyFrom(const GnssSVEpoch& o);
  Time DecodeTime(const Time& ref);
  Time GetGpsTime(const Time& ref) const;

  std::string StatSatNum() const;
  std::string StatSignal() const;
  // (system, word, code, signal id, kind 2/3 = BDS up to 16/above, 0 = system)
  void StatSignalEx(const std::function<void(uint8_t, const std::string&, const std::string&, uint8_t, int)>& f) const;
  std::string String() const;
  void Compare(const GnssSVEpoch& other, const std::function<void(const std::string&)>& report) const;
  void CompareFunc(const GnssSVEpoch& other,
                   const std::function<bool(GnssSVObs*, GnssSVObs*, GnssSVSignal*, GnssSVSignal*)>& f) const;

 private:
  std::array<GnssSVObsList, 7> obsMap_;
};

}  // namespace gnss
