#include "utils/OsUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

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
void onStopSignal(int sig) { gStopSignal = sig; }
}  // namespace

void CatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int StopSignal() { return gStopSignal; }
void SetStopSignal(int sig) { gStopSignal = sig; }

const char* SignalName(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "a signal"; }

}  // namespace utils
