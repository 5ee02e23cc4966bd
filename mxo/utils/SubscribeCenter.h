#pragma once
// In-process publish/subscribe: topics made by the first subscription,
// subscribers keyed by id, delivery on the publisher's thread or queued per
// subscriber id on a grouped executor. Also plain listener sets.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/Any.h"
#include "utils/Error.h"
#include "utils/Monitor.h"
#include "utils/TimeUtils.h"

namespace utils {

// (sender, topic, subscriber id, data, tag, stop) -> whether the subscriber took the data.
// Setting stop in synchronous delivery skips the rest of the topic's subscribers.
using SubscribeCallback = std::function<bool(const Any& sender, const std::string& topic, const Any& subId,
                                             const Any& data, const Any& tag, bool& stop)>;

// What asynchronous delivery needs of an executor: one first-in-first-out
// queue per group id, groups run side by side.
class GroupTaskExecutor {
 public:
  virtual ~GroupTaskExecutor() = default;
  // An error when the post is refused (stopped, or the group's queue full).
  virtual Error PostTask(const Any& groupId, std::function<void()> task) = 0;
  virtual void Start() = 0;
  // Waits for the executor's threads to end.
  virtual void Stop() = 0;
  virtual void ConfigWorkers(int minWorkers, int maxWorkers) = 0;
  virtual void ConfigMaxQueue(int n) = 0;
  virtual int MaxQueue() const = 0;
  virtual std::string StatusString() const = 0;
  virtual std::string StatusSimpleString() const = 0;
  virtual std::string GroupStatus(const std::string& groupId) const = 0;
};

// The shared executor of asynchronous delivery, and private ones (per-group
// limit 4096, not started); nullptr when none can be made.
std::shared_ptr<GroupTaskExecutor> DefaultGroupTaskExecutor();
std::shared_ptr<GroupTaskExecutor> NewGroupTaskExecutor();

class SubscribeCenter;

// One topic and its subscribers.
class subscribeChannel {
 public:
  // Its two monitors are registered in the process-wide monitor centre
  // until the record goes.
  subscribeChannel(std::string id, SubscribeCenter* owner);
  ~subscribeChannel();

  std::atomic<int32_t> fail_cnt{0};
  const std::string id;
  SubscribeCenter* const owner;
  std::atomic<int32_t> dispflag{0};
  // asynchronous deliveries executed and posted
  const std::shared_ptr<MonitorSpeedNTimeRec> popMonitor = NewMonitorSpeedNTimeRec();
  const std::shared_ptr<MonitorSpeedNTimeRec> pushMonitor = NewMonitorSpeedNTimeRec();

  int SubCount() const;
  Time LastDispTime() const;
  std::string LastDispStr() const;

 private:
  friend class SubscribeCenter;
  struct Entry {
    Any id;
    std::shared_ptr<const SubscribeCallback> cb;
  };
  using List = std::vector<Entry>;
  // copy on write: a dispatch walks the list it took, changes make a new one
  std::shared_ptr<const List> snapshot() const;
  int store(const Any& subId, SubscribeCallback cb);
  // -1 when absent, else the remaining count
  int remove(const Any& subId);

  mutable std::mutex mu_;
  std::shared_ptr<const List> list_ = std::make_shared<List>();
  std::atomic<int64_t> lastdispNs_{0};
  // the last-dispatch text is made when read: "[time] sender <sender>".
  // An object sender is held weakly: senders are often endpoints that hold
  // the owner of this centre, and a strong hold would tie them in a cycle.
  int64_t lastdispStrNs_ = 0;
  std::weak_ptr<Object> lastSenderObj_;
  Any lastSenderPlain_;
};

class ISubscribe {
 public:
  virtual ~ISubscribe() = default;
  virtual void SubscribeChannel(const std::string& topic, const Any& subId, SubscribeCallback cb) = 0;
};
class IUnSubscribe {
 public:
  virtual ~IUnSubscribe() = default;
  virtual bool UnsubscribeChannel(const std::string& topic, const Any& subId) = 0;
};
class IGetSubscriber {
 public:
  virtual ~IGetSubscriber() = default;
  virtual std::shared_ptr<SubscribeCenter> GetSubscriber() = 0;
};

class SubscribeCenter : public Object, public std::enable_shared_from_this<SubscribeCenter> {
 public:
  SubscribeCenter();
  ~SubscribeCenter() override;

  // ---- configuration (chainable) ----
  // A private executor (per-group limit 4096, not started).
  void CreateSingleTask();
  // Uses the given executor for asynchronous delivery.
  void UseExecutor(std::shared_ptr<GroupTaskExecutor> ex);
  void ConfigInnerTask(int32_t minWorkers, int32_t maxWorkers, int32_t maxQueue);
  SubscribeCenter& ConfigASyncDispatch(bool on);
  SubscribeCenter& ConfigASyncTaskMaxWorkNum(int n);
  SubscribeCenter& ConfigASyncTaskDefaultMaxQueue(int n);
  int GetASyncTaskDefaultMaxQueue() const;
  SubscribeCenter& ConfigDispMode(uint8_t mode) {
    DispMode.store(mode);
    return *this;
  }
  std::shared_ptr<GroupTaskExecutor> InnerTask() const;
  bool IsAsync() const { return asynExec.load(); }

  // ---- subscription ----
  void SubscribeChannel(const std::string& topic, const Any& subId, SubscribeCallback cb);
  void SubscribeAllChannel(const Any& subId, SubscribeCallback cb);
  bool UnsubscribeChannel(const std::string& topic, const Any& subId);
  int UnsubscribeChannelV0(const std::string& topic, const Any& subId);
  bool UnSubscribeAllChannel(const Any& subId);
  int ChannelSubscribeCount(const std::string& topic) const;

  // ---- publication ----
  // Sum over the all-topic record and the topic: deliveries that answered
  // true (or posts accepted), -1 for a record busy in mode 0.
  int DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag);
  int DispatchSimple(const std::string& topic, const Any& data) { return DispatchData(topic, Any(), data, Any()); }

  // ---- status ----
  int ChannelCount() const;
  std::pair<int, int> ChannelCountEx() const;
  std::vector<std::string> GetChannelIDList() const;
  std::vector<std::string> GetChannelIDListEx(Duration span) const;
  using ChannelFilter = std::function<bool(const std::string&, const subscribeChannel&)>;
  using ChannelLess = std::function<bool(const subscribeChannel&, const subscribeChannel&)>;
  std::vector<std::shared_ptr<subscribeChannel>> ListChannelEx(const ChannelFilter& filter,
                                                                const ChannelLess& less) const;
  std::string ChannelStatusString(const std::string& topic) const;
  std::string ChannelDetails(int n) const;
  std::string StatusSimple() const;
  std::string LatestChannel(Duration span) const;
  std::string StatusString() const;
  std::string TaskGroupStatusString(const std::string& groupId) const;
  std::string String() const;
  bool HasText() const override { return true; }
  std::string ToString() const override { return String(); }
  std::string LastWarnTaskPush() const;

  // ---- fields the owner sets ----
  std::atomic<uint8_t> AllTopicDispFlag{1};
  std::function<void(const std::string& topic, int count)> OnSubChannel, OnUnSubChannel;
  // When set, called in place of recording LastWarn_TaskPush.
  std::function<void(const std::string& warning)> OnPushFail;
  std::string Id;
  // deliveries executed, and publications (shared with queued deliveries)
  const std::shared_ptr<MonitorSpeedNTimeRec> Monitor_Exec = NewMonitorSpeedNTimeRec();
  const std::shared_ptr<MonitorSpeedNTimeRec> Monitor_Push = NewMonitorSpeedNTimeRec();
  // A mode-0 refusal warns once the running dispatch is older than this.
  Duration BusyWarnAfter = Duration(10LL * 1000000000);

 private:
  std::atomic<bool> asynExec{false};
  std::atomic<uint8_t> DispMode{0};
  mutable std::mutex taskMu_;
  std::shared_ptr<GroupTaskExecutor> task_;
  bool privateTask_ = false;

  mutable std::shared_mutex mapMu_;
  std::unordered_map<std::string, std::shared_ptr<subscribeChannel>> listMap_;
  std::shared_ptr<subscribeChannel> allTopic_;

  mutable std::mutex warnMu_;
  std::string lastWarnTaskPush_;

  std::shared_ptr<subscribeChannel> checkChannel(const std::string& topic);
  std::shared_ptr<subscribeChannel> findChannel(const std::string& topic) const;
  std::vector<std::shared_ptr<subscribeChannel>> channels() const;
  int dispatchRecord(const std::shared_ptr<subscribeChannel>& rec, const Any& sender, const std::string& topic, const Any& data,
                     const Any& tag);
  int walkRecord(const std::shared_ptr<subscribeChannel>& rec, const Any& sender, const std::string& topic, const Any& data,
                 const Any& tag);
  bool deliver(const std::shared_ptr<subscribeChannel>& rec, const std::shared_ptr<const SubscribeCallback>& cb, const Any& subId,
               const Any& sender, const std::string& topic, const Any& data, const Any& tag, bool& stop);
  std::string channelBlock(const subscribeChannel& c) const;
};

std::shared_ptr<SubscribeCenter> NewSubscribeCenter();
std::shared_ptr<SubscribeCenter> NewSubscribeCenterASync();
bool CheckDefaultSubscribeCenter();
std::shared_ptr<SubscribeCenter> DefaultSubscribeCenter();

bool TrySubscribeChannel(const Any& obj, const std::string& topic, const Any& subId, SubscribeCallback cb);
bool TryUnSubscribe(const Any& obj, const std::string& topic, const Any& subId);

// ---- listener sets: plain callbacks, synchronous only ----

using Listener_CallBack = std::function<void(const Any& sender, const AnyList& args)>;

class Dispatch : public Object {
 public:
  explicit Dispatch(Any id) : id(std::move(id)) {}
  void AddListener(const Any& listenerId, Listener_CallBack cb);
  bool RemoveListener(const Any& listenerId);
  int Count() const;
  // Calls every listener on this thread; returns how many were called.
  // (The operation is named after the class in other places; C++ needs another name.)
  int DoDispatch(const Any& sender, const AnyList& args) const;

  const Any id;

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<Any, std::shared_ptr<const Listener_CallBack>>> lst_;
};

class DispatchList {
 public:
  std::shared_ptr<Dispatch> CheckGetDispatch(const Any& id);
  std::shared_ptr<Dispatch> FindDispatch(const Any& id) const;
  int DispatchData(const Any& id, const Any& sender, const AnyList& args) const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<Any, std::shared_ptr<Dispatch>> lst_;
};

inline std::shared_ptr<Dispatch> NewDispatch(const Any& id) { return std::make_shared<Dispatch>(id); }
inline std::shared_ptr<DispatchList> NewDispatchList() { return std::make_shared<DispatchList>(); }

}  // namespace utils
