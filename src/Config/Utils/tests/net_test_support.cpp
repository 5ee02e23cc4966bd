/*
 * Gives network tests their peers: a loopback listener, helpers that push and collect text on a
 * socket, and a relay that forwards bytes between clients and a server. The relay does its socket
 * work on one thread, which alone holds the list of connected pairs. Other threads steer it
 * through atomics: a stop flag and the time of the next cut; a third one counts the connections
 * that reached the server.
 */
#include "net_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "test_services.h"

namespace utiltest {

Listener::Listener(int port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a fixed port be bound again while connections of an earlier listener on it linger in
    // TIME_WAIT.
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || ::listen(m_fd, 8) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    // For port 0 the kernel picks the number at bind, so the real port has to be read back from
    // the socket.
    socklen_t len = sizeof(sa);
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
    m_port = ntohs(sa.sin_port);
}

Listener::~Listener() { close(); }

void Listener::close() {
    if (m_fd >= 0) ::close(m_fd);
    // With -1 stored, a later call or the destructor cannot close a descriptor number that has
    // since been handed out again.
    m_fd = -1;
}

int Listener::accept(int timeout_ms) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return -1;
    return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

void send_all(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        // A send may take part of the data, hence the loop; MSG_NOSIGNAL turns a closed peer into
        // an error return where SIGPIPE would end the test process.
        ssize_t k = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (k <= 0) return;
        sent += static_cast<size_t>(k);
    }
}

// The timeout starts anew for each chunk. An empty `until` reads on to the close or a silence, and
// the result may run past the match.
std::string read_until(int fd, const std::string& until, int timeout_ms) {
    std::string got;
    char buf[4096];
    while (until.empty() || got.find(until) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) break;
        ssize_t k = ::recv(fd, buf, sizeof(buf), 0);
        if (k <= 0) break;
        got.append(buf, static_cast<size_t>(k));
    }
    return got;
}

Relay::Relay(const std::string& host, int port) : m_host(host), m_port(port) {
    // Started in the body, when the members that run() uses are already built.
    m_thread = std::thread([this] { run(); });
}

Relay::~Relay() {
    m_stop = true;
    m_thread.join();
}

namespace {
int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void Relay::cutAfter(int ms) { m_cutAt = steady_ms() + ms; }

void Relay::run() {
    std::vector<std::pair<int, int>> pairs;
    auto closeAll = [&] {
        for (auto& p : pairs) {
            ::close(p.first);
            ::close(p.second);
        }
        pairs.clear();
    };
    while (!m_stop) {
        int64_t cut = m_cutAt.load();
        if (cut != 0 && steady_ms() >= cut) {
            // Clearing the time makes the cut happen once; clients that connect afterwards are
            // relayed as before.
            m_cutAt = 0;
            closeAll();
        }
        int c = m_listener.accept(0);
        if (c >= 0) {
            int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(static_cast<uint16_t>(m_port));
            inet_pton(AF_INET, m_host == "localhost" ? "127.0.0.1" : m_host.c_str(), &sa.sin_addr);
            if (::connect(up, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0) {
                pairs.emplace_back(c, up);
                m_accepted++;
            } else {
                ::close(c);
                ::close(up);
            }
        }
        std::vector<pollfd> fds;
        for (auto& p : pairs) {
            fds.push_back({p.first, POLLIN, 0});
            fds.push_back({p.second, POLLIN, 0});
        }
        if (fds.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // The short wait bounds how late a stop, a cut or a new client is noticed.
        if (::poll(fds.data(), fds.size(), 5) <= 0) continue;
        char buf[16384];
        for (size_t i = 0; i < fds.size(); i++) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            // Pair n fills slots 2n (client) and 2n + 1 (server), so slot 5 is the server side of
            // pair 2. Pairs must not be erased inside this loop.
            auto& p = pairs[i / 2];
            int from = i % 2 == 0 ? p.first : p.second;
            int to = i % 2 == 0 ? p.second : p.first;
            ssize_t k = ::recv(from, buf, sizeof(buf), 0);
            if (k <= 0) {
                ::shutdown(to, SHUT_RDWR);  // the other side sees the close too
                continue;
            }
            send_all(to, std::string(buf, static_cast<size_t>(k)));
        }
    }
    closeAll();
}

int free_port() { return testsupport::FreeLoopbackPort(); }

}  // namespace utiltest
