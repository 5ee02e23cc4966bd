#pragma once
// Operating-system helpers: disk usage, standard-error redirection, container
// test, the stop signals of batch runs.
#include <signal.h>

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

// The stop signals of a batch run: SIGINT, SIGTERM and SIGHUP. The first
// asks the run to stop (StopSignal; no SA_RESTART, so that a wait for a
// pipe's writer ends); a second one ends the process at once, after it has
// removed the files held by RemoveOnSecondSignal. SIGXFSZ is ignored: a
// write beyond a file-size limit fails (EFBIG) as on a full disk, and the
// run's failed-write handling says so.
void CatchStopSignals();
// SIGINT, SIGTERM and SIGHUP, for a thread that blocks them and takes them
// with sigtimedwait
void StopSignalSet(sigset_t* set);
// The stop signal that asked the run to stop, 0 while none did.
int StopSignal();
// Records a stop signal taken another way (sigtimedwait).
void SetStopSignal(int sig);
// "SIGINT", "SIGTERM", "SIGHUP" or "a signal".
const char* SignalName(int sig);
// A temporary file that a second stop signal removes before it ends the
// process (at most 16 at a time; false when full). Forget it before or
// after removing it: a path is only unlinked, never opened.
bool RemoveOnSecondSignal(const std::string& path);
void ForgetOnSecondSignal(const std::string& path);

}  // namespace utils
