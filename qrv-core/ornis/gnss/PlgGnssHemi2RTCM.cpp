#include "ornis/gnss/GnssConvPlugins.h"
#include "gnss/RtcmEpochEncoder.h"
#include "utils/Format.h"
#include "utils/TimeUtils.h"

namespace gnssconv {

void PlgGnssHemi2RTCM::reloadKeys(const SuperValue& conf) {
  if (conf.Exists("shiftflag")) shiftflag_ = conf.AsInt("shiftflag", 1);
  reloadListKeys(conf);
}

void PlgGnssHemi2RTCM::onRelease() { wobsEpoch_.reset(); }

void PlgGnssHemi2RTCM::innerConvertBuf(const utils::Bytes& b) {
  if (!enterConvert()) return;
  std::lock_guard lk(convMu_);
  const auto start = Clock::now();
  lastConvertStartT_ = utils::Time::Now();
  struct Done {
    PlgGnssHemi2RTCM* p;
    Clock::time_point start;
    ~Done() { p->leaveConvert(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()); }
  } done{this, start};
  feedHemi(b);
}

void PlgGnssHemi2RTCM::onPack(uint16_t id, gnss::ByteSpan frame) {
  if (id != gnss::kHemiBin16Id) return;
  package_cnt_.fetch_add(1);
  gnss::HemiBin16Message m;
  int64_t ms = 0;
  if (!decodePage(frame, m, ms)) return;
  // a page of another time: the last page of the pending epoch was lost
  if (wobsEpoch_ && int64_t(wobsEpoch_->TOW) != ms) checkConvertRtcm();
  if (!wobsEpoch_) {
    wobsEpoch_ = gnss::NewGnssWObsEpoch();
    wobsEpoch_->TOW = uint32_t(ms);
  }
  // the page writer skips satellites above 64 unseen: report them here
  bool warned = false;
  for (int i = 0; i < 16; ++i) {
    const auto [sys, sat] = m.SysSat(i);
    if (sys != gnss::SYS_NONE && gnss::HemiSigId2WObsSigId(sys, m.PFlag(i), m.SigCode(i)) != 0)
      (void)satOk(sys, sat, warned, frame, "[%d]卫星号[%d]大于64,%s");
  }
  auto filter = [&](uint8_t sys, uint16_t, uint8_t sig) {
    if (sys == gnss::SYS_BDS && sig == 27) return false;  // BDS 8P (B2a+b) is never sent
    return gnss::MsmSysPasses(vars_.NaviSysFilter, sys);
  };
  if (Error err = m.WriteWObsEx(*wobsEpoch_, filter)) warnlist_->LogMsg("err:%s", err.Msg());
  if (m.IsEndPage()) {
    checkConvertRtcm();
    epochBuf_.clear();
  }
}

void PlgGnssHemi2RTCM::innerPhaseShift(gnss::RtcmRawMsmObs& set) const {
  struct Row {
    uint8_t sys;
    std::initializer_list<uint8_t> sigs;
    double shift;
  };
  static const Row rows[] = {{gnss::SYS_BDS, {31, 21, 23, 26}, 0.25}, {gnss::SYS_GPS, {15, 23}, -0.25},
                             {gnss::SYS_GLO, {3, 9}, 0.25},           {gnss::SYS_GAL, {8}, -0.5},
                             {gnss::SYS_QZS, {23}, -0.25}};
  for (const Row& r : rows)
    if (r.sys == set.Header.NaviSys)
      for (uint8_t s : r.sigs) set.PhaseCheckShift(s, r.shift);
}

void PlgGnssHemi2RTCM::checkConvertRtcm() {
  lastConvertRtcmStartT_ = utils::Time::Now();
  std::unique_ptr<gnss::GnssWObsEpoch> e = std::move(wobsEpoch_);
  if (!e || e->TOW == 0) return;
  if (!rtcmObsVar_) rtcmObsVar_ = std::make_unique<gnss::RtcmObsVars>();
  HemiSignalMoves(*e);
  OwnLoopHooks h;
  h.prepare = [this](gnss::RtcmRawMsmObs& set) {
    if (shiftflag_ == 1) innerPhaseShift(set);
  };
  h.newMsg = [this](const gnss::RtcmRawMsm4& m, int sn) {
    noteNewMsg(m.Header.NaviSys, m.Header.MsgID, m.Header.GetTOW(), sn, false);
  };
  h.send = [this](const utils::Bytes& b) { sendOut(b, true); };
  EncodeWObsOwnLoop(*e, rtcmEpoch_, rtcmObsVar_.get(), vars_, h);
}

}  // namespace gnssconv
