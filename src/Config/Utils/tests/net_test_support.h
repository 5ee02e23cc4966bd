// Peers of the network channel tests: a listening socket on 127.0.0.1 and a
// relay that cuts its connections on demand.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "log_files_support.h"

namespace utiltest {

// A listening TCP socket on 127.0.0.1 (port 0: a free one).
class Listener {
public:
    explicit Listener(int port = 0);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    int port() const { return m_port; }
    // An accepted connection, or -1 after timeout_ms without one.
    int accept(int timeout_ms);
    void close();

private:
    int m_fd = -1;
    int m_port = 0;
};

// Relays connections from a port of 127.0.0.1 to a server; cuts them on demand.
class Relay {
public:
    Relay(const std::string& host, int port);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;
    int port() const { return m_listener.port(); }
    // Closes every relayed connection after the delay, from the relay's thread.
    void cutAfter(int ms);
    int accepted() const { return m_accepted.load(); }

private:
    void run();
    Listener m_listener;
    std::string m_host;
    int m_port;
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_cutAt{0};  // steady-clock ms, 0 for none
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

void send_all(int fd, const std::string& data);
// Reads until the text holds `until` or the peer closes / timeout_ms pass.
std::string read_until(int fd, const std::string& until, int timeout_ms);
// A port on 127.0.0.1 that was free a moment ago.
int free_port();

}  // namespace utiltest
