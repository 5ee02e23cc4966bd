// The raw file reader and writer plug-ins, on real files in a scratch folder.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "ornis/sys/PlgRawFile.h"
#include "ornis/sys/PlgRawFileReader.h"
#include "ornis/sys/SysPlugins.h"
#include "plg/plgbase/PlgLoader.h"
#include "utils/FactoryVars.h"
#include "utils/Logger.h"
#include "sanitizers.h"
#include "remove_tree.h"

namespace fs = std::filesystem;
using sys::Any;
using sys::AnyList;
using sys::Error;
using sys::SuperValue;

namespace {

// Records every block it is sent and republishes it on its centre (topic
// "raw"); a gate can hold the first delivery until the test opens it.
class SinkPlug : public utils::Object, public plgbase::IDispatchData, public utils::IGetSubscriber,
                 public wrapper::IReloadConf {
 public:
  // "delay_ms" makes the item slow to apply, so a read started too early
  // would run before the sink exists
  Error ReloadConf(SuperValue conf) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(conf.AsInt("delay_ms", 0)));
    return Error();
  }
  Error DispatchData(const std::string&, const Any&, const Any& data, const Any&) override {
    const auto* b = data.Get<utils::Bytes>();
    {
      std::unique_lock lk(mu);
      sizes.push_back(b ? int(b->size()) : -1);
      if (b) all.insert(all.end(), b->begin(), b->end());
      cv.notify_all();
      if (holdFirst && sizes.size() == 1) cv.wait(lk, [&] { return !holdFirst; });
    }
    center->DispatchData("raw", Any(), data, Any());
    return Error();
  }
  std::shared_ptr<utils::SubscribeCenter> GetSubscriber() override { return center; }
  std::vector<int> Sizes() {
    std::lock_guard lk(mu);
    return sizes;
  }
  // Waits until n empty blocks have arrived.
  bool WaitEnds(int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, testsupport::WaitCeiling(std::chrono::seconds(5)), [&] {
      int e = 0;
      for (int s : sizes) e += s == 0;
      return e >= n;
    });
  }
  bool WaitCount(size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, testsupport::WaitCeiling(std::chrono::seconds(5)), [&] { return sizes.size() >= n; });
  }
  void Open() {
    std::lock_guard lk(mu);
    holdFirst = false;
    cv.notify_all();
  }
  std::shared_ptr<utils::SubscribeCenter> center = utils::NewSubscribeCenter();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> sizes;
  utils::Bytes all;
  bool holdFirst = false;
};

const bool kSinkType = [] {
  (void)utils::RegisterCreate("t.rawsink", [](const AnyList&) {
    return std::pair<Any, Error>(Any(std::static_pointer_cast<utils::Object>(std::make_shared<SinkPlug>())),
                                 Error());
  });
  return true;
}();

// Keeps the log lines of the test.
class CaptureLogger : public utils::ILogger {
 public:
  void Close() override {}
  void LogMsgAt(const std::string&, utils::LogLevel, const utils::SourceLoc*, std::string_view format,
                const AnyList& values, Call, const utils::Bytes*) override {
    std::lock_guard lk(mu);
    lines.push_back(utils::BuildLogMessage(format, values));
  }
  int Count(const std::string& part) {
    std::lock_guard lk(mu);
    int n = 0;
    for (auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

class RawFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys::RegisterSysPlugins();
    dir = fs::temp_directory_path() /
          ("rawfile_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    testsupport::RemoveTree(dir);
    fs::create_directories(dir);
    oldLog = utils::LogPtr();
    logs = std::make_shared<CaptureLogger>();
    utils::SetLog(logs);
  }
  void TearDown() override {
    utils::SetLog(oldLog);
    plgbase::DeferPlugs();
    testsupport::RemoveTree(dir);
  }
  std::string MakeFile(const std::string& name, size_t n) {
    utils::Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 3);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(n));
    return (dir / name).string();
  }
  static utils::Bytes FileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return utils::Bytes(std::istreambuf_iterator<char>(in), {});
  }
  template <class T> static std::shared_ptr<T> Plug(const std::string& id) {
    Any o = plgbase::FindPluginByID(id);
    return std::dynamic_pointer_cast<T>(o.IsNone() ? nullptr : o.Get<std::shared_ptr<utils::Object>>() ? *o.Get<std::shared_ptr<utils::Object>>() : nullptr);
  }
  static std::shared_ptr<sys::PlgRawFileReader> NewReader(const std::string& id) {
    auto [o, err] = sys::CreatePlgRawFileReaderFunc(AnyList{Any(id)});
    return std::dynamic_pointer_cast<sys::PlgRawFileReader>(*o.Get<std::shared_ptr<utils::Object>>());
  }
  static std::shared_ptr<sys::PlgRawFile> NewWriter(const std::string& id) {
    auto [o, err] = sys::CreatePlgRawFileFunc(AnyList{Any(id)});
    return std::dynamic_pointer_cast<sys::PlgRawFile>(*o.Get<std::shared_ptr<utils::Object>>());
  }
  static SuperValue Conf(const std::string& json) { return *wrapper::NewSVFromBuf(json).value; }

  fs::path dir;
  std::shared_ptr<utils::ILogger> oldLog;
  std::shared_ptr<CaptureLogger> logs;
};

// Waits until the callback count reaches n (and no further within a short grace).
bool WaitCalls(std::atomic<int>& calls, int n) {
  for (int i = 0; i < 500 * testsupport::kWaitCeilingScale && calls.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return calls.load() == n;
}

// The conversion pipeline head: the reader comes first in the list, the sink
// and the writer after it; the whole file still reaches both, and the
// callback installed after the list was applied fires once.
TEST_F(RawFileTest, ListPushesWholeFileToTargetsMadeLaterInTheList) {
  const std::string src = MakeFile("src.bin", 2500);
  utils::FactoryVars().Store(Any("srcfile"), Any(src));
  // one name: an hourly one would split the file across a turn of the hour
  const std::string out = (dir / "out" / "whole.bin").string();
  const std::string list = R"([
    {"id":"rd","type":"sys.raw.file.reader","conf":{"filename":"$$srcfile$$","output":"sink"}},
    {"id":"sink","type":"t.rawsink","conf":{"delay_ms":300}},
    {"id":"wr","type":"sys.raw.file","conf":{"filename":")" + out + R"(","input":{"id":"sink","topic":"raw"}}}
  ])";
  auto res = plgbase::ReloadPlugsJSONStr(list);
  ASSERT_FALSE(res.err) << res.err.Msg();
  ASSERT_EQ(res.count, 3);

  auto sink = Plug<SinkPlug>("sink");
  auto reader = Plug<sys::PlgRawFileReader>("rd");
  auto writer = Plug<sys::PlgRawFile>("wr");
  ASSERT_TRUE(sink && reader && writer);
  ASSERT_TRUE(sink->WaitEnds(1));
  std::atomic<int> calls{0};
  reader->SetOnFileEof([&] { ++calls; });
  EXPECT_TRUE(WaitCalls(calls, 1));
  EXPECT_EQ(sink->Sizes(), (std::vector<int>{1024, 1024, 452, 0}));
  EXPECT_EQ(reader->Filename(), src);
  const SuperValue st = reader->StatusJSON();
  EXPECT_EQ(st.StringByName("filename", ""), src);
  EXPECT_EQ(st.AsInt("err_cnt", -1), 0);
  EXPECT_FALSE(st.StringByName("read-task", "").empty());

  // 2500 bytes sit in the 4096-byte cache until the writer is released
  const fs::path written = writer->LastFile();
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.parent_path(), dir / "out");
  EXPECT_EQ(fs::file_size(written), 0u);
  plgbase::PlgLoadCloseConf("wr");
  EXPECT_EQ(FileBytes(written), FileBytes(src));
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(RawFileTest, ReaderEndsEveryReadWithOneEmptyBlockAndOneCallback) {
  struct Case {
    const char* name;
    int size;  // -1: no file
    std::vector<int> sizes;
    bool logsFailure;
  };
  const std::vector<Case> cases = {
      {"exact", 2048, {1024, 1024, 0}, false},
      {"short", 10, {10, 0}, false},
      {"empty", 0, {0}, false},
      {"missing", -1, {0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = (dir / c.name).string();
    if (c.size >= 0) path = MakeFile(c.name, size_t(c.size));
    auto sink = std::make_shared<SinkPlug>();
    auto reader = NewReader(std::string("rd_") + c.name);
    std::atomic<int> calls{0};
    reader->SetOnFileEof([&] { ++calls; });
    ASSERT_FALSE(reader->ReloadConf(Conf("{}")));
    reader->OutputEx()->SetPlug(Any(std::static_pointer_cast<utils::Object>(sink)));
    SuperValue conf;
    conf.SetKeyValue("filename", path);
    ASSERT_FALSE(reader->ReloadConf(conf));
    ASSERT_TRUE(sink->WaitEnds(1));
    EXPECT_TRUE(WaitCalls(calls, 1));
    EXPECT_EQ(sink->Sizes(), c.sizes);
    EXPECT_EQ(logs->Count("[" + path + "]读取文件异常:"), c.logsFailure ? 1 : 0);

    // the same name again, or no name, starts nothing
    ASSERT_FALSE(reader->ReloadConf(conf));
    ASSERT_FALSE(reader->ReloadConf(Conf(R"({"output":{}})")));
    EXPECT_TRUE(WaitCalls(calls, 1));
    EXPECT_EQ(sink->Sizes(), c.sizes);
  }
}

TEST_F(RawFileTest, NameChangedMidReadEndsFirstReadAndReadsNewFileFromStart) {
  const std::string a = MakeFile("a.bin", 5000);
  const std::string b = MakeFile("b.bin", 1500);
  auto sink = std::make_shared<SinkPlug>();
  sink->holdFirst = true;
  auto reader = NewReader("rd_change");
  std::atomic<int> calls{0};
  reader->SetOnFileEof([&] { ++calls; });
  ASSERT_FALSE(reader->ReloadConf(Conf("{}")));
  reader->OutputEx()->SetPlug(Any(std::static_pointer_cast<utils::Object>(sink)));
  SuperValue ca, cb;
  ca.SetKeyValue("filename", a);
  cb.SetKeyValue("filename", b);
  ASSERT_FALSE(reader->ReloadConf(ca));
  ASSERT_TRUE(sink->WaitCount(1));
  ASSERT_FALSE(reader->ReloadConf(cb));  // while the first block is in hand
  sink->Open();
  ASSERT_TRUE(sink->WaitEnds(2));
  EXPECT_TRUE(WaitCalls(calls, 2));
  EXPECT_EQ(sink->Sizes(), (std::vector<int>{1024, 0, 1024, 476, 0}));
  utils::Bytes want = FileBytes(a);
  want.resize(1024);
  utils::Bytes fb = FileBytes(b);
  want.insert(want.end(), fb.begin(), fb.end());
  EXPECT_EQ(sink->all, want);
}

TEST_F(RawFileTest, ReleasedOutputStillReportsEndAndReleaseKeepsReadGoing) {
  const std::string src = MakeFile("r.bin", 3000);
  auto sink = std::make_shared<SinkPlug>();
  auto reader = NewReader("rd_rel");
  ASSERT_FALSE(reader->ReloadConf(Conf("{}")));
  reader->OutputEx()->SetPlug(Any(std::static_pointer_cast<utils::Object>(sink)));
  reader->OutputEx()->Release();
  std::atomic<int> calls{0};
  reader->SetOnFileEof([&] { ++calls; });
  reader->ASyncProcessFile(src);
  EXPECT_TRUE(WaitCalls(calls, 1));
  EXPECT_TRUE(sink->Sizes().empty());

  // notification 1 leaves a running read alone
  auto sink2 = std::make_shared<SinkPlug>();
  sink2->holdFirst = true;
  auto reader2 = NewReader("rd_rel2");
  ASSERT_FALSE(reader2->ReloadConf(Conf("{}")));
  reader2->OutputEx()->SetPlug(Any(std::static_pointer_cast<utils::Object>(sink2)));
  std::atomic<int> calls2{0};
  reader2->SetOnFileEof([&] { ++calls2; });
  SuperValue c;
  c.SetKeyValue("filename", src);
  ASSERT_FALSE(reader2->ReloadConf(c));
  ASSERT_TRUE(sink2->WaitCount(1));
  EXPECT_FALSE(reader2->OnObjectNotify(Any(), 1, Any()).second);
  sink2->Open();
  ASSERT_TRUE(sink2->WaitEnds(1));
  EXPECT_TRUE(WaitCalls(calls2, 1));
  EXPECT_EQ(sink2->Sizes(), (std::vector<int>{1024, 1024, 952, 0}));

  auto [v, err] = reader2->OnObjectNotify(Any(), 2, Any("not json"));
  EXPECT_EQ(err.Msg(), "非法的JSON配置");
}

// A clock the test moves.
struct TestClock {
  std::mutex mu;
  utils::Time t;
  void Set(int64_t unix) {
    std::lock_guard lk(mu);
    t = utils::Time::Unix(unix, 0, utils::Location::UTC());
  }
  std::function<utils::Time()> Fn() {
    return [this] {
      std::lock_guard lk(mu);
      return t;
    };
  }
};

TEST_F(RawFileTest, WriterSplitsFilesByPatternTime) {
  // 2024-05-06 10:59:30 UTC
  const int64_t base = 1714993170;
  struct Case {
    const char* name;
    int timeflag;
    const char* pattern;
    std::vector<std::pair<int64_t, std::string>> writes;  // offset from base, data
    std::vector<std::pair<std::string, std::string>> files;
  };
  const std::vector<Case> cases = {
      // GPS time is 18 s ahead: 10:59:45 UTC is already 11:00:03
      {"gps_hour", 2, "$hh$.bin", {{0, "a"}, {15, "b"}, {1800, "c"}}, {{"10.bin", "a"}, {"11.bin", "bc"}}},
      {"utc_hour", 1, "$hh$.bin", {{0, "a"}, {15, "b"}, {40, "c"}}, {{"10.bin", "ab"}, {"11.bin", "c"}}},
      // 23:59:50 UTC falls into the next GPS day
      {"gps_day", 2, "$yyyy$$mm$$dd$.bin", {{46820, "x"}, {46821, "y"}}, {{"20240507.bin", "xy"}}},
      {"utc_day", 1, "$yyyy$$mm$$dd$.bin", {{46820, "x"}, {46831, "y"}}, {{"20240506.bin", "x"}, {"20240507.bin", "y"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path sub = dir / c.name;
    TestClock clock;
    auto w = NewWriter(std::string("wr_") + c.name);
    w->SetClock(clock.Fn());
    SuperValue conf;
    conf.SetKeyValue("filename", (sub / "out" / c.pattern).string());
    conf.SetKeyValue("timeflag", c.timeflag);
    ASSERT_FALSE(w->ReloadConf(conf));
    for (const auto& [off, data] : c.writes) {
      clock.Set(base + off);
      EXPECT_FALSE(w->DispatchData("", Any(), Any(utils::Bytes(data.begin(), data.end())), Any()));
    }
    w->OnObjectNotify(Any(), 1, Any());
    size_t n = 0;
    for (auto& e : fs::directory_iterator(sub / "out")) n += e.is_regular_file();
    EXPECT_EQ(n, c.files.size());
    for (const auto& [name, data] : c.files) {
      utils::Bytes got = FileBytes(sub / "out" / name);
      EXPECT_EQ(std::string(got.begin(), got.end()), data) << name;
    }
    EXPECT_EQ(w->ErrCnt(), 0);
  }
}

TEST_F(RawFileTest, WriterCacheSizeAndRefusals) {
  TestClock clock;
  clock.Set(1714993170);
  auto w = NewWriter("wr_cache");
  w->SetClock(clock.Fn());
  // empty pattern: nothing written, status -1
  EXPECT_EQ(w->GetPluginStatus(0), -1);
  EXPECT_EQ(w->StatusJSON().StringByName("GetPluginStatus_0", ""), "写入状态:-1 (-2:写入异常)");
  SuperValue conf;
  conf.SetKeyValue("filename", (dir / "c.bin").string());
  conf.SetKeyValue("write-cache-size", 16);
  ASSERT_FALSE(w->ReloadConf(conf));
  const utils::Bytes ten(10, 'z');
  w->ProcessBuffer(ten);
  EXPECT_EQ(fs::file_size(dir / "c.bin"), 0u);
  w->ProcessBuffer(ten);  // the full cache goes to the file first
  EXPECT_EQ(fs::file_size(dir / "c.bin"), 10u);
  // text is ignored
  EXPECT_FALSE(w->DispatchData("", Any(), Any("text"), Any()));
  EXPECT_EQ(w->StatusJSON().StringByName("GetPluginStatus_0", ""), "写入状态:0 (-2:写入异常)");
  const utils::Time wrote = w->GetPluginVal(0).second;
  EXPECT_EQ(wrote.UnixSec(), 1714993170);
  EXPECT_EQ(w->StatusJSON().StringByName("GetPluginVal_0", ""), "ok:true, val(最后写入成功时间):" + wrote.String());
  EXPECT_EQ(w->StatusJSON().StringByName("last_write_t", ""), utils::DateTimeString3(wrote));

  // 0 gives the 4096-byte cache for the next file
  SuperValue c2;
  c2.SetKeyValue("filename", (dir / "d.bin").string());
  c2.SetKeyValue("write-cache-size", 0);
  ASSERT_FALSE(w->ReloadConf(c2));
  EXPECT_EQ(fs::file_size(dir / "c.bin"), 10u);  // closed only before the next write
  w->ProcessBuffer(utils::Bytes());
  EXPECT_EQ(fs::file_size(dir / "c.bin"), 20u);
  for (int i = 0; i < 409; ++i) w->ProcessBuffer(ten);
  EXPECT_EQ(fs::file_size(dir / "d.bin"), 0u);
  w->ProcessBuffer(ten);
  EXPECT_EQ(fs::file_size(dir / "d.bin"), 4090u);

  EXPECT_FALSE(w->OnObjectNotify(Any(), 1, Any()).second);
  EXPECT_EQ(fs::file_size(dir / "d.bin"), 4100u);
  EXPECT_EQ(w->DispatchData("", Any(), Any(ten), Any()).Msg(), "插件已经被释放!");
  EXPECT_EQ(w->OnObjectNotify(Any(), 2, Any(int64_t(5))).second.Msg(), "非法的JSON配置");
}

// A file system that fills (the process's own file-size limit, lowered for
// this test alone: ctest runs each test in a process of its own): every byte
// that reaches no file is counted by the file it was for, on the status page
// and in one line at release; the file holds the stream's beginning, in order.
TEST_F(RawFileTest, AFileSystemThatFillsCountsEveryByteLost) {
  const std::string file = (dir / "p.bin").string();
  constexpr int kBuffers = 30, kSize = 500;
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 4200;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
  TestClock clock;
  clock.Set(1714993170);
  auto w = NewWriter("wr_full");
  w->SetClock(clock.Fn());
  SuperValue conf;
  conf.SetKeyValue("filename", file);
  conf.SetKeyValue("write-cache-size", 1200);
  ASSERT_FALSE(w->ReloadConf(conf));
  for (int i = 0; i < kBuffers; ++i) w->ProcessBuffer(utils::Bytes(kSize, uint8_t('a' + i % 26)));
  w->CloseCurrentFile();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  const int64_t lost = w->LostBytes();
  const utils::Bytes in = FileBytes(file);
  EXPECT_GT(lost, 0);
  EXPECT_LE(in.size(), 4200u);
  // every byte is in the file or counted, exactly
  EXPECT_EQ(lost + int64_t(in.size()), int64_t(kBuffers) * kSize);
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(in[i], uint8_t('a' + (i / kSize) % 26)) << i;
  const std::string line = std::to_string(lost) + " bytes not written: \"" + file + "\" " + std::to_string(lost) +
                           "; last failure: writing \"" + file + "\" failed: File too large";
  EXPECT_EQ(w->StatusJSON().StringByName("lost", ""), line);
  w.reset();  // the release says it once
  EXPECT_EQ(logs->Count(line), 1);
}

// A name that is an existing FIFO nobody reads, a link to a device or to
// another file: refused naming it, without a wait for a reader, every byte
// counted by the file it was for and said in one line at the release (the
// writer waited for a reader in its open, and the service's exit with it;
// once the pipe was read it had delivered 1,024 bytes, none said lost; a
// link took the bytes to the device or into the other file).
TEST_F(RawFileTest, NameThatIsNoRegularFileIsRefusedAndItsBytesCounted) {
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", dir / "null");
  MakeFile("other", 3);
  fs::create_symlink(dir / "other", dir / "linked");
  const std::map<std::string, std::string> whats = {
      {"fifo", "a FIFO (named pipe), not a file: an output is written to a regular file"},
      {"null", "a character device, not a file: an output is written to a regular file"},
      {"linked", "a symbolic link to \"" + (dir / "other").string() +
                     "\": written in place, it would write that file; an output is a regular file of its own"}};
  for (const auto& [name, what] : whats) {
    SCOPED_TRACE(name);
    const std::string file = (dir / name).string();
    auto w = NewWriter(std::string("wr_") + name);
    SuperValue conf;
    conf.SetKeyValue("filename", file);
    ASSERT_FALSE(w->ReloadConf(conf));
    std::atomic<bool> done{false};
    std::thread feed([&] {
      for (int i = 0; i < 10; ++i) w->ProcessBuffer(utils::Bytes(100, 'r'));
      done = true;
    });
    const auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(10));
    while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(done) << "the writer waits for a reader";
    if (!done) {
      // a reader lets the writer go, so that the test ends (its later writes
      // to the pipe closed fail, not the process)
      std::signal(SIGPIPE, SIG_IGN);
      std::ifstream drain(file, std::ios::binary);
      feed.join();
    } else {
      feed.join();
    }
    EXPECT_EQ(w->LostBytes(), 1000);
    const std::string refusal = "plug-in \"wr_" + name + "\" filename \"" + file + "\" is " + what;
    const std::string line = "1000 bytes not written: \"" + file + "\" 1000; last failure: " + refusal;
    EXPECT_EQ(w->StatusJSON().StringByName("lost", ""), line);
    EXPECT_FALSE(w->OnObjectNotify(Any(), 1, Any()).second);  // the release says it
    EXPECT_EQ(logs->Count(line), 1);
    w.reset();
    EXPECT_EQ(logs->Count(line), 1) << "said once";
  }
  EXPECT_EQ(fs::status(dir / "fifo").type(), fs::file_type::fifo);
  EXPECT_EQ(fs::file_size(dir / "other"), 3u) << "the file a link points to is not written";
}

TEST_F(RawFileTest, UnwritableDirectoryCountsEveryFailureAndLogsOncePerMinute) {
  MakeFile("plain", 1);  // a file where a folder is needed
  TestClock clock;
  auto w = NewWriter("wr_bad");
  w->SetClock(clock.Fn());
  SuperValue conf;
  conf.SetKeyValue("filename", (dir / "plain" / "sub" / "$hh$.bin").string());
  ASSERT_FALSE(w->ReloadConf(conf));
  const utils::Bytes data(5, 'q');
  const int64_t t0 = 1714993170;
  for (int64_t off : {0, 10, 59, 61, 100, 122}) {
    clock.Set(t0 + off);
    w->ProcessBuffer(data);
  }
  EXPECT_EQ(w->ErrCnt(), 6);
  EXPECT_NE(w->LastWarning().find("创建文件目录异常"), std::string::npos);
  // logged at 0, 61 and 122
  EXPECT_EQ(logs->Count("创建文件目录异常:"), 3);
  EXPECT_EQ(logs->Count("总异常次数:1,"), 1);
  EXPECT_EQ(logs->Count("总异常次数:4,"), 1);
  EXPECT_EQ(w->StatusJSON().AsInt("err_cnt", -1), 6);
}

}  // namespace
