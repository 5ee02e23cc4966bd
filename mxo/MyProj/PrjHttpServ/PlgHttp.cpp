#include "MyProj/PrjHttpServ/PlgHttp.h"

#include <chrono>
#include <mutex>

#include "MyProj/PrjDBUtils/DAOHelper.h"
#include "httpserv/HttpServeMux.h"
#include "utils/Format.h"
#include "utils/JSONBuilder.h"
#include "utils/StrUtils.h"

namespace prjhttpserv {

namespace {
std::string Lower(std::string_view s) {
  std::string o(s);
  for (char& c : o) c = char(std::tolower(static_cast<unsigned char>(c)));
  return o;
}
constexpr const char* kMask = "****";

void MaskValue(SuperValue v) {
  if (!v.HasNode()) return;
  if (v.IsObject()) {
    std::vector<std::string> secret;
    v.Range([&](const std::string& k, const SuperValue& child) {
      if (IsSecretKey(k)) secret.push_back(k);
      else MaskValue(child);
      return true;
    });
    for (const auto& k : secret) v.SetKeyString(k, kMask);
  } else if (v.IsArray()) {
    v.Range([&](const std::string&, const SuperValue& child) {
      MaskValue(child);
      return true;
    });
  }
}
}  // namespace

// ---------------------------------------------------------------- record

PlgHttpRec::PlgHttpRec(whttp::ResponseWriter* w, whttp::Request* r) : HttpRec(w, r) {
  Initial();
  EncodeJSONEscape = true;
}

void PlgHttpRec::Close() {
  if (DAO) {
    DAO->Close();
    DAO.reset();
  }
  Req = SuperValue::None();
  Resp = SuperValue::None();
}

std::unique_ptr<PlgHttpRec> NewPlgHttpRec(whttp::ResponseWriter* w, whttp::Request* r) {
  return std::make_unique<PlgHttpRec>(w, r);
}

void WriteHttpResult(PlgHttpRec& rec, const HttpResult& res) {
  if (res.Err) {
    // a failure never says errcode 0
    rec.ResponseJSONValues("code", -1, "errcode", res.Code != 0 ? res.Code : 500, "msg", res.Err.Msg());
  } else if (res.Value.HasNode()) {
    prjhttp::ResponseJSON2(rec.RespW, res.Value);
  }
}

// ---------------------------------------------------------------- masking

bool IsSecretHeader(std::string_view name) {
  std::string n = Lower(name);
  return n == "authorization" || n == "proxy-authorization" || n == "cookie" || n == "set-cookie" ||
         n == "x-auth-token";
}

bool IsSecretKey(std::string_view key) {
  std::string k = Lower(key);
  for (const char* s : {"pass", "pwd", "secret", "token", "authorization", "credential"})
    if (k.find(s) != std::string::npos) return true;
  return false;
}

std::string MaskHeaderLines(const whttp::Header& h) {
  whttp::Header m;
  for (const auto& [k, v] : h.Fields()) m.Add(k, IsSecretHeader(k) ? kMask : v);
  std::string out;
  prjhttp::GetRequestHeader(m, ":", "\n", out);
  return out;
}

std::string MaskQuery(std::string_view rawQuery) {
  std::string out;
  size_t i = 0;
  while (i <= rawQuery.size() && !rawQuery.empty()) {
    size_t j = rawQuery.find('&', i);
    std::string_view item = rawQuery.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    size_t e = item.find('=');
    auto [key, err] = utils::UnescapeEx(item.substr(0, e), 3);
    if (!out.empty() || i > 0) out += '&';
    if (e != std::string_view::npos && (err || IsSecretKey(key))) out += std::string(item.substr(0, e)) + "=" + kMask;
    else out += item;
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

std::string MaskBody(std::string_view body) {
  if (body.empty()) return {};
  auto res = wrapper::NewSVFromBuf(body);
  if (res.ok() && res.value && (res.value->IsObject() || res.value->IsArray())) {
    SuperValue c = res.value->Clone();
    MaskValue(c);
    return c.AsJSONBytesEx(false, false);
  }
  // a form body: key=value pairs
  if (body.find('=') != std::string_view::npos && body.find('\n') == std::string_view::npos) return MaskQuery(body);
  return std::string(body);
}

// ---------------------------------------------------------------- InnerHttp

struct InnerHttp::State {
  utils::GSyncMapGroup<std::string, std::string> api_uri_map;
  mutable std::mutex mu;  // api_prefix and Tracelst handle
  std::string api_prefix;
  std::shared_ptr<utils::SyncCycleList<std::vector<std::string>>> Tracelst;
  std::atomic<uint8_t> TraceFlag{0};
  std::atomic<bool> Http_allow_cross_access{false};

  void UnregisterAll() {
    auto mux = httpserv::DefaultHttpHandleMap();
    if (!mux) return;
    api_uri_map.Range([&](const std::string&, const std::string& path) {
      if (!path.empty()) mux->UnRegisterHandleFunc(path);
      return true;
    });
  }
  std::string Prefix() const {
    std::lock_guard lk(mu);
    return api_prefix;
  }
  std::shared_ptr<utils::SyncCycleList<std::vector<std::string>>> Trace() const {
    std::lock_guard lk(mu);
    return Tracelst;
  }
  void CheckInitial(HttpRec& rec);
};

InnerHttp::InnerHttp() : st_(std::make_shared<State>()) {}
InnerHttp::~InnerHttp() { Release(); }

utils::Error InnerHttp::ReloadConf(const SuperValue& conf) {
  {
    std::lock_guard lk(st_->mu);
    if (!st_->Tracelst) st_->Tracelst = std::make_shared<utils::SyncCycleList<std::vector<std::string>>>();
  }
  if (!conf.HasNode()) {
    st_->TraceFlag.store(0);
    return {};
  }
  conf.CheckExistsStrFunc("http-allow-cross-access",
                          [&](const std::string& s) { st_->Http_allow_cross_access.store(utils::StrToBool(s, false)); });
  st_->TraceFlag.store(conf.AsInt("trace-debug", 0) == 1 ? 1 : 0);
  conf.CheckExistsStrFunc("api-prefix", [&](const std::string& raw) {
    std::string p = raw;
    std::string cur = st_->Prefix();
    if (p.empty()) {
      if (!cur.empty()) st_->UnregisterAll();
      return;
    }
    if (p.back() != '/') p += '/';
    if (p == cur) return;
    if (!cur.empty()) st_->UnregisterAll();
    std::lock_guard lk(st_->mu);
    st_->api_prefix = p;
  });
  return {};
}

utils::Error InnerHttp::CheckRegisterApi(const std::string& key, const std::string& path, whttp::HandlerPtr h) {
  std::string stored = st_->api_uri_map.Get(key, "");
  if (stored == path) return {};
  auto mux = httpserv::DefaultHttpHandleMap();
  if (!stored.empty() && mux) mux->UnRegisterHandleFunc(stored);
  st_->api_uri_map.Store(key, path);
  if (path.empty()) return {};
  if (!mux) return utils::NewError(kNoDefaultMuxApi);
  mux->RegisterHandler(path, std::move(h));
  return {};
}

utils::Error InnerHttp::CheckRegisterApiURI(const std::string& key, whttp::HandlerPtr h) {
  return CheckRegisterApi(key, st_->Prefix() + key, std::move(h));
}

utils::Error InnerHttp::CheckRegisterJSONApi(const std::string& key, JSONHandler h) {
  std::weak_ptr<State> ws = st_;
  auto handler = whttp::MakeHandler([ws, h](whttp::ResponseWriter& w, whttp::Request& r) {
    auto st = ws.lock();
    if (!st) return whttp::NotFound(w, r);
    HttpRec rec(&w, &r);
    rec.Initial();
    if (utils::Error e = rec.DecodeRequestBodyAsJSONCache(false)) {
      // read as {} the handler would act on another request than the one sent
      w.WriteHeader(400);
      rec.ResponseJSONValues("code", -1, "errcode", 400, "msg", e.Msg());
      return;
    }
    st->CheckInitial(rec);
    h(rec);
  });
  return CheckRegisterApiURI(key, handler);
}

void InnerHttp::CheckInitial(HttpRec& rec) { st_->CheckInitial(rec); }

void InnerHttp::State::CheckInitial(HttpRec& rec) {
  if (Http_allow_cross_access.load()) prjhttp::AllowCrossAccessSet(rec.RespW);
  if (TraceFlag.load() != 1 || !rec.ReqR) return;
  auto lst = Trace();
  if (!lst) return;
  const whttp::Request& r = *rec.ReqR;
  std::string url = r.URL.EscapedPath();
  if (!r.URL.RawQuery.empty()) url.append("?").append(MaskQuery(r.URL.RawQuery));
  std::string text = utils::Sprintf("[%s]请求参数\n", rec.ClientAddr());
  text += utils::Sprintf("url:%s\n", url);
  text += utils::Sprintf("Method:%s\n", r.Method);
  text += MaskHeaderLines(r.Hdr);
  text += "\n";
  text += MaskBody(rec.BodyBuf);
  text += "\n";
  auto start = std::chrono::steady_clock::now();
  rec.OnResponseFunc = [text, start, lst](const whttp::Header& h, std::string_view body) mutable {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    text += utils::Sprintf("响应(%d ms)\n", int64_t(ms));
    text += MaskHeaderLines(h);
    text += "\n";
    text += MaskBody(body);
    text += "\n";
    lst->LogMsg(text);
  };
}

std::string InnerHttp::GetApiPrefix() const { return st_->Prefix(); }
void InnerHttp::Release() { st_->UnregisterAll(); }
std::shared_ptr<utils::SyncCycleList<std::vector<std::string>>> InnerHttp::Tracelst() const { return st_->Trace(); }
uint8_t InnerHttp::TraceFlag() const { return st_->TraceFlag.load(); }
bool InnerHttp::AllowCrossAccess() const { return st_->Http_allow_cross_access.load(); }
std::string InnerHttp::ApiPath(const std::string& key) const { return st_->api_uri_map.Get(key, ""); }

}  // namespace prjhttpserv
