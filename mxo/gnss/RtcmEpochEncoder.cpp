/*
 * Turns the observation sets of an epoch into encoded MSM frames, and turns decoded MSM cells back
 * into WObs entries. For encoding, each system's set is first trimmed and paired with its signal
 * lists, then cut into messages by satellite number, with TakePack choosing the satellites and
 * masks of one message at a time. The messages of all systems are held until the last set is
 * split, since only then is it known which one closes the epoch. The caller's epoch is modified on
 * the way: filtered systems are reset and deleted satellites leave their sets.
 */
#include "gnss/RtcmEpochEncoder.h"

#include <bit>

#include "utils/Format.h"

namespace gnss {

namespace {

// An absent list reads as an empty one. The result refers to the list itself or to a shared
// static, so callers copy it.
const std::vector<uint8_t>& ListOf(const U8List& l) {
  static const std::vector<uint8_t> kNone;
  return l ? *l : kNone;
}

}  // namespace

// The search is case-sensitive, and a system without a letter passes only when the filter is
// empty.
bool MsmSysPasses(const std::string& filter, uint8_t sys) {
  if (filter.empty()) return true;
  std::string_view letter = SysLetter(sys);
  return !letter.empty() && filter.find(letter) != std::string::npos;
}

void PrepareMsmSet(RtcmRawMsmObs& set, const EncodeVars& v, bool bdsFixed, std::vector<uint8_t>& sigs,
                   std::vector<uint8_t>& fixed) {
  // The caller reuses both vectors from system to system; without the clearing, a system that sets
  // no list would inherit the previous one's.
  sigs.clear();
  fixed.clear();
  switch (set.Header.NaviSys) {
    case SYS_BDS:
      if (!v.BD3_enable) set.DelSats(17, 0);
      if (v.BDS_DelPrns && !v.BDS_DelPrns->empty())
        set.DelSatsEx(std::vector<int>(v.BDS_DelPrns->begin(), v.BDS_DelPrns->end()));
      sigs = ListOf(v.BDS_SigWl);
      if (bdsFixed) fixed = ListOf(v.BDS_SigFixed);
      break;
    case SYS_GPS: sigs = ListOf(v.GPS_SigWl); break;
    case SYS_GLO:
      sigs = ListOf(v.GLO_SigWl);
      fixed = ListOf(v.GLO_SigFixed);
      break;
    case SYS_GAL: sigs = ListOf(v.GAL_SigWl); break;
    case SYS_QZS: sigs = ListOf(v.QZS_SigWl); break;
    default: break;  // SBAS: every signal
  }
}

namespace {

// satellites, signal and cell masks of one message from a pack
template <class M>
void FillMasks(M& m, const RtcmRawMsmObs& obs, uint32_t mask, const std::vector<uint8_t>& sats) {
  // Satellites come first because the cell mask is extracted against the header's SatMask.
  m.Header.SetSats(sats);
  m.Header.SetSigMask(mask);
  auto [n, cells] = obs.ExtractCellMask(m.Header.SatMask, mask);
  (void)n;
  m.Header.SetCellMask(cells);
}

// the satellites of the message that starts at first, its masks set; the
// last satellite taken, 0 when none is left
template <class M>
uint8_t TakePack(M& m, const RtcmRawMsmObs& obs, int first, const std::vector<uint8_t>& sigList,
                 const std::vector<uint8_t>& fixed) {
  // BDS-2 (1-16) never shares a message with BDS-3, also when it needs two
  uint8_t highest = (m.Header.EncodeType == 0 && m.Header.NaviSys == SYS_BDS && first <= 16) ? 16 : 0;
  // With satellites 3 and 20, the first call from 1 is capped at 16 and yields 3. The next starts
  // at 4, finds nothing under the cap, and the uncapped retry reaches 20. EncodeType and NaviSys
  // must therefore be set by the maker beforehand.
  auto [mask, nsig, last, sats] = obs.ExtractMsmPack(uint8_t(first), highest, sigList, fixed);
  if (sats.empty() && highest == 16)
    std::tie(mask, nsig, last, sats) = obs.ExtractMsmPack(uint8_t(first), 0, sigList, fixed);
  (void)nsig;
  if (sats.empty()) return 0;
  FillMasks(m, obs, mask, sats);
  return last;
}

// The maker runs before it is known whether satellites remain, so its last message may be
// discarded. The count covers every message handed to the collector, even one the collector drops.
template <class M>
int SplitV1(RtcmRawMsmObs& obs, const std::vector<uint8_t>& sigList, const std::vector<uint8_t>& fixed,
            const MsmMaker<M>& maker, const MsmCollector<M>& collector) {
  int first = 1, count = 0;
  for (;;) {
    std::unique_ptr<M> m = maker();
    const uint8_t last = TakePack(*m, obs, first, sigList, fixed);
    if (last == 0) return count;
    m->CopyFromObs(obs);
    collector(std::move(m));
    ++count;
    // Held as an int: after satellite 64 this is 65, which ends the loop before it is narrowed to
    // uint8_t.
    first = last + 1;
    if (first > 64) return count;
  }
}

template <class M>
void EncodeEpoch(RtcmRawObsEpoch& epoch, const EncodeVars& v, int kind, const std::function<void(M&)>& hook,
                 const MsmFrameOutput& output) {
  if (!v.NaviSysFilter.empty())
    epoch.RangeObs([&](RtcmRawMsmObs& set) {
      if (!MsmSysPasses(v.NaviSysFilter, set.Header.NaviSys)) set.Reset();
    });
  const bool sorted = !epoch.SortList.empty();
  std::vector<std::unique_ptr<M>> kept;
  kept.reserve(7);
  std::vector<uint8_t> sigs, fixed;
  RtcmRawMsmObs* cur = sorted ? epoch.NextObsBySortList(0) : epoch.NextObs(0);
  while (cur) {
    const uint8_t sys = cur->Header.NaviSys;
    // Fetched before the current set is trimmed, so the walk does not depend on what the deletions
    // leave in it.
    RtcmRawMsmObs* next = sorted ? epoch.NextObsBySortList(sys) : epoch.NextObs(sys);
    PrepareMsmSet(*cur, v, true, sigs, fixed);
    auto maker = [&]() {
      auto m = std::make_unique<M>();
      cur->Header.WriteInfo2MsmHeader(m->Header);
      m->Header.MsgID = MsmMessageId(m->Header.NaviSys, kind);
      m->Header.SetTOW(epoch.TOW);
      // The hook runs after the id and time are filled in and before the split, so it can override
      // them, and an EncodeType it sets is seen by TakePack. An EpochEndFlag it sets is
      // overwritten later.
      if (hook) hook(*m);
      return m;
    };
    auto collector = [&](std::unique_ptr<M> m) {
      // Messages without cells are dropped before the end flag is assigned, so the flag cannot
      // land on one that is never sent.
      if (m->Header.CellN != 0) kept.push_back(std::move(m));
    };
    SplitV1<M>(*cur, sigs, fixed, maker, collector);
    cur = next;
  }
  if (kept.empty()) return;
  // Three kept messages, whatever their systems, get false, false, true.
  for (size_t i = 0; i < kept.size(); ++i) kept[i]->Header.EpochEndFlag = i + 1 == kept.size();
  for (auto& m : kept) {
    utils::BytesBuilder b;
    auto [bits, err] = m->EncodeMsm(b, 0);
    (void)bits;
    if (err) continue;  // the splitters keep within 64 cells
    auto bytes = b.Bytes();
    if (output) output(m->Header.MsgID, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
}

}  // namespace

uint16_t MsmMessageId(uint8_t sys, int kind) {
  uint16_t base = 0;
  switch (sys) {
    case SYS_GPS: base = 1070; break;
    case SYS_GLO: base = 1080; break;
    case SYS_GAL: base = 1090; break;
    case SYS_SBS: base = 1100; break;
    case SYS_QZS: base = 1110; break;
    case SYS_BDS: base = 1120; break;
    default: return 0;
  }
  // GPS with kind 4 gives 1074, BDS with kind 7 gives 1127.
  return uint16_t(base + kind);
}

void RtcmRawEpochEncodRtcmMsm4(RtcmRawObsEpoch& epoch, const EncodeVars& vars,
                               const std::function<void(RtcmRawMsm4&)>& hook, const MsmFrameOutput& output) {
  EncodeEpoch<RtcmRawMsm4>(epoch, vars, 4, hook, output);
}

void RtcmRawEpochEncodRtcmMsm7(RtcmRawObsEpoch& epoch, const EncodeVars& vars,
                               const std::function<void(RtcmRawMsm7&)>& hook, const MsmFrameOutput& output) {
  EncodeEpoch<RtcmRawMsm7>(epoch, vars, 7, hook, output);
}

int EncodeMsm4FromObsV1(RtcmRawMsmObs& obs, const std::vector<uint8_t>& sigList, const std::vector<uint8_t>& fixed,
                        const MsmMaker<RtcmRawMsm4>& maker, const MsmCollector<RtcmRawMsm4>& collector) {
  return SplitV1<RtcmRawMsm4>(obs, sigList, fixed, maker, collector);
}

int EncodeMsm7FromObs(RtcmRawMsmObs& obs, const std::vector<uint8_t>& sigList, const std::vector<uint8_t>& fixed,
                      const MsmMaker<RtcmRawMsm7>& maker, const MsmCollector<RtcmRawMsm7>& collector) {
  return SplitV1<RtcmRawMsm7>(obs, sigList, fixed, maker, collector);
}

int EncodeMsm4FromObs(RtcmRawMsmObs& obs, const std::vector<uint8_t>& sigList, const std::vector<uint8_t>& fixed,
                      const MsmMaker<RtcmRawMsm4>& maker, const MsmCollector<RtcmRawMsm4>& collector) {
  int first = 1, count = 0;
  for (;;) {
    std::unique_ptr<RtcmRawMsm4> m = maker();
    const uint8_t last = TakePack(*m, obs, first, sigList, fixed);
    if (last == 0) return count;
    // a satellite with values after this message, whatever the signal list
    bool more = false;
    // Looks past this message for any valid signal; the answer both clears the end flag and
    // decides whether another round runs. After satellite 64 the loop is skipped and the set is
    // finished.
    for (int n = last + 1; n <= 64 && !more; ++n) {
      const RtcmRawObsSat* r = obs.GetSatObs(uint8_t(n));
      if (!r || r->Satid == 0) continue;
      for (int i = 0; i < 32 && !more; ++i) more = r->IsValid(i);
    }
    if (more) m->Header.EpochEndFlag = false;
    m->CopyFromObs(obs);
    collector(std::move(m));
    ++count;
    if (!more) return count;
    first = last + 1;
  }
}

void WriteMsm2WObsEx(GnssWObsEpoch& w, const RtcmRawMsm& msm,
                     const std::function<bool(uint8_t sys, uint8_t sat, int slot)>& filter) {
  msm.RangeObs([&](const RtcmRawSatSigObs& c) {
    uint8_t sys = c.NaviSys;
    int s = c.SatId;
    // Numbers above 100 are moved into the 1-64 range used below: GPS 120 becomes SBAS 20, and QZS
    // 193 becomes (193 + 64) % 256 = 1.
    if (s > 100) {
      if (sys == SYS_GPS) sys = SYS_SBS, s -= 100;
      else if (sys == SYS_QZS) s = (s + 64) % 256;
    }
    if (c.SigId == 0 || s == 0) return;
    // Signal ids count from 1 and slots from 0, which is why id 0 is rejected first. The filter
    // sees the remapped system and satellite, and is asked before the range check.
    const int slot = c.SigId - 1;
    if (filter && !filter(sys, uint8_t(s), slot)) return;
    if (sys < 1 || sys > 6 || s > 64) return;
    GnssWObs* g = w.CheckGetRawObs(sys, uint8_t(s));
    if (!g) return;
    g->NaviSys = sys;
    g->Satid = uint8_t(s);
    const size_t k = size_t(slot);
    // An invalid fine value stores 0 rather than the rough part alone, so 0 in a slot means no
    // measurement.
    g->PsRngV[k] = c.PsRng0 == PSRNG_INVALID ? 0 : c.RoughRR + c.PsRng0;
    g->PhRngV[k] = c.GetPhRng();
    // The fine rate is scaled before the rough one is added: 5000 with a rough rate of -300 gives
    // -299.5.
    g->Doppler[k] = c.PhaRR == PSRNG_INVALID ? 0 : c.PhaRR * 0.0001 + c.RoughPRR;
    g->Cnr[k] = c.Cnr;
    g->LkT[k] = c.GetLockTime();
  });
}

std::string PrintRtcmInfoFromMask(uint8_t sys, uint32_t mask) {
  std::string s;
  for (int sig = 1; sig <= 32; ++sig) {
    // Signal 1 is the highest bit: mask 0x40000000 shifted right by 30 leaves 1 at sig 2, printed
    // as its code followed by (02). An empty mask gives an empty string.
    if (!(mask >> (32 - sig) & 1)) continue;
    if (!s.empty()) s += ' ';
    s += utils::Sprintf("%s(%.2d)", PrintSigCode(sys, uint8_t(sig)), sig);
  }
  return s;
}

}  // namespace gnss
