#include "utils/FileUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "temp_dir_support.h"
#include "utils/OsUtils.h"
#include "utils/Startup.h"

using namespace utils;
using utils::testing::ScopedTempCwd;
using utils::testing::Slurp;
using utils::testing::Spit;

TEST(SizesTest, HumanFilesizeAndSizeTexts) {
  struct { uint64_t n; const char* want; } human[] = {
      {0, "0 B"}, {1024, "1024 B"}, {1025, "1.00 KB "}, {1536, "1.50 KB "},
      {MB + MB / 2, "1.50 MB "}, {3 * GB, "3.00 GB "}, {2 * TB, "2.00 TB "}};
  for (auto& c : human) EXPECT_EQ(HumanFilesizeU(c.n), c.want) << c.n;

  struct { const char* s; int64_t want; } sizes[] = {
      {"", 0}, {"1.5K", 1536}, {"2MB", 2097152}, {"100B", 100}, {"1.5", 0}, {"KB", 0},
      {"7", 7}, {"B", 0}, {"1g", 1073741824}, {"0.5kb", 512}, {"xK", 0}, {"0x10", 16}};
  for (auto& c : sizes) EXPECT_EQ(SizeStrToSize(c.s), c.want) << c.s;

  DiskStatus d{200, 125, 75};
  EXPECT_EQ(d.FreePercentStr(2), "37.50 %");
  EXPECT_DOUBLE_EQ(d.FreePercent(), 0.375);
  EXPECT_EQ(d.ToJson(), "{\"all\":200,\"used\":125,\"free\":75}");
}

TEST(PathsTest, SplittingAndNaming) {
  struct { const char* in; const char* dir; const char* base; const char* noext; const char* stem; } cases[] = {
      {"log/app.log", "log", "app.log", "log/app", "app"},
      {"app.log", ".", "app.log", "app", "app"},
      {"a\\b\\c.txt", "a/b", "c.txt", "a\\b\\c", "c"},
      {"a/b.tar.gz", "a", "b.tar.gz", "a/b.tar", "b.tar"},
      {".profile", ".", ".profile", "", ""},
      {"x.d/file", "x.d", "file", "x.d/file", "file"},
      {"file.", ".", "file.", "file", "file"},
      {"/abs/./x/../y.c", "/abs", "y.c", "/abs/./x/../y", "y"},
      {"dir/", "dir", "dir", "dir/", "dir"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.in), c.dir) << c.in;
    EXPECT_EQ(PathBase(c.in), c.base) << c.in;
    EXPECT_EQ(DeleteFileNameExt(c.in), c.noext) << c.in;
    EXPECT_EQ(ExtractFileNameWithOutPathAndExt(c.in), c.stem) << c.in;
  }
  EXPECT_EQ(PathBase(""), ".");
  EXPECT_EQ(PathBase("///"), "/");

  EXPECT_EQ(Split2PathAndFileName("log/a/app.log"), std::make_pair(std::string("log/a/"), std::string("app.log")));
  EXPECT_EQ(Split2PathAndFileName("app.log"), std::make_pair(std::string(""), std::string("app.log")));
  EXPECT_EQ(Split2PathAndFileName("c:\\x/y\\z.txt"), std::make_pair(std::string("c:\\x\\y\\"), std::string("z.txt")));
  EXPECT_EQ(CombineFilePath("log", "", "a.txt"), "log/a.txt");
  EXPECT_EQ(FileNameAddfix("log/app.log", "old-", "-1"), "log/old-app-1.log");
  EXPECT_EQ(FileNameAddfix("noext", "p", "s"), "pnoexts");
}

TEST(FilesTest, RotationKeepsEveryCopyNumberedUp) {
  ScopedTempCwd tmp;
  Spit("a.log", "cur");
  Spit("a.log.1", "one");
  Spit("a.log.3", "three");
  ASSERT_FALSE(CheckRotateFile("a.log"));
  EXPECT_FALSE(FileIsExists("a.log"));
  EXPECT_EQ(Slurp("a.log.1"), "cur");
  EXPECT_EQ(Slurp("a.log.2"), "one");
  EXPECT_FALSE(FileIsExists("a.log.3"));
  EXPECT_EQ(Slurp("a.log.4"), "three");
  // A missing file is no error.
  EXPECT_FALSE(CheckRotateFile("missing.log"));
  // Copy 100 is replaced by the old copy 99: at most 100 numbered copies.
  Spit("b.log", "b");
  Spit("b.log.99", "99");
  Spit("b.log.100", "100");
  ASSERT_FALSE(CheckRotateFile("b.log"));
  EXPECT_EQ(Slurp("b.log.100"), "99");
  EXPECT_FALSE(FileIsExists("b.log.101"));
}

TEST(FilesTest, FreeNamesAndCreation) {
  ScopedTempCwd tmp;
  EXPECT_EQ(NewFileNameIfExistsThenIncSN("a.txt"), "a.txt");
  Spit("a.txt", "x");
  EXPECT_EQ(NewFileNameIfExistsThenIncSN("a.txt"), "./a.1.txt");
  ASSERT_TRUE(ForceCreatePath("data/deep/er"));
  Spit("data/x", "");
  Spit("data/x.1", "");
  EXPECT_EQ(NewFileNameIfExistsThenIncSN("data/x"), "data/x.2");

  auto c = CreateIfExistsThenRename("a.txt");
  ASSERT_FALSE(c.err) << c.err.Msg();
  ASSERT_TRUE(c.file);
  EXPECT_EQ(c.name, "./a.1.txt");
  std::fputs("hello", c.file.get());
  c.file.reset();
  EXPECT_EQ(Slurp("a.1.txt"), "hello");
  EXPECT_EQ(Slurp("a.txt"), "x");

  // A plain file where a folder should be: no folder, no crash.
  Spit("plain", "");
  EXPECT_FALSE(ForceCreatePath("plain"));
  EXPECT_FALSE(ForceCreatePath("plain/sub"));
  EXPECT_TRUE(ForceCreatePath("data"));
  EXPECT_FALSE(ForceCreateFilePath("new/dir/f.txt"));
  EXPECT_TRUE(FileIsExists("new/dir"));
  auto [ex, exerr] = PathExists("nope");
  EXPECT_FALSE(ex);
  EXPECT_FALSE(exerr);
  auto [ex2, exerr2] = PathExists("plain/x");
  EXPECT_FALSE(ex2);
  EXPECT_TRUE(exerr2);  // not a directory
}

// A part file is a run's own: a taken one is left as it is and the next
// free number is used. A finished part file takes its name: replacing a
// file there (never the run's input), or beside it under the first free
// number; a failed write is cut back to whole records; a pipe is read once
// into a copy that can be read again.
TEST(FilesTest, PartFilesWholeRecordsAndInputCopies) {
  ScopedTempCwd tmp;
  Spit("o.rnx", "old");
  Spit("o.rnx.part", "another run's");
  OpenPartFile mine = CreatePartFile("o.rnx");
  ASSERT_FALSE(mine.err) << mine.err.Msg();
  EXPECT_EQ(mine.names.part, "o.rnx.1.part");
  EXPECT_EQ(mine.names.name, "o.rnx");
  EXPECT_EQ(CreatePartFile("o.rnx").names.part, "o.rnx.2.part");
  std::fputs("new", mine.file.get());
  mine.file.reset();
  EXPECT_EQ(Slurp("o.rnx.part"), "another run's");
  auto [kept, e1] = CommitPartFile(mine.names, true);
  EXPECT_FALSE(e1) << e1.Msg();
  EXPECT_EQ(kept, "./o.1.rnx");
  EXPECT_EQ(Slurp("o.rnx"), "old");
  EXPECT_EQ(Slurp("o.1.rnx"), "new");
  EXPECT_FALSE(FileIsExists("o.rnx.1.part"));
  Spit("o.rnx.3.part", "newer");
  auto [replaced, e2] = CommitPartFile({"o.rnx", "o.rnx.3.part"}, false);
  EXPECT_FALSE(e2) << e2.Msg();
  EXPECT_EQ(replaced, "o.rnx");
  EXPECT_EQ(Slurp("o.rnx"), "newer");
  EXPECT_TRUE(CommitPartFile({"o.rnx", "o.rnx"}, false).second) << "not a part file";
  // the input, by another name, is not replaced
  ASSERT_EQ(::link("o.rnx", "in.rtcm3"), 0);
  Spit("o.rnx.4.part", "newest");
  auto [left, e3] = CommitPartFile({"o.rnx", "o.rnx.4.part"}, false, "in.rtcm3");
  EXPECT_TRUE(e3);
  EXPECT_EQ(left, "o.rnx.4.part");
  EXPECT_EQ(Slurp("in.rtcm3"), "newer");
  EXPECT_TRUE(SameFile("o.rnx", "./in.rtcm3"));
  EXPECT_FALSE(SameFile("o.rnx", "o.1.rnx"));
  EXPECT_FALSE(SameFile("o.rnx", "no-such"));
  EXPECT_EQ(OutputIsInput("-o", "in.rtcm3", "-i", "o.rnx"), "-o \"in.rtcm3\" is the input -i \"o.rnx\" itself");
  ASSERT_EQ(::link("o.rnx.4.part", "p.rnx.part"), 0);
  EXPECT_EQ(OutputIsInput("-o", "p.rnx", "-i", "o.rnx.4.part"),
            "-o \"p.rnx\" is written as \"p.rnx.part\" first, which is the input -i \"o.rnx.4.part\" itself");
  EXPECT_EQ(OutputIsInput("-o", "o.1.rnx", "-i", "o.rnx"), "");
  // a name of the epochs' time is told at the rename
  EXPECT_EQ(OutputIsInput("-o", "$yyyy$.rnx", "-i", "2026.rnx"), "");

  // the files the outputs of the process hold as their names fill: a file
  // another output holds (any spelling, a link) is refused naming both; an
  // output's own names are its own again; a released output's are free
  int a = 0, b = 0;
  std::filesystem::create_directory("d");
  std::filesystem::create_directory_symlink("d", "lnk");
  EXPECT_EQ(ClaimOutputFile(&a, "-a \"x$doy$\"", "x347"), "");
  EXPECT_EQ(ClaimOutputFile(&a, "-a \"x$doy$\"", "./x347"), "");
  EXPECT_EQ(ClaimOutputFile(&b, "-b \"x347\"", "d/../x347"),
            "-b \"x347\" fills to \"d/../x347\", which is the file \"x347\" that the output -a \"x$doy$\" of this run "
            "writes");
  EXPECT_EQ(ClaimOutputFile(&b, "-b \"lnk/o\"", "lnk/o"), "");
  EXPECT_NE(ClaimOutputFile(&a, "-a \"d/$yyyy$\"", "d/o"), "");
  Spit("hard1", "");
  ASSERT_EQ(::link("hard1", "hard2"), 0);
  EXPECT_EQ(ClaimOutputFile(&a, "-a \"hard1\"", "hard1"), "");
  EXPECT_EQ(ClaimOutputFile(&b, "-b \"hard2\"", "hard2"),
            "-b \"hard2\" is the file \"hard1\" that the output -a \"hard1\" of this run writes");
  ReleaseOutputFiles(&a);
  EXPECT_EQ(ClaimOutputFile(&b, "-b \"x347\"", "x347"), "");
  ReleaseOutputFiles(&b);
  // outputs in /dev, the folder of devices, are refused; /dev/shm is a file system of files
  for (const char* dev : {"/dev/x.O", "/dev/$yyyy$/x.O", "/dev/../dev/x.O"}) {
    EXPECT_NE(MakeFixedFolderOf(dev).Msg().find("lies in /dev"), std::string::npos) << dev;
    EXPECT_NE(ProbeOutput(dev).Msg().find("lies in /dev"), std::string::npos) << dev;
  }
  if (std::filesystem::is_directory("/dev/shm")) {
    EXPECT_EQ(ProbeOutput("/dev/shm/$yyyy$/x.O").Msg(), "");
  }

  // folders of patterns: the part before the first time field is made
  EXPECT_FALSE(MakeFixedFolderOf("a/b/$yyyy$/c/x.O"));
  EXPECT_TRUE(std::filesystem::is_directory("a/b"));
  EXPECT_FALSE(FileIsExists("a/b/$yyyy$"));
  EXPECT_FALSE(MakeFixedFolderOf("x.O"));
  Error e = MakeFixedFolderOf("o.rnx/sub/x.O");
  ASSERT_TRUE(e);
  EXPECT_NE(e.Msg().find("cannot make the folder \"o.rnx/sub\""), std::string::npos) << e.Msg();
  Spit("z.gz", std::string("\x1f\x8b\x08\0", 4));
  EXPECT_TRUE(BeginsAsGzip("z.gz"));
  EXPECT_FALSE(BeginsAsGzip("o.rnx"));

  // header of 4 bytes, records ending at 7 and 10; 9 bytes on disk
  struct Case {
    std::string text;
    size_t whole;
    std::string kept;
  };
  for (const Case& c : {Case{"HEADaaabb", 1, "HEADaaa"}, Case{"HEADaaabbb", 2, "HEADaaabbb"}, Case{"HEA", 0, ""},
                        Case{"HEADa", 0, "HEAD"}}) {
    Spit("cut", c.text);
    EXPECT_EQ(CutToWholeRecords("cut", {7, 10}, 4), c.whole) << c.text;
    EXPECT_EQ(Slurp("cut"), c.kept) << c.text;
  }

  InputCopy plain;
  ASSERT_FALSE(plain.Open("o.rnx"));
  EXPECT_FALSE(plain.Copied());
  EXPECT_EQ(plain.Path(), "o.rnx");
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  std::string copied;
  {
    std::thread writer([] { Spit("pipe", "through a pipe"); });
    InputCopy in;
    ASSERT_FALSE(in.Open("pipe"));
    writer.join();
    EXPECT_TRUE(in.Copied());
    copied = in.Path();
    EXPECT_EQ(Slurp(copied), "through a pipe");
    EXPECT_EQ(Slurp(copied), "through a pipe") << "read twice";
  }
  EXPECT_FALSE(FileIsExists(copied)) << "the copy goes with its object";
}

TEST(FilesTest, ReadWriteAppendCopy) {
  ScopedTempCwd tmp;
  auto [n, e] = NewFileData("f.bin", std::string("ab\0c", 4));
  EXPECT_EQ(n, 4);
  EXPECT_FALSE(e);
  EXPECT_EQ(AppendFile("f.bin", "de").first, 2);
  EXPECT_EQ(ReadFile("f.bin").first, std::string("ab\0cde", 6));
  EXPECT_EQ(FileSize("f.bin").first, 6);
  EXPECT_TRUE(FileSize("none").second);
  EXPECT_TRUE(ReadFile("none").second);

  EXPECT_TRUE(AppendFileEx("sub/g.txt", "x", false).second);
  EXPECT_EQ(AppendFileEx("sub/g.txt", "x", true).first, 1);
  EXPECT_FALSE(AppendAllFile("sub/g.txt", "f.bin"));
  EXPECT_EQ(Slurp("sub/g.txt"), std::string("xab\0cde", 7));
  auto [cn, ce] = CopyFile("sub/g.txt", "copy.txt");
  EXPECT_EQ(cn, 7);
  EXPECT_FALSE(ce);
  EXPECT_EQ(Slurp("copy.txt"), Slurp("sub/g.txt"));

  std::string big(5000, 'q');
  std::istringstream in(big);
  EXPECT_EQ(NewFileFromReader("big.txt", in).first, 5000);
  EXPECT_EQ(Slurp("big.txt"), big);
}

TEST(FilesTest, ReadPerLineCases) {
  struct Case { std::string in; int refuse_at; int64_t want_n; std::vector<std::string> want; } cases[] = {
      {"a\r\nb\nc", -1, 3, {"a", "b", "c"}},
      {"", -1, 0, {}},
      {"a\nb\nc\n", 1, 1, {"a", "b"}},
      {"\n\n", -1, 2, {"", ""}},
      {std::string(4096, 'x') + std::string(10, 'y') + "\n", -1, 2, {std::string(4096, 'x'), std::string(10, 'y')}},
  };
  for (auto& c : cases) {
    std::istringstream in(c.in);
    std::vector<std::string> got;
    auto [n, err] = ReadPerLine(in, [&](int64_t idx, std::string_view line) {
      EXPECT_EQ(idx, int64_t(got.size()));
      got.emplace_back(line);
      return int(idx) != c.refuse_at;
    });
    EXPECT_FALSE(err);
    EXPECT_EQ(n, c.want_n) << c.in.substr(0, 20);
    EXPECT_EQ(got, c.want) << c.in.substr(0, 20);
  }
  ScopedTempCwd tmp;
  Spit("l.txt", "x\ny");
  std::vector<std::string> got;
  EXPECT_EQ(ReadFileLine("l.txt", [&](int64_t, std::string_view l) { got.emplace_back(l); return true; }).first, 2);
  EXPECT_TRUE(ReadFileLine("none.txt", [](int64_t, std::string_view) { return true; }).second);
}

TEST(FilesTest, ReadBlocksFromOffset) {
  ScopedTempCwd tmp;
  Spit("b.bin", "0123456789");
  uint8_t buf[4];
  std::string seen;
  auto [n, e] = ReadFileBlockBufOffset(
      "b.bin", 3,
      [&](std::span<const uint8_t> b) {
        seen.append(reinterpret_cast<const char*>(b.data()), b.size());
        return true;
      },
      [&] { return std::span<uint8_t>(buf, 4); });
  EXPECT_FALSE(e);
  EXPECT_EQ(n, 7);
  EXPECT_EQ(seen, "3456789");
  // A refused block stops the read without being counted.
  int calls = 0;
  auto r2 = ReadFileBlockBufOffset("b.bin", 0, [&](std::span<const uint8_t>) { return ++calls < 2; },
                                   [&] { return std::span<uint8_t>(buf, 4); });
  EXPECT_EQ(r2.first, 4);
  // An empty buffer is refused instead of looping for ever.
  auto r3 = ReadFileBlockBufOffset("b.bin", 0, [](std::span<const uint8_t>) { return true; },
                                   [] { return std::span<uint8_t>(); });
  EXPECT_TRUE(r3.second);
}

TEST(FilesTest, SearchPicksByCallbackAcrossDepths) {
  ScopedTempCwd tmp;
  ForceCreatePath("root/a/b");
  Spit("root/small.txt", "1");
  Spit("root/a/mid.txt", "123");
  Spit("root/a/b/big.txt", "12345");
  auto biggest = [](const FileEntry* picked, const FileEntry& e, const std::string&, const std::string&) {
    return !picked || e.size > picked->size;
  };
  auto [p, e] = SearchAFile("root", 0, 5, biggest);
  EXPECT_FALSE(e);
  EXPECT_EQ(p, "root/a/b/big.txt");
  // The depth limit keeps the walk out of deeper folders.
  EXPECT_EQ(SearchAFile("root/", 0, 2, biggest).first, "root/a/mid.txt");
  EXPECT_EQ(SearchAFile("root", 0, 0, biggest).first, "");
  EXPECT_TRUE(SearchAFile("missing", 0, 3, biggest).second);
  auto [entries, de] = ReadDir("root");
  EXPECT_FALSE(de);
  EXPECT_EQ(entries.size(), 2u);
}

// Every output's name that opens what is no regular file, through any link,
// is refused naming it (a writer that opened an existing FIFO nobody read
// blocked, and with it the service's exit; a link to a device took the bytes
// away in silence); a regular file, or a name not there yet, is claimed.
TEST(OutputClaims, NamesThatOpenNoRegularFileAreRefused) {
  ScopedTempCwd cwd;
  Spit("plain", "x");
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  std::filesystem::create_directory("folder");
  std::filesystem::create_symlink("/dev/null", "to-device");
  std::filesystem::create_symlink("fifo", "to-fifo");
  std::filesystem::create_symlink("folder", "to-folder");
  std::filesystem::create_symlink("plain", "to-plain");
  struct Case {
    const char* name;
    const char* what;  // the refusal names it ("": claimed)
  };
  const Case cases[] = {
      {"plain", ""},
      {"new.rnx", ""},
      {"to-plain", ""},
      {"fifo", "a FIFO (named pipe)"},
      {"to-fifo", "a FIFO (named pipe)"},
      {"folder", "a folder"},
      {"to-folder", "a folder"},
      {"to-device", "a character device"},
  };
  int owner = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string label = std::string("plug-in \"w\" filename \"x$doy$/") + c.name + "\"";
    const std::string got = ClaimOutputFile(&owner, label, c.name);
    if (*c.what == '\0') {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_EQ(got, label + " fills to \"" + c.name + "\", which is " + c.what +
                         ", not a file: an output is written to a regular file");
    }
    EXPECT_EQ(NotARegularFile(c.name), c.what);
  }
  ReleaseOutputFiles(&owner);
  // a writer that writes its name in place would write what a link points to
  EXPECT_EQ(WrittenThroughLink("-o \"to-plain\"", "to-plain"),
            "-o \"to-plain\" is a symbolic link to \"plain\": written in place, it would write that file; an output is "
            "a regular file of its own");
  for (const char* name : {"plain", "new.rnx", "folder"}) EXPECT_EQ(WrittenThroughLink("-o", name), "") << name;
  // a fixed name of a batch run: refused before the input is read, as before
  for (const char* name : {"fifo", "to-fifo", "to-device"})
    EXPECT_EQ(ProbeOutput(name).Msg(), std::string("\"") + name + "\" is a device or a pipe, not a file: an output is "
                                           "written as \"" + name + ".part\" and then renamed to its name")
        << name;
}
