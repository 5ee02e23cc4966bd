/*
 * Reads a byte stream from a TCP server over IPv4 and keeps the link up itself. m_connect takes
 * host and port from a path and opens the socket; m_readSync then blocks until bytes arrive, and
 * after a loss or a long silence it closes the socket and reconnects to the same target. m_openTcp
 * stores that target before it tries to reach the server, so m_readSync can also take over when
 * m_connect could not get through.
 */
#include "Config/Utils/TcpSyncAdapter.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Config/Utils/Clock.h"
#include "Config/Utils/GnssTime.h"
#include "Config/Utils/Logtrace.h"

namespace felmar {

TcpSyncAdapter::~TcpSyncAdapter() { m_close(); }

void TcpSyncAdapter::s_splitPath(const std::string& path, std::string* address, std::string* port) {
    std::string p = path.substr(0, 1023);
    // What stands before the last @ goes first, since it may hold a colon itself: a:b@host:2101/X
    // gives host and 2101. Without a colon the port text is empty and m_connect uses 0.
    size_t at = p.rfind('@');
    std::string rest = at == std::string::npos ? p : p.substr(at + 1);
    size_t slash = rest.find('/');
    if (slash != std::string::npos) rest.resize(slash);
    size_t colon = rest.find(':');
    std::string a = rest.substr(0, colon);
    std::string n = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
    if (address) *address = a.substr(0, 255);
    if (port) *port = n.substr(0, 255);
}

bool TcpSyncAdapter::m_connect(const std::string& path) {
    std::string address, port;
    s_splitPath(path, &address, &port);
    m_close();
    int fd = m_openTcp(address, std::atoi(port.c_str()));
    if (fd < 0) return false;
    m_sock = fd;
    return true;
}

// The timeout makes recv return on a quiet link so that m_readSync can measure the silence; 1500
// ms becomes 1 s and 500000 us. On failure sock is already closed here, so the caller must not
// close it again.
bool TcpSyncAdapter::m_setsock(int sock) {
    struct timeval tv;
    tv.tv_sec = m_timing.recvTimeoutMs / 1000;
    tv.tv_usec = (m_timing.recvTimeoutMs % 1000) * 1000;
    if (setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
        close(sock);
        return false;
    }
    return true;
}

int TcpSyncAdapter::m_openTcp(const std::string& host, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (!m_setsock(fd)) return -1;
    m_ip = host;
    m_portNo = port;

    struct addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    // Asking for AF_INET alone makes the result a sockaddr_in, which the copy below needs. No
    // service is passed, so the port is filled in by hand.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) {
        if (res) freeaddrinfo(res);
        Logtrace::m_logPrint("[%s,%d]:ip = %s,port = %d,opening stream socket error\n", __func__, __LINE__,
                             host.c_str(), port);
        Logtrace::m_logTrace(TRACE_ERROR, "[%s,%d]: ip = %s,port = %d,opening stream socket error\n", __func__,
                             __LINE__, host.c_str(), port);
        close(fd);
        return -1;
    }
    struct sockaddr_in sa;
    std::memcpy(&sa, res->ai_addr, sizeof(sa));
    freeaddrinfo(res);
    sa.sin_port = htons(static_cast<uint16_t>(port));

    if (connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa)) == 0) {
        Logtrace::m_logPrint("[%s,%d]:Connect success\n", __func__, __LINE__);
        Logtrace::m_logStatInfo("[%s %d] connect success\n", host.c_str(), port);
        Logtrace::m_logStatInfo("Connect success\n");
        return fd;
    }
    Logtrace::m_logPrint("[%s,%d]:ip = %s,port = %d,connecting stream socket error\n", __func__, __LINE__, host.c_str(),
                         port);
    Logtrace::m_logTrace(TRACE_ERROR, "[%s,%d]: ip = %s,port = %d,connecting stream socket error\n", __func__, __LINE__,
                         host.c_str(), port);
    Logtrace::m_logStatInfo("[%s %d] connecting stream socket error\n", host.c_str(), port);
    close(fd);
    return -1;
}

// Returns the number of bytes read; 0 stands for bad arguments or a negative m_portNo, never for a
// lost link. A read that fills buf leaves no zero at its end.
int TcpSyncAdapter::m_readSync(char* buf, int capacity) {
    if (!buf || capacity <= 0 || m_portNo < 0) return 0;
    uint32_t silenceStart = clock_tickms();
    std::memset(buf, 0, static_cast<size_t>(capacity));
    for (;;) {
        bool lost = m_sock < 0;
        if (!lost) {
            ssize_t r = recv(m_sock, buf, static_cast<size_t>(capacity), 0);
            if (r > 0) return static_cast<int>(r);
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                Logtrace::m_logTrace(TRACE_ERROR, "[%s,%d]: [port = %d] no data,recv is return because of timeout\n",
                                     __func__, __LINE__, m_portNo);
                Logtrace::m_logStatInfo("[port = %d] no data,recv is return because of timeout\n", m_portNo);
                // Silence adds up over several timeouts: with 1000 ms per recv and silenceMs 5000,
                // about five pass before the link is dropped.
                if (clock_tickms() - silenceStart >= static_cast<uint32_t>(m_timing.silenceMs)) {
                    lost = true;
                } else {
                    Logtrace::m_logStatInfo("continue for next cycle\n");
                    continue;
                }
            } else {
                lost = true;  // closed by the peer, or a socket error
            }
        }
        Logtrace::m_logStatInfo("close socket\n");
        m_close();
        Logtrace::m_logTrace(TRACE_ERROR, "[%s,%d]: [port = %d] connection lost,reconnecting...\n", __func__, __LINE__,
                             m_portNo);
        Logtrace::m_logStatInfo("[port = %d] connection lost,reconnecting...\n", m_portNo);
        Logtrace::m_logPrint("[%s,%d]:connection lost,reconnecting...\n", __func__, __LINE__);
        const std::string host = m_ip;
        const int port = m_portNo;
        // Attempts are not limited: the call stays here until a connection succeeds, pausing
        // retryMs after each failure.
        int fd;
        while ((fd = m_openTcp(host, port)) < 0) sleepms(m_timing.retryMs);
        m_sock = fd;
        // Without this the new link would inherit the old silence and could be dropped at its
        // first timeout.
        silenceStart = clock_tickms();
    }
}

// m_ip and m_portNo are kept, so a later m_readSync opens the link again. The -1 makes a repeated
// call harmless.
void TcpSyncAdapter::m_close() {
    if (m_sock >= 0) close(m_sock);
    m_sock = -1;
}

}  // namespace felmar
