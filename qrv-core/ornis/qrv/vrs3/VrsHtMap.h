#pragma once
// The shared height of a grid cell: the first height filed for a cell is the
// cell's for every user on every service instance. "qrv.vrs.htmap.redis"
// keeps the heights in a shared store behind a store-wide mutex;
// "qrv.vrs.htmap.webclt" asks the height web service. Both cache what they
// have seen, so a known cell never leaves the process.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "MyProj/wrapper/SuperValue.h"
#include "plg/plgbase/InnerPlug.h"
#include "plg/plgbase/PlgBase.h"
#include "plg/plgbase/PlgIntf.h"
#include "utils/Queues.h"
#include "utils/SyncMap.h"
#include "utils/TaskPool.h"

namespace qrvcomm {

inline constexpr const char* kVrsHtMapRedType = "qrv.vrs.htmap.redis";
inline constexpr const char* kVrsHtMapWebCltType = "qrv.vrs.htmap.webclt";

// a stored height or a column: numbers as they are, texts read as numbers
// (0 when not one)
double HtMapNumber(const utils::Any& v);

class VrsHtMapRedPlg : public plgbase::PlgBase,
                       public plgbase::ISyncMap,
                       public plgbase::IPlgMap,
                       public wrapper::IReloadConf,
                       public prjhttpserv::IHttpStatus,
                       public prjhttpserv::IHttpStatusChangesState {
 public:
  ~VrsHtMapRedPlg() override;
  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  utils::Error Close() override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  // type 2 sets or removes a height
  bool StatusChangesState(int type) const override { return type == 2; }

  std::pair<utils::Any, bool> LoadOrStore(const utils::Any& key, const utils::Any& value) override;
  std::pair<utils::Any, bool> RemoveAndGet(const utils::Any& key) override;
  std::pair<utils::Any, utils::Error> GetValue(const std::string& key) override;
  std::pair<bool, utils::Error> RemoveValue(const std::string& key) override;
  utils::Error SetValue(const std::string& key, const utils::Any& value) override;

  int CacheCount() const { return cacheMap_.Count(); }
  void LogInfoMessage(const std::string& text);
  void LogWarnMessage(const std::string& text);
  // how long an operation waits for its store task (tests shorten it)
  void ConfigWaitScale(double s) { waitScale_.store(s); }

 private:
  struct Task;
  utils::Any checkMutex();
  std::string fullKey(const std::string& key) const;
  // runs fn on the pool; false when it did not end within the wait
  bool runAndWait(std::shared_ptr<Task> t, int64_t waitMs);
  // body runs on the pool holding the store mutex; a locking failure ends
  // the task only when strictLock; with no mutex, errWhenNone sets the error
  bool runInStore(const std::shared_ptr<Task>& t, int64_t waitMs, bool strictLock, bool errWhenNone,
                  std::function<void(Task&, plgbase::InnerPlug&)> body);

  mutable std::mutex mu_;
  std::mutex lock_;  // guards the creation of the store mutex
  std::string mutexid_, keyprefix_;
  std::shared_ptr<utils::Any> mutex_;  // read and replaced under mu_
  utils::GSyncMapGroup<std::string, double> cacheMap_;
  std::unique_ptr<utils::TaskPool> wks_;
  std::shared_ptr<plgbase::InnerPlug> operaplg_;
  std::unique_ptr<utils::SyncCycleList<>> msglst_;
  std::atomic<double> waitScale_{1.0};
};

class VrsHtMapWebCltPlg : public plgbase::PlgBase,
                          public plgbase::ISyncMap,
                          public wrapper::IReloadConf,
                          public prjhttpserv::IHttpStatus,
                          public prjhttpserv::IHttpStatusChangesState {
 public:
  ~VrsHtMapWebCltPlg() override;
  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  utils::Error Close() override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  // type 2 removes a height at the web service
  bool StatusChangesState(int type) const override { return type == 2; }

  std::pair<utils::Any, bool> LoadOrStore(const utils::Any& key, const utils::Any& value) override;
  std::pair<utils::Any, bool> RemoveAndGet(const utils::Any& key) override;
  std::pair<bool, utils::Error> RemoveValue(const std::string& key);

  int CacheCount() const { return cacheMap_.Count(); }
  void LogInfoMessage(const std::string& text);
  void LogWarnMessage(const std::string& text);

 private:
  std::string url() const;
  std::string token() const;

  mutable std::mutex mu_;
  std::string url_;
  // sent as "Authorization: Bearer" when the service's control API has a credential
  std::string token_;
  utils::GSyncMapGroup<std::string, double> cacheMap_;
  std::unique_ptr<utils::SyncCycleList<>> msglst_;
};

std::pair<utils::Any, utils::Error> CreateVrsHtMapRedPlgFunc(const utils::AnyList& args);
std::pair<utils::Any, utils::Error> CreateVrsHtMapWebCltPlgFunc(const utils::AnyList& args);
void RegisterVrsHtMapPlugins();

}  // namespace qrvcomm
