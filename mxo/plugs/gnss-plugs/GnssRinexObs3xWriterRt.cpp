#include "plugs/gnss-plugs/GnssRinexObs3xWriterRt.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <shared_mutex>
#include <thread>

#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/MultiGroupTask.h"
#include "utils/Panic.h"
#include "utils/StrUtils.h"

namespace gnssplugs {

namespace {

// epochs examined for a file's observation types
constexpr int kTypeEpochs = 60;

// whether every signal of the epoch has a place in the types
bool Covers(const gnss::RinexHeader& types, const gnss::RtcmMsmEpoch& e) {
  bool all = true;
  e.Foreach([&](uint8_t, gnss::RtcmMsm& m) {
    const std::vector<uint8_t>* l = types.List(m.Header->Sys);
    for (int g = 0; g < m.Header->SigN && g < 32 && all; ++g)
      all = l && std::find(l->begin(), l->end(), m.Header->Sigs[size_t(g)]) != l->end();
  });
  return all;
}

// what an exact repeat of the epoch repeats: its messages' bytes (their
// values for messages that came without them)
uint64_t EpochHash(const gnss::RtcmMsmEpoch& e) {
  uint64_t h = gnss::kHashSeed;
  e.Foreach([&](uint8_t sys, gnss::RtcmMsm& m) {
    h = gnss::HashBytes(h, &sys, 1);
    if (!m.RawBuf.empty()) {
      h = gnss::HashBytes(h, m.RawBuf.data(), m.RawBuf.size());
      return;
    }
    const uint16_t id = m.Header->MsgId;
    h = gnss::HashBytes(h, &id, sizeof id);
    for (const std::vector<double>* v : {&m.PseRV, &m.PhaV, &m.Cnr}) h = gnss::HashBytes(h, v->data(), v->size() * 8);
    h = gnss::HashBytes(h, m.LokT.data(), sizeof m.LokT);
  });
  return h;
}

// the jumps back in time said in the log; the rest are counted only
constexpr int64_t kSaidTimeBacks = 10;

// the messages of an epoch that the bit ended early, given to it
void JoinEpochs(gnss::RtcmMsmEpoch& into, gnss::RtcmMsmEpoch& from) {
  for (auto& [sys, msgs] : from.lstMap)
    for (auto& m : msgs) (void)into.AddObs(std::move(m));
  from.lstMap.clear();
  from.n = 0;
}

// Another message of a kind the epoch has for satellites it has (a frame
// given twice, a message that came after its epoch joined to it): left out,
// as the batch conversions leave it out; the satellites left out
int64_t DropCollisions(gnss::RtcmMsmEpoch& e) {
  int64_t sats = 0;
  for (auto& [sys, msgs] : e.lstMap) {
    std::map<uint16_t, std::vector<bool>> have;  // by message number: the satellites taken
    std::vector<gnss::RtcmMsmEpoch::MsmPtr> kept;
    for (auto& m : msgs) {
      if (!m || !m->Header) continue;
      std::vector<bool>& seen = have[m->Header->MsgId];
      seen.resize(65, false);
      bool clash = false;
      for (int i = 0; i < m->Header->SatN && !clash; ++i) {
        const int s = m->Header->Sats[size_t(i)];
        clash = s >= 0 && s < 65 && seen[size_t(s)];
      }
      if (clash) {
        sats += m->Header->SatN;
        --e.n;
        continue;
      }
      for (int i = 0; i < m->Header->SatN; ++i)
        if (const int s = m->Header->Sats[size_t(i)]; s >= 0 && s < 65) seen[size_t(s)] = true;
      kept.push_back(std::move(m));
    }
    msgs = std::move(kept);
  }
  return sats;
}

bool OnFixInterval(const Time& t, int64_t fix) {
  if (fix <= 0) return true;
  return gnss::OnOutputGrid(int64_t(std::floor(double(t.UnixNanos()) / 1e6 + 0.1)), fix);
}

}  // namespace

std::shared_ptr<GnssRinexObs3xWriterRt> NewGnssRinexObs3xWriterRt() {
  return std::make_shared<GnssRinexObs3xWriterRt>();
}

GnssRinexObs3xWriterRt::GnssRinexObs3xWriterRt() {
  Id = utils::RandKeyString(4);
  group_ = utils::Sprintf("rinexobs3x-%s-%p", Id, static_cast<const void*>(this));
}

GnssRinexObs3xWriterRt::~GnssRinexObs3xWriterRt() { waitPasses(); }

bool GnssRinexObs3xWriterRt::OnRecvGnssRecCallBack(const utils::Any&, const std::string&, const utils::Any&,
                                                   const utils::Any& data, const utils::Any&, bool&) {
  int32_t expect = 0;
  const uint64_t gid = utils::CurrentThreadId();
  if (!checkworkingflag.compare_exchange_strong(expect, 1)) {
    const std::string info = DebuginfoFunc ? DebuginfoFunc() : std::string("[需要设定debuginfofunc,进行获取信息]");
    utils::Log().WarnTypef("GNSS-BUG",
                           "[并发重入]%s(%s), current_gid:%d\r\n debuginfo:%s\r\n ==============\r\nlastgid:%d\r\n "
                           "lastdebuginfo:%s\r\n",
                           Id, MountPoint, gid, info, lastgid.load(), lastdebuginfo);
    return false;
  }
  lastgid = gid;
  if (DebuginfoFunc) lastdebuginfo = DebuginfoFunc();
  if (data.IsNone()) {
    NotifyDone();
  } else if (const auto* o = data.ObjPtr(); o && *o) {
    if (auto item = std::dynamic_pointer_cast<gnss::GnssRtcmData>(*o)) OnRecvGnssDataRec(data, *item);
  }
  checkworkingflag = 0;
  return true;
}

void GnssRinexObs3xWriterRt::OnRecvGnssDataRec(const utils::Any&, const gnss::GnssRtcmData& item) {
  if (!item.RawBuf.empty()) NoteStreamFrame(uint16_t(item.MsgId), item.RawBuf);
  if (item.TypeId != 2) return;
  auto msm = item.As<gnss::RtcmMsm>();
  if (!msm) return;
  if (!msmInput) {
    msmInput = std::make_unique<gnss::RtcmMsmEpochInput>();
    msmInput->OnRtcmMsmEpochEnd = [this](gnss::RtcmMsmEpochInput::EpochPtr e) {
      if (!e) return;
      auto take = [this](gnss::RtcmMsmEpochInput::EpochPtr done) {
        checkInputEpoch(std::move(done));
        FlushIfDue();
      };
      const int64_t ns = e->EpochTime.UnixNanos();
      // a stream whose bit ended an epoch before all its messages came: each
      // epoch waits for an epoch of a new time, one of its own time joins it
      // (the first of them join the epoch before them while that waits in
      // the record being filled, else they are left out, counted)
      if (ns == lastEndNs_ && !join_.Holding()) {
        bitEndsEarly_ = true;
        if (joinLast(*e)) return;
      }
      lastEndNs_ = ns;
      if (bitEndsEarly_) return join_.Take(std::move(e), ns, JoinEpochs, take);
      take(std::move(e));
    };
    firstRecvRtcmT = now();
  }
  if (msm->MsmTime.IsZero()) msm->MsmTime = item.RtcmTime;
  if (msm->RawBuf.empty() && !item.RawBuf.empty()) msm->RawBuf = item.RawBuf;
  const int64_t fix = FixInterval;
  const Time t = msm->MsmTime;
  const bool on = OnFixInterval(t, fix);
  trackLocks(*msm, on);
  msmInput->InputMsm(msm, [on] { return on; });
}

bool GnssRinexObs3xWriterRt::joinLast(gnss::RtcmMsmEpoch& e) {
  if (!curEpochCacheRec) return false;
  gnssRinexObs3xWriterEpochCacheRec& rec = *curEpochCacheRec;
  std::lock_guard lk(rec.mu);
  if (rec.types || rec.epochList.empty() || !rec.epochList.back()->EpochTime.Equal(e.EpochTime)) return false;
  JoinEpochs(*rec.epochList.back(), e);
  collidedSats_ += DropCollisions(*rec.epochList.back());
  return true;
}

void GnssRinexObs3xWriterRt::trackLocks(gnss::RtcmMsm& m, bool written) {
  bool computed;
  {
    std::shared_lock lk(m.procLocker);
    computed = !m.ObsV.empty();
  }
  if (!computed) {
    const gnss::GnssSVStreamInfo info = StreamInfo();
    gnss::EnsureObs(m, &info);
  }
  gnss::TrackMsmLocks(locks_, m, written);
}

void GnssRinexObs3xWriterRt::checkInputEpoch(gnss::RtcmMsmEpochInput::EpochPtr e) {
  if (!e) return;
  collidedSats_ += DropCollisions(*e);
  // an epoch of messages without satellites has nothing to write
  int sats = 0;
  e->Foreach([&](uint8_t, gnss::RtcmMsm& m) { sats += m.Header->SatN; });
  if (sats == 0) return;
  const std::string name = utils::ParseTimeFmt(Filefmt, e->EpochTime.ToUTC());
  // every file holds its epochs in time order: a batch tool hands its
  // recording so (part files), a stream starts a new file where its time
  // goes back before its file's first epoch and leaves out an epoch whose
  // time its file holds already or spans
  int gen = 0;
  if (!PartNames) {
    const gnss::RinexEpochOrder::Step step = order_.Take(name, e->EpochTime, EpochHash(*e));
    if (step.kind == gnss::RinexEpochOrder::Kind::Repeat || step.kind == gnss::RinexEpochOrder::Kind::Late) {
      ++recv_epoch_n;
      return;
    }
    gen = step.gen;
    if (const int64_t n = order_.Jumps(); step.kind == gnss::RinexEpochOrder::Kind::Jump && n <= kSaidTimeBacks)
      utils::Log().WarnTypef("RINEX",
                             "[%s][%s]the epochs for \"%s\" go back in time from %s to %s GPS: a new file beside it "
                             "(the next free numbered name) takes them%s",
                             Id, MountPoint, name, utils::DateTimeString2(step.from.ToUTC()),
                             utils::DateTimeString2(e->EpochTime.ToUTC()),
                             std::string(n == kSaidTimeBacks ? "; more such places are counted on the status page only"
                                                             : ""));
  }
  if (curEpochCacheRec && (curEpochCacheRec->ObsFileName != name || curEpochCacheRec->Gen != gen)) {
    handOver();
    requestPass();
  }
  // an epoch with a signal its file's types lack goes to a record of its
  // own, whose pass lets the types learn it
  if (curEpochCacheRec && curEpochCacheRec->types && !Covers(*curEpochCacheRec->types, *e)) {
    handOver();
    requestPass();
  }
  if (!curEpochCacheRec) {
    curEpochCacheRec = std::make_shared<gnssRinexObs3xWriterEpochCacheRec>();
    curEpochCacheRec->ObsFileName = name;
    curEpochCacheRec->Gen = gen;
    curEpochCacheRec->BeginObsTime = e->EpochTime;
    // the passes set a file's types on this thread only when they run on it
    if (SyncWrite) curEpochCacheRec->types = fixedTypes(name, gen);
    if (curEpochCacheRec->types && !Covers(*curEpochCacheRec->types, *e)) curEpochCacheRec->types = nullptr;
    // the text of the record written last, its memory kept
    if (curEpochCacheRec->types) curEpochCacheRec->text.swap(spareText_);
  }
  ++recv_epoch_n;
  size_t n;
  {
    gnssRinexObs3xWriterEpochCacheRec& rec = *curEpochCacheRec;
    std::lock_guard lk(rec.mu);
    if (rec.types) {
      // the observations and their loss-of-lock flags were made as the
      // messages came in (trackLocks): no channels are asked for here
      appendEpoch(*e, *rec.types, nullptr, rec.text);
      rec.textEnds.push_back(rec.text.size());
      ++rec.textEpochs;
    } else {
      rec.epochList.push_back(std::move(e));
    }
    n = rec.epochList.size() + rec.textEpochs;
  }
  if (int64_t(n) == int64_t(cacheEpochNum)) {
    handOver();
    requestPass();
  }
}

void GnssRinexObs3xWriterRt::handOver() {
  if (!curEpochCacheRec) return;
  {
    std::lock_guard lk(listMu_);
    listMade_ = true;
    cacheEpochReclst.push_back(std::move(curEpochCacheRec));
    curEpochCacheRec.reset();
  }
  if (InputCanWait) waitForRoom();
  dropOverflow();
}

void GnssRinexObs3xWriterRt::waitForRoom() {
  for (;;) {
    {
      std::lock_guard lk(listMu_);
      if (cacheEpochReclst.size() <= kMaxWaitingRecs) return;
    }
    if (cut_) return;
    const int64_t failures = writeFailures_.load();
    if (__writing_flag.load() == 0) {
      writeCache2File();
    } else {
      std::unique_lock lk(closeMu_);
      closeCv_.wait_for(lk, std::chrono::milliseconds(20));
    }
    if (writeFailures_.load() != failures) return;
  }
}

void GnssRinexObs3xWriterRt::dropOverflow() {
  std::lock_guard lk(listMu_);
  while (cacheEpochReclst.size() > kMaxWaitingRecs) {
    // the record a pass is writing reaches its file: the next is pushed out
    auto it = cacheEpochReclst.begin();
    if (*it == writing_) ++it;
    const EpochCacheRecPtr lost = *it;
    cacheEpochReclst.erase(it);
    ++dropped_rec_n;
    const int64_t n = int64_t(lost->Size());
    droppedEpochs_ += n;
    lostByFile_[lost->ObsFileName] += n;
    utils::Log().WarnTypef("RINEX",
                           "[%s][%s]more than %d records wait to be written: the oldest, %lld epochs for \"%s\", is "
                           "dropped (%lld epochs dropped so far)",
                           Id, MountPoint, int(kMaxWaitingRecs), static_cast<long long>(n), lost->ObsFileName,
                           static_cast<long long>(droppedEpochs_));
  }
}

void GnssRinexObs3xWriterRt::passFailed(bool warn) {
  const std::string why = GetLastWriteError();
  if (warn) setWarning(utils::Sprintf("[%s]tryWriteBlock写入失败: %s", nowText(), why));
  // a refused name was said when it was claimed, and is never written again
  if (!IsRefusal(why) && !failLogged_.exchange(true))
    utils::Log().WarnTypef("RINEX", "[%s][%s]%s: the epochs wait to be written again", Id, MountPoint,
                           why.empty() ? std::string("a write failed") : why);
}

int64_t GnssRinexObs3xWriterRt::GetLostEpochNum() const {
  std::lock_guard lk(listMu_);
  return droppedEpochs_ + leftAtStop_ + refusedEpochs_;
}

std::string GnssRinexObs3xWriterRt::LostText() const {
  std::lock_guard lk(listMu_);
  const std::string refused =
      refusedEpochs_ == 0
          ? std::string()
          : utils::Sprintf(", %lld for names refused", static_cast<long long>(refusedEpochs_));
  return utils::NotWrittenByFileLine(
      droppedEpochs_ + leftAtStop_ + refusedEpochs_, "epochs",
      utils::Sprintf("%lld dropped from a full queue, %lld left unwritten at the end%s",
                     static_cast<long long>(droppedEpochs_), static_cast<long long>(leftAtStop_), refused),
      lostByFile_, GetLastWriteError());
}

std::string GnssRinexObs3xWriterRt::UnlistedText() const {
  std::lock_guard lk(unlistedMu_);
  std::string line;
  for (const auto& [key, n] : unlisted_) {
    const std::string_view code = gnss::GetSignalCode(key.first, key.second);
    line += utils::Sprintf("%s%c%s %lld", line.empty() ? "" : ", ", gnss::SysLetter(key.first)[0],
                           code.empty() ? std::to_string(key.second) : std::string(code), static_cast<long long>(n));
  }
  return line.empty() ? line : "cells left out, their signal finding no room in the file's types: " + line;
}

std::string GnssRinexObs3xWriterRt::NoChannelText() const {
  std::lock_guard lk(unlistedMu_);
  return gnss::GloNoChannelText(noChannel_);
}

void GnssRinexObs3xWriterRt::countNoChannel(const gnss::RtcmMsmEpoch& e, const gnss::RinexHeader& types) {
  const std::vector<uint8_t>* l = types.List(gnss::SYS_GLO);
  if (!l || l->empty()) return;
  e.Foreach([&](uint8_t sys, gnss::RtcmMsm& m) {
    if (sys != gnss::SYS_GLO) return;
    std::shared_lock rd(m.procLocker);
    const gnss::RtcmMsmHeader& h = *m.Header;
    for (const auto& op : m.ObsV) {
      if (!op || op->NoChannel == 0) continue;
      int64_t n = 0;
      for (int g = 0; g < h.SigN && g < 32; ++g)
        if ((op->NoChannel >> g & 1) && std::find(l->begin(), l->end(), h.Sigs[size_t(g)]) != l->end()) ++n;
      if (n == 0) continue;
      std::lock_guard lk(unlistedMu_);
      noChannel_[op->PrnID] += n;
    }
  });
}

void GnssRinexObs3xWriterRt::countUnlisted(const gnss::RtcmMsmEpoch& e, const gnss::RinexHeader& types) {
  e.Foreach([&](uint8_t, gnss::RtcmMsm& m) {
    const gnss::RtcmMsmHeader& h = *m.Header;
    const std::vector<uint8_t>* l = types.List(h.Sys);
    for (int g = 0; g < h.SigN && g < 32; ++g) {
      if (l && std::find(l->begin(), l->end(), h.Sigs[size_t(g)]) != l->end()) continue;
      int64_t cells = 0;
      for (int sat = 0; sat < h.SatN; ++sat) {
        const size_t at = size_t(sat * h.SigN + g);
        if (at < h.CellMask.size() && h.CellMask[at]) ++cells;
      }
      if (cells == 0) continue;
      std::lock_guard lk(unlistedMu_);
      unlisted_[{h.Sys, h.Sigs[size_t(g)]}] += cells;
    }
  });
}

void GnssRinexObs3xWriterRt::learnTypes(gnssRinexObs3xWriterIOWriter& w, const gnssRinexObs3xWriterEpochCacheRec& rec) {
  gnss::RinexHeader grown = *w.rinexHeader;
  bool added = false;
  for (const auto& e : rec.epochList)
    e->Foreach([&](uint8_t, gnss::RtcmMsm& m) { added |= grown.CheckAddMsmHeader(*m.Header); });
  if (!added) return;
  if (w.write_size == 0) {
    for (uint8_t sys : {gnss::SYS_BDS, gnss::SYS_GPS, gnss::SYS_GLO, gnss::SYS_GAL, gnss::SYS_QZS}) grown.SortSign(sys);
    *w.rinexHeader = std::move(grown);
    return;
  }
  // the written lines end before the types that join their lists' ends
  if (w.typesAt < 0 || TypeLines <= 0) return;
  const std::string block = gnss::RinexTypeRecords(grown.PrintSignHeader(), RinexTypeSystems(grown), TypeLines);
  if (block.empty() || !rewriteAt(w, w.typesAt, block, "观测类型记录")) return;
  *w.rinexHeader = std::move(grown);
}

void GnssRinexObs3xWriterRt::requestPass() {
  {
    std::lock_guard lk(listMu_);
    if (cacheEpochReclst.empty()) return;
  }
  if (SyncWrite) {
    writeCache2File();
    return;
  }
  {
    std::lock_guard lk(closeMu_);
    ++closeW_;
  }
  Error err = utils::DefaultWorkers().PostTaskFunc(utils::Any(group_), [this] {
    (void)utils::PanicHandler([this] { writeCache2File(); });
    std::lock_guard lk(closeMu_);
    --closeW_;
    closeCv_.notify_all();
  });
  if (err) {
    std::lock_guard lk(closeMu_);
    --closeW_;
    closeCv_.notify_all();
    setWarning(utils::Sprintf("[%s]投递写入任务失败:%s", nowText(), err.Msg()));
    // an executor that takes no more (stopped at exit): written here, not left waiting
    writeCache2File();
  }
}

void GnssRinexObs3xWriterRt::FlushIfDue() {
  if (WriteInterval.ns <= 0) return;
  // a stream that pauses: its last epoch has had time to come whole
  if (join_.HeldFor() >= gnss::kEpochJoinWait)
    join_.Flush([this](gnss::RtcmMsmEpochInput::EpochPtr held) { checkInputEpoch(std::move(held)); });
  if (!curEpochCacheRec) return;
  {
    std::lock_guard lk(listMu_);
    if (!cacheEpochReclst.empty()) return;
  }
  const int64_t last = lastWriteCacheNs_.load();
  const int64_t since = last != 0 ? last : (HeldSince.IsZero() ? firstRecvRtcmT : HeldSince).UnixNanos();
  if (now().UnixNanos() - since < WriteInterval.ns) return;
  handOver();
  requestPass();
}

void GnssRinexObs3xWriterRt::NotifyDone() {
  if (msmInput) msmInput->Close();
  join_.Flush([this](gnss::RtcmMsmEpochInput::EpochPtr held) { checkInputEpoch(std::move(held)); });
  handOver();
  requestPass();
}

void GnssRinexObs3xWriterRt::waitPasses() {
  std::unique_lock lk(closeMu_);
  closeCv_.wait(lk, [this] { return closeW_ == 0; });
}

void GnssRinexObs3xWriterRt::Stop() {
  NotifyDone();
  if (StopPause.ns > 0 && !SyncWrite) std::this_thread::sleep_for(std::chrono::nanoseconds(StopPause.ns));
  waitPasses();
  {
    // whatever could not be written stays waiting, counted once
    std::lock_guard lk(listMu_);
    if (!stopped_)
      for (const auto& r : cacheEpochReclst)
        if (const int64_t n = r ? int64_t(r->Size()) : 0; n > 0) {
          leftAtStop_ += n;
          lostByFile_[r->ObsFileName] += n;
        }
    stopped_ = true;
  }
  // the files are let go
  closeAll();
}

double GnssRinexObs3xWriterRt::WriteDelaySecs() const {
  if (__writing_flag.load() == 0) return -1;
  return double(now().UnixNanos() - passStartNs_.load()) / 1e9;
}

std::string GnssRinexObs3xWriterRt::GetStatusString() const {
  size_t n = 0;
  {
    std::lock_guard lk(listMu_);
    n = listMade_ ? cacheEpochReclst.size() : 0;
  }
  return utils::Sprintf("epoch-cache-block-num:%d, recv-epoch-n:%d ", int(n), recv_epoch_n.load());
}

std::unique_ptr<gnss::RinexHeader> GnssRinexObs3xWriterRt::buildTypes(const std::string& name) {
  std::vector<EpochCacheRecPtr> recs;
  {
    std::lock_guard lk(listMu_);
    recs.assign(cacheEpochReclst.begin(), cacheEpochReclst.end());
  }
  std::unique_ptr<gnss::RinexHeader> h;
  if (SeedTypes) h = std::make_unique<gnss::RinexHeader>(*SeedTypes);
  int examined = 0;
  for (const auto& r : recs) {
    if (!r || r->ObsFileName != name) continue;
    std::lock_guard lk(r->mu);
    for (const auto& e : r->epochList) {
      if (!h) h = std::make_unique<gnss::RinexHeader>();
      ++examined;
      e->Foreach([&](uint8_t, gnss::RtcmMsm& m) { h->CheckAddMsmHeader(*m.Header); });
    }
    if (examined >= kTypeEpochs) break;
  }
  if (h)
    for (uint8_t sys : {gnss::SYS_BDS, gnss::SYS_GPS, gnss::SYS_GLO, gnss::SYS_GAL, gnss::SYS_QZS}) h->SortSign(sys);
  return h;
}

void GnssRinexObs3xWriterRt::appendEpoch(const gnss::RtcmMsmEpoch& e, const gnss::RinexHeader& types,
                                         const gnss::GnssSVStreamInfo* info, std::string& text) {
  // the lines go straight after the epoch line, whose count is set once they are written
  char head[64];
  const size_t at = text.size(), headLen = gnss::PutRinexEpochLine(head, e.EpochTime, 0, true);
  text.append(head, headLen);
  const int n = e.WriteRinex3String(types, text, info);
  countNoChannel(e, types);
  if (n == 0) setWarning(utils::Sprintf("[%s]未生成RINEX数据", nowText()));
  const size_t len = gnss::PutRinexEpochLine(head, e.EpochTime, size_t(n), true);
  text.replace(at, headLen, head, len);
}

bool GnssRinexObs3xWriterRt::tryWriteBlock(gnssRinexObs3xWriterIOWriter& w, gnssRinexObs3xWriterEpochCacheRec& rec) {
  std::string& text = block_;
  text.clear();
  blockEnds_.clear();
  const int64_t base = w.write_size;
  // phases of GLONASS satellites whose channels come after the header need
  // their slots in it: lines are kept for them
  const int gloLines = w.rinexHeader->List(gnss::SYS_GLO) && !w.rinexHeader->List(gnss::SYS_GLO)->empty()
                           ? std::max(GloSlotLines, 0)
                           : 0;
  if (w.write_size == 0) {
    // taken before the header: a channel told meanwhile is rewritten later
    w.gloSlots = gnss::RinexGloSlots(StreamInfo());
    text = HeaderText(*w.rinexHeader, rec.BeginObsTime, Time(), !CreatedAtWriting, gloLines, TypeLines);
    const size_t at = gloLines > 0 ? gnss::RinexGloSlotOffset(text) : std::string::npos;
    w.gloAt = at == std::string::npos ? -1 : int64_t(at);
    const size_t typesAt = TypeLines > 0 ? gnss::RinexTypeRecordOffset(text) : std::string::npos;
    // the records had no room in the lines kept: nothing joins them later
    const bool kept = typesAt != std::string::npos &&
                      !gnss::RinexTypeRecords(w.rinexHeader->PrintSignHeader(), RinexTypeSystems(*w.rinexHeader),
                                              TypeLines)
                           .empty();
    w.typesAt = kept ? int64_t(typesAt) : -1;
  }
  std::lock_guard lk(rec.mu);
  // a slot record that cannot be rewritten leaves its warning; the epochs
  // are in the file, so the record is not failed (it would be written twice)
  if (!rec.text.empty()) {
    for (size_t end : rec.textEnds) blockEnds_.push_back(base + int64_t(text.size() + end));
    if (!writeText(w, text) || !writeText(w, rec.text)) return false;
    (void)updateGloSlots(w, gloLines);
    return true;
  }
  const gnss::GnssSVStreamInfo info = StreamInfo();
  int64_t flushed = 0;
  for (const auto& e : rec.epochList) {
    countUnlisted(*e, *w.rinexHeader);
    appendEpoch(*e, *w.rinexHeader, &info, text);
    blockEnds_.push_back(base + flushed + int64_t(text.size()));
    if (text.size() >= writeCacheBlockSize) {
      if (!writeText(w, text)) return false;
      flushed += int64_t(text.size());
      text.clear();
    }
  }
  if (!writeText(w, text)) return false;
  // the record follows every channel told up to the epochs just written
  (void)updateGloSlots(w, gloLines);
  return true;
}

void GnssRinexObs3xWriterRt::writeCache2File() {
  {
    std::lock_guard lk(listMu_);
    if (cacheEpochReclst.empty()) return;
  }
  if (cut_) return;
  int32_t expect = 0;
  if (!__writing_flag.compare_exchange_strong(expect, 1)) return;
  lastWriteCacheNs_ = now().UnixNanos();
  passStartNs_ = lastWriteCacheNs_.load();
  std::string lastName;
  for (;;) {
    setStep("0");
    EpochCacheRecPtr rec;
    {
      std::lock_guard lk(listMu_);
      if (!cacheEpochReclst.empty()) rec = cacheEpochReclst.front();
      writing_ = rec;
    }
    if (!rec) {
      setStep("981");
      break;
    }
    setStep("2");
    IOWriterPtr w = checkWriter(rec->ObsFileName, rec->Gen);
    if (!w && isRefused(rec->ObsFileName)) {
      // another output holds the name for the rest of the run: its epochs
      // are lost, counted, and the records of other names go on
      std::lock_guard lk(listMu_);
      if (!cacheEpochReclst.empty() && cacheEpochReclst.front() == rec) {
        cacheEpochReclst.pop_front();
        const int64_t n = int64_t(rec->Size());
        refusedEpochs_ += n;
        lostByFile_[rec->ObsFileName] += n;
      }
      continue;
    }
    if (!w) {
      passFailed(false);  // its warning names the file and the reason
      break;
    }
    setStep("3");
    if (w->write_size == 0 || !w->rinexHeader) {
      if (!w->rinexHeader) w->rinexHeader = buildTypes(rec->ObsFileName);
      if (!w->rinexHeader) break;
    }
    if (rec->text.empty()) learnTypes(*w, *rec);
    setStep("4");
    const auto t0 = std::chrono::steady_clock::now();
    const int64_t size0 = writefile_size.load();
    const int64_t at = w->write_size;
    if (!tryWriteBlock(*w, *rec)) {
      if (KeepWholeEpochs) {
        // the file ends on the last whole epoch record that reached it; those
        // epochs are in, and nothing more is written
        const size_t whole = utils::CutToWholeRecords(w->realfilename, blockEnds_, at);
        auto [size, err] = utils::FileSize(w->realfilename);
        w->write_size = err ? 0 : size;
        epochs_in_files_ += int64_t(whole);
        cut_ = true;
      } else if (::truncate(w->realfilename.c_str(), off_t(at)) == 0) {
        // what reached the file of the block comes out again, so that the file
        // ends on a whole epoch record and a later pass writes the block whole
        w->write_size = at;
      }
      passFailed(true);
      break;
    }
    epochs_in_files_ += int64_t(rec->Size());
    {
      std::lock_guard lk(listMu_);
      if (!cacheEpochReclst.empty() && cacheEpochReclst.front() == rec) cacheEpochReclst.pop_front();
    }
    if (SyncWrite && rec->text.capacity() > spareText_.capacity()) {
      // only this thread fills records: the written text's memory serves the next
      std::lock_guard lk(rec->mu);
      spareText_.swap(rec->text);
      spareText_.clear();
    }
    lastName = rec->ObsFileName;
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const uint64_t grown = uint64_t(writefile_size.load() - size0);
    if (secs > 0)
      setInfo(utils::Sprintf("[%s] size:%s, t:%.2f (s), speed:%s/s", nowText(), utils::HumanFilesizeU(grown), secs,
                             utils::HumanFilesizeU(uint64_t(double(grown) / secs))));
    else
      setInfo(utils::Sprintf("[%s] size:%s, t:%.2f (s)", nowText(), utils::HumanFilesizeU(grown), secs));
  }
  {
    std::lock_guard lk(listMu_);
    writing_.reset();
  }
  // files of other names idle for long are let go (reopened for appending)
  if (!lastName.empty()) closeIdle(lastName);
  setStep(utils::Sprintf("991, flag:[%d]", __writing_flag.load()));
  __writing_flag = 0;
  setStep(utils::Sprintf("993, flag:[%d]", __writing_flag.load()));
}

}  // namespace gnssplugs
