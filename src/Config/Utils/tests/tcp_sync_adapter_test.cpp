#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "Config/Utils/TcpSyncAdapter.h"
#include "net_test_support.h"
#include "sanitizers.h"

using namespace felmar;
using namespace utiltest;
using namespace std::chrono_literals;

namespace {

TEST(TcpSyncPath, AddressAndPortOfStreamPaths) {
    struct Case {
        const char* path;
        const char* address;
        const char* port;
    } cases[] = {
        {"127.0.0.1:2101", "127.0.0.1", "2101"},
        {"user:secret@caster.example:2101/MOUNT:nmea", "caster.example", "2101"},
        {"a@b:c@10.0.0.1:99/M", "10.0.0.1", "99"},  // the last "@" starts the address
        {"host/MOUNT:5", "host", ""},
        {"host", "host", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        std::string a, p;
        TcpSyncAdapter::s_splitPath(c.path, &a, &p);
        EXPECT_EQ(a, c.address) << c.path;
        EXPECT_EQ(p, c.port) << c.path;
    }
    std::string a;
    TcpSyncAdapter::s_splitPath(std::string(600, 'h'), &a, nullptr);
    EXPECT_EQ(a.size(), 255u);
}

class TcpSync : public LogFiles {
protected:
    // Connects with short timings; the peer's side of the connection or -1.
    int open(TcpSyncAdapter& tcp, Listener& peer) {
        tcp.m_setTiming(fast);
        if (!tcp.m_connect("127.0.0.1:" + std::to_string(peer.port()))) return -1;
        return peer.accept(2000);
    }
    TcpSyncAdapter::Timing fast{100, 600, 100};
    // Until the statistics log holds the line n times, or the ceiling passes.
    void awaitStat(const std::string& line, int n) const {
        const auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(3s);
        while (count_of(statText(), line) < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
    }
};

TEST_F(TcpSync, ReadsFromAPeerIgnoringTheMountpointAndCredentials) {
    Listener peer;
    TcpSyncAdapter tcp;
    tcp.m_setTiming(fast);
    ASSERT_TRUE(tcp.m_connect("user:pw@127.0.0.1:" + std::to_string(peer.port()) + "/MOUNT:str"));
    EXPECT_GE(tcp.m_socket(), 0);
    EXPECT_EQ(tcp.m_port(), peer.port());
    int c = peer.accept(2000);
    ASSERT_GE(c, 0);
    send_all(c, "0123456789");
    char buf[4];
    int n = tcp.m_readSync(buf, sizeof(buf));
    EXPECT_EQ(n, 4);  // what one receive brings, at most the capacity
    EXPECT_EQ(std::string(buf, 4), "0123");
    char rest[64];
    std::string got;
    while (got.size() < 6) {
        int k = tcp.m_readSync(rest, sizeof(rest));
        ASSERT_GE(k, 1);
        got.append(rest, k);
    }
    EXPECT_EQ(got, "456789");
    EXPECT_NE(statText().find("connect success"), std::string::npos);
    ::close(c);
}

TEST_F(TcpSync, ShortSilenceIsReportedWithoutReconnecting) {
    Listener peer;
    TcpSyncAdapter tcp;
    int c = open(tcp, peer);
    ASSERT_GE(c, 0);
    // sent after two reported time-outs, not after a fixed pause: a reader
    // that starts late would otherwise see a shorter silence
    std::thread late([this, c] {
        awaitStat("continue for next cycle", 2);
        send_all(c, "late");
    });
    char buf[16];
    int n = tcp.m_readSync(buf, sizeof(buf));
    late.join();
    EXPECT_EQ(std::string(buf, n), "late");
    const std::string s = statText();
    EXPECT_GE(count_of(s, "no data,recv is return because of timeout"), 2);
    EXPECT_GE(count_of(s, "continue for next cycle"), 2);
    EXPECT_EQ(count_of(s, "connection lost"), 0);
    EXPECT_NE(traceText().find("no data,recv is return because of timeout"), std::string::npos);
    EXPECT_EQ(peer.accept(50), -1);  // no second connection
    ::close(c);
}

TEST_F(TcpSync, LongSilenceReconnectsAndReadsTheNewConnection) {
    Listener peer;
    TcpSyncAdapter tcp;
    int first = open(tcp, peer);
    ASSERT_GE(first, 0);
    int second = -1;
    std::thread server([&] {
        second = peer.accept(5000);  // after about 600 ms of silence
        if (second >= 0) send_all(second, "fresh");
    });
    auto t0 = std::chrono::steady_clock::now();
    char buf[16];
    int n = tcp.m_readSync(buf, sizeof(buf));
    auto waited = std::chrono::steady_clock::now() - t0;
    server.join();
    ASSERT_GE(second, 0);
    EXPECT_EQ(std::string(buf, n), "fresh");
    EXPECT_GE(waited, 600ms);
    EXPECT_LT(waited, testsupport::WaitCeiling(3s));  // a loaded machine reconnects late, never early
    const std::string s = statText();
    EXPECT_EQ(count_of(s, "close socket"), 1);
    EXPECT_EQ(count_of(s, "connection lost,reconnecting..."), 1);
    // The silence is a time, not a number of time-outs: a slow thread makes
    // fewer, none shorter than the receive time-out, each but the last going on.
    const int timeouts = count_of(s, "no data");
    EXPECT_GE(timeouts, 1);
    EXPECT_LE(timeouts, int(waited / 100ms) + 1);
    EXPECT_EQ(count_of(s, "continue for next cycle"), timeouts - 1);
    ::close(first);
    ::close(second);
}

TEST_F(TcpSync, PeerCloseReconnectsEveryRetryUntilThePeerListensAgain) {
    // a port nothing else takes while the peer is away
    auto peer = std::make_unique<Listener>(free_port());
    const int port = peer->port();
    TcpSyncAdapter tcp;
    int c = open(tcp, *peer);
    ASSERT_GE(c, 0);
    peer->close();
    ::close(c);  // closed at once: no wait for the silence limit
    std::string sent;
    std::thread server([&] {
        awaitStat("connecting stream socket error", 2);  // refused twice first
        Listener again(port);
        int d = again.accept(5000);
        if (d >= 0) {
            send_all(d, "back");
            std::this_thread::sleep_for(100ms);
            ::close(d);
        }
    });
    testing::internal::CaptureStdout();
    char buf[16];
    int n = tcp.m_readSync(buf, sizeof(buf));
    const std::string console = testing::internal::GetCapturedStdout();
    server.join();
    EXPECT_EQ(std::string(buf, n), "back");
    const std::string s = statText();
    EXPECT_EQ(count_of(s, "no data"), 0);
    EXPECT_EQ(count_of(s, "close socket"), 1);
    EXPECT_GE(count_of(s, "connecting stream socket error"), 2);  // attempts 100 ms apart
    EXPECT_NE(console.find("connection lost,reconnecting..."), std::string::npos);
    EXPECT_NE(console.find("Connect success"), std::string::npos);
}

TEST_F(TcpSync, FailedOpeningsHoldNoSocket) {
    TcpSyncAdapter tcp;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(tcp.m_connect("no-such-host.invalid:2101/M"));
    EXPECT_EQ(tcp.m_socket(), -1);
    const int closed = free_port();
    EXPECT_FALSE(tcp.m_connect("127.0.0.1:" + std::to_string(closed)));
    EXPECT_EQ(tcp.m_socket(), -1);
    EXPECT_EQ(tcp.m_openTcp("127.0.0.1", closed), -1);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("ip = no-such-host.invalid,port = 2101,opening stream socket error"), std::string::npos);
    EXPECT_NE(console.find("connecting stream socket error"), std::string::npos);
    EXPECT_NE(traceText().find("opening stream socket error"), std::string::npos);
    char buf[8];
    TcpSyncAdapter never;
    EXPECT_EQ(never.m_readSync(buf, sizeof(buf)), 0);  // never opened: nothing to reconnect to
}

}  // namespace
