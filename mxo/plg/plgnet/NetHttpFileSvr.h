#pragma once
// "net.http.filesvr": publishes one folder under one URL pattern of the
// process-wide router, with folder listings as HTML or JSON. A folder that
// cannot be served (missing, no folder) is named in the log and the message
// list (status?type=98); it is served once it can be.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/ObjFactory.h"
#include "utils/Queues.h"

namespace plgnet {

using plgbase::Any;
using plgbase::AnyList;
using plgbase::Error;
using plgbase::SuperValue;

inline constexpr const char* kFileSvrType = "net.http.filesvr";

class NetHttpFileSvrPlugin : public plgbase::PlgBase,
                             public utils::IObjectNotify,
                             public wrapper::IReloadConf,
                             public prjhttpserv::IHttpStatus {
 public:
  NetHttpFileSvrPlugin();
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  std::string Pattern() const;

 private:
  void warn(const std::string& text);

  std::shared_ptr<utils::SyncCycleList<std::vector<std::string>>> msglst_;
  mutable std::mutex mu_;
  std::string pattern_;
  std::string path_;
  std::string listtype_;
  bool listfiles_ = true;
  bool allowcross_ = false;  // "http-allow-cross-access"; no wildcard origin unless configured
};

std::pair<Any, Error> CreateNetHttpFileSvrPlugFunc(const AnyList& args);

// Why a folder may not be published ("" when it may): empty (the working
// folder), "/" and folders that expose it (/proc) never are.
std::string FolderRefusal(const std::string& path);

// Why requests cannot be served from a folder now ("" when they can): the
// error of opening it (missing, not a folder, not readable). With
// madeWhenMissing a missing folder counts as usable (it is made at first use).
std::string FolderUnusable(const std::string& path, bool madeWhenMissing = false);

}  // namespace plgnet
