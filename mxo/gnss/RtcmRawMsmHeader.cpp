/*
 * Packs and unpacks the MSM header bit by bit and edits its satellite, signal and cell masks.
 * Satellite 1 and signal 1 sit in the top bit of their masks; the cell mask is a
 * satellite-by-signal grid whose last cell is bit 0. SatN, SigN and CellN are derived from the
 * masks, so the mask setters recount them. A change of the satellite or signal mask shifts the
 * meaning of the cell bits, so SetCellMask belongs after such edits.
 */
#include "gnss/RtcmRawMsmHeader.h"

#include <bit>

#include "gnss/MsmConv.h"
#include "gnss/RtcmTime.h"
#include "utils/Format.h"

namespace gnss {

namespace {
constexpr int64_t kWeekMs = 604800000;
// Wraps once in either direction, enough for an offset of less than a week on a time inside the
// week: -9000 becomes 604791000.
int64_t IntoWeek(int64_t t) {
  if (t < 0) t += kWeekMs;
  else if (t > kWeekMs - 1) t -= kWeekMs;
  return t;
}
}  // namespace

void RtcmRawMsmHeader::Recount() {
  SatN = uint8_t(std::popcount(SatMask));
  SigN = uint8_t(std::popcount(SignalMask));
  CellN = uint8_t(std::popcount(CellMask));
}

// Returns the bit offset just after the cell mask: 8 satellites and 3 signals give 169 + 24 = 193.
// On an error the count is 0, but fields already read keep their new values.
std::pair<int, utils::Error> RtcmRawMsmHeader::Decode(utils::ByteSpan b) {
  using utils::GetBitU64;
  if (b.size() * 8 < size_t(MSM_HEADER_BITS)) return {0, utils::NewError("BUF小于169 bits")};
  MsgID = uint16_t(GetBitU64(b, 0, 12));
  NaviSys = GetNaviSysByMsmId(MsgID);
  StaID = uint16_t(GetBitU64(b, 12, 12));
  EpochT = uint32_t(GetBitU64(b, 24, 30));
  // The transmitted bit is 1 while more messages of the epoch follow, so 0 marks its end; Encode
  // inverts it back.
  EpochEndFlag = GetBitU64(b, 54, 1) == 0;
  IODS = uint8_t(GetBitU64(b, 55, 3));
  ClkSteering = uint8_t(GetBitU64(b, 65, 2));
  ExternalClk = uint8_t(GetBitU64(b, 67, 2));
  SmoothingType = uint8_t(GetBitU64(b, 69, 1));
  SmoothingInterval = uint8_t(GetBitU64(b, 70, 3));
  SatMask = GetBitU64(b, 73, 64);
  SatN = uint8_t(std::popcount(SatMask));
  SignalMask = uint32_t(GetBitU64(b, 137, 32));
  SigN = uint8_t(std::popcount(SignalMask));
  int c = int(SatN) * int(SigN);
  // the cell mask field cannot hold more than 64 cells
  if (c > 64) return {0, utils::Errorf("cell mask of %d cells (nsat=%d, nsig=%d) exceeds 64", c, int(SatN), int(SigN))};
  // A second length check, because the width of the cell mask is known only once both other masks
  // are read.
  if (b.size() * 8 < size_t(MSM_HEADER_BITS + c)) return {0, utils::Errorf("BUF小于169 + %d bits", c)};
  CellMask = GetBitU64(b, MSM_HEADER_BITS, c);
  CellN = uint8_t(std::popcount(CellMask));
  return {MSM_HEADER_BITS + c, {}};
}

int RtcmRawMsmHeader::Encode(utils::BytesBuilder& b, int64_t a) const {
  // Thirty bytes are 240 bits, room for the largest header of 169 + 64 = 233 bits.
  if (b.Len() < a + 30) {
    uint8_t zero[30] = {};
    b.Write(zero, size_t(a + 30 - b.Len()));
  }
  int c = int(SatN) * int(SigN);
  b.SetBitU64(a, 0, 12, MsgID);
  b.SetBitU64(a, 12, 12, StaID);
  b.SetBitU64(a, 24, 30, EpochT);
  b.SetBitU64(a, 54, 1, EpochEndFlag ? 0 : 1);
  b.SetBitU64(a, 55, 3, IODS);
  b.SetBitU64(a, 58, 7, 0);
  b.SetBitU64(a, 65, 2, ClkSteering);
  b.SetBitU64(a, 67, 2, ExternalClk);
  b.SetBitU64(a, 69, 1, SmoothingType);
  b.SetBitU64(a, 70, 3, SmoothingInterval);
  b.SetBitU64(a, 73, 64, SatMask);
  b.SetBitU64(a, 137, 32, SignalMask);
  if (c > 0) b.SetBitU64(a, MSM_HEADER_BITS, c > 64 ? 64 : c, CellMask);
  return MSM_HEADER_BITS + c;
}

// NaviSys picks the time scale here and must be set first, while GetTOW goes by MsgID. BDS time is
// 14 s behind GPS, so 5000 becomes -9000 and wraps to 604791000.
void RtcmRawMsmHeader::SetTOW(uint32_t t) {
  if (NaviSys == SYS_BDS) {
    EpochT = uint32_t(IntoWeek(int64_t(t) - 14000));
  } else if (NaviSys == SYS_GLO) {
    // GLONASS time is UTC plus three hours: the shift is 10800 s less 18 s. The day goes above bit
    // 26, the milliseconds of the day below: 80000000 gives 90782000, which is day 1 and 4382000
    // ms.
    int64_t x = IntoWeek(int64_t(t) + 10782000);
    EpochT = uint32_t((x / 86400000) << 27) + uint32_t(x % 86400000);
  } else {
    EpochT = t;
  }
}

uint32_t RtcmRawMsmHeader::GetTOW(int leapSecs, uint32_t nearTowMs) const {
  uint8_t sys = GetNaviSysByMsmId(MsgID);
  if (sys == SYS_GLO) return GloMsmTowToGps(uint8_t(EpochT >> 27), EpochT & 0x7FFFFFF, leapSecs, nearTowMs);
  if (sys == SYS_BDS) return BdsMsmTowToGps(EpochT);
  return uint32_t(IntoWeek(EpochT));
}

Time RtcmRawMsmHeader::GetGPSTime(const Time& ref) const { return TOW2Time(ref, GetTOW()); }

void RtcmRawMsmHeader::SetSigMask(uint32_t m) {
  SignalMask = m;
  Recount();
}
// Adds to the signals already there, where SetSigMask replaces them. Signal 2 is bit 30; numbers
// outside 1 to 32 have no bit and are skipped.
void RtcmRawMsmHeader::SetSigsToMask(const std::vector<uint8_t>& sigs) {
  for (auto s : sigs)
    if (s >= 1 && s <= 32) SignalMask |= uint32_t(1) << (32 - s);
  Recount();
}
void RtcmRawMsmHeader::DelSigFromMask(uint8_t s) {
  if (s >= 1 && s <= 32) SignalMask &= ~(uint32_t(1) << (32 - s));
  Recount();
}
void RtcmRawMsmHeader::DelSigsFromMask(const std::vector<uint8_t>& sigs) {
  for (auto s : sigs) DelSigFromMask(s);
}
// The list names the signals to keep. It cannot add one, and an empty list clears the mask.
void RtcmRawMsmHeader::DelSigsFromMaskEx(const std::vector<uint8_t>& keep) {
  uint32_t m = 0;
  for (auto s : keep)
    if (s >= 1 && s <= 32) m |= uint32_t(1) << (32 - s);
  SignalMask &= m;
  Recount();
}
void RtcmRawMsmHeader::SetSats(const std::vector<uint8_t>& sats) {
  for (auto s : sats)
    if (s >= 1 && s <= 64) SatMask |= uint64_t(1) << (64 - s);
  Recount();
}
void RtcmRawMsmHeader::DelSatsFromMask(const std::vector<uint8_t>& sats) {
  for (auto s : sats)
    if (s >= 1 && s <= 64) SatMask &= ~(uint64_t(1) << (64 - s));
  Recount();
}

namespace {
// Zero leaves an end open, so (0, 0) is 1 to 64; a reversed pair such as (10, 5) becomes 10 to 64.
void Range64(int& first, int& last) {
  if (first == 0) first = 1;
  if (last == 0 || last < first || last > 64) last = 64;
}
}  // namespace

void RtcmRawMsmHeader::DelSatsFromMaskEx(int first, int last) {
  Range64(first, last);
  for (int s = first; s <= last; ++s) SatMask &= ~(uint64_t(1) << (64 - s));
  Recount();
}

// Finds the n-th satellite present in the range, or the last one if there are fewer, or 0 if there
// are none. With 3, 7 and 12 set, n = 2 gives 7 and n = 5 gives 12.
uint8_t RtcmRawMsmHeader::StatSatOn(int first, int last, int n) const {
  Range64(first, last);
  uint8_t lastOn = 0;
  int k = 0;
  for (int s = first; s <= last; ++s)
    if (SatBit(SatMask, s)) {
      lastOn = uint8_t(s);
      if (++k == n) return lastOn;
    }
  return lastOn;
}

bool RtcmRawMsmHeader::HasValue(uint8_t sat, uint8_t sig) const { return SatBit(SatMask, sat) && SigBit(SignalMask, sig); }

std::vector<uint8_t> RtcmRawMsmHeader::ExtractSats() const {
  std::vector<uint8_t> v;
  for (int s = 1; s <= 64; ++s)
    if (SatBit(SatMask, s)) v.push_back(uint8_t(s));
  return v;
}
std::vector<uint8_t> RtcmRawMsmHeader::ExtractSigs() const {
  std::vector<uint8_t> v;
  for (int s = 1; s <= 32; ++s)
    if (SigBit(SignalMask, s)) v.push_back(uint8_t(s));
  return v;
}

// Takes over the masks, counts and epoch, but the target keeps its own system and encode type.
void RtcmRawMsmHeader::CloneFrom(const RtcmRawMsmHeader& o) {
  uint8_t sys = NaviSys, et = EncodeType;
  *this = o;
  NaviSys = sys;
  EncodeType = et;
}

void RtcmRawMsmHeader::SetCellMask(uint64_t m) {
  CellMask = m;
  Recount();
}

std::string_view PrintSigCode(uint8_t sys, uint8_t sig) {
  if (sys == SYS_SBS) sys = SYS_GPS;
  switch (sys) {
    case SYS_GPS:
    case SYS_BDS:
    case SYS_GAL:
    case SYS_GLO:
    case SYS_QZS: return GetSignalCode(sys, sig);
    default: return "NNN";
  }
}

namespace {
std::string_view MaskSigName(uint8_t msgSys, uint8_t sig) {
  switch (msgSys) {
    case SYS_GPS:
    case SYS_BDS:
    case SYS_GAL:
    case SYS_GLO:
    case SYS_QZS:
    case SYS_SBS: return GetSignalCode(msgSys, sig);
    default: return "NN";
  }
}
}  // namespace

std::string RtcmRawMsmHeader::PrintMask() const {
  uint8_t sys = GetNaviSysByMsmId(MsgID);
  auto sats = ExtractSats();
  auto sigs = ExtractSigs();
  std::string s = "sat:";
  for (auto x : sats) s += utils::Sprintf("%.2d ", int(x));
  s += "\r\nsig:";
  for (auto g : sigs) s += utils::Sprintf("%s ", MaskSigName(sys, g));
  s += "\r\ncell:\n   ";
  for (auto g : sigs) s += utils::Sprintf("%s\t", MaskSigName(sys, g));
  s += "\r\n";
  int n = int(sats.size()) * int(sigs.size());
  int k = 0;
  for (auto x : sats) {
    s += utils::Sprintf("%.2d ", int(x));
    // k runs on across the rows, the first cell being the highest bit: two satellites, two signals
    // and mask 1011 print as rows 1 0 and 1 1.
    for (size_t j = 0; j < sigs.size(); ++j, ++k) s += utils::Sprintf("%d\t", int((CellMask >> (n - 1 - k)) & 1));
    s += "\r\n";
  }
  return s;
}

std::string RtcmRawMsmHeader::Details() const {
  uint8_t sys = GetNaviSysByMsmId(MsgID);
  std::string s = utils::Sprintf("msgid:%d, t:%d, Clock Steering/External Clock:%d/%d\r\n", int(MsgID), EpochT,
                                 int(ClkSteering), int(ExternalClk));
  s += utils::Sprintf("\tSmoothing Type(Interval):%d/%d\r\n", int(SmoothingType), int(SmoothingInterval));
  s += "sat:";
  for (auto x : ExtractSats()) s += utils::Sprintf("%.2d ", int(x));
  s += "\r\nsig:";
  for (auto g : ExtractSigs()) s += utils::Sprintf("%s ", MaskSigName(sys, g));
  return s + "\r\n";
}

// Entries 1 to 14 are 2^(i+5) - 1, from 63 to 524287 ms. Indicators above 15 cannot be the 4-bit
// form and are read as the extended one.
int64_t MsmLockTimeMs(uint16_t i) {
  static const int64_t t[16] = {0,    63,    127,   255,   511,    1023,   2047,   4095,
                                8191, 16383, 32767, 65535, 131071, 262143, 524287, 524289};
  if (i > 15) return LockIndicator2MsMsm7(i);
  return t[i];
}

// Gives cycles. EachCell turns the marker of either message kind into PHRNG_INVALID, so one
// comparison covers them all; 0 stands for no phase.
double RtcmRawSatSigObs::GetPhRng() const {
  double wl = WaveLength();
  if (PhRng0 == PHRNG_INVALID || wl == 0) return 0;
  return (PhRng0 + RoughRR) / wl;
}

// an MSM7 indicator is always the extended form, small values included
int64_t RtcmRawSatSigObs::GetLockTime() const { return MsmKind == 7 ? LockIndicator2MsMsm7(LktV) : MsmLockTimeMs(LktV); }

std::string RtcmRawSatSigObs::String() const {
  return utils::Sprintf("%s %s C %s L %s D %s S %s", GetPrnCode(), PrintSigCode(NaviSys, SigId),
                        RinexFormatFloat(GetPsRng()), RinexFormatFloat(GetPhRng()), RinexFormatFloat(GetDoppler()),
                        RinexFormatFloat(Cnr));
}

std::string RtcmRawSatSigObs::StringWithRaw() const {
  return utils::Sprintf("%s %.4f %s C %s(%.4f)  L %s(%.4f) D %s S %s", GetPrnCode(), RoughRR,
                        PrintSigCode(NaviSys, SigId), RinexFormatFloat(GetPsRng()), PsRng0,
                        RinexFormatFloat(GetPhRng()), PhRng0, RinexFormatFloat(GetDoppler()), RinexFormatFloat(Cnr));
}

}  // namespace gnss
