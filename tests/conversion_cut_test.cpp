// qrv-2dir and gnsvert on inputs that are not regular files (a pipe with a
// writer, a process substitution, a compressed recording) and on runs cut
// short by a signal or by a file-size limit: a cut run ends non-zero, says
// how many epochs reached its file, and leaves that file only under its
// ".part" name, ending on a whole epoch record. Streams are made by the
// engine's own encoder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_rtcm_fixture.h"
#include "test_services.h"

using namespace engfix;

namespace {

namespace fs = std::filesystem;

enum class Tool { Qrv2dir, Gnsvert3, Gnsvert2 };
const Tool kAll[] = {Tool::Qrv2dir, Tool::Gnsvert3, Tool::Gnsvert2};
const char* kStart = "'-starttime=2026-11-18 12:00:00'";

const char* Name(Tool t) { return t == Tool::Qrv2dir ? "qrv-2dir" : t == Tool::Gnsvert3 ? "gnsvert" : "gnsvert 2.11"; }

std::string Q(const std::string& s) { return "'" + s + "'"; }

// the command line converting src (a shell word) into out.rnx of dir
std::string CommandOf(Tool t, const std::string& src, const std::string& dir) {
  const std::string out = Q(dir + "/out.rnx");
  if (t == Tool::Qrv2dir) return Q(QRV2DIR_BIN) + " -srcfile=" + src + " -dstfile=" + out + " " + kStart;
  return Q(GNSVERT_BIN) + " -rtcmfile=" + src + " -obsfile=" + out + " " + kStart +
         (t == Tool::Gnsvert2 ? " -ver=2.11" : " -ver=3.03");
}
std::string Command(Tool t, const std::string& src, const std::string& dir) { return CommandOf(t, Q(src), dir); }

std::string Slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void Spit(const std::string& p, const std::vector<uint8_t>& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// the station's 1005 and n epochs of MSM7, 1 s apart
std::vector<uint8_t> LongStream(int n) {
  std::vector<uint8_t> out;
  for (const auto& f : EpochFrames(n)) out.insert(out.end(), f.begin(), f.end());
  return out;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Epoch records of a RINEX observation text and whether the text ends on a
// whole one: RINEX 3 ("> " lines with their satellite count) or RINEX 2.11
// (the fixture's two satellites on the epoch line, five types a line each).
struct Records {
  size_t epochs = 0;
  bool whole = true;
};
Records CountRecords(const std::string& text, bool rinex2) {
  Records r;
  const size_t head = text.find("END OF HEADER\n");
  if (head == std::string::npos) return {0, text.empty()};
  size_t lines = 1;  // a satellite's lines
  const size_t types = text.find("# / TYPES OF OBSERV");
  if (rinex2 && types != std::string::npos) lines = (std::stoul(text.substr(text.rfind('\n', types) + 1, 6)) + 4) / 5;
  std::istringstream in(text.substr(head + 14));
  static const std::regex kEpoch2(R"(^ \d\d [ \d]\d [ \d]\d [ \d]\d [ \d]\d [ \d]\d\.\d{7}  \d +(\d+))");
  std::string l;
  while (std::getline(in, l)) {
    std::smatch m;
    int nsat = 0;
    if (!rinex2 && l.rfind("> ", 0) == 0) nsat = std::atoi(l.substr(32, 3).c_str());
    else if (rinex2 && std::regex_search(l, m, kEpoch2)) nsat = std::stoi(m[1]);
    else {
      r.whole = false;  // a line outside any record
      return r;
    }
    for (size_t k = 0; k < size_t(nsat) * (rinex2 ? lines : 1); ++k)
      if (!std::getline(in, l) || in.eof()) {
        r.whole = false;
        return r;
      }
    ++r.epochs;
  }
  r.whole = text.back() == '\n';
  return r;
}

// the "N of the M epochs" of a cut run's message, or -1
long long ReachedEpochs(const std::string& out) {
  static const std::regex kReached(R"((\d+) of the (\d+) epochs [^\n]*reached the output)");
  std::smatch m;
  return std::regex_search(out, m, kReached) ? std::stoll(m[1]) : -1;
}

// a bash script of the test's own, run from a file (no quoting within quoting)
testsupport::RunResult RunBash(const std::string& dir, const std::string& script) {
  const std::string path = dir + "/run.sh";
  std::ofstream(path) << script << "\n";
  return testsupport::Run("bash " + Q(path));
}

struct Spawned {
  pid_t pid = -1;
  std::string log;
};

// cmd run by /bin/sh in the background, its output into log
Spawned Spawn(const std::string& cmd, const std::string& log) {
  Spawned s;
  s.log = log;
  s.pid = ::fork();
  if (s.pid == 0) {
    ::execl("/bin/sh", "sh", "-c", ("exec " + cmd + " >" + Q(log) + " 2>&1").c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return s;
}

// the exit status, or 128 + the signal that ended it
int Wait(pid_t pid) {
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Checks a cut run's folder: only ".part" files, each ending on a whole
// record, holding as many epochs as the message says reached the output.
void ExpectCutFiles(Tool t, const std::string& dir, const std::string& out) {
  const auto names = Names(dir);
  ASSERT_EQ(names.size(), 1u) << out;
  EXPECT_EQ(names[0], "out.rnx.part") << out;
  const std::string text = Slurp(dir + "/" + names[0]);
  const Records r = CountRecords(text, t == Tool::Gnsvert2);
  EXPECT_TRUE(r.whole) << text.substr(text.size() > 400 ? text.size() - 400 : 0);
  EXPECT_EQ(ReachedEpochs(out), static_cast<long long>(r.epochs)) << out;
  EXPECT_NE(out.find("\"" + dir + "/out.rnx.part\" is incomplete and keeps that name"), std::string::npos) << out;
}

}  // namespace

// A pipe with a writer, a process substitution and a device are read once:
// the conversion is that of the regular file. A pipe as the service's
// configuration is refused at once (its loader would open it again).
TEST(ConversionCut, InputsThatAreNotFilesAreReadOnce) {
  testsupport::TempDir dir;
  const std::string src = dir.str() + "/s.rtcm3";
  Spit(src, Stream(-1, -1));
  const std::string fifo = dir.str() + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (Tool t : kAll) {
    SCOPED_TRACE(Name(t));
    testsupport::TempDir file, pipe, subst;
    const auto a = testsupport::Run(Command(t, src, file.str()));
    ASSERT_EQ(a.status, 0) << a.out;
    const std::string want = Slurp(file.str() + "/out.rnx");
    const auto mask = [](std::string s) {
      return std::regex_replace(s, std::regex(R"(\d{8} \d{6} UTC )"), "YYYYMMDD HHMMSS UTC ");
    };
    // the writer runs under a time limit of its own: no run waits for ever
    const auto b = testsupport::Run("(timeout 30 sh -c " + Q("cat " + Q(src) + " > " + Q(fifo)) + " &) ; timeout 30 " +
                                    Command(t, fifo, pipe.str()));
    EXPECT_EQ(b.status, 0) << b.out;
    EXPECT_EQ(mask(Slurp(pipe.str() + "/out.rnx")), mask(want)) << b.out;
    const auto c = RunBash(subst.str(), "timeout 30 " + CommandOf(t, "<(cat " + Q(src) + ")", subst.str()));
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_EQ(c.out.find("is empty"), std::string::npos) << c.out;
    EXPECT_EQ(mask(Slurp(subst.str() + "/out.rnx")), mask(want)) << c.out;
  }
  const auto s = testsupport::Run("timeout 10 " + Q(QRV2DIR_BIN) + " -config-file=" + Q(fifo));
  EXPECT_EQ(s.status, 1) << s.out;
  EXPECT_NE(s.out.find("-config-file \"" + fifo + "\" is not a regular file"), std::string::npos) << s.out;
}

// A gzip-compressed recording is named as one.
TEST(ConversionCut, CompressedRecordingsAreNamed) {
  testsupport::TempDir dir;
  const std::string src = dir.str() + "/s.rtcm3";
  Spit(src, Stream(-1, -1));
  ASSERT_EQ(testsupport::Run("gzip -k " + Q(src)).status, 0);
  for (Tool t : kAll) {
    SCOPED_TRACE(Name(t));
    testsupport::TempDir out;
    const auto r = testsupport::Run(Command(t, src + ".gz", out.str()));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\"" + src + ".gz\" is gzip-compressed"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_empty(out.str())) << r.out;
  }
}

// SIGINT or SIGTERM while a long recording is converted: the run ends with
// 128 + the signal and its file keeps the ".part" name, whole records only.
TEST(ConversionCut, SignalsLeaveAPartFile) {
  testsupport::TempDir dir;
  int epochs = 20000;
  for (Tool t : kAll)
    for (int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(Name(t)) + " " + strsignal(sig));
      // a run that ended before the signal came is tried again on a longer recording
      for (int round = 0; round < 6; ++round) {
        const std::string src = dir.str() + "/long.rtcm3";
        if (!fs::exists(src) || round > 0) Spit(src, LongStream(epochs));
        testsupport::TempDir out, tmp;
        const Spawned p = Spawn("env TMPDIR=" + Q(tmp.str()) + " " + Command(t, src, out.str()), dir.str() + "/log");
        // the conversion is under way once its output (RINEX 2.11: its body) exists
        const std::string watch = t == Tool::Gnsvert2 ? tmp.str() : out.str();
        while (fs::is_empty(watch) && ::waitpid(p.pid, nullptr, WNOHANG) == 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(p.pid, sig);
        const int status = Wait(p.pid);
        const std::string log = Slurp(p.log);
        if (status == 0) {
          epochs *= 2;
          continue;
        }
        EXPECT_EQ(status, 128 + sig) << log;
        EXPECT_NE(log.find(std::string("stopped by ") + (sig == SIGINT ? "SIGINT" : "SIGTERM")), std::string::npos)
            << log;
        if (t == Tool::Gnsvert2) {
          if (Names(out.str()).empty()) {  // stopped before the file was made
            EXPECT_EQ(ReachedEpochs(log), 0) << log;
            break;
          }
        }
        ExpectCutFiles(t, out.str(), log);
        EXPECT_TRUE(fs::is_empty(tmp.str())) << "the temporary files are removed";
        break;
      }
    }
}

// A file-size limit (as a full disk) cuts the run: the file is cut back to
// its last whole record, and the message says how many epochs it holds.
TEST(ConversionCut, AFailedWriteCutsTheRun) {
  testsupport::TempDir dir;
  const std::string src = dir.str() + "/s.rtcm3";
  Spit(src, LongStream(3000));
  for (Tool t : kAll) {
    SCOPED_TRACE(Name(t));
    testsupport::TempDir out, tmp;
    // 200 KiB files at most; the writes beyond fail (EFBIG) instead of a signal
    const auto r = RunBash(tmp.str(), "export TMPDIR=" + Q(tmp.str()) + "\nulimit -f 200\ntrap '' XFSZ\nexec " +
                                          Command(t, src, out.str()));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find("\nwritten: "), std::string::npos) << r.out;
    ExpectCutFiles(t, out.str(), r.out);
    EXPECT_GT(ReachedEpochs(r.out), 0) << r.out;
    EXPECT_LT(ReachedEpochs(r.out), 3000) << r.out;
  }
}
