#include "plg/plgbase/PlgIntf.h"

#include "plg/plgbase/PlgTexts.h"
#include "utils/Format.h"

namespace plgbase {

Any AnyFromSV(const SuperValue& v) { return Any(std::make_shared<SVObject>(v)); }

std::optional<SuperValue> SVFromAny(const Any& v) {
  if (auto* o = v.Probe<SVObject>()) return o->value;
  return std::nullopt;
}

Error TryDispatchData(const Any& plug, const std::string& topic, const Any& sender, const Any& data,
                      const Any& tag) {
  if (auto* d = plug.Probe<IDispatchData>()) return d->DispatchData(topic, sender, data, tag);
  if (auto* s = plug.Probe<ISendKVs>()) return s->SendKVs(topic, AnyList{data});
  return utils::Errorf(msgs::kNoDispatch, plug);
}

int PlugIsReleased(const Any& obj) {
  if (obj.IsNone()) return 1;
  if (auto* u = obj.Probe<IPlugUtils>()) return u->GetReleaseFlag();
  return -1;
}

std::shared_ptr<SubscribeCenter> GetSubscribeFromVal(const Any& obj) {
  if (auto* g = obj.Probe<IGetSubscriber>()) return g->GetSubscriber();
  if (auto* p = obj.ObjPtr()) return std::dynamic_pointer_cast<SubscribeCenter>(*p);
  return nullptr;
}

bool TargetIsReleased(const Any& obj) {
  if (obj.IsNone()) return false;
  if (auto* r = obj.Probe<IPlugin_IsRelease>()) return r->IsRelease();
  if (auto* u = obj.Probe<IPlugUtils>()) return u->GetReleaseFlag() == 1;
  return false;
}

}  // namespace plgbase
