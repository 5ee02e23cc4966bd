// Blocking TCP client for input streams: a read waits for data, reports each
// receive time-out, and after a long silence, a close or a socket error
// reconnects to the same host and port until it succeeds.
#pragma once

#include <cstdint>
#include <string>

namespace felmar {

class TcpSyncAdapter {
public:
    // Receive time-out, silence before a reconnection, pause between attempts.
    struct Timing {
        int recvTimeoutMs = 10000;
        int silenceMs = 60000;
        int retryMs = 3000;
    };

    TcpSyncAdapter() = default;
    ~TcpSyncAdapter();
    TcpSyncAdapter(const TcpSyncAdapter&) = delete;
    TcpSyncAdapter& operator=(const TcpSyncAdapter&) = delete;

    void m_setTiming(const Timing& t) { m_timing = t; }

    // Path [user[:password]@]address[:port][/mountpoint[:string]]; only the
    // address and port are used.
    bool m_connect(const std::string& path);
    // A connected socket, or -1.
    int m_openTcp(const std::string& host, int port);
    // At least 1 byte once connected; 0 only for a zero capacity or an
    // adapter that was never opened.
    int m_readSync(char* buf, int capacity);
    bool m_setsock(int sock);
    void m_close();

    int m_socket() const { return m_sock; }
    const std::string& m_host() const { return m_ip; }
    int m_port() const { return m_portNo; }

    // Address and port text of a stream path, each cut to 255 characters.
    static void s_splitPath(const std::string& path, std::string* address, std::string* port);

private:
    std::string m_ip;
    int m_portNo = -1;
    int m_sock = -1;
    Timing m_timing;
};

}  // namespace felmar
