/*
 * Spreads keys over separately locked shards and builds filtered, sorted, typed and text views on
 * top. A single-key call locks the one shard its hash selects; a walk copies a shard, drops the
 * lock and then calls back. The group methods go through those calls and add no lock of their own,
 * so a list or a count is not one frozen view of the whole map. The outermost map hands out shared
 * groups by key and creates a group when its key is first asked for.
 */
#pragma once
// Concurrent maps: a sharded map under reader/writer locks whose walks go
// over a snapshot taken shard by shard, so callbacks may use the same map.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/Any.h"
#include "utils/JSONBuilder.h"

namespace utils {

template <class K = Any, class V = Any, class Hash = std::hash<K>>
class SyncMap {
 public:
  // Returns a copy made under the shared lock, so the caller's value survives a later replace or
  // erase. The flag tells a stored default value from a missing key, for which V{} is built.
  std::pair<V, bool> Load(const K& k) const {
    const Shard& s = ShardOf(k);
    std::shared_lock lk(s.mu);
    auto it = s.m.find(k);
    if (it == s.m.end()) return {V{}, false};
    return {it->second, true};
  }
  void Store(const K& k, V v) {
    Shard& s = ShardOf(k);
    std::unique_lock lk(s.mu);
    s.m.insert_or_assign(k, std::move(v));
  }
  // (existing, true) when present; else stores v and returns (v, false).
  std::pair<V, bool> LoadOrStore(const K& k, V v) {
    Shard& s = ShardOf(k);
    {
      // A hit under the shared lock lets readers of one shard go on together. The lock is released
      // before the exclusive one is taken, since a shared_mutex cannot be upgraded in place.
      std::shared_lock lk(s.mu);
      auto it = s.m.find(k);
      if (it != s.m.end()) return {it->second, true};
    }
    std::unique_lock lk(s.mu);
    // Another thread may have stored k between the two locks. try_emplace then changes nothing and
    // the flag reports a load, so racing callers agree on the value that went in first.
    auto [it, inserted] = s.m.try_emplace(k, std::move(v));
    return {it->second, !inserted};
  }
  std::pair<V, bool> LoadAndDelete(const K& k) {
    Shard& s = ShardOf(k);
    std::unique_lock lk(s.mu);
    auto it = s.m.find(k);
    if (it == s.m.end()) return {V{}, false};
    V v = std::move(it->second);
    s.m.erase(it);
    return {std::move(v), true};
  }
  void Remove(const K& k) { (void)LoadAndDelete(k); }
  void Delete(const K& k) { Remove(k); }
  // Every key at most once; stops at the first false answer.
  void Range(const std::function<bool(const K&, const V&)>& cb) const {
    // The walk can hand out an entry erased since its shard was copied, and it misses keys added
    // to a shard already copied. The buffer is reused, so clear keeps its capacity for the next
    // shard.
    std::vector<std::pair<K, V>> snap;
    for (const Shard& s : shards_) {
      snap.clear();
      {
        std::shared_lock lk(s.mu);
        snap.assign(s.m.begin(), s.m.end());
      }
      for (auto& [k, v] : snap)
        if (!cb(k, v)) return;
    }
  }

 private:
  static constexpr size_t kShards = 16;
  struct Shard {
    mutable std::shared_mutex mu;
    std::unordered_map<K, V, Hash> m;
  };
  Shard& ShardOf(const K& k) { return shards_[Mix(Hash{}(k)) % kShards]; }
  const Shard& ShardOf(const K& k) const { return shards_[Mix(Hash{}(k)) % kShards]; }
  // Folds the high bits of the hash into the low ones before % kShards picks a shard. std::hash of
  // an integer is often the number itself, so keys 16, 32 and 48 would otherwise all land in shard
  // 0.
  static size_t Mix(size_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
  }
  // Fixed in size and place, so ShardOf may pick a shard without a lock.
  std::array<Shard, kShards> shards_;
};

// Searchable objects answer a search value (a status page's search text).
class ISearchVal {
 public:
  virtual ~ISearchVal() = default;
  virtual bool SearchVal(const Any& search) const = 0;
};

template <class K = Any, class V = Any, class Hash = std::hash<K>>
class GSyncMapGroup {
 public:
  using Filter = std::function<bool(const K&, const V&)>;
  using ValLess = std::function<bool(const V&, const V&)>;
  using PairLess = std::function<bool(const K&, const V&, const K&, const V&)>;
  using Walk = std::function<bool(const K&, const V&)>;

  void Set(const K& k, V v) { storeMap_.Store(k, std::move(v)); }
  void Store(const K& k, V v) { storeMap_.Store(k, std::move(v)); }
  V Get(const K& k, V def) const {
    auto [v, ok] = storeMap_.Load(k);
    return ok ? v : def;
  }
  std::pair<V, bool> Load(const K& k) const { return storeMap_.Load(k); }
  bool Contain(const K& k) const { return storeMap_.Load(k).second; }
  std::pair<V, bool> LoadOrStore(const K& k, V v) { return storeMap_.LoadOrStore(k, std::move(v)); }
  // create may run although its value is thrown away: discard then gets it.
  std::pair<V, bool> LoadOrStoreFunc2(const K& k, const std::function<V()>& create,
                                      const std::function<void(V&)>& discard = nullptr) {
    auto [v, ok] = storeMap_.Load(k);
    if (ok) return {v, true};
    V made = create();
    // made is passed by copy so that discard still has it when another thread stored first. create
    // ran with no shard lock held, so it may be slow or use this group itself.
    auto [stored, loaded] = storeMap_.LoadOrStore(k, made);
    if (loaded) {
      if (discard) discard(made);
      return {stored, true};
    }
    return {stored, false};
  }
  V LoadOrStoreFunc(const K& k, const std::function<V()>& create,
                    const std::function<void(V&)>& discard = nullptr) {
    return LoadOrStoreFunc2(k, create, discard).first;
  }
  void Remove(const K& k) { storeMap_.Remove(k); }
  bool RemoveEx(const K& k) { return storeMap_.LoadAndDelete(k).second; }
  std::pair<V, bool> RemoveAndGet(const K& k) { return storeMap_.LoadAndDelete(k); }

  // Walks and copies the whole map, so the cost grows with its size, and other threads may change
  // the number before it returns.
  int Count() const {
    int n = 0;
    storeMap_.Range([&](const K&, const V&) {
      ++n;
      return true;
    });
    return n;
  }
  int CountFunc(const Walk& cb) const {
    int n = 0;
    storeMap_.Range([&](const K& k, const V& v) {
      if (cb(k, v)) ++n;
      return true;
    });
    return n;
  }
  void Clear() {
    // Keys that other threads store during the walk may survive, so the map need not be empty
    // afterwards.
    storeMap_.Range([&](const K& k, const V&) {
      storeMap_.Remove(k);
      return true;
    });
  }
  void Range(const Walk& cb) const { storeMap_.Range(cb); }

  // Typed reads through the readers of values of any type.
  int32_t AsInt32(const K& k, int32_t def) const {
    auto [v, ok] = storeMap_.Load(k);
    if (!ok) return def;
    return GetInt32Value(v, def);
  }
  std::string AsString(const K& k, const std::string& def) const {
    auto [v, ok] = storeMap_.Load(k);
    if (!ok) return def;
    return GetStrValue(v, def);
  }
  // "a=1;b=2": each item cut at its first "=", the texts stored as they are.
  void BatchSetFromStr(std::string_view text) {
    size_t i = 0;
    for (;;) {
      size_t j = text.find(';', i);
      // For "a=1;b=2=3" the second item gives key "b" and value "2=3". An item without "=" becomes
      // a key with an empty value, and a key that comes twice keeps its last value.
      std::string_view item = text.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
      size_t e = item.find('=');
      std::string key(e == std::string_view::npos ? item : item.substr(0, e));
      std::string val(e == std::string_view::npos ? std::string_view() : item.substr(e + 1));
      storeMap_.Store(K(key), V(val));
      if (j == std::string_view::npos) break;
      i = j + 1;
    }
  }

  std::vector<V> List() const { return ListEx(nullptr, nullptr); }
  std::vector<V> ListSorted(const ValLess& less) const { return ListEx(nullptr, less); }
  std::vector<V> ListEx(const Filter& filter, const ValLess& less) const {
    std::vector<V> out;
    // Count just sizes the reservation; the walk after it may find more or fewer values.
    out.reserve(size_t(Count()));
    storeMap_.Range([&](const K& k, const V& v) {
      if (!filter || filter(k, v)) out.push_back(v);
      return true;
    });
    // std::sort needs a strict ordering: less must answer false for equal values, or the behaviour
    // is undefined.
    if (less) std::sort(out.begin(), out.end(), less);
    return out;
  }
  std::optional<V> PickFirst(const Filter& filter, const ValLess& less) const {
    auto l = ListEx(filter, less);
    if (l.empty()) return std::nullopt;
    return l.front();
  }
  void ListRangeV2(const Filter& filter, const PairLess& less, const Walk& cb) const {
    std::vector<std::pair<K, V>> kept;
    kept.reserve(size_t(Count()));
    storeMap_.Range([&](const K& k, const V& v) {
      if (!filter || filter(k, v)) kept.emplace_back(k, v);
      return true;
    });
    if (less)
      std::sort(kept.begin(), kept.end(),
                [&](const auto& a, const auto& b) { return less(a.first, a.second, b.first, b.second); });
    for (auto& [k, v] : kept)
      if (!cb(k, v)) return;
  }
  // Values that accept the search value (all when it is none; values that
  // offer no search stay), ordered by CompareLess.
  std::vector<V> FilterAndSort(const Any& search) const {
    std::vector<V> out;
    out.reserve(size_t(Count()));
    storeMap_.Range([&](const K&, const V& v) {
      if (!search.IsNone()) {
        if (auto* s = Any(v).template Probe<ISearchVal>(); s && !s->SearchVal(search)) return true;
      }
      out.push_back(v);
      return true;
    });
    std::sort(out.begin(), out.end(), [](const V& a, const V& b) { return CompareLess(Any(a), Any(b)); });
    return out;
  }
  void FilterAndSortRange(const Any& search, const std::function<bool(int, const V&)>& cb) const {
    auto l = FilterAndSort(search);
    for (size_t i = 0; i < l.size(); ++i)
      if (!cb(int(i), l[i])) return;
  }
  // The text values of ListEx joined by sep; other values are skipped.
  std::string ValAsString(const std::string& sep, const Filter& filter, const ValLess& less) const {
    std::string out;
    bool first = true;
    for (const V& v : ListEx(filter, less)) {
      Any a(v);
      if (!a.IsText()) continue;
      if (!first) out += sep;
      out += *a.template Get<std::string>();
      // Cleared after a text went out, so skipped values leave no leading or doubled separator.
      first = false;
    }
    return out;
  }
  std::string ValAsString2(const std::string& sep, const Filter& filter, int order) const {
    // Values that are not text compare as empty text, which keeps the ordering consistent;
    // ValAsString drops them afterwards. order 0 sorts ascending, other values descending.
    auto text = [](const V& v) {
      Any a(v);
      return a.IsText() ? *a.template Get<std::string>() : std::string();
    };
    return ValAsString(sep, filter, [&](const V& a, const V& b) { return order == 0 ? text(a) < text(b) : text(b) < text(a); });
  }

  void ListRangeV3(int filter_flag, int sort_flag, const Filter& filter, const PairLess& less,
                   const Walk& cb) const {
    // With both flags 0 the pairs stream straight from the snapshots, and filter and less are
    // ignored. filter_flag 1 with sort_flag 0 filters while streaming. Other combinations collect
    // first through ListRangeV2, which applies filter and less whenever they are set, whatever the
    // flags say.
    if (filter_flag == 0 && sort_flag == 0) {
      storeMap_.Range(cb);
    } else if (filter_flag == 1 && sort_flag == 0) {
      storeMap_.Range([&](const K& k, const V& v) {
        if (filter && !filter(k, v)) return true;
        return cb(k, v);
      });
    } else {
      ListRangeV2(filter, less, cb);
    }
  }

 protected:
  SyncMap<K, V, Hash> storeMap_;
};

// Named groups, each made on first use; every caller gets the same group.
template <class GK = Any, class K = Any, class V = Any>
class GSyncMap {
 public:
  using Group = GSyncMapGroup<K, V>;
  std::shared_ptr<Group> CheckGetGroup(const GK& key) {
    auto [g, ok] = groups_.Load(key);
    if (ok) return g;
    // A racing caller may build a spare group, but LoadOrStore returns the stored one and the
    // spare dies with its last shared_ptr.
    return groups_.LoadOrStore(key, std::make_shared<Group>()).first;
  }

 private:
  SyncMap<GK, std::shared_ptr<Group>> groups_;
};

}  // namespace utils
