#pragma once
// Light references to another plug-in by id: pools, maps, synchronised maps,
// mutexes, deliveries and subscriptions for caller-given subscriber ids.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "plg/plgbase/PlgIntf.h"

namespace plgbase {

class InnerPlug : public utils::Object, public std::enable_shared_from_this<InnerPlug> {
 public:
  InnerPlug() = default;

  Any CheckGetPlug();
  void ConfigInnerPlug(const Any& target);
  void ConfigInnerPlugId(const std::string& id);
  void ConfigOwnerPlug(const Any& owner);
  std::pair<Any, Error> CreateMutex(const std::string& name, utils::Duration timeout);
  Error DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag);
  std::pair<Any, Error> GetMapValue(const std::string& key);
  Any GetPlg() const;
  bool GradeOne(const Any& item, int grade, const AnyList& args = {});
  bool IsValid();
  std::pair<Any, bool> LoadOrStore(const Any& key, const Any& value);
  Any LoadOrStoreDefault(const Any& key, const Any& value, const Any& def);
  Error MutextLock(const Any& mutex);
  std::pair<bool, Error> MutextUnLock(const Any& mutex);
  Any PickOne(const AnyList& args = {});
  void Release();
  bool IsReleased() const { return releaseFlag_.load() == 1; }
  bool ReleaseOne(const Any& item, const AnyList& args = {});
  // Always false.
  bool ReloadConf(const SuperValue& conf);
  std::pair<Any, bool> RemoveAndGet(const Any& key);
  std::pair<bool, Error> RemoveMapValue(const std::string& key);
  Error SetMapValue(const std::string& key, const Any& value);
  std::string StatusString() const { return String(); }
  std::string String() const;
  bool HasText() const override { return true; }
  std::string ToString() const override { return String(); }
  std::pair<std::string, Error> SubscribeEx(const std::string& topic, const Any& subId, SubscribeCallback cb);
  void UnSubscribeEx(const std::string& topic, const Any& subId);

  std::string GetInnerPlugId() const;
  std::string TypeStr() const;

 private:
  Error mapTarget(IPlgMap*& m);
  Error mutexTarget(IMutexOpera*& m, Any& t);

  mutable std::mutex mu_;
  std::weak_ptr<utils::Object> ownerPlug_;
  Any ownerValue_;
  std::string typeStr_;
  Any plug_;
  std::string plugID_;
  std::atomic<int> releaseFlag_{0};
};

inline std::shared_ptr<InnerPlug> NewInnerPlug() { return std::make_shared<InnerPlug>(); }
std::shared_ptr<InnerPlug> NewInnerPlug2(const Any& owner);

class InnerSyncMap : public utils::Object, public std::enable_shared_from_this<InnerSyncMap> {
 public:
  uint32_t CheckDNA();
  bool ConfIsChanged() const { return confIsChanged_.load(); }
  void ConfigOwnerPlug(const Any& owner);
  bool IsValid() const;
  std::pair<Any, bool> LoadOrStore(const Any& key, const Any& value);
  Any LoadOrStoreDefault(const Any& key, const Any& value, const Any& def);
  void Release();
  Error ReloadConf(const SuperValue& conf);
  std::pair<Any, bool> RemoveAndGet(const Any& key);
  void Reset();
  void SetInnerPlugId(const std::string& id);
  void SetPlug(const Any& target);
  std::string StatusString() const;
  std::string String() const;
  bool HasText() const override { return true; }
  std::string ToString() const override { return String(); }
  std::string GetInnerPlugId() const;
  void SetTypeStr(const std::string& t);

 private:
  Any checkGetPlug();

  mutable std::mutex mu_;
  std::weak_ptr<utils::Object> ownerPlug_;
  Any ownerValue_;
  std::atomic<uint32_t> objdna_{0};
  std::string typeStr_;
  Any plug_;
  std::string plugID_;
  std::atomic<bool> confIsChanged_{false};
  std::atomic<int> releaseFlag_{0};
};

inline std::shared_ptr<InnerSyncMap> NewInnerSyncMap() { return std::make_shared<InnerSyncMap>(); }

}  // namespace plgbase
