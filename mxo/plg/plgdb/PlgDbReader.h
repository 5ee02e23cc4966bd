#pragma once
// The database reader plug-ins: "db.datasource" registers datasources,
// "db.reader" serves one value read by a configured statement for an id,
// "db.varlst.reader" a variable list (key, separator, encoded value per line)
// for a type; both keep what they read in a cache for a configured time.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Queues.h"
#include "utils/SyncMap.h"
#include "utils/TimeUtils.h"

namespace plgdb {

using plgbase::Any;
using plgbase::AnyList;
using plgbase::Error;
using plgbase::SuperValue;

// One cache entry; Val and Uptime change together under the entry's lock.
struct KvItem {
  std::string Id;
  mutable std::mutex mu;
  Any Val;
  utils::Time Uptime;
  Any Tag;
};
using KvItemPtr = std::shared_ptr<KvItem>;
using KvGroup = utils::GSyncMapGroup<std::string, KvItemPtr>;

KvItemPtr CheckGetKvItemEx(KvGroup& group, const std::string& key, const std::function<Any()>& tag = nullptr);

class PlgDataSourceMgr : public plgbase::PlgBase, public wrapper::IReloadConf {
 public:
  Error ReloadConf(SuperValue conf) override;
};

class PlgDbReaderBase : public plgbase::PlgBase, public wrapper::IReloadConf, public prjhttpserv::IHttpStatus {
 public:
  PlgDbReaderBase();
  ~PlgDbReaderBase() override;
  Error ReloadConf(SuperValue conf) override;
  Error Close() override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  template <class... A>
  void LogInfoMessage(const std::string& fmt, const A&... a) {
    logMsg(false, utils::Sprintf(fmt, a...));
  }
  template <class... A>
  void LogWarnMessage(const std::string& fmt, const A&... a) {
    logMsg(true, utils::Sprintf(fmt, a...));
  }
  std::string LastQuery() const;
  int CacheCount() const { return kvlst.Count(); }
  // entries beyond this are dropped, the longest unrefreshed first
  static constexpr int kMaxCacheEntries = 10000;

 protected:
  virtual void onGet(prjhttp::HttpRec& rec) = 0;
  // refreshes a stale entry with read(); the read's failure, which leaves the entry as it was
  Error refresh(const KvItemPtr& item, const std::function<std::pair<Error, std::string>()>& read);
  void setLastQuery(const std::string& val, const std::string& sql);
  void logMsg(bool warn, const std::string& msg);
  void trimCache();

  std::string datasource() const;
  std::string selsql() const;

  mutable std::mutex mu_;
  std::string datasource_, selsql_, lastquery_;
  utils::Duration cache_expire{utils::kSecond * 3};
  std::unique_ptr<prjhttpserv::InnerHttp> innerHttp;
  std::shared_ptr<utils::SyncCycleList<std::vector<std::string>>> msglst;
  KvGroup kvlst;
};

class PlgDbReader : public PlgDbReaderBase {
 public:
  std::pair<Error, std::string> ReadVar(const std::string& id, const std::string& type);

 protected:
  void onGet(prjhttp::HttpRec& rec) override;
};

class PlgDbVarlstReader : public PlgDbReaderBase {
 public:
  std::pair<Error, std::string> ReadVar(const std::string& type, const std::string& sep, int64_t encode);

 protected:
  void onGet(prjhttp::HttpRec& rec) override;
};

std::pair<Any, Error> CreatePlgDbReaderFunc(const AnyList& args);
std::pair<Any, Error> CreatePlgDbVarlstReaderFunc(const AnyList& args);
std::pair<Any, Error> CreatePlgDBDataSourceFunc(const AnyList& args);

// The variable-list value encodings: 1 base64url unpadded, 2 URL query
// component, 3 JSON string escape, anything else unchanged.
std::string EncodeVarValue(const std::string& v, int64_t encode);

// Sets the database slot counter to 32 and registers the package's types.
void RegisterPlgDBPlugins();

}  // namespace plgdb
