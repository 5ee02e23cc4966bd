#pragma once
// Test plug-ins and recorders shared by the plug-in framework's tests.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plg/plgbase/PlgBase.h"
#include "plg/plgbase/PlgLoader.h"

namespace plgtest {

using plgbase::Any;
using plgbase::AnyList;
using plgbase::Error;
using plgbase::SuperValue;

// Every life-cycle step of the test plug-ins, as "step:id".
class Journal {
 public:
  void Add(const std::string& s);
  std::vector<std::string> Take();
  std::vector<std::string> Snapshot();

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};
Journal& Steps();

// "t.rec": configured by ReloadConf, released by notification 1. Its
// configuration may ask for a refusal ("fail"), UnChangedErr ("unchanged")
// or an exception ("throw").
class RecPlug : public plgbase::PlgBase, public wrapper::IReloadConf, public utils::IOnCreate,
                public utils::IObjectNotify {
 public:
  void SetPlugID(const std::string& id) override;
  void OnCreate() override;
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;
  std::atomic<int> confs{0};
};
// "t.close": released by Close only.
class ClosePlug : public plgbase::PlgBase, public wrapper::IReloadConf {
 public:
  Error ReloadConf(SuperValue conf) override;
  Error Close() override;
};

// The sender is kept as its address and text only: holding it would tie
// the endpoint that sent and the target in a cycle.
struct Delivery {
  std::string via, topic;
  const void* senderObj = nullptr;
  std::string senderText;
  Any data, tag;
};

// Targets with chosen capabilities; every delivery is recorded with the way in.
class TargetBase : public plgbase::PlgBase {
 public:
  TargetBase();
  void Record(const std::string& via, const std::string& topic, const Any& sender, const Any& data, const Any& tag);
  std::vector<Delivery> Got();
  std::shared_ptr<utils::SubscribeCenter> center;

 private:
  std::mutex mu_;
  std::vector<Delivery> got_;
};
class FullTarget : public TargetBase, public plgbase::IDispatchData, public plgbase::ISendKVs,
                   public utils::IGetSubscriber, public plgbase::IPlgMap {
 public:
  Error DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) override;
  Error SendKVs(const std::string& topic, const AnyList& values) override;
  std::shared_ptr<utils::SubscribeCenter> GetSubscriber() override { return center; }
  std::pair<Any, Error> GetValue(const std::string& key) override;
  std::pair<bool, Error> RemoveValue(const std::string& key) override;
  Error SetValue(const std::string& key, const Any& value) override;
  Error failWith;  // returned by DispatchData when set
  std::mutex mapMu;
  std::map<std::string, Any> map;
};
class KvsSubTarget : public TargetBase, public plgbase::ISendKVs, public utils::IGetSubscriber {
 public:
  Error SendKVs(const std::string& topic, const AnyList& values) override;
  std::shared_ptr<utils::SubscribeCenter> GetSubscriber() override { return center; }
};
class SubTarget : public TargetBase, public utils::IGetSubscriber {
 public:
  std::shared_ptr<utils::SubscribeCenter> GetSubscriber() override { return center; }
};
class KvsTarget : public TargetBase, public plgbase::ISendKVs {
 public:
  Error SendKVs(const std::string& topic, const AnyList& values) override;
};
class BareTarget : public TargetBase {};

// Registers the test types once: "t.rec", "t.close", "t.throwcreate",
// "t.full", "t.kvsub", "t.sub", "t.kvs", "t.bare", "t.center".
void RegisterTestTypes();

// Applies {"id":id,"type":type,"conf":{}} and gives the object held.
Any Apply(const std::string& id, const std::string& type);
template <class T> std::shared_ptr<T> ApplyAs(const std::string& id, const std::string& type) {
  Any a = Apply(id, type);
  auto* p = a.ObjPtr();
  return p ? std::dynamic_pointer_cast<T>(*p) : nullptr;
}

// Events of the framework's centre on one topic: the data texts, in order.
class EventLog {
 public:
  explicit EventLog(const std::string& topic);
  ~EventLog();
  std::vector<std::string> Ids();
  std::vector<Any> Senders();

 private:
  std::string topic_;
  Any subId_;
  std::mutex mu_;
  std::vector<std::string> ids_;
  std::vector<Any> senders_;
};

std::string Text(const utils::Bytes& b);
SuperValue Parse(const std::string& json);

}  // namespace plgtest
