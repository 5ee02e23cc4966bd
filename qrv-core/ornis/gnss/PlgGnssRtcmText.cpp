/*
 * Runs RTCM bytes through two independent plug-ins, each entered through DispatchData. The
 * printing one queues a copy of each chunk on the worker pool and feeds it to a lazily made
 * analyser. The encoder frames the bytes within the delivering call: onFrame hands observations to
 * the epoch input, whose finished epochs reach onEpoch and leave as text, while other frames are
 * tried as ephemerides. Its dmu_ covers the framer and the epoch input, and mu_ covers settings
 * and outputs. Both locks can be needed at once, and then dmu_ comes first.
 */
#include "ornis/gnss/PlgGnssRtcmText.h"

#include <cmath>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "gnss/RtcmDispatch.h"
#include "gnss/RtcmEph.h"
#include "ornis/gnss/PlgGnssAnalyzers.h"
#include "utils/Format.h"
#include "utils/MultiGroupTask.h"

namespace gnsstools {

namespace {
constexpr const char* kReleased = "插件已经被释放!";
}  // namespace

// ---------------------------------------------------------------- print

Error PlgGnssRtcmAnalyzerPrint::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return Error();
  (void)ReloadInputConf(conf,
                        plgbasev0::CallbackAny(plgbasev0::DispatchCallback<PlgGnssRtcmAnalyzerPrint>(weak_from_this())));
  return Error();
}

std::pair<Any, Error> PlgGnssRtcmAnalyzerPrint::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return ReloadOrRelease(kind, arg, [this](SuperValue conf) { return ReloadConf(conf); }, {});
}

Error PlgGnssRtcmAnalyzerPrint::DispatchData(const std::string&, const Any&, const Any& data, const Any&) {
  // This plug-in reports an error after release, whereas the encoder below quietly accepts and
  // drops the data.
  if (ReleaseFlag() == 1) return utils::NewError(kReleased);
  // Data of a type other than Bytes is ignored and is no error.
  const auto* b = data.Get<utils::Bytes>();
  if (!b) return Error();
  std::weak_ptr<plgbasev0::ProjBasePlugin> weak = weak_from_this();
  // grouped by this plug-in: the chunks are analysed one at a time, in order
  return utils::DefaultWorkers().PostTaskFunc(Any(std::static_pointer_cast<utils::Object>(shared_from_this())),
                                              [weak, copy = *b] {
                                                // The task runs later than the call, so it looks the
                                                // plug-in up again and repeats the release check.
                                                // The bytes were copied for the same reason: b
                                                // points into the caller's data.
                                                auto p = std::static_pointer_cast<PlgGnssRtcmAnalyzerPrint>(weak.lock());
                                                if (!p || p->ReleaseFlag() == 1) return;
                                                // Keeps FrameCount, which may come from another
                                                // thread, from reading the analyser while it is made
                                                // or fed.
                                                std::lock_guard lk(p->mu_);
                                                if (!p->rtcm_Ana_)
                                                  p->rtcm_Ana_ = std::make_unique<gnss::GnssRtcmAnalyzer>(p->PlugId());
                                                p->rtcm_Ana_->InputBuf(utils::ByteSpan(copy.data(), copy.size()));
                                              });
}

int64_t PlgGnssRtcmAnalyzerPrint::FrameCount() {
  std::lock_guard lk(mu_);
  return rtcm_Ana_ ? rtcm_Ana_->FrameCount() : 0;
}

// ---------------------------------------------------------------- encoder

Error PlgGnssRtcmBncEncoder::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return Error();
  std::shared_ptr<plgbase::InnerEx> out, eph;
  {
    // Held only while members are set up. The reloads of the endpoints further down work on the
    // copies out and eph, outside the lock.
    std::lock_guard lk(mu_);
    const Any owner(std::static_pointer_cast<utils::Object>(shared_from_this()));
    // Made once, so a reload keeps the running figures and the registration. With a CheckDNA of 7
    // the key is "plugin_7_input"; it is stored because the release must remove the record under
    // the same key.
    if (!inputMonitor_) {
      inputMonitor_ = utils::NewMonitorSpeedSizeRec();
      monitorKey_ = utils::Sprintf("plugin_%d_input", int64_t(CheckDNA()));
      utils::DefaultMonitorCenter().AddMonitorRec(Any(monitorKey_), inputMonitor_);
    }
    // A key that is absent from the new configuration leaves the earlier value in force.
    if (conf.Exists("siteid")) siteid_ = conf.StringByName("siteid", "");
    if (conf.Exists("fixInterval")) fixInterval_.store(conf.AsInt("fixInterval", 0));
    if (!outputEx_) {
      outputEx_ = plgbase::NewInnerEx();
      outputEx_->ConfigOwnerPlug(owner);
    }
    out = outputEx_;
    // The ephemeris output appears with the first configuration that has "output-eph" and stays
    // when a later one omits it. Its presence is what switches ephemeris decoding on in onFrame.
    if (conf.ValueByName("output-eph").HasNode() && !ephOutput_) {
      ephOutput_ = plgbase::NewInnerEx();
      ephOutput_->ConfigOwnerPlug(owner);
    }
    eph = ephOutput_;
  }
  (void)ReloadInputConf(conf, plgbasev0::CallbackAny(plgbasev0::DispatchCallback<PlgGnssRtcmBncEncoder>(weak_from_this())));
  if (SuperValue v = conf.ValueByName("output-obs"); v.HasNode()) (void)out->ReloadConf(v);
  if (SuperValue v = conf.ValueByName("output-eph"); v.HasNode() && eph) (void)eph->ReloadConf(v);
  return Error();
}

std::pair<Any, Error> PlgGnssRtcmBncEncoder::OnObjectNotify(const Any&, int kind, const Any& arg) {
  // The second function is the release step: it closes both outputs and takes the input record out
  // of the monitor centre, all under mu_.
  return ReloadOrRelease(kind, arg, [this](SuperValue conf) { return ReloadConf(conf); }, [this] {
    std::lock_guard lk(mu_);
    if (outputEx_) outputEx_->Release();
    if (!monitorKey_.empty()) utils::DefaultMonitorCenter().RemoveMonitorRec(Any(monitorKey_));
    if (ephOutput_) {
      ephOutput_->SetPlug(Any());
      ephOutput_->Release();
    }
  });
}

// Builds the framer and the epoch input at the first delivery and returns at once on later ones.
// The callbacks hold a bare this; both objects are members of the plug-in.
void PlgGnssRtcmBncEncoder::checkEpochlist() {
  // dmu_ held
  if (rtcmRaw_) return;
  MakeAssemblers(
      PlugId(), rtcmRaw_, epochlst_, [this](utils::ByteSpan f) { onFrame(f); },
      [this](std::shared_ptr<gnss::RtcmMsmEpoch> e) { onEpoch(e); });
  rtcmRaw_->OnErr = [this](int code, const Error&) {
    // Only code -2 enters the CRC count; other codes pass without being counted.
    if (code == -2) rtcm_crc_err_n_.fetch_add(1);
    return true;
  };
}

// Keeps epochs that fall on a multiple of the interval, which is in seconds; zero or less keeps
// everything. With 30, a time of 1700000010000 ms leaves remainder 0 and passes, while
// 1700000011000 leaves 1000 and is refused.
bool PlgGnssRtcmBncEncoder::checkFilterMsm(const gnss::RtcmMsm& m) const {
  const int64_t iv = fixInterval_.load();
  if (iv <= 0) return true;
  const auto ms = int64_t(std::floor(double(m.MsmTime.UnixNanos() / 1000000) + 0.1));
  return ms % (iv * 1000) == 0;
}

Error PlgGnssRtcmBncEncoder::DispatchData(const std::string&, const Any&, const Any& data, const Any&) {
  if (ReleaseFlag() == 1) return Error();
  const auto* b = data.Get<utils::Bytes>();
  if (!b) return Error();
  std::shared_ptr<utils::MonitorSpeedSizeRec> mon;
  {
    std::lock_guard lk(mu_);
    mon = inputMonitor_;
  }
  // Counts the raw bytes as delivered, before any framing or CRC check.
  if (mon) mon->Delta(int64_t(b->size()));
  // onFrame and onEpoch lock mu_ during this delivery, so code that holds mu_ must not go on to
  // lock dmu_.
  std::lock_guard dl(dmu_);
  checkEpochlist();
  rtcmRaw_->InputBlockBuf(utils::ByteSpan(b->data(), b->size()));
  return Error();
}

void PlgGnssRtcmBncEncoder::onFrame(utils::ByteSpan frame) {
  auto [m, r] = gnss::DecodeRtcmMsm(frame, 24);
  // A null m means the frame is no MSM and may be an ephemeris; a non-null m with a negative r is
  // an MSM that failed to decode.
  if (m) {
    if (r < 0) return;  // an MSM that does not decode is skipped
    std::shared_ptr<gnss::RtcmMsm> msm(std::move(m));
    rtcm_msm_n_.fetch_add(1);
    // Must be set before InputMsm, because checkFilterMsm reads MsmTime.
    msm->MsmTime = msm->Header->DecodeTime(utils::Time());
    // The frame is only a view of the framer's bytes, so the message takes its own copy.
    msm->RawBuf.assign(frame.begin(), frame.end());
    // the whole observations, not only the strengths: the text shows them all
    (void)msm->ProcObs();
    epochlst_->InputMsm(msm, [this, p = msm.get()] { return checkFilterMsm(*p); });
    return;
  }
  std::shared_ptr<plgbase::InnerEx> eph;
  {
    std::lock_guard lk(mu_);
    eph = ephOutput_;
  }
  if (!eph) return;  // without "output-eph" ephemerides are not decoded
  auto [rec, er] = gnss::DecodeRtcmEph(frame, 24);
  if (!rec || er < 0) return;
  rtcm_eph_n_.fetch_add(1);
  rec->DecodeEphTime();
  const std::string text = rec->GetRinexStr();
  // A record that gives no text sends nothing, though it was already counted above.
  if (!text.empty() && !eph->IsReleased()) eph->OutputBufferEx(utils::Bytes(text.begin(), text.end()), Any(), Any());
}

void PlgGnssRtcmBncEncoder::onEpoch(const std::shared_ptr<gnss::RtcmMsmEpoch>& e) {
  if (!e || e->Count() == 0) return;
  std::shared_ptr<plgbase::InnerEx> out;
  std::string site;
  {
    // The output and the site id are copied here so that building and sending the text happen
    // without mu_.
    std::lock_guard lk(mu_);
    out = outputEx_;
    site = siteid_;
  }
  const std::string text = e->ToBNCString(site);
  if (out && !out->IsReleased()) out->OutputBufferEx(utils::Bytes(text.begin(), text.end()), Any(), Any());
}

prjhttpserv::HttpResult PlgGnssRtcmBncEncoder::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  SuperValue v;
  std::string info;
  {
    std::lock_guard lk(mu_);
    if (inputMonitor_) info = inputMonitor_->Info();
  }
  v.SetKeyValue("plugid", PlugId());
  v.SetKeyValue("input-info", info);
  // The counters are separate atomics read one after another, so under load they may belong to
  // slightly different moments.
  v.SetKeyValue("rtcm_msm_n", rtcm_msm_n_.load());
  v.SetKeyValue("eph-n", rtcm_eph_n_.load());
  v.SetKeyValue("crc-err-n", rtcm_crc_err_n_.load());
  v.SetKeyValue("fixInterval", fixInterval_.load());
  prjhttp::JSON2TableRec(rec.RespW, PlugId(), v.AsJSONBytesEx(false, false));
  return {};
}

std::pair<Any, Error> CreatePlgGnssRtcmAnalyzerPrintFunc(const AnyList& args) {
  return plgbasev0::CreatePlugin<PlgGnssRtcmAnalyzerPrint>(args);
}

std::pair<Any, Error> CreatePlgGnssRtcmBncEncoderFunc(const AnyList& args) {
  return plgbasev0::CreatePlugin<PlgGnssRtcmBncEncoder>(args);
}

}  // namespace gnsstools
