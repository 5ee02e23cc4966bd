#include "plg/plgbase/PlgDeliver.h"

#include <cstdio>
#include <typeinfo>

#include "plg/plgbase/PlgStartup.h"
#include "utils/TimeUtils.h"

namespace plgbase::deliver {
namespace {

bool offers(const Any& t, Via v) {
  switch (v) {
    case Via::Dispatch: return t.Probe<IDispatchData>() != nullptr;
    case Via::KVs: return t.Probe<ISendKVs>() != nullptr;
    case Via::Subscriber: return t.Probe<IGetSubscriber>() != nullptr;
    case Via::Center: return t.Probe<SubscribeCenter>() != nullptr;
    case Via::None: return false;
  }
  return false;
}

void replaceAll(std::string& s, std::string_view from, const std::string& to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

}  // namespace

Via Pick(const Any& target, std::initializer_list<Via> order) {
  if (target.IsNone()) return Via::None;
  for (Via v : order)
    if (offers(target, v)) return v;
  return Via::None;
}

Error Send(const Any& target, Via via, const std::string& topic, const Any& sender, const Any& data,
           const Any& tag) {
  switch (via) {
    case Via::Dispatch: return target.Probe<IDispatchData>()->DispatchData(topic, sender, data, tag);
    case Via::KVs: return target.Probe<ISendKVs>()->SendKVs(topic, AnyList{data});
    case Via::Subscriber: {
      auto c = target.Probe<IGetSubscriber>()->GetSubscriber();
      if (c) c->DispatchData(topic, sender, data, tag);
      return Error();
    }
    case Via::Center:
      target.Probe<SubscribeCenter>()->DispatchData(topic, sender, data, tag);
      return Error();
    case Via::None: break;
  }
  return Error();
}

std::string OwnerPlugID(const Any& owner) {
  if (auto* g = owner.Probe<IPlugin_GetPlugID>()) return g->GetPlugID();
  return "";
}

std::string FillTemplate(const std::string& templ, const Any& owner) {
  std::string s = ReplacePlaceholderForFileName(templ);
  if (s.find("$plugid$") != std::string::npos) replaceAll(s, "$plugid$", OwnerPlugID(owner));
  if (s.find("$now$") != std::string::npos) replaceAll(s, "$now$", utils::NowString());
  return s;
}

bool SameObject(const Any& a, const Any& b) { return a.Obj() == b.Obj() && a.IsNone() == b.IsNone(); }

std::string TypeNameOf(const Any& v) {
  if (auto* o = v.Obj()) return utils::DemangledTypeName(typeid(*o));
  return utils::KindName(v.kind());
}

std::string AddressOf(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

}  // namespace plgbase::deliver
