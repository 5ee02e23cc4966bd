#include "gnss/RtcmMsmEpoch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <span>
#include <unistd.h>

#include "gnss/GnssLog.h"
#include "gnss/GnssSVRinex.h"
#include "gnss/Rtcm3Bits.h"
#include "gnss/RtcmDispatch.h"
#include "utils/Format.h"
#include "utils/JSONBuilder.h"

namespace gnss {

namespace {

constexpr std::initializer_list<uint8_t> kVisitOrder = {SYS_BDS, SYS_GPS, SYS_GAL, SYS_GLO, SYS_QZS};
// the signal-strength texts
constexpr std::initializer_list<uint8_t> kSnrOrder = {SYS_BDS, SYS_GPS, SYS_GAL, SYS_GLO};
constexpr std::initializer_list<uint8_t> kBandOrder = {SYS_BDS, SYS_GPS, SYS_GLO, SYS_GAL};

}  // namespace

// the texts read the observation set; build it when nobody did
void EnsureObs(RtcmMsm& m, const GnssSVStreamInfo* channels) {
  bool empty;
  {
    std::shared_lock lk(m.procLocker);
    empty = m.ObsV.empty();
  }
  if (empty && m.Header->SatN > 0) (void)m.ProcObs(channels);
}

namespace {

// the union of the signal ids of a system's messages, in order of first appearance
std::vector<uint8_t> SignalUnion(const std::vector<RtcmMsmEpoch::MsmPtr>& msgs) {
  std::vector<uint8_t> ids;
  for (const auto& m : msgs) ids = m->CheckAddSign(ids);
  return ids;
}

int SignalPos(const RtcmMsmHeader& h, uint8_t sig) {
  for (int g = 0; g < h.SigN; ++g)
    if (h.Sigs[size_t(g)] == sig) return g;
  return -1;
}

double ValAt(const std::vector<double>& v, int g) { return g >= 0 && size_t(g) < v.size() ? v[size_t(g)] : 0; }

// RINEX indicator of one phase: what a writer that follows the locks found;
// else bit 0 when the lock time restarted (an indicator of 0 is a lock
// younger than the shortest step, i.e. a new lock), bit 1 for an unresolved
// half cycle
[[gnu::always_inline]] inline char LliOf(const Obs& o, int g) {
  if (ValAt(o.L, g) == 0) return ' ';
  if (size_t(g) < o.Lli.size()) return o.Lli[size_t(g)] ? char('0' + o.Lli[size_t(g)]) : ' ';
  int lli = 0;
  if (size_t(g) < o.LTI.size() && o.LTI[size_t(g)] == 0) lli |= 1;
  if (size_t(g) < o.HalfC.size() && o.HalfC[size_t(g)]) lli |= 2;
  return lli ? char('0' + lli) : ' ';
}

// PutRinexObsField without a signal-strength digit, inlined: a line calls
// it four times per signal. last moves past the field's last non-blank.
[[gnu::always_inline]] inline char* PutObsField(char* p, char*& last, double v, char lli = ' ') {
  if (v == 0) p = static_cast<char*>(std::memset(p, ' ', 14)) + 14;
  else p = last = PutRinexF14_3(p, v);
  p[0] = lli;
  p[1] = ' ';
  if (lli != ' ') last = p + 1;
  return p + 2;
}

}  // namespace

char RinexLliOf(const Obs& o, int g) { return LliOf(o, g); }


void TrackMsmLocks(RinexLockTrack& locks, RtcmMsm& m, bool written) {
  const int64_t tms = m.MsmTime.UnixSec() * 1000 + m.MsmTime.Nanosecond() / 1000000;
  const RtcmMsmHeader& h = *m.Header;
  std::unique_lock lk(m.procLocker);
  size_t j = 0;  // cell index
  for (int i = 0; i < h.SatN; ++i) {
    Obs* o = size_t(i) < m.ObsV.size() ? m.ObsV[size_t(i)].get() : nullptr;
    if (o && written) o->Lli.assign(h.SigN, 0);
    RinexLockTrack::Lock* const row = locks.Row(m.Sys, h.Sats[size_t(i)]);
    for (int g = 0; g < h.SigN; ++g) {
      const size_t c = size_t(i) * h.SigN + size_t(g);
      if (c >= 64 || !h.CellMask[c]) continue;
      const size_t cell = j++;
      const bool phase = cell < m.PhaOk.size() && m.PhaOk[cell] && m.RoughR[size_t(i)] != 0;
      if (!o || !phase) continue;
      const int sig = h.Sigs[size_t(g)];
      bool lost = false;  // a cell out of the table's range has no lock to follow
      if (row && sig >= 1 && sig <= RinexLockTrack::kSigs) {
        auto [t, res] = m.LockTimeRes(int(cell));
        lost = RinexLockTrack::StepAt(row[sig - 1], tms, t, res, false, written);
      }
      if (written) o->Lli[size_t(g)] = uint8_t((lost ? 1 : 0) | (m.Half[cell] ? 2 : 0));
    }
  }
}

bool SaneRecordTime(int64_t s) { return s == Time::kZeroUnix || (s >= 315964800 && s < 7258118400); }

std::pair<int64_t, utils::Error> MemByteReader::Read(uint8_t* p, size_t n) {
  if (pos_ >= b_.size()) return {0, utils::NewError("EOF")};
  size_t k = std::min(n, b_.size() - pos_);
  std::memcpy(p, b_.data() + pos_, k);
  pos_ += k;
  return {int64_t(k), {}};
}

RtcmMsmEpoch::MsmPtr RtcmMsmEpoch::AddObs(MsmPtr m) {
  if (!m) return m;
  if (n == 0) {
    TOW = m->Sys == SYS_GLO ? 0 : m->Header->TOW;
    EpochTime = m->MsmTime;
  }
  lstMap[m->Sys].push_back(m);
  ++n;
  return m;
}

void RtcmMsmEpoch::Visit(std::initializer_list<uint8_t> systems,
                         const std::function<void(uint8_t, RtcmMsm&)>& f) const {
  for (uint8_t sys : systems) {
    auto it = lstMap.find(sys);
    if (it == lstMap.end()) continue;
    for (const auto& m : it->second)
      if (m) f(sys, *m);
  }
}

void RtcmMsmEpoch::EachSystem(std::initializer_list<uint8_t> systems,
                              const std::function<void(uint8_t, const std::vector<MsmPtr>&)>& f) const {
  for (uint8_t sys : systems) {
    auto it = lstMap.find(sys);
    if (it != lstMap.end() && !it->second.empty()) f(sys, it->second);
  }
}

int RtcmMsmEpoch::Foreach(const std::function<void(uint8_t sys, RtcmMsm& m)>& visitor) const {
  int k = 0;
  Visit(kVisitOrder, [&](uint8_t sys, RtcmMsm& m) {
    ++k;
    if (visitor) visitor(sys, m);
  });
  return k;
}

std::string RtcmMsmEpoch::SatIDList() const {
  std::set<std::string> ids;
  Foreach([&](uint8_t sys, RtcmMsm& m) {
    for (int i = 0; i < m.Header->SatN; ++i) ids.insert(GetPrnStrCode(m.Header->Sats[size_t(i)], sys));
  });
  std::string s;
  for (const auto& id : ids) {
    if (!s.empty()) s += ',';
    s += id;
  }
  return s;
}

void RtcmMsmEpoch::Save2Bytes(utils::BytesBuilder& w) const {
  auto t = utils::Int64_BEBytes(EpochTime.UnixSec());
  w.Write(utils::ByteSpan(t.data(), t.size()));
  utils::BytesBuilder frames;
  int cnt = 0, left = 0;
  Foreach([&](uint8_t, RtcmMsm& m) {
    if (m.RawBuf.empty() || m.RawBuf.size() > 0xFFFF) return;
    if (cnt == kMaxSavedFrames) {
      ++left;
      return;
    }
    auto len = utils::UInt16_BEBytes(uint16_t(m.RawBuf.size()));
    frames.Write(utils::ByteSpan(len.data(), len.size()));
    frames.Write(utils::ByteSpan(m.RawBuf.data(), m.RawBuf.size()));
    ++cnt;
  });
  if (left > 0)
    LogWarn("", utils::Sprintf("epoch record holds %d frames, %d more left out", kMaxSavedFrames, left));
  if (cnt == 0) return;
  w.WriteByte(uint8_t(cnt));
  w.Write(frames.Bytes());
}

utils::Error RtcmMsmEpoch::SaveToFile(const std::string& path) const {
  utils::BytesBuilder b;
  Save2Bytes(b);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return utils::Errorf("open %s: %s", path, std::string(std::strerror(errno)));
  auto bytes = b.Bytes();
  size_t done = 0;
  utils::Error err;
  while (done < bytes.size()) {
    ssize_t k = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (k < 0) {
      if (errno == EINTR) continue;
      err = utils::Errorf("write %s: %s", path, std::string(std::strerror(errno)));
      break;
    }
    done += size_t(k);
  }
  if (::close(fd) != 0 && !err) err = utils::Errorf("close %s: %s", path, std::string(std::strerror(errno)));
  return err;
}

std::string RtcmMsmEpoch::SaveToHexString() const {
  utils::BytesBuilder b;
  Save2Bytes(b);
  return HexUpper(b.Bytes(), "");
}

bool RtcmMsmEpoch::AddFrame(utils::ByteSpan f) {
  // only a whole frame with its check sum: the record may come from a file
  if (f.size() < 6 || f[0] != 0xD3) return false;
  size_t L = ((size_t(f[1]) << 8) | f[2]) & 0x3FF;
  if (f.size() != L + 6) return false;
  uint32_t crc = (uint32_t(f[L + 3]) << 16) | (uint32_t(f[L + 4]) << 8) | f[L + 5];
  if (Crc24q(f.first(L + 3)) != crc) return false;
  auto [msm, r] = DecodeRtcmMsm(f, 24);
  if (!msm || r < 0) return false;
  std::shared_ptr<RtcmMsm> m(std::move(msm));
  m->MsmTime = m->Header->DecodeTime(EpochTime);
  m->RawBuf.assign(f.begin(), f.end());
  (void)m->ProcObs();
  AddObs(m);
  return true;
}

template <class Out>
int RtcmMsmEpoch::writeRinex3(const RinexHeader& header, Out& w, const GnssSVStreamInfo* channels) const {
  int lines = 0;
  // one satellite's line, written in place in this call's own buffer (on
  // the stack for the 32 signals of an MSM): a buffer kept per thread
  // outlived the write pass on a pool's worker thread, whose memory stayed
  // held after the writer had gone
  constexpr size_t kStackSigs = 32;
  char stackLine[16 + kStackSigs * 4 * 34];
  int stackPos[kStackSigs];
  std::string bigLine;
  std::vector<int> bigPos;
  Visit(kVisitOrder, [&](uint8_t sys, RtcmMsm& m) {
    // a system without types in the header has no place in the file
    const std::vector<uint8_t>* list = header.List(sys);
    if (!list || list->empty()) return;
    EnsureObs(m, channels);
    std::shared_lock lk(m.procLocker);
    // the satellite code, then per listed signal four fields of at most 34
    const size_t need = 16 + list->size() * 4 * 34;
    char* line = stackLine;
    if (need > sizeof stackLine) {
      if (bigLine.size() < need) bigLine.resize(need);
      line = bigLine.data();
    }
    // where each listed signal sits in the message, once for all its satellites
    int* at = stackPos;
    if (list->size() > kStackSigs) {
      bigPos.resize(list->size());
      at = bigPos.data();
    }
    const std::span<const int> pos(at, list->size());
    for (size_t k = 0; k < list->size(); ++k) at[k] = SignalPos(*m.Header, (*list)[k]);
    for (const auto& op : m.ObsV) {
      if (!op) continue;
      const Obs& o = *op;
      char* const b = line;
      // at most a letter and 11 digits; the code ProcObs gave it, if it did
      std::string own;
      const std::string& prn = !o.Prn.empty() ? o.Prn : (own = GetPrnStrCode(o.PrnID, sys));
      char* p = std::copy(prn.begin(), prn.end(), b);
      // blank trailing fields are left out: RINEX lines carry no trailing blanks
      char* last = p;
      while (last > b && last[-1] == ' ') --last;
      char* const code = last;
      for (const int g : pos) {
        if (g < 0) {  // a signal the message lacks: four blank fields
          p = static_cast<char*>(std::memset(p, ' ', 4 * 16)) + 4 * 16;
          continue;
        }
        // Doppler with the RINEX sign: positive for an approaching satellite
        double d = -ValAt(o.Doppler, g);
        p = PutObsField(p, last, ValAt(o.PseV, g));
        p = PutObsField(p, last, ValAt(o.L, g), LliOf(o, g));
        p = PutObsField(p, last, d == 0 ? 0.0 : d);
        p = PutObsField(p, last, ValAt(o.Snr, g));
      }
      // a satellite none of whose listed signals has a value has no line
      if (last == code) continue;
      p = last;
      *p++ = '\n';
      w.append(b, size_t(p - b));
      ++lines;
    }
  });
  return lines;
}

int RtcmMsmEpoch::WriteRinex3String(const RinexHeader& header, utils::BytesBuilder& w,
                                    const GnssSVStreamInfo* channels) const {
  struct ToBuilder {
    utils::BytesBuilder& b;
    void append(const char* p, size_t n) { b.AppendStr(std::string_view(p, n)); }
  } out{w};
  return writeRinex3(header, out, channels);
}

int RtcmMsmEpoch::WriteRinex3String(const RinexHeader& header, std::string& w, const GnssSVStreamInfo* channels) const {
  return writeRinex3(header, w, channels);
}

std::pair<int, std::string> RtcmMsmEpoch::ToRinex3String(const RinexHeader& header) const {
  utils::BytesBuilder b;
  int k = WriteRinex3String(header, b);
  return {k, b.String()};
}

std::string RtcmMsmEpoch::ToBNCString(const std::string& station) const {
  utils::BytesBuilder b;
  auto [week, sow] = ToGPSTime(EpochTime);
  b.AppendStr(utils::Sprintf("> %d %.7f %.2f ms %s\n", week, sow, GpsTimeDelaySecs(EpochTime), utils::NowString()));
  Foreach([&](uint8_t, RtcmMsm& m) {
    EnsureObs(m);
    m.ToBNCString(station, b);
  });
  return b.String();
}

std::string RtcmMsmEpoch::BandLines(std::initializer_list<uint8_t> systems) const {
  utils::BytesBuilder b;
  Visit(systems, [&](uint8_t, RtcmMsm& m) {
    EnsureObs(m);
    m.WriteBrandSNR(b);
  });
  return b.String();
}

std::string RtcmMsmEpoch::String() const { return BandLines(kBandOrder); }

std::string RtcmMsmEpoch::ToSNRString() const { return BandLines(kSnrOrder); }

std::string RtcmMsmEpoch::ToSimpleSNRString() const {
  utils::BytesBuilder b;
  EachSystem(kSnrOrder, [&](uint8_t sys, const std::vector<MsmPtr>& msgs) {
    std::vector<uint8_t> ids = SignalUnion(msgs);
    b.AppendStr(SysName(sys)).AppendStr(";");
    for (size_t k = 0; k < ids.size(); ++k) {
      if (k) b.AppendStr(",");
      b.AppendStr(SigiBrandID(sys, ids[k]));
    }
    b.AppendStr(";");
    for (const auto& m : msgs) {
      EnsureObs(*m);
      m->WriteSimpleSNREx(b, ids);
    }
    b.AppendStr("\n");
  });
  return b.String();
}

std::string RtcmMsmEpoch::ToJSONSNRString() const {
  utils::JSONBuilder j;
  bool any = false;
  EachSystem(kSnrOrder, [&](uint8_t sys, const std::vector<MsmPtr>& msgs) {
    std::map<uint8_t, std::map<uint8_t, double>> snr;
    for (const auto& m : msgs) {
      EnsureObs(*m);
      std::shared_lock lk(m->procLocker);
      m->WriteSNR2Map(snr);
    }
    std::vector<uint8_t> ids = SignalUnion(msgs);
    j.AppendStr(any ? "," : "{");
    any = true;
    j.AddKey(SysName(sys)).ObjectBegin();
    bool firstSat = true;
    for (const auto& [sat, sigs] : snr) {
      if (!firstSat) j.Spliter();
      firstSat = false;
      j.AddKey(GetPrnStrCode(sat, sys)).ObjectBegin();
      bool firstSig = true;
      for (uint8_t id : ids) {
        auto s = sigs.find(id);
        if (s == sigs.end() || s->second == 0) continue;
        if (!firstSig) j.Spliter();
        firstSig = false;
        j.Add(SigiBrandID(sys, id), utils::Sprintf("%.2f", s->second));
      }
      j.ObjectEnd();
    }
    j.ObjectEnd();
  });
  if (!any) return {};
  j.ObjectEnd();
  return j.String();
}

int RtcmMsmEpoch::StatSNRNum(double threshold) const {
  std::map<uint8_t, std::map<uint8_t, int>> stat;
  for (const auto& [sys, msgs] : lstMap)
    for (const auto& m : msgs) {
      EnsureObs(*m);
      std::shared_lock lk(m->procLocker);
      m->StatBySNR(stat, threshold);
    }
  int k = 0;
  for (const auto& [sys, sats] : stat) k += int(sats.size());
  return k;
}

std::string RtcmMsmEpoch::ToStatSNRString(double threshold) const {
  std::string s;
  EachSystem(kBandOrder, [&](uint8_t sys, const std::vector<MsmPtr>& msgs) {
    std::map<uint8_t, std::map<uint8_t, int>> stat;
    for (const auto& m : msgs) {
      EnsureObs(*m);
      std::shared_lock lk(m->procLocker);
      m->StatBySNR(stat, threshold);
    }
    s += utils::Sprintf("%s:%d\n", std::string(SysName(sys)), int(stat[sys].size()));
  });
  return s;
}

std::string RtcmMsmEpoch::SatNumString() const {
  std::string s;
  uint8_t cur = 0;
  int sats = 0, msgs = 0;
  Foreach([&](uint8_t sys, RtcmMsm& m) {
    if (sys != cur) {
      if (cur != 0) s += utils::Sprintf("%s:%d %d; ", std::string(SysLetter(cur)), sats, msgs);
      cur = sys, sats = 0, msgs = 0;
    }
    sats += m.Header->SatN;
    ++msgs;
  });
  if (cur != 0 && sats > 0) s += utils::Sprintf("%s:%d %d; ", std::string(SysLetter(cur)), sats, msgs);
  return s;
}

bool RtcmMsmEpochInput::InputMsm(RtcmMsmEpoch::MsmPtr m, const std::function<bool()>& filter) {
  if (!m) return false;
  if (curr && !m->MsmTime.IsZero() && !m->MsmTime.Equal(curr->EpochTime)) EndEpoch();
  if (!curr) curr = std::make_shared<RtcmMsmEpoch>();
  if (!filter || filter()) curr->AddObs(m);
  if (m->Header->Sync) return false;
  EndEpoch();
  return true;
}

// an epoch whose messages the filter all refused has nothing to give, at
// the end of the input neither
void RtcmMsmEpochInput::Close() { EndEpoch(); }

void RtcmMsmEpochInput::EndEpoch() {
  EpochPtr e = std::move(curr);
  curr.reset();
  if (e && OnRtcmMsmEpochEnd && e->Count() > 0) OnRtcmMsmEpochEnd(std::move(e));
}

}  // namespace gnss
