#include "plg/plgbasev0/InnerInput.h"

#include <algorithm>

#include "plg/plgbase/PlgDeliver.h"
#include "utils/Format.h"
#include "utils/Logger.h"

namespace plgbasev0 {

namespace {
constexpr const char* kNotFound = "[%s]not found!";
constexpr const char* kDispatchErr = "[%s]分发数据出现异常:%s";
constexpr const char* kNoSendKVs = "发送插件不支持ISendKVs";

std::string trimTopic(std::string_view s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}
}  // namespace

std::vector<std::string> SplitTopicList(const std::string& topics) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= topics.size()) {
    size_t comma = topics.find(',', start);
    if (comma == std::string::npos) comma = topics.size();
    std::string t = trimTopic(std::string_view(topics).substr(start, comma - start));
    if (!t.empty() && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
    start = comma + 1;
  }
  return out;
}

Any InnerInput::selfAny() { return Any(std::static_pointer_cast<utils::Object>(shared_from_this())); }

Error InnerInput::ReloadConf(const SuperValue& conf, utils::SubscribeCallback cb) {
  if (!conf.HasNode()) return Error();
  if (conf.Exists("templ")) {
    std::lock_guard lk(mu_);
    templ_ = conf.StringByName("templ", "");
  }
  return Config(conf.StringByName("id", ""), conf.StringByName("topic", ""), std::move(cb));
}

void InnerInput::unsubscribeLocked() {
  if (ex_.IsNone() || topic_.empty()) return;
  const Any me = selfAny();
  if (auto* u = ex_.Probe<utils::IUnSubscribe>()) {
    // the list stays: it is what the exchange was subscribed with
    for (const auto& t : SplitTopicList(topic_)) u->UnsubscribeChannel(t, me);
    return;
  }
  auto c = PlgsAdapter().GetSubscribeFromVal(ex_);
  if (!c) return;
  if (topic_ == "*") {
    c->UnSubscribeAllChannel(me);
  } else {
    for (const auto& t : SplitTopicList(topic_)) c->UnsubscribeChannel(t, me);
  }
  topic_.clear();
}

void InnerInput::subscribeLocked(const utils::SubscribeCallback& cb) {
  const Any me = selfAny();
  if (auto* s = ex_.Probe<utils::ISubscribe>()) {
    for (const auto& t : SplitTopicList(topic_)) s->SubscribeChannel(t, me, cb);
    return;
  }
  auto c = PlgsAdapter().GetSubscribeFromVal(ex_);
  if (!c) return;
  if (topic_ == "*") {
    c->SubscribeAllChannel(me, cb);
  } else {
    for (const auto& t : SplitTopicList(topic_)) c->SubscribeChannel(t, me, cb);
  }
}

Error InnerInput::Config(const std::string& id, const std::string& topics, utils::SubscribeCallback cb) {
  std::lock_guard lk(mu_);
  bool changed = false;
  if (!id.empty() && id != exId_) {
    unsubscribeLocked();
    ex_ = Any();
    Any found = PlgsAdapter().FindPluginByID(id);
    if (found.IsNone()) {
      utils::Log().WarnTypef(LogTypeStr, kNotFound, id);
      return Error();
    }
    ex_ = found;
    exId_ = id;
    changed = true;
  }
  if (!topics.empty() && topics != topic_) {
    unsubscribeLocked();
    topic_ = topics;
    changed = true;
  }
  if (changed && !ex_.IsNone() && !topic_.empty() && cb) subscribeLocked(cb);
  return Error();
}

void InnerInput::SendTopic(const std::string& topic, const SuperValue& value) {
  if (IsReleased()) return;
  Any ex;
  {
    std::lock_guard lk(mu_);
    ex = ex_;
  }
  if (ex.IsNone()) return;
  Error err;
  if (auto* d = ex.Probe<plgbase::IDispatchData>()) {
    err = d->DispatchData(topic, selfAny(), plgbase::AnyFromSV(value), Any());
  } else if (auto* k = ex.Probe<plgbase::ISendKVs>()) {
    err = k->SendKVs(topic, AnyList{plgbase::AnyFromSV(value)});
  } else {
    utils::Log().WarnTypef(LogTypeStr, kNoSendKVs);
    return;
  }
  if (err) utils::Log().WarnTypef(LogTypeStr, kDispatchErr, LogTypeStr, err.Msg());
}

void InnerInput::SendTopicFunc(const std::string& topic, const std::function<void(SuperValue&)>& fill) {
  std::string templ;
  {
    std::lock_guard lk(mu_);
    if (ex_.IsNone()) return;
    templ = templ_;
  }
  SuperValue v;
  if (!templ.empty()) {
    auto parsed = wrapper::NewSVFromBuf(templ);
    if (parsed.ok() && parsed.value->IsObject()) v = *parsed.value;
  }
  if (fill) fill(v);
  SendTopic(topic, v);
}

void InnerInput::Release() {
  {
    std::lock_guard lk(mu_);
    unsubscribeLocked();
  }
  releaseFlag_.store(1);
}

bool InnerInput::Valid() const {
  std::lock_guard lk(mu_);
  return !ex_.IsNone();
}

std::string InnerInput::Topic() const {
  std::lock_guard lk(mu_);
  return topic_;
}

std::string InnerInput::String() const {
  return utils::Sprintf("InnerInput-%s-%s", plgbase::deliver::AddressOf(this), Name);
}

}  // namespace plgbasev0
