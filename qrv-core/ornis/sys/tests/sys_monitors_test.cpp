// The process monitor on this process's /proc, and the disk monitor's
// clean-up in a scratch folder whose free space a stand-in reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "test_services.h"
#include "ornis/sys/SysMonitors.h"
#include "ornis/sys/SysPlugins.h"
#include "plg/plgbase/PlgLoader.h"
#include "utils/FileUtils.h"
#include "utils/StrUtils.h"

namespace sys {
namespace {

namespace fs = std::filesystem;

template <class T>
std::shared_ptr<T> ApplyAs(const std::string& json) {
  RegisterSysPlugins();
  auto r = plgbase::PlgCheckReloadFromJSONStr(json);
  EXPECT_FALSE(r.err) << r.err.Msg();
  auto* o = r.obj.ObjPtr();
  return o ? std::dynamic_pointer_cast<T>(*o) : nullptr;
}

int64_t OwnVmRSS() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return -1;
}

TEST(LinuxMonitor, ReadsTheProcessStatusAndResidentMemory) {
  auto m = ApplyAs<SysLinuxMonitor>(R"({"id":"lm","type":"sys.linux.monitor","conf":{}})");
  ASSERT_TRUE(m);
  m->ReloadProcInfo();
  EXPECT_NE(m->PidStatus().find("Pid:\t" + std::to_string(::getpid())), std::string::npos);
  const int64_t rss = OwnVmRSS();
  EXPECT_GT(m->PidMemInfo(), 0);
  EXPECT_NEAR(static_cast<double>(m->PidMemInfo()), static_cast<double>(rss), 64.0 * 1024 * 1024);
  EXPECT_EQ(m->PidMemInfo() % 1024, 0);

  ApplyAs<SysLinuxMonitor>(R"({"id":"lm","type":"sys.linux.monitor","conf":{"pid":"1"}})");
  m->ReloadProcInfo();
  EXPECT_NE(m->PidStatus().find("Pid:\t1\n"), std::string::npos);

  // a process number that is not one reports an error text and keeps the last size
  auto bad = ApplyAs<SysLinuxMonitor>(R"({"id":"lm_bad","type":"sys.linux.monitor","conf":{"pid":"abc"}})");
  bad->ReloadProcInfo();
  EXPECT_NE(bad->PidStatus().find("abc"), std::string::npos);
  EXPECT_EQ(bad->PidMemInfo(), 0);
  (void)plgbase::PlgCheckReloadFromJSONStr(R"({"id":"lm_bad","type":"NONE"})");
  (void)plgbase::PlgCheckReloadFromJSONStr(R"({"id":"lm","type":"NONE"})");
}

TEST(LinuxMonitor, SizesOfVmRSS) {
  struct Case {
    const char* text;
    int64_t bytes;
  } cases[] = {{"2048 kB", 2048 * 1024}, {"3 MB", 3 * 1024 * 1024}, {"12", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(utils::HumanSizeStrToSize(c.text), c.bytes) << c.text;
}

// A folder of files of 10 bytes each with chosen ages; the stand-in file
// system has 1000 bytes, of which free = base + bytes deleted so far.
class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = testsupport::TempPattern("sysmon_");
    root = ::mkdtemp(tmpl.data());
    dir = root + "/data";
    const char* names[] = {"a/old2.bin", "new.bin", "a/b/old1.bin", "mid.bin", "old3.bin"};
    const int ages[] = {400, 10, 500, 100, 300};
    for (int i = 0; i < 5; ++i) {
      fs::path p = fs::path(dir) / names[i];
      fs::create_directories(p.parent_path());
      std::ofstream(p) << "0123456789";
      fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(ages[i]));
    }
  }
  void TearDown() override { testsupport::RemoveTree(root); }
  DiskUsageFunc Usage(int64_t base) {
    return [this, base](const std::string&) {
      utils::DiskStatus d;
      d.All = 1000;
      d.Free = static_cast<uint64_t>(base + 10 * (5 - Left().size()));
      d.Used = d.All - d.Free;
      return std::make_pair(d, utils::Error());
    };
  }
  std::vector<std::string> Left() {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string root, dir;
};

TEST_F(Scratch, DeletesTheOldestFilesUntilTheThresholdHolds) {
  // 8 % free, 10 % wanted: the two oldest go
  auto [n, bytes] = DeletePreFile("dm", dir, 0, 0.1, Usage(80));
  EXPECT_EQ(n, 2);
  EXPECT_EQ(bytes, 20);
  EXPECT_EQ(Left(), std::vector<std::string>({"mid.bin", "new.bin", "old3.bin"}));
  // 12 % free: nothing
  EXPECT_EQ(DeletePreFile("dm", dir, 0, 0.1, Usage(120)).first, 0);
  // a byte threshold; a fraction of 0 or 1 never triggers
  EXPECT_EQ(DeletePreFile("dm", dir, 0, 1, Usage(0)).first, 0);
  EXPECT_EQ(DeletePreFile("dm", dir, 0, 0, Usage(0)).first, 0);
  EXPECT_EQ(DeletePreFile("dm", dir, 95, 0, Usage(70)).first, 1);
  EXPECT_EQ(Left(), std::vector<std::string>({"mid.bin", "new.bin"}));
  // nothing left to delete ends the run
  EXPECT_EQ(DeletePreFile("dm", dir, 5000, 0, Usage(0)).first, 2);
  EXPECT_TRUE(Left().empty());
}

TEST_F(Scratch, PluginCleansOnlyInsideItsRoot) {
  struct Case {
    std::string cleanDir;
    bool cleans;
  } cases[] = {
      {"/", false},
      {"/tmp", false},
      {dir + "/../..", false},
      {dir, true},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cleanDir);
    const std::string id = "dm" + std::to_string(++k);
    auto m = ApplyAs<SysDriverMonitor>(R"({"id":")" + id + R"(","type":"sys.driver.monitor","conf":{"clean-root":")" +
                                       root + R"(","cleanFileDir":")" + c.cleanDir + R"(","monitorDriver":")" + dir +
                                       R"(","cleanTrigger":{"free":"10G"}}})");
    ASSERT_TRUE(m);
    m->Usage = Usage(0);
    m->DoDeletePreFile();
    EXPECT_EQ(Left().empty(), c.cleans);
    SuperValue v = wrapper::NewSVObject();
    m->FillStatus(v);
    EXPECT_EQ(v.AsInt64("monitor-driver-all", 0), 1000);
    EXPECT_EQ(v.Exists("driver-clean-t"), c.cleans);
    (void)plgbase::PlgCheckReloadFromJSONStr(R"({"id":")" + id + R"(","type":"NONE"})");
  }
  EXPECT_EQ(utils::SizeStrToSize("10G"), 10LL * 1024 * 1024 * 1024);
  EXPECT_EQ(utils::SizeStrToSize("500M"), 500LL * 1024 * 1024);
  EXPECT_EQ(utils::SizeStrToSize("2048"), 2048);
}

}  // namespace
}  // namespace sys

namespace sys {
namespace {

TEST(SysMonitorReport, TwoLinesKeptAndAppendedToTheLogFile) {
  std::string tmpl = testsupport::TempPattern("sysrep_");
  const std::string d = ::mkdtemp(tmpl.data());
  auto m = ApplyAs<SysMonitor>(R"({"id":"sm","type":"sys.monitor","conf":{"logfile":")" + d + R"(/m/%Y.log"}})");
  ASSERT_TRUE(m);
  const std::string r = SysMonitor::RefreshMemInfo();
  EXPECT_EQ(r.rfind("内存占用:", 0), 0u) << r;
  EXPECT_NE(r.find("存活对象:0, HeapAlloc:"), std::string::npos) << r;
  EXPECT_NE(r.find("\r\n上次回收时间："), std::string::npos) << r;
  EXPECT_NE(r.find("当前线程数量："), std::string::npos) << r;
  m->Report();
  m->Report();
  EXPECT_EQ(m->ReportCount(), 2);
  int files = 0;
  std::string text;
  for (auto& e : fs::recursive_directory_iterator(d))
    if (e.is_regular_file()) {
      ++files;
      std::ifstream f(e.path());
      text.assign(std::istreambuf_iterator<char>(f), {});
    }
  EXPECT_EQ(files, 1);
  EXPECT_EQ(std::count(text.begin(), text.end(), '['), 2) << text;
  (void)plgbase::PlgCheckReloadFromJSONStr(R"({"id":"sm","type":"NONE"})");
  testsupport::RemoveTree(d);
}

}  // namespace
}  // namespace sys
