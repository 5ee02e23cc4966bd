#include "plg/plgbasev0/IntervalObject.h"

#include "plg/plgbase/PlgDeliver.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/Format.h"

namespace plgbasev0 {

namespace {
constexpr const char* kNoPlug = "[%s]插件不存在";
constexpr const char* kPushFailed = "推送[%s]消息失败";
constexpr const char* kNoPush = "[%s]不支持推送";
constexpr const char* kNoPlugWarn = "plugid不存在";
}  // namespace

uint32_t IntervalObject::CheckDNA() {
  uint32_t cur = objdna_.load();
  if (cur != 0) return cur;
  uint32_t mine = utils::NewObjectDNA();
  return objdna_.compare_exchange_strong(cur, mine) ? mine : cur;
}

Error IntervalObject::ReloadConf(const SuperValue& conf, StatusFn statusFn, StatusFn startup, StatusFn shutdown) {
  if (!conf.HasNode()) return Error();
  {
    std::lock_guard lk(mu_);
    std::string id = conf.StringByName("id", "");
    if (!id.empty()) {
      plugID_ = id;
      plug_ = PlgsAdapter().FindPluginByID(id);
    }
    std::string topic = conf.StringByName("topic", "");
    if (!topic.empty()) topic_ = topic;
  }
  if (!conf.Exists("interval")) return Error();
  ApplyStatusInterval(static_cast<int>(conf.AsInt("interval", 0)), interval_, intervalDNA_, releaseRef_,
                      [this] { return utils::Sprintf("obj_%d", CheckDNA()); }, nullptr, statusFn, startup, shutdown);
  return Error();
}

void IntervalObject::SetPlug(const Any& obj) {
  std::lock_guard lk(mu_);
  plug_ = obj;
}

Any IntervalObject::target() {
  std::lock_guard lk(mu_);
  if (plug_.IsNone() && !plugID_.empty()) plug_ = PlgsAdapter().FindPluginByID(plugID_);
  return plug_;
}

Error IntervalObject::send(const Any& data, bool report) {
  Any t = target();
  std::string id, topic;
  {
    std::lock_guard lk(mu_);
    id = plugID_;
    topic = topic_;
  }
  if (t.IsNone()) return report ? utils::Errorf(kNoPlug, id) : Error();
  using plgbase::deliver::Via;
  Via via = plgbase::deliver::Pick(t, {Via::Dispatch, Via::Subscriber, Via::Center, Via::KVs});
  Any sender = Any(std::static_pointer_cast<utils::Object>(shared_from_this()));
  switch (via) {
    case Via::Dispatch:
    case Via::KVs:
      return plgbase::deliver::Send(t, via, topic, sender, data, Any());
    case Via::Subscriber:
    case Via::Center: {
      auto c = PlgsAdapter().GetSubscribeFromVal(t);
      int n = c ? c->DispatchData(topic, sender, data, Any()) : 0;
      return (n > 0 || !report) ? Error() : utils::Errorf(kPushFailed, topic);
    }
    case Via::None:
      break;
  }
  return report ? utils::Errorf(kNoPush, id) : Error();
}

Error IntervalObject::SendStatus(const std::string& text) { return send(Any(text), false); }

Error IntervalObject::SendStatusFunc(const std::function<void(SuperValue&)>& fill) {
  SuperValue v;
  if (fill) fill(v);
  return send(plgbase::AnyFromSV(v), true);
}

std::string IntervalObject::GetWarningStatus() const {
  std::lock_guard lk(mu_);
  return plug_.IsNone() ? kNoPlugWarn : "";
}

}  // namespace plgbasev0
