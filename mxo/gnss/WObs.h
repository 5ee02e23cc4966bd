/*
 * Offers one satellite record type and an epoch that owns such records, with access by system,
 * satellite and signal. WObsSignal is a detached value used to carry one signal in or out;
 * changing it does not alter the tables until it is passed to SetObsSignal or SetSignal. Pointers
 * handed out by the epoch are borrowed and end with it. GnssWObsTransVarCollect stands apart and
 * keeps per-signal state under the same kind of key.
 */
#pragma once
// The fixed-table observation model: one epoch holds 6 systems x 64
// satellites, each satellite 32 signal slots indexed by MSM signal id - 1.
// Records are created on first use and zeroed in place afterwards.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gnss/GnssTypes.h"
#include "utils/BytesBuilder.h"

namespace gnss {

extern std::atomic<uint32_t> GnssWObsCreateCnt;
extern std::atomic<uint32_t> GnssWObsEpochCreateCnt;
extern std::atomic<uint32_t> WObsEpochRtcmDecoderCreateCnt;

std::string WObsSigID2Code(uint8_t sys, uint8_t sig);
uint8_t WObsSigId2SigType(uint8_t sys, uint8_t sig);

struct WObsSignal {
  uint8_t NaviSys = 0;
  uint8_t SatId = 0;
  uint8_t SigId = 0;
  // Cache filled by GetSignalCode; it does not follow later changes of NaviSys or SigId.
  std::string SigCode;
  double PsV = 0;
  double PhV = 0;
  double Doppler = 0;
  float Cnr = 0;
  int64_t LkT = 0;
  uint8_t LLI = 0;
  uint8_t HalfAmb = 0;

  void Reset();
  // Stricter than GnssWObs::IsSignalValidIdx, which accepts a range or a phase alone.
  bool IsValid() const { return PsV != 0 && PhV != 0; }
  std::string GetSignalCode();
  std::string GetPrnCode() const { return GetPrnStrCode(SatId, NaviSys); }
  uint8_t GetSignType() const { return WObsSigId2SigType(NaviSys, SigId); }
};

class GnssWObs {
 public:
  uint8_t NaviSys = 0;
  // 0 marks the record as unused; the epoch's counting and Range functions then skip it.
  uint8_t Satid = 0;
  double RoughR = 0;
  std::array<double, 32> PsRngV{};
  // Carrier phase in cycles; GetPhRngAsMeter converts it.
  std::array<double, 32> PhRngV{};
  std::array<double, 32> Doppler{};
  std::array<int64_t, 32> LkT{};
  std::array<uint8_t, 32> HalfAmb{};
  std::array<float, 32> Cnr{};
  std::array<uint8_t, 32> LLI{};

  std::string GetPrnCode() const { return GetPrnStrCode(Satid, NaviSys); }
  void Reset();
  void CopyFrom(const GnssWObs& o);
  void CopySig(uint8_t from, uint8_t to);
  void EmptySig(uint8_t k);
  void SetSignal(const WObsSignal& s);
  void GetSignalBySigID(uint8_t k, WObsSignal& s) const;
  void RangeSignal(const std::function<bool(WObsSignal&)>& cb) const;
  void RangeSignalCopy(const std::function<bool(std::shared_ptr<WObsSignal>)>& cb) const;
  std::shared_ptr<WObsSignal> GetSingal(std::string_view code) const;
  bool IsValid() const;
  // Zero stands for "no value", so a slot holding just Doppler or Cnr counts as empty. The index
  // is 0-based, one less than the signal id.
  bool IsSignalValidIdx(int idx) const { return idx >= 0 && idx < 32 && (PsRngV[idx] != 0 || PhRngV[idx] != 0); }
  double GetPhRngAsMeter(int idx) const;
  void ChangePhRng(uint8_t k, double b, double c);
  std::string GetPsRngString() const;
  void Write(utils::BytesBuilder& b) const;
};

class GnssWObsEpoch {
 public:
  GnssWObsEpoch() = default;
  // Records are owned through unique_ptr, so copying has to be asked for with CopyFrom, which
  // duplicates them.
  GnssWObsEpoch(const GnssWObsEpoch&) = delete;
  GnssWObsEpoch& operator=(const GnssWObsEpoch&) = delete;

  // 0 means the week is unknown, and GetGpsTime then needs a reference time.
  uint32_t Week = 0;
  // Time of week in milliseconds.
  uint32_t TOW = 0;
  uint8_t IODS = 0;
  uint8_t ClkSteering = 0, ExternalClk = 0;
  uint8_t SmoothingType = 0, SmoothingInterval = 0;
  uint16_t StaID = 0;
  // Doppler slots hold the MSM phase-range rate (m/s), not Hz
  bool DopplerIsRate = false;

  void Reset();
  void ResetRoughR();
  Time GetGpsTime(const Time& ref) const;
  int StatNaviSatNum(uint8_t s) const;
  std::string StatSatNum() const;
  std::string StatSignal() const;
  void StatSignalEx(const std::function<void(uint8_t sys, const std::string& item, const std::string& code,
                                             uint8_t sig, int kind)>& cb) const;
  std::array<GnssWObs*, 64> GetNaviObs(uint8_t s) const;
  void CopyFrom(const GnssWObsEpoch& o);
  void Compare(const GnssWObsEpoch& o, const std::function<void(const std::string&)>& report) const;
  void CopySig(uint8_t s, uint8_t from, uint8_t to);
  void MoveSig(uint8_t s, uint8_t from, uint8_t to);
  bool SignalExists(uint8_t s, uint8_t k) const;
  void PhaseCheckShift(uint8_t s, uint8_t k, double v);
  void Range(const std::function<bool(uint8_t s, GnssWObs&)>& cb);
  void Range(const std::function<bool(uint8_t s, const GnssWObs&)>& cb) const;
  void RangeAll(const std::function<bool(uint8_t s, uint8_t n, GnssWObs*)>& cb);
  void RangeSys(uint8_t s, const std::function<bool(GnssWObs&)>& cb);
  std::shared_ptr<WObsSignal> GetSingal(uint8_t s, uint8_t n, std::string_view code) const;
  // Lookup without side effects, in contrast to CheckGetRawObs, which allocates the record and
  // marks the satellite as present.
  GnssWObs* GetRawObs(uint8_t s, uint8_t n) const;
  GnssWObs* CheckGetRawObs(uint8_t s, uint8_t n);
  void SetRoughR(uint8_t s, uint8_t n, double v);
  void SetObsSignal(const WObsSignal& sig);
  void DelNaviSys(uint8_t s);
  void DelSats(uint8_t s, int first, int last);
  std::string String() const;

 private:
  // Both tests are needed: the pointer is null before first use, and Satid is 0 after a Reset that
  // kept the memory.
  static bool Present(const std::unique_ptr<GnssWObs>& p) { return p && p->Satid != 0; }
  std::array<std::array<std::unique_ptr<GnssWObs>, 64>, 6> obsMap_;
};

std::unique_ptr<GnssWObsEpoch> NewGnssWObsEpoch();

struct GnssWObsTransVar {
  uint32_t Week = 0;
  uint32_t Tow = 0;
  uint8_t Cp = 0;
  uint8_t Half = 0;
  int64_t LockT = 0;
};

class GnssWObsTransVarCollect {
 public:
  // Allocated in full at once, so GetVar is plain index arithmetic and its pointers stay valid as
  // long as the collection lives unchanged. It has room for 7 systems, one more than the epoch
  // table.
  GnssWObsTransVarCollect() : lst_(7 * 64 * 32) {}
  GnssWObsTransVar* GetVar(uint8_t s, uint8_t n, uint8_t k);

 private:
  std::vector<GnssWObsTransVar> lst_;
};

}  // namespace gnss
