#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/RtcmEpochEncoder.h"
#include "gnss/RtcmTime.h"
#include "ornis/gnss/GnssConvPlugins.h"
#include "ornis/gnssv2/EnVarsConf.h"
#include "utils/Format.h"
#include "utils/MultiGroupTask.h"
#include "utils/TimeUtils.h"

namespace gnssconv {

namespace {
double Secs(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// GLONASS L1 tracked in P mode, in the SV model's ids
constexpr uint8_t kSvGloL1P = 2, kSvGloL1C = 1;
// the SV id of Hemisphere BDS signal type 7
constexpr uint8_t kSvBdsDropped = 17;
}  // namespace

void PlgGnssHemi2RTCMV2::reloadKeys(const SuperValue& conf) {
  check_delay_.store(conf.AsInt("check-delay-secs", 0) * 1000000000LL);
  if (conf.Exists("shiftflag")) shiftflag_ = conf.AsInt("shiftflag", 1);
  gnssv2::ReloadEnVarsConf(vars_, conf);
}

void PlgGnssHemi2RTCMV2::onLateTask(int64_t ms) { warnlist_->LogMsg("投递任务耗时:%d(ms)", ms); }

void PlgGnssHemi2RTCMV2::onRelease() { wobsEpoch_.reset(); }

void PlgGnssHemi2RTCMV2::innerConvertBuf(const utils::Bytes& b) {
  if (!enterConvert()) return;
  std::lock_guard lk(convMu_);
  ++input_sn_;
  pack_bin16_cnt_0_ = 0;
  pack_bin_cnt_0_ = 0;
  const auto start = Clock::now();
  struct Done {
    PlgGnssHemi2RTCMV2* p;
    Clock::time_point start;
    size_t n;
    ~Done() {
      const auto now = Clock::now();
      const int64_t c = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
      if (c > 200) p->warnlist_->LogMsg("[耗时]innerConvertBuf, consume:%d(ms)", c);
      p->leaveConvert(c);
      const int64_t th = p->check_delay_.load();
      if (th > 0 && p->lastConvertStart_ != Clock::time_point{} &&
          std::chrono::nanoseconds(start - p->lastConvertStart_).count() > th) {
        p->warnlist_->LogMsg(">>[%d]输入数据延迟:%.1f(s), 长度:%d, 转换耗时:%.1f(s), bin16:%d, bin:%d, last-bin16:%d",
                             p->input_sn_, Secs(start - p->lastConvertStart_), int64_t(n), Secs(now - start),
                             p->pack_bin16_cnt_0_, p->pack_bin_cnt_0_, p->pack_bin16_cnt_1_);
      }
      p->lastConvertStart_ = start;
      p->lastConvertStartT_ = utils::Time::Now().Add(-utils::Duration((now - start).count()));
      p->pack_bin16_cnt_1_ = p->pack_bin16_cnt_0_;
    }
  } done{this, start, b.size()};
  feedHemi(b);
}

void PlgGnssHemi2RTCMV2::onPack(uint16_t id, gnss::ByteSpan frame) {
  ++pack_bin_cnt_0_;
  if (id != gnss::kHemiBin16Id) return;
  package_cnt_.fetch_add(1);
  ++pack_bin16_cnt_0_;
  gnss::HemiBin16Message m;
  int64_t ms = 0;
  if (!decodePage(frame, m, ms)) return;
  if (wobsEpoch_ && int64_t(wobsEpoch_->TOW) != ms) checkConvertRtcm();
  if (!wobsEpoch_) {
    wobsEpoch_ = std::make_unique<gnss::GnssSVEpoch>();
    wobsEpoch_->TOW = uint32_t(ms);
  }
  bool warned = false;
  auto filter = [&](uint8_t sys, uint16_t sat, uint8_t sig) {
    if (!satOk(sys, sat, warned, frame, "[%d]卫星号[%d]大于64,buf:%s")) return false;
    if (sys == gnss::SYS_BDS && sig == kSvBdsDropped) return false;
    return gnss::MsmSysPasses(vars_.NaviSysFilter, sys);
  };
  if (Error err = m.WriteGnssSV(*wobsEpoch_, nullptr, filter)) warnlist_->LogMsg("err:%s", err.Msg());
  if (m.IsEndPage()) {
    checkConvertRtcm();
    epochBuf_.clear();
  }
}

void PlgGnssHemi2RTCMV2::checkConvertRtcm() {
  if (!vars_.TransVars) vars_.CreateTransVars();
  lastConvertRtcmStartT_ = utils::Time::Now();
  std::unique_ptr<gnss::GnssSVEpoch> e = std::move(wobsEpoch_);
  if (!e || e->TOW == 0) return;
  if (!rtcmEpoch_) {
    rtcmEpoch_ = std::make_unique<gnss::RtcmRawObsEpoch>();
    rtcmEpoch_->MsmType = 4;
  }
  if (e->SignalExists(gnss::SYS_GLO, kSvGloL1P)) {
    e->PhaseCheckShift(gnss::SYS_GLO, kSvGloL1P, 0.25);
    e->MoveSig(gnss::SYS_GLO, kSvGloL1P, kSvGloL1C);
  }
  rtcmEpoch_->Reset();
  rtcmEpoch_->MsmType = 4;
  gnss::GnssSvEpoch2RtcmEpoch(*e, *rtcmEpoch_, vars_.TransVars.get(), gnss::OnSingalConvert2RtcmQrvAlg,
                              [](const utils::Error&) {});
  int sn = 0;
  utils::Bytes buf;
  // encode type 1: BDS satellites are split by the cell limit alone
  auto hook = [](gnss::RtcmRawMsm4& m) { m.Header.EncodeType = 1; };
  const uint32_t tow = rtcmEpoch_->TOW;
  gnss::RtcmRawEpochEncodRtcmMsm4(*rtcmEpoch_, vars_, hook, [&](uint16_t id, std::vector<uint8_t> frame) {
    noteNewMsg(gnss::GetNaviSysByMsmId(id), id, tow, ++sn, true);
    buf.insert(buf.end(), frame.begin(), frame.end());
  });
  innerOutBuff(buf);
}

void PlgGnssHemi2RTCMV2::innerOutBuff(const utils::Bytes& b) {
  const auto now = Clock::now();
  const int64_t th = check_delay_.load();
  if (th > 0 && last_output_t_ != Clock::time_point{} &&
      std::chrono::nanoseconds(now - last_output_t_).count() > th) {
    warnlist_->LogMsg("  >>[%d]转换输出数据延迟:%.1f(s), 长度:%d, bin16pack:%d, last-bin16pack:%d", input_sn_,
                      Secs(now - last_output_t_), int64_t(b.size()), pack_bin16_cnt_0_, pack_bin16_cnt_1_);
  }
  last_output_t_ = now;
  sendOut(b, true);
}

std::string PlgGnssHemi2RTCMV2::extraStatusLine() {
  return "checkdelay:" + utils::DurationStr(utils::Duration(check_delay_.load()));
}

}  // namespace gnssconv
