/*
 * Three timer-driven plug-ins watch the host: one re-reads a process's /proc status, one writes a
 * memory report, one deletes old files when disk space runs low. A timer tick only posts work to
 * the shared executor through a weak pointer, so a tick after the plug-in's end does nothing.
 * Settings arrive through ReloadConf, directly or by way of OnObjectNotify, whose release branch
 * closes the timer. The posted work copies the settings out under mu_ and then reads or deletes
 * files without the lock.
 */
#include "ornis/sys/SysMonitors.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "plg/plgbase/PlgBase.h"
#include "plg/plgbase/PlgStartup.h"
#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "utils/DetachedThread.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"
#include <thread>

namespace sys {

namespace {

constexpr const char* kDiskErr = "获取磁盘(%s)空间时出现了异常:%s";
constexpr const char* kNoCleanDir = "未配置监控目录";
constexpr const char* kDiskReport = "[%s]%s, 大小:%s, 可用:%s, %.2f %%";
constexpr const char* kCleaned = "清理文件数量:%d, 清理空间:%s";
constexpr const char* kNoFile = "[%s]没有符合条件的文件. ";
constexpr const char* kSizeErr = "获取文件[%s]大小信息失败:%v";
constexpr const char* kDeleteErr = "删除文件[%s]失败:%v, 加入到忽略队列";
constexpr const char* kDeleted = "删除早期文件[%s]成功";
constexpr const char* kCleanDirRefused = "清理目录[%s]被拒绝: 不能是根目录, 且须在清理根目录[%s]之内";

std::shared_ptr<utils::GroupTaskExecutor> executor() { return utils::DefaultGroupTaskExecutor(); }

// Posts fn in the plug-in's own group while the plug-in lives.
template <class P>
void postOwn(const std::weak_ptr<P>& wp, std::function<void(P&)> fn) {
  // This strong pointer ends with the call; the queued task holds only wp, so waiting work does
  // not keep a plug-in alive. Id and DNA number together form the group key.
  auto p = wp.lock();
  auto ex = executor();
  if (!p || !ex) return;
  (void)ex->PostTask(Any(p->PlugId() + "@" + std::to_string(p->PlugDNA())), [wp, fn] {
    // Locked again because the plug-in may be destroyed between posting and running; q then keeps
    // it alive until fn returns.
    if (auto q = wp.lock()) fn(*q);
  });
}

// The plug-in owns the timer, so the callback captures a weak pointer: a strong one would form a
// cycle, and the destructor that closes the timer would not run. The caller still has to set the
// interval.
template <class P>
std::shared_ptr<utils::Timer> makeTimer(const std::weak_ptr<P>& wp, std::function<void(P&)> fn) {
  auto t = utils::NewTimer();
  t->OnTimer = [wp, fn](const Any&) { postOwn<P>(wp, fn); };
  return t;
}

// The folder is below root (both resolved, links followed where they exist).
bool insideRoot(const std::string& dir, const std::string& root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path d = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  // The file system root is refused whatever the configured root is. An empty path equals its own
  // root path and is refused here too.
  if (ec || d == d.root_path()) return false;
  fs::path r = fs::weakly_canonical(fs::absolute(root, ec), ec);
  if (ec || r.empty() || r == r.root_path()) return false;
  // Compares whole path components, not characters: with root /data/app, /data/app/log passes,
  // while /data/application differs at the third component and fails. The root itself passes as
  // well.
  auto [ri, di] = std::mismatch(r.begin(), r.end(), d.begin(), d.end());
  return ri == r.end();
}

// Status tasks already queued test IsReleased before they send, so they stay silent after this.
void releaseEx(plgbase::InnerEx& ex) {
  ex.UnSubscribePre();
  ex.Release();
  ex.SetPlug(Any());
}

}  // namespace

// ------------------------------------------------------------------ process monitor

SysLinuxMonitor::SysLinuxMonitor() : ex_(plgbase::NewInnerEx()) {}
// Covers a plug-in destroyed without a release notification.
SysLinuxMonitor::~SysLinuxMonitor() {
  if (timer_) timer_->Close();
}

// Runs on the executor for a timer tick and directly in OnHttpStatus, so two reads can overlap;
// the one that takes the lock last sets the stored result.
void SysLinuxMonitor::ReloadProcInfo() {
  std::string pid;
  {
    std::lock_guard lk(mu_);
    // An empty pid stands for this process; the number is stored and stays until a configuration
    // replaces it.
    if (pid_.empty()) pid_ = std::to_string(::getpid());
    pid = pid_;
  }
  // Counts attempts, failed ones included.
  reads_.fetch_add(1);
  std::string status, err;
  // The pid becomes part of a path, so text such as "12/../1" is turned into an error before a
  // file is opened.
  bool digits = !pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos;
  if (!digits) {
    err = utils::Sprintf("strconv.Atoi: parsing \"%s\": invalid syntax", pid);
  } else {
    std::ifstream f("/proc/" + pid + "/status");
    if (!f) {
      err = "open /proc/" + pid + "/status: no such file or directory";
    } else {
      std::ostringstream ss;
      ss << f.rdbuf();
      status = ss.str();
    }
  }
  int64_t mem = 0;
  if (err.empty()) {
    // Kernel threads have no such line; mem then stays 0 and the earlier figure is kept below.
    auto p = status.find("VmRSS:");
    if (p != std::string::npos) {
      auto e = status.find('\n', p);
      // Takes what follows the six characters of the label up to the line's end. For "VmRSS:
      // 1234 kB" at p = 0 the newline is at e = 16, so 16 - 0 - 6 = 10 characters go to the trim.
      // Without a newline the rest of the text is taken.
      mem = utils::HumanSizeStrToSize(utils::TrimSpaceCRLF(status.substr(p + 6, e == std::string::npos ? e : e - p - 6)));
    }
  }
  std::lock_guard lk(mu_);
  // Stamped for a failed read too, so the one-second limit in OnHttpStatus also holds back
  // repeated failing reads.
  pid_status_t_ = utils::Time::Now();
  if (!err.empty()) {
    // The error text replaces the status, while the memory figure keeps its last good value.
    pid_status_ = err;
    return;
  }
  if (mem > 0) pid_meminfo_ = mem;
  pid_status_ = status;
}

std::string SysLinuxMonitor::PidStatus() const {
  std::lock_guard lk(mu_);
  return pid_status_;
}

int64_t SysLinuxMonitor::PidMemInfo() const {
  std::lock_guard lk(mu_);
  return pid_meminfo_;
}

Error SysLinuxMonitor::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return Error();
  std::weak_ptr<SysLinuxMonitor> wp = std::dynamic_pointer_cast<SysLinuxMonitor>(shared_from_this());
  ex_->ConfigOwnerPlug(Any(shared_from_this()));
  {
    std::lock_guard lk(mu_);
    if (!timer_) {
      timer_ = makeTimer<SysLinuxMonitor>(wp, [](SysLinuxMonitor& m) { m.ReloadProcInfo(); });
      // Set only when the timer is made, so a reload does not restart the 30-second interval.
      timer_->ConfigInterval(utils::kSecond * 30, 0);
    }
  }
  SuperValue so = conf.ValueByName("status_o");
  (void)ex_->ReloadConf(so);
  if (conf.Exists("pid")) {
    std::lock_guard lk(mu_);
    // The new process is first read at the next tick, or by a status request that finds the stored
    // text older than a second.
    pid_ = plgbase::ReplacePlaceholder(conf.StringByName("pid", ""));
  }
  (void)ex_->ReloadTaskConf(so, [wp] {
    postOwn<SysLinuxMonitor>(wp, [](SysLinuxMonitor& m) {
      if (m.ex_->IsReleased()) return;
      m.ex_->SendTaskTopic([&m](SuperValue& v) {
        v.SetKeyValue("plugid", m.PlugId());
        v.SetKeyValue("t", utils::Time::Now().UnixSec());
        // Sending does not trigger a read: these are the figures of the last ReloadProcInfo, empty
        // and 0 before the first one.
        v.SetKeyValue("pid-status", m.PidStatus());
        v.SetKeyValue("mem", m.PidMemInfo());
      });
    });
  }, nullptr, nullptr);
  return Error();
}

std::pair<Any, Error> SysLinuxMonitor::OnObjectNotify(const Any&, int code, const Any& arg) {
  return ReloadOrRelease(code, arg, [this](SuperValue c) { return ReloadConf(c); }, [this] {
    // Done before mu_ is taken, so nothing that runs during the release finds this lock held.
    releaseEx(*ex_);
    std::lock_guard lk(mu_);
    if (timer_) timer_->Close();
  });
}

prjhttpserv::HttpResult SysLinuxMonitor::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  if (rec.QryAsInt("type", 0) != 0) {
    rec.ResponseText("");
    return {};
  }
  bool stale;
  {
    std::lock_guard lk(mu_);
    // The limit is one second in nanoseconds: text read 0.4 s ago gives 400000000 and is served as
    // it is.
    stale = utils::Time::Now().UnixNanos() - pid_status_t_.UnixNanos() > 1000000000LL;
  }
  // Must stay outside the locked blocks, since ReloadProcInfo takes mu_ itself and std::mutex is
  // not recursive.
  if (stale) ReloadProcInfo();
  std::lock_guard lk(mu_);
  rec.ResponseText(utils::Sprintf("%s=============\n%s", utils::DateTimeString2(pid_status_t_), pid_status_));
  return {};
}

// ------------------------------------------------------------------ memory report

namespace {
// Gives 0 when the file cannot be read or has no such line.
int threadCount() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Threads:", 0) == 0) return static_cast<int>(utils::StrToInt64Def(utils::TrimSpaceCRLF(line.substr(8)), 0));
  return 0;
}
}  // namespace

SysMonitor::~SysMonitor() {
  if (timer_) timer_->Close();
}

std::string SysMonitor::RefreshMemInfo() {
  // no collector here: no collection time, share or pause; tasks are the threads
  const int threads = threadCount();
  return plgnet::MemInfoLine() +
         utils::Sprintf("上次回收时间：%s，垃圾回收占用服务CPU时间比：%.1f，总STW：%v, ", utils::DateTimeString2(utils::Time()),
                        0.0, utils::Duration{0}) +
         utils::Sprintf("并发任务数量：%d,", threads) + utils::Sprintf("当前线程数量：%d\r\n", threads);
}

// The list gets an entry even when no log file is configured; only the append depends on the
// pattern.
void SysMonitor::Report() {
  const std::string r = RefreshMemInfo();
  std::string pattern;
  {
    std::lock_guard lk(mu_);
    pattern = logfile_;
  }
  msglst_->LogMsg("%s", r);
  if (pattern.empty()) return;
  // Expanded at each report, so a pattern that holds a date moves on to a new file when the date
  // changes.
  const std::string name = utils::ParseTimeFmt(pattern, utils::Time::Now());
  if (name.empty()) return;
  (void)utils::AppendFileEx(name, utils::Sprintf("[%s]%s\r\n", utils::DateTimeString2(utils::Time::Now()), r), true);
}

int SysMonitor::ReportCount() const {
  return msglst_->Count();
}

Error SysMonitor::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return Error();
  std::weak_ptr<SysMonitor> wp = std::dynamic_pointer_cast<SysMonitor>(shared_from_this());
  bool first = false;
  {
    std::lock_guard lk(mu_);
    // Unlike the pid above, a configuration without this key clears the value and so ends the
    // appending.
    logfile_ = conf.StringByName("logfile", "");
    inDocker_ = utils::IsInDocker();
    if (!timer_) {
      first = true;
      timer_ = makeTimer<SysMonitor>(wp, [](SysMonitor& m) { m.Report(); });
      timer_->ConfigInterval(utils::kSecond * 300, 0);
    }
  }
  if (first) {
    // Gives one extra report about 30 seconds after the first configuration. The sleep has a
    // thread of its own so that it holds up no executor task, and the weak pointer lets the
    // plug-in go meanwhile.
    utils::StartDetached([wp] {
      std::this_thread::sleep_for(std::chrono::seconds(30));
      postOwn<SysMonitor>(wp, [](SysMonitor& m) { m.Report(); });
    });
  }
  return Error();
}

std::pair<Any, Error> SysMonitor::OnObjectNotify(const Any&, int code, const Any& arg) {
  return ReloadOrRelease(code, arg, [this](SuperValue c) { return ReloadConf(c); }, [this] {
    std::lock_guard lk(mu_);
    if (timer_) timer_->Close();
  });
}

// Type 99 builds a fresh report, type 2 lists the stored ones, and other values, or none, give a
// page linking to both.
prjhttpserv::HttpResult SysMonitor::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  const int type = rec.QryAsInt("type", 0);
  if (type == 99) {
    bool docker;
    std::string pattern;
    {
      std::lock_guard lk(mu_);
      docker = inDocker_;
      pattern = logfile_;
    }
    rec.ResponseBuf(utils::Sprintf("now:%s\n", utils::DateTimeString2(utils::Time::Now())) +
                    utils::Sprintf("indocker:%v\n", docker) + "mem:\n" + RefreshMemInfo() + "logfile:" + pattern);
  } else if (type == 2) {
    rec.ResponseSyncListNEx(*msglst_);
  } else {
    prjhttp::ResponseBodyHtml(rec.RespW, "<div><a href=\"status?type=99\">status</a></div>"
                                         "<div><a href=\"status?type=2&n=100&searchval=\">msglist</a></div>");
  }
  return {};
}

// ------------------------------------------------------------------ disk monitor

std::pair<int, int64_t> DeletePreFile(const std::string& id, const std::string& dir, int64_t freeBytes, double fraction,
                                      const DiskUsageFunc& usage) {
  // Holds paths that could not be removed. Without it the same oldest file would be picked again
  // after each failure and the loop would not end.
  std::set<std::string> ignore;
  int n = 0;
  int64_t bytes = 0;
  for (;;) {
    // Measured anew before each deletion, because removing a file need not free its size at once,
    // for instance while a process still has it open.
    auto [du, err] = usage(dir);
    if (err) {
      utils::Log().ErrTypef(id, kDiskErr, dir, err.Msg());
      break;
    }
    const bool byBytes = freeBytes > 0 && static_cast<int64_t>(du.Free) < freeBytes;
    // The fraction is a share of the whole: 15 free of 1000 is 0.015, which is below 0.02 and
    // calls for a deletion. Values outside 0 to 1 switch this test off, as a byte limit of 0 does
    // for the other.
    const bool byFrac = fraction > 0 && fraction < 1 && du.All > 0 &&
                        static_cast<double>(du.Free) / static_cast<double>(du.All) < fraction;
    if (!byBytes && !byFrac) break;
    auto [path, serr] = utils::SearchAFile(
        dir, 0, 5,
        [&](const utils::FileEntry* picked, const utils::FileEntry& e, const std::string&, const std::string& d) {
          // d + e.name has to spell a path just as SearchAFile returns it, or an ignored file
          // would not be recognised.
          if (!e.is_regular || ignore.count(d + e.name)) return false;
          // Accepting an entry makes it the new pick, so the smallest modification time wins; on a
          // tie the one seen first stays.
          return !picked || e.mtime < picked->mtime;
        },
        [](const std::string&, const Error&) { return true; });
    // Also the way out when the files left are all in the ignore set.
    if (path.empty()) {
      utils::Log().WarnTypef(id, kNoFile, dir);
      break;
    }
    std::error_code ec;
    // Read before the removal, as it is gone afterwards. A file of unknown size is still deleted
    // but adds 0 to the total.
    int64_t size = static_cast<int64_t>(std::filesystem::file_size(path, ec));
    if (ec) {
      utils::Log().ErrTypef(id, kSizeErr, path, ec.message());
      size = 0;
    }
    // remove gives false without an error when the file has already vanished; that is treated as a
    // failure and not counted.
    if (!std::filesystem::remove(path, ec) || ec) {
      ignore.insert(path);
      utils::Log().ErrTypef(id, kDeleteErr, path, ec ? ec.message() : std::string("not removed"));
      continue;
    }
    utils::Log().InfoTypef(id, kDeleted, path);
    ++n;
    bytes += size;
  }
  return {n, bytes};
}

SysDriverMonitor::SysDriverMonitor() : ex_(plgbase::NewInnerEx()) {}
SysDriverMonitor::~SysDriverMonitor() {
  if (cleanTimer_) cleanTimer_->Close();
}

// Keys that are absent leave their settings unchanged, so a partial configuration is enough.
Error SysDriverMonitor::ReloadConf(SuperValue conf) {
  std::weak_ptr<SysDriverMonitor> wp = std::dynamic_pointer_cast<SysDriverMonitor>(shared_from_this());
  ex_->ConfigOwnerPlug(Any(shared_from_this()));
  SuperValue so = conf.ValueByName("status_o");
  (void)ex_->ReloadConf(so);
  {
    std::lock_guard lk(mu_);
    // Handled before cleanFileDir, which is checked against it. A new root alone does not recheck
    // the stored folder here; DoDeletePreFile does that at each run.
    if (conf.Exists("clean-root")) cleanRoot_ = conf.StringByName("clean-root", "");
    if (cleanRoot_.empty()) cleanRoot_ = plgbase::AppRoot();
    if (conf.Exists("cleanFileDir")) {
      std::string d = conf.StringByName("cleanFileDir", "");
      // deleting reaches every file below the folder: never "/" nor outside the root
      if (!d.empty() && !insideRoot(d, cleanRoot_)) {
        utils::Log().WarnTypef(PlugId(), kCleanDirRefused, d, cleanRoot_);
        d.clear();
      }
      // A refused folder is stored as empty, so it also replaces an earlier valid one and cleaning
      // stops.
      cleanFileDir_ = d;
    }
    if (conf.Exists("monitorDriver")) monitorDriver_ = conf.StringByName("monitorDriver", "");
    if (conf.ExistsByPath("cleanTrigger.free"))
      cleanTrigger_FreeSize_ = utils::SizeStrToSize(conf.StringByPath("cleanTrigger.free", ""));
    // Used as a share despite the key: 0.05 means 5 %, while 5 would switch the test off in
    // DeletePreFile.
    if (conf.ExistsByPath("cleanTrigger.percent")) cleanTrigger_Percent_ = conf.Float64ByPath("cleanTrigger.percent", 0);
  }
  (void)ex_->ReloadTaskConf(so, [wp] {
    postOwn<SysDriverMonitor>(wp, [](SysDriverMonitor& m) {
      if (m.ex_->IsReleased()) return;
      m.ex_->SendTaskTopic([&m](SuperValue& v) { m.FillStatus(v); });
    });
  }, nullptr, nullptr);
  if (conf.Exists("interval")) {
    const int64_t secs = conf.AsInt64("interval", 0);
    std::lock_guard lk(mu_);
    // Without an interval in the configuration no timer exists and no clean-up is scheduled; a
    // later reload reuses the timer.
    if (!cleanTimer_) cleanTimer_ = makeTimer<SysDriverMonitor>(wp, [](SysDriverMonitor& m) { m.DoDeletePreFile(); });
    cleanTimer_->ConfigInterval(secs > 0 ? utils::kSecond * secs : utils::Duration{0}, 0);
  }
  return Error();
}

void SysDriverMonitor::FillStatus(SuperValue& v) {
  std::string drv, dir;
  bool cleaned;
  utils::Time t;
  {
    std::lock_guard lk(mu_);
    drv = monitorDriver_;
    dir = cleanFileDir_;
    cleaned = cleaned_;
    t = lastCleanUpT_;
  }
  v.SetKeyValue("plugid", PlugId());
  v.SetKeyValue("t", utils::Time::Now().UnixSec());
  auto [du, err] = Usage(drv);
  // A failed query drops only the drive fields; the rest of the status is still sent.
  if (err) {
    utils::Log().ErrTypef(PlugId(), kDiskErr, drv, err.Msg());
  } else {
    v.SetKeyValue("monitor-driver", drv);
    v.SetKeyValue("monitor-driver-all", static_cast<int64_t>(du.All));
    v.SetKeyValue("monitor-driver-free", static_cast<int64_t>(du.Free));
  }
  // Receivers must expect these two fields to be missing until a first run has passed its checks.
  if (cleaned) {
    v.SetKeyValue("clear-dir", dir);
    v.SetKeyValue("driver-clean-t", t.UnixSec());
  }
}

// Measures the monitored drive, whereas DeletePreFile measures the folder being cleaned; the two
// may lie on different file systems.
bool SysDriverMonitor::printDiskUsage(const std::string& label) {
  std::string drv, dir;
  {
    std::lock_guard lk(mu_);
    drv = monitorDriver_;
    dir = cleanFileDir_;
  }
  auto [du, err] = Usage(drv);
  if (err) {
    utils::Log().ErrTypef(PlugId(), kDiskErr, drv, err.Msg());
    return false;
  }
  const double pct = du.All ? static_cast<double>(du.Free) * 100.0 / static_cast<double>(du.All) : 0.0;
  utils::Log().InfoTypef(PlugId(), kDiskReport, dir, label, utils::HumanFilesizeU(du.All), utils::HumanFilesizeU(du.Free),
                         pct);
  return true;
}

void SysDriverMonitor::DoDeletePreFile() {
  std::string dir, root;
  int64_t freeBytes;
  double frac;
  {
    std::lock_guard lk(mu_);
    dir = cleanFileDir_;
    root = cleanRoot_;
    freeBytes = cleanTrigger_FreeSize_;
    frac = cleanTrigger_Percent_;
  }
  if (dir.empty()) {
    utils::Log().InfoTypef(PlugId(), kNoCleanDir);
    return;
  }
  // checked again: a link on the way may have been changed since
  if (!insideRoot(dir, root)) {
    utils::Log().WarnTypef(PlugId(), kCleanDirRefused, dir, root);
    return;
  }
  // If the drive's space cannot be read, the run ends before a file is deleted.
  if (!printDiskUsage("清理前")) return;
  {
    std::lock_guard lk(mu_);
    // Set before the deletions, so it is the start of the run and counts even if no file has to
    // go.
    lastCleanUpT_ = utils::Time::Now();
    cleaned_ = true;
  }
  // Called without mu_, because a long clean-up would otherwise block FillStatus and ReloadConf.
  auto [n, bytes] = DeletePreFile(PlugId(), dir, freeBytes, frac, Usage);
  if (n > 0) {
    utils::Log().InfoTypef(PlugId(), kCleaned, n, utils::HumanFilesizeU(static_cast<uint64_t>(bytes)));
    printDiskUsage("清理后");
  }
}

std::pair<Any, Error> SysDriverMonitor::OnObjectNotify(const Any&, int code, const Any& arg) {
  return ReloadOrRelease(code, arg, [this](SuperValue c) { return ReloadConf(c); }, [this] {
    releaseEx(*ex_);
    std::lock_guard lk(mu_);
    if (cleanTimer_) cleanTimer_->Close();
  });
}

namespace {
template <class P>
std::pair<Any, Error> createMonitor(const AnyList& args) {
  // Has to be a shared pointer, since the monitors call shared_from_this in ReloadConf.
  auto p = std::make_shared<P>();
  if (!args.empty() && args[0].IsText()) p->SetPlugID(*args[0].Get<std::string>());
  p->CheckDNA();
  return {Any(p), Error()};
}
}  // namespace

std::pair<Any, Error> CreateSysLinuxMonitorPlugFunc(const AnyList& args) { return createMonitor<SysLinuxMonitor>(args); }
std::pair<Any, Error> CreateSysMonitorPlugFunc(const AnyList& args) { return createMonitor<SysMonitor>(args); }
std::pair<Any, Error> CreateSysDriverMonitorPlugFunc(const AnyList& args) { return createMonitor<SysDriverMonitor>(args); }

}  // namespace sys
