/*
 * Exercises the container side of utils: linked and array lists, queues, text maps, reflected
 * fields, a map of Any values and daily time windows. Much of it settles what happens when a
 * callback changes the container being walked, and what a walk's return value counts, which
 * differs between types. Ownership matters in the linked list tests, since a removed node passes
 * to the caller, who disposes it. Other cases fix the results for empty, clamped and out-of-range
 * input.
 */
#include <gtest/gtest.h>

#include <regex>

#include <string>
#include <vector>

#include "utils/DLinklist.h"
#include "utils/Queues.h"
#include "utils/SmallContainers.h"

using namespace utils;
using Strs = std::vector<std::string>;

namespace {
template <class T>
std::vector<T> Values(const DLinklist<T>& l) {
  return l.List();
}
}  // namespace

TEST(DLinklistTest, RemoveAndCursorRules) {
  DLinklist<int> a, b;
  auto* n1 = NewDlinknodeFromPool(1);
  auto* n2 = NewDlinknodeFromPool(2);
  auto* n3 = NewDlinknode(3);
  a.Append(n1);
  a.Append(n2);
  a.InsertToFirst(n3);
  EXPECT_EQ(Values(a), std::vector<int>({3, 1, 2}));
  EXPECT_EQ(a.Count(), 3);
  // Nodes of another list, removed nodes and sentinels are refused.
  EXPECT_FALSE(b.Remove(n1));
  EXPECT_FALSE(a.Remove(a.Head()));
  EXPECT_FALSE(a.Remove(a.Tail()));
  // Removing the node under the cursor moves it on.
  a.SeekLast();
  // The cursor stands on n2 when it is removed, so it must advance to the tail instead of pointing
  // at a detached node. The caller then owns n2 and disposes it.
  EXPECT_TRUE(a.Remove(n2));
  // n2 still names a as its owner after removal, so the owner pointer alone cannot decide
  // membership; without a further check the count would drop twice.
  EXPECT_FALSE(a.Remove(n2));
  EXPECT_EQ(a.Cursor(), a.Tail());
  EXPECT_EQ(n2->owner, &a);  // kept after removal
  DisposeDlinknode(n2);
  EXPECT_EQ(a.Count(), 2);
  EXPECT_EQ(a.Last()->Next(), a.Tail());
  EXPECT_EQ(a.Tail()->tag, 254);
  EXPECT_EQ(a.Head()->tag, 255);

  DLinklist<int> e;
  EXPECT_EQ(e.SeekFirst(), nullptr);
  EXPECT_EQ(e.Cursor(), e.Head());
  EXPECT_EQ(e.FetchNext(), nullptr);
  EXPECT_EQ(e.Cursor(), e.Tail());
  e.AppendValue(9);
  EXPECT_EQ(e.FetchPre()->Value, 9);
  EXPECT_EQ(e.FetchNext(), nullptr);
  EXPECT_EQ(e.FetchNext(), nullptr);
  EXPECT_EQ(e.Cursor(), e.Tail());
}

TEST(DLinklistTest, RangeAndRangeExCounting) {
  DLinklist<int> l;
  for (int v : {1, 2, 3}) l.Append(NewDlinknodeFromPool(v));
  std::vector<bool> answers = {true, false, true};
  int calls = 0;
  // Range ignores a false answer and only counts the true ones: three calls, result 2. RangeEx
  // stops at the first false, so the same answers give two calls and a result of 1.
  EXPECT_EQ(l.Range([&](const int&) { return answers[size_t(calls++)]; }), 2);
  EXPECT_EQ(calls, 3);
  calls = 0;
  EXPECT_EQ(l.RangeEx([&](int, int&, bool&) { return answers[size_t(calls++)]; }), 1);
  EXPECT_EQ(calls, 2);
  // A flagged element is removed even when its callback stops the walk.
  std::vector<int> removed;
  // Index 0 answers true and is counted; index 1 sets the flag, then stops the walk. The result is
  // 1, element 2 is removed, and 3 is not visited.
  int n = l.RangeEx(
      [&](int idx, int&, bool& rm) {
        rm = idx == 1;
        return idx == 0;
      },
      [&](DLinkNode<int>* node) {
        removed.push_back(node->Value);
        DisposeDlinknode(node);
      });
  EXPECT_EQ(n, 1);
  EXPECT_EQ(removed, std::vector<int>({2}));
  EXPECT_EQ(Values(l), std::vector<int>({1, 3}));
  DLinklist<int> empty;
  EXPECT_EQ(empty.RangeEx([](int, int&, bool&) { return true; }), 0);
}

TEST(DLinklistTest, PoolReleaseOncePerUse) {
  // The pool is a shared instance per element type. Counts are compared with a value taken after
  // the first node was drawn, so earlier use of the pool does not matter.
  auto& pool = DLinkNodePool<long>::Instance();
  auto* n = NewDlinknodeFromPool(5L);
  size_t before = pool.SpareCount();
  n->release2Pool();
  EXPECT_EQ(pool.SpareCount(), before + 1);
  n->release2Pool();  // second release does nothing
  EXPECT_EQ(pool.SpareCount(), before + 1);
  auto* direct = NewDlinknode(1L);
  direct->release2Pool();
  EXPECT_EQ(pool.SpareCount(), before + 1);
  delete direct;
  auto* again = NewDlinknodeFromPool(7L);  // reuses the spare node
  EXPECT_EQ(again, n);
  EXPECT_EQ(again->poolflag.load(), 1);
  DisposeDlinknode(again);
}

TEST(ArrayListTest, PositionsPopsAndSorts) {
  ArrayList<std::string> a;
  a.AppendList({"a", "b"});
  // CheckInsert clamps the position: -5 becomes the front and 10 the end. CheckDelete does the
  // same, so 9 removes the last item and -1 the first. Plain Insert refuses a position outside the
  // list.
  a.CheckInsert(-5, "v");
  EXPECT_EQ(a.List(), Strs({"v", "a", "b"}));
  a.CheckInsert(10, "w");
  EXPECT_EQ(a.List(), Strs({"v", "a", "b", "w"}));
  a.Insert(7, "bad");  // outside: list stays intact
  EXPECT_EQ(a.Count(), 4);
  ArrayList<std::string> c;
  c.AppendList({"a", "b", "c"});
  c.CheckDelete(9);
  EXPECT_EQ(c.List(), Strs({"a", "b"}));
  ArrayList<std::string> d;
  d.AppendList({"a", "b", "c"});
  d.CheckDelete(-1);
  EXPECT_EQ(d.List(), Strs({"b", "c"}));
  d.DeleteRange(0, 2);
  EXPECT_EQ(d.Count(), 0);
  d.CheckDelete(0);  // empty: nothing

  ArrayList<int> p;
  // An empty list gives no value, while asking a filled list for 0 items gives an empty vector, so
  // callers can tell the two apart.
  EXPECT_FALSE(p.PopHeadMax(2).has_value());
  p.AppendList({1, 2, 3});
  auto z = p.PopHeadMax(0);
  ASSERT_TRUE(z.has_value());
  EXPECT_TRUE(z->empty());
  EXPECT_EQ(p.Count(), 3);
  EXPECT_EQ(*p.PopHeadMax(10), std::vector<int>({1, 2, 3}));
  EXPECT_EQ(p.Count(), 0);
  EXPECT_EQ(p.PopHead().first, false);
  p.AppendList({3, 1, 2});
  EXPECT_EQ(p.PopTail(), std::make_pair(true, 2));
  p.Append(5);
  p.Sort();
  EXPECT_EQ(p.List(), std::vector<int>({1, 3, 5}));
  p.SortDesc();
  EXPECT_EQ(p.List(), std::vector<int>({5, 3, 1}));
  // Values appended during a walk are visited too.
  int seen = 0;
  // The list is 5, 3, 1 here; the 0 added on the first visit makes a fourth, so the end cannot be
  // fixed before the walk starts.
  p.Range([&](const int& v) {
    if (v == 5) p.Append(0);
    ++seen;
    return true;
  });
  EXPECT_EQ(seen, 4);

  // The callback is positive when the key belongs further right. Expected pairs are the found
  // index, or -1, and the insert index, which lies after a match: 5 sits at 1 and inserts at 2,
  // while 7 is absent and also inserts at 2.
  struct { int key; int found, ins; } q[] = {{5, 1, 2}, {7, -1, 2}, {12, -1, 3}, {1, -1, 0}, {3, 0, 1}};
  std::vector<int> keys = {3, 5, 9};
  for (auto& c2 : q) {
    auto r = QuickSearchOrInsertIdx(3, [&](int i) { return c2.key - keys[size_t(i)]; });
    EXPECT_EQ(r, std::make_pair(c2.found, c2.ins)) << c2.key;
  }
  EXPECT_EQ(QuickSearchOrInsertIdx(0, [](int) { return 0; }), std::make_pair(-1, 0));
}

TEST(SafeListTest, EqualityAndWalkThatRemovesItself) {
  SafeList<std::string> s;
  s.Add("x");
  s.Add("x");
  EXPECT_FALSE(s.AddIfNoExists("x"));
  EXPECT_TRUE(s.AddIfNoExists("y"));
  EXPECT_TRUE(s.Remove("x"));
  EXPECT_EQ(s.Snapshot(), Strs({"x", "y"}));
  EXPECT_FALSE(s.Remove("z"));
  int visits = 0;
  // Both entries are visited although the first removal already shortens the list, so the walk
  // cannot run over the live list.
  s.ForEach([&](const std::string& v) {
    ++visits;
    s.Remove(v);  // must not block or disturb the walk
  });
  EXPECT_EQ(visits, 2);
  EXPECT_EQ(s.Count(), 0);
  EXPECT_FALSE(s.Exists("x"));
}

TEST(QueuesTest, SyncQueuePopsRangesAndRemovals) {
  SyncQueue<int> q;
  EXPECT_EQ(q.Pop(), std::make_pair(false, 0));
  EXPECT_EQ(q.Peek().first, false);
  // The item shown to the callback counts as taken even when the answer is false: the third case
  // takes one and leaves 4 of 5.
  struct { int items, m; bool always; int want_taken, want_left; } cases[] = {
      {5, 3, true, 3, 2}, {2, 3, true, 2, 0}, {5, 3, false, 1, 4}};
  for (auto& c : cases) {
    SyncQueue<int> w;
    for (int i = 0; i < c.items; ++i) w.Push(i);
    EXPECT_EQ(w.PopTaskArgMaxFunc(c.m, [&](int&) { return c.always; }), c.want_taken);
    EXPECT_EQ(w.Count(), c.want_left);
  }
  for (int i = 1; i <= 4; ++i) q.Push(i);
  EXPECT_EQ(q.Peek(), std::make_pair(true, 1));
  int visits = 0;
  q.Range([&](int, const int&, bool&) { return ++visits < 1; });
  EXPECT_EQ(visits, 1);
  // Flag every item: the queue loses the items the walk saw; a popped item
  // is still visited but its flag does nothing to later pushes.
  std::vector<int> seen;
  q.Range([&](int idx, const int& v, bool& rm) {
    if (idx == 0) {
      q.Pop();     // removes 1 meanwhile
      q.Push(99);  // pushed after the snapshot: not visited, kept
    }
    seen.push_back(v);
    rm = true;
    return true;
  });
  EXPECT_EQ(seen, std::vector<int>({1, 2, 3, 4}));
  EXPECT_EQ(q.Count(), 1);
  EXPECT_EQ(q.Pop(), std::make_pair(true, 99));
  q.Push(1);
  q.Reset();
  EXPECT_EQ(q.Count(), 0);
}

TEST(QueuesTest, QueueMaxBoundsAndMatches) {
  // A negative maximum means no bound, and 0 still keeps the newest item. With 5 and seven pushes,
  // 1 and 2 are pushed out and reported in that order.
  struct Case { int64_t max; int pushes; std::vector<int> want; std::vector<int> removed; } cases[] = {
      {5, 7, {3, 4, 5, 6, 7}, {1, 2}},
      {-1, 7, {1, 2, 3, 4, 5, 6, 7}, {}},
      {0, 3, {3}, {1, 2}},
  };
  for (auto& c : cases) {
    QueueMax<int> q;
    std::vector<int> removed;
    q.OnRemoveFunc = [&](QueueMax<int>&, const int& v) { removed.push_back(v); };
    q.ConfigMaxQueueSize(c.max);
    for (int i = 1; i <= c.pushes; ++i) q.Push(i);
    EXPECT_EQ(q.PeekAll().value_or(std::vector<int>()), c.want) << c.max;
    EXPECT_EQ(removed, c.removed) << c.max;
  }
  QueueMax<int> q;
  std::vector<int> removed;
  q.OnRemoveFunc = [&](QueueMax<int>&, const int& v) { removed.push_back(v); };
  q.ConfigMaxQueueSize(5);
  for (int i = 1; i <= 7; ++i) q.Push(i);
  // Pop reports to OnRemoveFunc as well, so the callback does not mean overflow only.
  EXPECT_EQ(q.Pop(), std::make_pair(true, 3));
  EXPECT_EQ(removed.back(), 3);
  // Lowering the maximum drops one item per push.
  q.ConfigMaxQueueSize(2);
  q.Push(8);
  // 4 to 7 were left after the pop; 8 makes five, one is dropped, and four remain despite the
  // maximum of 2.
  EXPECT_EQ(q.Count(), 4);

  QueueMax<int> r;
  r.ConfigMaxQueueSize(-1);
  for (int v : {1, 2, 3}) r.Push(v);
  EXPECT_EQ(*r.PeekLast(), std::vector<int>({1, 2, 3}));
  EXPECT_EQ(r.FetchLast(), 3);
  EXPECT_EQ(r.FetchPre(), 2);
  EXPECT_EQ(r.FetchPre(), 1);
  EXPECT_EQ(r.FetchPre(), std::nullopt);

  // Each case looks at the last n items. For 1, 2, 2, 3 with n of 3 the comparison fails at once,
  // so it begins at the newest end. Too few items, or n of 1, give false without a call.
  struct MCase { std::vector<int> items; int n; bool want; int want_calls; } mc[] = {
      {{1, 2, 2, 2}, 3, true, 2}, {{1, 2, 2, 3}, 3, false, 1}, {{2, 2}, 3, false, 0}, {{2, 2}, 1, false, 0}};
  for (auto& c : mc) {
    QueueMax<int> m;
    m.ConfigMaxQueueSize(-1);
    for (int v : c.items) m.Push(v);
    int calls = 0;
    EXPECT_EQ(m.CheckMatchN(c.n, [&](const int& a, const int& b) { ++calls; return a == b; }), c.want);
    EXPECT_EQ(calls, c.want_calls);
  }
  QueueMax<int> rg;
  rg.ConfigMaxQueueSize(-1);
  std::vector<int> told;
  rg.OnRemoveFunc = [&](QueueMax<int>&, const int& v) { told.push_back(v); };
  for (int v : {1, 2, 3}) rg.Push(v);
  rg.Range([](int, int& v, bool& rm) {
    rm = v != 2;
    return true;
  });
  EXPECT_EQ(told, std::vector<int>({1, 3}));
  EXPECT_EQ(*rg.PeekAll(), std::vector<int>({2}));
}

TEST(QueuesTest, CycleListTrimsAndWalks) {
  SyncCycleList<Strs> l;
  EXPECT_EQ(l.MaxSize(), 1024);
  Strs removed;
  l.OnRemoveEvent = [&](const Strs& a) { removed.push_back(a[0]); };
  l.ConfigMaxSize(3);
  for (auto s : {"a", "b", "c", "d", "e"}) l.Push({s});
  EXPECT_EQ(removed, Strs({"a", "b"}));
  EXPECT_EQ(l.PeekFirst().second, Strs({"c"}));

  // A raised maximum, then lowered: trimmed at the next push, not before.
  SyncCycleList<Strs> m;
  int told = 0;
  m.OnRemoveEvent = [&](const Strs&) { ++told; };
  for (int i = 0; i < 10; ++i) m.Push({std::to_string(i)});
  m.ConfigMaxSize(2);
  EXPECT_EQ(m.Count(), 10);
  m.Push({"x"});
  EXPECT_EQ(m.Count(), 2);
  EXPECT_EQ(told, 9);
  // 0 or less never trims.
  m.ConfigMaxSize(0);
  for (int i = 0; i < 5; ++i) m.Push({"y"});
  EXPECT_EQ(m.Count(), 7);
  EXPECT_EQ(m.Clear(), 7);
  EXPECT_EQ(m.Clear(), 0);

  SyncCycleList<Strs> w;
  for (auto s : {"a", "b", "c"}) w.Push({s});
  Strs seen;
  // The visit that stops the walk is counted: c and b give 2. DLinklist::RangeEx leaves the
  // stopping visit out.
  EXPECT_EQ(w.RangeDesc([&](const Strs& a) { seen.push_back(a[0]); return a[0] != "b"; }), 2);
  EXPECT_EQ(seen, Strs({"c", "b"}));
  EXPECT_EQ(w.Range([](const Strs&) { return true; }), 3);
  EXPECT_EQ(SyncCycleList<Strs>().Range([](const Strs&) { return true; }), 0);
  // A callback may use the list it walks.
  w.Range([&](const Strs&) { w.Push({"z"}); return true; });
  EXPECT_EQ(w.Count(), 6);

  w.LogMsg("connected to %s:%d", "caster", 2101);
  auto all = Strs();
  w.RangeDesc([&](const Strs& a) { all = a; return false; });
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(std::regex_match(all[0], std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]connected to caster:2101)")))
      << all[0];
}

TEST(SmallContainersTest, MedianWindow) {
  // For an even count the lower middle value is taken, with no averaging. Twelve values in a
  // window of ten leave 3 to 12, whose fifth is 7; 4, 1, 3, 2 gives 2. A size of 0 or less acts as
  // 1 and returns the last value.
  struct Case { int n; std::vector<double> in; double want; int count; } cases[] = {
      {10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 7, 10},
      {10, {5, 1, 3}, 3, 3},
      {10, {4, 1, 3, 2}, 2, 4},
      {10, {}, 0, 0},
      {0, {1, 5, 9}, 9, 1},
      {-3, {1, 5}, 5, 1},
  };
  for (auto& c : cases) {
    FilterMiddle f(c.n);
    for (double v : c.in) f.Push(v);
    EXPECT_EQ(f.CurrentValue(), c.want) << c.n << " " << c.in.size();
    EXPECT_EQ(f.Count(), c.count);
  }
}

TEST(SmallContainersTest, KeyValueTexts) {
  // The second argument parts key from value and the third parts the pairs. Later duplicates win,
  // and only the first key separator splits, so x=1=2 holds 1=2.
  auto m = NewStrMapEx("b1c:3;b2a:5", ":", ";");
  EXPECT_EQ(m->Get("b1c").second, "3");
  EXPECT_EQ(m->Get("b2a").second, "5");
  EXPECT_EQ(NewStrMapEx("a=1&a=2", "=", "&")->Get("a").second, "2");
  EXPECT_EQ(NewStrMapEx("x=1=2", "=", "&")->Get("x").second, "1=2");
  // Splitting yields an empty piece here and after a trailing separator, and it is stored under
  // the empty key.
  auto e = NewStrMapEx("", "=", "&");
  EXPECT_EQ(e->Count(), 1u);
  EXPECT_TRUE(e->Get("").first);
  auto t = NewStrMapEx("a=1&", "=", "&");
  EXPECT_EQ(t->Count(), 2u);
  EXPECT_EQ(NewStrMapEx("flag", "=", "&")->Get("flag"), std::make_pair(true, std::string()));

  // Only an optional sign and decimal digits that fit 32 bits count as a number; spaces,
  // fractions, hex and 3000000000 fall back to the default.
  auto n = NewStrMapEx("a:42;b:+42;c:-7;d:4.5;e:0x10;f: 42;g:3000000000;h:300;i:-1;j:", ":", ";");
  struct { const char* k; int want; } ints[] = {{"a", 42}, {"b", 42}, {"c", -7}, {"d", 99}, {"e", 99},
                                                {"f", 99}, {"g", 99}, {"j", 99}, {"zz", 99}};
  for (auto& c : ints) EXPECT_EQ(n->IntByName(c.k, 99), c.want) << c.k;
  // Narrowing wraps instead of using the default: 300 - 256 is 44, and -1 becomes 255. The default
  // serves a missing key.
  EXPECT_EQ(n->U8ByName("h", 1), 44);
  EXPECT_EQ(n->U8ByName("i", 1), 255);
  EXPECT_EQ(n->U8ByName("zz", 7), 7);
}

#include "utils/Reflect.h"
#include "utils/Sections.h"
#include "utils/SyncMap.h"

namespace {
struct Site : public utils::Object, public utils::IFieldRecord {
  std::string Name;
  int32_t Load = 0;
  bool Flag = false;
  const std::vector<utils::FieldDesc>& FieldTable() const override {
    static const std::vector<utils::FieldDesc> t = utils::FieldTableBuilder<Site>()
                                                       .Add("Name", &Site::Name, R"(json:"name")")
                                                       .Add("Load", &Site::Load, R"(json:"load" type:"count")")
                                                       .Add("Flag", &Site::Flag, R"(type:"loadflag" db:"f")")
                                                       .Build();
    return t;
  }
};

// Offers both a text search and an ordering to the map. A search value that is not a string does
// not match, and a value of another type compares as not less.
struct Searchable : public utils::Object, public utils::ISearchVal, public utils::ICompareLess {
  int id;
  std::string name;
  Searchable(int i, std::string n) : id(i), name(std::move(n)) {}
  bool SearchVal(const utils::Any& s) const override {
    auto* t = s.Get<std::string>();
    return t && name.find(*t) != std::string::npos;
  }
  bool CompareLess(const utils::Any& o) const override {
    auto* p = o.Probe<Searchable>();
    return p && id < p->id;
  }
};
}  // namespace

TEST(ReflectTest, FieldsByNameAndTag) {
  auto site = std::make_shared<Site>();
  Any rec(site);
  EXPECT_EQ(GetObjectFieldNameByTag(rec, "type", {"x", "loadflag"}), "Flag");
  EXPECT_EQ(GetObjectFieldNameByTag(rec, "json", {"nope"}), "");
  EXPECT_EQ(GetObjectFieldNameByTag(Any("not a record"), "type", {"loadflag"}), "");
  // An Error converts to true on failure, so false means the field was set.
  EXPECT_FALSE(SetObjectVal(rec, "Flag", Any(true)));
  EXPECT_TRUE(site->Flag);
  EXPECT_FALSE(SetObjectVal(rec, "Load", Any(int32_t(7))));
  EXPECT_EQ(GetObjectVal(rec, "Load", Any(-1)), Any(int32_t(7)));
  EXPECT_EQ(GetObjectVal(rec, "Missing", Any("def")), Any("def"));
  EXPECT_EQ(SetObjectVal(rec, "Missing", Any(1)).Msg(), "obj找不对对应的字段[Missing]");
  EXPECT_EQ(SetObjectVal(Any(5), "Load", Any(1)).Msg(), "obj必须为结构体指针");
  EXPECT_TRUE(SetObjectVal(rec, "Load", Any("text")));  // wrong kind refused
  EXPECT_EQ(site->Load, 7);
  // The quote in the value is escaped, so the scan must not end there; the result comes back
  // unescaped.
  EXPECT_EQ(TagLookup(R"(json:"a b" type:"x\"y")", "type"), "x\"y");
  EXPECT_EQ(TagLookup(R"(json:"a b")", "json"), "a b");
}

TEST(GSyncMapGroupTest, AnyValuesSearchSortAndJoin) {
  GSyncMapGroup<> g;
  g.Store(Any(1), Any(std::make_shared<Searchable>(3, "caster-b")));
  g.Store(Any(2), Any(std::make_shared<Searchable>(1, "caster-a")));
  g.Store(Any(3), Any(std::make_shared<Searchable>(2, "vrs")));
  g.Store(Any(4), Any("plain"));
  auto all = g.FilterAndSort(Any());
  ASSERT_EQ(all.size(), 4u);
  auto hits = g.FilterAndSort(Any("caster"));
  ASSERT_EQ(hits.size(), 3u);  // two matches and the value that offers no search
  std::vector<int> ids;
  for (auto& v : hits)
    if (auto* s = v.Probe<Searchable>()) ids.push_back(s->id);
  EXPECT_EQ(ids, std::vector<int>({1, 3}));
  int calls = 0;
  g.FilterAndSortRange(Any("caster"), [&](int idx, const Any&) { EXPECT_EQ(idx, calls); return ++calls < 2; });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(g.AsInt32(Any(99), -4), -4);
  g.Store(Any("n"), Any("42"));
  EXPECT_EQ(g.AsInt32(Any("n"), 0), 42);
  EXPECT_EQ(g.AsString(Any("absent"), "d"), "d");

  GSyncMapGroup<> t;
  t.Store(Any(1), Any("a"));
  t.Store(Any(2), Any(int32_t(7)));
  t.Store(Any(3), Any("b"));
  // Ranks a first, the number second and b last. The number takes part in the sort but is left out
  // of the joined text, which holds strings only.
  auto order = [](const Any& a, const Any& b) {
    auto rank = [](const Any& v) { return v.IsText() ? (*v.Get<std::string>() == "a" ? 0 : 2) : 1; };
    return rank(a) < rank(b);
  };
  EXPECT_EQ(t.ValAsString(",", nullptr, order), "a,b");
  EXPECT_EQ(t.ValAsString(",", [](const Any&, const Any&) { return false; }, nullptr), "");
  GSyncMapGroup<> u;
  for (auto s : {"a", "c", "b"}) u.Store(Any(s), Any(s));
  // A last argument of 1 sorts descending, 0 ascending.
  EXPECT_EQ(u.ValAsString2(",", nullptr, 1), "c,b,a");
  EXPECT_EQ(u.ValAsString2(",", nullptr, 0), "a,b,c");

  ArrayList<Any> al;
  al.AppendList({Any(3), Any(1.5), Any(2)});
  al.Sort();
  EXPECT_EQ(al.List(), std::vector<Any>({Any(1.5), Any(2), Any(3)}));
}

TEST(SectionsTest, TimeWindows) {
  auto h = [](int hh, int mm = 0) { return kHour * hh + kMinute * mm; };
  auto s = NewMultiTimeSection("08:00-12:00;14:00-18:00");
  EXPECT_EQ(s->Count(), 2);
  EXPECT_EQ(s->IsIn(h(13)), "");
  // The end of a window is included, and the answer is its raw text; empty text means outside.
  EXPECT_EQ(s->IsIn(h(12)), "08:00-12:00");
  EXPECT_EQ(s->IsIn(h(15)), "14:00-18:00");
  auto b = NewMultiTimeSection("08:00-12:00 14:00~18:00");
  EXPECT_EQ(b->Count(), 2);
  EXPECT_EQ(b->IsIn(h(17, 59)), "14:00~18:00");
  // A missing start means midnight and a missing end the end of the day. 22:00-06:00 does not wrap
  // over midnight, so 23:00 and 01:00 are both outside. With blanks around the dash the text is
  // not read as one window, which is why 03:00 counts as inside.
  struct { const char* text; Duration d; bool in; } cases[] = {
      {"-06:00", h(0), true}, {"22:00-", h(23, 59), true}, {"22:00-06:00", h(23), false},
      {"22:00-06:00", h(1), false}, {"08:00 - 12:00", h(3), true}};
  for (auto& c : cases) EXPECT_EQ(NewMultiTimeSection(c.text)->IsIn(c.d).empty(), !c.in) << c.text;
  EXPECT_EQ(NewMultiTimeSection("08:00-12:30")->String(), "8h0m0s-12h30m0s");
  EXPECT_EQ(NewMultiTimeSection("-06:00")->String(), "0s-6h0m0s");
  auto r = NewMultiTimeSection("08:00-12:00,-06:00");
  r->AddRandSecForStart(60);
  std::string st = r->String();
  // rfind with position 0 tests a prefix. The random shift stays under 60 seconds, so the minutes
  // remain 0, and the window without a start keeps 0s.
  EXPECT_EQ(st.rfind("8h0m", 0), 0u) << st;
  EXPECT_NE(st.find(",0s-6h0m0s"), std::string::npos) << st;
  EXPECT_EQ(r->IsIn(h(8, 1)), "08:00-12:00");  // the raw text stays
  auto all_day = NewMultiTimeSection("00:00-23:59");
  EXPECT_EQ(all_day->IsNowIn(), "00:00-23:59");
}
