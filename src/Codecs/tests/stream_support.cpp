/*
 * Plays the far end of the streams under test with blocking loopback sockets, and drives the
 * streams themselves by calling strread in a loop. A stream makes progress only inside such calls,
 * so a test typically opens a Listener, pumps the stream to start its connect, accepts the peer
 * and then compares bytes. Waits run against a steady-clock deadline and hand back whatever came,
 * which leaves the verdict to the caller. Failures show as -1, false or a short string, except
 * that binding a listener throws. Sockets handed out by Accept and Connect are the caller's to
 * close.
 */
#include "stream_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "test_services.h"

extern char** environ;

namespace streamtest {

namespace {

// The port in the zeroed address is 0, so the kernel picks a free one, and getsockname reads back
// which. The caller owns the returned socket.
int BindLoopback(int* port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) throw std::runtime_error("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) throw std::runtime_error("bind");
    socklen_t len = sizeof(a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return s;
}

}  // namespace

Listener::Listener() {
    sock_ = BindLoopback(&port_);
    ::listen(sock_, 64);
}

Listener::~Listener() {
    if (sock_ >= 0) ::close(sock_);
}

int Listener::Accept(std::chrono::milliseconds timeout) {
    // Polling first keeps the blocking accept below from being reached while no connection is
    // pending.
    pollfd p{sock_, POLLIN, 0};
    if (::poll(&p, 1, int(timeout.count())) <= 0) return -1;
    return ::accept4(sock_, nullptr, nullptr, SOCK_CLOEXEC);
}

int FreePort() { return testsupport::FreeLoopbackPort(); }

// Succeeds once the kernel has queued the connection; the server need not have accepted it yet.
int Connect(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into a false
// result instead of a SIGPIPE that would end the test process.
bool SendAll(int sock, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::send(sock, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += size_t(n);
    }
    return true;
}

// max is checked between reads, not within one: with max 2 and 5 bytes pending, all 5 come back.
std::string RecvFor(int sock, std::chrono::milliseconds timeout, size_t max) {
    std::string out;
    auto until = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    while (out.size() < max) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // A negative time would make poll wait without limit.
        if (left.count() <= 0) break;
        pollfd p{sock, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) break;
        ssize_t n = ::recv(sock, buf, sizeof(buf), 0);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

// Each read asks for a full chunk, so the result can be longer than want, and a comparison with
// the expected text also catches surplus bytes.
std::string ReadStream(stream_t* s, size_t want, std::chrono::milliseconds timeout, int chunk) {
    std::string out;
    std::vector<uint8_t> buf(static_cast<size_t>(chunk));
    auto until = std::chrono::steady_clock::now() + timeout;
    while (out.size() < want && std::chrono::steady_clock::now() < until) {
        int n = strread(s, buf.data(), chunk);
        if (n > 0)
            out.append(reinterpret_cast<char*>(buf.data()), size_t(n));
        else
            std::this_thread::sleep_for(2ms);
    }
    return out;
}

// pred runs before each read, so it may do work of its own, such as accepting a peer. Without a
// sink the bytes read are lost.
bool PumpUntil(stream_t* s, const std::function<bool()>& pred, std::chrono::milliseconds timeout, std::string* sink) {
    uint8_t buf[1024];
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        int n = strread(s, buf, sizeof(buf));
        if (n > 0 && sink) sink->append(reinterpret_cast<char*>(buf), size_t(n));
        if (n <= 0) std::this_thread::sleep_for(2ms);
    }
    // The last read may have made the condition true just as the time ran out.
    return pred();
}

std::string ReadFd(int fd, std::chrono::milliseconds timeout) {
    std::string out;
    auto until = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) break;
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

std::string Msg(stream_t* s) {
    char m[STR_MSGLEN];
    strstat(s, m);
    return m;
}

LoopbackInput::LoopbackInput(const std::string& kindFormat, const std::string& dataKind)
    : input(new felmar::SsDirectOut(kindFormat + "=127.0.0.1:" + std::to_string(listener.port()), "", dataKind)) {
    input->m_process();  // starts the connection
    peer = listener.Accept(3000ms);
}

LoopbackInput::~LoopbackInput() {
    if (peer >= 0) ::close(peer);
}

}  // namespace streamtest

// argv is taken by value because posix_spawn wants mutable, null-terminated pointers, which stay
// valid until this returns. The files are opened in the child only. The caller must wait for the
// returned pid.
int streamtest::SpawnTo(std::vector<std::string> argv, const std::string& out, const std::string& err) {
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!err.empty()) posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}
