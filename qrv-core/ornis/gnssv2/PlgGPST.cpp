#include "ornis/gnssv2/PlgGPST.h"

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "gnss/GnssTypes.h"
#include "gnss/NtripClientCltSimple.h"
#include "ornis/gnssv2/StreamUtilPages.h"
#include "plg/plgcore/PlgCore.h"
#include "utils/Format.h"
#include "utils/SmallContainers.h"
#include "utils/SubscribeCenter.h"
#include "utils/WaitWithTimeout.h"

namespace gnssv2 {

using utils::Any;
using utils::Sprintf;
using utils::Time;
using wrapper::SuperValue;

namespace {

constexpr utils::Duration kMeasureEvery = utils::kSecond * 240;
constexpr int kWindow = 10;
constexpr int kMinEpochs = 6;

// date-time with milliseconds
std::string TimeMs(const Time& t) {
  return utils::DateTimeString2(t) + Sprintf(".%03d", int64_t(t.Nanosecond() / 1000000));
}

// what one source's test leaves behind; outlives an abandoned wait
struct SourceRun {
  std::mutex mu;
  utils::FilterMiddle window{kWindow};
  bool done = false;
  double median = kGpstNoValue;
  utils::WaitWithTimeout wait{1};
};

}  // namespace

PlgGPST::PlgGPST() = default;

PlgGPST::~PlgGPST() {
  if (task_) task_->Close();
}

std::pair<utils::Any, utils::Error> CreatePlgGPSTPlugFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<PlgGPST>(args);
}

std::string PlgGPST::GpstText() {
  return Sprintf("当前GPS时间:%s， 延迟:%.2f", TimeMs(gnss::GetNowGPST()), gnss::GpstDelaySecs.load());
}

utils::Error PlgGPST::ReloadConf(SuperValue conf) {
  if (!conf) return {};
  {
    std::lock_guard lk(mu_);
    if (!configured_) {
      configured_ = true;
      msglst_ = utils::NewSyncCycleList<>();
      msglst_->ConfigMaxSize(1024);
    }
    lst_.clear();
    SuperValue list = conf.ValueByName("list");
    if (list.IsArray() || list.IsObject()) {
      list.Range([&](const std::string&, const SuperValue& v) {
        lst_.push_back(v.String());
        return true;
      });
    }
    if (!task_) {
      task_ = utils::NewTimer();
      std::weak_ptr<PlgGPST> weak = std::static_pointer_cast<PlgGPST>(shared_from_this());
      task_->OnTimer = [weak](const Any&) {
        if (auto self = weak.lock()) self->postMeasure();
      };
      task_->SkipFirstTime = true;
      task_->ConfigInterval(kMeasureEvery, 0);
    }
  }
  postMeasure();
  return {};
}

void PlgGPST::postMeasure() {
  if (IsRelease()) return;
  auto ex = utils::DefaultGroupTaskExecutor();
  if (!ex) return;
  std::weak_ptr<PlgGPST> weak = std::static_pointer_cast<PlgGPST>(shared_from_this());
  (void)ex->PostTask(Any(GetPlugID()), [weak] {
    if (auto self = weak.lock()) (void)self->innerDo();
  });
}

double PlgGPST::innerDo() {
  std::vector<std::string> lst;
  {
    std::lock_guard lk(mu_);
    lst = lst_;
  }
  if (lst.empty()) return kGpstNoValue;
  const double secs = listenSecs_.load();
  double best = kGpstNoValue;
  for (const auto& conn : lst) {
    auto run = std::make_shared<SourceRun>();
    gnss::NtripCltTestOnce(
        conn, "", utils::Duration(int64_t(secs * 1e9)),
        [run](gnss::GnssSVEpoch& ep, int) {
          const Time now = Time::Now();
          const double lag = double(now.Sub(ep.GetGpsTime(now)).Nanoseconds()) / 1e9;
          std::lock_guard lk(run->mu);
          run->window.Push(lag);
        },
        [run](int64_t, int, const std::string&) {
          {
            std::lock_guard lk(run->mu);
            if (run->window.Count() >= kMinEpochs) run->median = run->window.CurrentValue();
            run->done = true;
          }
          run->wait.Done();
        });
    (void)run->wait.WaitFor(utils::Duration(int64_t((secs + 1) * 1e9)));
    std::lock_guard lk(run->mu);
    if (run->done && run->median < best) best = run->median;
  }
  if (best != kGpstNoValue) {
    gnss::GpstDelaySecs.store(best);
    if (msglst_) msglst_->LogMsg(GpstText());
  }
  return best;
}

std::pair<utils::Any, utils::Error> PlgGPST::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return plgcore::NotifyReloadOrClose(*this, kind, arg);
}

utils::Error PlgGPST::Close() {
  {
    std::lock_guard lk(mu_);
    if (task_) task_->Close();
  }
  return PlgBase::Close();
}

prjhttpserv::HttpResult PlgGPST::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 99: {
      auto v = wrapper::NewSVObject();
      v.SetKeyValue("gpst", GpstText());
      prjhttp::JSON2TableRec(rec.RespW, kGPSTType, v.AsJSONBytesEx(false, false));
      break;
    }
    default:
      ResponseMsgListOrIndex(rec, 3, msglst_.get());
  }
  return {};
}

}  // namespace gnssv2
