#pragma once
// The HTTP face of plug-ins: the request record handed to their status,
// command, reload and index handlers, the handler interfaces, and InnerHttp,
// which registers a plug-in's own API under a configurable prefix and keeps a
// bounded trace of requests and replies.
#include <atomic>
#include <memory>
#include <string>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/wrapper/SuperValue.h"
#include "utils/Error.h"
#include "utils/Queues.h"
#include "utils/SyncMap.h"
#include "whttp/Http.h"

namespace prjdb {
class DAOHelper;
}

namespace prjhttpserv {

using prjhttp::HttpRec;
using wrapper::SuperValue;

class PlgHttpRec : public HttpRec {
 public:
  PlgHttpRec(whttp::ResponseWriter* w, whttp::Request* r);
  std::string PlugPath;
  std::string UriAction;
  std::function<bool()> BeforeResponse;
  // a handler's data-access object; Close ends its open transaction
  std::shared_ptr<prjdb::DAOHelper> DAO;
  void Close();
};

std::unique_ptr<PlgHttpRec> NewPlgHttpRec(whttp::ResponseWriter* w, whttp::Request* r);

// What a plug-in handler gives: an error (with its code), a JSON value, or
// nothing when the handler answered by itself.
struct HttpResult {
  SuperValue Value = SuperValue::None();
  int Code = 0;
  utils::Error Err;
};

class IHttpStatus {
 public:
  virtual ~IHttpStatus() = default;
  virtual HttpResult OnHttpStatus(PlgHttpRec& rec) = 0;
};
// A plug-in whose status page changes state for some `type` values (a reset,
// an emptied list): the control API then asks for its credential there.
class IHttpStatusChangesState {
 public:
  virtual ~IHttpStatusChangesState() = default;
  virtual bool StatusChangesState(int type) const = 0;
};
class IHttpDo {
 public:
  virtual ~IHttpDo() = default;
  virtual HttpResult OnHttpDo(PlgHttpRec& rec) = 0;
};
// A plug-in whose "do" action takes a raw body (bytes, not JSON): the control
// API lets such a body through when its type is not one a cross-site form
// can send without a preflight.
class IHttpDoRawBody {
 public:
  virtual ~IHttpDoRawBody() = default;
};
class IHttpReload {
 public:
  virtual ~IHttpReload() = default;
  virtual HttpResult OnHttpReload(PlgHttpRec& rec) = 0;
};
class IHttpIndex {
 public:
  virtual ~IHttpIndex() = default;
  virtual HttpResult OnHttpIndex(PlgHttpRec& rec) = 0;
};

// The result convention: {"code":-1,"errcode":n,"msg":text} for an error, the
// value as JSON reply, else nothing more.
void WriteHttpResult(PlgHttpRec& rec, const HttpResult& res);

// Trace texts never show credentials: Authorization, Proxy-Authorization,
// Cookie and Set-Cookie values and password-like members of JSON bodies and
// queries become "****".
bool IsSecretHeader(std::string_view name);
bool IsSecretKey(std::string_view key);
std::string MaskHeaderLines(const whttp::Header& h);
std::string MaskBody(std::string_view body);
std::string MaskQuery(std::string_view rawQuery);

inline constexpr const char* kNoDefaultMuxApi =
    "DefaultHttpHandleMap is nil, Http serivce is shutdown! invoke CheckDefaultHttpServeMux()";

class InnerHttp {
 public:
  using JSONHandler = std::function<void(HttpRec&)>;
  InnerHttp();
  ~InnerHttp();
  InnerHttp(const InnerHttp&) = delete;
  InnerHttp& operator=(const InnerHttp&) = delete;

  std::weak_ptr<utils::Object> ownerPlug;

  utils::Error ReloadConf(const SuperValue& conf);
  // Registration errors (no process-wide router) are returned.
  utils::Error CheckRegisterApi(const std::string& key, const std::string& path, whttp::HandlerPtr h);
  utils::Error CheckRegisterApiURI(const std::string& key, whttp::HandlerPtr h);
  utils::Error CheckRegisterJSONApi(const std::string& key, JSONHandler h);
  void CheckInitial(HttpRec& rec);
  std::string GetApiPrefix() const;
  void Release();

  std::shared_ptr<utils::SyncCycleList<std::vector<std::string>>> Tracelst() const;
  uint8_t TraceFlag() const;
  bool AllowCrossAccess() const;
  // the path stored for a key ("" when none)
  std::string ApiPath(const std::string& key) const;

  struct State;

 private:
  std::shared_ptr<State> st_;
};

}  // namespace prjhttpserv
