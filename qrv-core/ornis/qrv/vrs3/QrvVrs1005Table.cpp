/*
 * Common ground for plug-ins that read offsets from a database table: per-type queries, site
 * lookup, patrol scheduling, logging and two status replies. The mutex mu_ guards the table name,
 * the message list and the site reference. Logging, lookup and reply methods hold it just long
 * enough to copy a pointer, then work unlocked. Until initOnce has run, log lines are dropped and
 * findSite answers false.
 */
#include "ornis/qrv/vrs3/QrvVrs1005Table.h"

#include <cctype>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/ListPages.h"
#include "db-utils/DBRegistry.h"
#include "ornis/qrv/vrs3/PlgQrvVrsSite.h"
#include "utils/MultiGroupTask.h"
#include "utils/PatrolTask.h"

namespace qrvcomm {

using utils::Any;
using wrapper::SuperValue;

namespace {

bool IdentPart(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  // The loop variable is unsigned because isalnum is undefined for negative values, which a plain
  // char can hold for bytes above 127.
  for (unsigned char c : s)
    if (!std::isalnum(c) && c != '_' && c != '$') return false;
  return true;
}

}  // namespace

bool IsSqlTableName(const std::string& s) {
  auto dot = s.find('.');
  if (dot == std::string::npos) return IdentPart(s);
  // The split is at the first dot, so "a.b.c" becomes "a" and "b.c" and fails on the second dot;
  // ".t" and "s." fail on their empty half.
  return IdentPart(s.substr(0, dot)) && IdentPart(s.substr(dot + 1));
}

void QrvVrs1005TablePlg::LogInfoMessage(const std::string& text) {
  utils::SyncCycleList<>* l = nullptr;
  {
    std::lock_guard lk(mu_);
    // The raw pointer stays usable after the lock is dropped because initOnce fills msglst_ once
    // and nothing replaces it afterwards.
    l = msglst_.get();
  }
  if (l) prjhttp::LogToListAndProcess(*l, GetPlugID(), false, text);
}

void QrvVrs1005TablePlg::LogWarnMessage(const std::string& text) {
  utils::SyncCycleList<>* l = nullptr;
  {
    std::lock_guard lk(mu_);
    l = msglst_.get();
  }
  if (l) prjhttp::LogToListAndProcess(*l, GetPlugID(), true, text);
}

std::string QrvVrs1005TablePlg::TableName() const {
  std::lock_guard lk(mu_);
  return tablename_;
}

void QrvVrs1005TablePlg::queryPerType(const std::string& sql, std::initializer_list<const char*> types, size_t minCols,
                                      const std::function<void(const char*, const std::string&)>& onError,
                                      const std::function<bool(const char*, const utils::AnyList&)>& onRow,
                                      const std::function<void(const char*, int64_t)>& done) {
  dbutils::DBHelper h("main");
  for (const char* type : types) {
    auto [rows, err] = h.Query(sql, {Any(type)});
    if (err || !rows) {
      onError(type, err ? err.Msg() : std::string("no rows"));
      continue;
    }
    int64_t taken = 0;
    while (rows->Next()) {
      utils::AnyList vals;
      // A true result from Scan is an error, so the row is passed over and the loop goes on with
      // the next one.
      if (rows->Scan(vals) || vals.size() < minCols) continue;
      if (onRow(type, vals)) ++taken;
    }
    rows->Close();
    if (done) done(type, taken);
  }
  h.Close();
}

void QrvVrs1005TablePlg::initOnce() {
  std::lock_guard lk(mu_);
  if (!msglst_) {
    msglst_ = utils::NewSyncCycleList<>();
    msglst_->ConfigMaxSize(1024);
  }
  // shared_from_this needs an owning shared_ptr, so this cannot be done in the constructor.
  if (!vrsSitePlg_)
    vrsSitePlg_ = plgbase::NewInnerPlug2(Any(std::static_pointer_cast<utils::Object>(shared_from_this())));
}

void QrvVrs1005TablePlg::applySitePlg(const SuperValue& conf) {
  // A missing key keeps the current reference, while a key present without a usable id passes an
  // empty id on.
  if (!conf.Exists("sitePlg")) return;
  const SuperValue v = conf.ValueByName("sitePlg");
  const std::string id = v.IsObject() ? v.AsString("id", "") : v.HasNode() ? v.String() : std::string();
  std::shared_ptr<plgbase::InnerPlug> site;
  {
    std::lock_guard lk(mu_);
    site = vrsSitePlg_;
  }
  if (site) site->ConfigInnerPlugId(id);
}

bool QrvVrs1005TablePlg::findSite(double lat, double lng, SitePtr& site) const {
  std::shared_ptr<plgbase::InnerPlug> ref;
  {
    std::lock_guard lk(mu_);
    ref = vrsSitePlg_;
  }
  if (!ref) return false;
  const Any plug = ref->CheckGetPlug();  // the registry below lives in it
  auto* reg = plug.Probe<PlgQrvVrsSite>();
  if (!reg) return false;
  site = reg->FindNearestSitePojoBLH(lat, lng, 0);
  return true;
}

void QrvVrs1005TablePlg::addPatrol(utils::Duration every, std::function<void(QrvVrs1005TablePlg&)> work) {
  // The patrol item holds a weak pointer, so a registered task does not keep the plug-in alive;
  // the lock is tried when the posted job runs.
  std::weak_ptr<plgbase::PlgBase> weak = weak_from_this();
  const std::string id = GetPlugID();
  auto& patrol = utils::DefaultPatrolTask();
  patrol.AddTask(Any(id), every, [weak, id, work](const Any&, const utils::AnyList&) {
    // Without work the item is still registered and ticks, but posts nothing.
    if (!work) return;
    (void)utils::DefaultWorkers().PostTaskFunc(Any(id), [weak, work] {
      if (auto self = weak.lock()) work(static_cast<QrvVrs1005TablePlg&>(*self));
    });
  });
  patrol.CheckStart();
}

utils::Error QrvVrs1005TablePlg::Close() {
  auto err = plgbase::PlgBase::Close();
  utils::DefaultPatrolTask().DelTask(Any(GetPlugID()));
  return err;
}

void QrvVrs1005TablePlg::replyMsgList(prjhttpserv::PlgHttpRec& rec) {
  utils::SyncCycleList<>* l = nullptr;
  {
    std::lock_guard lk(mu_);
    l = msglst_.get();
  }
  if (l) rec.ResponseSyncListNEx(*l);
}

void QrvVrs1005TablePlg::replyIndex(prjhttpserv::PlgHttpRec& rec,
                                    const std::vector<std::pair<const char*, const char*>>& extra) {
  std::vector<std::pair<const char*, const char*>> links = {{"status?type=99", "status"},
                                                            {"status?type=98&n=100&searchval=", "msglist"}};
  links.insert(links.end(), extra.begin(), extra.end());
  prjhttp::ResponseLinkIndex(rec.RespW, links);
}

}  // namespace qrvcomm
