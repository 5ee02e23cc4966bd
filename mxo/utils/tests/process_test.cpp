/*
 * Checks the process-level helpers: start-up values, failure handlers and their dump files,
 * recorded call stacks, the stderr redirect, thread ids, and the container and disk probes. Dump
 * paths are relative to the working directory, so the tests that write files first move into a
 * temporary one, and DumpFiles then sees that test's files alone. Dump numbers run on within the
 * process, which is why a number is read back from the first file instead of being fixed in the
 * test. Work done on other threads is awaited by join or by polling with a scaled ceiling.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "temp_dir_support.h"
#include "proc_stats.h"
#include "utils/FileUtils.h"
#include "utils/OsUtils.h"
#include "utils/Panic.h"
#include "utils/Sections.h"
#include "utils/Startup.h"
#include "sanitizers.h"

using namespace utils;
using utils::testing::ScopedTempCwd;
using utils::testing::Slurp;
using utils::testing::Spit;

namespace {

// Lists the dumps below the relative folder log, sorted as text, so a number 10 would come before
// a 9. The read error is dropped because the pollers call this before the folder exists. A fatal
// record's name also contains "-dump.log" and would be listed too.
std::vector<std::string> DumpFiles() {
  std::vector<std::string> out;
  auto [entries, err] = ReadDir("log");
  for (auto& e : entries)
    if (e.name.find("-dump.log") != std::string::npos) out.push_back("log/" + e.name);
  std::sort(out.begin(), out.end());
  return out;
}

[[noreturn]] void FailDeep(const std::string& m) { throw std::runtime_error(m); }

}  // namespace

// The directory check needs the working directory still to be the program's own, so tests that
// move elsewhere have to move back.
TEST(StartupTest, ValuesFixedAtStart) {
  const auto& s = Startup();
  EXPECT_EQ(s.log_folder, "log/");
  EXPECT_EQ(s.path_separator, "/");
  EXPECT_EQ(s.program_name, "mxo_utils_test");
  EXPECT_EQ(s.program_directory.front(), '/');
  EXPECT_EQ(GetCurrentDirectory(), s.program_directory);
  // Close to the 2 ms period, never below what the timer can deliver.
  EXPECT_GE(s.timer_resolution_ns, 1'900'000);
  EXPECT_LT(s.timer_resolution_ns, 50'000'000);
  double a = StartupSeconds();
  EXPECT_GT(a, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // One millisecond of slack below the 20 ms sleep, so rounding between the two clocks does not
  // fail the test.
  EXPECT_GE(StartupSeconds() - a, 0.019);
}

// The failure happens on a detached piece of work with no handle to join, so the test follows it
// through a counter first and through the dump file afterwards.
TEST(PanicTest, GuardedThreadWritesNumberedDumpsAndRuns) {
  ScopedTempCwd tmp;
  ASSERT_FALSE(FileIsExists("log"));
  std::atomic<int> done{0};
  SpawnGuarded([&] {
    // The destructor raises the counter during unwinding, so done reaches 1 when the exception is
    // caught further up and the thread's locals are really destroyed.
    struct Mark {
      std::atomic<int>& d;
      ~Mark() { d++; }
    } m{done};
    FailDeep("index out of range [5] with length 3");
  });
  // Up to 500 steps of 10 ms, five seconds before scaling; the loop ends as soon as the counter
  // moves.
  for (int i = 0; i < 500 * testsupport::kWaitCeilingScale && done.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The thread's unwinding ran; wait until the dump is closed.
  std::vector<std::string> files;
  // Unwinding runs before the handler's own work, so the file may still be missing or half written
  // here. The separator line shows that the message part has arrived.
  for (int i = 0; i < 500 * testsupport::kWaitCeilingScale; ++i) {
    files = DumpFiles();
    if (!files.empty() && Slurp(files[0]).find("========\r\n") != std::string::npos &&
        Slurp(files[0]).size() > 40)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(files.size(), 1u);
  std::smatch m;
  // The name is built from program, process id, a running number and eight digits; the first group
  // captures the number for the check of the second dump.
  std::regex re("log/mxo_utils_test-" + std::to_string(::getpid()) + "-([0-9]+)-([0-9]{8})-dump\\.log");
  ASSERT_TRUE(std::regex_match(files[0], m, re)) << files[0];
  int first = std::stoi(m[1]);
  std::string body = Slurp(files[0]);
  // rfind with position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(body.rfind("index out of range [5] with length 3\r\n========\r\n", 0), 0u) << body;
  EXPECT_NE(body.find("PanicHandler"), std::string::npos) << body;
  struct stat st {};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  // 0077 & ~0660 leaves 0017: group execute and everything for others must be clear. Mode 0640
  // passes, while 0644 leaves 4 and fails.
  EXPECT_EQ(st.st_mode & 0077 & ~0660, 0u);

  // The next failure takes the next number; the caller goes on.
  bool caught = PanicHandler([] { throw std::logic_error("second"); });
  // True reports that a failure was caught; the last line of the test shows false for a body that
  // ends normally.
  EXPECT_TRUE(caught);
  files = DumpFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(std::find(files.begin(), files.end(), DumpFileName(uint32_t(first + 1))), files.end());
  EXPECT_FALSE(PanicHandler([] {}));
}

// Every database request takes a counted use on a thread of its own; the
// use records where it came from, which must cost neither memory nor a read
// of the debug information. Texts read that once, for the whole process.
TEST(CallStackTest, UsesRecordAddressesAndTextsShareOneSymbolTable) {
  // The counter hands out one item per use. The items are kept in the vector so the uses stay open
  // while memory is measured and the status text is made.
  auto c = NewBlockCounter(64);
  std::vector<std::shared_ptr<BlockItem>> items;
  std::mutex mu;
  const int64_t before = testsupport::ResidentBytes();
  for (int i = 0; i < 16; ++i) {
    // Joining at once runs the threads one after another, so the growth measured is what the uses
    // leave behind and not sixteen live stacks.
    std::thread([&] {
      auto it = c->BeginUse2();
      std::lock_guard lk(mu);
      items.push_back(it);
    }).join();
  }
  const int64_t recorded = testsupport::ResidentBytes() - before;
  // The ceiling is 8 MiB for all sixteen uses together, widened by the slack factor of the build.
  EXPECT_LT(recorded, (8LL << 20) * testsupport::kMemorySlack) << "16 uses on fresh threads grew the process by " << recorded;
  EXPECT_FALSE(items.front()->callstack.Empty());

  // the status text names the callers (their source file: clang names a
  // lambda only operator()), once the table is read
  std::string st;
  std::thread([&] { st = c->String(); }).join();
  EXPECT_NE(st.find("process_test.cpp"), std::string::npos) << st.substr(0, 2000);
  // The baseline is taken after the first text, so the one-time cost of reading the symbol table
  // is left out and a second read would show up as growth.
  const int64_t afterFirst = testsupport::ResidentBytes();
  for (int i = 0; i < 8; ++i) {
    std::thread([&] {
      std::string t = c->String() + StackText();
      EXPECT_NE(t.find("process_test.cpp"), std::string::npos);
    }).join();
  }
  const int64_t again = testsupport::ResidentBytes() - afterFirst;
  EXPECT_LT(again, (8LL << 20) * testsupport::kMemorySlack) << "8 texts on fresh threads grew the process by " << again;
  // Each of the sixteen uses has to be ended for the count to come back to 0.
  for (auto& it : items) it->EndUse();
  EXPECT_EQ(c->UseCnt(), 0);
}

TEST(PanicTest, LogAsPlainFileReportsOnStderr) {
  ScopedTempCwd tmp;
  // A plain file with the folder's name keeps the dump folder from being created, which forces the
  // fallback to stderr.
  Spit("log", "not a folder");
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  bool caught = PanicHandler([] { throw std::runtime_error("boom"); });
  // Both captures end before the first check, so a failing check can print to the real output.
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(caught);
  EXPECT_NE(err.find("存储异常文件失败: "), std::string::npos) << err;
  EXPECT_NE(err.find("\n捕捉到的异常: boom\n"), std::string::npos) << err;
  EXPECT_NE(err.find("\n异常堆栈信息: "), std::string::npos) << err;
  EXPECT_EQ(Slurp("log"), "not a folder");
  EXPECT_EQ(out, "");
}

// The two debug variants print and write a dump with their context at the end, the callback
// variants hand the text over, and the print variant writes to stdout.
TEST(PanicTest, DebugVariantsAndQuietHandlers) {
  ScopedTempCwd tmp;
  ::testing::internal::CaptureStdout();
  const uint8_t bytes[] = {0x01, 0xAB};
  EXPECT_TRUE(PanicHandlerWithDebugBuf("rtcm 1005", bytes, [] { throw std::runtime_error("bad msg"); }));
  EXPECT_TRUE(PanicHandlerWithDebugString("req /x", [] { throw std::runtime_error("bad req"); }));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("存储异常到文件:  log/"), std::string::npos) << out;
  EXPECT_NE(out.find("has error\nbad msg\ndebug stack output:\n"), std::string::npos);
  auto files = DumpFiles();
  ASSERT_EQ(files.size(), 2u);
  std::string buf_dump, str_dump;
  // Which variant sorts first is not relied on; the message inside decides which dump is which.
  for (auto& f : files) {
    std::string b = Slurp(f);
    (b.find("bad msg") != std::string::npos ? buf_dump : str_dump) = b;
  }
  // The buffer variant puts a time stamp before the message, while the string variant starts with
  // the message itself.
  EXPECT_TRUE(std::regex_search(buf_dump, std::regex("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\]bad msg\r\n========\r\n")));
  // The bytes 0x01 and 0xAB become "01 AB ", with a blank after the last one as well.
  std::string tail = "\n信息:rtcm 1005\n数据:01 AB ";
  EXPECT_EQ(buf_dump.substr(buf_dump.size() - tail.size()), tail);
  EXPECT_EQ(str_dump.rfind("bad req\r\n========\r\n", 0), 0u);
  std::string tail2 = "\n数据:req /x";
  EXPECT_EQ(str_dump.substr(str_dump.size() - tail2.size()), tail2);

  // Callback handlers: no file and nothing printed.
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::string got, stack;
  EXPECT_TRUE(PanicHandlerCallBack([&](const std::string& f) { got = f; }, [] { throw std::runtime_error("cb"); }));
  EXPECT_TRUE(TryCatchPanic([&](const std::string& f, const std::string& s) { got += f; stack = s; },
                            [] { throw 42; }));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The first handler assigns "cb" and the second appends. The thrown 42 is no std::exception, so
  // it arrives as "unknown failure".
  EXPECT_EQ(got, "cbunknown failure");
  EXPECT_FALSE(stack.empty());
  EXPECT_EQ(DumpFiles().size(), 2u);

  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(PanicHandlerWithPrint([] { throw std::runtime_error("p"); }));
  EXPECT_EQ(::testing::internal::GetCapturedStdout().rfind("err:p, stack:", 0), 0u);
}

// The capture starts before the record is opened, so closing the record gives stderr back to the
// capture. Text written in between must be in the file alone, and later text in the capture alone.
TEST(PanicTest, FatalRecordRedirectsAndRestoresStderr) {
  ScopedTempCwd tmp;
  std::string name = GetRecFatalFile("log/");
  EXPECT_TRUE(std::regex_match(name, std::regex("log/mxo_utils_test-" + std::to_string(::getpid()) +
                                                "-\\d{8}-fatal-dump\\.log")));
  // Keep what the test runner sees on stderr apart.
  ::testing::internal::CaptureStderr();
  ASSERT_FALSE(SetFatalRec(""));
  // A second start is refused while a record is open and leaves the open one in place, as the next
  // write shows.
  EXPECT_EQ(SetFatalRec("").Msg(), "已经开启！");
  std::fputs("into the record\n", stderr);
  // Flushing before the switch keeps the text from ending up in the stream that is restored next.
  std::fflush(stderr);
  DeferFatalRec();
  std::fputs("after\n", stderr);
  std::fflush(stderr);
  DeferFatalRec();  // nothing open: nothing happens
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Slurp(name), "into the record\n");
  EXPECT_EQ(err, "after\n");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(SetFatalRec("own.log"));
  DeferFatalRec();
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(FileIsExists("own.log"));
  EXPECT_TRUE(SetFatalRec("no/such/dir/x.log"));
}

TEST(PanicTest, ThreadIdsAreDistinct) {
  std::set<uint64_t> ids;
  std::mutex mu;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      std::lock_guard<std::mutex> lk(mu);
      ids.insert(CurrentThreadId());
    });
  // After the joins no other thread touches the set, so the main thread adds its own id without
  // the lock. Four workers and the main thread make five.
  for (auto& t : ts) t.join();
  ids.insert(CurrentThreadId());
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_EQ(ids.count(0), 0u);
  EXPECT_EQ(CurrentThreadId(), uint64_t(::getpid()));  // the main thread
}

TEST(OsTest, ContainerTestAndDiskUsage) {
  ScopedTempCwd tmp;
  // A null pointer means the file is not created, while an empty string creates an empty file; the
  // self rows depend on that difference.
  struct Case { const char* name; const char* dockerenv; const char* self; const char* one; bool want; } cases[] = {
      {"dockerenv", "", nullptr, nullptr, true},
      {"self shows docker", nullptr, "12:cpu:/docker/abc\n", nullptr, true},
      {"self readable without it: no look further", nullptr, "0::/\n", "1:/docker/x", false},
      {"self empty: look at pid 1", nullptr, "", "1:/docker/x", true},
      {"neither", nullptr, nullptr, nullptr, false},
  };
  int k = 0;
  for (auto& c : cases) {
    // Every case gets a root folder of its own, so files of one row cannot answer for the next.
    std::string root = tmp.path() + "/r" + std::to_string(k++);
    ForceCreatePath(root + "/proc/self");
    ForceCreatePath(root + "/proc/1");
    if (c.dockerenv) Spit(root + "/.dockerenv", c.dockerenv);
    if (c.self) Spit(root + "/proc/self/cgroup", c.self);
    if (c.one) Spit(root + "/proc/1/cgroup", c.one);
    EXPECT_EQ(IsInDockerAt(root), c.want) << c.name;
  }
  std::string root = tmp.path() + "/late";
  ForceCreatePath(root + "/proc/self");
  // The word starts after 1024 filler bytes, and the expected answer is false: a match that late
  // in the file does not count.
  Spit(root + "/proc/self/cgroup", std::string(1024, 'x') + "docker");
  EXPECT_FALSE(IsInDockerAt(root));

  auto [ds, err] = DiskUsage("/no/such/path");
  EXPECT_TRUE(err);
  EXPECT_EQ(ds.All + ds.Free + ds.Used, 0u);
  auto [ds2, err2] = DiskUsage(".");
  EXPECT_FALSE(err2);
  EXPECT_GT(ds2.All, 0u);
  EXPECT_EQ(ds2.Used + ds2.Free, ds2.All);
}
