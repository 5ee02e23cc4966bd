// The file logger's filters and sizes on a real SafeLogger, and the one
// fatal-record owner of the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "test_services.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgcore/PlgLogFile.h"

namespace plgcore {
namespace {

namespace fs = std::filesystem;

TEST(FileLogger, LevelNamesOperatorsAndSizes) {
  struct Lv {
    const char *lvl, *op;
    int level, opcode;
  } lv[] = {{"WARNING", "<=", 5, 3}, {"WARNING", "=", 5, 1}, {"WARNING", ">=", 5, 2}, {"WARNING", "", 5, 2},
            {"nonsense", "<", 4, 3}, {"CRITICAL", ">", 6, 2}, {"FINEST", ">=", 0, 2},  {"TRACE", "=", 3, 1}};
  for (const auto& c : lv) {
    auto [l, o] = LogFilterFromNames(c.lvl, c.op);
    EXPECT_EQ(l, c.level) << c.lvl;
    EXPECT_EQ(o, c.opcode) << c.op;
  }
  // "<=" WARNING passes levels 0..5 only, "=" only 5, ">=" 5 and above
  for (int level = 0; level <= 6; ++level) {
    EXPECT_EQ(utils::LogLevelPasses(5, 3, level), level <= 5) << level;
    EXPECT_EQ(utils::LogLevelPasses(5, 1, level), level == 5) << level;
    EXPECT_EQ(utils::LogLevelPasses(5, 2, level), level >= 5) << level;
  }
  struct Sz {
    const char* text;
    int64_t bytes;
  } sz[] = {{"10M", 10LL << 20}, {"10k", 10240}, {"4096", 4096}, {"2g", 2LL << 30}, {"abc", 0}, {"", 0}};
  for (const auto& c : sz) EXPECT_EQ(MaxFileSizeFromText(c.text), c.bytes) << c.text;
}

TEST(FileLogger, OneWriterPerPatternOnTheSafeLogger) {
  auto old = utils::LogPtr();
  // not a SafeLogger: refused
  auto r = plgbase::PlgCheckReloadFromJSONStr(R"({"id":"fl0","type":"core.sflogger.filelogger","conf":{"filename":"x"}})");
  RegisterPlgCorePlugins();
  r = plgbase::PlgCheckReloadFromJSONStr(R"({"id":"fl0","type":"core.sflogger.filelogger","conf":{"filename":"x"}})");
  EXPECT_TRUE(r.err);
  auto lg = std::make_shared<utils::SafeLogger>(0);
  utils::SetLog(lg);
  std::string tmpl = testsupport::TempPattern("plgcore_log_");
  const std::string d = ::mkdtemp(tmpl.data());
  const std::string item = R"({"id":"fl","type":"core.sflogger.filelogger","conf":{"filename":")" + d +
                           R"(/a/log","loglvl":"WARNING","loglvlOp":"<=","maxfilesize":"10k"}})";
  r = plgbase::PlgCheckReloadFromJSONStr(item);
  ASSERT_FALSE(r.err) << r.err.Msg();
  auto* o = r.obj.ObjPtr();
  auto p = std::dynamic_pointer_cast<PlugLocalFileLogger>(*o);
  ASSERT_TRUE(p && p->Writer());
  auto w = p->Writer();
  EXPECT_EQ(lg->WriterCount(), 1);
  EXPECT_EQ(w->Level(), 5);
  EXPECT_EQ(w->Op(), 3);
  EXPECT_EQ(w->MaxFileSize(), 10240);
  EXPECT_TRUE(fs::is_directory(d + "/a"));
  // the same name keeps the writer, a format alone changes it in place
  ASSERT_FALSE(plgbase::PlgCheckReloadFromJSONStr(R"({"id":"fl","type":"core.sflogger.filelogger","conf":{"filename":")" + d +
                                                  R"(/a/log","format":"%T %M"}})").err);
  EXPECT_EQ(p->Writer(), w);
  EXPECT_EQ(w->Format(), "%T %M");
  ASSERT_FALSE(plgbase::PlgCheckReloadFromJSONStr(R"({"id":"fl","type":"core.sflogger.filelogger","conf":{"filename":")" + d +
                                                  R"(/b/log"}})").err);
  EXPECT_NE(p->Writer(), w);
  EXPECT_EQ(lg->WriterCount(), 1);
  ASSERT_FALSE(plgbase::PlgCheckReloadFromJSONStr(R"({"id":"fl","type":"NONE"})").err);
  EXPECT_EQ(lg->WriterCount(), 0);
  utils::SetLog(old);
  lg->Close();
  testsupport::RemoveTree(d);
}

TEST(FatalLog, OneOwnerForTheProcess) {
  RegisterPlgCorePlugins();
  std::string tmpl = testsupport::TempPattern("plgcore_fatal_");
  const std::string d = ::mkdtemp(tmpl.data());
  ASSERT_FALSE(plgbase::PlgCheckReloadFromJSONStr(R"({"id":"fa","type":"core.fatal.log","conf":{"filename":")" + d +
                                                  R"(/f/fatal.log"}})").err);
  EXPECT_TRUE(fs::exists(d + "/f/fatal.log"));
  std::fputs("to the fatal file\n", stderr);
  std::fflush(stderr);
  // "NONE" keeps it open
  ASSERT_FALSE(plgbase::PlgCheckReloadFromJSONStr(R"({"id":"fa","type":"core.fatal.log","conf":{"filename":"NONE"}})").err);
  std::fputs("still there\n", stderr);
  std::fflush(stderr);
  auto second = plgbase::PlgCheckReloadFromJSONStr(R"({"id":"fb","type":"core.fatal.log","conf":{"filename":"x"}})");
  ASSERT_TRUE(second.err);
  EXPECT_NE(second.err.Msg().find("PlugFatalFile插件只能创建一个"), std::string::npos);
  ASSERT_FALSE(plgbase::PlgCheckReloadFromJSONStr(R"({"id":"fa","type":"core.fatal.log","conf":{"filename":""}})").err);
  std::fputs("back on stderr\n", stderr);
  std::ifstream f(d + "/f/fatal.log");
  std::string text((std::istreambuf_iterator<char>(f)), {});
  EXPECT_NE(text.find("to the fatal file\n"), std::string::npos) << text;
  EXPECT_NE(text.find("still there\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("back on stderr"), std::string::npos);
  // released, and made again under the same id: still refused
  ASSERT_FALSE(plgbase::PlgCheckReloadFromJSONStr(R"({"id":"fa","type":"NONE"})").err);
  auto again = plgbase::PlgCheckReloadFromJSONStr(R"({"id":"fa","type":"core.fatal.log","conf":{"filename":"y"}})");
  EXPECT_TRUE(again.err);
  testsupport::RemoveTree(d);
}

}  // namespace
}  // namespace plgcore
