#pragma once
// File writers attached to the process logger, and standard error recorded
// into the fatal-record file.
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "plg/plgcore/PlgCore.h"
#include "utils/Logger.h"

namespace plgcore {

// "WARNING" -> 5, unknown names -> 4 (INFO); "=" -> 1, "<"/"<=" -> 3, else 2.
std::pair<utils::LogLevel, utils::LogOp> LogFilterFromNames(const std::string& lvl, const std::string& op);
// "10M" -> 10 MiB, "10k" -> 10240, "4096" -> 4096; not a number -> 0.
int64_t MaxFileSizeFromText(const std::string& s);

class PlugLocalFileLogger : public utils::Object, public wrapper::IReloadConf, public utils::IObjectNotify {
 public:
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;
  std::shared_ptr<utils::LoggerTypeFileWriter> Writer() const;
  std::string FileName() const;

 private:
  mutable std::mutex mu_;
  std::string fileName_;
  std::shared_ptr<utils::LoggerTypeFileWriter> loggerW_;
};

class PlugFatalFile : public utils::Object, public wrapper::IReloadConf, public utils::IObjectNotify,
                      public plgbase::IPlugin_SetID {
 public:
  void SetPlugID(const std::string& id) override { plugId_ = id; }
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;

 private:
  std::string plugId_;
  // the owner is kept by number: a new object may reuse a released one's address
  const uint64_t serial_ = NextSerial();
  static uint64_t NextSerial();
};

}  // namespace plgcore
