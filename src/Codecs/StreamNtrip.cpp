// NTRIP version 1 server, client and caster of the byte streams: a request
// head in HTTP/1.0 style, "ICY 200 OK" or a source table as answer, then
// raw bytes. Server and client run over one TCP client, the caster over one
// TCP server.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "Codecs/StreamKinds.h"

using namespace felmar;

namespace {

// A negative count is taken as zero, so the parsers can search the result without a length check
// of their own.
std::string_view view(const uint8_t *buff, int nb) {
    return std::string_view(reinterpret_cast<const char *>(buff), size_t(nb > 0 ? nb : 0));
}

// Base64 turns each started group of 3 bytes into 4 characters, and one more byte is reserved for
// a terminator. The 3 bytes of "a:b" need 4 + 1 = 5, and 4 bytes need 8 + 1 = 9. The client sends
// this line and the caster builds the same one to compare with, so both sides must keep using this
// function.
std::string basicauth(const char *user, const char *passwd) {
    std::string cred = std::string(user) + ":" + passwd;
    std::string out(4 * ((cred.size() + 2) / 3) + 1, '\0');
    int n = encbase64(out.data(), reinterpret_cast<const uint8_t *>(cred.data()), int(cred.size()));
    out.resize(size_t(n));
    return "Authorization: Basic " + out;
}

// A text from the peer made safe to show: printable bytes only.
void copyline(char *out, std::string_view s) {
    // At most 128 characters and the terminator are written, hence the 129 bytes asked of the
    // caller.
    size_t k = 0;
    for (; k < s.size() && k < 128; k++) {
        unsigned char c = static_cast<unsigned char>(s[k]);
        out[k] = (c >= 0x20 && c < 0x7f) ? char(c) : '?';
    }
    out[k] = '\0';
}

int reqntrip_s(ntrip_t *ntrip, char *msg) {
    char buff[1024 + NTRIP_MAXRSP];
    // The request line already puts a space before the mount point, so one leading slash is
    // dropped: "/ABC" is sent as "ABC".
    const char *mnt = ntrip->mntpnt[0] == '/' ? ntrip->mntpnt + 1 : ntrip->mntpnt;
    int n = std::snprintf(buff, sizeof(buff), "SOURCE %s %s\r\nSource-Agent: NTRIP %s\r\nSTR: %s\r\n\r\n",
                          ntrip->passwd, mnt, NTRIP_AGENT, ntrip->str);
    // The state moves to 1 only when the whole request was taken. Otherwise it stays 0 and the
    // next waitntrip call starts the request again.
    if (writetcpcli(ntrip->tcp, reinterpret_cast<uint8_t *>(buff), n, msg) != n) return 0;
    ntrip->state = 1;
    return 1;
}

int reqntrip_c(ntrip_t *ntrip, char *msg) {
    std::string req = std::string("GET ") + ntrip->url + "/" + ntrip->mntpnt + " HTTP/1.0\r\n";
    req += std::string("User-Agent: NTRIP ") + NTRIP_AGENT + "\r\n";
    if (!ntrip->user[0]) {
        req += "Accept: */*\r\nConnection: close\r\n";
    } else {
        req += basicauth(ntrip->user, ntrip->passwd) + "\r\n";
    }
    req += "\r\n";
    int n = int(req.size());
    if (writetcpcli(ntrip->tcp, reinterpret_cast<const uint8_t *>(req.data()), n, msg) != n) return 0;
    ntrip->state = 1;
    return 1;
}

// Drops the collected answer and the connection together, so that the next connection starts with
// a new request and an empty buffer. The constant 0 lets rspntrip return "not connected" directly
// through this call.
int resetntrip(ntrip_t *ntrip) {
    ntrip->nb = 0;
    ntrip->buff[0] = '\0';
    ntrip->state = 0;
    discontcp(&ntrip->tcp->svr, ntrip->tcp->tirecon);
    return 0;
}

int rspntrip(ntrip_t *ntrip, char *msg) {
    int skip = 0;
    char line[160];
    switch (ntrip_parse_reply(ntrip->buff, ntrip->nb, ntrip->type, ntrip->mntpnt[0] != '\0', &skip, line)) {
        case NtripReply::Connected:
            // Stream data may arrive in the same read as the answer. With 20 bytes received and
            // the 12 bytes of "ICY 200 OK" plus line end in front, 8 bytes stay in buff for
            // readntrip. The ranges can overlap, which is why memmove is used.
            ntrip->nb -= skip;
            std::memmove(ntrip->buff, ntrip->buff + skip, size_t(ntrip->nb));
            ntrip->buff[ntrip->nb] = '\0';
            ntrip->state = 2;
            std::snprintf(msg, STR_MSGLEN, "%s/%s", ntrip->tcp->svr.saddr, ntrip->mntpnt);
            return 1;
        case NtripReply::SourceTable:
            // nb is left alone here, so readntrip hands out the table text with its head as if it
            // were stream data.
            ntrip->state = 2;
            std::snprintf(msg, STR_MSGLEN, "source table received");
            return 1;
        case NtripReply::NoMount:
            std::snprintf(msg, STR_MSGLEN, "no mountp. reconnect...");
            return resetntrip(ntrip);
        case NtripReply::Http:
        case NtripReply::Error:
            std::snprintf(msg, STR_MSGLEN, "%s", line);
            return resetntrip(ntrip);
        case NtripReply::Overflow:
            std::snprintf(msg, STR_MSGLEN, "response overflow");
            return resetntrip(ntrip);
        case NtripReply::Wait:
            break;
    }
    return 0;
}

}  // namespace

NtripReply ntrip_parse_reply(const uint8_t *buff, int nb, int client, int has_mntpnt, int *skip, char *line) {
    std::string_view s = view(buff, nb);
    *skip = 0;
    line[0] = '\0';
    if (client) {
        constexpr std::string_view icy = "ICY 200 OK\r\n";
        if (size_t p = s.find(icy); p != std::string_view::npos) {
            *skip = int(p + icy.size());
            return NtripReply::Connected;
        }
        // A table is the expected answer only when no mount point was requested. If one was, the
        // caster does not offer it.
        if (s.find("SOURCETABLE 200 OK\r\n") != std::string_view::npos)
            return has_mntpnt ? NtripReply::NoMount : NtripReply::SourceTable;
        if (size_t p = s.find("HTTP/"); p != std::string_view::npos) {
            std::string_view rest = s.substr(p);
            size_t cr = rest.find('\r');
            copyline(line, cr == std::string_view::npos ? rest : rest.substr(0, cr));
            return NtripReply::Http;
        }
    } else {
        // This short pattern matches a bare "OK" line as well as one ending in "200 OK".
        constexpr std::string_view ok = "OK\r\n";
        if (size_t p = s.find(ok); p != std::string_view::npos) {
            *skip = int(p + ok.size());
            return NtripReply::Connected;
        }
        if (s.find("ERROR") != std::string_view::npos) {
            // The message is cut to the first 32 bytes and then to the first line. If no carriage
            // return is among them, all 32 are kept.
            std::string_view head = s.substr(0, 32);
            copyline(line, head.substr(0, head.find('\r')));
            return NtripReply::Error;
        }
    }
    // Tested last, so an answer that is recognised in a full buffer still counts.
    if (nb >= NTRIP_MAXRSP - 1) return NtripReply::Overflow;
    return NtripReply::Wait;
}

ntrip_t *openntrip(const char *path, int type, char *msg) {
    auto *ntrip = new ntrip_t;
    ntrip->type = type;
    char addr[256], port[256];
    decodetcppath(path, addr, port, ntrip->user, ntrip->passwd, ntrip->mntpnt, ntrip->str);
    // The default port depends on the role: 2101 for a client, 80 for a server.
    if (!port[0]) std::snprintf(port, sizeof(port), "%s", type ? "2101" : "80");
    std::string target = std::string(addr) + ":" + port;
    const char *proxy = strsettings().proxyaddr;
    // With a proxy configured, the TCP connection goes to the proxy and the caster's own address
    // moves into url, where the client request picks it up.
    if (proxy[0]) {
        std::snprintf(ntrip->url, 1017, "http://%s", target.c_str());
        target = std::string(proxy).substr(0, 1023);
    }
    ntrip->tcp = opentcpcli(target.c_str(), msg);
    if (!ntrip->tcp) {
        delete ntrip;
        return nullptr;
    }
    return ntrip;
}

void closentrip(ntrip_t *ntrip) {
    closetcpcli(ntrip->tcp);
    delete ntrip;
}

// Drives the handshake without blocking, one step per call, and returns 1 only once stream data
// may flow. Reads and writes both pass through here first, so either can complete the connection.
int waitntrip(ntrip_t *ntrip, char *msg) {
    // A TCP link that is closed or still connecting has no request on it, so whatever was
    // negotiated before is void and must be sent again.
    if (ntrip->tcp->svr.state == 0 || ntrip->tcp->svr.state == 1) ntrip->state = 0;
    if (ntrip->state == 0) {
        if (!(ntrip->type ? reqntrip_c(ntrip, msg) : reqntrip_s(ntrip, msg))) return 0;
    }
    if (ntrip->state == 1) {
        // One byte is kept back for the terminator written below.
        int room = NTRIP_MAXRSP - 1 - ntrip->nb;
        int nr = room > 0 ? readtcpcli(ntrip->tcp, ntrip->buff + ntrip->nb, room, msg) : 0;
        if (nr <= 0 && room > 0) return 0;
        ntrip->nb += nr;
        ntrip->buff[ntrip->nb] = '\0';
        return rspntrip(ntrip, msg);
    }
    return ntrip->state == 2;
}

int readntrip(ntrip_t *ntrip, uint8_t *buff, int n, char *msg) {
    if (!waitntrip(ntrip, msg)) return 0;
    if (ntrip->nb > 0) {
        // stream bytes that came with the answer go out first, in order
        int k = ntrip->nb < n ? ntrip->nb : n;
        std::memcpy(buff, ntrip->buff, size_t(k));
        // With 100 bytes held and n = 40, 40 are returned and the other 60 move to the front for
        // the next call. The socket is read only after these are used up.
        ntrip->nb -= k;
        std::memmove(ntrip->buff, ntrip->buff + k, size_t(ntrip->nb));
        ntrip->buff[ntrip->nb] = '\0';
        return k;
    }
    return readtcpcli(ntrip->tcp, buff, n, msg);
}

int writentrip(ntrip_t *ntrip, const uint8_t *buff, int n, char *msg) {
    if (!waitntrip(ntrip, msg)) return 0;
    return writetcpcli(ntrip->tcp, buff, n, msg);
}

// Until the request is sent, the TCP state is the more telling one. From then on the NTRIP state
// is reported, so 2 means the caster has answered and not merely that the socket is connected.
int statentrip(const ntrip_t *ntrip) { return ntrip->state == 0 ? ntrip->tcp->svr.state : ntrip->state; }

// ---- caster

NtripcRequest ntripc_parse_request(const uint8_t *buff, int nb, const char *want_mntpnt, const char *user,
                                   const char *passwd, char *mntpnt) {
    std::string_view s = view(buff, nb);
    mntpnt[0] = '\0';
    bool full = nb >= NTRIP_MAXRSP - 1;
    // This comes before the search for the empty line, so a head that fills the buffer is refused
    // even if complete. Waiting on would leave no room to receive more.
    if (full) return NtripcRequest::Reject;
    // a head that arrives in pieces is waited for up to its empty line
    if (s.find("\r\n\r\n") == std::string_view::npos) return NtripcRequest::Wait;

    size_t get = s.find("GET");
    if (get == std::string_view::npos) return NtripcRequest::Reject;
    size_t eol = s.find("\r\n", get);
    if (eol == std::string_view::npos) return NtripcRequest::Reject;
    size_t ua = s.find("User-Agent:", eol);
    if (ua == std::string_view::npos || s.find("\r\n", ua) == std::string_view::npos) return NtripcRequest::Reject;

    std::string reqline(s.substr(get, eol - get));
    char url[256] = {}, proto[256] = {};
    // The widths leave room for the terminator in the 256 byte arrays. Both the target and the
    // protocol must be present.
    if (std::sscanf(reqline.c_str(), "GET %255s %255s", url, proto) < 2) return NtripcRequest::Reject;
    if (std::strcmp(proto, "HTTP/1.0") != 0 && std::strcmp(proto, "HTTP/1.1") != 0) return NtripcRequest::Reject;

    const char *slash = std::strchr(url, '/');
    std::snprintf(mntpnt, 256, "%s", slash ? slash + 1 : "");
    // The mount point is judged before the credentials, so a request for "/" or an unknown name
    // gets the source table without logging in.
    if (!mntpnt[0] || std::strcmp(mntpnt, want_mntpnt) != 0) return NtripcRequest::SourceTable;

    // a configured user name is checked even with an empty password
    if (user[0] || passwd[0]) {
        std::string expect = basicauth(user, passwd);
        size_t p = s.find("Authorization:");
        if (p == std::string_view::npos || s.substr(p, expect.size()) != expect) return NtripcRequest::Unauthorized;
    }
    return NtripcRequest::Accept;
}

ntripc_t *openntripc(const char *path, char *msg) {
    auto *ntripc = new ntripc_t;
    char port[256];
    decodetcppath(path, nullptr, port, ntripc->user, ntripc->passwd, ntripc->mntpnt, ntripc->srctbl);
    // The caster serves one mount point and cannot be opened without its name.
    if (!ntripc->mntpnt[0]) {
        delete ntripc;
        return nullptr;
    }
    if (!port[0]) std::snprintf(port, sizeof(port), "2101");
    std::string tpath = std::string(":") + port;
    ntripc->tcp = opentcpsvr(tpath.c_str(), msg);
    if (!ntripc->tcp) {
        delete ntripc;
        return nullptr;
    }
    return ntripc;
}

void closentripc(ntripc_t *ntripc) {
    closetcpsvr(ntripc->tcp);
    delete ntripc;
}

namespace {

// con[i] and cli[i] describe the same client, so they are cleared together. A leftover state or
// byte count would be inherited by the next client given this slot.
void discon_ntripc(ntripc_t *ntripc, int i) {
    discontcp(&ntripc->tcp->cli[i], strsettings().ticonnect);
    ntripc_conn_t &c = ntripc->con[i];
    c.nb = 0;
    c.buff[0] = '\0';
    c.state = 0;
    c.mntpnt[0] = '\0';
}

void send_text(int sock, const std::string &text) {
    send_nb(sock, reinterpret_cast<const uint8_t *>(text.data()), int(text.size()));
}

void send_srctbl(ntripc_t *ntripc, int sock) {
    // The body is built first because the head states its length, which includes the closing
    // ENDSOURCETABLE line.
    std::string body = std::string("STR;") + ntripc->mntpnt + ";" + ntripc->srctbl + "\r\nENDSOURCETABLE\r\n";
    char date[64];
    time2str(timeget(), date, 0);
    char head[512];
    std::snprintf(head, sizeof(head),
                  "SOURCETABLE 200 OK\r\nServer: %s %s %s\r\nDate: %s UTC\r\nConnection: close\r\n"
                  "Content-Type: text/plain\r\nContent-Length: %d\r\n\r\n",
                  "VESKAR", "2.4.3", "b34", date, int(body.size()));
    send_text(sock, head);
    send_text(sock, body);
}

// Waiting and accepted clients return from inside the switch. Each other outcome breaks out of it
// and ends in the disconnect at the bottom, after its answer, if it has one, was sent.
void rsp_ntripc(ntripc_t *ntripc, int i) {
    ntripc_conn_t &c = ntripc->con[i];
    int sock = ntripc->tcp->cli[i].sock;
    c.buff[c.nb] = '\0';
    char mntpnt[256];
    switch (ntripc_parse_request(c.buff, c.nb, ntripc->mntpnt, ntripc->user, ntripc->passwd, mntpnt)) {
        case NtripcRequest::Wait:
            return;
        case NtripcRequest::Reject:
            break;
        case NtripcRequest::SourceTable:
            send_srctbl(ntripc, sock);
            break;
        case NtripcRequest::Unauthorized:
            send_text(sock, "HTTP/1.0 401 Unauthorized\r\n");
            break;
        case NtripcRequest::Accept:
            send_text(sock, "ICY 200 OK\r\n");
            c.state = 1;
            std::snprintf(c.mntpnt, sizeof(c.mntpnt), "%s", mntpnt);
            return;
    }
    discon_ntripc(ntripc, i);
}

}  // namespace

void wait_ntripc(ntripc_t *ntripc, char *msg) {
    // Copied once before the wait, so that the early return also leaves a current value, and again
    // after it because the wait may change the server's state.
    ntripc->state = ntripc->tcp->svr.state;
    if (!waittcpsvr(ntripc->tcp, msg)) return;
    ntripc->state = ntripc->tcp->svr.state;
    for (int i = 0; i < MAXCLI; i++) {
        ntripc_conn_t &c = ntripc->con[i];
        // Only connected clients whose request is still open are read here. Bytes from served
        // clients are stream data and belong to readntripc.
        if (ntripc->tcp->cli[i].state != 2 || c.state) continue;
        // The size cannot reach zero: at NTRIP_MAXRSP - 1 bytes the request is rejected and the
        // slot's count returns to 0.
        int nr = recv_nb(ntripc->tcp->cli[i].sock, c.buff + c.nb, NTRIP_MAXRSP - 1 - c.nb);
        if (nr < 0) {
            discon_ntripc(ntripc, i);
        } else if (nr > 0) {
            c.nb += nr;
            rsp_ntripc(ntripc, i);
        }
    }
}

// Returns the data of the first served client that has some, lower slots first, so one call never
// mixes bytes of two clients. A client whose read fails is dropped and the search goes on.
int readntripc(ntripc_t *ntripc, uint8_t *buff, int n, char *msg) {
    wait_ntripc(ntripc, msg);
    for (int i = 0; i < MAXCLI; i++) {
        if (!ntripc->con[i].state) continue;
        tcp_t &cli = ntripc->tcp->cli[i];
        int nr = recv_nb(cli.sock, buff, n);
        if (nr < 0) {
            discon_ntripc(ntripc, i);
        } else if (nr > 0) {
            cli.tick_act = tickget();
            return nr;
        }
    }
    return 0;
}

int writentripc(ntripc_t *ntripc, const uint8_t *buff, int n, char *msg) {
    wait_ntripc(ntripc, msg);
    int ns = 0;
    for (int i = 0; i < MAXCLI; i++) {
        if (!ntripc->con[i].state) continue;
        tcp_t &cli = ntripc->tcp->cli[i];
        ns = send_nb(cli.sock, buff, n);
        // A client that did not take the whole block is dropped, since continuing with the next
        // block would leave a gap in its stream.
        if (ns != n) {
            discon_ntripc(ntripc, i);
        } else {
            cli.tick_act = tickget();
        }
    }
    return ns;
}
