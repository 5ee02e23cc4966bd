#pragma once
// Process-wide values fixed once while the library starts.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace utils {

// Fixes the start-up values; call first in main. Later calls do nothing.
// Without a call the values are fixed on first use from /proc/self/cmdline.
void InitLibrary(int argc, char** argv);

struct StartupValues {
  std::chrono::system_clock::time_point start_time;
  int64_t timer_resolution_ns = 2'000'000;  // shortest tick of every time wheel
  std::string shell;                       // "/bin/bash", else "/bin/sh"
  std::string path_separator = "/";
  std::string log_folder;                  // "log/"
  std::string program_directory;           // absolute directory of argv[0]
  std::string program_arg0;                // the program's first argument
  std::string program_name;                // last path element of argv[0], no extension
  std::vector<std::string> args;           // every argument, the program's first included
};

const StartupValues& Startup();

// Seconds since the start time, with fraction.
double StartupSeconds();

// The shell for a given existence test (pure; used by the start-up).
std::string ChooseShell(bool bash_exists);

}  // namespace utils
