#include "utils/MultiGroupTask.h"
#include "utils/SubscribeCenter.h"

namespace utils {

namespace {

// The grouped executor of the library seen through what delivery needs.
class MultiGroupExecutor : public GroupTaskExecutor {
 public:
  explicit MultiGroupExecutor(MultiGroupTask* t) : t_(t) {}
  explicit MultiGroupExecutor(std::shared_ptr<MultiGroupTask> own) : t_(own.get()), own_(std::move(own)) {}

  Error PostTask(const Any& groupId, std::function<void()> task) override {
    return t_->PostTaskFunc(groupId, std::move(task));
  }
  void Start() override { t_->Start(); }
  void Stop() override { t_->Stop(); }
  void ConfigWorkers(int minWorkers, int maxWorkers) override {
    if (minWorkers > 0) t_->ConfigMinWork(minWorkers);
    if (maxWorkers > 0) t_->ConfigMaxWork(maxWorkers);
  }
  void ConfigMaxQueue(int n) override { t_->ConfigChannelMaxQueueSize(n); }
  int MaxQueue() const override { return t_->GetChannelMaxQueueSize(); }
  std::string StatusString() const override { return t_->StatusString(); }
  std::string StatusSimpleString() const override { return t_->StatusSimpleString(); }
  std::string GroupStatus(const std::string& groupId) const override { return t_->GroupStatus(Any(groupId)); }

 private:
  MultiGroupTask* t_;
  std::shared_ptr<MultiGroupTask> own_;
};

}  // namespace

std::shared_ptr<GroupTaskExecutor> DefaultGroupTaskExecutor() {
  static const std::shared_ptr<GroupTaskExecutor> d = std::make_shared<MultiGroupExecutor>(&DefaultWorkers());
  return d;
}

std::shared_ptr<GroupTaskExecutor> NewGroupTaskExecutor() {
  auto t = NewMultiGroupTask();
  t->ConfigMinWork(10).ConfigMaxWork(128).ConfigChannelMaxQueueSize(4096).ConfigFreeChannelTimeout(120);
  return std::make_shared<MultiGroupExecutor>(std::move(t));
}

}  // namespace utils
