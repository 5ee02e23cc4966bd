// What the loopback load benchmarks share: CPU clocks, the open-file limit
// and the client threads that run one io_context.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <optional>
#include <thread>
#include <vector>

namespace benchsupport {

inline double ProcessCpuSecs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline double ThreadCpuSecs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

inline void RaiseFileLimit(int need) {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  if (r.rlim_cur < rlim_t(need)) {
    r.rlim_cur = std::min<rlim_t>(r.rlim_max, rlim_t(need));
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

// The receiving side's threads; each adds its CPU time when it ends.
struct IoThreads {
  boost::asio::io_context io;
  std::atomic<double> cpuSecs{0};

  void Run(int n = 4) {
    guard.emplace(boost::asio::make_work_guard(io));
    for (int t = 0; t < n; ++t)
      threads.emplace_back([this] {
        io.run();
        double mine = ThreadCpuSecs(), cur = cpuSecs.load();
        while (!cpuSecs.compare_exchange_weak(cur, cur + mine)) {
        }
      });
  }
  void Stop() {
    guard.reset();
    io.stop();
    for (auto& t : threads) t.join();
    threads.clear();
  }

 private:
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
  std::vector<std::thread> threads;
};

}  // namespace benchsupport
