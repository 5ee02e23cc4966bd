#pragma once
// A periodic sender: calls a function every N seconds and pushes values to a
// target plug-in on a topic.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "plg/plgbasev0/ProjBasePlugin.h"

namespace plgbasev0 {

class IntervalObject : public utils::Object, public std::enable_shared_from_this<IntervalObject> {
 public:
  // Absent conf (no node) does nothing.
  Error ReloadConf(const SuperValue& conf, StatusFn statusFn, StatusFn startup, StatusFn shutdown);
  void SetPlug(const Any& obj);
  Error SendStatus(const std::string& text);
  // "[%s]插件不存在", "推送[%s]消息失败" or "[%s]不支持推送" when nothing took the value.
  Error SendStatusFunc(const std::function<void(SuperValue&)>& fill);
  std::string GetWarningStatus() const;
  uint32_t CheckDNA();
  void SetReleaseFlag(int v) { releaseFlag_.store(v); }
  int Interval() const { return interval_.load(); }

 private:
  Any target();
  Error send(const Any& data, bool report);

  mutable std::mutex mu_;
  std::atomic<uint32_t> objdna_{0};
  Any plug_;
  std::string plugID_;
  std::string topic_;
  std::atomic<int> interval_{0};
  std::shared_ptr<std::atomic<int64_t>> intervalDNA_ = std::make_shared<std::atomic<int64_t>>(0);
  std::shared_ptr<std::atomic<int>> releaseRef_ = std::make_shared<std::atomic<int>>(0);
  std::atomic<int>& releaseFlag_ = *releaseRef_;
};

inline std::shared_ptr<IntervalObject> NewIntervalObject() { return std::make_shared<IntervalObject>(); }

}  // namespace plgbasev0
