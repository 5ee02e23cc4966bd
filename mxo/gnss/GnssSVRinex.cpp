#include "gnss/GnssSVRinex.h"

#include <cmath>

#include "utils/Format.h"

namespace gnss {

namespace {

// the systems with observation types, in header and epoch order
const uint8_t kWritten[] = {SYS_BDS, SYS_GPS, SYS_GLO, SYS_GAL, SYS_QZS, SYS_W};

const std::vector<std::string>* CodesOf(const RinexHeaderEx& h, uint8_t sys) {
  switch (sys) {
    case SYS_BDS: return &h.CHeader;
    case SYS_GPS: return &h.GHeader;
    case SYS_GLO: return &h.GloHeader;
    case SYS_GAL: return &h.EHeader;
    case SYS_QZS: return &h.JHeader;
    case SYS_W: return &h.WlnavHeader;
    default: return nullptr;
  }
}

std::string Pad(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string Right(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// F14.3 and the two indicator columns; a value of 14 characters keeps its
// field instead of pushing the rest of the line one column to the right
std::string Obs(double v) {
  if (v == 0) return std::string(16, ' ');
  return Right(utils::Sprintf("%.3f", v), 14) + "  ";
}

}  // namespace

Time GnssSVRinex::GetNow(GnssSVEpoch& epoch) const { return OnGetTimeFunc ? OnGetTimeFunc(epoch) : GetNowGPST(); }

bool GnssSVRinex::Passes(const GnssSVEpoch& e) const {
  if (FixInterval <= 0) return true;
  int64_t t = int64_t(std::floor(double(e.TOW) + 0.1));
  return t % (FixInterval * 1000) == 0;
}

void GnssSVRinex::Collect(const GnssSVEpoch& e) {
  e.Range([&](uint8_t sys, GnssSVObs& o) {
    for (int i = 0; i < 32; ++i) {
      if (!o.IsSignalValidIdx(i)) continue;
      std::string code = GnssSvSigId2Code(sys, uint8_t(i + 1));
      // a signal without a code would give the header bare type letters
      if (!code.empty()) rinexHeader_->CheckAddSign(sys, code);
    }
    return true;
  });
}

void GnssSVRinex::InputEpoch(GnssSVEpoch& epoch) {
  if (decodestate <= 0) {
    cache_ = std::make_unique<std::vector<std::unique_ptr<GnssSVEpoch>>>();
    rinexHeader_ = std::make_unique<RinexHeaderEx>();
    if (OnInitialFunc) OnInitialFunc(*rinexHeader_);
    decodestate = 1;
  }
  if (decodestate == 1) {
    Collect(epoch);
    if (!Passes(epoch)) return;
    cache_->push_back(epoch.Clone());
    if (int64_t(cache_->size()) > int64_t(HeadCacheNum)) {
      WriteCache();
      decodestate = 2;
    }
    return;
  }
  if (Passes(epoch)) WriteEpoch(epoch);
}

void GnssSVRinex::WriteCache() {
  auto old = std::move(cache_);
  cache_ = std::make_unique<std::vector<std::unique_ptr<GnssSVEpoch>>>();
  for (auto& e : *old) WriteEpoch(*e);
}

void GnssSVRinex::ProcessCache() {
  if (cache_) WriteCache();
}

std::string GnssSVRinex::SatelliteLine(const GnssSVObs& o) const {
  std::string line = GetGnssSvPrnCode(o.NaviSys, o.Satid);
  const std::vector<std::string>* codes = rinexHeader_ ? CodesOf(*rinexHeader_, o.NaviSys) : nullptr;
  if (codes)
    for (const auto& code : *codes) {
      auto s = o.GetSingal(code);
      if (!s) {
        line.append(64, ' ');
        continue;
      }
      line += Obs(s->PsV);
      line += Obs(s->PhV);
      line += Obs(s->Doppler);
      line += Obs(s->Cnr);
    }
  line += " \n";
  return line;
}

void GnssSVRinex::WriteEpoch(GnssSVEpoch& e) {
  std::string lines;
  int n = 0;
  for (uint8_t sys : kWritten)
    e.RangeSys(sys, [&](GnssSVObs& o) {
      lines += SatelliteLine(o);
      ++n;
      return true;
    });
  if (n == 0) return;
  utils::Civil c = e.GetGpsTime(GetNow(e)).ToUTC().Fields();
  std::string head = utils::Sprintf("> %04d %02d %02d %02d %02d %02d.%07d  0 %02d\n", c.year, c.month, c.day, c.hour,
                                    c.minute, c.second, int(c.nsec / 100), n);
  if (!RinexOutputFn) return;
  RinexOutputFn(e, head);
  RinexOutputFn(e, lines);
}

std::string GnssSVRinex::GetRinexHeader() const {
  std::string out;
  out += Right("3.04", 9) + Right("OBSERVATION DATA", 27) + Right("M (MIXED)", 13);
  out = Pad(out, 60) + "RINEX VERSION / TYPE\n";
  utils::Civil now = utils::Time::Now().ToUTC().Fields();
  out += Pad("V52.RINEX.Ver 1.02", 20) + Pad("V52.RINEX", 20) +
         Pad(utils::Sprintf("%04d%02d%02d %02d%02d%02d UTC", now.year, now.month, now.day, now.hour, now.minute,
                            now.second),
             20) +
         "PGM / RUN BY / DATE\n";
  RinexHeaderEx empty;
  out += (rinexHeader_ ? *rinexHeader_ : empty).PrintSignHeader();
  if (!StartTime_OBS.IsZero()) {
    utils::Civil c = StartTime_OBS.Fields();
    out += utils::Sprintf("  %04d    %02d    %02d    %02d    %02d   %02d", c.year, c.month, c.day, c.hour, c.minute,
                          c.second);
    out += ".0000000     GPS         TIME OF FIRST OBS\n";
  }
  out += std::string(60, ' ') + "END OF HEADER\n";
  return out;
}

}  // namespace gnss
