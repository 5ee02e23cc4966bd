// TCP server and client, UDP and serial transports of the byte streams.
// IPv4 only; every socket operation is a zero-time-out poll first.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Codecs/StreamKinds.h"

using namespace felmar;

namespace {

// Carries byte streams over TCP, UDP and serial devices, with a small state number per connection
// instead of threads. Openers parse the path and return a heap object, or null with the reason in
// msg; the matching close function frees it. For TCP, state -1 is a failed set-up, 0 no socket, 1
// a prepared socket and 2 connected. Reads and writes drive those states: each one first runs
// waittcpsvr or waittcpcli, which accepts or connects, then moves data and drops a peer that
// fails. A serial port can own a TCP server that receives a copy of the bytes read from the
// device.
void closesock(int &sock) {
    if (sock >= 0) ::close(sock);
    sock = -1;
}

// poll with a zero time-out: >0 ready, 0 not ready, <0 failed
int ready(int sock, short events) {
    // POLLERR and POLLHUP count as ready, so the caller goes on to its recv, send or accept and
    // learns of the failure there.
    pollfd pfd{sock, events, 0};
    int r = ::poll(&pfd, 1, 0);
    if (r <= 0) return r;
    return (pfd.revents & (events | POLLERR | POLLHUP)) ? 1 : 0;
}

bool lookup(const char *host, in_addr *out) {
    // A dotted address is taken as it is and never reaches the resolver. Other names go through
    // getaddrinfo, which can block while it resolves, and the first result is used.
    if (::inet_pton(AF_INET, host, out) == 1) return true;
    addrinfo hints{};
    // The AF_INET hint is what makes the cast of ai_addr to sockaddr_in valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
    *out = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    return true;
}

// The port text of a path; false with "port error: %s" unless it starts with a number.
bool pathport(const char *path, char *saddr, int *port, char *msg) {
    char ptxt[256];
    decodetcppath(path, saddr, ptxt, nullptr, nullptr, nullptr, nullptr);
    // Only the first character is tested, so an empty port text or "-1" is refused, while "5000x"
    // passes and atoi makes 5000 of it.
    if (!std::isdigit(static_cast<unsigned char>(ptxt[0]))) {
        std::snprintf(msg, STR_MSGLEN, "port error: %s", ptxt);
        return false;
    }
    *port = std::atoi(ptxt);
    return true;
}

}  // namespace

// Returns 0 only when the time-outs cannot be set, and has then closed the socket itself, so the
// caller must not close it again. Failures of the buffer sizes or of TCP_NODELAY just leave a
// message, and the socket is still used.
int setsock(int sock, char *msg) {
    // A zero timeval means that the socket has no time-out at all. Calls avoid waiting through
    // ready() and MSG_DONTWAIT, not through this option.
    timeval tv{0, 0};
    int bs = strsettings().buffsize, nodelay = 1;
    if (::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == -1 ||
        ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) == -1) {
        std::snprintf(msg, STR_MSGLEN, "sockopt error: notimeo");
        ::close(sock);
        return 0;
    }
    if (::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bs, sizeof(bs)) == -1 ||
        ::setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &bs, sizeof(bs)) == -1) {
        std::snprintf(msg, STR_MSGLEN, "sockopt error: bufsiz");
    }
    // Without this, small writes could be held back to be joined with later ones, which delays
    // short messages.
    if (::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof(nodelay)) == -1) {
        std::snprintf(msg, STR_MSGLEN, "sockopt error: nodelay");
    }
    return 1;
}

// Creates the socket for both sides. A server leaves here bound and listening; a client only has
// its address filled in, and waittcpcli connects it later. On failure the socket is closed, and
// the state tells whether a client may try again: 0 yes, -1 no.
int gentcp(tcp_t *tcp, int client, char *msg) {
    tcp->sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (tcp->sock < 0) {
        std::snprintf(msg, STR_MSGLEN, "socket error (%d)", errno);
        tcp->state = -1;
        return 0;
    }
    if (!setsock(tcp->sock, msg)) {
        // setsock has already closed this descriptor. Forgetting the number keeps a later
        // closesock from closing another file that was given the same one.
        tcp->sock = -1;
        tcp->state = -1;
        return 0;
    }
    std::memset(&tcp->addr, 0, sizeof(tcp->addr));
    tcp->addr.sin_family = AF_INET;
    tcp->addr.sin_port = htons(uint16_t(tcp->port));
    if (client) {
        if (!lookup(tcp->saddr, &tcp->addr.sin_addr)) {
            std::snprintf(msg, STR_MSGLEN, "address error (%s)", tcp->saddr);
            closesock(tcp->sock);
            // A failed name lookup may be temporary, so the state goes to 0 and the wait starts
            // now. The name is looked up again after ticonnect, not on every read or write.
            tcp->state = 0;
            tcp->tcon = strsettings().ticonnect;
            tcp->tick_dis = tickget();
            return 0;
        }
    } else {
        // Has to be set before bind. It lets a restarted server take its port again while old
        // connections still linger in TIME_WAIT.
        int one = 1;
        ::setsockopt(tcp->sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        tcp->addr.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(tcp->sock, reinterpret_cast<sockaddr *>(&tcp->addr), sizeof(tcp->addr)) == -1) {
            std::snprintf(msg, STR_MSGLEN, "bind error (%d) : %d", errno, tcp->port);
            closesock(tcp->sock);
            tcp->state = -1;
            return 0;
        }
        ::listen(tcp->sock, 5);
    }
    tcp->state = 1;
    tcp->tick_act = tickget();
    return 1;
}

// Returns 1 when the socket is connected, 0 while the attempt is under way and -1 when it failed.
// O_NONBLOCK stays set on the socket afterwards.
int connect_nb(int sock, const sockaddr_in *addr) {
    int flags = ::fcntl(sock, F_GETFL, 0);
    ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    if (::connect(sock, reinterpret_cast<const sockaddr *>(addr), sizeof(*addr)) == -1) {
        // Calling connect again on the same socket is how progress is followed: EINPROGRESS comes
        // on the first call, EALREADY while it is pending and EISCONN once it is done. Other
        // errors end the attempt.
        if (errno != EISCONN && errno != EINPROGRESS && errno != EALREADY) return -1;
        return ready(sock, POLLIN | POLLOUT) != 0 ? 1 : 0;
    }
    return 1;
}

// Returns n when everything was sent, 0 when the socket can't take data now and -1 on failure. A
// partial send is a failure too: 300 of 500 bytes gives -1, and the callers then drop the
// connection instead of going on with a gap in the stream.
int send_nb(int sock, const uint8_t *buff, int n) {
    if (ready(sock, POLLOUT) <= 0) return 0;
    // Cleared so that writetcpcli can tell a real send error from a partial send, which leaves
    // errno at 0.
    errno = 0;
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
    // end the process.
    ssize_t ns = ::send(sock, buff, size_t(n), MSG_NOSIGNAL | MSG_DONTWAIT);
    return ns < n ? -1 : int(ns);
}

// Returns the byte count, 0 when nothing has arrived and -1 on an error or when the peer has
// closed. n must be positive, because a recv of zero bytes also returns 0 and would look like a
// close.
int recv_nb(int sock, uint8_t *buff, int n) {
    if (ready(sock, POLLIN) <= 0) return 0;
    errno = 0;
    ssize_t nr = ::recv(sock, buff, size_t(n), MSG_DONTWAIT);
    if (nr < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return nr <= 0 ? -1 : int(nr);
}

// Closes the connection and starts the reconnect clock. tcon is the wait that waittcpcli applies
// before the next attempt, counted from tick_dis.
void discontcp(tcp_t *tcp, int tcon) {
    closesock(tcp->sock);
    tcp->state = 0;
    tcp->tcon = tcon;
    tcp->tick_dis = tickget();
}

// ---- TCP server

tcpsvr_tag *opentcpsvr(const char *path, char *msg) {
    auto *svr = new tcpsvr_tag;
    // gentcp runs only if the path gave a port. It closes its own socket on failure, so deleting
    // the object is all that is left to do.
    if (!pathport(path, svr->svr.saddr, &svr->svr.port, msg) || !gentcp(&svr->svr, 0, msg)) {
        delete svr;
        return nullptr;
    }
    svr->svr.tcon = 0;
    return svr;
}

void closetcpsvr(tcpsvr_tag *svr) {
    for (auto &c : svr->cli) closesock(c.sock);
    closesock(svr->svr.sock);
    delete svr;
}

// Derives the server state from the client slots: 1 with none connected, 2 with at least one.
// State 0, a lost listening socket, is left alone. msg becomes the address of a single client or
// the number of clients.
void updatetcpsvr(tcpsvr_tag *svr, char *msg) {
    if (svr->svr.state == 0) return;
    int n = 0, last = 0;
    for (int i = 0; i < MAXCLI; i++) {
        if (!svr->cli[i].state) continue;
        n++;
        last = i;
    }
    if (n == 0) {
        svr->svr.state = 1;
        std::snprintf(msg, STR_MSGLEN, "waiting...");
    } else {
        svr->svr.state = 2;
        if (n == 1)
            std::snprintf(msg, STR_MSGLEN, "%s", svr->cli[last].saddr);
        else
            std::snprintf(msg, STR_MSGLEN, "%d clients", n);
    }
}

// Takes waiting connections into free slots and returns 1 if any client is connected, whether new
// or old. A server whose state is 0 or below is not polled.
int waittcpsvr(tcpsvr_tag *svr, char *msg) {
    if (svr->svr.state <= 0) return 0;
    for (;;) {
        int i = 0;
        while (i < MAXCLI && svr->cli[i].state) i++;
        // With all slots taken, further connections stay in the listen queue until a client
        // leaves.
        if (i >= MAXCLI) break;
        int r = ready(svr->svr.sock, POLLIN);
        if (r == 0) break;
        sockaddr_in addr{};
        socklen_t len = sizeof(addr);
        // A failed poll skips accept and follows the same error branch with the errno of the poll.
        int sock = r < 0 ? -1 : ::accept4(svr->svr.sock, reinterpret_cast<sockaddr *>(&addr), &len, SOCK_CLOEXEC);
        if (sock < 0) {
            // a connection that was aborted before it was taken is no server fault
            if (r > 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR)) break;
            std::snprintf(msg, STR_MSGLEN, "accept error (%d)", errno);
            closesock(svr->svr.sock);
            // State 0 ends the service: later calls return 0 at the top, and updatetcpsvr does not
            // raise the state again.
            svr->svr.state = 0;
            break;
        }
        // setsock has closed the new socket when it fails, and the slot has not been filled yet,
        // so leaving the loop is enough.
        if (!setsock(sock, msg)) break;
        tcp_t &c = svr->cli[i];
        c.sock = sock;
        c.addr = addr;
        ::inet_ntop(AF_INET, &addr.sin_addr, c.saddr, sizeof(c.saddr));
        c.port = ntohs(addr.sin_port);
        std::snprintf(msg, STR_MSGLEN, "%s", c.saddr);
        c.state = 2;
        c.tick_act = tickget();
    }
    updatetcpsvr(svr, msg);
    return svr->svr.state == 2;
}

// Returns the data of one client per call, the lowest slot with data first. A client that closed
// or failed is dropped and the search goes on with the next slot.
int readtcpsvr(tcpsvr_tag *svr, uint8_t *buff, int n, char *msg) {
    if (!waittcpsvr(svr, msg)) return 0;
    for (auto &c : svr->cli) {
        if (c.state != 2) continue;
        int nr = recv_nb(c.sock, buff, n);
        if (nr > 0) {
            c.tick_act = tickget();
            return nr;
        }
        if (nr < 0) {
            discontcp(&c, strsettings().ticonnect);
            updatetcpsvr(svr, msg);
        }
    }
    return 0;
}

// Sends the block to every connected client and returns the largest count sent. With n = 100 and
// results 100, 0 and -1, the return is 100: the second client was not ready and misses this block,
// the third is disconnected.
int writetcpsvr(tcpsvr_tag *svr, const uint8_t *buff, int n, char *msg) {
    if (!waittcpsvr(svr, msg)) return 0;
    int nmax = 0;
    for (auto &c : svr->cli) {
        if (c.state != 2) continue;
        int ns = send_nb(c.sock, buff, n);
        if (ns < 0) {
            discontcp(&c, strsettings().ticonnect);
            updatetcpsvr(svr, msg);
        } else if (ns > 0) {
            c.tick_act = tickget();
            if (ns > nmax) nmax = ns;
        }
    }
    return nmax;
}

// ---- TCP client

tcpcli_t *opentcpcli(const char *path, char *msg) {
    auto *cli = new tcpcli_t;
    if (!pathport(path, cli->svr.saddr, &cli->svr.port, msg)) {
        delete cli;
        return nullptr;
    }
    // No socket is made here. State 0 with tcon 0 makes the first read or write connect without
    // waiting, so a wrong host name shows up then and not at opening.
    cli->svr.state = 0;
    cli->svr.tcon = 0;
    cli->toinact = strsettings().toinact;
    cli->tirecon = strsettings().ticonnect;
    return cli;
}

void closetcpcli(tcpcli_t *cli) {
    closesock(cli->svr.sock);
    delete cli;
}

namespace {

// Moves the client towards state 2 and returns 1 only when data can be exchanged. The steps follow
// each other, so one call can go from no socket to connected. State -1 is final.
int waittcpcli(tcpcli_t *cli, char *msg) {
    tcp_t &t = cli->svr;
    if (t.state < 0) return 0;
    if (t.state == 0) {
        // reconnect only once the interval since the last disconnection has run
        if (t.tcon < 0) return 0;
        // tcon 0 connects at once, a negative value never does and a positive one is a wait. With
        // tcon 10000 and 4000 ticks since the disconnection, the call returns 0.
        if (t.tcon > 0 && int(tickget() - t.tick_dis) < t.tcon) return 0;
        if (!gentcp(&t, 1, msg)) return 0;
    }
    if (t.state == 1) {
        if (t.tcon < 0) return 0;
        if (t.tcon > 0 && int(tickget() - t.tick_dis) < t.tcon) return 0;
        int r = connect_nb(t.sock, &t.addr);
        if (r < 0) {
            std::snprintf(msg, STR_MSGLEN, "connect error (%d)", errno);
            closesock(t.sock);
            t.state = 0;
            return 0;
        }
        if (r == 0) {
            std::snprintf(msg, STR_MSGLEN, "connecting...");
            return 0;
        }
        std::snprintf(msg, STR_MSGLEN, "%s", t.saddr);
        t.state = 2;
        // Starts the inactivity clock at the moment of connection; without it the test below could
        // measure from an older event.
        t.tick_act = tickget();
    }
    // Counts from the last byte sent or received, as readtcpcli and writetcpcli refresh tick_act.
    // A toinact of 0 or less turns the check off.
    if (cli->toinact > 0 && int(tickget() - t.tick_act) > cli->toinact) {
        std::snprintf(msg, STR_MSGLEN, "timeout");
        discontcp(&t, cli->tirecon);
        return 0;
    }
    return 1;
}

}  // namespace

int readtcpcli(tcpcli_t *cli, uint8_t *buff, int n, char *msg) {
    if (!waittcpcli(cli, msg)) return 0;
    int nr = recv_nb(cli->svr.sock, buff, n);
    if (nr < 0) {
        // recv_nb cleared errno before its call, so 0 here means that the peer closed in the
        // normal way.
        if (errno)
            std::snprintf(msg, STR_MSGLEN, "recv error (%d)", errno);
        else
            std::snprintf(msg, STR_MSGLEN, "disconnected");
        discontcp(&cli->svr, cli->tirecon);
        return 0;
    }
    if (nr > 0) cli->svr.tick_act = tickget();
    return nr;
}

int writetcpcli(tcpcli_t *cli, const uint8_t *buff, int n, char *msg) {
    if (!waittcpcli(cli, msg)) return 0;
    int ns = send_nb(cli->svr.sock, buff, n);
    if (ns < 0) {
        // A partial send has no errno, so msg keeps its text, but the connection is still closed.
        if (errno) std::snprintf(msg, STR_MSGLEN, "send error (%d)", errno);
        discontcp(&cli->svr, cli->tirecon);
        return 0;
    }
    if (ns > 0) cli->svr.tick_act = tickget();
    return ns;
}

// ---- UDP

namespace {

// Type 0 makes a receiver bound to the port on all interfaces; another type makes a sender whose
// addr holds the destination. There is no connection phase, so the state is 2 from the start.
udpport_t *genudp(int type, int port, const char *host, char *msg) {
    auto *udp = new udpport_t;
    udp->state = 2;
    udp->type = type;
    udp->port = port;
    std::snprintf(udp->saddr, sizeof(udp->saddr), "%s", host);
    udp->sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (udp->sock < 0) {
        std::snprintf(msg, STR_MSGLEN, "socket error (%d)", errno);
        delete udp;
        return nullptr;
    }
    int bs = strsettings().buffsize;
    if (::setsockopt(udp->sock, SOL_SOCKET, SO_RCVBUF, &bs, sizeof(bs)) == -1 ||
        ::setsockopt(udp->sock, SOL_SOCKET, SO_SNDBUF, &bs, sizeof(bs)) == -1)
        std::snprintf(msg, STR_MSGLEN, "sockopt error: bufsiz");
    udp->addr.sin_family = AF_INET;
    udp->addr.sin_port = htons(uint16_t(port));
    if (type) {
        // The system refuses to send to a broadcast address unless SO_BROADCAST is set. Only the
        // all-ones address is recognised here.
        if (std::strcmp(host, "255.255.255.255") == 0) {
            int one = 1;
            if (::setsockopt(udp->sock, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)) == -1)
                std::snprintf(msg, STR_MSGLEN, "sockopt error: broadcast");
        }
        if (!lookup(host, &udp->addr.sin_addr)) {
            std::snprintf(msg, STR_MSGLEN, "address error (%s)", host);
            closeudp(udp);
            return nullptr;
        }
    } else {
        udp->addr.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(udp->sock, reinterpret_cast<sockaddr *>(&udp->addr), sizeof(udp->addr)) == -1) {
            std::snprintf(msg, STR_MSGLEN, "bind error (%d): %d", errno, port);
            closeudp(udp);
            return nullptr;
        }
    }
    return udp;
}

}  // namespace

udpport_t *openudpsvr(const char *path, char *msg) {
    char saddr[256];
    int port = 0;
    if (!pathport(path, saddr, &port, msg)) return nullptr;
    // A host in the path is parsed but not used, because the receiver listens on every interface.
    return genudp(0, port, "", msg);
}

udpport_t *openudpcli(const char *path, char *msg) {
    char saddr[256];
    int port = 0;
    if (!pathport(path, saddr, &port, msg)) return nullptr;
    return genudp(1, port, saddr, msg);
}

void closeudp(udpport_t *udp) {
    closesock(udp->sock);
    delete udp;
}

// Takes one datagram per call. What exceeds n bytes of it is lost, and an empty datagram gives -1
// like an error.
int readudpsvr(udpport_t *udp, uint8_t *buff, int n, char *) {
    int r = ready(udp->sock, POLLIN);
    if (r <= 0) return r;
    ssize_t nr = ::recvfrom(udp->sock, buff, size_t(n), MSG_DONTWAIT, nullptr, nullptr);
    return nr <= 0 ? -1 : int(nr);
}

int writeudpcli(udpport_t *udp, const uint8_t *buff, int n, char *) {
    return int(::sendto(udp->sock, buff, size_t(n), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&udp->addr),
                        sizeof(udp->addr)));
}

// ---- serial port

namespace {

// B0 serves as the answer for an unsupported rate. It means "hang up" to the terminal driver, so
// it is never a usable speed.
speed_t bitrate(int br) {
    switch (br) {
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 921600:
            return B921600;
        default:
            return B0;
    }
}

}  // namespace

// Path form is device:rate:bits:parity:stop:flow, where everything after the device is optional
// and defaults to 9600 8N1. "ttyS0:115200:8:e:1" opens /dev/ttyS0 at 115200 with even parity,
// since the letter is raised to upper case.
serialdev_t *openserial(const char *path, int mode, char *msg) {
    int br = 9600, bsize = 8, stopb = 1, tcp_port = 0;
    // the device name with "/dev/" in front fits the device path
    char parity = 'N', port[sizeof(serialdev_t::path) - 5] = {}, fctr[64] = {};

    const char *p = std::strchr(path, ':');
    size_t len = p ? size_t(p - path) : std::strlen(path);
    if (len > sizeof(port) - 1) len = sizeof(port) - 1;
    std::memcpy(port, path, len);
    if (char *h = std::strchr(port, '#')) *h = '\0';  // "ttyS0#5000": the relay port follows
    // the device stays under /dev whatever the path says
    if (!port[0] || std::strstr(port, "..")) {
        std::snprintf(msg, STR_MSGLEN, "bad serial device name");
        return nullptr;
    }
    // sscanf stops at the first field that does not match, and the remaining ones keep their
    // defaults; ":115200" changes only the rate.
    if (p) std::sscanf(p, ":%d:%d:%c:%d:%63s", &br, &bsize, &parity, &stopb, fctr);
    if (const char *h = std::strchr(path, '#')) tcp_port = std::atoi(h + 1);

    speed_t speed = bitrate(br);
    if (speed == B0) {
        std::snprintf(msg, STR_MSGLEN, "bitrate error (%d)", br);
        return nullptr;
    }
    parity = char(std::toupper(static_cast<unsigned char>(parity)));

    auto *ser = new serialdev_t;
    std::snprintf(ser->path, sizeof(ser->path), "/dev/%s", port);
    int rw = (mode & STR_MODE_R) && (mode & STR_MODE_W) ? O_RDWR : (mode & STR_MODE_W) ? O_WRONLY : O_RDONLY;
    // O_NOCTTY keeps the device from becoming the controlling terminal. O_NONBLOCK keeps open from
    // waiting for a carrier signal and lets reads return at once.
    ser->dev = ::open(ser->path, rw | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (ser->dev < 0) {
        std::snprintf(msg, STR_MSGLEN, "%s open error (%d)", ser->path, errno);
        delete ser;
        return nullptr;
    }
    termios ios{};
    ::tcgetattr(ser->dev, &ios);
    // With these flags zero the line is binary: no echo, no line editing, no CR/LF translation and
    // no XON/XOFF bytes taken out of the data.
    ios.c_iflag = 0;
    ios.c_oflag = 0;
    ios.c_lflag = 0;
    ios.c_cc[VMIN] = 0;
    ios.c_cc[VTIME] = 0;
    ::cfsetospeed(&ios, speed);
    ::cfsetispeed(&ios, speed);
    // tcgetattr returned whatever the last user of the port had set, so the old format bits must
    // go before the new ones are added.
    ios.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    ios.c_cflag |= bsize == 7 ? CS7 : CS8;
    if (parity == 'E') ios.c_cflag |= PARENB;
    if (parity == 'O') ios.c_cflag |= PARENB | PARODD;
    if (stopb == 2) ios.c_cflag |= CSTOPB;
    if (std::strcmp(fctr, "rts") == 0) ios.c_cflag |= CRTSCTS;
    ::tcsetattr(ser->dev, TCSANOW, &ios);
    ::tcflush(ser->dev, TCIOFLUSH);
    std::snprintf(msg, STR_MSGLEN, "%s", ser->path);

    if (tcp_port > 0) {
        // The relay writes its messages to a scratch buffer so that msg keeps the device path. If
        // the relay can't open, relay is null and the serial port works without it.
        char path2[32], scratch[STR_MSGLEN];
        std::snprintf(path2, sizeof(path2), ":%d", tcp_port);
        ser->relay = opentcpsvr(path2, scratch);
    }
    return ser;
}

void closeserial(serialdev_t *ser) {
    if (ser->dev >= 0) ::close(ser->dev);
    if (ser->relay) closetcpsvr(ser->relay);
    delete ser;
}

// No data and a read error both return 0. Relay clients are accepted inside writetcpsvr, so they
// join only when the device delivers bytes.
int readserial(serialdev_t *ser, uint8_t *buff, int n, char *) {
    ssize_t nr = ::read(ser->dev, buff, size_t(n));
    if (nr <= 0) return 0;
    if (ser->relay) {
        char scratch[STR_MSGLEN];
        writetcpsvr(ser->relay, buff, int(nr), scratch);
    }
    return int(nr);
}

int writeserial(serialdev_t *ser, const uint8_t *buff, int n, char *) {
    ssize_t ns = ::write(ser->dev, buff, size_t(n));
    // The device is non-blocking and may take fewer bytes than asked for. The caller sees the
    // count, and the error mark stays set.
    if (ns < n) ser->error = 1;
    return ns < 0 ? 0 : int(ns);
}
