#include "utils/SyncMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using namespace utils;

namespace {
struct Sess {
  int id;
  std::string name;
};
using SP = std::shared_ptr<Sess>;
bool ById(const int&, const SP& a, const int&, const SP& b) { return a->id < b->id; }
}  // namespace

TEST(SyncMapTest, BasicContract) {
  SyncMap<std::string, int> m;
  EXPECT_EQ(m.Load("a"), std::make_pair(0, false));
  m.Store("a", 1);
  EXPECT_EQ(m.Load("a"), std::make_pair(1, true));
  EXPECT_EQ(m.LoadOrStore("a", 5), std::make_pair(1, true));
  EXPECT_EQ(m.LoadOrStore("b", 5), std::make_pair(5, false));
  EXPECT_EQ(m.LoadAndDelete("b"), std::make_pair(5, true));
  EXPECT_EQ(m.LoadAndDelete("b"), std::make_pair(0, false));
  // A walk callback may store and delete in the same map without blocking.
  for (int i = 0; i < 50; ++i) m.Store("k" + std::to_string(i), i);
  int visits = 0;
  m.Range([&](const std::string& k, const int&) {
    ++visits;
    m.Remove(k);
    m.Store("again", 1);
    return true;
  });
  EXPECT_GE(visits, 51);
  int left = 0;
  m.Range([&](const std::string&, const int&) { return ++left < 1000; });
  EXPECT_LE(left, 1);
}

TEST(GSyncMapGroupTest, LookupsAndRemovals) {
  GSyncMapGroup<std::string, std::shared_ptr<int>> g;
  auto def = std::make_shared<int>(-1);
  EXPECT_EQ(g.Get("x", def), def);
  g.Set("none", nullptr);
  EXPECT_EQ(g.Get("none", def), nullptr);  // a stored none is not the default
  EXPECT_TRUE(g.Contain("none"));
  EXPECT_FALSE(g.RemoveEx("absent"));
  EXPECT_EQ(g.RemoveAndGet("absent").second, false);
  EXPECT_TRUE(g.RemoveEx("none"));

  int creates = 0;
  auto [v, loaded] = g.LoadOrStoreFunc2("k", [&] { ++creates; return std::make_shared<int>(1); });
  EXPECT_FALSE(loaded);
  auto [v2, loaded2] = g.LoadOrStoreFunc2("k", [&] { ++creates; return std::make_shared<int>(2); });
  EXPECT_TRUE(loaded2);
  EXPECT_EQ(v2, v);
  EXPECT_EQ(creates, 1);
  EXPECT_EQ(g.Count(), 1);
  g.Clear();
  EXPECT_EQ(g.Count(), 0);

  GSyncMapGroup<std::string, std::string> s;
  s.BatchSetFromStr("a=1;b");
  EXPECT_EQ(s.Get("a", "?"), "1");
  EXPECT_EQ(s.Get("b", "?"), "");
  s.BatchSetFromStr("c=x=y;");
  EXPECT_EQ(s.Get("c", "?"), "x=y");
  EXPECT_TRUE(s.Contain(""));
  EXPECT_EQ(s.Count(), 4);
  EXPECT_EQ(s.CountFunc([](const std::string&, const std::string& v) { return v.empty(); }), 2);
}

TEST(GSyncMapGroupTest, ListingsPageAndSort) {
  GSyncMapGroup<int, SP> g;
  for (int id : {3, 1, 2}) g.Store(id, std::make_shared<Sess>(Sess{id, "s" + std::to_string(id)}));
  std::vector<int> visited;
  int calls = 0;
  g.ListRangeV2(nullptr, ById, [&](const int& k, const SP&) {
    visited.push_back(k);
    return ++calls < 2;
  });
  EXPECT_EQ(visited, std::vector<int>({1, 2}));

  auto less = [](const SP& a, const SP& b) { return a->id < b->id; };
  auto odd = [](const int& k, const SP&) { return k % 2 == 1; };
  EXPECT_EQ((*g.PickFirst(odd, less))->id, 1);
  EXPECT_EQ(g.PickFirst([](const int&, const SP&) { return false; }, less), std::nullopt);
  GSyncMapGroup<int, SP> empty;
  EXPECT_EQ(empty.PickFirst(nullptr, nullptr), std::nullopt);
  auto sorted = g.ListSorted(less);
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[2]->id, 3);
  EXPECT_EQ(g.ListEx(odd, less).size(), 2u);

  struct Case { int ff, sf; bool reject_all; bool decline; int want_calls; } cases[] = {
      {1, 0, false, true, 1},  // declines at once: one call
      {0, 1, true, false, 0},  // sorted path applies the filter
      {0, 0, true, false, 3},  // plain walk ignores the filter
      {1, 0, true, false, 0},
      {7, 0, false, false, 3},
  };
  for (auto& c : cases) {
    int n = 0;
    g.ListRangeV3(
        c.ff, c.sf, [&](const int&, const SP&) { return !c.reject_all; }, ById,
        [&](const int&, const SP&) {
          ++n;
          return !c.decline;
        });
    EXPECT_EQ(n, c.want_calls) << c.ff << "/" << c.sf;
  }
  // A paging callback may change the group freely.
  g.ListRangeV2(nullptr, nullptr, [&](const int& k, const SP&) {
    g.Remove(k);
    return true;
  });
  EXPECT_EQ(g.Count(), 0);
}

TEST(GSyncMapTest, GroupsAreSharedPerKey) {
  GSyncMap<std::string, std::string, int> m;
  auto a = m.CheckGetGroup("plugs");
  auto b = m.CheckGetGroup("plugs");
  auto c = m.CheckGetGroup("other");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  a->Store("x", 1);
  EXPECT_FALSE(c->Contain("x"));
}

// 8 threads store, load, delete and race on load-or-create while walks run.
TEST(GSyncMapGroupTest, StressNoLostWinner) {
  GSyncMapGroup<int, std::shared_ptr<int>> g;
  constexpr int kThreads = 8, kKeys = 200, kRounds = 300;
  std::atomic<bool> stop{false};
  std::atomic<int> discarded{0}, created{0};
  std::mutex mu;
  std::map<int, std::set<int*>> winners;  // per key: values handed out by LoadOrStoreFunc2
  std::thread walker([&] {
    while (!stop.load()) {
      g.ListRangeV2([](const int& k, const std::shared_ptr<int>&) { return k % 3 != 0; },
                    [](const int& a, const std::shared_ptr<int>&, const int& b, const std::shared_ptr<int>&) { return a < b; },
                    [](const int&, const std::shared_ptr<int>& v) { return v != nullptr; });
      (void)g.Count();
    }
  });
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        int k = (r * 7 + t) % kKeys;
        if (r % 50 == 49) {
          // a separate key space for the race on creation, never deleted
          int rk = 100000 + r;
          auto [v, loaded] = g.LoadOrStoreFunc2(
              rk, [&] { created++; return std::make_shared<int>(rk); },
              [&](std::shared_ptr<int>&) { discarded++; });
          std::lock_guard<std::mutex> lk(mu);
          winners[rk].insert(v.get());
          continue;
        }
        switch ((r + t) % 4) {
          case 0: g.Store(k, std::make_shared<int>(k)); break;
          case 1: (void)g.Get(k, nullptr); break;
          case 2: g.Remove(k); break;
          default: (void)g.LoadOrStore(k, std::make_shared<int>(-k)); break;
        }
      }
    });
  }
  for (auto& th : ts) th.join();
  stop = true;
  walker.join();
  for (auto& [k, vals] : winners) {
    EXPECT_EQ(vals.size(), 1u) << "key " << k << " handed out two values";
    auto stored = g.Get(k, nullptr);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored.get(), *vals.begin());
  }
  EXPECT_EQ(created.load() - discarded.load(), int(winners.size()));
}
