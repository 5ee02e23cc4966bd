// The load client of the caster benchmarks. It runs in a child process (the
// benchmark program started again with --lc_mode=...), so that the caster's
// memory and CPU are measured on their own, and talks to the benchmark over
// its standard input and output, one line at a time.
//
// The child connects --lc_conns clients to 127.0.0.1:--lc_port, sends each
// its request head, waits for "ICY 200 OK\r\n\r\n" and then reads:
//   records  100-byte records: send time (steady ns), sequence number from 0,
//            84 bytes derived from the number; each must come whole, in order
//            and without a gap (checked per client);
//   epochs   the VRS stand-in source's epochs ("E" + making time, padded to
//            --lc_epoch bytes, "\n" at the end); users send a GGA after the
//            reply and every 10 s, 10 users a grid cell; each client's epochs
//            must come whole and in the order made (the benchmark compares
//            their count with what its source sent).
// --lc_slow more clients send their head and never read (a 4 kB receive
// window). The child prints "ready" once every reader has its reply; then
// the commands "from NS", "to NS" (the counted window of send or making
// times), "report N" (waits up to 10 s for N records a client in records
// mode, for N epochs of the window in all in epochs mode, then prints one
// "result k=v ..." line) and "quit".
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "load_support.h"
#include "utils/Bits.h"

namespace benchsupport {

inline constexpr size_t kRecordSize = 100;

inline int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One record of the records mode.
inline void MakeRecord(uint8_t* r, int64_t seq, int64_t sentNs) {
  std::memcpy(r, &sentNs, 8);
  std::memcpy(r + 8, &seq, 8);
  for (size_t i = 16; i < kRecordSize; ++i) r[i] = uint8_t(seq * 7 + int64_t(i));
}

// ---------------------------------------------------------------- child side

struct LoadClientArgs {
  std::string mode, mount = "MP", user;
  int port = 0, conns = 0, slow = 0, threads = 4;
  size_t epoch = 1000;
  // the VRS users' GGA sentence of a cell (lat, lng), given by the benchmark
  std::string (*gga)(double, double) = nullptr;
};

inline bool IsLoadClient(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("--lc_mode=", 0) == 0) return true;
  return false;
}

inline LoadClientArgs ParseLoadClient(int argc, char** argv) {
  LoadClientArgs a;
  for (int i = 1; i < argc; ++i) {
    std::string s = argv[i];
    auto val = [&](const char* k) -> const char* {
      size_t n = std::strlen(k);
      return s.compare(0, n, k) == 0 ? s.c_str() + n : nullptr;
    };
    if (auto v = val("--lc_mode=")) a.mode = v;
    else if (auto v2 = val("--lc_port=")) a.port = std::atoi(v2);
    else if (auto v3 = val("--lc_conns=")) a.conns = std::atoi(v3);
    else if (auto v4 = val("--lc_slow=")) a.slow = std::atoi(v4);
    else if (auto v5 = val("--lc_mount=")) a.mount = v5;
    else if (auto v6 = val("--lc_epoch=")) a.epoch = size_t(std::atoll(v6));
  }
  return a;
}

class LoadClient {
 public:
  explicit LoadClient(LoadClientArgs a) : a_(std::move(a)) {}

  int Run() {
    RaiseFileLimit(a_.conns + a_.slow + 256);
    const bool epochs = a_.mode == "epochs";
    auto ep = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), uint16_t(a_.port));
    for (int i = 0; i < a_.conns; ++i) {
      conns_.push_back(std::make_unique<Conn>(io_));
      Conn* c = conns_.back().get();
      if (epochs) {
        int cell = i / 10;
        c->gga = a_.gga ? a_.gga(20.05 + 0.1 * (cell % 100), 100.05 + 0.1 * (cell / 100)) : std::string();
        c->head = "GET /" + a_.mount + " HTTP/1.0\r\nUser-Agent: NTRIP bench\r\nAuthorization: Basic " +
                  utils::Base64Encode(utils::AsBytes("u" + std::to_string(i) + ":pw")) + "\r\n\r\n";
      } else {
        c->head = "GET /" + a_.mount + " HTTP/1.0\r\nUser-Agent: NTRIP bench\r\n\r\n";
      }
      c->s.async_connect(ep, [this, c](boost::system::error_code ec) {
        if (ec) return Failed(c);
        boost::asio::async_write(c->s, boost::asio::buffer(c->head), [this, c](boost::system::error_code wec, size_t) {
          if (wec) return Failed(c);
          Read(c);
        });
      });
    }
    std::vector<int> slow;
    for (int i = 0; i < a_.slow; ++i) slow.push_back(SlowClient());
    std::vector<std::thread> threads;
    auto guard = boost::asio::make_work_guard(io_);
    for (int t = 0; t < a_.threads; ++t) threads.emplace_back([this] { io_.run(); });
    std::thread gga;
    if (epochs) gga = std::thread([this] { GgaRounds(); });

    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (accepted_.load() + failed_.load() < a_.conns && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf("ready accepted=%d failed=%d\n", accepted_.load(), failed_.load());
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
      std::istringstream in(line);
      std::string cmd;
      in >> cmd;
      if (cmd == "from") {
        int64_t v = 0;
        in >> v;
        from_.store(v);
      } else if (cmd == "to") {
        int64_t v = 0;
        in >> v;
        to_.store(v);
      } else if (cmd == "report") {
        int64_t want = 0;
        in >> want;
        Report(want);
      } else if (cmd == "quit") {
        break;
      }
    }
    stop_.store(true);
    guard.reset();
    io_.stop();
    for (auto& t : threads) t.join();
    if (gga.joinable()) gga.join();
    for (int fd : slow) ::close(fd);
    return 0;
  }

 private:
  struct Conn {
    explicit Conn(boost::asio::io_context& io) : s(io) {}
    boost::asio::ip::tcp::socket s;
    std::array<uint8_t, 4096> buf{};
    std::string part, gga, head;
    std::atomic<bool> accepted{false}, ended{false};
    int64_t nextSeq = 0, lastMade = 0;
    std::atomic<int64_t> got{0};
    // what the report reads while the io threads go on
    std::mutex mu;
    // (send or making time, delay) of what came; the report keeps the window
    std::vector<std::pair<int64_t, int64_t>> seen;
    int64_t bad = 0;
  };

  void Failed(Conn* c) {
    if (!c->accepted.load() && !c->ended.exchange(true)) ++failed_;
    c->ended.store(true);
  }

  void Read(Conn* c) {
    c->s.async_read_some(boost::asio::buffer(c->buf), [this, c](boost::system::error_code ec, size_t n) {
      if (ec) return Failed(c);
      int64_t now = SteadyNs();
      c->part.append(reinterpret_cast<const char*>(c->buf.data()), n);
      static const std::string kIcy = "ICY 200 OK\r\n\r\n";
      if (!c->accepted) {
        if (c->part.size() < kIcy.size()) return Read(c);
        if (c->part.compare(0, kIcy.size(), kIcy) != 0) return Failed(c);
        c->part.erase(0, kIcy.size());
        c->accepted.store(true);
        ++accepted_;
        if (!c->gga.empty()) SendGga(c);
      }
      if (a_.mode == "epochs")
        TakeEpochs(c, now);
      else
        TakeRecords(c, now);
      Read(c);
    });
  }

  void TakeRecords(Conn* c, int64_t now) {
    std::lock_guard lk(c->mu);
    size_t off = 0;
    while (c->part.size() - off >= kRecordSize) {
      const auto* r = reinterpret_cast<const uint8_t*>(c->part.data() + off);
      int64_t sent, seq;
      std::memcpy(&sent, r, 8);
      std::memcpy(&seq, r + 8, 8);
      bool ok = seq == c->nextSeq;
      for (size_t i = 16; ok && i < kRecordSize; ++i) ok = r[i] == uint8_t(seq * 7 + int64_t(i));
      if (!ok) {
        // out of step: nothing after it can be trusted
        if (c->bad == 0)
          std::fprintf(stderr, "load client: record %lld where %lld was due (%zu bytes held)\n", (long long)seq,
                       (long long)c->nextSeq, c->part.size() - off);
        ++c->bad;
        c->part.clear();
        return;
      }
      ++c->nextSeq;
      c->got.fetch_add(1);
      if (sent >= from_.load()) c->seen.emplace_back(sent, now - sent);
      off += kRecordSize;
    }
    c->part.erase(0, off);
  }

  void TakeEpochs(Conn* c, int64_t now) {
    std::lock_guard lk(c->mu);
    size_t off = 0;
    while (c->part.size() - off >= a_.epoch) {
      const char* e = c->part.data() + off;
      if (e[0] != 'E' || e[a_.epoch - 1] != '\n') {
        ++c->bad;
        c->part.clear();
        return;
      }
      int64_t made = std::atoll(std::string(e + 1, 20).c_str());
      if (made <= c->lastMade) ++c->bad;
      c->lastMade = made;
      c->got.fetch_add(1);
      if (made >= from_.load()) c->seen.emplace_back(made, now - made);
      off += a_.epoch;
    }
    c->part.erase(0, off);
  }

  void SendGga(Conn* c) {
    boost::asio::async_write(c->s, boost::asio::buffer(c->gga), [](boost::system::error_code, size_t) {});
  }

  // a tenth of the users every second: each user every 10 s
  void GgaRounds() {
    auto next = std::chrono::steady_clock::now();
    for (int k = 0; !stop_.load(); ++k) {
      next += std::chrono::milliseconds(100);
      for (size_t i = size_t(k % 100); i < conns_.size(); i += 100) {
        Conn* c = conns_[i].get();
        boost::asio::post(io_, [this, c] {
          if (c->accepted.load() && !c->ended.load()) SendGga(c);
        });
      }
      std::this_thread::sleep_until(next);
    }
  }

  int SlowClient() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(a_.port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      std::string head = "GET /" + a_.mount + " HTTP/1.0\r\nUser-Agent: NTRIP bench-slow\r\n\r\n";
      (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    }
    return fd;
  }

  // what came of the window, whole and in order, so far
  int64_t Counted() {
    const int64_t from = from_.load(), to = to_.load();
    int64_t n = 0;
    for (auto& c : conns_) {
      std::lock_guard lk(c->mu);
      for (auto [t, d] : c->seen) n += t >= from && t <= to ? 1 : 0;
    }
    return n;
  }

  void Report(int64_t want) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto complete = [&] {
      int n = 0;
      for (auto& c : conns_)
        if (c->got.load() >= want) ++n;
      return n;
    };
    const bool epochs = a_.mode == "epochs";
    while (want > 0 && std::chrono::steady_clock::now() < until &&
           (epochs ? Counted() < want : complete() < accepted_.load()))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<int64_t> delays;
    int64_t bad = 0, ended = 0;
    const int64_t from = from_.load(), to = to_.load();
    for (auto& c : conns_) {
      std::lock_guard lk(c->mu);
      for (auto [t, d] : c->seen)
        if (t >= from && t <= to) delays.push_back(d);
      bad += c->bad;
      ended += c->ended.load() ? 1 : 0;
    }
    int64_t got = int64_t(delays.size());
    std::sort(delays.begin(), delays.end());
    auto pct = [&](size_t q) { return delays.empty() ? 0.0 : double(delays[delays.size() * q / 100]) / 1e6; };
    std::printf("result accepted=%d complete=%d counted=%lld bad=%lld ended=%lld p50=%.2f p99=%.2f max=%.2f\n",
                accepted_.load(), complete(), (long long)got, (long long)bad, (long long)ended,
                pct(50), pct(99), delays.empty() ? 0.0 : double(delays.back()) / 1e6);
    std::fflush(stdout);
  }

  LoadClientArgs a_;
  boost::asio::io_context io_;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::atomic<int> accepted_{0}, failed_{0};
  std::atomic<int64_t> from_{0}, to_{INT64_MAX};
  std::atomic<bool> stop_{false};
};

// ---------------------------------------------------------------- benchmark side

// The child, started from this program with the given --lc_ arguments.
class LoadClientProcess {
 public:
  explicit LoadClientProcess(const std::vector<std::string>& args) {
    // a child that has gone is no reason to end this process
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> all{"/proc/self/exe"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : all) argv.push_back(s.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, "/proc/self/exe", &fa, nullptr, argv.data(), ::environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~LoadClientProcess() {
    Quit();
    if (toChild_ >= 0) ::close(toChild_);
    if (pid_ > 0) {
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
    if (fromChild_ >= 0) ::close(fromChild_);
  }
  LoadClientProcess(const LoadClientProcess&) = delete;
  LoadClientProcess& operator=(const LoadClientProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  void Send(const std::string& line) {
    if (toChild_ < 0 || quit_) return;
    std::string l = line + "\n";
    (void)!::write(toChild_, l.data(), l.size());
  }
  void Quit() {
    Send("quit");
    quit_ = true;
  }
  // the next line that begins with prefix (empty when none came in time)
  std::string WaitLine(const std::string& prefix, std::chrono::seconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      size_t nl;
      while ((nl = buf_.find('\n')) != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        if (line.rfind(prefix, 0) == 0) return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{fromChild_, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) continue;
      char b[4096];
      ssize_t n = ::read(fromChild_, b, sizeof b);
      if (n <= 0) return "";
      buf_.append(b, size_t(n));
    }
  }
  // "running", or how the child ended
  std::string State() {
    if (pid_ <= 0) return "not started";
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == 0) return "running";
    pid_ = -1;
    if (r < 0) return "lost";
    if (WIFSIGNALED(st)) return "killed by signal " + std::to_string(WTERMSIG(st));
    return "exited with " + std::to_string(WEXITSTATUS(st));
  }
  // the value of key in a "k=v ..." line, or def
  static double Value(const std::string& line, const std::string& key, double def = 0) {
    std::istringstream in(line);
    std::string w;
    while (in >> w)
      if (w.rfind(key + "=", 0) == 0) return std::atof(w.c_str() + key.size() + 1);
    return def;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
  bool quit_ = false;
  std::string buf_;
};

// What /proc tells of this process: resident memory now and at its peak
// (MB) and the number of threads.
struct ProcStatus {
  double rssMb = 0, peakMb = 0;
  int threads = 0;
};
inline ProcStatus ReadProcStatus() {
  ProcStatus st;
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return st;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) st.rssMb = std::atof(line + 6) / 1024.0;
    if (std::strncmp(line, "VmHWM:", 6) == 0) st.peakMb = std::atof(line + 6) / 1024.0;
    if (std::strncmp(line, "Threads:", 8) == 0) st.threads = std::atoi(line + 8);
  }
  std::fclose(f);
  return st;
}

}  // namespace benchsupport
