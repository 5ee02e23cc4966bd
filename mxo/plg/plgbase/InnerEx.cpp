/*
 * Hands data, requests and subscriptions on to a target plug-in that is known by its id. Sending,
 * subscribing and requests go through CheckGetPlug, which gives the cached target or looks it up
 * again, and then probe the target for an interface it offers. The settings and the cached target
 * are guarded by mu_ and are copied out before the target is called. The object's own subscription
 * has a separate lock, subMu_, which is taken before mu_ and never while mu_ is held. Changing the
 * id, Reset and Release each end that subscription before they drop the target.
 */
#include "plg/plgbase/InnerEx.h"

#include "plg/plgbase/PlgDeliver.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgbase/PlgStartup.h"
#include "plg/plgbase/PlgTexts.h"
#include "plg/plgbase/StatusInterval.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/FactoryVars.h"
#include "utils/Format.h"
#include "utils/Logger.h"

namespace plgbase {

using deliver::Via;

// An object is held weakly, so that this link does not keep its owner alive; any other value is
// copied. Exactly one of the two slots is filled and the other is cleared, which LoadOwner relies
// on.
void StoreOwner(const Any& owner, std::weak_ptr<utils::Object>& weak, Any& plain) {
  if (const auto* p = owner.ObjPtr()) {
    weak = *p;
    plain = Any();
  } else {
    weak.reset();
    plain = owner;
  }
}

Any LoadOwner(const std::weak_ptr<utils::Object>& weak, const Any& plain) {
  // If the owner object is gone, the plain slot is returned. StoreOwner left that empty, so a dead
  // owner reads as none.
  if (auto p = weak.lock()) return Any(p);
  return plain;
}

// Gives the id on first use, with 0 meaning not yet set. If two threads draw 7 and 8 at once and 7
// is stored first, the failed exchange loads 7 into d, so both return 7 and 8 is dropped.
uint32_t LazyObjectDNA(std::atomic<uint32_t>& dna) {
  uint32_t d = dna.load();
  if (d != 0) return d;
  uint32_t fresh = utils::NewObjectDNA();
  if (dna.compare_exchange_strong(d, fresh)) return fresh;
  return d;
}

// Returns the cached target while it is alive, and otherwise looks the id up. The cache and the id
// are copied under the lock, and the lookup runs without it, so other users of mu do not wait for
// the search.
Any RefreshPlug(std::mutex& mu, Any& plug, const std::string& plugId) {
  Any cached;
  std::string id;
  {
    std::lock_guard lk(mu);
    cached = plug;
    id = plugId;
  }
  if (!cached.IsNone() && !TargetIsReleased(cached)) return cached;
  // not found yet, or released and perhaps replaced under the same id
  Any found = FindPluginByID(id);
  // A plug-in that is found but already released counts as not found.
  if (!found.IsNone() && TargetIsReleased(found)) found = Any();
  std::lock_guard lk(mu);
  // Stored only if the slot still holds the object read above, so a different target set during
  // the lookup is kept. An empty result is stored too, which lets go of a released target.
  if (deliver::SameObject(plug, cached)) plug = found;
  return found;
}

namespace {
std::string fillAppVars(const std::string& s) { return utils::ReplacePlaceholder(s, "$$", "$$"); }
}  // namespace

Any InnerEx::owner() const {
  std::lock_guard lk(mu_);
  return LoadOwner(ownerPlug_, ownerValue_);
}

void InnerEx::forgetTarget() {
  std::lock_guard lk(mu_);
  plug_ = Any();
}

// Takes either an object with named settings or a bare value, which is then the target id alone.
// confIsChanged_ reports a new id or a new template; a change of topic, prefix or field list does
// not set it.
Error InnerEx::ReloadConf(const SuperValue& conf) {
  confIsChanged_.store(false);
  if (!conf.HasNode()) return Error();
  if (!conf.IsObject()) {
    std::string id = conf.String();
    // An empty id keeps the present one, and an equal id is skipped so that the subscription and
    // the cached target stay.
    if (!id.empty() && id != GetInnerPlugId()) {
      SetInnerPlugId(id);
      (void)CheckGetPlug();
      confIsChanged_.store(true);
    }
    return Error();
  }
  std::string id = conf.StringByName("id", "");
  if (!id.empty() && id != GetInnerPlugId()) {
    SetInnerPlugId(id);
    (void)CheckGetPlug();
    confIsChanged_.store(true);
  }
  conf.CheckExistsStrFunc("templ", [&](const std::string& t) {
    std::string v = fillAppVars(t);
    std::lock_guard lk(mu_);
    // Compared before the assignment below, as afterwards the two would always be equal.
    if (v != templ_) confIsChanged_.store(true);
    templ_ = v;
  });
  conf.CheckExistsStrFunc("jsonfields", [&](const std::string& f) { ConfigJsonFields(f); });
  conf.CheckExistsStrFunc("topic", [&](const std::string& t) {
    std::lock_guard lk(mu_);
    taskTopic_ = fillAppVars(t);
  });
  conf.CheckExistsStrFunc("topic-prefix", [&](const std::string& p) {
    std::lock_guard lk(mu_);
    topicPrefix_ = p;
  });
  return Error();
}

Error InnerEx::ReloadConfAndSubscribe(const SuperValue& conf, SubscribeCallback cb) {
  // Must come first, because the subscription uses the target id and the topic prefix set here.
  ReloadConf(conf);
  return SubscribeFromConf(conf, std::move(cb));
}

Error InnerEx::ReloadTaskConf(const SuperValue& conf, StatusFn statusFn, StatusFn startup, StatusFn shutdown) {
  if (!conf.HasNode()) return Error();
  std::string topic = conf.StringByName("topic", "");
  // Without a topic in the configuration the former one stays in force.
  if (!topic.empty()) SetTaskTopic(topic);
  // Passes pointers to this class's own interval and DNA fields, so the shared helper works on the
  // task timer's state.
  return ApplyStatusInterval(*this, conf, &InnerEx::task_interval_, &InnerEx::task_intervalDNA_, std::move(statusFn),
                             std::move(startup), std::move(shutdown));
}

void InnerEx::ConfigOwnerPlug(const Any& o) {
  std::lock_guard lk(mu_);
  StoreOwner(o, ownerPlug_, ownerValue_);
}
void InnerEx::ConfigJsonFields(const std::string& f) {
  std::lock_guard lk(mu_);
  jsonfields_ = f;
}
void InnerEx::SetTaskTopic(const std::string& t) {
  std::lock_guard lk(mu_);
  if (taskTopic_ != t) taskTopic_ = t;
}
void InnerEx::SetInnerPlugId(const std::string& id) {
  if (id == GetInnerPlugId()) return;
  // Runs before the lock is taken, because unsubscribing may call CheckGetPlug, which locks mu_
  // itself. It also has to come before the id changes, so that a lookup made for it still finds
  // the old target.
  UnSubscribePre();
  std::lock_guard lk(mu_);
  // A new id has not been reached yet, so lostNoTarget may again count and report losses for it.
  if (plugID_ != id) reached_.store(false);
  plugID_ = id;
  plug_ = Any();
}
// Sets the target directly, without a lookup. It is used until it is released; after that
// CheckGetPlug searches by the id.
void InnerEx::SetPlug(const Any& t) {
  std::lock_guard lk(mu_);
  plug_ = t;
}
void InnerEx::SetTypeStr(const std::string& t) {
  std::lock_guard lk(mu_);
  typeStr_ = t;
}
std::string InnerEx::TypeStr() const {
  std::lock_guard lk(mu_);
  return typeStr_;
}
std::string InnerEx::GetInnerPlugId() const {
  std::lock_guard lk(mu_);
  return plugID_;
}
std::string InnerEx::TaskTopic() const {
  std::lock_guard lk(mu_);
  return taskTopic_;
}
std::string InnerEx::TopicPrefix() const {
  std::lock_guard lk(mu_);
  return topicPrefix_;
}
// The subscribed topic belongs to subMu_, not to mu_, so this waits while a subscription is being
// changed.
std::string InnerEx::SubscribeTopic() const {
  std::lock_guard lk(subMu_);
  return subscribeTopic_;
}
std::string InnerEx::Templ() const {
  std::lock_guard lk(mu_);
  return templ_;
}
std::string InnerEx::JsonFields() const {
  std::lock_guard lk(mu_);
  return jsonfields_;
}

Any InnerEx::CheckGetPlug() {
  Any t = RefreshPlug(mu_, plug_, plugID_);
  // Read first so that the flag is written once and not on every send. It stays true until the id
  // changes, even if the target is released later.
  if (!t.IsNone() && !reached_.load(std::memory_order_relaxed)) reached_.store(true, std::memory_order_relaxed);
  return t;
}

// Looks only at the cached slot and makes no lookup, so it is false until a target has been set or
// found.
bool InnerEx::IsValid() {
  if (IsReleased()) return false;
  std::lock_guard lk(mu_);
  return !plug_.IsNone();
}

uint32_t InnerEx::CheckDNA() { return LazyObjectDNA(objdna_); }

// Clears the target and its id but keeps topics, template and owner, so the object can be used
// again with a new id.
void InnerEx::Reset() {
  UnSubscribePre();
  std::lock_guard lk(mu_);
  plug_ = Any();
  plugID_.clear();
}

void InnerEx::Release() {
  // Unsubscribing needs the target, so it comes before the target is forgotten. The id is kept and
  // can still be named in messages.
  UnSubscribePre();
  releaseFlag_.store(1);
  forgetTarget();
}

std::string InnerEx::String() const {
  Any o = owner();
  if (o.IsNone()) return deliver::AddressOf(this) + "-InnerEx";
  return utils::Sprintf("%v(%s)-InnerEx", o, deliver::TypeNameOf(o));
}

// Copies the state under the lock and formats it afterwards, without looking for the target. With
// id "out", no target and 3 losses it gives "out(nil, 3 not handed on)".
std::string InnerEx::StatusString() {
  Any t;
  std::string id, topic;
  {
    std::lock_guard lk(mu_);
    t = plug_;
    id = plugID_;
    topic = taskTopic_;
  }
  if (t.IsNone()) {
    const int64_t lost = noTarget_.load();
    return id + (lost > 0 ? utils::Sprintf("(nil, %lld not handed on)", static_cast<long long>(lost)) : "(nil)");
  }
  return id + "-" + deliver::TypeNameOf(t) + "(" + deliver::AddressOf(t.Obj()) + ")-" + topic;
}

// ---- subscription ----

Error InnerEx::SubscribeFromConf(const SuperValue& conf, SubscribeCallback cb) {
  if (!conf.HasNode()) return Error();
  // A value that is not an object names the target and not a topic, so the topic is empty here and
  // the prefix alone is subscribed.
  std::string topic = conf.IsObject() ? conf.StringByName("topic", "") : std::string();
  topic = ReplacePlaceholderForFileName(fillAppVars(topic));
  return Subscribe(topic, std::move(cb));
}

// Replaces the one subscription that this object keeps for itself. The topic is prefix plus
// argument: "a/" and "b" give "a/b".
Error InnerEx::Subscribe(const std::string& topic, SubscribeCallback cb) {
  if (IsReleased()) return utils::NewError(msgs::kReleased);
  const std::string full = TopicPrefix() + topic;
  // Resolved before subMu_ is taken, so a lookup here does not hold up other users of the
  // subscription state.
  Any target = CheckGetPlug();
  std::lock_guard lk(subMu_);
  // the same subscription on the same object stands; a replaced target gets a new one
  if (full == subscribeTopic_ && (target.IsNone() || deliver::SameObject(target, subTarget_))) return Error();
  if (target.IsNone()) return utils::Errorf(msgs::kNoSubTarget, GetInnerPlugId());
  // Uses the old subscribeTopic_, so it must run before the new topic is stored.
  unsubscribeLocked();
  subscribeTopic_ = full;
  if (full.empty()) return utils::NewError(msgs::kNoSubTopic);
  subTarget_ = target;
  if (auto* s = target.Probe<utils::ISubscribe>()) {
    // self() is the subscriber's id, and unsubscribeLocked passes the same one to remove the
    // entry.
    s->SubscribeChannel(full, self(), std::move(cb));
  } else if (auto c = GetSubscribeFromVal(target)) {
    c->SubscribeChannel(full, self(), std::move(cb));
  }
  return Error();
}

// The caller must hold subMu_. An empty subscribeTopic_ means there is nothing to undo.
void InnerEx::unsubscribeLocked() {
  if (subscribeTopic_.empty()) return;
  // The object that took the subscription is asked first, since the cached target may already be
  // another one.
  Any target = subTarget_.IsNone() ? CheckGetPlug() : subTarget_;
  if (target.IsNone()) return;
  if (auto* u = target.Probe<utils::IUnSubscribe>()) {
    u->UnsubscribeChannel(subscribeTopic_, self());
  } else if (auto c = GetSubscribeFromVal(target)) {
    c->UnsubscribeChannel(subscribeTopic_, self());
  } else {
    return;
  }
  // Cleared only after a target has been asked to unsubscribe; on the early returns the topic
  // stays recorded.
  subscribeTopic_.clear();
  subTarget_ = Any();
}

// Must not be called with mu_ held, as the work below can end in CheckGetPlug, which locks it.
void InnerEx::UnSubscribePre() {
  std::lock_guard lk(subMu_);
  unsubscribeLocked();
}

// Subscribes for a caller who brings its own id. Nothing is recorded here, so neither a new target
// id nor Release ends this subscription; the caller keeps the returned full topic and passes it to
// UnSubscribeEx.
std::pair<std::string, Error> InnerEx::SubscribeEx(const std::string& topic, const Any& subId, SubscribeCallback cb) {
  if (IsReleased()) return {"", utils::NewError(msgs::kReleased)};
  if (topic.empty()) return {"", utils::NewError(msgs::kNeedSubTopic)};
  const std::string full = TopicPrefix() + topic;
  Any target = CheckGetPlug();
  if (target.IsNone()) return {"", utils::Errorf(msgs::kNoSubTarget, GetInnerPlugId())};
  if (auto* s = target.Probe<utils::ISubscribe>()) {
    s->SubscribeChannel(full, subId, std::move(cb));
  } else if (auto c = GetSubscribeFromVal(target)) {
    c->SubscribeChannel(full, subId, std::move(cb));
  } else {
    return {"", utils::Errorf(msgs::kCannotSubscribe, GetInnerPlugId(), target)};
  }
  return {full, Error()};
}

// Takes the full topic as SubscribeEx returned it and adds no prefix, so it still matches if the
// prefix has changed since.
void InnerEx::UnSubscribeEx(const std::string& fullTopic, const Any& subId) {
  Any target = CheckGetPlug();
  if (target.IsNone()) return;
  if (auto* u = target.Probe<utils::IUnSubscribe>()) {
    u->UnsubscribeChannel(fullTopic, subId);
  } else if (auto c = GetSubscribeFromVal(target)) {
    c->UnsubscribeChannel(fullTopic, subId);
  }
}

bool InnerEx::AddListener(const Any& id, const Any& listener, ListenerCallback cb) {
  Any target = CheckGetPlug();
  auto* l = target.Probe<IListenerOpera>();
  if (!l) return false;
  l->AddListener(id, listener, std::move(cb));
  return true;
}

void InnerEx::RemoveListener(const Any& id, const Any& listener) {
  Any target = CheckGetPlug();
  if (auto* l = target.Probe<IListenerOpera>()) l->RemoveListener(id, listener);
}

// ---- sending ----

void InnerEx::warnNoIntf() { utils::Log().WarnTypef(TypeStr(), msgs::kNoDeliveryIntf, GetInnerPlugId()); }

// Counts an item that had no target, and warns once per id however many are lost: 500 losses on
// one id count 500 but log one warning at most.
void InnerEx::lostNoTarget() {
  // a target that was reached and then released (a stop, a removal) is not
  // a wrong name; checked first, as a released target's sender calls this
  // for every item; no output set: nothing is meant to go anywhere
  if (reached_.load(std::memory_order_relaxed)) return;
  const std::string id = GetInnerPlugId();
  if (id.empty()) return;
  noTarget_.fetch_add(1);
  {
    std::lock_guard lk(mu_);
    // Only the first loss for an id gets past this point; later ones are just counted.
    if (warnedId_ == id) return;
    warnedId_ = id;
  }
  // a target made a moment later (a session that makes its plug-ins in
  // turn) is no wrong name: said when the id still names no plug-in a
  // second after the first loss
  auto say = [](InnerEx& ex, const std::string& name) {
    // Checked again when the message is due: it is dropped if the target has been reached, the id
    // has changed or a plug-in with that name now exists.
    if (ex.reached_.load() || ex.GetInnerPlugId() != name || !FindPluginByID(name).IsNone()) return;
    std::string by;
    if (auto* u = ex.owner().Probe<IPlugUtils>(); u && !u->GetPluginID().empty()) by = "[" + u->GetPluginID() + "]";
    utils::Log().WarnTypef(ex.TypeStr(), msgs::kOutputNoPlug, by, name);
  };
  std::weak_ptr<InnerEx> weak = weak_from_this();
  // Without a shared pointer to this object a delayed call could not tell whether it still exists,
  // so the check is made at once.
  if (weak.expired()) return say(*this, id);
  // The timer holds a weak pointer, so it does not keep the object alive and does nothing if the
  // object is gone after the second.
  utils::AfterExecute(Any("innerex.notarget." + deliver::AddressOf(this)), utils::kSecond, [weak, id, say] {
    if (auto self = weak.lock()) say(*self, id);
  });
}

// Sends to the task topic with this object as sender. Unlike OutputBufferEx it gives no warning if
// the target has no way to receive.
void InnerEx::OutputBufferTag(const utils::Bytes& buf, const Any& tag) {
  if (IsReleased()) return;
  Any t = CheckGetPlug();
  if (t.IsNone()) return lostNoTarget();
  Via v = deliver::Pick(t, deliver::kCenterBeforeKVs);
  if (v != Via::None) deliver::Send(t, v, TaskTopic(), self(), Any(buf), tag);
}

void InnerEx::OutputBufferEx(const utils::Bytes& buf, const Any& sender, const Any& tag) {
  if (IsReleased()) return;
  Any t = CheckGetPlug();
  if (t.IsNone()) return lostNoTarget();
  Via v = deliver::Pick(t, deliver::kCenterBeforeKVs);
  if (v == Via::None) return warnNoIntf();
  deliver::Send(t, v, TaskTopic(), sender, Any(buf), tag);
}

void InnerEx::OutputTaskBuffer(const utils::Bytes& buf) { OutputBufferEx(buf, Any(), Any()); }

void InnerEx::SendTopicBuffer(const std::string& topic, const utils::Bytes& buf) {
  if (IsReleased()) return;
  Any t = CheckGetPlug();
  if (t.IsNone()) return lostNoTarget();
  Via v = deliver::Pick(t, deliver::kDirectFirst);
  if (v == Via::None) return warnNoIntf();
  // An empty topic falls back to the task topic, and the prefix is added either way: with prefix
  // "dev/" and task topic "log", "" gives "dev/log" and "x" gives "dev/x".
  const std::string full = TopicPrefix() + (topic.empty() ? TaskTopic() : topic);
  // The sender is named only when delivery goes through Dispatch; on the other ways it is left
  // empty.
  Any sender = v == Via::Dispatch ? self() : Any();
  Error err = deliver::Send(t, v, full, sender, Any(buf), Any());
  if (err) utils::Log().WarnTypef(TypeStr(), msgs::kDispatchErr, TypeStr(), err.Msg());
}

// Reports failure through the data itself: if it offers ICallBack, it gets the sender and the
// error. On success nothing is called from here, so the callback cannot be taken as a receipt.
void InnerEx::DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) {
  auto fail = [&](const Error& err) {
    if (auto* cb = data.Probe<ICallBack>()) cb->CallBack(sender, err);
  };
  if (IsReleased()) return fail(utils::NewError(msgs::kPlugReleased));
  Any t = CheckGetPlug();
  if (t.IsNone()) {
    lostNoTarget();
    return fail(utils::Errorf(msgs::kNoTarget, GetInnerPlugId()));
  }
  const std::string full = TopicPrefix() + (topic.empty() ? TaskTopic() : topic);
  Via v = deliver::Pick(t, deliver::kDirectFirst);
  if (v == Via::None) {
    Error err = utils::Errorf(msgs::kNoDeliveryIntf, GetInnerPlugId());
    fail(err);
    utils::Log().WarnTypef(TypeStr(), "%s", err.Msg());
    return;
  }
  Error err = deliver::Send(t, v, full, sender, data, tag);
  if (err) {
    fail(err);
    utils::Log().WarnTypef(TypeStr(), msgs::kDispatchErr, TypeStr(), err.Msg());
  }
}

void InnerEx::SendJSON(const std::string& topic, const SuperValue& value) {
  DispatchData(topic, self(), AnyFromSV(value), Any());
}

// Builds the value from the template, then the fill function, then the field filter, and sends it.
// The target is checked first, so fill does not run when nothing could be delivered. The topic is
// used exactly as given.
void InnerEx::sendBuilt(const std::string& topic, const FillFunc& fill) {
  if (IsReleased()) return;
  Any t = CheckGetPlug();
  if (t.IsNone()) return lostNoTarget();
  Via v = deliver::Pick(t, deliver::kDirectFirst);
  if (v == Via::None) return warnNoIntf();
  SuperValue value = CreateReportJSON();
  if (fill) fill(value);
  const std::string fields = JsonFields();
  if (!fields.empty()) {
    SuperValue filtered;
    // Filtering comes after fill, so the list also limits the fields that fill has added.
    filtered.CopyFromByFields(value, fields);
    value = filtered;
  }
  Error err = deliver::Send(t, v, topic, self(), AnyFromSV(value), Any());
  if (err) utils::Log().WarnTypef(TypeStr(), msgs::kDispatchErr, TypeStr(), err.Msg());
}

void InnerEx::SendTopic(const std::string& topic, const FillFunc& fill) { sendBuilt(topic, fill); }
void InnerEx::SendTaskTopic(const FillFunc& fill) { sendBuilt(TaskTopic(), fill); }
// Adds the prefix, but unlike SendTopicBuffer does not replace an empty topic with the task topic.
void InnerEx::SendTopicEx(const std::string& topic, const FillFunc& fill) { sendBuilt(TopicPrefix() + topic, fill); }

// ---- map and request services ----

Error InnerEx::SetValue(const std::string& key, const Any& value) {
  if (IsReleased()) return utils::NewError(msgs::kPlugReleased);
  Any t = CheckGetPlug();
  // A missing target is returned to the caller as an error and is not added to the count of lost
  // items.
  if (t.IsNone()) return utils::NewError(msgs::kPlugMissing);
  auto* m = t.Probe<IPlgMap>();
  if (!m) return utils::Errorf(msgs::kNoPlgMap, GetInnerPlugId());
  return m->SetValue(key, value);
}

std::pair<Any, Error> InnerEx::GetValue(const std::string& key) {
  if (IsReleased()) return {Any(), utils::NewError(msgs::kPlugReleased)};
  Any t = CheckGetPlug();
  if (t.IsNone()) return {Any(), utils::NewError(msgs::kPlugMissing)};
  auto* m = t.Probe<IPlgMap>();
  if (!m) return {Any(), utils::Errorf(msgs::kNoPlgMap, GetInnerPlugId())};
  return m->GetValue(key);
}

std::pair<bool, Error> InnerEx::RemoveValue(const std::string& key) {
  if (IsReleased()) return {false, utils::NewError(msgs::kPlugReleased)};
  Any t = CheckGetPlug();
  if (t.IsNone()) return {false, utils::NewError(msgs::kPlugMissing)};
  auto* m = t.Probe<IPlgMap>();
  if (!m) return {false, utils::Errorf(msgs::kNoPlgMap, GetInnerPlugId())};
  return m->RemoveValue(key);
}

void InnerEx::RequestSV(SuperValue req, SuperValue resp) {
  // Failures are written into the response as code -1 with a message. A response without a node
  // has no place for them, so it is left alone.
  auto answer = [&](const std::string& msg) {
    if (!resp.HasNode()) return;
    resp.SetKeyValue("code", -1);
    resp.SetKeyValue("msg", msg);
  };
  if (IsReleased()) return answer(msgs::kReqReleased);
  Any t = CheckGetPlug();
  if (t.IsNone()) return answer(utils::Sprintf(msgs::kReqNoTarget, GetInnerPlugId()));
  auto* r = t.Probe<wrapper::ISVRequest>();
  if (!r) return answer(utils::Sprintf(msgs::kReqNoIntf, GetInnerPlugId()));
  r->RequestSV(req, resp);
}

// ---- templates ----

std::string InnerEx::GetTempl() { return deliver::FillTemplate(Templ(), owner()); }

// Starts each report from the filled template. An empty template, or one that does not parse,
// gives an empty value and no error.
SuperValue InnerEx::CreateReportJSON() {
  if (!Templ().empty()) {
    auto parsed = wrapper::NewSVFromBuf(GetTempl());
    if (parsed.ok() && parsed.value->HasNode()) return *parsed.value;
  }
  return SuperValue();
}

void InnerEx::FillTempl(SuperValue& value) {
  if (Templ().empty()) return;
  auto parsed = wrapper::NewSVFromBuf(GetTempl());
  // Copied only after a successful parse, so a faulty template leaves the caller's value as it
  // was.
  if (parsed.ok()) value.CopyFrom(*parsed.value);
}

}  // namespace plgbase
