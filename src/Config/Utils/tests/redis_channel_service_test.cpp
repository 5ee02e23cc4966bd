#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>

#include "Config/Utils/MyRedisAdapter.h"
#include "net_test_support.h"
#include "sanitizers.h"

using namespace felmar;
using namespace utiltest;

namespace {

// Channel names of this test process alone: the server is shared.
std::string channel(const std::string& what) {
    static const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}());
    return "felmar-test-" + tag + "-" + what;
}

std::string pattern(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>(seed + i * 7 % 251);  // NUL bytes included
    return s;
}

class RedisChannel : public LogFiles {
protected:
    void SetUp() override {
        LogFiles::SetUp();
        addr = testsupport::RedisAddress();
    }
    void open(MyRedisAdapter& a) { a.m_setIpPort(addr->host, addr->port); }
    std::optional<testsupport::HostPort> addr;
};

TEST_F(RedisChannel, RoundTripSplitsLargePayloadsOverCarryOver) {
    REQUIRE_SERVICE(addr, "FELMAR_TEST_REDIS");
    MyRedisAdapter reader, writer;
    open(reader);
    open(writer);
    const std::string ch = channel("stream");
    EXPECT_TRUE(reader.m_addSubscribe(ch));  // before any connection: recorded only
    EXPECT_TRUE(reader.m_addSubscribe(ch));
    EXPECT_EQ(reader.m_subscriptions().size(), 1u);
    EXPECT_FALSE(reader.m_isConnected());
    EXPECT_TRUE(reader.m_initRedis());

    const std::string a = pattern(3000, 1), b = pattern(500, 9), e = pattern(596, 4);
    ASSERT_TRUE(writer.m_writeSync(ch, a.data(), 3000));
    ASSERT_TRUE(writer.m_writeSync(ch, b.data(), 500));
    ASSERT_TRUE(writer.m_writeSync(ch, e.data(), 596));

    char buf[1024];
    std::string got;
    auto read = [&](int expect) {
        int n = reader.m_readSync(buf, 1024);
        EXPECT_EQ(n, expect);
        if (n > 0) got.append(buf, n);
    };
    read(1024);
    EXPECT_EQ(reader.m_carrySize(), 3000 - 1024);
    read(1024);  // from the carry-over alone
    read(1024);  // the last 952 bytes, then 72 of the next message
    EXPECT_EQ(reader.m_carrySize(), 500 - 72);
    read(1024);  // 428 carried, then all 596 of the third message
    EXPECT_EQ(reader.m_carrySize(), 0);
    EXPECT_EQ(got, a + b + e);

    // A carry-over as large as the capacity: the read still takes the next
    // message and keeps all of it; an empty payload places nothing.
    const std::string c = pattern(2048, 3), d = pattern(10, 5);
    ASSERT_TRUE(writer.m_writeSync(ch, c.data(), 2048));
    ASSERT_TRUE(writer.m_writeSync(ch, d.data(), 10));
    ASSERT_TRUE(writer.m_writeSync(ch, "", 0));
    got.clear();
    read(1024);
    read(1024);
    EXPECT_EQ(reader.m_carrySize(), 10);
    read(10);
    EXPECT_EQ(got, c + d);

    const std::string s = statText();
    EXPECT_EQ(count_of(s, "subscribe " + ch + " success"), 1);
    EXPECT_EQ(count_of(s, "connect redis success"), 2);
}

TEST_F(RedisChannel, MessagesAheadOfASubscribeConfirmationAreKept) {
    REQUIRE_SERVICE(addr, "FELMAR_TEST_REDIS");
    MyRedisAdapter reader, writer;
    open(reader);
    open(writer);
    const std::string one = channel("one"), two = channel("two");
    reader.m_addSubscribe(one);
    ASSERT_TRUE(reader.m_initRedis());
    ASSERT_TRUE(writer.m_writeSync(one, "first", 5));
    // The message on "one" is on the wire before the confirmation of "two".
    EXPECT_TRUE(reader.m_addSubscribe(two));
    ASSERT_TRUE(writer.m_writeSync(two, "second", 6));
    EXPECT_EQ(reader.m_readPack(), "first");
    EXPECT_EQ(reader.m_readPack(), "second");
    EXPECT_TRUE(reader.m_addSubscribe(two));  // sent again while connected, listed once
    EXPECT_EQ(reader.m_subscriptions().size(), 2u);
    EXPECT_EQ(count_of(statText(), "subscribe " + two + " success"), 2);
}

TEST_F(RedisChannel, ASilentChannelReturnsNothingAfterTheReadWait) {
    REQUIRE_SERVICE(addr, "FELMAR_TEST_REDIS");
    MyRedisAdapter reader, writer;
    open(reader);
    open(writer);
    const std::string ch = channel("silent");
    reader.m_addSubscribe(ch);
    ASSERT_TRUE(reader.m_initRedis());
    reader.m_setReadWaitMs(200);
    char buf[64];
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(reader.m_readSync(buf, sizeof(buf)), 0);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(waited, 0.15);
    EXPECT_LT(waited, 5.0 * testsupport::kWaitCeilingScale);
    // no error: the connection is kept and the next message still arrives
    EXPECT_EQ(count_of(statText(), "connect redis success"), 1);
    reader.m_setReadWaitMs(5000);
    ASSERT_TRUE(writer.m_writeSync(ch, "late", 4));
    EXPECT_EQ(reader.m_readSync(buf, sizeof(buf)), 4);
    EXPECT_EQ(std::string(buf, 4), "late");
}

TEST_F(RedisChannel, PublishOnASubscribedConnectionFailsWithTheServersText) {
    REQUIRE_SERVICE(addr, "FELMAR_TEST_REDIS");
    MyRedisAdapter a;
    open(a);
    a.m_addSubscribe(channel("busy"));
    a.m_initRedis();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(a.m_writeSync(channel("busy"), "x", 1));
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("redis error for writeSync: "), std::string::npos);
    EXPECT_NE(statText().find("redis error for writeSync: "), std::string::npos);
    EXPECT_FALSE(a.m_writeSync(channel("busy"), nullptr, 4));
    EXPECT_FALSE(a.m_writeSync(channel("busy"), "x", -1));
}

TEST_F(RedisChannel, ServerClosingMidReadReconnectsAndResubscribes) {
    REQUIRE_SERVICE(addr, "FELMAR_TEST_REDIS");
    // The reader goes through a relay the test cuts: the shared server itself
    // is never touched.
    Relay relay(addr->host, addr->port);
    MyRedisAdapter reader, writer;
    reader.m_setIpPort("127.0.0.1", relay.port());
    reader.m_setRetryMs(200);
    reader.m_setReadWaitMs(5000);  // longer than the cut takes to come
    open(writer);
    const std::string ch = channel("cut");
    reader.m_addSubscribe(ch);
    ASSERT_TRUE(reader.m_initRedis());
    const std::string big = pattern(1100, 2);
    ASSERT_TRUE(writer.m_writeSync(ch, big.data(), 1100));
    char buf[1024];
    ASSERT_EQ(reader.m_readSync(buf, 1000), 1000);
    EXPECT_EQ(reader.m_carrySize(), 100);

    relay.cutAfter(300);
    // 100 carried bytes, then the wait that the cut ends: the read reconnects,
    // subscribes again and returns what it had placed.
    EXPECT_EQ(reader.m_readSync(buf, 1024), 100);
    EXPECT_EQ(std::string(buf, 100), big.substr(1000));
    EXPECT_EQ(relay.accepted(), 2);
    ASSERT_TRUE(writer.m_writeSync(ch, "after", 5));
    EXPECT_EQ(reader.m_readPack(), "after");
    const std::string s = statText();
    EXPECT_EQ(count_of(s, "subscribe " + ch + " success"), 2);
    EXPECT_EQ(count_of(s, "ip = 127.0.0.1,port = " + std::to_string(relay.port()) + ", connect redis success"), 2);
}

}  // namespace
