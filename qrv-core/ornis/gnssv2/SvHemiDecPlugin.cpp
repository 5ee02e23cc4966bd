/*
 * Turns blocks of Hemisphere binary data into observation epochs and hands each finished epoch to
 * the output. A block is converted on the caller's thread or in a worker task, as the sync flag
 * says; the frame decoder then calls back for each frame, and bin16 pages of one time are gathered
 * in a single open epoch. That epoch leaves on its end page, on a page of another time, or on an
 * empty block. One mutex covers the whole conversion and the status text, while a separate work
 * flag turns away a second conversion instead of letting it wait.
 */
#include "ornis/gnssv2/SvHemiDecPlugin.h"

#include <cmath>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/ListPages.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/MultiGroupTask.h"
#include "utils/TimeUtils.h"

namespace gnssv2 {

namespace {
constexpr const char* kReleased = "插件已经被释放!";
constexpr const char* kReentry = "innerConvertBuf, 线程重入";

double Secs(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }
int64_t Millis(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Two upper-case digits per byte, high half first: 0xA5 gives index 10, then 5, so "A5".
std::string Hex(gnss::ByteSpan b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(b.size() * 2);
  for (uint8_t c : b) {
    s += kHex[c >> 4];
    s += kHex[c & 0x0F];
  }
  return s;
}
}  // namespace

GnssSvHemiDecPlg::GnssSvHemiDecPlg() : shiftflag_(1) {}

Error GnssSvHemiDecPlg::ReloadConf(SuperValue conf) {
  // Done on the first call only, and not in the constructor, because shared_from_this() needs an
  // object already owned by a shared_ptr. Later reloads keep the same output, task key and monitor
  // records.
  if (!outputEx_) {
    outputEx_ = plgbase::NewInnerEx();
    outputEx_->ConfigOwnerPlug(Any(std::static_pointer_cast<utils::Object>(shared_from_this())));
    taskkey_convert_ = PlugId() + "_hemi_dec";
    const uint32_t dna = CheckDNA();
    monitor_recv_ = utils::NewMonitorSpeedSizeRec();
    monitor_output_ = utils::NewMonitorSpeedNTimeRec();
    monitor_recv_key_ = utils::Sprintf("plugin_%d_recv", int64_t(dna));
    monitor_send_key_ = utils::Sprintf("plugin_%d_send", int64_t(dna));
    utils::DefaultMonitorCenter().AddMonitorRec(Any(monitor_recv_key_), monitor_recv_);
    utils::DefaultMonitorCenter().AddMonitorRec(Any(monitor_send_key_), monitor_output_);
  }
  // A reload without "syncflag" keeps the mode in use, whereas one without "check-delay-secs" sets
  // the limit to 0, which turns the delay warnings off. A value of 5 is stored as 5000000000 ns.
  if (conf.Exists("syncflag")) syncflag_.store(conf.AsInt("syncflag", 0));
  check_delay_ns_.store(conf.AsInt("check-delay-secs", 0) * 1000000000LL);
  SuperValue output = conf.ValueByName("output");
  if (output.HasNode()) (void)outputEx_->ReloadConf(output);
  // The input gets its callback last, when the output and the settings above are in place.
  auto cb = plgbasev0::DispatchCallback<GnssSvHemiDecPlg>(weak_from_this());
  (void)ReloadInputConf(conf, plgbasev0::CallbackAny(std::move(cb)));
  return Error();
}

std::pair<Any, Error> GnssSvHemiDecPlg::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return ReloadOrRelease(kind, arg, [this](SuperValue conf) { return ReloadConf(conf); }, [this] {
    if (outputEx_) outputEx_->Release();
    // Both keys are set together in ReloadConf, so one test covers both; they are empty if the
    // plug-in is released before it was ever configured.
    if (!monitor_recv_key_.empty()) {
      utils::DefaultMonitorCenter().RemoveMonitorRec(Any(monitor_recv_key_));
      utils::DefaultMonitorCenter().RemoveMonitorRec(Any(monitor_send_key_));
    }
  });
}

Error GnssSvHemiDecPlg::DispatchData(const std::string&, const Any&, const Any& data, const Any&) {
  if (ReleaseFlag() == 1) return utils::NewError(kReleased);
  const auto* b = data.Get<utils::Bytes>();
  // Data of another type is ignored and is not an error.
  if (!b) return Error();
  if (monitor_recv_) monitor_recv_->Delta(int64_t(b->size()));
  if (syncflag_.load() != 0) {
    convert(*b);
    return Error();
  }
  // The task holds a weak pointer, so a waiting block does not keep the plug-in alive and is
  // dropped once it is gone. The bytes are copied because the task may run after the sender's
  // block has changed or ended.
  std::weak_ptr<plgbasev0::ProjBasePlugin> weak = weak_from_this();
  const auto queued = Clock::now();
  return utils::DefaultWorkers().PostTaskFunc(Any(taskkey_convert_), [weak, copy = *b, queued] {
    auto self = weak.lock();
    if (!self) return;
    auto* p = static_cast<GnssSvHemiDecPlg*>(self.get());
    if (int64_t ms = Millis(Clock::now() - queued); ms > 100) p->warn("投递任务耗时:%d(ms)", ms);
    p->convert(copy);
  });
}

void GnssSvHemiDecPlg::convert(const utils::Bytes& b) {
  int idle = 0;
  // A block that comes while another is being converted is dropped with a warning, not queued.
  // Taking the flag before the mutex means that a status page holding the mutex only delays the
  // block.
  if (!workflag_.compare_exchange_strong(idle, 1)) {
    warn(kReentry);
    return;
  }
  {
    std::lock_guard lk(statusMu_);
    convertLocked(b);
  }
  workflag_.store(0);
}

void GnssSvHemiDecPlg::convertLocked(const utils::Bytes& b) {
  const auto start = Clock::now();
  callBin16_ = 0;
  callBin_ = 0;
  // Its destructor runs on both ways out, the empty block included, and still under statusMu_,
  // which the caller holds. The delay is measured from start to start, so the previous start and
  // bin16 count must be read before they are replaced at the end.
  struct Done {
    GnssSvHemiDecPlg* p;
    Clock::time_point start;
    ~Done() {
      const auto now = Clock::now();
      const int64_t ms = Millis(now - start);
      if (ms > 200) p->warn("[耗时]innerConvertBuf, consume:%d(ms)", ms);
      // the status text is made when read
      p->lastConvertDoneWall_ = utils::Time::Now();
      p->lastConvertMs_ = ms;
      const int64_t th = p->check_delay_ns_.load();
      if (th >= 1 && p->lastConvertStart_ != Clock::time_point{} &&
          std::chrono::nanoseconds(start - p->lastConvertStart_).count() > th) {
        p->warn(">>输入数据延迟:%.1f(s), 转换耗时:%.1f(s), bin16:%d, bin:%d, last-bin16:%d",
                Secs(start - p->lastConvertStart_), Secs(now - start), p->callBin16_, p->callBin_, p->lastBin16_);
      }
      p->lastConvertStart_ = start;
      p->lastBin16_ = p->callBin16_;
    }
  } done{this, start};
  lastConvertStartWall_ = utils::Time::Now();

  if (!hemiDecoder_) {
    // Kept from call to call, as its counters are. The callback runs inside the decoder's input
    // calls, thus also under statusMu_.
    hemiDecoder_ = std::make_unique<gnss::HemiBinDecoder>();
    hemiDecoder_->OnBinPack = [this](uint16_t id, gnss::ByteSpan f) { onPack(id, f); };
  }
  // These bytes are only for the status page; the decoder reads the block itself, so clearing them
  // loses no observations. The limit is tested before the append: 10240 bytes held plus a block of
  // 500 make 10740, which the next call clears.
  if (epochBuf_.size() > kHemiEpochBufMax) epochBuf_.clear();
  epochBuf_.insert(epochBuf_.end(), b.begin(), b.end());
  if (b.empty()) {
    // end of input: a cut frame is counted, the open epoch is complete
    hemiDecoder_->InputDone();
    noteRefused();
    passOn();
    epochBuf_.clear();
    // The counts are totals that never start again, so each further empty block logs them anew.
    if (refused_.load() > 0) {
      utils::Log().WarnTypef(PlugId(), "[%s]refused Hemisphere frames: %d (bad checksum %d, bad length %d, cut %d)",
                             PlugId(), refused_.load(), hemiDecoder_->BadSumCnt, hemiDecoder_->BadLenCnt,
                             hemiDecoder_->TruncatedCnt);
    }
    return;
  }
  hemiDecoder_->InputBuf(gnss::ByteSpan(b.data(), b.size()));
  noteRefused();
}

void GnssSvHemiDecPlg::noteRefused() {
  const auto& d = *hemiDecoder_;
  // The decoder's counts only sum up, so comparing with the last total gives one warning per call
  // that refused something, however many frames it was.
  const int64_t n = d.BadSumCnt + d.BadLenCnt + d.TruncatedCnt;
  if (n == refusedSeen_) return;
  warn("frames refused: bad checksum %d, bad length %d, cut %d", d.BadSumCnt, d.BadLenCnt, d.TruncatedCnt);
  refusedSeen_ = n;
  refused_.store(n);
}

void GnssSvHemiDecPlg::onPack(uint16_t id, gnss::ByteSpan frame) {
  ++callBin_;
  if (id != gnss::kHemiBin16Id) return;
  // Counts bin16 frames before decoding, so those refused below are included; callBin16_ counts
  // the ones that pass the time checks.
  package_cnt_.fetch_add(1);
  gnss::HemiBin16Message m;
  if (Error err = m.Decode(frame)) {
    warn("err:%s", err.Msg());
    return;
  }
  // seconds of week to whole tenths, half away from zero
  if (!std::isfinite(m.TOW) || m.TOW < 0 || m.TOW >= double(gnss::WEEK_SECS)) {
    warn("err:bin16 time of week out of range: %.3f", m.TOW);
    return;
  }
  // Pages are matched by this whole number, so small differences in the decoded seconds do not
  // split an epoch: 345600.04 s becomes 3456000 tenths, then 345600000 ms.
  const int64_t ms = std::llround(m.TOW * 10.0) * 100;
  if (ms == 0) return;
  ++callBin16_;
  // a page of another time: the end page of the open epoch was lost
  if (svEpoch_ && (int64_t(svEpoch_->TOW) != ms || svEpoch_->Week != m.Week)) passOn();
  if (!svEpoch_) {
    svEpoch_ = std::make_unique<gnss::GnssSVEpoch>();
    svEpoch_->TOW = uint32_t(ms);
    svEpoch_->Week = m.Week;
  }
  // One warning per frame is enough, as it already carries the whole frame in hex.
  bool warned = false;
  auto filter = [&](uint8_t sys, uint16_t sat, uint8_t sig) {
    if (sat > 64) {
      if (!warned) warn("[%d]卫星号[%d]大于64,buf:%s", int(sys), int(sat), Hex(frame));
      warned = true;
      return false;
    }
    return !(sys == gnss::SYS_BDS && gnss::GnssSvSigId2Code(sys, sig) == "8P");
  };
  if (Error err = m.WriteGnssSV(*svEpoch_, nullptr, filter)) {
    warn("err:%s", err.Msg());
    return;
  }
  if (m.IsEndPage()) {
    passOn();
    epochBuf_.clear();
  }
}

void GnssSvHemiDecPlg::passOn() {
  if (!svEpoch_) return;
  // Moving the epoch out leaves svEpoch_ null, which makes the next page open a new one; ownership
  // goes on to the SvEpochData sent below.
  std::unique_ptr<gnss::GnssSVEpoch> e = std::move(svEpoch_);
  const auto now = Clock::now();
  const int64_t th = check_delay_ns_.load();
  // The first epoch has no earlier output to compare with and gives no warning.
  if (th > 0 && last_output_t_ != Clock::time_point{} &&
      std::chrono::nanoseconds(now - last_output_t_).count() > th) {
    warn("  >>转换输出数据延迟:%.1f(s)", Secs(now - last_output_t_));
  }
  last_output_t_ = now;
  epochs_.fetch_add(1);
  // The epoch is already counted here, so EpochCount() includes those dropped for want of an open
  // output.
  if (!outputEx_ || outputEx_->IsReleased()) return;
  Any sender(std::static_pointer_cast<utils::Object>(shared_from_this()));
  // Called with statusMu_ held: StatusText() waits until the receivers return, and a receiver must
  // not call it from this same call.
  outputEx_->DispatchData("", sender, Any(std::make_shared<SvEpochData>(std::move(e))), Any());
}

std::string GnssSvHemiDecPlg::StatusText() {
  std::string s;
  auto line = [&s](const std::string& t) {
    s += t;
    s += '\n';
  };
  // Waits for a running conversion, since the decoder, the byte buffer and the times below change
  // during one.
  std::lock_guard lk(statusMu_);
  line(utils::Sprintf("package_n: %d", package_cnt_.load()));
  line(utils::Sprintf("syncflag:%d", syncflag_.load()));
  line(utils::Sprintf("workflag:%d", int64_t(workflag_.load())));
  line("checkdelay:" + utils::DurationStr(utils::Duration(check_delay_ns_.load())));
  line("convert_start_t:" + utils::DateTimeString3(lastConvertStartWall_));
  line("convertinfo:" + (lastConvertDoneWall_.IsZero()
                             ? std::string()
                             : utils::Sprintf("[%s]innerConvertBuf Done, consume:%d(ms)",
                                              utils::DateTimeString3(lastConvertDoneWall_), lastConvertMs_)));
  line(utils::Sprintf("shift: %d", int64_t(shiftflag_)));
  line("recv: " + (monitor_recv_ ? monitor_recv_->Info() : std::string()));
  line(utils::Sprintf("send: %d(s) %d", int64_t(0), monitor_output_ ? monitor_output_->CurrN.load() : int64_t(0)));
  line("now:" + utils::DateTimeString3(utils::Time::Now()));
  line("output:" + (outputEx_ ? outputEx_->StatusString() : std::string()));
  line(utils::Sprintf("epochbuf:%d/%d", int64_t(epochBuf_.size()), int64_t(epochBuf_.capacity())));
  line("epochbuf-buf:" + Hex(gnss::ByteSpan(epochBuf_.data(), epochBuf_.size())));
  // The decoder is made with the first block, so this line is absent before that.
  if (hemiDecoder_) line("decoder:" + hemiDecoder_->StatusString());
  line("convertask:" + utils::DefaultWorkers().GroupSimpleStatus(Any(taskkey_convert_)));
  return s;
}

prjhttpserv::HttpResult GnssSvHemiDecPlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  // The status text is built for each request, whichever page is asked for.
  prjhttp::ReplyStatusOrWarnings(rec, StatusText(), *warnlist_);
  return {};
}

std::pair<Any, Error> CreateGnssSvHemiDecPlgFunc(const AnyList& args) {
  return plgbasev0::CreatePlugin<GnssSvHemiDecPlg>(args);
}

}  // namespace gnssv2
