// Byte streams: open, read, write, close, state and status texts dispatched
// by kind, rates and counters, receiver command texts and network paths.
#include "Codecs/Stream.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Codecs/StreamKinds.h"

using namespace felmar;

namespace {

// Cuts to size - 1 characters and always ends the text. size must be at least 1 and src must not
// be null, which is why callers replace a null path with "".
void copytext(char *dst, const char *src, size_t size) {
    size_t n = std::strlen(src);
    if (n >= size) n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// The result loses its type, so it must be used and closed under the same kind: closekind,
// statkind, strread and strwrite cast it back by that number alone. A null result means failure,
// with the reason in msg for an unknown kind.
void *openkind(int type, int mode, const char *path, char *msg) {
    switch (type) {
        case STR_SERIAL:
            return openserial(path, mode, msg);
        case STR_TCPSVR:
            return opentcpsvr(path, msg);
        case STR_TCPCLI:
            return opentcpcli(path, msg);
        case STR_NTRIPSVR:
            // One port type serves both NTRIP directions: 0 opens the server side, 1 the client.
            // openftp below tells FTP (0) from HTTP (1) in the same way.
            return openntrip(path, 0, msg);
        case STR_NTRIPCLI:
            return openntrip(path, 1, msg);
        case STR_NTRIPCAS:
            return openntripc(path, msg);
        case STR_UDPSVR:
            return openudpsvr(path, msg);
        case STR_UDPCLI:
            return openudpcli(path, msg);
        case STR_FILE:
            return openfile(path, mode, msg);
        case STR_FTP:
            return openftp(path, 0, msg);
        case STR_HTTP:
            return openftp(path, 1, msg);
        case STR_MEMBUF:
            return openmembuf(path, msg);
        default:
            std::snprintf(msg, STR_MSGLEN, "stream kind %d not available", type);
            return nullptr;
    }
}

void closekind(int type, void *port) {
    switch (type) {
        case STR_SERIAL:
            closeserial(static_cast<serialdev_t *>(port));
            break;
        case STR_TCPSVR:
            closetcpsvr(static_cast<tcpsvr_tag *>(port));
            break;
        case STR_TCPCLI:
            closetcpcli(static_cast<tcpcli_t *>(port));
            break;
        case STR_NTRIPSVR:
        case STR_NTRIPCLI:
            closentrip(static_cast<ntrip_t *>(port));
            break;
        case STR_NTRIPCAS:
            closentripc(static_cast<ntripc_t *>(port));
            break;
        case STR_UDPSVR:
        case STR_UDPCLI:
            closeudp(static_cast<udpport_t *>(port));
            break;
        case STR_FILE:
            closefile(static_cast<file_t *>(port));
            break;
        case STR_FTP:
        case STR_HTTP:
            closeftp(static_cast<ftp_t *>(port));
            break;
        case STR_MEMBUF:
            closemembuf(static_cast<membuf_t *>(port));
            break;
        default:
            break;
    }
}

// Bits per second since the last mark, after which the mark moves on. 2500 bytes in 1000 ms give
// 20000. With strict the interval must be longer than tirate, otherwise reaching it is enough;
// until then the old rate stays.
void updaterate(uint32_t tick, uint32_t bytes, uint32_t *rate, uint32_t *tick_at, uint32_t *bytes_at, bool strict) {
    // Unsigned subtraction stays right across a wrap of the tick counter: from 0xFFFFFF00 to
    // 0x00000100 is 512 ms.
    uint32_t dt = tick - *tick_at;
    int tirate = strsettings().tirate;
    if (strict ? dt <= uint32_t(tirate) : dt < uint32_t(tirate)) return;
    if (dt > 0) *rate = uint32_t((bytes - *bytes_at) * 8.0 / (dt * 0.001));
    *tick_at = tick;
    *bytes_at = bytes;
}

// Appends one formatted line, cutting at the end of the caller's buffer.
struct TextOut {
    char *p;
    int size;
    // Characters written so far, without the closing zero; it never exceeds size - 1.
    int len = 0;
    // The format is argument 2 for the compiler's check, because the implicit object pointer
    // counts as argument 1.
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (size <= 0 || len >= size - 1) return;
        va_list ap;
        va_start(ap, fmt);
        int k = std::vsnprintf(p + len, size - len, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length the text would have had, so it is limited to what fits.
        // With size 10, a line of 15 characters sets len to 9, and later calls add nothing.
        if (k > 0) len = std::min(len + k, size - 1);
    }
};

// Declared ahead because statxkind falls back on it for the kinds that have no text.
int statkind(int type, void *port);

void stattcp(TextOut &out, const char *head, const tcp_t &tcp) {
    out.add("%s\n", head);
    out.add("    %-6s= %d\n", "state", tcp.state);
    out.add("    %-6s= %s\n", "saddr", tcp.saddr);
    out.add("    %-6s= %d\n", "port", tcp.port);
    out.add("    %-6s= %d\n", "sock", tcp.sock);
}

// Writes the status text and returns the state. The values must agree with those of statkind,
// since strstat and strstatx report the same state through different functions. For network kinds
// a state of 0 ends the text after the state line.
int statxkind(int type, void *port, TextOut &out) {
    switch (type) {
        case STR_SERIAL: {
            auto *s = static_cast<serialdev_t *>(port);
            // A serial port has only two states here: -1 after an error, else 2.
            int st = s->error ? -1 : 2;
            out.add("serial:\n");
            out.add("  %-8s= %d\n", "state", st);
            out.add("  %-8s= %d\n", "dev", s->dev);
            out.add("  %-8s= %d\n", "error", s->error);
            return st;
        }
        case STR_TCPSVR: {
            auto *s = static_cast<tcpsvr_tag *>(port);
            out.add("tcpsvr:\n");
            out.add("  %-8s= %d\n", "state", s->svr.state);
            if (!s->svr.state) return 0;
            stattcp(out, "  svr:", s->svr);
            // Only client slots in use are listed, under their slot number, so the numbers can
            // have gaps.
            for (int i = 0; i < MAXCLI; i++) {
                if (!s->cli[i].state) continue;
                char head[32];
                std::snprintf(head, sizeof(head), "  cli#%d:", i);
                stattcp(out, head, s->cli[i]);
            }
            return s->svr.state;
        }
        case STR_NTRIPSVR:
        case STR_NTRIPCLI: {
            auto *s = static_cast<ntrip_t *>(port);
            int st = statentrip(s);
            out.add("ntrip:\n");
            out.add("  %-8s= %d\n", "state", st);
            if (!st) return 0;
            out.add("  %-8s= %d\n", "type", s->type);
            out.add("  %-8s= %d\n", "nb", s->nb);
            out.add("  %-8s= %s\n", "url", s->url);
            out.add("  %-8s= %s\n", "mntpnt", s->mntpnt);
            out.add("  %-8s= %s\n", "user", s->user);
            out.add("  %-8s= %s\n", "str", s->str);
            stattcp(out, "  svr:", s->tcp->svr);
            return st;
        }
        case STR_NTRIPCAS: {
            auto *s = static_cast<ntripc_t *>(port);
            out.add("ntripc:\n");
            out.add("  %-8s= %d\n", "state", s->state);
            if (!s->state) return 0;
            out.add("  %-8s= %s\n", "mntpnt", s->mntpnt);
            out.add("  %-8s= %s\n", "user", s->user);
            out.add("  %-8s= %s\n", "srctbl", s->srctbl);
            stattcp(out, "  svr:", s->tcp->svr);
            for (int i = 0; i < MAXCLI; i++) {
                if (!s->tcp->cli[i].state) continue;
                char head[32];
                std::snprintf(head, sizeof(head), "  cli#%d:", i);
                stattcp(out, head, s->tcp->cli[i]);
                out.add("    %-6s= %s\n", "mntpnt", s->con[i].mntpnt);
                out.add("    %-6s= %d\n", "nb", s->con[i].nb);
            }
            return s->state;
        }
        case STR_UDPSVR:
        case STR_UDPCLI: {
            auto *s = static_cast<udpport_t *>(port);
            out.add(type == STR_UDPSVR ? "udpsvr:\n" : "udpcli:\n");
            out.add("  %-8s= %d\n", "state", s->state);
            if (!s->state) return 0;
            out.add("  %-8s= %d\n", "type", s->type);
            out.add("  %-8s= %d\n", "sock", s->sock);
            // The address is printed for the client alone; the server has just its port to show.
            if (type == STR_UDPCLI) out.add("  %-8s= %s\n", "addr", s->saddr);
            out.add("  %-8s= %d\n", "port", s->port);
            return s->state;
        }
        default:
            return statkind(type, port);  // kinds without a status text
    }
}

int statkind(int type, void *port) {
    switch (type) {
        case STR_SERIAL:
            return static_cast<serialdev_t *>(port)->error ? -1 : 2;
        case STR_TCPSVR:
            return static_cast<tcpsvr_tag *>(port)->svr.state;
        case STR_TCPCLI:
            return static_cast<tcpcli_t *>(port)->svr.state;
        case STR_NTRIPSVR:
        case STR_NTRIPCLI:
            return statentrip(static_cast<ntrip_t *>(port));
        case STR_NTRIPCAS:
            return static_cast<ntripc_t *>(port)->state;
        case STR_UDPSVR:
        case STR_UDPCLI:
            return static_cast<udpport_t *>(port)->state;
        // An open file always counts as connected. The callers raise the 2 to 3 while data moves.
        case STR_FILE:
            return 2;
        case STR_FTP:
        case STR_HTTP:
            return stateftp(static_cast<ftp_t *>(port));
        case STR_MEMBUF:
            return static_cast<membuf_t *>(port)->state;
        default:
            return 0;
    }
}

}  // namespace

// Built on first use, so it can be called from the initialisation of other statics. All streams
// share the one object, and a change reaches every later reader of it.
StreamSettings &strsettings() {
    static StreamSettings s;
    return s;
}

void strinitcom() {}

// Sets the fields without closing anything: on an open stream the port would be lost. It is meant
// for a new or closed stream. The lock is left alone.
void strinit(stream_t *stream) {
    stream->type = stream->mode = stream->state = 0;
    stream->inbytes = stream->inrate = stream->outbytes = stream->outrate = 0;
    stream->tick_in = stream->tick_out = stream->tick_act = 0;
    stream->inbytes_at = stream->outbytes_at = 0;
    stream->portctl = nullptr;
    stream->path[0] = stream->msg[0] = '\0';
}

// Overwrites portctl without closing it and takes no lock, so the stream must be closed and not
// yet shared with another thread.
int stropen(stream_t *stream, int type, int mode, const char *path) {
    stream->type = type;
    stream->mode = mode;
    copytext(stream->path, path ? path : "", sizeof(stream->path));
    stream->inbytes = stream->inrate = stream->outbytes = stream->outrate = 0;
    stream->inbytes_at = stream->outbytes_at = 0;
    // Both marks start at the opening, so the first rate covers the time from here on.
    stream->tick_in = stream->tick_out = tickget();
    stream->msg[0] = '\0';
    stream->portctl = nullptr;
    // A kind outside the range is no failure: the result is 1 with state 0 and no port, and reads
    // and writes then return 0.
    if (type <= STR_NONE || type > STR_MEMBUF) {
        stream->state = 0;
        return 1;
    }
    // The port gets the stored copy of the path, so a path longer than the field is opened in its
    // cut form.
    stream->portctl = openkind(type, mode, stream->path, stream->msg);
    stream->state = stream->portctl ? 1 : -1;
    return stream->portctl ? 1 : 0;
}

// The lock makes it wait for a read or write in progress. Rates go to 0, but the byte totals stay
// for strsum until the next opening. A second call finds no port and does no harm.
void strclose(stream_t *stream) {
    std::lock_guard<std::mutex> g(stream->lock);
    if (stream->portctl) closekind(stream->type, stream->portctl);
    stream->type = stream->mode = stream->state = 0;
    stream->inrate = stream->outrate = 0;
    stream->path[0] = stream->msg[0] = '\0';
    stream->portctl = nullptr;
}

// Both streams must be open files; any other pair is left as it is.
void strsync(stream_t *stream1, stream_t *stream2) {
    if (stream1->type != STR_FILE || stream2->type != STR_FILE || !stream1->portctl || !stream2->portctl) return;
    syncfile(static_cast<file_t *>(stream1->portctl), static_cast<file_t *>(stream2->portctl));
}

// This is the mutex that reading, writing, closing and the status calls take themselves. It is not
// recursive, so a thread holding it must not call those on the same stream.
void strlock(stream_t *stream) { stream->lock.lock(); }

void strunlock(stream_t *stream) { stream->lock.unlock(); }

// Returns the bytes read, or 0 without read mode, without a port, for n <= 0 or for a kind that
// cannot be read, such as the UDP client.
int strread(stream_t *stream, uint8_t *buff, int n) {
    // Taken before the lock and the read, so activity is dated to the start of the call, not to
    // the arrival of the data.
    uint32_t tick = tickget();
    if (!(stream->mode & STR_MODE_R) || !stream->portctl || n <= 0) return 0;
    std::lock_guard<std::mutex> g(stream->lock);
    // Tested again under the lock, because strclose may have removed the port since the first
    // test.
    if (!stream->portctl) return 0;
    char *msg = stream->msg;
    void *p = stream->portctl;
    int nr = 0;
    switch (stream->type) {
        case STR_SERIAL:
            nr = readserial(static_cast<serialdev_t *>(p), buff, n, msg);
            break;
        case STR_TCPSVR:
            nr = readtcpsvr(static_cast<tcpsvr_tag *>(p), buff, n, msg);
            break;
        case STR_TCPCLI:
            nr = readtcpcli(static_cast<tcpcli_t *>(p), buff, n, msg);
            break;
        case STR_NTRIPSVR:
        case STR_NTRIPCLI:
            nr = readntrip(static_cast<ntrip_t *>(p), buff, n, msg);
            break;
        case STR_NTRIPCAS:
            nr = readntripc(static_cast<ntripc_t *>(p), buff, n, msg);
            break;
        case STR_UDPSVR:
            nr = readudpsvr(static_cast<udpport_t *>(p), buff, n, msg);
            break;
        case STR_FILE:
            nr = readfile(static_cast<file_t *>(p), buff, n, msg);
            break;
        case STR_FTP:
        case STR_HTTP:
            nr = readftp(static_cast<ftp_t *>(p), buff, n, msg);
            break;
        case STR_MEMBUF:
            nr = readmembuf(static_cast<membuf_t *>(p), buff, n, msg);
            break;
        default:
            return 0;
    }
    // Only bytes received count as activity. An empty read leaves tick_act alone, so the state
    // falls from 3 back to 2 when the line goes quiet.
    if (nr > 0) {
        stream->inbytes += nr;
        stream->tick_act = tick;
        updaterate(tick, stream->inbytes, &stream->inrate, &stream->tick_in, &stream->inbytes_at, false);
    }
    return nr;
}

// The counterpart of strread. Unlike there, n = 0 is passed on to the port. The UDP server and the
// FTP and HTTP kinds have no writer and return 0.
int strwrite(stream_t *stream, const uint8_t *buff, int n) {
    uint32_t tick = tickget();
    if (!(stream->mode & STR_MODE_W) || !stream->portctl || n < 0) return 0;
    std::lock_guard<std::mutex> g(stream->lock);
    if (!stream->portctl) return 0;
    char *msg = stream->msg;
    void *p = stream->portctl;
    int ns = 0;
    switch (stream->type) {
        case STR_SERIAL:
            ns = writeserial(static_cast<serialdev_t *>(p), buff, n, msg);
            break;
        case STR_TCPSVR:
            ns = writetcpsvr(static_cast<tcpsvr_tag *>(p), buff, n, msg);
            break;
        case STR_TCPCLI:
            ns = writetcpcli(static_cast<tcpcli_t *>(p), buff, n, msg);
            break;
        case STR_NTRIPSVR:
        case STR_NTRIPCLI:
            ns = writentrip(static_cast<ntrip_t *>(p), buff, n, msg);
            break;
        case STR_NTRIPCAS:
            ns = writentripc(static_cast<ntripc_t *>(p), buff, n, msg);
            break;
        case STR_UDPCLI:
            ns = writeudpcli(static_cast<udpport_t *>(p), buff, n, msg);
            break;
        case STR_FILE:
            ns = writefile(static_cast<file_t *>(p), buff, n, msg);
            break;
        case STR_MEMBUF:
            ns = writemembuf(static_cast<membuf_t *>(p), buff, n, msg);
            break;
        default:
            return 0;
    }
    // A write that sent nothing, or failed, changes neither the total nor the activity time.
    if (ns > 0) {
        stream->outbytes += ns;
        stream->tick_act = tick;
        updaterate(tick, stream->outbytes, &stream->outrate, &stream->tick_out, &stream->outbytes_at, true);
    }
    return ns;
}

// Any of the four pointers may be null when its value is not wanted. One lock covers all four, so
// they belong to the same moment.
void strsum(stream_t *stream, int *inb, int *inr, int *outb, int *outr) {
    std::lock_guard<std::mutex> g(stream->lock);
    if (inb) *inb = int(stream->inbytes);
    if (inr) *inr = int(stream->inrate);
    if (outb) *outb = int(stream->outbytes);
    if (outr) *outr = int(stream->outrate);
}

int strstat(stream_t *stream, char *msg) {
    std::lock_guard<std::mutex> g(stream->lock);
    // msg must have room for STR_MSGLEN bytes.
    if (msg) copytext(msg, stream->msg, STR_MSGLEN);
    if (!stream->portctl) return stream->state;
    int st = statkind(stream->type, stream->portctl);
    // A connected port counts as active up to 200 ms after the last transfer: with tick_act 1000,
    // tick 1200 still gives 3 and tick 1201 gives 2.
    if (st == 2 && tickget() - stream->tick_act <= 200) st = 3;
    return st;
}

int strstatx(stream_t *stream, char *msg, int size) {
    std::lock_guard<std::mutex> g(stream->lock);
    // Without a port the text buffer is not touched, so a caller must not expect an empty string
    // in it then.
    if (!stream->portctl) return stream->state;
    if (msg && size > 0) msg[0] = '\0';
    // The state comes out of the same function as the text, so with a null msg the text goes into
    // a throw-away buffer.
    char scratch[8192];
    TextOut out{msg ? msg : scratch, msg ? size : int(sizeof(scratch))};
    int st = statxkind(stream->type, stream->portctl, out);
    if (st == 2 && tickget() - stream->tick_act <= 200) st = 3;
    return st;
}

// A file opened for reading supplies its own start time, so that replayed data are not dated to
// today. Any other stream gives the current time, moved from UTC to GPS time.
gtime_t strgettime(stream_t *stream) {
    if (stream->type == STR_FILE && stream->portctl && (stream->mode & STR_MODE_R))
        return filestarttime(static_cast<file_t *>(stream->portctl));
    return utc2gpst(timeget());
}

void strsendnmea(stream_t *stream, const void *) { strwrite(stream, reinterpret_cast<const uint8_t *>(""), 0); }

// The values are stored in the open TCP client, directly or inside the NTRIP port, so this has
// effect only after stropen. Other kinds ignore it.
void strsettimeout(stream_t *stream, int toinact, int tirecon) {
    tcpcli_t *tcp = nullptr;
    if (!stream->portctl) return;
    if (stream->type == STR_TCPCLI)
        tcp = static_cast<tcpcli_t *>(stream->portctl);
    else if (stream->type == STR_NTRIPSVR || stream->type == STR_NTRIPCLI)
        tcp = static_cast<ntrip_t *>(stream->portctl)->tcp;
    if (!tcp) return;
    tcp->toinact = toinact;
    tcp->tirecon = tirecon;
}

void strsetopt(const int *opt) {
    StreamSettings &s = strsettings();
    // opt must hold five values, each raised to its lower limit. Here 0 and negative numbers pass
    // unchanged and only 1 to 999 become 1000. For example {500, 0, 50, 0, -1} is stored as 1000,
    // 1000, 100, 4096, 0.
    s.toinact = (opt[0] > 0 && opt[0] < 1000) ? 1000 : opt[0];
    s.ticonnect = opt[1] < 1000 ? 1000 : opt[1];
    s.tirate = opt[2] < 100 ? 100 : opt[2];
    s.buffsize = opt[3] < 4096 ? 4096 : opt[3];
    s.fswapmargin = opt[4] < 0 ? 0 : opt[4];
}

void strsetdir(const char *dir) { copytext(strsettings().localdir, dir ? dir : "", sizeof(strsettings().localdir)); }

void strsetproxy(const char *addr) {
    copytext(strsettings().proxyaddr, addr ? addr : "", sizeof(strsettings().proxyaddr));
}

namespace {

// !BRATE: the bit-rate field of a serial path replaced, the port reopened.
void setbitrate(stream_t *stream, int brate) {
    if (stream->type != STR_SERIAL) return;
    // A copy is needed, because strclose empties stream->path before the new opening.
    std::string path = stream->path;
    const std::string rate = ':' + std::to_string(brate);
    size_t p1 = path.find(':');
    if (p1 == std::string::npos) {
        path += rate;
    } else {
        size_t p2 = path.find(':', p1 + 1);
        // Swaps only the text between the first two colons: "ttyS0:9600:8" with 115200 becomes
        // "ttyS0:115200:8", and the later fields stay.
        path = path.substr(0, p1) + rate + (p2 == std::string::npos ? "" : path.substr(p2));
    }
    // Saved for the same reason as the path: strclose sets the mode to 0. The reopening also
    // restarts the byte totals.
    int mode = stream->mode;
    strclose(stream);
    stropen(stream, STR_SERIAL, mode, path.c_str());
}

}  // namespace

// Sends a text of several lines, one write each. "\r" and "\n" both end a line, so "\r\n" leaves
// an empty one between them, which is skipped, as are lines starting with "#". A line starting
// with "!" is an order to this function and is not sent, even when it is not known.
void strsendcmd(stream_t *stream, const char *cmd) {
    const char *p = cmd;
    for (;;) {
        const char *q = p;
        while (*q && *q != '\r' && *q != '\n') q++;
        // A line is cut at 1021 characters, which makes at most 1023 with the "\r\n" added below.
        std::string line(p, std::min<size_t>(size_t(q - p), 1021));
        if (!line.empty() && line[0] != '#') {
            if (line[0] == '!') {
                if (line.compare(1, 4, "WAIT") == 0) {
                    int ms = 100;
                    // "!WAIT" alone pauses 100 ms, "!WAIT 500" half a second, and "!WAIT 5000" is
                    // held to 3000. The pause blocks the calling thread.
                    if (line.size() > 5) ms = std::atoi(line.c_str() + 5);
                    if (ms > 3000) ms = 3000;
                    sleepms(ms);
                } else if (line.compare(1, 5, "BRATE") == 0) {
                    int brate = 9600;
                    if (line.size() > 6) brate = std::atoi(line.c_str() + 6);
                    setbitrate(stream, brate);
                    // The pause comes after the reopening, so the next line goes out half a second
                    // later at the new rate.
                    sleepms(500);
                }
            } else {
                line += "\r\n";
                strwrite(stream, reinterpret_cast<const uint8_t *>(line.data()), int(line.size()));
            }
        }
        // Stops at the closing zero before p steps beyond it.
        if (!*q) break;
        p = q + 1;
    }
}

// Splits user:passwd@addr:port/mntpnt:str. "u:pw@host:2101/MNT:x" gives u, pw, host, 2101, MNT and
// x. Any output may be null; the others need 256 bytes, and longer parts are cut. It works on a
// copy, so path stays unchanged.
void decodetcppath(const char *path, char *addr, char *port, char *user, char *passwd, char *mntpnt, char *str) {
    char buff[1024];
    copytext(buff, path ? path : "", sizeof(buff));
    // Emptied first, so a part the path does not have reads as "". addr needs no such step, as it
    // is written at the end in every case.
    if (port) *port = '\0';
    if (user) *user = '\0';
    if (passwd) *passwd = '\0';
    if (mntpnt) *mntpnt = '\0';
    if (str) *str = '\0';

    // The last "@" ends the user part, so a password may contain "@". The "/" is looked for only
    // behind it, so a "/" in the password does not start the mount point.
    char *p = std::strrchr(buff, '@');
    char *q = std::strchr(p ? p : buff, '/');
    if (q) {
        // The text behind the colon is cut off first, so that the copy of the mount point ends
        // before it.
        char *r = std::strchr(q + 1, ':');
        if (r) {
            *r = '\0';
            if (str) copytext(str, r + 1, 256);
        }
        if (mntpnt) copytext(mntpnt, q + 1, 256);
        *q = '\0';
    }
    p = std::strrchr(buff, '@');
    char *host = buff;
    if (p) {
        *p = '\0';
        // The first colon divides user and password: a password may contain colons, a user name
        // may not.
        char *r = std::strchr(buff, ':');
        if (r) {
            *r = '\0';
            if (passwd) copytext(passwd, r + 1, 256);
        }
        if (user) copytext(user, buff, 256);
        host = p + 1;
    }
    // "[v6]:port": the address's own colons are not the port's
    char *close = *host == '[' ? std::strchr(host, ']') : nullptr;
    char *r = nullptr;
    if (close && (close[1] == ':' || close[1] == '\0')) {
        // "[::1]:6379" gives address ::1 and port 6379, "[::1]" the address alone. The brackets
        // are not part of the result. Any other text behind "]" is split at the first colon, like
        // a plain host name.
        r = close[1] == ':' ? close + 1 : nullptr;
        *close = '\0';
        ++host;
    } else {
        r = std::strchr(host, ':');
    }
    if (r) {
        *r = '\0';
        if (port) copytext(port, r + 1, 256);
    }
    if (addr) copytext(addr, host, 256);
}

// Never fails outright: the reason goes into why, and a path that passes all tests leaves why as
// it was built. The user name is not asked for, so one in the path is ignored.
redispath_t decoderedispath(const char *path) {
    char addr[256], port[256], passwd[256], channel[256];
    decodetcppath(path, addr, port, nullptr, passwd, channel, nullptr);
    redispath_t r;
    r.host = addr;
    r.password = passwd;
    r.channel = channel;
    const std::string digits = port;
    // a port as it is written, in decimal: "06379" is no port a user means
    const bool number = !digits.empty() && digits.size() <= 5 && digits[0] != '0' &&
                        digits.find_first_not_of("0123456789") == std::string::npos;
    // At most five digits get here, so the value fits an int; 99999 passes this test and is turned
    // down by the range test below. A port that is no number leaves r.port at its default.
    if (number) r.port = std::atoi(port);
    // The first test that fails names the reason, so the order matters. The bracket comes before
    // the port: "[::1/X" splits into host "[" and port ":1", and a complaint about the port would
    // mislead.
    if (!path || !*path)
        r.why = "empty";
    else if (r.host.empty())
        r.why = "no host";
    else if (r.host[0] == '[')
        // "[::1/X": the address's colons were taken for the port's
        r.why = "the host's \"[\" is not closed by \"]\"";
    else if (digits.empty())
        r.why = "no port";
    else if (!number || r.port < 1 || r.port > 65535)
        r.why = "port " + digits + " is not a number from 1 to 65535";
    else if (r.channel.empty())
        r.why = "no channel";
    return r;
}

// "u:pw@host:2101/MNT" becomes "u:****@host:2101/MNT". The four stars do not depend on the
// password's length. A change to the split in decodetcppath has to be made here too.
void strmaskpath(const char *path, char *out, int size) {
    if (size <= 0) return;
    std::string s = path ? path : "";
    // the same split as decodetcppath: the user part ends at the last "@"
    // before the mount point; its first ":" starts the password
    size_t at = s.rfind('@');
    if (at != std::string::npos) {
        size_t slash = s.find('/', at);
        std::string head = s.substr(0, slash == std::string::npos ? s.size() : slash);
        at = head.rfind('@');
        size_t colon = head.find(':');
        // The colon must stand before the "@": in "u@host:2101" it belongs to the port, and the
        // text stays as it is.
        if (at != std::string::npos && colon != std::string::npos && colon < at)
            s = s.substr(0, colon + 1) + "****" + s.substr(at);
    }
    // Cut to the caller's buffer only after the masking, so a short buffer cannot change where the
    // password is found.
    copytext(out, s.c_str(), size_t(size));
}

// Writes four characters for every started group of three bytes, plus the closing zero, so out
// needs 4 * ((n + 2) / 3) + 1 bytes: 9 for n = 4. For n = 0 the text is empty. Returns the length
// without the zero.
int encbase64(char *out, const uint8_t *data, int n) {
    static const char tbl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    int len = 0;
    for (int i = 0; i < n; i += 3) {
        uint32_t v = uint32_t(data[i]) << 16;
        // Bytes beyond n are not read; their bits stay 0 and their characters become "=". The
        // single byte 0x4D gives "TQ==".
        if (i + 1 < n) v |= uint32_t(data[i + 1]) << 8;
        if (i + 2 < n) v |= data[i + 2];
        out[len++] = tbl[(v >> 18) & 63];
        out[len++] = tbl[(v >> 12) & 63];
        out[len++] = i + 1 < n ? tbl[(v >> 6) & 63] : '=';
        out[len++] = i + 2 < n ? tbl[v & 63] : '=';
    }
    out[len] = '\0';
    return len;
}
