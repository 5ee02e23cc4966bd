#pragma once
// A folder served or written to over HTTP. Names below it are resolved by
// the kernel without leaving it: ".." and symbolic links are followed only
// while they stay inside, so a link to "/etc" or "/proc/self/root" inside the
// folder leads nowhere. Folders that are, or expose, the whole file system
// ("/", anything on /proc) are refused as roots.
#include <sys/types.h>

#include <string>

namespace httpfs {

// Why the folder may not be a root ("" when it may). An empty text (the
// working folder, where the configuration lies) is refused too.
std::string RootRefusal(const std::string& folder);

// Resolves names as on kernels without openat2 (on) or as this kernel
// allows (off): the fallback's own checks are otherwise out of a test's reach.
void UseOpenat2Fallback(bool on);

class RootDir {
 public:
  RootDir() = default;
  ~RootDir();
  RootDir(const RootDir&) = delete;
  RootDir& operator=(const RootDir&) = delete;

  // Opens the folder; with make, missing folders are made first. 0 or an
  // errno value (EACCES for a refused root).
  int Open(const std::string& folder, bool make = false);

  // Opens a relative name below the root ("" or "." is the root itself).
  // Leaving the root gives EACCES. Returns the descriptor or -1 with err set.
  int OpenBeneath(const std::string& rel, int flags, mode_t mode, int& err) const;

  // For writing rel: makes its folders below the root and opens the last
  // one. The caller works on (parent descriptor, base name) with the *at
  // calls, which never follow a link in the base name.
  int OpenParent(const std::string& rel, std::string& base, int& err) const;

  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace httpfs
