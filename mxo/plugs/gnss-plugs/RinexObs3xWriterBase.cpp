/*
 * Opens, appends to, reopens and closes RINEX 3 observation files and builds their header text.
 * checkWriter returns the entry of an output name, opening its file when needed; writeText appends
 * to it and drops the handle on failure, while the real name kept in the entry lets a later call
 * reopen the same file. Header values come from the settings, with gaps filled from what the
 * stream has told. mu_ guards the entries, stream info and status texts, and it is not held while
 * text is written. The status setters lock it themselves, so they are called without it.
 */
#include "plugs/gnss-plugs/RinexObs3xWriterBase.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/Logger.h"

namespace gnssplugs {

// A negative nsat counts as 0; cast straight to size_t it would become a huge number.
std::string RinexObs3EpochLine(const Time& t, int nsat) {
  char head[64];
  size_t n = gnss::PutRinexEpochLine(head, t, size_t(std::max(nsat, 0)), true);
  return std::string(head, n);
}

// Turns one whole RTCM 3 frame into an item. The message number is the 12 bits after the 24-bit
// frame header. A frame that does not decode as an MSM comes back with only its bytes and number,
// and ref stays unchanged; a decoded one moves ref to its own time, so frames must be passed in
// stream order.
gnss::GnssRtcmData RtcmFrameItem(utils::ByteSpan frame, Time& ref) {
  gnss::GnssRtcmData item;
  item.RawBuf.assign(frame.begin(), frame.end());
  if (frame.size() >= 6) item.MsgId = int(utils::GetBitU64(frame, 24, 12));
  auto [m, r] = gnss::DecodeRtcmMsm(item.RawBuf, 24);
  if (!m || r < 0) return item;
  std::shared_ptr<gnss::RtcmMsm> msm(std::move(m));
  msm->MsmTime = msm->Header->DecodeTime(ref);
  ref = msm->MsmTime;
  msm->RawBuf = item.RawBuf;
  item.MsgId = msm->Header->MsgId;
  item.TypeId = 2;
  item.Sys = msm->Sys;
  item.RtcmTime = msm->MsmTime;
  item.Data = std::move(msm);
  return item;
}

// The order of the systems is fixed here, and a system with an empty signal list is left out.
std::vector<uint8_t> RinexTypeSystems(const gnss::RinexHeader& h) {
  std::vector<uint8_t> out;
  for (uint8_t sys : {gnss::SYS_BDS, gnss::SYS_GPS, gnss::SYS_GLO, gnss::SYS_GAL, gnss::SYS_QZS}) {
    const auto* l = h.List(sys);
    if (l && !l->empty()) out.push_back(sys);
  }
  return out;
}

// Of the MSM kinds only 4, 5 and 7 are written: 1077 passes as GPS with kind 7, while 1076 has
// kind 6 and is refused.
bool Rinex3WritesObsMsg(uint16_t id) {
  if (id == 1004) return true;
  const uint8_t sys = gnss::GetNaviSysByMsmId(id);
  const int kind = id % 10;
  // SBAS has no types in the header
  return sys != gnss::SYS_NONE && sys != gnss::SYS_SBS && (kind == 4 || kind == 5 || kind == 7);
}

gnssRinexObs3xWriterBase::gnssRinexObs3xWriterBase() = default;

// The claims on output names last as long as this object, so closing a file does not free its name
// for another output.
gnssRinexObs3xWriterBase::~gnssRinexObs3xWriterBase() { utils::ReleaseOutputFiles(this); }

void gnssRinexObs3xWriterBase::NoteStreamFrame(uint16_t msgId, utils::ByteSpan frame) {
  if (frame.size() < 6) return;
  std::lock_guard lk(mu_);
  (void)gnss::GnssSvStreamInfoFromRtcm(stream_, msgId, frame);
}

void gnssRinexObs3xWriterBase::SeedStreamInfo(const gnss::GnssSVStreamInfo& info) {
  std::lock_guard lk(mu_);
  stream_ = info;
}

// Returns a copy, so the caller can read it without the lock while frames keep changing the
// original.
gnss::GnssSVStreamInfo gnssRinexObs3xWriterBase::StreamInfo() const {
  std::lock_guard lk(mu_);
  return stream_;
}

// Works on a copy of the stream info, so the lock is not held while the text is built.
std::string gnssRinexObs3xWriterBase::HeaderText(const gnss::RinexHeader& types, const Time& firstObs,
                                                 const Time& lastObs, bool createdIsFirst, int gloSlotLines,
                                                 int typeLines) const {
  gnss::GnssSVStreamInfo s;
  {
    std::lock_guard lk(mu_);
    s = stream_;
  }
  gnss::RinexObsHeaderValues v;
  v.Program = ProgramName;
  if (createdIsFirst) {
    v.Created = firstObs;
    v.CreatedAsIs = true;
  }
  // configured values first; the stream's station records fill the gaps
  auto pick = [](const std::string& conf, const std::string& stream) { return conf.empty() ? stream : conf; };
  v.MarkerName = MarkerName.empty() ? gnss::RinexMarkerName(s, MarkerFallback) : MarkerName;
  v.Observer = Observer;
  v.Agency = Agency;
  v.ReceiverNo = pick(ReceiverNo, s.RecSerial);
  v.ReceiverType = pick(ReceiverType, s.RecType);
  v.ReceiverVer = pick(ReceiverVer, s.RecFirmware);
  v.AntNumber = pick(AntNumber, s.AntSerial);
  v.AntType = pick(AntType, s.AntType);
  // The position is taken whole from one source: the stream's is used only when all three settings
  // are 0, so coordinates of two sources never mix.
  const bool noPos = X == 0 && Y == 0 && Z == 0;
  v.X = noPos ? s.Pos[0] : X;
  v.Y = noPos ? s.Pos[1] : Y;
  v.Z = noPos ? s.Pos[2] : Z;
  v.DeltaH = AntennaDeltaH == 0 ? s.AntHeight : AntennaDeltaH;
  v.DeltaE = AntennaDeltaE;
  v.DeltaN = AntennaDeltaN;
  v.ObsTypeLines = types.PrintSignHeader();
  v.TypeSystems = RinexTypeSystems(types);
  v.FirstObs = firstObs;
  v.LastObs = lastObs;
  // Points at the local copy, which is valid because the text is built before this method returns.
  v.Stream = &s;
  v.GloSlotLines = gloSlotLines;
  v.TypeLines = typeLines;
  return gnss::RinexObsHeaderText(v);
}

void gnssRinexObs3xWriterBase::setWarning(std::string w) {
  std::lock_guard lk(mu_);
  lastWringWaring = std::move(w);
}

void gnssRinexObs3xWriterBase::setStep(const std::string& code) {
  std::string s = '[' + nowText() + "]" + code;
  std::lock_guard lk(mu_);
  lastWriteStep = std::move(s);
}

void gnssRinexObs3xWriterBase::setInfo(std::string s) {
  std::lock_guard lk(mu_);
  lastWriteInfo = std::move(s);
}

void gnssRinexObs3xWriterBase::failed(const std::string& why) {
  ++writeFailures_;
  std::lock_guard lk(mu_);
  lastWriteError_ = why;
}

std::string gnssRinexObs3xWriterBase::GetLastWriteError() const {
  std::lock_guard lk(mu_);
  return lastWriteError_;
}

// Tells a refused name from other write failures by comparing the whole text, so why must be
// passed exactly as openWriter gave it.
bool gnssRinexObs3xWriterBase::IsRefusal(const std::string& why) const {
  std::lock_guard lk(mu_);
  for (const auto& [name, refusal] : refused_)
    if (refusal == why) return true;
  return false;
}

std::string gnssRinexObs3xWriterBase::GetLastWriteWarning() const {
  std::lock_guard lk(mu_);
  return lastWringWaring;
}

Time gnssRinexObs3xWriterBase::GetLastSuccWriteFileT() const {
  std::lock_guard lk(mu_);
  return lastWriteFileSuccT;
}

std::string gnssRinexObs3xWriterBase::GetLastWriteInfo() const {
  std::lock_guard lk(mu_);
  return lastWriteInfo;
}

std::string gnssRinexObs3xWriterBase::GetLastWriteStep() const {
  std::lock_guard lk(mu_);
  return lastWriteStep;
}

int gnssRinexObs3xWriterBase::OpenFileCount() const {
  std::lock_guard lk(mu_);
  int n = 0;
  // Entries are never null here: openWriter creates and fills a slot under the same lock.
  for (const auto& [k, w] : writerMap) n += w->IO ? 1 : 0;
  return n;
}

std::string gnssRinexObs3xWriterBase::RealFileName(const std::string& name) const {
  std::lock_guard lk(mu_);
  auto it = writerMap.find(name);
  return it == writerMap.end() ? std::string() : it->second->realfilename;
}

// Files ended by a step back in time come first, so one name can appear several times, each with a
// different real file.
std::vector<std::pair<std::string, std::string>> gnssRinexObs3xWriterBase::FilesWritten() const {
  std::lock_guard lk(mu_);
  std::vector<std::pair<std::string, std::string>> out;
  out = ended_;
  for (const auto& [name, w] : writerMap)
    // a part file is told also when a failed write left it empty
    if ((w->write_size > 0 || PartNames) && !w->realfilename.empty()) out.push_back({name, w->realfilename});
  return out;
}

// Adds the failure count and last error to openWriter, which by itself only sets why and the
// warning.
IOWriterPtr gnssRinexObs3xWriterBase::checkWriter(const std::string& name, int gen) {
  std::string why;
  IOWriterPtr w = openWriter(name, gen, why);
  if (!w) failed(why);
  return w;
}

bool gnssRinexObs3xWriterBase::isRefused(const std::string& name) const {
  std::lock_guard lk(mu_);
  return refused_.count(name) != 0;
}

// Returns the entry with an open file, or null with the reason in why. The order of choices
// matters: an open handle, then a file this entry had before, then a numbered file for a later
// generation, then appending, then a part file, and last a newly created file.
IOWriterPtr gnssRinexObs3xWriterBase::openWriter(const std::string& name, int gen, std::string& why) {
  if (Error e = utils::ForceCreateFilePath(name)) {
    why = e.Msg();
    setWarning(utils::Sprintf("[%s]创建目录异常:%s", nowText(), e.Msg()));
    return nullptr;
  }
  auto cannotOpen = [&why](const std::string& path) {
    why = utils::Sprintf("cannot open \"%s\": %s", path, std::strerror(errno));
  };
  IOWriterPtr w;
  {
    std::lock_guard lk(mu_);
    IOWriterPtr& slot = writerMap[name];
    // Example: an entry of generation 0 asked for generation 1 is replaced, and its file is listed
    // as ended only if something was written to it.
    if (slot && slot->gen < gen) {
      // the stream's time went back: the name's file ends (closed once its
      // pass lets it go) and a new one begins
      if (slot->write_size > 0 && !slot->realfilename.empty()) ended_.push_back({name, slot->realfilename});
      slot.reset();
    }
    if (!slot) {
      slot = std::make_shared<gnssRinexObs3xWriterIOWriter>();
      slot->gen = gen;
    }
    w = slot;
  }
  if (w->IO) return w;
  // two outputs never write one file, whatever their patterns; a name
  // refused stays refused (the other output may let it go before this one ends)
  {
    std::lock_guard lk(mu_);
    if (auto it = refused_.find(name); it != refused_.end()) {
      why = it->second;
      return nullptr;
    }
  }
  const std::string label = OutputLabel.empty() ? "\"" + Filefmt + "\"" : OutputLabel;
  // An empty text means the claim was granted; otherwise it is the reason, kept in refused_ so
  // that later calls give the same answer.
  std::string refused = utils::ClaimOutputFile(this, label, name);
  // a part file is renamed onto the name at the end: only a name written in place follows its link
  if (refused.empty() && !PartNames) refused = utils::WrittenThroughLink(label, name);
  if (!refused.empty()) {
    why = refused;
    utils::Log().WarnTypef("RINEX", "%s: nothing is written to it", refused);
    std::lock_guard lk(mu_);
    refused_.emplace(name, refused);
    // Set directly because mu_ is already held here, and setWarning would lock it again.
    lastWringWaring = utils::Sprintf("[%s]%s", nowText(), refused);
    return nullptr;
  }
  auto openAppend = [](const std::string& path) -> utils::FilePtr {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    utils::FilePtr f(::fdopen(fd, "a"));
    // When fdopen fails nothing owns the descriptor yet, so it must be closed by hand.
    if (!f) ::close(fd);
    return f;
  };
  // The handle was closed as idle or dropped after a failed write. Appending to the real name
  // continues that file instead of starting another, and write_size goes on from its old value. If
  // this fails, the name is cleared and the next call chooses a file by the branches below.
  if (!w->realfilename.empty()) {
    w->IO = openAppend(w->realfilename);
    if (!w->IO) {
      cannotOpen(w->realfilename);
      setWarning(utils::Sprintf("[%s]打开文件[%s]异常:%s", nowText(), w->realfilename, std::strerror(errno)));
      w->realfilename.clear();
      return nullptr;
    }
    return w;
  }
  // Comes before the append and part-file branches, so those settings do not apply to files begun
  // after a step back in time.
  if (w->gen > 0) {
    // never onto the file that ends, nor any other: the first free numbered name
    utils::CreatedFile c = utils::CreateIfExistsThenRename(name);
    if (!c.file) {
      why = c.err ? c.err.Msg() : "cannot create \"" + name + "\"";
      setWarning(utils::Sprintf("[%s]创建文件[%s]异常:%s", nowText(), name, c.err ? c.err.Msg() : "?"));
      return nullptr;
    }
    // The claim above covers only the asked name; a numbered one needs its own. If another output
    // holds it, the file just created is closed and removed.
    if (c.name != name) {
      const std::string held =
          utils::ClaimOutputFile(this, OutputLabel.empty() ? "\"" + Filefmt + "\"" : OutputLabel, c.name);
      if (!held.empty()) {
        c.file.reset();
        (void)::unlink(c.name.c_str());
        why = held;
        setWarning(utils::Sprintf("[%s]%s", nowText(), held));
        return nullptr;
      }
    }
    w->IO = std::move(c.file);
    w->realfilename = c.name;
    w->write_size = 0;
    return w;
  }
  if (AppendIfFileExist == 1 && utils::FileIsExists(name)) {
    w->IO = openAppend(name);
    if (!w->IO) {
      cannotOpen(name);
      setWarning(utils::Sprintf("[%s]打开文件[%s]异常:%s", nowText(), name, std::strerror(errno)));
      return nullptr;
    }
    w->realfilename = name;
    auto [size, err] = utils::FileSize(name);
    // Starts from the size on disk, so the file does not count as empty: 5000 bytes found and 200
    // added make 5200.
    w->write_size = err ? 0 : size;
    return w;
  }
  if (PartNames) {
    // a part file of this run's own; the (numbered) name is given at the end
    utils::OpenPartFile p = utils::CreatePartFile(name);
    if (p.err) {
      why = p.err.Msg();
      setWarning(utils::Sprintf("[%s]创建文件[%s]异常:%s", nowText(), name + utils::kPartSuffix, p.err.Msg()));
      return nullptr;
    }
    w->IO = std::move(p.file);
    w->realfilename = p.names.part;
    w->write_size = 0;
    return w;
  }
  utils::CreatedFile c = utils::CreateIfExistsThenRename(name);
  if (!c.file) {
    why = c.err ? c.err.Msg() : "cannot create \"" + name + "\"";
    setWarning(utils::Sprintf("[%s]创建文件[%s]异常:%s", nowText(), name, c.err ? c.err.Msg() : "?"));
    return nullptr;
  }
  w->IO = std::move(c.file);
  // The name given may differ from the one asked for, so reopening and in-place rewriting go by
  // realfilename.
  w->realfilename = c.name;
  w->write_size = 0;
  return w;
}

// Null until something has been written, and null when the entry belongs to another generation.
// The header still belongs to the entry: the pointer must not outlive it, and the lock does not
// cover its later use.
const gnss::RinexHeader* gnssRinexObs3xWriterBase::fixedTypes(const std::string& name, int gen) const {
  std::lock_guard lk(mu_);
  auto it = writerMap.find(name);
  if (it == writerMap.end() || !it->second || it->second->write_size == 0 || it->second->gen != gen) return nullptr;
  return it->second->rinexHeader.get();
}

// Empty text succeeds even without an open file.
bool gnssRinexObs3xWriterBase::writeText(gnssRinexObs3xWriterIOWriter& w, const std::string& text) {
  if (text.empty()) return true;
  if (!w.IO) return false;
  const size_t n = std::fwrite(text.data(), 1, text.size(), w.IO.get());
  // The flush makes errors such as a full disk show in this call instead of a later one.
  const bool ok = n == text.size() && std::fflush(w.IO.get()) == 0;
  if (n > 0) {
    // Counts what fwrite took even when the write fails: if it takes 600 of 1000 bytes, write_size
    // grows by 600 and the result is false.
    w.write_size += int64_t(n);
    writefile_size += int64_t(n);
  }
  if (!ok) {
    // Saved first, since the calls that follow may change errno.
    const int err = errno;
    failed(utils::Sprintf("writing \"%s\" failed: %s", w.realfilename, std::strerror(err)));
    setWarning(utils::Sprintf("[%s]写入文件[%s]异常:%s", nowText(), w.realfilename, std::strerror(err)));
    // a broken descriptor is dropped; the next pass reopens the file for appending
    w.IO.reset();
    return false;
  }
  // closeIdle measures idleness from this time.
  w.lastWrite_t = now();
  std::lock_guard lk(mu_);
  lastWriteFileSuccT = w.lastWrite_t;
  return true;
}

// Returns true also when there is nothing to do; false means the rewrite failed.
bool gnssRinexObs3xWriterBase::updateGloSlots(gnssRinexObs3xWriterIOWriter& w, int lines) {
  if (w.gloAt < 0 || lines <= 0 || w.realfilename.empty()) return true;
  std::vector<std::pair<int, int>> slots = gnss::RinexGloSlots(StreamInfo());
  if (slots == w.gloSlots) return true;
  // more slots than the lines kept: the record stays as it is
  if (slots.size() > size_t(lines) * 8) return true;
  if (!rewriteAt(w, w.gloAt, gnss::RinexGloSlotRecords(slots, lines), "GLONASS槽位记录")) return false;
  // Stored only after success, so a failed rewrite is tried again on the next call.
  w.gloSlots = std::move(slots);
  return true;
}

// Overwrites bytes from offset at. Nothing here checks the length, so block must be as long as the
// text it replaces, or the lines after it are overwritten. A failure sets the warning but does not
// count as a write failure. The file is not created if it is gone.
bool gnssRinexObs3xWriterBase::rewriteAt(gnssRinexObs3xWriterIOWriter& w, int64_t at, const std::string& block,
                                         const char* what) {
  // the file is open for appending, where a positioned write appends too:
  // the record goes in through a descriptor of its own
  const int fd = ::open(w.realfilename.c_str(), O_WRONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && ::pwrite(fd, block.data(), block.size(), off_t(at)) == ssize_t(block.size());
  const int err = errno;
  if (fd >= 0) ::close(fd);
  if (!ok) setWarning(utils::Sprintf("[%s]%s写入失败[%s]:%s", nowText(), what, w.realfilename, std::strerror(err)));
  return ok;
}

// Limits how long unused handles stay open; an IdleCloseAfter of 0 or less turns this off. Only
// the handle goes: the entry keeps its real name, so openWriter can continue the file later.
void gnssRinexObs3xWriterBase::closeIdle(const std::string& keep) {
  if (IdleCloseAfter.ns <= 0) return;
  const utils::Time t = now();
  std::lock_guard lk(mu_);
  for (auto& [name, w] : writerMap)
    if (name != keep && w->IO && t.Sub(w->lastWrite_t) > IdleCloseAfter) w->IO.reset();
}

// The entries stay in the map, so FilesWritten and RealFileName still answer after the files are
// closed.
void gnssRinexObs3xWriterBase::closeAll() {
  std::lock_guard lk(mu_);
  for (auto& [name, w] : writerMap) w->IO.reset();
}

}  // namespace gnssplugs
