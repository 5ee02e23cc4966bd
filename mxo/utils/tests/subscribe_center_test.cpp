// Publish/subscribe centre: synchronous order and results, stop flags, the
// busy guard of mode 0, queued delivery per subscriber, status texts, and
// the listener sets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serial_groups_support.h"
#include "utils/SubscribeCenter.h"
#include "sanitizers.h"

using namespace utils;
using Lines = std::vector<std::string>;

namespace {

// Collects callback lines under a lock, and get returns a copy, so a test can compare it without
// holding the lock.
struct Recorder {
  std::mutex mu;
  Lines lines;
  void add(std::string s) {
    std::lock_guard lk(mu);
    lines.push_back(std::move(s));
  }
  Lines get() {
    std::lock_guard lk(mu);
    return lines;
  }
};

// Builds a callback that writes "who:topic:subscriber:data:sender" and then gives the chosen
// answer and stop flag. It keeps a reference to the recorder, so the recorder must live as long as
// the callback can run.
SubscribeCallback rec(Recorder& r, const std::string& who, bool answer = true, bool setStop = false) {
  return [&r, who, answer, setStop](const Any& sender, const std::string& topic, const Any& subId, const Any& data,
                                    const Any&, bool& stop) {
    r.add(who + ":" + topic + ":" + subId.Text() + ":" + data.Text() + ":" + sender.Text());
    if (setStop) stop = true;
    return answer;
  };
}

}  // namespace

TEST(SubscribeCenterSync, AllTopicFirstAndResultCounts) {
  auto c = NewSubscribeCenter();
  Recorder r;
  // No subscriber and no topic is not an error: the result is 0.
  EXPECT_EQ(c->DispatchData("nobody", Any("s"), Any(1), Any()), 0);
  EXPECT_EQ(c->ChannelCount(), 0);  // publishing creates no topic

  c->SubscribeChannel("t", Any("a"), rec(r, "A"));
  c->SubscribeChannel("t", Any("b"), rec(r, "B"));
  c->SubscribeAllChannel(Any("all"), rec(r, "ALL"));
  EXPECT_EQ(c->DispatchData("t", Any("s"), Any(7), Any()), 3);
  Lines got = r.get();
  // Stops the test here if lines are missing, because the next checks index the list and step past
  // its first entry.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "ALL:t:all:7:s");  // the real topic, not "*"
  // The order among a topic's own subscribers is left open, so they are compared as a set.
  EXPECT_EQ(std::set<std::string>(got.begin() + 1, got.end()), (std::set<std::string>{"A:t:a:7:s", "B:t:b:7:s"}));

  // answers of false are not counted; the all-topic flag turns those off
  c->SubscribeChannel("u", Any("x"), rec(r, "X", false));
  // X runs but answers false, so the 1 comes from the all-topic subscriber. With the flag at 0 the
  // same call gives 0.
  EXPECT_EQ(c->DispatchSimple("u", Any(1)), 1);
  c->AllTopicDispFlag = 0;
  EXPECT_EQ(c->DispatchSimple("u", Any(1)), 0);
  EXPECT_EQ(c->DispatchSimple("t", Any(1)), 2);
}

TEST(SubscribeCenterSync, StopFlagEndsOnlyItsRecord) {
  auto c = NewSubscribeCenter();
  Recorder r;
  c->SubscribeAllChannel(Any("all"), rec(r, "ALL", true, true));
  c->SubscribeChannel("t", Any("a"), rec(r, "A", true, true));
  c->SubscribeChannel("t", Any("b"), rec(r, "B", true, true));
  // the all-topic stop leaves the topic's subscribers their turn; the
  // first topic subscriber's stop skips the other
  EXPECT_EQ(c->DispatchData("t", Any(), Any(1), Any()), 2);
  // Two lines, not three: the all-topic one and whichever of A and B came first.
  EXPECT_EQ(r.get().size(), 2u);
}

TEST(SubscribeCenterSync, SubscriptionBookkeeping) {
  auto c = NewSubscribeCenter();
  Lines events;
  // Writes the events as sign, topic and the count after the change, so "+t2" means that t now has
  // two subscribers.
  c->OnSubChannel = [&](const std::string& t, int n) { events.push_back("+" + t + std::to_string(n)); };
  c->OnUnSubChannel = [&](const std::string& t, int n) { events.push_back("-" + t + std::to_string(n)); };
  Recorder r;
  c->SubscribeChannel("t", Any("a"), rec(r, "first"));
  // The same id replaces the earlier callback: the count stays 1, but the hook fires again, which
  // gives the second "+t1" below.
  c->SubscribeChannel("t", Any("a"), rec(r, "second"));
  EXPECT_EQ(c->ChannelSubscribeCount("t"), 1);
  c->DispatchSimple("t", Any(1));
  EXPECT_EQ(r.get(), (Lines{"second:t:a:1:<nil>"}));
  c->SubscribeChannel("t", Any(2), rec(r, "num"));  // ids of any kind; "2" is not 2
  c->SubscribeChannel("t", Any("2"), rec(r, "txt"));
  EXPECT_EQ(c->ChannelSubscribeCount("t"), 3);

  EXPECT_FALSE(c->UnsubscribeChannel("absent", Any("a")));
  // This form returns how many subscribers are left, or -1 if the topic does not exist. An unknown
  // id on an existing topic returns the unchanged count, as with "nope" below.
  EXPECT_EQ(c->UnsubscribeChannelV0("absent", Any("a")), -1);
  EXPECT_FALSE(c->UnsubscribeChannel("t", Any("zz")));
  EXPECT_TRUE(c->UnsubscribeChannel("t", Any("a")));
  EXPECT_EQ(c->UnsubscribeChannelV0("t", Any(2)), 1);
  EXPECT_EQ(c->UnsubscribeChannelV0("t", Any("nope")), 1);
  c->SubscribeAllChannel(Any("x"), rec(r, "x"));
  EXPECT_TRUE(c->UnSubscribeAllChannel(Any("x")));
  EXPECT_FALSE(c->UnSubscribeAllChannel(Any("x")));
  // Removals that found nothing leave no event. The all-topic record reports under the name "*".
  EXPECT_EQ(events, (Lines{"+t1", "+t1", "+t2", "+t3", "-t2", "-t1", "+*1", "-*0"}));
  // a topic stays when its last subscriber leaves
  EXPECT_TRUE(c->UnsubscribeChannel("t", Any("2")));
  // One topic, none with subscribers; the all-topic record is not part of either number.
  EXPECT_EQ(c->ChannelCountEx(), (std::pair<int, int>{1, 0}));
}

TEST(SubscribeCenterSync, ModeZeroRefusesABusyRecord) {
  auto c = NewSubscribeCenter();
  std::promise<void> entered, leave;
  // A shared future can be waited on from inside the callback while the test thread keeps the
  // promise that opens it.
  auto leaveF = leave.get_future().share();
  c->SubscribeChannel("t", Any("slow"), [&](const Any&, const std::string&, const Any&, const Any& d, const Any&, bool&) {
    // Just the value 1 blocks, so the promise is set once and the later publications run straight
    // through.
    if (d == Any(1)) {
      entered.set_value();
      leaveF.wait();
    }
    return true;
  });
  std::thread first([&] { EXPECT_EQ(c->DispatchSimple("t", Any(1)), 1); });
  // Waits until the first dispatch is inside its callback; without this the second one could
  // arrive before the record is busy.
  entered.get_future().wait();
  // With a limit of zero and a short sleep, the running callback is surely overdue, so the refusal
  // below also writes its warning.
  c->BusyWarnAfter = Duration(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  testing::internal::CaptureStderr();
  EXPECT_EQ(c->DispatchSimple("t", Any(2)), -1);
  std::string warn = testing::internal::GetCapturedStderr();
  EXPECT_NE(warn.find("[SubscribeCenter]["), std::string::npos) << warn;
  EXPECT_NE(warn.find("][警告]通道[t]逻辑执行堵塞, lastdispinfo:["), std::string::npos) << warn;
  EXPECT_NE(c->StatusString().find("阻塞的分发通道:\r\n["), std::string::npos);

  // a free topic still delivers while the busy one refuses: -1 + 1
  c->SubscribeChannel("free", Any("f"), [](auto&, auto&, auto&, auto&, auto&, bool&) { return true; });
  // The guard belongs to each topic's record, so a stuck callback on t does not touch this one.
  EXPECT_EQ(c->DispatchSimple("free", Any(3)), 1);
  leave.set_value();
  first.join();
  // After the join the record is free again and delivers normally.
  EXPECT_EQ(c->DispatchSimple("t", Any(4)), 1);

  // a busy all-topic record refuses every publication there
  auto d = NewSubscribeCenter();
  std::promise<void> in2, out2;
  auto out2F = out2.get_future().share();
  d->SubscribeAllChannel(Any("all"), [&](auto&, const std::string& t, auto&, auto&, auto&, bool&) {
    if (t == "block") {
      in2.set_value();
      out2F.wait();
    }
    return true;
  });
  d->SubscribeChannel("x", Any("s"), [](auto&, auto&, auto&, auto&, auto&, bool&) { return true; });
  std::thread blocker([&] { d->DispatchSimple("block", Any()); });
  in2.get_future().wait();
  // The refused all-topic record adds -1 and the topic's subscriber adds 1, so the sum is 0
  // although one callback ran. Once the blocker has left, the same call gives 1 + 1 = 2.
  EXPECT_EQ(d->DispatchSimple("x", Any()), 0);
  out2.set_value();
  blocker.join();
  EXPECT_EQ(d->DispatchSimple("x", Any()), 2);
}

TEST(SubscribeCenterSync, ModeOneOverlapsAndCallbacksMayRepublish) {
  auto c = NewSubscribeCenter();
  c->ConfigDispMode(1);
  // The first counts the callbacks running now, the second the highest number seen together. Two
  // threads publish to one subscriber, and a peak of 2 proves that mode 1 lets them overlap.
  std::atomic<int> inside{0}, maxInside{0};
  c->SubscribeChannel("t", Any("s"), [&](auto&, auto&, auto&, auto&, auto&, bool&) {
    int n = ++inside;
    maxInside = std::max(maxInside.load(), n);
    // stay inside until the other dispatch has come in too (the first one out
    // must not keep the other waiting: it waits on the peak, not on who is in)
    for (int i = 0; i < 400 * testsupport::kWaitCeilingScale && maxInside.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    maxInside = std::max(maxInside.load(), inside.load());
    --inside;
    return true;
  });
  std::thread a([&] { c->DispatchSimple("t", Any()); });
  std::thread b([&] { c->DispatchSimple("t", Any()); });
  a.join();
  b.join();
  EXPECT_EQ(maxInside.load(), 2);

  // in mode 0 a callback publishing to its own topic is refused as busy,
  // and a callback that throws leaves the topic free for the next one
  auto m = NewSubscribeCenter();
  int inner = 0;
  m->SubscribeChannel("t", Any("s"), [&](auto&, auto&, auto&, const Any& d, auto&, bool&) -> bool {
    // The nested call comes while the outer one still holds the record, so it gets -1, and the
    // outer one still counts its own callback as 1.
    if (d == Any("again")) inner = m->DispatchSimple("t", Any("nested"));
    if (d == Any("throw")) throw std::runtime_error("boom");
    return true;
  });
  EXPECT_EQ(m->DispatchSimple("t", Any("again")), 1);
  EXPECT_EQ(inner, -1);
  // In synchronous delivery the exception passes through to the publisher. The next line shows
  // that the record was released on the way out.
  EXPECT_THROW(m->DispatchSimple("t", Any("throw")), std::runtime_error);
  EXPECT_EQ(m->DispatchSimple("t", Any("ok")), 1);
}

// Three subscribers each get 500 values through an executor with one thread per group, and each
// must see them in the order they were published.
TEST(SubscribeCenterAsync, QueuedPerSubscriberInOrder) {
  auto ex = std::make_shared<testsupport::SerialGroups>();
  auto c = NewSubscribeCenter();
  c->UseExecutor(ex);
  c->ConfigASyncDispatch(true).ConfigDispMode(1);
  std::mutex mu;
  std::map<std::string, std::vector<int>> got;
  std::map<std::string, std::thread::id> threads;
  std::atomic<bool> sameThreadAsPublisher{false};
  auto me = std::this_thread::get_id();
  for (std::string id : {"a", "b", "c"})
    c->SubscribeChannel("t", Any(id), [&, id](auto&, auto&, const Any& sub, const Any& d, auto&, bool& stop) {
      // The three workers share the maps below, so the lock is needed even though each
      // subscriber's own calls come one after another.
      std::lock_guard lk(mu);
      if (std::this_thread::get_id() == me) sameThreadAsPublisher = true;
      got[sub.Text()].push_back(static_cast<int>(*d.Get<int32_t>()));
      stop = true;  // no effect on queued delivery
      return false;
    });
  // Keeps the workers from starting a task, so the 3 below can only be the number of accepted
  // posts.
  ex->Hold();
  // the result counts accepted posts, before any callback ran
  EXPECT_EQ(c->DispatchSimple("t", Any(0)), 3);
  {
    std::lock_guard lk(mu);
    EXPECT_TRUE(got.empty());
  }
  ex->Release();
  // The remaining 499 values stay far below the default queue limit of 4096 per group, so no post
  // is refused for lack of room.
  for (int i = 1; i < 500; ++i) ASSERT_EQ(c->DispatchSimple("t", Any(i)), 3);
  // The results are complete only when the queues are empty and the last callbacks have returned.
  ex->Drain();
  std::vector<int> want(500);
  for (int i = 0; i < 500; ++i) want[i] = i;
  for (std::string id : {"a", "b", "c"}) EXPECT_EQ(got[id], want) << id;
  EXPECT_FALSE(sameThreadAsPublisher.load());
  std::string block = c->ChannelStatusString("t");
  EXPECT_NE(block.find("push:\t"), std::string::npos);
  EXPECT_NE(block.find(" 1500\r\npop:\t"), std::string::npos) << block;
  // One monitor counts callbacks, 3 * 500 = 1500, and the other publications, 500.
  EXPECT_EQ(c->Monitor_Exec->CurrN.load(), 1500);
  EXPECT_EQ(c->Monitor_Push->CurrN.load(), 500);
  // The callbacks use locals declared after the executor, which are destroyed before it. Stopping
  // here ends the workers while those locals still exist.
  ex->Stop();
}

TEST(SubscribeCenterAsync, RefusedPostRecordsItsWarning) {
  // The 2 is the queue limit per group. With the workers held, two posts fill it and the third is
  // refused.
  auto ex = std::make_shared<testsupport::SerialGroups>(2);
  auto c = NewSubscribeCenter();
  c->Id = "centre-1";
  c->UseExecutor(ex);
  c->ConfigASyncDispatch(true);
  std::atomic<int> runs{0};
  // Longer than the warning shows: the text checked below holds 80 characters of the id and the
  // first 128 of the 200 data bytes, written as hex.
  std::string longId(100, 'i');
  c->SubscribeChannel("t", Any(longId), [&](auto&, auto&, auto&, auto&, auto&, bool&) {
    ++runs;
    return true;
  });
  ex->Hold();
  Bytes data(200);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(c->DispatchSimple("t", Any(data)), 1);
  EXPECT_EQ(c->DispatchSimple("t", Any(data)), 1);
  EXPECT_EQ(c->DispatchSimple("t", Any(data)), 0);  // the subscriber's queue holds 2
  std::string w = c->LastWarnTaskPush();
  std::string hex;
  // The data bytes count up from 0, so the expected text runs from 00 to 7F.
  for (int i = 0; i < 128; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", i);
    hex += b;
  }
  EXPECT_NE(w.find("][centre-1]压入订阅者[" + std::string(80, 'i') + "](channelid:t, data:" + hex +
                   "), 处理任务队列时异常:queue full\n"),
            std::string::npos)
      << w;
  EXPECT_EQ(w.front(), '[');
  EXPECT_NE(c->ChannelStatusString("t").find("fail:\t1\r\n"), std::string::npos);

  // a hook takes the warning instead of the record
  std::string hooked;
  c->OnPushFail = [&](const std::string& s) { hooked = s; };
  // The queue is still full, so this post fails too, but its warning goes to the hook and the
  // stored record keeps the earlier text.
  EXPECT_EQ(c->DispatchSimple("t", Any("x")), 0);
  EXPECT_NE(hooked.find("data:x)"), std::string::npos);
  EXPECT_EQ(c->LastWarnTaskPush(), w);
  ex->Release();
  ex->Drain();
  // The two accepted posts ran after Release; the two refused ones are gone and are not tried
  // again.
  EXPECT_EQ(runs.load(), 2);

  // switching off a private executor stops it: later posts are refused
  c->ConfigASyncDispatch(false);
  // Delivery is back on the calling thread, so the callback has already run when the call returns
  // and the counter can be read at once.
  EXPECT_EQ(c->DispatchSimple("t", Any("sync again")), 1);
  EXPECT_EQ(runs.load(), 3);
}

TEST(SubscribeCenterStatus, TextsAndListings) {
  auto c = NewSubscribeCenter();
  for (std::string t : {"a", "b", "c"})
    c->SubscribeChannel(t, Any("s"), [](auto&, auto&, auto&, auto&, auto&, bool&) { return true; });
  // Leaves c as a topic without subscribers, the case that the listings below sort last or leave
  // out.
  c->UnsubscribeChannel("c", Any("s"));
  c->DispatchSimple("a", Any());

  std::string blk = c->ChannelStatusString("b");
  // A topic that has had no publication shows zero counts and empty last-dispatch fields, but the
  // lines themselves stay.
  EXPECT_EQ(blk, "id:\tb\r\nsub-n:\t1\r\npush:\t0(s) 0\r\npop:\t0(s) 0\r\nfail:\t0\r\nlastdisp_t:\t\r\nlastdisp_str:\t\r\n");
  EXPECT_EQ(c->ChannelStatusString("zz"), "");
  std::string a = c->ChannelStatusString("a");
  // Compares the date part of the stamp, since the time of day moves on between the two readings.
  EXPECT_NE(a.find("lastdisp_str:\t[" + DateTimeString2(Time::Now()).substr(0, 10)), std::string::npos) << a;

  // n of 0 still writes one block; blocks end with an extra line end
  EXPECT_EQ(c->ChannelDetails(0).find("id:\t"), 0u);
  // Counts blocks by their first label, so the result does not depend on the other lines of a
  // block.
  auto count = [](const std::string& s) {
    size_t n = 0;
    for (size_t p = s.find("id:\t"); p != std::string::npos; p = s.find("id:\t", p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(c->ChannelDetails(0)), 1u);
  EXPECT_EQ(count(c->ChannelDetails(2)), 2u);
  // Asking for more blocks than there are topics gives the three that exist.
  EXPECT_EQ(count(c->ChannelDetails(10)), 3u);
  // a topic with subscribers comes before one without
  EXPECT_EQ(c->ChannelDetails(3).rfind("id:\tc"), c->ChannelDetails(3).rfind("id:\t"));

  EXPECT_EQ(c->StatusSimple(), "channel total/live(sub > 0):3/2");
  std::string latest = c->LatestChannel(Duration(60LL * 1000000000));
  EXPECT_EQ(latest.rfind("channel num:3\r\nlatestChannel:\r\n", 0), 0u);
  EXPECT_NE(latest.find("b[], sub:1\r\n"), std::string::npos);
  EXPECT_EQ(latest.find("c["), std::string::npos);
  // Just a was published to within the last sixty seconds; subscribing alone does not put a topic
  // on this list.
  EXPECT_EQ(c->GetChannelIDListEx(Duration(60LL * 1000000000)), (std::vector<std::string>{"a"}));
  EXPECT_EQ(c->GetChannelIDList().size(), 3u);
  // The first function chooses the topics with subscribers, a and b, and the second sorts by
  // falling id, so b comes first.
  auto live = c->ListChannelEx([](const std::string&, const subscribeChannel& ch) { return ch.SubCount() > 0; },
                               [](const subscribeChannel& x, const subscribeChannel& y) { return x.id > y.id; });
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0]->id, "b");
  EXPECT_EQ(c->StatusString(), "channel num:3\r\n阻塞的分发通道:\r\n");
  EXPECT_EQ(c->String().rfind("SubscribeCenter-0x", 0), 0u);
  EXPECT_TRUE(CheckDefaultSubscribeCenter());
  EXPECT_EQ(DefaultSubscribeCenter(), DefaultSubscribeCenter());
}

namespace {
// A sender object with its own text, so that the status line has something recognisable to show.
class Named : public Object {
 public:
  bool HasText() const override { return true; }
  std::string ToString() const override { return "ep-1"; }
};
}  // namespace

// The last sender is shown while it lives but not kept alive: an endpoint
// that sent through the centre of the target it holds would otherwise never go.
TEST(SubscribeCenterStatus, LastSenderIsShownButNotKept) {
  auto c = NewSubscribeCenter();
  c->SubscribeChannel("a", Any("s"), [](auto&, auto&, auto&, auto&, auto&, bool&) { return true; });
  auto sender = std::make_shared<Named>();
  std::weak_ptr<Named> weak = sender;
  c->DispatchData("a", Any(sender), Any(), Any());
  EXPECT_NE(c->ChannelStatusString("a").find("] sender ep-1\r\n"), std::string::npos) << c->ChannelStatusString("a");
  sender.reset();
  // The test held the one remaining owner, so an expired pointer shows that the centre kept no
  // owning reference to the sender.
  EXPECT_TRUE(weak.expired());
  EXPECT_NE(c->ChannelStatusString("a").find("] sender <nil>\r\n"), std::string::npos);
  // A text sender has no owner to wait for and is still shown after the call.
  c->DispatchData("a", Any("plain"), Any(), Any());
  EXPECT_NE(c->ChannelStatusString("a").find("] sender plain\r\n"), std::string::npos);
}

namespace {
// Stands for an object that is no centre itself but can hand one out; the pointer may be empty,
// which the test uses.
class HasCentre : public Object, public IGetSubscriber {
 public:
  std::shared_ptr<SubscribeCenter> c;
  std::shared_ptr<SubscribeCenter> GetSubscriber() override { return c; }
};
}  // namespace

TEST(SubscribeCenterStatus, ProbingSubscribersAndListenerSets) {
  auto c = NewSubscribeCenter();
  auto owner = std::make_shared<HasCentre>();
  owner->c = c;
  auto cb = [](auto&, auto&, auto&, auto&, auto&, bool&) { return true; };
  EXPECT_TRUE(TrySubscribeChannel(Any(owner), "t", Any("s"), cb));
  // Here the centre is passed itself, as a plain object, and is recognised without a holder around
  // it.
  EXPECT_TRUE(TrySubscribeChannel(Any(std::static_pointer_cast<Object>(c)), "t", Any("s2"), cb));
  EXPECT_EQ(c->ChannelSubscribeCount("t"), 2);
  EXPECT_TRUE(TryUnSubscribe(Any(owner), "t", Any("s")));
  EXPECT_EQ(c->ChannelSubscribeCount("t"), 1);
  // A holder whose centre is missing makes the attempt return false, as do a plain text and an
  // empty value.
  owner->c = nullptr;
  EXPECT_FALSE(TrySubscribeChannel(Any(owner), "t", Any("s"), cb));
  EXPECT_FALSE(TrySubscribeChannel(Any("text"), "t", Any("s"), cb));
  EXPECT_FALSE(TryUnSubscribe(Any(), "t", Any("s")));

  DispatchList dl;
  EXPECT_EQ(dl.DispatchData(Any("none"), Any(), {}), 0);
  auto d = dl.CheckGetDispatch(Any("sess"));
  // Asking again for the same key returns the existing set, so listeners added through either
  // pointer end up together.
  EXPECT_EQ(dl.CheckGetDispatch(Any("sess")), d);
  Lines calls;
  d->AddListener(Any(1), [&](const Any& s, const AnyList& args) { calls.push_back("1:" + s.Text() + std::to_string(args.size())); });
  // The same listener id replaces the earlier callback; the count stays at 2 and "1b" is what
  // runs.
  d->AddListener(Any(1), [&](const Any& s, const AnyList&) { calls.push_back("1b:" + s.Text()); });
  d->AddListener(Any(2), [&](const Any&, const AnyList& args) { calls.push_back("2:" + args.at(0).Text()); });
  EXPECT_EQ(d->Count(), 2);
  EXPECT_EQ(dl.DispatchData(Any("sess"), Any("S"), {Any("x"), Any(3)}), 2);
  EXPECT_EQ(calls, (Lines{"1b:S", "2:x"}));
  EXPECT_TRUE(d->RemoveListener(Any(2)));
  EXPECT_FALSE(d->RemoveListener(Any(2)));
  // The listener with id 2 is gone, so one call is made.
  EXPECT_EQ(dl.FindDispatch(Any("sess"))->DoDispatch(Any(), {}), 1);
  EXPECT_EQ(dl.FindDispatch(Any("other")), nullptr);
}

namespace {
// Tries about every 5 ms up to the scaled limit, 1000 tries for the default 5000 ms, and asks once
// more after the last sleep.
bool waitFor(const std::function<bool()>& done, int ms = 5000) {
  for (int i = 0; i < ms * testsupport::kWaitCeilingScale / 5; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}
}  // namespace

TEST(SubscribeCenterAsync, SharedExecutorKeepsOrderAndRunsGroupsApart) {
  auto c = NewSubscribeCenterASync();
  EXPECT_TRUE(c->IsAsync());
  EXPECT_EQ(c->InnerTask(), DefaultGroupTaskExecutor());
  std::mutex mu;
  std::map<std::string, std::vector<int>> got;
  std::atomic<int> total{0};
  std::promise<void> slowIn, slowOut;
  auto slowOutF = slowOut.get_future().share();
  c->SubscribeChannel("t", Any("slow"), [&](auto&, auto&, auto&, const Any& d, auto&, bool&) {
    // The first value alone holds this subscriber, so the promise is set once and the other values
    // wait behind it in order.
    if (d == Any(0)) {
      slowIn.set_value();
      slowOutF.wait();
    }
    std::lock_guard lk(mu);
    got["slow"].push_back(*d.Get<int32_t>());
    ++total;
    return true;
  });
  c->SubscribeChannel("t", Any("fast"), [&](auto&, auto&, auto&, const Any& d, auto&, bool&) {
    std::lock_guard lk(mu);
    got["fast"].push_back(*d.Get<int32_t>());
    ++total;
    return true;
  });
  // All posts are accepted while the slow subscriber is stuck, because publishing does not wait
  // for a callback.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(c->DispatchSimple("t", Any(i)), 2);
  slowIn.get_future().wait();
  // one subscriber stuck does not hold the other back
  EXPECT_TRUE(waitFor([&] {
    std::lock_guard lk(mu);
    return got["fast"].size() == 300;
  }));
  slowOut.set_value();
  // Two subscribers with 300 values each make 600. The wait comes before the comparison because
  // this executor is shared and is not drained here.
  EXPECT_TRUE(waitFor([&] { return total.load() == 600; }));
  std::vector<int> want(300);
  for (int i = 0; i < 300; ++i) want[i] = i;
  std::lock_guard lk(mu);
  EXPECT_EQ(got["slow"], want);
  EXPECT_EQ(got["fast"], want);
}

TEST(SubscribeCenterAsync, PrivateExecutorRefusesBeyondItsQueueLimit) {
  auto c = NewSubscribeCenter();
  c->CreateSingleTask();
  EXPECT_EQ(c->GetASyncTaskDefaultMaxQueue(), 4096);
  // A small limit lets 200 publications overrun the queue.
  c->ConfigASyncTaskDefaultMaxQueue(50);
  c->ConfigASyncDispatch(true);
  std::promise<void> in, out;
  auto outF = out.get_future().share();
  std::atomic<int> runs{0};
  c->SubscribeChannel("t", Any("s"), [&](auto&, auto&, auto&, const Any& d, auto&, bool&) {
    if (d == Any(0)) {
      in.set_value();
      outF.wait();
    }
    ++runs;
    return true;
  });
  ASSERT_EQ(c->DispatchSimple("t", Any(0)), 1);
  // Value 0 must have left the queue and be running before the rest is posted, otherwise it would
  // take one of the fifty places.
  in.get_future().wait();
  int accepted = 1;
  for (int i = 1; i < 200; ++i) accepted += c->DispatchSimple("t", Any(i));
  // One running and fifty waiting give about 51; the bounds leave one place of room on either
  // side.
  EXPECT_GE(accepted, 50);
  EXPECT_LE(accepted, 52);
  // The record holds the latest refusal, and with the worker still blocked that is the last value,
  // 199.
  EXPECT_NE(c->LastWarnTaskPush().find("压入订阅者[s](channelid:t, data:199), 处理任务队列时异常:"), std::string::npos)
      << c->LastWarnTaskPush();
  EXPECT_NE(c->StatusSimple().find(", task-warn:["), std::string::npos);
  out.set_value();
  // Every accepted post has to run once the block is lifted, and the refused ones must not add to
  // the count.
  EXPECT_TRUE(waitFor([&] { return runs.load() == accepted; }));
  c->ConfigASyncDispatch(false);  // stops the private executor and waits for it
  EXPECT_EQ(c->DispatchSimple("t", Any(1)), 1);
}

TEST(SubscribeCenterStatus, MonitorsLiveInTheMonitorCentreWhileTheCentreLives) {
  // The monitor centre is shared by the whole process, so the checks use differences from this
  // starting count.
  size_t before = DefaultMonitorCenter().Count();
  {
    auto c = NewSubscribeCenter();
    EXPECT_EQ(DefaultMonitorCenter().Count(), before + 4);  // the centre's two, the all-topic record's two
    c->SubscribeChannel("t", Any("s"), [](auto&, auto&, auto&, auto&, auto&, bool&) { return true; });
    // A new topic brings two more monitors, so four become six.
    EXPECT_EQ(DefaultMonitorCenter().Count(), before + 6);
    MonitorCenter::Entry e;
    EXPECT_TRUE(DefaultMonitorCenter().Get(Any(c->Monitor_Push), e));
  }
  // The inner block has ended and the centre with it, so its monitors and those of its topics must
  // be gone from the shared list.
  EXPECT_EQ(DefaultMonitorCenter().Count(), before);
}
