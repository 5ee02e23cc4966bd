#pragma once
// What one plug-in may ask of another: the framework never knows a concrete
// plug-in type, it probes these capabilities on the object it holds.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "MyProj/wrapper/SuperValue.h"
#include "utils/Any.h"
#include "utils/Error.h"
#include "utils/SubscribeCenter.h"
#include "utils/TimeUtils.h"

namespace plgbase {

using utils::Any;
using utils::AnyList;
using utils::Error;
using utils::IGetSubscriber;
using utils::SubscribeCallback;
using utils::SubscribeCenter;
using wrapper::SuperValue;

class IDispatchData {
 public:
  virtual ~IDispatchData() = default;
  virtual Error DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) = 0;
};
class ISendKVs {
 public:
  virtual ~ISendKVs() = default;
  virtual Error SendKVs(const std::string& topic, const AnyList& values) = 0;
};
class IPlgMap {
 public:
  virtual ~IPlgMap() = default;
  virtual std::pair<Any, Error> GetValue(const std::string& key) = 0;
  virtual std::pair<bool, Error> RemoveValue(const std::string& key) = 0;
  virtual Error SetValue(const std::string& key, const Any& value) = 0;
};
class IPickOne {
 public:
  virtual ~IPickOne() = default;
  virtual void GradeOne(const Any& item, int grade, const AnyList& args) = 0;
  virtual Any PickOne(const AnyList& args) = 0;
  virtual void ReleaseOne(const Any& item, const AnyList& args) = 0;
};
class ISyncMap {
 public:
  virtual ~ISyncMap() = default;
  virtual std::pair<Any, bool> LoadOrStore(const Any& key, const Any& value) = 0;
  virtual std::pair<Any, bool> RemoveAndGet(const Any& key) = 0;
};
// A plug-in that listens: the address it listens on ("" while it does not).
class IListenAddr {
 public:
  virtual ~IListenAddr() = default;
  virtual std::string ListenAddr() const = 0;
};
class IPlugin_SetID {
 public:
  virtual ~IPlugin_SetID() = default;
  virtual void SetPlugID(const std::string& id) = 0;
};
class IPlugin_GetPlugID {
 public:
  virtual ~IPlugin_GetPlugID() = default;
  virtual std::string GetPlugID() const = 0;
};
class IPlugin_IsRelease {
 public:
  virtual ~IPlugin_IsRelease() = default;
  virtual bool IsRelease() const = 0;
};
class IPlugUtils {
 public:
  virtual ~IPlugUtils() = default;
  virtual std::string GetPluginID() const = 0;
  virtual int GetReleaseFlag() const = 0;
};
using ActionEventFunc = std::function<void(const Any& sender, int action, const AnyList& args)>;
class IActionEventSetter {
 public:
  virtual ~IActionEventSetter() = default;
  virtual void SetActionEvent(ActionEventFunc fn) = 0;
};

// Library capabilities that plug-ins offer to each other.
class ISubscribeEx {
 public:
  virtual ~ISubscribeEx() = default;
  virtual std::pair<std::string, Error> SubscribeChannelEx(const std::string& topic, const Any& subId,
                                                           SubscribeCallback cb) = 0;
};
using ListenerCallback = std::function<void(const Any& sender, const AnyList& args)>;
class IListenerOpera {
 public:
  virtual ~IListenerOpera() = default;
  virtual void AddListener(const Any& id, const Any& listener, ListenerCallback cb) = 0;
  virtual void RemoveListener(const Any& id, const Any& listener) = 0;
};
class IMutexOpera {
 public:
  virtual ~IMutexOpera() = default;
  virtual std::pair<Any, Error> CreateMutex(const std::string& name, utils::Duration timeout) = 0;
  virtual Error MutextLock(const Any& mutex) = 0;
  virtual std::pair<bool, Error> MutextUnLock(const Any& mutex) = 0;
};
// Data that wants to hear about a failed delivery.
class ICallBack {
 public:
  virtual ~ICallBack() = default;
  virtual void CallBack(const Any& sender, const Error& err) = 0;
};

// The tag of a block from a source that can wait for its receiver (a file
// being read): a receiver that cannot keep up holds the delivery instead of
// dropping what it holds. Blocks of a live stream carry no such tag.
inline constexpr const char* kCanWaitTag = "can-wait";
inline bool CanWait(const Any& tag) {
  const auto* t = tag.Get<std::string>();
  return t && *t == kCanWaitTag;
}

// A JSON value carried as a value of any type (configurations handed to
// OnObjectNotify, data sent as JSON).
class SVObject : public utils::Object {
 public:
  explicit SVObject(SuperValue v) : value(std::move(v)) {}
  bool HasText() const override { return true; }
  std::string ToString() const override { return value.AsJSONBytesEx(false, false); }
  SuperValue value;
};
Any AnyFromSV(const SuperValue& v);
// The JSON value inside an SVObject; nothing for any other value.
std::optional<SuperValue> SVFromAny(const Any& v);

// DispatchData when offered, else SendKVs(topic, {data}), else an error.
Error TryDispatchData(const Any& plug, const std::string& topic, const Any& sender, const Any& data, const Any& tag);
// 1 for none, the object's GetReleaseFlag when offered, -1 otherwise.
int PlugIsReleased(const Any& obj);
// The object's centre, or the object when it is a centre, or nullptr.
std::shared_ptr<SubscribeCenter> GetSubscribeFromVal(const Any& obj);

// Whether a cached target has reported its release (then it is looked up again).
bool TargetIsReleased(const Any& obj);

}  // namespace plgbase
