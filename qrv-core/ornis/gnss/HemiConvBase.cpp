#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/ListPages.h"
#include "gnss/Rtcm3Bits.h"
#include "gnss/RtcmTime.h"
#include "ornis/gnss/GnssConvPlugins.h"
#include "utils/Format.h"
#include "utils/MultiGroupTask.h"
#include "utils/TimeUtils.h"

namespace gnssconv {

namespace {
std::string Hex(gnss::ByteSpan b) { return gnss::HexUpper(b, ""); }

std::string T3(const utils::Time& t) { return t.IsZero() ? std::string() : utils::DateTimeString3(t); }
}  // namespace

bool HemiConvBase::enterConvert() {
  int idle = 0;
  if (workflag_.compare_exchange_strong(idle, 1)) return true;
  warnlist_->LogMsg("innerConvertBuf, 线程重入");
  return false;
}

void HemiConvBase::leaveConvert(int64_t ms) {
  lastConvertInfo_ =
      utils::Sprintf("[%s]innerConvertBuf Done, consume:%d(ms)", utils::DateTimeString3(utils::Time::Now()), ms);
  workflag_.store(0);
}

void HemiConvBase::feedHemi(const utils::Bytes& b) {
  if (!hemiDecoder_) {
    hemiDecoder_ = std::make_unique<gnss::HemiBinDecoder>();
    hemiDecoder_->OnBinPack = [this](uint16_t id, gnss::ByteSpan f) {
      // a fault inside one frame skips the rest of that frame only
      try {
        onPack(id, f);
      } catch (const std::exception& e) {
        warnlist_->LogMsg("err:%s", std::string(e.what()));
      }
    };
  }
  if (epochBuf_.size() > kConvEpochBufMax) epochBuf_.clear();
  epochBuf_.insert(epochBuf_.end(), b.begin(), b.end());
  if (b.empty()) {
    // end of input: an epoch whose last page is missing is still sent
    hemiDecoder_->InputDone();
    checkConvertRtcm();
    return;
  }
  hemiDecoder_->InputBuf(gnss::ByteSpan(b.data(), b.size()));
}

bool HemiConvBase::decodePage(gnss::ByteSpan frame, gnss::HemiBin16Message& m, int64_t& ms) {
  if (Error err = m.Decode(frame)) {
    warnlist_->LogMsg("err:%s", err.Msg());
    return false;
  }
  ms = TowTenthsMs(m.TOW);
  if (ms < 0) {
    warnlist_->LogMsg("err:bin16 time of week out of range: %.3f", m.TOW);
    return false;
  }
  return ms != 0;  // a page of time 0 is ignored
}

bool HemiConvBase::satOk(uint8_t sys, uint16_t sat, bool& warned, gnss::ByteSpan frame, const char* fmt) {
  if (sat <= 64) return true;
  if (!warned) warnlist_->LogMsg(fmt, int(sys), int(sat), Hex(frame));
  warned = true;
  return false;
}

void HemiConvBase::noteNewMsg(uint8_t sys, uint16_t msgId, uint32_t tow, int sn, bool gpstAlways) {
  msm_new_cnt_.fetch_add(1);
  const std::string now = utils::DateTimeString3(utils::Time::Now());
  if (gpstAlways || sys == gnss::SYS_BDS) {
    lastMsm4Info_ = utils::Sprintf("[%s]tow:%d, gpst:%s, msgid:%d, sn:%d", now, int64_t(tow),
                                   utils::DateTimeString2(gnss::TOW2Time(utils::Time(), tow)),
                                   int64_t(msgId), int64_t(sn));
  } else {
    lastMsm4Info_ =
        utils::Sprintf("[%s]tow:%d, msgid:%d, sn:%d", now, int64_t(tow), int64_t(msgId), int64_t(sn));
  }
}

std::string HemiConvBase::StatusText() {
  std::string s;
  auto line = [&s](const std::string& t) {
    s += t;
    s += '\n';
  };
  std::lock_guard lk(convMu_);
  line(utils::Sprintf("package_n: %d", int64_t(package_cnt_.load())));
  line(utils::Sprintf("syncflag:%d", syncflag_.load()));
  line(utils::Sprintf("workflag:%d", int64_t(workflag_.load())));
  if (std::string extra = extraStatusLine(); !extra.empty()) line(extra);
  line("convert_start_t:" + T3(lastConvertStartT_));
  line("convertinfo:" + lastConvertInfo_);
  line("convertRtcmStartT:" + T3(lastConvertRtcmStartT_));
  line(utils::Sprintf("msm4-new-cnt:%d", msm_new_cnt_.load()));
  line("msm4-encode-info:" + lastMsm4Info_);
  line(utils::Sprintf("shift: %d", shiftflag_));
  line("recv: " + (monitor_recv_ ? monitor_recv_->Info() : std::string()));
  line("send: " + (monitor_send_ ? monitor_send_->Info() : std::string()));
  line("now:" + utils::DateTimeString3(utils::Time::Now()));
  line("output:" + outputStatus());
  line(utils::Sprintf("epochbuf:%d/%d", int64_t(epochBuf_.size()), int64_t(epochBuf_.capacity())));
  line("epochbuf-buf:" + Hex(gnss::ByteSpan(epochBuf_.data(), epochBuf_.size())));
  if (hemiDecoder_) line("decoder:" + hemiDecoder_->StatusString());
  line("convertask:" + (taskkey_convert_.empty() ? std::string("NULL")
                                                 : utils::DefaultWorkers().GroupSimpleStatus(Any(taskkey_convert_))));
  return s;
}

prjhttpserv::HttpResult HemiConvBase::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  prjhttp::ReplyStatusOrWarnings(rec, StatusText(), *warnlist_);
  return {};
}

}  // namespace gnssconv
