#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "MyProj/PrjHttpClt/tests/local_peer.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "plg/plgnet/PlgCacheHttpClt.h"
#include "plg/plgnet/PlgHttpClt.h"
#include "plgnet_fixture.h"

namespace plgnettest {
namespace {

using utils::Any;

// A peer whose reply the test sets.
struct ReplyBox {
  std::mutex mu;
  std::string body = "[]";
  void Set(std::string b) {
    std::lock_guard lk(mu);
    body = std::move(b);
  }
  std::string Get() {
    std::lock_guard lk(mu);
    return body;
  }
};

template <class T>
T* plug(const std::string& id) {
  return plgbase::FindPluginByID(id).Probe<T>();
}

TEST(CommandClient, AppliesAListOnceFromALoopbackServer) {
  ReplyBox box;
  testpeer::LocalPeer peer([&](whttp::ResponseWriter& w, whttp::Request&) {
    w.Hdr().Set("Content-Type", "application/json");
    w.Write(box.Get());
  });
  box.Set(R"([{"id":"cc1","type":"test.counting","conf":{"v":1}}])");
  const int before = gCountingConfs.load();
  ASSERT_FALSE(Apply(R"({"id":"cmd1","type":"net.http.cmd.clt","conf":{"url":")" + peer.Url("/cmds") +
                     R"(","allow-types":["test.counting"]}})")
                   .err);
  auto* c = plug<plgnet::PlgCmdHttpClt>("cmd1");
  ASSERT_NE(c, nullptr);
  c->Request();
  c->Request();  // an identical reply is not applied again
  EXPECT_GE(peer.hits.load(), 2);
  EXPECT_EQ(gCountingConfs.load() - before, 1);
  EXPECT_EQ(c->RequestSuccN(), 1);
  EXPECT_EQ(c->LastRequestURL(), peer.Url("/cmds"));

  // a changed reply is applied; "list" wins over "cmd-list"
  box.Set(R"({"list":[{"id":"cc1","type":"test.counting","conf":{"v":2}}],"cmd-list":[{"id":"ccX","type":"test.counting"}]})");
  c->Request();
  EXPECT_EQ(gCountingConfs.load() - before, 2);
  EXPECT_TRUE(plgbase::FindPluginByID("ccX").IsNone());

  // force-reload applies an unchanged reply once more
  ASSERT_FALSE(Apply(R"({"id":"cmd1","type":"net.http.cmd.clt","conf":{"force-reload":1}})").err);
  c->Request();
  EXPECT_EQ(gCountingConfs.load() - before, 3);

  box.Set(R"({"nothing":1})");
  c->Request();
  EXPECT_EQ(gCountingConfs.load() - before, 3);
  ASSERT_FALSE(Apply(R"({"id":"cmd1","type":"NONE"})").err);
  ASSERT_FALSE(Apply(R"({"id":"cc1","type":"NONE"})").err);
}

TEST(CommandClient, OnlyTypesOnTheAllowListAreApplied) {
  ReplyBox box;
  testpeer::LocalPeer peer([&](whttp::ResponseWriter& w, whttp::Request&) { w.Write(box.Get()); });
  ASSERT_FALSE(Apply(R"({"id":"cmd2","type":"net.http.cmd.clt","conf":{"url":")" + peer.Url("/c") +
                     R"(","allow-types":"test.counting;test.other"}})")
                   .err);
  auto* c = plug<plgnet::PlgCmdHttpClt>("cmd2");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->AllowTypes(), (std::set<std::string>{"test.counting", "test.other"}));
  // the first item goes in, the list stops at the refused shell-like item
  box.Set(R"([{"id":"ok2","type":"test.counting"},{"id":"sh2","type":"test.http.doonly"},{"id":"ok3","type":"test.counting"}])");
  c->Request();
  EXPECT_FALSE(plgbase::FindPluginByID("ok2").IsNone());
  EXPECT_TRUE(plgbase::FindPluginByID("sh2").IsNone());
  EXPECT_TRUE(plgbase::FindPluginByID("ok3").IsNone());
  EXPECT_EQ(c->RequestSuccN(), 1);

  // an allowed type must not replace a plug-in of another kind (the control API)
  box.Set(R"([{"id":"ctl","type":"test.counting"}])");
  c->Request();
  EXPECT_NE(plug<plgnet::NetHttpPlgCtrl>("ctl"), nullptr);

  // releasing is a type of its own
  box.Set(R"([{"id":"ok2","type":"NONE"}])");
  c->Request();
  EXPECT_FALSE(plgbase::FindPluginByID("ok2").IsNone());

  // no allow-list: nothing is applied
  ASSERT_FALSE(Apply(R"({"id":"cmd3","type":"net.http.cmd.clt","conf":{"url":")" + peer.Url("/c3") + R"("}})").err);
  box.Set(R"([{"id":"ok4","type":"test.counting"}])");
  plug<plgnet::PlgCmdHttpClt>("cmd3")->Request();
  EXPECT_TRUE(plgbase::FindPluginByID("ok4").IsNone());
  for (const char* id : {"cmd2", "cmd3", "ok2"}) (void)Apply(std::string(R"({"id":")") + id + R"(","type":"NONE"})");
}

TEST(CommandClient, ListsComeOnlyFromHttpsOrLoopback) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {{"https://cmd.example.org/list", true}, {"http://127.0.0.1:8/x", true}, {"http://localhost/x", true},
               {"http://[::1]:9/x", true},             {"http://cmd.example.org/x", false},
               {"http://10.0.0.8/x", false},           {"ftp://127.0.0.1/x", false},
               {"http://127.0.0.1.nip.example/x", false}, {"not a url", false}};
  for (const auto& c : cases) EXPECT_EQ(plgnet::UrlIsHttpsOrLoopback(c.url), c.ok) << c.url;

  // a plain-http source elsewhere is never fetched
  ASSERT_FALSE(Apply(R"({"id":"cmd4","type":"net.http.cmd.clt","conf":{"url":"http://cmd.invalid/list","allow-types":["test.counting"]}})").err);
  auto* c = plug<plgnet::PlgCmdHttpClt>("cmd4");
  ASSERT_NE(c, nullptr);
  c->Request();
  EXPECT_EQ(c->LastResp(), "");
  EXPECT_EQ(c->RequestSuccN(), 0);
  (void)Apply(R"({"id":"cmd4","type":"NONE"})");
}

TEST(NotifyClient, CountsOnlyRepliesWithoutFailureCode) {
  ReplyBox box;
  testpeer::LocalPeer peer([&](whttp::ResponseWriter& w, whttp::Request&) { w.Write(box.Get()); });
  box.Set(R"({"code":-1,"msg":"later"})");
  ASSERT_FALSE(Apply(R"({"id":"nt1","type":"net.http.clt.notify","conf":{"url":")" + peer.Url("/n") + R"("}})").err);
  auto* n = plug<plgnet::PlgHttpCltNotify>("nt1");
  ASSERT_NE(n, nullptr);
  n->Request();
  EXPECT_EQ(n->RequestSuccN(), 0);
  EXPECT_NE(n->LastResp().find("later"), std::string::npos) << n->LastResp();
  box.Set(R"({"code":0})");
  n->Request();
  EXPECT_EQ(n->RequestSuccN(), 1);
  EXPECT_EQ(n->LastRequestURL(), peer.Url("/n"));
  Reply st = Call("GET", "/plug/nt1/status");
  EXPECT_NE(st.body.find("last-url"), std::string::npos);
  (void)Apply(R"({"id":"nt1","type":"NONE"})");
}

// A peer that records posted packages; the first post can be held back.
struct PostSink {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<wrapper::SuperValue> delivered;
  int status = 200;
  int holdAt = 0;  // the attempt (from 1) that waits for release
  bool held = false, release = false;
  int attempts = 0;

  void handle(whttp::ResponseWriter& w, whttp::Request& r) {
    std::unique_lock lk(mu);
    ++attempts;
    if (attempts == holdAt) {
      held = true;
      cv.notify_all();
      cv.wait_for(lk, std::chrono::seconds(60), [&] { return release; });
    }
    auto v = wrapper::NewSVFromBuf(r.Body);
    if (status != 404 && status != 503 && v.ok()) delivered.push_back(*v.value);
    w.WriteHeader(status);
    w.Write(R"({"code":0})");
  }
  std::vector<int64_t> sizes() {
    std::lock_guard lk(mu);
    std::vector<int64_t> s;
    for (auto& p : delivered) s.push_back(p.ValueByName("list").Count());
    return s;
  }
};

TEST(CacheClient, BurstBecomesFullPackagesAndStatus500CountsAsDelivered) {
  PostSink sink;
  sink.holdAt = 1;
  sink.status = 500;
  testpeer::LocalPeer peer([&](whttp::ResponseWriter& w, whttp::Request& r) { sink.handle(w, r); });
  EXPECT_EQ(plgnet::PlgCacheHttpClt().SendKVs("t", {}).Msg(), "插件尚未进行初始化");
  ASSERT_FALSE(Apply(R"({"id":"cache1","type":"net.http.cache.clt","conf":{"url":")" + peer.Url("/p") +
                     R"(","idle_sleep_interval_secs":0}})")
                   .err);
  auto* c = plug<plgnet::PlgCacheHttpClt>("cache1");
  ASSERT_NE(c, nullptr);
  ASSERT_FALSE(c->SendKVs("first", {Any(std::string("n")), Any(int64_t(0))}));
  {
    std::unique_lock lk(sink.mu);
    ASSERT_TRUE(sink.cv.wait_for(lk, std::chrono::seconds(60), [&] { return sink.held; }));
  }
  // the worker is inside its first post: these 25 arrive at once
  for (int i = 1; i <= 25; ++i) ASSERT_FALSE(c->SendKVs("burst", {Any(std::string("n")), Any(int64_t(i))}));
  EXPECT_EQ(c->SendKVs("odd", {Any(std::string("n"))}).Msg(), "kv Pairs 长度必须是双数");
  {
    std::lock_guard lk(sink.mu);
    sink.release = true;
  }
  sink.cv.notify_all();
  ASSERT_TRUE(testpeer::WaitFor([&] { return sink.sizes().size() >= 4; }));
  EXPECT_EQ(sink.sizes(), (std::vector<int64_t>{1, 10, 10, 5}));
  {
    std::lock_guard lk(sink.mu);
    EXPECT_EQ(sink.attempts, 4);  // a 500 is not posted again
    EXPECT_EQ(sink.delivered[1].ValueByName("list").ValueByIndex(0).StringByName("topic", ""), "burst");
    EXPECT_EQ(sink.delivered[1].ValueByName("list").ValueByIndex(0).AsInt64("n", 0), 1);
    EXPECT_GT(sink.delivered[1].AsInt64("t", 0), 0);
  }
  // the sink has the last package before the client has its reply and
  // takes it off the cache
  std::string status;
  EXPECT_TRUE(testpeer::WaitFor([&] {
    status = Call("GET", "/plug/cache1/status").body;
    return status.find("cache(pacakge):0, max:5") != std::string::npos;
  })) << status;
  (void)Apply(R"({"id":"cache1","type":"NONE"})");
}

TEST(CacheClient, PackagesWaitThrough503AndTheOldestIsDropped) {
  PostSink sink;
  sink.status = 503;
  sink.holdAt = 2;
  testpeer::LocalPeer peer([&](whttp::ResponseWriter& w, whttp::Request& r) { sink.handle(w, r); });
  ASSERT_FALSE(Apply(R"({"id":"cache2","type":"net.http.cache.clt","conf":{"url":")" + peer.Url("/p") +
                     R"(","idle_sleep_interval_secs":0}})")
                   .err);
  auto* c = plug<plgnet::PlgCacheHttpClt>("cache2");
  ASSERT_NE(c, nullptr);
  wrapper::SuperValue rec;
  rec.SetKeyValue("only", std::string("one"));
  ASSERT_FALSE(c->SendKVs("ignored", {plgbase::AnyFromSV(rec)}));
  {
    // the second attempt of the same package is held while 50 records arrive
    std::unique_lock lk(sink.mu);
    ASSERT_TRUE(sink.cv.wait_for(lk, std::chrono::seconds(60), [&] { return sink.held; }));
  }
  for (int i = 0; i < 50; ++i) ASSERT_FALSE(c->SendKVs("t", {Any(std::string("n")), Any(int64_t(i))}));
  {
    std::lock_guard lk(sink.mu);
    sink.release = true;
  }
  sink.cv.notify_all();
  ASSERT_TRUE(testpeer::WaitFor([&] { return c->RecordsWaiting() == 0 && c->PackagesWaiting() == 5; }));
  {
    std::lock_guard lk(sink.mu);
    sink.status = 200;
  }
  ASSERT_TRUE(testpeer::WaitFor([&] { return c->PackagesWaiting() == 0 && sink.sizes().size() >= 5; }));
  std::lock_guard lk(sink.mu);
  ASSERT_EQ(sink.delivered.size(), 5u);
  // the one-record package was the oldest and made room for the sixth
  EXPECT_EQ(sink.delivered[0].ValueByName("list").ValueByIndex(0).AsInt64("n", -1), 0);
  EXPECT_EQ(sink.delivered[4].ValueByName("list").ValueByIndex(9).AsInt64("n", -1), 49);
  (void)Apply(R"({"id":"cache2","type":"NONE"})");
}

}  // namespace
}  // namespace plgnettest
