#include "utils/Panic.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "utils/CallStack.h"
#include "utils/DetachedThread.h"
#include "utils/Error.h"
#include "utils/FileUtils.h"
#include "utils/LocalText.h"
#include "utils/OsUtils.h"
#include "utils/Startup.h"
#include "utils/StrUtils.h"
#include "utils/TimeUtils.h"
#include "utils/UtilsMsgs.h"

namespace utils {

std::atomic<bool> PanicGuardSwitch{true};

namespace {

std::atomic<uint32_t> g_dump_counter{0};
// Never destroyed: guarded threads may still fail while the process ends.
struct PanicHook {
  std::mutex mu;
  std::function<void(const std::string&, const std::string&)> cb;
};
PanicHook& Hook() {
  static PanicHook* h = new PanicHook();
  return *h;
}

int g_fatal_fd = -1;
int g_saved_stderr = -1;

void Out(std::FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

void CallGlobalHook(const std::string& failure, const std::string& stack) {
  std::function<void(const std::string&, const std::string&)> cb;
  {
    std::lock_guard<std::mutex> lk(Hook().mu);
    cb = Hook().cb;
  }
  if (cb) {
    try {
      cb(failure, stack);
    } catch (...) {
    }
  }
}

struct DumpFile {
  int fd = -1;
  std::string name;
  Error err;
};

// Steps shared by the dump handlers: count, make the folder, open the file.
DumpFile OpenDump() {
  DumpFile d;
  uint32_t n = g_dump_counter.fetch_add(1) + 1;
  (void)ForceCreatePath(Startup().log_folder);
  d.name = DumpFileName(n);
  d.fd = ::open(d.name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
  if (d.fd < 0) d.err = ErrnoError(errno, "open " + d.name);
  return d;
}

void WriteFd(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    off += size_t(n);
  }
}

void DumpPlain(const std::string& failure, const std::string& stack) {
  DumpFile d = OpenDump();
  if (d.fd < 0) {
    Out(stderr, std::string(msgs::kDumpSaveFailed) + " " + d.err.Msg() + "\n" + msgs::kCaughtFailure + " " +
                    failure + "\n" + msgs::kFailureStack + " " + stack + "\n");
    return;
  }
  Out(stdout, std::string(msgs::kDumpSavedTo) + " " + d.name + "\n");
  WriteFd(d.fd, failure + "\r\n");
  WriteFd(d.fd, "========\r\n");
  Out(stdout, "has error\n" + failure + "\ndebug stack output:\n");
  WriteFd(d.fd, stack);
  Out(stdout, stack + "\n");
  ::close(d.fd);
}

void DumpDebugString(const std::string& failure, const std::string& stack, const std::string& dbg) {
  DumpFile d = OpenDump();
  if (d.fd < 0) {
    Out(stdout, std::string(msgs::kDumpSaveFailed) + " " + d.err.Msg() + "\n" + msgs::kCaughtFailure + " " +
                    failure + "\n" + msgs::kFailureStack + " " + stack + "\n" + msgs::kData + " " + dbg + "\n");
    return;
  }
  Out(stdout, std::string(msgs::kDumpSavedTo) + " " + d.name + "\n");
  WriteFd(d.fd, failure + "\r\n");
  WriteFd(d.fd, "========\r\n");
  Out(stdout, "has error\n" + failure + "\ndebug stack output:\n");
  WriteFd(d.fd, stack + "\n" + msgs::kData + dbg);
  ::close(d.fd);
}

void DumpDebugBuf(const std::string& failure, const std::string& stack, const std::string& dbg,
                  std::span<const uint8_t> buf) {
  std::string hex = BufToHexStr(std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()), 0, " ");
  DumpFile d = OpenDump();
  if (d.fd < 0) {
    Out(stdout, std::string(msgs::kDumpSaveFailed) + " " + d.err.Msg() + "\n" + msgs::kCaughtFailure + " " +
                    failure + "\n" + msgs::kFailureStack + " " + stack + "\n" + msgs::kInfo + " " + dbg + "\n" +
                    msgs::kData + " " + hex + "\n");
    return;
  }
  Out(stdout, std::string(msgs::kDumpSavedTo) + " " + d.name + "\n");
  WriteFd(d.fd, '[' + NowString() + "]" + failure + "\r\n");
  WriteFd(d.fd, "========\r\n");
  Out(stdout, "has error\n" + failure + "\ndebug stack output:\n" + stack + "\n");
  WriteFd(d.fd, stack + "\n" + msgs::kInfo + dbg + "\n" + msgs::kData + hex);
  ::close(d.fd);
}

template <class OnFailure>
bool Guard(const std::function<void()>& f, OnFailure on_failure) {
  try {
    if (f) f();
    return false;
  } catch (...) {
    std::exception_ptr e = std::current_exception();
    try {
      on_failure(e);
    } catch (...) {
      // A failing report must not undo the take-over.
    }
    return true;
  }
}

}  // namespace

void SetPanicCallback(std::function<void(const std::string&, const std::string&)> cb) {
  std::lock_guard<std::mutex> lk(Hook().mu);
  Hook().cb = std::move(cb);
}

std::string FailureText(const std::exception_ptr& e) {
  if (!e) return "<nil>";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "<nil>";
  } catch (const Error& er) {
    return er.Msg();
  } catch (...) {
    return "unknown failure";
  }
}

std::string StackText(int skip) { return StackCapture::Take(skip + 1).Text(); }

bool PanicHandler(const std::function<void()>& f) {
  return Guard(f, [](const std::exception_ptr& e) {
    std::string failure = FailureText(e), stack = StackText(0);
    CallGlobalHook(failure, stack);
    DumpPlain(failure, stack);
  });
}

bool PanicHandlerWithDebugString(const std::string& debug, const std::function<void()>& f) {
  return Guard(f, [&](const std::exception_ptr& e) {
    std::string failure = FailureText(e), stack = StackText(0);
    CallGlobalHook(failure, stack);
    DumpDebugString(failure, stack, debug);
  });
}

bool PanicHandlerWithDebugBuf(const std::string& debug, std::span<const uint8_t> buf,
                              const std::function<void()>& f) {
  return Guard(f, [&](const std::exception_ptr& e) {
    std::string failure = FailureText(e), stack = StackText(0);
    CallGlobalHook(failure, stack);
    DumpDebugBuf(failure, stack, debug, buf);
  });
}

bool PanicHandlerWithPrint(const std::function<void()>& f) {
  return Guard(f, [](const std::exception_ptr& e) {
    Out(stdout, fmt::format("err:{}, stack:{}\n", FailureText(e), StackText(0)));
  });
}

bool PanicHandlerCallBack(const std::function<void(const std::string&)>& cb,
                          const std::function<void()>& f) {
  return Guard(f, [&](const std::exception_ptr& e) {
    if (cb) cb(FailureText(e));
  });
}

bool TryCatchPanic(const std::function<void(const std::string&, const std::string&)>& cb,
                   const std::function<void()>& f) {
  return Guard(f, [&](const std::exception_ptr& e) {
    if (cb) cb(FailureText(e), StackText(0));
  });
}

void SpawnGuarded(std::function<void()> f) {
  utils::StartDetached([f = std::move(f)] {
    if (PanicGuardSwitch.load())
      PanicHandler(f);
    else
      f();
  });
}

std::string DumpFileName(uint32_t n) {
  const auto& s = Startup();
  return fmt::format("{}{}-{}-{}-{}-dump.log", s.log_folder, s.program_name, ::getpid(), n,
                     local::TodayYmd());
}

std::string GetRecFatalFile(const std::string& folder) {
  return fmt::format("{}{}-{}-{}-fatal-dump.log", folder, Startup().program_name, ::getpid(),
                     local::TodayYmd());
}

Error SetFatalRec(std::string name) {
  if (g_fatal_fd >= 0) return NewError(msgs::kAlreadyOn);
  if (g_saved_stderr < 0) g_saved_stderr = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (name.empty()) {
    (void)ForceCreatePath(Startup().log_folder);
    name = GetRecFatalFile(Startup().log_folder);
  }
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
  if (fd < 0) return ErrnoError(errno, "open " + name);
  g_fatal_fd = fd;
  if (Error e = RedirectStderr(fd, name)) {
    Out(stderr, fmt::sprintf("[%s]SetFatalRec>>RedirectStderr err:%s", NowString(), e.Msg()));
    return e;
  }
  return Error();
}

void DeferFatalRec() {
  if (g_fatal_fd < 0) return;
  std::fflush(stderr);
  ::close(g_fatal_fd);
  g_fatal_fd = -1;
  if (Error e = RedirectStderr(g_saved_stderr, "")) {
    Out(stderr, fmt::sprintf("[%s]DeferFatalRec>>RedirectStderr err:%s", NowString(), e.Msg()));
  }
}

uint64_t CurrentThreadId() {
  long t = ::syscall(SYS_gettid);
  return t > 0 ? uint64_t(t) : 0;
}

}  // namespace utils
