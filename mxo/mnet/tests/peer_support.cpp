#include "peer_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <stdexcept>

extern char** environ;

PyPeer::PyPeer() {
  int inp[2], outp[2];
  if (pipe(inp) != 0 || pipe(outp) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inp[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outp[1], 1);
  posix_spawn_file_actions_addclose(&fa, inp[1]);
  posix_spawn_file_actions_addclose(&fa, outp[0]);
  std::string script = std::string(TEST_SOURCE_DIR) + "/tests/tcp_peer.py";
  char* argv[] = {const_cast<char*>("python3"), const_cast<char*>("-u"), script.data(), nullptr};
  if (posix_spawnp(&pid_, "python3", &fa, nullptr, argv, environ) != 0) throw std::runtime_error("spawn python3");
  posix_spawn_file_actions_destroy(&fa);
  close(inp[0]);
  close(outp[1]);
  in_ = inp[1];
  out_ = outp[0];
  reader_ = std::thread([this] { ReadLoop(); });
}

PyPeer::~PyPeer() {
  if (in_ >= 0) close(in_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
  if (out_ >= 0) close(out_);
}

void PyPeer::ReadLoop() {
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

void PyPeer::Cmd(const std::string& line) {
  std::string l = line + "\n";
  if (write(in_, l.data(), l.size()) != ssize_t(l.size())) throw std::runtime_error("peer write");
}

std::optional<std::string> PyPeer::Wait(const std::string& prefix, std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (auto it = lines_.begin(); it != lines_.end(); ++it) {
      if (it->rfind(prefix, 0) == 0) {
        std::string s = *it;
        lines_.erase(it);
        return s;
      }
    }
    if (eof_) return std::nullopt;
    if (cv_.wait_until(lk, until) == std::cv_status::timeout) {
      for (auto it = lines_.begin(); it != lines_.end(); ++it)
        if (it->rfind(prefix, 0) == 0) {
          std::string s = *it;
          lines_.erase(it);
          return s;
        }
      return std::nullopt;
    }
  }
}

int PyPeer::CountLines(const std::string& prefix) {
  std::lock_guard lk(mu_);
  int n = 0;
  for (auto& l : lines_)
    if (l.rfind(prefix, 0) == 0) ++n;
  return n;
}

std::string PyPeer::Field(const std::string& line, int i) {
  std::istringstream is(line);
  std::string w;
  for (int k = 0; k <= i; ++k)
    if (!(is >> w)) return "";
  return w;
}

int PyPeer::Listen() {
  Cmd("listen");
  auto l = Wait("port ");
  if (!l) throw std::runtime_error("peer did not listen");
  return std::stoi(Field(*l, 1));
}

int PyPeer::Connect(int port) {
  Cmd("connect " + std::to_string(port));
  for (;;) {
    auto l = Wait("conn");
    if (!l) return -1;
    if (l->rfind("connfail", 0) == 0) return -1;
    return std::stoi(Field(*l, 1));
  }
}

long PyPeer::Count(int id) {
  Cmd("count " + std::to_string(id));
  auto l = Wait("count " + std::to_string(id) + " ");
  return l ? std::stol(Field(*l, 2)) : -1;
}

int FreePort() {
  // below the system's range of outgoing ports, so that no connection of a
  // test running alongside takes it meanwhile
  static std::atomic<unsigned> seq{unsigned(getpid()) * 7919u};
  for (;;) {
    int port = 20000 + int(seq.fetch_add(1) % 12000);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (ok) return port;
  }
}
