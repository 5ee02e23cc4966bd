#include "plg/plgcore/PlgLogFile.h"

#include <atomic>
#include <cctype>
#include <filesystem>

#include "plg/plgbase/PlgStartup.h"
#include "utils/Format.h"
#include "utils/Panic.h"
#include "utils/StrUtils.h"

namespace plgcore {

namespace {

constexpr const char* kNotSafeLogger = "utils.Log对象非SafeLogger不能进行该日志的创建";
constexpr const char* kLogConfChanged = "修改日志配置(%s %s) file:%s";
constexpr const char* kOneFatalLog = "PlugFatalFile插件只能创建一个";
constexpr const char* kFatalClosed = "关闭FatalLog";
constexpr const char* kFatalOpenErr = "开启FatalLog文件[%s]失败:%s";
constexpr const char* kFatalOpened = "开启FatalLog成功:%s";
constexpr const char* kStateTag = "STATE";

std::shared_ptr<utils::SafeLogger> safeLogger() { return std::dynamic_pointer_cast<utils::SafeLogger>(utils::LogPtr()); }

void makeParentDir(const std::string& name) {
  std::error_code ec;
  auto parent = std::filesystem::path(name).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
}

// The one object allowed to set the fatal record, and the name it applied.
std::mutex gFatalMu;
uint64_t gFatalOwner = 0;
std::string gFatalFile;

}  // namespace

std::pair<utils::LogLevel, utils::LogOp> LogFilterFromNames(const std::string& lvl, const std::string& op) {
  utils::LogLevel lv = 4;
  if (lvl == "FINEST") lv = 0;
  else if (lvl == "FINE") lv = 1;
  else if (lvl == "DEBUG") lv = 2;
  else if (lvl == "TRACE") lv = 3;
  else if (lvl == "WARNING") lv = 5;
  else if (lvl == "ERROR" || lvl == "CRITICAL") lv = 6;
  utils::LogOp o = 2;
  if (op == "=") o = 1;
  else if (op == "<" || op == "<=") o = 3;
  return {lv, o};
}

int64_t MaxFileSizeFromText(const std::string& text) {
  std::string s = utils::TrimSpaceCRLF(text);
  if (s.empty()) return 0;
  int64_t mul = 1;
  const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(s.back())));
  if (last == 'K' || last == 'M' || last == 'G') {
    mul = last == 'K' ? 1024LL : last == 'M' ? 1024LL * 1024 : 1024LL * 1024 * 1024;
    s.pop_back();
  }
  int64_t n = utils::StrToInt64Def(s, 0) * mul;
  if (n <= 0) n = utils::StrToInt64Def(utils::TrimSpaceCRLF(text), 0);
  return n > 0 ? n : 0;
}

Error PlugLocalFileLogger::ReloadConf(SuperValue conf) {
  auto lg = safeLogger();
  if (!lg) return utils::NewError(kNotSafeLogger);
  std::lock_guard lk(mu_);
  std::string name = conf.StringByName("filename", "");
  if (!name.empty()) {
    name = plgbase::ReplacePlaceholderForFileName(name);
    makeParentDir(name);
  }
  if (!name.empty() && name != fileName_) {
    if (loggerW_) {
      loggerW_->Close();
      lg->RemoveWriter(loggerW_);
    }
    loggerW_ = utils::NewLoggerTypeFileWriter(name);
    lg->AddWriter(loggerW_);
    fileName_ = name;
  }
  const std::string format = conf.StringByName("format", "");
  if (!loggerW_) return Error();
  if (const std::string lvl = conf.StringByName("loglvl", ""); !lvl.empty()) {
    const std::string op = conf.StringByName("loglvlOp", ">=");
    auto [lv, o] = LogFilterFromNames(lvl, op);
    loggerW_->SetLvlFilter(lv, o);
    utils::Log().InfoTypef(kStateTag, kLogConfChanged, op, utils::LogLevelName(lv), fileName_);
  }
  if (!format.empty() && format != loggerW_->Format()) loggerW_->SetMsgFormat(format);
  if (const std::string m = conf.StringByName("maxfilesize", ""); !m.empty()) loggerW_->SetMaxFileSize(MaxFileSizeFromText(m));
  return Error();
}

std::pair<Any, Error> PlugLocalFileLogger::OnObjectNotify(const Any&, int code, const Any& arg) {
  if (code == 2) {
    SuperValue conf;
    // anything but a JSON object is ignored here, without error
    if (plgbase::ConfFromNotify(arg, conf)) return {Any(), Error()};
    return {Any(), ReloadConf(conf)};
  }
  if (code == 1) {
    std::lock_guard lk(mu_);
    if (loggerW_) {
      loggerW_->Close();
      if (auto lg = safeLogger()) lg->RemoveWriter(loggerW_);
      loggerW_.reset();
    }
  }
  return {Any(), Error()};
}

std::shared_ptr<utils::LoggerTypeFileWriter> PlugLocalFileLogger::Writer() const {
  std::lock_guard lk(mu_);
  return loggerW_;
}

std::string PlugLocalFileLogger::FileName() const {
  std::lock_guard lk(mu_);
  return fileName_;
}

uint64_t PlugFatalFile::NextSerial() {
  static std::atomic<uint64_t> n{0};
  return ++n;
}

Error PlugFatalFile::ReloadConf(SuperValue conf) {
  std::lock_guard lk(gFatalMu);
  if (!gFatalOwner) gFatalOwner = serial_;
  if (gFatalOwner != serial_) return utils::NewError(kOneFatalLog);
  std::string name = conf.StringByName("filename", "NONE");
  if (name == "NONE") return Error();
  name = plgbase::ReplacePlaceholderForFileName(name);
  if (name == gFatalFile) return Error();
  gFatalFile = name;
  utils::DeferFatalRec();
  if (name.empty()) {
    utils::Log().InfoTypef(plugId_, kFatalClosed);
    return Error();
  }
  makeParentDir(name);
  if (Error e = utils::SetFatalRec(name)) utils::Log().InfoTypef(plugId_, kFatalOpenErr, name, e.Msg());
  else utils::Log().InfoTypef(plugId_, kFatalOpened, name);
  return Error();
}

std::pair<Any, Error> PlugFatalFile::OnObjectNotify(const Any&, int code, const Any& arg) {
  if (code == 2) {
    SuperValue conf;
    if (plgbase::ConfFromNotify(arg, conf)) return {Any(), Error()};
    return {Any(), ReloadConf(conf)};
  }
  if (code == 1) {
    std::lock_guard lk(gFatalMu);
    if (gFatalOwner == serial_) utils::DeferFatalRec();
  }
  return {Any(), Error()};
}

}  // namespace plgcore
