/*
 * Writes the bytes of a channel to files whose names come from a time pattern. The appending
 * writer works out the name at each send; when it changes, the old file is flushed and closed and
 * the new one opened, and data reaches the disk when the buffer fills, the slot changes or the
 * channel stops. The rewriting one keeps no file open and replaces the content at each send.
 * Methods ending in Locked expect the caller to hold mu_, which guards descriptor, buffer and file
 * name together.
 */
#include "plugs/gnssio/CommRawFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "MyProj/wrapper/SuperValue.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"

namespace gnssio {

namespace {

// 1 and any text that is not a number select UTC
bool TimeFlagIsUtc(const std::string& f) {
  int64_t v = 0;
  if (!utils::ParseInt64(f, v)) return true;
  return v == 1;
}

std::string FillPattern(const std::string& fmt, bool utc, const std::function<utils::Time()>& cb) {
  // The time is converted before the pattern is filled, so slots change at the boundaries of the
  // chosen zone.
  utils::Time t = cb ? cb() : utils::Time::Now();
  return utils::ParseTimeFmt(fmt, utc ? t.ToUTC() : t.ToLocal());
}

void LogStart(bool utc, const std::string& name) {
  if (utc) utils::Log().Debugf("输出文件(当前)(采用UTC时间):%s", name);
  else utils::Log().Debugf("输出文件(当前)(采用本地时间):%s", name);
}

// the two fields after the scheme, or none when the rest is empty or has no "/"
bool SplitCmd(const std::string& cmd, const std::string& scheme, std::string& f1, std::string& f2) {
  if (cmd.compare(0, scheme.size(), scheme) != 0) return false;
  const std::string rest = cmd.substr(scheme.size());
  size_t p = rest.find('/');
  if (rest.empty() || p == std::string::npos) return false;
  f1 = rest.substr(0, p);
  f2 = rest.substr(p + 1);
  return true;
}

// write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on from
// where it stopped until all n are out.
bool WriteAll(int fd, const uint8_t* p, size_t n, std::string& err) {
  while (n > 0) {
    ssize_t k = ::write(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      err = std::strerror(errno);
      return false;
    }
    p += k;
    n -= size_t(k);
  }
  return true;
}

template <class T>
std::pair<Any, Error> Created(const std::shared_ptr<T>& c, const std::string& cmd) {
  if (!c) return {Any(), utils::Errorf("创建文件通道失败: 命令参数(%s)非法", cmd)};
  return {Any(std::static_pointer_cast<utils::Object>(c)), Error()};
}

}  // namespace

CommRawFileWriter::~CommRawFileWriter() {
  std::lock_guard lk(mu_);
  closeLocked();
}

std::string CommRawFileWriter::CurrentFileName() const { return FillPattern(FileNameFmt, IsUtcTime, GetTimeCB); }

std::string CommRawFileWriter::LastFile() const {
  std::lock_guard lk(mu_);
  return lastfile_;
}

void CommRawFileWriter::Start() { LogStart(IsUtcTime, CurrentFileName()); }

bool CommRawFileWriter::flushLocked() {
  if (fd_ < 0 || used_ == 0) return true;
  std::string err;
  const bool ok = WriteAll(fd_, buf_.data(), used_, err);
  // Cleared after a failure too: part of the buffer may already be in the file, and a retry would
  // write that part twice.
  used_ = 0;
  if (!ok) utils::Log().Errf("写入文件[%s]异常:%s", lastfile_, err);
  return ok;
}

void CommRawFileWriter::closeLocked() {
  (void)flushLocked();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void CommRawFileWriter::Stop() {
  std::lock_guard lk(mu_);
  closeLocked();
  // forgotten so that a restart within the slot reopens (and rotates) the file
  lastfile_.clear();
}

bool CommRawFileWriter::checkNewFileLocked() {
  const std::string name = CurrentFileName();
  // The descriptor is tested as well as the name, so after a failed open the next send tries again
  // within the same slot.
  if (name == lastfile_ && fd_ >= 0) return true;
  // Must come before the rotation and the change of lastfile_, so that buffered bytes still go to
  // the file they were meant for.
  closeLocked();
  if (Error e = utils::CheckRotateFile(name)) {
    utils::Log().Errf("%s", e.Msg());
    return false;
  }
  // O_CREAT makes the file but not its directories.
  if (Error e = utils::ForceCreateFilePath(name)) {
    utils::Log().Errf("创建目录失败[%s]:%s", name, e.Msg());
    return false;
  }
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
  if (fd < 0) {
    utils::Log().Errf("打开文件[%s]失败:%s", name, std::strerror(errno));
    return false;
  }
  fd_ = fd;
  lastfile_ = name;
  // WBufSize is read at each open, so a new value takes effect with the next file.
  buf_.assign(size_t(WBufSize > 0 ? WBufSize : kRawFileDefaultBufSize), 0);
  used_ = 0;
  return true;
}

// A slot change is noticed only here, so an idle channel keeps its old file open. A send of 0
// bytes still opens or switches the file. After -1 earlier bytes of the same call may already be
// written.
int CommRawFileWriter::Send(utils::ByteSpan buf, int n) {
  if (n < 0 || size_t(n) > buf.size()) return -1;
  std::lock_guard lk(mu_);
  if (!checkNewFileLocked()) return -1;
  const uint8_t* p = buf.data();
  size_t left = size_t(n);
  while (left > 0) {
    // Fills the free space and flushes when full. With a 4096-byte buffer holding 4000, a send of
    // 200 copies 96, flushes, then leaves 104 in the buffer.
    size_t k = std::min(left, buf_.size() - used_);
    std::memcpy(buf_.data() + used_, p, k);
    used_ += k;
    p += k;
    left -= k;
    if (used_ == buf_.size() && !flushLocked()) return -1;
  }
  return n;
}

std::string CommRawFileReWriter::FileName() const {
  std::lock_guard lk(mu_);
  return filename_;
}

void CommRawFileReWriter::Start() { LogStart(IsUtcTime, FillPattern(FileNameFmt, IsUtcTime, GetTimeCB)); }

// O_TRUNC empties the file at each open, and the lock keeps two sends from mixing their content. A
// count outside the buffer leaves the file untouched. The directory must already exist.
int CommRawFileReWriter::Send(utils::ByteSpan buf, int n) {
  if (n < 0 || size_t(n) > buf.size()) return n;
  std::lock_guard lk(mu_);
  filename_ = FillPattern(FileNameFmt, IsUtcTime, GetTimeCB);
  int fd = ::open(filename_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  std::string err;
  if (fd < 0) {
    utils::Log().Errf("打开文件[%s]失败:%s", filename_, std::strerror(errno));
    return n;
  }
  if (!WriteAll(fd, buf.data(), size_t(n), err)) utils::Log().Errf("写入文件[%s]异常:%s", filename_, err);
  ::close(fd);
  return n;
}

std::shared_ptr<CommRawFileWriter> NewCommFileWFromCmd(const std::string& cmd) {
  std::string flag, pattern;
  if (!SplitCmd(cmd, "filew://", flag, pattern)) return nullptr;
  auto w = std::make_shared<CommRawFileWriter>();
  w->IsUtcTime = TimeFlagIsUtc(flag);
  w->FileNameFmt = pattern;
  return w;
}

std::shared_ptr<CommRawFileWriter> NewCommFileWFromCmdEx(const std::string& cmd) {
  std::string settings, pattern;
  if (!SplitCmd(cmd, "filewEx://", settings, pattern)) return nullptr;
  auto w = std::make_shared<CommRawFileWriter>();
  // Local time and the default buffer size stay in force when the settings cannot be unescaped or
  // parsed; the line is still accepted.
  w->IsUtcTime = false;
  w->FileNameFmt = pattern;
  auto [text, err] = utils::UnescapeEx(settings, 3);
  wrapper::SVNodePtr node;
  if (!err && !text.empty() && wrapper::SVParseJson(text, node).empty() && node) {
    wrapper::SuperValue conf(node);
    w->IsUtcTime = conf.AsInt64("isutc", 0) == 1;
    // Limited to 0 through 64 MiB before the cast to int: -5 becomes 0, which selects the
    // 4096-byte default, and 100000000 becomes 67108864.
    w->WBufSize = int(std::clamp<int64_t>(conf.AsInt64("bufsize", 0), 0, 64 << 20));
  }
  return w;
}

std::shared_ptr<CommRawFileReWriter> NewCommFileREWFromCmd(const std::string& cmd) {
  std::string flag, pattern;
  if (!SplitCmd(cmd, "fileREW://", flag, pattern)) return nullptr;
  auto w = std::make_shared<CommRawFileReWriter>();
  w->IsUtcTime = TimeFlagIsUtc(flag);
  w->FileNameFmt = pattern;
  return w;
}

std::pair<Any, Error> CreateFileWriterCommFromCmdLineFunc(const AnyList& args) {
  auto [cmd, err] = CmdLineArg(args);
  if (err) return {Any(), err};
  return Created(NewCommFileWFromCmd(cmd), cmd);
}

std::pair<Any, Error> CreateFileWriterCommFromCmdLineFuncEx(const AnyList& args) {
  auto [cmd, err] = CmdLineArg(args);
  if (err) return {Any(), err};
  return Created(NewCommFileWFromCmdEx(cmd), cmd);
}

std::pair<Any, Error> CreateFileREWCommFromCmdLineFunc(const AnyList& args) {
  auto [cmd, err] = CmdLineArg(args);
  if (err) return {Any(), err};
  return Created(NewCommFileREWFromCmd(cmd), cmd);
}

}  // namespace gnssio
