/*
 * Opens files and folders by relative name below one root folder, held as a descriptor rather than
 * as a path. Open screens the folder and fills fd_; until it succeeds, OpenBeneath answers EACCES.
 * OpenParent walks down through OpenBeneath and so shares its containment check. gHaveOpenat2 is
 * one setting for the whole process and decides whether the kernel or a realpath comparison keeps
 * names inside.
 */
#include "httpfs/RootDir.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace httpfs {

namespace fs = std::filesystem;

namespace {

// A failed statfs counts as not on /proc, so a root still to be made passes; RootRefusal tests its
// parents as well.
bool OnProc(const char* path) {
  struct statfs sf {};
  return ::statfs(path, &sf) == 0 && sf.f_type == PROC_SUPER_MAGIC;
}

// Whether the kernel resolves beneath a folder for us (openat2, Linux 5.6);
// a sandbox may refuse the call, then the resolved path is checked instead.
std::atomic<int> gHaveOpenat2{-1};

long Openat2(int dirfd, const char* path, int flags, mode_t mode) {
  open_how how{};
  how.flags = uint64_t(flags | O_CLOEXEC);
  // openat2 fails with EINVAL on a nonzero mode when nothing is created, where open would ignore
  // it.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
}

bool HaveOpenat2(int dirfd) {
  int v = gHaveOpenat2.load();
  if (v >= 0) return v == 1;
  long fd = Openat2(dirfd, ".", O_RDONLY | O_DIRECTORY, 0);
  const bool ok = fd >= 0 || (errno != ENOSYS && errno != EPERM);
  if (fd >= 0) ::close(int(fd));
  gHaveOpenat2.store(ok ? 1 : 0);
  return ok;
}

std::string RealPath(const std::string& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

bool Inside(const std::string& real, const std::string& root) {
  // The slash test keeps siblings out: with root "/srv/www" (8 characters), "/srv/www-old" has '-'
  // at index 8 and fails, "/srv/www/a" has '/' there and passes.
  return real == root || (real.size() > root.size() && real.compare(0, root.size(), root) == 0 && real[root.size()] == '/');
}

}  // namespace

void UseOpenat2Fallback(bool on) { gHaveOpenat2.store(on ? 0 : -1); }

std::string RootRefusal(const std::string& folder) {
  if (folder.empty()) return "empty root (the working folder)";
  std::error_code ec;
  fs::path abs = fs::absolute(folder, ec).lexically_normal();
  fs::path canon = fs::weakly_canonical(abs, ec);
  if (ec) canon = abs;  // unresolvable: judged by its text
  if (canon == canon.root_path() || abs == abs.root_path()) return "the root resolves to /";
  // any folder on the way counts: /proc/1/root itself reports the file system it leads to
  for (const fs::path& q : {abs, canon})
    for (fs::path p = q; !p.empty() && p != p.root_path(); p = p.parent_path())
      if (OnProc(p.c_str())) return "the root lies on /proc, which exposes /";
  return {};
}

RootDir::~RootDir() {
  if (fd_ >= 0) ::close(fd_);
}

int RootDir::Open(const std::string& folder, bool make) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!RootRefusal(folder).empty()) return EACCES;
  if (make) {
    std::error_code ec;
    fs::create_directories(folder, ec);
  }
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return errno;
  // checked on the opened folder too: the configured path may have changed
  struct statfs sf {};
  struct stat a {}, b {};
  bool refused = (::fstatfs(fd_, &sf) == 0 && sf.f_type == PROC_SUPER_MAGIC) ||
                 (::fstat(fd_, &a) == 0 && ::stat("/", &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino);
  if (refused) {
    ::close(fd_);
    fd_ = -1;
    return EACCES;
  }
  return 0;
}

int RootDir::OpenBeneath(const std::string& rel, int flags, mode_t mode, int& err) const {
  const std::string r = rel.empty() ? std::string(".") : rel;
  // c_str() ends at a NUL, so a name holding one would open a shorter name than the one given.
  if (fd_ < 0 || r[0] == '/' || r.find('\0') != std::string::npos) {
    err = EACCES;
    return -1;
  }
  if (HaveOpenat2(fd_)) {
    long fd = Openat2(fd_, r.c_str(), flags, mode);
    if (fd >= 0) return int(fd);
    // RESOLVE_BENEATH reports an escape as EXDEV; turned into EACCES it matches the fallback's
    // answer.
    err = errno == EXDEV ? EACCES : errno;
    return -1;
  }
  // without openat2: resolve, check, then open what was checked
  const std::string root = RealPath("/proc/self/fd/" + std::to_string(fd_));
  std::string target = root + "/" + r, real;
  // A file to be created may not exist yet and realpath would fail on it, so only its folder is
  // resolved: "a/new.txt" becomes the real path of a plus "/new.txt". The last name stays
  // unresolved, hence O_NOFOLLOW.
  if (flags & O_CREAT) {
    size_t slash = target.rfind('/');
    std::string dir = RealPath(target.substr(0, slash));
    if (dir.empty()) {
      err = errno;
      return -1;
    }
    real = dir + target.substr(slash);
    if (!Inside(dir, root)) real.clear();
    flags |= O_NOFOLLOW;
  } else {
    real = RealPath(target);
    if (real.empty()) {
      err = errno;
      return -1;
    }
    if (!Inside(real, root)) real.clear();
  }
  // An empty root must be refused here, since Inside would take any absolute path as lying below
  // it.
  if (root.empty() || real.empty()) {
    err = EACCES;
    return -1;
  }
  int fd = ::open(real.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) err = errno;
  return fd;
}

// Splits rel at slashes and drops empty and "." pieces: "a//b/./c.txt" gives the folders a and b
// and the base "c.txt". The caller closes the returned descriptor.
int RootDir::OpenParent(const std::string& rel, std::string& base, int& err) const {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    std::string el = rel.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (el == "..") {
      err = EACCES;
      return -1;
    }
    if (!el.empty() && el != ".") parts.push_back(el);
    if (j == std::string::npos) break;
    i = j + 1;
  }
  if (parts.empty()) {
    err = EISDIR;
    return -1;
  }
  base = parts.back();
  parts.pop_back();
  int parent = OpenBeneath(".", O_RDONLY | O_DIRECTORY, 0, err);
  std::string prefix;
  for (const auto& d : parts) {
    if (parent < 0) return -1;
    const std::string next = prefix.empty() ? d : prefix + "/" + d;
    // Opened from the root by the whole prefix, so a link such as "../x" is judged against the
    // root; parent serves only mkdirat.
    int f = OpenBeneath(next, O_RDONLY | O_DIRECTORY, 0, err);
    if (f < 0 && err == ENOENT) {
      // EEXIST means the folder was made in between; the second open picks it up.
      if (::mkdirat(parent, d.c_str(), 0777) != 0 && errno != EEXIST) {
        err = errno;
        ::close(parent);
        return -1;
      }
      f = OpenBeneath(next, O_RDONLY | O_DIRECTORY, 0, err);
    }
    ::close(parent);
    parent = f;
    prefix = next;
  }
  return parent;
}

}  // namespace httpfs
