#pragma once
// "net.http.fileupload" / "http.cmd.upload": receives files by multipart
// upload at a URL pattern and stores them below a root folder; a name clash
// is resolved by rule (0 numbered new name, 1 overwrite, 2 move the old file
// aside). Only POST and PUT store, and the route needs the control API's
// credential whatever the method. Names that leave the root, by ".." or by a
// link inside it, are refused; a root without a trailing "/" is the folder
// it names. At most max_size bytes of a form are held in memory; larger
// file parts wait in temporary files. Optionally serves the root at a
// second pattern.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/ObjFactory.h"
#include "utils/Queues.h"
#include "whttp/Http.h"

namespace plgnet {

using plgbase::Any;
using plgbase::AnyList;
using plgbase::Error;
using plgbase::SuperValue;

inline constexpr const char* kUploadType = "net.http.fileupload";
inline constexpr const char* kUploadType2 = "http.cmd.upload";

// Whether an upload name stays below the root: not absolute, no ".." element.
bool UploadNameInsideRoot(const std::string& name);

class NetHttpUploadPlg : public plgbase::PlgBase,
                         public utils::IObjectNotify,
                         public wrapper::IReloadConf,
                         public prjhttpserv::IHttpStatus {
 public:
  NetHttpUploadPlg();
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  void UploadFile(whttp::ResponseWriter& w, whttp::Request& r);

  void LogInfoMessage(const std::string& text);
  void LogWarnMessage(const std::string& text);

  struct Settings {
    bool cross = false;
    std::string pattern;
    std::string home;
    int64_t max_size = 209715200;
    int def_existsflag = 1;
    std::string view_pattern;
    std::string view_listtype = "html";
    bool view_listfiles = false;
    uint8_t jsonrespflag = 0;
    std::string temp_dir;  // of large file parts; the system's folder when empty
  };
  Settings Get() const;
  // How much of a form is held in memory (max_size).
  void SetMaxMemory(int64_t n);
  void SetTempDir(const std::string& dir);

 private:
  void fail(whttp::ResponseWriter& w, const Settings& s, const std::string& msg, int status = 503);

  mutable std::mutex mu_;
  Settings s_;
  std::shared_ptr<utils::SyncCycleList<std::vector<std::string>>> msglst_;
};

std::pair<Any, Error> CreateNetHttpUploadPlgFunc(const AnyList& args);

}  // namespace plgnet
