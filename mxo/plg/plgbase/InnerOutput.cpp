#include "plg/plgbase/InnerOutput.h"

#include "plg/plgbase/PlgDeliver.h"
#include "plg/plgbase/PlgLoader.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/Format.h"

namespace plgbase {

using deliver::Via;

Any InnerOutput::owner() const {
  std::lock_guard lk(mu_);
  return LoadOwner(ownerPlug_, ownerValue_);
}

Error InnerOutput::ReloadConf(const SuperValue& conf, StatusFn statusFn, StatusFn startup, StatusFn shutdown) {
  if (!conf.HasNode() || !conf.IsObject()) return Error();
  std::string id = conf.StringByName("id", "");
  if (!id.empty()) {
    // looked up again even for the same id
    Any found = FindPluginByID(id);
    std::lock_guard lk(mu_);
    plugID_ = id;
    plug_ = found;
  }
  std::string topic = conf.StringByName("topic", "");
  std::string tag = conf.StringByName("tag", "");
  {
    std::lock_guard lk(mu_);
    if (!topic.empty()) topic_ = topic;
    if (!tag.empty()) outTag_ = tag;
  }
  conf.CheckExistsStrFunc("templ", [&](const std::string& t) {
    std::lock_guard lk(mu_);
    templ_ = t;
  });
  if (!conf.Exists("interval")) return Error();
  const int n = int(conf.AsInt("interval", 0));
  const int old = interval_.load();
  if (n == old) return Error();
  const int64_t gen = intervalDNA_.fetch_add(1) + 1;
  if (old <= 0 && startup) startup();
  interval_.store(n);
  if (n > 0) {
    std::weak_ptr<InnerOutput> weak = weak_from_this();
    utils::AddTaskFxiedInterval(Any(utils::Sprintf("obj_%d", CheckDNA())), utils::kSecond * n,
                                [weak, gen, statusFn, shutdown] {
                                  auto self = weak.lock();
                                  if (!self || self->intervalDNA_.load() != gen || self->IsReleased()) {
                                    if (shutdown) shutdown();
                                    return false;
                                  }
                                  if (statusFn) statusFn();
                                  return true;
                                });
  } else if (shutdown) {
    shutdown();
  }
  return Error();
}

void InnerOutput::ConfigOwnerPlug(const Any& o) {
  std::lock_guard lk(mu_);
  StoreOwner(o, ownerPlug_, ownerValue_);
}
void InnerOutput::SetPlug(const Any& t) {
  std::lock_guard lk(mu_);
  plug_ = t;
}
std::string InnerOutput::OutputTopic() const {
  std::lock_guard lk(mu_);
  return topic_;
}
std::string InnerOutput::OutTag() const {
  std::lock_guard lk(mu_);
  return outTag_;
}
std::string InnerOutput::GetInnerPlugId() const {
  std::lock_guard lk(mu_);
  return plugID_;
}
std::string InnerOutput::GetTempl() {
  std::string t;
  {
    std::lock_guard lk(mu_);
    t = templ_;
  }
  return deliver::FillTemplate(t, owner());
}

uint32_t InnerOutput::CheckDNA() {
  uint32_t d = objdna_.load();
  if (d != 0) return d;
  uint32_t fresh = utils::NewObjectDNA();
  if (objdna_.compare_exchange_strong(d, fresh)) return fresh;
  return d;
}

void InnerOutput::Release() {
  releaseFlag_.store(1);
  std::lock_guard lk(mu_);
  plug_ = Any();
}

Any InnerOutput::CheckGetPlug() {
  Any cached;
  std::string id;
  {
    std::lock_guard lk(mu_);
    cached = plug_;
    id = plugID_;
  }
  if (!cached.IsNone() && !TargetIsReleased(cached)) return cached;
  Any found = FindPluginByID(id);
  if (!found.IsNone() && TargetIsReleased(found)) found = Any();
  std::lock_guard lk(mu_);
  if (deliver::SameObject(plug_, cached)) plug_ = found;
  return found;
}

void InnerOutput::OutputBufferTag(const utils::Bytes& buf, const Any& tag) { OutputBufferEx(buf, self(), tag); }

void InnerOutput::OutputBufferEx(const utils::Bytes& buf, const Any& sender, const Any& tag) {
  if (IsReleased()) return;
  Any t = CheckGetPlug();
  Via v = deliver::Pick(t, {Via::Subscriber, Via::Center, Via::KVs});
  if (v != Via::None) deliver::Send(t, v, OutputTopic(), sender, Any(buf), tag);
}

void InnerOutput::OutputBuffer(const utils::Bytes& buf) {
  if (IsReleased()) return;
  Any t = CheckGetPlug();
  Via v = deliver::Pick(t, deliver::kCenterBeforeKVs);
  if (v != Via::None) deliver::Send(t, v, OutputTopic(), self(), Any(buf), Any());
}

void InnerOutput::OutputData(const std::string& topic, const Any& data, const Any& sender, const Any& tag) {
  if (IsReleased()) return;
  Any t = CheckGetPlug();
  Via v = deliver::Pick(t, deliver::kCenterBeforeKVs);
  if (v == Via::None) return;
  deliver::Send(t, v, topic.empty() ? OutputTopic() : topic, sender, data, tag.IsNone() ? Any(OutTag()) : tag);
}

void InnerOutput::SendStatus(const std::string& text) {
  if (IsReleased()) return;
  Any t = CheckGetPlug();
  Via v = deliver::Pick(t, deliver::kCenterBeforeKVs);
  if (v != Via::None) deliver::Send(t, v, OutputTopic(), self(), Any(text), Any());
}

void InnerOutput::SendJsonFunc(const std::string& topic, const FillFuncEx& fill) {
  if (IsReleased()) return;
  Any t = CheckGetPlug();
  Via v = deliver::Pick(t, deliver::kCenterBeforeKVs);
  if (v == Via::None) return;
  SuperValue value;
  std::string templ = GetTempl();
  if (!templ.empty()) {
    auto parsed = wrapper::NewSVFromBuf(templ);
    if (parsed.ok() && parsed.value->HasNode()) value = *parsed.value;
  }
  if (fill && !fill(value)) return;
  deliver::Send(t, v, topic, self(), AnyFromSV(value), Any());
}

void InnerOutput::SendStatusFunc(const FillFunc& fill) {
  SendJsonFunc(OutputTopic(), [&](SuperValue& v) {
    if (fill) fill(v);
    return true;
  });
}

void InnerOutput::SendStatusFuncEx(const FillFuncEx& fill) { SendJsonFunc(OutputTopic(), fill); }

}  // namespace plgbase
