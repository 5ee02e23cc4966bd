#include "plg/plgbase/InnerPlug.h"

#include "plg/plgbase/InnerEx.h"
#include "plg/plgbase/PlgDeliver.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgbase/PlgTexts.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/Format.h"

namespace plgbase {
namespace {

// The id of a reference's configuration: an object's "id", or a text itself.
std::string confId(const SuperValue& conf) {
  if (!conf.HasNode()) return "";
  if (conf.IsObject()) return conf.StringByName("id", "");
  return conf.String();
}

// The cached target unless it reported its release; else a fresh lookup.
Any lookup(std::mutex& mu, Any& plug, const std::string& id, bool emptyIdLooksUp) {
  Any cached;
  {
    std::lock_guard lk(mu);
    cached = plug;
  }
  if (!cached.IsNone() && !TargetIsReleased(cached)) return cached;
  if (id.empty() && !emptyIdLooksUp) return Any();
  Any found = FindPluginByID(id);
  if (!found.IsNone() && TargetIsReleased(found)) found = Any();
  std::lock_guard lk(mu);
  if (deliver::SameObject(plug, cached)) plug = found;
  return found;
}

}  // namespace

std::shared_ptr<InnerPlug> NewInnerPlug2(const Any& owner) {
  auto p = NewInnerPlug();
  p->ConfigOwnerPlug(owner);
  return p;
}

Any InnerPlug::CheckGetPlug() { return lookup(mu_, plug_, GetInnerPlugId(), false); }

void InnerPlug::ConfigInnerPlug(const Any& t) {
  std::lock_guard lk(mu_);
  plug_ = t;
}

void InnerPlug::ConfigInnerPlugId(const std::string& id) {
  {
    std::lock_guard lk(mu_);
    if (id == plugID_) return;
    plugID_ = id;
    typeStr_ = id;
    plug_ = Any();
  }
  Any found = FindPluginByID(id);
  std::lock_guard lk(mu_);
  if (plugID_ == id) plug_ = found;
}

void InnerPlug::ConfigOwnerPlug(const Any& o) {
  std::lock_guard lk(mu_);
  StoreOwner(o, ownerPlug_, ownerValue_);
}

std::string InnerPlug::GetInnerPlugId() const {
  std::lock_guard lk(mu_);
  return plugID_;
}
std::string InnerPlug::TypeStr() const {
  std::lock_guard lk(mu_);
  return typeStr_;
}
Any InnerPlug::GetPlg() const {
  std::lock_guard lk(mu_);
  return plug_;
}

Error InnerPlug::mutexTarget(IMutexOpera*& m, Any& t) {
  if (IsReleased()) return utils::NewError(msgs::kReleased);
  t = CheckGetPlug();
  m = t.Probe<IMutexOpera>();
  if (!m) return utils::Errorf(msgs::kNoMutex, GetInnerPlugId(), t.IsNone() ? Any("nil") : t);
  return Error();
}

std::pair<Any, Error> InnerPlug::CreateMutex(const std::string& name, utils::Duration timeout) {
  IMutexOpera* m = nullptr;
  Any t;
  if (Error e = mutexTarget(m, t)) return {Any(), e};
  return m->CreateMutex(name, timeout);
}

Error InnerPlug::MutextLock(const Any& mutex) {
  IMutexOpera* m = nullptr;
  Any t;
  if (Error e = mutexTarget(m, t)) return e;
  return m->MutextLock(mutex);
}

std::pair<bool, Error> InnerPlug::MutextUnLock(const Any& mutex) {
  IMutexOpera* m = nullptr;
  Any t;
  if (Error e = mutexTarget(m, t)) return {false, e};
  return m->MutextUnLock(mutex);
}

Error InnerPlug::DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) {
  if (IsReleased()) return utils::NewError(msgs::kRefReleased);
  Any t = CheckGetPlug();
  if (t.IsNone()) return utils::Errorf(msgs::kNoInnerPlug, GetInnerPlugId());
  return TryDispatchData(t, topic, sender, data, tag);
}

Error InnerPlug::mapTarget(IPlgMap*& m) {
  if (IsReleased()) return utils::NewError(msgs::kPlugReleased);
  Any t = CheckGetPlug();
  if (t.IsNone()) return utils::NewError(msgs::kPlugMissing);
  m = t.Probe<IPlgMap>();
  if (!m) return utils::Errorf(msgs::kNoPlgMap, GetInnerPlugId());
  return Error();
}

// The target is held in a local while its map is used.
std::pair<Any, Error> InnerPlug::GetMapValue(const std::string& key) {
  Any keep = CheckGetPlug();
  IPlgMap* m = nullptr;
  if (Error e = mapTarget(m)) return {Any(), e};
  return m->GetValue(key);
}

std::pair<bool, Error> InnerPlug::RemoveMapValue(const std::string& key) {
  Any keep = CheckGetPlug();
  IPlgMap* m = nullptr;
  if (Error e = mapTarget(m)) return {false, e};
  return m->RemoveValue(key);
}

Error InnerPlug::SetMapValue(const std::string& key, const Any& value) {
  Any keep = CheckGetPlug();
  IPlgMap* m = nullptr;
  if (Error e = mapTarget(m)) return e;
  return m->SetValue(key, value);
}

bool InnerPlug::GradeOne(const Any& item, int grade, const AnyList& args) {
  Any t = CheckGetPlug();
  auto* p = t.Probe<IPickOne>();
  if (!p) return false;
  p->GradeOne(item, grade, args);
  return true;
}

bool InnerPlug::IsValid() { return !IsReleased() && !CheckGetPlug().IsNone(); }

std::pair<Any, bool> InnerPlug::LoadOrStore(const Any& key, const Any& value) {
  Any t = CheckGetPlug();
  auto* s = t.Probe<ISyncMap>();
  if (!s) return {Any(), false};
  return s->LoadOrStore(key, value);
}

Any InnerPlug::LoadOrStoreDefault(const Any& key, const Any& value, const Any& def) {
  Any t = CheckGetPlug();
  auto* s = t.Probe<ISyncMap>();
  if (!s) return def;
  return s->LoadOrStore(key, value).first;
}

Any InnerPlug::PickOne(const AnyList& args) {
  Any t = CheckGetPlug();
  if (t.IsNone()) return Any();
  if (auto* p = t.Probe<IPickOne>()) return p->PickOne(args);
  return t;
}

void InnerPlug::Release() {
  releaseFlag_.store(1);
  std::lock_guard lk(mu_);
  plug_ = Any();
}

bool InnerPlug::ReleaseOne(const Any& item, const AnyList& args) {
  Any t = CheckGetPlug();
  auto* p = t.Probe<IPickOne>();
  if (!p) return false;
  p->ReleaseOne(item, args);
  return true;
}

bool InnerPlug::ReloadConf(const SuperValue& conf) {
  std::string id = confId(conf);
  if (!id.empty()) ConfigInnerPlugId(id);
  return false;
}

std::pair<Any, bool> InnerPlug::RemoveAndGet(const Any& key) {
  Any t = CheckGetPlug();
  auto* s = t.Probe<ISyncMap>();
  if (!s) return {Any(), false};
  return s->RemoveAndGet(key);
}

std::string InnerPlug::String() const {
  std::lock_guard lk(mu_);
  if (plug_.IsNone()) return "[" + plugID_ + "]NULL";
  return utils::Sprintf("[%s]%v", plugID_, plug_);
}

std::pair<std::string, Error> InnerPlug::SubscribeEx(const std::string& topic, const Any& subId, SubscribeCallback cb) {
  if (IsReleased()) return {"", utils::NewError(msgs::kReleased)};
  if (topic.empty()) return {"", utils::NewError(msgs::kNeedSubTopic)};
  Any t = CheckGetPlug();
  if (t.IsNone()) return {"", utils::Errorf(msgs::kNoSubTarget, GetInnerPlugId())};
  if (auto* x = t.Probe<ISubscribeEx>()) return x->SubscribeChannelEx(topic, subId, std::move(cb));
  if (auto* s = t.Probe<utils::ISubscribe>()) {
    s->SubscribeChannel(topic, subId, std::move(cb));
  } else if (auto c = GetSubscribeFromVal(t)) {
    c->SubscribeChannel(topic, subId, std::move(cb));
  } else {
    return {"", utils::Errorf(msgs::kCannotSubscribe, GetInnerPlugId(), t)};
  }
  return {topic, Error()};
}

void InnerPlug::UnSubscribeEx(const std::string& topic, const Any& subId) {
  Any t = CheckGetPlug();
  if (t.IsNone()) return;
  if (auto* u = t.Probe<utils::IUnSubscribe>()) {
    u->UnsubscribeChannel(topic, subId);
  } else if (auto c = GetSubscribeFromVal(t)) {
    c->UnsubscribeChannel(topic, subId);
  }
}

// ---- InnerSyncMap ----

uint32_t InnerSyncMap::CheckDNA() {
  uint32_t d = objdna_.load();
  if (d != 0) return d;
  uint32_t fresh = utils::NewObjectDNA();
  if (objdna_.compare_exchange_strong(d, fresh)) return fresh;
  return d;
}

void InnerSyncMap::ConfigOwnerPlug(const Any& o) {
  std::lock_guard lk(mu_);
  StoreOwner(o, ownerPlug_, ownerValue_);
}

bool InnerSyncMap::IsValid() const {
  if (releaseFlag_.load() == 1) return false;
  std::lock_guard lk(mu_);
  return !plug_.IsNone();
}

Any InnerSyncMap::checkGetPlug() { return lookup(mu_, plug_, GetInnerPlugId(), true); }

std::pair<Any, bool> InnerSyncMap::LoadOrStore(const Any& key, const Any& value) {
  Any t = checkGetPlug();
  auto* s = t.Probe<ISyncMap>();
  if (!s) return {Any(), false};
  return s->LoadOrStore(key, value);
}

Any InnerSyncMap::LoadOrStoreDefault(const Any& key, const Any& value, const Any& def) {
  Any t = checkGetPlug();
  auto* s = t.Probe<ISyncMap>();
  if (!s) return def;
  return s->LoadOrStore(key, value).first;
}

void InnerSyncMap::Release() {
  releaseFlag_.store(1);
  std::lock_guard lk(mu_);
  plug_ = Any();
}

Error InnerSyncMap::ReloadConf(const SuperValue& conf) {
  confIsChanged_.store(false);
  std::string id = confId(conf);
  if (!id.empty()) SetInnerPlugId(id);
  return Error();
}

std::pair<Any, bool> InnerSyncMap::RemoveAndGet(const Any& key) {
  Any t = checkGetPlug();
  auto* s = t.Probe<ISyncMap>();
  if (!s) return {Any(), false};
  return s->RemoveAndGet(key);
}

void InnerSyncMap::Reset() {
  std::lock_guard lk(mu_);
  plug_ = Any();
  plugID_.clear();
}

void InnerSyncMap::SetInnerPlugId(const std::string& id) {
  std::lock_guard lk(mu_);
  if (id == plugID_) return;
  plugID_ = id;
  plug_ = Any();
}

void InnerSyncMap::SetPlug(const Any& t) {
  std::lock_guard lk(mu_);
  plug_ = t;
}

std::string InnerSyncMap::GetInnerPlugId() const {
  std::lock_guard lk(mu_);
  return plugID_;
}

void InnerSyncMap::SetTypeStr(const std::string& t) {
  std::lock_guard lk(mu_);
  typeStr_ = t;
}

std::string InnerSyncMap::StatusString() const {
  std::lock_guard lk(mu_);
  if (plug_.IsNone()) return plugID_ + "(nil)";
  return plugID_ + "-" + deliver::TypeNameOf(plug_) + "(" + deliver::AddressOf(plug_.Obj()) + ")";
}

std::string InnerSyncMap::String() const {
  Any o;
  {
    std::lock_guard lk(mu_);
    o = LoadOwner(ownerPlug_, ownerValue_);
  }
  if (o.IsNone()) return deliver::AddressOf(this) + "-InnerSyncMap";
  return utils::Sprintf("%v(%s)-InnerSyncMap", o, deliver::TypeNameOf(o));
}

}  // namespace plgbase
