#include "utils/OsUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fmt/format.h>
#include <fmt/printf.h>

namespace utils {

Error ErrnoError(int err, const std::string& context) {
  std::string t = context.empty() ? std::string() : context + ": ";
  t += std::strerror(err);
  return NewError(t);
}

double DiskStatus::FreePercent() const { return double(Free) / double(All); }

std::string DiskStatus::FreePercentStr(int digits) const {
  std::string f = "%." + std::to_string(digits) + "f %%";
  return fmt::sprintf(f, 100.0 * double(Free) / double(All));
}

std::string DiskStatus::ToJson() const {
  return fmt::format("{{\"all\":{},\"used\":{},\"free\":{}}}", All, Used, Free);
}

std::pair<DiskStatus, Error> DiskUsage(const std::string& path) {
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0) return {DiskStatus{}, ErrnoError(errno, path)};
  DiskStatus d;
  uint64_t bs = uint64_t(fs.f_bsize);
  d.All = uint64_t(fs.f_blocks) * bs;
  d.Free = uint64_t(fs.f_bfree) * bs;
  d.Used = bs * (uint64_t(fs.f_blocks) - uint64_t(fs.f_bfree));
  return {d, Error()};
}

Error RedirectStderr(int fd, const std::string&) {
  std::fflush(stderr);
  if (::dup2(fd, 2) < 0) return ErrnoError(errno, "dup2");
  return Error();
}

Error RedirectStderr(std::FILE* f, const std::string& name) {
  if (!f) return NewError("no file");
  std::fflush(f);
  return RedirectStderr(::fileno(f), name);
}

namespace {
// 1: shows "docker"; 0: read and does not; -1: cannot open or read nothing.
int CgroupShowsDocker(const std::string& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return -1;
  return std::string_view(buf, size_t(n)).find("docker") != std::string_view::npos ? 1 : 0;
}
}  // namespace

bool IsInDockerAt(const std::string& root) {
  struct stat st {};
  if (::lstat((root + "/.dockerenv").c_str(), &st) == 0) return true;
  int r = CgroupShowsDocker(root + "/proc/self/cgroup");
  if (r >= 0) return r == 1;
  return CgroupShowsDocker(root + "/proc/1/cgroup") == 1;
}

bool IsInDocker() { return IsInDockerAt(""); }

namespace {

volatile std::sig_atomic_t gStopSignal = 0;

// The files of RemoveOnSecondSignal: a slot is free (0), being changed (1)
// or holds a path (2); the handler reads only slots that hold one.
struct RemoveSlot {
  std::atomic<int> state{0};
  char path[4096];
};
RemoveSlot gRemove[16];

void onStopSignal(int sig) {
  if (gStopSignal == 0) {
    gStopSignal = sig;
    return;
  }
  const int saved = errno;
  for (auto& s : gRemove)
    if (s.state.load() == 2) ::unlink(s.path);
  errno = saved;
  // the default action of this signal ends the process once the handler returns
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void StopSignalSet(sigset_t* set) {
  sigemptyset(set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(set, sig);
}

void CatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  // the handler is not entered twice at once: a second signal waits for the first's return
  StopSignalSet(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  ::signal(SIGXFSZ, SIG_IGN);
}

int StopSignal() { return gStopSignal; }
void SetStopSignal(int sig) { gStopSignal = sig; }

const char* SignalName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

bool RemoveOnSecondSignal(const std::string& path) {
  if (path.empty() || path.size() >= sizeof(gRemove[0].path)) return false;
  for (auto& s : gRemove) {
    int free = 0;
    if (!s.state.compare_exchange_strong(free, 1)) continue;
    std::memcpy(s.path, path.c_str(), path.size() + 1);
    s.state.store(2);
    return true;
  }
  return false;
}

void ForgetOnSecondSignal(const std::string& path) {
  for (auto& s : gRemove) {
    int held = 2;
    if (s.state.load() != 2 || path != s.path) continue;
    if (s.state.compare_exchange_strong(held, 1)) s.state.store(0);
  }
}

}  // namespace utils
