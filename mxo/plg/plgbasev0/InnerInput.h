#pragma once
// Input endpoint of the older base: subscribes a callback to a list of topics
// ("a, b" or "*" for every topic) of an exchange plug-in and sends JSON
// values back to it.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plg/plgbasev0/ProjBasePlugin.h"

namespace plgbasev0 {

class InnerInput : public utils::Object, public std::enable_shared_from_this<InnerInput> {
 public:
  std::string Name;
  std::string LogTypeStr;

  // Absent conf (no node) does nothing.
  Error ReloadConf(const SuperValue& conf, utils::SubscribeCallback cb);
  Error Config(const std::string& id, const std::string& topics, utils::SubscribeCallback cb);
  void SendTopic(const std::string& topic, const SuperValue& value);
  void SendTopicFunc(const std::string& topic, const std::function<void(SuperValue&)>& fill);
  void Release();
  bool Valid() const;
  bool IsReleased() const { return releaseFlag_.load() == 1; }
  std::string Topic() const;
  std::string String() const;
  bool HasText() const override { return true; }
  std::string ToString() const override { return String(); }

 private:
  void unsubscribeLocked();
  void subscribeLocked(const utils::SubscribeCallback& cb);
  Any selfAny();

  mutable std::mutex mu_;
  Any ex_;
  std::string exId_;
  std::string topic_;
  std::string templ_;
  std::atomic<int> releaseFlag_{0};
};

inline std::shared_ptr<InnerInput> NewInnerInput() { return std::make_shared<InnerInput>(); }

// The topics of a list: split at ",", trimmed, empty and repeated ones dropped.
std::vector<std::string> SplitTopicList(const std::string& topics);

}  // namespace plgbasev0
