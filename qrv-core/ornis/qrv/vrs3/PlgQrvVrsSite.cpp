/*
 * Keeps a live list of base sites and answers position and status queries from it. ReloadConf
 * stores the settings, sets up two timers and runs the first loads itself; later loads come from
 * the timers through postLoad. ReloadBaseSite fills the list from a database or an HTTP reply,
 * ReloadFromOnlineUrl adds delays and missing positions, and both hold loadMu_, so they run one at
 * a time. Settings and load results sit under stMu_, which is not held during network or database
 * calls. The FindNearestSitePojo queries find nothing until the first ReloadConf has done its
 * loads.
 */
#include "ornis/qrv/vrs3/PlgQrvVrsSite.h"
#include "ornis/qrv/vrs3/QrvDeviceWebserv.h"
#include "ornis/qrv/vrs3/QrvVrsNtripCltEvtPlg.h"
#include "ornis/qrv/vrs3/QrvVrsNtripCltTrace.h"
#include "ornis/qrv/vrs3/QrvVrsSitePlgCtrlPlg.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <cstring>
#include <mutex>

#include "MyProj/PrjDBUtils/PrjDBRows.h"
#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "db-utils/DBRegistry.h"
#include "gis/Geo.h"
#include "gis/Nmea.h"
#include "gnss/GnssTypes.h"
#include "utils/FactoryVars.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/ObjFactory.h"
#include "utils/StrUtils.h"
#include "utils/SubscribeCenter.h"
#include "whttp/HttpClient.h"

namespace qrvcomm {

using utils::Sprintf;
using utils::Time;
using wrapper::SuperValue;

namespace {
// A GET whose reply is the data only with a 2xx status: another status (its
// own host's "503 too many connections") is the failure, named as such, not
// a body to parse.
std::pair<std::string, utils::Error> getReply(const std::string& url) {
  whttp::ClientRequest rq;
  rq.Url = url;
  whttp::ClientReply rp;
  if (auto e = whttp::ClientDo(whttp::ClientKind::Shared, rq, rp)) return {std::string(), e};
  if (rp.Status < 200 || rp.Status > 299)
    return {std::string(), utils::NewError("HTTP " + (rp.StatusText.empty() ? std::to_string(rp.Status) : rp.StatusText))};
  return {std::move(rp.Body), utils::Error()};
}
// Metres: FindNearestSitePojoBLH refuses a site farther than 200 km from the asked position.
constexpr double kNearestLimitM = 200000;
// Start value of the search in FindNearestOnline, and the distance it returns together with a null
// site when no site qualifies.
constexpr double kNoOnlineDis = 9999999;
constexpr int64_t kSecNs = 1000000000LL;
// SetAnttype gets the second text in place of the first when a database row holds exactly the
// first. They differ only in the gap, plain spaces against UTF-8 no-break spaces.
const char kAntNone[] = "ANTNONE         NONE";
const char kAntNoneNbsp[] =
    "ANTNONE\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0NONE";

std::string TimeText(const Time& t) { return t.IsZero() ? std::string() : utils::DateTimeString2(t); }

// local time with up to three decimals of the second, trailing zeros dropped
std::string UptimeText(const Time& t) {
  // The fraction is cut to whole milliseconds and left out when it is 0. 250 ms gives ".250", then
  // ".25"; 5 ms gives ".005". The trimming loop must stop before the dot because ms is not 0 here,
  // so at least one digit is not '0'.
  if (t.IsZero()) return {};
  std::string s = utils::DateTimeString2(t);
  int ms = t.Nanosecond() / 1000000;
  if (ms) {
    std::string f = Sprintf(".%03d", int64_t(ms));
    while (f.back() == '0') f.pop_back();
    s += f;
  }
  return s;
}

// Empty or unparsable text gives 0, the position quality that CheckAbnormal leaves out of its
// checks.
int8_t DecimalInt8(const std::string& s) {
  int64_t v = 0;
  return utils::ParseInt64(utils::TrimSpaceCRLF(s), v) ? int8_t(v) : int8_t(0);
}

// a value of an object: elements of an array or values of an object
void RangeElems(const SuperValue& list, const std::function<void(const SuperValue&)>& cb) {
  // A null or plain value makes no call at all, so callers need no type check of their own before
  // looping.
  if (list.IsArray()) {
    for (int64_t i = 0; i < list.Count(); ++i) cb(list.ValueByIndex(i));
  } else if (list.IsObject()) {
    list.Range([&](const std::string&, const SuperValue& v) {
      cb(v);
      return true;
    });
  }
}

// Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty part. The
// result therefore has at least one element, and callers still have to test the count before they
// read a second one.
std::vector<std::string> SplitText(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t p = 0;
  for (;;) {
    size_t q = s.find(sep, p);
    out.emplace_back(s.substr(p, q == std::string_view::npos ? std::string_view::npos : q - p));
    if (q == std::string_view::npos) return out;
    p = q + 1;
  }
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: find would then match at each position
// and the loop would not end.
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
  return s;
}

// Guards the mark-and-drop loads. With an empty list no site would be marked as seen, and
// dropUnseen would remove the whole site list.
bool ListNonEmpty(const SuperValue& v) { return (v.IsArray() || v.IsObject()) && v.Count() > 0; }

// Widths count bytes, not characters. A text that already fills the width comes back uncut, so a
// long site id shifts its row instead of losing its end.
std::string Pad(const std::string& s, size_t w, bool right) {
  if (s.size() >= w) return s;
  return right ? std::string(w - s.size(), ' ') + s : s + std::string(w - s.size(), ' ');
}

void ReplyArray(prjhttpserv::PlgHttpRec& rec, const std::string& title, const SuperValue& arr) {
  std::string text = arr.AsJSONBytesEx(false, false);
  if (rec.QryAsInt("json", 0) == 1)
    prjhttp::ResponseAsJSONBuf(rec.RespW, text);
  else
    prjhttp::JSON2Table(rec.RespW, title, text);
}

void ReplyFail(prjhttpserv::PlgHttpRec& rec, const std::string& msg) {
  auto v = wrapper::NewSVObject();
  v.SetKeyValue("code", int64_t(-1));
  v.SetKeyValue("msg", msg);
  prjhttp::ResponseJSON2(rec.RespW, v);
}
}  // namespace

// Hides passwords in two places: the part between the first ':' and the last '@' ahead of the
// path, and the values of password keys. "user:ab@c@host/M" becomes "user:****@host/M", since the
// last '@' ends the password. "host:2101/M" has no '@' and stays as it is.
std::string MaskSiteConnString(const std::string& s) {
  std::string out = s;
  size_t scheme = out.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t slash = out.find('/', start);
  // The search for '@' stops at the first slash after the scheme, so an '@' inside the path is not
  // taken for the end of the login part.
  size_t at = out.rfind('@', slash == std::string::npos ? std::string::npos : slash);
  if (at != std::string::npos && at >= start) {
    size_t colon = out.find(':', start);
    if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "****");
  }
  // key=value pairs of a password
  std::string low = utils::ToLowerAscii(out);
  // Keys are searched in a lower-case copy and replaced in the real text. ASCII lowering keeps the
  // length, so offsets found in one fit the other.
  for (const char* key : {"password=", "pwd=", "pass="}) {
    size_t p = 0;
    while ((p = low.find(key, p)) != std::string::npos) {
      // A letter or digit before the key means it is only the tail of a longer word: "bypass=1" is
      // not masked through "pass=". Moving on by one position keeps the search going.
      if (p > 0 && std::isalnum(static_cast<unsigned char>(low[p - 1]))) {
        p += 1;
        continue;
      }
      size_t vs = p + std::strlen(key);
      size_t ve = out.find_first_of(";&", vs);
      if (ve == std::string::npos) ve = out.size();
      // A value runs to the next ';' or '&' or to the end of the text. The replacement may change
      // the length, so the lower-case copy is built anew before the next search, which starts
      // behind the four stars.
      out.replace(vs, ve - vs, "****");
      low = utils::ToLowerAscii(out);
      p = vs + 4;
    }
  }
  return out;
}

PlgQrvVrsSite::PlgQrvVrsSite() = default;

PlgQrvVrsSite::~PlgQrvVrsSite() {
  if (timer_) timer_->Close();
  if (onlineQryTimer_) onlineQryTimer_->Close();
}

std::pair<utils::Any, utils::Error> CreatePlgQrvVrsSiteFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<PlgQrvVrsSite>(args);
}

// Registers the five plugin types of this module with the object factory. The once flag makes
// repeated calls harmless, and the results of the registrations are dropped.
void RegisterQrvVrsSitePlugins() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)utils::RegisterCreate(kQrvVrsSiteType, CreatePlgQrvVrsSiteFunc);
    (void)utils::RegisterCreate(kQrvVrsNtripCltEvtType, CreateQrvVrsNtripCltEvtPlgFunc);
    (void)utils::RegisterCreate(kQrvVrsNtripCltTraceType, CreateQrvVrsNtripCltTraceFunc);
    (void)utils::RegisterCreate(kQrvDeviceWebservType, CreateQrvDeviceWebservFunc);
    (void)utils::RegisterCreate(kQrvVrsSitePlgCtrlType, CreateQrvVrsSitePlgCtrlPlgFunc);
  });
}

// msglst_ is created by the first ReloadConf. Before that the message goes to the logger only.
void PlgQrvVrsSite::LogInfoMessage(const std::string& text) {
  if (msglst_) msglst_->LogMsg(text);
  utils::Log().InfoTypef(GetPlugID(), "%s", text);
}

void PlgQrvVrsSite::LogWarnMessage(const std::string& text) {
  if (msglst_) msglst_->LogMsg(text);
  utils::Log().WarnTypef(GetPlugID(), "%s", text);
}

// Keeps the text that the type=99 page shows as "warn". It takes stMu_ itself, so a caller must
// not hold that lock.
void PlgQrvVrsSite::setWarn(const std::string& text) {
  std::lock_guard lk(stMu_);
  lastwarn_ = text;
}

// Kind 2 carries a configuration and returns the result of ReloadConf, kind 1 releases the plugin,
// and other kinds are accepted without effect.
std::pair<utils::Any, utils::Error> PlgQrvVrsSite::OnObjectNotify(const utils::Any&, int kind, const utils::Any& arg) {
  if (kind == 2) {
    SuperValue conf;
    if (auto e = plgbase::ConfFromNotify(arg, conf)) return {utils::Any(), e};
    return {utils::Any(), ReloadConf(conf)};
  }
  if (kind == 1) Release();
  return {utils::Any(), utils::Error()};
}

// The timers stop at release: a released registry loads nothing more.
utils::Error PlgQrvVrsSite::Close() {
  {
    // confMu_ keeps this apart from a running ReloadConf, which may be replacing the same timers.
    // Because ReloadConf loads while it holds the lock, Close can wait for those loads.
    std::lock_guard lk(confMu_);
    if (timer_) timer_->Close();
    if (onlineQryTimer_) onlineQryTimer_->Close();
  }
  return PlgBase::Close();
}

prjhttpserv::HttpResult PlgQrvVrsSite::OnHttpDo(prjhttpserv::PlgHttpRec& rec) {
  if (rec.QryAsInt("action", 0) == 9) rec.ResponseJSONValues(R"({"code":0})");
  return {};
}

// Hands a load to the shared task executor, so the timer callback does not wait for HTTP or the
// database. The task holds only a weak pointer: a queued load does not keep the plugin alive, and
// one that was released meanwhile is skipped. Without an executor this tick is lost and the next
// one tries again.
void PlgQrvVrsSite::postLoad(bool online) {
  std::weak_ptr<PlgQrvVrsSite> weak = std::static_pointer_cast<PlgQrvVrsSite>(shared_from_this());
  auto ex = utils::DefaultGroupTaskExecutor();
  if (!ex) return;
  (void)ex->PostTask(utils::Any(GetPlugID()), [weak, online] {
    auto self = weak.lock();
    if (!self || self->IsRelease()) return;
    if (online)
      self->ReloadFromOnlineUrl();
    else
      self->ReloadBaseSite();
  });
}

// A stopped timer keeps its period, so a changed period starts a timer of its own.
void PlgQrvVrsSite::configTimer(std::shared_ptr<utils::Timer>& t, int64_t& curSecs, int64_t secs, bool online) {
  // Negative periods count as 0, which means no ticks. An unchanged period leaves the running
  // timer alone, so a repeated configuration does not restart its wait. Going from 10 to 30 closes
  // the old timer and starts another; going from 30 to 0 closes it and leaves a new one without an
  // interval.
  if (secs <= 0) secs = 0;
  if (t && secs == curSecs) return;
  if (t) t->Close();
  t = utils::NewTimer();
  // The callback is kept by a timer that the plugin itself owns, so a strong pointer here would
  // form a cycle and the plugin would not be destroyed. shared_from_this also requires that the
  // plugin is already held by a shared_ptr.
  std::weak_ptr<PlgQrvVrsSite> weak = std::static_pointer_cast<PlgQrvVrsSite>(shared_from_this());
  t->OnTimer = [weak, online](const utils::Any&) {
    if (auto self = weak.lock()) self->postLoad(online);
  };
  if (secs > 0) t->ConfigInterval(utils::Duration(secs * kSecNs), 0);
  curSecs = secs;
}

// Applies a configuration and loads the lists before it returns, so the caller waits for the HTTP
// or database calls. A null configuration changes nothing. The lock order is confMu_, then
// loadMu_, then stMu_; taking them the other way round elsewhere could deadlock.
utils::Error PlgQrvVrsSite::ReloadConf(SuperValue conf) {
  if (!conf) return {};
  std::lock_guard cl(confMu_);
  // Done for the first configuration only: the message list keeps its entries over later ones, and
  // position queries keep answering from the old sites while a reload runs.
  if (!configured_) {
    configured_ = true;
    msglst_ = utils::NewSyncCycleList<>();
    msglst_->ConfigMaxSize(4096);
    firstloadflag_.store(0);
  }
  int64_t secs = conf.AsInt64("reload-interval-secs", 10);
  reloadSecs_.store(secs);
  configTimer(timer_, timerSecs_, secs, false);

  std::string onlineUrl = conf.StringByName("online-qry-url", "");
  {
    // The thresholds have to be in place before the load below, because a load that changes sites
    // runs CheckAbnormal with them.
    std::lock_guard lk(stMu_);
    thrCgcs2000_ = conf.AsFloat64("threshold-offset-cgcs2000", 1.5);
    thrWgs84_ = conf.AsFloat64("threshold-offset-wgs84", 1.2);
    thrItrf2008_ = conf.AsFloat64("threshold-offset-itrf2008", 1.0);
    onlineQryUrl_ = onlineUrl;
  }
  // An empty online URL gives period 0, which stops the online timer if an earlier configuration
  // had started it.
  configTimer(onlineQryTimer_, onlineTimerSecs_,
              onlineUrl.empty() ? 0 : conf.AsInt64("online-qry-interval-secs", 30), true);

  std::string url;
  {
    std::lock_guard lk(stMu_);
    // A configuration without "url" keeps the address in use, while a missing "datasource" or
    // "selsql" clears the old value.
    if (conf.Exists("url")) {
      std::string u = utils::ReplacePlaceholder(conf.StringByName("url", ""), "$$", "$$");
      if (u != apiUrl_) apiUrl_ = u;
    }
    datasource_ = conf.StringByName("datasource", "");
    selsql_ = conf.StringByName("selsql", "");
    url = apiUrl_;
  }

  utils::Log().InfoTypef(GetPlugID(), "读取基站列表:%s", MaskSiteConnString(url));
  ReloadBaseSite();
  if (!onlineUrl.empty()) ReloadFromOnlineUrl();
  utils::Log().InfoTypef(GetPlugID(), "%s", "读取基站列表完成");
  // Set even when the loads above failed. From here on a position query searches whatever the list
  // holds, and an empty list yields no site.
  firstloadflag_.store(1);
  return {};
}

// Keeps one object per site id: a known id returns the object already stored, so pointers handed
// out earlier see the new values. The site gets a weak pointer to the plugin, since the plugin's
// list owns the site.
SitePtr PlgQrvVrsSite::checkGet(const std::string& id) {
  std::weak_ptr<PlgQrvVrsSite> weak = std::static_pointer_cast<PlgQrvVrsSite>(shared_from_this());
  return lst_.LoadOrStoreFunc(id, [&] { return std::make_shared<QrvVrsSitePojo>(weak, id); });
}

// Copies the pointers and sorts by id, which gives pages and reports a stable order. The copy also
// lets callers work on the sites after the walk over lst_ has ended.
std::vector<SitePtr> PlgQrvVrsSite::sortedSites() const {
  std::vector<SitePtr> v;
  lst_.Range([&](const std::string&, const SitePtr& s) {
    v.push_back(s);
    return true;
  });
  std::sort(v.begin(), v.end(), [](const SitePtr& a, const SitePtr& b) { return a->GetId() < b->GetId(); });
  return v;
}

// Second half of a load: removes the sites whose Loadflag is still 0, meaning the new list did not
// name them. Ids are collected first, so the list is not changed during its own walk. A removed
// site lives on for those who still hold its pointer. Returns whether a site went.
bool PlgQrvVrsSite::dropUnseen(bool note) {
  bool any = false;
  std::vector<std::string> gone;
  lst_.Range([&](const std::string& id, const SitePtr& s) {
    if (s->Loadflag == 0) gone.push_back(id);
    return true;
  });
  for (const auto& id : gone) {
    lst_.Remove(id);
    any = true;
    if (note) LogInfoMessage(Sprintf("[%s]关闭", id));
  }
  return any;
}

// Renews the snapshot, the change time and the check text that the status pages serve. Both texts
// are built before stMu_ is taken, because CheckAbnormal locks stMu_ itself and the mutex is not
// recursive. Call it after the list is final, or dropped sites would still be in the snapshot.
void PlgQrvVrsSite::afterChange() {
  SuperValue snap = packAllSite();
  std::string chk = CheckAbnormal("\r\n");
  std::lock_guard lk(stMu_);
  lastSitePack_ = snap;
  lastUpT_ = Time::Now();
  lastChk_ = chk;
}

void PlgQrvVrsSite::ReloadBaseSite() {
  // Held for the whole load. Loads share the Loadflag marks of the sites, and a second load
  // resetting them halfway would make the first one drop sites it had just seen.
  std::lock_guard ll(loadMu_);
  std::string ds, sql, url;
  int64_t lastChanged;
  {
    // The settings are copied so that stMu_ is free during the slow query; status pages and
    // lookups need the same lock.
    std::lock_guard lk(stMu_);
    ds = datasource_;
    sql = selsql_.empty() ? std::string(kDefaultSiteSql) : selsql_;
    url = apiUrl_;
    lastChanged = lastSiteChangedT_.UnixSec();
  }
  // A configured data source wins, and the URL is then not asked.
  if (!ds.empty()) {
    dbutils::DBHelper h(ds);
    SuperValue rows = wrapper::NewSVArray();
    auto err = prjdb::QuerySQL(h, sql, rows, true);
    h.Close();
    // A failed query leaves the sites as they were, and reloadSitelstT_ still tells the time of
    // the last good load.
    if (err) {
      std::string w = Sprintf("从数据库中读取基站信息失败, sql:%s, err:%s", sql, err.Msg());
      LogWarnMessage(w);
      setWarn(w);
      return;
    }
    ReloadFromDBTable(rows);
    std::lock_guard lk(stMu_);
    reloadSitelstT_ = Time::Now();
    return;
  }
  if (url.empty()) return;
  // The placeholder becomes the "last" time of the previous change list, so a server can answer
  // with no list when nothing is newer.
  std::string req = ReplaceAll(url, "$lastchanged$", std::to_string(lastChanged));
  auto [body, err] = getReply(req);
  if (err) {
    // The error text may quote the request address, so the address is replaced by its masked form
    // there as well.
    std::string shown = MaskSiteConnString(req);
    utils::Log().WarnTypef(GetPlugID(), "[%s]获取基站信息异常:%s", MaskSiteConnString(url),
                           ReplaceAll(err.Msg(), req, shown));
    return;
  }
  // A reply that could not be parsed or has no known shape leaves the time of the last good load
  // unchanged.
  if (!ApplySiteListReply(body)) return;
  std::lock_guard lk(stMu_);
  reloadSitelstT_ = Time::Now();
}

// Picks the reader by the shape of the reply. "data.sta" must be tested before "data", since a
// document with the first also has the second. False means the reply was not used.
bool PlgQrvVrsSite::ApplySiteListReply(std::string_view body) {
  auto doc = wrapper::NewSVFromBuf(body);
  if (!doc.ok() || !doc.value) {
    utils::Log().WarnTypef(GetPlugID(), "解析响应数据失败:%s", doc.err.Msg());
    return false;
  }
  const SuperValue& v = *doc.value;
  if (v.StringByName("type", "") == "site-changed-list") {
    reloadChangelist(v);
  } else if (v.ExistsByPath("data.sta")) {
    reloadApiData(v.ValueByPath("data.sta"), true);
  } else if (v.Exists("data")) {
    reloadApiData(v.ValueByName("data"), false);
  } else {
    return false;
  }
  return true;
}

// Loads the full list by mark and drop: flags are cleared, each accepted row sets its site's flag,
// and sites still unflagged are removed. A row whose fstate is not 1 is skipped, so switching a
// site off there removes it here. No rows at all leave the list untouched.
void PlgQrvVrsSite::ReloadFromDBTable(const SuperValue& rows) {
  if (!ListNonEmpty(rows)) return;
  lst_.Range([](const std::string&, const SitePtr& s) {
    s->Loadflag = 0;
    return true;
  });
  bool changed = false;
  Time posiT;
  RangeElems(rows, [&](const SuperValue& row) {
    std::string id = row.StringByName("fmountpoint", "");
    if (id.empty() || row.AsInt64("fstate", 0) != 1) return;
    auto s = checkGet(id);
    s->Loadflag = 1;
    // Position changes are tracked apart from other changes, since only they raise the change
    // count and renew the position time. The "|=" form is needed: "||" would skip the remaining
    // setters once one had reported a change.
    bool posi = s->SetXyz(row.AsFloat64("fposix", 0), row.AsFloat64("fposiy", 0), row.AsFloat64("fposiz", 0));
    posi |= s->SetOffsetCGCS2000(row.StringByName("foffsetcgcs2000", ""));
    posi |= s->SetOffsetItrf2008(row.StringByName("foffsetitrf2008", ""));
    posi |= s->SetOffsetWgs84(row.StringByName("foffsetwgs84", ""));
    bool other = false;
    auto text = [&](const char* k) { return row.StringByName(k, ""); };
    // Empty cells of these columns keep the value the site already has. The connection string and
    // the quality further down are set even from an empty cell, so clearing them in the table
    // clears them here.
    if (!text("fcgcs2000").empty()) other |= s->SetCgcs2000Xyz(text("fcgcs2000"));
    if (!text("fwgs84").empty()) other |= s->SetWgs84Xyz(text("fwgs84"));
    if (!text("fitrf2008").empty()) other |= s->SetItrf2008Xyz(text("fitrf2008"));
    if (!text("fregion").empty()) other |= s->SetRegion(text("fregion"));
    if (!text("fantnam").empty()) {
      std::string ant = text("fantnam");
      other |= s->SetAnttype(ant == kAntNone ? std::string(kAntNoneNbsp) : ant);
    }
    if (!text("frectype").empty()) other |= s->SetReceiver(text("frectype"));
    if (row.Exists("fntripsvrtype")) other |= s->SetSitetype(int8_t(row.AsInt64("fntripsvrtype", 0)));
    other |= s->SetConnString(text("fconnstring"));
    other |= s->SetQua(DecimalInt8(text("fposiqua")));
    changed |= posi || other;
    // A frame whose x is still 0 after the setters counts as not loaded. The row is logged to help
    // find the cause, from a clone with the connection string masked, so the row itself stays as
    // read.
    if (s->ITRF2008Xyz()[0] == 0 || s->WGS84Xyz()[0] == 0 || s->CGCS2000Xyz()[0] == 0) {
      SuperValue shown = row.Clone();
      if (shown.Exists("fconnstring")) shown.SetKeyValue("fconnstring", MaskSiteConnString(text("fconnstring")));
      msglst_->LogMsg(Sprintf("[%s]坐标框架加载失败:%s", id, shown.AsJSONBytesEx(false, false)));
    }
    if (posi) {
      // The message starts with the second change, so the first loading of many sites does not
      // fill the log.
      int32_t n = s->IncChangeCnt();
      if (n > 1) LogInfoMessage(Sprintf("[%s]信息发生改变, 改变次数:%d", id, int64_t(n)));
      posiT = Time::Now();
    }
  });
  changed |= dropUnseen(false);
  lst_.Range([&](const std::string&, const SitePtr& s) {
    // One moved site is enough: posiT then becomes the position time of each site in the list. The
    // flags go back to 0, ready for the next load.
    if (!posiT.IsZero()) s->SetUptimePosi(posiT);
    s->Loadflag = 0;
    return true;
  });
  if (changed || !posiT.IsZero()) afterChange();
}

// The same mark-and-drop load for the two API shapes. formB selects the names without the "f"
// prefix, where a missing "enabled" counts as enabled; in the other shape fstate must be 1. An
// empty list changes nothing.
void PlgQrvVrsSite::reloadApiData(const SuperValue& list, bool formB) {
  if (!ListNonEmpty(list)) return;
  lst_.Range([](const std::string&, const SitePtr& s) {
    s->Loadflag = 0;
    return true;
  });
  Time posiT;
  RangeElems(list, [&](const SuperValue& o) {
    std::string id = o.StringByName(formB ? "mountpoint" : "fmountpoint", "");
    if (id.empty()) return;
    if (formB ? !o.AsBool("enabled", true) : o.AsInt64("fstate", 0) != 1) return;
    auto s = checkGet(id);
    s->Loadflag = 1;
    bool posi;
    if (formB) {
      posi = s->SetXyz(o.AsFloat64("posix", 0), o.AsFloat64("posiy", 0), o.AsFloat64("posiz", 0));
      posi |= s->SetOffsetCGCS2000(o.StringByName("offset_cgcs2000_2000", ""));
      posi |= s->SetOffsetItrf2008(o.StringByName("offset_itrf2008_2016", ""));
      posi |= s->SetOffsetWgs84(o.StringByName("offset_wgs84_2005", ""));
    } else {
      std::string cs = o.StringByName("fconnstring", "");
      // In this shape an empty connection string or quality keeps the old value, unlike in the
      // database load.
      if (!cs.empty()) s->SetConnString(cs);
      posi = s->SetXyz(o.AsFloat64("fposix", 0), o.AsFloat64("fposiy", 0), o.AsFloat64("fposiz", 0));
      std::string q = o.StringByName("fposiqua", "");
      if (!q.empty()) s->SetQua(DecimalInt8(q));
      posi |= s->SetOffsetCGCS2000(o.StringByName("foffsetcgcs2000", ""));
      posi |= s->SetOffsetItrf2008(o.StringByName("foffsetitrf2008", ""));
      posi |= s->SetOffsetWgs84(o.StringByName("foffsetwgs84", ""));
    }
    if (posi) posiT = Time::Now();
  });
  dropUnseen(false);
  lst_.Range([&](const std::string&, const SitePtr& s) {
    if (!posiT.IsZero()) s->SetUptimePosi(posiT);
    s->Loadflag = 0;
    return true;
  });
}

// Reads "id:seconds" pairs split by ';'. The last ':' divides a pair, so "AB:12:1.5" means 1.5 s
// for site "AB:12". Pairs without a colon, with an unknown id or without a positive number are
// skipped.
void PlgQrvVrsSite::applyDelayList(const std::string& text) {
  int applied = 0;
  for (const auto& part : SplitText(text, ';')) {
    size_t c = part.rfind(':');
    if (c == std::string::npos) continue;
    auto s = FindBySiteId(part.substr(0, c));
    double secs = 0;
    if (!utils::ParseFloat64(utils::TrimSpaceCRLF(part.substr(c + 1)), secs)) secs = 0;
    // Written as a negated comparison so that a NaN is refused too; "secs <= 0" would let it
    // through.
    if (!s || !(secs > 0)) continue;
    s->SetDelaySecs(secs);
    ++applied;
  }
  // At least one delay taken over counts as fresh online data, so OnlineQryIsValid holds for the
  // next 300 s even without an online URL.
  if (applied > 0) {
    std::lock_guard lk(stMu_);
    onlineQryT_ = Time::Now();
  }
}

// Reads the format that packAllSite and statusSiteChangedList produce, so one instance can follow
// another. A list with entries is the full set of sites and drops those it does not name; a
// missing or empty list means nothing changed. Delays are taken over in both cases.
void PlgQrvVrsSite::reloadChangelist(const SuperValue& doc) {
  {
    std::lock_guard lk(stMu_);
    // Sent back in place of "$lastchanged$" by the next ReloadBaseSite.
    lastSiteChangedT_ = Time::Unix(doc.AsInt64("last", 0));
  }
  SuperValue list = doc.ValueByName("list");
  if (ListNonEmpty(list)) {
    lst_.Range([](const std::string&, const SitePtr& s) {
      s->Loadflag = 0;
      return true;
    });
    int n = 0;
    bool changed = false;
    RangeElems(list, [&](const SuperValue& o) {
      std::string id = o.StringByName("id", "");
      if (id.empty()) return;
      auto s = checkGet(id);
      if (s->UnPack(o)) {
        changed = true;
        if (s->ChangeCnt() > 1) LogInfoMessage(Sprintf("[%s]数据发送改变, 改变次数:%d", id, int64_t(s->ChangeCnt())));
      }
      s->Loadflag = 1;
      ++n;
    });
    // If no entry had an id, nothing was marked, and dropping the unseen sites would empty the
    // list. The flags are already 0 in that case.
    if (n > 0) {
      changed |= dropUnseen(true);
      lst_.Range([](const std::string&, const SitePtr& s) {
        s->Loadflag = 0;
        return true;
      });
      if (changed) afterChange();
    }
  }
  // Comes after the list, so delays also reach sites that this reply has just added.
  applyDelayList(doc.StringByName("delaylst", ""));
}

// Adds live data to sites already known; ids not in the list are ignored, so this load neither
// creates nor drops sites. Failures leave the sites unchanged and go to the warning text, always
// with the masked address.
void PlgQrvVrsSite::ReloadFromOnlineUrl() {
  std::lock_guard ll(loadMu_);
  std::string url;
  {
    std::lock_guard lk(stMu_);
    url = onlineQryUrl_;
  }
  if (url.empty()) return;
  auto [body, err] = getReply(url);
  std::string shown = MaskSiteConnString(url);
  if (err) return setWarn(Sprintf("[%s]获取基站在线信息异常:%s", shown, ReplaceAll(err.Msg(), url, shown)));
  // The real address is no longer needed after the request. Overwriting it keeps a password out of
  // the warnings below.
  url = shown;
  auto doc = wrapper::NewSVFromBuf(body);
  if (!doc.ok() || !doc.value) return setWarn(Sprintf("[%s]获取基站在线信息,解析异常:%s", url, doc.err.Msg()));
  SuperValue list = *doc.value;
  // The reply may be the array itself or an object that holds it under "list".
  if (list.IsObject()) list = list.ValueByName("list");
  if (!list.HasNode()) return setWarn(Sprintf("[%s]获取基站在线信息, 缺少基站数据:%s", url, body));
  RangeElems(list, [&](const SuperValue& o) {
    auto s = FindBySiteId(o.StringByName("id", ""));
    if (!s) return;
    // Fills in only a position that is missing; one from the base list is kept.
    if (s->ITRF2014Xyz()[0] == 0) s->SetXyzStr(o.StringByName("xyz", ""));
    if (o.Exists("posiqua")) s->SetQua(DecimalInt8(o.StringByName("posiqua", "")));
    // 999 and -999 both mean that no delay is known, and 999 also stands in for a missing field.
    // Only then is "last" used, as Unix seconds of the last reception.
    double d = o.AsFloat64("delay", 999);
    if (d != 999 && d != -999)
      s->SetDelaySecs(d);
    else if (o.Exists("last"))
      s->SetLastRecv(Time::Unix(o.AsInt64("last", 0)));
  });
  std::lock_guard lk(stMu_);
  onlineQryT_ = Time::Now();
}

// Builds the document that reloadChangelist can read. It is stored by afterChange and served
// later, when statusSiteChangedList puts the current times over "last" and "now".
SuperValue PlgQrvVrsSite::packAllSite() const {
  auto v = wrapper::NewSVObject();
  int64_t now = Time::Now().UnixSec();
  v.SetKeyValue("type", std::string("site-changed-list"));
  v.SetKeyValue("last", now);
  v.SetKeyValue("now", now);
  auto arr = v.ForceArrayByPath("list");
  lst_.Range([&](const std::string&, const SitePtr& s) {
    auto o = arr.AppendObject();
    s->Pack(o);
    return true;
  });
  return v;
}

// ------------------------------------------------------------- queries

utils::Duration PlgQrvVrsSite::OnlineWindow() const {
  int64_t secs = std::max<int64_t>(reloadSecs_.load() + 10, 30);
  return utils::Duration(secs * kSecNs);
}

bool PlgQrvVrsSite::OnlineQryIsValid() const {
  // Tells whether online data came in during the last 300 s. When it did not, the queries stop
  // filtering by online state, so a failed online source does not make all sites disappear.
  std::lock_guard lk(stMu_);
  return !onlineQryT_.IsZero() && Time::Now().Sub(onlineQryT_).Seconds() < 300;
}

Time PlgQrvVrsSite::LastUpT() const {
  std::lock_guard lk(stMu_);
  return lastUpT_;
}
std::string PlgQrvVrsSite::LastWarn() const {
  std::lock_guard lk(stMu_);
  return lastwarn_;
}
std::string PlgQrvVrsSite::LastChk() const {
  std::lock_guard lk(stMu_);
  return lastChk_;
}

// Walks the whole list for the smallest distance in metres, without an upper limit. Returns -1 and
// null before the first load, when no site has a position, and for latitude and longitude both 0,
// which is taken as no position.
std::pair<double, SitePtr> PlgQrvVrsSite::FindNearestSitePojoBLHEx(double lat, double lng, double h) const {
  if (firstloadflag_.load() == 0 || (lat == 0 && lng == 0)) return {-1, nullptr};
  SitePtr best;
  double bestDis = 0;
  lst_.Range([&](const std::string&, const SitePtr& s) {
    auto p = s->ITRF2014Xyz();
    // A site whose x or y is 0 has no position yet, and its distance would mean nothing.
    if (p[0] == 0 || p[1] == 0) return true;
    double d = s->CalcuDis(lat, lng, h);
    if (!best || d < bestDis) best = s, bestDis = d;
    return true;
  });
  if (!best) return {-1, nullptr};
  return {bestDis, best};
}

// Like the Ex form, but a site farther than 200 km is logged and refused, so callers must expect
// null even with a filled list. Exactly 200 km is still accepted.
SitePtr PlgQrvVrsSite::FindNearestSitePojoBLH(double lat, double lng, double h) {
  if (firstloadflag_.load() == 0) return nullptr;
  auto [d, s] = FindNearestSitePojoBLHEx(lat, lng, h);
  if (!s) return nullptr;
  if (d > kNearestLimitM) {
    LogWarnMessage(Sprintf("与最近基站[%s]距离[%.0f(KM)], 请求位置:%.6f,%.6f,%.4f", s->GetId(), d / 1000, lng, lat, h));
    return nullptr;
  }
  return s;
}

SitePtr PlgQrvVrsSite::FindNearestSitePojo(double x, double y, double z) {
  if (firstloadflag_.load() == 0) return nullptr;
  // Takes earth-centred x, y, z in metres and turns them into latitude, longitude and height, so
  // the 200 km limit applies here too.
  auto llh = gis::EcefXyz2PosiLatLngH(x, y, z);
  return FindNearestSitePojoBLH(llh.Lat, llh.Lng, llh.H);
}

// Nearest site among those online, measured with height 0. Without fresh online data each site
// with a position is a candidate. If none qualifies, the site is null and the distance is the
// start value, so test the pointer and not the distance.
std::pair<SitePtr, double> PlgQrvVrsSite::FindNearestOnline(double lat, double lng) const {
  bool valid = OnlineQryIsValid();
  auto window = OnlineWindow();
  SitePtr best;
  double bestDis = kNoOnlineDis;
  lst_.Range([&](const std::string&, const SitePtr& s) {
    if (s->LBH()[1] == 0) return true;
    if (valid && !s->CheckOnline(window)) return true;
    double d = s->CalcuDis(lat, lng, 0);
    if (d < bestDis) best = s, bestDis = d;
    return true;
  });
  return {best, bestDis};
}

SitePtr PlgQrvVrsSite::FindBySiteId(const std::string& id) const { return lst_.Get(id, nullptr); }

double PlgQrvVrsSite::CalcuSiteDis(const std::string& id1, const std::string& id2) const {
  auto a = FindBySiteId(id1), b = FindBySiteId(id2);
  // -1 stands for an unknown id, as a real distance cannot be negative.
  if (!a || !b) return -1;
  return a->CalcuDisByPojo(*b);
}

// Visits the sites in id order until the callback returns false. It works on a copy, so a site
// dropped meanwhile can still be visited.
void PlgQrvVrsSite::RangeSiteList(const std::function<bool(const SitePtr&)>& cb) const {
  for (const auto& s : sortedSites())
    if (!cb(s)) return;
}

// Lists the sites fit for network solving: quality 1, the region tag, a full position and an
// antenna type. With fresh online data a site must also have been received within the given time;
// without it that test is left out.
void PlgQrvVrsSite::GetStationList4Vrs(const std::string& region, SuperValue& lst, utils::Duration offline) const {
  // The '#' on both sides makes the match cover a whole tag: region "YN" becomes "#yn#", which is
  // found in "#yn#gx#" but not in "#yna#".
  std::string key = "#" + utils::ToLowerUnicode(region) + "#";
  bool valid = OnlineQryIsValid();
  Time now = Time::Now();
  RangeSiteList([&](const SitePtr& s) {
    auto p = s->ITRF2014Xyz();
    if (s->PosiQua() != 1 || s->GetRegion().find(key) == std::string::npos) return true;
    if (p[0] == 0 || p[1] == 0 || p[2] == 0 || s->GetAnttype().empty()) return true;
    if (valid) {
      Time t = s->LastRecvT();
      if (t.IsZero() || now.Sub(t) > offline) return true;
    }
    auto o = lst.AppendObject();
    o.SetKeyValue("name", s->GetId());
    o.SetKeyValue("cutoff", std::string("7"));
    o.SetKeyValue("anttype", s->GetAnttype());
    o.SetKeyValue("receiver", s->GetReceiver());
    o.SetKeyValue("xyzenu", gnss::RinexFormatFloatEx(p[0]) + " " + gnss::RinexFormatFloatEx(p[1]) + " " +
                                gnss::RinexFormatFloatEx(p[2]) + " 0.0 0.0 0.0");
    return true;
  });
}

void PlgQrvVrsSite::PackSiteRecvDelay(SuperValue& arr) const {
  lst_.Range([&](const std::string&, const SitePtr& s) {
    auto o = arr.AppendObject();
    s->PackRecvDelay(o);
    return true;
  });
}

std::string PlgQrvVrsSite::PackSiteRecvDelayEx() const {
  std::string out;
  lst_.Range([&](const std::string&, const SitePtr& s) {
    s->PackRecvDelayEx(out, ';');
    return true;
  });
  return out;
}

std::string PlgQrvVrsSite::String() const { return Sprintf("request cnt:%d\r\n", int64_t(lst_.Count())); }

// --------------------------------------------------------------- checks

std::string PlgQrvVrsSite::CheckAbnormal(const std::string& sep) const {
  double thr[3];
  {
    std::lock_guard lk(stMu_);
    // The order here, cgcs2000, wgs84, itrf2008, must stay the same as in the frames table below,
    // which picks its limits by index.
    thr[0] = thrCgcs2000_, thr[1] = thrWgs84_, thr[2] = thrItrf2008_;
  }
  std::string out;
  int taking = 0;
  RangeSiteList([&](const SitePtr& s) {
    if (s->PosiQua() == 0 || s->Sitetype() == 1) return true;
    ++taking;
    std::vector<std::string> finds;
    auto p = s->ITRF2014Xyz();
    if (p[0] == 0 || p[1] == 0 || p[2] == 0) {
      finds.push_back("坐标缺失");
    } else {
      const struct {
        const char* name;
        Xyz3 pos, off;
        double thr;
      } frames[] = {{"cgcs2000", s->CGCS2000Xyz(), s->Cgcs2000Offset(), thr[0]},
                    {"wgs84", s->WGS84Xyz(), s->Wgs84Offset(), thr[1]},
                    {"itrf2008", s->ITRF2008Xyz(), s->Itrf2008Offset(), thr[2]}};
      // Each frame gives at most one finding, tested in order: missing coordinates, an offset with
      // a 0 on some axis, then an offset over the limit. The limit is per axis and ignores the
      // sign: with 1.5, an offset of 0.3, -1.6, 0.2 is reported because of its y.
      for (const auto& f : frames) {
        std::string name = f.name;
        if (f.pos[0] == 0 || f.pos[1] == 0 || f.pos[2] == 0) {
          finds.push_back(name + "缺少坐标值设定");
        } else if (f.off[0] == 0 || f.off[1] == 0 || f.off[2] == 0) {
          finds.push_back(name + "偏差设定疑似异常:" + Xyz3Text(f.off));
        } else if (std::fabs(f.off[0]) > f.thr || std::fabs(f.off[1]) > f.thr || std::fabs(f.off[2]) > f.thr) {
          finds.push_back(name + "偏差设定疑似异常\xEF\xBC\x9A" + Xyz3Text(f.off));
        }
      }
    }
    for (size_t i = 0; i < finds.size(); ++i) {
      if (i == 0) {
        if (!out.empty()) out += sep;
        out += "[" + s->GetId() + "]";
      } else {
        out += ",";
      }
      out += finds[i];
    }
    return true;
  });
  if (taking == 0) return "缺少参与组网的站点";
  return out;
}

// Compares the frame offsets of sites less than 120 km apart and reports pairs that differ by a
// threshold or more on some axis. Sites with fewer than two such neighbours are listed first, as
// there is little to compare them with. The work grows with the square of the site count.
std::string PlgQrvVrsSite::CheckOffsetAbnormal(double tx, double ty, double tz) const {
  auto sites = sortedSites();
  std::map<std::string, int> nb;
  // per frame: pair (smaller id, larger id) -> count; pairs keep their two ids
  // apart, so ids that contain '-' are still reported as their two sites
  std::map<std::pair<std::string, std::string>, int> cnt[3];
  // Frame numbers are 0 cgcs2000, 1 itrf2008, 2 wgs84, here, in posOf and in kNames below.
  // CheckAbnormal uses another order.
  auto offOf = [](const QrvVrsSitePojo& s, int f) {
    return f == 0 ? s.Cgcs2000Offset() : f == 1 ? s.Itrf2008Offset() : s.Wgs84Offset();
  };
  auto posOf = [](const QrvVrsSitePojo& s, int f) {
    return f == 0 ? s.CGCS2000Xyz() : f == 1 ? s.ITRF2008Xyz() : s.WGS84Xyz();
  };
  for (const auto& a : sites) {
    // Creates the entry with count 0, so a site without a single neighbour still shows up in the
    // report.
    nb[a->GetId()];
    for (const auto& b : sites) {
      if (a->GetId() == b->GetId() || a->CalcuDisByPojo(*b) >= 120000) continue;
      // Both visits of a pair, (a, b) and (b, a), share one key with the smaller id first.
      auto key = a->GetId() < b->GetId() ? std::make_pair(a->GetId(), b->GetId()) : std::make_pair(b->GetId(), a->GetId());
      for (int f = 0; f < 3; ++f) {
        auto oa = offOf(*a, f), ob = offOf(*b, f);
        // The differences keep their sign, and the second visit covers the other direction. With
        // tx 1 and x offsets 0.2 and 1.5, one visit sees -1.3 and the other 1.3, so the pair
        // counts 1. It counts 2 when one axis is over in one direction and another axis in the
        // other.
        if (oa[0] - ob[0] >= tx || oa[1] - ob[1] >= ty || oa[2] - ob[2] >= tz) ++cnt[f][key];
      }
      ++nb[a->GetId()];
    }
  }
  std::string out;
  for (const auto& [id, n] : nb)
    if (n < 2) out += Sprintf("[%s]检测次数：%d\r\n", id, int64_t(n));
  if (!out.empty()) out += std::string(44, '=') + "\r\n";
  static const char* const kNames[3] = {"CGCS2000", "ITRF2008", "WGS84"};
  for (int f = 0; f < 3; ++f) {
    for (const auto& [key, n] : cnt[f]) {
      auto a = FindBySiteId(key.first), b = FindBySiteId(key.second);
      // The loops ran on a copy of the list, so a reload may have dropped one of the sites since;
      // such a pair is left out.
      if (!a || !b) continue;
      std::string head = Sprintf("%s,%s-%s,%d,%s", Pad(kNames[f], 8, true), key.first, key.second, int64_t(n),
                                 Pad(Sprintf("%.1f", a->CalcuDisByPojo(*b) / 1000), 7, true));
      out += Sprintf("%s,%s, %s\r\n", Pad(head, 35, false), Pad(Xyz3Text(offOf(*a, f)), 23, true),
                     Xyz3Text(posOf(*a, f)));
      out += Sprintf("%s,%s, %s\r\n", std::string(35, ' '), Pad(Xyz3Text(offOf(*b, f)), 23, true),
                     Xyz3Text(posOf(*b, f)));
    }
  }
  return out;
}

// ---------------------------------------------------------------- pages

void PlgQrvVrsSite::packSiteList(SuperValue& arr, const std::function<std::string(const std::string&)>& qry) const {
  std::string search = qry("searchval"), region = qry("region"), conntype = qry("conntype");
  int64_t sortflag = utils::StrToInt64Def(qry("sortflag"), 1);
  auto posi = SplitText(qry("posi"), ',');
  double plng = 0, plat = 0;
  if (posi.size() > 0 && !utils::ParseFloat64(utils::TrimSpaceCRLF(posi[0]), plng)) plng = 0;
  if (posi.size() > 1 && !utils::ParseFloat64(utils::TrimSpaceCRLF(posi[1]), plat)) plat = 0;
  auto window = OnlineWindow();
  int64_t sn = 0;
  auto one = [&](const SitePtr& s) {
    std::string cs = s->GetConnString();
    // the search sees the masked text, so it cannot probe a password
    std::string shown = MaskSiteConnString(cs);
    if (!search.empty() && s->GetId().find(search) == std::string::npos && shown.find(search) == std::string::npos)
      return true;
    if (!region.empty() && s->GetRegion().find("#" + region + "#") == std::string::npos) return true;
    // A prefix test: "ntripclt" keeps connection strings that begin with it.
    if (!conntype.empty() && cs.rfind(conntype, 0) != 0) return true;
    auto lbh = s->LBH();
    auto o = arr.AppendObject();
    // Counted after the filters, so the shown rows are numbered without gaps.
    o.SetKeyValue("sn", ++sn);
    o.SetKeyValue("id", s->GetId());
    o.SetKeyValue("bl", Sprintf("%.4f %.4f", lbh[0], lbh[1]));
    o.SetKeyValue("itrf2014", s->ITRF2014XyzText(" "));
    o.SetKeyValue("itrf2008", Sprintf("%s(%s)", s->ITRF2008XyzText(" "), s->OffsetItrf2008Text()));
    o.SetKeyValue("wgs84", Sprintf("%s(%s)", s->WGS84XyzText(" "), s->OffsetWgs84Text()));
    o.SetKeyValue("cgcs2000", Sprintf("%s(%s)", s->CGCS2000XyzText(" "), s->OffsetCgcs2000Text()));
    o.SetKeyValue("anttype", s->GetAnttype());
    o.SetKeyValue("rectype", s->GetReceiver());
    o.SetKeyValue("region", s->GetRegion());
    o.SetKeyValue("connstring", shown);
    o.SetKeyValue("online", s->CheckOnline(window));
    o.SetKeyValue("uptime", UptimeText(s->XyzUptime()));
    // The distance column appears only when both numbers of "posi" are present and not 0.
    if (plng != 0 && plat != 0) o.SetKeyValue("dis", Sprintf("%.2f(KM)", s->CalcuDis(plat, plng, 0) / 1000));
    return true;
  };
  // 0 keeps the order of the list itself and saves the copy and the sort; other values, and a
  // missing one, sort by id.
  if (sortflag == 0) {
    lst_.Range([&](const std::string&, const SitePtr& s) { return one(s); });
  } else {
    RangeSiteList(one);
  }
}

// Takes one text argument such as "type=1&region=yn" and appends the site rows to v if the type
// begins with '1'. Values are used as they stand, without URL decoding, and for a repeated key the
// last one wins. Other arguments leave v as it is, and the result is true either way.
bool PlgQrvVrsSite::FillJsonStatus(SuperValue& v, const utils::AnyList& args) const {
  if (args.size() != 1 || !args[0].IsText()) return true;
  std::map<std::string, std::string> kv;
  for (const auto& pair : SplitText(*args[0].Get<std::string>(), '&')) {
    size_t eq = pair.find('=');
    if (eq == std::string::npos) continue;
    kv[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  auto t = kv.find("type");
  if (t == kv.end() || t->second.empty() || t->second[0] != '1') return true;
  packSiteList(v, [&](const std::string& k) {
    auto it = kv.find(k);
    return it == kv.end() ? std::string() : it->second;
  });
  return true;
}

prjhttpserv::HttpResult PlgQrvVrsSite::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 1: {
      auto arr = wrapper::NewSVArray();
      packSiteList(arr, [&](const std::string& k) { return rec.QryAsString(k, ""); });
      ReplyArray(rec, "sitelst", arr);
      break;
    }
    case 2: {
      auto arr = wrapper::NewSVArray();
      // "offline" is given in minutes: the default of 20 becomes 1200 s, in nanoseconds.
      GetStationList4Vrs(rec.QryAsString("region", ""), arr,
                         utils::Duration(rec.QryAsInt64("offline", 20) * 60 * kSecNs));
      ReplyArray(rec, "sitelst-vrs", arr);
      break;
    }
    case 3:
      statusSiteChangedList(rec);
      break;
    case 4:
      rec.ResponseBuf(LastChk());
      break;
    case 5:
      statusFindOnline(rec);
      break;
    case 6:
      statusXyzTrans(rec);
      break;
    case 98:
      // The message list does not exist before the first configuration.
      if (msglst_) rec.ResponseSyncListNEx(*msglst_);
      break;
    case 99:
      statusState(rec);
      break;
    default: {
      prjhttp::ResponseLinkIndex(rec.RespW, {
          {"status?type=99", "status"},
          {"status?type=98&n=100&searchval=", "msglist"},
          {"status?type=1&posi=&searchval=", "sitelst"},
          {"status?type=1&json=1&sortflag=0&conntype=ntripclt&region=yn", "sitelst-encode"},
          {"status?type=2&region=yn&offline=20", "sitelst-vrs"},
          {"status?type=3&json=1&last=0", "site-changed-list"},
          {"status?type=4", "abnormal"},
          {"status?type=5&posi=101.0920,25.0571", "findonline"},
          {"status?type=6&xyz=-1284178.1203,5628839.4932,2684296.2207&srcitrf=cgcs2000&dstitrf=itrf2014", "xyztrans"},
      });
    }
  }
  return {};
}

// Serves the change list to followers that poll with the "last" they got before. The sites are
// included only if something changed after that: with a last change at 1000, last=999 gets the
// full list and last=1000 gets none. The delays are sent each time.
void PlgQrvVrsSite::statusSiteChangedList(prjhttpserv::PlgHttpRec& rec) {
  int64_t last = rec.QryAsInt64("last", 0);
  SuperValue v = wrapper::NewSVObject();
  Time up;
  {
    std::lock_guard lk(stMu_);
    up = lastUpT_;
    // Cloned because the fields set below and the masked connection strings must not end up in the
    // stored snapshot, which later requests read too.
    if (last < up.UnixSec() && lastSitePack_.HasNode()) v = lastSitePack_.Clone();
  }
  v.SetKeyValue("type", std::string("site-changed-list"));
  v.SetKeyValue("last", up.UnixSec());
  v.SetKeyValue("now", Time::Now().UnixSec());
  v.SetKeyValue("delaylst", PackSiteRecvDelayEx());
  // a status page never shows a site's stream password
  SuperValue list = v.ValueByName("list");
  if (list.IsArray())
    for (int64_t i = 0; i < list.Count(); ++i) {
      auto o = list.ValueByIndex(i);
      o.SetKeyValue("connstring", MaskSiteConnString(o.StringByName("connstring", "")));
    }
  if (rec.QryAsInt("json", 0) == 1)
    prjhttp::ResponseAsJSONBuf(rec.RespW, v.AsJSONBytesEx(false, false));
  else
    prjhttp::JSON2Table(rec.RespW, "site-changed-list",
                        list.IsArray() ? list.AsJSONBytesEx(false, false) : std::string("[]"));
}

void PlgQrvVrsSite::statusFindOnline(prjhttpserv::PlgHttpRec& rec) {
  std::string posi = rec.QryAsString("posi", "");
  if (posi.empty()) return ReplyFail(rec, "posi is empty!");
  auto n = utils::Str2Num3(posi);
  double lng = n.v[0], lat = n.v[1];
  // A latitude cannot exceed 90, so a larger value shows that the numbers came in the other order:
  // "25.0571,101.0920" is swapped to longitude 101.0920. Where the longitude is 90 or less the
  // order cannot be told, and longitude first is assumed.
  if (lat > 90) std::swap(lng, lat);
  auto [s, dis] = FindNearestOnline(lat, lng);
  if (!s) return ReplyFail(rec, "site list is invalid!");
  auto v = wrapper::NewSVObject();
  v.SetKeyValue("code", int64_t(0));
  v.SetKeyValue("dis", dis);
  v.SetKeyValue("id", s->GetId());
  prjhttp::ResponseJSON2(rec.RespW, v);
}

// Converts a position between two reference frames with the offsets of the nearest site, and
// returns it both as x, y, z and as a GGA sentence. The site is sought without the 200 km limit;
// "dis" in the reply tells how far away it was.
void PlgQrvVrsSite::statusXyzTrans(prjhttpserv::PlgHttpRec& rec) {
  std::string xyz = rec.QryAsString("xyz", ""), src = rec.QryAsString("srcitrf", ""),
              dst = rec.QryAsString("dstitrf", "");
  if (xyz.empty()) return ReplyFail(rec, "xyz is empty!");
  if (src.empty()) return ReplyFail(rec, "srcitrf is empty!");
  if (dst.empty()) return ReplyFail(rec, "dstitrf is empty!");
  int srcFlag = gnss::ItrfText2Flag(src), dstFlag = gnss::ItrfText2Flag(dst);
  auto n = utils::Str2Num3(xyz);
  auto llh = gis::EcefXyz2PosiLatLngH(n.v[0], n.v[1], n.v[2]);
  auto [dis, site] = FindNearestSitePojoBLHEx(llh.Lat, llh.Lng, llh.H);
  if (!site) return ReplyFail(rec, "site list is invalid!");
  // The destination frame comes before the source frame in this call; swapping them would convert
  // the wrong way.
  Xyz3 p = site->ConvertTo(dstFlag, srcFlag, n.v[0], n.v[1], n.v[2]);
  auto out = gis::EcefXyz2PosiLatLngH(p[0], p[1], p[2]);

  gis::NMEA gga;
  std::string templ = rec.QryAsString("templ", "");
  // A template that parses keeps its other fields in the result, and only those set below are
  // replaced. A missing or unreadable template falls back to a fresh sentence.
  if (templ.empty() || gga.ParseText(templ) != 0) gga.InitNMEA0183();
  gga.SetLat(out.Lat);
  gga.SetLng(out.Lng);
  gga.Height = Sprintf("%.3f", out.H);
  gga.HeightGeoid = "0";
  gga.HeightU = "M";
  std::string utc = rec.QryAsString("utc", "");
  // A given time is read as local time; a missing or unreadable one becomes the current time.
  gga.SetTime(utc.empty() ? Time::Now() : utils::TryStrToTime(utc, utils::Location::Local(), Time::Now()));
  gga.Quality = rec.QryAsString("qua", "1");
  // "qua=" with nothing behind it passes the default of the query, so the empty text is caught
  // here.
  if (gga.Quality.empty()) gga.Quality = "1";

  auto v = wrapper::NewSVObject();
  v.SetKeyValue("code", int64_t(0));
  v.SetKeyValue("siteid", site->GetId());
  v.SetKeyValue("dis", Sprintf("%.2f", dis));
  v.SetKeyValue("dstxyz", Xyz3Text(p));
  v.SetKeyValue("dstitrf", std::string(gnss::ItrfFlagName(dstFlag)));
  v.SetKeyValue("srcitrf", std::string(gnss::ItrfFlagName(srcFlag)));
  v.SetKeyValue("dstgga", gga.Encode());
  prjhttp::ResponseJSON2(rec.RespW, v);
}

void PlgQrvVrsSite::statusState(prjhttpserv::PlgHttpRec& rec) {
  auto v = wrapper::NewSVObject();
  {
    // The lock is taken in two parts because OnlineQryIsValid, called in between, locks stMu_
    // itself; one lock over the whole method would deadlock.
    std::lock_guard lk(stMu_);
    v.SetKeyValue("now", utils::NowString());
    v.SetKeyValue("site-n", int64_t(lst_.Count()));
    v.SetKeyValue("datasoruce", datasource_);
    if (!datasource_.empty()) v.SetKeyValue("selsql", selsql_);
    v.SetKeyValue("reloadsitelst-interval", utils::DurationStr(utils::Duration(reloadSecs_.load() * kSecNs)));
    v.SetKeyValue("reloadsitelst-t", TimeText(reloadSitelstT_));
    v.SetKeyValue("online-qry-url", MaskSiteConnString(onlineQryUrl_));
    v.SetKeyValue("online-qry-t", TimeText(onlineQryT_));
  }
  v.SetKeyValue("online-qry-isvalid", OnlineQryIsValid());
  {
    std::lock_guard lk(stMu_);
    v.SetKeyValue("lastUp", TimeText(lastUpT_));
    v.SetKeyValue("last-site-change-t", TimeText(lastSiteChangedT_));
    v.SetKeyValue("warn", lastwarn_);
    v.SetKeyValue("chk-threshold",
                  Sprintf("cgcs2000:%.2f, wgs84:%.2f, itrf2008:%.2f", thrCgcs2000_, thrWgs84_, thrItrf2008_));
    v.SetKeyValue("abnormal", lastChk_);
  }
  if (rec.QryAsInt("json", 0) == 1)
    prjhttp::ResponseJSON2(rec.RespW, v);
  else
    prjhttp::JSON2TableRec(rec.RespW, kQrvVrsSiteType, v.AsJSONBytesEx(false, false));
}

}  // namespace qrvcomm
