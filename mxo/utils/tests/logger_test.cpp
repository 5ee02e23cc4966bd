#include "utils/Logger.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "temp_dir_support.h"
#include "utils/FileUtils.h"

using namespace utils;
using utils::testing::ScopedTempCwd;
using utils::testing::Slurp;
using utils::testing::Spit;

namespace {

LogRecord Rec(const std::string& msg, LogLevel lv = kLevelInfo, const std::string& type = "") {
  LogRecord r;
  r.Level = lv;
  r.Created = Time::FromCivil(2024, 3, 5, 14, 3, 9, 0, Location::UTC());
  r.Source = "a/b/pkg.Load:120";
  r.Typestr = type;
  r.Msg = msg;
  return r;
}

// A writer that records lines and can hold the writer thread.
class HoldWriter : public ILogWriter {
 public:
  void LogWrite(const LogRecord& r) override {
    std::unique_lock<std::mutex> lk(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lk, [&] { return !hold; });
    msgs.push_back(r.Msg);
  }
  void Close() override { closed = true; }
  std::string Describe() const override { return "HoldWriter"; }
  void WaitEntered() {
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [&] { return entered; });
  }
  void Release() {
    std::lock_guard<std::mutex> lk(mu);
    hold = false;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  bool hold = true, entered = false;
  std::atomic<bool> closed{false};
  std::vector<std::string> msgs;
};

}  // namespace

TEST(LogFormatTest, DirectivesAndMessages) {
  LogRecord r = Rec("msg");
  struct { const char* fmt; const char* want; } cases[] = {
      {"[%D %T] [%L] %M (%s)\r\n", "[2024-03-05 14:03:09 UTC] [INFO] msg (pkg.Load:120)\r\n"},
      {"%d %t|%E|%e|%S|%P", "24-03-05 14:03|20240305|240305|a/b/pkg.Load:120|"},
      {"a%%b", "a"},
      {"a%xb", "ab"},
      {"%M%", "msg"},
      {"plain", "plain"},
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(FormatLogRecord(c.fmt, &r), c.want) << c.fmt;
  EXPECT_EQ(FormatLogRecord("%M", nullptr), "");
  LogRecord nos = Rec("m");
  nos.Source = "nofolder.cpp:7";
  EXPECT_EQ(FormatLogRecord("%s", &nos), "nofolder.cpp:7");
  nos.Level = 42;
  EXPECT_EQ(FormatLogRecord("%L", &nos), "LV?");
  nos.Level = 7;
  EXPECT_EQ(FormatLogRecord("%L", &nos), "LogLV7");

  EXPECT_EQ(BuildLogMessage("100%", {}), "100%");
  EXPECT_EQ(BuildLogMessage("", {Any(1), Any("x")}), "1x");
  EXPECT_EQ(BuildLogMessage("", {Any(1), Any(2)}), "1 2");
  EXPECT_EQ(BuildLogMessage("%d-%s", {Any(1), Any("x")}), "1-x");

  struct { LogLevel f; LogOp op; LogLevel r; bool pass; } filt[] = {
      {4, 1, 4, true}, {4, 1, 5, false}, {4, 2, 5, true}, {4, 2, 3, false},
      {4, 3, 0, true}, {4, 3, 5, false}, {4, 0, 0, true}, {4, 9, 7, true}};
  for (auto& c : filt) EXPECT_EQ(LogLevelPasses(c.f, c.op, c.r), c.pass);
}

TEST(LogFormatTest, DefaultLoggerLines) {
  utils::SourceLoc here = utils::SourceLoc::current();
  std::string warn = DefaultLogger::Line(kLevelWarn, &here, "", {Any("disk"), Any(" low")}, ILogger::Call::Plain);
  std::string warnf = DefaultLogger::Line(kLevelWarn, &here, "%d%%", {Any(5)}, ILogger::Call::Formatted);
  std::regex re(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[logger_test\.cpp:0\d{3}\]\[Warn\]disk low\n)");
  EXPECT_TRUE(std::regex_match(warn, re)) << warn;
  EXPECT_NE(warnf.find("][warn]5%\n"), std::string::npos) << warnf;
  std::string err = DefaultLogger::Line(kLevelError, nullptr, "x\n", {}, ILogger::Call::Formatted);
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\S+ \S+ \[err\]x\n)"))) << err;
}

TEST(SafeLoggerTest, OverflowDropsWithOneWarningAndCloseWrites) {
  auto lg = NewSafeLogger(1024);
  auto w = std::make_shared<HoldWriter>();
  lg->AddWriter(w);
  int64_t now_s = 1'700'000'000;
  lg->Clock = [&] { return Time::Unix(now_s, 0); };
  lg->Infof("first");
  w->WaitEntered();  // the writer thread is held inside the writer
  for (int i = 0; i < 1024; ++i) lg->Infof("r%d", i);
  EXPECT_EQ(lg->QueuedCount(), 1024);
  ::testing::internal::CaptureStderr();
  lg->Infof("dropped 1");
  lg->Infof("dropped 2");
  now_s += 120;
  lg->Infof("dropped 3");  // exactly 120 s later: still quiet
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lg->QueuedCount(), 1024);
  std::regex once(R"(^\[[\d: -]+\]日志堆积\[1024\]已经满了, 最大缓存数量\[1024\], 压入日志将被忽略, 当前日志执行:HoldWriter, 耗时:\d+ ms\n$)");
  EXPECT_TRUE(std::regex_match(err, once)) << err;
  ::testing::internal::CaptureStderr();
  now_s += 1;
  lg->Infof("dropped 4");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("日志堆积[1024]"), std::string::npos);

  // Close writes what was queued before it, then closes the writers.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    w->Release();
  });
  lg->Close();
  releaser.join();
  EXPECT_TRUE(w->closed.load());
  ASSERT_EQ(w->msgs.size(), 1025u);
  EXPECT_EQ(w->msgs.front(), "first");
  EXPECT_EQ(w->msgs.back(), "r1023");
  lg->Infof("after close");  // queued, never written, no hang
  lg->Close();
  EXPECT_EQ(w->msgs.size(), 1025u);
}

TEST(SafeLoggerTest, RecordsCarrySourceTypeAndLevel) {
  auto lg = NewSafeLogger(0);
  std::vector<LogRecord> got;
  std::mutex mu;
  class Keep : public ILogWriter {
   public:
    Keep(std::vector<LogRecord>& g, std::mutex& m) : g_(g), m_(m) {}
    void LogWrite(const LogRecord& r) override {
      std::lock_guard<std::mutex> lk(m_);
      g_.push_back(r);
    }
    void Close() override {}
    std::vector<LogRecord>& g_;
    std::mutex& m_;
  };
  lg->AddWriter(std::make_shared<Keep>(got, mu));
  int line = __LINE__ + 1;
  lg->WarnTypef("STATE", "v=%v", 3);
  lg->Debug("a", 1, 2);
  lg->LogMsgRaw("RAW", Bytes{1, 2}, "raw %d", 9);
  lg->Close();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Level, kLevelWarn);
  EXPECT_EQ(got[0].Typestr, "STATE");
  EXPECT_EQ(got[0].Msg, "v=3");
  EXPECT_EQ(FormatLogRecord("%s", &got[0]), "logger_test.cpp:" + std::to_string(line));
  EXPECT_EQ(got[1].Msg, "a1 2");
  EXPECT_EQ(got[1].Level, kLevelDebug);
  EXPECT_EQ(got[2].Level, kLevelInfo);
  EXPECT_EQ(got[2].Source, "");
  EXPECT_EQ(got[2].Buf, Bytes({1, 2}));
  EXPECT_EQ(got[2].Msg, "raw 9");
}

TEST(FileWriterTest, NamesByTypeAndRotation) {
  ScopedTempCwd tmp;
  auto fw = NewLoggerTypeFileWriter("log/app-%D.log");
  EXPECT_EQ(fw->FileNameFmt(), "log/app-%D");
  EXPECT_EQ(fw->FileExt(), ".log");
  fw->SetMsgFormat("%M\n");
  ForceCreatePath("log");
  Spit("log/app-2024-03-05-STATE.log", "old\n");
  fw->LogWrite(Rec("s1", kLevelInfo, "STATE"));
  fw->LogWrite(Rec("u1"));
  fw->LogWrite(Rec("s2", kLevelInfo, "STATE"));
  ASSERT_TRUE(fw->Sync("STATE"));
  ASSERT_TRUE(fw->Sync(""));
  EXPECT_EQ(Slurp("log/app-2024-03-05-STATE.log"), "s1\ns2\n");  // flushed per record
  EXPECT_EQ(Slurp("log/app-2024-03-05-STATE.log.1"), "old\n");
  EXPECT_EQ(Slurp("log/app-2024-03-05.log"), "u1\n");
  // A new day: the old file keeps its lines, the new one starts.
  LogRecord next = Rec("d2", kLevelInfo, "STATE");
  next.Created = Time::FromCivil(2024, 3, 6, 0, 0, 1, 0, Location::UTC());
  fw->LogWrite(next);
  ASSERT_TRUE(fw->Sync("STATE"));
  EXPECT_EQ(Slurp("log/app-2024-03-06-STATE.log"), "d2\n");
  fw->Close();

  auto nodot = NewLoggerTypeFileWriter("out.d/plain");
  EXPECT_EQ(nodot->FileExt(), "");
  EXPECT_EQ(nodot->FileNameFmt(), "out.d/plain");
}

TEST(FileWriterTest, SizeLimitAndBufferedFiles) {
  ScopedTempCwd tmp;
  auto fw = NewLoggerTypeFileWriter("big.log");
  fw->SetMsgFormat("%M\n");
  fw->SetMaxFileSize(1000);
  std::string line(99, 'x');
  for (int i = 0; i < 10; ++i) fw->LogWrite(Rec(line));
  ASSERT_TRUE(fw->Sync(""));
  EXPECT_EQ(FileSize("big.log").first, 1000);
  fw->LogWrite(Rec("eleventh"));
  ASSERT_TRUE(fw->Sync(""));
  EXPECT_EQ(FileSize("big.log.1").first, 1000);
  EXPECT_EQ(Slurp("big.log"), "eleventh\n");
  fw->Close();

  auto cached = NewLoggerTypeFileWriter("c.log");
  cached->SetMsgFormat("%M\n");
  cached->SetCacheSize(1 << 20);
  cached->SetLvlFilter(kLevelWarn, 2);
  cached->LogWrite(Rec("info is filtered"));
  cached->LogWrite(Rec("kept", kLevelError));
  ASSERT_TRUE(cached->Sync(""));
  EXPECT_EQ(Slurp("c.log"), "");  // still buffered
  cached->Close();
  EXPECT_EQ(Slurp("c.log"), "kept\n");
  cached->LogWrite(Rec("after close", kLevelError));
  EXPECT_EQ(Slurp("c.log"), "kept\n");

  // An empty format writes nothing but still opens the file.
  auto empty = NewLoggerTypeFileWriter("e.log");
  empty->SetMsgFormat("");
  empty->LogWrite(Rec("x"));
  ASSERT_TRUE(empty->Sync(""));
  EXPECT_TRUE(FileIsExists("e.log"));
  EXPECT_EQ(Slurp("e.log"), "");
  // A folder that cannot be made: message, record dropped, no crash.
  Spit("blocker", "");
  auto bad = NewLoggerTypeFileWriter("blocker/x.log");
  ::testing::internal::CaptureStderr();
  bad->LogWrite(Rec("lost"));
  ASSERT_TRUE(bad->Sync(""));
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("FileLogWriter(\"blocker/x\"): ", 0), 0u);
}

TEST(ConsoleWriterTest, FilterAndFormat) {
  LoggerConsoleWriter c;
  EXPECT_EQ(c.Format(), "[%d %t] [%L] %M (%s)\r\n");
  std::vector<std::string> out;
  c.Out = [&](const std::string& s) { out.push_back(s); };
  c.SetLvlFilter(kLevelWarn, 1);
  c.LogWrite(Rec("no", kLevelInfo));
  c.LogWrite(Rec("yes", kLevelWarn));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "[24-03-05 14:03] [WARN] yes (pkg.Load:120)\r\n");
  c.SetMsgFormat("");
  c.LogWrite(Rec("yes", kLevelWarn));
  EXPECT_EQ(out.size(), 1u);
}
