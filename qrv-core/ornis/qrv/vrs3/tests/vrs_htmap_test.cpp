// The shared cell heights: two map plug-ins over one shared store behave as
// two service instances (the first height filed wins for both), the store's
// odd values, a missing or slow store, the status pages that set and remove
// heights behind the control credential, and the web-client map against a
// height service on 127.0.0.1 that may be down.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ornis/qrv/vrs3/Vrs3Plugins.h"
#include "ornis/qrv/vrs3/VrsHtMap.h"
#include "plg/plgbase/PlgLoader.h"
#include "utils/Format.h"
#include "utils/StrUtils.h"
#include "utils/ObjFactory.h"
#include "vrs_site_test_support.h"
#include "whttp/Http.h"
#include "sanitizers.h"

namespace {

using qrvcomm::VrsHtMapRedPlg;
using qrvcomm::VrsHtMapWebCltPlg;
using utils::Any;
using vrssitetest::Apply;
using vrssitetest::Get;
using vrssitetest::Release;

// A store-wide lock as a shared store keeps it: not bound to a thread, so
// whichever task holds it may free it.
class StoreMutex : public utils::Object {
 public:
  // The predicate is tested before any waiting, so a free lock is taken at once, and on timeout
  // the call returns false with the flag untouched. The internal mutex is let go on return; only
  // the flag marks the lock as taken, which is what lets another thread free it.
  bool TryLockFor(std::chrono::milliseconds d) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, d, [&] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  // false when it was not held
  bool Unlock() {
    {
      // The inner block ends before the notify, so a woken waiter does not run straight into a
      // mutex that is still held here.
      std::lock_guard lk(mu_);
      if (!held_) return false;
      held_ = false;
    }
    cv_.notify_one();
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
};

// A shared store: values by key behind named store-wide mutexes; "nomutex"
// refuses every mutex, "delayms" slows every read.
class HeightStore : public plgbase::PlgBase,
                    public plgbase::IMutexOpera,
                    public plgbase::IPlgMap,
                    public wrapper::IReloadConf {
 public:
  utils::Error ReloadConf(wrapper::SuperValue conf) override {
    // A key left out of the configuration falls back to its default, so a store made with "{}"
    // grants mutexes and reads without delay.
    noMutex_ = conf.AsBool("nomutex", false);
    delayMs_ = conf.AsInt64("delayms", 0);
    return {};
  }
  // Callers passing the same name get the same lock object and so exclude each other, whichever
  // plug-in they are. The entry is made on first use and stays in the map; the duration is
  // ignored.
  std::pair<Any, utils::Error> CreateMutex(const std::string& name, utils::Duration) override {
    if (noMutex_) return {Any(), utils::NewError("no mutex here")};
    std::lock_guard lk(mu_);
    auto& m = mutexes_[name];
    if (!m) m = std::make_shared<StoreMutex>();
    return {Any(m), {}};
  }
  // The cast yields null for a value that holds no StoreMutex, and that is reported like a
  // timeout. The wait ends after 5 s, so a lock that is never freed gives an error and not a hang.
  utils::Error MutextLock(const Any& m) override {
    auto* sm = dynamic_cast<StoreMutex*>(m.Obj());
    if (!sm || !sm->TryLockFor(std::chrono::seconds(5))) return utils::NewError("lock failed");
    return {};
  }
  std::pair<bool, utils::Error> MutextUnLock(const Any& m) override {
    auto* sm = dynamic_cast<StoreMutex*>(m.Obj());
    if (!sm || !sm->Unlock()) return {false, utils::NewError("not locked")};
    return {true, {}};
  }
  std::pair<Any, utils::Error> GetValue(const std::string& key) override {
    // The sleep comes before the lock is taken, so a slow read does not hold up writers or the
    // test's own look at the values.
    if (delayMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
    std::lock_guard lk(mu_);
    // Lookups of unknown keys count too. Tests compare this number before and after a call to
    // prove that an answer came from a plug-in's cache.
    ++reads_;
    auto it = values_.find(key);
    // An unknown key is an empty value without an error, so absence stays distinct from failure.
    return {it == values_.end() ? Any() : it->second, {}};
  }
  utils::Error SetValue(const std::string& key, const Any& value) override {
    std::lock_guard lk(mu_);
    values_[key] = value;
    return {};
  }
  std::pair<bool, utils::Error> RemoveValue(const std::string& key) override {
    std::lock_guard lk(mu_);
    // Erasing answers 1 or 0 entries, so removing an unknown key gives false, again without an
    // error.
    return {values_.erase(key) == 1, {}};
  }
  // Hands out a copy, so a test can search and index it without the lock; changes made afterwards
  // do not show in it.
  std::map<std::string, Any> Values() {
    std::lock_guard lk(mu_);
    return values_;
  }
  void Put(const std::string& k, const Any& v) { (void)SetValue(k, v); }
  int Reads() {
    std::lock_guard lk(mu_);
    return reads_;
  }

 private:
  // Guards the two maps and the read counter. The named locks have a mutex of their own, so
  // waiting for one of them does not block access to the values.
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<StoreMutex>> mutexes_;
  std::map<std::string, Any> values_;
  bool noMutex_ = false;
  int64_t delayMs_ = 0;
  int reads_ = 0;
};

// Gives null when no plug-in has the id or when it is of another type. The cast pointer shares
// ownership, so it stays valid after the local lookup result is gone.
template <class T>
std::shared_ptr<T> Plugin(const std::string& id) {
  const utils::Any found = plgbase::FindPluginByID(id);  // the pointer below lives in it
  const auto* obj = found.ObjPtr();
  return obj ? std::dynamic_pointer_cast<T>(*obj) : nullptr;
}

// Registers the test type once per process, since several tests come through here, then applies
// the item and looks it up. The conf argument is spliced in as raw JSON, so it must be a complete
// object.
std::shared_ptr<HeightStore> MakeStore(const std::string& id, const std::string& conf = "{}") {
  static std::once_flag once;
  std::call_once(once, [] { (void)utils::RegisterCreate("test.htstore", plgbase::CreatePlugin<HeightStore>); });
  EXPECT_EQ(Apply(R"({"id":")" + id + R"(","type":"test.htstore","conf":)" + conf + "}"), "");
  return Plugin<HeightStore>(id);
}

// Unlike a store, a map plug-in gets no default configuration here: "resid" and "operaplg" come
// from the caller, and the tests leave out "operaplg" on purpose to see what happens.
std::shared_ptr<VrsHtMapRedPlg> MakeRed(const std::string& id, const std::string& conf) {
  qrvcomm::RegisterVrs3Plugins();
  EXPECT_EQ(Apply(R"({"id":")" + id + R"(","type":"qrv.vrs.htmap.redis","conf":)" + conf + "}"), "");
  return Plugin<VrsHtMapRedPlg>(id);
}

double Num(const Any& v) { return qrvcomm::HtMapNumber(v); }

TEST(HeightMapStore, FirstHeightWinsAcrossInstancesAndThreads) {
  auto store = MakeStore("hm_store1");
  // "operaplg" is given once as a plain id and once as an object with an "id". Both forms must
  // reach the same store, or the second instance would answer 30 below and not 12.5.
  auto a = MakeRed("hm_a", R"({"resid":"htlock","operaplg":"hm_store1"})");
  auto b = MakeRed("hm_b", R"({"resid":"htlock","operaplg":{"id":"hm_store1"}})");
  ASSERT_TRUE(store && a && b);
  auto [h1, had1] = a->LoadOrStore(Any("103.7463,24.5541"), Any(12.5));
  EXPECT_EQ(Num(h1), 12.5);
  EXPECT_FALSE(had1);
  auto [h2, had2] = b->LoadOrStore(Any("103.7463,24.5541"), Any(30.0));
  EXPECT_EQ(Num(h2), 12.5);
  EXPECT_TRUE(had2);
  // a cached height answers without the store
  const int reads = store->Reads();
  // The offered 40 is ignored and the read counter stands still, so the instance remembered 12.5
  // from its previous call.
  EXPECT_EQ(Num(b->LoadOrStore(Any("103.7463,24.5541"), Any(40.0)).first), 12.5);
  EXPECT_EQ(store->Reads(), reads);

  // many users of one new cell at once, on both instances: one height for all
  std::vector<std::thread> ths;
  // Guards the set only. The height is fetched before the lock is taken, so the calls of the
  // twelve threads can overlap.
  std::mutex mu;
  std::set<double> seen;
  // Odd numbers use one instance and even ones the other, with offers from 100 to 111. If each
  // instance let its own first offer through, the set would end with two heights.
  for (int i = 0; i < 12; ++i)
    ths.emplace_back([&, i] {
      auto& m = (i % 2) ? a : b;
      double h = Num(m->LoadOrStore(Any("104.0000,25.0000"), Any(100.0 + i)).first);
      std::lock_guard lk(mu);
      seen.insert(h);
    });
  for (auto& t : ths) t.join();
  ASSERT_EQ(seen.size(), 1u);
  // The stored height must be the one the threads were given, or an instance started later would
  // hand out a different one.
  EXPECT_EQ(Num(store->Values()["104.0000,25.0000"]), *seen.begin());
  Release("hm_a");
  Release("hm_b");
  Release("hm_store1");
}

TEST(HeightMapStore, StoredValuesZeroHeightsAndPrefix) {
  auto store = MakeStore("hm_store2");
  auto m = MakeRed("hm_c", R"({"resid":"r","keyprefix":"ht:","operaplg":"hm_store2"})");
  ASSERT_TRUE(store && m);
  // Put writes the key as it stands, so the prefix "ht:" has to be spelled out here, while the
  // calls through the plug-in use the bare key.
  store->Put("ht:1.0000,1.0000", Any("abc"));
  store->Put("ht:2.0000,2.0000", Any("  7.25"));
  store->Put("ht:3.0000,3.0000", Any(int64_t(9)));
  store->Put("ht:4.0000,4.0000", Any(""));
  // Each row offers a height for a key and checks the answer, the flag and what the store holds
  // afterwards. The flag says that something was already stored: "abc" reads as height 0 and still
  // gives true, and it is not overwritten by the offered 5.
  struct Case {
    const char* key;
    Any value;
    double want;
    bool had;
    const char* stored;  // what the store holds afterwards ("" for nothing)
  } cases[] = {
      {"1.0000,1.0000", Any(5.0), 0, true, "abc"},           // a text that is no number
      {"2.0000,2.0000", Any(5.0), 7.25, true, "  7.25"},     // a numeric text
      {"3.0000,3.0000", Any(5.0), 9, true, "9"},             // an integer
      {"4.0000,4.0000", Any(5.0), 5, false, "5"},            // an empty text is no height
      {"5.0000,5.0000", Any(0.0), 0, false, ""},             // a user without height files nothing
      {"103.7463,24.5541", Any(12.5), 12.5, false, "12.5"},  // stored under the prefix
  };
  for (const auto& c : cases) {
    auto [v, had] = m->LoadOrStore(Any(c.key), c.value);
    EXPECT_EQ(Num(v), c.want) << c.key;
    EXPECT_EQ(had, c.had) << c.key;
    auto vals = store->Values();
    auto it = vals.find(std::string("ht:") + c.key);
    EXPECT_EQ(it == vals.end() ? std::string() : it->second.Text(), c.stored) << c.key;
    // The bare key must not turn up in the store, which proves that the prefix was added on the
    // way in.
    EXPECT_EQ(vals.count(c.key), 0u) << c.key;
  }
  // the zero-height cell takes the next real height
  EXPECT_EQ(Num(m->LoadOrStore(Any("5.0000,5.0000"), Any(3.5)).first), 3.5);
  // removal answers the height and empties both the store and the cache
  auto [rv, removed] = m->RemoveAndGet(Any("103.7463,24.5541"));
  EXPECT_EQ(Num(rv), 12.5);
  EXPECT_TRUE(removed);
  EXPECT_EQ(Num(m->GetValue("103.7463,24.5541").first), 0);
  // A second removal finds nothing and answers false.
  EXPECT_FALSE(m->RemoveValue("103.7463,24.5541").first);
  EXPECT_FALSE(m->SetValue("9.0000,9.0000", Any(1.5)));
  // A direct set goes under the prefix as well.
  EXPECT_EQ(Num(store->Values()["ht:9.0000,9.0000"]), 1.5);
  Release("hm_c");
  Release("hm_store2");
}

TEST(HeightMapStore, MissingMutexOrSlowStoreGivesDefaults) {
  auto refusing = MakeStore("hm_store3", R"({"nomutex":true})");
  auto slow = MakeStore("hm_store4", R"({"delayms":1500})");
  // No store named, a name nobody has, and a store that refuses its mutexes: the three rows must
  // end in the same error text and the same defaults. The id is released at the end of each pass,
  // so the next row starts with a new plug-in.
  for (const char* conf : {R"({"resid":"r"})", R"({"resid":"r","operaplg":"hm_nowhere"})",
                           R"({"resid":"r","operaplg":"hm_store3"})"}) {
    auto m = MakeRed("hm_d", conf);
    ASSERT_TRUE(m) << conf;
    auto [v, had] = m->LoadOrStore(Any("1.0000,1.0000"), Any(12.5));
    EXPECT_EQ(Num(v), 0) << conf;
    EXPECT_FALSE(had) << conf;
    EXPECT_EQ(m->GetValue("1.0000,1.0000").second.Msg(), "mutex创建失败") << conf;
    EXPECT_EQ(m->SetValue("1.0000,1.0000", Any(1.0)).Msg(), "mutex创建失败") << conf;
    EXPECT_EQ(m->RemoveValue("1.0000,1.0000").second.Msg(), "mutex创建失败") << conf;
    // A failed call must leave no cache entry, or its 0 would keep answering after the store has
    // come back.
    EXPECT_EQ(m->CacheCount(), 0) << conf;
    EXPECT_NE(Get("/plug/hm_d/status?type=98&n=100&searchval=").body.find("创建mutex异常"), std::string::npos);
    Release("hm_d");
  }
  // One read of this store takes 1500 ms while the scaled wait ends after 500 ms, so the call has
  // to give up before the store has answered.
  auto m = MakeRed("hm_e", R"({"resid":"r","operaplg":"hm_store4"})");
  m->ConfigWaitScale(0.05);  // 500 ms in place of 10 s
  auto t0 = std::chrono::steady_clock::now();
  auto [v, had] = m->LoadOrStore(Any("1.0000,1.0000"), Any(12.5));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(Num(v), 0);
  EXPECT_FALSE(had);
  EXPECT_LT(took, std::chrono::milliseconds(9000)) << "well short of the unscaled 10 s";
  // the late store write still lands; the next caller reads it
  const auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(3));
  // Polls because the store work goes on after the caller was let go. The deadline ends the loop
  // if the write never comes, and the check after it then fails.
  while (slow->Values().count("1.0000,1.0000") == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Num(slow->Values()["1.0000,1.0000"]), 12.5);
  // The full wait is needed again: a store read of 1500 ms would outlast 500 ms and the last call
  // would answer 0.
  m->ConfigWaitScale(1);
  EXPECT_EQ(Num(m->LoadOrStore(Any("1.0000,1.0000"), Any(30.0)).first), 12.5);
  Release("hm_e");
  Release("hm_store3");
  Release("hm_store4");
}

TEST(HeightMapStore, StatusPagesSetAndRemoveBehindTheCredential) {
  auto store = MakeStore("hm_store5");
  auto m = MakeRed("hm_f", R"({"resid":"r","operaplg":"hm_store5"})");
  ASSERT_TRUE(store && m);
  // setting is a change of state: refused without the control credential
  auto refused = Get("/plug/hm_f/status?type=2&val=103.7463,24.5541,12.5");
  EXPECT_TRUE(refused.status == 401 || refused.status == 403) << refused.status;
  EXPECT_TRUE(store->Values().empty());
  // The rows run in order on one cell. 12.5 is filed first; the offers "0" and "x" change nothing
  // and answer the filed height; -1 removes it, so the query after that gives 0.
  struct Case {
    std::string query;
    std::string want;
  } cases[] = {
      {"type=2&val=103.7463,24.5541,12.5", R"({"code":0,"id":"103.7463,24.5541","val":12.5})"},
      {"type=2&val=103.7463,24.5541,0", R"({"code":0,"id":"103.7463,24.5541","val":12.5})"},
      {"type=2&val=103.7463,24.5541,x", R"({"code":0,"id":"103.7463,24.5541","val":12.5})"},
      {"type=1&id=103.7463,24.5541", R"({"code":0,"val":12.5})"},
      {"type=2&val=103.7463,24.5541,-1", R"({"code":0,"id":"103.7463,24.5541","val":0})"},
      {"type=1&id=103.7463,24.5541", R"({"code":0,"val":0})"},
      {"type=2&val=1,2,3,4", R"({"code":0,"id":"1,2","val":0})"},  // "3,4" is no number
      {"type=2&val=103.7463,24.5541", R"({"code":-1,"msg":"val is invalid"})"},
      {"type=2&val=", R"({"code":-1,"msg":"val is empty"})"},
      {"type=1&id=", R"({"code":-1,"msg":"id is empty"})"},
  };
  for (const auto& c : cases) {
    auto r = Get("/plug/hm_f/status?" + c.query, true);
    // Bad arguments are still answered with HTTP 200; the failure shows in the "code" of the body.
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.body, c.want) << c.query;
  }
  EXPECT_EQ(store->Values().count("103.7463,24.5541"), 0u);
  auto st = Get("/plug/hm_f/status?type=99").body;
  EXPECT_NE(st.find("work(busy/n/min/max):"), std::string::npos) << st;
  EXPECT_NE(st.find("cacheMap-count"), std::string::npos) << st;
  EXPECT_NE(Get("/plug/hm_f/status").body.find(R"(<div><a href="status?type=2&val=103.7463,24.5541,">set</a></div>)"),
            std::string::npos);
  Release("hm_f");
  Release("hm_store5");
}

// A height service: first height wins per id; "down" answers 503.
class HeightService {
 public:
  HeightService() {
    // Port 0 lets the system choose a free port. Listening starts in the constructor, before the
    // serving thread, so the address is known as soon as the object exists.
    s_.Addr = "127.0.0.1:0";
    s_.Handler = whttp::MakeHandler([this](whttp::ResponseWriter& w, whttp::Request& r) {
      const auto& q = r.Query();
      std::string id = whttp::QueryFirst(q, "id").first;
      std::lock_guard lk(mu_);
      // Counted before the outage check, so refused requests are included; the outage test relies
      // on that when it expects two more calls.
      ++calls_;
      paths_.push_back(r.URL.Path + "?" + id);
      if (down_) return (void)w.WriteHeader(503);
      if (r.URL.Path == "/api/loadorstore") {
        double v = 0;
        (void)utils::ParseFloat64(whttp::QueryFirst(q, "val").first, v);
        auto it = h_.find(id);
        // A val of 0 only looks up and never files. With 12.5 sent first and 30 later for the same
        // id, the second request finds the entry and gets 12.5 back.
        if (it == h_.end() && v != 0) it = h_.emplace(id, v).first;
        return (void)w.Write(utils::Sprintf(R"({"val":%v})", it == h_.end() ? 0.0 : it->second));
      }
      if (r.URL.Path == "/api/remove") {
        // Two reserved ids produce the failures a client must tell apart: a well-formed error
        // answer and a body that is not JSON.
        if (id == "bad") return (void)w.Write(R"({"code":-1,"msg":"db down"})");
        if (id == "junk") return (void)w.Write("oops");
        h_.erase(id);
        return (void)w.Write(R"({"code":0})");
      }
      w.WriteHeader(404);
    });
    if (s_.Listen("tcp4")) throw std::runtime_error("listen");
    th_ = std::thread([this] { s_.Serve(); });
  }
  ~HeightService() {
    // Closing has to come before the join, because the thread sits in Serve until the server is
    // closed.
    s_.Close();
    th_.join();
  }
  std::string Url() const { return "http://" + s_.BoundAddr() + "/api"; }
  void SetDown(bool d) {
    std::lock_guard lk(mu_);
    down_ = d;
  }
  int Calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }

 private:
  whttp::Server s_;
  std::thread th_;
  // Shared by the request handler and the test thread; it guards the heights, the paths, the
  // counter and the outage flag.
  std::mutex mu_;
  std::map<std::string, double> h_;
  std::vector<std::string> paths_;
  int calls_ = 0;
  bool down_ = false;
};

std::shared_ptr<VrsHtMapWebCltPlg> MakeWebClt(const std::string& id, const std::string& url) {
  qrvcomm::RegisterVrs3Plugins();
  EXPECT_EQ(Apply(R"({"id":")" + id + R"(","type":"qrv.vrs.htmap.webclt","conf":{"url":")" + url + "\"}}"), "");
  return Plugin<VrsHtMapWebCltPlg>(id);
}

TEST(HeightMapWebClient, FirstWinsCachesAndAsksAgainAfterAnOutage) {
  HeightService svc;
  auto a = MakeWebClt("hm_w1", svc.Url());
  auto b = MakeWebClt("hm_w2", svc.Url());
  ASSERT_TRUE(a && b);
  auto [h1, cached1] = a->LoadOrStore(Any("103.7463,24.5541"), Any(12.5));
  EXPECT_EQ(Num(h1), 12.5);
  // The flag here means "answered from the cache". It is false on a first request and true on the
  // repeat further down, which makes no call to the service.
  EXPECT_FALSE(cached1);
  EXPECT_EQ(Num(b->LoadOrStore(Any("103.7463,24.5541"), Any(30.0)).first), 12.5);
  const int calls = svc.Calls();
  auto [h3, cached3] = b->LoadOrStore(Any("103.7463,24.5541"), Any(30.0));
  EXPECT_EQ(Num(h3), 12.5);
  EXPECT_TRUE(cached3);
  EXPECT_EQ(svc.Calls(), calls);

  svc.SetDown(true);
  EXPECT_EQ(Num(a->LoadOrStore(Any("1.0000,1.0000"), Any(8.0)).first), 0);
  EXPECT_EQ(Num(a->LoadOrStore(Any("1.0000,1.0000"), Any(8.0)).first), 0);
  EXPECT_EQ(svc.Calls(), calls + 2);  // nothing cached: each call asks
  EXPECT_FALSE(a->RemoveValue("1.0000,1.0000").first);
  svc.SetDown(false);
  EXPECT_EQ(Num(a->LoadOrStore(Any("1.0000,1.0000"), Any(8.0)).first), 8);

  // a service that cannot be reached at all, and a wrong address
  auto gone = MakeWebClt("hm_w3", "http://127.0.0.1:1/api");
  EXPECT_EQ(Num(gone->LoadOrStore(Any("1.0000,1.0000"), Any(8.0)).first), 0);
  // The service answers 404 for this path. The client must treat that like an outage: height 0 and
  // nothing cached.
  auto wrong = MakeWebClt("hm_w4", svc.Url() + "/nothing");
  EXPECT_EQ(Num(wrong->LoadOrStore(Any("1.0000,1.0000"), Any(8.0)).first), 0);
  EXPECT_EQ(wrong->CacheCount(), 0);

  struct Case {
    const char* id;
    bool ok;
    const char* err;
  } removes[] = {{"1.0000,1.0000", true, ""}, {"bad", false, "db down"}, {"junk", false, "解析响应失败:oops"}};
  for (const auto& c : removes) {
    auto [ok, err] = a->RemoveValue(c.id);
    EXPECT_EQ(ok, c.ok) << c.id;
    EXPECT_EQ(err.Msg(), c.err) << c.id;
  }
  // Two cells were cached, 103.7463,24.5541 and 1.0000,1.0000, and the removal took the second.
  // The two failed removals named ids that were never cached.
  EXPECT_EQ(a->CacheCount(), 1);  // the removed cell left the cache
  for (const char* id : {"hm_w1", "hm_w2", "hm_w3", "hm_w4"}) Release(id);
}

TEST(HeightMapWebClient, ListAndQueryPages) {
  HeightService svc;
  auto m = MakeWebClt("hm_w5", svc.Url());
  ASSERT_TRUE(m);
  // The ids go in unsorted to show that the page sorts them. The height comes from the first
  // digit: "5.0000,5.0000" gets 10 + 5 = 15.
  for (const char* id : {"5.0000,5.0000", "3.0000,3.0000", "1.0000,1.0000", "4.0000,4.0000", "2.0000,2.0000"})
    (void)m->LoadOrStore(Any(id), Any(10.0 + id[0] - '0'));
  auto rows = Get("/plug/hm_w5/status?type=3&n=2&json=1").json;
  // With n=2 the page gives three rows of the five, so n is not an exact row count.
  ASSERT_EQ(rows.Count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows.ValueByIndex(i).AsInt64("sn", 0), i + 1);
    EXPECT_EQ(rows.ValueByIndex(i).AsString("id", ""), utils::Sprintf("%d.0000,%d.0000", i + 1, i + 1));
    EXPECT_EQ(rows.ValueByIndex(i).AsFloat64("val", 0), 11.0 + i);
  }
  EXPECT_EQ(Get("/plug/hm_w5/status?type=3&json=1&searchval=4.0000").json.Count(), 1);
  EXPECT_EQ(Get("/plug/hm_w5/status?type=1&id=3.0000,3.0000").body, R"({"code":0,"val":13})");
  EXPECT_EQ(Get("/plug/hm_w5/status?type=1&id=").body, R"({"code":-1,"msg":"id is empty"})");
  auto refused = Get("/plug/hm_w5/status?type=2&id=3.0000,3.0000");
  EXPECT_TRUE(refused.status == 401 || refused.status == 403) << refused.status;
  EXPECT_EQ(Get("/plug/hm_w5/status?type=2&id=3.0000,3.0000", true).body, R"({"code":0})");
  // The query reports 0 for a removed cell and offers no height of its own, so it does not file
  // the cell again.
  EXPECT_EQ(Get("/plug/hm_w5/status?type=1&id=3.0000,3.0000").body, R"({"code":0,"val":0})");
  EXPECT_NE(Get("/plug/hm_w5/status?type=99").body.find(svc.Url()), std::string::npos);
  Release("hm_w5");
}

}  // namespace
