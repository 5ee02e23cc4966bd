/*
 * Routes user requests to one of several algorithm exchanges by the region their position lies in.
 * ReloadConf builds the region list and subscribes the request channel, whose texts arrive in
 * OnInReqCmdRecv. There a session is found or created for the request id, regionFor picks a region
 * if the session has no live exchange, and handOn puts the text on that exchange's queue. regMu_
 * guards the region list, reqMu_ the session map, and each region and session has a lock of its
 * own.
 */
#include "ornis/qrv/vrs3/PlgQrvVrsAlgAreaSelect.h"

#include <algorithm>
#include <mutex>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "ornis/qrv/vrs3/PlgQrvVrsAlgEx.h"
#include "ornis/qrv/vrs3/QrvVrsAlgApiPlg.h"
#include "ornis/qrv/vrs3/QrvVrsAlgPack.h"
#include "ornis/qrv/vrs3/QrvVrsMpSrc.h"
#include "plg/plgcore/PlgCore.h"
#include "utils/FactoryVars.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/ObjFactory.h"

namespace qrvcomm {

using utils::Any;
using utils::Sprintf;
using wrapper::SuperValue;

// False for a region without a polygon, which is the case before any text is set and after one
// that could not be parsed.
bool AlgExAreaSelectRegion::CheckPosiIn(double lng, double lat) const {
  std::lock_guard lk(mu_);
  return region_ && region_->Contain(lng, lat);
}

std::string AlgExAreaSelectRegion::RegionText() const {
  std::lock_guard lk(mu_);
  return regiontext_;
}

PlgQrvVrsAlgAreaSelect::PlgQrvVrsAlgAreaSelect() = default;

std::pair<utils::Any, utils::Error> CreatePlgQrvVrsAlgAreaSelectFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<PlgQrvVrsAlgAreaSelect>(args);
}

void RegisterQrvVrsAlgPlugins() {
  // Repeated or simultaneous calls register the types once; a caller that comes in during the
  // first run waits until it is done.
  static std::once_flag once;
  std::call_once(once, [] {
    (void)utils::RegisterCreate(kQrvVrsAlgExType, CreatePlgQrvVrsAlgExFunc);
    (void)utils::RegisterCreate(kQrvVrsAlgAreaSelectType, CreatePlgQrvVrsAlgAreaSelectFunc);
    (void)utils::RegisterCreate(kQrvVrsDataRequestType, CreateQrvVrsDataRequestPlgFunc);
    (void)utils::RegisterCreate(kQrvVrsMpSrcType, CreateQrvVrsMpSrcPlgFunc);
    (void)utils::RegisterCreate(kQrvVrsAlgApiType, CreateQrvVrsAlgApiPlgFunc);
  });
}

void PlgQrvVrsAlgAreaSelect::LogInfoMessage(const std::string& text) {
  if (msglst_) msglst_->LogMsg(text);
  utils::Log().InfoTypef(GetPlugID(), "%s", text);
}

void PlgQrvVrsAlgAreaSelect::LogWarnMessage(const std::string& text) {
  if (msglst_) msglst_->LogMsg(text);
  utils::Log().WarnTypef(GetPlugID(), "%s", text);
}

utils::Error PlgQrvVrsAlgAreaSelect::ReloadConf(SuperValue conf) {
  if (!conf) return {};
  std::lock_guard cl(confMu_);
  if (!msglst_) {
    msglst_ = utils::NewSyncCycleList<>();
    msglst_->ConfigMaxSize(1024);
  }
  SuperValue list = conf.ValueByName("regionlist");
  // A configuration without a "regionlist" array leaves the present regions as they are, while an
  // empty array removes them all.
  if (list.IsArray()) applyRegionList(list);
  // The subscription holds a weak pointer so that it does not keep the plug-in alive.
  std::weak_ptr<PlgQrvVrsAlgAreaSelect> weak = std::static_pointer_cast<PlgQrvVrsAlgAreaSelect>(shared_from_this());
  return ReloadInputConf(conf.ValueByName("request"),
                         [weak](const Any& sender, const std::string& topic, const Any& subId, const Any& data,
                                const Any& tag, bool& stop) {
                           auto self = weak.lock();
                           return self ? self->OnInReqCmdRecv(sender, topic, subId, data, tag, stop) : false;
                         });
}

// Builds the new list beside the old one and reuses regions by id, so their exchanges survive a
// reload. With A and B present and a list of B and C, B is reused, C is created, and A, whose
// loadflag stayed 0, ends up in gone.
void PlgQrvVrsAlgAreaSelect::applyRegionList(const SuperValue& list) {
  std::vector<std::shared_ptr<AlgExAreaSelectRegion>> gone;
  {
    std::lock_guard lk(regMu_);
    std::vector<std::shared_ptr<AlgExAreaSelectRegion>> next;
    list.Range([&](const std::string&, const SuperValue& e) {
      const std::string id = e.StringByName("id", "");
      std::shared_ptr<AlgExAreaSelectRegion> r;
      for (auto& x : regionlst_)
        if (x->id == id) r = x;
      // An id repeated within the list refers to the region already built for it, so the later
      // entry adjusts that region and no second one appears.
      for (auto& x : next)
        if (x->id == id) r = x;
      if (!r) {
        r = std::make_shared<AlgExAreaSelectRegion>(id);
        r->algExPlg->ConfigOwnerPlug(Any(shared_from_this()));
      }
      // Keys that are absent keep their earlier value, so an entry may carry only what changes.
      if (e.Exists("plugid")) r->algExPlg->SetInnerPlugId(e.StringByName("plugid", ""));
      if (e.Exists("region")) {
        std::string text = utils::ReplacePlaceholder(e.StringByName("region", ""), "$$", "$$");
        std::lock_guard rl(r->mu_);
        if (text != r->regiontext_) {
          auto poly = std::make_unique<gis::Polygon>();
          // Text that does not parse leaves the region without a polygon, matching no position.
          // The text is stored all the same, so an unchanged reload does not parse it again.
          r->region_ = poly->ParseSimpleWKT_XY(text) ? std::move(poly) : nullptr;
          r->regiontext_ = text;
        }
      }
      r->loadflag = 1;
      if (std::find(next.begin(), next.end(), r) == next.end()) next.push_back(r);
      return true;
    });
    for (auto& r : regionlst_)
      if (r->loadflag == 0) gone.push_back(r);
    // Flags go back to 0 here because the next reload recognises dropped regions by a 0.
    for (auto& r : next) r->loadflag = 0;
    regionlst_ = std::move(next);
  }
  // Exchanges are shut down after regMu_ is released, so position lookups need not wait for it.
  for (auto& r : gone) {
    r->algExPlg->Release();
    r->algExPlg->Reset();
  }
}

// Where regions overlap, the one listed first wins. The region's own lock is taken inside regMu_,
// the same order as in applyRegionList, and must stay so to avoid a deadlock.
std::shared_ptr<AlgExAreaSelectRegion> PlgQrvVrsAlgAreaSelect::regionFor(double lng, double lat) const {
  std::lock_guard lk(regMu_);
  for (auto& r : regionlst_)
    if (r->CheckPosiIn(lng, lat)) return r;
  return nullptr;
}

bool PlgQrvVrsAlgAreaSelect::OnInReqCmdRecv(const Any&, const std::string& topic, const Any&, const Any& data,
                                            const Any&, bool&) {
  const std::string text = InReqText(data);
  if (text.empty()) return true;

  AlgInReq req;
  switch (ParseAlgInReq(text, req)) {
    case InReqParse::Malformed:
      utils::Log().WarnTypef(GetPlugID(), "[%s]Vrsgw请求数据[%s]格式非法", text, text);
      return true;
    case InReqParse::InvalidFlag:
      LogWarnMessage(Sprintf("非法的请求[%s]", text));
      return true;
    case InReqParse::Ok:
      break;
  }

  std::shared_ptr<AlgExAreaSelectSession> s;
  {
    std::lock_guard lk(reqMu_);
    auto it = requestlst_.find(req.requestId);
    if (it != requestlst_.end())
      s = it->second;
    else if (req.flag != 0)
      s = requestlst_.emplace(req.requestId, std::make_shared<AlgExAreaSelectSession>()).first->second;
  }
  if (!s) return true;  // a close of an id never seen

  // A close is passed on only if an exchange was bound, and it needs no position. The binding
  // itself stays in the session, so a later text of this id goes to the same exchange.
  if (req.flag == 0) {
    bool bound;
    {
      std::lock_guard lk(s->mu);
      bound = s->algExPlg != nullptr;
    }
    if (bound) handOn(*s, topic, text);
    return true;
  }

  bool choose;
  {
    std::lock_guard lk(s->mu);
    // A session is bound on its first usable position, and again when a reload has released its
    // exchange. Otherwise the position is not looked at, even if the user has moved to another
    // region.
    choose = !s->algExPlg || s->algExPlg->IsReleased();
  }
  if (choose) {
    if (!req.hasPosi) return true;
    auto r = regionFor(req.posi.lng, req.posi.lat);
    if (!r) {
      LogWarnMessage(Sprintf("找不到对应的区域[%s]", text));
      return true;
    }
    // Region id and exchange change under one lock, so handOn and SessionRegion read a matching
    // pair.
    std::lock_guard lk(s->mu);
    s->regionid = r->id;
    s->algExPlg = r->algExPlg;
  }
  handOn(*s, topic, text);
  return true;
}

// Copies the binding and drops the session lock before calling into the exchange. The warning
// covers a missing plug-in, one of another type, and PostInReq refusing because the exchange is
// released or not yet configured.
void PlgQrvVrsAlgAreaSelect::handOn(AlgExAreaSelectSession& s, const std::string& topic, const std::string& text) {
  std::shared_ptr<plgbase::InnerEx> ex;
  std::string regionId;
  {
    std::lock_guard lk(s.mu);
    ex = s.algExPlg;
    regionId = s.regionid;
  }
  Any plg = ex ? ex->CheckGetPlug() : Any();
  auto* alg = plg.Probe<PlgQrvVrsAlgEx>();
  if (!alg || !alg->PostInReq(topic, text)) LogWarnMessage(Sprintf("区域[%s]对应的插件不存在", regionId));
}

std::pair<utils::Any, utils::Error> PlgQrvVrsAlgAreaSelect::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return plgcore::NotifyReloadOrClose(*this, kind, arg);
}

std::vector<std::string> PlgQrvVrsAlgAreaSelect::RegionIds() const {
  std::lock_guard lk(regMu_);
  std::vector<std::string> ids;
  for (auto& r : regionlst_) ids.push_back(r->id);
  return ids;
}

std::shared_ptr<AlgExAreaSelectRegion> PlgQrvVrsAlgAreaSelect::FindRegion(const std::string& id) const {
  std::lock_guard lk(regMu_);
  for (auto& r : regionlst_)
    if (r->id == id) return r;
  return nullptr;
}

std::string PlgQrvVrsAlgAreaSelect::SessionRegion(const std::string& requestId) const {
  std::shared_ptr<AlgExAreaSelectSession> s;
  {
    std::lock_guard lk(reqMu_);
    auto it = requestlst_.find(requestId);
    if (it == requestlst_.end()) return {};
    s = it->second;
  }
  std::lock_guard lk(s->mu);
  // Checking the exchange first gives an empty text for a session that exists but was never bound.
  return s->algExPlg ? s->regionid : std::string();
}

prjhttpserv::HttpResult PlgQrvVrsAlgAreaSelect::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 99: {
      auto v = wrapper::NewSVObject();
      v.SetKeyValue("now", utils::NowString());
      prjhttp::JSON2TableRec(rec.RespW, kQrvVrsAlgAreaSelectType, v.AsJSONBytesEx(false, false));
      break;
    }
    case 98:
      if (msglst_) rec.ResponseSyncListNEx(*msglst_);
      break;
    case 1:
      break;
    default:
      prjhttp::ResponseLinkIndex(rec.RespW, {
                                                {"status?type=99", "status"},
                                                {"status?type=98&n=100&searchval=", "msglist"},
                                            });
  }
  return {};
}

}  // namespace qrvcomm
