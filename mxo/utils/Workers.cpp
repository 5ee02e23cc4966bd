#include "utils/Workers.h"

#include <chrono>
#include <thread>

#include "utils/DetachedThread.h"
#include "utils/Format.h"

namespace utils {

Workers::~Workers() {
  Close();
  while (alive_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Workers::ConfigMin(int64_t n) {
  min_ = n;
  if (max_.load() < n) max_ = n;
}

void Workers::ConfigMax(int64_t n) {
  max_ = n;
  if (min_.load() > n) min_ = n;
}

void Workers::StartThread() {
  alive_.fetch_add(1);
  // counted before the thread runs: a starter that looks again right away
  // must not start more than it wants
  workerN_.fetch_add(1);
  utils::StartDetached([this] {
    bool counted = true;
    detail::GuardRun("Workers", [&] { counted = Run(); });
    if (counted) workerN_.fetch_sub(1);
    alive_.fetch_sub(1);
  });
}

bool Workers::LeaveAboveMin() {
  return detail::LeaveAboveMin(workerN_, min_.load());
}

void Workers::CheckStart() {
  closeflag_ = 0;
  alive_.fetch_add(1);
  utils::StartDetached([this] {
    int32_t expect = 0;
    if (configflag_.compare_exchange_strong(expect, 1)) {
      while (closeflag_.load() != 1 && workerN_.load() < min_.load()) {
        StartThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      configflag_ = 0;
    }
    alive_.fetch_sub(1);
  });
}

void Workers::CheckGrow() {
  if (workerN_.load() >= max_.load()) return;
  int64_t last = lastIdleNs_.load();
  if (last == 0 || double(Time::Now().UnixNanos() - last) / 1e9 > 5) StartThread();
}

bool Workers::Run() {
  int i = 0, j = 0;
  while (closeflag_.load() != 1) {
    if (!OnWork) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    // guarded here too: an escaping failure would end the whole process
    bool did = false;
    detail::GuardRun("Workers.OnWork", [&] { did = OnWork(); });
    if (did) {
      i = 0;
      continue;
    }
    ++i;
    std::this_thread::sleep_for(std::chrono::milliseconds(i <= 10 ? 1 : 100));
    if (workerN_.load() > min_.load()) {
      if (++j >= 2 && LeaveAboveMin()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    lastIdleNs_ = Time::Now().UnixNanos();
  }
  return true;
}

std::string Workers::StatusString() const {
  return Sprintf("worker:%d|%d|%d", min_.load(), workerN_.load(), max_.load());
}

ChanTask::ChanTask(int64_t capacity) : state_(std::make_shared<State>(size_t(capacity <= 0 ? 1 : capacity))) {
  auto st = state_;
  thread_ = std::thread([st] {
    detail::GuardRun("ChanTask", [&] {
      while (!st->terminated.load()) {
        Item it = st->q.Pop();
        // what waits behind a stop is dropped
        if (it.end || st->terminated.load()) return;
        detail::GuardRun("ChanTask.item", [&] { it.fn(it.args); });
      }
    });
  });
  tid_ = thread_.get_id();
}

ChanTask::~ChanTask() {
  if (std::this_thread::get_id() == tid_) {
    // the last owner let go inside an item: the thread keeps the state it needs
    End();
    if (thread_.joinable()) thread_.detach();
    return;
  }
  Stop();
}

void ChanTask::PushTaskList(std::function<void(const AnyList&)> fn, AnyList args) {
  // nothing pops after the end: a full queue would block for ever
  if (state_->terminated.load()) return;
  Item it;
  it.fn = std::move(fn);
  it.args = std::move(args);
  it.end = !it.fn;
  if (it.end) return;  // a null function has nothing to run
  state_->q.Push(std::move(it));
}

void ChanTask::End() {
  state_->terminated = true;
  // wakes a thread waiting for an item; a queue with room for none already
  // holds one the thread takes next, and the thread's own item needs none
  if (std::this_thread::get_id() != tid_ && !ended_.exchange(true)) (void)state_->q.TryPush(Item());
}

void ChanTask::Stop() {
  End();
  // an item that stops its own task cannot wait for itself
  if (std::this_thread::get_id() == tid_) return;
  std::lock_guard<std::mutex> lk(stopMu_);
  if (thread_.joinable()) thread_.join();
}

void ChanTaskList::ConfigTaskN(uint32_t n) {
  std::vector<std::shared_ptr<ChanTask>> old;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (n == lanes_.size()) return;
    old.swap(lanes_);
    for (uint32_t i = 0; i < n; ++i) lanes_.push_back(NewChanTask(cachen));
  }
  // stopped outside the lock: a running item may be asking for its lane
  for (auto& l : old) l->Stop();
}

std::shared_ptr<ChanTask> ChanTaskList::GetTask(uint32_t index) {
  std::lock_guard<std::mutex> lk(mu_);
  if (lanes_.empty()) return nullptr;
  return lanes_[index % lanes_.size()];
}

std::shared_ptr<ChanTask> ChanTaskList::CheckGetTask(const std::shared_ptr<ChanTask>& lane, uint32_t index) {
  if (lane && !lane->Terminated()) return lane;
  return GetTask(index);
}

uint32_t ChanTaskList::TaskN() {
  std::lock_guard<std::mutex> lk(mu_);
  return uint32_t(lanes_.size());
}

}  // namespace utils
