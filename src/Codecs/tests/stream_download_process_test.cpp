// Download streams against a real HTTP server (python3 http.server on
// 127.0.0.1) through the real wget, and an FTP download through a stub tool
// that records what it was handed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "Codecs/Stream.h"
#include "Codecs/StreamKinds.h"
#include "Config/Utils/GnssTime.h"
#include "Config/Utils/PathCmd.h"
#include "sanitizers.h"
#include "stream_support.h"
#include "test_services.h"

using namespace streamtest;
using namespace felmar;
namespace fs = std::filesystem;


namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Spit(const std::string& path, const std::string& data) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), std::streamsize(data.size()));
}

class HttpServer {
public:
    explicit HttpServer(const std::string& root) {
        out_ = root + "/../http.out";
        std::vector<std::string> argv = {"/usr/bin/python3", "-u",       "-m",        "http.server", "0",
                                         "--bind",           "127.0.0.1", "--directory", root};
        pid_ = SpawnTo(argv, out_, out_ + ".err");
        for (int i = 0; i < 500 * testsupport::kWaitCeilingScale && pid_ > 0 && port_ == 0; i++) {
            std::this_thread::sleep_for(10ms);
            std::string o = Slurp(out_);
            size_t p = o.find(" port ");
            if (p != std::string::npos) port_ = std::atoi(o.c_str() + p + 6);
        }
    }
    ~HttpServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    std::string Log() const { return Slurp(out_ + ".err"); }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string out_;
};

struct SettingsGuard {
    StreamSettings saved = strsettings();
    ~SettingsGuard() { strsettings() = saved; }
};

// Opens a download stream due at once and pumps it until it delivers or
// reports a failure; returns the delivered text (empty on failure).
std::string Download(int kind, const std::string& path, std::string* msg) {
    Stream s;
    if (stropen(s.get(), kind, STR_MODE_R, path.c_str()) != 1) return {};
    static_cast<ftp_t*>(s->portctl)->next_time = timeadd(utc2gpst(timeget()), -1.0);
    std::string got;
    uint8_t buf[2048];
    auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(20s);
    while (std::chrono::steady_clock::now() < until) {
        int n = strread(s.get(), buf, sizeof(buf));
        if (n > 0) {
            got.assign(reinterpret_cast<char*>(buf), size_t(n));
            break;
        }
        std::string m = Msg(s.get());
        if (m.find(" error (") != std::string::npos) break;
        std::this_thread::sleep_for(10ms);
    }
    *msg = Msg(s.get());
    return got;
}

}  // namespace

TEST(DownloadPeers, HttpFetchesUnpacksAndDeliversTheLocalName) {
    REQUIRE_TOOL(::access("/usr/bin/python3", X_OK) == 0, "/usr/bin/python3");
    REQUIRE_TOOL(::access("/usr/bin/wget", X_OK) == 0, "wget");
    testsupport::TempDir dir;
    const std::string root = dir.str() + "/www", dl = dir.str() + "/dl";
    fs::create_directories(dl);
    std::string payload;
    for (int i = 0; i < 5000; i++) payload += "line " + std::to_string(i) + "\n";
    char year[1024];
    reppath("%Y", year, utc2gpst(timeget()), "", "");
    const std::string served = root + "/pub/obs_" + std::string(year) + ".txt";
    Spit(served, payload);
    ASSERT_EQ(testsupport::Run("gzip -k '" + served + "'").status, 0);
    Spit(root + "/pub/bad.gz", "this is not gzip data");
    Spit(root + "/pub/a b'c.txt", "quoted");
    HttpServer http(root);
    ASSERT_GT(http.port(), 0);
    SettingsGuard guard;
    strsetdir(dl.c_str());
    const std::string host = "127.0.0.1:" + std::to_string(http.port());

    std::string msg;
    // the time keyword picks this year's file; it arrives packed and is unpacked
    EXPECT_EQ(Download(STR_HTTP, host + "/pub/obs_%Y.txt.gz", &msg), dl + "/obs_" + year + ".txt\r\n") << msg;
    EXPECT_EQ(msg, "");
    EXPECT_EQ(Slurp(dl + "/obs_" + year + ".txt"), payload);
    EXPECT_FALSE(fs::exists(dl + "/obs_" + std::string(year) + ".txt.gz"));
    EXPECT_FALSE(fs::exists(dl + "/obs_" + std::string(year) + ".txt.gz.err"));
    EXPECT_NE(http.Log().find("GET /pub/obs_" + std::string(year) + ".txt.gz"), std::string::npos);

    // present already: nothing is fetched again
    std::string before = http.Log();
    EXPECT_EQ(Download(STR_HTTP, host + "/pub/obs_%Y.txt.gz", &msg), dl + "/obs_" + year + ".txt\r\n");
    EXPECT_EQ(http.Log(), before);

    // blanks and quotes stay part of one file name
    EXPECT_EQ(Download(STR_HTTP, host + "/pub/a b'c.txt", &msg), dl + "/a b'c.txt\r\n") << msg;
    EXPECT_EQ(Slurp(dl + "/a b'c.txt"), "quoted");

    struct Fail {
        const char* remote;
        const char* msg;
    };
    for (const Fail f : {Fail{"/pub/missing.txt", "http error (8)"}, Fail{"/pub/bad.gz", "http error (12)"},
                         Fail{"/pub/", "http error (13)"}, Fail{"/pub/..", "http error (13)"}}) {
        SCOPED_TRACE(f.remote);
        EXPECT_EQ(Download(STR_HTTP, host + f.remote, &msg), "");
        EXPECT_EQ(msg, f.msg);
    }
    EXPECT_FALSE(fs::exists(dl + "/missing.txt"));
    EXPECT_FALSE(fs::exists(dl + "/bad"));
    // nothing was written beside the download folder
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_TRUE(e.path().filename() == "www" || e.path().filename() == "dl" ||
                    e.path().filename().string().rfind("http.out", 0) == 0)
            << e.path();
}

TEST(DownloadPeers, FtpPasswordNeverReachesTheCommandLine) {
    testsupport::TempDir dir;
    const std::string bin = dir.str() + "/bin", dl = dir.str() + "/dl";
    fs::create_directories(dl);
    // a stand-in tool: records its arguments and its start-up file, writes the output file
    Spit(bin + "/wget",
         "#!/bin/sh\n"
         "out=''; prev=''\n"
         "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + dir.str() + "/argv'\n"
         "  case \"$a\" in --config=*) f=\"${a#--config=}\"; cat \"$f\" > '" + dir.str() +
             "/rc'; stat -c %a \"$f\" > '" + dir.str() + "/rcmode';; esac\n"
         "  [ \"$prev\" = -O ] && out=\"$a\"; prev=\"$a\"; done\n"
         "printf '%s' \"$ftp_proxy\" > '" + dir.str() + "/proxy'\n"
         "printf 'fetched' > \"$out\"\n");
    ::chmod((bin + "/wget").c_str(), 0755);
    std::string oldpath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":" + oldpath).c_str(), 1);
    SettingsGuard guard;
    strsetdir(dl.c_str());
    strsetproxy("127.0.0.1:3128");
    std::string msg;
    std::string got = Download(STR_FTP, "anon:s3cret;rm -rf x@127.0.0.1/pub/f.txt", &msg);
    ::setenv("PATH", oldpath.c_str(), 1);
    EXPECT_EQ(got, dl + "/f.txt\r\n") << msg;
    std::string argv = Slurp(dir.str() + "/argv");
    EXPECT_EQ(argv.find("s3cret"), std::string::npos) << argv;
    EXPECT_NE(argv.find("--ftp-user=anon\n--glob=off\n--passive-ftp\n"), std::string::npos) << argv;
    EXPECT_NE(argv.find("-O\n" + dl + "/f.txt\n"), std::string::npos) << argv;
    EXPECT_NE(argv.find("--proxy=on\nftp://127.0.0.1/pub/f.txt\n"), std::string::npos) << argv;
    EXPECT_EQ(Slurp(dir.str() + "/rc"), "ftp_password = s3cret;rm -rf x\n");
    EXPECT_EQ(Slurp(dir.str() + "/rcmode"), "600\n");
    EXPECT_EQ(Slurp(dir.str() + "/proxy"), "http://127.0.0.1:3128");
    EXPECT_EQ(Slurp(dl + "/f.txt"), "fetched");
}
