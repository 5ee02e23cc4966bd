#include "ornis/sys/PlgRawFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "MyProj/PrjHttpUtils/TablePages.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/FileUtils.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/MultiGroupTask.h"

namespace sys {

namespace {
constexpr const char* kReleased = "插件已经被释放!";
constexpr const char* kWarnMkdir = "[%s]:创建文件目录异常%s";
constexpr const char* kLogMkdir = "总异常次数:%d, 创建文件目录异常:%s";
constexpr const char* kWarnOpen = "[%s]:创建文件异常%s";
constexpr const char* kLogOpen = "总异常次数:%d, 创建文件异常:%s";
constexpr const char* kWarnWrite = "[%s]:写入文件异常%s";
constexpr const char* kLogWrite = "总异常次数:%d, 写入文件异常:%s";
constexpr const char* kValFmt = "ok:%v, val(最后写入成功时间):%v";
constexpr const char* kStatusFmt = "写入状态:%d (-2:写入异常)";
constexpr int64_t kErrLogGapSecs = 60;

std::string errnoText(int e) { return std::strerror(e); }

// Writes all of data; false with errno kept on failure, done the bytes
// that went out.
bool writeAll(int fd, const uint8_t* p, size_t n, size_t& done) {
  done = 0;
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
    done += size_t(w);
  }
  return true;
}
}  // namespace

PlgRawFile::PlgRawFile() : clock_([] { return utils::Time::Now(); }) {}

PlgRawFile::~PlgRawFile() {
  std::lock_guard lk(mu_);
  closeLocked();
  utils::ReleaseOutputFiles(this);
  sayLostLocked();
}

void PlgRawFile::sayLostLocked() {
  if (lostSaid_ || lostTotal_ == 0) return;
  lostSaid_ = true;
  utils::Log().WarnTypef(PlugId(), "[%s]%s", PlugId(), lostTextLocked());
}

void PlgRawFile::loseLocked(const std::string& name, size_t n, const std::string& why) {
  if (n == 0) return;
  lostBytes_[name] += int64_t(n);
  lostTotal_ += int64_t(n);
  if (!why.empty()) lastFailure_ = why;
}

int64_t PlgRawFile::LostBytes() const {
  std::lock_guard lk(mu_);
  return lostTotal_;
}

std::string PlgRawFile::LostText() const {
  std::lock_guard lk(mu_);
  return lostTextLocked();
}

std::string PlgRawFile::lostTextLocked() const {
  return utils::NotWrittenByFileLine(lostTotal_, "bytes", "", lostBytes_, lastFailure_);
}

void PlgRawFile::SetClock(std::function<utils::Time()> clock) {
  std::lock_guard lk(mu_);
  clock_ = clock ? std::move(clock) : [] { return utils::Time::Now(); };
}

Error PlgRawFile::ReloadConf(SuperValue conf) {
  {
    std::lock_guard lk(mu_);
    if (conf.Exists("filename")) {
      std::string pat = conf.StringByName("filename", "");
      if (pat != filename_) {
        const bool wasEmpty = filename_.empty();
        filename_ = pat;
        upflag_ = 1;
        if (wasEmpty) closeLocked();
      }
    }
    if (conf.Exists("write-cache-size")) wcacheSize_ = static_cast<int>(conf.AsInt("write-cache-size", 0));
    if (conf.Exists("timeflag")) timeflag_ = static_cast<uint8_t>(conf.AsInt("timeflag", 0));
  }
  (void)ReloadStatusOConf(conf, [] {}, nullptr, nullptr);
  std::weak_ptr<plgbasev0::ProjBasePlugin> weak = weak_from_this();
  utils::SubscribeCallback cb = [weak](const Any& sender, const std::string& topic, const Any& subId, const Any& data,
                                       const Any& tag, bool& stop) {
    auto self = weak.lock();
    if (!self) return true;
    return static_cast<PlgRawFile*>(self.get())->OnInputSubscribeCallback(sender, topic, subId, data, tag, stop);
  };
  (void)ReloadInputConf(conf, plgbasev0::CallbackAny(std::move(cb)));
  return Error();
}

std::pair<Any, Error> PlgRawFile::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return ReloadOrRelease(kind, arg, [this](SuperValue conf) { return ReloadConf(conf); }, [this] {
    // said at the release: a process that ends may never destroy the plug-in
    std::lock_guard lk(mu_);
    closeLocked();
    sayLostLocked();
  });
}

Error PlgRawFile::DispatchData(const std::string&, const Any&, const Any& data, const Any&) {
  if (IsRelease()) return utils::NewError(kReleased);
  if (const auto* b = data.Get<utils::Bytes>()) ProcessBuffer(*b);
  return Error();
}

bool PlgRawFile::OnInputSubscribeCallback(const Any&, const std::string&, const Any&, const Any& data, const Any&,
                                          bool&) {
  if (const auto* b = data.Get<utils::Bytes>()) ProcessBuffer(*b);
  return true;
}

void PlgRawFile::ProcessBuffer(const utils::Bytes& buf) {
  bool arm = false;
  {
    std::lock_guard lk(mu_);
    if (filename_.empty()) return;
    const utils::Time now = clock_();
    if (checkNewFileLocked(now) < 0) {
      loseLocked(wanted_, buf.size(), {});
      return;
    }
    (void)tryWriteFileLocked(buf, now);
    if (!cache_.empty() && !flushArmed_) arm = flushArmed_ = true;
  }
  if (arm) armFlush();
}

void PlgRawFile::armFlush() {
  // what the cache holds reaches the file within a second, whether or not
  // more comes: a stream that pauses (or a process that dies) loses nothing
  std::weak_ptr<plgbasev0::ProjBasePlugin> weak = weak_from_this();
  utils::AfterExecute(Any(std::string("sys.raw.file.flush")), kFlushWait, [weak] {
    auto self = weak.lock();
    if (!self) return;
    auto* f = static_cast<PlgRawFile*>(self.get());
    std::lock_guard lk(f->mu_);
    f->flushArmed_ = false;
    std::string errText;
    if (!f->flushLocked(errText)) {
      f->failLocked(f->clock_(), kWarnWrite, kLogWrite, errText);
      f->closeLocked();
    }
  });
}

void PlgRawFile::ASyncProcessBuffer(const utils::Bytes& buf) {
  std::weak_ptr<plgbasev0::ProjBasePlugin> weak = weak_from_this();
  Error err = utils::DefaultWorkers().PostTaskFunc(Any(utils::Sprintf("rawfile_%d", CheckDNA())), [weak, buf] {
    if (auto self = weak.lock()) static_cast<PlgRawFile*>(self.get())->ProcessBuffer(buf);
  });
  if (err) utils::Log().WarnTypef(PlugId(), "%s", err.Msg());
}

void PlgRawFile::failLocked(utils::Time now, const char* warnFmt, const char* logFmt, const std::string& errText) {
  last_warning_ = utils::Sprintf(warnFmt, utils::DateTimeString2(now.ToLocal()), errText);
  ++errcnt_;
  if (last_err_t_.IsZero() || now.Sub(last_err_t_).WholeSeconds() > kErrLogGapSecs) {
    last_err_t_ = now;
    utils::Log().ErrTypef(PlugId(), logFmt, errcnt_, errText);
  }
}

int PlgRawFile::checkNewFileLocked(utils::Time now) {
  if (upflag_ == 1) {
    closeLocked();
    upflag_ = 0;
  }
  utils::Time base;
  if (timeflag_ == 1) {
    base = now.ToUTC();
  } else if (timeflag_ == 2) {
    base = now.Add(utils::kSecond * kGpsLeapSeconds).ToUTC();
  } else {
    base = now.ToLocal();
  }
  const std::string full = utils::ParseTimeFmt(filename_, base);
  wanted_ = full;
  if (full == lastfile_ && fd_ >= 0) return 0;
  closeLocked();
  // two outputs never write one file, whatever their patterns; a name
  // refused stays refused (the other output may let it go before this one ends)
  std::string& refused = refused_[full];
  if (refused.empty()) {
    const std::string label = utils::Sprintf("plug-in \"%s\" filename \"%s\"", PlugId(), filename_);
    refused = utils::ClaimOutputFile(this, label, full);
    if (refused.empty()) refused = utils::WrittenThroughLink(label, full);
  }
  if (!refused.empty()) {
    lastFailure_ = refused;
    failLocked(now, kWarnOpen, kLogOpen, refused);
    return -1;
  }
  if (Error err = utils::ForceCreateFilePath(full)) {
    lastFailure_ = "making the folder of \"" + full + "\" failed: " + err.Msg();
    failLocked(now, kWarnMkdir, kLogMkdir, err.Msg());
    return -1;
  }
  // non-blocking: a FIFO made since the claim gives no wait for a reader
  int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0660);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
    errno = EINVAL;
    refused = "\"" + full + "\" is no regular file: an output is written to a regular file";
  }
  if (fd >= 0) (void)::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
  if (fd < 0) {
    const std::string e = errnoText(errno);
    lastFailure_ = refused.empty() ? "opening \"" + full + "\" failed: " + e : refused;
    failLocked(now, kWarnOpen, kLogOpen, refused.empty() ? "\"" + full + "\": " + e : refused);
    return -1;
  }
  fd_ = fd;
  lastfile_ = full;
  cacheCap_ = static_cast<size_t>(wcacheSize_ > 0 ? wcacheSize_ : kDefaultWCacheSize);
  cache_.clear();
  cache_.reserve(cacheCap_);
  return 1;
}

bool PlgRawFile::flushLocked(std::string& errText) {
  if (fd_ < 0 || cache_.empty()) return true;
  size_t done = 0;
  bool ok = writeAll(fd_, cache_.data(), cache_.size(), done);
  if (!ok) {
    errText = "\"" + lastfile_ + "\": " + errnoText(errno);
    loseLocked(lastfile_, cache_.size() - done, "writing \"" + lastfile_ + "\" failed: " + errnoText(errno));
  }
  cache_.clear();
  return ok;
}

bool PlgRawFile::tryWriteFileLocked(const utils::Bytes& buf, utils::Time now) {
  if (fd_ < 0) {
    loseLocked(wanted_, buf.size(), {});
    return false;
  }
  std::string errText;
  bool ok = true;
  if (cache_.size() + buf.size() > cacheCap_) {
    ok = flushLocked(errText);
    // the buffer waited behind the cache: lost with it
    if (!ok) loseLocked(lastfile_, buf.size(), {});
    // a buffer larger than the cache goes straight to the file
    if (ok && buf.size() >= cacheCap_) {
      size_t done = 0;
      ok = writeAll(fd_, buf.data(), buf.size(), done);
      if (!ok) {
        errText = "\"" + lastfile_ + "\": " + errnoText(errno);
        loseLocked(lastfile_, buf.size() - done, "writing \"" + lastfile_ + "\" failed: " + errnoText(errno));
      }
    } else if (ok) {
      cache_.insert(cache_.end(), buf.begin(), buf.end());
    }
  } else {
    cache_.insert(cache_.end(), buf.begin(), buf.end());
  }
  if (ok) {
    lastWriteT_ = now;
    return true;
  }
  failLocked(now, kWarnWrite, kLogWrite, errText);
  closeLocked();
  return false;
}

void PlgRawFile::closeLocked() {
  if (fd_ < 0) return;
  std::string errText;
  if (!flushLocked(errText)) failLocked(clock_(), kWarnWrite, kLogWrite, errText);
  ::close(fd_);
  fd_ = -1;
  cache_.clear();
}

void PlgRawFile::CloseCurrentFile() {
  std::lock_guard lk(mu_);
  closeLocked();
}

std::pair<bool, utils::Time> PlgRawFile::GetPluginVal(int flag) const {
  std::lock_guard lk(mu_);
  if (flag == 0 && filename_.empty()) return {true, utils::Time()};
  return {true, lastWriteT_};
}

int PlgRawFile::GetPluginStatus(int) const {
  std::lock_guard lk(mu_);
  return filename_.empty() ? -1 : 0;
}

std::string PlgRawFile::LastFile() const {
  std::lock_guard lk(mu_);
  return lastfile_;
}
int64_t PlgRawFile::ErrCnt() const {
  std::lock_guard lk(mu_);
  return errcnt_;
}
std::string PlgRawFile::LastWarning() const {
  std::lock_guard lk(mu_);
  return last_warning_;
}

SuperValue PlgRawFile::StatusJSON() const {
  auto [ok, val] = GetPluginVal(0);
  const int st = GetPluginStatus(0);
  SuperValue v;
  std::lock_guard lk(mu_);
  v.SetKeyValue("filename", filename_);
  v.SetKeyValue("timeflag", int(timeflag_));
  v.SetKeyValue("last_write_t", utils::DateTimeString3(lastWriteT_));
  v.SetKeyValue("last_err_t", utils::DateTimeString3(last_err_t_));
  v.SetKeyValue("err_cnt", errcnt_);
  v.SetKeyValue("last_warning", last_warning_);
  v.SetKeyValue("lost-bytes", lostTotal_);
  v.SetKeyValue("lost", lostTextLocked());
  v.SetKeyValue("GetPluginVal_0", utils::Sprintf(kValFmt, ok, val));
  v.SetKeyValue("GetPluginStatus_0", utils::Sprintf(kStatusFmt, st));
  return v;
}

prjhttpserv::HttpResult PlgRawFile::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  prjhttp::JSON2TableRec(rec.RespW, PlugId(), StatusJSON().AsJSONBytesEx(false, false));
  return {};
}

std::pair<Any, Error> CreatePlgRawFileFunc(const AnyList& args) { return plgbasev0::CreatePlugin<PlgRawFile>(args); }

}  // namespace sys
