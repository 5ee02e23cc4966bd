#include "ornis/utils/PlgUtilAppVars.h"

#include <algorithm>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "ornis/utils/UtilsItems.h"
#include "plg/plgcore/PlgCore.h"
#include "utils/Bits.h"
#include "utils/FactoryVars.h"
#include "utils/Format.h"
#include "utils/MultiGroupTask.h"
#include "whttp/HttpClient.h"

namespace utilsplg {

namespace {
void storeVar(const std::string& name, const std::string& val) { utils::FactoryVars().Store(Any(name), Any(val)); }
void dropVar(const std::string& name) { (void)utils::FactoryVars().LoadAndDelete(Any(name)); }

std::string anyText(const Any& v) {
  if (v.IsText()) return *v.Get<std::string>();
  return v.Text();
}
}  // namespace

std::pair<std::string, Error> GetUrlVarRawValue(const std::string& url) {
  auto [body, err] = whttp::HttpGet(url);
  if (err) return {"", err};
  if (body.empty()) return {"", Error()};
  if (auto r = wrapper::NewSVFromBuf(body); r.ok() && r.value && r.value->IsObject()) {
    if (r.value->AsInt64("code", 0) != 0) return {"", utils::NewError(r.value->StringByName("msg", ""))};
    SuperValue v = r.value->ValueByName("val");
    return {v.HasNode() ? FieldText(v) : std::string(), Error()};
  }
  if (body == "err") return {"", utils::NewError("response err from server")};
  if (body.size() > 2 && body.starts_with("err")) return {"", utils::NewError(body)};
  return {body, Error()};
}

std::pair<std::string, Error> DecodeVarlstValue(std::string_view text) {
  std::string s;
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    if (c == '-') s += '+';
    else if (c == '_') s += '/';
    else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) s += c;
    else return {"", utils::Errorf("illegal base64 data at byte %d", static_cast<int>(s.size()))};
  }
  if (s.size() % 4 == 1) return {"", utils::NewError("illegal base64 data: bad length")};
  auto [b, err] = utils::Base64Decode(s);
  if (err) return {"", err};
  return {std::string(b.begin(), b.end()), Error()};
}

// ------------------------------------------------------------------ one URL variable

bool VarFromURLItem::Reload() {
  std::unique_lock lk(lk_);
  auto [v, err] = GetUrlVarRawValue(url);
  if (err) {
    logMsg(utils::Sprintf("[%s]url:%s, load err:%s", key, url, err.Msg()));
    return false;
  }
  if (v != val_) {
    logMsg(utils::Sprintf("[%s]url:%s, value update:%s->%s", key, url, val_, v));
    val_ = v;
    uptime_ = utils::Time::Now();
  }
  return true;
}

void VarFromURLItem::logMsg(const std::string& text) {
  if (auto o = owner_.lock()) o->LogMsg(text);
}

void VarFromURLItem::Forget() {
  std::unique_lock lk(lk_);
  owner_.reset();
}

std::string VarFromURLItem::Value() const {
  std::shared_lock lk(lk_);
  return val_;
}

utils::Time VarFromURLItem::Uptime() const {
  std::shared_lock lk(lk_);
  return uptime_;
}

// ------------------------------------------------------------------ plug-in

PlgUtilAppVars::~PlgUtilAppVars() {
  if (reloadTimer_) reloadTimer_->Close();
}

void PlgUtilAppVars::LogMsg(const std::string& text) {
  std::shared_ptr<utils::SyncCycleList<std::vector<std::string>>> l;
  {
    std::lock_guard lk(mu_);
    l = msglst_;
  }
  PushMsg(l, text);
}

std::vector<std::string> PlgUtilAppVars::Messages() const {
  std::lock_guard lk(mu_);
  return MsgTexts(msglst_);
}

std::vector<std::string> PlgUtilAppVars::RegisteredNames() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const auto& [k, v] : lst_) out.push_back(k);
  return out;
}

utils::Duration PlgUtilAppVars::Interval() const {
  std::lock_guard lk(mu_);
  return reloadTimer_ ? reloadTimer_->GetInterval() : utils::Duration{0};
}

void PlgUtilAppVars::clean() {
  std::map<std::string, Source> old;
  {
    std::lock_guard lk(mu_);
    old.swap(lst_);
  }
  for (auto& [name, src] : old) {
    if (auto* u = std::get_if<std::shared_ptr<VarFromURLItem>>(&src)) {
      (*u)->Forget();
      dropVar(name);
    } else if (std::holds_alternative<std::string>(src)) {
      dropVar(name);
    }
  }
}

void PlgUtilAppVars::registerVarlst(const std::string& text) {
  std::string prefix;
  {
    std::lock_guard lk(mu_);
    prefix = varlstprefix_;
  }
  size_t start = 0;
  while (start <= text.size()) {
    size_t e = text.find('\n', start);
    std::string line = text.substr(start, e == std::string::npos ? std::string::npos : e - start);
    start = e == std::string::npos ? text.size() + 1 : e + 1;
    size_t colon = line.find(':');
    std::string namePart = line.substr(0, colon);
    if (!namePart.empty() && namePart.back() == '\r' && colon == std::string::npos) namePart.pop_back();
    if (namePart.empty()) continue;
    const std::string name = prefix + namePart;
    auto [val, err] = DecodeVarlstValue(colon == std::string::npos ? std::string_view() : std::string_view(line).substr(colon + 1));
    if (err) LogMsg(utils::Sprintf("varlst decode err, key:%s, err:%s", name, err.Msg()));
    else storeVar(name, val);
    std::lock_guard lk(mu_);
    lst_[name] = ListMark{};
    lst_varlst_[name] = 1;
  }
  std::vector<std::string> gone;
  {
    std::lock_guard lk(mu_);
    for (auto it = lst_varlst_.begin(); it != lst_varlst_.end();) {
      if (it->second == 1) {
        it->second = 0;
        ++it;
      } else {
        gone.push_back(it->first);
        lst_.erase(it->first);
        it = lst_varlst_.erase(it);
      }
    }
  }
  for (const auto& n : gone) dropVar(n);
}

void PlgUtilAppVars::reloadVarlst() {
  std::lock_guard llk(listMu_);
  std::string url;
  {
    std::lock_guard lk(mu_);
    url = varlsturl_;
  }
  if (url.empty()) return;
  auto [text, err] = GetUrlVarRawValue(url);
  if (err) {
    LogMsg(utils::Sprintf("varlst reload err, url:%s, err:%s", url, err.Msg()));
    return;
  }
  {
    std::lock_guard lk(mu_);
    if (text == varlstval_) return;
    varlstval_ = text;
    varlstlastchanged_ = utils::Time::Now();
  }
  LogMsg(utils::Sprintf("varlst val has changed:%s", text));
  registerVarlst(text);
}

Error PlgUtilAppVars::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return Error();
  {
    std::lock_guard lk(mu_);
    if (!msglst_) {
      msglst_ = NewMsgList(1024);
    }
  }
  clean();
  if (SuperValue vars = conf.ValueByName("vars"); vars.IsObject()) {
    vars.Range([&](const std::string& name, const SuperValue& v) {
      const std::string text = FieldText(v);
      storeVar(name, text);
      std::lock_guard lk(mu_);
      lst_[name] = text;
      return true;
    });
  }
  std::weak_ptr<PlgUtilAppVars> wp = std::dynamic_pointer_cast<PlgUtilAppVars>(shared_from_this());
  if (SuperValue urls = conf.ValueByName("varsfromurl"); urls.IsObject()) {
    urls.Range([&](const std::string& name, const SuperValue& v) {
      auto item = std::make_shared<VarFromURLItem>(wp, name, v.String());
      if (item->Reload()) {
        storeVar(name, item->Value());
        std::lock_guard lk(mu_);
        lst_[name] = item;
      }
      return true;
    });
  }
  {
    std::lock_guard llk(listMu_);
    std::lock_guard lk(mu_);
    varlsturl_ = conf.StringByName("varlst-url", "");
    if (conf.Exists("varlst-prefix")) {
      std::string p = conf.StringByName("varlst-prefix", "");
      if (p != varlstprefix_) {
        varlstprefix_ = p;
        varlstval_.clear();
      }
    }
  }
  reloadVarlst();
  std::shared_ptr<utils::Timer> t;
  {
    std::lock_guard lk(mu_);
    if (!reloadTimer_) {
      reloadTimer_ = NewTickTimer([wp] { if (auto p = wp.lock()) p->TimerStep(); }, utils::Duration{0});
    }
    t = reloadTimer_;
  }
  const int64_t secs = conf.AsInt64("varsfromurl-reload-interval-secs", 10);
  (void)t->ConfigInterval(secs > 0 ? utils::kSecond * secs : utils::Duration{0}, 0);
  return Error();
}

void PlgUtilAppVars::TimerStep() {
  if (IsRelease()) return;
  std::vector<std::shared_ptr<VarFromURLItem>> items;
  {
    std::lock_guard lk(mu_);
    for (auto& [k, v] : lst_)
      if (auto* u = std::get_if<std::shared_ptr<VarFromURLItem>>(&v)) items.push_back(*u);
  }
  for (auto& it : items)
    if (it->Reload()) storeVar(it->key, it->Value());
  reloadVarlst();
}

std::pair<Any, Error> PlgUtilAppVars::OnObjectNotify(const Any&, int code, const Any& arg) {
  if (code == 2) return plgcore::NotifyReload(*this, arg);
  if (code == 1) {
    Release();
    std::shared_ptr<utils::Timer> t;
    {
      std::lock_guard lk(mu_);
      t = reloadTimer_;
    }
    if (t) t->Close();
    clean();
  }
  return {Any(), Error()};
}

prjhttpserv::HttpResult PlgUtilAppVars::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  const std::string type = rec.QryAsString("type", "");
  const std::string search = rec.QryAsString("searchval", "");
  const bool asJson = rec.QryAsInt("json", 0) == 1;
  auto send = [&](const SuperValue& rows) {
    if (asJson) prjhttp::ResponseAsJSONBuf(rec.RespW, rows.AsJSONBytesEx(false, false));
    else prjhttp::JSON2Table(rec.RespW, "", rows.AsJSONBytesEx(false, false));
  };
  if (type == "99") {
    SuperValue o = wrapper::NewSVObject();
    o.SetKeyValue("now", utils::NowString());
    prjhttp::JSON2TableRec(rec.RespW, "", o.AsJSONBytesEx(false, false));
  } else if (type == "98") {
    std::shared_ptr<utils::SyncCycleList<std::vector<std::string>>> l;
    {
      std::lock_guard lk(mu_);
      l = msglst_;
    }
    if (l) rec.ResponseSyncListNEx(*l);
  } else if (type == "1" || type == "vars-list") {
    SuperValue rows = wrapper::NewSVArray();
    utils::RangeFactoryVarsFuncEx(
        1,
        [&](const std::string& k, const Any& v) {
          return search.empty() || k.find(search) != std::string::npos || anyText(v).find(search) != std::string::npos;
        },
        [](const utils::KvPair& a, const utils::KvPair& b) { return a.Key < b.Key; },
        [&](const std::string& k, const Any& v) {
          SuperValue r = rows.AppendObject();
          r.SetKeyValue("key", k);
          r.SetKeyValue("value", anyText(v));
          return true;
        });
    send(rows);
  } else if (type == "2" || type == "register-list") {
    SuperValue rows = wrapper::NewSVArray();
    // a snapshot: an item's reload holds its own lock while it logs into this plug-in
    std::map<std::string, Source> regs;
    std::string listUrl;
    utils::Time listChanged;
    {
      std::lock_guard lk(mu_);
      regs = lst_;
      listUrl = varlsturl_;
      listChanged = varlstlastchanged_;
    }
    for (const auto& [name, src] : regs) {  // ordered by name
      if (!search.empty() && name.find(search) == std::string::npos) continue;
      SuperValue r = rows.AppendObject();
      r.SetKeyValue("key", name);
      if (auto* u = std::get_if<std::shared_ptr<VarFromURLItem>>(&src)) {
        r.SetKeyValue("register-val", (*u)->url);
        r.SetKeyValue("uptime", utils::DateTimeString2((*u)->Uptime()));
      } else if (std::holds_alternative<ListMark>(src)) {
        r.SetKeyValue("register-val", listUrl);
        r.SetKeyValue("uptime", utils::DateTimeString2(listChanged));
      } else {
        r.SetKeyValue("register-val", std::get<std::string>(src));
        r.SetKeyValue("reloadTime", std::string());
      }
      auto [found, v] = utils::InvokeFactoryVarFunc(Any(name), Any(), {});
      if (found) r.SetKeyValue("final-val", anyText(v));
      else r.SetKeyValue("final-val", SuperValue::None());
    }
    send(rows);
  } else {
    ResponseLinks(rec.RespW, {{"status?type=99", "status"}, {"status?type=98&searchval=", "msg-list"}, {"status?type=2&searchval=", "register-list"}, {"status?type=1&searchval=", "vars-list"}});
  }
  return {};
}

}  // namespace utilsplg
