/*
 * Stores, edits, compares and prints the GNSS observations of one epoch. Values enter through
 * SetObsSignal or CheckGetRawObs, which create the satellite record on demand, and leave through
 * the Range functions, the lookups or the text output. System, satellite and signal ids are
 * 1-based in arguments but 0-based in the arrays, so the range checks must come before the
 * subtraction. Zero means absent: a satellite is present while its Satid is not 0, a signal while
 * its pseudorange or phase is not 0. Apart from the atomic counters nothing is synchronised, so an
 * epoch shared between threads needs a lock outside.
 */
#include "gnss/WObs.h"

#include <cmath>

#include "gnss/MsmConv.h"
#include "gnss/RtcmTime.h"
#include "utils/Format.h"

namespace gnss {

// Raised when CheckGetRawObs or CopyFrom allocates a record. Nothing here lowers it again, so it
// is a running total and not the number of live records.
std::atomic<uint32_t> GnssWObsCreateCnt{0};
std::atomic<uint32_t> GnssWObsEpochCreateCnt{0};
std::atomic<uint32_t> WObsEpochRtcmDecoderCreateCnt{0};

namespace {

// The tables are indexed by the signal id itself, hence 33 entries with index 0 unused. A code may
// stand twice: 1D is at 5 and 30, 5D at 17 and 23, so a BDS code alone does not identify a slot.
const char* const kWBds[33] = {nullptr, nullptr, "2I", "2Q", "2X", "1D", "1P", "1X", "6I", "6Q", "6X",
                               nullptr, nullptr, nullptr, "7I", "7Q", "7X", "5D", "5P", "5X", "7D", "7P",
                               "7Z", "5D", "5P", "5X", "8D", "8P", "8X", nullptr, "1D", "1P", "1X"};
const char* const kWGps[33] = {nullptr, nullptr, "1C", "1P", "1W", nullptr, nullptr, nullptr, "2C", "2P", "2W",
                               nullptr, nullptr, nullptr, nullptr, "2S", "2L", "2X", nullptr, nullptr, nullptr,
                               nullptr, "5I", "5Q", "5X", nullptr, nullptr, nullptr, nullptr, nullptr, "1S",
                               "1L", "1X"};
// The initialiser stops at id 9; the remaining entries are null pointers by the rules of aggregate
// initialisation and so read as "no code".
const char* const kWGlo[33] = {nullptr, nullptr, "1C", "1P", nullptr, nullptr, nullptr, nullptr, "2C", "2P"};
const char* const kWGal[33] = {nullptr, nullptr, "1C", "1A", "1B", "1X", "1Z", nullptr, "6C", "6A", "6B",
                               "6X", "6Z", nullptr, "7I", "7Q", "7X", nullptr, "8I", "8Q", "8X", nullptr,
                               "5I", "5Q", "5X"};
const char* const kWQzs[33] = {nullptr, nullptr, "1C", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               "6S", "6L", "6X", nullptr, nullptr, nullptr, "2S", "2L", "2X", nullptr, nullptr,
                               nullptr, nullptr, "5I", "5Q", "5X", nullptr, nullptr, nullptr, nullptr, nullptr,
                               "1S", "1L", "1X"};

bool In(int v, int lo, int hi) { return v >= lo && v <= hi; }
bool SysOk(uint8_t s) { return s >= 1 && s <= 6; }
bool SatOk(uint8_t n) { return n >= 1 && n <= 64; }
bool SigOk(uint8_t k) { return k >= 1 && k <= 32; }

}  // namespace

// The results for bad input differ: "NN" for an unknown system, "00" for signal 0, and an empty
// string for an id above 32 or one without a code. GetSignalCode tests for "NN", so keep that text
// in step with it.
std::string WObsSigID2Code(uint8_t s, uint8_t k) {
  if (!SysOk(s)) return "NN";
  if (k == 0) return "00";
  if (k > 32) return "";
  const char* const* t = nullptr;
  switch (s) {
    case SYS_BDS: t = kWBds; break;
    case SYS_GPS:
    case SYS_SBS: t = kWGps; break;
    case SYS_GLO: t = kWGlo; break;
    case SYS_GAL: t = kWGal; break;
    case SYS_QZS: t = kWQzs; break;
  }
  return t && t[k] ? t[k] : "";
}

// Maps a signal id to its carrier band, so codes on one carrier share a number: GPS ids 2 to 4 and
// 30 to 32 both give 1. The result is 0 for ids outside the listed ranges and for systems without
// a case, such as QZSS.
uint8_t WObsSigId2SigType(uint8_t s, uint8_t k) {
  switch (s) {
    case SYS_BDS:
      if (In(k, 2, 4)) return 1;
      if (In(k, 14, 16)) return 2;
      if (In(k, 8, 10)) return 3;
      if (In(k, 30, 32)) return 4;
      if (In(k, 23, 25)) return 5;
      if (In(k, 20, 22)) return 6;
      if (In(k, 26, 28)) return 8;
      return 0;
    case SYS_GPS:
      if (In(k, 2, 4) || In(k, 30, 32)) return 1;
      if (In(k, 8, 10) || In(k, 15, 17)) return 2;
      if (In(k, 22, 24)) return 5;
      return 0;
    case SYS_GLO:
      if (In(k, 2, 3)) return 1;
      if (In(k, 8, 9)) return 2;
      return 0;
    case SYS_GAL:
      // every Galileo code of the table gets its carrier (E5a/E5b keep the
      // band types 51/52 that callers compare)
      if (In(k, 2, 6)) return 1;
      if (In(k, 8, 12)) return 4;
      if (In(k, 14, 16)) return 52;
      if (In(k, 18, 20)) return 5;
      if (In(k, 22, 24)) return 51;
      return 0;
    default: return 0;
  }
}

void WObsSignal::Reset() {
  SigCode.clear();
  SatId = SigId = 0;
  PsV = PhV = Doppler = 0;
  Cnr = 0;
  LLI = 0;
}

// Looks the code up once and caches it in SigCode. Whoever reuses the object for another signal
// must clear SigCode first, as RangeSignal does, or the old code is returned.
std::string WObsSignal::GetSignalCode() {
  if (!SigCode.empty()) return SigCode;
  std::string c = WObsSigID2Code(NaviSys, SigId);
  if (c == "NN") return "";
  SigCode = c;
  return c;
}

// Assigning a default record also sets Satid to 0, which is what makes the epoch treat the
// satellite as absent. The memory stays allocated for the next use.
void GnssWObs::Reset() { *this = GnssWObs(); }

void GnssWObs::CopyFrom(const GnssWObs& o) { *this = o; }

// Overwrites the target slot even when the source slot is empty, and leaves the source as it is.
// Both ids are 1-based, and a bad one makes the call do nothing.
void GnssWObs::CopySig(uint8_t from, uint8_t to) {
  if (!SigOk(from) || !SigOk(to)) return;
  int f = from - 1, t = to - 1;
  PsRngV[t] = PsRngV[f];
  PhRngV[t] = PhRngV[f];
  Doppler[t] = Doppler[f];
  LkT[t] = LkT[f];
  HalfAmb[t] = HalfAmb[f];
  Cnr[t] = Cnr[f];
  LLI[t] = LLI[f];
}

void GnssWObs::EmptySig(uint8_t k) {
  if (!SigOk(k)) return;
  int i = k - 1;
  PsRngV[i] = PhRngV[i] = Doppler[i] = 0;
  LkT[i] = 0;
  HalfAmb[i] = 0;
  Cnr[i] = 0;
  LLI[i] = 0;
}

void GnssWObs::SetSignal(const WObsSignal& s) {
  if (!SigOk(s.SigId)) return;
  int i = s.SigId - 1;
  PsRngV[i] = s.PsV;
  PhRngV[i] = s.PhV;
  Doppler[i] = s.Doppler;
  Cnr[i] = s.Cnr;
  LkT[i] = s.LkT;
  LLI[i] = s.LLI;
  HalfAmb[i] = s.HalfAmb;
}

// An id outside 1 to 32 leaves s untouched, so the caller should give it a known state beforehand.
void GnssWObs::GetSignalBySigID(uint8_t k, WObsSignal& s) const {
  if (!SigOk(k)) return;
  int i = k - 1;
  s.NaviSys = NaviSys;
  s.SatId = Satid;
  s.SigId = k;
  s.PsV = PsRngV[i];
  s.PhV = PhRngV[i];
  s.Doppler = Doppler[i];
  s.Cnr = Cnr[i];
}

// Visits the filled slots in id order until the callback returns false. One signal object is
// reused for the whole walk, so a callback must copy what it wants to keep, and changes to it do
// not reach the arrays. Lock time and half-cycle flag are not filled in; read them from LkT and
// HalfAmb of the record, as Compare does.
void GnssWObs::RangeSignal(const std::function<bool(WObsSignal&)>& cb) const {
  WObsSignal s;
  for (int i = 0; i < 32; ++i) {
    if (!IsSignalValidIdx(i)) continue;
    s.NaviSys = NaviSys;
    s.SatId = Satid;
    s.SigId = uint8_t(i + 1);
    s.SigCode.clear();
    s.PsV = PsRngV[i];
    s.PhV = PhRngV[i];
    s.Doppler = Doppler[i];
    s.Cnr = Cnr[i];
    s.LLI = 0;
    if (!cb(s)) return;
  }
}

// Same walk as RangeSignal, but with a new object per signal that the callback may keep after the
// walk ends.
void GnssWObs::RangeSignalCopy(const std::function<bool(std::shared_ptr<WObsSignal>)>& cb) const {
  for (int i = 0; i < 32; ++i) {
    if (!IsSignalValidIdx(i)) continue;
    auto s = std::make_shared<WObsSignal>();
    s->NaviSys = NaviSys;
    s->SatId = Satid;
    s->SigId = uint8_t(i + 1);
    s->PsV = PsRngV[i];
    s->PhV = PhRngV[i];
    s->Doppler = Doppler[i];
    s->Cnr = Cnr[i];
    if (!cb(s)) return;
  }
}

// Returns the first filled slot with this code, or null. For a BDS code held by two ids the lower
// id wins: with 17 and 23 both filled, "5D" gives 17.
std::shared_ptr<WObsSignal> GnssWObs::GetSingal(std::string_view code) const {
  std::shared_ptr<WObsSignal> r;
  RangeSignalCopy([&](std::shared_ptr<WObsSignal> s) {
    if (s->GetSignalCode() == code) {
      r = s;
      return false;
    }
    return true;
  });
  return r;
}

bool GnssWObs::IsValid() const {
  for (int i = 0; i < 32; ++i)
    if (IsSignalValidIdx(i)) return true;
  return false;
}

// Phases are kept in cycles, so metres need the wavelength of the slot's band. Satid is passed
// along because GLONASS FDMA wavelengths depend on the satellite's channel. Unlike most methods
// here, idx is 0-based.
double GnssWObs::GetPhRngAsMeter(int idx) const {
  if (idx < 0 || idx > 31) return 0;
  double wl = GetWaveLength(NaviSys, WObsSigId2SigType(NaviSys, uint8_t(idx + 1)), Satid);
  return PhRngV[idx] * wl;
}

// Rescales a phase by b / c: 100 cycles with b = 2 and c = 4 become 50. An empty phase returns
// early, and c must not be 0 otherwise.
void GnssWObs::ChangePhRng(uint8_t k, double b, double c) {
  if (!SigOk(k) || PhRngV[k - 1] == 0) return;
  PhRngV[k - 1] = PhRngV[k - 1] * b / c;
}

std::string GnssWObs::GetPsRngString() const {
  std::string s;
  for (int i = 0; i < 32; ++i) {
    if (!IsSignalValidIdx(i)) continue;
    if (!s.empty()) s += "\t";
    s += utils::Sprintf("%s:%.4f", WObsSigID2Code(NaviSys, uint8_t(i + 1)), PsRngV[i]);
  }
  return s;
}

namespace {
// Fills with blanks up to w characters: " 7  " has four and becomes "  7  ", while " 12  " already
// has five and stays.
std::string PadLeft(std::string s, size_t w) {
  if (s.size() < w) s.insert(0, w - s.size(), ' ');
  return s;
}
}  // namespace

// Appends one line for the satellite with its filled slots, or nothing at all if it has none, so a
// record that merely carries a rough range leaves no trace in the text.
void GnssWObs::Write(utils::BytesBuilder& b) const {
  if (!IsValid()) return;
  b.AppendStr(GetPrnCode()).AppendStr(" ");
  for (int i = 0; i < 32; ++i) {
    if (!IsSignalValidIdx(i)) continue;
    b.AppendStr(WObsSigID2Code(NaviSys, uint8_t(i + 1)));
    b.AppendStr(utils::Sprintf("[%.2d] ", i + 1));
    b.AppendStr(RinexFormatFloat(PsRngV[i])).AppendStr(RinexFormatFloat(PhRngV[i]));
    b.AppendStr(RinexFormatFloat(Doppler[i])).AppendStr(RinexFormatFloat(Cnr[i]));
    b.AppendStr(PadLeft(utils::Sprintf(" %d  ", int(LockTime2Indicator(LkT[i]))), 5));
    b.AppendStr(PadLeft(utils::Sprintf(" %d  ", int(HalfAmb[i])), 5));
  }
  b.AppendStr("\r\n");
}

std::unique_ptr<GnssWObsEpoch> NewGnssWObsEpoch() {
  GnssWObsEpochCreateCnt.fetch_add(1);
  return std::make_unique<GnssWObsEpoch>();
}

// Clears the time and the satellites but keeps the records allocated, so pointers from GetRawObs
// stay valid and then show Satid 0. Header fields such as StaID, IODS and DopplerIsRate keep their
// values; a caller that reuses the epoch has to set them again.
void GnssWObsEpoch::Reset() {
  Week = TOW = 0;
  for (auto& row : obsMap_)
    for (auto& p : row)
      if (p) p->Reset();
}

void GnssWObsEpoch::ResetRoughR() {
  for (auto& row : obsMap_)
    for (auto& p : row)
      if (Present(p)) p->RoughR = 0;
}

// With a week number the time is exact and ref is ignored. With Week 0 the time of week is placed
// by means of ref, or of the current time if ref is zero, so replayed old data needs a proper ref.
Time GnssWObsEpoch::GetGpsTime(const Time& ref) const {
  if (Week != 0) return TOW2TimeEx(int(Week), TOW);
  return TOW2Time(ref.IsZero() ? Time::Now() : ref, TOW);
}

int GnssWObsEpoch::StatNaviSatNum(uint8_t s) const {
  if (!SysOk(s)) return 0;
  int c = 0;
  for (auto& p : obsMap_[s - 1])
    if (Present(p)) ++c;
  return c;
}

// BDS satellites are split at number 16 into C2 and C3 before the total. Satellites 3, 10 and 20
// give "C2:2 C3:1 C:3 ". The BDS total is printed even when it is 0, other systems only when seen.
std::string GnssWObsEpoch::StatSatNum() const {
  std::string out;
  for (uint8_t s = 1; s <= 6; ++s) {
    int c = 0, c2 = 0, c3 = 0;
    for (auto& p : obsMap_[s - 1])
      if (Present(p)) {
        ++c;
        (p->Satid <= 16 ? c2 : c3)++;
      }
    if (s == SYS_BDS) {
      if (c2 > 0) out += utils::Sprintf("%s:%d ", "C2", c2);
      if (c3 > 0) out += utils::Sprintf("%s:%d ", "C3", c3);
      out += utils::Sprintf("%s:%d ", "C", c);
    } else if (c > 0) {
      out += utils::Sprintf("%s:%d ", SysLetter(s), c);
    }
  }
  return out;
}

// Calls cb once per distinct signal and kind. For BDS the kind is 2 for satellites up to 16 and 3
// above, followed by 0 for the system as a whole; other systems get 0 alone. So 2I first seen on
// satellite 20 is reported as kind 3 and then as kind 0.
void GnssWObsEpoch::StatSignalEx(
    const std::function<void(uint8_t, const std::string&, const std::string&, uint8_t, int)>& cb) const {
  for (uint8_t s = 1; s <= 6; ++s) {
    std::string l2, l3, ls;
    for (auto& p : obsMap_[s - 1]) {
      if (!Present(p)) continue;
      p->RangeSignal([&](WObsSignal& sig) {
        std::string code = sig.GetSignalCode();
        std::string item = utils::Sprintf("%s(%d)", code, int(sig.SigId));
        auto add = [&](std::string& l, int kind) {
          // The item includes the id in brackets, which keeps two ids with the same code apart:
          // 5D(17) and 5D(23) are both listed.
          if (l.find(item) != std::string::npos) return;
          l += item + " ";
          if (cb) cb(p->NaviSys, item, code, sig.SigId, kind);
        };
        if (s == SYS_BDS) add(p->Satid > 16 ? l3 : l2, p->Satid > 16 ? 3 : 2);
        add(ls, 0);
        return true;
      });
    }
    (void)l2;
  }
}

std::string GnssWObsEpoch::StatSignal() const {
  std::string out;
  for (uint8_t s = 1; s <= 6; ++s) {
    std::string l2, l3, ls;
    for (auto& p : obsMap_[s - 1]) {
      if (!Present(p)) continue;
      p->RangeSignal([&](WObsSignal& sig) {
        std::string item = utils::Sprintf("%s(%d)", sig.GetSignalCode(), int(sig.SigId));
        auto add = [&](std::string& l) {
          if (l.find(item) == std::string::npos) l += item + " ";
        };
        if (s == SYS_BDS) add(p->Satid > 16 ? l3 : l2);
        add(ls);
        return true;
      });
    }
    if (!l2.empty()) out += utils::Sprintf("C2:%s ", l2);
    if (!l3.empty()) out += utils::Sprintf("C3:%s ", l3);
    if (!ls.empty()) out += utils::Sprintf("%s:%s ", SysLetter(s), ls);
  }
  return out;
}

// The pointers still belong to the epoch. An entry is null if no record was ever made, and may
// point to a cleared record with Satid 0.
std::array<GnssWObs*, 64> GnssWObsEpoch::GetNaviObs(uint8_t s) const {
  std::array<GnssWObs*, 64> r{};
  if (!SysOk(s)) return r;
  for (int i = 0; i < 64; ++i) r[size_t(i)] = obsMap_[s - 1][size_t(i)].get();
  return r;
}

// Makes this epoch equal to o while reusing its own records. Satellites absent in o are cleared
// and not freed, so pointers into this epoch remain usable.
void GnssWObsEpoch::CopyFrom(const GnssWObsEpoch& o) {
  TOW = o.TOW;
  Week = o.Week;
  ExternalClk = o.ExternalClk;
  ClkSteering = o.ClkSteering;
  IODS = o.IODS;
  SmoothingInterval = o.SmoothingInterval;
  SmoothingType = o.SmoothingType;
  StaID = o.StaID;
  DopplerIsRate = o.DopplerIsRate;
  for (int s = 0; s < 6; ++s)
    for (int n = 0; n < 64; ++n) {
      auto& mine = obsMap_[size_t(s)][size_t(n)];
      auto& theirs = o.obsMap_[size_t(s)][size_t(n)];
      if (Present(theirs)) {
        if (!mine) {
          mine = std::make_unique<GnssWObs>();
          GnssWObsCreateCnt.fetch_add(1);
        }
        mine->CopyFrom(*theirs);
      } else if (mine) {
        mine->Reset();
      }
    }
}

// Works in one direction: satellites or signals that exist only in o are not reported, so a full
// check needs a second call with the roles swapped. A differing week is reported and the
// comparison goes on, while a differing TOW ends it, as observations of two instants cannot match.
void GnssWObsEpoch::Compare(const GnssWObsEpoch& o, const std::function<void(const std::string&)>& report) const {
  if (Week != o.Week) report(utils::Sprintf("时间差异:Week(%d!=%d)", Week, o.Week));
  if (TOW != o.TOW) {
    report(utils::Sprintf("时间差异:TOW(%d!=%d)", TOW, o.TOW));
    return;
  }
  for (int s = 0; s < 6; ++s)
    for (int n = 0; n < 64; ++n) {
      auto& a = obsMap_[size_t(s)][size_t(n)];
      if (!Present(a)) continue;
      auto& b = o.obsMap_[size_t(s)][size_t(n)];
      if (!Present(b)) {
        report(utils::Sprintf("[%s]缺失卫星观测数据", a->GetPrnCode()));
        continue;
      }
      std::string text = utils::Sprintf("[%s]观测值差异", a->GetPrnCode());
      int cnt = 0;
      a->RangeSignal([&](WObsSignal& sig) {
        int i = sig.SigId - 1;
        std::string code = sig.GetSignalCode();
        double ops = b->PsRngV[size_t(i)], oph = b->PhRngV[size_t(i)], odo = b->Doppler[size_t(i)];
        (void)odo;
        float ocn = b->Cnr[size_t(i)];
        // A signal complete here but lacking range or phase in o is reported once as missing;
        // returning early avoids further difference entries against zeros.
        if (sig.PsV != 0 && sig.PhV != 0 && (ops == 0 || oph == 0)) {
          text += utils::Sprintf(",频点[%s]缺失C/L/S: %s%s %.2f", code, RinexFormatFloat(sig.PsV),
                                 RinexFormatFloat(sig.PhV), sig.Cnr);
          ++cnt;
          return true;
        }
        // Differences up to 0.003 are tolerated, which absorbs rounding: 0.002 passes and 0.004 is
        // reported. The phase test uses the same number, but in cycles.
        if (std::fabs(sig.PsV - ops) > 0.003) {
          text += utils::Sprintf(",C%s:%.4f-%.4f=%.4f", code, sig.PsV, ops, sig.PsV - ops);
          ++cnt;
        }
        if (std::fabs(sig.PhV - oph) > 0.003) {
          text += utils::Sprintf(",L%s: %.4f-%.4f=%.4f", code, sig.PhV, oph, sig.PhV - oph);
          ++cnt;
        }
        if (std::fabs(sig.Cnr - ocn) > 0.003f) {
          text += utils::Sprintf(",S%s: %.2f-%.2f=%.2f", code, sig.Cnr, ocn, float(sig.Cnr - ocn));
          ++cnt;
        }
        if (a->LkT[size_t(i)] != b->LkT[size_t(i)]) {
          text += utils::Sprintf(",%s(LkT) %d!=%d", code, a->LkT[size_t(i)], b->LkT[size_t(i)]);
          ++cnt;
        }
        if (a->HalfAmb[size_t(i)] != b->HalfAmb[size_t(i)]) {
          text += utils::Sprintf(",%s(HalfAmb) %d!=%d", code, int(a->HalfAmb[size_t(i)]), int(b->HalfAmb[size_t(i)]));
          ++cnt;
        }
        return true;
      });
      // The differences of one satellite are gathered into a single report.
      if (cnt > 0) report(text);
    }
}

void GnssWObsEpoch::CopySig(uint8_t s, uint8_t from, uint8_t to) {
  if (!SysOk(s) || !SigOk(from) || !SigOk(to)) return;
  for (auto& p : obsMap_[s - 1])
    if (Present(p)) p->CopySig(from, to);
}

void GnssWObsEpoch::MoveSig(uint8_t s, uint8_t from, uint8_t to) {
  if (!SysOk(s) || !SigOk(from) || !SigOk(to)) return;
  for (auto& p : obsMap_[s - 1])
    if (Present(p)) {
      p->CopySig(from, to);
      // Without this test, moving a slot onto itself would erase it.
      if (from != to) p->EmptySig(from);
    }
}

bool GnssWObsEpoch::SignalExists(uint8_t s, uint8_t k) const {
  if (!SysOk(s) || !SigOk(k)) return false;
  for (auto& p : obsMap_[s - 1])
    if (Present(p) && p->IsSignalValidIdx(k - 1)) return true;
  return false;
}

void GnssWObsEpoch::PhaseCheckShift(uint8_t s, uint8_t k, double v) {
  if (!SysOk(s) || !SigOk(k)) return;
  // only phases that exist: a pseudorange-only slot must not get a made-up phase
  for (auto& p : obsMap_[s - 1])
    if (Present(p) && p->PhRngV[k - 1] != 0) p->PhRngV[k - 1] += v;
}

// Returning false ends the current system only; the walk continues with the next one. RangeSys is
// the one to use for a single system.
void GnssWObsEpoch::Range(const std::function<bool(uint8_t, GnssWObs&)>& cb) {
  for (uint8_t s = 1; s <= 6; ++s)
    for (auto& p : obsMap_[s - 1])
      if (Present(p) && !cb(s, *p)) break;
}

void GnssWObsEpoch::Range(const std::function<bool(uint8_t, const GnssWObs&)>& cb) const {
  for (uint8_t s = 1; s <= 6; ++s)
    for (auto& p : obsMap_[s - 1])
      if (Present(p) && !cb(s, *p)) break;
}

// Visits the whole table, including places without a record, so the callback must handle null and
// cleared records with Satid 0.
void GnssWObsEpoch::RangeAll(const std::function<bool(uint8_t, uint8_t, GnssWObs*)>& cb) {
  for (uint8_t s = 1; s <= 6; ++s)
    for (uint8_t n = 1; n <= 64; ++n)
      if (!cb(s, n, obsMap_[s - 1][n - 1].get())) break;
}

void GnssWObsEpoch::RangeSys(uint8_t s, const std::function<bool(GnssWObs&)>& cb) {
  if (!SysOk(s)) return;
  for (auto& p : obsMap_[s - 1])
    if (Present(p) && !cb(*p)) return;
}

std::shared_ptr<WObsSignal> GnssWObsEpoch::GetSingal(uint8_t s, uint8_t n, std::string_view code) const {
  GnssWObs* p = GetRawObs(s, n);
  return p ? p->GetSingal(code) : nullptr;
}

// Does not create anything. Null means a bad id or no record yet; a non-null result may still be a
// cleared record, so test Satid or IsValid before using it.
GnssWObs* GnssWObsEpoch::GetRawObs(uint8_t s, uint8_t n) const {
  if (!SysOk(s) || !SatOk(n)) return nullptr;
  return obsMap_[s - 1][n - 1].get();
}

GnssWObs* GnssWObsEpoch::CheckGetRawObs(uint8_t s, uint8_t n) {
  if (!SysOk(s) || !SatOk(n)) return nullptr;
  auto& p = obsMap_[s - 1][n - 1];
  if (!p) {
    p = std::make_unique<GnssWObs>();
    GnssWObsCreateCnt.fetch_add(1);
  }
  // Setting the ids on each call also revives a record that Reset had cleared. From here on the
  // satellite counts as present, even before any signal is stored.
  p->NaviSys = s;
  p->Satid = n;
  return p.get();
}

void GnssWObsEpoch::SetRoughR(uint8_t s, uint8_t n, double v) {
  if (GnssWObs* p = CheckGetRawObs(s, n)) p->RoughR = v;
}

void GnssWObsEpoch::SetObsSignal(const WObsSignal& sig) {
  if (!SatOk(sig.SatId) || !SysOk(sig.NaviSys)) return;
  // The ids were checked above, so the pointer cannot be null here.
  GnssWObs* p = CheckGetRawObs(sig.NaviSys, sig.SatId);
  p->SetSignal(sig);
}

void GnssWObsEpoch::DelNaviSys(uint8_t s) {
  if (!SysOk(s)) return;
  for (auto& p : obsMap_[s - 1])
    if (p) p->Reset();
}

// The range is inclusive, and 0 leaves an end open: (s, 0, 0) clears the whole system and (s, 17,
// 0) clears 17 to 64.
void GnssWObsEpoch::DelSats(uint8_t s, int first, int last) {
  if (!SysOk(s)) return;
  if (first == 0) first = 1;
  if (last == 0 || last > 64) last = 64;
  for (int n = first; n <= last; ++n)
    if (auto& p = obsMap_[s - 1][size_t(n - 1)]) p->Reset();
}

std::string GnssWObsEpoch::String() const {
  utils::BytesBuilder b;
  for (auto& row : obsMap_)
    for (auto& p : row)
      if (Present(p)) p->Write(b);
  return b.String();
}

GnssWObsTransVar* GnssWObsTransVarCollect::GetVar(uint8_t s, uint8_t n, uint8_t k) {
  if (s < 1 || s > 7 || !SatOk(n) || !SigOk(k)) return nullptr;
  // Flattens system, satellite and signal into one index: s = 1, n = 2, k = 3 gives (0 * 64 + 1) *
  // 32 + 2 = 34. The largest ids, 7, 64 and 32, give 14335, the last element of the list.
  return &lst_[(size_t(s - 1) * 64 + (n - 1)) * 32 + (k - 1)];
}

}  // namespace gnss
