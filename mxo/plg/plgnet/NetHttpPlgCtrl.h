#pragma once
// "net.http.plgctrl": the HTTP control API of the service host. It runs the
// process's HTTP server on the process-wide router and serves "/plug/" and
// "/sys/": plug-in items applied over HTTP, a plug-in's status, command,
// reload and index pages by id, the framework's warning and change lists,
// the process status and the request table.
//
// The API can create any plug-in, so an address without a host binds to
// 127.0.0.1, and a configured credential (auth-token, or auth-user with
// auth-password) is required for every state-changing request.
#include <atomic>
#include <memory>
#include <string>

#include "plg/plgbase/PlgBase.h"
#include "utils/ObjFactory.h"
#include "whttp/Http.h"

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
                       public utils::IObjectNotify {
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
  // Process status object of the status pages.
  SuperValue StatusObject(const whttp::Request& r) const;

  struct State;

 private:
  std::shared_ptr<State> st_;
};

std::pair<Any, Error> CreateNetHttpPlgCtrlFunc(const AnyList& args);

// ":8080" -> "127.0.0.1:8080"; an address with a host stays as it is.
std::string DefaultLoopbackAddr(const std::string& addr);
// Whether the host of "host:port" is a loopback address or name.
bool IsLoopbackHostPort(const std::string& hostPort);
bool IsLoopbackHost(std::string host);
// Requests that change state: other methods than GET, HEAD and OPTIONS, and
// the command, reload and do routes whatever their method.
bool IsStateChangingRequest(const whttp::Request& r);

// The credentials of the control API, one set per control plug-in; with none
// set every request passes.
struct ControlCredential {
  std::string token;
  std::string user;
  std::string password;
  bool Empty() const { return token.empty() && user.empty(); }
};
void SetControlCredential(uint32_t owner, const ControlCredential& c);
void RemoveControlCredential(uint32_t owner);
bool ControlCredentialConfigured();
// Whether the request carries a configured credential ("Authorization:
// Bearer", "X-Auth-Token" or basic auth).
bool RequestAuthorized(const whttp::Request& r);

}  // namespace plgnet
