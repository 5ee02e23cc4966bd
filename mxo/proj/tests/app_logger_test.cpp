#include "proj/AppLogger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "utils/FileUtils.h"
#include "utils/tests/temp_dir_support.h"

using namespace utils;
using namespace proj;
using utils::testing::ScopedTempCwd;
using utils::testing::Slurp;
using utils::testing::Spit;

namespace {
const bool kUtc = [] {
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

std::string Filter(const std::string& body, const char* attrs = "") {
  return std::string("<filter") + attrs + ">" + body + "</filter>";
}
std::string Xml(const std::string& filters) { return "<logging>" + filters + "</logging>"; }

template <class W>
std::vector<std::shared_ptr<W>> WritersOf(SafeLogger& lg) {
  std::vector<std::shared_ptr<W>> out;
  for (auto& w : lg.Writers())
    if (auto p = std::dynamic_pointer_cast<W>(w)) out.push_back(p);
  return out;
}
}  // namespace

TEST(AppLoggerTest, WithoutConfigOneConsoleLine) {
  ScopedTempCwd tmp;
  ForceCreatePath("bin");
  ::testing::internal::CaptureStdout();
  auto lg = CreateAppLoggerFrom(tmp.path() + "/bin", tmp.path());
  EXPECT_EQ(&Log(), lg.get());
  int line = __LINE__ + 1;
  Log().Info("msg");
  lg->Close();
  std::string out = ::testing::internal::GetCapturedStdout();
  std::regex re("\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC\\] \\[INFO\\] msg \\(app_logger_test\\.cpp:" +
                std::to_string(line) + "\\)\r\n");
  EXPECT_TRUE(std::regex_match(out, re)) << out;
}

TEST(AppLoggerTest, FileFilterNamesAndRotatesAtTenMegabytes) {
  ScopedTempCwd tmp;
  Spit("log.xml", Xml(Filter("<tag>f</tag><type>file</type><level>DEBUG</level>"
                             "<property name=\"filename\">log/app-%D.log</property>"
                             "<property name=\"format\">\n  %M  \r\n</property>"
                             "<property name=\"maxsize\"> 10M </property>")));
  const auto today = [] { return DateTimeString2(Time::Now()).substr(0, 10); };
  std::string day;
  // the files are named by each record's day: a run across midnight splits
  // them, and is made once more
  for (int run = 0; run < 2 && day.empty(); ++run) {
    std::filesystem::remove_all("log");
    const std::string before = today();
    auto lg = std::dynamic_pointer_cast<SafeLogger>(CreateAppLoggerFrom(tmp.path() + "/nowhere", tmp.path()));
    ASSERT_TRUE(lg);
    auto fws = WritersOf<LoggerTypeFileWriter>(*lg);
    ASSERT_EQ(fws.size(), 1u);
    EXPECT_EQ(lg->WriterCount(), 1);  // no console writer besides
    EXPECT_EQ(fws[0]->MaxFileSize(), 10485760);
    EXPECT_EQ(fws[0]->Format(), "%M\r\n");
    EXPECT_EQ(fws[0]->Level(), 2);
    EXPECT_EQ(fws[0]->Op(), 2);
    std::string mb(1 << 20, 'z');
    for (int i = 0; i < 11; ++i) lg->InfoTypef("STATE", "%s", mb);
    lg->Debug("untyped");
    lg->Close();
    if (today() == before) day = before;
  }
  ASSERT_FALSE(day.empty()) << "two runs across midnight";
  std::string base = "log/app-" + day + "-STATE.log";
  EXPECT_EQ(FileSize(base + ".1").first, 10 * (int64_t(1 << 20) + 2));
  EXPECT_EQ(FileSize(base).first, int64_t(1 << 20) + 2);
  EXPECT_EQ(Slurp("log/app-" + day + ".log"), "untyped\r\n");
}

TEST(AppLoggerTest, ConfigBesideProgramWins) {
  ScopedTempCwd tmp;
  ForceCreatePath("bin");
  Spit("bin/log.xml", Xml(Filter("<type>console</type><level>ERROR</level>")));
  Spit("log.xml", Xml(Filter("<type>console</type>") + Filter("<type>console</type>")));
  ::testing::internal::CaptureStderr();
  auto lg = std::dynamic_pointer_cast<SafeLogger>(CreateAppLoggerFrom(tmp.path() + "/bin", tmp.path()));
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(lg);
  auto cws = WritersOf<LoggerConsoleWriter>(*lg);
  ASSERT_EQ(cws.size(), 1u);
  EXPECT_EQ(cws[0]->Level(), 6);
  lg->Close();
}

TEST(AppLoggerTest, FiltersLevelsAndMessages) {
  ScopedTempCwd tmp;
  std::string xml = Xml(
      Filter("<type>console</type><level>INFO</level><levelmatch>LT</levelmatch>") +
      Filter("<type>console</type><level>WARNING</level><levelmatch>EQ</levelmatch>") +
      Filter("<type>console</type><level>debug</level>") +
      Filter("<type>console</type><level>INFO</level>", " enabled=\"FALSE\"") +
      Filter("<type>console</type><level>INFO</level>", " enabled=\"false\"") +
      Filter("<type>File</type><level>INFO</level>") +
      Filter("<type>file</type><level>INFO</level><property name=\"maxsize\">1K</property>") +
      Filter("<type>console</type><level>INFO</level><property name=\"color\">red</property>"));
  Spit("cfg.xml", xml);
  SafeLogger lg(16);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(SafeLoggerLoadXmlConfiguration(lg, "cfg.xml"));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("LoadConfiguration: Error: Required child <level> for filter has unknown value in cfg.xml: debug\n"),
            std::string::npos) << err;
  EXPECT_NE(err.find("LoadConfiguration: Error: Could not load XML configuration in cfg.xml: unknown filter type \"File\"\n"),
            std::string::npos);
  EXPECT_NE(err.find("LoadConfiguration: Error: Required property \"filename\" for file filter missing in cfg.xml\n"),
            std::string::npos);
  EXPECT_NE(err.find("LoadConfiguration: Warning: Unknown property \"color\" for console filter in cfg.xml\n"),
            std::string::npos);
  auto cws = WritersOf<LoggerConsoleWriter>(lg);
  ASSERT_EQ(cws.size(), 5u);
  struct { LogLevel lv; LogOp op; } want[] = {{4, 3}, {5, 1}, {4, 2}, {4, 2}, {4, 2}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(cws[i]->Level(), want[i].lv) << i;
    EXPECT_EQ(cws[i]->Op(), want[i].op) << i;
  }
  // LT INFO passes 0..4; EQ WARNING only 5.
  for (LogLevel l = 0; l < 8; ++l) {
    EXPECT_EQ(LogLevelPasses(cws[0]->Level(), cws[0]->Op(), l), l <= 4);
    EXPECT_EQ(LogLevelPasses(cws[1]->Level(), cws[1]->Op(), l), l == 5);
  }
  lg.Close();

  SafeLogger bad(4);
  EXPECT_EQ(SafeLoggerLoadXmlConfiguration(bad, "missing.xml").Msg().rfind(
                "LoadConfiguration: Error: Could not open \"missing.xml\" for reading: ", 0),
            0u);
  Spit("broken.xml", "<logging><filter>");
  EXPECT_EQ(SafeLoggerLoadXmlConfiguration(bad, "broken.xml").Msg().rfind(
                "LoadConfiguration: Error: Could not parse XML configuration in \"broken.xml\": ", 0),
            0u);
  EXPECT_EQ(bad.WriterCount(), 0);
  bad.Close();
}

TEST(AppLoggerTest, SizeSuffixes) {
  struct { const char* s; int64_t want; } cases[] = {
      {"10M", 10485760}, {"10MB", 0}, {"512k", 524288}, {"1G", 1073741824}, {"K", 0}, {"7", 7},
      {"", 0}, {"-2K", -2048}, {"x", 0}, {"3m", 3145728}};
  for (auto& c : cases) EXPECT_EQ(strToNumSuffix(c.s, 1024), c.want) << c.s;
}
