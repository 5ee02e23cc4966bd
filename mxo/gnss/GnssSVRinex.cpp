#include "gnss/GnssSVRinex.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gnss/EpochRinexObs.h"
#include "gnss/GnssSVEpochRtcmDecoder.h"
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

// a header record: the value columns cut or padded to 60, then the label
std::string Record(std::string value, const char* label) {
  value.resize(60, ' ');
  return value + label + "\n";
}

std::string Cut(const std::string& s, size_t width) { return Pad(s.substr(0, width), width); }

char* PutBlank(char* p, size_t n) {
  std::memset(p, ' ', n);
  return p + n;
}

char* Put2(char* p, int v) {
  *p++ = char('0' + v / 10 % 10);
  *p++ = char('0' + v % 10);
  return p;
}

// lock time and resolution (ms) of a cell as its message sent it
std::pair<int64_t, int64_t> LockOf(const GnssSVObs& o, int k) {
  const size_t i = size_t(k);
  switch (o.LkKind[i]) {
    case 4:
    case 5: return LockIndicatorTimeRes4(o.LkInd[i]);
    case 6:
    case 7: return LockIndicatorTimeRes(o.LkInd[i]);
    default: return {o.LkT[i], 0};  // a lock time in ms from elsewhere
  }
}

// a bit per slot that carries a phase, found without a branch per slot (which
// slots a satellite uses follows no pattern the branch predictor could learn)
uint32_t PhaseSlots(const GnssSVObs& o) {
  uint32_t m = 0;
#if defined(__SSE2__)
  // two slots per compare (-0 counts as 0 and NaN as a phase, as with !=)
  const __m128d zero = _mm_setzero_pd();
  for (size_t i = 0; i < 32; i += 2)
    m |= uint32_t(_mm_movemask_pd(_mm_cmpneq_pd(_mm_loadu_pd(&o.PhRngV[i]), zero))) << i;
#else
  for (size_t i = 0; i < 32; ++i) m |= uint32_t(o.PhRngV[i] != 0) << i;
#endif
  return m;
}

}  // namespace

bool SvRinexWritesObsMsg(uint16_t id) {
  const uint8_t sys = GetNaviSysByMsmId(id);
  const int kind = id % 10;
  // the decoder takes MSM4 and MSM7; SBAS has no types in the header
  return std::find(std::begin(kWritten), std::end(kWritten), sys) != std::end(kWritten) && (kind == 4 || kind == 7);
}

char* PutRinexSatCode(char* p, uint8_t sys, int sat) {
  const std::string_view letter = SysLetter(sys);
  if (sat >= 0 && sat < 100 && letter.size() == 1) {
    *p++ = letter[0];
    return Put2(p, sat);
  }
  const std::string prn = GetGnssSvPrnCode(sys, sat);
  const size_t n = std::min<size_t>(prn.size(), 8);
  std::memcpy(p, prn.data(), n);
  return p + n;
}

char* PutRinexObsGroup(char* p, char*& lastField, double ps, double ph, int lli, double dop, double cnr) {
  if (ps != 0) p = PutRinexF14_3(p, ps), lastField = p;
  else p = PutBlank(p, 14);
  p = PutBlank(p, 2);
  if (ph != 0) {
    p = PutRinexF14_3(p, ph);
    lastField = p;
    if (lli != 0) *p++ = char('0' + lli), lastField = p;
    else *p++ = ' ';
    *p++ = ' ';
  } else {
    p = PutBlank(p, 16);
  }
  if (dop != 0) p = PutRinexF14_3(p, dop), lastField = p;
  else p = PutBlank(p, 14);
  p = PutBlank(p, 2);
  if (cnr != 0) p = PutRinexF14_3(p, cnr), lastField = p;
  else p = PutBlank(p, 14);
  return PutBlank(p, 2);
}

size_t PutRinexEpochLine(char* head, const Time& t, size_t nsat, bool zero2) {
  utils::Civil c = t.ToUTC().Fields();
  char* h = head;
  *h++ = '>';
  *h++ = ' ';
  // the digits by hand, as "%04d" and ".%07d  0%3d" (or "%3.2d") would write them
  if (c.year >= 0 && c.year <= 9999) h = Put2(Put2(h, int(c.year / 100)), int(c.year % 100));
  else h += std::snprintf(h, 8, "%04d", int(c.year));
  for (int v : {c.month, c.day, c.hour, c.minute, c.second}) *h++ = ' ', h = Put2(h, v);
  const int n = int(std::min<size_t>(nsat, 999));
  if (c.nsec < 0 || c.nsec >= 1000000000) {
    h += std::snprintf(h, 16, zero2 ? ".%07d  0%3.2d\n" : ".%07d  0%3d\n", int(c.nsec / 100), n);
    return size_t(h - head);
  }
  *h++ = '.';
  for (int k = 6, f = c.nsec / 100; k >= 0; --k, f /= 10) h[k] = char('0' + f % 10);
  h += 7;
  std::memcpy(h, "  0", 3);
  h += 3;
  *h++ = n >= 100 ? char('0' + n / 100) : ' ';
  *h++ = n >= 10 || zero2 ? char('0' + n / 10 % 10) : ' ';
  *h++ = char('0' + n % 10);
  *h++ = '\n';
  return size_t(h - head);
}

Time GnssSVRinex::GetNow(GnssSVEpoch& epoch) const { return OnGetTimeFunc ? OnGetTimeFunc(epoch) : GetNowGPST(); }

bool GnssSVRinex::Passes(const GnssSVEpoch& e) const { return OnOutputGrid(int64_t(e.TOW), FixInterval); }

Time GnssSVRinex::EpochTime(GnssSVEpoch& e) const {
  return e.Week != 0 ? e.GetGpsTime(Time()) : e.GetGpsTime(GetNow(e));
}

void GnssSVRinex::TrackLocks(GnssSVEpoch& e, bool written, bool keep) {
  const Time t = EpochTime(e);
  const int64_t tms = t.UnixSec() * 1000 + t.Nanosecond() / 1000000;
  // keep: the caller's epoch stays as given and the losses go to lost_, a
  // bit per signal of each satellite, system after system
  lost_.clear();
  for (uint8_t sys = 1; sys <= 7; ++sys) {
    lostAt_[sys] = lost_.size();
    e.GetNaviObs(sys)->Each([&](GnssSVObs& o) {
      uint32_t lost = 0;
      for (uint32_t m = PhaseSlots(o); m != 0; m &= m - 1) {
        const int k = std::countr_zero(m);
        const size_t i = size_t(k);
        auto [lk, res] = LockOf(o, k);
        if (locks_.Step(sys, o.Satid, k + 1, tms, lk, res, o.LkKind[i] == 0, written)) lost |= uint32_t(1) << k;
        // only an epoch the writer owns and writes takes its indicators
        if (written && !keep) o.LLI[i] = uint8_t((lost >> k & 1) | (o.HalfAmb[i] == 1 ? 2 : 0));
      }
      if (keep) lost_.push_back(lost);
    });
  }
}

void GnssSVRinex::Collect(const GnssSVEpoch& e) {
  e.Range([&](uint8_t sys, GnssSVObs& o) {
    if (sys == SYS_GLO && o.Satid >= 1 && o.Satid <= 64) gloSeen_ |= uint64_t(1) << (o.Satid - 1);
    for (int i = 0; i < 32; ++i) {
      if (!o.IsSignalValidIdx(i)) continue;
      std::string code = GnssSvSigId2Code(sys, uint8_t(i + 1));
      // a signal without a code would give the header bare type letters
      if (!code.empty()) rinexHeader_->CheckAddSign(sys, code);
    }
    return true;
  });
}

void GnssSVRinex::NoteStream(const std::shared_ptr<const GnssSVStreamInfo>& s) {
  // a decoder hands out a new version only when something changed
  if (!s || s == told_) return;
  told_ = s;
  if (!StationRecords) {
    stream_ = s;
    return;
  }
  auto with = std::make_shared<GnssSVStreamInfo>(*s);
  TakeStationRecords(*with, *StationRecords);
  stream_ = std::move(with);
}

// the station records are complete, or the stream will not tell more soon
bool GnssSVRinex::HeaderReady(const GnssSVEpoch& last) const {
  if (!stream_ || cache_->empty()) return true;
  const GnssSVStreamInfo& s = *stream_;
  bool glo = gloSeen_ == 0 || s.HasGloBias;
  for (int sat = 1; sat <= 63 && glo; ++sat)
    if (gloSeen_ >> (sat - 1) & 1) glo = s.GloChannel[size_t(sat)] != GnssSVStreamInfo::kNoChannel;
  if (s.HasStation && s.HasDescriptors && glo) return true;
  const int64_t week = WEEK_SECS * 1000;
  const int64_t span = ((int64_t(last.TOW) - int64_t(cache_->front()->TOW)) % week + week) % week;
  return span >= HeadHoldSecs * 1000;
}

void GnssSVRinex::Learn(const GnssSVEpoch& e) {
  // the signal ids the types list (or that have no code), made again only
  // when the lists grew: most epochs bring nothing new and cost a mask test
  size_t codes = 0;
  for (uint8_t sys : kWritten) codes += CodesOf(*rinexHeader_, sys)->size();
  if (codes != listedCodes_) {
    listedCodes_ = codes;
    for (uint8_t sys : kWritten) {
      const std::vector<std::string>* l = CodesOf(*rinexHeader_, sys);
      uint32_t m = 0;
      for (uint8_t id = 1; id <= 32; ++id) {
        const std::string code = GnssSvSigId2Code(sys, id);
        if (code.empty() || std::find(l->begin(), l->end(), code) != l->end()) m |= uint32_t(1) << (id - 1);
      }
      listed_[sys] = m;
    }
  }
  bool fresh = false;
  for (uint8_t sys : kWritten)
    e.GetNaviObs(sys)->Each([&](GnssSVObs& o) {
      for (int i = 0; i < 32 && !fresh; ++i) fresh = !(listed_[sys] >> i & 1) && o.IsSignalValidIdx(i);
    });
  if (!fresh) return;
  RinexHeaderEx grown = *rinexHeader_;
  bool added = false;
  e.Range([&](uint8_t sys, GnssSVObs& o) {
    for (int i = 0; i < 32; ++i)
      if (o.IsSignalValidIdx(i))
        if (const std::string code = GnssSvSigId2Code(sys, uint8_t(i + 1)); !code.empty())
          added |= grown.CheckAddSign(sys, code);
    return true;
  });
  if (!added) return;
  std::vector<uint8_t> systems;
  for (uint8_t sys : kWritten)
    if (!CodesOf(grown, sys)->empty()) systems.push_back(sys);
  const std::string block = RinexTypeRecords(grown.PrintSignHeader(), systems, TypeLines);
  if (TypeLines > 0 && !block.empty() && (!OnTypesGrow || OnTypesGrow(block))) {
    *rinexHeader_ = std::move(grown);
    return;
  }
  e.Range([&](uint8_t sys, GnssSVObs& o) {
    const std::vector<std::string>* codes = CodesOf(*rinexHeader_, sys);
    // a system without types (SBAS) is never written: its messages are
    // counted as not written where the stream is read
    if (!codes) return true;
    for (int i = 0; i < 32; ++i) {
      if (!o.IsSignalValidIdx(i)) continue;
      const std::string code = GnssSvSigId2Code(sys, uint8_t(i + 1));
      if (!code.empty() && std::find(codes->begin(), codes->end(), code) == codes->end()) ++unlisted_[{sys, code}];
    }
    return true;
  });
}

std::string GloNoChannelText(const std::map<int, int64_t>& bySlot) {
  std::string line;
  for (const auto& [slot, n] : bySlot)
    line += utils::Sprintf("%sR%02d %lld", line.empty() ? "" : ", ", slot, static_cast<long long>(n));
  return line.empty() ? line
                      : "GLONASS phases left out, the stream not having told their satellite's frequency channel "
                        "yet: " +
                            line;
}

std::string GnssSVRinex::UnlistedText() const {
  std::string line;
  for (const auto& [key, n] : unlisted_)
    line += utils::Sprintf("%s%s%s %lld", line.empty() ? "" : ", ", std::string(SysLetter(key.first)), key.second,
                           static_cast<long long>(n));
  return line.empty() ? line : "cells left out, their signal finding no room in the file's types: " + line;
}

void GnssSVRinex::InputEpoch(GnssSVEpoch& epoch) {
  if (decodestate <= 0) {
    cache_ = std::make_unique<std::vector<std::unique_ptr<GnssSVEpoch>>>();
    rinexHeader_ = std::make_unique<RinexHeaderEx>();
    if (OnInitialFunc) OnInitialFunc(*rinexHeader_);
    decodestate = 1;
    if (!stream_ && StationRecords) stream_ = StationRecords;
  }
  NoteStream(epoch.Stream);
  const bool pass = Passes(epoch);
  if (decodestate == 1) Collect(epoch);
  if (!pass) {
    // its locks still tell of losses before the next written epoch
    TrackLocks(epoch, false, false);
    return;
  }
  if (decodestate == 1) {
    cache_->push_back(epoch.Clone());
    TrackLocks(*cache_->back(), true, false);
    if (int64_t(cache_->size()) > int64_t(HeadCacheNum) && HeaderReady(epoch)) {
      WriteCache();
      decodestate = 2;
    }
    return;
  }
  Learn(epoch);
  // the caller's epoch stays as given: its indicators are taken from lost_
  TrackLocks(epoch, true, true);
  WriteEpoch(epoch, true);
}

bool GnssSVRinex::JoinCached(GnssSVEpoch& e, const std::function<void(GnssSVEpoch&, GnssSVEpoch&)>& join) {
  if (decodestate != 1 || !cache_ || cache_->empty()) return false;
  GnssSVEpoch& last = *cache_->back();
  if (last.Week != e.Week || last.TOW != e.TOW) return false;
  NoteStream(e.Stream);
  Collect(e);
  // its satellites' locks are taken as the cached epoch's were
  auto part = e.Clone();
  TrackLocks(*part, true, false);
  join(last, *part);
  return true;
}

void GnssSVRinex::WriteCache() {
  auto old = std::move(cache_);
  cache_ = std::make_unique<std::vector<std::unique_ptr<GnssSVEpoch>>>();
  for (auto& e : *old) WriteEpoch(*e, false);
}

void GnssSVRinex::ProcessCache() {
  if (cache_) WriteCache();
}

void GnssSVRinex::UpdateColumns() {
  for (uint8_t sys : kWritten) {
    const std::vector<std::string>* codes = CodesOf(*rinexHeader_, sys);
    std::vector<Column>& cols = cols_[sys];
    if (cols.size() == codes->size()) continue;  // lists only grow
    cols.clear();
    for (const auto& code : *codes) {
      Column c;
      for (uint8_t id = 1; id <= 32 && c.sig == 0; ++id)
        if (GnssSvSigId2Code(sys, id) == code) c.sig = id;
      if (c.sig != 0) {
        c.wl = GnssSvSignalWaveLen(sys, c.sig, false, 0);
        c.rtcmSig = GnssSvSigId2RtcmSigID(sys, c.sig);
        if (c.wl == 0)
          for (int k = -7; k <= 7; ++k) c.byChannel[size_t(k + 7)] = GnssSvSignalWaveLen(sys, c.sig, true, k);
      }
      cols.push_back(c);
    }
  }
}

char* GnssSVRinex::WriteSatellite(char* p, const GnssSVEpoch& e, const GnssSVObs& o, const uint32_t* lost) {
  p = PutRinexSatCode(p, o.NaviSys, o.Satid);
  char* lastField = p;  // end of the last non-blank column: nothing trails it
  char* const code = p;
  const std::vector<Column>& cols = cols_[o.NaviSys];
  int ch = 0;
  const bool glo = o.NaviSys == SYS_GLO;
  const bool hasCh = glo && stream_ && stream_->GloChannelOf(o.Satid, ch);
  for (const Column& c : cols) {
    const int k = c.sig - 1;
    if (c.sig == 0 || !o.IsSignalValidIdx(k)) {
      p = PutBlank(p, 64);
      continue;
    }
    const size_t i = size_t(k);
    double own = c.wl;
    if (own == 0 && hasCh)
      own = ch >= -7 && ch <= 7 ? c.byChannel[size_t(ch + 7)] : GnssSvSignalWaveLen(o.NaviSys, c.sig, true, ch);
    double dop = o.Doppler[i];
    if (dop != 0 && e.DopplerIsRate) {
      // RINEX Doppler: Hz, positive for an approaching satellite
      dop = own != 0 ? -dop / own : 0;
    }
    double ph = o.PhRngV[i];
    if (glo && ph != 0 && e.Stream) {
      // the decoders count GLONASS phases in wavelengths of the nominal
      // channel table; the file takes the satellite's own channel from the
      // stream, and no phase while the stream has not told it
      const double nominal = SigWaveLen(SYS_GLO, c.rtcmSig, o.Satid);
      ph = nominal > 0 && own > 0 ? ph * nominal / own : 0;
      if (own == 0) ++noChannel_[o.Satid];
    }
    const int lli = !lost || o.PhRngV[i] == 0 ? o.LLI[i] : int((*lost >> k & 1) | (o.HalfAmb[i] == 1 ? 2 : 0));
    p = PutRinexObsGroup(p, lastField, o.PsRngV[i], ph, lli, dop, double(o.Cnr[i]));
  }
  // a satellite none of whose listed signals has a value has no line
  if (lastField == code) return nullptr;
  p = lastField;
  *p++ = '\n';
  return p;
}

void GnssSVRinex::WriteEpoch(GnssSVEpoch& e, bool tracked) {
  if (!rinexHeader_) return;
  UpdateColumns();
  size_t nsat = 0, width = 0;
  for (uint8_t sys : kWritten) {
    const auto* l = e.GetNaviObs(sys);
    nsat += size_t(l->SatCount());
    width = std::max(width, cols_[sys].size());
  }
  if (nsat == 0) return;
  const Time t = EpochTime(e);
  // a line: the satellite, then per column four fields of at most 32
  // characters and their indicators
  const size_t line = 16 + width * 4 * 34;
  size_t n = 0;
  nsat = 0;
  for (uint8_t sys : kWritten) {
    const uint32_t* lost = tracked ? lost_.data() + lostAt_[sys] : nullptr;
    e.GetNaviObs(sys)->Each([&](GnssSVObs& o) {
      if (buf_.size() < n + line) buf_.resize(2 * (n + line));
      if (const char* end = WriteSatellite(buf_.data() + n, e, o, lost)) {
        n = size_t(end - buf_.data());
        ++nsat;
      }
      if (lost) ++lost;
    });
  }
  if (nsat == 0) return;
  text_.assign(buf_.data(), n);
  char head[64];
  const size_t hn = PutRinexEpochLine(head, t, nsat);
  ++written_;
  if (!RinexOutputFn) return;
  RinexOutputFn(e, std::string(head, hn));
  RinexOutputFn(e, text_);
}

std::vector<std::pair<int, int>> RinexGloSlots(const GnssSVStreamInfo& s) {
  std::vector<std::pair<int, int>> out;
  for (int sat = 1; sat <= 63; ++sat) {
    int ch = 0;
    if (s.GloChannelOf(sat, ch)) out.push_back({sat, ch});
  }
  return out;
}

std::vector<std::pair<int, int>> GnssSVRinex::GloSlots() const {
  return stream_ ? RinexGloSlots(*stream_) : std::vector<std::pair<int, int>>();
}

uint64_t GnssSVRinex::GloSlotMask() const {
  // asked after every write: no list made for it
  uint64_t m = 0;
  for (int sat = 1; sat <= 63 && stream_; ++sat) {
    int ch = 0;
    if (stream_->GloChannelOf(sat, ch)) m |= uint64_t(1) << (sat - 1);
  }
  return m;
}

std::string GnssSVRinex::GloSlotRecords() const {
  const auto slots = GloSlots();
  if (slots.size() > size_t(kRinexGloSlotLines) * 8) return {};
  return RinexGloSlotRecords(slots, kRinexGloSlotLines);
}

std::string GnssSVRinex::GetRinexHeader() const {
  // GLONASS satellites may rise after the header is written: their slots
  // are written into the lines kept for them (GloSlotRecords)
  const bool glo = rinexHeader_ && !rinexHeader_->GloHeader.empty();
  const auto slots = GloSlots();
  return RinexObsHeaderText(rinexHeader_.get(), stream_ ? stream_.get() : StationRecords.get(), MarkerName,
                            StartTime_OBS, &slots, glo ? kRinexGloSlotLines : 0, TypeLines);
}

std::string RinexMarkerName(const GnssSVStreamInfo& s, const std::string& fallback) {
  if (s.HasStation && s.StaID != 0) return std::to_string(s.StaID);
  if (s.DescMsg != 0 && s.DescStaID != 0) return std::to_string(s.DescStaID);
  if (!fallback.empty() || !s.HasStation) return fallback;
  return std::to_string(s.StaID);
}

std::string RinexAntennaType(std::string_view d) {
  const char* ws = " \t\r\n";
  const size_t b = d.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  d = d.substr(b, d.find_last_not_of(ws) - b + 1);
  const size_t cut = d.find_last_of(ws);
  if (cut == std::string_view::npos) return std::string(d);
  std::string_view name = d.substr(0, cut), radome = d.substr(cut + 1);
  name = name.substr(0, name.find_last_not_of(ws) + 1);
  if (name.size() > 16 || radome.size() > 4) return std::string(d);
  std::string out(name);
  out.resize(16, ' ');
  return out + std::string(radome);
}

RinexObsHeaderValues RinexObsHeaderValuesOf(const GnssSVStreamInfo& s, const std::string& markerName) {
  RinexObsHeaderValues v;
  v.MarkerName = RinexMarkerName(s, markerName);
  v.ReceiverNo = s.RecSerial;
  v.ReceiverType = s.RecType;
  v.ReceiverVer = s.RecFirmware;
  v.AntNumber = s.AntSerial;
  v.AntType = s.AntType;
  v.X = s.Pos[0];
  v.Y = s.Pos[1];
  v.Z = s.Pos[2];
  v.DeltaH = s.AntHeight;
  return v;
}

std::string RinexObsHeaderText(const RinexHeaderEx* codesIn, const GnssSVStreamInfo* stream,
                               const std::string& MarkerName, const Time& StartTime_OBS,
                               const std::vector<std::pair<int, int>>* gloSlots, int gloLines, int typeLines) {
  static const GnssSVStreamInfo kNone;
  const GnssSVStreamInfo& s = stream ? *stream : kNone;
  RinexObsHeaderValues v = RinexObsHeaderValuesOf(s, MarkerName);
  RinexHeaderEx empty;
  const RinexHeaderEx& codes = codesIn ? *codesIn : empty;
  v.ObsTypeLines = codes.PrintSignHeader();
  for (uint8_t sys : kWritten)
    if (!CodesOf(codes, sys)->empty()) v.TypeSystems.push_back(sys);
  v.FirstObs = StartTime_OBS;
  v.Stream = &s;
  v.GloSlots = gloSlots;
  v.GloSlotLines = gloLines;
  v.TypeLines = typeLines;
  return RinexObsHeaderText(v);
}

namespace {
std::string TimeRecord(const Time& t, const char* label) {
  utils::Civil c = t.Fields();
  return utils::Sprintf("  %04d    %02d    %02d    %02d    %02d   %02d.%07d     GPS         %s\n", c.year, c.month,
                        c.day, c.hour, c.minute, c.second, int(c.nsec / 100), label);
}
}  // namespace

namespace {
// the records both versions share, from "PGM / RUN BY / DATE" to "ANTENNA: DELTA H/E/N"
std::string StationRecords(const RinexObsHeaderValues& v) {
  std::string out;
  const utils::Time created = v.Created.IsZero() && !v.CreatedAsIs ? utils::Time::Now() : v.Created;
  utils::Civil now = created.ToUTC().Fields();
  out += Cut(v.Program, 20) + Cut(v.RunBy, 20) +
         Pad(utils::Sprintf("%04d%02d%02d %02d%02d%02d UTC", now.year, now.month, now.day, now.hour, now.minute,
                            now.second),
             20) +
         "PGM / RUN BY / DATE\n";
  out += Record(v.MarkerName, "MARKER NAME");
  out += Record(Cut(v.Observer, 20) + Cut(v.Agency, 40), "OBSERVER / AGENCY");
  out += Record(Cut(v.ReceiverNo, 20) + Cut(v.ReceiverType, 20) + Cut(v.ReceiverVer, 20), "REC # / TYPE / VERS");
  out += Record(Cut(v.AntNumber, 20) + Cut(RinexAntennaType(v.AntType), 20), "ANT # / TYPE");
  out += Record(utils::Sprintf("%14.4f%14.4f%14.4f", v.X, v.Y, v.Z), "APPROX POSITION XYZ");
  out += Record(utils::Sprintf("%14.4f%14.4f%14.4f", v.DeltaH, v.DeltaE, v.DeltaN), "ANTENNA: DELTA H/E/N");
  return out;
}
}  // namespace

std::string RinexGloSlotRecords(const std::vector<std::pair<int, int>>& slots, int lines) {
  std::string out;
  int n = 0;
  std::string line = utils::Sprintf("%3d ", int(slots.size()));
  for (size_t i = 0; i < slots.size(); ++i) {
    if (i > 0 && i % 8 == 0) {
      out += Record(line, "GLONASS SLOT / FRQ #");
      ++n;
      line = "    ";
    }
    line += utils::Sprintf("R%02d %2d ", slots[i].first, slots[i].second);
  }
  out += Record(line, "GLONASS SLOT / FRQ #");
  // the lines kept for slots to come stay comments until then, as long as
  // the record's lines (the label padded to its 20 columns)
  for (++n; n < lines; ++n) out += Record("", "COMMENT             ");
  return out;
}

size_t RinexRecordOffset(const std::string& header, std::string_view label) {
  for (size_t at = 0; at < header.size();) {
    const size_t end = header.find('\n', at);
    const size_t len = (end == std::string::npos ? header.size() : end) - at;
    if (len > 60 && header.compare(at + 60, label.size(), label) == 0) return at;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return std::string::npos;
}

size_t RinexGloSlotOffset(const std::string& header) { return RinexRecordOffset(header, "GLONASS SLOT / FRQ #"); }

std::string RinexTypeRecords(const std::string& typeLines, const std::vector<uint8_t>& systems, int lines) {
  // the phases are as the receiver aligned them: no shift applied here
  std::string raw = typeLines;
  for (uint8_t sys : systems) raw += Record(std::string(SysLetter(sys)), "SYS / PHASE SHIFT");
  if (lines <= 0) return raw;
  // every line of 80 columns: the records of more types take the bytes of
  // those before exactly, whatever lines they fill
  std::string out;
  int n = 0;
  for (size_t at = 0; at < raw.size(); ++n) {
    size_t end = raw.find('\n', at);
    if (end == std::string::npos) end = raw.size();
    std::string line = raw.substr(at, end - at);
    if (line.size() < 80) line.resize(80, ' ');
    out += line + '\n';
    at = end + 1;
  }
  if (n > lines) return {};
  for (; n < lines; ++n) out += Record("", "COMMENT             ");
  return out;
}

std::string RinexObsHeaderText(const RinexObsHeaderValues& v) {
  std::string out;
  out += Right("3.04", 9) + Right("OBSERVATION DATA", 27) + Right("M (MIXED)", 13);
  out = Pad(out, 60) + "RINEX VERSION / TYPE\n";
  static const GnssSVStreamInfo kNone;
  const GnssSVStreamInfo& s = v.Stream ? *v.Stream : kNone;
  out += StationRecords(v);
  // the type and phase shift records in one piece, which a writer can write
  // again in its place when the stream shows more signals
  std::string types = RinexTypeRecords(v.ObsTypeLines, v.TypeSystems, v.TypeLines);
  if (types.empty()) types = RinexTypeRecords(v.ObsTypeLines, v.TypeSystems, 0);
  if (v.TypeLines > 0) out += types;
  else out += v.ObsTypeLines;
  if (!v.FirstObs.IsZero()) out += TimeRecord(v.FirstObs, "TIME OF FIRST OBS");
  if (!v.LastObs.IsZero()) out += TimeRecord(v.LastObs, "TIME OF LAST OBS");
  // the phases are as the receiver aligned them: no shift applied here
  if (v.TypeLines <= 0)
    for (uint8_t sys : v.TypeSystems) out += Record(std::string(SysLetter(sys)), "SYS / PHASE SHIFT");
  out += RinexGloSlotRecords(v.GloSlots ? *v.GloSlots : RinexGloSlots(s), v.GloSlotLines);
  std::string bis;
  const char* kBisCodes[4] = {"C1C", "C1P", "C2C", "C2P"};
  for (int k = 0; k < 4; ++k) {
    bis += std::string(" ") + kBisCodes[k] + " ";
    if (s.HasGloBias && (s.GloBiasMask >> (3 - k) & 1)) bis += utils::Sprintf("%8.3f", s.GloBias[size_t(k)]);
    else bis += std::string(8, ' ');
  }
  out += Record(bis, "GLONASS COD/PHS/BIS");
  out += std::string(60, ' ') + "END OF HEADER\n";
  return out;
}

std::string RinexObs2HeaderText(const RinexObsHeaderValues& v, const std::string& typeLines) {
  std::string out = Right("2.11", 9) + Right("OBSERVATION DATA", 27) + Right("M (MIXED)", 13);
  out = Pad(out, 60) + "RINEX VERSION / TYPE\n";
  out += StationRecords(v);
  // full cycles on L1 and L2 for every satellite
  out += Record("     1     1", "WAVELENGTH FACT L1/2");
  out += typeLines;
  if (!v.FirstObs.IsZero()) out += TimeRecord(v.FirstObs, "TIME OF FIRST OBS");
  if (!v.LastObs.IsZero()) out += TimeRecord(v.LastObs, "TIME OF LAST OBS");
  out += std::string(60, ' ') + "END OF HEADER\n";
  return out;
}

}  // namespace gnss
