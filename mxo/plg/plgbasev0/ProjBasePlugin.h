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

}  // namespace plgbasev0
