#include "httpserv/HttpServeMux.h"

#include <algorithm>
#include <mutex>

#include "httpfs/FileHandler.h"
#include "utils/Panic.h"

namespace httpserv {

namespace {
std::mutex g_defaultMu;
std::shared_ptr<HttpServeMux> g_default;  // never replaced once made
}  // namespace

std::pair<std::shared_ptr<HttpServeMux>, utils::Error> NewHttpServeMux(std::string prefix) {
  if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  auto m = std::make_shared<HttpServeMux>();
  m->prefixPattern_ = prefix;
  m->isRootPattern_ = prefix.empty();
  std::weak_ptr<HttpServeMux> wm = m;
  bool ok;
  if (m->isRootPattern_) {
    ok = whttp::DefaultTopRouter().Handle("/", whttp::MakeHandler([wm](ResponseWriter& w, Request& r) {
      if (auto s = wm.lock()) s->rootHttpHandleMap(w, r);
      else whttp::NotFound(w, r);
    }));
  } else {
    ok = whttp::DefaultTopRouter().Handle(prefix + "/", whttp::MakeHandler([wm](ResponseWriter& w, Request& r) {
      if (auto s = wm.lock()) s->patternHttpHandleMap(w, r);
      else whttp::NotFound(w, r);
    }));
  }
  if (!ok) return {nullptr, utils::NewError("http: multiple registrations for " + (prefix.empty() ? std::string("/") : prefix + "/"))};
  return {m, {}};
}

bool HttpServeMux::RegisterHandler(const std::string& pattern, HandlerPtr h) {
  if (pattern.empty() || !h) return false;
  auto [cur, loaded] = handleMap_.LoadOrStore(pattern, h);
  if (loaded) return false;
  if (pattern.back() == '/') {
    std::unique_lock lk(mu_);
    // after every pattern of the same length: first strictly shorter one
    auto it = std::partition_point(es_.begin(), es_.end(),
                                   [&](const muxEntry& e) { return e.pattern.size() >= pattern.size(); });
    es_.insert(it, muxEntry{h, pattern});
  }
  return true;
}

void HttpServeMux::UnRegisterHandleFunc(const std::string& pattern) {
  auto [old, found] = handleMap_.LoadAndDelete(pattern);
  if (!found || pattern.empty() || pattern.back() != '/') return;
  std::unique_lock lk(mu_);
  auto it = std::find_if(es_.begin(), es_.end(), [&](const muxEntry& e) { return e.pattern == pattern; });
  if (it != es_.end()) es_.erase(it);
}

std::pair<HandlerPtr, std::string> HttpServeMux::match(const std::string& path) const {
  if (auto [h, ok] = handleMap_.Load(path); ok) return {h, path};
  std::shared_lock lk(mu_);
  for (const auto& e : es_)
    if (path.compare(0, e.pattern.size(), e.pattern) == 0) return {e.h, e.pattern};
  return {nullptr, std::string()};
}

std::vector<std::string> HttpServeMux::PrefixPatterns() const {
  std::shared_lock lk(mu_);
  std::vector<std::string> out;
  for (const auto& e : es_) out.push_back(e.pattern);
  return out;
}

void HttpServeMux::SetOnHttpRequestEntry(EntryHook hook) {
  entry_.store(hook ? std::make_shared<const EntryHook>(std::move(hook)) : nullptr);
}

void HttpServeMux::rootHttpHandleMap(ResponseWriter& w, Request& r) const { innerHttpHandleMap(r.URL.Path, w, r); }

void HttpServeMux::patternHttpHandleMap(ResponseWriter& w, Request& r) const {
  if (r.URL.Path.compare(0, prefixPattern_.size(), prefixPattern_) == 0) {
    r.URL.Path = r.URL.Path.substr(prefixPattern_.size());
    r.URL.RawPath.clear();
  }
  innerHttpHandleMap(r.URL.Path, w, r);
}

void HttpServeMux::innerHttpHandleMap(const std::string& path, ResponseWriter& w, Request& r) const {
  utils::PanicHandlerWithDebugString(path, [&] {
    if (auto hook = entry_.load()) {
      if (!(*hook)(w, r)) return;
    }
    auto [h, pattern] = match(path);
    if (h) (*h)(w, r);
    else whttp::NotFound(w, r);
  });
}

std::shared_ptr<HttpServeMux> DefaultHttpHandleMap() {
  std::lock_guard lk(g_defaultMu);
  return g_default;
}

std::shared_ptr<HttpServeMux> CheckDefaultHttpServeMux() {
  std::lock_guard lk(g_defaultMu);
  if (!g_default) {
    auto [m, err] = NewHttpServeMux("/");
    if (!err) g_default = m;
  }
  return g_default;
}

utils::Error HttpHandle(const std::string& pattern, HandlerPtr h) {
  auto m = DefaultHttpHandleMap();
  if (!m) return utils::NewError(kNoDefaultMux);
  m->RegisterHandler(pattern, std::move(h));
  return {};
}

void UnHandle(const std::string& pattern) {
  if (auto m = DefaultHttpHandleMap()) m->UnRegisterHandleFunc(pattern);
}

HandlerPtr StripPrefix(const std::string& prefix, HandlerPtr h) {
  return whttp::MakeHandler([prefix, h](ResponseWriter& w, Request& r) {
    if (r.URL.Path.compare(0, prefix.size(), prefix) != 0) return whttp::NotFound(w, r);
    r.URL.Path = r.URL.Path.substr(prefix.size());
    if (!r.URL.RawPath.empty()) {
      if (r.URL.RawPath.compare(0, prefix.size(), prefix) == 0) r.URL.RawPath = r.URL.RawPath.substr(prefix.size());
      else r.URL.RawPath.clear();
    }
    (*h)(w, r);
  });
}

utils::Error StartHandleFileServ(const std::string& prefix, const std::string& folder, int listtype, bool listFiles) {
  auto m = DefaultHttpHandleMap();
  if (!m) return utils::NewError(kNoDefaultMux);
  auto fh = std::make_shared<httpfs::FileHandler>();
  fh->Root = folder;
  fh->listtype = listtype;
  fh->ListFiles = listFiles;
  fh->OnAcceptRequest = [](ResponseWriter& w, Request& r) { return httpfs::AcceptReadMethod(w, r); };
  auto inner = whttp::MakeHandler([fh](ResponseWriter& w, Request& r) { fh->ServeHTTP(w, r); });
  m->RegisterHandler(prefix, StripPrefix(prefix, inner));
  return {};
}

}  // namespace httpserv
