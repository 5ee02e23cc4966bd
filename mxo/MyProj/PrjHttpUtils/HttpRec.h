#pragma once
// One HTTP request with its body decoded as JSON, a JSON reply object that
// handlers fill, parameter readers with fixed precedence, and reply
// operations that write exactly one reply and run the attached hooks.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MyProj/wrapper/SuperValue.h"
#include "utils/Error.h"
#include "utils/JSONBuilder.h"
#include "utils/Queues.h"
#include "utils/SubscribeCenter.h"
#include "utils/TimeUtils.h"
#include "whttp/Http.h"

namespace prjhttp {

using wrapper::SuperValue;
using whttp::Request;
using whttp::ResponseWriter;

// A JSON value carried where a value of any type is expected (listener
// arguments).
class SVObject : public utils::Object {
 public:
  explicit SVObject(SuperValue v) : Value(std::move(v)) {}
  SuperValue Value;
};

class HttpRec : public utils::Object {
 public:
  HttpRec() = default;
  HttpRec(ResponseWriter* w, Request* r) : RespW(w), ReqR(r) {}

  std::atomic<int32_t> RespFlag{0};
  ResponseWriter* RespW = nullptr;
  Request* ReqR = nullptr;
  SuperValue Req = SuperValue::None();
  SuperValue Resp = SuperValue::None();
  std::string BodyBuf;
  // why a JSON body could not be read (a key twice, a text that does not
  // parse): Req is then empty, and a handler must refuse, not read it as {}
  utils::Error BodyErr;
  bool EncodeJSONEscape = false;

  std::function<void()> AfterResponse;
  using AfterListener = std::function<void(const whttp::Header& headers, std::string_view body)>;
  std::vector<AfterListener> afterResponseFunc;
  AfterListener OnResponseFunc;
  std::function<bool(HttpRec&)> OnBeforeResponseFunc;
  std::shared_ptr<utils::Dispatch> BeforeRespLs;
  using ExHook = std::function<std::pair<bool, utils::Any>(int kind, const utils::AnyList& values)>;
  ExHook OnActionEx;
  ExHook OnFindEx;

  // ---- preparing and reading the request ----
  void Initial();
  utils::Error CheckReadBody();
  // Both return BodyErr: a body meant as JSON (its type says so, or it starts
  // with { or [) that does not read as one, or gives a key twice.
  utils::Error DecodeRequestBodyAsJSONCache(bool cache);
  utils::Error DecodeRequestBodyAsJSON() { return DecodeRequestBodyAsJSONCache(false); }
  utils::Error CheckDecodeBody();
  int64_t GetContentLength() const { return ReqR ? ReqR->ContentLength : -1; }
  std::string ClientAddr() const;
  void RangeURLParam(const std::function<bool(const std::string&, const std::string&)>& cb) const;
  void PackRequest2JSON(SuperValue target) const;
  std::pair<bool, utils::Any> ActionEx(int kind, const utils::AnyList& values) const;
  std::pair<bool, utils::Any> FindEx(int kind, const utils::AnyList& values) const;

  // ---- parameter readers ----
  int QryAsInt(std::string_view name, int def) const;
  int64_t QryAsInt64(std::string_view name, int64_t def) const;
  double QryAsFloat64(std::string_view name, double def) const;
  utils::Time QryAsDateTime(std::string_view name, const utils::Time& def) const;
  std::string QryAsStringEx(std::string_view name, std::string_view def, bool remove);
  std::string QryAsString(std::string_view name, std::string_view def) { return QryAsStringEx(name, def, false); }
  bool QryAsBool(std::string_view name, bool def);
  // first non-empty value of the URL query ("" when absent)
  std::string URLValue(std::string_view name) const;

  // ---- replies ----
  template <class... A> HttpRec& SetValues(const A&... kv) {
    ensureResp();
    Resp.SetKeyValues(kv...);
    return *this;
  }
  void ResponseAsJSON();
  void CheckResponseAsJson() { ResponseAsJSON(); }
  // One value: written as it is (JSON value, text or bytes), no hooks. More
  // values: key/value pairs set in Resp, which is then written.
  void ResponseJSONValues(const SuperValue& v);
  void ResponseJSONValues(std::string_view text);
  void ResponseJSONValues(const char* text) { ResponseJSONValues(std::string_view(text)); }
  void ResponseJSONValues(const std::string& text) { ResponseJSONValues(std::string_view(text)); }
  void ResponseJSONValues(const utils::Bytes& bytes);
  template <class K, class V, class... A> void ResponseJSONValues(const K& k, const V& v, const A&... rest) {
    ensureResp();
    Resp.SetKeyValues(k, v, rest...);
    ResponseAsJSON();
  }
  void ResponseCodeAndMsg(int code, std::string_view msg);
  void ResponseBuf(std::string_view bytes);
  void ResponseText(std::string_view text) { ResponseBuf(text); }
  void WriteText(std::string_view text);
  void AddAfterResponseListener(AfterListener l) { afterResponseFunc.push_back(std::move(l)); }

  template <class Args> void ResponseSyncListNEx(utils::SyncCycleList<Args>& lst);
  template <class Args> void ResponseSyncListN(utils::SyncCycleList<Args>& lst, std::string_view search, int limit);
  template <class Args> void ResponseSyncList(utils::SyncCycleList<Args>& lst, std::string_view search) {
    ResponseSyncListN(lst, search, 0);
  }

 private:
  void ensureResp();
  enum class Payload { Json, Bytes, Text };
  void replySequence(Payload kind, std::string_view bytes, bool claim);
  utils::Any selfAny();
};

// ---- reply functions on a bare writer ----
void ResponseBodyHtml(ResponseWriter* w, std::string_view text);
// an index page: one "<div><a href=...>label</a></div>" line per {target, label}
void ResponseLinkIndex(ResponseWriter* w, const std::vector<std::pair<const char*, const char*>>& links);
void ResponseAsJSONBuf(ResponseWriter* w, std::string_view bytes);
void ResponseJSON2(ResponseWriter* w, const SuperValue& v);
void ResponseJSONValuesW(ResponseWriter* w, const utils::AnyList& kv);
void AllowCrossAccessSet(ResponseWriter* w);

// Proxies whose "X-Forwarded-For" / "X-Real-Ip" are taken as the client
// address: addresses or networks ("10.0.0.0/8", "::1"). None at first, so
// the connection's address is used.
void SetTrustedProxies(const std::vector<std::string>& list);
std::vector<std::string> TrustedProxies();
bool IsTrustedProxy(std::string_view remoteAddr);
std::string GetHttpClientAddr(const Request& r);
void GetRequestHeader(const whttp::Header& h, std::string_view sep, std::string_view lineEnd, std::string& out);

// The plain-line pages: newest first; entries whose first value's text is
// empty or lacks the search text are skipped; limit 0 means no limit.
template <class Args> void ResponseCycleList(ResponseWriter* w, const utils::SyncCycleList<Args>& lst,
                                             std::string_view search, int limit);
// What a network service's traffic statistics report, in their order
// (online, max_online_cnt, dis_cnt, con_cnt, recvinfo, sendinfo, recvio, sendio).
class INetInfo {
 public:
  virtual ~INetInfo() = default;
  virtual void GetInfoCb(const std::function<void(const std::string& key, const utils::Any& v)>& cb) const = 0;
};
// The statistics as a key/value table page with the readable titles, plus
// "run-secs"; the extra function may add rows (title object, data object).
void ResponseNetInfoEx(ResponseWriter* w, const INetInfo& info,
                       const std::function<void(SuperValue title, SuperValue data)>& extra);

template <class Args> void ResponseWarningList(ResponseWriter* w, const utils::SyncCycleList<Args>& lst,
                                               std::string_view search) {
  ResponseCycleList(w, lst, search, 0);
}

// ---- template bodies ----
namespace detail {
inline std::string firstText(const std::vector<std::string>& a) { return a.empty() ? std::string() : a[0]; }
inline std::string firstText(const utils::AnyList& a) { return a.empty() ? std::string() : utils::GetStrValue(a[0], ""); }
}  // namespace detail

template <class Args>
void ResponseCycleList(ResponseWriter* w, const utils::SyncCycleList<Args>& lst, std::string_view search, int limit) {
  std::string out;
  int n = 0;
  lst.RangeDesc([&](const Args& a) {
    std::string t = detail::firstText(a);
    if (t.empty()) return true;
    if (!search.empty() && t.find(search) == std::string::npos) return true;
    out += t;
    out += '\n';
    ++n;
    return !(limit != 0 && n >= limit);
  });
  ResponseBodyHtml(w, out);
}

template <class Args>
void HttpRec::ResponseSyncListN(utils::SyncCycleList<Args>& lst, std::string_view search, int limit) {
  ResponseCycleList(RespW, lst, search, limit);
}

template <class Args>
void HttpRec::ResponseSyncListNEx(utils::SyncCycleList<Args>& lst) {
  if (QryAsInt("clean", 0) == 1) lst.Clear();
  if (int m = QryAsInt("configmax", 0); m > 0) lst.ConfigMaxSize(m);
  std::string search = QryAsStringEx("searchval", "", false);
  int limit = QryAsInt("n", 100);
  ResponseCycleList(RespW, lst, search, limit);
}

}  // namespace prjhttp
