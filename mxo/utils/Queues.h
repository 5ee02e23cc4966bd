/*
 * Keeps items in linked lists whose nodes come from a pool on push and go back to it once an item
 * has left the list. SyncQueue and SyncCycleList change their list under a shared_mutex but run
 * callbacks after releasing it, so a callback may call the same container again. QueueMax has no
 * lock, so its callers must keep it to one thread at a time. Walks in the two locked types use a
 * copied snapshot, which costs a copy of the content but lets other threads push and pop
 * meanwhile.
 */
#pragma once
// First-in-first-out containers over DLinklist with pooled nodes: the locked
// unbounded queue, the bounded queue without a lock, and the bounded list of
// recent entries behind status pages.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "utils/DLinklist.h"
#include "utils/Format.h"
#include "utils/LocalText.h"
#include "utils/TimeUtils.h"

namespace utils {

template <class T>
class SyncQueue {
  // The id marks one push, not a value. Range needs it to find an entry again after its snapshot,
  // when equal values or a reused pool node could be mistaken for it.
  struct Entry {
    uint64_t id = 0;
    T v{};
  };

 public:
  SyncQueue() = default;
  SyncQueue(const SyncQueue&) = delete;
  SyncQueue& operator=(const SyncQueue&) = delete;

  void Push(T v) {
    auto* n = NewDlinknodeFromPool(Entry{0, std::move(v)});
    // The node is made before locking to keep the locked part short. The id is set under the lock,
    // so ids rise in queue order, starting at 1.
    std::unique_lock lk(lock_);
    n->Value.id = ++next_id_;
    dlist_.Append(n);
  }
  std::pair<bool, T> Pop() {
    std::unique_lock lk(lock_);
    auto* n = dlist_.RemoveFirst();
    if (!n) return {false, T{}};
    T v = std::move(n->Value.v);
    // The node is out of the list and belongs to this call alone, so it can return to the pool
    // without the lock.
    lk.unlock();
    DisposeDlinknode(n);
    return {true, std::move(v)};
  }
  std::pair<bool, T> Peek() const {
    std::shared_lock lk(lock_);
    auto* n = dlist_.First();
    if (!n) return {false, T{}};
    return {true, n->Value.v};
  }
  int Count() const {
    std::shared_lock lk(lock_);
    return dlist_.Count();
  }
  void Reset() {
    std::vector<DLinkNode<Entry>*> nodes;
    {
      std::unique_lock lk(lock_);
      while (auto* n = dlist_.RemoveFirst()) nodes.push_back(n);
    }
    for (auto* n : nodes) DisposeDlinknode(n);
  }
  // Pops up to m items, each under its own lock, and hands each on; stops
  // after a false answer (that item stays taken). The number taken.
  int PopTaskArgMaxFunc(int m, const std::function<bool(T&)>& cb) {
    // With m = 3, five items queued and a false answer to the second, the result is 2 and three
    // items remain. An m of 0 or less takes nothing.
    int taken = 0;
    while (taken < m) {
      auto [ok, v] = Pop();
      if (!ok) break;
      ++taken;
      if (!cb(v)) break;
    }
    return taken;
  }
  // Walks a snapshot; items flagged by the callback are removed if still queued.
  void Range(const std::function<bool(int idx, const T& v, bool& remove)>& cb) {
    // Entries pushed during the walk are not visited. One popped meanwhile by another thread is
    // still shown, and flagging it then leaves the queue as it is because its id is no longer
    // found.
    std::vector<Entry> snap;
    {
      std::shared_lock lk(lock_);
      snap = dlist_.List();
    }
    for (size_t i = 0; i < snap.size(); ++i) {
      bool remove = false;
      bool go = cb(int(i), snap[i].v, remove);
      if (remove) {
        DLinkNode<Entry>* gone = nullptr;
        {
          std::unique_lock lk(lock_);
          for (auto* n = dlist_.First(); n && n != dlist_.Tail(); n = n->next) {
            if (n->Value.id == snap[i].id) {
              dlist_.Remove(n);
              gone = n;
              break;
            }
          }
        }
        DisposeDlinknode(gone);
      }
      if (!go) return;
    }
  }

 private:
  mutable std::shared_mutex lock_;
  DLinklist<Entry> dlist_;
  uint64_t next_id_ = 0;
};

template <class T>
std::unique_ptr<SyncQueue<T>> NewSyncQueue() {
  return std::make_unique<SyncQueue<T>>();
}

// Bounded queue that drops its oldest item when full; no lock.
template <class T>
class QueueMax {
 public:
  std::function<void(QueueMax&, const T&)> OnRemoveFunc;

  void Push(T v) {
    auto* n = NewDlinknodeFromPool(std::move(v));
    // Room is made before the append: with a limit of 3 and three items, the oldest goes and three
    // remain. A negative limit means unbounded, while the default 0 still keeps the newest item,
    // since the drop comes before the append.
    if (max_queue_size_ >= 0 && dlist_.Count() >= max_queue_size_) DropFirst();
    dlist_.Append(n);
  }
  std::pair<bool, T> Pop() {
    auto* n = dlist_.RemoveFirst();
    if (!n) return {false, T{}};
    T v = std::move(n->Value);
    // The hook fires for an ordinary Pop as well as for a drop, and sees the value when its node
    // has already left the list.
    if (OnRemoveFunc) OnRemoveFunc(*this, v);
    DisposeDlinknode(n);
    return {true, std::move(v)};
  }
  std::pair<bool, T> Peek() {
    auto* n = dlist_.SeekFirst();
    if (!n) return {false, T{}};
    return {true, n->Value};
  }
  std::optional<T> FetchLast() {
    auto* n = dlist_.SeekLast();
    if (!n) return std::nullopt;
    return n->Value;
  }
  std::optional<T> FetchPre() {
    auto* n = dlist_.FetchPre();
    if (!n) return std::nullopt;
    return n->Value;
  }
  std::optional<std::vector<T>> PeekAll() const {
    if (dlist_.Count() == 0) return std::nullopt;
    return dlist_.List();
  }
  // Gives the whole content like PeekAll; FetchLast gives the newest item alone.
  std::optional<std::vector<T>> PeekLast() const { return PeekAll(); }
  // Whether the newest n items match pairwise (older, newer).
  bool CheckMatchN(int n, const std::function<bool(const T& older, const T& newer)>& cb) {
    // Walks backwards from the newest item: for 1, 2, 3 and n = 3 it asks cb(2, 3), then cb(1, 2),
    // and the first false ends it. An n below 2 or above the count gives false. The walk moves the
    // list position that FetchLast and FetchPre use, so a caller's own backward walk must start
    // again afterwards.
    if (n <= 1 || dlist_.Count() < n) return false;
    auto* cur = dlist_.SeekLast();
    T newer = cur->Value;
    bool result = false;
    for (int i = 0; i < n - 1; ++i) {
      auto* pre = dlist_.FetchPre();
      if (!pre) return false;
      if (!cb(pre->Value, newer)) return false;
      newer = pre->Value;
      result = true;
    }
    return result;
  }
  void Range(const std::function<bool(int idx, T& v, bool& remove)>& cb) {
    // The second callback receives each node taken out, so the hook runs before the node goes back
    // to the pool.
    dlist_.RangeEx(cb, [this](DLinkNode<T>* node) {
      if (OnRemoveFunc) OnRemoveFunc(*this, node->Value);
      DisposeDlinknode(node);
    });
  }
  int Count() const { return dlist_.Count(); }
  int64_t GetMaxQueueSize() const { return max_queue_size_; }
  QueueMax& ConfigMaxQueueSize(int64_t m) {
    max_queue_size_ = m;
    return *this;
  }

 private:
  void DropFirst() {
    auto* old = dlist_.RemoveFirst();
    if (!old) return;
    if (OnRemoveFunc) OnRemoveFunc(*this, old->Value);
    DisposeDlinknode(old);
  }

  DLinklist<T> dlist_;
  int64_t max_queue_size_ = 0;
};

template <class T>
std::unique_ptr<QueueMax<T>> NewQueueMax() {
  return std::make_unique<QueueMax<T>>();
}

// Bounded list of argument lists, trimmed after every push.
template <class Args = std::vector<std::string>>
class SyncCycleList {
 public:
  std::function<void(const Args&)> OnRemoveEvent;

  void Push(Args a) {
    auto* n = NewDlinknodeFromPool(std::move(a));
    {
      std::unique_lock lk(lock_);
      dlist_.Append(n);
      cnt_.store(dlist_.Count());
    }
    // Trimming goes through RemoveFirst after the lock is released, so OnRemoveEvent runs unlocked
    // and the list can briefly exceed its limit. The break ends the loop if other threads have
    // emptied the list. A limit of 0 or less turns trimming off.
    while (max_size_.load() > 0 && cnt_.load() > max_size_.load()) {
      if (!RemoveFirst().first) break;
    }
  }
  // "[YYYY-MM-DD hh:mi:ss]message" as a one-element argument list.
  template <class... A>
  void LogMsg(const std::string& format, const A&... args) {
    std::string msg;
    // Without arguments the text is taken as it stands, so a percent sign in a finished message is
    // not read as a format directive.
    if constexpr (sizeof...(A) == 0)
      msg = format;
    else
      msg = Sprintf(format, args...);
    Push(Args{'[' + NowString() + "]" + msg});
  }
  std::pair<bool, Args> PeekFirst() const {
    std::shared_lock lk(lock_);
    auto* n = dlist_.First();
    if (!n) return {false, Args{}};
    return {true, n->Value};
  }
  std::pair<bool, Args> RemoveFirst() {
    DLinkNode<Args>* n;
    {
      std::unique_lock lk(lock_);
      n = dlist_.RemoveFirst();
      cnt_.store(dlist_.Count());
    }
    if (!n) return {false, Args{}};
    Args a = std::move(n->Value);
    DisposeDlinknode(n);
    if (OnRemoveEvent) OnRemoveEvent(a);
    return {true, std::move(a)};
  }
  int Range(const std::function<bool(const Args&)>& cb) const { return Walk(cb, false); }
  int RangeDesc(const std::function<bool(const Args&)>& cb) const { return Walk(cb, true); }
  int Clear() {
    // Removes entry by entry, so OnRemoveEvent fires for each, and entries pushed by other threads
    // meanwhile are removed and counted too.
    int n = 0;
    while (RemoveFirst().first) ++n;
    return n;
  }
  int Count() const { return cnt_.load(); }
  SyncCycleList& ConfigMaxSize(int32_t m) {
    max_size_.store(m);
    return *this;
  }
  int32_t MaxSize() const { return max_size_.load(); }

 private:
  int Walk(const std::function<bool(const Args&)>& cb, bool desc) const {
    std::vector<Args> snap;
    {
      std::shared_lock lk(lock_);
      snap = dlist_.List();
    }
    int calls = 0;
    for (size_t i = 0; i < snap.size(); ++i) {
      // Counted before the call, so the result includes the call that answered false.
      ++calls;
      if (!cb(snap[desc ? snap.size() - 1 - i : i])) break;
    }
    return calls;
  }

  mutable std::shared_mutex lock_;
  DLinklist<Args> dlist_;
  std::atomic<int32_t> max_size_{1024};
  // The list length, stored under the exclusive lock after each change, so that Count and the trim
  // loop can read it without locking.
  std::atomic<int32_t> cnt_{0};
};

template <class Args = std::vector<std::string>>
std::unique_ptr<SyncCycleList<Args>> NewSyncCycleList() {
  return std::make_unique<SyncCycleList<Args>>();
}

}  // namespace utils
