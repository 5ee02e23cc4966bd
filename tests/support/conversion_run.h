#pragma once
// qrv-2dir and gnsvert run as a user runs them on an RTCM 3 file, and their
// RINEX files compared with the independent decoding of
// rtcm3_rinex_reference.py (run by /usr/bin/python3).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <thread>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sanitizers.h"
#include "test_services.h"

extern char** environ;

namespace convrun {

inline const std::string kReference = PROJECT_SOURCE_ROOT "/tests/support/rtcm3_rinex_reference.py";

enum class Tool { Qrv2dir, Gnsvert3, Gnsvert2 };

inline const char* ToolName(Tool t) {
  switch (t) {
    case Tool::Qrv2dir: return "qrv-2dir";
    case Tool::Gnsvert3: return "gnsvert";
    default: return "gnsvert 2.11";
  }
}

inline std::string Q(const std::string& s) { return "'" + s + "'"; }

inline std::string Slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Conversion {
  testsupport::RunResult run;
  std::vector<std::string> files;  // the RINEX files written, in name order
  std::time_t from = 0, to = 0;    // when the program ran
};

// Runs a tool on src into dir (output "out.rnx", or the pattern given), with
// extra arguments; the files it wrote are those whose names begin with the
// output's stem.
inline Conversion Convert(Tool t, const std::string& src, const std::string& dir, const std::string& extra,
                          const std::string& out = "out.rnx") {
  Conversion c;
  c.from = std::time(nullptr);
  std::string cmd = "cd " + Q(dir) + " && ";
  if (t == Tool::Qrv2dir) cmd += Q(QRV2DIR_BIN) + " -srcfile=" + Q(src) + " -dstfile=" + Q(out);
  else
    cmd += Q(GNSVERT_BIN) + " -rtcmfile=" + Q(src) + " -obsfile=" + Q(out) +
           (t == Tool::Gnsvert2 ? " -ver=2.11" : " -ver=3.03");
  c.run = testsupport::Run(cmd + " " + extra);
  c.to = std::time(nullptr);
  const std::string stem = std::filesystem::path(out).stem().string();
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind(stem, 0) == 0 && e.path().extension() != ".rtcm3")
      c.files.push_back(e.path().string());
  std::sort(c.files.begin(), c.files.end());
  return c;
}

struct Check {
  int status = -1;
  std::string json;
  std::map<std::string, long long> compared, differences;
  // RINEX 2.11: the values of the input no type takes, by kind (C L D S)
  std::map<std::string, long long> leftOut;
};

// the independent decoding of src against the files of a conversion
inline Check Reference(Tool t, const std::string& src, const Conversion& c, const std::string& opts) {
  std::string cmd = "/usr/bin/python3 " + Q(kReference) + " --kinds " +
                    (t == Tool::Qrv2dir ? "4,7" : "4,5,7,legacy") + (t == Tool::Gnsvert2 ? " --rinex2" : "") +
                    " --created " + std::to_string(c.from - 1) + "," + std::to_string(c.to + 1) + " --marker " +
                    Q(std::filesystem::path(src).stem().string()) + " " + opts + " " + Q(src);
  for (const auto& f : c.files) cmd += " " + Q(f);
  auto r = testsupport::Run(cmd);
  Check k;
  k.status = r.status;
  k.json = r.out;
  // the two objects of the summary, one "name": count a line
  auto section = [&](const std::string& name, std::map<std::string, long long>& into) {
    const size_t at = r.out.find("\"" + name + "\": {");
    if (at == std::string::npos) return;
    const size_t end = r.out.find('}', at);
    const std::string body = r.out.substr(at, end - at);
    static const std::regex kItem("\"([^\"]+)\": (\\d+)");
    for (std::sregex_iterator it(body.begin(), body.end(), kItem), e; it != e; ++it)
      if ((*it)[1] != name) into[(*it)[1]] = std::stoll((*it)[2]);
  };
  section("compared", k.compared);
  section("differences", k.differences);
  section("rinex2_left_out", k.leftOut);
  return k;
}

inline long long Cells(const Check& k) {
  long long n = 0;
  for (const char* w : {"C", "L", "D", "S", "P"})
    if (k.compared.count(w)) n += k.compared.at(w);
  return n;
}

// the epoch lines of a RINEX 3 text
inline std::vector<std::string> EpochLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] == '>') out.push_back(l);
  return out;
}

// the value columns of a header record (first occurrence), "" when absent
inline std::string HeaderRecord(const std::string& text, const std::string& label) {
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (l.size() > 60 && l.compare(60, label.size(), label) == 0) return l.substr(0, 60);
    if (l.find("END OF HEADER") != std::string::npos) break;
  }
  return {};
}

// Runs qrv-2dir on a plug-in list (service mode) until done() holds, for
// at most a minute, then ends it with SIGTERM; what it printed (its log),
// kept in the file log. The signal goes to the program itself: a wrapper
// such as timeout adds a SIGCONT, which can hang a sanitizer build's exit.
inline std::string RunPluginList(const std::string& items, const std::function<bool()>& done, const std::string& log,
                                 char** envp = environ) {
  const std::string cfg = "-config-file=" + items;
  const char* argv[] = {QRV2DIR_BIN, cfg.c_str(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, QRV2DIR_BIN, &fa, nullptr, const_cast<char**>(argv), envp), 0);
  posix_spawn_file_actions_destroy(&fa);
  const auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(10));
  while (std::chrono::steady_clock::now() < end && !done()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(pid, SIGTERM);
  // a run that takes no notice of SIGTERM fails here, instead of hanging
  // until the test's time-out, which would leave its folder behind (a loaded
  // sanitizer run took more than 2 s to stop)
  int status = 0;
  pid_t got = 0;
  const auto stop = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(2));
  while ((got = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < stop)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (got == 0) {
    ::kill(pid, SIGKILL);
    got = ::waitpid(pid, &status, 0);
  }
  EXPECT_EQ(got, pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return Slurp(log);
}

}  // namespace convrun
