/*
 * Exercises file-name expansion, directory creation, shell commands and unpacking against real
 * files and real programs. Each fixture test works in its own temporary directory, builds its
 * input with small writes or shell commands, calls the function and then looks at the return code,
 * the name written to the output buffer and the files left on disk. Unpacking answers 1 for work
 * done, 0 for a name that needs none and -1 for failure. Working directory and PATH belong to the
 * whole process, so tests that change them put them back.
 */
#include "test_services.h"
#include "Config/Utils/PathCmd.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so comparing with non-empty text also proves
// that the file exists.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write(const fs::path& p, const std::string& s) {
    std::ofstream f(p, std::ios::binary);
    f << s;
}

// A fresh directory per test, removed afterwards.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = testsupport::TempPattern("pathcmd_");
        // mkdtemp replaces the placeholder letters in the string itself, so tmpl holds the real
        // directory name only after this call.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        testsupport::RemoveTree(dir_);
    }
    std::string p(const std::string& rel) const { return (dir_ / rel).string(); }
    fs::path dir_;
};

// Replaces PATH for the lifetime of the guard.
class PathGuard {
public:
    explicit PathGuard(const std::string& path) {
        const char* old = std::getenv("PATH");
        had_ = old != nullptr;
        // The value is copied before setenv, which may invalidate the pointer that getenv
        // returned. had_ keeps an unset PATH apart from an empty one.
        if (had_) old_ = old;
        setenv("PATH", path.c_str(), 1);
    }
    ~PathGuard() {
        if (had_) {
            setenv("PATH", old_.c_str(), 1);
        } else {
            unsetenv("PATH");
        }
    }

private:
    bool had_ = false;
    std::string old_;
};

// expath fills buffers owned by the caller, here 1024 bytes for each of nmax names. The pointers
// lead into bufs, which must therefore not change size before the results are copied.
std::vector<std::string> run_expath(const std::string& pattern, int nmax) {
    std::vector<std::vector<char>> bufs(nmax, std::vector<char>(1024));
    std::vector<char*> ptrs;
    for (auto& b : bufs) ptrs.push_back(b.data());
    int n = expath(pattern.c_str(), ptrs.data(), nmax);
    std::vector<std::string> out;
    for (int i = 0; i < n; i++) out.emplace_back(ptrs[i]);
    return out;
}

}  // namespace

using Directories = TempDir;
using Unpack = TempDir;

TEST_F(Directories, WildCardExpansion) {
    for (const char* f : {"a.21o", "B.21o", "c.21n", ".hidden.21o", "site0610.21o.bak", "aa"}) write(p(f), "x");
    // Joining an empty name leaves a trailing slash, so patterns can be appended directly.
    const std::string d = p("");
    struct Case {
        std::string pattern;
        int nmax;
        std::vector<std::string> want;
    };
    // Matching ignores case and covers the whole name: "*.21O" finds a.21o, but "*.21" finds
    // nothing. Names beginning with a dot are left out. Results come in byte order, capital B
    // before small a, and with nmax 2 the first two of that order remain.
    const Case cases[] = {
        {d + "*.21O", 10, {d + "B.21o", d + "a.21o"}},
        {d + "*", 10, {d + "B.21o", d + "a.21o", d + "aa", d + "c.21n", d + "site0610.21o.bak"}},
        {d + "*", 2, {d + "B.21o", d + "a.21o"}},
        {d + "A.21O", 10, {d + "a.21o"}},
        {d + "a*a*", 10, {d + "aa"}},
        {d + "s*21*bak", 10, {d + "site0610.21o.bak"}},
        {d + "*.21", 10, {}},
        {d + "nothing*", 10, {}},
        {p("missing/") + "*", 10, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(run_expath(c.pattern, c.nmax), c.want) << c.pattern;

    // no directory part: the working directory
    const fs::path cwd = fs::current_path();
    // Without a directory in the pattern, the results carry none either.
    fs::current_path(dir_);
    EXPECT_EQ(run_expath("*.21n", 10), std::vector<std::string>{"c.21n"});
    fs::current_path(cwd);
}

// createdir makes the directories that lead to a file and leaves the last component alone, while
// mkdir_r makes the last one too. mkdir_r returns 1 also for an existing directory or an empty
// name, and 0 when a plain file blocks the path.
TEST_F(Directories, CreateDirectoryChains) {
    createdir(p("a/b/c/file.txt").c_str());
    EXPECT_TRUE(fs::is_directory(p("a")));
    EXPECT_TRUE(fs::is_directory(p("a/b/c")));
    EXPECT_FALSE(fs::exists(p("a/b/c/file.txt")));
    createdir("file-without-dir.txt");  // nothing to do
    createdir("/rootfile.txt");

    EXPECT_EQ(mkdir_r(p("x/y/z").c_str()), 1);
    EXPECT_TRUE(fs::is_directory(p("x/y/z")));
    EXPECT_EQ(mkdir_r(p("x/y/z").c_str()), 1);  // already there
    EXPECT_EQ(mkdir_r(""), 1);
    write(p("plain"), "x");
    EXPECT_EQ(mkdir_r(p("plain/sub").c_str()), 0);  // a file stands in the way
}

TEST(Commands, ExitStatusOfTheShell) {
    EXPECT_EQ(execcmd("true"), 0);
    EXPECT_EQ(execcmd("exit 3"), 3);
    // $$ is the shell's own process, so it dies by signal 9 instead of exiting; the expected
    // result follows the shell convention, 128 + 9 = 137.
    EXPECT_EQ(execcmd("kill -9 $$"), 137);
}

TEST_F(Unpack, GzipTarAndBoth) {
    const std::string body = "     3.04           OBSERVATION DATA    M\n";
    write(p("site0610.21o"), body);
    write(p("inner.txt"), "inner\n");
    // The plain files are removed at the end, so finding them later proves that they were
    // unpacked. copy.21o.Z holds gzip data under another suffix.
    ASSERT_EQ(std::system(("cd " + dir_.string() + " && gzip -k -c site0610.21o > site0610.21o.gz"
                           " && tar -cf pack.tar inner.txt && tar -czf both.tar.gz inner.txt"
                           " && cp site0610.21o.gz copy.21o.Z && rm inner.txt site0610.21o").c_str()),
              0);
    char out[1024];

    ASSERT_EQ(rtk_uncompress(p("site0610.21o.gz").c_str(), out), 1);
    EXPECT_EQ(std::string(out), p("site0610.21o"));
    EXPECT_EQ(slurp(out), body);
    EXPECT_TRUE(fs::exists(p("site0610.21o.gz")));  // the source stays

    ASSERT_EQ(rtk_uncompress(p("copy.21o.Z").c_str(), out), 1);
    EXPECT_EQ(slurp(p("copy.21o")), body);

    ASSERT_EQ(rtk_uncompress(p("pack.tar").c_str(), out), 1);
    // For an archive, the reported name is the archive's without its suffix; the members come out
    // under their own names beside it.
    EXPECT_EQ(std::string(out), p("pack"));
    EXPECT_EQ(slurp(p("inner.txt")), "inner\n");
    // Removed so that the next check cannot be met by the file just extracted.
    fs::remove(p("inner.txt"));

    ASSERT_EQ(rtk_uncompress(p("both.tar.gz").c_str(), out), 1);
    EXPECT_EQ(std::string(out), p("both"));
    EXPECT_EQ(slurp(p("inner.txt")), "inner\n");
    EXPECT_FALSE(fs::exists(p("both.tar")));  // the temporary archive is gone

    // relative names: the archive in the working directory
    fs::remove(p("inner.txt"));
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_);
    EXPECT_EQ(rtk_uncompress("pack.tar", out), 1);
    EXPECT_TRUE(fs::exists(p("inner.txt")));
    fs::current_path(cwd);
}

TEST_F(Unpack, NothingToDo) {
    char out[1024] = "untouched";
    EXPECT_EQ(rtk_uncompress(p("plainname").c_str(), out), 0);
    EXPECT_EQ(rtk_uncompress(p("file.txt").c_str(), out), 0);
    EXPECT_EQ(rtk_uncompress(p("file.21o").c_str(), out), 0);
    // a dot in a directory name is no extension
    EXPECT_EQ(rtk_uncompress((p("v1.2d") + "/site").c_str(), out), 0);
    // The name has 1100 + 3 = 1103 characters, more than the 1024 used for names here, and is
    // refused with -1 rather than 0.
    EXPECT_EQ(rtk_uncompress(std::string(1100, 'a').append(".gz").c_str(), out), -1);
}

TEST_F(Unpack, HatanakaThroughOutsideProgram) {
    fs::create_directories(p("bin"));
    // The script prints a marker and then copies its standard input, so the expected text shows
    // both that it ran and that the compact file reached it through stdin.
    write(p("bin/crx2rnx"), "#!/bin/sh\necho converted\nexec cat\n");
    fs::permissions(p("bin/crx2rnx"), fs::perms::owner_all);
    write(p("site0610.21d"), "compact\n");
    ASSERT_EQ(std::system(("cd " + dir_.string() + " && gzip -k site0610.21d && cp site0610.21d b.crx"
                           " && cp site0610.21d C.22D && rm site0610.21d").c_str()),
              0);
    // The script's directory comes first, ahead of any installed crx2rnx; the system directories
    // are still needed for gzip and cat.
    PathGuard path(p("bin") + ":/usr/bin:/bin");
    char out[1024];

    ASSERT_EQ(rtk_uncompress(p("site0610.21d.gz").c_str(), out), 1);
    EXPECT_EQ(std::string(out), p("site0610.21o"));
    EXPECT_EQ(slurp(out), "converted\ncompact\n");
    EXPECT_FALSE(fs::exists(p("site0610.21d")));  // intermediate removed

    // The last character of the name becomes an o in the same case: crx gives cro and 22D gives
    // 22O. Here the compact file is the caller's own source and stays, unlike the intermediate
    // above.
    ASSERT_EQ(rtk_uncompress(p("b.crx").c_str(), out), 1);
    EXPECT_EQ(std::string(out), p("b.cro"));
    ASSERT_EQ(rtk_uncompress(p("C.22D").c_str(), out), 1);
    EXPECT_EQ(std::string(out), p("C.22O"));
    EXPECT_TRUE(fs::exists(p("C.22D")));
}

TEST_F(Unpack, FailuresRemovePartialFiles) {
    char out[1024];
    // a cut-off stream (gzip -f passes data that is not compressed through)
    write(p("bad.21o"), std::string(5000, 'r'));
    ASSERT_EQ(std::system(("cd " + dir_.string() + " && gzip bad.21o").c_str()), 0);
    // Twenty bytes hold the start of the gzip stream but not its end, so gzip begins and then
    // fails.
    fs::resize_file(p("bad.21o.gz"), 20);
    EXPECT_EQ(rtk_uncompress(p("bad.21o.gz").c_str(), out), -1);
    EXPECT_FALSE(fs::exists(p("bad.21o")));

    write(p("x.21d"), "compact\n");
    ASSERT_EQ(std::system(("cd " + dir_.string() + " && gzip -k x.21d && rm x.21d").c_str()), 0);
    fs::create_directories(p("bin"));
    fs::create_symlink("/bin/gzip", p("bin/gzip"));
    {
        PathGuard path(p("bin"));  // gzip only: no crx2rnx to be found
        // The gzip step succeeds and the conversion fails, so both the intermediate .21d and the
        // .21o have to be gone.
        EXPECT_EQ(rtk_uncompress(p("x.21d.gz").c_str(), out), -1);
        EXPECT_FALSE(fs::exists(p("x.21d")));
        EXPECT_FALSE(fs::exists(p("x.21o")));
    }
    {
        PathGuard path(p("nowhere"));  // not even gzip
        EXPECT_EQ(rtk_uncompress(p("x.21d.gz").c_str(), out), -1);
        EXPECT_FALSE(fs::exists(p("x.21d")));
    }
    write(p("broken.tar"), "no archive");
    EXPECT_EQ(rtk_uncompress(p("broken.tar").c_str(), out), -1);
}

// If the name were pasted unquoted into a shell command, the part after the semicolon would create
// a file named pwned.
TEST_F(Unpack, NamesAreOneArgumentEach) {
    // quote, semicolon, blank and a leading dash reach the program untouched
    const std::string odd = "-it's;touch pwned $(x) a.21o";
    write(p("plain.21o"), "odd\n");
    ASSERT_EQ(std::system(("cd " + dir_.string() + " && gzip plain.21o").c_str()), 0);
    fs::rename(p("plain.21o.gz"), p(odd + ".gz"));
    char out[1024];
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_);
    // A relative name keeps the dash at the very front of the argument, where a program could take
    // it for an option; a full path would begin with a slash.
    EXPECT_EQ(rtk_uncompress((odd + ".gz").c_str(), out), 1);
    fs::current_path(cwd);
    EXPECT_EQ(slurp(p(odd)), "odd\n");
    // Looks in both the test directory and the restored working directory.
    EXPECT_FALSE(fs::exists(p("pwned")));
    EXPECT_FALSE(fs::exists("pwned"));
}
