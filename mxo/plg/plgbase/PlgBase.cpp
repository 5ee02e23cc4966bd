#include "plg/plgbase/PlgBase.h"

#include "plg/plgbase/PlgTexts.h"
#include "utils/DefaultTimeWheel.h"

namespace plgbase {

void PlgBase::AddCloseFunc(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  closeEventlist_.push_back(std::make_shared<const std::function<void()>>(std::move(fn)));
}

uint32_t PlgBase::CheckDNA() {
  uint32_t d = plugDNA_.load();
  if (d != 0) return d;
  uint32_t fresh = utils::NewObjectDNA();
  if (plugDNA_.compare_exchange_strong(d, fresh)) return fresh;
  return d;
}

Error PlgBase::Close() {
  std::vector<std::shared_ptr<const std::function<void()>>> fns;
  {
    std::lock_guard lk(mu_);
    fns = closeEventlist_;
  }
  for (auto& f : fns)
    if (*f) (*f)();
  Release();
  return Error();
}

std::string PlgBase::GetPlugID() const {
  std::lock_guard lk(mu_);
  return plugId_;
}

void PlgBase::SetPlugID(const std::string& id) {
  {
    std::lock_guard lk(mu_);
    plugId_ = id;
  }
  CheckDNA();
}

void PlgBase::Release() {
  releaseFlag_.store(1);
  std::shared_ptr<InnerOutput> so;
  std::shared_ptr<InnerEx> in, out;
  {
    std::lock_guard lk(mu_);
    so = std::move(statusOutputEx_);
    in = std::move(inputEx_);
    out = std::move(outputEx_);
  }
  if (so) so->Release();
  for (auto& e : {in, out}) {
    if (!e) continue;
    e->UnSubscribePre();
    e->Release();
  }
}

void PlgBase::SetRealPlg(const Any& plg) {
  std::lock_guard lk(mu_);
  StoreOwner(plg, realPlg_, realPlgValue_);
  realPlgSet_ = !plg.IsNone();
}

Any PlgBase::RealPlg() const {
  std::lock_guard lk(mu_);
  return LoadOwner(realPlg_, realPlgValue_);
}

Error PlgBase::ReloadInputConf(const SuperValue& conf, SubscribeCallback cb) {
  std::shared_ptr<InnerEx> ex;
  {
    std::lock_guard lk(mu_);
    if (!realPlgSet_) {
      realPlg_ = weak_from_this();
      realPlgValue_ = Any();
      realPlgSet_ = true;
    }
    if (!inputEx_) {
      inputEx_ = NewInnerEx();
      inputEx_->ConfigOwnerPlug(LoadOwner(realPlg_, realPlgValue_));
    }
    ex = inputEx_;
  }
  if (conf.HasNode()) {
    (void)ex->ReloadConf(conf);
    (void)ex->SubscribeFromConf(conf, std::move(cb));
  }
  return Error();
}

Error PlgBase::ReloadOutputConf(const SuperValue& conf) {
  std::shared_ptr<InnerEx> ex;
  {
    std::lock_guard lk(mu_);
    if (!outputEx_) outputEx_ = NewInnerEx();
    ex = outputEx_;
  }
  return ex->ReloadConf(conf);
}

Error PlgBase::ReloadStatusConf(const SuperValue& conf) {
  std::shared_ptr<InnerEx> ex;
  {
    std::lock_guard lk(mu_);
    if (!statusEx_) statusEx_ = NewInnerEx();
    ex = statusEx_;
  }
  return ex->ReloadConf(conf);
}

Error PlgBase::ReloadStatusOConf(const SuperValue& conf, StatusFn statusFn, StatusFn startup, StatusFn shutdown) {
  if (!conf.HasNode()) return Error();
  std::shared_ptr<InnerOutput> o;
  {
    std::lock_guard lk(mu_);
    if (!statusOutputEx_) {
      statusOutputEx_ = NewInnerOutput();
      statusOutputEx_->ConfigOwnerPlug(LoadOwner(realPlg_, realPlgValue_));
    }
    o = statusOutputEx_;
  }
  return o->ReloadConf(conf, std::move(statusFn), std::move(startup), std::move(shutdown));
}

std::shared_ptr<InnerEx> PlgBase::InputEx() const {
  std::lock_guard lk(mu_);
  return inputEx_;
}
std::shared_ptr<InnerEx> PlgBase::OutputEx() const {
  std::lock_guard lk(mu_);
  return outputEx_;
}
std::shared_ptr<InnerEx> PlgBase::StatusEx() const {
  std::lock_guard lk(mu_);
  return statusEx_;
}
std::shared_ptr<InnerOutput> PlgBase::StatusOutputEx() const {
  std::lock_guard lk(mu_);
  return statusOutputEx_;
}

Error ConfFromNotify(const Any& arg, SuperValue& conf) {
  auto sv = SVFromAny(arg);
  if (!sv || !sv->IsObject()) return utils::NewError(msgs::kBadJSONConf);
  conf = *sv;
  return Error();
}

}  // namespace plgbase
