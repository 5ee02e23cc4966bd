#pragma once
// Levelled process logger: callers build a record and queue it; one writer
// thread hands each record to the registered writers (console, typed files).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "utils/Any.h"
#include "utils/DLinklist.h"
#include "utils/MultiGroupTask.h"
#include "utils/Queues.h"
#include "utils/SyncMap.h"
#include "utils/TimeUtils.h"

namespace utils {
#if defined(__cpp_lib_source_location)
using SourceLoc = std::source_location;
#else
// Older clang with this standard library has no std::source_location; the
// logger needs only the caller's file and line.
struct SourceLoc {
  static constexpr SourceLoc current(const char* f = __builtin_FILE(), unsigned l = __builtin_LINE()) {
    SourceLoc s;
    s.file_ = f;
    s.line_ = l;
    return s;
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }
  const char* file_ = "";
  unsigned line_ = 0;
};
#endif
}  // namespace utils

namespace utils {

using LogLevel = int;
using LogOp = uint8_t;

inline constexpr LogLevel kLevelDebug = 2;
inline constexpr LogLevel kLevelTrace = 3;
inline constexpr LogLevel kLevelInfo = 4;
inline constexpr LogLevel kLevelWarn = 5;
inline constexpr LogLevel kLevelError = 6;

// "LV0" "LV1" "DEBG" "TRAC" "INFO" "WARN" "EROR" "LogLV7"; "LV?" outside 0..7.
const char* LogLevelName(LogLevel lv);
// op 1: equal; 2: at least; 3: at most; anything else: always.
bool LogLevelPasses(LogLevel filter, LogOp op, LogLevel lv);

struct LogRecord {
  LogLevel Level = 0;
  Time Created;
  std::string Source;
  std::string Typestr;
  std::string Msg;
  Bytes Buf;
};

// %D %d %E %e %T %t %L %M %P %S %s; "%%" and unknown directives give nothing.
std::string FormatLogRecord(std::string_view format, const LogRecord* rec);
// The message of a record: values joined (a blank between two non-texts)
// for an empty format, the format applied to the values, or the format alone.
std::string BuildLogMessage(std::string_view format, const AnyList& values);

class ILogWriter {
 public:
  virtual ~ILogWriter() = default;
  virtual void Close() = 0;
  virtual void LogWrite(const LogRecord& rec) = 0;
  // How the writer is named in the overflow warning.
  virtual std::string Describe() const { return "ILogWriter"; }
};

// A format text with the caller's position.
struct LogFmt {
  std::string_view fmt;
  SourceLoc loc;
  template <class S>
  LogFmt(const S& s, SourceLoc l = SourceLoc::current()) : fmt(s), loc(l) {}
};

// The first value of an untyped call, with the caller's position.
struct LogFirst {
  Any v;
  SourceLoc loc;
  template <class T>
  LogFirst(const T& t, SourceLoc l = SourceLoc::current()) : v(t), loc(l) {}
};

class ILogger {
 public:
  enum class Call : uint8_t { Plain, Formatted, Typed, Raw };
  virtual ~ILogger() = default;
  virtual void Close() = 0;
  // The common path of every operation.
  virtual void LogMsgAt(const std::string& typestr, LogLevel lv, const SourceLoc* loc,
                        std::string_view format, const AnyList& values, Call call, const Bytes* buf) = 0;

  template <class... A> void Debug(LogFirst first, const A&... a) { Plain(kLevelDebug, first, a...); }
  template <class... A> void Info(LogFirst first, const A&... a) { Plain(kLevelInfo, first, a...); }
  template <class... A> void Warn(LogFirst first, const A&... a) { Plain(kLevelWarn, first, a...); }
  template <class... A> void Err(LogFirst first, const A&... a) { Plain(kLevelError, first, a...); }
  template <class... A> void Debugf(LogFmt f, const A&... a) { Fmt("", kLevelDebug, f, Call::Formatted, a...); }
  template <class... A> void Infof(LogFmt f, const A&... a) { Fmt("", kLevelInfo, f, Call::Formatted, a...); }
  template <class... A> void Warnf(LogFmt f, const A&... a) { Fmt("", kLevelWarn, f, Call::Formatted, a...); }
  template <class... A> void Errf(LogFmt f, const A&... a) { Fmt("", kLevelError, f, Call::Formatted, a...); }
  template <class... A> void Logf(LogLevel lv, LogFmt f, const A&... a) { Fmt("", lv, f, Call::Formatted, a...); }
  template <class... A> void DebugTypef(const std::string& t, LogFmt f, const A&... a) { Fmt(t, kLevelDebug, f, Call::Typed, a...); }
  template <class... A> void InfoTypef(const std::string& t, LogFmt f, const A&... a) { Fmt(t, kLevelInfo, f, Call::Typed, a...); }
  template <class... A> void WarnTypef(const std::string& t, LogFmt f, const A&... a) { Fmt(t, kLevelWarn, f, Call::Typed, a...); }
  template <class... A> void ErrTypef(const std::string& t, LogFmt f, const A&... a) { Fmt(t, kLevelError, f, Call::Typed, a...); }
  template <class... A> void LogTypef(const std::string& t, LogLevel lv, LogFmt f, const A&... a) { Fmt(t, lv, f, Call::Typed, a...); }
  template <class... A>
  void LogMsgRaw(const std::string& t, const Bytes& buf, std::string_view format, const A&... a) {
    LogMsgAt(t, kLevelInfo, nullptr, format, AnyList{Any(a)...}, Call::Raw, &buf);
  }

 private:
  template <class... A>
  void Plain(LogLevel lv, const LogFirst& first, const A&... a) {
    LogMsgAt("", lv, &first.loc, "", AnyList{first.v, Any(a)...}, Call::Plain, nullptr);
  }
  template <class... A>
  void Fmt(const std::string& t, LogLevel lv, const LogFmt& f, Call c, const A&... a) {
    LogMsgAt(t, lv, &f.loc, f.fmt, AnyList{Any(a)...}, c, nullptr);
  }
};

// Writes each call at once as one line on standard error.
class DefaultLogger : public ILogger {
 public:
  void Close() override {}
  void LogMsgAt(const std::string& typestr, LogLevel lv, const SourceLoc* loc, std::string_view format,
                const AnyList& values, Call call, const Bytes* buf) override;
  // The line without writing it (tests).
  static std::string Line(LogLevel lv, const SourceLoc* loc, std::string_view format,
                          const AnyList& values, Call call);
};

class SafeLogger : public ILogger, public std::enable_shared_from_this<SafeLogger> {
 public:
  // limit <= 0: no limit. Starts the writer thread.
  explicit SafeLogger(int limit);
  ~SafeLogger() override;

  // Writes what was queued before the call (for at most a few seconds),
  // then ends the writer thread and closes every writer.
  void Close() override;
  void SetDefaultSkip(int n) { defaultSkip_ = n; }
  void AddWriter(std::shared_ptr<ILogWriter> w) { listener_.Add(std::move(w)); }
  void RemoveWriter(const std::shared_ptr<ILogWriter>& w) { listener_.Remove(w); }
  int WriterCount() const { return listener_.Count(); }
  std::vector<std::shared_ptr<ILogWriter>> Writers() const { return listener_.Snapshot(); }
  int QueuedCount() const { return cachelist_.Count(); }
  void LogMsgAt(const std::string& typestr, LogLevel lv, const SourceLoc* loc, std::string_view format,
                const AnyList& values, Call call, const Bytes* buf) override;

  // Clock of the overflow warnings (tests replace it).
  std::function<Time()> Clock;

 private:
  void innerPushCache(std::shared_ptr<const LogRecord> rec);
  void WriterLoop();

  std::atomic<int32_t> check_flag_{0};
  std::atomic<int64_t> check_overload_output_ns_{0};
  std::mutex cur_mu_;
  std::shared_ptr<ILogWriter> cur_write_;
  std::atomic<int64_t> cur_write_start_ns_{0};
  int defaultSkip_ = 1;
  int maxcachenum_;
  SyncQueue<std::shared_ptr<const LogRecord>> cachelist_;
  SafeList<std::shared_ptr<ILogWriter>> listener_;
  std::atomic<int> closeFlag_{0};
  std::once_flag close_once_;
  std::thread writer_;
};

std::shared_ptr<SafeLogger> NewSafeLogger(int limit);

class LoggerConsoleWriter : public ILogWriter {
 public:
  LoggerConsoleWriter() = default;
  explicit LoggerConsoleWriter(std::string format) : format_(std::move(format)) {}
  void SetMsgFormat(std::string f) { format_ = std::move(f); }
  LoggerConsoleWriter& SetLvlFilter(LogLevel lv, LogOp op) {
    logLvl_ = lv;
    logLvlOp_ = op;
    return *this;
  }
  void LogWrite(const LogRecord& rec) override;
  void Close() override {}
  std::string Describe() const override { return "LoggerConsoleWriter"; }
  const std::string& Format() const { return format_; }
  LogLevel Level() const { return logLvl_; }
  LogOp Op() const { return logLvlOp_; }
  // Where lines go; standard output unless replaced (tests).
  std::function<void(const std::string&)> Out;

 private:
  std::string format_ = "[%d %t] [%L] %M (%s)\r\n";
  LogLevel logLvl_ = 0;
  LogOp logLvlOp_ = 0;
};

class LoggerTypeFileWriter : public ILogWriter, public std::enable_shared_from_this<LoggerTypeFileWriter> {
 public:
  explicit LoggerTypeFileWriter(const std::string& pattern) { ConfigFileFormat(pattern); }
  ~LoggerTypeFileWriter() override;
  void ConfigFileFormat(const std::string& pattern);
  void SetMsgFormat(std::string f) { format_ = std::move(f); }
  LoggerTypeFileWriter& SetLvlFilter(LogLevel lv, LogOp op) {
    logLvl_ = lv;
    logLvlOp_ = op;
    return *this;
  }
  void SetMaxFileSize(int64_t n) { max_file_size_ = n; }
  void SetCacheSize(int64_t n) { cache_size_ = n; }
  void LogWrite(const LogRecord& rec) override;
  void Close() override;
  std::string Describe() const override { return "LoggerTypeFileWriter(" + filenamefmt_ + fileext_ + ")"; }
  // Waits until the records of one type posted so far are written.
  bool Sync(const std::string& typestr, Duration timeout = kSecond * 5);

  const std::string& FileNameFmt() const { return filenamefmt_; }
  const std::string& FileExt() const { return fileext_; }
  const std::string& Format() const { return format_; }
  int64_t MaxFileSize() const { return max_file_size_; }
  int64_t CacheSize() const { return cache_size_; }
  LogLevel Level() const { return logLvl_; }
  LogOp Op() const { return logLvlOp_; }

 private:
  struct FileRec;
  void WriteOne(FileRec& fr, const LogRecord& rec);

  std::mutex mu_;
  bool closed_ = false;
  std::shared_ptr<MultiGroupTask> taskWorker_;  // one group per record type
  GSyncMapGroup<std::string, std::shared_ptr<FileRec>> typeMap_;
  std::string filenamefmt_;
  std::string fileext_;
  std::string format_ = "[%d %t] [%L] %M (%s)\r\n";
  LogLevel logLvl_ = 0;
  LogOp logLvlOp_ = 0;
  int64_t max_file_size_ = 0;
  int64_t cache_size_ = 0;
};

std::shared_ptr<LoggerTypeFileWriter> NewLoggerTypeFileWriter(const std::string& pattern);

// The process logger: a DefaultLogger until the application logger is set.
ILogger& Log();
std::shared_ptr<ILogger> LogPtr();
void SetLog(std::shared_ptr<ILogger> l);

}  // namespace utils
