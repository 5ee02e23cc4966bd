#include "plg/plgnet/PlgHttpClt.h"

#include <curl/curl.h>

#include "MyProj/PrjHttpClt/PrjHttpClt.h"
#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgbase/PlgStartup.h"
#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "plg/plgnet/PlgNetTexts.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"

namespace plgnet {
namespace {

std::string timeText(const utils::Time& t) { return t.IsZero() ? std::string() : utils::DateTimeString2(t); }

}  // namespace

bool UrlIsHttpsOrLoopback(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = false;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      const std::string s = utils::ToLowerAscii(scheme);
      ok = s == "https" || (s == "http" && IsLoopbackHost(host));
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return ok;
}

// ------------------------------------------------------------------ shared

int64_t PlgHttpCltBase::RequestSuccN() const {
  std::lock_guard lk(mu_);
  return request_succ_n_;
}
std::string PlgHttpCltBase::LastResp() const {
  std::lock_guard lk(mu_);
  return last_resp_;
}
std::string PlgHttpCltBase::LastRequestURL() const {
  std::lock_guard lk(mu_);
  return lastRequestURL_;
}

Error PlgHttpCltBase::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) conf = SuperValue();
  {
    std::lock_guard lk(mu_);
    std::string u = conf.StringByName("url", "");
    if (!u.empty()) {
      url_ = plgbase::ReplacePlaceholderForFileName(u);
      if (url_ != lastRequestURL_) request_succ_n_ = 0;
    }
    if (conf.AsInt64("force-reload", 0) == 1) {
      request_succ_n_ = 0;
      if (isCmd()) last_resp_.clear();
    }
  }
  reloadExtra(conf);
  uint32_t zero = 0;
  if (startflag_.compare_exchange_strong(zero, 1)) {
    std::weak_ptr<PlgHttpCltBase> wp = std::dynamic_pointer_cast<PlgHttpCltBase>(shared_from_this());
    utils::AddTaskFxiedInterval(Any(utils::Sprintf("httpclt_%d", CheckDNA())), utils::kSecond * 10, [wp] {
      auto p = wp.lock();
      if (!p || p->startflag_.load() != 1) return false;
      p->poll();
      return p->startflag_.load() == 1;
    });
  }
  return Error();
}

void PlgHttpCltBase::poll() {
  bool go;
  {
    std::lock_guard lk(mu_);
    last_request_task_t_ = utils::Time::Now();
    std::string u = plgbase::ReplacePlaceholderForFileName(url_);
    if (u != lastRequestURL_) request_succ_n_ = 0;
    go = request_succ_n_ == 0 && !url_.empty();
  }
  if (go) Request();
}

std::pair<Any, Error> PlgHttpCltBase::OnObjectNotify(const Any&, int code, const Any& arg) {
  if (code == 2) {
    SuperValue conf;
    if (auto e = plgbase::ConfFromNotify(arg, conf)) return {Any(), e};
    return {Any(), ReloadConf(conf)};
  }
  if (code == 1) {
    startflag_.store(0);
    onRelease();
    PlgBase::Close();
  }
  return {Any(), Error()};
}

SuperValue PlgHttpCltBase::statusRecord(bool withUrl) const {
  SuperValue o;
  std::lock_guard lk(mu_);
  o.SetKeyValue("request_succ_n", request_succ_n_);
  o.SetKeyValue("startflag", static_cast<int64_t>(startflag_.load()));
  o.SetKeyValue("last_request_task_t", timeText(last_request_task_t_));
  o.SetKeyValue("last_resp", last_resp_);
  o.SetKeyValue("last-resp-t", timeText(last_resp_t_));
  if (withUrl) o.SetKeyValue("last-url", lastRequestURL_);
  return o;
}

// ------------------------------------------------------------------ command client

PlgCmdHttpClt::~PlgCmdHttpClt() {
  if (timer_) timer_->Close();
}

std::set<std::string> PlgCmdHttpClt::AllowTypes() const {
  std::lock_guard lk(mu_);
  return allowTypes_;
}

void PlgCmdHttpClt::reloadExtra(const SuperValue& conf) {
  if (conf.Exists("allow-types")) {
    std::set<std::string> types = NameSetFromSV(conf.ValueByName("allow-types"));
    std::lock_guard lk(mu_);
    allowTypes_ = std::move(types);
  }
  const int64_t secs = conf.AsInt64("reload-interval-secs", 0);
  std::shared_ptr<utils::Timer> t;
  {
    std::lock_guard lk(mu_);
    if (!timer_) {
      timer_ = utils::NewTimer();
      std::weak_ptr<PlgCmdHttpClt> wp = std::dynamic_pointer_cast<PlgCmdHttpClt>(shared_from_this());
      timer_->OnTimer = [wp](const Any&) {
        if (auto p = wp.lock()) p->Request();
      };
    }
    t = timer_;
    reloadSecs_ = secs;
  }
  t->ConfigInterval(secs > 0 ? utils::kSecond * secs : utils::Duration{0}, 0);
}

void PlgCmdHttpClt::onRelease() {
  std::shared_ptr<utils::Timer> t;
  {
    std::lock_guard lk(mu_);
    t = timer_;
  }
  if (t) t->Close();
}

std::set<std::string> NameSetFromSV(const SuperValue& v) {
  std::set<std::string> names;
  auto add = [&](const std::string& t) {
    std::string x = utils::TrimSpaceCRLF(t);
    if (!x.empty()) names.insert(x);
  };
  if (v.IsArray()) {
    v.Range([&](const std::string&, const SuperValue& e) {
      add(e.String());
      return true;
    });
  } else if (v.HasNode()) {
    utils::RangeStringSep2(v.String(), [&](int, std::string_view piece) {
      add(std::string(piece));
      return true;
    }, U';', U',');
  }
  return names;
}

std::string CheckItemTypeAllowed(const SuperValue& item, const std::set<std::string>& allow) {
  std::string id = item.StringByName("id", "");
  const std::string type = plgbase::PlgItemType(item);
  if (!allow.count(type)) return utils::Sprintf(msgs::kCmdTypeRefused, type, id);
  // an allowed item must not replace a plug-in of another kind
  std::string cur = plgbase::PluginTypeByID(id);
  if (!cur.empty() && !allow.count(cur)) return utils::Sprintf(msgs::kCmdIdRefused, id, cur);
  return std::string();
}

std::string PlgCmdHttpClt::checkItem(const SuperValue& item) const { return CheckItemTypeAllowed(item, AllowTypes()); }

void PlgCmdHttpClt::Request() {
  std::lock_guard rlk(reqMu_);
  std::string url;
  {
    std::lock_guard lk(mu_);
    url = plgbase::ReplacePlaceholderForFileName(url_);
  }
  const std::string id = GetPlugID();
  if (url.empty()) return;
  if (!UrlIsHttpsOrLoopback(url)) {
    utils::Log().WarnTypef(id, msgs::kCmdFetchErr, utils::Sprintf(msgs::kCmdSourceRefused, url), url);
    return;
  }
  std::string effective;
  auto [reply, err] = prjhttpclt::GetUrlAsJSONEx(url, &effective);
  if (!err && !effective.empty() && !UrlIsHttpsOrLoopback(effective))
    err = utils::Errorf(msgs::kCmdSourceRefused, effective);
  if (err) {
    utils::Log().WarnTypef(id, msgs::kCmdFetchErr, err.Msg(), url);
    return;
  }
  const std::string text = reply.AsJSONBytes(false);
  {
    std::lock_guard lk(mu_);
    if (text == last_resp_) return;
    last_resp_ = text;
    last_resp_t_ = utils::Time::Now();
  }
  SuperValue list = reply;
  if (!reply.IsArray()) {
    list = reply.ValueByName("list");
    if (!list.HasNode()) list = reply.ValueByName("cmd-list");
  }
  if (!list.HasNode() || !(list.IsArray() || list.IsObject()) || list.Count() == 0) {
    utils::Log().WarnTypef(id, msgs::kCmdNoList, text);
    return;
  }
  // items up to the first refused one are applied, like a list that stops
  // at its first failing item
  SuperValue allowed = wrapper::NewSVArray();
  std::string refused;
  list.Range([&](const std::string&, const SuperValue& item) {
    refused = checkItem(item);
    if (!refused.empty()) return false;
    allowed.ArrayAppendValue(item);
    return true;
  });
  plgbase::ListResult res;
  if (allowed.Count() > 0) res = plgbase::ReloadPlgFromJSONList(allowed);
  if (res.err) {
    utils::Log().WarnTypef(id, msgs::kCmdApplyErr, res.code, res.err.Msg());
  } else if (!refused.empty()) {
    utils::Log().WarnTypef(id, msgs::kCmdApplyErr, plgbase::kCodeRefused, refused);
  }
  if (res.count > 0) {
    {
      std::lock_guard lk(mu_);
      ++request_succ_n_;
      lastRequestURL_ = url;
    }
    utils::Log().InfoTypef(id, msgs::kCmdLoaded, res.count);
  }
}

prjhttpserv::HttpResult PlgCmdHttpClt::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  const int type = rec.QryAsInt("type", 0);
  if (type == 99) {
    prjhttp::JSON2TableRec(rec.RespW, "", statusRecord(false).AsJSONBytes(false));
  } else if (type == 1) {
    if (rec.QryAsInt("json", 0) == 1) prjhttp::ResponseAsJSONBuf(rec.RespW, "[]");
    else prjhttp::JSON2Table(rec.RespW, "", "[]");
  } else if (type == 2) {
    rec.RespW->Write(LastResp());
  } else {
    prjhttp::ResponseBodyHtml(rec.RespW,
                              "<div><a href=\"status?type=99\">status</a></div>"
                              "<div><a href=\"status?type=2\">last-get</a></div>");
  }
  return {};
}

// ------------------------------------------------------------------ notify client

void PlgHttpCltNotify::Request() {
  std::lock_guard rlk(reqMu_);
  std::string url;
  {
    std::lock_guard lk(mu_);
    url = plgbase::ReplacePlaceholderForFileName(url_);
  }
  if (url.empty()) return;
  auto [reply, err] = prjhttpclt::GetUrlAsJSON(url);
  std::lock_guard lk(mu_);
  last_resp_t_ = utils::Time::Now();
  if (err) {
    last_resp_ = utils::Sprintf(msgs::kNotifyRespErr, err.Msg(), url);
    utils::Log().WarnTypef(GetPlugID(), msgs::kNotifyWarn, err.Msg(), url);
    return;
  }
  last_resp_ = reply.AsJSONBytes(false);
  if (reply.AsInt64("code", 0) != -1) ++request_succ_n_;
  lastRequestURL_ = url;
}

prjhttpserv::HttpResult PlgHttpCltNotify::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  prjhttp::JSON2TableRec(rec.RespW, "", statusRecord(true).AsJSONBytes(false));
  return {};
}

std::pair<Any, Error> CreatePlgCmdHttpCltFunc(const AnyList& args) {
  return plgbase::CreatePlugin<PlgCmdHttpClt>(args);
}

std::pair<Any, Error> CreatePlgHttpCltNotifyFunc(const AnyList& args) {
  return plgbase::CreatePlugin<PlgHttpCltNotify>(args);
}

}  // namespace plgnet
