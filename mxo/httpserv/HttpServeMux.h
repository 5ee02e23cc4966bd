#pragma once
// The run-time mutable request router of the service host: exact patterns
// and prefix patterns (ending with "/", longest first), a hook that sees
// every request first and a guard that keeps a failing handler from taking
// the service down.
#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "utils/Error.h"
#include "utils/SyncMap.h"
#include "whttp/Http.h"

namespace httpserv {

using whttp::HandlerPtr;
using whttp::Request;
using whttp::ResponseWriter;
using EntryHook = std::function<bool(ResponseWriter&, Request&)>;

struct muxEntry {
  HandlerPtr h;
  std::string pattern;
};

class HttpServeMux : public std::enable_shared_from_this<HttpServeMux> {
 public:
  // false when the pattern was registered already (the first handler stays)
  bool RegisterHandler(const std::string& pattern, HandlerPtr h);
  bool RegisterHandleFunc(const std::string& pattern, whttp::HandlerFunc f) {
    return RegisterHandler(pattern, whttp::MakeHandler(std::move(f)));
  }
  void UnRegisterHandleFunc(const std::string& pattern);
  // (handler, pattern); no handler when nothing matches
  std::pair<HandlerPtr, std::string> match(const std::string& path) const;

  void SetOnHttpRequestEntry(EntryHook hook);
  const std::string& PrefixPattern() const { return prefixPattern_; }
  bool IsRootPattern() const { return isRootPattern_; }
  // the prefix patterns in matching order
  std::vector<std::string> PrefixPatterns() const;

  void rootHttpHandleMap(ResponseWriter& w, Request& r) const;
  void patternHttpHandleMap(ResponseWriter& w, Request& r) const;

 private:
  friend std::pair<std::shared_ptr<HttpServeMux>, utils::Error> NewHttpServeMux(std::string prefix);
  void innerHttpHandleMap(const std::string& path, ResponseWriter& w, Request& r) const;

  utils::SyncMap<std::string, HandlerPtr> handleMap_;
  std::string prefixPattern_;
  bool isRootPattern_ = true;
  mutable std::shared_mutex mu_;
  std::vector<muxEntry> es_;
  std::atomic<std::shared_ptr<const EntryHook>> entry_;
};

// Makes a mux mounted on the top-level router at "/" (empty prefix or "/")
// or at prefix + "/"; an error when that mount is taken.
std::pair<std::shared_ptr<HttpServeMux>, utils::Error> NewHttpServeMux(std::string prefix);

// The process-wide router; none until CheckDefaultHttpServeMux.
std::shared_ptr<HttpServeMux> DefaultHttpHandleMap();
std::shared_ptr<HttpServeMux> CheckDefaultHttpServeMux();

inline constexpr const char* kNoDefaultMux = "DefaultHttpHandleMap is nil";

// Registration on DefaultHttpHandleMap; the error when it does not exist.
utils::Error HttpHandle(const std::string& pattern, HandlerPtr h);
void UnHandle(const std::string& pattern);
// A FileHandler for the folder behind a stripper of the prefix.
utils::Error StartHandleFileServ(const std::string& prefix, const std::string& folder, int listtype, bool listFiles);
// Passes on requests whose path starts with the prefix, without it.
HandlerPtr StripPrefix(const std::string& prefix, HandlerPtr h);

// The platform server that listens on a chosen network kind first.
class HttpServer : public whttp::Server {
 public:
  utils::Error ServeHttp(const std::string& network) { return ListenAndServe(network); }
};

}  // namespace httpserv
