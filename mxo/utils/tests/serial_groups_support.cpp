/*
 * Runs posted tasks on one worker thread per group, with the queues, flags and group table behind
 * a single mutex and one condition variable. PostTask starts a worker at a group's first task, and
 * run calls the tasks one by one outside the lock. Hold keeps tasks queued, while Release and Stop
 * let them go.
 */
#include "serial_groups_support.h"

namespace testsupport {

utils::Error SerialGroups::PostTask(const utils::Any& groupId, std::function<void()> task) {
  std::lock_guard lk(mu_);
  if (!started_ || stopping_) return utils::NewError("stopped");
  auto& g = groups_[groupId];
  if (!g) {
    g = std::make_unique<Group>();
    g->th = std::thread([this, p = g.get()] { run(p); });
  }
  // The running task has already left the queue, so a limit of 2 allows one running and two
  // waiting.
  if (static_cast<int>(g->q.size()) >= maxQueue_) return utils::NewError("queue full");
  g->q.push_back(std::move(task));
  cv_.notify_all();
  return utils::Error();
}

void SerialGroups::run(Group* g) {
  std::unique_lock lk(mu_);
  while (true) {
    cv_.wait(lk, [&] { return stopping_ || (!held_ && !g->q.empty()); });
    if (stopping_ && g->q.empty()) return;
    if (held_ && !stopping_) continue;
    auto t = std::move(g->q.front());
    g->q.pop_front();
    g->busy = true;
    lk.unlock();
    try {
      t();
    } catch (...) {
    }
    lk.lock();
    g->busy = false;
    cv_.notify_all();
  }
}

void SerialGroups::Start() {
  std::lock_guard lk(mu_);
  started_ = true;
  stopping_ = false;
}

void SerialGroups::Stop() {
  {
    std::lock_guard lk(mu_);
    if (!started_) return;
    stopping_ = true;
    held_ = false;
    cv_.notify_all();
  }
  // Joined without the lock, because the workers need it to empty their queues before they return.
  for (auto& [k, g] : groups_)
    if (g->th.joinable()) g->th.join();
  std::lock_guard lk(mu_);
  groups_.clear();
  started_ = false;
}

void SerialGroups::ConfigMaxQueue(int n) {
  std::lock_guard lk(mu_);
  maxQueue_ = n;
}

int SerialGroups::MaxQueue() const {
  std::lock_guard lk(mu_);
  return maxQueue_;
}

void SerialGroups::Hold() {
  std::lock_guard lk(mu_);
  held_ = true;
}

void SerialGroups::Release() {
  std::lock_guard lk(mu_);
  held_ = false;
  cv_.notify_all();
}

void SerialGroups::Drain() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] {
    for (auto& [k, g] : groups_)
      if (!g->q.empty() || g->busy) return false;
    return true;
  });
}

}  // namespace testsupport
