#pragma once
// Operating-system helpers: disk usage, standard-error redirection, container test.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "utils/Error.h"

namespace utils {

// An error from an errno value: "<context>: <system message>".
Error ErrnoError(int err, const std::string& context = {});

struct DiskStatus {
  uint64_t All = 0;
  uint64_t Used = 0;
  uint64_t Free = 0;

  // Free / All as a fraction.
  double FreePercent() const;
  // 100 * Free / All with the given decimals and " %".
  std::string FreePercentStr(int digits) const;
  // {"all":..,"used":..,"free":..}
  std::string ToJson() const;
};

std::pair<DiskStatus, Error> DiskUsage(const std::string& path);

// Makes descriptor 2 refer to the file; the name is not used.
Error RedirectStderr(int fd, const std::string& name);
Error RedirectStderr(std::FILE* f, const std::string& name);

bool IsInDocker();
// The same test with the three files looked up below root (tests).
bool IsInDockerAt(const std::string& root);

}  // namespace utils
