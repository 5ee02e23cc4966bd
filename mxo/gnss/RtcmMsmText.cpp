// Texts of one decoded MSM: observation lines, the ASCII dump and the
// signal-strength listings.
#include <string>

#include "gnss/RtcmMsm.h"
#include "utils/Format.h"

namespace gnss {

namespace {

// A value list may be shorter than the signal list; a missing value then reads as 0 and the
// columns stay in place.
double ValAt(const std::vector<double>& v, size_t g) { return g < v.size() ? v[g] : 0; }

}  // namespace

// A system outside the six gives "NN"; a signal without a code in a known system gives its number
// as text.
std::string RtcmMsm::SigText(uint8_t sig) const {
  if (Sys != SYS_BDS && Sys != SYS_GPS && Sys != SYS_GLO && Sys != SYS_GAL && Sys != SYS_QZS && Sys != SYS_SBS)
    return "NN";
  std::string_view c = GetSignalCode(Sys, sig);
  return c.empty() ? std::to_string(sig) : std::string(c);
}

void RtcmMsm::ToString(utils::BytesBuilder& b) const { ToBNCString("", b); }

// Computes the observations first if there are none yet. The result of ProcObs is dropped, so a
// message that still has no observations gives an empty text.
std::string RtcmMsm::String() {
  bool empty;
  {
    std::shared_lock lk(procLocker);
    empty = ObsV.empty();
  }
  if (empty) (void)ProcObs();
  utils::BytesBuilder b;
  ToString(b);
  return b.String();
}

// One line per satellite record, with an empty station leaving out the prefix. Nothing is computed
// here: with ObsV empty, nothing is written. The index g is the place in Header->Sigs, not the
// signal number, and the value lists are read by that same place.
void RtcmMsm::ToBNCString(const std::string& station, utils::BytesBuilder& w) const {
  const size_t sigN = Header->SigN;
  for (const auto& op : ObsV) {
    if (!op) continue;
    const Obs& o = *op;
    if (!station.empty()) w.AppendStr(station).AppendStr(" ");
    w.AppendStr(GetPrnStrCode(o.PrnID, Sys)).AppendStr(" ");
    for (size_t g = 0; g < sigN; ++g) {
      std::string c = SigText(Header->Sigs[g]);
      w.AppendStr(utils::Sprintf("C%s %s L%s %s S%s %s D%s %s", c, RinexFormatFloat(ValAt(o.PseV, g)), c,
                                 RinexFormatFloat(ValAt(o.L, g)), c, RinexFormatFloat(ValAt(o.Snr, g)), c,
                                 RinexFormatFloat(ValAt(o.Doppler, g))));
    }
    w.AppendStr("\n");
  }
}

std::string RtcmMsm::DetailString() const {
  utils::BytesBuilder b;
  const size_t sigN = Header->SigN;
  // Null records are skipped but still counted, because i also picks the satellite's rough range
  // from RoughR.
  for (size_t i = 0; i < ObsV.size(); ++i) {
    if (!ObsV[i]) continue;
    const Obs& o = *ObsV[i];
    b.AppendStr(GetPrnStrCode(o.PrnID, Sys)).AppendStr(" ");
    b.AppendStr(utils::Sprintf("RhR %s", RinexFormatFloat(i < RoughR.size() ? RoughR[i] : 0)));
    for (size_t g = 0; g < sigN; ++g) {
      int lkt = g < o.LTI.size() ? int(o.LTI[g]) : 0;
      int half = g < o.HalfC.size() ? int(o.HalfC[g]) : 0;
      b.AppendStr(utils::Sprintf("%s(%d): psrng:%s, phrng:%s, lkt:%d, halfamb:%d, L:%s, cnr:%s doppler:%s",
                                 SigText(Header->Sigs[g]), int(Header->Sigs[g]), RinexFormatFloat(ValAt(o.PseV, g)),
                                 RinexFormatFloat(ValAt(o.PhaV, g)), lkt, half, RinexFormatFloat(ValAt(o.L, g)),
                                 RinexFormatFloat(ValAt(o.Snr, g)), RinexFormatFloat(ValAt(o.Doppler, g))));
    }
    b.AppendStr("\n");
  }
  return b.String();
}

void RtcmMsm::WriteBrandSNR(utils::BytesBuilder& b) const {
  const size_t sigN = Header->SigN;
  for (const auto& op : ObsV) {
    if (!op) continue;
    b.AppendStr(GetPrnStrCode(op->PrnID, Sys)).AppendStr(" ");
    for (size_t g = 0; g < sigN; ++g)
      b.AppendStr(utils::Sprintf("%s %.2f ", std::string(SigiBrandID(Sys, Header->Sigs[g])), ValAt(op->Snr, g)));
    b.AppendStr("\n");
  }
}

// Writes a head of system and signal names, then one group per satellite, all closed by
// semicolons: "system;a,b;sat|45.00,0.00;". Values stand in the order of the names in the head, so
// a signal without a value must still print its 0.00.
void RtcmMsm::WriteSimpleSNR(utils::BytesBuilder& b) const {
  b.AppendStr(SysName(Sys)).AppendStr(";");
  for (int g = 0; g < Header->SigN; ++g) {
    if (g) b.AppendStr(",");
    b.AppendStr(SigiBrandID(Sys, Header->Sigs[size_t(g)]));
  }
  b.AppendStr(";");
  for (const auto& op : ObsV) {
    if (!op) continue;
    b.AppendStr(GetPrnStrCode(op->PrnID, Sys)).AppendStr("|");
    for (int g = 0; g < Header->SigN; ++g) {
      if (g) b.AppendStr(",");
      b.AppendStr(utils::Sprintf("%.2f", ValAt(op->Snr, size_t(g))));
    }
    b.AppendStr(";");
  }
}

// Writes the satellite groups without the head, in the columns of the caller's list instead of the
// message's own. Messages with different signals can thus share one set of columns.
void RtcmMsm::WriteSimpleSNREx(utils::BytesBuilder& b, const std::vector<uint8_t>& sigs) const {
  for (const auto& op : ObsV) {
    if (!op) continue;
    b.AppendStr(GetPrnStrCode(op->PrnID, Sys)).AppendStr("|");
    for (size_t k = 0; k < sigs.size(); ++k) {
      if (k) b.AppendStr(",");
      // Stays 0 when this message does not carry the wanted signal, which keeps the column filled.
      double v = 0;
      for (int g = 0; g < Header->SigN; ++g)
        if (Header->Sigs[size_t(g)] == sigs[k]) v = ValAt(op->Snr, size_t(g));
      b.AppendStr(utils::Sprintf("%.2f", v));
    }
    b.AppendStr(";");
  }
}

}  // namespace gnss
