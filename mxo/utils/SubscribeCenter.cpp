#include "utils/SubscribeCenter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "utils/Bits.h"
#include "utils/StrUtils.h"
#include "utils/UtilsMsgs.h"

namespace utils {

namespace {

constexpr const char* kWarnBusyFmt = msgs::kSubBusyWarn;
constexpr const char* kWarnPushFmt = msgs::kSubPushFailed;
constexpr const char* kBlockedTopics = msgs::kSubBlockedTopics;
constexpr const char* kNoDefaultWorkers = msgs::kNoDefaultWorkers;
constexpr const char* kNoDefaultCenter = msgs::kNoDefaultCenter;

int64_t nowNs() { return Time::Now().UnixNanos(); }

// printf-style with %s placeholders only, filled in order.
std::string fill(const char* fmt, std::initializer_list<std::string> args) {
  std::string out;
  auto it = args.begin();
  for (const char* p = fmt; *p; ++p) {
    if (p[0] == '%' && p[1] == 's' && it != args.end()) {
      out += *it++;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string dataText(const Any& d) {
  if (const Bytes* b = d.Get<Bytes>())
    return BufToHexStr(std::string_view(reinterpret_cast<const char*>(b->data()), b->size()), 128, "");
  return d.Text();
}

}  // namespace

// ====================================================================== monitors

namespace {
void registerMonitor(const std::shared_ptr<MonitorSpeedNTimeRec>& m) { (void)DefaultMonitorCenter().AddMonitor(Any(m)); }
void removeMonitor(const std::shared_ptr<MonitorSpeedNTimeRec>& m) { DefaultMonitorCenter().RemoveMonitorRec(Any(m)); }
}  // namespace

subscribeChannel::subscribeChannel(std::string id, SubscribeCenter* owner) : id(std::move(id)), owner(owner) {
  registerMonitor(popMonitor);
  registerMonitor(pushMonitor);
}

subscribeChannel::~subscribeChannel() {
  removeMonitor(popMonitor);
  removeMonitor(pushMonitor);
}

// ====================================================================== topic record

std::shared_ptr<const subscribeChannel::List> subscribeChannel::snapshot() const {
  std::lock_guard lk(mu_);
  return list_;
}

int subscribeChannel::store(const Any& subId, SubscribeCallback cb) {
  std::lock_guard lk(mu_);
  auto next = std::make_shared<List>(*list_);
  auto fn = std::make_shared<const SubscribeCallback>(std::move(cb));
  bool replaced = false;
  for (auto& e : *next)
    if (e.id == subId) {
      e.cb = fn;
      replaced = true;
      break;
    }
  if (!replaced) next->push_back(Entry{subId, fn});
  list_ = next;
  return static_cast<int>(next->size());
}

int subscribeChannel::remove(const Any& subId) {
  std::lock_guard lk(mu_);
  auto it = std::find_if(list_->begin(), list_->end(), [&](const Entry& e) { return e.id == subId; });
  if (it == list_->end()) return -1;
  auto next = std::make_shared<List>(*list_);
  next->erase(next->begin() + (it - list_->begin()));
  list_ = next;
  return static_cast<int>(next->size());
}

int subscribeChannel::SubCount() const { return static_cast<int>(snapshot()->size()); }

Time subscribeChannel::LastDispTime() const {
  int64_t ns = lastdispNs_.load();
  return ns == 0 ? Time() : Time::UnixNano(ns, Location::Local());
}

std::string subscribeChannel::LastDispStr() const {
  int64_t ns;
  Any sender;
  {
    std::lock_guard lk(mu_);
    ns = lastdispStrNs_;
    if (auto o = lastSenderObj_.lock()) {
      sender = Any(std::move(o));
    } else {
      sender = lastSenderPlain_;
    }
  }
  if (ns == 0) return {};
  return "[" + DateTimeString2(Time::UnixNano(ns, Location::Local())) + "] sender " + sender.Text();
}

// ====================================================================== centre

SubscribeCenter::SubscribeCenter() : allTopic_(std::make_shared<subscribeChannel>("allTopic", this)) {
  registerMonitor(Monitor_Exec);
  registerMonitor(Monitor_Push);
}

SubscribeCenter::~SubscribeCenter() {
  removeMonitor(Monitor_Exec);
  removeMonitor(Monitor_Push);
  std::shared_ptr<GroupTaskExecutor> t;
  {
    std::lock_guard lk(taskMu_);
    if (privateTask_) t = task_;
  }
  if (t) t->Stop();
}

std::shared_ptr<SubscribeCenter> NewSubscribeCenter() {
  auto c = std::make_shared<SubscribeCenter>();
  c->UseExecutor(DefaultGroupTaskExecutor());
  return c;
}

std::shared_ptr<SubscribeCenter> NewSubscribeCenterASync() {
  auto c = NewSubscribeCenter();
  c->ConfigASyncDispatch(true);
  c->ConfigDispMode(1);
  return c;
}

void SubscribeCenter::CreateSingleTask() {
  auto t = NewGroupTaskExecutor();
  std::lock_guard lk(taskMu_);
  task_ = std::move(t);
  privateTask_ = true;
}

void SubscribeCenter::UseExecutor(std::shared_ptr<GroupTaskExecutor> ex) {
  std::lock_guard lk(taskMu_);
  privateTask_ = ex && ex != DefaultGroupTaskExecutor();
  task_ = std::move(ex);
}

std::shared_ptr<GroupTaskExecutor> SubscribeCenter::InnerTask() const {
  std::lock_guard lk(taskMu_);
  return task_;
}

void SubscribeCenter::ConfigInnerTask(int32_t minWorkers, int32_t maxWorkers, int32_t maxQueue) {
  auto t = InnerTask();
  if (!t) throw std::runtime_error(kNoDefaultWorkers);
  t->ConfigWorkers(minWorkers, maxWorkers);
  t->ConfigMaxQueue(maxQueue);
  t->Start();
}

SubscribeCenter& SubscribeCenter::ConfigASyncDispatch(bool on) {
  auto t = InnerTask();
  if (on) {
    // asynchronous delivery cannot run without an executor
    if (!t) throw std::runtime_error(kNoDefaultWorkers);
    asynExec.store(true);
    t->Start();
  } else {
    asynExec.store(false);
    bool priv;
    {
      std::lock_guard lk(taskMu_);
      priv = privateTask_;
    }
    if (t && priv) t->Stop();
  }
  return *this;
}

SubscribeCenter& SubscribeCenter::ConfigASyncTaskMaxWorkNum(int n) {
  auto t = InnerTask();
  bool priv;
  {
    std::lock_guard lk(taskMu_);
    priv = privateTask_;
  }
  if (t && priv) t->ConfigWorkers(0, n);
  return *this;
}

SubscribeCenter& SubscribeCenter::ConfigASyncTaskDefaultMaxQueue(int n) {
  auto t = InnerTask();
  bool priv;
  {
    std::lock_guard lk(taskMu_);
    priv = privateTask_;
  }
  if (t && priv) t->ConfigMaxQueue(n);
  return *this;
}

int SubscribeCenter::GetASyncTaskDefaultMaxQueue() const {
  auto t = InnerTask();
  return t ? t->MaxQueue() : 0;
}

std::shared_ptr<subscribeChannel> SubscribeCenter::findChannel(const std::string& topic) const {
  std::shared_lock lk(mapMu_);
  auto it = listMap_.find(topic);
  return it == listMap_.end() ? nullptr : it->second;
}

std::shared_ptr<subscribeChannel> SubscribeCenter::checkChannel(const std::string& topic) {
  if (auto c = findChannel(topic)) return c;
  std::unique_lock lk(mapMu_);
  auto [it, inserted] = listMap_.try_emplace(topic, nullptr);
  if (inserted) it->second = std::make_shared<subscribeChannel>(topic, this);
  return it->second;
}

std::vector<std::shared_ptr<subscribeChannel>> SubscribeCenter::channels() const {
  std::vector<std::shared_ptr<subscribeChannel>> out;
  std::shared_lock lk(mapMu_);
  out.reserve(listMap_.size());
  for (const auto& [k, v] : listMap_) out.push_back(v);
  return out;
}

void SubscribeCenter::SubscribeChannel(const std::string& topic, const Any& subId, SubscribeCallback cb) {
  int n = checkChannel(topic)->store(subId, std::move(cb));
  if (OnSubChannel) OnSubChannel(topic, n);
}

void SubscribeCenter::SubscribeAllChannel(const Any& subId, SubscribeCallback cb) {
  int n = allTopic_->store(subId, std::move(cb));
  if (OnSubChannel) OnSubChannel("*", n);
}

bool SubscribeCenter::UnsubscribeChannel(const std::string& topic, const Any& subId) {
  auto c = findChannel(topic);
  if (!c) return false;
  int n = c->remove(subId);
  if (n < 0) return false;
  if (OnUnSubChannel) OnUnSubChannel(topic, n);
  return true;
}

int SubscribeCenter::UnsubscribeChannelV0(const std::string& topic, const Any& subId) {
  auto c = findChannel(topic);
  if (!c) return -1;
  int n = c->remove(subId);
  if (n < 0) return c->SubCount();
  if (OnUnSubChannel) OnUnSubChannel(topic, n);
  return n;
}

bool SubscribeCenter::UnSubscribeAllChannel(const Any& subId) {
  int n = allTopic_->remove(subId);
  if (n < 0) return false;
  if (OnUnSubChannel) OnUnSubChannel("*", n);
  return true;
}

int SubscribeCenter::ChannelSubscribeCount(const std::string& topic) const {
  auto c = findChannel(topic);
  return c ? c->SubCount() : 0;
}

// ---------------------------------------------------------------- dispatch

int SubscribeCenter::DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) {
  Monitor_Push->Delta(1);
  int r = 0;
  if (AllTopicDispFlag.load() == 1) r = dispatchRecord(allTopic_, sender, topic, data, tag);
  if (auto c = findChannel(topic)) r += dispatchRecord(c, sender, topic, data, tag);
  return r;
}

int SubscribeCenter::dispatchRecord(const std::shared_ptr<subscribeChannel>& recp, const Any& sender,
                                    const std::string& topic, const Any& data, const Any& tag) {
  if (DispMode.load() == 1) return walkRecord(recp, sender, topic, data, tag);
  subscribeChannel& rec = *recp;
  int32_t expect = 0;
  if (!rec.dispflag.compare_exchange_strong(expect, 1)) {
    int64_t last = rec.lastdispNs_.load();
    if (last != 0 && nowNs() - last > BusyWarnAfter.ns) {
      std::string w = fill(kWarnBusyFmt, {NowString(), topic, rec.LastDispStr()});
      std::fprintf(stderr, "[SubscribeCenter]%s", w.c_str());
    }
    return -1;
  }
  struct Clear {
    std::atomic<int32_t>& f;
    ~Clear() { f.store(0); }
  } clear{rec.dispflag};
  return walkRecord(recp, sender, topic, data, tag);
}

int SubscribeCenter::walkRecord(const std::shared_ptr<subscribeChannel>& recp, const Any& sender,
                                const std::string& topic, const Any& data, const Any& tag) {
  subscribeChannel& rec = *recp;
  int64_t now = nowNs();
  rec.lastdispNs_.store(now);
  {
    std::lock_guard lk(rec.mu_);
    rec.lastdispStrNs_ = now;
    if (const auto* o = sender.ObjPtr()) {
      rec.lastSenderObj_ = *o;
      rec.lastSenderPlain_ = Any();
    } else {
      rec.lastSenderObj_.reset();
      rec.lastSenderPlain_ = sender;
    }
  }
  bool stop = false;
  int n = 0;
  auto list = rec.snapshot();
  for (const auto& e : *list) {
    if (!e.cb || !*e.cb) continue;
    if (deliver(recp, e.cb, e.id, sender, topic, data, tag, stop)) ++n;
    if (stop) break;
  }
  return n;
}

bool SubscribeCenter::deliver(const std::shared_ptr<subscribeChannel>& recp,
                              const std::shared_ptr<const SubscribeCallback>& cb, const Any& subId, const Any& sender,
                              const std::string& topic, const Any& data, const Any& tag, bool& stop) {
  subscribeChannel& rec = *recp;
  if (!asynExec.load()) {
    Monitor_Exec->Delta(1);
    return (*cb)(sender, topic, subId, data, tag, stop);
  }
  auto t = InnerTask();
  Error err;
  if (!t) {
    err = NewError(kNoDefaultWorkers);
  } else {
    // A queued delivery holds what it uses, not the centre: the centre may
    // go while deliveries wait, and its last reference must not be dropped
    // on an executor thread (it stops its private executor).
    std::shared_ptr<MonitorSpeedNTimeRec> exec = Monitor_Exec;
    err = t->PostTask(subId, [recp, exec, cb, sender, topic, subId, data, tag] {
      recp->popMonitor->Delta(1);
      exec->Delta(1);
      bool s = false;
      (void)(*cb)(sender, topic, subId, data, tag, s);
    });
  }
  if (!err) {
    rec.pushMonitor->Delta(1);
    return true;
  }
  rec.fail_cnt.fetch_add(1);
  std::string w = fill(kWarnPushFmt, {NowString(), Id, TrimUtf8Str(subId.Text(), 80), topic, dataText(data), err.Msg()});
  if (OnPushFail) {
    OnPushFail(w);
  } else {
    std::lock_guard lk(warnMu_);
    lastWarnTaskPush_ = std::move(w);
  }
  return false;
}

// ---------------------------------------------------------------- status

int SubscribeCenter::ChannelCount() const {
  std::shared_lock lk(mapMu_);
  return static_cast<int>(listMap_.size());
}

std::pair<int, int> SubscribeCenter::ChannelCountEx() const {
  auto all = channels();
  int live = 0;
  for (const auto& c : all)
    if (c->SubCount() > 0) ++live;
  return {static_cast<int>(all.size()), live};
}

std::vector<std::string> SubscribeCenter::GetChannelIDList() const {
  std::vector<std::string> out;
  for (const auto& c : channels()) out.push_back(c->id);
  return out;
}

std::vector<std::string> SubscribeCenter::GetChannelIDListEx(Duration span) const {
  std::vector<std::string> out;
  int64_t now = nowNs();
  for (const auto& c : channels()) {
    int64_t last = c->lastdispNs_.load();
    if (last != 0 && now - last < span.ns) out.push_back(c->id);
  }
  return out;
}

std::vector<std::shared_ptr<subscribeChannel>> SubscribeCenter::ListChannelEx(const ChannelFilter& filter,
                                                                                const ChannelLess& less) const {
  std::vector<std::shared_ptr<subscribeChannel>> out;
  for (auto& c : channels())
    if (!filter || filter(c->id, *c)) out.push_back(c);
  if (less)
    std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return less(*a, *b); });
  return out;
}

std::string SubscribeCenter::channelBlock(const subscribeChannel& c) const {
  std::string s;
  s += "id:\t" + c.id + "\r\n";
  s += "sub-n:\t" + std::to_string(c.SubCount()) + "\r\n";
  s += "push:\t" + c.pushMonitor->SpeedIO() + "\r\n";
  s += "pop:\t" + c.popMonitor->SpeedIO() + "\r\n";
  s += "fail:\t" + std::to_string(c.fail_cnt.load()) + "\r\n";
  s += "lastdisp_t:\t" + DateTimeString2(c.LastDispTime()) + "\r\n";
  s += "lastdisp_str:\t" + c.LastDispStr() + "\r\n";
  return s;
}

std::string SubscribeCenter::ChannelStatusString(const std::string& topic) const {
  auto c = findChannel(topic);
  return c ? channelBlock(*c) : std::string();
}

std::string SubscribeCenter::ChannelDetails(int n) const {
  auto all = channels();
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    bool as = a->SubCount() > 0, bs = b->SubCount() > 0;
    if (as != bs) return as;
    if (!as) return false;
    int32_t fa = a->fail_cnt.load(), fb = b->fail_cnt.load();
    if (fa > 1024 && fb > 1024) return a->pushMonitor->CurrN.load() > b->pushMonitor->CurrN.load();  // stable: equal keeps its place
    return fa > fb;
  });
  std::string out;
  int written = 0;
  for (const auto& c : all) {
    out += channelBlock(*c) + "\r\n";
    ++written;
    if (written >= n) break;
  }
  return out;
}

std::string SubscribeCenter::StatusSimple() const {
  auto [total, live] = ChannelCountEx();
  std::string s = "channel total/live(sub > 0):" + std::to_string(total) + "/" + std::to_string(live);
  auto t = InnerTask();
  bool priv;
  {
    std::lock_guard lk(taskMu_);
    priv = privateTask_;
  }
  if (t && priv) s += ", task-warn:" + LastWarnTaskPush() + ", task-worker:" + t->StatusSimpleString();
  return s;
}

std::string SubscribeCenter::LatestChannel(Duration span) const {
  auto all = channels();
  std::string s = "channel num:" + std::to_string(all.size()) + "\r\nlatestChannel:\r\n";
  int64_t now = nowNs();
  for (const auto& c : all) {
    int64_t last = c->lastdispNs_.load();
    int n = c->SubCount();
    if (n > 0 || (last != 0 && now - last < span.ns))
      s += c->id + "[" + DateTimeString2(c->LastDispTime()) + "], sub:" + std::to_string(n) + "\r\n";
  }
  return s;
}

std::string SubscribeCenter::StatusString() const {
  if (DispMode.load() == 1) {
    auto t = InnerTask();
    return "task status:\r\n" + (t ? t->StatusString() : std::string());
  }
  auto all = channels();
  std::string s = "channel num:" + std::to_string(all.size()) + "\r\n" + kBlockedTopics;
  for (const auto& c : all)
    if (c->dispflag.load() == 1) s += c->LastDispStr() + "\r\n";
  return s;
}

std::string SubscribeCenter::TaskGroupStatusString(const std::string& groupId) const {
  auto t = InnerTask();
  return t ? t->GroupStatus(groupId) : std::string();
}

std::string SubscribeCenter::String() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "SubscribeCenter-%p", static_cast<const void*>(this));
  return buf;
}

std::string SubscribeCenter::LastWarnTaskPush() const {
  std::lock_guard lk(warnMu_);
  return lastWarnTaskPush_;
}

// ---------------------------------------------------------------- defaults and probing

bool CheckDefaultSubscribeCenter() { return DefaultSubscribeCenter() != nullptr; }

std::shared_ptr<SubscribeCenter> DefaultSubscribeCenter() {
  static const std::shared_ptr<SubscribeCenter> c = NewSubscribeCenter();
  if (!c) throw std::runtime_error(kNoDefaultCenter);
  return c;
}

bool TrySubscribeChannel(const Any& obj, const std::string& topic, const Any& subId, SubscribeCallback cb) {
  if (auto* s = obj.Probe<ISubscribe>()) {
    s->SubscribeChannel(topic, subId, std::move(cb));
    return true;
  }
  if (auto* c = obj.Probe<SubscribeCenter>()) {
    c->SubscribeChannel(topic, subId, std::move(cb));
    return true;
  }
  if (auto* g = obj.Probe<IGetSubscriber>()) {
    auto c = g->GetSubscriber();
    if (!c) return false;
    c->SubscribeChannel(topic, subId, std::move(cb));
    return true;
  }
  return false;
}

bool TryUnSubscribe(const Any& obj, const std::string& topic, const Any& subId) {
  if (auto* s = obj.Probe<IUnSubscribe>()) {
    s->UnsubscribeChannel(topic, subId);
    return true;
  }
  if (auto* c = obj.Probe<SubscribeCenter>()) {
    c->UnsubscribeChannel(topic, subId);
    return true;
  }
  if (auto* g = obj.Probe<IGetSubscriber>()) {
    auto c = g->GetSubscriber();
    if (!c) return false;
    c->UnsubscribeChannel(topic, subId);
    return true;
  }
  return false;
}

// ====================================================================== listener sets

void Dispatch::AddListener(const Any& listenerId, Listener_CallBack cb) {
  auto fn = std::make_shared<const Listener_CallBack>(std::move(cb));
  std::lock_guard lk(mu_);
  for (auto& [k, v] : lst_)
    if (k == listenerId) {
      v = fn;
      return;
    }
  lst_.emplace_back(listenerId, fn);
}

bool Dispatch::RemoveListener(const Any& listenerId) {
  std::lock_guard lk(mu_);
  auto it = std::find_if(lst_.begin(), lst_.end(), [&](const auto& p) { return p.first == listenerId; });
  if (it == lst_.end()) return false;
  lst_.erase(it);
  return true;
}

int Dispatch::Count() const {
  std::lock_guard lk(mu_);
  return static_cast<int>(lst_.size());
}

int Dispatch::DoDispatch(const Any& sender, const AnyList& args) const {
  std::vector<std::shared_ptr<const Listener_CallBack>> snap;
  {
    std::lock_guard lk(mu_);
    for (const auto& p : lst_) snap.push_back(p.second);
  }
  int n = 0;
  for (const auto& cb : snap) {
    if (!cb || !*cb) continue;
    (*cb)(sender, args);
    ++n;
  }
  return n;
}

std::shared_ptr<Dispatch> DispatchList::CheckGetDispatch(const Any& id) {
  std::lock_guard lk(mu_);
  auto& d = lst_[id];
  if (!d) d = std::make_shared<Dispatch>(id);
  return d;
}

std::shared_ptr<Dispatch> DispatchList::FindDispatch(const Any& id) const {
  std::lock_guard lk(mu_);
  auto it = lst_.find(id);
  return it == lst_.end() ? nullptr : it->second;
}

int DispatchList::DispatchData(const Any& id, const Any& sender, const AnyList& args) const {
  auto d = FindDispatch(id);
  return d ? d->DoDispatch(sender, args) : 0;
}

}  // namespace utils
