#include "plg/plgnet/NetHttpFileSvr.h"

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "httpfs/FileHandler.h"
#include "httpfs/RootDir.h"
#include "httpserv/HttpServeMux.h"
#include "plg/plgnet/PlgNetTexts.h"
#include "utils/JSONBuilder.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"

namespace plgnet {

std::string FolderRefusal(const std::string& path) { return httpfs::RootRefusal(path); }

std::string NetHttpFileSvrPlugin::Pattern() const {
  std::lock_guard lk(mu_);
  return pattern_;
}

Error NetHttpFileSvrPlugin::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return Error();
  std::string oldPattern, pattern, path, listtype;
  bool listfiles, allowcross, changed = false;
  {
    std::lock_guard lk(mu_);
    oldPattern = pattern_;
    auto take = [&](const char* key, std::string& field) {
      std::string v = conf.StringByPath(key, "");
      if (!v.empty() && v != field) {
        field = v;
        changed = true;
      }
    };
    take("pattern", pattern_);
    take("path", path_);
    take("listtype", listtype_);
    std::string cross = conf.StringByPath("http-allow-cross-access", "");
    if (!cross.empty() && utils::StrToBool(cross, false) != allowcross_) {
      allowcross_ = utils::StrToBool(cross, false);
      changed = true;
    }
    std::string lf = conf.StringByPath("listfiles", "");
    if (!lf.empty() && utils::StrToBool(lf, false) != listfiles_) {
      listfiles_ = utils::StrToBool(lf, false);
      changed = true;
    }
    if (!changed) return Error();
    if (!pattern_.empty() && listtype_.empty()) listtype_ = "html";
    pattern = pattern_;
    path = path_;
    listtype = listtype_;
    listfiles = listfiles_;
    allowcross = allowcross_;
  }
  if (!oldPattern.empty() && httpserv::DefaultHttpHandleMap()) httpserv::UnHandle(oldPattern);
  if (pattern.empty()) return Error();
  if (const std::string why = FolderRefusal(path); !why.empty()) {
    // a remotely applied item must not publish the whole file system
    utils::Log().WarnTypef(GetPlugID(), msgs::kFileSvrRootRefused, pattern, path, why);
    return utils::Errorf(msgs::kFileSvrRootRefused, pattern, path, why);
  }
  auto fh = std::make_shared<httpfs::FileHandler>();
  fh->Root = path;
  fh->listtype = utils::ToLowerAscii(listtype) == "json" ? 1 : 0;
  fh->ListFiles = listfiles;
  fh->OnAcceptRequest = [allowcross](whttp::ResponseWriter& w, whttp::Request&) {
    if (allowcross) prjhttp::AllowCrossAccessSet(&w);
    return true;
  };
  utils::Log().InfoTypef(GetPlugID(), msgs::kFileSvrInfo, pattern, path, listtype, listfiles ? "true" : "false");
  auto h = whttp::MakeHandler([fh](whttp::ResponseWriter& w, whttp::Request& r) { fh->ServeHTTP(w, r); });
  return httpserv::HttpHandle(pattern, httpserv::StripPrefix(pattern, h));
}

std::pair<Any, Error> NetHttpFileSvrPlugin::OnObjectNotify(const Any&, int code, const Any& arg) {
  if (code == 2) {
    SuperValue conf;
    if (auto e = plgbase::ConfFromNotify(arg, conf)) return {Any(), e};
    return {Any(), ReloadConf(conf)};
  }
  if (code == 1) {
    std::string p = Pattern();
    if (!p.empty() && httpserv::DefaultHttpHandleMap()) httpserv::UnHandle(p);
    PlgBase::Close();
  }
  return {Any(), Error()};
}

std::pair<Any, Error> CreateNetHttpFileSvrPlugFunc(const AnyList& args) {
  return plgbase::CreatePlugin<NetHttpFileSvrPlugin>(args);
}

}  // namespace plgnet
