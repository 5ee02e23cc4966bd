#include "ornis/gnssv2/PlgGnssMulti2One.h"

#include <algorithm>
#include <limits>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "ornis/gnssv2/StreamUtilPages.h"
#include "plg/plgcore/PlgCore.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/PatrolTask.h"
#include "utils/StrUtils.h"
#include "utils/SubscribeCenter.h"

namespace gnssv2 {

using utils::Any;
using utils::Sprintf;
using utils::Time;
using wrapper::SuperValue;

namespace {
constexpr double kFreshSecs = 3.0;
constexpr utils::Duration kPatrolEvery = utils::kSecond * 10;
constexpr utils::Duration kPickAfterLoad = utils::kSecond * 5;
}  // namespace

// ---- one source ----

PlgGnssMulti2OneSrcItem::PlgGnssMulti2OneSrcItem(std::weak_ptr<PlgGnssMulti2One> o, std::string i)
    : owner(std::move(o)), id(std::move(i)) {}

void PlgGnssMulti2OneSrcItem::ReloadConf(const SuperValue& entry) {
  std::shared_ptr<plgbase::InnerEx> ex;
  {
    std::lock_guard lk(mu_);
    if (!inputEx_) {
      inputEx_ = plgbase::NewInnerEx();
      if (auto o = owner.lock()) inputEx_->ConfigOwnerPlug(Any(o));
    }
    ex = inputEx_;
  }
  if (entry.IsObject() && entry.Exists("master")) {
    const std::string m = utils::TrimSpaceCRLF(entry.StringByName("master", ""));
    if (!m.empty()) {
      int64_t v = 0;
      masterflag.store(utils::ParseInt64(m, v) ? int8_t(v) : int8_t(0));
    }
  }
  std::weak_ptr<PlgGnssMulti2OneSrcItem> weak = weak_from_this();
  (void)ex->ReloadConfAndSubscribe(
      entry, [weak](const Any& s, const std::string& t, const Any& sid, const Any& d, const Any& tag, bool& stop) {
        auto self = weak.lock();
        return self ? self->OnInput(s, t, sid, d, tag, stop) : false;
      });
}

void PlgGnssMulti2OneSrcItem::Close() {
  closeflag.store(1);
  std::shared_ptr<plgbase::InnerEx> ex;
  {
    std::lock_guard lk(mu_);
    ex = std::move(inputEx_);
    inputEx_.reset();
  }
  if (!ex) return;
  ex->UnSubscribePre();
  ex->Release();
  ex->Reset();
}

bool PlgGnssMulti2OneSrcItem::OnInput(const Any&, const std::string&, const Any&, const Any& data, const Any& tag,
                                      bool&) {
  auto o = owner.lock();
  if (!o) return true;
  latestNs_.store(o->Now().UnixNanos());
  o->OnInput(*this, data, tag);
  return true;
}

double PlgGnssMulti2OneSrcItem::DelaySecs(const Time& now) const {
  const int64_t ns = latestNs_.load();
  if (ns == 0) return std::numeric_limits<double>::max();
  return double(now.UnixNanos() - ns) / 1e9;
}

bool PlgGnssMulti2OneSrcItem::StatusIsOK(const Time& now) const {
  return closeflag.load() != 1 && loadflag.load() != -1 && DelaySecs(now) < kFreshSecs;
}

// ---- the picker ----

PlgGnssMulti2One::PlgGnssMulti2One() = default;

PlgGnssMulti2One::~PlgGnssMulti2One() = default;

std::pair<utils::Any, utils::Error> CreatePlgGnssMulti2OnePlugFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<PlgGnssMulti2One>(args);
}

void PlgGnssMulti2One::SetClock(Clock c) {
  std::lock_guard lk(clockMu_);
  clock_ = std::move(c);
}

Time PlgGnssMulti2One::Now() const {
  std::lock_guard lk(clockMu_);
  return clock_ ? clock_() : Time::Now();
}

utils::Error PlgGnssMulti2One::ReloadConf(SuperValue conf) {
  if (!conf) return {};
  std::lock_guard cl(confMu_);
  if (!configured_) {
    configured_ = true;
    msglst_ = utils::NewSyncCycleList<>();
    msglst_->ConfigMaxSize(1024);
    std::weak_ptr<PlgGnssMulti2One> weak = std::static_pointer_cast<PlgGnssMulti2One>(shared_from_this());
    auto& patrol = utils::DefaultPatrolTask();
    patrol.CheckStart();
    patrol.AddTask(Any(GetPlugID() + "_multi2one"), kPatrolEvery, [weak](const Any&, const utils::AnyList&) {
      if (auto self = weak.lock()) self->TrigPick();
    });
  }
  if (conf.Exists("output")) (void)ReloadOutputConf(conf.ValueByName("output"));
  SuperValue list = conf.ValueByName("srclist");
  if (list.IsArray() || list.IsObject()) ReloadSrcList(list);
  return {};
}

void PlgGnssMulti2One::ReloadSrcList(const SuperValue& list) {
  std::vector<std::shared_ptr<PlgGnssMulti2OneSrcItem>> gone;
  {
    std::lock_guard lk(srcMu_);
    for (auto& [k, s] : srclst_) s->loadflag.store(-1);
  }
  std::weak_ptr<PlgGnssMulti2One> self = std::static_pointer_cast<PlgGnssMulti2One>(shared_from_this());
  list.Range([&](const std::string&, const SuperValue& e) {
    const std::string sid = e.IsObject() ? e.StringByName("srcid", "") : std::string();
    std::shared_ptr<PlgGnssMulti2OneSrcItem> item;
    {
      std::lock_guard lk(srcMu_);
      auto& slot = srclst_[sid];
      if (!slot) slot = std::make_shared<PlgGnssMulti2OneSrcItem>(self, sid);
      item = slot;
    }
    item->ReloadConf(e);
    item->loadflag.store(1);
    return true;
  });
  {
    std::lock_guard lk(srcMu_);
    for (auto it = srclst_.begin(); it != srclst_.end();) {
      if (it->second->loadflag.load() == -1) {
        gone.push_back(it->second);
        it = srclst_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& s : gone) s->Close();
  utils::AfterExecute(Any(GetPlugID() + "_multi2one_load"), kPickAfterLoad, [self] {
    if (auto p = self.lock()) p->TrigPick();
  });
}

void PlgGnssMulti2One::TrigPick() {
  if (IsRelease()) return;
  auto ex = utils::DefaultGroupTaskExecutor();
  if (!ex) return;
  std::weak_ptr<PlgGnssMulti2One> weak = std::static_pointer_cast<PlgGnssMulti2One>(shared_from_this());
  (void)ex->PostTask(Any(GetPlugID()), [weak] {
    if (auto self = weak.lock()) self->PickOne();
  });
}

bool PlgGnssMulti2One::Compare(const PlgGnssMulti2OneSrcItem& a, const PlgGnssMulti2OneSrcItem& b,
                               const PlgGnssMulti2OneSrcItem* c, const Time& now) const {
  if (!a.HasData() && b.HasData()) return false;
  if (a.HasData() && !b.HasData()) return true;
  const double da = a.DelaySecs(now), db = b.DelaySecs(now);
  if (da >= kFreshSecs && db < kFreshSecs) return false;
  if (da < kFreshSecs && db >= kFreshSecs) return true;
  if (&a == c) return true;
  if (&b == c) return false;
  const int8_t ma = a.masterflag.load(), mb = b.masterflag.load();
  if (ma == 0 && mb == 1) return false;
  if (ma == 1 && mb == 0) return true;
  return da < db;
}

void PlgGnssMulti2One::PickOne() {
  const Time now = Now();
  auto cur = Pick();
  if (cur && cur->StatusIsOK(now)) return;
  std::vector<std::shared_ptr<PlgGnssMulti2OneSrcItem>> cands;
  {
    std::lock_guard lk(srcMu_);
    for (auto& [k, s] : srclst_)
      if (s->loadflag.load() == 1 && s->closeflag.load() != 1) cands.push_back(s);
  }
  if (cands.empty()) return;
  // the first in the ranking, by one pass: master flags other than 0 and 1
  // can make the comparison cyclic, which a sort must not be given
  auto best = cands.front();
  for (auto& x : cands)
    if (x != best && Compare(*x, *best, cur.get(), now)) best = x;
  if (best == cur) return;
  if (msglst_) msglst_->LogMsg(Sprintf("使用新的源[%s], 上一个数据源[%s]", best->id, cur ? cur->id : std::string()));
  std::atomic_store(&pick_, best);
}

void PlgGnssMulti2One::OnInput(PlgGnssMulti2OneSrcItem& item, const Any& data, const Any& tag) {
  auto cur = Pick();
  if (cur.get() != &item) return;
  auto out = OutputEx();
  if (!out) return;
  out->DispatchData("", Any(shared_from_this()), data, tag);
}

std::shared_ptr<PlgGnssMulti2OneSrcItem> PlgGnssMulti2One::Source(const std::string& id) const {
  std::lock_guard lk(srcMu_);
  auto it = srclst_.find(id);
  return it == srclst_.end() ? nullptr : it->second;
}

std::vector<std::string> PlgGnssMulti2One::SourceIds() const {
  std::lock_guard lk(srcMu_);
  std::vector<std::string> ids;
  for (auto& [k, s] : srclst_) ids.push_back(k);
  return ids;
}

std::pair<utils::Any, utils::Error> PlgGnssMulti2One::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return plgcore::NotifyReloadOrClose(*this, kind, arg);
}

utils::Error PlgGnssMulti2One::Close() {
  utils::DefaultPatrolTask().DelTask(Any(GetPlugID() + "_multi2one"));
  std::vector<std::shared_ptr<PlgGnssMulti2OneSrcItem>> all;
  {
    std::lock_guard lk(srcMu_);
    for (auto& [k, s] : srclst_) all.push_back(s);
  }
  for (auto& s : all) s->Close();
  return PlgBase::Close();
}

prjhttpserv::HttpResult PlgGnssMulti2One::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 99:
      prjhttp::JSON2TableRec(rec.RespW, kMulti2OneType, "{}");
      break;
    default:
      ResponseMsgListOrIndex(rec, 3, msglst_.get());
  }
  return {};
}

}  // namespace gnssv2
