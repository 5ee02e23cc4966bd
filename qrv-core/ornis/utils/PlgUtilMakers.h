#pragma once
// Plug-in makers: rows from a source fill an item template, and each item is
// applied like an item of a configuration list. Items come from outside, so
// only types on "allow-types" are made and ids must be plain names.
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "ornis/utils/UtilsItems.h"
#include "plg/plgbase/InnerPlug.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Queues.h"
#include "utils/SyncMap.h"
#include "utils/Timer.h"

namespace utilsplg {

using plgbase::Any;
using plgbase::AnyList;
using plgbase::Error;
using plgbase::SuperValue;
using prjhttpserv::HttpResult;
using prjhttpserv::PlgHttpRec;


inline constexpr const char* kUtilMakerType = "utils.plug.maker";
inline constexpr const char* kMakerDbType = "utils.plug.maker.db";
inline constexpr const char* kMakerMixType = "utils.plug.maker.mix";

// Counters of one row-list application.
struct MakerRunCounts {
  int valid = 0, loaded = 0, closed = 0, refused = 0;
};

class PlgUtilMaker : public plgbase::PlgBase, public wrapper::IReloadConf, public utils::IObjectNotify {
 public:
  ~PlgUtilMaker() override;
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;
  // One run, on the caller's task.
  void Run();
  std::string String() const { return "PlgUtilMaker-" + GetPlugID(); }
  utils::Duration Interval() const;
  MakerRunCounts LastCounts() const;

 private:
  void queueRun();
  mutable std::mutex mu_;
  std::mutex runMu_;
  std::shared_ptr<utils::Timer> timer_;
  std::string url_, conf_templ_;
  std::set<std::string> allowTypes_;
  MakerRunCounts last_;
};

class DbPlglMakerMix : public plgbase::PlgBase,
                       public wrapper::IReloadConf,
                       public utils::IObjectNotify,
                       public wrapper::IReloadList,
                       public prjhttpserv::IHttpStatus {
 public:
  ~DbPlglMakerMix() override;
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;
  void ReloadList(SuperValue list) override;
  HttpResult OnHttpStatus(PlgHttpRec& rec) override;
  // One run (the first available source), on the caller's task.
  void Run();
  std::string String() const { return "DbPlglMakerMix-" + GetPlugID(); }
  MakerRunCounts LastCounts() const;
  utils::Duration Interval() const;
  // Ids this maker holds records for.
  std::vector<std::string> MadeIDs() const;

 private:
  struct PlgInfo {
    std::string id;
    int8_t loadflag = 0;
    std::string confstr;
  };
  void queueRun();
  void applyList(const SuperValue& value);
  void logInfo(const std::string& text);
  void logWarn(const std::string& text);

  mutable std::mutex mu_;
  std::mutex listMu_;  // one row-list application at a time
  int templ_parse_ver_ = 0;
  int checkremove_flag_ = 1;
  std::shared_ptr<MsgList> msglst_;
  std::map<std::string, PlgInfo> lstPlg_;  // under listMu_
  std::shared_ptr<utils::Timer> timer_;
  std::string filename_json_, datasource_, srcPlgArgs_, sql_, url_, conf_templ_;
  std::shared_ptr<plgbase::InnerPlug> srcPlg_;
  std::set<std::string> allowTypes_;
  bool reloadSubscribed_ = false;
  MakerRunCounts last_;
};

}  // namespace utilsplg
