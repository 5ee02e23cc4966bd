#pragma once
// "gnss.multi2one": one stream out of several redundant sources. Every
// source is subscribed; only the current pick's data goes to the output.
// A pick is kept while it delivered within 3 s; when it fails, the sources
// are ranked (data before none, fresh before stale, the current pick, then
// masters, then the fresher) at the next check, which runs every 10 s and
// 5 s after each source-list load.
//
// Configuration: "srclist" (array, or object whose member names are not
// used) of source entries, each an input endpoint of the source plug-in
// ("id", "topic", "topic-prefix", ...) with "srcid" (the source's key) and
// "master" ("1" makes it a master); "output": the endpoint the picked data
// goes to.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbase/InnerEx.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Queues.h"

namespace gnssv2 {

inline constexpr const char* kMulti2OneType = "gnss.multi2one";

class PlgGnssMulti2One;

class PlgGnssMulti2OneSrcItem : public utils::Object, public std::enable_shared_from_this<PlgGnssMulti2OneSrcItem> {
 public:
  PlgGnssMulti2OneSrcItem(std::weak_ptr<PlgGnssMulti2One> owner, std::string id);
  bool HasText() const override { return true; }
  std::string ToString() const override { return id; }

  void ReloadConf(const wrapper::SuperValue& entry);
  void Close();
  bool OnInput(const utils::Any& sender, const std::string& topic, const utils::Any& subId, const utils::Any& data,
               const utils::Any& tag, bool& stop);
  // seconds since the latest data; a very large number without data
  double DelaySecs(const utils::Time& now) const;
  bool HasData() const { return latestNs_.load() != 0; }
  bool StatusIsOK(const utils::Time& now) const;

  const std::weak_ptr<PlgGnssMulti2One> owner;
  const std::string id;
  std::atomic<int8_t> closeflag{0}, masterflag{0}, loadflag{0};

 private:
  std::mutex mu_;
  std::shared_ptr<plgbase::InnerEx> inputEx_;
  std::atomic<int64_t> latestNs_{0};  // Unix nanoseconds of the latest data, 0 = none
};

class PlgGnssMulti2One : public plgbase::PlgBase,
                         public wrapper::IReloadConf,
                         public utils::IObjectNotify,
                         public prjhttpserv::IHttpStatus {
 public:
  using Clock = std::function<utils::Time()>;
  PlgGnssMulti2One();
  ~PlgGnssMulti2One() override;

  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  std::pair<utils::Any, utils::Error> OnObjectNotify(const utils::Any& sender, int kind,
                                                     const utils::Any& arg) override;
  utils::Error Close() override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  void ReloadSrcList(const wrapper::SuperValue& list);
  void TrigPick();
  void PickOne();
  // a goes before b, given the current pick c
  bool Compare(const PlgGnssMulti2OneSrcItem& a, const PlgGnssMulti2OneSrcItem& b, const PlgGnssMulti2OneSrcItem* c,
               const utils::Time& now) const;
  void OnInput(PlgGnssMulti2OneSrcItem& item, const utils::Any& data, const utils::Any& tag);

  std::shared_ptr<PlgGnssMulti2OneSrcItem> Pick() const { return std::atomic_load(&pick_); }
  std::shared_ptr<PlgGnssMulti2OneSrcItem> Source(const std::string& id) const;
  std::vector<std::string> SourceIds() const;
  utils::SyncCycleList<std::vector<std::string>>& Messages() { return *msglst_; }
  void SetClock(Clock c);
  utils::Time Now() const;

 private:
  std::shared_ptr<PlgGnssMulti2OneSrcItem> pick_;  // atomic access only
  std::unique_ptr<utils::SyncCycleList<std::vector<std::string>>> msglst_;
  std::mutex confMu_;
  bool configured_ = false;
  mutable std::mutex srcMu_;
  std::map<std::string, std::shared_ptr<PlgGnssMulti2OneSrcItem>> srclst_;
  mutable std::mutex clockMu_;
  Clock clock_;
};

std::pair<utils::Any, utils::Error> CreatePlgGnssMulti2OnePlugFunc(const utils::AnyList& args);

}  // namespace gnssv2
