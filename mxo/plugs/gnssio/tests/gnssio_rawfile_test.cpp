// Raw file channels on the real file system under a moved clock: time slots,
// rotation of files met again, restarts, relative and absolute patterns,
// buffer settings and whole-file rewrites.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plugs/gnssio/Comm.h"
#include "plugs/gnssio/CommRawFile.h"
#include "test_services.h"

using namespace gnssio;

namespace {

std::string Slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Exists(const std::string& p) { return std::filesystem::exists(p); }

int SendText(I_Comm& c, const std::string& s) {
  return c.Send(utils::ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size()), int(s.size()));
}

// runs the body with the working directory moved into dir
template <class F>
void InDir(const std::string& dir, F f) {
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  f();
  std::filesystem::current_path(old);
}

std::shared_ptr<CommRawFileWriter> WriterOf(const std::string& cmd) {
  RegisterGnssioSchemes();
  auto [c, err] = CreateCommFromCmdLine(cmd);
  EXPECT_TRUE(c) << cmd << " " << err.Msg();
  return std::dynamic_pointer_cast<CommRawFileWriter>(c);
}

// 2026-11-18 10:59:59 UTC plus s seconds
utils::Time Clock(int s) { return utils::Time::Unix(1794999599 + s).ToUTC(); }

}  // namespace

TEST(RawFileWriter, HourlyFilesRotationAndRestarts) {
  testsupport::TempDir dir;
  InDir(dir.str(), [&] {
    auto w = WriterOf("filew://1/data/raw_$yyyy$$mm$$dd$$hh$.rtcm");
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->IsUtcTime);
    int now = 0;
    w->GetTimeCB = [&] { return Clock(now); };
    w->Start();
    EXPECT_FALSE(Exists("data")) << "Start opens nothing";
    EXPECT_EQ(SendText(*w, "ab"), 2);
    EXPECT_EQ(w->LastFile(), "data/raw_2026111810.rtcm");
    now = 1;  // 11:00:00: the old hour is written out before the new file
    EXPECT_EQ(SendText(*w, "cd"), 2);
    EXPECT_EQ(Slurp("data/raw_2026111810.rtcm"), "ab");
    EXPECT_EQ(w->LastFile(), "data/raw_2026111811.rtcm");
    EXPECT_EQ(Slurp("data/raw_2026111811.rtcm"), "") << "bytes wait in the buffer";
    w->Stop();
    EXPECT_EQ(Slurp("data/raw_2026111811.rtcm"), "cd");
    struct stat st {};
    ASSERT_EQ(::stat("data/raw_2026111811.rtcm", &st), 0);
    EXPECT_EQ(st.st_mode & 0007, 0u) << "0660 before the mask";

    // a stop and start within the hour keeps writing: the old file moves aside
    w->Start();
    EXPECT_EQ(SendText(*w, "ef"), 2);
    w->Stop();
    EXPECT_EQ(Slurp("data/raw_2026111811.rtcm"), "ef");
    EXPECT_EQ(Slurp("data/raw_2026111811.rtcm.1"), "cd");
    // a second restart moves .1 to .2 first; an empty send still opens
    auto w2 = WriterOf("filew://1/data/raw_$yyyy$$mm$$dd$$hh$.rtcm");
    w2->GetTimeCB = [&] { return Clock(now); };
    EXPECT_EQ(w2->Send(utils::ByteSpan(), 0), 0);
    w2->Stop();
    EXPECT_EQ(Slurp("data/raw_2026111811.rtcm"), "");
    EXPECT_EQ(Slurp("data/raw_2026111811.rtcm.1"), "ef");
    EXPECT_EQ(Slurp("data/raw_2026111811.rtcm.2"), "cd");
  });
}

TEST(RawFileWriter, TimeFlagsPathsAndSettings) {
  testsupport::TempDir dir;
  struct Case {
    std::string cmd;
    bool utc;
    int buf;  // 0: default
  };
  const std::vector<Case> cases = {
      {"filew://1/x", true, 0},
      {"filew://0/x", false, 0},
      {"filew://abc/x", true, 0},
      {"filew:///x", true, 0},
      {"filew://8/x", false, 0},
      {"filewEx://%7B%22isutc%22%3A1%2C%22bufsize%22%3A65536%7D/x", true, 65536},
      {"filewEx:///x", false, 0},
      {"filewEx://not+json/x", false, 0},
      {"filewEx://%7B%22isutc%22%3A2%2C%22bufsize%22%3A-5%7D/x", false, 0},
  };
  for (const Case& c : cases) {
    auto w = WriterOf(c.cmd);
    ASSERT_TRUE(w) << c.cmd;
    EXPECT_EQ(w->IsUtcTime, c.utc) << c.cmd;
    EXPECT_EQ(w->WBufSize, c.buf) << c.cmd;
  }
  for (const char* bad : {"filew://", "filew://1", "filewEx://", "fileREW://abc"}) {
    auto [c, err] = CreateCommFromCmdLine(bad);
    EXPECT_FALSE(c) << bad;
    EXPECT_TRUE(err) << bad;
  }

  // an empty flag field makes the leading "/" the separator: the pattern is relative
  InDir(dir.str(), [&] {
    auto rel = WriterOf("filew:///var/x.rtcm");
    EXPECT_EQ(rel->FileNameFmt, "var/x.rtcm");
    EXPECT_EQ(SendText(*rel, "r"), 1);
    rel->Stop();
    EXPECT_EQ(Slurp("var/x.rtcm"), "r");
  });
  // named by the local hour of the send, which may turn while it runs
  const auto localHour = [] { return utils::ParseTimeFmt("$hh$", utils::Time::Now().ToLocal()); };
  const std::string before = localHour();
  auto abs = WriterOf("filew://0/" + dir.str() + "/abs/$hh$.bin");
  EXPECT_EQ(SendText(*abs, "a"), 1);
  abs->Stop();
  const std::string after = localHour();
  const std::string got = Slurp(dir.str() + "/abs/" + before + ".bin");
  EXPECT_EQ(after == before ? got : got + Slurp(dir.str() + "/abs/" + after + ".bin"), "a");
}

TEST(RawFileWriter, BufferIsWrittenWhenFullAndFailuresRetry) {
  testsupport::TempDir dir;
  auto w = WriterOf("filewEx://%7B%22isutc%22%3A1%2C%22bufsize%22%3A4%7D/" + dir.str() + "/b.bin");
  ASSERT_TRUE(w);
  EXPECT_EQ(SendText(*w, "abcdef"), 6);
  EXPECT_EQ(Slurp(dir.str() + "/b.bin"), "abcd");
  w->Stop();
  EXPECT_EQ(Slurp(dir.str() + "/b.bin"), "abcdef");

  // a folder that cannot be made: -1, bytes dropped; the next send tries again
  std::ofstream(dir.str() + "/blocker") << "x";
  auto f = WriterOf("filew://1/" + dir.str() + "/blocker/sub/f.bin");
  EXPECT_EQ(SendText(*f, "zz"), -1);
  EXPECT_EQ(f->LastFile(), "");
  std::filesystem::remove(dir.str() + "/blocker");
  EXPECT_EQ(SendText(*f, "yy"), 2);
  f->Stop();
  EXPECT_EQ(Slurp(dir.str() + "/blocker/sub/f.bin"), "yy");
  // a count beyond the buffer is refused
  EXPECT_EQ(f->Send(utils::ByteSpan(reinterpret_cast<const uint8_t*>("a"), 1), 2), -1);
}

TEST(RawFileReWriter, EachSendReplacesTheFile) {
  testsupport::TempDir dir;
  RegisterGnssioSchemes();
  InDir(dir.str(), [&] {
    auto [c, err] = CreateCommFromCmdLine("fileREW://1/status.bin");
    ASSERT_TRUE(c) << err.Msg();
    auto* w = dynamic_cast<CommRawFileReWriter*>(c.get());
    ASSERT_NE(w, nullptr);
    c->Start();
    EXPECT_EQ(SendText(*c, "0123456789"), 10);
    EXPECT_EQ(SendText(*c, "abc"), 3);
    EXPECT_EQ(Slurp("status.bin"), "abc");
    EXPECT_EQ(w->FileName(), "status.bin");
    struct stat st {};
    ASSERT_EQ(::stat("status.bin", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
  });
  // a file that cannot be written still answers n
  auto [bad, e2] = CreateCommFromCmdLine("fileREW://1/" + dir.str() + "/no/such/dir/x.bin");
  ASSERT_TRUE(bad);
  EXPECT_EQ(SendText(*bad, "abc"), 3);
  EXPECT_FALSE(Exists(dir.str() + "/no"));
}
