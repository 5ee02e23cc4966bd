#pragma once
// The plain output endpoint: a target named by id, a topic and a default tag;
// deliveries that find no target or no way in are dropped silently. It also
// runs its owner's periodic status task.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "plg/plgbase/InnerEx.h"

namespace plgbase {

class InnerOutput : public utils::Object, public std::enable_shared_from_this<InnerOutput> {
 public:
  Error ReloadConf(const SuperValue& conf, StatusFn statusFn = nullptr, StatusFn startup = nullptr,
                   StatusFn shutdown = nullptr);
  void ConfigOwnerPlug(const Any& owner);
  void SetPlug(const Any& target);
  std::string OutputTopic() const;
  std::string OutTag() const;
  std::string GetInnerPlugId() const;
  int Interval() const { return interval_.load(); }
  std::string GetTempl();
  uint32_t CheckDNA();
  void Release();
  bool IsReleased() const { return releaseFlag_.load() == 1; }
  Any CheckGetPlug();

  void OutputBufferTag(const utils::Bytes& buf, const Any& tag);
  void OutputBufferEx(const utils::Bytes& buf, const Any& sender, const Any& tag);
  void OutputBuffer(const utils::Bytes& buf);
  // An empty topic is the output topic; a none tag is the default tag text.
  void OutputData(const std::string& topic, const Any& data, const Any& sender, const Any& tag);
  void SendStatus(const std::string& text);
  void SendJsonFunc(const std::string& topic, const FillFuncEx& fill);
  void SendStatusFunc(const FillFunc& fill);
  void SendStatusFuncEx(const FillFuncEx& fill);

 private:
  Any self() { return Any(shared_from_this()); }
  Any owner() const;

  mutable std::mutex mu_;
  std::atomic<uint32_t> objdna_{0};
  Any plug_;
  std::string plugID_;
  std::string topic_;
  std::atomic<int> interval_{0};
  std::atomic<int64_t> intervalDNA_{0};
  std::weak_ptr<utils::Object> ownerPlug_;
  Any ownerValue_;
  std::string templ_;
  std::string outTag_;
  std::atomic<int> releaseFlag_{0};
};

inline std::shared_ptr<InnerOutput> NewInnerOutput() { return std::make_shared<InnerOutput>(); }

}  // namespace plgbase
