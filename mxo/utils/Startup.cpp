#include "utils/Startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "utils/FileUtils.h"

namespace utils {

namespace {

// Never destroyed: detached threads may read the values while the process ends.
StartupValues& g_values = *new StartupValues();
std::once_flag g_once;

// Nine ticks of a 2 ms periodic timer, then a tenth: the mean period.
int64_t MeasureTimerResolution() {
  using namespace std::chrono;
  const auto period = milliseconds(2);
  auto next = steady_clock::now();
  auto tick = [&] {
    next += period;
    std::this_thread::sleep_until(next);
    return steady_clock::now();
  };
  auto t0 = steady_clock::now();
  next = t0;
  for (int i = 0; i < 9; ++i) tick();
  auto t10 = tick();
  return duration_cast<nanoseconds>(t10 - t0).count() / 10;
}

std::vector<std::string> ReadCmdline() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::string cur;
  for (char c : all) {
    if (c == 0) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

void DoInit(const std::vector<std::string>& args) {
  const std::string arg0 = args.empty() ? std::string() : args[0];
  g_values.args = args;
  g_values.start_time = std::chrono::system_clock::now();
  g_values.timer_resolution_ns = 2'000'000;
  g_values.timer_resolution_ns = MeasureTimerResolution();
  struct stat st {};
  g_values.shell = ChooseShell(::stat("/bin/bash", &st) == 0);
  g_values.path_separator = '/';
  g_values.log_folder = "log" + g_values.path_separator;
  g_values.program_arg0 = arg0;
  g_values.program_name = ExtractFileNameWithOutPathAndExt(arg0);
  std::string dir = arg0.find('/') == std::string::npos ? std::string(".") : ExtractFilePath(arg0);
  char* real = ::realpath(dir.c_str(), nullptr);
  if (real) {
    g_values.program_directory = real;
    ::free(real);
  } else {
    char cwd[4096];
    g_values.program_directory = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
  }
}

}  // namespace

std::string ChooseShell(bool bash_exists) { return bash_exists ? "/bin/bash" : "/bin/sh"; }

void InitLibrary(int argc, char** argv) {
  std::call_once(g_once, [&] {
    std::vector<std::string> args;
    for (int i = 0; i < argc && argv && argv[i]; ++i) args.emplace_back(argv[i]);
    DoInit(args);
  });
}

const StartupValues& Startup() {
  std::call_once(g_once, [] {
    DoInit(ReadCmdline());
  });
  return g_values;
}

double StartupSeconds() {
  auto d = std::chrono::system_clock::now() - Startup().start_time;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return double(ns / 1'000'000'000) + double(ns % 1'000'000'000) / 1e9;
}

}  // namespace utils
