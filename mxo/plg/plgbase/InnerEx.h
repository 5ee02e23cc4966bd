#pragma once
// The endpoint through which a plug-in (the owner) reaches another plug-in
// named by id: subscriptions on it, deliveries to it, periodic status, and
// its map and request services. The target is looked up when first needed
// and cached; a cached target that reports its release is looked up again.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "plg/plgbase/PlgIntf.h"
#include "utils/Any.h"

namespace plgbase {

using StatusFn = std::function<void()>;
using FillFunc = std::function<void(SuperValue& value)>;
using FillFuncEx = std::function<bool(SuperValue& value)>;

class InnerEx : public utils::Object, public std::enable_shared_from_this<InnerEx> {
 public:
  InnerEx() = default;

  // ---- life and configuration ----
  Error ReloadConf(const SuperValue& conf);
  Error ReloadConfAndSubscribe(const SuperValue& conf, SubscribeCallback cb);
  Error ReloadTaskConf(const SuperValue& conf, StatusFn statusFn, StatusFn startup, StatusFn shutdown);
  // Held weakly: the owner holds the endpoint.
  void ConfigOwnerPlug(const Any& owner);
  // The owner as stored (none once it has gone): who sent a delivery.
  Any OwnerPlug() const { return owner(); }
  void ConfigJsonFields(const std::string& fields);
  void SetTaskTopic(const std::string& topic);
  void SetInnerPlugId(const std::string& id);
  void SetPlug(const Any& target);
  void SetTypeStr(const std::string& t);
  std::string TypeStr() const;
  std::string GetInnerPlugId() const;
  std::string TaskTopic() const;
  std::string TopicPrefix() const;
  std::string SubscribeTopic() const;
  std::string Templ() const;
  std::string JsonFields() const;
  int TaskInterval() const { return task_interval_.load(); }
  Any CheckGetPlug();
  bool IsValid();
  bool ConfIsChanged() const { return confIsChanged_.load(); }
  uint32_t CheckDNA();
  void Reset();
  void Release();
  bool IsReleased() const { return releaseFlag_.load() == 1; }
  std::string String() const;
  std::string StatusString();
  bool HasText() const override { return true; }
  std::string ToString() const override { return String(); }

  // ---- subscription ----
  Error SubscribeFromConf(const SuperValue& conf, SubscribeCallback cb);
  Error Subscribe(const std::string& topic, SubscribeCallback cb);
  void UnSubscribePre();
  std::pair<std::string, Error> SubscribeEx(const std::string& topic, const Any& subId, SubscribeCallback cb);
  void UnSubscribeEx(const std::string& fullTopic, const Any& subId);
  bool AddListener(const Any& id, const Any& listener, ListenerCallback cb);
  void RemoveListener(const Any& id, const Any& listener);

  // ---- sending ----
  void OutputBufferTag(const utils::Bytes& buf, const Any& tag);
  void OutputBufferEx(const utils::Bytes& buf, const Any& sender, const Any& tag);
  void OutputTaskBuffer(const utils::Bytes& buf);
  void SendTopicBuffer(const std::string& topic, const utils::Bytes& buf);
  void DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag);
  void SendJSON(const std::string& topic, const SuperValue& value);
  void SendTopic(const std::string& topic, const FillFunc& fill);
  void SendTaskTopic(const FillFunc& fill);
  void SendTopicEx(const std::string& topic, const FillFunc& fill);

  // ---- map and request services of the target ----
  Error SetValue(const std::string& key, const Any& value);
  std::pair<Any, Error> GetValue(const std::string& key);
  std::pair<bool, Error> RemoveValue(const std::string& key);
  void RequestSV(SuperValue req, SuperValue resp);

  // ---- templates ----
  std::string GetTempl();
  SuperValue CreateReportJSON();
  void FillTempl(SuperValue& value);

 private:
  Any owner() const;
  Any self() { return Any(shared_from_this()); }
  void forgetTarget();
  void unsubscribeLocked();
  void sendBuilt(const std::string& topic, const FillFunc& fill);
  void warnNoIntf();
  // an item for an output id of no plug-in: lost, said once per id, counted
  void lostNoTarget();

  mutable std::mutex mu_;
  std::weak_ptr<utils::Object> ownerPlug_;
  Any ownerValue_;  // an owner that is not an object
  std::atomic<uint32_t> objdna_{0};
  std::string typeStr_;
  Any plug_;
  std::string plugID_;
  std::string topicPrefix_;
  std::string taskTopic_;
  std::string templ_;
  std::string jsonfields_;
  std::atomic<int> task_interval_{0};
  std::atomic<int64_t> task_intervalDNA_{0};
  std::atomic<bool> confIsChanged_{false};
  std::atomic<int> releaseFlag_{0};
  std::atomic<int64_t> noTarget_{0};  // items not handed on: no plug-in of the id
  std::string warnedId_;              // the id said to name no plug-in
  std::atomic<bool> reached_{false};  // a plug-in of the id was found

  // the subscription made by Subscribe and the object it was made on
  mutable std::mutex subMu_;
  std::string subscribeTopic_;
  Any subTarget_;
};

inline std::shared_ptr<InnerEx> NewInnerEx() { return std::make_shared<InnerEx>(); }

// An owner given as a value of any type, held weakly when it is an object.
void StoreOwner(const Any& owner, std::weak_ptr<utils::Object>& weak, Any& plain);
Any LoadOwner(const std::weak_ptr<utils::Object>& weak, const Any& plain);

// An object number made on first use; when two threads race, the first one stored wins.
uint32_t LazyObjectDNA(std::atomic<uint32_t>& dna);

// The cached target unless it was released; otherwise looked up again by id, and the cache
// replaced only when nobody changed it meanwhile.
Any RefreshPlug(std::mutex& mu, Any& plug, const std::string& plugId);

}  // namespace plgbase
