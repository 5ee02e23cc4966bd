#include "ornis/gnssv2/SvRtcmEncPlugin.h"

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/RtcmEpochEncoder.h"
#include "gnss/RtcmRawMsm.h"
#include "ornis/gnssv2/EnVarsConf.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/FactoryVars.h"
#include "utils/TimeUtils.h"

namespace gnssv2 {

namespace {
constexpr const char* kReleased = "插件已经被释放!";

std::string NowText() { return utils::DateTimeString2(utils::Time::Now()); }
}  // namespace

GnssSVRtcmEncPlg::GnssSVRtcmEncPlg() = default;

GnssSVRtcmEncPlg::~GnssSVRtcmEncPlg() {
  std::lock_guard lk(mu_);
  if (lastfilew_) lastfilew_->Close();
}

Error GnssSVRtcmEncPlg::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return Error();
  std::shared_ptr<plgbase::InnerEx> out;
  {
    std::lock_guard lk(mu_);
    if (!enVars_) {
      enVars_ = gnss::NewEncodeVars();
      enVars_->BD3_enable = true;
      rtcmObsVar_ = std::make_shared<gnss::RtcmObsVars>();
    }
    if (!outputEx_) {
      outputEx_ = plgbase::NewInnerEx();
      outputEx_->ConfigOwnerPlug(Any(std::static_pointer_cast<utils::Object>(shared_from_this())));
    }
    out = outputEx_;
    encodemsmtype_ = conf.AsInt("enc-msmtype", 4) == 7 ? 7 : 4;
    encodetype_ = uint8_t(conf.AsInt("enc-type", 0));
    if (conf.Exists("encodetype")) encodetype_ = uint8_t(conf.AsInt("encodetype", 0));
    ReloadEnVarsConf(*enVars_, conf);
    if (encodetype_ == 1) {
      enVars_->BDS_B2a_Id = 19;
      enVars_->BDS_B1c_Id = 7;
    }
    if (conf.Exists("savefilefmt")) {
      std::string f = utils::ReplacePlaceholder(conf.StringByName("savefilefmt", ""), "$$", "$$");
      savefilefmt_ = f;
    }
  }
  (void)ReloadInputConf(conf, plgbasev0::CallbackAny(plgbasev0::DispatchCallback<GnssSVRtcmEncPlg>(weak_from_this())));
  SuperValue output = conf.ValueByName("output");
  if (output.HasNode()) (void)out->ReloadConf(output);
  return Error();
}

std::pair<Any, Error> GnssSVRtcmEncPlg::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return ReloadOrRelease(kind, arg, [this](SuperValue conf) { return ReloadConf(conf); }, [this] { Close(); });
}

void GnssSVRtcmEncPlg::Close() {
  std::lock_guard lk(mu_);
  if (outputEx_) outputEx_->Release();
  if (lastfilew_) lastfilew_->Close();
  lastfilew_.reset();
  lastfilename_.clear();
  closed_ = true;
}

Error GnssSVRtcmEncPlg::DispatchData(const std::string&, const Any& sender, const Any& data, const Any& tag) {
  if (ReleaseFlag() == 1) return utils::NewError(kReleased);
  InputData(sender, data, tag);
  return Error();
}

void GnssSVRtcmEncPlg::InputData(const Any&, const Any& data, const Any&) {
  if (auto* d = data.Probe<SvEpochData>()) {
    if (d->epoch) encode(*d->epoch);
    return;
  }
  if (const auto* b = data.Get<utils::Bytes>()) {
    if (b->empty()) return;  // the end-of-input mark of a reader
    std::lock_guard lk(mu_);
    outputBuf(*b);
  }
}

void GnssSVRtcmEncPlg::encode(gnss::GnssSVEpoch& e) {
  std::lock_guard lk(mu_);
  if (!enVars_ || closed_) return;  // not configured yet, or released
  if (!rtcmEpoch_) rtcmEpoch_ = std::make_unique<gnss::RtcmRawObsEpoch>();
  rtcmEpoch_->Reset();
  rtcmEpoch_->MsmType = encodemsmtype_;
  lastRtcmT_ = e.GetGpsTime(utils::Time());

  gnss::SvSignConvertFunc hook;
  if (encodetype_ != 0) {
    const uint8_t b1c = enVars_->BDS_B1c_Id, b2a = enVars_->BDS_B2a_Id;
    hook = [b1c, b2a](uint8_t sys, uint8_t sig) -> uint8_t {
      if (sys != gnss::SYS_BDS) return 0;
      const std::string code = gnss::GnssSvSigId2Code(sys, sig);
      if (code == "5D" || code == "5P" || code == "5X") return b2a;
      if (code == "1D" || code == "1P" || code == "1X") return b1c;
      return 0;
    };
  }
  gnss::GnssSvEpoch2RtcmEpoch(e, *rtcmEpoch_, rtcmObsVar_.get(), hook, [this](const utils::Error& err) {
    enc_warn_ = utils::Sprintf("[%s]%s", NowText(), err.Msg());
  });
  epochs_.fetch_add(1);

  // one message header kind for all of BDS: the cell limit alone splits it
  auto add = [this](uint16_t, std::vector<uint8_t> frame) {
    epochBuf_.insert(epochBuf_.end(), frame.begin(), frame.end());
  };
  if (encodemsmtype_ == 7) {
    gnss::RtcmRawEpochEncodRtcmMsm7(*rtcmEpoch_, *enVars_, [](gnss::RtcmRawMsm7& m) { m.Header.EncodeType = 1; },
                                    add);
  } else {
    gnss::RtcmRawEpochEncodRtcmMsm4(*rtcmEpoch_, *enVars_, [](gnss::RtcmRawMsm4& m) { m.Header.EncodeType = 1; },
                                    add);
  }
  if (!epochBuf_.empty()) {
    utils::Bytes b;
    b.swap(epochBuf_);
    outputBuf(b);
  }
}

void GnssSVRtcmEncPlg::outputBuf(const utils::Bytes& b) {
  // mu_ is held
  if (!savefilefmt_.empty() && !lastRtcmT_.IsZero() && !closed_) {
    const std::string name = utils::ParseTimeFmt(savefilefmt_, lastRtcmT_);
    if (name != lastfilename_ || !lastfilew_) {
      if (lastfilew_) lastfilew_->Close();
      lastfilename_ = name;
      lastfilew_ = utils::NewCacheFile(name, kEncFileCache);
    }
    // a file that cannot be opened loses the write; the output still gets the bytes
    if (auto [n, err] = lastfilew_->Write(std::span<const uint8_t>(b.data(), b.size())); err) {
      if (fileErr_.fetch_add(1) == 0) msglst_->LogMsg("写文件失败:%s", err.Msg());
    }
  }
  if (!outputEx_ || outputEx_->IsReleased()) return;
  outputEx_->OutputBufferEx(b, Any(), Any());
}

std::string GnssSVRtcmEncPlg::EncWarn() {
  std::lock_guard lk(mu_);
  return enc_warn_;
}

SuperValue GnssSVRtcmEncPlg::statusJSON() {
  SuperValue v;
  std::lock_guard lk(mu_);
  v.SetKeyValue("rtcm-t", lastRtcmT_.IsZero() ? std::string() : utils::DateTimeString3(lastRtcmT_));
  v.SetKeyValue("enc-warn", enc_warn_);
  v.SetKeyValue("now", NowText());
  return v;
}

prjhttpserv::HttpResult GnssSVRtcmEncPlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  PipeStatusPage(rec, PlugId(), *msglst_, [this] { return statusJSON(); });
  return {};
}

std::pair<Any, Error> CreateGnssSVRtcmEncPlgFunc(const AnyList& args) {
  return plgbasev0::CreatePlugin<GnssSVRtcmEncPlg>(args);
}

}  // namespace gnssv2
