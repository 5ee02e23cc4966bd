#pragma once
// The MSM content of one observation epoch in MSM field units: per system a
// set of up to 64 satellites with 32 signal slots, filled from decoded MSMs
// or from the WObs model and read by the MSM writers.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "gnss/GnssTypes.h"
#include "gnss/MsmConv.h"
#include "gnss/RtcmRawMsmHeader.h"
#include "gnss/WObs.h"
#include "utils/BytesBuilder.h"
#include "utils/Error.h"

namespace gnss {

class RtcmRawMsmObs;

// a raw MSM4 or MSM7 message, whatever its kind
class RtcmRawMsm {
 public:
  virtual ~RtcmRawMsm() = default;
  virtual utils::Error DecodeMsm(utils::ByteSpan frame) = 0;
  // writes a whole frame at byte index a; the body bits, or an error
  virtual std::pair<int, utils::Error> EncodeMsm(utils::BytesBuilder& b, int64_t a) = 0;
  virtual RtcmRawMsmHeader& GetHeader() = 0;
  virtual void RangeObs(const std::function<void(const RtcmRawSatSigObs&)>& cb) const = 0;
  virtual void WriteToObs(RtcmRawMsmObs& obs) const = 0;
};

// the multiple of 292.766072265625 m nearest the range
double CalcuRoughRR_V1(double r);

struct RtcmRawObsHeader {
  uint8_t NaviSys = 0;
  uint16_t MsgID = 0;
  uint16_t StaID = 0;
  uint32_t TOW = 0;
  uint8_t IODS = 0, ClkSteering = 0, ExternalClk = 0, SmoothingType = 0, SmoothingInterval = 0;
  uint8_t Endflag = 0;

  void Reset() { *this = RtcmRawObsHeader(); }
  void CopyInfoFrom(const RtcmRawMsmHeader& h);
  void WriteInfo2MsmHeader(RtcmRawMsmHeader& h) const;
  Time GetGPSTime(const Time& ref) const;
  std::string Details() const;
};

class RtcmRawObsSat {
 public:
  uint8_t Satid = 0;
  uint8_t MsmType = 0;
  double RoughRR = 0;
  int16_t RoughPRR = 0;
  std::array<double, 32> PsRngV{};
  std::array<double, 32> PhRngV{};
  std::array<int16_t, 32> PhaRR{};
  std::array<uint16_t, 32> LkTV{};
  // the lock time in ms beside its indicator: a writer of the other MSM
  // kind converts from it instead of reading one scale as the other
  std::array<int64_t, 32> LkTMs{};
  std::array<uint8_t, 32> HalfAmb{};
  std::array<float, 32> Cnr{};
  std::array<uint8_t, 32> LLI{};

  void Reset();
  bool IsValid(int slot) const {
    return slot >= 0 && slot < 32 && (PsRngV[size_t(slot)] != 0 || PhRngV[size_t(slot)] != 0 || Cnr[size_t(slot)] != 0);
  }
  bool IsValidSignal(uint8_t sig) const { return sig >= 1 && sig <= 32 && IsValid(sig - 1); }
  std::vector<uint8_t> ExtractSigs() const;
  uint32_t FillSignMask(uint32_t mask) const;
  void SetLockTV(uint16_t v);
  void EmptySigValues(uint8_t sig);
  void SetSigLockTV(uint8_t sig, uint16_t v);
  // lock-time indicator of a slot in the form of an MSM kind (7: 10-bit, else 4-bit)
  uint16_t LockIndicatorFor(int slot, int kind) const;
  // ms of an indicator held in the form MsmType names
  int64_t IndicatorMs(uint16_t v) const;
  void SetSigLLI(uint8_t sig, uint8_t v);
  void SetCnr(uint8_t sig, float v);
  void SetPsPng(uint8_t sig, double r);
  double GetPsPng(uint8_t sig) const;
  // lli: the source's loss-of-lock flag, set to 1 when the carry-over is re-centred
  void SetPhPng(uint8_t sys, uint8_t sig, uint8_t& lli, RtcmObsVars* vars, double cycles);
  double GetPhPng(uint8_t sys, uint8_t sig) const;
  void SetDop(uint8_t sys, uint8_t sig, double v);
  double GetDop(uint8_t sys, uint8_t sig) const;
  GnssObsSign GetObsSign(uint8_t sys, int slot) const;
  void WriteObsSign(uint8_t sys, int slot, GnssObsSign& s) const;
  bool Compare(uint8_t sys, const RtcmRawObsSat* other, const std::function<bool(const GnssObsSign&, const GnssObsSign&)>& f) const;
  void Print(uint8_t sys, utils::BytesBuilder& b) const;
  void PrintRaw(uint8_t sys, utils::BytesBuilder& b) const;
  void PrintWithRaw(uint8_t sys, utils::BytesBuilder& b) const;
};

class RtcmRawMsmObs {
 public:
  RtcmRawObsHeader Header;
  std::array<std::unique_ptr<RtcmRawObsSat>, 64> SatObs;

  bool IsValid() const { return Header.NaviSys != 0; }
  void CopyFromMsm(RtcmRawMsm& msm);
  Time GetMsgTime(const Time& ref) const { return Header.GetGPSTime(ref); }
  bool ExistsObs(uint8_t sat) const;
  // (signal mask, signal count, last satellite, satellites) of one message
  std::tuple<uint32_t, int, uint8_t, std::vector<uint8_t>> ExtractMsmPack(uint8_t first, uint8_t highest,
                                                                         const std::vector<uint8_t>& sigList,
                                                                         const std::vector<uint8_t>& fixed) const;
  uint8_t GetEndPrn() const;
  void PhaseCheckShift(uint8_t sig, double cycles);
  void MergeSig(uint8_t target, uint8_t source, double cycles, bool clear);
  uint8_t ExistsCount(uint64_t satMask, uint32_t sigMask, int first, int last) const;
  uint32_t MakeSigMask(uint64_t satMask, uint32_t sigMask) const;
  std::vector<uint8_t> ExtractSats() const;
  int GetSatsN() const;
  uint32_t ExtractSignMask() const;
  int GetCellN() const;
  std::pair<int, uint64_t> ExtractCellMask(uint64_t satMask, uint32_t sigMask) const;
  RtcmRawObsSat* GetSatObs(uint8_t sat) const;
  RtcmRawObsSat* CheckGetSatObs(uint8_t sat);
  void ResetObs(uint8_t sat);
  void Reset();
  void Clean();
  void DelSats(int first, int last);
  void DelSatsEx(const std::vector<int>& sats);
  utils::Error CopyFromWObs(GnssWObs& g, RtcmObsVars* vars);
  std::string SetLockTV(uint16_t v);
  void WriteString(utils::BytesBuilder& b) const;
  std::string Print() const;
  void WriteDetailWithRaw(utils::BytesBuilder& b) const;
  std::string PrintWithRaw() const;
  bool Compare(const RtcmRawMsmObs& other, const std::function<bool(const GnssObsSign&, const GnssObsSign&)>& f) const;

 private:
  bool Used(int k) const { return SatObs[size_t(k)] && SatObs[size_t(k)]->Satid != 0; }
};

class RtcmRawObsEpoch {
 public:
  uint32_t TOW = 0;
  uint8_t MsmType = 0;
  std::vector<uint8_t> SortList;

  void Reset();
  void Clean();
  void CopyFromWObsEpoch(GnssWObsEpoch& w, RtcmObsVars* vars);
  void AddObs(RtcmRawMsm& msm);
  void DelNaviSys(uint8_t sys);
  void RangeObs(const std::function<void(RtcmRawMsmObs&)>& cb);
  RtcmRawMsmObs* CheckGetObs(uint8_t sys);
  RtcmRawMsmObs* GetObs(uint8_t sys) const;
  RtcmRawMsmObs* NextObs(uint8_t sys) const;
  RtcmRawMsmObs* NextObsBySortList(uint8_t sys) const;
  int Count() const { return n_; }
  std::string String() const;
  std::string StringWithRaw() const;
  std::string SatNumString() const;

 private:
  std::array<std::unique_ptr<RtcmRawMsmObs>, 7> obsMap_;
  int n_ = 0;
};

}  // namespace gnss
