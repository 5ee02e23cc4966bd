#include "ornis/gnss/RinexFilePlugins.h"

#include <cmath>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "gnss/GnssSVStreamInfo.h"
#include "gnss/RtcmDispatch.h"
#include "gnss/RtcmTime.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/FactoryVars.h"
#include "utils/Logger.h"
#include "utils/PatrolTask.h"
#include "utils/StrUtils.h"
#include "utils/TimeUtils.h"

namespace gnssplg {

namespace {

constexpr const char* kReleased = "插件已经被释放!";

void Reply(prjhttpserv::PlgHttpRec& rec, const std::string& title, const SuperValue& v) {
  if (rec.QryAsInt("json", 0) == 1) prjhttp::ResponseJSON2(rec.RespW, v);
  else prjhttp::JSON2TableRec(rec.RespW, title, v.AsJSONBytesEx(false, false));
}

std::string TimeText(const utils::Time& t) { return t.IsZero() ? std::string() : utils::DateTimeString2(t); }

std::string Text(const SuperValue& conf, const char* key) {
  return utils::ReplacePlaceholder(conf.StringByName(key, ""), "$$", "$$");
}

// the first epoch as the stream's own ephemerides or 1013 date it (a 10-bit
// GPS week in the cycle nearest start), zero until they do
utils::Time OwnFirstEpoch(const gnss::RtcmFileScan& s, const utils::Time& start) {
  return s.obsMsgs > 0 ? s.OwnFirstEpoch(start) : utils::Time();
}

// The log line for a stream whose own date (own) puts its epochs in
// another week than start, else the clock, would; empty when they agree.
// The clock dates by its own rule (never into the future), not by the
// nearest week: a stream a day ahead of its time of week is the week before.
std::string AwayNote(const gnss::RtcmFileScan& s, const utils::Time& start, const utils::Time& own) {
  const utils::Time other = start.IsZero() ? gnss::ClockDatedEpoch(s.firstTow, s.spanMs) : s.FirstEpochNear(start);
  if (own.IsZero() || std::abs(utils::SecondSub(own, other)) <= 86400) return {};
  return utils::Sprintf("the stream's %s date its first epoch %s GPS, not %s by %s: its own date is taken",
                        std::string(s.info.EphemerisRefTime().IsZero() ? "1013" : "ephemerides"),
                        utils::DateTimeString2(own.ToUTC()), utils::DateTimeString2(other.ToUTC()),
                        std::string(start.IsZero() ? "the clock's week" : "starttime"));
}

// Whether the stream's latest epoch lies within the hold bound of the
// clock's time of week: a live stream, which the clock dates rightly. A
// replayed recording is not, however fast or slowly it comes.
bool RunsWithTheClock(const gnss::RtcmFileScan& s) {
  if (s.obsMsgs == 0) return false;
  constexpr int64_t kWeekMs = int64_t(gnss::WEEK_SECS) * 1000;
  const int64_t now = int64_t(gnss::DecodeGpsTime(gnss::GetNowGPST()).second * 1000);
  int64_t d = ((int64_t(s.firstTow) + s.spanMs - now) % kWeekMs + kWeekMs) % kWeekMs;
  if (d > kWeekMs / 2) d -= kWeekMs;
  return std::abs(d) <= gnss::kStreamDatingSpanMs;
}

}  // namespace

// ---------------------------------------------------------------- observations

RinexObsFilePlg::RinexObsFilePlg()
    : w_(gnssplugs::NewGnssRinexObs3xWriterRt()), dater_(std::make_unique<gnss::RtcmFileScanner>()) {
  w_->WriteInterval = kDefaultWriteInterval;
  framer_.OutputWarning = false;
  // bad frames are counted as the batch conversions count them (CrcRefused):
  // a refused frame whose bytes hold another preamble is searched again,
  // and reaches no error callback
  framer_.OnErr = [](int, const utils::Error&) { return true; };
  framer_.OnRtcmBuf = [this](gnss::ByteSpan f) {
    // refused by every decoder: counted and said here (the first at once)
    if (msmRefused_.Take(f)) {
      if (msmRefused_.n == 1) utils::Log().WarnTypef("RINEX", "[%s]%s", PlugId(), msmRefused_.Text());
      return;
    }
    if (!pendingRef_.IsZero()) {
      utils::Time probe = ref_;
      const gnss::GnssRtcmData old = gnssplugs::RtcmFrameItem(f, probe);
      if (old.TypeId == 2 && !old.RtcmTime.Equal(lastUndated_)) {
        ref_ = pendingRef_;
        streamTime_.Reset();
        pendingRef_ = utils::Time();
      }
    }
    // each epoch is resolved near the one before it, a GLONASS one without
    // its day near the stream's time where one far message came before it
    utils::Time near = ref_;
    if (f.size() >= 13 && gnss::GetNaviSysByMsmId(uint16_t(utils::GetBitU64(f, 24, 12))) == gnss::SYS_GLO)
      near = streamTime_.DaylessRef(uint32_t(utils::GetBitU64(f, 48, 30)), ref_);
    const gnss::GnssRtcmData item = gnssplugs::RtcmFrameItem(f, near);
    if (item.TypeId == 2) {
      ref_ = near;
      streamTime_.Saw(item.RtcmTime);
    }
    const auto id = uint16_t(item.MsgId);
    if (item.TypeId != 2) redateByEphemeris(id, f);
    // the epochs the stream's own date did not place
    if (item.TypeId == 2 && datedBy_ != "stream" && !item.RtcmTime.Equal(lastUndated_)) {
      lastUndated_ = item.RtcmTime;
      ++undatedEpochs_;
    }
    if (gnss::IsObservationMsg(id) && !(item.TypeId == 2 && gnssplugs::Rinex3WritesObsMsg(id)) &&
        notWritten_[id]++ == 0)
      utils::Log().WarnTypef("RINEX", "[%s]observation messages %d (%s) are not written: %s", PlugId(), int(id),
                             gnss::ObservationMsgName(id), std::string(gnssplugs::kRinex3ObsWrites));
    w_->OnRecvGnssDataRec(Any(), item);
  };
}

RinexObsFilePlg::~RinexObsFilePlg() {
  stopFlushCheck();
  finish();
}

void RinexObsFilePlg::startFlushCheck() {
  if (!flushKey_.empty()) return;
  flushKey_ = utils::Sprintf("gnss.rinex.obs.flush-%p", static_cast<const void*>(this));
  std::weak_ptr<plgbasev0::ProjBasePlugin> weak = weak_from_this();
  auto& patrol = utils::DefaultPatrolTask();
  patrol.AddTask(Any(flushKey_), utils::kSecond, [weak](const Any&, const utils::AnyList&) {
    auto self = std::static_pointer_cast<RinexObsFilePlg>(weak.lock());
    if (!self) return;
    // a delivery in progress makes its own check at the epoch's end
    std::unique_lock lk(self->mu_, std::try_to_lock);
    if (lk.owns_lock() && !self->finished_) {
      self->date(false);  // a live stream that pauses undated is not held longer
      self->w_->FlushIfDue();
    }
  });
  patrol.CheckStart();
}

void RinexObsFilePlg::stopFlushCheck() {
  if (flushKey_.empty()) return;
  utils::DefaultPatrolTask().DelTask(Any(flushKey_));
  flushKey_.clear();
}

Error RinexObsFilePlg::ReloadConf(SuperValue conf) {
  {
    std::lock_guard lk(mu_);
    gnssplugs::GnssRinexObs3xWriterRt& w = *w_;
    // its log lines name the plug-in; set before any pass reads it
    if (w.GetRecvEpochNum() == 0) w.Id = PlugId();
    if (conf.Exists("filefmt")) w.Filefmt = Text(conf, "filefmt");
    w.OutputLabel = utils::Sprintf("plug-in \"%s\" filefmt \"%s\"", PlugId(), w.Filefmt);
    if (conf.Exists("mountpoint")) {
      w.MountPoint = conf.StringByName("mountpoint", "");
      // a service stream is known by its mount point: the marker when the
      // stream names no station (an id of 0) and none is configured
      w.MarkerFallback = w.MountPoint;
    }
    if (conf.Exists("markername")) w.MarkerName = conf.StringByName("markername", "");
    if (conf.Exists("observer")) w.Observer = conf.StringByName("observer", "");
    if (conf.Exists("agency")) w.Agency = conf.StringByName("agency", "");
    if (conf.Exists("receiver-no")) w.ReceiverNo = conf.StringByName("receiver-no", "");
    if (conf.Exists("receiver-type")) w.ReceiverType = conf.StringByName("receiver-type", "");
    if (conf.Exists("receiver-ver")) w.ReceiverVer = conf.StringByName("receiver-ver", "");
    if (conf.Exists("ant-no")) w.AntNumber = conf.StringByName("ant-no", "");
    if (conf.Exists("ant-type")) w.AntType = conf.StringByName("ant-type", "");
    if (conf.Exists("epoch-num")) w.ConfigCacheEpochNum(int(conf.AsInt("epoch-num", 300)));
    if (conf.Exists("write-interval")) {
      const std::string text = conf.StringByName("write-interval", "");
      const utils::Duration d = utils::ParseDuration(text);
      // held epochs are never kept back longer than a period that reads
      if (d.ns > 0) {
        w.WriteInterval = d;
      } else {
        w.WriteInterval = kDefaultWriteInterval;
        utils::Log().WarnTypef("RINEX", "[%s]write-interval \"%s\" is no period: %ds kept", PlugId(), text,
                               int(kDefaultWriteInterval.WholeSeconds()));
      }
    }
    if (conf.Exists("interval")) w.FixInterval = conf.AsInt("interval", 0);
    if (conf.Exists("append")) w.AppendIfFileExist = conf.AsInt("append", 1) == 1 ? 1 : 0;
    // MSMs carry a time of week: the week comes from the stream's own
    // ephemerides or 1013, else this UTC text, else the clock
    if (conf.Exists("starttime")) {
      start_ = utils::TryStrToTime(conf.StringByName("starttime", ""), utils::Location::UTC(), utils::Time());
      if (!holding_ && datedBy_ != "stream") ref_ = start_, streamTime_.Reset();
    }
  }
  (void)ReloadInputConf(conf, plgbasev0::CallbackAny(plgbasev0::DispatchCallback<RinexObsFilePlg>(weak_from_this())));
  startFlushCheck();
  return Error();
}

std::pair<Any, Error> RinexObsFilePlg::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return ReloadOrRelease(kind, arg, [this](SuperValue conf) { return ReloadConf(conf); }, [this] { finish(); });
}

Error RinexObsFilePlg::DispatchData(const std::string&, const Any&, const Any& data, const Any& tag) {
  if (ReleaseFlag() == 1) return utils::NewError(kReleased);
  const auto* b = data.Get<utils::Bytes>();
  if (b) input(*b, plgbase::CanWait(tag));
  return Error();
}

void RinexObsFilePlg::input(const utils::Bytes& b, bool canWait) {
  std::lock_guard lk(mu_);
  if (finished_) return;
  w_->InputCanWait = canWait;
  if (b.empty()) {
    date(true);
    // the frames a candidate pending at the end hid
    (void)framer_.Finish();
    badFrames_ = framer_.CrcRefused;
    w_->NotifyDone();  // the end of the input
    return;
  }
  const gnss::ByteSpan bytes(b.data(), b.size());
  if (dater_) dater_->Input(bytes);
  if (holding_) {
    if (held_.empty()) {
      heldSince_ = std::chrono::steady_clock::now();
      heldWall_ = utils::Time::Now();
    }
    held_.insert(held_.end(), b.begin(), b.end());
    date(false);
    return;
  }
  if (dater_) date(false);
  framer_.InputBuf(bytes);
  badFrames_ = framer_.CrcRefused;
}

void RinexObsFilePlg::date(bool atEnd) {
  if (!dater_) return;
  const gnss::RtcmFileScan& s = dater_->Current();
  const utils::Time own = OwnFirstEpoch(s, start_);
  // the note is made once the stream is dated, not for each block it waits
  auto sayOwn = [&] {
    const std::string away = AwayNote(s, start_, own);
    if (!away.empty()) utils::Log().WarnTypef("RINEX", "[%s]%s", PlugId(), away);
    return !away.empty();
  };
  if (holding_) {
    // The bound is the stream's own time and size. The write interval ends
    // the wait too where it can date nothing wrongly (a start time given, a
    // live stream), so that a killed recording keeps its epochs; a replay
    // paced slower than its stream still waits for its own date.
    const bool waited = atEnd || held_.size() >= kDatingBytes || s.spanMs >= kDatingSpanMs ||
                        ((!start_.IsZero() || RunsWithTheClock(s)) &&
                         std::chrono::steady_clock::now() - heldSince_ >=
                             std::chrono::nanoseconds(std::max<int64_t>(w_->WriteInterval.ns, 0)));
    // a 1013 dates the stream only when no ephemeris comes while it waits
    // and one across a week's turn from its epoch only when nothing surer does
    if ((own.IsZero() || s.info.EphemerisRefTime().IsZero() || s.info.EphemerisDateAcross()) && !waited) return;
    holding_ = false;
    if (!own.IsZero()) {
      datedBy_ = "stream";
      ref_ = own;
      sayOwn();
      dater_.reset();
    } else {
      datedBy_ = start_.IsZero() ? "clock" : "starttime";
      ref_ = start_;
    }
    streamTime_.Reset();
    std::vector<uint8_t> held;
    held.swap(held_);
    framer_.InputBuf(gnss::ByteSpan(held.data(), held.size()));
    badFrames_ = framer_.CrcRefused;
    // the time they were held counts towards the first write's interval
    if (!held.empty()) w_->HeldSince = heldWall_;
    if (datedBy_ != "stream" && undatedEpochs_ > 0)
      utils::Log().WarnTypef("RINEX", "[%s]the stream gave no date (ephemeris or 1013) in its first %d s: %d epochs "
                             "dated by %s, and those after them until it does",
                             PlugId(), int(kDatingSpanMs / 1000), undatedEpochs_,
                             std::string(start_.IsZero() ? "the clock's week" : "starttime"));
    return;
  }
  if (own.IsZero()) return;
  // dated before the stream told its date: its own from the epoch it has reached
  const utils::Time from = own.Add(utils::kMillisecond * s.spanMs);
  if (!AwayNote(s, start_, own).empty()) {
    utils::Log().WarnTypef("RINEX", "[%s]the stream's %s date it from %s GPS on: the %d epochs before were dated by %s",
                           PlugId(), std::string(s.info.EphemerisRefTime().IsZero() ? "1013" : "ephemerides"),
                           utils::DateTimeString2(from.ToUTC()), undatedEpochs_,
                           std::string(start_.IsZero() ? "the clock's week" : "starttime"));
    pendingRef_ = from;
    datedBy_ = "stream";
  }
  dater_.reset();
}

void RinexObsFilePlg::redateByEphemeris(uint16_t id, gnss::ByteSpan f) {
  // dated by the stream already: a later ephemeris that dates it otherwise
  // is another recording joined to it in time order of week
  if (datedBy_ != "stream" || !pendingRef_.IsZero() || ref_.IsZero()) return;
  if (id != 1019 && id != 1020 && id != 1042 && id != 1044 && id != 1045 && id != 1046) return;
  const int64_t tow = int64_t(std::llround(gnss::DecodeGpsTime(ref_).second * 1000));
  const utils::Time at = gnss::EphemerisEpochDate(id, f, tow);
  if (at.IsZero() || std::abs(utils::SecondSub(at, ref_)) <= 86400) return;
  utils::Log().WarnTypef("RINEX", "[%s]the stream's ephemerides date its epoch %s GPS at %s GPS: its epochs after it "
                         "take that date (recordings of other dates joined?)",
                         PlugId(), utils::DateTimeString2(ref_.ToUTC()), utils::DateTimeString2(at.ToUTC()));
  ++redated_;
  // the epoch under way keeps its date: the next ones take the new one
  pendingRef_ = at;
  lastUndated_ = ref_;
}

std::string RinexObsFilePlg::notWrittenText() const {
  std::string line = gnss::NotWrittenLine(notWritten_, [](uint16_t) { return false; }, "", gnssplugs::kRinex3ObsWrites);
  if (!line.empty()) line.pop_back();  // its line end
  return line;
}

void RinexObsFilePlg::finish() {
  stopFlushCheck();
  std::lock_guard lk(mu_);
  if (finished_) return;
  date(true);
  finished_ = true;
  w_->Stop();
  for (const std::string& line :
       {msmRefused_.Text(), notWrittenText(), w_->UnlistedText(), w_->NoChannelText(), w_->LostText(),
        w_->OrderText()})
    if (!line.empty()) utils::Log().WarnTypef("RINEX", "[%s]%s", PlugId(), line);
}

prjhttpserv::HttpResult RinexObsFilePlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  SuperValue v;
  v.SetKeyValue("filefmt", w_->Filefmt);
  v.SetKeyValue("status", w_->GetStatusString());
  v.SetKeyValue("write-interval-secs", w_->WriteInterval.Seconds());
  v.SetKeyValue("first-recv", TimeText(w_->GetFirstRecvRtcmT()));
  v.SetKeyValue("last-write", TimeText(w_->GetLastSuccWriteFileT()));
  v.SetKeyValue("write-size", w_->GetWriteFileSize());
  v.SetKeyValue("write-delay", w_->WriteDelaySecs());
  v.SetKeyValue("last-write-info", w_->GetLastWriteInfo());
  v.SetKeyValue("last-write-step", w_->GetLastWriteStep());
  v.SetKeyValue("warning", w_->GetLastWriteWarning());
  v.SetKeyValue("dropped-records", int64_t(w_->GetDroppedRecNum()));
  v.SetKeyValue("lost-epochs", w_->GetLostEpochNum());
  v.SetKeyValue("lost", w_->LostText());
  v.SetKeyValue("write-error", w_->GetLastWriteError());
  v.SetKeyValue("left-out", gnss::LeftOutLine(w_->UnlistedText(), w_->NoChannelText()));
  v.SetKeyValue("time-backs", w_->TimeBacks());
  v.SetKeyValue("repeated-epochs", w_->RepeatedEpochs());
  v.SetKeyValue("time-order", w_->OrderText());
  v.SetKeyValue("bad-frames", badFrames_.load());
  {
    std::lock_guard lk(mu_);
    v.SetKeyValue("dated-by", datedBy_);
    v.SetKeyValue("undated-epochs", undatedEpochs_);
    // places where a later ephemeris dated the stream otherwise
    v.SetKeyValue("dated-again", redated_);
    v.SetKeyValue("not-written", notWrittenText());
    v.SetKeyValue("msms-refused", msmRefused_.n);
    v.SetKeyValue("msm-refusals", msmRefused_.Text());
  }
  Reply(rec, PlugId(), v);
  return {};
}

// ---------------------------------------------------------------- ephemerides

RinexEphFilePlg::RinexEphFilePlg()
    : w_(gnssplugs::NewGnssRinexEph3xWriterRt()), dater_(std::make_unique<gnss::RtcmFileScanner>()) {
  framer_.OutputWarning = false;
  framer_.OnRtcmBuf = [this](gnss::ByteSpan f) {
    auto [eph, r] = gnss::DecodeRtcmEph(f, 24);
    if (eph && r >= 0) {
      // an ephemeris before the stream dates itself waits for its date (a
      // toe across a week's turn from its epoch is sent with either week,
      // and the stream's date goes before a start time): then it is placed
      // near the epochs it came among
      const bool waiting = !dated_ || dater_ != nullptr;
      if (waiting && early_.size() < kEarlyEphs) {
        early_.emplace_back(f.begin(), f.end());
        return;
      }
      takeEarly();  // waited as long as it may: the held ones first, in their order
      takeEph(f, std::move(eph));
      return;
    }
    if (auto [msm, mr] = gnss::DecodeRtcmMsm(f, 24); msm && mr >= 0) {
      lastRtcmT_ = msm->Header->DecodeTime(lastRtcmT_);
      if (dated_ && !dater_) takeEarly();
      return;
    }
    if (auto item = gnss::DecodeRtcmPack(f, 24)) {
      if (item->RefUtc.IsZero()) item->RefUtc = lastRtcmT_;
      w_->InputRtcmData(Any(), *item);
    }
  };
}

void RinexEphFilePlg::takeEarly() {
  std::vector<std::vector<uint8_t>> early;
  early.swap(early_);
  for (const auto& f : early) {
    const gnss::ByteSpan b(f.data(), f.size());
    auto [eph, r] = gnss::DecodeRtcmEph(b, 24);
    if (eph && r >= 0) takeEph(b, std::move(eph));
  }
}

void RinexEphFilePlg::takeEph(gnss::ByteSpan f, std::unique_ptr<gnss::RtcmEph> eph) {
  // Until a start time or an ephemeris dates the recording, an
  // ephemeris came in the week it carries (10-bit weeks in the clock's
  // cycle) at the time of week of the last epoch. The first Galileo or
  // BDS week dates the recording, and the 10-bit weeks and the MSMs
  // after it are placed near it.
  utils::Time came;
  if (!dated_) {
    const int64_t tow = lastRtcmT_.IsZero() ? -1 : int64_t(gnss::DecodeGpsTime(lastRtcmT_).second * 1000);
    gnss::GnssSVStreamInfo one;
    (void)gnss::GnssSvStreamInfoFromRtcm(one, uint16_t(utils::GetBitU64(f, 24, 12)), f, tow);
    came = one.EphemerisRefTime();
    if (one.EphemerisDateWhole() && !one.EphemerisDateAcross()) {
      dated_ = true;
      lastRtcmT_ = came;
    }
  }
  // toc and toe near the time it came; GLONASS, and a kind the scan does
  // not read (BDS 28-30), take the last epoch's
  eph->RefUtcTime = dated_ || eph->Sys == gnss::SYS_GLO || came.IsZero() ? lastRtcmT_ : came;
  eph->DecodeEphTime();
  if (!dated_ && eph->OwnDate) {
    dated_ = true;
    lastRtcmT_ = eph->Time;
  }
  gnss::GnssRtcmData item;
  item.MsgId = eph->MsgId;
  item.TypeId = 1;
  item.Sys = eph->Sys;
  item.RawBuf.assign(f.begin(), f.end());
  item.Data = std::shared_ptr<gnss::RtcmEph>(std::move(eph));
  w_->InputRtcmData(Any(), item);
}

RinexEphFilePlg::~RinexEphFilePlg() {
  std::lock_guard lk(mu_);
  closeLocked();
}

void RinexEphFilePlg::closeLocked() {
  w_->Close();
  // what could not be written is counted once, at the first release
  if (lostSaid_) return;
  if (const std::string line = w_->LostText(); !line.empty()) {
    lostSaid_ = true;
    utils::Log().WarnTypef("RINEX", "[%s]%s", PlugId(), line);
  }
}

Error RinexEphFilePlg::ReloadConf(SuperValue conf) {
  {
    std::lock_guard lk(mu_);
    if (w_->GetBodyCnt() == 0) w_->Id = PlugId();
    if (conf.Exists("filefmt")) w_->Filefmt = Text(conf, "filefmt");
    w_->OutputLabel = utils::Sprintf("plug-in \"%s\" filefmt \"%s\"", PlugId(), w_->Filefmt);
    if (conf.Exists("sys")) w_->Sys = uint8_t(conf.AsInt("sys", 255));
    if (conf.Exists("cache-size")) w_->ConfigWriteCacheSize(int(conf.AsInt("cache-size", 1024)));
    // a UTC text near the recording: the weeks are completed near it until
    // the stream dates itself (its ephemerides, then its 1013), else near
    // the recording's first self-dated ephemeris, else the clock
    if (conf.Exists("starttime")) {
      start_ = utils::TryStrToTime(conf.StringByName("starttime", ""), utils::Location::UTC(), utils::Time());
      if (dater_) {
        lastRtcmT_ = start_;
        dated_ = !lastRtcmT_.IsZero();
      }
    }
  }
  (void)ReloadInputConf(conf, plgbasev0::CallbackAny(plgbasev0::DispatchCallback<RinexEphFilePlg>(weak_from_this())));
  return Error();
}

std::pair<Any, Error> RinexEphFilePlg::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return ReloadOrRelease(kind, arg, [this](SuperValue conf) { return ReloadConf(conf); }, [this] {
    std::lock_guard lk(mu_);
    closeLocked();
  });
}

Error RinexEphFilePlg::DispatchData(const std::string&, const Any&, const Any& data, const Any&) {
  if (ReleaseFlag() == 1) return utils::NewError(kReleased);
  const auto* b = data.Get<utils::Bytes>();
  if (b) input(*b);
  return Error();
}

void RinexEphFilePlg::input(const utils::Bytes& b) {
  std::lock_guard lk(mu_);
  if (b.empty()) {
    // the frames a candidate pending at the end hid belong to the input
    (void)framer_.Finish();
    // the end of the input: a date across a week's turn waited in vain
    if (dater_) {
      const gnss::RtcmFileScan& s = dater_->Current();
      if (const utils::Time own = OwnFirstEpoch(s, start_); !own.IsZero()) {
        lastRtcmT_ = own.Add(utils::kMillisecond * s.spanMs);
        dated_ = true;
        dater_.reset();
      }
    }
    takeEarly();  // the stream never dated itself: each as it reads
    w_->WriteCache2File();  // the end of the input
    return;
  }
  const gnss::ByteSpan bytes(b.data(), b.size());
  if (dater_) {
    // the stream's own date, once it has one, places what comes, before any start time
    dater_->Input(bytes);
    const gnss::RtcmFileScan& s = dater_->Current();
    // as the observation file plug-in: a date that rests only on ephemerides
    // across a week's turn from their epoch waits for a surer one (a 1013, an
    // ephemeris of the epoch's week) as long as the stream's own time allows
    const bool across = !s.info.EphemerisRefTime().IsZero() && s.info.EphemerisDateAcross() && s.paramTime.IsZero();
    if (const utils::Time own = OwnFirstEpoch(s, start_); !own.IsZero() && (!across || s.spanMs >= gnss::kStreamDatingSpanMs)) {
      if (const std::string away = AwayNote(s, start_, own); !away.empty())
        utils::Log().WarnTypef("RINEX", "[%s]%s", PlugId(), away);
      lastRtcmT_ = own.Add(utils::kMillisecond * s.spanMs);
      dated_ = true;
      dater_.reset();
      takeEarly();
    }
  }
  framer_.InputBuf(bytes);
}

std::string RinexEphFilePlg::CheckGetLatestFile() {
  std::lock_guard lk(mu_);
  // a reader needs the file now: ephemerides still waiting for the stream's
  // date (a stream of ephemerides alone never dates itself by an epoch) are
  // taken as they read
  takeEarly();
  return w_->CheckWriteAndGetLatestFile();
}

prjhttpserv::HttpResult RinexEphFilePlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  SuperValue v;
  std::lock_guard lk(mu_);
  v.SetKeyValue("filefmt", w_->Filefmt);
  v.SetKeyValue("cache-size", int64_t(w_->GetWriteCacheSize()));
  v.SetKeyValue("eph-n", int64_t(w_->GetBodyCnt()));
  v.SetKeyValue("last-file", w_->LastWriteFile());
  v.SetKeyValue("warning", w_->LastWriteWarning());
  v.SetKeyValue("lost-records", w_->GetLostRecordNum());
  v.SetKeyValue("lost", w_->LostText());
  v.SetKeyValue("write-error", w_->LastWriteError());
  Reply(rec, PlugId(), v);
  return {};
}

std::pair<Any, Error> CreateRinexObsFilePlgFunc(const AnyList& args) {
  return plgbasev0::CreatePlugin<RinexObsFilePlg>(args);
}

std::pair<Any, Error> CreateRinexEphFilePlgFunc(const AnyList& args) {
  return plgbasev0::CreatePlugin<RinexEphFilePlg>(args);
}

void RegisterGnssFilePlugins() {
  static const bool once = [] {
    (void)utils::RegisterCreate(kRinexObsFileType, CreateRinexObsFilePlgFunc);
    (void)utils::RegisterCreate(kRinexEphFileType, CreateRinexEphFilePlgFunc);
    return true;
  }();
  (void)once;
}

}  // namespace gnssplg
