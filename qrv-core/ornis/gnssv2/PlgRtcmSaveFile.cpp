#include "ornis/gnssv2/PlgRtcmSaveFile.h"

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "ornis/gnssv2/StreamUtilPages.h"
#include "plg/plgcore/PlgCore.h"
#include "utils/FactoryVars.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/Logger.h"

namespace gnssv2 {

using utils::Any;
using utils::Sprintf;
using utils::Time;
using wrapper::SuperValue;

namespace {
constexpr const char* kReleasedText = "插件已经被释放!";
}

RtcmSaveFilePlg::RtcmSaveFilePlg() : msglst_(utils::NewSyncCycleList<>()) { msglst_->ConfigMaxSize(1024); }

RtcmSaveFilePlg::~RtcmSaveFilePlg() { closeFile(); }

std::pair<utils::Any, utils::Error> CreateRtcmSaveFilePlgFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<RtcmSaveFilePlg>(args);
}

void RtcmSaveFilePlg::LogWarnMessage(const std::string& text) {
  msglst_->LogMsg(text);
  utils::Log().WarnTypef(GetPlugID(), "%s", text);
}

utils::Error RtcmSaveFilePlg::ReloadConf(SuperValue conf) {
  if (!conf) return {};
  std::lock_guard lk(mu_);
  std::string fmt = conf.StringByName("filename", "");
  if (!fmt.empty()) savefilefmt_ = utils::ReplacePlaceholder(fmt, "$$", "$$");
  if (conf.Exists("reftime")) {
    reftime_ = utils::TryStrToTime(conf.StringByName("reftime", ""), utils::Location::UTC(), Time());
  }
  onlyrtcmflag_ = uint8_t(conf.AsInt64("onlyrtcmflag", 1));
  cachesize_ = conf.AsInt64("cachesize", 1024);
  if (!rtcmDec_) {
    rtcmDec_ = gnss::NewRtcm32RawBufDecoder();
    rtcmDec_->Id = GetPlugID();
    rtcmDec_->OutputWarning = true;
    rtcmDec_->OnRtcmBuf = [this](gnss::ByteSpan f) { onFrame(f); };
  }
  return {};
}

std::pair<utils::Any, utils::Error> RtcmSaveFilePlg::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return plgcore::NotifyReloadOrClose(*this, kind, arg);
}

void RtcmSaveFilePlg::closeFile() {
  if (lastfilewrite_) lastfilewrite_->Close();
  lastfilewrite_.reset();
}

utils::Error RtcmSaveFilePlg::Close() {
  {
    std::lock_guard lk(mu_);
    closeFile();
  }
  return PlgBase::Close();
}

utils::Error RtcmSaveFilePlg::DispatchData(const std::string&, const Any&, const Any& data, const Any&) {
  if (IsRelease()) return utils::NewError(kReleasedText);
  const auto* b = data.Get<utils::Bytes>();
  if (!b) return {};
  std::lock_guard lk(mu_);
  if (!rtcmDec_) return {};  // not configured yet
  rtcmDec_->InputBuf(gnss::ByteSpan(b->data(), b->size()));
  if (onlyrtcmflag_ == 0) save(gnss::ByteSpan(b->data(), b->size()));
  return {};
}

bool RtcmSaveFilePlg::OnInputSubscribeCallback(const Any& sender, const std::string& topic, const Any& data,
                                               const Any& tag) {
  (void)DispatchData(topic, sender, data, tag);
  return true;
}

// under mu_ (called by the framer inside DispatchData)
void RtcmSaveFilePlg::onFrame(gnss::ByteSpan frame) {
  Time ref = reftime_.IsZero() ? Time::Now().ToUTC().Add(utils::kSecond * gnss::GPS_UTC_SECS) : reftime_;
  auto [t, ok] = rtcmDec_->DecodeTime(ref);
  if (ok) {
    if (!reftime_.IsZero()) reftime_ = t;
    lastDataT_ = t;
  }
  if (onlyrtcmflag_ == 1) save(frame);
}

void RtcmSaveFilePlg::save(gnss::ByteSpan bytes) {
  if (lastDataT_.IsZero() || savefilefmt_.empty()) return;
  const std::string name = utils::ParseTimeFmt(savefilefmt_, lastDataT_.ToUTC());
  if (name != lastsavefilename_ || !lastfilewrite_) {
    closeFile();
    lastfilewrite_ = utils::NewCacheFile(name, cachesize_);
    lastsavefilename_ = name;
    lastfilesize_ = 0;
    fileFailed_ = false;
    if (utils::Error e = lastfilewrite_->CheckOpen()) {
      fileFailed_ = true;
      // once per name: a stream keeps naming the same file many times a second
      if (reportedNames_.insert(name).second) LogWarnMessage(Sprintf("[%s]打开文件失败:%s", name, e.Msg()));
      if (reportedNames_.size() > 1024) reportedNames_.clear();
    }
  }
  if (fileFailed_) return;
  auto [n, err] = lastfilewrite_->Write(bytes);
  if (n > 0) lastfilesize_ += n;
  if (err) {
    fileFailed_ = true;
    if (reportedNames_.insert(name).second) LogWarnMessage(Sprintf("[%s]写入文件失败:%s", name, err.Msg()));
  }
}

std::string RtcmSaveFilePlg::CurrentFileName() const {
  std::lock_guard lk(mu_);
  return lastsavefilename_;
}

int64_t RtcmSaveFilePlg::CurrentFileSize() const {
  std::lock_guard lk(mu_);
  return lastfilesize_;
}

Time RtcmSaveFilePlg::LastDataT() const {
  std::lock_guard lk(mu_);
  return lastDataT_;
}

prjhttpserv::HttpResult RtcmSaveFilePlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  const bool json = rec.QryAsInt("json", 0) == 1;
  switch (rec.QryAsInt("type", 0)) {
    case 99: {
      auto v = wrapper::NewSVObject();
      {
        std::lock_guard lk(mu_);
        v.SetKeyValue("now", utils::DateTimeString2(Time::Now()));
        v.SetKeyValue("savefilename", savefilefmt_);
        v.SetKeyValue("rtcmt", utils::DateTimeString2(lastDataT_));
        v.SetKeyValue("currentfilesize", utils::HumanFilesizeU(uint64_t(lastfilesize_)));
        v.SetKeyValue("currentfilename", lastsavefilename_);
      }
      if (json)
        prjhttp::ResponseJSON2(rec.RespW, v);
      else
        prjhttp::JSON2TableRec(rec.RespW, kRtcmSaveFileType, v.AsJSONBytesEx(false, false));
      break;
    }
    case 1:
      if (json)
        prjhttp::ResponseAsJSONBuf(rec.RespW, "[]");
      else
        prjhttp::JSON2Table(rec.RespW, kRtcmSaveFileType, "[]");
      break;
    default:
      ResponseMsgListOrIndex(rec, 98, msglst_.get());
  }
  return {};
}

}  // namespace gnssv2
