#include <cmath>

#include "gnss/RtcmEpochEncoder.h"
#include "ornis/gnss/GnssConvPlugins.h"
#include "ornis/gnssv2/EnVarsConf.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Format.h"
#include "utils/MultiGroupTask.h"

namespace gnssconv {

namespace {
constexpr const char* kReleased = "插件已经被释放!";
}  // namespace

bool ConvPlgBase::bd3Text(const SuperValue& conf) const { return conf.AsInt("bd3-enable", 0) != 0; }

void ConvPlgBase::reloadListKeys(const SuperValue& conf) {
  if (conf.Exists("navisys-filter")) vars_.NaviSysFilter = conf.StringByName("navisys-filter", "");
  if (conf.Exists("bd3-enable")) vars_.BD3_enable = bd3Text(conf);
  // the list keys read as the encoding settings do
  SuperValue lists;
  for (const char* k : {"bds-sig-wl", "gps-sig-wl", "glo-sig-wl", "glo-sig-fixed", "gal-sig-wl", "qzs-sig-wl"})
    if (conf.Exists(k)) lists.SetKeyValue(k, conf.StringByName(k, ""));
  gnssv2::ReloadEnVarsConf(vars_, lists);
}

Error ConvPlgBase::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return Error();
  {
    std::lock_guard lk(convMu_);
    if (!outputEx_) {
      outputEx_ = plgbase::NewInnerEx();
      outputEx_->ConfigOwnerPlug(Any(std::static_pointer_cast<utils::Object>(shared_from_this())));
      taskkey_convert_ = PlugId() + "_convert";
      const uint32_t dna = CheckDNA();
      monitor_recv_ = utils::NewMonitorSpeedSizeRec();
      monitor_send_ = utils::NewMonitorSpeedSizeRec();
      recvKey_ = utils::Sprintf("plugin_%d_recv", int64_t(dna));
      sendKey_ = utils::Sprintf("plugin_%d_send", int64_t(dna));
      utils::DefaultMonitorCenter().AddMonitorRec(Any(recvKey_), monitor_recv_);
      utils::DefaultMonitorCenter().AddMonitorRec(Any(sendKey_), monitor_send_);
    }
    if (conf.Exists("syncflag")) syncflag_.store(conf.AsInt("syncflag", 0));
    reloadKeys(conf);
  }
  (void)ReloadInputConf(conf, plgbasev0::CallbackAny(plgbasev0::DispatchCallback<ConvPlgBase>(weak_from_this())));
  SuperValue output = conf.ValueByName("output");
  if (output.HasNode()) (void)outputEx_->ReloadConf(output);
  return Error();
}

std::pair<Any, Error> ConvPlgBase::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return ReloadOrRelease(kind, arg, [this](SuperValue conf) { return ReloadConf(conf); }, [this] {
    if (outputEx_) outputEx_->Release();
    if (!recvKey_.empty()) {
      utils::DefaultMonitorCenter().RemoveMonitorRec(Any(recvKey_));
      utils::DefaultMonitorCenter().RemoveMonitorRec(Any(sendKey_));
    }
    std::lock_guard lk(convMu_);
    onRelease();
  });
}

Error ConvPlgBase::DispatchData(const std::string&, const Any&, const Any& data, const Any&) {
  if (ReleaseFlag() == 1) return utils::NewError(kReleased);
  static const utils::Bytes kNone;
  const auto* b = data.Get<utils::Bytes>();
  if (!b && !(endsOnNoData() && data.IsNone())) return Error();
  if (!b) b = &kNone;
  if (!outputEx_) return Error();  // not configured yet
  monitor_recv_->Delta(int64_t(b->size()));
  if (syncflag_.load() != 0) {
    innerConvertBuf(*b);
    return Error();
  }
  std::weak_ptr<plgbasev0::ProjBasePlugin> weak = weak_from_this();
  const auto queued = Clock::now();
  // a task that cannot be queued loses its bytes, as a full queue must
  (void)utils::DefaultWorkers().PostTaskFunc(Any(taskkey_convert_), [weak, copy = *b, queued] {
    auto self = weak.lock();
    if (!self) return;
    auto* p = static_cast<ConvPlgBase*>(self.get());
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - queued).count();
    if (ms > 100) p->onLateTask(ms);
    p->innerConvertBuf(copy);
  });
  return Error();
}

void ConvPlgBase::sendOut(const utils::Bytes& b, bool countSend) {
  if (countSend && monitor_send_) monitor_send_->Delta(int64_t(b.size()));
  if (!outputEx_ || outputEx_->IsReleased()) return;
  sent_.fetch_add(1);
  outputEx_->OutputBufferEx(b, Any(), Any());
}

int64_t TowTenthsMs(double towSecs) {
  if (!std::isfinite(towSecs) || towSecs < 0 || towSecs >= 604800.0) return -1;
  // llround: halves away from zero
  const int64_t ms = std::llround(towSecs * 10.0) * 100;
  return ms >= 604800000 ? -1 : ms;
}

void HemiSignalMoves(gnss::GnssWObsEpoch& w) {
  if (w.SignalExists(gnss::SYS_GLO, 3)) {
    w.PhaseCheckShift(gnss::SYS_GLO, 3, 0.25);
    w.MoveSig(gnss::SYS_GLO, 3, 2);
  }
  if (w.SignalExists(gnss::SYS_BDS, 31)) w.MoveSig(gnss::SYS_BDS, 31, 7);
  if (w.SignalExists(gnss::SYS_BDS, 23)) w.MoveSig(gnss::SYS_BDS, 23, 19);
}

void EncodeWObsOwnLoop(gnss::GnssWObsEpoch& w, gnss::RtcmRawObsEpoch& raw, gnss::RtcmObsVars* vars,
                       const gnss::EncodeVars& settings, const OwnLoopHooks& hooks) {
  raw.Reset();
  raw.CopyFromWObsEpoch(w, vars);
  raw.TOW = w.TOW;
  if (!settings.NaviSysFilter.empty())
    raw.RangeObs([&](gnss::RtcmRawMsmObs& set) {
      if (!gnss::MsmSysPasses(settings.NaviSysFilter, set.Header.NaviSys)) set.Reset();
    });
  utils::Bytes buf;
  auto flush = [&](size_t above) {
    if (buf.size() > above) {
      if (hooks.send) hooks.send(buf);
      buf.clear();
    }
  };
  std::vector<uint8_t> sigs, fixed;
  int sn = 0;
  gnss::RtcmRawMsmObs* cur = raw.NextObs(0);
  while (cur) {
    gnss::RtcmRawMsmObs* next = raw.NextObs(cur->Header.NaviSys);
    ++sn;
    cur->Header.ClkSteering = 1;
    if (hooks.prepare) hooks.prepare(*cur);
    gnss::PrepareMsmSet(*cur, settings, false, sigs, fixed);
    const bool lastSys = next == nullptr;
    auto maker = [&]() {
      auto m = std::make_unique<gnss::RtcmRawMsm4>();
      cur->Header.WriteInfo2MsmHeader(m->Header);
      m->Header.IODS = 0;
      m->Header.ClkSteering = 1;
      m->Header.ExternalClk = 0;
      m->Header.SmoothingType = 0;
      m->Header.SmoothingInterval = 0;
      m->Header.MsgID = gnss::MsmMessageId(cur->Header.NaviSys, 4);
      m->Header.EpochEndFlag = lastSys;
      m->Header.SetTOW(raw.TOW);
      return m;
    };
    auto collector = [&](std::unique_ptr<gnss::RtcmRawMsm4> m) {
      if (m->Header.CellN == 0) return;  // nothing left after the lists
      utils::BytesBuilder b;
      auto [bits, err] = m->EncodeMsm(b, 0);
      (void)bits;
      if (err) return;
      if (hooks.newMsg) hooks.newMsg(*m, sn);
      const auto bytes = b.Bytes();
      buf.insert(buf.end(), bytes.begin(), bytes.end());
      flush(kConvBatchBytes);
    };
    gnss::EncodeMsm4FromObs(*cur, sigs, fixed, maker, collector);
    flush(kConvBatchBytes);
    cur = next;
  }
  flush(0);
}

}  // namespace gnssconv
