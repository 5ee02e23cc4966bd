// A peer program run as a separate process that takes commands on its
// standard input and reports events on its standard output, one per line
// (the independent peers of the network tests).
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sanitizers.h"

extern char** environ;

namespace testsupport {

class LinePeer {
 public:
  // argv[0] is looked up on PATH when searchPath, else taken as the path.
  LinePeer(std::vector<std::string> argv, bool searchPath) {
    int inp[2], outp[2];
    if (pipe(inp) != 0 || pipe(outp) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inp[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outp[1], 1);
    posix_spawn_file_actions_addclose(&fa, inp[1]);
    posix_spawn_file_actions_addclose(&fa, outp[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int rc = searchPath ? posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ)
                        : posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("spawn " + argv[0]);
    close(inp[0]);
    close(outp[1]);
    in_ = inp[1];
    out_ = outp[0];
    reader_ = std::thread([this] { ReadLoop(); });
  }
  ~LinePeer() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
    if (out_ >= 0) close(out_);
  }
  LinePeer(const LinePeer&) = delete;
  LinePeer& operator=(const LinePeer&) = delete;

  // Sends SIGTERM and waits for the end; the wait status.
  int Terminate() {
    int st = -1;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, &st, 0);
      pid_ = -1;
    }
    return st;
  }

  void Cmd(const std::string& line) {
    std::string l = line + "\n";
    if (write(in_, l.data(), l.size()) != ssize_t(l.size())) throw std::runtime_error("peer write");
  }
  // The first unread line that starts with prefix (taken out); none when it
  // has not come by the ceiling made of timeout (the time on an idle machine).
  std::optional<std::string> Wait(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return Within(prefix, WaitCeiling(timeout));
  }
  // The same within the window as given: to find that a line does not come.
  std::optional<std::string> Within(const std::string& prefix, std::chrono::milliseconds window) {
    std::unique_lock lk(mu_);
    auto until = std::chrono::steady_clock::now() + window;
    for (;;) {
      if (auto s = take(prefix)) return s;
      if (eof_ || cv_.wait_until(lk, until) == std::cv_status::timeout) return take(prefix);
    }
  }
  // Lines with the prefix seen so far (not taken out).
  int CountLines(const std::string& prefix) {
    std::lock_guard lk(mu_);
    int n = 0;
    for (auto& l : lines_)
      if (l.rfind(prefix, 0) == 0) ++n;
    return n;
  }

 private:
  std::optional<std::string> take(const std::string& prefix) {
    for (auto it = lines_.begin(); it != lines_.end(); ++it) {
      if (it->rfind(prefix, 0) == 0) {
        std::string s = *it;
        lines_.erase(it);
        return s;
      }
    }
    return std::nullopt;
  }
  void ReadLoop() {
    std::string part;
    char buf[4096];
    for (;;) {
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      part.append(buf, size_t(n));
      size_t p;
      while ((p = part.find('\n')) != std::string::npos) {
        std::lock_guard lk(mu_);
        lines_.push_back(part.substr(0, p));
        part.erase(0, p + 1);
        cv_.notify_all();
      }
    }
    std::lock_guard lk(mu_);
    eof_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool eof_ = false;
};

// Polls f until it holds or the ceiling made of limit passes.
template <class F>
bool Eventually(F f, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto until = std::chrono::steady_clock::now() + WaitCeiling(limit);
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

}  // namespace testsupport
