#pragma once
// Fills the process-wide application variables from the configuration, from
// one URL per variable and from a variable list (name ":" base64 value per
// line), and keeps the URL values and the list up to date on a timer.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <variant>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Queues.h"
#include "utils/TimeUtils.h"
#include "utils/Timer.h"

namespace utilsplg {

using plgbase::Any;
using plgbase::Error;
using plgbase::SuperValue;

inline constexpr const char* kAppVarsUtilType = "utils.app.vars";

// The value of one URL: a JSON {"code","msg","val"} reply or a raw body.
std::pair<std::string, Error> GetUrlVarRawValue(const std::string& url);
// URL- and file-name-safe base64 without padding; CR and LF are ignored.
std::pair<std::string, Error> DecodeVarlstValue(std::string_view text);

class PlgUtilAppVars;

class VarFromURLItem {
 public:
  VarFromURLItem(std::weak_ptr<PlgUtilAppVars> owner, std::string key, std::string url)
      : key(std::move(key)), url(std::move(url)), owner_(std::move(owner)) {}
  bool Reload();
  void Forget();
  std::string Value() const;
  utils::Time Uptime() const;
  const std::string key;
  const std::string url;

 private:
  void logMsg(const std::string& text);
  mutable std::shared_mutex lk_;
  std::weak_ptr<PlgUtilAppVars> owner_;
  std::string val_;
  utils::Time uptime_;
};

class PlgUtilAppVars : public plgbase::PlgBase,
                       public wrapper::IReloadConf,
                       public utils::IObjectNotify,
                       public prjhttpserv::IHttpStatus {
 public:
  ~PlgUtilAppVars() override;
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  // One timer step, on the caller's task.
  void TimerStep();
  void LogMsg(const std::string& text);
  std::vector<std::string> Messages() const;
  std::vector<std::string> RegisteredNames() const;
  utils::Duration Interval() const;

 private:
  struct ListMark {};
  using Source = std::variant<std::string, std::shared_ptr<VarFromURLItem>, ListMark>;
  void clean();
  void registerVarlst(const std::string& text);
  void reloadVarlst();

  mutable std::mutex mu_;
  std::mutex listMu_;  // the list state, so a configuration and a timer step never register at once
  std::shared_ptr<utils::SyncCycleList<std::vector<std::string>>> msglst_;
  std::map<std::string, Source> lst_;
  std::map<std::string, int> lst_varlst_;
  std::string varlsturl_, varlstprefix_, varlstval_;
  utils::Time varlstlastchanged_;
  std::shared_ptr<utils::Timer> reloadTimer_;
};

}  // namespace utilsplg
