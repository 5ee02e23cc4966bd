#pragma once
// Doubly linked list with fixed sentinels, a cursor and a process-wide pool
// of spare nodes; the array list, the locked list and a binary search.
// DLinklist and ArrayList take no lock: their owner supplies it.
#include <algorithm>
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

#include "utils/Any.h"
#include "utils/JSONBuilder.h"

namespace utils {

template <class T>
class DLinklist;

template <class T>
struct DLinkNode {
  static constexpr uint8_t kHeadTag = 255;
  static constexpr uint8_t kTailTag = 254;

  uint8_t tag = 0;
  DLinklist<T>* owner = nullptr;
  DLinkNode* pre = nullptr;
  DLinkNode* next = nullptr;
  T Value{};
  // 0 made directly; 1 taken from the pool and in use; 2 in the pool
  std::atomic<int32_t> poolflag{0};

  DLinkNode* Next() const { return next; }
  bool InList() const { return pre != nullptr && next != nullptr; }
  // Puts a pooled node back (once per use); the Value is not cleared.
  void release2Pool();
};

// Process-wide spare nodes for one value type; safe from any thread.
template <class T>
class DLinkNodePool {
 public:
  static DLinkNodePool& Instance() {
    static DLinkNodePool* p = new DLinkNodePool();  // lives until the process ends
    return *p;
  }
  DLinkNode<T>* Get() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (!spare_.empty()) {
        DLinkNode<T>* n = spare_.back();
        spare_.pop_back();
        return n;
      }
    }
    auto* n = new DLinkNode<T>();
    n->poolflag.store(2);
    return n;
  }
  void Put(DLinkNode<T>* n) {
    n->pre = n->next = nullptr;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (spare_.size() < kMaxSpare) {
        spare_.push_back(n);
        return;
      }
    }
    delete n;
  }
  size_t SpareCount() {
    std::lock_guard<std::mutex> lk(mu_);
    return spare_.size();
  }

 private:
  static constexpr size_t kMaxSpare = 1 << 16;
  std::mutex mu_;
  std::vector<DLinkNode<T>*> spare_;
};

template <class T>
void DLinkNode<T>::release2Pool() {
  int32_t one = 1;
  if (poolflag.compare_exchange_strong(one, 2)) DLinkNodePool<T>::Instance().Put(this);
}

template <class T>
DLinkNode<T>* NewDlinknode(T v) {
  auto* n = new DLinkNode<T>();
  n->Value = std::move(v);
  return n;
}

template <class T>
DLinkNode<T>* NewDlinknodeFromPool(T v) {
  DLinkNode<T>* n = DLinkNodePool<T>::Instance().Get();
  n->poolflag.store(1);
  n->tag = 0;
  n->Value = std::move(v);
  return n;
}

// Frees a node that left its list: pooled nodes go back to the pool, direct
// ones are deleted. Clears the value first.
template <class T>
void DisposeDlinknode(DLinkNode<T>* n) {
  if (!n) return;
  n->Value = T{};
  if (n->poolflag.load() == 0)
    delete n;
  else
    n->release2Pool();
}

template <class T>
class DLinklist {
 public:
  using Node = DLinkNode<T>;

  DLinklist() {
    head_ = new Node();
    tail_ = new Node();
    head_->tag = Node::kHeadTag;
    tail_->tag = Node::kTailTag;
    head_->next = tail_;
    tail_->pre = head_;
    cursor_ = head_;
  }
  ~DLinklist() {
    while (Node* n = RemoveFirst()) DisposeDlinknode(n);
    delete head_;
    delete tail_;
  }
  DLinklist(const DLinklist&) = delete;
  DLinklist& operator=(const DLinklist&) = delete;

  Node* Head() const { return head_; }
  Node* Tail() const { return tail_; }
  Node* Cursor() const { return cursor_; }

  void InsertToFirst(Node* n) { LinkAfter(head_, n); }
  void Append(Node* n) { LinkAfter(tail_->pre, n); }
  void AppendValue(T v) { Append(NewDlinknode(std::move(v))); }

  bool Remove(Node* n) {
    if (cnt_ == 0 || !n || !n->InList() || n->owner != this) return false;
    if (cursor_ == n) cursor_ = n->next;
    n->pre->next = n->next;
    n->next->pre = n->pre;
    n->pre = n->next = nullptr;
    --cnt_;
    return true;
  }
  Node* RemoveFirst() {
    if (cnt_ == 0) return nullptr;
    Node* n = head_->next;
    Remove(n);
    return n;
  }
  Node* RemoveLast() {
    if (cnt_ == 0) return nullptr;
    Node* n = tail_->pre;
    Remove(n);
    return n;
  }
  Node* First() const { return cnt_ == 0 ? nullptr : head_->next; }
  Node* Last() const { return cnt_ == 0 ? nullptr : tail_->pre; }
  int32_t Count() const { return cnt_; }

  std::vector<T> List() const {
    std::vector<T> out;
    out.reserve(size_t(cnt_));
    for (Node* n = head_->next; n != tail_; n = n->next) out.push_back(n->Value);
    return out;
  }
  std::vector<Node*> Nodes() const {
    std::vector<Node*> out;
    out.reserve(size_t(cnt_));
    for (Node* n = head_->next; n != tail_; n = n->next) out.push_back(n);
    return out;
  }

  Node* SeekFirst() {
    if (cnt_ == 0) {
      cursor_ = head_;
      return nullptr;
    }
    cursor_ = head_->next;
    return cursor_;
  }
  Node* SeekLast() {
    if (cnt_ == 0) {
      cursor_ = tail_;
      return nullptr;
    }
    cursor_ = tail_->pre;
    return cursor_;
  }
  Node* FetchNext() {
    if (cursor_ == tail_ || cursor_->next == tail_) {
      cursor_ = tail_;
      return nullptr;
    }
    cursor_ = cursor_->next;
    return cursor_;
  }
  Node* FetchPre() {
    if (cursor_ == head_ || cursor_->pre == head_) {
      cursor_ = head_;
      return nullptr;
    }
    cursor_ = cursor_->pre;
    return cursor_;
  }

  // Every element, without stopping early; the number of true answers.
  int Range(const std::function<bool(const T&)>& cb) const {
    int n = 0;
    for (Node* p = head_->next; p != tail_; p = p->next)
      if (cb(p->Value)) ++n;
    return n;
  }

  // Walk with removal through the flag; stops at the first false answer.
  int RangeEx(const std::function<bool(int idx, T& v, bool& remove)>& cb,
              const std::function<void(Node*)>& on_remove = nullptr) {
    if (cnt_ == 0) return 0;
    int idx = 0;
    Node* p = head_->next;
    while (p != tail_) {
      bool remove = false;
      bool go = cb(idx, p->Value, remove);
      Node* nx = p->next;
      if (remove && Remove(p)) {
        // Without a remove callback the list frees the node itself.
        if (on_remove)
          on_remove(p);
        else
          DisposeDlinknode(p);
      }
      if (!go) return idx;
      ++idx;
      p = nx;
    }
    return idx;
  }

 private:
  void LinkAfter(Node* at, Node* n) {
    n->owner = this;
    n->pre = at;
    n->next = at->next;
    at->next->pre = n;
    at->next = n;
    ++cnt_;
  }

  Node* head_;
  Node* tail_;
  Node* cursor_;
  int32_t cnt_ = 0;
};

template <class T>
std::unique_ptr<DLinklist<T>> NewDlinklist() {
  return std::make_unique<DLinklist<T>>();
}

// Ordering used by sorts of containers: values that offer their own order
// specialise this.
template <class T>
struct ContainerLess {
  bool operator()(const T& a, const T& b) const { return a < b; }
};
// Values of any type sort by CompareLess.
template <>
struct ContainerLess<Any> {
  bool operator()(const Any& a, const Any& b) const { return CompareLess(a, b); }
};

template <class T>
class ArrayList {
 public:
  explicit ArrayList(size_t room = 0) { lst_.reserve(room); }
  void Append(T v) { lst_.push_back(std::move(v)); }
  void AppendList(const std::vector<T>& vs) { lst_.insert(lst_.end(), vs.begin(), vs.end()); }
  void Insert(int i, T v) {
    if (i < 0 || size_t(i) > lst_.size()) return;  // outside the range: list left intact
    lst_.insert(lst_.begin() + i, std::move(v));
  }
  void CheckInsert(int i, T v) { Insert(std::clamp(i, 0, Count()), std::move(v)); }
  void InsertList(int i, const std::vector<T>& vs) {
    if (i < 0 || size_t(i) > lst_.size()) return;
    lst_.insert(lst_.begin() + i, vs.begin(), vs.end());
  }
  void InsertArrayList(int i, const ArrayList& o) { InsertList(i, o.lst_); }
  void Delete(int i) {
    if (i < 0 || size_t(i) >= lst_.size()) return;
    lst_.erase(lst_.begin() + i);
  }
  void CheckDelete(int i) {
    if (lst_.empty()) return;
    Delete(std::clamp(i, 0, Count() - 1));
  }
  void DeleteRange(int from, int to) {
    if (from < 0 || to < from || size_t(to) > lst_.size()) return;
    lst_.erase(lst_.begin() + from, lst_.begin() + to);
  }
  std::pair<bool, T> PopHead() {
    if (lst_.empty()) return {false, T{}};
    T v = std::move(lst_.front());
    lst_.erase(lst_.begin());
    return {true, std::move(v)};
  }
  std::pair<bool, T> PopTail() {
    if (lst_.empty()) return {false, T{}};
    T v = std::move(lst_.back());
    lst_.pop_back();
    return {true, std::move(v)};
  }
  // none (nullopt) for an empty list
  std::optional<std::vector<T>> PopHeadMax(int n) {
    if (lst_.empty()) return std::nullopt;
    size_t k = std::min(size_t(std::max(n, 0)), lst_.size());
    std::vector<T> out(std::make_move_iterator(lst_.begin()), std::make_move_iterator(lst_.begin() + long(k)));
    lst_.erase(lst_.begin(), lst_.begin() + long(k));
    return out;
  }
  std::optional<std::vector<T>> PopHeadMaxCopy(int n) { return PopHeadMax(n); }
  std::vector<T>& List() { return lst_; }
  const std::vector<T>& List() const { return lst_; }
  int Count() const { return int(lst_.size()); }
  // The length is read before every step: values appended meanwhile are seen.
  void Range(const std::function<bool(const T&)>& cb) const {
    for (size_t i = 0; i < lst_.size(); ++i) {
      T v = lst_[i];
      if (!cb(v)) return;
    }
  }
  void Sort() { std::sort(lst_.begin(), lst_.end(), ContainerLess<T>()); }
  void SortDesc() {
    std::sort(lst_.begin(), lst_.end(), [](const T& a, const T& b) { return ContainerLess<T>()(b, a); });
  }
  void SortCustom(const std::function<bool(const T&, const T&)>& less) { std::sort(lst_.begin(), lst_.end(), less); }

 private:
  std::vector<T> lst_;
};

template <class T>
std::unique_ptr<ArrayList<T>> NewArrayList(size_t room) {
  return std::make_unique<ArrayList<T>>(room);
}

// Sequence under its own read/write lock; walks go over a snapshot.
template <class T>
class SafeList {
 public:
  SafeList() { list_.reserve(1024); }
  void Add(T v) {
    std::unique_lock lk(lock_);
    list_.push_back(std::move(v));
  }
  bool AddIfNoExists(T v) {
    std::unique_lock lk(lock_);
    if (std::find(list_.begin(), list_.end(), v) != list_.end()) return false;
    list_.push_back(std::move(v));
    return true;
  }
  bool Remove(const T& v) {
    std::unique_lock lk(lock_);
    auto it = std::find(list_.begin(), list_.end(), v);
    if (it == list_.end()) return false;
    list_.erase(it);
    return true;
  }
  bool Exists(const T& v) const {
    std::shared_lock lk(lock_);
    return std::find(list_.begin(), list_.end(), v) != list_.end();
  }
  int Count() const {
    std::shared_lock lk(lock_);
    return int(list_.size());
  }
  void Clear() {
    std::unique_lock lk(lock_);
    list_ = std::vector<T>();
    list_.reserve(1024);
  }
  void ForEach(const std::function<void(const T&)>& cb) const {
    for (const T& v : Snapshot()) cb(v);
  }
  void Range(const std::function<bool(const T&)>& cb) const {
    for (const T& v : Snapshot())
      if (!cb(v)) return;
  }
  std::vector<T> Snapshot() const {
    std::shared_lock lk(lock_);
    return list_;
  }

 private:
  mutable std::shared_mutex lock_;
  std::vector<T> list_;
};

template <class T>
std::unique_ptr<SafeList<T>> NewSafeList() {
  return std::make_unique<SafeList<T>>();
}

// (found position, insertion position): (i, i+1) on a match, else (-1, p).
std::pair<int, int> QuickSearchOrInsertIdx(int n, const std::function<int(int i)>& cmp);

}  // namespace utils
