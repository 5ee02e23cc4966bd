/*
 * Runs FileHandler and RootDir against real files, links and FIFOs in temporary folders, without a
 * network. The FileServe fixture builds a small tree, serves its www folder as the root and keeps
 * a file beside it whose text must not turn up in a response. Requests go straight into ServeHTTP
 * and a RecordingWriter holds the status, headers and body for the checks. The openat2 switch is
 * shared by the whole process, so the test that flips it also puts it back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "test_services.h"
#include "httpfs/FileHandler.h"
#include "httpfs/RootDir.h"
#include "MyProj/wrapper/SuperValue.h"
#include "whttp/tests/RecordingWriter.h"
#include "sanitizers.h"

namespace httpfs {
namespace {

using whttp::testing::MakeRequest;
using whttp::testing::RecordingWriter;

// Each test gets a fresh tree and handler, so links, sibling folders and changed settings of one
// test don't reach the next.
class FileServe : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = testsupport::TempPattern("httpfs_test_");
    // mkdtemp writes the final name into the pattern itself, which is why tmpl is a writable
    // string.
    root_ = ::mkdtemp(tmpl.data());
    std::string data;
    // Exactly 1000 bytes: the range tests count on this size, with 999 as the last valid offset.
    for (int i = 0; i < 1000; ++i) data += char('a' + i % 26);
    Put("www/f.txt", data);
    Put("www/sub/index.html", "<p>index</p>");
    Put("www/empty/.keep", "");
    Put("www/a&b.txt", "x");
    Put("www/back\\slash", "y");
    // Lies beside www, not in it. Its text "outside" is the mark the tests search for to detect a
    // leak.
    Put("secret.txt", "outside");
    ::utimbuf t{1700000000, 1700000000};
    ::utime((root_ + "/www/f.txt").c_str(), &t);
    h_.Root = root_ + "/www";
  }
  void TearDown() override { testsupport::RemoveTree(root_); }
  // Makes the parent folders first, so a test can add a file in a folder that isn't there yet,
  // such as www-old/sub.
  void Put(const std::string& rel, const std::string& body) {
    std::filesystem::create_directories(std::filesystem::path(root_ + "/" + rel).parent_path());
    std::ofstream(root_ + "/" + rel, std::ios::binary) << body;
  }
  RecordingWriter Get(const std::string& target, std::initializer_list<std::pair<const char*, const char*>> hdr = {},
                      const std::string& method = "GET") {
    RecordingWriter w;
    whttp::Request r = MakeRequest(method, target);
    for (auto& [k, v] : hdr) r.Hdr.Add(k, v);
    h_.ServeHTTP(w, r);
    return w;
  }
  std::string root_;
  FileHandler h_;
};

// All rows use a size of 1000. "-100" means the last 100 bytes, so it starts at 1000 - 100 = 900,
// and "0-5000" is cut to 1000 bytes. A range starting at 1000 is past the end: it is dropped when
// another one overlaps, and is an error when none does. An empty value gives no ranges and no
// error, and blank list elements are skipped.
TEST(RangeParse, Table) {
  struct C { const char* in; const char* err; std::vector<std::pair<int64_t, int64_t>> want; } cases[] = {
      {"", "", {}},
      {"bytes=0-99", "", {{0, 100}}},
      {"bytes=-100", "", {{900, 100}}},
      {"bytes=900-", "", {{900, 100}}},
      {"bytes=0-5000", "", {{0, 1000}}},
      {"bytes= 0-1 , ,5-5", "", {{0, 2}, {5, 1}}},
      {"bytes=1000-", "invalid range: failed to overlap", {}},
      {"bytes=1000-,0-0", "", {{0, 1}}},
      {"bytes=abc", "invalid range", {}},
      {"bytes=5-2", "invalid range", {}},
      {"bytes=--5", "invalid range", {}},
      {"items=0-1", "invalid range", {}},
      {"bytes=-", "invalid range", {}}};
  for (const auto& c : cases) {
    auto [got, err] = ParseRange(c.in, 1000);
    EXPECT_EQ(err.Msg(), c.err) << c.in;
    std::vector<std::pair<int64_t, int64_t>> g;
    for (auto& r : got) g.emplace_back(r.start, r.length);
    EXPECT_EQ(g, c.want) << c.in;
  }
}

TEST(RangeParse, HumanFilesizeSteps) {
  // 1024 is not greater than 1024 and stays in bytes; 1025 / 1024 = 1.001 prints as 1.00. The
  // space after the unit is part of the result.
  EXPECT_EQ(HumanFilesize(1024), "1024 B");
  EXPECT_EQ(HumanFilesize(1025), "1.00 KB ");
  EXPECT_EQ(HumanFilesize(3 * 1024 * 1024), "3.00 MB ");
}

TEST_F(FileServe, RangesAndWholeFile) {
  auto w = Get("/f.txt", {{"Range", "bytes=0-99"}});
  EXPECT_EQ(w.status, 206);
  EXPECT_EQ(w.h.Get("Content-Range"), "bytes 0-99/1000");
  EXPECT_EQ(w.h.Get("Content-Length"), "100");
  EXPECT_EQ(w.body.size(), 100u);
  EXPECT_EQ(w.h.Get("Content-Type"), "text/plain; charset=utf-8");

  w = Get("/f.txt", {{"Range", "bytes=1000-"}});
  EXPECT_EQ(w.status, 416);
  EXPECT_EQ(w.h.Get("Content-Range"), "bytes */1000");
  EXPECT_EQ(w.body, "invalid range: failed to overlap\n");

  w = Get("/f.txt", {{"Range", "bytes=0-999,0-999"}});  // more than the size: whole file
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body.size(), 1000u);

  // Two separate ranges come as one multipart body. Content-Length has to cover the part headers
  // and boundary lines as well as the 200 bytes of data, so it is compared with the body actually
  // written.
  w = Get("/f.txt", {{"Range", "bytes=0-99,200-299"}});
  EXPECT_EQ(w.status, 206);
  EXPECT_EQ(std::to_string(w.body.size()), w.h.Get("Content-Length"));
  std::string ct = w.h.Get("Content-Type");
  ASSERT_EQ(ct.rfind("multipart/byteranges; boundary=", 0), 0u);
  // The first '=' is the one after "boundary", so the rest of the value is the boundary itself.
  std::string boundary = ct.substr(ct.find('=') + 1);
  EXPECT_EQ(boundary.size(), 60u);
  EXPECT_NE(w.body.find("Content-Range: bytes 200-299/1000"), std::string::npos);
  // The closing boundary carries two more dashes at its end; without it a client can't tell that
  // the last part is complete.
  EXPECT_NE(w.body.find("--" + boundary + "--"), std::string::npos);

  // HEAD reports the length a GET would send, but no body. The date is the fixture's file time
  // 1700000000 in HTTP form.
  w = Get("/f.txt", {}, "HEAD");
  EXPECT_EQ(w.h.Get("Content-Length"), "1000");
  EXPECT_TRUE(w.body.empty());
  EXPECT_EQ(w.h.Get("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(w.h.Get("Accept-Ranges"), "bytes");
}

// Dates are set around the file time, 22:13:20. The same second counts as unmodified (304), one
// second earlier as modified (200), and an unreadable date is ignored. A matching If-None-Match
// gives 304 for GET but 412 for POST. If-Range needs the exact time: 22:13:21 is later than the
// file's time and still yields the whole file, not the range.
TEST_F(FileServe, Conditions) {
  struct C {
    const char* method;
    std::vector<std::pair<const char*, const char*>> hdr;
    int status;
  } cases[] = {
      {"GET", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20 GMT"}}, 304},
      {"GET", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}}, 200},
      {"GET", {{"If-Modified-Since", "not a date"}}, 200},
      {"GET", {{"If-None-Match", "*"}}, 304},
      {"POST", {{"If-None-Match", "*"}}, 412},
      {"GET", {{"If-None-Match", "\"a\","}}, 200},
      {"GET", {{"If-Match", "\"x\""}}, 412},
      {"GET", {{"If-Match", "*"}}, 200},
      {"GET", {{"If-Unmodified-Since", "Mon, 13 Nov 2023 00:00:00 GMT"}}, 412},
      {"GET", {{"Range", "bytes=0-9"}, {"If-Range", "Tue, 14 Nov 2023 22:13:20 GMT"}}, 206},
      {"GET", {{"Range", "bytes=0-9"}, {"If-Range", "Tue, 14 Nov 2023 22:13:21 GMT"}}, 200},
      {"GET", {{"Range", "bytes=0-9"}, {"If-Range", "\"tag\""}}, 200},
  };
  for (const auto& c : cases) {
    RecordingWriter w;
    whttp::Request r = MakeRequest(c.method, "/f.txt");
    for (auto& [k, v] : c.hdr) r.Hdr.Add(k, v);
    h_.ServeHTTP(w, r);
    EXPECT_EQ(w.status, c.status) << c.method << " " << c.hdr[0].first << ": " << c.hdr[0].second;
    // A 304 has no body, so headers describing one must be gone too.
    if (w.status == 304) {
      EXPECT_FALSE(w.h.Has("Content-Type"));
      EXPECT_FALSE(w.h.Has("Content-Length"));
      EXPECT_TRUE(w.body.empty());
    }
  }
}

// Locations are relative to the requested URL: "sub/" from /sub leads to /sub/, "../f.txt" from
// /f.txt/ leads to /f.txt, and "./" from /sub/index.html leads to /sub/. A folder needs its final
// slash, or relative links in its page would resolve one level too high.
TEST_F(FileServe, RedirectsKeepTheQuery) {
  struct C { const char* target; const char* location; } cases[] = {
      {"/sub", "sub/"}, {"/sub?x=1&y=2", "sub/?x=1&y=2"}, {"/f.txt/", "../f.txt"}, {"/sub/index.html", "./"}};
  for (const auto& c : cases) {
    auto w = Get(c.target);
    EXPECT_EQ(w.status, 301) << c.target;
    EXPECT_EQ(w.h.Get("Location"), c.location) << c.target;
    EXPECT_TRUE(w.body.empty());
  }
  auto w = Get("/sub/");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "<p>index</p>");
}

// These names get 404, as if absent, while links that lead out get 403.
TEST_F(FileServe, NamesNeverLeaveTheRoot) {
  for (const char* t : {"/../secret.txt", "/sub/../../secret.txt", "/%2e%2e/secret.txt", "//../secret.txt"}) {
    auto w = Get(t);
    EXPECT_EQ(w.status, 404) << t;
    EXPECT_EQ(w.body.find("outside"), std::string::npos) << t;
  }
  whttp::Request r = MakeRequest("GET", "/f.txt");
  // The length 11 is given because the constructor would otherwise stop at the NUL. Since f.txt
  // exists, a 404 shows that the name isn't cut there and served.
  r.URL.Path = std::string("/f.txt\0.png", 11);
  RecordingWriter w;
  h_.ServeHTTP(w, r);
  EXPECT_EQ(w.status, 404);
  // A handler whose Root was not set serves nothing and answers 404.
  FileHandler none;
  auto w2 = RecordingWriter();
  whttp::Request r2 = MakeRequest("GET", "/f.txt");
  none.ServeHTTP(w2, r2);
  EXPECT_EQ(w2.body, "404 page not found\n");
}

TEST_F(FileServe, LinksAreFollowedOnlyWhileTheyStayInside) {
  std::filesystem::create_symlink(root_ + "/secret.txt", root_ + "/www/out.txt");
  std::filesystem::create_symlink("../secret.txt", root_ + "/www/rel_out.txt");
  std::filesystem::create_symlink("/etc", root_ + "/www/etc");
  std::filesystem::create_symlink("/proc/self/root", root_ + "/www/sysroot");
  // Both links that stay inside are relative. With RESOLVE_BENEATH the kernel refuses an absolute
  // link even when its target is below the root.
  std::filesystem::create_symlink("f.txt", root_ + "/www/in.txt");
  std::filesystem::create_symlink("sub", root_ + "/www/subdir");
  struct Case {
    const char* target;
    int status;
  } cases[] = {{"/out.txt", 403},        {"/rel_out.txt", 403},       {"/etc/hostname", 403},
               {"/sysroot/etc/hostname", 403}, {"/in.txt", 200},       {"/subdir/index.html", 301},
               {"/subdir/", 200}};
  for (const auto& c : cases) {
    auto w = Get(c.target);
    EXPECT_EQ(w.status, c.status) << c.target << " " << w.body;
    EXPECT_EQ(w.body.find("outside"), std::string::npos) << c.target;
  }
  EXPECT_EQ(Get("/in.txt").body.size(), 1000u);
  // the listing shows the links without following them
  auto list = Get("/");
  EXPECT_NE(list.body.find("out.txt"), std::string::npos);
}

// Kernels without openat2: the resolved path is checked instead. A sibling
// whose name begins with the root's ("www-old" beside "www") is outside too.
TEST_F(FileServe, WithoutOpenat2NamesStillNeverLeaveTheRoot) {
  UseOpenat2Fallback(true);
  // A destructor resets the switch, because a failing ASSERT leaves the test early and later tests
  // would then run on the fallback.
  struct Restore {
    ~Restore() { UseOpenat2Fallback(false); }
  } restore;
  Put("www-old/old.txt", "outside");
  Put("www-old/sub/x.txt", "outside");
  // The link's real path is ".../www-old", which has the root's path ".../www" as a plain text
  // prefix; a comparison without the slash would let it through.
  std::filesystem::create_symlink("../www-old", root_ + "/www/old");
  std::filesystem::create_symlink("../www-old/old.txt", root_ + "/www/old.txt");
  std::filesystem::create_symlink(root_ + "/secret.txt", root_ + "/www/out.txt");
  std::filesystem::create_symlink("f.txt", root_ + "/www/in.txt");
  struct Case {
    const char* target;
    int status;
  } cases[] = {{"/old/old.txt", 403}, {"/old.txt", 403}, {"/old/", 403},  {"/out.txt", 403},
               {"/in.txt", 200},      {"/f.txt", 200},   {"/sub/", 200}, {"/../www-old/old.txt", 404}};
  for (const auto& c : cases) {
    auto w = Get(c.target);
    EXPECT_EQ(w.status, c.status) << c.target << " " << w.body;
    EXPECT_EQ(w.body.find("outside"), std::string::npos) << c.target;
  }
  // writing: a new file through the link, and a folder of the sibling
  RootDir root;
  ASSERT_EQ(root.Open(root_ + "/www"), 0);
  int err = 0;
  // In the first name the file's folder is the link itself, in the second a folder below it. Both
  // are refused by the folder's real path before open is called, so no empty file may remain
  // either.
  for (const char* rel : {"old/new.txt", "old/sub/new.txt"}) {
    int fd = root.OpenBeneath(rel, O_WRONLY | O_CREAT | O_EXCL, 0644, err);
    if (fd >= 0) ::close(fd);
    EXPECT_LT(fd, 0) << rel;
    EXPECT_EQ(err, EACCES) << rel;
  }
  EXPECT_FALSE(std::filesystem::exists(root_ + "/www-old/new.txt"));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/www-old/sub/new.txt"));
  EXPECT_LT(root.OpenBeneath("old/sub", O_RDONLY | O_DIRECTORY, 0, err), 0);
  // The counterpart: the same flags work for a folder inside, so the refusals above come from the
  // place and not from the flags.
  int in = root.OpenBeneath("sub/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0644, err);
  EXPECT_GE(in, 0) << err;
  if (in >= 0) ::close(in);
  EXPECT_TRUE(std::filesystem::exists(root_ + "/www/sub/new.txt"));
}

TEST_F(FileServe, OnlyFilesAndFoldersAreServed) {
  // a FIFO would hold the request (and its connection) until a writer comes
  ASSERT_EQ(::mkfifo((root_ + "/www/pipe").c_str(), 0644), 0);
  std::filesystem::create_directories(root_ + "/www/fifodir");
  // A FIFO in place of the index page must not be opened as one, so the folder is listed instead.
  ASSERT_EQ(::mkfifo((root_ + "/www/fifodir/index.html").c_str(), 0644), 0);
  std::filesystem::create_symlink("pipe", root_ + "/www/to_pipe");
  struct Case {
    const char* target;
    int status;
  } cases[] = {{"/pipe", 403}, {"/to_pipe", 403},
               {"/fifodir/", 200},  // no index page: the listing
               {"/f.txt", 200}, {"/sub/", 200}};
  for (const auto& c : cases) {
    // Runs on its own thread, so a request stuck in open shows up as a timeout. The future's
    // destructor waits for that thread, so a stuck request has to be released before moving on.
    auto served = std::async(std::launch::async, [&] { return Get(c.target); });
    if (served.wait_for(testsupport::WaitCeiling(std::chrono::seconds(3))) != std::future_status::ready) {
      ADD_FAILURE() << c.target << ": the request waits";
      // a writer lets the blocked open go
      int wfd = ::open((root_ + "/www/pipe").c_str(), O_WRONLY | O_NONBLOCK);
      // With O_NONBLOCK, opening a FIFO for writing fails at once when no reader is there, so
      // trying both is fine whichever one blocks.
      int wfd2 = ::open((root_ + "/www/fifodir/index.html").c_str(), O_WRONLY | O_NONBLOCK);
      served.wait();
      if (wfd >= 0) ::close(wfd);
      if (wfd2 >= 0) ::close(wfd2);
      continue;
    }
    auto w = served.get();
    EXPECT_EQ(w.status, c.status) << c.target << " " << w.body;
  }
  // the listing still names it
  EXPECT_NE(Get("/").body.find("pipe"), std::string::npos);
}

// The refused roots reach / in different ways: by text ("//", "/tmp/../"), through a link, or by
// lying on /proc. A folder that doesn't exist yet is accepted, since it may still be made.
TEST(FileRoots, RootsThatAreOrExposeTheWholeFileSystemAreRefused) {
  std::string tmpl = testsupport::TempPattern("httpfs_roots_");
  const std::string d = ::mkdtemp(tmpl.data());
  std::filesystem::create_symlink("/", d + "/to_root");
  struct Case {
    std::string root;
    bool refused;
  } cases[] = {{"", true},          {"/", true},           {"//", true},         {"/proc", true},
               {"/proc/self", true}, {"/proc/1/root", true}, {d + "/to_root", true}, {"/tmp/../", true},
               {d, false},          {d + "/not_yet", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(!RootRefusal(c.root).empty(), c.refused) << c.root;
    if (!c.refused) continue;
    FileHandler h;
    // The handler must refuse such a root by itself: with "/" as root, /etc/hostname would be an
    // ordinary name below it.
    h.Root = c.root;
    RecordingWriter w;
    whttp::Request r = MakeRequest("GET", "/etc/hostname");
    h.ServeHTTP(w, r);
    EXPECT_EQ(w.status, 403) << c.root;
  }
  testsupport::RemoveTree(d);
}

TEST_F(FileServe, ListingsInBothFormsAndSwitchedOff) {
  auto w = Get("/");
  EXPECT_EQ(w.h.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(w.h.Get("Cache-Control"), "no-cache;no-store");
  // The "&" in the file name is escaped in the link text, or the name could be read as markup.
  EXPECT_NE(w.body.find("a&amp;b.txt</a>"), std::string::npos);
  EXPECT_EQ(w.body.find("href=\"../\""), std::string::npos);  // no parent at the root
  // folders first
  EXPECT_LT(w.body.find("empty/"), w.body.find("f.txt"));

  h_.listtype = 1;
  // Compared to the byte, so a changed key, spacing or order fails here. Only the time differs
  // between runs: its 19 characters are copied from the response, starting 10 past the match, the
  // length of the text searched for.
  w = Get("/empty/");
  EXPECT_EQ(w.body, "[{\"url\":\"../\", \"type\":0, \"name\":\"..\"},{\"url\":\".keep\",\"type\":1, \"name\":\".keep\",\"szie\":0, \"modtime\":\"" +
                        w.body.substr(w.body.find("modtime\":\"") + 10, 19) + "\"}]");
  w = Get("/");
  EXPECT_EQ(w.h.Get("Content-Type"), "application/json; charset=utf-8");
  auto parsed = wrapper::NewSVFromBuf(w.body);
  ASSERT_TRUE(parsed.ok()) << w.body;  // a backslash in a name keeps the JSON valid
  bool sawAmp = false, sawBack = false;
  parsed.value->Range([&](const std::string&, const wrapper::SuperValue& e) {
    // Names are HTML-escaped in the JSON form too, while url holds the link target with the
    // backslash percent-encoded. Each flag stays false when its entry is missing, so the checks
    // below cover presence as well.
    if (e.StringByName("name", "") == "a&amp;b.txt") sawAmp = e.StringByName("url", "") == "a&b.txt";
    if (e.StringByName("name", "") == "back\\slash") sawBack = e.StringByName("url", "") == "back%5Cslash";
    return true;
  });
  EXPECT_TRUE(sawAmp);
  EXPECT_TRUE(sawBack);

  // Switching listings off affects only folders without an index page: /empty/ is refused, /sub/
  // still serves its page.
  h_.ListFiles = false;
  w = Get("/empty/");
  EXPECT_EQ(w.status, 404);
  EXPECT_EQ(w.body, "404 not found\n");
  w = Get("/sub/");
  EXPECT_EQ(w.body, "<p>index</p>");
}

// A Content-Type set by the hook is kept, not replaced by the one for .txt. When the hook returns
// false the handler writes nothing at all, so the hook has to send the answer; status 0 shows that
// none was written.
TEST_F(FileServe, AcceptHookRunsFirst) {
  h_.OnAcceptRequest = [](whttp::ResponseWriter& w, whttp::Request&) {
    w.Hdr().Set("Content-Type", "application/x-mine");
    return true;
  };
  auto w = Get("/f.txt");
  EXPECT_EQ(w.h.Get("Content-Type"), "application/x-mine");
  h_.OnAcceptRequest = [](whttp::ResponseWriter&, whttp::Request&) { return false; };
  w = Get("/f.txt");
  EXPECT_EQ(w.status, 0);
  EXPECT_TRUE(w.body.empty());
}

}  // namespace
}  // namespace httpfs
