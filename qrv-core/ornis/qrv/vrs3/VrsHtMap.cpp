/*
 * Keeps heights under text keys in two plug-ins, each with an in-process cache in front of a
 * slower source. The first works on a store plug-in from pool tasks, using a mutex made by that
 * store, while the caller waits for a limited time. The second calls a web service by GET in the
 * caller's own thread. A cached 0 is not taken as a hit when a height is looked up, so the source
 * is asked again. ReloadConf must run first: it creates the pool and the store link of the first
 * plug-in and the message list of both.
 */
#include "ornis/qrv/vrs3/VrsHtMap.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/ListPages.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/ObjFactory.h"
#include "utils/PatrolTask.h"
#include "utils/StrUtils.h"
#include "utils/TimeUtils.h"
#include "whttp/HttpClient.h"

namespace qrvcomm {

using utils::Any;
using utils::Error;
using utils::Sprintf;
using wrapper::SuperValue;

namespace {

// The conf may name the plug-in by an object with an "id" or by a plain value; a missing node
// gives an empty id.
std::string PlugIdOf(const SuperValue& v) {
  if (v.IsObject()) return v.AsString("id", "");
  return v.HasNode() ? v.String() : std::string();
}

bool IsNumber(const Any& v) { return v.IsInt() || v.IsFloat(); }

// a stored value that names a height: a number or a non-empty text
bool HoldsHeight(const Any& v) { return IsNumber(v) || (v.IsText() && !v.Text().empty()); }

// the id texts of the web service may hold "," and "." only besides digits,
// yet a caller may pass any key: escape everything outside the safe set
std::string QueryEscape(const std::string& s) {
  // A key such as "103.7463,24.5541" passes unchanged, while "a b" becomes "a%20b". The loop uses
  // unsigned char because isalnum is undefined for negative values.
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == ',')
      out.push_back(char(c));
    else
      out += Sprintf("%%%02X", int64_t(c));
  }
  return out;
}

}  // namespace

// Tries the numeric types first and text last, so 12, 12.5 and the text " 12.5 " are all read.
// What cannot be read gives 0, the same number as no height.
double HtMapNumber(const Any& v) {
  if (const auto* d = v.Get<double>()) return *d;
  if (const auto* f = v.Get<float>()) return *f;
  int64_t i = 0;
  if (v.AsInt64(i)) return double(i);
  uint64_t u = 0;
  if (v.AsUint64(u)) return double(u);
  double d = 0;
  if (!v.IsNone() && utils::ParseFloat64(utils::TrimSpaceCRLF(v.Text()), d)) return d;
  return 0;
}

// ---------------------------------------------------------------- redis map

struct VrsHtMapRedPlg::Task {
  // Receives its own Task as an argument. If it captured the shared pointer instead, the Task
  // would own itself and never be freed.
  std::function<void(Task&)> fn;
  std::mutex mu;
  // Set under mu after fn has returned. The waiting side reads val, flag and err only once it has
  // seen done, so the task can fill them without the lock.
  bool done = false;
  Any val;
  bool flag = false;
  Error err;
};

VrsHtMapRedPlg::~VrsHtMapRedPlg() {
  if (wks_) wks_->Close();
}

void VrsHtMapRedPlg::LogInfoMessage(const std::string& text) {
  // The list exists only after the first ReloadConf with a node; until then the text is dropped.
  if (msglst_) prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), false, text);
}

void VrsHtMapRedPlg::LogWarnMessage(const std::string& text) {
  if (msglst_) prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), true, text);
}

// The prefixed key serves both the store and the cache, so after a change of prefix the older
// cache entries no longer match.
std::string VrsHtMapRedPlg::fullKey(const std::string& key) const {
  std::lock_guard lk(mu_);
  return keyprefix_ + key;
}

// A conf without a node changes nothing. The pool, the message list and the store link are created
// once and kept over later reloads, while the mutex is dropped because "resid" may now name
// another one.
Error VrsHtMapRedPlg::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return {};
  std::shared_ptr<plgbase::InnerPlug> store;
  {
    std::lock_guard lk(mu_);
    mutexid_ = conf.AsString("resid", "");
    keyprefix_ = conf.AsString("keyprefix", "");
    if (!wks_) {
      wks_ = std::make_unique<utils::TaskPool>(1024);
      wks_->WorkMin.store(1);
      wks_->WorkMax.store(100);
      wks_->RunMinWorkers();
    }
    if (!msglst_) {
      msglst_ = utils::NewSyncCycleList<>();
      msglst_->ConfigMaxSize(1024);
    }
    if (!operaplg_) {
      operaplg_ = plgbase::NewInnerPlug();
      operaplg_->ConfigOwnerPlug(Any(std::static_pointer_cast<utils::Object>(shared_from_this())));
    }
    store = operaplg_;
    mutex_.reset();
  }
  // Both calls come after mu_ is released, since checkMutex locks it again. Its result can be
  // ignored here: if creation failed, the next store task tries again.
  if (conf.Exists("operaplg")) store->ConfigInnerPlugId(PlugIdOf(conf.ValueByName("operaplg")));
  (void)checkMutex();
  return {};
}

Error VrsHtMapRedPlg::Close() {
  auto err = plgbase::PlgBase::Close();
  utils::DefaultPatrolTask().DelTask(Any(GetPlugID()));
  utils::TaskPool* pool = nullptr;
  {
    std::lock_guard lk(mu_);
    pool = wks_.get();
  }
  // The pool is closed without holding mu_, because a running task takes that lock in checkMutex.
  // Later operations find the pool terminated in runAndWait and return their defaults.
  if (pool) pool->Close();
  return err;
}

// Returns the store's mutex, creating it on first use. Creation is serialized by lock_, taken
// before mu_, and mu_ is not held during the call into the store. A task that waited on lock_
// finds the mutex at the second check and does not create another. None means that there is no
// store or that creation failed.
Any VrsHtMapRedPlg::checkMutex() {
  {
    std::lock_guard lk(mu_);
    if (mutex_) return *mutex_;
  }
  std::lock_guard cl(lock_);
  std::shared_ptr<plgbase::InnerPlug> store;
  std::string name;
  {
    std::lock_guard lk(mu_);
    if (mutex_) return *mutex_;
    store = operaplg_;
    name = mutexid_;
  }
  if (!store) return {};
  auto [m, err] = store->CreateMutex(name, utils::kSecond * 30);
  if (err || m.IsNone()) {
    LogWarnMessage(Sprintf("创建mutex异常:%s", err ? err.Msg() : std::string("none")));
    return {};
  }
  std::lock_guard lk(mu_);
  mutex_ = std::make_shared<Any>(m);
  return m;
}

bool VrsHtMapRedPlg::runAndWait(std::shared_ptr<Task> t, int64_t waitMs) {
  utils::TaskPool* pool = nullptr;
  {
    std::lock_guard lk(mu_);
    pool = wks_.get();
  }
  if (!pool || pool->IsTerminated()) return false;
  // The task shares ownership of t, since it may still be running after the wait has timed out and
  // the caller has left.
  bool posted = pool->PostTask([t](utils::TaskWorker&, const utils::AnyList&) {
    t->fn(*t);
    std::lock_guard lk(t->mu);
    t->done = true;
  });
  if (!posted) return false;
  const int64_t limit = int64_t(double(waitMs) * waitScale_.load());
  // Sleeps in steps of at most 100 ms and looks at done before the limit. A limit of 250 allows
  // three sleeps, about 300 ms; a limit of 30 allows one sleep of 30 ms.
  for (int64_t waited = 0;; waited += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(100, std::max<int64_t>(limit, 1))));
    std::lock_guard lk(t->mu);
    if (t->done) return true;
    if (waited + 100 >= limit) return false;
  }
}

bool VrsHtMapRedPlg::runInStore(const std::shared_ptr<Task>& t, int64_t waitMs, bool strictLock, bool errWhenNone,
                                std::function<void(Task&, plgbase::InnerPlug&)> body) {
  // A queued task holds the plug-in weakly and does not keep it alive. While it runs it holds
  // self, so the this captured by the bodies stays valid.
  std::weak_ptr<plgbase::PlgBase> weak = weak_from_this();
  t->fn = [weak, strictLock, errWhenNone, body = std::move(body)](Task& r) {
    auto self = std::static_pointer_cast<VrsHtMapRedPlg>(weak.lock());
    if (!self) return;
    Any m = self->checkMutex();
    if (m.IsNone()) {
      // Returning early still ends in done being set, so the caller does not wait out the limit.
      // It gets the values preset in its Task, plus this error if it asked for one.
      if (errWhenNone) r.err = utils::NewError("mutex创建失败");
      return;
    }
    auto store = self->operaplg_;
    // only the read-then-write of a first height must hold the lock
    const bool locked = !store->MutextLock(m);
    // With strictLock a missed lock ends the task before the store is touched; LoadOrStore then
    // returns 0.0 and false. The other operations go on without the lock.
    if (!locked && strictLock) return;
    body(r, *store);
    // a lock not got is not freed: it may be another instance's
    if (locked) (void)store->MutextUnLock(m);
  };
  return runAndWait(t, waitMs);
}

// Returns the height for the key and whether it was there already. Reading and writing happen in
// one task under the strict lock, so another holder of the same mutex cannot write in between. A
// timeout gives 0.0 and false, although the task may still finish later.
std::pair<Any, bool> VrsHtMapRedPlg::LoadOrStore(const Any& key, const Any& value) {
  const std::string fk = fullKey(key.Text());
  if (auto [v, ok] = cacheMap_.Load(fk); ok && v != 0) return {Any(v), true};
  auto t = std::make_shared<Task>();
  t->val = Any(0.0);
  bool done = runInStore(t, 10000, true, false, [this, fk, value](Task& r, plgbase::InnerPlug& store) {
    auto [cur, gerr] = store.GetMapValue(fk);
    (void)gerr;
    if (HoldsHeight(cur)) {
      double h = HtMapNumber(cur);
      cacheMap_.Store(fk, h);
      r.val = Any(h);
      r.flag = true;
    } else if (!IsNumber(value) || HtMapNumber(value) != 0) {
      (void)store.SetMapValue(fk, value);
      // Reached for a non-zero number or a non-numeric value. The store keeps the value as given,
      // while the cache and later lookups use its number. A numeric 0 is not written, which leaves
      // the key free for a first height.
      cacheMap_.Store(fk, HtMapNumber(value));
      r.val = value;
    }
  });
  if (!done) return {Any(0.0), false};
  std::lock_guard lk(t->mu);
  return {t->val, t->flag};
}

// Returns the old height as a number, or none if the store held no height, together with the
// store's own answer on whether it removed the key.
std::pair<Any, bool> VrsHtMapRedPlg::RemoveAndGet(const Any& key) {
  const std::string fk = fullKey(key.Text());
  cacheMap_.Remove(fk);
  auto t = std::make_shared<Task>();
  bool done = runInStore(t, 5000, false, false, [fk](Task& r, plgbase::InnerPlug& store) {
    auto [cur, gerr] = store.GetMapValue(fk);
    (void)gerr;
    if (HoldsHeight(cur)) r.val = Any(HtMapNumber(cur));
    r.flag = store.RemoveMapValue(fk).first;
  });
  if (!done) return {Any(), false};
  std::lock_guard lk(t->mu);
  return {t->val, t->flag};
}

// Overwrites without reading first. The cache is updated in the same task, after the store, so a
// later GetValue can answer without the pool.
Error VrsHtMapRedPlg::SetValue(const std::string& key, const Any& value) {
  const std::string fk = fullKey(key);
  auto t = std::make_shared<Task>();
  bool done = runInStore(t, 5000, false, true, [this, fk, value](Task&, plgbase::InnerPlug& store) {
    (void)store.SetMapValue(fk, value);
    cacheMap_.Store(fk, HtMapNumber(value));
  });
  if (!done) return {};
  std::lock_guard lk(t->mu);
  return t->err;
}

// A key without a height gives 0.0 and no error, so callers have to look at the number. A non-zero
// height found in the store is cached and answers the next call directly.
std::pair<Any, Error> VrsHtMapRedPlg::GetValue(const std::string& key) {
  const std::string fk = fullKey(key);
  if (auto [v, ok] = cacheMap_.Load(fk); ok && v != 0) return {Any(v), {}};
  auto t = std::make_shared<Task>();
  t->val = Any(0.0);
  bool done = runInStore(t, 5000, false, true, [this, fk](Task& r, plgbase::InnerPlug& store) {
    auto [cur, gerr] = store.GetMapValue(fk);
    (void)gerr;
    if (HoldsHeight(cur)) {
      double h = HtMapNumber(cur);
      cacheMap_.Store(fk, h);
      r.val = Any(h);
    }
  });
  if (!done) return {Any(0.0), {}};
  std::lock_guard lk(t->mu);
  return {t->val, t->err};
}

// Unlike RemoveAndGet, this hands the store's error on to the caller.
std::pair<bool, Error> VrsHtMapRedPlg::RemoveValue(const std::string& key) {
  const std::string fk = fullKey(key);
  cacheMap_.Remove(fk);
  auto t = std::make_shared<Task>();
  bool done = runInStore(t, 5000, false, true, [fk](Task& r, plgbase::InnerPlug& store) {
    auto [ok, err] = store.RemoveMapValue(fk);
    r.flag = ok;
    r.err = err;
  });
  if (!done) return {false, {}};
  std::lock_guard lk(t->mu);
  return {t->flag, t->err};
}

prjhttpserv::HttpResult VrsHtMapRedPlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 99: {
      SuperValue v = wrapper::NewSVObject();
      v.SetKeyString("now", utils::NowString());
      std::string wks;
      {
        std::lock_guard lk(mu_);
        if (wks_) wks = wks_->Status();
      }
      v.SetKeyString("wks", wks);
      v.SetKeyInt("cacheMap-count", cacheMap_.Count());
      prjhttp::JSON2TableRec(rec.RespW, GetPlugID(), v.AsJSONBytesEx(false, false));
      break;
    }
    case 98:
      if (msglst_) rec.ResponseSyncListNEx(*msglst_);
      break;
    case 1: {
      std::string id = rec.URLValue("id");
      if (id.empty()) {
        rec.ResponseCodeAndMsg(-1, "id is empty");
        break;
      }
      auto [v, err] = GetValue(id);
      if (err)
        rec.ResponseCodeAndMsg(-1, err.Msg());
      else
        rec.ResponseJSONValues("code", 0, "val", HtMapNumber(v));
      break;
    }
    case 2: {
      std::string val = rec.URLValue("val");
      if (val.empty()) {
        rec.ResponseCodeAndMsg(-1, "val is empty");
        break;
      }
      std::vector<std::string> parts;
      size_t start = 0;
      // Splits at the first two commas only, and the rest becomes the third part.
      // "103.7463,24.5541,12.5" gives the key "103.7463,24.5541" and the height 12.5.
      while (parts.size() < 2) {
        size_t c = val.find(',', start);
        if (c == std::string::npos) break;
        parts.push_back(val.substr(start, c - start));
        start = c + 1;
      }
      parts.push_back(val.substr(start));
      if (parts.size() < 3) {
        rec.ResponseCodeAndMsg(-1, "val is invalid");
        break;
      }
      const std::string key = parts[0] + "," + parts[1];
      // A height of -1 removes the key and any other non-zero number is stored. An empty or
      // unreadable third part gives 0, which changes nothing and turns the request into a plain
      // lookup.
      const double h = HtMapNumber(Any(parts[2]));
      if (h == -1)
        (void)RemoveValue(key);
      else if (h != 0)
        (void)SetValue(key, Any(h));
      // Reads the key back, so the reply shows the height found now instead of repeating the
      // input.
      rec.ResponseJSONValues("code", 0, "id", key, "val", HtMapNumber(GetValue(key).first));
      break;
    }
    default:
      prjhttp::ResponseLinkIndex(rec.RespW, {{"status?type=99", "status"},
                                             {"status?type=98&n=100&searchval=", "msglist"},
                                             {"status?type=1&id=103.7463,24.5541", "qry"},
                                             {"status?type=2&val=103.7463,24.5541,", "set"}});
  }
  return {};
}

// ----------------------------------------------------------- web-client map

VrsHtMapWebCltPlg::~VrsHtMapWebCltPlg() = default;

void VrsHtMapWebCltPlg::LogInfoMessage(const std::string& text) {
  if (msglst_) prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), false, text);
}

void VrsHtMapWebCltPlg::LogWarnMessage(const std::string& text) {
  if (msglst_) prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), true, text);
}

// Returns a copy made under mu_, so a request keeps its own text while ReloadConf replaces url_.
std::string VrsHtMapWebCltPlg::url() const {
  std::lock_guard lk(mu_);
  return url_;
}

std::string VrsHtMapWebCltPlg::token() const {
  std::lock_guard lk(mu_);
  return token_;
}

Error VrsHtMapWebCltPlg::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return {};
  std::string u = conf.AsString("url", "");
  std::string tok = conf.AsString("auth-token", "");
  {
    std::lock_guard lk(mu_);
    // Without an "auth-token" the token is empty, and ServiceGet then sends no Authorization
    // header.
    token_ = tok;
    if (!msglst_) {
      msglst_ = utils::NewSyncCycleList<>();
      msglst_->ConfigMaxSize(1024);
    }
    url_ = u;
  }
  utils::Log().InfoTypef(GetPlugID(), "%s", Sprintf("url:%s", u));
  return {};
}

Error VrsHtMapWebCltPlg::Close() {
  auto err = plgbase::PlgBase::Close();
  utils::DefaultPatrolTask().DelTask(Any(GetPlugID()));
  return err;
}

namespace {
// one GET of the height web service: the body, or an error for a failed
// transport and for the statuses 404 and 503
std::pair<std::string, Error> ServiceGet(const std::string& url, const std::string& token) {
  whttp::ClientRequest req;
  req.Url = url;
  if (!token.empty()) req.Hdr.Set("Authorization", "Bearer " + token);
  whttp::ClientReply rep;
  if (auto err = whttp::ClientDo(whttp::ClientKind::Shared, req, rep)) return {"", err};
  // Any other status passes its body on, so callers that need the result must check the JSON
  // themselves.
  if (rep.Status == 404 || rep.Status == 503) return {"", utils::NewError(Sprintf("status %d", int64_t(rep.Status)))};
  return {rep.Body, {}};
}
}  // namespace

std::pair<Any, bool> VrsHtMapWebCltPlg::LoadOrStore(const Any& key, const Any& value) {
  const std::string k = key.Text();
  if (auto [v, ok] = cacheMap_.Load(k); ok && v != 0) return {Any(v), true};
  // The service is sent a number in each case: a non-numeric value goes out as 0.000, and 12.34567
  // is rounded to 12.346.
  const double val = IsNumber(value) ? HtMapNumber(value) : 0;
  auto [body, err] = ServiceGet(Sprintf("%s/loadorstore?id=%s&val=%.3f", url(), QueryEscape(k), val), token());
  if (err) {
    LogWarnMessage(Sprintf("loadorstore %s: %s", k, err.Msg()));
    return {Any(0.0), false};
  }
  auto r = wrapper::NewSVFromBuf(body);
  // A code of -1 counts as a refusal by the service. A reply without a code is accepted, because
  // the default is 0.
  if (!r.ok() || !r.value || !r.value->IsObject() || r.value->AsInt64("code", 0) == -1) {
    LogWarnMessage(Sprintf("loadorstore %s: 无效响应:%s", k, body));
    return {Any(0.0), false};
  }
  const double h = r.value->AsFloat64("val", 0);
  cacheMap_.Store(k, h);
  return {Any(h), false};
}

// The service's reply is not evaluated, so the result is none and false whatever it says.
// RemoveValue is the variant that reports the outcome.
std::pair<Any, bool> VrsHtMapWebCltPlg::RemoveAndGet(const Any& key) {
  const std::string k = key.Text();
  cacheMap_.Remove(k);
  (void)ServiceGet(Sprintf("%s/remove?id=%s", url(), QueryEscape(k)), token());
  return {Any(), false};
}

std::pair<bool, Error> VrsHtMapWebCltPlg::RemoveValue(const std::string& key) {
  // Dropped before the request, so the cached height is gone even if the service cannot be
  // reached.
  cacheMap_.Remove(key);
  auto [body, err] = ServiceGet(Sprintf("%s/remove?id=%s", url(), QueryEscape(key)), token());
  if (err) return {false, err};
  auto r = wrapper::NewSVFromBuf(body);
  if (!r.ok() || !r.value || !r.value->IsObject()) return {false, utils::NewError(Sprintf("解析响应失败:%s", body))};
  // Success needs a JSON object whose code is 0 or absent; with any other code the reply's "msg"
  // becomes the error text.
  if (r.value->AsInt64("code", 0) == 0) return {true, {}};
  return {false, utils::NewError(r.value->AsString("msg", ""))};
}

prjhttpserv::HttpResult VrsHtMapWebCltPlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 1: {
      std::string id = rec.URLValue("id");
      if (id.empty()) {
        rec.ResponseCodeAndMsg(-1, "id is empty");
        break;
      }
      // Answers from the local cache alone, with 0 as the default, and does not ask the service.
      rec.ResponseJSONValues("code", 0, "val", cacheMap_.Get(id, 0));
      break;
    }
    case 2: {
      std::string id = rec.URLValue("id");
      if (id.empty()) {
        rec.ResponseCodeAndMsg(-1, "id is empty");
        break;
      }
      (void)RemoveValue(id);
      rec.ResponseJSONValues("code", 0);
      break;
    }
    case 3: {
      const std::string search = rec.URLValue("searchval");
      const int n = rec.QryAsInt("n", 100);
      std::vector<std::pair<std::string, double>> rows;
      cacheMap_.Range([&](const std::string& k, const double& v) {
        if (search.empty() || k.find(search) != std::string::npos) rows.emplace_back(k, v);
        return true;
      });
      // Pairs compare by key first, so the rows and their sn numbers follow the key order,
      // whatever order the cache is walked in.
      std::sort(rows.begin(), rows.end());
      SuperValue arr = wrapper::NewSVArray();
      int64_t sn = 0;
      for (const auto& [k, v] : rows) {
        ++sn;
        SuperValue item = arr.AppendObject();
        item.SetKeyInt("sn", sn);
        item.SetKeyString("id", k);
        item.SetKeyDouble("val", v);
        item.SetKeyString("opera", Sprintf("【%s】", Sprintf("<a href='status?type=2&id=%s'>移除</a>", k)));
        if (sn > n) break;
      }
      prjhttp::ReplyJsonOrTable(rec, GetPlugID(), arr);
      break;
    }
    case 98:
      if (msglst_) rec.ResponseSyncListNEx(*msglst_);
      break;
    case 99: {
      SuperValue v = wrapper::NewSVObject();
      v.SetKeyString("now", utils::NowString());
      v.SetKeyString("url", url());
      v.SetKeyInt("cacheMap-count", cacheMap_.Count());
      prjhttp::JSON2TableRec(rec.RespW, GetPlugID(), v.AsJSONBytesEx(false, false));
      break;
    }
    default:
      prjhttp::ResponseLinkIndex(rec.RespW, {{"status?type=99", "status"},
                                             {"status?type=98&n=100&searchval=", "msglist"},
                                             {"status?type=3&n=100&searchval=", "lst"},
                                             {"status?type=1&id=lng,lat", "qry"},
                                             {"status?type=2&id=lng,lat", "remove"}});
  }
  return {};
}

std::pair<Any, Error> CreateVrsHtMapRedPlgFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<VrsHtMapRedPlg>(args);
}

std::pair<Any, Error> CreateVrsHtMapWebCltPlgFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<VrsHtMapWebCltPlg>(args);
}

// Has a once flag of its own, so it can be called directly as well as through RegisterVrs3Plugins
// without registering the types twice.
void RegisterVrsHtMapPlugins() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)utils::RegisterCreate(kVrsHtMapRedType, CreateVrsHtMapRedPlgFunc);
    (void)utils::RegisterCreate(kVrsHtMapWebCltType, CreateVrsHtMapWebCltPlgFunc);
  });
}

}  // namespace qrvcomm
