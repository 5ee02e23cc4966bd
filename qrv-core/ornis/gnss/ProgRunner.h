#pragma once
// Outside programs of the HTTP tools: started directly with an argument
// list (no shell, so no word of a request can become a command) and ended
// when they outlive their time limit.
#include <string>
#include <vector>

#include "utils/Error.h"
#include "utils/TimeUtils.h"

namespace gnsstools {

struct ProgRun {
  std::string program;
  std::vector<std::string> args;  // after the program name
  // 0 or below: no limit
  utils::Duration limit = utils::kSecond * 120;
  // false: standard input from /dev/null
  bool inheritStdin = false;
  // false: standard output to /dev/null
  bool inheritStdout = false;
};

// Runs the program and waits for it. An error for a start failure, a
// failing exit, a signal, or a run past its limit (the program and its
// process group are killed then).
utils::Error RunProgram(const ProgRun& run);

// "%s -a b ..." of the run, for messages
std::string ProgRunText(const ProgRun& run);

}  // namespace gnsstools
