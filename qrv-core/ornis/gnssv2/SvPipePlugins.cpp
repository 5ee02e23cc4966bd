#include "ornis/gnssv2/SvPipePlugins.h"
#include "ornis/gnssv2/Vrs1005Collect.h"
#include "ornis/gnssv2/NtripStreamPlugins.h"

#include "ornis/gnssv2/PlgGnssCaster.h"

#include <chrono>
#include <cmath>

#include "utils/PatrolTask.h"
#include "ornis/gnssv2/PlgGPST.h"
#include "ornis/gnssv2/PlgGnssMulti2One.h"
#include "ornis/gnssv2/PlgNmeaPickup.h"
#include "ornis/gnssv2/PlgRtcmSaveFile.h"
#include "ornis/gnssv2/PlgVrsCaster.h"
#include "ornis/gnssv2/VrsMpNearestSrc.h"
#include "ornis/gnssv2/VrsMpProxySrc.h"
#include "ornis/gnssv2/SvHemiDecPlugin.h"
#include "ornis/gnssv2/RtcmAdapterPlugin.h"
#include "ornis/gnssv2/RtcmAnalyzerEpochPlugin.h"
#include "ornis/gnssv2/SvRtcmEncPlugin.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "gnss/RtcmFileScan.h"
#include "gnss/RtcmTime.h"
#include "utils/FileUtils.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/FactoryVars.h"
#include "utils/Logger.h"
#include "utils/MultiGroupTask.h"
#include "utils/TimeUtils.h"

namespace gnssv2 {

namespace {
constexpr const char* kReleased = "插件已经被释放!";
// the jumps back in time said in the log; the rest are counted only
constexpr int64_t kSaidTimeBacks = 10;

// what an exact repeat of an epoch repeats: its observations as decoded
// (not the loss-of-lock indicators a writer sets)
uint64_t SvEpochHash(const gnss::GnssSVEpoch& e) {
  uint64_t h = gnss::kHashSeed;
  e.Each([&](uint8_t sys, gnss::GnssSVObs& o) {
    h = gnss::HashBytes(h, &sys, 1);
    h = gnss::HashBytes(h, &o.Satid, sizeof o.Satid);
    for (const std::array<double, 32>* a : {&o.PsRngV, &o.PhRngV, &o.Doppler})
      h = gnss::HashBytes(h, a->data(), sizeof *a);
    h = gnss::HashBytes(h, o.Cnr.data(), sizeof o.Cnr);
    h = gnss::HashBytes(h, o.LkInd.data(), sizeof o.LkInd);
    h = gnss::HashBytes(h, o.LkT.data(), sizeof o.LkT);
  });
  return h;
}
std::string TimeText(const utils::Time& t) { return t.IsZero() ? std::string() : utils::DateTimeString2(t); }
// the satellites and signals of an epoch that the bit ended early, given to
// it: a satellite or signal it has already keeps its first values
void JoinSvEpochs(gnss::GnssSVEpoch& into, gnss::GnssSVEpoch& from) {
  from.Each([&](uint8_t sys, gnss::GnssSVObs& o) {
    gnss::GnssSVObsList* l = into.GetNaviObs(sys);
    if (!l) return;
    gnss::GnssSVObs* have = l->FindObs(o.Satid);
    if (!have) {
      l->CopyObs(o);
      return;
    }
    for (size_t k = 0; k < 32; ++k) {
      if (have->IsSignalValidIdx(int(k)) || !o.IsSignalValidIdx(int(k))) continue;
      have->PsRngV[k] = o.PsRngV[k];
      have->PhRngV[k] = o.PhRngV[k];
      have->Doppler[k] = o.Doppler[k];
      have->LkT[k] = o.LkT[k];
      have->HalfAmb[k] = o.HalfAmb[k];
      have->Cnr[k] = o.Cnr[k];
      have->LLI[k] = o.LLI[k];
      have->LkInd[k] = o.LkInd[k];
      have->LkKind[k] = o.LkKind[k];
    }
  });
  // what the stream had told by the later message
  if (from.Stream) into.Stream = from.Stream;
}

}  // namespace

void ReplyObject(prjhttpserv::PlgHttpRec& rec, const std::string& title, const SuperValue& v) {
  if (rec.QryAsInt("json", 0) == 1) {
    prjhttp::ResponseJSON2(rec.RespW, v);
  } else {
    prjhttp::JSON2TableRec(rec.RespW, title, v.AsJSONBytesEx(false, false));
  }
}

void PipeStatusPage(prjhttpserv::PlgHttpRec& rec, const std::string& title, utils::SyncCycleList<>& msgs,
                    const std::function<SuperValue()>& status) {
  switch (rec.QryAsInt("type", 0)) {
    case 99: ReplyObject(rec, title, status()); break;
    case 98: rec.ResponseSyncListNEx(msgs); break;
    case 1: ReplyEmptyList(rec, title); break;
    default:
      prjhttp::ResponseBodyHtml(rec.RespW,
                                "<div><a href=\"status?type=99\">status</a></div>"
                                "<div><a href=\"status?type=98&n=100&searchval=\">msglist</a></div>"
                                "<div><a href=\"status?type=1&n=100&searchval=\">lst</a></div>");
  }
}

void ReplyEmptyList(prjhttpserv::PlgHttpRec& rec, const std::string& title) {
  if (rec.QryAsInt("json", 0) == 1) {
    prjhttp::ResponseJSON2(rec.RespW, wrapper::NewSVArray());
  } else {
    prjhttp::JSON2Table(rec.RespW, title, "[]");
  }
}

// ---------------------------------------------------------------- decoder

GnssSvRtcmDecPlg::GnssSvRtcmDecPlg() = default;

Error GnssSvRtcmDecPlg::ReloadConf(SuperValue conf) {
  std::shared_ptr<plgbase::InnerEx> out;
  {
    std::lock_guard lk(mu_);
    if (!outputEx_) {
      outputEx_ = plgbase::NewInnerEx();
      outputEx_->ConfigOwnerPlug(Any(std::static_pointer_cast<utils::Object>(shared_from_this())));
    }
    out = outputEx_;
    epochByTime_ = conf.AsInt("epochbytime", 0) != 0;
    if (!dec_) dec_ = newDecoder();
    dec_->EpochEndsByTime = epochByTime_;
    if (conf.Exists("starttime")) {
      // UTC text near the recording start; unreadable gives no reference
      const utils::Time t =
          utils::TryStrToTime(conf.StringByName("starttime", ""), utils::Location::UTC(), utils::Time());
      wait_.Start(t);
      dec_->RefTime = t;
    }
  }
  sync_.store(int(conf.AsInt("sync", 0)));
  copy_.store(int(conf.AsInt("copy", 0)));
  check_delay_ns_.store(conf.AsInt("check-delay-secs", 0) * 1000000000LL);
  SuperValue output = conf.ValueByName("output");
  if (output.HasNode()) (void)out->ReloadConf(output);
  (void)ReloadInputConf(conf, plgbasev0::CallbackAny(plgbasev0::DispatchCallback<GnssSvRtcmDecPlg>(weak_from_this())));
  return Error();
}

std::pair<Any, Error> GnssSvRtcmDecPlg::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return ReloadOrRelease(kind, arg, [this](SuperValue conf) { return ReloadConf(conf); }, [this] {
    std::lock_guard lk(mu_);
    if (outputEx_) outputEx_->Release();
  });
}

Error GnssSvRtcmDecPlg::DispatchData(const std::string&, const Any&, const Any& data, const Any&) {
  if (ReleaseFlag() == 1) return utils::NewError(kReleased);
  const auto* b = data.Get<utils::Bytes>();
  if (!b) return Error();
  if (sync_.load() != 0) {
    convert(*b);
    return Error();
  }
  std::weak_ptr<plgbasev0::ProjBasePlugin> weak = weak_from_this();
  return utils::DefaultWorkers().PostTaskFunc(Any(PlugId() + "_rtcm_dec"), [weak, copy = *b] {
    if (auto self = weak.lock()) static_cast<GnssSvRtcmDecPlg*>(self.get())->convert(copy);
  });
}

std::unique_ptr<gnss::GnssSVEpochRtcmDecoder> GnssSvRtcmDecPlg::newDecoder() {
  auto dec = gnss::NewGnssSVEpochRtcmDecoder();
  dec->EpochEndsByTime = epochByTime_;
  dec->OnEpochFunc = [this](gnss::GnssSVEpoch&, int) { onEpoch(); };
  // framing and decoding troubles go to the recent messages (once: not again
  // when the held bytes are decoded again)
  dec->OutputMessageFunc = [this](const std::string& fmt, const std::vector<utils::Any>& args) {
    if (!replaying_) msglst_->LogMsg(utils::SprintfList(fmt, args.data(), args.size()));
  };
  // mu_ is held: the decoder runs inside convert. The observation
  // messages whose cells its epochs do not carry are counted, said once each
  dec->OnRtcmBuf = [this](uint16_t id, gnss::ByteSpan f) {
    // refused by every decoder: counted and said here (the first at once);
    // a replay of what was counted already only leaves it out
    if (replaying_ ? !gnss::MsmLayoutFault(f).empty() : msmRefused_.Take(f)) {
      if (msmRefused_.n == 1 && !replaying_) {
        utils::Log().WarnTypef(PlugId(), "[%s]%s", PlugId(), msmRefused_.Text());
        msglst_->LogMsg("%s", msmRefused_.Text());
      }
      return false;
    }
    redateByEphemeris(id, f);
    if (gnss::IsObservationMsg(id) && !gnss::SvRinexWritesObsMsg(id) && notWritten_[id]++ == 0 && !replaying_)
      utils::Log().WarnTypef(PlugId(), "[%s]observation messages %d (%s) are not written: %s", PlugId(), int(id),
                             gnss::ObservationMsgName(id), std::string(gnss::kSvRinexObsWrites));
    return true;
  };
  return dec;
}

void GnssSvRtcmDecPlg::redateByEphemeris(uint16_t id, gnss::ByteSpan f) {
  // mu_ is held. Dated by the stream already: a later ephemeris that dates
  // it otherwise is another recording joined to it in time order of week
  if (replaying_ || !wait_.ByStream() || wait_.Ref().IsZero()) return;
  if (id != 1019 && id != 1020 && id != 1042 && id != 1044 && id != 1045 && id != 1046) return;
  // the ephemeris came among the epoch under way, which is not dated yet:
  // its time of week, in the week of the last epoch dated
  const int64_t tow = dec_->LastMsmTowMs() >= 0 ? dec_->LastMsmTowMs()
                                                  : int64_t(std::llround(gnss::DecodeGpsTime(wait_.Ref()).second * 1000));
  const utils::Time was = gnss::TOW2Time(wait_.Ref(), uint32_t(tow));
  const utils::Time at = gnss::EphemerisEpochDate(id, f, tow);
  if (at.IsZero() || std::abs(utils::SecondSub(at, was)) <= 86400) return;
  wait_.Redate(at);
  redated_.fetch_add(1);
  std::fprintf(stderr, "%s: the stream's ephemerides date its epoch %s GPS at %s GPS: its epochs after it take that "
               "date (recordings of other dates joined?)\n",
               PlugId().c_str(), utils::DateTimeString2(was.ToUTC()).c_str(), utils::DateTimeString2(at.ToUTC()).c_str());
}

void GnssSvRtcmDecPlg::redecodeHeld() {
  // mu_ is held; the held epochs were just dated by the stream and are in
  // ready_. GLONASS gives its time in UTC: an epoch decoded before the date
  // took the leap seconds of the clock's (or the start's) date. Where the
  // stream's date has others, or the clock's was taken (a leap second may lie
  // between the epochs held), the held bytes are decoded again by its date.
  const gnss::GnssSVStreamInfo& info = dec_->StreamInfo();
  const utils::Time own = info.EphemerisRefTime().IsZero() ? info.ParamTime : info.EphemerisRefTime();
  if (!heldGlo_ || own.IsZero()) return;
  if (!dec_->RefTime.IsZero() && gnss::GpsUtcSecsAt(own) == gnss::GpsUtcSecsAt(dec_->RefTime)) return;
  ready_.clear();
  dec_ = newDecoder();
  dec_->RefTime = own;
  epochs_.store(0);
  countedTow_ = -1;
  notWritten_.clear();
  replaying_ = true;
  dec_->InputBuf(gnss::ByteSpan(held_.data(), held_.size()));
  replaying_ = false;
}

void GnssSvRtcmDecPlg::convert(const utils::Bytes& b) {
  std::vector<EpochPtr> ready;
  std::shared_ptr<plgbase::InnerEx> out;
  {
    std::lock_guard lk(mu_);
    if (!dec_) return;
    const auto now = std::chrono::steady_clock::now();
    const int64_t th = check_delay_ns_.load();
    if (th > 0 && last_input_t_ != std::chrono::steady_clock::time_point{} &&
        std::chrono::nanoseconds(now - last_input_t_).count() > th) {
      msglst_->LogMsg("<<输入数据延迟%.1f(s)", std::chrono::duration<double>(now - last_input_t_).count());
    }
    last_input_t_ = now;
    if (b.empty()) {
      // end of input: an epoch without its end mark is still complete, and
      // epochs still waiting for an ephemeris go out dated by the clock
      dec_->InputDone();
      for (const std::string& line : {msmRefused_.Text(), notWrittenText()})
        if (!line.empty()) {
          utils::Log().WarnTypef(PlugId(), "[%s]%s", PlugId(), line);
          msglst_->LogMsg("%s", line);
        }
      const bool waiting = wait_.Waiting();
      wait_.Finish(dec_->StreamInfo(), dateFn(), readyFn());
      // dated by the stream only at its end (a 1013): the held GLONASS
      // epochs take the leap seconds of its date too
      if (waiting && wait_.ByStream()) {
        redecodeHeld();
        dec_->InputDone();
      }
      std::vector<uint8_t>().swap(held_);
      clockDated_.store(wait_.ClockDated());
      if (clockDated_.load() > 0 && !wait_.HaveStart() && !wait_.ByStream() && !warned_) {
        warned_ = true;
        std::fprintf(stderr,
                     "%s: no ephemeris or 1013 in the stream gave the GPS week: the epochs are dated in the latest "
                     "week that ends them before the clock (at most %d s after it); \"-starttime\" sets them (%lld "
                     "epochs dated by the clock)\n",
                     PlugId().c_str(), int(gnss::kClockLeadMs / 1000), static_cast<long long>(clockDated_.load()));
      }
    } else {
      // the bytes of the epochs waiting for the stream's date are kept
      const bool waiting = wait_.Waiting();
      if (waiting) held_.insert(held_.end(), b.begin(), b.end());
      dec_->InputBuf(gnss::ByteSpan(b.data(), b.size()));
      if (waiting && !wait_.Waiting()) {
        if (wait_.ByStream()) redecodeHeld();
        std::vector<uint8_t>().swap(held_);
      }
    }
    ready.swap(ready_);
    out = outputEx_;
  }
  // the next plug-in runs without this plug-in's lock
  handOff(out, ready);
}

void GnssSvRtcmDecPlg::handOff(const std::shared_ptr<plgbase::InnerEx>& out, std::vector<EpochPtr>& ready) {
  if (ready.empty()) return;
  if (out && !out->IsReleased()) {
    Any sender(std::static_pointer_cast<utils::Object>(shared_from_this()));
    for (auto& e : ready) {
      if (copy_.load() == 1) {
        out->DispatchData("", sender, Any(std::make_shared<SvEpochData>(std::move(e))), Any());
      } else {
        out->DispatchData("", sender, Any(std::make_shared<SvEpochData>(e.get())), Any());
      }
    }
  }
  std::lock_guard lk(mu_);
  for (auto& e : ready)
    if (e) spare_.push_back(std::move(e));
  ready.clear();
}

std::function<void(GnssSvRtcmDecPlg::EpochPtr&, utils::Time&)> GnssSvRtcmDecPlg::dateFn() {
  // mu_ is held
  return [this](EpochPtr& e, utils::Time& ref) {
    ref = e->DecodeTime(ref);
    lastRtcmT_ = ref;
  };
}

std::function<void(GnssSvRtcmDecPlg::EpochPtr&&)> GnssSvRtcmDecPlg::readyFn() {
  // epochs of one time the bit ended early are one epoch (mu_ is held)
  return [this](EpochPtr&& e) {
    if (e && !ready_.empty() && ready_.back() && ready_.back()->Week == e->Week && ready_.back()->TOW == e->TOW) {
      JoinSvEpochs(*ready_.back(), *e);
      spare_.push_back(std::move(e));
      return;
    }
    ready_.push_back(std::move(e));
  };
}

void GnssSvRtcmDecPlg::onEpoch() {
  // mu_ is held: called from inside convert. The finished epoch is taken
  // from the decoder without a copy; it is handed off after the block.
  EpochPtr fresh;
  if (!spare_.empty()) {
    fresh = std::move(spare_.back());
    spare_.pop_back();
  }
  EpochPtr e = dec_->SwapEpoch(std::move(fresh));
  // one epoch time is one epoch, however many the bit ended (EpochJoin)
  if (int64_t(e->TOW) != countedTow_) epochs_.fetch_add(1);
  countedTow_ = int64_t(e->TOW);
  // the stream's first ephemeris tells the week; epochs before it wait, as
  // long as the other writers wait
  const int64_t tow = e->TOW;
  if (wait_.Waiting() && !heldGlo_)
    e->Each([&](uint8_t sys, gnss::GnssSVObs&) { heldGlo_ = heldGlo_ || sys == gnss::SYS_GLO; });
  wait_.Push(std::move(e), tow, dec_->StreamInfo(), dateFn(), readyFn());
  clockDated_.store(wait_.ClockDated());
  // dated by the clock (or the start) for want of a date, until the stream gave one
  if (!wait_.LateFrom().IsZero() && !warnedLate_) {
    warnedLate_ = true;
    if (wait_.LateDiffers())
      std::fprintf(stderr, "%s: the stream's %s date it from %s GPS on: the %lld epochs before were dated by %s\n",
                   PlugId().c_str(), wait_.LateBy1013() ? "1013" : "ephemerides",
                   utils::DateTimeString2(wait_.LateFrom().ToUTC()).c_str(),
                   static_cast<long long>(wait_.DatedBefore()), wait_.HaveStart() ? "starttime" : "the clock's week");
  }
  if (!wait_.Contradicted().IsZero() && !warnedStart_) {
    warnedStart_ = true;
    std::fprintf(stderr, "%s: warning: the stream's ephemerides date its epochs near %s GPS, not in the week of "
                 "\"starttime\": their date is taken\n",
                 PlugId().c_str(), utils::DateTimeString2(wait_.Contradicted().ToUTC()).c_str());
  }
}

std::string GnssSvRtcmDecPlg::notWrittenText() const {
  std::string line = gnss::NotWrittenLine(notWritten_, [](uint16_t) { return false; }, "", gnss::kSvRinexObsWrites);
  if (!line.empty()) line.pop_back();  // its line end
  return line;
}

SuperValue GnssSvRtcmDecPlg::statusJSON() {
  SuperValue v;
  utils::Time last;
  {
    std::lock_guard lk(mu_);
    last = lastRtcmT_;
  }
  v.SetKeyValue("checkdelay", utils::DurationStr(utils::Duration(check_delay_ns_.load())));
  v.SetKeyValue("sync", int64_t(sync_.load()));
  v.SetKeyValue("copy4disp", int64_t(copy_.load()));
  v.SetKeyValue("last-rtcm-t", TimeText(last));
  // places where a later ephemeris dated the stream otherwise
  v.SetKeyValue("dated-again", redated_.load());
  {
    std::lock_guard lk(mu_);
    v.SetKeyValue("not-written", notWrittenText());
    v.SetKeyValue("msms-refused", msmRefused_.n);
    v.SetKeyValue("msm-refusals", msmRefused_.Text());
  }
  v.SetKeyValue("now", utils::DateTimeString2(utils::Time::Now()));
  return v;
}

prjhttpserv::HttpResult GnssSvRtcmDecPlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 99: ReplyObject(rec, PlugId(), statusJSON()); break;
    case 98: rec.ResponseSyncListNEx(*msglst_); break;
    case 1: ReplyEmptyList(rec, PlugId()); break;
    default:
      prjhttp::ResponseBodyHtml(rec.RespW,
                                "<div><a href=\"status?type=99\">status</a></div>"
                                "<div><a href=\"status?type=98&n=100&searchval=\">msglist</a></div>");
  }
  return {};
}

// ---------------------------------------------------------------- writer

GnssSv2RinexPlg::GnssSv2RinexPlg() {
  w_.HeadCacheNum = kRinexHeadCacheNum;
  w_.RinexOutputFn = [this](gnss::GnssSVEpoch& e, const std::string& text) { output(e, text); };
  // its files keep lines for types the stream shows after their headers
  w_.TypeLines = gnss::kRinexTypeLines;
  w_.OnTypesGrow = [this](const std::string& records) { return rewriteTypes(records); };
}

bool GnssSv2RinexPlg::rewriteTypes(const std::string& records) {
  // mu_ is held. No file open: the next one's header lists them
  if (!f_) return true;
  auto it = typesAt_.find(lastfilename_);
  if (it == typesAt_.end()) return false;  // its records had no room left
  const bool ok = std::fflush(f_) == 0 && rewriteAt(it->second, records);
  if (!ok) msglst_->LogMsg("观测类型记录写入失败:%s", lastfilename_);
  return ok;
}

bool GnssSv2RinexPlg::rewriteAt(int64_t at, const std::string& block) {
  // the file may be opened for appending: the block goes in through a
  // descriptor of its own, after what is flushed
  const int fd = ::open(lastfilename_.c_str(), O_WRONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && ::pwrite(fd, block.data(), block.size(), off_t(at)) == ssize_t(block.size());
  if (fd >= 0) ::close(fd);
  return ok;
}

GnssSv2RinexPlg::~GnssSv2RinexPlg() {
  stopFlushCheck();
  Finish();
  utils::ReleaseOutputFiles(this);
}

void GnssSv2RinexPlg::startFlushCheck() {
  if (!flushKey_.empty()) return;
  flushKey_ = utils::Sprintf("gnss.sv.2rinex.flush-%p", static_cast<const void*>(this));
  std::weak_ptr<plgbasev0::ProjBasePlugin> weak = weak_from_this();
  auto& patrol = utils::DefaultPatrolTask();
  patrol.AddTask(Any(flushKey_), utils::kSecond, [weak](const Any&, const utils::AnyList&) {
    if (auto self = std::static_pointer_cast<GnssSv2RinexPlg>(weak.lock())) self->flushIfPaused();
  });
  patrol.CheckStart();
}

void GnssSv2RinexPlg::stopFlushCheck() {
  if (flushKey_.empty()) return;
  utils::DefaultPatrolTask().DelTask(Any(flushKey_));
  flushKey_.clear();
}

void GnssSv2RinexPlg::flushIfPaused() {
  // a delivery in progress is no pause
  std::unique_lock lk(mu_, std::try_to_lock);
  if (!lk.owns_lock() || finished_ || partFiles_ || writeInterval_.ns <= 0) return;
  if (lastInput_ == std::chrono::steady_clock::time_point{} ||
      std::chrono::steady_clock::now() - lastInput_ < std::chrono::nanoseconds(writeInterval_.ns))
    return;
  if (!join_.Holding() && w_.CacheSize() == 0 && !unflushed_) return;
  // the stream paused: its last epoch has had time to come whole, and what
  // waits for the header or in the file's buffer is written
  join_.Flush([this](std::unique_ptr<gnss::GnssSVEpoch> held) {
    w_.InputEpoch(*held);
    spareEpoch_ = std::move(held);
  });
  w_.ProcessCache();
  if (f_ && std::fflush(f_) != 0) writeFailed(nullptr);
  unflushed_ = false;
}

Error GnssSv2RinexPlg::ReloadConf(SuperValue conf) {
  // a recording read whole before it is converted: every header holds its
  // station records wherever they lie in it (after the first epochs, at the end)
  std::shared_ptr<gnss::GnssSVStreamInfo> records;
  if (conf.Exists("headerfrom")) {
    const std::string path = utils::ReplacePlaceholder(conf.StringByName("headerfrom", ""), "$$", "$$");
    if (!path.empty()) {
      const gnss::RtcmFileScan scan = gnss::ScanRtcmFile(path);
      if (scan.err) return utils::NewError("\"headerfrom\" \"" + path + "\": " + scan.err.Msg());
      records = std::make_shared<gnss::GnssSVStreamInfo>();
      gnss::TakeStationRecords(*records, scan.info);
    }
  }
  {
    std::lock_guard lk(mu_);
    if (conf.Exists("headerfrom")) w_.StationRecords = records;
    if (conf.Exists("savefilefmt")) {
      savefilefmt_ = utils::ReplacePlaceholder(conf.StringByName("savefilefmt", ""), "$$", "$$");
    }
    if (conf.Exists("interval")) w_.FixInterval = conf.AsInt("interval", 0);
    // MARKER NAME when the stream names no station
    if (conf.Exists("markername")) w_.MarkerName = conf.StringByName("markername", "");
    // a batch conversion's files: each a part file of this run's own, its
    // folders made, for the caller to name at a normal end
    if (conf.Exists("partfiles")) partFiles_ = conf.AsInt("partfiles", 0) != 0;
    // a paused stream's held epochs are written this long after its last
    if (conf.Exists("write-interval")) {
      const utils::Duration d = utils::ParseDuration(conf.StringByName("write-interval", ""));
      writeInterval_ = d.ns > 0 ? d : kSvWriteInterval;
    }
  }
  (void)ReloadInputConf(conf, plgbasev0::CallbackAny(plgbasev0::DispatchCallback<GnssSv2RinexPlg>(weak_from_this())));
  startFlushCheck();
  return Error();
}

std::pair<Any, Error> GnssSv2RinexPlg::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return ReloadOrRelease(kind, arg, [this](SuperValue conf) { return ReloadConf(conf); }, [this] {
    Finish();
  });
}

Error GnssSv2RinexPlg::DispatchData(const std::string&, const Any&, const Any& data, const Any&) {
  if (ReleaseFlag() == 1) return Error();
  InputData(data);
  return Error();
}

void GnssSv2RinexPlg::InputData(const Any& data) {
  auto* d = data.Probe<SvEpochData>();
  if (!d || !d->epoch) return;  // raw frames and anything else
  std::lock_guard lk(mu_);
  if (finished_) return;
  lastInput_ = std::chrono::steady_clock::now();
  unflushed_ = true;
  const int64_t key = int64_t(d->epoch->Week) << 32 | int64_t(d->epoch->TOW);
  // the bit ended the epoch before all its messages came: the first of
  // them join it while it waits for the header (else they are left out, counted)
  if (key == lastKey_ && !join_.Holding()) {
    bitEndsEarly_ = true;
    if (w_.JoinCached(*d->epoch, JoinSvEpochs)) return;
  }
  lastKey_ = key;
  // a batch run (part files) has no reader waiting: its epochs wait from the first
  if (!bitEndsEarly_ && !partFiles_) {
    w_.InputEpoch(*d->epoch);
    return;
  }
  // from then on each epoch waits for one of a new time, and one of its own
  // time joins it; the epoch given is the sender's (reused): a copy waits
  std::unique_ptr<gnss::GnssSVEpoch> e = spareEpoch_ ? std::move(spareEpoch_) : std::make_unique<gnss::GnssSVEpoch>();
  e->Reset();
  e->CopyFrom(*d->epoch);
  join_.Take(std::move(e), key, JoinSvEpochs, [this](std::unique_ptr<gnss::GnssSVEpoch> held) {
    w_.InputEpoch(*held);
    spareEpoch_ = std::move(held);
  });
}

void GnssSv2RinexPlg::Finish() {
  stopFlushCheck();
  std::lock_guard lk(mu_);
  if (finished_) return;
  finished_ = true;
  join_.Flush([this](std::unique_ptr<gnss::GnssSVEpoch> held) { w_.InputEpoch(*held); });
  w_.ProcessCache();
  closeFile();
  for (const std::string& line : {w_.UnlistedText(), w_.NoChannelText(), order_.Text(), lostText()})
    if (!line.empty()) {
      utils::Log().WarnTypef(PlugId(), "[%s]%s", PlugId(), line);
      msglst_->LogMsg("%s", line);
    }
}

std::string GnssSv2RinexPlg::UnlistedText() {
  std::lock_guard lk(mu_);
  return w_.UnlistedText();
}

std::string GnssSv2RinexPlg::NoChannelText() {
  std::lock_guard lk(mu_);
  return w_.NoChannelText();
}

void GnssSv2RinexPlg::closeFile() {
  if (!f_) return;
  const bool ok = std::fclose(f_) == 0;
  f_ = nullptr;
  if (!ok) return writeFailed(nullptr);
  wholeEpochs_ += int64_t(ends_.size());
  ends_.clear();
}

void GnssSv2RinexPlg::noteFailure(const std::string& why) {
  writeErr_.fetch_add(1);
  if (firstErr_.empty()) firstErr_ = why;
  lastErr_ = why;
}

std::string GnssSv2RinexPlg::FirstWriteError() {
  std::lock_guard lk(mu_);
  return firstErr_;
}

void GnssSv2RinexPlg::writeFailed(const gnss::GnssSVEpoch* e) {
  // mu_ is held
  const std::string why = "writing \"" + lastfilename_ + "\" failed: " + std::strerror(errno);
  noteFailure(why);
  // said once; every epoch it costs is counted, and said at release
  if (!failSaid_) {
    failSaid_ = true;
    utils::Log().WarnTypef(PlugId(), "[%s]%s: the epochs after it are tried again, those not written are counted",
                           PlugId(), why);
  }
  if (f_) std::fclose(f_);
  f_ = nullptr;
  const size_t whole = utils::CutToWholeRecords(lastfilename_, ends_, headEnd_);
  struct stat st {};
  const int64_t keep = ::stat(lastfilename_.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
  wholeEpochs_ += int64_t(whole);
  // the epochs cut back out, and the one whose text failed
  const int64_t cut = int64_t(ends_.size()) - int64_t(whole);
  if (cut > 0) {
    cutEpochs_ += cut;
    lostByFile_[curName_] += cut;
  }
  ends_.clear();
  if (e) {
    ++cutEpochs_;
    ++lostByFile_[curName_];
    skip_ = true;
    skipWeek_ = e->Week;
    skipTow_ = e->TOW;
  }
  // the next epoch reopens the file for appending (a header only when none is left)
  msglst_->LogMsg("写入文件失败:%s, 保留%d个完整历元", lastfilename_, int64_t(whole));
  if (keep == 0) headed_.erase(curName_);
  curName_.clear();
}

void GnssSv2RinexPlg::output(gnss::GnssSVEpoch& e, const std::string& text) {
  // mu_ is held: the writer calls back from InputEpoch or ProcessCache
  if (savefilefmt_.empty()) return;
  // the rest of an epoch that reached no file
  if (skip_) {
    if (e.Week == skipWeek_ && e.TOW == skipTow_) return;
    skip_ = false;
  }
  // an epoch's two texts share one name
  if (e.Week == 0 || e.Week != nameWeek_ || e.TOW != nameTow_ || lastname_.empty()) {
    nameT_ = e.GetGpsTime(utils::Time());
    lastname_ = utils::ParseTimeFmt(savefilefmt_, nameT_);
    nameWeek_ = e.Week;
    nameTow_ = e.TOW;
  }
  const utils::Time t = nameT_;
  const std::string& name = lastname_;
  // the epoch line comes first, then the satellite lines of the same epoch
  if (!text.empty() && text[0] == '>' && !partFiles_) {
    const gnss::RinexEpochOrder::Step step = order_.Take(name, t, SvEpochHash(e));
    repeat_ = step.kind == gnss::RinexEpochOrder::Kind::Repeat || step.kind == gnss::RinexEpochOrder::Kind::Late;
    if (step.kind == gnss::RinexEpochOrder::Kind::Jump) {
      jumped_.insert(name);
      if (const int64_t n = order_.Jumps(); n <= kSaidTimeBacks) {
        const std::string line = utils::Sprintf(
            "the epochs for \"%s\" go back in time from %s to %s GPS: a new file beside it (the next free numbered "
            "name) takes them%s",
            name, utils::DateTimeString2(step.from.ToUTC()), utils::DateTimeString2(t.ToUTC()),
            std::string(n == kSaidTimeBacks ? "; more such places are counted on the status page only" : ""));
        utils::Log().WarnTypef(PlugId(), "[%s]%s", PlugId(), line);
        msglst_->LogMsg("%s", line);
      }
    }
  }
  if (repeat_) return;
  // kept until the new file is made: the name's old file is never reopened
  const bool fresh = jumped_.count(name) != 0;
  if (name != curName_ || !f_ || fresh) {
    closeFile();
    curName_ = name;
    // a name this run already wrote goes on where it stopped, in its own
    // file; after its time went back, in a new file beside it
    if (fresh) {
      files_.erase(name);
      headed_.erase(name);
    }
    const auto made = files_.find(name);
    const bool again = headed_.count(name) != 0;
    std::string why;
    // two outputs never write one file, whatever their patterns; a name
    // refused stays refused (the other output may let it go before this one ends)
    std::string& refused = refused_[name];
    if (made == files_.end() && refused.empty()) {
      const std::string label = utils::Sprintf("plug-in \"%s\" savefilefmt \"%s\"", PlugId(), savefilefmt_);
      refused = utils::ClaimOutputFile(this, label, name);
      // a part file is renamed onto the name at the end: only a name written in place follows its link
      if (refused.empty() && !partFiles_) refused = utils::WrittenThroughLink(label, name);
    }
    if (!refused.empty()) {
      why = refused;
    } else if (made != files_.end()) {
      lastfilename_ = made->second;
      f_ = std::fopen(lastfilename_.c_str(), "ab");
    } else if (fresh) {
      utils::CreatedFile c = utils::CreateIfExistsThenRename(name);
      why = c.err ? c.err.Msg() : "";
      if (c.file && c.name != name)
        why = utils::ClaimOutputFile(
            this, utils::Sprintf("plug-in \"%s\" savefilefmt \"%s\"", PlugId(), savefilefmt_), c.name);
      if (c.file && why.empty()) {
        lastfilename_ = c.name;
        f_ = c.file.release();
      } else if (c.file) {
        c.file.reset();
        (void)::unlink(c.name.c_str());
      }
    } else if (partFiles_) {
      utils::OpenPartFile p;
      if (utils::Error err = utils::ForceCreateFilePath(name)) p.err = err;
      else p = utils::CreatePartFile(name);
      why = p.err ? p.err.Msg() : "";
      lastfilename_ = p.names.part;
      f_ = p.file.release();
    } else {
      lastfilename_ = name;
      f_ = std::fopen(name.c_str(), "wb");
    }
    if (why.empty() && !f_) why = std::strerror(errno);
    struct stat st {};
    startOff_ = f_ && made != files_.end() && ::stat(lastfilename_.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
    headEnd_ = fileOff_ = startOff_;
    endWeek_ = endTow_ = 0;
    if (!f_) {
      noteFailure(why.find(name) == std::string::npos ? "cannot create \"" + name + "\": " + why : why);
      curName_.clear();
      // every epoch of the name tries again; the name is told once
      if (unopened_.insert(name).second) {
        utils::Log().WarnTypef(PlugId(), "[%s]打开文件失败:%s: %s", PlugId(), name, why);
        msglst_->LogMsg("打开文件失败:%s: %s", name, why);
      }
      return lose(name, e);
    }
    files_.emplace(name, lastfilename_);
    jumped_.erase(name);
    // a buffer of our own: given none, the library keeps its small default
    // and every epoch's text would be a write of its own
    if (!fileBuf_) fileBuf_ = std::make_unique<char[]>(kRinexFileCache);
    std::setvbuf(f_, fileBuf_.get(), _IOFBF, kRinexFileCache);
    if (!again) {
      headed_.insert(name);
      w_.StartTime_OBS = t;
      const std::string head = w_.GetRinexHeader();
      const size_t at = gnss::RinexGloSlotOffset(head);
      if (at != std::string::npos) gloAt_[lastfilename_] = int64_t(at);
      // records that did not fit the lines kept are never given again: more
      // types need more lines still
      if (const size_t typesAt = gnss::RinexTypeRecordOffset(head); typesAt != std::string::npos)
        typesAt_[lastfilename_] = int64_t(typesAt);
      if (std::fwrite(head.data(), 1, head.size(), f_) != head.size()) return writeFailed(&e);
      headEnd_ = fileOff_ = startOff_ + int64_t(head.size());
    }
    gloMask_ = w_.GloSlotMask();
  }
  if (std::fwrite(text.data(), 1, text.size(), f_) != text.size()) return writeFailed(&e);
  fileOff_ += int64_t(text.size());
  // an epoch's record ends with its second text, its satellites' lines: a
  // file cut back never keeps an epoch line alone
  if (text.empty() || text[0] != '>') {
    if (ends_.empty() || e.Week != endWeek_ || e.TOW != endTow_) ends_.push_back(fileOff_);
    else ends_.back() = fileOff_;
    endWeek_ = e.Week;
    endTow_ = e.TOW;
  }
  if (w_.GloSlotMask() != gloMask_) updateGloSlots();
}

void GnssSv2RinexPlg::updateGloSlots() {
  // mu_ is held
  gloMask_ = w_.GloSlotMask();
  auto it = gloAt_.find(lastfilename_);
  const bool glo = w_.Header() && !w_.Header()->GloHeader.empty();
  if (it == gloAt_.end() || !glo || !f_) return;
  const std::string block = w_.GloSlotRecords();
  if (block.empty()) return;  // more slots than the lines kept
  // what the buffer held is cut back out and counted
  if (std::fflush(f_) != 0) return writeFailed(nullptr);
  if (!rewriteAt(it->second, block)) {
    noteFailure("writing the GLONASS slot record of \"" + lastfilename_ + "\" failed: " + std::strerror(errno));
    msglst_->LogMsg("GLONASS槽位记录写入失败:%s", lastfilename_);
  }
}

int64_t GnssSv2RinexPlg::EpochsWritten() {
  std::lock_guard lk(mu_);
  return w_.EpochsWritten() - order_.Repeats() - order_.Late();
}

void GnssSv2RinexPlg::lose(const std::string& name, const gnss::GnssSVEpoch& e) {
  // mu_ is held
  ++unopenedEpochs_;
  ++lostByFile_[name];
  skip_ = true;
  skipWeek_ = e.Week;
  skipTow_ = e.TOW;
}

std::string GnssSv2RinexPlg::lostText() const {
  return utils::NotWrittenByFileLine(
      cutEpochs_ + unopenedEpochs_, "epochs",
      utils::Sprintf("%lld cut back from failed writes, %lld for files not opened",
                     static_cast<long long>(cutEpochs_), static_cast<long long>(unopenedEpochs_)),
      lostByFile_, lastErr_);
}

int64_t GnssSv2RinexPlg::LostEpochs() {
  std::lock_guard lk(mu_);
  return cutEpochs_ + unopenedEpochs_;
}

std::string GnssSv2RinexPlg::LostText() {
  std::lock_guard lk(mu_);
  return lostText();
}

int64_t GnssSv2RinexPlg::EpochsInFiles() {
  std::lock_guard lk(mu_);
  return wholeEpochs_ + int64_t(ends_.size());
}

std::vector<utils::PartFile> GnssSv2RinexPlg::FilesWritten() {
  std::lock_guard lk(mu_);
  std::vector<utils::PartFile> out;
  for (const auto& [name, path] : files_) out.push_back({name, path});
  return out;
}

prjhttpserv::HttpResult GnssSv2RinexPlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  PipeStatusPage(rec, PlugId(), *msglst_, [this] {
    SuperValue v;
    v.SetKeyValue("now", utils::DateTimeString2(utils::Time::Now()));
    v.SetKeyValue("time-backs", order_.Jumps());
    v.SetKeyValue("repeated-epochs", order_.Repeats());
    v.SetKeyValue("time-order", order_.Text());
    std::lock_guard lk(mu_);
    v.SetKeyValue("write-errors", writeErr_.load());
    v.SetKeyValue("write-error", firstErr_);
    v.SetKeyValue("lost-epochs", cutEpochs_ + unopenedEpochs_);
    v.SetKeyValue("lost", lostText());
    v.SetKeyValue("left-out", gnss::LeftOutLine(w_.UnlistedText(), w_.NoChannelText()));
    return v;
  });
  return {};
}

// ---------------------------------------------------------------- types

std::pair<Any, Error> CreateGnssSvRtcmDecPlgFunc(const AnyList& args) {
  return plgbasev0::CreatePlugin<GnssSvRtcmDecPlg>(args);
}

std::pair<Any, Error> CreateGnssSv2RinexPlgFunc(const AnyList& args) {
  return plgbasev0::CreatePlugin<GnssSv2RinexPlg>(args);
}

void RegisterSvPipePlugins() {
  // the order of registration is kept stable: a clash reports the later id
  static const bool once = [] {
    (void)utils::RegisterCreate(kRtcmAnalyzerEpochType, CreatePlgRtcmAnalyzerEpochPlugFunc);
    (void)utils::RegisterCreate(kGPSTType, CreatePlgGPSTPlugFunc);
    (void)utils::RegisterCreate(kRtcmAdapterType, CreatePlgGnssRtcmAdapterPlugFunc);
    (void)utils::RegisterCreate(kMulti2OneType, CreatePlgGnssMulti2OnePlugFunc);
    (void)utils::RegisterCreate(kNetTcpCltType, CreateTcpClientPlugFunc);
    (void)utils::RegisterCreate(kNetTcpCltType2, CreateTcpClientPlugFunc);
    (void)utils::RegisterCreate(kGnssCasterType, CreatePlgGnssCasterFunc);
    (void)utils::RegisterCreate(kNtripCltType, CreateGnssNtripCltPlgFunc);
    (void)utils::RegisterCreate(kNtripSvrType, CreateGnssNtripSvrPlgFunc);
    (void)utils::RegisterCreate(kNmeaPickupType, CreateGnssNmeaPickupPlgFunc);
    (void)utils::RegisterCreate(kRtcmSaveFileType, CreateRtcmSaveFilePlgFunc);
    (void)utils::RegisterCreate(kSvHemiDecType, CreateGnssSvHemiDecPlgFunc);
    (void)utils::RegisterCreate(kSvRtcmDecType, CreateGnssSvRtcmDecPlgFunc);
    (void)utils::RegisterCreate(kSv2RinexType, CreateGnssSv2RinexPlgFunc);
    (void)utils::RegisterCreate(kSvRtcmEncType, CreateGnssSVRtcmEncPlgFunc);
    (void)utils::RegisterCreate(kVrsCasterType, CreatePlgVrsCasterFunc);
    RegisterVrsDataTools();
    (void)utils::RegisterCreate(kVrsMpNearestSrcType, CreateVrsMpNearestSrcPlgFunc);
    (void)utils::RegisterCreate(kVrsMpProxySrcType, CreateVrsMpProxySrcPlgFunc);
    return true;
  }();
  (void)once;
}

}  // namespace gnssv2
