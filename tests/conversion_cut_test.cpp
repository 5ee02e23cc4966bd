// qrv-2dir and gnsvert on inputs that are not regular files (a pipe with a
// writer, a process substitution, a compressed recording) and on runs cut
// short by a signal or by a file-size limit: a cut run ends non-zero, says
// how many epochs reached its file, and leaves that file only under its
// ".part" name, ending on a whole epoch record. Streams are made by the
// engine's own encoder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Config/Utils/BitFields.h"
#include "conversion_run.h"
#include "engine_rtcm_fixture.h"
#include "sanitizers.h"
#include "test_services.h"

using namespace engfix;

namespace {

namespace fs = std::filesystem;

enum class Tool { Qrv2dir, Gnsvert3, Gnsvert2 };
const Tool kAll[] = {Tool::Qrv2dir, Tool::Gnsvert3, Tool::Gnsvert2};
const char* kStart = "'-starttime=2026-11-18 12:00:00'";
// a run's time limit, only a safety net: SIGTERM after the ceiling made of
// 10 s (a loaded machine and the sanitizers run the converters far slower),
// SIGKILL 2 s later
// a run that ends on its own well within these. A run the test ends by a
// signal is not put under timeout (convrun::RunPluginList): timeout follows
// each signal it passes on with SIGCONT, which can cancel the stop that the
// leak checker sends at exit, and the checker then waits for ever.
const std::string kLimit = "timeout -k " + std::to_string(2 * testsupport::kWaitCeilingScale) + " " +
                           std::to_string(10 * testsupport::kWaitCeilingScale) + " ";

const char* Name(Tool t) { return t == Tool::Qrv2dir ? "qrv-2dir" : t == Tool::Gnsvert3 ? "gnsvert" : "gnsvert 2.11"; }
// the program's prefix of its messages
std::string Prefix(Tool t) { return t == Tool::Qrv2dir ? "qrv-2dir: " : "gnsvert: "; }

const char* SignalName(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP"; }

std::string Q(const std::string& s) { return "'" + s + "'"; }

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// the command line converting src into the output out (shell words)
std::string CommandTo(Tool t, const std::string& src, const std::string& out) {
  if (t == Tool::Qrv2dir) return Q(QRV2DIR_BIN) + " -srcfile=" + src + " -dstfile=" + out + " " + kStart;
  return Q(GNSVERT_BIN) + " -rtcmfile=" + src + " -obsfile=" + out + " " + kStart +
         (t == Tool::Gnsvert2 ? " -ver=2.11" : " -ver=3.03");
}
// the command line converting src (a shell word) into out.rnx of dir
std::string CommandOf(Tool t, const std::string& src, const std::string& dir) {
  return CommandTo(t, src, Q(dir + "/out.rnx"));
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


// the epoch times of a RINEX observation text, as seconds of the day (RINEX
// 3 "> " lines, or RINEX 2.11 epoch lines), in the order of the file
std::vector<double> EpochTimes(const std::string& text, bool rinex2) {
  std::vector<double> out;
  const size_t head = text.find("END OF HEADER\n");
  if (head == std::string::npos) return out;
  std::istringstream in(text.substr(head + 14));
  static const std::regex k3(R"(^> \d{4} \d\d \d\d (\d\d) (\d\d) ([ \d]\d\.\d{7}))");
  static const std::regex k2(R"(^ \d\d [ \d]\d [ \d]\d ([ \d]\d) ([ \d]\d) ([ \d]\d\.\d{7})  \d)");
  std::smatch m;
  for (std::string l; std::getline(in, l);)
    if (std::regex_search(l, m, rinex2 ? k2 : k3))
      out.push_back(std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stod(m[3]));
  return out;
}

// a header record's time ("TIME OF FIRST OBS"), as seconds of the day, or -1
double HeaderTime(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return -1;
  std::istringstream f(text.substr(text.rfind('\n', at) + 1, 43));
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  double s = 0;
  f >> y >> mo >> d >> h >> mi >> s;
  return h * 3600 + mi * 60 + s;
}

// Checks the file of a run on a recording whose time goes back: one record
// per epoch (want, seconds of day), in time order, the header's first (and
// for RINEX 2.11 last) observation time those of its first and last
// records, and for RINEX 3 the checker's word.
void ExpectInTimeOrder(Tool t, const std::string& file, const std::vector<double>& want) {
  const std::string text = Slurp(file);
  const bool r2 = t == Tool::Gnsvert2;
  const std::vector<double> got = EpochTimes(text, r2);
  EXPECT_EQ(got, want) << text.substr(0, 2000);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(HeaderTime(text, "TIME OF FIRST OBS"), got.front());
  if (r2) EXPECT_EQ(HeaderTime(text, "TIME OF LAST OBS"), got.back());
  const std::string checker = testsupport::SharedDataRoot() + "/../tools/rinex3_check.py";
  if (!r2 && std::ifstream(checker).good()) {
    const auto c = testsupport::Run("/usr/bin/python3 " + Q(checker) + " " + Q(file));
    EXPECT_EQ(c.status, 0) << c.out;
  }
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
    // the writer runs under a time limit of its own: no run waits for ever;
    // a program that waits on a pipe may take no notice of SIGTERM, so a
    // SIGKILL follows
    const auto b = testsupport::Run("(" + kLimit + "sh -c " + Q("cat " + Q(src) + " > " + Q(fifo)) + " &) ; " + kLimit +
                                    Command(t, fifo, pipe.str()));
    EXPECT_EQ(b.status, 0) << b.out;
    EXPECT_EQ(mask(Slurp(pipe.str() + "/out.rnx")), mask(want)) << b.out;
    const auto c = RunBash(subst.str(), kLimit + CommandOf(t, "<(cat " + Q(src) + ")", subst.str()));
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_EQ(c.out.find("is empty"), std::string::npos) << c.out;
    EXPECT_EQ(mask(Slurp(subst.str() + "/out.rnx")), mask(want)) << c.out;
  }
  const auto s = testsupport::Run(kLimit + Q(QRV2DIR_BIN) + " -config-file=" + Q(fifo));
  EXPECT_EQ(s.status, 1) << s.out;
  EXPECT_NE(s.out.find("-config-file \"" + fifo + "\" is not a regular file"), std::string::npos) << s.out;
  // qrv-2dir's default output: the input's name and ".O" in the working
  // folder; a pipe's name is no place for a file, so -dstfile must name it
  testsupport::TempDir work;
  const std::string qrv = "cd " + Q(work.str()) + " && " + kLimit + Q(QRV2DIR_BIN) + " " + kStart + " -srcfile=";
  const auto f = testsupport::Run(qrv + Q(src));
  EXPECT_EQ(f.status, 0) << f.out;
  EXPECT_TRUE(fs::exists(work.str() + "/s.rtcm3.O")) << f.out;
  EXPECT_FALSE(fs::exists(src + ".O")) << f.out;
  for (const std::string& cmd : {"cat " + Q(src) + " | " + kLimit + Q(QRV2DIR_BIN) + " " + kStart + " -srcfile=/dev/stdin",
                                 kLimit + Q(QRV2DIR_BIN) + " " + kStart + " -srcfile=<(cat " + Q(src) + ")"}) {
    SCOPED_TRACE(cmd);
    testsupport::TempDir w;
    const auto r = RunBash(w.str(), "cd " + Q(w.str()) + " && " + cmd);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("is not a regular file (a pipe or a process substitution): -dstfile must name the output: "
                         "nothing converted"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists("/dev/stdin.O"));
    EXPECT_EQ(Names(w.str()), std::vector<std::string>{"run.sh"}) << r.out;
  }
}

// A gzip-compressed recording is named as one, by its first bytes: no word
// of the frames the compressed bytes happen to hold.
TEST(ConversionCut, CompressedRecordingsAreNamed) {
  testsupport::TempDir dir;
  const std::string src = dir.str() + "/s.rtcm3";
  Spit(src, LongStream(3000));
  ASSERT_EQ(testsupport::Run("gzip -k " + Q(src)).status, 0);
  for (Tool t : kAll) {
    SCOPED_TRACE(Name(t));
    testsupport::TempDir out;
    // standard error alone
    const auto r = testsupport::Run("{ " + Command(t, src + ".gz", out.str()) + " 2>&1 >/dev/null; }");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.rfind(Prefix(t), 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\"" + src + ".gz\" is gzip-compressed"), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_TRUE(fs::is_empty(out.str())) << r.out;
  }
}

// SIGINT, SIGTERM or SIGHUP while a long recording is converted: the run
// ends with 128 + the signal and its file keeps the ".part" name, whole
// records only.
TEST(ConversionCut, SignalsLeaveAPartFile) {
  testsupport::TempDir dir;
  int epochs = 20000;
  for (Tool t : kAll)
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(Name(t)) + " " + strsignal(sig));
      // a run that ended before the signal came is tried again on a longer recording
      for (int round = 0; round < 6; ++round) {
        const std::string src = dir.str() + "/long.rtcm3";
        if (!fs::exists(src) || round > 0) Spit(src, LongStream(epochs));
        testsupport::TempDir out, tmp;
        const Spawned p = Spawn("env TMPDIR=" + Q(tmp.str()) + " " + Command(t, src, out.str()), dir.str() + "/log");
        // the conversion is under way once its output (RINEX 2.11: its body)
        // holds bytes: the outputs are tried, empty, before the reading
        const std::string watch = t == Tool::Gnsvert2 ? tmp.str() : out.str();
        auto written = [&] {
          std::error_code ec;
          for (const auto& e : fs::directory_iterator(watch, ec))
            if (fs::file_size(e.path(), ec) > 0 && !ec) return true;
          return false;
        };
        while (!written() && ::waitpid(p.pid, nullptr, WNOHANG) == 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(p.pid, sig);
        const int status = Wait(p.pid);
        const std::string log = Slurp(p.log);
        if (status == 0) {
          epochs *= 2;
          continue;
        }
        EXPECT_EQ(status, 128 + sig) << log;
        EXPECT_NE(log.find(std::string("stopped by ") + SignalName(sig)), std::string::npos) << log;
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

// A file-size limit (as a full disk) cuts the run: the program outlives
// the limit's signal, the file is cut back to its last whole record (every
// whole record that fitted stays), the message names the file and the
// reason and says how many epochs it holds, and the reading stops at the
// first write that failed (gnsvert says how far it read).
TEST(ConversionCut, AFailedWriteCutsTheRun) {
  testsupport::TempDir dir;
  const std::string src = dir.str() + "/s.rtcm3";
  Spit(src, LongStream(6000));
  const long long size = static_cast<long long>(fs::file_size(src));
  // 200 KiB files at most, and 20 KiB: less than one of the blocks of 300
  // epochs that gnsvert's RINEX 3 writer writes at a time
  for (const char* limit : {"200", "20"}) {
    for (Tool t : kAll) {
      SCOPED_TRACE(std::string(Name(t)) + ", ulimit -f " + limit);
      testsupport::TempDir out, tmp;
      // in a shell of its own as a user sets it
      const auto r = RunBash(dir.str(), "export TMPDIR=" + Q(tmp.str()) + "\nulimit -f " + limit + "\n" +
                                            Command(t, src, out.str()) + "\necho \"status $?\"");
      EXPECT_NE(r.out.find("\nstatus 1\n"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("\nwritten: "), std::string::npos) << r.out;
      ExpectCutFiles(t, out.str(), r.out);
      EXPECT_GT(ReachedEpochs(r.out), 0) << r.out;
      EXPECT_LT(ReachedEpochs(r.out), 6000) << r.out;
      // the output (RINEX 2.11: the file its records were gathered for) and the reason, in one line
      const size_t at = r.out.find(Prefix(t) + "writing \"" + out.str() + "/out.rnx");
      const std::string line = at == std::string::npos ? "" : r.out.substr(at, r.out.find('\n', at) - at);
      EXPECT_NE(line.find("\" failed: File too large"), std::string::npos) << r.out;
      EXPECT_TRUE(fs::is_empty(tmp.str())) << "the temporary files are removed";
      if (t == Tool::Qrv2dir) continue;
      static const std::regex kRead(R"(after (\d+) of the (\d+) bytes)");
      std::smatch m;
      ASSERT_TRUE(std::regex_search(r.out, m, kRead)) << r.out;
      EXPECT_EQ(std::stoll(m[2]), size) << r.out;
      EXPECT_LT(std::stoll(m[1]), size / 2) << "the reading goes on after the write failed\n" << r.out;
    }
  }
}

// Two signals 2 ms apart while a recording from a pipe is converted: the
// second ends the run at once, yet the temporary files go with it (the
// pipe's copy, the RINEX 2.11 body): only ".part" files stay.
TEST(ConversionCut, ASecondSignalStillRemovesTheTemporaryFiles) {
  testsupport::TempDir dir;
  const std::string fifo = dir.str() + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int epochs = 20000;
  for (Tool t : kAll)
    for (const auto& [first, second] : {std::pair{SIGINT, SIGINT}, {SIGHUP, SIGTERM}}) {
      SCOPED_TRACE(std::string(Name(t)) + " " + SignalName(first) + ", " + SignalName(second));
      for (int round = 0; round < 6; ++round) {
        const std::string src = dir.str() + "/long.rtcm3";
        if (!fs::exists(src) || round > 0) Spit(src, LongStream(epochs));
        testsupport::TempDir out, tmp;
        const Spawned feed = Spawn(kLimit + "sh -c " + Q("cat " + Q(src) + " > " + Q(fifo)), dir.str() + "/feed.log");
        const Spawned p = Spawn("env TMPDIR=" + Q(tmp.str()) + " " + Command(t, fifo, out.str()), dir.str() + "/log");
        // well under way once its output (RINEX 2.11: its body) holds 1 MB:
        // what the first signal then has to finish takes a while
        auto underWay = [&] {
          std::error_code ec;
          for (const auto& e : fs::directory_iterator(t == Tool::Gnsvert2 ? tmp.str() : out.str(), ec))
            if ((t != Tool::Gnsvert2 || e.path().filename().string().rfind("~obs.", 0) == 0) &&
                fs::file_size(e.path(), ec) >= 1000000 && !ec)
              return true;
          return false;
        };
        while (!underWay() && ::waitpid(p.pid, nullptr, WNOHANG) == 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(p.pid, first);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ::kill(p.pid, second);
        const int status = Wait(p.pid);
        Wait(feed.pid);
        const std::string log = Slurp(p.log);
        if (status == 0 && epochs < 1000000) {
          epochs *= 2;
          continue;
        }
        EXPECT_TRUE(status == 128 + first || status == 128 + second) << status << "\n" << log;
        EXPECT_TRUE(fs::is_empty(tmp.str())) << Names(tmp.str()).front() << " is left\n" << log;
        for (const auto& n : Names(out.str())) EXPECT_TRUE(n.ends_with(".part")) << n << "\n" << log;
        break;
      }
    }
}

// An output, or the ".part" it is written under first, that is the input
// itself (by any name or link; the navigation files too) is refused before
// anything is opened, naming both: the input stays whole and nothing is
// written. A name filled from the epochs' time is not known before: such a
// file is not renamed onto its input.
TEST(ConversionCut, AnOutputThatIsTheInputIsRefused) {
  const std::vector<uint8_t> bytes = Stream(-1, -1);
  struct Case {
    Tool tool;
    std::string input, out;  // out: the output flags
    std::string named;       // the output (or its part) the message names
    int status;
  };
  std::vector<Case> cases;
  for (Tool t : kAll) {
    const std::string flag = t == Tool::Qrv2dir ? "-dstfile=" : "-obsfile=";
    cases.push_back({t, "bg.O.part", flag + "bg.O", "bg.O.part", 2});
    cases.push_back({t, "s.rtcm", flag + "s.rtcm", "s.rtcm", 2});
    cases.push_back({t, "s.rtcm", flag + "sym.O", "sym.O", 2});         // a link to the input
    cases.push_back({t, "s.rtcm", flag + "hard.O", "hard.O.part", 2});  // its part a hard link of the input
  }
  cases.push_back({Tool::Gnsvert2, "s.rtcm", "-obsfile=o.obs -eph-gps=sym.O", "sym.O", 2});
  cases.push_back({Tool::Gnsvert2, "s.rtcm", "-eph-glo=hard.O", "hard.O.part", 2});
  cases.push_back({Tool::Qrv2dir, "2026-x.rtcm3", "-dstfile='$yyyy$-x.rtcm3'", "2026-x.rtcm3", 1});
  cases.push_back({Tool::Gnsvert2, "2026-x.rtcm3", "-obsfile='$yyyy$-x.rtcm3'", "2026-x.rtcm3", 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Name(c.tool)) + " " + c.input + " " + c.out);
    testsupport::TempDir dir;
    const fs::path d = dir.path();
    Spit(d / c.input, bytes);
    fs::create_symlink(c.input, d / "sym.O");
    fs::create_hard_link(d / c.input, d / "hard.O.part");
    const auto before = Names(dir.str());
    std::string cmd = "cd " + Q(dir.str()) + " && ";
    if (c.tool == Tool::Qrv2dir) cmd += Q(QRV2DIR_BIN) + " -srcfile=" + c.input + " " + c.out + " " + kStart;
    else cmd += Q(GNSVERT_BIN) + " -rtcmfile=" + c.input + " " + c.out + " " + kStart +
                (c.tool == Tool::Gnsvert2 ? " -ver=2.11" : " -ver=3.03");
    const auto r = testsupport::Run(cmd);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find("\"" + c.named + "\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"" + c.input + "\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\nwritten: "), std::string::npos) << r.out;  // gnsvert's success
    EXPECT_EQ(r.out.find(") written to "), std::string::npos) << r.out;  // qrv-2dir's
    const std::string text = Slurp((d / c.input).string());
    EXPECT_TRUE(text == std::string(bytes.begin(), bytes.end())) << "the input was changed";
    auto after = Names(dir.str());
    // a name of the epochs' time is found out by writing its part
    if (c.status == 1) std::erase(after, c.named + ".part");
    EXPECT_EQ(after, before) << r.out;
  }
}

// Each run writes a ".part" of its own: one that is taken (by a run going
// on, or left by a cut run) is left as it is, and a run says it wrote only
// a file that holds its own records alone. Two runs of one output name at
// once: gnsvert's RINEX 3 files take two numbered names, the others keep
// one name, which the run that ends last gives its file.
TEST(ConversionCut, EachRunWritesItsOwnPartFile) {
  testsupport::TempDir dir;
  const std::string src = dir.str() + "/s.rtcm3";
  Spit(src, Stream(-1, -1));
  const std::string taken = "the part of a run going on\n";
  for (Tool t : kAll) {
    SCOPED_TRACE(std::string(Name(t)) + ", a part file that is taken");
    testsupport::TempDir out;
    std::ofstream(out.str() + "/out.rnx.part") << taken;
    const auto r = testsupport::Run(Command(t, src, out.str()));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Slurp(out.str() + "/out.rnx.part"), taken);
    EXPECT_EQ(Names(out.str()), (std::vector<std::string>{"out.rnx", "out.rnx.part"})) << r.out;
    const Records rec = CountRecords(Slurp(out.str() + "/out.rnx"), t == Tool::Gnsvert2);
    EXPECT_EQ(rec.epochs, 70u) << r.out;
    EXPECT_TRUE(rec.whole);
  }
  const std::string a = dir.str() + "/a.rtcm3", b = dir.str() + "/b.rtcm3";
  Spit(a, LongStream(20000));
  Spit(b, LongStream(12000));
  for (Tool t : kAll) {
    SCOPED_TRACE(std::string(Name(t)) + ", two runs at once");
    testsupport::TempDir out;
    const Spawned pa = Spawn(kLimit + Command(t, a, out.str()), dir.str() + "/a.log");
    const Spawned pb = Spawn(kLimit + Command(t, b, out.str()), dir.str() + "/b.log");
    const int sa = Wait(pa.pid), sb = Wait(pb.pid);
    const std::string la = Slurp(pa.log), lb = Slurp(pb.log);
    EXPECT_EQ(sa, 0) << la;
    EXPECT_EQ(sb, 0) << lb;
    const auto names = Names(out.str());
    if (t == Tool::Gnsvert3) {
      ASSERT_EQ(names, (std::vector<std::string>{"out.1.rnx", "out.rnx"})) << la << lb;
      // each run names its own file, which holds its epochs alone
      for (const auto& [log, epochs] : {std::pair{la, 20000u}, {lb, 12000u}}) {
        static const std::regex kWritten(R"(\nwritten: (\S+))");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(log, m, kWritten)) << log;
        const Records rec = CountRecords(Slurp(m[1]), false);
        EXPECT_EQ(rec.epochs, epochs) << log;
        EXPECT_TRUE(rec.whole) << log;
      }
    } else {
      ASSERT_EQ(names, (std::vector<std::string>{"out.rnx"})) << la << lb;
      const Records rec = CountRecords(Slurp(out.str() + "/out.rnx"), t == Tool::Gnsvert2);
      EXPECT_TRUE(rec.epochs == 20000u || rec.epochs == 12000u) << rec.epochs << "\n" << la << lb;
      EXPECT_TRUE(rec.whole);
    }
  }
}

// A missing output folder: both programs make it. One that cannot be made
// is named in one line, status 1, before the input is read (here a pipe
// that nobody writes).
TEST(ConversionCut, MissingOutputFoldersAreMade) {
  testsupport::TempDir dir;
  const std::string src = dir.str() + "/s.rtcm3";
  Spit(src, Stream(-1, -1));
  std::ofstream(dir.str() + "/file") << "a file\n";
  const std::string fifo = dir.str() + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (Tool t : kAll) {
    SCOPED_TRACE(Name(t));
    testsupport::TempDir out;
    const std::string made = out.str() + "/new/sub/out.rnx";
    const std::string navs = t == Tool::Gnsvert2 ? " -eph-gps=" + Q(out.str() + "/nav/g.nav") : "";
    const auto r = testsupport::Run(CommandTo(t, Q(src), Q(made)) + navs);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(CountRecords(Slurp(made), t == Tool::Gnsvert2).epochs, 70u) << r.out;
    const std::string folder = dir.str() + "/file/sub";
    for (const std::string& args : {CommandTo(t, Q(fifo), Q(folder + "/out.rnx")),
                                    CommandTo(t, Q(fifo), Q(out.str() + "/o.rnx")) + " -eph-glo=" + Q(folder + "/g.nav")}) {
      if (t != Tool::Gnsvert2 && args.find("-eph-glo") != std::string::npos) continue;
      const auto e = testsupport::Run("{ " + kLimit + args + " 2>&1 >/dev/null; }");
      EXPECT_EQ(e.status, 1) << args << "\n" << e.out;
      EXPECT_EQ(e.out.rfind(Prefix(t), 0), 0u) << e.out;
      EXPECT_NE(e.out.find("\"" + folder + "\""), std::string::npos) << e.out;
      EXPECT_EQ(std::count(e.out.begin(), e.out.end(), '\n'), 1) << e.out;
    }
  }
}

// Outputs of one run that would be one file (one name, spelled either way,
// through a folder's link, or one file by device and inode) are refused
// before anything is read, status 2, naming both; outputs apart are all
// written.
TEST(ConversionCut, OutputsOfOneRunThatAreOneFileAreRefused) {
  struct Case {
    std::string outs;   // gnsvert 2.11's output flags
    std::string named;  // the two the message names, "" when apart
  };
  const std::vector<Case> cases = {
      {"-obsfile=same -eph-gps=same -eph-glo=same", "-eph-gps \"same\" is the output -obsfile \"same\""},
      {"-obsfile=same -eph-glo=./same", "-eph-glo \"./same\" is the output -obsfile \"same\""},
      {"-eph-gps=sub/../same -eph-glo=same", "-eph-glo \"same\" is the output -eph-gps \"sub/../same\""},
      {"-obsfile=lnk/o -eph-gps=sub/o", "-eph-gps \"sub/o\" is the output -obsfile \"lnk/o\""},
      {"-obsfile=o -eph-gps=hard1 -eph-glo=hard2", "-eph-glo \"hard2\" is the output -eph-gps \"hard1\""},
      {"-obsfile='n$doy$' -eph-gps='n$doy$'", "-eph-gps \"n$doy$\" is the output -obsfile \"n$doy$\""},
      {"-obsfile=o -eph-gps=sub/g -eph-glo=g", ""},
  };
  std::vector<uint8_t> bytes = Stream(-1, -1);
  const std::vector<uint8_t> eph = GpsEphFrames(1);
  bytes.insert(bytes.begin(), eph.begin(), eph.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outs);
    testsupport::TempDir dir;
    const fs::path d = dir.path();
    Spit((d / "s.rtcm3").string(), bytes);
    fs::create_directory(d / "sub");
    fs::create_directory_symlink("sub", d / "lnk");
    std::ofstream((d / "hard1").string()) << "kept\n";
    fs::create_hard_link(d / "hard1", d / "hard2");
    const auto before = Names(dir.str());
    const auto r = testsupport::Run("cd " + Q(dir.str()) + " && " + Q(GNSVERT_BIN) + " -rtcmfile=s.rtcm3 -ver=2.11 " +
                                    c.outs + " " + kStart);
    if (c.named.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      for (const char* f : {"o", "sub/g"}) EXPECT_TRUE(fs::exists(d / f)) << f << "\n" << r.out;
      continue;
    }
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("gnsvert: " + c.named + " itself: nothing converted\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("written: "), std::string::npos) << r.out;
    EXPECT_EQ(Names(dir.str()), before) << r.out;
    EXPECT_TRUE(fs::is_empty(d / "sub")) << r.out;
    EXPECT_EQ(Slurp((d / "hard1").string()), "kept\n");
  }
  // Patterns that are apart until their time fields fill: the name is
  // refused as it fills, both outputs named, status 1, nothing given its
  // name. A pattern that fills again to a name of its own earlier file goes
  // on in that file: every epoch written is in the files, in time order.
  struct Filled {
    Tool tool;
    std::string outs;
    std::string first, second;  // the two outputs the refusal names; "" when taken
    int files = 0;              // the observation files written then
  };
  const std::vector<Filled> filled = {
      {Tool::Gnsvert2, "-obsfile='x$doy$.o' -eph-gps=x322.o", "-obsfile \"x$doy$.o\"", "-eph-gps \"x322.o\""},
      {Tool::Gnsvert2, "-obsfile='lnk/$yyyy$.o' -eph-gps=sub/2026.o", "-obsfile \"lnk/$yyyy$.o\"",
       "-eph-gps \"sub/2026.o\""},
      {Tool::Gnsvert2, "-obsfile=o.o -eph-gps='n$ss$'", "", "", 1},
      // 70 epochs from 12:00:00: the seconds 00 to 09 name two epochs each
      {Tool::Gnsvert2, "-obsfile='o$ss$.o'", "", "", 60},
      {Tool::Gnsvert3, "-obsfile='o$ss$.o'", "", "", 60},
      {Tool::Qrv2dir, "-dstfile='o$ss$.o'", "", "", 60},
  };
  for (const Filled& c : filled) {
    SCOPED_TRACE(std::string(Name(c.tool)) + " " + c.outs);
    testsupport::TempDir dir;
    const fs::path d = dir.path();
    Spit((d / "s.rtcm3").string(), bytes);
    fs::create_directory(d / "sub");
    fs::create_directory_symlink("sub", d / "lnk");
    std::string cmd = "cd " + Q(dir.str()) + " && ";
    if (c.tool == Tool::Qrv2dir) cmd += Q(QRV2DIR_BIN) + " -srcfile=s.rtcm3 " + c.outs + " " + kStart;
    else cmd += Q(GNSVERT_BIN) + " -rtcmfile=s.rtcm3 " + c.outs + " " + kStart +
                (c.tool == Tool::Gnsvert2 ? " -ver=2.11" : " -ver=3.03");
    const auto r = testsupport::Run(cmd);
    if (!c.first.empty()) {
      EXPECT_EQ(r.status, 1) << r.out;
      bool named = false;
      std::istringstream lines(r.out);
      for (std::string l; std::getline(lines, l);)
        named = named || (l.rfind("gnsvert: ", 0) == 0 && l.find(c.first) != std::string::npos &&
                          l.find(c.second) != std::string::npos && l.find("of this run") != std::string::npos);
      EXPECT_TRUE(named) << r.out;
      EXPECT_EQ(r.out.find("\nwritten: "), std::string::npos) << r.out;
      for (const char* f : {"x322.o", "sub/2026.o"}) EXPECT_FALSE(fs::exists(d / f)) << f;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.out;
    // the epochs of the files, which the run names
    std::vector<double> times;
    std::smatch m;
    if (c.tool == Tool::Qrv2dir) {
      EXPECT_NE(r.out.find(std::to_string(kEpochs) + " of " + std::to_string(kEpochs) + " epochs"), std::string::npos)
          << r.out;
    } else if (c.tool == Tool::Gnsvert2) {
      ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(epochs written: (\d+))"))) << r.out;
      EXPECT_EQ(std::stoi(m[1]), kEpochs) << r.out;
    }
    const bool r2 = c.tool == Tool::Gnsvert2;
    int files = 0;
    for (const auto& e : fs::directory_iterator(d)) {
      const std::string n = e.path().filename().string();
      if (n.rfind("o", 0) != 0) continue;
      const std::string text = Slurp(e.path().string());
      const std::vector<double> t = EpochTimes(text, r2);
      EXPECT_TRUE(std::is_sorted(t.begin(), t.end())) << n;
      EXPECT_EQ(text.find("END OF HEADER"), text.rfind("END OF HEADER")) << n;
      if (r2 && !t.empty()) EXPECT_EQ(HeaderTime(text, "TIME OF LAST OBS"), t.back()) << n;
      if (n == "o00.o") EXPECT_EQ(t.size(), 2u) << text.substr(0, 1500);
      times.insert(times.end(), t.begin(), t.end());
      ++files;
    }
    EXPECT_EQ(files, c.files) << r.out;
    std::sort(times.begin(), times.end());
    EXPECT_EQ(times.size(), size_t(kEpochs)) << r.out;
    EXPECT_TRUE(std::adjacent_find(times.begin(), times.end()) == times.end()) << r.out;
  }
  // two writers of a service's list
  testsupport::TempDir dir;
  const std::string conf = dir.str() + "/list.json";
  std::ofstream(conf) << R"([{"id":"obs","type":"gnss.rtcm.rinex.v3.obs.file","conf":{"filefmt":")" + dir.str() +
                             R"(/x.rnx"}},{"id":"nav","type":"gnss.rtcm.rinex.v3.eph.file","conf":{"filefmt":")" +
                             dir.str() + R"(/./x.rnx"}}])";
  const auto s = testsupport::Run(kLimit + Q(QRV2DIR_BIN) + " -config-file=" + Q(conf));
  EXPECT_EQ(s.status, 1) << s.out;
  EXPECT_NE(s.out.find("item 2 (\"nav\") \"filefmt\" \"" + dir.str() + "/./x.rnx\" is the output item 1 (\"obs\") "
                       "\"filefmt\" \"" + dir.str() + "/x.rnx\" itself"),
            std::string::npos)
      << s.out;

  // A service's writers whose patterns fill to one name, each fed by a
  // reader of its own: the observation file plug-in and the SV route (the
  // stream's year), two period writers (the clock's year). One writer of
  // each pair has the file, the other is refused naming both, once.
  testsupport::TempDir svc;
  const std::string d = svc.str();
  Spit(d + "/s.rtcm3", bytes);
  const std::string year = std::to_string(1900 + [] {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    return tm.tm_year;
  }());
  auto reader = [&](const std::string& id, const std::string& to) {
    return R"({"id":")" + id + R"(","type":"sys.raw.file.reader","conf":{"filename":")" + d + R"(/s.rtcm3","output":")" +
           to + R"("}})";
  };
  std::ofstream(d + "/list.json")
      << "[" << R"({"id":"obs","type":"gnss.rtcm.rinex.v3.obs.file","conf":{"filefmt":")" << d
      << R"(/o$yyyy$.rnx","starttime":"2026-11-18 11:59:00"}},)" << reader("r1", "obs") << ","
      << R"({"id":"dec","type":"gnss.sv.rtcm.dec","conf":{"sync":1,"copy":0,"starttime":"2026-11-18 12:00:00","output":"sv"}},)"
      << R"({"id":"sv","type":"gnss.sv.2rinex","conf":{"savefilefmt":")" << d << R"(/o2026.rnx"}},)" << reader("r2", "dec")
      << "," << R"({"id":"p1","type":"sys.raw.file","conf":{"filename":")" << d << R"(/p$yyyy$.bin","timeflag":1}},)"
      << reader("r3", "p1") << "," << R"({"id":"p2","type":"sys.raw.file","conf":{"filename":")" << d << "/p" << year
      << R"(.bin","timeflag":1}},)" << reader("r4", "p2") << "]";
  const std::string obsPair = "plug-in \"obs\" filefmt \"" + d + "/o$yyyy$.rnx\"";
  const std::string svPair = "plug-in \"sv\" savefilefmt \"" + d + "/o2026.rnx\"";
  const std::string p1 = "plug-in \"p1\" filename \"" + d + "/p$yyyy$.bin\"";
  const std::string p2 = "plug-in \"p2\" filename \"" + d + "/p" + year + ".bin\"";
  auto both = [](const std::string& log, const std::string& a, const std::string& b) {
    std::istringstream lines(log);
    int n = 0;
    // the refusal lines: the count of epochs (bytes) lost at release quotes its cause
    for (std::string l; std::getline(lines, l);)
      n += l.find(a) != std::string::npos && l.find(b) != std::string::npos && l.find("of this run") != std::string::npos &&
           l.find("epochs not written") == std::string::npos && l.find("bytes not written") == std::string::npos;
    return n;
  };
  // the SV route writes at its release: the run ends once the four readers
  // are through and both refusals are said
  auto done = [&] {
    const std::string log = Slurp(d + "/log");
    return both(log, obsPair, svPair) && both(log, p1, p2) && Count(log, "文件读取完成") == 4;
  };
  const std::string log = convrun::RunPluginList(d + "/list.json", done, d + "/log");
  EXPECT_EQ(both(log, obsPair, svPair), 1) << log;
  EXPECT_EQ(both(log, p1, p2), 1) << log;
  const std::string text = Slurp(d + "/o2026.rnx");
  EXPECT_EQ(text.find("END OF HEADER"), text.rfind("END OF HEADER")) << text.substr(0, 3000);
  std::vector<double> want;
  for (int e = 0; e < kEpochs; ++e) want.push_back(43200 + e);
  EXPECT_EQ(EpochTimes(text, false), want) << log;
  const std::string period = Slurp(d + "/p" + year + ".bin");
  EXPECT_TRUE(period == std::string(bytes.begin(), bytes.end())) << period.size() << " bytes of " << bytes.size();

  // Each writer of a service's list whose name fills to the very file its
  // reader reads (by its pattern, another spelling, a hard link or a
  // symbolic link): refused as the name fills, naming the writer and the
  // reader, once; the input is left as it was.
  struct Writer {
    const char* id;
    std::string year;  // what $yyyy$ fills to: the stream's (a start time), else the clock's
    std::function<std::string(const std::string&)> items;  // the writer's items for its name
    const char* key;
  };
  const std::string stream = "2026";
  const std::vector<Writer> writers = {
      {"obs", stream,
       [](const std::string& n) {
         return R"({"id":"w","type":"gnss.rtcm.rinex.v3.obs.file","conf":{"filefmt":")" + n +
                R"(","starttime":"2026-11-18 11:59:00"}})";
       },
       "filefmt"},
      {"nav", year,
       [](const std::string& n) {
         return R"({"id":"w","type":"gnss.rtcm.rinex.v3.eph.file","conf":{"filefmt":")" + n + R"("}})";
       },
       "filefmt"},
      {"sv", stream,
       [](const std::string& n) {
         return R"({"id":"dec","type":"gnss.sv.rtcm.dec","conf":{"sync":1,"copy":0,"starttime":"2026-11-18 12:00:00",)"
                R"("output":"w2"}},{"id":"w2","type":"gnss.sv.2rinex","conf":{"savefilefmt":")" + n + R"("}})";
       },
       "savefilefmt"},
      {"period", year,
       [](const std::string& n) {
         return R"({"id":"w","type":"sys.raw.file","conf":{"filename":")" + n + R"(","timeflag":1}})";
       },
       "filename"},
  };
  // the list in r/list.json run until its reader is through and enough is
  // said, then ended by SIGTERM; its log
  auto runList = [&](const std::string& r, const std::function<bool(const std::string&)>& enough) {
    return convrun::RunPluginList(r + "/list.json", [&] {
      const std::string log = Slurp(r + "/log");
      return Count(log, "文件读取完成") == 1 && enough(log);
    }, r + "/log");
  };
  for (const Writer& wr : writers)
    for (const char* form : {"pattern", "spelling", "hard link", "symbolic link"}) {
      SCOPED_TRACE(std::string(wr.id) + ", " + form);
      testsupport::TempDir row;
      const std::string r = row.str(), in = r + "/in" + wr.year + ".rtcm3";
      Spit(in, bytes);
      fs::create_directory(r + "/sub");
      fs::create_hard_link(in, r + "/hard.rtcm3");
      fs::create_symlink("in" + wr.year + ".rtcm3", r + "/sym.rtcm3");
      const std::string name = std::string(form) == "pattern"    ? r + "/in$yyyy$.rtcm3"
                               : std::string(form) == "spelling" ? r + "/sub/../in" + wr.year + ".rtcm3"
                               : std::string(form) == "hard link" ? r + "/hard.rtcm3"
                                                                  : r + "/sym.rtcm3";
      const std::string items = wr.items(name);
      // the SV route's reader feeds its decoder; the others' their writer
      const std::string to = std::string(wr.id) == "sv" ? "dec" : "w";
      std::ofstream(r + "/list.json") << "[" << items << R"(,{"id":"r","type":"sys.raw.file.reader","conf":{"filename":")"
                                      << in << R"(","output":")" << to << R"("}}])";
      const std::string writerLabel = std::string("plug-in \"") + (std::string(wr.id) == "sv" ? "w2" : "w") + "\" " +
                                      wr.key + " \"" + name + "\"";
      const std::string readerLabel = "plug-in \"r\" filename \"" + in + "\"";
      auto said = [&](const std::string& log) {
        std::istringstream lines(log);
        int n = 0;
        for (std::string l; std::getline(lines, l);)
          n += l.find(writerLabel) != std::string::npos && l.find(readerLabel) != std::string::npos &&
               l.find("of this run reads") != std::string::npos && l.find("not written") == std::string::npos;
        return n;
      };
      // the SV route opens its file at its release: the run ends once the reader is through
      const std::string log = runList(r, [&](const std::string& l) { return std::string(wr.id) == "sv" || said(l) > 0; });
      EXPECT_EQ(said(log), 1) << log;
      EXPECT_TRUE(Slurp(in) == std::string(bytes.begin(), bytes.end())) << "the input changed\n" << log;
      EXPECT_TRUE(fs::is_symlink(r + "/sym.rtcm3"));
      EXPECT_TRUE(fs::equivalent(in, r + "/hard.rtcm3"));
      // nothing else written beside it
      EXPECT_EQ(Names(r), (std::vector<std::string>{"hard.rtcm3", "in" + wr.year + ".rtcm3", "list.json", "log", "sub",
                                                    "sym.rtcm3"}))
          << log;
    }

  // Each writer whose name fills to a file among the devices: refused as it
  // fills, named once, and nothing made in /dev.
  for (const Writer& wr : writers) {
    SCOPED_TRACE(std::string(wr.id) + ", in /dev");
    testsupport::TempDir row;
    const std::string r = row.str(), in = r + "/in.rtcm3";
    Spit(in, bytes);
    const std::string stem = "/dev/qrv-test-" + std::to_string(::getpid()) + "-" + wr.id + "-";
    const std::string name = stem + "$yyyy$.out", filled = stem + wr.year + ".out";
    const std::string to = std::string(wr.id) == "sv" ? "dec" : "w";
    std::ofstream(r + "/list.json") << "[" << wr.items(name) << R"(,{"id":"r","type":"sys.raw.file.reader","conf":{"filename":")"
                                    << in << R"(","output":")" << to << R"("}}])";
    const std::string why = "lies in /dev, the folder of the devices: an output is a file elsewhere";
    const std::string log =
        runList(r, [&](const std::string& l) { return std::string(wr.id) == "sv" || Count(l, why) > 0; });
    EXPECT_GE(Count(log, name + "\" fills to \"" + filled + "\", which " + why), 1) << log;
    EXPECT_FALSE(fs::exists(filled)) << log;
    std::error_code ec;
    fs::remove(filled, ec);
    fs::remove(filled + ".part", ec);
  }
}

// An input that never ends: a character device is refused before anything
// is read (here under a file-size limit, so that a copy cannot run away);
// the copy of a pipe into TMPDIR stops before its file system is nearly
// full (a small file system of the run's own), says so naming TMPDIR and
// is removed. The raw-file reader of a service's list refuses a device too.
TEST(ConversionCut, AnInputThatNeverEndsIsRefused) {
  // a block device (a disk) would be copied whole: a node of the loop
  // device's numbers, where the test may make one
  testsupport::TempDir devs;
  const std::string disk = devs.str() + "/disk";
  std::vector<std::pair<std::string, std::string>> devices = {{"/dev/zero", "character"}};
  if (::mknod(disk.c_str(), S_IFBLK | 0600, ::makedev(7, 0)) == 0) devices.push_back({disk, "block"});
  for (const auto& [dev, kind] : devices)
    for (Tool t : kAll) {
      SCOPED_TRACE(std::string(Name(t)) + ", " + dev);
      testsupport::TempDir dir, out, tmp;
      const auto r = RunBash(dir.str(), "export TMPDIR=" + Q(tmp.str()) + "\nulimit -f 4096\n{ " + kLimit +
                                            CommandOf(t, dev, out.str()) + " 2>&1 >/dev/null; }\necho \"status $?\"");
      const std::string flag = t == Tool::Qrv2dir ? "-srcfile" : "-rtcmfile";
      EXPECT_EQ(r.out, Prefix(t) + flag + " \"" + dev + "\" is a " + kind + " device, not a recording: a recording is a "
                       "file or a pipe: nothing converted\nstatus 2\n");
      EXPECT_TRUE(fs::is_empty(tmp.str())) << r.out;
      EXPECT_TRUE(fs::is_empty(out.str())) << r.out;
    }
  for (Tool t : kAll) {
    SCOPED_TRACE(std::string(Name(t)) + ", a pipe without end");
    testsupport::TempDir dir, out, tmp;
    // a 16 MiB file system as TMPDIR, in a mount namespace of the run's own
    const std::string run = "mount -t tmpfs -o size=16m tmpfs " + Q(tmp.str()) + " || exit 125\nexport TMPDIR=" +
                            Q(tmp.str()) + "\nhead -c 100000000 /dev/zero | " + kLimit +
                            CommandOf(t, "/dev/stdin", out.str()) + "\necho \"status $?\"\nls -A " + Q(tmp.str()) +
                            " | wc -l\numount " + Q(tmp.str());
    std::ofstream(dir.str() + "/ns.sh") << run << "\n";
    const auto r = testsupport::Run("unshare --user --map-root-user --mount sh " + Q(dir.str() + "/ns.sh"));
    if (r.status == 125 || r.out.find("unshare: ") != std::string::npos) GTEST_SKIP() << "no mount namespace: " << r.out;
    EXPECT_NE(r.out.find(Prefix(t) + "cannot read " + (t == Tool::Qrv2dir ? "source file" : "-rtcmfile") +
                         " \"/dev/stdin\": its copy in TMPDIR \"" + tmp.str() + "\" (read once to its end) was "
                         "removed after "), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(" bytes: its file system would be left with less than \\d+ KiB free")))
        << r.out;
    EXPECT_NE(r.out.find("\nstatus 1\n0\n"), std::string::npos) << "the copy is removed\n" << r.out;
    EXPECT_TRUE(fs::is_empty(out.str())) << r.out;
  }
  testsupport::TempDir dir;
  const std::string conf = dir.str() + "/list.json";
  std::ofstream(conf) << R"([{"id":"raw","type":"sys.raw.file.reader","conf":{"filename":"/dev/zero"}}])";
  const auto s = testsupport::Run(kLimit + Q(QRV2DIR_BIN) + " -config-file=" + Q(conf));
  EXPECT_EQ(s.status, 1) << s.out;
  EXPECT_NE(s.out.find("\"filename\" \"/dev/zero\" is a character device, not a recording"), std::string::npos) << s.out;
}

// An output that cannot be written is found before the input is read
// (here a pipe that nobody writes): its file, or a pattern's folder, is
// named with the reason in one line, status 1; so is a pipe named as the
// output, which its part file would replace. A file that cannot be made
// while the run goes on (a pattern's folder is a file) is named too.
TEST(ConversionCut, OutputsThatCannotBeWrittenAreNamed) {
  testsupport::TempDir dir;
  const std::string src = dir.str() + "/s.rtcm3";
  Spit(src, Stream(-1, -1));
  const std::string fifo = dir.str() + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string ro = dir.str() + "/ro";
  fs::create_directory(ro);
  fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    Tool tool;
    std::string input, out, navs;  // navs: gnsvert 2.11's navigation outputs
    std::string named;             // what the message names
    bool asRoot = true;            // whether it fails for root too
  };
  std::vector<Case> cases;
  for (Tool t : kAll) {
    cases.push_back({t, fifo, "/proc/out.rnx", "", "\"/proc/out.rnx.part\""});
    cases.push_back({t, fifo, "/proc/$yyyy$/out.rnx", "", "the folder \"/proc\""});
    cases.push_back({t, fifo, ro + "/out.rnx", "", "\"" + ro + "/out.rnx.part\": Permission denied", false});
    // the year's folder is a file: found when the first epoch names it
    cases.push_back({t, src, "$yyyy$/out.rnx", "", "\"2026/out.rnx.part\": Not a directory"});
    // a pipe as the output: the part file would be renamed onto it
    cases.push_back({t, src, fifo, "", "\"" + fifo + "\" is a device or a pipe, not a file"});
  }
  cases.push_back({Tool::Gnsvert2, fifo, "o.rnx", " -eph-glo=/proc/g.nav", "\"/proc/g.nav.part\""});
  // /dev holds devices: no output goes there (a run as root could make one)
  const std::string devOut = "/dev/" + fs::path(dir.str()).filename().string();
  for (Tool t : kAll) {
    cases.push_back({t, fifo, devOut + ".rnx", "", "\"" + devOut + ".rnx\" lies in /dev"});
    cases.push_back({t, fifo, devOut + "/$yyyy$.rnx", "", "\"" + devOut + "/$yyyy$.rnx\" lies in /dev"});
  }
  cases.push_back({Tool::Gnsvert2, fifo, "o.rnx", " -eph-gps=" + devOut + ".nav", "\"" + devOut + ".nav\" lies in /dev"});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Name(c.tool)) + " " + c.out + c.navs);
    if (!c.asRoot && ::geteuid() == 0) continue;  // a folder's mode does not stop root
    testsupport::TempDir out;
    std::ofstream(out.str() + "/2026") << "a file\n";
    const auto r = testsupport::Run("cd " + Q(out.str()) + " && { " + kLimit + CommandTo(c.tool, Q(c.input), Q(c.out)) +
                                    c.navs + " 2>&1 >/dev/null; }");
    EXPECT_EQ(r.status, 1) << r.out;
    // a line of the program's own names it, the reason after it
    std::istringstream lines(r.out);
    bool named = false;
    for (std::string l; std::getline(lines, l);) {
      const size_t at = l.find(c.named);
      named = named || (l.rfind(Prefix(c.tool), 0) == 0 && at != std::string::npos && l.find(": ", at) != std::string::npos);
    }
    EXPECT_TRUE(named) << r.out;
    if (c.input == fifo) {
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo) << r.out;
    for (const char* ext : {".rnx", ".rnx.part", ".nav.part", ""}) EXPECT_FALSE(fs::exists(devOut + ext)) << ext;
  }
  fs::permissions(ro, fs::perms::owner_all);
}

// A recording whose time goes back (its two halves joined in the wrong
// order, or recorded twice) is converted in time order, one record per
// epoch, and the run says so; one whose time jumps ahead is written as it
// is, without a word. The engine's 70 epochs, and the real STR24 capture
// cut in two.
TEST(ConversionCut, RecordingsWhoseTimeGoesBackAreWrittenInTimeOrder) {
  const auto frames = EpochFrames(kEpochs);  // the 1005, then epochs 0..69
  auto join = [&](const std::vector<std::pair<size_t, size_t>>& runs) {
    std::vector<uint8_t> out;
    for (auto [from, to] : runs)
      for (size_t k = from; k < to; ++k) out.insert(out.end(), frames[k].begin(), frames[k].end());
    return out;
  };
  std::vector<double> all, gap;
  for (int e = 0; e < kEpochs; ++e) all.push_back(43200 + e);
  for (int e = 0; e < kEpochs; ++e)
    if (e < 20 || e >= 50) gap.push_back(43200 + e);
  struct Case {
    std::string what;
    std::vector<uint8_t> bytes;
    std::vector<double> want;
    bool said;  // whether the run tells of the time going back
  };
  const std::vector<Case> cases = {
      {"halves joined B A", join({{36, 71}, {0, 36}}), all, true},
      {"recorded twice", join({{0, 71}, {0, 71}}), all, true},
      {"a third repeated inside", join({{0, 50}, {20, 71}}), all, true},
      {"time jumps ahead", join({{0, 21}, {51, 71}}), gap, false},
  };
  for (const Case& c : cases)
    for (Tool t : kAll) {
      SCOPED_TRACE(std::string(Name(t)) + ", " + c.what);
      testsupport::TempDir dir;
      Spit(dir.str() + "/s.rtcm3", c.bytes);
      const auto r = testsupport::Run(Command(t, dir.str() + "/s.rtcm3", dir.str()));
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out.find("go back in time") != std::string::npos, c.said) << r.out;
      if (t == Tool::Qrv2dir)
        EXPECT_NE(r.out.find(std::to_string(c.want.size()) + " of " + std::to_string(c.want.size()) + " epochs"),
                  std::string::npos)
            << r.out;
      ExpectInTimeOrder(t, dir.str() + "/out.rnx", c.want);
    }
  const std::string capture = testsupport::SharedData("rtcm/captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3");
  REQUIRE_SHARED_DATA(capture);
  const std::string bytes = Slurp(capture);
  const size_t cut = bytes.size() / 2;
  for (Tool t : kAll) {
    SCOPED_TRACE(std::string(Name(t)) + ", STR24");
    testsupport::TempDir dir;
    std::ofstream(dir.str() + "/ba.rtcm3", std::ios::binary) << bytes.substr(cut) << bytes.substr(0, cut);
    std::ofstream(dir.str() + "/twice.rtcm3", std::ios::binary) << bytes << bytes;
    const std::string whole = dir.str() + "/whole";
    fs::create_directory(whole);
    const auto w = testsupport::Run(CommandTo(t, Q(capture), Q(whole + "/out.rnx")));
    ASSERT_EQ(w.status, 0) << w.out;
    const std::vector<double> want = EpochTimes(Slurp(whole + "/out.rnx"), t == Tool::Gnsvert2);
    ASSERT_GT(want.size(), 1300u);
    for (const char* in : {"ba", "twice"}) {
      SCOPED_TRACE(in);
      const std::string out = dir.str() + "/" + in;
      fs::create_directory(out);
      const auto r = testsupport::Run(CommandTo(t, Q(dir.str() + "/" + in + ".rtcm3"), Q(out + "/out.rnx")));
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_NE(r.out.find("from 23:59:19 to 23:37:28 GPS time"), std::string::npos) << r.out;
      ExpectInTimeOrder(t, out + "/out.rnx", want);
    }
    // recorded twice: the file of the recording itself but for its name
    // (and writing time) in the header; the body, some MB, is compared as it is
    const auto mask = [](std::string s) {
      const size_t end = std::min(s.size(), s.find("END OF HEADER"));
      std::string head = s.substr(0, end);
      head = std::regex_replace(head, std::regex(R"(\d{8} \d{6} UTC )"), "YYYYMMDD HHMMSS UTC ");
      head = std::regex_replace(head, std::regex(R"(\n(twice|dropped-packets-STR24) +MARKER NAME)"), "\nMARKER NAME");
      return head + s.substr(end);
    };
    EXPECT_TRUE(mask(Slurp(dir.str() + "/twice/out.rnx")) == mask(Slurp(whole + "/out.rnx")));
  }
}

// A recording joined to another over the same time (the engine's epochs
// and a copy of them 30 s later, so that 40 epoch times carry two messages
// of G05 and G12 with other values), or to one that starts at its last
// epoch (69 s later: one epoch time twice, its time never going back): one
// record per epoch time, each satellite once in it, and the run counts the
// messages it left out.
TEST(ConversionCut, RecordingsJoinedOverTheSameTimeGiveOneRecordPerEpoch) {
  struct Case {
    int shift;         // s after the first, to the copy
    const char* said;  // what the run says
  };
  const Case cases[] = {
      {30, "40 message(s) of an epoch that had its kind for their satellites (80 satellite(s), the first at 12:00:30 "
           "GPS time) are left out as collisions"},
      {kEpochs - 1, "1 message(s) of an epoch that had its kind for their satellites (2 satellite(s), the first at "
                    "12:01:09 GPS time) are left out as collisions"},
  };
  const auto frames = EpochFrames(kEpochs);  // the 1005, then epochs 0..69
  // the satellites of each record, in the order of the file
  auto records = [](const std::string& text, bool r2) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(text.substr(std::min(text.size(), text.find("END OF HEADER\n") + 14)));
    for (std::string l; std::getline(in, l);) {
      if (!r2 && l.rfind("> ", 0) == 0) out.emplace_back();
      else if (!r2 && !out.empty() && l.size() > 3 && l[0] == 'G') out.back().push_back(l.substr(0, 3));
      else if (r2 && std::regex_search(l, std::regex(R"(^ \d\d [ \d]\d [ \d]\d [ \d]\d [ \d]\d [ \d]\d\.\d{7}  \d)"))) {
        out.emplace_back();
        for (size_t p = 32; p + 3 <= l.size(); p += 3) out.back().push_back(l.substr(p, 3));
      }
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shift);
    std::vector<uint8_t> bytes;
    for (const auto& f : frames) bytes.insert(bytes.end(), f.begin(), f.end());
    for (size_t k = 1; k < frames.size(); ++k) {
      std::vector<uint8_t> f = frames[k];
      const size_t n = f.size() - 3;
      setbitu(f.data(), 24 + 24, 30, getbitu(f.data(), 24 + 24, 30) + 1000 * c.shift);
      setbitu(f.data(), int(n) * 8, 24, rtk_crc24q(f.data(), int(n)));
      bytes.insert(bytes.end(), f.begin(), f.end());
    }
    std::vector<double> want;
    for (int e = 0; e < kEpochs + c.shift; ++e) want.push_back(43200 + e);
    for (Tool t : kAll) {
      SCOPED_TRACE(Name(t));
      testsupport::TempDir dir;
      Spit(dir.str() + "/j.rtcm3", bytes);
      const auto r = testsupport::Run(Command(t, dir.str() + "/j.rtcm3", dir.str()));
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
      // an epoch time that comes again is no time going back
      if (c.shift == kEpochs - 1) EXPECT_EQ(r.out.find("go back in time"), std::string::npos) << r.out;
      ExpectInTimeOrder(t, dir.str() + "/out.rnx", want);
      const auto recs = records(Slurp(dir.str() + "/out.rnx"), t == Tool::Gnsvert2);
      ASSERT_EQ(recs.size(), want.size());
      for (size_t k = 0; k < recs.size(); ++k)
        EXPECT_EQ(recs[k], (std::vector<std::string>{"G05", "G12"})) << "record " << k;
    }
  }
}

// A signal while a pipe is read into its copy, before any conversion: the
// run says how many bytes it read and that no epoch reached the output
// (it said only "nothing converted").
TEST(ConversionCut, ASignalWhileAPipeIsReadSaysTheBytesRead) {
  testsupport::TempDir dir;
  const std::string src = dir.str() + "/s.rtcm3";
  Spit(src, Stream(-1, -1));
  const auto size = int64_t(fs::file_size(src));
  for (Tool t : kAll) {
    SCOPED_TRACE(Name(t));
    testsupport::TempDir out, tmp;
    const std::string fifo = dir.str() + "/pipe" + std::to_string(int(t));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // the writer sends the recording and keeps the pipe open
    const Spawned w = Spawn("sh -c " + Q("exec 3>" + Q(fifo) + "; cat " + Q(src) + " >&3; exec sleep 120"),
                            dir.str() + "/writer.log");
    const Spawned p = Spawn("env TMPDIR=" + Q(tmp.str()) + " " + Command(t, fifo, out.str()), dir.str() + "/log");
    // the copy in TMPDIR holds every byte sent
    auto copied = [&] {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(tmp.str(), ec))
        if (int64_t(fs::file_size(e.path(), ec)) == size && !ec) return true;
      return false;
    };
    const auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(10));
    while (!copied() && ::waitpid(p.pid, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(copied());
    ::kill(p.pid, SIGINT);
    const int status = Wait(p.pid);
    ::kill(w.pid, SIGKILL);
    Wait(w.pid);
    fs::remove(fifo);
    const std::string log = Slurp(p.log);
    EXPECT_EQ(status, 128 + SIGINT) << log;
    EXPECT_NE(log.find("stopped by SIGINT while reading"), std::string::npos) << log;
    EXPECT_NE(log.find("\" after " + std::to_string(size) + " bytes: 0 epochs reached the output, nothing converted"),
              std::string::npos)
        << log;
    EXPECT_TRUE(fs::is_empty(out.str())) << log;
    EXPECT_TRUE(fs::is_empty(tmp.str())) << "the copy is removed";
  }
}
