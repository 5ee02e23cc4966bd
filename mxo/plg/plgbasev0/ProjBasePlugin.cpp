#include "plg/plgbasev0/ProjBasePlugin.h"

#include "plg/plgbase/PlgBase.h"
#include "plg/plgbase/PlgDeliver.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgbase/PlgStartup.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/FactoryVars.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"

namespace plgbasev0 {

namespace {
constexpr const char* kNotSubscribeCallback = "订阅函数非SubscribeCallback";

std::string fillAppVars(const std::string& s) { return utils::ReplacePlaceholder(s, "$$", "$$"); }
}  // namespace

PlgsAdapterSlots& PlgsAdapter() {
  static PlgsAdapterSlots slots{
      [](const std::string& id) { return plgbase::FindPluginByID(id); },
      [](const Any& v) { return plgbase::GetSubscribeFromVal(v); },
      [](std::string_view s) { return plgbase::ReplacePlaceholderForFileName(s); },
  };
  return slots;
}

void ProjBasePlugin::SetPlugID(const std::string& id) {
  {
    std::lock_guard lk(mu_);
    plugId_ = id;
  }
  CheckDNA();
}

std::string ProjBasePlugin::PlugId() const {
  std::lock_guard lk(mu_);
  return plugId_;
}

uint32_t ProjBasePlugin::CheckDNA() {
  uint32_t cur = plugDNA_.load();
  if (cur != 0) return cur;
  uint32_t mine = utils::NewObjectDNA();
  if (plugDNA_.compare_exchange_strong(cur, mine)) return mine;
  return cur;
}

// ---- input subscription ----

void ProjBasePlugin::CheckMakeInputExSubId(const Any& v) {
  std::lock_guard lk(mu_);
  if (!inputExSubId_.empty()) return;
  inputExSubId_ = utils::Sprintf("%s(%s)-%s", plugId_, plgbase::deliver::TypeNameOf(v), utils::RandKeyString(8));
}

void ProjBasePlugin::unsubscribeLocked() {
  if (inputEx_.IsNone() || inputExSubId_.empty()) return;
  if (auto c = PlgsAdapter().GetSubscribeFromVal(inputEx_)) c->UnsubscribeChannel(inputExTopic_, Any(inputExSubId_));
}

Error ProjBasePlugin::ReloadInputConf(const SuperValue& conf, const Any& cb) {
  CheckDNA();
  std::lock_guard lk(mu_);
  bool changed = false;
  if (inputExSubId_.empty()) inputExSubId_ = utils::Sprintf("%s_%s", plugId_, utils::RandKeyString(8));
  std::string id = conf.StringByPath("input.id", "");
  if (!id.empty()) {
    Any found = PlgsAdapter().FindPluginByID(fillAppVars(id));
    if (!plgbase::deliver::SameObject(found, inputEx_)) {
      unsubscribeLocked();
      inputEx_ = found;
      changed = true;
    }
  }
  std::string topic = conf.StringByPath("input.topic", "");
  if (!topic.empty()) {
    topic = fillAppVars(topic);
    if (topic != inputExTopic_) {
      unsubscribeLocked();
      inputExTopic_ = topic;
      changed = true;
    }
  }
  if (changed && !inputExTopic_.empty() && !inputEx_.IsNone()) {
    auto* holder = cb.Probe<SubscribeCallbackObj>();
    if (holder && holder->fn) {
      utils::TrySubscribeChannel(inputEx_, inputExTopic_, Any(inputExSubId_), holder->fn);
    } else {
      utils::Log().WarnTypef(plugId_, kNotSubscribeCallback);
    }
  }
  return Error();
}

void ProjBasePlugin::ReleaseInput() {
  std::lock_guard lk(mu_);
  if (inputExTopic_.empty() || inputEx_.IsNone() || inputExSubId_.empty()) return;
  if (auto c = PlgsAdapter().GetSubscribeFromVal(inputEx_)) {
    c->UnsubscribeChannel(inputExTopic_, Any(inputExSubId_));
    inputExTopic_.clear();
    inputEx_ = Any();
  }
}

Any ProjBasePlugin::InputEx() const {
  std::lock_guard lk(mu_);
  return inputEx_;
}
std::string ProjBasePlugin::InputExTopic() const {
  std::lock_guard lk(mu_);
  return inputExTopic_;
}
std::string ProjBasePlugin::InputExSubId() const {
  std::lock_guard lk(mu_);
  return inputExSubId_;
}

// ---- status output ----

Error ProjBasePlugin::ReloadStatusOConf(const SuperValue& conf, StatusFn statusFn, StatusFn startup,
                                        StatusFn shutdown) {
  SuperValue so = conf.ValueByName("status_o");
  if (!so.HasNode()) return Error();
  {
    std::lock_guard lk(mu_);
    if (so.Exists("templ")) statusOutTempl_ = so.StringByName("templ", "");
    std::string id = so.StringByName("id", "");
    if (!id.empty()) {
      statusExId_ = id;
      statusEx_ = PlgsAdapter().FindPluginByID(id);
    }
    std::string topic = so.StringByName("topic", "");
    if (!topic.empty()) statusExTopic_ = topic;
  }
  if (!so.Exists("interval")) return Error();
  // the task holds the plug-in weakly: a dropped plug-in ends it like a released one
  std::weak_ptr<ProjBasePlugin> weak = weak_from_this();
  std::function<bool()> gone;
  if (!weak.expired()) gone = [weak] { return weak.expired(); };
  ApplyStatusInterval(static_cast<int>(so.AsInt("interval", 0)), statusInterval_, statusTaskDNA_, releaseRef_,
                      [this] { return utils::Sprintf("plugin_%d", CheckDNA()); }, std::move(gone), statusFn, startup,
                      shutdown);
  return Error();
}

void ApplyStatusInterval(int n, std::atomic<int>& interval, const std::shared_ptr<std::atomic<int64_t>>& generation,
                         const std::shared_ptr<std::atomic<int>>& released, const std::function<std::string()>& key,
                         std::function<bool()> gone, StatusFn statusFn, StatusFn startup, StatusFn shutdown) {
  const int prev = interval.load();
  if (n == prev) return;
  const int64_t gen = ++*generation;
  if (prev <= 0 && startup) startup();
  interval.store(n);
  if (n > 0) {
    utils::AddTaskFxiedInterval(Any(key()), utils::kSecond * n,
                                [released, generation, gone = std::move(gone), gen, statusFn, shutdown]() {
                                  if ((gone && gone()) || generation->load() != gen || released->load() == 1) {
                                    if (shutdown) shutdown();
                                    return false;
                                  }
                                  if (statusFn) statusFn();
                                  return true;
                                });
  } else if (shutdown) {
    shutdown();
  }
}

Any ProjBasePlugin::StatusEx() const {
  std::lock_guard lk(mu_);
  return statusEx_;
}
void ProjBasePlugin::SetStatusEx(const Any& obj) {
  std::lock_guard lk(mu_);
  statusEx_ = obj;
}
std::string ProjBasePlugin::StatusExId() const {
  std::lock_guard lk(mu_);
  return statusExId_;
}

std::string ProjBasePlugin::StatusOStatusString() const {
  std::lock_guard lk(mu_);
  if (statusExId_.empty()) return "";
  if (statusEx_.IsNone()) return utils::Sprintf("%s(nil)", statusExId_);
  return utils::Sprintf("%s(%s)", statusExId_, plgbase::deliver::AddressOf(statusEx_.Obj()));
}

Any ProjBasePlugin::statusTarget() {
  std::lock_guard lk(mu_);
  if (statusEx_.IsNone() && !statusExId_.empty()) statusEx_ = PlgsAdapter().FindPluginByID(statusExId_);
  return statusEx_;
}

void ProjBasePlugin::sendData(const Any& data) {
  Any target = statusTarget();
  if (target.IsNone()) return;
  std::string topic;
  {
    std::lock_guard lk(mu_);
    topic = statusExTopic_;
  }
  using plgbase::deliver::Via;
  Via via = plgbase::deliver::Pick(target, {Via::Dispatch, Via::Subscriber, Via::Center, Via::KVs});
  Any sender;
  if (auto self = weak_from_this().lock()) sender = Any(self);
  (void)plgbase::deliver::Send(target, via, topic, sender, data, Any());
}

void ProjBasePlugin::SendStatus(const std::string& text) { sendData(Any(text)); }

void ProjBasePlugin::SendStatusFunc(const std::function<void(SuperValue&)>& fill) {
  if (statusTarget().IsNone()) return;
  SuperValue v;
  std::string templ;
  {
    std::lock_guard lk(mu_);
    templ = statusOutTempl_;
  }
  if (!templ.empty()) {
    auto parsed = wrapper::NewSVFromBuf(templ);
    if (parsed.ok() && parsed.value->IsObject()) v = *parsed.value;
  }
  if (fill) fill(v);
  sendData(plgbase::AnyFromSV(v));
}

std::pair<Any, Error> ProjBasePlugin::ReloadOrRelease(int kind, const Any& arg,
                                                      const std::function<Error(SuperValue)>& reload,
                                                      const std::function<void()>& release) {
  if (kind == 2) {
    SuperValue conf;
    if (Error err = plgbase::ConfFromNotify(arg, conf)) return {Any(), err};
    return {Any(), reload(conf)};
  }
  if (kind == 1) {
    SetReleaseFlag(1);
    ReleaseInput();
    if (release) release();
  }
  return {Any(), Error()};
}

}  // namespace plgbasev0
