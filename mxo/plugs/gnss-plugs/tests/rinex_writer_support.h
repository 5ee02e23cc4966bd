#pragma once
// Helpers of the RINEX file writer tests: file text, counting, waiting for
// the background write pass, the RINEX 3 checker.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "test_services.h"
#include "sanitizers.h"

namespace rnxfix {

inline std::string Slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// the header line of a label (columns 61-80, blanks after it as they may be), empty when missing
inline std::string HeaderLine(const std::string& text, const std::string& label) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t end = line.find_last_not_of(' ');
    if (line.size() > 60 && end != std::string::npos && end >= 60 &&
        line.compare(60, end + 1 - 60, label) == 0)
      return line;
    if (line.find("END OF HEADER") != std::string::npos) break;
  }
  return {};
}

inline bool WaitFor(const std::function<bool()>& ok, int ms = 5000) {
  for (int i = 0; i < ms * testsupport::kWaitCeilingScale / 10; ++i) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ok();
}

}  // namespace rnxfix
