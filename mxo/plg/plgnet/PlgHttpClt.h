#pragma once
// Two plug-ins that poll one URL for a JSON reply:
// - "net.http.cmd.clt" fetches a list of plug-in items and applies it, so a
//   central server can manage this process. Because that can create any
//   plug-in, lists are taken only from https or loopback sources and only
//   items whose type is on the configured "allow-types" list are applied;
// - "net.http.clt.notify" calls the URL until one call succeeds.
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/ObjFactory.h"
#include "utils/Timer.h"

namespace plgnet {

using plgbase::Any;
using plgbase::AnyList;
using plgbase::Error;
using plgbase::SuperValue;

inline constexpr const char* kCmdCltType = "net.http.cmd.clt";
inline constexpr const char* kNotifyCltType = "net.http.clt.notify";

// https, or http to a loopback host.
bool UrlIsHttpsOrLoopback(const std::string& url);
// Names from an array or a ";"/","-separated text, blanks trimmed, empties dropped.
std::set<std::string> NameSetFromSV(const SuperValue& v);
// Why an item is refused by an allow-list of types ("" when allowed): its type
// must be listed, and so must the type of a plug-in it would replace.
std::string CheckItemTypeAllowed(const SuperValue& item, const std::set<std::string>& allow);

class PlgHttpCltBase : public plgbase::PlgBase,
                       public utils::IObjectNotify,
                       public wrapper::IReloadConf,
                       public prjhttpserv::IHttpStatus {
 public:
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;
  // One fetch.
  virtual void Request() = 0;

  int64_t RequestSuccN() const;
  std::string LastResp() const;
  std::string LastRequestURL() const;

 protected:
  virtual void reloadExtra(const SuperValue& conf) { (void)conf; }
  virtual void onRelease() {}
  virtual bool isCmd() const { return false; }
  void poll();
  SuperValue statusRecord(bool withUrl) const;

  mutable std::mutex mu_;
  std::mutex reqMu_;  // one Request at a time
  std::string url_;
  std::string lastRequestURL_;
  int64_t request_succ_n_ = 0;
  std::atomic<uint32_t> startflag_{0};
  utils::Time last_request_task_t_;
  std::string last_resp_;
  utils::Time last_resp_t_;
};

class PlgCmdHttpClt : public PlgHttpCltBase {
 public:
  ~PlgCmdHttpClt() override;
  void Request() override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  std::set<std::string> AllowTypes() const;

 protected:
  void reloadExtra(const SuperValue& conf) override;
  void onRelease() override;
  bool isCmd() const override { return true; }

 private:
  // Refusal of a downloaded item: empty when it may be applied.
  std::string checkItem(const SuperValue& item) const;

  std::shared_ptr<utils::Timer> timer_;
  int64_t reloadSecs_ = 0;
  std::set<std::string> allowTypes_;
};

class PlgHttpCltNotify : public PlgHttpCltBase {
 public:
  void Request() override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
};

std::pair<Any, Error> CreatePlgCmdHttpCltFunc(const AnyList& args);
std::pair<Any, Error> CreatePlgHttpCltNotifyFunc(const AnyList& args);

}  // namespace plgnet
