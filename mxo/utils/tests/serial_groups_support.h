#pragma once
// A small grouped executor for tests of asynchronous delivery: one thread
// per group id, first in first out, a bounded queue per group.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "utils/SubscribeCenter.h"

namespace testsupport {

class SerialGroups : public utils::GroupTaskExecutor {
 public:
  explicit SerialGroups(int maxQueue = 4096) : maxQueue_(maxQueue) {}
  ~SerialGroups() override { Stop(); }

  utils::Error PostTask(const utils::Any& groupId, std::function<void()> task) override;
  void Start() override;
  void Stop() override;
  void ConfigWorkers(int, int) override {}
  void ConfigMaxQueue(int n) override;
  int MaxQueue() const override;
  std::string StatusString() const override { return "serial groups"; }
  std::string StatusSimpleString() const override { return "serial"; }
  std::string GroupStatus(const std::string& g) const override { return "group " + g; }
  // Holds every group's worker before its next task until Release.
  void Hold();
  void Release();
  // Waits until every queue is empty and no task runs.
  void Drain();

 private:
  struct Group {
    std::deque<std::function<void()>> q;
    std::thread th;
    bool busy = false;
  };
  void run(Group* g);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<utils::Any, std::unique_ptr<Group>, bool (*)(const utils::Any&, const utils::Any&)> groups_{
      [](const utils::Any& a, const utils::Any& b) { return a.Text() < b.Text(); }};
  int maxQueue_;
  bool started_ = false, stopping_ = false, held_ = false;
};

}  // namespace testsupport
