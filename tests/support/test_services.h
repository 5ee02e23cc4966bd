// Addresses of the throw-away servers started by scripts/with-services.sh,
// and small helpers for tests that run built programs.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "remove_tree.h"
#include "test_env.h"

namespace testsupport {

struct HostPort {
    std::string host;
    int port = 0;
};

inline std::optional<HostPort> ParseHostPort(const std::string& s) {
    auto colon = s.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    HostPort hp;
    hp.host = s.substr(0, colon);
    hp.port = std::atoi(s.c_str() + colon + 1);
    if (hp.port <= 0) return std::nullopt;
    return hp;
}

struct MysqlAccess {
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
    std::string database;
};

inline std::optional<HostPort> RedisAddress() {
    auto v = Env("FELMAR_TEST_REDIS");
    if (!v) return std::nullopt;
    return ParseHostPort(*v);
}

inline std::optional<MysqlAccess> MysqlAddress() {
    auto host = Env("QRV_TEST_MYSQL_HOST");
    auto port = Env("QRV_TEST_MYSQL_PORT");
    auto user = Env("QRV_TEST_MYSQL_USER");
    auto db = Env("QRV_TEST_MYSQL_DB");
    if (!host || !port || !user || !db) return std::nullopt;
    MysqlAccess a;
    a.host = *host;
    a.port = std::atoi(port->c_str());
    a.user = *user;
    a.password = Env("QRV_TEST_MYSQL_PASSWORD").value_or("");
    a.database = *db;
    return a;
}

// A check whose precondition is missing never passes silently: it fails in
// CI (CI=true) and skips elsewhere.
#define TESTSUPPORT_REQUIRE_(ok, ci_message, message)        \
    do {                                                     \
        if (!(ok)) {                                         \
            if (::testsupport::InCi()) FAIL() << ci_message; \
            GTEST_SKIP() << message;                         \
        }                                                    \
    } while (0)

// Without the service (scripts/with-services.sh starts the servers).
#define REQUIRE_SERVICE(opt, what)                                                                     \
    TESTSUPPORT_REQUIRE_(opt, what " not configured (run the tests through scripts/with-services.sh)", \
                         what " not configured")

// Without a tool that scripts/install-deps.sh installs.
#define REQUIRE_TOOL(ok, what) \
    TESTSUPPORT_REQUIRE_(ok, what " missing (scripts/install-deps.sh installs it)", what " missing")

// Without the real data (../shared/data or $TEST_SHARED_DATA), naming every
// missing path.
#define REQUIRE_SHARED_DATA(...)                                                            \
    do {                                                                                    \
        const std::string missing_data_ = ::testsupport::MissingPaths({__VA_ARGS__});       \
        TESTSUPPORT_REQUIRE_(missing_data_.empty(), "real data missing: " << missing_data_, \
                             "real data missing: " << missing_data_);                       \
    } while (0)

// A mkdtemp or mkstemp pattern for a name starting with stem in the temporary
// folder ($TMPDIR when set).
inline std::string TempPattern(const std::string& stem) {
    return (std::filesystem::temp_directory_path() / (stem + "XXXXXX")).string();
}

// The folders of TempDir that this process made and has not removed yet. A
// process that ends by exit() before their scopes end (the child of a death
// test, which runs the test again up to its exit) removes its own at exit;
// a forked child leaves its parent's alone.
class LiveTempDirs {
public:
    static LiveTempDirs& get() {
        static LiveTempDirs* all = [] {
            auto* a = new LiveTempDirs();  // outlives every static object's end
            std::atexit([] { get().removeMine(); });
            return a;
        }();
        return *all;
    }
    void add(const std::filesystem::path& p) {
        std::lock_guard lk(mu_);
        dirs_.emplace_back(p, ::getpid());
    }
    void drop(const std::filesystem::path& p) {
        std::lock_guard lk(mu_);
        for (auto it = dirs_.begin(); it != dirs_.end(); ++it)
            if (it->first == p) {
                dirs_.erase(it);
                break;
            }
    }

private:
    void removeMine() {
        std::lock_guard lk(mu_);
        for (const auto& [p, pid] : dirs_)
            if (pid == ::getpid()) RemoveTree(p);
        dirs_.clear();
    }
    std::mutex mu_;
    std::vector<std::pair<std::filesystem::path, pid_t>> dirs_;
};

// A fresh folder under the system temporary folder ($TMPDIR when set),
// removed at scope end (or when the process exits before that). A stem
// names it stem and digits only, for paths that go through the engine's
// file-name patterns, where "-" starts a pattern word.
class TempDir {
public:
    explicit TempDir(const std::string& stem = "") {
        std::random_device rd;
        for (int i = 0; i < 100; ++i) {
            auto p = std::filesystem::temp_directory_path() /
                     (stem.empty() ? "gnss-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd())
                                   : stem + std::to_string(::getpid()) + std::to_string(rd()));
            std::error_code ec;
            if (std::filesystem::create_directory(p, ec)) {
                path_ = p;
                LiveTempDirs::get().add(path_);
                return;
            }
        }
        throw std::runtime_error("cannot create a temporary folder");
    }
    ~TempDir() {
        RemoveTree(path_);
        LiveTempDirs::get().drop(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// A temporary folder that is the working folder while it lives, for code that
// writes its logs and listings into the working folder.
class TempCwd : public TempDir {
public:
    TempCwd() : back_(std::filesystem::current_path()) { std::filesystem::current_path(path()); }
    ~TempCwd() {
        std::error_code ec;
        std::filesystem::current_path(back_, ec);
    }

private:
    std::filesystem::path back_;
};

// Whether a server could bind the loopback port now.
inline bool LoopbackPortBinds(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (s >= 0) ::close(s);
    return ok;
}

// The loopback port the kernel hands out to a server on port 0 (let go at
// once), or -1.
inline int KernelLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    const bool ok = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0;
    if (s >= 0) ::close(s);
    return ok ? ntohs(a.sin_port) : -1;
}

// A loopback port for a program or server that binds it later, and that
// nothing else takes meanwhile. A port the kernel hands out (a bind to port
// 0) and released at once may be handed to the next program that asks, or
// become the local end of another one's connection, before ours binds it:
// under load another test's server then answered in its place. So the port
// lies below the range the kernel hands out, and it is claimed for this
// process's life by an abstract socket named after it, so that no other
// test process chooses it too (nothing is left behind: the claim goes with
// the process). Where that range starts too low for this, the port is the
// kernel's.
inline int FreeLoopbackPort() {
    static std::mutex mu;
    static uint32_t next = uint32_t(::getpid()) * 2654435761u;
    std::lock_guard lk(mu);
    int handedOut = 32768;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> handedOut;
    constexpr int kFirst = 10000;
    const int span = handedOut - kFirst;
    for (int tries = 0; span >= 1000 && tries < span; ++tries) {
        const int port = kFirst + int(next++ % uint32_t(span));
        const int claim = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (claim < 0) break;
        sockaddr_un u{};
        u.sun_family = AF_UNIX;
        const std::string name = "gnss-tests-port-" + std::to_string(port);
        std::copy(name.begin(), name.end(), u.sun_path + 1);
        const auto len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (::bind(claim, reinterpret_cast<sockaddr*>(&u), len) == 0 && LoopbackPortBinds(port)) return port;
        ::close(claim);
    }
    return KernelLoopbackPort();
}

// A blocking socket connected to the loopback port, or -1.
inline int DialLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Python peers of the tests keep the real clock when the suite runs under
// libfaketime (its Debian build makes Python's sleep fail with EINVAL).
inline const std::vector<std::string> kPythonPeer = {"/usr/bin/env", "-u", "LD_PRELOAD", "/usr/bin/python3"};
inline const std::string kPythonPeerCmd = "/usr/bin/env -u LD_PRELOAD /usr/bin/python3";

// A file's bytes (empty when it cannot be read).
inline std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A log the engine rotates by the clock (its trace and statistics, every
// 2 h) as one text: the parts moved aside as "NAME.YYYYMMDD-HH:MM:SS", in
// time order, then the file itself. A run across the turn splits it.
inline std::string LogText(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path p(path);
    const std::string stem = p.filename().string() + ".";
    std::vector<std::string> parts;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(p.has_parent_path() ? p.parent_path() : fs::path("."), ec)) {
        const std::string n = e.path().filename().string();
        if (n.size() == stem.size() + 17 && n.compare(0, stem.size(), stem) == 0) parts.push_back(e.path().string());
    }
    std::sort(parts.begin(), parts.end());
    std::string all;
    for (const auto& f : parts) all += FileText(f);
    return all + FileText(path);
}

struct RunResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;  // standard output and standard error together
};

// Runs a shell command line (built by the test itself) and collects its output.
inline RunResult Run(const std::string& cmdline) {
    RunResult r;
    std::string full = cmdline + " 2>&1";
    FILE* p = ::popen(full.c_str(), "r");
    if (p == nullptr) return r;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int st = ::pclose(p);
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    return r;
}

}  // namespace testsupport
