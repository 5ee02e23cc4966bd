// Byte streams against real loopback sockets and a pty pair: paths and
// settings, TCP client and server, NTRIP client and caster, serial ports.
#include "Codecs/Stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Codecs/StreamKinds.h"
#include "stream_support.h"
#include "sanitizers.h"

using namespace streamtest;

namespace {

// strsettings() hands out the settings shared by the whole process. This copies them and writes
// them back at scope end, also when an ASSERT leaves the test early, so that changed timeouts do
// not reach later tests.
struct SettingsGuard {
    StreamSettings saved = strsettings();
    ~SettingsGuard() { strsettings() = saved; }
};

// Every 3 input bytes, or a rest of them, give 4 characters, plus one for the terminator:
// "user:pw" has 7 bytes and needs 4 * 3 + 1 = 13.
std::string B64(const std::string& s) {
    std::vector<char> out(4 * ((s.size() + 2) / 3) + 1);
    encbase64(out.data(), reinterpret_cast<const uint8_t*>(s.data()), int(s.size()));
    return out.data();
}

}  // namespace

// The rows fix how ambiguous characters split: the last "@" ends the user part, the first colon in
// it starts the password, brackets shield the colons of an IPv6 host, and the first colon after
// the mount point starts the last field.
TEST(StreamPaths, DecodeTcpPathTable) {
    struct Case {
        const char *path, *addr, *port, *user, *passwd, *mnt, *str;
    } cases[] = {
        {"u@h:1/m:s:t", "h", "1", "u", "", "m", "s:t"},
        {"caster:2101/MOUNT", "caster", "2101", "", "", "MOUNT", ""},
        {":2102", "", "2102", "", "", "", ""},
        {"host/MP:STR;a;b", "host", "", "", "", "MP", "STR;a;b"},
        {"user:pa:ss@host:2101/MP", "host", "2101", "user", "pa:ss", "MP", ""},
        {"us:p@ss@h:9/M", "h", "9", "us", "p@ss", "M", ""},
        {"10.0.0.1:5000", "10.0.0.1", "5000", "", "", "", ""},
        {"[::1]:6379/X", "::1", "6379", "", "", "X", ""},
        {"u:pw@[fe80::1:2]:2101/MP", "fe80::1:2", "2101", "u", "pw", "MP", ""},
        {"[::1]/M", "::1", "", "", "", "M", ""},
        {"", "", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        // Each output starts as "x", so a part missing from the path must be set to the empty
        // string and not just left alone.
        char a[256] = "x", p[256] = "x", u[256] = "x", pw[256] = "x", m[256] = "x", s[256] = "x";
        decodetcppath(c.path, a, p, u, pw, m, s);
        EXPECT_STREQ(a, c.addr) << c.path;
        EXPECT_STREQ(p, c.port) << c.path;
        EXPECT_STREQ(u, c.user) << c.path;
        EXPECT_STREQ(pw, c.passwd) << c.path;
        EXPECT_STREQ(m, c.mnt) << c.path;
        EXPECT_STREQ(s, c.str) << c.path;
    }
    // every output may be left out; long parts are cut at 255 characters
    decodetcppath("u:p@h:1/m", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The buffer below holds 256 bytes: 255 characters and the terminator, so a longer copy would
    // run past it.
    std::string longhost(600, 'h');
    char a[256];
    decodetcppath(longhost.c_str(), a, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::strlen(a), 255u);
}

// A Redis address may name an IPv6 host in brackets, as listeners do.
TEST(StreamPaths, RedisAddressTakesABracketedIpv6Host) {
    struct Case {
        const char *path, *host, *channel, *why;
        int port;
    } cases[] = {
        {"[::1]:6379/X", "::1", "X", "", 6379},
        {"pw@[::1]:6380/Y", "::1", "Y", "", 6380},
        {"127.0.0.1:6379/X", "127.0.0.1", "X", "", 6379},
        {"[::1]/X", "::1", "X", "no port", 0},
        {"[::1]:0/X", "::1", "X", "port 0 is not a number from 1 to 65535", 0},
        // said "port :1 is not a number"
        {"[::1/X", "[", "X", "the host's \"[\" is not closed by \"]\"", 0},
        // a port written with a leading zero was taken
        {"127.0.0.1:06379/X", "127.0.0.1", "X", "port 06379 is not a number from 1 to 65535", 0},
        {"127.0.0.1:6379/X", "127.0.0.1", "X", "", 6379},
    };
    for (const auto& c : cases) {
        const redispath_t r = decoderedispath(c.path);
        EXPECT_EQ(r.host, c.host) << c.path;
        EXPECT_EQ(r.port, c.port) << c.path;
        EXPECT_EQ(r.channel, c.channel) << c.path;
        EXPECT_EQ(r.why, c.why) << c.path;
    }
}

// The mask is four stars whatever it covers, so it does not tell the password's length. A user
// without a password is left as it is.
TEST(StreamPaths, MaskedPathsHideThePasswordOnly) {
    struct Case {
        const char *path, *masked;
    } cases[] = {
        {"user:secret@caster:2101/MOUNT", "user:****@caster:2101/MOUNT"},
        {"u:p@ss:w@h:1/M:STR", "u:****@h:1/M:STR"},
        {":secret@host:80/MP", ":****@host:80/MP"},
        {"user@host:2101/MP", "user@host:2101/MP"},
        {"host:2101/MP:a@b", "host:****@b"},  // the last "@" ends the user part, as in the split
        {"127.0.0.1:5000", "127.0.0.1:5000"},
    };
    for (const auto& c : cases) {
        char out[1024];
        strmaskpath(c.path, out, sizeof(out));
        EXPECT_STREQ(out, c.masked) << c.path;
    }
    // The masked text "user:****@host" has to fit 8 bytes with its terminator, which leaves its
    // first 7 characters.
    char small[8];
    strmaskpath("user:secret@host", small, sizeof(small));
    EXPECT_EQ(std::string(small), "user:**");
}

// The inputs cover all three remainders of the length by 3: one byte over gives "==", two give
// "=", none gives no padding. The return value counts the characters without the terminator.
TEST(StreamPaths, Base64MatchesRfc4648) {
    struct Case {
        const char *in, *out;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"},
                 {"user:pass", "dXNlcjpwYXNz"}};
    for (const auto& c : cases) {
        char out[64];
        int n = encbase64(out, reinterpret_cast<const uint8_t*>(c.in), int(std::strlen(c.in)));
        EXPECT_STREQ(out, c.out);
        EXPECT_EQ(n, int(std::strlen(c.out)));
    }
}

// The first five entries are, in order, inactivity timeout, reconnection interval, rate interval,
// buffer size and swap margin. Values under the minimum are raised to it (500 to 1000, 10 to 100),
// and the negative margin becomes 0.
TEST(StreamSettings, SetOptClampsAndPassesZero) {
    SettingsGuard guard;
    int opt1[8] = {500, 200, 10, 1024, -5, 0, 0, 0};
    strsetopt(opt1);
    EXPECT_EQ(strsettings().toinact, 1000);
    EXPECT_EQ(strsettings().ticonnect, 1000);
    EXPECT_EQ(strsettings().tirate, 100);
    EXPECT_EQ(strsettings().buffsize, 4096);
    EXPECT_EQ(strsettings().fswapmargin, 0);
    // An inactivity timeout of 0 must stay 0 and not be raised to 1000, because it stands for no
    // timeout.
    int opt2[8] = {0, 20000, 2000, 65536, 10, 0, 0, 0};
    strsetopt(opt2);
    EXPECT_EQ(strsettings().toinact, 0);
    EXPECT_EQ(strsettings().ticonnect, 20000);
    EXPECT_EQ(strsettings().fswapmargin, 10);
    // A client takes its timeouts from the settings when it is opened. Nothing has to listen on
    // port 1, since opening alone does not connect.
    Stream s;
    ASSERT_EQ(stropen(s.get(), STR_TCPCLI, STR_MODE_RW, "127.0.0.1:1"), 1);
    EXPECT_EQ(static_cast<tcpcli_t*>(s->portctl)->toinact, 0);  // later clients never time out
    EXPECT_EQ(static_cast<tcpcli_t*>(s->portctl)->tirecon, 20000);
}

TEST(StreamBasics, KindsAndModeBits) {
    uint8_t buf[16] = {};
    // Both kinds open with success but get no port record, so reads and writes have to cope with
    // the null portctl and return 0.
    for (int kind : {0, 13}) {
        Stream s;
        EXPECT_EQ(stropen(s.get(), kind, STR_MODE_RW, "x"), 1);
        EXPECT_EQ(s->state, 0);
        EXPECT_EQ(s->portctl, nullptr);
        EXPECT_EQ(strread(s.get(), buf, 16), 0);
        EXPECT_EQ(strwrite(s.get(), buf, 16), 0);
    }
    {
        Stream s;  // a failed open: no record, reads return 0
        // A port that is not a number is refused at the open, before any connection attempt, and
        // the message names the text.
        EXPECT_EQ(stropen(s.get(), STR_TCPCLI, STR_MODE_RW, "127.0.0.1:abc"), 0);
        EXPECT_EQ(s->state, -1);
        EXPECT_EQ(Msg(s.get()), "port error: abc");
        EXPECT_EQ(strread(s.get(), buf, 16), 0);
    }
    // UDP: the server cannot write, the client cannot read; counters stay at 0
    int port = FreePort();
    Stream svr, cli;
    ASSERT_EQ(stropen(svr.get(), STR_UDPSVR, STR_MODE_RW, (":" + std::to_string(port)).c_str()), 1);
    ASSERT_EQ(stropen(cli.get(), STR_UDPCLI, STR_MODE_RW, ("127.0.0.1:" + std::to_string(port)).c_str()), 1);
    EXPECT_EQ(strwrite(svr.get(), buf, 4), 0);
    EXPECT_EQ(strread(cli.get(), buf, 4), 0);
    EXPECT_EQ(strread(svr.get(), buf, 16), 0);  // nothing pending
    // Starting at -1 shows that strsum really stores the zeros; the null arguments leave out the
    // values not wanted here.
    int inb = -1, outb = -1;
    strsum(svr.get(), &inb, nullptr, &outb, nullptr);
    EXPECT_EQ(inb, 0);
    EXPECT_EQ(outb, 0);
    // The datagram is sent only now, after the check that the server had nothing pending.
    EXPECT_EQ(strwrite(cli.get(), reinterpret_cast<const uint8_t*>("datagram"), 8), 8);
    EXPECT_EQ(ReadStream(svr.get(), 8, 2000ms), "datagram");

    // mode bits on a kind that can do both
    Listener l;
    // Reading through a write-only stream and writing through a read-only one must return 0 before
    // the TCP code is entered; the state checked at the end shows that no connect was started.
    Stream r, w;
    std::string path = "127.0.0.1:" + std::to_string(l.port());
    ASSERT_EQ(stropen(r.get(), STR_TCPCLI, STR_MODE_R, path.c_str()), 1);
    ASSERT_EQ(stropen(w.get(), STR_TCPCLI, STR_MODE_W, path.c_str()), 1);
    EXPECT_EQ(strwrite(r.get(), buf, 4), 0);
    EXPECT_EQ(strread(w.get(), buf, 4), 0);
    EXPECT_EQ(static_cast<tcpcli_t*>(r->portctl)->svr.state, 0);  // nothing was even tried
}

TEST(StreamTcp, ClientReadsWritesAndSeesThePeerClose) {
    Listener l;
    Stream s;
    ASSERT_EQ(stropen(s.get(), STR_TCPCLI, STR_MODE_RW, ("127.0.0.1:" + std::to_string(l.port())).c_str()), 1);
    EXPECT_EQ(strstat(s.get(), nullptr), 0);
    uint8_t buf[64];
    strread(s.get(), buf, sizeof(buf));  // starts the connect
    int peer = l.Accept();
    ASSERT_GE(peer, 0);
    std::string data;
    // 5000 bytes read 700 at a time take at least eight reads, so a byte lost or moved at a chunk
    // border shows in the comparison.
    for (int i = 0; i < 5000; i++) data += char('A' + i % 26);
    ASSERT_TRUE(SendAll(peer, data));
    EXPECT_EQ(ReadStream(s.get(), data.size(), 3000ms, 700), data);
    EXPECT_EQ(Msg(s.get()), "127.0.0.1");
    // The status depends on recent traffic: 3 right after a transfer, back to 2 for a connection
    // that has been idle for 250 ms.
    EXPECT_EQ(strstat(s.get(), nullptr), 3);  // bytes moved just now
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(strstat(s.get(), nullptr), 2);

    // Of these lines only ABC reaches the peer, with CR LF added. The comment, the empty line and
    // the lines that start with "!" send nothing.
    const std::string cmd = "# comment\n!WAIT0\n!UBX-CFG\r\nABC\n\n!BRATE\n";
    auto t0 = std::chrono::steady_clock::now();
    strsendcmd(s.get(), cmd.c_str());
    auto dt = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(dt, 490ms);  // !BRATE on a TCP client only waits
    EXPECT_EQ(RecvFor(peer, 300ms), "ABC\r\n");

    int inb = 0, outb = 0;
    // The 5 bytes out are "ABC\r\n", so the command text is counted like other writes.
    strsum(s.get(), &inb, nullptr, &outb, nullptr);
    EXPECT_EQ(inb, 5000);
    EXPECT_EQ(outb, 5);

    ::close(peer);
    // The client learns of the close only when it reads, so the stream has to be pumped until the
    // message changes.
    EXPECT_TRUE(PumpUntil(
        s.get(), [&] { return Msg(s.get()) == "disconnected"; }, 2000ms));
    EXPECT_EQ(strread(s.get(), buf, sizeof(buf)), 0);
}

TEST(StreamTcp, RefusedConnectRetriesAfterTheInterval) {
    // Nothing listens on this port after FreePort released it, so the connect is refused.
    int port = FreePort();
    Stream s;
    ASSERT_EQ(stropen(s.get(), STR_TCPCLI, STR_MODE_RW, ("127.0.0.1:" + std::to_string(port)).c_str()), 1);
    strsettimeout(s.get(), 0, 400);
    // the refusal shows as a connect or receive error, then a disconnection interval runs
    EXPECT_TRUE(PumpUntil(
        s.get(),
        [&] {
            auto m = Msg(s.get());
            return m.rfind("connect error", 0) == 0 || m.rfind("recv error", 0) == 0;
        },
        2000ms));
    // a listener now appears: the client connects only after the interval
    auto t0 = std::chrono::steady_clock::now();
    {
        // the port freed above is taken again by a real listener
        int s2 = ::socket(AF_INET, SOCK_STREAM, 0);
        // Lets the bind below take the port again although it was in use a moment ago.
        int one = 1;
        ::setsockopt(s2, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(s2, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        ::listen(s2, 4);
        // The client is still pumped here, since the retry also happens inside strread; a status
        // of 2 or more means it is connected.
        EXPECT_TRUE(PumpUntil(
            s.get(), [&] { return strstat(s.get(), nullptr) >= 2; }, 3000ms));
        ::close(s2);
    }
    EXPECT_LE(std::chrono::steady_clock::now() - t0, testsupport::WaitCeiling(2000ms));
}

TEST(StreamTcp, InactivityTimeoutDisconnectsAndReconnects) {
    Listener l;
    Stream s;
    ASSERT_EQ(stropen(s.get(), STR_TCPCLI, STR_MODE_RW, ("127.0.0.1:" + std::to_string(l.port())).c_str()), 1);
    // Both the inactivity timeout and the reconnection interval are 300 ms. The peer accepted
    // below sends nothing, so the silence alone ends the connection.
    strsettimeout(s.get(), 300, 300);
    uint8_t buf[16];
    strread(s.get(), buf, sizeof(buf));
    int p1 = l.Accept();
    ASSERT_GE(p1, 0);
    // the reconnection interval starts in the read that times out: stamped
    // just before each read, not after the pump returns late
    auto t0 = std::chrono::steady_clock::now();
    // The condition has a side effect: until the timeout shows, every round moves t0 forward, so
    // that it ends up just before the read that disconnected.
    EXPECT_TRUE(PumpUntil(
        s.get(),
        [&] {
            if (Msg(s.get()) == "timeout") return true;
            t0 = std::chrono::steady_clock::now();
            return false;
        },
        testsupport::WaitCeiling(2000ms)));
    PumpUntil(
        s.get(), [&] { return strstat(s.get(), nullptr) >= 2; }, testsupport::WaitCeiling(2000ms));
    // The second connection comes from the same listener. p1 is still open here, so it was the
    // timeout and not a close by the peer that led to it.
    int p2 = l.Accept(testsupport::WaitCeiling(500ms));
    EXPECT_GE(p2, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 250ms);  // waited the reconnection interval
    ::close(p1);
    if (p2 >= 0) ::close(p2);
}

TEST(StreamTcp, ServerCountsClientsAndKeepsThe33rdPending) {
    int port = FreePort();
    Stream s;
    ASSERT_EQ(stropen(s.get(), STR_TCPSVR, STR_MODE_RW, (":" + std::to_string(port)).c_str()), 1);
    uint8_t buf[64];
    // The first read finds no client, which gives status 1 and the waiting message.
    EXPECT_EQ(strread(s.get(), buf, sizeof(buf)), 0);
    EXPECT_EQ(Msg(s.get()), "waiting...");
    EXPECT_EQ(strstat(s.get(), nullptr), 1);

    std::vector<int> socks;
    socks.push_back(Connect(port));
    // One client is shown by its address; from the second on the message is a count.
    EXPECT_TRUE(PumpUntil(
        s.get(), [&] { return Msg(s.get()) == "127.0.0.1"; }, 2000ms));
    socks.push_back(Connect(port));
    EXPECT_TRUE(PumpUntil(
        s.get(), [&] { return Msg(s.get()) == "2 clients"; }, 2000ms));
    // the backlog is short: connect one at a time while the server accepts
    for (int i = 2; i < 32; i++) {
        socks.push_back(Connect(port));
        // i is the index of the socket just added, so i = 2 waits for "3 clients" and i = 31 for
        // "32 clients".
        std::string want = std::to_string(i + 1) + " clients";
        ASSERT_TRUE(PumpUntil(
            s.get(), [&] { return Msg(s.get()) == want; }, 2000ms))
            << Msg(s.get());
    }
    // The kernel completes this connect although the server has no slot left, so the socket is
    // valid but stays in the backlog.
    socks.push_back(Connect(port));
    // The condition never holds, so this just pumps for 100 ms and gives the server time to take
    // one client too many if it would.
    PumpUntil(
        s.get(), [&] { return false; }, 100ms);
    EXPECT_EQ(Msg(s.get()), "32 clients");
    // the 33rd gets nothing of a write, then is taken once a slot frees
    EXPECT_EQ(strwrite(s.get(), reinterpret_cast<const uint8_t*>("xy"), 2), 2);
    // The write goes to the accepted clients; socks[0] stands for them here, while the waiting
    // socks[32] must get nothing.
    EXPECT_EQ(RecvFor(socks[0], 300ms, 2), "xy");
    EXPECT_EQ(RecvFor(socks[32], 200ms), "");
    ::close(socks[1]);
    // Marks the socket as closed for the loop at the end, which would otherwise close the same
    // number twice.
    socks[1] = -1;
    // While pumped, the server must first notice the closed client and then accept the waiting one
    // into the free slot.
    PumpUntil(
        s.get(), [&] { return false; }, 300ms);
    EXPECT_EQ(strwrite(s.get(), reinterpret_cast<const uint8_t*>("zz"), 2), 2);
    EXPECT_EQ(RecvFor(socks[32], 500ms, 2), "zz");
    // the first client with data is read
    SendAll(socks[5], "hello");
    EXPECT_EQ(ReadStream(s.get(), 5, 1000ms), "hello");
    char text[8192];
    EXPECT_GE(strstatx(s.get(), text, sizeof(text)), 2);
    // Only the start of the report is compared, since what follows differs with ports and sockets.
    EXPECT_EQ(std::string(text).rfind("tcpsvr:\n  state   = 2\n  svr:\n    state = 2\n", 0), 0u) << text;
    for (int k : socks)
        if (k >= 0) ::close(k);
}

// ---- NTRIP client against a caster written here

namespace {

// The caster's side of a connection, played by the test: it owns the listener and the accepted
// socket. request grows across calls, so a test that expects a second request must clear it and
// reset sock first.
struct CasterPeer {
    Listener l;
    int sock = -1;
    std::string request;
    // Accepts the client while pumping it and reads its request head.
    bool AcceptRequest(stream_t* s) {
        // The client connects and sends its request only while it is read from, so accepting and
        // receiving are done in the condition, between two reads. Their waits of 1 ms and 5 ms
        // keep the client moving.
        bool ok = PumpUntil(
            s,
            [&] {
                if (sock < 0) sock = l.Accept(1ms);
                if (sock >= 0) request += RecvFor(sock, 5ms);
                return request.find("\r\n\r\n") != std::string::npos;
            },
            3000ms);
        return ok;
    }
    ~CasterPeer() {
        if (sock >= 0) ::close(sock);
    }
};

// cred carries its own "@", as in "user:pa:ss@", or is empty for a path without a user.
std::string NtripPath(const std::string& cred, int port, const std::string& mnt) {
    return cred + "127.0.0.1:" + std::to_string(port) + "/" + mnt;
}

}  // namespace

TEST(StreamNtripClient, RequestBytesAndDataAfterIcyInOrder) {
    CasterPeer c;
    Stream s;
    ASSERT_EQ(stropen(s.get(), STR_NTRIPCLI, STR_MODE_RW, NtripPath("user:pa:ss@", c.l.port(), "MOUNT").c_str()), 1);
    ASSERT_TRUE(c.AcceptRequest(s.get()));
    // The text encoded is user, colon and password as given, so the second colon stays inside the
    // password.
    EXPECT_EQ(c.request, "GET /MOUNT HTTP/1.0\r\nUser-Agent: NTRIP VESKAR/2.4.3\r\nAuthorization: Basic " +
                             B64("user:pa:ss") + "\r\n\r\n");
    // 100 data bytes in the same segment as the answer, read 40 at a time:
    // every byte arrives, in order
    std::string data;
    // The values 0 to 99 include line feed and carriage return, so the client must stop looking
    // for line ends once the answer line is over.
    for (int i = 0; i < 100; i++) data += char(i);
    ASSERT_TRUE(SendAll(c.sock, "ICY 200 OK\r\n" + data));
    // Gives all 112 bytes, 12 of answer and 100 of data, time to arrive, so that one read by the
    // client can find them together.
    std::this_thread::sleep_for(50ms);
    // The data does not fit a single 40-byte read, so what arrived along with the answer has to be
    // kept for the next reads.
    EXPECT_EQ(ReadStream(s.get(), 100, 2000ms, 40), data);
    EXPECT_EQ(Msg(s.get()), "127.0.0.1/MOUNT");
    ASSERT_TRUE(SendAll(c.sock, "tail"));
    EXPECT_EQ(ReadStream(s.get(), 4, 2000ms, 40), "tail");

    char text[4096];
    strstatx(s.get(), text, sizeof(text));
    // The comparison stops before the port line, which changes from run to run.
    EXPECT_EQ(std::string(text).substr(0, std::string(text).find("    port")),
              "ntrip:\n  state   = 2\n  type    = 1\n  nb      = 0\n  url     = \n  mntpnt  = MOUNT\n"
              "  user    = user\n  str     = \n  svr:\n    state = 2\n    saddr = 127.0.0.1\n");
    // The report shows the user but neither the password nor a field for it.
    EXPECT_EQ(std::string(text).find("pa:ss"), std::string::npos) << text;
    EXPECT_EQ(std::string(text).find("passwd"), std::string::npos) << text;
}

// Each row sends an answer in one or more segments and checks where the client ends up: state 2 is
// connected, state 0 is dropped and waiting to reconnect.
TEST(StreamNtripClient, AnswersThatResetOrConnect) {
    struct Case {
        const char* name;
        std::string mnt;
        std::vector<std::string> segments;
        std::string msg;       // message afterwards
        int state;             // NTRIP state afterwards
        std::string readback;  // what the stream delivers (connected cases)
    } cases[] = {
        {"split ICY", "M", {"ICY 200", " OK\r\nxyz"}, "127.0.0.1/M", 2, "xyz"},
        {"source table with a mount point", "M", {"SOURCETABLE 200 OK\r\nSTR;A\r\n"}, "no mountp. reconnect...", 0, ""},
        {"refusal", "M", {"HTTP/1.0 401 Unauthorized\r\n\r\n"}, "HTTP/1.0 401 Unauthorized", 0, ""},
        {"source table asked",
         "",
         {"SOURCETABLE 200 OK\r\nSTR;A;B\r\nENDSOURCETABLE\r\n"},
         "source table received",
         2,
         "SOURCETABLE 200 OK\r\nSTR;A;B\r\nENDSOURCETABLE\r\n"},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        CasterPeer c;
        Stream s;
        ASSERT_EQ(stropen(s.get(), STR_NTRIPCLI, STR_MODE_RW, NtripPath("", c.l.port(), k.mnt).c_str()), 1);
        // No inactivity timeout, and 300 ms before a new attempt, so only the answer itself can
        // end the connection.
        strsettimeout(s.get(), 0, 300);
        ASSERT_TRUE(c.AcceptRequest(s.get()));
        // Without a mount point the client asks for the source table, with an Accept line and a
        // Connection line in the head.
        if (k.mnt.empty()) {
            EXPECT_EQ(c.request,
                      "GET / HTTP/1.0\r\nUser-Agent: NTRIP VESKAR/2.4.3\r\nAccept: */*\r\n"
                      "Connection: close\r\n\r\n");
        }
        auto* nt = static_cast<ntrip_t*>(s->portctl);
        std::string got;
        // the reconnection interval starts in the read that takes the answer:
        // stamped just before each read
        auto cut = std::chrono::steady_clock::now();
        // Each segment is pumped before the next is sent. State 1 means the request is out and the
        // answer incomplete: after "ICY 200" without a line end the client must stay there for the
        // full 150 ms.
        for (size_t i = 0; i < k.segments.size(); i++) {
            ASSERT_TRUE(SendAll(c.sock, k.segments[i]));
            const bool last = i + 1 == k.segments.size();
            PumpUntil(
                s.get(),
                [&] {
                    if (nt->state != 1) return true;
                    cut = std::chrono::steady_clock::now();
                    return false;
                },
                last ? testsupport::WaitCeiling(150ms) : 150ms, &got);
            if (!last) {
                EXPECT_EQ(nt->state, 1);  // waits for the rest
            }
        }
        EXPECT_TRUE(PumpUntil(
            s.get(), [&] { return Msg(s.get()) == k.msg; }, testsupport::WaitCeiling(1000ms), &got))
            << Msg(s.get());
        if (k.state == 2) {
            EXPECT_EQ(nt->state, 2);
            // The pumping above may already have read some of the data into got, so only the rest
            // is asked for here. The source table is delivered with its own first line.
            got += ReadStream(s.get(), k.readback.size() - got.size(), testsupport::WaitCeiling(300ms));
            EXPECT_EQ(got, k.readback);
        } else {
            // a new attempt follows after the reconnection interval
            ::close(c.sock);
            c.sock = -1;
            // With the old request still in place, AcceptRequest would report success at once
            // without a new connection.
            c.request.clear();
            EXPECT_TRUE(c.AcceptRequest(s.get()));
            // The bound lies a little below the 300 ms set above.
            EXPECT_GE(std::chrono::steady_clock::now() - cut, 250ms);
        }
    }
}

// The client connects to the proxy and names the caster in the request line, so the host
// "caster.example" never has to resolve.
TEST(StreamNtripClient, ProxyRequestLineNamesTheCaster) {
    SettingsGuard guard;
    CasterPeer proxy;
    strsetproxy(("127.0.0.1:" + std::to_string(proxy.l.port())).c_str());
    Stream s;
    ASSERT_EQ(stropen(s.get(), STR_NTRIPCLI, STR_MODE_RW, "caster.example:2101/MOUNT"), 1);
    ASSERT_TRUE(proxy.AcceptRequest(s.get()));
    EXPECT_EQ(proxy.request.substr(0, proxy.request.find("\r\n")), "GET http://caster.example:2101/MOUNT HTTP/1.0");
}

// This side uploads, so the test drives the connection with strwrite where the client tests use
// strread.
TEST(StreamNtripServer, UploadsAfterOk) {
    CasterPeer c;
    Stream s;
    // The user is empty and only the password is sent. The text after the mount point goes out in
    // the STR line.
    ASSERT_EQ(stropen(s.get(), STR_NTRIPSVR, STR_MODE_RW, NtripPath(":secret@", c.l.port(), "MP:STR;MP;x").c_str()), 1);
    uint8_t b[1] = {0};
    bool ok = false;
    auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(3000ms);
    while (std::chrono::steady_clock::now() < until && c.request.find("\r\n\r\n") == std::string::npos) {
        // A write of zero bytes moves the connection along without putting any data into the
        // stream.
        strwrite(s.get(), b, 0);
        if (c.sock < 0) c.sock = c.l.Accept(1ms);
        if (c.sock >= 0) c.request += RecvFor(c.sock, 5ms);
    }
    EXPECT_EQ(c.request, "SOURCE secret MP\r\nSource-Agent: NTRIP VESKAR/2.4.3\r\nSTR: STR;MP;x\r\n\r\n");
    ASSERT_TRUE(SendAll(c.sock, "ICY 200 OK\r\n"));
    until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(2000ms);
    // The write returns 4 only once the answer has been taken in. The loop ends at that first
    // success, so the data is sent a single time.
    while (!ok && std::chrono::steady_clock::now() < until)
        ok = strwrite(s.get(), reinterpret_cast<const uint8_t*>("rtcm"), 4) == 4;
    EXPECT_TRUE(ok);
    EXPECT_EQ(RecvFor(c.sock, 300ms, 4), "rtcm");
}

// ---- the engine's caster with clients written here

namespace {

// An engine caster on a free port. port is set before the constructor body runs and is used there
// in the path: "user:pw@" gives "user:pw@:40123/MOUNT:RTCM 3;1004(1)", and empty credentials give
// a path that starts at the colon.
struct CasterRun {
    Stream s;
    int port = FreePort();
    explicit CasterRun(const std::string& cred, const std::string& mnt = "MOUNT") {
        std::string path = cred + ":" + std::to_string(port) + "/" + mnt + ":RTCM 3;1004(1)";
        // A constructor cannot use ASSERT, which returns from its function, so a failed open is
        // thrown with the stream's message.
        if (stropen(s.get(), STR_NTRIPCAS, STR_MODE_RW, path.c_str()) != 1) throw std::runtime_error(Msg(s.get()));
    }
    // Sends a request and pumps the caster until the client got an answer or was closed.
    std::string Ask(int sock, const std::string& req, std::chrono::milliseconds t = 1000ms) {
        SendAll(sock, req);
        std::string got;
        uint8_t b[256];
        // The loop ends early only when the caster closes the connection. A client that is served
        // stays connected, so its call takes the whole time t.
        auto until = std::chrono::steady_clock::now() + t;
        while (std::chrono::steady_clock::now() < until) {
            // This read is what makes the caster accept, parse and answer. Its result is dropped,
            // so data sent by a client should be awaited with ReadStream, not here.
            strread(s.get(), b, sizeof(b));
            pollfd p{sock, POLLIN, 0};
            if (::poll(&p, 1, 2) > 0) {
                char c[4096];
                ssize_t n = ::recv(sock, c, sizeof(c), 0);
                if (n <= 0) break;
                got.append(c, size_t(n));
            }
        }
        return got;
    }
};

const std::string kUa = "User-Agent: NTRIP test\r\n";

}  // namespace

// All rows run against one caster, each on a new connection, so a refused client must not disturb
// the next one. The last row also checks that data flows both ways.
TEST(StreamNtripCaster, RequestTable) {
    CasterRun cas("user:pw@");
    const std::string auth = "Authorization: Basic " + B64("user:pw") + "\r\n";
    struct Case {
        const char* name;
        std::string req;
        std::string answer_prefix;  // empty: closed without an answer
        bool served;
    } cases[] = {
        {"other mount", "GET /OTHER HTTP/1.0\r\n" + kUa + auth + "\r\n", "SOURCETABLE 200 OK\r\n", false},
        {"no auth", "GET /MOUNT HTTP/1.0\r\n" + kUa + "\r\n", "HTTP/1.0 401 Unauthorized\r\n", false},
        {"wrong auth", "GET /MOUNT HTTP/1.0\r\n" + kUa + "Authorization: Basic " + B64("user:px") + "\r\n\r\n",
         "HTTP/1.0 401 Unauthorized\r\n", false},
        {"HTTP/2.0", "GET /MOUNT HTTP/2.0\r\n" + kUa + auth + "\r\n", "", false},
        {"no User-Agent", "GET /MOUNT HTTP/1.0\r\n" + auth + "\r\n", "", false},
        {"good", "GET /MOUNT HTTP/1.1\r\n" + kUa + auth + "\r\n", "ICY 200 OK\r\n", true},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        int sock = Connect(cas.port);
        ASSERT_GE(sock, 0);
        std::string got = cas.Ask(sock, k.req, 400ms);
        // A request the caster does not accept as NTRIP gets no answer at all, not even an error
        // line.
        if (k.answer_prefix.empty())
            EXPECT_EQ(got, "");
        else
            EXPECT_EQ(got.substr(0, k.answer_prefix.size()), k.answer_prefix) << got;
        if (k.answer_prefix == "SOURCETABLE 200 OK\r\n") {
            EXPECT_NE(got.find("\r\n\r\nSTR;MOUNT;RTCM 3;1004(1)\r\nENDSOURCETABLE\r\n"), std::string::npos) << got;
            size_t cl = got.find("Content-Length: ");
            ASSERT_NE(cl, std::string::npos);
            // The number starts 16 characters on, after "Content-Length: ". It must equal the
            // bytes that follow the blank line, hence the 4 taken off for the CR LF pairs.
            EXPECT_EQ(std::stoul(got.substr(cl + 16)), got.size() - got.find("\r\n\r\n") - 4);
        }
        if (k.served) {
            EXPECT_EQ(strwrite(cas.s.get(), reinterpret_cast<const uint8_t*>("DATA"), 4), 4);
            EXPECT_EQ(RecvFor(sock, 300ms, 4), "DATA");
            SendAll(sock, "$GPGGA");
            EXPECT_EQ(ReadStream(cas.s.get(), 6, 1000ms), "$GPGGA");
        }
        ::close(sock);
    }
}

TEST(StreamNtripCaster, SplitHeadIsWaitedFor) {
    CasterRun cas("");
    int sock = Connect(cas.port);
    // The request line has come but not the blank line that ends the head, so the caster must
    // neither answer nor refuse yet.
    EXPECT_EQ(cas.Ask(sock, "GET /MOUNT HTTP/1.0\r\n", 200ms), "");
    EXPECT_EQ(cas.Ask(sock, kUa + "\r\n", 400ms), "ICY 200 OK\r\n");
    ::close(sock);
}

TEST(StreamNtripCaster, UserWithEmptyPasswordIsChecked) {
    // A user without a password still turns the check on. The client has to send the encoded form
    // of "user:", with the colon and nothing after it.
    CasterRun cas("user@");
    int a = Connect(cas.port);
    EXPECT_EQ(cas.Ask(a, "GET /MOUNT HTTP/1.0\r\n" + kUa + "\r\n", 400ms), "HTTP/1.0 401 Unauthorized\r\n");
    ::close(a);
    int b = Connect(cas.port);
    EXPECT_EQ(cas.Ask(b, "GET /MOUNT HTTP/1.0\r\n" + kUa + "Authorization: Basic " + B64("user:") + "\r\n\r\n", 400ms),
              "ICY 200 OK\r\n");
    ::close(b);
}

TEST(StreamNtripCaster, ClientThatStopsReadingIsDropped) {
    SettingsGuard guard;
    // Set before the caster is opened, since a stream takes its settings at that point; the small
    // buffer helps to fill the connection sooner.
    strsettings().buffsize = 4096;
    CasterRun cas("");
    int slow = Connect(cas.port);
    ASSERT_EQ(cas.Ask(slow, "GET /MOUNT HTTP/1.0\r\n" + kUa + "\r\n", 300ms), "ICY 200 OK\r\n");
    auto* c = static_cast<ntripc_t*>(cas.s->portctl);
    std::string block(65536, 'x');
    // The client never reads, so its connection fills up. Up to 200 blocks of 64 KiB, about 13 MB,
    // are offered, and the loop stops as soon as the caster has given the client up.
    for (int i = 0; i < 200 && c->con[0].state; i++)
        strwrite(cas.s.get(), reinterpret_cast<const uint8_t*>(block.data()), int(block.size()));
    EXPECT_EQ(c->con[0].state, 0);
    // The NTRIP entry and the TCP client below it must be freed together.
    EXPECT_EQ(c->tcp->cli[0].state, 0);
    ::close(slow);
}

// ---- serial port on a pty pair

TEST(StreamSerial, PtyReadsWritesRelaysAndChangesBitRate) {
    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    // "/dev/pts/3" becomes "pts/3", because the stream path names the device without its
    // directory.
    std::string dev = std::string(name).substr(5);  // below /dev/
    int relay_port = FreePort();
    Stream s;
    // After the device come bit rate, data bits, parity, stop bits and flow control; the number
    // after "#" is a TCP port where clients get a copy of what the serial port delivers.
    std::string path = dev + ":115200:8:E:1:off#" + std::to_string(relay_port);
    ASSERT_EQ(stropen(s.get(), STR_SERIAL, STR_MODE_RW, path.c_str()), 1) << Msg(s.get());
    EXPECT_EQ(Msg(s.get()), std::string(name));
    termios ios{};
    auto* ser = static_cast<serialdev_t*>(s->portctl);
    ::tcgetattr(ser->dev, &ios);
    EXPECT_EQ(::cfgetospeed(&ios), speed_t(B115200));  // a pty keeps 8N1 whatever is asked
    EXPECT_FALSE(ios.c_cflag & CRTSCTS);

    // bytes from the port reach the reader and the relay clients
    int rc = Connect(relay_port);
    ASSERT_GE(rc, 0);
    ASSERT_EQ(::write(master, "first", 5), 5);
    EXPECT_EQ(ReadStream(s.get(), 5, 1000ms), "first");  // accepts the relay client first
    ASSERT_EQ(::write(master, "second", 6), 6);
    EXPECT_EQ(ReadStream(s.get(), 6, 1000ms), "second");
    // The relay client was connected before the first bytes were written, so it must have both
    // pieces in order.
    EXPECT_EQ(RecvFor(rc, 300ms), "firstsecond");

    // commands go to the port; !BRATE reopens it with the new rate in its path
    strsendcmd(s.get(), "CMD1\n");
    EXPECT_EQ(ReadFd(master, 300ms), "CMD1\r\n");
    // The last line has no line end and must still be sent. CMD2 has to follow the reopening, so
    // it goes out at the new rate.
    strsendcmd(s.get(), "!BRATE9600\nCMD2");
    // Only the rate field of the stored path changes; the other fields and the relay port are
    // kept, so the reopened port has the same setup.
    EXPECT_EQ(std::string(s->path), dev + ":9600:8:E:1:off#" + std::to_string(relay_port));
    EXPECT_EQ(s->state, 1);
    // The port was reopened, so the record and its descriptor are fetched again instead of using
    // the earlier pointer.
    ser = static_cast<serialdev_t*>(s->portctl);
    ::tcgetattr(ser->dev, &ios);
    EXPECT_EQ(::cfgetospeed(&ios), speed_t(B9600));
    EXPECT_EQ(ReadFd(master, 300ms), "CMD2\r\n");
    EXPECT_EQ(strstat(s.get(), nullptr), 2);  // no error, nothing moved for 300 ms
    ::close(rc);
    ::close(slave);
    ::close(master);
}

TEST(StreamSerial, PathFieldsAndFailures) {
    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    std::string dev = std::string(name).substr(5);
    {
        Stream s;
        // Two stop bits show as CSTOPB and "rts" as CRTSCTS in the terminal flags; the lower-case
        // parity letter is accepted as well.
        ASSERT_EQ(stropen(s.get(), STR_SERIAL, STR_MODE_RW, (dev + ":57600:7:o:2:rts").c_str()), 1);
        termios ios{};
        ::tcgetattr(static_cast<serialdev_t*>(s->portctl)->dev, &ios);
        EXPECT_EQ(::cfgetospeed(&ios), speed_t(B57600));
        EXPECT_TRUE(ios.c_cflag & CSTOPB);
        EXPECT_TRUE(ios.c_cflag & CRTSCTS);
        // Without a number the command sets 9600 and leaves the remaining fields as they were.
        strsendcmd(s.get(), "!BRATE");
        EXPECT_EQ(std::string(s->path), dev + ":9600:7:o:2:rts");
    }
    {
        Stream s;  // device alone: 9600 8N1; !BRATE appends the rate
        ASSERT_EQ(stropen(s.get(), STR_SERIAL, STR_MODE_RW, dev.c_str()), 1);
        termios ios{};
        ::tcgetattr(static_cast<serialdev_t*>(s->portctl)->dev, &ios);
        EXPECT_EQ(::cfgetospeed(&ios), speed_t(B9600));
        EXPECT_EQ(ios.c_cflag & (CSTOPB | CRTSCTS), tcflag_t(0));
        strsendcmd(s.get(), "!BRATE115200");
        EXPECT_EQ(std::string(s->path), dev + ":115200");
        // nobody reads the master: a write the port takes only partly marks the error
        std::string block(65536, 'x');
        // The pty's buffer is limited and never drained, so the writes soon stop being taken in
        // full. The count of 64 only bounds the loop; the check after it decides.
        for (int i = 0; i < 64 && strstat(s.get(), nullptr) != -1; i++)
            strwrite(s.get(), reinterpret_cast<const uint8_t*>(block.data()), int(block.size()));
        EXPECT_EQ(strstat(s.get(), nullptr), -1);
    }
    Stream bad;
    EXPECT_EQ(stropen(bad.get(), STR_SERIAL, STR_MODE_RW, "no-such-tty-here"), 0);
    // Compares the start of the message only, as the part in brackets depends on the system's
    // error.
    EXPECT_EQ(Msg(bad.get()).rfind("/dev/no-such-tty-here open error (", 0), 0u);
    Stream rate;
    // The device exists, so it is the unsupported rate that makes this open fail.
    EXPECT_EQ(stropen(rate.get(), STR_SERIAL, STR_MODE_RW, (dev + ":12345").c_str()), 0);
    ::close(slave);
    ::close(master);
}

// A failed lookup has to count as a disconnection, or each read would start another lookup at
// once.
TEST(StreamTcp, LookupFailureWaitsTheReconnectionInterval) {
    SettingsGuard guard;
    strsettings().ticonnect = 400;
    Stream s;
    // The open succeeds even with an empty host, because the address is looked up at the first
    // read.
    ASSERT_EQ(stropen(s.get(), STR_TCPCLI, STR_MODE_RW, ":2101"), 1);  // no host to look up
    uint8_t buf[8];
    EXPECT_EQ(strread(s.get(), buf, sizeof(buf)), 0);
    EXPECT_EQ(Msg(s.get()), "address error ()");
    auto* cli = static_cast<tcpcli_t*>(s->portctl);
    // The tick of the last disconnection. It moves with every failed attempt, so watching it shows
    // when the client tried again.
    uint32_t first = cli->svr.tick_dis;
    PumpUntil(
        s.get(), [&] { return false; }, 200ms);
    // Half of the 400 ms interval has been pumped, so the tick must not have moved.
    EXPECT_EQ(cli->svr.tick_dis, first);  // no second attempt yet
    PumpUntil(
        s.get(), [&] { return cli->svr.tick_dis != first; }, 1000ms);
    // The difference of unsigned ticks stays right even if the counter wraps between the two
    // attempts. The bound lies just under the interval of 400.
    EXPECT_GE(cli->svr.tick_dis - first, 380u);
}

TEST(StreamNtripCaster, ServesTheEnginesOwnClient) {
    CasterRun cas("rover:pw@");
    Stream cli;
    std::string path = "rover:pw@127.0.0.1:" + std::to_string(cas.port) + "/MOUNT";
    ASSERT_EQ(stropen(cli.get(), STR_NTRIPCLI, STR_MODE_RW, path.c_str()), 1);
    auto* c = static_cast<ntripc_t*>(cas.s->portctl);
    uint8_t b[64];
    auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(2000ms);
    // Client and caster share this thread, so each round pumps both: the client to connect and
    // ask, the caster to accept and answer.
    while (!c->con[0].state && std::chrono::steady_clock::now() < until) {
        strread(cli.get(), b, sizeof(b));
        strread(cas.s.get(), b, sizeof(b));
    }
    ASSERT_EQ(c->con[0].state, 1);
    std::string frames;
    // 3000 bytes that change at every step, from 0xd3 to 0xd2 and on through all byte values, so a
    // lost or swapped byte shows up in the comparison.
    for (int i = 0; i < 3000; i++) frames += char(0xd3 ^ i);
    EXPECT_EQ(strwrite(cas.s.get(), reinterpret_cast<const uint8_t*>(frames.data()), int(frames.size())),
              int(frames.size()));
    // Only the client is pumped here, so the caster must have passed on all 3000 bytes within the
    // one write above.
    EXPECT_EQ(ReadStream(cli.get(), frames.size(), 2000ms), frames);
    char text[4096];
    EXPECT_EQ(strstatx(cas.s.get(), text, sizeof(text)), 3);  // bytes moved just now
    // The caster knows the password for its checks, but the status report must not contain it.
    EXPECT_EQ(std::string(text).find("pw"), std::string::npos) << text;
}
