#include "gnsvert/Rinex2Writers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <map>
#include <set>
#include <shared_mutex>
#include <unistd.h>

#include "gnss/GnssSVRinex.h"
#include "gnss/GnssTypes.h"
#include "gnss/RinexObsHeader.h"
#include "gnss/RtcmMsmEpoch.h"
#include "utils/FileUtils.h"

namespace gnsvert {

namespace {

constexpr size_t kFieldW = 16;  // F14.3, loss of lock, signal strength
constexpr size_t kFieldsPerLine = 5;

std::string Right(const std::string& s, size_t w) { return s.size() >= w ? s : std::string(w - s.size(), ' ') + s; }
std::string Pad(std::string s, size_t w) {
  if (s.size() < w) s.append(w - s.size(), ' ');
  return s;
}

// the version line and "PGM / RUN BY / DATE" of a navigation file, dated
// when it is written, as the observation file is
std::string FirstRecords(const std::string& typeText, const std::string& program, const utils::Time& written) {
  std::string out = Pad(Right("2.11", 9) + typeText, 60) + "RINEX VERSION / TYPE\n";
  const utils::Civil c = written.ToUTC().Fields();
  char date[32];
  std::snprintf(date, sizeof date, "%04d%02d%02d %02d%02d%02d UTC", int(c.year), c.month, c.day, c.hour, c.minute,
                c.second);
  out += Pad("V52.RINEX.Ver 1.02", 20) + Pad(program.substr(0, 20), 20) + Pad(date, 20) + "PGM / RUN BY / DATE\n";
  return out;
}

// what a final file got: its names (no part when it was not made), the
// error text (empty when whole) and its records
struct FinalFile {
  utils::PartFile names;
  std::string err;
  size_t records = 0;
};

// Header then body into the part file of the final name (its folders made);
// starts tells a line that begins a record. A failed write is cut back to
// the last whole record.
FinalFile WriteFinal(const std::string& finalName, const std::string& header, Rinex2BodyFile& body,
                     const std::function<void(std::string&)>& fix, const std::function<bool(const std::string&)>& starts) {
  if (utils::Error e = utils::ForceCreateFilePath(finalName)) return {{}, e.Msg(), 0};
  utils::OpenPartFile out = utils::CreatePartFile(finalName);
  if (out.err) return {{}, out.err.Msg(), 0};
  const std::string& name = out.names.part;
  std::FILE* f = out.file.release();
  std::string msg;
  std::vector<int64_t> ends;
  bool open = false;
  auto failed = [&name](const std::string& why) { return "writing \"" + name + "\" failed: " + why; };
  if (std::fputs(header.c_str(), f) < 0) msg = failed(std::strerror(errno));
  if (msg.empty())
    if (utils::Error e = body.CopyTo(f, [&](std::string& line) {
          if (starts(line)) {
            if (open) ends.push_back(std::ftell(f));
            open = true;
          }
          fix(line);
        }))
      msg = failed(e.Msg());
  if (msg.empty() && open) ends.push_back(std::ftell(f));
  if (std::fclose(f) != 0 && msg.empty()) msg = failed(std::strerror(errno));
  if (msg.empty()) return {out.names, "", ends.size()};
  return {out.names, msg, utils::CutToWholeRecords(name, ends, int64_t(header.size()))};
}

// a failed write of an output's records, which go to a body file in TMPDIR first
std::string WriteFailed(const std::string& output, const utils::Error& e) {
  return "writing \"" + output + "\" failed: " + e.Msg() + " (its records are gathered in TMPDIR \"" +
         utils::TempDir() + "\" first)";
}

}  // namespace

int Sign2Rinex2xID(uint8_t sys, uint8_t sig) {
  auto in = [sig](int a, int b) { return sig >= a && sig <= b; };
  switch (sys) {
    case gnss::SYS_GPS:
      if (in(2, 4) || in(30, 32)) return 1;
      if (in(8, 10) || in(15, 17)) return 2;
      if (in(22, 24)) return 5;
      return 0;
    case gnss::SYS_BDS:
      if (in(2, 4)) return 1;
      if (in(14, 16)) return 2;
      if (in(8, 10)) return 3;
      return 0;
    case gnss::SYS_GAL:
      if (in(2, 6)) return 1;
      if (in(22, 24)) return 5;
      if (in(8, 12)) return 6;
      if (in(14, 16)) return 7;
      if (in(18, 20)) return 8;
      return 0;
    case gnss::SYS_GLO:
      if (in(2, 3)) return 1;
      if (in(8, 9)) return 2;
      return 0;
    default: return 0;
  }
}

std::vector<std::string> Rinex2BandTypes(int band) {
  const std::string b = std::to_string(band);
  if (band == 1 || band == 2) return {"C" + b, "P" + b, "L" + b, "D" + b, "S" + b};
  return {"C" + b, "L" + b, "D" + b, "S" + b};
}

std::string Rinex2TypeLines(const std::vector<int>& bands) {
  std::vector<std::string> types;
  for (int b : bands)
    for (auto& t : Rinex2BandTypes(b)) types.push_back(t);
  return Rinex2TypeLines(types);
}

std::string Rinex2TypeLines(const std::vector<std::string>& types) {
  std::string out, line = Right(std::to_string(types.size()), 6);
  size_t inLine = 0;
  for (const auto& t : types) {
    line += Right(t, 6);
    if (++inLine == 9) {
      out += line + "# / TYPES OF OBSERV\n";
      line = std::string(6, ' ');
      inLine = 0;
    }
  }
  if (inLine > 0 || types.empty()) out += Pad(line, 60) + "# / TYPES OF OBSERV\n";
  return out;
}

std::string Rinex2NavRecord(const gnss::RtcmEph& eph) {
  if (eph.Sys != gnss::SYS_GPS && eph.Sys != gnss::SYS_GLO) return {};
  const std::string v3 = eph.GetRinexStr();
  if (v3.size() < 24) return {};
  std::string out;
  size_t at = 0;
  bool first = true;
  while (at < v3.size()) {
    size_t end = v3.find('\n', at);
    if (end == std::string::npos) end = v3.size();
    std::string line = v3.substr(at, end - at);
    at = end + 1;
    std::string values;
    if (first) {
      // "G01 2021 05 07 00 00 00" becomes " 1 21  5  7  0  0  0.0"
      int prn = 0, y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
      if (std::sscanf(line.c_str() + 1, "%d %d %d %d %d %d %d", &prn, &y, &mo, &d, &h, &mi, &s) != 7) return {};
      char head[40];
      std::snprintf(head, sizeof head, "%2d %02d %2d %2d %2d %2d%5.1f", prn, y % 100, mo, d, h, mi, double(s));
      out += head;
      values = line.substr(23);
      first = false;
    } else {
      if (line.size() < 4) return {};
      out += "   ";
      values = line.substr(4);
    }
    std::replace(values.begin(), values.end(), 'E', 'D');
    out += values + "\n";
  }
  return out;
}

// ---------------------------------------------------------------- body file

utils::Error Rinex2BodyFile::Create(const char* stem) {
  Remove();
  utils::TempFile t = utils::CreateTempFile(stem);
  if (t.err) return t.err;
  fp_ = ::fdopen(t.fd, "w+b");
  if (!fp_) {
    ::close(t.fd);
    utils::RemoveTempFile(t.path);
    return utils::NewError("cannot open " + t.path);
  }
  path_ = t.path;
  return {};
}

utils::Error Rinex2BodyFile::Append(const std::string& text) {
  if (!fp_) return utils::NewError("no body file");
  if (std::fwrite(text.data(), 1, text.size(), fp_) == text.size()) {
    ends_.push_back((ends_.empty() ? 0 : ends_.back()) + int64_t(text.size()));
    return {};
  }
  // the reason only: the writer names its output
  utils::Error e = utils::NewError(std::strerror(errno));
  Settle();
  return e;
}

void Rinex2BodyFile::Settle() {
  // the records wholly on disk are kept; the body goes on after them
  std::fclose(fp_);
  const size_t whole = utils::CutToWholeRecords(path_, ends_, 0);
  lost_ += ends_.size() - whole;
  ends_.resize(whole);
  fp_ = std::fopen(path_.c_str(), "r+b");
  if (fp_) std::fseek(fp_, 0, SEEK_END);
}

void Rinex2BodyFile::Park() {
  if (fp_ && std::fflush(fp_) != 0) Settle();
  if (fp_) std::fclose(fp_);
  fp_ = nullptr;
}

utils::Error Rinex2BodyFile::Resume() {
  if (fp_) return {};
  if (path_.empty()) return utils::NewError("no body file");
  fp_ = std::fopen(path_.c_str(), "r+b");
  if (!fp_ || std::fseek(fp_, 0, SEEK_END) != 0) return utils::NewError(std::strerror(errno));
  return {};
}

void Rinex2BodyFile::Remove() {
  if (fp_) std::fclose(fp_);
  fp_ = nullptr;
  utils::RemoveTempFile(path_);
  path_.clear();
  ends_.clear();
  lost_ = 0;
}

// ---------------------------------------------------------------- observations

void GnssRinexObs2xWriter::NoteStreamFrame(uint16_t msgId, utils::ByteSpan frame) {
  (void)gnss::GnssSvStreamInfoFromRtcm(stream_, msgId, frame);
}

bool GnssRinexObs2xWriter::onInterval(const utils::Time& t) const {
  return gnss::OnOutputGrid(t.UnixSec() * 1000 + t.Nanosecond() / 1000000, FixInterval);
}

void GnssRinexObs2xWriter::InputRtcmMSM(const std::shared_ptr<gnss::RtcmMsm>& m) {
  if (!m) return;
  if (!epoch_.empty() && m->MsmTime != currTime_) writeEpoch();
  // every message's locks, also off the interval: a loss between two
  // written epochs goes to the next
  gnss::TrackMsmLocks(locks_, *m, onInterval(m->MsmTime));
  currTime_ = m->MsmTime;
  epoch_.push_back(m);
  if (m->Header->Sync == 0) writeEpoch();
}

void GnssRinexObs2xWriter::Finish() {
  writeEpoch();
  for (File& f : files_) endFile(f);
  cur_ = nullptr;
}

namespace {

// one signal of a satellite in an epoch
struct Sig {
  double ps = 0, ph = 0, dop = 0, snr = 0;
  char lli = ' ';
};

// The RINEX 2.11 code types by system, each taking the first of its RINEX 3
// signals the satellite has: C1 the C/A code, P1 P(Y), C2 the civil L2
// codes, P2 P(Y); Galileo's bands have C types only.
struct R2Code {
  const char* type;
  std::vector<std::string> from;
};
const std::vector<R2Code>* R2Codes(uint8_t sys) {
  static const std::vector<R2Code> gps = {{"C1", {"1C"}},
                                          {"P1", {"1W", "1P"}},
                                          {"C2", {"2X", "2L", "2S", "2C"}},
                                          {"P2", {"2W", "2P", "2D"}},
                                          {"C5", {"5X", "5Q", "5I"}}};
  static const std::vector<R2Code> glo = {{"C1", {"1C"}}, {"P1", {"1P"}}, {"C2", {"2C"}}, {"P2", {"2P"}}};
  static const std::vector<R2Code> gal = {{"C1", {"1X", "1C", "1B", "1Z", "1A"}},
                                          {"C5", {"5X", "5Q", "5I"}},
                                          {"C6", {"6X", "6C", "6B", "6Z", "6A"}},
                                          {"C7", {"7X", "7Q", "7I"}},
                                          {"C8", {"8X", "8Q", "8I"}}};
  switch (sys) {
    case gnss::SYS_GPS: return &gps;
    case gnss::SYS_GLO: return &glo;
    case gnss::SYS_GAL: return &gal;
    default: return nullptr;
  }
}

std::string Field(double v, char lli = ' ') { return v == 0 ? std::string(kFieldW, ' ') : gnss::RinexObsField(v, lli); }

// the RINEX 2.11 fields of one satellite: type -> 16 columns. L, D and S of a
// band come from the signal of its C type, else its P type, whichever has a
// phase first, else from any signal of the band with a phase. The values of
// sigs that no field takes go to left (by signal code).
std::map<std::string, std::string> Rinex2Fields(uint8_t sys, const std::map<std::string, Sig>& sigs,
                                                std::map<std::string, Rinex2LeftOut>& left) {
  std::map<std::string, std::string> out;
  const auto* codes = R2Codes(sys);
  if (!codes) return out;
  std::set<const Sig*> tookPs, tookRest;
  std::map<char, std::vector<const Sig*>> bandSrc;  // band -> C signal, P signal
  std::map<char, std::vector<const Sig*>> bandAny;
  for (const R2Code& c : *codes) {
    const char band = c.type[1];
    for (const auto& code : c.from) {
      auto it = sigs.find(code);
      if (it == sigs.end()) continue;
      bandAny[band].push_back(&it->second);
      if (it->second.ps == 0) continue;
      if (out.count(c.type) == 0) {
        out[c.type] = Field(it->second.ps);
        bandSrc[band].push_back(&it->second);
        tookPs.insert(&it->second);
      }
    }
  }
  for (const auto& [band, any] : bandAny) {
    const Sig* src = nullptr;
    for (const Sig* s : bandSrc[band])
      if (!src && s->ph != 0) src = s;
    for (const Sig* s : any)
      if (!src && s->ph != 0) src = s;
    if (!src && !bandSrc[band].empty()) src = bandSrc[band].front();
    if (!src) continue;
    const std::string b(1, band);
    if (src->ph != 0) out["L" + b] = Field(src->ph, src->lli);
    if (src->dop != 0) out["D" + b] = Field(src->dop);
    if (src->snr != 0) out["S" + b] = Field(src->snr);
    tookRest.insert(src);
  }
  for (const auto& [code, x] : sigs) {
    Rinex2LeftOut n;
    n.ps = x.ps != 0 && !tookPs.count(&x);
    const bool rest = !tookRest.count(&x);
    n.ph = rest && x.ph != 0;
    n.dop = rest && x.dop != 0;
    n.snr = rest && x.snr != 0;
    if (n.Total() > 0) left[code].Add(n);
  }
  return out;
}

// the order of the types in the header: by band, then C P L D S
int TypeRank(const std::string& t) {
  static const std::string kinds = "CPLDS";
  return (t[1] - '0') * 8 + int(kinds.find(t[0]));
}

}  // namespace

void GnssRinexObs2xWriter::writeEpoch() {
  std::vector<std::shared_ptr<gnss::RtcmMsm>> msgs;
  msgs.swap(epoch_);
  if (msgs.empty()) return;
  ++recv_;
  const utils::Time t = currTime_;
  if (!onInterval(t)) return;
  // per satellite its signals by RINEX 3 code, the first message that has one winning
  std::map<std::string, std::pair<uint8_t, std::map<std::string, Sig>>> sats;
  for (const auto& m : msgs) {
    const uint8_t sys = m->Sys;
    const bool kept = R2Codes(sys) != nullptr;
    std::shared_lock lk(m->procLocker);
    for (const auto& op : m->ObsV) {
      if (!op) continue;
      if (!kept) {
        ++leftOut_;
        continue;
      }
      const gnss::Obs& o = *op;
      auto& [s, sigs] = sats[gnss::GetPrnStrCode(o.PrnID, sys)];
      s = sys;
      for (int g = 0; g < m->Header->SigN; ++g) {
        const std::string code(gnss::GetSignalCode(sys, m->Header->Sigs[size_t(g)]));
        auto val = [g](const std::vector<double>& v) { return size_t(g) < v.size() ? v[size_t(g)] : 0.0; };
        if (code.empty() || sigs.count(code)) continue;
        Sig x;
        x.ps = val(o.PseV);
        x.ph = val(o.L);
        // Doppler with the RINEX sign: positive for an approaching satellite
        x.dop = val(o.Doppler) == 0 ? 0.0 : -val(o.Doppler);
        x.snr = val(o.Snr);
        x.lli = gnss::RinexLliOf(o, g);
        if (x.ps != 0 || x.ph != 0) sigs[code] = x;
      }
    }
  }
  std::map<std::string, std::map<std::string, std::string>> rows;
  for (const auto& [prn, sv] : sats) {
    std::map<std::string, Rinex2LeftOut> left;
    auto f = Rinex2Fields(sv.first, sv.second, left);
    for (const auto& [code, n] : left) {
      if (leftValues_.Total() == 0) firstLeftOut_ = prn + " " + code + " at " + utils::DateTimeString2(t.ToUTC());
      leftValues_.Add(n);
      leftSignals_[std::string(1, prn[0]) + code] += n.Total();
    }
    if (!f.empty()) rows[prn] = std::move(f);
  }
  if (rows.empty()) return;
  File* file = fileOf(utils::ParseTimeFmt(Filefmt, t));
  if (!file) return;
  const utils::Civil c = t.ToUTC().Fields();
  char head[64];
  std::snprintf(head, sizeof head, " %02d %2d %2d %2d %2d%11.7f  0%3d", int(c.year % 100), c.month, c.day, c.hour,
                c.minute, c.second + c.nsec / 1e9, int(std::min<size_t>(rows.size(), 999)));
  // lines of the epoch: "E" and the epoch lines, "S" and a satellite's fields
  // as type and 16 columns each
  std::string text = std::string("E") + head;
  int k = 0;
  for (const auto& [prn, fields] : rows) {
    if (k > 0 && k % 12 == 0) text += "\nE" + std::string(32, ' ');
    text += prn;
    ++k;
  }
  text += '\n';
  for (const auto& [prn, fields] : rows) {
    text += "S" + prn;
    for (const auto& [type, f] : fields) {
      text += type + f;
      file->types.insert(type);
    }
    text += '\n';
  }
  if (utils::Error e = file->body->Append(text)) {
    stats_.lastError = WriteFailed(file->name, e);
    epochs_ -= int64_t(file->body->TakeLost());
    return;
  }
  if (file->firstObs.IsZero()) file->firstObs = t;
  file->lastObs = t;
  ++epochs_;
}

namespace {
// The file of a name among those of a run, made when the name is new: a name
// filled again goes on in its file, which is never written twice; a name
// another output of the process holds is refused (both named), and so is a
// body that cannot be made. Other bodies are parked meanwhile.
template <class F>
F* FileOfName(const void* owner, const std::string& label, const char* stem, std::deque<F>& files, F*& cur,
              const std::string& name, std::string& lastError) {
  if (cur && cur->name == name) return cur->body ? cur : nullptr;
  if (cur && cur->body) cur->body->Park();
  cur = nullptr;
  for (F& f : files) {
    if (f.name != name) continue;
    if (!f.body) return nullptr;  // refused before: said once
    if (utils::Error e = f.body->Resume()) {
      lastError = WriteFailed(name, e);
      return nullptr;
    }
    return cur = &f;
  }
  F& f = files.emplace_back();
  f.name = name;
  cur = &f;
  if (std::string why = utils::ClaimOutputFile(owner, label, name); !why.empty()) {
    lastError = why;
    return nullptr;
  }
  f.body = std::make_unique<Rinex2BodyFile>();
  if (utils::Error e = f.body->Create(stem)) {
    lastError = WriteFailed(name, e);
    f.body.reset();
    return nullptr;
  }
  return cur;
}

std::string LabelOf(const std::string& label, const std::string& pattern) {
  return label.empty() ? "\"" + pattern + "\"" : label;
}
}  // namespace

GnssRinexObs2xWriter::File* GnssRinexObs2xWriter::fileOf(const std::string& name) {
  return FileOfName(this, LabelOf(OutputLabel, Filefmt), "~obs.", files_, cur_, name, stats_.lastError);
}

void GnssRinexObs2xWriter::endFile(File& f) {
  if (!f.body) return;
  std::unique_ptr<Rinex2BodyFile> body = std::move(f.body);
  if (f.firstObs.IsZero()) return;  // nothing in it
  // the types the file's records filled, and no other
  std::vector<std::string> types(f.types.begin(), f.types.end());
  std::sort(types.begin(), types.end(), [](const auto& a, const auto& b) { return TypeRank(a) < TypeRank(b); });
  gnss::RinexObsHeaderValues v = gnss::RinexObsHeaderValuesOf(stream_, MarkerFallback);
  v.Program = "V52.RINEX.Ver 1.02";
  v.RunBy = ProgramName;
  v.Created = utils::Time();  // the time of writing
  v.FirstObs = f.firstObs;
  v.LastObs = f.lastObs;
  const std::string header = gnss::RinexObs2HeaderText(v, Rinex2TypeLines(types));
  // every satellite record gets a field for every type of the header
  const FinalFile out = WriteFinal(f.name, header, *body, [&types](std::string& line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.empty()) return;
    if (line[0] == 'E') {
      line = line.substr(1) + "\n";
      return;
    }
    std::map<std::string, std::string> have;
    for (size_t p = 4; p + 2 + kFieldW <= line.size(); p += 2 + kFieldW) have[line.substr(p, 2)] = line.substr(p + 2, kFieldW);
    std::string fields;
    for (const auto& t : types) {
      auto it = have.find(t);
      fields += it == have.end() ? std::string(kFieldW, ' ') : it->second;
    }
    std::string out;
    const size_t lineW = kFieldsPerLine * kFieldW;
    for (size_t p = 0; p == 0 || p < fields.size(); p += lineW) {
      std::string l = p < fields.size() ? fields.substr(p, lineW) : std::string();
      l.erase(l.find_last_not_of(' ') + 1);
      out += l + "\n";
    }
    line = out;
  }, [](const std::string& line) {
    // an epoch line, not the continuation of its satellite list
    return line.size() > 2 && line[0] == 'E' && line[2] != ' ';
  });
  epochs_ -= int64_t(body->TakeLost() + body->Records() - out.records);
  body->Remove();
  if (!out.names.part.empty()) stats_.files.push_back(out.names);
  if (!out.err.empty()) stats_.lastError = out.err;
}

bool Rinex2WritesObsMsg(uint16_t id) {
  if (id == 1004) return true;
  const uint8_t sys = gnss::GetNaviSysByMsmId(id);
  const int kind = id % 10;
  return (sys == gnss::SYS_GPS || sys == gnss::SYS_GLO || sys == gnss::SYS_GAL) && (kind == 4 || kind == 5 || kind == 7);
}

// ---------------------------------------------------------------- navigation

void GnssRinexEph2xWriter::InputEph(const std::shared_ptr<gnss::RtcmEph>& eph, const utils::Time& at) {
  if (!eph || eph->Sys != Sys) return;
  const std::string text = Rinex2NavRecord(*eph);
  if (text.empty()) return;
  const utils::Time t = at.IsZero() ? eph->Time : at;
  const std::string key = eph->GetPrnStrCode() + " " + text.substr(0, 22) + std::to_string(eph->Iode);
  File* file = fileOf(utils::ParseTimeFmt(Filefmt, t));
  if (!file) return;
  // streams repeat each ephemeris every few seconds
  if (!file->seen.insert(key).second) return;
  if (utils::Error e = file->body->Append(text)) {
    stats_.lastError = WriteFailed(file->name, e);
    records_ -= int64_t(file->body->TakeLost());
    return;
  }
  ++records_;
}

GnssRinexEph2xWriter::File* GnssRinexEph2xWriter::fileOf(const std::string& name) {
  return FileOfName(this, LabelOf(OutputLabel, Filefmt), "~eph.", files_, cur_, name, stats_.lastError);
}

void GnssRinexEph2xWriter::InputIonos(const gnss::IgmasIonos& r) {
  if (Sys != gnss::SYS_GPS) return;
  auto line = [](double a, double b, double c, double d, const char* label) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "  %12.4E%12.4E%12.4E%12.4E", a, b, c, d);
    std::string t = buf;
    std::replace(t.begin(), t.end(), 'E', 'D');
    return Pad(t, 60) + label + "\n";
  };
  ionLines_ = line(r.Alpha0, r.Alpha1, r.Alpha2, r.Alpha3, "ION ALPHA") +
              line(r.Beta0, r.Beta1, r.Beta2, r.Beta3, "ION BETA");
}

void GnssRinexEph2xWriter::Finish() {
  for (File& f : files_) endFile(f);
  cur_ = nullptr;
}

void GnssRinexEph2xWriter::endFile(File& f) {
  if (!f.body) return;
  std::unique_ptr<Rinex2BodyFile> body = std::move(f.body);
  if (f.seen.empty()) return;
  const bool glo = Sys == gnss::SYS_GLO;
  std::string header =
      FirstRecords(Right(glo ? "G" : "N", 12) + (glo ? ": GLONASS NAV DATA" : ": GPS NAV DATA"), ProgramName,
                   utils::Time::Now());
  header += ionLines_;
  header += std::string(60, ' ') + "END OF HEADER\n";
  // a record's first line begins with its satellite number, the others with blanks
  const FinalFile out = WriteFinal(f.name, header, *body, [](std::string&) {},
                                   [](const std::string& line) { return line.compare(0, 3, "   ") != 0; });
  records_ -= int64_t(body->TakeLost() + body->Records() - out.records);
  body->Remove();
  if (!out.names.part.empty()) stats_.files.push_back(out.names);
  if (!out.err.empty()) stats_.lastError = out.err;
}

}  // namespace gnsvert
