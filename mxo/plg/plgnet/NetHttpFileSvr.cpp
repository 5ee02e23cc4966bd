#include "plg/plgnet/NetHttpFileSvr.h"

#include <cerrno>
#include <cstring>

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

std::string FolderUnusable(const std::string& path, bool madeWhenMissing) {
  httpfs::RootDir dir;
  const int e = dir.Open(path);
  return e == 0 || (e == ENOENT && madeWhenMissing) ? std::string() : std::strerror(e);
}

NetHttpFileSvrPlugin::NetHttpFileSvrPlugin()
    : msglst_(std::make_shared<utils::SyncCycleList<std::vector<std::string>>>()) {
  msglst_->ConfigMaxSize(1024);
}

void NetHttpFileSvrPlugin::warn(const std::string& text) {
  msglst_->LogMsg(text);
  utils::Log().WarnTypef(GetPlugID(), "%s", text);
}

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
  fh->OnAcceptRequest = [allowcross](whttp::ResponseWriter& w, whttp::Request& r) {
    if (allowcross) prjhttp::AllowCrossAccessSet(&w);
    return httpfs::AcceptReadMethod(w, r);
  };
  utils::Log().InfoTypef(GetPlugID(), msgs::kFileSvrInfo, pattern, path, listtype, listfiles ? "true" : "false");
  // published all the same: the folder may be made or mounted later
  if (const std::string why = FolderUnusable(path); !why.empty())
    warn(utils::Sprintf(msgs::kFileSvrFolderUnusable, pattern, path, why));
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

prjhttpserv::HttpResult NetHttpFileSvrPlugin::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  if (rec.QryAsInt("type", 0) == 98)
    rec.ResponseSyncListNEx(*msglst_);
  else
    prjhttp::ResponseBodyHtml(rec.RespW, "<div><a href=\"status?type=98&n=100&searchval=\">msglist</a></div>");
  return {};
}

std::pair<Any, Error> CreateNetHttpFileSvrPlugFunc(const AnyList& args) {
  return plgbase::CreatePlugin<NetHttpFileSvrPlugin>(args);
}

}  // namespace plgnet
