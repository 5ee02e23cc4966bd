#pragma once
// Operating-system helpers: disk usage, standard-error redirection, container
// test, the stop signals of batch runs.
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

// Catches SIGINT and SIGTERM once each, without SA_RESTART so that a wait
// for a pipe's writer ends; a second one ends the process.
void CatchStopSignals();
// The SIGINT or SIGTERM that asked the run to stop, 0 while none did.
int StopSignal();
// Records a stop signal taken another way (sigtimedwait).
void SetStopSignal(int sig);
// "SIGINT", "SIGTERM" or "a signal".
const char* SignalName(int sig);

}  // namespace utils
