#pragma once
// "net.http.filesvr": publishes one folder under one URL pattern of the
// process-wide router, with folder listings as HTML or JSON.
#include <memory>
#include <mutex>
#include <string>

#include "plg/plgbase/PlgBase.h"
#include "utils/ObjFactory.h"

namespace plgnet {

using plgbase::Any;
using plgbase::AnyList;
using plgbase::Error;
using plgbase::SuperValue;

inline constexpr const char* kFileSvrType = "net.http.filesvr";

class NetHttpFileSvrPlugin : public plgbase::PlgBase, public utils::IObjectNotify, public wrapper::IReloadConf {
 public:
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;

  std::string Pattern() const;

 private:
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

}  // namespace plgnet
