#include <fcntl.h>
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Config/Utils/MyRedisAdapter.h"
#include "net_test_support.h"
#include "sanitizers.h"

using namespace felmar;
using namespace utiltest;
using namespace std::chrono_literals;

namespace {

// A private redis-server on a loopback port of its own, so that it can be
// stopped and started again without touching the shared one.
class PrivateRedis {
public:
    explicit PrivateRedis(std::string password = "") : m_password(std::move(password)) { m_port = free_port(); }
    ~PrivateRedis() { stop(); }
    bool start() {
        std::vector<std::string> args = {"redis-server",
                                         "--port",
                                         std::to_string(m_port),
                                         "--bind",
                                         "127.0.0.1",
                                         "--save",
                                         "",
                                         "--appendonly",
                                         "no",
                                         "--dir",
                                         m_dir.str(),
                                         "--loglevel",
                                         "warning"};
        if (!m_password.empty()) {
            args.push_back("--requirepass");
            args.push_back(m_password);
        }
        m_pid = fork();
        if (m_pid == 0) {
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 1);
            execvp("redis-server", argv.data());
            _exit(127);
        }
        for (int i = 0; i < 100; i++) {
            redisContext* c = redisConnect("127.0.0.1", m_port);
            bool up = c && !c->err;
            if (c) redisFree(c);
            if (up) return true;
            int st;
            if (waitpid(m_pid, &st, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    void stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int st;
        waitpid(m_pid, &st, 0);
        m_pid = -1;
    }
    int port() const { return m_port; }
    // Subscribers of a channel, -1 when the server cannot be asked.
    int subscribers(const std::string& ch) const {
        redisContext* c = redisConnect("127.0.0.1", m_port);
        int n = -1;
        if (c && !c->err) {
            if (!m_password.empty()) freeReplyObject(redisCommand(c, "AUTH %s", m_password.c_str()));
            auto* r = static_cast<redisReply*>(redisCommand(c, "PUBSUB NUMSUB %s", ch.c_str()));
            if (r && r->type == REDIS_REPLY_ARRAY && r->elements == 2) n = static_cast<int>(r->element[1]->integer);
            if (r) freeReplyObject(r);
        }
        if (c) redisFree(c);
        return n;
    }

private:
    testsupport::TempDir m_dir;
    std::string m_password;
    int m_port = 0;
    pid_t m_pid = -1;
};

class RedisRestart : public LogFiles {};

TEST_F(RedisRestart, ReaderReconnectsAndSubscribesAgainAfterARestart) {
    PrivateRedis server;
    REQUIRE_TOOL(server.start(), "redis-server");
    const std::string ch = "felmar-restart";
    std::mutex m;
    std::vector<std::string> got;
    std::atomic<int> emptyReads{0};
    MyRedisAdapter reader;
    reader.m_setIpPort("127.0.0.1", server.port());
    reader.m_setRetryMs(1000);
    reader.m_addSubscribe(ch);
    std::thread t([&] {
        for (;;) {
            std::string p = reader.m_readPack();
            if (p.empty()) {
                emptyReads++;
                continue;
            }
            std::lock_guard<std::mutex> lk(m);
            got.push_back(p);
            if (p == "stop") return;
        }
    });
    auto waitSubscribed = [&](std::chrono::milliseconds limit) {
        auto t0 = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - t0 < testsupport::WaitCeiling(limit)) {
            if (server.subscribers(ch) == 1) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    ASSERT_TRUE(waitSubscribed(5s));
    MyRedisAdapter writer;
    writer.m_setIpPort("127.0.0.1", server.port());
    ASSERT_TRUE(writer.m_writeSync(ch, "before", 6));

    server.stop();
    // the reader is in its retry loop: a slow one makes its attempts late
    const auto downUntil = std::chrono::steady_clock::now() + testsupport::WaitCeiling(1500ms);
    while (count_of(statText(), "connect redis...") < 4 && std::chrono::steady_clock::now() < downUntil)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(server.start());
    auto restarted = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitSubscribed(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - restarted, testsupport::WaitCeiling(5s));

    // The writer's old connection died with the server: this publish fails
    // and reconnects, the next one goes through.
    EXPECT_FALSE(writer.m_writeSync(ch, "lost", 4));
    ASSERT_TRUE(writer.m_writeSync(ch, "after", 5));
    ASSERT_TRUE(writer.m_writeSync(ch, "stop", 4));
    t.join();
    EXPECT_EQ(got, (std::vector<std::string>{"before", "after", "stop"}));
    EXPECT_GE(emptyReads.load(), 1);  // the read that the server's stop broke off
    const std::string s = statText();
    EXPECT_EQ(count_of(s, "subscribe " + ch + " success"), 2);
    EXPECT_GE(count_of(s, "connect redis..."), 4);  // failed attempts while the server was down
}

TEST_F(RedisRestart, PasswordIsSentButNeverLogged) {
    const std::string secret = "pw-Zq81-never-logged";
    PrivateRedis server(secret);
    REQUIRE_TOOL(server.start(), "redis-server");
    testing::internal::CaptureStdout();
    MyRedisAdapter reader, writer;
    for (auto* a : {&reader, &writer}) {
        a->m_setIpPort("127.0.0.1", server.port());
        a->m_setPassword(secret);
    }
    reader.m_addSubscribe("locked");
    ASSERT_TRUE(reader.m_initRedis());
    ASSERT_TRUE(writer.m_writeSync("locked", "payload", 7));
    EXPECT_EQ(reader.m_readPack(), "payload");

    // Without the password the server refuses the publish.
    MyRedisAdapter stranger;
    stranger.m_setIpPort("127.0.0.1", server.port());
    EXPECT_FALSE(stranger.m_writeSync("locked", "x", 1));
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("redis error for writeSync: NOAUTH"), std::string::npos);
    for (const std::string& text : {console, statText(), traceText()}) {
        EXPECT_EQ(text.find(secret), std::string::npos);
        EXPECT_EQ(text.find("pw-Zq81"), std::string::npos);
    }
}

// A server that takes the connection but refuses the subscription (a
// password is needed): each refusal says where and why, and the next attempt
// waits the retry interval, as a failed connection does (before, it was
// asked again at once, thousands of lines a second). The adapter retries for
// ever, so it runs in a child that is stopped.
TEST_F(RedisRestart, ARefusedSubscriptionIsAskedAgainAfterThePause) {
    PrivateRedis server("pw-needed");
    REQUIRE_TOOL(server.start(), "redis-server");
    const std::string out = dir.str() + "/console.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen(out.c_str(), "w", stdout)) _exit(127);
        MyRedisAdapter reader;
        reader.m_setIpPort("127.0.0.1", server.port());
        reader.m_setRetryMs(1000);
        reader.m_addSubscribe("locked");
        reader.m_initRedis();
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    const std::string refused =
        "ip = 127.0.0.1,port = " + std::to_string(server.port()) + ", sending command subscribe locked error: NOAUTH";
    // the first lines only, and stopped at once when the log floods
    auto size = [&] {
        std::error_code ec;
        const auto n = std::filesystem::file_size(out, ec);
        return ec ? 0 : n;
    };
    std::string text;
    for (int k = 0; k < 600 && count_of(text, refused) < 3 && size() < (1u << 20); k++) {
        std::this_thread::sleep_for(50ms);
        text = slurp(out).substr(0, 65536);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_LT(size(), 1u << 20) << "the log flooded";
    ASSERT_GE(count_of(text, refused), 3) << text.substr(0, 3000);
    // three attempts a second apart span two seconds: the stamps of the
    // first and the third (to the second) differ
    std::vector<std::string> stamps;
    for (size_t at = text.find(refused); at != std::string::npos; at = text.find(refused, at + 1))
        stamps.push_back(text.substr(text.rfind('\n', at) + 1, 21));
    EXPECT_NE(stamps[0], stamps[2]) << text.substr(0, 3000);
}

}  // namespace
