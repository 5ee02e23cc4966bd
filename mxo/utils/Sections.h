#pragma once
// Integer section lists ("1001~1013,1019"), daily time windows and the
// counter that limits concurrent uses of a resource.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/CallStack.h"
#include "utils/SyncMap.h"
#include "utils/TimeUtils.h"

namespace utils {

class MultiIntSection {
 public:
  void Parse(std::string_view text);
  int Count() const { return int(rawSections.size()); }
  // The raw text of the first section holding v, "" when none.
  std::string IsIn(int64_t v) const;
  int IndexVal(int64_t v) const;
  std::string String() const;

 private:
  std::vector<std::string> rawSections;
  std::vector<std::optional<int64_t>> startlist;
  std::vector<std::optional<int64_t>> endlist;
};

std::unique_ptr<MultiIntSection> NewMultiIntSection(std::string_view text);

// Daily windows such as "08:00-12:00,14:00-18:00"; a bound of 0 is open.
class MultiTimeSection {
 public:
  void Parse(std::string_view text);
  int Count() const { return int(rawSections.size()); }
  // The raw text of the first window holding d (an offset from midnight).
  std::string IsIn(Duration d) const;
  std::string IsNowIn() const;
  void AddRandSecForStart(int64_t n);
  void AddRandSecForEnd(int64_t n);
  std::string String() const;

 private:
  std::vector<std::string> rawSections;
  std::vector<Duration> startlist;
  std::vector<Duration> endlist;
};

std::unique_ptr<MultiTimeSection> NewMultiTimeSection(std::string_view text);

class BlockCounter;

struct BlockItem {
  uint64_t id = 0;
  // addresses only; named when a status text shows it
  StackCapture callstack;
  Time beginT;
  BlockCounter* owner = nullptr;
  std::shared_ptr<BlockCounter> owner_hold;  // keeps a replaced counter alive until its uses end
  std::string DebugInfo;  // read and replaced through the two calls below when shared

  void EndUse();
  // the status text may read the info from another task at any time
  void SetDebugInfo(std::string s) {
    std::lock_guard lk(infoMu);
    DebugInfo = std::move(s);
  }
  std::string GetDebugInfo() const {
    std::lock_guard lk(infoMu);
    return DebugInfo;
  }

 private:
  mutable std::mutex infoMu;
};

class BlockCounter : public std::enable_shared_from_this<BlockCounter> {
 public:
  explicit BlockCounter(int32_t m) : max_(m), free_(m) {}
  BlockCounter& ConfigID(std::string id) {
    Id = std::move(id);
    return *this;
  }
  void BeginUse();
  bool TryBeginUse();
  // Returns a token; with every token already free it does nothing.
  void EndUse();
  std::shared_ptr<BlockItem> BeginUse2();
  int32_t UseCnt() const;
  std::string String() const;
  int32_t Max() const { return max_; }

  std::string Id;

 private:
  friend struct BlockItem;
  int32_t max_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int32_t free_;
  GSyncMapGroup<uint64_t, std::shared_ptr<BlockItem>> blockMap_;
};

std::shared_ptr<BlockCounter> NewBlockCounter(int32_t m);

}  // namespace utils
