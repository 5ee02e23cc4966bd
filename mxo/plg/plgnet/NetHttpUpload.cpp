#include "plg/plgnet/NetHttpUpload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "httpfs/FileHandler.h"
#include "httpfs/RootDir.h"
#include "httpserv/HttpServeMux.h"
#include "plg/plgbase/PlgStartup.h"
#include "plg/plgnet/Multipart.h"
#include "plg/plgnet/NetHttpFileSvr.h"
#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "plg/plgnet/PlgNetTexts.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/JSONBuilder.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"
#include "utils/TimeUtils.h"

namespace plgnet {
namespace {

std::string errnoText(int e) { return std::strerror(e); }

// Writes the part's content to the descriptor in pieces of 1024 bytes.
bool writeAll(int fd, const FormFile& part, std::string& err) {
  auto put = [&](std::string_view data) {
    size_t off = 0;
    while (off < data.size()) {
      size_t n = std::min<size_t>(1024, data.size() - off);
      ssize_t w = ::write(fd, data.data() + off, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        err = errnoText(errno);
        return false;
      }
      off += static_cast<size_t>(w);
    }
    return true;
  };
  if (auto e = part.ReadTo(put)) err = e.Msg();
  return err.empty();
}

// Every name below is one entry of an open folder reached beneath the root
// (RootDir), and the *at calls never follow a link in it, so no write lands
// outside the root. The target is claimed with O_EXCL, so that two uploads
// never share a name.
int claimExclusive(int dirfd, const std::string& base) {
  return ::openat(dirfd, base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
}

// "a.txt" -> "a.<n>.txt" (the extension from the last "." of the name)
std::string numberedName(const std::string& base, int n) {
  size_t dot = base.rfind('.');
  if (dot == std::string::npos) return base + "." + std::to_string(n);
  return base.substr(0, dot) + "." + std::to_string(n) + base.substr(dot);
}

// Writes the data into a fresh file beside the target and moves it over the
// target, so a reader never sees half an upload.
bool replaceFile(int dirfd, const std::string& base, const FormFile& data, std::string& err) {
  std::string tmp = base + ".upload-" + utils::RandHexString(8);
  int fd = claimExclusive(dirfd, tmp);
  if (fd < 0) {
    err = errnoText(errno);
    return false;
  }
  bool ok = writeAll(fd, data, err);
  if (::close(fd) != 0 && ok) {
    err = errnoText(errno);
    ok = false;
  }
  if (ok && ::renameat(dirfd, tmp.c_str(), dirfd, base.c_str()) != 0) {
    err = errnoText(errno);
    ok = false;
  }
  if (!ok) ::unlinkat(dirfd, tmp.c_str(), 0);
  return ok;
}

struct DirFd {
  int fd = -1;
  ~DirFd() {
    if (fd >= 0) ::close(fd);
  }
};

// The folder of rel below the root, made when missing; an error text when
// the root is refused or the name leads out of it.
std::string openParent(const httpfs::RootDir& root, const std::string& rel, DirFd& dir, std::string& base) {
  int err = 0;
  dir.fd = root.OpenParent(rel, base, err);
  if (dir.fd >= 0) return {};
  if (err == EACCES) return utils::Sprintf(msgs::kUpOutsideRoot, rel);
  return errnoText(err);
}

// The root as a folder: "up2" and "up2/" both mean the folder up2.
std::string rootDirText(const std::string& home) { return home.empty() || home.back() == '/' ? home : home + "/"; }

std::string asideSuffix() { return "_" + utils::NowIDString() + "_" + utils::RandKeyString(4); }

}  // namespace

bool UploadNameInsideRoot(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  size_t i = 0;
  while (i <= name.size()) {
    size_t j = name.find_first_of("/\\", i);
    std::string el = name.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (el == "..") return false;
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return name.find('\0') == std::string::npos;
}

NetHttpUploadPlg::NetHttpUploadPlg() {}

void NetHttpUploadPlg::SetMaxMemory(int64_t n) {
  std::lock_guard lk(mu_);
  s_.max_size = n;
}

void NetHttpUploadPlg::SetTempDir(const std::string& dir) {
  std::lock_guard lk(mu_);
  s_.temp_dir = dir;
}

NetHttpUploadPlg::Settings NetHttpUploadPlg::Get() const {
  std::lock_guard lk(mu_);
  return s_;
}

void NetHttpUploadPlg::LogInfoMessage(const std::string& text) {
  std::shared_ptr<utils::SyncCycleList<std::vector<std::string>>> l;
  {
    std::lock_guard lk(mu_);
    l = msglst_;
  }
  if (l) l->Push({"[" + utils::NowString() + "]" + text});
  utils::Log().InfoTypef(GetPlugID(), "%s", text);
}

void NetHttpUploadPlg::LogWarnMessage(const std::string& text) {
  std::shared_ptr<utils::SyncCycleList<std::vector<std::string>>> l;
  {
    std::lock_guard lk(mu_);
    l = msglst_;
  }
  if (l) l->Push({"[" + utils::NowString() + "]" + text});
  utils::Log().WarnTypef(GetPlugID(), "%s", text);
}

Error NetHttpUploadPlg::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) conf = SuperValue();
  Settings old, now;
  {
    std::lock_guard lk(mu_);
    old = s_;
    s_.jsonrespflag = static_cast<uint8_t>(conf.AsInt64("json-respflag", 0) & 0xff);
    if (conf.Exists("http-allow-cross-access"))
      s_.cross = utils::StrToBool(conf.StringByName("http-allow-cross-access", ""), false);
    if (!msglst_) {
      msglst_ = std::make_shared<utils::SyncCycleList<std::vector<std::string>>>();
      msglst_->ConfigMaxSize(1024);
    }
    now = s_;
  }
  std::string pattern = conf.StringByName("pattern", "");
  if (!pattern.empty() && pattern != old.pattern) {
    auto mux = httpserv::CheckDefaultHttpServeMux();
    if (!old.pattern.empty()) {
      mux->UnRegisterHandleFunc(old.pattern);
      UnguardRoute(old.pattern);
    }
    // storing a file changes state whatever the method
    GuardRoute(pattern);
    std::weak_ptr<NetHttpUploadPlg> wp = std::dynamic_pointer_cast<NetHttpUploadPlg>(shared_from_this());
    mux->RegisterHandleFunc(pattern, [wp](whttp::ResponseWriter& w, whttp::Request& r) {
      if (auto p = wp.lock()) p->UploadFile(w, r);
      else whttp::NotFound(w, r);
    });
    std::lock_guard lk(mu_);
    s_.pattern = pattern;
  }
  bool viewChanged = false;
  {
    std::lock_guard lk(mu_);
    auto take = [&](const char* key, std::string& field) {
      std::string v = conf.StringByName(key, "");
      if (!v.empty() && v != field) {
        field = v;
        viewChanged = true;
      }
    };
    take("root", s_.home);
    take("view-pattern", s_.view_pattern);
    take("view-listtype", s_.view_listtype);
    std::string lf = conf.StringByName("view-listfiles", "");
    if (!lf.empty() && utils::StrToBool(lf, false) != s_.view_listfiles) {
      s_.view_listfiles = utils::StrToBool(lf, false);
      viewChanged = true;
    }
    now = s_;
  }
  if (now.home != old.home) {
    if (const std::string why = httpfs::RootRefusal(now.home); !why.empty())
      LogWarnMessage(utils::Sprintf(msgs::kFileSvrRootRefused, now.pattern, now.home, why));
    else if (const std::string bad = FolderUnusable(now.home, true); !bad.empty())
      LogWarnMessage(utils::Sprintf(msgs::kFileSvrFolderUnusable, now.pattern, now.home, bad));
  }
  if (viewChanged) {
    if (!old.view_pattern.empty()) httpserv::UnHandle(old.view_pattern);
    if (!now.view_pattern.empty()) {
      if (now.view_listtype.empty()) now.view_listtype = "html";
      auto fh = std::make_shared<httpfs::FileHandler>();
      fh->Root = now.home;
      fh->listtype = utils::ToLowerAscii(now.view_listtype) == "json" ? 1 : 0;
      fh->ListFiles = now.view_listfiles;
      const bool cross = now.cross;
      fh->OnAcceptRequest = [cross](whttp::ResponseWriter& w, whttp::Request&) {
        if (cross) prjhttp::AllowCrossAccessSet(&w);
        return true;
      };
      LogInfoMessage(utils::Sprintf(msgs::kFileSvrInfo, now.view_pattern, now.home, now.view_listtype,
                                    now.view_listfiles ? "true" : "false"));
      auto h = whttp::MakeHandler([fh](whttp::ResponseWriter& w, whttp::Request& r) { fh->ServeHTTP(w, r); });
      if (auto e = httpserv::HttpHandle(now.view_pattern, httpserv::StripPrefix(now.view_pattern, h))) return e;
    }
  }
  std::lock_guard lk(mu_);
  s_.def_existsflag = static_cast<int>(conf.AsInt64("existsflag-def", 1));
  return Error();
}

void NetHttpUploadPlg::fail(whttp::ResponseWriter& w, const Settings& s, const std::string& msg, int status) {
  LogWarnMessage(msg);
  if (s.jsonrespflag == 1) {
    prjhttp::ResponseJSONValuesW(&w, utils::AnyList{Any(std::string("code")), Any(int64_t(-1)),
                                                    Any(std::string("msg")), Any(msg)});
  } else {
    whttp::Error(w, msg, status);
  }
}

void NetHttpUploadPlg::UploadFile(whttp::ResponseWriter& w, whttp::Request& r) {
  const Settings s = Get();
  if (s.cross) prjhttp::AllowCrossAccessSet(&w);
  // only a POST or PUT stores; the route needs the control credential whatever the method
  if (r.Method != "POST" && r.Method != "PUT") {
    w.Hdr().Set("Allow", "POST, PUT, OPTIONS");
    if (r.Method == "OPTIONS") return w.WriteHeader(204);
    return whttp::Error(w, "405 method not allowed", 405);
  }
  MultipartForm form;
  // at most max_size bytes of the form in memory; larger files wait in temporary files
  BodyReader body = [&r](char* p, size_t n) { return r.ReadBody(p, n); };
  // a body or form that does not parse is the client's to mend, as on every
  // other road (400, 413 over the limit); a temporary file that fails is ours
  auto refusal = [](const utils::Error& e) {
    if (auto* be = e.As<whttp::BodyError>()) return be->Status;
    return e.Msg().rfind("multipart: temporary file", 0) == 0 ? 503 : 400;
  };
  if (auto e = ReadMultipartForm(r.Hdr.Get("Content-Type"), body, s.max_size, s.temp_dir, form))
    return fail(w, s, utils::Sprintf(msgs::kUpParseErr, e.Msg()), refusal(e));
  // the rest of the body to its end before anything is stored: a framing
  // fault after the closing delimiter (more data than a chunk's size) is refused too
  for (char sink[16384];;) {
    auto [n, e] = r.ReadBody(sink, sizeof sink);
    if (e) return fail(w, s, utils::Sprintf(msgs::kUpParseErr, e.Msg()), refusal(e));
    if (n == 0) break;
  }
  const FormFile* part = form.FirstFile("upfile");
  if (!part) part = form.FirstFile("file");
  // a refused request is the client's to mend (4xx); a store that fails here is ours (503)
  if (!part) return fail(w, s, utils::Sprintf(msgs::kUpNoFile, "upfile"), 400);

  const auto& q = r.Query();
  std::string name = whttp::QueryFirst(q, "filename").first;
  std::vector<std::string> formNames;
  if (auto it = form.values.find("filename"); it != form.values.end()) formNames = it->second;
  if (name.empty()) {
    if (!formNames.empty() || form.values.count("filename")) {
      name = formNames.empty() ? std::string() : formNames.front();
      if (name.empty()) name = utils::RandHexString(24) + ".tmp";
    } else {
      name = part->filename;
    }
  }
  if (!UploadNameInsideRoot(name))
    return fail(w, s, utils::Sprintf(msgs::kUpStoreErr, utils::Sprintf(msgs::kUpOutsideRoot, name)), 403);
  if (const std::string why = httpfs::RootRefusal(s.home); !why.empty())
    return fail(w, s, utils::Sprintf(msgs::kUpStoreErr, why));
  httpfs::RootDir root;
  if (int e = root.Open(s.home, true)) return fail(w, s, utils::Sprintf(msgs::kUpStoreErr, errnoText(e)));
  DirFd dir;
  std::string base;
  if (auto e = openParent(root, name, dir, base); !e.empty()) return fail(w, s, utils::Sprintf(msgs::kUpStoreErr, e));
  const std::string home = rootDirText(s.home);
  const std::string relDir = name.substr(0, name.size() - base.size());

  int rule = s.def_existsflag;
  auto [qflag, hasQ] = whttp::QueryFirst(q, "existsflag");
  if (hasQ && !qflag.empty()) {
    int64_t v = 0;
    char* end = nullptr;
    errno = 0;
    long long x = std::strtoll(qflag.c_str(), &end, 10);
    if (end && *end == '\0' && errno == 0 && x >= INT32_MIN && x <= INT32_MAX) v = x;
    rule = static_cast<int>(v);
  }

  std::string storedBase = base, replyName = name, err;
  int reported = 0;
  bool ok = false;
  if (rule == 0) {
    int fd = claimExclusive(dir.fd, base);
    for (int n = 1; fd < 0 && errno == EEXIST && n < 100000; ++n) {
      storedBase = numberedName(base, n);
      fd = claimExclusive(dir.fd, storedBase);
    }
    if (fd < 0) return fail(w, s, utils::Sprintf(msgs::kUpStoreErr, errnoText(errno)));
    if (storedBase != base) replyName = relDir + storedBase;
    ok = writeAll(fd, *part, err);
    if (::close(fd) != 0 && ok) {
      err = errnoText(errno);
      ok = false;
    }
    if (!ok) ::unlinkat(dir.fd, storedBase.c_str(), 0);
  } else {
    struct stat st {};
    const bool exists = ::fstatat(dir.fd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists) reported = rule;
    if (exists && rule == 2) {
      std::string aside = utils::FileNameAddfix(base, "", asideSuffix());
      if (::renameat(dir.fd, base.c_str(), dir.fd, aside.c_str()) != 0)
        return fail(w, s, utils::Sprintf(msgs::kUpRenameErr, errnoText(errno)));
      LogInfoMessage(utils::Sprintf(msgs::kUpRenamed, home + relDir + aside));
    }
    ok = replaceFile(dir.fd, base, *part, err);
  }
  if (!ok) return fail(w, s, utils::Sprintf(msgs::kUpStoreErr, err));
  const std::string stored = home + relDir + storedBase;

  if (auto it = form.values.find("copyfile"); it != form.values.end() && !it->second.empty()) {
    std::string cname = plgbase::ReplacePlaceholderForFileName(it->second.front());
    DirFd cdir;
    std::string cbase, cerr;
    if (!UploadNameInsideRoot(cname) || !(cerr = openParent(root, cname, cdir, cbase)).empty()) {
      LogWarnMessage(cerr.empty() ? utils::Sprintf(msgs::kUpOutsideRoot, cname) : cerr);
    } else {
      ::unlinkat(cdir.fd, cbase.c_str(), 0);
      (void)replaceFile(cdir.fd, cbase, *part, cerr);
    }
  }
  std::string names = "[";
  for (size_t i = 0; i < formNames.size(); ++i) names += (i ? " " : "") + formNames[i];
  names += "]";
  const int64_t size = part->size;
  LogInfoMessage(utils::Sprintf(msgs::kUpStored, stored, size, reported, names));
  SuperValue o;
  o.SetKeyValue("filename", replyName);
  o.SetKeyValue("filesize", size);
  o.SetKeyValue("fullname", stored);
  o.SetKeyValue("existsflag", static_cast<int64_t>(reported));
  o.SetKeyValue("code", 0);
  prjhttp::ResponseAsJSONBuf(&w, o.AsJSONBytes(true));
}

std::pair<Any, Error> NetHttpUploadPlg::OnObjectNotify(const Any&, int code, const Any& arg) {
  if (code == 2) {
    SuperValue conf;
    if (auto e = plgbase::ConfFromNotify(arg, conf)) return {Any(), e};
    return {Any(), ReloadConf(conf)};
  }
  if (code == 1) {
    Settings s = Get();
    if (!s.pattern.empty()) {
      httpserv::UnHandle(s.pattern);
      UnguardRoute(s.pattern);
    }
    if (!s.view_pattern.empty()) httpserv::UnHandle(s.view_pattern);
    PlgBase::Close();
  }
  return {Any(), Error()};
}

prjhttpserv::HttpResult NetHttpUploadPlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  const int type = rec.QryAsInt("type", 0);
  Settings s = Get();
  if (type == 99) {
    SuperValue o;
    o.SetKeyValue("existsflag-def", static_cast<int64_t>(s.def_existsflag));
    o.SetKeyValue("home", s.home);
    o.SetKeyValue("pattern", s.pattern);
    o.SetKeyValue("http-allow-cross-access", s.cross);
    o.SetKeyValue("jsonrespflag", static_cast<int64_t>(s.jsonrespflag));
    o.SetKeyValue("now", utils::NowString());
    if (rec.QryAsInt("json", 0) == 1) prjhttp::ResponseAsJSONBuf(rec.RespW, o.AsJSONBytes(false));
    else prjhttp::JSON2TableRec(rec.RespW, "", o.AsJSONBytes(false));
  } else if (type == 98) {
    std::shared_ptr<utils::SyncCycleList<std::vector<std::string>>> l;
    {
      std::lock_guard lk(mu_);
      l = msglst_;
    }
    if (l) rec.ResponseSyncListNEx(*l);
  } else if (type == 1) {
    if (rec.QryAsInt("json", 0) == 1) prjhttp::ResponseAsJSONBuf(rec.RespW, "[]");
    else prjhttp::JSON2Table(rec.RespW, "", "[]");
  } else {
    prjhttp::ResponseBodyHtml(rec.RespW,
                              "<div><a href=\"status?type=99\">status</a></div>"
                              "<div><a href=\"status?type=98&n=100&searchval=\">msglist</a></div>");
  }
  return {};
}

std::pair<Any, Error> CreateNetHttpUploadPlgFunc(const AnyList& args) {
  return plgbase::CreatePlugin<NetHttpUploadPlg>(args);
}

}  // namespace plgnet
