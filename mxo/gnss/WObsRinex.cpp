/*
 * Turns observation epochs into RINEX observation text. A RINEX header must list the signal codes
 * before the first epoch, so InputWObs first holds epochs back while collecting codes, then writes
 * the held ones in order and later epochs directly. The output callback receives the epoch line
 * and the satellite lines as two calls; the header is fetched separately with GetRinexHeader. A
 * short stream needs ProcessCache at its end, or the held epochs are never written.
 */
#include "gnss/WObsRinex.h"

#include <cmath>
#include <cstring>

namespace gnss {

namespace {

// Sets the order of systems within an epoch. CodesOf must return a list for each entry, because
// updateColumns dereferences the result unchecked.
const uint8_t kWritten[] = {SYS_BDS, SYS_GPS, SYS_GLO, SYS_GAL, SYS_QZS};

const std::vector<std::string>* CodesOf(const RinexHeaderEx& h, uint8_t sys) {
  switch (sys) {
    case SYS_BDS: return &h.CHeader;
    case SYS_GPS: return &h.GHeader;
    case SYS_GLO: return &h.GloHeader;
    case SYS_GAL: return &h.EHeader;
    case SYS_QZS: return &h.JHeader;
    default: return nullptr;
  }
}

char* Blank(char* p, size_t n) {
  std::memset(p, ' ', n);
  return p + n;
}

}  // namespace

std::unique_ptr<WObsRinex> NewWObsRinex() { return std::make_unique<WObsRinex>(); }

Time WObsRinex::GetNow(GnssWObsEpoch& e) const { return OnGetTimeFunc ? OnGetTimeFunc(e) : GetNowGPST(); }

// With FixInterval 30, a TOW of 60000 ms is kept and 61000 is dropped. Zero or less keeps each
// epoch.
bool WObsRinex::checkInterval(const GnssWObsEpoch& e) const {
  if (FixInterval <= 0) return true;
  const int64_t t = int64_t(std::floor(double(e.TOW) + 0.1));
  return t % (FixInterval * 1000) == 0;
}

void WObsRinex::InputWObs(std::unique_ptr<GnssWObsEpoch> epoch) {
  if (!epoch) return;
  if (decodestate <= 0) {
    cachelist_ = std::make_unique<std::vector<std::unique_ptr<GnssWObsEpoch>>>();
    cachelist_->reserve(24);
    rinexHeader_ = std::make_unique<RinexHeaderEx>();
    decodestate = 1;
  }
  if (decodestate == 1) {
    epoch->Range([&](uint8_t sys, const GnssWObs& o) {
      if (sys == SYS_SBS) return true;
      if (sys == SYS_GLO && o.Satid >= 1 && o.Satid <= 63) gloSeen_ |= uint64_t(1) << (o.Satid - 1);
      for (int i = 0; i < 32; ++i) {
        if (!o.IsSignalValidIdx(i)) continue;
        const std::string code = WObsSigID2Code(sys, uint8_t(i + 1));
        // a signal without a code would give the header bare type letters
        if (!code.empty()) rinexHeader_->CheckAddSign(sys, code);
      }
      return true;
    });
    // The interval test comes after the codes were collected, so dropped epochs still contribute
    // to the header.
    if (!checkInterval(*epoch)) return;
    cachelist_->push_back(std::move(epoch));
    // With HeadCacheNum 10 the eleventh kept epoch triggers the flush and is written with it.
    if (int64_t(cachelist_->size()) > int64_t(HeadCacheNum)) {
      writeCache();
      decodestate = 2;
    }
    return;
  }
  if (checkInterval(*epoch)) innerProcessObs(*epoch);
}

void WObsRinex::writeCache() {
  // The list is swapped out before writing, so the output callback never meets a half-written
  // cache and no epoch is written twice.
  auto old = std::move(cachelist_);
  cachelist_ = std::make_unique<std::vector<std::unique_ptr<GnssWObsEpoch>>>();
  cachelist_->reserve(24);
  for (auto& e : *old) innerProcessObs(*e);
}

void WObsRinex::ProcessCache() {
  if (cachelist_) writeCache();
}

std::string WObsRinex::GetRinexHeader() const {
  // GLONASS slots the stream does not name get the channel their
  // wavelengths (and so the Doppler in Hz) were taken from
  GnssSVStreamInfo info = Stream ? *Stream : GnssSVStreamInfo();
  // Works on a copy of the stream info, so the channels added here show up in the header text
  // alone.
  for (int sat = 1; sat <= 63; ++sat) {
    int ch = 0;
    if ((gloSeen_ >> (sat - 1) & 1) && !info.GloChannelOf(sat, ch) && GloChannel(sat, ch))
      info.GloChannel[size_t(sat)] = int8_t(ch);
  }
  return RinexObsHeaderText(rinexHeader_.get(), &info, MarkerName, StartTime_OBS);
}

void WObsRinex::innerOutputRinex(GnssWObsEpoch& e, const std::string& text) {
  if (RinexOutputFn) RinexOutputFn(e, text);
}

void WObsRinex::updateColumns() {
  for (uint8_t sys : kWritten) {
    const std::vector<std::string>* codes = CodesOf(*rinexHeader_, sys);
    auto& cols = cols_[sys];
    // Equal size therefore means equal content, and the columns need no rebuild.
    if (cols.size() == codes->size()) continue;  // lists only grow
    cols.clear();
    for (const auto& code : *codes) {
      std::vector<uint8_t> slots;
      // Ids that share a code share one column: BDS 5D gets the slots 16 and 22, and
      // writeSatellite takes the first filled one.
      for (uint8_t id = 1; id <= 32; ++id)
        if (WObsSigID2Code(sys, id) == code) slots.push_back(uint8_t(id - 1));
      cols.push_back(std::move(slots));
    }
  }
}

char* WObsRinex::writeSatellite(char* p, const GnssWObsEpoch& e, const GnssWObs& o, int64_t tms) {
  p = PutRinexSatCode(p, o.NaviSys, o.Satid);
  char* lastField = p;
  if (locks_.empty()) locks_.resize(6 * 64 * 32);
  for (const auto& slots : cols_[o.NaviSys]) {
    int k = -1;
    for (uint8_t s : slots)
      if (o.IsSignalValidIdx(s)) {
        k = s;
        break;
      }
    if (k < 0) {
      // A column is four fields of 16 characters; blanks keep the following columns in position.
      p = Blank(p, 64);
      continue;
    }
    const size_t i = size_t(k);
    double dop = o.Doppler[i];
    if (dop != 0 && e.DopplerIsRate) {
      // RINEX Doppler: Hz, positive for an approaching satellite
      const double wl = SigWaveLen(o.NaviSys, uint8_t(k + 1), o.Satid);
      // A rate of -100 m/s at a wavelength of 0.2 m gives +500 Hz. An unknown wavelength yields 0
      // instead of a division by zero.
      dop = wl != 0 ? -dop / wl : 0;
    }
    Lock& l = locks_[(size_t(o.NaviSys - 1) * 64 + size_t(o.Satid - 1)) * 32 + i];
    // Must run before the next line replaces the stored lock time. The first sighting of a signal
    // is not taken as a loss of lock.
    const bool fell = l.seen && RinexLockLost(l.lk, 0, o.LkT[i], 0, tms - l.t, true);
    l = Lock{tms, o.LkT[i], true};
    // Bit 0 flags lost lock and bit 1 a half-cycle ambiguity, so both together give 3.
    const int lli = ((fell || (o.LLI[i] & 1)) ? 1 : 0) | (o.HalfAmb[i] == 1 ? 2 : 0);
    p = PutRinexObsGroup(p, lastField, o.PsRngV[i], o.PhRngV[i], lli, dop, double(o.Cnr[i]));
  }
  // Cutting back to the last written field removes blank columns at the end of the line.
  p = lastField;
  *p++ = '\n';
  return p;
}

void WObsRinex::innerProcessObs(GnssWObsEpoch& e) {
  if (!rinexHeader_) return;
  updateColumns();
  size_t nsat = 0, width = 0;
  for (uint8_t sys : kWritten) {
    // Counts the same present satellites that RangeSys visits below, so the number in the epoch
    // line matches the lines that follow.
    nsat += size_t(e.StatNaviSatNum(sys));
    width = std::max(width, cols_[sys].size());
  }
  if (nsat == 0) return;
  const Time t = e.GetGpsTime(e.Week != 0 ? Time() : GetNow(e));
  const int64_t tms = t.UnixSec() * 1000 + t.Nanosecond() / 1000000;
  const size_t line = 16 + width * 64;
  size_t n = 0;
  for (uint8_t sys : kWritten)
    e.RangeSys(sys, [&](GnssWObs& o) {
      // Room for a full line is ensured before writing, since writeSatellite does not check
      // bounds. Resizing may move the buffer, so its address is taken afresh for each satellite.
      if (buf_.size() < n + line) buf_.resize(2 * (n + line));
      n = size_t(writeSatellite(buf_.data() + n, e, o, tms) - buf_.data());
      return true;
    });
  text_.assign(buf_.data(), n);
  char head[64];
  const size_t hn = PutRinexEpochLine(head, t, nsat);
  innerOutputRinex(e, std::string(head, hn));
  innerOutputRinex(e, text_);
}

}  // namespace gnss
