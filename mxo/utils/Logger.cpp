/*
 * Carries log calls from the calling thread to their output. SafeLogger builds a finished record
 * on the caller's thread and queues it; its single writer thread pops records and hands each to
 * the registered writers in turn. The console writer prints at once, while the file writer posts a
 * task per record to a worker grouped by record type, so file work runs away from the writer
 * thread. Closing goes the same way: the queue is drained first, then each writer is closed and
 * flushes its files. DefaultLogger skips the queue and serves as process logger until SetLog
 * replaces it.
 */
#include "utils/Logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/Panic.h"
#include "utils/UtilsMsgs.h"

namespace utils {

namespace {

// Indexed by level, so the order is fixed and the count must match the bound in LogLevelName.
const char* const kLevelNames[8] = {"LV0", "LV1", "DEBG", "TRAC", "INFO", "WARN", "EROR", "LogLV7"};

std::string ZoneAbbrev(const Time& t) {
  switch (t.Loc().kind()) {
    case Location::Kind::UTC:
      return "UTC";
    case Location::Kind::Fixed:
      return t.Loc().Name();
    default: {
      // The zone is looked up for the record's own moment, not for now, since the abbreviation can
      // change with daylight saving.
      std::time_t s = std::time_t(t.UnixSec());
      std::tm tm{};
      localtime_r(&s, &tm);
      return tm.tm_zone ? tm.tm_zone : "";
    }
  }
}

std::string SourceOf(const SourceLoc* loc) {
  if (!loc || !loc->file_name() || loc->line() == 0) return std::string();
  return std::string(loc->file_name()) + ":" + std::to_string(loc->line());
}

std::string ShortSource(const std::string& s) {
  size_t k = s.rfind('/');
  return k == std::string::npos ? s : s.substr(k + 1);
}

int64_t NowNs(const std::function<Time()>& clock) { return (clock ? clock() : Time::Now()).UnixNanos(); }

void Stderr(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

const char* LogLevelName(LogLevel lv) { return lv >= 0 && lv < 8 ? kLevelNames[lv] : "LV?"; }

bool LogLevelPasses(LogLevel filter, LogOp op, LogLevel lv) {
  switch (op) {
    case 1: return lv == filter;
    case 2: return lv >= filter;
    case 3: return lv <= filter;
    default: return true;
  }
}

// The format is cut at each '%': the first character of a piece is the directive and the rest is
// copied as it stands. "[%L] %M" splits into "[", "L] " and "M", so a warning with message "x"
// becomes "[WARN] x". A format without '%' is copied whole, and a null record or empty format
// gives an empty text.
std::string FormatLogRecord(std::string_view format, const LogRecord* rec) {
  if (!rec || format.empty()) return std::string();
  std::string out;
  Civil c = rec->Created.Fields();
  char b[64];
  size_t pos = format.find('%');
  out.append(format.substr(0, pos));
  while (pos != std::string_view::npos) {
    size_t next = format.find('%', pos + 1);
    std::string_view piece = format.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1);
    pos = next;
    if (piece.empty()) continue;
    switch (piece[0]) {
      case 'D': std::snprintf(b, sizeof b, "%04d-%02d-%02d", int(c.year), c.month, c.day); out += b; break;
      case 'd': std::snprintf(b, sizeof b, "%02d-%02d-%02d", int(c.year % 100), c.month, c.day); out += b; break;
      case 'E': std::snprintf(b, sizeof b, "%04d%02d%02d", int(c.year), c.month, c.day); out += b; break;
      case 'e': std::snprintf(b, sizeof b, "%02d%02d%02d", int(c.year % 100), c.month, c.day); out += b; break;
      case 'T':
        std::snprintf(b, sizeof b, "%02d:%02d:%02d ", c.hour, c.minute, c.second);
        out += b;
        out += ZoneAbbrev(rec->Created);
        break;
      case 't': std::snprintf(b, sizeof b, "%02d:%02d", c.hour, c.minute); out += b; break;
      case 'L': out += LogLevelName(rec->Level); break;
      case 'M': out += rec->Msg; break;
      case 'P': out += rec->Typestr; break;
      case 'S': out += rec->Source; break;
      case 's': out += ShortSource(rec->Source); break;
      default: break;
    }
    out.append(piece.substr(1));
  }
  return out;
}

std::string BuildLogMessage(std::string_view format, const AnyList& values) {
  if (format.empty()) {
    std::string out;
    for (size_t i = 0; i < values.size(); ++i) {
      // The blank depends on both neighbours: 1, 2, "a", 3 becomes "1 2a3".
      if (i > 0 && !values[i - 1].IsText() && !values[i].IsText()) out += ' ';
      out += values[i].Text();
    }
    return out;
  }
  // Without values the format is not interpreted, so a message such as "100%" comes out unchanged.
  if (values.empty()) return std::string(format);
  return SprintfList(format, values.data(), values.size());
}

// ---- DefaultLogger ----

std::string DefaultLogger::Line(LogLevel lv, const SourceLoc* loc, std::string_view format,
                                const AnyList& values, Call call) {
  Civil c = Time::Now().ToLocal().Fields();
  char b[64];
  std::snprintf(b, sizeof b, "%04d/%02d/%02d %02d:%02d:%02d ", int(c.year), c.month, c.day, c.hour, c.minute, c.second);
  std::string line = b;
  if (loc && loc->file_name() && loc->line() > 0) {
    std::string f = loc->file_name();
    size_t k = f.rfind('/');
    if (k != std::string::npos) f = f.substr(k + 1);
    // The line number is padded to four digits, as in "[Main.cpp:0042]". Reusing b is fine because
    // the date was already copied into line.
    std::snprintf(b, sizeof b, ":%04u]", unsigned(loc->line()));
    line += "[" + f + b;
  }
  const char* tag = "[info]";
  switch (lv) {
    case kLevelDebug: tag = "[debug]"; break;
    case kLevelWarn: tag = call == Call::Plain ? "[Warn]" : "[warn]"; break;
    case kLevelError: tag = "[err]"; break;
    default: break;
  }
  line += tag;
  line += BuildLogMessage(call == Call::Plain ? std::string_view() : format, values);
  // The newline is added only when the message does not already end in one, so that a call yields
  // no blank line.
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

void DefaultLogger::LogMsgAt(const std::string&, LogLevel lv, const SourceLoc* loc, std::string_view format,
                             const AnyList& values, Call call, const Bytes*) {
  Stderr(Line(lv, loc, format, values, call));
}

// ---- SafeLogger ----

SafeLogger::SafeLogger(int limit) : maxcachenum_(limit) {
  writer_ = std::thread([this] { PanicHandler([this] { WriterLoop(); }); });
}

SafeLogger::~SafeLogger() { Close(); }

std::shared_ptr<SafeLogger> NewSafeLogger(int limit) { return std::make_shared<SafeLogger>(limit); }

void SafeLogger::LogMsgAt(const std::string& typestr, LogLevel lv, const SourceLoc* loc,
                          std::string_view format, const AnyList& values, Call call, const Bytes* buf) {
  // The message is formatted here, on the caller's thread, so the record owns its text and the
  // arguments need not outlive the call. Raw records carry no source position, which leaves %S and
  // %s empty for them.
  auto rec = std::make_shared<LogRecord>();
  rec->Level = lv;
  rec->Created = Time::Now().ToLocal();
  rec->Typestr = typestr;
  if (call == Call::Raw) {
    rec->Msg = values.empty() ? std::string(format) : SprintfList(format, values.data(), values.size());
    if (buf) rec->Buf = *buf;
  } else {
    rec->Source = SourceOf(loc);
    rec->Msg = BuildLogMessage(call == Call::Plain ? std::string_view() : format, values);
  }
  innerPushCache(std::move(rec));
}

// Never waits for room: once the limit is reached the record is dropped, and at most one warning
// per 120 seconds goes to standard error. The warning cannot go through the logger itself, whose
// queue is full.
void SafeLogger::innerPushCache(std::shared_ptr<const LogRecord> rec) {
  int n = cachelist_.Count();
  if (maxcachenum_ <= 0 || n < maxcachenum_) {
    cachelist_.Push(std::move(rec));
    return;
  }
  int32_t zero = 0;
  // Only one thread at a time examines the overload; others that lose the exchange drop their
  // record and return at once, so logging stays quick under pressure.
  if (!check_flag_.compare_exchange_strong(zero, 1)) return;
  int64_t now = NowNs(Clock);
  int64_t last = check_overload_output_ns_.load();
  // Zero means no warning was given yet, so the first overflow is reported immediately.
  if (last == 0 || now - last > 120LL * 1000000000LL) {
    std::string cur = "<nil>";
    {
      std::lock_guard<std::mutex> lk(cur_mu_);
      if (cur_write_) cur = cur_write_->Describe();
    }
    int64_t started = cur_write_start_ns_.load();
    int64_t busy_ms = started ? (Time::Now().UnixNanos() - started) / 1000000 : 0;
    Stderr(Sprintf("[%s]日志堆积[%d]已经满了, 最大缓存数量[%d], 压入日志将被忽略, 当前日志执行:%v, 耗时:%d ms\n",
                   NowString(), n, maxcachenum_, cur, busy_ms));
    check_overload_output_ns_.store(now);
  }
  check_flag_.store(0);
}

void SafeLogger::WriterLoop() {
  int64_t drain_deadline = 0;
  for (;;) {
    auto [ok, rec] = cachelist_.Pop();
    if (!ok) {
      // The queue is polled, so a record or the end marker may wait about 100 ms before an idle
      // thread sees it.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (!rec) break;  // the end marker
    if (closeFlag_.load()) {
      // Records queued before Close are written, for a bounded time.
      int64_t now = Time::Now().UnixNanos();
      // The five seconds start at the first record popped after Close, not at Close itself. The
      // deadline is tested between records, so a slow LogWrite can run past it.
      if (drain_deadline == 0) drain_deadline = now + 5LL * 1000000000LL;
      if (now > drain_deadline) break;
    }
    for (auto& w : listener_.Snapshot()) {
      {
        std::lock_guard<std::mutex> lk(cur_mu_);
        // Published under the mutex because logging threads read it in innerPushCache to name the
        // busy writer in the overflow warning.
        cur_write_ = w;
      }
      cur_write_start_ns_.store(Time::Now().UnixNanos());
      auto& r = *rec;  // older clang cannot capture a structured binding
      PanicHandler([&] { w->LogWrite(r); });
    }
    {
      std::lock_guard<std::mutex> lk(cur_mu_);
      // Clearing it makes a later warning show "<nil>" when no writer is at work, and drops this
      // reference to a writer that may have been removed.
      cur_write_.reset();
    }
    cur_write_start_ns_.store(0);
  }
  // Writers are closed on this thread after the loop, so no LogWrite from this logger can follow a
  // Close made here.
  for (auto& w : listener_.Snapshot()) PanicHandler([&] { w->Close(); });
}

void SafeLogger::Close() {
  // The flag is set before the end marker so that the drain limit applies to what is still queued.
  // The null record is pushed directly, past the queue limit, and so reaches the thread even when
  // the queue is full. Later calls, including the destructor's, do nothing; the join is needed
  // because destroying a joinable std::thread ends the process.
  std::call_once(close_once_, [this] {
    closeFlag_.store(1);
    cachelist_.Push(nullptr);
    if (writer_.joinable()) writer_.join();
  });
}

// ---- console writer ----

void LoggerConsoleWriter::LogWrite(const LogRecord& rec) {
  if (!LogLevelPasses(logLvl_, logLvlOp_, rec.Level)) return;
  std::string s = FormatLogRecord(format_, &rec);
  if (s.empty()) return;
  if (Out) {
    Out(s);
    return;
  }
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// ---- typed file writer ----

struct LoggerTypeFileWriter::FileRec {
  std::string lastfilename;
  std::string typestr;
  int fd = -1;
  std::string buf;
  int64_t curr_file_size = 0;
};

namespace {
// Repeats until the buffer is out, since write may accept only part of it. On an error the part
// already written is removed: if 6 of 10 bytes went out, the last 4 stay, and a later flush
// repeats nothing.
Error FlushFd(int fd, std::string& buf) {
  size_t off = 0;
  while (off < buf.size()) {
    ssize_t n = ::write(fd, buf.data() + off, buf.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      buf.erase(0, off);
      return NewError(std::strerror(e));
    }
    off += size_t(n);
  }
  buf.clear();
  return Error();
}
}  // namespace

LoggerTypeFileWriter::~LoggerTypeFileWriter() { Close(); }

std::shared_ptr<LoggerTypeFileWriter> NewLoggerTypeFileWriter(const std::string& pattern) {
  return std::make_shared<LoggerTypeFileWriter>(pattern);
}

void LoggerTypeFileWriter::ConfigFileFormat(const std::string& pattern) {
  // Searches backwards and stops at a slash, so only a dot in the last path component starts the
  // extension: "logs/app.log" splits into "logs/app" and ".log", while "logs.d/app" has no
  // extension. WriteOne puts the type between the two parts, as in "logs/app-net.log".
  for (size_t i = pattern.size(); i-- > 0;) {
    if (pattern[i] == '/') break;
    if (pattern[i] == '.') {
      fileext_ = pattern.substr(i);
      filenamefmt_ = pattern.substr(0, i);
      return;
    }
  }
  fileext_.clear();
  filenamefmt_ = pattern;
}

void LoggerTypeFileWriter::LogWrite(const LogRecord& rec) {
  if (!LogLevelPasses(logLvl_, logLvlOp_, rec.Level)) return;
  auto fr = typeMap_.LoadOrStoreFunc(rec.Typestr, [&] {
    auto f = std::make_shared<FileRec>();
    f->typestr = rec.Typestr;
    return f;
  });
  std::shared_ptr<MultiGroupTask> w;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (closed_) return;
    // The worker is started by the first record that passes the filter, under the mutex so that
    // two threads cannot create two. The local copy lets the post happen outside the lock.
    if (!taskWorker_) {
      taskWorker_ = NewMultiGroupTask();
      taskWorker_->ConfigChannelMaxQueueSize(4096);
      taskWorker_->Start();
    }
    w = taskWorker_;
  }
  // A weak reference keeps queued tasks from prolonging the writer's life. It also means the
  // writer must be owned by a shared_ptr, as NewLoggerTypeFileWriter arranges; otherwise lock()
  // fails and nothing is written.
  auto self = weak_from_this();
  // A full queue of the type drops the record without a message.
  (void)w->PostTaskFunc(Any(rec.Typestr), [self, fr, rec] {
    if (auto me = self.lock()) me->WriteOne(*fr, rec);
  });
}

bool LoggerTypeFileWriter::Sync(const std::string& typestr, Duration timeout) {
  std::shared_ptr<MultiGroupTask> w;
  {
    std::lock_guard<std::mutex> lk(mu_);
    w = taskWorker_;
  }
  // No worker means that nothing was posted yet or that Close has taken it, so there is nothing to
  // wait for.
  if (!w) return true;
  return w->WaitForFuncDone(Any(typestr), timeout, [] {});
}

void LoggerTypeFileWriter::WriteOne(FileRec& fr, const LogRecord& rec) {
  std::string name = FormatLogRecord(filenamefmt_, &rec);
  const size_t cap = size_t(cache_size_ > 0 ? cache_size_ : 4096);
  auto fail = [&](const std::string& msg) { Stderr(Sprintf("FileLogWriter(%q): %s\n", filenamefmt_, msg)); };
  // The expanded name is compared for every record, so a pattern with a date moves to a new file
  // when the date changes. Old buffered text is flushed to the old file first. If opening fails,
  // fd stays -1: this record is lost and the next one tries again.
  if (fr.fd < 0 || name != fr.lastfilename) {
    if (fr.fd >= 0) {
      (void)FlushFd(fr.fd, fr.buf);
      ::close(fr.fd);
      fr.fd = -1;
    }
    fr.curr_file_size = 0;
    fr.buf.clear();
    std::string full = name;
    if (!rec.Typestr.empty()) full += "-" + rec.Typestr;
    full += fileext_;
    if (Error e = CheckRotateFile(full)) return fail(e.Msg());
    if (Error e = ForceCreateFilePath(full)) return fail(e.Msg());
    int fd = ::open(full.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0) return fail(std::strerror(errno));
    fr.fd = fd;
    fr.lastfilename = name;
    fr.buf.reserve(cap);
  }
  std::string line = FormatLogRecord(format_, &rec);
  fr.buf += line;
  fr.curr_file_size += int64_t(line.size());
  // Without a cache size each record is flushed at once; with one, lines collect until the buffer
  // reaches cap, so the latest may not be in the file yet.
  if (cache_size_ <= 0 || fr.buf.size() >= cap) {
    if (Error e = FlushFd(fr.fd, fr.buf)) {
      if (cache_size_ <= 0)
        Stderr(Sprintf("FileLogWriter(%s) flush err %s\n", filenamefmt_, e.Msg()));
      else
        fail(e.Msg());
    }
  }
  // Tested after the line is added, so a file may pass the limit by part of its last line: with a
  // limit of 1000, 990 plus 30 gives 1020 and then closes. The next record goes through
  // CheckRotateFile and opens again.
  if (max_file_size_ > 0 && fr.curr_file_size >= max_file_size_) {
    (void)FlushFd(fr.fd, fr.buf);
    ::close(fr.fd);
    fr.fd = -1;
    fr.curr_file_size = 0;
    fr.lastfilename.clear();
  }
}

void LoggerTypeFileWriter::Close() {
  std::shared_ptr<MultiGroupTask> w;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (closed_) return;
    // Set before the worker is taken, so that a concurrent LogWrite cannot start another one.
    closed_ = true;
    w = std::move(taskWorker_);
  }
  if (w) {
    // records posted before Close are written first
    std::vector<std::string> types;
    typeMap_.Range([&](const std::string& k, const std::shared_ptr<FileRec>&) {
      types.push_back(k);
      return true;
    });
    // Each type gets up to five seconds in turn, so the total wait can grow with the number of
    // types. The mutex is not held here, and other callers are not blocked meanwhile.
    for (auto& t : types) (void)w->WaitForFuncDone(Any(t), kSecond * 5, [] {});
    w->Stop();
  }
  std::lock_guard<std::mutex> lk(mu_);
  // Writes out what a cache size left in the buffers, then closes the files.
  typeMap_.Range([&](const std::string& k, const std::shared_ptr<FileRec>& fr) {
    if (fr->fd >= 0) {
      (void)FlushFd(fr->fd, fr->buf);
      ::close(fr->fd);
      fr->fd = -1;
    }
    typeMap_.Remove(k);
    return true;
  });
}

// ---- the process logger ----

namespace {
// Guards both the current logger and the list of replaced ones.
std::mutex g_log_mu;
std::shared_ptr<ILogger>& LogSlot() {
  // Allocated once and never freed, so logging still works while static objects are being
  // destroyed at exit.
  static auto* p = new std::shared_ptr<ILogger>(std::make_shared<DefaultLogger>());
  return *p;
}
// Loggers that were replaced stay alive: callers may still hold references.
std::vector<std::shared_ptr<ILogger>>& Retired() {
  static auto* v = new std::vector<std::shared_ptr<ILogger>>();
  return *v;
}
}  // namespace

std::shared_ptr<ILogger> LogPtr() {
  std::lock_guard<std::mutex> lk(g_log_mu);
  return LogSlot();
}

// The reference outlives the temporary shared_ptr because the logger is still owned by the slot
// or, once replaced, by the retired list.
ILogger& Log() { return *LogPtr(); }

void SetLog(std::shared_ptr<ILogger> l) {
  if (!l) return;
  std::lock_guard<std::mutex> lk(g_log_mu);
  // The old logger must be retired before the slot is overwritten, or references returned by Log()
  // could dangle. It is not closed here.
  Retired().push_back(LogSlot());
  LogSlot() = std::move(l);
}

}  // namespace utils
