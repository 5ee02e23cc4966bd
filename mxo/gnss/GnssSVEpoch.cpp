/*
 * Keeps the observations of one epoch by satellite system, satellite and signal, with lookup,
 * editing, walks, statistics and comparison. GnssSVEpoch holds one GnssSVObsList per system at
 * index system - 1; a list is sorted by satellite number and owns its GnssSVObs, whose arrays hold
 * signal id n at index n - 1. Writers go through CheckGetRawObs, which creates a missing
 * satellite, while GetRawObs returns null for one. Removed satellites are parked in spare_ and
 * reused by getObs, so pointers to them must not be kept across Reset or Delete.
 */
#include "gnss/GnssSVEpoch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "gnss/MsmConv.h"
#include "gnss/RtcmTime.h"
#include "utils/Format.h"

namespace gnss {

namespace {

// One signal id and its two-character RINEX observation code. The ids have gaps, so Lookup
// compares them row by row instead of indexing.
struct CodeRow {
  uint8_t id;
  const char* code;
};

std::string Lookup(const CodeRow* rows, size_t n, uint8_t sig) {
  for (size_t i = 0; i < n; ++i)
    if (rows[i].id == sig) return rows[i].code;
  return "";
}

const CodeRow kBds[] = {{1, "2I"},  {2, "2Q"},  {3, "2X"},  {4, "6I"},  {5, "6Q"},  {6, "6X"},  {7, "7I"},
                        {8, "7Q"},  {9, "7X"},  {10, "5D"}, {11, "5P"}, {12, "5X"}, {13, "7D"}, {14, "7P"},
                        {15, "7Z"}, {16, "8D"}, {17, "8P"}, {18, "8X"}, {19, "6D"}, {20, "6P"}, {21, "6Z"},
                        {26, "1S"}, {27, "1L"}, {28, "1Z"}, {29, "1D"}, {30, "1P"}, {31, "1X"}};
const CodeRow kGlo[] = {{1, "1C"},  {2, "1P"},  {3, "4A"},  {4, "4B"},  {5, "4X"},  {11, "2C"}, {12, "2P"},
                        {13, "6A"}, {14, "6B"}, {15, "6X"}, {21, "3I"}, {22, "3Q"}, {23, "3X"}};
const CodeRow kGal[] = {{1, "1A"},  {2, "1B"},  {3, "1C"},  {4, "1X"},  {5, "1Z"},  {6, "5I"},  {7, "5Q"},
                        {8, "5X"},  {9, "7I"},  {10, "7Q"}, {11, "7X"}, {12, "8I"}, {13, "8Q"}, {14, "8X"},
                        {21, "6A"}, {22, "6B"}, {23, "6C"}, {24, "6X"}, {25, "6Z"}};
const CodeRow kQzs[] = {{1, "1C"},  {2, "1E"},  {3, "1S"},  {4, "1L"},  {5, "1X"},  {6, "1Z"},  {7, "1B"},
                        {12, "2S"}, {13, "2L"}, {14, "2X"}, {21, "5I"}, {22, "5Q"}, {23, "5X"}, {24, "5D"},
                        {25, "5P"}, {26, "5Z"}, {27, "6D"}, {28, "6P"}, {29, "6X"}, {30, "6E"}, {31, "6Z"}};
const CodeRow kGps[] = {{1, "1C"},  {2, "1S"},  {3, "1L"},  {4, "1X"},  {5, "1P"},  {6, "1W"},  {7, "1Y"},
                        {8, "1M"},  {9, "1N"},  {11, "2C"}, {12, "2W"}, {13, "2L"}, {14, "2X"}, {15, "2P"},
                        {16, "2S"}, {17, "2Y"}, {18, "2M"}, {19, "2N"}, {21, "5I"}, {22, "5Q"}, {23, "5X"}};
const CodeRow kSbs[] = {{1, "1C"}, {21, "5I"}, {22, "5Q"}, {23, "5X"}};
const CodeRow kW[] = {{1, "1I"}, {2, "1Q"}, {3, "5I"}, {4, "5Q"}};

template <size_t N> std::string Lk(const CodeRow (&rows)[N], uint8_t sig) { return Lookup(rows, N, sig); }

// Guards the index sys - 1 into obsMap_: 0 would wrap round and 8 would lie past the seven lists.
bool SysOk(uint8_t sys) { return sys >= 1 && sys <= 7; }
bool SigOk(uint8_t sig) { return sig >= 1 && sig <= 32; }

// Copies the measured values only. Lock time, LLI and the half-cycle field are not touched, so the
// walks built on this do not deliver them; FullSignal adds them.
void FillSignal(const GnssSVObs& o, int i, GnssSVSignal& s) {
  s.NaviSys = o.NaviSys;
  s.SatId = o.Satid;
  s.SigId = uint8_t(i + 1);
  s.PsV = o.PsRngV[size_t(i)];
  s.PhV = o.PhRngV[size_t(i)];
  s.Doppler = o.Doppler[size_t(i)];
  s.Cnr = o.Cnr[size_t(i)];
}

std::unique_ptr<GnssSVSignal> FullSignal(const GnssSVObs& o, int i) {
  auto s = std::make_unique<GnssSVSignal>();
  FillSignal(o, i, *s);
  s->LkT = o.LkT[size_t(i)];
  s->LLI = o.LLI[size_t(i)];
  s->HalfAmb = o.HalfAmb[size_t(i)];
  s->LkInd = o.LkInd[size_t(i)];
  s->LkKind = o.LkKind[size_t(i)];
  return s;
}

}  // namespace

std::string GnssSvBDSSigId2Code(uint8_t sig) { return Lk(kBds, sig); }
std::string GnssSvGpsSigId2Code(uint8_t sig) { return Lk(kGps, sig); }
std::string GnssSvGalSigId2Code(uint8_t sig) { return Lk(kGal, sig); }
std::string GnssSvQzssSigId2Code(uint8_t sig) { return Lk(kQzs, sig); }

std::string GnssSvSigId2Code(uint8_t sys, uint8_t sig) {
  switch (sys) {
    case SYS_BDS: return GnssSvBDSSigId2Code(sig);
    case SYS_GLO: return Lk(kGlo, sig);
    case SYS_GAL: return GnssSvGalSigId2Code(sig);
    case SYS_QZS: return GnssSvQzssSigId2Code(sig);
    case SYS_GPS: return GnssSvGpsSigId2Code(sig);
    case SYS_SBS: return Lk(kSbs, sig);
    case SYS_W: return Lk(kW, sig);
    default: return "";
  }
}

std::string GetGnssSvPrnCode(uint8_t sys, uint16_t sat) {
  if (!SysOk(sys)) return "";
  // Pads to at least two digits: satellite 5 becomes 05 after the system letter.
  return utils::Sprintf("%s%02d", std::string(SysLetter(sys)), int(sat));
}

// ---- GnssSVSignal

void GnssSVSignal::Reset() {
  SatId = 0;
  SigId = 0;
  // Has to go together with SigId, because GetSignalCode returns a stored code before looking at
  // the id. NaviSys and the lock fields keep their values.
  SigCode.clear();
  PsV = PhV = Doppler = 0;
  Cnr = 0;
  LLI = 0;
}

std::string GnssSVSignal::GetSignalCode() {
  if (!SigCode.empty()) return SigCode;
  std::string c = GnssSvSigId2Code(NaviSys, SigId);
  // Only a code that was found is stored, so an unknown id is looked up again once NaviSys or
  // SigId has been set.
  if (!c.empty()) SigCode = c;
  return c;
}

// ---- GnssSVObs

void GnssSVObs::RangeSignal(const std::function<bool(GnssSVSignal&)>& f) const {
  // One object serves the whole walk. A visitor that keeps its address would see it change to the
  // next signal, and edits to it do not reach the observation.
  GnssSVSignal s;
  for (int i = 0; i < 32; ++i) {
    if (!IsSignalValidIdx(i)) continue;
    // Drops what the visitor may have left behind, above all a cached SigCode, which FillSignal
    // does not overwrite.
    s = GnssSVSignal();
    FillSignal(*this, i, s);
    if (!f(s)) return;
  }
}

void GnssSVObs::RangeSignalCopy(const std::function<bool(GnssSVSignal&)>& f) const {
  for (int i = 0; i < 32; ++i) {
    if (!IsSignalValidIdx(i)) continue;
    // A new object for each signal, so nothing carries over between calls; it still ends when the
    // visitor returns.
    GnssSVSignal s;
    FillSignal(*this, i, s);
    if (!f(s)) return;
  }
}

// Returns a separate copy of the first valid signal with this code, lock fields included, so it
// can be changed and passed to SetSignal. Null means no valid signal matched.
std::unique_ptr<GnssSVSignal> GnssSVObs::GetSingal(std::string_view code) const {
  for (int i = 0; i < 32; ++i)
    if (IsSignalValidIdx(i) && GnssSvSigId2Code(NaviSys, uint8_t(i + 1)) == code) return FullSignal(*this, i);
  return nullptr;
}

void GnssSVObs::GetSignalBySigID(uint8_t sig, GnssSVSignal& s) const {
  // With an id outside 1 to 32 s stays untouched, so callers that reuse s must reset it first.
  // Validity is not checked: an empty slot is copied as it is.
  if (!SigOk(sig)) return;
  FillSignal(*this, sig - 1, s);
}

void GnssSVObs::SetSignal(const GnssSVSignal& s) {
  // The system and satellite in s are not compared with this observation;
  // GnssSVEpoch::SetObsSignal picks the right one beforehand. All values are written, zeros
  // included.
  if (!SigOk(s.SigId)) return;
  size_t i = s.SigId - 1u;
  PsRngV[i] = s.PsV;
  PhRngV[i] = s.PhV;
  Doppler[i] = s.Doppler;
  Cnr[i] = s.Cnr;
  LkT[i] = s.LkT;
  LLI[i] = s.LLI;
  HalfAmb[i] = s.HalfAmb;
  LkInd[i] = s.LkInd;
  LkKind[i] = s.LkKind;
}

void GnssSVObs::CopyFrom(const GnssSVObs& o) { *this = o; }

void GnssSVObs::CopySig(uint8_t from, uint8_t to) {
  // An empty source slot is copied as well and so clears the target.
  if (!SigOk(from) || !SigOk(to)) return;
  size_t a = from - 1u, b = to - 1u;
  PsRngV[b] = PsRngV[a];
  PhRngV[b] = PhRngV[a];
  Doppler[b] = Doppler[a];
  LkT[b] = LkT[a];
  HalfAmb[b] = HalfAmb[a];
  Cnr[b] = Cnr[a];
  LLI[b] = LLI[a];
  LkInd[b] = LkInd[a];
  LkKind[b] = LkKind[a];
}

void GnssSVObs::EmptySig(uint8_t sig) {
  if (!SigOk(sig)) return;
  size_t i = sig - 1u;
  PsRngV[i] = PhRngV[i] = Doppler[i] = 0;
  LkT[i] = 0;
  HalfAmb[i] = 0;
  Cnr[i] = 0;
  LLI[i] = 0;
  LkInd[i] = 0;
  LkKind[i] = 0;
}

bool GnssSVObs::IsValid() const {
  for (int i = 0; i < 32; ++i)
    if (IsSignalValidIdx(i)) return true;
  return false;
}

void GnssSVObs::Write(utils::BytesBuilder& b) const {
  // A satellite without a valid signal leaves no line, not even its name.
  if (!IsValid()) return;
  b.AppendStr(GetPrnCode()).AppendStr(" ");
  for (int i = 0; i < 32; ++i) {
    if (!IsSignalValidIdx(i)) continue;
    size_t k = size_t(i);
    b.AppendStr(GnssSvSigId2Code(NaviSys, uint8_t(i + 1)));
    b.Appendf("[%.2d] ", i + 1);
    b.AppendStr(RinexFormatFloat(PsRngV[k]));
    b.AppendStr(RinexFormatFloat(PhRngV[k]));
    b.AppendStr(RinexFormatFloat(Doppler[k]));
    b.AppendStr(RinexFormatFloat(Cnr[k]));
    // The stored lock time is turned back into its indicator for printing, so different times can
    // show the same number.
    b.AppendStrPrefixForWidth(utils::Sprintf(" %d  ", int(LockTime2Indicator(LkT[k]))), 5, " ");
    b.AppendStrPrefixForWidth(utils::Sprintf(" %d  ", int(HalfAmb[k])), 5, " ");
  }
  b.AppendStr("\r\n");
}

// ---- GnssSVObsList

size_t GnssSVObsList::Search(uint16_t sat, bool& found) const {
  // Binary search over [lo, hi), which needs a sorted list without duplicates. When the satellite
  // is missing, the result is the place to insert it: for 9 in 3, 7, 12, mid 1 moves lo to 2, mid
  // 2 moves hi to 2, and 2 is returned, just before 12.
  size_t lo = 0, hi = lst_.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    uint16_t v = lst_[mid]->Satid;
    if (v == sat) {
      found = true;
      return mid;
    }
    if (sat < v) hi = mid;
    else lo = mid + 1;
  }
  found = false;
  return lo;
}

void GnssSVObsList::Range(const std::function<bool(GnssSVObs&)>& f) const {
  // The size is read again each round, so the index stays in bounds if the visitor changes the
  // list. Deleting the current satellite would move the next one into its index and skip it.
  for (size_t i = 0; i < lst_.size(); ++i)
    if (!f(*lst_[i])) return;
}

GnssSVObs* GnssSVObsList::FindObs(uint16_t sat) const {
  bool found;
  size_t i = Search(sat, found);
  return found ? lst_[i].get() : nullptr;
}

void GnssSVObsList::Reset() {
  for (auto& o : lst_) spare_.push_back(std::move(o));
  // The moves above leave null pointers behind, which Search would dereference if they stayed in
  // the list.
  lst_.clear();
}

GnssSVObs* GnssSVObsList::CheckGetObs(uint16_t sat) { return getObs(sat, nullptr); }

// Finds or creates a satellite. With from, the entry becomes a full copy of it, whether new or
// existing; without from, an existing entry is returned unchanged and a new one is all zeros
// except for its identity.
GnssSVObs* GnssSVObsList::getObs(uint16_t sat, const GnssSVObs* from) {
  bool found;
  size_t i = Search(sat, found);
  if (found) {
    if (from) *lst_[i] = *from;
    return lst_[i].get();
  }
  std::unique_ptr<GnssSVObs> o;
  // every member is a number or an array of numbers
  static_assert(std::is_trivially_copyable_v<GnssSVObs>);
  if (spare_.empty()) {
    o = from ? std::make_unique<GnssSVObs>(*from) : std::make_unique<GnssSVObs>();
  } else {
    o = std::move(spare_.back());
    spare_.pop_back();
    // a copy overwrites all of it anyway
    if (from) *o = *from;
    else std::memset(static_cast<void*>(o.get()), 0, sizeof(GnssSVObs));
  }
  // A copy brings its own system and number; a blank entry needs both here, since Search orders by
  // Satid.
  if (!from) {
    o->NaviSys = NaviSys;
    o->Satid = sat;
  }
  // Taken before the move, after which o is null. The pointer survives later insertions, because
  // the vector shifts the owning pointers and not the observations.
  GnssSVObs* p = o.get();
  lst_.insert(lst_.begin() + std::ptrdiff_t(i), std::move(o));
  return p;
}

// The number comes from src, but its system is not checked against the list, so the caller must
// choose the list of that system.
void GnssSVObsList::CopyObs(const GnssSVObs& src) { (void)getObs(src.Satid, &src); }

bool GnssSVObsList::Delete(uint16_t sat) {
  bool found;
  size_t i = Search(sat, found);
  if (!found) return false;
  // Must precede the erase, which would otherwise destroy the observation instead of keeping it
  // for reuse.
  spare_.push_back(std::move(lst_[i]));
  lst_.erase(lst_.begin() + std::ptrdiff_t(i));
  return true;
}

// ---- GnssSVEpoch

GnssSVEpoch::GnssSVEpoch() {
  // Index 0 serves system 1. Each list needs its number before the first insertion, because getObs
  // stamps it on blank satellites.
  for (size_t k = 0; k < obsMap_.size(); ++k) obsMap_[k].NaviSys = uint8_t(k + 1);
}

// Clears the time and the satellites only; IODS, StaID and the other fields that CopyFrom
// transfers keep their values.
void GnssSVEpoch::Reset() {
  Week = 0;
  TOW = 0;
  for (auto& l : obsMap_) l.Reset();
}

void GnssSVEpoch::ResetRoughR() {
  Range([](uint8_t, GnssSVObs& o) {
    // Only the rough range is cleared; RoughPRR stays.
    o.RoughR = 0;
    return true;
  });
}

GnssSVObsList* GnssSVEpoch::GetNaviObs(uint8_t sys) { return SysOk(sys) ? &obsMap_[sys - 1u] : nullptr; }
const GnssSVObsList* GnssSVEpoch::GetNaviObs(uint8_t sys) const { return SysOk(sys) ? &obsMap_[sys - 1u] : nullptr; }

int GnssSVEpoch::StatNaviSatNum(uint8_t sys) const {
  auto* l = GetNaviObs(sys);
  return l ? l->SatCount() : 0;
}

GnssSVObs* GnssSVEpoch::GetRawObs(uint8_t sys, uint16_t sat) const {
  // Satellite 0 counts as no satellite. The method is const, yet the observation returned can be
  // changed through the pointer.
  if (!SysOk(sys) || sat == 0) return nullptr;
  return obsMap_[sys - 1u].FindObs(sat);
}

GnssSVObs* GnssSVEpoch::CheckGetRawObs(uint8_t sys, uint16_t sat) {
  if (!SysOk(sys) || sat == 0) return nullptr;
  return obsMap_[sys - 1u].CheckGetObs(sat);
}

void GnssSVEpoch::SetRoughR(uint8_t sys, uint16_t sat, double r, int16_t prr) {
  // Creates the satellite if needed, so rough values can be stored before any of its signals.
  GnssSVObs* o = CheckGetRawObs(sys, sat);
  if (!o) return;
  o->RoughR = r;
  o->RoughPRR = prr;
}

void GnssSVEpoch::SetObsSignal(const GnssSVSignal& s) {
  // Checked before the lookup, since CheckGetRawObs would otherwise add a satellite for a signal
  // that SetSignal then refuses.
  if (s.SatId == 0 || !SigOk(s.SigId)) return;
  GnssSVObs* o = CheckGetRawObs(s.NaviSys, s.SatId);
  if (o) o->SetSignal(s);
}

std::unique_ptr<GnssSVSignal> GnssSVEpoch::GetSingal(uint8_t sys, uint16_t sat, std::string_view code) const {
  GnssSVObs* o = GetRawObs(sys, sat);
  return o ? o->GetSingal(code) : nullptr;
}

bool GnssSVEpoch::SignalExists(uint8_t sys, uint8_t sig) const {
  bool found = false;
  if (!SigOk(sig)) return false;
  RangeSys(sys, [&](GnssSVObs& o) {
    found = o.IsSignalValidIdx(sig - 1);
    // Ends the walk at the first hit; going on would let a later satellite without the signal set
    // found back to false.
    return !found;
  });
  return found;
}

void GnssSVEpoch::CopySig(uint8_t sys, uint8_t from, uint8_t to) {
  RangeSys(sys, [&](GnssSVObs& o) {
    o.CopySig(from, to);
    return true;
  });
}

// Needs two different ids within 1 to 32, because the source is cleared whether or not CopySig
// copied anything. The copy has to come before the clearing.
void GnssSVEpoch::MoveSig(uint8_t sys, uint8_t from, uint8_t to) {
  RangeSys(sys, [&](GnssSVObs& o) {
    o.CopySig(from, to);
    o.EmptySig(from);
    return true;
  });
}

void GnssSVEpoch::PhaseCheckShift(uint8_t sys, uint8_t sig, double shift) {
  if (!SigOk(sig)) return;
  RangeSys(sys, [&](GnssSVObs& o) {
    double& ph = o.PhRngV[sig - 1u];
    // A phase of 0 means there is none; shifting it would make a value out of nothing.
    if (ph != 0) ph += shift;
    return true;
  });
}

void GnssSVEpoch::DelNaviSys(uint8_t sys) {
  if (auto* l = GetNaviObs(sys)) l->Reset();
}

void GnssSVEpoch::DelSats(uint8_t sys, uint16_t first, uint16_t last) {
  auto* l = GetNaviObs(sys);
  if (!l || first > last) return;
  // Both ends are included. The counter is 32 bits wide because a 16-bit one would wrap from 65535
  // to 0 and never pass last = 65535. Numbers not in the list are ignored by Delete.
  for (uint32_t s = first; s <= last; ++s) l->Delete(uint16_t(s));
}

// A false from f ends the walk of the current system only; the next system is still visited. Range
// behaves the same way.
void GnssSVEpoch::RangeAll(const std::function<bool(uint8_t, uint16_t, GnssSVObs&)>& f) const {
  for (uint8_t sys = 1; sys <= 7; ++sys)
    obsMap_[sys - 1u].Range([&](GnssSVObs& o) { return f(sys, o.Satid, o); });
}

void GnssSVEpoch::Range(const std::function<bool(uint8_t, GnssSVObs&)>& f) const {
  for (uint8_t sys = 1; sys <= 7; ++sys) obsMap_[sys - 1u].Range([&](GnssSVObs& o) { return f(sys, o); });
}

void GnssSVEpoch::RangeSys(uint8_t sys, const std::function<bool(GnssSVObs&)>& f) const {
  // A system outside 1 to 7 gives null here, so f is not called at all.
  if (auto* l = GetNaviObs(sys)) l->Range(f);
}

bool GnssSVEpoch::Valid() const {
  bool v = false;
  // The test of v in the loop is needed because the inner walk can stop only its own system, and
  // the next one would overwrite the result.
  for (uint8_t sys = 1; sys <= 7 && !v; ++sys)
    RangeSys(sys, [&](GnssSVObs& o) {
      v = o.IsValid();
      return !v;
    });
  return v;
}

std::unique_ptr<GnssSVEpoch> GnssSVEpoch::Clone() const {
  auto e = std::make_unique<GnssSVEpoch>();
  e->CopyFrom(*this);
  return e;
}

// Merges rather than replaces: satellites of o overwrite their counterparts, while those found
// only here remain. Call Reset first for an exact copy; Clone starts from an empty epoch and needs
// none.
void GnssSVEpoch::CopyFrom(const GnssSVEpoch& o) {
  Week = o.Week;
  TOW = o.TOW;
  IODS = o.IODS;
  ClkSteering = o.ClkSteering;
  ExternalClk = o.ExternalClk;
  SmoothingType = o.SmoothingType;
  SmoothingInterval = o.SmoothingInterval;
  StaID = o.StaID;
  Stream = o.Stream;
  DopplerIsRate = o.DopplerIsRate;
  o.Range([&](uint8_t sys, GnssSVObs& src) {
    obsMap_[sys - 1u].CopyObs(src);
    return true;
  });
}

Time GnssSVEpoch::DecodeTime(const Time& ref) {
  // no reference: the clock's rule for a stream that does not date itself
  Time t = ref.IsZero() ? ClockDatedEpoch(TOW) : TOW2Time(ref, TOW);
  // Stored as a side effect, so that later GetGpsTime calls use this week and no longer depend on
  // a reference.
  Week = uint32_t(DecodeGpsTime(t).first);
  return t;
}

Time GnssSVEpoch::GetGpsTime(const Time& ref) const {
  // Week 0 stands for unknown; the week then comes from ref or, if that is zero, from the current
  // GPS time.
  if (Week != 0) return TOW2TimeEx(int(Week), TOW);
  Time r = ref.IsZero() ? GetNowGPST() : ref;
  return TOW2Time(r, TOW);
}

std::string GnssSVEpoch::StatSatNum() const {
  std::string out;
  for (uint8_t sys = 1; sys <= 7; ++sys) {
    const auto& l = obsMap_[sys - 1u];
    // BDS is split at satellite 16: numbers 3, 16 and 21 give C2:2 and C3:1. Its total is printed
    // even when it is 0, while other systems appear only if they have satellites.
    if (sys == SYS_BDS) {
      int c2 = 0, c3 = 0;
      l.Range([&](GnssSVObs& o) {
        (o.Satid <= 16 ? c2 : c3)++;
        return true;
      });
      if (c2 > 0) out += utils::Sprintf("%s:%d ", "C2", c2);
      if (c3 > 0) out += utils::Sprintf("%s:%d ", "C3", c3);
      out += utils::Sprintf("%s:%d ", "C", l.SatCount());
    } else if (l.SatCount() > 0) {
      out += utils::Sprintf("%s:%d ", std::string(SysLetter(sys)), l.SatCount());
    }
  }
  return out;
}

// Reports each distinct signal of a system once with kind 0, and for BDS also once per satellite
// group, with kind 2 up to satellite 16 and kind 3 above. Signal 2I on satellites 5 and 30 gives
// three calls, of kinds 2, 0 and 3.
void GnssSVEpoch::StatSignalEx(
    const std::function<void(uint8_t, const std::string&, const std::string&, uint8_t, int)>& f) const {
  for (uint8_t sys = 1; sys <= 7; ++sys) {
    std::string c2, c3, all;
    auto add = [&](std::string& lst, const std::string& word, const std::string& code, uint8_t sig, int kind) {
      // The text list serves as the set of signals already reported, so f runs only at the first
      // sighting.
      if (lst.find(word) != std::string::npos) return;
      lst += word + " ";
      f(sys, word, code, sig, kind);
    };
    obsMap_[sys - 1u].Range([&](GnssSVObs& o) {
      o.RangeSignal([&](GnssSVSignal& s) {
        std::string code = GnssSvSigId2Code(sys, s.SigId);
        std::string word = utils::Sprintf("%s(%d)", code, int(s.SigId));
        if (sys == SYS_BDS) {
          if (o.Satid >= 1 && o.Satid <= 16) add(c2, word, code, s.SigId, 2);
          else if (o.Satid > 16) add(c3, word, code, s.SigId, 3);
        }
        add(all, word, code, s.SigId, 0);
        return true;
      });
      return true;
    });
  }
}

std::string GnssSVEpoch::StatSignal() const {
  // Eight slots let the system number 1 to 7 index directly; slot 0 stays empty.
  std::array<std::string, 8> c2, c3, all;
  StatSignalEx([&](uint8_t sys, const std::string& word, const std::string&, uint8_t, int kind) {
    std::string& l = kind == 2 ? c2[sys] : kind == 3 ? c3[sys] : all[sys];
    l += word + " ";
  });
  std::string out;
  for (uint8_t sys = 1; sys <= 7; ++sys) {
    if (!c2[sys].empty()) out += utils::Sprintf("C2:%s ", c2[sys]);
    if (!c3[sys].empty()) out += utils::Sprintf("C3:%s ", c3[sys]);
    if (!all[sys].empty()) out += utils::Sprintf("%s:%s ", std::string(SysLetter(sys)), all[sys]);
  }
  return out;
}

std::string GnssSVEpoch::String() const {
  utils::BytesBuilder b;
  Range([&](uint8_t, GnssSVObs& o) {
    o.Write(b);
    return true;
  });
  return b.String();
}

// Works in one direction: satellites and signals that only other has are not reported. A different
// week is reported and the comparison goes on, but a different TOW ends it, as the values would
// belong to different moments.
void GnssSVEpoch::Compare(const GnssSVEpoch& other, const std::function<void(const std::string&)>& report) const {
  if (Week != other.Week) report(utils::Sprintf("时间差异:Week(%d!=%d)", Week, other.Week));
  if (TOW != other.TOW) {
    report(utils::Sprintf("时间差异:TOW(%d!=%d)", TOW, other.TOW));
    return;
  }
  Range([&](uint8_t sys, GnssSVObs& a) {
    GnssSVObs* b = other.GetRawObs(sys, a.Satid);
    if (!b) {
      report(utils::Sprintf("[%s]缺失卫星观测数据", a.GetPrnCode()));
      // Returning true moves on to the next satellite; false would end this system.
      return true;
    }
    std::string text = utils::Sprintf("[%s]观测值差异", a.GetPrnCode());
    int n = 0;
    for (size_t i = 0; i < 32; ++i) {
      if (!a.IsSignalValidIdx(int(i))) continue;
      std::string code = GnssSvSigId2Code(sys, uint8_t(i + 1));
      // A signal with both code and phase here, but lacking either in other, is reported once as
      // missing; the continue keeps its zeros from being listed again as differences.
      if (a.PsRngV[i] != 0 && a.PhRngV[i] != 0 && (b->PsRngV[i] == 0 || b->PhRngV[i] == 0)) {
        text += utils::Sprintf(",频点[%s]缺失C/L/S: %s%s %.2f", code, RinexFormatFloat(a.PsRngV[i]),
                               RinexFormatFloat(a.PhRngV[i]), double(a.Cnr[i]));
        ++n;
        continue;
      }
      auto diff = [&](const char* fmt, double x, double y) {
        // Differences up to 0.003 are tolerated: 0.002 passes, 0.004 is listed. Each fmt must take
        // the code text and then three doubles, in this order.
        if (std::fabs(x - y) > 0.003) {
          text += utils::Sprintf(fmt, code, x, y, x - y);
          ++n;
        }
      };
      diff(",C%s:%.4f-%.4f=%.4f", a.PsRngV[i], b->PsRngV[i]);
      diff(",L%s: %.4f-%.4f=%.4f", a.PhRngV[i], b->PhRngV[i]);
      if (std::fabs(double(a.Cnr[i]) - double(b->Cnr[i])) > 0.003) {
        text += utils::Sprintf(",S%s: %.2f-%.2f=%.2f", code, double(a.Cnr[i]), double(b->Cnr[i]),
                               double(a.Cnr[i]) - double(b->Cnr[i]));
        ++n;
      }
      if (a.LkT[i] != b->LkT[i]) {
        text += utils::Sprintf(",%s(LkT) %d!=%d", code, a.LkT[i], b->LkT[i]);
        ++n;
      }
      if (a.HalfAmb[i] != b->HalfAmb[i]) {
        text += utils::Sprintf(",%s(HalfAmb) %d!=%d", code, int(a.HalfAmb[i]), int(b->HalfAmb[i]));
        ++n;
      }
    }
    // The text always holds the heading, so n decides whether there is anything to send.
    if (n > 0) report(text);
    return true;
  });
}

// Calls f once per satellite with null signals, b being null if other lacks it, then once per
// valid signal of a. A false from either call ends the current system, and the next one is still
// walked.
void GnssSVEpoch::CompareFunc(const GnssSVEpoch& other,
                              const std::function<bool(GnssSVObs*, GnssSVObs*, GnssSVSignal*, GnssSVSignal*)>& f) const {
  GnssSVSignal os;
  for (uint8_t sys = 1; sys <= 7; ++sys) {
    obsMap_[sys - 1u].Range([&](GnssSVObs& a) {
      GnssSVObs* b = other.GetRawObs(sys, a.Satid);
      bool go = f(&a, b, nullptr, nullptr);
      if (!b || !go) return go;
      bool cont = true;
      a.RangeSignal([&](GnssSVSignal& s) {
        // os is shared by all calls, and GetSignalBySigID does not write SigCode, so a code cached
        // by f would otherwise stay for the next signal. The slot in other may be empty, which f
        // has to check itself.
        os.Reset();
        b->GetSignalBySigID(s.SigId, os);
        cont = f(&a, b, &s, &os);
        return cont;
      });
      return cont;
    });
  }
}

}  // namespace gnss
