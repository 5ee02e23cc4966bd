#pragma once
// "net.http.plgctrl": the HTTP control API of the service host. It runs the
// process's HTTP server on the process-wide router and serves "/plug/" and
// "/sys/": plug-in items applied over HTTP, a plug-in's status, command,
// reload and index pages by id, the framework's warning and change lists,
// the process status and the request table.
//
// The API can create any plug-in, so an address without a host binds to
// 127.0.0.1, and a configured credential (auth-token, or auth-user with
// auth-password) is required for every state-changing request. Whether or
// not one is set, a state-changing request from a foreign web page (Origin,
// Sec-Fetch-Site) is refused, and without one also a request whose Host does
// not name this host (DNS rebinding). These checks run on the headers, before
// a body is read.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "plg/plgbase/PlgBase.h"
#include "utils/ObjFactory.h"
#include "whttp/Http.h"

namespace prjhttp {
class HttpRec;
}

namespace plgnet {

using plgbase::Any;
using plgbase::AnyList;
using plgbase::Error;
using plgbase::SuperValue;

inline constexpr const char* kPlgCtrlType = "net.http.plgctrl";
// Fallback credential for a control API started from the command line alone.
inline constexpr const char* kTokenEnv = "QRV_CMD_TOKEN";

class NetHttpPlgCtrl : public plgbase::PlgBase,
                       public wrapper::IReloadConf,
                       public utils::IOnCreate,
                       public utils::IObjectNotify,
                       public plgbase::IListenAddr {
 public:
  NetHttpPlgCtrl();
  ~NetHttpPlgCtrl() override;

  void OnCreate() override;
  Error ReloadConf(SuperValue conf) override;
  Error Close() override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;

  // The configured listen address after the loopback default was applied.
  std::string Addr() const;
  // The address the running server is bound to ("" while not serving).
  std::string BoundAddr() const;
  std::string ListenAddr() const override { return BoundAddr(); }
  // Process status object of the status pages.
  SuperValue StatusObject(const whttp::Request& r) const;

  struct State;

 private:
  std::shared_ptr<State> st_;
};

std::pair<Any, Error> CreateNetHttpPlgCtrlFunc(const AnyList& args);

// "内存占用:.., 存活对象:.., HeapAlloc:.., HeapObjects:..\r\n": resident memory,
// then the allocator's bytes in use; glibc counts no live objects, so both
// object counts are 0.
std::string MemInfoLine();

// ":8080" -> "127.0.0.1:8080"; an address with a host stays as it is.
std::string DefaultLoopbackAddr(const std::string& addr);
// Whether the host of "host:port" is a loopback address or name.
bool IsLoopbackHostPort(const std::string& hostPort);
bool IsLoopbackHost(std::string host);
// Requests that change state: other methods than GET, HEAD and OPTIONS, and
// the command, reload and do routes whatever their method, and the guarded
// routes for every method but OPTIONS (a preflight); also a GET that empties
// or resizes a message list ("clean=1", "configmax") and a status page whose
// plug-in declares its `type` state-changing (IHttpStatusChangesState).
bool IsStateChangingRequest(const whttp::Request& r);
// Routes that change state whatever the method (uploads): an exact pattern,
// or one ending with "/" for everything below it.
void GuardRoute(const std::string& pattern);
void UnguardRoute(const std::string& pattern);
bool IsGuardedRoute(const std::string& cleanPath);

// The checks of the control API on one request's headers: status 0 when it
// may go on, else the status and text of the refusal (401, 403, 415).
struct Refusal {
  int status = 0;
  std::string msg;  // a 405: /sys/cmd takes POST, the reload and do routes GET and POST
};
Refusal CheckControlRequest(const whttp::Request& r);
// The same checks for a request its handler knows to change state, whatever
// its method and path (the write actions of the database API).
Refusal CheckStateChange(const whttp::Request& r);
// The site check of CheckStateChange for a websocket handshake, whose page
// brings no credential: its Origin must be this service's own site (the Host
// it is reached by) or an allowed one, and the Host a name of this host
// (HostAllowed). The refusal text; empty when the handshake may go on.
std::string RefuseWsSite(const whttp::Request& r);
// CheckStateChange for a JSON route of a handler that knows it changes
// state: a refusal is written as its status and {"code":-1,"errcode":status,
// "msg":text}; true when refused.
bool RefuseStateChange(prjhttp::HttpRec& rec);
// CheckControlRequest, writing the refusal; false when refused. A GET, HEAD
// or OPTIONS request with a body to "/plug/" or "/sys/" is refused (400).
bool GuardRequest(whttp::ResponseWriter& w, whttp::Request& r);
// The body a request that passed the checks may bring, set on its headers:
// an upload streams any size into its files; a read that does not carry
// the configured credential brings at most kReadBodyMax within
// kReadBodyTime (413 before a byte is read beyond that); other requests the
// server's limit.
inline constexpr int64_t kReadBodyMax = 64 * 1024;
inline constexpr utils::Duration kReadBodyTime = utils::kSecond * 10;
void LimitBody(whttp::Request& r);
// Whether the Origin header names the page's own site (the request's Host)
// or a configured "allow-origins" entry.
bool OriginAllowed(const std::string& origin, const std::string& host);
// Whether the Host header names this host: a loopback name or address, the
// configured listen host, an "allow-hosts" name, or the address the
// connection reached.
bool HostAllowed(const whttp::Request& r);

// The credentials of the control API, one set per control plug-in; with none
// set every request passes.
struct ControlCredential {
  std::string token;
  std::string user;
  std::string password;
  bool Empty() const { return token.empty() && user.empty(); }
};
void SetControlCredential(uint32_t owner, const ControlCredential& c);
// What else the checks need from each control plug-in: its listen host, the
// origins it lets send state-changing requests ("allow-origins") and further
// names of this host ("allow-hosts").
void SetControlSite(uint32_t owner, const std::string& addrHost, const std::vector<std::string>& allowOrigins,
                    const std::vector<std::string>& allowHosts);
void RemoveControlCredential(uint32_t owner);
bool ControlCredentialConfigured();
// Whether the request carries a configured credential ("Authorization:
// Bearer", "X-Auth-Token" or basic auth).
bool RequestAuthorized(const whttp::Request& r);

}  // namespace plgnet
