#pragma once
// The threads behind the tasks of many connections (reading steps, sending
// tasks), run in the order posted. A task that blocks (a blocking write, a
// handler that waits) holds its thread, so the set grows while tasks wait
// and no thread is idle, and shrinks again after a few idle seconds; tasks
// never poll.
#include <cstdint>
#include <functional>
#include <memory>

namespace mnet {

class WorkerPool {
 public:
  // stuckNs: how long no worker may have taken a task, while tasks wait and
  // none is idle, before another thread is added
  WorkerPool(int minWorkers, int maxWorkers, int64_t stuckNs = kStuckNs);
  static constexpr int64_t kStuckNs = 5'000'000;
  ~WorkerPool() { Stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False once stopped.
  bool Post(std::function<void()> task);
  // Drops the waiting tasks and waits for the running ones (not for the
  // calling thread when it is one of the workers).
  void Stop();
  int Workers() const;

 private:
  struct State;
  static void Run(const std::shared_ptr<State>& st);
  std::shared_ptr<State> st_;
};

}  // namespace mnet
