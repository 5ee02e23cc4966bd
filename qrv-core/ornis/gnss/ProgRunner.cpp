#include "ornis/gnss/ProgRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "utils/Format.h"

extern char** environ;

namespace gnsstools {

namespace {

std::string exitText(int status) {
  if (WIFEXITED(status)) return utils::Sprintf("exit status %d", int64_t(WEXITSTATUS(status)));
  if (WIFSIGNALED(status)) return utils::Sprintf("signal: %s", std::string(strsignal(WTERMSIG(status))));
  return utils::Sprintf("wait status %d", int64_t(status));
}

}  // namespace

std::string ProgRunText(const ProgRun& run) {
  std::string s = run.program;
  for (const auto& a : run.args) s += " " + a;
  return s;
}

utils::Error RunProgram(const ProgRun& run) {
  if (run.program.empty()) return utils::NewError("未配置程序");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!run.inheritStdin) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (!run.inheritStdout) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // its own process group: a time-out ends whatever the program started
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(run.program.c_str()));
  for (const auto& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, run.program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return utils::NewError(utils::Sprintf("fork/exec %s: %s", run.program, std::string(strerror(rc))));
  using Clock = std::chrono::steady_clock;
  const bool limited = run.limit.Nanoseconds() > 0;
  const auto deadline = Clock::now() + std::chrono::nanoseconds(run.limit.Nanoseconds());
  int status = 0;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) return utils::NewError(utils::Sprintf("wait: %s", std::string(strerror(errno))));
    if (limited && Clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return utils::NewError(utils::Sprintf("运行超时(%.0f s), 已结束", run.limit.Seconds()));
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) return utils::NewError(exitText(status));
  return utils::Error();
}

}  // namespace gnsstools
