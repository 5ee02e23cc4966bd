#pragma once
// "sys.raw.file.reader": reads one file from start to end and pushes it to
// its output in blocks of at most 1024 bytes, then one empty block, then
// calls the end-of-file callback. The head of the conversion pipeline.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbase/InnerEx.h"
#include "plg/plgbasev0/ProjBasePlugin.h"
#include "utils/ObjFactory.h"

namespace sys {

using plgbasev0::Any;
using plgbasev0::AnyList;
using plgbasev0::Error;
using plgbasev0::SuperValue;

inline constexpr const char* kRawFileReaderType = "sys.raw.file.reader";
inline constexpr size_t kReadBlockSize = 1024;

class PlgRawFileReader : public plgbasev0::ProjBasePlugin,
                         public wrapper::IReloadConf,
                         public utils::IObjectNotify,
                         public prjhttpserv::IHttpStatus,
                         public plgbase::IPlugUtils {
 public:
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int kind, const Any& arg) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  std::string GetPluginID() const override { return PlugId(); }
  int GetReleaseFlag() const override { return ReleaseFlag(); }

  // Posts a read of the file on the shared executor (one read at a time per
  // reader). Inside a plug-in list the read starts once the whole list is
  // applied, so targets made later in the list get every block.
  void ASyncProcessFile(const std::string& name);
  // The callback may come after a read has already ended: every ended read
  // not yet reported is reported to it at once, so each read is reported
  // exactly once.
  void SetOnFileEof(std::function<void()> fn);
  std::string Filename() const;
  std::shared_ptr<plgbase::InnerEx> OutputEx() const;
  SuperValue StatusJSON() const;

 private:
  void readTask(const std::string& name);
  void pushBlock(const utils::Bytes& b);
  void reportEof(const std::string& name);

  mutable std::mutex mu_;
  std::shared_ptr<plgbase::InnerEx> outputEx_;
  std::string filename_;
  int64_t errcnt_ = 0;
  std::string last_warning_;
  utils::Time last_err_t_;
  std::function<void()> onFileEof_;
  int unreportedEof_ = 0;
};

std::pair<Any, Error> CreatePlgRawFileReaderFunc(const AnyList& args);

}  // namespace sys
