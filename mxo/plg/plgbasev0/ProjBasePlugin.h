#pragma once
// The first-generation plug-in base: an id and serial number, one input
// subscription on an exchange plug-in ("input.id", "input.topic") and one
// periodic status output ("status_o.*"). It reaches the framework only
// through the PlgsAdapter slots.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "MyProj/wrapper/SuperValue.h"
#include "plg/plgbase/PlgIntf.h"
#include "utils/Any.h"
#include "utils/Error.h"
#include "utils/SubscribeCenter.h"

namespace plgbasev0 {

using utils::Any;
using utils::AnyList;
using utils::Error;
using wrapper::SuperValue;

// Service slots bound to the framework when the program starts.
struct PlgsAdapterSlots {
  std::function<Any(const std::string&)> FindPluginByID;
  std::function<std::shared_ptr<utils::SubscribeCenter>(const Any&)> GetSubscribeFromVal;
  std::function<std::string(std::string_view)> ReplacePlaceholderForFileName;
};
PlgsAdapterSlots& PlgsAdapter();

using StatusFn = std::function<void()>;

// Applies a changed status interval of n seconds: a positive one runs
// statusFn on the time wheel (the task named key()) until the next change (a
// new generation), the release flag or gone() ends it with shutdown; startup
// comes when a stopped task starts again.
void ApplyStatusInterval(int n, std::atomic<int>& interval, const std::shared_ptr<std::atomic<int64_t>>& generation,
                         const std::shared_ptr<std::atomic<int>>& released, const std::function<std::string()>& key,
                         std::function<bool()> gone, StatusFn statusFn, StatusFn startup, StatusFn shutdown);

// A subscription callback carried as an untyped value.
class SubscribeCallbackObj : public utils::Object {
 public:
  explicit SubscribeCallbackObj(utils::SubscribeCallback f) : fn(std::move(f)) {}
  utils::SubscribeCallback fn;
};
inline Any CallbackAny(utils::SubscribeCallback f) { return Any(std::make_shared<SubscribeCallbackObj>(std::move(f))); }

class ProjBasePlugin : public utils::Object,
                       public plgbase::IPlugin_SetID,
                       public plgbase::IPlugin_IsRelease,
                       public std::enable_shared_from_this<ProjBasePlugin> {
 public:
  ProjBasePlugin() = default;

  void SetPlugID(const std::string& id) override;
  std::string PlugId() const;
  std::string String() const { return PlugId(); }
  bool HasText() const override { return true; }
  std::string ToString() const override { return PlugId(); }
  void SetReleaseFlag(int v) { releaseFlag_.store(v); }
  int ReleaseFlag() const { return releaseFlag_.load(); }
  bool IsRelease() const override { return releaseFlag_.load() == 1; }
  uint32_t CheckDNA();
  uint32_t PlugDNA() const { return plugDNA_.load(); }

  // ---- input subscription ----
  // cb must hold a SubscribeCallback; anything else is refused with a warning.
  Error ReloadInputConf(const SuperValue& conf, const Any& cb);
  void CheckMakeInputExSubId(const Any& v);
  void ReleaseInput();
  Any InputEx() const;
  std::string InputExTopic() const;
  std::string InputExSubId() const;

  // ---- status output ----
  Error ReloadStatusOConf(const SuperValue& conf, StatusFn statusFn, StatusFn startup, StatusFn shutdown);
  Any StatusEx() const;
  void SetStatusEx(const Any& obj);
  std::string StatusExId() const;
  int StatusExInterval() const { return statusInterval_.load(); }
  std::string StatusOStatusString() const;
  void SendStatus(const std::string& text);
  void SendStatusFunc(const std::function<void(SuperValue&)>& fill);

  // The object notices: 2 reloads with the configuration it carries, 1
  // marks the plug-in released, drops its input and runs release.
  std::pair<Any, Error> ReloadOrRelease(int kind, const Any& arg, const std::function<Error(SuperValue)>& reload,
                                        const std::function<void()>& release);

 private:
  void unsubscribeLocked();
  Any statusTarget();
  void sendData(const Any& data);

  mutable std::mutex mu_;
  std::string plugId_;
  std::atomic<uint32_t> plugDNA_{0};
  std::shared_ptr<std::atomic<int>> releaseRef_ = std::make_shared<std::atomic<int>>(0);
  std::atomic<int>& releaseFlag_ = *releaseRef_;
  Any inputEx_;
  std::string inputExTopic_;
  std::string inputExSubId_;
  Any statusEx_;
  std::string statusExId_;
  std::string statusExTopic_;
  std::atomic<int> statusInterval_{0};
  std::shared_ptr<std::atomic<int64_t>> statusTaskDNA_ = std::make_shared<std::atomic<int64_t>>(0);
  std::string statusOutTempl_;
};

// An input callback that hands the data to P::DispatchData while the
// plug-in lives (the subscription holds it weakly).
template <class P>
utils::SubscribeCallback DispatchCallback(const std::weak_ptr<ProjBasePlugin>& weak) {
  return [weak](const Any& sender, const std::string& topic, const Any&, const Any& data, const Any& tag, bool&) {
    if (auto self = weak.lock()) (void)static_cast<P*>(self.get())->DispatchData(topic, sender, data, tag);
    return true;
  };
}

// The factory of a plug-in type: the first argument, when text, is its id.
template <class P>
std::pair<Any, Error> CreatePlugin(const AnyList& args) {
  auto p = std::make_shared<P>();
  if (!args.empty() && args[0].IsText()) p->SetPlugID(*args[0].Get<std::string>());
  return {Any(std::static_pointer_cast<utils::Object>(p)), Error()};
}

}  // namespace plgbasev0
