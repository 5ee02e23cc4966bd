#pragma once
// Worker loops (a set of threads calling one work callback, backing off when
// it finds nothing), single-thread FIFO channel tasks, and lanes of them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "utils/Any.h"
#include "utils/TaskSync.h"
#include "utils/TimeUtils.h"

namespace utils {

class Workers {
 public:
  Workers() = default;
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // true when it did work; called by all threads of the set at once
  std::function<bool()> OnWork;

  void ConfigMin(int64_t n);
  void ConfigMax(int64_t n);
  void CheckStart();
  void CheckGrow();
  void Close() { closeflag_.store(1); }
  int64_t WorkMax() const { return max_.load(); }
  int64_t WorkMin() const { return min_.load(); }
  int32_t WorkNum() const { return workerN_.load(); }
  std::string StatusString() const;

 private:
  void StartThread();
  // false when the worker left because more than the minimum were running
  // (its count already taken off)
  bool Run();
  bool LeaveAboveMin();

  std::atomic<int32_t> closeflag_{0}, configflag_{0}, workerN_{0};
  std::atomic<int64_t> max_{10}, min_{1};
  std::atomic<int64_t> lastIdleNs_{0};
  // threads still running, so that the set outlives them
  std::atomic<int32_t> alive_{0};
};

inline std::shared_ptr<Workers> NewWorkers() { return std::make_shared<Workers>(); }

class ChanTask {
 public:
  explicit ChanTask(int64_t capacity);
  ~ChanTask();
  ChanTask(const ChanTask&) = delete;
  ChanTask& operator=(const ChanTask&) = delete;

  template <typename... A> void PushTask(std::function<void(const AnyList&)> fn, const A&... args) {
    PushTaskList(std::move(fn), AnyList{Any(args)...});
  }
  void PushTaskList(std::function<void(const AnyList&)> fn, AnyList args);
  // drops what waits and waits for the item that runs (not when called by an
  // item of its own, which would wait for itself)
  void Stop();
  bool Terminated() const { return state_->terminated.load(); }

 private:
  struct Item {
    std::function<void(const AnyList&)> fn;
    AnyList args;
    bool end = true;
  };
  struct State {
    explicit State(size_t cap) : q(cap) {}
    std::atomic<bool> terminated{false};
    BlockingQueue<Item> q;
  };
  void End();

  std::shared_ptr<State> state_;
  std::atomic<bool> ended_{false};
  std::mutex stopMu_;
  std::thread thread_;
  std::thread::id tid_;  // fixed once made: read without the lock
};

inline std::shared_ptr<ChanTask> NewChanTask(int64_t capacity) { return std::make_shared<ChanTask>(capacity); }

class ChanTaskList {
 public:
  int64_t cachen = 2048;
  void ConfigTaskN(uint32_t n);
  uint32_t CreateTaskIdx() { return taskIdx_.fetch_add(1) + 1; }
  // the lane at index modulo the lane count; null without lanes
  std::shared_ptr<ChanTask> GetTask(uint32_t index);
  std::shared_ptr<ChanTask> CheckGetTask(const std::shared_ptr<ChanTask>& lane, uint32_t index);
  uint32_t TaskN();

 private:
  std::atomic<uint32_t> taskIdx_{0};
  std::mutex mu_;
  std::vector<std::shared_ptr<ChanTask>> lanes_;
};

inline std::shared_ptr<ChanTaskList> NewChanTaskList() { return std::make_shared<ChanTaskList>(); }

}  // namespace utils
