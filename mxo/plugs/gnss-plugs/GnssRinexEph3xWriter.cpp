/*
 * Sorts decoded ephemerides into navigation files and holds their text in memory until a batch is
 * large enough to write. A record's filing time fills the Filefmt pattern, and the resulting name
 * selects an entry of writerMap with its own cache, repeat times and file handle. Text reaches a
 * file through writeOut, which keeps unwritten records for another attempt. Ionosphere messages
 * only update ionosMap, which is read when a header is made. writeEph, writeOut, loseCache and
 * closeIdle expect the caller to hold mu_, which is not recursive. Close makes the last attempt
 * and counts what is left as lost.
 */
#include "plugs/gnss-plugs/GnssRinexEph3xWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gnss/GnssTypes.h"
#include "gnss/RinexObsHeader.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"

namespace gnssplugs {

namespace {

// Text already at or over the width comes back uncut, so an overlong header field would push its
// label out of column 61.
std::string Pad(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// The label must start in column 61: 4 + 1 for the name, 4 x 12 for the values, 2 for the hour
// letter and 5 blanks make 60. Missing values become 12 blanks, so a three-value set keeps the
// letter in place.
std::string IonoLine(const char* label, const std::vector<double>& v, const std::string& letter) {
  std::string out = Pad(label, 4) + " ";
  for (size_t i = 0; i < 4; ++i) out += i < v.size() ? FPrintRinexEV(4, v[i]) : std::string(12, ' ');
  return out + " " + letter + "     IONOSPHERIC CORR\n";
}

}  // namespace

// With n = 4, 0.00000012 prints as "1.2000E-07", ten characters, and gets two leading blanks.
std::string FPrintRinexEV(int n, double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*E", n, x);
  return gnss::FPrintRinexStrV(buf, 12);
}

// Judged per file, since checkMap belongs to one writer. Taken at 10:00:00, an ephemeris is still
// a repeat at 11:00:00 and is accepted at 11:00:01; a time before the stored one is a repeat too.
// A repeat does not move the stored time, so a steady stream is still written again after the
// hour.
bool GnssRinexEphIOWriter::CheckRepeat(const gnss::RtcmEph& eph, const utils::Time& t) const {
  auto it = checkMap.find(eph.MakeUUID());
  if (it == checkMap.end()) return false;
  // written again only more than an hour after it was last taken
  return !(t.Sub(it->second) > utils::kHour);
}

// Gives up the names claimed in writeEph under this pointer. Nothing is written here, so cached
// records need a Close beforehand.
GnssRinexEph3xWriterBase::~GnssRinexEph3xWriterBase() { utils::ReleaseOutputFiles(this); }

std::shared_ptr<GnssRinexEph3xWriterRt> NewGnssRinexEph3xWriterRt() {
  auto w = std::make_shared<GnssRinexEph3xWriterRt>();
  w->Sys = 255;
  w->writerCacheSize = 1024;
  w->writerCleanSize = 10240;
  GnssRinexEph3xWriterRt* p = w.get();
  // Captures the raw pointer: a shared_ptr held by the object's own member would be a cycle and
  // keep the writer alive forever. NowFunc is looked up at each call, so one set later still takes
  // effect.
  w->OnGetEphTimeFunc = [p](const gnss::RtcmEph&) { return p->NowFunc ? p->NowFunc().ToUTC() : utils::Time::Now().ToUTC(); };
  return w;
}

bool GnssRinexEph3xWriterBase::OnRecvGnssRecCallBack(const utils::Any& sender, const std::string&, const utils::Any&,
                                                     const utils::Any& data, const utils::Any&, bool&) {
  // Empty data marks the end of the stream; objects of other types are ignored.
  if (data.IsNone()) {
    Close();
  } else if (const auto* o = data.ObjPtr(); o && *o) {
    if (auto item = std::dynamic_pointer_cast<gnss::GnssRtcmData>(*o)) InputRtcmData(sender, *item);
  }
  return true;
}

void GnssRinexEph3xWriterBase::InputRtcmData(const utils::Any&, const gnss::GnssRtcmData& item) {
  // Handed over before mu_ is taken, because ProcessIgmasIonos locks it itself. The Sys filter
  // below does not apply to these messages.
  if (item.TypeId != 1) {
    ProcessIgmasIonos(item);
    return;
  }
  if (Sys != 255 && Sys != item.Sys) return;
  auto eph = item.As<gnss::RtcmEph>();
  if (!eph) return;
  if (utils::Error e = eph->CheckSatIdInvalid()) {
    const std::string raw(item.RawBuf.begin(), item.RawBuf.end());
    utils::Log().Warnf("[RTCM数据错误]:%s\r\n", e.Msg() + " " + utils::BufToHexStr(raw, int64_t(raw.size()), " "));
  }
  utils::Time t = OnGetEphTimeFunc ? OnGetEphTimeFunc(*eph) : eph->Time;
  std::lock_guard lk(mu_);
  // Counts records received, including repeats and those for a refused name.
  ++bodyCnt;
  writeEph(*eph, t);
}

void GnssRinexEph3xWriterBase::writeEph(const gnss::RtcmEph& eph, const utils::Time& tIn) {
  const utils::Time t = tIn.IsZero() ? now().ToUTC() : tIn;
  const std::string name = utils::ParseTimeFmt(Filefmt, t.ToUTC());
  if (utils::Error e = utils::ForceCreateFilePath(name))
    lastWriteWarning = utils::Sprintf("[%s]写入文件[%s]异常:%s", utils::NowString(), name, e.Msg());
  EphIOWriterPtr& w = writerMap[name];
  if (!w) {
    w = std::make_shared<GnssRinexEphIOWriter>(name);
    // two outputs never write one file, whatever their patterns
    const std::string label = OutputLabel.empty() ? "\"" + Filefmt + "\"" : OutputLabel;
    // A non-empty text is the reason for refusal. The writer stays in the map with it, so the
    // claim is tried and the warning logged once per name, not per record.
    w->refused = utils::ClaimOutputFile(this, label, name);
    if (w->refused.empty()) w->refused = utils::WrittenThroughLink(label, name);
    if (!w->refused.empty()) {
      utils::Log().WarnTypef("RINEX", "%s: nothing is written to it", w->refused);
      lastWriteWarning = utils::Sprintf("[%s]%s", utils::NowString(), w->refused);
    }
  }
  if (!w->refused.empty()) return;
  LastWriter = w;
  // the leap seconds are those of the first record's own date: a live
  // writer files records by the clock, a replayed stream is years older
  if (w->start_t.IsZero()) w->start_t = eph.Time.IsZero() ? t : eph.Time;
  if (w->CheckRepeat(eph, t)) return;
  // writes that keep failing: the cache is not held without bound
  if (writerCleanSize > 0 && w->bb.size() >= size_t(writerCleanSize)) loseCache(*w, droppedRecs);
  w->bb += eph.GetRinexStr();
  // Offsets are cumulative: records of 300 and 350 bytes give 300 and 650. writeOut needs them to
  // find record boundaries after a partial write.
  w->ends.push_back(w->bb.size());
  w->checkMap[eph.MakeUUID()] = t;
  // The max keeps a negative setting from turning into a huge size_t; at 0 each accepted record is
  // written at once.
  if (w->bb.size() > size_t(std::max(writerCacheSize, 0))) (void)writeOut(*w);
}

// Takes no lock, as writeOut calls it with mu_ held and locking again would deadlock.
std::string GnssRinexEph3xWriterBase::HeaderText(const utils::Time& written, const utils::Time& first) const {
  std::string h;
  h += Pad("     3.03           N: GNSS NAV DATA    M: Mixed", 60) + "RINEX VERSION / TYPE\n";
  // GPS-UTC at the file's first record; the announced-leap fields are left
  // blank (unknown) and a blank system is GPS
  h += Pad(utils::Sprintf("%6d", gnss::GpsUtcSecsAt(first)), 60) + "LEAP SECONDS\n";
  utils::Civil c = written.ToUTC().Fields();
  h += Pad("V52.RINEX.Ver 1.02", 20) + Pad("V52.RINEX", 20) +
       Pad(utils::Sprintf("%04d%02d%02d %02d%02d%02d UTC", c.year, c.month, c.day, c.hour, c.minute, c.second), 20) +
       "PGM / RUN BY / DATE\n";
  for (const auto& [id, r] : ionosMap) h += r.igmas31 + r.igmas32 + r.igmas33 + r.igmas34;
  h += std::string(60, ' ') + "END OF HEADER\n";
  return h;
}

// count is either droppedRecs or leftAtClose, which keeps the two kinds of loss apart. A file not
// yet created is listed under its pattern name.
void GnssRinexEph3xWriterBase::loseCache(GnssRinexEphIOWriter& w, int64_t& count) {
  const auto n = int64_t(w.ends.size());
  count += n;
  if (n > 0) lostByFile[w.realfilename.empty() ? w.filename : w.realfilename] += n;
  w.bb.clear();
  w.ends.clear();
}

bool GnssRinexEph3xWriterBase::writeOut(GnssRinexEphIOWriter& w) {
  // a refused name gets nothing, not even a header under a name of its own
  if (!w.refused.empty()) return true;
  auto fail = [&](const std::string& file, const std::string& err) {
    lastWriteWarning = utils::Sprintf("[%s]写入文件[%s]异常:%s", utils::NowString(), file, err);
    lastWriteError = "writing \"" + file + "\" failed: " + err;
    // said once; the status page and the count at Close tell the rest
    if (!failLogged) {
      failLogged = true;
      utils::Log().WarnTypef("RINEX", "[%s]%s: the records wait to be written again", Id, lastWriteError);
    }
    return false;
  };
  if (!w.IO) {
    if (!w.realfilename.empty()) {
      // Append mode continues the file after an idle close; write_size is kept, so no second
      // header is written.
      int fd = ::open(w.realfilename.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
      if (fd >= 0) w.IO.reset(::fdopen(fd, "a"));
      if (!w.IO) {
        // Read before close, which may change errno.
        const std::string err = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        const std::string file = w.realfilename;
        // Forgetting the name makes the next attempt create a file anew instead of reopening this
        // one.
        w.realfilename.clear();
        return fail(file, err);
      }
    } else {
      // made again here, so that a retry after a refused folder succeeds
      if (utils::Error e = utils::ForceCreateFilePath(w.filename)) return fail(w.filename, e.Msg());
      utils::CreatedFile c = utils::CreateIfExistsThenRename(w.filename);
      if (!c.file) return fail(w.filename, c.err ? c.err.Msg() : std::string("?"));
      w.IO = std::move(c.file);
      // The created name can differ from filename, so reopening, cutting and reporting use this
      // one.
      w.realfilename = c.name;
      w.write_size = 0;
    }
  }
  // the header is dated when it is written, not by the first record
  const int64_t at = w.write_size;
  std::string text = at == 0 ? HeaderText(now(), w.start_t) : std::string();
  const size_t head = text.size();
  text += w.bb;
  if (text.empty()) return true;
  const size_t n = std::fwrite(text.data(), 1, text.size(), w.IO.get());
  // The flush brings out errors such as a full disk now, while the records are still cached.
  if (n != text.size() || std::fflush(w.IO.get()) != 0) {
    const std::string err = std::strerror(errno);
    // a broken descriptor is dropped (closed before the cut: its buffer goes first)
    w.IO.reset();
    // the file ends on its last whole record, a header only when all of it is
    // there; the records in it leave the cache, the rest wait for the next attempt
    std::vector<int64_t> ends;
    ends.reserve(w.ends.size());
    // Turns cache offsets into file offsets. With at = 1000, no header and ends 300 and 650, the
    // records end at 1300 and 1650.
    for (size_t e : w.ends) ends.push_back(at + int64_t(head + e));
    const size_t whole = utils::CutToWholeRecords(w.realfilename, ends, at + int64_t(head));
    auto [size, serr] = utils::FileSize(w.realfilename);
    // A file cut back to nothing gives 0 here, so the next attempt starts with a header again.
    w.write_size = serr ? 0 : size;
    if (whole > 0) {
      w.bb.erase(0, w.ends[whole - 1]);
      const size_t off = w.ends[whole - 1];
      w.ends.erase(w.ends.begin(), w.ends.begin() + std::ptrdiff_t(whole));
      // The remaining offsets must count from the new start of bb: after dropping the first 300
      // bytes, 650 becomes 350.
      for (size_t& e : w.ends) e -= off;
      lastWriteFileName = w.realfilename;
    }
    return fail(w.realfilename, err);
  }
  lastWriteFileName = w.realfilename;
  w.bb.clear();
  w.ends.clear();
  w.write_size += int64_t(n);
  w.lastWrite_t = now();
  closeIdle(w);
  return true;
}

// Closed writers stay in writerMap, so their repeat times and sizes survive until the file is
// reopened.
void GnssRinexEph3xWriterBase::closeIdle(const GnssRinexEphIOWriter& keep) {
  if (IdleCloseAfter.ns <= 0) return;
  const utils::Time t = now();
  for (auto& [name, w] : writerMap)
    if (w.get() != &keep && w->IO && t.Sub(w->lastWrite_t) > IdleCloseAfter) w->IO.reset();
}

void GnssRinexEph3xWriterBase::ProcessIgmasIonos(const gnss::GnssRtcmData& item) {
  if (item.MsgId < 31 || item.MsgId > 34) return;
  const utils::Time ref = item.RefUtc.IsZero() ? now().ToUTC() : item.RefUtc.ToUTC();
  const std::string letter = utils::ToHourChr(ref);
  std::string lines;
  if (item.MsgId == 31) {
    auto d = item.As<gnss::Gnss31Bds>();
    if (!d) return;
    lines = IonoLine("BDSA", {d->BDS_Alpha0, d->BDS_Alpha1, d->BDS_Alpha2, d->BDS_Alpha3}, letter) +
            IonoLine("BDSB", {d->BDS_Beta0, d->BDS_Beta1, d->BDS_Beta2, d->BDS_Beta3}, letter);
  } else if (item.MsgId == 32) {
    auto d = item.As<gnss::Gnss32Bds>();
    if (!d) return;
    lines = IonoLine("BDS1", {d->BDS_Alpha1, d->BDS_Alpha2, d->BDS_Alpha3}, letter) +
            IonoLine("BDS2", {d->BDS_Alpha4, d->BDS_Alpha5, d->BDS_Alpha6}, letter) +
            IonoLine("BDS3", {d->BDS_Alpha7, d->BDS_Alpha8, d->BDS_Alpha9}, letter);
  } else if (item.MsgId == 33) {
    auto d = item.As<gnss::IgmasIonos>();
    if (!d) return;
    lines = IonoLine("GPSA", {d->Alpha0, d->Alpha1, d->Alpha2, d->Alpha3}, letter) +
            IonoLine("GPSB", {d->Beta0, d->Beta1, d->Beta2, d->Beta3}, letter);
  } else {
    auto d = item.As<gnss::IgmasGalileoIonos>();
    if (!d) return;
    lines = IonoLine("GAL", {d->Ai0, d->Ai1, d->Ai2}, letter);
  }
  // A later message with the same number and hour letter replaces the earlier lines. Headers
  // already written do not change; only files started afterwards carry the new values.
  std::lock_guard lk(mu_);
  Rinex2XIonosRec& r = ionosMap[letter];
  r.timeid = letter;
  switch (item.MsgId) {
    case 31: r.igmas31 = lines; break;
    case 32: r.igmas32 = lines; break;
    case 33: r.igmas33 = lines; break;
    default: r.igmas34 = lines; break;
  }
}

void GnssRinexEph3xWriterBase::WriteCache2File() {
  std::lock_guard lk(mu_);
  // A failure needs no handling here: the records stay cached and lastWriteError holds the reason.
  for (auto& [name, w] : writerMap) (void)writeOut(*w);
}

std::string GnssRinexEph3xWriterBase::CheckWriteAndGetLatestFile() {
  std::lock_guard lk(mu_);
  if (!LastWriter) return {};
  (void)writeOut(*LastWriter);
  // Empty if the file could not be created or its name was refused.
  return LastWriter->realfilename;
}

void GnssRinexEph3xWriterBase::Close() {
  std::lock_guard lk(mu_);
  for (auto& [name, w] : writerMap) {
    // writeOut has already removed the records that reached the file, so only the rest count as
    // lost.
    if (!writeOut(*w)) loseCache(*w, leftAtClose);
    w->Close();
  }
  writerMap.clear();
}

// The callback runs without mu_, so it may call back into this object. The copied pointers keep
// the writers alive even if Close empties the map meanwhile. Returning false stops the walk.
void GnssRinexEph3xWriterBase::RangeWriterMap(const std::function<bool(GnssRinexEphIOWriter&)>& cb) {
  std::vector<EphIOWriterPtr> all;
  {
    std::lock_guard lk(mu_);
    for (auto& [name, w] : writerMap) all.push_back(w);
  }
  for (auto& w : all)
    if (!cb(*w)) break;
}

// Returned by value, so the copy is made under the lock while another thread may be writing.
std::string GnssRinexEph3xWriterBase::LastWriteFile() const {
  std::lock_guard lk(mu_);
  return lastWriteFileName;
}

std::string GnssRinexEph3xWriterBase::LastWriteWarning() const {
  std::lock_guard lk(mu_);
  return lastWriteWarning;
}

std::string GnssRinexEph3xWriterBase::LastWriteError() const {
  std::lock_guard lk(mu_);
  return lastWriteError;
}

int64_t GnssRinexEph3xWriterBase::GetLostRecordNum() const {
  std::lock_guard lk(mu_);
  return droppedRecs + leftAtClose;
}

std::string GnssRinexEph3xWriterBase::LostText() const {
  std::lock_guard lk(mu_);
  // Adds the counters directly, since GetLostRecordNum would lock mu_ a second time.
  return utils::NotWrittenByFileLine(
      droppedRecs + leftAtClose, "navigation records",
      utils::Sprintf("%lld dropped from a full cache, %lld left unwritten at the end",
                     static_cast<long long>(droppedRecs), static_cast<long long>(leftAtClose)),
      lostByFile, lastWriteError);
}

}  // namespace gnssplugs
