// Figures of this process from /proc/self, for tests that bound what a load
// may cost: resident memory and threads.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "sanitizers.h"

namespace testsupport {

inline int64_t ResidentBytes() {
  std::ifstream f("/proc/self/statm");
  int64_t pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

inline int ThreadCount() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// A sanitizer's shadow memory and quarantine make the same work cost more
// (ThreadSanitizer's state for each new thread too); the plain build holds
// the bound itself.
inline constexpr int64_t kMemorySlack = (TEST_UNDER_ASAN || TEST_UNDER_TSAN) ? 4 : 1;

}  // namespace testsupport
