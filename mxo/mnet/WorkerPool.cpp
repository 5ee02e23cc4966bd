#include "mnet/WorkerPool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "utils/DetachedThread.h"
#include "utils/TaskSync.h"

namespace mnet {

namespace {
constexpr auto kIdleRetire = std::chrono::seconds(5);

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
thread_local const void* tls_pool = nullptr;
}  // namespace

struct WorkerPool::State {
  std::mutex mu;
  std::condition_variable cv, doneCv;
  std::deque<std::function<void()>> q;
  int workers = 0, idle = 0;
  int64_t lastTakeNs = 0;
  bool stop = false;
  int min = 1, max = 1;
  // Another thread is added only when tasks wait and no worker has taken one
  // for this long: short tasks are served by the threads there are, and only
  // threads stuck in one make the set grow.
  int64_t stuckNs = WorkerPool::kStuckNs;
};

WorkerPool::WorkerPool(int minWorkers, int maxWorkers, int64_t stuckNs) : st_(std::make_shared<State>()) {
  st_->stuckNs = stuckNs;
  st_->min = minWorkers < 1 ? 1 : minWorkers;
  st_->max = maxWorkers < st_->min ? st_->min : maxWorkers;
}

bool WorkerPool::Post(std::function<void()> task) {
  std::lock_guard lk(st_->mu);
  if (st_->stop) return false;
  st_->q.push_back(std::move(task));
  bool stuck = st_->idle == 0 && SteadyNs() - st_->lastTakeNs > st_->stuckNs;
  if (st_->workers < st_->max && (st_->workers < st_->min || stuck)) {
    ++st_->workers;
    utils::StartDetached([st = st_] { Run(st); });
  } else {
    st_->cv.notify_one();
  }
  return true;
}

void WorkerPool::Run(const std::shared_ptr<State>& st) {
  tls_pool = st.get();
  std::unique_lock lk(st->mu);
  for (;;) {
    while (st->q.empty() && !st->stop) {
      ++st->idle;
      bool woke = st->cv.wait_for(lk, kIdleRetire, [&] { return !st->q.empty() || st->stop; });
      --st->idle;
      if (!woke && st->workers > st->min) goto out;
    }
    if (st->stop) break;
    {
      auto task = std::move(st->q.front());
      st->q.pop_front();
      st->lastTakeNs = SteadyNs();
      lk.unlock();
      utils::detail::GuardRun("mnet.WorkerPool", task);
      task = nullptr;  // what the task holds goes before the lock is taken again
      lk.lock();
    }
  }
out:
  --st->workers;
  st->doneCv.notify_all();
  tls_pool = nullptr;
}

void WorkerPool::Stop() {
  std::deque<std::function<void()>> dropped;
  std::unique_lock lk(st_->mu);
  st_->stop = true;
  dropped.swap(st_->q);
  st_->cv.notify_all();
  int self = tls_pool == st_.get() ? 1 : 0;
  st_->doneCv.wait(lk, [&] { return st_->workers <= self; });
  lk.unlock();
}

int WorkerPool::Workers() const {
  std::lock_guard lk(st_->mu);
  return st_->workers;
}

}  // namespace mnet
