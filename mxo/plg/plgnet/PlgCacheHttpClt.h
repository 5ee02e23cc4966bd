#pragma once
// "net.http.cache.clt": collects JSON records from other plug-ins, packs
// them by at most 10 into {"list":[...],"t":secs}, keeps at most 5 packages
// waiting and posts them oldest first to a URL (or hands them to the output
// plug-in). A package stays at the head until it was delivered, so a server
// that is down only delays the records.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/ObjFactory.h"

namespace plgnet {

using plgbase::Any;
using plgbase::AnyList;
using plgbase::Error;
using plgbase::SuperValue;

inline constexpr const char* kCacheCltType = "net.http.cache.clt";
inline constexpr int kPackageRecords = 10;
inline constexpr int kMaxPackages = 5;

class PlgCacheHttpClt : public plgbase::PlgBase,
                        public utils::IObjectNotify,
                        public wrapper::IReloadConf,
                        public plgbase::ISendKVs,
                        public prjhttpserv::IHttpStatus {
 public:
  ~PlgCacheHttpClt() override;
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;
  Error SendKVs(const std::string& topic, const AnyList& values) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  std::string StatusText();
  uint32_t PushFail() const { return pushfail_.load(); }
  size_t PackagesWaiting();
  size_t RecordsWaiting();

 private:
  void work();
  bool postOne(SuperValue& pkg);
  void stop();

  std::atomic<uint32_t> startflag_{0};
  std::atomic<uint32_t> pushfail_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::string url_;
  int64_t maxcache_ = 1024;
  int64_t idleMs_ = 1000;
  std::deque<Any> raw_;
  std::deque<SuperValue> packages_;
  std::thread worker_;

  std::string lastPostData_, lastPostResp_, lastPostUrl_, lastPostInfo_;
  utils::Time lastPostT_;
};

std::pair<Any, Error> CreatePlgCacheHttpCltFunc(const AnyList& args);

}  // namespace plgnet
