#pragma once
// A named pool of exchanges: each member stands for another plug-in with a
// topic prefix and suffix; a picker gets the selectable member with the
// fewest users and hands it back when done.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbase/InnerPlug.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Queues.h"
#include "utils/SyncMap.h"
#include "utils/TimeUtils.h"

namespace utilsplg {

using plgbase::Any;
using plgbase::AnyList;
using plgbase::Error;
using plgbase::SuperValue;

inline constexpr const char* kExGroupType = "plg.utils.ex.group";

// Subscribers through a member can also unsubscribe through it.
class PlgExGroupItem : public utils::Object,
                       public plgbase::IDispatchData,
                       public plgbase::ISubscribeEx,
                       public utils::IUnSubscribe {
 public:
  explicit PlgExGroupItem(std::string id) : id_(std::move(id)) {}
  Error DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) override;
  std::pair<std::string, Error> SubscribeChannelEx(const std::string& topic, const Any& subId,
                                                   plgbase::SubscribeCallback cb) override;
  bool UnsubscribeChannel(const std::string& topic, const Any& subId) override;
  int32_t GetPickSeed() const { return cnt.load(); }
  void SetValid(int8_t v) { valid.store(v); }
  bool GetValid() const { return valid.load() > 0 && loadflag.load() != -1; }
  void Invalid();
  void Release() {}
  std::string String() const { return "[PlgExGroupItem]" + id_; }
  bool HasText() const override { return true; }
  std::string ToString() const override { return String(); }
  const std::string& ID() const { return id_; }
  std::string Topic(const std::string& t) const;

  std::atomic<int32_t> invalidcnt{0};
  std::atomic<int32_t> cnt{0};
  std::atomic<int8_t> loadflag{0};
  std::atomic<int8_t> valid{1};

 private:
  friend class PlgExGroup;
  const std::string id_;
  mutable std::mutex mu_;
  std::string topic_prefix_, topic_suffix_;
  std::shared_ptr<plgbase::InnerPlug> innerPlg_;
  utils::Time lastinvalid_;
  bool lastinvalidSet_ = false;
};

class PlgExGroup : public plgbase::PlgBase,
                   public wrapper::IReloadConf,
                   public utils::IObjectNotify,
                   public plgbase::IPickOne,
                   public prjhttpserv::IHttpStatus,
                   public prjhttpserv::IHttpDo,
                   public prjhttpserv::IHttpStatusChangesState {
 public:
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;
  Any PickOne(const AnyList& args) override;
  void GradeOne(const Any& item, int grade, const AnyList& args) override;
  void ReleaseOne(const Any& item, const AnyList& args) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  prjhttpserv::HttpResult OnHttpDo(prjhttpserv::PlgHttpRec& rec) override;
  bool StatusChangesState(int type) const override { return type == 1; }
  std::shared_ptr<PlgExGroupItem> Member(const std::string& id) const;
  int WarningCount() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<PlgExGroupItem>> lst_;
  std::shared_ptr<utils::SyncCycleList<std::vector<std::string>>> warninglst_;
};

}  // namespace utilsplg
