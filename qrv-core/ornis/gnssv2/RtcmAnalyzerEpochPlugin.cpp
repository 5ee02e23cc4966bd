#include "ornis/gnssv2/RtcmAnalyzerEpochPlugin.h"

#include <cmath>
#include <random>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "gnss/GnssTypes.h"
#include "gnss/Rtcm3Bits.h"
#include "gnss/RtcmTime.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/TimeUtils.h"

namespace gnssv2 {

namespace {
constexpr const char* kReleased = "插件已经被释放!";
const utils::Time kProcessStart = utils::Time::Now();

double Secs(const utils::Time& a, const utils::Time& b) { return a.Sub(b).Seconds(); }
std::string Ms(const utils::Time& t) { return utils::DateTimeString3(t); }
std::string Short(const utils::Time& t) { return t.IsZero() ? std::string() : utils::DateTimeStringForShortShow(t); }

// "C", "R", "E", "J", "G": the systems one can watch
uint8_t SysOfLetter(char c) {
  switch (c) {
    case 'C': return gnss::SYS_BDS;
    case 'R': return gnss::SYS_GLO;
    case 'E': return gnss::SYS_GAL;
    case 'J': return gnss::SYS_QZS;
    case 'G': return gnss::SYS_GPS;
    default: return 0;
  }
}
}  // namespace

PlgRtcmAnalyzerEpoch::PlgRtcmAnalyzerEpoch()
    : GpsNow(gnss::GetNowGPST), LocalNow([] { return utils::Time::Now(); }), ProcessStart(kProcessStart) {}

PlgRtcmAnalyzerEpoch::~PlgRtcmAnalyzerEpoch() {
  if (task_) task_->Close();
}

Error PlgRtcmAnalyzerEpoch::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return Error();
  std::shared_ptr<plgbase::InnerEx> out;
  {
    std::lock_guard lk(mu_);
    if (!task_) {
      monitor_recv_ = utils::NewMonitorSpeedSizeRec();
      monitorKey_ = utils::Sprintf("plugin_%d_recv", int64_t(CheckDNA()));
      utils::DefaultMonitorCenter().AddMonitorRec(Any(monitorKey_), monitor_recv_);
      task_ = utils::NewTimer();
      std::weak_ptr<plgbasev0::ProjBasePlugin> weak = weak_from_this();
      task_->OnTimer = [weak](const Any&) {
        if (auto self = weak.lock()) static_cast<PlgRtcmAnalyzerEpoch*>(self.get())->PeriodicCheck();
      };
      std::random_device rd;
      (void)task_->ConfigInterval(utils::kSecond * (50 + int64_t(rd() % 40)), 0);
    }
    if (conf.Exists("monitor-sys")) {
      for (char c : conf.StringByName("monitor-sys", ""))
        if (uint8_t sys = SysOfLetter(c)) epochMap_.try_emplace(sys);
    }
    if (!epochDecoder_) {
      epochDecoder_ = gnss::NewGnssSVEpochRtcmDecoder();
      epochDecoder_->OnEpochFunc = [this](gnss::GnssSVEpoch& e, int) { onEpoch(e); };
      epochDecoder_->OnRtcmCrcFail = [this](gnss::ByteSpan f, const utils::Error& err) {
        const int id = f.size() >= 5 ? int(utils::GetBitU64(f, 24, 12)) : 0;
        msglst_->LogMsg("[%d]CRC校验异常:%s", int64_t(id), err.Msg());
      };
      epochDecoder_->OnRtcmDecodeErr = [this](uint16_t id, const utils::Error& err) {
        msglst_->LogMsg("[%d]解码异常:%s", int64_t(id), err.Msg());
      };
    }
    if (!outputEx_) {
      outputEx_ = plgbase::NewInnerEx();
      outputEx_->ConfigOwnerPlug(Any(std::static_pointer_cast<utils::Object>(shared_from_this())));
    }
    out = outputEx_;
  }
  (void)ReloadInputConf(conf, plgbasev0::CallbackAny(plgbasev0::DispatchCallback<PlgRtcmAnalyzerEpoch>(weak_from_this())));
  if (SuperValue v = conf.ValueByName("output"); v.HasNode()) (void)out->ReloadConf(v);
  return Error();
}

std::pair<Any, Error> PlgRtcmAnalyzerEpoch::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return ReloadOrRelease(kind, arg, [this](SuperValue conf) { return ReloadConf(conf); }, [this] {
    if (!monitorKey_.empty()) utils::DefaultMonitorCenter().RemoveMonitorRec(Any(monitorKey_));
    if (task_) task_->Close();
  });
}

Error PlgRtcmAnalyzerEpoch::DispatchData(const std::string&, const Any&, const Any& data, const Any&) {
  if (ReleaseFlag() == 1) return utils::NewError(kReleased);
  const auto* b = data.Get<utils::Bytes>();
  if (!b) return Error();
  std::lock_guard lk(mu_);
  if (!epochDecoder_) return Error();  // not configured yet
  pack_epoch_cnt_ = 0;
  monitor_recv_->Delta(int64_t(b->size()));
  if (cacheBuf_.size() > 8192) cacheBuf_.clear();
  cacheBuf_.insert(cacheBuf_.end(), b->begin(), b->end());
  epochDecoder_->InputBuf(gnss::ByteSpan(b->data(), b->size()));
  if (pack_epoch_cnt_ > 1)
    msglst_->LogMsg("[%d]个历元在同一个时刻收到, buf长度:%d", int64_t(pack_epoch_cnt_), int64_t(b->size()));
  return Error();
}

bool PlgRtcmAnalyzerEpoch::innerUpdateSysRecord(uint8_t sys, const utils::Time& t) {
  Record& r = epochMap_[sys];
  const bool changed = r.state != 1 || r.last_t.IsZero();
  r.state = 1;
  r.last_t = t;
  return changed;
}

bool PlgRtcmAnalyzerEpoch::innerUpdateLoss(uint8_t sys) {
  Record& r = epochMap_[sys];
  const bool changed = r.state != -1;
  r.state = -1;
  return changed;
}

void PlgRtcmAnalyzerEpoch::onEpoch(gnss::GnssSVEpoch& e) {
  // mu_ is held: called from inside the delivery
  ++pack_epoch_cnt_;
  struct Empty {
    utils::Bytes& b;
    ~Empty() { b.clear(); }
  } empty{cacheBuf_};
  const utils::Time local = LocalNow();
  if (Secs(local, ProcessStart) < 30) return;  // the first 30 s of the process settle the clocks
  const utils::Time gpsNow = GpsNow();
  const utils::Time t = gnss::TOW2Time(gpsNow, e.TOW);
  const double off = Secs(gpsNow, t);
  if (std::fabs(off) > 600) {
    msglst_->LogMsg("[忽略]当前GPS时间:%s, 当前收到历元时间:%s, 相差:%.0f", Ms(gpsNow), Ms(t), off);
    return;
  }
  if (!lastEpochT_.IsZero() && t.Before(lastEpochT_)) {
    msglst_->LogMsg("[忽略]最后接收到历元时间:%s, 当前收到历元时间:%s", Ms(lastEpochT_), Ms(t));
    return;
  }
  bool missing = false;
  if (!lastEpochT_.IsZero() && std::llround(Secs(t, lastEpochT_)) > kFixedInterval) {
    missing = true;
    outputStatus(lastEpochT_.Add(utils::kSecond * kFixedInterval), 1, true, "历元缺失");
  }
  bool changed = false;
  for (auto& [sys, rec] : epochMap_) {
    (void)rec;
    if (e.StatNaviSatNum(sys) > 0) changed |= innerUpdateSysRecord(sys, t);
    else changed |= innerUpdateLoss(sys);
  }
  lastEpochT_ = t;
  lastRecvT_ = local;
  if (changed || missing) {
    outputStatus(t, 1, true, "状态变化");
  } else if (Secs(gpsNow, t) >= 3) {
    outputStatus(t, 1, true, "历元延迟");
  }
}

void PlgRtcmAnalyzerEpoch::outputStatus(const utils::Time& t, int type, bool forced, const std::string& msg) {
  // mu_ is held
  if (t.IsZero()) return;
  int present = 0;
  SuperValue list = wrapper::NewSVArray();
  for (const auto& [sys, rec] : epochMap_) {
    const bool on = !rec.last_t.IsZero() && !rec.last_t.Before(t);
    present += on;
    SuperValue item = list.AppendObject();
    item.SetKeyValue("sys", std::string(gnss::SysLetter(sys)));
    item.SetKeyValue("state", int64_t(on ? 1 : 0));
  }
  const double delay = Secs(GpsNow(), t);
  auto fill = [&](SuperValue& v) {
    v.SetKeyValue("list", list);
    v.SetKeyValue("t", int64_t(t.UnixSec()));
    v.SetKeyValue("t0", utils::DateTimeString2(t));
    v.SetKeyValue("type", int64_t(type));
    v.SetKeyValue("msg", msg);
    if (present > 0) v.SetKeyValue("delay", utils::Sprintf("%.2f", delay));
  };
  if (type == 1 || delay > 3 || forced) {
    SuperValue shown;
    fill(shown);
    const std::string text = shown.AsJSONBytesEx(false, false);
    if (type == 1 && recordCacheBuf_.load() == 1) {
      msglst_->LogMsg("send:%s, cacheBuf:%s", text, gnss::HexUpper(gnss::ByteSpan(cacheBuf_.data(), cacheBuf_.size()), ""));
    } else {
      msglst_->LogMsg("send:%s", text);
    }
    utils::Log().DebugTypef(PlugId(), "%s", text);
  }
  if (outputEx_ && !outputEx_->IsReleased()) outputEx_->SendTaskTopic(fill);
}

void PlgRtcmAnalyzerEpoch::PeriodicCheck() {
  if (ReleaseFlag() == 1) return;
  std::lock_guard lk(mu_);
  if (lastRecvT_.IsZero() || Secs(LocalNow(), lastRecvT_) >= 600) return;
  outputStatus(lastEpochT_, 0, false, "定时检查");
}

prjhttpserv::HttpResult PlgRtcmAnalyzerEpoch::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  const int type = rec.QryAsInt("type", 0);
  if (type == 99) {
    SuperValue v;
    const utils::Time gpsNow = GpsNow();
    v.SetKeyValue("nowGpsT", utils::Sprintf("%s, delay:%.2fs", Short(gpsNow),
                                            gnss::GpstDelaySecs.load(std::memory_order_relaxed)));
    v.SetKeyValue("now", Short(LocalNow()));
    {
      std::lock_guard lk(mu_);
      v.SetKeyValue("lastEpochT", Short(lastEpochT_));
      if (!lastEpochT_.IsZero()) v.SetKeyValue("lastEpochT-delay", utils::Sprintf("%.2f", Secs(gpsNow, lastEpochT_)));
      v.SetKeyValue("recv-info", monitor_recv_ ? monitor_recv_->Info() : std::string());
      v.SetKeyValue("lastRecvT", Short(lastRecvT_));
    }
    prjhttp::JSON2TableRec(rec.RespW, PlugId(), v.AsJSONBytesEx(false, false));
  } else if (type == 97) {
    const int64_t flag = rec.QryAsInt("flag", -1);
    if (flag != -1) recordCacheBuf_.store(int(flag));
    SuperValue v;
    v.SetKeyValue("flag", int64_t(recordCacheBuf_.load()));
    prjhttp::ResponseJSON2(rec.RespW, v);
  } else if (type == 3) {
    rec.ResponseSyncListNEx(*msglst_);
  } else {
    prjhttp::ResponseBodyHtml(rec.RespW,
                              "<div><a href=\"status?type=99\">status</a></div>"
                              "<div><a href=\"status?type=3&searchval=&n=100\">msgLst</a></div>"
                              "<div><a href=\"status?type=97&flag=\">recordCacheBuf</a></div>");
  }
  return {};
}

std::pair<Any, Error> CreatePlgRtcmAnalyzerEpochPlugFunc(const AnyList& args) {
  return plgbasev0::CreatePlugin<PlgRtcmAnalyzerEpoch>(args);
}

}  // namespace gnssv2
